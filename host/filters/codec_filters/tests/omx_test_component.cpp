// The strict test component and the test core in front of it.
#include "omx_test_component.h"

#include <cstring>
#include <deque>
#include <map>
#include <functional>

#include "OMX_Image.h"
#include "OMX_VK_Video.h"
#include "OMX_Video.h"
#include "filters/tiled_memory.h"
#include "halvo/halvo.h"
#include "wince/platform.h"

namespace omxtest {
namespace {

// Emulates an OpenMAX IL video decoder, video encoder or image decoder with one input port (0) and
// one output port (1), for testing codec filters. Client calls check their arguments and the state
// under the component's lock, then hand work to a queue. One thread per component runs a work item
// and then pump(), which finishes state and port changes and turns queued inputs into outputs,
// reporting both through callbacks. The Config copied at OMX_GetHandle injects delays, errors and
// refusals, while Stats records what the client did. Leaving Loaded needs buffers on the enabled
// ports, and returning to it needs them freed.
constexpr uint32_t kV110 = 0x00000101;
// A 320x240 picture gets a 416x336 buffer, and at twelve bits per pixel nBufferSize becomes 416 *
// 336 * 3 / 2 = 209664 bytes.
constexpr uint32_t kPad = 96;   // the 2-D buffers are this much wider and taller than the picture
// The image decoder's set-up indexes: the picture size (24 bytes, width and
// height at 16 and 20) and the output port's conversion (20 bytes, port 1).
constexpr OMX_INDEXTYPE kImageSize = OMX_INDEXTYPE(0x7F000004), kImageOutput = OMX_INDEXTYPE(0x7F000002);

// The component's lock: the platform's critical section (a board-time wait
// when contended, and re-entrant for callbacks that call back in).
struct Lock {
    CRITICAL_SECTION cs;
    Lock() { InitializeCriticalSection(&cs); }
    ~Lock() { DeleteCriticalSection(&cs); }
};
// Holds the lock for the enclosing scope, so the many early returns below release it without
// further code.
struct Guard {
    Lock& l;
    explicit Guard(Lock& x) : l(x) { EnterCriticalSection(&l.cs); }
    ~Guard() { LeaveCriticalSection(&l.cs); }
};

// One client buffer. The client is given the address of hdr, and find() compares that address to
// get back here, so a Buf must stay in place on the heap from UseBuffer until it is deleted.
struct Buf {
    OMX_BUFFERHEADERTYPE hdr{};
    // addr is the address in the client's descriptor, kept because unmapping a 2-D buffer needs it
    // again.
    uint32_t port = 0, addr = 0;
    bool twoD = false;
    // CPU addresses from the mapping. chroma stays null for a 1-D buffer, whose whole content is
    // reached through luma.
    uint8_t* luma = nullptr;
    uint8_t* chroma = nullptr;
};

// The whole component. handle.pComponentPrivate points back to this object, which is how of()
// finds it from the client's handle. Arrays of two are indexed by port.
struct Comp {
    OMX_COMPONENTTYPE handle{};
    Config cfg;
    Stats st;
    OMX_CALLBACKTYPE cb{};
    OMX_PTR app = nullptr;
    bool encoder = false, imageDec = false;
    OMX_STATETYPE state = OMX_StateLoaded;
    // OMX_StateInvalid means that nothing is in progress. Moves to Idle from Loaded and to Loaded
    // from Idle wait here until pump() sees the buffers supplied or freed.
    OMX_STATETYPE pending = OMX_StateInvalid;   // a state change in progress
    OMX_PARAM_PORTDEFINITIONTYPE def[2]{};
    uint32_t dimW = 0, dimH = 0;                // the 2-D buffer size of port 1
    // Requests that pump() completes once the port's buffers are gone (disabling) or present
    // (enabling). enabling also lets UseBuffer accept buffers before the port counts as enabled.
    bool disabling[2] = {}, enabling[2] = {};
    // Owns the buffers of both ports, wherever they are at the moment. The queues below hold plain
    // pointers into this list, so a buffer has to leave them before it is deleted.
    std::vector<Buf*> bufs;
    // Keyed by parameter index and port, holding the structure's raw bytes with its size and
    // version words in front.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> params;
    std::deque<Buf*> inQ, outQ;
    std::deque<Buf*> held;   // decoded pictures kept back (cfg.holdBack)
    Buf* spare = nullptr;    // cfg.spareFrame's buffer, until that picture
    bool spareTaken = false;
    // Latches: the settings change and the error are raised once in the component's life.
    // waitingReconfig stops production from the settings change until a port enable completes.
    bool settingsSent = false, waitingReconfig = false, errorSent = false;
    // Number of the next picture. It is not reset by a flush or a state change, so the picture
    // patterns go on counting across them.
    uint32_t frame = 0;
    TiledMemoryClient* tm = nullptr;
    // The component's thread and its work.
    Lock m;
    std::deque<std::function<void()>> work;
    HANDLE ev = nullptr, thread = nullptr;
    // busy covers the running item and the pump() after it, so that idle() does not report an
    // empty queue while callbacks are still being made.
    bool quit = false, busy = false;

