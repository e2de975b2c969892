// The words between the auto-focus loop's board test and its firmware task
// (af_loop_module.cpp, the test module mediacore loads for the test), in
// the last page of shared region 1. The test writes the case before the
// board boots and the two functions of the running board the task needs
// (the LV8093 model's lens position at a board time, the board clock);
// the task plays the 3A manager's part for one focus run and reports below.
#pragma once
#include <cstdint>

namespace afloop {

constexpr uint32_t kControl = 0xA0054000u + 0xAB000u;
constexpr uint32_t kRegionWords = 1024;
constexpr uint32_t kMaxFrames = 240;
// The frame: the whole scene as a 640 x 480 array, 800 x 525 pixels a
// frame at 768 x 2^14 Hz (33.4 ms), 20 ms exposure at unity gain.
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kLineLength = 800, kFrameLines = 525;
constexpr uint32_t kPixelClock = 768u << 14;
constexpr uint32_t kExposureUs = 20000;
constexpr double kLightLevel = 0.25;

enum Word : uint32_t {
    // Written by the test before the boot.
    kMode = 0,        // the focus mode (AF_MODE_...)
    kManual,          // the manual position, percent
    kEeprom,          // 1: the module's EEPROM server goes to the plug-in; 0: none
    kFrames,          // frames to run
    kChangeFrame,     // from this frame on the scene's sharpest position is kSharpest1 (0: never)
    kSharpest0,       // the scene's sharpest lens position, then
    kSharpest1,       // after the change
    kLensFunction,    // address of double(uint64_t ns): the LV8093's position at a board time
    kClockFunction,   // address of uint64_t(): the board time now (ns)
    kMdeTiming,       // 1: the MDE frame-timing check in place of the tuning's plain one
    kTrace,           // 1: the plug-in's detail trace on the console
    // Written by the task.
    kReady,           // 1 once the framework set-up is done
    kTuningTiming,    // the generated tuning's frame-timing check (0 plain, 1 MDE)
    kCamera,          // the camera firmware's open status (0 open)
    kServers,         // sys_create_servers' result
    kIsp,             // the ISP driver's set-up (0 ok, else the step)
    kConnect,         // connect_auto_focus
    kCreate,          // the create entry
    kControlEntry,    // the control entry
    kMailboxesRunning,  // mailboxes in the registry while the plug-in runs
    kLensTaskAlive,   // 1 when the lens task had not ended just before the delete
    kReportPosition,  // the last report's lens position
    kReportStatus,    // and its status
    kNoteVersion,     // the maker note's version (bytes 4, 5)
    kNotePosition,    // its final position (bytes 8 to 11)
    kNoteStatus,      // its AF status (byte 20)
    kPending,         // 1 when a lens request was outstanding at the end
    kFineStep,        // the search's fine step
    kInfinity,        // the plug-in's lens tuning after create: infinity,
    kMacro,           // macro,
    kLensMin,         // range
    kLensMax,
    kSkipped,         // the maker note's skipped and total frames
    kTotal,
    kDelete,          // the delete entry
    kDisconnect,      // disconnect_auto_focus
    kMailboxesAfter,  // mailboxes in the registry after the delete
    kHeapBalance,     // OS-abstraction blocks after the delete less those before the create
    kGridAcross,      // the H3A AF grid the ISP ran: paxels across, down,
    kGridDown,
    kGridTop,         // and its first and last line
    kGridBottom,
    kIspFrames,       // frames whose statistics the ISP delivered
    kDone,            // 1 when the task has ended
    kFrameBase = 48,  // per frame kFrameWords words, below
};
enum FrameWord : uint32_t {
    kFrameStatus = 0,  // the report's status | iterations << 8 | skipped << 16 after the frame
    kWindowStart,      // board time (us) the statistics window's first line began its exposure
    kWindowEnd,        // and its last line ended it
    kFramePosition,    // the report's lens position
    kFrameWords,
};
static_assert(kFrameBase + kFrameWords * kMaxFrames <= kRegionWords, "the frames fit the control page");

using LensFunction = double (*)(uint64_t);
using ClockFunction = uint64_t (*)();

}  // namespace afloop
