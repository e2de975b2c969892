// The plug-ins' tests: a board with a clean resource manager and a clean
// power-manager fake, and shorthands for the fake's log.
#pragma once
#include <gtest/gtest.h>

#include "fake_slpm.h"
#include "rm_plugin_res.h"
#include "rm_test_util.h"

namespace res_test {

class ResBoard : public rm_test::RmBoard {
public:
    ResBoard() { fake_pm::reset(); }
};

using V = std::vector<uint32_t>;
inline V requests() { return fake_pm::resources(fake_pm::Op::Request); }
inline V releases() { return fake_pm::resources(fake_pm::Op::Release); }
inline V constraints() { return fake_pm::resources(fake_pm::Op::Constraint); }

}  // namespace res_test