    // Queues work for the component's thread. The signal comes after the push, so the woken thread
    // finds the item, and several posts may share one wake-up because thread_main drains the
    // queue.
    void post(std::function<void()> f) {
        {
            Guard lk(m);
            work.push_back(std::move(f));
        }
        SetEvent(ev);
    }
    // Runs the client's handler directly on the calling thread, so state the handler may query has
    // to be updated before this is called.
    void event(OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2) { cb.EventHandler(&handle, app, e, d1, d2, nullptr); }
    // Counts the buffers registered on the port, including those the client holds at the moment,
    // since population is about existence and not about queueing.
    uint32_t count(uint32_t port) const {
        uint32_t n = 0;
        for (Buf* b : bufs) n += b->port == port;
        return n;
    }
    bool populated(uint32_t port) const { return count(port) >= def[port].nBufferCountActual; }
    // Gives a port's queued buffers back for a flush, a port disable or a stop. Inputs return with
    // their fields untouched; outputs return with a filled length of 0, so held pictures are
    // dropped. If a callback queues its buffer again, that goes through post() and not into this
    // queue, so the loop ends.
    void return_buffers(uint32_t port) {
        // Held pictures were taken from the queue earlier, so they go in front of the waiting
        // buffers and the return order matches the order of use.
        if (port == 1) outQ.insert(outQ.begin(), held.begin(), held.end()), held.clear();
        // The buffer set aside for cfg.spareFrame is in neither queue, so without this it would
        // stay with the component after a flush or a disable.
        if (port == 1 && spare) outQ.push_back(spare), spare = nullptr;
        std::deque<Buf*>& q = port == 0 ? inQ : outQ;
        while (!q.empty()) {
            Buf* b = q.front();
            q.pop_front();
            if (port == 0) {
                cb.EmptyBufferDone(&handle, app, &b->hdr);
            } else {
                b->hdr.nFilledLen = 0;
                cb.FillBufferDone(&handle, app, &b->hdr);
            }
        }
    }
    // Records the new state before sending the event, because the handler may ask for the state or
    // send the next command at once.
    void reach(OMX_STATETYPE s) {
        state = s;
        pending = OMX_StateInvalid;
        st.states.push_back(s);
        event(OMX_EventCmdComplete, OMX_CommandStateSet, s);
    }
    // Completes what can complete and produces what can be produced.
    void pump() {
        if (pending == OMX_StateIdle && state == OMX_StateLoaded) {
            // A disabled port needs no buffers. With both ports enabled, the last UseBuffer that
            // brings each one up to nBufferCountActual lets this transition complete.
            if ((!def[0].bEnabled || populated(0)) && (!def[1].bEnabled || populated(1))) reach(OMX_StateIdle);
        } else if (pending == OMX_StateLoaded && state == OMX_StateIdle) {
            // Loaded is reached only after the client has freed the buffers of both ports;
            // FreeBuffer posts an empty item so that this test runs again.
            if (bufs.empty()) reach(OMX_StateLoaded);
        }
        for (uint32_t p = 0; p < 2; ++p) {
            // command() has already returned the queued buffers, so what is awaited here is the
            // client freeing them.
            if (disabling[p] && count(p) == 0) {
                disabling[p] = false;
                def[p].bEnabled = OMX_FALSE;
                st.disables++;
                // The port is disabled and counted even when the configuration withholds the
                // event, which leaves the client waiting on a completion that does not come.
                if (!cfg.disableNeverCompletes) event(OMX_EventCmdComplete, OMX_CommandPortDisable, p);
            }
            // In Loaded no buffers can be demanded yet, so the enable completes at once. In the
            // other states it waits for the port to be populated.
            if (enabling[p] && (state == OMX_StateLoaded || populated(p))) {
                enabling[p] = false;
                def[p].bEnabled = OMX_TRUE;
                st.enables++;
                // The client has answered the settings change, so the input left at the front of
                // inQ can now be processed.
                waitingReconfig = false;
                event(OMX_EventCmdComplete, OMX_CommandPortEnable, p);
            }
        }
        // Inputs queued in Idle or Pause, or during a reconfiguration, stay in inQ and are taken
        // up when a later pump() passes this test.
        if (state != OMX_StateExecuting || !def[1].bEnabled || waitingReconfig) return;
        while (!inQ.empty()) {
            Buf* in = inQ.front();
            // Needs an input to be waiting, so the error arrives during streaming and not on the
            // transition to Executing. Processing then goes on as usual.
            if (cfg.errorEvent && !errorSent) {
                errorSent = true;
                event(OMX_EventError, cfg.errorEvent, 0);
            }
            // Announces a change on the input port without stopping. It shares settingsSent with
            // the next case, so with both configured only this one is raised.
            if (cfg.settingsChangeOnPort0 && !settingsSent) {
                settingsSent = true;
                event(OMX_EventPortSettingsChanged, 0, 0);
            }
            // The input is not popped before the return, so it becomes the first picture made at
            // the new size. The port definition and the 2-D dimensions change before the event
            // because the handler may read them straight away.
            if (cfg.settingsChange && !settingsSent) {
                settingsSent = true;
                waitingReconfig = true;
                def[1].format.video.nFrameWidth = cfg.newW;
                def[1].format.video.nFrameHeight = cfg.newH;
                dimW = cfg.newW + kPad;
                dimH = cfg.newH + kPad;
                def[1].nBufferSize = dimW * dimH * 3 / 2;
                event(OMX_EventPortSettingsChanged, 1, 0);
                return;
            }
            // Picks the set-aside buffer for picture number cfg.spareFrame. An end-of-stream input
            // makes no picture, so it must use the normal queue.
            const bool toSpare = spare && frame == cfg.spareFrame && !(in->hdr.nFlags & OMX_BUFFERFLAG_EOS);
            // Leaves the input queued when there is no output for it. Passing this test also
            // guarantees end_of_stream() a non-empty outQ, since toSpare is false for such an
            // input.
            if ((outQ.empty() && !toSpare) || cfg.keepOutputs) return;
            if (in->hdr.nFlags & OMX_BUFFERFLAG_EOS) {
                // The flagged input stays at the front of inQ, so neither it nor the inputs behind
                // it come back until the port is flushed, disabled or stopped.
                if (cfg.eos == Config::Eos::Never) return;
                end_of_stream(in);
                continue;
            }
            Buf* out = toSpare ? spare : outQ.front();
            inQ.pop_front();
            if (toSpare) spare = nullptr;
            else outQ.pop_front();
            produce(in, out);
            cb.EmptyBufferDone(&handle, app, &in->hdr);
            // Finished pictures pass through held in order. With holdBack 2, pictures 0 and 1 wait
            // here and picture 0 goes out once picture 2 is made; with 0 a picture leaves
            // immediately.
            held.push_back(out);
            while (held.size() > cfg.holdBack) {
                Buf* b = held.front();
                held.pop_front();
                cb.FillBufferDone(&handle, app, &b->hdr);
            }
        }
    }
    // The held pictures go out, and the flag as the configuration says.
    void end_of_stream(Buf* in) {
        Buf* carrier = outQ.front();
        inQ.pop_front();
        outQ.pop_front();
        st.eos++;
        cb.EmptyBufferDone(&handle, app, &in->hdr);
        // Without a picture to put it on, the flag goes as the event alone.
        const bool onPicture = cfg.eos == Config::Eos::OnLastPicture && !held.empty();
        while (!held.empty()) {
            Buf* b = held.front();
            held.pop_front();
            // The flag belongs on the final picture, which is the one whose removal has just
            // emptied held.
            if (held.empty() && onPicture) b->hdr.nFlags |= OMX_BUFFERFLAG_EOS;
            cb.FillBufferDone(&handle, app, &b->hdr);
        }
        if (onPicture) {
            outQ.push_front(carrier);   // not needed: kept for a later input
            return;
        }
        // No picture can carry the flag, so an empty buffer goes out, flagged or not as
        // configured, followed by the buffer-flag event. A picture that carries the flag is sent
        // without this event.
        carrier->hdr.nOffset = carrier->hdr.nFilledLen = 0;
        carrier->hdr.nFlags = cfg.eos == Config::Eos::OnEmptyBuffer ? OMX_BUFFERFLAG_EOS : 0;
        cb.FillBufferDone(&handle, app, &carrier->hdr);
        event(OMX_EventBufferFlag, 1, OMX_BUFFERFLAG_EOS);
    }
    // Video and image port definitions share their first fields (the
    // picture's width and height among them).
    void produce(Buf* in, Buf* out) {
        const uint32_t n = frame++;
        OMX_BUFFERHEADERTYPE& h = out->hdr;
        h.nTimeStamp = in->hdr.nTimeStamp;
        h.nFlags = OMX_BUFFERFLAG_SYNCFRAME;   // every flag the client left is replaced
        if (!encoder) {
            const uint32_t w = def[1].format.video.nFrameWidth, ht = def[1].format.video.nFrameHeight;
            h.nOffset = cfg.outNOffset;
            // Counts the visible picture alone, not the 4096-byte rows or the padding: 320x240
            // gives 115200.
            h.nFilledLen = w * ht * 3 / 2;
            if (out->twoD && out->luma) {
                // Turns the luma offset into the chroma one: the column is kept and the row is
                // halved, as chroma has half the rows. An offset of 32 * 4096 + 64 = 131136 gives
                // 64 + (16 << 12) = 65600, which is row 16, column 64.
                const uint32_t cofs = (h.nOffset & 0xFFF) + ((h.nOffset >> 13) << 12);
                for (uint32_t y = 0; y < ht; ++y)
                    for (uint32_t x = 0; x < w; ++x) out->luma[h.nOffset + y * 4096 + x] = luma_of(n, x, y);
                for (uint32_t y = 0; y < ht / 2; ++y)
                    for (uint32_t x = 0; x < w; ++x) out->chroma[cofs + y * 4096 + x] = chroma_of(n, x, y);
            }
        } else {
            h.nOffset = 0;
            // The length differs from one picture to the next, 100 bytes for picture 0 and 101 for
            // picture 1, and the bytes hold the picture number.
            h.nFilledLen = 100 + n;
            if (h.pBuffer) memset(h.pBuffer, int(n), h.nFilledLen);
        }
        // Reports 16 bytes more than the buffer holds, to test how the client treats an impossible
        // length. Nothing is written there; just the number changes.
        if (cfg.overfillOutput) h.nFilledLen = h.nAllocLen + 16;
    }
    // Runs on the component's thread, after SendCommand has returned. Errors in the request are
    // therefore reported as events and not as return values.
    void command(OMX_COMMANDTYPE c, OMX_U32 p) {
        switch (c) {
            case OMX_CommandStateSet: {
                const OMX_STATETYPE to = OMX_STATETYPE(p);
                if (to == state) {
                    event(OMX_EventError, OMX_ErrorSameState, 0);
                    return;
                }
                // The allowed moves. Loaded connects to Idle alone, so a running component has to
                // stop in Idle before it can be unloaded.
                const bool ok = (state == OMX_StateLoaded && to == OMX_StateIdle) ||
                                (state == OMX_StateIdle && (to == OMX_StateLoaded || to == OMX_StateExecuting ||
                                                            to == OMX_StatePause)) ||
                                (state == OMX_StateExecuting && (to == OMX_StateIdle || to == OMX_StatePause)) ||
                                (state == OMX_StatePause && (to == OMX_StateIdle || to == OMX_StateExecuting));
                if (!ok) {
                    event(OMX_EventError, OMX_ErrorIncorrectStateTransition, 0);
                    return;
                }
                // Stopping hands back the queued buffers of both ports before the completion
                // event, so the client has them when it learns that Idle is reached.
                if (to == OMX_StateIdle && state != OMX_StateLoaded) {
                    return_buffers(0);
                    return_buffers(1);
                }
                if (to == OMX_StateIdle && state == OMX_StateLoaded) return;   // pending since SendCommand
                // Left pending for pump(), because the client still has to free its buffers.
                if (to == OMX_StateLoaded) {
                    pending = to;
                    return;
                }
                reach(to);
                return;
            }
            case OMX_CommandFlush:
                // OMX_ALL is handled as two flushes with one completion event per port, input
                // first. A port's buffers are returned before its event.
                for (uint32_t q = 0; q < 2; ++q)
                    if (p == q || p == OMX_ALL) {
                        return_buffers(q);
                        st.flushes[q]++;
                        if (!cfg.flushNeverCompletes) event(OMX_EventCmdComplete, OMX_CommandFlush, q);
                    }
                return;
            case OMX_CommandPortDisable:
                if (p > 1) return;
                // The client can free a buffer once it has it back, and the disable completes in
                // pump() when the port has none left.
                return_buffers(p);
                disabling[p] = true;
                return;
            case OMX_CommandPortEnable:
                if (p > 1) return;
                enabling[p] = true;
                return;
            default: return;
        }
    }
};

// The configuration for the next component. It is copied at creation, so a later configure() does
// not alter a component that already exists.
Config g_next;
Comp* g_last = nullptr;

// The codec parameter structures the component keeps as they are set (an
// encoder's settings), by index; 0 for any other index.
uint32_t stored_size(OMX_INDEXTYPE i) {
    switch (uint32_t(i)) {
        case OMX_IndexParamVideoAvc: return 108;
        case OMX_IndexParamVideoH263: return 48;
        case OMX_IndexParamVideoMpeg4: return 68;
        case OMX_IndexParamVideoMotionVector: return 32;
        case 0x7F000009: return 20;   // the encoder preset
        default: return 0;
    }
}

// Yields null for a null handle. OMX_FreeHandle relies on this; the other entry points expect a
// valid handle.
Comp* of(OMX_HANDLETYPE h) {
    return h ? static_cast<Comp*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate) : nullptr;
}

// 1.1.0.0 structures; the encoder property tables send 1.1.2.0 ones.
bool checked(OMX_PTR s, uint32_t size) {
    auto* p = static_cast<const uint32_t*>(s);
    return p && p[0] == size && (p[1] == kV110 || p[1] == 0x00020101);
}

// The codec structures come as 1.1.0.0 or, from the property tables, 1.1.2.0.
bool checked_any(OMX_PTR s, uint32_t size) {
    auto* p = static_cast<const uint32_t*>(s);
    return p && p[0] == size && (p[1] == kV110 || p[1] == 0x00020101);
}

// Answers at once on the caller's thread, under the lock. Callers fill in the size and version,
// plus the port where the structure has one, before asking.
OMX_ERRORTYPE GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR s) {
    Comp* c = of(h);
    Guard lk(c->m);
    if (!s) return OMX_ErrorBadParameter;
    if (i == OMX_IndexParamPortDefinition) {
        auto* d = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(s);
        if (!checked(s, sizeof *d)) return OMX_ErrorVersionMismatch;
        if (d->nPortIndex > 1) return OMX_ErrorBadPortIndex;
        *d = c->def[d->nPortIndex];
        return OMX_ErrorNone;
    }
    if (i == OMX_IndexParamVideoPortFormat) {
        auto* f = static_cast<OMX_VIDEO_PARAM_PORTFORMATTYPE*>(s);
        if (!checked(s, sizeof *f)) return OMX_ErrorVersionMismatch;
        if (f->nPortIndex > 1) return OMX_ErrorBadPortIndex;
        c->st.formatQueries++;
        const OMX_PARAM_PORTDEFINITIONTYPE& d = c->def[f->nPortIndex];
        // Lists a configured number of formats with made-up codes: with portFormats 2, indexes 0
        // and 1 succeed and index 2 ends the list. With 0 the list is empty from the start, while
        // a negative value selects the port's single real format below.
        if (c->cfg.portFormats >= 0) {
            if (f->nIndex >= uint32_t(c->cfg.portFormats)) return OMX_ErrorNoMore;
            f->eCompressionFormat = OMX_VIDEO_CODINGTYPE(0x7F00 + f->nIndex);
            f->eColorFormat = OMX_COLOR_FORMATTYPE(0x7F00 + f->nIndex);
            return OMX_ErrorNone;
        }
        if (f->nIndex > 0) return OMX_ErrorNoMore;
        f->eCompressionFormat = d.format.video.eCompressionFormat;
        f->eColorFormat = d.format.video.eColorFormat;
        f->xFramerate = d.format.video.xFramerate;
        return OMX_ErrorNone;
    }
    if (i == OMX_IndexParamImagePortFormat) {
        auto* f = static_cast<OMX_IMAGE_PARAM_PORTFORMATTYPE*>(s);
        if (!checked(s, sizeof *f)) return OMX_ErrorVersionMismatch;
        if (f->nPortIndex > 1) return OMX_ErrorBadPortIndex;
        const OMX_PARAM_PORTDEFINITIONTYPE& d = c->def[f->nPortIndex];
        // The image query is refused on video ports, so a client has to ask in the port's own
        // domain.
        if (d.eDomain != OMX_PortDomainImage) return OMX_ErrorUnsupportedIndex;
        c->st.formatQueries++;
        if (f->nIndex > 0) return OMX_ErrorNoMore;
        f->eCompressionFormat = d.format.image.eCompressionFormat;
        f->eColorFormat = d.format.image.eColorFormat;
        return OMX_ErrorNone;
    }
    if (i == kImageSize && c->imageDec) {
        if (!checked(s, 24)) return OMX_ErrorVersionMismatch;
        std::vector<uint8_t>& v = c->params[{uint32_t(i), 0}];
        // Until the client sets a size, the configured one is reported. The default is stored as
        // well, so param() finds it after the first query.
        if (v.empty()) {
            const uint32_t words[6] = {24, kV110, 0, 0, c->cfg.inW, c->cfg.inH};
            v.assign(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 24);
        }
        // Skips the size and version words, leaving the caller's header as it was.
        memcpy(static_cast<uint8_t*>(s) + 8, v.data() + 8, 16);
        return OMX_ErrorNone;
    }
    if (i == OMX_VK_IndexParam2DBufferAllocDimension) {
        auto* d = static_cast<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION*>(s);
        if (!checked(s, sizeof *d)) return OMX_ErrorVersionMismatch;
        if (c->cfg.no2DDimension) return OMX_ErrorUnsupportedIndex;
        // Only the output port has 2-D dimensions. They include the padding and follow a settings
        // change.
        if (d->nPortIndex != 1) return OMX_ErrorBadPortIndex;
        d->nWidth = c->dimW;
        d->nHeight = c->dimH;
        return OMX_ErrorNone;
    }
    if (i == OMX_IndexParamStandardComponentRole) {
        // 136 bytes are the 8-byte header and a 128-byte name. The name field is cleared first, so
        // a shorter role ends in zeros.
        if (!checked(s, 136)) return OMX_ErrorVersionMismatch;
        memset(static_cast<uint8_t*>(s) + 8, 0, 128);
        memcpy(static_cast<uint8_t*>(s) + 8, c->st.role.data(), c->st.role.size());
        return OMX_ErrorNone;
    }
    if (uint32_t size = stored_size(i)) {
        if (!checked_any(s, size)) return OMX_ErrorVersionMismatch;
        const uint32_t port = static_cast<OMX_U32*>(s)[2];
        if (port > 1) return OMX_ErrorBadPortIndex;
        std::vector<uint8_t>& v = c->params[{uint32_t(i), port}];
        // A structure that was never set reads as zeros after its port word. The query leaves that
        // zeroed entry in params, so param() then returns 12 zero header bytes too, not an empty
        // vector.
        if (v.empty()) v.assign(size, 0);
        memcpy(static_cast<uint8_t*>(s) + 12, v.data() + 12, size - 12);
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

// Takes effect at once, without going through the work queue. Successful sets of the stored
// structures are listed in st.sets in call order, so a test can check the sequence.
OMX_ERRORTYPE SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR s) {
    Comp* c = of(h);
    Guard lk(c->m);
    if (!s) return OMX_ErrorBadParameter;
    if (i == OMX_IndexParamPortDefinition) {
        auto* d = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(s);
        if (!checked(s, sizeof *d)) return OMX_ErrorVersionMismatch;
        if (d->nPortIndex > 1) return OMX_ErrorBadPortIndex;
        OMX_PARAM_PORTDEFINITIONTYPE& mine = c->def[d->nPortIndex];
        // A port's definition may change in Loaded, or later while that port is disabled, which is
        // the window a client has during a reconfiguration.
        if (c->state != OMX_StateLoaded && mine.bEnabled) return OMX_ErrorIncorrectStateOperation;
        // Asking for fewer buffers than the port's minimum is refused, while a larger count is
        // accepted and then decides when the port is populated.
        if (d->nBufferCountActual < mine.nBufferCountMin) return OMX_ErrorBadParameter;
        if (mine.eDomain == OMX_PortDomainImage) {
            // An image port takes the picture the filter gives it; the
            // output's 2-D buffers follow it.
            OMX_IMAGE_PORTDEFINITIONTYPE& m = mine.format.image;
            const OMX_IMAGE_PORTDEFINITIONTYPE& g = d->format.image;
            // The format itself is fixed. The colour format is compared just for an uncompressed
            // port, where the compression code is 0.
            if (g.eCompressionFormat != m.eCompressionFormat ||
                (m.eCompressionFormat == 0 && g.eColorFormat != m.eColorFormat))
                return OMX_ErrorUnsupportedSetting;
            m.nFrameWidth = g.nFrameWidth;
            m.nFrameHeight = g.nFrameHeight;
            m.nSliceHeight = g.nSliceHeight;
            m.nStride = g.nStride;
            // A zero width or height leaves the earlier 2-D dimensions and buffer size in place.
            if (d->nPortIndex == 1 && g.nFrameWidth && g.nFrameHeight) {
                c->dimW = g.nFrameWidth + kPad;
                c->dimH = g.nFrameHeight + kPad;
                mine.nBufferSize = c->dimW * c->dimH * 3 / 2;
            }
        } else {
            // On a video port the frame rate and bit rate are taken over, while the width, height
            // and buffer size sent by the client are ignored.
            mine.format.video.xFramerate = d->format.video.xFramerate;
            mine.format.video.nBitrate = d->format.video.nBitrate;
        }
        mine.nBufferCountActual = d->nBufferCountActual;
        c->st.portDefSets++;
        c->st.strides[d->nPortIndex] = d->format.video.nStride;
        return OMX_ErrorNone;
    }
    if (i == OMX_IndexParamVideoPortFormat) {
        auto* f = static_cast<OMX_VIDEO_PARAM_PORTFORMATTYPE*>(s);
        if (!checked(s, sizeof *f)) return OMX_ErrorVersionMismatch;
        if (f->nPortIndex > 1) return OMX_ErrorBadPortIndex;
        const OMX_PARAM_PORTDEFINITIONTYPE& d = c->def[f->nPortIndex];
        // Choosing a format succeeds only for the one the port already has, so nothing needs to be
        // stored.
        if (f->eCompressionFormat != d.format.video.eCompressionFormat ||
            (f->eCompressionFormat == 0 && f->eColorFormat != d.format.video.eColorFormat))
            return OMX_ErrorUnsupportedSetting;
        return OMX_ErrorNone;
    }
    if (i == OMX_IndexParamImageInit) {
        if (!checked(s, sizeof(OMX_PORT_PARAM_TYPE))) return OMX_ErrorVersionMismatch;
        if (!c->imageDec) return OMX_ErrorUnsupportedIndex;
        auto* p = static_cast<const OMX_PORT_PARAM_TYPE*>(s);
        c->st.imageInit[0] = p->nPorts;
        c->st.imageInit[1] = p->nStartPortNumber;
        c->st.sets.push_back(uint32_t(i));
        return OMX_ErrorNone;
    }
    if ((i == kImageSize || i == kImageOutput) && c->imageDec) {
        const uint32_t size = i == kImageSize ? 24 : 20;
        if (!checked(s, size)) return OMX_ErrorVersionMismatch;
        // The output set-up names port 1; the picture size has no port.
        if (i == kImageOutput && static_cast<OMX_U32*>(s)[2] != 1) return OMX_ErrorBadPortIndex;
        std::vector<uint8_t>& v = c->params[{uint32_t(i), i == kImageOutput ? 1u : 0u}];
        // Keeps the structure whole, header included, so param() returns exactly the bytes the
        // client sent.
        v.assign(static_cast<uint8_t*>(s), static_cast<uint8_t*>(s) + size);
        c->st.sets.push_back(uint32_t(i));
        return OMX_ErrorNone;
    }
    if (i == OMX_IndexParamStandardComponentRole) {
        if (!checked(s, 136)) return OMX_ErrorVersionMismatch;
        const char* r = static_cast<const char*>(s) + 8;
        // The length is bounded because a role that fills its 128 bytes has no terminating zero.
        c->st.role.assign(r, strnlen(r, 128));
        return OMX_ErrorNone;
    }
    if (uint32_t size = stored_size(i)) {
        if (!checked_any(s, size)) return OMX_ErrorVersionMismatch;
        const uint32_t port = static_cast<OMX_U32*>(s)[2];
        if (port > 1) return OMX_ErrorBadPortIndex;
        std::vector<uint8_t>& v = c->params[{uint32_t(i), port}];
        v.assign(static_cast<uint8_t*>(s), static_cast<uint8_t*>(s) + size);
        c->st.sets.push_back(uint32_t(i));
        return OMX_ErrorNone;
    }
    return OMX_ErrorUnsupportedIndex;
}

// Reports the state last reached. While a transition is pending this is still the old state.
OMX_ERRORTYPE GetState(OMX_HANDLETYPE h, OMX_STATETYPE* s) {
    Comp* c = of(h);
    if (!s) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    *s = c->state;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE SendCommand(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 p, OMX_PTR) {
    Comp* c = of(h);
    // Commands up to OMX_CommandMarkBuffer are accepted, though command() does nothing for a mark
    // and sends no event for it.
    if (cmd > OMX_CommandMarkBuffer) return OMX_ErrorBadParameter;
    {
        // What the client may do next follows from the command at once: a
        // port being enabled (or the component leaving Loaded) takes buffers.
        Guard lk(c->m);
        // Marking the transition here, and not in command(), lets the client call UseBuffer right
        // after SendCommand without waiting for the thread.
        if (cmd == OMX_CommandStateSet && p == OMX_StateIdle && c->state == OMX_StateLoaded &&
            c->pending == OMX_StateInvalid)
            c->pending = OMX_StateIdle;
        if (cmd == OMX_CommandPortEnable && p < 2) c->enabling[p] = true;
    }
    c->post([c, cmd, p] { c->command(cmd, p); });
    return OMX_ErrorNone;
}

// Registers a client buffer. p does not point to picture memory but to a two-word descriptor: an
// address, then a kind, where 1 means 2-D. The address is mapped to find where the CPU can reach
// the data.
OMX_ERRORTYPE UseBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** pp, OMX_U32 port, OMX_PTR app, OMX_U32 size,
                        OMX_U8* p) {
    Comp* c = of(h);
    if (!pp || !p || port > 1) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    // Buffers are welcome in three cases: during the move from Loaded to Idle, while the port is
    // being enabled, or outside Loaded while the port is disabled.
    const bool mayPopulate = (c->state == OMX_StateLoaded && c->pending == OMX_StateIdle) || c->enabling[port] ||
                             (c->state != OMX_StateLoaded && !c->def[port].bEnabled);
    if (!mayPopulate) return OMX_ErrorIncorrectStateOperation;
    if (c->populated(port)) return OMX_ErrorInsufficientResources;
    if (size < c->def[port].nBufferSize) return OMX_ErrorBadParameter;
    // Counts the calls that passed the checks above, the refused one included. A value of 2 fails
    // the third such call, and a retry then succeeds; a negative value refuses none.
    if (int(c->st.useBuffer++) == c->cfg.refuseUseBufferAt) return OMX_ErrorInsufficientResources;
    uint32_t desc[2];
    memcpy(desc, p, sizeof desc);
    auto* b = new Buf;
    b->port = port;
    b->addr = desc[0];
    b->twoD = desc[1] == 1;
    uint8_t info[PRQ_MAP2D_INFO_SIZE] = {};
    if (b->twoD) {
        if (!TiledMemoryMap2D(c->tm, b->addr, info)) {
            delete b;
            return OMX_ErrorBadParameter;
        }
        uint32_t y, uv;
        // The mapping returns addresses as 32-bit words at fixed offsets, which are widened to
        // pointers here.
        memcpy(&y, info + PRQ_MAP2D_LUMA, 4);
        memcpy(&uv, info + PRQ_MAP2D_CHROMA, 4);
        b->luma = reinterpret_cast<uint8_t*>(uintptr_t(y));
        b->chroma = reinterpret_cast<uint8_t*>(uintptr_t(uv));
    } else {
        if (!TiledMemoryMap1D(c->tm, b->addr, info)) {
            delete b;
            return OMX_ErrorBadParameter;
        }
        uint32_t cpu;
        memcpy(&cpu, info + PRQ_MAP1D_CPU, 4);
        b->luma = reinterpret_cast<uint8_t*>(uintptr_t(cpu));
    }
    OMX_BUFFERHEADERTYPE& hd = b->hdr;
    hd.nSize = sizeof hd;
    hd.nVersion.nVersion = 0x00020101;
    // The client sees the mapped CPU address in pBuffer, not the descriptor pointer it passed in.
    hd.pBuffer = b->luma;
    hd.nAllocLen = size;
    hd.pAppPrivate = app;
    if (port == 0) hd.nInputPortIndex = 0; else hd.nOutputPortIndex = 1;
    c->bufs.push_back(b);
    c->st.live++;
    *pp = &hd;
    c->post([] {});   // population may complete a transition
    return OMX_ErrorNone;
}

OMX_ERRORTYPE AllocateBuffer(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE**, OMX_U32, OMX_PTR, OMX_U32) {
    return OMX_ErrorNotImplemented;
}

// Compares addresses without reading the header, so a header that belongs to another component, or
// was already freed, is simply not found.
Buf* find(Comp* c, OMX_BUFFERHEADERTYPE* h) {
    for (Buf* b : c->bufs)
        if (&b->hdr == h) return b;
    return nullptr;
}

// Removes a buffer in whatever state the component is. The header pointer is invalid afterwards.
OMX_ERRORTYPE FreeBuffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE* hdr) {
    Comp* c = of(h);
    Guard lk(c->m);
    Buf* b = find(c, hdr);
    if (!b || b->port != port) return OMX_ErrorBadParameter;
    // A buffer may still be waiting in a queue. It is taken out before deletion, without a
    // callback, so that pump() does not reach it there.
    for (auto* q : {&c->inQ, &c->outQ, &c->held}) std::erase(*q, b);
    if (c->spare == b) c->spare = nullptr;
    if (b->twoD) TiledMemoryUnmap2D(c->tm, b->addr);
    std::erase(c->bufs, b);
    delete b;
    c->st.freeBuffer++;
    c->st.live--;
    // An empty item makes the thread run pump(), where the last free may complete a port disable
    // or the move to Loaded.
    c->post([] {});
    return OMX_ErrorNone;
}

