// The MPEG-4/H.263 encoder: creation, resources, control and the picture
// cycle on the accelerator (see mpeg4enc.h; parameters in
// mpeg4enc_params.cpp).
#include <cstring>

#include "baseimage_frwkconfig.h"
#include "hw_access.h"
#include "mpeg4enc_internal.h"
#include "mvxhd_access.h"
#include "mvxhd_images.h"

using namespace m4e;

namespace {

// The function table stores the address of this constant, not its value, so it has to remain an
// object with static storage.
const int kImplementation = 0x4534;
// Goes to acquire with each picture and is reported as configurationID in the status, so both
// places show the same number.
constexpr uint32_t kConfigurationId = 237;
constexpr uint32_t kVersionLen = 11;
constexpr uint8_t kVersionShift = 3;
const char kVersionText[kVersionLen + 1] = "01.00.00.00";
// Bounds the get-buffer and get-data loops: a callback that keeps answering with zero blocks is
// asked 16 times, then the controllers are told that nothing more comes.
constexpr int kMaxEmptyAnswers = 16;
// Motion data goes out through the staging area (0x1000 up to 0xBAC0) in
// pieces that fit there (the controllers take at most 65535 bytes a copy).
constexpr uint32_t kMotionChunk = 32768;
// Bytes. The header is 13 words, which trace_header clears and fills in accelerator memory before
// copying them out.
constexpr uint32_t kTraceHeader = 52, kTraceRecord = 240;

// The order is relied on in two places. load_sequencer_images adds 0 to 4 to the first index of a
// set, so both sets need the sequence stub 1, stub 2, program 1, program 2, table. image() splits
// the list at kCoding0, which is 12, giving 17 images in all.
enum { kStub1S0, kStub2S0, kProg1S0, kProg2S0, kTableS0, kStub1S1, kStub2S1, kProg1S1, kProg2S1, kTableS1,
       kSeqTable1, kSeqTable2, kCoding0, kNumImages = kCoding0 + 5 };
#define IMG(n, N) {n, N##_BYTES}
const CodecFrame_Image kImages[kNumImages] = {
    IMG(MVXHD_Mpeg4EncStub1Set0, MVXHD_MPEG4ENCSTUB1SET0), IMG(MVXHD_Mpeg4EncStub2Set0, MVXHD_MPEG4ENCSTUB2SET0),
    IMG(MVXHD_Mpeg4EncIcont1Set0, MVXHD_MPEG4ENCICONT1SET0), IMG(MVXHD_Mpeg4EncIcont2Set0, MVXHD_MPEG4ENCICONT2SET0),
    IMG(MVXHD_Mpeg4EncTableSet0, MVXHD_MPEG4ENCTABLESET0),
    IMG(MVXHD_Mpeg4EncStub1Set1, MVXHD_MPEG4ENCSTUB1SET1), IMG(MVXHD_Mpeg4EncStub2Set1, MVXHD_MPEG4ENCSTUB2SET1),
    IMG(MVXHD_Mpeg4EncIcont1Set1, MVXHD_MPEG4ENCICONT1SET1), IMG(MVXHD_Mpeg4EncIcont2Set1, MVXHD_MPEG4ENCICONT2SET1),
    IMG(MVXHD_Mpeg4EncTableSet1, MVXHD_MPEG4ENCTABLESET1),
    IMG(MVXHD_Mpeg4EncSeqTable1, MVXHD_MPEG4ENCSEQTABLE1), IMG(MVXHD_Mpeg4EncSeqTable2, MVXHD_MPEG4ENCSEQTABLE2),
    IMG(MVXHD_Mpeg4EncCoding0, MVXHD_MPEG4ENCCODING0), IMG(MVXHD_Mpeg4EncCoding1, MVXHD_MPEG4ENCCODING1),
    IMG(MVXHD_Mpeg4EncCoding2, MVXHD_MPEG4ENCCODING2), IMG(MVXHD_Mpeg4EncCoding3, MVXHD_MPEG4ENCCODING3),
    IMG(MVXHD_Mpeg4EncCoding4, MVXHD_MPEG4ENCCODING4),
};
#undef IMG
// Two sets (a set holds at most 16 images): the programs and tables, then
// the five coding tables.
CodecFrame_ImageSet g_images[2] = {{kImages, kCoding0, nullptr, 0, {}}, {kImages + kCoding0, 5, nullptr, 0, {}}};
// Maps an index of kImages to its set. For example, kCoding0 + 2 is 14, which becomes entry 2 of
// the second set. The address comes from the acquired set, so init_resources must have taken both
// sets first.
const void* image(uint32_t k) {
    return k < kCoding0 ? CodecFrame_ImageAt(&g_images[0], k) : CodecFrame_ImageAt(&g_images[1], k - kCoding0);
}

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
uint32_t phys(const void* p) { return BaseImage_VirtToPhys(uint32_t(uintptr_t(p))); }
// Valid only between init_resources and deinit_resources, because the handles in buf are null
// outside that span. Indices 0 to 3 are work buffers, 4 to 7 the reconstruction planes and 8 the
// trace buffer.
uint8_t* bufp(Inst* i, int k) { return static_cast<uint8_t*>(i->buf[k]->memoryBaseAddress); }

// ---- creation -----------------------------------------------------------------------------

int32_t num_alloc() { return 1; }

// Asks for one record only, whatever the parameters are. The picture-sized buffers are requested
// later as resources, in get_descriptors.
int32_t alg_alloc(const IALG_Params*, IALG_Fxns**, IALG_MemRec* memTab) {
    if (memTab != nullptr) memTab[0] = IALG_MemRec{kInstSize, 128, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return 1;
}

// Returns the record that alg_init stored, whose base is the instance itself, so the caller can
// free the block without having kept its own table.
int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    if (a == nullptr || memTab == nullptr) return -1;
    memTab[0] = inst(a)->memRec;
    return 1;
}

void alg_nothing(IALG_Handle) {}

// Parameters that fail the check do not make this call fail: it returns IALG_EOK and leaves the
// reason in extErr, where the fatal bit makes control refuse its commands. The state is still
// built from the rejected values, so the check result has to be consulted before the state is
// used.
int32_t alg_init(IALG_Handle a, const IALG_MemRec* memTab, IALG_Handle, const IALG_Params* params) {
    static_assert(sizeof(Inst) <= kInstSize, "instance record");
    if (a == nullptr || memTab == nullptr) return IALG_EFAIL;
    Inst* i = inst(a);
    if (memTab[0].size < kInstSize) {
        i->extErr = MFI_EXTERR_FATALERROR;
        return IALG_EFAIL;
    }
    IALG_Fxns* fxns = i->alg.fxns;
    // The clear starts behind the IALG_Obj head, because the caller has already stored the
    // function table there.
    std::memset(reinterpret_cast<uint8_t*>(i) + sizeof(IALG_Obj), 0, sizeof(Inst) - sizeof(IALG_Obj));
    i->alg.fxns = fxns;
    IMPEG4ENC_Params p = default_params();
    int32_t size = 84;
    // A size other than 252 is read as the 84-byte base record, and the extension keeps the values
    // of default_params. The size as the caller gave it still goes to check_create, while
    // paramsSize holds the normalised one.
    if (params != nullptr) {
        size = params->size;
        std::memcpy(&p, params, size == 252 ? 252 : 84);
    }
    i->paramsSize = size == 252 ? 252 : 84;
    uint32_t e = check_create(p, size);
    // An exceeded level limit alone is a warning: with e equal to 1 the masked value is 0 and
    // nothing is added. Any other bit, for instance the slice group's bit 23, makes the creation
    // fatal.
    if (e & ~IMPEG4ENC_ERR_LEVEL) e |= MFI_EXTERR_UNSUPPORTEDPARAM | MFI_EXTERR_FATALERROR;
    i->extErr = e;
    i->params = p;
    build_state(i);
    i->st.extErr = e;
    // Bit 0 of flags[0] means that the controllers' working state is not in the accelerator, so
    // there is nothing to save. A new instance starts that way, and process clears the bit once
    // the controllers have booted.
    i->flags[0] = 1;
    // Any nonzero value makes process reset the accelerator and load all images before the next
    // picture, whatever acquire reports.
    i->change = 3;
    // -1 means no request. A value of 0 makes process set forceIntra for one picture and then
    // return the field to -1.
    i->forceFrame = -1;
    i->lateAcquireArg = -1;
    i->memRec = IALG_MemRec{kInstSize, 128, IALG_EXTERNAL, IALG_PERSIST, a};
    i->traceHeaderPending = p.debugTraceLevel != 0;
    return IALG_EOK;
}

// ---- resources ---------------------------------------------------------------------------

uint32_t max_w(const Inst* i) { return uint32_t((i->params.videnc2Params.frameWidthMax + 15) & ~15); }
// Rounds up to whole macroblocks of 16 lines, so 1080 becomes 1088 and 1920 by 1080 counts as 120
// * 68 = 8160 macroblocks in max_mbs.
uint32_t max_h(const Inst* i) { return uint32_t((i->params.videnc2Params.frameHeightMax + 15) & ~15); }
uint32_t max_mbs(const Inst* i) { return max_w(i) / 16 * (max_h(i) / 16); }
uint32_t trace_records(const Inst* i) { return uint32_t(i->params.lastNFramesToLog) + 1u; }
// One record more than the trace is told about is reserved. With lastNFramesToLog at 2 there are 3
// records and the size is 52 + 4 * 240 = 1012 bytes. At a debug level other than 1 only the
// 52-byte header is needed.
uint32_t trace_size(const Inst* i) {
    return kTraceHeader + (i->params.debugTraceLevel == 1 ? (trace_records(i) + 1u) * kTraceRecord : 0u);
}

// The accelerator and the nine buffers. get_descriptors fills exactly this many entries and
// init_resources reads as many, so the three must change together.
int32_t num_descriptors(IALG_Handle) { return 10; }

// The descriptors point at argument records inside the instance, so those pointers remain valid
// after this function returns. Entry 0 is the accelerator and entry k + 1 is buffer k, an order
// that init_resources, handle_index and flags share.
IRES_Status get_descriptors(IALG_Handle a, IRES_ResourceDescriptor* d) {
    if (a == nullptr || d == nullptr) return IRES_EFAIL;
    Inst* i = inst(a);
    static IRES_ProtocolRevision rev = {1, 0, 0};
    i->accelArgs = IRES_VXACC2_ProtocolArgs{12, IRES_SCRATCH, VXACC2_ID_LATE_ACQUIRE};
    d[0] = {IRES_VXACC2_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->accelArgs), &rev,
            reinterpret_cast<IRES_Handle>(i->accel)};
    // The sizes follow the creation maxima, not the current picture size, so a later change of
    // dynamic parameters needs no new buffers. For 1920 by 1080 the luma planes are 1984 by 1152
    // and the chroma planes 1984 by 608, which includes a border of 32 samples at each side.
    uint32_t W = max_w(i), H = max_h(i), mbs = max_mbs(i);
    // Without macroblock data two work buffers shrink to 4 bytes but are still requested, which
    // keeps the buffer numbering fixed and gives init_resources a non-null address for each.
    bool mb = i->params.mbDataFlag != 0;
    // The reconstruction and reference pictures are two-dimensional plain
    // memory: the base image's manager grants 8- and 16-bit containers only
    // through the host's tiler, and the encoder works on either (their codes).
    struct B { int32_t dim, unit; uint32_t d0, d1; } b[kBuffers] = {
        {0, 1, (mbs + 256) * 4, 0}, {0, 1, 40960, 0}, {0, 1, mb ? mbs * 112 : 4, 0}, {0, 1, mb ? mbs * 848 : 4, 0},
        {1, 0, W + 64, H + 64}, {1, 0, W + 64, H / 2 + 64}, {1, 0, W + 64, H + 64}, {1, 0, W + 64, H / 2 + 64},
        {0, 1, trace_size(i), 0}};
    for (int k = 0; k < kBuffers; k++) {
        i->bufArgs[k] = IRES_TILEDMEMORY_ProtocolArgs{28, IRES_PERSISTENT, b[k].dim, b[k].unit, b[k].d0, b[k].d1, 32};
        d[k + 1] = {IRES_TILEDMEMORY_PROTOCOLNAME, reinterpret_cast<IRES_ProtocolArgs*>(&i->bufArgs[k]), &rev,
                    reinterpret_cast<IRES_Handle>(i->buf[k])};
    }
    // The line pitch of a plain reconstruction plane. init_resources uses it as the plane's code
    // and process reports it as the pitch, so the descriptors must have been asked for before the
    // resources are initialised.
    i->lumaStride = W + 64;
    return IRES_OK;
}

