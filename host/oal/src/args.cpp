// Boot arguments ("ARGS" 1.1 at the start of RAM) and the debug transport.
#include "oal_internal.h"

namespace oal {

namespace {
// The block's words, read once at the first successful query (RAM is
// reached through the kernel's translation, never by pointer).
struct Args {
    UINT32 words[10];
} g_args;
bool g_built = false;
char g_deviceName[24];
uint8_t g_uniqueId[16];
UINT32 g_entropy[2];
uint8_t g_mac[6];
} // namespace

void* OALArgsQuery(UINT32 type) {
    OALMSG(ZONE_ARGS | ZONE_FUNCTION, (u"+OALArgsQuery(%d)\r\n", type));
    UINT32 va = OALPAtoCA(0x80000000);
    UINT32 ver = INREG32(va + 4);
    if (INREG32(va) != 0x53475241 || (ver & 0xFFFF) != 1 || (ver >> 16) != 1) {
        OALMSG(ZONE_ARGS, (u"OALArgsQuery(): Unexpected signature or version\r\n"));
        return nullptr;
    }
    if (!g_built) {
        for (UINT32 i = 0; i < 10; ++i) g_args.words[i] = INREG32(va + 4 * i);
        UINT32 id = g_args.words[4];
        const char prefix[] = "MVK7710-";
        for (int i = 0; i < 24; ++i) g_deviceName[i] = 0;
        for (int i = 0; i < 8; ++i) g_deviceName[i] = prefix[i];
        for (int i = 0; i < 8; ++i) g_deviceName[8 + i] = "0123456789ABCDEF"[(id >> (28 - 4 * i)) & 0xF];
        const uint8_t head[8] = {0, 0, 0, 0, 0x77, 0x10, 0x01, 0x08};
        for (int i = 0; i < 8; ++i) g_uniqueId[i] = head[i];
        for (int i = 8; i < 12; ++i) g_uniqueId[i] = 0;
        for (int i = 0; i < 4; ++i) g_uniqueId[12 + i] = uint8_t(id >> (24 - 8 * i));
        g_entropy[0] = id;
        g_entropy[1] = ~id;
        g_mac[0] = 0x00;
        g_mac[1] = 0x24;
        for (int i = 0; i < 4; ++i) g_mac[2 + i] = uint8_t(id >> (24 - 8 * i));
        g_built = true;
    }
    void* p = nullptr;
    switch (type) {
    case 1: p = g_deviceName; break;
    case 2: p = &g_args.words[6]; break;
    case 3: p = g_uniqueId; break;
    case 5: p = &g_args.words[2]; break;
    case 64: p = &g_args.words[3]; break;
    case 65: p = g_entropy; break;
    case 66: p = g_mac; break;
    default: break;
    }
    OALMSG(ZONE_ARGS | ZONE_FUNCTION, (u"-OALArgsQuery(pData = 0x%08x)\r\n", unsigned(uintptr_t(p))));
    return p;
}

// IOCTL_HAL_GET_KITL_TYPE. The type is a 4-byte word: a shorter output
// gets FALSE with last error 122 (87 for a null output with a size) and
// nothing is written past it.
BOOL OALGetKitlType(UINT32, void*, UINT32, void* out, UINT32 outSize, UINT32* outUsed) {
    OALLog(u"OALGetKitlType \r\n");
    if (!out && outSize) {
        SetLastError(87);
        return FALSE;
    }
    if (out && outSize < 4) {
        SetLastError(122);
        return FALSE;
    }
    if (out) {
        OALArgsQuery(2);
        UINT32 type = g_built ? g_args.words[9] : 0;
        __builtin_memcpy(out, &type, 4);
    }
    if (outUsed) *outUsed = 4;
    return TRUE;
}

} // namespace oal
