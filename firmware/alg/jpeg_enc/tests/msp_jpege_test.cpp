// "MSP.JPEGE": its checks and tables, and the task's handling of buffers,
// stops, the output limit, errors and instances, on the coprocessor model.
#include <gtest/gtest.h>

#include <cstring>

#include "hw_access.h"
#include "jpege_node.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

using namespace jpege_node;

// Parameters for an upright whole picture; tests change the field they are about. The stride
// counts pixels, not bytes: Rig sizes a 4:2:2 plane as 2 * S * lines, so 8192 there and 16384 for
// 4:2:0 both give rows of 16384 bytes.
MSP_JPEGE_OPEN_PARAMS params(uint32_t w, uint32_t h, uint8_t format = 1) {
    MSP_JPEGE_OPEN_PARAMS p{};
    p.ulWidth = w;
    p.ulHeight = h;
    p.ulStride = format == 1 ? 16384 : 8192;
    p.ucQualityFactor = 90;
    p.ulOutputBufferSize = 0x100000;
    p.ucInputFormat = format;
    p.ucHeaderType = 1;
    return p;
}

// The handle is the component itself, and pCompPrivate is the provider's own state behind it. Use
// it only on an instance that MSP_init made and MSP_deInit has not yet ended.
MSP_JPEGE_PRIVATE* priv(MSP_HANDLE h) {
    return static_cast<MSP_JPEGE_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
}

// A provider instance opened for a picture, with the picture's buffers.
struct Rig {
    Client c;
    MSP_HANDLE h = nullptr;
    MSP_COMPONENT_TYPE* comp = nullptr;
    // Members and not locals of the caller, because the provider writes its results back into the
    // queued buffer: tests read bComplete and nAllocLen[0] of out after the data event. They have
    // to live until both buffers have been handed back.
    MSP_BUFFER_TYPE in{}, out{};
    MSP_ERROR_TYPE openStatus = 0;
    // Keeps open's result in openStatus and asserts nothing about it, so that a test can also
    // build a Rig whose open is refused. Such a Rig still holds an instance, which the destructor
    // closes and frees.
    explicit Rig(const MSP_JPEGE_OPEN_PARAMS& p) {
        VKMM_OSAL_CreateSemaphore(&c.sem, 0);
        MSP_APPCBPARAM_TYPE cb = c.cb();
        EXPECT_EQ(MSP_init(&h, "MSP.JPEGE", MSP_PROFILE_HOST, &cb), 0u);
        comp = static_cast<MSP_COMPONENT_TYPE*>(h);
        // open takes a pointer to changeable parameters, so it gets a copy and the caller's p
        // stays as it was.
        MSP_JPEGE_OPEN_PARAMS q = p;
        openStatus = comp->open(h, &q);
        // Rounds the height up to whole 16-line rows: 480 stays 480, 470 becomes 480. Buffers
        // smaller than stride x lines are refused by MSP_process, as the process checks below
        // show.
        const uint32_t S = p.ulStride, lines = (p.ulHeight + 15) & ~15u;
        in.nPortIndex = 0;
        in.pBuffer[0] = picture_base();
        // 4:2:0 has the luma plane and, directly behind it, a chroma plane of half its size. For
        // 640 x 480 at stride 16384 that is 7864320 bytes of luma, then 3932160 of chroma.
        if (p.ucInputFormat == 1) {
            in.nAllocLen[0] = S * lines;
            in.pBuffer[1] = picture_base() + S * lines;
            in.nAllocLen[1] = S * lines / 2;
        } else {
            in.nAllocLen[0] = 2 * S * lines;
        }
        out.nPortIndex = 1;
        out.pBuffer[0] = output_area();
    }
    // The semaphore goes last, since the client's callback may use it as long as the instance
    // exists. A test that has called MSP_deInit itself must set h to nullptr, or the instance
    // would be closed and freed twice.
    ~Rig() {
        if (h) {
            comp->close(h);
            MSP_deInit(h);
        }
        VKMM_OSAL_DeleteSemaphore(c.sem);
    }
    // Waits until the port has had n data events in all since the Rig was made, not n new ones, so
    // an event that came before the call counts. The semaphore is shared by both ports: a release
    // for the other port only makes the loop count again. The limit of 5000 applies to each wait,
    // not to the whole call; false means one ran out.
    bool wait_data(uint32_t port, int n = 1) {
        while (c.count(MSP_DATA_EVENT, port) < n)
            if (VKMM_OSAL_ObtainSemaphore(c.sem, 5000) != VKMM_OSAL_ERR_NONE) return false;
        return true;
    }
};

