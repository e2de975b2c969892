// The VC-1 decoder (see vc1vdec.h; the layout it shares with the
// controllers is vc1vdec_accel.h).
#include "vc1vdec.h"

#include <cstring>
#include <initializer_list>

#include "codec_frame.h"
#include "hw_access.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"
#include "vc1vdec_accel.h"
#include "vxdec_common.h"

namespace {

// The size is fixed and requested in alg_alloc. Inst may grow up to it; the static_assert after
// the struct stops the build beyond that.
constexpr uint32_t kRecordBytes = 3712;
// The text is 102 characters, since the date and time macros always give 11 and 8. The remaining
// bytes of the 110-byte array are zero, and MFI_GETVERSION copies all 110.
constexpr uint32_t kVersionLen = 109;
const char kVersionText[kVersionLen + 1] =
    "@(#) mvxhd_vc1vdec 01.00.00.01 corvan M3 half of the VC-1 decoder, release, built " __DATE__ " " __TIME__;
// Both function tables at the end carry the address of this object, which marks the algorithm and
// resource interfaces as one implementation.
const int kImplementation = 0x5C1D;

// Extended-error bits of this decoder (besides the common ones).
constexpr uint32_t E_ARG = 1u << 1, E_EMPTY = 1u << 30;
constexpr uint32_t E_FATAL = MFI_EXTERR_FATALERROR, E_PARAM = MFI_EXTERR_UNSUPPORTEDPARAM;
constexpr uint32_t bit(int n) { return 1u << n; }

// ---- images -------------------------------------------------------------------------------

enum { kStub1, kStub2, kIcont1, kIcont2, kDataA, kDataB, kT0, kT1, kT2, kT3, kT4, kNumImages };
// The two arguments are one name in two spellings, for the array and for its size constant:
// L0Stub1 and L0STUB1 become MVXHD_Vc1DecL0Stub1 and MVXHD_VC1DECL0STUB1_SIZE.
#define VC1_IMG(n, N) {MVXHD_Vc1Dec##n, MVXHD_VC1DEC##N##_SIZE}
// The entries must stay in the order of the enum above, because the loader picks images by enum
// value. A swapped pair would load the wrong program without a build error.
#define VC1_LEVEL(l)                                                                                                 \
    {                                                                                                                \
        VC1_IMG(L##l##Stub1, L##l##STUB1), VC1_IMG(L##l##Stub2, L##l##STUB2), VC1_IMG(L##l##Icont1, L##l##ICONT1),     \
            VC1_IMG(L##l##Icont2, L##l##ICONT2), VC1_IMG(L##l##DataA, L##l##DATAA),                                    \
            VC1_IMG(L##l##DataB, L##l##DATAB), VC1_IMG(L##l##Table0, L##l##TABLE0),                                    \
            VC1_IMG(L##l##Table1, L##l##TABLE1), VC1_IMG(L##l##Table2, L##l##TABLE2),                                  \
            VC1_IMG(L##l##Table3, L##l##TABLE3), VC1_IMG(L##l##Table4, L##l##TABLE4),                                  \
    }
const CodecFrame_Image kImages[5][kNumImages] = {VC1_LEVEL(0), VC1_LEVEL(1), VC1_LEVEL(2), VC1_LEVEL(3),
                                                 VC1_LEVEL(4)};
const CodecFrame_Image kConceal[2] = {VC1_IMG(ConcealStub, CONCEALSTUB), VC1_IMG(ConcealProg, CONCEALPROG)};
#undef VC1_LEVEL
#undef VC1_IMG
// One set per trace level, shared by all instances, which is why each instance acquires and
// releases its set exactly once.
CodecFrame_ImageSet g_images[5] = {
    {kImages[0], kNumImages, nullptr, 0, {}}, {kImages[1], kNumImages, nullptr, 0, {}},
    {kImages[2], kNumImages, nullptr, 0, {}}, {kImages[3], kNumImages, nullptr, 0, {}},
    {kImages[4], kNumImages, nullptr, 0, {}},
};
CodecFrame_ImageSet g_conceal = {kConceal, 2, nullptr, 0, {}};
IRES_ProtocolRevision g_rev = {1, 0, 0};

// Reload flag bits (per accelerator id).
enum : uint8_t { R_CONTEXT = 1, R_TABLES = 2, R_PROGRAMS = 4 };

// ---- the instance record -------------------------------------------------------------------

struct Trace {
    // The counter is a byte and wraps after 255. The header is written only once, so headerPending
    // stays set until the first traced picture.
    uint8_t level, frames, counter, wrapped, headerPending;
    uint32_t recordAddr;
    uint8_t* buffer;
    // Both writePos and valid are byte offsets from the start of the buffer and include the
    // 48-byte header. Once the ring has wrapped, valid stays put while writePos keeps going round.
    uint32_t writePos, valid, sinceWrap, pictures;
};

// The algorithm object must stay the first member, since inst() turns a handle into this record by
// a plain cast.
struct Inst {
    IALG_Obj alg;
    // This copy is current only while the accelerator is away or being reloaded. During a picture
    // the working context is the one in accelerator memory, reached through live().
    uint8_t ctx[VC1_CONTEXT_SIZE];
    Trace trace;
    IRES_VXACC2_Handle accel;
    IRES_TILEDMEMORY_Handle mbBuf, traceBuf;
    void* mbAddr;
    uint32_t mbPhys;
    IRES_VXACC2_ProtocolArgs accelArgs;
    IRES_TILEDMEMORY_ProtocolArgs mbArgs, traceArgs;
    // Reload flags by accelerator id (0 to 3), then the active flags of the
    // tiled buffers by resource index: each flag has a byte of its own.
    uint8_t flags[9];
    // A set reloadPending means the controllers' state cannot be relied on, and concealDone means
    // that the concealment stub has replaced a normal program. Either one forces a full reload in
    // prepare().
    uint8_t firstCall, resetPending, flushing, concealDone, mbInfo, reloadPending, headerSeen, imagesHeld;
    // What the instance keeps of the creation record.
    struct {
        // The narrow types are enough because read_params() has checked the ranges before alg_init
        // fills this in.
        int16_t maxWidth, maxHeight;
        int8_t operatingMode, displayDelay, displayBufsMode, concealment, word2;
    } cfg;
    // The dynamic parameters in force.
    int32_t decodeHeader, displayWidth, frameSkipMode;
    IRES_YieldContext yield;
    uint32_t mbPlaneSize;
    // Both gather bits by OR during a call. process() clears them at its start, and control() does
    // so for every command but MFI_GETSTATUS.
    uint32_t err, detail[4];
    uint32_t code, lastReload, concealments, restores;
};
static_assert(sizeof(Inst) <= kRecordBytes, "the instance fits its memory record");

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
uint32_t rd(const uint8_t* c, uint32_t off) { return VXDEC_Rd(c, off); }
void wr(uint8_t* c, uint32_t off, uint32_t v) { VXDEC_Wr(c, off, v); }
// The working context in accelerator memory (while the instance holds it).
uint8_t* live(Inst* i) { return reinterpret_cast<uint8_t*>(uintptr_t(i->accel->memoryBaseAddress + VC1A_CONTEXT)); }
volatile uint8_t* abyte(Inst* i, uint32_t off) { return VXDEC_AccelByte(i->accel, off); }
uint32_t rb(Inst* i) { return i->accel->registerBaseAddress; }

// With the default detailWord of -1 only the error word changes. Existing bits are kept, so
// several causes can show in one call.
void fail_bits(Inst* i, uint32_t e, int detailWord = -1, uint32_t d = 0) {
    i->err |= e;
    if (detailWord >= 0) i->detail[detailWord] |= d;
}

IVC1VDEC_Params default_params() {
    IVC1VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{88, 1088, 1920, 30000, 45000000, 1, 9, 0, 1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    return p;
}

// ---- creation -----------------------------------------------------------------------------

int32_t num_alloc() { return 1; }
// The same description serves allocation and freeing, so the caller gets back exactly what it was
// asked for.
IALG_MemRec record(void* base) { return IALG_MemRec{kRecordBytes, 0, IALG_EXTERNAL, IALG_PERSIST, base}; }

int32_t alg_alloc(const IALG_Params*, IALG_Fxns**, IALG_MemRec* memTab) {
    if (memTab == nullptr) return -1;
    memTab[0] = record(nullptr);
    return 1;
}

// The handle is also the start of the only memory record, so it is returned as the base to free.
int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    if (a == nullptr || memTab == nullptr) return -1;
    memTab[0] = record(a);
    return 1;
}

void alg_nothing(IALG_Handle) {}

// The checks apply to the caller's values only; with a null record the defaults are taken as they
// are. A false return leaves p partly filled, so the caller must drop it.
bool read_params(const IALG_Params* params, IVC1VDEC_Params* p) {
    *p = default_params();
    if (params == nullptr) return true;
    // Only the two known sizes are accepted, which also bounds the copy below: 72 for the base
    // record, 88 with the four extended words.
    if (params->size != 72 && params->size != 88) return false;
    std::memcpy(p, params, size_t(params->size));
    if (params->size == 72) p->errorConcealment = p->extendedWord2 = p->debugTraceLevel = p->framesToLog = 0;
    const VIDDEC3_Params& b = p->viddec3Params;
    if (b.maxHeight < 64 || b.maxHeight > 1088 || b.maxWidth < 64 || b.maxWidth > 1920) return false;
    if (b.dataEndianness != 1 || b.forceChromaFormat != 9 || (b.operatingMode != 0 && b.operatingMode != 2))
        return false;
    if (b.displayDelay != 0 && b.displayDelay != 1 && b.displayDelay != -1) return false;
    if (b.inputDataMode != 3 || b.outputDataMode != 3 || b.numInputDataUnits != 0 || b.numOutputDataUnits != 0)
        return false;
    if (b.displayBufsMode != 1 && b.displayBufsMode != 2) return false;
    // The list ends at the first -1 and entries after it are not looked at. Before that only 0 is
    // allowed, so {0, -1, 5} passes and {5, -1, -1} does not.
    for (int32_t t : b.metadataType) {
        if (t == -1) break;
        if (t != 0) return false;
    }
    // The casts fold two checks into one: a negative value becomes a very large unsigned number
    // and fails the upper limit.
    return uint32_t(p->errorConcealment) <= 1 && uint32_t(p->extendedWord2) <= 1 &&
           uint32_t(p->debugTraceLevel) <= 4 && uint32_t(p->framesToLog) <= 5;
}

// The decoding state of a new stream in the instance's copy: picture size
// 352 x 288, no references, no errors.
void reset_state(uint8_t* c) {
    // The loop relies on the error word, the four detail words and the error flag lying together
    // from 0x000 to 0x014, six words in all.
    for (uint32_t off = VC1C_EXTERR; off <= VC1C_ERROR_FLAG; off += 4) wr(c, off, 0);
    wr(c, VC1C_WIDTH, 352);
    wr(c, VC1C_HEIGHT, 288);
    // Only the stream's state is cleared. The settings made at the first picture and the area
    // addresses are left, so a caller that needs them new must write them itself.
    for (uint32_t off : {VC1C_REF0, VC1C_REF1, VC1C_HELD, VC1C_HEADER_SEEN, VC1C_FLUSH, VC1C_OUTPUT_ID, VC1C_DISPLAY})
        wr(c, off, 0);
    for (uint32_t k = 0; k < 4; k++) wr(c, VC1C_REFPTRS + 4 * k, 0);
}

// The controller-side addresses of the decoder's working areas.
void set_areas(uint8_t* c) {
    // The position in this list is part of the layout shared with the controllers. Eight words
    // from 0x318 end exactly at 0x338, where the reference pointers begin.
    const uint32_t areas[8] = {VC1A_CONTEXT, VC1A_STAGING, VC1A_CONCEAL_STAGING, VC1A_CONCEAL_PROG,
                               VC1A_DATA_B,  VC1A_DATA_A,  VC1A_TRACE_RECORD,   VC1A_START};
    for (uint32_t k = 0; k < 8; k++) wr(c, VC1C_AREAS + 4 * k, CodecFrame_ToControllers(areas[k]));
}

int32_t alg_init(IALG_Handle a, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* params) {
    // The handle must be the base of the memory record, as the instance record is assumed to start
    // there.
    if (a == nullptr || memTab == nullptr || memTab[0].base != a) return IALG_EFAIL;
    IVC1VDEC_Params p;
    if (!read_params(params, &p)) return IALG_EFAIL;
    const VIDDEC3_Params& b = p.viddec3Params;
    Inst* i = inst(a);
    IALG_Fxns* fxns = i->alg.fxns;
    // Everything after the algorithm object starts at zero, so null handles and cleared flags need
    // no lines of their own. The non-zero fields must be set after this.
    std::memset(reinterpret_cast<uint8_t*>(i) + sizeof(IALG_Obj), 0, sizeof(Inst) - sizeof(IALG_Obj));
    i->alg.fxns = fxns;
    i->cfg = {int16_t(b.maxWidth), int16_t(b.maxHeight), int8_t(b.operatingMode), int8_t(b.displayDelay),
              int8_t(b.displayBufsMode), int8_t(p.errorConcealment), int8_t(p.extendedWord2)};
    // Operating mode 2 implies macroblock information even when no metadata was asked for. The
    // flag then decides whether process() expects two or three output buffers.
    i->mbInfo = b.metadataType[0] == 0 || b.operatingMode == 2 ? 1 : 0;
    reset_state(i->ctx);
    set_areas(i->ctx);
    // The counter starts at 0xFF so that the increment in trace_begin() numbers the first record
    // 0. The valid count starts at 48, the header alone.
    i->trace = Trace{uint8_t(p.debugTraceLevel), uint8_t(p.framesToLog), 0xFF, 0, 1, 0, nullptr, 0, 48, 0, 0};
    i->firstCall = 1;
    i->yield = IRES_YieldContext{&i->alg, nullptr, nullptr, nullptr, nullptr};
    i->mbPlaneSize = 1574880;
    return IALG_EOK;
}

// ---- resources ----------------------------------------------------------------------------

uint32_t trace_size(const Inst* i) { return uint32_t(i->trace.frames) * VC1_TRACE_RECORD + VC1_TRACE_HEADER; }
// In operating mode 2 the macroblock information goes to the caller's third output buffer, so an
// internal one is not requested.
bool has_mb_buffer(const Inst* i) { return i->cfg.operatingMode != 2; }

// Descriptors filled: the accelerator, the macroblock buffer (operating
// modes other than 2), the trace buffer (trace level not 0), in that order.
int32_t num_descriptors(IALG_Handle a) {
    if (a == nullptr) return 1;
    Inst* i = inst(a);
    return 1 + (has_mb_buffer(i) ? 1 : 0) + (i->trace.level != 0 ? 1 : 0);
}

// The descriptors point at argument records, so those are kept in the instance, where they outlive
// this call.
IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    if (a == nullptr || d == nullptr) return IRES_EFAIL;
    Inst* i = inst(a);
    i->accelArgs = IRES_VXACC2_ProtocolArgs{12, IRES_SCRATCH, VXACC2_ID_LATE_ACQUIRE};
    d[0] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->accelArgs), &g_rev,
            reinterpret_cast<IRES_Handle>(i->accel)};
    int n = 1;
    if (has_mb_buffer(i)) {
        // One column is added to the rounded width. For 1920 x 1088 this makes 121 columns and 68
        // rows, and 68 x 121 x 192 = 1579776 bytes.
        uint32_t cols = (uint32_t(i->cfg.maxWidth) + 15) / 16 + 1, rows = uint32_t(i->cfg.maxHeight) / 16;
        i->mbArgs = {28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_PAGE, rows * cols * 192, 0, 32};
        d[n++] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->mbArgs), &g_rev,
                  reinterpret_cast<IRES_Handle>(i->mbBuf)};
    }
    if (i->trace.level != 0) {
        i->traceArgs = {28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_PAGE, trace_size(i), 0, 32};
        d[n++] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->traceArgs), &g_rev,
                  reinterpret_cast<IRES_Handle>(i->traceBuf)};
    }
    return IRES_OK;
}

