// What the front end's tests share: trace lines on, the default heap's
// free bytes, and a framework on the loop harness with the camera output
// window a test wants.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "fw_test.h"
#include "loop_harness.h"
#include "thalos.h"
#include "vkmm_osal_trace.h"

namespace fe_test {

inline void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

inline size_t heap_free() {
    Thalos_HeapStats st{};
    Thalos_MemGetStats(Thalos_HeapDefault(), &st);
    return st.totalFreeSize;
}

inline size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace fe_test
