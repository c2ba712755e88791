#include "app/rack_ports.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/numbers.h"

namespace tamblor {

namespace {

bool fileNameSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

std::string safeTag(std::string_view name) {
    std::string tag;
    for (char c : name) tag += fileNameSafe(c) ? c : '_';
    if (tag.empty() || tag.front() == '.') tag.insert(tag.begin(), '_');
    return tag;
}

std::string_view lastPart(std::string_view name) {
    std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::vector<std::string> rackPorts(const std::vector<std::string>& named, bool all,
                                   const std::vector<PortEntry>& present) {
    std::vector<std::string> ports;
    auto add = [&ports](const std::string& port) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    };
    for (const std::string& port : named) add(port);
    if (all)
        for (const PortEntry& entry : present)
            if (!entry.busy && !entry.info.usbId.empty()) add(entry.path);
    return ports;
}

std::vector<std::string> portFileTags(const std::vector<std::string>& ports) {
    std::vector<std::string> tags;
    for (const std::string& port : ports) tags.push_back(safeTag(lastPart(port)));
    if (std::set<std::string>(tags.begin(), tags.end()).size() == tags.size()) return tags;
    tags.clear();
    for (const std::string& port : ports) tags.push_back(safeTag(port));
    return tags;
}

const char* argumentWithoutPattern(ActionArgs args) {
    for (const char* arg : args) {
        std::uint32_t number = 0;
        bool plainNumber = numberProblem(arg, number) == nullptr;  // an address or a length names no file
        if (!plainNumber && std::strstr(arg, kPortPattern) == nullptr) return arg;
    }
    return nullptr;
}

std::string withPortTag(const char* arg, const std::string& tag) {
    std::string text = arg;
    const std::size_t patternLength = std::strlen(kPortPattern);
    for (std::size_t at = text.find(kPortPattern); at != std::string::npos;
         at = text.find(kPortPattern, at + tag.size()))
        text.replace(at, patternLength, tag);
    return text;
}

}  // namespace tamblor
