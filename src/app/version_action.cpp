// `version`: the program's version and a digest of each stub image it carries,
// so that two builds with the same number but other stubs tell apart.
#include <algorithm>
#include <array>
#include <string>

#include "base/console.h"
#include "base/messages.h"
#include "app/version_action.h"
#include "digest/hex.h"
#include "digest/sha256.h"
#include "base/chip_tables.h"
#include "image/stub_resource.h"
#include "settings/settings.h"

namespace tamblor {

namespace {}  // namespace

bool printVersion() {
    printLine("tamblor %s", versionString("FileVersion").c_str());
    for (const StubEntry& row : kStubTable) {
        std::span<const std::uint8_t> image = loadStubResource(row.stubId);
        if (image.empty()) continue;
        Sha256 sha;
        sha.init();
        sha.update(image.data(), image.size());
        std::array<std::uint8_t, kSha256Size> digest{};
        sha.digest(digest);
        char text[kSha256HexSize];
        const ChipEntry* chip = findChipById(row.stubId);
        std::string name = chip != nullptr ? chip->name : "?";
        name.resize(std::min(name.size(), name.find('e')));  // the family, not a revision row
        printMsgLine(msg::StubVersion, static_cast<unsigned>(row.stubId), name.c_str(),
                     static_cast<unsigned>(image.size()), sha256Hex(digest, text));
    }
    return true;
}

}  // namespace tamblor
