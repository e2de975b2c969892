// The camera's configuration as the component builds it: "MSP.CONF_MNG"
// opened with the camera's descriptor, and recording clients registered as
// the component's clients are; the first client keeps every configuration
// it is given, so a test reads the published tree through it.
#pragma once
#include <functional>
#include <map>
#include <vector>

#include "cam_fixture.h"
#include "camera_drv.h"
#include "conf_mng.h"
#include "msp.h"

namespace camtest {

// A detected sensor's static record that names only its description.
inline SENSOR_STATIC_INFO sensor_module(const SENSOR_DESCRIPTION* description) {
    SENSOR_STATIC_INFO m{};
    m.description = description;
    return m;
}

// A configuration client: keeps what it is applied, refuses when told to,
// and may run a test's step inside its validate.
struct Client {
    uint32_t kind = 0;
    MSP_HANDLE h = nullptr;
    CONF_ACCESS* access = nullptr;
    CONF_NODE_HEADER* held = nullptr;  // the configuration it keeps (one reference)
    int applies = 0, validates = 0;
    MSP_ERROR_TYPE refuse = MSP_ERROR_NONE;
};

MSP_ERROR_TYPE client_control(MSP_HANDLE h, uint32_t cmd, void* param);

inline MSP_ERROR_TYPE client_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->control = client_control;
    return MSP_ERROR_NONE;
}

inline const MSP_REGISTRY_ENTRY kClientRows[] = {{"TEST.CAM_CLIENT", client_init}, {nullptr, nullptr}};

inline MSP_ERROR_TYPE client_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    Client* c = static_cast<Client*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate);
    if (!c) return MSP_ERROR_FAIL;
    const uint32_t n = (cmd - c->kind) & 0xFF;
    switch (n) {
    case 0:  // attach
        c->access = static_cast<CONF_ACCESS*>(param);
        return MSP_ERROR_NONE;
    case 1:  // detach
        if (c->held) c->access->Release(c->access->hConfMng, c->held);
        c->held = nullptr;
        return MSP_ERROR_NONE;
    case 2:  // validate
        ++c->validates;
        return c->refuse;
    case 3: {  // apply
        CONF_NODE_HEADER* root = static_cast<CONF_NODE_HEADER*>(param);
        c->access->AddRef(c->access->hConfMng, root);
        if (c->held) c->access->Release(c->access->hConfMng, c->held);
        c->held = root;
        ++c->applies;
        return MSP_ERROR_NONE;
    }
    default: return MSP_ERROR_FAIL;
    }
}

struct Camera {
    Component c;
    CAM_SUPER_CFG_DESCRIPTOR desc{};
    MSP_HANDLE mgr = nullptr;
    std::vector<Client*> clients;
    // Changes the descriptor before the manager copies it.
    std::function<void(CAM_SUPER_CFG_DESCRIPTOR&)> tweak;

    // Opens the manager on `heap` (null: the default heap) and registers
    // `count` clients of kinds 0, 4, 8 and so on; false on a failure.
    bool open(int count = 1, void* heap = nullptr) {
        MSP_setTestRows(kClientRows);
        cam_super_cfg_plugin_fill(&desc, c.h());
        if (tweak) tweak(desc);
        if (MSP_init(&mgr, "MSP.CONF_MNG", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) return false;
        CONF_MNG_OPEN_PARAM p{&desc.tHeader, heap, 0};
        if (static_cast<MSP_COMPONENT_TYPE*>(mgr)->open(mgr, &p) != MSP_ERROR_NONE) return false;
        c.pvt.hConfMng = mgr;
        for (int i = 0; i < count; ++i) {
            Client* k = new Client;
            k->kind = uint32_t(4 * i);
            if (MSP_init(&k->h, "TEST.CAM_CLIENT", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) return false;
            static_cast<MSP_COMPONENT_TYPE*>(k->h)->pCompPrivate = k;
            clients.push_back(k);
            CONF_MNG_CLIENT r{k->h, k->kind};
            if (MSP_control(mgr, CONF_MNG_CMD_REGISTER, &r) != MSP_ERROR_NONE) return false;
        }
        return true;
    }
    void close() {
        for (auto it = clients.rbegin(); it != clients.rend(); ++it) MSP_control(mgr, CONF_MNG_CMD_UNREGISTER, (*it)->h);
        if (mgr) {
            static_cast<MSP_COMPONENT_TYPE*>(mgr)->close(mgr);
            MSP_deInit(mgr);
        }
        for (Client* k : clients) {
            static_cast<MSP_COMPONENT_TYPE*>(k->h)->pCompPrivate = nullptr;
            MSP_deInit(k->h);
            delete k;
        }
        clients.clear();
        mgr = nullptr;
        MSP_setTestRows(nullptr);
    }
    // The published configuration, as the first client holds it.
    const uint8_t* published() const {
        return clients.empty() ? nullptr : reinterpret_cast<const uint8_t*>(clients[0]->held);
    }
    std::vector<uint8_t> published_copy() const {
        const uint8_t* p = published();
        return p ? std::vector<uint8_t>(p, p + CAM_CONFIG_TREE_SIZE) : std::vector<uint8_t>();
    }
    // True when a transaction can be opened (and it is closed again).
    bool idle() {
        if (MSP_control(mgr, CONF_MNG_CMD_BEGIN, nullptr) != MSP_ERROR_NONE) return false;
        return MSP_control(mgr, CONF_MNG_CMD_CANCEL, nullptr) == MSP_ERROR_NONE;
    }

    OMX_ERRORTYPE set_config(uint32_t index, void* s) { return OMX_CAM_SetConfig(c.h(), OMX_INDEXTYPE(index), s); }
    OMX_ERRORTYPE get_config(uint32_t index, void* s) { return OMX_CAM_GetConfig(c.h(), OMX_INDEXTYPE(index), s); }
    OMX_ERRORTYPE set_param(uint32_t index, void* s) { return OMX_CAM_SetParameter(c.h(), OMX_INDEXTYPE(index), s); }
    OMX_ERRORTYPE get_param(uint32_t index, void* s) { return OMX_CAM_GetParameter(c.h(), OMX_INDEXTYPE(index), s); }
    OMX_ERRORTYPE set(bool param, uint32_t index, void* s) { return param ? set_param(index, s) : set_config(index, s); }
    OMX_ERRORTYPE get(bool param, uint32_t index, void* s) { return param ? get_param(index, s) : get_config(index, s); }
};

}  // namespace camtest
