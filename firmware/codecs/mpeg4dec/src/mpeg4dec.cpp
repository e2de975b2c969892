// The MPEG-4/H.263/Sorenson Spark decoder (see mpeg4dec.h; the layout it
// shares with the controllers is mpeg4dec_accel.h).
#include "mpeg4dec.h"

#include <algorithm>
#include <cstring>

#include "baseimage_frwkconfig.h"
#include "codec_frame.h"
#include "hw_access.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mpeg4dec_accel.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"

namespace {

// alg_alloc asks the framework for this fixed size, not for sizeof(Inst), so the record may grow
// inside it without changing what the creator has to provide.
constexpr uint32_t kInstSize = 1728;
// Three one-dimensional buffers and, with out-of-loop deblocking, six two-dimensional ones; the
// accelerator is counted separately.
constexpr int kMaxBuffers = 9;
constexpr uint32_t kTraceHeader = 56, kTraceRecord = 264;
constexpr uint32_t kVersionLen = 51;
constexpr uint8_t kVersionShift = 5;
// The text must fill exactly kVersionLen characters, because MFI_GETVERSION scrambles and
// unscrambles that many without looking for a terminator.
const char kVersionText[kVersionLen + 1] = "@(#) mvxhd_mpeg4dec 01.00.00 corvan M3 half, rel. A";
const int kImplementation = 0x4D34;
constexpr uint32_t kConfigurationId = 0;

// Images of the library, in two sets (a set holds at most 16): the
// programs and tables of the three image sets, then the concealment images,
// the data table and the five decoding tables.
enum {
    // Within a set the order stub 1, stub 2, program 1, program 2, table is fixed:
    // load_sequencer_images finds an image as 5 * set plus its position. Set 1, for example,
    // starts at 5 and has its table at 9.
    kStub1S0, kStub2S0, kProg1S0, kProg2S0, kTableS0,
    kStub1S1, kStub2S1, kProg1S1, kProg2S1, kTableS1,
    kStub1S2, kStub2S2, kProg1S2, kProg2S2, kTableS2, kNumSetImages,
    // The concealment stub gets number 15, the data table 17 and the first decoding table 18,
    // which makes 23 images. image() takes those from 15 on out of the second image set.
    kConcealStub = kNumSetImages, kConceal, kDataTable, kCoding0, kNumImages = kCoding0 + 5
};
#define IMG(n, N) {n, N##_BYTES}
// The entries must stay in the order of the enum above, since the loaders take an image's size
// from here by the same number that image() turns into an address.
const CodecFrame_Image kImages[kNumImages] = {
    IMG(MVXHD_Mpeg4DecStub1Set0, MVXHD_MPEG4DECSTUB1SET0), IMG(MVXHD_Mpeg4DecStub2Set0, MVXHD_MPEG4DECSTUB2SET0),
    IMG(MVXHD_Mpeg4DecIcont1Set0, MVXHD_MPEG4DECICONT1SET0), IMG(MVXHD_Mpeg4DecIcont2Set0, MVXHD_MPEG4DECICONT2SET0),
    IMG(MVXHD_Mpeg4DecTableSet0, MVXHD_MPEG4DECTABLESET0),
    IMG(MVXHD_Mpeg4DecStub1Set1, MVXHD_MPEG4DECSTUB1SET1), IMG(MVXHD_Mpeg4DecStub2Set1, MVXHD_MPEG4DECSTUB2SET1),
    IMG(MVXHD_Mpeg4DecIcont1Set1, MVXHD_MPEG4DECICONT1SET1), IMG(MVXHD_Mpeg4DecIcont2Set1, MVXHD_MPEG4DECICONT2SET1),
    IMG(MVXHD_Mpeg4DecTableSet1, MVXHD_MPEG4DECTABLESET1),
    IMG(MVXHD_Mpeg4DecStub1Set2, MVXHD_MPEG4DECSTUB1SET2), IMG(MVXHD_Mpeg4DecStub2Set2, MVXHD_MPEG4DECSTUB2SET2),
    IMG(MVXHD_Mpeg4DecIcont1Set2, MVXHD_MPEG4DECICONT1SET2), IMG(MVXHD_Mpeg4DecIcont2Set2, MVXHD_MPEG4DECICONT2SET2),
    IMG(MVXHD_Mpeg4DecTableSet2, MVXHD_MPEG4DECTABLESET2),
    IMG(MVXHD_Mpeg4DecConcealStub, MVXHD_MPEG4DECCONCEALSTUB), IMG(MVXHD_Mpeg4DecConceal, MVXHD_MPEG4DECCONCEAL),
    IMG(MVXHD_Mpeg4DecDataTable, MVXHD_MPEG4DECDATATABLE),
    IMG(MVXHD_Mpeg4DecCoding0, MVXHD_MPEG4DECCODING0), IMG(MVXHD_Mpeg4DecCoding1, MVXHD_MPEG4DECCODING1),
    IMG(MVXHD_Mpeg4DecCoding2, MVXHD_MPEG4DECCODING2), IMG(MVXHD_Mpeg4DecCoding3, MVXHD_MPEG4DECCODING3),
    IMG(MVXHD_Mpeg4DecCoding4, MVXHD_MPEG4DECCODING4),
};
#undef IMG
// These two sets are shared by the decoder's instances. An instance acquires both in
// init_resources and releases both in deinit_resources, with imagesHeld keeping the two calls
// paired.
CodecFrame_ImageSet g_images[2] = {{kImages, kNumSetImages, nullptr, 0, {}},
                                   {kImages + kNumSetImages, kNumImages - kNumSetImages, nullptr, 0, {}}};

// The sequencers' event ring (eight events).
struct Ring {
    uint32_t event[8];
    uint16_t count;
    uint8_t write, read;
};

// A picture's plane addresses and memory types, kept because a reference picture is displayed in a
// later call, when the caller's descriptors already name other buffers.
struct Planes {
    int8_t* luma;
    int8_t* chroma;
    int16_t lumaType, chromaType;
};

// The whole state of one decoder. The IALG object must stay the first member, because inst() turns
// the handle into this record by a plain cast.
struct Inst {
    IALG_Obj alg;
    // Two flags in context say which copy counts: live means that the accelerator's memory holds
    // the newer one, dirty that this mirror must be copied in before the next picture.
    uint8_t ctx[M4DA_CONTEXT_SIZE];           // mirror of the context image
    int16_t maxWidth, maxHeight, paramsSize, operatingMode;
    int32_t metadataType[3];
    int8_t deblock, conceal, sorenson, traceLevel, framesToLog, displayBufsMode;
    int8_t metaPlane;                         // plane index of macroblock information, -1 none
    Ring ring;
    // numDescs counts the accelerator too, so the loops over buf run to numDescs - 1.
    int32_t numDescs, num1D, num2D;
    IRES_VXACC2_Handle accel;
    // Entry 0 has 336 bytes per macroblock, entry 1 takes the transcode macroblock data and entry
    // 2 the trace. With deblocking, 3 to 5 are luma planes and 6 to 8 chroma planes.
    IRES_TILEDMEMORY_Handle buf[kMaxBuffers];
    IRES_VXACC2_ProtocolArgs accelArgs;
    IRES_TILEDMEMORY_ProtocolArgs bufArgs[kMaxBuffers];
    // Numbered as handle_index does it: entry 0 is the accelerator, entry k + 1 is buf[k]. Bit 0
    // of entry 0 means deactivated, and process clears it after acquiring.
    uint16_t flags[kMaxBuffers + 1];
    int32_t accelId;
    // What reload_accel has to bring in for this call; it clears the flags when it is done.
    uint32_t reloadFlags;
    CodecFrame_Context context;
    uint32_t mailboxRegion;
    // A region is the top three bits of a physical address, so there are eight of 512 MB each.
    // regionFixed is set once a tiled internal buffer has decided the mailbox region, and
    // choose_region then leaves it alone.
    uint8_t regionFixed, regionUsed[8];
    int16_t planeTypes[2];                    // seen with the first picture, -1 before
    // heldId is the newest reference picture and prevId the one before it, which was displayed but
    // not yet freed; 0 means none. delayState 0 shows pictures in decoding order, 1 holds
    // references back by one. flush stays set until a process call finds nothing more to show.
    int32_t heldId, prevId, delayState, flush, currentId;
    Planes held, prev;
    int32_t started;                          // pictures decoded since creation or reset
    int8_t headerOnly;
    int16_t displayWidth;
    int32_t lateAcquireArg;
    IRES_YieldContext yield;
    uint32_t configurationId;
    // process clears extErr and errWord at its start and fills them as it goes. errWord begins as
    // the accelerator's word and gains the outcome of concealment; extErr collects it together
    // with the errors found on the M3.
    uint32_t extErr, errWord, lastReload;
    int32_t metaFilled;
    CodecFrame_Trace trace;
    uint8_t traceHeaderPending;
    // Kept so that alg_free can hand back the same record, with its base address, that alg_init
    // was working in.
    IALG_MemRec memRec;
    uint8_t imagesHeld;
};
// A field that pushes the record past 1728 bytes must stop the build, as the memory behind it
// would belong to somebody else.
static_assert(sizeof(Inst) <= kInstSize, "instance record");

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
uint32_t phys(const void* p) { return BaseImage_VirtToPhys(uint32_t(uintptr_t(p))); }
// Reads and writes the mirror, never accelerator memory. After a picture the values are current
// only once save_context has run.
uint32_t& cw(Inst* i, uint32_t off) { return *reinterpret_cast<uint32_t*>(i->ctx + off); }

IMPEG4VDEC_Params default_params() {
    IMPEG4VDEC_Params p{};
    // The first word is the structure's size, 72, the base parameters alone. The decoder's own
    // five words stay 0: no deblocking, no concealment, no Sorenson Spark, no trace.
    p.viddec3Params = VIDDEC3_Params{72, 2048, 2048, 300000, 10485760, 1, 9, 0, 1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    return p;
}

// ---- creation -----------------------------------------------------------------------------

int32_t num_alloc() { return 1; }

// memTab may be null; the call then only checks the parameter size and reports that one record is
// needed. Sizes 72 (base) and 92 (extended) are accepted, as in alg_init.
int32_t alg_alloc(const IALG_Params* p, IALG_Fxns**, IALG_MemRec* memTab) {
    if (p != nullptr && p->size != 72 && p->size != 92) return -1;
    if (memTab != nullptr) memTab[0] = IALG_MemRec{kInstSize, 0, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return 1;
}

int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    if (a == nullptr || memTab == nullptr) return -1;
    memTab[0] = inst(a)->memRec;
    return 1;
}

// Fills both the activate and the deactivate entry of the IALG table. The context is saved through
// the resource interface instead, in deactivate_resource.
void alg_nothing(IALG_Handle) {}

bool b01(int32_t v) { return v == 0 || v == 1; }

void reset_state(Inst* i);

// Checks the parameters completely before it writes to the instance, so a refused creation leaves
// the record untouched.
int32_t alg_init(IALG_Handle a, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* params) {
    if (a == nullptr || memTab == nullptr) return IALG_EFAIL;
    IMPEG4VDEC_Params p = default_params();
    if (params != nullptr) {
        if (params->size != 72 && params->size != 92) return IALG_EFAIL;
        // Lays the caller's parameters over the defaults. With the 72-byte form the five extended
        // words keep their default 0.
        std::memcpy(&p, params, size_t(params->size));
    }
    const VIDDEC3_Params& b = p.viddec3Params;
    // Sizes must be whole macroblocks: 1088 passes, while 1080 is refused because it leaves 8 over
    // when divided by 16.
    auto dim = [](int32_t v) { return v >= 64 && v <= 2048 && v % 16 == 0; };
    if (!dim(b.maxHeight) || !dim(b.maxWidth)) return IALG_EFAIL;
    if (b.dataEndianness != 1 || b.forceChromaFormat != 9) return IALG_EFAIL;
    if (b.operatingMode != 0 && b.operatingMode != 2) return IALG_EFAIL;
    if (b.displayDelay != 0 && b.displayDelay != 1 && b.displayDelay != -1) return IALG_EFAIL;
    if (b.inputDataMode != 3 || b.outputDataMode != 3 || b.numInputDataUnits != 0 || b.numOutputDataUnits != 0 ||
        b.errorInfoMode != 0)
        return IALG_EFAIL;
    if (b.displayBufsMode != 1 && b.displayBufsMode != 2) return IALG_EFAIL;
    int32_t metaPlane = -1;
    // The list ends at the first -1, and 0 is the one metadata type taken. {0, -1, -1} gives plane
    // 0 and {-1, -1, -1} leaves -1. Later code tests only whether the value is negative.
    for (int k = 0; k < 3 && b.metadataType[k] != -1; k++) {
        if (b.metadataType[k] != 0) return IALG_EFAIL;
        metaPlane = k;
    }
    if (!b01(p.outloopDeblocking) || !b01(p.errorConcealment) || !b01(p.sorensonSparkStream)) return IALG_EFAIL;
    if (p.debugTraceLevel < 0 || p.debugTraceLevel > 2 || p.lastNFramesToLog < 0 || p.lastNFramesToLog > 10)
        return IALG_EFAIL;
    Inst* i = inst(a);
    IALG_Fxns* fxns = i->alg.fxns;
    // Starts behind the IALG object, so what the creator put there survives.
    std::memset(reinterpret_cast<uint8_t*>(i) + sizeof(IALG_Obj), 0, sizeof(Inst) - sizeof(IALG_Obj));
    i->alg.fxns = fxns;
    i->maxWidth = int16_t(b.maxWidth);
    i->maxHeight = int16_t(b.maxHeight);
    i->paramsSize = int16_t(params != nullptr ? params->size : 72);
    i->operatingMode = int16_t(b.operatingMode);
    std::memcpy(i->metadataType, b.metadataType, sizeof i->metadataType);
    i->metaPlane = int8_t(metaPlane);
    i->displayBufsMode = int8_t(b.displayBufsMode);
    i->deblock = int8_t(p.outloopDeblocking);
    i->conceal = int8_t(p.errorConcealment);
    i->sorenson = int8_t(p.sorensonSparkStream);
    i->traceLevel = int8_t(p.debugTraceLevel);
    i->framesToLog = int8_t(p.lastNFramesToLog == 0 ? 1 : p.lastNFramesToLog);
    // A displayDelay of -1 is treated like 1: references are held back by one picture.
    i->delayState = b.displayDelay == 0 ? 0 : 1;
    // One accelerator and three one-dimensional buffers make 4; the six deblocking planes bring it
    // to 10.
    i->numDescs = p.outloopDeblocking ? 10 : 4;
    i->num1D = 4;
    i->num2D = p.outloopDeblocking ? 6 : 0;
    i->lateAcquireArg = -1;
    i->planeTypes[0] = i->planeTypes[1] = -1;
    // These two context words and the dynamic parameters are the M3's own settings, which
    // reset_state carries over when it clears the rest.
    cw(i, M4DC_SORENSON) = uint32_t(i->sorenson);
    cw(i, M4DC_DEBLOCK) = uint32_t(i->deblock);
    // The same defaults that MFI_GETDYNPARAMSDEFAULT returns: 48 bytes, which fill the 12 words at
    // M4DC_DYN.
    VIDDEC3_DynamicParams dyn{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
    std::memcpy(i->ctx + M4DC_DYN, &dyn, sizeof dyn);
    i->memRec = IALG_MemRec{kInstSize, 0, IALG_EXTERNAL, IALG_PERSIST, a};
    // The trace buffer is one of the resources and not known yet, so the trace starts without one
    // and trace_commit writes nothing. init_resources sets it up again with the real address.
    CodecFrame_TraceInit(&i->trace, nullptr, kTraceHeader, kTraceRecord, uint32_t(i->framesToLog));
    i->traceHeaderPending = i->traceLevel != 0;
    return IALG_EOK;
}

// ---- resources ---------------------------------------------------------------------------

int32_t max_mbs(const Inst* i) { return ((i->maxHeight + 15) / 16) * ((i->maxWidth + 15) / 16); }
uint32_t round32(uint32_t v) { return (v + 31u) & ~31u; }
// Transcode mode: the controllers write their macroblock data too.
bool transcode(const Inst* i) { return i->operatingMode == 2 && i->metaPlane >= 0; }

// Macroblock information into the metadata plane after a picture: the
// error map (a byte per macroblock), and in transcode mode the controllers'
// macroblock data behind it, each only as far as the plane and the internal
// buffer reach. The data lies in the instance's internal buffer, which a
// transfer cannot copy straight into the plane: it goes through the staging
// area block by block. Returns the bytes written.
uint32_t copy_to_output(Inst* i, const MFI_SingleBufDesc& plane, uint32_t mbs) {
    // 512 whole records, 57344 bytes, so no record is split between two transfers and the block
    // stays below the 83936 bytes of the staging area.
    constexpr uint32_t kBlock = 512 * M4D_MBDATA_BYTES;
    static_assert(kBlock <= M4DA_STAGING_BYTES, "staging block");
    IRES_VXACC2_Handle h = i->accel;
    auto* dst = reinterpret_cast<uint8_t*>(plane.buf);
    // A plane size of zero or less counts as no room, which keeps the unsigned arithmetic below
    // from wrapping.
    uint32_t room = plane.bufSize.bytes > 0 ? uint32_t(plane.bufSize.bytes) : 0;
    // The smallest of three limits: the picture, the caller's plane and the error map's own area.
    // An ordinary 352x288 picture gives 396 bytes.
    uint32_t filled = std::min({mbs, room, uint32_t(M4DA_ERRMAP_BYTES)});
    CodecFrame_Block map = {dst, M4DA_ERRMAP, filled};
    if (filled) CodecFrame_CopyBlocks(h, &map, 1, false);
    // The macroblock data starts right behind a whole map, so a map that was cut short has no
    // place for it.
    if (!transcode(i) || filled < mbs) return filled;
    // The internal buffer was sized for the maxima given at creation, and a stream's picture size
    // must not lead the copy past its end. For 396 macroblocks the data is 44352 bytes, which goes
    // in one block.
    uint32_t data = std::min(mbs, uint32_t(max_mbs(i))) * M4D_MBDATA_BYTES;
    data = std::min(data, room - filled);
    auto* src = static_cast<uint8_t*>(i->buf[1]->memoryBaseAddress);
    for (uint32_t at = 0; at < data; at += kBlock) {
        uint32_t n = std::min(kBlock, data - at);
        // One block passes into staging and out again before the next overwrites it. On a failed
        // transfer only the blocks that had arrived before are counted.
        CodecFrame_Block in = {src + at, M4DA_STAGING, n}, out = {dst + filled + at, M4DA_STAGING, n};
        if (!CodecFrame_CopyBlocks(h, &in, 1, true) || !CodecFrame_CopyBlocks(h, &out, 1, false)) return filled + at;
    }
    return filled + data;
}
uint32_t trace_size(const Inst* i) {
    // There is room for one record more than the number of frames to log: 1 frame gives 56 + 2 *
    // 264 = 584 bytes. With the trace off the header's 56 bytes are still asked for, so the
    // descriptor never has size 0.
    return i->traceLevel ? kTraceHeader + uint32_t(i->framesToLog + 1) * kTraceRecord : kTraceHeader;
}

int32_t num_descriptors(IALG_Handle a) { return inst(a)->numDescs; }

// Describes the accelerator first and then the buffers in the order of buf; init_resources relies
// on that order when it takes the handles back. The argument records live in the instance because
// the descriptors point to them after this call returns.
IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    if (a == nullptr || d == nullptr) return IRES_EFAIL;
    Inst* i = inst(a);
    static IRES_ProtocolRevision rev = {1, 0, 0};
    // The accelerator is requested as scratch with the late-acquire id, so a unit is held only
    // while process or control needs it.
    i->accelArgs = IRES_VXACC2_ProtocolArgs{12, IRES_SCRATCH, VXACC2_ID_LATE_ACQUIRE};
    d[0] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->accelArgs), &rev,
            reinterpret_cast<IRES_Handle>(i->accel)};
    uint32_t mbs = uint32_t(max_mbs(i));
    const uint32_t sizes[3] = {round32(336 * mbs), round32(112 * mbs), trace_size(i)};
    // The width gets 32 more pixels and is rounded up to a multiple of 128: 320 gives 479 / 128 *
    // 128 = 384, and 720 gives 768. The height gets 32 more lines. fill_bufinfo asks the caller
    // for output planes by the same rule.
    uint32_t w2 = uint32_t((i->maxWidth + 159) / 128 * 128), h2 = uint32_t(i->maxHeight + 32);
    for (int k = 0; k < i->numDescs - 1; k++) {
        IRES_TILEDMEMORY_ProtocolArgs& pa = i->bufArgs[k];
        if (k < 3) {
            pa = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_PAGE, sizes[k], 0, 32};
        } else {
            // Entries 3 to 5 are luma in 8-bit units at full height, 6 to 8 chroma in 16-bit units
            // at half height.
            bool luma = k < 6;
            pa = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, IRES_TILEDMEMORY_2D,
                                              luma ? IRES_TILEDMEMORY_8BIT : IRES_TILEDMEMORY_16BIT, w2,
                                              luma ? h2 : h2 / 2, 32};
        }
        d[k + 1] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&pa), &rev,
                    reinterpret_cast<IRES_Handle>(i->buf[k])};
    }
    return IRES_OK;
}

