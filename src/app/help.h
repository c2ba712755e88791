#pragma once

namespace tamblor {

// -h / --help: the usage line, then each option and each action with one
// line of description, in the user's language.
void printHelp();

}  // namespace tamblor
