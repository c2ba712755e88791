// The command line that CreateProcess hands to a Windows program, built so
// that the program's C run time splits it back into exactly the given
// arguments. Pure text work: the Linux tests check it too.
#pragma once

#include <string>
#include <vector>

namespace tamblor::platform {

// One argument as the C run time reads it: plain when it has no blank, tab,
// line break or double quote (and is not empty), else in double quotes, with
// a backslash before each inner quote and the backslashes in front of a quote
// (or of the closing quote) doubled. Other backslashes stay single.
inline std::string quoteWindowsArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// The program name is read by other rules (quotes only group, backslashes are
// path separators), and a Windows file name cannot hold a quote; so it is
// only put in quotes when it holds a blank or is empty.
inline std::string quoteWindowsProgram(const std::string& program) {
    if (!program.empty() && program.find_first_of(" \t") == std::string::npos) return program;
    return "\"" + program + "\"";
}

inline std::string windowsCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ' ';
        line += i == 0 ? quoteWindowsProgram(argv[i]) : quoteWindowsArgument(argv[i]);
    }
    return line;
}

}  // namespace tamblor::platform
