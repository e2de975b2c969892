// A strict in-process OpenMAX component behind OMX_Init, OMX_GetHandle,
// OMX_FreeHandle and OMX_Deinit, for the codec filters' tests: a video
// decoder ("OMX.TEST.VIDDEC": H.264 in, NV12 out in two-dimensional tiled
// buffers), encoder ("OMX.TEST.VIDENC": NV12 camera buffers in, H.264 out
// in one-dimensional ones) or image decoder ("OMX.TEST.IMGDEC": two image
// ports, JPEG in, NV12 out in two-dimensional tiled buffers, with the
// image-port set-up indexes 0x7F000004 and 0x7F000002). State changes and port commands complete with
// OMX_EventCmdComplete on the component's own thread, only once their
// conditions hold (ports populated, buffers freed); every structure's size
// and version are checked. Faults are injected through Config.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"

namespace omxtest {

struct Config {
    uint32_t inW = 64, inH = 32;              // the decoder's picture (the encoder's camera)
    uint32_t inCount = 4, inSize = 4096;      // port 0
    uint32_t outCountMin = 2;                 // port 1 (actual = min + 1 by the filter)
    uint32_t outNOffset = 0;                  // nOffset of every filled output
    // PortSettingsChanged on port 1 when the first input arrives; the new
    // picture is newW x newH and its 2-D buffers newW x newH too.
    bool settingsChange = false;
    uint32_t newW = 96, newH = 48;
    bool settingsChangeOnPort0 = false;       // the same event, but for port 0 (to be ignored)
    bool flushNeverCompletes = false;
    bool disableNeverCompletes = false;       // a port disable is taken and never reported done
    bool keepOutputs = false;                 // never fills its output buffers
    int refuseUseBufferAt = -1;               // the n-th UseBuffer (0-based) is refused
    bool overfillOutput = false;              // nFilledLen beyond nAllocLen
    int portFormats = -1;                     // -1: the real list; n: n formats, none matching
    uint32_t errorEvent = 0;                  // sent with the first input
    uint32_t inCoding = 7;                    // the decoder's input coding (7 H.264, 5 WMV)
    bool noAudio = false;                     // the DSP's components are not there
    bool image = false;                       // make_filter asks for the image decoder
    bool no2DDimension = false;               // the 2-D dimension index is refused
    // The decoder keeps the last holdBack pictures (each in its output
    // buffer) until a later input or the end of stream pushes them out.
    uint32_t holdBack = 0;
    // How an input flagged OMX_BUFFERFLAG_EOS is answered, once it has an
    // output buffer beside it: the held pictures go out, then the flag on
    // that empty buffer (with the buffer-flag event after it), on the last
    // picture, only as the event, or never (the input is kept).
    enum class Eos { OnEmptyBuffer, OnLastPicture, EventOnly, Never } eos = Eos::OnEmptyBuffer;
    // The first output buffer it is given stays queued behind the others
    // (as a decoder keeps a spare buffer) until it takes picture spareFrame
    // (0-based; 0: no spare), however many rounds the others went meanwhile.
    uint32_t spareFrame = 0;
};

struct Stats {
    uint32_t etb = 0, ftb = 0, useBuffer = 0, freeBuffer = 0, formatQueries = 0;
    uint32_t flushes[2] = {0, 0}, disables = 0, enables = 0;
    std::vector<uint32_t> etbLens;
    std::vector<int64_t> etbStamps, ftbStamps;
    std::vector<std::vector<uint8_t>> etbData;   // the first bytes of each input
    std::vector<OMX_STATETYPE> states;           // every state reached
    uint32_t live = 0;                           // buffers registered now
    uint32_t portDefSets = 0;                    // port definitions set
    int32_t strides[2] = {0, 0};                 // nStride of the last port definition set, per port
    std::string role;                            // the standard component role set
    std::vector<uint32_t> sets;                  // indexes of the codec parameters set, in order
    uint32_t imageInit[2] = {0, 0};              // nPorts and nStartPortNumber of OMX_IndexParamImageInit
    std::vector<uint32_t> etbFlags;              // nFlags of each input
    uint32_t eos = 0;                            // inputs flagged end of stream that were answered
};

void configure(const Config& c);    // for the next OMX_GetHandle
// The codec parameter the last component keeps for (index, port): nSize
// bytes, empty when never set or read.
std::vector<uint8_t> param(uint32_t index, uint32_t port);
Stats& stats();                      // of the last component made
OMX_STATETYPE state();
// The last component's handle (its stats stay after OMX_FreeHandle).
OMX_HANDLETYPE handle();
// The component has nothing left to do (its thread is waiting).
bool idle();
// The picture the decoder writes for frame n: luma byte (x, y) and chroma byte.
inline uint8_t luma_of(uint32_t n, uint32_t x, uint32_t y) { return uint8_t(n * 7 + x + 3 * y); }
inline uint8_t chroma_of(uint32_t n, uint32_t x, uint32_t y) { return uint8_t(0x80 + n + x + y); }

}  // namespace omxtest
