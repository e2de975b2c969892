// storage_bench: the harness test DLL that measures file write and read
// throughput on a storage card or in RAM, with the load of each processor
// core (at most four) while the file is written and read.
//
// Options (after the verbosity): -temp "\Temp\sdhc_test_file.txt",
// -sd "Storage Card\sdhc_test_file.txt", -sd2 "Storage Card2\...";
// the last one wins; with no argument the storage card's file is used, and
// with arguments that are none of these no file is chosen (every run then
// fails at its first open).
#include <chrono>

#include "test_shell.h"

DBGPARAM dpCurSettings = {u"STORAGE_BENCH", {u"Errors"}, 0x1};

namespace {

constexpr DWORD kFileBytes = 51200000;
constexpr DWORD kBufferBytes = 2048000;
constexpr int kRuns = 5;
constexpr DWORD kMaxCores = 4;
constexpr DWORD kFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING;

LPCWSTR g_path = nullptr;

struct Measurement {
    double write_load[kMaxCores];
    double write_rate;
    double read_load[kMaxCores];
    double read_rate;
};

// The loads are figures of board time (the cores' idle time); the transfer
// rates are of wall time, since file work takes no board time.
struct Snapshot {
    DWORD tick;
    DWORD idle[kMaxCores];
    std::chrono::steady_clock::time_point wall;
};

Snapshot take(DWORD cores) {
    Snapshot s{};
    s.tick = GetTickCount();
    s.wall = std::chrono::steady_clock::now();
    for (DWORD c = 0; c < cores; c++) {
        DWORD ms = 0;
        s.idle[c] = CeGetIdleTimeEx(c + 1, &ms) ? ms : 0;
    }
    return s;
}

// Load of each core: 1 - idle time gained / time elapsed (0 when no time
// passed).
void loads(const Snapshot& a, const Snapshot& b, DWORD cores, double* out) {
    DWORD elapsed = b.tick - a.tick;
    for (DWORD c = 0; c < cores; c++)
        out[c] = elapsed ? 1.0 - double(b.idle[c] - a.idle[c]) / double(elapsed) : 0.0;
}

// Bytes per second of wall time (0 when no time passed).
double rate(const Snapshot& a, const Snapshot& b) {
    double elapsed = std::chrono::duration<double>(b.wall - a.wall).count();
    return elapsed > 0 ? double(kFileBytes) / elapsed : 0.0;
}

LPCWSTR shown_path() { return g_path ? g_path : u""; }

bool open_failed() {
    NKDbgPrintfW(u"Cannot open %s\r\n", shown_path());
    return false;
}

bool one_run(DWORD cores, Measurement* m) {
    NKDbgPrintfW(u"Test file: %s\r\n", shown_path());
    auto* buf = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, kBufferBytes));
    if (!buf) return false;
    for (DWORD i = 0; i < kBufferBytes; i++) buf[i] = BYTE(i % 256);
    bool ok = false;
    HANDLE f = CreateFileW(shown_path(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, kFlags, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        CloseHandle(f);
        f = CreateFileW(shown_path(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, kFlags, nullptr);
    }
    if (f == INVALID_HANDLE_VALUE) {
        open_failed();
        LocalFree(buf);
        return false;
    }
    Snapshot a = take(cores);
    DWORD total = 0;
    bool written = true;
    while (total < kFileBytes) {
        DWORD done = 0;
        if (!WriteFile(f, buf, kBufferBytes, &done, nullptr) || done != kBufferBytes) {
            written = false;
            break;
        }
        total += done;
    }
    Snapshot b = take(cores);
    CloseHandle(f);
    if (written) {
        NKDbgPrintfW(u"Finished writing file\r\n");
        loads(a, b, cores, m->write_load);
        m->write_rate = rate(a, b);
        Sleep(1000);
        f = CreateFileW(shown_path(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, kFlags, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            open_failed();
        } else {
            a = take(cores);
            total = 0;
            bool read = true;
            while (total < kFileBytes) {
                DWORD done = 0;
                if (!ReadFile(f, buf, kBufferBytes, &done, nullptr) || done != kBufferBytes) {
                    read = false;
                    break;
                }
                total += done;
            }
            b = take(cores);
            CloseHandle(f);
            if (read) {
                NKDbgPrintfW(u"Finished reading file\r\n");
                Sleep(1000);
                loads(a, b, cores, m->read_load);
                m->read_rate = rate(a, b);
                ok = true;
            }
        }
    }
    LocalFree(buf);
    if (ok) DeleteFileW(shown_path());   // a failed run leaves the file in place
    return ok;
}

INT file_copy_load(UINT msg, TPPARAM param, LPFUNCTION_TABLE_ENTRY entry) {
    int answer = TestProcStandardAnswer(msg, param, entry);
    if (answer >= 0) return answer;
    TestLogMessage(u"Read and write %d-byte file from/to SDHC flash drive multiple times.\r\n", int(kFileBytes));
    DWORD cores = CeGetTotalProcessors();
    if (cores > kMaxCores) cores = kMaxCores;
    double wmin = 10.0, wmax = 0.0, wsum = 0.0, rmin = 10.0, rmax = 0.0, rsum = 0.0, wrate = 0.0, rrate = 0.0;
    for (int run = 0; run < kRuns; run++) {
        Measurement m{};
        if (!one_run(cores, &m)) {
            NKDbgPrintfW(u"test failed\r\n");
            TestLogMessage(u" SDHC test failed\r\n");
            return TPR_FAIL;
        }
        TestLogMessage(u"\r\n SDHC host test number %d\r\n", run);
        for (DWORD c = 0; c < cores; c++)
            TestLogMessage(u"   CPU core #%d:  read CPU load %.2f  write CPU load %.2f\r\n", int(c), m.read_load[c],
                           m.write_load[c]);
        double w = m.write_load[0], r = m.read_load[0];
        wmin = w < wmin ? w : wmin;
        wmax = w > wmax ? w : wmax;
        wsum += w;
        rmin = r < rmin ? r : rmin;
        rmax = r > rmax ? r : rmax;
        rsum += r;
        wrate += m.write_rate;
        rrate += m.read_rate;
    }
    TestLogMessage(u" SDHC host write total first CPU core load:  min:%f  max:%f  avg:%f\r\n", wmin, wmax, wsum / kRuns);
    TestLogMessage(u" SDHC host average write transfer rate:  %.2f (bytes/sec)\r\n", wrate / kRuns);
    TestLogMessage(u" SDHC host read total first CPU core load:  min:%f  max:%f  avg:%f\r\n", rmin, rmax, rsum / kRuns);
    TestLogMessage(u" SDHC host average read transfer rate:  %.2f (bytes/sec)\r\n", rrate / kRuns);
    return TPR_PASS;
}

BOOL read_options(int argc, LPWSTR* argv) {
    g_path = argc == 0 ? u"Storage Card\\sdhc_test_file.txt" : nullptr;
    for (int i = 0; i < argc; i++) {
        if (argv[i][0] != u'-') continue;
        LPCWSTR o = argv[i] + 1;
        if (_wcsicmp(o, u"temp") == 0) g_path = u"\\Temp\\sdhc_test_file.txt";
        else if (_wcsicmp(o, u"sd") == 0) g_path = u"Storage Card\\sdhc_test_file.txt";
        else if (_wcsicmp(o, u"sd2") == 0) g_path = u"Storage Card2\\sdhc_test_file.txt";
    }
    return TRUE;
}

FUNCTION_TABLE_ENTRY g_tests[] = {
    {u"File copy: CPU load measurement", 0, 0, 1, file_copy_load},
    {nullptr, 0, 0, 0, nullptr},
};

} // namespace

const TestSuite g_test_suite = {u"storage_bench", g_tests, read_options};
