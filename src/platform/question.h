// A yes/no question to the user.
#pragma once

#include <string>

namespace tamblor::platform {

// True only for an explicit Yes. Without anyone to ask (standard input is no
// terminal) the answer is No.
[[nodiscard]] bool askYesNo(const std::string& utf8Question);

}  // namespace tamblor::platform
