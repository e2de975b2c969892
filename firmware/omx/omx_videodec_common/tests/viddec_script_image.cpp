// A test image of AppM3: the video decoder's data path, drain and
// reconfiguration against a scripted decoder. This image's engine table puts
// a scripted codec in the H.264 module's row ("mvxhd_h264dec"), so that every
// answer no real stream gives can be driven (a fatal error, a picture over three calls,
// identities the component never gave, the 32-row table full, the H.264
// codec holding every buffer, refused control commands, a refused creation,
// the pictures' metadata blocks), and the accelerator held by another client
// of the real resource manager. Every case ends with every header back with
// the client exactly once. The image runs beside the host's link image (its
// power-manager server serves the resource plug-ins; the callback server the
// board test starts there serves the tiled-memory client, which holds the
// output headers' extra data) and the SysM3 stand-in; the board test starts
// one case per command and reads the failed checks back
// (viddec_script_control.h).

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "Ipc.h"
#include "MultiProc.h"
#include "RcmClient.h"
#include "image.h"
#include "kbx.h"
#include "memmgr.h"
#include "thalos.h"
#include "viddec_script_control.h"
#include "omx_base_dio_plugin.h"
#include "omx_viddec.h"
#include "resource_manager.h"
#include "vkmm_osal.h"

extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace {

using namespace viddecscript;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// A failed check: counted, and its line and text kept for the board test.
void note(int line, const char* what) {
    ctl()[kFailures] = ctl()[kFailures] + 1;
    char* text = reinterpret_cast<char*>(uintptr_t(kControl + kTextOffset));
    const size_t used = strnlen(text, kTextSize);
    snprintf(text + used, kTextSize - used, "line %d: %s\n", line, what);
}
#define CHECK(cond)                           \
    do {                                      \
        if (!(cond)) note(__LINE__, #cond);   \
    } while (0)
#define REQUIRE(cond)                         \
    do {                                      \
        if (!(cond)) {                        \
            note(__LINE__, #cond);            \
            return;                           \
        }                                     \
    } while (0)

}  // namespace

// ---- the scripted codec -------------------------------------------------------------------

namespace {

struct Call {
    int32_t numBytes, inputID;
    int8_t* meta;   // the call's metadata block (the third output record), or null
};

// What the codec answers; each test fills it before the decoder is made.
struct Script {
    bool refuseCreate = false;
    std::map<int32_t, int32_t> controlResult;   // by command: the result (0 when absent)
    int32_t requiredRefFrames = 2;              // status word 145
    // process: the arguments in, the answer out; the default shows and frees
    // every picture at once.
    std::function<int32_t(const Call&, VIDDEC3_OutArgs*)> process;
    std::vector<Call> calls;
    std::vector<int32_t> controls;
    int32_t width = 176, height = 144;
    bool flushing = false;   // after MFI_FLUSH: the next process call has nothing more
};
Script& script() {
    static Script s;
    return s;
}

struct Inst {
    IALG_Obj alg;
    IALG_MemRec rec;
};

int32_t num_alloc() { return 1; }
int32_t alg_alloc(const IALG_Params*, IALG_Fxns**, IALG_MemRec* m) {
    m[0] = IALG_MemRec{sizeof(Inst), 8, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    return 1;
}
int32_t alg_init(IALG_Handle a, const IALG_MemRec* m, IALG_Handle, const IALG_Params*) {
    reinterpret_cast<Inst*>(a)->rec = m[0];
    return script().refuseCreate ? IALG_EFAIL : IALG_EOK;
}
int32_t alg_free(IALG_Handle a, IALG_MemRec* m) {
    m[0] = reinterpret_cast<Inst*>(a)->rec;
    return 1;
}
void alg_nop(IALG_Handle) {}

// The answers the cases build on: the call consumed everything and shows
// and frees picture `id`; or the call used 10 bytes and keeps its output
// for more input.
int32_t show_and_free(const Call& c, VIDDEC3_OutArgs* o, int32_t id) {
    o->bytesConsumed = c.numBytes;
    o->outputID[0] = id;
    o->outputID[1] = 0;
    o->freeBufID[0] = id;
    o->freeBufID[1] = 0;
    return 0;
}
int32_t keep_for_more(VIDDEC3_OutArgs* o) {
    o->bytesConsumed = 10;
    o->outBufsInUseFlag = 1;
    return 0;
}

int32_t process(IALG_Handle, MFI_BufDescList*, MFI_BufDescList* outBufs, VIDDEC3_InArgs* in, VIDDEC3_OutArgs* out) {
    out->extendedError = 0;
    out->bytesConsumed = 0;
    out->outputID[0] = 0;
    out->freeBufID[0] = 0;
    out->outBufsInUseFlag = 0;
    out->decodedBufs.numMetaPlanes = 0;
    MFI_VideoBufDesc& d = out->displayBufs.bufDesc[0];
    d.activeFrameRegion = MFI_Rect{32, 24, 32 + script().width, 24 + script().height};
    d.contentType = 0;
    if (script().flushing) {
        script().flushing = false;
        return -1;
    }
    Call c{in->numBytes, in->inputID, outBufs->descs[2].buf};
    script().calls.push_back(c);
    if (script().process) return script().process(c, out);
    return show_and_free(c, out, c.inputID);
}

int32_t control(IALG_Handle, MFI_Cmd id, VIDDEC3_DynamicParams*, VIDDEC3_Status* st) {
    script().controls.push_back(id);
    if (id == MFI_FLUSH && script().controlResult.count(id) == 0) script().flushing = true;
    st->outputWidth = script().width;
    st->outputHeight = script().height;
    if (st->size == 596) reinterpret_cast<int32_t*>(st)[145] = script().requiredRefFrames;
    auto it = script().controlResult.find(id);
    return it == script().controlResult.end() ? 0 : it->second;
}

}  // namespace

IVIDDEC3_Fxns SCRIPTDEC_FXNS = {
    {&SCRIPTDEC_FXNS, alg_nop, alg_alloc, nullptr, alg_nop, alg_free, alg_init, nullptr, num_alloc},
    process,
    control,
};

namespace {

const char* const kDecTypes[] = {VIDDEC3_INTERFACE_TYPE, nullptr};
Engine_AlgTableEntry g_vidsvrAlgs[] = {
    {"mvxhd_h264dec", 0x4D580001u, &SCRIPTDEC_FXNS.ialg, nullptr, kDecTypes, 1, 0, 0, nullptr, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};
Engine_AlgTableEntry g_localAlgs[] = {{nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr}};

}  // namespace

Engine_TableEntry Engine_config[] = {
    {"mvxhd_vidsvr", g_vidsvrAlgs, nullptr, nullptr, 1, 0},
    {"local", g_localAlgs, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, 0, 0},
};

// ---- the client -------------------------------------------------------------------------

namespace {

// The extra-data items of one filled header, as a client reads them from
// the header's metadata buffer: (type, payload).
using Items = std::vector<std::pair<OMX_U32, std::vector<uint8_t>>>;

struct Heard {
    std::vector<std::pair<OMX_U32, OMX_U32>> events;   // (event, data1)
    std::vector<OMX_U32> data2;
    std::vector<OMX_BUFFERHEADERTYPE*> emptied, filled;
    std::vector<OMX_U32> filledLen, emptiedLen, filledFlags;
    std::vector<Items> filledItems;
    std::vector<uint32_t> filledArea;   // the items' firmware address, 0 without items
};
Heard g_heard;

uint32_t rd(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The items up to the terminator (type 0) in a header's metadata buffer,
// when the header says it holds any; a walk that leaves the buffer stops.
Items read_items(const OMX_BUFFERHEADERTYPE* b, uint32_t* pArea) {
    Items items;
    *pArea = 0;
    const auto* plat = static_cast<const OMX_VK_PLATFORMPRIVATE*>(b->pPlatformPrivate);
    if (!(b->nFlags & OMX_DIO_FLAG_ATTRIBUTES) || plat == nullptr || plat->pMetaDataBuffer == nullptr) return items;
    const uintptr_t meta = reinterpret_cast<uintptr_t>(plat->pMetaDataBuffer);
    const auto* item = reinterpret_cast<const uint8_t*>((meta + 3) & ~uintptr_t(3));
    const uint8_t* end = static_cast<const uint8_t*>(plat->pMetaDataBuffer) + plat->nMetaDataSize;
    *pArea = uint32_t(reinterpret_cast<uintptr_t>(item));
    while (end - item >= ptrdiff_t(OMX_DIO_ATTR_ITEM_HEADER) && rd(item + 12) != 0) {
        const uint32_t nSize = rd(item), nData = rd(item + 16);
        if (nSize < OMX_DIO_ATTR_ITEM_HEADER || nSize > uint32_t(end - item) || nData > nSize - OMX_DIO_ATTR_ITEM_HEADER)
            break;
        items.emplace_back(rd(item + 12), std::vector<uint8_t>(item + OMX_DIO_ATTR_ITEM_HEADER,
                                                               item + OMX_DIO_ATTR_ITEM_HEADER + nData));
        item += nSize;
    }
    return items;
}

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    g_heard.events.emplace_back(e, d1);
    g_heard.data2.push_back(d2);
    return OMX_ErrorNone;
}
OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE* b) {
    g_heard.emptied.push_back(b);
    g_heard.emptiedLen.push_back(b->nFilledLen);
    return OMX_ErrorNone;
}
OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE* b) {
    g_heard.filled.push_back(b);
    g_heard.filledLen.push_back(b->nFilledLen);
    g_heard.filledFlags.push_back(b->nFlags);
    uint32_t area = 0;
    g_heard.filledItems.push_back(read_items(b, &area));
    g_heard.filledArea.push_back(area);
    return OMX_ErrorNone;
}

template <typename T>
T rec(OMX_U32 port) {
    T t;
    memset(&t, 0, sizeof t);
    t.nSize = sizeof t;
    t.nVersion.nVersion = 0x00000101;
    if constexpr (requires { t.nPortIndex; }) t.nPortIndex = port;
    return t;
}

bool wait_board(const std::function<bool()>& pred, int ms = 3000) {
    for (int k = 0; k < ms; ++k) {
        if (pred()) return true;
        Thalos_TaskSleep(1);
    }
    return pred();
}

size_t count(OMX_U32 e, OMX_U32 d1) {
    size_t n = 0;
    for (const auto& x : g_heard.events) n += x.first == e && x.second == d1;
    return n;
}

// A decoder in Executing with nIn inputs and nOut tiled outputs (addresses
// only: the scripted codec never touches them).
struct Dec {
    OMX_HANDLETYPE h = nullptr;
    std::vector<OMX_BUFFERHEADERTYPE*> in, out;
    std::vector<uint8_t*> inMem;
    OMX_COMPONENTTYPE* c() { return static_cast<OMX_COMPONENTTYPE*>(h); }
    OMX_VIDDEC_PVTTYPE* p() { return static_cast<OMX_VIDDEC_PVTTYPE*>(c()->pComponentPrivate); }

    bool open(OMX_U32 nOut, OMX_U32 lumaBase = 0x60000000u) {
        OMX_CALLBACKTYPE cb = {on_event, on_empty, on_fill};
        auto step = [](OMX_ERRORTYPE e, const char* what) {
            if (e != OMX_ErrorNone) note(__LINE__, what);
            return e == OMX_ErrorNone;
        };
        if (!step(OMX_GetHandle(&h, const_cast<char*>(OMX_VIDDEC_COMPONENT_NAME), nullptr, &cb), "GetHandle"))
            return false;
        auto role = rec<OMX_PARAM_COMPONENTROLETYPE>(0);
        strcpy(reinterpret_cast<char*>(role.cRole), "video_decoder.avc");
        if (!step(c()->SetParameter(h, OMX_IndexParamStandardComponentRole, &role), "role")) return false;
        // Baseline with one reference frame: two output buffers are enough.
        auto avc = rec<OMX_VIDEO_PARAM_AVCTYPE>(0);
        c()->GetParameter(h, OMX_IndexParamVideoAvc, &avc);
        avc.eProfile = OMX_VIDEO_AVCProfileBaseline;
        avc.nRefFrames = 1;
        if (!step(c()->SetParameter(h, OMX_IndexParamVideoAvc, &avc), "avc")) return false;
        auto d = rec<OMX_PARAM_PORTDEFINITIONTYPE>(1);
        c()->GetParameter(h, OMX_IndexParamPortDefinition, &d);
        d.nBufferCountActual = nOut;
        if (!step(c()->SetParameter(h, OMX_IndexParamPortDefinition, &d), "output count")) return false;
        if (!to_idle(nOut, lumaBase)) return step(OMX_ErrorUndefined, "to Idle");
        return state(OMX_StateExecuting) || step(OMX_ErrorUndefined, "to Executing");
    }
    bool state(OMX_STATETYPE s) {
        const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
        c()->SendCommand(h, OMX_CommandStateSet, s, nullptr);
        return wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; });
    }
    bool to_idle(OMX_U32 nOut, OMX_U32 lumaBase) {
        const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
        c()->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
        auto di = rec<OMX_PARAM_PORTDEFINITIONTYPE>(0), dout = rec<OMX_PARAM_PORTDEFINITIONTYPE>(1);
        c()->GetParameter(h, OMX_IndexParamPortDefinition, &di);
        c()->GetParameter(h, OMX_IndexParamPortDefinition, &dout);
        for (OMX_U32 k = 0; k < di.nBufferCountActual; ++k) {
            inMem.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(di.nBufferSize, 1, 0, 0, nullptr)));
            OMX_BUFFERHEADERTYPE* b = nullptr;
            OMX_ERRORTYPE e = c()->UseBuffer(h, &b, 0, nullptr, di.nBufferSize, inMem.back());
            if (e != OMX_ErrorNone) {
                note(__LINE__, "failure");
                return false;
            }
            in.push_back(b);
        }
        for (OMX_U32 k = 0; k < nOut; ++k) {
            OMX_BUFFERHEADERTYPE* b = nullptr;
            auto* y = reinterpret_cast<OMX_U8*>(uintptr_t(lumaBase + k * 0x100000u));
            OMX_ERRORTYPE e = c()->UseBuffer(h, &b, 1, nullptr, dout.nBufferSize, y);
            if (e != OMX_ErrorNone) {
                note(__LINE__, "failure");
                return false;
            }
            static_cast<OMX_VK_PLATFORMPRIVATE*>(b->pPlatformPrivate)->pUVBuffer =
                reinterpret_cast<void*>(uintptr_t(0x68000000u + k * 0x100000u));
            out.push_back(b);
        }
        const bool ok = wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; });
        if (!ok) note(__LINE__, "no Idle");
        return ok;
    }
    void fill_all() {
        for (auto* b : out) {
            b->nFilledLen = 0;
            b->nFlags = 0;
            c()->FillThisBuffer(h, b);
        }
    }
    size_t sent = 0;
    // Sends input k; a header still at the decoder is waited for first (a
    // header queued twice is refused), up to 200 ms.
    void empty(OMX_U32 k, OMX_U32 nBytes, OMX_U32 flags = 0, OMX_U32 nOffset = 0) {
        if (sent >= in.size()) wait_board([&] { return g_heard.emptied.size() + in.size() > sent; }, 200);
        ++sent;
        OMX_BUFFERHEADERTYPE* b = in[k % in.size()];
        b->nOffset = nOffset;
        b->nFilledLen = nBytes;
        b->nFlags = flags;
        b->nTimeStamp = k;
        c()->EmptyThisBuffer(h, b);
    }
    // Back to Loaded and freed; true when every header was back with the
    // client exactly as often as it was sent.
    bool close() {
        bool ok = state(OMX_StateIdle);
        const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
        c()->SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
        for (auto* b : in) c()->FreeBuffer(h, 0, b);
        for (auto* b : out) c()->FreeBuffer(h, 1, b);
        ok = wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; }) && ok;
        for (uint8_t* m : inMem) VKMM_OSAL_Free(m);
        ok = OMX_FreeHandle(h) == OMX_ErrorNone && ok;
        h = nullptr;
        return ok;
    }
};