// Back to a new stream: no references, no picture decoded, the
// controller-side session forgotten.
void reset_state(Inst* i) {
    // Id 0 stands for no picture, which is why check_args refuses an inputID of 0.
    i->heldId = i->prevId = 0;
    i->held = i->prev = Planes{};
    i->delayState = i->delayState ? 1 : 0;
    i->flush = 0;
    i->started = 0;
    // Saves the M3's own settings around the clearing. Everything the controllers wrote goes,
    // including the session words, so an old stream's session cannot be taken up again.
    uint32_t sor = cw(i, M4DC_SORENSON), deb = cw(i, M4DC_DEBLOCK);
    uint8_t dyn[48];
    std::memcpy(dyn, i->ctx + M4DC_DYN, sizeof dyn);
    std::memset(i->ctx, 0, sizeof i->ctx);
    cw(i, M4DC_SORENSON) = sor;
    cw(i, M4DC_DEBLOCK) = deb;
    std::memcpy(i->ctx + M4DC_DYN, dyn, sizeof dyn);
    // Makes the next process call copy the cleared context in; otherwise the accelerator would go
    // on with the old one. Plane types, header-only mode and display width are not touched here.
    i->context.dirty = 1;
}

// Takes over the handles in the order of get_descriptors, checks the buffers, acquires the images
// and starts a new stream. It must run before process, which uses the accelerator handle without
// testing it.
IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    if (a == nullptr || d == nullptr) return IRES_EFAIL;
    Inst* i = inst(a);
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    if (i->accel == nullptr) return IRES_EFAIL;
    // A copy of the id, because deinit_resources drops the handle while fill_status still reports
    // the id.
    i->accelId = i->accel->id;
    std::memset(i->regionUsed, 0, sizeof i->regionUsed);
    for (int k = 0; k < i->numDescs - 1; k++) {
        auto* h = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[k + 1].handle);
        if (h == nullptr || h->memoryBaseAddress == nullptr) return IRES_EFAIL;
        if (h->isTiledMemory) {
            if (k < 3 && h->accessUnit != IRES_TILEDMEMORY_PAGE) return IRES_EFAIL;
            // The top three address bits name the region: an address of 0x60000000 gives 3. A
            // tiled internal buffer fixes the mailbox region for good, while a raw one only marks
            // its region as taken, for choose_region.
            i->mailboxRegion = phys(h->memoryBaseAddress) >> 29;
            i->regionFixed = 1;
        } else {
            i->regionUsed[phys(h->memoryBaseAddress) >> 29] = 1;
        }
        i->buf[k] = h;
    }
    if (i->num2D) {
        // The three luma planes must share one access unit and the three chroma planes another,
        // since process derives the reference codes from buf[3] and buf[6] alone.
        for (int k = 4; k < 6; k++)
            if (i->buf[k]->accessUnit != i->buf[3]->accessUnit || i->buf[k + 3]->accessUnit != i->buf[6]->accessUnit)
                return IRES_EFAIL;
    }
    // The flag prevents a second acquisition when the resources are initialised again. If the
    // second set fails, the first is released, so a failure leaves nothing held.
    if (!i->imagesHeld) {
        if (!CodecFrame_ImagesAcquire(&g_images[0])) return IRES_EFAIL;
        if (!CodecFrame_ImagesAcquire(&g_images[1])) {
            CodecFrame_ImagesRelease(&g_images[0]);
            return IRES_EFAIL;
        }
        i->imagesHeld = 1;
    }
    reset_state(i);
    // Must follow the loop above, which puts the trace buffer into buf[2].
    CodecFrame_TraceInit(&i->trace, static_cast<uint8_t*>(i->buf[2]->memoryBaseAddress), kTraceHeader, kTraceRecord,
                         uint32_t(i->framesToLog));
    i->context.live = 0;
    return IRES_OK;
}

