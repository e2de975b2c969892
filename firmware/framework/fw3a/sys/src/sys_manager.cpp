// The 3A framework's system servers and the module-list parser.
#include "sys_manager.h"

#include <string.h>

#include "dcc_session.h"
#include "vkmm_osal_trace.h"

// Fills a caller-owned servers record in one pass: the camera query gives the information and the
// EEPROM image, the image gives the EEPROM server, and the camera id goes into the tuning-database
// connect. The one-camera and two-camera entry points share create_servers and differ only in the
// side they pass. After the argument check a failing step is traced and the later ones still run,
// so a record that came back with -1 may hold one server and still needs sys_destroy_servers. The
// module-list parser stands apart, deriving the same information from text.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/sys/src/sys_manager"
#define SYS_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// A bit mask: 0x2 lets errors out, 0x8 the enter and exit messages, 0x10 the search details. The
// starting 7 therefore shows errors but neither of the other two.
uint32_t sys_manager_trace = 7;

namespace {

// The do/while makes the macro one statement, so it can be the whole body of an unbraced if, as
// create_servers uses it.
#define SM_INF(bit, fmt, ...)                                                                \
    do {                                                                                     \
        if (sys_manager_trace & (bit)) VKMM_OSAL_TRACE_INF(SYS_GROUP, fmt, __VA_ARGS__);    \
    } while (0)
#define SM_ERR(fmt, ...)                                                                     \
    do {                                                                                     \
        if (sys_manager_trace & 0x2u) VKMM_OSAL_TRACE_ERR(SYS_GROUP, fmt, __VA_ARGS__);     \
    } while (0)

struct Module {
    const char* name;
    uint32_t id;
};
// The id range decides the kind in the parser: 14 to 27 is a sensor, 3 or 4 a flash, 7 to 11 a
// lens.
const Module kModules[] = {{"imx046", 20}, {"imx043", 25}, {"adp1653", 3}, {"ad5820", 7}};

}  // namespace

int32_t sys_setup_environment(const char* fileName, uint32_t cameraId, Cam3ASysEnvironment* environment) {
    (void)environment;
    SM_INF(0x8u, "%s: ENV : Enter - file_name %s, camera_id %d", __func__, fileName ? fileName : "", int(cameraId));
    SM_INF(0x8u, "%s: ENV : Exit ok %d options found", __func__, 0);
    return 0;
}

// An empty image also gives -1, but only a null argument is traced as an error.
int32_t sys_read_sensor_eeprom(const Cam3ASysEnvironment* environment, const SensorEepromImage* image) {
    SM_INF(0x8u, "%s: LMGR: Enter", __func__);
    if (!environment || !image) {
        SM_ERR("%s: LMGR: NULL pointer %d", __func__, __LINE__);
        return -1;
    }
    bool ok = image->byteCount != 0;
    SM_INF(0x8u, "%s: LMGR: Exit %s", __func__, ok ? "Ok" : "fail");
    return ok ? 0 : -1;
}

int32_t sys_sensor_info_parse(const char* text, HalCamInfo* info) {
    if (!text || !info) {
        SM_ERR("%s: LMGR: NULL pointer %d", __func__, __LINE__);
        return -1;
    }
    // Every field is reset first, so nothing of the caller's old values survives; a list naming no
    // lens leaves lensType at 1.
    info->flashType = 0;
    info->lensType = 1;
    info->sensorType = 0;
    info->dccCameraId = 0;
    int32_t result = -1;
    const char* part = text;
    for (;;) {
        const char* end = strchr(part, '/');
        size_t len = end ? size_t(end - part) : strlen(part);
        char shown[64];
        // Only the traced copy is cut to 63 characters; the comparison below works on the full
        // part.
        size_t n = len < sizeof shown - 1 ? len : sizeof shown - 1;
        memcpy(shown, part, n);
        shown[n] = '\0';
        SM_INF(0x10u, "%s: LMGR: Searching for %s", __func__, shown);
        for (const Module& m : kModules) {
            size_t ml = strlen(m.name);
            // A part matches when it starts with the name: "imx046x" counts as imx046, while
            // "imx04" is too short.
            if (len < ml || strncmp(part, m.name, ml) != 0) continue;
            if (m.id >= 14 && m.id <= 27) {
                info->sensorType = m.id;
                result = 0;
                SM_INF(0x10u, "%s: LMGR: Found sensor %s, id %d", __func__, m.name, int(m.id));
            } else if (m.id == 3 || m.id == 4) {
                info->flashType = m.id;
                SM_INF(0x10u, "%s: LMGR: Found flash %s, id %d", __func__, m.name, int(m.id));
            } else if (m.id >= 7 && m.id <= 11) {
                info->lensType = m.id;
                SM_INF(0x10u, "%s: LMGR: Found lens %s, id %d", __func__, m.name, int(m.id));
            }
            break;
        }
        if (!end) break;
        part = end + 1;
    }
    // Sensor 20 gives camera id 36 and sensor 25 gives 41; with no sensor found the id is 0.
    info->dccCameraId = info->sensorType == 20 ? 36 : info->sensorType == 25 ? 41 : 0;
    return result;
}

