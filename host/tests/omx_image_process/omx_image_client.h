// A client of the picture components on the host's OpenMAX core, as the
// image program, its board tests and its benchmark drive them: the handle
// with callbacks that record what comes back, commands waited for in board
// time, port definitions, buffers in the host's tiled memory (1-D blocks
// and luma/chroma pairs), and the calls that send buffers.
#pragma once
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_IVCommon.h"
#include "OMX_Image.h"
#include "OMX_VK_Video.h"
#include "OMX_Video.h"
#include "board/scheduler.h"
#include "../omx_client/omx_client.h"
#include "memmgr.h"
#include "omx_image_process.h"

namespace omximg {

constexpr const char* kPostProc = "OMX.VK.CORVAN1.VIDEO.POSTPROC";
constexpr const char* kJpegDec = "OMX.VK.CORVAN1.IMAGE.JPEGD";
constexpr uint32_t kPage = 4096;
using omx_client::kWaitNs;
using omx_client::rec;

struct Event {
    OMX_EVENTTYPE e;
    OMX_U32 d1, d2;
};

// A buffer as it came back, read at the callback.
struct Done {
    OMX_BUFFERHEADERTYPE* b;
    OMX_U32 nFilledLen, nFlags;
    OMX_U32 nOffset;
    uint64_t tNs;   // board time of the callback
};

// One buffer of ours: its header and its blocks' firmware addresses.
struct Buffer {
    OMX_BUFFERHEADERTYPE* hdr = nullptr;
    OMX_U32 port = 0;
    uint32_t fw = 0, fwChroma = 0;   // fwChroma: the pair's second block
    uint32_t bytes = 0;
    bool atComponent = false;   // sent, not back yet
};

class Client {
public:
    Client(const OmxImage_Api* api, sim::Scheduler& clock) : api_(api), clock_(clock), wake_(clock) {}
    ~Client() { release(); }

    const OmxImage_Api* api() const { return api_; }
    OMX_HANDLETYPE h = nullptr;
    std::deque<Buffer> buffers;   // stable addresses
    std::vector<std::string> log;   // "event E D1 D2", "empty LEN FLAGS", "fill LEN FLAGS"

    OMX_ERRORTYPE get(const char* name) {
        OMX_CALLBACKTYPE cb = {on_event, on_empty, on_fill};
        return api_->GetHandle(&h, const_cast<char*>(name), this, &cb);
    }
    // Buffers freed, handle freed (in whatever state the component is).
    OMX_ERRORTYPE release() {
        for (Buffer& b : buffers) {
            if (h && b.hdr) OMX_FreeBuffer(h, b.port, b.hdr);
            if (b.fw) api_->TiledFree(b.fw);
        }
        buffers.clear();
        OMX_ERRORTYPE e = OMX_ErrorNone;
        if (h) e = api_->FreeHandle(h);
        h = nullptr;
        return e;
    }

    // ---- what came back ---------------------------------------------------------------
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lk(m_);
        return events_;
    }
    size_t mark() {
        std::lock_guard<std::mutex> lk(m_);
        return events_.size();
    }
    bool heard(OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, size_t from = 0) {
        std::lock_guard<std::mutex> lk(m_);
        for (size_t i = from; i < events_.size(); ++i)
            if (events_[i].e == e && events_[i].d1 == d1 && events_[i].d2 == d2) return true;
        return false;
    }
    int count(OMX_EVENTTYPE e, size_t from = 0) {
        std::lock_guard<std::mutex> lk(m_);
        int n = 0;
        for (size_t i = from; i < events_.size(); ++i) n += events_[i].e == e;
        return n;
    }
    // Takes what came back since the last call.
    std::deque<Done> take_filled() {
        std::lock_guard<std::mutex> lk(m_);
        std::deque<Done> d;
        d.swap(filled_);
        return d;
    }
    std::deque<Done> take_emptied() {
        std::lock_guard<std::mutex> lk(m_);
        std::deque<Done> d;
        d.swap(emptied_);
        return d;
    }
    size_t filled_waiting() {
        std::lock_guard<std::mutex> lk(m_);
        return filled_.size();
    }
    size_t emptied_waiting() {
        std::lock_guard<std::mutex> lk(m_);
        return emptied_.size();
    }
    // Waits in board time until pred holds (false when nothing more came
    // within the wait).
    bool until(const std::function<bool()>& pred, uint64_t ns = kWaitNs) {
        for (;;) {
            if (pred()) return true;
            if (!wake_.wait(ns)) return pred();
        }
    }
    // Lets the board run for `ns` of board time (what may still come, comes).
    void settle(uint64_t ns) {
        while (wake_.wait(ns)) {
        }
    }

