// The RealVideo decoder (see realvdec.h; the layout it shares with the
// controllers is realvdec_accel.h).
#include "realvdec.h"

#include <cstring>
#include <initializer_list>

#include "codec_frame.h"
#include "hw_access.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"
#include "realvdec_accel.h"
#include "vxdec_common.h"

namespace {

// Room for the whole instance record; the assertion after the struct stops the build when Inst
// outgrows it, so raise this number when adding large fields.
constexpr uint32_t kRecordBytes = 3200;
constexpr uint32_t kVersionLen = 109;
// The array has room for 109 characters and the closing zero. A longer literal does not compile,
// and a shorter one is filled up with zeros.
const char kVersionText[kVersionLen + 1] =
    "@(#) mvxhd_realvdec 01.00.00.00 corvan M3 half of the RealVideo 8/9 decoder, build " __DATE__ "      ";
const int kImplementation = 0x5256;

// Bits of detail word 0 that a process call can set. They start at 0x80 because control uses the
// bits from 1 to 64 of the same word for its own refusals.
enum : uint32_t {
    D_MISSING = 0x80, D_INSIZE = 0x100, D_ID = 0x200, D_NOTINIT = 0x400, D_INPUT = 0x800, D_MULTI = 0x1000,
    D_INTYPE = 0x2000, D_OUTPTR = 0x4000, D_OUTSIZE = 0x8000, D_OUTCOUNT = 0x10000, D_OUTTYPE = 0x20000,
    D_TILEDSIZE = 0x40000, D_TYPECHANGE = 0x80000,
};
// What load_static_tables has to copy in. LOAD_NOTHING is a marker rather than a request, so the
// loader masks it off before testing whether there is work to do.
enum : uint32_t { LOAD_CONTEXT = 1, LOAD_TABLES = 2, LOAD_PROGRAMS = 4, LOAD_NOTHING = 8 };

// ---- images -------------------------------------------------------------------------------

#define RV_IMG(n, N) {MVXHD_RealVDec##n, MVXHD_REALVDEC##N##_BYTES}
// Indices into kCommonImages, so the two orders must change together; the last name gives the
// count.
enum { kV8Data1, kV9Data1, kData2, kStatic, kRecStub, kRecProg, kCommon };
const CodecFrame_Image kCommonImages[kCommon] = {RV_IMG(V8Data1, V8DATA1), RV_IMG(V9Data1, V9DATA1),
                                                 RV_IMG(Data2, DATA2),     RV_IMG(StaticTbls, STATICTBLS),
                                                 RV_IMG(RecoveryStub, RECOVERYSTUB), RV_IMG(RecoveryProg, RECOVERYPROG)};
// Indices shared by kV8 and kV9. Both arrays must keep this order, since load_main_program uses
// the same index for either version.
enum { kStub1, kProg1, kStub2, kProg2, kTableA, kTableB, kProgs };
const CodecFrame_Image kV8[kProgs] = {RV_IMG(V8Stub1, V8STUB1), RV_IMG(V8Prog1, V8PROG1), RV_IMG(V8Stub2, V8STUB2),
                                      RV_IMG(V8Prog2, V8PROG2), RV_IMG(V8TableA, V8TABLEA), RV_IMG(V8TableB, V8TABLEB)};
const CodecFrame_Image kV9[kProgs] = {RV_IMG(V9Stub1, V9STUB1), RV_IMG(V9Prog1, V9PROG1), RV_IMG(V9Stub2, V9STUB2),
                                      RV_IMG(V9Prog2, V9PROG2), RV_IMG(V9TableA, V9TABLEA), RV_IMG(V9TableB, V9TABLEB)};
// The position in this array is the position of the table's physical address in the context,
// counted from RVC_CONST_TABLES.
const CodecFrame_Image kConst[12] = {RV_IMG(Const0, CONST0), RV_IMG(Const1, CONST1),   RV_IMG(Const2, CONST2),
                                     RV_IMG(Const3, CONST3), RV_IMG(Const4, CONST4),   RV_IMG(Const5, CONST5),
                                     RV_IMG(Const6, CONST6), RV_IMG(Const7, CONST7),   RV_IMG(Const8, CONST8),
                                     RV_IMG(Const9, CONST9), RV_IMG(Const10, CONST10), RV_IMG(Const11, CONST11)};
#undef RV_IMG
// The image sets belong to the library, not to an instance. Each instance acquires the sets it
// needs in init_resources and gives them back in deinit_resources.
CodecFrame_ImageSet g_common = {kCommonImages, kCommon, nullptr, 0, {}};
CodecFrame_ImageSet g_v8 = {kV8, kProgs, nullptr, 0, {}};
CodecFrame_ImageSet g_v9 = {kV9, kProgs, nullptr, 0, {}};
CodecFrame_ImageSet g_const = {kConst, 12, nullptr, 0, {}};
IRES_ProtocolRevision g_rev = {1, 0, 0};

// ---- the instance record -------------------------------------------------------------------

struct Inst {
    // Must stay the first field: inst() casts the framework's handle straight to the record, and
    // alg_init clears everything that follows this header.
    IALG_Obj alg;
    // The M3's copy of the decoder context. The offsets are the same as in accelerator memory from
    // RVA_CONTEXT on; store_context sends the whole block out and process reads the whole block
    // back after a frame.
    uint8_t ctx[RV_CONTEXT_SIZE];
    IRES_YieldContext lateAcquire;
    IRES_VXACC2_Handle accel;
    IRES_TILEDMEMORY_Handle buf[3];
    uint8_t loadSet, active[3];
    int32_t accelId;
    // The reload answer of the last acquire, kept for the probe.
    uint32_t reload;
    MFI_VideoBufDesc held;
    // Zero means that no picture is held. The value is free for this because check_call refuses an
    // input ID of 0.
    int32_t heldId;
    // The protocol arguments live in the instance because the descriptors carry pointers to them,
    // which must outlast the get_descriptors call.
    IRES_VXACC2_ProtocolArgs accelArgs;
    IRES_TILEDMEMORY_ProtocolArgs bufArgs[3];
    // beyond the named fields
    struct {
        int32_t maxWidth, maxHeight;
        int8_t operatingMode, displayDelay, displayBufsMode, streamVersion, errorRecovery;
    } cfg;
    // Input IDs of the two reference frames, the older one first; zero marks an empty place.
    int32_t refs[2];
    // The code is written by the completion callback and read by process once its wait returns.
    uint32_t code, recoveries;
    // Memory types of the last accepted output buffers, or -1 when no frame has fixed them yet.
    int16_t prevY, prevUV;
    uint32_t detailw[4];
    uint8_t initialised, flushing, imagesHeld;
};
static_assert(sizeof(Inst) <= kRecordBytes, "the instance fits its memory record");

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
// cw and setw touch the M3's copy alone. A value reaches the controllers with the next
// store_context, or at once when written through aw.
uint32_t cw(const Inst* i, uint32_t off) { return VXDEC_Rd(i->ctx, off); }
void setw(Inst* i, uint32_t off, uint32_t v) { VXDEC_Wr(i->ctx, off, v); }

// These values stand wherever the caller gives none. With the 72-byte base parameters the extended
// fields keep what is set here: version 8, segment information in the stream, level and history 0,
// recovery on.
IREALVDEC_Params default_params() {
    IREALVDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{92, 1088, 1920, 30000, 15000000, 1, 9, 0, 0, 3, 3, 1, 1, 0, 1, {-1, -1, -1}};
    p.streamVersion = 8;
    p.segmentInfoInStream = 1;
    p.errorRecovery = 1;
    return p;
}

int32_t num_alloc() { return 1; }
// One persistent record holds everything. alg_init checks the 128-byte alignment asked for here,
// and alg_free describes the same record with its base filled in.
IALG_MemRec record(void* base) { return IALG_MemRec{kRecordBytes, 128, IALG_EXTERNAL, IALG_PERSIST, base}; }

int32_t alg_alloc(const IALG_Params* params, IALG_Fxns**, IALG_MemRec* memTab) {
    if (params != nullptr && params->size != 72 && params->size != 92) return -1;
    if (memTab != nullptr) memTab[0] = record(nullptr);
    return 1;
}

int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    if (a == nullptr || memTab == nullptr) return -1;
    memTab[0] = record(a);
    return 1;
}

