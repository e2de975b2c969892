// The VP6 decoder (see vp6dec.h; the layout it shares with the controllers
// is vp6dec_accel.h).
#include "vp6dec.h"

#include <cstring>
#include <initializer_list>

#include "codec_frame.h"
#include "hw_access.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"
#include "vp6dec_accel.h"
#include "vxdec_common.h"

namespace {

// The memory the algorithm asks for, and the ceiling for Inst: a larger instance record needs this
// raised, or the static_assert below stops the build.
constexpr uint32_t kRecordBytes = 8752;
// Sizes in bytes. The record is cleared as 32-bit words, so its size has to stay a multiple of 4:
// 296 / 4 = 74 words.
constexpr uint32_t kTraceHeader = 60, kTraceRecord = 296;
constexpr uint32_t kVersionLen = 109;
// The array has 110 bytes. A shorter text is padded with zeros, and one too long for the array
// does not compile.
const char kVersionText[kVersionLen + 1] =
    "@(#) mvxhd_vp6dec 01.00.00.00 corvan M3 half of the VP6 decoder, release build of " __DATE__ " ";
// Both function tables at the end carry the address of this constant, which marks them as
// belonging to one implementation.
constexpr int kImplementation = 0x5606;

// Detail word 0 bits.
enum : uint32_t {
    // Several bits can be set for one call. D_MULTI differs from the others that check_call
    // collects: it is recorded without refusing the call.
    D_MISSING = 0x80, D_ARGSIZE = 0x100, D_ID = 0x200, D_NOTINIT = 0x400, D_INPUT = 0x800, D_MULTI = 0x1000,
    D_INTYPE = 0x2000, D_DISPLAY = 0x4000, D_OUTPTR = 0x8000, D_OUTSIZE = 0x10000, D_OUTCOUNT = 0x20000,
    D_OUTTYPE = 0x40000, D_TILEDSIZE = 0x80000, D_TYPECHANGE = 0x100000, D_HDRWIDTH = 0x800000,
    D_HDRHEIGHT = 0x1000000, D_FLUSHED = 0x40000000,
};

// ---- images -------------------------------------------------------------------------------

enum { kData, kPiece, kStub1, kProg1, kStub2, kProg2, kEcd, kCalc, kMc, kPstack, kNumImages };
// Builds one level's row by pasting the level into the image names. The entries follow the order
// of the enum above, which indexes the row. The last four images are the same for each level.
#define VP6_LEVEL(l)                                                                                                 \
    {                                                                                                                \
        {MVXHD_Vp6DecL##l##Data, MVXHD_VP6DECL##l##DATA_BYTES}, {MVXHD_Vp6DecL##l##Piece, MVXHD_VP6DECL##l##PIECE_BYTES}, \
            {MVXHD_Vp6DecL##l##Stub1, MVXHD_VP6DECL##l##STUB1_BYTES},                                                \
            {MVXHD_Vp6DecL##l##Prog1, MVXHD_VP6DECL##l##PROG1_BYTES},                                                \
            {MVXHD_Vp6DecL##l##Stub2, MVXHD_VP6DECL##l##STUB2_BYTES},                                                \
            {MVXHD_Vp6DecL##l##Prog2, MVXHD_VP6DECL##l##PROG2_BYTES},                                                \
            {MVXHD_Vp6DecEcdTable, MVXHD_VP6DECECDTABLE_BYTES}, {MVXHD_Vp6DecCalcTable, MVXHD_VP6DECCALCTABLE_BYTES}, \
            {MVXHD_Vp6DecMcTable, MVXHD_VP6DECMCTABLE_BYTES}, {MVXHD_Vp6DecPstack, MVXHD_VP6DECPSTACK_BYTES},        \
    }
const CodecFrame_Image kImages[5][kNumImages] = {VP6_LEVEL(0), VP6_LEVEL(1), VP6_LEVEL(2), VP6_LEVEL(3), VP6_LEVEL(4)};
#undef VP6_LEVEL
// One set per trace level, shared by the instances of that level. init_resources takes a hold on
// it and deinit_resources gives it up.
CodecFrame_ImageSet g_images[5] = {
    {kImages[0], kNumImages, nullptr, 0, {}}, {kImages[1], kNumImages, nullptr, 0, {}},
    {kImages[2], kNumImages, nullptr, 0, {}}, {kImages[3], kNumImages, nullptr, 0, {}},
    {kImages[4], kNumImages, nullptr, 0, {}},
};

// ---- the instance record -------------------------------------------------------------------

struct Inst {
    // Must stay first: the framework's handle is the address of this member, and inst casts it
    // back to the record.
    IALG_Obj alg;
    uint8_t* context;
    uint8_t* geometry;
    uint32_t initialised;
    // The host's copy of the decoder context. It goes to the accelerator before a frame and comes
    // back after it, so what the controllers change in between is not visible here.
    uint8_t ctx[VP6_CONTEXT_SIZE];
    // host bookkeeping
    IRES_VXACC2_Handle accel;
    // VXDEC_Descriptors gets the address of these arguments, so they live in the instance rather
    // than on a stack.
    IRES_VXACC2_ProtocolArgs accelArgs;
    int32_t accelId;
    IRES_YieldContext lateAcquire;
    IRES_YieldContext* lateAcquirePtr;
    // reloadState is 0 when the programs are loaded; 1 or 2 is a reload still owed, kept until the
    // start-up step in run_frame is over. headerPending makes the next process call parse a
    // container header.
    uint8_t reloadState, fileHeaderFlag, frameHeaderFlag, headerPending;
    IRES_TILEDMEMORY_ProtocolArgs traceArgs;
    IRES_TILEDMEMORY_Handle trace;
    uint8_t* traceBuffer;
    CodecFrame_Trace ring;
    // The working copy of the buffer ids; sync_ids mirrors it into the context.
    VXDEC_Ids ids;
    uint32_t lastReload;
    // 0 means that the caller set none, and GETBUFINFO then uses the luma width.
    int32_t displayWidth;
    uint8_t flushing, imagesHeld, traceLevel, traceHistory;
};
static_assert(sizeof(Inst) <= kRecordBytes, "the instance fits its memory record");
// With the 16-byte alignment that alg_init demands of the record, offset 16 keeps the context
// 16-byte aligned as well.
static_assert(offsetof(Inst, ctx) == 16);

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
uint32_t cw(const Inst* i, uint32_t off) { return VXDEC_Rd(i->ctx, off); }
void setw(Inst* i, uint32_t off, uint32_t v) { VXDEC_Wr(i->ctx, off, v); }
uint32_t gw(const Inst* i, uint32_t off) { return cw(i, VP6C_GEOMETRY + off); }
// Detail bits accumulate over a call, while exterr replaces the whole word. process clears both at
// its start, and so does control except for GETSTATUS.
void detail(Inst* i, uint32_t bits) { setw(i, VP6C_DETAIL0, cw(i, VP6C_DETAIL0) | bits); }
void exterr(Inst* i, uint32_t v) { setw(i, VP6C_EXTERR, v); }

// Serves for a null parameter pointer and as the base on which alg_init lays the caller's record.
// The extended fields are 0: no container header, no frame header, no trace.
IVP6VDEC_Params default_params() {
    IVP6VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{88, 1088, 1920, 300000, 15000000, 1, 9, 0, 0, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    return p;
}

// The result can point into storage, so storage has to outlive it.
const IALG_Params* params_or_default(const IALG_Params* p, IVP6VDEC_Params* storage) {
    if (p != nullptr) return p;
    *storage = default_params();
    return reinterpret_cast<const IALG_Params*>(storage);
}

// ---- creation -----------------------------------------------------------------------------

int32_t num_alloc() { return 1; }

// Used by both alg_alloc and alg_free, so the memory is described the same way when it is given
// back.
IALG_MemRec record(void* base) { return IALG_MemRec{kRecordBytes, 16, IALG_EXTERNAL, IALG_PERSIST, base}; }

int32_t alg_alloc(const IALG_Params* params, IALG_Fxns**, IALG_MemRec* memTab) {
    IVP6VDEC_Params d;
    const IALG_Params* p = params_or_default(params, &d);
    // 72 is the base record and 88 the extended one; no other size is taken.
    if (p->size != 72 && p->size != 88) return -1;
    if (memTab != nullptr) memTab[0] = record(nullptr);
    return 1;
}

int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    if (a == nullptr || memTab == nullptr) return -1;
    memTab[0] = record(a);
    return 1;
}

void alg_nothing(IALG_Handle) {}

// The output geometry: the picture with a 48-pixel border, rows rounded to 128.
void set_geometry(Inst* i) {
    uint32_t maxW = cw(i, VP6C_MAX_WIDTH), maxH = cw(i, VP6C_MAX_HEIGHT);
    uint8_t* g = i->ctx + VP6C_GEOMETRY;
    // 223 is 2 * 48 for the border plus 127 to round up to 128. For 1920 the sum is 2143 and the
    // result 2048; for 64 it is 287 and 256.
    VXDEC_Wr(g, VP6G_LUMA_WIDTH, (maxW + 223) & ~127u);
    VXDEC_Wr(g, VP6G_CHROMA_WIDTH, (maxW + 223) & ~127u);
    VXDEC_Wr(g, VP6G_HEIGHT, maxH + 96);
    VXDEC_Wr(g, VP6G_MAX_WIDTH, maxW);
    VXDEC_Wr(g, VP6G_MAX_HEIGHT, maxH);
}

// Puts the stream state back to that of a new instance, for alg_init, the reset command and the
// end of a flush. It derives the geometry from the maximum sizes in the context, so those have to
// be set first. Header mode and display width are left alone.
void reset_stream(Inst* i) {
    set_geometry(i);
    std::memset(&i->ids, 0, sizeof i->ids);
    for (uint32_t k = 0; k < 20; k++) setw(i, VP6C_INPUT_IDS + 4 * k, 0), setw(i, VP6C_OUTPUT_IDS + 4 * k, 0);
    setw(i, VP6C_FRAMES, 0);
    // With no decoded frame on record, check_call lets the next frame use other output memory
    // types.
    setw(i, VP6C_DECODED, 0);
    setw(i, VP6C_LATE_ARG, uint32_t(-1));
    // During alg_init the accelerator handle is still null, and init_resources fills it in later.
    // A later reset picks up the stored handle.
    i->lateAcquire = IRES_YieldContext{&i->alg, reinterpret_cast<IRES_Handle>(i->accel), nullptr, nullptr, nullptr};
    i->lateAcquirePtr = &i->lateAcquire;
    i->flushing = 0;
}

int32_t alg_init(IALG_Handle a, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* params) {
    if (a == nullptr || memTab == nullptr) return IALG_EFAIL;
    IVP6VDEC_Params d;
    const IALG_Params* pp = params_or_default(params, &d);
    int32_t size = pp->size;
    if (size != 72 && size != 88) return IALG_EFAIL;
    IVP6VDEC_Params p = default_params();
    // A 72-byte record overwrites the base part and leaves the extended defaults in place.
    std::memcpy(&p, pp, size_t(size));
    VIDDEC3_Params& b = p.viddec3Params;
    if (b.maxWidth < 64 || b.maxWidth > 1920 || b.maxHeight < 64 || b.maxHeight > 1088) return IALG_EFAIL;
    if (b.dataEndianness != 1 || b.forceChromaFormat != 9 || (b.operatingMode != 0 && b.operatingMode != 2))
        return IALG_EFAIL;
    if (b.displayDelay != 0 && b.displayDelay != -1) return IALG_EFAIL;
    if (b.inputDataMode != 3 || b.outputDataMode != 3 || b.errorInfoMode != 0) return IALG_EFAIL;
    if (b.displayBufsMode != 1 && b.displayBufsMode != 2) return IALG_EFAIL;
    // The instance must lie at the start of the one record asked for, on a 16-byte boundary.
    if (memTab[0].base != a || (uintptr_t(a) & 15u) != 0) return IALG_EFAIL;
    if (size == 88) {
        // The casts turn a negative value into a large one, so one comparison refuses both ends of
        // the range.
        if (uint32_t(p.fileHeaderFlag) > 1 || uint32_t(p.frameHeaderFlag) > 1 || uint32_t(p.traceLevel) > 4 ||
            uint32_t(p.traceHistoryFrames) > 10)
            return IALG_EFAIL;
    } else {
        p.fileHeaderFlag = p.traceLevel = p.traceHistoryFrames = p.frameHeaderFlag = 0;
    }
    // A display delay of -1 is the same as 0, also in the caller's record.
    if (b.displayDelay == -1 && params != nullptr) const_cast<VIDDEC3_Params*>(reinterpret_cast<const VIDDEC3_Params*>(params))->displayDelay = 0;
    Inst* i = inst(a);
    IALG_Fxns* fxns = i->alg.fxns;
    // Clears everything after the framework's own header, so the fields below have to be set after
    // this.
    std::memset(reinterpret_cast<uint8_t*>(i) + sizeof(IALG_Obj), 0, sizeof(Inst) - sizeof(IALG_Obj));
    i->alg.fxns = fxns;
    i->context = i->ctx;
    i->geometry = i->ctx + VP6C_GEOMETRY;
    i->fileHeaderFlag = uint8_t(p.fileHeaderFlag);
    i->frameHeaderFlag = uint8_t(p.frameHeaderFlag);
    i->traceLevel = uint8_t(p.traceLevel);
    i->traceHistory = uint8_t(p.traceHistoryFrames);
    i->ctx[VP6C_TRACE_LEVEL] = i->traceLevel;
    i->ctx[VP6C_TRACE_HISTORY] = i->traceHistory;
    setw(i, VP6C_OPMODE, uint32_t(b.operatingMode));
    setw(i, VP6C_DELAY, 0);
    setw(i, VP6C_DISPLAY_MODE, uint32_t(b.displayBufsMode));
    setw(i, VP6C_MAX_WIDTH, uint32_t(b.maxWidth));
    setw(i, VP6C_MAX_HEIGHT, uint32_t(b.maxHeight));
    if (i->traceLevel != 0) {
        i->ctx[VP6C_TRACE_HEADER] = 1;
        // The index reads 0xFF until trace_end stores that of a real record, and the write
        // position starts just behind the 60-byte header.
        i->ctx[VP6C_TRACE_INDEX] = 0xFF;
        setw(i, VP6C_TRACE_POS, kTraceHeader);
    }
    i->initialised = 1;
    reset_stream(i);
    return IALG_EOK;
}

// ---- resources ----------------------------------------------------------------------------

uint32_t trace_size(const Inst* i) { return kTraceHeader + kTraceRecord * (uint32_t(i->traceHistory) + 1u); }

int32_t num_descriptors(IALG_Handle a) { return inst(a)->traceLevel != 0 ? 2 : 1; }

IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    if (a == nullptr || d == nullptr) return IRES_EALGFXNS;
    Inst* i = inst(a);
    VXDEC_Descriptors(d, &i->accelArgs, &i->traceArgs, reinterpret_cast<IRES_Handle>(i->accel),
                      reinterpret_cast<IRES_Handle>(i->trace), i->traceLevel != 0 ? trace_size(i) : 0);
    return IRES_OK;
}

// Takes the granted resources and prepares the first frame. The trace buffer comes before the
// images, so a failure there returns with no new hold on the image set.
IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    if (a == nullptr || d == nullptr || d[0].handle == nullptr) return IRES_EALGFXNS;
    Inst* i = inst(a);
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    i->accelId = i->accel->id;
    i->lateAcquire.resourceHandle = d[0].handle;
    if (i->traceLevel != 0) {
        i->traceBuffer = VXDEC_TraceBuffer(d, &i->trace, trace_size(i));
        if (i->traceBuffer == nullptr) return IRES_EFAIL;
        // The context stores addresses as 32-bit words. The first record lies 60 bytes into the
        // buffer.
        setw(i, VP6C_TRACE_BUFFER, uint32_t(uintptr_t(i->traceBuffer)));
        setw(i, VP6C_TRACE_FIRST, uint32_t(uintptr_t(i->traceBuffer)) + kTraceHeader);
        CodecFrame_TraceInit(&i->ring, i->traceBuffer, kTraceHeader, kTraceRecord, uint32_t(i->traceHistory) + 1u);
    }
    // The flag keeps a second call from taking another hold on the image set, since
    // deinit_resources gives up just one.
    if (!i->imagesHeld) {
        if (!CodecFrame_ImagesAcquire(&g_images[i->traceLevel])) return IRES_ENOMEM;
        i->imagesHeld = 1;
    }
    // Forces a full load for the first frame, even if acquire reports that no reload is needed.
    i->reloadState = 2;
    return IRES_OK;
}

// Checks that an accelerator handle is present and keeps the one stored by init_resources.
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

// The table lies in the host's context, but the address given for it is its place in accelerator
// memory: 0x100 + 0x1EEC + 160 = 0x208C from the base. The next copy of the context takes the
// table there.
void status_table_reset(Inst* i) {
    uint32_t addr = i->accel->memoryBaseAddress + VP6A_CONTEXT + VP6C_GEOMETRY + VP6G_TABLE;
    uint32_t word = 0;
    VXDEC_StatusTableReset(i->ctx + VP6C_GEOMETRY + VP6G_TABLE, &word, addr, false);
    setw(i, VP6C_GEOMETRY + VP6G_TABLE_ADDR, word);
}

// run_frame calls this before a frame and again after it, so messages left over are cleared on
// both sides.
void mailbox_restart(Inst* i) {
    MVXHD_MailboxClear(rb(i));
    status_table_reset(i);
    MVXHD_MailboxInit(rb(i), 7);
}

// Reads, changes and writes back, so the register's other bits keep their values; release_reset
// clears the same bits again.
void hold_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) | MVXHD_RESET_SEQUENCERS);
}
void release_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) & ~MVXHD_RESET_SEQUENCERS);
}

