// The test codec (see mvxhd_testdec.h).
#include "mvxhd_testdec.h"

#include <cstring>
#include <initializer_list>

#include "baseimage_frwkconfig.h"
#include "hw_access.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "memmgr.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"

namespace {

// process() takes this code alone as success; a picture that ends with any other, such as 0x1234,
// fails with MVXHD_TESTDEC_EXTERR_ACCEL.
constexpr uint32_t kCodeDone = 0xABCDu;
constexpr uint32_t kMsgCount = 0x5A8C0u;   // messages waiting for the host
// Bounds the drain loop in on_complete, so a message count that does not fall to zero cannot keep
// the interrupt path busy for good.
constexpr uint32_t kMaxMessages = 128;
constexpr uint32_t kMailboxRegion = 0;

// Reload flags: what has to be brought into the accelerator.
constexpr uint32_t kLoadStream = 1;     // the stream's context
constexpr uint32_t kLoadTables = 2;     // the table of sequencer 0's data memory
constexpr uint32_t kLoadPrograms = 4;   // the two sequencer programs

constexpr uint32_t kSeq0Size = MVXHD_TESTCODECSEQ0_SIZE;
constexpr uint32_t kSeq1Size = MVXHD_TESTCODECSEQ1_SIZE;
constexpr uint32_t kTableSize = MVXHD_TESTCODECTABLE_SIZE;
// The images buffer holds sequencer 0's program, sequencer 1's program and the table back to back.
// init_resources writes and load() reads at the same computed offsets, so a change of order has to
// be made in both.
constexpr uint32_t kImagesSize = kSeq0Size + kSeq1Size + kTableSize;

enum { kDescAccel = 0, kDescContext = 1, kDescImages = 2, kNumDescs = 3 };

// State of one stream, held in the single memory record that alg_alloc asks for. alg_init zeroes
// it except for the function table, so the resource handles start as null, which check_call and
// control test for.
struct Inst {
    IALG_Obj alg;   // first: the function table
    uint32_t width, maxHeight;
    // The resource descriptors carry pointers to these revisions and argument records, so they
    // live in the instance and not on the stack of get_descriptors.
    IRES_ProtocolRevision accelRev, tiledRev;
    IRES_VXACC2_ProtocolArgs accelArgs;
    IRES_TILEDMEMORY_ProtocolArgs contextArgs, imagesArgs;
    IRES_VXACC2_Handle accel;
    IRES_TILEDMEMORY_Handle context, images;
    bool contextActive, imagesActive;
    // Combined with the flags from acquire at the next picture. While kLoadStream is set, the
    // accelerator does not hold the stream's current context; the instance's buffer does.
    uint32_t pending;           // reload flags left by a hand-over or a reset of the stream
    uint32_t configurationId;
    // Written by the completion callback, read by the task after wait.
    volatile uint32_t messages;
    // When one interrupt delivers several messages, the code of the last one taken stays here.
    volatile uint32_t code;
};

// The cast holds because alg is the first member of Inst, so the handle and the instance share one
// address.
Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
uint8_t* base_of(IRES_TILEDMEMORY_Handle h) { return static_cast<uint8_t*>(h->memoryBaseAddress); }
// The offset is in bytes. The access is volatile because the accelerator reads and writes this
// memory as well.
volatile uint32_t* accel_word(IRES_VXACC2_Handle h, uint32_t offset) {
    return reinterpret_cast<volatile uint32_t*>(uintptr_t(h->memoryBaseAddress + offset));
}
// With late acquisition a handle can exist with no accelerator behind it; a negative id counts as
// not held.
bool holds_accelerator(IRES_VXACC2_Handle h) { return h != nullptr && h->id >= 0; }

// ---- algorithm functions ---------------------------------------------------------------

int32_t num_alloc() { return 1; }

int32_t alg_alloc(const IALG_Params*, IALG_Fxns**, IALG_MemRec* memTab) {
    memTab[0] = IALG_MemRec{sizeof(Inst), 8, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return 1;
}

int32_t alg_init(IALG_Handle a, const IALG_MemRec*, IALG_Handle, const IALG_Params* params) {
    auto* p = reinterpret_cast<const VIDDEC3_Params*>(params);
    // The casts of sizeof keep the comparison signed, so a negative size is refused instead of
    // turning into a huge unsigned number. A width of at least 1 also keeps the divisions by width
    // in check_call valid.
    if (p == nullptr || p->size < (int32_t)sizeof(VIDDEC3_Params) || p->maxWidth < 1 || p->maxHeight < 1) return IALG_EFAIL;
    Inst* i = inst(a);
    // The function table pointer is already in the object at this point, so it is carried across
    // the clearing.
    IALG_Fxns* fxns = i->alg.fxns;
    std::memset(i, 0, sizeof *i);
    i->alg.fxns = fxns;
    i->width = (uint32_t)p->maxWidth;
    i->maxHeight = (uint32_t)p->maxHeight;
    return IALG_EOK;
}

// Reports the same record as alg_alloc, with the instance itself as the base address; the two must
// stay equal in size and attributes.
int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    memTab[0] = IALG_MemRec{sizeof(Inst), 8, IALG_EXTERNAL, IALG_PERSIST, a};
    return 1;
}

// Serves as both activate and deactivate of the algorithm table: the instance has persistent
// memory only, so there is no scratch state to move in or out.
void alg_nothing(IALG_Handle) {}

// ---- resources ---------------------------------------------------------------------------

IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    Inst* i = inst(a);
    i->accelRev = IRES_ProtocolRevision{1, 0, 0};
    i->tiledRev = IRES_ProtocolRevision{1, 0, 0};
    // No particular accelerator is asked for here; process() gets one through acquire for each
    // picture.
    i->accelArgs = IRES_VXACC2_ProtocolArgs{sizeof(IRES_VXACC2_ProtocolArgs), IRES_LATEACQUIRE, VXACC2_ID_LATE_ACQUIRE};
    i->contextArgs = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_RAW,
                                                   MVXHD_TESTDEC_CONTEXT_SIZE, 0, 128};
    i->imagesArgs = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, IRES_TILEDMEMORY_1D, IRES_TILEDMEMORY_RAW,
                                                  kImagesSize, 0, 128};
    // The handle fields report what the instance holds now: null until reinit_resources has stored
    // something, and null again after deinit_resources.
    d[kDescAccel] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->accelArgs), &i->accelRev,
                     reinterpret_cast<IRES_Handle>(i->accel)};
    d[kDescContext] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->contextArgs),
                       &i->tiledRev, reinterpret_cast<IRES_Handle>(i->context)};
    d[kDescImages] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->imagesArgs),
                      &i->tiledRev, reinterpret_cast<IRES_Handle>(i->images)};
    return IRES_OK;
}

