// The board of the board drivers' tests: the kernel adaptation layer boots
// through the kernel harness (SYSINTRs, the interrupt controller, the
// power and clock manager), the registry holds the main board's driver
// keys (host/drivers/drivers.reg) with the registry text the test adds
// over them, and a parent bus stand-in ("PBS1:") answers the device power
// requests of the driver's bus access handle. A test activates the main
// board's key of its driver.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_standins.h"
#include "oal_board.h"
#include "wince/bus.h"
#include "wince/devmgr.h"
#include "wince/mmio.h"
#include "wince/pm.h"

struct DriverBoard : OalBoard {
    HANDLE bus = nullptr;

    // `registry`: what the test adds to the main board's keys (a value
    // written as `"Name"=-` is taken away).
    explicit DriverBoard(const std::string& registry, std::function<void(sim::HostDevices&)> prepare = nullptr)
        : OalBoard({}, nullptr, std::move(prepare)) {
        EXPECT_TRUE(k.set_module_folder(MODULES_DIR));
        std::string err;
        EXPECT_TRUE(k.load_registry_file(DRIVERS_REG, &err)) << err;
        EXPECT_TRUE(k.load_registry_text("[HKEY_LOCAL_MACHINE\\Drivers\\TestBus]\n\"Dll\"=\"pbus.dll\"\n"
                                         "\"Prefix\"=\"PBS\"\n\"Index\"=dword:1\n" +
                                             registry,
                                         &err))
            << err;
        wince::attach_board(k, &board);
        bus = ActivateDeviceEx(u"Drivers\\TestBus", nullptr, 0, nullptr);
        EXPECT_NE(bus, nullptr);
    }

    // Loads the driver of HKLM\<key> as a child of the bus stand-in, under
    // the bus name `bus_name`; the device handle or nullptr.
    HANDLE activate(const char16_t* key, const char16_t* bus_name = u"Child_0_0_0") {
        DWORD parent = DWORD(reinterpret_cast<uintptr_t>(bus)), type = 0;
        std::u16string name = bus_name;
        REGINI values[3] = {
            {u"BusParent", reinterpret_cast<const BYTE*>(&parent), 4, REG_DWORD},
            {u"InterfaceType", reinterpret_cast<const BYTE*>(&type), 4, REG_DWORD},
            {u"BusName", reinterpret_cast<const BYTE*>(name.c_str()), DWORD(2 * (name.size() + 1)), REG_SZ},
        };
        return ActivateDeviceEx(key, values, 3, nullptr);
    }
    // Removes a value of a key below HKLM (a driver's failure paths).
    void drop_value(const char16_t* key, const char16_t* value) {
        HKEY h = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteValueW(h, value), ERROR_SUCCESS);
        RegCloseKey(h);
    }
    HANDLE open(const char16_t* name) {
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    BusStandInLog& bus_log() {
        auto fn = reinterpret_cast<BusStandInLog* (*)()>(GetProcAddressA(LoadLibraryW(u"pbus.dll"), BUS_STANDIN_LOG_SYMBOL));
        return *fn();
    }
    // The device power states the bus was asked for, in order.
    std::vector<int> bus_states() {
        std::vector<int> v;
        for (auto& s : bus_log().sets) v.push_back(s.state);
        return v;
    }
    uint64_t now() { return board.clock().now_ns(); }
    std::string out() { return k.debug_output(); }
    bool printed(const std::string& line) { return out().find(line) != std::string::npos; }
    // Runs `fn` on a board thread `ms` of board time from now.
    std::unique_ptr<sim::BoardThread> later(uint64_t ms, std::function<void()> fn) {
        return std::make_unique<sim::BoardThread>(board.clock(), "later", [this, ms, fn] {
            sim::WaitQueue q(board.clock());
            q.block(now() + ms * sim::kNsPerMs, "later");
            fn();
        });
    }
};
