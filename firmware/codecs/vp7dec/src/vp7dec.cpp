// The VP7 decoder (see vp7dec.h; the layout it shares with the controllers
// is vp7dec_accel.h).
#include "vp7dec.h"

#include <cstring>
#include <initializer_list>

#include "codec_frame.h"
#include "hw_access.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"
#include "vp7dec_accel.h"
#include "vxdec_common.h"

namespace {

constexpr uint32_t kRecordBytes = 22656;
constexpr uint32_t kTraceHeader = 52, kTraceRecord = 292;
constexpr uint32_t kVersionLen = 109;
// The literal is shorter than the array, so the rest is zero. MFI_GETVERSION copies the fixed
// length of 109 bytes whatever the date adds, and a longer text that no longer fits the 110 bytes
// fails to compile.
const char kVersionText[kVersionLen + 1] =
    "@(#) mvxhd_vp7dec 01.00.00.00 corvan M3 half of the VP7 decoder, release build of " __DATE__ " ";
// Both function tables at the end carry the address of this constant, so the IALG and IRES
// interfaces present the same implementation id.
const int kImplementation = 0x5607;

// Detail word 0 bits.
enum : uint32_t {
    // These bits are ORed into detail word 0, so one refused call can report several causes. They
    // start at 0x100 because control uses the bits 1 to 128 of the same word for its own refusals.
    D_MISSING = 0x100, D_ARGSIZE = 0x200, D_ID = 0x400, D_FLUSHED = 0x1000, D_NOTINIT = 0x2000, D_INPUT = 0x4000,
    D_INCOUNT = 0x8000, D_INTYPE = 0x10000, D_DISPLAY = 0x20000, D_OUTPTR = 0x40000, D_OUTSIZE = 0x80000,
    D_OUTCOUNT = 0x100000, D_OUTTYPE = 0x200000, D_TILEDSIZE = 0x400000, D_TYPECHANGE = 0x800000,
    D_FRAMESIZE = 0x1000000, D_ALIGN = 0x2000000, D_HDRWIDTH = 0x8000000, D_HDRHEIGHT = 0x10000000,
};

// ---- images -------------------------------------------------------------------------------

enum { kData1, kData2, kData3, kPiece, kData4, kStub1, kProg1, kStub2, kProg2, kT1, kT2, kT3, kT4, kT5, kNumImages };
// The initialiser has no index names, so the order of the entries in VP7_LEVEL must stay the order
// of the enum above. The five tables carry no level in their names and are the same images at each
// trace level.
#define VP7_IMG(n, N) {MVXHD_Vp7Dec##n, MVXHD_VP7DEC##N##_BYTES}
#define VP7_LEVEL(l)                                                                                                 \
    {                                                                                                                \
        VP7_IMG(L##l##Data1, L##l##DATA1), VP7_IMG(L##l##Data2, L##l##DATA2), VP7_IMG(L##l##Data3, L##l##DATA3),       \
            VP7_IMG(L##l##Piece, L##l##PIECE), VP7_IMG(L##l##Data4, L##l##DATA4), VP7_IMG(L##l##Stub1, L##l##STUB1),   \
            VP7_IMG(L##l##Prog1, L##l##PROG1), VP7_IMG(L##l##Stub2, L##l##STUB2), VP7_IMG(L##l##Prog2, L##l##PROG2),   \
            VP7_IMG(Table1, TABLE1), VP7_IMG(Table2, TABLE2), VP7_IMG(Table3, TABLE3), VP7_IMG(Table4, TABLE4),        \
            VP7_IMG(Table5, TABLE5),                                                                                 \
    }
// Indexed by trace level first, then by image number. alg_init limits the level to 0..4, which
// keeps the first index inside the array.
const CodecFrame_Image kImages[5][kNumImages] = {VP7_LEVEL(0), VP7_LEVEL(1), VP7_LEVEL(2), VP7_LEVEL(3), VP7_LEVEL(4)};
#undef VP7_LEVEL
#undef VP7_IMG
// One set per trace level, shared by the instances of that level. An instance acquires its set in
// init_resources and gives it back in deinit_resources; image() reads from the set in between.
CodecFrame_ImageSet g_images[5] = {
    {kImages[0], kNumImages, nullptr, 0, {}}, {kImages[1], kNumImages, nullptr, 0, {}},
    {kImages[2], kNumImages, nullptr, 0, {}}, {kImages[3], kNumImages, nullptr, 0, {}},
    {kImages[4], kNumImages, nullptr, 0, {}},
};

// ---- the instance record -------------------------------------------------------------------

struct Inst {
    // Must stay the first member: inst() turns an IALG_Handle into an Inst by a cast, and alg_init
    // clears the record from the end of this object onwards.
    IALG_Obj alg;
    IRES_YieldContext lateAcquire;
    // The host's copy of the decoder context. run_frame copies it whole to the accelerator before
    // a frame and whole back afterwards, so a word set here after the copy-in is lost unless it is
    // also written to the accelerator's copy.
    uint8_t ctx[VP7_CONTEXT_SIZE];
    // The controllers' state block as it stood after the last completed frame. It is what lets
    // decoding continue when the accelerator has been reloaded in between.
    uint8_t state[VP7_STATE_SIZE];
    IRES_VXACC2_Handle accel;
    int32_t accelId;
    uint32_t regBase, memBase, resetControl, lastReload;
    // reloadState other than 0 makes the next frame load the controller images. restoreState makes
    // it send the state block to ICONT1. headerPending makes the next process call parse a
    // container header instead of a frame.
    uint8_t reloadState, headerPending, restoreState, initialised;
    uint8_t fileHeaderFlag, frameHeaderFlag, traceLevel, traceHistory;
    uint8_t flushing, imagesHeld;
    uint8_t* traceBuffer;
    CodecFrame_Trace ring;
    uint32_t framesTraced;
    IRES_VXACC2_ProtocolArgs accelArgs;
    IRES_TILEDMEMORY_ProtocolArgs traceArgs;
    IRES_TILEDMEMORY_Handle trace;
    VXDEC_Ids ids;
    int32_t displayBufsMode, lateArg;
    // Memory types of the output buffers of the last accepted call, or -1 when the stream has had
    // none. They hold the caller to one buffer type per stream.
    int16_t prevY, prevUV;
};
// alg_alloc asks for a fixed number of bytes, not sizeof(Inst), so a member added to the record
// has to fit in what is left of 22656 bytes.
static_assert(sizeof(Inst) <= kRecordBytes, "the instance fits its memory record");

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
// cw and setw work on the host's copy of the context, while aw below points into the accelerator's
// copy. The two agree only just after a copy in either direction, so the choice between them
// matters inside run_frame.
uint32_t cw(const Inst* i, uint32_t off) { return VXDEC_Rd(i->ctx, off); }
void setw(Inst* i, uint32_t off, uint32_t v) { VXDEC_Wr(i->ctx, off, v); }
void detail(Inst* i, uint32_t bits) { setw(i, VP7C_DETAIL0, cw(i, VP7C_DETAIL0) | bits); }
void exterr(Inst* i, uint32_t v) { setw(i, VP7C_EXTERR, v); }
// A word of the accelerator's copy of the context.
volatile uint32_t* aw(Inst* i, uint32_t off) { return VXDEC_Accel(i->accel, VP7A_CONTEXT + off); }

IVP7VDEC_Params default_params() {
    IVP7VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{88, 1920, 1920, 300000, 15000000, 1, 9, 0, 0, 3, 3, 1, 1, 0, 1, {-1, -1, -1}};
    return p;
}

// ---- creation -----------------------------------------------------------------------------

int32_t num_alloc() { return 1; }
// alg_alloc and alg_free both describe the memory through this function, so what is freed matches
// what was requested. alg_init later refuses a base that is not 16-byte aligned.
IALG_MemRec record(void* base) { return IALG_MemRec{kRecordBytes, 16, IALG_EXTERNAL, IALG_PERSIST, base}; }

// A null pointer selects the defaults. Otherwise the size field tells a base structure (72 bytes)
// from the extended one (88 bytes), and any other size is refused. The picture limits are tested
// here so that alg_alloc refuses them too, before memory is handed out.
bool read_params(const IALG_Params* params, IVP7VDEC_Params* p) {
    *p = default_params();
    if (params == nullptr) return true;
    if (params->size != 72 && params->size != 88) return false;
    // Copies no more than the caller's structure holds, so a 72-byte structure is not read past
    // its end.
    std::memcpy(p, params, size_t(params->size));
    if (params->size == 72) p->fileHeaderFlag = p->traceLevel = p->traceHistoryFrames = p->frameHeaderFlag = 0;
    const VIDDEC3_Params& b = p->viddec3Params;
    return b.maxWidth >= 64 && b.maxWidth <= 1920 && b.maxHeight >= 64 && b.maxHeight <= 1920;
}

int32_t alg_alloc(const IALG_Params* params, IALG_Fxns**, IALG_MemRec* memTab) {
    IVP7VDEC_Params p;
    if (!read_params(params, &p)) return -1;
    if (memTab != nullptr) memTab[0] = record(nullptr);
    return 1;
}

int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    if (a == nullptr || memTab == nullptr) return -1;
    memTab[0] = record(a);
    return 1;
}

void alg_nothing(IALG_Handle) {}

void reset_stream(Inst* i) {
    uint32_t maxW = cw(i, VP7C_MAX_WIDTH), maxH = cw(i, VP7C_MAX_HEIGHT);
    // Adds 96 columns of border and rounds up to a multiple of 128. For a maximum width of 1920,
    // 1920 + 223 = 2143, which becomes 2048; for 64, 287 becomes 256. The height gets 96 lines
    // without rounding, so 1920 becomes 2016.
    setw(i, VP7C_LUMA_WIDTH, (maxW + 223) & ~127u);
    setw(i, VP7C_HEIGHT, maxH + 96);
    setw(i, VP7C_STREAM_STARTED, 0);
    std::memset(&i->ids, 0, sizeof i->ids);
    // The cleared block is sent to ICONT1 with the next frame because restoreState is set below,
    // so a new stream does not continue from the old one's controller state even when no reload
    // takes place.
    std::memset(i->state, 0, sizeof i->state);
    i->restoreState = 1;
    i->lateArg = -1;
    i->lateAcquire = IRES_YieldContext{&i->alg, reinterpret_cast<IRES_Handle>(i->accel), nullptr, nullptr, nullptr};
    i->flushing = 0;
    // A negative value switches off the type-change check in check_call, so the first frame after
    // a reset may use another kind of output buffer.
    i->prevY = i->prevUV = -1;
}

int32_t alg_init(IALG_Handle a, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* params) {
    if (a == nullptr || memTab == nullptr) return IALG_EFAIL;
    IVP7VDEC_Params p;
    if (!read_params(params, &p)) return IALG_EFAIL;
    const VIDDEC3_Params& b = p.viddec3Params;
    // From here on the fixed format is enforced: the fields must hold the one or two values the
    // decoder supports. Of these, only operatingMode and displayBufsMode are kept for later; the
    // rest are checked and dropped.
    if (b.dataEndianness != 1 || b.forceChromaFormat != 9 || (b.operatingMode != 0 && b.operatingMode != 2))
        return IALG_EFAIL;
    if (b.displayDelay != 0 && b.displayDelay != -1) return IALG_EFAIL;
    if (b.inputDataMode != 3 || b.outputDataMode != 3 || b.errorInfoMode != 0) return IALG_EFAIL;
    if (b.numInputDataUnits != 1 || b.numOutputDataUnits != 1) return IALG_EFAIL;
    if (b.displayBufsMode != 1 && b.displayBufsMode != 2) return IALG_EFAIL;
    if (memTab[0].base != a || (uintptr_t(a) & 15u) != 0) return IALG_EFAIL;
    // The casts to unsigned refuse negative values with the same comparison: -1 becomes
    // 4294967295, which is greater than each limit.
    if (uint32_t(p.fileHeaderFlag) > 1 || uint32_t(p.frameHeaderFlag) > 1 || uint32_t(p.traceLevel) > 4 ||
        uint32_t(p.traceHistoryFrames) > 10)
        return IALG_EFAIL;
    Inst* i = inst(a);
    IALG_Fxns* fxns = i->alg.fxns;
    // Clears everything after the IALG object, which the caller's framework has already filled in.
    std::memset(reinterpret_cast<uint8_t*>(i) + sizeof(IALG_Obj), 0, sizeof(Inst) - sizeof(IALG_Obj));
    i->alg.fxns = fxns;
    i->fileHeaderFlag = uint8_t(p.fileHeaderFlag);
    i->frameHeaderFlag = uint8_t(p.frameHeaderFlag);
    i->traceLevel = uint8_t(p.traceLevel);
    i->traceHistory = uint8_t(p.traceHistoryFrames);
    i->displayBufsMode = b.displayBufsMode;
    i->ctx[VP7C_TRACE_LEVEL] = i->traceLevel;
    setw(i, VP7C_FILE_HEADER, i->fileHeaderFlag);
    setw(i, VP7C_OPMODE, uint32_t(b.operatingMode));
    setw(i, VP7C_MAX_WIDTH, uint32_t(b.maxWidth));
    setw(i, VP7C_MAX_HEIGHT, uint32_t(b.maxHeight));
    // Has to follow the two maximum sizes above, since the stored luma width and height are
    // computed from them.
    reset_stream(i);
    i->initialised = 1;
    return IALG_EOK;
}

// ---- resources ----------------------------------------------------------------------------

uint32_t trace_size(const Inst* i) { return kTraceHeader + kTraceRecord * (uint32_t(i->traceHistory) + 1u); }

// The trace buffer is a resource of its own, requested only when tracing is on; get_descriptors
// passes a trace size of 0 in the other case.
int32_t num_descriptors(IALG_Handle a) { return inst(a)->traceLevel != 0 ? 2 : 1; }

IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    if (a == nullptr || d == nullptr) return IRES_EALGFXNS;
    Inst* i = inst(a);
    VXDEC_Descriptors(d, &i->accelArgs, &i->traceArgs, reinterpret_cast<IRES_Handle>(i->accel),
                      reinterpret_cast<IRES_Handle>(i->trace), i->traceLevel != 0 ? trace_size(i) : 0);
    return IRES_OK;
}

IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    if (a == nullptr || d == nullptr || d[0].handle == nullptr) return IRES_EALGFXNS;
    Inst* i = inst(a);
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    i->accelId = i->accel->id;
    // reset_stream ran at creation, before there was an accelerator handle, so the late-acquire
    // context is completed here.
    i->lateAcquire.resourceHandle = d[0].handle;
    if (i->traceLevel != 0) {
        i->traceBuffer = VXDEC_TraceBuffer(d, &i->trace, trace_size(i));
        if (i->traceBuffer == nullptr) return IRES_EFAIL;
        CodecFrame_TraceInit(&i->ring, i->traceBuffer, kTraceHeader, kTraceRecord, uint32_t(i->traceHistory) + 1u);
    }
    // The flag keeps the acquire and release of the shared image set paired: a second
    // initialisation does not acquire again, and deinit_resources releases only what this instance
    // holds.
    if (!i->imagesHeld) {
        if (!CodecFrame_ImagesAcquire(&g_images[i->traceLevel])) return IRES_ENOMEM;
        i->imagesHeld = 1;
    }
    // Forces the controller images to be loaded at the next frame, independent of the reload value
    // that acquire reports.
    i->reloadState = 2;
    return IRES_OK;
}

IRES_Status reinit_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    if (a == nullptr || d == nullptr) return IRES_EALGFXNS;
    return d[0].handle != nullptr ? IRES_OK : IRES_EALGFXNS;
}