void alg_nothing(IALG_Handle) {}

// Puts back the default luma width and height, so a width set through MFI_SETPARAMS lasts until
// the next reset. The table addresses are 0 as long as the constant images have no copy, which is
// the case when alg_init runs before any instance has acquired them.
void set_tables(Inst* i) {
    setw(i, RVC_LUMA_WIDTH, 2176);
    setw(i, RVC_HEIGHT, 2112);
    setw(i, RVC_LATE_ARG, uint32_t(-1));
    for (uint32_t k = 0; k < 12; k++)
        setw(i, RVC_CONST_TABLES + 4 * k, g_const.copy ? VXDEC_Phys(CodecFrame_ImageAt(&g_const, k)) : 0);
}

// Brings the stream state back to the start: after creation, after resources arrive, on MFI_RESET
// and at the end of a flush. The held picture and the references are dropped without reporting
// their IDs, so a caller who wants them back must flush first. The creation parameters in the
// context are left alone.
void reset_stream(Inst* i) {
    set_tables(i);
    i->heldId = 0;
    i->refs[0] = i->refs[1] = 0;
    i->flushing = 0;
    // A negative type switches off the type-change test, so the next frame may use other buffer
    // types.
    i->prevY = i->prevUV = -1;
    setw(i, RVC_STARTED, 0);
    // Takes the accelerator handle as it is now, so init_resources must store i->accel before it
    // calls reset_stream.
    i->lateAcquire = IRES_YieldContext{&i->alg, reinterpret_cast<IRES_Handle>(i->accel), nullptr, nullptr, nullptr};
}

int32_t alg_init(IALG_Handle a, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* params) {
    if (a == nullptr || memTab == nullptr) return IALG_EFAIL;
    IREALVDEC_Params p = default_params();
    if (params != nullptr) {
        if (params->size != 72 && params->size != 92) return IALG_EFAIL;
        // Copies as many bytes as the caller declares, over the defaults. This also sets p's size
        // field, and the test for 92 below uses it to skip the extended checks for base
        // parameters.
        std::memcpy(&p, params, size_t(params->size));
    }
    const VIDDEC3_Params& b = p.viddec3Params;
    if (b.maxWidth < 64 || b.maxWidth > 2048 || b.maxHeight < 64 || b.maxHeight > 2048) return IALG_EFAIL;
    if (b.dataEndianness != 1 || b.forceChromaFormat != 9 || (b.operatingMode != 0 && b.operatingMode != 2))
        return IALG_EFAIL;
    if (b.displayDelay != 0 && b.displayDelay != 1) return IALG_EFAIL;
    if (b.inputDataMode != 3 || b.outputDataMode != 3 || b.numInputDataUnits != 1 || b.numOutputDataUnits != 1)
        return IALG_EFAIL;
    if (b.errorInfoMode != 0 || (b.displayBufsMode != 1 && b.displayBufsMode != 2)) return IALG_EFAIL;
    // The casts to unsigned turn negative values into large ones, so a single comparison covers
    // both ends: a level of -1 becomes 4294967295 and fails the test against 5.
    if (p.viddec3Params.size == 92 &&
        ((p.streamVersion != 8 && p.streamVersion != 9) || uint32_t(p.segmentInfoInStream) > 1 ||
         uint32_t(p.controllerLevel) > 5 || uint32_t(p.controllerHistory) > 10 || uint32_t(p.errorRecovery) > 1))
        return IALG_EFAIL;
    // The handle must be the record itself, on the 128-byte boundary that record() asks for.
    if (memTab[0].base != a || (uintptr_t(a) & 127u) != 0) return IALG_EFAIL;
    Inst* i = inst(a);
    IALG_Fxns* fxns = i->alg.fxns;
    // Clearing starts behind the IALG header, which belongs to the framework. Handles, flags and
    // the context all start at zero, so the setw calls must come after this.
    std::memset(reinterpret_cast<uint8_t*>(i) + sizeof(IALG_Obj), 0, sizeof(Inst) - sizeof(IALG_Obj));
    i->alg.fxns = fxns;
    i->cfg = {b.maxWidth, b.maxHeight, int8_t(b.operatingMode), int8_t(b.displayDelay), int8_t(b.displayBufsMode),
              int8_t(p.streamVersion), int8_t(p.errorRecovery)};
    setw(i, RVC_VERSION, uint32_t(p.streamVersion));
    setw(i, RVC_SEGINFO, uint32_t(p.segmentInfoInStream));
    setw(i, RVC_MAX_WIDTH, uint32_t(b.maxWidth));
    setw(i, RVC_MAX_HEIGHT, uint32_t(b.maxHeight));
    setw(i, RVC_DELAY, uint32_t(b.displayDelay));
    setw(i, RVC_RECOVERY, uint32_t(p.errorRecovery));
    setw(i, RVC_LEVEL, uint32_t(p.controllerLevel));
    setw(i, RVC_HISTORY, uint32_t(p.controllerHistory));
    setw(i, RVC_DISPLAY_MODE, uint32_t(b.displayBufsMode));
    setw(i, RVC_OPMODE, uint32_t(b.operatingMode));
    reset_stream(i);
    // Set last, when all checks have passed; process refuses to run while it is 0.
    i->initialised = 1;
    return IALG_EOK;
}

// ---- resources ----------------------------------------------------------------------------

int32_t num_descriptors(IALG_Handle) { return 4; }