// Handles are taken in the order in which get_descriptors() wrote them: n moves past the
// macroblock buffer only when there is one. Changing the order in one of the two functions would
// mix up the buffers.
IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    if (a == nullptr || d == nullptr) return IRES_EFAIL;
    Inst* i = inst(a);
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    if (i->accel == nullptr) return IRES_EFAIL;
    i->yield.resourceHandle = d[0].handle;
    int n = 1;
    if (has_mb_buffer(i)) {
        i->mbBuf = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[n++].handle);
        if (i->mbBuf == nullptr || i->mbBuf->memoryBaseAddress == nullptr) return IRES_EFAIL;
        i->mbAddr = i->mbBuf->memoryBaseAddress;
        // The physical address is worked out once here, as the buffer is persistent and the
        // controllers need it for every picture that uses it.
        i->mbPhys = VXDEC_Phys(i->mbAddr);
    }
    if (i->trace.level != 0) {
        i->traceBuf = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[n].handle);
        if (i->traceBuf == nullptr || i->traceBuf->memoryBaseAddress == nullptr) return IRES_EFAIL;
        i->trace.buffer = static_cast<uint8_t*>(i->traceBuf->memoryBaseAddress);
        // Clearing the buffer gives readers zeros in place of records not yet written, and the
        // first record goes right behind the header.
        std::memset(i->trace.buffer, 0, trace_size(i));
        i->trace.writePos = VC1_TRACE_HEADER;
    }
    // The flag keeps acquire and release in pairs, even if this function is called again before
    // the resources are given up.
    if (!i->imagesHeld) {
        if (!CodecFrame_ImagesAcquire(&g_images[i->trace.level])) return IRES_ENOMEM;
        if (!CodecFrame_ImagesAcquire(&g_conceal)) {
            // Without this release the first set would stay acquired after the failure, since
            // deinit_resources() gives images back only when imagesHeld is set.
            CodecFrame_ImagesRelease(&g_images[i->trace.level]);
            return IRES_ENOMEM;
        }
        i->imagesHeld = 1;
    }
    return IRES_OK;
}