IRES_Status deinit_resources(IALG_Handle a, IRES_ResourceDescriptor* d) {
    if (a == nullptr || d == nullptr) return IRES_EALGFXNS;
    Inst* i = inst(a);
    d[0].handle = reinterpret_cast<IRES_Handle>(i->accel);
    if (i->imagesHeld) CodecFrame_ImagesRelease(&g_images[i->traceLevel]);
    i->imagesHeld = 0;
    return IRES_OK;
}

IRES_Status res_nothing(IALG_Handle, IRES_Handle) { return IRES_OK; }
IRES_Status res_all_nothing(IALG_Handle) { return IRES_OK; }

// ---- the accelerator ----------------------------------------------------------------------

uint32_t rb(Inst* i) { return i->accel->registerBaseAddress; }

// Clears the mailboxes and rebuilds the status table in the host's copy of the context. The table
// is given the address it has in accelerator memory, since that is where the controllers see it.
// run_frame calls this before the copy-in and again after the frame.
void mailbox_restart(Inst* i) {
    MVXHD_MailboxClear(rb(i));
    uint32_t word = 0;
    VXDEC_StatusTableReset(i->ctx + VP7C_TABLE, &word, i->accel->memoryBaseAddress + VP7A_CONTEXT + VP7C_TABLE, false);
    setw(i, VP7C_TABLE_ADDR, word);
    MVXHD_MailboxInit(rb(i), 7);
}

