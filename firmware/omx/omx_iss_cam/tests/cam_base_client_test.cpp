// "MSP.CONF_MNG.CLIENT.OMX_BASE" registered with the camera's configuration
// manager beside a recording client, over an OpenMAX base of six ports: it
// seeds the base's port definitions, keeps the base's live port flags in
// the configuration, hands changed port settings to the base's SetConfig
// and recomputes the ports' buffer memory.
#include <gtest/gtest.h>

#include "cam_manager_fixture.h"
#include "client_base_comp.h"
#include "fake_platform.h"
#include "omx_base.h"

using namespace camtest;

namespace {

// The base's ports and port properties behind the component.
struct Base {
    OMX_BASE_ComInt com{};
    OMX_BASE_Port ports[OMX_CAM_PORT_COUNT]{};
    OMX_BASE_Port* port_ptrs[OMX_CAM_PORT_COUNT]{};
    OMX_BASE_PortProperties props[OMX_CAM_PORT_COUNT]{};
    OMX_BASE_PortProperties* prop_ptrs[OMX_CAM_PORT_COUNT]{};
    explicit Base(Component& c) {
        for (uint32_t i = 0; i < OMX_CAM_PORT_COUNT; ++i) {
            port_ptrs[i] = &ports[i];
            prop_ptrs[i] = &props[i];
            props[i].eMemoryType = OMX_BASE_MEMORY_DEFAULT;
            props[i].nNumBufParams = 1;
            c.defs[i] = &ports[i].sPortDef;
        }
        com.ports = port_ptrs;
        c.pvt.tBase.pBaseComInt = &com;
        c.pvt.tBase.tDerToBase.nNumPorts = OMX_CAM_PORT_COUNT;
        c.pvt.tBase.tDerToBase.nMinStartPortIndex = 0;
        c.pvt.tBase.tDerToBase.pPortProperties = prop_ptrs;
    }
};

struct BaseClient {
    MSP_HANDLE h = nullptr;
    bool open(Camera& cam) {
        if (MSP_init(&h, "MSP.CONF_MNG.CLIENT.OMX_BASE", MSP_PROFILE_DEFAULT, nullptr) != MSP_ERROR_NONE) return false;
        CONF_MNG_CLIENT_OMX_BASE_OPEN o{cam.c.h()};
        if (static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, &o) != MSP_ERROR_NONE) return false;
        CONF_MNG_CLIENT r{h, 0};
        return MSP_control(cam.mgr, CONF_MNG_CMD_REGISTER, &r) == MSP_ERROR_NONE;
    }
    void close(Camera& cam) {
        MSP_control(cam.mgr, CONF_MNG_CMD_UNREGISTER, h);
        static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
        MSP_deInit(h);
    }
};


uint32_t pd_value(int port) { return place_of(param_rows(), 3656, 0x02000001, port).value; }
uint32_t pd_node(int port) { return place_of(param_rows(), 3656, 0x02000001, port).node; }

std::vector<uint8_t> port_def(Camera& cam, int port, std::vector<std::pair<uint16_t, uint32_t>> words) {
    std::vector<uint8_t> s = structure(96, port);
    cam.get_param(0x02000001, s.data());
    for (auto& [off, v] : words) wr(s.data(), off, v);
    return s;
}

