// The tiled-memory client: the small layer through which the filter
// libraries reach the tiled-memory driver "PRQ1:". It prefers the driver's
// in-process function table and falls back to the driver's I/O controls on
// the open device when the driver gives no table. Every library that links
// it gets its own copy.
//
// An address is the u32 tiled-memory address that the components receive
// (0 = failure). Closing: the owner closes hDevice and frees the client
// with LocalFree.
#pragma once
#include <cstddef>
#include <cstdint>

#include "com/com.h"

extern "C++" {

// The driver's table (words 0 to 9) and the open device (word 10).
struct TiledMemoryClient {
    DWORD context;   // 0: no table, the I/O controls are used
    DWORD(*Alloc2D)(DWORD ctx, DWORD format, DWORD width, DWORD height, DWORD flags);
    BOOL (*Free2D)(DWORD ctx, DWORD addr);
    void* reserved3;
    BOOL (*Map2D)(DWORD ctx, DWORD addr, void* info);
    BOOL (*Unmap2D)(DWORD ctx, DWORD addr);
    DWORD (*Alloc1D)(DWORD ctx, DWORD size, DWORD zero);
    BOOL (*Map1D)(DWORD ctx, DWORD addr, void* info);
    BOOL (*Free1D)(DWORD ctx, DWORD addr);
    void* reserved9;
    HANDLE hDevice;
};
static_assert(sizeof(TiledMemoryClient) == 44);
static_assert(offsetof(TiledMemoryClient, hDevice) == 40);

}

#define IOCTL_GET_DRIVER_INTERFACE 0x220400u
#define IOCTL_PRQ_ALLOC_2D 0x221C00u
#define IOCTL_PRQ_FREE_2D 0x221C04u
#define IOCTL_PRQ_MAP_2D 0x221C0Cu
#define IOCTL_PRQ_UNMAP_2D 0x221C10u
#define IOCTL_PRQ_ALLOC_1D 0x221C14u
#define IOCTL_PRQ_MAP_1D 0x221C18u
#define IOCTL_PRQ_FREE_1D 0x221C1Cu

// Request and info records of the I/O controls (byte offsets).
#define PRQ_ALLOC2D_REQ_SIZE 104u
#define PRQ_ALLOC2D_FORMAT 4u
#define PRQ_ALLOC2D_WIDTH 12u
#define PRQ_ALLOC2D_HEIGHT 16u
#define PRQ_ALLOC2D_FLAGS 60u
#define PRQ_MAP2D_INFO_SIZE 104u
#define PRQ_MAP2D_LUMA 64u
#define PRQ_MAP2D_CHROMA 84u
#define PRQ_MAP2D_WIDTH 12u    // the pair's width and height, as allocated
#define PRQ_MAP2D_HEIGHT 16u
#define PRQ_ALLOC1D_REQ_SIZE 16u
#define PRQ_ALLOC1D_SIZE 4u
#define PRQ_MAP1D_INFO_SIZE 16u
#define PRQ_MAP1D_CPU 8u
// The block's length in bytes (0 from a driver that does not say it).
#define PRQ_MAP1D_SIZE 12u
// The only two-dimensional format: an NV12 pair (luma, then h/2 chroma lines).
#define PRQ_FORMAT_NV12 5u
// Lines of a mapped two-dimensional plane are this far apart.
#define PRQ_MAP_PITCH 4096u

// {EDE6BB10-D844-4639-A7B6-CA199CD9EB22}
inline constexpr GUID DEVICE_IFC_PRQ_GUID = {0xEDE6BB10, 0xD844, 0x4639, {0xA7, 0xB6, 0xCA, 0x19, 0x9C, 0xD9, 0xEB, 0x22}};

TiledMemoryClient* TiledMemoryOpen();
DWORD TiledMemoryAlloc2D(TiledMemoryClient* c, DWORD format, DWORD width, DWORD height, DWORD flags);
BOOL TiledMemoryFree2D(TiledMemoryClient* c, DWORD addr);
BOOL TiledMemoryMap2D(TiledMemoryClient* c, DWORD addr, void* info);   // 104-byte info
BOOL TiledMemoryUnmap2D(TiledMemoryClient* c, DWORD addr);
DWORD TiledMemoryAlloc1D(TiledMemoryClient* c, DWORD size);
BOOL TiledMemoryMap1D(TiledMemoryClient* c, DWORD addr, void* info);   // 16-byte info
BOOL TiledMemoryFree1D(TiledMemoryClient* c, DWORD addr);
// Closes the device and frees the client (null does nothing).
void TiledMemoryClose(TiledMemoryClient* c);
