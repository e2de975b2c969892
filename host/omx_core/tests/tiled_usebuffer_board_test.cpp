// The host core's UseBuffer with tiled buffer descriptors, on a booted
// board (the sample program's image, the SysM3 stand-in and mediacore): an
// NV12 pair of the tiled-memory manager registered with the firmware's
// sample component gives a header whose buffer is the luma block's host
// view and whose second buffer is the chroma block's; an address the
// manager does not know is refused.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "link_tiledmem.h"

namespace {

// The result goes out by reference because gtest's ASSERT macros need a function returning void. A
// failed look-up records the symbol's name.
template <typename T>
void find(void* h, const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(h, name));
    ASSERT_NE(out, nullptr) << name;
}

// The callbacks ignore what they get: the test checks return values and header fields, and waits
// for no event.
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
    // The core's functions are looked up in the loaded image, so the calls below work on the state
    // of the image the board runs.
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
    // The caller fills in size, version and port before GetParameter; the answer supplies
    // nBufferSize for the UseBuffer calls.
    OMX_PARAM_PORTDEFINITIONTYPE def{};
    def.nSize = sizeof def;
    def.nVersion.nVersion = 0x00000101;
    def.nPortIndex = 0;
    ASSERT_EQ(c->GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    // Counted once the component exists, so later checks compare against this baseline and do not
    // assume an empty manager.
    const uint32_t before = live();
    // In OpenMAX IL the move from Loaded to Idle completes only when the enabled ports have their
    // buffers, so the command goes first and UseBuffer follows. The return value says only that
    // the command was accepted.
    ASSERT_EQ(c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);

    // An NV12 pair of 8 x 4: luma in the 8-bit view, chroma in the 16-bit view.
    MemMgr_BlockDesc pair[2] = {};
    pair[0].pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
    pair[0].dim.area.width = 8;
    pair[0].dim.area.height = 4;
    // Sizes count containers, not bytes: 4 containers of 16 bits give 8 bytes of interleaved
    // chroma per row, the luma row's width, over half the rows.
    pair[1].pixelFormat = MEMMGR_PIXEL_FMT_16BIT;
    pair[1].dim.area.width = 4;
    pair[1].dim.area.height = 2;
    ASSERT_NE(alloc(3, pair, 2), 0u);
    const uint32_t luma = pair[0].reserved, chroma = pair[1].reserved;
    EXPECT_EQ(live(), before + 2);

    // A descriptor is two words passed in place of the buffer pointer: a block address, then 1 for
    // a pair or 0 for a one-dimensional block. At the 16384 pitch, 0x100000 bytes is 64 rows on,
    // well beyond this 4-row block.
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
    // With 4-byte pointers, thirteen 4-byte fields take 52 bytes, padded to 56; the 8-byte
    // timestamp ends at 64, three more words at 76, and padding gives 80.
    EXPECT_EQ(b->nSize, 80u);
    EXPECT_EQ(b->nVersion.nVersion, 0x00020101u);
    EXPECT_EQ(b->pBuffer, hostView(luma));
    ASSERT_NE(b->pPlatformPrivate, nullptr);
    // Word 6, at byte 24 of the platform data, carries the second buffer's host address.
    EXPECT_EQ(static_cast<uint32_t*>(b->pPlatformPrivate)[6], uint32_t(reinterpret_cast<uintptr_t>(hostView(chroma))));

    EXPECT_EQ(c->FreeBuffer(h, 0, b), OMX_ErrorNone);
    EXPECT_EQ(freeHandle(h), OMX_ErrorNone);
    // The header goes before the memory it points to. Releasing by the luma address drops both
    // blocks, from before + 2 back to before.
    EXPECT_EQ(release(luma), 0);
    EXPECT_EQ(live(), before);
    deinit();
    board.stop_images();
}

}  // namespace