void hold_reset(Inst* i) {
    // Reads the register and changes only the sequencers' bits, so the other reset bits keep their
    // state. release_reset does the same in the other direction.
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) | MVXHD_RESET_SEQUENCERS);
}
void release_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) & ~MVXHD_RESET_SEQUENCERS);
}

// Can be called on any path out of run_frame: VP7C_HELD ensures that the accelerator is given back
// once per acquire.
void release(Inst* i) {
    if (cw(i, VP7C_HELD) != 0) {
        setw(i, VP7C_HELD, 0);
        i->accel->release(&i->alg, i->accel);
    }
}

const void* image(Inst* i, int k) { return CodecFrame_ImageAt(&g_images[i->traceLevel], uint32_t(k)); }
uint32_t image_size(Inst* i, int k) { return kImages[i->traceLevel][k].size; }

// Each entry names an image, its controller, its destination and whether it is data or program.
// All pass through the same staging area, one after the other. On controller 1 the main program
// starts at 0x220 instead of 0x100 because kPiece is loaded at 0x100.
void load_sequencer_images(Inst* i) {
    struct Piece {
        int img;
        uint8_t seq;
        uint32_t dst, type;
    } const pieces[] = {
        {kData1, 0, 0x400010, MVXHD_LOAD_DATA}, {kData2, 0, 0x401F00, MVXHD_LOAD_DATA},
        {kData3, 0, 0x402000, MVXHD_LOAD_DATA}, {kPiece, 1, 0x100, MVXHD_LOAD_PROGRAM},
        {kData4, 1, 0x403F00, MVXHD_LOAD_DATA}, {kStub1, 0, 0x000, MVXHD_LOAD_PROGRAM},
        {kProg1, 0, 0x100, MVXHD_LOAD_PROGRAM}, {kStub2, 1, 0x000, MVXHD_LOAD_PROGRAM},
        {kProg2, 1, 0x220, MVXHD_LOAD_PROGRAM},
    };
    for (const Piece& p : pieces)
        MVXHD_LoadImage(i->accel, image(i, p.img), image_size(i, p.img), VP7A_STAGING, p.dst, p.type, p.seq, 2, 0);
}

void load_static_tables(Inst* i) {
    IRES_VXACC2_Handle h = i->accel;
    MVXHD_CopyIn(h, VP7A_TABLE3, image(i, kT3), image_size(i, kT3), 1);
    MVXHD_CopyIn(h, VP7A_TABLE2, image(i, kT2), image_size(i, kT2), 1);
    MVXHD_CopyIn(h, VP7A_TABLE1, image(i, kT1), image_size(i, kT1), 1);
    MVXHD_CopyIn(h, VP7A_TABLE4, image(i, kT4), image_size(i, kT4), 1);
    // Copies a fixed 5248 bytes. Starting at 0x25480 they end at 0x26900, just below the staging
    // area of the state block at 0x26A00.
    MVXHD_CopyIn(h, VP7A_TABLE5, image(i, kT5), 5248, 1);
}

// Works in two steps: the host copies the block to a staging area in accelerator memory, then the
// sequencer's DMA takes it from there into ICONT1's data memory. The wait at the end keeps the
// frame from starting on a half-loaded block.
void restore_state(Inst* i) {
    MVXHD_CopyIn(i->accel, VP7A_STATE, i->state, VP7_STATE_SIZE, 1);
    uint32_t s = MVXHD_SeqLoadDmaSetup(VP7_STATE_SEQ_OFFSET, i->accel->memoryBaseAddress + VP7A_STATE, VP7_STATE_SIZE,
                                       MVXHD_LOAD_DATA, 0, rb(i), 2);
    MVXHD_SeqLoadDmaStart(s, 0, rb(i), 2);
    MVXHD_SeqLoadDmaWait(0, rb(i), 2);
}

