// The host core's UseBuffer with tiled buffer descriptors, on a booted
// board (the sample program's image, the SysM3 stand-in and mediacore): an
// NV12 pair of the tiled-memory manager registered with the firmware's
// sample component gives a header whose buffer is the luma block's host
// view and whose second buffer is the chroma block's; an address the
// manager does not know is refused.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "link_tiledmem.h"

namespace {

template <typename T>
void find(void* h, const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(h, name));
    ASSERT_NE(out, nullptr) << name;
}

OMX_ERRORTYPE no_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE no_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

TEST(TiledUseBufferBoard, PairsAndBlocksByDescriptorAndUnknownAddressesRefused) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    board.set_option("app.autostart", "0");
    std::string err;
    ASSERT_TRUE(board.load_image(sim::kProcMpu, OMX_SAMPLE_APP_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcAppM3, MEDIACORE_IMAGE, &err)) << err;
    void* img = sim::Board::loaded_image(OMX_SAMPLE_APP_IMAGE);
    ASSERT_NE(img, nullptr);
    decltype(&OMX_Init) init;
    decltype(&OMX_Deinit) deinit;
    decltype(&OMX_GetHandle) getHandle;
    decltype(&OMX_FreeHandle) freeHandle;
    decltype(&LinkTiledMem_alloc) alloc;
    decltype(&LinkTiledMem_free) release;
    decltype(&LinkTiledMem_hostView) hostView;
    decltype(&LinkTiledMem_liveBlocks) live;
    find(img, "OMX_Init", init);
    find(img, "OMX_Deinit", deinit);
    find(img, "OMX_GetHandle", getHandle);
    find(img, "OMX_FreeHandle", freeHandle);
    find(img, "LinkTiledMem_alloc", alloc);
    find(img, "LinkTiledMem_free", release);
    find(img, "LinkTiledMem_hostView", hostView);
    find(img, "LinkTiledMem_liveBlocks", live);
    for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3}) ASSERT_TRUE(board.start_image(p));
    ASSERT_EQ(sim::test::wait_attached(OMX_SAMPLE_APP_IMAGE), 0);

    ASSERT_EQ(init(), OMX_ErrorNone);
    OMX_CALLBACKTYPE cb = {no_event, no_buffer, no_buffer};
    OMX_HANDLETYPE h = nullptr;
    ASSERT_EQ(getHandle(&h, const_cast<char*>("OMX.VK.CORVAN1.MISC.SAMPLE"), nullptr, &cb), OMX_ErrorNone);
    auto* c = static_cast<OMX_COMPONENTTYPE*>(h);
    OMX_PARAM_PORTDEFINITIONTYPE def{};
    def.nSize = sizeof def;
    def.nVersion.nVersion = 0x00000101;
    def.nPortIndex = 0;
    ASSERT_EQ(c->GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    const uint32_t before = live();
    ASSERT_EQ(c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);

    // An NV12 pair of 8 x 4: luma in the 8-bit view, chroma in the 16-bit view.
    MemMgr_BlockDesc pair[2] = {};
    pair[0].pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
    pair[0].dim.area.width = 8;
    pair[0].dim.area.height = 4;
    pair[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
    pair[1].dim.area.width = 4;
    pair[1].dim.area.height = 2;
    ASSERT_NE(alloc(3, pair, 2), 0u);
    const uint32_t luma = pair[0].reserved, chroma = pair[1].reserved;
    EXPECT_EQ(live(), before + 2);

    uint32_t unknown[2] = {luma + 0x100000, 1};
    OMX_BUFFERHEADERTYPE* b = nullptr;
    EXPECT_EQ(c->UseBuffer(h, &b, 0, nullptr, def.nBufferSize, reinterpret_cast<OMX_U8*>(unknown)),
              OMX_ErrorBadParameter);
    uint32_t asOneD[2] = {luma, 0};   // a pair is no one-dimensional block
    EXPECT_EQ(c->UseBuffer(h, &b, 0, nullptr, def.nBufferSize, reinterpret_cast<OMX_U8*>(asOneD)),
              OMX_ErrorBadParameter);

    uint32_t desc[2] = {luma, 1};
    ASSERT_EQ(c->UseBuffer(h, &b, 0, nullptr, def.nBufferSize, reinterpret_cast<OMX_U8*>(desc)), OMX_ErrorNone);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nSize, 80u);
    EXPECT_EQ(b->nVersion.nVersion, 0x00020101u);
    EXPECT_EQ(b->pBuffer, hostView(luma));
    ASSERT_NE(b->pPlatformPrivate, nullptr);
    EXPECT_EQ(static_cast<uint32_t*>(b->pPlatformPrivate)[6], uint32_t(reinterpret_cast<uintptr_t>(hostView(chroma))));

    EXPECT_EQ(c->FreeBuffer(h, 0, b), OMX_ErrorNone);
    EXPECT_EQ(freeHandle(h), OMX_ErrorNone);
    EXPECT_EQ(release(luma), 0);
    EXPECT_EQ(live(), before);
    deinit();
    board.stop_images();
}

}  // namespace