IRES_Status reinit_resources(IALG_Handle, IRES_ResourceDescriptor*, IRES_YieldFxn, IRES_YieldArgs) { return IRES_OK; }

IRES_Status deinit_resources(IALG_Handle a, IRES_ResourceDescriptor*) {
    if (a == nullptr) return IRES_EFAIL;
    Inst* i = inst(a);
    // Clearing accel makes save_context and control skip the accelerator from here on.
    std::memset(i->flags, 0, sizeof i->flags);
    i->accel = nullptr;
    if (i->imagesHeld) {
        CodecFrame_ImagesRelease(&g_images[0]);
        CodecFrame_ImagesRelease(&g_images[1]);
    }
    i->imagesHeld = 0;
    return IRES_OK;
}

IRES_Status activate_nothing(IALG_Handle, IRES_Handle) { return IRES_OK; }
IRES_Status activate_all(IALG_Handle) { return IRES_OK; }

volatile uint32_t* mem(Inst* i, uint32_t off) { return CodecFrame_Word(i->accel, off); }
volatile uint8_t* mem8(Inst* i, uint32_t off) {
    return reinterpret_cast<volatile uint8_t*>(uintptr_t(i->accel->memoryBaseAddress + off));
}

// The context back from accelerator memory while the accelerator holds it.
void save_context(Inst* i, bool keepLive = false) {
    // Does nothing unless the accelerator holds the newer copy. With keepLive, as process uses it,
    // the mirror is refreshed but the accelerator's copy stays the valid one; without it ownership
    // returns to the mirror, as needed before a hand-over.
    if (!i->context.live || i->accel == nullptr) return;
    std::memcpy(i->ctx, reinterpret_cast<const void*>(uintptr_t(i->accel->memoryBaseAddress + M4DA_CONTEXT)),
                M4DA_CONTEXT_SIZE);
    if (!keepLive) i->context.live = 0;
}

// 0 for the accelerator, k + 1 for buf[k], the numbering of flags; -1 for null or a handle that
// does not belong to the instance.
int handle_index(Inst* i, IRES_Handle h) {
    if (h == nullptr) return -1;
    if (h == reinterpret_cast<IRES_Handle>(i->accel)) return 0;
    for (int k = 0; k < i->numDescs - 1; k++)
        if (h == reinterpret_cast<IRES_Handle>(i->buf[k])) return k + 1;
    return -1;
}

IRES_Status deactivate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    int k = handle_index(i, h);
    if (k < 0) return IRES_EFAIL;
    if (k == 0) {
        // Tested ahead of save_context, which would read the context through this base address.
        if (i->accel->memoryBaseAddress == 0xFFFFFFFFu) return IRES_EFAIL;
        if (i->flags[0] & 1u) return IRES_ENORESOURCE;
        // The flag makes a second deactivation without a process call in between report
        // IRES_ENORESOURCE, so the context is fetched only once.
        i->flags[0] |= 1u;
        save_context(i);
        return IRES_OK;
    }
    if (i->flags[k] != 1) return IRES_ENORESOURCE;
    i->flags[k] = 0;
    return IRES_OK;
}

// Every resource of the instance, as deactivateResource does for one.
IRES_Status deactivate_all(IALG_Handle a) {
    Inst* i = inst(a);
    IRES_Status r = IRES_OK;
    // An accelerator without a usable base is passed over and does not count as a failure. One
    // that is already deactivated turns the result into IRES_ENORESOURCE, but the buffers are
    // still visited.
    if (i->accel != nullptr && i->accel->memoryBaseAddress != 0xFFFFFFFFu &&
        deactivate_resource(a, reinterpret_cast<IRES_Handle>(i->accel)) != IRES_OK)
        r = IRES_ENORESOURCE;
    for (int k = 0; k < i->numDescs - 1; k++)
        if (i->flags[k + 1] == 1) deactivate_resource(a, reinterpret_cast<IRES_Handle>(i->buf[k]));
    return r;
}

// ---- accelerator helpers -------------------------------------------------------------------

uint32_t reg(Inst* i, uint32_t off) { return hw_read32(i->accel->registerBaseAddress + off); }
void wreg(Inst* i, uint32_t off, uint32_t v) { hw_write32(i->accel->registerBaseAddress + off, v); }

// Reads the register first and changes only the sequencers' bits, so the other resets it controls
// keep their state.
void hold_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) | MVXHD_RESET_SEQUENCERS);
}
void release_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) & ~MVXHD_RESET_SEQUENCERS);
}

