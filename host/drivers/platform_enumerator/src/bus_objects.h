// The platform bus driver's objects: reference-counted, each with its
// table of virtual operations first (declared below in slot order) and its
// reference count next. The generic bus (`DefaultBus_t`, `BusChild_t`,
// `BusChildList_t`, `BusOpen_t`) enumerates and loads children and answers
// the platform bus codes; the board's classes (`XavoBus_t`,
// `XavoBusChild_t`, `XavoBusOpen_t`) tie children to the devices of the
// power, reset and clock manager and run the board's power hooks.
#pragma once
#include <list>
#include <string>

#include "platform_enumerator.h"
#include "wince/bus.h"
#include "wince/platform.h"

extern DBGPARAM dpCurSettings;
#define ZONE_ERROR DEBUGZONE(0)
#define ZONE_WARN DEBUGZONE(1)
#define ZONE_FUNCTION DEBUGZONE(2)
#define ZONE_INIT DEBUGZONE(3)
#define ZONE_INFO DEBUGZONE(4)
#define ZONE_IOCTL DEBUGZONE(5)
#define ZONE_POWER DEBUGZONE(6)

namespace xavo {

class BusChild_t;
class BusChildList_t;
class BusOpen_t;

class RefObject_t {
public:
    RefObject_t() = default;
    RefObject_t(const RefObject_t&) = delete;
    RefObject_t& operator=(const RefObject_t&) = delete;
    virtual ~RefObject_t() = default;   // slot 1: destroy
    LONG AddRef() { return InterlockedIncrement(&refs_); }
    LONG Release() {
        LONG n = InterlockedDecrement(&refs_);
        if (n <= 0) delete this;
        return n;
    }

private:
    LONG refs_ = 1;
};

class DefaultBus_t : public RefObject_t {
public:
    ~DefaultBus_t() override;
    virtual BOOL Init(LPCWSTR context);                                          // 2
    virtual BOOL Deinit() { return TRUE; }                                       // 3
    virtual void RemoveAllChildren();                                            // 4
    virtual DWORD Reserved5(DWORD v) { return v; }                               // 5
    virtual DWORD Reserved6(DWORD v) { return v; }                               // 6
    virtual BusOpen_t* Open(DWORD access, DWORD share);                          // 7
    virtual BOOL Close(BusOpen_t* open);                                         // 8
    virtual BusChild_t* CreateChild(LPCWSTR path);                               // 9
    virtual BOOL PostInit();                                                     // 10
    virtual BOOL GetNamePrefix(LPWSTR buffer, DWORD bytes);                      // 11
    virtual BusChild_t* FindChildByName(LPCWSTR name);                           // 12
    virtual BOOL GetBusInfo(HANDLE* device, DWORD* type, DWORD* number);         // 13
    virtual BOOL PreInit() { return TRUE; }                                      // 14
    virtual BusChildList_t* CreateChildContainer();                              // 15
    virtual BOOL TranslateBusAddr(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS addr, ULONG* space,
                                  PHYSICAL_ADDRESS* out);                        // 16
    virtual BOOL TranslateSystemAddr(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS addr,
                                     PHYSICAL_ADDRESS* out);                     // 17
    virtual BOOL SetDevicePowerState(LPCWSTR name, CEDEVICE_POWER_STATE state);  // 18
    virtual BOOL GetDevicePowerState(LPCWSTR name, CEDEVICE_POWER_STATE* state); // 19
    virtual ULONG GetConfigurationData(ULONG slot, PVOID buffer, ULONG offset, ULONG length);   // 20
    virtual ULONG SetConfigurationData(ULONG slot, PVOID buffer, ULONG offset, ULONG length);   // 21

