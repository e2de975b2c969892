// The module table, the sensor and flash selection tables, the board's
// configuration tree and sensor detection per socket.
#define VKMM_OSAL_TRACE_FILE "src/sensor_detect_DRV"
#include <initializer_list>

#include "camera_config_manager.h"
#include "camera_drv.h"
#include "msp_extclk.h"
#include "msp_gpio.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

// Returns from the calling function, so cleanup such as MSP_deInit has to come before it.
#define FAIL()                                                      \
    do {                                                            \
        VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE);   \
        return MSP_ERROR_FAIL;                                      \
    } while (0)

// These strings are reached through CAMERA_MODULE_TABLE and end up in the detection result. A
// sensor without one is skipped by SENSOR_DETECT_DRV_Detect.
const char kImxString[] = "R12_MVEN001_LD1_ND0_IR0_SH0_FL0_SVEN001_DCCID43";
const char kOvString[] = "R12_MVEN002_LD2_ND0_IR0_SH0_FL0_SVEN002_DCCID42";

// ---- the configuration tree's constants --------------------------------------------------------

const uint32_t kSocket[CAMERA_SOCKETS] = {0, 1, 2};

// Packs the kind into the low byte and the socket into the next one: identity(3, 2) is 0xFFFF0000
// + 3 + 0x200 = 0xFFFF0203. The kinds used below are 1 sensor, 2 flash, 3 lens and 4 CSI.
constexpr uint32_t identity(uint32_t kind, uint32_t socket) { return 0xFFFF0000u + kind + socket * 0x100u; }
const uint32_t kIdSensor0 = identity(1, 0), kIdSensor1 = identity(1, 1), kIdSensor2 = identity(1, 2);
const uint32_t kIdFlash0 = identity(2, 0);
const uint32_t kIdLens0 = identity(3, 0), kIdLens1 = identity(3, 1), kIdLens2 = identity(3, 2);
const uint32_t kIdCsi0 = identity(4, 0);

// I2C devices: speed 1, txBurst 1, 7-bit addresses, rxBurst 1.
constexpr I2c_ConfigInfo i2c(uint16_t addr, uint8_t sub, uint8_t msb, uint8_t bus) {
    // The arguments fill address, sub, msb and bus; the rest is fixed. For example, i2c(0x10, 2,
    // 1, 2) gives {0x10, 1, 2, 1, 7, 1, 1, 2}.
    return I2c_ConfigInfo{addr, 1, sub, 1, 7, 1, msb, bus};
}
const I2c_ConfigInfo kI2cImx = i2c(0x10, 2, 1, 2), kI2cEeprom = i2c(0x52, 2, 1, 2);
const I2c_ConfigInfo kI2cLens0 = i2c(0x72, 1, 0, 2), kI2cFlash = i2c(0x33, 1, 0, 2);
// kI2cOv1 and kI2cOv2 have the same address, 0x36, and differ only in the bus, 1 against 2. The
// lens entries at 0x0C are split in the same way, so the bus number is what keeps the devices
// apart.
const I2c_ConfigInfo kI2cPower49 = i2c(0x49, 1, 1, 0), kI2cOv1 = i2c(0x36, 2, 1, 1), kI2cNone = i2c(0x00, 2, 1, 0);
const I2c_ConfigInfo kI2cLens1 = i2c(0x0C, 1, 0, 1), kI2cPower4B = i2c(0x4B, 1, 1, 0), kI2cOv2 = i2c(0x36, 2, 1, 2);
const I2c_ConfigInfo kI2cLens2 = i2c(0x0C, 1, 0, 2);

// All three clocks have the same rate of 24000000 and differ in the last field.
const MSP_EXTCLK_PARAMS kClock1 = {24000000, nullptr, 1}, kClock2 = {24000000, nullptr, 2},
                        kClock3 = {24000000, nullptr, 3};