// Translates the enum's number into a set and a place in it: kDataTable, 17, is entry 2 of the
// second set.
const void* image(uint32_t k) {
    return k < kNumSetImages ? CodecFrame_ImageAt(&g_images[0], k) : CodecFrame_ImageAt(&g_images[1], k - kNumSetImages);
}

// Loads both sequencers' stub at 0 and program at 0x100, then copies the set's table to its place.
// Both callers hold the sequencers in reset meanwhile, as the code they run is being replaced. The
// loads pass through the staging area and overwrite it.
void load_sequencer_images(Inst* i, int set) {
    IRES_VXACC2_Handle h = i->accel;
    uint32_t base = uint32_t(kStub1S0 + 5 * set);
    const uint32_t dst[4] = {0, 0x100, 0, 0x100};
    const uint8_t seq[4] = {0, 0, 1, 1};
    // The enum lists both stubs before both programs, so the pairs are picked crosswise: set 1
    // loads images 5 and 7 for sequencer 0, then 6 and 8 for sequencer 1.
    const uint32_t img[4] = {base, base + 2, base + 1, base + 3};
    for (int k = 0; k < 4; k++)
        MVXHD_LoadImage(h, image(img[k]), kImages[img[k]].size, M4DA_STAGING, dst[k], MVXHD_LOAD_PROGRAM, seq[k], 2, 0);
    MVXHD_CopyIn(h, M4DA_DATA_TABLE, image(base + 4), kImages[base + 4].size, 0);
}

void load_data_table(Inst* i) {
    MVXHD_LoadImage(i->accel, image(kDataTable), kImages[kDataTable].size, M4DA_STAGING, 0x403500, MVXHD_LOAD_DATA, 0,
                    2, 0);
}

// Only sequencer 0 gets a new stub and program. The mailbox is set up again first, with the region
// chosen for this picture.
void load_conceal_program(Inst* i) {
    IRES_VXACC2_Handle h = i->accel;
    MVXHD_MailboxInit(h->registerBaseAddress, i->mailboxRegion);
    MVXHD_LoadImage(h, image(kConcealStub), kImages[kConcealStub].size, M4DA_STAGING, 0, MVXHD_LOAD_PROGRAM, 0, 2, 0);
    MVXHD_LoadImage(h, image(kConceal), kImages[kConceal].size, M4DA_STAGING, 0x100, MVXHD_LOAD_PROGRAM, 0, 2, 0);
}

// The counterpart of save_context. It writes the whole mirror, so the mirror must hold the latest
// values when it is called.
void copy_context_in(Inst* i) {
    std::memcpy(reinterpret_cast<void*>(uintptr_t(i->accel->memoryBaseAddress + M4DA_CONTEXT)), i->ctx,
                M4DA_CONTEXT_SIZE);
    i->context.dirty = 0;
}

void reload_accel(Inst* i) {
    // Set even when nothing is loaded: from here on the controllers work on the accelerator's
    // copy, and the mirror falls behind.
    i->context.live = 1;
    // A call that reloads nothing keeps its running mailbox set-up; any reload starts it afresh
    // before the images and tables follow.
    if (i->reloadFlags) MVXHD_MailboxInit(i->accel->registerBaseAddress, i->mailboxRegion);
    if (i->reloadFlags & CODECFRAME_LOAD_IMAGES) load_sequencer_images(i, i->traceLevel);
    if (i->reloadFlags & CODECFRAME_LOAD_TABLES) load_data_table(i);
    if (i->reloadFlags & CODECFRAME_LOAD_STREAM) copy_context_in(i);
    i->reloadFlags = 0;
}

// The completion callback: the event slot's message into the ring.
void on_complete(IALG_Handle alg, void* arg) {
    // Registered by process through configure(). It puts the message into the ring before it calls
    // done(), so code that returns from wait() finds the event there.
    Inst* i = static_cast<Inst*>(arg);
    uint32_t rb = i->accel->registerBaseAddress;
    uint32_t slot = *mem8(i, M4DA_EVENT_SLOT) & 7u;
    Ring& r = i->ring;
    r.event[r.write] = hw_read32(rb + MVXHD_COMPLETION_CODE + 4u * slot);
    r.write = uint8_t((r.write + 1u) % 8u);
    r.count = uint16_t((r.count + 1u) % 8u);
    // The acknowledge register has two bits per slot: slot 0 uses bit 0, slot 1 would use bit 2.
    hw_write32(rb + MVXHD_IRQ_ACK, hw_read32(rb + MVXHD_IRQ_ACK) | (1u << (2u * slot)));
    hw_write32(rb + MVXHD_IRQ_CLEAR, 2);
    i->accel->done(alg, i->accel);
}

// Hands out the oldest event first; on an empty ring it returns false and leaves *e as it was.
bool ring_get(Inst* i, uint32_t* e) {
    Ring& r = i->ring;
    if (r.count == 0) return false;
    *e = r.event[r.read];
    r.read = uint8_t((r.read + 1u) % 8u);
    r.count = uint16_t(r.count - 1u);
    return true;
}

// Posts a word in the slot that process wrote to M4DA_MSG_SLOT. It waits for the slot to come free
// and writes only if the low byte of the slot's register then reads 0, so an unread message is not
// overwritten.
void send_message(Inst* i, uint32_t msg) {
    uint32_t slot = *mem8(i, M4DA_MSG_SLOT) & 7u;
    uint32_t rb = i->accel->registerBaseAddress;
    MVXHD_PollReg("MPEG-4 message slot", rb + 0x5A880u + 4u * slot, 1u, 0);
    if ((hw_read32(rb + 0x5A880u + 4u * slot) & 0xFFu) == 0) hw_write32(rb + MVXHD_COMPLETION_CODE + 4u * slot, msg);
}

void wait_handshakes(Inst* i) {
    // Waits until both words are 0. After an image load they start as M4DA_HANDSHAKE_RESET, so
    // this lasts until the new programs have cleared them; without one, process has already
    // written 0 and the wait ends at once.
    MVXHD_PollMem("MPEG-4 handshake 0", mem(i, M4DA_HANDSHAKE0), 0xFFFFFFFFu, 0);
    MVXHD_PollMem("MPEG-4 handshake 1", mem(i, M4DA_HANDSHAKE1), 0xFFFFFFFFu, 0);
}

// Runs the concealment program over the picture, then brings the decoding
// programs back; false when the accelerator did not answer.
bool conceal_errors(Inst* i, IALG_Handle a) {
    // process calls this after the picture is done and its results have been read. The handshake
    // words must be set before the reset is released, or the wait could take an old 0 for the new
    // program's answer.
    IRES_VXACC2_Handle h = i->accel;
    *mem(i, M4DA_HANDSHAKE0) = M4DA_HANDSHAKE_RESET;
    *mem(i, M4DA_HANDSHAKE1) = M4DA_HANDSHAKE_RESET;
    hold_reset(i);
    load_conceal_program(i);
    release_reset(i);
    wait_handshakes(i);
    MVXHD_WaitStandby(h->registerBaseAddress);
    // The message goes first and the start word after it, the same order process uses for a
    // picture.
    send_message(i, M4DA_MSG_CONCEAL);
    *mem(i, M4DA_HANDSHAKE0) = M4DA_START_CONCEAL;
    bool got = false;
    // Keeps waiting until the concealment event arrives; other events in the ring are taken out
    // and ignored.
    while (!got) {
        if (!h->wait(a, h, &i->yield)) return false;
        uint32_t e = 0;
        while (ring_get(i, &e))
            if (e == M4DA_EVT_CONCEALED) got = true;
    }
    MVXHD_PollMem("MPEG-4 concealment end", mem(i, M4DA_HANDSHAKE0), 0xFFFFFFFFu, 0);
    *mem(i, M4DA_HANDSHAKE0) = M4DA_HANDSHAKE_RESET;
    *mem(i, M4DA_HANDSHAKE1) = M4DA_HANDSHAKE_RESET;
    // The decoding programs return under reset as well. This is needed because the next process
    // call may come with no reload at all and would then use whatever is loaded.
    hold_reset(i);
    MVXHD_MailboxInit(h->registerBaseAddress, i->mailboxRegion);
    load_sequencer_images(i, 0);
    load_data_table(i);
    release_reset(i);
    wait_handshakes(i);
    MVXHD_WaitStandby(h->registerBaseAddress);
    // A wait of the pass or of the reload that ended at its bound: no answer.
    return !MVXHD_PollTakeFailure();
}

// ---- the picture ------------------------------------------------------------------------


void choose_region(Inst* i, const MFI_BufDescList* out) {
    // Needed only when no internal buffer is tiled. check_args calls this before reload_accel sets
    // the mailbox up with the result.
    if (i->regionFixed) return;
    for (int k = 0; k < 2; k++) {
        const MFI_SingleBufDesc& b = out->descs[k];
        if (b.memType == MFI_MEMTYPE_TILED8 || b.memType == MFI_MEMTYPE_TILED16 || b.memType == MFI_MEMTYPE_TILEDPAGE) {
            i->mailboxRegion = phys(b.buf) >> 29;
            return;
        }
        // Marks add up over the stream's pictures, so a region once used by a raw output plane is
        // not chosen later.
        i->regionUsed[phys(b.buf) >> 29] = 1;
    }
    // Takes the highest unmarked region: with raw planes at 0x80000000, region 4 is marked and 7
    // is chosen. If none is left, the previous choice stays.
    for (int r = 7; r >= 0; r--)
        if (!i->regionUsed[r]) {
            i->mailboxRegion = uint32_t(r);
            return;
        }
}

// The stream's width once the controllers have found it, until then the maximum given at creation.
// It reads the mirror, so after a picture save_context must come first.
int32_t width_of(Inst* i) { return int32_t(cw(i, M4DC_WIDTH)) > 0 ? int32_t(cw(i, M4DC_WIDTH)) : i->maxWidth; }
int32_t height_of(Inst* i) { return int32_t(cw(i, M4DC_HEIGHT)) > 0 ? int32_t(cw(i, M4DC_HEIGHT)) : i->maxHeight; }

