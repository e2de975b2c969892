// The ISP model's faults of a run, one a line: "" when the run had none.
#pragma once
#include <string>

#include "camera/isp_model.h"

namespace fwtest {

inline std::string isp_fault_lines(sim::isp::Model& isp) {
    std::string lines;
    for (const std::string& f : isp.faults()) lines += f + "\n";
    return lines;
}

}  // namespace fwtest
