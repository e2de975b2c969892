// The HAL manager: configuration, destruction, the lens interface through a
// test registration in the sub-module table, and the camera information
// query against a small fake camera component answering queries 12 and 7.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "camera_drv.h"
#include "fake_stereo_pair.h"
#include "fw_test.h"
#include "hal_manager.h"
#include "thalos.h"
#include "vkmm_osal.h"

// Declared ahead of its definition because the two refer to each other: test_registration()
// returns this object's address, kTestOps holds test_registration, and the definition below takes
// the address of kTestOps.
extern "C" const HalSubModuleRegistration kTestLens;

namespace {

// Called at the start of the board runs whose console text is checked afterwards. The level is a
// 16-bit word at a fixed shared-memory address, so the store goes through a volatile pointer that
// the compiler may not drop.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x21);
}

// ---- a test lens sub-module in the image's table ----------------------------------------

struct MoveCall {
    int calls = 0;
    intptr_t descriptor = 0;
    // Starts at 99 so that the 0 expected after a move must have come from the call's own argument
    // and not from a field nobody wrote.
    uint32_t lens = 99;
    void* request = nullptr;
} g_move;
int g_stateCalls;

// Keeps the arguments as they arrive, so CallsTheBoundSlots can compare descriptor and request
// with what it configured and passed. The request is stored as a pointer and not read.
int32_t test_move(intptr_t d, void* request, uint32_t lens) {
    ++g_move.calls;
    g_move.descriptor = d;
    g_move.lens = lens;
    g_move.request = request;
    return -5;  // the operation fails; the interface does not pass that on
}
int32_t test_state(intptr_t, void* state) {
    ++g_stateCalls;
    *static_cast<int32_t*>(state) = 42;
    return 0;
}
const HalSubModuleRegistration* test_registration() { return &kTestLens; }
// The two null entries are on purpose: with this table bound, hai_lens_script and
// hai_lens_set_tunning must still answer -1, while move and get_state reach the functions above.
const HalLensOps kTestOps = {test_registration, test_move, nullptr, test_state, nullptr};

}  // namespace

// The same name and operations are registered again below under the stereo kind. The address
// comparison on hal_lens_submodule_relative() therefore shows that the kind, and not the name
// alone, picks the entry.
extern "C" HAL_SUBMODULE_REGISTRATION(kTestLens, "CAM LENS RELATIVE", HAL_SUBMODULE_LENS, &kTestOps);
// A registration of the two-camera build and a broken one: neither is taken.
extern "C" HAL_SUBMODULE_REGISTRATION(kTestLensStereo, "CAM LENS RELATIVE", HAL_SUBMODULE_LENS_STEREO, &kTestOps);