// Does nothing unless the accelerator is held. The flag lives in the context, and run_frame sets
// it before the copy in, so it comes back with the context that read_back fetches.
void release(Inst* i) {
    if (cw(i, VP6C_HELD) != 0) {
        setw(i, VP6C_HELD, 0);
        i->accel->release(&i->alg, i->accel);
    }
}

// The address comes from the acquired set, so init_resources must have run; the size comes from
// the constant table.
const void* image(Inst* i, int k) { return CodecFrame_ImageAt(&g_images[i->traceLevel], uint32_t(k)); }
uint32_t image_size(Inst* i, int k) { return kImages[i->traceLevel][k].size; }

// The program set of the trace level: each piece staged by descriptor 0,
// then into its sequencer by load-DMA channel 2.
void load_programs(Inst* i) {
    struct Piece {
        // Each sequencer's stub goes to its address 0 and is staged in the first area, while its
        // program is staged in the second.
        int img;
        uint8_t seq;
        uint32_t dst, type, staging;
    } const pieces[] = {
        {kData, 0, 0x400700, MVXHD_LOAD_DATA, VP6A_STAGING},   {kPiece, 1, 0x100, MVXHD_LOAD_PROGRAM, VP6A_STAGING},
        {kStub1, 0, 0x000, MVXHD_LOAD_PROGRAM, VP6A_STAGING},  {kProg1, 0, 0x030, MVXHD_LOAD_PROGRAM, VP6A_STAGING2},
        {kStub2, 1, 0x000, MVXHD_LOAD_PROGRAM, VP6A_STAGING},  {kProg2, 1, 0x3A00, MVXHD_LOAD_PROGRAM, VP6A_STAGING2},
    };
    for (const Piece& p : pieces)
        MVXHD_LoadImage(i->accel, image(i, p.img), image_size(i, p.img), p.staging, p.dst, p.type, p.seq, 2, 0);
}