IRES_Status reinit_resources(IALG_Handle, IRES_ResourceDescriptor*, IRES_YieldFxn, IRES_YieldArgs) { return IRES_OK; }

// With accel null, control() falls back to the instance's copy of the context. The image set
// released is found by the trace level, which must therefore not change after creation.
IRES_Status deinit_resources(IALG_Handle a, IRES_ResourceDescriptor*) {
    if (a == nullptr) return IRES_EFAIL;
    Inst* i = inst(a);
    std::memset(i->flags, 0, sizeof i->flags);
    i->accel = nullptr;
    if (i->imagesHeld) {
        CodecFrame_ImagesRelease(&g_conceal);
        CodecFrame_ImagesRelease(&g_images[i->trace.level]);
    }
    i->imagesHeld = 0;
    return IRES_OK;
}

constexpr uint32_t kActive = 4;   // the first active-flag byte

// An accelerator without an id, as with late acquire, reports success. So does one whose first
// reload flag byte is set; otherwise the answer is that it is already active.
IRES_Status activate_accel(Inst* i) {
    if (i->accel->id < 0 || i->flags[0] != 0) return IRES_OK;
    return CODECFRAME_ALREADY;
}

IRES_Status activate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->accel)) return activate_accel(i);
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->mbBuf)) return CodecFrame_Activate(&i->flags[kActive]);
    return IRES_EFAIL;
}

// The accelerator is looked at first, and if it reports already active the macroblock buffer's
// flag is left as it was.
IRES_Status activate_all(IALG_Handle a) {
    Inst* i = inst(a);
    if (i->accel != nullptr && activate_accel(i) != IRES_OK) return CODECFRAME_ALREADY;
    if (i->mbBuf != nullptr) return CodecFrame_Activate(&i->flags[kActive]);
    return IRES_OK;
}

// The accelerator is taken away: the working context goes into the instance.
IRES_Status deactivate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    auto* ah = reinterpret_cast<IRES_VXACC2_Handle>(h);
    if (ah != nullptr && ah == i->accel) {
        MVXHD_MailboxInit(ah->registerBaseAddress, 7);
        // This copy is what load_sequencer_images() puts back later. Without it the next user of
        // the accelerator would overwrite the references and the stream state.
        MVXHD_CopyOut(ah, i->ctx, VC1A_CONTEXT, VC1_CONTEXT_SIZE, 0);
        return IRES_OK;
    }
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->mbBuf)) return CodecFrame_Deactivate(&i->flags[kActive]);
    return IRES_ENORESOURCE;
}

IRES_Status deactivate_all(IALG_Handle a) {
    Inst* i = inst(a);
    if (i->cfg.operatingMode == 2 || i->mbBuf == nullptr) return IRES_OK;
    return CodecFrame_Deactivate(&i->flags[kActive]);
}

// ---- trace --------------------------------------------------------------------------------

// Bytes of the trace record (at an odd accelerator address: byte stores).
void record_put(Inst* i, uint32_t off, uint32_t v) {
    // The lowest byte goes first, so 0x12345678 is stored as 78 56 34 12.
    for (uint32_t k = 0; k < 4; k++) *abyte(i, VC1A_TRACE_RECORD + off + k) = uint8_t(v >> (8 * k));
}
void trace_step(Inst* i, uint8_t step) {
    if (i->trace.level != 0) VXDEC_TraceEvent(i->accel, VC1A_TRACE_RECORD, step, VC1_TRACE_RECORD - 24);
}

// A new record for this picture; the header built once and brought up to date.
void trace_begin(Inst* i, bool loaded) {
    Trace& t = i->trace;
    if (t.level == 0 || t.buffer == nullptr) return;
    t.counter++;
    t.pictures++;
    // The record area is reused for every picture, so it is cleared first to keep the last
    // picture's steps out of this one.
    for (uint32_t k = 0; k < VC1_TRACE_RECORD; k++) *abyte(i, VC1A_TRACE_RECORD + k) = 0;
    record_put(i, 0, t.counter);
    record_put(i, 4, t.pictures);
    uint8_t* h = t.buffer;
    // The fields that cannot change for an instance are written just once. Those after them are
    // refreshed for each picture, among them the accelerator's base address.
    if (t.headerPending) {
        VXDEC_Wr(h, 0, 0xC0DECDEBu);
        std::memcpy(h + 4, "VC1D", 4);
        h[8] = 0, h[9] = 1, h[10] = 0, h[11] = 1;
        VXDEC_Wr(h, 12, uint32_t(uintptr_t(i)));
        VXDEC_Wr(h, 16, t.level);
        VXDEC_Wr(h, 20, VC1_TRACE_RECORD);
        t.headerPending = 0;
    }
    t.recordAddr = i->accel->memoryBaseAddress + VC1A_TRACE_RECORD;
    VXDEC_Wr(h, 24, trace_size(i));
    VXDEC_Wr(h, 28, t.counter);
    VXDEC_Wr(h, 32, t.pictures);
    VXDEC_Wr(h, 36, i->accel->memoryBaseAddress);
    VXDEC_Wr(h, 40, t.recordAddr);
    // At this point the count does not yet include the new record; trace_commit() writes the word
    // again once the record is in the ring.
    VXDEC_Wr(h, 44, t.valid);
    if (loaded) trace_step(i, 5);
}

// The record goes into the ring. With no room for a record (frames to log
// 0) nothing is written: the buffer is the header alone.
void trace_commit(Inst* i) {
    Trace& t = i->trace;
    if (t.level == 0 || t.buffer == nullptr || t.frames == 0) return;
    trace_step(i, 8);
    // The errors go in before the copy, so the record in the ring shows the result of its own
    // picture.
    record_put(i, 16, i->err);
    for (uint32_t k = 0; k < VC1_TRACE_RECORD; k++) t.buffer[t.writePos + k] = *abyte(i, VC1A_TRACE_RECORD + k);
    // With two frames the records go to 48 and 336 and then to 48 again, while valid grows from 48
    // to 336 to 624 and stays there. 624 is also trace_size() for two frames, so the writes never
    // pass the end.
    t.writePos += VC1_TRACE_RECORD;
    if (!t.wrapped) t.valid += VC1_TRACE_RECORD;
    if (++t.sinceWrap == t.frames) {
        t.writePos = VC1_TRACE_HEADER;
        t.sinceWrap = 0;
        t.wrapped = 1;
    }
    VXDEC_Wr(t.buffer, 44, t.valid);
}

// ---- the accelerator ----------------------------------------------------------------------

void release(Inst* i) { i->accel->release(&i->alg, i->accel); }

// Sets every bit but 2 and 3, which keep their value; reset_leave() clears the same bits and again
// keeps those two. A register of 0x4 goes to 0xFFFFFFF7 and back to 0x4.
void reset_hold(Inst* i) { hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) | 0xFFFFFFF3u); }
void reset_leave(Inst* i) { hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) & 0xCu); }

// Bounded standby wait: bit 15 and detail-4 bit 6 when it runs out.
bool standby(Inst* i) {
    if (MVXHD_CheckStandbyBounded(rb(i), 1000)) return true;
    fail_bits(i, E_FATAL, 3, bit(6));
    return false;
}

// One image through the staging area into a sequencer by its load-DMA
// channel 0 (`type` 0 data memory, 1 program memory).
void load_one(Inst* i, const void* image, uint32_t size, uint32_t staging, uint8_t seq, uint32_t dst, uint32_t type) {
    // The order matters: the image is staged, the channel must be idle before it is set up, and
    // the last wait lets the caller stage the next image in the same area without overwriting one
    // still being read.
    IRES_VXACC2_Handle h = i->accel;
    MVXHD_CopyIn(h, staging, image, size, 0);
    MVXHD_SeqLoadDmaWait(seq, rb(i), 0);
    uint32_t start = MVXHD_SeqLoadDmaSetup(dst, h->memoryBaseAddress + staging, size, type, seq, rb(i), 0);
    MVXHD_SeqLoadDmaStart(start, seq, rb(i), 0);
    MVXHD_SeqLoadDmaWait(seq, rb(i), 0);
}

const void* image(Inst* i, int k) { return CodecFrame_ImageAt(&g_images[i->trace.level], uint32_t(k)); }
uint32_t image_size(Inst* i, int k) { return kImages[i->trace.level][k].size; }