// Every header sent came back once: n inputs and m outputs in all.
void expect_all_back(const Dec&, size_t inputsSent, size_t outputsSent) {
    if (g_heard.emptied.size() != inputsSent || g_heard.filled.size() != outputsSent) {
        char t[96];
        snprintf(t, sizeof t, "back: %u of %u inputs, %u of %u outputs", unsigned(g_heard.emptied.size()),
                 unsigned(inputsSent), unsigned(g_heard.filled.size()), unsigned(outputsSent));
        note(__LINE__, t);
    }
}

void FatalErrorStopsDecodingUntilAFlush() {
    {
        Dec d;
        REQUIRE(d.open(4));
        script().process = [](const Call& c, VIDDEC3_OutArgs* o) {
            if (script().calls.size() == 2) {
                o->extendedError = int32_t(MFI_EXTERR_FATALERROR);
                return -1;
            }
            return show_and_free(c, o, c.inputID);
        };
        d.fill_all();
        d.empty(0, 100);
        d.empty(1, 100);
        REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorFormatNotDetected) == 1; }));
        Thalos_TaskSleep(20);
        CHECK((script().calls.size()) == (2u));
        CHECK((g_heard.filled.size()) == (1u));
        CHECK((g_heard.emptied.size()) == (1u));
        // A flush of the output port drains; decoding goes on.
        d.c()->SendCommand(d.h, OMX_CommandFlush, 1, nullptr);
        REQUIRE(wait_board([] { return count(OMX_EventCmdComplete, OMX_CommandFlush) == 1; }));
        for (size_t k = g_heard.filled.size(); k > 0; --k) {
            OMX_BUFFERHEADERTYPE* b = g_heard.filled[k - 1];
            b->nFilledLen = 0;
            d.c()->FillThisBuffer(d.h, b);
        }
        const size_t filledBefore = g_heard.filled.size();
        REQUIRE(wait_board([] { return script().calls.size() >= 3; }));
        REQUIRE(wait_board([] { return g_heard.emptied.size() == 2; }));
        CHECK((count(OMX_EventError, (OMX_U32)OMX_ErrorFormatNotDetected)) == (1u));
        CHECK(d.close());
        CHECK((g_heard.emptied.size()) == (2u));
        CHECK((g_heard.filled.size()) > (filledBefore));
    }
}

