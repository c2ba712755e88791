#include "chip/read_range.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "image/image_scan.h"
#include "link/retry.h"
#include "chip/flash_read.h"
#include "chip/flash_stream.h"

namespace tamblor {

namespace {

// What one digest of the chip confirms after a break: what a damaged packet
// costs again. A multiple of the packet size, so packets never straddle pieces.
constexpr std::uint32_t kConfirmPiece = 16 * kReadPacketSize;

// All that follows from the bytes taken so far, kept per piece so that the
// bytes of a piece the chip does not confirm can be taken back.
struct Taken {
    Md5 whole;  // over the range's bytes
    ImageScan scan;
    std::uint32_t length = 0;  // the range's length as far as it is known
    bool detecting = true;
};

struct Piece {
    std::uint32_t offset = 0;  // in the range
    std::uint32_t length = 0;
    Md5 md5;
    Taken before;
    std::uint64_t firstDifference = kNoDifference;
    std::string finding;  // what its bytes told of an image at the range's start, said once they are confirmed
};

Digest finished(Md5 md5) {  // a copy: the running digest goes on
    Digest digest{};
    md5.digest(digest);
    return digest;
}

// One range's read under way.
struct Reader {
    TargetLink& link;
    RangeRead& read;
    ProgressLine& progress;
    Taken now;
    std::uint32_t confirmed = 0;  // from the range's start, confirmed by the chip's digests
    std::uint32_t streamStart = 0, streamEnd = 0, taken = 0;
    std::vector<Piece> pieces;  // of the stream under way
    Md5 streamKept;             // over the bytes kept of it
    bool wholeFromChip = false;
};

// The chip's digests confirmed the piece: what its bytes told is told now,
// and the length shortened by an image's end is the one shown.
void keep(Reader& r, const Piece& piece) {
    r.read.firstDifference = std::min(r.read.firstDifference, piece.firstDifference);
    r.confirmed = piece.offset + piece.length;
    if (piece.finding.empty()) return;
    // Pieces are kept in order before any is taken back, so the read's
    // length is still the one this piece's bytes gave.
    r.progress.total = r.now.length;
    showProgress(r.progress, r.progress.done);  // the same bytes, of the length now known
    noteProgress(r.progress, piece.finding);
}

// Scans the bytes of a packet for an image's end. A length found shortens
// the read at once (the stream stops there), but is told only once the
// chip's digest confirms the bytes it came from: damaged bytes may tell
// another length, or none.
void detect(Reader& r, std::span<const std::uint8_t> bytes, std::string& finding) {
    std::uint32_t n = scanImage(r.now.scan, bytes);
    if (n == kScanNeedsMore) return;
    r.now.detecting = false;
    if (n == kScanNotImage) {
        finding = "Not a firmware image";
        return;
    }
    if (n >= r.now.length) return;
    r.now.length = n;
    char text[96];
    std::snprintf(text, sizeof text, "Detected firmware image has %u (%X) bytes, no idea how to stop reading",
                  static_cast<unsigned>(n), static_cast<unsigned>(n));
    finding = text;
}

bool take(Reader& r, std::span<const std::uint8_t> packet) {
    std::uint32_t at = r.streamStart + r.taken;
    if (r.pieces.empty() || at == r.pieces.back().offset + kConfirmPiece) {
        Piece piece{.offset = at, .before = r.now};
        piece.md5.init();
        r.pieces.push_back(piece);
    }
    Piece& piece = r.pieces.back();
    const auto room = [&] { return static_cast<std::size_t>(r.now.length > at ? r.now.length - at : 0); };
    std::span<const std::uint8_t> bytes = packet.first(std::min(packet.size(), room()));
    if (r.now.detecting) detect(r, bytes, piece.finding);
    bytes = bytes.first(std::min(bytes.size(), room()));
    r.now.whole.update(bytes);
    piece.md5.update(bytes);
    r.streamKept.update(bytes);
    piece.length += static_cast<std::uint32_t>(bytes.size());
    r.taken += static_cast<std::uint32_t>(bytes.size());
    if (r.read.existing != nullptr && piece.firstDifference == kNoDifference) {
        const std::vector<std::uint8_t>& old = *r.read.existing;
        std::size_t same = 0;
        while (same < bytes.size() && at + same < old.size() && old[at + same] == bytes[same]) ++same;
        if (same < bytes.size()) piece.firstDifference = at + same;
    }
    r.read.out->writeAt(at, bytes.data(), bytes.size());
    showProgress(r.progress, at + bytes.size());
    // A range shortened below the stream's end stops the stream where it now ends.
    return r.now.length >= r.streamEnd || at + bytes.size() < r.now.length;
}

bool chipDigestIs(Reader& r, std::uint32_t offset, std::uint32_t length, const Digest& expected) {
    const DigestAnswer answer = requestFlashDigest(r.link, r.read.address + offset, length);
    return answer.ok() && answer.digest == expected;
}

// After a stream that did not end with its digest: one digest of the chip for
// all that was kept, else one per piece up to the first that differs, whose
// bytes and all behind them are taken back. True when more is confirmed.
bool confirm(Reader& r, std::uint32_t kept) {
    std::uint32_t before = r.confirmed;
    if (kept == 0) return false;
    if (chipDigestIs(r, r.streamStart, kept, finished(r.streamKept))) {
        for (const Piece& piece : r.pieces) keep(r, piece);
        r.wholeFromChip = r.streamStart == 0 && r.confirmed == r.now.length;
        return true;
    }
    for (const Piece& piece : r.pieces) {
        if (!chipDigestIs(r, piece.offset, piece.length, finished(piece.md5))) {
            r.now = piece.before;
            r.progress.total = r.now.length;
            break;
        }
        keep(r, piece);
    }
    return r.confirmed > before;
}

RangeResult run(Reader& r) {
    std::uint32_t chunk =
        r.now.length;  // asked for at once; halved after each failure, so a poor line still gets through
    // Tries count only while nothing more is confirmed, so a read that advances is not given up.
    for (unsigned tries = 1; r.confirmed < r.now.length; ++tries) {
        r.streamStart = r.confirmed;
        std::uint32_t length = std::min(chunk, r.now.length - r.streamStart);
        r.streamEnd = r.streamStart + length;
        r.taken = 0;
        r.pieces.clear();
        r.streamKept.init();
        StreamEnd s = streamFlash(r.link, r.read.address + r.streamStart, length,
                                  [&r](std::span<const std::uint8_t> packet) { return take(r, packet); });
        if (s.complete) {
            for (const Piece& piece : r.pieces) keep(r, piece);
            r.confirmed = r.streamEnd;
            r.wholeFromChip = r.streamStart == 0 && r.confirmed == r.now.length;
            tries = 0;
            chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(2ull * chunk, r.now.length));
            continue;
        }
        if (s.refused && tries == kReadPieceTries) {
            char note[160];
            std::snprintf(note, sizeof note, "The chip refused to read %u bytes at %#x: %s",
                          static_cast<unsigned>(length), static_cast<unsigned>(r.read.address + r.streamStart),
                          s.reason.c_str());
            noteProgress(r.progress, note);
            return RangeResult::Refused;
        }
        if (!s.stopped) drainInput(r.link, kQuietMs);  // packets still under way, a late digest
        // A lost packet shifts the ones behind it, a damaged one spoils its
        // bytes: only what the chip's digests confirm is kept.
        if (confirm(r, r.taken)) tries = 0;
        if (r.confirmed == r.now.length)
            break;  // only the stream's digest was missing, or it stopped at the image's end
        chunk = std::max(kReadPacketSize, chunk / 2);
        std::string reason = s.stopped ? "the chip's digest differs" : s.reason;
        char note[160];
        if (tries == kReadPieceTries || s.unanswered) {
            std::snprintf(note, sizeof note, "Read aborted at %#x after %u tries: %s",
                          static_cast<unsigned>(r.read.address + r.confirmed), std::max(tries, 1u), reason.c_str());
            noteProgress(r.progress, note);
            return RangeResult::Failed;
        }
        std::snprintf(note, sizeof note, "Read broken off at %#x: %s; asking again",
                      static_cast<unsigned>(r.read.address + r.confirmed), reason.c_str());
        noteProgress(r.progress, note);
    }
    r.read.length = r.now.length;
    r.read.digest = finished(r.now.whole);
    r.read.wholeConfirmed = r.wholeFromChip;
    return RangeResult::Ok;
}

}  // namespace

RangeResult readRange(TargetLink& link, RangeRead& read, ProgressLine& progress) {
    Reader r{.link = link, .read = read, .progress = progress};
    r.now.whole.init();
    r.now.length = read.length;
    return run(r);
}

}  // namespace tamblor