namespace {

// The same board's "PRQ1:" driver over the tiled-memory manager, through
// its function table.
TEST(PrqLinkBoard, PairsMapWithA4096PitchAndStayCoherentWithTheManagersViews) {
    sim::Board board;
    sim::ActiveScope scope{board.clock()};
    board.set_option("app.autostart", "0");
    std::string err;
    ASSERT_TRUE(board.load_image(sim::kProcMpu, OMX_SAMPLE_APP_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcSysM3, SYSM3_IMAGE, &err)) << err;
    ASSERT_TRUE(board.load_image(sim::kProcAppM3, MEDIACORE_IMAGE, &err)) << err;
    void* img = sim::Board::loaded_image(OMX_SAMPLE_APP_IMAGE);
    int (*table)(void*);
    decltype(&LinkTiledMem_hostView) hostView;
    decltype(&LinkTiledMem_liveBlocks) live;
    decltype(&LinkTiledMem_blocksOf) blocksOf;
    find(img, "Prq_linkInterface", table);
    find(img, "LinkTiledMem_hostView", hostView);
    find(img, "LinkTiledMem_liveBlocks", live);
    find(img, "LinkTiledMem_blocksOf", blocksOf);
    for (int p : {sim::kProcMpu, sim::kProcSysM3, sim::kProcAppM3}) ASSERT_TRUE(board.start_image(p));
    ASSERT_EQ(sim::test::wait_attached(OMX_SAMPLE_APP_IMAGE), 0);

    // The field order and the 40 bytes, ten 4-byte entries, must match what Prq_linkInterface
    // fills in.
    struct Table {
        uint32_t ctx;
        uint32_t (*alloc2d)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
        int (*free2d)(uint32_t, uint32_t);
        void* r3;
        int (*map2d)(uint32_t, uint32_t, void*);
        int (*unmap2d)(uint32_t, uint32_t);
        uint32_t (*alloc1d)(uint32_t, uint32_t, uint32_t);
        int (*map1d)(uint32_t, uint32_t, void*);
        int (*free1d)(uint32_t, uint32_t);
        void* r9;
    } t{};
    static_assert(sizeof(Table) == 40);
    // Here 0 means success, whereas the map, unmap and free entries return nonzero for success and
    // the alloc entries return 0 for failure.
    ASSERT_EQ(table(&t), 0);
    ASSERT_NE(t.ctx, 0u);
    const uint32_t before = live();
    EXPECT_EQ(t.alloc2d(t.ctx, 4, 8, 4, 0), 0u);   // format 5 is the only 2-D format
    EXPECT_EQ(t.alloc2d(t.ctx, 5, 0, 4, 0), 0u);
    const uint32_t a = t.alloc2d(t.ctx, 5, 8, 4, 0);
    ASSERT_GE(a, 0x60000000u);
    ASSERT_LT(a, 0x68000000u);
    uint32_t blocks[2] = {};
    // One alloc2d call makes two blocks. Its return value is the luma address, and blocksOf also
    // yields the chroma address.
    ASSERT_EQ(blocksOf(a, blocks, 2), 2u);
    EXPECT_GE(blocks[1], 0x68000000u);
    EXPECT_EQ(live(), before + 2);
    uint8_t info[104] = {};
    ASSERT_TRUE(t.map2d(t.ctx, a, info));
    uint32_t y, uv;
    // The mapped addresses are 32-bit values at bytes 64 (luma) and 84 (chroma) of info.
    memcpy(&y, info + 64, 4);
    memcpy(&uv, info + 84, 4);
    auto* py = reinterpret_cast<uint8_t*>(uintptr_t(y));
    auto* puv = reinterpret_cast<uint8_t*>(uintptr_t(uv));
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t x = 0; x < 8; ++x) py[r * 4096 + x] = uint8_t(16 * r + x);
    // Luma values end at 16 * 3 + 7 = 55 and chroma starts at 0x80, so a mix-up of the planes
    // would show.
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t x = 0; x < 8; ++x) puv[r * 4096 + x] = uint8_t(0x80 + 16 * r + x);
    // Unmapping copies the 4096-pitch rows back, so the manager's views are read only afterwards.
    // A second unmap has no mapping to end and fails.
    ASSERT_TRUE(t.unmap2d(t.ctx, a));
    EXPECT_FALSE(t.unmap2d(t.ctx, a));
    // Written back in the manager's views, with the firmware's pitches.
    auto* hy = static_cast<uint8_t*>(hostView(a));
    auto* huv = static_cast<uint8_t*>(hostView(blocks[1]));
    // Row 3, column 5 was written at 3 * 4096 + 5 and is read at 3 * 16384 + 5, with the value 53.
    EXPECT_EQ(hy[3 * 16384 + 5], 16 * 3 + 5);
    EXPECT_EQ(huv[1 * 32768 + 7], 0x80 + 16 + 7);
    // And copied in again at the next map.
    hy[2 * 16384 + 1] = 0xA5;
    ASSERT_TRUE(t.map2d(t.ctx, a, info));
    // The address is read again, since the new mapping need not lie where the last one did.
    memcpy(&y, info + 64, 4);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(uintptr_t(y))[2 * 4096 + 1], 0xA5);
    ASSERT_TRUE(t.unmap2d(t.ctx, a));
    // Only the pair's start address is accepted, and a 2-D pair cannot be freed as 1-D. The
    // successful free2d that follows shows the refused calls left it intact.
    EXPECT_FALSE(t.map2d(t.ctx, a + 16, info));
    EXPECT_FALSE(t.free1d(t.ctx, a));
    EXPECT_TRUE(t.free2d(t.ctx, a));
    EXPECT_FALSE(t.free2d(t.ctx, a));

    const uint32_t l = t.alloc1d(t.ctx, 1000, 0);
    ASSERT_GE(l, 0x78000000u);
    uint8_t i1[16] = {};
    ASSERT_TRUE(t.map1d(t.ctx, l, i1));
    uint32_t cpu;
    memcpy(&cpu, i1 + 8, 4);
    // A 1-D map hands out the manager's own host view, at byte 8 of i1, so there is no second copy
    // to keep in step.
    EXPECT_EQ(reinterpret_cast<void*>(uintptr_t(cpu)), hostView(l));
    EXPECT_EQ(t.alloc1d(t.ctx, 0, 0), 0u);
    EXPECT_TRUE(t.free1d(t.ctx, l));
    // Back at the baseline, which also shows that the refused allocations left no block behind.
    EXPECT_EQ(live(), before);
    board.stop_images();
}

}  // namespace
