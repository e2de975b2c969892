// Boot time of a board description (by default the main board): wall time
// from the start of a fresh emulator process running the board runner to
// the host link's "link: attached to AppM3", beside a fresh emulator
// process that only opens the same images (dlopen, RTLD_NOW | RTLD_LOCAL)
// and ends: the processor images and every module the boot loads before
// that line, in the order the dynamic loader starts them (found by one
// untimed boot with the loader's LD_DEBUG=files report). The two take
// turns, one untimed turn each first; the figures are medians of the timed
// turns with their range.
//
// Usage: boot_bench [DESCRIPTION]
//        boot_bench --open-only IMAGE...   (the peer's turn; used by itself)
#include <dlfcn.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/bench_rounds.h"

namespace {

constexpr const char* kAttached = "link: attached to AppM3";

// The emulator's command line (from the build, its words joined by '|'),
// then the program's.
std::vector<std::string> emulated(const std::vector<std::string>& args) {
    std::vector<std::string> cmd;
    std::stringstream ss(BOOT_BENCH_EMULATOR);
    std::string item;
    while (std::getline(ss, item, '|'))
        if (!item.empty()) cmd.push_back(item);
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

using Clock = std::chrono::steady_clock;

// Starts cmd with its output on a terminal (so that the program's output
// is line-buffered and each line arrives when it is printed); returns the
// child's pid, or -1.
pid_t spawn(const std::vector<std::string>& cmd, int* out) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return -1;
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    *out = master;
    return pid;
}

// Seconds from the start of cmd until a line of its output holds `marker`
// (then it is stopped), or until it ends when marker is null; -1 when it
// ended without the marker or failed.
double time_until(const std::vector<std::string>& cmd, const char* marker) {
    auto t0 = Clock::now();
    int fd = -1;
    pid_t pid = spawn(cmd, &fd);
    if (pid < 0) return -1;
    std::string text;
    char buf[4096];
    double found = -1;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        if (marker && text.find(marker) != std::string::npos) {
            found = std::chrono::duration<double>(Clock::now() - t0).count();
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!marker && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        found = std::chrono::duration<double>(Clock::now() - t0).count();
    if (found < 0) std::fprintf(stderr, "boot_bench: %s\n%s\n", cmd.back().c_str(), text.c_str());
    return found;
}

// The processor images a description names ("processor NAME IMAGE").
std::vector<std::string> images_of(const std::string& desc) {
    std::vector<std::string> images;
    std::ifstream in(desc);
    std::string dir = desc.find('/') == std::string::npos ? "." : desc.substr(0, desc.rfind('/'));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw, name, image;
        if (ls >> kw && kw == "processor" && ls >> name >> image)
            images.push_back(image[0] == '/' ? image : dir + "/" + image);
    }
    return images;
}

// The objects the boot of cmd starts before a line holds `marker`, in the
// loader's order: the files of its "calling init: PATH" lines that still
// exist (a module's private copy is gone once loaded; *copies counts them).
std::vector<std::string> loaded_before(const std::vector<std::string>& cmd, const char* marker, int* copies) {
    std::vector<std::string> files;
    int fd = -1;
    pid_t pid = spawn(cmd, &fd);
    if (pid < 0) return files;
    std::string text;
    char buf[4096];
    size_t done = 0;
    bool found = false;
    while (!found) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        for (size_t nl; (nl = text.find('\n', done)) != std::string::npos; done = nl + 1) {
            std::string line = text.substr(done, nl - done);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find(marker) != std::string::npos) { found = true; break; }
            static const char kInit[] = "calling init: ";
            size_t at = line.find(kInit);
            if (at == std::string::npos) continue;
            files.push_back(line.substr(at + sizeof kInit - 1));
        }
    }
    kill(pid, SIGKILL);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!found) return {};
    std::vector<std::string> kept;
    for (const auto& f : files)
        if (access(f.c_str(), R_OK) == 0) kept.push_back(f);
        else ++*copies;
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !std::strcmp(argv[1], "--open-only")) {
        for (int i = 2; i < argc; ++i)
            if (!dlopen(argv[i], RTLD_NOW | RTLD_LOCAL)) {
                std::fprintf(stderr, "boot_bench: %s\n", dlerror());
                return 1;
            }
        return 0;
    }
    std::string desc = argc > 1 ? argv[1] : BOOT_BENCH_MAIN_BOARD;
    std::vector<std::string> images = images_of(desc);
    if (images.empty()) {
        std::fprintf(stderr, "boot_bench: %s names no processor image\n", desc.c_str());
        return 2;
    }
    std::vector<std::string> boot = emulated({BOOT_BENCH_RUNNER, "--set", "app.autostart=0", desc});
    // The same boot with the loader's report of the files it starts.
    std::vector<std::string> traced = emulated({});
    traced.insert(traced.end(), {"-E", "LD_DEBUG=files", BOOT_BENCH_RUNNER, "--set", "app.autostart=0", desc});
    int copies = 0;
    std::vector<std::string> loaded = loaded_before(traced, kAttached, &copies);
    if (loaded.empty()) {
        std::fprintf(stderr, "boot_bench: cannot list what the boot loads; the peer opens the processor images\n");
        loaded = images;
    }
    std::vector<std::string> open = {BOOT_BENCH_SELF, "--open-only"};
    open.insert(open.end(), loaded.begin(), loaded.end());
    open = emulated(open);
    std::vector<std::vector<double>> s;
    if (!sim::run_rounds({[&] { return time_until(boot, kAttached); }, [&] { return time_until(open, nullptr); }},
                         sim::kBenchRounds, &s))
        return 1;
    std::printf("board %s\n", desc.c_str());
    std::printf("process start to \"%s\": ", kAttached);
    sim::print_figure("%.3f", sim::round_figure(s[0]));
    std::printf(" s of wall time\n");
    std::printf("process start to the end of a process that only opens the %zu images the boot starts before that "
                "line (its %zu processor images, the modules and libraries; %d private module copies not counted): ",
                loaded.size(), images.size(), copies);
    sim::print_figure("%.3f", sim::round_figure(s[1]));
    std::printf(" s\n");
    std::printf("ratio boot / opening the images: ");
    sim::print_figure("%.2f", sim::round_figure(sim::round_ratios(s[0], s[1])));
    std::printf("\n");
    return 0;
}
