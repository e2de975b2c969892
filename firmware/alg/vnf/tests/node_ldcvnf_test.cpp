// The one-camera video-noise-filter node on the board: what config takes
// from the input and the configuration, what configuration updates ask of
// the pipe, the tuning of each frame (found, missing, switching the mode),
// frames through the provider on the coprocessor model, where the output
// lands, and what the reference holds from frame to frame and at stop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "dcc_layouts.h"
#include "node_ldcvnf_rig.h"

namespace {

using namespace vnfnode;

TEST(LdcVnfNode, BuiltInTuning) {
    const VNF_DCC_RECORD& d = VNF_DCC_DEFAULT;
    EXPECT_EQ(d.eOperateMode, 1);
    EXPECT_EQ(d.eThrMode, 0);
    EXPECT_EQ(d.bLumaEnable, 1);
    EXPECT_EQ(d.bChromaEnable, 0);
    EXPECT_EQ(d.eShdMode | d.eEdgeMode | d.eDsMode | d.ucLumaSetting | d.ucChromaSetting | d.ucFilterSetting, 0);
    const int16_t thr[18] = {7, -4, 15, 0, 10, 0, 3, 23, 4, 25, 3, 17, 5, 8, 6, 8, 5, 6};
    const int16_t shd[16] = {0, 0, -2297, 2825, -3331, 3038, 1, 11, 11, 9, 1, 10, 12, 32, 76, 256};
    const int16_t edge[12] = {1, 5, 18, 18, 3, 10, 23, 36, 3, 7, 20, 33};
    const int16_t ds[4] = {16, 8, 32, 96};
    const int16_t affine[6] = {4096, 0, 0, 0, 4096, 0};
    EXPECT_EQ(memcmp(d.asThr, thr, sizeof thr), 0);
    EXPECT_EQ(memcmp(d.asShd, shd, sizeof shd), 0);
    EXPECT_EQ(memcmp(d.asEdge, edge, sizeof edge), 0);
    EXPECT_EQ(memcmp(d.asDs, ds, sizeof ds), 0);
    EXPECT_EQ(memcmp(d.asAffine, affine, sizeof affine), 0);
    EXPECT_EQ(d.usPixelPad, 6);
    EXPECT_EQ(d.ucYInterpolationType, 1);
    EXPECT_EQ(d.usLensCenterV | d.usLensCenterH | d.usBackMapThreshold | d.usRightShift, 0);
    EXPECT_EQ(d.ucKvl | d.ucKvu | d.ucKhr | d.ucKhl, 0);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(d.ausLut[i], 8192) << i;
        EXPECT_EQ(VNF_DEFAULT_LUT[i], 8192) << i;
    }
    EXPECT_EQ(d.tTnf.usTnfCtl0 | d.tTnf.usTnfCtl1 | d.tTnf.usTnfCtl2 | d.tTnf.usMaxWeight | d.tTnf.usRampLength, 0);
}

// The board's built-in database carries the filter's tuning for the video
// use case (32) at any exposure: mode 0 with the luma noise filter on its
// own threshold table, the identity affine, a flat lens table and the
// temporal weights {16, 16, 16, 256, 13}, decoded by the node's parser.
TEST(LdcVnfNode, TheBuiltInDatabaseTunesTheVideoUseCase) {
    for (int32_t exposure : {0, 33000, 1000000}) {
        SCOPED_TRACE(exposure);
        int32_t conditions[DCC_CONDITION_COUNT] = {};
        conditions[1] = exposure;
        DccComponentRefs refs{};
        uint32_t detail = 0;
        ASSERT_EQ(dcc_find_component(dcc_default_database_address(), dcc_default_database_size(), 43, 26, 1, 32,
                                     conditions, &refs, &detail),
                  0)
            << detail;
        VNF_DCC_RECORD r{};
        ASSERT_EQ(vnf_dcc_parse(refs.general, refs.useCase, refs.block, nullptr, nullptr, &r, refs.checksum), 0);
        EXPECT_EQ(r.eOperateMode, MSP_VNF_MODE_LDC_NSF_TNF);
        EXPECT_EQ(r.bLumaEnable, 1);
        EXPECT_EQ(r.bChromaEnable, 0);
        EXPECT_EQ(r.eThrMode, 2);
        EXPECT_EQ(r.asThr[0], 6);
        const int16_t identity[6] = {4096, 0, 0, 0, 4096, 0};
        EXPECT_EQ(memcmp(r.asAffine, identity, sizeof identity), 0);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(r.ausLut[i], 8192) << i;
        EXPECT_EQ(r.tTnf.usTnfCtl0, 16);
        EXPECT_EQ(r.tTnf.usTnfCtl1, 16);
        EXPECT_EQ(r.tTnf.usTnfCtl2, 16);
        EXPECT_EQ(r.tTnf.usMaxWeight, 256);
        EXPECT_EQ(r.tTnf.usRampLength, 13);
    }
}

