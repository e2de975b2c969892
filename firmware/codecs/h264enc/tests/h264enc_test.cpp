#include <gtest/gtest.h>
TEST(H264Enc, Placeholder) {}