// The reverse of restore_state. The DMA must have finished before the host reads the staging area,
// and the accelerator must still be held, so run_frame calls this before release.
void save_state(Inst* i) {
    uint32_t s = MVXHD_SeqLoadDmaSetup(i->accel->memoryBaseAddress + VP7A_STATE, VP7_STATE_SEQ_OFFSET, VP7_STATE_SIZE,
                                       MVXHD_LOAD_SAVE, 0, rb(i), 2);
    MVXHD_SeqLoadDmaStart(s, 0, rb(i), 2);
    MVXHD_SeqLoadDmaWait(0, rb(i), 2);
    MVXHD_CopyOut(i->accel, i->state, VP7A_STATE, VP7_STATE_SIZE, 1);
}

// ---- trace --------------------------------------------------------------------------------

void trace_start(Inst* i) {
    if (i->traceLevel == 0 || i->traceBuffer == nullptr) return;
    IRES_VXACC2_Handle h = i->accel;
    uint8_t* t = i->traceBuffer;
    VXDEC_Wr(t, 0, 0xC0DECDEBu);
    VXDEC_Wr(t, 4, trace_size(i));
    std::memcpy(t + 8, "VP7D\0\0", 6);
    t[14] = 2;
    t[15] = 0;
    VXDEC_Wr(t, 16, uint32_t(uintptr_t(i)));
    VXDEC_Wr(t, 20, h->memoryBaseAddress);
    VXDEC_Wr(t, 24, h->memoryBaseAddress + VP7A_TRACE_RECORD);
    VXDEC_Wr(t, 28, kTraceRecord);
    VXDEC_Wr(t, 32, i->traceLevel);
    // 0 while a frame is in progress; trace_end sets it to 1 once the record is in the ring, so a
    // reader of the buffer can tell the two apart.
    VXDEC_Wr(t, 44, 0);
    setw(i, VP7C_TRACE_RECORD, h->memoryBaseAddress + VP7A_TRACE_RECORD);
    for (uint32_t k = 0; k < kTraceRecord; k += 4) *VXDEC_Accel(h, VP7A_TRACE_RECORD + k) = 0;
    VXDEC_TraceEvent(h, VP7A_TRACE_RECORD, 5, kTraceRecord - 24);
    VXDEC_TraceEvent(h, VP7A_TRACE_RECORD, 1, kTraceRecord - 24);
}

void trace_event(Inst* i, uint8_t code) {
    if (i->traceLevel != 0 && i->traceBuffer != nullptr)
        VXDEC_TraceEvent(i->accel, VP7A_TRACE_RECORD, code, kTraceRecord - 24);
}

// Stores the record in the ring (before the state block is staged over it).
void trace_end(Inst* i) {
    if (i->traceLevel == 0 || i->traceBuffer == nullptr) return;
    uint8_t rec[kTraceRecord];
    VXDEC_LoadBlock(i->accel, rec, VP7A_TRACE_RECORD, kTraceRecord);
    CodecFrame_TraceWrite(&i->ring, rec);
    i->framesTraced++;
    VXDEC_Wr(i->traceBuffer, 36, uint32_t(i->ring.lastIndex));
    VXDEC_Wr(i->traceBuffer, 40, i->framesTraced);
    VXDEC_Wr(i->traceBuffer, 44, 1);
}

// ---- process ------------------------------------------------------------------------------

uint32_t header_bytes(const Inst* i) { return i->frameHeaderFlag ? (i->fileHeaderFlag ? 12u : 4u) : 0u; }

// Leaves the error in the context, where a later MFI_GETSTATUS finds it, as well as in the
// caller's arguments. It returns the failure code so that callers can end with it.
int32_t fail(Inst* i, VIDDEC3_OutArgs* out, uint32_t err) {
    exterr(i, err);
    if (out != nullptr) out->extendedError = int32_t(err);
    return MFI_EFAIL;
}

// Collects all causes in one word instead of stopping at the first, except where going on would
// mean reading through a null pointer or a structure of the wrong size. process has already made
// sure that outArgs is not null.
bool check_call(Inst* i, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    uint32_t d = 0;
    if (inBufs == nullptr || outBufs == nullptr || inArgs == nullptr) {
        detail(i, D_MISSING);
        return false;
    }
    if (outArgs->size != int32_t(sizeof(VIDDEC3_OutArgs)) || inArgs->size != int32_t(sizeof(VIDDEC3_InArgs))) {
        detail(i, D_ARGSIZE);
        return false;
    }
    // An id of 0 cannot be accepted because 0 marks an empty slot in the id table and ends the
    // lists in outArgs.
    if (inArgs->inputID == 0 || inArgs->numBytes < 1) d |= D_ID;
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    if (in.buf == nullptr || in.bufSize.bytes < 1) d |= D_INPUT;
    if (inBufs->numBufs != 1) d |= D_INCOUNT;
    if (in.memType != MFI_MEMTYPE_RAW && in.memType != MFI_MEMTYPE_TILEDPAGE) d |= D_INTYPE;
    if (i->displayBufsMode != 1 && i->displayBufsMode != 2) d |= D_DISPLAY;
    // A header-only call writes no picture, so its output buffers are not looked at. Operating
    // mode 2 needs a third, raw buffer besides luma and chroma.
    if (cw(i, VP7C_HEADER_MODE) != 1) {
        bool mode2 = cw(i, VP7C_OPMODE) == 2;
        const MFI_SingleBufDesc& y = outBufs->descs[0];
        const MFI_SingleBufDesc& uv = outBufs->descs[1];
        if (y.buf == nullptr || uv.buf == nullptr || (mode2 && outBufs->descs[2].buf == nullptr)) d |= D_OUTPTR;
        if (mode2 && outBufs->descs[2].bufSize.bytes == 0) d |= D_OUTSIZE;
        if (outBufs->numBufs != (mode2 ? 3 : 2)) d |= D_OUTCOUNT;
        for (const MFI_SingleBufDesc* p : {&y, &uv}) {
            if (p->memType < 0 || p->memType > 4) d |= D_OUTTYPE;
            else if (p->memType == MFI_MEMTYPE_RAW || p->memType == MFI_MEMTYPE_TILEDPAGE) {
                if (p->bufSize.bytes < 1) d |= D_OUTSIZE;
            } else if (p->bufSize.tileMem.width <= 0 || p->bufSize.tileMem.height <= 0) {
                d |= D_TILEDSIZE;
            }
        }
        if (mode2 && outBufs->descs[2].memType != MFI_MEMTYPE_RAW) d |= D_OUTTYPE;
        if (i->prevY >= 0 && (y.memType != i->prevY || uv.memType != i->prevUV)) d |= D_TYPECHANGE;
    }
    detail(i, d);
    return d == 0;
}

