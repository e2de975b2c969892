// The one loader of the armhf libavcodec and libavutil the personalities
// decode and encode with (h264_personality.cpp opens them with dlopen on
// first use): other personalities look their functions up here.
#pragma once

namespace sim::mvxhd {

// A function of libavcodec or libavutil, nullptr when the libraries are
// missing (the reason is printed once) or lack it.
void* libav_symbol(const char* name);

// Fills a function pointer from libav_symbol; false when it is missing.
template <class F>
bool libav_bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(libav_symbol(name));
    return fn != nullptr;
}

} // namespace sim::mvxhd