// The order is fixed: the accelerator first, then the three buffers. init_resources reads the
// handles back by the same positions.
IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    if (a == nullptr || d == nullptr) return IRES_EALGFXNS;
    Inst* i = inst(a);
    // The accelerator is shared scratch with no ID chosen in advance; the one really given is read
    // from the handle in init_resources. The buffers below are persistent because they belong to
    // this instance.
    i->accelArgs = IRES_VXACC2_ProtocolArgs{12, IRES_SCRATCH, VXACC2_ID_LATE_ACQUIRE};
    d[0] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->accelArgs), &g_rev,
            reinterpret_cast<IRES_Handle>(i->accel)};
    i->bufArgs[0] = {28, IRES_PERSISTENT, IRES_TILEDMEMORY_2D, IRES_TILEDMEMORY_8BIT, 2048, 2048, 16};
    i->bufArgs[1] = {28, IRES_PERSISTENT, IRES_TILEDMEMORY_2D, IRES_TILEDMEMORY_16BIT, 2048, 1024, 16};
    // The size equals the macroblock formula in MFI_GETBUFINFO at the largest picture: 2048x2048
    // gives 128 * 128 macroblocks * 112 bytes = 1835008. So this buffer covers any size that
    // alg_init accepts.
    i->bufArgs[2] = {28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_PAGE, 1835008, 0, 16};
    for (int k = 0; k < 3; k++)
        d[k + 1] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->bufArgs[k]), &g_rev,
                    reinterpret_cast<IRES_Handle>(i->buf[k])};
    return IRES_OK;
}

IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    if (a == nullptr || d == nullptr) return IRES_EALGFXNS;
    Inst* i = inst(a);
    if (d[0].handle == nullptr && d[1].handle == nullptr && d[2].handle == nullptr && d[3].handle == nullptr)
        return IRES_EFAIL;
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    for (int k = 0; k < 3; k++) i->buf[k] = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[k + 1].handle);
    // The decoder cannot run with part of its resources, so one missing handle refuses the whole
    // set.
    if (i->accel == nullptr || i->buf[0] == nullptr || i->buf[1] == nullptr || i->buf[2] == nullptr) return IRES_EFAIL;
    i->accelId = i->accel->id;
    // The images are taken once per instance, even if this function runs again. When a later set
    // cannot be had, the sets already taken are given back, so a failed call leaves no image held
    // and can be repeated.
    if (!i->imagesHeld) {
        CodecFrame_ImageSet* progs = i->cfg.streamVersion == 9 ? &g_v9 : &g_v8;
        if (!CodecFrame_ImagesAcquire(&g_common)) return IRES_ENOMEM;
        if (!CodecFrame_ImagesAcquire(progs)) {
            CodecFrame_ImagesRelease(&g_common);
            return IRES_ENOMEM;
        }
        if (!CodecFrame_ImagesAcquire(&g_const)) {
            CodecFrame_ImagesRelease(progs);
            CodecFrame_ImagesRelease(&g_common);
            return IRES_ENOMEM;
        }
        i->imagesHeld = 1;
    }
    // Must follow the image acquisition, which gives the constant tables real addresses, and the
    // storing of the accelerator handle, which goes into the yield context.
    reset_stream(i);
    i->loadSet = LOAD_CONTEXT | LOAD_TABLES | LOAD_PROGRAMS;
    return IRES_OK;
}

IRES_Status reinit_resources(IALG_Handle, IRES_ResourceDescriptor*, IRES_YieldFxn, IRES_YieldArgs) { return IRES_OK; }

IRES_Status deinit_resources(IALG_Handle a, IRES_ResourceDescriptor* d) {
    Inst* i = inst(a);
    if (d != nullptr) d[0].handle = reinterpret_cast<IRES_Handle>(i->accel);
    // Gives back the sets in the reverse order of taking them. The flag keeps the releases paired
    // with the acquisitions when this runs without a successful init_resources or runs twice.
    if (i->imagesHeld) {
        CodecFrame_ImagesRelease(&g_const);
        CodecFrame_ImagesRelease(i->cfg.streamVersion == 9 ? &g_v9 : &g_v8);
        CodecFrame_ImagesRelease(&g_common);
    }
    i->imagesHeld = 0;
    return IRES_OK;
}

// Finds which of the three buffers a handle stands for. A null handle never matches an unassigned
// buffer, and the accelerator's handle gives -1, which the two callers turn into IRES_EFAIL.
int buffer_index(Inst* i, IRES_Handle h) {
    for (int k = 0; k < 3; k++)
        if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->buf[k])) return k;
    return -1;
}

IRES_Status activate_resource(IALG_Handle a, IRES_Handle h) {
    int k = buffer_index(inst(a), h);
    if (k < 0) return IRES_EFAIL;
    return CodecFrame_Activate(&inst(a)->active[k]);
}
IRES_Status deactivate_resource(IALG_Handle a, IRES_Handle h) {
    int k = buffer_index(inst(a), h);
    if (k < 0) return IRES_EFAIL;
    return CodecFrame_Deactivate(&inst(a)->active[k]);
}
IRES_Status res_all_nothing(IALG_Handle) { return IRES_OK; }

// ---- the accelerator ----------------------------------------------------------------------

IRES_VXACC2_Handle H(Inst* i) { return i->accel; }
uint32_t rb(Inst* i) { return i->accel->registerBaseAddress; }
// Points at a context word in accelerator memory, where the controllers see a write at once. The
// M3's copy does not change with it.
volatile uint32_t* aw(Inst* i, uint32_t off) { return VXDEC_Accel(i->accel, RVA_CONTEXT + off); }

// Sets bits by read and write back, leaving the other bits of the register as they were. A full
// load uses 3; the recovery load uses 2, since it replaces a single program.
void hold(Inst* i, uint32_t bits) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) | bits);
}
void unhold(Inst* i, uint32_t bits) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) & ~bits);
}

// The flag in the context makes a second call do nothing, so the exits of process can call this
// freely after the acquire.
void release(Inst* i) {
    if (cw(i, RVC_HELD) != 0) {
        setw(i, RVC_HELD, 0);
        i->accel->release(&i->alg, i->accel);
    }
}

// Rebuilds the status table inside the M3's copy and keeps the word handed back. It has to run
// before store_context, or the controllers would not see the new table.
void status_reset(Inst* i) {
    uint32_t word = 0;
    VXDEC_StatusTableReset(i->ctx + RVC_STATUS_TABLE, &word, i->accel->memoryBaseAddress + RVA_CONTEXT + RVC_STATUS_TABLE,
                           true);
    setw(i, RVC_TABLE_ADDR, word);
}

const void* common(int k) { return CodecFrame_ImageAt(&g_common, uint32_t(k)); }

