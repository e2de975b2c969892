// The host encode program (see omx_video_encode.h).
#include "omx_video_encode.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_VK_Video.h"
#include "OMX_Video.h"
#include "board/scheduler.h"
#include "image.h"
#include "kbx.h"
#include "link_host.h"
#include "link_tiledmem.h"
#include "omx_client.h"
#include "omx_host_core.h"
#include "thalos.h"

namespace {

// Runs a whole encode session through the OpenMAX IL host core: raw NV12 frames in, an encoded
// stream, a summary and an optional log out. OmxVideoEncode_run sets up a Run and calls its body,
// which loads the frames, configures the component, takes it from Loaded to Executing, then
// alternates feed, drain_callbacks and handle_events until the stream ends, and walks the states
// back down. Component callbacks only queue work in app; the thread in body takes it out, so
// buffer bookkeeping happens there. The same image can also start itself as a program, with
// program_main building the configuration from board options.
constexpr const char* kEncoder = "OMX.VK.CORVAN1.VIDEO.H264E";
constexpr OMX_U32 kIn = 0, kOut = 1;
// Used both as nBufferCountActual in configure and as the loop counts in alloc_buffers. The two
// have to agree, because a port that lacks some of its announced buffers keeps the component from
// reaching Idle.
constexpr OMX_U32 kInputs = 4, kOutputs = 4;
using omx_client::Event;
using omx_client::kWaitNs;
using omx_client::rec;
using omx_client::wall_ns;

// A snapshot of an output header taken inside the callback. fill() zeroes the offset, length and
// flags when it hands the header out again, so drain_callbacks works from these copies. The two
// times are those of the callback, not of the later drain.
struct Done {
    OMX_BUFFERHEADERTYPE* b;
    OMX_U32 nOffset, nFilledLen, nFlags;
    uint64_t at, wallAt;
};

using App = omx_client::App<Done>;

// Queues a Done in the App that was given to OMX_GetHandle. Without a clock the board time is
// recorded as 0, while the wall time is still taken.
OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    return omx_client::on_fill_done<App>(app, b, [](App& a, OMX_BUFFERHEADERTYPE* x) {
        return Done{x, x->nOffset, x->nFilledLen, x->nFlags, a.clock ? a.clock->now_ns() : 0, wall_ns()};
    });
}

// One input buffer: its OpenMAX header and the addresses of its two tiled planes. An address of 0
// means no memory is held, and free_buffers then skips it.
struct InPair {
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    uint32_t luma = 0, chroma = 0;
};
struct OutBlock {
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    uint32_t addr = 0;
};

// State of one session. OmxVideoEncode_run must set cfg, s and the app fields before body runs. W,
// H and tick start at 176 x 144 and 15 frames per second and are replaced only by nonzero
// configuration values.
struct Run : omx_client::Client<OmxVideoEncode_Summary, Done> {
    const OmxVideoEncode_Config* cfg;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<InPair> in;
    std::vector<OutBlock> out;
    // Points into `in`, so `in` must not grow or be cleared while these pointers are in use. body
    // fills the queue only after alloc_buffers is done.
    std::deque<InPair*> freeIn;
    // Outputs the component holds: raised in fill, lowered in drain_callbacks. body waits for 0
    // before it leaves for Loaded.
    uint32_t outstandingOut = 0;
    size_t seen = 0;
    size_t next = 0;          // next frame of the current stream
    uint32_t streams = 0;     // streams ended (EOS back on the output)
    bool eosSent = false, outputEos = false, stopped = false, interrupted = false;
    FILE* outFile = nullptr;
    uint32_t W = 176, H = 144;
    OMX_TICKS tick = 1000000 / 15;
    uint32_t configDone = 0;   // schedule entries made
    // Set by the thread in body and read by the storm thread between rounds, hence atomic.
    std::atomic<bool> stormStop{false};

    // Sends a command and waits for its completion event. The wait keeps draining callbacks, since
    // a flush hands buffers back before it completes. An error event since the start of the
    // command fails the step at once; silence ends as a timeout.
    bool command(OMX_COMMANDTYPE c, OMX_U32 param, const char* step) {
        // The mark is taken before sending, so a completion that arrives during OMX_SendCommand
        // still counts.
        const size_t from = mark();
        if (!ok(OMX_SendCommand(h, c, param, nullptr), step)) return false;
        const bool done = settle([&] {
            drain_callbacks();
            return heard(OMX_EventCmdComplete, OMX_U32(c), param, from) || errors(from);
        });
        if (errors(from)) return fail(step, OMX_ErrorUndefined);
        return done || fail(step, OMX_ErrorTimeout);
    }