// Stores the granted handles, puts their addresses into the encoder state, picks the address
// region and takes the shared images. It needs the stride that get_descriptors leaves in the
// instance.
IRES_Status init_resources(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    if (a == nullptr || d == nullptr) return IRES_EFAIL;
    Inst* i = inst(a);
    for (int k = 0; k < 10; k++)
        if (d[k].handle == nullptr) return IRES_EFAIL;
    i->accel = reinterpret_cast<IRES_VXACC2_Handle>(d[0].handle);
    i->accelId = i->accel->id;
    for (int k = 0; k < kBuffers; k++) {
        i->buf[k] = reinterpret_cast<IRES_TILEDMEMORY_Handle>(d[k + 1].handle);
        if (i->buf[k]->memoryBaseAddress == nullptr) return IRES_EFAIL;
    }
    M4EState& s = i->st;
    for (int k = 0; k < 4; k++) {
        s.workVirt[k] = uint32_t(uintptr_t(bufp(i, k)));
        s.workPhys[k] = phys(bufp(i, k));
    }
    int lastTiled = -1;
    bool used[8] = {};
    for (int k = 0; k < 4; k++) {
        IRES_TILEDMEMORY_Handle h = i->buf[4 + k];
        s.reconVirt[k] = uint32_t(uintptr_t(h->memoryBaseAddress));
        s.reconPhys[k] = phys(h->memoryBaseAddress);
        // A plane code is either a container marker or a line pitch. Tiled memory gives 0x4000 for
        // 8-bit access and 0x8000 otherwise, while plain memory gives the stride, such as 1984 for
        // a width of 1920.
        s.reconCode[k] = !h->isTiledMemory ? i->lumaStride : h->accessUnit == IRES_TILEDMEMORY_8BIT ? 0x4000u : 0x8000u;
        if (h->isTiledMemory) lastTiled = k;
        // The top three address bits select one of eight 512 MB regions: 0x80000000 >> 29 is 4.
        used[s.reconPhys[k] >> 29] = true;
    }
    // A tiled plane decides the region, the last one winning. With plain planes only, the highest
    // region that none of them occupies is taken: if all four lie in region 4, the answer is 7.
    // Four planes can occupy at most four of the eight regions, so the search finds a free one.
    if (lastTiled >= 0) {
        s.region = s.reconPhys[lastTiled] >> 29;
    } else {
        for (int r = 7; r >= 0; r--)
            if (!used[r]) {
                s.region = uint32_t(r);
                break;
            }
    }
    // The images are shared between instances, so each instance takes them once, guarded by
    // imagesHeld. Both sets are held or neither: when the second cannot be taken, the first is
    // given back before failing.
    if (!i->imagesHeld) {
        if (!CodecFrame_ImagesAcquire(&g_images[0])) return IRES_EFAIL;
        if (!CodecFrame_ImagesAcquire(&g_images[1])) {
            CodecFrame_ImagesRelease(&g_images[0]);
            return IRES_EFAIL;
        }
        i->imagesHeld = 1;
    }
    CodecFrame_TraceInit(&i->trace, bufp(i, 8), kTraceHeader, kTraceRecord, trace_records(i));
    return IRES_OK;
}

IRES_Status reinit_resources(IALG_Handle, IRES_ResourceDescriptor*, IRES_YieldFxn, IRES_YieldArgs) { return IRES_OK; }
IRES_Status deactivate_all(IALG_Handle) { return IRES_OK; }