namespace {

// Results are collected in call order and compared with one list at the end, so a step added or
// removed here needs the same change at the same position in that list.
TEST(HalManager, ConfigurationAndDescriptors) {
    std::vector<int64_t> r;
    std::string id;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        hal_manager_trace |= 0x18;
        HalManager* m = hai_manager_create();
        r.push_back(m->camCommon);
        r.push_back(m->previewer);
        r.push_back(hai_manager_config_camera(m, nullptr, 0));   // only clears
        r.push_back(m->camCommon);
        r.push_back(m->lensOps == nullptr);
        r.push_back(hai_manager_config_camera(m, "cam0", -1));  // refused
        // A refused open does not leave the state of a plain clear: the expected value is 0 here,
        // against -1 after the clearing call above.
        r.push_back(m->camCommon);
        r.push_back(hai_manager_config_camera(m, nullptr, 7));   // a positive descriptor for all three
        // Without a name a positive descriptor is stored in all three fields, so the sum is 7 + 7
        // + 7 = 21.
        r.push_back(m->camCommon + m->camAwb + m->camAf);
        r.push_back(hai_manager_config_camera(m, "cam0", 0x1234));
        r.push_back(hai_manager_get_cam_drv(m));
        // With a name only the common field takes the descriptor. The other two, which held 7 each
        // a moment ago, must now sum to 0.
        r.push_back(m->camAwb + m->camAf);
        r.push_back(m->lensOps == &kTestOps);
        r.push_back(m->ipipe->staticPending);
        // Eight bytes longer than an id and filled with 0x55 first. The byte at index
        // HAL_MANAGER_ID_SIZE is the first one past the id, and finding 0x55 still there shows
        // that the copy stopped in time.
        char buf[HAL_MANAGER_ID_SIZE + 8];
        memset(buf, 0x55, sizeof buf);
        r.push_back(hai_manager_get_id(m, buf));
        id = buf;
        r.push_back(buf[HAL_MANAGER_ID_SIZE] == 0x55);
        r.push_back(hai_manager_get_id(m, nullptr));
        // The previewer gets a descriptor of 1 from a path, although 0 is passed as the last
        // argument. The null path further down puts it back to -1.
        r.push_back(hai_manager_config_previewer(m, "/dev/prev", 0));
        r.push_back(hai_manager_get_prev_drv(m));
        r.push_back(hai_manager_config_previewer(m, nullptr, 0));
        r.push_back(hai_manager_get_prev_drv(m));
        r.push_back(hai_manager_get_cam_drv(nullptr));
        r.push_back(hai_manager_get_prev_drv(nullptr));
        HalManager* got = nullptr;
        HalIpipeSettingsRing* ring = nullptr;
        HalLensContext* lens = nullptr;
        intptr_t cam = 0;
        r.push_back(haip_manager_get_handle_call(m, &got, &ring, &lens, &cam));
        r.push_back(got == m && ring == m->ipipe && lens == m->lens && cam == 0x1234);
        r.push_back(haip_manager_get_handle_call(nullptr, &got, &ring, &lens, &cam));
        r.push_back(hal_lens_submodule_relative() == &kTestLens);
        r.push_back(hai_manager_destroy(m));
        r.push_back(hai_manager_destroy(nullptr));
        // Drops bits 0x18 raised above, leaving the low three, so the extra messages do not carry
        // on past this test.
        hal_manager_trace = 7;
    });
    EXPECT_EQ(r, (std::vector<int64_t>{-1, -1, 0, -1, 1, -1, 0, 0, 21, 0, 0x1234, 0, 1, 1, 0, 1, -1, 0, 1, 0, -1,
                                       -1, -1, 0, 1, -1, 1, 0, -1}));
    EXPECT_EQ(id, "cam0");
    std::string con = b.console();
    EXPECT_NE(con.find("  Clear current configuration..."), std::string::npos);
    EXPECT_NE(con.find("  Can't open device driver cam0"), std::string::npos);
    // 4660 is 0x1234 in decimal, the descriptor configured under the name cam0.
    EXPECT_NE(con.find("Exit (fd=4660)"), std::string::npos) << "the descriptor returned is traced";
    EXPECT_NE(con.find("    Lens:                        CAM LENS RELATIVE"), std::string::npos);
    EXPECT_NE(con.find("HAL Camera configuring... (Compile Time: "), std::string::npos);
    EXPECT_NE(con.find("  Previewer fd:                  1"), std::string::npos);
}