    // ---- commands -----------------------------------------------------------------------
    // Sends the command and waits for its completion or an error event.
    OMX_ERRORTYPE command(OMX_COMMANDTYPE c, OMX_U32 param, const std::function<void()>& meanwhile = nullptr) {
        const size_t from = mark();
        OMX_ERRORTYPE e = OMX_SendCommand(h, c, param, nullptr);
        if (e != OMX_ErrorNone) return e;
        if (meanwhile) meanwhile();
        return wait_done(c, param, from);
    }
    OMX_ERRORTYPE wait_done(OMX_COMMANDTYPE c, OMX_U32 param, size_t from) {
        OMX_ERRORTYPE err = OMX_ErrorNone;
        const bool done = until([&] {
            std::lock_guard<std::mutex> lk(m_);
            for (size_t i = from; i < events_.size(); ++i) {
                if (events_[i].e == OMX_EventCmdComplete && events_[i].d1 == OMX_U32(c) && events_[i].d2 == param)
                    return true;
                if (events_[i].e == OMX_EventError) {
                    err = OMX_ERRORTYPE(events_[i].d1);
                    return true;
                }
            }
            return false;
        });
        return !done ? OMX_ErrorTimeout : err;
    }

    // ---- ports ----------------------------------------------------------------------------
    OMX_PARAM_PORTDEFINITIONTYPE def(OMX_U32 port) {
        auto d = rec<OMX_PARAM_PORTDEFINITIONTYPE>(port);
        OMX_GetParameter(h, OMX_IndexParamPortDefinition, &d);
        return d;
    }
    OMX_ERRORTYPE set_def(const OMX_PARAM_PORTDEFINITIONTYPE& d) {
        OMX_PARAM_PORTDEFINITIONTYPE c = d;
        return OMX_SetParameter(h, OMX_IndexParamPortDefinition, &c);
    }
    // Video-domain frame (the post-processor's ports).
    OMX_ERRORTYPE set_video(OMX_U32 port, OMX_U32 w, OMX_U32 hgt, OMX_U32 count = 0) {
        OMX_PARAM_PORTDEFINITIONTYPE d = def(port);
        d.format.video.nFrameWidth = w;
        d.format.video.nFrameHeight = hgt;
        if (count) d.nBufferCountActual = count;
        return set_def(d);
    }
    // Image-domain frame (the decoder's output port).
    OMX_ERRORTYPE set_image(OMX_U32 port, OMX_U32 w, OMX_U32 hgt, OMX_COLOR_FORMATTYPE c, OMX_U32 count = 0,
                            OMX_U32 slice = 0) {
        OMX_PARAM_PORTDEFINITIONTYPE d = def(port);
        d.format.image.nFrameWidth = w;
        d.format.image.nFrameHeight = hgt;
        d.format.image.nSliceHeight = slice;
        if (port == 1) {
            d.format.image.eCompressionFormat = OMX_IMAGE_CodingUnused;
            d.format.image.eColorFormat = c;
        }
        if (count) d.nBufferCountActual = count;
        return set_def(d);
    }

