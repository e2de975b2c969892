// The H.264 encoder (see h264enc.h; the layout it shares with the
// controllers is h264enc_accel.h, the picture decisions h264enc_order.h).
#include "h264enc.h"

#include <cstring>

#include "baseimage_frwkconfig.h"
#include "codec_frame.h"
#include "h264enc_accel.h"
#include "h264enc_order.h"
#include "hw_access.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"
#include "mvxhd_poll.h"

namespace {

// Largest number of tiled buffers: num_tiled gives 0, 4 or 6. Arrays with one slot per buffer add
// 3, because the linear work, save and trace buffers follow the tiled ones in the same index
// order.
constexpr uint32_t kMaxTiled = 2 * 1 + 4;   // 2N + 4 with N at most 1
constexpr uint32_t kVersionLen = 48;
constexpr uint8_t kVersionShift = 5;
// The array has room for exactly 48 characters and the terminator. control passes kVersionLen
// characters on, so a longer text does not compile and a shorter one would be sent with zero bytes
// at its end.
const char kVersionText[kVersionLen + 1] = "@(#) mvxhd_h264enc 01.00.00 corvan M3 half, rel.";
// Size of a trace record with the debug switch off and on. trace_size requests the buffer with
// these numbers and trace_begin steps through it with them, so both must keep using the same pair.
constexpr uint32_t kTraceSmall = 36, kTraceRecord = 1360;
constexpr uint32_t kSysTick = 0xE000E018u;
constexpr uint32_t kEvents = 8;
constexpr uint32_t kAnswers = 16;           // get-buffer/get-data answers without blocks before failing

enum { kImgIcont1, kImgIcont2, kImgConstants, kNumImages };
// Indexed with the enum above, so the order of the rows must match it; load_images also takes the
// byte counts of both programs from here.
const CodecFrame_Image kImages[kNumImages] = {
    {MVXHD_H264EncIcont1, MVXHD_H264ENCICONT1_BYTES},
    {MVXHD_H264EncIcont2, MVXHD_H264ENCICONT2_BYTES},
    {MVXHD_H264EncConstants, MVXHD_H264ENCCONSTANTS_BYTES},
};
// One set shared by the instances of this codec. init_resources acquires it once per instance and
// deinit_resources releases it, with Inst::imagesHeld keeping the two balanced.
CodecFrame_ImageSet g_images = {kImages, kNumImages, nullptr, 0, {}};
const int kImplementation = 0x264E;

// ---- the level table (H.264 Table A-1, levels 1 to 4.2) -----------------------------------
struct Level {
    // The level times ten, with 9 for level 1b. The limits beside it are macroblocks per second,
    // macroblocks per frame, bit rate and CPB size in units that level_bits scales, and the
    // decoded picture buffer in bytes.
    int32_t idc;
    uint32_t mbps, frameMbs, kbits, cpbKbits, dpbBytes;
};
const Level kLevels[] = {
    {10, 1485, 99, 64, 175, 152064},       {9, 1485, 99, 128, 350, 152064},
    {11, 3000, 396, 192, 500, 345600},     {12, 6000, 396, 384, 1000, 912384},
    {13, 11880, 396, 768, 2000, 912384},   {20, 11880, 396, 2000, 2000, 912384},
    {21, 19800, 792, 4000, 4000, 1824768}, {22, 20250, 1620, 4000, 4000, 3110400},
    {30, 40500, 1620, 10000, 10000, 3110400}, {31, 108000, 3600, 14000, 14000, 6912000},
    {32, 216000, 5120, 20000, 20000, 7864320}, {40, 245760, 8192, 20000, 25000, 12582912},
    {41, 245760, 8192, 50000, 62500, 12582912}, {42, 522240, 8704, 50000, 62500, 13369344},
};
// Compares for equality, so the order of the table does not matter. check_create reports any code
// that is neither listed nor 50 or 51; callers treat null as "skip the level checks".
const Level* level_of(int32_t idc) {
    for (const Level& l : kLevels)
        if (l.idc == idc) return &l;
    return nullptr;   // 5 and 5.1: no limits
}
// NAL-layer bit rate and CPB size in bits (x 1.25 for high, doubled for 1b).
uint64_t level_bits(const Level* l, int32_t profile, bool cpb) {
    // The factor 1200 is the NAL-layer one for baseline and main, and high gets 5/4 of it. Level 4
    // at high profile allows 20000 * 1200 * 5 / 4 = 30000000 bits per second. The 64-bit type
    // keeps the products from overflowing.
    uint64_t v = uint64_t(cpb ? l->cpbKbits : l->kbits) * 1200u;
    // Level 1b counted as twice level 1: 64 * 1200 * 2 = 153600 bits per second, the same as the
    // 128 of its table row gives.
    if (l->idc == 9) v = uint64_t(cpb ? 175 : 64) * 1200u * 2u;
    if (profile == 100) v = v * 5 / 4;
    return v;
}

// ---- the picture state (the active context of memory record 1) ------------------------------
struct PictureState {
    // Any bit set makes the next coded picture load the per-stream state and the context again.
    // process clears the field once the picture parameters are written.
    uint8_t flags;                 // bit 0 re-initialise, bit 1 changed by a command
    uint8_t ignoreOutputSize, chromaFormat, progressive;
    uint8_t parity, picsPerCall, fieldToggle, headerOnly;
    uint32_t bottomFirst;
    // Written by fill_bufinfo and compared for equality in process. A caller therefore has to
    // query the buffer sizes (or the status) before the first picture and again after a size
    // change, unless the output size check is off.
    uint32_t expectedOut, expectedMbInfo;
    uint16_t intraInterval, interInterval, width, height;
    uint32_t pictureNumber;
    uint16_t endUnits;             // bits 10 and 11 of the end-of-sequence mask
    // callbackFailed is 1 when a callback is missing or gave nothing usable, and 2 when the
    // controllers' block counts were out of range; process reports missing data to the caller for
    // 1 only. endPending stands from a flush until the end units were written.
    uint8_t callbackFailed, endPending;
    uint32_t control, meta;
    // Taken from the controllers' result for each picture: a positive value is the size in bytes
    // of a filler unit that process appends, a negative one raises the filler error bit.
    int32_t filler;
    uint8_t eventRead, reserved[3];
    // Count of messages stored by on_complete, while process advances eventRead behind it. Both go
    // back to 0 before the start command of a picture.
    uint16_t eventCount, reserved2;
    uint32_t events[kEvents];
    // the exchange-area record
    uint32_t xArea, xBlocks, xRows, xReport, xFurther;
    VIDENC2_DataSyncFxn getBuffer, getData, putData;
    VIDENC2_DataSyncHandle getBufferArg, getDataArg, putDataArg;
    uint32_t mailboxRegs;
    // Holds pointers to its queue entries, which lie in smallB and smallC here or in bigB and bigC
    // of the instance. The pointers go stale when this structure is copied elsewhere; place_queues
    // renews them.
    H264ENC_Order order;
    H264ENC_QEntry smallB[H264ENC_SMALL_QUEUE], smallC[H264ENC_SMALL_QUEUE];
};
// alg_init accepts a second memory record of 544 bytes or more, so the structure must not grow
// past that even though alg_alloc asks for 640.
static_assert(sizeof(PictureState) <= 544, "the active context fits its 544 bytes");

struct Inst {
    IALG_Obj alg;
    IALG_MemRec rec[2];
    IH264ENC_Params params;         // as accepted (the default groups filled in)
    IH264ENC_DynamicParams dyn;     // in force
    // The three parts joined by err_word. createErr stays as creation left it, dynErr is replaced
    // by each attempt to set dynamic parameters, and runErr collects errors of the calls until a
    // reset clears it.
    uint32_t createErr, dynErr, runErr;
    PictureState* ps;               // record 1, or the copy below
    PictureState psCopy;
    // psInRecord: the picture state stays in memory record 1 for good. bigQueues: the 31-entry
    // queues are in use. intraOnly: no tiled reference buffers are requested. ready: the resources
    // were granted, without which process and control refuse.
    bool psInRecord, psActive, bigQueues, intraOnly, ready;
    int32_t lateAcquireArg;
    const uint8_t* constants;       // the constant-table block
    // Physical addresses inside the constant-table block. process picks one of the eight motion
    // tables by picture type, the H264ENC_C_INTER_F setting and the motion vector precision.
    uint32_t tableMotion[8], tableQuant, tableCommon;
    // resources
    IRES_ProtocolRevision rev;
    IRES_VXACC2_ProtocolArgs accelArgs;
    IRES_TILEDMEMORY_ProtocolArgs bufArgs[kMaxTiled + 3];
    IRES_VXACC2_Handle accel;
    IRES_TILEDMEMORY_Handle buf[kMaxTiled + 3];
    uint32_t unitCode[kMaxTiled];
    uint8_t active[kMaxTiled + 3];
    uint32_t numTiled;
    // One mark for each 512 MB region of the 32-bit address space, set where an untiled buffer
    // lies; used to choose a free region for the mailbox.
    uint8_t regionUsed[8];
    uint32_t mailboxRegion;
    // Load work still owed to the accelerator. process adds it to what the acquire call asks for
    // and clears it after the controllers answered the handshake.
    uint32_t reloadFlags;
    bool imagesHeld;
    uint8_t* work;                  // the work buffer
    uint8_t* save;                  // the 2048-byte buffer: the per-stream state saved at a hand-over
    uint8_t* trace;
    uint32_t traceSize, traceNext;
    uint32_t lastReload;
    int32_t codedType;
    uint32_t answers;
    // the input picture's geometry, for the drain calls that bring none
    uint32_t originX, originY, lumaCode, chromaCode;
    int32_t layout;
    // put-data's arrays
    int32_t unitAddr[H264ER_MAX_UNITS + 1];
    int32_t unitSize[H264ER_MAX_UNITS + 1];
    int32_t blockAddr[16];
    int32_t blockSize[16];
    // the latest input pictures, for the controllers' look-ahead
    struct Taken {
        uint32_t seq, luma, chroma;
        int32_t id;
        uint8_t type;
    } taken[H264E_LOOKAHEAD_ENTRIES];
    // Also the sequence number of the newest entry: the picture with number s lies in slot (s - 1)
    // modulo the list length.
    uint32_t takenSeq;              // input pictures taken in since creation
    uint8_t pad[64];
    H264ENC_QEntry bigB[H264ENC_LARGE_QUEUE], bigC[H264ENC_LARGE_QUEUE];   // the instance's last 2 x 868 bytes
};
static_assert(sizeof(Inst) >= 3636, "the instance record is at least 3636 bytes");

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
uint32_t phys(const void* p) { return BaseImage_VirtToPhys(uint32_t(uintptr_t(p))); }
// Access by byte offset from the start of the creation record, as the H264ENC_C_ constants count
// it. The 16-bit and 32-bit helpers below copy with memcpy, so an offset need not be aligned.
uint8_t& B(IH264ENC_Params& p, uint32_t off) { return reinterpret_cast<uint8_t*>(&p)[off]; }
uint8_t B(const IH264ENC_Params& p, uint32_t off) { return reinterpret_cast<const uint8_t*>(&p)[off]; }
int8_t SB(const IH264ENC_Params& p, uint32_t off) { return int8_t(B(p, off)); }
uint16_t H(const IH264ENC_Params& p, uint32_t off) {
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + off, 2);
    return v;
}
void setH(IH264ENC_Params& p, uint32_t off, uint16_t v) { std::memcpy(reinterpret_cast<uint8_t*>(&p) + off, &v, 2); }
int32_t W(const IH264ENC_Params& p, uint32_t off) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + off, 4);
    return v;
}
void setW(IH264ENC_Params& p, uint32_t off, int32_t v) { std::memcpy(reinterpret_cast<uint8_t*>(&p) + off, &v, 4); }
// The SysTick current-value register of the Cortex-M core. It counts down and wraps, so a later
// stamp normally has the smaller value.
uint32_t systick() { return hw_read32(kSysTick); }

// ---- default records --------------------------------------------------------------------------

IH264ENC_Params default_params() {
    IH264ENC_Params p{};
    p.base = VIDENC2_CreateParams{268, 0, 2, 1088, 1920, 1, 1, -1, 0, 9, 0, 1, 100, 40, 3, 3, 1, 1, {-1, -1, -1}};
    // rate control: quantisers init/max/min for I, P, B
    const int8_t qp[9] = {-1, 51, 0, -1, 51, 0, -1, 51, 0};
    // Each group of three is start value, maximum and minimum. A start value of -1 means none was
    // given; check_create then tests 28 in its place.
    for (int k = 0; k < 9; k++) B(p, H264ENC_C_RC_QP + uint32_t(k)) = uint8_t(qp[k]);
    for (uint32_t k = 0; k < 4; k++) setH(p, H264ENC_C_INTER_RANGE + 2 * k, uint16_t(k % 2 ? 16 : 64));
    // The first four are the header masks from which alg_init strips bits 10 and 11 of a caller's
    // record; the fifth, 0x0C00, consists of just those two bits.
    const uint16_t masks[5] = {0x01A0, 0x01A0, 0x0002, 0x0002, 0x0C00};
    for (uint32_t k = 0; k < 5; k++) setH(p, H264ENC_C_HDR_MASKS + 2 * k, masks[k]);
    // The frame rate counts in these units: the dynamic default of 30000 divided by 1000 is 30
    // frames per second.
    setW(p, H264ENC_C_FRAME_UNIT, 1000);
    B(p, H264ENC_C_FIELD_CODING) = 2;
    setW(p, H264ENC_C_MAX_INTRA, 0x7FFFFFFF);
    return p;
}

// The profile's adjustments of the default record.
void profile_defaults(IH264ENC_Params& d, int32_t profile, bool interlaced) {
    // Touches the default record only. alg_init calls it before it copies the caller's groups over
    // the defaults, so a group the caller supplies wins over these values.
    if (profile == 100) {
        B(d, H264ENC_C_ENTROPY) = 2;
        setH(d, H264ENC_C_INTRA_MASKS, interlaced ? 31 : 0);
        setH(d, H264ENC_C_INTRA_MASKS + 2, interlaced ? 31 : 255);
    } else {
        B(d, H264ENC_C_ENTROPY) = 0;
        setH(d, H264ENC_C_INTRA_MASKS, 255);
        setH(d, H264ENC_C_INTRA_MASKS + 2, 0);
    }
    B(d, H264ENC_C_TRANSFORM) = profile == 66 ? 0 : 1;
}