// Runs instead of decoding while flushing is set. Each call gives back one held buffer id with a
// success code. When none is left, the stream is reset, which also ends the flushing state, and
// IVP7VDEC_ERR_FLUSHED tells the caller to stop. reset_stream leaves the detail words alone, so
// D_FLUSHED survives it.
int32_t flush_step(Inst* i, VIDDEC3_OutArgs* out) {
    out->outputID[0] = 0;
    out->freeBufID[0] = 0;
    int32_t held[3];
    uint32_t n = VXDEC_IdsHeld(&i->ids, held);
    if (n > 0) {
        // One buffer per call; the others stay for the next.
        out->freeBufID[0] = held[0];
        out->freeBufID[1] = 0;
        if (n > 1) i->ids.S[0] = uint32_t(held[1]);
        if (n > 2) i->ids.S[1] = uint32_t(held[2]);
        out->outBufsInUseFlag = 0;
        return MFI_EOK;
    }
    detail(i, D_FLUSHED);
    reset_stream(i);
    return fail(i, out, IVP7VDEC_ERR_FLUSHED);
}

// Frame start and run; 0, or -1 with the extended error set (the
// accelerator released).
int32_t run_frame(Inst* i, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                  VIDDEC3_OutArgs* out) {
    IRES_VXACC2_Handle h = i->accel;
    IALG_Handle a = &i->alg;
    uint32_t reload = 2;
    h->acquire(a, h, &i->lateAcquire, &reload, &i->lastReload);
    i->lastReload = reload;
    // Set before the context is copied in, so the accelerator's copy holds 1 as well. The copy-out
    // after the frame brings that value back, and the final release still finds the accelerator
    // marked as held.
    setw(i, VP7C_HELD, 1);
    i->regBase = h->registerBaseAddress;
    i->memBase = h->memoryBaseAddress;
    i->resetControl = h->resetControlAddress;
    // After either reload value the controllers need a reset, their images and the state block
    // again. With any other value the frame continues on what is already loaded.
    if (reload == 1 || reload == 2) {
        if (h->reset(a, h) != 1) {
            release(i);
            return fail(i, out, IVP7VDEC_ERR_RESET);
        }
        i->reloadState = uint8_t(reload);
        i->restoreState = 1;
    }
    if (MVXHD_ClockUpdateLow3(h) != 0) {
        release(i);
        return fail(i, out, IVP7VDEC_ERR_CLOCK);
    }
    if (!MVXHD_CheckStandbyBounded(rb(i), 1000)) {
        release(i);
        return fail(i, out, IVP7VDEC_ERR_STANDBY);
    }
    bool reloading = reload == 1 || reload == 2;
    // The controllers stay in reset while their program and data memories are being filled, so
    // they do not run a partly loaded image.
    if (reloading) hold_reset(i);
    mailbox_restart(i);
    if (i->reloadState != 0) {
        load_sequencer_images(i);
        i->reloadState = 0;
    }
    if (reloading) {
        // These four words are set in the host's copy only and reach the accelerator with the copy
        // of the whole context below.
        setw(i, VP7C_REQUEST0, 1);
        setw(i, VP7C_REQUEST1, 1);
        setw(i, VP7C_STARTUP0, 1);
        setw(i, VP7C_STARTUP1, 1);
        release_reset(i);
    }
    MVXHD_SyncControlInit(rb(i));
    MVXHD_SyncIrqEnable(h);
    h->configure(a, h, VP7DEC_Callback, i);

    trace_start(i);
    // Cleared before each frame so that a marker found after the wait can only come from this
    // frame's completion callback.
    setw(i, VP7C_MARKER, 0);
    setw(i, VP7C_DECODED_MARK, 0);
    setw(i, VP7C_DECODE_STATUS, 0);
    setw(i, VP7C_CODE, 0);
    MVXHD_CopyIn(h, VP7A_CONTEXT, i->ctx, VP7_CONTEXT_SIZE, 1);
    // STREAM_STARTED becomes 1 only in the accelerator's copy and returns to the host with the
    // copy-out. If the call fails before that, the host still holds 0 and the next frame sets the
    // stream up again.
    if (cw(i, VP7C_STREAM_STARTED) == 0) {
        *aw(i, VP7C_FRAME_TYPE) = 0;
        *aw(i, VP7C_REFRESH) = 0;
        *aw(i, VP7C_STREAM_STARTED) = 1;
    }
    for (uint32_t off : {VP7C_LUMA_WIDTH, VP7C_HEIGHT, VP7C_MAX_WIDTH, VP7C_MAX_HEIGHT, VP7C_OPMODE, VP7C_HEADER_MODE,
                         VP7C_DISPLAY_WIDTH, VP7C_SKIP_MODE})
        *aw(i, off) = cw(i, off);
    if (i->restoreState) {
        restore_state(i);
        i->restoreState = 0;
    }
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    const uint8_t* data = reinterpret_cast<const uint8_t*>(in.buf);
    uint32_t hdr = header_bytes(i);
    if (i->frameHeaderFlag && VXDEC_Rd(data, 0) == 0) {
        detail(i, D_FRAMESIZE);
        release(i);
        return fail(i, out, IVP7VDEC_ERR_FRAMESIZE);
    }
    *aw(i, VP7C_INPUT_ID) = uint32_t(inArgs->inputID);
    *aw(i, VP7C_IN_HOST) = uint32_t(uintptr_t(data + hdr));
    *aw(i, VP7C_IN_PHYS) = VXDEC_Phys(data) + hdr;
    // A call with no more bytes than the header gives 0 instead of wrapping around: 10 bytes with
    // a 12-byte header is 0, not 4294967294. The partition word below takes bits 4 to 23 of the
    // first frame word, so 0x00012345 gives 0x1234; with fewer than 4 bytes that word is not read.
    uint32_t bytes = uint32_t(inArgs->numBytes) > hdr ? uint32_t(inArgs->numBytes) - hdr : 0u;
    *aw(i, VP7C_BYTES) = bytes;
    *aw(i, VP7C_PARTITION) = bytes >= 4 ? (VXDEC_Rd(data + hdr, 0) >> 4) & 0xFFFFFu : 0u;
    // The output addresses go straight to the accelerator's copy, because the context has been
    // copied already. Tiled buffers use the pitch of their type; raw ones use the stored luma
    // width, for chroma too.
    if (cw(i, VP7C_HEADER_MODE) != 1) {
        const MFI_SingleBufDesc& y = outBufs->descs[0];
        const MFI_SingleBufDesc& uv = outBufs->descs[1];
        *aw(i, VP7C_Y_HOST) = uint32_t(uintptr_t(y.buf));
        *aw(i, VP7C_UV_HOST) = uint32_t(uintptr_t(uv.buf));
        *aw(i, VP7C_Y_PHYS) = VXDEC_Phys(y.buf);
        *aw(i, VP7C_UV_PHYS) = VXDEC_Phys(uv.buf);
        *aw(i, VP7C_Y_TILED) = VXDEC_Tiled(y.memType) ? 1 : 0;
        *aw(i, VP7C_UV_TILED) = VXDEC_Tiled(uv.memType) ? 1 : 0;
        *aw(i, VP7C_Y_PITCH) = VXDEC_Tiled(y.memType) ? VXDEC_TiledPitch(y.memType) : cw(i, VP7C_LUMA_WIDTH);
        *aw(i, VP7C_UV_PITCH) = VXDEC_Tiled(uv.memType) ? VXDEC_TiledPitch(uv.memType) : cw(i, VP7C_LUMA_WIDTH);
        *aw(i, VP7C_REGION) = VXDEC_BufferRegion(VXDEC_Phys(data), in.memType, VXDEC_Phys(y.buf), y.memType,
                                                 VXDEC_Phys(uv.buf), uv.memType);
        if (cw(i, VP7C_OPMODE) == 2) {
            *aw(i, VP7C_MB_HOST) = uint32_t(uintptr_t(outBufs->descs[2].buf));
            *aw(i, VP7C_MB_PHYS) = VXDEC_Phys(outBufs->descs[2].buf);
            *aw(i, VP7C_MB_SIZE) = uint32_t(outBufs->descs[2].bufSize.bytes);
        }
        // Translates four consecutive words, VP7C_SHOWN_Y, VP7C_SHOWN_UV, VP7C_REF_Y and
        // VP7C_REF_UV, from host to physical addresses. A zero means there is no such picture and
        // stays zero instead of being translated.
        for (uint32_t k = 0; k < 4; k++) {
            uint32_t v = cw(i, VP7C_SHOWN_Y + 4 * k);
            *aw(i, VP7C_PHYS_SHOWN_Y + 4 * k) = v != 0 ? VXDEC_Phys(reinterpret_cast<void*>(uintptr_t(v))) : 0;
        }
        if ((uintptr_t(y.buf) & 15u) || (uintptr_t(uv.buf) & 15u)) {
            detail(i, D_ALIGN);
            release(i);
            return fail(i, out, IVP7VDEC_ERR_ARGS);
        }
    }
    load_static_tables(i);
    trace_event(i, 2);
    if (reloading) {
        for (uint32_t round = 0;
             *aw(i, VP7C_STARTUP0) != 0 && *aw(i, VP7C_STARTUP1) != 0 && MVXHD_PollRound("VP7 start-up", round); round++) {
        }
        *aw(i, VP7C_REQUEST0) = 0;
        *aw(i, VP7C_REQUEST1) = 0;
    }
    MVXHD_WaitStandby(rb(i));
    trace_event(i, 3);
    MVXHD_FrameStart(rb(i));
    if (h->wait(a, h, &i->lateAcquire) != 1) {
        release(i);
        return fail(i, out, IVP7VDEC_ERR_WAIT);
    }
    uint32_t err = 0;
    // A missing marker means that the wait ended without the completion callback having run. The
    // error is kept aside until the context has been copied back, since the copy would overwrite
    // it.
    if (*aw(i, VP7C_MARKER) != 0xABCDu) err = IVP7VDEC_ERR_MARKER;
    else *aw(i, VP7C_DECODED_MARK) = 1;
    mailbox_restart(i);
    uint8_t table[256];
    // mailbox_restart has just rebuilt the status table in the host's copy, and the copy-out below
    // overwrites it with the table the controllers used. Saving it and putting it back keeps the
    // fresh one.
    std::memcpy(table, i->ctx + VP7C_TABLE, 256);
    MVXHD_CopyOut(h, i->ctx, VP7A_CONTEXT, VP7_CONTEXT_SIZE, 1);
    std::memcpy(i->ctx + VP7C_TABLE, table, 256);
    setw(i, VP7C_EXTERR, cw(i, VP7C_EXTERR) | err);
    // The staging area of the state block runs from 0x26A00 to 0x27E00 and so covers the first 256
    // bytes of the trace record at 0x27D00. The record therefore has to be read before save_state.
    trace_end(i);
    save_state(i);
    release(i);
    return MFI_EOK;
}