// Called with the sequencers held in reset, since it replaces their programs and data. The flags
// of this accelerator id say which parts to load.
void load_sequencer_images(Inst* i, int32_t id) {
    // A reference, so clearing f at the end marks this accelerator id as loaded in the instance.
    uint8_t& f = i->flags[id];
    MVXHD_MailboxInit(rb(i), 7);
    if (f & R_TABLES) {
        struct T {
            int img;
            uint8_t seq;
            uint32_t dst;
        } const tables[] = {{kT0, 0, 0x400A20}, {kT1, 0, 0x401260}, {kT2, 1, 0x400500}, {kT3, 1, 0x401620},
                            {kT4, 1, 0x403A00}};
        // The five tables share one staging area, which works because load_one() returns only when
        // its transfer is finished.
        for (const T& t : tables)
            load_one(i, image(i, t.img), image_size(i, t.img), VC1A_STAGING, t.seq, t.dst, MVXHD_LOAD_DATA);
    }
    if (f & R_PROGRAMS) {
        // Each sequencer gets its start-up stub at address 0 and its main program at 0x100. Both
        // come from the image set of the instance's trace level.
        load_one(i, image(i, kStub1), image_size(i, kStub1), VC1A_STAGING, 0, 0x000, MVXHD_LOAD_PROGRAM);
        load_one(i, image(i, kIcont1), image_size(i, kIcont1), VC1A_STAGING, 0, 0x100, MVXHD_LOAD_PROGRAM);
        load_one(i, image(i, kStub2), image_size(i, kStub2), VC1A_STAGING, 1, 0x000, MVXHD_LOAD_PROGRAM);
        load_one(i, image(i, kIcont2), image_size(i, kIcont2), VC1A_STAGING, 1, 0x100, MVXHD_LOAD_PROGRAM);
        // The two data images are read from accelerator memory, so they are copied straight to
        // their places without the load DMA.
        MVXHD_CopyIn(i->accel, VC1A_DATA_A, image(i, kDataA), image_size(i, kDataA), 0);
        MVXHD_CopyIn(i->accel, VC1A_DATA_B, image(i, kDataB), image_size(i, kDataB), 0);
    }
    if (f & R_CONTEXT) {
        // Another user had the accelerator: the instance's own context goes back.
        MVXHD_CopyIn(i->accel, VC1A_CONTEXT, i->ctx, VC1_CONTEXT_SIZE, 0);
        // Counted for the probe, so a test can see how often the context went back in.
        i->restores++;
    }
    f = 0;
}

void spin_boot(Inst* i, uint32_t off, const char* what) {
    // The poll helper ends the loop when its rounds run out, and no error is set here. The standby
    // check after the start-up waits is what can turn a dead controller into a failure.
    for (uint32_t round = 0; *abyte(i, off) != 1 && MVXHD_PollRound(what, round); round++) {
    }
}

// Acquires and readies the accelerator; false (released, error bits set) on failure.
bool prepare(Inst* i) {
    // Each failing path below releases the accelerator before it returns, so a caller may go on to
    // use it only after true.
    IALG_Handle a = &i->alg;
    IRES_VXACC2_Handle h = i->accel;
    // Starting at 2 means a full reload if acquire does not write the variable.
    uint32_t reload = 2, cfgId = 0;
    h->acquire(a, h, &i->yield, &reload, &cfgId);
    h->configure(a, h, VC1DEC_SequencerCallback, i);
    // The concealment pass put its stub at address 0 of the first sequencer, over the normal one,
    // so the normal images must be loaded again even if nobody else had the accelerator.
    if (i->concealDone) {
        reload = 2;
        i->concealDone = 0;
    }
    // A reload that did not complete is done again, whatever acquire says.
    if (i->reloadPending) reload = 2;
    i->lastReload = reload;
    // The id indexes the four reload flag bytes, so anything outside 0 to 3 is mapped to the
    // first. The bytes behind them are the active flags of the buffers.
    int32_t id = h->id >= 0 && h->id < 4 ? h->id : 0;
    bool reloading = reload == 1 || reload == 2;
    if (reloading) {
        // Set before the reset and cleared only after both programs have started. An early return
        // in between leaves it set, and the next picture reloads from the beginning.
        i->reloadPending = 1;
        if (h->reset(a, h) != 1) {
            fail_bits(i, 0, 3, bit(5));
            release(i);
            return false;
        }
        i->flags[id] = R_CONTEXT | R_TABLES | R_PROGRAMS;
    } else {
        // Without a reload the controllers must be resting from the last picture: all three low
        // bits have to be set, so a value of 5 is refused.
        if ((hw_read32(rb(i) + MVXHD_STANDBY_STATUS) & 7u) != 7u) {
            fail_bits(i, 0, 3, bit(6));
            release(i);
            return false;
        }
        i->flags[id] = 0;
    }
    if (MVXHD_ClockUpdateLow3(h) != 0) {
        fail_bits(i, E_FATAL);
        release(i);
        return false;
    }
    if (!standby(i)) {
        release(i);
        return false;
    }
    if (reloading) {
        // Reset is held while memory and programs change. The start-up bytes are cleared in that
        // time too, or a 1 from an earlier load would pass for a new start.
        reset_hold(i);
        *abyte(i, VC1A_BOOT1) = 0;
        *abyte(i, VC1A_BOOT2) = 0;
        load_sequencer_images(i, id);
        reset_leave(i);
        // Both programs must report in before the standby check, which otherwise could see
        // controllers that have not begun to run.
        spin_boot(i, VC1A_BOOT1, "VC-1 ICONT1 start-up");
        spin_boot(i, VC1A_BOOT2, "VC-1 ICONT2 start-up");
        if (!standby(i)) {
            release(i);
            return false;
        }
        i->reloadPending = 0;
    }
    // Tracing starts only now, because the loading above may have used or replaced accelerator
    // memory.
    trace_begin(i, reloading);
    if (reloading) trace_step(i, 3);
    return true;
}

// The concealment pass over the picture just decoded; false (released) on failure.
bool conceal(Inst* i) {
    // Replaces the first sequencer's stub with one for concealment, starts that program and waits
    // for its completion code. The decoded context stays in place, since only programs and the
    // concealment areas are written.
    IALG_Handle a = &i->alg;
    IRES_VXACC2_Handle h = i->accel;
    uint8_t* c = live(i);
    *abyte(i, VC1A_BOOT_CONCEAL) = 0;
    reset_hold(i);
    MVXHD_MailboxClear(rb(i));
    // The first 8 bytes are set to 1. Then the first byte of each of the 30 entries becomes 2,
    // from 0x218 to 0x300, which stays below the concealment word at 0x310.
    for (uint32_t k = 0; k < 8; k++) c[VC1C_CONCEAL_TABLE + k] = 1;
    for (uint32_t k = 0; k < 30; k++) c[VC1C_CONCEAL_TABLE + 8 + 8 * k] = 2;
    MVXHD_MailboxInit(rb(i), 7);
    // The stub to ICONT1's address 0 (start word 0x10020: 32 bytes of program memory).
    load_one(i, CodecFrame_ImageAt(&g_conceal, 0), kConceal[0].size, VC1A_CONCEAL_STAGING, 0, 0x000,
             MVXHD_LOAD_PROGRAM);
    MVXHD_CopyIn(h, VC1A_CONCEAL_PROG, CodecFrame_ImageAt(&g_conceal, 1), kConceal[1].size, 0);
    reset_leave(i);
    spin_boot(i, VC1A_BOOT_CONCEAL, "VC-1 concealment start-up");
    // The start-up wait does not report a timeout itself, so this check decides whether the pass
    // may go on.
    if (!standby(i)) {
        release(i);
        return false;
    }
    for (uint32_t round = 0; hw_read32(rb(i) + MVXHD_CONTROLLER_BUSY) != 0 && MVXHD_PollRound("VC-1 controller busy", round);
         round++) {
    }
    // The value written here is 4, where a normal picture writes 2. The word in the context then
    // asks for the pass itself.
    hw_write32(rb(i) + MVXHD_FRAME_START, 4);
    wr(c, VC1C_CONCEAL_WORD, 1);
    i->code = 0;
    // Both are needed: the wait must end with a completion, and the code recorded by the callback
    // must be the concealment one. A normal picture code is a failure here.
    if (h->wait(a, h, &i->yield) != 1 || i->code != VC1_CODE_CONCEALED) {
        fail_bits(i, E_FATAL);
        MVXHD_CheckStandbyBounded(rb(i), 1000);
        release(i);
        return false;
    }
    for (uint32_t round = 0; rd(c, VC1C_CONCEAL_WORD) != 0; round++) {
        if (!MVXHD_PollRound("VC-1 concealment", round)) {
            // The controllers never cleared the word: the pass did not end.
            MVXHD_PollTakeFailure();
            fail_bits(i, E_FATAL);
            release(i);
            return false;
        }
    }
    i->concealments++;
    return true;
}

// ---- process ------------------------------------------------------------------------------

int32_t out_fail(Inst* i, VIDDEC3_OutArgs* out) {
    // The error word is handed over as it stands, so bits must be added to it before the call. A
    // null out is allowed.
    if (out != nullptr) out->extendedError = int32_t(i->err);
    return MFI_EFAIL;
}