// With an instance the picture size and the capture stride come from its creation maxima, so the
// defaults fit the instance they are meant for.
IH264ENC_DynamicParams default_dyn(const Inst* i) {
    IH264ENC_DynamicParams d{};
    d.base = VIDENC2_DynParams{188, 1088, 1920, 30000, 30000, 12000000, 30, 0, 1920, -1, 1, 2, 1, 1, 1,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
    if (i != nullptr) {
        d.base.frameHeight = i->params.base.frameHeightMax;
        d.base.frameWidth = d.base.captureStride = i->params.base.frameWidthMax;
    }
    return d;
}

// ---- creation checks ---------------------------------------------------------------------------

bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Collects every finding instead of stopping at the first, so the caller sees all error bits at
// once. The result does not yet carry the fatal mark; with_fatal adds that. `extended` is set for
// a 268-byte record with encoding preset 3, the case in which the groups behind the base are used.
uint32_t check_create(const IH264ENC_Params& p, bool extended) {
    uint32_t e = 0;
    const VIDENC2_CreateParams& b = p.base;
    bool inter = b.contentKind == 1;
    auto bad = [&](bool c) {
        if (c) e |= H264ENC_ERR_VALUE;
    };
    bad(b.encodePreset != 0 && b.encodePreset != 3 && b.encodePreset != 4 && b.encodePreset != 6);
    bad(b.rateCtrlPreset != 1 && b.rateCtrlPreset != 2 && b.rateCtrlPreset != 4 && b.rateCtrlPreset != 5);
    // For interlaced content the height is that of one field, hence half the progressive limit;
    // the buffer sizes and level checks further down double it.
    bad(!in(b.frameHeightMax, 80, inter ? 1024 : 2048) || b.frameHeightMax % 2);
    bad(!in(b.frameWidthMax, 96, 2048) || b.frameWidthMax % 16);
    bad(b.byteOrderMode != 1);
    bad(!in(b.refGapMax, 1, inter ? 16 : 31));
    bad(b.chromaLayout != 9);
    bad(b.contentKind != 0 && b.contentKind != 1);
    bad(b.runMode != 1);
    bad(b.profileCode != 66 && b.profileCode != 77 && b.profileCode != 100 && b.profileCode != -1);
    bad(b.levelCode != -1 && level_of(b.levelCode) == nullptr && b.levelCode != 50 && b.levelCode != 51);
    bad(b.inputUnitMode != 3 && b.inputUnitMode != 2);
    bad(b.outputUnitMode != 3 && b.outputUnitMode != 0 && b.outputUnitMode != 1);
    for (int k = 0; k < 3; k++) bad(b.metadataKind[k] != -1 && b.metadataKind[k] != 256 && b.metadataKind[k] != 258);
    int32_t profile = b.profileCode == -1 ? 100 : b.profileCode;
    int32_t levelIdc = b.levelCode == -1 ? 40 : b.levelCode;
    bool bframes = b.refGapMax >= 2;
    if (const Level* l = level_of(levelIdc)) {
        uint32_t mbs = uint32_t((b.frameWidthMax + 15) / 16) * uint32_t((b.frameHeightMax + 15) / 16);
        // Bytes of 4:2:0 pictures to keep: one, doubled with B pictures and doubled again for the
        // second field. 1920 x 1088 with B pictures gives 1920 * 1088 * 3 / 2 * 2 = 6266880,
        // within the 12582912 of level 4.
        uint64_t dpb = uint64_t(b.frameWidthMax) * uint64_t(b.frameHeightMax) * 3 / 2 * (bframes ? 2 : 1) * (inter ? 2 : 1);
        if (mbs > l->frameMbs || dpb > l->dpbBytes) e |= H264ENC_ERR_LEVEL;
    }
    // The baseline profile has neither B pictures nor interlaced coding.
    if (profile == 66 && bframes) e |= 1u << 4;
    if (profile == 66 && inter) e |= 1u << 1;
    // The levels below 2.1 code frames only, so interlaced content is refused there; 50 and 51 are
    // named because they are not in the table.
    if (inter && levelIdc != 50 && levelIdc != 51 && levelIdc < 21) e |= H264ENC_ERR_LEVEL;
    if (b.rateCtrlPreset == 1 && (bframes || inter)) e |= 1u << 21;
    // A B picture waits in its queue until the following anchor is coded, so the picture being
    // coded would not be the one whose rows are still arriving.
    if (b.inputUnitMode == 2 && bframes) e |= H264ENC_ERR_ROWS;
    if (b.outputUnitMode != 3 && !in(b.outputUnitCount, 1, 64)) e |= H264ENC_ERR_ROWS;
    if (b.bitrateFloor >= 1 && (b.outputUnitMode == 0 || b.outputUnitMode == 1)) e |= 1u << 30;
    if (!extended) return e;
    // The groups taken from the caller's record.
    if (B(p, H264ENC_C_RC_PRESET) == 1) {
        bool ok = B(p, H264ENC_C_RC_ALGORITHM) <= 4 && in(SB(p, H264ENC_C_RC_CHROMA_OFFSET), -12, 12);
        for (int t = 0; t < 3; t++) {
            int32_t init = SB(p, H264ENC_C_RC_QP + 3u * uint32_t(t));
            int32_t mx = SB(p, H264ENC_C_RC_QP + 3u * uint32_t(t) + 1), mn = SB(p, H264ENC_C_RC_QP + 3u * uint32_t(t) + 2);
            if (init == -1) init = 28;
            ok = ok && in(init, 0, 51) && in(mx, 0, 51) && in(mn, 0, 51) && mx >= mn;
            if (t < 2) ok = ok && init >= mn && init <= mx;
        }
        if (!ok) e |= 1u << 21;
        if (B(p, H264ENC_C_RC_HRD_FLAG) == 1) {
            const Level* l = level_of(levelIdc);
            int32_t size = W(p, H264ENC_C_RC_HRD_SIZE);
            // The buffer must hold at least 4096 bits and no more than the CPB of the level: at
            // level 4 and high profile 25000 * 1200 * 5 / 4 = 37500000 bits.
            if (l != nullptr && (size < 4096 || uint64_t(size) > level_bits(l, profile, true))) e |= H264ENC_ERR_LEVEL;
        }
    }
    uint8_t flags85 = B(p, H264ENC_C_RC_FLAGS);
    if ((flags85 != 0 && profile != 100) || flags85 >= 6) e |= 1u << 5;
    // This check and the next complement each other: values above 1 need rate control preset 5,
    // and that preset refuses 1, so it is left with 0 or values from 2 up.
    if (B(p, H264ENC_C_RC_LOWDELAY) > 1 && b.rateCtrlPreset != 5) e |= 1u << 21;
    if (b.rateCtrlPreset == 5 && B(p, H264ENC_C_RC_LOWDELAY) == 1) e |= 1u << 21;
    // These two values work with per-picture data in a metadata plane of kind 258, so at least one
    // plane must be declared as that kind. process skips such a plane for any other value.
    if (flags85 == 4 || flags85 == 5) {
        bool meta = false;
        for (int k = 0; k < 3; k++) meta = meta || b.metadataKind[k] == 258;
        if (!meta) e |= H264ENC_ERR_VALUE;
    }
    if (B(p, H264ENC_C_INTER_PRESET) == 1) {
        // Exclusive upper limits: the first and third range may be 16 to 144, the second 16 to 32
        // and the fourth just 16.
        const uint16_t top[4] = {145, 33, 145, 17};
        bool ok = true;
        for (uint32_t k = 0; k < 4; k++) {
            uint16_t r = H(p, H264ENC_C_INTER_RANGE + 2 * k);
            ok = ok && r >= 16 && r < top[k];
        }
        uint8_t m = B(p, H264ENC_C_INTER_MODE);
        ok = ok && (m == 0 || m == 1 || m == 4 || m == 5) && B(p, H264ENC_C_INTER_F) == B(p, H264ENC_C_INTER_F + 1) &&
             B(p, H264ENC_C_INTER_F) <= 1;
        if (!ok) e |= 1u << 22;
    }
    if (B(p, H264ENC_C_INTRA_PRESET) > 1) e |= 1u << 23;
    if (uint16_t hp = H(p, H264ENC_C_HDR_PRESET); hp > 1) {
        e |= 1u << 24;
    } else if (hp == 1) {
        // SEI (bit 6) needs the sequence extension (bit 13) in the same or an earlier mask, and
        // each mask carries the sequence parameters (bit 7) exactly when it carries their extension.
        bool seen13 = false;
        for (uint32_t k = 0; k < 4; k++) {
            uint16_t m = H(p, H264ENC_C_HDR_MASKS + 2 * k);
            // Stays set across the loop, so an extension in an earlier mask also serves the later
            // masks.
            seen13 = seen13 || (m & (1u << 13));
            if ((m & (1u << 6)) && !seen13) e |= 1u << 24;
            // A mask of 0x2080 passes; 0x0080 or 0x2000 without the other bit fails.
            if (((m >> 7) & 1u) != ((m >> 13) & 1u)) e |= 1u << 24;
        }
    }
    if (B(p, H264ENC_C_SLICE_PRESET) == 1) {
        uint8_t mode = B(p, H264ENC_C_SLICE_MODE);
        uint32_t mbs = uint32_t((b.frameWidthMax + 15) / 16) * uint32_t((b.frameHeightMax + 15) / 16);
        uint16_t count = H(p, H264ENC_C_SLICE_COUNT);
        bool ok = mode <= 3;
        if (mode == 1) ok = ok && count >= 6 && count <= mbs;
        if (mode == 2) ok = ok && count >= 256 && b.frameWidthMax >= 320 && !inter && B(p, H264ENC_C_TRANSFORM) != 1;
        if (mode == 3) ok = ok && B(p, 175) >= B(p, 174) && B(p, 175) <= B(p, 176);
        if (mode == 0 && b.outputUnitMode == 1) ok = false;
        if (!ok) e |= 1u << 25;
        uint8_t nsc = B(p, H264ENC_C_NO_START_CODES);
        // The same switch makes append_unit leave out the four prefix bytes, so it also shapes the
        // units written behind a picture.
        if (nsc > 1 || (nsc == 1 && mode != 0 && b.outputUnitMode != 1)) e |= 1u << 17;
    }
    if (B(p, H264ENC_C_DEBLOCK_PRESET) > 1) {
        e |= 1u << 26;
    } else if (B(p, H264ENC_C_DEBLOCK_PRESET) == 1) {
        // The slice header stores half of each offset, from -6 to 6, so an odd value could not be
        // expressed.
        int8_t a = SB(p, H264ENC_C_DEBLOCK_OFFSETS), c = SB(p, H264ENC_C_DEBLOCK_OFFSETS + 1);
        if (B(p, H264ENC_C_DEBLOCK_CONTROL) > 2 || !in(a, -12, 12) || !in(c, -12, 12) || (a & 1) || (c & 1))
            e |= 1u << 26;
    }
    if (B(p, H264ENC_C_RESERVED182) != 0) e |= 1u << 27;
    if (uint16_t tp = H(p, H264ENC_C_TIMING_PRESET); tp > 1 || (tp == 1 && W(p, H264ENC_C_FRAME_UNIT) == 0))
        e |= 1u << 28;
    uint8_t si = B(p, H264ENC_C_STEREO_INFO), fp = B(p, H264ENC_C_PACKING);
    // Stereo information goes with interlaced content and frame packing with progressive content;
    // prepare_sei tests the same split before it builds either message.
    if (si > 2 || (si != 0 && !inter)) e |= 1u << 29;
    if (fp > 2 || (fp != 0 && inter) || (fp == 2 && B(p, H264ENC_C_PACKING_TYPE) > 4)) e |= 1u << 29;
    if (inter && !in(B(p, H264ENC_C_FIELD_CODING), 2, 4)) e |= 1u << 29;
    if (B(p, H264ENC_C_GOP) >= 2) e |= 1u << 29;
    if (B(p, H264ENC_C_TRANSFORM) > 1) e |= 1u << 29;
    if (B(p, H264ENC_C_TRANSFORM) == 1 && profile == 66) e |= 1u << 6;
    if (B(p, H264ENC_C_ENTROPY) >= 3) e |= 1u << 29;
    if (B(p, H264ENC_C_ENTROPY) == 1 && profile != 100) e |= 1u << 3;
    if (B(p, H264ENC_C_B223) >= 13) e |= 1u << 29;
    if (B(p, H264ENC_C_B224) >= 3) e |= 1u << 29;
    if (B(p, H264ENC_C_B224) == 2 && bframes) e |= 1u << 18;
    if (W(p, H264ENC_C_IDR_INTERVAL) < 0 || W(p, H264ENC_C_MAX_INTRA) < 0) e |= 1u << 29;
    if (W(p, H264ENC_C_EXTRA_REF) == 1 && inter) e |= 1u << 29;
    return e;
}

// A level violation by itself stays a warning and the instance can still encode. Any other bit
// brings the fatal mark, which process refuses to work with.
uint32_t with_fatal(uint32_t e) {
    if (e & ~H264ENC_ERR_LEVEL) e |= MFI_EXTERR_UNSUPPORTEDPARAM | MFI_EXTERR_FATALERROR;
    return e;
}

uint32_t err_word(const Inst* i) { return i->createErr | i->dynErr | i->runErr; }

// ---- dynamic parameters ---------------------------------------------------------------------

int32_t profile_of(const Inst* i) { return i->params.base.profileCode == -1 ? 100 : i->params.base.profileCode; }
int32_t level_idc(const Inst* i) { return i->params.base.levelCode == -1 ? 40 : i->params.base.levelCode; }
bool interlaced(const Inst* i) { return i->params.base.contentKind == 1; }

// Tests a dynamic record against the accepted creation record without changing anything. A result
// of exactly H264ENC_ERR_LEVEL is still applied by control; every other nonzero result leaves the
// old parameters in force.
uint32_t check_dyn(const Inst* i, const IH264ENC_DynamicParams& d) {
    uint32_t e = 0;
    const VIDENC2_DynParams& b = d.base;
    const VIDENC2_CreateParams& c = i->params.base;
    auto bad = [&](bool x) {
        if (x) e |= H264ENC_ERR_DYNAMIC;
    };
    bad(b.size != 88 && b.size != 188);
    bad(b.frameHeight > c.frameHeightMax || b.frameHeight < 80 || b.frameHeight % 2);
    bad(b.frameWidth > c.frameWidthMax || b.frameWidth < 96 || b.frameWidth % 16);
    bad(b.outFrameRateMilli < 1);
    bad(b.bitrateTarget < 16384 && c.rateCtrlPreset != 4);
    // With the default maximum of 0x7FFFFFFF a caller's period is not limited; a creation maximum
    // of 1 forces intra-only use.
    bad(b.intraPeriod < 0 || b.intraPeriod > W(i->params, H264ENC_C_MAX_INTRA));
    bad(b.headerMode != 0 && b.headerMode != 1);
    bad(b.captureStride != 0 && b.captureStride < b.frameWidth);
    bad(b.frameForce != -1 && b.frameForce != 3);
    // A gap of 0 is allowed here and stands for the creation maximum, which apply_dyn fills in.
    // With the extra reference picture the gap must stay below 2.
    bad(b.refGap > c.refGapMax || (W(i->params, H264ENC_C_EXTRA_REF) == 1 && b.refGap >= 2) || b.refGap < 0);
    bad(b.mvPrecision != 0 && b.mvPrecision != 2);
    int32_t unit = W(i->params, H264ENC_C_FRAME_UNIT);
    bad(b.outFrameRateMilli < unit);
    if (const Level* l = level_of(level_idc(i))) {
        uint64_t mbs = uint64_t((b.frameWidth + 15) / 16) * uint64_t((b.frameHeight + 15) / 16) * (interlaced(i) ? 2 : 1);
        // Multiplied out instead of divided, so nothing is lost to rounding. 1920 x 1088 at 30
        // frames per second needs 8160 * 30000 = 244800000, and level 4 allows 1000 * 245760 =
        // 245760000. Interlaced content counts both fields.
        if (uint64_t(unit) * l->mbps < uint64_t(b.outFrameRateMilli > 0 ? b.outFrameRateMilli : 0) * mbs)
            e |= H264ENC_ERR_LEVEL;
        if (c.rateCtrlPreset != 4 && uint64_t(b.bitrateTarget > 0 ? b.bitrateTarget : 0) > level_bits(l, profile_of(i), false))
            e |= H264ENC_ERR_LEVEL;
    }
    // The modes that deliver or take a picture in pieces depend on the callbacks. A record without
    // them is refused here rather than in the middle of a picture.
    if ((c.outputUnitMode == 0 || c.outputUnitMode == 1) && b.putDataCallback == nullptr) e |= H264ENC_ERR_ROWS;
    if (c.inputUnitMode == 2 && b.getDataCallback == nullptr) e |= H264ENC_ERR_ROWS;
    if (b.size == 188 && c.encodePreset == 3) {
        int16_t oa, ob;
        std::memcpy(&oa, reinterpret_cast<const uint8_t*>(&d) + H264ENC_D_OFFSET_A, 2);
        std::memcpy(&ob, reinterpret_cast<const uint8_t*>(&d) + H264ENC_D_OFFSET_B, 2);
        // The value 32767 passes without a range check; any other offset must lie within -64 to
        // 64.
        if ((oa != 32767 && !in(oa, -64, 64)) || (ob != 32767 && !in(ob, -64, 64))) e |= 1u << 31;
        // The period must be a whole number of anchor distances: 30 with a gap of 3 passes, 30
        // with a gap of 4 does not. A period of 1 is exempt because apply_dyn then sets the gap to
        // 1.
        if (b.refGap > 0 && b.intraPeriod != 1 && b.intraPeriod % b.refGap != 0) e |= 1u << 31;
    }
    return e;
}

// Resolves the "use the default" values in a copy, makes that copy the record in force and spreads
// it over the picture state. It does no checking, so the caller must run check_dyn itself.
void apply_dyn(Inst* i, const IH264ENC_DynamicParams& d) {
    IH264ENC_DynamicParams x = d;
    // Must come before the next line: with a period of 1 and a gap of 0 the gap has to become 1,
    // not the creation maximum.
    if (x.base.intraPeriod == 1) x.base.refGap = 1;
    if (x.base.refGap == 0) x.base.refGap = i->params.base.refGapMax;
    if (x.base.captureStride == 0) x.base.captureStride = x.base.frameWidth;
    PictureState* ps = i->ps;
    // Compared before i->dyn is overwritten, and against the resolved values, so passing the same
    // settings again does not count as a change.
    bool resize = x.base.frameWidth != i->dyn.base.frameWidth || x.base.frameHeight != i->dyn.base.frameHeight ||
                  x.base.intraPeriod != i->dyn.base.intraPeriod || x.base.refGap != i->dyn.base.refGap;
    // The forced IDR is a request for one picture, so it moves into the order state and the stored
    // record goes back to -1. Otherwise later copies of the record to the controllers would repeat
    // it.
    ps->order.forced = x.base.frameForce;
    x.base.frameForce = -1;
    i->dyn = x;
    ps->intraInterval = uint16_t(x.base.intraPeriod);
    ps->interInterval = uint16_t(x.base.refGap);
    ps->order.R = uint16_t(x.base.intraPeriod);
    ps->order.N = uint16_t(x.base.refGap);
    ps->width = uint16_t(x.base.frameWidth);
    ps->height = uint16_t(x.base.frameHeight);
    ps->ignoreOutputSize = uint8_t(x.base.outbufSizeCheckOff != 0);
    ps->headerOnly = uint8_t(x.base.headerMode == 1);
    ps->getBuffer = x.base.getBufferCallback;
    ps->getBufferArg = x.base.getBufferArg;
    ps->getData = x.base.getDataCallback;
    ps->getDataArg = x.base.getDataArg;
    ps->putData = x.base.putDataCallback;
    ps->putDataArg = x.base.putDataArg;
    i->lateAcquireArg = x.base.acquireArg;
    if (resize) ps->flags |= 1;
    ps->flags |= 2;
}

// ---- re-initialisation ------------------------------------------------------------------------

void place_queues(Inst* i) {
    // Called at the start of process and control, because the picture state may have moved between
    // the instance and memory record 1 since the last call.
    if (i->bigQueues) H264ENC_OrderPlace(&i->ps->order, i->bigB, i->bigC);
    else H264ENC_OrderPlace(&i->ps->order, i->ps->smallB, i->ps->smallC);
}

// Starts a new stream with the parameters in force. It runs at creation, when the resources arrive
// and on a reset. A forced IDR still waiting is dropped, which does no harm as the first picture
// carries the IDR mark.
void reinit(Inst* i) {
    PictureState* ps = i->ps;
    uint8_t cap = uint8_t(i->bigQueues ? H264ENC_LARGE_QUEUE : H264ENC_SMALL_QUEUE);
    H264ENC_QEntry* b = i->bigQueues ? i->bigB : ps->smallB;
    H264ENC_QEntry* c = i->bigQueues ? i->bigC : ps->smallC;
    ps->order.R = ps->intraInterval;
    ps->order.N = ps->interInterval;
    // The intervals are set before this call and the entry arrays handed in match the capacity. A
    // queue of 31 entries over a four-entry array would write past it.
    H264ENC_OrderReset(&ps->order, b, c, cap, B(i->params, H264ENC_C_GOP), uint16_t(i->params.base.refGapMax));
    ps->order.forced = -1;
    ps->pictureNumber = 0;
    ps->fieldToggle = 0;
    ps->endPending = 0;
    ps->flags = 0;
    // A new stream: its per-stream state starts empty.
    if (i->save != nullptr) {
        // Loading copies this buffer to the accelerator, so zeros here are what a fresh stream
        // starts from. At creation the buffer does not exist yet, and init_resources therefore
        // runs the re-initialisation once more.
        std::memset(i->save, 0, H264E_STREAM_SIZE + H264E_ICONT2_STATE);
        i->reloadFlags |= CODECFRAME_LOAD_STREAM;
    }
}

// ---- creation ---------------------------------------------------------------------------------

int32_t num_alloc() { return 2; }

// The request is the same for every parameter record; a wrong record size is the one thing about
// it that fails here. The values are judged in alg_init.
int32_t alg_alloc(const IALG_Params* params, IALG_Fxns**, IALG_MemRec* memTab) {
    if (memTab == nullptr) return -1;
    if (params != nullptr && params->size != 84 && params->size != 268) return -1;
    memTab[0] = IALG_MemRec{sizeof(Inst), 128, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    memTab[1] = IALG_MemRec{640, 128, IALG_DARAM0, IALG_PERSIST, nullptr};
    return 2;
}

int32_t control(IALG_Handle a, MFI_Cmd id, VIDENC2_DynParams* dyn, VIDENC2_CodecStatus* status);

int32_t alg_init(IALG_Handle a, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* params) {
    if (a == nullptr || memTab == nullptr) return IALG_EFAIL;
    Inst* i = inst(a);
    if (memTab[0].size < 3636 || memTab[1].size < 544) return IALG_EFAIL;
    IALG_Fxns* fxns = i->alg.fxns;
    // Everything behind the IALG header is zeroed. The header itself, with the function table the
    // framework put there, stays.
    std::memset(reinterpret_cast<uint8_t*>(i) + sizeof(IALG_Obj), 0, sizeof(Inst) - sizeof(IALG_Obj));
    i->alg.fxns = fxns;
    i->rec[0] = memTab[0];
    i->rec[1] = memTab[1];
    // Decides where the picture state lives for the lifetime of the instance. Without a persistent
    // second record it stays in psCopy and moves to the record only between alg_activate and
    // alg_deactivate.
    i->psInRecord = memTab[1].attrs == IALG_PERSIST && memTab[1].base != nullptr;
    i->ps = i->psInRecord ? static_cast<PictureState*>(memTab[1].base) : &i->psCopy;
    std::memset(i->ps, 0, sizeof(PictureState));
    IH264ENC_Params def = default_params();
    IH264ENC_Params p = def;
    uint32_t e = 0;
    bool extended = false;
    if (params != nullptr) {
        int32_t size = params->size;
        if (size != 84 && size != 268) {
            e |= H264ENC_ERR_VALUE;
        } else {
            // The caller's bytes go over the defaults, so an 84-byte record leaves default values
            // in the groups behind it.
            std::memcpy(&p, params, size_t(size));
            extended = size == 268 && p.base.encodePreset == 3;
            e |= check_create(p, extended);
        }
    }
    // Bad parameters do not make the creation fail. The word is kept, and a fatal one makes
    // process and most commands refuse while the status query can still report the reason.
    i->createErr = with_fatal(e);
    // The groups: the caller's with encoding preset 3 and an extended record, else the defaults.
    int32_t profile = p.base.profileCode == -1 ? 100 : p.base.profileCode;
    profile_defaults(def, profile, p.base.contentKind == 1);
    IH264ENC_Params acc = def;
    acc.base = p.base;
    acc.base.size = params != nullptr ? params->size : 268;
    if (extended) {
        struct G { uint32_t from, to; bool twoDefault; };
        // Each row is a byte range of the record whose first field is its preset. Preset 0 keeps
        // the defaults, and so does 2 where the flag is set: 84 to 128 with preset 2 stays at the
        // defaults, 142 to 156 with preset 2 is copied.
        const G groups[] = {{84, 128, true},  {128, 142, true}, {142, 156, false}, {156, 168, false},
                            {168, 178, true}, {178, 182, false}, {182, 196, false}, {196, 208, false}};
        for (const G& g : groups) {
            // Two of the groups have a 16-bit preset, the others one byte.
            uint8_t preset = g.from == 156 || g.from == 196 ? uint8_t(H(p, g.from)) : B(p, g.from);
            bool deflt = preset == 0 || (g.twoDefault && preset == 2);
            // The range from 182 on has no preset to ask for defaults, so it is copied whatever
            // its first byte holds.
            if (g.from == 182) deflt = false;
            if (!deflt) std::memcpy(reinterpret_cast<uint8_t*>(&acc) + g.from, reinterpret_cast<uint8_t*>(&p) + g.from, g.to - g.from);
        }
        std::memcpy(reinterpret_cast<uint8_t*>(&acc) + 208, reinterpret_cast<uint8_t*>(&p) + 208, 268 - 208);
        // Parameter sets only at the start; end units only at the end.
        uint16_t start = uint16_t(H(acc, H264ENC_C_HDR_MASKS) | 0x0180u);
        // Bits 7 and 8 are set in the first mask whatever the caller gave: 0x0020 becomes 0x01A0.
        setH(acc, H264ENC_C_HDR_MASKS, start);
        // Bits 10 and 11 belong to the end of the stream. process writes those units itself from
        // endUnits, so they must not be asked for with a picture.
        for (uint32_t k = 0; k < 4; k++)
            setH(acc, H264ENC_C_HDR_MASKS + 2 * k, uint16_t(H(acc, H264ENC_C_HDR_MASKS + 2 * k) & ~0x0C00u));
    }
    i->params = acc;
    int32_t tables = W(acc, H264ENC_C_TABLES_ADDR);
    // A table address given by the caller counts only in a 268-byte record. Null means that
    // init_resources takes the block from the shared image set.
    i->constants = (tables != 0 && acc.base.size == 268) ? reinterpret_cast<const uint8_t*>(uintptr_t(uint32_t(tables))) : nullptr;
    // Up to a gap of 3 the four-entry queues inside the picture state are used; from 4 on the
    // 31-entry ones in the instance.
    i->bigQueues = acc.base.refGapMax >= 4;
    // An intra-only instance needs no reference pictures. For interlaced content the second field
    // must be intra as well, which is a setting of its own.
    i->intraOnly = W(acc, H264ENC_C_MAX_INTRA) == 1 && (acc.base.contentKind == 0 || B(acc, H264ENC_C_INTRA_SECOND) != 0);
    i->ps->chromaFormat = uint8_t(acc.base.chromaLayout);
    i->ps->progressive = acc.base.contentKind == 0;
    i->ps->endUnits = uint16_t(H(acc, H264ENC_C_HDR_END) & 0x0C00u);
    i->lateAcquireArg = -1;
    i->codedType = -1;
    i->takenSeq = 0;
    // Dynamic defaults (input size at the maxima); their level checks join the word.
    IH264ENC_DynamicParams d = default_dyn(i);
    // Stored before apply_dyn because that function compares the new record with the one in force.
    i->dyn = d;
    // Only the level bits are kept. The defaults carry no callbacks, so the row and unit modes
    // would raise an error here that the first real parameter set can clear up.
    i->dynErr = check_dyn(i, d) & H264ENC_ERR_LEVEL;
    apply_dyn(i, d);
    reinit(i);
    i->reloadFlags = CODECFRAME_LOAD_STREAM | CODECFRAME_LOAD_TABLES | CODECFRAME_LOAD_IMAGES;
    i->psActive = i->psInRecord;
    return IALG_EOK;
}

int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    if (a == nullptr || memTab == nullptr) return -1;
    // Returns the records exactly as alg_init received them, so the framework frees what it
    // granted.
    memTab[0] = inst(a)->rec[0];
    memTab[1] = inst(a)->rec[1];
    return 2;
}

// With record 1 granted as scratch the picture state lives in the instance
// and record 1 holds it while the instance is active.
void alg_activate(IALG_Handle a) {
    Inst* i = inst(a);
    if (i->psInRecord || i->rec[1].base == nullptr) return;
    // The small queues travel with the structure, but the queue pointers inside it still name the
    // old place until place_queues runs in the next call.
    std::memcpy(i->rec[1].base, &i->psCopy, sizeof(PictureState));
    i->ps = static_cast<PictureState*>(i->rec[1].base);
    i->psActive = true;
}
void alg_deactivate(IALG_Handle a) {
    Inst* i = inst(a);
    if (i->psInRecord || !i->psActive) return;
    // The record is scratch memory that others may use once the instance is inactive, so the state
    // must be copied back before this returns.
    std::memcpy(&i->psCopy, i->rec[1].base, sizeof(PictureState));
    i->ps = &i->psCopy;
    i->psActive = false;
}

// ---- resources --------------------------------------------------------------------------------

uint32_t mb_cols(const Inst* i) { return uint32_t((i->params.base.frameWidthMax + 15) / 16); }
uint32_t mb_rows(const Inst* i) { return uint32_t((i->params.base.frameHeightMax + 15) / 16); }
// With tracing on there is room for the requested pictures plus two more records: 4 pictures give
// 1360 * 5 + 1360 = 8160 bytes.
uint32_t trace_size(const Inst* i) {
    return W(i->params, H264ENC_C_DEBUG) == 1 ? kTraceRecord * (uint32_t(W(i->params, H264ENC_C_TRACE_PICTURES)) + 1u) + kTraceRecord
                                              : kTraceSmall;
}
uint32_t num_tiled(const Inst* i) {
    if (i->intraOnly) return 0;
    int32_t n = W(i->params, H264ENC_C_EXTRA_REF);
    return 2u * uint32_t(n == 1 ? 1 : 0) + 4u;
}

IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    Inst* i = inst(a);
    i->rev = IRES_ProtocolRevision{1, 0, 0};
    i->accelArgs = IRES_VXACC2_ProtocolArgs{12, IRES_SCRATCH, VXACC2_ID_LATE_ACQUIRE};
    d[0] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->accelArgs), &i->rev,
            reinterpret_cast<IRES_Handle>(i->accel)};
    uint32_t n = num_tiled(i), cols = mb_cols(i), rows = mb_rows(i);
    // At least 72 bytes more than the picture, rounded up to a multiple of 128: 1920 becomes 2048
    // and 1280 becomes 1408.
    uint32_t width = ((cols * 16) + 199) & ~127u;
    // The maximum height counts one field for interlaced content, so 32 lines per macroblock row
    // cover both fields. 68 progressive rows give 1152 lines, 34 interlaced rows give 1216.
    uint32_t lumaH = interlaced(i) ? rows * 32 + 128 : rows * 16 + 64;
    for (uint32_t k = 0; k < n; k++) {
        // Even buffers hold luma and odd ones chroma, with half the lines in 16-bit units.
        // init_resources relies on the same alternation.
        bool luma = k % 2 == 0;
        i->bufArgs[k] = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, IRES_TILEDMEMORY_2D,
                                                      luma ? IRES_TILEDMEMORY_8BIT : IRES_TILEDMEMORY_16BIT, width,
                                                      luma ? lumaH : lumaH / 2, 32};
    }
    // The linear buffers behind the tiled ones, in the order work, save, trace. For 8160
    // macroblocks the work buffer takes 8 * 8160 + 4096 = 69376 bytes.
    const uint32_t sizes[3] = {i->intraOnly ? 16u : 8u * cols * rows + 4096u, 2048u, trace_size(i)};
    for (uint32_t k = 0; k < 3; k++)
        i->bufArgs[n + k] = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_PAGE,
                                                          sizes[k], 0, 32};
    // Descriptor 0 is the accelerator, so buffer k sits at k + 1. The arguments are members of the
    // instance because the descriptors only point at them.
    for (uint32_t k = 0; k < n + 3; k++)
        d[k + 1] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->bufArgs[k]), &i->rev,
                    reinterpret_cast<IRES_Handle>(i->buf[k])};
    return IRES_OK;
}

