// Reference-counted blocks: header lengths and contents, counts, child
// blocks, the count's limit and a cycle of children.
#include "refbuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "msp_tools.h"
#include "recording_heap.h"

using bufmgr_test::RecordingHeap;

namespace {

uint32_t tag(void* mem) { return RefBuf_Header(mem)->nTag; }
// Reads word i of the header that fills the h bytes in front of the block. Word 0 is the tag and
// word h / 4 - 1 the raw block's address.
uint32_t header_word(void* mem, uint32_t h, uint32_t i) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(mem) - h)[i];
}

TEST(RefBuf, HeadersOfEachAlignment) {
    i2c_test::FwBoard b;
    RecordingHeap heap(1 << 16);
    struct Got {
        uint32_t align, size;
        uintptr_t mem;
        uint32_t tag, raw;
        bool zero;
    };
    std::vector<Got> got;
    b.run([&] {
        TOOLS_MEM_DESC desc{0, heap.handle()};
        for (uint32_t align : {0u, 1u, 2u, 3u, 4u, 16u, 64u}) {
            const uint32_t h = RefBuf_HeaderSize(align);
            // Alignment 16 passes the heap directly and the others go through the descriptor, so
            // one loop covers both ways to allocate.
            void* m = align == 16 ? RefBuf_Alloc(100, align, 0, heap.handle()) : RefBuf_AllocAligned(100, align, 0x107, &desc);
            Got g{align, h, reinterpret_cast<uintptr_t>(m), 0, 0, true};
            if (m) {
                g.tag = header_word(m, h, 0);
                g.raw = header_word(m, h, h / 4 - 1);
                // With a 40-byte header these are words 1 to 8, with a 64-byte header words 1 to
                // 14.
                for (uint32_t i = 1; i < h / 4 - 1; ++i) g.zero &= header_word(m, h, i) == 0;
                // The raw block starts where the header starts. The word holds 32 bits, so this
                // comparison needs a heap at addresses below 4 GiB.
                g.zero &= uintptr_t(g.raw) == g.mem - h;
                RefBuf_Release(m);
            }
            got.push_back(g);
        }
        got.push_back({0, 0, reinterpret_cast<uintptr_t>(RefBuf_AllocAligned(8, 4, 0, nullptr)), 0, 0, true});
    });
    // The sizes are 40 bytes rounded up to a multiple of the alignment: 48 for 16, and 64 for 64.
    const uint32_t want[] = {40, 40, 40, 40, 40, 48, 64};
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE("alignment " + std::to_string(got[i].align));
        EXPECT_EQ(got[i].size, want[i]);
        ASSERT_NE(got[i].mem, 0u);
        // The lower bound of 4 covers alignments 0 to 3 and also keeps the remainder from dividing
        // by zero.
        EXPECT_EQ(got[i].mem % std::max(got[i].align, 4u), 0u);
        EXPECT_EQ(got[i].tag, 0x77000177u);
        EXPECT_TRUE(got[i].zero) << "zero words, then the raw block's address";
    }
    EXPECT_EQ(got[7].mem, 0u) << "no tools memory descriptor: no block";
    EXPECT_EQ(heap.freed.size(), 7u);
}

TEST(RefBuf, CountsChildrenAndTheLimit) {
    i2c_test::FwBoard b;
    RecordingHeap heap(1 << 16);
    std::vector<uint32_t> tags;
    std::vector<size_t> freed;
    b.run([&] {
        void* parent = RefBuf_Alloc(32, 4, 0, heap.handle());
        void* child = RefBuf_Alloc(32, 4, 0, heap.handle());
        void* shared = RefBuf_Alloc(32, 4, 0, heap.handle());
        // A child with one reference goes with its parent.
        RefBuf_Header(parent)->aChildren[2] = uint32_t(uintptr_t(RefBuf_Header(child)));
        // The slot holds the address of the child's header and takes over the reference from its
        // allocation, so the child needs no release of its own. Both blocks go: 2 frees.
        RefBuf_Release(parent);
        freed.push_back(heap.freed.size());
        // A child with two survives its parent, with one.
        parent = RefBuf_Alloc(32, 4, 0, heap.handle());
        RefBuf_AddRef(shared);
        // The count sits in the middle 16 bits of the tag: 0x77000177 is one reference, 0x77000277
        // two.
        tags.push_back(tag(shared));
        RefBuf_Header(parent)->aChildren[2] = uint32_t(uintptr_t(RefBuf_Header(shared)));
        RefBuf_Release(parent);
        freed.push_back(heap.freed.size());
        tags.push_back(tag(shared));
        // The count stops at 65535.
        for (uint32_t i = 1; i < 65535; ++i) RefBuf_AddRef(shared);
        tags.push_back(tag(shared));
        // The count is already 65535, 0xFFFF in the tag, and this call leaves it there. The 65534
        // releases below therefore bring it back to 1, with the block still not freed.
        RefBuf_AddRef(shared);
        tags.push_back(tag(shared));
        for (uint32_t i = 1; i < 65535; ++i) RefBuf_Release(shared);
        tags.push_back(tag(shared));
        freed.push_back(heap.freed.size());
        RefBuf_Release(shared);
        freed.push_back(heap.freed.size());
        // A header without the tag is left alone.
        REFBUF_HEADER fake{};
        fake.nTag = 0x12000134;
        // This call takes the header's address, not the block's. The header is on the stack, so a
        // free here would hand the heap a block it does not own.
        osal_memblock_release(&fake);
        tags.push_back(fake.nTag);
        // Two blocks that name each other are each freed once.
        void* x = RefBuf_Alloc(16, 4, 0, heap.handle());
        void* y = RefBuf_Alloc(16, 4, 0, heap.handle());
        RefBuf_Header(x)->aChildren[0] = uint32_t(uintptr_t(RefBuf_Header(y)));
        RefBuf_Header(y)->aChildren[7] = uint32_t(uintptr_t(RefBuf_Header(x)));
        // Releasing x releases y, whose slot leads back to x. The total goes from 4 to 6, one free
        // for each block.
        RefBuf_Release(x);
        freed.push_back(heap.freed.size());
    });
    EXPECT_EQ(tags, (std::vector<uint32_t>{0x77000277u, 0x77000177u, 0x77FFFF77u, 0x77FFFF77u, 0x77000177u,
                                           0x12000134u}));
    EXPECT_EQ(freed, (std::vector<size_t>{2, 3, 3, 4, 6}));
    EXPECT_NE(b.console().find("holds 65535 references"), std::string::npos) << b.console();
}

}  // namespace
