// OmxAacProbe: Loaded -> Idle -> Executing, one buffer each way, Pause ->
// Idle -> Loaded, then the profile the component reports. Every wait for
// the component is bounded (kOmxAacProbeWaitMs of board time); the
// component is freed on every way out.
#include "filters/aac_probe.h"

#include <cstdarg>
#include <cstring>

#include "OMX_Audio.h"
#include "OMX_Component.h"
#include "OMX_Core.h"

namespace {

// Learns an AAC stream's profile by pushing one buffer of it through a decoder component and
// asking the component what it found. OmxAacProbe drives the state changes from the calling
// thread, while the three callbacks receive the context as their application pointer and turn the
// component's answers into events. The probe waits for those events one at a time, so each command
// must be answered before the next one is sent. A failure after the first event exists jumps to
// one cleanup block, which uses null handles and the inited flag to tell what there is to release.
constexpr OMX_VERSIONTYPE kV110 = {{1, 1, 0, 0}};
const char kComponent[] = "OMX.VK.HALVO.AUDIO.AACHEAD";

void trace(LPCWSTR fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    NKDbgVPrintfW(fmt, ap);
    va_end(ap);
}

// For a completed command d1 is the command. Only state changes signal events[0], and the state
// reached is not compared, so the probe may have just one state command outstanding. An error
// event is traced and signals nothing; if no completion follows it, the pending wait runs out its
// time and the probe fails.
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    auto* ctx = static_cast<OmxAacProbeContext*>(app);
    if (e == OMX_EventCmdComplete) {
        trace(u"[OMX]OMX_EventCmdComplete:%x\r\n", unsigned(d1));
        if (d1 == OMX_CommandStateSet) SetEvent(ctx->events[0]);
    } else if (e == OMX_EventError) {
        trace(u"[OMX]OMX_EventError:%x\r\n", unsigned(d1));
    } else {
        trace(u"[OMX]EventHandler:%d,%x\r\n", int(e), unsigned(d2));
    }
    return OMX_ErrorNone;
}
// The component has returned the input buffer. The null checks on h serve the trace alone; the
// event is set either way.
OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    trace(u"[OMX]EmptyBufferDone:HDR=%p BUF=%p FILLEDLEN=%d OFFSET=%d\r\n", h, h ? h->pBuffer : nullptr,
          h ? int(h->nFilledLen) : 0, h ? int(h->nOffset) : 0);
    SetEvent(static_cast<OmxAacProbeContext*>(app)->events[1]);
    return OMX_ErrorNone;
}
OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* h) {
    trace(u"[OMX]FillBufferDone:HDR=%p BUF=%p FILLEDLEN=%d OFFSET=%d\r\n", h, h ? h->pBuffer : nullptr,
          h ? int(h->nFilledLen) : 0, h ? int(h->nOffset) : 0);
    SetEvent(static_cast<OmxAacProbeContext*>(app)->events[2]);
    return OMX_ErrorNone;
}

// OpenMAX checks the size and version of a parameter structure before it uses the rest, so each
// one passes through here before its first OMX_GetParameter. T must be a plain structure that can
// be zeroed bytewise. Port 0 is the input and port 1 the output.
template <class T>
void init(T& s, OMX_U32 port) {
    memset(&s, 0, sizeof s);
    s.nSize = sizeof s;
    s.nVersion = kV110;
    s.nPortIndex = port;
}

// The events reset themselves, so a successful wait also consumes the signal and the same event
// can serve the next state change. A timeout and a failed wait both give false.
bool waited(HANDLE e) { return WaitForSingleObject(e, kOmxAacProbeWaitMs) == WAIT_OBJECT_0; }

}  // namespace

