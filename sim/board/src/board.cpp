#include "board/board.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

namespace sim {

const char* proc_name(int proc) {
    switch (proc) {
    case kProcDsp: return "Halvo";
    case kProcAppM3: return "AppM3";
    case kProcSysM3: return "SysM3";
    case kProcMpu: return "MPU";
    }
    return "?";
}

Board::Board() : Board(Options{}) {}

namespace {
// One malloc arena for the process: with the order of execution fixed, heap
// addresses that reach a console are the same on every run.
int one_arena() { return mallopt(M_ARENA_MAX, 1); }
}  // namespace

Board::Board(const Options& opt) : echo_((one_arena(), opt.echo)) {
    if (opt.map_memory && !add_standard_memory(memory_, opt.tiled_size))
        fprintf(stderr, "board: the shared memory could not be mapped\n");
    devices_ = std::make_unique<Devices>(bus_, clock_, irq_[kProcSysM3], irq_[kProcAppM3], irq_[kProcMpu]);
}

Board::~Board() { stop_images(); }

uint32_t Board::bus_read(int master, uint32_t addr, unsigned bytes) { return bus_.read(master, addr, bytes); }
void Board::bus_write(int master, uint32_t addr, unsigned bytes, uint32_t value) {
    bus_.write(master, addr, bytes, value);
}

void Board::irq_attach(int proc, void (*notify)(void*), void* arg) { irq_[proc].attach(notify, arg); }
int Board::irq_take(int proc) { return irq_[proc].take(); }
void Board::irq_done(int proc, int line) { irq_[proc].done(line); }
void Board::irq_enable(int proc, int line, bool on) { irq_[proc].enable(line, on); }
bool Board::irq_is_enabled(int proc, int line) { return irq_[proc].enabled(line); }
void Board::irq_clear(int proc, int line) { irq_[proc].clear(line); }
void Board::irq_post(int proc, int line) { irq_[proc].post(line); }
bool Board::irq_is_pending(int proc, int line) { return irq_[proc].pending(line); }
bool Board::irq_any_pending(int proc) { return irq_[proc].any_pending(); }

void Board::console_write(int proc, const char* text, size_t len) {
    if (proc < 0 || proc >= kNumProcs) return;
    std::lock_guard lk(m_);
    console_[proc].append(text, len);
    if (!echo_) return;
    // Echo whole lines, each prefixed with the processor's name.
    std::string& part = partial_[proc];
    part.append(text, len);
    size_t pos;
    while ((pos = part.find('\n')) != std::string::npos) {
        std::string line = part.substr(0, pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        printf("[%s] %s\n", proc_name(proc), line.c_str());
        part.erase(0, pos + 1);
    }
    fflush(stdout);
}

void Board::processor_halted(int proc, int status, const char* reason) {
    if (proc < 0 || proc >= kNumProcs) return;
    {
        std::lock_guard lk(m_);
        status_[proc] = ProcStatus{true, status, reason ? reason : ""};
        if (echo_ && !partial_[proc].empty()) {
            printf("[%s] %s\n", proc_name(proc), partial_[proc].c_str());
            partial_[proc].clear();
        }
    }
}

bool Board::board_lock_try(int id) {
    if (id < 0 || id >= (int)locks_.size()) return false;
    bool expected = false;
    return locks_[id].compare_exchange_strong(expected, true, std::memory_order_acquire);
}

void Board::board_lock_release(int id) {
    if (id >= 0 && id < (int)locks_.size()) locks_[id].store(false, std::memory_order_release);
}

void* Board::host_view(uint32_t fw_addr) { return memory_.host_view(fw_addr); }

const char* Board::option(const char* name) {
    std::lock_guard lk(m_);
    auto it = options_.find(name ? name : "");
    return it == options_.end() ? nullptr : it->second.c_str();
}

void Board::set_option(const std::string& name, const std::string& value) {
    {
        std::lock_guard lk(m_);
        options_[name] = value;
    }
    if (name == "sched.seed") clock_.set_seed(strtoull(value.c_str(), nullptr, 0));
}

std::string Board::console(int proc) {
    std::lock_guard lk(m_);
    return console_[proc];
}

void Board::clear_console(int proc) {
    std::lock_guard lk(m_);
    console_[proc].clear();
}

ProcStatus Board::status(int proc) {
    std::lock_guard lk(m_);
    return status_[proc];
}

bool Board::run_until(const std::function<bool()>& pred, uint64_t deadline_ns) {
    ActiveScope scope(clock_, "run_until");
    return clock_.run_until(pred, deadline_ns);
}

bool Board::wait_halted(int proc, uint64_t deadline_ns) {
    return run_until([&] { return status(proc).halted; }, deadline_ns);
}

bool Board::load_image(int proc, const std::string& path, std::string* error) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (error) *error = dlerror();
        return false;
    }
    auto start = reinterpret_cast<int (*)(Services*, int)>(dlsym(h, "corvan_image_start"));
    auto stop = reinterpret_cast<void (*)()>(dlsym(h, "corvan_image_stop"));
    if (!start || !stop) {
        if (error) *error = path + ": no corvan_image_start/corvan_image_stop entry";
        dlclose(h);
        return false;
    }
    images_[proc] = Image{h, start, stop, false};
    return true;
}

bool Board::start_image(int proc) {
    Image& im = images_[proc];
    if (!im.handle || im.started) return false;
    ActiveScope scope(clock_, "start");
    im.started = true;
    return im.start(this, proc) == 0;
}

void Board::stop_images() {
    ActiveScope scope(clock_, "stop");
    for (auto& im : images_) {
        if (im.handle && im.started) im.stop();
        im.started = false;
    }
    clock_.stop_host_threads();
    // Images stay loaded: a later board of this process loads them again.
}

} // namespace sim