// Gives the images back only if this instance holds them, so a second call does not release them
// twice. With accel null, control refuses its commands from here on.
IRES_Status deinit_resources(IALG_Handle a, IRES_ResourceDescriptor*) {
    Inst* i = inst(a);
    i->accel = nullptr;
    std::memset(i->flags, 0, sizeof i->flags);
    std::memset(i->buf, 0, sizeof i->buf);
    if (i->imagesHeld) {
        CodecFrame_ImagesRelease(&g_images[0]);
        CodecFrame_ImagesRelease(&g_images[1]);
    }
    i->imagesHeld = 0;
    return IRES_OK;
}

// Returns 0 for the accelerator, 1 to 9 for the buffers and -1 for an unknown handle, matching the
// index into flags. The null test comes first because accel and buf are null before
// init_resources, and a null handle would otherwise match the accelerator.
int handle_index(Inst* i, IRES_Handle h) {
    if (h == nullptr) return -1;
    if (h == reinterpret_cast<IRES_Handle>(i->accel)) return 0;
    for (int k = 0; k < kBuffers; k++)
        if (h == reinterpret_cast<IRES_Handle>(i->buf[k])) return k + 1;
    return -1;
}

IRES_Status activate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    int k = handle_index(i, h);
    if (k < 0) return IRES_EFAIL;
    // The accelerator counts as already active only when its memory is mapped and the working
    // state is live in it. The flag is left alone here, since only process, after loading the
    // controllers, may declare the state present.
    if (k == 0) return (i->accel->memoryBaseAddress == 0xFFFFFFFFu || i->flags[0] != 0) ? IRES_OK : CODECFRAME_ALREADY;
    if (i->flags[k] != 0) return CODECFRAME_ALREADY;
    i->flags[k] = 1;
    return IRES_OK;
}

// Only the accelerator is activated. The buffers keep their own flags and are activated one by one
// through activate_resource.
IRES_Status activate_all(IALG_Handle a) { return activate_resource(a, reinterpret_cast<IRES_Handle>(inst(a)->accel)); }

volatile uint32_t* mem(Inst* i, uint32_t off) { return CodecFrame_Word(i->accel, off); }
// The address is meaningful only while the accelerator is held, as it is formed from the memory
// base that comes with it.
M4EState* mirror(Inst* i) { return reinterpret_cast<M4EState*>(uintptr_t(i->accel->memoryBaseAddress + M4EA_MIRROR)); }

// What the controllers updated in the mirror comes back into the state.
void take_back(Inst* i) {
    const M4EState* m = mirror(i);
    // Copies the five words from skipped to picturesCoded, 20 bytes at offset 624. The fields
    // around them belong to this side and must not be overwritten by the mirror.
    std::memcpy(&i->st.skipped, &m->skipped, offsetof(M4EState, inDesc) - offsetof(M4EState, skipped));
}

// The controllers' working state: 72 bytes of rate control and 9024 bytes
// of ICONT1's data memory into work buffer 2.
void save_working_state(Inst* i) {
    IRES_VXACC2_Handle h = i->accel;
    uint32_t rb = h->registerBaseAddress;
    MVXHD_MailboxInit(rb, i->st.region);
    MVXHD_CopyOut(h, bufp(i, 1), M4EA_RC_SAVE, M4EA_RC_BYTES, 0);
    // The data memory leaves in two hops: the sequencer's DMA moves it into the staging area, then
    // CopyOut moves it to the work buffer. The wait between them is needed, or the second hop
    // would copy staging bytes that have not arrived.
    uint32_t start = MVXHD_SeqLoadDmaSetup(h->memoryBaseAddress + M4EA_STAGING, 0x400000u, M4EA_SAVE_BYTES,
                                           MVXHD_LOAD_SAVE, 0, rb, 2);
    MVXHD_SeqLoadDmaStart(start, 0, rb, 2);
    MVXHD_SeqLoadDmaWait(0, rb, 2);
    // The rate control's 72 bytes sit at offset 0 and this block at 80, so the buffer is used up
    // to byte 9104 of its 40960. load_sequencer_images reads from the same two offsets, so the
    // layout must change in both.
    MVXHD_CopyOut(h, bufp(i, 1) + 80, M4EA_STAGING, M4EA_SAVE_BYTES, 0);
    i->saves++;
}

// Saves the controllers' state at a hand-over. An accelerator whose memory is not mapped has
// nothing to save and answers IRES_OK, and one whose bit 0 is already set answers
// IRES_ENORESOURCE, so that a good copy is not overwritten. The counters are taken back as well,
// because picturesCoded decides later whether the copy is restored.
IRES_Status deactivate_resource(IALG_Handle a, IRES_Handle h) {
    Inst* i = inst(a);
    int k = handle_index(i, h);
    if (k < 0) return IRES_EFAIL;
    if (k == 0) {
        if (i->accel->memoryBaseAddress == 0xFFFFFFFFu) return IRES_OK;
        if (i->flags[0] & 1u) return IRES_ENORESOURCE;
        i->flags[0] |= 1u;
        take_back(i);
        save_working_state(i);
        return IRES_OK;
    }
    if (i->flags[k] != 1) return IRES_ENORESOURCE;
    i->flags[k] = 0;
    return IRES_OK;
}

// ---- control ---------------------------------------------------------------------------------

IMPEG4ENC_DynamicParams widen(const VIDENC2_DynParams* d) {
    // Starting from the defaults gives each group a defined value when the caller passes only the
    // base record.
    IMPEG4ENC_DynamicParams x = default_dynamic();
    if (d == nullptr) return x;
    if (d->size == 188) {
        std::memcpy(&x, d, 188);
        return x;
    }
    // From a shorter record only words 1 to 14, acquireArg and the size are taken. The remaining
    // base fields and all extension groups stay at their defaults. The caller's size is kept so
    // that the source of the values stays visible.
    std::memcpy(reinterpret_cast<int32_t*>(&x) + 1, reinterpret_cast<const int32_t*>(d) + 1, 14 * 4);
    x.videnc2DynamicParams.acquireArg = d->acquireArg;
    x.videnc2DynamicParams.size = d->size;
    return x;
}

// Fills the base part for any caller and the extension only when the record announces 744 bytes,
// since a shorter record has no room for it.
void fill_status(Inst* i, VIDENC2_CodecStatus* st) {
    auto* s = reinterpret_cast<IMPEG4ENC_Status*>(st);
    const VIDENC2_CreateParams& c = i->params.videnc2Params;
    s->encodingPreset = c.encodePreset;
    s->rateControlPreset = c.rateCtrlPreset;
    s->maxInterFrameInterval = c.refGapMax;
    s->inputChromaFormat = c.chromaLayout;
    s->inputContentType = c.contentKind;
    s->operatingMode = c.runMode;
    s->profile = c.profileCode;
    s->level = c.levelCode;
    s->inputDataMode = c.inputUnitMode;
    s->outputDataMode = c.outputUnitMode;
    s->numInputDataUnits = c.inputUnitCount;
    s->numOutputDataUnits = c.outputUnitCount;
    s->configurationID = int32_t(kConfigurationId);
    std::memcpy(s->metadataType, c.metadataKind, sizeof s->metadataType);
    s->encDynamicParams = i->dyn.videnc2DynamicParams;
    // The dynamic parameters in force may carry the extended size of 188, but only the 88-byte
    // base record is embedded here.
    s->encDynamicParams.size = 88;
    if (st->size != 744) return;
    s->rateControl = i->rc;
    s->interCoding = i->inter;
    s->sliceCoding = i->slice;
    s->intraCoding[0] = i->intra.preset;
    s->intraCoding[1] = i->intra.refreshMethod;
    s->intraCoding[2] = i->intra.refreshRate;
    s->intraCoding[3] = i->intra.value1;
    s->intraCodingValues[0] = int16_t(i->intra.value2);
    s->intraCodingValues[1] = 0;
    std::memcpy(s->tail, &i->params.mbDataFlag, sizeof s->tail);
    s->debugTraceLevel = i->params.debugTraceLevel;
    // Reports the number of trace records, one more than the creation parameter lastNFramesToLog.
    s->lastNFramesToLog = int32_t(trace_records(i));
    s->traceBufferAddr = int32_t(uintptr_t(i->trace.buffer));
    s->traceBufferSize = int32_t(trace_size(i));
}

