#include "target/read_range.h"

#include <algorithm>
#include <cstdio>

#include "image/image_scan.h"
#include "link/retry.h"
#include "target/flash_read.h"
#include "target/flash_stream.h"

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
};

Digest finished(Md5 md5) {  // a copy: the running digest goes on
    Digest digest{};
    md5.digest(digest);
    return digest;
}

class Reader {
public:
    Reader(TargetLink& link, RangeRead& read, ProgressLine& progress) : link_(link), read_(read), progress_(progress) {
        now_.whole.init();
        now_.length = read.length;
    }

    RangeResult run();

private:
    bool take(std::span<const std::uint8_t> packet);
    void detect(std::span<const std::uint8_t> bytes, std::string& note);
    bool confirm(std::uint32_t kept);
    bool chipDigestIs(std::uint32_t offset, std::uint32_t length, const Digest& expected);
    void keep(const Piece& piece) {
        read_.firstDifference = std::min(read_.firstDifference, piece.firstDifference);
        confirmed_ = piece.offset + piece.length;
    }

    TargetLink& link_;
    RangeRead& read_;
    ProgressLine& progress_;
    Taken now_;
    std::uint32_t confirmed_ = 0;  // from the range's start, confirmed by the chip's digests
    std::uint32_t streamStart_ = 0, streamEnd_ = 0, taken_ = 0;
    std::vector<Piece> pieces_;  // of the stream under way
    Md5 streamKept_;             // over the bytes kept of it
    bool wholeFromChip_ = false;
};

// What was decided goes into `note`, shown after the packet's progress.
void Reader::detect(std::span<const std::uint8_t> bytes, std::string& note) {
    std::uint32_t n = scanImage(now_.scan, bytes);
    if (n == kScanNeedsMore) return;
    now_.detecting = false;
    if (n == kScanNotImage) {
        note = "Not a firmware image";
        return;
    }
    if (n >= now_.length) return;
    now_.length = n;
    progress_.total = n;
    char text[96];
    std::snprintf(text, sizeof text, "Detected firmware image has %u (%X) bytes, no idea how to stop reading",
                  static_cast<unsigned>(n), static_cast<unsigned>(n));
    note = text;
}

bool Reader::take(std::span<const std::uint8_t> packet) {
    std::uint32_t at = streamStart_ + taken_;
    if (pieces_.empty() || at == pieces_.back().offset + kConfirmPiece) {
        Piece piece{.offset = at, .before = now_};
        piece.md5.init();
        pieces_.push_back(piece);
    }
    Piece& piece = pieces_.back();
    const auto room = [&] { return static_cast<std::size_t>(now_.length > at ? now_.length - at : 0); };
    std::span<const std::uint8_t> bytes = packet.first(std::min(packet.size(), room()));
    std::string note;
    if (now_.detecting) detect(bytes, note);
    bytes = bytes.first(std::min(bytes.size(), room()));
    now_.whole.update(bytes);
    piece.md5.update(bytes);
    streamKept_.update(bytes);
    piece.length += static_cast<std::uint32_t>(bytes.size());
    taken_ += static_cast<std::uint32_t>(bytes.size());
    if (read_.existing != nullptr && piece.firstDifference == kNoDifference) {
        const std::vector<std::uint8_t>& old = *read_.existing;
        std::size_t same = 0;
        while (same < bytes.size() && at + same < old.size() && old[at + same] == bytes[same]) ++same;
        if (same < bytes.size()) piece.firstDifference = at + same;
    }
    read_.out->writeAt(at, bytes.data(), bytes.size());
    showProgress(progress_, at + bytes.size());
    if (!note.empty()) noteProgress(progress_, note);
    // A range shortened below the stream's end stops the stream where it now ends.
    return now_.length >= streamEnd_ || at + bytes.size() < now_.length;
}

bool Reader::chipDigestIs(std::uint32_t offset, std::uint32_t length, const Digest& expected) {
    Digest chip{};
    std::size_t answerLength = 0;
    return requestFlashDigest(link_, read_.address + offset, length, chip, answerLength) == DigestAnswer::Ok &&
           chip == expected;
}

// After a stream that did not end with its digest: one digest of the chip for
// all that was kept, else one per piece up to the first that differs, whose
// bytes and all behind them are taken back. True when more is confirmed.
bool Reader::confirm(std::uint32_t kept) {
    std::uint32_t before = confirmed_;
    if (kept == 0) return false;
    if (chipDigestIs(streamStart_, kept, finished(streamKept_))) {
        for (const Piece& piece : pieces_) keep(piece);
        wholeFromChip_ = streamStart_ == 0 && confirmed_ == now_.length;
        return true;
    }
    for (const Piece& piece : pieces_) {
        if (!chipDigestIs(piece.offset, piece.length, finished(piece.md5))) {
            now_ = piece.before;
            progress_.total = now_.length;
            break;
        }
        keep(piece);
    }
    return confirmed_ > before;
}

RangeResult Reader::run() {
    std::uint32_t chunk = now_.length;  // asked for at once; halved after each failure, so a poor line still gets through
    // Tries count only while nothing more is confirmed, so a read that advances is not given up.
    for (unsigned tries = 1; confirmed_ < now_.length; ++tries) {
        streamStart_ = confirmed_;
        std::uint32_t length = std::min(chunk, now_.length - streamStart_);
        streamEnd_ = streamStart_ + length;
        taken_ = 0;
        pieces_.clear();
        streamKept_.init();
        StreamEnd s = streamFlash(link_, read_.address + streamStart_, length,
                                  [this](std::span<const std::uint8_t> packet) { return take(packet); });
        if (s.complete) {
            for (const Piece& piece : pieces_) keep(piece);
            confirmed_ = streamEnd_;
            wholeFromChip_ = streamStart_ == 0 && confirmed_ == now_.length;
            tries = 0;
            chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(2ull * chunk, now_.length));
            continue;
        }
        if (s.refused && tries == kReadPieceTries) {
            char note[160];
            std::snprintf(note, sizeof note, "The chip refused to read %u bytes at %#x: %s",
                          static_cast<unsigned>(length), static_cast<unsigned>(read_.address + streamStart_),
                          s.reason.c_str());
            noteProgress(progress_, note);
            return RangeResult::Refused;
        }
        if (!s.stopped) drainInput(link_, kQuietMs);  // packets still under way, a late digest
        // A lost packet shifts the ones behind it, a damaged one spoils its
        // bytes: only what the chip's digests confirm is kept.
        if (confirm(taken_)) tries = 0;
        if (confirmed_ == now_.length) break;  // only the stream's digest was missing, or it stopped at the image's end
        chunk = std::max(kReadPacketSize, chunk / 2);
        std::string reason = s.stopped ? "the chip's digest differs" : s.reason;
        char note[160];
        if (tries == kReadPieceTries || s.unanswered) {
            std::snprintf(note, sizeof note, "Read aborted at %#x after %u tries: %s",
                          static_cast<unsigned>(read_.address + confirmed_), std::max(tries, 1u), reason.c_str());
            noteProgress(progress_, note);
            return RangeResult::Failed;
        }
        std::snprintf(note, sizeof note, "Read broken off at %#x: %s; asking again",
                      static_cast<unsigned>(read_.address + confirmed_), reason.c_str());
        noteProgress(progress_, note);
    }
    read_.length = now_.length;
    read_.digest = finished(now_.whole);
    read_.wholeConfirmed = wholeFromChip_;
    return RangeResult::Ok;
}

}  // namespace

RangeResult readRange(TargetLink& link, RangeRead& read, ProgressLine& progress) {
    return Reader(link, read, progress).run();
}

}  // namespace tamblor