// Each test gets its own board, because gtest builds a new fixture per test. Tests that need the
// provider's task go through run(); those that only check parameter arithmetic or tables call the
// functions directly on the host side.
class Provider : public testing::Test {
protected:
    // Runs f in a task of priority pri on a fresh image.
    void run(const std::function<void()>& f, int pri = 5) {
        // The translation has to be in place before the task starts, since the task's first steps
        // already use the board's memory. The assertion leaves only run(), so a test should keep
        // its checks inside f.
        b.translate();
        ASSERT_TRUE(b.run([&] {
            fresh_image();
            f();
        }, sim::kProcAppM3, pri)) << b.console();
    }
    fwtest::Board b{board_options()};
};

// ---- creation and open -------------------------------------------------------------------

TEST_F(Provider, ProfilesAndOpenChecks) {
    run([] {
        { Rig warm(params(640, 480)); }  // the resource manager's first client makes its lists
        // The baseline for the leak checks in this test. It is taken after the warm-up instance
        // has gone, so lists that outlive an instance are not counted as leaks.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        MSP_COMPONENT_TYPE h{};
        EXPECT_EQ(MSP_JPEGE_init(&h, MSP_PROFILE_TYPE(3)), MSP_ERROR_BAD_PROFILE);
        EXPECT_EQ(h.pCompPrivate, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "nothing survives a refused profile";

        struct OpenCase {
            const char* what;
            void (*edit)(MSP_JPEGE_OPEN_PARAMS&);
            MSP_ERROR_TYPE want;
        };
        // Each case spoils one field of otherwise valid parameters. The sizes 2048 and 2049 pin
        // the limit: the output buffer must be larger than 2048 bytes, not equal to it.
        const OpenCase cases[] = {
            {"stride of 1000", [](MSP_JPEGE_OPEN_PARAMS& p) { p.ulStride = 1000; }, MSP_ERROR_BAD_CONFIGURATION},
            {"output of 2048", [](MSP_JPEGE_OPEN_PARAMS& p) { p.ulOutputBufferSize = 2048; }, MSP_ERROR_BUFFER_TOO_SMALL},
            {"output of 2049", [](MSP_JPEGE_OPEN_PARAMS& p) { p.ulOutputBufferSize = 2049; }, MSP_ERROR_NONE},
            {"header type 3", [](MSP_JPEGE_OPEN_PARAMS& p) { p.ucHeaderType = 3; }, MSP_ERROR_BAD_PARAMETER},
            {"format 3", [](MSP_JPEGE_OPEN_PARAMS& p) { p.ucInputFormat = 3; }, MSP_ERROR_BAD_PARAMETER},
        };
        for (const OpenCase& oc : cases) {
            MSP_JPEGE_OPEN_PARAMS p = params(640, 480);
            oc.edit(p);
            // Lives for one turn of the loop, so close and MSP_deInit have run for refused opens
            // too before the block count is compared.
            Rig r(p);
            EXPECT_EQ(r.openStatus, oc.want) << oc.what;
        }
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "failed opens and their closes leak nothing";

        // the remote profile: slots only, open calls back, the rest does nothing
        Client c;
        MSP_APPCBPARAM_TYPE cb = c.cb();
        MSP_HANDLE rh = nullptr;
        ASSERT_EQ(MSP_init(&rh, "MSP.JPEGE", MSP_PROFILE_REMOTE, &cb), 0u);
        MSP_JPEGE_OPEN_PARAMS p = params(640, 480);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(rh)->open(rh, &p), 0u);
        MSP_BUFFER_TYPE buf{};
        EXPECT_EQ(MSP_process(rh, &buf, 0), 0u);
        EXPECT_EQ(static_cast<MSP_COMPONENT_TYPE*>(rh)->close(rh), 0u);
        // The trace lists events as event:v1, so this also shows that the accepted MSP_process
        // call above brought no data event.
        EXPECT_EQ(c.trace(), "3:0 ") << "open event only";
        EXPECT_EQ(MSP_deInit(rh), 0u);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(MSP_process(nullptr, &buf, 0), MSP_ERROR_NULL_POINTER);
        EXPECT_EQ(MSP_query(nullptr, 1, nullptr), MSP_ERROR_NULL_POINTER);
    });
}