void fill_bufinfo(Inst* i, const VIDENC2_DynParams* d, VIDENC2_CodecStatus* s) {
    int32_t w, h;
    // The caller's picture size has priority, then the one in force, then 2048 by 2048 when no
    // parameters were set yet.
    if (d != nullptr) w = d->frameWidth, h = d->frameHeight;
    else if (i->dynSet) w = i->dyn.videnc2DynamicParams.frameWidth, h = i->dyn.videnc2DynamicParams.frameHeight;
    else w = h = 2048;
    w = (w + 15) & ~15;
    s->minInBufCount = 2;
    s->minInBufSize[0].tileMem.width = w;
    s->minInBufSize[0].tileMem.height = h;
    s->inBufMemType[0] = MFI_MEMTYPE_TILED8;
    s->minInBufSize[1].tileMem.width = w;
    s->minInBufSize[1].tileMem.height = h / 2;
    s->inBufMemType[1] = MFI_MEMTYPE_TILED16;
    s->minOutBufCount = 1;
    s->minOutBufSize[0].bytes = w * h;
    s->outBufMemType[0] = MFI_MEMTYPE_RAW;
    if (i->params.mvDataOutput == 0) {
        s->minOutBufCount = 2;
        s->minOutBufSize[1].bytes = (w * h / 256) * 6 + 20;
        s->outBufMemType[1] = MFI_MEMTYPE_RAW;
    }
    // The query has a side effect: process compares the output buffer with this size, and when the
    // size check is on it demands an exact match. Asking for 1280 by 720 therefore makes 921600
    // bytes the size that the next picture's buffer must have.
    i->expectedOutSize = w * h;
}

// Standby comes first, because the clock control is written only when the encoder is idle. The
// status reads as the complement of the request: the low 11 bits must become 0x407 for 0x3F8.
// After 1000 reads without that the call gives up, and the callers report a time-out.
bool wait_standby_and_gate(Inst* i) {
    IRES_VXACC2_Handle h = i->accel;
    if (!MVXHD_CheckStandbyEncoder(h)) return false;
    hw_write32(h->registerBaseAddress + MVXHD_CLOCK_CONTROL, 0x3F8);
    for (int n = 0; n < 1000; n++)
        if ((~hw_read32(h->registerBaseAddress + MVXHD_CLOCK_STATUS) & 0x7FFu) == 0x3F8u) return true;
    return false;
}

int32_t control(IALG_Handle a, MFI_Cmd id, VIDENC2_DynParams* dynIn, VIDENC2_CodecStatus* status) {
    if (a == nullptr || status == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    if (i->accel == nullptr) return MFI_EFAIL;
    // A nonzero answer is handled as a hand-over: the state is saved if it is still live, the
    // clocks are gated and the accelerator is released. The command itself then runs on the
    // instance's own data, which does not need the accelerator.
    if (i->accel->reacquire(a, i->accel) != 0) {
        if (MVXHD_ClockUpdateEncoder(i->accel) && MVXHD_CheckStandbyEncoder(i->accel)) {
            // Bit 0 tells that a copy was already saved, for example by deactivate_resource.
            // Saving again could replace it with memory that no longer belongs to this stream.
            if (!(i->flags[0] & 1u)) {
                i->flags[0] |= 1u;
                take_back(i);
                save_working_state(i);
            }
        } else {
            i->extErr |= IMPEG4ENC_ERR_STATESAVE;
        }
        if (!wait_standby_and_gate(i)) i->extErr |= IMPEG4ENC_ERR_STATESAVE;
        i->accel->release(a, i->accel);
    }
    IMPEG4ENC_DynamicParams x = widen(dynIn);
    status->data.accessMask &= ~(MFI_ACCESSMODE_READ | MFI_ACCESSMODE_WRITE);
    // A fatal error blocks every command, including the status query and the reset, and the caller
    // gets only the error word.
    if (i->extErr & MFI_EXTERR_FATALERROR) {
        status->extendedError = int32_t(i->extErr);
        return MFI_EFAIL;
    }
    int32_t rc = MFI_EOK;
    switch (id) {
    case MFI_GETSTATUS: fill_status(i, status); break;
    case MFI_SETPARAMS: {
        // Without a record the defaults are checked as a full 188-byte set.
        int32_t size = dynIn != nullptr ? dynIn->size : 188;
        uint32_t e = check_dynamic(i, x, size);
        // Rejected parameters leave the instance untouched, since the return comes before dynSet
        // and apply_dynamic. A level warning alone passes and is kept in extErr, so that the next
        // process call reports it too.
        if (e & ~IMPEG4ENC_ERR_LEVEL) {
            e |= MFI_EXTERR_UNSUPPORTEDPARAM | MFI_EXTERR_FATALERROR;
            status->extendedError = int32_t(e | i->extErr);
            return MFI_EFAIL;
        }
        i->extErr |= e;
        i->dynSet = 1;
        apply_dynamic(i, x, size);
        break;
    }
    case MFI_RESET:
        // Keeps the parameters but starts the stream anew. The nonzero change forces a full load
        // at the next picture, and picturesCoded at 0 stops that load from bringing back the old
        // working state.
        i->change = (i->change | 2u) & ~1u;
        derive(i);
        i->st.picturesCoded = 0;
        i->flush = 0;
        break;
    case MFI_SETDEFAULT: {
        IMPEG4ENC_DynamicParams d = default_dynamic();
        // default_dynamic knows nothing of this instance, so the picture size and the capture
        // stride are set to the creation maxima before the values are applied.
        d.videnc2DynamicParams.frameWidth = d.videnc2DynamicParams.captureStride = i->params.videnc2Params.frameWidthMax;
        d.videnc2DynamicParams.frameHeight = i->params.videnc2Params.frameHeightMax;
        apply_dynamic(i, d, 188);
        break;
    }
    case MFI_FLUSH: i->flush = 1; break;
    case MFI_GETBUFINFO: fill_bufinfo(i, dynIn, status); break;
    case MFI_GETVERSION: {
        // The text has 11 characters and needs one more byte for its terminator.
        if (status->data.buf == nullptr || status->data.bufSize < 12) return MFI_EFAIL;
        uint8_t stored[kVersionLen];
        // Both calls must be given the same length and shift, or the text will not come back as it
        // was.
        CodecFrame_Scramble(kVersionText, kVersionLen, kVersionShift, stored);
        CodecFrame_Version(stored, kVersionLen, kVersionShift, status->data.buf, status->data.bufSize);
        status->data.accessMask |= MFI_ACCESSMODE_WRITE;
        break;
    }
    case MFI_GETCONTEXTINFO: break;
    case MFI_GETDYNPARAMSDEFAULT: {
        // Here the dynamic record is an output. Its size is saved around the copy, which would
        // overwrite it, and limits the copy to the base record when it is 88.
        if (dynIn == nullptr || (dynIn->size != 188 && dynIn->size != 88)) return MFI_EFAIL;
        IMPEG4ENC_DynamicParams d = default_dynamic();
        int32_t size = dynIn->size;
        std::memcpy(dynIn, &d, size_t(size));
        dynIn->size = size;
        break;
    }
    case MFI_SETLATEACQUIREARG:
        if (dynIn != nullptr) i->lateAcquireArg = dynIn->acquireArg;
        break;
    default: return MFI_EUNSUPPORTED;
    }
    // The collected bits are added to the word and stay in extErr. They are cleared by the next
    // process call, not here.
    status->extendedError |= int32_t(i->extErr);
    return rc;
}

// ---- the picture ------------------------------------------------------------------------

uint32_t reg(Inst* i, uint32_t off) { return hw_read32(i->accel->registerBaseAddress + off); }
void wreg(Inst* i, uint32_t off, uint32_t v) { hw_write32(i->accel->registerBaseAddress + off, v); }

// Keeps the sequencers in reset while their memories are written. release_reset undoes it and lets
// them start from the new programs, so the two calls must enclose the whole load.
void hold_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) | MVXHD_RESET_SEQUENCERS);
}
void release_reset(Inst* i) {
    hw_write32(i->accel->resetControlAddress, hw_read32(i->accel->resetControlAddress) & ~MVXHD_RESET_SEQUENCERS);
}

