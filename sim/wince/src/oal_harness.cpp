// The kernel harness: see wince/oal_harness.h.
#include "wince/oal_harness.h"

#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "kstate.h"
#include "soc/host_devices.h"

namespace wince {

namespace {

constexpr uint32_t kRamBase = 0x80000000, kRamSize = 512u << 20;
constexpr uint32_t kDataPageVa = 0xFFFFC000, kL1Va = 0xFFFD0000;
constexpr uint32_t kL1Pa = 0x80004000;  // where the first-level table sits in RAM

thread_local int t_core = 0;
thread_local bool t_kernel0 = false;  // core 0's kernel thread

// Faults inside a handler: a per-thread jump buffer that the signal
// handler returns to.
thread_local sigjmp_buf* t_fault_jmp = nullptr;
void on_fault(int sig, siginfo_t*, void*) {
    if (t_fault_jmp) siglongjmp(*t_fault_jmp, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}
void install_fault_handler() {
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%X", v);
    return b;
}

uint32_t opt_u32(sim::Services& svc, const char* name, uint32_t def) {
    const char* v = svc.option(name);
    return v ? uint32_t(strtoul(v, nullptr, 0)) : def;
}

} // namespace

struct KernelHarness::Impl : Service {
    KernelHarness* h;
    Kernel& k;
    sim::Services& svc;
    sim::HostDevices* dev;
    void* lib = nullptr;
    std::map<uint32_t, uint32_t> ram;       // RAM words (sparse)
    std::map<uint32_t, uint32_t> data_page; // kernel data page words
    uint32_t l1[4096] = {};                 // first-level table, one section per MB
    std::vector<uint32_t> devtab;           // the layer's device table, copied
    std::vector<std::string> log;
    bool booting = false;
    uint32_t cp[2][oal::kCpCount] = {};
    int intr_off[2] = {};
    std::map<DWORD, HANDLE> bound;          // SYSINTR -> event
    std::unique_ptr<sim::WaitQueue> wfi_q;
    std::unique_ptr<sim::BoardThread> core0, core1;
    // The second core: its boot address (ROM service 0x105), whether its
    // kernel continuation runs, the inter-processor commands queued for
    // each core, and each core's maintenance counts.
    uint32_t boot_addr1 = 0;
    bool online[2] = {true, false};
    bool parked[2] = {};
    std::deque<std::pair<uint32_t, uint32_t>> ipi_cmds[2];
    uint64_t maint_counts[2][oal::kMaintCount] = {};
    std::unique_ptr<sim::WaitQueue> park_q, done_q;
    // A call that another thread asked core 0's kernel thread to make
    // (the suspend, a test's call of a layer routine that must run on the
    // core itself), and whether it is still running there.
    std::function<void()> core0_call;
    bool core0_calling = false;
    std::function<void(int)> power_loss_hook;
    std::string cpu_prefix() const { return t_core ? "cpu1 " : "cpu "; }
    std::function<void(KernelHarness&)> before;
    uint32_t ccsidr = (255u << 13) | (3u << 3) | 1u;  // L1: 32 KB, 4 ways, 32-byte lines
    bool stop = false;
    // Deadlines of the kernel's timed waits; the earliest is the reschedule
    // time, which core 0's kernel thread reports to the layer when it
    // changes (resched_dirty).
    std::multiset<uint64_t> deadlines;
    bool resched_dirty = false;
    // The host link stack's mailbox interrupt (GIC 58), which core 0 serves
    // for it once the link stack has enabled its line.
    bool link_wanted = false, link_done_pending = false;
    DWORD link_sysintr = 0;
    bool link_work() const { return (link_wanted && !link_sysintr) || link_done_pending; }
    void serve_link() {
        if (link_wanted && !link_sysintr) {
            uint32_t irq = sim::HostLinkIrq::kChipLine + 32, s = 0;
            DWORD ret = 0;
            if (h->io_control(0x1010098, &irq, 4, &s, 4, &ret) && h->oem_->intr_enable(s, nullptr, 0)) {
                link_sysintr = s;
                note("link sysintr " + std::to_string(s));
            } else {
                link_wanted = false;
                note("link sysintr refused");
            }
        }
        if (link_done_pending) {
            link_done_pending = false;
            if (link_sysintr) h->oem_->intr_done(link_sysintr);
        }
    }

    Impl(KernelHarness* hh, Kernel& kk, sim::Services& s) : h(hh), k(kk), svc(s), dev(s.host_devices()) {
        wfi_q = std::make_unique<sim::WaitQueue>(k.scheduler());
        park_q = std::make_unique<sim::WaitQueue>(k.scheduler());
        done_q = std::make_unique<sim::WaitQueue>(k.scheduler());
        // The A9's auxiliary control as the ROM leaves it: SMP and
        // broadcast of maintenance operations on.
        cp[0][oal::kCpActlr] = cp[1][oal::kCpActlr] = 0x41;
        // Core 0 runs with the MMU, caches, branch prediction and high
        // vectors on as the boot loader left them; core 1 is held.
        cp[0][oal::kCpSctlr] = 0x00C5387D;
    }
    ~Impl() override {
        if (lib) dlclose(lib);
    }

    void note(const std::string& s) { log.push_back(s); }

