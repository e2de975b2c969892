// The H.264 decoder (see h264dec.h; the layout it shares with the
// controllers is h264dec_accel.h).
#include "h264dec.h"

#include <cstring>
#include <initializer_list>

#include "baseimage_frwkconfig.h"
#include "codec_frame.h"
#include "h264dec_accel.h"
#include "hw_access.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"

namespace {

// Decodes H.264 one picture per process call by driving an accelerator, through two function
// tables: one for creation, decoding and control, one for resources. alg_init fills the instance
// record and init_resources attaches its buffers, which must happen before process runs. process
// acquires the accelerator, reloads what is missing, describes the call in accelerator memory,
// starts the controllers and answers the messages that the completion callback queues; then it
// reads the results back and releases. control changes settings between pictures and marks the
// context dirty so that the next picture carries them. The per-stream tables outlive a loss of the
// accelerator because deactivation copies them out and sets a reload flag.
constexpr int kBuffers = 9;
constexpr int kDescs = 10;
// Bytes of the trace header and of one trace record. process copies the debug words of accelerator
// memory as one record, so kRecordSize / 4 = 22 is also the number of words it clears at the start
// of a call.
constexpr uint32_t kHeaderSize = 96, kRecordSize = 88;
// Decoded-picture-buffer capacity in macroblocks for each level index, in the order of the
// standard's levels with 1b second: index 0 is level 1, index 12 (the default) is level 4.1, index
// 15 is level 5.1. dpb_frames divides these by the picture size.
constexpr int32_t kMaxDpbMbs[16] = {396,  396,   900,   2376,  2376,  2376,  4752,   8100,
                                    8100, 18000, 20480, 32768, 32768, 34816, 110400, 184320};
// Bytes of the nine buffers asked for in get_descriptors. Entry 0 is the five stream tables end to
// end (4416 + 780 + 1808 + 25 + 896 = 7925). Entry 3 is 0 because buffer_size derives it from the
// picture size, and entry 8 grows there when tracing is on. Entries 1 and 2 end with a stream
// block: 57856 + 64 and 6400 + 256.
constexpr uint32_t kBufSize[kBuffers] = {7925, 57920, 6656, 0, 129024, 58752, 92364, 14336, 96};
// Bits 0, 3, 4, 6 and 25 of the accelerator's error word. When one of them is set at the end of a
// picture, process runs the concealment program, provided concealment is on.
constexpr uint32_t kConcealMask = 0x2000059u;
constexpr uint32_t kVersionLen = 52;
constexpr uint8_t kVersionShift = 7;
// The array bound is kVersionLen plus the terminator, so a longer text does not compile. Change
// kVersionLen together with the text, since control passes that length on.
const char kVersionText[kVersionLen + 1] = "@(#) mvxhd_h264dec 01.00.00 corvan M3 half, release.";

// Images of the library: the order of kImages.
enum { kImgIcont1, kImgIcont2, kImgConceal, kImgTableA, kImgTableB, kImgTableC, kImgTableD, kImgConstants, kNumImages };
// Indexed by the enum above: a new image needs its entry at the same position in both, or
// load_programs copies the wrong bytes.
const CodecFrame_Image kImages[kNumImages] = {
    {MVXHD_H264DecIcont1, MVXHD_H264DECICONT1_BYTES},   {MVXHD_H264DecIcont2, MVXHD_H264DECICONT2_BYTES},
    {MVXHD_H264DecConceal, MVXHD_H264DECCONCEAL_BYTES}, {MVXHD_H264DecTableA, MVXHD_H264DECTABLEA_BYTES},
    {MVXHD_H264DecTableB, MVXHD_H264DECTABLEB_BYTES},   {MVXHD_H264DecTableC, MVXHD_H264DECTABLEC_BYTES},
    {MVXHD_H264DecTableD, MVXHD_H264DECTABLED_BYTES},   {MVXHD_H264DecConstants, MVXHD_H264DECCONSTANTS_BYTES},
};
// One set for the whole library, shared by every instance. Each instance takes one hold in
// init_resources and gives it back in deinit_resources; imagesHeld keeps the two balanced.
CodecFrame_ImageSet g_images = {kImages, kNumImages, nullptr, 0, {}};
const int kImplementation = 0x264D;

// The decoder context mirrored in accelerator memory: a head the M3 writes,
// the tail the controllers update, then the selection values.
struct Context {
    int16_t maxWidth, maxHeight, width, height;
    // The macroblock count is derived from width and height, so alg_init, reset_state and
    // read_stream_info set the three together.
    int32_t mbs, displayDelay, dpbFrames, levelIndex, operatingMode, inputDataMode, outputDataMode;
    int32_t inputFormatFlag, controllerFlags, displayWidth, frameSkipMode, controllerMode, reserved[4];
    // From here to the end of the record, 64 + 3 + 1 = 68 bytes, read_tail overwrites the M3's
    // copy with what accelerator memory holds.
    uint32_t tail[16];
    int8_t selection[3];
    uint8_t selectionWord;
};
// The head is 4 x 2 + 16 x 4 = 72 = 0x48 bytes, which is 0x34830 - 0x347E8. A field added to the
// head would move the tail away from the place where the controllers update it.
static_assert(offsetof(Context, tail) == H264A_CONTEXT_TAIL - H264A_CONTEXT);

// Per-call parameters, copied whole to H264A_CALL before the start and copied back after the
// picture. Both sides depend on the byte layout, hence the size check below.
struct CallBlock {
    uint32_t flush;
    int32_t lateAcquireArg;
    uint32_t configurationId, regBase, memBase, resetControl;
    uint16_t inputDataMode;
    uint8_t levelIndex, headerOnly, dimsKnown, mailboxRegion;
    uint16_t reserved0;
    uint32_t flushHanded, reserved1;
};
static_assert(sizeof(CallBlock) == 40);

// All state of one decoder, kept in the single memory block that alg_alloc asks for. alg_init
// clears it except for the leading IALG_Obj, so a new field starts as zero unless alg_init or
// reset_state says otherwise.
struct Inst {
    IALG_Obj alg;
    IALG_MemRec memRec;
    IH264VDEC_Params params;            // as accepted
    // Set when the caller passed a display delay of -1. The stored parameter then reads 16, so
    // this flag is what still tells the two cases apart, for example in max_display.
    bool autoDelay;
    int32_t metaPlane[3];               // plane index of kinds 256, 258, 0 (-1 none)
    int32_t numMetaKinds;
    // Holds the callbacks and their handles that get_data, put_buffer and report_rows call.
    // set_params replaces it whole.
    IH264VDEC_DynamicParams dyn;        // as accepted (size says how much)
    VIDDEC3_DynamicParams dynCopy;
    Context ctx;
    CallBlock call;
    // stream information read back after each picture
    int32_t cropL, cropR, cropT, cropB, timing, unitsInTick, timeScale, aspectIdc, sarW, sarH, structure,
        interlaced, refFrames, decoderState;
    uint32_t heldPictures;
    // Modes for the next process call. flushMode is set by control and cleared by process once
    // nothing is left to hand out; dimsKnown turns true when a picture's size has been read back
    // and accepted.
    bool flushMode, headerOnly, dimsKnown;
    uint32_t picCount, prevCounter;
    // resources
    IRES_ProtocolRevision rev;
    IRES_VXACC2_ProtocolArgs accelArgs;
    IRES_TILEDMEMORY_ProtocolArgs bufArgs[kBuffers];
    IRES_VXACC2_Handle accel;
    IRES_TILEDMEMORY_Handle buf[kBuffers];
    uint8_t active[kBuffers];
    // Loads still owed to the accelerator. process adds them to what the acquire reported and then
    // clears them; a set stream bit also means that accelerator memory holds no stream state worth
    // saving.
    uint32_t reloadFlags;
    CodecFrame_Context context;
    IRES_YieldFxn yieldFxn;
    IRES_YieldArgs yieldArgs;
    CodecFrame_EventQueue events;
    // Error bits of the current call. process clears them on entry, and they stay readable
    // afterwards through the status.
    uint32_t err;
    bool concealOn;
    // One flag for each 512 MB region of the 4 GB physical address space. Marks accumulate over
    // the calls and are cleared in init_resources alone.
    uint8_t regionUsed[8];
    uint32_t mailboxRegion;
    uint8_t* table[5];
    uint32_t phys5, phys5b, phys8;
    bool imagesHeld;
    // data-synchronised input: two records used in turn, each with the
    // ring count after its last block and whether the caller's blocks are
    // still held; blocks of the current record that did not fit yet
    IH264VDEC_DataSyncDesc inRec[2];
    // Compared with the ring's taken count: record r may go back to the caller once taken has
    // reached recEnd[r].
    uint32_t recEnd[2];
    uint8_t recHeld[2];
    // Index of the record answered last, or -1 between pictures, when neither record is in use.
    int32_t curRec;
    // Next block of the current record to enter the ring, and the byte offset of that block when
    // the blocks lie end to end.
    uint32_t pendingNext, pendingOffset;
    uint32_t getDataCalls;
    // row output
    IH264VDEC_DataSyncDesc rowRec;
    // Kept in the instance because rowRec, which is handed to the put-data callback, points at it.
    int32_t rowSize;
    // Macroblock rows of this picture already handed to put-data. It only grows within a picture,
    // so a row is not reported twice.
    uint32_t rowsReported;
    // debug trace
    CodecFrame_Trace trace;
    uint32_t lastReload, lastCode;
    // A stream larger than the maxima: its picture size (after cropping),
    // reported by the status so that the caller can make a larger instance.
    int32_t largerWidth, largerHeight;
};

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
uint8_t* bufp(Inst* i, int k) { return static_cast<uint8_t*>(i->buf[k]->memoryBaseAddress); }
// The M3 works with virtual addresses while transfers and controllers need physical ones, so an
// address that leaves for them goes through here.
uint32_t phys(const void* p) { return BaseImage_VirtToPhys(uint32_t(uintptr_t(p))); }

// Values for a null params pointer, and for the extension fields when the caller passes only the
// 72-byte base structure.
IH264VDEC_Params default_params() {
    IH264VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{72, 2048, 2048, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    p.dpbSizeInFrames = -1;
    p.errorConcealment = 1;
    p.controllerFlagA = 1;
    p.selectionValue[0] = p.selectionValue[1] = p.selectionValue[2] = -1;
    p.levelIndex = 12;
    return p;
}

// Frames the decoded-picture buffer holds: the caller's number unless it is -1, otherwise the
// level's capacity divided by the picture size, at most 16. At level index 12, 1920x1088 has 120 x
// 68 = 8160 macroblocks and 32768 / 8160 gives 4; 176x144 has 99, which would give 330 and is cut
// to 16. A size of zero macroblocks counts as 16 frames and keeps the division defined.
int32_t dpb_frames(int32_t ext, int32_t level, int32_t mbs) {
    if (ext != -1) return ext;
    if (mbs <= 0) return 16;
    int32_t r = kMaxDpbMbs[level & 15] / mbs;
    return r < 16 ? r : 16;
}

// Uses the maxima given at creation and not the current stream's size, because the buffers are
// sized from it.
int32_t max_mbs(const Inst* i) {
    int32_t w = (i->ctx.maxWidth + 15) / 16, h = (i->ctx.maxHeight + 15) / 16;
    return w * h;
}

// ---- creation -----------------------------------------------------------------------------

int32_t num_alloc() { return 1; }

// Asks for one persistent block for the instance. A null table is tolerated, and the count is
// returned in both cases.
int32_t alg_alloc(const IALG_Params*, IALG_Fxns**, IALG_MemRec* memTab) {
    if (memTab != nullptr) memTab[0] = IALG_MemRec{sizeof(Inst), 0, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return 1;
}

bool bool01(int32_t v) { return v == 0 || v == 1; }

// Checks the parameters completely before touching the instance, so a refusal leaves the memory as
// it was. Accepted values are stored in normalised form: an automatic display delay becomes 16 and
// unused selection values become 0. No hardware is reached here.
int32_t alg_init(IALG_Handle a, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* params) {
    if (a == nullptr || memTab == nullptr) return IALG_EFAIL;
    IH264VDEC_Params p = default_params();
    if (params != nullptr) {
        int32_t size = params->size;
        if (size != 72 && size != 144) return IALG_EFAIL;
        // Copies over the defaults, so a caller with the 72-byte base structure keeps the default
        // extension fields and one with 144 bytes replaces them all.
        std::memcpy(&p, params, size_t(size));
    }
    const VIDDEC3_Params& b = p.viddec3Params;
    int16_t w = int16_t(b.maxWidth), h = int16_t(b.maxHeight);
    // Both sides must be multiples of 16 from 64 to 2048, so the macroblock count below divides
    // without a remainder.
    if (w < 64 || w > 2048 || h < 64 || h > 2048 || w % 16 || h % 16) return IALG_EFAIL;
    if (b.dataEndianness != 1 || b.forceChromaFormat != 9) return IALG_EFAIL;
    // Mode 3 takes a complete input per call. The other accepted modes deliver input through
    // callbacks and need exactly one input data unit.
    if (b.inputDataMode != 3 && !((b.inputDataMode == 0 || b.inputDataMode == 1 || b.inputDataMode == 256) &&
                                   b.numInputDataUnits == 1))
        return IALG_EFAIL;
    if (b.outputDataMode != 3 && !(b.outputDataMode == 2 && b.numOutputDataUnits > 0)) return IALG_EFAIL;
    if (b.errorInfoMode != 0 || (b.operatingMode != 0 && b.operatingMode != 2)) return IALG_EFAIL;
    bool autoDelay = b.displayDelay == -1;
    // An explicit delay is 0 to 16 pictures; -1 asks for the automatic setting.
    if (!autoDelay && (b.displayDelay < 0 || b.displayDelay >= 17)) return IALG_EFAIL;
    if (b.displayBufsMode != 1 && b.displayBufsMode != 2) return IALG_EFAIL;
    int32_t plane[3] = {-1, -1, -1};
    int32_t kinds = 0;
    bool kind0 = false;
    // Reads the metadata kinds up to the first -1 and notes for each kind which plane carries it.
    // A repeated kind is counted once and its last position wins: {256, 256, -1} gives one kind,
    // at plane 1.
    for (int k = 0; k < 3 && b.metadataType[k] != -1; k++) {
        int32_t t = b.metadataType[k];
        int idx = t == 256 ? 0 : t == 258 ? 1 : t == 0 ? 2 : -1;
        if (idx < 0) return IALG_EFAIL;
        if (plane[idx] < 0) kinds++;
        plane[idx] = k;
        kind0 = kind0 || t == 0;
    }
    if (b.operatingMode == 2 && !kind0) return IALG_EFAIL;
    // An explicit buffer size must be 0 to 16 frames and at least the display delay, because a
    // picture waiting for display occupies a frame. With an automatic delay there is nothing to
    // compare against.
    if (p.dpbSizeInFrames != -1 &&
        (p.dpbSizeInFrames < 0 || p.dpbSizeInFrames > 16 || (!autoDelay && p.dpbSizeInFrames < b.displayDelay)))
        return IALG_EFAIL;
    if (!bool01(p.errorConcealment) || !bool01(p.inputFormatFlag)) return IALG_EFAIL;
    // The input format flag and input mode 256 go together: either both are chosen or neither.
    if ((p.inputFormatFlag == 1) != (b.inputDataMode == 256)) return IALG_EFAIL;
    if (p.levelIndex < 0 || p.levelIndex > 15 || !bool01(p.debugTrace) || !bool01(p.controllerFlagA) ||
        !bool01(p.selectionFlag) || !bool01(p.controllerFlagB) || !bool01(p.controllerFlagC))
        return IALG_EFAIL;
    if (p.selectionFlag == 1) {
        const int32_t top[3] = {7, 7, 15};
        for (int k = 0; k < 3; k++)
            if (p.selectionValue[k] < -1 || p.selectionValue[k] > top[k]) return IALG_EFAIL;
    } else {
        p.selectionValue[0] = p.selectionValue[1] = p.selectionValue[2] = 0;
    }
    Inst* i = inst(a);
    IALG_Fxns* fxns = i->alg.fxns;
    // Starts behind the IALG_Obj, which was filled in before this call and has to survive.
    std::memset(reinterpret_cast<uint8_t*>(i) + sizeof(IALG_Obj), 0, sizeof(Inst) - sizeof(IALG_Obj));
    i->alg.fxns = fxns;
    i->params = p;
    i->params.viddec3Params.numOutputDataUnits = uint8_t(b.numOutputDataUnits);
    i->autoDelay = autoDelay;
    // Only the stored copy changes; b still refers to the local parameters, so autoDelay remains
    // the record of the caller's -1.
    if (autoDelay) i->params.viddec3Params.displayDelay = 16;
    std::memcpy(i->metaPlane, plane, sizeof plane);
    i->numMetaKinds = kinds;
    i->concealOn = p.errorConcealment == 1;
    Context& c = i->ctx;
    c.maxWidth = c.width = w;
    c.maxHeight = c.height = h;
    c.mbs = (w / 16) * (h / 16);
    c.levelIndex = p.levelIndex;
    c.dpbFrames = dpb_frames(p.dpbSizeInFrames, p.levelIndex, c.mbs);
    c.displayDelay = i->params.viddec3Params.displayDelay;
    c.operatingMode = b.operatingMode;
    c.inputDataMode = b.inputDataMode;
    c.outputDataMode = b.outputDataMode;
    c.inputFormatFlag = p.inputFormatFlag;
    c.controllerFlags = p.controllerFlagA | (p.controllerFlagB << 1) | (p.controllerFlagC << 2);
    for (int k = 0; k < 3; k++) c.selection[k] = int8_t(p.selectionValue[k]);
    // The trace buffer does not exist yet, so the trace starts without one; init_resources repeats
    // this with the real buffer.
    CodecFrame_TraceInit(&i->trace, nullptr, kHeaderSize, kRecordSize, uint32_t(p.picturesToTrace) + 1u);
    i->memRec = IALG_MemRec{sizeof(Inst), 0, IALG_EXTERNAL, IALG_PERSIST, a};
    return IALG_EOK;
}

// Returns the record saved at creation, with the instance's own address as its base, so that the
// caller can free the block.
int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    if (a == nullptr || memTab == nullptr) return -1;
    memTab[0] = inst(a)->memRec;
    return 1;
}

void alg_nothing(IALG_Handle) {}

// ---- resources ---------------------------------------------------------------------------

uint32_t buffer_size(const Inst* i, int k) {
    // Per-macroblock storage of 208 bytes for every frame of the decoded-picture buffer and one
    // more. For 1920x1088 with 4 frames this is 208 x 8160 x 5 = 8486400 bytes.
    if (k == 3) {
        int32_t r = dpb_frames(i->params.dpbSizeInFrames, i->params.levelIndex, max_mbs(i));
        return uint32_t(208 * max_mbs(i) * (r + 1));
    }
    // Room for the header and one record more than the pictures to trace: 0 pictures still give 96
    // + 88 = 184 bytes. Without tracing only the header's 96 bytes are asked for.
    if (k == 8) return i->params.debugTrace ? kHeaderSize + kRecordSize * (uint32_t(i->params.picturesToTrace) + 1u) : 96;
    return kBufSize[k];
}

// Describes the accelerator as descriptor 0 and buffer k as descriptor k + 1, the order
// init_resources relies on. The descriptors point at argument records inside the instance, which
// therefore outlive this call. The accelerator is scratch, so its memory may be lost between
// calls, while the buffers are persistent.
IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    Inst* i = inst(a);
    i->rev = IRES_ProtocolRevision{1, 0, 0};
    i->accelArgs = IRES_VXACC2_ProtocolArgs{12, IRES_SCRATCH, VXACC2_ID_LATE_ACQUIRE};
    d[0] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->accelArgs), &i->rev,
            reinterpret_cast<IRES_Handle>(i->accel)};
    for (int k = 0; k < kBuffers; k++) {
        i->bufArgs[k] = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_PAGE,
                                                      buffer_size(i, k), 0, 32};
        d[k + 1] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->bufArgs[k]), &i->rev,
                    reinterpret_cast<IRES_Handle>(i->buf[k])};
    }
    return IRES_OK;
}