    DWORD InterfaceType() const { return interface_type_; }
    DWORD BusNumber() const { return bus_number_; }
    HANDLE DeviceHandle() const { return device_; }
    const std::u16string& RegistryKey() const { return reg_key_; }
    BusChildList_t* Children() { return children_; }

protected:
    DWORD interface_type_ = 0xFFFFFFFFu;
    DWORD bus_number_ = 0;
    HANDLE device_ = nullptr;
    HANDLE parent_bus_ = nullptr;   // always none: this bus has no parent bus
    std::u16string reg_key_, bus_name_, prefix_;
    std::list<BusOpen_t*> opens_;
    BusChildList_t* children_ = nullptr;
};

class BusChild_t : public RefObject_t {
public:
    explicit BusChild_t(DefaultBus_t* bus) : bus_(bus) {}
    virtual BOOL Init(DWORD index, LPCWSTR path);                                // 2
    virtual DWORD GetDriverId() { return driver_id_; }                           // 3
    virtual LPCWSTR GetName() { return name_.c_str(); }                          // 4
    virtual BOOL TranslateBusAddr(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS addr, ULONG* space,
                                  PHYSICAL_ADDRESS* out);                        // 5
    virtual BOOL TranslateSystemAddr(INTERFACE_TYPE type, ULONG bus, PHYSICAL_ADDRESS addr,
                                     PHYSICAL_ADDRESS* out);                     // 6
    virtual BOOL GetPowerState(CEDEVICE_POWER_STATE*) { return FALSE; }          // 7
    virtual BOOL SetPowerState(CEDEVICE_POWER_STATE) { return FALSE; }           // 8
    virtual ULONG GetConfigurationData(DWORD space, PVOID buffer, ULONG offset, ULONG length);  // 9
    virtual ULONG SetConfigurationData(DWORD space, PVOID buffer, ULONG offset, ULONG length);  // 10
    virtual BOOL Load();                                                         // 11
    virtual BOOL Unload();                                                       // 12
    virtual BOOL IsRemoved() { return FALSE; }                                   // 13
    virtual BOOL Reserved14() { return FALSE; }                                  // 14

    DWORD Flags() const { return flags_; }
    DWORD PowerFlags() const { return power_flags_; }
    bool Loaded() const { return loaded_ != nullptr; }
    const std::u16string& Path() const { return path_; }

protected:
    DefaultBus_t* bus_;   // the bus outlives its children
    std::u16string name_, path_, entry_, dll_;
    DWORD flags_ = 0;
    void* loaded_ = nullptr;   // the activation handle or the module handle
    DWORD driver_id_ = 0xFFFFFFFFu;
    DWORD power_flags_ = 0;
};

class BusChildList_t : public RefObject_t {
public:
    explicit BusChildList_t(DefaultBus_t* bus) : bus_(bus) {}
    ~BusChildList_t() override;
    virtual BOOL Init(LPCWSTR bus_key);          // 2: the enumeration
    virtual BusChild_t* FindByName(LPCWSTR name);   // 3: with a reference
    virtual BusChild_t* FindByDriverId(DWORD id);   // 4: with a reference
    virtual BOOL Remove(BusChild_t* child);         // 5

