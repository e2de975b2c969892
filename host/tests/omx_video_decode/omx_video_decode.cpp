// The host decode program (see omx_video_decode.h).
#include "omx_video_decode.h"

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

constexpr const char* kDecoder = "OMX.VK.CORVAN1.VIDEO.DECODER";
constexpr OMX_U32 kIn = 0, kOut = 1;
// A request only: body() allocates as many input buffers as the port definition reports once it is
// read back.
constexpr OMX_U32 kInputs = 4;
// OMX_TICKS count microseconds, so this is about 30 pictures a second; the unit at index 3 is
// stamped 3 * 33333 = 99999.
constexpr OMX_TICKS kTick = 33333;
using omx_client::kWaitNs;
using omx_client::rec;

// The stream cut at its access-unit delimiters; the first unit's sequence
// and picture parameter sets become the codec configuration.
struct Stream {
    // Stays empty when the first unit has no parameter sets; feed() then starts with the first
    // access unit.
    std::vector<uint8_t> config;
    std::vector<std::vector<uint8_t>> units;
};

// Reads the whole file, finds where each NAL unit begins, then groups the NAL units into access
// units. Bytes before the first start code are dropped. Fails when the file can't be opened or
// holds no unit besides parameter sets.
bool load_stream(const char* path, Stream* s) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    // NAL units by their start codes (the zero bytes before a code belong to it).
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // Walks back over the zeros before the code, but not past the previous start. For 00
            // 00 00 01 09 the match is at i = 1 and the recorded start is 0, so the four-byte form
            // of the code stays whole.
            size_t at = i;
            while (at > 0 && b[at - 1] == 0 && (starts.empty() || at - 1 > starts.back())) --at;
            starts.push_back(at);
            i += 2;
        }
    // The end of the data serves as a last start, so that every NAL unit k runs from starts[k] to
    // starts[k + 1].
    starts.push_back(b.size());
    std::vector<uint8_t> unit;
    bool first = true;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        size_t h = starts[k];
        while (h < starts[k + 1] && b[h] == 0) ++h;
        // After the zeros h stands on the 01 byte of the start code, and the NAL header is the
        // byte after it. A code with nothing behind it is skipped, which also keeps the read of
        // b[h + 1] inside this NAL unit.
        if (h + 1 >= starts[k + 1]) continue;
        const uint8_t type = b[h + 1] & 0x1F;
        // Type 9 is the access-unit delimiter. It closes the unit collected so far and then
        // becomes the first NAL unit of the next one. A delimiter at the very start finds an empty
        // unit and closes nothing, so first stays true for the parameter sets behind it.
        if (type == 9 && !unit.empty()) {
            s->units.push_back(unit);
            unit.clear();
            first = false;
        }
        // Only sequence (7) and picture (8) parameter sets ahead of the second unit go to the
        // configuration; later ones stay in the unit they came in, so a change in mid-stream
        // reaches the decoder at its place.
        std::vector<uint8_t>& to = first && (type == 7 || type == 8) ? s->config : unit;
        to.insert(to.end(), b.begin() + long(starts[k]), b.begin() + long(starts[k + 1]));
    }
    // No delimiter follows the last unit, so it is still pending here.
    if (!unit.empty()) s->units.push_back(unit);
    return !s->units.empty();
}

// A stream given as one file per compressed picture (pattern with one %d,
// from 1 until a file is missing): each file one unit, no configuration.
bool load_pictures(const char* pattern, Stream* s) {
    for (int k = 1;; ++k) {
        char name[1024];
        std::snprintf(name, sizeof name, pattern, k);
        FILE* f = std::fopen(name, "rb");
        if (!f) break;
        std::vector<uint8_t> b;
        uint8_t chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
        // An empty file adds no unit but does not end the series; only a number that can't be
        // opened does.
        if (!b.empty()) s->units.push_back(std::move(b));
    }
    return !s->units.empty();
}

using omx_client::Event;

// A moment of the run in wall time and the board's thread hand-offs so
// far: read only for the benchmark's figures.
struct Moment {
    uint64_t wallNs = 0, handoffs = 0;
};
// Without a clock the hand-offs read as 0; the wall time is taken either way.
Moment moment(sim::Scheduler* clock) {
    Moment m;
    m.wallNs = omx_client::wall_ns();
    m.handoffs = clock ? clock->stats().handoffs : 0;
    return m;
}

// A copy of the header's fields as they were at the callback. drain_callbacks() works from this
// copy, since it clears the header's own fields before it queues the buffer again.
struct Done {
    OMX_BUFFERHEADERTYPE* b;
    OMX_U32 nOffset, nFilledLen, nFlags;
    OMX_TICKS nTimeStamp;
    OMX_PTR pMarkData;
    uint64_t at;
    Moment when;
};

using App = omx_client::App<Done>;

