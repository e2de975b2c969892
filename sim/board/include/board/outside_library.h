// Libraries from outside the system, opened the same way on every run.
#pragma once

#define SIM_OUTSIDE_API __attribute__((visibility("default")))

namespace sim {

// Opens a library from outside the system (dlopen with RTLD_NOW |
// RTLD_LOCAL), such as the armhf libavcodec the stand-ins decode with, so
// that its loading is the same on every run: while its constructors run,
// the clocks read on the calling thread give a count from zero that moves
// 1 us a read instead of the host's time. nullptr (see dlerror()) when it
// cannot be opened.
SIM_OUTSIDE_API void* open_outside_library(const char* path);

} // namespace sim