// Bit 0 asks for the saved working state, bit 1 for the sequencer tables and bit 2 for the
// programs with their data table. The sequencers must be held in reset throughout.
void load_sequencer_images(Inst* i, uint32_t flags) {
    IRES_VXACC2_Handle h = i->accel;
    // Before the first coded picture, and after a reset command, work buffer 1 holds nothing that
    // belongs to this stream, so the restore is skipped.
    if ((flags & 1u) && i->st.picturesCoded > 0) {
        MVXHD_CopyIn(h, M4EA_RC_SAVE, bufp(i, 1), M4EA_RC_BYTES, 0);
        // The restored 9024 bytes cover 0x400000 up to 0x402340, below the table loaded next at
        // 0x403580 for the same controller. The table at 0x401B80 goes to the other controller, so
        // the loads do not overwrite each other.
        MVXHD_LoadImage(h, bufp(i, 1) + 80, M4EA_SAVE_BYTES, M4EA_STAGING, 0x400000u, MVXHD_LOAD_DATA, 0, 2, 0);
        i->restores++;
    }
    if (flags & 2u) {
        MVXHD_LoadImage(h, image(kSeqTable1), kImages[kSeqTable1].size, M4EA_STAGING, 0x403580u, MVXHD_LOAD_DATA, 0, 2, 0);
        MVXHD_LoadImage(h, image(kSeqTable2), kImages[kSeqTable2].size, M4EA_STAGING, 0x401B80u, MVXHD_LOAD_DATA, 1, 2, 0);
    }
    if (flags & 4u) {
        // Debug level 1 selects the second set of programs. The base is then 5, and the images
        // loaded are 5 and 7 for the first controller, 6 and 8 for the second, and table 9. Each
        // stub is placed at 0 and its program at 0x30, so a stub has to end below 0x30.
        uint32_t base = i->params.debugTraceLevel == 1 ? kStub1S1 : kStub1S0;
        MVXHD_LoadImage(h, image(base), kImages[base].size, M4EA_STAGING, 0, MVXHD_LOAD_PROGRAM, 0, 2, 0);
        MVXHD_LoadImage(h, image(base + 2), kImages[base + 2].size, M4EA_STAGING, 0x30, MVXHD_LOAD_PROGRAM, 0, 2, 0);
        MVXHD_LoadImage(h, image(base + 1), kImages[base + 1].size, M4EA_STAGING, 0, MVXHD_LOAD_PROGRAM, 1, 2, 0);
        MVXHD_LoadImage(h, image(base + 3), kImages[base + 3].size, M4EA_STAGING, 0x30, MVXHD_LOAD_PROGRAM, 1, 2, 0);
        MVXHD_CopyIn(h, M4EA_DATA_TABLE, image(base + 4), kImages[base + 4].size, 0);
        *mem(i, M4EA_BOOT0) = 0xFFFF;
        *mem(i, M4EA_BOOT1) = 0xFFFF;
    }
}

// The sequencers' messages into the state's event ring.
void on_complete(IALG_Handle alg, void* arg) {
    Inst* i = static_cast<Inst*>(arg);
    uint32_t rb = i->accel->registerBaseAddress;
    M4EState& s = i->st;
    uint32_t taken = 0;
    // A nonzero low byte means that a message is waiting. Each is read before its interrupt is
    // cleared, and one call takes at most 8, the size of the event ring.
    while ((hw_read32(rb + 0x5A8C0) & 0xFFu) != 0 && taken < 8) {
        s.event[s.eventWrite] = hw_read32(rb + MVXHD_COMPLETION_CODE);
        s.eventWrite = uint8_t((s.eventWrite + 1u) % 8u);
        s.eventCount = uint16_t(s.eventCount + 1u);
        hw_write32(rb + MVXHD_IRQ_CLEAR, 2);
        taken++;
    }
    hw_write32(rb + MVXHD_IRQ_ACK, hw_read32(rb + MVXHD_IRQ_ACK) | 1u);
    hw_write32(rb + MVXHD_IRQ_CLEAR, 2);
    // Wakes the waiting process call only when there is something in the ring for it to read.
    if (taken > 0) i->accel->done(alg, i->accel);
}

// Takes the oldest event, so requests are served in the order the controllers sent them. With an
// empty ring the caller's variable is left unchanged.
bool next_event(Inst* i, uint32_t* e) {
    M4EState& s = i->st;
    if (s.eventCount == 0) return false;
    *e = s.event[s.eventRead];
    s.eventRead = uint8_t((s.eventRead + 1u) % 8u);
    s.eventCount = uint16_t(s.eventCount - 1u);
    return true;
}

// Uses the same coding as reconCode: a marker for tiled memory, otherwise the line pitch. A
// picture that gives no pitch falls back on the capture stride of the dynamic parameters.
uint32_t plane_code(const MFI_SingleBufDesc& b, int32_t pitch, int32_t capture) {
    if (b.memType == MFI_MEMTYPE_TILED8) return 0x4000u;
    if (b.memType == MFI_MEMTYPE_TILED16 || b.memType == MFI_MEMTYPE_TILED32) return 0x8000u;
    return uint32_t(pitch != 0 ? pitch : capture);
}

// Get-buffer: the callback until it gives buffers (at most 16 empty
// answers); -1 or too many empty answers end the request with status 2.
void serve_get_buffer(Inst* i) {
    const VIDENC2_DynParams& d = i->dyn.videnc2DynamicParams;
    M4EState& s = i->st;
    int32_t addrs[M4EA_RING_ENTRIES] = {}, sizes[M4EA_RING_ENTRIES] = {};
    MPEG4ENC_DataSyncDesc desc{};
    int empty = 0;
    bool got = false;
    while (d.getBufferCallback != nullptr && empty < kMaxEmptyAnswers) {
        // The descriptor is set up afresh for each try, because the callback may have changed its
        // pointers or flags in the previous one.
        desc = MPEG4ENC_DataSyncDesc{sizeof desc, 1, addrs, 0, 1, sizes};
        d.getBufferCallback(d.getBufferArg, &desc);
        if (desc.numBlocks == -1) break;
        if (desc.numBlocks > 0) {
            got = true;
            break;
        }
        empty++;
    }
    M4EState* m = mirror(i);
    if (!got) {
        *mem(i, M4EA_SYNC_STATUS) = 2;
        s.ringAdded = m->ringAdded = 0;
        return;
    }
    // No more than the ring's 45 entries are taken. An answer with 60 blocks adds the first 45 and
    // ignores the others.
    uint32_t n = desc.numBlocks > int32_t(M4EA_RING_ENTRIES) ? M4EA_RING_ENTRIES : uint32_t(desc.numBlocks);
    // The index is shared with the controllers' memory, so it is brought into range before use.
    // From index 43, four blocks fill slots 43, 44, 0 and 1, and the new index is 2.
    uint32_t index = *mem(i, M4EA_RING_INDEX) % M4EA_RING_ENTRIES;
    uint32_t total = 0;
    for (uint32_t k = 0; k < n; k++) {
        // With varBlockSizesFlag at 0 only the first size is given and counts for every block.
        uint32_t size = uint32_t(desc.varBlockSizesFlag ? desc.blockSizes[k] : desc.blockSizes[0]);
        uint32_t slot = (index + k) % M4EA_RING_ENTRIES;
        *mem(i, M4EA_RING_VIRT + 4 * slot) = uint32_t(desc.baseAddr[k]);
        *mem(i, M4EA_RING_PHYS + 4 * slot) = BaseImage_VirtToPhys(uint32_t(desc.baseAddr[k]));
        *mem(i, M4EA_RING_SIZE + 4 * slot) = size;
        total += size;
    }
    *mem(i, M4EA_RING_INDEX) = (index + n) % M4EA_RING_ENTRIES;
    s.ringAdded = n;
    s.ringBytes2K = total / 2048;
    // The bound of 8 keeps the divisor above zero, as refreshRate / 8 would be 0 below it. A total
    // of 12288 bytes with a rate of 16 gives 12288 / 2 = 6144. When the condition fails, the
    // previous value is kept.
    if (i->params.videnc2Params.outputUnitMode == 1 && i->rc.reserved == 2 && i->intra.refreshRate >= 8)
        s.ringRefresh = total / uint32_t(i->intra.refreshRate / 8);
    // The controllers read what was added from the mirror.
    m->ringAdded = s.ringAdded;
    // These writes come before the status word goes to 0, because that word tells the controllers
    // that the request is served and the values can be read.
    m->ringBytes2K = s.ringBytes2K;
    m->ringRefresh = s.ringRefresh;
    *mem(i, M4EA_SYNC_STATUS) = 0;
}