int32_t num_descriptors(IALG_Handle) { return kNumDescs; }

// A buffer handle of at least `bytes` in memory the accelerator reaches.
bool usable_buffer(IRES_Handle h, uint32_t bytes) {
    auto* t = reinterpret_cast<IRES_TILEDMEMORY_Handle>(h);
    return t != nullptr && t->memoryBaseAddress != nullptr && t->accessUnit == IRES_TILEDMEMORY_RAW &&
           t->sizeInBytes >= bytes;
}

IRES_Status reinit_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    Inst* i = inst(a);
    // All three handles are checked before one is stored, so a refusal leaves the instance's old
    // handles as they were.
    if (d[kDescAccel].handle == nullptr || !usable_buffer(d[kDescContext].handle, MVXHD_TESTDEC_CONTEXT_SIZE) ||
        !usable_buffer(d[kDescImages].handle, kImagesSize))
        return IRES_EFAIL;
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[kDescAccel].handle);
    i->context = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[kDescContext].handle);
    i->images = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[kDescImages].handle);
    return IRES_OK;
}

IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn f, IRES_YieldArgs y) {
    if (reinit_resources(a, d, f, y) != IRES_OK) return IRES_EFAIL;
    Inst* i = inst(a);
    // The library's programs and table go where the accelerator's
    // transfers reach them; from there only the accelerator moves them.
    uint8_t* img = base_of(i->images);
    std::memcpy(img, MVXHD_TestCodecSeq0, kSeq0Size);
    std::memcpy(img + kSeq0Size, MVXHD_TestCodecSeq1, kSeq1Size);
    std::memcpy(img + kSeq0Size + kSeq1Size, MVXHD_TestCodecTable, kTableSize);
    // A new stream: its context (picture count 0) is loaded with the first picture.
    std::memset(base_of(i->context), 0, MVXHD_TESTDEC_CONTEXT_SIZE);
    // A plain assignment, so older flags are dropped. The programs and table need no flag here,
    // because a reload value of 2 from acquire brings them in.
    i->pending = kLoadStream;
    return IRES_OK;
}