void PictureOverThreeCallsOnOneBufferCompletes() {
    {
        Dec d;
        REQUIRE(d.open(4));
        script().process = [](const Call& c, VIDDEC3_OutArgs* o) {
            static int32_t id = 0;
            if (script().calls.size() == 1) id = c.inputID;
            if (script().calls.size() < 3) return keep_for_more(o);
            return show_and_free(c, o, id);
        };
        d.fill_all();
        d.empty(0, 30);
        REQUIRE(wait_board([] { return g_heard.emptied.size() == 1; }));
        REQUIRE((script().calls.size()) == (3u));
        CHECK((script().calls[0].numBytes) == (30));
        CHECK((script().calls[1].numBytes) == (20));
        CHECK((script().calls[2].numBytes) == (10));
        CHECK((g_heard.emptiedLen[0]) == (0u));
        REQUIRE((g_heard.filled.size()) == (1u));
        CHECK((g_heard.filledLen[0]) != (0u));
        CHECK(d.close());
        expect_all_back(d, 1, 4);
    }
}

void UnknownDuplicatedAndOverlongAnswersAreIgnored() {
    {
        Dec d;
        REQUIRE(d.open(4));
        script().process = [](const Call& c, VIDDEC3_OutArgs* o) {
            o->bytesConsumed = c.numBytes + 1000;   // more than it was given
            o->outputID[0] = 0x1234;                // never given
            o->outputID[1] = 0;
            o->freeBufID[0] = c.inputID;
            o->freeBufID[1] = c.inputID;            // twice
            o->freeBufID[2] = 0x5678;
            o->freeBufID[3] = 0;
            return 0;
        };
        d.fill_all();
        for (OMX_U32 k = 0; k < 3; ++k) d.empty(k, 50);
        REQUIRE(wait_board([] { return g_heard.emptied.size() == 3; }));
        for (OMX_U32 n : g_heard.emptiedLen) CHECK((n) == (0u));
        CHECK((g_heard.filled.size()) == (0u));
        CHECK(d.close());
        expect_all_back(d, 3, 4);
    }
}