int32_t num_descriptors(IALG_Handle) { return kDescs; }

int32_t control(IALG_Handle a, MFI_Cmd id, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* status);

// Back to the state after initResources: dimensions to the maxima.
void reset_state(Inst* i) {
    i->flushMode = i->headerOnly = i->dimsKnown = false;
    std::memset(i->inRec, 0, sizeof i->inRec);
    i->recEnd[0] = i->recEnd[1] = 0;
    i->recHeld[0] = i->recHeld[1] = 0;
    i->curRec = -1;
    i->pendingNext = i->pendingOffset = 0;
    i->getDataCalls = 0;
    i->picCount = i->prevCounter = 0;
    Context& c = i->ctx;
    c.width = c.maxWidth;
    c.height = c.maxHeight;
    c.mbs = (c.width / 16) * (c.height / 16);
    i->cropL = i->cropR = i->cropT = i->cropB = 0;
    i->timing = i->unitsInTick = i->timeScale = i->aspectIdc = i->sarW = i->sarH = 0;
    i->structure = i->interlaced = i->refFrames = i->decoderState = 0;
    i->heldPictures = 0;
    std::memset(c.tail, 0, sizeof c.tail);
    if (i->buf[1] != nullptr) {
        i->phys5 = phys(bufp(i, 4));
        i->phys5b = i->phys5 + 14336;
        i->phys8 = phys(bufp(i, 7));
    }
    // A new stream: the per-stream tables start empty, and they are
    // brought in with the next picture.
    if (i->buf[0] != nullptr) {
        // Clearing the external copy is enough, because the reload flag makes the next picture
        // overwrite the tables in accelerator memory. The flag also stops deactivation from
        // copying the old tables back over the cleared ones.
        std::memset(bufp(i, 0), 0, kBufSize[0]);
        i->reloadFlags |= CODECFRAME_LOAD_STREAM;
    }
    for (int k = 0; k < 3; k++) c.selection[k] = int8_t(i->params.selectionFlag ? -1 : 0);
    // Clears the late-acquire argument too, so it has to be set again after a reset.
    std::memset(&i->call, 0, sizeof i->call);
}

// Writes the fixed part of the trace header. process updates words 1, 6, 8 and 12 to 17 of the
// same header in each traced call, so the word positions must agree between the two.
void write_trace_header(Inst* i) {
    uint8_t* t = i->trace.buffer;
    if (t == nullptr) return;
    std::memset(t, 0, kHeaderSize);
    uint32_t* w = reinterpret_cast<uint32_t*>(t);
    w[0] = 0xC0DECDEBu;
    w[1] = kHeaderSize;
    std::memcpy(t + 8, "H264D", 5);
    t[14] = 7;
    t[16] = 2;
    w[5] = uint32_t(uintptr_t(i));
    w[7] = 0x3B0E8u;
    w[9] = kRecordSize;
    w[10] = 0x83B100u;
    w[11] = 1;
}

// Attaches the handles in descriptor order, points the tables into buffer 0 and puts the decoder
// at the start of a stream. The default parameters are applied last, through control, since
// reset_state clears part of what they set.
IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn f, IRES_YieldArgs y) {
    Inst* i = inst(a);
    std::memset(i->regionUsed, 0, sizeof i->regionUsed);
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    for (int k = 0; k < kBuffers; k++) {
        auto* h = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[k + 1].handle);
        if (h == nullptr || h->memoryBaseAddress == nullptr) return IRES_EFAIL;
        if (h->isTiledMemory && i->bufArgs[k].accessUnit != IRES_TILEDMEMORY_PAGE) return IRES_EFAIL;
        // The top three bits of a physical address give the region: 0x80000000 >> 29 is 4. Regions
        // holding untiled buffers are marked so that choose_region avoids them.
        if (!h->isTiledMemory) i->regionUsed[phys(h->memoryBaseAddress) >> 29] = 1;
        i->buf[k] = h;
    }
    // Running sums of the table sizes: 4416, + 780 = 5196, + 1808 = 7004, + 25 = 7029. The fifth
    // table then ends at 7925, the size of buffer 0. The fourth table's odd size leaves the fifth
    // one unaligned.
    static const uint32_t kTableOffset[5] = {0, 4416, 5196, 7004, 7029};
    for (int k = 0; k < 5; k++) i->table[k] = bufp(i, 0) + kTableOffset[k];
    i->yieldFxn = f;
    i->yieldArgs = y;
    // The flag keeps a repeated init from taking a second hold that deinit_resources would not
    // give back.
    if (!i->imagesHeld) {
        if (!CodecFrame_ImagesAcquire(&g_images)) return IRES_EFAIL;
        i->imagesHeld = true;
    }
    reset_state(i);
    CodecFrame_TraceInit(&i->trace, bufp(i, 8), kHeaderSize, kRecordSize, uint32_t(i->params.picturesToTrace) + 1u);
    if (i->params.debugTrace) write_trace_header(i);
    IH264VDEC_Status st{};
    st.viddec3Status.size = sizeof st;
    if (control(a, MFI_SETDEFAULT, nullptr, &st.viddec3Status) != MFI_EOK) return IRES_EFAIL;
    i->context.dirty = 1;
    // Nothing of this instance is in accelerator memory yet, so no context may be read back before
    // the first picture puts one there.
    i->context.live = 0;
    i->reloadFlags = CODECFRAME_LOAD_STREAM;
    return IRES_OK;
}