constexpr MSP_GPIO_OPEN_TYPE gpio(uint8_t pin) { return MSP_GPIO_OPEN_TYPE{pin, 0, 1, 0}; }
const MSP_GPIO_OPEN_TYPE kGpio37 = gpio(37), kGpio83 = gpio(83), kGpio38 = gpio(38), kGpio39 = gpio(39),
                         kGpio33 = gpio(33), kGpio56 = gpio(56);

const uint8_t kLanes[13] = {0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01};
const CSI_COMPLEXIO_PARAMS kComplexIo = {1, kLanes};

// Resource classes: 0 main I2C buses, 1 GPIO lines and the CSI-2 lanes, 2
// clocks and auxiliary I2C devices.
#define RES(name, comp, param, entry, id, cls) \
    const CAMERA_RESOURCE_NODE name = {comp, &param, entry, &id, cls}
// A node keeps the addresses of its parameter record and identity, so both must be objects with
// static lifetime. Within one identity the entry numbers are distinct: kIdSensor0 uses 1 to 5,
// spread over kRes1, kRes2, kRes4, kRes5 and kRes10.
RES(kRes1, "MSP.GPIO", kGpio37, 3, kIdSensor0, 1);
RES(kRes2, "MSP.GPIO", kGpio83, 2, kIdSensor0, 1);
RES(kRes3, "MSP.GPIO", kGpio38, 3, kIdSensor1, 1);
RES(kRes4, "MSP.I2C", kI2cImx, 4, kIdSensor0, 0);
RES(kRes5, "MSP.I2C", kI2cEeprom, 5, kIdSensor0, 0);
RES(kRes6, "MSP.I2C", kI2cLens1, 4, kIdLens1, 0);
RES(kRes7, "MSP.I2C", kI2cOv1, 4, kIdSensor1, 0);
RES(kRes8, "MSP.I2C", kI2cNone, 5, kIdSensor1, 2);
RES(kRes9, "MSP.I2C", kI2cLens0, 4, kIdLens0, 0);
RES(kRes10, "MSP.EXTCLK", kClock1, 1, kIdSensor0, 2);
RES(kRes11, "MSP.EXTCLK", kClock2, 1, kIdSensor1, 2);
RES(kRes12, "MSP.I2C", kI2cPower49, 2, kIdSensor1, 2);
RES(kRes13, "MSP.EXTCLK", kClock3, 1, kIdSensor2, 2);
RES(kRes14, "MSP.I2C", kI2cOv2, 4, kIdSensor2, 0);
RES(kRes15, "MSP.I2C", kI2cLens2, 4, kIdLens2, 0);
RES(kRes16, "MSP.GPIO", kGpio39, 3, kIdSensor2, 1);
RES(kRes17, "MSP.I2C", kI2cPower4B, 2, kIdSensor2, 2);
RES(kRes18, "MSP.I2C", kI2cFlash, 4, kIdFlash0, 0);
RES(kRes19, "MSP.GPIO", kGpio33, 2, kIdFlash0, 1);
RES(kRes20, "MSP.GPIO", kGpio56, 3, kIdFlash0, 1);
RES(kRes21, "CSI.COMPLEIO", kComplexIo, 6, kIdCsi0, 1);
#undef RES