    bool load_frames() {
        FILE* f = cfg->pInput ? std::fopen(cfg->pInput, "rb") : nullptr;
        if (!f) return false;
        const size_t size = size_t(W) * H * 3 / 2;
        std::vector<uint8_t> b(size);
        // A frame is W * H * 3 / 2 bytes, 38016 at 176 x 144. A short read ends the loop, so a
        // partial frame at the end of the file is dropped. With nFrames 0 the whole file is taken;
        // with nFrames 2 a third frame is read but not kept.
        while (std::fread(b.data(), 1, size, f) == size && (cfg->nFrames == 0 || frames.size() < cfg->nFrames))
            frames.push_back(b);
        std::fclose(f);
        return !frames.empty();
    }

    // Called after the Idle command is sent, as the component completes that transition only once
    // both ports have their buffers. On failure the blocks already in `in` and `out` stay there
    // for free_buffers.
    bool alloc_buffers(OMX_U32 nInSize, OMX_U32 nOutSize) {
        for (OMX_U32 k = 0; k < kInputs; ++k) {
            MemMgr_BlockDesc pair[2] = {};
            pair[0].pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
            pair[0].dim.area.width = uint16_t(W);
            pair[0].dim.area.height = uint16_t(H);
            // Chroma is one 16-bit element per Cb/Cr pair, so the plane is W / 2 elements wide: 88
            // x 72 elements for 176 x 144, or 12672 bytes, half the luma size.
            pair[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
            pair[1].dim.area.width = uint16_t(W / 2);
            pair[1].dim.area.height = uint16_t(H / 2);
            if (LinkTiledMem_alloc(3, pair, 2) == 0) return fail("LinkTiledMem_alloc(input)", OMX_ErrorInsufficientResources);
            InPair p;
            p.luma = pair[0].reserved;
            p.chroma = pair[1].reserved;
            uint32_t desc[2] = {p.luma, 1};
            if (!ok(OMX_UseBuffer(h, &p.hdr, kIn, nullptr, nInSize, reinterpret_cast<OMX_U8*>(desc)),
                    "UseBuffer(input)")) {
                // This pair is not in `in` yet, so free_buffers would not find it.
                LinkTiledMem_free(p.luma);
                return false;
            }
            in.push_back(p);
        }
        for (OMX_U32 k = 0; k < kOutputs; ++k) {
            MemMgr_BlockDesc d = {};
            d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
            // Rounds the length up to whole pages: one byte more than two pages gives three pages,
            // while exactly two stay two.
            d.dim.len = (nOutSize + LinkTiledMem_PAGE - 1) / LinkTiledMem_PAGE * LinkTiledMem_PAGE;
            if (LinkTiledMem_alloc(3, &d, 1) == 0) return fail("LinkTiledMem_alloc(output)", OMX_ErrorInsufficientResources);
            OutBlock o;
            o.addr = d.reserved;
            uint32_t desc[2] = {o.addr, 0};
            if (!ok(OMX_UseBuffer(h, &o.hdr, kOut, nullptr, nOutSize, reinterpret_cast<OMX_U8*>(desc)),
                    "UseBuffer(output)")) {
                LinkTiledMem_free(o.addr);
                return false;
            }
            out.push_back(o);
        }
        return true;
    }
    // Returns each header to the component before freeing the memory behind it. Clearing both
    // lists makes a second call do nothing, but leaves the pointers in freeIn dangling, so feed
    // must not run afterwards.
    bool free_buffers() {
        bool good = true;
        for (InPair& p : in) {
            // ok() stands before `&& good` so that OMX_FreeBuffer still runs for the remaining
            // buffers after one has failed.
            if (p.hdr) good = ok(OMX_FreeBuffer(h, kIn, p.hdr), "FreeBuffer(input)") && good;
            if (p.luma) LinkTiledMem_free(p.luma);
        }
        in.clear();
        for (OutBlock& o : out) {
            if (o.hdr) good = ok(OMX_FreeBuffer(h, kOut, o.hdr), "FreeBuffer(output)") && good;
            if (o.addr) LinkTiledMem_free(o.addr);
        }
        out.clear();
        return good;
    }
    InPair* pair_of(OMX_BUFFERHEADERTYPE* b) {
        for (InPair& p : in)
            if (p.hdr == b) return &p;
        return nullptr;
    }
    OutBlock* block_of(OMX_BUFFERHEADERTYPE* b) {
        for (OutBlock& o : out)
            if (o.hdr == b) return &o;
        return nullptr;
    }
    // Hands an output to the component. Counting after the call is enough even if the buffer comes
    // back at once, because the count is lowered only when this same thread drains the queue.
    bool fill(OMX_BUFFERHEADERTYPE* b) {
        b->nFilledLen = 0;
        b->nOffset = 0;
        b->nFlags = 0;
        if (!ok(OMX_FillThisBuffer(h, b), "FillThisBuffer")) return false;
        ++outstandingOut;
        return true;
    }

    // The schedule's calls due before frame `next`, once every frame sent
    // before it is back (so that they reach the codec with that frame).
    // False when a call failed; *pWait when frames are still out.
    bool scheduled(bool* pWait) {
        *pWait = false;
        // Entries are taken strictly in list order, and several can go out in one pass. With
        // entries at 10 and then 5, nothing happens at frame 5; both are made before frame 10.
        // Only the first stream follows the schedule.
        while (configDone < cfg->nConfigCalls && configDone < OMXVE_MAX_CONFIG_CALLS &&
               cfg->aConfig[configDone].nAt <= next && streams == 0) {
            {
                std::lock_guard<std::mutex> lk(app.m);
                if (freeIn.size() != in.size()) {
                    *pWait = true;
                    // Not a failure: feed returns to the main loop, which drains callbacks and
                    // calls feed again until the inputs are back.
                    return true;
                }
            }
            // The entry is consumed before its call, so it is never made twice.
            const OmxVideoEncode_ConfigCall& c = cfg->aConfig[configDone++];
            // Stays in place for a kind that matches no branch, so such an entry ends the run as a
            // failed step.
            OMX_ERRORTYPE e = OMX_ErrorBadParameter;
            if (c.nKind == OMXVE_CONFIG_BITRATE) {
                auto r = rec<OMX_VIDEO_CONFIG_BITRATETYPE>(kOut);
                r.nEncodeBitrate = c.nValue;
                e = OMX_SetConfig(h, OMX_IndexConfigVideoBitrate, &r);
            } else if (c.nKind == OMXVE_CONFIG_FPS) {
                auto r = rec<OMX_CONFIG_FRAMERATETYPE>(kOut);
                // OpenMAX frame rates are Q16 fixed point: 15 becomes 15 << 16 = 983040.
                r.xEncodeFramerate = c.nValue << 16;
                e = OMX_SetConfig(h, OMX_IndexConfigVideoFramerate, &r);
            } else if (c.nKind == OMXVE_CONFIG_INTRA) {
                auto r = rec<OMX_CONFIG_INTRAREFRESHVOPTYPE>(kOut);
                r.IntraRefreshVOP = c.nValue ? OMX_TRUE : OMX_FALSE;
                e = OMX_SetConfig(h, OMX_IndexConfigVideoIntraVOPRefresh, &r);
            }
            if (!ok(e, "SetConfig (schedule)")) return false;
        }
        return true;
    }

    // Free inputs get the next frames, then the empty EOS input.
    bool feed() {
        for (;;) {
            bool wait = false;
            if (!scheduled(&wait)) return false;
            if (wait) return true;
            InPair* p = nullptr;
            {
                std::lock_guard<std::mutex> lk(app.m);
                if (freeIn.empty() || eosSent || stopped) return true;
                // Only looked at here and popped further down, so the frame is written without
                // holding app.m.
                p = freeIn.front();
            }
            OMX_BUFFERHEADERTYPE* b = p->hdr;
            b->nOffset = 0;
            b->nFlags = 0;
            if (next < frames.size()) {
                if (!LinkTiledMem_writeNV12(p->luma, p->chroma, 0, frames[next].data(), W, H))
                    return fail("writing a frame", OMX_ErrorBadParameter);
                b->nFilledLen = W * H * 3 / 2;
                // Timestamps are microseconds in whole ticks. At 15 frames per second the tick is
                // 1000000 / 15 = 66666, so frame 3 gets 199998.
                b->nTimeStamp = OMX_TICKS(next) * tick;
                ++next;
                ++s->nFrames;
            } else {
                b->nFilledLen = 0;
                b->nTimeStamp = OMX_TICKS(next) * tick;
                b->nFlags = OMX_BUFFERFLAG_EOS;
                // Keeps later passes from sending a second EOS; body clears it when another stream
                // follows.
                eosSent = true;
            }
            {
                std::lock_guard<std::mutex> lk(app.m);
                freeIn.pop_front();
                // 0 means not yet taken, so only the first input of the run sets these times. They
                // are read just before the call and so include the component's handling of that
                // first input.
                if (s->nFirstEmptyNs == 0 && app.clock) {
                    s->nFirstEmptyNs = app.clock->now_ns();
                    s->nFirstEmptyWallNs = wall_ns();
                }
            }
            if (!ok(OMX_EmptyThisBuffer(h, b), "EmptyThisBuffer")) return false;
            // `next` already counts the frame just sent, so nAt 5 acts right after frames 0 to 4.
            // `interrupted` makes it happen once.
            if (!interrupted && cfg->nAt != 0 && next == cfg->nAt &&
                (cfg->nMode == OMXVE_MODE_FLUSH_IN || cfg->nMode == OMXVE_MODE_STOP)) {
                interrupted = true;
                if (cfg->nMode == OMXVE_MODE_STOP) {
                    stopped = true;
                    // Leaves without EOS; body sees `stopped` and goes straight to its shutdown.
                    return true;
                }
                if (!command(OMX_CommandFlush, kIn, "SendCommand(flush input)")) return false;
            }
        }
    }

    // Moves finished buffers back into circulation and counts them. True means something came
    // back. False means either an empty queue or a refill that failed, which body tells apart by
    // s->pFailedStep.
    bool drain_callbacks() {
        std::deque<Done> filled;
        std::deque<OMX_BUFFERHEADERTYPE*> emptied;
        app.take(filled, emptied);
        for (OMX_BUFFERHEADERTYPE* b : emptied) {
            ++s->nInputsBack;
            if (b->nOffset != 0) ++s->nInputsBackNonZeroOffset;
            InPair* p = pair_of(b);
            std::lock_guard<std::mutex> lk(app.m);
            if (p) freeIn.push_back(p);
        }
        for (const Done& d : filled) {
            --outstandingOut;
            ++s->nOutputs;
            if (d.nFlags & OMX_BUFFERFLAG_CODECCONFIG) ++s->nConfigOutputs;
            if (d.nFlags & OMX_BUFFERFLAG_SYNCFRAME) ++s->nSyncOutputs;
            // Bench runs skip the copy to the file, so it adds nothing to the measured time; the
            // bytes are still counted below.
            if (d.nFilledLen != 0 && !cfg->bBench) {
                OutBlock* o = block_of(d.b);
                const auto* base = o ? static_cast<const uint8_t*>(LinkTiledMem_hostView(o->addr)) : nullptr;
                if (base && outFile) std::fwrite(base + d.nOffset, 1, d.nFilledLen, outFile);
            }
            s->nBytes += d.nFilledLen;
            if (d.nFlags & OMX_BUFFERFLAG_EOS) {
                ++s->nEosOutputs;
                outputEos = true;
                // Overwritten by each EOS, so after two streams the times are those of the second.
                s->nEosFillNs = d.at;
                s->nEosFillWallNs = d.wallAt;
            }
            // Outputs go straight back, the EOS one included, so a second stream finds them
            // already with the component. Once `stopped` is set they stay here, which lets
            // outstandingOut fall to 0.
            if (!stopped && !fill(d.b)) return false;
        }
        return !filled.empty() || !emptied.empty();
    }

    void handle_events() {
        std::lock_guard<std::mutex> lk(app.m);
        // `seen` persists between calls, so each event is counted once however often this runs.
        for (; seen < app.events.size(); ++seen) {
            const Event& e = app.events[seen];
            if (e.e == OMX_EventBufferFlag && e.d1 == kOut && (e.d2 & OMX_BUFFERFLAG_EOS)) ++s->nBufferFlags;
            if (e.e == OMX_EventError) {
                ++s->nErrors;
                s->nLastError = int32_t(e.d1);
            }
        }
    }

    // The ports and the codec's settings from the configuration.
    bool configure(OMX_PARAM_PORTDEFINITIONTYPE& di, OMX_PARAM_PORTDEFINITIONTYPE& dout) {
        // A zero in the configuration leaves the component's own value alone, here and in the
        // settings below.
        if (cfg->eCompression) {
            auto f = rec<OMX_VIDEO_PARAM_PORTFORMATTYPE>(kOut);
            if (!ok(OMX_GetParameter(h, OMX_IndexParamVideoPortFormat, &f), "GetParameter(output format)"))
                return false;
            f.eCompressionFormat = OMX_VIDEO_CODINGTYPE(cfg->eCompression);
            if (cfg->nFps) f.xFramerate = cfg->nFps << 16;
            if (!ok(OMX_SetParameter(h, OMX_IndexParamVideoPortFormat, &f), "SetParameter(output format)"))
                return false;
        }
        di.nBufferCountActual = kInputs;
        di.format.video.nFrameWidth = W;
        di.format.video.nFrameHeight = H;
        if (cfg->nStride) di.format.video.nStride = OMX_S32(cfg->nStride);
        if (cfg->nFps) di.format.video.xFramerate = cfg->nFps << 16;
        if (!ok(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &di), "SetParameter(input definition)")) return false;
        dout = def(kOut);
        dout.nBufferCountActual = kOutputs;
        if (cfg->nFps) dout.format.video.xFramerate = cfg->nFps << 16;
        if (cfg->nBitrate) dout.format.video.nBitrate = cfg->nBitrate;
        if (!ok(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &dout), "SetParameter(output definition)"))
            return false;
        if (cfg->nBitrate) {
            auto b = rec<OMX_VIDEO_PARAM_BITRATETYPE>(kOut);
            b.eControlRate = OMX_Video_ControlRateVariable;
            b.nTargetBitrate = cfg->nBitrate;
            if (!ok(OMX_SetParameter(h, OMX_IndexParamVideoBitrate, &b), "SetParameter(bit rate)")) return false;
        }
        if (cfg->eProfile || cfg->eLevel) {
            auto pl = rec<OMX_VIDEO_PARAM_PROFILELEVELTYPE>(kOut);
            if (!ok(OMX_GetParameter(h, OMX_IndexParamVideoProfileLevelCurrent, &pl), "GetParameter(profile)"))
                return false;
            if (cfg->eProfile) pl.eProfile = cfg->eProfile;
            if (cfg->eLevel) pl.eLevel = cfg->eLevel;
            if (!ok(OMX_SetParameter(h, OMX_IndexParamVideoProfileLevelCurrent, &pl), "SetParameter(profile)"))
                return false;
        }
        // Read again because body sizes the buffers from nBufferSize, which the component may have
        // changed along with the settings.
        di = def(kIn);
        dout = def(kOut);
        return true;
    }

    // The second thread's rounds: a bit rate and a set of QP limits, each
    // derived from the round so that a record made of two calls shows.
    void storm() {
        for (uint32_t i = 0; i < cfg->nConfigStorm && !stormStop; ++i) {
            auto b = rec<OMX_VIDEO_CONFIG_BITRATETYPE>(kOut);
            // Round 13 sends 200000 + 13000 = 213000 bit/s and v = 20 + 3 = 23, so the nine QP
            // fields run from 23 to 31. Fields that do not run on by one from nIQp cannot come
            // from a single call.
            b.nEncodeBitrate = 200000 + 1000 * i;
            auto q = rec<OMX_VK_VIDEO_CONFIG_QPSETTINGS>(kOut);
            const OMX_U32 v = 20 + i % 10;
            q.nIQp = v, q.nIQpMax = v + 1, q.nIQpMin = v + 2;
            q.nPQp = v + 3, q.nPQpMax = v + 4, q.nPQpMin = v + 5;
            q.nBQpOffset = v + 6, q.nBQpMax = v + 7, q.nBQpMin = v + 8;
            const OMX_ERRORTYPE e1 = OMX_SetConfig(h, OMX_IndexConfigVideoBitrate, &b);
            const OMX_ERRORTYPE e2 = OMX_SetConfig(h, OMX_VK_IndexConfigVideoQPSettings, &q);
            {
                std::lock_guard<std::mutex> lk(app.m);
                s->nStormCalls += 2;
                s->nStormErrors += (e1 != OMX_ErrorNone) + (e2 != OMX_ErrorNone);
                // Notes how many frames had been sent when the round ended, for the first 32
                // rounds only.
                if (i < 32) s->aStormRoundFrames[i] = s->nFrames;
            }
        }
    }

    bool body() {
        if (cfg->nWidth) W = cfg->nWidth;
        if (cfg->nHeight) H = cfg->nHeight;
        if (cfg->nFps) tick = OMX_TICKS(1000000 / cfg->nFps);
        if (!load_frames()) return fail("reading the input", OMX_ErrorBadParameter);
        OMX_CALLBACKTYPE cb = {omx_client::on_event<App>, omx_client::on_empty_done<App>, on_fill_done};
        const char* name = cfg->pComponent ? cfg->pComponent : kEncoder;
        if (!ok(OMX_GetHandle(&h, const_cast<char*>(name), &app, &cb), "OMX_GetHandle")) return false;
        OMX_PARAM_PORTDEFINITIONTYPE di = def(kIn), dout = def(kOut);
        // Recorded before configure changes anything, so the summary shows the component's
        // defaults.
        s->nInWidth = di.format.video.nFrameWidth;
        s->nInHeight = di.format.video.nFrameHeight;
        s->nInStride = uint32_t(di.format.video.nStride);
        s->nInSize = di.nBufferSize;
        s->nInColor = uint32_t(di.format.video.eColorFormat);
        s->nInFramerate = di.format.video.xFramerate;
        s->nInBitrate = di.format.video.nBitrate;
        s->nOutCompression = uint32_t(dout.format.video.eCompressionFormat);
        s->nOutSize = dout.nBufferSize;
        if (!configure(di, dout)) return false;

        const size_t fromIdle = mark();
        if (!ok(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), "SendCommand(Idle)")) return false;
        // Must come between the Idle command and the wait for it: the transition cannot complete
        // until the buffers are there.
        if (!alloc_buffers(di.nBufferSize, dout.nBufferSize)) return false;
        if (!settle([&] { return heard(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle, fromIdle) || errors(0); }))
            return fail("to Idle", OMX_ErrorTimeout);
        if (errors(0)) return fail("to Idle refused", OMX_ErrorUndefined);
        if (!command(OMX_CommandStateSet, OMX_StateExecuting, "SendCommand(Executing)")) return false;
        for (InPair& p : in) freeIn.push_back(&p);
        for (OutBlock& o : out)
            if (!fill(o.hdr)) return false;
        std::unique_ptr<sim::BoardThread> stormer;
        if (cfg->nConfigStorm)
            stormer = std::make_unique<sim::BoardThread>(*app.clock, "omx_video_encode_config", [this] { storm(); });
        // Covers the early returns below. It is declared after `stormer` and so destroyed first,
        // setting the stop flag before the thread object goes. On the normal path `stormer` is
        // already empty by then.
        struct StopStorm {
            Run* r;
            std::unique_ptr<sim::BoardThread>& t;
            ~StopStorm() {
                r->stormStop = true;
                t.reset();
            }
        } stopStorm{this, stormer};

        const uint32_t nStreams = cfg->nMode == OMXVE_MODE_TWO_STREAMS ? 2 : 1;
        for (;;) {
            if (!feed()) return false;
            const bool moved = drain_callbacks();
            if (s->pFailedStep) return false;
            handle_events();
            // An error event leads to the ordinary shutdown rather than an immediate return; it
            // stays visible in nErrors and nLastError.
            if (s->nErrors > 0) stopped = true;
            if (stopped) break;
            // The end needs both the flagged buffer and the EOS event, which may arrive in either
            // order. nBufferFlags adds up over streams, so the first stream needs 1 and the second
            // needs 2.
            if (outputEos && s->nBufferFlags > streams) {
                ++streams;
                if (streams == nStreams) {
                    // Every input back before the end.
                    if (!settle([&] {
                            drain_callbacks();
                            std::lock_guard<std::mutex> lk(app.m);
                            return freeIn.size() == in.size();
                        }))
                        return fail("inputs back", OMX_ErrorTimeout);
                    break;
                }
                // The second stream sends the same frames again with timestamps from 0, on the
                // same handle and without a state change.
                next = 0;
                eosSent = outputEos = false;
                continue;
            }
            if (!moved && !app.wake->wait(kWaitNs)) {
                handle_events();
                // The wait ran out, so the queue is checked a last time; only if it is still empty
                // does the run count as stalled.
                if (!drain_callbacks()) return fail("encoding stalled", OMX_ErrorTimeout);
            }
        }
        // Set before the drains below, which would otherwise hand outputs back to a component that
        // is leaving Executing.
        stopped = true;
        stormStop = true;
        // The storm thread ends before the state changes, so its calls do not overlap the
        // shutdown.
        stormer.reset();
        const size_t from = mark();
        if (!ok(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), "SendCommand(Idle)")) return false;
        // Going to Idle makes the component return the buffers it holds. All of them must be back
        // as well as the completion event, since their memory is freed next.
        if (!settle([&] {
                drain_callbacks();
                std::lock_guard<std::mutex> lk(app.m);
                return outstandingOut == 0 && freeIn.size() == in.size() &&
                       [&] {
                           for (size_t i = from; i < app.events.size(); ++i)
                               if (app.events[i].e == OMX_EventCmdComplete && app.events[i].d2 == OMX_StateIdle)
                                   return true;
                           return false;
                       }();
            }))
            return fail("back to Idle with every buffer", OMX_ErrorTimeout);
        handle_events();
        const size_t fromLoaded = mark();
        if (!ok(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), "SendCommand(Loaded)")) return false;
        // Loaded is reached only once the ports are empty, so the buffers are freed between the
        // command and the wait.
        if (!free_buffers()) return false;
        if (!settle([&] { return heard(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded, fromLoaded); }))
            return fail("to Loaded", OMX_ErrorTimeout);
        OMX_ERRORTYPE e = OMX_FreeHandle(h);
        // Cleared even if freeing failed, so OmxVideoEncode_run does not free the handle again.
        h = nullptr;
        return ok(e, "OMX_FreeHandle");
    }
};

}  // namespace