// A display width set by MFI_SETPARAMS wins. Otherwise the width is rounded up to whole
// macroblocks and 64 is added: 320 gives 384, 352 gives 416.
int32_t raw_pitch(Inst* i) { return i->displayWidth > 0 ? i->displayWidth : ((width_of(i) + 15) & ~15) + 64; }
int32_t pitch_of(Inst* i, int16_t t) {
    if (t == MFI_MEMTYPE_TILED8) return 16384;
    if (t == MFI_MEMTYPE_TILED16) return 32768;
    return raw_pitch(i);
}
// Tiled planes are described by their container alone, raw ones by the pitch in the low 14 bits: a
// pitch of 384 becomes 0x180.
uint32_t code_of(Inst* i, int16_t t) {
    if (t == MFI_MEMTYPE_TILED8) return M4D_CODE_TILED8;
    if (t == MFI_MEMTYPE_TILED16) return M4D_CODE_TILED16;
    return uint32_t(raw_pitch(i)) & 0x3FFFu;
}

// Failures of the argument check set bit 14, also in both output words.
int32_t check_args(Inst* i, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                   VIDDEC3_OutArgs* outArgs) {
    // Adds the bits to the collected error word and copies it to both output words, so process can
    // leave at once after a failed check.
    auto fail = [&](uint32_t bits) {
        i->extErr |= bits;
        outArgs->extendedError = int32_t(i->extErr);
        outArgs->decodedBufs.extendedError = int32_t(i->extErr);
        return MFI_EFAIL;
    };
    // A flush call needs no input or output buffers, so their checks are skipped. With nothing
    // held, or with no display delay, there is no picture left to show: the flush ends here and
    // the next call decodes again.
    if (i->flush) {
        if (i->heldId == 0 || i->delayState == 0) {
            outArgs->outputID[0] = 0;
            outArgs->freeBufID[0] = 0;
            i->flush = 0;
            *mem8(i, M4DA_CARRIED) = 0;
            return fail(IMPEG4VDEC_ERR_FLUSHDONE);
        }
        return MFI_EOK;
    }
    if (inArgs == nullptr || inArgs->size != 12 || (outArgs->size != 684 && outArgs->size != 700))
        return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    if (inBufs == nullptr || inBufs->numBufs < 1 || inBufs->descs[0].buf == nullptr ||
        (inBufs->descs[0].memType != 0 && inBufs->descs[0].memType != 4) || inBufs->descs[0].bufSize.bytes < 5 ||
        inArgs->inputID == 0)
        return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    // No picture will be written into the caller's buffer, so its id is given back at once and the
    // list ended with 0. In header-only mode no buffer was taken and none is returned.
    if (inArgs->numBytes < 5) {
        if (!i->headerOnly) {
            outArgs->freeBufID[0] = inArgs->inputID;
            outArgs->freeBufID[1] = 0;
        }
        return fail(IMPEG4VDEC_ERR_SHORTINPUT);
    }
    // The macroblock information goes into a third plane behind luma and chroma.
    int32_t minOut = i->metaPlane >= 0 ? 3 : 2;
    if (outBufs == nullptr || outBufs->numBufs < minOut || outBufs->descs[0].buf == nullptr ||
        outBufs->descs[1].buf == nullptr)
        return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    const MFI_SingleBufDesc &y = outBufs->descs[0], &uv = outBufs->descs[1];
    if (y.memType != 0 && y.memType != 1 && y.memType != 4) return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    if (uv.memType != 0 && uv.memType != 1 && uv.memType != 2 && uv.memType != 4) return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    // Types 0 and 4 are one-dimensional and give their size in bytes; the tiled ones give width
    // and height. Reading the wrong member of bufSize would make the size tests below meaningless.
    bool y1d = y.memType == 0 || y.memType == 4, uv1d = uv.memType == 0 || uv.memType == 4;
    if (y1d ? y.bufSize.bytes < 10240 : (y.bufSize.tileMem.width < 64 || y.bufSize.tileMem.height < 64))
        return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    if (uv1d ? uv.bufSize.bytes < 5120 : (uv.bufSize.tileMem.width < 64 || uv.bufSize.tileMem.height < 32))
        return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    if (i->metaPlane >= 0) {
        const MFI_SingleBufDesc& m = outBufs->descs[2];
        // Macroblock information is accepted only together with a one-dimensional luma plane.
        if (m.buf == nullptr || m.bufSize.bytes <= 0 || !y1d || y.bufSize.bytes < 10240)
            return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    }
    // The first accepted picture decides the memory types, and later ones must match: earlier
    // outputs serve as references and share the codes written for the current picture.
    if (i->planeTypes[0] < 0) {
        i->planeTypes[0] = y.memType;
        i->planeTypes[1] = uv.memType;
    } else if (i->planeTypes[0] != y.memType || i->planeTypes[1] != uv.memType) {
        return fail(MFI_EXTERR_UNSUPPORTEDPARAM);
    }
    if (outArgs->size == 700) {
        auto* x = reinterpret_cast<IMPEG4VDEC_OutArgs*>(outArgs);
        x->pictureInfo = 0;
        // Values for calls that end early; process replaces the id and the count after a decoded
        // picture.
        x->currentOutputId = x->decodedCount = x->reserved = -1;
    }
    choose_region(i, outBufs);
    return MFI_EOK;
}

// Describes a picture, either the one just decoded or one held from an earlier call. Size, pitch
// and interlacing come from the context as it stands now.
void fill_desc(Inst* i, MFI_VideoBufDesc* d, const Planes& p, int32_t frameType, uint32_t err) {
    int32_t w = width_of(i), h = height_of(i);
    std::memset(d, 0, sizeof *d);
    d->numPlanes = 2;
    d->dataLayout = 1;
    d->planeDesc[0] = MFI_SingleBufDesc{p.luma, p.lumaType, 0, {}, MFI_ACCESSMODE_WRITE};
    // Allows 64 more in both directions: 320x240 gives 384 * 304 = 116736 bytes for luma and half
    // of that for chroma.
    d->planeDesc[0].bufSize.bytes = (w + 64) * (h + 64);
    d->planeDesc[1] = MFI_SingleBufDesc{p.chroma, p.chromaType, 0, {}, MFI_ACCESSMODE_WRITE};
    d->planeDesc[1].bufSize.bytes = (w + 64) * (h + 64) / 2;
    d->imagePitch[0] = pitch_of(i, p.lumaType);
    d->imagePitch[1] = pitch_of(i, p.chromaType);
    bool interlaced = cw(i, M4DC_INTERLACED) != 0;
    d->imageRegion = MFI_Rect{16, 16, w + 16, h + 16};
    d->activeFrameRegion = interlaced ? MFI_Rect{16, 8, w + 16, h / 2 + 8} : d->imageRegion;
    if (interlaced) d->secondFieldOffsetHeight[0] = h / 2 + 8;
    d->frameType = frameType;
    d->frameStatus = (i->errWord & 1u) ? 2 : 0;
    d->contentType = interlaced ? 1 : 0;
    d->chromaFormat = 9;
    d->extendedError = int32_t(err);
    d->topFieldFirstFlag = 1;
    d->rangeMappingLuma = d->rangeMappingChroma = -1;
}

// Adds the general error classes in bits 10 to 15 and keeps the decoder's own bits: bit 22, too
// little input, also sets bit 10. The added bits are not tested here, so mapping a word twice
// changes nothing.
uint32_t map_errors(uint32_t e, uint32_t status) {
    uint32_t out = e;
    if (e & (1u << 22)) out |= 1u << 10;
    if (e & (0xFFu | (1u << 17) | (1u << 20) | (1u << 25) | (1u << 26))) out |= 1u << 12;
    if (e & (1u << 16)) out |= 1u << 11;
    if (e & ((1u << 18) | (1u << 27))) out |= 1u << 14;
    if (e & ((1u << 21) | (1u << 24))) out |= 1u << 13;
    if (status & M4DS_FATAL) out |= 1u << 15;
    return out;
}

// Display order and freed ids; returns the call's result.
int32_t fill_display(Inst* i, const Planes& cur, int32_t inputId, VIDDEC3_OutArgs* o, uint32_t status, bool headerOnly) {
    // Mode 2 writes to a descriptor the caller points to, which may be null; mode 1 uses the one
    // inside the output arguments. Decoding I1 P2 B3 P4 with the delay shows nothing, then 1, 3
    // and 2; a flush then shows 4.
    MFI_VideoBufDesc* disp = i->displayBufsMode == 2 ? o->displayBufs.pBufDesc[0] : &o->displayBufs.bufDesc[0];
    o->displayBufsMode = i->displayBufsMode;
    int32_t nFree = 0;
    int32_t shown = 0;
    Planes shownPlanes{};
    int32_t shownType = 0;
    bool repeat = false;
    int32_t rc = MFI_EOK;
    uint32_t type = cw(i, M4DC_CODING_TYPE);
    if (headerOnly) {
        repeat = true;
    } else if ((status & M4DS_FATAL) || ((status & M4DS_INCOMPLETE) && (status & M4DS_SHORT_DATA))) {
        // Nothing usable was decoded, so the buffer goes straight back. The held references stay
        // as they were, for the next picture.
        o->freeBufID[nFree++] = inputId;
        rc = MFI_EFAIL;
    } else if (i->flush) {
        shown = i->heldId;
        shownPlanes = i->held;
        // The last reference is shown and freed in the same call, since no later picture will
        // refer to it, and the older one is freed with it. In the sequence above the flush frees 2
        // and 4.
        if (i->prevId) o->freeBufID[nFree++] = i->prevId;
        o->freeBufID[nFree++] = i->heldId;
        i->heldId = i->prevId = 0;
    } else if (status & M4DS_NOT_CODED) {
        // The stream repeats the last picture: the new buffer holds nothing to show and is freed,
        // and only the repeat flag tells the caller.
        o->freeBufID[nFree++] = inputId;
        repeat = true;
    } else if (type == 2) {
        // A B picture is never a reference here, so it is shown at once and freed in the same
        // call.
        shown = inputId;
        shownPlanes = cur;
        shownType = 2;
        o->freeBufID[nFree++] = inputId;
    } else if (i->delayState == 0) {
        // Without delay a reference is shown at once but must stay allocated until the next
        // reference replaces it; only then is the older id freed.
        shown = inputId;
        shownPlanes = cur;
        shownType = int32_t(type);
        if (i->heldId) o->freeBufID[nFree++] = i->heldId;
        i->heldId = inputId;
        i->held = cur;
    } else if (i->heldId == 0) {
        // The first reference with display delay is only held back; the call shows nothing.
        i->heldId = inputId;
        i->held = cur;
    } else {
        // Two references are kept because a B picture may need both. When P4 arrives, 1 is freed,
        // 2 is shown and becomes prevId, and 4 is held.
        if (i->prevId) o->freeBufID[nFree++] = i->prevId;
        i->prevId = i->heldId;
        i->prev = i->held;
        shown = i->heldId;
        shownPlanes = i->held;
        i->heldId = inputId;
        i->held = cur;
    }
    o->outputID[0] = shown;
    o->outputID[1] = 0;
    // The list of freed ids ends with 0, so callers can read it without a count.
    o->freeBufID[nFree] = 0;
    o->outBufsInUseFlag = i->heldId != 0 ? 1 : 0;
    if (disp != nullptr) {
        if (shown) {
            fill_desc(i, disp, shownPlanes, shownType, i->extErr);
            disp->repeatFrame = repeat ? 1 : 0;
            if (i->metaPlane >= 0) disp->numMetaPlanes = 1;
        } else {
            disp->numPlanes = 0;
            disp->repeatFrame = repeat ? 1 : 0;
        }
    }
    i->currentId = shown;
    return rc;
}