// Takes the full moment only for a buffer with the EOS flag; for the others it stays zero, and
// drain_callbacks() reads it only for EOS.
OMX_ERRORTYPE on_fill_done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
    return omx_client::on_fill_done<App>(app, b, [](App& a, OMX_BUFFERHEADERTYPE* x) {
        return Done{x, x->nOffset, x->nFilledLen, x->nFlags, x->nTimeStamp, x->pMarkData,
                    a.clock ? a.clock->now_ns() : 0, (x->nFlags & OMX_BUFFERFLAG_EOS) ? moment(a.clock) : Moment{}};
    });
}

// An output buffer as the program sees it: the header that the component knows, and the addresses
// of the two tiled blocks behind it, which save() needs to read the picture and free_outputs() to
// give the memory back.
struct Pair {
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    uint32_t luma = 0, chroma = 0;
};

// One run of the program. body() drives it from one loop: feed() hands inputs over,
// drain_callbacks() takes buffers back, handle_events() and interrupt() react to what was
// reported. The callbacks only fill the lists in app, so the port and buffer calls are made from
// these methods, not from a callback.
struct Run : omx_client::Client<OmxVideoDecode_Summary, Done> {
    const OmxVideoDecode_Config* cfg;
    Stream stream;
    std::vector<OMX_BUFFERHEADERTYPE*> in;
    std::vector<Pair> out;
    std::deque<OMX_BUFFERHEADERTYPE*> freeIn;
    // Index into app.events of the first event that handle_events() has not looked at yet.
    size_t seen = 0;         // events handled
    size_t next = 0;         // next access unit
    bool configSent = false, eosSent = false, outputEos = false, inputEosBack = false;
    // While reconfiguring or stopped is set, drain_callbacks() keeps returned outputs instead of
    // queueing them again; without that the waits for outstandingOut to reach 0 could not end.
    bool reconfiguring = false, stopped = false, interrupted = false;
    // Goes up with each accepted FillThisBuffer and down with each output that drain_callbacks()
    // handles, so it also counts buffers that are back but not yet drained.
    uint32_t outstandingOut = 0;   // outputs at the firmware
    FILE* outFile = nullptr;
    std::vector<uint8_t> picture;

    // Sends a command and waits for its completion event. whileWaiting runs at each check of the
    // wait, for commands during which buffers keep coming back; its result is ignored, and a
    // failure inside it shows through pFailedStep, which ends the wait.
    bool command(OMX_COMMANDTYPE c, OMX_U32 param, const char* step, bool (Run::*whileWaiting)() = nullptr) {
        // Taken before the command goes out, so that a completion arriving before the wait begins
        // is still found.
        const size_t from = mark();
        if (!ok(OMX_SendCommand(h, c, param, nullptr), step)) return false;
        const bool done = settle([&] {
            if (whileWaiting) (this->*whileWaiting)();
            return heard(OMX_EventCmdComplete, OMX_U32(c), param, from) || s->pFailedStep;
        });
        return (done && !s->pFailedStep) || fail(step, OMX_ErrorTimeout);
    }