// Loads two programs, each as a stub at 0x000 and a body at 0x100, then the two tables of the
// stream version. The tables go last because table A starts 0x100 bytes below the staging area:
// beyond 256 bytes it shares that space, and a later image load would write over it.
void load_main_program(Inst* i) {
    const CodecFrame_ImageSet* set = i->cfg.streamVersion == 9 ? &g_v9 : &g_v8;
    const CodecFrame_Image* img = set->images;
    IRES_VXACC2_Handle h = H(i);
    auto at = [&](int k) { return CodecFrame_ImageAt(set, uint32_t(k)); };
    MVXHD_LoadImage(h, at(kStub1), img[kStub1].size, RVA_STAGING, 0x000, MVXHD_LOAD_PROGRAM, 0, 2, 0);
    MVXHD_LoadImage(h, at(kProg1), img[kProg1].size, RVA_STAGING2, 0x100, MVXHD_LOAD_PROGRAM, 0, 2, 0);
    MVXHD_LoadImage(h, at(kStub2), img[kStub2].size, RVA_STAGING, 0x000, MVXHD_LOAD_PROGRAM, 1, 2, 0);
    MVXHD_LoadImage(h, at(kProg2), img[kProg2].size, RVA_STAGING2, 0x100, MVXHD_LOAD_PROGRAM, 1, 2, 0);
    MVXHD_CopyIn(h, 0x2F000, at(kTableA), img[kTableA].size, 0);
    MVXHD_CopyIn(h, 0x35000, at(kTableB), img[kTableB].size, 0);
}

void store_context(Inst* i) { VXDEC_StoreBlock(H(i), RVA_CONTEXT, i->ctx, RV_CONTEXT_SIZE); }

void load_static_tables(Inst* i, uint32_t set) {
    IRES_VXACC2_Handle h = H(i);
    // The mailboxes and the status table are set up again for any real load, including the context
    // alone.
    if (set & ~LOAD_NOTHING) {
        MVXHD_MailboxClear(rb(i));
        status_reset(i);
        MVXHD_MailboxInit(cw(i, RVC_REG_BASE), 7);
        MVXHD_MailboxInit(i->accel->registerBaseAddress, 7);
    }
    if (set & LOAD_TABLES) {
        // The static image is four pieces in a row: 2368 bytes, 17664, 256 and 256. They start at
        // offsets 0, 2368, 20032 and 20288. The last piece goes to data memory through staging,
        // the other three are copied straight in.
        const uint8_t* st = static_cast<const uint8_t*>(common(kStatic));
        int d1 = i->cfg.streamVersion == 9 ? kV9Data1 : kV8Data1;
        MVXHD_LoadImage(h, common(d1), 1760, RVA_STAGING, 0x4029B0, MVXHD_LOAD_DATA, 0, 2, 0);
        MVXHD_LoadImage(h, common(kData2), 1024, RVA_STAGING, 0x402270, MVXHD_LOAD_DATA, 1, 2, 0);
        MVXHD_LoadImage(h, st + 2368 + 17664 + 256, 256, RVA_STAGING, 0x4027F0, MVXHD_LOAD_DATA, 0, 2, 0);
        MVXHD_CopyIn(h, 0x38000, st, 2368, 0);
        MVXHD_CopyIn(h, 0x1A540, st + 2368, 17664, 0);
        MVXHD_CopyIn(h, 0x2EF00, st + 2368 + 17664, 256, 0);
    }
    if (set & LOAD_PROGRAMS) load_main_program(i);
    // The context goes last, so the copy sent out already holds the new status table and the four
    // words set to 1 here. The start-up code later clears the requests and waits for the flags to
    // leave 1.
    if (set & LOAD_CONTEXT) {
        for (uint32_t off : {RVC_REQUEST0, RVC_REQUEST1, RVC_FLAG0, RVC_FLAG1}) setw(i, off, 1);
        store_context(i);
    }
}

// Replaces the second of the two main programs and leaves the first in place. The main programs
// must therefore be loaded again before another frame, which recover does.
void recovery_load(Inst* i) {
    MVXHD_MailboxClear(rb(i));
    status_reset(i);
    MVXHD_MailboxInit(rb(i), 7);
    MVXHD_LoadImage(H(i), common(kRecStub), 32, RVA_RECOVERY_STAGING, 0x000, MVXHD_LOAD_PROGRAM, 1, 2, 0);
    MVXHD_LoadImage(H(i), common(kRecProg), 0x7780, RVA_RECOVERY_STAGING, 0x100, MVXHD_LOAD_PROGRAM, 1, 2, 0);
}

// Waits until neither flag reads 1. MVXHD_PollRound is asked after each unsuccessful look and can
// end the wait too.
void wait_flags(Inst* i, const char* what) {
    for (uint32_t round = 0; (*aw(i, RVC_FLAG0) == 1 || *aw(i, RVC_FLAG1) == 1) && MVXHD_PollRound(what, round); round++) {
    }
}

// The error-recovery sequence after a concealed frame.
void recover(Inst* i) {
    IALG_Handle a = &i->alg;
    *aw(i, RVC_FLAG1) = 1;
    *aw(i, RVC_REQUEST1) = 0;
    // The flag was set to 1 just before, so the poll further down can tell that the recovery
    // program has started when it reads 0. The hold keeps the controller still while its program
    // is replaced.
    hold(i, 2);
    recovery_load(i);
    unhold(i, 2);
    MVXHD_PollMem("RealVideo recovery boot", aw(i, RVC_FLAG1), 0xFFFFFFFFu, 0);
    MVXHD_PollReg("RealVideo controller busy", rb(i) + MVXHD_CONTROLLER_BUSY, 0xFFu, 0);
    hw_write32(rb(i) + MVXHD_FRAME_START, 0xABCA);
    // The stop word is raised, the completion is waited for, and then the word must read 0 again
    // before the accelerator may be reset.
    volatile uint32_t* stop = VXDEC_Accel(H(i), RVA_STOP);
    *stop = 1;
    i->accel->wait(a, i->accel, &i->lateAcquire);
    MVXHD_PollMem("RealVideo recovery stop", stop, 0xFFFFFFFFu, 0);
    i->accel->reset(a, i->accel);
    hold(i, 3);
    // A full load, since the reset and the recovery program leave the main programs unusable. It
    // also sends the M3's context copy out again, which is why process reads the block back before
    // calling recover.
    load_static_tables(i, LOAD_CONTEXT | LOAD_TABLES | LOAD_PROGRAMS);
    unhold(i, 3);
    for (uint32_t off : {RVC_REQUEST0, RVC_REQUEST1, RVC_FLAG0, RVC_FLAG1}) *aw(i, off) = 0;
    wait_flags(i, "RealVideo start-up after recovery");
    MVXHD_WaitStandby(rb(i));
    i->recoveries++;
}

// ---- process ------------------------------------------------------------------------------