TEST(HalManager, DestroyFreesWhatCreationMade) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        hal_manager_trace |= 0x8;
        // Both the number of blocks and the bytes in use are kept, since a leak balanced by a
        // stray free would show in only one of them. Each later stage of the test must come back
        // to these two values.
        uint32_t blocks = VKMM_OSAL_GetMemCounter(), usage = VKMM_OSAL_GetMemUsage();
        // A manager whose lens context is missing still goes, with its ring.
        HalManager* m = hai_manager_create();
        // The context is deleted by hand and its pointer cleared before the manager goes. Without
        // the clearing, hai_manager_destroy would be given a context that has already been freed.
        haip_lens_delete(m->lens);
        m->lens = nullptr;
        r.push_back(hai_manager_destroy(m));
        r.push_back(VKMM_OSAL_GetMemCounter() == blocks && VKMM_OSAL_GetMemUsage() == usage);
        // A null context gives 0 here even though it is traced as an invalid handle, unlike
        // hai_manager_destroy, which answers -1 for null.
        r.push_back(haip_lens_delete(nullptr));
        // A heap with room for the manager and its ring but not the lens
        // context: creation fails and leaves nothing behind.
        void* holeManager = VKMM_OSAL_Malloc(sizeof(HalManager), 1, 4, 0, nullptr);
        void* holeRing = VKMM_OSAL_Malloc(sizeof(HalIpipeSettingsRing), 1, 4, 0, nullptr);
        std::vector<std::pair<void*, size_t>> filler;
        // Takes up the rest of the heap: blocks of 1 MiB until one fails, then of half that size,
        // and so on down to 8 bytes. The two reserved blocks must be made before this loop and
        // freed after it, so that they become the only sizeable holes. Sizes are kept because
        // Thalos_MemFree needs them.
        for (size_t size = 1u << 20; size >= 8; size /= 2)
            while (void* p = Thalos_MemAlloc(nullptr, size, 0)) filler.emplace_back(p, size);
        VKMM_OSAL_Free(holeManager);
        VKMM_OSAL_Free(holeRing);
        // Taken after the two holes are freed and right before the creation, so the comparison
        // that follows covers just what the failed creation allocated and gave back.
        uint32_t beforeCreate = VKMM_OSAL_GetMemCounter();
        // Raised around the failing creation so that the ring's own messages are traced for it.
        // The console check uses them to tell a failure at the lens context from one at the ring.
        hal_ipipe_trace |= 0x8;
        r.push_back(hai_manager_create() == nullptr);
        hal_ipipe_trace = 7;
        r.push_back(VKMM_OSAL_GetMemCounter() == beforeCreate);
        for (auto& f : filler) Thalos_MemFree(nullptr, f.first, f.second);
        r.push_back(VKMM_OSAL_GetMemCounter() == blocks && VKMM_OSAL_GetMemUsage() == usage);
        hal_manager_trace = 7;
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 1, 0, 1, 1, 1}));
    std::string con = b.console();
    EXPECT_NE(con.find("hai_manager_create: Exit Fail"), std::string::npos);
    // The ring was made, the lens context was not.
    EXPECT_NE(con.find("haip_ipipe_create: Exit Ok"), std::string::npos);
    EXPECT_NE(con.find("haip_lens_create: Exit fail"), std::string::npos);
    EXPECT_NE(con.find("haip_lens_delete: Invalid handle!"), std::string::npos);
}

TEST(HalLens, CallsTheBoundSlots) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        HalManager* m = hai_manager_create();
        int32_t request = 17, state = 0;
        // The record is a global, so it is reset before the call count and the arguments are
        // relied on.
        g_move = MoveCall{};
        r.push_back(hai_lens_move(m, &request));  // not configured yet
        r.push_back(hai_lens_get_state(m, &state));
        r.push_back(hai_lens_script(m, &request));
        r.push_back(hai_lens_set_tunning(m, nullptr, nullptr));
        r.push_back(g_move.calls);
        // Only the address of this device matters here: it is configured as the descriptor, and
        // test_move stores it without following it. The null component is therefore never used by
        // the lens operations.
        HalCameraDevice dev{nullptr};
        hai_manager_config_camera(m, "cam0", intptr_t(&dev));
        r.push_back(hai_lens_move(m, &request));  // the operation fails: still 0
        r.push_back(g_move.calls);
        r.push_back(g_move.descriptor == intptr_t(&dev));
        r.push_back(g_move.lens);
        r.push_back(g_move.request == &request);
        r.push_back(hai_lens_get_state(m, &state));
        // 42 is written by test_state through the caller's pointer, while the variable started at
        // 0, so the value shows that the pointer was handed through.
        r.push_back(state);
        r.push_back(hai_lens_script(m, &request));      // the slot is empty
        r.push_back(hai_lens_set_tunning(m, &request, &state));
        r.push_back(hai_lens_move(nullptr, &request));
        // Reconfiguring without a name unbinds the lens.
        hai_manager_config_camera(m, nullptr, 0);
        r.push_back(hai_lens_move(m, &request));
        // Still 1: neither the call on a null manager nor the one after unbinding reached
        // test_move.
        r.push_back(g_move.calls);
        hai_manager_destroy(m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{-1, -1, -1, -1, 0, 0, 1, 1, 0, 1, 0, 42, -1, -1, -1, -1, 1}));
    std::string con = b.console();
    EXPECT_NE(con.find("hai_lens_move: HAL Lens interface isn't configure!\r\n"), std::string::npos);
    // The script function is called in two states, with nothing bound and with an empty slot, and
    // two texts are expected from it. They differ only in "configured!" against "configure!", so
    // neither search can be satisfied by the other message.
    EXPECT_NE(con.find("hai_lens_script: HAL Lens interface isn't full configured!\r\n"), std::string::npos);
    EXPECT_NE(con.find("hai_lens_script: HAL Lens interface isn't full configure!\r\n"), std::string::npos);
    EXPECT_NE(con.find("hai_lens_set_tunning: HAL Lens interface isn't full configure!\r\n"), std::string::npos);
    EXPECT_NE(con.find("hai_lens_move: Invalid handle!\r\n"), std::string::npos);
}

