// The 22 action words, their order (the index is the position) and what each
// needs before it runs.
#pragma once

#include <cstdint>

#include "app/console.h"

namespace tamblor {

// Names packed one after another, each ended by a zero byte, the list ended
// by an empty name. The usage output walks the same list.
inline constexpr char kActionNames[] =
    "version\0image_info\0make_image\0elf2image\0merge_bin\0load_ram\0read_mem\0write_mem\0dump_mem\0"
    "erase_region\0erase_flash\0write_flash\0read_flash\0verify_flash\0read_flash_status\0"
    "write_flash_status\0run\0read_mac\0flash_id\0chip_id\0get_security_info\0test\0";

enum ActionIndex : int {
    ActVersion, ActImageInfo, ActMakeImage, ActElf2Image, ActMergeBin, ActLoadRam, ActReadMem, ActWriteMem,
    ActDumpMem, ActEraseRegion, ActEraseFlash, ActWriteFlash, ActReadFlash, ActVerifyFlash, ActReadFlashStatus,
    ActWriteFlashStatus, ActRun, ActReadMac, ActFlashId, ActChipId, ActGetSecurityInfo, ActTest, ActionCount
};

constexpr int kFirstTargetAction = ActLoadRam;  // this one and all after it need a chip

constexpr MsgId kNoMessage = 0;
constexpr MsgId MsgMissingImgFile = 263;
constexpr MsgId MsgMissingFileList = 264;
constexpr MsgId MsgMissingRangeList = 265;
constexpr MsgId MsgMissingAddresses = 281;
constexpr MsgId MsgMissingAddrValues = 282;
constexpr MsgId MsgMissingStatusValue = 708;
constexpr MsgId MsgMissingRegion = 723;

// Message that ends an action called without arguments; kNoMessage when the
// action takes none or does not need them.
constexpr MsgId kMissingArgsMessage[ActionCount] = {
    kNoMessage,          MsgMissingImgFile,  MsgMissingFileList, kNoMessage,          MsgMissingFileList,
    MsgMissingImgFile,   MsgMissingAddresses, MsgMissingAddrValues, MsgMissingRangeList, MsgMissingRegion,
    kNoMessage,          MsgMissingFileList, MsgMissingRangeList, MsgMissingFileList,  kNoMessage,
    MsgMissingStatusValue, kNoMessage,       kNoMessage,         kNoMessage,          kNoMessage,
    kNoMessage,          kNoMessage,
};

// Index of the first name in a packed list equal to `text` (exact), or -1.
int findInNameList(const char* text, const char* packedNames);

// Index of the first entry of a null-terminated list equal to `text`, or -1.
int findInList(const char* text, const char* const* list);

}  // namespace tamblor
