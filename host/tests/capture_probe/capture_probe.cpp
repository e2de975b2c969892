// capture_probe: sets one camera property through the camera driver
// ("CAM1:"). Command line "-c N [VALUE]": N picks one of 136 numbered
// requests; for request 131 (zoom) VALUE (10-80) replaces its value. The
// program writes no output and always ends with exit code 0.
#include <cstdlib>
#include <cstring>

#include "standin_devices.h"

// Turns a number on the command line into one property request to the camera driver. WinMain cuts
// and splits the line, opens the device and has build_table expand kGroups into g_table; send then
// lays the chosen entry out as a RequestRecord and passes it on. The table must be built before an
// entry is read from it. A number outside the table sends nothing, although the device has been
// opened by then.
DBGPARAM dpCurSettings = {u"CAPTURE_PROBE", {u"Errors"}, 0x1};

namespace {

constexpr GUID kVideoProcAmp = {0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID kCameraControl = {0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID kCamPrivate = {0xC6E13371, 0x30AD, 0x11DA, {0xA2, 0x8D, 0x01, 0xA1, 0xCA, 0x12, 0x8A, 0x57}};
constexpr DWORD kPropertySet = 2;   // property flags: set
constexpr DWORD kAuto = 1, kManual = 2;
// The counts in kGroups add up to exactly this. A group that is added or resized shifts every
// number after it, kZoomRequest included.
constexpr int kRequests = 136;
constexpr int kZoomRequest = 131;
constexpr size_t kMaxLine = 49;
constexpr int kMaxWords = 10;

struct Request {
    DWORD code;
    GUID set;
    DWORD id;
    DWORD flags;
    LONG value;
    DWORD value_flags;
    DWORD capabilities;
};
static_assert(sizeof(Request) == 40, "a request table entry is 40 bytes");

// What is sent: the entry from its property set on, then four zero bytes.
struct RequestRecord {
    GUID set;
    DWORD id;
    DWORD flags;
    LONG value;
    DWORD value_flags;
    DWORD capabilities;
    DWORD zero;
};
static_assert(sizeof(RequestRecord) == 40, "the request record is 40 bytes");

enum Set { kPrivate, kAmp, kControl };

// The longest group fills all 17 values. In a shorter one count marks where the used values end,
// and the rest are zero and not read.
struct Group {
    Set set;
    DWORD id;
    DWORD value_flags;
    int count;
    LONG values[17];
};

// The request table in number order: each group gives consecutive entries.
const Group kGroups[] = {
    {kPrivate, 0x0E, kAuto, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
    {kPrivate, 0x1C, kAuto, 4, {0, 1, 2, 3}},
    {kPrivate, 0x0F, kAuto, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
    {kPrivate, 0x1D, kAuto, 11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}},
    {kPrivate, 0x1E, kAuto, 7, {0, 1, 2, 3, 4, 5, 6}},
    {kPrivate, 0x11, kAuto, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
    {kPrivate, 0x1F, kAuto, 3, {0, 1, 2}},
    {kAmp, 0, kManual, 7, {0, 0, 0, -50, -100, 50, 100}},
    {kAmp, 1, kManual, 5, {0, -50, -100, 50, 100}},
    {kAmp, 3, kManual, 5, {0, -50, -100, 50, 100}},
    {kControl, 4, kManual, 7, {5, 10, 15, 20, 25, 50, 100}},
    {kAmp, 4, kAuto, 5, {0, -50, -100, 50, 100}},
    {kPrivate, 0x10, kAuto, 9, {-20, -15, -10, -5, 0, 5, 10, 15, 20}},
    {kPrivate, 0x1B, kAuto, 17, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {kPrivate, 0x23, kAuto, 3, {0, 1, 2}},
    {kPrivate, 0x1A, kAuto, 3, {2, 0, 1}},
    {kPrivate, 0x24, kAuto, 4, {0, 1, 2, 3}},
    {kPrivate, 0x25, kAuto, 2, {0, 1}},
    {kPrivate, 0x26, kAuto, 2, {0, 1}},
    {kPrivate, 0x27, kAuto, 4, {0, 1, 2, 3}},
    {kPrivate, 0x29, kAuto, 3, {0, 1, 2}},
    {kPrivate, 0x20, kAuto, 3, {1, 0, 2}},
    {kPrivate, 0x22, kAuto, 3, {0, 1, 2}},
    {kControl, 3, kManual, 1, {10}},
    {kPrivate, 0x28, kAuto, 4, {0, 1, 2, 3}},
};

Request g_table[kRequests];

void build_table() {
    int n = 0;
    for (const Group& g : kGroups) {
        // Numbers run on across groups: the seven entries of the first kAmp group are requests 49
        // to 55, so request 54 is its values[5], 50. The bound on n keeps the writes inside
        // g_table.
        for (int i = 0; i < g.count && n < kRequests; i++, n++) {
            Request& r = g_table[n];
            r.code = g.set == kPrivate ? IOCTL_CAM_PRIVATE_PROPERTY : IOCTL_CS_PROPERTY;
            r.set = g.set == kPrivate ? kCamPrivate : g.set == kAmp ? kVideoProcAmp : kCameraControl;
            r.id = g.id;
            r.flags = kPropertySet;
            r.value = g.values[i];
            r.value_flags = g.value_flags;
            r.capabilities = 0;
        }
    }
}

void send(HANDLE cam, const Request& r) {
    // The initialiser goes by position, so it must follow the member order of RequestRecord. The
    // entry's code is not part of the record because it travels as the control code of the call.
    RequestRecord rec{r.set, r.id, r.flags, r.value, r.value_flags, r.capabilities, 0};
    DWORD returned = 0;
    DeviceIoControl(cam, r.code, &rec, sizeof rec, nullptr, 0, &returned, nullptr);   // the answer is not looked at
}

} // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR cmdline, int) {
    char line[kMaxLine + 1] = {};
    size_t len = 0;
    // At most 49 characters are copied, which leaves the array's last zero as the terminator that
    // strtok needs. Only the low byte of each character is kept.
    for (const WCHAR* p = cmdline; p && *p && len < kMaxLine; p++) line[len++] = char(*p & 0xFF);
    if (len == 0) return 0;
    char* words[kMaxWords];
    int nwords = 0;
    // A run of separators counts as one, so "-c,0" and "-c  0" give the same two words.
    for (char* w = std::strtok(line, " ,\t\n"); w && nwords < kMaxWords; w = std::strtok(nullptr, " ,\t\n"))
        words[nwords++] = w;
    if (nwords < 2) return 0;
    // words[0] is the option word "-c".
    HANDLE cam = CreateFileW(u"CAM1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (cam == INVALID_HANDLE_VALUE) return 0;
    build_table();
    int number = std::atoi(words[1]);
    if (number == kZoomRequest) {
        if (nwords >= 3) {
            int value = std::atoi(words[2]);
            if (value >= 10 && value <= 80) {
                // The value is changed in a copy, so the table entry keeps its own 10. A value
                // outside 10 to 80, or none, sends nothing.
                Request r = g_table[kZoomRequest];
                r.value = value;
                send(cam, r);
            }
        }
    } else if (number >= 0 && number < kRequests) {
        send(cam, g_table[number]);
    }
    CloseHandle(cam);
    return 0;
}