TEST_F(Provider, QualityPaddingAndBlocking) {
    JPEG_ENC_PARAMS R{};
    struct Q {
        uint8_t in, want;
    };
    // 0 and 101 lie outside the range and fall back to 75, while 96 to 100 are valid but limited
    // to 95. 1 and 95 are the ends that pass unchanged.
    for (Q q : {Q{0, 75}, Q{101, 75}, Q{96, 95}, Q{100, 95}, Q{95, 95}, Q{1, 1}}) {
        MSP_JPEGE_OPEN_PARAMS p = params(640, 480);
        p.ucQualityFactor = q.in;
        ASSERT_EQ(MSP_JPEG_InitializeParams(&R, &p), 0u);
        EXPECT_EQ(R.nQualityFactor, q.want) << int(q.in);
    }
    // 100 is no multiple of either MCU side, so both get padded: 7 x 16 = 112 columns and 13 x 8 =
    // 104 lines.
    MSP_JPEGE_OPEN_PARAMS p = params(100, 100, 2);
    p.ucRotation = 1;
    ASSERT_EQ(MSP_JPEG_InitializeParams(&R, &p), 0u);
    EXPECT_EQ(R.nPaddedWidth, 112u) << "16 x 8 MCUs of the source, turned or not";
    EXPECT_EQ(R.nPaddedHeight, 104u);
    p.ucRotation = 0;
    ASSERT_EQ(MSP_JPEG_InitializeParams(&R, &p), 0u);
    EXPECT_EQ(R.nPaddedWidth, 112u);
    EXPECT_EQ(R.nPaddedHeight, 104u);
    // 16 MCU columns: stepped by the task; 17: runs of 4 and a remainder of 1
    p = params(256, 64);
    ASSERT_EQ(MSP_JPEG_InitializeParams(&R, &p), 0u);
    MSP_JPEGE_ComputeBlocking(&R);
    EXPECT_EQ(bTaskStepped, 1);
    EXPECT_EQ(R.nMcusPerRun, 8u);
    p = params(272, 64);
    ASSERT_EQ(MSP_JPEG_InitializeParams(&R, &p), 0u);
    // 272 / 16 = 17 columns, which is 4 runs of 4 and 1 left over. The flag must also go back to 0
    // after the 256-wide picture set it.
    MSP_JPEGE_ComputeBlocking(&R);
    EXPECT_EQ(bTaskStepped, 0);
    EXPECT_EQ(R.nMcusPerRun, 4u);
    EXPECT_EQ(R.nRemainderMcus, 1u);
    EXPECT_EQ(R.bContinuous, 0u);
}