int32_t fail(Inst* i, VIDDEC3_OutArgs* out, uint32_t err) {
    // The context keeps the error so that a later MFI_GETSTATUS can still report it, even when
    // there are no output arguments to write to.
    setw(i, RVC_EXTERR, err);
    if (out != nullptr) out->extendedError = int32_t(err);
    return MFI_EFAIL;
}

void detail(Inst* i, uint32_t word, uint32_t bits) { i->detailw[word] |= bits; }

// Collects all the faults it finds instead of stopping at the first, so the detail words describe
// the whole call. It follows the pointers without testing them; process has already refused null
// arguments.
bool check_call(Inst* i, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs, bool* multi) {
    uint32_t d = 0, d1 = 0;
    if (inArgs->size != 12 && inArgs->size != 20) d |= D_INSIZE;
    bool seg = cw(i, RVC_SEGINFO) == 0;
    if (inArgs->inputID == 0 || inArgs->numBytes < 1) d |= D_ID;
    if (seg) {
        // The table comes with the 20-byte arguments and must fit its room.
        const auto* x = reinterpret_cast<const IREALVDEC_InArgs*>(inArgs);
        // The size is tested first, so the extra fields are read only if the caller says they are
        // there.
        if (inArgs->size != 20 || x->segmentTable == 0 || x->segmentCount == 0 || x->segmentCount > RV_SEGMENTS_MAX)
            d |= D_ID;
    }
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    if (in.buf == nullptr || in.bufSize.bytes < 1 || inBufs->numBufs != 1) d |= D_INPUT;
    // Two or more inputs set both this bit and D_INPUT, and multi lets process add its own error
    // bit. Zero inputs set D_INPUT alone.
    if (inBufs->numBufs >= 2) d |= D_MULTI, *multi = true;
    if (in.memType != MFI_MEMTYPE_RAW && in.memType != MFI_MEMTYPE_TILEDPAGE) d |= D_INTYPE;
    if (inBufs->numBufs == 1) inBufs->descs[0].accessMask |= 1;
    bool mode2 = cw(i, RVC_OPMODE) == 2;
    const MFI_SingleBufDesc& y = outBufs->descs[0];
    const MFI_SingleBufDesc& uv = outBufs->descs[1];
    if (y.buf == nullptr || uv.buf == nullptr) d |= D_OUTPTR;
    if (mode2 && (outBufs->descs[2].buf == nullptr || outBufs->descs[2].bufSize.bytes <= 0)) d |= D_OUTPTR;
    if (outBufs->numBufs != (mode2 ? 3 : 2)) d |= D_OUTCOUNT;
    // Raw and paged buffers give their size in bytes, the other types as width and height, so each
    // kind is checked through its own fields. Tiled addresses must also be multiples of 16; that
    // fault goes to detail word 1.
    for (const MFI_SingleBufDesc* p : {&y, &uv}) {
        if (p->memType < 0 || p->memType > 4) d |= D_OUTTYPE;
        else if (p->memType == MFI_MEMTYPE_RAW || p->memType == MFI_MEMTYPE_TILEDPAGE) {
            if (p->bufSize.bytes < 1) d |= D_OUTSIZE;
        } else if (p->bufSize.tileMem.width <= 0 || p->bufSize.tileMem.height <= 0) {
            d |= D_TILEDSIZE;
        }
        if (VXDEC_Tiled(p->memType) && (uintptr_t(p->buf) & 15u)) d1 |= 0x8000000u;
    }
    if (VXDEC_Tiled(y.memType) != VXDEC_Tiled(uv.memType)) d |= D_OUTTYPE;
    if (mode2 && outBufs->descs[2].memType != MFI_MEMTYPE_RAW) d |= D_OUTTYPE;
    // The memory types are fixed by the first accepted frame and may change only after a stream
    // reset.
    if (i->prevY >= 0 && (y.memType != i->prevY || uv.memType != i->prevUV)) d |= D_TYPECHANGE;
    (void)outArgs;
    detail(i, 0, d);
    detail(i, 1, d1);
    return d == 0 && d1 == 0;
}

// One held picture, then the references, one call at a time.
int32_t flush_step(Inst* i, VIDDEC3_OutArgs* out) {
    // Example with picture 7 held and references 5 and 7: the first call outputs 7, the second
    // frees 5 and 7, the third finds nothing left and returns MFI_EFAIL, which tells the caller
    // that the flush is over.
    out->outputID[0] = 0;
    out->freeBufID[0] = 0;
    if (i->heldId != 0) {
        out->outputID[0] = i->heldId;
        out->outputID[1] = 0;
        MFI_VideoBufDesc* disp = VXDEC_DisplayDesc(out, int32_t(cw(i, RVC_DISPLAY_MODE)));
        if (disp != nullptr) *disp = i->held;
        i->heldId = 0;
        return MFI_EOK;
    }
    uint32_t n = 0;
    // Packs the IDs without gaps, because a zero ends the list: references {0, 7} give {7, 0}.
    for (int32_t& r : i->refs)
        if (r != 0) out->freeBufID[n++] = r, r = 0;
    out->freeBufID[n] = 0;
    if (n > 0) return MFI_EOK;
    // Also clears the flushing flag, so the next process call decodes again.
    reset_stream(i);
    return MFI_EFAIL;
}