// Returns 0 when body went through to the end, otherwise -1. `summary` may be null. It is cleared
// first, so a call without a configuration or board services leaves it all zero.
extern "C" OMX_VIDEO_ENCODE_API int32_t OmxVideoEncode_run(uint32_t pid, const OmxVideoEncode_Config* config,
                                                           OmxVideoEncode_Summary* summary) {
    OmxVideoEncode_Summary local{};
    OmxVideoEncode_Summary* s = summary ? summary : &local;
    *s = OmxVideoEncode_Summary{};
    sim::Services* svc = corvan_board_services();
    if (!svc || !config) return -1;
    OMX_HostSetProcessId(pid);
    auto run = std::make_unique<Run>();
    run->cfg = config;
    run->s = s;
    sim::BoardEvent wake(svc->clock());
    run->app.wake = &wake;
    run->app.clock = &svc->clock();
    run->app.logging = config->pLog != nullptr;
    if (config->pOutput && !config->bBench) run->outFile = std::fopen(config->pOutput, "wb");
    bool passed = false;
    OMX_ERRORTYPE e = OMX_Init();
    if (e != OMX_ErrorNone) {
        run->fail("OMX_Init", e);
    } else {
        passed = run->body();
        // A handle is left only when body returned early; its buffers go before it.
        if (run->h) {
            run->free_buffers();
            OMX_FreeHandle(run->h);
        }
        OMX_Deinit();
    }
    if (run->outFile) std::fclose(run->outFile);
    run->app.write_log(config->pLog);
    return passed ? 0 : -1;
}