void CodecHoldingAll32RowsLosesNoBuffer() {
    {
        Dec d;
        REQUIRE(d.open(34));
        script().process = [](const Call& c, VIDDEC3_OutArgs* o) {
            o->bytesConsumed = c.numBytes;   // keeps every buffer, shows nothing
            return 0;
        };
        d.fill_all();
        for (OMX_U32 k = 0; k < 33; ++k) {
            d.empty(k, 10);
            wait_board([&] { return g_heard.emptied.size() > k || script().calls.size() >= 32; }, 50);
        }
        REQUIRE(wait_board([] { return script().calls.size() == 32; }));
        Thalos_TaskSleep(20);
        CHECK((script().calls.size()) == (32u));
        CHECK(d.close());
        expect_all_back(d, 33, 34);
    }
}

void H264CodecHoldingEveryBufferAsksForMore() {
    {
        script().requiredRefFrames = 3;
        Dec d;
        REQUIRE(d.open(4));
        script().process = [](const Call& c, VIDDEC3_OutArgs* o) {
            o->bytesConsumed = c.numBytes;
            return 0;
        };
        d.fill_all();
        for (OMX_U32 k = 0; k < 5; ++k) d.empty(k, 10);
        REQUIRE(wait_board([] { return count(OMX_EventPortSettingsChanged, 1) == 1; }));
        auto def = rec<OMX_PARAM_PORTDEFINITIONTYPE>(1);
        d.c()->GetParameter(d.h, OMX_IndexParamPortDefinition, &def);
        CHECK((def.nBufferCountMin) == (7u));
        CHECK((script().calls.size()) == (4u));
        CHECK(d.close());
        expect_all_back(d, 5, 4);
    }
}