// Checks run in a fixed order and stop at the first failure, so one call reports one cause. Each
// return uses the comma operator to record the bits and then give false.
bool check_call(Inst* i, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs) {
    if (inBufs == nullptr) return fail_bits(i, E_FATAL, 0, bit(19)), false;
    if (outBufs == nullptr) return fail_bits(i, E_FATAL, 0, bit(27)), false;
    if (inArgs == nullptr) return fail_bits(i, E_FATAL, 0, bit(12)), false;
    if (inArgs->size != 12) return fail_bits(i, E_FATAL, 0, bit(13)), false;
    // An id of 0 cannot be accepted, because 0 means none in the output and free lists.
    if (inArgs->inputID == 0) return fail_bits(i, E_FATAL | E_EMPTY, 0, bit(16)), false;
    if (inArgs->numBytes < 1) return fail_bits(i, E_FATAL | E_EMPTY, 0, bit(14)), false;
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    if (in.memType != MFI_MEMTYPE_RAW && in.memType != MFI_MEMTYPE_TILEDPAGE)
        return fail_bits(i, E_FATAL | E_PARAM, 0, bit(24)), false;
    if (in.buf == nullptr) return fail_bits(i, E_FATAL | E_PARAM, 0, bit(20)), false;
    if (in.bufSize.bytes < 1) return fail_bits(i, E_FATAL | E_PARAM, 0, bit(21)), false;
    if (inBufs->numBufs != 1) return fail_bits(i, E_FATAL | E_PARAM, 0, bit(22)), false;
    // A header-only decode writes no picture, so the planes are not examined. The list itself must
    // still be there, as it was checked above.
    if (i->decodeHeader == 1) return true;
    const MFI_SingleBufDesc& y = outBufs->descs[0];
    const MFI_SingleBufDesc& uv = outBufs->descs[1];
    if (y.buf == nullptr) return fail_bits(i, E_FATAL | E_PARAM, 0, bit(30)), false;
    if (uv.buf == nullptr) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(1)), false;
    // Raw planes are measured in bytes and tiled ones by width and height, so the check follows
    // the memory type of each plane.
    if (!VXDEC_Tiled(y.memType) && y.bufSize.bytes < 1) return fail_bits(i, E_FATAL | E_PARAM, 0, bit(31)), false;
    if (VXDEC_Tiled(y.memType) && y.bufSize.tileMem.width < 1) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(8)), false;
    if (VXDEC_Tiled(y.memType) && y.bufSize.tileMem.height < 1) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(9)), false;
    if (!VXDEC_Tiled(uv.memType) && uv.bufSize.bytes < 1) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(2)), false;
    if (VXDEC_Tiled(uv.memType) && uv.bufSize.tileMem.width < 1) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(10)), false;
    if (VXDEC_Tiled(uv.memType) && uv.bufSize.tileMem.height < 1) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(11)), false;
    // The caller must pass exactly three buffers with macroblock information and exactly two
    // without; a spare third buffer is refused.
    if (outBufs->numBufs != (i->mbInfo ? 3 : 2)) return fail_bits(i, E_FATAL | E_PARAM, 0, bit(29)), false;
    if (y.memType != 0 && y.memType != 1 && y.memType != 4) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(0)), false;
    if (uv.memType < 0 || uv.memType == 3 || uv.memType > 4) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(3)), false;
    if (i->mbInfo) {
        const MFI_SingleBufDesc& m = outBufs->descs[2];
        // The third buffer reports the same three bits of detail word 1 as the chroma plane, so
        // the bits alone do not tell the two apart.
        if (m.buf == nullptr) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(1)), false;
        if (m.memType != 0 && m.memType != 4) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(3)), false;
        if (m.bufSize.bytes < 1) return fail_bits(i, E_FATAL | E_PARAM, 1, bit(2)), false;
    }
    return true;
}

// The padded plane width of the output buffers (GETBUFINFO's width).
int32_t plane_width(const Inst* i, const uint8_t* c) {
    // A width set by the caller wins. Without one, each result is a multiple of 128: before the
    // first picture 1920 gives 2111 rounded down to 2048; later a 720 picture with padding 32
    // gives 784 rounded up to 896.
    if (i->displayWidth != 0) return i->displayWidth;
    if (i->firstCall) return (int32_t(i->cfg.maxWidth) + 191) & ~127;
    return (int32_t(rd(c, VC1C_WIDTH) + 2 * rd(c, VC1C_PAD_X)) + 127) & ~127;
}

// Step 3 of a picture: what the context takes from the instance.
void setup_context(Inst* i, uint8_t* c) {
    // The errors so far are handed to the controllers' copy, and process() later ORs that copy
    // back into the instance.
    wr(c, VC1C_EXTERR, i->err);
    for (uint32_t k = 0; k < 4; k++) wr(c, VC1C_DETAIL1 + 4 * k, i->detail[k]);
    wr(c, VC1C_ERROR_FLAG, 0);
    wr(c, VC1C_MB_INFO, i->mbInfo);
    wr(c, VC1C_TRANSCODE, i->cfg.operatingMode == 2 ? 1 : 0);
    // 68 words, the count and 67 entries, reach from 0x100 up to 0x210, where the concealment
    // table begins. Stale entries would mislead mark_lost_macroblocks().
    std::memset(c + VC1C_SLICES, 0, 4 * (VC1_SLICES_MAX + 1));
    if (i->firstCall) {
        // A display delay of -1 stands for the default and is handed over as 1.
        wr(c, VC1C_DISPLAY_DELAY, uint32_t(i->cfg.displayDelay == -1 ? 1 : i->cfg.displayDelay));
        wr(c, VC1C_DISPLAY_MODE, uint32_t(i->cfg.displayBufsMode));
        wr(c, VC1C_OPMODE, uint32_t(i->cfg.operatingMode));
        wr(c, VC1C_WORD2, uint32_t(i->cfg.word2));
        set_areas(c);
        wr(c, VC1C_REG_BASE, rb(i));
    }
    // MFI_RESET may have worked on the instance's copy while the accelerator kept an older
    // context, so the reset is done again on the working one.
    if (i->resetPending) {
        reset_state(c);
        i->resetPending = 0;
    }
    // Written last, since reset_state() also touches the flush word. process() sets it to 1
    // afterwards when a flush is running.
    wr(c, VC1C_FLUSH, 0);
    wr(c, VC1C_HEADER_ONLY, uint32_t(i->decodeHeader));
}

void fill_out_args(Inst* i, const uint8_t* c, MFI_BufDescList* outBufs, VIDDEC3_OutArgs* out) {
    out->extendedError = int32_t(i->err);
    out->bytesConsumed = int32_t(rd(c, VC1C_CONSUMED));
    // The context has four ids while the output list has a fifth place, which is set to 0 to end
    // the list.
    for (uint32_t k = 0; k < 4; k++) out->freeBufID[k] = int32_t(rd(c, VC1C_FREE_IDS + 4 * k));
    out->freeBufID[4] = 0;
    out->displayBufsMode = int32_t(rd(c, VC1C_DISPLAY_MODE));
    // Both the display flag and an id are needed. Otherwise the call reports that nothing is to be
    // shown, as happens when a reference is held back.
    if (rd(c, VC1C_DISPLAY) == 0 || rd(c, VC1C_OUTPUT_ID) == 0) {
        out->outputID[0] = 0;
        out->outBufsInUseFlag = 0;
        return;
    }
    out->outputID[0] = int32_t(rd(c, VC1C_OUTPUT_ID));
    out->outputID[1] = 0;
    out->outBufsInUseFlag = 1;
    MFI_SingleBufDesc y{}, uv{};
    // The memory types come from this call's buffers, but the addresses are then replaced, because
    // the picture to display may have been decoded in an earlier call. In a flush there may be no
    // buffers, and the descriptors start as zeros.
    if (outBufs != nullptr && outBufs->numBufs >= 2) y = outBufs->descs[0], uv = outBufs->descs[1];
    y.buf = reinterpret_cast<int8_t*>(uintptr_t(rd(c, VC1C_OUT_Y)));
    uv.buf = reinterpret_cast<int8_t*>(uintptr_t(rd(c, VC1C_OUT_UV)));
    int32_t padX = int32_t(rd(c, VC1C_PAD_X)), padY = int32_t(rd(c, VC1C_PAD_Y));
    int32_t w = int32_t(rd(c, VC1C_WIDTH)), h = int32_t(rd(c, VC1C_HEIGHT));
    int32_t pitchY = int32_t(rd(c, VC1C_Y_PITCH)), pitchUV = int32_t(rd(c, VC1C_UV_PITCH));
    // For a height of 1080 and padding 32 this is 1088 + 64 = 1152 rows; the chroma plane has half
    // as many.
    int32_t padded = ((h + 15) & ~15) + 2 * padY;
    if (!VXDEC_Tiled(y.memType)) y.bufSize.bytes = pitchY * padded;
    if (!VXDEC_Tiled(uv.memType)) uv.bufSize.bytes = pitchUV * padded / 2;
    uint32_t interlace = rd(c, VC1C_INTERLACE);
    MFI_VideoBufDesc pic;
    VXDEC_FillPicture(&pic, y, uv, pitchY, pitchUV, 0, w, h, w, h, int32_t(rd(c, VC1C_OUT_TYPE)),
                      rd(c, VC1C_OUT_STATUS) != 0 ? 2 : 0);
    // The region skips the padding: 720 x 480 with padding 32 both ways runs from (32, 32) to
    // (752, 512).
    pic.imageRegion = MFI_Rect{padX, padY, padX + w, padY + h};
    pic.activeFrameRegion = pic.imageRegion;
    pic.extendedError = int32_t(i->err);
    pic.topFieldFirstFlag = interlace == 3 ? 0 : 1;
    pic.contentType = interlace != 0 ? 1 : 0;
    if (interlace != 0) {
        pic.secondFieldOffsetWidth[0] = pic.secondFieldOffsetWidth[1] = 0;
        // The second field begins halfway down each plane. With 1152 padded rows that is row 576
        // in luma and 288 in chroma.
        pic.secondFieldOffsetHeight[0] = pitchY != 0 ? int32_t(padded / 2) : 0;
        pic.secondFieldOffsetHeight[1] = pitchUV != 0 ? int32_t(padded / 4) : 0;
    }
    pic.rangeMappingLuma = int32_t(rd(c, VC1C_RANGE_LUMA));
    pic.rangeMappingChroma = int32_t(rd(c, VC1C_RANGE_CHROMA));
    pic.enableRangeReductionFlag = int32_t(rd(c, VC1C_RANGE_REDUCTION));
    if (i->mbInfo && outBufs != nullptr && outBufs->numBufs >= 3) {
        pic.numMetaPlanes = 1;
        pic.metadataPlaneDesc[0] = outBufs->descs[2];
    }
    out->decodedBufs = pic;
    // The place for the display descriptor depends on the display mode. When there is none, only
    // decodedBufs carries the picture.
    MFI_VideoBufDesc* disp = VXDEC_DisplayDesc(out, out->displayBufsMode);
    if (disp != nullptr) *disp = pic;
}