// The slice runs against their room and the picture's macroblocks: 0 whole,
// 1 gaps, 2 impossible (never read past the list).
int check_runs(Inst* i) {
    // The list was written by the controllers from stream data, so the count is compared with the
    // list's room before an entry is read.
    uint32_t n = *mem(i, M4DA_RUN_COUNT) & 0xFFFFu;
    uint32_t mbs = uint32_t(((width_of(i) + 15) / 16) * ((height_of(i) + 15) / 16));
    if (n > M4DA_MAX_RUNS) return 2;
    uint32_t next = 0;
    bool gap = false;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t w = *mem(i, M4DA_RUNS + 4u * k);
        uint32_t first = w & 0xFFFFu, count = w >> 16;
        // Runs must lie inside the picture and not overlap or go back. For 300 macroblocks {0,
        // 100} and {120, 180} leave a gap, result 1, while {0, 100} and {90, 50} give 2.
        if (first + count > mbs || first < next) return 2;
        if (first != next) gap = true;
        next = first + count;
    }
    // Also catches a missing end, and an empty list, which counts as a gap over the whole picture.
    if (next != mbs) gap = true;
    return gap ? 1 : 0;
}

// Byte 16 of the record counts the steps and the 16 bytes behind it hold their codes. Further
// steps are counted but not stored, so they cannot run into the next fields.
void trace_step(Inst* i, uint8_t code) {
    if (!i->traceLevel) return;
    volatile uint8_t* rec = mem8(i, M4DA_TRACE_RECORD);
    uint32_t n = rec[16];
    if (n < 16) rec[17 + n] = code;
    rec[16] = uint8_t(n + 1);
}

// Builds the 56-byte header in accelerator memory; process later copies it to the trace buffer and
// then clears traceHeaderPending, so it is written once per instance.
void trace_header(Inst* i) {
    volatile uint32_t* w = mem(i, M4DA_TRACE_HEADER);
    for (uint32_t k = 0; k < kTraceHeader / 4; k++) w[k] = 0;
    w[0] = 0xC0DECDEBu;
    w[1] = 320;
    volatile uint8_t* b = mem8(i, M4DA_TRACE_HEADER);
    const char name[6] = {'M', 'P', 'E', 'G', '4', 'D'};
    for (int k = 0; k < 6; k++) b[8 + k] = uint8_t(name[k]);
    const uint8_t bytes[8] = {0, 1, 0, 0, 0, 0, 0, 1};
    for (int k = 0; k < 8; k++) b[14 + k] = bytes[k];
    w[6] = uint32_t(uintptr_t(i));
    w[7] = (i->accel->memoryBaseAddress & 0x7FFFFu) | 0x800000u;
    w[8] = 134488;
    w[9] = CodecFrame_ToControllers(i->accel->memoryBaseAddress + M4DA_TRACE_HEADER);
    w[10] = 320;
    w[11] = 0x837000u;
    w[12] = uint32_t(i->traceLevel);
    w[13] = 0;
}

// Completes the record in accelerator memory and appends it to the trace buffer by way of a local
// copy. It must run before the accelerator is released, as the record lies in its memory.
void trace_commit(Inst* i, uint32_t exitCode) {
    if (!i->traceLevel || i->trace.buffer == nullptr) return;
    volatile uint8_t* rec = mem8(i, M4DA_TRACE_RECORD);
    uint32_t* w = const_cast<uint32_t*>(reinterpret_cast<volatile uint32_t*>(rec));
    w[9] = i->extErr;
    w[12] = exitCode;
    uint8_t copy[kTraceRecord];
    std::memcpy(copy, const_cast<uint8_t*>(rec), kTraceRecord);
    CodecFrame_TraceWrite(&i->trace, copy);
    uint32_t* hdr = reinterpret_cast<uint32_t*>(i->trace.buffer);
    // Refreshes the header's fill level and last record index, so that a reader of the buffer can
    // tell where the newest record is.
    hdr[1] = i->trace.used;
    hdr[13] = uint32_t(i->trace.lastIndex);
}

// The common way out once the accelerator is acquired. Context and trace are taken while its
// memory is still held, then it is released. The mapping gets status 0 because process has put a
// fatal status into extErr by then.
int32_t finish(Inst* i, IALG_Handle a, VIDDEC3_OutArgs* o, int32_t rc, uint32_t exitCode) {
    save_context(i, true);
    trace_commit(i, exitCode);
    i->accel->release(a, i->accel);
    uint32_t word = map_errors(i->extErr, 0);
    o->extendedError = int32_t(word);
    o->decodedBufs.extendedError = int32_t(word);
    return rc;
}

