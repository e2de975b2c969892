// The camera HAL manager: creation and destruction with the ISP and lens
// contexts, camera and previewer configuration, the handle look-up and the
// lens sub-modules' registration table.
#include <string.h>

#include "fw3a_osal.h"
#include "hal_manager.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Owns the manager object that the other HAL calls receive as their handle. hai_manager_create
// allocates it with its ISP and lens contexts, and the two config calls then attach device
// descriptors, each first clearing what an earlier configuration left. Configuring a camera also
// looks up the lens registration and stores its operations in lensOps, which the lens interface
// calls through. Descriptors above 0 count as open, while -1 marks one not configured and 0 one
// that is absent or failed to open. hai_manager_destroy closes the devices before it frees the
// contexts and the manager.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/hal/src/hal_manager"
#define HAL_GROUP VKMM_OSAL_TRACEGRP_CAM3A

// The sub-module registrations of the image, bounded by the linker.
extern "C" const HalSubModuleRegistration __start_halSubModules[] __attribute__((weak));
// Weak, so an image without registrations still links; both bounds are then null, which
// haip_mngr_search_by_id checks before it walks the table.
extern "C" const HalSubModuleRegistration __stop_halSubModules[] __attribute__((weak));

extern "C" {

// 7 sets 0x1, 0x2 and 0x4: errors (0x2) are traced, while enter and exit (0x8) and configuration
// details (0x10) stay silent until their bits are set.
uint32_t hal_manager_trace = 7;

namespace {

#define MG_INF(bit, fmt, ...)                                                                  \
    do {                                                                                       \
        if (hal_manager_trace & (bit)) VKMM_OSAL_TRACE_INF(HAL_GROUP, fmt, __VA_ARGS__);      \
    } while (0)
#define MG_ERR(fmt, ...)                                                                       \
    do {                                                                                       \
        if (hal_manager_trace & 0x2u) VKMM_OSAL_TRACE_ERR(HAL_GROUP, fmt, __VA_ARGS__);       \
    } while (0)

// Closes descriptors only if a camera name is stored. Configured by name with descriptor 7, the
// manager holds 7, 0, 0 and closes 7 once. Configured without a name, all three fields hold 7 and
// none is closed, so that descriptor stays the caller's. Erasing the name and resetting the fields
// to -1 makes a second call harmless.
void clear_camera(HalManager* m) {
    if (m->cameraName[0]) {
        if (m->camCommon > 0) {
            MG_INF(0x10u, "%s: HAL: Closing Camera device driver fd=%d", __func__, int(m->camCommon));
            osal_dev_close(int32_t(m->camCommon));
        }
        if (m->camAwb > 0) {
            MG_INF(0x10u, "%s: HAL: Closing Camera device driver awb fd=%d", __func__, int(m->camAwb));
            osal_dev_close(int32_t(m->camAwb));
        }
        if (m->camAf > 0) {
            MG_INF(0x10u, "%s: HAL: Closing Camera device driver af fd=%d", __func__, int(m->camAf));
            osal_dev_close(int32_t(m->camAf));
        }
    }
    m->camCommon = m->camAwb = m->camAf = -1;
    memset(m->cameraName, 0, sizeof m->cameraName);
    m->lensOps = nullptr;
}

// Unlike the camera, the previewer needs no stored name to be closed: a descriptor handed in by
// the caller is closed here too.
void clear_previewer(HalManager* m) {
    if (m->previewer > 0) {
        MG_INF(0x10u, "%s: HAL: Closing Previewer device driver fd=%d", __func__, int(m->previewer));
        osal_dev_close(int32_t(m->previewer));
    }
    m->previewer = -1;
    memset(m->previewerName, 0, sizeof m->previewerName);
}

// The 16 bytes compared are the 15 letters of the tag and its terminating zero. A null name is
// rejected here, so the search can pass name to strcmp.
bool valid_registration(const HalSubModuleRegistration* r) {
    return r->begin == HAL_REGISTRATION_BEGIN && r->end1 == HAL_REGISTRATION_END1 &&
           r->end2 == HAL_REGISTRATION_END2 && memcmp(r->tag, "HALRegistration", 16) == 0 && r->name;
}

}  // namespace

// Returns the first valid entry whose kind and name both match, or null. The stop bound is one
// past the last entry.
const HalSubModuleRegistration* haip_mngr_search_by_id(const char* name, uint32_t kind) {
    if (!name || !__start_halSubModules || !__stop_halSubModules) return nullptr;
    for (const HalSubModuleRegistration* r = __start_halSubModules; r < __stop_halSubModules; ++r)
        if (valid_registration(r) && r->kind == kind && strcmp(r->name, name) == 0) return r;
    return nullptr;
}

const HalSubModuleRegistration* hal_lens_submodule_relative(void) {
    MG_INF(0x8u, "%s: Enter", __func__);
    const HalSubModuleRegistration* r = haip_mngr_search_by_id("CAM LENS RELATIVE", HAL_SUBMODULE_LENS);
    MG_INF(0x8u, "%s: Exit %s", __func__, r ? "Ok" : "Fail");
    return r;
}

HalLensContext* haip_lens_create(void) {
    MG_INF(0x8u, "%s: Enter", __func__);
    auto* l = static_cast<HalLensContext*>(VKMM_OSAL_Malloc(sizeof(HalLensContext), 1, 4, 0, nullptr));
    if (l) l->word = 0;
    MG_INF(0x8u, "%s: Exit %s", __func__, l ? "ok" : "fail");
    return l;
}

int32_t haip_lens_delete(HalLensContext* lens) {
    MG_INF(0x8u, "%s: Enter", __func__);
    if (!lens)
        MG_ERR("%s: Invalid handle!", __func__);
    else
        VKMM_OSAL_Free(lens);
    return 0;
}

int32_t haip_lens_configure(void* handle) {
    MG_INF(0x8u, "%s: Enter", __func__);
    HalLensContext* lens = nullptr;
    int32_t r = haip_manager_get_handle(handle, nullptr, nullptr, &lens, nullptr);
    if (r != 0) MG_ERR("%s: Invalid handle!", __func__);
    MG_INF(0x8u, "%s: Exit %s", __func__, r == 0 ? "Ok" : "Fail");
    return r;
}

HalManager* hai_manager_create(void) {
    MG_INF(0x8u, "%s: Enter", __func__);
    auto* m = static_cast<HalManager*>(VKMM_OSAL_Malloc(sizeof(HalManager), 1, 4, 0, nullptr));
    if (m) {
        // Zeroed contexts and descriptors of -1 let hai_manager_destroy clean up a half-built
        // manager: if the ISP context fails, lens is still null and is skipped.
        memset(m, 0, sizeof *m);
        m->camCommon = m->camAwb = m->camAf = m->previewer = -1;
        m->ipipe = haip_ipipe_create();
        if (m->ipipe) m->lens = haip_lens_create();
    }
    if (!m || !m->ipipe || !m->lens) {
        if (m) hai_manager_destroy(m);
        MG_INF(0x8u, "%s: Exit Fail", __func__);
        return nullptr;
    }
    MG_INF(0x8u, "%s: Exit (handle=%08X)", __func__, unsigned(uintptr_t(m)));
    return m;
}

int32_t hai_manager_destroy(HalManager* m) {
    MG_INF(0x8u, "%s: Enter", __func__);
    if (!m) {
        MG_INF(0x8u, "%s: Exit (invalid argument handle=%08X)", __func__, 0u);
        return -1;
    }
    haip_mngr_destroy(m, 1);
    haip_mngr_destroy(m, 2);
    if (m->ipipe) {
        haip_ipipe_delete(m->ipipe);
        m->ipipe = nullptr;
    }
    if (m->lens) {
        haip_lens_delete(m->lens);
        m->lens = nullptr;
    }
    VKMM_OSAL_Free(m);
    MG_INF(0x8u, "%s: Exit %s", __func__, "Ok");
    return 0;
}

// Clears devices only and leaves the manager and its contexts allocated. The flags are bits: 1 is
// the camera, 2 the previewer, and 3 would clear both.
void haip_mngr_destroy(HalManager* m, uint32_t flags) {
    if (!m) return;
    if (flags & 1) clear_camera(m);
    if (flags & 2) clear_previewer(m);
}

// The camera isn't opened here: the caller passes an open descriptor, with or without a name. No
// name and a descriptor of 0 or less only clears the old configuration and returns 0. With a name,
// a descriptor of -1 is the caller's failed open and gives -1.
int32_t hai_manager_config_camera(HalManager* m, const char* name, intptr_t descriptor) {
    VKMM_OSAL_TRACE_INF(HAL_GROUP, "%s: HAL Camera configuring... (Compile Time: %s %s)", __func__, __DATE__, __TIME__);
    VKMM_OSAL_TRACE_ERR(HAL_GROUP, "%s: HAL Camera configuring... (Compile Time: %s %s)", __func__, __DATE__, __TIME__);
    if (!m) {
        MG_ERR("%s: Invalid handle!", __func__);
        return -1;
    }
    haip_mngr_destroy(m, 1);
    if (!name || !name[0]) {
        if (descriptor <= 0) {
            MG_INF(0x10u, "%s:   Clear current configuration...", __func__);
            return 0;
        }
        m->camCommon = m->camAwb = m->camAf = descriptor;
    } else {
        // The clear above zeroed the whole field, so copying at most size - 1 characters leaves a
        // terminating zero even for a long name.
        strncpy(m->cameraName, name, sizeof m->cameraName - 1);
        m->camCommon = descriptor;
        m->camAwb = m->camAf = 0;
        if (descriptor == -1) {
            MG_ERR("%s:   Can't open device driver %s", __func__, m->cameraName);
            m->camCommon = 0;
            return -1;
        }
    }
    MG_INF(0x10u, "%s:   Camera fd for common:          %d", __func__, int(m->camCommon));
    const HalSubModuleRegistration* lens = hal_lens_submodule_relative();
    // A missing lens registration isn't a failure: lensOps stays null from the clear, and the
    // configuration still returns 0.
    if (lens) {
        m->lensOps = lens->ops;
        MG_INF(0x10u, "%s:     Lens:                        %-32s", __func__, lens->name);
    }
    haip_ipipe_configure(m);
    haip_lens_configure(m);
    return 0;
}

// A name takes precedence: the device is opened here and descriptor is ignored. Without one,
// descriptor 5 is adopted as it is, and 0 or less only clears the previewer and returns 0.
int32_t hai_manager_config_previewer(HalManager* m, const char* name, intptr_t descriptor) {
    MG_INF(0x10u, "%s: HAL Previewer configuring...", __func__);
    if (!m) {
        MG_ERR("%s: Invalid handle!", __func__);
        return -1;
    }
    haip_mngr_destroy(m, 2);
    if (name && name[0]) {
        strncpy(m->previewerName, name, sizeof m->previewerName - 1);
        m->previewer = osal_dev_init(m->previewerName);
    } else {
        if (descriptor < 1) {
            MG_INF(0x10u, "%s:   Clear current configuration...", __func__);
            return 0;
        }
        m->previewer = descriptor;
    }
    // Only the open by name can get here with 0 or less, since a passed descriptor was already
    // checked to be at least 1.
    if (m->previewer <= 0) {
        MG_ERR("%s:   Can't open device driver %s", __func__, m->previewerName);
        m->previewer = 0;
        return -1;
    }
    MG_INF(0x10u, "%s:   Previewer device name:         %s", __func__, m->previewerName);
    MG_INF(0x10u, "%s:   Previewer fd:                  %d", __func__, int(m->previewer));
    return 0;
}

// Null is the only handle refused; other pointers are taken to be a HalManager. Callers pass null
// for outputs they don't want, and on -1 no output is written.
int32_t haip_manager_get_handle(void* handle, HalManager** manager, HalIpipeSettingsRing** ipipe,
                                HalLensContext** lens, intptr_t* camera) {
    if (!handle) {
        MG_INF(0x8u, "%s: Exit (invalid argument handle=%08X)", __func__, 0u);
        return -1;
    }
    HalManager* m = static_cast<HalManager*>(handle);
    if (manager) *manager = m;
    if (ipipe) *ipipe = m->ipipe;
    if (lens) *lens = m->lens;
    if (camera) *camera = m->camCommon;
    return 0;
}

int32_t haip_manager_get_handle_call(void* handle, HalManager** manager, HalIpipeSettingsRing** ipipe,
                                     HalLensContext** lens, intptr_t* camera) {
    MG_INF(0x8u, "%s: Enter (handle=%08X)", __func__, unsigned(uintptr_t(handle)));
    int32_t r = haip_manager_get_handle(handle, manager, ipipe, lens, camera);
    MG_INF(0x8u, "%s: Exit %s", __func__, r == 0 ? "Ok" : "Fail");
    return r;
}

// Copies HAL_MANAGER_ID_SIZE bytes however short the name is, so buffer must have room for them
// all.
int32_t hai_manager_get_id(HalManager* m, char* buffer) {
    if (!m || !buffer) {
        MG_INF(0x8u, "%s: Exit (invalid argument handle=%08X)", __func__, unsigned(uintptr_t(m)));
        return -1;
    }
    memcpy(buffer, m->cameraName, HAL_MANAGER_ID_SIZE);
    return 0;
}

// -1 stands for a null manager and also for a camera not configured, and a failed named
// configuration leaves 0, so callers should test for a value above 0.
intptr_t hai_manager_get_cam_drv(HalManager* m) {
    if (!m) {
        MG_INF(0x8u, "%s: Exit (invalid argument handle=%08X)", __func__, 0u);
        return -1;
    }
    MG_INF(0x8u, "%s: Exit (fd=%d)", __func__, int(m->camCommon));
    return m->camCommon;
}

intptr_t hai_manager_get_prev_drv(HalManager* m) {
    if (!m) {
        MG_INF(0x8u, "%s: Exit (invalid argument handle=%08X)", __func__, 0u);
        return -1;
    }
    MG_INF(0x8u, "%s: Exit (fd=%d)", __func__, int(m->previewer));
    return m->previewer;
}

}  // extern "C"
