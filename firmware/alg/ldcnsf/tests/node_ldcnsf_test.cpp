// The lens-distortion and noise-filter pipe nodes on the board: what config
// chooses (mode, sizes, formats, bypass) by variant and configuration, what
// configuration updates ask of the pipe, frames through the provider on the
// coprocessor model (pictures judged against the input), where the output
// lands, the tuning requests, the failure paths, and the run-time's start
// and stop with the nodes.
#include <gtest/gtest.h>

#include <cmath>

#include "node_ldcnsf_rig.h"
#include "sys_config.h"

namespace {

using namespace ldcnode;

TEST(LdcNsfNode, DefaultDistortionTable) {
    // Entry i is 8192 - 0.02 i^2 rounded to the nearest integer.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(LDCNSF_DEFAULT_LUT[i], uint16_t(std::lround(8192.0 - 0.02 * i * i))) << "entry " << i;
    EXPECT_EQ(LDCNSF_DEFAULT_LUT[0], 8192);
    EXPECT_EQ(LDCNSF_DEFAULT_LUT[100], 7992);
    EXPECT_EQ(LDCNSF_DEFAULT_LUT[255], 6892);
}

// ---- config by variant ----------------------------------------------------------------------

struct ConfigCase {
    const char* name;
    const char* node;
    uint8_t variant;
    uint8_t descFormat;
    std::function<void(Camera&)> edit;
    uint8_t inFormat;         // the input frame's format
    uint32_t inW, inH;        // its crop
    bool withOutput;          // the message carries the pipe's output frame
    bool update;              // a configuration update before config
    bool fastTuning;          // the tuning's fast-NSF byte
    MSP_ERROR_TYPE result;
    uint8_t bypass;
    uint8_t mode;             // when not bypassed
    uint32_t computeW, computeH;
    uint8_t outputFormat;
};

TEST(LdcNsfNode, ConfigByVariant) {
    auto enables = [](uint8_t l, uint8_t n) { return [=](Camera& c) { c.g.ucLdcEnable = l, c.g.ucNsfEnable = n; }; };
    const ConfigCase cases[] = {
        {"PRV 4:2:0, NSF, 1280 x 768 padded", "MSP.NODE.LDCNSF.PRV", 0, 2, enables(1, 1), 2, 1280, 768, true, true, false, 0,
         0, MODE_LDC_NSF, 1248, 720, 1},
        {"PRV LDC only", "MSP.NODE.LDCNSF.PRV", 0, 2, enables(1, 0), 2, 1280, 768, true, true, false, 0, 0, MODE_LDC, 1280,
         768, 1},
        {"PRV neither (a configuration that runs it anyway)", "MSP.NODE.LDCNSF.PRV", 0, 2, enables(0, 0), 2, 1280, 768, true,
         false, false, 0, 1, 0, 0, 0, 0},
        {"PRV NSF byte 2 with LDC", "MSP.NODE.LDCNSF.PRV", 0, 2, enables(1, 2), 2, 1280, 768, true, true, false, 0, 0,
         MODE_LDC_NSF, 1248, 720, 1},
        {"PRV NSF byte 2 without LDC", "MSP.NODE.LDCNSF.PRV", 0, 2, enables(0, 2), 2, 1280, 768, true, true, false, 0, 0,
         MODE_NSF, 1248, 720, 1},
        {"PRV 4:2:2 preview, LDC", "MSP.NODE.LDCNSF.PRV", 0, 13,
         [](Camera& c) { c.g.tPreview.eFormat = 13, c.g.ucLdcEnable = 1; }, 13, 1280, 768, true, true, false, 0, 0,
         MODE_LDC, 1280, 768, 0},
        {"PRV without output frame", "MSP.NODE.LDCNSF.PRV", 0, 2, enables(1, 0), 2, 1280, 768, false, true, false, 0, 1, 0,
         0, 0, 0},
        {"CAPMAIN fast-NSF tuning on 4:2:2", "MSP.NODE.LDCNSF.CAPMAIN", 1, 13, enables(1, 1), 13, 1280, 768, true, true, true,
         0, 0, MODE_FAST_NSF, 1248, 720, 1},
        {"CAPMAIN NSF without fast byte", "MSP.NODE.LDCNSF.CAPMAIN", 1, 13, enables(0, 1), 13, 1280, 768, true, true, false,
         0, 0, MODE_LDC_AFFINE_NSF, 1248, 720, 0},
        {"CAPTHUMB without output frame", "MSP.NODE.LDCNSF.CAPTHUMB", 2, 2, enables(1, 0), 2, 160, 120, false, true, false,
         0, 0, MODE_LDC, 160, 120, 1},
        {"CAPTHUMB with only NSF", "MSP.NODE.LDCNSF.CAPTHUMB", 2, 2, enables(0, 1), 2, 160, 120, false, true, false, 0, 1,
         0, 0, 0, 0},
        {"format 0 takes an input of format 8: bypass", "MSP.NODE.LDCNSF.CAPTHUMB", 2, 0, enables(1, 0), 8, 160, 120, false,
         true, false, 0, 1, 0, 0, 0, 0},
        {"format 0 takes a 4:2:2 input", "MSP.NODE.LDCNSF.CAPTHUMB", 2, 0, enables(1, 0), 13, 160, 120, false, true, false,
         0, 0, MODE_LDC, 160, 120, 0},
        {"PRV owner, 4:2:2 preview, rotation 3", "MSP.NODE.LDCNSF.PRV", 0, 13,
         [](Camera& c) { c.g.tPreview.eFormat = 13, c.g.ucLdcEnable = 1, c.g.eRotation = 3; }, 13, 1280, 768, true, true,
         false, 2, 0, 0, 0, 0, 0},
        {"PRV rectangle past the frame's right edge", "MSP.NODE.LDCNSF.PRV", 0, 2,
         [](Camera& c) { c.g.ucLdcEnable = 1, c.g.ulOutX = 64; }, 2, 1280, 768, true, true, false, 0, 1, 0, 0, 0, 0},
        {"PRV rectangle past the frame's bottom", "MSP.NODE.LDCNSF.PRV", 0, 2,
         [](Camera& c) { c.g.ucLdcEnable = 1, c.g.ulOutY = 8; }, 2, 1280, 768, true, true, false, 0, 1, 0, 0, 0, 0},
        {"PRV rectangle the paddings leave nothing of", "MSP.NODE.LDCNSF.PRV", 0, 2,
         [](Camera& c) { c.g.ucNsfEnable = 1, c.g.ulOutHeight = 40; }, 2, 1280, 40, true, true, false, 0, 1, 0, 0, 0, 0},
    };
    for (const ConfigCase& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(1280, 768);
            k.edit(cam);
            if (k.fastTuning) {
                cam.tuning.haveNsf = true;
                cam.tuning.nsf = LDCNSF_NSF_DCC_DEFAULT;
                cam.tuning.nsf.bFastNsf = 1;
            }
            // The frames the message carries (configuration reads records only).
            BUFMGR_FRAME in{}, out{};
            in.eFormat = k.inFormat, in.nWidth = in.nValidWidth = k.inW, in.nHeight = in.nValidHeight = k.inH;
            in.nStride = 2 * k.inW;
            out = in;
            Node n(k.node, k.variant, k.descFormat);
            ASSERT_EQ(n.start(), 0u);
            if (k.update) { ASSERT_EQ(n.update(cam), 0u); }
            if (std::string(k.name).rfind("PRV owner", 0) == 0) { EXPECT_EQ(cam.owners.ahOwner[kOutput], n.h); }
            n.place(cam, &in, k.withOutput ? &out : nullptr);
            EXPECT_EQ(n.config(), k.result);
            LDCNSF_NODE_PRIVATE* p = n.priv();
            if (k.result != 0) return;
            EXPECT_EQ(p->bBypass, k.bypass);
            if (k.bypass) return;
            EXPECT_EQ(p->tCreateParams.eOperateMode, k.mode);
            EXPECT_EQ(p->tCreateParams.ulComputeWidth, k.computeW);
            EXPECT_EQ(p->tCreateParams.ulComputeHeight, k.computeH);
            EXPECT_EQ(p->tCreateParams.eOutputFormat, k.outputFormat);
            EXPECT_EQ(p->tCreateParams.ulInputStride, in.nStride);
        });
        ASSERT_TRUE(r.ok) << r.console;
        if (k.result == 2 && std::string(k.name).rfind("PRV owner", 0) == 0) {
            EXPECT_TRUE(has(r.console, "YUV244 Rotation in LDCNSF is not supported")) << r.console;
        }
        if (k.bypass && std::string(k.name).find("rectangle") != std::string::npos) {
            EXPECT_TRUE(has(r.console, "Error in node_config")) << "the refusal is traced\n" << r.console;
        }
    }
}

