// For board tests that hand a firmware task memory of the host's
// tiled-memory server: a 1-D block for AppM3, allocated through the booted
// link image's own functions, with its firmware address and the host's view
// of its first byte. Header-only; for GoogleTest binaries.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "board/board_test_util.h"
#include "link_tiledmem.h"

namespace sim::test {

class HostTiledBlock {
public:
    // Allocates `len` bytes in the page-mode view for AppM3 from the link
    // image at `image`; the failure says which step did not work.
    ::testing::AssertionResult alloc(const char* image, uint32_t len) {
        alloc_ = symbol<decltype(&LinkTiledMem_alloc)>(image, "LinkTiledMem_alloc");
        auto view = symbol<decltype(&LinkTiledMem_hostView)>(image, "LinkTiledMem_hostView");
        free_ = symbol<decltype(&LinkTiledMem_free)>(image, "LinkTiledMem_free");
        if (!alloc_ || !view || !free_) return ::testing::AssertionFailure() << image << " lacks the tiled-memory calls";
        MemMgr_BlockDesc d = {};
        d.pixelFormat = MEMMGR_PIXEL_FMT_1D;
        d.dim.len = len;
        handle_ = alloc_(kAppM3Id, &d, 1);
        if (handle_ == 0) return ::testing::AssertionFailure() << "no 1-D block of " << len << " bytes";
        fw_addr_ = d.reserved;
        host_ = static_cast<uint8_t*>(view(d.reserved));
        if (!host_) return ::testing::AssertionFailure() << "no host view of 0x" << std::hex << fw_addr_;
        return ::testing::AssertionSuccess();
    }
    // The firmware address of the block's first byte, and the host's view of it.
    uint32_t fw_addr() const { return fw_addr_; }
    uint8_t* host() const { return host_; }
    // Frees the block; the server's answer.
    int32_t release() { return free_(handle_); }

private:
    static constexpr uint16_t kAppM3Id = 1;
    decltype(&LinkTiledMem_alloc) alloc_ = nullptr;
    decltype(&LinkTiledMem_free) free_ = nullptr;
    uint32_t handle_ = 0;
    uint32_t fw_addr_ = 0;
    uint8_t* host_ = nullptr;
};

}  // namespace sim::test