int32_t num_descriptors(IALG_Handle a) { return inst(a)->intraOnly ? 4 : int32_t(num_tiled(inst(a))) + 4; }

// Takes the granted handles in the order get_descriptors asked for them, chooses the mailbox
// region, gets the images and fixes the table addresses. `ready` is set last, so a failure on the
// way leaves the instance refusing calls.
IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    Inst* i = inst(a);
    std::memset(i->regionUsed, 0, sizeof i->regionUsed);
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    if (i->accel == nullptr) return IRES_EFAIL;
    uint32_t n = num_tiled(i);
    i->numTiled = n;
    int32_t lastTiled = -1;
    for (uint32_t k = 0; k < n + 3; k++) {
        auto* h = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[k + 1].handle);
        if (h == nullptr || h->memoryBaseAddress == nullptr) return IRES_EFAIL;
        if (k >= n && h->accessUnit > 2) return IRES_EFAIL;
        if (k < n && (h->accessUnit == 4 || (k % 2 == 0 && h->accessUnit == 3))) return IRES_EFAIL;
        if (k < n) {
            i->unitCode[k] = !h->isTiledMemory ? 0u : h->accessUnit == 2 ? 0x4000u : h->accessUnit == 1
                                                          ? uint32_t(i->params.base.frameWidthMax) : 0x8000u;
            if (h->isTiledMemory) lastTiled = int32_t(k);
        }
        // The top three address bits name the region: 0x90000000 >> 29 is 4.
        if (!h->isTiledMemory) i->regionUsed[phys(h->memoryBaseAddress) >> 29] = 1;
        i->buf[k] = h;
    }
    i->mailboxRegion = 0;
    // With tiled buffers the region of the last one is used. Without any, the search runs from
    // region 7 down to the first without an untiled buffer, and 0 remains if all are taken. A
    // tiled input picture changes the choice later in pitch_code.
    if (lastTiled >= 0) {
        i->mailboxRegion = phys(i->buf[lastTiled]->memoryBaseAddress) >> 29;
    } else {
        for (int r = 7; r >= 0; r--)
            if (!i->regionUsed[r]) {
                i->mailboxRegion = uint32_t(r);
                break;
            }
    }
    i->work = static_cast<uint8_t*>(i->buf[n]->memoryBaseAddress);
    i->save = static_cast<uint8_t*>(i->buf[n + 1]->memoryBaseAddress);
    i->trace = static_cast<uint8_t*>(i->buf[n + 2]->memoryBaseAddress);
    i->traceSize = trace_size(i);
    i->traceNext = 0;
    // The test keeps a repeated call from acquiring the set twice, as deinit_resources releases it
    // once.
    if (!i->imagesHeld) {
        if (!CodecFrame_ImagesAcquire(&g_images)) return IRES_EFAIL;
        i->imagesHeld = true;
    }
    if (i->constants == nullptr) i->constants = static_cast<const uint8_t*>(CodecFrame_ImageAt(&g_images, kImgConstants));
    uint32_t k0 = phys(i->constants);
    for (uint32_t k = 0; k < 8; k++) i->tableMotion[k] = k0 + H264EK_MOTION + k * H264EK_MOTION_SIZE;
    i->tableCommon = k0 + H264EK_COMMON;
    i->tableQuant = k0 + (B(i->params, H264ENC_C_TABLE_SELECT) == 1 ? (interlaced(i) ? H264EK_QUANT_I : H264EK_QUANT_P)
                                                                     : H264EK_QUANT);
    // The save buffer exists only now, so this run is the one that clears it for the first
    // picture.
    reinit(i);
    i->reloadFlags = CODECFRAME_LOAD_STREAM | CODECFRAME_LOAD_TABLES | CODECFRAME_LOAD_IMAGES;
    i->ready = true;
    return IRES_OK;
}

