// "MSP.LDCNSF" on the board: the checks of open by mode with their texts,
// what open aligns (the caller's record only), the records each mode's
// set-up fills and the engine registers registration programs from them,
// the resources held per engine, the output offsets, config records held
// for the next frame, the host profile, and the heap and clients at the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "coprocessor_board.h"
#include "fw_test.h"
#include "hw_access.h"
#include "ip_run.h"
#include "iss_irq.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_ldcnsf.h"
#include "msp_ldcnsf_params.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "soc/memory.h"
#include "vkmm_osal.h"

namespace {

using coprocessor_board::BoardRun;
using coprocessor_board::on_board;

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The last two arguments of ldcnsf_params stay true for every record in these tests. The figures
// expected below also lean on the strides it fills in: 2048 for luma and 1024 for chroma, which
// the offset and stride cases use as their base.
MSP_LDCNSF_CREATE_PARAM params(uint8_t mode, uint8_t in, uint8_t out, uint32_t w = 640, uint32_t h = 480) {
    return ldcnsf_params(mode, in, out, w, h, true, true);
}

// Reaches the provider's own state behind the opaque handle, so it is usable only after MSP_init
// has succeeded and before MSP_deInit. Pointers read through it, such as pMain or hRes, have to be
// used within that span too.
MSP_LDCNSF_HANDLE* ctx(MSP_HANDLE h) { return static_cast<MSP_LDCNSF_HANDLE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }
MSP_COMPONENT_TYPE* comp(MSP_HANDLE h) { return static_cast<MSP_COMPONENT_TYPE*>(h); }

// ---- the checks of open -----------------------------------------------------------------------

TEST(MspLdcNsf, OpenChecksByMode) {
    struct Case {
        const char* name;
        // Receives a record already filled for MODE_LDC 4:2:2 at 640 x 480. An edit may replace it
        // whole or change single fields, but must leave it complete, since it goes straight to
        // open.
        std::function<void(MSP_LDCNSF_CREATE_PARAM&)> edit;
        MSP_ERROR_TYPE open;
        const char* text;  // the condition text traced, or nullptr for none
        // Compared only when open is expected to return 0, so the 640 and 480 in the refused rows
        // are placeholders.
        uint32_t width, height;  // the caller's record after open
    };
    // Builds an edit for the cases that differ only in mode and formats. The inner lambda captures
    // by value because it outlives this call, and it passes on the compute size already in the
    // record.
    auto base = [](uint8_t mode, uint8_t in, uint8_t out) {
        return [=](MSP_LDCNSF_CREATE_PARAM& c) { c = params(mode, in, out, c.ulComputeWidth, c.ulComputeHeight); };
    };
    // The bad values sit just off one alignment while keeping a smaller one, so a check against
    // the wrong multiple shows up. 2064 is 2048 + 16, a multiple of 16 but not of 32; 2056 is 2048
    // + 8, a multiple of 8 but not of 16. Sizes are rounded down instead of refused: 1000 becomes
    // 992 (31 x 32) or 960 (15 x 64), and height 1001 becomes 1000.
    const Case cases[] = {
        {"LDC 4:2:2 width 1000 height 1001", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC, 0, 0, 1000, 1001); }, 0,
         nullptr, 992, 1000},
        {"LDC 4:2:0 width 1000 (to 32)", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC, 1, 1, 1000, 480); }, 0, nullptr,
         992, 480},
        {"LDC 12-bit Bayer width 1000 (to 64)", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC, 3, 3, 1000, 480); }, 0,
         nullptr, 960, 480},
        {"LDC 8-bit Bayer width 1000 (to 32)", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC_AFFINE, 4, 4, 1000, 480); },
         0, nullptr, 992, 480},
        {"LDC formats differ", base(MODE_LDC, 0, 1), 513, "input_format != output_format", 640, 480},
        {"LDC input stride 16 off", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC, 0, 0); c.ulInputStride = 2064; },
         513, "pCreateParam->ulInputStride % 32 !=0", 640, 480},
        {"LDC 4:2:2 input chroma stride 16 off",
         [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC, 0, 0); c.ulInputStrideChroma = 1040; }, 513,
         "pCreateParam->ulInputStrideChroma % 32 !=0", 640, 480},
        {"LDC 16-bit Bayer chroma stride not looked at",
         [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC, 2, 2); c.ulInputStrideChroma = 1040; }, 0, nullptr, 640, 480},
        {"LDC output stride 8 off", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC, 1, 1); c.ulOutputStride = 2056; },
         513, "pCreateParam->ulOutputStride % 16 !=0", 640, 480},
        {"LDC output chroma stride 8 off",
         [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC, 1, 1); c.ulOutputStrideChroma = 1032; }, 513,
         "pCreateParam->ulOutputStrideChroma % 16 !=0", 640, 480},
        {"LDC format 6", base(MODE_LDC, 6, 6), 513, nullptr, 640, 480},
        {"NSF both enables off",
         [](MSP_LDCNSF_CREATE_PARAM& c) {
             // The whole record is replaced first and the enables cleared after it; in the other
             // order params would overwrite them. With just one of the two enables cleared, NSF
             // opens, as OutputOffsets relies on.
             c = params(MODE_NSF, 0, 0);
             c.tNsfParams.bLumaEnable = c.tNsfParams.bChromaEnable = 0;
         },
         513,
         "pCreateParam->tNsfParams.bChromaEnable == MSP_FALSE && pCreateParam->tNsfParams.bLumaEnable == MSP_FALSE", 640, 480},
        {"NSF input 0 output 1", base(MODE_NSF, 0, 1), 513, "input_format != output_format", 640, 480},
        {"NSF 4:2:0 chroma stride 8 off",
         [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_NSF, 1, 1); c.ulInputStrideChroma = 1032; }, 513,
         "pCreateParam->ulInputStrideChroma % 16 !=0", 640, 480},
        {"NSF stride 16 off is fine", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_NSF, 0, 0); c.ulInputStride = 2064; },
         0, nullptr, 640, 480},
        {"NSF output stride 8 off", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_NSF, 0, 0); c.ulOutputStride = 2056; },
         513, "pCreateParam->ulOutputStride % 16 !=0", 640, 480},
        {"NSF Bayer: refused, later checks still run",
         [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_NSF, 2, 2); c.ulInputStride = 2056; }, 513,
         "pCreateParam->ulInputStride % 16 !=0", 640, 480},
        {"fast NSF output 0", base(MODE_FAST_NSF, 0, 0), 513,
         "(output_format != MSP_LDCNSF_YUV_FORMAT_YCBCR420 && pCreateParam->eOperateMode == MODE_FAST_NSF)", 640, 480},
        {"LDC+NSF 4:2:2 in, Bayer out", base(MODE_LDC_NSF, 0, 2), 513,
         "(output_format != MSP_LDCNSF_YUV_FORMAT_YCBCR422 && output_format != MSP_LDCNSF_YUV_FORMAT_YCBCR420)", 640, 480},
        {"LDC+NSF 4:2:0 in, 4:2:2 out", base(MODE_LDC_AFFINE_NSF, 1, 0), 513, "output_format != MSP_LDCNSF_YUV_FORMAT_YCBCR420",
         640, 480},
        {"LDC+NSF input stride 16 off",
         [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(MODE_LDC_NSF, 1, 1); c.ulInputStride = 2064; }, 513,
         "pCreateParam->ulInputStride % 32 !=0", 640, 480},
        {"LDC+NSF enables off",
         [](MSP_LDCNSF_CREATE_PARAM& c) {
             // 4:2:2 in and 4:2:0 out is a pair this mode accepts, so the refusal can only come
             // from the two enables.
             c = params(MODE_LDC_NSF, 0, 1);
             c.tNsfParams.bLumaEnable = c.tNsfParams.bChromaEnable = 0;
         },
         513,
         "pCreateParam->tNsfParams.bChromaEnable == MSP_FALSE && pCreateParam->tNsfParams.bLumaEnable == MSP_FALSE", 640, 480},
        {"mode 7: no checks", [](MSP_LDCNSF_CREATE_PARAM& c) { c = params(7, 9, 3, 1001, 1001); c.ulInputStride = 3; }, 0,
         nullptr, 1001, 1000},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, because open writes the aligned size back into it and a
        // reused one would carry the rounding over to the next case.
        MSP_LDCNSF_CREATE_PARAM cp = params(MODE_LDC, 0, 0);
        c.edit(cp);
        // Taken before open, which may change cp. These are the figures the handle's copy must
        // still hold afterwards.
        const uint32_t givenW = cp.ulComputeWidth, givenH = cp.ulComputeHeight;
        // 99 is a result no case expects. An ASSERT that fails inside the lambda leaves only the
        // lambda, so the checks after the run still execute and would then meet 99, not a
        // plausible 0.
        MSP_ERROR_TYPE open = 99, deinit = 99;
        uint32_t copyW = 0, copyH = 0;
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            open = comp(h)->open(h, &cp);
            // Read before close, and for refused opens as well: the copy has to be in the handle
            // before the checks turn the record down. It keeps the size as given, so 1000 stays
            // 1000 here while cp goes to 992.
            copyW = ctx(h)->stMspLdcNsfCreateParam.ulComputeWidth, copyH = ctx(h)->stMspLdcNsfCreateParam.ulComputeHeight;
            // Close is called whatever open returned. The client count after MSP_deInit then shows
            // that a refused open leaves no client registered either.
            comp(h)->close(h);
            deinit = MSP_deInit(h);
            EXPECT_EQ(RM_TestClientCount(), 0u) << c.name;
        });
        // The trace covers only what follows, which is why the expectation inside the run adds the
        // case name by itself.
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(open, c.open);
        EXPECT_EQ(deinit, 0u);
        EXPECT_EQ(copyW, givenW) << "the handle keeps the width as given";
        EXPECT_EQ(copyH, givenH);
        // After a refusal the size in the caller's record is left unjudged, as a check may fail
        // before or after the rounding.
        if (c.open == 0) {
            EXPECT_EQ(cp.ulComputeWidth, c.width);
            EXPECT_EQ(cp.ulComputeHeight, c.height);
            EXPECT_FALSE(has(r.console, "Error ::")) << r.console;
        }
        if (c.text) {
            EXPECT_TRUE(has(r.console, "MSP_LDCNSF_CheckParams : ")) << r.console;
            // The text is matched together with the newline after it, so a longer condition that
            // merely begins with the same words does not pass.
            EXPECT_TRUE(has(r.console, std::string("Exiting because : ") + c.text + "\n")) << r.console;
            EXPECT_TRUE(has(r.console, "ERROR: in src/msp_ldcnsf [MSP_LDCNSF_open]")) << r.console;
        } else if (c.open != 0) {
            // A refusal with no text, as for LDC format 6, must not trace a condition at all;
            // otherwise the case would be refused for another reason than the one it is there for.
            EXPECT_FALSE(has(r.console, "Exiting because")) << r.console;
        }
    }
}

