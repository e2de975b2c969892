// The libavcodec decoding functions the personalities use (the MPEG-4
// decoder's pictures, the encoders' second decode for reconstructions and
// macroblock information), bound once through libav_loader.h.
#pragma once
#include "libav_loader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace sim::mvxhd {

// Gathers the libavcodec and libavutil calls for decoding into one table of function pointers,
// filled by name at run time and shared by its callers. The pointer types come from the library
// headers through decltype, which names the functions without linking to them. Check ok before
// calling through any pointer.
struct LibavDecoding {
    decltype(&::avcodec_find_decoder) find = nullptr;
    decltype(&::avcodec_alloc_context3) alloc = nullptr;
    decltype(&::avcodec_open2) open = nullptr;
    decltype(&::avcodec_send_packet) send = nullptr;
    decltype(&::avcodec_receive_frame) receive = nullptr;
    decltype(&::avcodec_free_context) free_ctx = nullptr;
    decltype(&::av_packet_alloc) pkt_alloc = nullptr;
    decltype(&::av_packet_free) pkt_free = nullptr;
    decltype(&::av_frame_alloc) frame_alloc = nullptr;
    decltype(&::av_frame_free) frame_free = nullptr;
    decltype(&::av_frame_unref) frame_unref = nullptr;
    decltype(&::av_frame_get_side_data) side_data = nullptr;
    bool ok = false;   // every function found
};

// The static local is filled on the first call and kept, so a failed lookup is not tried again
// later.
inline const LibavDecoding& libav_decoding() {
    static const LibavDecoding a = [] {
        LibavDecoding r;
        // The chain stops at the first name that is missing: if avcodec_open2 fails, find and
        // alloc are set, but send and all later pointers stay null.
        r.ok = libav_bind(r.find, "avcodec_find_decoder") && libav_bind(r.alloc, "avcodec_alloc_context3") &&
               libav_bind(r.open, "avcodec_open2") && libav_bind(r.send, "avcodec_send_packet") &&
               libav_bind(r.receive, "avcodec_receive_frame") && libav_bind(r.free_ctx, "avcodec_free_context") &&
               libav_bind(r.pkt_alloc, "av_packet_alloc") && libav_bind(r.pkt_free, "av_packet_free") &&
               libav_bind(r.frame_alloc, "av_frame_alloc") && libav_bind(r.frame_free, "av_frame_free") &&
               libav_bind(r.frame_unref, "av_frame_unref") && libav_bind(r.side_data, "av_frame_get_side_data");
        return r;
    }();
    return a;
}

} // namespace sim::mvxhd