// ---- the camera information query ---------------------------------------------------------

struct FakeCamera {
    // The default pair 300 and 121 is a known module: the case table below expects sensor type 27,
    // lens type 11 and camera id 43 for it.
    uint16_t sensorCode = 300, lensCode = 121;
    MSP_ERROR_TYPE sensorResult = MSP_ERROR_NONE, eepromResult = MSP_ERROR_NONE;
    std::vector<uint8_t> eeprom;
    bool eepromMissing = false;
    int queries = 0;
} g_cam;

// Counts every call, including unsupported ones, which lets the test prove that a refused request
// never got this far. The answer is filled in even when a failure is configured, so the failure
// cases depend on the return code alone.
MSP_ERROR_TYPE fake_query(MSP_HANDLE, uint32_t index, void* param) {
    ++g_cam.queries;
    if (index == HAL_CAMERA_QUERY_SENSOR_INFO) {
        auto* info = static_cast<HalCamSensorInfo*>(param);
        info->sensorCode = g_cam.sensorCode;
        info->lensCode = g_cam.lensCode;
        return g_cam.sensorResult;
    }
    if (index == HAL_CAMERA_QUERY_EEPROM) {
        auto* q = static_cast<HalCamEepromQuery*>(param);
        // The caller gets a pointer into the vector's own storage, so g_cam.eeprom must not be
        // resized or replaced before the data has been copied. With eepromMissing the address is
        // null while the byte count stays as it is.
        q->data = g_cam.eepromMissing ? nullptr : g_cam.eeprom.data();
        q->byteCount = uint32_t(g_cam.eeprom.size());
        return g_cam.eepromResult;
    }
    return MSP_ERROR_UNSUPPORTED_REQUEST;
}
MSP_ERROR_TYPE fake_camera_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    // Set after the do-nothing operations are installed, so that they cannot replace it.
    h->query = fake_query;
    return MSP_ERROR_NONE;
}
// The table ends with a null row, so a new component goes before it.
const MSP_REGISTRY_ENTRY kRows[] = {{"TEST.CAMERA", fake_camera_init}, {nullptr, nullptr}};

// The camera component answers query 12 with its sensor driver's static
// record, copied whole: the HAL finds each module's codes in it.
const SENSOR_STATIC_INFO* g_record = nullptr;
MSP_ERROR_TYPE record_query(MSP_HANDLE, uint32_t index, void* param) {
    if (index == HAL_CAMERA_QUERY_SENSOR_INFO) {
        // Copies the complete driver record, so whatever the HAL passes for query 12 must have
        // room for a whole SENSOR_STATIC_INFO and not just for the two codes fake_query writes.
        memcpy(param, g_record, sizeof *g_record);
        return MSP_ERROR_NONE;
    }
    if (index == HAL_CAMERA_QUERY_EEPROM) {
        *static_cast<HalCamEepromQuery*>(param) = HalCamEepromQuery{nullptr, 0};
        return MSP_ERROR_NONE;
    }
    return MSP_ERROR_UNSUPPORTED_REQUEST;
}
MSP_ERROR_TYPE record_camera_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->query = record_query;
    return MSP_ERROR_NONE;
}
const MSP_REGISTRY_ENTRY kRecordRows[] = {{"TEST.RECORD_CAMERA", record_camera_init}, {nullptr, nullptr}};