namespace {

// side -1: the one-camera build's camera; 0 or 1: that side of the
// two-camera build's pair.
int32_t create_servers(const char* fileName, HalManager* hal, int32_t side, Cam3ASysServers* servers,
                       SensorEepromImage* image) {
    static const char kName[] = "sys_create_servers";
    SM_INF(0x8u, "%s: SYS : Enter", kName);
    if (!fileName || !servers || !image) {
        SM_ERR("%s: NULL pointer %d", kName, __LINE__);
        return -1;
    }
    memset(&servers->camInfo, 0, sizeof servers->camInfo);
    // Cleared before the query, so a failed query leaves an image that counts as empty rather than
    // stale bytes.
    image->byteCount = 0;
    const intptr_t camera = hai_manager_get_cam_drv(hal);
    if ((side < 0 ? haip_cam_query_info(camera, &servers->camInfo, image)
                  : haip_cam_query_info_stereo(camera, uint32_t(side), &servers->camInfo, image)) != 0)
        SM_ERR("%s: Can not read sensor modules", kName);
    Cam3ASysEnvironment env{0};
    if (sys_setup_environment(fileName, servers->camInfo.dccCameraId, &env) != 0)
        SM_ERR("%s: Ivalid parameter", kName);
    int32_t result = 0;
    // No EEPROM data is not a failure: result stays 0 and only the reference is cleared. A server
    // that refuses existing data does make it -1.
    if (sys_read_sensor_eeprom(&env, image) == 0) {
        servers->eepromServer = eeprom_create(servers->camInfo.dccCameraId, image->data, image->byteCount);
        if (!servers->eepromServer) {
            SM_ERR("%s: Can not create EEPROM server", kName);
            result = -1;
        }
    } else {
        SM_INF(0x10u, "%s: Can not read sensor EEPROM", kName);
        servers->eepromServer = nullptr;
    }
    if (dcc_server_connect(&servers->dccServer, 0, 0, servers->camInfo.dccCameraId) != 0) {
        SM_ERR("%s: Can not create DCC server", kName);
        servers->dccServer = nullptr;
        result = -1;
    }
    SM_INF(0x8u, "%s: SYS : Exit %s", kName, result == 0 ? "ok" : "fail");
    return result;
}

}  // namespace

int32_t sys_create_servers(const char* fileName, HalManager* hal, Cam3ASysServers* servers, SensorEepromImage* image) {
    return create_servers(fileName, hal, -1, servers, image);
}

int32_t sys_create_servers_stereo(const char* fileName, HalManager* hal, uint32_t side, Cam3ASysServers* servers,
                                  SensorEepromImage* image) {
    // Sides above 1 become 2 before the cast; 0xFFFFFFFF would otherwise turn into -1 and select
    // the one-camera query.
    return create_servers(fileName, hal, side > 1 ? 2 : int32_t(side), servers, image);
}

int32_t sys_destroy_servers(Cam3ASysServers* servers) {
    if (!servers) {
        SM_ERR("%s: NULL pointer %d", __func__, __LINE__);
        return -1;
    }
    // Clearing each reference makes a second call harmless; the record itself stays the caller's
    // to free.
    if (servers->dccServer) {
        dcc_server_disconnect(servers->dccServer);
        servers->dccServer = nullptr;
    }
    if (servers->eepromServer) {
        eeprom_destroy(servers->eepromServer);
        servers->eepromServer = nullptr;
    }
    return 0;
}

}  // extern "C"