IRES_Status reinit_resources(IALG_Handle, IRES_ResourceDescriptor*, IRES_YieldFxn, IRES_YieldArgs) { return IRES_OK; }

// Gives the library's image copy back with the last instance.
IRES_Status deinit_resources(IALG_Handle a, IRES_ResourceDescriptor*) {
    Inst* i = inst(a);
    if (i->imagesHeld) CodecFrame_ImagesRelease(&g_images);
    i->imagesHeld = false;
    return IRES_OK;
}

// True while the handle refers to real hardware. A null handle, a register base of all ones or a
// negative id means that it is not held.
bool holds(IRES_VXACC2_Handle h) { return h != nullptr && h->registerBaseAddress != 0xFFFFFFFFu && h->id >= 0; }

int buffer_index(Inst* i, IRES_Handle h) {
    for (int k = 0; k < kBuffers; k++)
        if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->buf[k])) return k;
    return -1;
}

IRES_Status activate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    // A held accelerator counts as inactive while a stream load is pending, since its memory does
    // not yet hold this stream; that state accepts activation.
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->accel))
        return (!holds(i->accel) || (i->reloadFlags & CODECFRAME_LOAD_STREAM)) ? IRES_OK : CODECFRAME_ALREADY;
    int k = buffer_index(i, h);
    if (k < 0) return IRES_EFAIL;
    return CodecFrame_Activate(&i->active[k]);
}

// Stops at the first refusal and leaves the resources before it active, unlike deactivate_all,
// which goes on and reports at the end.
IRES_Status activate_all(IALG_Handle a) {
    Inst* i = inst(a);
    if (activate_resource(a, reinterpret_cast<IRES_Handle>(i->accel)) != IRES_OK) return CODECFRAME_ALREADY;
    for (int k = 0; k < kBuffers; k++)
        if (activate_resource(a, reinterpret_cast<IRES_Handle>(i->buf[k])) != IRES_OK) return CODECFRAME_ALREADY;
    return IRES_OK;
}

// The per-stream blocks: tables 1 to 5 and the two blocks of buffers 2 and 3.
uint32_t stream_blocks(Inst* i, CodecFrame_Block* b) {
    b[0] = {i->table[0], H264A_TABLE1, H264T1_SIZE};
    b[1] = {i->table[1], H264A_TABLE2, H264T2_SIZE};
    b[2] = {i->table[2], H264A_TABLE3, H264T3_SIZE};
    b[3] = {i->table[3], H264A_TABLE4, H264T4_SIZE};
    b[4] = {i->table[4], H264A_TABLE5, H264T5_SIZE};
    b[5] = {bufp(i, 1) + 57856, H264A_BLOCK2, H264BLK2_SIZE};
    b[6] = {bufp(i, 2) + 6400, H264A_BLOCK3, H264BLK3_SIZE};
    return 7;
}

// The decoder context lives in the instance record, which is system-heap
// memory the translation unit does not map for the accelerator's transfers:
// the M3 stores it into accelerator memory and reads the tail back itself.
void read_tail(Inst* i) {
    std::memcpy(reinterpret_cast<uint8_t*>(&i->ctx) + offsetof(Context, tail),
                reinterpret_cast<const void*>(uintptr_t(i->accel->memoryBaseAddress + H264A_CONTEXT_TAIL)),
                sizeof(Context) - offsetof(Context, tail));
}

// The live flag guards against reading memory that does not hold this instance's context, which
// would replace good values with another user's.
void copy_context_out(Inst* i) {
    if (!i->context.live) return;
    read_tail(i);
    i->context.live = 0;
}

// For the accelerator, saves the stream before its memory may be given away: tables and blocks go
// to external buffers and the context tail to the instance. The reload flag is set last, so the
// next process call brings everything back.
IRES_Status deactivate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->accel)) {
        if (!holds(i->accel)) return IRES_EFAIL;
        // With a load pending the external copies are the newer ones; copying out now would
        // overwrite them with stale accelerator memory.
        if (i->reloadFlags & CODECFRAME_LOAD_STREAM) return IRES_ENORESOURCE;
        // The mailbox carries the block transfers, so it is set up first, with the region chosen
        // for the last picture.
        MVXHD_MailboxInit(i->accel->registerBaseAddress, i->mailboxRegion);
        CodecFrame_Block b[7];
        uint32_t n = stream_blocks(i, b);
        CodecFrame_CopyBlocks(i->accel, b, n, false);
        copy_context_out(i);
        i->reloadFlags |= CODECFRAME_LOAD_STREAM;
        return IRES_OK;
    }
    int k = buffer_index(i, h);
    if (k < 0) return IRES_EFAIL;
    return CodecFrame_Deactivate(&i->active[k]);
}

IRES_Status deactivate_all(IALG_Handle a) {
    Inst* i = inst(a);
    IRES_Status r = IRES_OK;
    // The accelerator goes first, because saving its state writes into buffers that the loop below
    // deactivates.
    if (holds(i->accel) && deactivate_resource(a, reinterpret_cast<IRES_Handle>(i->accel)) != IRES_OK)
        r = CODECFRAME_ALREADY;
    for (int k = 0; k < kBuffers; k++)
        if (deactivate_resource(a, reinterpret_cast<IRES_Handle>(i->buf[k])) != IRES_OK) r = CODECFRAME_ALREADY;
    return r;
}

// ---- accelerator helpers -------------------------------------------------------------------

uint32_t reg(Inst* i, uint32_t off) { return hw_read32(i->accel->registerBaseAddress + off); }
void wreg(Inst* i, uint32_t off, uint32_t v) { hw_write32(i->accel->registerBaseAddress + off, v); }
volatile uint32_t* mem(Inst* i, uint32_t off) { return CodecFrame_Word(i->accel, off); }
volatile uint32_t* shared(Inst* i, uint32_t off) { return mem(i, H264A_SHARED + off); }
volatile uint32_t* pm(Inst* i, uint32_t off) { return mem(i, H264A_TABLE1 + off); }

// Appends one progress code to the step log. The log has 0x30 bytes and the error code word lies
// directly behind it (0x3B0A0 + 0x30 = 0x3B0D0), so later codes are counted but not stored.
void step(Inst* i, uint8_t code) {
    volatile uint32_t* idx = mem(i, H264A_STEPINDEX);
    uint32_t n = *idx & 0xFFu;
    if (n < 0x30) *reinterpret_cast<volatile uint8_t*>(uintptr_t(i->accel->memoryBaseAddress + H264A_STEPLOG + n)) = code;
    *idx = n + 1;
}

// Records a failure in three places: the accelerator's error code word for the trace, lastCode for
// the probe, and the error bits for the caller. bits may be 0 when the failing step has already
// set its own.
void fail_code(Inst* i, uint32_t code, uint32_t bits) {
    *mem(i, H264A_ERRCODE) = code;
    i->lastCode = code;
    i->err |= bits;
}

// The idle sequence: sub-modules to standby and the clocks off.
bool idle(Inst* i) {
    if (!MVXHD_CheckStandbyBounded(i->accel->registerBaseAddress, 2000)) {
        *mem(i, H264A_ERRCODE) = 109;
        return false;
    }
    for (uint32_t off = 0x59468; off <= 0x59474; off += 4) wreg(i, off, 1);
    for (uint32_t off = 0x58468; off <= 0x58474; off += 4) wreg(i, off, 1);
    static const uint32_t kWords[7] = {1, 1, 1, 3, 1, 1, 3};
    for (int k = 0; k < 7; k++) wreg(i, 0x59C68 + 4u * uint32_t(k), kWords[k]);
    // Read, modify and write: these registers have other bits that must keep their values.
    for (uint32_t off : {0x59C08u, 0x58408u, 0x59408u}) wreg(i, off, reg(i, off) | 1u);
    wreg(i, MVXHD_CLOCK_CONTROL, 0x3F8);
    // Success needs the whole status word to read 0x407, not just some bits of it.
    for (int n = 0; n < 2000; n++)
        if (reg(i, MVXHD_CLOCK_STATUS) == 0x407u) return true;
    *mem(i, H264A_ERRCODE) = 109;
    return false;
}

// Both words must read 0 before a command is given. hold_reset sets them to a nonzero mark and
// process zeroes them directly, so without a reset in between the wait ends at once.
void wait_handshake(Inst* i) {
    MVXHD_PollMem("H.264 handshake", mem(i, H264A_START), 0xFFFFFFFFu, 0);
    MVXHD_PollMem("H.264 handshake 2", mem(i, H264A_HANDSHAKE2), 0xFFFFFFFFu, 0);
}

// Waits until the slot's low byte reads 0, so that a command not yet taken is not overwritten.
void slot_command(Inst* i, uint32_t cmd) {
    MVXHD_PollReg("H.264 command slot", i->accel->registerBaseAddress + MVXHD_CONTROLLER_BUSY, 0xFFu, 0);
    wreg(i, MVXHD_FRAME_START, cmd);
}