// Macroblocks from the first slice not decoded to the end of the picture
// are marked in the metadata plane.
void mark_lost_macroblocks(Inst* i, const uint8_t* c, MFI_BufDescList* outBufs) {
    if (!i->mbInfo || outBufs == nullptr || outBufs->numBufs < 3 || outBufs->descs[2].buf == nullptr) return;
    uint32_t n = rd(c, VC1C_SLICES);
    // The count is written by the controllers, so it is limited to the 67 entries that exist
    // before it is used as a loop bound.
    if (n > VC1_SLICES_MAX) n = VC1_SLICES_MAX;
    uint32_t mbs = ((rd(c, VC1C_WIDTH) + 15) / 16) * ((rd(c, VC1C_HEIGHT) + 15) / 16);
    uint32_t first = mbs;
    // Stops at the first slice whose top bit is clear. If all slices were decoded, first stays at
    // the macroblock count and nothing is marked.
    for (uint32_t k = 0; k < n && first == mbs; k++) {
        uint32_t e = rd(c, VC1C_SLICES + 4 + 4 * k);
        if ((e & 0x80000000u) == 0) first = e & 0xFFFFu;
    }
    uint8_t* plane = reinterpret_cast<uint8_t*>(outBufs->descs[2].buf);
    uint32_t size = uint32_t(outBufs->descs[2].bufSize.bytes);
    for (uint32_t mb = first; mb < mbs; mb++)
        for (uint32_t k = 0; k < 192; k++) {
            // The first 8160 bytes of the plane are skipped and each macroblock takes 192, so
            // macroblock 10 covers 10080 to 10271. Writes past the size the caller gave are
            // dropped.
            uint32_t at = 8160 + mb * 192 + k;
            if (at < size) plane[at] = 1;
        }
}