// Declared ahead of its definition because the elements point at one another.
extern const CAMERA_RESOURCE kResources[21];
// Links each element to its successor and to itself. Index 0 gets &kResources[1] as its next;
// index 20, the last, gets its own address, which marks the end. The index must equal the
// element's position, and the constant 20 must change with the array size.
#define RESOURCE(i, type, node) {type, &node, &kResources[(i) < 20 ? (i) + 1 : (i)], &kResources[i]}
const CAMERA_RESOURCE kResources[21] = {
    RESOURCE(0, CAMERA_RES_GPIO, kRes1),    RESOURCE(1, CAMERA_RES_GPIO, kRes2),
    RESOURCE(2, CAMERA_RES_GPIO, kRes3),    RESOURCE(3, CAMERA_RES_I2C, kRes4),
    RESOURCE(4, CAMERA_RES_I2C, kRes5),     RESOURCE(5, CAMERA_RES_I2C, kRes6),
    RESOURCE(6, CAMERA_RES_I2C, kRes7),     RESOURCE(7, CAMERA_RES_I2C, kRes8),
    RESOURCE(8, CAMERA_RES_I2C, kRes9),     RESOURCE(9, CAMERA_RES_CLOCK, kRes10),
    RESOURCE(10, CAMERA_RES_CLOCK, kRes11), RESOURCE(11, CAMERA_RES_I2C, kRes12),
    RESOURCE(12, CAMERA_RES_CLOCK, kRes13), RESOURCE(13, CAMERA_RES_I2C, kRes14),
    RESOURCE(14, CAMERA_RES_I2C, kRes15),   RESOURCE(15, CAMERA_RES_GPIO, kRes16),
    RESOURCE(16, CAMERA_RES_I2C, kRes17),   RESOURCE(17, CAMERA_RES_I2C, kRes18),
    RESOURCE(18, CAMERA_RES_GPIO, kRes19),  RESOURCE(19, CAMERA_RES_GPIO, kRes20),
    RESOURCE(20, CAMERA_RES_I2C, kRes21),
};
#undef RESOURCE

// Each node pairs a component name for MSP_init with a pointer to its socket number, which
// detection compares with the socket it was asked about.
const CAMERA_CONFIG_NODE kSensorNode[3] = {{"MSP.NEW_SENSOR", &kSocket[0]}, {"MSP.NEW_SENSOR", &kSocket[1]},
                                           {"MSP.NEW_SENSOR", &kSocket[2]}};
const CAMERA_CONFIG_NODE kFlashNode = {"MSP.NEW_FLASH", &kSocket[0]};
const CAMERA_CONFIG_NODE kLensNode[3] = {{"MSP.NEW_LENS", &kSocket[0]}, {"MSP.NEW_LENS", &kSocket[1]},
                                         {"MSP.NEW_LENS", &kSocket[2]}};
const CAMERA_CONFIG_NODE kCsiNode[3] = {{"MSP.NEW_CSI", &kSocket[0]}, {"MSP.NEW_CSI", &kSocket[1]},
                                        {"MSP.NEW_CSI", &kSocket[2]}};

extern const CAMERA_CANDIDATE kSensors[3], kFlashes[1], kLenses[3], kReceivers[3];
// The order matters, as detection keeps the first sensor found on a socket. The third field is the
// next candidate, and the last entry points to itself to end the list.
const CAMERA_CANDIDATE kSensors[3] = {
    {"Sony_IMX60", &kSensorNode[0], &kSensors[1], &kSensors[0]},
    {"OmniVision_OV5650_1", &kSensorNode[1], &kSensors[2], &kSensors[1]},
    {"OmniVision_OV5650_2", &kSensorNode[2], &kSensors[2], &kSensors[2]},
};
const CAMERA_CANDIDATE kFlashes[1] = {{"FLD73120", &kFlashNode, &kFlashes[0], &kFlashes[0]}};
const CAMERA_CANDIDATE kLenses[3] = {
    {"LV8093", &kLensNode[0], &kLenses[1], &kLenses[0]},
    {"AD5820_1", &kLensNode[1], &kLenses[2], &kLenses[1]},
    {"AD5820_2", &kLensNode[2], &kLenses[2], &kLenses[2]},
};
// The sockets follow the kCsiNode index: CSI2A is on socket 0, CSI2B on 1 and CSI2A_2 on 2.
const CAMERA_CANDIDATE kReceivers[3] = {
    {"CSI2A", &kCsiNode[0], &kReceivers[1], &kReceivers[0]},
    {"CSI2B", &kCsiNode[1], &kReceivers[2], &kReceivers[1]},
    {"CSI2A_2", &kCsiNode[2], &kReceivers[2], &kReceivers[2]},
};

// ---- detection -------------------------------------------------------------------------------

MSP_ERROR_TYPE ignore_events(MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return MSP_ERROR_NONE; }