// Mode 2 loads the concealment program alone; another mode loads both decoding programs and tables
// A to D. The decoding path overlaps copies and program loads on two descriptors and two
// sequencers. The order keeps one rule: a descriptor, or a staging area, is reused only after the
// wait for its previous use.
void load_programs(Inst* i, uint32_t mode) {
    IRES_VXACC2_Handle h = i->accel;
    uint32_t rb = h->registerBaseAddress;
    const uint32_t kProgDma = 2;
    auto load = [&](uint32_t staging, uint32_t size, uint8_t seq) {
        uint32_t start = MVXHD_SeqLoadDmaSetup(0, h->memoryBaseAddress + staging, size, MVXHD_LOAD_PROGRAM, seq, rb, kProgDma);
        MVXHD_SeqLoadDmaStart(start, seq, rb, kProgDma);
    };
    // The concealment program uses the first sequencer's staging area and returns as soon as that
    // sequencer is loaded.
    if (mode == 2) {
        MVXHD_CopyIn(h, H264A_STAGING1, CodecFrame_ImageAt(&g_images, kImgConceal), kImages[kImgConceal].size, 0);
        load(H264A_STAGING1, kImages[kImgConceal].size, 0);
        MVXHD_SeqLoadDmaWait(0, rb, kProgDma);
        return;
    }
    auto copy_in = [&](uint32_t off, int img, uint32_t d) {
        MVXHD_SetTransferDescriptor(h->memoryBaseAddress + off, phys(CodecFrame_ImageAt(&g_images, uint32_t(img))),
                                    kImages[img].size, MVXHD_XFER_IN, d, rb);
        MVXHD_MailboxPost(rb, d);
    };
    copy_in(H264A_STAGING1, kImgIcont1, 0);
    copy_in(H264A_STAGING2, kImgIcont2, 1);
    // The first program must have arrived in staging before it is loaded from there. This also
    // frees descriptor 0 for table A, which travels while the first sequencer loads.
    MVXHD_MailboxWaitAck(0, rb);
    load(H264A_STAGING1, kImages[kImgIcont1].size, 0);
    copy_in(H264A_TABLE_A, kImgTableA, 0);
    MVXHD_MailboxWaitAck(1, rb);
    // Has to come before table B is copied into the first staging area further down, or the first
    // sequencer would load table bytes as program.
    MVXHD_SeqLoadDmaWait(0, rb, kProgDma);
    load(H264A_STAGING2, kImages[kImgIcont2].size, 1);
    MVXHD_MailboxWaitAck(0, rb);
    // Reuses the first staging area, whose program has been loaded by now, and descriptor 1, whose
    // copy was acknowledged above.
    copy_in(H264A_STAGING1, kImgTableB, 1);
    // The loop-filter block.
    wreg(i, 0x58A00, reg(i, 0x58A00) & ~1u);
    wreg(i, 0x58A04, reg(i, 0x58A04) & ~3u);
    wreg(i, 0x58B00, 0xA1);
    wreg(i, 0x58B04, (reg(i, 0x58B04) & 0xFFFFu) | 0x30000000u);
    static const uint32_t kLoadWords[6] = {0, 0x82000200u, 0x1000100u, 0xF00FFu, 0, 0x8F040000u};
    for (int k = 0; k < 6; k++) *mem(i, H264A_LOAD_WORDS + 4u * uint32_t(k)) = kLoadWords[k];
    // Written after the load words are in place, since it sets bit 3 (0x29), the bit the ready
    // poll at the end waits to see cleared.
    wreg(i, 0x58B00, 0x29);
    MVXHD_MailboxWaitAck(1, rb);
    copy_in(H264A_TABLE_C, kImgTableC, 0);
    // The second program's load ran alongside the setup above; this wait makes sure it is complete
    // before the function returns and reset can be released.
    MVXHD_SeqLoadDmaWait(1, rb, kProgDma);
    // The entropy block.
    wreg(i, 0x54090, h->memoryBaseAddress);
    wreg(i, 0x56000, 0xE0200080u);
    wreg(i, 0x56004, 0x1F2);
    wreg(i, 0x55FFC, 1);
    copy_in(H264A_TABLE_D, kImgTableD, 1);
    MVXHD_MailboxWaitAck(0, rb);
    MVXHD_PollReg("H.264 entropy block ready", rb + 0x54430, 3u << 24, 3u << 24);
    MVXHD_PollReg("H.264 loop filter ready", rb + 0x58B00, 8u, 0);
    MVXHD_MailboxWaitAck(1, rb);
}

// Loads 1224 + 460 = 1684 bytes of constants, half for each sequencer's data memory, from the
// caller's address when one was given and otherwise from the library's image. They pass through
// the start of accelerator memory, where load_programs stages its images, so this has to run after
// it.
void load_tables(Inst* i) {
    IRES_VXACC2_Handle h = i->accel;
    uint32_t rb = h->registerBaseAddress;
    const uint8_t* src = i->params.constantTablesAddr != 0
                             ? reinterpret_cast<const uint8_t*>(uintptr_t(uint32_t(i->params.constantTablesAddr)))
                             : static_cast<const uint8_t*>(CodecFrame_ImageAt(&g_images, kImgConstants));
    MVXHD_CopyIn(h, 0, src, 1224, 0);
    // The second part is staged at 0x4D0 = 1232, just past the first part's 1224 bytes, so both
    // can be in memory at once.
    MVXHD_CopyIn(h, 0x4D0, src + 1224, 460, 1);
    uint32_t s0 = MVXHD_SeqLoadDmaSetup(0x400800, h->memoryBaseAddress, 1224, MVXHD_LOAD_DATA, 0, rb, 2);
    MVXHD_SeqLoadDmaStart(s0, 0, rb, 2);
    uint32_t s1 = MVXHD_SeqLoadDmaSetup(0x401600, h->memoryBaseAddress + 0x4D0, 460, MVXHD_LOAD_DATA, 1, rb, 2);
    MVXHD_SeqLoadDmaStart(s1, 1, rb, 2);
    MVXHD_SeqLoadDmaWait(0, rb, 2);
    MVXHD_SeqLoadDmaWait(1, rb, 2);
}

// Writes the head, tail and selection, so the M3's copy of the tail must be current or it would
// undo what the controllers recorded.
void copy_context_in(Inst* i) {
    std::memcpy(reinterpret_cast<void*>(uintptr_t(i->accel->memoryBaseAddress + H264A_CONTEXT)), &i->ctx, sizeof(Context));
    i->context.dirty = 0;
    i->context.live = 1;
}

// Loads what the flags ask for; the controllers are held in reset when the
// programs are loaded.
void load(Inst* i, uint32_t flags, uint32_t mode) {
    IRES_VXACC2_Handle h = i->accel;
    if (flags == 0) return;
    MVXHD_MailboxInit(h->registerBaseAddress, i->mailboxRegion);
    if (flags & CODECFRAME_LOAD_IMAGES) load_programs(i, mode);
    if (flags & CODECFRAME_LOAD_TABLES) load_tables(i);
    if (flags & CODECFRAME_LOAD_STREAM) {
        i->context.dirty = 1;
        CodecFrame_Block b[7];
        uint32_t n = stream_blocks(i, b);
        CodecFrame_CopyBlocks(h, b, n, true);
        copy_context_in(i);
    }
}

// Stops the sequencers and puts the nonzero mark into both handshake words, so that wait_handshake
// cannot pass on a zero left from an earlier run.
void hold_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) | MVXHD_RESET_SEQUENCERS);
    *mem(i, H264A_START) = H264A_HANDSHAKE_RESET;
    *mem(i, H264A_HANDSHAKE2) = H264A_HANDSHAKE_RESET;
}
void release_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) & ~MVXHD_RESET_SEQUENCERS);
}

// The completion callback: every waiting message into the event queue.
void on_complete(IALG_Handle alg, void* arg) {
    Inst* i = static_cast<Inst*>(arg);
    uint32_t rb = i->accel->registerBaseAddress;
    uint32_t taken = 0;
    while ((hw_read32(rb + 0x5A8C0) & 0xFFu) != 0 && taken < CODECFRAME_EVENTS) {
        CodecFrame_EventPut(&i->events, uint8_t(hw_read32(rb + MVXHD_COMPLETION_CODE)));
        hw_write32(rb + MVXHD_IRQ_CLEAR, 2);
        taken++;
    }
    hw_write32(rb + MVXHD_IRQ_ACK, hw_read32(rb + MVXHD_IRQ_ACK) | 1u);
    hw_write32(rb + MVXHD_IRQ_CLEAR, 2);
    if (taken > 0) i->accel->done(alg, i->accel);
}

// ---- the picture ------------------------------------------------------------------------

uint32_t map_errors(uint32_t e) {
    struct M { uint32_t from, to; };
    static const M kMap[] = {{0x000000EEu, 12}, {1u << 4, 11}, {(1u << 16) | (1u << 17) | (1u << 28) | (1u << 30), 13},
                             {(1u << 19) | (1u << 21) | (1u << 22) | (1u << 23) | (1u << 24) | (1u << 27) | (1u << 29), 15},
                             {1u << 20, 8}, {1u << 25, 11}, {1u << 26, 14}};
    uint32_t out = e;
    for (const M& m : kMap)
        if (e & m.from) out |= 1u << m.to;
    return out;
}

bool tiled(int16_t t) { return t == MFI_MEMTYPE_TILED8 || t == MFI_MEMTYPE_TILED16 || t == MFI_MEMTYPE_TILEDPAGE; }

void mark_region(Inst* i, const void* p) { i->regionUsed[phys(p) >> 29] = 1; }

// Picks the mailbox region value from the output buffers.
void choose_region(Inst* i, const MFI_BufDescList* out) {
    const MFI_SingleBufDesc& y = out->descs[0];
    const MFI_SingleBufDesc& uv = out->descs[1];
    if (tiled(uv.memType)) {
        i->mailboxRegion = phys(uv.buf) >> 29;
        return;
    }
    mark_region(i, uv.buf);
    if (y.memType == MFI_MEMTYPE_TILED8 || y.memType == MFI_MEMTYPE_TILEDPAGE) {
        i->mailboxRegion = phys(y.buf) >> 29;
        return;
    }
    mark_region(i, y.buf);
    for (int r = 7; r >= 0; r--)
        if (!i->regionUsed[r]) {
            i->mailboxRegion = uint32_t(r);
            return;
        }
}

// Tiled memory has a fixed line distance whatever the width. Untiled lines are the picture plus 32
// pixels of border on each side: 1920 gives 1984.
int32_t pitch_of(int16_t memType, int32_t w) {
    if (memType == MFI_MEMTYPE_TILED8) return 16384;
    if (memType == MFI_MEMTYPE_TILED16) return 32768;
    return w + 64;
}

void fill_picture(MFI_VideoBufDesc* d, int8_t* y, int8_t* uv, int16_t ty, int16_t tuv, int32_t w, int32_t h,
                  int32_t cl, int32_t cr, int32_t ct, int32_t cb, int32_t frameType, bool mono) {
    std::memset(d, 0, sizeof *d);
    d->numPlanes = 2;
    d->dataLayout = 1;
    d->planeDesc[0] = MFI_SingleBufDesc{y, ty, 0, {}, MFI_ACCESSMODE_WRITE};
    d->planeDesc[0].bufSize.bytes = (w + 64) * (h + 48);
    d->planeDesc[1] = MFI_SingleBufDesc{uv, tuv, 0, {}, MFI_ACCESSMODE_WRITE};
    d->planeDesc[1].bufSize.bytes = (w + 64) * (h + 48) / 2;
    d->imagePitch[0] = pitch_of(ty, w);
    d->imagePitch[1] = pitch_of(tuv, w);
    d->imageRegion = MFI_Rect{32, 24, w + 32, h + 24};
    d->activeFrameRegion = MFI_Rect{32 + cl, 24 + ct, w + 32 - cr, h + 24 - cb};
    d->frameType = frameType;
    d->topFieldFirstFlag = 1;
    d->chromaFormat = mono ? 7 : 9;
    d->rangeMappingLuma = d->rangeMappingChroma = -1;
}

// Reads back and checks what the controllers report; false (code 8, bit 23)
// for a value outside what the records hold.
bool read_stream_info(Inst* i) {
    int32_t w = int32_t(*shared(i, H264S_WIDTH)), h = int32_t(*shared(i, H264S_HEIGHT));
    int32_t cl = int32_t(*shared(i, H264S_CROP_LEFT)), cr = int32_t(*shared(i, H264S_CROP_RIGHT));
    int32_t ct = int32_t(*shared(i, H264S_CROP_TOP)), cb = int32_t(*shared(i, H264S_CROP_BOTTOM));
    // Cleared for each picture read back, so that an earlier oversized stream does not linger in
    // the status.
    i->largerWidth = i->largerHeight = 0;
    // A plausible size that exceeds only this instance's maxima is remembered, cropped, and still
    // refused. process tells this case from an impossible value by largerWidth being nonzero.
    if (w > 0 && h > 0 && w <= 2048 && h <= 2048 && (w > i->ctx.maxWidth || h > i->ctx.maxHeight) && cl >= 0 &&
        cr >= 0 && ct >= 0 && cb >= 0 && cl + cr < w && ct + cb < h) {
        i->largerWidth = w - cl - cr;
        i->largerHeight = h - ct - cb;
        return false;
    }
    if (w <= 0 || h <= 0 || w > i->ctx.maxWidth || h > i->ctx.maxHeight) return false;
    if (cl < 0 || cr < 0 || ct < 0 || cb < 0 || cl + cr >= w || ct + cb >= h) return false;
    // The current size changes only after all checks, so a refused picture leaves the last good
    // one in place.
    i->ctx.width = int16_t(w);
    i->ctx.height = int16_t(h);
    i->ctx.mbs = (w / 16) * (h / 16);
    i->cropL = cl, i->cropR = cr, i->cropT = ct, i->cropB = cb;
    i->timing = int32_t(*shared(i, H264S_TIMING));
    i->unitsInTick = int32_t(*shared(i, H264S_UNITS_IN_TICK));
    i->timeScale = int32_t(*shared(i, H264S_TIME_SCALE));
    i->aspectIdc = int32_t(*shared(i, H264S_ASPECT_IDC));
    i->sarW = int32_t(*shared(i, H264S_SAR_WIDTH));
    i->sarH = int32_t(*shared(i, H264S_SAR_HEIGHT));
    i->structure = int32_t(*shared(i, H264S_STRUCTURE));
    i->interlaced = int32_t(*shared(i, H264S_INTERLACED));
    i->refFrames = int32_t(*shared(i, H264S_REF_FRAMES));
    i->decoderState = int32_t(*shared(i, H264S_STATE));
    i->dimsKnown = true;
    return true;
}

