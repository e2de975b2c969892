// The ISP model's faults of a run, one a line: "" when the run had none.
#pragma once
#include <string>

#include "board/board_test_util.h"
#include "camera/isp_model.h"

namespace fwtest {

inline std::string isp_fault_lines(sim::isp::Model& isp) { return sim::test::one_a_line(isp.faults()); }

}  // namespace fwtest