    // Output pairs of the output port's 2-D dimensions.
    bool alloc_outputs() {
        // The port's current definition sets how many pairs are made, so reconfigure() must change
        // the count before it comes here.
        OMX_PARAM_PORTDEFINITIONTYPE d = def(kOut);
        auto dim = rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>(kOut);
        if (!ok(OMX_GetParameter(h, OMX_VK_IndexParam2DBufferAllocDimension, &dim), "GetParameter(2-D dimensions)"))
            return false;
        // A pair joins out only after UseBuffer accepted it. When a later one fails, the earlier
        // ones are still listed and free_outputs() can release them.
        for (OMX_U32 k = 0; k < d.nBufferCountActual; ++k) {
            MemMgr_BlockDesc pair[2] = {};
            pair[0].pixelFormat = cfg->nMode == OMXVD_MODE_LUMA_16BIT   ? MEMMGR_PIXEL_FMT_16BIT
                                  : cfg->nMode == OMXVD_MODE_LUMA_32BIT ? MEMMGR_PIXEL_FMT_32BIT
                                                                        : MEMMGR_PIXEL_FMT_8BIT;
            pair[0].dim.area.width = uint16_t(dim.nWidth);
            pair[0].dim.area.height = uint16_t(dim.nHeight);
            if (cfg->nMode == OMXVD_MODE_LUMA_16BIT || cfg->nMode == OMXVD_MODE_LUMA_32BIT) {
                // Refused by their address: small blocks do.
                pair[0].dim.area.width = uint16_t(dim.nWidth / 4);
                pair[0].dim.area.height = 16;
            }
            // NV12 chroma: one 16-bit element holds a Cb and Cr byte for each 2 x 2 luma pixels.
            // Dimensions of 1280 x 720 give 640 x 360 elements, which is 1280 bytes a row, as in
            // the luma.
            pair[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
            pair[1].dim.area.width = uint16_t(dim.nWidth / 2);
            pair[1].dim.area.height = uint16_t(dim.nHeight / 2);
            if (LinkTiledMem_alloc(3, pair, 2) == 0) return fail("LinkTiledMem_alloc", OMX_ErrorInsufficientResources);
            Pair p;
            p.luma = pair[0].reserved;
            p.chroma = pair[1].reserved;
            uint32_t desc[2] = {p.luma, 1};
            // The pixel pointer of this call is a small descriptor with the luma block's address,
            // not picture memory. The chroma address is not in it; the program keeps that in the
            // Pair for its own reading.
            if (!ok(OMX_UseBuffer(h, &p.hdr, kOut, nullptr, d.nBufferSize, reinterpret_cast<OMX_U8*>(desc)),
                    "UseBuffer(output)")) {
                // This pair is not in out yet, so free_outputs() would not find it.
                LinkTiledMem_free(p.luma);
                return false;
            }
            out.push_back(p);
        }
        return true;
    }
    bool free_outputs() {
        bool good = true;
        for (Pair& p : out) {
            // ok() stands before good in the expression, so FreeBuffer is still called for the
            // remaining pairs after one has failed.
            good = ok(OMX_FreeBuffer(h, kOut, p.hdr), "FreeBuffer(output)") && good;
            if (p.luma) LinkTiledMem_free(p.luma);
        }
        // Makes a second call do nothing, which OmxVideoDecode_run relies on when it cleans up
        // after a body() that had already freed them.
        out.clear();
        return good;
    }
    // Passes the whole set to the component. It is for a moment when none of the outputs is there:
    // after the change to Executing and after the port was enabled with new pairs.
    bool queue_outputs() {
        for (Pair& p : out) {
            p.hdr->nFilledLen = 0;
            p.hdr->nOffset = 0;
            p.hdr->nFlags = 0;
            if (!ok(OMX_FillThisBuffer(h, p.hdr), "FillThisBuffer")) return false;
            ++outstandingOut;
        }
        return true;
    }
    Pair* pair_of(OMX_BUFFERHEADERTYPE* b) {
        for (Pair& p : out)
            if (p.hdr == b) return &p;
        return nullptr;
    }

    // Feeds free input buffers: the configuration, the access units, EOS.
    bool feed() {
        // One buffer per turn, until no input is free, EOS was sent or the run stopped. True means
        // that there is nothing more to do now, not that the stream is finished.
        for (;;) {
            OMX_BUFFERHEADERTYPE* b = nullptr;
            {
                std::lock_guard<std::mutex> lk(app.m);
                if (freeIn.empty() || eosSent || stopped) return true;
                // Only looked at, not taken: the buffer stays at the front of freeIn until it is
                // filled. The input flush below counts on this, as its wait compares freeIn with
                // all the inputs, this one included.
                b = freeIn.front();
            }
            const std::vector<uint8_t>* data = nullptr;
            OMX_U32 flags = 0;
            OMX_TICKS ts = 0;
            // The parameter sets travel ahead of the first unit in a buffer of their own, marked
            // as configuration, so they are not counted as an access unit.
            if (!configSent && !stream.config.empty()) {
                data = &stream.config;
                flags = OMX_BUFFERFLAG_CODECCONFIG;
                configSent = true;
            } else if (next < stream.units.size()) {
                if (cfg->nMode == OMXVD_MODE_MARK && next == cfg->nAt) {
                    // Static, so that the mark outlives this call. The command goes out before the
                    // unit at nAt is queued, and names this component itself as the target.
                    static OMX_MARKTYPE tMark;
                    tMark.hMarkTargetComponent = h;
                    tMark.pMarkData = reinterpret_cast<OMX_PTR>(uintptr_t(0x4D41524B));
                    if (!ok(OMX_SendCommand(h, OMX_CommandMarkBuffer, kIn, &tMark), "SendCommand(mark)")) return false;
                }
                if (cfg->nMode == OMXVD_MODE_EMPTY_INPUT && next == cfg->nAt && !interrupted) {
                    // Nothing to decode: it must come straight back.
                    interrupted = true;
                    data = &stream.config;
                    b->nOffset = OMX_U32(data->size());
                    flags = 0;
                    ts = 0;
                    // Jumps past the reset of nOffset, which would undo the offset just set. next
                    // has not moved, so the unit at nAt goes out in the following buffer, and
                    // interrupted keeps this from happening twice.
                    goto queue;
                }
                data = &stream.units[next];
                ts = OMX_TICKS(next) * kTick;
                ++next;
                ++s->nAccessUnits;
                if (next == stream.units.size() && cfg->nMode == OMXVD_MODE_LAST_EOS) flags = OMX_BUFFERFLAG_EOS;
                // next was already advanced, hence the + 1. With nAt = 5 the units 0 to 4 have
                // been sent, unit 5 waits in data during the flush, and it is queued right after
                // it.
                if (cfg->nMode == OMXVD_MODE_FLUSH_IN && next == cfg->nAt + 1 && !interrupted) {
                    // Once every input is back: the flush of the input port
                    // must leave the decoder as it was.
                    interrupted = true;
                    if (!settle([&] {
                            drain_callbacks();
                            std::lock_guard<std::mutex> lk(app.m);
                            return freeIn.size() == in.size();
                        }))
                        return fail("inputs back before the input flush", OMX_ErrorTimeout);
                    if (!command(OMX_CommandFlush, kIn, "SendCommand(flush input)")) return false;
                }
            } else if (cfg->nMode == OMXVD_MODE_STOP) {
                // No EOS in this mode: the run ends when interrupt() sees enough pictures.
                return true;
            } else if (cfg->nMode != OMXVD_MODE_LAST_EOS) {
                // EOS in a buffer without data, stamped one tick after the last unit: after 10
                // units (0 to 9) it carries 10 * 33333 = 333330.
                flags = OMX_BUFFERFLAG_EOS;
                ts = OMX_TICKS(next) * kTick;
            } else {
                return true;
            }
            b->nOffset = 0;
        queue:
            // body() sized the buffers for the largest unit; this keeps the copy inside the buffer
            // all the same.
            if (data && data->size() > b->nAllocLen) return fail("input buffer too small", OMX_ErrorOverflow);
            if (data) std::memcpy(b->pBuffer, data->data(), data->size());
            b->nFilledLen = data ? OMX_U32(data->size()) : 0;
            b->nFlags = flags;
            b->nTimeStamp = ts;
            if (flags & OMX_BUFFERFLAG_EOS) eosSent = true;
            {
                std::lock_guard<std::mutex> lk(app.m);
                freeIn.pop_front();
                // The start of the benchmark's time, noted once, just before the first
                // EmptyThisBuffer. When there is a configuration buffer, that is the one.
                if (s->nFirstEmptyNs == 0 && app.clock) {
                    s->nFirstEmptyNs = app.clock->now_ns();
                    const Moment m = moment(app.clock);
                    s->nFirstEmptyWallNs = m.wallNs;
                    s->nFirstEmptyHandoffs = m.handoffs;
                }
            }
            if (!ok(OMX_EmptyThisBuffer(h, b), "EmptyThisBuffer")) return false;
        }
    }

    // Handles what came back; true while it made progress.
    bool drain_callbacks() {
        std::deque<Done> filled;
        std::deque<OMX_BUFFERHEADERTYPE*> emptied;
        app.take(filled, emptied);
        for (OMX_BUFFERHEADERTYPE* b : emptied) {
            ++s->nInputsBack;
            // A length left in the header means that the component gave the input back without
            // using it up.
            if (b->nFilledLen != 0) ++s->nInputsUnused;
            if (b->nFlags & OMX_BUFFERFLAG_EOS) inputEosBack = true;
            std::lock_guard<std::mutex> lk(app.m);
            freeIn.push_back(b);
        }
        for (const Done& d : filled) {
            --outstandingOut;
            if (d.nFilledLen != 0) {
                ++s->nPictures;
                // The picture is read out before the buffer is queued again below, since the
                // component may then write over it. The benchmark skips the reading, which would
                // otherwise count in its time.
                if (!cfg->bBench && !save(d)) ++s->nBadPictures;
            } else {
                ++s->nEmptyOutputs;
            }
            if (d.pMarkData) ++s->nMarks;
            if (d.nFlags & OMX_BUFFERFLAG_EOS) {
                ++s->nEosOutputs;
                outputEos = true;
                s->nEosFillNs = d.at;
                s->nEosFillWallNs = d.when.wallNs;
                s->nEosFillHandoffs = d.when.handoffs;
            }
            // After EOS the outputs stay with the program as well: no more pictures are expected.
            if (!reconfiguring && !stopped && !outputEos) {
                d.b->nFilledLen = 0;
                d.b->nOffset = 0;
                d.b->nFlags = 0;
                if (!ok(OMX_FillThisBuffer(h, d.b), "FillThisBuffer")) return false;
                ++outstandingOut;
            }
        }
        return !filled.empty() || !emptied.empty();
    }

    // Reads one picture out of the tiled blocks as plain NV12 and appends it to the output file,
    // if there is one. A false result counts as a bad picture and does not stop the decoding, but
    // the run then fails at its end.
    bool save(const Done& d) {
        Pair* p = pair_of(d.b);
        if (!p) return false;
        OMX_PARAM_PORTDEFINITIONTYPE o = def(kOut);
        const uint32_t w = o.format.video.nFrameWidth, ht = o.format.video.nFrameHeight;
        // A full-size luma plane and half as much chroma: 1280 x 720 takes 1280 * 720 * 3 / 2 =
        // 1382400 bytes. The size is asked for at each picture, so it follows a port-settings
        // change.
        picture.resize(size_t(w) * ht * 3 / 2);
        if (!LinkTiledMem_readNV12(p->luma, p->chroma, d.nOffset, d.nFilledLen, w, ht, picture.data())) return false;
        if (outFile) std::fwrite(picture.data(), 1, picture.size(), outFile);
        return true;
    }

    // The client's answer to a port-settings change: port 1 disabled (its
    // buffers freed as they come back), new pairs, port 1 enabled.
    bool reconfigure() {
        // Set before the disable goes out, so that outputs coming back from now on are not queued
        // again.
        reconfiguring = true;
        const size_t from = mark();
        if (!ok(OMX_SendCommand(h, OMX_CommandPortDisable, kOut, nullptr), "SendCommand(disable output)")) return false;
        if (!settle([&] {
                drain_callbacks();
                return outstandingOut == 0;
            }))
            return fail("outputs back for the disable", OMX_ErrorTimeout);
        // In OpenMAX a port is disabled only once its buffers are freed. Waiting for the
        // completion before this call would therefore run into the timeout.
        if (!free_outputs()) return false;
        if (!settle([&] { return heard(OMX_EventCmdComplete, OMX_CommandPortDisable, kOut, from); }))
            return fail("output disabled", OMX_ErrorTimeout);
        // As many buffers as the decoder now needs.
        OMX_PARAM_PORTDEFINITIONTYPE o = def(kOut);
        // Keeps the colour format for the first four changes only. The count is 0 when interrupt()
        // came here before the decoder reported a change, and then nothing is recorded.
        if (s->nPortSettings >= 1 && s->nPortSettings <= 4) s->aChangeColorFormat[s->nPortSettings - 1] = o.format.video.eColorFormat;
        if (s->nPortSettings == 1) {
            auto dim = rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>(kOut);
            OMX_GetParameter(h, OMX_VK_IndexParam2DBufferAllocDimension, &dim);
            s->nChangeBufferSize = o.nBufferSize;
            s->aChange2D[0] = dim.nWidthAlignment;
            s->aChange2D[1] = dim.nHeightAlignment;
            s->aChange2D[2] = dim.nWidth;
            s->aChange2D[3] = dim.nHeight;
        }
        // Must happen while the port is disabled and has no buffers. Two are added to the minimum:
        // with a minimum of 6 and 4 set, the new count is 8.
        if (o.nBufferCountActual < o.nBufferCountMin) {
            o.nBufferCountActual = o.nBufferCountMin + 2;
            if (!ok(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &o), "SetParameter(output count)")) return false;
        }
        const size_t from2 = mark();
        // The other way round from the disable: the enable completes only when the port has its
        // buffers, so they are allocated between the command and the wait.
        if (!ok(OMX_SendCommand(h, OMX_CommandPortEnable, kOut, nullptr), "SendCommand(enable output)")) return false;
        if (!alloc_outputs()) return false;
        if (s->nPortSettings == 1) s->nChangePairs = uint32_t(out.size());
        // An error event ends the wait too, so that a refused enable is reported as such and not
        // as a timeout.
        if (!settle([&] { return heard(OMX_EventCmdComplete, OMX_CommandPortEnable, kOut, from2) || errors(from2); }))
            return fail("output enabled", OMX_ErrorTimeout);
        if (errors(from2)) return fail("output enable refused", OMX_ErrorUndefined);
        reconfiguring = false;
        return queue_outputs();
    }
    // Events since the last look: port-settings changes, errors, EOS.
    bool handle_events() {
        std::vector<Event> ev;
        {
            std::lock_guard<std::mutex> lk(app.m);
            // The new events are copied and the lock is let go before they are handled:
            // reconfigure() runs drain_callbacks(), which takes the same mutex and would otherwise
            // block on it.
            ev.assign(app.events.begin() + long(seen), app.events.end());
            seen = app.events.size();
        }
        for (const Event& e : ev) {
            if (e.e == OMX_EventPortSettingsChanged && e.d1 == kOut) {
                ++s->nPortSettings;
                if (!reconfigure()) return false;
                std::lock_guard<std::mutex> lk(app.m);
                // Events that arrived during reconfigure() lie behind seen and are left for the
                // next call.
                seen = app.events.size() > seen ? seen : app.events.size();
            } else if (e.e == OMX_EventBufferFlag && e.d1 == kOut && (e.d2 & OMX_BUFFERFLAG_EOS)) {
                ++s->nBufferFlags;
            } else if (e.e == OMX_EventError) {
                ++s->nErrors;
                s->nLastError = int32_t(e.d1);
            } else if (e.e == OMX_EventMark) {
                ++s->nMarks;
            }
        }
        return true;
    }

