// volume_check: lists every store of the storage manager and every
// partition on it to the debug output; changes nothing. Exit code 0.
#include "wince/platform.h"

// Walks the stores in an outer find-first/find-next loop and, for each one, opens it by device
// name and walks its partitions in an inner loop of the same form. Each field goes to the debug
// output as one line. The first failure to open a store or to find a partition in it stops the
// outer loop, yet the closing line is still printed and the exit code stays 0.
DBGPARAM dpCurSettings = {u"VOLUME_CHECK", {u"Errors"}, 0x1};

namespace {

// Lists the store's partitions; false when there are none to find.
bool list_partitions(HANDLE store) {
    NKDbgPrintfW(u"VOLUME_CHECK: Enumerating partitions :\r\n");
    PARTINFO part{};
    // The search checks cbSize against the record's size, so it must be set before the first call.
    part.cbSize = sizeof part;
    HANDLE search = FindFirstPartition(store, &part);
    if (search == INVALID_HANDLE_VALUE) {
        NKDbgPrintfW(u"VOLUME_CHECK: Failed to open partitions; error = %u\r\n", unsigned(GetLastError()));
        return false;
    }
    do {
        NKDbgPrintfW(u"VOLUME_CHECK:     szPartitionName:%s\r\n", part.szPartitionName);
        NKDbgPrintfW(u"VOLUME_CHECK:     szVolumeName:%s\r\n", part.szVolumeName);
        NKDbgPrintfW(u"VOLUME_CHECK:     szFileSys:%s\r\n", part.szFileSys);
        // Only the low 32 bits are printed, to match %x: 0x300000005 sectors appear as 0x5.
        NKDbgPrintfW(u"VOLUME_CHECK:     snNumSectors:0x%x\r\n", unsigned(part.snNumSectors & 0xFFFFFFFFu));
        NKDbgPrintfW(u"VOLUME_CHECK:     dwAttributes:0x%x\r\n", unsigned(part.dwAttributes));
        NKDbgPrintfW(u"VOLUME_CHECK:     bPartType:0x%x\r\n", unsigned(part.bPartType));
        part.cbSize = sizeof part;
    } while (FindNextPartition(search, &part));
    FindClosePartition(search);
    return true;
}

// Lists the stores; false when a failure ends the listing.
bool list_stores() {
    STOREINFO store{};
    store.cbSize = sizeof store;
    HANDLE search = FindFirstStore(&store);
    if (search == INVALID_HANDLE_VALUE) {
        NKDbgPrintfW(u"VOLUME_CHECK: Failed to open first store; error = %u\r\n", unsigned(GetLastError()));
        return false;
    }
    bool ok = true;
    do {
        NKDbgPrintfW(u"VOLUME_CHECK: ------- Store %s (%s) -------\r\n", store.szDeviceName, store.szStoreName);
        NKDbgPrintfW(u"VOLUME_CHECK: store:szDeviceName:%s\r\n", store.szDeviceName);
        NKDbgPrintfW(u"VOLUME_CHECK: store:szStoreName:%s\r\n", store.szStoreName);
        NKDbgPrintfW(u"VOLUME_CHECK: store:dwDeviceClass:0x%x\r\n", unsigned(store.dwDeviceClass));
        NKDbgPrintfW(u"VOLUME_CHECK: store:dwDeviceType:0x%x\r\n", unsigned(store.dwDeviceType));
        NKDbgPrintfW(u"\r\n");
        HANDLE h = OpenStore(store.szDeviceName);
        if (h == INVALID_HANDLE_VALUE) {
            NKDbgPrintfW(u"VOLUME_CHECK: Failed to open store %s; error = %u\r\n", store.szDeviceName,
                         unsigned(GetLastError()));
            ok = false;
            break;
        }
        // A store without partitions ends the whole listing.
        ok = list_partitions(h);
        // Closed before the result is tested, so the handle is released on both paths.
        CloseHandle(h);
        // Leaves through the break, not a return, so that FindCloseStore below still ends the
        // search.
        if (!ok) break;
        store.cbSize = sizeof store;
    } while (FindNextStore(search, &store));
    FindCloseStore(search);
    return ok;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    // The result is ignored on purpose of the exit code: a board without stores also ends with 0.
    list_stores();
    NKDbgPrintfW(u"VOLUME_CHECK: Closing\r\n");
    return 0;
}
