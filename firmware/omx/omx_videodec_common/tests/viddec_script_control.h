// Control words shared by the decoder's scripted-codec test image (AppM3)
// and its board test: after the resource test's words at the end of region
// 1, which no heap of the board reaches. The test writes a case's command
// and waits until kDone shows it; kFailures counts the case's failed checks,
// whose lines and texts follow at kTextOffset.
//
// The output port's extra data lives in tiled memory from the host's
// tiled-memory manager: the image's client is host process kPid, whose
// callback server kCbServer the board test starts. A case that wants the
// host to read what the decoder wrote there sets kHostLook to 1 with the
// firmware addresses in kLookAddr...; the test answers with 2.
#pragma once
#include <cstdint>

namespace viddecscript {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u + 0x400u;
constexpr uint32_t kTextOffset = 0x40u;
constexpr uint32_t kTextSize = 0x800u;

constexpr const char* kCbServer = "CbServer_ViddecScript";
constexpr uint32_t kPid = 26;

enum Command : uint32_t { kCmdNone = 0, kCmdFirst = 1 };
constexpr uint32_t kNumCases = 10;

constexpr uint32_t kNumLook = 4;
enum Word : uint32_t {
    kReady = 0,
    kCommand,
    kDone,
    kFailures,
    kRegister,   // MemMgr_RegisterRCMClient's status
    kHostLook,   // 1: the image waits for the host's look; 2: looked
    kLookAddr,   // kNumLook firmware addresses of extra-data areas
    kNumWords = kLookAddr + kNumLook
};
static_assert(kNumWords * 4 <= kTextOffset, "the words end before the texts");

// The metadata case: byte i of the 24-byte record A or B that the scripted
// codec writes into the metadata block of its process call `call` (from 1).
inline uint8_t record_byte(uint32_t call, bool bRecordB, uint32_t i) {
    return uint8_t(call * 0x20u + (bRecordB ? 0x10u : 0u) + i);
}
// The extra-data items the host must find for the pictures whose areas the
// case hands over (kLookAddr order): type and the call whose record it is.
struct LookItem {
    uint32_t type, call;
    bool bRecordB;
};
constexpr uint32_t kLookPictures = 3;
constexpr LookItem kLookItems[kLookPictures][2] = {
    {{0x7F000013u, 1, false}, {0, 0, false}},           // record A of its one block
    {{0x7F000015u, 2, true}, {0, 0, false}},            // record B of its one block
    {{0x7F000013u, 4, false}, {0x7F000016u, 5, true}},  // A of the first block, B of the second
};

}  // namespace viddecscript