// Only forgets the handles and frees nothing. Afterwards check_call refuses pictures, since accel
// is null.
IRES_Status deinit_resources(IALG_Handle a, IRES_ResourceDescriptor*) {
    Inst* i = inst(a);
    i->accel = nullptr;
    i->context = nullptr;
    i->images = nullptr;
    return IRES_OK;
}

// The null test comes first because context and images are null after deinit_resources, and a null
// handle would otherwise match them.
bool* active_flag(Inst* i, IRES_Handle h) {
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->context)) return &i->contextActive;
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->images)) return &i->imagesActive;
    return nullptr;
}

// activate_all and deactivate_all return this value for whatever failure they meet, not just for a
// resource that was already active.
constexpr IRES_Status kAlreadyActive = (IRES_Status)4;

IRES_Status activate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    // The accelerator has no active flag, as process() acquires and releases it around each
    // picture.
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->accel)) return IRES_OK;
    bool* f = active_flag(i, h);
    if (f == nullptr) return IRES_EFAIL;
    if (*f) return kAlreadyActive;
    *f = true;
    return IRES_OK;
}

IRES_Status activate_all(IALG_Handle a) {
    Inst* i = inst(a);
    for (IRES_Handle h : {reinterpret_cast<IRES_Handle>(i->context), reinterpret_cast<IRES_Handle>(i->images)})
        if (activate_resource(a, h) != IRES_OK) return kAlreadyActive;
    return IRES_OK;
}

// d is the number given as the last argument of the transfer being checked: save_context copies
// out with 1 and then tests bit 1, mask 0x2.
bool transfer_refused(IRES_VXACC2_Handle h, uint32_t d) {
    return (hw_read32(h->registerBaseAddress + MVXHD_MBX_ERROR) & (1u << d)) != 0;
}

// Saves the stream's context out of the accelerator into the instance's
// buffer; the next picture brings it back.
bool save_context(Inst* i) {
    MVXHD_MailboxInit(i->accel->registerBaseAddress, kMailboxRegion);
    MVXHD_CopyOut(i->accel, base_of(i->context), MVXHD_TESTDEC_CONTEXT, MVXHD_TESTDEC_CONTEXT_SIZE, 1);
    // Forces a context load even if the next acquire reports reload 0. In the test, a control call
    // after six counted pictures saves the count 6; the next picture has reload 0, loads the
    // context back and reports 7.
    i->pending |= kLoadStream;
    return !transfer_refused(i->accel, 1);
}

