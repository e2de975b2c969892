// The board fixture of the kernel adaptation layer's tests: a board whose
// MPU boots the layer through the kernel harness.
#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/board_test_util.h"
#include "soc/host_devices.h"
#include "wince/oal_harness.h"

// The device-management table the layer hands out (28 bytes, seven
// functions in this order).
struct PrcmDeviceManagementTable {
    BOOL (*enableClocks)(uint32_t, BOOL);
    BOOL (*setOptionalClocks)(uint32_t, uint32_t, uint32_t);
    uint32_t (*getOptionalClocks)(uint32_t);
    BOOL (*setSourceClocks)(uint32_t, uint32_t, uint32_t*);
    BOOL (*getContextState)(uint32_t, BOOL);
    BOOL (*updatePadState)(uint32_t, uint32_t, uint32_t, BOOL);  // device, old state, new state, rising
    BOOL (*setForceMode)(BOOL);
};
static_assert(sizeof(void*) != 4 || sizeof(PrcmDeviceManagementTable) == 28);

struct OalBoard {
    sim::Board board;
    sim::ActiveScope scope{board.clock(), "test"};
    wince::Kernel k{board.clock()};
    wince::KernelHarness h{k, board};
    sim::HostDevices& dev = *board.host_devices();

    // `prepare` sets the board's models up before the layer loads; `module`
    // is the layer to load.
    explicit OalBoard(std::initializer_list<std::pair<const char*, const char*>> opts = {},
                      std::function<void(wince::KernelHarness&)> before = nullptr,
                      std::function<void(sim::HostDevices&)> prepare = nullptr, const char* module = OAL_MODULE) {
        for (auto& o : opts) board.set_option(o.first, o.second);
        if (prepare) prepare(dev);
        std::string err;
        EXPECT_TRUE(h.boot(module, &err, std::move(before))) << err;
        board.run_until([&] { return h.booted(); }, board.clock().now_ns() + 10 * sim::kNsPerMs);
    }
    std::string console() { return board.console(sim::kProcMpu); }
    BOOL ioctl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* ret) {
        return h.io_control(code, const_cast<void*>(in), in_size, out, out_size, ret);
    }
    void run_ms(uint64_t ms) { board.run_until([] { return false; }, board.clock().now_ns() + ms * sim::kNsPerMs); }
    size_t log_index(const std::string& entry) {
        auto l = h.log();
        return size_t(std::find(l.begin(), l.end(), entry) - l.begin());
    }
    uint32_t request(std::vector<uint32_t> words, BOOL* ok = nullptr) {
        uint32_t s = 0;
        DWORD ret = 0;
        BOOL r = ioctl(0x1010098, words.data(), DWORD(4 * words.size()), &s, 4, &ret);
        if (ok) *ok = r;
        return r ? s : 0xFFFFFFFFu;
    }
    uint32_t irq2sysintr(uint32_t irq) {
        uint32_t s = 0;
        DWORD ret;
        ioctl(0x1012000, &irq, 4, &s, 4, &ret);
        return s;
    }
};
