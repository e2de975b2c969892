// The tiled-memory client: the driver's function table when it gives one,
// else its I/O controls on the open device.
#include "filters/tiled_memory.h"

#include <cstring>

namespace {

// Reaches the tiled-memory driver by one of two routes, chosen per call: a non-zero context word
// means the driver filled its function table, zero means requests go through DeviceIoControl.
// TiledMemoryOpen settles the route once, and the client must stay alive until TiledMemoryClose.
// This helper serves the allocations on the second route and turns a failed request into address
// 0.
DWORD ioctl_addr(TiledMemoryClient* c, DWORD code, const void* in, DWORD inBytes) {
    DWORD addr = 0, got = 0;
    if (!DeviceIoControl(c->hDevice, code, const_cast<void*>(in), inBytes, &addr, sizeof addr, &got, nullptr))
        return 0;
    return addr;
}

// The input is just the 4-byte address; out may be null with a size of 0 for requests that return
// no record.
BOOL ioctl_bool(TiledMemoryClient* c, DWORD code, DWORD addr, void* out, DWORD outBytes) {
    DWORD got = 0;
    return DeviceIoControl(c->hDevice, code, &addr, sizeof addr, out, outBytes, &got, nullptr) ? TRUE : FALSE;
}

// Copying bytes lets a field sit at any offset of the byte record without alignment or aliasing
// trouble.
void put(uint8_t* rec, uint32_t ofs, DWORD v) { memcpy(rec + ofs, &v, 4); }

}  // namespace

TiledMemoryClient* TiledMemoryOpen() {
    HANDLE h = CreateFileW(u"PRQ1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) return nullptr;
    auto* c = static_cast<TiledMemoryClient*>(LocalAlloc(LPTR, sizeof(TiledMemoryClient)));
    if (!c) {
        CloseHandle(h);
        return nullptr;
    }
    DWORD got = 0;
    // The driver may fill only the first 40 bytes, the ten words of the table. hDevice lies at
    // offset 40, beyond them, and is stored afterwards. On failure the words are cleared again,
    // since a leftover non-zero context would select the table.
    if (!DeviceIoControl(h, IOCTL_GET_DRIVER_INTERFACE, const_cast<GUID*>(&DEVICE_IFC_PRQ_GUID), sizeof(GUID), c, 40,
                         &got, nullptr))
        memset(c, 0, 40);   // no table: the I/O controls serve
    c->hDevice = h;
    return c;
}

void TiledMemoryClose(TiledMemoryClient* c) {
    if (!c) return;
    // The handle is stored in the client, so it is closed before the memory is freed.
    if (c->hDevice) CloseHandle(c->hDevice);
    LocalFree(c);
}

DWORD TiledMemoryAlloc2D(TiledMemoryClient* c, DWORD format, DWORD width, DWORD height, DWORD flags) {
    if (!c) return 0;
    if (c->context) return c->Alloc2D(c->context, format, width, height, flags);
    // Fields not set below go to the driver as zero.
    uint8_t req[PRQ_ALLOC2D_REQ_SIZE] = {};
    put(req, PRQ_ALLOC2D_FORMAT, format);
    put(req, PRQ_ALLOC2D_WIDTH, width);
    put(req, PRQ_ALLOC2D_HEIGHT, height);
    put(req, PRQ_ALLOC2D_FLAGS, flags);
    return ioctl_addr(c, IOCTL_PRQ_ALLOC_2D, req, sizeof req);
}

BOOL TiledMemoryFree2D(TiledMemoryClient* c, DWORD addr) {
    if (!c) return FALSE;
    if (c->context) return c->Free2D(c->context, addr);
    return ioctl_bool(c, IOCTL_PRQ_FREE_2D, addr, nullptr, 0);
}

// info must have room for PRQ_MAP2D_INFO_SIZE bytes. The I/O control passes that limit on; the
// table call carries no size.
BOOL TiledMemoryMap2D(TiledMemoryClient* c, DWORD addr, void* info) {
    if (!c) return FALSE;
    if (c->context) return c->Map2D(c->context, addr, info);
    return ioctl_bool(c, IOCTL_PRQ_MAP_2D, addr, info, PRQ_MAP2D_INFO_SIZE);
}

BOOL TiledMemoryUnmap2D(TiledMemoryClient* c, DWORD addr) {
    if (!c) return FALSE;
    if (c->context) return c->Unmap2D(c->context, addr);
    return ioctl_bool(c, IOCTL_PRQ_UNMAP_2D, addr, nullptr, 0);
}

DWORD TiledMemoryAlloc1D(TiledMemoryClient* c, DWORD size) {
    if (!c) return 0;
    // The table's last argument is passed as 0; the request record below carries the size alone.
    if (c->context) return c->Alloc1D(c->context, size, 0);
    uint8_t req[PRQ_ALLOC1D_REQ_SIZE] = {};
    put(req, PRQ_ALLOC1D_SIZE, size);
    return ioctl_addr(c, IOCTL_PRQ_ALLOC_1D, req, sizeof req);
}

BOOL TiledMemoryMap1D(TiledMemoryClient* c, DWORD addr, void* info) {
    if (!c) return FALSE;
    if (c->context) return c->Map1D(c->context, addr, info);
    return ioctl_bool(c, IOCTL_PRQ_MAP_1D, addr, info, PRQ_MAP1D_INFO_SIZE);
}

BOOL TiledMemoryFree1D(TiledMemoryClient* c, DWORD addr) {
    if (!c) return FALSE;
    if (c->context) return c->Free1D(c->context, addr);
    return ioctl_bool(c, IOCTL_PRQ_FREE_1D, addr, nullptr, 0);
}