// The accelerator passes to another instance: the instance's state leaves it.
IRES_Status deactivate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    if (h != nullptr && h == reinterpret_cast<IRES_Handle>(i->accel)) {
        if (!holds_accelerator(i->accel)) return IRES_EFAIL;
        // The context was already saved, or was never loaded. Copying out now would overwrite the
        // buffer's current content, for example the zeros written by MFI_RESET, with old
        // accelerator memory.
        if (i->pending & kLoadStream) return IRES_ENORESOURCE;
        return save_context(i) ? IRES_OK : IRES_EFAIL;
    }
    bool* f = active_flag(i, h);
    if (f == nullptr) return IRES_EFAIL;
    if (!*f) return IRES_ENORESOURCE;
    *f = false;
    return IRES_OK;
}

// Goes on after a failure, so the second buffer is still deactivated when the first was not
// active.
IRES_Status deactivate_all(IALG_Handle a) {
    Inst* i = inst(a);
    IRES_Status result = IRES_OK;
    for (IRES_Handle h : {reinterpret_cast<IRES_Handle>(i->context), reinterpret_cast<IRES_Handle>(i->images)})
        if (deactivate_resource(a, h) != IRES_OK) result = kAlreadyActive;
    return result;
}

// ---- the picture -------------------------------------------------------------------------

// Completion path (software interrupt): takes every waiting message,
// acknowledges the interrupt and tells the waiting task.
void on_complete(IALG_Handle alg, void* arg) {
    // arg is the instance that process() handed to configure together with this function.
    Inst* i = static_cast<Inst*>(arg);
    uint32_t reg = i->accel->registerBaseAddress;
    uint32_t taken = 0;
    while (taken < kMaxMessages && (hw_read32(reg + kMsgCount) & 0xFFu) != 0) {
        i->code = MVXHD_CompletionAck(reg);
        taken++;
    }
    // An interrupt without a message does not wake the task.
    if (taken == 0) return;
    // Raised after code is stored: the task leaves its wait loop on messages and then reads code,
    // so the reverse order could give it a stale code.
    i->messages = i->messages + taken;
    i->accel->done(alg, i->accel);
}

bool load(Inst* i, uint32_t flags) {
    IRES_VXACC2_Handle h = i->accel;
    uint8_t* img = base_of(i->images);
    // Collects the result of each transfer. A refusal does not stop the later loads, so the
    // sequencers are still taken out of reset at the end.
    bool ok = true;
    MVXHD_MailboxInit(h->registerBaseAddress, kMailboxRegion);
    if (flags & kLoadPrograms) {
        // The sequencers stay in reset until the programs, the table and the context are all in,
        // so they do not run on partly loaded memory. The read-modify-write keeps the register's
        // other bits.
        hw_write32(h->resetControlAddress, hw_read32(h->resetControlAddress) | MVXHD_RESET_SEQUENCERS);
        MVXHD_LoadImage(h, img, kSeq0Size, MVXHD_TESTDEC_STAGING, 0, MVXHD_LOAD_PROGRAM, 0, 2, 0);
        ok = ok && !transfer_refused(h, 0);
        // The staging areas lie 0x1000 apart, at 0x30000, 0x31000 and 0x32000; a program larger
        // than 0x1000 bytes would reach into the next area.
        MVXHD_LoadImage(h, img + kSeq0Size, kSeq1Size, MVXHD_TESTDEC_STAGING + 0x1000, 0, MVXHD_LOAD_PROGRAM, 1, 2, 1);
        ok = ok && !transfer_refused(h, 1);
    }
    if (flags & kLoadTables) {
        MVXHD_LoadImage(h, img + kSeq0Size + kSeq1Size, kTableSize, MVXHD_TESTDEC_STAGING + 0x2000, 0x400000,
                        MVXHD_LOAD_DATA, 0, 2, 0);
        ok = ok && !transfer_refused(h, 0);
    }
    if (flags & kLoadStream) {
        MVXHD_CopyIn(h, MVXHD_TESTDEC_CONTEXT, base_of(i->context), MVXHD_TESTDEC_CONTEXT_SIZE, 0);
        ok = ok && !transfer_refused(h, 0);
    }
    if (flags & kLoadPrograms)
        hw_write32(h->resetControlAddress, hw_read32(h->resetControlAddress) & ~MVXHD_RESET_SEQUENCERS);
    return ok;
}