// The field order must follow the H264F_ offsets, since read_store fills the record as eight
// consecutive words.
struct Store {
    uint32_t id, luma, chroma, poc, displayed, held, type, marked;
};
Store read_store(Inst* i, uint32_t s) {
    Store st;
    for (uint32_t k = 0; k < 8; k++) (&st.id)[k] = *pm(i, H264P_STORES + s * H264P_STORE_SIZE + 4 * k);
    return st;
}

// Display and freed buffers; false for an impossible value in the record.
bool display_and_free(Inst* i, MFI_BufDescList* outBufs, VIDDEC3_OutArgs* outArgs) {
    MFI_VideoBufDesc* disp = outArgs->displayBufsMode == 2 || i->params.viddec3Params.displayBufsMode == 2
                                 ? outArgs->displayBufs.pBufDesc[0]
                                 : &outArgs->displayBufs.bufDesc[0];
    outArgs->displayBufsMode = i->params.viddec3Params.displayBufsMode;
    // Zero planes tell the caller that nothing is displayed; fill_picture replaces this when a
    // picture is found.
    if (disp != nullptr) disp->numPlanes = 0;
    outArgs->outputID[0] = 0;
    uint32_t count = *pm(i, H264P_DISPLAY_COUNT);
    if (count > H264P_MAX_DISPLAY) return false;
    for (int l = 0; l < 3; l++)
        if (*pm(i, H264P_LISTS + uint32_t(l) * H264P_LIST_SIZE) > H264P_MAX_LIST) return false;
    if (*shared(i, H264S_OUTPUT) != 0) {
        int32_t s = -1;
        if (count > 0) {
            s = int32_t(*pm(i, H264P_DISPLAY));
            // The queue is a plain array with its head at index 0, so taking one entry moves the
            // rest down.
            for (uint32_t k = 1; k < count; k++) *pm(i, H264P_DISPLAY + 4 * (k - 1)) = *pm(i, H264P_DISPLAY + 4 * k);
            *pm(i, H264P_DISPLAY_COUNT) = count - 1;
        } else if (*shared(i, H264S_BUMP) != 0) {
            // The held store not yet displayed with the smallest order count.
            uint32_t best = 0xFFFFFFFFu;
            for (uint32_t l = 0; l < 3; l++) {
                uint32_t base = H264P_LISTS + l * H264P_LIST_SIZE;
                uint32_t n = *pm(i, base);
                for (uint32_t k = 0; k < n; k++) {
                    uint32_t idx = *pm(i, base + 4 + 4 * k);
                    if (idx >= H264P_MAX_STORES) return false;
                    Store st = read_store(i, idx);
                    if (!st.displayed && st.poc < best) best = st.poc, s = int32_t(idx);
                }
            }
        }
        if (s >= int32_t(H264P_MAX_STORES)) return false;
        if (s >= 0) {
            // Marking the store as displayed keeps the search above from choosing it again on a
            // later call.
            Store st = read_store(i, uint32_t(s));
            *pm(i, H264P_STORES + uint32_t(s) * H264P_STORE_SIZE + H264F_DISPLAYED) = 1;
            if (disp != nullptr) {
                // The memory types come from this call's output buffers, since the store does not
                // keep them. A flush may pass no buffers, and then an empty descriptor supplies
                // them.
                const MFI_SingleBufDesc& y = outBufs != nullptr ? outBufs->descs[0] : MFI_SingleBufDesc{};
                const MFI_SingleBufDesc& uv = outBufs != nullptr ? outBufs->descs[1] : MFI_SingleBufDesc{};
                fill_picture(disp, reinterpret_cast<int8_t*>(uintptr_t(st.luma)),
                             reinterpret_cast<int8_t*>(uintptr_t(st.chroma)), y.memType, uv.memType, i->ctx.width,
                             i->ctx.height, i->cropL, i->cropR, i->cropT, i->cropB, int32_t(st.type),
                             *shared(i, H264S_MONOCHROME) != 0);
                disp->frameStatus = st.marked ? 3 : 0;
                disp->contentType = i->interlaced ? 1 : 0;
            }
            outArgs->outputID[0] = int32_t(st.id);
            outArgs->outputID[1] = 0;
        }
    }
    uint32_t nfree = 0;
    // The free list is emptied as it is read, so an id is handed back once.
    if (*shared(i, H264S_FREED) != 0) {
        uint32_t n = *pm(i, H264P_FREE_COUNT);
        if (n > H264P_MAX_FREE) return false;
        for (uint32_t k = 0; k < n; k++) {
            outArgs->freeBufID[nfree++] = int32_t(*pm(i, H264P_FREE + 4 * k));
            *pm(i, H264P_FREE + 4 * k) = 0;
        }
        *pm(i, H264P_FREE_COUNT) = 0;
        *shared(i, H264S_FREED) = 0;
        outArgs->outBufsInUseFlag = 0;
    } else {
        outArgs->outBufsInUseFlag = i->flushMode ? 0 : 1;
    }
    // This call's own buffer, when it comes back unused, joins the same list; the limit keeps one
    // place for the end mark.
    if (*shared(i, H264S_RETURNED) != 0 && nfree < VIDDEC3_MAX_OUTPUT_IDS - 1) {
        outArgs->freeBufID[nfree++] = int32_t(*shared(i, H264S_RETURNED_ID));
        *shared(i, H264S_RETURNED) = 0;
    }
    // A zero ends the list, so an empty list starts with 0. process relies on that to see that a
    // flush is finished.
    outArgs->freeBufID[nfree] = 0;
    return true;
}


// ---- data-synchronised input and row output -------------------------------------------------

bool data_sync(const Inst* i) { return i->ctx.inputDataMode != 3; }
bool row_output(const Inst* i) { return i->ctx.outputDataMode == 2; }

// Puts the current record's blocks from pendingNext on into the bitstream
// ring while it has room (the controllers read blocks in place, so an entry
// they have not taken is never overwritten: what does not fit waits for the
// next request). False when a block's size is negative with one size for
// all (the answer is broken: bit 26).
bool add_blocks(Inst* i) {
    if (i->curRec < 0) return true;
    IH264VDEC_DataSyncDesc& d = i->inRec[i->curRec];
    volatile uint32_t* bs = mem(i, H264A_BITSTREAM);
    while (i->pendingNext < uint32_t(d.numBlocks)) {
        uint32_t k = i->pendingNext;
        uint32_t written = bs[H264B_WRITTEN / 4], taken = bs[H264B_TAKEN / 4];
        if (written - taken >= H264B_ENTRIES) return true;
        int32_t size = d.variableSizesFlag ? d.sizes[k] : d.sizes[0];
        // A scattered answer gives a list of block addresses in base. Otherwise base is the data
        // itself, and the offset sums the sizes already queued.
        uintptr_t addr = d.scatteredBlocksFlag ? reinterpret_cast<uintptr_t*>(d.base)[k]
                                               : uintptr_t(d.base) + i->pendingOffset;
        if (size < 0 && !d.variableSizesFlag) {
            i->pendingNext = uint32_t(d.numBlocks);
            return false;
        }
        // With a size for each block, a negative size is an end mark and not an error, and so is a
        // null address. Setting pendingNext to the count keeps later calls from resuming this
        // answer.
        if (size < 0 || addr == 0) {   // the answer ends here
            i->pendingNext = uint32_t(d.numBlocks);
            break;
        }
        if (size == 0) {   // carries nothing: not worth a ring entry
            i->pendingNext = k + 1;
            continue;
        }
        uint32_t slot = written % H264B_ENTRIES;
        bs[2 * slot] = phys(reinterpret_cast<const void*>(addr));
        bs[2 * slot + 1] = uint32_t(size);
        bs[H264B_TOTAL / 4] = bs[H264B_TOTAL / 4] + uint32_t(size);
        // Written after the entry itself, so the controllers do not see a count that covers an
        // unfilled slot.
        bs[H264B_WRITTEN / 4] = written + 1;
        i->pendingOffset += uint32_t(size);
        i->pendingNext = k + 1;
    }
    // Reached once the whole answer has been queued. From here get_data can tell when the
    // controllers have finished with this record.
    i->recEnd[i->curRec] = bs[H264B_WRITTEN / 4];
    return true;
}

// Checks the caller's answer before a block of it is used. At most 32 blocks are allowed, so two
// full records just fill the 64 ring entries. Unless the input format flag is 1, an answer must be
// exactly one contiguous block.
bool answer_ok(const Inst* i, const IH264VDEC_DataSyncDesc& d) {
    if (d.size != 24 || (d.scatteredBlocksFlag & ~1) || (d.variableSizesFlag & ~1) || d.base == nullptr ||
        d.numBlocks < 0 || d.numBlocks > 32 || d.sizes == nullptr)
        return false;
    if (i->params.inputFormatFlag != 1 && (d.numBlocks != 1 || d.scatteredBlocksFlag || d.variableSizesFlag))
        return false;
    return true;
}

void put_buffer(Inst* i, int r) {
    if (!i->recHeld[r]) return;
    // Cleared before the callback, so a record goes back to the caller once.
    i->recHeld[r] = 0;
    const VIDDEC3_DynamicParams& b = i->dyn.viddec3DynamicParams;
    b.putBufferFxn(b.putBufferHandle, &i->inRec[r]);
}

// Asks the caller for more input (first: at the start of a picture) and
// puts it into the ring. Blocks of the last answer that are still waiting
// go first, and no record is handed back and reused while the controllers
// have not taken all its blocks: then nothing is asked this time.
void get_data(Inst* i, bool first) {
    volatile uint32_t* bs = mem(i, H264A_BITSTREAM);
    // Blocks already received must enter the ring in order, so they go before a new request.
    if (!first && i->curRec >= 0 && i->pendingNext < uint32_t(i->inRec[i->curRec].numBlocks)) {
        if (!add_blocks(i)) i->err |= IH264VDEC_ERR_GETDATA;
        return;
    }
    int r = i->curRec < 0 ? 0 : i->curRec ^ 1;
    // If record 1 ended at entry 5 and 4 are taken, one of its blocks is still being read in
    // place, so nothing is asked. At 5 taken the record is handed back and reused.
    if (i->recHeld[r] && bs[H264B_TAKEN / 4] < i->recEnd[r]) return;
    put_buffer(i, r);
    IH264VDEC_DataSyncDesc& d = i->inRec[r];
    std::memset(&d, 0, sizeof d);
    d.size = 24;
    const VIDDEC3_DynamicParams& b = i->dyn.viddec3DynamicParams;
    b.getDataFxn(b.getDataHandle, &d);
    i->getDataCalls++;
    i->curRec = r;
    i->pendingNext = i->pendingOffset = 0;
    if (!answer_ok(i, d)) {
        // A refused answer is emptied so that later calls find no pending blocks. It is also not
        // marked as held, so put-buffer is not called for it.
        d.numBlocks = 0;
        i->err |= IH264VDEC_ERR_GETDATA;
        return;
    }
    i->recHeld[r] = d.numBlocks > 0;
    if (!add_blocks(i)) i->err |= IH264VDEC_ERR_GETDATA;
}

// Hands every record still held back to the caller (end of a picture).
void put_buffers(Inst* i) {
    for (int r = 0; r < 2; r++) put_buffer(i, r);
    i->curRec = -1;
    i->pendingNext = i->pendingOffset = 0;
}