// Turned slices are staged only where the padding would come first in the
// turned picture: down by the padding lines at 90 and 180 degrees, right by
// the padding columns at 180 and 270 (whole Cb Y Cr Y groups for 4:2:2).
TEST_F(Provider, TurnedSlicesAreMovedByThePaddingThatWouldComeFirst) {
    struct C {
        uint32_t w, h;
        uint8_t format, rotation, slices;
        int staged;
        uint32_t lines, linesC, bytes, bytesC;
    };
    // The expected moves are the padding itself. 2592 x 1944 in 4:2:0 is padded to 1952 lines,
    // hence 8 luma and 4 chroma lines; in 4:2:2 1944 is already 243 x 8, so nothing moves. 632
    // columns are padded to 640: 8 bytes in each 4:2:0 plane, 16 in 4:2:2 with its two bytes a
    // pixel. 630 columns lack 10, or 20 bytes, which is 5 whole groups. 471 lines lack 9, and the
    // chroma moves by 4, the half rounded down.
    const C cases[] = {
        {2592, 1944, 1, 1, 1, 1, 8, 4, 0, 0},   {2592, 1944, 1, 2, 1, 1, 8, 4, 0, 0},
        {2592, 1944, 1, 3, 1, 0, 0, 0, 0, 0},   {2592, 1944, 1, 0, 1, 0, 0, 0, 0, 0},
        {2592, 1944, 1, 1, 0, 0, 0, 0, 0, 0},   {2592, 1944, 2, 1, 1, 0, 0, 0, 0, 0},
        {2592, 1944, 2, 2, 1, 0, 0, 0, 0, 0},   {632, 472, 1, 3, 1, 1, 0, 0, 8, 8},
        {632, 472, 1, 2, 1, 1, 8, 4, 8, 8},     {632, 472, 2, 2, 1, 1, 0, 0, 16, 0},
        {630, 470, 2, 3, 1, 1, 0, 0, 20, 0},     {631, 471, 1, 1, 1, 1, 9, 4, 0, 0},
    };
    for (const C& c : cases) {
        JPEG_ENC_PARAMS R{};
        MSP_JPEGE_OPEN_PARAMS p = params(c.w, c.h, c.format);
        p.ucRotation = c.rotation;
        p.ucSliceMode = c.slices;
        ASSERT_EQ(MSP_JPEG_InitializeParams(&R, &p), 0u);
        MSP_JPEGE_ComputeBlocking(&R);
        MSP_JPEGE_ComputeRows(&R);
        // Left unset on purpose of the check: the function has to fill all four fields, with zeros
        // when it returns 0.
        MSP_JPEGE_SLICE_SHIFT sh;
        const int staged = MSP_JPEGE_ComputeSliceShift(&R, &sh);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.format) +
                                 " turn " + std::to_string(c.rotation) + " slices " + std::to_string(c.slices);
        EXPECT_EQ(staged, c.staged) << what;
        EXPECT_EQ(sh.lines, c.lines) << what;
        EXPECT_EQ(sh.linesC, c.linesC) << what;
        EXPECT_EQ(sh.bytes, c.bytes) << what;
        EXPECT_EQ(sh.bytesC, c.bytesC) << what;
    }
}

TEST_F(Provider, QuantisationTablesAndReciprocals) {
    uint8_t t[128];
    // Writes both tables in zigzag order, luma in the first 64 bytes and chroma in the last 64.
    JPEG_ScaleQuantTables(90, t);
    const uint8_t luma90[8] = {4, 3, 3, 4, 3, 3, 4, 4}, chroma90[8] = {4, 4, 4, 6, 5, 6, 10, 6};
    EXPECT_EQ(0, memcmp(t, luma90, 8));
    EXPECT_EQ(0, memcmp(t + 64, chroma90, 8));
    JPEG_ScaleQuantTables(50, t);
    const uint8_t k1zigzag[8] = {16, 11, 12, 14, 12, 10, 16, 14};
    EXPECT_EQ(0, memcmp(t, k1zigzag, 8)) << "quality 50 is Annex K.1";
    EXPECT_EQ(t[63], 99);
    JPEG_ScaleQuantTables(95, t);
    for (int i = 0; i < 128; ++i) ASSERT_GE(t[i], 1) << i;
    JPEG_ScaleQuantTables(1, t);
    // 3152 / 50 is 63.04, cut to 63. For the last entry 99 x 197 = 19503 is over the cap, and
    // 12750 / 50 gives 255, the most a byte holds.
    EXPECT_EQ(t[0], 63) << "16 x 197 / 50";
    EXPECT_EQ(t[63], 255) << "99 x 197 is capped at 12750";
    for (int i = 64; i < 128; ++i) EXPECT_LE(t[i], 255);
    uint8_t q[128] = {4, 1, 255, 0};
    uint16_t r[128];
    JPEG_ComputeQuantReciprocals(q, r);
    // A reciprocal is 32768 / q rounded to nearest: 8192 for 4, and 128.5 becomes 129 for 255. An
    // entry of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(r[0], 8192);
    EXPECT_EQ(r[1], 32768);
    EXPECT_EQ(r[2], 129);
    EXPECT_EQ(r[3], 0);
}