// The words the host writes into the accelerator's copy after the copy in
// and reads back after the copy back.
const uint32_t kFixedSet[] = {VP6C_IN_PHYS, VP6C_Y_PHYS, VP6C_UV_PHYS, VP6C_MB_PHYS, VP6C_BYTES, VP6C_CONSUMED,
                              VP6C_DECODED, 0x1E5C, 0x1E60, 0x1E64, 0x1E68, 0x1E6C, VP6C_HEADER_MODE, 0x1E80, 0x1E84,
                              0x1E88, 0x1E8C, 0x1E90, VP6C_STARTUP0, 0x1EE8, 0x1EEC, 0x1EF0, 0x1EF4, 0x1F58, 0x1F5C,
                              0x1F78, 0x1F7C, 0x1F80, 0x1F84};

// Puts the context and the tables into accelerator memory for one frame. It runs for each frame,
// also when no programs are reloaded.
void load_sequencer_images(Inst* i, uint32_t reload) {
    IRES_VXACC2_Handle h = i->accel;
    MVXHD_CopyIn(h, VP6A_CONTEXT, i->ctx, VP6_CONTEXT_SIZE, 1);
    for (uint32_t off : kFixedSet) *VXDEC_Accel(h, VP6A_CONTEXT + off) = cw(i, off);
    MVXHD_CopyIn(h, VP6A_ECD_TABLE, image(i, kEcd), image_size(i, kEcd), 1);
    MVXHD_CopyIn(h, VP6A_CALC_TABLE, image(i, kCalc), image_size(i, kCalc), 1);
    MVXHD_CopyIn(h, VP6A_MC_TABLE, image(i, kMc), image_size(i, kMc), 1);
    // This image goes in only with a full reload; after reload 1, or with none owed, the
    // accelerator keeps what it has.
    if (reload == 2) MVXHD_CopyIn(h, VP6A_PSTACK, image(i, kPstack), image_size(i, kPstack), 1);
}

