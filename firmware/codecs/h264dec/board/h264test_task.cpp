// The video decoders' board test firmware module (linked only into
// mediacore_h264test): it plays the video decoder component for the H.264
// decoder and for the MPEG-4/H.263/Sorenson Spark decoder. Once the
// application task has set the codec framework up, it serves
// "h264test_decode" on the remote-command server "RSrv_H264Test"; the host
// program calls it with a stream in a 1-D block of the host's tiled-memory
// server (h264_board_wire.h). One call runs a component's whole life:
// resource-manager handles for ids 3, 5, 1 and 2, Engine_open of
// "mvxhd_vidsvr", VIDDEC3_create of "mvxhd_h264dec" or "mvxhd_mpeg4dec"
// (as the request's codec word says), MFI_SETPARAMS and
// MFI_GETBUFINFO, one access unit (or picture) per process call (bracketed by acquiring
// and releasing the accelerator and SL2) into a tiled NV12 pair from the
// host's server with an input id of its own, MFI_FLUSH and process calls
// until bit 18, delete, Engine_close and the handles freed. The answer: each
// displayed picture's MD5 over its active region, the ids displayed and
// freed, and the counts before and after.
#include <cstring>
#include <map>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "engine.h"
#include "h264_board_wire.h"
#include "h264dec.h"
#include "iresman_vxacc2.h"
#include "kbx.h"
#include "memmgr.h"
#include "mpeg4dec.h"
#include "mvxhd_poll.h"
#include "picture_md5.h"
#include "RcmServer.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "thalos.h"
#include "viddec3.h"
#include "vkmm_osal.h"

using namespace h264board;

namespace {

constexpr uint32_t kMaxPairs = 32;

// A video decoder component's resource-manager client and the records of
// its handles (accelerator MHz and latency, core MHz and latency, L3 kB/s).
RM_ClientParams g_client{sizeof(RM_ClientParams), 0, &g_client, 0, 0, 0};
RM_MvxhdResourceParams g_mvxhd{sizeof(RM_MvxhdResourceParams), 0, 247, 10};
RM_IpuResourceParams g_ipu{sizeof(RM_IpuResourceParams), 0, 1, 40, 400};
RM_L3BusResourceParams g_l3{sizeof(RM_L3BusResourceParams), 0, 740};

uint32_t system_free() {
    Thalos_HeapStats s{};
    Thalos_IHeap* h = Thalos_HeapDefault();
    h->getStats(h, &s);
    return uint32_t(s.totalFreeSize);
}

// Client slots in use of the accelerator's and SL2's plug-ins.
uint32_t rm_slots(bool* available) {
    uint32_t n = 0;
    *available = true;
    for (RM_RESOURCE_ID id : {RM_RESOURCE_MVXHD, RM_RESOURCE_SL2}) {
        RM_SinglePluginData* d = RM_SinglePlugin_GetData(id);
        if (d == nullptr) continue;
        for (const RM_PluginClientSlot& s : d->tClients)
            if (s.hClient != nullptr || s.hResource != nullptr) n++;
        if (!d->bAvailable) *available = false;
    }
    return n;
}

struct Pair {
    uint32_t luma = 0, chroma = 0;
};

// One component's life over the stream; everything goes into `res`.
struct Component {
    Result& res;
    const uint8_t* stream;
    uint32_t streamBytes;
    int32_t maxW, maxH;
    uint32_t buffers;
    uint32_t codec;
    RM_ClientHandle* client = nullptr;
    RM_ResourceHandle* handles[4] = {};
    VIDDEC3_Handle dec = nullptr;
    std::vector<Pair> pairs{};
    std::vector<uint32_t> pool{};          // free pairs
    std::map<int32_t, uint32_t> inUse{};   // id -> pair
    std::map<int32_t, bool> shown{};       // id -> displayed
    uint8_t* in = nullptr;
    VIDDEC3_OutArgs out{};
    int32_t nextId = 1;

