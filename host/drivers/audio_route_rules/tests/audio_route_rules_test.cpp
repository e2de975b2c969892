// The audio back-end policy plug-in, the module the main board's
// power-management extension names, over the power manager's DVFS
// constraints, on a board whose kernel applies the operating points.
#include <gtest/gtest.h>

#include "oal_board.h"
#include "wince/pm.h"

namespace {

constexpr DWORD kOppCurrent = 0x1F50FE0;

struct AbeBoard : OalBoard {
    HMODULE m = nullptr;
    void* (*init)(void*) = nullptr;
    void* (*open)(void*) = nullptr;
    BOOL (*notify)(void*, DWORD, void*) = nullptr;
    BOOL (*close)(void*) = nullptr;
    BOOL (*deinit)(void*) = nullptr;
    DWORD (*current)() = nullptr;
    AbeBoard() {
        EXPECT_TRUE(k.set_module_folder(MODULES_DIR));
        // The policy module that the main board's power-management
        // extension (its bus's PmExtPath) loads.
        std::string err;
        EXPECT_TRUE(k.load_registry_file(DRIVERS_REG, &err)) << err;
        const std::u16string ext = value(u"Drivers\\BuiltIn\\PlatformBus", u"PmExtPath");
        const std::u16string policy = value(ext.c_str(), u"Policy");
        EXPECT_EQ(value(ext.c_str(), u"PolicyName"), u"ABE");
        m = LoadLibraryW(policy.c_str());
        EXPECT_NE(m, nullptr);
        bind(init, "ABE_InitPolicy");
        bind(open, "ABE_OpenPolicy");
        bind(notify, "ABE_NotifyPolicy");
        bind(close, "ABE_ClosePolicy");
        bind(deinit, "ABE_DeinitPolicy");
        bind(current, "ABE_TestCurrentValue");
    }
    ~AbeBoard() {
        if (m) FreeLibrary(m);
    }
    static std::u16string value(const char16_t* key, const char16_t* name) {
        HKEY h = nullptr;
        WCHAR v[MAX_PATH] = {};
        DWORD size = sizeof v - 2, type = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &h) != ERROR_SUCCESS) return u"";
        LONG r = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(v), &size);
        RegCloseKey(h);
        return r == ERROR_SUCCESS && type == REG_SZ ? std::u16string(v) : u"";
    }
    template <class F> void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(GetProcAddressA(m, name));
        EXPECT_NE(f, nullptr) << name;
    }
    DWORD mpu_opp() {
        DWORD vdd = 0, v = 0xAAAA;
        EXPECT_TRUE(ioctl(kOppCurrent, &vdd, 4, &v, 4, nullptr));
        return v;
    }
    BOOL note(void* inst, DWORD code, DWORD value) { return notify(inst, code, &value); }
};

TEST(AudioRouteRules, NotificationsReplaceTheDvfsRequest) {
    AbeBoard b;
    void* ctx = b.init(nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(b.open(reinterpret_cast<void*>(uintptr_t(0x1234))), nullptr);  // a foreign context
    void* inst = b.open(ctx);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(wince::pm_held_requests(u"DVFS"), 0);
    // Both codes: the old request dropped, the new one held and applied.
    ASSERT_TRUE(b.note(inst, 0x80010002, 2));
    EXPECT_EQ(b.mpu_opp(), 2u);
    EXPECT_EQ(b.current(), 2u);
    ASSERT_TRUE(b.note(inst, 0x80010003, 1));
    EXPECT_EQ(b.mpu_opp(), 1u);
    EXPECT_EQ(wince::pm_held_requests(u"DVFS"), 1);
    // Other codes, a missing instance or a wrong tag: FALSE, untouched.
    DWORD bad_tag[2] = {0x12345678, 0};
    for (auto [i, code] : {std::pair<void*, DWORD>{inst, 0x80010004}, {inst, 0x80010100}, {nullptr, 0x80010002},
                           {bad_tag, 0x80010002}})
        EXPECT_FALSE(b.note(i, code, 3));
    EXPECT_EQ(b.mpu_opp(), 1u);
    EXPECT_EQ(b.current(), 1u);
    // The request refused after the release: no request held, the old value kept.
    EXPECT_FALSE(b.note(inst, 0x80010002, 9));
    EXPECT_EQ(wince::pm_held_requests(u"DVFS"), 0);
    EXPECT_EQ(b.current(), 1u);
    // The callback: another holder raises the level; the applied level
    // reaches the plug-in's current value.
    DWORD three = 3;
    HANDLE other = PmxSetConstraintByClass(PMX_CLASS_DVFS, PMX_REQUEST, &three, 4);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(b.mpu_opp(), 3u);
    EXPECT_EQ(b.current(), 3u);
    EXPECT_TRUE(PmxReleaseConstraint(other));
    EXPECT_TRUE(b.close(inst));
    EXPECT_FALSE(b.close(nullptr));
    EXPECT_FALSE(b.deinit(inst));
    EXPECT_TRUE(b.deinit(ctx));
}

// The constraint interface itself: classes and names, update types,
// refused levels and the callbacks' registration.
TEST(AudioRouteRules, ConstraintInterfaceKeepsTheHighestLevel) {
    AbeBoard b;
    DWORD one = 1, two = 2, none = 0xFFFF0000u, bad = 4;
    EXPECT_EQ(PmxSetConstraintByClass(2, PMX_REQUEST, &one, 4), nullptr);
    EXPECT_EQ(PmxSetConstraintById(u"NOSUCH", 0, nullptr, 0), nullptr);
    EXPECT_EQ(PmxSetConstraintByClass(PMX_CLASS_DVFS, PMX_REQUEST, &bad, 4), nullptr);
    HANDLE a = PmxSetConstraintByClass(PMX_CLASS_DVFS, PMX_REQUEST, &none, 4);
    HANDLE c = PmxSetConstraintById(u"DVFS", PMX_REQUEST, &one, 4);
    ASSERT_TRUE(a && c);
    EXPECT_EQ(b.mpu_opp(), 1u);
    EXPECT_TRUE(PmxUpdateConstraint(a, PMX_UPDATE_ALT, &two, 4));
    EXPECT_EQ(b.mpu_opp(), 2u);
    EXPECT_TRUE(PmxUpdateConstraint(a, PMX_DROP, nullptr, 0));
    EXPECT_TRUE(PmxUpdateConstraint(c, PMX_UPDATE, &two, 4));
    EXPECT_EQ(b.mpu_opp(), 2u);
    EXPECT_FALSE(PmxUpdateConstraint(c, 3, &two, 4));  // no such type
    EXPECT_FALSE(PmxUpdateConstraint(c, PMX_UPDATE, &bad, 4));
    EXPECT_EQ(wince::pm_held_requests(u"dvfs"), 1);
    HANDLE pd = PmxSetConstraintById(u"PWRDOM", PMX_REQUEST, "\x0c\0\0\0", 4);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(wince::pm_held_requests(u"PWRDOM"), 1);
    EXPECT_EQ(PmxRegisterConstraintCallback(a, nullptr, nullptr), nullptr);
    HANDLE r = PmxRegisterConstraintCallback(a, [](LPVOID, DWORD, LPCVOID) { return TRUE; }, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(PmxUnregisterConstraintCallback(r));
    EXPECT_FALSE(PmxUnregisterConstraintCallback(r));
    for (HANDLE h : {a, c, pd}) EXPECT_TRUE(PmxReleaseConstraint(h));
    EXPECT_FALSE(PmxReleaseConstraint(a));
}

} // namespace
