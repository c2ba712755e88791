// Stub images made by the tests: containers with the segment layout of the
// program's stub table (entry, code, data and an empty third segment), so
// that the simulator starts its stub when the upload ends. They hold zeros,
// not a flasher program.
#pragma once

#include <string>

namespace tamblor::e2e {

// Writes stub_<id>.bin for every stub id into `folder`.
void writeTestStubs(const std::string& folder);

// The environment entry that makes tamblor take its stubs from `folder`.
std::string stubDirEnv(const std::string& folder);

}  // namespace tamblor::e2e
