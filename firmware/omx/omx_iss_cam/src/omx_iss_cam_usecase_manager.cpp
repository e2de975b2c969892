// The use-case manager "MSP.OMX_CAM.USE_CASE_MANAGER": owns the use case of
// the camera operating mode, replaces it while a configuration with another
// mode is validated, forwards the component's commands to it (taking the
// clock port's media time first) and hands new tuning databases to the
// tuning-database server. Also the dummy use case "MSP.OMX_CAM.UC.DUMMY".
#define VKMM_OSAL_TRACE_FILE "src/omx_iss_cam_usecase_manager.c"

#include <string.h>

#include "host_shared.h"
#include "OMX_Other.h"
#include "dcc_server.h"
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "omx_iss_cam_private.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

#define UCM_GRP VKMM_OSAL_TRACEGRP_CAMPIPE

namespace {

MSP_ERROR_TYPE fail() {
    VKMM_OSAL_TRACE_CAMERA_ERROR(UCM_GRP);
    return MSP_ERROR_FAIL;
}

// Null for a null handle and also after ucm_deinit, which clears pCompPrivate; the operations test
// for it first.
UCM_STATE* state_of(MSP_HANDLE h) {
    return h ? static_cast<UCM_STATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

OMX_CAM_PRIVATE* owner_pvt(const UCM_STATE* s) {
    return s && s->hOwner ? static_cast<OMX_CAM_PRIVATE*>(static_cast<OMX_COMPONENTTYPE*>(s->hOwner)->pComponentPrivate)
                          : nullptr;
}

// The system configuration lies inside the tree at a fixed offset, so a pointer from here is valid
// only as long as a reference on the root is held. The root must not be null.
const uint8_t* sys_of(const CONF_NODE_HEADER* root) {
    return reinterpret_cast<const uint8_t*>(root) + SYS_CONFIG_OFFSET;
}

uint32_t word(const uint8_t* p, uint32_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}

// Closes and destroys the current use case (after it was unregistered).
MSP_ERROR_TYPE destroy_use_case(UCM_STATE* s) {
    auto* uc = static_cast<MSP_COMPONENT_TYPE*>(s->hUseCase);
    if (uc->close && uc->close(s->hUseCase) != MSP_ERROR_NONE) return fail();
    if (MSP_deInit(s->hUseCase) != MSP_ERROR_NONE) return fail();
    s->hUseCase = nullptr;
    s->pUseCaseName = nullptr;
    return MSP_ERROR_NONE;
}

// Only one access at a time. The use case that already exists is registered as a client of its
// own, and a reference on the working tree is taken so that apply can compare the next
// configuration with it. Without a tree pHeldConfig stays null.
MSP_ERROR_TYPE attach(UCM_STATE* s, CONF_ACCESS* access) {
    if (access == nullptr || s->pAccess != nullptr) return fail();
    s->pAccess = access;
    if (s->hUseCase) {
        CONF_MNG_CLIENT c{s->hUseCase, UCM_CONF_CLIENT_KIND};
        if (MSP_control(access->hConfMng, CONF_MNG_CMD_REGISTER, &c) != MSP_ERROR_NONE) return fail();
    }
    CONF_NODE_HEADER* cur = access->pWorkingTree;
    if (cur && access->AddRef(access->hConfMng, cur) == MSP_ERROR_NONE) s->pHeldConfig = cur;
    return MSP_ERROR_NONE;
}

// Undoes attach. pAccess is cleared last because both the release of the tree and the
// unregistering go through it; ucm_close refuses to run until it is null.
MSP_ERROR_TYPE detach(UCM_STATE* s) {
    if (s->pAccess == nullptr) return fail();
    if (s->pHeldConfig) {
        CONF_NODE_HEADER* held = s->pHeldConfig;
        s->pHeldConfig = nullptr;
        s->pAccess->Release(s->pAccess->hConfMng, held);
    }
    if (s->hUseCase && MSP_control(s->pAccess->hConfMng, CONF_MNG_CMD_UNREGISTER, s->hUseCase) != MSP_ERROR_NONE)
        return fail();
    s->pAccess = nullptr;
    return MSP_ERROR_NONE;
}

// Replaces the use case when the candidate's mode names another one. The old one is unregistered,
// closed and destroyed before the new one is created, opened and registered, so the two never
// exist side by side. A failure after the teardown leaves the manager with no use case, and
// ucm_control then answers the forwarded commands with success.
MSP_ERROR_TYPE select_use_case(MSP_HANDLE h, UCM_STATE* s, CONF_VALIDATE_MSG* msg) {
    if (msg == nullptr || msg->pConfig == nullptr) return fail();
    const uint32_t mode = UCM_CameraModeOf(msg->pConfig);
    if (mode >= UCM_MODE_COUNT) return fail();
    const char* name = UCM_MODE_TABLE[mode];
    // Comparing pointers is enough, because both names come from UCM_MODE_TABLE. The same mode
    // again keeps the running use case.
    if (name == s->pUseCaseName && s->hUseCase) return MSP_ERROR_NONE;
    if (s->hUseCase) {
        if (s->pAccess && MSP_control(s->pAccess->hConfMng, CONF_MNG_CMD_UNREGISTER, s->hUseCase) != MSP_ERROR_NONE)
            return fail();
        if (destroy_use_case(s) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    }
    MSP_APPCBPARAM_TYPE cb{h, UCM_UseCaseCallback};
    MSP_HANDLE uc = nullptr;
    if (MSP_init(&uc, name, MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE || uc == nullptr) {
        VKMM_OSAL_TRACE_ERR(UCM_GRP, "Use case %s cannot be created", name);
        return fail();
    }
    OMX_HANDLETYPE owner = s->hOwner;
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(uc);
    if (c->open == nullptr || c->open(uc, &owner) != MSP_ERROR_NONE) {
        MSP_deInit(uc);
        return fail();
    }
    s->hUseCase = uc;
    if (s->pAccess) {
        CONF_MNG_CLIENT r{uc, UCM_CONF_CLIENT_KIND};
        if (MSP_control(s->pAccess->hConfMng, CONF_MNG_CMD_REGISTER, &r) != MSP_ERROR_NONE) {
            s->hUseCase = nullptr;
            c->close(uc);
            MSP_deInit(uc);
            return fail();
        }
    }
    // Recorded last, so the shortcut at the top matches only a use case that was opened and, where
    // an access is attached, registered.
    s->pUseCaseName = name;
    return MSP_ERROR_NONE;
}

// A new tuning database: only a range inside the host-shared memory goes to
// the server; a load the server refuses is reported to the host.
void load_tuning_database(UCM_STATE* s, const uint8_t* sys) {
    OMX_CAM_PRIVATE* p = owner_pvt(s);
    if (p == nullptr || p->hDccServer == nullptr) return;
    const uint32_t size = word(sys, SYS_CONFIG_TUNING_BUFFER_SIZE);
    const uint32_t address = word(sys, SYS_CONFIG_TUNING_BUFFER_ADDRESS);
    // Both words zero mean that no database is given, which is no error. A size of zero with an
    // address is refused below like a range outside the shared memory.
    if (address == 0 && size == 0) return;
    if (size == 0 || !HostShared_Contains(address, size)) {
        VKMM_OSAL_TRACE_ERR(UCM_GRP, "Tuning database 0x%08X (%u bytes) outside the shared memory: not loaded",
                            unsigned(address), unsigned(size));
        p->tBase.fpEventReport(s->hOwner, OMX_EventError, OMX_U32(OMX_ErrorBadParameter), 0, nullptr);
        return;
    }
    void* pDb = reinterpret_cast<void*>(uintptr_t(address));
    // The host wrote the database into shared memory, so stale cache lines have to be dropped
    // before the server reads it through this processor's cache.
    Thalos_CacheInvalidate(pDb, size, Thalos_CacheType_ALL, true);
    DccDatabaseDescriptor d{static_cast<const uint8_t*>(pDb), size};
    const MSP_ERROR_TYPE e = MSP_config(p->hDccServer, 0, &d);
    if (e != MSP_ERROR_NONE) {
        VKMM_OSAL_TRACE_ERR(UCM_GRP, "Tuning database refused by the server (%u)", unsigned(e));
        p->tBase.fpEventReport(s->hOwner, OMX_EventError, OMX_U32(OMX_ErrorBadParameter), 0, nullptr);
    }
}

// Takes the reference on the new tree before the old one is let go, so applying the same root
// twice does not drop its last reference. The tuning database is loaded only when its counter
// differs from the held tree's: 3 to 4 loads, 4 to 4 does not. With no tree held the counters
// count as equal and nothing is loaded.
MSP_ERROR_TYPE apply(UCM_STATE* s, CONF_NODE_HEADER* root) {
    if (s->pAccess == nullptr || root == nullptr) return fail();
    if (s->pAccess->AddRef(s->pAccess->hConfMng, root) != MSP_ERROR_NONE) return fail();
    const uint8_t* sys = sys_of(root);
    const uint32_t newCounter = word(sys, SYS_CONFIG_NODE_TUNING_BUFFER);
    const uint32_t oldCounter = s->pHeldConfig ? word(sys_of(s->pHeldConfig), SYS_CONFIG_NODE_TUNING_BUFFER) : newCounter;
    if (newCounter != oldCounter) load_tuning_database(s, sys);
    CONF_NODE_HEADER* old = s->pHeldConfig;
    OMX_CAM_PRIVATE* p = owner_pvt(s);
    // The use case copies the owner data under the same gate when it builds a buffer set. Swapping
    // the tree, the pointer into it and the camera context in one piece keeps such a copy from
    // mixing two configurations. The old tree is released after the gate, when pSysConfig no
    // longer points into it.
    const intptr_t key = Thalos_GateEnterSystem();
    s->pHeldConfig = root;
    if (p) {
        p->tOwnerData.pSysConfig = const_cast<uint8_t*>(sys);
        ++p->tOwnerData.nConfigCounter;
        // The image-processing nodes' camera context: their flags and sizes
        // from this configuration, the tuning server.
        OMX_CAM_FillAlgConfig(sys, &p->tAlgConfig);
        p->tOwnerData.tCamera.pConfig = &p->tAlgConfig;
        p->tOwnerData.tCamera.hDccServer = p->hDccServer;
        // The row and column sums cover the video node's crop, which that
        // node names at its start; until then, the stabilisation input.
        if (p->tOwnerData.tCamera.nSumsWidth == 0 || p->tOwnerData.tCamera.nSumsHeight == 0) {
            p->tOwnerData.tCamera.nSumsWidth = p->tAlgConfig.nStabInWidth;
            p->tOwnerData.tCamera.nSumsHeight = p->tAlgConfig.nStabInHeight;
        }
        p->tOwnerData.tCamera.sScaleV = p->tOwnerData.tCamera.sScaleH = 1;
    }
    Thalos_GateLeaveSystem(key);
    if (old) s->pAccess->Release(s->pAccess->hConfMng, old);
    return MSP_ERROR_NONE;
}

// The clock port's newest media time sets the clock offset.
void update_media_time(UCM_STATE* s) {
    // Takes at most one buffer from port 0 for each call and sends it back whether or not it held
    // a media time. A buffer too small for the structure leaves the clock as it was.
    OMX_CAM_PRIVATE* p = owner_pvt(s);
    if (p == nullptr || !OMX_CAM_IsPortEnabled(s->hOwner, 0)) return;
    OMX_U32 count = 0;
    if (p->tBase.fpDioGetCount(s->hOwner, 0, &count) != OMX_ErrorNone || count == 0) return;
    UCWP_HEADER_RECORD rec{};
    auto* copy = reinterpret_cast<OMX_DIO_HeaderCopy*>(&rec);
    if (p->tBase.fpDioDequeue(s->hOwner, 0, copy) != OMX_ErrorNone) return;
    OMX_VK_TIME_MEDIATIMEUPDATE t{};
    if (rec.sHeader.pBuffer && rec.sHeader.nAllocLen >= sizeof t) {
        memcpy(&t, rec.sHeader.pBuffer + rec.sHeader.nOffset, sizeof t);
        CAM_CLOCK_SetMediaTime(p->hClockLibHandle, t.nMediaTimestamp);
    }
    p->tBase.fpDioSend(s->hOwner, 0, copy);
}

// The parameter points to the owner's handle rather than being the handle. The whole state is
// overwritten, so a use case or an access must not be present at this point.
MSP_ERROR_TYPE ucm_open(MSP_HANDLE h, void* param) {
    UCM_STATE* s = state_of(h);
    if (s == nullptr || param == nullptr) return fail();
    OMX_HANDLETYPE owner = *static_cast<OMX_HANDLETYPE*>(param);
    if (owner == nullptr) return fail();
    *s = UCM_STATE{owner, nullptr, nullptr, nullptr, nullptr};
    return MSP_ERROR_NONE;
}

// Serves two senders: the component's commands, which are passed on to the use case, and the
// configuration manager's messages, whose numbers start at UCM_CONF_CLIENT_KIND.
MSP_ERROR_TYPE ucm_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    UCM_STATE* s = state_of(h);
    if (s == nullptr) return fail();
    switch (cmd) {
    // The media time is taken before the use case hears of the buffers, so the clock is up to date
    // when they are processed. This happens even if there is no use case yet.
    case UCM_CTRL_NEW_BUFFERS: update_media_time(s); [[fallthrough]];
    case UCM_CTRL_STATE:
    case UCM_CTRL_FLUSH:
    case UCM_CTRL_PORT_DISABLE:
        if (s->hUseCase == nullptr) return MSP_ERROR_NONE;
        {
            const MSP_ERROR_TYPE e = MSP_control(s->hUseCase, cmd, param);
            if (e != MSP_ERROR_NONE) {
                VKMM_OSAL_TRACE_CAMERA_ERROR(UCM_GRP);
                return e;
            }
        }
        return MSP_ERROR_NONE;
    case UCM_CONF_CLIENT_KIND + CONF_CLIENT_ATTACH: return attach(s, static_cast<CONF_ACCESS*>(param));
    case UCM_CONF_CLIENT_KIND + CONF_CLIENT_DETACH: return detach(s);
    case UCM_CONF_CLIENT_KIND + CONF_CLIENT_VALIDATE:
        return select_use_case(h, s, static_cast<CONF_VALIDATE_MSG*>(param));
    case UCM_CONF_CLIENT_KIND + CONF_CLIENT_APPLY: return apply(s, static_cast<CONF_NODE_HEADER*>(param));
    default: return param ? MSP_ERROR_NONE : fail();
    }
}

MSP_ERROR_TYPE ucm_close(MSP_HANDLE h) {
    UCM_STATE* s = state_of(h);
    if (s == nullptr || s->pAccess != nullptr) return fail();
    if (s->hUseCase && destroy_use_case(s) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    *s = UCM_STATE{};
    return MSP_ERROR_NONE;
}

// Needs ucm_close first, since the state is freed here and a use case still in it would be lost.
MSP_ERROR_TYPE ucm_deinit(MSP_HANDLE h) {
    UCM_STATE* s = state_of(h);
    if (s == nullptr || s->hUseCase != nullptr) return fail();
    VKMM_OSAL_Free(s);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// Indexed by the camera mode, so the order is fixed: mode 8 is the stereo capture and mode 10 is
// video. select_use_case also compares these pointers to see whether the mode's use case is
// already there.
const char* const UCM_MODE_TABLE[UCM_MODE_COUNT] = {
    "MSP.OMX_CAM.UC.IMAGE_HIGH_SPEED_BURST",
    "MSP.OMX_CAM.UC.IMAGE_HIGH_SPEED_TEMPORAL_BRACKETING",
    "MSP.OMX_CAM.UC.IMAGE_PROFILE_BASE",
    "MSP.OMX_CAM.UC.IMAGE_PROFILE_LOWLIGHT1",
    "MSP.OMX_CAM.UC.IMAGE_PROFILE_LOWLIGHT2",
    "MSP.OMX_CAM.UC.IMAGE_PROFILE_OPTICALCORR1",
    "MSP.OMX_CAM.UC.IMAGE_PROFILE_OPTICALCORR2",
    "MSP.OMX_CAM.UC.IMAGE_PROFILE_EXTENDED1",
    "MSP.OMX_CAM.UC.STEREO_IMAGE_CAPTURE",
    "MSP.OMX_CAM.UC.IMAGE_MEMORY_INPUT",
    "MSP.OMX_CAM.UC.VIDEO",
    "MSP.OMX_CAM.UC.HIGH_SPEED_VIDEO",
    "MSP.OMX_CAM.UC.VIDEO_MEMORY_INPUT",
    "MSP.OMX_CAM.UC.DUMMY",
    "MSP.OMX_CAM.UC.IMAGE_GESTURE",
};

// The mode is the word at byte 8 of the parameter, behind the size and version words that begin an
// OpenMAX structure.
uint32_t UCM_CameraModeOf(const CONF_NODE_HEADER* pRoot) {
    const camrows::Place pl = camrows::param_place(OMX_VK_IndexParamCameraMode);
    return word(reinterpret_cast<const uint8_t*>(pRoot) + pl.value, 8);
}

MSP_ERROR_TYPE UCM_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (h == nullptr) return fail();
    auto* s = static_cast<UCM_STATE*>(VKMM_OSAL_Malloc(sizeof(UCM_STATE), 1, 4, 0, nullptr));
    if (s == nullptr) return fail();
    memset(s, 0, sizeof *s);
    h->pCompPrivate = s;
    // Fills in the do-nothing operations first; the four real ones below have to come after it, or
    // they would be overwritten.
    MSP_setDoNothingOps(h);
    h->open = ucm_open;
    h->control = ucm_control;
    h->close = ucm_close;
    h->deInit = ucm_deinit;
    return MSP_ERROR_NONE;
}

// Only checks its arguments: the application data must be a manager handle with a state and the
// event number must be below 6. No event leads to an action.
MSP_ERROR_TYPE UCM_UseCaseCallback(MSP_HANDLE, void* pAppData, MSP_EVENT_TYPE tEvent, void*, void*) {
    if (pAppData == nullptr || state_of(static_cast<MSP_HANDLE>(pAppData)) == nullptr) return fail();
    if (uint32_t(tEvent) >= 6) return fail();
    return MSP_ERROR_NONE;
}

// Has no state and no operations of its own, so choosing its mode gives the manager a use case
// that accepts commands without doing work.
MSP_ERROR_TYPE MSP_OMX_CAM_UC_DUMMY_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (h == nullptr) return fail();
    MSP_setDoNothingOps(h);
    return MSP_ERROR_NONE;
}

}  // extern "C"
