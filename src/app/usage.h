#pragma once

namespace tamblor {

// The usage line and the action list, wrapped to the console width.
void printUsage();

}  // namespace tamblor