// Runs the query on the real driver records instead of hand-written codes. The expected results
// match code pairs used elsewhere in these tests: the first record gives what 300/121 gives, the
// second what 301/123 gives.
TEST(HalCamComm, TheSensorDriversOwnRecordsGiveTheirModules) {
    struct Case {
        const char* name;
        const SENSOR_STATIC_INFO* record;
        uint32_t sensorType, lensType, cameraId;
    };
    const Case cases[] = {{"IMX060", &IMX060_STATIC_INFO, 27, 11, 43}, {"OV5650", &OV5650_STATIC_INFO, 26, 7, 42}};
    fwtest::Board b;
    b.run([&] {
        MSP_setTestRows(kRecordRows);
        MSP_HANDLE cam = nullptr;
        // ASSERT_EQ returns from this lambda only. The board run then ends without the clean-up at
        // its bottom.
        ASSERT_EQ(MSP_init(&cam, "TEST.RECORD_CAMERA", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        HalCameraDevice dev{static_cast<MSP_COMPONENT_TYPE*>(cam)};
        auto* image = static_cast<SensorEepromImage*>(VKMM_OSAL_Malloc(sizeof(SensorEepromImage), 1, 4, 0, nullptr));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            g_record = c.record;
            HalCamInfo info{99, 99, 99, 99};
            EXPECT_EQ(haip_cam_query_info(intptr_t(&dev), &info, image), 0);
            EXPECT_EQ(info.sensorType, c.sensorType);
            EXPECT_EQ(info.lensType, c.lensType);
            // The camera's tuning-database id is the record's own.
            EXPECT_EQ(info.dccCameraId, c.cameraId);
            EXPECT_EQ(info.dccCameraId, c.record->moduleNumbers[2]);
        }
        VKMM_OSAL_Free(image);
        MSP_deInit(cam);
        MSP_setTestRows(nullptr);
    });
}

// One row of codes and EEPROM size, followed by the expected return value, the three derived types
// and the image's byte count.
struct QueryCase {
    uint16_t sensor, lens;
    size_t eepromBytes;
    int32_t result;
    uint32_t sensorType, lensType, cameraId, byteCount;
};

// An unknown code is not an error: 999 as the sensor gives type 0 and camera id 0 with result 0.
// The id needs a matching pair, as 300/123 has known types but id 0. An EEPROM of 4095 bytes is
// copied, while one of 4096 leaves a byte count of 0, still with result 0.
TEST(HalCamComm, SensorCodesEepromImageAndCameraId) {
    const std::vector<QueryCase> cases = {
        {300, 121, 64, 0, 27, 11, 43, 64},
        {301, 121, 64, 0, 26, 11, 42, 64},
        {301, 999, 10, 0, 26, 1, 42, 10},
        {300, 123, 64, 0, 27, 7, 0, 64},
        {999, 121, 64, 0, 0, 11, 0, 64},
        {300, 121, 4095, 0, 27, 11, 43, 4095},
        {300, 121, 4096, 0, 27, 11, 43, 0},
        {300, 121, 0, 0, 27, 11, 43, 0},
    };
    std::vector<std::string> failures;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        hal_cam_comm_trace |= 0x8;
        MSP_setTestRows(kRows);
        MSP_HANDLE cam = nullptr;
        MSP_init(&cam, "TEST.CAMERA", MSP_PROFILE_DEFAULT, nullptr);
        HalCameraDevice dev{static_cast<MSP_COMPONENT_TYPE*>(cam)};
        auto* image = static_cast<SensorEepromImage*>(VKMM_OSAL_Malloc(sizeof(SensorEepromImage), 1, 4, 0, nullptr));
        for (const QueryCase& c : cases) {
            g_cam = FakeCamera{};
            g_cam.sensorCode = c.sensor;
            g_cam.lensCode = c.lens;
            g_cam.eeprom.resize(c.eepromBytes);
            // Seven is odd, so 256 consecutive bytes are all different (3, 10, 17 and so on,
            // wrapping from 255 at index 36 to 6 at index 37). A copy shifted by a few bytes would
            // not compare equal.
            for (size_t i = 0; i < c.eepromBytes; ++i) g_cam.eeprom[i] = uint8_t(i * 7 + 3);
            // Makes the byte count non-zero beforehand, so the cases that expect 0 show it was
            // really written. The 99s below do the same for the types, and flashType must still be
            // 99 afterwards because the query does not set it.
            memset(image, 0xCC, sizeof *image);
            HalCamInfo info{99, 99, 99, 99};
            int32_t got = haip_cam_query_info(intptr_t(&dev), &info, image);
            std::string id = std::to_string(c.sensor) + "/" + std::to_string(c.lens) + "/" + std::to_string(c.eepromBytes);
            if (got != c.result || info.sensorType != c.sensorType || info.lensType != c.lensType ||
                info.dccCameraId != c.cameraId || image->byteCount != c.byteCount || info.flashType != 99)
                failures.push_back(id);
            if (c.byteCount && memcmp(image->data, g_cam.eeprom.data(), c.byteCount) != 0)
                failures.push_back(id + " data");
        }
        // Failures of the device and of each query.
        HalCamInfo info{};
        // From here one condition is changed at a time and put back before the next, so each -1
        // has a single cause.
        g_cam = FakeCamera{};
        g_cam.eeprom.resize(40);
        g_cam.sensorResult = MSP_ERROR_FAIL;
        if (haip_cam_query_info(intptr_t(&dev), &info, image) != -1) failures.push_back("sensor query failure");
        g_cam.sensorResult = MSP_ERROR_NONE;
        g_cam.eepromResult = MSP_ERROR_FAIL;
        if (haip_cam_query_info(intptr_t(&dev), &info, image) != -1) failures.push_back("eeprom query failure");
        g_cam.eepromResult = MSP_ERROR_NONE;
        g_cam.eepromMissing = true;
        // A null EEPROM address is accepted as no data: the call gives 0 and must bring this 5
        // down to 0, although the fake still reports 40 bytes.
        image->byteCount = 5;
        if (haip_cam_query_info(intptr_t(&dev), &info, image) != 0 || image->byteCount != 0)
            failures.push_back("missing eeprom address");
        int before = g_cam.queries;
        HalCameraDevice none{nullptr};
        // Three ways to have no camera: the no-device value, a zero descriptor, and a device whose
        // component is null. Each must be refused before a query is sent, which the count taken
        // above confirms.
        for (intptr_t d : {intptr_t(HAL_NO_DEVICE), intptr_t(0), intptr_t(&none)})
            if (haip_cam_query_info(d, &info, image) != -1) failures.push_back("device " + std::to_string(d));
        if (haip_cam_query_info(intptr_t(&dev), nullptr, image) != -1 ||
            haip_cam_query_info(intptr_t(&dev), &info, nullptr) != -1)
            failures.push_back("missing pointers");
        if (g_cam.queries != before) failures.push_back("a refused call queried the camera");
        VKMM_OSAL_Free(image);
        MSP_deInit(cam);
        MSP_setTestRows(nullptr);
        hal_cam_comm_trace = 7;
    });
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    std::string con = b.console();
    EXPECT_NE(con.find("HAL_VIDEO_COMM:Wrong Data\r\n"), std::string::npos);
    EXPECT_NE(con.find("COMP_UNKNOWN"), std::string::npos);
    EXPECT_NE(con.find("HAL_VIDEO_COMM:Sensor Query info\r\n"), std::string::npos);
    EXPECT_NE(con.find("HAL_VIDEO_COMM:Error cam dev line: "), std::string::npos);
    EXPECT_NE(con.find("HAL_VIDEO_COMM:Null ptr line: "), std::string::npos);
}