// Row output: the rows the controllers report complete (up to `upTo`)
// that were not reported yet go to put-data, with this call's picture in
// the decoded and display descriptors. False for a count beyond the
// picture's macroblock rows.
bool report_rows(Inst* i, MFI_BufDescList* outBufs, VIDDEC3_OutArgs* outArgs, uint32_t upTo) {
    // Takes the size from the shared block and not from the instance, because rows are reported
    // while the picture is still running, before read_stream_info has stored its size.
    int32_t w = int32_t(*shared(i, H264S_WIDTH)), h = int32_t(*shared(i, H264S_HEIGHT));
    if (w <= 0 || h <= 0 || w > i->ctx.maxWidth || h > i->ctx.maxHeight || upTo > uint32_t(h / 16)) return false;
    // Nothing new is not an error: the final report after the last row message may find all rows
    // handed out already.
    if (upTo <= i->rowsReported) return true;
    const MFI_SingleBufDesc& y = outBufs->descs[0];
    const MFI_SingleBufDesc& uv = outBufs->descs[1];
    fill_picture(&outArgs->decodedBufs, y.buf, uv.buf, y.memType, uv.memType, w, h, int32_t(*shared(i, H264S_CROP_LEFT)),
                 int32_t(*shared(i, H264S_CROP_RIGHT)), int32_t(*shared(i, H264S_CROP_TOP)),
                 int32_t(*shared(i, H264S_CROP_BOTTOM)), int32_t(*shared(i, H264S_SLICE_TYPE)),
                 *shared(i, H264S_MONOCHROME) != 0);
    MFI_VideoBufDesc* disp = i->params.viddec3Params.displayBufsMode == 2 ? outArgs->displayBufs.pBufDesc[0]
                                                                          : &outArgs->displayBufs.bufDesc[0];
    if (disp != nullptr) *disp = outArgs->decodedBufs;
    int32_t pitch = outArgs->decodedBufs.imagePitch[0];
    i->rowSize = 16 * pitch;
    // Points at luma past the 24 border lines and the rows already reported. With 3 rows reported,
    // 5 complete and a pitch of 1984, it starts (24 + 48) x 1984 = 142848 bytes into the buffer
    // and covers 2 blocks of 31744 bytes.
    i->rowRec = IH264VDEC_DataSyncDesc{24, 0, y.buf + (24 + 16 * int32_t(i->rowsReported)) * pitch,
                                       int32_t(upTo - i->rowsReported), 0, &i->rowSize};
    i->rowsReported = upTo;
    const VIDDEC3_DynamicParams& b = i->dyn.viddec3DynamicParams;
    b.putDataFxn(b.putDataHandle, &i->rowRec);
    return true;
}

// Validates the caller's arguments before the accelerator is acquired, so a refusal needs no
// release. A flush passes without checks because it uses neither input nor output buffers, and
// header-only calls may leave the output buffers out.
bool check_call(Inst* i, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    if (i->flushMode) return true;
    if (inBufs == nullptr || inArgs == nullptr || (outBufs == nullptr && !i->headerOnly)) return false;
    if (inArgs->size != 12 || outArgs->size != 684) return false;
    // The byte count matters only when the input comes complete with the call; the callback modes
    // get sizes with their blocks.
    if (i->ctx.inputDataMode == 3 && inArgs->numBytes < 1) {
        i->err |= MFI_EXTERR_INSUFFICIENTDATA;
        return false;
    }
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    if (inBufs->numBufs != 1 || in.buf == nullptr || in.bufSize.bytes <= 0 || in.memType < 0 || in.memType > 4) return false;
    if (!i->headerOnly) {
        if (outBufs->numBufs < 2 || outBufs->numBufs > 5 || outBufs->descs[0].buf == nullptr ||
            outBufs->descs[1].buf == nullptr)
            return false;
        int16_t ty = outBufs->descs[0].memType, tuv = outBufs->descs[1].memType;
        if (ty != 0 && ty != 1 && ty != 4) return false;
        if (tuv != 0 && tuv != 1 && tuv != 2 && tuv != 4) return false;
    }
    return true;
}

// The width needs the 64 border pixels, and the caller adds the border lines to the height.
// Untiled luma of 1920x1088 needs (1920 + 64) x (1088 + 96) = 2349056 bytes, and chroma half of
// that. Tiled buffers are checked by width and height instead.
bool buffer_fits(const MFI_SingleBufDesc& b, int32_t w, int32_t h) {
    if (b.memType == MFI_MEMTYPE_RAW || b.memType == MFI_MEMTYPE_TILEDPAGE) return b.bufSize.bytes >= (w + 64) * h;
    return b.bufSize.tileMem.width >= w + 64 && b.bufSize.tileMem.height >= h;
}

// Runs the concealment program; true when it reported success.
bool conceal(Inst* i, IALG_Handle a, IRES_YieldContext* y) {
    hold_reset(i);
    load(i, CODECFRAME_LOAD_IMAGES, 2);
    release_reset(i);
    // A message left from the decoding run would otherwise be taken for the concealment result.
    CodecFrame_EventsClear(&i->events);
    wait_handshake(i);
    step(i, 4);
    MVXHD_WaitStandby(i->accel->registerBaseAddress);
    slot_command(i, H264A_CMD_CONCEAL);
    step(i, 9);
    *mem(i, H264A_START) = H264A_START_CONCEAL;
    if (!i->accel->wait(a, i->accel, y)) {
        i->err |= MFI_EXTERR_FATALERROR;
        return false;
    }
    uint8_t e = 0;
    if (!CodecFrame_EventGet(&i->events, &e) || e != H264A_MSG_CONCEALED) {
        i->err |= IH264VDEC_ERR_ACCEL;
        return false;
    }
    // The decoding programs and tables come back.
    hold_reset(i);
    load(i, CODECFRAME_LOAD_IMAGES | CODECFRAME_LOAD_TABLES, 1);
    release_reset(i);
    return true;
}