void RefusedControlCommandsGiveTheirCodes() {
    struct Case {
        int32_t cmd;
        const char* trace;
    } cases[] = {{MFI_GETBUFINFO, "MFI_GETBUFINFO failed"},
                 {MFI_FLUSH, "MFI_FLUSH failed"},
                 {MFI_GETSTATUS, "Error in Codec Control Call for GETSTATUS"}};
    for (const Case& k : cases) {
                script() = Script{};
        g_heard = Heard{};
        [&] {
            Dec d;
            REQUIRE(d.open(4));
            script().controlResult[k.cmd] = -1;
            d.fill_all();
            d.empty(0, 10);
            d.empty(1, 0, OMX_BUFFERFLAG_EOS);
            REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources) >= 1; }));
            script().controlResult.clear();
            CHECK(d.close());
            CHECK((g_heard.emptied.size()) == (2u));
            CHECK((g_heard.filled.size()) == (4u));
        }();
    }
}

void RefusedSetParamsOrCreationCanBeRetried() {
    {
        // Refused: the creation, MFI_SETPARAMS, MFI_GETBUFINFO.
        for (int which = 0; which < 3; ++which) {
            script() = Script{};
            g_heard = Heard{};
            if (which == 0) script().refuseCreate = true;
            else if (which == 1) script().controlResult[MFI_SETPARAMS] = -1;
            else script().controlResult[MFI_GETBUFINFO] = -1;
            Dec d;
            OMX_CALLBACKTYPE cb = {on_event, on_empty, on_fill};
            REQUIRE((OMX_GetHandle(&d.h, const_cast<char*>(OMX_VIDDEC_COMPONENT_NAME), nullptr, &cb)) == (OMX_ErrorNone));
            auto role = rec<OMX_PARAM_COMPONENTROLETYPE>(0);
            strcpy(reinterpret_cast<char*>(role.cRole), "video_decoder.avc");
            REQUIRE((d.c()->SetParameter(d.h, OMX_IndexParamStandardComponentRole, &role)) == (OMX_ErrorNone));
            d.c()->SendCommand(d.h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
            REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources) == 1; }));
            for (OMX_U32 n = 0; n < OMX_VIDCOMP_NUM_RESOURCES; ++n)
                CHECK((d.p()->tVideoCompRMParmas.hResourceHandles[n]) == (nullptr));
            CHECK((d.p()->pDecHandle) == (nullptr));
            if (which == 1) {
                // FreeHandle in Loaded after the refusal: nothing left behind.
                CHECK((OMX_FreeHandle(d.h)) == (OMX_ErrorNone));
                continue;
            }
            // The retry on the same component works.
            script().refuseCreate = false;
            script().controlResult.clear();
            auto dout = rec<OMX_PARAM_PORTDEFINITIONTYPE>(1);
            d.c()->GetParameter(d.h, OMX_IndexParamPortDefinition, &dout);
            REQUIRE(d.to_idle(dout.nBufferCountActual, 0x60000000u));
            REQUIRE(d.state(OMX_StateExecuting));
            d.fill_all();
            d.empty(0, 10);
            REQUIRE(wait_board([] { return g_heard.emptied.size() == 1; }));
            CHECK(d.close());
        }
    }
}

void AcceleratorHeldByAnotherClientFailsOneRound() {
    {
        Dec d;
        REQUIRE(d.open(4));
        // Another client takes the accelerator and keeps it past its time-out.
        RM_ClientParams cp = {sizeof(RM_ClientParams), 0, nullptr, 0, 0, 0};
        RM_ClientHandle* other = nullptr;
        REQUIRE((RM_RegisterClient(&cp, &other)) == (RM_STATUS_SUCCESS));
        RM_ResourceParams rp = {};
        rp.nSize = sizeof rp;
        rp.bBlocking = 1;
        RM_MVXHD_ResParam req = {sizeof(RM_MVXHD_ResParam), 0, 100, 10};
        RM_ClientConfig cfg = {};
        cfg.nSize = sizeof cfg;
        cfg.eResourceId = RM_RESOURCE_MVXHD;
        cfg.pExtResourceParams = &req;
        RM_ResourceHandle* accel = nullptr;
        REQUIRE((RM_GetResourceHandle(other, &rp, &cfg, &accel)) == (RM_STATUS_SUCCESS));
        RM_ResourceStatus st = {sizeof(RM_ResourceStatus), 0, 0, nullptr};
        REQUIRE((RM_AcquireResource(other, accel, &st)) == (RM_STATUS_SUCCESS));
        d.fill_all();
        d.empty(0, 10);
        REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources) == 1; }, 3000));
        CHECK((script().calls.size()) == (0u));
        CHECK((g_heard.emptied.size()) == (0u));
        // Released: the next round decodes the same input.
        REQUIRE((RM_ReleaseResource(other, accel)) == (RM_STATUS_SUCCESS));
        d.empty(1, 10);
        REQUIRE(wait_board([] { return g_heard.emptied.size() == 2; }));
        CHECK((script().calls.size()) == (2u));
        CHECK((g_heard.filled.size()) == (2u));
        // The other client goes first: the decoder's leak count at its end
        // must not see that client's records.
        RM_FreeResourceHandle(other, accel);
        RM_DeRegisterClient(other);
        CHECK(d.close());
        expect_all_back(d, 2, 4);
    }
}