    // ---- buffers --------------------------------------------------------------------------
    // A 1-D block of `bytes` (whole pages), given to the port with UseBuffer.
    Buffer* use_1d(OMX_U32 port, uint32_t bytes, uint32_t headerSize = 0) {
        MemMgr_BlockDesc d = {};
        d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
        d.dim.len = (bytes + kPage - 1) / kPage * kPage;
        if (api_->TiledAlloc(3, &d, 1) == 0) return nullptr;
        Buffer b;
        b.port = port;
        b.fw = d.reserved;
        b.bytes = bytes;
        uint32_t desc[2] = {b.fw, 0};
        if (OMX_UseBuffer(h, &b.hdr, port, nullptr, headerSize ? headerSize : bytes, reinterpret_cast<OMX_U8*>(desc)) !=
            OMX_ErrorNone) {
            api_->TiledFree(b.fw);
            return nullptr;
        }
        std::lock_guard<std::mutex> lk(m_);
        buffers.push_back(b);
        return &buffers.back();
    }
    // A luma (8-bit view) and chroma (16-bit view) pair of a w x h picture.
    Buffer* use_pair(OMX_U32 port, uint32_t w, uint32_t hgt, uint32_t headerSize) {
        MemMgr_BlockDesc pair[2] = {};
        pair[0].pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
        pair[0].dim.area.width = uint16_t(w);
        pair[0].dim.area.height = uint16_t(hgt);
        pair[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
        pair[1].dim.area.width = uint16_t(w / 2);
        pair[1].dim.area.height = uint16_t(hgt / 2);
        if (api_->TiledAlloc(3, pair, 2) == 0) return nullptr;
        Buffer b;
        b.port = port;
        b.fw = pair[0].reserved;
        b.fwChroma = pair[1].reserved;
        b.bytes = headerSize;
        uint32_t desc[2] = {b.fw, 1};
        if (OMX_UseBuffer(h, &b.hdr, port, nullptr, headerSize, reinterpret_cast<OMX_U8*>(desc)) != OMX_ErrorNone) {
            api_->TiledFree(b.fw);
            return nullptr;
        }
        std::lock_guard<std::mutex> lk(m_);
        buffers.push_back(b);
        return &buffers.back();
    }
    Buffer* of(OMX_BUFFERHEADERTYPE* hdr) {
        for (Buffer& b : buffers)
            if (b.hdr == hdr) return &b;
        return nullptr;
    }
    uint8_t* host(const Buffer& b) { return static_cast<uint8_t*>(api_->HostView(b.fw)); }
    std::vector<Buffer*> on_port(OMX_U32 port) {
        std::vector<Buffer*> v;
        for (Buffer& b : buffers)
            if (b.port == port) v.push_back(&b);
        return v;
    }
    OMX_ERRORTYPE empty(Buffer& b, const uint8_t* data, size_t len, OMX_U32 flags = 0) {
        if (len > b.bytes) return OMX_ErrorOverflow;
        if (len) std::memcpy(host(b), data, len);
        b.hdr->nFilledLen = OMX_U32(len);
        b.hdr->nOffset = 0;
        b.hdr->nFlags = flags;
        set_sent(b, true);
        OMX_ERRORTYPE e = OMX_EmptyThisBuffer(h, b.hdr);
        if (e != OMX_ErrorNone) set_sent(b, false);
        return e;
    }
    OMX_ERRORTYPE fill(Buffer& b) {
        b.hdr->nFilledLen = 0;
        b.hdr->nOffset = 0;
        b.hdr->nFlags = 0;
        set_sent(b, true);
        OMX_ERRORTYPE e = OMX_FillThisBuffer(h, b.hdr);
        if (e != OMX_ErrorNone) set_sent(b, false);
        return e;
    }
    bool at_component(const Buffer& b) {
        std::lock_guard<std::mutex> lk(m_);
        return b.atComponent;
    }
    // Frees the buffers of the ports (the component on its way to Loaded).
    void free_buffers() {
        for (Buffer& b : buffers) {
            if (b.hdr) OMX_FreeBuffer(h, b.port, b.hdr);
            if (b.fw) api_->TiledFree(b.fw);
        }
        buffers.clear();
    }
    // Frees the buffers of one port (the port on its way to disabled).
    void free_port(OMX_U32 port) {
        for (auto it = buffers.begin(); it != buffers.end();) {
            if (it->port != port) {
                ++it;
                continue;
            }
            if (it->hdr) OMX_FreeBuffer(h, it->port, it->hdr);
            if (it->fw) api_->TiledFree(it->fw);
            it = buffers.erase(it);
        }
    }
    // Loaded to Idle with these buffers made meanwhile, and Idle to Executing.
    OMX_ERRORTYPE to_idle(const std::function<bool()>& make) {
        const size_t from = mark();
        OMX_ERRORTYPE e = OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
        if (e != OMX_ErrorNone) return e;
        if (!make()) return OMX_ErrorInsufficientResources;
        return wait_done(OMX_CommandStateSet, OMX_StateIdle, from);
    }
    OMX_ERRORTYPE to_loaded() {
        const size_t from = mark();
        OMX_ERRORTYPE e = OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
        if (e != OMX_ErrorNone) return e;
        free_buffers();
        return wait_done(OMX_CommandStateSet, OMX_StateLoaded, from);
    }

    // The NV12 picture (w x h) of an output: a pair, or a 1-D block whose
    // planes have lines `pitch` bytes apart, the chroma after `pitch` x h.
    std::vector<uint8_t> nv12(const Buffer& b, uint32_t w, uint32_t hgt, uint32_t pitch) {
        std::vector<uint8_t> v(size_t(w) * hgt * 3 / 2);
        for (uint32_t y = 0; y < hgt + hgt / 2; ++y) {
            const uint8_t* row;
            if (b.fwChroma)
                row = static_cast<const uint8_t*>(y < hgt ? api_->HostRow(b.fw, 0, y) : api_->HostRow(b.fwChroma, 0, y - hgt));
            else
                row = host(b) + size_t(y) * pitch;
            if (!row) return {};
            std::memcpy(&v[size_t(y) * w], row, w);
        }
        return v;
    }

private:
    static OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
        auto* c = static_cast<Client*>(app);
        {
            std::lock_guard<std::mutex> lk(c->m_);
            c->events_.push_back({e, d1, d2});
            char line[64];
            std::snprintf(line, sizeof line, "event %u 0x%x %u", unsigned(e), unsigned(d1), unsigned(d2));
            c->log.push_back(line);
        }
        c->wake_.set();
        return OMX_ErrorNone;
    }
    void set_sent(Buffer& b, bool v) {
        std::lock_guard<std::mutex> lk(m_);
        b.atComponent = v;
    }
    // Under m_: the buffer of a header is back.
    void back(OMX_BUFFERHEADERTYPE* hdr) {
        for (Buffer& b : buffers)
            if (b.hdr == hdr) b.atComponent = false;
    }
    static OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
        auto* c = static_cast<Client*>(app);
        {
            std::lock_guard<std::mutex> lk(c->m_);
            c->back(b);
            c->emptied_.push_back({b, b->nFilledLen, b->nFlags, b->nOffset, c->clock_.now_ns()});
            char line[64];
            std::snprintf(line, sizeof line, "empty %u 0x%x", unsigned(b->nFilledLen), unsigned(b->nFlags));
            c->log.push_back(line);
        }
        c->wake_.set();
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE* b) {
        auto* c = static_cast<Client*>(app);
        {
            std::lock_guard<std::mutex> lk(c->m_);
            c->back(b);
            c->filled_.push_back({b, b->nFilledLen, b->nFlags, b->nOffset, c->clock_.now_ns()});
            char line[64];
            std::snprintf(line, sizeof line, "fill %u 0x%x", unsigned(b->nFilledLen), unsigned(b->nFlags));
            c->log.push_back(line);
        }
        c->wake_.set();
        return OMX_ErrorNone;
    }

    const OmxImage_Api* api_;
    sim::Scheduler& clock_;
    sim::BoardEvent wake_;
    std::mutex m_;
    std::vector<Event> events_;
    std::deque<Done> filled_, emptied_;
};

}  // namespace omximg