// Common path of EmptyThisBuffer and FillThisBuffer. Checks and statistics happen in the call
// itself; the buffer joins its queue later, on the component's thread, so the queues see buffers
// in the order they were posted.
OMX_ERRORTYPE queue_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr, uint32_t port) {
    Comp* c = of(h);
    Guard lk(c->m);
    Buf* b = find(c, hdr);
    if (!b || b->port != port) return OMX_ErrorBadParameter;
    // Idle and Pause accept buffers too, but they wait, since pump() produces in Executing only.
    if (c->state != OMX_StateExecuting && c->state != OMX_StatePause && c->state != OMX_StateIdle)
        return OMX_ErrorIncorrectStateOperation;
    if (!c->def[port].bEnabled && !c->enabling[port]) return OMX_ErrorIncorrectStateOperation;
    if (port == 0) {
        c->st.etb++;
        c->st.etbLens.push_back(hdr->nFilledLen);
        c->st.etbStamps.push_back(hdr->nTimeStamp);
        c->st.etbFlags.push_back(hdr->nFlags);
        // Copies the first 64 bytes at most, starting at the data offset, because the client may
        // reuse the buffer once it gets it back.
        const uint8_t* d = hdr->pBuffer + hdr->nOffset;
        c->st.etbData.emplace_back(d, d + (hdr->nFilledLen < 64 ? hdr->nFilledLen : 64));
    } else {
        c->st.ftb++;
        c->st.ftbStamps.push_back(hdr->nTimeStamp);
    }
    c->post([c, b, port] {
        // With spareFrame set, the first output buffer to arrive is put aside for that picture.
        // spareTaken makes this happen once, so the same buffer queues normally when it comes
        // round again.
        if (port == 1 && c->cfg.spareFrame && !c->spareTaken) c->spareTaken = true, c->spare = b;
        else (port == 0 ? c->inQ : c->outQ).push_back(b);
    });
    return OMX_ErrorNone;
}