// Decodes one picture or flushes one: acquire the accelerator, reload what it lost, check the
// arguments, hand the picture over, wait for its event, then read the results, conceal and fill
// the display order. The accelerator is released on every path after the acquisition.
int32_t process(IALG_Handle a, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    if (outArgs == nullptr) return MFI_EFAIL;
    if (a == nullptr) {
        outArgs->extendedError = int32_t(MFI_EXTERR_UNSUPPORTEDPARAM);
        return MFI_EFAIL;
    }
    Inst* i = inst(a);
    outArgs->extendedError = 0;
    outArgs->bytesConsumed = 0;
    outArgs->outputID[0] = 0;
    outArgs->freeBufID[0] = 0;
    outArgs->decodedBufs.extendedError = 0;
    // Events left from an earlier call must not be taken for this picture's.
    i->ring = Ring{};
    i->extErr = 0;
    i->errWord = 0;
    IRES_VXACC2_Handle h = i->accel;
    i->yield = IRES_YieldContext{a, reinterpret_cast<IRES_Handle>(h), nullptr, nullptr, nullptr};
    // Preset to a value that means a full reload, so that it applies if acquire() leaves it alone.
    uint32_t reload = 2;
    i->configurationId = kConfigurationId;
    h->acquire(a, h, &i->yield, &reload, &i->configurationId);
    i->lastReload = reload;
    // The accelerator is in use again, so the next deactivation has a context to save.
    i->flags[0] &= ~1u;
    if (i->traceLevel) {
        volatile uint32_t* rec = mem(i, M4DA_TRACE_RECORD);
        for (uint32_t k = 0; k < kTraceRecord / 4; k++) rec[k] = 0;
        rec[1] = i->configurationId;
        rec[2] = uint32_t(h->id);
        rec[3] = reload;
        trace_step(i, 1);
        if (i->traceHeaderPending) trace_header(i);
    }
    // Everything is loaded again when acquire() reports 1 or 2, and as long as no picture was
    // decoded since creation or reset. Header-only calls do not raise started, so they reload too.
    bool full = reload == 1 || reload == 2 || i->started == 0;
    if (full) {
        i->reloadFlags = 7;
        if (h->reset(a, h) == 0) {
            i->extErr |= MFI_EXTERR_FATALERROR;
            return finish(i, a, outArgs, MFI_EFAIL, 2);
        }
    } else {
        // The programs are still in place; only a context changed by MFI_SETPARAMS or a reset has
        // to be copied in.
        i->reloadFlags = i->context.dirty ? CODECFRAME_LOAD_STREAM : 0;
    }
    if (MVXHD_ClockUpdateLow3(h) != 0 || MVXHD_CheckStandbyMpeg4Dec(h) != 0) {
        i->extErr |= MFI_EXTERR_FATALERROR;
        return finish(i, a, outArgs, MFI_EFAIL, 1);
    }
    if (check_args(i, inBufs, outBufs, inArgs, outArgs) != MFI_EOK) {
        // check_args has already filled both output words, so this path releases the accelerator
        // directly instead of going through finish.
        trace_commit(i, 4);
        h->release(a, h);
        return MFI_EFAIL;
    }
    *mem(i, M4DA_HANDSHAKE0) = 0;
    *mem(i, M4DA_HANDSHAKE1) = 0;
    bool images = (i->reloadFlags & CODECFRAME_LOAD_IMAGES) != 0;
    // The words are set to the reset value so that wait_handshakes really waits for the newly
    // loaded programs.
    if (images) {
        *mem(i, M4DA_HANDSHAKE0) = M4DA_HANDSHAKE_RESET;
        *mem(i, M4DA_HANDSHAKE1) = M4DA_HANDSHAKE_RESET;
        hold_reset(i);
    }
    if (i->context.dirty) i->reloadFlags |= CODECFRAME_LOAD_STREAM;
    reload_accel(i);
    *mem8(i, M4DA_HEADER_ONLY) = uint8_t(i->headerOnly);
    *mem8(i, M4DA_EVENT_SLOT) = 0;
    *mem8(i, M4DA_MSG_SLOT) = 1;
    wreg(i, MVXHD_IRQ_ENABLE, reg(i, MVXHD_IRQ_ENABLE) | 1u);
    wreg(i, MVXHD_IRQ_ROUTING, reg(i, MVXHD_IRQ_ROUTING) | (1u << 2));
    // Released only after the context, the slots and the interrupt set-up are in place, since the
    // sequencers start running here.
    if (images) release_reset(i);
    if (i->traceLevel && i->traceHeaderPending) {
        std::memcpy(i->trace.buffer, reinterpret_cast<const void*>(uintptr_t(h->memoryBaseAddress + M4DA_TRACE_HEADER)),
                    kTraceHeader);
        i->traceHeaderPending = 0;
    }
    // The callback must be registered before the picture's message is sent, or its completion
    // could come with nobody to receive it.
    h->configure(a, h, on_complete, i);
    wait_handshakes(i);
    MVXHD_WaitStandby(h->registerBaseAddress);
    *mem(i, M4DA_RUN_LIST) = CodecFrame_ToControllers(h->memoryBaseAddress + M4DA_RUNS);
    *mem(i, M4DA_ERRMAP_ADDR) = CodecFrame_ToControllers(h->memoryBaseAddress + M4DA_ERRMAP);
    *mem(i, M4DA_RUNS) = 0;
    *mem(i, M4DA_RUN_COUNT) = 0;
    *mem(i, M4DA_CLEARED) = 0;
    *mem8(i, M4DA_CARRIED) = i->started ? 1 : 0;
    // Flushing gives no work to the controllers; it only moves the held picture to the display
    // output. The flag stays set, and the next call, finding nothing held, clears it in
    // check_args.
    if (i->flush) {
        Planes none{};
        int32_t rc = fill_display(i, none, 0, outArgs, 0, false);
        MVXHD_CheckStandbyMpeg4Dec(h);
        return finish(i, a, outArgs, rc, 0);
    }
    // The addresses and sizes may follow the message, because the start word in handshake 0 is
    // written after them.
    send_message(i, M4DA_MSG_PICTURE);
    const MFI_SingleBufDesc &y = outBufs->descs[0], &uv = outBufs->descs[1];
    *mem(i, M4DA_NUM_BYTES) = uint32_t(inArgs->numBytes);
    *mem(i, M4DA_NUM_BYTES2) = uint32_t(inArgs->numBytes);
    *mem(i, M4DA_INPUT) = phys(inBufs->descs[0].buf);
    inBufs->descs[0].accessMask = MFI_ACCESSMODE_READ;
    *mem(i, M4DA_OUT_LUMA) = phys(y.buf);
    *mem(i, M4DA_OUT_CHROMA) = phys(uv.buf);
    *mem(i, M4DA_MBINFO) = i->metaPlane >= 0 ? phys(outBufs->descs[2].buf) : 0;
    *mem(i, M4DA_MBDATA) = transcode(i) ? phys(i->buf[1]->memoryBaseAddress) : 0;
    uint32_t cy = code_of(i, y.memType), cuv = code_of(i, uv.memType);
    *mem(i, M4DA_CODES + 8) = cy;
    *mem(i, M4DA_CODES + 12) = cuv;
    // With deblocking the references lie in the instance's own planes and need those planes'
    // codes. Without it earlier output pictures are the references, so both pairs of codes are
    // equal.
    if (i->deblock && i->buf[3] != nullptr) {
        *mem(i, M4DA_CODES) = i->buf[3]->accessUnit == IRES_TILEDMEMORY_8BIT ? M4D_CODE_TILED8 : 0;
        *mem(i, M4DA_CODES + 4) = i->buf[6]->accessUnit == IRES_TILEDMEMORY_16BIT ? M4D_CODE_TILED16 : 0;
    } else {
        *mem(i, M4DA_CODES) = cy;
        *mem(i, M4DA_CODES + 4) = cuv;
    }
    if (i->started == 0) {
        for (uint32_t k = 0; k < 5; k++) {
            *mem(i, M4DA_TABLE_ADDR + 4 * k) = phys(image(kCoding0 + k));
            *mem(i, M4DA_TABLE_SIZE + 4 * k) = kImages[kCoding0 + k].size;
        }
    }
    *mem(i, M4DA_PIC_STATUS) = 0;
    *mem(i, M4DA_ERRORS_FOUND) = 0;
    *mem(i, M4DA_ERROR) = 0;
    trace_step(i, 6);
    *mem(i, M4DA_HANDSHAKE0) = M4DA_START_DECODE;
    // The picture: its event 2, other events dropped.
    bool done = false;
    while (!done) {
        // One wait may bring several events, so the ring is emptied before done is looked at
        // again.
        if (!h->wait(a, h, &i->yield)) {
            // No answer: no picture, a fatal error in both words.
            MVXHD_CheckStandbyMpeg4Dec(h);
            i->extErr |= MFI_EXTERR_FATALERROR;
            i->errWord |= MFI_EXTERR_FATALERROR;
            return finish(i, a, outArgs, MFI_EFAIL, 7);
        }
        uint32_t e = 0;
        bool any = false;
        while (ring_get(i, &e)) {
            any = true;
            if (e == M4DA_EVT_DONE) done = true;
        }
        // The wait came back but no event was in the ring. The call gives up instead of waiting
        // on, and the trace exit code 8 tells this from the 7 of a wait that failed.
        if (!any) {
            i->extErr |= IMPEG4VDEC_ERR_NOEVENT;
            MVXHD_CheckStandbyMpeg4Dec(h);
            return finish(i, a, outArgs, MFI_EFAIL, 8);
        }
    }
    trace_step(i, 16);
    // width_of, height_of and cw read the mirror, so it must be refreshed before any result of
    // this picture is used.
    save_context(i, true);
    uint32_t status = *mem(i, M4DA_PIC_STATUS);
    i->errWord = *mem(i, M4DA_ERROR);
    outArgs->bytesConsumed = inArgs->numBytes;
    if (outArgs->size == 700) {
        auto* x = reinterpret_cast<IMPEG4VDEC_OutArgs*>(outArgs);
        x->pictureInfo = int32_t(uint16_t(cw(i, M4DC_PIC_INFO)));
        x->decodedCount = int32_t(cw(i, M4DC_COUNT) & 0xFFFFu);
    }
    // The size is the one just found in the stream. A header-only call has no macroblocks to
    // report.
    if (i->metaPlane >= 0 && !i->headerOnly) {
        uint32_t mbs = uint32_t(((width_of(i) + 15) / 16) * ((height_of(i) + 15) / 16));
        i->metaFilled = int32_t(copy_to_output(i, outBufs->descs[2], mbs));
    }
    if (!MVXHD_CheckStandbyBounded(h->registerBaseAddress, 1000)) i->errWord |= MFI_EXTERR_FATALERROR;
    // Lost slices: concealment when enabled; impossible runs are a corrupt picture.
    int runs = (status & M4DS_FATAL) ? 0 : check_runs(i);
    bool errorsFound = *mem(i, M4DA_ERRORS_FOUND) == 1;
    // Gaps alone do not count as loss: the controllers must also have reported errors. Impossible
    // runs are enough by themselves, because nothing in the list can be relied on.
    if (runs == 2 || (runs == 1 && errorsFound)) {
        if (i->conceal) {
            // Empties the ring so that late events of the picture are not mixed with those of the
            // concealment pass.
            i->ring = Ring{};
            if (conceal_errors(i, a)) {
                i->errWord |= MFI_EXTERR_APPLIEDCONCEALMENT;
            } else {
                i->errWord |= MFI_EXTERR_FATALERROR;
            }
        } else if (runs == 2) {
            i->errWord |= IMPEG4VDEC_ERR_NOEVENT;
        }
        *mem(i, M4DA_ERRORS_FOUND) = 0;
    }
    // Must come before the descriptors are filled, as both take their error word from extErr.
    i->extErr |= i->errWord;
    Planes cur{y.buf, uv.buf, y.memType, uv.memType};
    if (!i->headerOnly) {
        fill_desc(i, &outArgs->decodedBufs, cur, int32_t(cw(i, M4DC_CODING_TYPE)), map_errors(i->extErr, status));
        if (i->metaPlane >= 0) {
            outArgs->decodedBufs.numMetaPlanes = 1;
            outArgs->decodedBufs.metadataPlaneDesc[0] = outBufs->descs[2];
            // The size reported is the number of bytes copied, not the room the caller offered.
            outArgs->decodedBufs.metadataPlaneDesc[0].bufSize.bytes = i->metaFilled;
        }
    }
    int32_t rc = fill_display(i, cur, inArgs->inputID, outArgs, status, i->headerOnly != 0);
    if (status & M4DS_FATAL) i->extErr |= MFI_EXTERR_FATALERROR;
    // From now on references count as carried over, and a call with no reload needs no images.
    if (!i->headerOnly) i->started++;
    if (outArgs->size == 700) reinterpret_cast<IMPEG4VDEC_OutArgs*>(outArgs)->currentOutputId = i->currentId;
    trace_step(i, 2);
    // Any bit in errWord makes the call fail, including the one for applied concealment. Display
    // and freed ids are valid all the same, and the caller has to read them.
    int32_t r = finish(i, a, outArgs, i->errWord != 0 ? MFI_EFAIL : rc, 0);
    i->lastReload = reload;
    return r;
}

// ---- control ---------------------------------------------------------------------------------