int32_t process(IALG_Handle a, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    if (a == nullptr) {
        if (outArgs != nullptr) outArgs->extendedError = int32_t(E_FATAL);
        return MFI_EFAIL;
    }
    Inst* i = inst(a);
    // Errors belong to one call, so they start from zero. MFI_GETSTATUS can read them until the
    // next call.
    i->err = 0;
    std::memset(i->detail, 0, sizeof i->detail);
    if (outArgs == nullptr) return fail_bits(i, E_FATAL, 0, bit(25)), MFI_EFAIL;
    // With an unexpected size the record may be smaller than assumed, so nothing is written to it
    // and only the status command shows the cause.
    if (outArgs->size != int32_t(sizeof(VIDDEC3_OutArgs))) {
        fail_bits(i, E_FATAL, 0, bit(26));
        return MFI_EFAIL;
    }
    for (int k = 0; k < 4; k++) outArgs->freeBufID[k] = 0;
    outArgs->outputID[0] = 0;
    outArgs->bytesConsumed = 0;
    outArgs->extendedError = 0;
    bool flushing = i->flushing != 0;
    // Flush calls carry no picture, so their buffers and input arguments are not checked and must
    // not be read later in this function.
    if (!flushing) {
        if (!check_call(i, inBufs, outBufs, inArgs)) return out_fail(i, outArgs);
        // Set early so that a failure before the picture completes hands the caller's buffer back.
        // After a completion fill_out_args() replaces it with the real list.
        outArgs->freeBufID[0] = inArgs->inputID;
        outArgs->freeBufID[1] = 0;
    }
    // 1. A header already read is not read again.
    if (!flushing && i->decodeHeader == 1 && i->headerSeen) {
        fail_bits(i, E_FATAL, 0, bit(1));
        return out_fail(i, outArgs);
    }
    // 2. The accelerator.
    if (!prepare(i)) return out_fail(i, outArgs);
    // The context pointer is taken only after prepare(), as it points into the accelerator's
    // memory.
    IRES_VXACC2_Handle h = i->accel;
    uint8_t* c = live(i);
    // 3. The context.
    setup_context(i, c);
    // 4. Flush: the held pictures, one call at a time, then the end.
    if (flushing) {
        // With no held picture and no references left the flush is over. MFI_EFAIL with no error
        // bits is the normal end, and the next call decodes again.
        if (rd(c, VC1C_HELD) == 0 && rd(c, VC1C_REF0) == 0 && rd(c, VC1C_REF1) == 0) {
            outArgs->extendedError = int32_t(i->err);
            i->flushing = 0;
            MVXHD_CheckStandbyBounded(rb(i), 1000);
            release(i);
            return MFI_EFAIL;
        }
        // Comes after setup_context(), which clears the flush word for normal pictures. Zero bytes
        // tell the controllers that there is no input.
        wr(c, VC1C_FLUSH, 1);
        wr(c, VC1C_BYTES, 0);
    }
    // 5. Completion interrupt routing and enable.
    hw_write32(rb(i) + MVXHD_IRQ_ROUTING, 4);
    hw_write32(rb(i) + MVXHD_IRQ_ENABLE, 1);
    hw_write32(rb(i) + 0x5A91Cu, 0);
    hw_write32(rb(i) + 0x5A90Cu, 0);
    // 6. Input and output planes.
    uint32_t region = 7;
    if (!flushing) {
        const MFI_SingleBufDesc& in = inBufs->descs[0];
        wr(c, VC1C_IN_HOST, uint32_t(uintptr_t(in.buf)));
        wr(c, VC1C_IN_PHYS, VXDEC_Phys(in.buf));
        wr(c, VC1C_BYTES, uint32_t(inArgs->numBytes));
        wr(c, VC1C_IN_TYPE, uint32_t(in.memType));
        wr(c, VC1C_INPUT_ID, uint32_t(inArgs->inputID));
        if (i->decodeHeader != 1) {
            const MFI_SingleBufDesc& y = outBufs->descs[0];
            const MFI_SingleBufDesc& uv = outBufs->descs[1];
            wr(c, VC1C_Y_HOST, uint32_t(uintptr_t(y.buf)));
            wr(c, VC1C_Y_PHYS, VXDEC_Phys(y.buf));
            wr(c, VC1C_UV_HOST, uint32_t(uintptr_t(uv.buf)));
            wr(c, VC1C_UV_PHYS, VXDEC_Phys(uv.buf));
            // The macroblock plane is the caller's third buffer when information was requested,
            // and else the instance's own buffer if it has one.
            if (i->mbInfo) {
                void* mb = outBufs->descs[2].buf;
                wr(c, VC1C_MB_HOST, uint32_t(uintptr_t(mb)));
                wr(c, VC1C_MB_PHYS, VXDEC_Phys(mb));
                // Clears the first 8160 bytes, or the whole buffer if it is smaller, so old marks
                // are not taken for this picture's.
                uint32_t clear = uint32_t(outBufs->descs[2].bufSize.bytes) < 8160 ? uint32_t(outBufs->descs[2].bufSize.bytes) : 8160;
                std::memset(mb, 0, clear);
            } else if (i->mbAddr != nullptr) {
                wr(c, VC1C_MB_HOST, uint32_t(uintptr_t(i->mbAddr)));
                wr(c, VC1C_MB_PHYS, i->mbPhys);
            }
            uint32_t container = 0;
            if (y.memType == MFI_MEMTYPE_TILED8) container |= 0x4000;
            if (uv.memType == MFI_MEMTYPE_TILED8) container |= 0x4000;
            if (uv.memType == MFI_MEMTYPE_TILED16) container |= 0x8000;
            wr(c, VC1C_CONTAINER, container);
            // The top three address bits number the 512 MB regions, so luma at 0x60000000 gives 3.
            // With raw planes the region stays 7.
            if (VXDEC_Tiled(y.memType) || VXDEC_Tiled(uv.memType)) region = VXDEC_Phys(y.buf) >> 29;
            // Must run before firstCall is cleared below, since the first picture takes the width
            // from the creation limit and not from the context.
            int32_t pw = plane_width(i, c);
            wr(c, VC1C_Y_PITCH, VXDEC_Tiled(y.memType) ? VXDEC_TiledPitch(y.memType) : uint32_t(pw));
            wr(c, VC1C_UV_PITCH, VXDEC_Tiled(uv.memType) ? VXDEC_TiledPitch(uv.memType) : uint32_t(pw));
        }
    }
    // From here on widths and heights come from the context. Clearing it any earlier would skip
    // the first-picture settings above.
    i->firstCall = 0;
    wr(c, VC1C_REGION, region);
    // prepare() may have set up the mailbox for region 7, so it is set again with the region of
    // this picture's planes.
    MVXHD_MailboxInit(rb(i), region);
    wr(c, VC1C_DISPLAY_WIDTH, uint32_t(i->displayWidth));
    // 7. Trace.
    if (i->trace.level != 0 && i->trace.buffer != nullptr) {
        trace_step(i, 2);
        record_put(i, 8, i->lastReload);
        record_put(i, 12, region);
    }
    // 8. Start, and the one wait of the picture.
    for (uint32_t round = 0; hw_read32(rb(i) + MVXHD_CONTROLLER_BUSY) != 0 && MVXHD_PollRound("VC-1 controller busy", round);
         round++) {
    }
    // Cleared before the start, so that a code left from the last picture cannot pass for the
    // completion of this one.
    i->code = 0;
    hw_write32(rb(i) + MVXHD_FRAME_START, 2);
    *abyte(i, VC1A_START) = 1;
    // The wait is ended by the completion callback, which has stored the code by then.
    uint32_t waited = h->wait(a, h, &i->yield);
    // A short delay of 300 rounds; the empty volatile asm keeps the compiler from removing the
    // loop.
    for (uint32_t n = 0; n < 300; n++) __asm__ volatile("");
    if (waited != 1 || (i->code != VC1_CODE_PICTURE && i->code != VC1_CODE_CONCEALED)) {
        // No completion, or a code the controllers do not send: the picture
        // fails and the accelerator goes back. What the controllers do next
        // is unknown: the next picture resets and reloads them, and goes on
        // from the context as it is now.
        i->err |= rd(c, VC1C_EXTERR) | E_FATAL;
        // The forced reload restores the context from the instance's copy, so the copy has to be
        // brought up to date while the accelerator is still held.
        std::memcpy(i->ctx, c, VC1_CONTEXT_SIZE);
        i->reloadPending = 1;
        MVXHD_CheckStandbyBounded(rb(i), 1000);
        release(i);
        return out_fail(i, outArgs);
    }
    // ORed, not assigned, so errors found on this side before the start are not lost.
    i->err |= rd(c, VC1C_EXTERR);
    for (uint32_t k = 0; k < 4; k++) i->detail[k] |= rd(c, VC1C_DETAIL1 + 4 * k);
    i->headerSeen = rd(c, VC1C_HEADER_SEEN) != 0 ? 1 : 0;
    bool errors = rd(c, VC1C_ERROR_FLAG) == 1;
    // 9 and 10. Macroblock information.
    if (errors) mark_lost_macroblocks(i, c, outBufs);
    // 11. Output arguments.
    fill_out_args(i, c, outBufs, outArgs);
    // 12. Trace.
    trace_commit(i);
    if (!errors) {
        // 13.
        if (!standby(i)) outArgs->extendedError = int32_t(i->err);
        release(i);
        // Any error bit makes the call fail, including a standby timeout just now, although the
        // output arguments are already filled and still valid to read.
        return outArgs->extendedError != 0 ? MFI_EFAIL : MFI_EOK;
    }
    // 14. Concealment, when enabled; the next picture reloads the normal images.
    if (i->cfg.concealment == 1) {
        std::memcpy(i->ctx, c, VC1_CONTEXT_SIZE);
        if (!conceal(i)) return out_fail(i, outArgs);
        wr(c, VC1C_ERROR_FLAG, 0);
        // Copied a second time, after the error flag is cleared, because the reload forced by
        // concealDone restores the context from here.
        std::memcpy(i->ctx, c, VC1_CONTEXT_SIZE);
        i->concealDone = 1;
        i->err |= MFI_EXTERR_APPLIEDCONCEALMENT;
        outArgs->extendedError = int32_t(i->err);
    }
    standby(i);
    // Taken again because the standby check may have added bits since the arguments were filled.
    outArgs->extendedError = int32_t(i->err);
    release(i);
    // A picture with errors reports failure even when concealment worked. The caller tells the
    // cases apart by the concealment bit and still gets the picture in the output arguments.
    return MFI_EFAIL;
}

// ---- control ------------------------------------------------------------------------------

void status_dynamic(const Inst* i, VIDDEC3_Status* st) {
    st->decDynamicParams = VIDDEC3_DynamicParams{};
    st->decDynamicParams.size = 48;
    st->decDynamicParams.decodeHeader = i->decodeHeader;
    st->decDynamicParams.displayWidth = i->displayWidth;
    st->decDynamicParams.frameSkipMode = i->frameSkipMode;
    st->decDynamicParams.newFrameFlag = 1;
    st->decDynamicParams.lateAcquireArg = -1;
}

// Every field is checked even after one is refused, so the detail word lists all problems at once.
// Good values take effect although the command as a whole is refused.
int32_t set_params(Inst* i, const uint8_t* c, const VIDDEC3_DynamicParams* dyn) {
    bool refused = false;
    auto refuse = [&](int b) {
        i->detail[0] |= bit(b);
        refused = true;
    };
    if (dyn->decodeHeader == 0 || dyn->decodeHeader == 1) i->decodeHeader = dyn->decodeHeader;
    else refuse(1), i->decodeHeader = 0;
    // Zero leaves the width in force as it is.
    if (dyn->displayWidth != 0) {
        int32_t width = i->firstCall ? i->cfg.maxWidth : int32_t(rd(c, VC1C_WIDTH));
        // The smallest width allows for padding: a 720 picture gives 911 rounded down to 896. Then
        // 1024 is accepted, 900 is no multiple of 128, and 768 is too narrow.
        int32_t least = (width + 191) & ~127;
        if (dyn->displayWidth > 0 && dyn->displayWidth % 128 == 0 && dyn->displayWidth >= least)
            i->displayWidth = dyn->displayWidth;
        else
            refuse(2), i->displayWidth = 0;
    }
    if (dyn->frameSkipMode != 0) refuse(3);
    i->frameSkipMode = 0;
    if (dyn->newFrameFlag != 1) refuse(4);
    if (dyn->lateAcquireArg != -1) refuse(11);
    if (!refused) return MFI_EOK;
    i->err |= E_ARG;
    return MFI_EUNSUPPORTED;
}