OMX_ERRORTYPE EmptyThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) { return queue_buffer(h, hdr, 0); }
OMX_ERRORTYPE FillThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) { return queue_buffer(h, hdr, 1); }

// Sleeps until signalled, then drains the queue before sleeping again, which is needed because
// several posts can collapse into one signal. pump() follows each item, so an empty item is enough
// to have the state looked at again.
DWORD thread_main(LPVOID p) {
    auto* c = static_cast<Comp*>(p);
    for (;;) {
        WaitForSingleObject(c->ev, INFINITE);
        for (;;) {
            std::function<void()> f;
            {
                Guard lk(c->m);
                // Checked before the queue, so items still waiting at shutdown are dropped and no
                // further callbacks start.
                if (c->quit) return 0;
                if (c->work.empty()) {
                    c->busy = false;
                    break;
                }
                c->busy = true;
                f = std::move(c->work.front());
                c->work.pop_front();
            }
            // Callbacks run without the component's lock (they call back in).
            f();
            c->pump();
        }
    }
}

// Sets what both ports share and assumes video. OMX_GetHandle then adds counts, sizes and formats,
// and changes the domain for the image decoder.
void init_port(OMX_PARAM_PORTDEFINITIONTYPE& d, uint32_t port) {
    d.nSize = sizeof d;
    d.nVersion.nVersion = kV110;
    d.nPortIndex = port;
    d.eDir = port == 0 ? OMX_DirInput : OMX_DirOutput;
    d.bEnabled = OMX_TRUE;
    d.eDomain = OMX_PortDomainVideo;
    d.nBufferAlignment = 0;
}

}  // namespace