// Hands the finished blocks to the application. The lists are copied out of accelerator memory
// first, since the callback receives plain arrays. The status is set to served even without a
// callback, so the controllers do not stay waiting.
void serve_put_data(Inst* i, uint32_t event) {
    const VIDENC2_DynParams& d = i->dyn.videnc2DynamicParams;
    // The count is the controllers' (in the mirror), never more than the lists hold.
    uint32_t count = mirror(i)->putCount;
    uint32_t n = count > M4EA_RING_ENTRIES ? M4EA_RING_ENTRIES : count;
    int32_t addrs[M4EA_RING_ENTRIES], sizes[M4EA_RING_ENTRIES];
    for (uint32_t k = 0; k < n; k++) {
        addrs[k] = int32_t(*mem(i, M4EA_PUT_ADDRS + 4 * k));
        sizes[k] = int32_t(*mem(i, M4EA_PUT_SIZES + 4 * k));
        // Only a full put clears the controllers' sizes after reading them. A partial put leaves
        // them in place.
        if (event == M4EA_EVT_PUT_DATA) *mem(i, M4EA_PUT_SIZES + 4 * k) = 0;
    }
    MPEG4ENC_DataSyncDesc desc{sizeof desc, 1, addrs, int32_t(n), 1, sizes};
    if (d.putDataCallback != nullptr) d.putDataCallback(d.putDataArg, &desc);
    *mem(i, M4EA_SYNC_STATUS) = 0;
}

void serve_get_data(Inst* i) {
    const VIDENC2_DynParams& d = i->dyn.videnc2DynamicParams;
    MPEG4ENC_DataSyncDesc desc{};
    // Asks until the callback reports a nonzero count, at most 16 times. A negative count ends the
    // loop like a positive one but leads to status 2, as does a missing callback.
    for (int n = 0; n < kMaxEmptyAnswers && d.getDataCallback != nullptr; n++) {
        desc = MPEG4ENC_DataSyncDesc{sizeof desc, 0, nullptr, 0, 0, nullptr};
        d.getDataCallback(d.getDataArg, &desc);
        if (desc.numBlocks != 0) break;
    }
    i->st.inDesc.numBlocks = uint32_t(desc.numBlocks > 0 ? desc.numBlocks : 0);
    *mem(i, M4EA_SYNC_STATUS) = desc.numBlocks > 0 ? 0 : 2;
}

// Builds the header in accelerator memory and copies it to the trace buffer, so it may run only
// with the accelerator held and its clocks on. process calls it once per instance, under
// traceHeaderPending.
void trace_header(Inst* i) {
    volatile uint32_t* w = mem(i, M4EA_TRACE_HEADER);
    for (uint32_t k = 0; k < kTraceHeader / 4; k++) w[k] = 0;
    w[0] = 0xC0DECDEBu;
    // One header and one record: 52 + 240 bytes.
    w[1] = 292;
    auto* b = reinterpret_cast<volatile uint8_t*>(w);
    const char name[6] = {'M', 'P', 'E', 'G', '4', 'E'};
    for (int k = 0; k < 6; k++) b[8 + k] = uint8_t(name[k]);
    b[14] = 1;
    w[5] = uint32_t(uintptr_t(i));
    w[6] = (i->accel->memoryBaseAddress & 0x7FFFFu) | 0x800000u;
    w[7] = M4EA_MBDATA_HEADER + 0x2E800u;
    w[8] = CodecFrame_ToControllers(i->accel->memoryBaseAddress + M4EA_TRACE_HEADER);
    w[9] = 292;
    w[10] = 0x83EC00u;
    w[11] = uint32_t(i->params.debugTraceLevel);
    std::memcpy(i->trace.buffer, const_cast<uint32_t*>(w), kTraceHeader);
}