// Decodes one picture, reads a header only, or drains one step of a flush. From the acquire on
// there is no early return: failures clear ok, later stages are skipped, and control still reaches
// the release at the end.
int32_t process(IALG_Handle a, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    if (outArgs == nullptr) return MFI_EFAIL;
    outArgs->extendedError = 0;
    outArgs->bytesConsumed = 0;
    outArgs->outputID[0] = 0;
    outArgs->decodedBufs.extendedError = 0;
    outArgs->freeBufID[0] = 0;
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    uint32_t rowBits = 0;
    i->picCount++;
    uint32_t* th = i->params.debugTrace ? reinterpret_cast<uint32_t*>(i->trace.buffer) : nullptr;
    if (th != nullptr) {
        th[13] = i->picCount;
        th[15] = 1;
        th[6] = th[8] = th[14] = th[16] = th[17] = 0;
    }
    i->err = 0;
    if (!check_call(i, inBufs, outBufs, inArgs, outArgs)) {
        i->err |= MFI_EXTERR_UNSUPPORTEDPARAM;
        outArgs->extendedError = int32_t(map_errors(i->err));
        return MFI_EFAIL;
    }
    if (th != nullptr) th[15] |= 0x1FEu;
    if (!i->headerOnly && !i->flushMode) choose_region(i, outBufs);

    IRES_VXACC2_Handle h = i->accel;
    IRES_YieldContext y = {a, reinterpret_cast<IRES_Handle>(h), nullptr, nullptr, nullptr};
    // Starts at 2, the value that leads to a full reset, and is passed to acquire by address so
    // that the framework can report what is really needed.
    uint32_t reload = 2;
    h->acquire(a, h, &y, &reload, &i->call.configurationId);
    i->lastReload = reload;
    i->lastCode = 0;
    i->call.regBase = h->registerBaseAddress;
    i->call.memBase = h->memoryBaseAddress;
    i->call.resetControl = h->resetControlAddress;
    *mem(i, H264A_STEPINDEX) = 0;
    volatile uint32_t* dbg = mem(i, H264A_DEBUG);
    for (uint32_t k = 0; k < kRecordSize / 4; k++) dbg[k] = 0;
    dbg[1] = i->prevCounter;
    dbg[2] = i->picCount;
    dbg[3] = i->call.configurationId;
    dbg[4] = uint32_t(h->id);
    dbg[5] = uint32_t(i->ctx.inputDataMode);
    dbg[6] = reload;
    step(i, 1);
    bool ok = true;
    // Joins what the framework says was lost with what this instance still owes, such as empty
    // tables after a reset.
    uint32_t flags = CodecFrame_ReloadFlags(reload) | i->reloadFlags;
    if (reload == 2 && h->reset(a, h) == 0) {
        fail_code(i, IH264VDEC_CODE_RESET, IH264VDEC_ERR_TIMEOUT);
        ok = false;
    }
    if (ok && (!MVXHD_ClockUpdateAll(h) || MVXHD_CheckStandbyH264Dec(h) != 0)) {
        fail_code(i, IH264VDEC_CODE_TIMEOUT, IH264VDEC_ERR_TIMEOUT);
        ok = false;
    }
    if (ok) {
        // A stream load copies the context itself, so the separate copy is needed only when the
        // head changed and the stream state is still in memory.
        if (i->context.dirty && !(flags & CODECFRAME_LOAD_STREAM)) copy_context_in(i);
        i->context.live = 1;
        h->configure(a, h, on_complete, i);
        *mem(i, H264A_START) = 0;
        *mem(i, H264A_HANDSHAKE2) = 0;
        step(i, 2);
        // After a full reset the sequencers are held while their programs are replaced.
        if (reload == 2) {
            hold_reset(i);
            step(i, 3);
        }
        load(i, flags, 1);
        if (flags & CODECFRAME_LOAD_IMAGES) release_reset(i);
        i->reloadFlags = 0;
        CodecFrame_EventsClear(&i->events);
        i->call.flush = i->flushMode;
        i->call.inputDataMode = uint16_t(i->ctx.inputDataMode);
        i->call.levelIndex = uint8_t(i->ctx.levelIndex);
        i->call.headerOnly = i->headerOnly;
        i->call.dimsKnown = i->dimsKnown;
        i->call.mailboxRegion = uint8_t(i->mailboxRegion);
        std::memcpy(const_cast<uint32_t*>(mem(i, H264A_CALL)), &i->call, sizeof i->call);
        *shared(i, H264S_ERROR) = 0;
        static const uint32_t kTables[5] = {H264A_TABLE1, H264A_TABLE2, H264A_TABLE3, H264A_TABLE4, H264A_TABLE5};
        // Written as the M3's addresses; the six leading shared words are converted to the
        // controllers' view together just before the start.
        for (uint32_t k = 0; k < 5; k++) *shared(i, H264S_TABLE1 + 4 * k) = h->memoryBaseAddress + kTables[k];
        *shared(i, H264S_OUTPUT) = 0;
        *shared(i, H264S_FREED) = 0;
        *shared(i, H264S_RETURNED) = 0;
        *shared(i, H264S_BITSTREAM) = h->memoryBaseAddress + H264A_BITSTREAM;
        volatile uint32_t* bs = mem(i, H264A_BITSTREAM);
        // The ring counts restart with each picture, which is also why recEnd values are
        // meaningless across pictures.
        bs[H264B_WRITTEN / 4] = 0;
        bs[H264B_TOTAL / 4] = 0;
        bs[H264B_TAKEN / 4] = 0;
        // The flag was left in shared memory by an earlier run. The number of stores is derived
        // again from the stream's real size, which can allow more frames than the maxima would.
        if (*shared(i, H264S_NEW_SEQUENCE) != 0) {
            *pm(i, H264P_NUM_STORES) = uint32_t(dpb_frames(i->params.dpbSizeInFrames, i->params.levelIndex, i->ctx.mbs));
            *shared(i, H264S_NEW_SEQUENCE) = 0;
        }
        int32_t W = i->ctx.width, H = i->ctx.height;
        if (!i->headerOnly && !i->flushMode) {
            // Checked against the current size, which is the maximum until a picture has been read
            // back.
            if (!buffer_fits(outBufs->descs[0], W, H + 96) || !buffer_fits(outBufs->descs[1], W, (H + 96) / 2)) {
                fail_code(i, IH264VDEC_CODE_OUTBUF, MFI_EXTERR_UNSUPPORTEDPARAM);
                ok = false;
            }
        }
        *shared(i, H264S_ROW_OUTPUT) = row_output(i) && !i->headerOnly && !i->flushMode ? 1 : 0;
        i->rowsReported = 0;
        if (ok && !i->flushMode) {
            if (data_sync(i)) {
                get_data(i, true);
            } else {
                // With complete input the whole buffer becomes the single ring entry, and no
                // callbacks are involved.
                bs[0] = phys(inBufs->descs[0].buf);
                bs[1] = uint32_t(inArgs->numBytes);
                bs[H264B_WRITTEN / 4] = 1;
                bs[H264B_TOTAL / 4] = uint32_t(inArgs->numBytes);
            }
            dbg[13] = bs[H264B_TOTAL / 4];
            if (!i->headerOnly) {
                int16_t ty = outBufs->descs[0].memType, tuv = outBufs->descs[1].memType;
                *shared(i, H264S_LUMA) = phys(outBufs->descs[0].buf);
                *shared(i, H264S_LUMA_TYPE) = ty == MFI_MEMTYPE_TILED8 ? 0x4000u : 0;
                *shared(i, H264S_CHROMA) = phys(outBufs->descs[1].buf);
                *shared(i, H264S_CHROMA_TYPE) = tuv == MFI_MEMTYPE_TILED8 ? 0x4000u : tuv == MFI_MEMTYPE_TILED16 ? 0x8000u : 0;
                *pm(i, H264P_INPUT_ID) = uint32_t(inArgs->inputID);
                *pm(i, H264P_LUMA) = uint32_t(uintptr_t(outBufs->descs[0].buf));
                *pm(i, H264P_CHROMA) = uint32_t(uintptr_t(outBufs->descs[1].buf));
            } else {
                *pm(i, H264P_INPUT_ID) = uint32_t(inArgs->inputID);
            }
        }
    }
    if (ok) {
        MVXHD_SyncIrqEnable(h);
        wait_handshake(i);
        step(i, 4);
        MVXHD_WaitStandby(h->registerBaseAddress);
        // The command goes into the slot first, while the start word is written last, after the
        // flush flag and the converted addresses are in shared memory.
        slot_command(i, H264A_CMD_PICTURE);
        *shared(i, H264S_FLUSH) = i->flushMode ? 1 : 0;
        for (uint32_t k = 0; k < 6; k++) *shared(i, 4 * k) = CodecFrame_ToControllers(*shared(i, 4 * k));
        if (i->flushMode) step(i, 5);
        else step(i, 6);
        *mem(i, H264A_START) = i->flushMode ? H264A_START_FLUSH : H264A_START_DECODE;
        bool done = false;
        // One wake-up can bring several messages, so the queue is emptied before waiting again.
        // The loop ends with the done message, a failed wait or a message that does not fit the
        // current mode.
        while (ok && !done) {
            dbg[7] = dbg[7] + 1;
            if (!h->wait(a, h, &y)) {
                fail_code(i, IH264VDEC_CODE_WAIT, MFI_EXTERR_FATALERROR);
                ok = false;
                break;
            }
            uint8_t e = 0;
            while (ok && !done && CodecFrame_EventGet(&i->events, &e)) {
                if (e == H264A_MSG_DONE) {
                    step(i, 7);
                    uint32_t accErr = *shared(i, H264S_ERROR);
                    // Concealment is skipped when this call's buffer came back unused, since there
                    // is then no picture in it to repair.
                    if (i->concealOn && (accErr & kConcealMask) && *shared(i, H264S_RETURNED) == 0) {
                        if (conceal(i, a, &y)) {
                            step(i, 10);
                            i->err |= MFI_EXTERR_APPLIEDCONCEALMENT;
                        } else {
                            fail_code(i, IH264VDEC_CODE_CONCEAL, 0);
                            ok = false;
                        }
                    }
                    // The last rows (none when this call's buffer came back unused).
                    if (ok && *shared(i, H264S_ROW_OUTPUT) && *shared(i, H264S_RETURNED) == 0 &&
                        !report_rows(i, outBufs, outArgs, *shared(i, H264S_ROWS))) {
                        fail_code(i, IH264VDEC_CODE_MESSAGE, IH264VDEC_ERR_ACCEL);
                        ok = false;
                    }
                    i->prevCounter = *shared(i, H264S_COUNTER);
                    done = true;
                } else if (e == H264A_MSG_NEEDDATA && data_sync(i) && !i->flushMode) {
                    get_data(i, false);
                    // Sent even when get_data had nothing to add, because the controllers asked
                    // and wait for an answer.
                    slot_command(i, H264A_CMD_MOREDATA);
                } else if (e == H264A_MSG_ROWS && *shared(i, H264S_ROW_OUTPUT)) {
                    if (!report_rows(i, outBufs, outArgs, *shared(i, H264S_ROWS))) {
                        fail_code(i, IH264VDEC_CODE_MESSAGE, IH264VDEC_ERR_ACCEL);
                        ok = false;
                    }
                } else {
                    fail_code(i, IH264VDEC_CODE_MESSAGE, IH264VDEC_ERR_ACCEL);
                    ok = false;
                }
            }
        }
        // Undoes the conversion made before the start. Both loops lie in the same branch, so the
        // words are converted back exactly when they were converted.
        for (uint32_t k = 0; k < 6; k++) *shared(i, 4 * k) = CodecFrame_ToM3(h->memoryBaseAddress, *shared(i, 4 * k));
        if (ok && (*shared(i, H264S_ERROR) & (1u << 23))) {
            fail_code(i, IH264VDEC_CODE_ACCEL, IH264VDEC_ERR_ACCEL);
            ok = false;
        }
        // The accelerator must be quiet with its clocks off before it is released, and the results
        // are read only if that worked.
        if (ok && (!MVXHD_CheckStandbyBounded(h->registerBaseAddress, 2000) || !idle(i))) {
            fail_code(i, IH264VDEC_CODE_TIMEOUT, IH264VDEC_ERR_TIMEOUT);
            ok = false;
        }
    }
    // The caller's input blocks go back, whatever became of the picture.
    if (data_sync(i)) put_buffers(i);
    if (th != nullptr) th[15] |= 1u << 11;
    // Results.
    if (ok) {
        if (!read_stream_info(i)) {
            // A larger stream needs a larger instance (bit 0, as for a larger
            // decoded-picture buffer); any other value is impossible.
            if (i->largerWidth != 0) fail_code(i, IH264VDEC_CODE_OUTBUF, IH264VDEC_ERR_DPBTOOSMALL);
            else fail_code(i, IH264VDEC_CODE_MESSAGE, IH264VDEC_ERR_ACCEL);
            ok = false;
        }
    }
    if (ok) {
        // A warning that does not stop the output: the stream wants more frames than an
        // automatically sized buffer provides, even when counted for the maximum picture size.
        if (i->refFrames > i->ctx.dpbFrames && i->params.dpbSizeInFrames == -1 &&
            i->refFrames > dpb_frames(-1, i->params.levelIndex, max_mbs(i)))
            i->err |= IH264VDEC_ERR_DPBTOOSMALL;
        outArgs->bytesConsumed = int32_t(*shared(i, H264S_CONSUMED));
        if (!i->headerOnly && !i->flushMode) {
            fill_picture(&outArgs->decodedBufs, outBufs->descs[0].buf, outBufs->descs[1].buf, outBufs->descs[0].memType,
                         outBufs->descs[1].memType, i->ctx.width, i->ctx.height, i->cropL, i->cropR, i->cropT, i->cropB,
                         int32_t(*shared(i, H264S_SLICE_TYPE)), *shared(i, H264S_MONOCHROME) != 0);
        }
        if (i->headerOnly) {
            // A header-only call keeps nothing, so the id goes straight back both as output and as
            // free buffer.
            outArgs->outputID[0] = inArgs != nullptr ? inArgs->inputID : 0;
            outArgs->outputID[1] = 0;
            outArgs->freeBufID[0] = outArgs->outputID[0];
            outArgs->freeBufID[1] = 0;
            outArgs->outBufsInUseFlag = 0;
        } else if (!display_and_free(i, outBufs, outArgs)) {
            fail_code(i, IH264VDEC_CODE_MESSAGE, IH264VDEC_ERR_ACCEL);
            ok = false;
        } else if (row_output(i) && !i->flushMode && outArgs->outputID[0] != inArgs->inputID) {
            // Rows went out for this call's picture, but another (or none) is displayed.
            rowBits = (1u << 15) | IH264VDEC_ERR_ROWOUTPUT;
        } else if (i->flushMode && outArgs->outputID[0] == 0 && outArgs->freeBufID[0] == 0) {
            i->flushMode = false;
            i->call.flush = 0;
            *shared(i, H264S_FLUSH) = 0;
            fail_code(i, IH264VDEC_CODE_FLUSHED, IH264VDEC_ERR_FLUSHDONE);
        }
    }
    std::memcpy(&i->call, const_cast<uint32_t*>(mem(i, H264A_CALL)), sizeof i->call);
    // The block just read back may carry an old flush value; the instance's flag is the one that
    // counts.
    i->call.flush = i->flushMode;
    i->err |= *shared(i, H264S_ERROR);
    // The tail is read while the accelerator is still held, since its memory may belong to another
    // user after the release.
    if (i->context.live) {
        read_tail(i);
        i->heldPictures = i->ctx.tail[H264C_HELD / 4];
    }
    if (i->params.debugTrace) {
        dbg[12] = i->err;
        dbg[14] = uint32_t(outArgs->bytesConsumed);
        dbg[19] = *mem(i, H264A_ERRCODE);
        step(i, 11);
        uint8_t rec[kRecordSize];
        // The record is taken from accelerator memory after the last values are stored, so it
        // shows the call's final state.
        std::memcpy(rec, const_cast<uint32_t*>(dbg), kRecordSize);
        bool notFull = CodecFrame_TraceWrite(&i->trace, rec);
        th[1] = i->trace.used;
        th[6] = h->memoryBaseAddress;
        th[8] = h->memoryBaseAddress + H264A_DEBUG;
        th[12] = uint32_t(i->trace.lastIndex);
        if (notFull) th[14] = 1;
        th[15] |= 1u << 12;
    }
    h->release(a, h);
    uint32_t word = map_errors(i->err);
    outArgs->extendedError = int32_t(word);
    outArgs->decodedBufs.extendedError = int32_t(word | rowBits);
    // Any error bit makes the call fail, even applied concealment, so the caller must read the
    // error word and the outputs to see whether a picture was produced.
    return word != 0 ? MFI_EFAIL : MFI_EOK;
}

// ---- control ---------------------------------------------------------------------------------

// Checks and stores dynamic parameters; -3 for a refused value.
int32_t set_params(Inst* i, const VIDDEC3_DynamicParams* d, bool takeCallbacks) {
    IH264VDEC_DynamicParams x{};
    std::memcpy(&x, d, size_t(d->size));
    const VIDDEC3_DynamicParams& b = x.viddec3DynamicParams;
    if (b.decodeHeader != 0 && b.decodeHeader != 1) return MFI_EUNSUPPORTED;
    if (b.frameSkipMode != 0 && b.frameSkipMode != 9) return MFI_EUNSUPPORTED;
    if (d->size == 80) {
        if (x.controllerMode < 0 || x.controllerMode > 3) return MFI_EUNSUPPORTED;
        if (i->params.selectionFlag) {
            const int32_t top[3] = {7, 7, 15};
            for (int k = 0; k < 3; k++)
                if (x.selectionValue[k] < -1 || x.selectionValue[k] > top[k]) return MFI_EUNSUPPORTED;
        } else {
            x.selectionValue[0] = x.selectionValue[1] = x.selectionValue[2] = 0;
            x.selectionWord = 0;
        }
    } else {
        // The short structure lacks the extension, so its fields get the same values that the
        // defaults query reports for them.
        x.controllerMode = 3;
        x.selectionValue[0] = x.selectionValue[1] = x.selectionValue[2] = -1;
        x.selectionWord = 0;
    }
    if (b.displayWidth < 0 || b.displayWidth % 128 != 0) return MFI_EUNSUPPORTED;
    i->dyn = x;
    std::memcpy(&i->dynCopy, d, sizeof i->dynCopy);
    i->dynCopy.size = d->size;
    i->ctx.displayWidth = b.displayWidth;
    i->ctx.frameSkipMode = b.frameSkipMode;
    i->ctx.controllerMode = x.controllerMode;
    i->call.lateAcquireArg = b.lateAcquireArg;
    i->headerOnly = b.decodeHeader == 1;
    if (!takeCallbacks) return MFI_EOK;
    bool sync = i->ctx.inputDataMode != 3, rows = i->ctx.outputDataMode == 2;
    if (sync && (b.getDataFxn == nullptr || b.putBufferFxn == nullptr)) return MFI_EFAIL;
    if (rows && b.putDataFxn == nullptr) return MFI_EFAIL;
    return MFI_EOK;
}