void read_back(Inst* i) {
    IRES_VXACC2_Handle h = i->accel;
    // Replaces the whole host context, error words included, which is why run_frame saves those
    // first.
    MVXHD_CopyOut(h, i->ctx, VP6A_CONTEXT, VP6_CONTEXT_SIZE, 1);
    for (uint32_t off : kFixedSet) setw(i, off, *VXDEC_Accel(h, VP6A_CONTEXT + off));
    for (uint32_t off : {VP6C_WIDTH16, VP6C_HEIGHT16, VP6C_OUT_WIDTH, VP6C_OUT_HEIGHT})
        setw(i, off, *VXDEC_Accel(h, VP6A_CONTEXT + off));
}

// ---- trace --------------------------------------------------------------------------------

void trace_start(Inst* i) {
    if (i->traceLevel == 0 || i->traceBuffer == nullptr) return;
    IRES_VXACC2_Handle h = i->accel;
    uint8_t* t = i->traceBuffer;
    // The identifying part is written once in the life of the instance; the fields after this
    // block are written again for each frame.
    if (i->ctx[VP6C_TRACE_HEADER]) {
        VXDEC_Wr(t, 0, 0xC0DECDEBu);
        std::memcpy(t + 8, "VP6D\0\0", 6);
        t[14] = 2;
        t[15] = 0;
        VXDEC_Wr(t, 16, uint32_t(uintptr_t(i)));
        VXDEC_Wr(t, 24, uint32_t(uintptr_t(i->ctx)));
        VXDEC_Wr(t, 32, kTraceRecord);
        VXDEC_Wr(t, 40, i->traceLevel);
        i->ctx[VP6C_TRACE_HEADER] = 0;
    }
    VXDEC_Wr(t, 4, trace_size(i));
    VXDEC_Wr(t, 20, h->memoryBaseAddress);
    VXDEC_Wr(t, 28, h->memoryBaseAddress + VP6A_TRACE_RECORD);
    // 0 marks a frame in progress and trace_end writes 1. A frame that fails before trace_end
    // leaves the 0 in place.
    VXDEC_Wr(t, 52, 0);
    // Has to be in the host's context before load_sequencer_images copies it in.
    setw(i, VP6C_TRACE_RECORD, h->memoryBaseAddress + VP6A_TRACE_RECORD);
    // Clears the earlier contents of the record before this frame's first event is added.
    for (uint32_t k = 0; k < kTraceRecord; k += 4) *VXDEC_Accel(h, VP6A_TRACE_RECORD + k) = 0;
    VXDEC_TraceEvent(h, VP6A_TRACE_RECORD, 5, kTraceRecord - 24);
    VXDEC_TraceEvent(h, VP6A_TRACE_RECORD, 1, kTraceRecord - 24);
}

void trace_event(Inst* i, uint8_t code) {
    if (i->traceLevel != 0 && i->traceBuffer != nullptr)
        VXDEC_TraceEvent(i->accel, VP6A_TRACE_RECORD, code, kTraceRecord - 24);
}

// Moves the finished record from accelerator memory into the ring. It has to run after read_back,
// which would overwrite the context words set here, and before release, after which the
// accelerator may belong to another instance.
void trace_end(Inst* i) {
    if (i->traceLevel == 0 || i->traceBuffer == nullptr) return;
    // Added before the record is copied out, so it is part of what the ring keeps.
    trace_event(i, 8);
    uint8_t rec[kTraceRecord];
    VXDEC_LoadBlock(i->accel, rec, VP6A_TRACE_RECORD, kTraceRecord);
    CodecFrame_TraceWrite(&i->ring, rec);
    uint32_t frames = cw(i, VP6C_TRACE_FRAMES) + 1;
    setw(i, VP6C_TRACE_FRAMES, frames);
    i->ctx[VP6C_TRACE_INDEX] = uint8_t(i->ring.lastIndex);
    setw(i, VP6C_TRACE_POS, i->ring.writePos);
    uint8_t* t = i->traceBuffer;
    VXDEC_Wr(t, 44, uint32_t(i->ring.lastIndex));
    VXDEC_Wr(t, 48, frames);
    VXDEC_Wr(t, 52, 1);
}

// ---- process ------------------------------------------------------------------------------

uint32_t header_bytes(const Inst* i) { return i->frameHeaderFlag ? (i->fileHeaderFlag ? 12u : 4u) : 0u; }

// Records the error and returns the failure code, so a caller can return the result directly. The
// output arguments are written only when their size matches.
int32_t fail(Inst* i, VIDDEC3_OutArgs* out, uint32_t err) {
    exterr(i, err);
    if (out != nullptr && out->size == int32_t(sizeof(VIDDEC3_OutArgs))) out->extendedError = int32_t(err);
    return MFI_EFAIL;
}