TEST(LdcVnfNode, TuningComponentDecoding) {
    // Component 26 as the database packs it (664 bytes, little-endian, no
    // padding), each value its own, decoded field by field into the node's
    // record; another layout's checksum decodes nothing.
    std::vector<uint8_t> block;
    auto u8 = [&](uint8_t v) { block.push_back(v); };
    auto u16 = [&](uint16_t v) { block.push_back(uint8_t(v)), block.push_back(uint8_t(v >> 8)); };
    u8(2);                                            // mode
    for (uint8_t i = 0; i < 9; ++i) u8(uint8_t(10 + i));  // threshold source ... desaturation source
    for (int i = 0; i < 50; ++i) u16(uint16_t(i % 2 ? -(100 + i) : 100 + i));  // the four tables
    u8(0x77);                                         // not used
    u16(6);                                           // pixel pad
    u8(1);                                            // luma interpolation
    const uint16_t words[12] = {4096, 1, 2, 3, 4096, 5, 0x6666, 0x7777, 32, 40, 9, 0x1205};
    for (uint16_t w : words) u16(w);
    for (uint8_t b : {uint8_t(21), uint8_t(22), uint8_t(23), uint8_t(24)}) u8(b);  // kvl, kvu, khr, khl
    for (int i = 0; i < 256; ++i) u16(uint16_t(8000 + i));
    for (uint16_t t : {uint16_t(16), uint16_t(17), uint16_t(18), uint16_t(256), uint16_t(13)}) u16(t);
    ASSERT_EQ(block.size(), 664u);
    const uint32_t sum = dcc_layout_checksum(DCC_LAYOUT_LDC_BLOCK);
    VNF_DCC_RECORD r{};
    ASSERT_EQ(vnf_dcc_parse(nullptr, nullptr, block.data(), nullptr, nullptr, &r, sum), 0);
    EXPECT_EQ(r.eOperateMode, 2);
    EXPECT_EQ(r.eThrMode, 10); EXPECT_EQ(r.bLumaEnable, 11); EXPECT_EQ(r.bChromaEnable, 12); EXPECT_EQ(r.eShdMode, 13);
    EXPECT_EQ(r.ucLumaSetting, 14); EXPECT_EQ(r.ucChromaSetting, 15); EXPECT_EQ(r.ucFilterSetting, 16);
    EXPECT_EQ(r.eEdgeMode, 17); EXPECT_EQ(r.eDsMode, 18);
    EXPECT_EQ(r.asThr[0], 100); EXPECT_EQ(r.asThr[1], -101); EXPECT_EQ(r.asThr[17], -117);
    EXPECT_EQ(r.asShd[0], 118); EXPECT_EQ(r.asEdge[0], 134); EXPECT_EQ(r.asDs[3], -(100 + 49));
    EXPECT_EQ(r.usPixelPad, 6); EXPECT_EQ(r.ucYInterpolationType, 1);
    const int16_t affine[6] = {4096, 1, 2, 3, 4096, 5};
    EXPECT_EQ(memcmp(r.asAffine, affine, sizeof affine), 0);
    EXPECT_EQ(r.usLensCenterV, 32); EXPECT_EQ(r.usLensCenterH, 40);
    EXPECT_EQ(r.usBackMapThreshold, 9); EXPECT_EQ(r.usRightShift, 0x1205);
    EXPECT_EQ(r.ucKvl, 21); EXPECT_EQ(r.ucKvu, 22); EXPECT_EQ(r.ucKhr, 23); EXPECT_EQ(r.ucKhl, 24);
    EXPECT_EQ(r.ausLut[0], 8000); EXPECT_EQ(r.ausLut[255], 8255);
    EXPECT_EQ(r.tTnf.usTnfCtl0, 16); EXPECT_EQ(r.tTnf.usTnfCtl1, 17); EXPECT_EQ(r.tTnf.usTnfCtl2, 18);
    EXPECT_EQ(r.tTnf.usMaxWeight, 256); EXPECT_EQ(r.tTnf.usRampLength, 13);
    // The mappers take it into the create parameters' records.
    MSP_VNF_LDC_SCALING sc{};
    MSP_VNF_LDC_DISTORTION dist{0, 0, &sc};
    int16_t a[6] = {};
    MSP_VNF_LDC_PARAM ldc{0, 0, &dist, a, 0, 0};
    MSP_VNF_NSF_PARAM nsf{};
    MSP_VNF_TNF_PARAM tnf{};
    VNF_INC_SetLdcParams(&ldc, &r);
    VNF_INC_SetAffineParams(&ldc, &r);
    VNF_INC_SetNsfParams(&nsf, &r);
    VNF_INC_SetTnfParams(&tnf, &r);
    EXPECT_EQ(ldc.usPixelPad, 6); EXPECT_EQ(ldc.ucYInterpolationType, 1);
    EXPECT_EQ(dist.usLensCenterV, 32); EXPECT_EQ(dist.usLensCenterH, 40);
    EXPECT_EQ(sc.pusLut, r.ausLut); EXPECT_EQ(sc.usRightShift, 0x05) << "the right shift's low byte";
    EXPECT_EQ(sc.ucKvl, 21); EXPECT_EQ(sc.ucKhl, 24); EXPECT_EQ(sc.ucKvu, 22); EXPECT_EQ(sc.ucKhr, 23);
    EXPECT_EQ(sc.usBackMapThreshold, 9);
    EXPECT_EQ(memcmp(a, affine, sizeof affine), 0);
    EXPECT_EQ(nsf.eThrMode, 10); EXPECT_EQ(nsf.eDsMode, 18); EXPECT_EQ(nsf.psThr, r.asThr); EXPECT_EQ(nsf.psDs, r.asDs);
    EXPECT_EQ(tnf.usMaxWeight, 256); EXPECT_EQ(tnf.usRampLength, 13);
    // Another layout: nothing decoded; no destination: nothing written.
    VNF_DCC_RECORD untouched{};
    untouched.eOperateMode = 0xEE;
    EXPECT_EQ(vnf_dcc_parse(nullptr, nullptr, block.data(), nullptr, nullptr, &untouched, sum ^ 1), -1);
    EXPECT_EQ(untouched.eOperateMode, 0xEE);
    EXPECT_EQ(vnf_dcc_parse(nullptr, nullptr, block.data(), nullptr, nullptr, nullptr, sum), 0);
}