// Pictures that can be outstanding at once: the display delay, the decoded frames and the one
// being decoded. For 1920x1088 at level index 12 with an automatic delay this is 4 + 4 + 1 = 9.
// Until a stream's size is known, the maxima are used.
int32_t max_display(const Inst* i) {
    int32_t mbs = i->dimsKnown ? i->ctx.mbs : max_mbs(i);
    int32_t f = dpb_frames(i->params.dpbSizeInFrames, i->params.levelIndex, mbs);
    int32_t d = i->autoDelay ? i->ctx.dpbFrames : i->params.viddec3Params.displayDelay;
    return d + f + 1;
}

void fill_status(Inst* i, VIDDEC3_Status* s) {
    const VIDDEC3_Params& p = i->params.viddec3Params;
    s->extendedError = int32_t(i->err);
    // num_units_in_tick and time_scale are unsigned 32-bit stream fields.
    if (i->timing && i->unitsInTick != 0) {
        // Frames per second times 1000, where a frame lasts two ticks. The inner division is in
        // whole numbers: 50 / (2 x 1) gives 25000, and 60000 / (2 x 1001) gives 29 and so 29000.
        // 64-bit arithmetic and the cap keep extreme stream values within the signed field.
        const uint64_t rate = 1000u * (uint64_t(uint32_t(i->timeScale)) / (2u * uint64_t(uint32_t(i->unitsInTick))));
        s->frameRate = rate > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(rate);
    } else {
        s->frameRate = 0;
    }
    s->bitRate = 10485760;
    s->maxNumDisplayBufs = max_display(i);
    s->maxOutArgsDisplayBufs = 2;
    s->outputHeight = i->ctx.height - i->cropT - i->cropB;
    s->outputWidth = i->ctx.width - i->cropL - i->cropR;
    // Overrides the size with the one the refused stream needs, so the caller can create an
    // instance that fits.
    if (i->largerWidth != 0) {
        s->outputHeight = i->largerHeight;
        s->outputWidth = i->largerWidth;
    }
    s->contentType = i->interlaced ? 1 : i->structure == 2 ? 3 : i->structure == 1 ? 2 : 0;
    // 255 is the standard's code for an aspect ratio written out in the stream; for other codes
    // width and height are reported as 0.
    s->sampleAspectRatioHeight = i->aspectIdc == 255 ? i->sarH : 0;
    s->sampleAspectRatioWidth = i->aspectIdc == 255 ? i->sarW : 0;
    s->bitRange = 0;
    s->forceChromaFormat = 9;
    s->operatingMode = p.operatingMode;
    s->displayDelay = p.displayDelay;
    s->inputDataMode = p.inputDataMode;
    s->outputDataMode = p.outputDataMode == 2 ? 2 : 3;
    s->numInputDataUnits = p.numInputDataUnits;
    s->numOutputDataUnits = p.outputDataMode == 2 ? p.numOutputDataUnits : 3;
    s->configurationID = int32_t(i->call.configurationId);
    for (int k = 0; k < 3; k++) s->metadataType[k] = -1;
    static const int32_t kKinds[3] = {256, 258, 0};
    // Turns the plane numbers back into a list in the caller's own order, with -1 for planes
    // without a kind.
    for (int k = 0; k < 3; k++)
        if (i->metaPlane[k] >= 0) s->metadataType[i->metaPlane[k]] = kKinds[k];
    s->decDynamicParams = i->dynCopy;
}

void fill_status_ext(Inst* i, VIDDEC3_Status* s, bool all) {
    // Only the extended structure has room for the fields below, so a base-size caller is left
    // alone.
    if (s->size != 596) return;
    auto* x = reinterpret_cast<IH264VDEC_Status*>(s);
    // The frames the stream needs once a sequence asked for more than
    // the instance was made for; until then the value derived at creation.
    x->dpbSizeInFrames = i->refFrames > i->ctx.dpbFrames ? i->refFrames : i->ctx.dpbFrames;
    if (!all) return;
    for (int k = 0; k < 3; k++) x->selectionValue[k] = i->params.selectionFlag ? i->ctx.selection[k] : 0;
    x->debugTrace = i->params.debugTrace;
    x->picturesToTrace = i->params.picturesToTrace;
    x->traceBufferAddr = int32_t(uintptr_t(i->trace.buffer));
    x->traceBufferSize = int32_t(uint16_t(buffer_size(i, 8)));
    x->decoderState = i->decoderState;
}

void fill_bufinfo(Inst* i, VIDDEC3_Status* s) {
    MFI_BufInfo& b = s->bufInfo;
    int32_t W = i->ctx.width, H = i->ctx.height;
    b.minNumInBufs = 1;
    b.minInBufSize[0].bytes = 2500000;
    b.inBufMemoryType[0] = MFI_MEMTYPE_RAW;
    // The width plus 64 border pixels, rounded up to a multiple of 128: 1920 + 191 = 2111, / 128 =
    // 16, x 128 = 2048. This and the height plus 96 satisfy buffer_fits.
    int32_t w = ((W + 191) / 128) * 128;
    b.minOutBufSize[0].tileMem.width = w;
    b.minOutBufSize[0].tileMem.height = H + 96;
    b.outBufMemoryType[0] = MFI_MEMTYPE_TILED8;
    b.minOutBufSize[1].tileMem.width = w;
    b.minOutBufSize[1].tileMem.height = (H + 96) / 2;
    b.outBufMemoryType[1] = MFI_MEMTYPE_TILED16;
    int32_t mbs = i->ctx.mbs;
    // Sizes in the order of metaPlane. The third depends on the picture: 4248 bytes and one per
    // macroblock, or 209 per macroblock in operating mode 2.
    const int32_t sizes[3] = {1604, 728, i->ctx.operatingMode == 2 ? 4248 + 209 * mbs : 4248 + mbs};
    for (int k = 0; k < 3; k++)
        if (i->metaPlane[k] >= 0) {
            // Metadata planes follow luma and chroma, hence the offset of 2.
            b.minOutBufSize[i->metaPlane[k] + 2].bytes = sizes[k];
            b.outBufMemoryType[i->metaPlane[k] + 2] = MFI_MEMTYPE_RAW;
        }
    b.minNumOutBufs = 2 + i->numMetaKinds;
    b.minNumBufSets = 0;
    s->maxOutArgsDisplayBufs = 2;
    s->maxNumDisplayBufs = max_display(i);
}

// First settles the accelerator if it can be reacquired, then serves the command from the instance
// record. Structures are recognised by their size, and a command that needs one fails if it is
// null or of another size.
int32_t control(IALG_Handle a, MFI_Cmd id, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* status) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    bool dynOk = dyn != nullptr && (dyn->size == 48 || dyn->size == 80);
    bool stOk = status != nullptr && (status->size == 548 || status->size == 596);
    bool held = false;
    // A nonzero result means that the accelerator still belongs to this instance. The context tail
    // is saved, the hardware is idled and the accelerator is released before the command runs.
    if (i->accel != nullptr && i->accel->reacquire(a, i->accel) != 0) {
        held = true;
        IRES_VXACC2_Handle h = i->accel;
        bool ok = MVXHD_ClockUpdateAll(h);
        if (!ok) *mem(i, H264A_ERRCODE) = 106;
        ok = ok && MVXHD_CheckStandbyH264Dec(h) == 0;
        if (ok) copy_context_out(i);
        ok = ok && MVXHD_CheckStandbyH264Dec(h) == 0 && idle(i);
        if (!ok) {
            i->err |= IH264VDEC_ERR_TIMEOUT;
            *mem(i, H264A_ERRCODE) = IH264VDEC_CODE_TIMEOUT;
            if (stOk) status->extendedError = int32_t(i->err);
            return MFI_EFAIL;
        }
        h->release(a, h);
    }
    if (stOk) status->data.accessMask &= ~(MFI_ACCESSMODE_READ | MFI_ACCESSMODE_WRITE);
    bool changes = id == MFI_SETPARAMS || id == MFI_RESET || id == MFI_SETDEFAULT || id == MFI_FLUSH ||
                   id == MFI_SETLATEACQUIREARG;
    // The copy in accelerator memory is now older than the instance, so the next picture has to
    // write the context again.
    if (held && changes) i->context.dirty = 1;
    switch (id) {
    case MFI_GETSTATUS:
        if (!stOk) return MFI_EFAIL;
        fill_status(i, status);
        fill_status_ext(i, status, true);
        return MFI_EOK;
    case MFI_SETPARAMS:
        if (!dynOk) return MFI_EFAIL;
        i->context.dirty = 1;
        return set_params(i, dyn, true);
    case MFI_RESET:
        reset_state(i);
        i->context.dirty = 1;
        return MFI_EOK;
    case MFI_SETDEFAULT: {
        VIDDEC3_DynamicParams d{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        i->context.dirty = 1;
        return set_params(i, &d, false);
    }
    case MFI_FLUSH:
        // Takes effect with the next process call, which then ignores its input and output
        // buffers.
        i->flushMode = true;
        return MFI_EOK;
    case MFI_GETBUFINFO:
        if (!stOk) return MFI_EFAIL;
        fill_bufinfo(i, status);
        fill_status_ext(i, status, false);
        return MFI_EOK;
    case MFI_GETVERSION: {
        if (!stOk) return MFI_EFAIL;
        uint8_t stored[kVersionLen];
        CodecFrame_Scramble(kVersionText, kVersionLen, kVersionShift, stored);
        if (!CodecFrame_Version(stored, kVersionLen, kVersionShift, status->data.buf, status->data.bufSize)) {
            status->extendedError = int32_t(MFI_EXTERR_UNSUPPORTEDPARAM);
            return MFI_EFAIL;
        }
        status->data.accessMask |= MFI_ACCESSMODE_WRITE;
        return MFI_EOK;
    }
    case MFI_GETDYNPARAMSDEFAULT: {
        if (!dynOk) return MFI_EFAIL;
        IH264VDEC_DynamicParams d{};
        d.viddec3DynamicParams = VIDDEC3_DynamicParams{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        d.controllerMode = 3;
        d.selectionValue[0] = d.selectionValue[1] = d.selectionValue[2] = -1;
        // The copy overwrites the caller's size with 48, so it is saved first and put back; it
        // also limits the copy to the structure the caller really has.
        int32_t size = dyn->size;
        std::memcpy(dyn, &d, size_t(size));
        dyn->size = size;
        return MFI_EOK;
    }
    case MFI_SETLATEACQUIREARG:
        if (!dynOk) return MFI_EFAIL;
        i->call.lateAcquireArg = dyn->lateAcquireArg;
        return MFI_EOK;
    case IH264VDEC_SETCONCEALMENT:
        // Concealment can be switched on here but no command switches it off; that choice is made
        // at creation.
        i->concealOn = true;
        return MFI_EOK;
    default:
        return MFI_EUNSUPPORTED;
    }
}

} // namespace

extern "C" {

// The address of kImplementation identifies the implementation, not its value. The null entries
// are optional functions this codec does not provide.
IVIDDEC3_Fxns mvxhd_h264dec_fxns = {
    {const_cast<int*>(&kImplementation), alg_nothing, alg_alloc, nullptr, alg_nothing, alg_free, alg_init, nullptr,
     num_alloc},
    process,
    control,
};

IRES_Fxns mvxhd_h264dec_iresFxns = {&mvxhd_h264dec_iresFxns, get_descriptors, num_descriptors, init_resources,
                                    reinit_resources, deinit_resources, activate_resource, activate_all,
                                    deactivate_resource, deactivate_all};

// Copies internal state out for inspection without touching the accelerator, so it works whether
// or not the accelerator is held. The values describe the most recent process call.
void H264DEC_probe(IALG_Handle alg, H264DEC_Probe* out) {
    Inst* i = inst(alg);
    out->traceBuffer = i->trace.buffer;
    out->lastReload = i->lastReload;
    out->lastErrorCode = i->lastCode;
    out->mailboxRegion = i->mailboxRegion;
    out->dpbFrames = uint32_t(i->ctx.dpbFrames);
}

} // extern "C"