    // The interruptions of the modes that stop or flush mid-stream.
    // Every input back from the decoder (none waiting in its queue).
    bool inputs_home() {
        // Nothing is fed during this wait, so the inputs at the component run out and freeIn fills
        // up until it holds them all.
        return settle([&] {
                   drain_callbacks();
                   std::lock_guard<std::mutex> lk(app.m);
                   return freeIn.size() == in.size();
               }) ||
               fail("inputs back", OMX_ErrorTimeout);
    }

    // Called at each turn of the main loop; it acts once, when nPictures has reached nAt (with nAt
    // = 0 at the first turn). Modes without an interruption of this kind fall through and return
    // true.
    bool interrupt() {
        if (interrupted || s->nPictures < cfg->nAt) return true;
        // Brings the inputs back first, so that no unit from before the interruption is still
        // queued at the component when feeding resumes at the IDR picture.
        if ((cfg->nMode == OMXVD_MODE_FLUSH_OUT || cfg->nMode == OMXVD_MODE_DISABLE_OUT) && !inputs_home())
            return false;
        if (cfg->nMode == OMXVD_MODE_STOP) {
            // Only sets the flags; the main loop leaves on stopped and body() sends the change to
            // Idle.
            interrupted = stopped = true;
            return true;
        }
        if (cfg->nMode == OMXVD_MODE_FLUSH_OUT) {
            interrupted = true;
            const size_t from = mark();
            if (!ok(OMX_SendCommand(h, OMX_CommandFlush, kOut, nullptr), "SendCommand(flush output)")) return false;
            // Outputs returned by the flush are queued again at once by drain_callbacks(), so the
            // port has its buffers when decoding goes on.
            if (!settle([&] {
                    drain_callbacks();
                    return heard(OMX_EventCmdComplete, OMX_CommandFlush, kOut, from);
                }))
                return fail("flush", OMX_ErrorTimeout);
            // Picks up buffers that came back between the last drain and the completion event.
            drain_callbacks();
            skip_to_idr();
            s->nResumedAt = uint32_t(next);
            return true;
        }
        if (cfg->nMode == OMXVD_MODE_DISABLE_OUT) {
            interrupted = true;
            if (!reconfigure()) return false;
            skip_to_idr();
            s->nResumedAt = uint32_t(next);
        }
        return true;
    }
    // After a drain the decoder starts again at the next IDR picture.
    void skip_to_idr() {
        while (next < stream.units.size()) {
            const std::vector<uint8_t>& u = stream.units[next];
            bool idr = false;
            // Looks for a slice of type 5, an IDR picture, behind any start code of the unit.
            // Units passed over are not counted in nAccessUnits, and when no IDR is left, next
            // ends at the stream's size and feed() goes on to EOS.
            for (size_t i = 0; i + 3 < u.size(); ++i)
                if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && (u[i + 3] & 0x1F) == 5) idr = true;
            if (idr) return;
            ++next;
        }
    }
    // Takes the component through its whole life: Loaded, Idle, Executing, back to Idle and
    // Loaded, then freed. On a failure it returns at once and leaves the handle and the outputs
    // for OmxVideoDecode_run to release.
    bool body() {
        if (!(cfg->pPictures ? load_pictures(cfg->pPictures, &stream) : load_stream(cfg->pStream, &stream)))
            return fail("reading the stream", OMX_ErrorBadParameter);
        OMX_CALLBACKTYPE cb = {omx_client::on_event<App>, omx_client::on_empty_done<App>, on_fill_done};
        if (!ok(OMX_GetHandle(&h, const_cast<char*>(kDecoder), &app, &cb), "OMX_GetHandle")) return false;
        auto role = rec<OMX_PARAM_COMPONENTROLETYPE>(0);
        std::strncpy(reinterpret_cast<char*>(role.cRole), cfg->pRole ? cfg->pRole : "video_decoder.avc",
                     sizeof role.cRole - 1);
        if (!ok(OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &role), "SetParameter(role)")) return false;
        size_t largest = stream.config.size();
        for (const auto& u : stream.units) largest = u.size() > largest ? u.size() : largest;
        OMX_PARAM_PORTDEFINITIONTYPE d = def(kIn);
        if (cfg->nWidth != 0) {
            d.format.video.nFrameWidth = cfg->nWidth;
            d.format.video.nFrameHeight = cfg->nHeight;
        }
        d.nBufferCountActual = kInputs;
        // Raises the size only when the largest unit does not fit, in steps of 4096: 5000 bytes
        // give (5000 + 4095) / 4096 = 2 steps, or 8192.
        d.nBufferSize = OMX_U32(largest) > d.nBufferSize ? OMX_U32((largest + 4095) / 4096 * 4096) : d.nBufferSize;
        if (!ok(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &d), "SetParameter(input port)")) return false;
        // Read back, since the component has the last word on the count and size that the
        // allocations below use.
        d = def(kIn);
        if (d.nBufferSize < largest) return fail("input buffer size", OMX_ErrorBadParameter);
        // RealVideo: the stream's format (RV9), with the slices' segment
        // tables in the stream.
        if (cfg->pRole && std::strcmp(cfg->pRole, "video_decoder.rv") == 0) {
            auto rv = rec<OMX_VIDEO_PARAM_RVTYPE>(kIn);
            rv.eFormat = OMX_VIDEO_RVFormat9;
            if (!ok(OMX_SetParameter(h, OMX_IndexParamVideoRv, &rv), "SetParameter(RealVideo)")) return false;
        }

        // The change to Idle completes only when the enabled ports have their buffers, so
        // command(), which waits at once, can't be used here.
        if (!ok(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), "SendCommand(Idle)")) return false;
        // Taken after the command was sent, so it steps back by one event. With no events yet it
        // stays at 0, where the unsigned subtraction would wrap.
        const size_t fromIdle = mark() > 0 ? mark() - 1 : 0;
        for (OMX_U32 k = 0; k < d.nBufferCountActual; ++k) {
            OMX_BUFFERHEADERTYPE* b = nullptr;
            if (!ok(OMX_AllocateBuffer(h, &b, kIn, nullptr, d.nBufferSize), "AllocateBuffer(input)")) return false;
            in.push_back(b);
        }
        if (!alloc_outputs()) return false;
        if (!settle([&] { return heard(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle, fromIdle) || errors(0); }))
            return fail("to Idle", OMX_ErrorTimeout);
        if (errors(0)) return fail("to Idle refused", OMX_ErrorUndefined);
        if (!command(OMX_CommandStateSet, OMX_StateExecuting, "SendCommand(Executing)")) return false;
        // No input is free before this point, so feed() has nothing to send until the component is
        // executing.
        freeIn.assign(in.begin(), in.end());
        if (!queue_outputs()) return false;

        // Decoding until the stream has ended on both ports (or the mode stops it).
        for (;;) {
            // Each turn feeds, drains, handles events and then interrupts, and sleeps only when
            // the drain brought nothing. The event that ends the sleep says only that something
            // came, so the next turn looks at everything again.
            if (!feed()) return false;
            const bool moved = drain_callbacks();
            if (s->pFailedStep) return false;
            if (!handle_events()) return false;
            if (!interrupt()) return false;
            // A decoder error ends the run: Executing to Idle gives every
            // buffer back.
            if (s->nErrors > 0) stopped = true;
            if (stopped) break;
            // The normal end needs all three signs: the output with EOS, the input with EOS back
            // and the buffer-flag event. With EOS on the last unit the next line does without the
            // event.
            if (outputEos && inputEosBack && s->nBufferFlags > 0) break;
            if (cfg->nMode == OMXVD_MODE_LAST_EOS && outputEos && inputEosBack) break;
            if (!moved && !app.wake->wait(kWaitNs)) {
                if (!drain_callbacks() && !handle_events()) return fail("decoding stalled", OMX_ErrorTimeout);
                if (!drain_callbacks()) return fail("decoding stalled", OMX_ErrorTimeout);
            }
        }
        if (stopped) {
            // Executing to Idle in mid-stream: everything comes back.
            const size_t from = mark();
            // command() would wait only for the state change; here the buffers on both ports must
            // be home as well before they are freed.
            if (!ok(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), "SendCommand(Idle)")) return false;
            if (!settle([&] {
                    drain_callbacks();
                    return heard(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle, from) && outstandingOut == 0 &&
                           freeIn.size() == in.size();
                }))
                return fail("back to Idle", OMX_ErrorTimeout);
        } else {
            // Keeps drain_callbacks() from queueing outputs to a component that is leaving
            // Executing.
            stopped = true;
            if (!command(OMX_CommandStateSet, OMX_StateIdle, "SendCommand(Idle)", &Run::drain_callbacks)) return false;
            drain_callbacks();
        }
        // Counts the events that came with the change to Idle, before the summary is completed.
        handle_events();
        OMX_PARAM_PORTDEFINITIONTYPE o = def(kOut);
        s->nOutWidth = o.format.video.nFrameWidth;
        s->nOutHeight = o.format.video.nFrameHeight;
        s->nOutCountMin = o.nBufferCountMin;
        s->nOutColorFormat = OMX_U32(o.format.video.eColorFormat);
        auto dim = rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>(kOut);
        if (!ok(OMX_GetParameter(h, OMX_VK_IndexParam2DBufferAllocDimension, &dim),
                "GetParameter(2-D dimensions)"))
            return false;
        s->nOut2DWidth = dim.nWidth;
        s->nOut2DHeight = dim.nHeight;
        // The H.264 level in force (the other roles have none).
        if (!cfg->pRole || std::strcmp(cfg->pRole, "video_decoder.avc") == 0) {
            auto avc = rec<OMX_VIDEO_PARAM_AVCTYPE>(kIn);
            if (!ok(OMX_GetParameter(h, OMX_IndexParamVideoAvc, &avc), "GetParameter(AVC)")) return false;
            s->nAvcLevel = OMX_U32(avc.eLevel);
        }
        const size_t from = mark();
        // Like the way to Idle, turned round: Loaded is reached only when all buffers are freed,
        // so the wait comes after the FreeBuffer calls.
        if (!ok(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), "SendCommand(Loaded)")) return false;
        for (OMX_BUFFERHEADERTYPE* b : in)
            if (!ok(OMX_FreeBuffer(h, kIn, b), "FreeBuffer(input)")) return false;
        in.clear();
        if (!free_outputs()) return false;
        if (!settle([&] { return heard(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded, from); }))
            return fail("to Loaded", OMX_ErrorTimeout);
        OMX_ERRORTYPE e = OMX_FreeHandle(h);
        // Cleared before the result is checked, so that the caller does not free the handle a
        // second time when OMX_FreeHandle reported an error.
        h = nullptr;
        return ok(e, "OMX_FreeHandle");
    }
};

}  // namespace