// ---- config -------------------------------------------------------------------------------

TEST(LdcVnfNode, Config) {
    struct Case {
        const char* name;
        uint32_t cropW, cropH;
        std::function<void(Camera&)> edit;
        bool update;  // a configuration update (the node claims the output) before config
        MSP_ERROR_TYPE result;
        uint8_t bypass, own;
        uint32_t computeW, computeH;
        const char* trace;
    };
    auto rotate = [](uint8_t fmt, uint8_t rot) { return [=](Camera& c) { c.g.tFrame.eFormat = fmt, c.g.eRotation = rot; }; };
    const Case cases[] = {
        {"1952 x 1128", 1952, 1128, nullptr, false, 0, 0, 1, 1920, 1096, nullptr},
        {"1952 x 1130: the height down to 8", 1952, 1130, nullptr, false, 0, 0, 1, 1920, 1096, nullptr},
        {"enable byte 0", 1952, 1128, [](Camera& c) { c.enable.ucEnable = 0; }, false, 0, 1, 1, 0, 0, nullptr},
        {"no filter part in the configuration", 1952, 1128, [](Camera& c) { c.cfg.pVnf = nullptr; }, false, 0, 1, 1, 0, 0,
         nullptr},
        {"registered owner, 4:2:0, rotation 1", 1952, 1128, [](Camera& c) { c.g.eRotation = 1; }, true, 0, 0, 0, 1920, 1096,
         nullptr},
        {"registered owner, 4:2:2, rotation 1", 1952, 1128, rotate(13, 1), true, 2, 0, 0, 0, 0,
         "YUV244 Rotation in VNF is not supported"},
        {"own output with a 4:2:2 configuration", 1952, 1128, rotate(13, 0), false, 2, 0, 1, 0, 0, nullptr},
        {"a crop the filter leaves nothing of", 60, 1128, nullptr, false, 0, 1, 1, 0, 0, "Error in node_config"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(1920, 1080);
            BUFMGR_FRAME in{}, out{};
            in.eFormat = 13, in.nWidth = k.cropW + 16, in.nHeight = k.cropH;
            in.nXOffset = 8, in.nYOffset = 2, in.nValidWidth = k.cropW, in.nValidHeight = k.cropH;
            in.nStride = 2 * in.nWidth;
            out = in, out.eFormat = 2, out.nStride = 1984;
            Node n;
            ASSERT_EQ(n.start(cam), 0u);
            if (k.update) { ASSERT_EQ(n.update(cam), 0u); }
            if (k.edit) k.edit(cam);
            n.place(cam, &in, &out);
            EXPECT_EQ(n.config(), k.result);
            const LDCVNF_NODE_PRIVATE* p = n.priv();
            if (k.result != 0) return;
            EXPECT_EQ(p->bBypass, k.bypass);
            if (k.bypass) return;
            EXPECT_EQ(p->bOwnOutput, k.own);
            const MSP_VNF_CREATE_PARAM& cp = p->tCreateParams;
            EXPECT_EQ(cp.eOperateMode, 0);
            EXPECT_EQ(cp.eInputFormat, MSP_VNF_YUV_FORMAT_YCBCR422);
            EXPECT_EQ(cp.eOutputFormat, MSP_VNF_YUV_FORMAT_YCBCR420);
            EXPECT_EQ(cp.ulComputeWidth, k.computeW);
            EXPECT_EQ(cp.ulComputeHeight, k.computeH);
            EXPECT_EQ(cp.ulInputStride, in.nStride);
            EXPECT_EQ(cp.ulOutputStrideLuma, k.own ? in.nWidth : out.nStride);
            EXPECT_EQ(cp.ptLdcParams->usInitX, 8);
            EXPECT_EQ(cp.ptLdcParams->usInitY, 2);
            EXPECT_EQ(cp.ptLdcParams->ptDistortion->ptScaling->pusLut, VNF_DEFAULT_LUT);
            EXPECT_EQ(cp.ptNsfParams->bLumaEnable, 0);
            EXPECT_EQ(cp.ptNsfParams->bChromaEnable, 1);
            EXPECT_EQ(cp.ptNsfParams->psThr, VNF_DCC_DEFAULT.asThr);
            const MSP_VNF_TNF_PARAM& t = *cp.ptTnfParams;
            EXPECT_EQ(t.usTnfCtl0, 16); EXPECT_EQ(t.usTnfCtl1, 16); EXPECT_EQ(t.usTnfCtl2, 16);
            EXPECT_EQ(t.usMaxWeight, 256); EXPECT_EQ(t.usRampLength, 13);
        });
        ASSERT_TRUE(r.ok) << r.console;
        if (k.trace) { EXPECT_TRUE(has(r.console, k.trace)) << r.console; }
    }
}