IRES_Status reinit_resources(IALG_Handle, IRES_ResourceDescriptor*, IRES_YieldFxn, IRES_YieldArgs) { return IRES_OK; }

IRES_Status deinit_resources(IALG_Handle a, IRES_ResourceDescriptor*) {
    Inst* i = inst(a);
    // Released only if this instance acquired the set; clearing the flag makes a second call
    // harmless.
    if (i->imagesHeld) CodecFrame_ImagesRelease(&g_images);
    i->imagesHeld = false;
    i->constants = nullptr;
    i->ready = false;
    return IRES_OK;
}

bool holds(IRES_VXACC2_Handle h) { return h != nullptr && h->registerBaseAddress != 0xFFFFFFFFu && h->id >= 0; }

int buffer_index(Inst* i, IRES_Handle h) {
    for (uint32_t k = 0; k < i->numTiled + 3; k++)
        if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->buf[k])) return int(k);
    return -1;
}

IRES_Status activate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    // The accelerator needs nothing here: process acquires it for each picture and loads what the
    // acquire reports as lost.
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->accel)) return IRES_OK;
    int k = buffer_index(i, h);
    if (k < 0) return IRES_EFAIL;
    return CodecFrame_Activate(&i->active[k]);
}

// Goes through every buffer even when one is not newly activated, and reports that case at the
// end.
IRES_Status activate_all(IALG_Handle a) {
    Inst* i = inst(a);
    IRES_Status r = IRES_OK;
    for (uint32_t k = 0; k < i->numTiled + 3; k++)
        if (CodecFrame_Activate(&i->active[k]) != IRES_OK) r = CODECFRAME_ALREADY;
    return r;
}

// The hand-over: the 116-byte block and ICONT2's 1024 bytes go out into
// the instance's save buffer; they come back in at the next picture.
void save_stream(Inst* i) {
    IRES_VXACC2_Handle h = i->accel;
    uint32_t rb = h->registerBaseAddress;
    // The mailbox has to be set up for this instance's region before the copies and the sequencer
    // load below use it.
    MVXHD_MailboxInit(rb, i->mailboxRegion);
    MVXHD_CopyOut(h, i->save, H264E_STREAM, H264E_STREAM_SIZE, 1);
    // ICONT2's state lies in the controller's own memory, so it goes to the staging area by DMA
    // first. The wait must end before the copy out, which would otherwise take old staging data.
    uint32_t s = MVXHD_SeqLoadDmaSetup(0, h->memoryBaseAddress + H264E_STAGING, H264E_ICONT2_STATE, MVXHD_LOAD_SAVE, 1, rb, 2);
    MVXHD_SeqLoadDmaStart(s, 1, rb, 2);
    MVXHD_SeqLoadDmaWait(1, rb, 2);
    MVXHD_CopyOut(h, i->save + H264E_STREAM_SIZE, H264E_STAGING, H264E_ICONT2_STATE, 0);
    // From here on the save buffer holds the valid state and the next picture has to load it back.
    i->reloadFlags |= CODECFRAME_LOAD_STREAM;
}

IRES_Status deactivate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->accel)) {
        if (!holds(i->accel)) return IRES_EFAIL;
        // The flag means the valid state is already in the save buffer, either saved before or
        // freshly cleared. Saving again would overwrite it with whatever the accelerator holds.
        if (i->reloadFlags & CODECFRAME_LOAD_STREAM) return IRES_OK;
        save_stream(i);
        return IRES_OK;
    }
    int k = buffer_index(i, h);
    if (k < 0) return IRES_EFAIL;
    return CodecFrame_Deactivate(&i->active[k]);
}

IRES_Status deactivate_all(IALG_Handle) { return IRES_OK; }

// ---- accelerator helpers ----------------------------------------------------------------------

