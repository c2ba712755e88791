#include "image/segment_layout.h"

#include <deque>

namespace tamblor {

namespace {

constexpr std::uint32_t kSplitGranule = 4;  // a split RAM segment keeps its words whole

struct Layout {
    std::vector<ImageSegment> segments;
    std::uint32_t offset = 0;  // file offset of the next segment record

    void add(ImageSegment segment) {
        offset += kSegmentRecordSize + segment.length;
        segments.push_back(std::move(segment));
    }
};

// Bytes between the next record and the record the flash segment needs, so
// that its data starts at a file offset congruent with its address.
std::uint32_t gapBefore(const Layout& layout, std::uint32_t address) {
    return (address - (layout.offset + kSegmentRecordSize)) % kMmuPageSize;
}

ImageSegment takeFront(ImageSegment& segment, std::uint32_t length) {
    ImageSegment front{segment.address, length, {segment.data.begin(), segment.data.begin() + length}};
    segment.address += length;
    segment.length -= length;
    segment.data.erase(segment.data.begin(), segment.data.begin() + length);
    return front;
}

// Fills `gap` bytes with RAM segments, whole as long as they fit, then the
// front part of the next one; what is left is padding.
void fillGap(Layout& layout, std::deque<ImageSegment>& ram, std::uint32_t gap) {
    while (gap > 0 && !ram.empty()) {
        ImageSegment& next = ram.front();
        if (kSegmentRecordSize + next.length <= gap) {
            gap -= kSegmentRecordSize + next.length;
            layout.add(std::move(next));
            ram.pop_front();
            continue;
        }
        if (gap < kSegmentRecordSize + kSplitGranule) break;
        std::uint32_t part = (gap - kSegmentRecordSize) / kSplitGranule * kSplitGranule;
        gap -= kSegmentRecordSize + part;
        layout.add(takeFront(next, part));
    }
    if (gap == 0) return;
    if (gap < kSegmentRecordSize) gap += kMmuPageSize;  // no room for a record: one page further on
    std::uint32_t length = gap - kSegmentRecordSize;
    layout.add(ImageSegment{kPaddingAddress, length, std::vector<std::uint8_t>(length, 0)});
}

}  // namespace

std::vector<ImageSegment> layOutSegments(std::vector<ImageSegment> flash, std::vector<ImageSegment> ram,
                                         std::uint32_t firstOffset) {
    Layout layout;
    layout.offset = firstOffset;
    std::deque<ImageSegment> rest(std::make_move_iterator(ram.begin()), std::make_move_iterator(ram.end()));
    for (ImageSegment& segment : flash) {
        fillGap(layout, rest, gapBefore(layout, segment.address));
        layout.add(std::move(segment));
    }
    for (ImageSegment& segment : rest) layout.add(std::move(segment));
    return std::move(layout.segments);
}

}  // namespace tamblor