TEST_F(Provider, ConfigQueryAndProcessChecks) {
    run([] {
        // stride above width: planes that hold width x lines only are refused
        MSP_JPEGE_OPEN_PARAMS p = params(320, 64);
        p.ulStride = 640;
        Rig r(p);
        ASSERT_EQ(r.openStatus, 0u);
        // The check goes by stride: 640 x 64 = 40960 bytes of luma and 640 x 32 = 20480 of chroma
        // are needed. Each plane is mended in turn, so the second refusal can only come from the
        // chroma.
        r.in.nAllocLen[0] = 320 * 64;
        r.in.nAllocLen[1] = 320 * 32;
        EXPECT_EQ(MSP_process(r.h, &r.in, 0), MSP_ERROR_FAIL);
        r.in.nAllocLen[0] = 640 * 64;
        EXPECT_EQ(MSP_process(r.h, &r.in, 0), MSP_ERROR_FAIL) << "chroma plane short";
        r.in.nAllocLen[1] = 640 * 32;
        MSP_BUFFER_TYPE odd = r.in;
        odd.nOffset[0] = 8;
        EXPECT_EQ(MSP_process(r.h, &odd, 0), MSP_ERROR_BAD_CONFIGURATION);
        MSP_BUFFER_TYPE other = r.in;
        other.nPortIndex = 2;
        EXPECT_EQ(MSP_process(r.h, &other, 0), 0u);
        EXPECT_EQ(VKMM_OSAL_IsPipeReady(priv(r.h)->hInputPipe), VKMM_OSAL_ERR_NOT_READY) << "port 2 queues nothing";

        uint8_t quality = 0;
        uint32_t run = 0;
        uint8_t tables[128];
        EXPECT_EQ(MSP_query(r.h, 0, &quality), 0u);
        EXPECT_EQ(quality, 90);
        EXPECT_EQ(MSP_query(r.h, 3, &run), 0u);
        // 20 columns are no multiple of 8, but 4 runs of 5 cover them with no remainder. The
        // restart interval the query gives is the length of a run.
        EXPECT_EQ(run, 5u) << "20 columns: runs of 8 are lowered to 5";
        EXPECT_EQ(MSP_query(r.h, 1, tables), 0u);
        EXPECT_EQ(tables[0], 4);
        // config while a picture is in progress changes nothing
        priv(r.h)->bImageInProgress = 1;
        uint8_t q70 = 70;
        // The call still answers 0, so a caller learns only from the query that the value was not
        // taken.
        EXPECT_EQ(r.comp->config(r.h, 0, &q70), 0u);
        EXPECT_EQ(MSP_query(r.h, 0, &quality), 0u);
        EXPECT_EQ(quality, 90);
        priv(r.h)->bImageInProgress = 0;
        EXPECT_EQ(r.comp->config(r.h, 0, &q70), 0u);
        EXPECT_EQ(MSP_query(r.h, 0, &quality), 0u);
        EXPECT_EQ(quality, 70);
        // own tables: their reciprocals reach the coprocessor's memory
        uint8_t own[128];
        for (int i = 0; i < 128; ++i) own[i] = 4;
        EXPECT_EQ(r.comp->config(r.h, 1, own), 0u);
        // Two 16-bit reciprocals share a 32-bit word. A table value of 4 gives 32768 / 4 = 8192
        // for both halves.
        EXPECT_EQ(hw_read32(0x50027000u), 8192u | (8192u << 16));
        EXPECT_EQ(MSP_query(r.h, 1, tables), 0u);
        EXPECT_EQ(0, memcmp(tables, own, 128));
    });
}

TEST_F(Provider, ASecondInputBeforeTheTaskTookTheFirstFails) {
    // above the task's priority: the task cannot take the first one
    run([] {
        Rig r(params(640, 480));
        EXPECT_EQ(MSP_process(r.h, &r.in, 0), 0u);
        EXPECT_EQ(MSP_process(r.h, &r.in, 0), MSP_ERROR_FAIL);
        EXPECT_EQ(MSP_process(r.h, &r.out, 0), 0u);
        EXPECT_EQ(MSP_process(r.h, &r.out, 0), MSP_ERROR_FAIL);
        // Back to the usual priority, where the provider's task can run. The first input and
        // output then have to make a picture in spite of the refused second calls.
        VKMM_OSAL_SetTaskPriority(nullptr, 5);
        EXPECT_TRUE(r.wait_data(1));
        EXPECT_TRUE(r.wait_data(0));
    }, 12);
}