int32_t process(IALG_Handle a, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    for (uint32_t off : {VP7C_EXTERR, VP7C_DETAIL0, VP7C_DETAIL1, VP7C_DETAIL2}) setw(i, off, 0);
    if (outArgs == nullptr) {
        detail(i, D_MISSING);
        exterr(i, IVP7VDEC_ERR_ARGS);
        return MFI_EFAIL;
    }
    outArgs->extendedError = 0;
    // The ids and the byte count are written only if the structure has the expected size; a caller
    // with another size gets just the extended error.
    if (outArgs->size == int32_t(sizeof(VIDDEC3_OutArgs))) {
        outArgs->outputID[0] = 0;
        outArgs->freeBufID[0] = 0;
        outArgs->bytesConsumed = 0;
    }
    // The container header is parsed on the host without the accelerator, and the call ends there.
    // headerPending is cleared only after a successful parse, so after an error the next call is
    // again expected to bring the header.
    if (i->fileHeaderFlag && i->headerPending) {
        if (inBufs == nullptr || inBufs->numBufs < 1 || inBufs->descs[0].buf == nullptr) {
            detail(i, D_MISSING);
            return fail(i, outArgs, IVP7VDEC_ERR_ARGS);
        }
        int32_t size = inBufs->descs[0].bufSize.bytes;
        // Uses the smaller of the buffer size and the byte count given by the caller, so the
        // parser does not go beyond either.
        if (inArgs != nullptr && inArgs->numBytes < size) size = inArgs->numBytes;
        static const char* const kCodes[] = {"VP70", "VP71", nullptr};
        VXDEC_Container c{};
        int32_t r = VXDEC_ParseContainer(reinterpret_cast<const uint8_t*>(inBufs->descs[0].buf), size, kCodes,
                                         int32_t(cw(i, VP7C_MAX_WIDTH)), int32_t(cw(i, VP7C_MAX_HEIGHT)), &c);
        if (r != 0) {
            if (r & VXDEC_HDR_SHORT) detail(i, D_INPUT);
            if (r & VXDEC_HDR_WIDTH) detail(i, D_HDRWIDTH);
            if (r & VXDEC_HDR_HEIGHT) detail(i, D_HDRHEIGHT);
            return fail(i, outArgs, IVP7VDEC_ERR_HEADER);
        }
        setw(i, VP7C_WIDTH16, c.width16);
        setw(i, VP7C_HEIGHT16, c.height16);
        i->headerPending = 0;
        if (outArgs->size == int32_t(sizeof(VIDDEC3_OutArgs))) outArgs->bytesConsumed = int32_t(VXDEC_CONTAINER_HEADER);
        return MFI_EOK;
    }
    if (!i->initialised) {
        detail(i, D_NOTINIT);
        return fail(i, outArgs, IVP7VDEC_ERR_UNINITIALISED);
    }
    if (i->flushing) return flush_step(i, outArgs);
    if (!check_call(i, inBufs, outBufs, inArgs, outArgs)) return fail(i, outArgs, IVP7VDEC_ERR_ARGS);
    bool headersOnly = cw(i, VP7C_HEADER_MODE) == 1;
    if (!headersOnly) {
        // Recorded only after check_call has accepted the buffers, so a refused call does not
        // change which types the stream is tied to.
        i->prevY = outBufs->descs[0].memType;
        i->prevUV = outBufs->descs[1].memType;
    }
    uint32_t id = uint32_t(inArgs->inputID);
    VXDEC_IdsStart(&i->ids, id);
    if (run_frame(i, inBufs, outBufs, inArgs, outArgs) != MFI_EOK) {
        // The frame never ran: its buffer is not kept.
        i->ids.S[0] = i->ids.S[0] == id ? 0 : i->ids.S[0];
        i->ids.S[1] = i->ids.S[1] == id ? 0 : i->ids.S[1];
        return MFI_EFAIL;
    }
    uint32_t hdr = header_bytes(i);
    uint32_t err = cw(i, VP7C_EXTERR);
    // The controllers count from the first byte after the frame header, so the header is added
    // back: 1000 bytes consumed behind a 4-byte header are reported as 1004.
    outArgs->bytesConsumed = int32_t(cw(i, VP7C_CONSUMED) + hdr);
    bool skipped = cw(i, VP7C_SKIP_MODE) == 9 && cw(i, VP7C_OUTPUT_FLAG) == 0;
    // Nothing is shown in these two cases, so the caller gets its own buffer back at once. Its id
    // goes into the first free place of the list, after an id that VXDEC_IdsEnd may have put
    // there, and a 0 closes the list.
    if (headersOnly || skipped) {
        VXDEC_IdsEnd(&i->ids, id, true, false, false, outArgs->outputID, outArgs->freeBufID);
        outArgs->outputID[0] = 0;
        if (outArgs->freeBufID[0] == 0) outArgs->freeBufID[0] = int32_t(id);
        else outArgs->freeBufID[1] = int32_t(id);
        // The buffer of this call is free already: the table must not free it again.
        for (uint32_t& s : i->ids.S)
            if (s == id) s = 0;
        outArgs->freeBufID[2] = 0;
        outArgs->extendedError = int32_t(err);
        // Bit 15 of the extended error decides the return code; with other bits alone the call
        // succeeds and the caller finds them in extendedError.
        return (err & 0x8000u) ? MFI_EFAIL : MFI_EOK;
    }
    bool repeat = cw(i, VP7C_DECODE_STATUS) == 2;
    // Sizes in macroblocks become pixels: 40 columns and 30 rows give 640 by 480. A size from a
    // container header, when not zero, is passed as the display size in place of these.
    int32_t pw = int32_t(16 * cw(i, VP7C_MB_COLS)), ph = int32_t(16 * cw(i, VP7C_MB_ROWS));
    VXDEC_VpFrame f{cw(i, VP7C_FRAME_TYPE) != 0,
                    cw(i, VP7C_REFRESH) != 0,
                    repeat,
                    err,
                    int32_t(cw(i, VP7C_LUMA_WIDTH)),
                    int32_t(cw(i, VP7C_HEIGHT)),
                    int32_t(cw(i, VP7C_Y_PITCH)),
                    int32_t(cw(i, VP7C_UV_PITCH)),
                    pw,
                    ph,
                    cw(i, VP7C_WIDTH16) ? int32_t(cw(i, VP7C_WIDTH16)) : pw,
                    cw(i, VP7C_HEIGHT16) ? int32_t(cw(i, VP7C_HEIGHT16)) : ph,
                    i->displayBufsMode,
                    i->ctx + VP7C_SHOWN_Y};
    // VXDEC_VpFrameEnd gets a pointer into the context instead of separate values, so the picture
    // address words must stay next to each other.
    static_assert(VP7C_SHOWN_UV == VP7C_SHOWN_Y + 4);
    err = VXDEC_VpFrameEnd(&i->ids, id, outBufs->descs[0], outBufs->descs[1], f, outArgs);
    exterr(i, err);
    // A repeated picture also returns a failure, even without an error bit, after the output
    // arguments have been filled in.
    return (err & 0x8000u) || repeat ? MFI_EFAIL : MFI_EOK;
}