// What check_call works out for process(); the width is not repeated here because it is fixed at
// creation.
struct Picture {
    const void* in;
    void* out;
    uint32_t height, pitch;
};

// The call's records and buffers; false when the call is refused.
bool check_call(Inst* i, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs, Picture* p) {
    if (inArgs == nullptr || inArgs->size < (int32_t)sizeof(VIDDEC3_InArgs) || outArgs == nullptr ||
        outArgs->size < (int32_t)sizeof(VIDDEC3_OutArgs) || inBufs == nullptr || inBufs->numBufs < 1 ||
        outBufs == nullptr || outBufs->numBufs < 1 || i->accel == nullptr)
        return false;
    const MFI_SingleBufDesc& in = inBufs->descs[0];
    const MFI_SingleBufDesc& out = outBufs->descs[0];
    // The input must be whole lines. With a width of 64, 512 bytes give a height of 8, while 511
    // bytes are refused. Testing for less than 1 first keeps negative counts out of the unsigned
    // arithmetic.
    if (inArgs->numBytes < 1 || (uint32_t)inArgs->numBytes % i->width != 0 || in.bufSize.bytes < inArgs->numBytes)
        return false;
    p->height = (uint32_t)inArgs->numBytes / i->width;
    if (p->height > i->maxHeight) return false;
    // A tiled buffer is checked by width and height because its lines lie a fixed view pitch
    // apart. A raw one is packed at the picture's width, so comparing byte counts is enough.
    if (out.memType == MFI_MEMTYPE_TILED8) {
        if (out.bufSize.tileMem.width < (int32_t)i->width || out.bufSize.tileMem.height < (int32_t)p->height)
            return false;
        p->pitch = MEMMGR_VIEW_TILED8_PITCH;
    } else if (out.memType == MFI_MEMTYPE_RAW) {
        if (out.bufSize.bytes < inArgs->numBytes) return false;
        p->pitch = i->width;
    } else {
        return false;
    }
    p->in = in.buf;
    p->out = out.buf;
    return true;
}