int32_t process(IALG_Handle a, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    setw(i, RVC_EXTERR, 0);
    std::memset(i->detailw, 0, sizeof i->detailw);
    // Checked before anything is written through outArgs. The null passed to fail keeps it from
    // writing into a structure of the wrong size.
    if (outArgs != nullptr && outArgs->size != int32_t(sizeof(VIDDEC3_OutArgs)))
        return fail(i, nullptr, IREALVDEC_ERR_OUTARGS);
    if (!i->initialised) {
        detail(i, 0, D_NOTINIT);
        return fail(i, outArgs, IREALVDEC_ERR_UNINITIALISED);
    }
    if (outArgs != nullptr) {
        outArgs->extendedError = 0;
        outArgs->outputID[0] = 0;
        outArgs->freeBufID[0] = 0;
        outArgs->bytesConsumed = 0;
    }
    // While flushing, a call needs nothing but the output arguments; the others are not looked at,
    // so they may be null.
    if (i->flushing && outArgs != nullptr) return flush_step(i, outArgs);
    if (inBufs == nullptr || outBufs == nullptr || inArgs == nullptr || outArgs == nullptr) {
        detail(i, 0, D_MISSING);
        return fail(i, outArgs, IREALVDEC_ERR_ARGS);
    }
    bool multi = false;
    if (!check_call(i, inBufs, outBufs, inArgs, outArgs, &multi))
        return fail(i, outArgs, IREALVDEC_ERR_ARGS | (multi ? IREALVDEC_ERR_MULTIPLE_INPUTS : 0u));
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    const MFI_SingleBufDesc& y = outBufs->descs[0];
    const MFI_SingleBufDesc& uv = outBufs->descs[1];
    // Stored only after the checks pass, so a refused call does not fix the memory types.
    i->prevY = y.memType;
    i->prevUV = uv.memType;
    // Frame set-up.
    setw(i, RVC_BYTES, uint32_t(inArgs->numBytes));
    // Runs for the first frame after a reset and restarts the bank at 0.
    if (cw(i, RVC_STARTED) == 0) {
        setw(i, RVC_A44, 1);
        setw(i, RVC_BANK, 0);
        setw(i, RVC_STARTED, 1);
    }
    if (cw(i, RVC_SEGINFO) == 0) {
        const auto* x = reinterpret_cast<const IREALVDEC_InArgs*>(inArgs);
        // check_call has limited the count to 129: 129 * 4 = 516 bytes fill 0x084 up to 0x288
        // exactly, where the constant table addresses begin.
        std::memcpy(i->ctx + RVC_SEGMENTS, reinterpret_cast<const void*>(uintptr_t(x->segmentTable)), x->segmentCount * 4);
        setw(i, RVC_SEGMENT_COUNT, x->segmentCount);
    }
    uint32_t inPhys = VXDEC_Phys(in.buf);
    setw(i, RVC_IN_PHYS, inPhys);
    setw(i, RVC_IN_PHYS + 4, inPhys);
    // The accelerator works with physical addresses, while this block keeps the M3's own pointers
    // in the same order: input twice, luma, chroma, two work buffers. The macroblock pointer
    // follows at RVC_MB_HOST.
    setw(i, RVC_IN_HOST, uint32_t(uintptr_t(in.buf)));
    setw(i, RVC_IN_HOST + 4, uint32_t(uintptr_t(in.buf)));
    // Flips between 2 and 0, so the first frame after a reset files its ID in RVC_BANK1_ID, the
    // next in RVC_BANK0_ID, and so on.
    setw(i, RVC_BANK, cw(i, RVC_BANK) ^ 2u);
    setw(i, (cw(i, RVC_BANK) & 2u) ? RVC_BANK1_ID : RVC_BANK0_ID, uint32_t(inArgs->inputID));
    setw(i, RVC_Y_PHYS, VXDEC_Phys(y.buf));
    setw(i, RVC_UV_PHYS, VXDEC_Phys(uv.buf));
    setw(i, RVC_IN_HOST + 8, uint32_t(uintptr_t(y.buf)));
    setw(i, RVC_IN_HOST + 12, uint32_t(uintptr_t(uv.buf)));
    for (int k = 0; k < 2; k++) {
        setw(i, RVC_WORK0_PHYS + 4 * uint32_t(k), VXDEC_Phys(i->buf[k]->memoryBaseAddress));
        setw(i, RVC_IN_HOST + 16 + 4 * uint32_t(k), uint32_t(uintptr_t(i->buf[k]->memoryBaseAddress)));
    }
    // In operating mode 2 the macroblock data goes to the caller's third output buffer; otherwise
    // the decoder's own third buffer takes it.
    void* mb = cw(i, RVC_OPMODE) == 2 ? static_cast<void*>(outBufs->descs[2].buf) : i->buf[2]->memoryBaseAddress;
    setw(i, RVC_MB_PHYS, VXDEC_Phys(mb));
    setw(i, RVC_MB_HOST, uint32_t(uintptr_t(mb)));
    // Tiled memory has a pitch fixed by its type. In other memory both planes use the luma width
    // from the context.
    setw(i, RVC_Y_PITCH, VXDEC_Tiled(y.memType) ? VXDEC_TiledPitch(y.memType) : cw(i, RVC_LUMA_WIDTH));
    setw(i, RVC_UV_PITCH, VXDEC_Tiled(uv.memType) ? VXDEC_TiledPitch(uv.memType) : cw(i, RVC_LUMA_WIDTH));
    setw(i, RVC_EXTERR, multi ? IREALVDEC_ERR_MULTIPLE_INPUTS : 0u);

    // Acquire and start.
    IRES_VXACC2_Handle h = i->accel;
    // Starts as 2, which means a full load, so the programs are also loaded if the acquire does
    // not write an answer.
    uint32_t reload = 2, cfg = 0;
    h->acquire(a, h, &i->lateAcquire, &reload, &cfg);
    i->reload = reload;
    // Set before the context is stored. The block read back after the frame replaces the M3's
    // copy, and release depends on finding this word still set there.
    setw(i, RVC_HELD, 1);
    // These addresses are known only now that the accelerator is acquired, and they must be in the
    // context before load_static_tables stores it.
    setw(i, RVC_ACCEL_ID, uint32_t(h->id));
    setw(i, RVC_REG_BASE, h->registerBaseAddress);
    setw(i, RVC_MEM_BASE, h->memoryBaseAddress);
    setw(i, RVC_RESET_CTL, h->resetControlAddress);
    setw(i, RVC_SCRATCH, h->memoryBaseAddress + RVA_SCRATCH);
    // Answers 1 and 2 mean that the accelerator's contents cannot be reused, so it is reset and
    // loaded in full. Any other answer leaves programs and tables in place and sends the context
    // alone.
    bool reloading = reload == 1 || reload == 2;
    if (reloading) {
        if (MVXHD_CheckStandbyOnce(h) != 0) {
            release(i);
            return fail(i, outArgs, MFI_EXTERR_FATALERROR);
        }
        i->loadSet = LOAD_CONTEXT | LOAD_TABLES | LOAD_PROGRAMS;
        if (h->reset(a, h) != 1) {
            release(i);
            return fail(i, outArgs, MFI_EXTERR_FATALERROR);
        }
    } else {
        i->loadSet = LOAD_CONTEXT;
    }
    // Registers the callback with this instance as its argument. It must precede the frame start,
    // or the completion would find no one to record its code.
    h->configure(a, h, REALVDEC_Callback, i);
    // The controllers are held while their program memory is written, and let go once all is
    // loaded.
    if (reloading) hold(i, 3);
    if (i->loadSet != LOAD_NOTHING) {
        load_static_tables(i, i->loadSet);
        i->loadSet = LOAD_NOTHING;
    }
    if (reloading) unhold(i, 3);
    MVXHD_SyncControlInit(rb(i));
    MVXHD_SyncIrqEnableEnableFirst(h);
    // Frame run.
    *aw(i, RVC_DECODED_MARK) = 0;
    // Cleared before the start, so a code left from the frame before cannot pass for this one's.
    i->code = 0;
    if (reloading) {
        *aw(i, RVC_REQUEST0) = 0;
        *aw(i, RVC_REQUEST1) = 0;
        setw(i, RVC_EXTRA0, 0);
        setw(i, RVC_EXTRA1, 0);
        wait_flags(i, "RealVideo start-up");
    }
    MVXHD_WaitStandby(rb(i));
    MVXHD_FrameStart(rb(i));
    if (h->wait(a, h, &i->lateAcquire) != 1) {
        uint32_t e = cw(i, RVC_EXTERR) | MFI_EXTERR_FATALERROR;
        release(i);
        return fail(i, outArgs, e);
    }
    // Copied now because the callback writes i->code again during the wait inside recover.
    uint32_t code = i->code;
    if (code != 0xABCDu && code != 0xABCBu && code != 0xABBBu) {
        // Not a code of the controllers: the picture fails, the accelerator goes back.
        MVXHD_WaitStandby(rb(i));
        release(i);
        return fail(i, outArgs, MFI_EXTERR_FATALERROR);
    }
    // Post-frame.
    uint32_t keep = cw(i, RVC_EXTERR);
    VXDEC_LoadBlock(h, i->ctx, RVA_CONTEXT, RV_CONTEXT_SIZE);
    uint32_t err = cw(i, RVC_EXTERR) | keep;
    // Only code 0xABCD marks a decoded frame and lets the controllers' error word count. For the
    // other two accepted codes the error saved before the read is used instead.
    if (code != 0xABCDu) err = keep;
    else *aw(i, RVC_DECODED_MARK) = 1, setw(i, RVC_DECODED_MARK, 1);
    if ((err & IREALVDEC_ERR_CONCEALED) && i->cfg.errorRecovery == 1) {
        recover(i);
        // The sequence has just run, so the recovering bit goes, but the concealed bit stays and
        // the picture is still reported as damaged: 0x2000200 becomes 0x200.
        err &= ~IREALVDEC_ERR_RECOVERING;
    }
    setw(i, RVC_EXTERR, err);
    MVXHD_WaitStandby(rb(i));
    release(i);
    outArgs->extendedError = int32_t(err);
    // A fatal error hands the new input ID straight back and leaves the held picture and the
    // references as they were.
    if (err & MFI_EXTERR_FATALERROR) {
        outArgs->freeBufID[0] = inArgs->inputID;
        outArgs->freeBufID[1] = 0;
        return MFI_EFAIL;
    }
    // Output in display order.
    outArgs->bytesConsumed = int32_t(cw(i, RVC_CONSUMED));
    uint32_t type = cw(i, RVC_FRAME_TYPE);
    int32_t fw = int32_t(cw(i, RVC_FRAME_WIDTH)), fh = int32_t(cw(i, RVC_FRAME_HEIGHT));
    int32_t dw = int32_t(cw(i, RVC_DECODED_WIDTH)), dh = int32_t(cw(i, RVC_DECODED_HEIGHT));
    // 2 marks a concealed picture, 1 any other error, 0 none.
    int32_t status = (err & IREALVDEC_ERR_CONCEALED) ? 2 : err != 0 ? 1 : 0;
    MFI_SingleBufDesc py = y, puv = uv;
    // Written to copies, so the caller's descriptors keep their sizes. With the default 2176 by
    // 2112 the luma size is 4595712 bytes and the chroma size half of that, 2297856.
    py.bufSize.bytes = int32_t(cw(i, RVC_LUMA_WIDTH) * cw(i, RVC_HEIGHT));
    puv.bufSize.bytes = py.bufSize.bytes / 2;
    MFI_VideoBufDesc pic;
    VXDEC_FillPicture(&pic, py, puv, int32_t(cw(i, RVC_Y_PITCH)), int32_t(cw(i, RVC_UV_PITCH)), 32, fw, fh, dw, dh,
                      int32_t(type), status);
    pic.extendedError = int32_t(err);
    outArgs->decodedBufs = pic;
    MFI_VideoBufDesc* disp = VXDEC_DisplayDesc(outArgs, int32_t(cw(i, RVC_DISPLAY_MODE)));
    int32_t id = inArgs->inputID;
    if (type != 0 && type != 2) {
        // A B frame: shown at once and never a reference.
        if (disp != nullptr) *disp = pic;
        // The same ID is output and freed in one call, since no later frame needs this buffer.
        outArgs->outputID[0] = id;
        outArgs->freeBufID[0] = id;
        outArgs->freeBufID[1] = 0;
    } else {
        // Example in decoding order, I1 P2 B3 P4: I1 outputs nothing, P2 outputs 1, B3 outputs 3,
        // P4 outputs 2 and frees 1. That leaves 2 and 4 as references and 4 held.
        outArgs->outputID[0] = i->heldId;
        if (i->heldId != 0 && disp != nullptr) *disp = i->held;
        // The older of the two references is no longer needed.
        outArgs->freeBufID[0] = i->refs[0];
        outArgs->freeBufID[1] = 0;
        i->refs[0] = i->refs[1];
        i->refs[1] = id;
        i->held = pic;
        i->heldId = id;
    }
    outArgs->outputID[1] = 0;
    outArgs->outBufsInUseFlag = 1;
    // A non-fatal error still returns MFI_EFAIL, although the output and free lists are filled in.
    // The caller must read them in that case too, or it loses track of its buffers.
    return err != 0 ? MFI_EFAIL : MFI_EOK;
}

