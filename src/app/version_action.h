#pragma once

namespace tamblor {

// "tamblor VERSION", then one indented line per built-in stub image.
bool printVersion();

}  // namespace tamblor