// Has to be called before OMX_GetHandle for the settings to apply to that component.
void configure(const Config& c) { g_next = c; }
OMX_HANDLETYPE handle() { return g_last ? &g_last->handle : nullptr; }
// Returns a copy of the bytes stored for an index and port, or an empty vector when there is no
// component or nothing was stored. Structures without a port are filed under port 0.
std::vector<uint8_t> param(uint32_t index, uint32_t port) {
    if (!g_last) return {};
    Guard lk(g_last->m);
    auto it = g_last->params.find({index, port});
    return it == g_last->params.end() ? std::vector<uint8_t>{} : it->second;
}
// Gives a live reference, not a copy, and expects a component to have been created. Wait for
// idle() first when the counters should have settled.
Stats& stats() { return g_last->st; }
OMX_STATETYPE state() {
    Guard lk(g_last->m);
    return g_last->state;
}
// True when no work is queued and the thread has finished its last item, including the callbacks
// made by pump().
bool idle() {
    Guard lk(g_last->m);
    return g_last->work.empty() && !g_last->busy;
}

}  // namespace omxtest

using namespace omxtest;

// Exported: the module built from this file is what omx.fake=1 puts behind
// the codec filters' "OMX_Core" imports.
#define OMX_FAKE_API __attribute__((visibility("default")))