// ---- control ------------------------------------------------------------------------------

int32_t control(IALG_Handle a, MFI_Cmd cmd, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* st) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    // MFI_GETSTATUS must not clear these, since it reports the error and the details of the call
    // before it.
    if (cmd != MFI_GETSTATUS) {
        setw(i, RVC_EXTERR, 0);
        std::memset(i->detailw, 0, sizeof i->detailw);
    }
    // Reset, flush and command 7 need no status structure. For the others its size tells the base
    // form from the extended one.
    if (cmd != MFI_RESET && cmd != MFI_FLUSH && cmd != 7 &&
        (st == nullptr ||
         (st->size != int32_t(sizeof(VIDDEC3_Status)) && st->size != int32_t(sizeof(IREALVDEC_Status))))) {
        detail(i, 0, 2);
        setw(i, RVC_EXTERR, IREALVDEC_ERR_CONTROL);
        return MFI_EFAIL;
    }
    if ((cmd == MFI_SETPARAMS || cmd == MFI_SETLATEACQUIREARG) &&
        (dyn == nullptr || dyn->size != int32_t(sizeof(VIDDEC3_DynamicParams)))) {
        detail(i, 0, 1);
        setw(i, RVC_EXTERR, IREALVDEC_ERR_CONTROL);
        return MFI_EFAIL;
    }
    const auto& b = i->cfg;
    int32_t lumaW = int32_t(cw(i, RVC_LUMA_WIDTH)), sh = int32_t(cw(i, RVC_HEIGHT));
    switch (cmd) {
    case MFI_GETSTATUS:
        st->extendedError = int32_t(cw(i, RVC_EXTERR));
        st->maxNumDisplayBufs = b.displayBufsMode;
        st->maxOutArgsDisplayBufs = 1;
        st->outputHeight = int32_t(cw(i, RVC_DECODED_HEIGHT));
        st->outputWidth = int32_t(cw(i, RVC_DECODED_WIDTH));
        st->forceChromaFormat = 9;
        st->operatingMode = b.operatingMode;
        st->displayDelay = b.displayDelay;
        st->inputDataMode = st->outputDataMode = 3;
        st->numInputDataUnits = st->numOutputDataUnits = 1;
        st->configurationID = i->accelId;
        st->decDynamicParams = VIDDEC3_DynamicParams{};
        st->decDynamicParams.size = 48;
        st->decDynamicParams.lateAcquireArg = int32_t(cw(i, RVC_LATE_ARG));
        // The detail words are copied only when the caller's structure has room for them.
        if (st->size == int32_t(sizeof(IREALVDEC_Status)))
            std::memcpy(reinterpret_cast<IREALVDEC_Status*>(st)->detail, i->detailw, sizeof i->detailw);
        return MFI_EOK;
    case MFI_SETPARAMS: {
        // Checks all the fields before answering, so the detail word names each one that was
        // refused.
        bool refused = false;
        if (dyn->decodeHeader != 0 && dyn->decodeHeader != 1) detail(i, 0, 4), refused = true;
        // The width may grow but not shrink: after 2304 has been set, 2200 is refused until a
        // reset puts 2176 back.
        if (dyn->displayWidth != 0 && dyn->displayWidth < lumaW) detail(i, 0, 8), refused = true;
        else if (dyn->displayWidth != 0) setw(i, RVC_LUMA_WIDTH, uint32_t(dyn->displayWidth));
        if (dyn->frameSkipMode != 0 && dyn->frameSkipMode != 2) detail(i, 0, 16), refused = true;
        if (dyn->newFrameFlag != 0) detail(i, 0, 32), refused = true;
        if (dyn->lateAcquireArg != -1) detail(i, 0, 64), refused = true;
        if (refused) {
            setw(i, RVC_EXTERR, IREALVDEC_ERR_CONTROL);
            return MFI_EUNSUPPORTED;
        }
        return MFI_EOK;
    }
    case MFI_RESET:
        reset_stream(i);
        return MFI_EOK;
    case MFI_SETDEFAULT:
        setw(i, RVC_LATE_ARG, uint32_t(-1));
        return MFI_EOK;
    case MFI_FLUSH:
        // Nothing is output here; the following process calls hand out the pictures through
        // flush_step.
        i->flushing = 1;
        return MFI_EOK;
    case MFI_GETBUFINFO: {
        MFI_BufInfo& bi = st->bufInfo;
        bi = MFI_BufInfo{};
        bool mode2 = b.operatingMode == 2;
        bi.minNumInBufs = 1;
        // One and a half bytes per pixel: 1920 by 1088 needs 3133440 bytes.
        bi.minInBufSize[0].bytes = int32_t(double(b.maxWidth) * 1.5 * double(b.maxHeight));
        bi.minNumOutBufs = mode2 ? 3 : 2;
        // Uses the luma width and height of the context rather than the creation limits, so a
        // width accepted by MFI_SETPARAMS shows up here. Chroma has the same width and half the
        // height.
        bi.minOutBufSize[0].tileMem = {lumaW, sh};
        bi.minOutBufSize[1].tileMem = {lumaW, sh / 2};
        bi.outBufMemoryType[0] = MFI_MEMTYPE_TILED8;
        bi.outBufMemoryType[1] = MFI_MEMTYPE_TILED16;
        if (mode2) {
            // 112 bytes for each 16x16 macroblock, with partial ones rounded up: 1920 by 1088
            // gives 120 * 68 * 112 = 913920.
            bi.minOutBufSize[2].bytes = ((b.maxWidth + 15) >> 4) * ((b.maxHeight + 15) >> 4) * 112;
            bi.outBufMemoryType[2] = MFI_MEMTYPE_RAW;
        }
        bi.minNumBufSets = 1;
        st->maxNumDisplayBufs = 1;
        return MFI_EOK;
    }
    case MFI_GETVERSION:
        // The buffer must hold the 109 characters and the closing zero, 110 bytes; the clearing
        // below supplies that zero.
        if (st->data.buf == nullptr || st->data.bufSize < int32_t(kVersionLen + 1)) {
            detail(i, 1, 0x4000000);
            setw(i, RVC_EXTERR, IREALVDEC_ERR_VERSION);
            return MFI_EFAIL;
        }
        std::memset(st->data.buf, 0, kVersionLen + 1);
        std::memcpy(st->data.buf, kVersionText, kVersionLen);
        return MFI_EOK;
    // Always refused, with an error code of its own.
    case 7:
        setw(i, RVC_EXTERR, IREALVDEC_ERR_CMD7);
        return MFI_EUNSUPPORTED;
    case MFI_GETDYNPARAMSDEFAULT:
        st->decDynamicParams = VIDDEC3_DynamicParams{};
        st->decDynamicParams.size = 48;
        st->decDynamicParams.lateAcquireArg = -1;
        return MFI_EOK;
    case MFI_SETLATEACQUIREARG:
        // -1 is the sole value taken, so there is nothing to store.
        if (dyn->lateAcquireArg != -1) {
            detail(i, 0, 64);
            setw(i, RVC_EXTERR, IREALVDEC_ERR_CONTROL);
            return MFI_EUNSUPPORTED;
        }
        return MFI_EOK;
    default:
        return MFI_EFAIL;
    }
}

} // namespace