// Returns the name of the first candidate configured for the socket, or null if there is none. The
// name belongs to the candidate list and is not copied.
const char* first_on_socket(const CAMERA_CANDIDATE* c, uint32_t socket) {
    // A candidate whose next is itself is the last one; without this test the walk would never
    // end.
    for (; c; c = c->next == c ? nullptr : c->next)
        if (c->config && c->config->socket && *c->config->socket == socket) return c->moduleName;
    return nullptr;
}

// Finds the row number for a name, or -1. Both strings must end at the same place, so "CSI2A" does
// not match "CSI2A_2".
int module_row(const char* name) {
    // The id is tested before the name is read, because the closing entry has a null name.
    for (const CAMERA_MODULE_ENTRY* m = CAMERA_MODULE_TABLE; CAMERA_MODULE_ROW(m->id) != 0xFF; ++m) {
        const char* a = m->name;
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == 0 && *b == 0) return int(CAMERA_MODULE_ROW(m->id));
    }
    return -1;
}

}  // namespace

extern "C" {

// The last field is a mask with one bit per socket: 0x1 allows socket 0, 0x2 socket 1 and 0x4
// socket 2. The entry with id 0xFF ends the table and must stay last, since the searches have no
// other bound.
const CAMERA_MODULE_ENTRY CAMERA_MODULE_TABLE[] = {
    {"Sony_IMX60", kImxString, 0x100, 0x1},
    {"Sony_IMX46", nullptr, 0x101, 0x1},
    {"Sony_IMX43", nullptr, 0x102, 0x1},
    {"OmniVision_OV5650_1", kOvString, 0x103, 0x2},
    {"OmniVision_OV5650_2", kOvString, 0x104, 0x4},
    {"AD5820_1", nullptr, 0x305, 0x2},
    {"AD5820_2", nullptr, 0x306, 0x4},
    {"LV8093", nullptr, 0x307, 0x1},
    {"Quorril", nullptr, 0x208, 0x1},
    {"FLD73120", nullptr, 0x209, 0x1},
    {"CSI2A", nullptr, 0x40A, 0x1},
    {"CSI2A_2", nullptr, 0x40B, 0x4},
    {"CSI2B", nullptr, 0x40C, 0x1},
    {nullptr, nullptr, 0xFF, 0},
};

// Both OV5650 rows carry the same values and ops table, so only the row number tells the two
// modules apart. The row with -1 closes the table.
const SENSOR_DRIVER_ROW SENSOR_DRIVER_TABLE[] = {
    {CAMERA_ROW_IMX060, SENSOR_DESC(0x0000, 2), 0x0060, &IMX060_DRV_OPS},
    {CAMERA_ROW_OV5650_1, SENSOR_DESC(0x300A, 2), 0x5651, &OV5650_DRV_OPS},
    {CAMERA_ROW_OV5650_2, SENSOR_DESC(0x300A, 2), 0x5651, &OV5650_DRV_OPS},
    {-1, 0, 0, nullptr},
};

// The second row has no ops table: FLASH_DRV_LookupId can still answer for it, but code that takes
// ops from here must expect null.
const FLASH_DRIVER_ROW FLASH_DRIVER_TABLE[] = {
    {CAMERA_ROW_FLD73120, 7, 6, &FLD73120_DRV_OPS},
    {CAMERA_ROW_QUORRIL, 0, 0xC9, nullptr},
    {-1, 0, 0, nullptr},
};

const CAMERA_CONFIG_TREE CAMERA_CONFIG = {kResources, kSensors, kFlashes, kLenses, kReceivers};

// Either output pointer may be null. When no row matches, neither output is written and the call
// fails.
uint32_t FLASH_DRV_LookupId(uint32_t moduleRow, uint32_t* reg, uint32_t* expectedId) {
    for (int i = 0; i < 16 && FLASH_DRIVER_TABLE[i].moduleRow != -1; ++i)
        if (FLASH_DRIVER_TABLE[i].moduleRow == int32_t(moduleRow)) {
            if (reg) *reg = FLASH_DRIVER_TABLE[i].idRegister;
            if (expectedId) *expectedId = FLASH_DRIVER_TABLE[i].expectedId;
            return MSP_ERROR_NONE;
        }
    FAIL();
}

// Succeeds when a table entry matches the row and allows the socket, even if its string is null,
// so callers must check the string separately. On failure *str is left untouched.
uint32_t SENSOR_DETECT_DRV_FindConfigString(uint32_t moduleRow, uint32_t socket, const char** str) {
    uint32_t st = MSP_ERROR_FAIL;
    // The test socket < 32 comes before the shift, because shifting a 32-bit value by 32 or more
    // is undefined. For socket 2 the shift gives 4, which matches a mask of 0x4.
    for (const CAMERA_MODULE_ENTRY* m = CAMERA_MODULE_TABLE; CAMERA_MODULE_ROW(m->id) != 0xFF; ++m)
        if (CAMERA_MODULE_ROW(m->id) == moduleRow && socket < 32 && (m->socketMask & (1u << socket))) {
            if (str) *str = m->configString;
            st = MSP_ERROR_NONE;
        }
    return st;
}

// Creates the component and opens it with the module descriptor as the open parameter. On success
// module->handle is valid and must be released with SENSOR_DETECT_DRV_CloseCandidate; once a
// component was requested, a failure leaves the handle null.
uint32_t SENSOR_DETECT_DRV_OpenCandidate(CAMERA_SUBDEVICE_DESC* module) {
    if (!module || !module->config || !module->config->compName) FAIL();
    // Static, so that the callback record still exists after this function returns. All candidates
    // can share it, as its handler ignores every event.
    static MSP_APPCBPARAM_TYPE cb = {nullptr, ignore_events};
    if (MSP_init(&module->handle, module->config->compName, MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) {
        module->handle = nullptr;
        FAIL();
    }
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(module->handle);
    if (c->open(module->handle, module) != MSP_ERROR_NONE) {
        // Undoes MSP_init, since after a failed open the caller has no handle left to release the
        // component with.
        MSP_deInit(module->handle);
        module->handle = nullptr;
        FAIL();
    }
    return MSP_ERROR_NONE;
}

uint32_t SENSOR_DETECT_DRV_IsDetected(CAMERA_SUBDEVICE_DESC* module, uint8_t* flag) {
    if (!module || !module->handle || !flag) FAIL();
    uint8_t byte = 0;
    // The flag is written even when the query fails, so callers have to look at both the status
    // and the flag, as SENSOR_DETECT_DRV_Detect does.
    const uint32_t st = MSP_query(module->handle, SENSOR_QUERY_DETECTED, &byte);
    *flag = byte ? 1 : 0;
    return st;
}

uint32_t SENSOR_DETECT_DRV_GetSensorInfo(CAMERA_SUBDEVICE_DESC* module, const SENSOR_STATIC_INFO** info) {
    if (!module || !module->handle || !info) FAIL();
    // The query fills in a pointer. Detection keeps that pointer after the module is closed and
    // freed, so it must refer to data that outlives the component.
    return MSP_query(module->handle, SENSOR_QUERY_STATIC_INFO, info);
}

// Releases the component fully even if a step fails: MSP_deInit runs after a failed close too, and
// the handle is cleared in each case. An error from either step is reported at the end.
uint32_t SENSOR_DETECT_DRV_CloseCandidate(CAMERA_SUBDEVICE_DESC* module) {
    if (!module || !module->handle) FAIL();
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(module->handle);
    uint32_t st = c->close(module->handle) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
    if (MSP_deInit(module->handle) != MSP_ERROR_NONE) st = MSP_ERROR_FAIL;
    module->handle = nullptr;
    if (st != MSP_ERROR_NONE) FAIL();
    return MSP_ERROR_NONE;
}

// Tries the sensors configured for one socket by creating, opening, querying and closing a
// temporary module for each. Success means that the search ran, not that a sensor was found, so
// the caller has to check res->found.
uint32_t SENSOR_DETECT_DRV_Detect(SENSOR_DETECTOR* det, uint32_t socket) {
    if (!det || !det->tree || !det->results || socket >= CAMERA_SOCKETS) FAIL();
    CAMERA_DETECT_RESULT* res = &det->results[socket];
    bool queried = false;
    for (const CAMERA_CANDIDATE* c = det->tree->sensors; c; c = c->next == c ? nullptr : c->next) {
        if (!c->config || !c->config->socket || *c->config->socket != socket) continue;
        const int row = module_row(c->moduleName);
        const char* config = nullptr;
        // A candidate needs a table row, permission for this socket and a configuration string;
        // lacking one of them, it is traced and skipped, and the search goes on.
        if (row < 0 || SENSOR_DETECT_DRV_FindConfigString(uint32_t(row), socket, &config) != MSP_ERROR_NONE ||
            !config) {
            VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error sensor %s, socket:%d", c->moduleName, (int)socket);
            continue;
        }
        CAMERA_SUBDEVICE_DESC* module = nullptr;
        if (camera_config_create_module(det->tree, c->moduleName, &module) != MSP_ERROR_NONE || !module) {
            VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error sensor %s, socket:%d", c->moduleName, (int)socket);
            continue;
        }
        // Set before the open, so a candidate that fails to open still counts as queried, and the
        // "Free socket" trace appears only if no module could be created for the socket.
        queried = true;
        // A candidate that cannot be opened counts as not detected; it has
        // no component left to query or close.
        if (SENSOR_DETECT_DRV_OpenCandidate(module) != MSP_ERROR_NONE) {
            VKMM_OSAL_Free(module);
            continue;
        }
        uint8_t detected = 0;
        const SENSOR_STATIC_INFO* info = nullptr;
        const uint32_t qst = SENSOR_DETECT_DRV_IsDetected(module, &detected);
        // The info is fetched while the module is still open. If this query fails, info may stay
        // null, and the sensor is recorded all the same.
        if (qst == MSP_ERROR_NONE && detected) SENSOR_DETECT_DRV_GetSensorInfo(module, &info);
        // A failed query that still reports a sensor ends the whole search with an error, after
        // the module was released. A failed query without the flag only rules out this candidate
        // further down.
        if (qst != MSP_ERROR_NONE && detected) {
            VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Error: Sensor detect error.");
            SENSOR_DETECT_DRV_CloseCandidate(module);
            VKMM_OSAL_Free(module);
            return MSP_ERROR_FAIL;
        }
        SENSOR_DETECT_DRV_CloseCandidate(module);
        VKMM_OSAL_Free(module);
        // The first sensor found wins. Later candidates are still opened and queried, but do not
        // replace it, and neither does a repeated call while res->found is set.
        if (!detected || qst != MSP_ERROR_NONE || res->found) continue;
        res->present = 1;
        int n = 0;
        // The name and the configuration string come from the candidate list and the module table,
        // not from the module just freed, so they remain valid here.
        res->names[n++] = c->moduleName;
        res->configString = config;
        res->cleared = 0;
        res->found = 1;
        res->info = info;
        // Adds at most one flash, lens and receiver name, in that order and without gaps. With
        // CAMERA_CONFIG, socket 0 gives Sony_IMX60, FLD73120, LV8093, CSI2A, while socket 1 has no
        // flash and gives OmniVision_OV5650_1, AD5820_1, CSI2B. A position after the first
        // therefore does not tell the kind of part.
        for (const CAMERA_CANDIDATE* list : {det->tree->flashes, det->tree->lenses, det->tree->receivers})
            if (const char* name = first_on_socket(list, socket)) res->names[n++] = name;
    }
    if (!queried) VKMM_OSAL_TRACE_WAR(VKMM_OSAL_TRACEGRP_CAMPIPE, "Free socket:%d", (int)socket);
    return MSP_ERROR_NONE;
}

}  // extern "C"
