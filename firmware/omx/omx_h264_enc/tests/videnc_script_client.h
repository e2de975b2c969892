// The client side of the video encoders' scripted-codec test images: the
// failed-check notes the board test reads back (h264venc_script_control.h),
// what the client heard, board-time waits, and an encoder client over the
// component's private context P with tiled inputs and one-dimensional
// outputs.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_VK_Video.h"
#include "h264venc_script_control.h"
#include "omx_base.h"
#include "thalos.h"

// Lets test code on the board act as an OpenMAX client of a video encoder. Client creates the
// component, hands it buffers and sends commands; the callbacks append what comes back to g_heard,
// and wait_board() polls that record until the expected answer is there. Failed checks do not stop
// the image: note() counts them and appends a text line in the control area for the board test to
// read.
extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace videncscript {

// The words are volatile because the board test reads them from outside this program, so every
// access must really reach memory.
inline volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(h264vencscript::kControl)); }

// Counts a failure and appends its line behind the text already there, which requires the area to
// start out zeroed. When the text area is full, snprintf cuts the line and keeps the terminator,
// while the counter still goes up.
inline void note(int line, const char* what) {
    ctl()[h264vencscript::kFailures] = ctl()[h264vencscript::kFailures] + 1;
    char* text = reinterpret_cast<char*>(uintptr_t(h264vencscript::kControl + h264vencscript::kTextOffset));
    const size_t used = strnlen(text, h264vencscript::kTextSize);
    snprintf(text + used, h264vencscript::kTextSize - used, "line %d: %s\n", line, what);
}
// Notes the failure and carries on. The do-while form makes it one statement, so it can stand in
// an if without braces.
#define CHECK(cond)                         \
    do {                                    \
        if (!(cond)) note(__LINE__, #cond); \
    } while (0)
// Leaves the calling function after a failure, so it fits only functions returning void, and code
// behind it, such as a close(), is skipped.
#define REQUIRE(cond)             \
    do {                          \
        if (!(cond)) {            \
            note(__LINE__, #cond); \
            return;               \
        }                         \
    } while (0)


// The vectors run in parallel: data2[i] belongs to events[i], and filledLen[i], filledFlags[i] and
// filledStamp[i] to filled[i]. Header values are copied at the time of the callback because fill()
// and empty() overwrite the same headers later.
struct Heard {
    std::vector<std::pair<OMX_U32, OMX_U32>> events;   // (event, data1)
    std::vector<OMX_U32> data2;
    std::vector<OMX_BUFFERHEADERTYPE*> emptied, filled;
    std::vector<OMX_U32> filledLen, filledFlags, emptiedOffset;
    std::vector<OMX_TICKS> filledStamp;
};
// One record for the whole image: several clients add to it, and nothing here clears it. Waits
// therefore compare with a count taken beforehand.
inline Heard g_heard;

inline OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    g_heard.events.emplace_back(e, d1);
    g_heard.data2.push_back(d2);
    return OMX_ErrorNone;
}
inline OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE* b) {
    g_heard.emptied.push_back(b);
    g_heard.emptiedOffset.push_back(b->nOffset);
    return OMX_ErrorNone;
}
inline OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE* b) {
    g_heard.filled.push_back(b);
    g_heard.filledLen.push_back(b->nFilledLen);
    g_heard.filledFlags.push_back(b->nFlags);
    g_heard.filledStamp.push_back(b->nTimeStamp);
    return OMX_ErrorNone;
}

// Sleeps between tries so that the component's task gets to run. After the last sleep the
// condition is tried once more, so an answer arriving then still counts.
inline bool wait_board(const std::function<bool()>& pred, int ms = 3000) {
    for (int k = 0; k < ms; ++k) {
        if (pred()) return true;
        Thalos_TaskSleep(1);
    }
    return pred();
}

inline size_t count(OMX_U32 e, OMX_U32 d1) {
    size_t n = 0;
    for (const auto& x : g_heard.events) n += x.first == e && x.second == d1;
    return n;
}

