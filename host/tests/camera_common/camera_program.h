// What the camera host programs (camera_preview, camera_meminput) share: the
// host OpenMAX core and tiled-memory calls as the picture client takes them
// (omx_image_client.h), numeric board options, and console lines printed by
// the link processor with the program's name in front.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image.h"
#include "kbx.h"
#include "link_host.h"
#include "link_tiledmem.h"
#include "omx_host_core.h"
#include "omx_image_process.h"

namespace camprog {

inline const OmxImage_Api kApi = {OMX_Init,
                                  OMX_Deinit,
                                  OMX_GetHandle,
                                  OMX_FreeHandle,
                                  OMX_HostSetProcessId,
                                  LinkTiledMem_alloc,
                                  LinkTiledMem_free,
                                  LinkTiledMem_hostView,
                                  LinkTiledMem_hostRow,
                                  LinkTiledMem_liveBlocks};

// A numeric board option (decimal, or hexadecimal with 0x), or `dflt`.
inline uint32_t number(sim::Services* svc, const char* name, uint32_t dflt) {
    const char* v = svc->option(name);
    return v ? uint32_t(std::strtoul(v, nullptr, 0)) : dflt;
}

namespace detail {
struct Line {
    const char* program;
    std::string text;
};
inline int32_t print_line(void* arg) {
    const auto* l = static_cast<const Line*>(arg);
    Kbx_SystemPrintf("%s: %s\n", l->program, l->text.c_str());
    return 0;
}
}  // namespace detail

// One console line of the MPU, "PROGRAM: TEXT", printed by the link processor.
inline void vsay(const char* program, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
inline void vsay(const char* program, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    detail::Line line{program, buf};
    Link_call(detail::print_line, &line);
}
inline void say(const char* program, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline void say(const char* program, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(program, fmt, ap);
    va_end(ap);
}

}  // namespace camprog
