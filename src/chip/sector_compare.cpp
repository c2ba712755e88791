#include "chip/sector_compare.h"

#include <algorithm>
#include <array>
#include <optional>

#include "link/command.h"
#include "link/port.h"
#include "link/retry.h"
#include "link/slip.h"
#include "link/wire.h"
#include "protocol/loader_protocol.h"
#include "chip/flash_write.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kDigestsPerFrame = DIGESTS_PER_FRAME;  // the stub's frames after its reply

// The piece of the data that starts at `offset`: up to the next sector boundary in flash.
std::uint32_t pieceLength(std::uint32_t address, std::uint32_t offset, std::size_t size) {
    const std::uint32_t toBoundary = kFlashSectorSize - (address + offset) % kFlashSectorSize;
    return static_cast<std::uint32_t>(std::min<std::size_t>(toBoundary, size - offset));
}

}  // namespace

std::vector<Digest> sectorDigests(std::span<const std::uint8_t> data, std::uint32_t address) {
    std::vector<Digest> digests;
    for (std::uint32_t at = 0; at < data.size();) {
        const std::uint32_t n = pieceLength(address, at, data.size());
        digests.push_back(md5Of(data.subspan(at, n)));
        at += n;
    }
    return digests;
}

std::vector<Digest> chipSectorDigests(TargetLink& link, std::uint32_t address, std::uint32_t length,
                                      const std::function<void()>& meanwhile,
                                      const std::function<void(std::span<const Digest>)>& firstFrame) {
    std::uint8_t payload[8];
    putU32(payload, address);
    putU32(payload + 4, length);
    std::vector<Digest> digests;
    // A request damaged on the way in would digest another range: the echo shows it. Without an
    // answer nothing is lost: every sector is then written.
    if (!commandEchoed(link, SECTOR_DIGESTS, payload, kCommandTimeoutMs)) return digests;
    if (meanwhile) meanwhile();
    const std::size_t pieces = (address % kFlashSectorSize + std::size_t{length} + kFlashSectorSize - 1) /
                               kFlashSectorSize;
    // Each frame waits for the stub to read and hash its sectors.
    setReadTimeout(link, flashDigestTimeoutMs(link, kDigestsPerFrame * kFlashSectorSize));
    std::array<std::uint8_t, kDigestsPerFrame * kMd5Size> frame{};
    while (digests.size() < pieces) {
        const std::size_t want = std::min<std::size_t>(kDigestsPerFrame, pieces - digests.size());
        SlipFlags flags = SlipExpectStart | SlipExpectEnd;
        slipRead(link, frame.data(), want * kMd5Size, flags);
        if (flags != SlipComplete) {
            // What did not come is written; the line is left quiet for the write's requests.
            drainInput(link, kQuietMs);
            break;
        }
        for (std::size_t i = 0; i < want; ++i) {
            Digest d{};
            std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(i * kMd5Size), kMd5Size, d.begin());
            digests.push_back(d);
        }
        if (firstFrame && digests.size() == want) firstFrame(digests);
    }
    return digests;
}

bool noneInFlash(std::span<const std::uint8_t> data, std::uint32_t address, std::span<const Digest> mine,
                 std::span<const Digest> chip) {
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < chip.size() && i < mine.size(); ++i) {
        const auto piece = data.subspan(at, pieceLength(address, at, data.size()));
        const bool erased = std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == kFlashPadByte; });
        if (chip[i] == mine[i] && !erased) return false;
        at += static_cast<std::uint32_t>(piece.size());
    }
    return true;
}

std::vector<DataRun> differingRuns(std::span<const std::uint8_t> data, std::uint32_t address,
                                   std::span<const Digest> chip) {
    const std::vector<Digest> mine = sectorDigests(data, address);
    std::vector<DataRun> runs;
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const std::uint32_t n = pieceLength(address, at, data.size());
        if (i >= chip.size() || chip[i] != mine[i]) {
            const std::uint32_t end = runs.empty() ? 0 : runs.back().offset + runs.back().length;
            const auto gap = data.subspan(end, at - end);
            if (!runs.empty() && std::all_of(gap.begin(), gap.end(), [](std::uint8_t b) { return b == kFlashPadByte; }))
                runs.back().length = at + n - runs.back().offset;
            else runs.push_back({at, n});
        }
        at += n;
    }
    return runs;
}

}  // namespace tamblor