// ---- the task ----------------------------------------------------------------------------

TEST_F(Provider, NothingStartsUntilBothBuffersAreThere) {
    run([this] {
        Rig r(params(640, 480));
        EXPECT_EQ(MSP_process(r.h, &r.out, 0), 0u);
        EXPECT_EQ(r.comp->control(r.h, 0, nullptr), 0u);
        // Gives the provider's task time to start wrongly; without the sleep the zero counts below
        // would prove little.
        VKMM_OSAL_SleepTask(100);
        EXPECT_EQ(b.board().simcop()->sequences(), 0u);
        EXPECT_EQ(r.c.count(MSP_DATA_EVENT, 1), 0);
        EXPECT_EQ(MSP_process(r.h, &r.in, 0), 0u);
        EXPECT_TRUE(r.wait_data(1));
        EXPECT_TRUE(r.wait_data(0));
        EXPECT_GT(b.board().simcop()->sequences(), 0u);
        EXPECT_EQ(r.out.bComplete, 1u);
        EXPECT_GT(r.out.nAllocLen[0], 1000u);
    });
}

TEST_F(Provider, TheOutputLimitEndsThePictureWithinTheBuffer) {
    run([] {
        MSP_JPEGE_OPEN_PARAMS p = params(640, 480);
        p.ulOutputBufferSize = 4096;
        Rig r(p);
        ASSERT_EQ(r.openStatus, 0u);
        // The pattern reaches well past the 4096 bytes allowed, so that a write beyond the limit
        // shows up in the last loop.
        memset(output_area(), 0xEE, 0x10000);
        EXPECT_EQ(MSP_process(r.h, &r.in, 0), 0u);
        EXPECT_EQ(MSP_process(r.h, &r.out, 0), 0u);
        EXPECT_TRUE(r.wait_data(1));
        EXPECT_TRUE(r.wait_data(0));
        // error 0x701 on the output port, then output, then input
        std::vector<std::string> seen;
        // Keeps only error and data events. The second value is printed for errors alone, where it
        // is the code (1793 is 0x701); for data events a 0 stands in its place so that the
        // expected strings stay fixed.
        for (const Event& e : r.c.events)
            if (e.event == MSP_ERROR_EVENT || e.event == MSP_DATA_EVENT)
                seen.push_back(std::to_string(e.event) + ":" + std::to_string(e.v1) + ":" +
                               std::to_string(e.event == MSP_ERROR_EVENT ? uint32_t(uintptr_t(e.v2)) : 0u));
        EXPECT_EQ(seen, (std::vector<std::string>{"0:1:1793", "1:1:0", "1:0:0"})) << r.c.trace();
        EXPECT_LE(r.out.nAllocLen[0], 4096u);
        for (uint32_t i = 4096; i < 0x10000; ++i) ASSERT_EQ(output_area()[i], 0xEE) << "written past the limit at " << i;
    });
}

TEST_F(Provider, AStopDuringAPictureIsAnsweredBeforeTheBuffers) {
    run([] {
        Rig r(params(640, 480));
        EXPECT_EQ(MSP_process(r.h, &r.in, 0), 0u);
        EXPECT_EQ(MSP_process(r.h, &r.out, 0), 0u);
        // Comes straight after both buffers are queued, so the stop meets a picture under way. The
        // trace must then show the stop's event 5:4, the output and the input directly after one
        // another.
        EXPECT_EQ(r.comp->control(r.h, 4, nullptr), 0u);
        EXPECT_TRUE(r.wait_data(1));
        EXPECT_TRUE(r.wait_data(0));
        std::string t = r.c.trace();
        EXPECT_NE(t.find("5:4 1:1 1:0"), std::string::npos) << t;
        EXPECT_EQ(r.c.count(MSP_ERROR_EVENT, 1), 0);
        EXPECT_LT(r.out.nAllocLen[0], 20000u) << "stopped early";
        // a stop with no picture hands nothing back
        const size_t before = r.c.events.size();
        // The data counts stay at 1 from the first stop, and just two events are added.
        EXPECT_EQ(r.comp->control(r.h, 4, nullptr), 0u);
        VKMM_OSAL_SleepTask(20);
        EXPECT_EQ(r.c.count(MSP_DATA_EVENT, 1), 1);
        EXPECT_EQ(r.c.count(MSP_DATA_EVENT, 0), 1);
        EXPECT_EQ(r.c.events.size(), before + 2) << r.c.trace() << " (the control's event and the stop's)";
    });
}