// Checks the call (detail bits of the context); false when it is refused.
bool check_call(Inst* i, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    // This check and the next return at once because the rest reads these structures. The later
    // ones gather their bits, so one call can report several faults.
    if (inBufs == nullptr || outBufs == nullptr || inArgs == nullptr || outArgs == nullptr) {
        detail(i, D_MISSING);
        return false;
    }
    if (inArgs->size != int32_t(sizeof(VIDDEC3_InArgs)) || outArgs->size != int32_t(sizeof(VIDDEC3_OutArgs))) {
        detail(i, D_ARGSIZE);
        return false;
    }
    uint32_t d = 0, d1 = 0;
    if (inArgs->inputID == 0 || inArgs->numBytes <= 0) d |= D_ID;
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    if (inBufs->numBufs < 1 || in.buf == nullptr || in.bufSize.bytes <= 0) d |= D_INPUT;
    if (inBufs->numBufs > 1) d |= D_MULTI;
    if (in.memType != MFI_MEMTYPE_RAW && in.memType != MFI_MEMTYPE_TILEDPAGE) d |= D_INTYPE;
    int32_t mode = int32_t(cw(i, VP6C_DISPLAY_MODE));
    if ((mode != 1 && mode != 2) || (mode == 2 && outArgs->displayBufs.pBufDesc[0] == nullptr)) d |= D_DISPLAY;
    // Clears bit 0 of the caller's access mask, also when the call is refused in the end.
    if (inBufs->numBufs >= 1) inBufs->descs[0].accessMask &= ~1;
    // A header-only call writes no picture, so its output buffers are not examined.
    if (cw(i, VP6C_HEADER_MODE) != 1) {
        bool mode2 = cw(i, VP6C_OPMODE) == 2;
        const MFI_SingleBufDesc& y = outBufs->descs[0];
        const MFI_SingleBufDesc& uv = outBufs->descs[1];
        if (y.buf == nullptr || uv.buf == nullptr) d |= D_OUTPTR;
        if (mode2 && (outBufs->descs[2].buf == nullptr || outBufs->descs[2].bufSize.bytes <= 0)) d |= D_OUTPTR;
        if (outBufs->numBufs != (mode2 ? 3 : 2)) d |= D_OUTCOUNT;
        for (const MFI_SingleBufDesc* p : {&y, &uv}) {
            if (p->memType < 0 || p->memType > 4) d |= D_OUTTYPE;
            else if (p->memType == MFI_MEMTYPE_RAW || p->memType == MFI_MEMTYPE_TILEDPAGE) {
                // Raw and paged buffers give their size in bytes, the other types as a width and a
                // height.
                if (p->bufSize.bytes <= 0) d |= D_OUTSIZE;
            } else if (p->bufSize.tileMem.width <= 0 || p->bufSize.tileMem.height <= 0) {
                d |= D_TILEDSIZE;
            }
        }
        if (mode2 && outBufs->descs[2].memType != MFI_MEMTYPE_RAW) d |= D_OUTTYPE;
        // Tiled planes have to start on a 16-byte boundary; a failure goes into the second detail
        // word.
        if ((VXDEC_Tiled(y.memType) && (uintptr_t(y.buf) & 15u)) || (VXDEC_Tiled(uv.memType) && (uintptr_t(uv.buf) & 15u)))
            d1 |= 1;
        // After a decoded frame the output memory types have to stay the same until reset_stream
        // clears the flag.
        if (cw(i, VP6C_DECODED) != 0 &&
            (uint32_t(y.memType) != cw(i, VP6C_PREV_YTYPE) || uint32_t(uv.memType) != cw(i, VP6C_PREV_UVTYPE)))
            d |= D_TYPECHANGE;
    }
    detail(i, d);
    setw(i, VP6C_DETAIL1, cw(i, VP6C_DETAIL1) | d1);
    // D_MULTI is masked out: extra inputs are reported, but the call goes on with the first one.
    return (d & ~uint32_t(D_MULTI)) == 0 && d1 == 0;
}

// The flush steps: every buffer still held, then the end of the flush.
int32_t flush_step(Inst* i, VIDDEC3_OutArgs* out) {
    if (out == nullptr || out->size != int32_t(sizeof(VIDDEC3_OutArgs))) {
        detail(i, D_ARGSIZE);
        return fail(i, out, IVP6VDEC_ERR_ARGS);
    }
    out->outputID[0] = 0;
    out->freeBufID[0] = 0;
    int32_t held[3];
    uint32_t n = VXDEC_IdsHeld(&i->ids, held);
    // While ids are held they go back as a zero-terminated list with MFI_EOK. Once none is
    // reported, the call fails with the flushed code, which tells the caller that the flush is
    // over, and the next call decodes again.
    if (n > 0) {
        for (uint32_t k = 0; k < n; k++) out->freeBufID[k] = held[k];
        out->freeBufID[n] = 0;
        out->outBufsInUseFlag = 0;
        return MFI_EOK;
    }
    detail(i, D_FLUSHED);
    i->flushing = 0;
    reset_stream(i);
    return fail(i, out, IVP6VDEC_ERR_FLUSHED);
}

// Copies the ids into the context. process calls it before run_frame so that the copy in carries
// them, and again at the end to store the ids as the frame left them.
void sync_ids(Inst* i) {
    setw(i, VP6C_FRAMES, i->ids.n);
    setw(i, VP6C_INPUT_IDS, i->ids.S[0]);
    setw(i, VP6C_INPUT_IDS + 4, i->ids.S[1]);
    setw(i, VP6C_OUTPUT_IDS, i->ids.candidate);
}

// One frame on the accelerator; 0, or -1 with the extended error set.
int32_t run_frame(Inst* i, VIDDEC3_OutArgs* out) {
    // The order is acquire, reset and load if needed, copy in, start, wait, copy back, release.
    // Each failure path releases the accelerator before it returns.
    IRES_VXACC2_Handle h = i->accel;
    IALG_Handle a = &i->alg;
    // Stands for a full reload unless acquire stores another value.
    uint32_t reload = 2;
    h->acquire(a, h, i->lateAcquirePtr, &reload, &i->lastReload);
    i->lastReload = reload;
    // Set before the first check that can fail, since release does nothing without it.
    setw(i, VP6C_HELD, 1);
    setw(i, VP6C_ACCEL_ID, uint32_t(h->id));
    setw(i, VP6C_REG_BASE, h->registerBaseAddress);
    setw(i, VP6C_MEM_BASE, h->memoryBaseAddress);
    setw(i, VP6C_RESET_CTL, h->resetControlAddress);
    setw(i, VP6C_RELOAD, reload);
    // A 0 from acquire does not cancel a reload still owed, such as the 2 from init_resources or
    // one left by a frame that failed before start-up.
    if (reload != 0) i->reloadState = uint8_t(reload);
    trace_start(i);
    if (MVXHD_CheckStandbyVp6(h) != 0) {
        release(i);
        return fail(i, out, IVP6VDEC_ERR_STANDBY);
    }
    // Follows the owed state and not this call's answer: with reload 0 and reloadState 2 the
    // programs are loaded, but the reset below is skipped.
    bool reloading = i->reloadState != 0;
    if (reload == 1 || reload == 2) {
        if (h->reset(a, h) != 1) {
            release(i);
            return fail(i, out, IVP6VDEC_ERR_RESET);
        }
    }
    // The sequencers must not run while load_programs overwrites their memory.
    if (reloading) hold_reset(i);
    MVXHD_ClockUpdateLow3(h);
    // Comes before load_sequencer_images, because the copy in carries the status table that this
    // resets.
    mailbox_restart(i);
    if (reloading) {
        load_programs(i);
        *VXDEC_Accel(h, VP6A_FRAME_WORD) = 0xFFFF;
        // The controllers clear the two start-up words once they run.
        setw(i, VP6C_STARTUP0, 1);
        setw(i, VP6C_STARTUP1, 1);
        // The sequencers leave reset here, before the context is in place. The 0xFFFF in the frame
        // word stands until the start-up wait below ends and the host writes 0.
        release_reset(i);
    }
    MVXHD_SyncControlInit(rb(i));
    MVXHD_SyncIrqEnable(h);
    h->configure(a, h, VP6DEC_Callback, i);
    // Cleared before the frame starts, so that the callback's 1 cannot be lost.
    setw(i, VP6C_FINISHED, 0);
    load_sequencer_images(i, i->reloadState);
    trace_event(i, 2);
    if (reloading) {
        // Watches the accelerator's copy, which the controllers change.
        volatile uint32_t* s0 = VXDEC_Accel(h, VP6A_CONTEXT + VP6C_STARTUP0);
        volatile uint32_t* s1 = VXDEC_Accel(h, VP6A_CONTEXT + VP6C_STARTUP1);
        // Goes on once either word reads 0, or when MVXHD_PollRound grants no further round.
        for (uint32_t round = 0; *s0 != 0 && *s1 != 0 && MVXHD_PollRound("VP6 start-up", round); round++) {
        }
        *VXDEC_Accel(h, VP6A_FRAME_WORD) = 0;
        // A frame that failed before this point leaves the reload owed to the next one.
        i->reloadState = 0;
    }
    MVXHD_WaitStandby(rb(i));
    MVXHD_FrameStart(rb(i));
    // The callback sets the flag for code 0xABCD alone. After another code it stays 0 and the loop
    // waits again, until wait returns something other than 1.
    while (cw(i, VP6C_FINISHED) == 0) {
        if (h->wait(a, h, i->lateAcquirePtr) != 1) {
            release(i);
            return fail(i, out, IVP6VDEC_ERR_WAIT);
        }
    }
    if (MVXHD_CheckStandbyVp6(h) != 0) {
        release(i);
        return fail(i, out, IVP6VDEC_ERR_STANDBY);
    }
    mailbox_restart(i);
    uint32_t keep[4] = {cw(i, VP6C_EXTERR), cw(i, VP6C_DETAIL0), cw(i, VP6C_DETAIL1), cw(i, VP6C_DETAIL2)};
    read_back(i);
    // The host's own error words of this call survive the read-back.
    setw(i, VP6C_EXTERR, cw(i, VP6C_EXTERR) | keep[0]);
    setw(i, VP6C_DETAIL0, cw(i, VP6C_DETAIL0) | keep[1]);
    setw(i, VP6C_DETAIL1, cw(i, VP6C_DETAIL1) | keep[2]);
    setw(i, VP6C_DETAIL2, cw(i, VP6C_DETAIL2) | keep[3]);
    trace_end(i);
    release(i);
    return MFI_EOK;
}