    void PushFront(BusChild_t* child) { list_.push_front(child); }
    const std::list<BusChild_t*>& Items() const { return list_; }

private:
    DefaultBus_t* bus_;
    std::list<BusChild_t*> list_;
};

class BusOpen_t : public RefObject_t {
public:
    explicit BusOpen_t(DefaultBus_t* bus) : bus_(bus) { bus_->AddRef(); }
    ~BusOpen_t() override;
    virtual DWORD Read() { return 0xFFFFFFFFu; }      // 2
    virtual DWORD Write() { return 0xFFFFFFFFu; }     // 3
    virtual DWORD Seek() { return 0xFFFFFFFFu; }      // 4
    virtual BOOL Close() { return bus_->Close(this); }   // 5
    virtual BOOL PowerUp() { return TRUE; }           // 6
    virtual BOOL IOControl(DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, DWORD* ret);  // 7

protected:
    // The child a request names: the handle's device context, else the
    // child of that name (with a reference, or nullptr).
    BusChild_t* RequestChild(LPCWSTR name);
    DefaultBus_t* bus_;
    BusChild_t* context_ = nullptr;   // the handle's device context
};

// ---- the board's classes -------------------------------------------------------------

class XavoBus_t : public DefaultBus_t {
public:
    ~XavoBus_t() override = default;
    BusOpen_t* Open(DWORD access, DWORD share) override;
    BusChild_t* CreateChild(LPCWSTR path) override;
    BOOL PostInit() override;
    BOOL PreInit() override;
};

class XavoBusChild_t : public BusChild_t {
public:
    XavoBusChild_t(DefaultBus_t* bus, DWORD device) : BusChild_t(bus), device_(device) {}
    BOOL Init(DWORD index, LPCWSTR path) override;
    BOOL GetPowerState(CEDEVICE_POWER_STATE* state) override;
    BOOL SetPowerState(CEDEVICE_POWER_STATE state) override;
    DWORD Device() const { return device_; }

private:
    CEDEVICE_POWER_STATE state_ = D4;
    DWORD device_;
    // The change steps still switched on (a step answering -1 is off for good).
    bool pad_before_ = true, pad_after_ = true, hook_before_ = true, hook_after_ = true;
    bool client_before_ = false, client_after_ = false;
    friend BOOL SetOptionalClocks(XavoBusChild_t* c, DWORD clocks, DWORD mask);
};

class XavoBusOpen_t : public BusOpen_t {
public:
    using BusOpen_t::BusOpen_t;
    BOOL IOControl(DWORD code, PBYTE in, DWORD in_n, PBYTE out, DWORD out_n, DWORD* ret) override;
};

// ---- shared inside the driver ------------------------------------------------------------

// Whether the caller of the present entry point is the device manager's
// own process (drivers and the device manager); others may not load,
// unload or power children.
bool CallerIsDeviceManager();
// Reads a zero-terminated name from caller memory, its end at index `max`
// at the latest; false when it cannot be read or has no end there.
bool ReadCallerString(LPCWSTR src, std::u16string* out, size_t max = MAX_PATH);
// Caller memory for `bytes` (read or written as `desc` says), or nullptr.
void* CallerBuffer(void* ptr, DWORD bytes, DWORD desc);

// The PRCM device-management table (every entry does nothing and answers
// 0 when the kernel refused it).
struct PrcmDeviceManagementTable_t {
    BOOL (*PrcmDeviceEnableClocks)(UINT id, BOOL enable);
    BOOL (*PrcmDeviceSetOptionalClocks)(UINT id, UINT clocks, UINT mask);
    UINT (*PrcmDeviceGetOptionalClocks)(UINT id);
    BOOL (*PrcmDeviceSetSourceClocks)(UINT id, UINT count, UINT* clocks);
    BOOL (*PrcmDeviceGetContextState)(UINT id, BOOL clear);
    BOOL (*PrcmDeviceUpdatePadState)(UINT id, UINT old_state, UINT new_state, BOOL rising);
    BOOL (*PrcmClockDomainSetForceMode)(BOOL force);
};
static_assert(sizeof(void*) != 4 || sizeof(PrcmDeviceManagementTable_t) == 28, "the table is seven words");
extern PrcmDeviceManagementTable_t* g_prcmTable;
extern bool g_prcmTableFromKernel;

// The board's power sequences for a few devices (regulators on the
// companion chip, control-module bits): 0 done, -1 no hook for this device.
int BoardPowerBefore(DWORD id, DWORD old_state, DWORD new_state, DWORD opt_before, DWORD opt_after);
int BoardPowerAfter(DWORD id, DWORD old_state, DWORD new_state, DWORD opt_before, DWORD opt_after);
BOOL CreateBoardPowerHooks();

// The client clock callbacks registered for the whole bus.
extern BusClockCallback g_clockBefore, g_clockAfter;

BOOL InitializePMExtension(LPCWSTR bus_key);

// The device and clock codes (0x220C00-0x220C20) of a board handle; false
// when `code` is not one of them.
bool DeviceCode(XavoBusOpen_t* open, BusChild_t** context, DefaultBus_t* bus, DWORD code, PBYTE in, DWORD in_n,
                BOOL* result);

} // namespace xavo