    void get_handles() {
        static const RM_RESOURCE_ID kIds[4] = {RM_RESOURCE_MVXHD, RM_RESOURCE_SL2, RM_RESOURCE_IPU, RM_RESOURCE_L3BUS};
        void* const ext[4] = {&g_mvxhd, nullptr, &g_ipu, &g_l3};
        if (RM_RegisterClient(&g_client, &client) != RM_STATUS_SUCCESS) client = nullptr;
        for (int i = 0; i < 4; ++i) {
            RM_ResourceParams rp{sizeof(RM_ResourceParams), 0, 1, nullptr, 1, 0, nullptr};
            RM_ClientConfig cc{sizeof(RM_ClientConfig), 0, kIds[i], 0, ext[i]};
            res.handles[i] = client ? RM_GetResourceHandle(client, &rp, &cc, &handles[i]) : 0xFFu;
        }
    }
    void free_handles() {
        for (int i = 0; i < 4; ++i) {
            res.freed[i] = handles[i] ? RM_FreeResourceHandle(client, handles[i]) : 0xFFu;
            handles[i] = nullptr;
        }
        if (client) RM_DeRegisterClient(client);
        client = nullptr;
    }
    // The accelerator and SL2 around each process call, as the component does.
    bool acquire() {
        for (int i = 0; i < 2; ++i) {
            RM_ResourceStatus st{};
            if (handles[i] == nullptr || RM_AcquireResource(client, handles[i], &st) != RM_STATUS_SUCCESS) return false;
        }
        return true;
    }
    void release() {
        for (int i = 1; i >= 0; --i)
            if (handles[i]) RM_ReleaseResource(client, handles[i]);
    }

    bool alloc_pairs() {
        const int32_t lw = res.lumaWidth, lh = res.lumaHeight, cw = res.chromaWidth, ch = res.chromaHeight;
        for (uint32_t k = 0; k < buffers && k < kMaxPairs; ++k) {
            MemMgr_BlockDesc two[2] = {};
            two[0].pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
            two[0].dim.area.width = uint16_t(lw);
            two[0].dim.area.height = uint16_t(lh);
            two[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
            two[1].dim.area.width = uint16_t(cw / 2);   // 16-bit elements
            two[1].dim.area.height = uint16_t(ch);
            Pair p;
            p.luma = MemMgr_StubAlloc(two, 2);
            p.chroma = two[1].reserved;
            if (p.luma == 0) return false;
            pool.push_back(uint32_t(pairs.size()));
            pairs.push_back(p);
        }
        return true;
    }
    void free_pairs() {
        for (const Pair& p : pairs) MemMgr_StubFree(p.luma);
        pairs.clear();
    }

    // One process call: `au` null for the calls after the flush.
    int32_t picture(const uint8_t* au, uint32_t bytes) {
        if (pool.empty()) return MFI_EFAIL;
        const uint32_t pair = pool.back();
        const int32_t id = au ? nextId : 0x7FFF;
        MFI_BufDescList inBufs{}, outBufs{};
        inBufs.numBufs = 1;
        if (au) std::memcpy(in, au, bytes);
        inBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        inBufs.descs[0].bufSize.bytes = int32_t(au ? bytes : 1);
        outBufs.numBufs = 2;
        outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(uintptr_t(pairs[pair].luma)), MFI_MEMTYPE_TILED8,
                                             0, {}, MFI_ACCESSMODE_WRITE};
        outBufs.descs[0].bufSize.tileMem.width = res.lumaWidth;
        outBufs.descs[0].bufSize.tileMem.height = res.lumaHeight;
        outBufs.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(uintptr_t(pairs[pair].chroma)),
                                             MFI_MEMTYPE_TILED16, 0, {}, MFI_ACCESSMODE_WRITE};
        outBufs.descs[1].bufSize.tileMem.width = res.chromaWidth;
        outBufs.descs[1].bufSize.tileMem.height = res.chromaHeight;
        VIDDEC3_InArgs inArgs{sizeof(VIDDEC3_InArgs), int32_t(au ? bytes : 1), id};
        out = VIDDEC3_OutArgs{};
        out.size = sizeof out;
        if (!acquire()) {
            release();
            return MFI_EFAIL;
        }
        const int32_t rc = VIDDEC3_process(dec, &inBufs, &outBufs, &inArgs, &out);
        release();
        if (au) {
            pool.pop_back();
            inUse[id] = pair;
            shown[id] = false;
            nextId++;
        }
        for (int k = 0; k < VIDDEC3_MAX_OUTPUT_IDS && out.outputID[k] != 0; ++k) {
            const int32_t d = out.outputID[k];
            if (!inUse.count(d) || shown[d]) res.twiceDisplayed++;
            shown[d] = true;
            if (res.displayed < kMaxPictures) {
                res.displayedIds[res.displayed] = uint32_t(d);
                picture_md5(out.displayBufs.bufDesc[k], res.md5[res.displayed]);
            }
            if (res.displayed == 0) {
                const MFI_Rect& r = out.displayBufs.bufDesc[k].activeFrameRegion;
                res.outWidth = r.bottomRightX - r.topLeftX;
                res.outHeight = r.bottomRightY - r.topLeftY;
            }
            res.displayed++;
        }
        for (int k = 0; k < VIDDEC3_MAX_OUTPUT_IDS && out.freeBufID[k] != 0; ++k) {
            const int32_t f = out.freeBufID[k];
            if (res.freedCount < kMaxPictures) res.freedIds[res.freedCount] = uint32_t(f);
            res.freedCount++;
            auto it = inUse.find(f);
            if (it == inUse.end() || !shown[f]) {
                res.wronglyFreed++;
                continue;
            }
            pool.push_back(it->second);
            inUse.erase(it);
            shown.erase(f);
        }
        return rc;
    }