int32_t process(IALG_Handle a, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    for (uint32_t off : {VP6C_EXTERR, VP6C_DETAIL0, VP6C_DETAIL1, VP6C_DETAIL2}) setw(i, off, 0);
    // Sets empty results first, so a later failure leaves no ids or byte count from an earlier
    // call.
    if (outArgs != nullptr && outArgs->size == int32_t(sizeof(VIDDEC3_OutArgs))) {
        outArgs->extendedError = 0;
        outArgs->outputID[0] = 0;
        outArgs->freeBufID[0] = 0;
        outArgs->bytesConsumed = 0;
    }
    // Comes before the other checks: a container-header call needs no output buffers and touches
    // neither the accelerator nor the ids.
    if (i->fileHeaderFlag && i->headerPending) {
        if (inBufs == nullptr || inBufs->numBufs < 1 || inBufs->descs[0].buf == nullptr) {
            detail(i, D_MISSING);
            return fail(i, outArgs, IVP6VDEC_ERR_ARGS);
        }
        int32_t size = inBufs->descs[0].bufSize.bytes;
        // The smaller of buffer size and byte count applies: a 4096-byte buffer with 32 bytes of
        // data counts as 32.
        if (inArgs != nullptr && inArgs->numBytes < size) size = inArgs->numBytes;
        static const char* const kCodes[] = {"VP60", "VP61", "VP62", nullptr};
        VXDEC_Container c{};
        int32_t r = VXDEC_ParseContainer(reinterpret_cast<const uint8_t*>(inBufs->descs[0].buf), size, kCodes,
                                         int32_t(cw(i, VP6C_MAX_WIDTH)), int32_t(cw(i, VP6C_MAX_HEIGHT)), &c);
        if (r != 0) {
            if (r & VXDEC_HDR_SHORT) detail(i, D_INPUT);
            if (r & VXDEC_HDR_WIDTH) detail(i, D_HDRWIDTH);
            if (r & VXDEC_HDR_HEIGHT) detail(i, D_HDRHEIGHT);
            return fail(i, outArgs, IVP6VDEC_ERR_HEADER);
        }
        setw(i, VP6C_WIDTH16, c.width16);
        setw(i, VP6C_HEIGHT16, c.height16);
        // Cleared on success alone, so after a refused header the next call is parsed as a header
        // again.
        i->headerPending = 0;
        if (outArgs != nullptr && outArgs->size == int32_t(sizeof(VIDDEC3_OutArgs)))
            outArgs->bytesConsumed = int32_t(VXDEC_CONTAINER_HEADER);
        return MFI_EOK;
    }
    if (!i->initialised) {
        detail(i, D_NOTINIT);
        return fail(i, outArgs, IVP6VDEC_ERR_UNINITIALISED);
    }
    // Precedes check_call, so the calls that drain a flush may come without input and output
    // buffers.
    if (i->flushing) return flush_step(i, outArgs);
    if (!check_call(i, inBufs, outBufs, inArgs, outArgs)) {
        uint32_t e = IVP6VDEC_ERR_ARGS | ((cw(i, VP6C_DETAIL0) & D_MULTI) ? IVP6VDEC_ERR_MULTIPLE_INPUTS : 0u);
        return fail(i, outArgs, e);
    }
    if (cw(i, VP6C_DETAIL0) & D_MULTI) exterr(i, IVP6VDEC_ERR_MULTIPLE_INPUTS);
    bool headersOnly = cw(i, VP6C_HEADER_MODE) == 1;
    uint32_t hdr = header_bytes(i);
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    // The frame header is not passed on to the controllers. With a 4-byte header 1000 bytes become
    // 996, and 4 bytes or fewer become 0 instead of wrapping round.
    uint32_t bytes = uint32_t(inArgs->numBytes) > hdr ? uint32_t(inArgs->numBytes) - hdr : 0u;
    setw(i, VP6C_IN_HOST, uint32_t(uintptr_t(in.buf)) + hdr);
    setw(i, VP6C_IN_PHYS, VXDEC_Phys(in.buf) + hdr);
    setw(i, VP6C_BYTES, bytes);
    setw(i, VP6C_DECODE_STATUS, 0);
    // Null in a header-only call, which skips the block below and returns before the picture is
    // described.
    const MFI_SingleBufDesc* y = headersOnly ? nullptr : &outBufs->descs[0];
    const MFI_SingleBufDesc* uv = headersOnly ? nullptr : &outBufs->descs[1];
    if (!headersOnly) {
        setw(i, VP6C_Y_HOST, uint32_t(uintptr_t(y->buf)));
        setw(i, VP6C_UV_HOST, uint32_t(uintptr_t(uv->buf)));
        setw(i, VP6C_Y_PHYS, VXDEC_Phys(y->buf));
        setw(i, VP6C_UV_PHYS, VXDEC_Phys(uv->buf));
        if (cw(i, VP6C_OPMODE) == 2) {
            setw(i, VP6C_MB_HOST, uint32_t(uintptr_t(outBufs->descs[2].buf)));
            setw(i, VP6C_MB_PHYS, VXDEC_Phys(outBufs->descs[2].buf));
        }
        setw(i, VP6C_Y_TILED, VXDEC_Tiled(y->memType) ? 1 : 0);
        setw(i, VP6C_UV_TILED, VXDEC_Tiled(uv->memType) ? 1 : 0);
        setw(i, VP6C_Y_PITCH, VXDEC_TiledPitch(y->memType));
        setw(i, VP6C_UV_PITCH, VXDEC_TiledPitch(uv->memType));
        setw(i, VP6C_REGION, VXDEC_BufferRegion(VXDEC_Phys(in.buf), in.memType, VXDEC_Phys(y->buf), y->memType,
                                                VXDEC_Phys(uv->buf), uv->memType));
        setw(i, VP6C_PREV_YTYPE, uint32_t(y->memType));
        setw(i, VP6C_PREV_UVTYPE, uint32_t(uv->memType));
    }
    // The physical forms of the kept picture addresses (a null one stays).
    for (uint32_t k = 0; k < 4; k++) {
        // The four words are luma and chroma of the shown picture and of the reference, at 0x1ECC
        // to 0x1ED8; their physical forms go to 0x1F78 to 0x1F84.
        uint32_t v = cw(i, VP6C_SHOWN_Y + 4 * k);
        setw(i, VP6C_PHYS_SHOWN_Y + 4 * k, v != 0 ? VXDEC_Phys(reinterpret_cast<void*>(uintptr_t(v))) : 0);
    }
    uint32_t id = uint32_t(inArgs->inputID);
    VXDEC_IdsStart(&i->ids, id);
    i->ids.k = cw(i, VP6C_DELAY);
    sync_ids(i);
    if (run_frame(i, outArgs) != MFI_EOK) return MFI_EFAIL;
    setw(i, VP6C_DECODED, 1);
    // Read again because read_back has replaced the context.
    i->ids.k = cw(i, VP6C_DELAY);
    if (headersOnly) {
        // A header-only call keeps no picture, so its id goes straight back to the caller.
        outArgs->freeBufID[0] = int32_t(id);
        outArgs->freeBufID[1] = 0;
        VXDEC_IdsHeld(&i->ids, outArgs->freeBufID + 1);
        std::memset(&i->ids, 0, sizeof i->ids);
        outArgs->freeBufID[1] = 0;
        // The controllers' input starts behind the frame header, so its length is added to their
        // count.
        outArgs->bytesConsumed = int32_t(cw(i, VP6C_CONSUMED) + hdr);
        sync_ids(i);
        return MFI_EOK;
    }
    // The picture.
    outArgs->bytesConsumed = int32_t(cw(i, VP6C_CONSUMED) + hdr);
    int32_t lw = int32_t(gw(i, VP6G_LUMA_WIDTH));
    // The macroblock counts give a size in whole units of 16: 11 columns and 9 rows are 176 x 144.
    // It is used below for a width or height word that is 0.
    int32_t pw = int32_t(16 * gw(i, VP6G_MB_COLS)), ph = int32_t(16 * gw(i, VP6G_MB_ROWS));
    VXDEC_VpFrame f{i->ctx[VP6C_FRAME_TYPE] != 0,
                    cw(i, VP6C_REFRESH) != 0,
                    cw(i, VP6C_DECODE_STATUS) == 2,
                    cw(i, VP6C_EXTERR),
                    lw,
                    int32_t(gw(i, VP6G_HEIGHT)),
                    VXDEC_Tiled(y->memType) ? int32_t(VXDEC_TiledPitch(y->memType)) : lw,
                    VXDEC_Tiled(uv->memType) ? int32_t(VXDEC_TiledPitch(uv->memType)) : lw,
                    pw,
                    ph,
                    cw(i, VP6C_WIDTH16) ? int32_t(cw(i, VP6C_WIDTH16)) : pw,
                    cw(i, VP6C_HEIGHT16) ? int32_t(cw(i, VP6C_HEIGHT16)) : ph,
                    int32_t(cw(i, VP6C_DISPLAY_MODE)),
                    i->ctx + VP6C_SHOWN_Y};
    // VXDEC_VpFrameEnd gets one pointer to the shown-picture addresses, so the luma and chroma
    // words have to be adjacent.
    static_assert(VP6C_SHOWN_UV == VP6C_SHOWN_Y + 4);
    uint32_t err = VXDEC_VpFrameEnd(&i->ids, id, *y, *uv, f, outArgs);
    sync_ids(i);
    exterr(i, err);
    return err != 0 ? MFI_EFAIL : MFI_EOK;
}