uint32_t reg(Inst* i, uint32_t off) { return hw_read32(i->accel->registerBaseAddress + off); }
void wreg(Inst* i, uint32_t off, uint32_t v) { hw_write32(i->accel->registerBaseAddress + off, v); }
// Accelerator memory is directly addressable from the M3. The word and byte helpers that follow
// return volatile pointers because the controllers read and write the same places.
uint8_t* amem(Inst* i, uint32_t off) { return reinterpret_cast<uint8_t*>(uintptr_t(i->accel->memoryBaseAddress + off)); }
volatile uint32_t* w32(Inst* i, uint32_t off) { return CodecFrame_Word(i->accel, off); }
volatile uint32_t* pic(Inst* i, uint32_t off) { return w32(i, H264E_PICTURE + off); }
volatile uint8_t* pic8(Inst* i, uint32_t off) { return amem(i, H264E_PICTURE + off); }
volatile uint32_t* xw(Inst* i, uint32_t off) { return w32(i, H264E_EXCHANGE + off); }
volatile uint8_t* x8(Inst* i, uint32_t off) { return amem(i, H264E_EXCHANGE + off); }
// Written as two single bytes, low one first, so the address need not be even.
void put16(volatile uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t get16(volatile const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void slot_command(Inst* i, uint32_t cmd) {
    // The slot holds one command; waiting for the controller to be idle keeps a new command from
    // replacing one that was not taken yet.
    MVXHD_PollReg("H.264 encoder command slot", i->accel->registerBaseAddress + MVXHD_CONTROLLER_BUSY, 0xFFu, 0);
    wreg(i, MVXHD_FRAME_START, cmd);
}

// The completion callback: every waiting message into the event ring, then done.
void on_complete(IALG_Handle alg, void* arg) {
    // Runs as the completion callback registered by process. It only stores messages and wakes the
    // waiting call; the callbacks of the application are made later, from the loop in process.
    Inst* i = static_cast<Inst*>(arg);
    PictureState* ps = i->ps;
    uint32_t rb = i->accel->registerBaseAddress;
    uint32_t taken = 0;
    // Several messages may be waiting behind one interrupt. The limit of 64 keeps the handler from
    // looping without end if the count does not fall to zero.
    while ((hw_read32(rb + 0x5A8C0) & 0xFFu) != 0 && taken < 64) {
        // The message is stored before the count moves on, so the loop in process does not see a
        // slot that is still empty. With more than eight unread messages the oldest are
        // overwritten.
        ps->events[ps->eventCount % kEvents] = hw_read32(rb + MVXHD_COMPLETION_CODE);
        ps->eventCount = uint16_t(ps->eventCount + 1);
        hw_write32(rb + MVXHD_IRQ_ACK, hw_read32(rb + MVXHD_IRQ_ACK) | 1u);
        hw_write32(rb + MVXHD_IRQ_CLEAR, 2);
        taken++;
    }
    if (taken > 0) i->accel->done(alg, i->accel);
}

// Loading (flags 1 per-stream state, 2 static tables, 4 programs).
void load_images(Inst* i, uint32_t flags) {
    IRES_VXACC2_Handle h = i->accel;
    uint32_t rb = h->registerBaseAddress, mb = h->memoryBaseAddress;
    // Copies one staged block into a controller's memory and waits for the end, so the staging
    // area can be filled again at once.
    auto load = [&](uint32_t staging, uint32_t size, uint32_t dst, uint32_t type, uint8_t seq) {
        uint32_t s = MVXHD_SeqLoadDmaSetup(dst, mb + staging, size, type, seq, rb, 2);
        MVXHD_SeqLoadDmaStart(s, seq, rb, 2);
        MVXHD_SeqLoadDmaWait(seq, rb, 2);
    };
    MVXHD_MailboxInit(rb, i->mailboxRegion);
    // The reverse of save_stream: the short block goes straight to accelerator memory, ICONT2's
    // state through the staging area.
    if (flags & CODECFRAME_LOAD_STREAM) {
        MVXHD_CopyIn(h, H264E_STREAM, i->save, H264E_STREAM_SIZE, 0);
        MVXHD_CopyIn(h, H264E_STAGING, i->save + H264E_STREAM_SIZE, H264E_ICONT2_STATE, 1);
        load(H264E_STAGING, H264E_ICONT2_STATE, 0x400000, MVXHD_LOAD_DATA, 1);
    }
    // The three tables share one staging area, which works because each load is finished before
    // the next copy starts.
    if (flags & CODECFRAME_LOAD_TABLES) {
        const uint8_t* k = i->constants;
        MVXHD_CopyIn(h, H264E_STAGING, k + H264EK_STATIC1, 1824, 0);
        load(H264E_STAGING, 1824, 0x400000 + 12048, MVXHD_LOAD_DATA, 0);
        MVXHD_CopyIn(h, H264E_STAGING, k + H264EK_STATIC2, 3008, 1);
        load(H264E_STAGING, 3008, 0x400000 + 10784, MVXHD_LOAD_DATA, 1);
        MVXHD_CopyIn(h, H264E_STAGING, k + H264EK_STATIC3, 336, 0);
        load(H264E_STAGING, 336, 0x400000 + 10352, MVXHD_LOAD_DATA, 1);
    }
    if (flags & CODECFRAME_LOAD_IMAGES) {
        // The ranges in ICONT2's data memory do not overlap: the program data ends at 3520 + 6640
        // = 10160, the tables follow at 10352 and 10784, and the per-stream state takes the start.
        // Any change of a size here has to keep them apart.
        MVXHD_CopyIn(h, H264E_STAGE_DATA, i->constants + H264EK_ICONT2_DATA, 6640, 0);
        load(H264E_STAGE_DATA, 6640, 0x400000 + 3520, MVXHD_LOAD_DATA, 1);
        // Both programs are staged side by side and then loaded. process holds the sequencers in
        // reset meanwhile, so that neither controller runs a half-written program.
        MVXHD_CopyIn(h, H264E_STAGE_ICONT1, CodecFrame_ImageAt(&g_images, kImgIcont1), kImages[kImgIcont1].size, 0);
        MVXHD_CopyIn(h, H264E_STAGE_ICONT2, CodecFrame_ImageAt(&g_images, kImgIcont2), kImages[kImgIcont2].size, 1);
        load(H264E_STAGE_ICONT1, kImages[kImgIcont1].size, 0, MVXHD_LOAD_PROGRAM, 0);
        load(H264E_STAGE_ICONT2, kImages[kImgIcont2].size, 0, MVXHD_LOAD_PROGRAM, 1);
        *pic(i, H264EP_HANDSHAKE) = H264E_HANDSHAKE_LOADED;
        *pic(i, H264EP_HANDSHAKE2) = H264E_HANDSHAKE_LOADED;
    }
}

// The encoder context: the accepted creation record, the dynamic record in
// force and the working values.
void copy_context(Inst* i) {
    uint8_t* p = amem(i, H264E_PICTURE);
    // Clears the whole context, the handshake words included if they lie in it, so it must run
    // before load_images sets those.
    std::memset(p, 0, H264EP_CONTEXT_SIZE);
    std::memcpy(p + H264EP_CREATE, &i->params, sizeof i->params);
    std::memcpy(p + H264EP_DYNAMIC, &i->dyn, sizeof i->dyn);
    put16(p + H264EP_WIDTH, i->ps->width);
    put16(p + H264EP_HEIGHT, i->ps->height);
    *pic(i, H264EP_MBS) = uint32_t((i->ps->width + 15) / 16) * uint32_t((i->ps->height + 15) / 16);
    *pic(i, H264EP_STAGING_ADDR) = i->accel->memoryBaseAddress + H264E_STAGING;
    *pic(i, H264EP_STREAM_ADDR) = i->accel->memoryBaseAddress + H264E_STREAM;
    *pic(i, H264EP_AREA41_ADDR) = i->accel->memoryBaseAddress + H264E_AREA41;
}

// The stereo supplemental messages as (bit count, value) lists.
struct BitList {
    uint8_t n;
    uint8_t pair[31][2];
    // Entries past the 31st are dropped. The longest list built here, frame packing with grid
    // positions, has 19.
    void add(uint8_t bits, uint8_t v) {
        if (n < 31) {
            pair[n][0] = bits;
            pair[n][1] = v;
            n++;
        }
    }
};
void write_list(Inst* i, uint32_t off, const BitList& l) {
    // Layout for the controllers: the number of pairs, then bit count and value of each. A first
    // byte of 0 means no message, which process writes for pictures other than IDR.
    volatile uint8_t* p = pic8(i, off);
    p[0] = l.n;
    for (uint32_t k = 0; k < l.n; k++) {
        p[1 + 2 * k] = l.pair[k][0];
        p[2 + 2 * k] = l.pair[k][1];
    }
}
void prepare_sei(Inst* i) {
    const IH264ENC_Params& p = i->params;
    BitList s{}, f{};
    if (B(p, H264ENC_C_STEREO_INFO) != 0 && interlaced(i)) {
        bool custom = B(p, H264ENC_C_STEREO_INFO) == 2;
        uint8_t topLeft = custom ? B(p, H264ENC_C_STEREO_TOP_LEFT) : 1;
        // One setting serves both views, so the left and right self-contained flags below have the
        // same value.
        uint8_t self = custom && B(p, H264ENC_C_STEREO_SELF) != 0 ? 1 : 0;
        // The first entry is the payload size in bytes; the four flags behind it fit in one.
        s.add(8, 1);
        s.add(1, 1);
        s.add(1, topLeft ? 1 : 0);
        s.add(1, self);
        s.add(1, self);
    }
    if (B(p, H264ENC_C_PACKING) != 0 && !interlaced(i)) {
        bool custom = B(p, H264ENC_C_PACKING) == 2;
        // Without custom values the side-by-side arrangement, type 3 of the standard, is
        // signalled.
        uint8_t type = custom ? B(p, H264ENC_C_PACKING_TYPE) : 3;
        // Type 0 is the checkerboard, which sets the quincunx flag and has no grid positions.
        bool grid = type != 0;
        // The payload size in bytes: the fields behind it add up to 50 bits with the four 4-bit
        // grid positions and 34 without, which round up to 7 and 5 bytes. Adding a field means
        // counting again.
        f.add(8, grid ? 7 : 5);
        f.add(1, 1);
        f.add(1, 0);
        f.add(7, type);
        f.add(1, type == 0 ? 1 : 0);
        f.add(6, 1);
        for (int k = 0; k < 6; k++) f.add(1, 0);
        if (grid)
            for (uint32_t k = 0; k < 4; k++) f.add(4, custom ? uint8_t(B(p, H264ENC_C_PACKING_TYPE + 1 + k) & 15) : 0);
        f.add(8, custom ? B(p, H264ENC_C_PACKING_TYPE + 5) : 0);
        // The bits 010 are the Exp-Golomb code of 1, the repetition period; the last bit says that
        // no extension follows.
        f.add(3, 2);
        f.add(1, 0);
    }
    write_list(i, H264EP_SEI_STEREO, s);
    write_list(i, H264EP_SEI_PACKING, f);
}

// ---- the output block list ---------------------------------------------------------------------

uint32_t ring(Inst* i) { return x8(i, H264EX_RING)[0] % 16u; }

// The block that holds `pos` (end allowed: a position just behind a block's
// last byte); -1 when none.
int find_block(Inst* i, uint32_t pos, bool endOk) {
    // Slots of size 0 are empty. When two blocks touch, their common address matches both with
    // `endOk`, and the lower slot is returned.
    for (uint32_t k = 0; k < 16; k++) {
        uint32_t start = *xw(i, H264EX_PHYS + 4 * k), size = *xw(i, H264EX_SIZES + 4 * k);
        if (size == 0) continue;
        if (pos >= start && (pos < start + size || (endOk && pos == start + size))) return int(k);
    }
    return -1;
}

// Names the slot the controllers write to. They get accelerator-memory addresses of the two list
// entries, not the values, and the full block size as the room left.
void set_current(Inst* i, uint32_t k) {
    *xw(i, H264EX_CUR_PHYS) = i->accel->memoryBaseAddress + H264E_EXCHANGE + H264EX_PHYS + 4 * k;
    *xw(i, H264EX_CUR_SIZE) = i->accel->memoryBaseAddress + H264E_EXCHANGE + H264EX_SIZES + 4 * k;
    *xw(i, H264EX_LEFT) = *xw(i, H264EX_SIZES + 4 * k);
}

// Further output blocks (message 16, or a full block while appending):
// true when a block is current again.
bool next_blocks(Inst* i) {
    PictureState* ps = i->ps;
    uint32_t avail = *xw(i, H264EX_AVAIL), used = x8(i, H264EX_USED)[0];
    // Both counts come from shared memory and are used for ring positions, so values beyond the 16
    // slots end the picture.
    if (avail > 16 || used > 16) {
        i->runErr |= H264ENC_ERR_CONTROLLER | MFI_EXTERR_FATALERROR;
        ps->callbackFailed = 2;
        return false;
    }
    // Blocks of the last answer are still unused. With ring 0, three available and none counted as
    // used, slot 1 becomes current and two remain; the next call takes slot 2, and the one after
    // that asks the callback.
    if (avail > used + 1) {
        uint32_t r = (ring(i) + used + 1) % 16u;
        x8(i, H264EX_RING)[0] = uint8_t(r);
        *xw(i, H264EX_AVAIL) = avail - used - 1;
        x8(i, H264EX_USED)[0] = 0;
        set_current(i, r);
        return true;
    }
    uint32_t r = (ring(i) + avail) % 16u;
    x8(i, H264EX_RING)[0] = uint8_t(r);
    x8(i, H264EX_USED)[0] = 0;
    if (ps->getBuffer == nullptr) {
        ps->callbackFailed = 1;
        return false;
    }
    // An answer without usable blocks is asked again, up to kAnswers times, so that a callback
    // with nothing to give cannot hold the call for ever.
    for (uint32_t answers = 0;; answers++) {
        if (answers >= kAnswers) {
            ps->callbackFailed = 1;
            return false;
        }
        H264ENC_DataSync ds{24, 0, 0, 0, 0, 0};
        ps->getBuffer(ps->getBufferArg, &ds);
        if (ds.numBlocks <= 0 || ds.base == 0) continue;
        uint32_t n = uint32_t(ds.numBlocks);
        // Separate blocks are limited to 8 for each answer; adjoining ones to the 16 slots of the
        // ring.
        if (ds.scattered && n > 8) n = 8;
        if (n > 16) n = 16;
        // The sizes field is an address in both forms: of an array when the sizes differ, of a
        // single value for all blocks otherwise.
        const int32_t* sizes = ds.varSizes ? reinterpret_cast<const int32_t*>(uintptr_t(uint32_t(ds.sizes))) : nullptr;
        int32_t one = (!ds.varSizes && ds.sizes != 0) ? *reinterpret_cast<const int32_t*>(uintptr_t(uint32_t(ds.sizes))) : 0;
        const int32_t* addrs = ds.scattered ? reinterpret_cast<const int32_t*>(uintptr_t(uint32_t(ds.base))) : nullptr;
        uint32_t total = 0, next = uint32_t(ds.base);
        bool okAll = true;
        for (uint32_t k = 0; k < n; k++) {
            uint32_t size = uint32_t(sizes ? sizes[k] : one);
            // With the mark set a block counts in whole kilobytes: 2500 bytes become 2048, and
            // 1000 become 0. Adjoining blocks then follow each other at the rounded distance.
            if (x8(i, H264EX_ROUND)[0]) size &= ~1023u;
            uint32_t addr = addrs ? uint32_t(addrs[k]) : next;
            next += size;
            i->blockAddr[k] = int32_t(addr);
            i->blockSize[k] = int32_t(size);
            total += size;
            // An address without a physical counterpart spoils the whole answer. The list is
            // therefore gathered in the instance first and reaches the exchange area only when
            // every block passed.
            if (phys(reinterpret_cast<void*>(uintptr_t(addr))) == 0xFFFFFFFFu) okAll = false;
        }
        if (total == 0 || !okAll) continue;
        for (uint32_t k = 0; k < n; k++) {
            // Filling starts at the slot behind the last one used and wraps at 16.
            uint32_t e = (r + k) % 16u;
            *xw(i, H264EX_PHYS + 4 * e) = phys(reinterpret_cast<void*>(uintptr_t(uint32_t(i->blockAddr[k]))));
            *xw(i, H264EX_CALLER + 4 * e) = uint32_t(i->blockAddr[k]);
            *xw(i, H264EX_SIZES + 4 * e) = uint32_t(i->blockSize[k]);
        }
        *xw(i, H264EX_AVAIL) = n;
        set_current(i, r);
        return true;
    }
}

// Finished units (message 19): the report record at the index to put-data.
bool report_units(Inst* i) {
    PictureState* ps = i->ps;
    // Two records are used in turn, so the controllers can fill one while the other is being
    // reported.
    uint32_t idx = x8(i, H264EX_INDEX)[0] & 1u;
    uint32_t rec = H264EX_RECORDS + idx * H264EX_RECORD_SIZE;
    uint16_t c = get16(x8(i, rec + H264ER_COUNT));
    // 0xFFFF marks an empty record and is no error; process relies on that when it calls this
    // twice at the end.
    if (c == 0xFFFF) return true;
    // The stored count is one less than the number of units, so 0 means one unit.
    uint32_t n = uint32_t(c) + 1;
    if (n > H264ER_MAX_UNITS) {
        i->runErr |= H264ENC_ERR_CONTROLLER | MFI_EXTERR_FATALERROR;
        return false;
    }
    for (uint32_t k = 0; k < n; k++) {
        i->unitAddr[k] = int32_t(*xw(i, rec + H264ER_STARTS + 4 * k));
        i->unitSize[k] = int32_t(*xw(i, rec + H264ER_SIZES + 4 * k));
    }
    uint32_t limit = *xw(i, H264EX_LIMIT_KB) * 1024u;
    // In output mode 0 a last unit above the limit is reported as its first 1024 bytes and the
    // rest: with a limit of 1 KB, 1500 bytes become 1024 and 476.
    if (i->params.base.outputUnitMode == 0 && limit != 0 && uint32_t(i->unitSize[n - 1]) > limit) {
        i->unitAddr[n] = i->unitAddr[n - 1] + 1024;
        i->unitSize[n] = i->unitSize[n - 1] - 1024;
        i->unitSize[n - 1] = 1024;
        n++;
    }
    bool follow = true, same = true;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t start = uint32_t(i->unitAddr[k]);
        int b = find_block(i, start, false);
        uint32_t size = uint32_t(i->unitSize[k]);
        // Every unit has to lie inside one known block; otherwise its address could not be turned
        // back into one of the caller's.
        if (b < 0 || start + size > *xw(i, H264EX_PHYS + 4 * uint32_t(b)) + *xw(i, H264EX_SIZES + 4 * uint32_t(b))) {
            i->runErr |= MFI_EXTERR_INSUFFICIENTDATA | MFI_EXTERR_FATALERROR;
            return false;
        }
        // The controllers work with physical addresses. The offset inside the block is added to
        // the caller's address of that block.
        i->unitAddr[k] = int32_t(*xw(i, H264EX_CALLER + 4 * uint32_t(b)) + (start - *xw(i, H264EX_PHYS + 4 * uint32_t(b))));
        if (k > 0 && i->unitAddr[k] != i->unitAddr[k - 1] + i->unitSize[k - 1]) follow = false;
        if (k > 0 && i->unitSize[k] != i->unitSize[0]) same = false;
    }
    // Adjoining units are passed as one start address, others as an address array, and equal sizes
    // as one value. The arrays belong to the instance, so they stay valid until the next report.
    H264ENC_DataSync ds{24, follow ? 0 : 1, follow ? i->unitAddr[0] : int32_t(uintptr_t(i->unitAddr)), int32_t(n),
                        same ? 0 : 1, int32_t(uintptr_t(i->unitSize))};
    if (ps->putData != nullptr) ps->putData(ps->putDataArg, &ds);
    // The record is marked empty only after the callback returned; the index then names the other
    // one.
    put16(x8(i, rec + H264ER_COUNT), 0xFFFF);
    put16(x8(i, rec), 0xFFFF);
    x8(i, H264EX_INDEX)[0] = uint8_t(idx ^ 1u);
    return true;
}

// Input rows (message 17).
bool give_rows(Inst* i) {
    PictureState* ps = i->ps;
    if (ps->getData == nullptr) {
        ps->callbackFailed = 1;
        return false;
    }
    for (uint32_t answers = 0; answers < kAnswers; answers++) {
        H264ENC_DataSync ds{24, 0, 0, 0, 0, 0};
        ps->getData(ps->getDataArg, &ds);
        // The row count is in place before the command tells the controllers to read it. An answer
        // without rows is repeated up to kAnswers times.
        if (ds.numBlocks > 0) {
            *xw(i, H264EX_ROWS) = uint32_t(ds.numBlocks);
            slot_command(i, H264E_CMD_ROWS);
            return true;
        }
    }
    ps->callbackFailed = 1;
    return false;
}

// Appends `n` bytes of one unit (prefix, then for filler the payload) at
// the output position; false on a callback failure.
struct Appender {
    Inst* i;
    uint32_t pos;          // physical output position
    uint32_t bytes = 0;
    // Index of the report entry that further bytes of the same unit are added to; -1 until the
    // first bytes are noted.
    int32_t entry = -1;    // open unit entry in the report record
    bool ok = true;
};

// Keeps the report record in step with bytes written by the M3, so that report_units delivers them
// like the controllers' own units. `fresh` opens a new entry at `start`; otherwise the size of the
// open entry grows.
void note_unit(Appender& a, uint32_t start, uint32_t n, bool fresh) {
    Inst* i = a.i;
    uint32_t rec = H264EX_RECORDS + (x8(i, H264EX_INDEX)[0] & 1u) * H264EX_RECORD_SIZE;
    uint16_t c = get16(x8(i, rec + H264ER_COUNT));
    uint32_t count = c == 0xFFFF ? 0 : uint32_t(c) + 1;
    if (fresh || a.entry < 0) {
        if (count >= H264ER_MAX_UNITS) return;
        *xw(i, rec + H264ER_STARTS + 4 * count) = start;
        *xw(i, rec + H264ER_SIZES + 4 * count) = 0;
        a.entry = int32_t(count);
        // The index of the new entry equals the stored form of the count: the first entry writes
        // 0, meaning one unit.
        put16(x8(i, rec + H264ER_COUNT), uint16_t(count));
    }
    *xw(i, rec + H264ER_SIZES + 4 * uint32_t(a.entry)) = *xw(i, rec + H264ER_SIZES + 4 * uint32_t(a.entry)) + n;
}

// Copies `n` bytes at accelerator-memory `src` to the output position,
// across blocks.
bool put_bytes(Appender& a, uint32_t src, uint32_t n, bool fresh) {
    Inst* i = a.i;
    while (n > 0) {
        // The end of a block is accepted because the output position normally stands just behind
        // the last byte written.
        int b = find_block(i, a.pos, true);
        if (b < 0) {
            i->runErr |= MFI_EXTERR_INSUFFICIENTDATA | MFI_EXTERR_FATALERROR;
            return a.ok = false;
        }
        uint32_t start = *xw(i, H264EX_PHYS + 4 * uint32_t(b)), size = *xw(i, H264EX_SIZES + 4 * uint32_t(b));
        uint32_t room = start + size - a.pos;
        if (room == 0) {
            // The block is full, so the rest goes to the next one. The unit continues at an
            // unrelated address there and needs a report entry of its own.
            if (!next_blocks(i)) return a.ok = false;
            a.pos = *xw(i, H264EX_PHYS + 4 * ring(i));
            fresh = true;
            continue;
        }
        uint32_t k = n < room ? n : room;
        void* dst = reinterpret_cast<void*>(uintptr_t(*xw(i, H264EX_CALLER + 4 * uint32_t(b)) + (a.pos - start)));
        MVXHD_SetTransferDescriptor(phys(dst), i->accel->memoryBaseAddress + src, k, MVXHD_XFER_OUT, 0,
                                    i->accel->registerBaseAddress);
        MVXHD_MailboxPost(i->accel->registerBaseAddress, 0);
        // Waiting for each transfer lets the caller change the staging bytes as soon as this
        // function returns.
        MVXHD_MailboxWaitAck(0, i->accel->registerBaseAddress);
        note_unit(a, a.pos, k, fresh);
        fresh = false;
        a.pos += k;
        a.bytes += k;
        src += k;
        n -= k;
        *xw(i, H264EX_LEFT) = room - k;
    }
    return true;
}

// Builds the prefix and header byte in accelerator memory and copies them out, then any payload.
// The headers used by process are 0x0C for filler data, 0x0A for the end of the sequence and 0x0B
// for the end of the stream.
bool append_unit(Appender& a, uint8_t header, int32_t payload) {
    Inst* i = a.i;
    bool bare = B(i->params, H264ENC_C_NO_START_CODES) == 1;
    volatile uint8_t* st = amem(i, H264E_APPEND);
    uint32_t len = 0;
    if (!bare) {
        st[0] = 0;
        st[1] = 0;
        st[2] = 0;
        st[3] = 1;
        len = 4;
    }
    st[len++] = header;
    MVXHD_PollRound("H.264 encoder staging", 0);
    // Reading the header back confirms that the writes reached accelerator memory before the DMA
    // fetches them.
    if (st[len - 1] != header) return a.ok = false;
    if (!put_bytes(a, H264E_APPEND, len, true)) return false;
    // The payload (filler only) from the window of 0xFF behind the prefix.
    volatile uint8_t* win = amem(i, H264E_APPEND + 8);
    while (payload > 0) {
        uint32_t k = uint32_t(payload) < H264E_APPEND_WINDOW ? uint32_t(payload) : H264E_APPEND_WINDOW;
        bool last = uint32_t(payload) == k;
        // The last payload byte is the stop bit with its zero padding. It is put back to 0xFF
        // right after the copy, as the window must hold 0xFF for the next use.
        if (last) win[k - 1] = 0x80;
        bool ok = put_bytes(a, H264E_APPEND + 8, k, false);
        if (last) win[k - 1] = 0xFF;
        if (!ok) return false;
        payload -= int32_t(k);
    }
    return true;
}

// ---- the picture -------------------------------------------------------------------------------

uint32_t pitch_code(Inst* i, const MFI_VideoBufDesc* in, int k) {
    // Gives the code the controllers expect in place of a pitch: a fixed value for tiled planes,
    // the pitch in bytes for linear ones, with the capture stride when the descriptor has none. A
    // tiled plane also sets the mailbox region for the next load or save.
    int16_t t = in->planeDesc[k].memType;
    if (t == MFI_MEMTYPE_TILED8) {
        i->mailboxRegion = phys(in->planeDesc[k].buf) >> 29;
        return 0x4000u;
    }
    if (t == MFI_MEMTYPE_TILED16 || t == MFI_MEMTYPE_TILED32) {
        i->mailboxRegion = phys(in->planeDesc[k].buf) >> 29;
        return 0x8000u;
    }
    return in->imagePitch[k] != 0 ? uint32_t(in->imagePitch[k]) : uint32_t(i->dyn.base.captureStride);
}

void trace_stamp(Inst* i, uint32_t word) {
    if (i->trace != nullptr && W(i->params, H264ENC_C_DEBUG) == 1)
        reinterpret_cast<uint32_t*>(i->trace + i->traceNext)[word] = systick();
}

void trace_begin(Inst* i) {
    if (i->trace == nullptr) return;
    bool on = W(i->params, H264ENC_C_DEBUG) == 1;
    uint32_t size = on ? kTraceRecord : kTraceSmall;
    uint32_t records = on ? uint32_t(W(i->params, H264ENC_C_TRACE_PICTURES)) + 1u : 1u;
    // Moves to the next record before each call and wraps: with 4 pictures to trace there are 5
    // records, at offsets 1360, 2720, 4080, 5440 and then 0.
    i->traceNext = on ? (i->traceNext + size) % (size * records) : 0;
    uint8_t* r = i->trace + i->traceNext;
    std::memset(r, 0, size);
    uint32_t* w = reinterpret_cast<uint32_t*>(r);
    // With tracing off the record still gets its size and a cleared switch; word 8 is the last
    // word of its 36 bytes.
    w[0] = size;
    w[8] = on ? 1 : 0;
    if (!on) return;
    w[1] = 0xC0DECDEBu;
    std::memcpy(r + 8, "H264E1", 6);
    r[14] = 1;
    w[5] = uint32_t(uintptr_t(i));
    w[7] = 176;
    w[9] = i->ps->pictureNumber + 1;
    w[11] = uint32_t(uintptr_t(i->constants));
    w[14] = systick();
}

void trace_event(Inst* i, uint8_t code, uint8_t value) {
    if (i->trace == nullptr || W(i->params, H264ENC_C_DEBUG) != 1) return;
    uint8_t* r = i->trace + i->traceNext;
    uint16_t idx;
    std::memcpy(&idx, r + 68, 2);
    // A ring of 128 events of 8 bytes from byte 72 on, ending at byte 1096 inside the 1360-byte
    // record. Later events replace the oldest.
    uint8_t* e = r + 72 + 8u * (idx % 128u);
    e[0] = code;
    e[1] = value;
    uint32_t t = systick();
    std::memcpy(e + 4, &t, 4);
    idx = uint16_t(idx + 1);
    std::memcpy(r + 68, &idx, 2);
}

// Standby and clock checks after a picture or a failure; false on a time-out.
bool settle(Inst* i) {
    IRES_VXACC2_Handle h = i->accel;
    bool ok = MVXHD_CheckStandbyEncoder(h);
    // The clocks are looked at only after the standby check succeeded.
    if (ok) ok = MVXHD_ClockUpdateEncoder(h);
    return ok;
}

int32_t frame_type(uint8_t t) {
    switch (t) {
    case H264ENC_TYPE_IDR: return H264ENC_FRAME_IDR;
    case H264ENC_TYPE_I: return H264ENC_FRAME_I;
    case H264ENC_TYPE_P: return H264ENC_FRAME_P;
    default: return H264ENC_FRAME_B;
    }
}

// The input pictures taken in so far (the newest 64), oldest first, into
// the look-ahead list; the picture coded now carries its final type (the
// IDR decision is made when it is taken).
void write_lookahead(Inst* i, const H264ENC_QEntry* coded) {
    uint32_t n = i->takenSeq < H264E_LOOKAHEAD_ENTRIES ? i->takenSeq : H264E_LOOKAHEAD_ENTRIES;
    uint8_t* l = amem(i, H264E_LOOKAHEAD);
    put32(l, n);
    for (uint32_t k = 0; k < n; k++) {
        // Oldest entry first: after 70 pictures in a list of 64 the first slot read is 70 - 64 =
        // 6, which holds sequence number 7.
        const Inst::Taken& e = i->taken[(i->takenSeq - n + k) % H264E_LOOKAHEAD_ENTRIES];
        uint8_t* d = l + 4 + k * H264E_LOOKAHEAD_ENTRY;
        uint8_t type = e.type;
        // The list keeps the type decided on input, while the coding order may since have turned
        // the picture into a P or an IDR picture. Identifier and luma address together find it, so
        // a reused identifier alone does not match.
        if (coded && e.id == coded->inputId && e.luma == coded->planes[0]) type = coded->type;
        put32(d, e.seq);
        put32(d + 4, e.luma);
        put32(d + 8, e.chroma);
        d[12] = type;
        d[13] = d[14] = d[15] = 0;
    }
}

// Adds the bits to this call's result only. The instance's own error words stay as they are, so
// the next call can succeed.
int32_t fail(VIDENC2_FrameOutArgs* o, uint32_t bits) {
    o->extendedError = int32_t(uint32_t(o->extendedError) | bits);
    return MFI_EFAIL;
}

// The macroblock-information buffer of a coded picture: its macroblocks
// (doubled when both fields are coded in the call) and the physical
// addresses of the three sections the controllers fill: two of 16-bit
// words at +52 and behind them, the motion data after room for 64-word
// rows (and a second field's words for interlaced content).
struct MbInfo {
    uint32_t mbs = 0;
    uint32_t offsets[3] = {};
    uint32_t sections[3] = {};
};
MbInfo mb_info_layout(const Inst* i, const MFI_SingleBufDesc* b) {
    MbInfo m;
    // Without a buffer all sections are 0, and process passes those zeros on to the controllers.
    if (b == nullptr) return m;
    const PictureState* ps = i->ps;
    uint32_t mbs = uint32_t((ps->width + 15) / 16) * uint32_t((ps->height + 15) / 16);
    m.mbs = mbs * (ps->picsPerCall == 2 ? 2u : 1u);
    m.offsets[0] = H264E_MBINFO_HEADER;
    m.offsets[1] = m.offsets[0] + 2 * mbs;
    // For 1920 x 1088 there are 8160 macroblocks: the sections start at 52, at 52 + 16320 = 16372
    // and, with 8160 rounded up to 8192 words, at 16372 + 16384 = 32756.
    m.offsets[2] = m.offsets[1] + 2 * ((mbs + 63) / 64 * 64 + (interlaced(i) ? mbs : 0));
    for (uint32_t k = 0; k < 3; k++) m.sections[k] = phys(b->buf) + m.offsets[k];
    return m;
}

// The bytes the macroblock-information output needs: the header, the two
// sections of 16-bit words and the motion data behind them, for the largest
// call (both fields of interlaced content in one call).
uint32_t mb_info_size(const Inst* i) {
    const PictureState* ps = i->ps;
    uint32_t mbs = uint32_t((ps->width + 15) / 16) * uint32_t((ps->height + 15) / 16);
    // The same offsets as in mb_info_layout; the two have to change together, or the controllers
    // would write past a buffer of the size reported.
    uint32_t third = H264E_MBINFO_HEADER + 2 * mbs + 2 * ((mbs + 63) / 64 * 64 + (interlaced(i) ? mbs : 0));
    return third + H264E_MOTION_BYTES(mbs * (interlaced(i) ? 2u : 1u));
}

// After a coded picture with the macroblock-information output: the 52-byte
// header (its sections by picture type) and, for a P picture, the motion
// data from accelerator memory behind it. The buffer has the size the
// buffer query gives (process refuses any other), which holds all of it; the
// copy still never passes the buffer's end.
void write_mb_info(Inst* i, const MFI_SingleBufDesc& b, uint8_t type) {
    IRES_VXACC2_Handle h = i->accel;
    MbInfo m = mb_info_layout(i, &b);
    uint32_t both = i->ps->picsPerCall == 2 ? 2u : 1u;
    uint32_t header[13] = {};
    // Number of sections by picture type, doubled when both fields were coded in one call: 4 for a
    // P picture with two fields, 0 for an intra picture.
    header[0] = (type == H264ENC_TYPE_P ? 2u : type == H264ENC_TYPE_B ? 3u : 0u) * both;
    // Two header words for each section: its offset, then the element size in the low half and the
    // number of macroblocks in the high half.
    auto section = [&](uint32_t k, uint32_t offset, uint32_t elem) {
        header[1 + 2 * k] = offset;
        header[2 + 2 * k] = elem | (m.mbs << 16);
    };
    // The motion data rounded up to a kilobyte plus one more. For 8160 macroblocks (2040 + 65280)
    // & ~1023 is 66560, so the fourth section starts at 32756 + 66560 = 99316.
    uint32_t fourth = m.offsets[2] + ((2040 + 8 * m.mbs) & ~1023u);
    section(0, m.offsets[0], 2);
    section(1, m.offsets[1], 2);
    section(2, m.offsets[2], 8);
    section(3, fourth, 8);
    // For B pictures two more sections begin 4 bytes into the elements of the two before.
    if (type == H264ENC_TYPE_B) {
        section(4, m.offsets[2] + 4, 8);
        section(5, fourth + 4, 8);
    }
    for (uint32_t k = 0; k < 13; k++) *w32(i, H264E_APPEND + 4 * k) = header[k];
    // The header is staged in the area that appended units use later, so this has to be finished
    // before process prepares the filler window there.
    MVXHD_CopyOut(h, b.buf, H264E_APPEND, sizeof header, 0);
    if (type != H264ENC_TYPE_P) return;
    uint32_t room = uint32_t(b.bufSize.bytes) > m.offsets[2] ? uint32_t(b.bufSize.bytes) - m.offsets[2] : 0;
    uint32_t left = H264E_MOTION_BYTES(m.mbs);
    if (left > room) left = room;
    uint8_t* dst = reinterpret_cast<uint8_t*>(b.buf) + m.offsets[2];
    for (uint32_t done = 0, d = 0; left > 0; d ^= 1u) {
        uint32_t n = left < 65532u ? left : 65532u;   // at most 65535 bytes a copy, whole words
        MVXHD_CopyOut(h, dst + done, H264E_MOTION + done, n, d);
        done += n;
        left -= n;
    }
}

// One encoding call: checks, preparation and coding order, then the accelerator cycle with its
// message loop, and last the appended units. It may end early with a picture only queued. Once the
// accelerator is acquired, each way out releases it. The order state is closed with
// H264ENC_OrderEnd on success and on the failures after the order was decided, except for a
// time-out while the accelerator is being prepared.
int32_t process(IALG_Handle a, VIDENC2_FrameBufDesc* inBufs, VIDENC2_StreamBufDesc* outBufs, VIDENC2_FrameInArgs* inArgs,
                VIDENC2_FrameOutArgs* outArgs) {
    // A. Call checks.
    if (outArgs == nullptr) return MFI_EFAIL;
    if (a == nullptr || inBufs == nullptr || outBufs == nullptr || inArgs == nullptr)
        return fail(outArgs, MFI_EXTERR_INSUFFICIENTDATA);
    Inst* i = inst(a);
    if (!i->ready) return fail(outArgs, MFI_EXTERR_INSUFFICIENTDATA);
    PictureState* ps = i->ps;
    place_queues(i);
    trace_begin(i);
    // Set before the checks, so a refused call hands the picture back to the caller.
    outArgs->releasedIds[0] = inArgs->frameId;
    outArgs->releasedIds[1] = 0;
    outArgs->frameKind = H264ENC_FRAME_NONE;
    // Controller and filler errors describe one picture, so a new call starts without them unless
    // a fatal error stands.
    if (!(err_word(i) & MFI_EXTERR_FATALERROR)) i->runErr &= ~(H264ENC_ERR_CONTROLLER6 | H264ENC_ERR_FILLER | H264ENC_ERR_CONTROLLER);
    outArgs->extendedError = int32_t(err_word(i));
    outArgs->bytesProduced = 0;
    outArgs->frameSkipped = 0;
    MFI_VideoBufDesc* recon = H264ENC_Recon(outArgs);
    recon->numPlanes = 0;
    uint32_t e = 0;
    // Set by the flush command. A draining call brings no picture, so the input descriptors are
    // not checked.
    bool drain = ps->order.drain != 0;
    if (inArgs->encodeControl != 0 && inArgs->encodeControl != 1 && inArgs->encodeControl != 256) e |= MFI_EXTERR_UNSUPPORTEDPARAM;
    auto* ox = outArgs->size == 364 ? reinterpret_cast<IH264ENC_OutArgs*>(outArgs) : nullptr;
    if (ox) ox->firstFieldBytes = 0;
    if (inArgs->size != 12 || (outArgs->size != 352 && outArgs->size != 364)) e |= MFI_EXTERR_INSUFFICIENTDATA;
    if ((!drain && inBufs->numPlanes < 2) || outBufs->numBufs < 1) e |= MFI_EXTERR_INSUFFICIENTDATA;
    bool mbInfo = B(i->params, H264ENC_C_MBINFO) != 0;
    if (mbInfo && outBufs->numBufs < 2) e |= MFI_EXTERR_INSUFFICIENTDATA;
    const MFI_SingleBufDesc& o0 = outBufs->descs[0];
    if (ps->ignoreOutputSize) {
        // With the size check off the output may run past the first buffer, so a callback for more
        // blocks is required.
        if (ps->getBuffer == nullptr) return fail(outArgs, e | H264ENC_ERR_CALLBACK);
    } else if (uint32_t(o0.bufSize.bytes) != ps->expectedOut) {
        e |= MFI_EXTERR_INSUFFICIENTDATA;
    }
    bool headerOnly = ps->headerOnly != 0;
    if (headerOnly && o0.bufSize.bytes < 256) e |= MFI_EXTERR_INSUFFICIENTDATA;
    if (!drain) {
        if ((inBufs->contentType != 0 && inBufs->contentType != 1) || inBufs->chromaFormat != ps->chromaFormat)
            e |= MFI_EXTERR_UNSUPPORTEDPARAM;
        if (interlaced(i) && inBufs->dataLayout != 0 && inBufs->dataLayout != 1) e |= MFI_EXTERR_UNSUPPORTEDPARAM;
        const MFI_Rect& r = inBufs->activeFrameRegion;
        if (r.bottomRightX - r.topLeftX != ps->width || r.bottomRightY - r.topLeftY != ps->height)
            e |= MFI_EXTERR_INSUFFICIENTDATA;
        // 0 is reserved: releasedIds uses it to say that no picture is given back.
        if (inArgs->frameId == 0) e |= MFI_EXTERR_UNSUPPORTEDPARAM;
        for (int k = 0; k < 2 && k < inBufs->numPlanes; k++) {
            const MFI_SingleBufDesc& pl = inBufs->planeDesc[k];
            if (pl.memType < 0 || pl.memType > 4 || pl.memType == 3 || (k % 2 == 0 && pl.memType == 2) ||
                pl.buf == nullptr || pl.bufSize.bytes == 0)
                e |= MFI_EXTERR_INSUFFICIENTDATA;
        }
    }
    if (o0.memType != 0 && o0.memType != 4) e |= MFI_EXTERR_UNSUPPORTEDPARAM;
    for (int k = 0; k < outBufs->numBufs && k < 2; k++) {
        const MFI_SingleBufDesc& b = outBufs->descs[k];
        if (b.memType < 0 || b.memType > 4 || b.memType == 2 || b.memType == 3) e |= MFI_EXTERR_INSUFFICIENTDATA;
        if ((k > 0 || i->params.base.outputUnitMode == 3) && (b.buf == nullptr || b.bufSize.bytes <= 0))
            e |= MFI_EXTERR_INSUFFICIENTDATA;
    }
    if (mbInfo && outBufs->numBufs >= 2 && uint32_t(outBufs->descs[1].bufSize.bytes) != ps->expectedMbInfo)
        e |= MFI_EXTERR_INSUFFICIENTDATA;
    outArgs->extendedError = int32_t(uint32_t(outArgs->extendedError) | e);
    // The findings are collected up to here and nothing of the coding order has changed yet, so
    // the caller can correct the arguments and repeat the call.
    if (uint32_t(outArgs->extendedError) & (MFI_EXTERR_INSUFFICIENTDATA | MFI_EXTERR_UNSUPPORTEDPARAM | MFI_EXTERR_FATALERROR))
        return MFI_EFAIL;

    // B. Preparing the call.
    ps->bottomFirst = interlaced(i) && !drain && inBufs->topFieldFirstFlag == 0 ? 1 : 0;
    ps->picsPerCall = 1;
    if (interlaced(i) && !drain)
        ps->picsPerCall = (inBufs->dataLayout == 0 ||
                           (inBufs->dataLayout == 1 && (inBufs->secondFieldOffsetWidth[0] || inBufs->secondFieldOffsetHeight[0])))
                              ? 2 : 1;
    if (headerOnly) ps->picsPerCall = 1;
    ps->filler = 0;
    // The request given with the first field also holds for the second.
    if (ps->fieldToggle == 0) ps->control = uint32_t(inArgs->encodeControl);
    bool decides = true, consumes = !drain;
    bool fieldByField = interlaced(i) && ps->picsPerCall == 1 && !headerOnly;
    bool secondField = false;
    if (fieldByField) {
        // The first field decides the picture type and the second one consumes the input picture.
        // With the bottom field first the parity is 1 for the first call and 0 for the second.
        decides = ps->fieldToggle == 0;
        secondField = ps->fieldToggle == 1;
        consumes = consumes && secondField;
        ps->parity = uint8_t(secondField ? !ps->bottomFirst : ps->bottomFirst);
        ps->fieldToggle ^= 1u;
    } else {
        ps->parity = uint8_t(ps->bottomFirst);
    }
    if (headerOnly) consumes = false;
    // User metadata.
    uint32_t metaWords[8] = {};
    uint32_t used = 0;
    ps->meta = 0;
    for (int k = 0; k < 3 && !drain; k++) {
        int32_t kind = i->params.base.metadataKind[k];
        if (kind != 256 && kind != 258) continue;
        if (kind == 258 && B(i->params, H264ENC_C_RC_FLAGS) != 4 && B(i->params, H264ENC_C_RC_FLAGS) != 5) continue;
        const MFI_SingleBufDesc& m = inBufs->metadataPlaneDesc[k];
        if (m.buf == nullptr || (m.memType != 0 && m.memType != 4)) return fail(outArgs, MFI_EXTERR_INSUFFICIENTDATA);
        uint32_t addr = phys(m.buf);
        int32_t size = m.bufSize.bytes;
        // A size of -1 means the length is in the data itself: four bytes, low one first, for kind
        // 258, and ten bits for kind 256. The content starts 4 bytes in.
        if (size == -1) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(m.buf);
            size = kind == 258 ? int32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24)) : int32_t((p[0] | (p[1] << 8)) & 0x3FF);
            addr += 4;
        }
        if (kind == 258 && size < 896) return fail(outArgs, MFI_EXTERR_INSUFFICIENTDATA);
        metaWords[2 * used] = addr;
        metaWords[2 * used + 1] = uint32_t(size);
        // The first address travels with the picture through the queues, whereas metaWords
        // describe only the planes of the present call.
        if (used == 0) ps->meta = addr;
        used++;
    }
    // The number of planes used must equal the number the caller announced, so a plane of an
    // undeclared kind is noticed.
    if (!drain && used != uint32_t(inBufs->numMetaPlanes)) return fail(outArgs, MFI_EXTERR_INSUFFICIENTDATA);
    // Picture type and coding order.
    uint32_t planes[3] = {};
    if (!drain)
        for (int k = 0; k < 2; k++) planes[k] = phys(inBufs->planeDesc[k].buf);
    int32_t coded = -1;
    bool decided = decides && !headerOnly && !drain;
    int32_t r = H264ENC_OrderCall(&ps->order, planes, inArgs->frameId, ps->control, ps->meta, headerOnly, decides,
                                  fieldByField, secondField, W(i->params, H264ENC_C_IDR_INTERVAL), &coded);
    if (decided && r >= 0) {
        // A new input picture: kept for the look-ahead with the type decided.
        Inst::Taken& n = i->taken[i->takenSeq % H264E_LOOKAHEAD_ENTRIES];
        // The reference to the slot is taken before the counter moves on, so the picture that gets
        // number s lies in slot s - 1 modulo the list length.
        n = Inst::Taken{++i->takenSeq, planes[0], planes[1], inArgs->frameId, ps->order.latestType};
    }
    bool queuesEmpty = ps->order.bq.count == 0 && ps->order.cq.count == 0;
    // Evaluated after the coding order took its picture. It is true once both queues are empty
    // after a flush with end units configured, so a last call can write those alone.
    bool endNow = ps->endPending && ps->endUnits != 0 && queuesEmpty;
    // Draining with nothing left and no end units to write: the failure tells the caller that the
    // stream is finished.
    if (r < 0 && !endNow) {
        H264ENC_OrderEnd(&ps->order, false, false, decided);
        return fail(outArgs, MFI_EXTERR_INSUFFICIENTDATA);
    }
    bool codePicture = ps->order.ready && !headerOnly && coded >= 0;
    outArgs->releasedIds[0] = headerOnly ? inArgs->frameId : ps->order.takenId;
    // A B picture that waits for its anchor: the accelerator is not touched, and identifier 0
    // tells the caller to keep the buffer.
    if (!codePicture && !headerOnly && !endNow) {
        // Queued: nothing is output in this call.
        outArgs->releasedIds[0] = 0;
        H264ENC_OrderEnd(&ps->order, consumes, false, decided);
        ps->headerOnly = 0;
        return MFI_EOK;
    }
    const H264ENC_QEntry& t = ps->order.taken;

    // C. The accelerator cycle.
    IRES_VXACC2_Handle h = i->accel;
    IRES_YieldContext y = {a, reinterpret_cast<IRES_Handle>(h), nullptr, nullptr, nullptr};
    // Starts at the full reload, which holds if the acquire leaves the value alone.
    uint32_t reload = 2, config = H264ENC_CONFIGURATION_ID;
    trace_stamp(i, 16);
    h->acquire(a, h, &y, &reload, &config);
    i->lastReload = reload;
    if (i->trace && W(i->params, H264ENC_C_DEBUG) == 1) {
        i->trace[i->traceNext + 52] = uint8_t(reload);
        reinterpret_cast<uint32_t*>(i->trace + i->traceNext)[12] = uint32_t(uintptr_t(h));
    }
    h->configure(a, h, on_complete, i);
    uint32_t flags;
    // A reload value of 2 means that everything on the accelerator is lost: flags 7 load state,
    // tables and programs. 1 loads the per-stream state, or everything when the creation record
    // forces it. 0 loads the state only after a parameter change.
    if (reload == 2 || (reload == 1 && uint32_t(W(i->params, H264ENC_C_FORCE_RELOAD)) == H264ENC_FORCE_RELOAD)) flags = 7;
    else if (reload == 1) flags = 1;
    else flags = ps->flags ? 1 : 0;
    flags |= i->reloadFlags;
    // Way out for a time-out before the picture starts. The error stays in runErr, so the status
    // query shows it until a reset.
    auto timeout_fail = [&]() {
        outArgs->extendedError = int32_t(uint32_t(outArgs->extendedError) | H264ENC_ERR_TIMEOUT | MFI_EXTERR_FATALERROR);
        i->runErr |= H264ENC_ERR_TIMEOUT;
        if (MVXHD_CheckStandbyEncoder(h) && !MVXHD_ClockUpdateEncoder(h)) i->runErr |= H264ENC_ERR_TIMEOUT;
        h->release(a, h);
        return MFI_EFAIL;
    };
    // New programs are loaded only onto a freshly reset accelerator.
    if ((flags & 4) && h->reset(a, h) == 0) return timeout_fail();
    if (!MVXHD_ClockUpdateSubModules(h) || !MVXHD_CheckStandbyEncoder(h)) return timeout_fail();
    // Exchange area.
    std::memset(amem(i, H264E_EXCHANGE), 0, H264EX_SIZE);
    *xw(i, H264EX_PHYS) = phys(o0.buf);
    *xw(i, H264EX_CALLER) = uint32_t(uintptr_t(o0.buf));
    *xw(i, H264EX_SIZES) = uint32_t(o0.bufSize.bytes);
    *xw(i, H264EX_AVAIL) = 1;
    // The caller's first buffer is slot 0 of the block ring; further blocks come in through
    // next_blocks.
    set_current(i, 0);
    for (uint32_t k = 0; k < 2; k++) {
        // Both report records start as empty, otherwise the zeros from the clearing above would
        // read as one unit.
        put16(x8(i, H264EX_RECORDS + k * H264EX_RECORD_SIZE), 0xFFFF);
        put16(x8(i, H264EX_RECORDS + k * H264EX_RECORD_SIZE + H264ER_COUNT), 0xFFFF);
    }
    x8(i, H264EX_FIRST)[0] = 1;
    x8(i, H264EX_MODE)[0] = uint8_t(i->params.base.outputUnitMode);
    *xw(i, H264EX_LIMIT_KB) = uint32_t(i->params.base.outputUnitCount);
    ps->xArea = h->memoryBaseAddress + H264E_EXCHANGE;
    ps->xBlocks = ps->xArea + H264EX_PHYS;
    ps->xRows = ps->xArea + H264EX_ROWS;
    ps->xReport = ps->xArea + H264EX_LIMIT_KB;
    ps->xFurther = ps->xArea + H264EX_FURTHER;
    ps->mailboxRegs = h->registerBaseAddress + 0x5A800;
    ps->callbackFailed = 0;
    bool ok = true;
    // Used as it is when no picture is coded, so lone end units go to the start of the output
    // buffer.
    uint32_t appendPos = phys(o0.buf);
    int32_t frameKind = H264ENC_FRAME_NONE;
    uint8_t codedAs = t.type;
    uint32_t generated = 0;
    if (codePicture || headerOnly) {
        if (W(i->params, H264ENC_C_DEBUG) == 1) std::memset(amem(i, H264E_DEBUG_AREA), 0, 176);
        if (flags) {
            if (flags & 1) {
                copy_context(i);
                *pic(i, H264EP_HANDSHAKE) = 0;
                *pic(i, H264EP_HANDSHAKE2) = 0;
            }
            // The sequencers stay in reset while their programs are written. Once they are
            // released, the polls below wait until both have cleared the mark that load_images
            // left.
            if (flags & 4) hw_write32(h->resetControlAddress, hw_read32(h->resetControlAddress) | MVXHD_RESET_SEQUENCERS);
            load_images(i, flags);
            if (flags & 4) hw_write32(h->resetControlAddress, hw_read32(h->resetControlAddress) & ~MVXHD_RESET_SEQUENCERS);
            MVXHD_PollMem("H.264 encoder handshake", pic(i, H264EP_HANDSHAKE), 0xFFFFFFFFu, 0);
            MVXHD_PollMem("H.264 encoder handshake 2", pic(i, H264EP_HANDSHAKE2), 0xFFFFFFFFu, 0);
            // Cleared only after the handshake, when the load is known to have worked.
            i->reloadFlags = 0;
        }
        // The dynamic record in force (a command may have changed it).
        std::memcpy(amem(i, H264E_PICTURE + H264EP_DYNAMIC), &i->dyn, sizeof i->dyn);
        put16(pic8(i, H264EP_WIDTH), ps->width);
        put16(pic8(i, H264EP_HEIGHT), ps->height);
        MVXHD_CheckStandbyEncoderNoResult(h);
        wreg(i, MVXHD_IRQ_ENABLE, reg(i, MVXHD_IRQ_ENABLE) | 1u);
        wreg(i, MVXHD_IRQ_ROUTING, reg(i, MVXHD_IRQ_ROUTING) | 4u);
        // No message of earlier work may be left, and the ring is emptied before the start
        // command, so that each event seen below belongs to this picture.
        MVXHD_PollReg("H.264 encoder messages", h->registerBaseAddress + 0x5A8C0, 0xFFu, 0);
        ps->eventCount = 0;
        ps->eventRead = 0;
        slot_command(i, H264E_CMD_START);
        // C.8 picture parameters.
        pic8(i, H264EP_PICS_PER_CALL)[0] = ps->picsPerCall;
        pic8(i, H264EP_HEADER_ONLY)[0] = headerOnly ? 1 : 0;
        pic8(i, H264EP_BFF)[0] = uint8_t(ps->bottomFirst);
        pic8(i, H264EP_PARITY)[0] = ps->parity;
        pic8(i, H264EP_TYPE)[0] = headerOnly ? H264ENC_TYPE_I : t.type;
        pic8(i, H264EP_IDR)[0] = !headerOnly && t.type == H264ENC_TYPE_IDR ? 1 : 0;
        pic8(i, H264EP_DRAIN)[0] = ps->order.drain;
        *pic(i, H264EP_MAILBOX) = ps->mailboxRegs;
        if (codePicture) {
            // The taken entry's planes are those of the call that brought it:
            // the descriptor's pitch and region are this stream's (fixed per stream).
            if (!drain) {
                i->originX = uint32_t(inBufs->activeFrameRegion.topLeftX);
                i->originY = uint32_t(inBufs->activeFrameRegion.topLeftY);
                i->lumaCode = pitch_code(i, inBufs, 0);
                i->chromaCode = pitch_code(i, inBufs, 1);
                i->layout = inBufs->dataLayout;
            }
            *pic(i, H264EP_ORIGIN_X) = i->originX;
            *pic(i, H264EP_ORIGIN_Y) = i->originY;
            *pic(i, H264EP_LUMA) = t.planes[0];
            *pic(i, H264EP_CHROMA) = t.planes[1];
            *pic(i, H264EP_LUMA_CODE) = i->lumaCode;
            *pic(i, H264EP_CHROMA_CODE) = i->chromaCode;
        } else {
            *pic(i, H264EP_LUMA) = 0;
            *pic(i, H264EP_CHROMA) = 0;
        }
        pic8(i, H264EP_LAYOUT)[0] = uint8_t(drain ? i->layout : inBufs->dataLayout);
        pic8(i, H264EP_CONTENT)[0] = uint8_t(i->params.base.contentKind);
        pic8(i, H264EP_SKIP)[0] = t.control == 1 && t.type != H264ENC_TYPE_I && t.type != H264ENC_TYPE_IDR ? 1 : 0;
        pic8(i, H264EP_EXTRA_REF)[0] = t.control == 256 && W(i->params, H264ENC_C_EXTRA_REF) == 1 ? 1 : 0;
        // The three selections form the table index as 1, 2 and 4: a B picture with both other
        // settings on uses table 7, a P picture with neither uses table 0.
        uint32_t bsel = t.type == H264ENC_TYPE_B ? 1u : 0u;
        uint32_t fsel = B(i->params, H264ENC_C_INTER_F) == 1 ? 1u : 0u;
        uint32_t asel = i->dyn.base.mvPrecision == 2 ? 1u : 0u;
        *pic(i, H264EP_TABLE_MOTION) = i->tableMotion[bsel + 2 * fsel + 4 * asel];
        *pic(i, H264EP_TABLE_QUANT) = i->tableQuant;
        *pic(i, H264EP_TABLE_COMMON) = i->tableCommon;
        *pic(i, H264EP_TABLE_VALUE) = 4152;
        *pic(i, H264EP_OUT) = phys(o0.buf);
        *pic(i, H264EP_OUT_SIZE) = uint32_t(o0.bufSize.bytes);
        *pic(i, H264EP_X_BLOCKS) = CodecFrame_ToControllers(ps->xBlocks);
        *pic(i, H264EP_X_ROWS) = CodecFrame_ToControllers(ps->xRows);
        *pic(i, H264EP_X_REPORT) = CodecFrame_ToControllers(ps->xReport);
        *pic(i, H264EP_X_FURTHER) = CodecFrame_ToControllers(ps->xFurther);
        *pic(i, H264EP_DEBUG_RECORD) = i->trace ? phys(i->trace + i->traceNext) : 0;
        *pic(i, H264EP_META) = t.meta;
        for (uint32_t k = 0; k < 8; k++) *pic(i, H264EP_META_WORDS + 4 * k) = metaWords[k];
        // The macroblock-information sections the controllers fill.
        MbInfo mi = mb_info_layout(i, codePicture && mbInfo ? &outBufs->descs[1] : nullptr);
        // Zeros when no macroblock information was asked for or only headers are written.
        for (uint32_t k = 0; k < 3; k++) *pic(i, H264EP_MBINFO + 4 * k) = mi.sections[k];
        write_lookahead(i, codePicture ? &t : nullptr);
        *pic(i, H264EP_CODED_TYPE) = 0xFFFFFFFFu;
        // C.10: the supplemental messages with an IDR picture.
        if (!headerOnly && t.type == H264ENC_TYPE_IDR) prepare_sei(i);
        else {
            pic8(i, H264EP_SEI_STEREO)[0] = 0;
            pic8(i, H264EP_SEI_PACKING)[0] = 0;
        }
        // C.11
        pic8(i, H264EP_GOP)[0] = ps->order.gop;
        *pic(i, H264EP_BYTES) = 0;
        *pic(i, H264EP_FILLER) = 0;
        *pic(i, H264EP_RESULT) = 0;
        *pic(i, H264EP_OUTPOS) = phys(o0.buf);
        ps->flags = 0;
        *pic(i, H264EP_MEMADDR) = 0x800000u;
        // The handshake word that follows is written last, after all parameters the controllers
        // read are in place.
        trace_stamp(i, 17);
        *pic(i, H264EP_HANDSHAKE) = 2;
        // C.12 the wait loop.
        bool done = false;
        while (ok && !done) {
            trace_event(i, 5, 0);
            // Sleeps until on_complete signals; false means that the wait timed out.
            if (!h->wait(a, h, &y)) {
                ok = false;
                break;
            }
            trace_event(i, 3, 0);
            // One wake-up may stand for several messages, so the ring is emptied before the next
            // wait.
            while (ok && !done && ps->eventRead != ps->eventCount) {
                uint32_t m = ps->events[ps->eventRead % kEvents];
                ps->eventRead = uint8_t(ps->eventRead + 1);
                // More than eight messages behind means that slots were overwritten; reading goes
                // on with the oldest one still there.
                if (uint16_t(ps->eventCount - ps->eventRead) > kEvents) ps->eventRead = uint8_t(ps->eventCount - kEvents);
                trace_event(i, 4, uint8_t(m));
                if (m == H264E_MSG_BLOCKS) {
                    ok = next_blocks(i);
                    if (ok) slot_command(i, H264E_CMD_BLOCKS);
                } else if (m == H264E_MSG_ROWS) {
                    ok = give_rows(i);
                } else if (m == H264E_MSG_UNITS) {
                    ok = report_units(i);
                } else {
                    // Any message other than these three ends the picture. Whether it went well is
                    // read from the result words below.
                    done = true;
                }
                if (ps->callbackFailed) ok = false;
            }
        }
        *pic(i, H264EP_MEMADDR) = h->memoryBaseAddress;
        if (ok) {
            // C.14 results, each checked before use.
            uint32_t res = *pic(i, H264EP_RESULT);
            uint32_t pos = *pic(i, H264EP_OUTPOS);
            uint32_t bytes = *pic(i, H264EP_BYTES);
            int32_t filler = int32_t(*pic(i, H264EP_FILLER));
            // The result words come from shared memory; values outside these bounds are treated as
            // a controller failure and not used.
            if (res > 15 || filler > 0x100000 || filler < -0x100000 || bytes > 0x10000000u) {
                i->runErr |= H264ENC_ERR_CONTROLLER | MFI_EXTERR_FATALERROR;
                ok = false;
            } else if (find_block(i, pos, true) < 0) {
                i->runErr |= MFI_EXTERR_INSUFFICIENTDATA | MFI_EXTERR_FATALERROR;
                ok = false;
            } else {
                // These bits mark the picture as doubtful but not fatal: the output stands and the
                // bits go to the caller with it.
                if (res & 1u) i->runErr |= H264ENC_ERR_CONTROLLER6;
                if (res & 14u) i->runErr |= H264ENC_ERR_CONTROLLER;
                appendPos = pos;
                generated = bytes;
                ps->filler = filler;
                if (ox) {
                    ox->firstFieldBytes = int32_t(*pic(i, H264EP_EXTRA1));
                    ox->bitValue = int32_t(*pic(i, H264EP_EXTRA2));
                }
                recon->frameStatus = 1;
                // The type the controllers coded, where they could not code the one asked for.
                uint32_t told = *pic(i, H264EP_CODED_TYPE);
                // The field was preset to all ones, so a value above the known types means that
                // the controllers reported none and the requested type stands.
                if (codePicture && told <= H264ENC_TYPE_IDR) codedAs = uint8_t(told);
                frameKind = headerOnly ? H264ENC_FRAME_NONE : frame_type(codedAs);
                *pic(i, H264EP_HANDSHAKE) = 8;
                if (codePicture) {
                    ps->pictureNumber++;
                    i->codedType = codedAs;
                }
            }
        }
    }
    if (ok && codePicture && mbInfo) write_mb_info(i, outBufs->descs[1], codedAs);
    if (!ok) {
        // C.13
        uint32_t bits = MFI_EXTERR_FATALERROR | (ps->callbackFailed == 1 ? MFI_EXTERR_INSUFFICIENTDATA : 0);
        outArgs->extendedError = int32_t(uint32_t(outArgs->extendedError) | bits | i->runErr);
        if (!settle(i)) i->runErr |= H264ENC_ERR_TIMEOUT;
        h->release(a, h);
        // Neither consumed nor coded, so the counts of input and coded pictures do not move on for
        // a failed picture.
        H264ENC_OrderEnd(&ps->order, false, false, decided);
        // The fatal mark was for this call. Dropping it lets the next one try again, while other
        // bits such as the time-out remain.
        i->runErr &= ~(MFI_EXTERR_FATALERROR | MFI_EXTERR_INSUFFICIENTDATA);
        return MFI_EFAIL;
    }
    // D.4 appended units.
    Appender ap{i, appendPos};
    bool endUnits = ps->endPending && ps->order.bq.count == 0 && ps->order.cq.count == 0;
    if (endNow && !codePicture && !headerOnly) {
        endUnits = true;
        *xw(i, H264EX_LEFT) = 0;
    }
    bool bare = B(i->params, H264ENC_C_NO_START_CODES) == 1;
    // Has to follow write_mb_info, which stages its header in the same area. The window supplies
    // the filler payload.
    std::memset(amem(i, H264E_APPEND + 8), 0xFF, H264E_APPEND_WINDOW);
    if (ps->filler > 0) {
        // The size asked for includes the prefix and header byte: 100 bytes give a payload of 95,
        // or 99 without start codes. Too small a size writes nothing.
        int32_t payload = ps->filler - (bare ? 1 : 5);
        if (payload >= 1) append_unit(ap, 0x0C, payload);
    }
    if (ap.ok && endUnits) {
        // The end of the sequence has to come before the end of the stream.
        if (ps->endUnits & (1u << 10)) append_unit(ap, 0x0A, 0);
        if (ap.ok && (ps->endUnits & (1u << 11))) append_unit(ap, 0x0B, 0);
        // Cleared so that one flush writes the end units once.
        ps->endPending = 0;
    }
    // Appended units may be spread over both report records. Each call delivers one and switches
    // to the other, and an empty one counts as success.
    if (ap.ok && ap.bytes > 0 && i->params.base.outputUnitMode != 3) ap.ok = report_units(i) && report_units(i);
    if (!ap.ok) {
        outArgs->extendedError = int32_t(uint32_t(outArgs->extendedError) | MFI_EXTERR_FATALERROR | MFI_EXTERR_INSUFFICIENTDATA | i->runErr);
        if (!settle(i)) i->runErr |= H264ENC_ERR_TIMEOUT;
        h->release(a, h);
        i->runErr &= ~(MFI_EXTERR_FATALERROR | MFI_EXTERR_INSUFFICIENTDATA);
        // The picture itself was coded before the appending failed, so unlike in the failure above
        // the counts do move on.
        H264ENC_OrderEnd(&ps->order, consumes, codePicture, decided);
        return MFI_EFAIL;
    }
    generated += ap.bytes;
    if (ox) {
        if (ox->firstFieldBytes != 0) ox->firstFieldBytes += int32_t(ap.bytes);
        // Appended bytes are charged at 8 bits each.
        ox->bitValue -= int32_t(8 * ap.bytes);
    }
    if (ap.bytes > 0) outBufs->descs[0].accessMask |= MFI_ACCESSMODE_WRITE;
    if (ps->filler < 0 && !endUnits) outBufs->descs[0].accessMask &= ~MFI_ACCESSMODE_WRITE;
    // D.5
    bool settled = settle(i);
    h->release(a, h);
    if (!settled) {
        outArgs->extendedError = int32_t(uint32_t(outArgs->extendedError) | H264ENC_ERR_TIMEOUT | MFI_EXTERR_FATALERROR);
        i->runErr |= H264ENC_ERR_TIMEOUT;
    }
    // D.6
    H264ENC_OrderEnd(&ps->order, consumes, codePicture, decided);
    // Header-only mode holds for one call; the caller has to set it again through the dynamic
    // parameters.
    ps->headerOnly = 0;
    if (ps->filler < 0) i->runErr |= H264ENC_ERR_FILLER;
    outArgs->bytesProduced = int32_t(generated);
    outArgs->frameKind = frameKind;
    outArgs->extendedError = int32_t(uint32_t(outArgs->extendedError) | i->runErr);
    trace_stamp(i, 15);
    // A clock or standby time-out after the picture: its outputs stand, the call fails.
    return (uint32_t(outArgs->extendedError) & MFI_EXTERR_FATALERROR) ? MFI_EFAIL : MFI_EOK;
}