inline constexpr uint32_t kLuma8 = 0x60000000u, kChroma16 = 0x68000000u, kPage = 0x78000000u;

// Plain memory of this image for outputs (not a tiled view).
inline uint8_t g_outMem[4][25344 + 64];

// An encoder with nIn tiled inputs and nOut outputs (addresses only for the
// inputs: the scripted codec never touches them).
template <class P>
struct Client {
    const char* name = nullptr;
    OMX_HANDLETYPE h = nullptr;
    std::vector<OMX_BUFFERHEADERTYPE*> in, out;
    OMX_COMPONENTTYPE* c() { return static_cast<OMX_COMPONENTTYPE*>(h); }
    P* p() { return static_cast<P*>(c()->pComponentPrivate); }
    uint32_t lumaBase = kLuma8, outBase = kPage;   // outBase 0: plain memory of this image

    bool create(OMX_U32 nIn, OMX_U32 nOut) {
        OMX_CALLBACKTYPE cb = {on_event, on_empty, on_fill};
        if (OMX_GetHandle(&h, const_cast<char*>(name), nullptr, &cb) != OMX_ErrorNone) {
            note(__LINE__, "GetHandle");
            return false;
        }
        for (OMX_U32 port = 0; port < 2; ++port) {
            OMX_PARAM_PORTDEFINITIONTYPE d;
            memset(&d, 0, sizeof d);
            d.nSize = sizeof d;
            d.nVersion.nVersion = 0x101;
            d.nPortIndex = port;
            c()->GetParameter(h, OMX_IndexParamPortDefinition, &d);
            // Only the buffer count changes; the rest of the definition goes back as it was read.
            d.nBufferCountActual = port == 0 ? nIn : nOut;
            c()->SetParameter(h, OMX_IndexParamPortDefinition, &d);
        }
        return true;
    }
    bool state(OMX_STATETYPE s) {
        // Completions of earlier commands stay in g_heard, so only a count above this one shows
        // that the new command finished. It must be taken before sending, since the answer may
        // come at once.
        const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
        c()->SendCommand(h, OMX_CommandStateSet, s, nullptr);
        return wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; });
    }
    // Input k: luma and chroma planes 1 MB apart per buffer.
    bool use_input(OMX_U32 k) {
        OMX_BUFFERHEADERTYPE* b = nullptr;
        auto* y = reinterpret_cast<OMX_U8*>(uintptr_t(lumaBase + k * 0x100000u));
        // At least one 176 by 144 picture of 38016 bytes, or more when the port asks for more.
        const OMX_U32 nSize = p()->tBase.pPortdefs[0]->nBufferSize > 38016 ? p()->tBase.pPortdefs[0]->nBufferSize : 38016;
        if (c()->UseBuffer(h, &b, 0, nullptr, nSize, y) != OMX_ErrorNone) {
            note(__LINE__, "UseBuffer(input)");
            return false;
        }
        // The chroma address can be set only now, because the header that carries it is made by
        // UseBuffer. Input 1 gets luma at 0x60100000 and chroma at 0x68100000.
        static_cast<OMX_VK_PLATFORMPRIVATE*>(b->pPlatformPrivate)->pUVBuffer =
            reinterpret_cast<void*>(uintptr_t(kChroma16 + k * 0x100000u));
        in.push_back(b);
        return true;
    }
    // To Idle with the buffers; false when Idle was not reached.
    bool to_idle() {
        const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
        const size_t errors = count(OMX_EventError, OMX_ErrorUndefined) + count(OMX_EventError, OMX_ErrorInsufficientResources);
        // The command goes out before the buffers: a component completes the step from Loaded to
        // Idle only once its ports have all their buffers, so waiting first would time out.
        c()->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
        if (in.empty()) {
            OMX_U32 nIn = p()->tBase.pPortdefs[0]->nBufferCountActual, nOut = p()->tBase.pPortdefs[1]->nBufferCountActual;
            for (OMX_U32 k = 0; k < nIn; ++k)
                if (!use_input(k)) return false;
            for (OMX_U32 k = 0; k < nOut; ++k) {
                OMX_BUFFERHEADERTYPE* b = nullptr;
                // Plain memory exists for four outputs, so with outBase 0 the output count must
                // not exceed 4.
                auto* m = outBase != 0 ? reinterpret_cast<OMX_U8*>(uintptr_t(outBase + k * 0x100000u)) : g_outMem[k];
                if (c()->UseBuffer(h, &b, 1, nullptr, 25344, m) != OMX_ErrorNone) {
                    note(__LINE__, "UseBuffer(output)");
                    return false;
                }
                out.push_back(b);
            }
        }
        // An error event also ends the wait, so a refused step does not use up the full time. The
        // second comparison then tells completion from error.
        return wait_board([&] {
            return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before ||
                   count(OMX_EventError, OMX_ErrorUndefined) + count(OMX_EventError, OMX_ErrorInsufficientResources) >
                       errors;
        }) && count(OMX_EventCmdComplete, OMX_CommandStateSet) > before;
    }
    bool open(OMX_U32 nIn, OMX_U32 nOut) {
        if (!create(nIn, nOut)) return false;
        if (!to_idle()) {
            note(__LINE__, "to Idle");
            return false;
        }
        if (!state(OMX_StateExecuting)) {
            note(__LINE__, "to Executing");
            return false;
        }
        return true;
    }
    void fill(OMX_BUFFERHEADERTYPE* b) {
        b->nFilledLen = 0;
        b->nFlags = 0;
        c()->FillThisBuffer(h, b);
    }
    void fill_all() {
        for (auto* b : out) fill(b);
    }
    void empty(OMX_U32 k, OMX_U32 nBytes = 38016, OMX_U32 flags = 0, OMX_U32 nOffset = 0) {
        // The index wraps around the inputs but the time stamp does not: with two inputs, empty(3)
        // sends in[1] stamped 1003, so reused buffers can still be told apart by frame.
        OMX_BUFFERHEADERTYPE* b = in[k % in.size()];
        b->nOffset = nOffset;
        b->nFilledLen = nBytes;
        b->nFlags = flags;
        b->nTimeStamp = 1000 + k;
        c()->EmptyThisBuffer(h, b);
    }
    // Back to Loaded and freed; true when the steps and the free passed.
    bool close() {
        const OMX_STATETYPE now = p()->tBase.tCurState;
        // Executing and Pause go through Idle first; from other states this step is skipped and
        // counts as passed.
        bool ok = (now != OMX_StateExecuting && now != OMX_StatePause) || state(OMX_StateIdle);
        if (p()->tBase.tCurState != OMX_StateLoaded) {
            const size_t before = count(OMX_EventCmdComplete, OMX_CommandStateSet);
            c()->SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
            // The buffers are freed after the command and before the wait, because Loaded is
            // reached only when the ports have given them up.
            for (auto* b : in) c()->FreeBuffer(h, 0, b);
            for (auto* b : out) c()->FreeBuffer(h, 1, b);
            // The wait stands before "&& ok" so that it runs even after an earlier failure; the
            // free below is written the same way, so the handle is released in any case.
            ok = wait_board([&] { return count(OMX_EventCmdComplete, OMX_CommandStateSet) > before; }) && ok;
        }
        ok = OMX_FreeHandle(h) == OMX_ErrorNone && ok;
        h = nullptr;
        return ok;
    }
};

// Compares totals since g_heard was last empty, not since the last call. The caller passes its own
// line, so the note points at the check that failed and not at this helper.
inline void expect_back(size_t inputs, size_t outputs, int line) {
    if (g_heard.emptied.size() != inputs || g_heard.filled.size() != outputs) {
        char t[96];
        snprintf(t, sizeof t, "back: %u of %u inputs, %u of %u outputs", unsigned(g_heard.emptied.size()),
                 unsigned(inputs), unsigned(g_heard.filled.size()), unsigned(outputs));
        note(line, t);
    }
}


}  // namespace videncscript
