// Segment sources: a file argument handed to a callback whole, or split into
// the load segments of an ELF executable or a firmware image.
#pragma once

#include <cstdint>

#include "image/file_arg.h"

namespace tamblor {

// Called once per segment with the walk's user object. The record is valid
// only during the call and may be changed by it. False stops the walk.
using SegmentCallback = bool (*)(void* user, FileArg& segment);

bool isElfFile(const std::uint8_t* bytes, std::uint32_t length);

// Why the ELF program headers or segments cannot be walked inside the data,
// or nullptr when they can.
const char* elfLayoutProblem(const FileArg& file);

// Why the image's segment records cannot be walked inside the data, or
// nullptr when they can; `segment` receives the record at fault.
const char* imageLayoutProblem(const FileArg& file, unsigned& segment);

// One call per loadable program segment with file bytes, at its physical
// address. `entry`, when given, receives e_entry. A file whose headers or
// segments lie outside its data is refused with one line and no call.
[[nodiscard]] bool walkElfSegments(const FileArg& file, SegmentCallback callback, void* user, std::uint32_t* entry);

// One call per image segment; `entry` receives the image's entry address.
// Records outside the data refuse the file with one line and no call.
[[nodiscard]] bool walkImageSegments(const FileArg& file, SegmentCallback callback, void* user, std::uint32_t* entry);

// Loads one argument and hands it to the callback whole (a gzip file, or any
// file with an address) or by segments (ELF, image). False when the file
// could not be used or a callback said stop; the reason has been printed.
[[nodiscard]] bool forEachSegment(const char* text, SegmentCallback callback, void* user, std::uint32_t* entry,
                                  const FileLoad& load = {});

// forEachSegment over a record loadFileArg has filled from `text`; the record
// is released afterwards.
[[nodiscard]] bool dispatchSegments(FileArg& file, const char* text, SegmentCallback callback, void* user,
                                    std::uint32_t* entry);

// The make_image callback: user is the FirmwareImage being built.
bool addImageSegment(void* user, FileArg& segment);

}  // namespace tamblor