    void run() {
        res.heapBefore = VKMM_OSAL_GetMemCounter();
        res.sysFreeBefore = system_free();
        bool avail = false;
        res.rmSlotsBefore = rm_slots(&avail);
        get_handles();
        Engine_Error ec = -1;
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, &ec);
        res.engineOpen = e != nullptr;
        VIDDEC3_Params p{sizeof(VIDDEC3_Params), maxH, maxW, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1,
                         {-1, -1, -1}};
        // The MPEG-4 decoder's extended creation record carries the
        // Sorenson Spark flag; its display delay is one picture.
        IMPEG4VDEC_Params mp{};
        mp.viddec3Params = VIDDEC3_Params{92, maxH, maxW, 300000, 10485760, 1, 9, 0, 1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
        mp.sorensonSparkStream = codec == kCodecSorenson ? 1 : 0;
        if (e == nullptr) dec = nullptr;
        else if (codec == kCodecH264) dec = VIDDEC3_create(e, "mvxhd_h264dec", &p);
        else dec = VIDDEC3_create(e, "mvxhd_mpeg4dec", &mp.viddec3Params);
        res.created = dec != nullptr;
        in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1u << 20, 1, 128, 0, nullptr));
        if (dec && in) {
            VIDDEC3_DynamicParams d{};
            d.size = 48;
            d.newFrameFlag = 1;
            d.lateAcquireArg = -1;
            VIDDEC3_Status st{};
            st.size = sizeof st;
            res.setParams = VIDDEC3_control(dec, MFI_SETPARAMS, &d, &st);
            res.getBufInfo = VIDDEC3_control(dec, MFI_GETBUFINFO, &d, &st);
            res.lumaWidth = st.bufInfo.minOutBufSize[0].tileMem.width;
            res.lumaHeight = st.bufInfo.minOutBufSize[0].tileMem.height;
            res.chromaWidth = st.bufInfo.minOutBufSize[1].tileMem.width;
            res.chromaHeight = st.bufInfo.minOutBufSize[1].tileMem.height;
            if (res.getBufInfo == MFI_EOK && alloc_pairs()) decode(d, st);
            free_pairs();
        }
        res.leftInUse = uint32_t(inUse.size());
        if (dec) VIDDEC3_delete(dec);
        if (e) Engine_close(e);
        VKMM_OSAL_Free(in);
        free_handles();
        res.heapAfter = VKMM_OSAL_GetMemCounter();
        res.sysFreeAfter = system_free();
        res.rmSlotsAfter = rm_slots(&avail);
        res.rmAvailableAfter = avail;
    }
    void decode(VIDDEC3_DynamicParams& d, VIDDEC3_Status& st) {
        for (uint32_t at = 0; at + 4 <= streamBytes;) {
            uint32_t n;
            std::memcpy(&n, stream + at, 4);
            if (n == 0 || n > (1u << 20) || at + 4 + n > streamBytes) break;
            if (picture(stream + at + 4, n) != MFI_EOK) {
                if (res.failedPictures++ == 0) res.firstFailure = uint32_t(out.extendedError);
            }
            res.units++;
            at += 4 + ((n + 3) & ~3u);
        }
        st = VIDDEC3_Status{};
        st.size = sizeof st;
        res.getStatus = VIDDEC3_control(dec, MFI_GETSTATUS, &d, &st);
        res.frameRate = st.frameRate;
        res.sarWidth = st.sampleAspectRatioWidth;
        res.sarHeight = st.sampleAspectRatioHeight;
        if (VIDDEC3_control(dec, MFI_FLUSH, &d, &st) != MFI_EOK) return;
        const uint32_t doneBit = codec == kCodecH264 ? IH264VDEC_ERR_FLUSHDONE : IMPEG4VDEC_ERR_FLUSHDONE;
        for (int k = 0; k < 64; ++k)
            if (picture(nullptr, 0) == MFI_EFAIL) {
                res.flushDone = (uint32_t(out.extendedError) & doneBit) != 0;
                return;
            }
    }
};

