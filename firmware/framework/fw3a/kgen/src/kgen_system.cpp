// The generator's framework system: its HAL manager, with the camera
// configured, and the EEPROM and tuning-database servers of its creation
// record.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/kgen/src/kgen_system"
#include <string.h>

#include "cam3a_front_end.h"
#include "kgen_trace.h"
#include "kgenerator.h"
#include "sys_manager.h"

extern "C" {

namespace {

// side -1: the one-camera generator's camera; 0 or 1: that side of the
// stereo pair, which answers only the pair's per-side queries.
int32_t system_init(const char* name, int32_t side, HalManager** hal, Cam3ASysServers* servers,
                    SensorEepromImage* eeprom, intptr_t cameraConfig, MSP_COMPONENT_TYPE* dccServer) {
    KGEN_ENTER();
    if (!hal || !servers || !eeprom) {
        KGEN_NULL();
        return -1;
    }
    HalManager* m = hai_manager_create();
    if (!m) {
        KGEN_ERR("Can not create HAL manager");
        return -1;
    }
    *hal = m;
    // Set before the servers are created, since the creation calls receive this same record.
    servers->dccServer = dccServer;
    // The servers are created even when configuring the camera failed; both results are judged
    // together below, so the trace line can show the two codes.
    int32_t a = hai_manager_config_camera(m, name, cameraConfig);
    int32_t b = side < 0 ? sys_create_servers(CAM3A_SERVERS_CONFIG, m, servers, eeprom)
                         : sys_create_servers_stereo(CAM3A_SERVERS_CONFIG, m, uint32_t(side), servers, eeprom);
    if (a != 0 || b != 0) {
        KGEN_ERR("Can not set up the generator's system (%d, %d)", int(a), int(b));
        // The servers were created on this manager, so they go first and the manager after them.
        sys_destroy_servers(servers);
        hai_manager_destroy(m);
        *hal = nullptr;
    } else {
        // Clearing the field and copying at most one character less than its size keeps the name
        // terminated, even when it has to be cut.
        memset(servers->cameraName, 0, sizeof servers->cameraName);
        strncpy(servers->cameraName, name, CAM3A_CAMERA_NAME_SIZE - 1);
    }
    KGEN_EXIT((a | b) == 0);
    // Zero only if both steps gave zero; otherwise the two codes are merged, so test the result
    // for non-zero and not for a particular code.
    return a | b;
}

}  // namespace

int32_t cam3a_kgen_system_init(HalManager** hal, Cam3ASysServers* servers, SensorEepromImage* eeprom,
                               intptr_t cameraConfig, MSP_COMPONENT_TYPE* dccServer) {
    return system_init(KGEN_CAMERA_NAME, -1, hal, servers, eeprom, cameraConfig, dccServer);
}

int32_t cam3a_kgen_system_deinit(HalManager** hal, Cam3ASysServers* servers) {
    KGEN_ENTER();
    if (!hal || !servers) {
        KGEN_NULL();
        return -1;
    }
    // When the servers can not be destroyed, the manager is left alive and the caller's pointer
    // unchanged, so nothing that still refers to it is left dangling. A null manager is accepted.
    int32_t r = sys_destroy_servers(servers);
    if (r != 0) {
        KGEN_EXIT(false);
        return r;
    }
    if (*hal) hai_manager_destroy(*hal);
    *hal = nullptr;
    KGEN_EXIT(true);
    return 0;
}

int32_t cam3a_kgen_system_init_stereo(HalManager** left, HalManager** right, Cam3ASysServers servers[2],
                                      SensorEepromImage eeprom[2], intptr_t leftConfig, intptr_t rightConfig,
                                      MSP_COMPONENT_TYPE* dccServer) {
    // The arrays are checked here because the address of element 1 of a null array is not null and
    // would pass the check in system_init.
    if (!left || !right || !servers || !eeprom) {
        KGEN_NULL();
        return -1;
    }
    int32_t r = system_init(KGEN_STEREO_LEFT_NAME, 0, left, &servers[0], &eeprom[0], leftConfig, dccServer);
    if (r != 0) return r;
    r = system_init(KGEN_STEREO_RIGHT_NAME, 1, right, &servers[1], &eeprom[1], rightConfig, dccServer);
    // A side that fails cleans up after itself in system_init, so only the finished left side is
    // left to undo. The caller gets the right side's error, not the result of this clean-up.
    if (r != 0) cam3a_kgen_system_deinit(left, &servers[0]);
    return r;
}

int32_t cam3a_kgen_system_deinit_stereo(HalManager** left, HalManager** right, Cam3ASysServers servers[2]) {
    if (!left || !right || !servers) {
        KGEN_NULL();
        return -1;
    }
    // The bitwise or evaluates both calls, so a failure on one side does not keep the other from
    // being released.
    return cam3a_kgen_system_deinit(left, &servers[0]) | cam3a_kgen_system_deinit(right, &servers[1]);
}

}  // extern "C"