// ---- the two-camera build's query ----------------------------------------------------------

using fake_pair::FakePair;
using fake_pair::FakeSide;
using fake_pair::g_pair;
using fake_pair::kPairRows;


// Each side of the pair gives its own module's camera id and EEPROM image
// (the one-camera query, which the pair refuses, gives none); a side above 1
// is refused without a query, and a failed EEPROM query is the two-camera
// build's failure.
TEST(HalCamComm, EachSideOfTheStereoPairGivesItsOwnModule) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        MSP_setTestRows(kPairRows);
        MSP_HANDLE cam = nullptr;
        ASSERT_EQ(MSP_init(&cam, "TEST.PAIR", MSP_PROFILE_DEFAULT, nullptr), MSP_ERROR_NONE);
        HalCameraDevice dev{static_cast<MSP_COMPONENT_TYPE*>(cam)};
        auto* image = static_cast<SensorEepromImage*>(VKMM_OSAL_Malloc(sizeof(SensorEepromImage), 1, 4, 0, nullptr));
        // The pair is a global shared by everything that includes its header, so it is reset
        // before the two sides are set up.
        g_pair = FakePair{};
        // The sides differ in codes, EEPROM length and fill byte, so an answer taken from the
        // wrong side shows up in every field compared below.
        g_pair.side[0] = FakeSide{301, 123, std::vector<uint8_t>(12, 0x5A)};
        g_pair.side[1] = FakeSide{300, 121, std::vector<uint8_t>(20, 0xA5)};
        struct Case {
            uint32_t side, sensorType, lensType, cameraId, bytes;
            uint8_t fill;
        } cases[] = {{0, 26, 7, 42, 12, 0x5A}, {1, 27, 11, 43, 20, 0xA5}};
        for (const Case& c : cases) {
            SCOPED_TRACE("side " + std::to_string(c.side));
            HalCamInfo info{99, 99, 99, 99};
            memset(image, 0, sizeof *image);
            EXPECT_EQ(haip_cam_query_info_stereo(intptr_t(&dev), c.side, &info, image), 0);
            EXPECT_EQ(info.sensorType, c.sensorType);
            EXPECT_EQ(info.lensType, c.lensType);
            EXPECT_EQ(info.dccCameraId, c.cameraId);
            // An assertion and not an expectation, because the count after it reads that many
            // bytes of the image. On a mismatch the lambda returns first.
            ASSERT_EQ(image->byteCount, c.bytes);
            EXPECT_EQ(std::count(image->data, image->data + c.bytes, c.fill), long(c.bytes));
        }
        HalCamInfo info{};
        // The plain query passes the query number itself as the index. Both numbers are above 1,
        // so pair_query takes them for a side that does not exist and fails.
        EXPECT_EQ(haip_cam_query_info(intptr_t(&dev), &info, image), -1) << "the pair refuses a plain query";
        const int before = g_pair.queries;
        EXPECT_EQ(haip_cam_query_info_stereo(intptr_t(&dev), 2, &info, image), -1);
        EXPECT_EQ(g_pair.queries, before) << "side 2 reached the camera";
        // Only side 1 is made to fail, and side 0 must still answer 0 afterwards, so the failure
        // is not carried from one side to the other.
        g_pair.side[1].eepromResult = MSP_ERROR_FAIL;
        EXPECT_EQ(haip_cam_query_info_stereo(intptr_t(&dev), 1, &info, image), -1);
        EXPECT_EQ(haip_cam_query_info_stereo(intptr_t(&dev), 0, &info, image), 0);
        VKMM_OSAL_Free(image);
        MSP_deInit(cam);
        MSP_setTestRows(nullptr);
    });
    const std::string con = b.console();
    EXPECT_NE(con.find("haip_cam_query_info: HAL_VIDEO_COMM:Sensor EEPROM Query info\r\n"), std::string::npos) << con;
    EXPECT_NE(con.find("HAL_VIDEO_COMM:Error cam dev line: "), std::string::npos);
}

}  // namespace