extern "C" OMX_VIDEO_DECODE_API int32_t OmxVideoDecode_run(uint32_t pid, const OmxVideoDecode_Config* config,
                                                           OmxVideoDecode_Summary* summary) {
    OmxVideoDecode_Summary local{};
    // A caller may pass no summary; the run then writes to a local one and needs no further
    // checks.
    OmxVideoDecode_Summary* s = summary ? summary : &local;
    *s = OmxVideoDecode_Summary{};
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
        // A handle still set here means that body() stopped early. The outputs go first, because
        // FreeBuffer needs the handle and their tiled blocks belong to the program.
        if (run->h) {
            run->free_outputs();
            OMX_FreeHandle(run->h);
        }
        OMX_Deinit();
    }
    if (run->outFile) std::fclose(run->outFile);
    run->app.write_log(config->pLog);
    // A decoder error alone does not make this -1, because body() ends such a run through the
    // change to Idle and can still succeed; a caller who cares must look at nErrors.
    return passed && s->nBadPictures == 0 ? 0 : -1;
}

namespace {

// Bundles the summary and the result, as Link_call passes a single pointer to print_summary().
struct Printed {
    const OmxVideoDecode_Summary* s;
    int32_t result;
};

int32_t print_summary(void* arg) {
    auto* p = static_cast<Printed*>(arg);
    const OmxVideoDecode_Summary& s = *p->s;
    Kbx_SystemPrintf("omx_video_decode: %s: %u access units, %u pictures, %u empty outputs, %u inputs back, "
                     "%u port-settings changes, %u errors, output %ux%u\n",
                     p->result == 0 ? "passed" : "FAILED", unsigned(s.nAccessUnits), unsigned(s.nPictures),
                     unsigned(s.nEmptyOutputs), unsigned(s.nInputsBack), unsigned(s.nPortSettings),
                     unsigned(s.nErrors), unsigned(s.nOutWidth), unsigned(s.nOutHeight));
    if (s.pFailedStep) Kbx_SystemPrintf("omx_video_decode: failed at %s: 0x%x\n", s.pFailedStep, unsigned(s.nError));
    return 0;
}

std::unique_ptr<sim::BoardThread> g_program;

uint32_t number(sim::Services* svc, const char* name, uint32_t dflt) {
    const char* v = svc->option(name);
    // Base 0 accepts decimal and hex, so 1280 and 0x500 are the same, but a leading zero means
    // octal: 010 is 8. Text that is no number gives 0, not dflt.
    return v ? uint32_t(std::strtoul(v, nullptr, 0)) : dflt;
}

// Builds the configuration from the board's options and runs once as host process 1. The summary
// is printed before the firmware is told to exit, and the job's end is reported last.
void program_main() {
    sim::Services* svc = corvan_board_services();
    OmxVideoDecode_Config c{};
    c.pStream = svc->option("dec.stream");
    c.pOutput = svc->option("dec.output");
    c.pLog = svc->option("dec.log");
    c.nWidth = number(svc, "dec.width", 0);
    c.nHeight = number(svc, "dec.height", 0);
    c.nMode = number(svc, "dec.mode", 0);
    c.nAt = number(svc, "dec.at", 0);
    c.pRole = svc->option("dec.role");
    c.pPictures = svc->option("dec.pictures");
    svc->job_started("omx_video_decode");
    OmxVideoDecode_Summary s{};
    Printed p{&s, OmxVideoDecode_run(1, &c, &s)};
    Link_call(print_summary, &p);
    OMX_HostFirmwareExit();
    svc->job_ended("omx_video_decode", p.result == 0);
}

void start_program(uintptr_t, uintptr_t) {
    sim::Services* svc = corvan_board_services();
    const char* autostart = svc ? svc->option("app.autostart") : nullptr;
    // Only the exact text 0 holds the program back; with the option unset or set to anything else
    // it starts.
    if (!svc || (autostart && std::strcmp(autostart, "0") == 0)) return;
    // Destroys the thread object of an earlier start before the new one is made, so the two never
    // exist side by side.
    g_program.reset();
    g_program = std::make_unique<sim::BoardThread>(svc->clock(), "omx_video_decode", [] { program_main(); });
}

}  // namespace

THALOS_STATIC_TASK(omx_video_decode_task, "omx_video_decode", start_program, 1, 4096);