// ---- control -----------------------------------------------------------------------------------

void fill_bufinfo(Inst* i, IH264ENC_Status* s) {
    VIDENC2_CodecStatus& b = s->base;
    PictureState* ps = i->ps;
    // The input buffers hold whole frames, so the field height is doubled for interlaced content,
    // and the width is rounded up to whole macroblocks.
    int32_t w = (ps->width + 15) / 16 * 16, hgt = ps->height * (interlaced(i) ? 2 : 1);
    b.minInBufCount = 2;
    b.minInBufSize[0].tileMem.width = w;
    b.minInBufSize[0].tileMem.height = hgt;
    b.inBufMemType[0] = MFI_MEMTYPE_TILED8;
    b.minInBufSize[1].tileMem.width = w;
    b.minInBufSize[1].tileMem.height = hgt / 2;
    b.inBufMemType[1] = MFI_MEMTYPE_TILED16;
    for (int k = 0; k < 3; k++) {
        int32_t kind = i->params.base.metadataKind[k];
        if (kind == 256 || kind == 258) {
            // Metadata planes follow luma and chroma in the list. The 896 bytes for kind 258 are
            // the minimum process accepts.
            b.minInBufSize[b.minInBufCount].bytes = kind == 258 ? 896 : 0;
            b.inBufMemType[b.minInBufCount] = MFI_MEMTYPE_RAW;
            b.minInBufCount++;
        }
    }
    // One uncompressed 4:2:0 picture, for 1920 x 1088 3133440 bytes. process demands this exact
    // size, so the query is also what sets the expectation.
    ps->expectedOut = uint32_t(ps->width) * ps->height * 3 / 2;
    b.minOutBufCount = 1;
    b.minOutBufSize[0].bytes = int32_t(ps->expectedOut);
    b.outBufMemType[0] = MFI_MEMTYPE_RAW;
    if (B(i->params, H264ENC_C_MBINFO) != 0) {
        ps->expectedMbInfo = mb_info_size(i);
        b.minOutBufSize[1].bytes = int32_t(ps->expectedMbInfo);
        b.outBufMemType[1] = MFI_MEMTYPE_RAW;
        b.minOutBufCount = 2;
    }
    s->minNumBufSets = 1;
}

