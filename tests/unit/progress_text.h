// Progress lines carry a rate and a time left that vary from run to run.
#pragma once

#include <regex>
#include <string>

namespace tamblor {

inline std::string withoutRates(const std::string& text) {
    static const std::regex rate(", \\d+ kbit/s(, [\\d:]+ left)?\\)");
    return std::regex_replace(text, rate, ")");
}

}  // namespace tamblor
