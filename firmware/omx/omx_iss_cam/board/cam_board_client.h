// The camera component as the board test and the benchmark drive it from
// a host thread through the host's OpenMAX core (the picture program's
// client, omx_image_client.h): the camera in the memory-input video mode
// (12) with port 1 640 x 480 CbYCrY and port 2 640 x 480 NV12, ports 3, 4
// and 5 disabled, its buffers 1-D blocks of the host's tiled memory, and a
// count of every buffer sent and come back.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "OMX_Other.h"
#include "omx_image_client.h"
#include "omx_image_process.h"

namespace cambrd {

using omximg::Buffer;
using omximg::Client;
using omximg::Done;

constexpr const char* kCamera = "OMX.VK.CAMERA";
constexpr OMX_INDEXTYPE kCameraMode = OMX_INDEXTYPE(0x7F000025);   // the camera's mode parameter
constexpr uint32_t kW = 640, kH = 480;
constexpr uint32_t kInBytes = kW * kH * 2, kOutBytes = kW * kH * 3 / 2;

// setup(): the handle, the mode and the ports; idle(): to Idle with the
// ports' own count of buffers on ports 0, 1 and 2 (after `first`, run once
// the command is sent).
struct Camera {
    std::unique_ptr<Client> c;
    std::map<OMX_BUFFERHEADERTYPE*, int> sent, back;   // per header: sent to the component, come back

    Camera(const OmxImage_Api* api, sim::Scheduler& clock) : c(std::make_unique<Client>(api, clock)) {}

    OMX_ERRORTYPE mode(uint32_t m) {
        uint32_t s[3] = {12, 0x00000101u, m};
        return OMX_SetParameter(c->h, kCameraMode, s);
    }
    OMX_ERRORTYPE port(OMX_U32 p, OMX_COLOR_FORMATTYPE colour, OMX_U32 stride, OMX_U32 bytes) {
        OMX_PARAM_PORTDEFINITIONTYPE d = c->def(p);
        d.format.video.nFrameWidth = kW;
        d.format.video.nFrameHeight = kH;
        d.format.video.nStride = OMX_S32(stride);
        d.format.video.eColorFormat = colour;
        d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        d.bBuffersContiguous = OMX_FALSE;   // 1-D blocks, the second plane after the first
        if (bytes) d.nBufferSize = bytes;
        return c->set_def(d);
    }
    bool setup(bool handle = true) {
        if ((handle && c->get(kCamera) != OMX_ErrorNone) || mode(12) != OMX_ErrorNone) return false;
        if (port(1, OMX_COLOR_FormatCbYCrY, kW * 2, kInBytes) != OMX_ErrorNone ||
            port(2, OMX_COLOR_FormatYUV420PackedSemiPlanar, kW, 0) != OMX_ErrorNone)
            return false;
        for (OMX_U32 p : {3u, 4u, 5u})
            if (c->command(OMX_CommandPortDisable, p) != OMX_ErrorNone) return false;
        return true;
    }
    OMX_ERRORTYPE idle(const std::function<void()>& first = nullptr) {
        return c->to_idle([&] {
            if (first) first();
            for (OMX_U32 p : {0u, 1u, 2u}) {
                const OMX_PARAM_PORTDEFINITIONTYPE d = c->def(p);
                const uint32_t bytes = p == 2 ? kOutBytes : p == 1 ? kInBytes : d.nBufferSize;
                for (OMX_U32 k = 0; k < d.nBufferCountActual; ++k)
                    if (!c->use_1d(p, bytes)) return false;
            }
            return true;
        });
    }
    OMX_ERRORTYPE fill(Buffer& b) {
        const OMX_ERRORTYPE e = c->fill(b);
        if (e == OMX_ErrorNone) ++sent[b.hdr];
        return e;
    }
    OMX_ERRORTYPE empty(Buffer& b, const uint8_t* data, size_t len, OMX_TICKS t) {
        b.hdr->nTimeStamp = t;
        const OMX_ERRORTYPE e = c->empty(b, data, len);
        if (e == OMX_ErrorNone) ++sent[b.hdr];
        return e;
    }
    // The media-time update on the clock port: media time `m` now.
    OMX_ERRORTYPE clock(OMX_TICKS m) {
        OMX_VK_TIME_MEDIATIMEUPDATE t{};
        t.nMediaTimestamp = m;
        return empty(*c->on_port(0)[0], reinterpret_cast<const uint8_t*>(&t), sizeof t, 0);
    }
    std::deque<Done> filled() {
        std::deque<Done> d = c->take_filled();
        for (const Done& x : d) ++back[x.b];
        return d;
    }
    std::deque<Done> emptied() {
        std::deque<Done> d = c->take_emptied();
        for (const Done& x : d) ++back[x.b];
        return d;
    }
    // Every buffer sent came back exactly as often as it was sent.
    bool all_back_once() {
        filled();
        emptied();
        for (const auto& [h, n] : sent)
            if (back[h] != n) return false;
        for (const auto& [h, n] : back)
            if (sent[h] != n) return false;
        return true;
    }
};

}  // namespace cambrd