TEST(CamBaseClient, SeedsFlagsAndBufferTypes) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    b.run([&] {
        Base base(cam.c);
        BaseClient bc;
        if (!cam.open() || !bc.open(cam)) return;
        // Attach: the base's port definitions are the configured ones.
        r.push_back(base.ports[2].sPortDef.format.video.nFrameWidth);
        r.push_back(base.ports[5].sPortDef.format.image.nFrameHeight);
        r.push_back(base.ports[4].sPortDef.nBufferSize);
        // The base's port 3 is disabled: a definition saying enabled is
        // committed with the base's flag.
        base.ports[3].sPortDef.bEnabled = OMX_FALSE;
        std::vector<uint8_t> s = port_def(cam, 3, {{28, 1}, {48, 352}, {52, 288}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        r.push_back(rd(cam.published(), pd_value(3) + 28));
        r.push_back(base.ports[3].sPortDef.format.video.nFrameWidth);
        // Port 2 in colour 21, contiguous: two 2-D planes; colour 6: one.
        s = port_def(cam, 2, {{48, 640}, {52, 480}, {56, 640}, {80, 21}, {88, 1}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        const OMX_BASE_PortProperties& p2 = base.props[2];
        r.push_back(p2.eMemoryType);
        r.push_back(p2.nNumBufParams);
        if (p2.pBufParams)
            for (uint32_t i = 0; i < 2; ++i) {
                r.push_back(p2.pBufParams[i].nHeight);
                r.push_back(p2.pBufParams[i].nWidth);
                r.push_back(p2.pBufParams[i].eElementType);
            }
        r.push_back(base.ports[2].sPortDef.nBufferSize);
        s = port_def(cam, 2, {{80, 6}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        r.push_back(p2.eMemoryType);
        r.push_back(p2.nNumBufParams);
        r.push_back(p2.pBufParams ? p2.pBufParams[0].eElementType : 0);
        // Not contiguous: heap memory, no planes.
        s = port_def(cam, 2, {{88, 0}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        r.push_back(p2.eMemoryType);
        r.push_back(p2.pBufParams == nullptr);
        // The same definition on port 3: one-dimensional contiguous memory.
        base.ports[3].sPortDef.bEnabled = OMX_TRUE;
        s = port_def(cam, 3, {{48, 640}, {52, 480}, {56, 640}, {80, 21}, {88, 1}});
        r.push_back(cam.set_param(0x02000001, s.data()));
        r.push_back(base.props[3].eMemoryType);
        r.push_back(base.props[3].nNumBufParams);
        r.push_back(base.props[3].pBufParams == nullptr);
        bc.close(cam);
        cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{320, 480, 102400, 0, 0, 352, 0, 3, 2, 480, 640, 2, 480, 640, 3, 460800, 0, 3, 1,
                                        3, 0, 1, 1, 0, 2, 1, 1}))
        << b.console();
}

// A commit that changes only a port's options hands them to the base's
// SetConfig and does not set the channel name again.
TEST(CamBaseClient, OnlyChangedPortSettingsReachTheBase) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    std::vector<std::string> names;
    static char name[40] = "chanA";
    b.run([&] {
        Base base(cam.c);
        BaseClient bc;
        if (!cam.open() || !bc.open(cam)) return;
        std::vector<uint8_t> ch = structure(16, 1);
        wr(ch.data(), 12, uint32_t(uintptr_t(name)));
        r.push_back(cam.set_config(0x7F000001, ch.data()));
        names.push_back(base.ports[1].cChannelName);
        strcpy(name, "chanB");
        std::vector<uint8_t> opt = structure(24, 1);
        wr(opt.data(), 12, 1);
        wr(opt.data(), 16, 0);
        wr(opt.data(), 20, 7);
        r.push_back(cam.set_config(0x7F000056, opt.data()));
        r.push_back(base.ports[1].tRefCountNotify.bOnRefIncrement);
        r.push_back(base.ports[1].tRefCountNotify.nRefCountTrigger);
        names.push_back(base.ports[1].cChannelName);
        r.push_back(base.ports[2].tRefCountNotify.nRefCountTrigger);  // another port's untouched
        bc.close(cam);
        cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 1, 7, 0})) << b.console();
    EXPECT_EQ(names, (std::vector<std::string>{"chanA", "chanA"}));
}

// Validation copies the live flags into a newer port definition and marks
// it; the same generation a second time touches nothing.
TEST(CamBaseClient, ValidateOncePerGeneration) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    b.run([&] {
        Base base(cam.c);
        BaseClient bc;
        if (!cam.open() || !bc.open(cam)) return;
        base.ports[2].sPortDef.bEnabled = OMX_FALSE;
        base.ports[2].sPortDef.bPopulated = OMX_TRUE;
        std::vector<uint32_t> words(1 + CAM_CONFIG_TREE_SIZE / 4, 0);
        uint8_t* n = reinterpret_cast<uint8_t*>(words.data() + 1);
        memcpy(n, cam.published(), CAM_CONFIG_TREE_SIZE);
        wr(n, pd_node(2), rd(n, pd_node(2)) + 5);  // newer than the held one
        wr(n, pd_value(2) + 28, 7);
        CONF_VALIDATE_MSG msg{1000, reinterpret_cast<CONF_NODE_HEADER*>(n)};
        r.push_back(MSP_control(bc.h, CONF_CLIENT_VALIDATE, &msg));
        r.push_back(rd(n, pd_value(2) + 28));
        r.push_back(rd(n, pd_value(2) + 32));
        const uint32_t counter = rd(n, pd_node(2));
        wr(n, pd_value(2) + 28, 7);
        r.push_back(MSP_control(bc.h, CONF_CLIENT_VALIDATE, &msg));
        r.push_back(rd(n, pd_value(2) + 28));
        r.push_back(rd(n, pd_node(2)) == counter);
        // Port 3's definition is not newer: left alone.
        r.push_back(rd(n, pd_value(3) + 28));
        r.push_back(MSP_control(bc.h, 9, nullptr));  // an unknown command
        bc.close(cam);
        cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 1, 0, 7, 1, 1, MSP_ERROR_FAIL})) << b.console();
}

}  // namespace
