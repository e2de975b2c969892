// The storage manager: the stores and partitions that the board's registry
// describes (HKLM\Sim\StorageManager, see wince/platform_system.h), found
// and opened through the platform's store and partition calls. Nothing on
// a store changes; the records are filled from the registry at each call.
#include <cstring>

#include "kstate.h"

namespace wince {
namespace {

// Answers the store and partition calls from snapshots of the registry. board_stores reads the
// keys below this one into StoreDesc records with their partitions nested inside, and the fill
// functions turn a record into the platform's info structure. FindFirstStore and OpenStore read
// the registry anew, while FindFirstPartition copies the list that OpenStore put in the store
// handle. A search handle owns its items and a cursor, so registry edits after the search began do
// not show in it. Handles resolve through the kernel state from ks(), and a caller must open a
// store before listing its partitions.
const WCHAR kStoresKey[] = u"Sim\\StorageManager";

struct PartDesc {
    std::u16string name, volume, fs;
    uint64_t sectors = 0;
    DWORD attributes = 0;
    BYTE type = 0;
};

struct StoreDesc {
    std::u16string device, name;
    DWORD device_class = 0, device_type = 0, device_flags = 0, bytes_per_sector = 512;
    std::vector<PartDesc> parts;
};

struct StoreObj : KObject {
    StoreDesc desc;
    StoreObj() : KObject(ObjType::Store) {}
};

// A search over stores or partitions: what was found when it began.
template <class Desc, ObjType Type>
struct SearchObj : KObject {
    // Tag that find_next and find_close pass to as(), so a store search and a partition search
    // reject one another's handles.
    static constexpr ObjType kType = Type;
    std::vector<Desc> items;
    size_t next = 0;
    SearchObj() : KObject(Type) {}
};
using StoreFindObj = SearchObj<StoreDesc, ObjType::StoreFind>;
using PartFindObj = SearchObj<PartDesc, ObjType::PartFind>;

std::u16string text_value(HKEY k, LPCWSTR name) {
    WCHAR buf[128] = {};
    // One character is held back from the size offered, so the zeroed buffer still ends the string
    // when the stored data has no terminator. At most 127 characters fit; a failed query or
    // another value type gives an empty string.
    DWORD type = 0, bytes = sizeof buf - sizeof(WCHAR);
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return u"";
    return buf;
}

uint64_t number_value(HKEY k, LPCWSTR name, uint64_t def) {
    BYTE buf[8] = {};
    DWORD type = 0, bytes = sizeof buf;
    if (RegQueryValueExW(k, name, nullptr, &type, buf, &bytes) != ERROR_SUCCESS) return def;
    uint64_t v = 0;
    // REG_BINARY of 8 bytes carries counts beyond 32 bits. Bytes are joined lowest first: 00 02 00
    // 00 gives 0x200, or 512. Another type or length yields def, as a missing value does.
    if ((type == REG_DWORD && bytes == 4) || (type == REG_BINARY && (bytes == 4 || bytes == 8)))
        for (DWORD i = 0; i < bytes; i++) v |= uint64_t(buf[i]) << (8 * i);
    else
        return def;
    return v;
}

std::vector<std::u16string> subkeys(HKEY k) {
    std::vector<std::u16string> names;
    WCHAR name[256];
    for (DWORD i = 0;; i++) {
        // The call replaces chars with the length of the name it returned, so the full capacity
        // must be set again on each pass.
        DWORD chars = 256;
        if (RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    return names;
}

// The board's stores, in key order.
std::vector<StoreDesc> board_stores() {
    std::vector<StoreDesc> stores;
    HKEY root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoresKey, 0, KEY_READ, &root) != ERROR_SUCCESS) return stores;
    for (const auto& sk : subkeys(root)) {
        HKEY s;
        if (RegOpenKeyExW(root, sk.c_str(), 0, KEY_READ, &s) != ERROR_SUCCESS) continue;
        StoreDesc d;
        d.device = text_value(s, u"DeviceName");
        d.name = text_value(s, u"StoreName");
        d.device_class = DWORD(number_value(s, u"DeviceClass", 0));
        d.device_type = DWORD(number_value(s, u"DeviceType", 0));
        d.device_flags = DWORD(number_value(s, u"DeviceFlags", 0));
        d.bytes_per_sector = DWORD(number_value(s, u"BytesPerSector", 512));
        for (const auto& pk : subkeys(s)) {
            HKEY p;
            if (RegOpenKeyExW(s, pk.c_str(), 0, KEY_READ, &p) != ERROR_SUCCESS) continue;
            PartDesc pd;
            pd.name = text_value(p, u"PartitionName");
            pd.volume = text_value(p, u"VolumeName");
            pd.fs = text_value(p, u"FileSys");
            pd.sectors = number_value(p, u"NumSectors", 0);
            pd.attributes = DWORD(number_value(p, u"Attributes", 0));
            pd.type = BYTE(number_value(p, u"PartType", 0));
            d.parts.push_back(pd);
            RegCloseKey(p);
        }
        RegCloseKey(s);
        // A store without a DeviceName is dropped, since OpenStore finds stores by that name.
        if (!d.device.empty()) stores.push_back(std::move(d));
    }
    RegCloseKey(root);
    return stores;
}

template <size_t N>
void put(WCHAR (&dst)[N], const std::u16string& s) {
    // Cuts a long string to N - 1 characters so the terminator fits: with N = 32, a 40-character
    // name keeps 31.
    size_t n = std::min(s.size(), N - 1);
    std::memcpy(dst, s.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

void fill(const StoreDesc& d, PSTOREINFO info) {
    // The memset also wipes the cbSize the caller supplied, so it is written back; the sector sum
    // below relies on starting from zero.
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    put(info->szDeviceName, d.device);
    put(info->szStoreName, d.name);
    info->dwDeviceClass = d.device_class;
    info->dwDeviceType = d.device_type;
    info->sdi.cbSize = sizeof info->sdi;
    info->sdi.dwDeviceClass = d.device_class;
    info->sdi.dwDeviceType = d.device_type;
    info->sdi.dwDeviceFlags = d.device_flags;
    info->dwDeviceFlags = d.device_flags;
    info->dwBytesPerSector = d.bytes_per_sector;
    for (const auto& p : d.parts) info->snNumSectors += p.sectors;
    info->dwPartitionCount = DWORD(d.parts.size());
    info->dwMountCount = DWORD(d.parts.size());
}

void fill(const PartDesc& p, PPARTINFO info) {
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    put(info->szPartitionName, p.name);
    put(info->szFileSys, p.fs);
    put(info->szVolumeName, p.volume);
    info->snNumSectors = p.sectors;
    info->dwAttributes = p.attributes;
    info->bPartType = p.type;
}

template <class T>
T* as(KernelState* st, HANDLE h, ObjType type) {
    // The tag check is what makes the static_cast valid. The pointer returned is borrowed: it
    // holds no reference to the object.
    auto o = st ? st->get(h) : nullptr;
    return o && o->type == type ? static_cast<T*>(o.get()) : nullptr;
}

// Search handle over `items` with the first one in *info; the failures of
// the platform's Find...First calls.
template <class Search, class Desc, class Info>
HANDLE find_first(KernelState* st, std::vector<Desc> items, Info* info) {
    // The caller must set cbSize before the call. This check precedes the empty test, so a bad
    // info reports ERROR_INVALID_PARAMETER even when there is nothing to list.
    if (!st || !info || info->cbSize != sizeof(Info)) return SetLastError(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
    if (items.empty()) return SetLastError(ERROR_NO_MORE_FILES), INVALID_HANDLE_VALUE;
    auto f = std::make_shared<Search>();
    f->items = std::move(items);
    fill(f->items[0], info);
    f->next = 1;
    return st->add_handle(f);
}

template <class Search, class Info>
BOOL find_next(HANDLE h, Info* info) {
    auto* f = as<Search>(ks(), h, Search::kType);
    if (!f) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!info || info->cbSize != sizeof(Info)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    // The cursor stays put at the end, so further calls keep failing with ERROR_NO_MORE_FILES and
    // leave info as it was.
    if (f->next >= f->items.size()) return SetLastError(ERROR_NO_MORE_FILES), FALSE;
    fill(f->items[f->next++], info);
    return TRUE;
}

template <class Search>
BOOL find_close(HANDLE h) {
    if (!as<Search>(ks(), h, Search::kType)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return CloseHandle(h);
}

} // namespace
} // namespace wince

using namespace wince;

HANDLE FindFirstStore(PSTOREINFO info) { return find_first<StoreFindObj>(ks(), board_stores(), info); }
BOOL FindNextStore(HANDLE h, PSTOREINFO info) { return find_next<StoreFindObj>(h, info); }
BOOL FindCloseStore(HANDLE h) { return find_close<StoreFindObj>(h); }

HANDLE OpenStore(LPCWSTR device) {
    KernelState* st = ks();
    if (!st || !device) return SetLastError(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
    for (auto& d : board_stores()) {
        // Both sides are folded, so case does not matter; the first match in key order wins.
        if (fold(d.device) != fold(device)) continue;
        auto s = std::make_shared<StoreObj>();
        s->desc = std::move(d);
        return st->add_handle(s);
    }
    return SetLastError(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
}

HANDLE FindFirstPartition(HANDLE store, PPARTINFO info) {
    KernelState* st = ks();
    auto* s = as<StoreObj>(st, store, ObjType::Store);
    if (!s) return SetLastError(ERROR_INVALID_HANDLE), INVALID_HANDLE_VALUE;
    // The partition list is copied into the search, so the search goes on working if the store
    // handle is closed first.
    return find_first<PartFindObj>(st, s->desc.parts, info);
}
BOOL FindNextPartition(HANDLE h, PPARTINFO info) { return find_next<PartFindObj>(h, info); }
BOOL FindClosePartition(HANDLE h) { return find_close<PartFindObj>(h); }