int32_t process(IALG_Handle a, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                VIDDEC3_OutArgs* outArgs) {
    Inst* i = inst(a);
    Picture pic{};
    // Refused before the accelerator is acquired, so this early return needs no release. Past
    // acquire, errors are gathered in err and control runs on to the release.
    if (!check_call(i, inBufs, outBufs, inArgs, outArgs, &pic)) {
        if (outArgs != nullptr && outArgs->size >= 8) outArgs->extendedError = MFI_EXTERR_UNSUPPORTEDPARAM;
        return MFI_EFAIL;
    }
    // The extended fields are filled only if the caller's record is large enough to hold them; a
    // caller with the base record still gets its picture.
    auto* ext = outArgs->size >= (int32_t)sizeof(MVXHD_TESTDEC_OutArgs) ? reinterpret_cast<MVXHD_TESTDEC_OutArgs*>(outArgs)
                                                                         : nullptr;
    IRES_VXACC2_Handle h = i->accel;
    IRES_YieldContext yield = {a, reinterpret_cast<IRES_Handle>(h), nullptr, nullptr, nullptr};
    uint32_t err = 0;
    // Starts at the full reload, which applies unless acquire writes another value.
    uint32_t reload = 2;
    h->acquire(a, h, &yield, &reload, &i->configurationId);
    // Reload 2 gives 4 | 2 | 1 = 7, and reload 1 gives 1. Reload 0 gives 0, or 1 when a hand-over
    // or a stream reset left kLoadStream pending.
    uint32_t flags = (reload == 2 ? kLoadPrograms | kLoadTables | kLoadStream : reload == 1 ? kLoadStream : 0) | i->pending;
    if (reload == 2 && h->reset(a, h) == 0) err |= MVXHD_TESTDEC_EXTERR_ACCEL;
    if (err == 0 && (MVXHD_ClockUpdateLow3(h) != 0 || MVXHD_CheckStandbyMpeg4Dec(h) != 0)) err |= MVXHD_TESTDEC_EXTERR_ACCEL;
    if (err == 0) h->configure(a, h, on_complete, i);
    if (err == 0 && flags != 0) {
        // A pending flag survives a failed load, so the next picture asks for the context again.
        if (load(i, flags)) i->pending = 0;
        else err |= MVXHD_TESTDEC_EXTERR_ACCEL;
    }
    uint32_t code = 0;
    if (err == 0) {
        volatile uint32_t* prm = accel_word(h, MVXHD_TESTDEC_PARAMS);
        // The accelerator works with physical addresses, so the buffers' virtual addresses are
        // translated first.
        prm[0] = BaseImage_VirtToPhys((uint32_t)(uintptr_t)pic.in);
        prm[1] = BaseImage_VirtToPhys((uint32_t)(uintptr_t)pic.out);
        prm[2] = i->width;
        prm[3] = pic.height;
        prm[4] = pic.pitch;
        prm[5] = 0;
        // Must be cleared before the frame start. Clearing later could wipe out a quick completion
        // and leave the task waiting until the time-out.
        i->messages = 0;
        i->code = 0;
        MVXHD_SyncIrqEnable(h);
        MVXHD_WaitStandby(h->registerBaseAddress);
        MVXHD_FrameStart(h->registerBaseAddress);   // command 1: one picture
        // The count is tested again after each wake-up, so a wake-up without a message does not
        // end the picture. A false return from wait ends it as a fatal error.
        while (i->messages == 0) {
            if (!h->wait(a, h, &yield)) {
                err |= MFI_EXTERR_FATALERROR;
                break;
            }
        }
        code = i->code;
        // Skipped after a failed wait, so a time-out, where code is still 0, reports
        // MFI_EXTERR_FATALERROR alone.
        if (err == 0 && code != kCodeDone) err |= MVXHD_TESTDEC_EXTERR_ACCEL;
    }
    // The stream context's count, when a picture ran.
    uint32_t streamPictures = code != 0 ? *accel_word(h, MVXHD_TESTDEC_CONTEXT) : 0;
    // Every road hands the accelerator back.
    h->release(a, h);

    // From here on only locals and the caller's records are used: after the release the
    // accelerator's memory may serve another instance, which is why the stream count was read
    // before it.
    outArgs->extendedError = (int32_t)err;
    outArgs->bytesConsumed = err == 0 ? inArgs->numBytes : 0;
    outArgs->outputID[0] = err == 0 ? inArgs->inputID : 0;
    outArgs->outputID[1] = 0;
    // The codec keeps no reference pictures, so a finished buffer is output and freed in the same
    // call. On failure both lists are empty, as 0 ends them.
    outArgs->freeBufID[0] = err == 0 ? inArgs->inputID : 0;
    outArgs->freeBufID[1] = 0;
    MFI_VideoBufDesc& pictureDesc = outArgs->decodedBufs;
    pictureDesc.numPlanes = 1;
    pictureDesc.planeDesc[0] = outBufs->descs[0];
    pictureDesc.imagePitch[0] = (int32_t)pic.pitch;
    pictureDesc.imageRegion = MFI_Rect{0, 0, (int32_t)i->width, (int32_t)pic.height};
    pictureDesc.activeFrameRegion = pictureDesc.imageRegion;
    pictureDesc.extendedError = (int32_t)err;
    if (ext != nullptr) {
        ext->reload = reload;
        ext->accelCode = code;
        ext->streamPictures = streamPictures;
    }
    return err != 0 ? MFI_EFAIL : MFI_EOK;
}