    // ---- address translation
    bool translate(uint32_t va, uint32_t* pa) {
        if (va - kDataPageVa < 0x4000) {
            *pa = va;  // the kernel data page: a memory object of its own
            return true;
        }
        if (va - kL1Va < 0x4000) {
            *pa = kL1Pa + (va - kL1Va);
            return true;
        }
        for (size_t i = 0; i + 3 < devtab.size() && devtab[i + 2]; i += 4) {
            uint32_t v = devtab[i], p = devtab[i + 1] << 8, n = devtab[i + 2];
            if (va - v < n) {
                *pa = p + (va - v);
                return true;
            }
        }
        uint32_t e = l1[va >> 20];
        if ((e & 3) == 2) {
            *pa = (e & 0xFFF00000) | (va & 0xFFFFF);
            return true;
        }
        return false;
    }
    uint32_t phys_to_virt(uint32_t pa, bool cached) {
        if (pa - kRamBase < kRamSize) return pa;  // cached RAM at its own address
        (void)cached;
        for (size_t i = 0; i + 3 < devtab.size() && devtab[i + 2]; i += 4) {
            uint32_t v = devtab[i], p = devtab[i + 1] << 8, n = devtab[i + 2];
            if (pa - p < n) return v + (pa - p);
        }
        for (uint32_t s = 0xF00; s < 0xF80; ++s)
            if ((l1[s] & 3) == 2 && (l1[s] & 0xFFF00000) == (pa & 0xFFF00000)) return (s << 20) | (pa & 0xFFFFF);
        return 0;
    }
    uint32_t phys_read(uint32_t pa, unsigned bytes) {
        if (pa >= kDataPageVa) return sim::sub_word_extract(data_page[pa & ~3u], pa, bytes);
        if (pa - kRamBase < kRamSize) {
            if (pa - kL1Pa < 0x4000) return sim::sub_word_extract(l1[(pa - kL1Pa) / 4], pa, bytes);
            auto it = ram.find(pa & ~3u);
            return sim::sub_word_extract(it == ram.end() ? 0 : it->second, pa, bytes);
        }
        return svc.bus_read(t_core ? sim::kMasterA9Core1 : sim::kMasterA9Core0, pa, bytes);
    }
    void phys_write(uint32_t pa, unsigned bytes, uint32_t v) {
        if (booting) note("write " + hex(pa) + " = " + hex(v));
        if (pa >= kDataPageVa) {
            uint32_t& w = data_page[pa & ~3u];
            w = sim::sub_word_merge(w, pa, bytes, v);
        } else if (pa - kRamBase < kRamSize) {
            uint32_t& w = pa - kL1Pa < 0x4000 ? l1[(pa - kL1Pa) / 4] : ram[pa & ~3u];
            w = sim::sub_word_merge(w, pa, bytes, v);
        } else {
            svc.bus_write(t_core ? sim::kMasterA9Core1 : sim::kMasterA9Core0, pa, bytes, v);
        }
    }

    // The kernel's start routine: the memory map and device table become
    // the MPU's address translation.
    void kernel_start(const uint32_t* map) {
        note("cpu kernel_start");
        if (map[0] != 0x87654321) {
            note("kernel_start: bad memory map");
            return;
        }
        const uint32_t* dt = reinterpret_cast<const uint32_t*>(uintptr_t(map[1]));
        devtab.clear();
        for (size_t i = 0;; i += 4) {
            for (int j = 0; j < 4; ++j) devtab.push_back(dt[i + j]);
            if (!dt[i + 2]) break;
        }
        for (size_t i = 0; i + 3 < devtab.size() && devtab[i + 2]; i += 4)
            for (uint32_t mb = 0; mb < (devtab[i + 2] + 0xFFFFF) >> 20; ++mb)
                l1[(devtab[i] >> 20) + mb] = (((devtab[i + 1] << 8) + (mb << 20)) & 0xFFF00000) | 0xC02;
        for (const uint32_t* e = map + 3; e[2]; e += 3)
            for (uint32_t mb = 0; mb < e[2]; ++mb) l1[(e[0] >> 20) + mb] = ((e[1] + (mb << 20)) & 0xFFF00000) | 0x140E;
    }