// The remote function: data words as h264_board_wire.h says.
int32_t h264test_decode(uint32_t size, uint32_t* data) {
    if (size < kRequestWords * 4 || data[kResultBytes] < sizeof(Result) || data[kResultAddr] == 0 ||
        data[kStreamAddr] == 0 || data[kCodec] > kCodecSorenson)
        return -1;
    auto* res = reinterpret_cast<Result*>(uintptr_t(data[kResultAddr]));
    std::memset(res, 0, sizeof(Result));
    Component c{*res, reinterpret_cast<const uint8_t*>(uintptr_t(data[kStreamAddr])), data[kStreamBytes],
                int32_t(data[kMaxWidth]), int32_t(data[kMaxHeight]), data[kBuffers], data[kCodec]};
    c.run();
    Kbx_SystemPrintf("h264test: %u units, %u displayed, %u freed, %u failed\n", (unsigned)res->units,
                     (unsigned)res->displayed, (unsigned)res->freedCount, (unsigned)res->failedPictures);
    return 0;
}

void h264test_main(uintptr_t, uintptr_t) {
    // The application task sets the framework up after the platform start-up.
    while (_BaseImage_lastStatus() == -1) Thalos_TaskSleep(1);
    Kbx_SystemPrintf("h264test: framework set-up status %d\n", (int)_BaseImage_lastStatus());
    // This is a test build: every accelerator wait is bounded.
    MVXHD_PollWatchdogTicks = 500;
    IRESMAN_VXACC2_CONFIG.timeout = 1000000;
    RcmServer_init();
    RcmServer_PoolDesc pool = {"General Pool", 1, 3, 0, 65536, ""};
    RcmServer_Params p;
    RcmServer_Params_init(&p);
    p.workerPoolCount = 1;
    p.workerPools = &pool;
    RcmServer_Handle s = nullptr;
    uint32_t idx = 0;
    if (RcmServer_create(kServer, &p, &s) < 0 || RcmServer_addSymbol(s, kDecodeFxn, h264test_decode, &idx) < 0 ||
        RcmServer_start(s) < 0) {
        Kbx_SystemPrintf("h264test: no server\n");
        return;
    }
    Kbx_SystemPrintf("h264test: serving\n");
}

}  // namespace

THALOS_STATIC_TASK(Corvan_H264TestTask, "Corvan_H264TestTask", h264test_main, 1, 16384);