// ---- control ------------------------------------------------------------------------------

int32_t control(IALG_Handle a, MFI_Cmd cmd, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* st) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    // A status query must not clear the error words, as it is the way to read what the previous
    // call left there.
    if (cmd != MFI_GETSTATUS)
        for (uint32_t off : {VP7C_EXTERR, VP7C_DETAIL0, VP7C_DETAIL1, VP7C_DETAIL2}) setw(i, off, 0);
    if (cmd != MFI_RESET && cmd != MFI_FLUSH && cmd != 7 &&
        (st == nullptr || (st->size != int32_t(sizeof(VIDDEC3_Status)) && st->size != int32_t(sizeof(IVP7VDEC_Status))))) {
        detail(i, 2);
        exterr(i, IVP7VDEC_ERR_CONTROL);
        return MFI_EFAIL;
    }
    if (cmd == MFI_SETPARAMS || cmd == MFI_SETDEFAULT || cmd == MFI_GETBUFINFO || cmd == MFI_GETDYNPARAMSDEFAULT ||
        cmd == MFI_SETLATEACQUIREARG) {
        if (dyn == nullptr) {
            exterr(i, IVP7VDEC_ERR_ARGS);
            return MFI_EFAIL;
        }
        if (dyn->size != int32_t(sizeof(VIDDEC3_DynamicParams))) {
            detail(i, 1);
            exterr(i, IVP7VDEC_ERR_CONTROL);
            return MFI_EFAIL;
        }
    }
    int32_t lumaW = int32_t(cw(i, VP7C_LUMA_WIDTH)), sh = int32_t(cw(i, VP7C_HEIGHT));
    switch (cmd) {
    case MFI_GETSTATUS: {
        st->extendedError = int32_t(cw(i, VP7C_EXTERR));
        st->maxNumDisplayBufs = 2;
        st->maxOutArgsDisplayBufs = 2;
        st->outputHeight = int32_t(cw(i, VP7C_OUT_HEIGHT));
        st->outputWidth = int32_t(cw(i, VP7C_OUT_WIDTH));
        st->frameRate = st->bitRate = st->contentType = 0;
        st->sampleAspectRatioHeight = st->sampleAspectRatioWidth = st->bitRange = 0;
        st->forceChromaFormat = 9;
        st->operatingMode = int32_t(cw(i, VP7C_OPMODE));
        st->displayDelay = 0;
        st->inputDataMode = st->outputDataMode = 3;
        st->numInputDataUnits = st->numOutputDataUnits = 1;
        st->configurationID = 1;
        st->decDynamicParams = VIDDEC3_DynamicParams{};
        st->decDynamicParams.size = 48;
        st->decDynamicParams.decodeHeader = int32_t(cw(i, VP7C_HEADER_MODE));
        st->decDynamicParams.displayWidth = int32_t(cw(i, VP7C_DISPLAY_WIDTH));
        st->decDynamicParams.frameSkipMode = int32_t(cw(i, VP7C_SKIP_MODE));
        st->decDynamicParams.lateAcquireArg = i->lateArg;
        if (st->size == int32_t(sizeof(IVP7VDEC_Status))) {
            auto* x = reinterpret_cast<IVP7VDEC_Status*>(st);
            x->detail[0] = cw(i, VP7C_DETAIL0);
            x->detail[1] = cw(i, VP7C_DETAIL1);
            x->detail[2] = cw(i, VP7C_DETAIL2);
            x->decodeStatus = cw(i, VP7C_DECODE_STATUS);
            // Without tracing the four trace fields keep whatever the caller had in them.
            if (i->traceLevel != 0) {
                x->traceLevel = i->traceLevel;
                x->traceHistoryFrames = i->traceHistory;
                x->traceBufferAddr = int32_t(uintptr_t(i->traceBuffer));
                // Reports only the part of the buffer that holds data: all of it once the ring has
                // wrapped, the used bytes before that, and the bare 52-byte header when no record
                // has been written.
                x->traceBufferSize = int32_t(i->ring.wrapped ? trace_size(i) : i->ring.used ? i->ring.used : kTraceHeader);
            }
        }
        return MFI_EOK;
    }
    case MFI_SETPARAMS: {
        // Each field is judged separately. A refused one keeps its old setting and adds its detail
        // bit, but valid fields in the same call still take effect although the call returns
        // MFI_EUNSUPPORTED.
        bool refused = false;
        if (dyn->decodeHeader != 0 && dyn->decodeHeader != 1 && dyn->decodeHeader != 256) {
            detail(i, 4);
            refused = true;
        } else if (dyn->decodeHeader == 256) {
            // The value 256 asks for a container header at the next process call. An instance
            // created without fileHeaderFlag accepts it and simply goes on with normal decoding.
            if (i->fileHeaderFlag) i->headerPending = 1;
            setw(i, VP7C_HEADER_MODE, 0);
        } else {
            setw(i, VP7C_HEADER_MODE, uint32_t(dyn->decodeHeader));
        }
        // 0 stands for the stored luma width. Other values must be a multiple of 128 and not below
        // that width: with a maximum width of 1920 it is 2048, so 2176 is accepted and 1920 or
        // 2100 is refused.
        if (dyn->displayWidth != 0 && (dyn->displayWidth % 128 != 0 || dyn->displayWidth < lumaW)) {
            detail(i, 8);
            refused = true;
        } else {
            setw(i, VP7C_DISPLAY_WIDTH, uint32_t(dyn->displayWidth));
        }
        if (dyn->frameSkipMode != 0 && dyn->frameSkipMode != 9) detail(i, 16), refused = true;
        else setw(i, VP7C_SKIP_MODE, uint32_t(dyn->frameSkipMode));
        if (dyn->newFrameFlag != 0) detail(i, 32), refused = true;
        i->lateArg = -1;
        if (refused) {
            exterr(i, IVP7VDEC_ERR_CONTROL);
            return MFI_EUNSUPPORTED;
        }
        return MFI_EOK;
    }
    case MFI_RESET:
        reset_stream(i);
        i->initialised = 1;
        return MFI_EOK;
    case MFI_SETDEFAULT:
        i->lateArg = -1;
        setw(i, VP7C_DISPLAY_WIDTH, 0);
        setw(i, VP7C_HEADER_MODE, 0);
        setw(i, VP7C_SKIP_MODE, 0);
        return MFI_EOK;
    case MFI_FLUSH:
        // Only switches process over to flush_step; the held buffers are handed back one by one in
        // the calls that follow.
        i->flushing = 1;
        setw(i, VP7C_FRAME_TYPE, 0);
        return MFI_EOK;
    case MFI_GETBUFINFO: {
        int32_t w = cw(i, VP7C_DISPLAY_WIDTH) ? int32_t(cw(i, VP7C_DISPLAY_WIDTH)) : lumaW;
        VXDEC_VpBufInfo(&st->bufInfo, int32_t(cw(i, VP7C_MAX_WIDTH)), int32_t(cw(i, VP7C_MAX_HEIGHT)), w, sh,
                        cw(i, VP7C_OPMODE) == 2);
        st->maxNumDisplayBufs = 1;
        st->maxOutArgsDisplayBufs = 1;
        return MFI_EOK;
    }
    case MFI_GETVERSION:
        // Needs 110 bytes, the text and its terminating zero, and writes nothing into a smaller
        // buffer.
        if (st->data.buf == nullptr || st->data.bufSize < int32_t(kVersionLen + 1)) {
            detail(i, 128);
            exterr(i, IVP7VDEC_ERR_VERSION);
            return MFI_EFAIL;
        }
        std::memset(st->data.buf, 0, kVersionLen + 1);
        std::memcpy(st->data.buf, kVersionText, kVersionLen);
        return MFI_EOK;
    case 7:
        return MFI_EUNSUPPORTED;
    case MFI_GETDYNPARAMSDEFAULT:
        st->decDynamicParams = VIDDEC3_DynamicParams{};
        st->decDynamicParams.size = 48;
        st->decDynamicParams.lateAcquireArg = -1;
        return MFI_EOK;
    case MFI_SETLATEACQUIREARG:
        i->lateArg = -1;
        // -1 is the only accepted value, so lateArg is -1 after this command whether it succeeds
        // or fails.
        if (dyn->lateAcquireArg != -1) {
            detail(i, 64);
            exterr(i, IVP7VDEC_ERR_CONTROL);
            return MFI_EFAIL;
        }
        return MFI_EOK;
    default:
        return MFI_EFAIL;
    }
}

} // namespace