void buf_info(const Inst* i, const uint8_t* c, VIDDEC3_Status* st) {
    MFI_BufInfo& bi = st->bufInfo;
    bi = MFI_BufInfo{};
    bi.minNumInBufs = 1;
    bi.minInBufSize[0].bytes = 5625000;
    bi.inBufMemoryType[0] = MFI_MEMTYPE_RAW;
    int32_t w = plane_width(i, c), h;
    uint32_t interlace = rd(c, VC1C_INTERLACE);
    // Field pictures pad each field on its own: 1080 rows with padding 32 give 2 x (544 + 64) =
    // 1216, while a frame gives 1088 + 64 = 1152. Before the first picture the creation limit plus
    // 152 is used, 1240 for 1088.
    int32_t padY = int32_t(rd(c, VC1C_PAD_Y)), dh = int32_t(rd(c, VC1C_HEIGHT));
    if (i->firstCall) h = i->cfg.maxHeight + 152;
    else if (interlace >= 2) h = 2 * ((((dh / 2) + 15) & ~15) + 2 * padY);
    else h = ((dh + 15) & ~15) + 2 * padY;
    bi.minNumOutBufs = i->mbInfo ? 3 : 2;
    bi.minOutBufSize[0].tileMem = {w, h};
    bi.minOutBufSize[1].tileMem = {w, h / 2};
    bi.outBufMemoryType[0] = MFI_MEMTYPE_TILED8;
    bi.outBufMemoryType[1] = MFI_MEMTYPE_TILED16;
    if (i->mbInfo) {
        int32_t size = 8160;
        if (i->cfg.operatingMode == 2) {
            int32_t rows = (dh + 15) / 16, cols = (int32_t(rd(c, VC1C_WIDTH)) + 15) / 16;
            // The fixed size is the 1920 x 1088 case: 8160 macroblocks x 192 + 8160. A known 720 x
            // 480 picture needs 45 x 30 x 192 + 8160 = 267360 bytes, twice that when coded as
            // fields.
            size = i->firstCall ? 1574880 : (rows * cols * 192 + 8160) * (interlace >= 2 ? 2 : 1);
        }
        bi.minOutBufSize[2].bytes = size;
        bi.outBufMemoryType[2] = MFI_MEMTYPE_RAW;
    }
    bi.minNumBufSets = 1;
    st->maxNumDisplayBufs = 4;
}

void get_status(const Inst* i, const uint8_t* c, VIDDEC3_Status* st) {
    st->extendedError = int32_t(i->err);
    st->maxNumDisplayBufs = 4;
    st->maxOutArgsDisplayBufs = i->cfg.displayBufsMode == 1 ? 504 : 2;
    st->outputHeight = int32_t(rd(c, VC1C_HEIGHT));
    st->outputWidth = int32_t(rd(c, VC1C_WIDTH));
    uint32_t den = rd(c, VC1C_RATE_DEN);
    // The denominator is 0 until the stream has given a rate, so the division is guarded. The
    // result is cut to whole frames: 30000 / 1001 gives 29.
    st->frameRate = den != 0 ? int32_t(rd(c, VC1C_RATE_NUM) / den) : 0;
    st->bitRate = int32_t(rd(c, VC1C_BIT_RATE));
    st->contentType = int32_t(rd(c, VC1C_INTERLACE));
    st->sampleAspectRatioHeight = int32_t(rd(c, VC1C_ASPECT_H));
    st->sampleAspectRatioWidth = int32_t(rd(c, VC1C_ASPECT_W));
    st->bitRange = 0;
    st->forceChromaFormat = 9;
    st->operatingMode = 0;
    // A requested delay of -1 is shown unchanged until the first picture and then as 1, the value
    // handed to the controllers.
    st->displayDelay = i->firstCall || i->cfg.displayDelay != -1 ? i->cfg.displayDelay : 1;
    st->inputDataMode = st->outputDataMode = 3;
    st->configurationID = i->accel != nullptr ? i->accel->id : -1;
    status_dynamic(i, st);
    // The extended fields are written only when the caller's size says the record has room for
    // them. With tracing off the four trace fields are left untouched.
    if (st->size == int32_t(sizeof(IVC1VDEC_Status))) {
        auto* x = reinterpret_cast<IVC1VDEC_Status*>(st);
        std::memcpy(x->detail, i->detail, sizeof x->detail);
        if (i->trace.level != 0) {
            x->traceLevel = i->trace.level;
            x->framesToLog = i->trace.frames;
            x->traceBufferAddr = int32_t(uintptr_t(i->trace.buffer));
            x->traceBufferSize = int32_t(trace_size(i));
        }
    }
}

int32_t command(Inst* i, uint8_t* c, MFI_Cmd cmd, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* st) {
    switch (cmd) {
    case MFI_GETSTATUS:
        get_status(i, c, st);
        return MFI_EOK;
    case MFI_SETPARAMS:
        return set_params(i, c, dyn);
    // The context passed in may be either copy, so resetPending makes the next picture repeat the
    // reset on the working one. firstCall has the first-picture settings written anew.
    case MFI_RESET:
        reset_state(c);
        i->err = 0;
        std::memset(i->detail, 0, sizeof i->detail);
        i->firstCall = i->resetPending = 1;
        i->concealDone = i->flushing = 0;
        i->headerSeen = 0;
        return MFI_EOK;
    case MFI_SETDEFAULT:
        i->decodeHeader = i->displayWidth = i->frameSkipMode = 0;
        return MFI_EOK;
    // Only a flag is set; the pictures come out through the process() calls that follow, one step
    // per call.
    case MFI_FLUSH:
        i->flushing = 1;
        return MFI_EOK;
    case MFI_GETBUFINFO:
        buf_info(i, c, st);
        return MFI_EOK;
    case MFI_GETVERSION:
        // The buffer must take all 110 bytes, including the terminating zero; a smaller one gets
        // nothing instead of a cut text.
        if (st->data.buf == nullptr || st->data.bufSize < int32_t(kVersionLen + 1)) return MFI_EFAIL;
        std::memcpy(st->data.buf, kVersionText, kVersionLen + 1);
        return MFI_EOK;
    case MFI_GETDYNPARAMSDEFAULT:
        st->decDynamicParams = VIDDEC3_DynamicParams{};
        st->decDynamicParams.size = 48;
        st->decDynamicParams.newFrameFlag = 1;
        st->decDynamicParams.lateAcquireArg = -1;
        return MFI_EOK;
    case MFI_SETLATEACQUIREARG:
        if (dyn->lateAcquireArg == -1) return MFI_EOK;
        i->err |= E_ARG;
        i->detail[0] |= bit(11);
        return MFI_EUNSUPPORTED;
    default:
        return MFI_EUNSUPPORTED;
    }
}

int32_t control(IALG_Handle a, MFI_Cmd cmd, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* st) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    // The status command reports the errors of the call before it, so it must not clear them.
    if (cmd != MFI_GETSTATUS) {
        i->err = 0;
        std::memset(i->detail, 0, sizeof i->detail);
    }
    // The dynamic parameters and the status record are required for every command, even those that
    // use only one of them.
    if (dyn == nullptr) return i->err |= E_FATAL | E_ARG, MFI_EFAIL;
    if (dyn->size != 48) return i->err |= E_ARG, i->detail[0] |= bit(0), MFI_EFAIL;
    if (st == nullptr) return i->err |= E_ARG, MFI_EFAIL;
    if (st->size != int32_t(sizeof(VIDDEC3_Status)) && st->size != int32_t(sizeof(IVC1VDEC_Status)))
        return i->err |= E_FATAL | E_ARG, MFI_EFAIL;
    // With the accelerator back (and the context in it the instance's own)
    // the command works on the working context, else on the instance's copy.
    IRES_VXACC2_Handle h = i->accel;
    bool held = h != nullptr && h->reacquire != nullptr && h->reacquire(a, h) == 1;
    // The context in the accelerator is the instance's own only when no reload is due and a
    // picture has been set up there. In all other cases it may hold old or foreign data.
    bool onAccel = held && !i->reloadPending && !i->concealDone && !i->firstCall;
    uint8_t* c = onAccel ? live(i) : i->ctx;
    st->data.accessMask &= ~3;
    int32_t r = command(i, c, cmd, dyn, st);
    // Keeps the instance's copy equal to the working context, so a later restore includes what the
    // command changed.
    if (onAccel) std::memcpy(i->ctx, c, VC1_CONTEXT_SIZE);
    // Depends on held, not onAccel: the accelerator must go back even if the command worked on the
    // copy.
    if (held) release(i);
    return r;
}

} // namespace

extern "C" {

void VC1DEC_SequencerCallback(IALG_Handle alg, void* arg) {
    Inst* i = static_cast<Inst*>(arg);
    // The code is read and stored before done() wakes the waiting picture, which tests it at once.
    i->code = MVXHD_CompletionAck(i->accel->registerBaseAddress);
    i->accel->done(alg, i->accel);
}

void VC1DEC_probe(IALG_Handle alg, VC1DEC_Probe* out) {
    Inst* i = inst(alg);
    // A pointer into the instance, not a snapshot, so a reader sees later changes and must not use
    // it after the instance is gone.
    out->context = i->ctx;
    out->traceBuffer = i->trace.buffer;
    out->lastReload = i->lastReload;
    out->lastCode = i->code;
    out->concealments = i->concealments;
    out->restores = i->restores;
}

IVIDDEC3_Fxns mvxhd_vc1vdec_fxns = {
    {const_cast<int*>(&kImplementation), alg_nothing, alg_alloc, nullptr, alg_nothing, alg_free, alg_init, nullptr,
     num_alloc},
    process,
    control,
};

IRES_Fxns mvxhd_vc1vdec_iresFxns = {
    const_cast<int*>(&kImplementation), get_descriptors, num_descriptors, init_resources, reinit_resources,
    deinit_resources, activate_resource, activate_all, deactivate_resource, deactivate_all,
};

} // extern "C"