extern "C" {

OMX_FAKE_API OMX_ERRORTYPE OMX_Init(void) { return OMX_ErrorNone; }
OMX_FAKE_API OMX_ERRORTYPE OMX_Deinit(void) { return OMX_ErrorNone; }

// Builds a component from the name and the current configuration. The name selects encoder, image
// decoder or video decoder, and the component starts in Loaded with both ports enabled and no
// buffers.
OMX_FAKE_API OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE* ph, OMX_STRING name, OMX_PTR app, OMX_CALLBACKTYPE* cbs) {
    if (!ph || !name || !cbs) return OMX_ErrorBadParameter;
    // The audio components come from the DSP's stand-in, as on the board.
    if (Halvo_OwnsName(name))
        return g_next.noAudio ? OMX_ErrorComponentNotFound : Halvo_GetHandle(ph, name, app, cbs);
    // The test names, and the board's video component names for graphs made
    // before the firmware's components exist.
    const bool enc = strcmp(name, "OMX.TEST.VIDENC") == 0 || strcmp(name, "OMX.VK.CORVAN1.VIDEO.H264E") == 0 ||
                     strcmp(name, "OMX.VK.CORVAN1.VIDEO.MPEG4E") == 0;
    const bool img = strcmp(name, "OMX.TEST.IMGDEC") == 0;
    if (!enc && !img && strcmp(name, "OMX.TEST.VIDDEC") != 0 && strcmp(name, "OMX.VK.CORVAN1.VIDEO.DECODER") != 0)
        return OMX_ErrorComponentNotFound;
    auto* c = new Comp;
    c->cfg = g_next;
    c->encoder = enc;
    c->imageDec = img;
    c->cb = *cbs;
    c->app = app;
    const Config& g = c->cfg;
    init_port(c->def[0], 0);
    init_port(c->def[1], 1);
    c->dimW = g.inW + kPad;
    c->dimH = g.inH + kPad;
    OMX_VIDEO_PORTDEFINITIONTYPE& in = c->def[0].format.video;
    OMX_VIDEO_PORTDEFINITIONTYPE& out = c->def[1].format.video;
    // The minimum and the actual count start equal, so a client may raise the number of buffers
    // but not lower it.
    c->def[0].nBufferCountActual = c->def[0].nBufferCountMin = g.inCount;
    c->def[1].nBufferCountActual = c->def[1].nBufferCountMin = g.outCountMin;
    in.nFrameWidth = out.nFrameWidth = g.inW;
    in.nFrameHeight = out.nFrameHeight = g.inH;
    // Frame rates are 16.16 fixed point, so 15 frames a second is 15 * 65536 = 983040.
    in.xFramerate = 15u << 16;
    if (img) {
        // Two image ports: JPEG in, NV12 out.
        c->def[0].eDomain = c->def[1].eDomain = OMX_PortDomainImage;
        c->def[0].format.image.eCompressionFormat = OMX_IMAGE_CodingJPEG;
        c->def[0].format.image.eColorFormat = OMX_COLOR_FormatUnused;
        c->def[0].nBufferSize = g.inSize;
        c->def[1].format.image.eCompressionFormat = OMX_IMAGE_CodingUnused;
        c->def[1].format.image.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
        c->def[1].nBufferSize = c->dimW * c->dimH * 3 / 2;
    } else if (!enc) {
        in.eCompressionFormat = OMX_VIDEO_CODINGTYPE(g.inCoding);
        c->def[0].nBufferSize = g.inSize;
        out.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
        c->def[1].nBufferSize = c->dimW * c->dimH * 3 / 2;
    } else {
        in.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
        // The encoder's input is a raw picture without padding: 320x240 needs 115200 bytes.
        c->def[0].nBufferSize = g.inW * g.inH * 3 / 2;
        out.eCompressionFormat = OMX_VIDEO_CodingAVC;
        c->def[1].nBufferSize = 4096;
    }
    c->tm = TiledMemoryOpen();
    c->handle.nSize = sizeof c->handle;
    c->handle.pComponentPrivate = c;
    c->handle.GetParameter = GetParameter;
    c->handle.SetParameter = SetParameter;
    c->handle.GetState = GetState;
    c->handle.SendCommand = SendCommand;
    c->handle.UseBuffer = UseBuffer;
    c->handle.AllocateBuffer = AllocateBuffer;
    c->handle.FreeBuffer = FreeBuffer;
    c->handle.EmptyThisBuffer = EmptyThisBuffer;
    c->handle.FillThisBuffer = FillThisBuffer;
    // Auto-reset and initially unsignalled: a successful wait clears it, and a signal sent while
    // the thread is busy is kept for its next wait.
    c->ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Started last, after the ports, the function table and the event are in place, because the
    // thread uses the component as soon as it runs.
    c->thread = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD { return thread_main(p); }, c, 0, nullptr);
    g_last = c;
    *ph = &c->handle;
    return OMX_ErrorNone;
}