int32_t control(IALG_Handle a, MFI_Cmd id, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* status) {
    if (a == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    // A missing or short record is not refused at once; just the commands that need it fail.
    bool statusOk = status != nullptr && status->size >= (int32_t)sizeof(VIDDEC3_Status);
    bool dynOk = dyn != nullptr && dyn->size >= (int32_t)sizeof(VIDDEC3_DynamicParams);
    // Still the accelerator's last user: its context leaves the accelerator
    // before the command, and the accelerator is handed back.
    if (i->accel != nullptr && i->accel->reacquire(a, i->accel) != 0) {
        bool saved = save_context(i);
        // Released after the save, while the context is still in the accelerator, and also when
        // the save was refused, so the error return below does not leave it held.
        i->accel->release(a, i->accel);
        if (!saved) {
            if (statusOk) status->extendedError = (int32_t)MVXHD_TESTDEC_EXTERR_ACCEL;
            return MFI_EFAIL;
        }
    }
    if (statusOk) {
        status->extendedError = 0;
        // Tells the caller that the processor neither read nor wrote the status data buffer, so it
        // needs no cache maintenance for it.
        status->data.accessMask &= ~(MFI_ACCESSMODE_READ | MFI_ACCESSMODE_WRITE);
    }
    switch (id) {
    case MFI_GETSTATUS:
        if (!statusOk) return MFI_EFAIL;
        status->outputWidth = (int32_t)i->width;
        status->outputHeight = (int32_t)i->maxHeight;
        return MFI_EOK;
    case MFI_GETBUFINFO:
        if (!statusOk) return MFI_EFAIL;
        status->bufInfo.minNumInBufs = 1;
        status->bufInfo.minNumOutBufs = 1;
        // Room for the largest picture, packed: 64 bytes by 8 lines gives 512.
        status->bufInfo.minInBufSize[0].bytes = (int32_t)(i->width * i->maxHeight);
        status->bufInfo.minOutBufSize[0].bytes = (int32_t)(i->width * i->maxHeight);
        status->bufInfo.inBufMemoryType[0] = MFI_MEMTYPE_RAW;
        status->bufInfo.outBufMemoryType[0] = MFI_MEMTYPE_TILED8;
        return MFI_EOK;
    case MFI_SETPARAMS:
        return dynOk ? MFI_EOK : MFI_EFAIL;
    case MFI_RESET:
        // A new stream: its context starts again.
        if (i->context != nullptr) std::memset(base_of(i->context), 0, MVXHD_TESTDEC_CONTEXT_SIZE);
        // Makes the next picture load the zeroed context even on reload 0, so its count starts
        // again at 1. The zeroing has to come after the hand-back above, whose copy out would put
        // the old count back.
        i->pending |= kLoadStream;
        return MFI_EOK;
    // No picture is held back between calls, so a flush has nothing to deliver.
    case MFI_SETDEFAULT:
    case MFI_FLUSH:
        return MFI_EOK;
    default:
        return MFI_EUNSUPPORTED;
    }
}

} // namespace

extern "C" {

// The table's own address in the first slot identifies the implementation. The two null slots are
// the optional control and moved functions of IALG.
IVIDDEC3_Fxns MVXHD_TESTDEC_FXNS = {
    {&MVXHD_TESTDEC_FXNS, alg_nothing, alg_alloc, nullptr, alg_nothing, alg_free, alg_init, nullptr, num_alloc},
    process,
    control,
};

IRES_Fxns MVXHD_TESTDEC_IRESFXNS = {&MVXHD_TESTDEC_IRESFXNS, get_descriptors, num_descriptors, init_resources,
                                    reinit_resources, deinit_resources, activate_resource, activate_all,
                                    deactivate_resource, deactivate_all};

// Null before the resources are set and after they are dropped. Pictures update the accelerator's
// copy, so the buffer shows the current count only once save_context has run.
void* MVXHD_TESTDEC_contextBuffer(IALG_Handle alg) {
    Inst* i = inst(alg);
    return i != nullptr && i->context != nullptr ? i->context->memoryBaseAddress : nullptr;
}

} // extern "C"