namespace {

// Argument for print_summary. It lives on program_main's stack, so the callback has to finish
// before that function returns.
struct Printed {
    const OmxVideoEncode_Summary* s;
    int32_t result;
};

int32_t print_summary(void* arg) {
    auto* p = static_cast<Printed*>(arg);
    const OmxVideoEncode_Summary& s = *p->s;
    Kbx_SystemPrintf("omx_video_encode: %s: %u frames, %u outputs (%u configuration, %u sync, %u EOS), %u bytes, "
                     "%u inputs back, %u errors\n",
                     p->result == 0 ? "passed" : "FAILED", unsigned(s.nFrames), unsigned(s.nOutputs),
                     unsigned(s.nConfigOutputs), unsigned(s.nSyncOutputs), unsigned(s.nEosOutputs), unsigned(s.nBytes),
                     unsigned(s.nInputsBack), unsigned(s.nErrors));
    if (s.pFailedStep) Kbx_SystemPrintf("omx_video_encode: failed at %s: 0x%x\n", s.pFailedStep, unsigned(s.nError));
    return 0;
}

// Owns the program's thread beyond start_program, which returns right after starting it.
std::unique_ptr<sim::BoardThread> g_program;

// "N:kind=value,..." into the schedule (unknown kinds are left out).
void parse_schedule(const char* list, OmxVideoEncode_Config* c) {
    // "10:bitrate=128000,20:intra=1" gives two entries. Malformed text ends parsing but keeps the
    // entries before it. Numbers use base 0, so 0x10 is 16 and 010 is 8.
    const char* p = list;
    while (*p && c->nConfigCalls < OMXVE_MAX_CONFIG_CALLS) {
        char* end = nullptr;
        const unsigned long at = std::strtoul(p, &end, 0);
        if (end == p || *end != ':') return;
        p = end + 1;
        const char* eq = std::strchr(p, '=');
        if (!eq) return;
        const std::string kind(p, size_t(eq - p));
        const unsigned long value = std::strtoul(eq + 1, &end, 0);
        OmxVideoEncode_ConfigCall& call = c->aConfig[c->nConfigCalls];
        call.nAt = uint32_t(at);
        call.nValue = uint32_t(value);
        call.nKind = kind == "bitrate" ? OMXVE_CONFIG_BITRATE : kind == "fps" ? OMXVE_CONFIG_FPS : OMXVE_CONFIG_INTRA;
        // The slot is filled first and counted only for a known kind, so the next entry overwrites
        // an unknown one.
        if (kind == "bitrate" || kind == "fps" || kind == "intra") ++c->nConfigCalls;
        p = *end == ',' ? end + 1 : end;
        if (*end != ',') return;
    }
}

// An unset option gives dflt; one that is set but not a number gives 0.
uint32_t number(sim::Services* svc, const char* name, uint32_t dflt) {
    const char* v = svc->option(name);
    return v ? uint32_t(std::strtoul(v, nullptr, 0)) : dflt;
}

// The output coding by name or OpenMAX value; 0 for none given.
uint32_t compression(const char* v) {
    if (!v) return 0;
    if (std::strcmp(v, "mpeg4") == 0) return OMX_VIDEO_CodingMPEG4;
    if (std::strcmp(v, "h263") == 0) return OMX_VIDEO_CodingH263;
    if (std::strcmp(v, "avc") == 0) return OMX_VIDEO_CodingAVC;
    return uint32_t(std::strtoul(v, nullptr, 0));
}

// Options that are not set become 0 or null, which Run reads as "keep the default". The job is
// reported as ended only after the summary call and the firmware exit.
void program_main() {
    sim::Services* svc = corvan_board_services();
    OmxVideoEncode_Config c{};
    c.pInput = svc->option("enc.input");
    c.pOutput = svc->option("enc.output");
    c.pLog = svc->option("enc.log");
    c.nFrames = number(svc, "enc.frames", 0);
    c.nMode = number(svc, "enc.mode", 0);
    c.nAt = number(svc, "enc.at", 0);
    c.nWidth = number(svc, "enc.width", 0);
    c.nHeight = number(svc, "enc.height", 0);
    c.nStride = number(svc, "enc.stride", 0);
    c.nFps = number(svc, "enc.fps", 0);
    c.nBitrate = number(svc, "enc.bitrate", 0);
    c.eProfile = number(svc, "enc.profile", 0);
    c.eLevel = number(svc, "enc.level", 0);
    if (const char* list = svc->option("enc.config")) parse_schedule(list, &c);
    c.pComponent = svc->option("enc.component");
    c.eCompression = compression(svc->option("enc.compression"));
    svc->job_started("omx_video_encode");
    OmxVideoEncode_Summary s{};
    Printed p{&s, OmxVideoEncode_run(1, &c, &s)};
    Link_call(print_summary, &p);
    OMX_HostFirmwareExit();
    svc->job_ended("omx_video_encode", p.result == 0);
}

void start_program(uintptr_t, uintptr_t) {
    sim::Services* svc = corvan_board_services();
    const char* autostart = svc ? svc->option("app.autostart") : nullptr;
    // Only the exact value "0" keeps the program from starting. The benches set it and call
    // OmxVideoEncode_run themselves.
    if (!svc || (autostart && std::strcmp(autostart, "0") == 0)) return;
    // The old thread object goes before the new one is made; the assignment alone would create the
    // new thread first.
    g_program.reset();
    g_program = std::make_unique<sim::BoardThread>(svc->clock(), "omx_video_encode", [] { program_main(); });
}

}  // namespace

THALOS_STATIC_TASK(omx_video_encode_task, "omx_video_encode", start_program, 1, 4096);
