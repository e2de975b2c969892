// What the 3A framework's tests share: trace lines on for the 3A group, and
// a component of the board's built-in tuning database decoded by a parser.
#pragma once
#include <cstring>
#include <vector>

#include "dcc_fixture.h"
#include "dcc_session.h"

namespace fw3a_test {

inline void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

// Decodes algorithm `alg` of each camera module into its own record (filled
// with 0x77 first); the lookup results in `results`.
template <typename Record>
std::vector<Record> builtin_component(uint8_t alg, DccParser parser, const std::vector<uint32_t>& modules,
                                      std::vector<int32_t>& results) {
    std::vector<Record> records(modules.size());
    fwtest::Board b;
    dcc_test::Server s;
    b.run([&] {
        s.init();
        for (size_t i = 0; i < modules.size(); ++i) {
            s.connect(modules[i]);
            memset(&records[i], 0x77, sizeof(Record));
            void* context[3] = {&records[i], nullptr, nullptr};
            results.push_back(dcc_server_get_alg_data(&s.h, alg, 1, nullptr, context, parser));
            s.disconnect();
        }
        s.deinit();
    });
    return records;
}

}  // namespace fw3a_test
