// The camera module board test's firmware task (loaded into mediacore
// through the board option "appm3.modules"): socket 0's sensor opened from
// its module descriptor, powered, identified, set to mode 1 and exposed,
// then powered down and closed. See camera_control.h.
#include "baseimage_frwkconfig.h"
#include "camera_config_manager.h"
#include "camera_control.h"
#include "camera_drv.h"
#include "fw_module.h"
#include "i2c_interface.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace cameratest;

namespace {

// The module reaches the image's functions and tables through these pointers. The decltype members
// take their types from the headers, so a changed signature shows up when this file is compiled. A
// member added here also needs its binding in the module start, or it stays null.
struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&camera_config_create_module) createModule;
    decltype(&NEW_SENSOR_DRV_Setup) setup;
    decltype(&NEW_SENSOR_DRV_Destroy) destroy;
    decltype(&NEW_SENSOR_DRV_OpenI2c) openI2c;
    decltype(&NEW_SENSOR_DRV_CloseI2c) closeI2c;
    decltype(&NEW_SENSOR_DRV_ReadSensorId) readId;
    decltype(&NEW_SENSOR_DRV_CreateExposureModel) createModel;
    decltype(&NEW_SENSOR_DRV_DeleteExposureModel) deleteModel;
    decltype(&NEW_SENSOR_DRV_SetMode) setMode;
    decltype(&NEW_SENSOR_DRV_SetGainExposure) setGainExposure;
    decltype(&I2c_busUseCount) busUse;
    decltype(&VKMM_OSAL_Free) free;
    decltype(&IMX060_DRV_OPS) ops;
    decltype(&CREATEPRM_SCRIPT_IMX060) builders;
    decltype(&CAMERA_CONFIG) tree;
    const SENSOR_DRIVER_ROW* sensors;
} fw;

// Volatile, because the test on the host side polls these words while the task runs.
volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }

// The set-up expects a zeroed object, which static storage gives for the single run.
NEW_SENSOR_DRV_OBJECT g_drv;