TEST_F(Provider, DeInitWhileIdleAndAfterATaskError) {
    run([] {
        { Rig warm(params(256, 64)); }
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        {
            Rig r(params(256, 64));
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            r.comp->close(r.h);
            EXPECT_EQ(MSP_deInit(r.h), 0u);
            // Keeps the destructor from closing and freeing the instance again; it then deletes
            // only the semaphore.
            r.h = nullptr;
            EXPECT_LT(VKMM_OSAL_GetTimeInUnits(1000) - t0, 1000u) << "the task left on 0x30";
        }
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        {
            Rig r(params(256, 64));
            r.c.refuse = 2;  // the output's data event fails: the task ends on an error
            EXPECT_EQ(MSP_process(r.h, &r.in, 0), 0u);
            EXPECT_EQ(MSP_process(r.h, &r.out, 0), 0u);
            // A sleep and not wait_data, because a data event is sent before the task has dealt
            // with the refusal and would not show that it has ended.
            VKMM_OSAL_SleepTask(200);
            EXPECT_EQ(priv(r.h)->bTaskEnded, 1);
            int errors = 0;
            for (const Event& e : r.c.events) errors += e.event == MSP_ERROR_EVENT && e.v1 == 2;
            EXPECT_EQ(errors, 1) << "reported once: " << r.c.trace();
            // MSP_deInit must also return quickly when the task has already ended and can no
            // longer answer a request to leave.
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            r.comp->close(r.h);
            EXPECT_EQ(MSP_deInit(r.h), 0u);
            r.h = nullptr;
            EXPECT_LT(VKMM_OSAL_GetTimeInUnits(1000) - t0, 1000u);
        }
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "everything freed after the task's error";
    });
}

// Both instances exist before the first picture, and they then take turns: A, B, A, and A once
// more after B has been freed. The last two pictures fail if B's work or its end took away what A
// needs to be told of the coprocessor's events.
TEST_F(Provider, TwoInstancesKeepEachOthersHandlers) {
    run([] {
        jpege_test::Picture pic = jpege_test::make_picture(640, 480, 0);
        // both alive, their records on the same coprocessor events
        Client a, b2;
        VKMM_OSAL_CreateSemaphore(&a.sem, 0);
        VKMM_OSAL_CreateSemaphore(&b2.sem, 0);
        MSP_APPCBPARAM_TYPE cba = a.cb(), cbb = b2.cb();
        MSP_HANDLE ha = nullptr, hb = nullptr;
        ASSERT_EQ(MSP_init(&ha, "MSP.JPEGE", MSP_PROFILE_HOST, &cba), 0u);
        ASSERT_EQ(MSP_init(&hb, "MSP.JPEGE", MSP_PROFILE_HOST, &cbb), 0u);
        // encode leaves an instance it was handed open, so the same handle can code several
        // pictures in turn.
        File viaA = encode(pic, Job{640, 480, 1, 0}, ha, &a);
        File viaB = encode(pic, Job{640, 480, 1, 1}, hb, &b2);
        File againA = encode(pic, Job{640, 480, 1, 2}, ha, &a);
        EXPECT_EQ(MSP_deInit(hb), 0u);
        File afterB = encode(pic, Job{640, 480, 1, 0}, ha, &a);  // B's end leaves A's handlers
        const File* files[4] = {&viaA, &viaB, &againA, &afterB};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(files[i]->status, 0u) << i;
            jpege_test::Decoded d = jpege_test::decode(files[i]->bytes);
            EXPECT_TRUE(d.ok && d.warnings == 0) << i << " " << d.message.substr(0, 200);
        }
        EXPECT_EQ(a.count(MSP_ERROR_EVENT, 2), 0);
        EXPECT_EQ(MSP_deInit(ha), 0u);
        // Only after both instances have ended, as their callbacks release these semaphores.
        VKMM_OSAL_DeleteSemaphore(a.sem);
        VKMM_OSAL_DeleteSemaphore(b2.sem);
    });
}

}  // namespace