// ---- configuration updates ----------------------------------------------------------------

TEST(LdcNsfNode, ConfigurationUpdates) {
    struct Case {
        const char* name;
        const char* node;
        uint8_t variant;
        uint32_t width;     // the preview (or thumbnail) width
        uint8_t ldc, nsf, fmt;
        uint32_t capture;   // the root's capture word
        LDCNSF_PAD_UPDATE pad;
        uint32_t newWidth;  // the frame properties' width after the merge
        bool claims;
    };
    const Case cases[] = {
        {"PRV 4:2:0 NSF byte 2, no LDC", "MSP.NODE.LDCNSF.PRV", 0, 1280, 0, 2, 2, 0, {32, 32, 48, 1, 32}, 1312, true},
        {"PRV only LDC, width 1920", "MSP.NODE.LDCNSF.PRV", 0, 1920, 1, 0, 2, 0, {0, 1, 0, 1, 1}, 1920, true},
        {"PRV only LDC, width 1000", "MSP.NODE.LDCNSF.PRV", 0, 1000, 1, 0, 2, 0, {0, 32, 0, 1, 32}, 1024, true},
        {"PRV ignores a capture configuration", "MSP.NODE.LDCNSF.PRV", 0, 1000, 1, 0, 2, 1, {0, 1, 0, 1, 1}, 1000, false},
        {"CAPSNAP takes a capture configuration", "MSP.NODE.LDCNSF.CAPSNAP", 3, 1000, 1, 0, 2, 1, {0, 32, 0, 1, 32}, 1024,
         true},
        {"CAPSNAP ignores a preview configuration", "MSP.NODE.LDCNSF.CAPSNAP", 3, 1000, 1, 0, 2, 0, {0, 1, 0, 1, 1}, 1000,
         false},
        {"PRV on a format it does not run", "MSP.NODE.LDCNSF.PRV", 0, 1000, 1, 1, 8, 0, {0, 1, 0, 1, 1}, 1000, false},
        {"CAPTHUMB only LDC, width 1000", "MSP.NODE.LDCNSF.CAPTHUMB", 2, 1000, 1, 0, 2, 1, {0, 32, 0, 1, 32}, 1024, false},
        {"CAPTHUMB only NSF: bypassed", "MSP.NODE.LDCNSF.CAPTHUMB", 2, 1000, 0, 1, 2, 1, {0, 1, 0, 1, 1}, 1000, false},
        {"CAPMAIN either enable", "MSP.NODE.LDCNSF.CAPMAIN", 1, 1000, 0, 1, 2, 1, {32, 32, 48, 1, 32}, 1056, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(k.width, 720, k.fmt);
            cam.g.tCapThumb.nWidth = k.width;
            cam.g.tCapMain.nWidth = k.width;
            cam.g.ucLdcEnable = k.ldc, cam.g.ucNsfEnable = k.nsf;
            Node n(k.node, k.variant, 2);
            ASSERT_EQ(n.start(), 0u);
            const uint32_t before = cam.owners.tHeader.nChangeCounter;
            ASSERT_EQ(n.update(cam, k.capture), 0u);
            const LDCNSF_PAD_UPDATE& p = n.priv()->tPadUpdate;
            EXPECT_EQ(p.ulWidthPad, k.pad.ulWidthPad);
            EXPECT_EQ(p.ulWidthAlign, k.pad.ulWidthAlign);
            EXPECT_EQ(p.ulHeightPad, k.pad.ulHeightPad);
            EXPECT_EQ(p.ulHeightAlign, k.pad.ulHeightAlign);
            EXPECT_EQ(p.ulStrideAlign, k.pad.ulStrideAlign);
            const TOOLS_VPROP& v = k.variant == 2 ? cam.g.tCapThumb : k.variant == 1 ? cam.g.tCapMain : cam.g.tPreview;
            EXPECT_EQ(v.nWidth, k.newWidth) << "the frame properties the pipe makes the input from";
            EXPECT_EQ(cam.owners.ahOwner[kOutput] == n.h, k.claims);
            EXPECT_EQ(cam.owners.tHeader.nChangeCounter > before, k.claims);
            // The same generation again does nothing.
            const uint32_t w = v.nWidth;
            LDCNSF_UPDATE_PARAM again{LDCNSF_UPDATE_TAG, n.generation, &cam.root};
            cam.owners.ahOwner[kOutput] = nullptr;
            EXPECT_EQ(MSP_control(n.h, 5, &again), 0u);
            EXPECT_EQ(v.nWidth, w);
            EXPECT_EQ(cam.owners.ahOwner[kOutput], nullptr);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

// The pipe's own update, the alternate configuration with the candidate
// tree (consumers first, so before the camera's video node): its derived
// region gives the preview frame (the port-2 output node) and the stage
// switches, and its ownership table is the one the video node reads. The
// preview node that runs takes the free entry at its output slot (and then
// writes the pipe's output, not a frame of its own), the noise filter's
// margins {32, 48} (or a width's alignment to 32) merged into the preview
// frame first, so that the video node delivers them round the picture and
// the compute size is the picture's; stages off, a padding the frame
// properties refuse (a stride alignment that is no multiple or divisor of
// 32) or an entry that another node holds leave it; a later generation
// with the stage off gives an entry of its own back; the same generation
// twice does nothing.
TEST(LdcNsfNode, TheAlternateConfigurationClaimsThePreviewOutputInTheTree) {
    struct Case {
        const char* name;
        uint32_t width;
        uint8_t fmt, nsf, ldc;
        uint32_t heldBy;  // the entry before (0: free)
        bool claims;
        uint32_t paddedW, paddedH;  // the preview frame properties after the update
        uint32_t align = 0;         // their stride alignment before it
    };
    const Case cases[] = {
        {"LDC on a 640-wide NV12 preview", 640, 2, 0, 1, 0, true, 640, 480},
        {"LDC on 4:2:2", 640, 13, 0, 1, 0, true, 640, 480},
        {"stages off", 640, 2, 0, 0, 0, false, 640, 480},
        {"noise filter on (its margins)", 640, 2, 1, 0, 0, true, 672, 528},
        {"noise filter with LDC", 640, 2, 2, 1, 0, true, 672, 528},
        {"LDC on a width to align", 1000, 2, 0, 1, 0, true, 1024, 480},
        {"a padding the frame properties refuse", 640, 2, 1, 0, 0, false, 640, 480, 24},
        {"a format the node does not take", 640, 8, 0, 1, 0, false, 640, 480},
        {"the entry is another node's", 640, 2, 0, 1, 0x1234, false, 640, 480},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            // The link word, then the tree; the ownership table's node hangs
            // from the root.
            std::vector<uint32_t> words(CAM_CONFIG_TREE_SIZE / 4 + 2, 0);
            auto* root = reinterpret_cast<CONF_NODE_HEADER*>(words.data() + 1);
            root->nParentOffset = CONF_NODE_ROOT_PARENT;
            uint8_t* sys = reinterpret_cast<uint8_t*>(root) + SYS_CONFIG_OFFSET;
            auto* tableNode = reinterpret_cast<CONF_NODE_HEADER*>(sys + SYS_CONFIG_NODE_SYSTEM_SETTINGS);
            tableNode->nParentOffset = SYS_CONFIG_OFFSET + SYS_CONFIG_NODE_SYSTEM_SETTINGS;
            auto* port2 = reinterpret_cast<TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT2_OUTPUT);
            port2->eFormat = k.fmt, port2->nWidth = k.width, port2->nHeight = 480, port2->nStrideAlign = k.align;
            sys[SYS_CONFIG_STAGE_NSF] = k.nsf, sys[SYS_CONFIG_STAGE_LDC] = k.ldc;
            auto entry = [&] {
                uint32_t v;
                memcpy(&v, sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * kOutput, 4);
                return v;
            };
            memcpy(sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * kOutput, &k.heldBy, 4);
            const TOOLS_VPROP before = *port2;
            Node n("MSP.NODE.LDCNSF.PRV", 0, 2);
            CONF_VALIDATE_MSG m{7, root};
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            const uint32_t me = uint32_t(uintptr_t(n.h));
            EXPECT_EQ(entry() == me, k.claims);
            if (!k.claims) {
                EXPECT_EQ(entry(), k.heldBy);
            }
            EXPECT_EQ(tableNode->nChangeCounter > 0, k.claims) << "the table's node marked changed";
            EXPECT_EQ(port2->nWidth, k.paddedW);
            EXPECT_EQ(port2->nHeight, k.paddedH);
            if (k.paddedW == k.width && k.paddedH == 480) {
                EXPECT_EQ(memcmp(port2, &before, sizeof before), 0) << "the port-2 frame is not padded";
            }
            // The preview frame (the padded frame the video node delivers)
            // then goes into the pipe's output frame; the compute size is
            // the picture's.
            Camera cam(port2->nWidth, port2->nHeight, k.fmt == 13 ? 13 : 2);
            cam.g.ucLdcEnable = k.ldc, cam.g.ucNsfEnable = k.nsf;
            cam.g.pOwners = nullptr;
            ASSERT_EQ(n.start(&cam), 0u);
            BUFMGR_FRAME* in = picture_frame(&n.alloc, cam.g.tPreview.eFormat, port2->nWidth, port2->nHeight, 1);
            BUFMGR_FRAME* out = picture_frame(&n.alloc, cam.g.tPreview.eFormat, port2->nWidth, port2->nHeight, 2);
            ASSERT_TRUE(in && out);
            n.place(cam, in, out);
            ASSERT_EQ(n.config(), 0u);
            if (!n.priv()->bBypass) {
                EXPECT_EQ(n.priv()->bOwnOutput, k.claims ? 0 : 1);
            }
            if (k.claims) {
                EXPECT_EQ(n.priv()->tCreateParams.ulComputeWidth, (k.width + 31) & ~31u);
                EXPECT_EQ(n.priv()->tCreateParams.ulComputeHeight, 480u);
            }
            drop(&n.alloc, in);
            drop(&n.alloc, out);
            // The same generation again: nothing, even with the entry gone.
            memset(sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * kOutput, 0, 4);
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            EXPECT_EQ(entry(), 0u);
            if (!k.claims) return;
            // A later generation with the stages off gives the entry back.
            memcpy(sys + SYS_CONFIG_OWNERSHIP_TABLE + 4 * kOutput, &me, 4);
            sys[SYS_CONFIG_STAGE_LDC] = sys[SYS_CONFIG_STAGE_NSF] = 0;
            const uint32_t counted = tableNode->nChangeCounter;
            CONF_VALIDATE_MSG off{8, root};
            ASSERT_EQ(MSP_control(n.h, 5, &off), 0u);
            EXPECT_EQ(entry(), 0u);
            EXPECT_GT(tableNode->nChangeCounter, counted);
            EXPECT_EQ(n.priv()->bTreeOwner, 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

// The capture pipe's alternate configuration: the capture-main node pads
// the port-5 image record with the noise filter's margins when it runs (a
// coded capture with either stage on), and asks for nothing otherwise; the
// picture's size stays in the record's second size.
TEST(LdcNsfNode, TheCaptureTreeGivesTheMainImageTheFilterMargins) {
    struct Case {
        const char* name;
        uint8_t fmt, nsf, ldc;
        uint32_t width, height, align;  // the record before
        uint32_t paddedW, paddedH;      // after
        bool asks;                      // the node's padding request is the filter's
    };
    const Case cases[] = {
        {"coded capture, noise filter on", 24, 1, 0, 2592, 1944, 2592, 2624, 1992, true},
        {"coded capture, LDC only", 24, 0, 1, 1024, 480, 1024, 1056, 528, true},
        {"coded capture, stages off", 24, 0, 0, 2592, 1944, 2592, 2592, 1944, false},
        {"an NV12 capture (the node is bypassed)", 2, 1, 1, 2592, 1944, 2592, 2592, 1944, false},
        {"a padding the record refuses", 24, 1, 0, 2592, 1944, 24, 2592, 1944, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            std::vector<uint32_t> words(CAM_CONFIG_TREE_SIZE / 4 + 2, 0);
            auto* root = reinterpret_cast<CONF_NODE_HEADER*>(words.data() + 1);
            root->nParentOffset = CONF_NODE_ROOT_PARENT;
            uint8_t* sys = reinterpret_cast<uint8_t*>(root) + SYS_CONFIG_OFFSET;
            auto* port5 = reinterpret_cast<TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT5_IMAGE);
            port5->tHeader.nParentOffset = SYS_CONFIG_OFFSET + SYS_CONFIG_NODE_PORT5_IMAGE;
            port5->eFormat = AIBH_FORMAT(k.fmt), port5->nWidth = k.width, port5->nHeight = k.height;
            port5->nStrideAlign = k.align;
            sys[SYS_CONFIG_STAGE_NSF] = k.nsf, sys[SYS_CONFIG_STAGE_LDC] = k.ldc;
            const TOOLS_VPROP before = *port5;
            Node n("MSP.NODE.LDCNSF.CAPMAIN", 1, 2);
            CONF_VALIDATE_MSG m{7, root};
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            EXPECT_EQ(port5->nWidth, k.paddedW);
            EXPECT_EQ(port5->nHeight, k.paddedH);
            if (!k.asks) {
                EXPECT_EQ(memcmp(port5, &before, sizeof before), 0) << "the port-5 record is not touched";
            }
            const LDCNSF_PAD_UPDATE& u = n.priv()->tPadUpdate;
            const LDCNSF_PAD_UPDATE want = k.asks ? LDCNSF_PAD_UPDATE{32, 32, 48, 1, 32} : LDCNSF_PAD_UPDATE{0, 1, 0, 1, 1};
            EXPECT_EQ(memcmp(&u, &want, sizeof want), 0)
                << u.ulWidthPad << " " << u.ulWidthAlign << " " << u.ulHeightPad << " " << u.ulHeightAlign << " "
                << u.ulStrideAlign;
            // The same generation again pads nothing more.
            ASSERT_EQ(MSP_control(n.h, 5, &m), 0u);
            EXPECT_EQ(port5->nWidth, k.paddedW);
            EXPECT_EQ(port5->nHeight, k.paddedH);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

// ---- frames on the coprocessor model -------------------------------------------------------

// Bytes of `out` (from pixel (x, y) of its plane) that differ from `in`'s
// first w x h bytes of each line (h lines).
size_t differ(const BUFMGR_FRAME* in, uint32_t plane, const BUFMGR_FRAME* out, uint32_t x, uint32_t y, uint32_t wBytes,
              uint32_t rows, int32_t dx = 0) {
    size_t n = 0;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c + uint32_t(dx > 0 ? dx : 0) < wBytes; ++c)
            if (out->pPlane[plane][size_t(y + r) * out->nStride + x + c] != in->pPlane[plane][size_t(r) * in->nStride + c + dx])
                ++n;
    return n;
}

// Bytes of the output frame's plane outside [x, x + wBytes) x [y, y + rows)
// that are no longer the fill.
size_t outside(const BUFMGR_FRAME* out, uint32_t plane, uint32_t lines, uint32_t x, uint32_t y, uint32_t wBytes, uint32_t rows) {
    size_t n = 0;
    for (uint32_t r = 0; r < lines; ++r)
        for (uint32_t c = 0; c < out->nStride; ++c) {
            const bool in = r >= y && r < y + rows && c >= x && c < x + wBytes;
            if (!in && out->pPlane[plane][size_t(r) * out->nStride + c] != 0xA5) ++n;
        }
    return n;
}

TEST(LdcNsfNode, PreviewFramesOnTheModel) {
    // The preview writes into the pipe's output frame at the output
    // rectangle: identity tuning gives the input back there, a tuned
    // translation of 8 pixels shifts it; with rotation 7 the output starts
    // at the pixel the rotated view needs. Nothing outside is written.
    struct Case {
        const char* name;
        uint32_t W, H, x0, y0, w, h;
        uint8_t rotation;
        int16_t c;  // the tuned affine translation (Q3), 0: the built-in record
        uint32_t px, py;  // where the output begins
    };
    const Case cases[] = {
        {"identity at (64, 32)", 640, 240, 64, 32, 320, 96, 0, 0, 64, 32},
        {"tuned 8-pixel translation", 640, 240, 64, 32, 320, 96, 0, 64, 64, 32},
        {"rotation 7 in 1920 x 1080", 1920, 1080, 40, 20, 1280, 64, 7, 0, 16, 600},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            Camera cam(k.W, k.H);
            cam.g.ucLdcEnable = 1;
            cam.g.ulOutX = k.x0, cam.g.ulOutY = k.y0, cam.g.ulOutWidth = k.w, cam.g.ulOutHeight = k.h;
            cam.g.eRotation = k.rotation;
            if (k.c) {
                cam.tuning.haveLdc = true;
                cam.tuning.ldc = LDCNSF_LDC_DCC_DEFAULT;
                cam.tuning.ldc.asAffine[2] = k.c;
            }
            {
                Node n("MSP.NODE.LDCNSF.PRV", 0, 2);
                ASSERT_EQ(n.start(), 0u);
                ASSERT_EQ(n.update(cam), 0u);
                BUFMGR_FRAME* in = picture_frame(&n.alloc, 2, k.w, k.h, 7);
                BUFMGR_FRAME* out = BufMgr_NewFrame(&n.alloc, 2, k.W, k.H, 0, 32);
                ASSERT_TRUE(in && out);
                memset(out->pPlane[0], 0xA5, size_t(out->nStride) * k.H);
                memset(out->pPlane[1], 0xA5, size_t(out->nStride) * k.H / 2);
                n.place(cam, in, out);
                ASSERT_EQ(n.config(), 0u);
                ASSERT_EQ(n.priv()->bOwnOutput, 0);
                ASSERT_EQ(n.process(), 0u);
                EXPECT_EQ(n.ev.data, 1u);
                EXPECT_EQ(n.ev.last, n.msg);
                EXPECT_EQ(cam.ctx.ucStatus, 0) << "the tuning context's status is cleared";
                EXPECT_EQ(n.slot(kInput), in) << "the preview leaves the input in its slot";
                const int32_t dx = k.c / 8;
                EXPECT_EQ(differ(in, 0, out, k.px, k.py, k.w, k.h, dx), 0u);
                EXPECT_EQ(differ(in, 1, out, k.px, k.py / 2, k.w, k.h / 2, dx), 0u);
                EXPECT_EQ(outside(out, 0, k.H, k.px, k.py, k.w, k.h), 0u);
                EXPECT_EQ(outside(out, 1, k.H / 2, k.px, k.py / 2, k.w, k.h / 2), 0u);
                EXPECT_EQ(out->nMetaData[0], 0xCAFEu) << "the input's metadata goes with the picture";
                // A second frame reuses the open provider: no reopen, the
                // records sent by config.
                const MSP_HANDLE provider = n.priv()->hLdcNsf;
                ASSERT_EQ(n.process(), 0u);
                EXPECT_EQ(n.priv()->hLdcNsf, provider);
                EXPECT_EQ(n.priv()->bLdcNsfOpened, 1);
                EXPECT_EQ(differ(in, 0, out, k.px, k.py, k.w, k.h, dx), 0u);
                // New tuning between frames reaches the open provider through
                // its config records: a translation (by 8 more pixels) moves
                // the next frame without a reopen.
                cam.tuning.haveLdc = true;
                cam.tuning.ldc = LDCNSF_LDC_DCC_DEFAULT;
                cam.tuning.ldc.asAffine[2] = int16_t(k.c + 64);
                ASSERT_EQ(n.process(), 0u);
                EXPECT_EQ(n.priv()->hLdcNsf, provider);
                EXPECT_EQ(differ(in, 0, out, k.px, k.py, k.w, k.h, dx + 8), 0u);
                EXPECT_EQ(differ(in, 1, out, k.px, k.py / 2, k.w, k.h / 2, dx + 8), 0u);
                // The tuning requests: use case 2 with the camera context's
                // conditions and the further word in the twelfth word.
                ASSERT_FALSE(cam.tuning.asked.empty());
                const Asked& a = cam.tuning.asked.back();
                EXPECT_EQ(a.algId, 22);
                EXPECT_EQ(a.cond.useCase, 2);
                EXPECT_EQ(a.cond.condition1, 33000u);
                EXPECT_EQ(a.cond.condition0, 256);
                EXPECT_EQ(a.cond.condition2, 5000u);
                EXPECT_EQ(a.cond.conditions3to11[6], 0x1234u);
                drop(&n.alloc, in);
                drop(&n.alloc, out);
            }
            EXPECT_EQ(ulLdcVnfNodeCount, 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_FALSE(has(r.console, "model fault")) << r.console;
        EXPECT_FALSE(has(r.console, "model error")) << r.console;
    }
}

TEST(LdcNsfNode, CaptureFramesOnTheModel) {
    // A capture node makes, runs and destroys the provider within the frame
    // and hands the corrected frame on in the input slot: its own frame with
    // presence 3, or the pipe's output frame with presence 1.
    struct Case {
        const char* name;
        const char* node;
        uint8_t variant;
        bool claim;  // a capture configuration makes the snapshot node the output's owner
        uint8_t presence;
    };
    const Case cases[] = {
        {"thumbnail, own output", "MSP.NODE.LDCNSF.CAPTHUMB", 2, false, 3},
        {"snapshot into the pipe's output", "MSP.NODE.LDCNSF.CAPSNAP", 3, true, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const BoardRun r = on_board([&] {
            constexpr uint32_t W = 320, H = 96;
            Camera cam(W, H);
            cam.g.ucLdcEnable = 1;
            cam.g.tCapThumb.nWidth = W;
            Node n(k.node, k.variant, 2);
            ASSERT_EQ(n.start(), 0u);
            ASSERT_EQ(n.update(cam, 1), 0u);
            BUFMGR_FRAME* in = picture_frame(&n.alloc, 2, W, H, 9);
            BUFMGR_FRAME* out = BufMgr_NewFrame(&n.alloc, 2, W, H, 0, 32);
            BUFMGR_FRAME keep = *in;  // the input's picture, kept to judge the output
            std::vector<uint8_t> y(in->pPlane[0], in->pPlane[0] + size_t(in->nStride) * H);
            std::vector<uint8_t> uv(in->pPlane[1], in->pPlane[1] + size_t(in->nStride) * H / 2);
            keep.pPlane[0] = y.data(), keep.pPlane[1] = uv.data();
            n.place(cam, in, k.variant == 2 ? nullptr : out);
            ASSERT_EQ(n.config(), 0u);
            ASSERT_EQ(n.priv()->bOwnOutput, k.claim ? 0 : 1);
            ASSERT_EQ(n.process(), 0u);
            EXPECT_EQ(n.presence(kInput), k.presence);
            BUFMGR_FRAME* o = n.slot(kInput);
            ASSERT_NE(o, nullptr);
            if (k.presence == 1) { EXPECT_EQ(o, out); }
            EXPECT_EQ(n.priv()->hLdcNsf, nullptr) << "the provider is gone after the frame";
            EXPECT_EQ(differ(&keep, 0, o, 0, 0, W, H), 0u);
            EXPECT_EQ(differ(&keep, 1, o, 0, 0, W, H / 2), 0u);
            EXPECT_EQ(o->nTimeStamp[0], 1234u);
            drop(&n.alloc, o);
            if (k.presence == 3) drop(&n.alloc, out);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_FALSE(has(r.console, "model")) << r.console;
    }
}

// ---- failure paths --------------------------------------------------------------------------

TEST(LdcNsfNode, FailurePaths) {
    const BoardRun r = on_board([&] {
        constexpr uint32_t W = 320, H = 96;
        Camera cam(W, H);
        cam.g.ucLdcEnable = 1;
        Node n("MSP.NODE.LDCNSF.PRV", 0, 2);
        ASSERT_EQ(n.start(), 0u);
        ASSERT_EQ(n.update(cam), 0u);
        BUFMGR_FRAME* in = picture_frame(&n.alloc, 2, W, H, 3);
        BUFMGR_FRAME* out = BufMgr_NewFrame(&n.alloc, 2, W, H, 0, 32);
        n.place(cam, in, out);
        ASSERT_EQ(n.config(), 0u);

        // An input whose stride the lens-distortion engine refuses: the
        // provider's open fails; the node reports the frame and forgets the
        // provider; the next good frame makes a new one.
        const uint32_t stride = in->nStride;
        n.priv()->tCreateParams.ulInputStride = stride + 16;
        n.ev.data = 0;
        EXPECT_EQ(n.process(), 2u);
        EXPECT_EQ(n.ev.data, 1u) << "the node callback carries the failed frame";
        EXPECT_EQ(n.slot(kInput), in) << "its input stays in its slot";
        EXPECT_EQ(n.priv()->hLdcNsf, nullptr);
        EXPECT_EQ(n.priv()->bLdcNsfOpened, 0);
        EXPECT_EQ(n.priv()->eState, 1);
        n.priv()->tCreateParams.ulInputStride = stride;
        EXPECT_EQ(n.process(), 0u);
        EXPECT_NE(n.priv()->hLdcNsf, nullptr);
        EXPECT_EQ(differ(in, 0, out, 0, 0, W, H), 0u);

        // The output rectangle moved out of the frame after config: refused
        // at the frame with the node callback.
        cam.g.ulOutX = 8;
        n.ev.data = 0;
        EXPECT_EQ(n.process(), 2u);
        EXPECT_EQ(n.ev.data, 1u);
        cam.g.ulOutX = 0;

        // A state other than open: no callback.
        n.ev.data = 0;
        n.priv()->eState = 2;
        EXPECT_EQ(n.process(), 2u);
        EXPECT_EQ(n.config(), 2u);
        EXPECT_EQ(n.ev.data, 0u);
        n.priv()->eState = 1;
        EXPECT_EQ(MSP_process(n.h, nullptr, 0), 2u);
        EXPECT_EQ(MSP_control(n.h, 7, nullptr), 2u);

        // An own output the allocator cannot make: callback and 2, nothing kept.
        cam.owners.ahOwner[kOutput] = nullptr;
        ASSERT_EQ(n.config(), 0u);
        ASSERT_EQ(n.priv()->bOwnOutput, 1);
        n.alloc.bReady = 0;
        n.ev.data = 0;
        EXPECT_EQ(n.process(), 2u);
        EXPECT_EQ(n.ev.data, 1u);
        EXPECT_EQ(n.slot(kInput), in);
        EXPECT_EQ(n.priv()->eState, 1);
        n.alloc.bReady = 1;
        drop(&n.alloc, in);
        drop(&n.alloc, out);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_TRUE(has(r.console, "Error in node_process")) << r.console;
}

TEST(LdcNsfNode, RunTimeFollowsTheNodes) {
    // The first node counted in starts the coprocessor run-time, the last
    // one counted out stops it; started by a pipe whose camera has no
    // configuration record, a capture node is bypassed and hands its input
    // into the pipe's output, and the main image's node hands that frame on
    // in the input slot.
    const BoardRun r = on_board([&] {
        EXPECT_EQ(ulLdcVnfNodeCount, 0u);
        auto* a = new Node("MSP.NODE.LDCNSF.PRV", 0, 2);
        auto* b = new Node("MSP.NODE.LDCNSF.CAPMAIN", 1, 2);
        EXPECT_EQ(ulLdcVnfNodeCount, 2u);
        Camera cam(64, 16);
        cam.ctx.pConfig = nullptr;
        EXPECT_EQ(b->start(&cam), 0u);
        BUFMGR_FRAME* in = picture_frame(&b->alloc, 2, 64, 16, 5);
        BUFMGR_FRAME* out = BufMgr_NewFrame(&b->alloc, 2, 64, 16, 0, 32);
        BUFMGR_FRAME keep = *in;  // the input's picture, kept to judge the output
        std::vector<uint8_t> y(in->pPlane[0], in->pPlane[0] + size_t(in->nStride) * 16);
        keep.pPlane[0] = y.data();
        b->place(cam, in, out);
        EXPECT_EQ(b->config(), 0u);
        EXPECT_EQ(b->process(), 0u);
        EXPECT_EQ(b->ev.data, 1u);
        EXPECT_EQ(differ(&keep, 0, out, 0, 0, 64, 16), 0u);
        EXPECT_EQ(b->slot(kInput), out);
        EXPECT_EQ(b->presence(kInput), 1);
        drop(&b->alloc, out);
        delete a;
        EXPECT_EQ(ulLdcVnfNodeCount, 1u);
        delete b;
        EXPECT_EQ(ulLdcVnfNodeCount, 0u);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

}  // namespace