// An early return leaves the later words at the zeros the test wrote. A failed driver set-up has
// no word of its own: it shows as kOpened 0 instead of 0x3E.
void run() {
    CAMERA_SUBDEVICE_DESC* d = nullptr;
    ctl()[kDescriptor] = fw.createModule(fw.tree, "Sony_IMX60", &d);
    if (ctl()[kDescriptor] != 0 || fw.setup(&g_drv, fw.ops, fw.builders) != 0) return;
    // Every resource of the descriptor (clock, GPIO lines, the sensor and
    // its EEPROM), each through its own component.
    uint32_t opened = 0;
    for (uint32_t i = 0; i < CAMERA_SUBDEVICE_ENTRIES; ++i) {
        CAMERA_SUBDEVICE_ENTRY& e = d->entries[i];
        if (!e.node) continue;
        // The tree's parameters are const but the open call takes a plain pointer, hence the cast.
        // A failed open leaves the bit clear and the state unchanged, so the close loop passes
        // over that entry.
        if (fw.openI2c(&g_drv, &e.handle, e.node->compName, const_cast<void*>(e.node->openParam)) == 0) {
            e.state = CAMERA_ENTRY_OPENED;
            opened |= 1u << i;
        }
    }
    ctl()[kOpened] = opened;
    const CREATEPRM_SCRIPT_OPS* b = fw.builders;
    // The routines find their resources through the descriptor's entries, so the opens come first.
    // The or-ed result is 0 only if all three succeed and doesn't tell which one failed.
    uint32_t power = b->clock(&g_drv, d, 1);
    power |= b->auxPower(&g_drv, d, 1);
    power |= b->resetLine(&g_drv, d, 1);
    ctl()[kPowered] = power;
    fw.taskSleep(100);
    uint32_t id = 0;
    // Entry 4 is the sensor itself; its EEPROM is entry 5.
    MSP_HANDLE sensor = d->entries[4].handle;
    ctl()[kIdStatus] = fw.readId(&g_drv, sensor, fw.sensors[0].idDesc, &id);
    ctl()[kId] = id;
    fw.createModel(&g_drv, d);
    SENSOR_MODE_REQUEST mode{};
    // 30 frames per second with 8 fractional bits: 7680.
    mode.rate = 30 * 256;
    mode.modeKind = 1;
    ctl()[kMode] = fw.setMode(&g_drv, sensor, &mode);
    SENSOR_EXPOSURE_REQUEST req{};
    req.exposure = 33000;
    // Only the exposure is marked valid; the zero gain step is not a request. The 33000 us end up
    // as 985 lines, 0x03D9 in the sensor's register pair.
    req.flags = SENSOR_EXP_VALID;
    SENSOR_FRAME_RATE_BLOCK rate{};
    ctl()[kExposure] = fw.setGainExposure(&g_drv, sensor, &req, 2, &rate);
    fw.deleteModel(&g_drv, d);
    // Power goes off in the reverse order of power-up, and before the close loop, while the
    // handles still exist.
    b->resetLine(&g_drv, d, 0);
    b->auxPower(&g_drv, d, 0);
    b->clock(&g_drv, d, 0);
    uint32_t closed = 0;
    for (uint32_t i = 0; i < CAMERA_SUBDEVICE_ENTRIES; ++i) {
        CAMERA_SUBDEVICE_ENTRY& e = d->entries[i];
        if (e.state != CAMERA_ENTRY_OPENED) continue;
        if (fw.closeI2c(&g_drv, e.handle) == 0) {
            e.state = CAMERA_ENTRY_CLOSED;
            e.handle = nullptr;
            closed |= 1u << i;
        }
    }
    ctl()[kClosed] = closed;
    uint32_t use = 0;
    // Counted after the closes, so a device left configured on any bus makes the sum non-zero.
    for (uint8_t bus = 0; bus < I2C_NUM_BUSES; ++bus) use += fw.busUse(bus);
    ctl()[kBusUse] = use;
    // The closes above still use the driver object and the descriptor's entries, so both are
    // released last.
    fw.destroy(&g_drv);
    fw.free(d);
}

void camera_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    ctl()[kReady] = 1;
    run();
    // Written last, also after an early return: the test reads the other words once it sees this
    // one.
    ctl()[kDone] = 1;
}

}  // namespace

// Binds every pointer before starting the task, which uses them from its first statement.
CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.createModule = FW_FN(b, camera_config_create_module);
    fw.setup = FW_FN(b, NEW_SENSOR_DRV_Setup);
    fw.destroy = FW_FN(b, NEW_SENSOR_DRV_Destroy);
    fw.openI2c = FW_FN(b, NEW_SENSOR_DRV_OpenI2c);
    fw.closeI2c = FW_FN(b, NEW_SENSOR_DRV_CloseI2c);
    fw.readId = FW_FN(b, NEW_SENSOR_DRV_ReadSensorId);
    fw.createModel = FW_FN(b, NEW_SENSOR_DRV_CreateExposureModel);
    fw.deleteModel = FW_FN(b, NEW_SENSOR_DRV_DeleteExposureModel);
    fw.setMode = FW_FN(b, NEW_SENSOR_DRV_SetMode);
    fw.setGainExposure = FW_FN(b, NEW_SENSOR_DRV_SetGainExposure);
    fw.busUse = FW_FN(b, I2c_busUseCount);
    fw.free = FW_FN(b, VKMM_OSAL_Free);
    fw.ops = FW_FN(b, IMX060_DRV_OPS);
    fw.builders = FW_FN(b, CREATEPRM_SCRIPT_IMX060);
    fw.tree = FW_FN(b, CAMERA_CONFIG);
    fw.sensors = b.get<const SENSOR_DRIVER_ROW*>("SENSOR_DRIVER_TABLE");
    return corvan_module::start_task(b, camera_main, "Corvan_CameraModuleTest", 1, 16384);
}
