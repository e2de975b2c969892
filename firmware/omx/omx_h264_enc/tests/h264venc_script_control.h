// Control words shared by the H.264 encoder's scripted-codec test image
// (AppM3) and its board test: after the resource test's words at the end of
// region 1, which no heap of the board reaches. The test writes a case's
// command and waits until kDone shows it; kFailures counts the case's failed
// checks, whose lines and texts follow at kTextOffset.
#pragma once
#include <cstdint>

namespace h264vencscript {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u + 0x400u;
constexpr uint32_t kTextOffset = 0x40u;
constexpr uint32_t kTextSize = 0x800u;

enum Command : uint32_t { kCmdNone = 0, kCmdFirst = 1 };
constexpr uint32_t kNumCases = 13;

enum Word : uint32_t { kReady = 0, kCommand, kDone, kFailures, kNumWords };

}  // namespace h264vencscript