extern "C" {

// Stores the code and the completion marker in the accelerator's copy.
void VP7DEC_Callback(IALG_Handle alg, void* arg) {
    Inst* i = static_cast<Inst*>(arg);
    uint32_t code = MVXHD_CompletionAck(i->accel->registerBaseAddress);
    *aw(i, VP7C_CODE) = code;
    *aw(i, VP7C_MARKER) = 0xABCDu;
    // Comes last because run_frame reads the marker as soon as its wait returns, so both words
    // have to be in place by then.
    i->accel->done(alg, i->accel);
}

void VP7DEC_probe(IALG_Handle alg, VP7DEC_Probe* out) {
    Inst* i = inst(alg);
    out->context = i->ctx;
    out->state = i->state;
    out->traceBuffer = i->traceBuffer;
    out->lastReload = i->lastReload;
}

// The entries for activation and deactivation do nothing, and there is no function for moving an
// instance: its late-acquire context holds the instance's own address, so the memory must stay
// where it was at creation.
IVIDDEC3_Fxns mvxhd_vp7dec_fxns = {
    {const_cast<int*>(&kImplementation), alg_nothing, alg_alloc, nullptr, alg_nothing, alg_free, alg_init, nullptr,
     num_alloc},
    process,
    control,
};

// The activation entries do nothing because the accelerator is not held between frames: run_frame
// acquires it for each frame and releases it before returning.
IRES_Fxns mvxhd_vp7dec_iresFxns = {
    const_cast<int*>(&kImplementation), get_descriptors, num_descriptors, init_resources, reinit_resources,
    deinit_resources, res_nothing, res_all_nothing, res_nothing, res_all_nothing,
};

} // extern "C"
