#include "chip/memory_args.h"

#include "base/console.h"
#include "base/numbers.h"

namespace tamblor {

namespace {

constexpr int kAutomaticBase = 0;
constexpr unsigned kMaxWriteFields = 3;  // addr:value:mask

std::string fieldProblem(const std::string& field, const char* name, std::uint32_t& value) {
    if (field.empty()) return std::string("no ") + name;
    const char* problem = numberProblem(field.c_str(), value, kAutomaticBase);
    return problem == nullptr ? std::string() : std::string("the ") + name + " " + problem;
}

}  // namespace

std::string readMemArgProblem(const char* text, std::uint32_t& address) {
    return fieldProblem(text, "address", address);
}

std::string writeMemArgProblem(const char* text, RegisterWrite& write) {
    std::string fields[kMaxWriteFields];
    unsigned count = 1;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != ':') {
            if (count <= kMaxWriteFields) fields[count - 1] += *p;
        } else if (++count > kMaxWriteFields) {
            return "more than addr:value:mask";
        }
    }
    if (count < 2) return "no value behind the address";
    write.mask = kFullMask;
    std::string problem = fieldProblem(fields[0], "address", write.address);
    if (problem.empty()) problem = fieldProblem(fields[1], "value", write.value);
    if (problem.empty() && count == kMaxWriteFields) problem = fieldProblem(fields[2], "mask", write.mask);
    return problem;
}

bool checkReadMemArgs(ActionArgs args) {
    for (const char* arg : args) {
        std::uint32_t address = 0;
        if (std::string problem = readMemArgProblem(arg, address); !problem.empty()) {
            printLine("Bad address %s: %s; %s", arg, problem.c_str(), kNumberForms);
            return false;
        }
    }
    return true;
}

bool checkWriteMemArgs(ActionArgs args) {
    for (const char* arg : args) {
        RegisterWrite write;
        if (std::string problem = writeMemArgProblem(arg, write); !problem.empty()) {
            printLine("Bad addr:value[:mask] %s: %s; %s", arg, problem.c_str(), kNumberForms);
            return false;
        }
    }
    return true;
}

}  // namespace tamblor
