// The companion-chip client against a chip driver of the test's own, with
// and without its interface table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "companion_chip_client.h"
#include "wince/kernel.h"

namespace {

// A chip driver that logs the file and I/O-control calls it gets.
struct FakeChip {
    // Decides whether the interface request is answered, and so which route the client takes for
    // its reads.
    bool table = false;
    std::vector<std::string> log;
    // The amount of the last seek. Reads and writes log it but do not advance it, which matches
    // how the client keeps its own position.
    DWORD pos = 0;
    static FakeChip* of(void* d) { return static_cast<FakeChip*>(d); }
    // Fills with 0x5A where the file read below fills with 0x11, so a test can tell from the data
    // which route served a read.
    static DWORD read_regs(void* ctx, DWORD reg, void* buf, DWORD n) {
        of(ctx)->log.push_back("table read " + std::to_string(reg));
        std::memset(buf, 0x5A, n);
        return n;
    }
};

// The entries are matched by position. The first argument of the callbacks is the FakeChip that
// Host passes to register_device.
const wince::DeviceOps kOps = {
    [](void*, DWORD, DWORD) -> DWORD { return 1; },
    nullptr,
    [](void* d, DWORD, void* buf, DWORD n) -> DWORD {
        FakeChip::of(d)->log.push_back("read " + std::to_string(n) + " at " + std::to_string(FakeChip::of(d)->pos));
        std::memset(buf, 0x11, n);
        return n;
    },
    [](void* d, DWORD, const void*, DWORD n) -> DWORD {
        FakeChip::of(d)->log.push_back("write " + std::to_string(n) + " at " + std::to_string(FakeChip::of(d)->pos));
        return n;
    },
    [](void* d, DWORD, LONG amount, DWORD method) -> DWORD {
        FakeChip::of(d)->log.push_back("seek " + std::to_string(amount) + " " + std::to_string(method));
        // The amount becomes the position whatever the method, so a register id sent by the client
        // stands as an absolute position here.
        return FakeChip::of(d)->pos = DWORD(amount);
    },
    [](void* d, DWORD, DWORD code, void* in, DWORD in_n, void* out, DWORD out_n, DWORD*) -> BOOL {
        FakeChip* f = FakeChip::of(d);
        if (code == IOCTL_GET_DRIVER_INTERFACE) {
            // Expects the 16 bytes of a GUID in and the 28 bytes of the table out. A refusal
            // leaves the client's table zero, and the request is not logged in either case.
            if (!f->table || in_n != 16 || out_n != sizeof(COMPANION_CHIP_IFC) ||
                !IsEqualGUID(*static_cast<GUID*>(in), DEVICE_IFC_KPW_GUID))
                return FALSE;
            COMPANION_CHIP_IFC t{};
            // The table read gets this context back, so it writes to the same log as the file
            // calls.
            t.context = f;
            t.ReadRegs = FakeChip::read_regs;   // the other entries stay null: their fallbacks serve
            std::memcpy(out, &t, sizeof t);
            return TRUE;
        }
        const DWORD* w = static_cast<const DWORD*>(in);
        std::string s = "ioctl " + std::to_string(code) + " " + std::to_string(in_n) + ":";
        for (DWORD i = 0; i < in_n / 4; i++) s += " " + std::to_string(w[i]);
        f->log.push_back(s);
        return TRUE;
    },
};

struct Host {
    // The scheduler stands first because the kernel and the active scope are both built from it,
    // and members are built in the order they are declared.
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    FakeChip chip;
    Host(bool table) {
        chip.table = table;
        EXPECT_TRUE(k.register_device(u"KPW1:", kOps, &chip));
    }
};

TEST(CompanionChipClient, FallbacksSeekOnlyWhenTheRegisterChanges) {
    Host h(false);
    COMPANION_CHIP_CLIENT* c = CompanionChipOpen();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ifc.ReadRegs, nullptr);
    BYTE b[2];
    EXPECT_EQ(CompanionChipReadRegs(c, 0, b, 1), 1u);   // the position starts at 0: no seek
    EXPECT_EQ(CompanionChipReadRegs(c, 0x4900E3, b, 2), 2u);
    // Same register, different count: the log must show a second read with no seek before it.
    EXPECT_EQ(CompanionChipReadRegs(c, 0x4900E3, b, 1), 1u);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_TRUE(CompanionChipWriteRegs(c, 0x4900E1, b, 1));
    EXPECT_TRUE(CompanionChipInterruptRegister(c, 0x42014, reinterpret_cast<HANDLE>(uintptr_t(0x300))));
    EXPECT_TRUE(CompanionChipInterruptMask(c, 0x42014, FALSE));
    EXPECT_TRUE(CompanionChipInterruptWake(c, 0x42014, TRUE));
    // The ids appear in decimal: 0x4900E3 is 4784355, 0x4900E1 is 4784353 and interrupt 0x42014 is
    // 270356.
    EXPECT_EQ(h.chip.log, (std::vector<std::string>{
                              "read 1 at 0", "seek 4784355 1", "read 2 at 4784355", "read 1 at 4784355",
                              "seek 4784353 1", "write 1 at 4784353",
                              "ioctl 2231308 12: 1 270356 768",   // {caller's process, interrupt, event}
                              "ioctl 2231316 12: 270356 0 0", "ioctl 2231320 8: 270356 1"}));
    CompanionChipClose(c);
}

TEST(CompanionChipClient, TableEntriesWhereTheDriverGivesThem) {
    Host h(true);
    COMPANION_CHIP_CLIENT* c = CompanionChipOpen();
    ASSERT_TRUE(c);
    BYTE b[3] = {};
    EXPECT_EQ(CompanionChipReadRegs(c, 0x490090, b, 3), 3u);
    EXPECT_EQ(b[2], 0x5A);
    EXPECT_TRUE(CompanionChipWriteRegs(c, 0x490090, b, 1));   // no write entry: the file fallback
    // The table read does not touch the client's file position, which is still 0, so the write
    // that follows has to seek to 0x490090, or 4784272.
    EXPECT_EQ(h.chip.log, (std::vector<std::string>{"table read 4784272", "seek 4784272 1", "write 1 at 4784272"}));
    CompanionChipClose(c);
    EXPECT_EQ(CompanionChipOpenAudio(), nullptr);   // no "KPA1:" on this board
}

} // namespace