// Bad input from the client: an input with nothing left to decode comes
// straight back without a codec call; output pairs whose luma lies outside
// the 8-bit tiled view (below the tiled window, in the 16-bit or 32-bit
// view, above the window) are refused before any codec call, and every
// buffer comes back.
void NothingToDecodeAndRefusedLumaAddresses() {
    {
        Dec d;
        REQUIRE(d.open(4));
        d.fill_all();
        d.empty(0, 50, 0, 50);
        REQUIRE(wait_board([] { return g_heard.emptied.size() == 1; }));
        CHECK((script().calls.size()) == (0u));
        CHECK((g_heard.emptiedLen[0]) == (50u));
        d.empty(1, 50);
        REQUIRE(wait_board([] { return g_heard.emptied.size() == 2; }));
        CHECK((script().calls.size()) == (1u));
        CHECK(d.close());
        expect_all_back(d, 2, 4);
    }
    for (OMX_U32 luma : {0x50000000u, 0x68000000u, 0x70000000u, 0x80000000u}) {
        script() = Script{};
        g_heard = Heard{};
        Dec d;
        REQUIRE(d.open(4, luma));
        d.fill_all();
        d.empty(0, 10);
        REQUIRE(wait_board([] { return count(OMX_EventError, (OMX_U32)OMX_ErrorUnsupportedSetting) >= 1; }));
        CHECK((script().calls.size()) == (0u));
        CHECK(g_heard.filled.empty());
        CHECK(d.close());
        expect_all_back(d, 1, 4);
    }
}

// A metadata block as the codec writes it: the valid word, then the
// presence word and the 24 bytes of record A or of record B.
void write_block(int8_t* meta, uint32_t call, bool bValid, bool bRecordB) {
    auto* b = reinterpret_cast<uint8_t*>(meta);
    memset(b, 0, 0x644);
    const uint32_t one = 1;
    if (bValid) memcpy(b, &one, 4);
    memcpy(b + (bRecordB ? 0x628 : 0x60C), &one, 4);
    uint8_t* rec = b + (bRecordB ? 0x62C : 0x610);
    for (uint32_t i = 0; i < 24; ++i) rec[i] = record_byte(call, bRecordB, i);
}

Items expected_items(const LookItem (&want)[2]) {
    Items items;
    for (const LookItem& l : want) {
        if (l.type == 0) continue;
        std::vector<uint8_t> rec(24);
        for (uint32_t i = 0; i < 24; ++i) rec[i] = record_byte(l.call, l.bRecordB, i);
        items.emplace_back(l.type, rec);
    }
    return items;
}