// Checks the arguments, acquires the accelerator, loads the controllers if needed, mirrors the
// state, starts the picture and serves requests until its end, then collects the results and
// releases the accelerator. No picture state outlives a call in the hardware unless the
// accelerator stays with this instance, which is why acquire reports whether a reload is due.
int32_t process(IALG_Handle a, VIDENC2_FrameBufDesc* in, VIDENC2_StreamBufDesc* out, VIDENC2_FrameInArgs* inArgs,
                VIDENC2_FrameOutArgs* outArgs) {
    if (a == nullptr || in == nullptr || out == nullptr || inArgs == nullptr) {
        if (outArgs != nullptr) outArgs->extendedError = int32_t(MFI_EXTERR_INSUFFICIENTDATA);
        return MFI_EFAIL;
    }
    if (outArgs == nullptr) return MFI_EFAIL;
    Inst* i = inst(a);
    // Bits gathered since the previous call, such as a level warning from MFI_SETPARAMS, are
    // reported with this picture and then cleared, so they are not repeated.
    uint32_t err = i->extErr;
    i->extErr = 0;
    outArgs->bytesProduced = 0;
    outArgs->releasedIds[0] = 0;
    const VIDENC2_DynParams& d = i->dyn.videnc2DynamicParams;
    const IMPEG4ENC_Params& p = i->params;
    // The call's arguments.
    bool bad = false;
    if (inArgs->size != 12 || outArgs->size != 352) bad = true;
    // With the size check on, the buffer must match the expected size exactly. With it off, no
    // get-buffer callback and a real picture to code, at least half is required: 460800 bytes when
    // 921600 are expected.
    if (out->numBufs < 1 || out->descs[0].buf == nullptr) bad = true;
    else if (d.outbufSizeCheckOff == 0 && out->descs[0].bufSize.bytes != i->expectedOutSize) bad = true;
    else if (d.outbufSizeCheckOff == 1 && d.getBufferCallback == nullptr && d.headerMode != 1 &&
             out->descs[0].bufSize.bytes < i->expectedOutSize / 2)
        bad = true;
    if (in->numPlanes != 2) bad = true;
    // The second output buffer takes the motion data, so it is accepted only when that output is
    // on and the encoding preset is 3.
    int32_t maxOut = (p.mvDataOutput == 0 && p.videnc2Params.encodePreset == 3) ? 2 : 1;
    if (out->numBufs > maxOut) bad = true;
    // Zero ends the list of released identifiers, so a picture numbered 0 could not be handed
    // back.
    if (inArgs->frameId == 0) err |= MFI_EXTERR_UNSUPPORTEDPARAM;
    const MFI_Rect& act = in->activeFrameRegion;
    const MFI_Rect& img = in->imageRegion;
    if (act.bottomRightX <= act.topLeftX || act.bottomRightY <= act.topLeftY || img.bottomRightX <= img.topLeftX ||
        img.bottomRightY <= img.topLeftY)
        bad = true;
    if (act.bottomRightX - act.topLeftX != d.frameWidth || act.bottomRightY - act.topLeftY != d.frameHeight ||
        in->chromaFormat != p.videnc2Params.chromaLayout)
        bad = true;
    if (in->planeDesc[0].buf == nullptr || in->planeDesc[1].buf == nullptr || in->contentType != 0) {
        outArgs->extendedError = int32_t(err | MFI_EXTERR_INSUFFICIENTDATA);
        return MFI_EFAIL;
    }
    for (int k = 0; k < 2; k++)
        if (in->planeDesc[k].memType < 0 || in->planeDesc[k].memType > 4) bad = true;
    for (int k = 0; k < out->numBufs && k < MFI_MAX_IO_BUFFERS; k++)
        if (out->descs[k].memType < 0 || out->descs[k].memType > 4 || (k > 0 && out->descs[k].buf == nullptr)) bad = true;
    if (bad) err |= MFI_EXTERR_INSUFFICIENTDATA;
    outArgs->extendedError = int32_t(err);
    // Everything up to here returns without having touched the accelerator, so no release is
    // needed.
    if (err & (MFI_EXTERR_FATALERROR | MFI_EXTERR_INSUFFICIENTDATA | MFI_EXTERR_UNSUPPORTEDPARAM)) return MFI_EFAIL;
    // A flush uses up one call: the input is handed back as released, nothing is coded and
    // MFI_EFAIL tells the caller that the flush is done. The next call encodes again.
    if (i->flush) {
        i->flush = 0;
        outArgs->releasedIds[0] = inArgs->frameId;
        outArgs->releasedIds[1] = 0;
        return MFI_EFAIL;
    }
    IRES_VXACC2_Handle h = i->accel;
    i->yield = IRES_YieldContext{a, reinterpret_cast<IRES_Handle>(h), nullptr, nullptr, nullptr};
    // Starts at 2, one of the values that lead to a full load, so an acquire that leaves it
    // unwritten errs on the side of reloading.
    uint32_t reload = 2, cfg = kConfigurationId;
    h->acquire(a, h, &i->yield, &reload, &cfg);
    h->configure(a, h, on_complete, i);
    i->lastReload = reload;
    i->regBase = h->registerBaseAddress;
    // Every failure after the acquire has to leave through here, because it gates the clocks and
    // releases the accelerator. A plain return would keep the accelerator held.
    auto fail = [&](uint32_t bits) {
        err |= bits;
        i->st.extErr = err;
        outArgs->extendedError = int32_t(err);
        if (!wait_standby_and_gate(i)) outArgs->extendedError |= int32_t(IMPEG4ENC_ERR_STATESAVE);
        h->release(a, h);
        return MFI_EFAIL;
    };
    uint32_t flags = 0;
    // The controllers' memories are usable only if this stream ran last and nothing changed since.
    // Otherwise the accelerator is reset and all three groups of images are loaded.
    if (reload == 1 || reload == 2 || i->change != 0) {
        flags = 7;
        if (h->reset(a, h) == 0) return fail(MFI_EXTERR_FATALERROR | IMPEG4ENC_ERR_STATESAVE);
    }
    // While a load is pending, bit 0 makes deactivate_resource refuse to save, so a half-loaded
    // memory cannot replace the saved copy.
    i->flags[0] = uint16_t(flags);
    if (!MVXHD_ClockUpdateEncoder(h) || !MVXHD_CheckStandbyEncoder(h))
        return fail(MFI_EXTERR_FATALERROR | IMPEG4ENC_ERR_STATESAVE);
    if (p.debugTraceLevel == 1 && i->traceHeaderPending) {
        trace_header(i);
        i->traceHeaderPending = 0;
    }
    wreg(i, MVXHD_IRQ_ENABLE, reg(i, MVXHD_IRQ_ENABLE) | 1u);
    // Removes messages left from earlier use, so they are not mistaken for events of this picture.
    // The count is bounded in case the slot never empties.
    for (int n = 0; n < 8 && (reg(i, 0x5A8C0) & 0xFFu) != 0; n++) {
        (void)reg(i, MVXHD_COMPLETION_CODE);
        wreg(i, MVXHD_IRQ_CLEAR, 2);
    }
    wreg(i, MVXHD_IRQ_ROUTING, reg(i, MVXHD_IRQ_ROUTING) | 4u);
    if (p.videnc2Params.inputUnitMode == 2) serve_get_data(i);
    M4EState& s = i->st;
    if (flags) {
        MVXHD_MailboxInit(h->registerBaseAddress, s.region);
        *mem(i, M4EA_MBDATA_HEADER_ADDR) = CodecFrame_ToControllers(h->memoryBaseAddress + M4EA_MBDATA_HEADER);
        // The order matters: hold the sequencers, write their memories, then let them run. The
        // boot words are set to 0xFFFF during the load, so the polls below see zero only when each
        // controller has cleared its own.
        hold_reset(i);
        load_sequencer_images(i, flags);
        release_reset(i);
        MVXHD_PollMem("MPEG-4 encoder boot 0", mem(i, M4EA_BOOT0), 0xFFFFu, 0);
        // This word has the same address as M4EA_START, so the boot must be over before the start
        // word is written.
        MVXHD_PollMem("MPEG-4 encoder boot 1", mem(i, M4EA_BOOT1), 0xFFFFu, 0);
        MVXHD_WaitStandby(h->registerBaseAddress);
        i->flags[0] = 0;
    }
    // The state for this picture.
    s.memBase = h->memoryBaseAddress;
    s.outAddr = uint32_t(uintptr_t(out->descs[0].buf));
    s.outPhys = phys(out->descs[0].buf);
    s.outSize = uint32_t(out->descs[0].bufSize.bytes);
    for (uint32_t k = 0; k < 5; k++) s.codingTables[k] = phys(image(kCoding0 + k));
    // The request holds for one picture and is dropped at once.
    s.forceIntra = i->forceFrame == 0 ? 1 : 0;
    i->forceFrame = -1;
    s.mvAddr = s.mvAddr2 = 0;
    if (p.mvDataOutput == 0 && out->numBufs > 1) {
        // The first 20 bytes of the buffer are left for the header written at the end of the
        // picture. The second address lies behind 2 bytes per macroblock: for 176 by 144 that is
        // 99 macroblocks, 198 bytes further.
        s.mvAddr = phys(out->descs[1].buf) + 20;
        s.mvAddr2 = s.mvAddr + 2 * s.mbCols * s.mbRows;
    }
    s.regionX = uint32_t(img.topLeftX);
    s.regionY = uint32_t(img.topLeftY);
    s.control = uint32_t(inArgs->encodeControl) & 0xFFFFu;
    s.headerOnly = d.headerMode == 1 ? 1 : 0;
    // When only headers are wanted no picture is read, and the controllers get zero addresses.
    s.inLuma = s.headerOnly ? 0 : phys(in->planeDesc[0].buf);
    s.inChroma = s.headerOnly ? 0 : phys(in->planeDesc[1].buf);
    s.codeLuma = plane_code(in->planeDesc[0], in->imagePitch[0], d.captureStride);
    s.codeChroma = plane_code(in->planeDesc[1], in->imagePitch[1], d.captureStride);
    // The chroma plane is looked at first, so it decides if both planes qualify. If neither does,
    // the region from init_resources or an earlier picture stays in force.
    for (int k = 1; k >= 0; k--)
        if (in->planeDesc[k].memType >= 1 && in->planeDesc[k].memType <= 4) {
            s.region = phys(in->planeDesc[k].buf) >> 29;
            break;
        }
    // The event ring must be empty before the picture starts, or an old entry would be served as a
    // request.
    s.eventWrite = s.eventRead = 0;
    s.eventCount = 0;
    s.extErr = err;
    // The whole state goes over, including the counters taken back after the last picture, so the
    // controllers continue their count. It must be complete before the start message is sent.
    std::memcpy(mirror(i), &s, sizeof s);
    *mem(i, M4EA_MIRROR_ADDR) = CodecFrame_ToControllers(h->memoryBaseAddress + M4EA_MIRROR);
    *mem(i, M4EA_BUFFER_MODE) = (d.outbufSizeCheckOff == 0 && p.videnc2Params.outputUnitMode == 3) ? 0u : 1u;
    *mem(i, M4EA_SYNC_STATUS) = 0;
    // The start word, then the message: the controllers find the word set
    // when the message comes.
    *mem(i, M4EA_START) = 1;
    // The previous message has to be taken before a new one is written to the slot.
    MVXHD_PollReg("MPEG-4 encoder command slot", h->registerBaseAddress + MVXHD_CONTROLLER_BUSY, 0xFFu, 0);
    wreg(i, MVXHD_FRAME_START, M4EA_MSG_PICTURE);
    // The picture: serve the controllers' requests until its end.
    bool end = false;
    while (!end) {
        if (!h->wait(a, h, &i->yield)) {
            *mem(i, M4EA_MIRROR_ADDR) = h->memoryBaseAddress + M4EA_MIRROR;
            return fail(MFI_EXTERR_FATALERROR);
        }
        uint32_t e = 0;
        // One wake-up can stand for several messages, so the ring is emptied before waiting again.
        while (!end && next_event(i, &e)) {
            switch (e) {
            case M4EA_EVT_PUT_PARTIAL:
            case M4EA_EVT_PUT_DATA: serve_put_data(i, e); break;
            case M4EA_EVT_GET_BUFFER: serve_get_buffer(i); break;
            case M4EA_EVT_GET_DATA: serve_get_data(i); break;
            case M4EA_EVT_END: end = true; break;
            case M4EA_EVT_ERROR:
                // The loop ends but the normal end of picture still follows, so the handshake, the
                // clock gating and the release take place. The fatal bit turns the result into
                // MFI_EFAIL at the return.
                err |= IMPEG4ENC_ERR_SEQUENCER | MFI_EXTERR_FATALERROR | MFI_EXTERR_INSUFFICIENTDATA;
                end = true;
                break;
            default:
                // An event the protocol does not have: the picture is lost.
                err |= IMPEG4ENC_ERR_SEQUENCER | MFI_EXTERR_FATALERROR;
                end = true;
                break;
            }
            // The controllers wait for each request to be served.
            if (!end) wreg(i, MVXHD_FRAME_START, 0x32);
        }
    }
    // End of picture.
    s.inDesc.numBlocks = 0;
    *mem(i, M4EA_MIRROR_ADDR) = h->memoryBaseAddress + M4EA_MIRROR;
    *mem(i, M4EA_END) = 1;
    // The word was set to 1 just before, and the controllers acknowledge by clearing it.
    if (MVXHD_PollMem("MPEG-4 encoder end of picture", mem(i, M4EA_END), 0xFFFFFFFFu, 0) != 0) {
        // The controllers never took the end of the picture.
        MVXHD_PollTakeFailure();
        return fail(MFI_EXTERR_FATALERROR);
    }
    // Cleared only after the handshake, so a picture that failed earlier leaves its pending change
    // in place and the next call loads everything again.
    i->change = 0;
    // Has to come before the results below are read, since skipped, codedType and bytesGenerated
    // are still those of the previous picture until then.
    take_back(i);
    if (p.mvDataOutput == 0 && out->numBufs > 1) {
        uint32_t mbs = s.mbCols * s.mbRows;
        volatile uint32_t* hd = mem(i, M4EA_MBDATA_HEADER);
        hd[0] = 2;
        hd[1] = 20;
        // Each of the two tables is described by its entry size, its count and its offset. For 99
        // macroblocks the words hold 2 bytes and 99 entries at offset 20, and 4 bytes and 99
        // entries at offset (99 + 10) * 2 = 218, which is 20 + 198.
        hd[2] = 2u | (mbs << 16);
        hd[3] = (mbs + 10) * 2;
        hd[4] = 4u | (mbs << 16);
        MVXHD_CopyOut(h, out->descs[1].buf, M4EA_MBDATA_HEADER, 20, 0);
        // A predicted picture's vectors (4 bytes a macroblock, in work buffer
        // 1) behind the per-macroblock words, through the staging area.
        if (s.codedType == 1) {
            uint8_t* dst = reinterpret_cast<uint8_t*>(out->descs[1].buf) + 20 + 2 * mbs;
            const uint8_t* src = bufp(i, 0);
            // 16384 macroblocks give 65536 bytes and two pieces of 32768, while 8160 give 32640
            // bytes and a single piece.
            for (uint32_t done = 0, left = 4 * mbs; left > 0;) {
                uint32_t n = left < kMotionChunk ? left : kMotionChunk;
                MVXHD_CopyIn(h, M4EA_STAGING, src + done, n, 0);
                MVXHD_CopyOut(h, dst + done, M4EA_STAGING, n, 1);
                done += n;
                left -= n;
            }
        }
    }
    outArgs->frameSkipped = int32_t(s.skipped);
    in->planeDesc[0].accessMask = MFI_ACCESSMODE_READ;
    auto* rec = reinterpret_cast<MFI_VideoBufDesc*>(outArgs->codecTail);
    std::memset(rec, 0, sizeof *rec);
    int32_t cols = (d.frameWidth + 15) & ~15, rows = (d.frameHeight + 15) & ~15;
    rec->numPlanes = 2;
    rec->planeDesc[0].buf = reinterpret_cast<int8_t*>(uintptr_t(s.reconVirt[0]));
    rec->planeDesc[0].bufSize.bytes = (rows + 64) * (cols + 64);
    rec->planeDesc[1].buf = reinterpret_cast<int8_t*>(uintptr_t(s.reconVirt[1]));
    rec->planeDesc[1].bufSize.bytes = (rows / 2 + 32) * (cols + 64);
    // The picture lies behind a border of 32 samples, so for 176 by 144 the region runs from (32,
    // 32) to (208, 176). The pitch comes from the largest width allowed at creation, not from this
    // picture.
    rec->imageRegion = rec->activeFrameRegion = MFI_Rect{32, 32, cols + 32, rows + 32};
    rec->imagePitch[0] = rec->imagePitch[1] = int32_t(i->lumaStride);
    rec->chromaFormat = 9;
    rec->frameType = int32_t(s.codedType);
    // A skipped H.263 picture reports no bytes at all. A skipped MPEG-4 picture still reports what
    // the controllers generated.
    outArgs->bytesProduced = (s.skipped && p.useShortHeader) ? 0 : int32_t(s.bytesGenerated);
    outArgs->frameKind = int32_t(s.codedType);
    // The input can be returned at once, as coding is finished and only the reconstruction is kept
    // for later pictures.
    outArgs->releasedIds[0] = inArgs->frameId;
    outArgs->releasedIds[1] = 0;
    if (p.debugTraceLevel == 1) {
        // Only the first four bytes of a record carry data, the size of the coded picture, and the
        // others are zero.
        uint8_t r[kTraceRecord] = {};
        std::memcpy(r, &s.bytesGenerated, 4);
        CodecFrame_TraceWrite(&i->trace, r);
        // Replaces the size that trace_header put into word 1 with the amount now in use, so a
        // reader of the buffer knows where the records end.
        reinterpret_cast<uint32_t*>(i->trace.buffer)[1] = i->trace.used;
    }
    // The clocks are gated before the release, while the registers still belong to this instance.
    // The coded picture's results stay in outArgs even if this step times out.
    if (!wait_standby_and_gate(i)) err |= MFI_EXTERR_FATALERROR | IMPEG4ENC_ERR_STATESAVE;
    h->release(a, h);
    outArgs->extendedError = int32_t(err);
    // Warnings such as an exceeded level appear in extendedError but do not fail the call.
    return (err & (MFI_EXTERR_FATALERROR | MFI_EXTERR_INSUFFICIENTDATA)) ? MFI_EFAIL : MFI_EOK;
}

} // namespace

extern "C" {

// Activation and deactivation do nothing here, because saving and restoring the controllers' state
// is tied to the accelerator resource and not to the instance memory.
IVIDENC2_Fxns mvxhd_mpeg4enc_fxns = {
    {const_cast<int*>(&kImplementation), alg_nothing, alg_alloc, nullptr, alg_nothing, alg_free, alg_init, nullptr,
     num_alloc},
    process,
    control,
};

IRES_Fxns mvxhd_mpeg4enc_iresFxns = {&mvxhd_mpeg4enc_iresFxns, get_descriptors, num_descriptors, init_resources,
                                     reinit_resources, deinit_resources, activate_resource, activate_all,
                                     deactivate_resource, deactivate_all};

// Reads the synchronisation status straight from accelerator memory, and gives 0 when no
// accelerator is assigned. The other values come from the instance.
void MPEG4ENC_probe(IALG_Handle alg, MPEG4ENC_Probe* out) {
    Inst* i = inst(alg);
    out->lastReload = i->lastReload;
    out->syncStatus = i->accel != nullptr ? *CodecFrame_Word(i->accel, M4EA_SYNC_STATUS) : 0;
    out->savedStates = i->saves;
    out->restoredStates = i->restores;
}

} // extern "C"
