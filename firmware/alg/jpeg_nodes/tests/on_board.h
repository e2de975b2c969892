// The JPEG nodes' tests on the board: the coprocessor model with a fresh
// encoder image, the nodes' error traces into the console.
#pragma once
#include <cstdint>
#include <functional>

#include "fw_test.h"
#include "jpege_node.h"
#include "soc/imaging.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace rig {

struct OnBoard {
    fwtest::Board b{jpege_node::board_options()};
    OnBoard() { b.translate(); }
    // The circular capture buffer's event model.
    sim::Event10Model& cbuff() { return b.board().imaging().event10; }
    bool run(const std::function<void()>& fn) {
        return b.run([&] {
            jpege_node::fresh_image();
            // the nodes' error traces into the console
            *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 1;
            VKMM_OSAL_SetTraceGroup(0xFFFFFFFFu);
            fn();
        }, sim::kProcAppM3, 5);
    }
};

}  // namespace rig