// The codec's metadata blocks become the output headers' extra data: a
// block's record A or B, nothing from a block that is not valid, and for a
// picture over two calls the first block's record as the first picture's
// type and the second block's as the second's. The client finds the items
// in its headers' metadata buffers, and the host finds the same bytes in
// its view of the tiled memory those buffers came from.
void MetadataRecordsReachTheOutputHeaders() {
    Dec d;
    REQUIRE(d.open(4));
    CHECK((d.p()->tBase.tDerToBase.pPortProperties[1]->nNumAttrs) == (6u));
    script().process = [](const Call& c, VIDDEC3_OutArgs* o) {
        static int32_t held = 0;
        const uint32_t n = uint32_t(script().calls.size());
        if (c.meta != nullptr) {
            // Call 3's block is not valid; calls 2 and 5 carry record B.
            write_block(c.meta, n, n != 3, n == 2 || n == 5);
            o->decodedBufs.numMetaPlanes = 1;
            o->decodedBufs.metadataPlaneDesc[0].buf = c.meta;
        }
        if (n == 4) {   // the fourth picture needs the rest of its buffer
            held = c.inputID;
            return keep_for_more(o);
        }
        return show_and_free(c, o, n == 5 ? held : c.inputID);
    };
    d.fill_all();
    for (OMX_U32 k = 0; k < 4; ++k) d.empty(k, 30);
    REQUIRE(wait_board([] { return g_heard.emptied.size() == 4 && g_heard.filled.size() == 4; }));
    CHECK((script().calls.size()) == (5u));
    CHECK(g_heard.filledItems[0] == expected_items(kLookItems[0]));
    CHECK(g_heard.filledItems[1] == expected_items(kLookItems[1]));
    CHECK(g_heard.filledItems[2].empty());
    CHECK((g_heard.filledFlags[2] & OMX_DIO_FLAG_ATTRIBUTES) == (0u));
    CHECK(g_heard.filledItems[3] == expected_items(kLookItems[2]));
    // The host looks at the same areas before the buffers go.
    const uint32_t areas[kLookPictures] = {g_heard.filledArea[0], g_heard.filledArea[1], g_heard.filledArea[3]};
    for (uint32_t k = 0; k < kNumLook; ++k) ctl()[kLookAddr + k] = k < kLookPictures ? areas[k] : 0;
    for (uint32_t a : areas) CHECK((MemMgr_ViewOf(a)) == (MEMMGR_VIEW_PAGE));
    ctl()[kHostLook] = 1;
    CHECK(wait_board([] { return ctl()[kHostLook] == 2; }, 60000));
    ctl()[kHostLook] = 0;
    CHECK(d.close());
    expect_all_back(d, 4, 4);
}

// The cases in command order (kCmdFirst + index).
void (*const kCases[])() = {FatalErrorStopsDecodingUntilAFlush, PictureOverThreeCallsOnOneBufferCompletes,
                            UnknownDuplicatedAndOverlongAnswersAreIgnored, CodecHoldingAll32RowsLosesNoBuffer,
                            H264CodecHoldingEveryBufferAsksForMore, RefusedControlCommandsGiveTheirCodes,
                            RefusedSetParamsOrCreationCanBeRetried, AcceleratorHeldByAnotherClientFailsOneRound,
                            MetadataRecordsReachTheOutputHeaders, NothingToDecodeAndRefusedLumaAddresses};
static_assert(sizeof kCases / sizeof kCases[0] == kNumCases, "one command per case");

void startup(uintptr_t, uintptr_t) {
    if (Ipc_start() < 0) return;
    for (const char* peer : {"MPU", "SysM3"})
        while (Ipc_attach(MultiProc_getId(peer)) < 0) Thalos_TaskYield();
    // The error traces of the components and of the decoder reach the console.
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 1;
    VKMM_OSAL_SetTraceGroup(VKMM_OSAL_TRACEGRP_OMX | VKMM_OSAL_TRACEGRP_VIDDEC);
    // The tiled-memory client: the host's message heaps, then the callback
    // server of the host process this image's client plays; the component
    // threads inherit the process from the task that makes them.
    MemMgr_init();
    RcmClient_Params cp;
    RcmClient_Params_init(&cp);
    cp.heapId = 1;   // the message heap of this core's remote calls
    RcmClient_Handle cb = nullptr;
    while (RcmClient_create(kCbServer, &cp, &cb) == RCM_CLIENT_NO_SERVER) Thalos_TaskSleep(1);
    if (cb == nullptr) return;
    ctl()[kRegister] = uint32_t(MemMgr_RegisterRCMClient(kPid, cb));
    Thalos_TaskSetEnv(Thalos_TaskSelf(), reinterpret_cast<void*>(uintptr_t(kPid)));
    if (RM_Init() != RM_STATUS_SUCCESS) return;
    BaseImage_MvxhdFrameworkInit();
    ctl()[kReady] = 1;
    for (;;) {
        const uint32_t cmd = ctl()[kCommand];
        if (cmd != kCmdNone) {
            ctl()[kCommand] = kCmdNone;
            ctl()[kFailures] = 0;
            std::memset(reinterpret_cast<void*>(uintptr_t(kControl + kTextOffset)), 0, kTextSize);
            script() = Script{};
            g_heard = Heard{};
            if (cmd >= kCmdFirst && cmd < kCmdFirst + kNumCases) kCases[cmd - kCmdFirst]();
            // Every decoder of the case deregistered from the resource manager.
            if (RM_TestClientCount() != 0) note(__LINE__, "a resource-manager client is left");
            Kbx_SystemFlush();
            ctl()[kDone] = cmd;
        }
        Thalos_TaskSleep(1);
    }
}

}  // namespace

THALOS_STATIC_TASK(viddec_script_task, "viddec_script", startup, 5, 32768);

int main() { Thalos_Start(); }