void fill_status(Inst* i, IH264ENC_Status* s, bool extended) {
    const VIDENC2_CreateParams& c = i->params.base;
    uint32_t word = err_word(i);
    // A time-out is shown as fatal in the reported word only; the stored word stays without that
    // mark.
    if (word & H264ENC_ERR_TIMEOUT) word |= MFI_EXTERR_FATALERROR;
    s->base.extendedError = int32_t(word);
    s->configurationId = H264ENC_CONFIGURATION_ID;
    s->encodePreset = c.encodePreset;
    s->rateCtrlPreset = c.rateCtrlPreset;
    s->frameHeightMax = c.frameHeightMax;
    s->frameWidthMax = c.frameWidthMax;
    s->byteOrderMode = c.byteOrderMode;
    s->refGapMax = c.refGapMax;
    s->bitrateCeiling = c.bitrateCeiling;
    s->bitrateFloor = c.bitrateFloor;
    s->chromaLayout = c.chromaLayout;
    s->contentKind = c.contentKind;
    s->runMode = c.runMode;
    // Profile and level are reported as resolved, so a creation value of -1 reads as 100 and 40.
    s->profileCode = profile_of(i);
    s->levelCode = level_idc(i);
    s->inputUnitMode = c.inputUnitMode;
    s->outputUnitMode = c.outputUnitMode;
    s->dynParams = i->dyn.base;
    // The embedded copy is the base record, so it reports 88 bytes whatever size was set.
    s->dynParams.size = 88;
    fill_bufinfo(i, s);
    if (!extended) return;
    std::memcpy(s->groups, reinterpret_cast<const uint8_t*>(&i->params) + 84, sizeof s->groups);
    s->debugTrace = W(i->params, H264ENC_C_DEBUG);
    s->picturesToTrace = W(i->params, H264ENC_C_TRACE_PICTURES);
    s->traceBufferAddr = int32_t(uintptr_t(i->trace));
    s->traceBufferSize = int32_t(trace_size(i));
}

