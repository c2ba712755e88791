// The check that runs at every start: known answers of SHA-256 and MD5 and a
// deflate round trip, each reported with one line when it fails. Never fatal.
#pragma once

namespace tamblor {

void startupSelfTest();

}  // namespace tamblor