// Stops the thread, then releases the buffers and the mapping client. It waits for the component's
// own thread, so calling it from one of the component's callbacks would wait forever.
OMX_FAKE_API OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE h) {
    // Audio handles are sorted out first, since of() would read their private pointer as a Comp.
    if (Halvo_OwnsHandle(h)) return Halvo_FreeHandle(h);
    Comp* c = of(h);
    if (!c) return OMX_ErrorBadParameter;
    {
        Guard lk(c->m);
        c->quit = true;
    }
    SetEvent(c->ev);
    // The thread must have ended before the buffers are deleted below, as a running pump() could
    // still be using them.
    WaitForSingleObject(c->thread, INFINITE);
    CloseHandle(c->thread);
    CloseHandle(c->ev);
    // Releases what the client did not free itself. These buffers are not counted in st.freeBuffer
    // or taken off st.live, so a test can still see that they were left over.
    for (Buf* b : c->bufs) {
        if (b->twoD) TiledMemoryUnmap2D(c->tm, b->addr);
        delete b;
    }
    TiledMemoryClose(c->tm);
    // The stats stay readable after the filter is gone.
    static Comp* s_keep = nullptr;
    // One freed component is kept at a time, and freeing the next one deletes it. A reference from
    // stats() is therefore good until another component is freed.
    if (s_keep && s_keep != c) delete s_keep;
    s_keep = c;
    return OMX_ErrorNone;
}

}  // extern "C"