    // ---- the kernel thread of core 0
    bool has_interrupt(int core) { return dev && dev->gic.has_interrupt(core); }
    void wfi() {
        note_cpu("wfi");
        // A new reschedule time also ends the wait: on the chip the core
        // that changed it reprograms the tick itself.
        while (!stop && !has_interrupt(t_core) && !(t_core == 0 && (resched_dirty || link_work() || core0_call))) {
            uint64_t until = wfi_deadline();
            if (until != sim::kForever && until <= k.scheduler().now_ns()) k.scheduler().host_poll();
            else wfi_q->block(until, "WFI");
        }
    }
    // The tick's match is a background timer, so that a board on which
    // everyone waits for ever is quiescent instead of ticking on. A wait
    // for interrupt inside a call that another thread waits for (made on
    // core 0 for it) is not idle, though: it ends, as on the chip, at the
    // tick's match, which then raises its interrupt.
    uint64_t wfi_deadline() {
        if (t_core != 0 || !core0_calling || !dev) return sim::kForever;
        uint64_t t = dev->gpt1.armed_ns();
        return t ? t : sim::kForever;
    }
    // A wait for interrupt entered while the core's next power state is off
    // is a power loss: the core's CPU state is gone when it wakes, and the
    // ROM continues at the resume address of the save-and-restore RAM.
    void core_wfi() {
        int core = t_core;
        bool lost = dev && dev->mpu.core_power[core].next_state() == 0;
        if (lost) {
            parked[core] = true;
            park_q->wake_all();
        }
        wfi();
        parked[core] = false;
        if (!lost || stop) return;
        note(cpu_prefix() + "power lost");
        bool domain_off = core == 0 && (phys_read(0x4A306300, 4) & 3) == 0;
        dev->mpu.power_loss(core);
        if (domain_off) dev->gic.power_loss();
        if (power_loss_hook) power_loss_hook(core);
        if (domain_off) rom_restore_interrupt_controller();
        for (uint32_t r : {oal::kCpSctlr, oal::kCpTtbr0, oal::kCpTtbr1, oal::kCpTtbcr, oal::kCpDacr, oal::kCpCpacr,
                           oal::kCpContextIdr, oal::kCpPrrr, oal::kCpNmrr, oal::kCpVbar})
            cp[core][r] = 0;
        rom_jump(phys_read(0x4A326A04 + 4 * uint32_t(core), 4));
    }
    // The ROM's restore of the interrupt controller after the MPU domain
    // was off: from the second save page, the distributor when its save
    // flags (bits 0-1) are set, the wake-up generator when bit 4 is. The
    // priorities were saved shifted right by one.
    void rom_restore_interrupt_controller() {
        constexpr uint32_t pg = 0x4A328000, dist = 0x48241000, wk = 0x48281000;
        uint32_t flags = phys_read(pg + 0x500, 4);
        auto copy = [&](uint32_t from, uint32_t to, uint32_t words, unsigned shift) {
            for (uint32_t w = 0; w < words; ++w) phys_write(to + 4 * w, 4, phys_read(pg + from + 4 * w, 4) << shift);
        };
        if ((flags & 3) == 3) {
            note("rom restores distributor");
            copy(0x524, dist + 0x100, 1, 0);
            copy(0x52C, dist + 0x104, 4, 0);
            copy(0x53C, dist + 0x400, 4, 1);
            copy(0x54C, dist + 0x41C, 1, 1);
            copy(0x564, dist + 0x420, 32, 1);
            copy(0x5E4, dist + 0x820, 32, 0);
            copy(0x664, dist + 0xC08, 8, 0);
        }
        if (flags & 0x10) {
            note("rom restores wake-up generator");
            copy(0x684, wk + 0x10, 4, 0);
            copy(0x6A4, wk + 0x410, 4, 0);
            copy(0x6C4, wk + 0x800, 2, 0);
            copy(0x6CC, wk + 0xC00, 2, 0);
        }
    }
    // The ROM jumps to `pa`: the block of low-power code names the
    // routine that stands in for the code there.
    void rom_jump(uint32_t pa) {
        uint32_t tag = phys_read(pa, 4);
        if (tag == oal::kLowPowerTagResume) resume_entry();
        else if (tag == oal::kLowPowerTagSecondary) secondary_entry();
        else if (tag == oal::kLowPowerTagHold) hold_entry();
        else note(cpu_prefix() + "no code at " + hex(pa));
    }
    void resume_entry();
    void secondary_entry();
    void hold_entry();
    void run_core1();
    void start_core1() {
        if (core1 || !boot_addr1) return;
        note("core 1 released at " + hex(boot_addr1));
        core1 = std::make_unique<sim::BoardThread>(k.scheduler(), "kernel core 1", [this] {
            try {
                run_core1();
            } catch (const sim::BoardStopping&) {
                throw;
            }
        });
    }
    // The kernel's inter-processor command: queued for the other core,
    // which runs it when the interrupt reaches it.
    void send_ipi(uint32_t cmd, uint32_t arg) {
        int other = 1 - t_core;
        note("service send_ipi " + hex(cmd) + " " + hex(arg));
        if (!online[other] || !h->oem_->smp_hooks[4]) return;
        ipi_cmds[other].emplace_back(cmd, arg);
        reinterpret_cast<oal::BOOL32 (*)(uint32_t, uint32_t)>(h->oem_->smp_hooks[4])(3, uint32_t(other));
    }
    void run_ipi_cmds() {
        auto& q = ipi_cmds[t_core];
        while (!q.empty()) {
            auto [cmd, arg] = q.front();
            q.pop_front();
            uint32_t r = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t)>(h->oem_->smp_hooks[3])(cmd, arg);
            note(cpu_prefix() + "ipi command " + hex(r) + " " + hex(arg));
        }
    }
    // SetSystemPowerState with suspend, on core 0's kernel thread: core 1
    // is taken off line and parked, the layer's OEMPowerOFF runs, and core
    // 1 comes back on line.
    void do_suspend() {
        auto setpower = reinterpret_cast<oal::BOOL32 (*)(uint32_t, oal::BOOL32)>(h->oem_->smp_hooks[2]);
        auto sendipi = reinterpret_cast<oal::BOOL32 (*)(uint32_t, uint32_t)>(h->oem_->smp_hooks[4]);
        bool c1 = core1 && online[1] && setpower && sendipi;
        if (c1) {
            setpower(1, FALSE);
            sendipi(3, 1);
            uint64_t deadline = k.scheduler().now_ns() + 10 * sim::kNsPerMs;
            while (!parked[1] && !stop && park_q->block(deadline, "core 1 parks")) {}
            if (!parked[1]) note("core 1 did not park");
        }
        note("power off");
        if (h->oem_->power_off) h->oem_->power_off();
        note("power on");
        if (c1) {
            setpower(1, TRUE);
            sendipi(3, 1);
        }
    }
    // Core 0's kernel thread makes the call asked for.
    void serve_core0_call() {
        auto fn = std::move(core0_call);
        core0_call = nullptr;
        core0_calling = true;
        fn();
        core0_calling = false;
        done_q->wake_all();
    }
    // Runs `fn` on core 0's kernel thread and returns once it has (at once
    // when called there).
    void call_on_core0(std::function<void()> fn, const char* what) {
        if (t_kernel0) {
            fn();
            return;
        }
        core0_call = std::move(fn);
        wfi_q->wake_all();
        while ((core0_call || core0_calling) && !stop) done_q->block(sim::kForever, what);
    }
    // A timed wait began or ended.
    void timed_wait(uint64_t deadline, bool begins) {
        uint64_t first = deadlines.empty() ? sim::kForever : *deadlines.begin();
        if (begins) {
            deadlines.insert(deadline);
        } else {
            auto it = deadlines.find(deadline);
            if (it == deadlines.end()) return;
            deadlines.erase(it);
        }
        if ((deadlines.empty() ? sim::kForever : *deadlines.begin()) != first) {
            resched_dirty = true;
            wfi_q->wake_all();
        }
    }
    // The reschedule time: the millisecond at which the earliest timed wait
    // ends, or the current millisecond count when none waits (the tick then
    // programs its longest idle). Reported through the layer's hook when it
    // changes.
    void report_resched() {
        resched_dirty = false;
        uint32_t now_ms = h->oem_->get_tick_count ? h->oem_->get_tick_count() : h->kg_.cur_msec;
        // Waits that end now are over already (their threads go on at this
        // board time).
        uint64_t now = k.scheduler().now_ns();
        auto next = deadlines.upper_bound(now);
        if (next == deadlines.end()) {
            h->kg_.resched_time = now_ms;
            return;
        }
        // The millisecond after the one in which the wait ends, so that the
        // tick never comes before the wait is over.
        uint32_t t = now_ms + uint32_t((*next - now + sim::kNsPerMs - 1) / sim::kNsPerMs) + 1;
        if (t == h->kg_.resched_time) return;
        h->kg_.resched_time = t;
        if (h->oem_->update_resched_time) h->oem_->update_resched_time(t);
    }
    void note_cpu(const char* what) {
        if (booting) note(std::string("cpu ") + what);
    }
    void dispatch() {
        while (has_interrupt(t_core)) {
            ++h->interrupts_;
            uint32_t s = h->oem_->intr_handler(0);
            if (s == oal::kSysIntrResched) {
                // The tick reached the reschedule time: the next one.
                report_resched();
            } else if (s == oal::kSysIntrIpi) {
                note(cpu_prefix() + "sysintr 4");
                run_ipi_cmds();
            } else if (s != oal::kSysIntrNop && s != oal::kSysIntrUndefined) {
                signal(s);
            }
        }
    }
    void signal(DWORD sysintr) {
        if (link_sysintr && sysintr == link_sysintr) {
            dev->link_irq.deliver();
            return;
        }
        note("sysintr " + std::to_string(sysintr));
        auto it = bound.find(sysintr);
        if (it != bound.end()) SetEvent(it->second);
    }
    void run_core0() {
        t_core = 0;
        t_kernel0 = true;
        if (before) before(*h);
        booting = true;
        h->oem_->startup();
        if (h->oem_->debug_init) h->oem_->debug_init();
        h->oem_->oem_init();
        // The real-time clock from 2012-01-01 00:00:00.000, day of week 0.
        uint16_t st[8] = {2012, 1, 0, 1, 0, 0, 0, 0};
        h->io_control(0x1010038, st, sizeof st, nullptr, 0, nullptr);
        h->io_control(0x10100B4, nullptr, 0, nullptr, 0, nullptr);
        booting = false;
        // The second core: core 0's own initialisation, then the start of
        // the others (slot 0x178), with the kernel's continuation.
        if (h->oem_->smp_flag && h->oem_->smp_hooks[0] && h->oem_->smp_hooks[1]) {
            uint32_t c0 = reinterpret_cast<uint32_t (*)()>(h->oem_->smp_hooks[1])();
            note("cpu per-cpu init " + std::to_string(c0));
            uint32_t n = 0;
            oal::BOOL32 rc = reinterpret_cast<oal::BOOL32 (*)(uint32_t*, void*)>(h->oem_->smp_hooks[0])(
                &n, reinterpret_cast<void*>(uintptr_t(0xC0DE0001u)));
            note("start cpus " + std::to_string(n) + " " + std::to_string(rc));
        }
        h->kg_.resched_time = h->kg_.cur_msec;
        if (h->oem_->get_tick_count) k.state().tick = [this] { return DWORD(h->oem_->get_tick_count()); };
        k.state().timed_wait = [this](uint64_t d, bool begins) { timed_wait(d, begins); };
        if (dev)
            dev->link_irq.attach_kernel(
                [this] {
                    link_wanted = true;
                    wfi_q->wake_all();
                },
                [this] {
                    link_done_pending = true;
                    wfi_q->wake_all();
                });
        if (h->oem_->thread_exit) k.state().thread_exit = [this](DWORD id) { h->oem_->thread_exit(id); };
        h->booted_ = true;
        // The device manager starts here once it exists.
        while (!stop) {
            dispatch();
            if (stop) break;
            if (core0_call) serve_core0_call();
            if (resched_dirty) report_resched();
            if (link_work()) serve_link();
            uint64_t idle = h->kg_.idle_count, t = k.scheduler().now_ns();
            if (h->oem_->idle_ex) h->oem_->idle_ex(&idle);
            else wfi();
            h->kg_.idle_count = idle;
            // An idle that came back at once (the tick is due within a few
            // counts, or no tick runs): the kernel's idle loop polls, so
            // that board time moves on.
            if (k.scheduler().now_ns() == t && !stop && !has_interrupt(0) && !resched_dirty && !link_work())
                k.scheduler().host_poll();
        }
    }
};

namespace {

KernelHarness::Impl* cur() {
    Kernel* k = Kernel::current();
    return k ? static_cast<KernelHarness::Impl*>(k->state().harness) : nullptr;
}

// ---- the kernel's services
void k_dbg_vprint(const char16_t* fmt, va_list ap) {
    std::u16string s = vformat(fmt, ap);
    auto* im = cur();
    if (im && im->h->oem() && im->h->oem()->debug_write_string) im->h->oem()->debug_write_string(s.c_str());
    else debug_write(narrow(s));
}
void k_set_last_error(uint32_t e) { SetLastError(e); }
uint32_t k_get_last_error() { return GetLastError(); }
void* k_cs_create() {
    auto* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    return cs;
}
void k_cs_enter(void* cs) { EnterCriticalSection(static_cast<CRITICAL_SECTION*>(cs)); }
void k_cs_leave(void* cs) { LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(cs)); }
uint32_t k_intr_disable() {
    auto* im = cur();
    if (!im) return 0;
    return uint32_t(im->intr_off[t_core]++ == 0);
}
void k_intr_restore(uint32_t) {
    auto* im = cur();
    if (im && im->intr_off[t_core] > 0) --im->intr_off[t_core];
}
void k_outer_enter() {}
void k_outer_leave() {}
oal::BOOL32 k_ioctl(uint32_t c, void* i, uint32_t is, void* o, uint32_t os, uint32_t* r) {
    auto* im = cur();
    return im ? im->h->io_control(c, i, is, o, os, reinterpret_cast<DWORD*>(r)) : FALSE;
}
oal::BOOL32 k_page_attr(uint32_t va, uint32_t size, uint32_t attr) {
    if (auto* im = cur()) im->note("service page_attributes " + hex(va) + " " + hex(size) + " " + hex(attr));
    return TRUE;
}
oal::BOOL32 k_page_bits(uint32_t va, uint32_t size, uint32_t bits, uint32_t mask) {
    if (auto* im = cur()) im->note("service page_bits " + hex(va) + " " + hex(size) + " " + hex(bits) + " " + hex(mask));
    return TRUE;
}
uint32_t k_thread_id() { return GetCurrentThreadId(); }
uint32_t k_p2v(uint32_t pa, oal::BOOL32 cached) {
    auto* im = cur();
    return im ? im->phys_to_virt(pa, cached != 0) : 0;
}

// Days since 1601-01-01 of a civil date.
int64_t days_of(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468 + 134774;  // 1970 -> 1601
}
oal::BOOL32 k_st2ft(const void* stp, void* ftp) {
    const uint16_t* st = static_cast<const uint16_t*>(stp);
    if (st[1] < 1 || st[1] > 12 || st[3] < 1 || st[3] > 31 || st[4] > 23 || st[5] > 59 || st[6] > 59 || st[7] > 999)
        return FALSE;
    int64_t t = days_of(st[0], st[1], st[3]) * 86400 + st[4] * 3600 + st[5] * 60 + st[6];
    uint64_t ft = uint64_t(t) * 10000000ull + uint64_t(st[7]) * 10000ull;
    std::memcpy(ftp, &ft, 8);
    return TRUE;
}
oal::BOOL32 k_ft2st(const void* ftp, void* stp) {
    uint64_t ft;
    std::memcpy(&ft, ftp, 8);
    uint64_t secs = ft / 10000000ull;
    int64_t days = int64_t(secs / 86400) - 134774;  // from 1970
    uint64_t rem = secs % 86400;
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned doe = unsigned(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = int64_t(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
    uint16_t* st = static_cast<uint16_t*>(stp);
    st[0] = uint16_t(y);
    st[1] = uint16_t(m);
    st[2] = uint16_t((secs / 86400 + 1) % 7);  // 1601-01-01 was a Monday
    st[3] = uint16_t(d);
    st[4] = uint16_t(rem / 3600);
    st[5] = uint16_t(rem / 60 % 60);
    st[6] = uint16_t(rem % 60);
    st[7] = uint16_t(ft / 10000ull % 1000);
    return TRUE;
}
void k_send_ipi(uint32_t cmd, uint32_t arg) {
    if (auto* im = cur()) im->send_ipi(cmd, arg);
}
uint32_t k_v2p(uint32_t va) {
    auto* im = cur();
    uint32_t pa;
    return im && im->translate(va, &pa) ? pa : 0xFFFFFFFFu;
}
void k_rtc_alarm() {
    if (auto* im = cur()) im->signal(oal::kSysIntrRtcAlarm);
}
uint32_t k_reg_read(uint32_t va, unsigned bytes) {
    auto* im = cur();
    uint32_t pa;
    if (!im || !im->translate(va, &pa)) {
        if (im) im->note("unmapped read " + hex(va));
        return 0;
    }
    return im->phys_read(pa, bytes);
}
void k_reg_write(uint32_t va, unsigned bytes, uint32_t v) {
    auto* im = cur();
    uint32_t pa;
    if (!im || !im->translate(va, &pa)) {
        if (im) im->note("unmapped write " + hex(va));
        return;
    }
    im->phys_write(pa, bytes, v);
}
void k_poll_pause() {
    if (sim::Scheduler* s = sim::Scheduler::of_thread()) s->host_poll();
}
void k_service70() {
    if (auto* im = cur()) im->note("service 0x70");
}
uint32_t k_static_lookup(uint32_t pa_shr8, uint32_t) {
    auto* im = cur();
    if (!im) return 0;
    uint32_t pa = pa_shr8 << 8;
    for (uint32_t s = 0xF00; s < 0xF80; ++s)
        if ((im->l1[s] & 3) == 2 && (im->l1[s] & 0xFFF00000) == (pa & 0xFFF00000)) return (s << 20) | (pa & 0xFFFFF);
    return 0;
}
oal::BOOL32 k_try_call(oal::BOOL32 (*fn)(void*), void* arg, oal::BOOL32 fault, oal::BOOL32* faulted) {
    install_fault_handler();
    sigjmp_buf jb;
    sigjmp_buf* prev = t_fault_jmp;
    *faulted = FALSE;
    if (sigsetjmp(jb, 1)) {
        t_fault_jmp = prev;
        *faulted = TRUE;
        return fault;
    }
    t_fault_jmp = &jb;
    oal::BOOL32 rc = fn(arg);
    t_fault_jmp = prev;
    return rc;
}

// ---- the CPU operations
const char* const kRegNames[oal::kCpCount] = {
    "CLIDR", "CCSIDR", "CSSELR", "CTR", "MPIDR", "SCTLR", "ACTLR", "DIAG", "TTBR0", "TTBR1", "TTBCR", "DACR",
    "CPACR", "PRRR", "NMRR", "TPIDRURW", "TPIDRURO", "TPIDRPRW", "DFSR", "IFSR", "DFAR", "IFAR", "VBAR", "PMUSERENR",
    "TLBLOCK0", "TLBLOCK1", "PAR", "CONTEXTIDR", "ADFSR", "AIFSR", "FCSEIDR"};
const char* const kMaintNames[oal::kMaintCount] = {
    "tlb_inv_all", "icache_inv_all", "dcache_clean_inv_setway", "dcache_clean_inv_all", "dcache_clean_range",
    "dcache_inv_range", "bp_inv_all", "dsb", "isb", "dcache_clean_inv_range", "dcache_clean_setway",
    "icache_inv_range", "dmb", "tlb_inv_is"};
uint32_t c_read(uint32_t reg) {
    auto* im = cur();
    if (!im || reg >= oal::kCpCount) return 0;
    switch (reg) {
    case oal::kCpClidr: return 0x09000003;  // separate L1 I and D; coherency and unification at level 1
    case oal::kCpCcsidr: return im->ccsidr;
    case oal::kCpCtr: return 0x83338003;
    case oal::kCpMpidr: return 0x80000000u | uint32_t(t_core);
    default: return im->cp[t_core][reg];
    }
}
void c_write(uint32_t reg, uint32_t v) {
    auto* im = cur();
    if (!im || reg >= oal::kCpCount) return;
    im->cp[t_core][reg] = v;
    im->note(im->cpu_prefix() + "write " + kRegNames[reg] + " " + hex(v));
}
void c_maint(uint32_t op, uint32_t arg) {
    auto* im = cur();
    if (!im || op >= oal::kMaintCount) return;
    ++im->maint_counts[t_core][op];
    // Barriers are not recorded (every idle has them); of a run of one
    // set/way or line operation only the first.
    if (op == oal::kMaintDsb || op == oal::kMaintIsb || op == oal::kMaintDmb) return;
    std::string what = im->cpu_prefix() + kMaintNames[op];
    bool run = op == oal::kMaintDCacheCleanInvSetWay || op == oal::kMaintDCacheCleanSetWay ||
               op == oal::kMaintDCacheCleanRange || op == oal::kMaintDCacheInvRange ||
               op == oal::kMaintDCacheCleanInvRange || op == oal::kMaintICacheInvRange;
    if (run && !im->log.empty() && im->log.back().rfind(what + " ", 0) == 0) return;
    // A line pair (clean and invalidate, then invalidate) counts as one run.
    if (op == oal::kMaintDCacheInvRange && im->log.size() >= 1 &&
        im->log.back().rfind(im->cpu_prefix() + "dcache_clean_inv_range", 0) == 0)
        return;
    if (op == oal::kMaintDCacheCleanInvRange && im->log.size() >= 2 &&
        im->log.back().rfind(im->cpu_prefix() + "dcache_inv_range", 0) == 0 &&
        im->log[im->log.size() - 2].rfind(what + " ", 0) == 0)
        return;
    im->note(what + " " + hex(arg));
}
void c_wfi() {
    if (auto* im = cur()) im->core_wfi();
}
void c_sev() {
    if (auto* im = cur()) im->note(im->cpu_prefix() + "sev");
}
uint32_t c_smc(uint32_t svc, uint32_t a0, uint32_t a1) {
    auto* im = cur();
    if (!im) return 0;
    using sim::Pl310;
    sim::MpuModels* mpu = im->dev ? &im->dev->mpu : nullptr;
    switch (svc) {
    case 0x100: case 0x102: case 0x104: case 0x105: case 0x108: case 0x109: case 0x112: case 0x113: case 0x114:
        im->note((t_core ? "smc1 " : "smc ") + hex(svc) + " " + hex(a0) + " " + hex(a1));
        if (svc == 0x114) im->cp[t_core][oal::kCpDiag] = a0;
        if (svc == 0x105) im->boot_addr1 = a0;
        if (svc == 0x104 && a0 == 0x200 && a1 == 0) im->start_core1();
        if (!mpu) return 0;
        if (svc == 0x100) mpu->l2.rom_write(Pl310::kDebugControl, a0);
        if (svc == 0x102) mpu->l2.rom_write(Pl310::kControl, a0);
        if (svc == 0x109) mpu->l2.rom_write(Pl310::kAuxControl, a0);
        if (svc == 0x112) mpu->l2.rom_write(Pl310::kPrefetch, a1);
        if (svc == 0x113) mpu->l2.rom_write(Pl310::kPowerControl, a0);
        if (svc == 0x108) mpu->scu.set_power_status(t_core, a0);
        return 0;
    default:
        im->note("smc unknown " + hex(svc));
        return 0xFFFFFFFFu;
    }
}
void c_kernel_start(const uint32_t* map) {
    if (auto* im = cur()) im->kernel_start(map);
}
const oal::CpuOps kCpuOps = {c_read, c_write, c_maint, c_wfi, c_sev, c_smc, c_kernel_start};

} // namespace

// ---- the code the ROM jumps to (MMU off), standing in for the copy of the
// low-power code in RAM: each step goes through the CPU operations.

// Resume after a power loss: the L2 back on (core 0), the core's context
// record restored from its area, the system control register last; then
// back into the low-power routine's caller.
void KernelHarness::Impl::resume_entry() {
    c_maint(oal::kMaintTlbInvAll, 0);
    c_maint(oal::kMaintICacheInvAll, 0);
    uint32_t core = c_read(oal::kCpMpidr) & 0xF;
    bool l2_off = !(phys_read(sim::kL2CacheBase + sim::Pl310::kControl, 4) & 1);
    if (core == 0 && l2_off) {
        c_smc(0x109, 0x3E470000, 0);
        c_smc(0x112, 0, 0x111);
        c_smc(0x113, 0x30000005, 0);
        c_smc(0x102, 1, 0);
    } else if (core == 1 && l2_off) {
        c_smc(0x108, 3, 0);
        wfi();
    }
    c_smc(0x114, c_read(oal::kCpDiag) | (1u << 4) | (1u << 11) | (1u << 20) | (1u << 21), 0);
    uint32_t area = 0x4A326B00 + 0x100 * (core & 1);
    for (uint32_t i = 0; i < oal::kContextWords; ++i)
        if (oal::kContextReg[i] != oal::kCpNone) c_write(oal::kContextReg[i], phys_read(area + 4 * i, 4));
    phys_write(sim::kScuBase + 0x08, 4, 0xFCFC);
    note(cpu_prefix() + "resumed");
}

// Core 1's first entry: the MMU on with core 0's tables, through an
// identity section for the entry code, then the kernel's continuation.
void KernelHarness::Impl::secondary_entry() {
    c_maint(oal::kMaintTlbInvAll, 0);
    c_maint(oal::kMaintICacheInvAll, 0);
    c_smc(0x114, c_read(oal::kCpDiag) | (1u << 4) | (1u << 11) | (1u << 20) | (1u << 21), 0);
    const uint32_t regs[5] = {oal::kCpCpacr, oal::kCpTtbr0, oal::kCpTtbr1, oal::kCpTtbcr, oal::kCpDacr};
    for (uint32_t i = 0; i < 5; ++i) c_write(regs[i], phys_read(0x4A326000 + 4 * i, 4));
    uint32_t idx = boot_addr1 >> 20, old = l1[idx];
    l1[idx] = (boot_addr1 & 0xFFF00000) | 0x402;
    c_maint(oal::kMaintICacheInvAll, 0);
    c_maint(oal::kMaintBpInvAll, 0);
    c_maint(oal::kMaintTlbInvAll, 0);
    c_write(oal::kCpSctlr, c_read(oal::kCpSctlr) | 1);
    // At the continuation label, in the kernel's addresses.
    phys_write(kL1Pa + 4 * idx, 4, old);
    c_maint(oal::kMaintTlbInvIs, 0);
    c_maint(oal::kMaintICacheInvAll, 0);
    c_maint(oal::kMaintBpInvAll, 0);
    c_write(oal::kCpSctlr, (c_read(oal::kCpSctlr) | (1u << 13) | (1u << 12) | (1u << 11) | (1u << 2)) & ~2u);
    note("cpu1 kernel continuation");
}

// The core hold of a board configured for one core.
void KernelHarness::Impl::hold_entry() {
    note(cpu_prefix() + "held");
    while (!stop) {
        c_smc(0x108, 3, 0);
        wfi();
    }
}

void KernelHarness::Impl::run_core1() {
    t_core = 1;
    rom_jump(boot_addr1);
    if (stop || !h->oem_->smp_hooks[1]) return;
    uint32_t n = reinterpret_cast<uint32_t (*)()>(h->oem_->smp_hooks[1])();
    note("cpu1 per-cpu init " + std::to_string(n));
    online[1] = true;
    while (!stop) {
        dispatch();
        if (stop) break;
        uint64_t idle = 0, t = k.scheduler().now_ns();
        if (h->oem_->idle_ex) h->oem_->idle_ex(&idle);
        else wfi();
        if (k.scheduler().now_ns() == t && !stop && !has_interrupt(1)) k.scheduler().host_poll();
    }
}

KernelHarness::KernelHarness(Kernel& k, sim::Services& svc) : im_(new Impl(this, k, svc)) {
    kg_.size = sizeof kg_;
    kg_.dbg_vprint = k_dbg_vprint;
    kg_.set_last_error = k_set_last_error;
    kg_.get_last_error = k_get_last_error;
    kg_.cs_create = k_cs_create;
    kg_.cs_enter = k_cs_enter;
    kg_.cs_leave = k_cs_leave;
    kg_.intr_disable = k_intr_disable;
    kg_.intr_restore = k_intr_restore;
    kg_.outer_cache_enter = k_outer_enter;
    kg_.outer_cache_leave = k_outer_leave;
    kg_.kernel_io_control = k_ioctl;
    kg_.set_page_attributes = k_page_attr;
    kg_.current_thread_id = k_thread_id;
    kg_.phys_to_virt = k_p2v;
    kg_.system_time_to_file_time = k_st2ft;
    kg_.file_time_to_system_time = k_ft2st;
    kg_.send_ipi = k_send_ipi;
    kg_.raise_rtc_alarm = k_rtc_alarm;
    kg_.reg_read = k_reg_read;
    kg_.kernel_service = k_service70;
    kg_.reg_write = k_reg_write;
    kg_.static_map_lookup = k_static_lookup;
    kg_.try_call = k_try_call;
    kg_.cpu = &kCpuOps;
    kg_.poll_pause = k_poll_pause;
    kg_.set_page_bits = k_page_bits;
    kg_.virt_to_phys = k_v2p;
    k.state().harness = im_;
    if (im_->dev) im_->dev->gic.set_listener([this] { im_->wfi_q->wake_all(); });
}

KernelHarness::~KernelHarness() {
    im_->stop = true;
    if (im_->dev) {
        im_->dev->gic.set_listener(nullptr);
        if (booted_) im_->dev->link_irq.detach_kernel();
    }
    im_->wfi_q->wake_all();
    im_->park_q->wake_all();
    im_->done_q->wake_all();
    im_->core1.reset();
    im_->core0.reset();
    im_->k.state().tick = nullptr;
    im_->k.state().thread_exit = nullptr;
    im_->k.state().timed_wait = nullptr;
    im_->k.state().harness = nullptr;
    delete im_;
}

KernelHarness* KernelHarness::current() {
    auto* im = cur();
    return im ? im->h : nullptr;
}

bool KernelHarness::boot(const std::string& path, std::string* error, std::function<void(KernelHarness&)> before) {
    // A private copy of the module: each board has its own layer state.
    dlerror();
    im_->lib = open_private(path);
    auto init = im_->lib ? reinterpret_cast<OEMInitGlobalsFn>(dlsym(im_->lib, "OEMInitGlobals")) : nullptr;
    if (!init) {
        const char* why = im_->lib ? "no OEMInitGlobals" : dlerror();
        if (error) *error = "cannot load " + path + ": " + (why ? why : "cannot make a private copy");
        return false;
    }
    // The boot arguments, as the boot loader leaves them.
    sim::Services& svc = im_->svc;
    if (svc.option("oal.args.deviceId")) {
        im_->ram[0x80000000] = 0x53475241;
        im_->ram[0x80000004] = opt_u32(svc, "oal.args.version", 0x00010001);
        im_->ram[0x80000008] = opt_u32(svc, "oal.args.updateMode", 0);
        im_->ram[0x8000000C] = opt_u32(svc, "oal.args.cleanBoot", 0);
        im_->ram[0x80000010] = opt_u32(svc, "oal.args.deviceId", 0);
        im_->ram[0x80000024] = opt_u32(svc, "oal.args.kitlType", 0);
    }
    oem_ = init(&kg_);
    if (!oem_ || oem_->length != sizeof(oal::OemGlobals) || !oem_->startup || !oem_->oem_init) {
        if (error) *error = path + ": the OEM-global record is not complete";
        return false;
    }
    im_->ccsidr = opt_u32(svc, "oal.ccsidr", im_->ccsidr);
    if (im_->dev && svc.option("oal.cores")) im_->dev->mpu.scu.set_cores(int(opt_u32(svc, "oal.cores", 2)));
    if (auto* bc = board_constants()) {
        bc->numCores = opt_u32(svc, "oal.cores", bc->numCores);
        bc->siliconVariant = opt_u32(svc, "oal.variant", bc->siliconVariant);
        if (im_->dev) im_->dev->control.preset(int(bc->siliconVariant));
    }
    im_->before = std::move(before);
    im_->core0 = std::make_unique<sim::BoardThread>(im_->k.scheduler(), "kernel core 0", [this] {
        try {
            im_->run_core0();
        } catch (const sim::BoardStopping&) {
            throw;
        }
    });
    return true;
}

oal::BoardConstants* KernelHarness::board_constants() {
    return oem_ ? static_cast<oal::BoardConstants*>(oem_->board_constants) : nullptr;
}
oal::ZoneRecord* KernelHarness::zones() {
    return oem_ ? static_cast<oal::ZoneRecord*>(const_cast<void*>(oem_->dbg_zones)) : nullptr;
}

BOOL KernelHarness::io_control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
    if (code == oal::kIoctlKernel138) {
        im_->note("ioctl 0x1010138");
        return TRUE;
    }
    if (code == oal::kIoctlKernel144) {
        uint32_t v = 0;
        if (!in || in_size != 4) {
            SetLastError(87);
            return FALSE;
        }
        std::memcpy(&v, in, 4);
        if (v > 1) {
            SetLastError(87);
            return FALSE;
        }
        im_->note("ioctl 0x1010144 " + std::to_string(v));
        return TRUE;
    }
    if (!oem_ || !oem_->io_control) {
        SetLastError(50);
        return FALSE;
    }
    return oem_->io_control(code, in, in_size, out, out_size, reinterpret_cast<uint32_t*>(returned));
}

BOOL KernelHarness::interrupt_initialize(DWORD sysintr, HANDLE event, void* data, DWORD size) {
    if (!oem_ || !event) {
        SetLastError(87);
        return FALSE;
    }
    im_->bound[sysintr] = event;
    if (!oem_->intr_enable(sysintr, data, size)) {
        im_->bound.erase(sysintr);
        SetLastError(87);
        return FALSE;
    }
    return TRUE;
}

void KernelHarness::interrupt_done(DWORD sysintr) {
    if (oem_) oem_->intr_done(sysintr);
}

void KernelHarness::interrupt_disable(DWORD sysintr) {
    if (!oem_) return;
    oem_->intr_disable(sysintr);
    im_->bound.erase(sysintr);
}

uint32_t KernelHarness::read_phys(uint32_t pa) { return im_->phys_read(pa, 4); }
void KernelHarness::write_phys(uint32_t pa, uint32_t v) {
    bool b = im_->booting;
    im_->booting = false;
    im_->phys_write(pa, 4, v);
    im_->booting = b;
}
bool KernelHarness::translate(uint32_t va, uint32_t* pa) { return im_->translate(va, pa); }
std::vector<std::string> KernelHarness::log() { return im_->log; }
void KernelHarness::clear_log() { im_->log.clear(); }
bool KernelHarness::interrupts_off() { return im_->intr_off[t_core] > 0; }
bool KernelHarness::core_online(int core) { return core >= 0 && core < 2 && im_->online[core] && (core == 0 || im_->core1); }
uint64_t KernelHarness::maint_count(int core, uint32_t op) {
    return core >= 0 && core < 2 && op < oal::kMaintCount ? im_->maint_counts[core][op] : 0;
}
uint32_t KernelHarness::cp_reg(int core, uint32_t reg) {
    return core >= 0 && core < 2 && reg < oal::kCpCount ? im_->cp[core][reg] : 0;
}
void KernelHarness::set_power_loss_hook(std::function<void(int)> fn) { im_->power_loss_hook = std::move(fn); }
bool KernelHarness::suspend() {
    if (!booted_) return false;
    im_->call_on_core0([this] { im_->do_suspend(); }, "suspend");
    return true;
}
bool KernelHarness::run_on_core0(std::function<void()> fn) {
    if (!booted_) return false;
    im_->call_on_core0(std::move(fn), "call on core 0");
    return true;
}
void* KernelHarness::module_symbol(const char* name) { return im_->lib ? dlsym(im_->lib, name) : nullptr; }

} // namespace wince

// ---- the platform functions ------------------------------------------------------

BOOL KernelIoControl(DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned) {
    auto* h = wince::KernelHarness::current();
    if (!h) {
        SetLastError(50);
        return FALSE;
    }
    return h->io_control(code, in, in_size, out, out_size, returned);
}

BOOL InterruptInitialize(DWORD sysintr, HANDLE event, LPVOID data, DWORD size) {
    auto* h = wince::KernelHarness::current();
    if (!h) {
        SetLastError(50);
        return FALSE;
    }
    return h->interrupt_initialize(sysintr, event, data, size);
}

void InterruptDone(DWORD sysintr) {
    if (auto* h = wince::KernelHarness::current()) h->interrupt_done(sysintr);
}

void InterruptDisable(DWORD sysintr) {
    if (auto* h = wince::KernelHarness::current()) h->interrupt_disable(sysintr);
}