// The context needs no preparation by the caller: it is cleared here, and its handles are closed
// and null again on return. *profile is written only on the way to S_OK, so a failed probe leaves
// the caller's value alone.
HRESULT OmxAacProbe(OmxAacProbeContext* ctx, uint32_t rate, uint32_t channels, uint32_t* profile, const uint8_t* data,
                    uint32_t length, uint32_t streamFormat) {
    if (!ctx || !profile) return E_FAIL;
    trace(u"[OMX]FindAACType:FREQ=%d CHANNEL=%d, FRMSIZE=%d\r\n", int(rate), int(channels), int(length));
    memset(ctx, 0, sizeof *ctx);
    HRESULT result = E_FAIL;
    bool inited = false;
    OMX_HANDLETYPE h = nullptr;
    OMX_BUFFERHEADERTYPE *in = nullptr, *out = nullptr;
    for (int i = 0; i < 3; ++i) {
        ctx->events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!ctx->events[i]) {
            // With no first event there is nothing to release yet. A later failure goes through
            // the cleanup, which closes the events already made.
            if (i == 0) return E_FAIL;
            goto done;
        }
    }
    {
        // The initialised locals live in this inner block because C++ forbids a goto from jumping
        // over an initialisation into its scope; at the done label they are already out of scope.
        trace(u"[OMX]OMX_INIT\r\n");
        if (OMX_Init() != OMX_ErrorNone) goto done;
        inited = true;
        OMX_CALLBACKTYPE cb{on_event, on_empty, on_fill};
        trace(u"[OMX]OMX_GetHandle OMX.VK.HALVO.AUDIO.AACHEAD\r\n");
        if (OMX_GetHandle(&h, const_cast<char*>(kComponent), ctx, &cb) != OMX_ErrorNone || !h) {
            // A failed call may have left something in h; null keeps the cleanup from freeing it.
            h = nullptr;
            trace(u"[OMX]OMX_GetHandle OMX.VK.HALVO.AUDIO.AACHEAD FAILED!!!\r\n");
            goto done;
        }
        OMX_STATETYPE st = OMX_StateInvalid;
        // OpenMAX accepts port parameters such as the AAC settings below in the Loaded state, so
        // any other starting state ends the probe.
        if (OMX_GetState(h, &st) != OMX_ErrorNone || st != OMX_StateLoaded) goto done;
        OMX_PARAM_PORTDEFINITIONTYPE def[2];
        init(def[0], 0);
        init(def[1], 1);
        OMX_AUDIO_PARAM_AACPROFILETYPE aac;
        init(aac, 0);
        trace(u"[OMX]OMX_GetParameter OMX_IndexParamPortDefinition OMX_PORTINDEX_INPUT\r\n");
        if (OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def[0]) != OMX_ErrorNone) goto done;
        trace(u"[OMX]OMX_GetParameter OMX_IndexParamPortDefinition OMX_PORTINDEX_OUTPUT\r\n");
        if (OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def[1]) != OMX_ErrorNone) goto done;
        trace(u"[OMX]OMX_GetParameter OMX_IndexParamAudioAac OMX_PORTINDEX_INPUT\r\n");
        if (OMX_GetParameter(h, OMX_IndexParamAudioAac, &aac) != OMX_ErrorNone) goto done;
        // The structure was filled by the component first, so the fields not set here keep its own
        // values. The LC profile is just a starting value; the answer is read back after decoding.
        aac.nChannels = channels;
        aac.nSampleRate = rate;
        aac.eAACProfile = OMX_AUDIO_AACObjectLC;
        aac.eAACStreamFormat = OMX_AUDIO_AACSTREAMFORMATTYPE(streamFormat);
        trace(u"[OMX]OMX_SetParameter OMX_IndexParamAudioAac OMX_PORTINDEX_INPUT\r\n");
        if (OMX_SetParameter(h, OMX_IndexParamAudioAac, &aac) != OMX_ErrorNone) {
            trace(u"[OMX]OMX_SetParameter OMX_IndexParamAudioAac OMX_PORTINDEX_INPUT : FAILED\r\n");
            goto done;
        }
        trace(u"[OMX]OMX_SendCommand OMX_CommandStateSet OMX_StateIdle\r\n");
        // The move from Loaded to Idle completes only once the enabled ports have their buffers.
        // The wait for it therefore comes after both allocations; waiting here would run into the
        // timeout.
        if (OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr) != OMX_ErrorNone) goto done;
        // Read again after the AAC parameters were set, so the allocations use the buffer sizes
        // the component reports now.
        if (OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def[0]) != OMX_ErrorNone ||
            OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def[1]) != OMX_ErrorNone)
            goto done;
        trace(u"[OMX]OMX_AllocateBuffer OMX_PORTINDEX_INPUT %d\r\n", int(def[0].nBufferSize));
        if (OMX_AllocateBuffer(h, &in, 0, nullptr, def[0].nBufferSize) != OMX_ErrorNone || !in) goto done;
        trace(u"[OMX]OMX_AllocateBuffer OMX_PORTINDEX_OUTPUT %d\r\n", int(def[1].nBufferSize));
        if (OMX_AllocateBuffer(h, &out, 1, nullptr, def[1].nBufferSize) != OMX_ErrorNone || !out) goto done;
        if (!waited(ctx->events[0])) goto done;
        trace(u"[OMX]OMX_SendCommand OMX_CommandStateSet OMX_StateExecuting\r\n");
        if (OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr) != OMX_ErrorNone ||
            !waited(ctx->events[0]))
            goto done;
        // The data, cut to the component's input buffer.
        const uint32_t room = in->nAllocLen < def[0].nBufferSize ? in->nAllocLen : def[0].nBufferSize;
        // With nAllocLen 2048, nBufferSize 4096 and length 3000, room is 2048 and n is 2048; the
        // last 952 bytes are not probed.
        const uint32_t n = length < room ? length : room;
        if (data && n) memcpy(in->pBuffer, data, n);
        in->nOffset = 0;
        in->nFilledLen = n;
        trace(u"[OMX]OMX_EmptyThisBuffer %p %p %d \r\n", in, in->pBuffer, int(n));
        if (OMX_EmptyThisBuffer(h, in) != OMX_ErrorNone) goto done;
        trace(u"[OMX]OMX_FillThisBuffer %p %p %d \r\n", out, out->pBuffer, int(out->nAllocLen));
        if (OMX_FillThisBuffer(h, out) != OMX_ErrorNone) goto done;
        // Both buffers are handed over before either wait. The answers may come in any order,
        // since each has its own event, which stays signalled until it is waited for.
        if (!waited(ctx->events[1]) || !waited(ctx->events[2])) goto done;
        trace(u"[OMX]OMX_SendCommand OMX_CommandStateSet OMX_StatePause\r\n");
        if (OMX_SendCommand(h, OMX_CommandStateSet, OMX_StatePause, nullptr) != OMX_ErrorNone ||
            !waited(ctx->events[0]))
            goto done;
        if (OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr) != OMX_ErrorNone || !waited(ctx->events[0]))
            goto done;
        trace(u"[OMX]OMX_SendCommand OMX_CommandStateSet OMX_StateLoaded\r\n");
        // The reverse of the way up: Idle to Loaded completes only when the buffers are freed, so
        // the wait for it stands after both OMX_FreeBuffer calls.
        if (OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr) != OMX_ErrorNone) goto done;
        trace(u"[OMX]OMX_FreeBuffer OMX_PORTINDEX_INPUT %p\r\n", in);
        // The result is kept rather than tested at once, so the output buffer is freed even when
        // this call fails. Both pointers are cleared so that the cleanup cannot free a buffer
        // twice.
        OMX_ERRORTYPE e1 = OMX_FreeBuffer(h, 0, in);
        in = nullptr;
        trace(u"[OMX]OMX_FreeBuffer OMX_PORTINDEX_OUTPUT %p\r\n", out);
        OMX_ERRORTYPE e2 = OMX_FreeBuffer(h, 1, out);
        out = nullptr;
        if (e1 != OMX_ErrorNone || e2 != OMX_ErrorNone || !waited(ctx->events[0])) goto done;
        // Cleared again so that the profile comes from the component's answer and not from the LC
        // value left in the structure.
        init(aac, 0);
        if (OMX_GetParameter(h, OMX_IndexParamAudioAac, &aac) != OMX_ErrorNone) goto done;
        *profile = uint32_t(aac.eAACProfile);
        trace(u"AAC INFO: Channel Count = %d\r\n", int(channels));
        trace(u"AAC INFO: Sampling Freq = %d\r\n", int(rate));
        trace(u"AAC INFO: AAC PROFILE = %d\r\n", int(aac.eAACProfile));
        result = S_OK;
    }
done:
    if (h) {
        // Buffers still registered go with the component.
        if (in) OMX_FreeBuffer(h, 0, in);
        if (out) OMX_FreeBuffer(h, 1, out);
        OMX_FreeHandle(h);
    }
    // Balances a successful OMX_Init, and only after the handle is gone. The events are closed
    // last, because the component's callbacks can signal them for as long as it exists.
    if (inited) OMX_Deinit();
    for (HANDLE& e : ctx->events)
        if (e) CloseHandle(e), e = nullptr;
    return result;
}