// ---- set-up by mode, from the records and the registers ---------------------------------------

TEST(MspLdcNsf, SetupFigures) {
    struct Case {
        const char* name;
        uint8_t mode, in, out;
        uint32_t w, h;
        bool opens;  // false: the routine alone (the block row cannot be programmed)
        // Called inside the board run while the handle is still open, so the records exist and the
        // registers hold what this open programmed. m is the main record, f the first-pass record,
        // which only the fast NSF case looks at.
        std::function<void(const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj& f)> check;
    };
    const Case cases[] = {
        {"LDC 4:2:2 W 640", MODE_LDC, 0, 0, 640, 480, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // 640 columns make 10 blocks of 64 and 480 rows make 60 blocks of 8. A 4:2:2 pixel
             // takes 2 bytes, hence a block 128 bytes wide in the single output buffer. The
             // register carries both block sizes in one word: 64 in the low byte and 8 in the
             // next, 0x0840.
             EXPECT_EQ(m.pLdcParams->obw, 64);
             EXPECT_EQ(m.FrameXCnt, 10);
             EXPECT_EQ(m.FrameYCnt, 60);
             EXPECT_EQ(m.OutBuf[0].BlkW, 128);
             EXPECT_EQ(m.NumOutBufs, 1);
             EXPECT_EQ(m.pLdcParams->mapEnable, 1);
             EXPECT_EQ(hw_read32(CSL_LDC_REGS + 0x34) & 0xFFFF, 64u | 8u << 8) << "the engine's OBW and OBH";
         }},
        {"LDC 4:2:2 W 650 (aligned to 640)", MODE_LDC, 0, 0, 650, 480, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // The record must be built from the aligned width. 650 is rounded down to 640, which
             // gives the same 10 blocks as the case before; taken as given, 650 would not divide
             // by 64.
             EXPECT_EQ(m.pLdcParams->obw, 64);
             EXPECT_EQ(m.FrameXCnt, 10);
             EXPECT_EQ(m.pLdcParams->frameWidth, 640);
         }},
        {"LDC 4:2:2 W 720", MODE_LDC, 0, 0, 720, 480, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // 720 is a multiple of 16 but neither of 32 (22.5) nor of 64 (11.25), so the block
             // narrows to 16: 45 blocks across, each 32 bytes wide.
             EXPECT_EQ(m.pLdcParams->obw, 16);
             EXPECT_EQ(m.OutBuf[0].BlkW, 32);
             EXPECT_EQ(m.FrameXCnt, 45);
             EXPECT_EQ(hw_read32(CSL_LDC_REGS + 0x34) & 0xFF, 16u);
         }},
        {"LDC affine 4:2:0 W 672", MODE_LDC_AFFINE, 1, 1, 672, 480, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // 672 is 21 x 32 but 10.5 x 64, so the block is 32 wide. Chroma is a second buffer
             // placed right behind the luma block, 32 x 8 = 256 bytes after 0x8000, with half the
             // rows (4 instead of 8) and the chroma stride of 1024 as its step in memory. The map
             // stays off in the affine mode.
             EXPECT_EQ(m.pLdcParams->obw, 32);
             EXPECT_EQ(m.pLdcParams->dataFormat, 2);
             EXPECT_EQ(m.pLdcParams->mapEnable, 0);
             EXPECT_EQ(m.NumOutBufs, 2);
             EXPECT_EQ(m.OutBuf[1].BufAddr, 0x8000u + 32 * 8);
             EXPECT_EQ(m.OutBuf[1].BlkH, 4);
             EXPECT_EQ(m.OutBuf[1].SMemOfst, 1024u);
         }},
        {"LDC 12-bit Bayer W 640", MODE_LDC, 3, 3, 640, 480, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // 96 bytes correspond to 64 pixels at 1.5 bytes, so the width in bytes is no longer a
             // whole multiple of the pixel count as it is for 4:2:2.
             EXPECT_EQ(m.pLdcParams->dataFormat, 1);
             EXPECT_EQ(m.pLdcParams->bayerFormat, 1);
             EXPECT_EQ(m.OutBuf[0].BlkW, 96) << "1.5 bytes a pixel";
             // The stage records are compared whole against hand-built ones: the LDC stage first,
             // then the DMA stage that follows it. Their first two values are the same pair, 16
             // and 32, in swapped order.
             const IP_RUN_Stage s0{IP_RUN_LDC, 0, {16, 32, 0, 0}}, s1{IP_RUN_DMA_GROUP0, 1, {32, 16, 0, 0}};
             EXPECT_EQ(memcmp(&m.pStages[0], &s0, sizeof s0), 0);
             EXPECT_EQ(memcmp(&m.pStages[1], &s1, sizeof s1), 0);
             EXPECT_EQ(m.LdcSyncSel, 32);
         }},
        {"NSF 4:2:2 W 100", MODE_NSF, 0, 0, 100, 64, false,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // The block is the 100 columns plus 32 more, 132 pixels or 264 bytes read, while the
             // output keeps 100 pixels or 200 bytes. One block covers the width, so it is also the
             // last one. Down the frame, 64 + 32 rows give 12 block rows of 8.
             EXPECT_EQ(m.pNsfParams->blkW, 132);
             EXPECT_EQ(m.FrameXCnt, 1);
             EXPECT_EQ(m.pNsfParams->lastPassBlkW, 200);
             EXPECT_EQ(m.FrameYCnt, (64 + 32) / 8);
             EXPECT_EQ(m.InBuf[0].BlkW, 264);
             EXPECT_EQ(m.OutBuf[0].BlkW, 200);
             EXPECT_EQ(m.NsfSyncSel, 15);
             EXPECT_EQ(m.ImxBProg[2], 0x50024400u);
         }},
        {"NSF 4:2:2 W 400", MODE_NSF, 0, 0, 400, 64, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // Each block reads 224 pixels but advances by 192, which is 384 bytes at 2 bytes a
             // pixel. 400 columns are thus 192 + 192 + 16: three blocks, the last one 16 pixels or
             // 32 bytes wide.
             EXPECT_EQ(m.pNsfParams->blkW, 224);
             EXPECT_EQ(m.FrameXCnt, 3);
             EXPECT_EQ(m.pNsfParams->lastPassBlkW, 32);
             EXPECT_EQ(m.InBuf[0].BlkStepX, 384);
         }},
        {"NSF 4:2:0 W 400", MODE_NSF, 1, 1, 400, 64, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // The same split as for 4:2:2 at width 400, but luma takes 1 byte a pixel here, so
             // the last block of 16 pixels is 16 bytes. The chroma input block starts after 8 luma
             // rows of 224 bytes, at 0x8700.
             EXPECT_EQ(m.pNsfParams->formatFlag, 2);
             EXPECT_EQ(m.pNsfParams->lastPassBlkW, 16);
             EXPECT_EQ(m.NumInBufs, 2);
             EXPECT_EQ(m.InBuf[1].BufAddr, 0x8000u + 8 * 224);
             EXPECT_EQ(m.InBuf[1].SMemOfst, 2048u) << "the luma stride";
             EXPECT_EQ(m.OutBuf[1].SMemOfst, 1024u);
         }},
        {"LDC+NSF 4:2:2", MODE_LDC_NSF, 0, 0, 400, 64, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // In the combined modes LDC works on a frame the size of one NSF block column: 224
             // wide, and 64 + 32 = 96 rows high. The output follows the NSF figures, with 192
             // pixels or 384 bytes a block and 16 pixels or 32 bytes in the last.
             EXPECT_EQ(m.pLdcParams->frameHeight, 96);
             EXPECT_EQ(m.pLdcParams->frameWidth, 224);
             EXPECT_EQ(m.pLdcParams->mapEnable, 1);
             EXPECT_EQ(m.pNsfParams->formatFlag, 0);
             EXPECT_EQ(m.pNsfParams->lastPassBlkW, 32);
             EXPECT_EQ(m.OutBuf[0].BlkW, 384);
             EXPECT_EQ(m.NsfSyncSel, 3);
             const IP_RUN_Stage s3{IP_RUN_DMA_GROUP0, 3, {32, 64, 128, 16}};
             EXPECT_EQ(memcmp(&m.pStages[3], &s3, sizeof s3), 0);
         }},
        {"LDC affine + NSF 4:2:2 to 4:2:0", MODE_LDC_AFFINE_NSF, 0, 1, 400, 64, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj&) {
             // The two engines are set up for different formats here: LDC for the 4:2:2 input, NSF
             // for the 4:2:0 output. The output figures follow the latter, so the last block is 16
             // bytes instead of 32 and a second buffer of 4 chroma rows appears.
             EXPECT_EQ(m.pLdcParams->dataFormat, 0);
             EXPECT_EQ(m.pLdcParams->mapEnable, 0);
             EXPECT_EQ(m.pNsfParams->formatFlag, 2);
             EXPECT_EQ(m.pNsfParams->lastPassBlkW, 16);
             EXPECT_EQ(m.NumOutBufs, 2);
             EXPECT_EQ(m.OutBuf[1].BlkH, 4);
             EXPECT_EQ(m.ImxBProg[3], 0x50024600u);
         }},
        {"fast NSF W 400 H 300", MODE_FAST_NSF, 1, 1, 400, 300, true,
         [](const IP_RUN_AlgoObj& m, const IP_RUN_AlgoObj& f) {
             // Height 300 is first rounded down to 296. The first pass then needs (296 + 32) / 8 =
             // 41 block rows, and its second output is stored with a line of 432 bytes, 32 more
             // than the 400 columns.
             EXPECT_EQ(f.FrameXCnt, 3);
             EXPECT_EQ(f.pNsfParams->lastPassBlkW, 48);
             EXPECT_EQ(f.FrameYCnt, (296 + 32) / 8);
             EXPECT_EQ(f.pNsfParams->option1Flag, 1);
             EXPECT_EQ(f.pNsfParams->option2Flag, 0);
             EXPECT_EQ(f.pLdcParams->mapEnable, 0);
             EXPECT_EQ(f.OutBuf[1].SMemOfst, 432u);
             EXPECT_EQ(m.pNsfParams->blkW, 112);
             EXPECT_EQ(m.FrameXCnt, 3);
             EXPECT_EQ(m.pNsfParams->lastPassBlkW, 112);
             // 296 + 32 = 328 rows are 20.5 blocks of 16. Adding 15 before the division rounds
             // this up to 21, where plain division would give 20 and leave the last 8 rows
             // unprocessed.
             EXPECT_EQ(m.FrameYCnt, (296 + 32 + 15) / 16) << "whole block rows over the last chroma rows";
             EXPECT_EQ(m.pNsfParams->option1Flag, 0);
             EXPECT_EQ(m.pNsfParams->option2Flag, 1);
             EXPECT_EQ(m.InBuf[0].Addr, f.OutBuf[1].Addr) << "the second pass reads what the first wrote";
             // Without this the equality above would also hold if neither pass had been given an
             // address.
             EXPECT_NE(m.InBuf[0].Addr, 0u);
             EXPECT_EQ(m.OutBuf[0].BufAddr, 0x8400u);
             EXPECT_EQ(m.ImxBProg[0], 0x50024800u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own board run, so no register value or record left by one case can
        // satisfy the checks of the next.
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            MSP_LDCNSF_CREATE_PARAM cp = params(c.mode, c.in, c.out, c.w, c.h);
            if (c.opens) {
                ASSERT_EQ(comp(h)->open(h, &cp), 0u);
            } else {
                // Open refuses it at registration: the DMA's block offset
                // (2 x 132 bytes) is not a multiple of 16.
                EXPECT_EQ(comp(h)->open(h, &cp), MSP_ERROR_FAIL);
                // Open has failed, but the records belong to the handle and are still there, so
                // the set-up routine can be called directly on pMain. That lets the block
                // arithmetic be checked for a width the DMA cannot take: 264 bytes is 16.5 x 16.
                MSP_LDCNSF_SetupNsf(&cp, ctx(h)->pMain);
            }
            // Has to come before close, as the checks read the live registers and the records this
            // open filled.
            c.check(*ctx(h)->pMain, *ctx(h)->pFirstPass);
            EXPECT_EQ(comp(h)->close(h), 0u);
            EXPECT_EQ(MSP_deInit(h), 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
        // The case that cannot open does trace an error, so the console is only required to be
        // free of errors where open succeeds.
        if (c.opens) {
            EXPECT_FALSE(has(r.console, "Error ::")) << r.console;
        }
    }
}

// The noise-filter tables each selection gives; threshold selection 0 gives
// both passes the all-zero table.
TEST(MspLdcNsf, TableSelections) {
    // The record is expected to hold this very address and not a copy, so the caller's table must
    // stay alive and unchanged for as long as the provider is open. The entries after the third
    // are zero.
    const int16_t mine[18] = {1, 2, 3};
    const BoardRun r = on_board([&] {
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
        MSP_LDCNSF_CREATE_PARAM cp = params(MODE_FAST_NSF, 1, 1, 400, 300);
        // One record covers four ways of choosing a table: threshold 0 gives the zero table,
        // shading 2 takes the caller's pointer, edge 0 switches the filter off, and desaturation
        // 7, an out-of-range value, falls back to the default.
        cp.tNsfParams.eThresholdSel = 0, cp.tNsfParams.eShadingSel = 2, cp.tNsfParams.eEdgeSel = 0;
        cp.tNsfParams.eDesaturationSel = 7;
        cp.tNsfParams.psShading = mine;
        EXPECT_EQ(comp(h)->open(h, &cp), 0u);
        // Both passes of the fast mode run the noise filter, each from its own record, so the
        // selection has to reach both.
        for (const IP_RUN_AlgoObj* rec : {ctx(h)->pMain, ctx(h)->pFirstPass}) {
            const IP_RUN_NsfParams& n = *rec->pNsfParams;
            EXPECT_EQ(memcmp(n.table[0], MSP_LDCNSF_ZeroThreshold, 36), 0);
            EXPECT_EQ(n.table[1], reinterpret_cast<const uint16_t*>(mine));
            // The flags are numbered one behind the tables: tableFlag[0] belongs to table[1]
            // (shading), [1] to table[2] (edge) and [2] to table[3] (desaturation). The threshold
            // table at index 0 has no flag among them.
            EXPECT_EQ(n.tableFlag[0], 1);
            for (int k = 0; k < 12; ++k) EXPECT_EQ(n.table[2][k], 0) << "edge off: a zero table";
            EXPECT_EQ(n.tableFlag[1], 0);
            EXPECT_EQ(n.table[3], reinterpret_cast<const uint16_t*>(MSP_LDCNSF_DefaultDesaturation)) << "7 counts as 1";
            EXPECT_EQ(n.tableFlag[2], 1);
        }
        comp(h)->close(h);
        MSP_deInit(h);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_FALSE(has(r.console, "Error ::")) << r.console;
}

// ---- resources, offsets, config and the host profile ------------------------------------------

TEST(MspLdcNsf, ResourcesByEngine) {
    struct Case {
        uint8_t mode, in, out;
        bool ldc, nsf, imxb;
    };
    // Fast NSF is expected to hold the LDC resource as well, although its first-pass record keeps
    // the map off. Mode 7 opens without any engine, so only the two resources common to all cases
    // are held.
    const Case cases[] = {
        {MODE_LDC, 0, 0, true, false, false},  {MODE_NSF, 0, 0, false, true, true}, {MODE_LDC_NSF, 1, 1, true, true, true},
        {MODE_FAST_NSF, 1, 1, true, true, true}, {7, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            MSP_LDCNSF_CREATE_PARAM cp = params(c.mode, c.in, c.out);
            ASSERT_EQ(comp(h)->open(h, &cp), 0u);
            // Points at the handle's own array, so the same entries can be looked at again after
            // close. Close gives the resources back but leaves the entries readable; they must not
            // be touched after MSP_deInit.
            RM_ResourceHandle* const* res = ctx(h)->hRes;
            EXPECT_EQ(res[MSP_LDCNSF_RES_14]->eResourceId, 14u);
            EXPECT_EQ(res[MSP_LDCNSF_RES_14]->bAcquired, 1u);
            EXPECT_EQ(res[MSP_LDCNSF_RES_10]->bAcquired, 1u);
            EXPECT_EQ(res[MSP_LDCNSF_RES_8]->bAcquired, uint32_t(c.ldc));
            EXPECT_EQ(res[MSP_LDCNSF_RES_9]->bAcquired, uint32_t(c.nsf));
            EXPECT_EQ(res[MSP_LDCNSF_RES_24]->bAcquired, uint32_t(c.imxb));
            EXPECT_EQ(comp(h)->close(h), 0u);
            // All five are checked, whichever the mode had taken, and before MSP_deInit, so it is
            // close itself that must release them.
            for (int s = 0; s < 5; ++s) EXPECT_EQ(res[s]->bAcquired, 0u) << s;
            EXPECT_EQ(MSP_deInit(h), 0u);
            // The client registration lasts longer than the resources: it goes with MSP_deInit,
            // not with close.
            EXPECT_EQ(RM_TestClientCount(), 0u);
        });
        ASSERT_TRUE(r.ok) << r.console;
    }
}

TEST(MspLdcNsf, OutputOffsets) {
    struct Case {
        uint8_t mode, in, out, luma, chroma;
        uint32_t lumaOfs, chromaOfs;
    };
    // The luma and chroma strides params leaves in the record. Offsets are in bytes, so 24 rows of
    // luma are 24 x 2048 = 49152 and the matching 12 rows of chroma are 12 x 1024 = 12288.
    const uint32_t S = 2048, C = 1024;
    // For 4:2:0 output the luma offset is 24 rows with luma filtering alone and 30 as soon as
    // chroma is filtered, with or without luma; chroma is half of it in rows. 4:2:2 output gives
    // 23 rows and no chroma offset, having a single plane. The output format decides, as the
    // affine case with 4:2:2 in and 4:2:0 out shows. Fast NSF adds 16 bytes to whole rows.
    const Case cases[] = {
        {MODE_LDC, 1, 1, 1, 1, 0, 0},
        {MODE_NSF, 1, 1, 1, 0, 24 * S, 12 * C},
        {MODE_NSF, 0, 0, 1, 1, 23 * S, 0},
        {MODE_NSF, 1, 1, 1, 1, 30 * S, 15 * C},
        {MODE_NSF, 1, 1, 0, 1, 30 * S, 15 * C},
        {MODE_LDC_NSF, 0, 0, 1, 0, 23 * S, 0},
        {MODE_LDC_AFFINE_NSF, 0, 1, 1, 0, 24 * S, 12 * C},
        {MODE_FAST_NSF, 1, 1, 1, 1, 16 + 32 * S, 16 + 16 * C},
        {MODE_FAST_NSF, 1, 1, 1, 0, 16 + 32 * S, 16 + 16 * C},  // the passes filter luma, then chroma, whatever the enables
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.out) << " " << int(c.luma) << int(c.chroma));
        // lo7 and co7 start at 1 so that a run cut short before they are read does not match
        // offsets that are 0.
        uint32_t lo = 0, co = 0, lo7 = 1, co7 = 1;
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            MSP_LDCNSF_CREATE_PARAM cp = params(c.mode, c.in, c.out);
            cp.tNsfParams.bLumaEnable = c.luma, cp.tNsfParams.bChromaEnable = c.chroma;
            ASSERT_EQ(comp(h)->open(h, &cp), 0u);
            // The two functions take no handle: the offsets are kept outside it, and an open that
            // computes them replaces those of the open before. They are therefore read right after
            // the open they belong to.
            lo = MSP_LDCNSF_OutputLumaOffset(), co = MSP_LDCNSF_OutputChromaOffset();
            comp(h)->close(h);
            // Mode 7 opens, fills nothing and leaves the offsets.
            MSP_LDCNSF_CREATE_PARAM seven = params(7, 0, 0);
            ASSERT_EQ(comp(h)->open(h, &seven), 0u);
            // The same handle held a full set of stages in the open before, so this also shows
            // that they do not survive into a mode that sets up none.
            EXPECT_EQ(ctx(h)->pMain->pStages[0].Type, 0u) << "no stage";
            lo7 = MSP_LDCNSF_OutputLumaOffset(), co7 = MSP_LDCNSF_OutputChromaOffset();
            comp(h)->close(h);
            MSP_deInit(h);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(lo, c.lumaOfs);
        EXPECT_EQ(co, c.chromaOfs);
        EXPECT_EQ(lo7, lo);
        EXPECT_EQ(co7, co);
    }
}

TEST(MspLdcNsf, ConfigRecords) {
    const BoardRun r = on_board([&] {
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
        MSP_LDCNSF_CREATE_PARAM cp = params(MODE_LDC, 0, 0);
        // Start values that differ from those configured later, so that the record can show which
        // of the two it holds.
        cp.usLdcInitX = 8, cp.usLdcInitY = 4;
        ASSERT_EQ(comp(h)->open(h, &cp), 0u);
        MSP_LDCNSF_HANDLE* p = ctx(h);
        const int16_t thr[18] = {5};
        // Record numbers run from 0 to 5, one for each pending flag, so 6 is the first invalid
        // one. The refusal must come before any flag is set.
        EXPECT_EQ(MSP_config(h, 6, const_cast<int16_t*>(thr)), 513u);
        for (uint8_t f : p->bPending) EXPECT_EQ(f, 0);
        uint16_t start[2] = {100, 50};
        // Taken after open, which programs the engine, so that a later difference could come only
        // from the config call.
        const uint32_t regBefore = hw_read32(CSL_LDC_REGS + 0x14);
        EXPECT_EQ(MSP_config(h, MSP_LDCNSF_CONFIG_START, start), 0u);
        start[0] = 1;  // the provider keeps its own copy
        EXPECT_EQ(p->usStart[0], 100);
        EXPECT_EQ(p->usStart[1], 50);
        const uint8_t pending[6] = {0, 1, 0, 0, 0, 0};
        EXPECT_EQ(memcmp(p->bPending, pending, 6), 0) << "only the start point waits for the next frame";
        EXPECT_EQ(hw_read32(CSL_LDC_REGS + 0x14), regBefore) << "nothing reaches the engine before the frame";
        // The record built at open keeps its start point too. The configured 100 stays in the
        // handle beside it until a frame starts.
        EXPECT_EQ(p->pMain->pLdcParams->initX, 8);
        EXPECT_EQ(MSP_config(h, MSP_LDCNSF_CONFIG_THRESHOLD, const_cast<int16_t*>(thr)), 0u);
        EXPECT_EQ(p->psThreshold[0], 5);
        EXPECT_EQ(p->bPending[2], 1);
        EXPECT_NE(MSP_config(h, MSP_LDCNSF_CONFIG_EDGE, nullptr), 0u) << "the copy refuses a NULL record";
        // The flag may be set only after the copy has succeeded. Otherwise the next frame would
        // write an edge table that was never delivered.
        EXPECT_EQ(p->bPending[4], 0);
        comp(h)->close(h);
        // The start point and the threshold are still pending from the open before, since no frame
        // has run. If they were not dropped, the first frame of this open would apply settings
        // meant for the last one.
        ASSERT_EQ(comp(h)->open(h, &cp), 0u);
        for (uint8_t f : p->bPending) EXPECT_EQ(f, 0) << "a new open starts with nothing pending";
        comp(h)->close(h);
        EXPECT_EQ(MSP_config(nullptr, 0, start), MSP_ERROR_NULL_POINTER);
        EXPECT_EQ(MSP_deInit(h), 0u);
    });
    ASSERT_TRUE(r.ok) << r.console;
}

TEST(MspLdcNsf, HostProfileTouchesNoHardware) {
    // Both start at 1, so the comparisons with 0 fail unless the run gets as far as setting them.
    uint32_t obw = 1, clients = 1;
    const BoardRun r = on_board([&] {
        const uint32_t before = hw_read32(CSL_LDC_REGS + 0x34);
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_HOST, nullptr), 0u);
        EXPECT_EQ(ctx(h)->ucState, MSP_LDCNSF_STATE_HOST);
        // The run-time records are not created under this profile, so code reached by both
        // profiles has to look at the state before it uses pMain.
        EXPECT_EQ(ctx(h)->pMain, nullptr);
        // Counted while the handle exists. After MSP_deInit the count would be 0 for the default
        // profile as well and would prove nothing.
        clients = RM_TestClientCount();
        MSP_LDCNSF_CREATE_PARAM cp = params(MODE_LDC, 0, 0, 1000, 1001);
        EXPECT_EQ(comp(h)->open(h, &cp), 0u);
        EXPECT_EQ(cp.ulComputeWidth, 992u) << "the checks still run";
        EXPECT_EQ(comp(h)->close(h), 0u);
        EXPECT_EQ(MSP_deInit(h), 0u);
        // The exclusive-or is 0 only if the register is the same as before init, so a changed bit
        // shows whatever the register held at the start.
        obw = hw_read32(CSL_LDC_REGS + 0x34) ^ before;
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(obw, 0u);
    EXPECT_EQ(clients, 0u) << "no resource-manager client";
}

// A provider opened, closed, refused at a later open and closed again (as a
// node does after a failure) frees the run-time's register objects once.
TEST(MspLdcNsf, CloseAfterARefusedReopen) {
    // Each result starts at a value its check rejects: reopen at 0 because a refusal is expected,
    // the others at 99 because success is.
    MSP_ERROR_TYPE reopen = 0, close2 = 99, deinit = 99, again = 99;
    uint32_t clients = 99;
    const BoardRun r = on_board([&] {
        // Needed for the console check at the end. With the heap's trace group off, a second free
        // could go by without leaving the text that is searched for.
        VKMM_OSAL_SetTraceGroup(0xFFFFFFFFu);  // the heap's reports too
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
        MSP_LDCNSF_CREATE_PARAM good = params(MODE_FAST_NSF, 1, 1);
        ASSERT_EQ(comp(h)->open(h, &good), 0u);
        EXPECT_EQ(comp(h)->close(h), 0u);
        // Fast NSF accepts only 4:2:0 output, so this open is turned down by the checks with 513,
        // before it can build new objects to replace those the first close freed.
        MSP_LDCNSF_CREATE_PARAM bad = params(MODE_FAST_NSF, 1, 0);
        reopen = comp(h)->open(h, &bad);
        // The second close with no successful open in between. Pointers left over from the first
        // close would be freed again here.
        close2 = comp(h)->close(h);
        // A different mode from the first open, so nothing the fast mode left in the handle can
        // make this one work by accident.
        MSP_LDCNSF_CREATE_PARAM ldc = params(MODE_LDC, 0, 0);
        again = comp(h)->open(h, &ldc);
        comp(h)->close(h);
        deinit = MSP_deInit(h);
        clients = RM_TestClientCount();
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(r.console.find("VKMM_OSAL_Free called with Corrupted"), std::string::npos) << r.console;
    EXPECT_EQ(reopen, 513u);
    EXPECT_EQ(close2, 0u);
    EXPECT_EQ(again, 0u) << "and opens again";
    EXPECT_EQ(deinit, 0u);
    EXPECT_EQ(clients, 0u);
}

TEST(MspLdcNsf, InitRefusals) {
    MSP_ERROR_TYPE nullInit = 0, badProfile = 0;
    const BoardRun r = on_board([&] {
        nullInit = MSP_LDCNSF_init(nullptr, MSP_PROFILE_DEFAULT);
        // Cleared first, so the check on pCompPrivate tells whether the refused init attached a
        // handle and left it there.
        MSP_COMPONENT_TYPE c{};
        badProfile = MSP_LDCNSF_init(&c, MSP_PROFILE_TYPE(5));
        EXPECT_EQ(c.pCompPrivate, nullptr);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(nullInit, MSP_ERROR_NULL_POINTER);
    EXPECT_EQ(badProfile, MSP_ERROR_FAIL);
}

// ---- frames -----------------------------------------------------------------------------------

constexpr uint32_t kIn = sim::kArenaSpare, kOut = sim::kArenaSpare + 0x100000;
// A 4:2:2 line of 256 pixels is 512 bytes, so the luma stride has no slack. The small frame also
// keeps planes apart: the tallest luma plane used, 120 rows or 61440 bytes, ends well below the
// chroma planes placed 0x80000 further on.
constexpr uint32_t kW = 256, kH = 64, kStride = 512, kStrideC = 256;

// The records for tests that hand over real buffers. The four strides have to be set after params,
// which fills in larger ones, and they must match the sizes the tests compute from kStride and
// kStrideC.
MSP_LDCNSF_CREATE_PARAM small(uint8_t mode, uint8_t in, uint8_t out, uint32_t h = kH) {
    MSP_LDCNSF_CREATE_PARAM cp = params(mode, in, out, kW, h);
    cp.ulInputStride = cp.ulOutputStride = kStride;
    cp.ulInputStrideChroma = cp.ulOutputStrideChroma = kStrideC;
    return cp;
}

// A descriptor of two planes, each `rows` x stride bytes (luma) and
// `rowsC` x chroma stride, at the given addresses.
MSP_BUFFER_TYPE buffer(uint32_t port, uint32_t a0, uint32_t size0, uint32_t a1 = 0, uint32_t size1 = 0) {
    MSP_BUFFER_TYPE b{};
    // The plane count follows from the second address alone. A second plane with an address and
    // size 0 still counts, which the 4:2:2 cases of ShortBuffersInEveryMode pass and get accepted.
    b.nPortIndex = port, b.nNumPlanes = a1 ? 2 : 1;
    b.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(a0)), b.nAllocLen[0] = size0;
    b.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(a1)), b.nAllocLen[1] = size1;
    return b;
}

TEST(MspLdcNsf, InputChecks) {
    struct Case {
        const char* name;
        uint8_t mode, in, out;
        uint32_t a0, size0, a1, size1;
        MSP_ERROR_TYPE first;
        const char* text;
    };
    // The sizes NSF asks for: 32 luma rows and 16 chroma rows beyond the frame, so 512 x 96 =
    // 49152 and 256 x 48 = 12288 bytes. LDC alone needs only the 64 rows of the frame, as its
    // accepted case shows.
    const uint32_t full = kStride * (kH + 32), fullC = kStrideC * (kH / 2 + 16);
    const Case cases[] = {
        {"LDC: 16- not 32-byte boundary", MODE_LDC, 0, 0, kIn + 16, full, 0, 0, 513, nullptr},
        {"LDC: 32-byte boundary", MODE_LDC, 0, 0, kIn, kStride * kH, 0, 0, 0, nullptr},
        {"NSF: 16-byte boundary", MODE_NSF, 0, 0, kIn + 16, full, 0, 0, 0, nullptr},
        {"NSF: 8-byte boundary", MODE_NSF, 0, 0, kIn + 8, full, 0, 0, 513, nullptr},
        {"NSF: tiled plane 0 not sized", MODE_NSF, 1, 1, 0x60000000, 0, kIn + 0x80000, 0, 0, nullptr},
        {"NSF: 4:2:0 chroma one byte short", MODE_NSF, 1, 1, kIn, full, kIn + 0x80000, fullC - 1, 513,
         "ulInputStrideChroma * (pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulComputeHeight/2+16)) > ptBufHdr->unBufSize[1])"},
        {"NSF: 4:2:2 plane one byte short", MODE_NSF, 0, 0, kIn, full - 1, 0, 0, 513,
         "(((pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulInputStride) * (pMspLdcNsfHandle->stMspLdcNsfCreateParam.ulComputeHeight+32)) > ptBufHdr->unBufSize[0])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MSP_ERROR_TYPE first = 99, second = 99;
        MSP_BUFFER_TYPE* kept = nullptr;
        // Two descriptors with the same content at different addresses. The second is therefore as
        // valid as the first, and the pointer kept in the handle tells which one was stored.
        MSP_BUFFER_TYPE a = buffer(0, c.a0, c.size0, c.a1, c.size1), b = a;
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            MSP_LDCNSF_CREATE_PARAM cp = small(c.mode, c.in, c.out);
            ASSERT_EQ(comp(h)->open(h, &cp), 0u);
            first = MSP_process(h, &a, 0);
            // No output is handed over, so no frame starts and the first input stays held. Only
            // that can make this identical buffer fail.
            second = MSP_process(h, &b, 0);
            // Read before close, while the provider still holds the buffer.
            kept = ctx(h)->pInBuf;
            comp(h)->close(h);
            MSP_deInit(h);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(first, c.first);
        // When the first buffer is refused, the second fails for the same reason and says nothing
        // about the slot, so it is not judged.
        if (c.first == 0) {
            EXPECT_EQ(second, 513u) << "a second input is refused";
            EXPECT_EQ(kept, &a) << "and the first stays";
        }
        if (c.text) {
            EXPECT_TRUE(has(r.console, std::string("MSP_LDCNSF_CheckBufferSize : "))) << r.console;
            EXPECT_TRUE(has(r.console, c.text)) << r.console;
        }
    }
}

// Every mode checks each plane against the rows it reads or writes: one
// line short is refused before anything is programmed, the exact size taken.
TEST(MspLdcNsf, ShortBuffersInEveryMode) {
    struct Case {
        uint8_t mode, in, out;
        // Rows each plane must hold, with the frame's extra rows included. extraOutC is in bytes
        // and comes on top of the chroma rows; only the fast mode has it.
        uint32_t rowsIn, rowsOut, rowsOutC, extraOutC;
        uint32_t h = kH;
    };
    // In the last case the chroma pass covers 72 + 32 = 104 luma rows in blocks of 16, which
    // rounds 6.5 up to 7. Seven blocks of 8 chroma rows are 56, 4 more than the 52 of the frame,
    // so the plane must hold 56 x 256 + 16 = 14352 bytes.
    const Case cases[] = {
        {MODE_LDC, 1, 1, kH, kH, kH / 2, 0},
        {MODE_LDC_AFFINE, 0, 0, kH, kH, 0, 0},
        {MODE_NSF, 1, 1, kH + 32, kH + 32, kH / 2 + 16, 0},
        {MODE_LDC_NSF, 0, 1, kH + 32, kH + 32, (kH + 32) / 2, 0},
        {MODE_LDC_AFFINE_NSF, 1, 1, kH + 32, kH + 32, (kH + 32) / 2, 0},
        {MODE_FAST_NSF, 1, 1, kH + 32, kH + 48, (kH + 32) / 2, 16},
        // a height of 8 modulo 16: the chroma pass's last block row of 8
        {MODE_FAST_NSF, 1, 1, 72 + 32, 72 + 48, (72 + 32) / 2 + 4, 16, 72},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " height " + std::to_string(c.h));
        MSP_ERROR_TYPE shortIn = 99, shortOut = 99, shortOutC = 99, exactOut = 99, exactIn = 99;
        const BoardRun r = on_board([&] {
            MSP_HANDLE h = nullptr;
            ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
            MSP_LDCNSF_CREATE_PARAM cp = small(c.mode, c.in, c.out, c.h);
            ASSERT_EQ(comp(h)->open(h, &cp), 0u);
            // At least as many chroma rows as any mode reads, so the missing luma line is the only
            // possible reason for the refusal.
            const uint32_t inC = c.in == 1 ? kStrideC * c.rowsIn : 0;
            MSP_BUFFER_TYPE si = buffer(0, kIn, kStride * (c.rowsIn - 1), kIn + 0x80000, inC);
            shortIn = MSP_process(h, &si, 0);
            const uint32_t oc = c.out == 1 ? kStrideC * c.rowsOutC + c.extraOutC : 0;
            MSP_BUFFER_TYPE so = buffer(1, kOut, kStride * (c.rowsOut - 1), kOut + 0x80000, oc);
            shortOut = MSP_process(h, &so, 0);
            // Now luma is exact and chroma lacks one line, the reverse of the buffer before. Each
            // plane is thus shown to be checked by itself.
            MSP_BUFFER_TYPE soc = buffer(1, kOut, kStride * c.rowsOut, kOut + 0x80000, oc ? oc - kStrideC : 0);
            // 4:2:2 output has no chroma plane to shorten. The expected code is put in its place
            // so that one check after the run serves all cases.
            shortOutC = c.out == 1 ? MSP_process(h, &soc, 0) : 513;
            // The accepted buffer goes last. Once an output is held, a refusal could be due to
            // that and no longer to the size.
            MSP_BUFFER_TYPE eo = buffer(1, kOut, kStride * c.rowsOut, kOut + 0x80000, oc);
            exactOut = MSP_process(h, &eo, 0);
            (void)exactIn;
            comp(h)->close(h);
            MSP_deInit(h);
        });
        ASSERT_TRUE(r.ok) << r.console;
        EXPECT_EQ(shortIn, 513u);
        EXPECT_EQ(shortOut, 513u);
        EXPECT_EQ(shortOutC, 513u);
        EXPECT_EQ(exactOut, 0u);
    }
}

// A tiled 4:2:2 output seen turned (rotation 5: view 0x100): channel 0's
// bits 8..7 to 11 and the line pitch 0x4000.
TEST(MspLdcNsf, TiledOutputTurned) {
    uint32_t ctrl = 0, pitch = 0;
    const BoardRun r = on_board([&] {
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, nullptr), 0u);
        MSP_LDCNSF_CREATE_PARAM cp = small(MODE_LDC, 0, 0);
        cp.eRotation = 5, cp.ulViewWidth = kW, cp.ulViewHeight = kH;
        ASSERT_EQ(comp(h)->open(h, &cp), 0u);
        // The size is 0 and the buffer is still accepted: like the tiled input in InputChecks, an
        // output at this address is not measured.
        MSP_BUFFER_TYPE o = buffer(1, 0x60000000, 0);
        EXPECT_EQ(MSP_process(h, &o, 0), 0u);
        // Read with only the output handed over and no frame started, so accepting the buffer is
        // what has to program the DMA channel and the pitch.
        ctrl = hw_read32(ctx(h)->pMain->hApp->pSimcopDmaObj->regs + 0x80);
        pitch = hw_read32(0x50020288);
        comp(h)->close(h);
        MSP_deInit(h);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ((ctrl >> 7) & 3, 3u);
    EXPECT_EQ((ctrl >> 6) & 1, 1u);
    EXPECT_EQ(pitch, 0x4000u);
}

// A whole frame: both buffers come back through the callback (input first),
// the output carrying the offset of the filtered frame; the pending records
// reach their registers when the frame starts.
struct Done {
    void* sem = nullptr;
    std::vector<std::pair<uintptr_t, MSP_BUFFER_TYPE*>> got;
    static MSP_ERROR_TYPE cb(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* v, void* buf) {
        auto* d = static_cast<Done*>(app);
        // The event's value carries the port number and is stored with the buffer, so the tests
        // can check both the order of return and the pairing.
        if (e == MSP_DATA_EVENT) d->got.push_back({uintptr_t(v), static_cast<MSP_BUFFER_TYPE*>(buf)});
        // The waiting test is released only when the second buffer is back, as a frame counts as
        // finished once both are returned.
        if (d->got.size() == 2) VKMM_OSAL_ReleaseSemaphore(d->sem);
        return MSP_ERROR_NONE;
    }
};

TEST(MspLdcNsf, FrameThroughNsf) {
    Done d;
    uint32_t offset0 = 0, offset1 = 99, shade6 = 0, shade7 = 0, desat = 0, thr0 = 0;
    // Declared outside the run because their addresses are compared with what the callback stored
    // after the board has stopped.
    MSP_BUFFER_TYPE in = buffer(0, kIn, kStride * (kH + 32)), out = buffer(1, kOut, kStride * (kH + 32));
    const BoardRun r = on_board([&] {
        VKMM_OSAL_CreateSemaphore(&d.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&d, Done::cb};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, &cb), 0u);
        MSP_LDCNSF_CREATE_PARAM cp = small(MODE_NSF, 0, 0);
        ASSERT_EQ(comp(h)->open(h, &cp), 0u);
        // Distinct values from the seventh entry on, each fitting 4 bits, so the packed words show
        // exactly which entries landed where.
        const int16_t shading[16] = {1, 2, 3, 4, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        const int16_t desaturation[4] = {3, 5, 7, 9};
        int16_t thresholds[18] = {};
        thresholds[0] = 20;
        EXPECT_EQ(MSP_config(h, MSP_LDCNSF_CONFIG_SHADING, const_cast<int16_t*>(shading)), 0u);
        EXPECT_EQ(MSP_config(h, MSP_LDCNSF_CONFIG_DESATURATION, const_cast<int16_t*>(desaturation)), 0u);
        EXPECT_EQ(MSP_config(h, MSP_LDCNSF_CONFIG_THRESHOLD, thresholds), 0u);
        // The output goes in first, against the order expected from the callback. Input first in
        // d.got is therefore the provider's order and not that of the calls.
        EXPECT_EQ(MSP_process(h, &out, 0), 0u);
        EXPECT_EQ(d.got.size(), 0u) << "one buffer runs nothing";
        EXPECT_EQ(MSP_process(h, &in, 0), 0u);
        // Read before waiting for completion: the call that delivers the second buffer must
        // already have written the pending records, as the frame has to run with them.
        shade6 = hw_read16(0x500207B2 + 12), shade7 = hw_read16(0x500207B2 + 14);
        desat = hw_read16(0x500207E4), thr0 = hw_read16(0x5002078E);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(d.sem, 5000), VKMM_OSAL_ERR_NONE) << "the frame completes";
        // The offsets are written into the caller's own descriptor. 23 rows of 512 bytes are
        // 11776, the 4:2:2 offset of OutputOffsets at this smaller stride.
        offset0 = out.nOffset[0], offset1 = out.nOffset[1];
        for (uint8_t f : ctx(h)->bPending) EXPECT_EQ(f, 0);
        comp(h)->close(h);
        MSP_deInit(h);
        // Deleted after the handle, whose callback releases it.
        VKMM_OSAL_DeleteSemaphore(d.sem);
    });
    ASSERT_TRUE(r.ok) << r.console;
    ASSERT_EQ(d.got.size(), 2u);
    EXPECT_EQ(d.got[0].first, 0u);
    EXPECT_EQ(d.got[0].second, &in);
    EXPECT_EQ(d.got[1].first, 1u);
    EXPECT_EQ(d.got[1].second, &out);
    EXPECT_EQ(offset0, 23 * kStride);
    EXPECT_EQ(offset1, 0u);
    // Four entries share a word, the first in the top 4 bits: entries 6 to 9 hold 6, 7, 8, 9 and
    // give 0x6789. The next word takes 10, 11 and 12 and leaves its lowest 4 bits zero, giving
    // 0xABC0.
    EXPECT_EQ(shade6, 0x6789u);
    EXPECT_EQ(shade7, 0xABC0u);
    // Two entries share a word, the first in the low byte: 3 + 5 x 256 = 0x0503.
    EXPECT_EQ(desat, 3u + 256 * 5);
    EXPECT_EQ(thr0, 20u);
}

// The affine record is written with each coefficient masked to 16 bits: a
// negative a must not fill b's half with ones.
TEST(MspLdcNsf, PendingAffineWords) {
    Done d;
    // Starts at 1 because zero is an expected result for w[1] and for the upper half of w[0].
    uint32_t w[3] = {1, 1, 1};
    MSP_BUFFER_TYPE in = buffer(0, kIn, kStride * kH), out = buffer(1, kOut, kStride * kH);
    const BoardRun r = on_board([&] {
        VKMM_OSAL_CreateSemaphore(&d.sem, 0);
        MSP_APPCBPARAM_TYPE cb{&d, Done::cb};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.LDCNSF", MSP_PROFILE_DEFAULT, &cb), 0u);
        MSP_LDCNSF_CREATE_PARAM cp = small(MODE_LDC_AFFINE, 0, 0);
        ASSERT_EQ(comp(h)->open(h, &cp), 0u);
        // -4096 is 0xFFFFF000 once widened to 32 bits. Combined unmasked with its neighbour it
        // would turn the zero in the upper half into 0xFFFF. The coefficients go out two to a
        // word, the first in the low half, so 4096 at index 4 lands in the low half of the third
        // word.
        const int16_t affine[6] = {-4096, 0, 0, 0, 4096, 0};
        EXPECT_EQ(MSP_config(h, MSP_LDCNSF_CONFIG_AFFINE, const_cast<int16_t*>(affine)), 0u);
        EXPECT_EQ(MSP_process(h, &in, 0), 0u);
        EXPECT_EQ(MSP_process(h, &out, 0), 0u);
        for (int i = 0; i < 3; ++i) w[i] = hw_read32(0x50020144 + 4 * i);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(d.sem, 5000), VKMM_OSAL_ERR_NONE) << "the frame completes";
        comp(h)->close(h);
        MSP_deInit(h);
        VKMM_OSAL_DeleteSemaphore(d.sem);
    });
    ASSERT_TRUE(r.ok) << r.console;
    EXPECT_EQ(w[0] & 0xFFFF0000u, 0u) << std::hex << w[0];
    EXPECT_EQ(w[0] & 0x3FFF, 0x3000u) << "a = -4096 in its 14-bit field";
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2] & 0x3FFF, 0x1000u);
    EXPECT_EQ(d.got.size(), 2u);
}

}  // namespace