void fill_bufinfo(Inst* i, VIDDEC3_Status* s) {
    MFI_BufInfo& b = s->bufInfo;
    std::memset(&b, 0, sizeof b);
    // Until a picture is decoded the creation maxima are used, so a caller can allocate before the
    // stream's size is known.
    int32_t w = i->started ? width_of(i) : i->maxWidth, h = i->started ? height_of(i) : i->maxHeight;
    int32_t mbs = w * h / 256;
    b.minNumInBufs = 1;
    // The size steps up with the picture: 320x240 has 300 macroblocks and gets 229376 bytes,
    // 1280x720 has 3600 and gets 509760, 1920x1088 has 8160 and gets 1146880.
    b.minInBufSize[0].bytes = mbs < 1621 ? 229376 : mbs < 3601 ? 509760 : mbs < 8161 ? 1146880 : 2408448;
    b.inBufMemoryType[0] = MFI_MEMTYPE_RAW;
    int32_t pw = (w + 159) / 128 * 128;
    b.minOutBufSize[0].tileMem.width = pw;
    b.minOutBufSize[0].tileMem.height = h + 32;
    b.outBufMemoryType[0] = MFI_MEMTYPE_TILED8;
    b.minOutBufSize[1].tileMem.width = pw;
    b.minOutBufSize[1].tileMem.height = (h + 32) / 2;
    b.outBufMemoryType[1] = MFI_MEMTYPE_TILED16;
    b.minNumOutBufs = 2;
    if (i->metaPlane >= 0) {
        int32_t cells = ((w + 15) / 16) * ((h + 15) / 16);
        // One byte per macroblock for the error map, and in transcode mode 112 more for its data,
        // laid out as copy_to_output writes them: 320x240 needs 300 + 33600 = 33900 bytes.
        b.minOutBufSize[2].bytes = cells + (i->operatingMode == 2 ? 112 * cells : 0);
        b.outBufMemoryType[2] = MFI_MEMTYPE_RAW;
        b.minNumOutBufs = 3;
    }
    // Three until a picture is decoded. After that two are enough for a short-header stream or a
    // profile and level value below 0xF0, and three for the others.
    s->maxNumDisplayBufs =
        !i->started ? 3 : (cw(i, M4DC_SHORT_HEADER) || cw(i, M4DC_PROFILE_LEVEL) < 0xF0u) ? 2 : 3;
}

void fill_status(Inst* i, VIDDEC3_Status* s) {
    s->extendedError = int32_t(i->extErr);
    s->outputHeight = height_of(i);
    s->outputWidth = width_of(i);
    fill_bufinfo(i, s);
    s->maxOutArgsDisplayBufs = 1;
    uint32_t num = cw(i, M4DC_RATE_NUM), den = cw(i, M4DC_RATE_DEN);
    // In thousandths of a frame per second: 30000 / 1001 gives 29970. The product is taken in 64
    // bits because a large numerator times 1000 would not fit in 32. A stream without a rate
    // reports 300000.
    s->frameRate = num > 0 && den > 0 ? int32_t(uint64_t(num) * 1000u / den) : 300000;
    s->bitRate = 10485760;
    s->contentType = cw(i, M4DC_INTERLACED) ? 1 : 0;
    struct Sar { int32_t w, h; };
    static const Sar kSar[6] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
    uint32_t code = cw(i, M4DC_ASPECT);
    // Codes 1 to 5 come from the table, 2 being 12:11, and 15 takes the pair from the stream. With
    // any other code a short-header stream reports 1:1 and the rest 0:0, unknown.
    Sar sar = code >= 1 && code <= 5 ? kSar[code] : code == 15 ? Sar{int32_t(cw(i, M4DC_PAR_W)), int32_t(cw(i, M4DC_PAR_H))}
                                                                : (cw(i, M4DC_SHORT_HEADER) ? Sar{1, 1} : Sar{0, 0});
    s->sampleAspectRatioWidth = sar.w;
    s->sampleAspectRatioHeight = sar.h;
    s->bitRange = 0;
    s->forceChromaFormat = 9;
    s->operatingMode = i->operatingMode;
    s->displayDelay = i->delayState;
    s->inputDataMode = 3;
    s->outputDataMode = 3;
    s->numInputDataUnits = 0;
    s->numOutputDataUnits = 0;
    s->configurationID = i->accelId;
    std::memcpy(s->metadataType, i->metadataType, sizeof s->metadataType);
    // The first word of the stored parameters is their size, 48, so the caller gets a complete
    // structure back.
    std::memcpy(&s->decDynamicParams, i->ctx + M4DC_DYN, sizeof s->decDynamicParams);
}

// Every command needs both structures with a size the decoder knows, even one that reads only one
// of them.
int32_t control(IALG_Handle a, MFI_Cmd id, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* status) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    if (dyn == nullptr || dyn->size != 48 || status == nullptr || (status->size != 548 && status->size != 564))
        return MFI_EFAIL;
    // Fetches the context before a command changes the mirror. A later reload copies the whole
    // mirror in, so a setting made on an old copy would wipe out the controllers' progress in the
    // stream.
    if (i->accel != nullptr && i->accel->reacquire(a, i->accel) != 0) {
        save_context(i);
        i->accel->release(a, i->accel);
    } else if (i->accel != nullptr && i->context.live) {
        // Another user had the accelerator since: our copy is the one that counts.
        i->context.live = 0;
    }
    // Clears the marks first, so that only MFI_GETVERSION, which fills the buffer, reports it as
    // written.
    status->data.accessMask &= ~(MFI_ACCESSMODE_READ | MFI_ACCESSMODE_WRITE);
    switch (id) {
    case MFI_GETSTATUS:
        fill_status(i, status);
        if (status->size == 564) {
            auto* x = reinterpret_cast<IMPEG4VDEC_Status*>(status);
            x->debugTraceLevel = i->traceLevel;
            x->lastNFramesToLog = i->framesToLog;
            x->traceBufferAddr = int32_t(uintptr_t(i->trace.buffer));
            x->traceBufferSize = int32_t(trace_size(i));
        }
        return MFI_EOK;
    case MFI_SETPARAMS: {
        const VIDDEC3_DynamicParams& d = *dyn;
        // The display width must be a multiple of 128 within the creation maximum, with 0 for the
        // computed pitch: 1280 passes and 1300 does not. The callbacks must be null, as data moves
        // by whole frames only.
        if ((d.decodeHeader != 0 && d.decodeHeader != 1) || d.displayWidth < 0 || d.displayWidth % 128 != 0 ||
            d.displayWidth > i->maxWidth || d.frameSkipMode != 0 || d.newFrameFlag != 1 || d.putDataFxn || d.putDataHandle ||
            d.getDataFxn || d.getDataHandle || d.putBufferFxn || d.putBufferHandle)
            return MFI_EUNSUPPORTED;
        i->headerOnly = int8_t(d.decodeHeader);
        i->displayWidth = int16_t(d.displayWidth);
        std::memcpy(i->ctx + M4DC_DYN, &d, 48);
        // The controllers see the new parameters only after process has copied the context in
        // again.
        i->context.dirty = 1;
        return MFI_EOK;
    }
    case MFI_RESET:
        reset_state(i);
        return MFI_EOK;
    // Accepted, but changes nothing; current settings stay in force.
    case MFI_SETDEFAULT:
        return MFI_EOK;
    case MFI_FLUSH:
        // Only marks the mode. The pictures come out through the following process calls.
        i->flush = 1;
        return MFI_EOK;
    case MFI_GETBUFINFO:
        fill_bufinfo(i, status);
        return MFI_EOK;
    case MFI_GETVERSION: {
        if (status->data.buf == nullptr || status->data.bufSize < 60) {
            i->extErr |= MFI_EXTERR_UNSUPPORTEDPARAM;
            status->extendedError = int32_t(i->extErr);
            return MFI_EFAIL;
        }
        uint8_t stored[kVersionLen];
        // CodecFrame_Version expects the scrambled form, so the plain text is brought into it
        // first, with the same shift.
        CodecFrame_Scramble(kVersionText, kVersionLen, kVersionShift, stored);
        CodecFrame_Version(stored, kVersionLen, kVersionShift, status->data.buf, status->data.bufSize);
        status->data.accessMask |= MFI_ACCESSMODE_WRITE;
        return MFI_EOK;
    }
    case MFI_GETDYNPARAMSDEFAULT: {
        VIDDEC3_DynamicParams d{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        // The caller's size word is put back after the copy, which would otherwise replace it
        // along with the defaults.
        int32_t size = dyn->size;
        std::memcpy(dyn, &d, size_t(size) < sizeof d ? size_t(size) : sizeof d);
        dyn->size = size;
        return MFI_EOK;
    }
    case MFI_SETLATEACQUIREARG:
        i->lateAcquireArg = dyn->lateAcquireArg;
        return MFI_EOK;
    default:
        return MFI_EUNSUPPORTED;
    }
}

} // namespace

extern "C" {

// What a framework sees of the decoder. The null entries are optional IALG functions that this
// decoder does not offer.
IVIDDEC3_Fxns mvxhd_mpeg4dec_fxns = {
    {const_cast<int*>(&kImplementation), alg_nothing, alg_alloc, nullptr, alg_nothing, alg_free, alg_init, nullptr,
     num_alloc},
    process,
    control,
};

// The first field is the table's own address, which serves as its unique implementation id.
IRES_Fxns mvxhd_mpeg4dec_iresFxns = {&mvxhd_mpeg4dec_iresFxns, get_descriptors, num_descriptors, init_resources,
                                     reinit_resources, deinit_resources, activate_nothing, activate_all,
                                     deactivate_resource, deactivate_all};

// For tests. The error word is errWord as process left it, including the bits added after the
// accelerator's own word was read.
void MPEG4DEC_probe(IALG_Handle alg, MPEG4DEC_Probe* out) {
    Inst* i = inst(alg);
    out->traceBuffer = i->trace.buffer;
    out->lastReload = i->lastReload;
    out->lastErrorWord = i->errWord;
    out->mailboxRegion = i->mailboxRegion;
}

} // extern "C"