// ---- control ------------------------------------------------------------------------------

void copy_version(int8_t* dst) {
    // Clears 110 bytes and fills 109, so the last byte is always the terminator.
    std::memset(dst, 0, kVersionLen + 1);
    std::memcpy(dst, kVersionText, kVersionLen);
}

int32_t control(IALG_Handle a, MFI_Cmd cmd, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* st) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    // GETSTATUS leaves the error words alone because it is the command that reports them.
    if (cmd != MFI_GETSTATUS)
        for (uint32_t off : {VP6C_EXTERR, VP6C_DETAIL0, VP6C_DETAIL1, VP6C_DETAIL2}) setw(i, off, 0);
    // Reset, flush and command 7 do not use the status record, so it may be null for them.
    if (cmd != MFI_RESET && cmd != MFI_FLUSH && cmd != 7 &&
        (st == nullptr || (st->size != int32_t(sizeof(VIDDEC3_Status)) && st->size != int32_t(sizeof(IVP6VDEC_Status))))) {
        detail(i, 2);
        exterr(i, IVP6VDEC_ERR_CONTROL);
        return MFI_EFAIL;
    }
    if (cmd == MFI_SETPARAMS || cmd == MFI_SETDEFAULT || cmd == MFI_GETBUFINFO || cmd == MFI_GETDYNPARAMSDEFAULT ||
        cmd == MFI_SETLATEACQUIREARG) {
        if (dyn == nullptr) {
            exterr(i, IVP6VDEC_ERR_ARGS);
            return MFI_EFAIL;
        }
        if (dyn->size != int32_t(sizeof(VIDDEC3_DynamicParams))) {
            detail(i, 1);
            exterr(i, IVP6VDEC_ERR_CONTROL);
            return MFI_EFAIL;
        }
    }
    int32_t lumaW = int32_t(gw(i, VP6G_LUMA_WIDTH)), sh = int32_t(gw(i, VP6G_HEIGHT));
    switch (cmd) {
    case MFI_GETSTATUS: {
        st->extendedError = int32_t(cw(i, VP6C_EXTERR));
        st->maxNumDisplayBufs = 1;
        st->maxOutArgsDisplayBufs = 1;
        st->outputHeight = int32_t(cw(i, VP6C_OUT_HEIGHT));
        st->outputWidth = int32_t(cw(i, VP6C_OUT_WIDTH));
        st->frameRate = st->bitRate = st->contentType = 0;
        st->sampleAspectRatioHeight = st->sampleAspectRatioWidth = st->bitRange = 0;
        st->forceChromaFormat = 9;
        st->operatingMode = int32_t(cw(i, VP6C_OPMODE));
        st->displayDelay = int32_t(cw(i, VP6C_DELAY));
        st->inputDataMode = st->outputDataMode = 3;
        st->numInputDataUnits = st->numOutputDataUnits = 1;
        st->configurationID = 1;
        st->decDynamicParams = VIDDEC3_DynamicParams{};
        st->decDynamicParams.size = 48;
        st->decDynamicParams.decodeHeader = int32_t(cw(i, VP6C_HEADER_MODE));
        st->decDynamicParams.displayWidth = i->displayWidth;
        st->decDynamicParams.lateAcquireArg = int32_t(cw(i, VP6C_LATE_ARG));
        if (st->size == int32_t(sizeof(IVP6VDEC_Status))) {
            auto* x = reinterpret_cast<IVP6VDEC_Status*>(st);
            x->detail[0] = cw(i, VP6C_DETAIL0);
            x->detail[1] = cw(i, VP6C_DETAIL1);
            x->detail[2] = cw(i, VP6C_DETAIL2);
            x->decodeStatus = cw(i, VP6C_DECODE_STATUS);
            // The trace fields of the caller's record are left untouched when tracing is off.
            if (i->traceLevel != 0) {
                x->traceLevel = i->traceLevel;
                x->traceHistoryFrames = i->traceHistory;
                x->traceBufferAddr = int32_t(uintptr_t(i->traceBuffer));
                // The valid part of the trace buffer: all of it once wrapped, the bytes used
                // before that, and the 60-byte header while nothing is recorded.
                x->traceBufferSize = int32_t(i->ring.wrapped ? trace_size(i) : i->ring.used ? i->ring.used : kTraceHeader);
            }
        }
        return MFI_EOK;
    }
    case MFI_SETPARAMS: {
        bool refused = false;
        // Each field is checked on its own, so one call can report several detail bits. A header
        // mode or width that passes takes effect even when another field is refused.
        if (dyn->decodeHeader != 0 && dyn->decodeHeader != 1 && dyn->decodeHeader != 256) {
            detail(i, 4);
            refused = true;
        } else if (dyn->decodeHeader == 256) {
            // 256 asks for the container header, which has an effect only on an instance created
            // with the file-header flag.
            if (i->fileHeaderFlag) i->headerPending = 1;
            setw(i, VP6C_HEADER_MODE, 0);
        } else {
            setw(i, VP6C_HEADER_MODE, uint32_t(dyn->decodeHeader));
        }
        // 0 stands for the default. For a maximum width of 1920 the luma width is 2048, so 1920 is
        // refused and 2048 taken.
        if (dyn->displayWidth != 0 && dyn->displayWidth < lumaW) {
            detail(i, 8);
            refused = true;
        } else {
            i->displayWidth = dyn->displayWidth;
        }
        if (dyn->frameSkipMode != 0) detail(i, 16), refused = true;
        if (dyn->newFrameFlag != 0) detail(i, 32), refused = true;
        setw(i, VP6C_LATE_ARG, uint32_t(-1));
        if (refused) {
            exterr(i, IVP6VDEC_ERR_CONTROL);
            return MFI_EUNSUPPORTED;
        }
        return MFI_EOK;
    }
    case MFI_RESET:
        reset_stream(i);
        i->initialised = 1;
        return MFI_EOK;
    case MFI_SETDEFAULT:
        setw(i, VP6C_LATE_ARG, uint32_t(-1));
        i->displayWidth = 0;
        setw(i, VP6C_HEADER_MODE, 0);
        return MFI_EOK;
    case MFI_FLUSH:
        // The command just starts the flush; the held ids come out through the process calls that
        // follow.
        i->flushing = 1;
        i->ctx[VP6C_FRAME_TYPE] = 0;
        return MFI_EOK;
    case MFI_GETBUFINFO: {
        VXDEC_VpBufInfo(&st->bufInfo, int32_t(cw(i, VP6C_MAX_WIDTH)), int32_t(cw(i, VP6C_MAX_HEIGHT)),
                        i->displayWidth ? i->displayWidth : lumaW, sh, cw(i, VP6C_OPMODE) == 2);
        st->maxNumDisplayBufs = 1;
        st->maxOutArgsDisplayBufs = 1;
        return MFI_EOK;
    }
    case MFI_GETVERSION:
        if (st->data.buf == nullptr || st->data.bufSize < int32_t(kVersionLen + 1)) {
            detail(i, 0x80000000u);
            exterr(i, IVP6VDEC_ERR_VERSION);
            return MFI_EFAIL;
        }
        copy_version(st->data.buf);
        return MFI_EOK;
    case 7:
        return MFI_EUNSUPPORTED;
    case MFI_GETDYNPARAMSDEFAULT: {
        VIDDEC3_DynamicParams d{};
        d.size = 48;
        d.lateAcquireArg = -1;
        // The copy is bounded by the size the caller left in the status record; a size outside 0
        // to 48 is taken as 48.
        int32_t n = st->decDynamicParams.size;
        if (n < 0 || n > 48) n = 48;
        std::memcpy(&st->decDynamicParams, &d, size_t(n));
        return MFI_EOK;
    }
    case MFI_SETLATEACQUIREARG:
        // -1 is the one value supported, so it is stored before the argument is examined and stays
        // in force after a refusal.
        setw(i, VP6C_LATE_ARG, uint32_t(-1));
        if (dyn->lateAcquireArg != -1) {
            detail(i, 64);
            exterr(i, IVP6VDEC_ERR_CONTROL);
            return MFI_EUNSUPPORTED;
        }
        return MFI_EOK;
    default:
        return MFI_EFAIL;
    }
}

} // namespace