// The pipe's configuration update: {generation, candidate tree}, consumers
// first (so before the camera's video node). The tree's port-2 output node
// is the frame properties the video node makes its frames from, the imaging
// stages' byte the filter's enable, the ownership table the one the video
// node reads: with the filter on and 4:2:0 output the node pads the port-2
// node and claims its output slot when it is free; with another format it
// switches the filter off; with the filter off it gives back a claim of its
// own; the same generation twice does nothing.
TEST(LdcVnfNode, ConfigurationUpdates) {
    struct Case {
        const char* name;
        uint8_t fmt, enable;
        uint32_t taken;  // an owner already in the table
        uint32_t width;  // the port-2 node's width after the update
        uint8_t enableAfter;
        bool claims;
    };
    const Case cases[] = {
        {"4:2:0, enabled", 2, 1, 0, 1952, 1, true},
        {"4:2:0, enabled, entry taken", 2, 1, 0x1234, 1952, 1, false},
        {"4:2:0, disabled", 2, 0, 0, 1920, 0, false},
        {"4:2:2: the filter is switched off", 13, 1, 0, 1920, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(1920, 1080, k.fmt, k.enable);
            Tree& t = cam.tree;
            t.set_entry(Node::kOutput, k.taken);
            Node n;
            ASSERT_EQ(n.start(cam), 0u);
            const uint32_t tableBefore = t.node(SYS_CONFIG_NODE_SYSTEM_SETTINGS)->nChangeCounter;
            const uint32_t stagesBefore = t.node(SYS_CONFIG_NODE_PIPE_A_MAIN)->nChangeCounter;
            ASSERT_EQ(n.update(cam), 0u);
            const uint32_t me = uint32_t(uintptr_t(n.h));
            EXPECT_EQ(t.port2()->nWidth, k.width);
            EXPECT_EQ(t.port2()->nHeight, k.width == 1920 ? 1080u : 1112u);
            EXPECT_EQ(t.port2()->eFormat, k.fmt);
            EXPECT_EQ(t.sys()[SYS_CONFIG_STAGE_VNF], k.enableAfter);
            EXPECT_EQ(t.node(SYS_CONFIG_NODE_PIPE_A_MAIN)->nChangeCounter > stagesBefore, k.fmt != 2);
            EXPECT_EQ(t.entry(Node::kOutput) == me, k.claims);
            if (!k.claims) {
                EXPECT_EQ(t.entry(Node::kOutput), k.taken);
            }
            EXPECT_EQ(t.node(SYS_CONFIG_NODE_SYSTEM_SETTINGS)->nChangeCounter > tableBefore, k.claims);
            // The same generation again does nothing.
            t.set_entry(Node::kOutput, 0);
            CONF_VALIDATE_MSG again{n.generation, t.root()};
            EXPECT_EQ(MSP_control(n.h, 5, &again), 0u);
            EXPECT_EQ(t.entry(Node::kOutput), 0u);
            EXPECT_EQ(t.port2()->nWidth, k.width);
            if (!k.claims) return;
            // A later generation with the filter off gives the claim back.
            t.set_entry(Node::kOutput, me);
            t.sys()[SYS_CONFIG_STAGE_VNF] = 0;
            const uint32_t counted = t.node(SYS_CONFIG_NODE_SYSTEM_SETTINGS)->nChangeCounter;
            CONF_VALIDATE_MSG off{n.generation + 1, t.root()};
            EXPECT_EQ(MSP_control(n.h, 5, &off), 0u);
            EXPECT_EQ(t.entry(Node::kOutput), 0u);
            EXPECT_GT(t.node(SYS_CONFIG_NODE_SYSTEM_SETTINGS)->nChangeCounter, counted);
            EXPECT_EQ(t.port2()->nWidth, k.width) << "no padding with the filter off";
            // An update without a tree is refused.
            CONF_VALIDATE_MSG none{n.generation + 2, nullptr};
            EXPECT_NE(MSP_control(n.h, 5, &none), 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

// Config takes the owner from the part's table (the tree's ownership table
// the update claimed in): registered, the node writes the pipe's output
// frame; with the entry another's it makes its own.
TEST(LdcVnfNode, TheClaimInTheTreeMakesTheNodeWriteThePipesOutput) {
    for (bool free : {true, false}) {
        SCOPED_TRACE(free ? "entry free" : "entry another's");
        const BoardRun r = on_board([&] {
            Camera cam(320, 136, 2, 1);
            if (!free) cam.tree.set_entry(Node::kOutput, 0x1234);
            Node n;
            ASSERT_EQ(n.start(cam), 0u);
            ASSERT_EQ(n.update(cam), 0u);
            BUFMGR_FRAME* in = input_frame(&n.alloc, 320, 136, 1);
            BUFMGR_FRAME* out = BufMgr_NewFrame(&n.alloc, 2, 320, 136, 0, 32);
            ASSERT_TRUE(in && out);
            n.place(cam, in, out);
            ASSERT_EQ(n.config(), 0u);
            EXPECT_EQ(n.priv()->bBypass, 0u);
            EXPECT_EQ(n.priv()->bOwnOutput, free ? 0u : 1u);
            ldcnode::drop(&n.alloc, in);
            ldcnode::drop(&n.alloc, out);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

// ---- frames on the model ----------------------------------------------------------------------

constexpr uint32_t kW = 320, kH = 136;  // the input crop: compute 288 x 104

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// A pipe output frame for the input (4:2:0, the input's size).
BUFMGR_FRAME* pipe_output(AIBH_BUFFER_ALLOC* a) {
    BUFMGR_FRAME* o = BufMgr_NewFrame(a, 2, kW, kH, 0, 32);
    memset(o->pPlane[0], 0xA5, size_t(o->nStride) * kH);
    memset(o->pPlane[1], 0xA5, size_t(o->nStride) * kH / 2);
    return o;
}

TEST(LdcVnfNode, BypassedFramesGoStraightOn) {
    const BoardRun r = on_board([&] {
        Camera cam(kW, kH, 2, 0);
        Node n;
        ASSERT_EQ(n.start(cam), 0u);
        ASSERT_EQ(n.update(cam), 0u);
        BUFMGR_FRAME* in = input_frame(&n.alloc, kW, kH, 3);
        BUFMGR_FRAME* out = pipe_output(&n.alloc);
        n.place(cam, in, out);
        ASSERT_EQ(n.config(), 0u);
        for (int f = 0; f < 3; ++f) {
            ASSERT_EQ(n.process(), 0u);
            EXPECT_EQ(n.ev.data, uint32_t(f + 1));
            EXPECT_EQ(n.ev.last, n.msg);
        }
        EXPECT_EQ(n.priv()->bVnfOpened, 0) << "the provider is not touched";
        EXPECT_TRUE(cam.tuning.asked.empty());
        EXPECT_EQ(out->pPlane[0][0], 0xA5);
        EXPECT_EQ(n.priv()->tRefFrame.pPlane[0], nullptr);
        ldcnode::drop(&n.alloc, in);
        ldcnode::drop(&n.alloc, out);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

TEST(LdcVnfNode, TuningOfEachFrame) {
    // Frame by frame: which tuning the node asks for and what it runs with.
    struct Step {
        bool have;       // the tuning server has a record
        uint8_t mode;    // the record's mode
        int16_t tx;      // the record's affine translation (Q3)
        MSP_ERROR_TYPE result;
        uint8_t runMode;  // the create parameters' mode after the frame
        bool reopened;    // the provider was closed (and opened again) on the frame
    };
    struct Case {
        const char* name;
        uint8_t modeByte;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"no component: the built-in tuning, mode 0 stays", 0, {{false, 0, 0, 0, 0, true}, {false, 0, 0, 0, 0, false}}},
        {"use case 32, a record of mode 1 reopens once, later frames only configure", 10,
         {{true, 1, 0, 0, 1, true}, {true, 1, 64, 0, 1, false}, {true, 1, 0, 0, 1, false}}},
        {"a record of mode 3 counts as none", 0, {{true, 3, 64, 0, 0, true}}},
        {"a record after none: what only an open takes changed, reopened", 0,
         {{false, 0, 0, 0, 0, true}, {true, 0, 0, 0, 0, true}, {true, 0, 8, 0, 0, false}}},
        {"a record switching to mode 2: closed and opened again (refused: the input is 4:2:2)", 0,
         {{true, 0, 0, 0, 0, true}, {true, 2, 0, 2, 2, true}, {true, 0, 0, 0, 0, true}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(kW, kH);
            cam.g.ucMode = k.modeByte;
            Node n;
            ASSERT_EQ(n.start(cam), 0u);
            ASSERT_EQ(n.update(cam), 0u);
            BUFMGR_FRAME* in = input_frame(&n.alloc, kW, kH, 5);
            BUFMGR_FRAME* out = pipe_output(&n.alloc);
            n.place(cam, in, out);
            ASSERT_EQ(n.config(), 0u);
            ASSERT_EQ(n.priv()->bOwnOutput, 0);
            for (size_t s = 0; s < k.steps.size(); ++s) {
                const Step& st = k.steps[s];
                SCOPED_TRACE(testing::Message() << "frame " << s);
                cam.tuning.have = st.have;
                cam.tuning.rec = VNF_DCC_DEFAULT;
                cam.tuning.rec.eOperateMode = st.mode;
                cam.tuning.rec.asAffine[2] = st.tx;
                cam.tuning.rec.tTnf = MSP_VNF_TNF_PARAM{16, 16, 16, 200, 9};
                cam.tuning.rec.asThr[0] = 11;
                cam.tuning.rec.eThrMode = 2;  // the record's own threshold table
                const MSP_HANDLE before = n.priv()->hVnf;
                const uint8_t openedBefore = n.priv()->bVnfOpened;
                EXPECT_EQ(n.process(), st.result);
                EXPECT_EQ(n.ev.data, uint32_t(s + 1)) << "every frame reaches the pipe";
                const LDCVNF_NODE_PRIVATE* p = n.priv();
                EXPECT_EQ(p->eState, 1);
                EXPECT_EQ(p->tCreateParams.eOperateMode, st.runMode);
                ASSERT_EQ(cam.tuning.asked.size(), s + 1);
                const DccConditions& c = cam.tuning.asked.back();
                EXPECT_EQ(c.useCase, k.modeByte == 10 ? 32 : 0);
                EXPECT_EQ(c.condition1, 33000u); EXPECT_EQ(c.condition0, 256); EXPECT_EQ(c.condition2, 5000u);
                EXPECT_EQ(c.reserved | c.conditions3to11[0] | c.conditions3to11[8], 0u);
                if (st.result != 0) {
                    EXPECT_EQ(p->hVnf, nullptr) << "the failed provider is gone";
                    EXPECT_EQ(p->bVnfOpened, 0);
                    continue;
                }
                if (!st.reopened) {
                    EXPECT_EQ(openedBefore, 1);
                    EXPECT_EQ(p->hVnf, before);
                }
                // What the provider holds: the frame's records arrived
                // (config 0 to 6) or came with the open.
                const bool found = st.have && st.mode <= 2;
                const VNF_DCC_RECORD& want = found ? cam.tuning.rec : VNF_DCC_DEFAULT;
                const VNF_PRIVATE* v = n.provider();
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(memcmp(v->ptTnf, &want.tTnf, sizeof want.tTnf), 0);
                if (!st.reopened) {
                    EXPECT_EQ(memcmp(v->ptLdc->psAffine, want.asAffine, 12), 0);
                    // A table goes to the provider only when it is the record's own.
                    EXPECT_EQ(v->ptNsf->psThr[0], want.eThrMode == 2 ? want.asThr[0] : 0);
                }
                const MSP_VNF_CREATE_PARAM& cp = p->tCreateParams;
                EXPECT_EQ(cp.ptNsfParams->bLumaEnable, want.bLumaEnable);
                EXPECT_EQ(cp.ptNsfParams->eThrMode, want.eThrMode);
                EXPECT_EQ(cp.ptLdcParams->ptDistortion->ptScaling->pusLut[17], 8192);
                EXPECT_EQ(cp.ptLdcParams->psAffine[2], want.asAffine[2]);
            }
            n.stop();
            ldcnode::drop(&n.alloc, in);
            ldcnode::drop(&n.alloc, out);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

TEST(LdcVnfNode, OutputWindows) {
    // The pipe's output frame: the compute size, the crop where the
    // provider reports the picture, turned into the rotated view with the
    // configuration's frame and window; the reference window from the input.
    struct Case {
        const char* name;
        uint8_t rotation;
        uint32_t W, H, w, h;
        uint32_t x, y;
        MSP_ERROR_TYPE result;
    };
    const Case cases[] = {
        {"rotation 0", 0, kW, kH, kW, kH, 0, 24, 0},
        {"rotation 4, 1920 x 1080, window 1920 x 1056", 4, 1920, 1080, 1920, 1056, 0, 0, 0},
        {"rotation 3", 3, 1920, 1080, 1280, 720, 640, 336, 0},
        {"rotation 9", 9, 1920, 1080, 1280, 720, 0, 24, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(k.W, k.H);
            cam.g.eRotation = k.rotation;
            cam.g.ulWindowWidth = k.w, cam.g.ulWindowHeight = k.h;
            Node n;
            ASSERT_EQ(n.start(cam), 0u);
            ASSERT_EQ(n.update(cam), 0u);
            cam.g.tFrame.nWidth = k.W, cam.g.tFrame.nHeight = k.H;  // as configured (the update padded them)
            BUFMGR_FRAME* in = input_frame(&n.alloc, kW, kH, 9);
            BUFMGR_FRAME* out = pipe_output(&n.alloc);
            n.place(cam, in, out);
            ASSERT_EQ(n.config(), 0u);
            EXPECT_EQ(n.process(), k.result);
            EXPECT_EQ(n.ev.data, k.result == 0 ? 1u : 0u);
            EXPECT_EQ(n.priv()->eState, 1);
            if (k.result == 0) {
                EXPECT_EQ(out->nValidWidth, kW - 32);
                EXPECT_EQ(out->nValidHeight, kH - 32);
                EXPECT_EQ(out->nXOffset, k.x);
                EXPECT_EQ(out->nYOffset, k.y);
                EXPECT_EQ(out->nMetaData[0], in->nMetaData[0]);
            }
            n.stop();
            ldcnode::drop(&n.alloc, in);
            ldcnode::drop(&n.alloc, out);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

TEST(LdcVnfNode, OwnOutputFramesAndTheReference) {
    // Without the output's ownership the node makes its own output frame
    // each frame; it becomes the reference, the previous reference goes:
    // after 100 frames and a stop the heap is where it started, and a
    // second start begins with an empty reference; a close without a stop
    // leaves nothing either.
    size_t before = 0, after = 0, closed = 0;
    const BoardRun r = on_board([&] {
        Camera cam(kW, kH);
        Node n;
        BUFMGR_FRAME* in = input_frame(&n.alloc, kW, kH, 11);
        BUFMGR_FRAME* out = pipe_output(&n.alloc);
        before = heap_free();
        ASSERT_EQ(n.start(cam), 0u);
        n.place(cam, in, out);
        ASSERT_EQ(n.config(), 0u);
        ASSERT_EQ(n.priv()->bOwnOutput, 1);
        uint8_t* lastPlane = nullptr;
        for (int f = 0; f < 100; ++f) {
            ASSERT_EQ(n.process(), 0u) << "frame " << f;
            const BUFMGR_FRAME& ref = n.priv()->tRefFrame;
            ASSERT_EQ(n.priv()->bRefAllocated, 1);
            EXPECT_EQ(ref.nRefCount, 1u);
            EXPECT_EQ(ref.eFormat, 2);
            EXPECT_EQ(ref.nYOffset, 24u) << "the reference is the frame's output";
            if (f == 0) lastPlane = ref.pPlane[0];
        }
        EXPECT_EQ(n.ev.data, 100u);
        EXPECT_EQ(out->pPlane[0][0], 0xA5) << "the pipe's frame is not written";
        EXPECT_NE(lastPlane, nullptr);
        ASSERT_EQ(n.stop(), 0u);
        EXPECT_EQ(n.priv()->bRefAllocated, 0);
        after = heap_free();
        ASSERT_EQ(n.start(cam), 0u);
        EXPECT_EQ(n.priv()->tRefFrame.pPlane[0], nullptr) << "a restart begins with an empty reference";
        EXPECT_EQ(n.priv()->tRefFrame.eFormat, 2);
        // A frame, then a close without a stop: the node is left idle.
        ASSERT_EQ(n.process(), 0u);
        ASSERT_EQ(comp(n.h)->close(n.h), 0u);
        EXPECT_EQ(n.priv()->eState, 0);
        EXPECT_EQ(n.priv()->hVnf, nullptr);
        closed = heap_free();
        ldcnode::drop(&n.alloc, in);
        ldcnode::drop(&n.alloc, out);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(after, before) << "100 frames and a stop leave the heap where it started";
    EXPECT_EQ(closed, before) << "a close without a stop releases what a stop does";
}

TEST(LdcVnfNode, TheReferenceOutlivesThePipesFrame) {
    // The node writes into the pipe's output frame; the pipe releases that
    // frame after it has passed (and its memory goes to the next frame).
    // The reference keeps the picture in planes it holds itself, and the
    // next frame is blended with it; a stop releases them once.
    size_t before = 0, after = 0;
    const BoardRun r = on_board([&] {
        Camera cam(kW, kH);
        Node n;
        BUFMGR_FRAME* in = input_frame(&n.alloc, kW, kH, 13);
        before = heap_free();
        ASSERT_EQ(n.start(cam), 0u);
        ASSERT_EQ(n.update(cam), 0u);
        std::vector<uint8_t> kept;
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            BUFMGR_FRAME* out = pipe_output(&n.alloc);
            n.place(cam, in, out);
            ASSERT_EQ(n.config(), 0u);
            ASSERT_EQ(n.process(), 0u);
            const BUFMGR_FRAME& ref = n.priv()->tRefFrame;
            EXPECT_NE(ref.pPlane[0], out->pPlane[0]);
            EXPECT_EQ(ref.nRefCount, 1u) << "the reference's own hold";
            EXPECT_EQ(out->nRefCount, 1u) << "the pipe's frame is the pipe's";
            kept.assign(out->pPlane[0], out->pPlane[0] + size_t(out->nStride) * kH);
            // The pipe releases its frame; the next frame's takes its memory.
            ldcnode::drop(&n.alloc, out);
            BUFMGR_FRAME* reuse = pipe_output(&n.alloc);
            memset(reuse->pPlane[0], 0x11, size_t(reuse->nStride) * kH);
            EXPECT_EQ(memcmp(ref.pPlane[0], kept.data(), kept.size()), 0) << "the reference still holds the output";
            ldcnode::drop(&n.alloc, reuse);
        }
        ASSERT_EQ(n.stop(), 0u);
        after = heap_free();
        ldcnode::drop(&n.alloc, in);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(after, before) << "the reference's planes are released once at stop";
}


TEST(LdcVnfNode, TheSameInputGivesTheSameOutputFrameAfterFrame) {
    // With temporal weights 0 (the built-in tuning, and a record of mode 0
    // with a threshold table of its own and chroma filtering), the frames
    // after the first (the provider only configured) come out bit for bit
    // as the first (the provider opened): configuration sends no table the
    // open did not take.
    for (bool tuned : {false, true}) {
        SCOPED_TRACE(tuned ? "a record with its own tables" : "the built-in tuning");
        const BoardRun r = on_board([&] {
            Camera cam(kW, kH);
            if (tuned) {
                cam.tuning.have = true;
                cam.tuning.rec = VNF_DCC_DEFAULT;
                cam.tuning.rec.eOperateMode = 0;
                cam.tuning.rec.eThrMode = 2;
                cam.tuning.rec.bChromaEnable = 1;
                const int16_t thr[18] = {6, 0, 6, 0, 6, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0};
                memcpy(cam.tuning.rec.asThr, thr, sizeof thr);
            }
            Node n;
            ASSERT_EQ(n.start(cam), 0u);
            ASSERT_EQ(n.update(cam), 0u);
            BUFMGR_FRAME* in = input_frame(&n.alloc, kW, kH, 17);
            BUFMGR_FRAME* out = pipe_output(&n.alloc);
            n.place(cam, in, out);
            ASSERT_EQ(n.config(), 0u);
            std::vector<uint8_t> first;
            for (int f = 0; f < 3; ++f) {
                ASSERT_EQ(n.process(), 0u);
                std::vector<uint8_t> o;
                // From the window's fourth line: the filter's rings reach three
                // lines up, into lines the line store held over from the
                // previous frame (or from nothing, before the first).
                for (uint32_t y = out->nYOffset + 3; y < out->nYOffset + out->nValidHeight; ++y)
                    o.insert(o.end(), out->pPlane[0] + y * out->nStride, out->pPlane[0] + y * out->nStride + out->nValidWidth);
                if (f == 0) first = o;
                else EXPECT_TRUE(o == first) << "frame " << f << " differs from the first (" << psnr(o, first) << " dB)";
            }
            n.stop();
            ldcnode::drop(&n.alloc, in);
            ldcnode::drop(&n.alloc, out);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

}  // namespace