// Runs one command and returns the joined error word in the status. Before that it renews the
// queue pointers and gives back an accelerator that is still held. While a fatal error stands,
// only the status query, the reset and the two commands that set parameters get through.
int32_t control(IALG_Handle a, MFI_Cmd id, VIDENC2_DynParams* dyn, VIDENC2_CodecStatus* status) {
    if (a == nullptr || status == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    if (!i->ready) return MFI_EFAIL;
    PictureState* ps = i->ps;
    place_queues(i);
    // Still holding the accelerator (a late release): settle it and hand over.
    if (i->accel != nullptr && i->accel->reacquire(a, i->accel) != 0) {
        IRES_VXACC2_Handle h = i->accel;
        bool ok = MVXHD_ClockUpdateSubModules(h) && MVXHD_CheckStandbyEncoder(h);
        // The state must be saved before the release, as the accelerator may then go to someone
        // else. If it does not settle, nothing is saved and the time-out is recorded.
        if (ok) save_stream(i);
        else i->runErr |= H264ENC_ERR_TIMEOUT;
        h->release(a, h);
    }
    status->data.accessMask &= ~(MFI_ACCESSMODE_READ | MFI_ACCESSMODE_WRITE);
    bool statusOk = status->size == 568 || status->size == 756;
    // A fatal word holds every command but those that can correct it.
    if ((err_word(i) & MFI_EXTERR_FATALERROR) && id != MFI_SETPARAMS && id != MFI_SETDEFAULT && id != MFI_GETSTATUS &&
        id != MFI_RESET) {
        status->extendedError = int32_t(err_word(i));
        return MFI_EFAIL;
    }
    int32_t rc = MFI_EOK;
    auto* st = reinterpret_cast<IH264ENC_Status*>(status);
    switch (id) {
    case MFI_GETSTATUS:
        if (!statusOk) {
            status->extendedError = int32_t(err_word(i) | MFI_EXTERR_FATALERROR | MFI_EXTERR_INSUFFICIENTDATA);
            return MFI_EFAIL;
        }
        fill_status(i, st, status->size == 756);
        return MFI_EOK;
    case MFI_SETPARAMS: {
        if (dyn == nullptr || (dyn->size != 88 && dyn->size != 188)) {
            i->dynErr = with_fatal(H264ENC_ERR_DYNAMIC);
            status->extendedError = int32_t(err_word(i));
            return MFI_EFAIL;
        }
        // The caller's record goes over the defaults, not over the values in force: an 88-byte
        // record therefore puts the extended settings back to their defaults.
        IH264ENC_DynamicParams d = default_dyn(i);
        std::memcpy(&d, dyn, size_t(dyn->size));
        uint32_t e = check_dyn(i, d);
        // A level violation is applied all the same and reported as a failure; other errors leave
        // the previous parameters in force.
        if (e == 0 || e == H264ENC_ERR_LEVEL) {
            apply_dyn(i, d);
            i->dynErr = e;
            rc = e ? MFI_EFAIL : MFI_EOK;
        } else {
            i->dynErr = with_fatal(e);
            rc = MFI_EFAIL;
        }
        break;
    }
    case MFI_RESET:
        // Clears the errors of past calls only. Errors of the creation or dynamic parameters stay
        // in the word.
        i->runErr = 0;
        reinit(i);
        i->reloadFlags |= CODECFRAME_LOAD_STREAM;
        // Set after the re-initialisation because that clears the flags.
        ps->flags |= 3;
        break;
    case MFI_SETDEFAULT: {
        IH264ENC_DynamicParams d = default_dyn(i);
        apply_dyn(i, d);
        // As at creation, only level findings count for the defaults, so this command can also
        // lift an earlier fatal error of the dynamic parameters.
        i->dynErr = check_dyn(i, d) & H264ENC_ERR_LEVEL;
        break;
    }
    case MFI_FLUSH:
        // From now on process works without input and empties the queues, one picture or field for
        // each call. endPending asks for the end units after the last one.
        ps->order.drain = 1;
        ps->order.flushPending = 1;
        ps->endPending = 1;
        ps->flags |= 2;
        break;
    case MFI_GETBUFINFO:
        if (!statusOk) {
            status->extendedError = int32_t(err_word(i) | MFI_EXTERR_FATALERROR | MFI_EXTERR_INSUFFICIENTDATA);
            return MFI_EFAIL;
        }
        fill_bufinfo(i, st);
        break;
    case MFI_GETVERSION: {
        uint8_t stored[kVersionLen];
        // CodecFrame_Version takes the text in the form CodecFrame_Scramble makes, so both calls
        // need the same length and shift.
        CodecFrame_Scramble(kVersionText, kVersionLen, kVersionShift, stored);
        if (status->data.bufSize < 64 ||
            !CodecFrame_Version(stored, kVersionLen, kVersionShift, status->data.buf, status->data.bufSize)) {
            status->extendedError = int32_t(err_word(i) | MFI_EXTERR_INSUFFICIENTDATA);
            return MFI_EFAIL;
        }
        status->data.accessMask |= MFI_ACCESSMODE_WRITE;
        break;
    }
    case MFI_GETDYNPARAMSDEFAULT: {
        if (dyn != nullptr && (dyn->size == 88 || dyn->size == 188)) {
            IH264ENC_DynamicParams d = default_dyn(i);
            int32_t size = dyn->size;
            std::memcpy(dyn, &d, size_t(size));
            // The copy replaced the caller's size field with the full 188, so an 88-byte record
            // gets its own size back.
            dyn->size = size;
        }
        break;
    }
    case MFI_SETLATEACQUIREARG:
        if (dyn != nullptr) i->lateAcquireArg = dyn->acquireArg;
        break;
    default:
        // An unknown command reports the unsupported bit for this call only and changes no error
        // word of the instance.
        status->extendedError = int32_t(err_word(i) | MFI_EXTERR_UNSUPPORTEDPARAM);
        return MFI_EUNSUPPORTED;
    }
    status->extendedError = int32_t(err_word(i));
    return rc;
}

} // namespace

extern "C" {

IVIDENC2_Fxns mvxhd_h264enc_fxns = {
    {const_cast<int*>(&kImplementation), alg_activate, alg_alloc, nullptr, alg_deactivate, alg_free, alg_init, nullptr,
     num_alloc},
    process,
    control,
};

// The first member is the table's own address, which serves as its implementation identifier.
IRES_Fxns mvxhd_h264enc_iresFxns = {&mvxhd_h264enc_iresFxns, get_descriptors, num_descriptors, init_resources,
                                    reinit_resources, deinit_resources, activate_resource, activate_all,
                                    deactivate_resource, deactivate_all};

// Read-only view of the instance for observation. The handle is used without a check, so it must
// be that of a created instance; the trace pointer is null until the resources were granted.
void H264ENC_probe(IALG_Handle alg, H264ENC_Probe* out) {
    Inst* i = inst(alg);
    out->errorWord = err_word(i);
    out->lastReload = i->lastReload;
    out->codedType = i->codedType;
    out->codedCount = i->ps->order.C;
    out->traceBuffer = i->trace;
    out->contextInRecord = i->psInRecord ? 1 : 0;
}

} // extern "C"