extern "C" {

void REALVDEC_Callback(IALG_Handle alg, void* arg) {
    Inst* i = static_cast<Inst*>(arg);
    // The code must be stored before done is called, because done lets the waiting process call go
    // on and read it.
    i->code = MVXHD_CompletionAck(i->accel->registerBaseAddress);
    VXDEC_Wr(i->ctx, RVC_CODE, i->code);
    i->accel->done(alg, i->accel);
}

void REALVDEC_probe(IALG_Handle alg, REALVDEC_Probe* out) {
    Inst* i = inst(alg);
    // Hands out a pointer to the live context, not a copy, so its contents change with later
    // calls.
    out->context = i->ctx;
    out->lastReload = i->reload;
    out->lastCode = i->code;
    out->recoveries = i->recoveries;
}

IVIDDEC3_Fxns mvxhd_realvdec_fxns = {
    {const_cast<int*>(&kImplementation), alg_nothing, alg_alloc, nullptr, alg_nothing, alg_free, alg_init, nullptr,
     num_alloc},
    process,
    control,
};

// Uses the same kImplementation address as the table above, which shows that both interfaces
// belong to one decoder.
IRES_Fxns mvxhd_realvdec_iresFxns = {
    const_cast<int*>(&kImplementation), get_descriptors, num_descriptors, init_resources, reinit_resources,
    deinit_resources, activate_resource, res_all_nothing, deactivate_resource, res_all_nothing,
};

} // extern "C"