extern "C" {

void VP6DEC_Callback(IALG_Handle alg, void* arg) {
    Inst* i = static_cast<Inst*>(arg);
    uint32_t code = MVXHD_CompletionAck(i->accel->registerBaseAddress);
    // The flag is set before done is called, so run_frame finds it when its wait returns.
    if (code == 0xABCDu) setw(i, VP6C_FINISHED, 1);
    i->accel->done(alg, i->accel);
}

// Gives out pointers into the live instance, not copies, so they are valid only as long as it is.
void VP6DEC_probe(IALG_Handle alg, VP6DEC_Probe* out) {
    Inst* i = inst(alg);
    out->context = i->ctx;
    out->traceBuffer = i->traceBuffer;
    out->lastReload = i->lastReload;
}

// The two null entries are the IALG control and moved functions, which this decoder does not
// provide.
IVIDDEC3_Fxns mvxhd_vp6dec_fxns = {
    {const_cast<int*>(&kImplementation), alg_nothing, alg_alloc, nullptr, alg_nothing, alg_free,
     alg_init, nullptr, num_alloc},
    process,
    control,
};

IRES_Fxns mvxhd_vp6dec_iresFxns = {
    const_cast<int*>(&kImplementation),
    get_descriptors,
    num_descriptors,
    init_resources,
    reinit_resources,
    deinit_resources,
    res_nothing,
    res_all_nothing,
    res_nothing,
    res_all_nothing,
};

} // extern "C"
