// The 3A framework's OS layer: shared named mailboxes, timed reads in board
// time, bounded names, the release line, the message print, and a worker
// thread answering requests the way the framework's workers do, torn down in
// both orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw3a_osal.h"
#include "fw_test.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Exercises the mailbox and thread functions on a test board and compares what they return, print
// and leave allocated. Most tests run their body inside b.run, collect results there and check
// them once the run is over; the name builder is tested without a board. The worker tests share
// run_worker, which plays the owner against worker_main over two mailboxes, with semaphores fixing
// who opens and who tears down first. The trace masks are globals, so a test that changes one sets
// it back to 7.
void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x21);
}

uint64_t board_ms() { return VKMM_OSAL_GetTimeInUnits(1000); }

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    // The search goes on one character after the last hit, so overlapping hits would count too.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Follows two records on one name through open, transfer and release. The vector's entries stand
// in the order of the calls, so a new check needs its expected value at the same place below.
TEST(Fw3aMailbox, TwoOpensShareOneKernelMailboxUntilTheLastRelease) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        OsalMailbox first{}, second{};
        r.push_back(osal_mailbox_create(&first, "/tmp/3afw_mbox_cam_mq_awb_in"));
        r.push_back(osal_mailbox_create(&second, "/tmp/3afw_mbox_cam_mq_awb_in"));
        r.push_back(first.mailbox != nullptr && first.mailbox == second.mailbox);
        // Two users but one name and one kernel mailbox: the next three results are 2, 1 and 1.
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_cam_mq_awb_in"));
        r.push_back(osal_mailbox_registry_size());
        r.push_back(osal_mailbox_kernel_count());
        // The first release leaves the mailbox usable from the other record.
        r.push_back(osal_mailbox_release(&first));
        r.push_back(first.name[0] != '\0');  // only the last release clears the name
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_cam_mq_awb_in"));
        Cam3AThreadMsg out{}, in{};
        out.cmd = CAM3A_CMD_STAT_RUN;
        out.size = 4;
        memcpy(out.payload, "abcd", 4);
        // Marks the very last byte, so a copy that stops after the 4 bytes named in size fails the
        // comparison.
        out.payload[sizeof out.payload - 1] = 0x5A;  // the whole 4096 bytes travel
        r.push_back(osal_mailbox_write(&second, &out));
        // Zero ticks are enough, because the write has already put the message in the mailbox.
        r.push_back(osal_mailbox_readtimed(&second, &in, 0));
        r.push_back(memcmp(&in, &out, sizeof in) == 0);
        r.push_back(osal_mailbox_release(&second));
        r.push_back(second.name[0] == '\0');
        r.push_back(osal_mailbox_registry_size());
        r.push_back(osal_mailbox_kernel_count());
        // Nothing is left to release.
        r.push_back(osal_mailbox_release(&first));
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 0, 1, 2, 1, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, -1}));
}

TEST(Fw3aMailbox, TimedReadsWaitTheirTicksOfBoardTime) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        OsalMailbox m{};
        osal_mailbox_create(&m, "timed");
        Cam3AThreadMsg msg{};
        uint64_t t0 = board_ms();
        uint32_t k0 = Thalos_ClockGetTicks();
        // The mailbox is empty, so a look without waiting gives -1.
        r.push_back(osal_mailbox_readtimed(&m, &msg, 0));
        uint64_t t1 = board_ms();
        uint32_t k1 = Thalos_ClockGetTicks();
        r.push_back(osal_mailbox_readtimed(&m, &msg, 10));
        uint64_t t2 = board_ms();
        uint32_t k2 = Thalos_ClockGetTicks();
        // Adds the milliseconds and the ticks that passed; the sum is 0 only if the first read
        // took no time on either clock.
        r.push_back(int64_t(t1 - t0) + (k1 - k0));
        // Ten kernel ticks: the wait ends on the tenth tick boundary, 90 to
        // 100 ms of board time after it began.
        r.push_back(k2 - k1 == 10 && t2 - t1 > 90 && t2 - t1 <= 100);
        // Refusals touch nothing.
        r.push_back(osal_mailbox_readtimed(nullptr, &msg, 0));
        r.push_back(osal_mailbox_readtimed(&m, nullptr, 0));
        // Has to be refused before the kernel call: a wait without time-out on this empty mailbox
        // would hang the test.
        r.push_back(osal_mailbox_read(&m, nullptr));
        r.push_back(osal_mailbox_write(&m, nullptr));
        r.push_back(osal_mailbox_write(nullptr, &msg));
        r.push_back(osal_mailbox_create(nullptr, "x"));
        r.push_back(osal_mailbox_release(nullptr));
        osal_mailbox_release(&m);
    });
    EXPECT_EQ(r, (std::vector<int64_t>{-1, -1, 0, 1, -1, -1, -1, -1, -1, -1, -1}));
}

// Checks slash replacement, the longest name that fits and the state of the buffer after a
// refusal.
TEST(Fw3aMailbox, NamesAreBuiltWithinTheirBuffer) {
    struct Case {
        std::string camera, suffix;
        int32_t result;
        std::string name;
    };
    // The prefix has 15 characters and the longer suffix 14, so 34 more make 63 and fit with the
    // zero, while 35 make 64 and are refused.
    const std::string c34(34, 'c'), c35(35, 'c');
    const std::vector<Case> cases = {
        {"a/b", "_0/mq_hllc_in", 0, "/tmp/3afw_mbox_a_b_0_mq_hllc_in"},
        {"cam", "/mq_awb_out", 0, "/tmp/3afw_mbox_cam_mq_awb_out"},
        {c34, "_0/mq_hllc_out", 0, "/tmp/3afw_mbox_" + c34 + "_0_mq_hllc_out"},  // 63 characters
        {c35, "_0/mq_hllc_out", -1, ""},
        {std::string(200, 'x'), "", -1, ""},
    };
    for (const Case& c : cases) {
        // The 16 bytes after the 64 handed to the builder are a guard area.
        char buf[64 + 16];
        // A non-zero pattern shows both faults: a guard byte that was changed and a buffer byte
        // that was not cleared.
        memset(buf, 0x7E, sizeof buf);
        EXPECT_EQ(osal_mailbox_build_name(buf, 64, c.camera.c_str(), c.suffix.c_str()), c.result) << c.camera;
        EXPECT_EQ(std::string(buf), c.name) << c.camera;
        for (size_t i = 64; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0x7E) << "written past the buffer at " << i;
        // For the refused cases the expected name is empty, so this covers all 64 bytes and proves
        // that no partial name is left.
        for (size_t i = c.name.size(); i < 64; ++i) ASSERT_EQ(buf[i], 0) << "buffer cleared at " << i;
    }
}

// The release error line depends on bit 6 of the mask, while the result is -1 either way.
TEST(Fw3aMailbox, ReleasingAnUnknownNamePrintsOnlyWithItsTraceBit) {
    std::vector<int32_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        OsalMailbox m{};
        // Written by hand without an open, so the registry has no entry for it.
        strcpy(m.name, "never-opened");
        r.push_back(osal_mailbox_release(&m));
        osal_ipc_fifo_trace |= 0x40;
        r.push_back(osal_mailbox_release(&m));
        OsalMailbox empty{};
        r.push_back(osal_mailbox_release(&empty));
        osal_ipc_fifo_trace = 7;
    });
    EXPECT_EQ(r, (std::vector<int32_t>{-1, -1, -1}));
    std::string con = b.console();
    // Two releases used this name, one before the bit was set and one after; a count of 1 shows
    // that the first printed nothing.
    EXPECT_EQ(count_of(con, "IPC FIFO: Error releasing never-opened. - Unknown\r\n"), 1u) << con;
    EXPECT_EQ(count_of(con, "IPC FIFO: Error releasing <empty name string>. - Unknown\r\n"), 1u);
    EXPECT_NE(con.find("[INF="), std::string::npos);
}

// Covers the message print and the small calls whose results are fixed or are refusals.
TEST(Fw3aOsal, MessagePrintPriorityAndPlaceholders) {
    std::vector<int32_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Cam3AThreadMsg m{};
        m.cmd = 12;
        m.status = 1;
        m.size = 20;
        osal_message_print(&m);  // bit 4 clear: nothing
        osal_ipc_fifo_trace |= 0x10;
        osal_message_print(&m);
        // 13 is one past the last command and must not be looked up in the name table.
        m.cmd = 13;
        osal_message_print(&m);
        // Command 12 with the reply bit set; it prints as unknown as well, which makes the two
        // hits counted below.
        m.cmd = 0x8000000C;
        osal_message_print(&m);
        osal_ipc_fifo_trace = 7;
        // A priority the OS layer refuses still answers 0.
        OsalThread t{};
        uint32_t pri = 32;
        r.push_back(osal_thread_priority(&t, &pri));
        r.push_back(osal_thread_priority(nullptr, &pri));
        r.push_back(osal_dev_init("/dev/video0"));
        r.push_back(osal_dev_init(nullptr));
        r.push_back(osal_dev_close(1));
        r.push_back(osal_dev_close(-5));
        r.push_back(osal_process_Create(nullptr, nullptr, nullptr));
        uint32_t us0 = 0, us1 = 0;
        osal_time_get_us(&us0);
        VKMM_OSAL_SleepTask(20);  // two ticks
        osal_time_get_us(&us1);
        // The sleep starts somewhere inside a 10 ms tick, so two ticks last more than 10 and at
        // most 20 ms.
        r.push_back(us1 - us0 > 10000 && us1 - us0 <= 20000);
        r.push_back(osal_thread_Create(nullptr, nullptr, nullptr, nullptr));
        // The record is valid here and only the entry is missing; that alone is enough for a
        // refusal.
        r.push_back(osal_thread_Create(&t, nullptr, nullptr, nullptr));
        r.push_back(osal_thread_Destroy(nullptr));
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, -1, 1, 1, 0, 0, 0, 1, -1, -1, -1}));
    std::string con = b.console();
    EXPECT_EQ(count_of(con, "Message id=  12; status=   1; size=  20; cmd=CAM3A_CMD_AWB_STAT_READY\r\n"), 1u) << con;
    EXPECT_EQ(count_of(con, "Message id=  13; status=   1; size=  20; cmd=unknown\r\n"), 1u);
    EXPECT_EQ(count_of(con, "cmd=unknown"), 2u);
    // One line for each osal_dev_init call, although osal_sys_trace has bit 3 clear.
    EXPECT_EQ(count_of(con, "Port me "), 2u);
}

// ---- the worker pattern -------------------------------------------------------------------

constexpr uint32_t kRequest = CAM3A_CMD_STAT_READ;
constexpr uint32_t kExit = CAM3A_CMD_STAT_EXIT;
// Must be a multiple of 4, since the owner sends and collects in fours: 1000 makes 250 rounds.
constexpr uint32_t kRequests = 1000;

// One end of a worker: its two mailbox records, made on the OS heap so
// that a freed record is really gone.
struct End {
    OsalMailbox* in = nullptr;
    OsalMailbox* out = nullptr;
    // Owner and worker open the same two names. The directions are the worker's: the owner writes
    // to in and reads from out.
    bool open(const char* camera) {
        in = static_cast<OsalMailbox*>(VKMM_OSAL_Malloc(sizeof(OsalMailbox), 1, 4, 0, nullptr));
        out = static_cast<OsalMailbox*>(VKMM_OSAL_Malloc(sizeof(OsalMailbox), 1, 4, 0, nullptr));
        char name[64];
        bool ok = in && out;
        // The name buffer can be used again for the second mailbox because the create copies the
        // name into the record.
        ok = ok && osal_mailbox_build_name(name, 64, camera, "/mq_awb_in") == 0 && osal_mailbox_create(in, name) == 0;
        ok = ok && osal_mailbox_build_name(name, 64, camera, "/mq_awb_out") == 0 && osal_mailbox_create(out, name) == 0;
        return ok;
    }
    // Releases both and frees the records at once.
    int32_t close() {
        // The single | runs both releases whatever the first returns, and the result is 0 only
        // when both succeed.
        int32_t r = osal_mailbox_release(in) | osal_mailbox_release(out);
        VKMM_OSAL_Free(in);
        VKMM_OSAL_Free(out);
        in = out = nullptr;
        return r;
    }
};

// Lives on the owner's stack and is shared with the worker task, so the owner must not leave
// before the task has ended. The semaphores order the steps, and the results are read after the
// destroy.
struct Worker {
    const char* camera;
    bool workerFirst;     // the worker opens first and tears down first
    void* opened;         // worker -> owner: mailboxes open
    void* goTeardown;     // owner -> worker: tear down now
    void* tornDown;       // worker -> owner: released and freed
    // close gives 0 or -1, so a 1 that remains shows that the worker never reached its teardown.
    int32_t closeResult = 1;
    uint32_t answered = 0;
    bool inOrder = true;
};

// Answers each message with the same buffer until the exit command has been answered, then
// releases its end in the order the owner asked for.
void worker_main(uint32_t argc, void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    if (argc != 1) return;
    End e;
    if (!e.open(w->camera)) return;
    // Given only after both mailboxes are open, so the owner can rely on the worker's users being
    // in the registry.
    VKMM_OSAL_ReleaseSemaphore(w->opened);
    Cam3AThreadMsg* m = static_cast<Cam3AThreadMsg*>(VKMM_OSAL_Malloc(sizeof(Cam3AThreadMsg), 1, 4, 0, nullptr));
    for (uint32_t expect = 0;; ++expect) {
        if (osal_mailbox_read(e.in, m) != 0) break;
        uint32_t cmd = m->cmd;
        if (cmd == kRequest) {
            uint32_t seq;
            memcpy(&seq, m->payload, 4);
            // Requests carry 0, 1, 2 and so on; a lost, doubled or swapped message makes the
            // number differ from expect, and &= keeps the failure.
            w->inOrder &= seq == expect;
            // The complement proves that the worker handled the request: an unchanged echo would
            // fail the owner's check.
            seq = ~seq;
            memcpy(m->payload, &seq, 4);
            ++w->answered;
        }
        m->cmd = cmd | CAM3A_REPLY_BIT;
        m->status = 0;
        osal_mailbox_write(e.out, m);
        // Tested after the write, so the owner receives the reply to the exit command too.
        if (cmd == kExit) break;
    }
    VKMM_OSAL_Free(m);
    // In the owner-first order the worker keeps its users until the owner has released and freed
    // its records.
    if (!w->workerFirst) VKMM_OSAL_ObtainSemaphore(w->goTeardown, VKMM_OSAL_SUSPEND);
    w->closeResult = e.close();
    VKMM_OSAL_ReleaseSemaphore(w->tornDown);
    // The task is still tearing down after its last reply.
    VKMM_OSAL_SleepTask(50);
}

// The start values are ones the tests reject, so a run that stops early cannot pass.
struct WorkerRun {
    uint32_t answered = 0, repliesOk = 0;
    bool inOrder = false;
    int32_t workerClose = 1, ownerClose = 1, destroy = 1;
    uint32_t registry = 99, kernel = 99;
    bool heapBack = false;
};

// Plays the owner's side for both orders. workerFirst decides who opens each mailbox first and
// also who releases first, so the last release falls to the other side.
WorkerRun run_worker(bool workerFirst) {
    WorkerRun out;
    fwtest::Board b;
    b.run([&] {
        // Taken before anything is allocated; the comparison at the end then covers records,
        // registry entries, semaphores and the task.
        uint32_t blocks = VKMM_OSAL_GetMemCounter(), usage = VKMM_OSAL_GetMemUsage();
        Worker w{"cam/0", workerFirst, nullptr, nullptr, nullptr};
        VKMM_OSAL_CreateSemaphore(&w.opened, 0);
        VKMM_OSAL_CreateSemaphore(&w.goTeardown, 0);
        VKMM_OSAL_CreateSemaphore(&w.tornDown, 0);
        OsalThread* t = static_cast<OsalThread*>(VKMM_OSAL_Malloc(sizeof(OsalThread), 1, 4, 0, nullptr));
        memset(t, 0, sizeof *t);
        t->name = "AWB_THR";
        End owner;
        bool ok = true;
        if (workerFirst) {
            ok &= osal_thread_Create(t, &w, worker_main, nullptr) == 0;
            // Waiting before the owner opens makes the worker the one that creates both kernel
            // mailboxes.
            VKMM_OSAL_ObtainSemaphore(w.opened, VKMM_OSAL_SUSPEND);
            ok &= owner.open("cam/0");
        } else {
            ok &= owner.open("cam/0");
            ok &= osal_thread_Create(t, &w, worker_main, nullptr) == 0;
            VKMM_OSAL_ObtainSemaphore(w.opened, VKMM_OSAL_SUSPEND);
        }
        Cam3AThreadMsg* m = static_cast<Cam3AThreadMsg*>(VKMM_OSAL_Malloc(sizeof(Cam3AThreadMsg), 1, 4, 0, nullptr));
        // Requests go four at a time, so that messages wait in both mailboxes.
        for (uint32_t i = 0; ok && i < kRequests; i += 4) {
            // Four requests stay below the depth of 8. With much larger batches the owner could
            // block on a full in mailbox while the worker blocks on a full out mailbox.
            for (uint32_t k = i; k < i + 4; ++k) {
                memset(m, 0, sizeof *m);
                m->cmd = kRequest;
                m->size = 4;
                memcpy(m->payload, &k, 4);
                ok &= osal_mailbox_write(owner.in, m) == 0;
            }
            for (uint32_t k = i; k < i + 4; ++k) {
                ok &= osal_mailbox_read(owner.out, m) == 0;
                uint32_t v;
                memcpy(&v, m->payload, 4);
                // Counts a reply only if the command has the reply bit and the payload is the
                // complement of this request's number, which also checks the order of the replies.
                out.repliesOk += m->cmd == (kRequest | CAM3A_REPLY_BIT) && v == ~k;
            }
        }
        m->cmd = kExit;
        osal_mailbox_write(owner.in, m);
        osal_mailbox_read(owner.out, m);
        // Adds one for the exit reply, hence kRequests + 1 in the tests.
        out.repliesOk += m->cmd == (kExit | CAM3A_REPLY_BIT);
        VKMM_OSAL_Free(m);
        if (workerFirst) {
            // The worker has released and freed its records by now, so the owner's close is the
            // last release of both names.
            VKMM_OSAL_ObtainSemaphore(w.tornDown, VKMM_OSAL_SUSPEND);
            out.ownerClose = owner.close();
        } else {
            // The owner's records are freed while the worker still counts as a user; its later
            // release must work from the registry's own entries.
            out.ownerClose = owner.close();
            VKMM_OSAL_ReleaseSemaphore(w.goTeardown);
            VKMM_OSAL_ObtainSemaphore(w.tornDown, VKMM_OSAL_SUSPEND);
        }
        // Right after the worker's last words: it is still tearing down.
        out.destroy = osal_thread_Destroy(t);
        // Only after the destroy, because thread_main still writes to the record when the worker's
        // entry returns.
        VKMM_OSAL_Free(t);
        out.answered = w.answered;
        out.inOrder = w.inOrder;
        out.workerClose = w.closeResult;
        out.registry = osal_mailbox_registry_size();
        out.kernel = osal_mailbox_kernel_count();
        VKMM_OSAL_DeleteSemaphore(w.opened);
        VKMM_OSAL_DeleteSemaphore(w.goTeardown);
        VKMM_OSAL_DeleteSemaphore(w.tornDown);
        // Compares the number of blocks and the bytes in use with the start, so a leaked entry or
        // record shows up.
        out.heapBack = VKMM_OSAL_GetMemCounter() == blocks && VKMM_OSAL_GetMemUsage() == usage;
    });
    return out;
}

// The worker does the last release here, after the owner's records are gone.
TEST(Fw3aWorker, OwnerFreesItsRecordsBeforeTheWorkerTearsDown) {
    WorkerRun r = run_worker(false);
    EXPECT_EQ(r.answered, kRequests);
    EXPECT_EQ(r.repliesOk, kRequests + 1);
    EXPECT_TRUE(r.inOrder);
    EXPECT_EQ(r.ownerClose, 0);
    EXPECT_EQ(r.workerClose, 0);
    EXPECT_EQ(r.destroy, 0);
    EXPECT_EQ(r.registry, 0u);
    EXPECT_EQ(r.kernel, 0u);
    EXPECT_TRUE(r.heapBack);
}

// The reverse order: the worker created the mailboxes, and the owner does the last release after
// the worker's records are gone.
TEST(Fw3aWorker, WorkerFreesItsRecordsBeforeTheOwnerReleases) {
    WorkerRun r = run_worker(true);
    EXPECT_EQ(r.answered, kRequests);
    EXPECT_EQ(r.repliesOk, kRequests + 1);
    EXPECT_TRUE(r.inOrder);
    EXPECT_EQ(r.ownerClose, 0);
    EXPECT_EQ(r.workerClose, 0);
    EXPECT_EQ(r.destroy, 0);
    EXPECT_EQ(r.registry, 0u);
    EXPECT_EQ(r.kernel, 0u);
    EXPECT_TRUE(r.heapBack);
}

// Leaves its entry only when the semaphore passed as argument is released, so the test decides
// when the task ends.
void blocked_main(uint32_t, void* arg) { VKMM_OSAL_ObtainSemaphore(arg, VKMM_OSAL_SUSPEND); }
int g_stops;
// Counts the call but does not wake the task, which forces the first destroy into its time-out.
void count_stop(void*) { ++g_stops; }

TEST(Fw3aWorker, DestroyWaitsAtMostOneSecondForTheTaskToLeave) {
    std::vector<int64_t> r;
    fwtest::Board b;
    b.run([&] {
        trace_on();
        osal_thread_trace |= 0x8;
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        void* gate = nullptr;
        VKMM_OSAL_CreateSemaphore(&gate, 0);
        OsalThread t{};
        t.name = "blocked";
        g_stops = 0;
        r.push_back(osal_thread_Create(&t, gate, blocked_main, count_stop));
        // Gives the new task time to start and block on the semaphore.
        VKMM_OSAL_SleepTask(10);
        // A priority the OS layer refuses (32) still answers 0 and changes nothing.
        uint32_t pri = 32;
        r.push_back(osal_thread_priority(&t, &pri));
        // This call returns the priority it replaces: 2 shows that the refused 32 changed nothing,
        // and after the 5 below the same call returns 5.
        r.push_back(VKMM_OSAL_SetTaskPriority(t.task, 2));  // the previous priority
        pri = 5;
        r.push_back(osal_thread_priority(&t, &pri));
        r.push_back(VKMM_OSAL_SetTaskPriority(t.task, 2));
        uint64_t t0 = board_ms();
        r.push_back(osal_thread_Destroy(&t));  // still blocked: reported
        uint64_t waited = board_ms() - t0;
        // The destroy polls in 10 ms sleeps, so it may pass the limit of 1000 ms by one sleep.
        r.push_back(waited >= 1000 && waited <= 1010);
        r.push_back(t.task != nullptr);
        VKMM_OSAL_ReleaseSemaphore(gate);
        // The second attempt works because the failed one kept the task word; it also calls the
        // stop function again, so g_stops is 2.
        r.push_back(osal_thread_Destroy(&t));  // it has left now
        r.push_back(g_stops);
        uint64_t t1 = board_ms();
        r.push_back(osal_thread_Destroy(&t));  // deleted already: refused at once
        // The third destroy finds a null task and returns before the stop function, so the count
        // stays at 2.
        r.push_back(board_ms() - t1 < 10 && g_stops == 2);
        VKMM_OSAL_DeleteSemaphore(gate);
        r.push_back(VKMM_OSAL_GetMemCounter() == blocks);
        osal_thread_trace = 7;
    });
    EXPECT_EQ(r, (std::vector<int64_t>{0, 0, 2, 0, 5, -1, 1, 1, 0, 2, -1, 1, 1}));
    EXPECT_NE(b.console().find("IPC : Stopping thread"), std::string::npos);
}

// Eight tasks open and release three shared names and one of their own, at
// the same priority, so that every kernel call may switch between them.
TEST(Fw3aWorker, ConcurrentOpensAndReleasesKeepTheRegistryConsistent) {
    struct Shared {
        void* done;
        int failures = 0;
    } s;
    uint32_t registry = 99, kernel = 99;
    bool heapBack = false;
    fwtest::Board b;
    b.run([&] {
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        VKMM_OSAL_CreateSemaphore(&s.done, 0);
        static OsalThread threads[8];
        static int ids[8];
        // The entry must be a plain function pointer, so the lambda cannot capture anything; it
        // reaches the shared data through this static pointer.
        static Shared* shared;
        shared = &s;
        for (int i = 0; i < 8; ++i) {
            ids[i] = i;
            // The records are static, so each is reset before use.
            threads[i] = OsalThread{};
            threads[i].name = "opener";
            osal_thread_Create(&threads[i], &ids[i], [](uint32_t, void* a) {
                int id = *static_cast<int*>(a);
                char shared_name[16], own[16];
                snprintf(own, sizeof own, "own%d", id);
                for (int round = 0; round < 200; ++round) {
                    // In round 0 the tasks 0, 3 and 6 take shared0; each task moves to the next of
                    // the three names every round, so tasks keep meeting on them.
                    snprintf(shared_name, sizeof shared_name, "shared%d", (id + round) % 3);
                    OsalMailbox m1{}, m2{};
                    if (osal_mailbox_create(&m1, shared_name) != 0 || !m1.mailbox) ++shared->failures;
                    // No other task uses this name, so its count must be exactly 1 now and 0 after
                    // the release.
                    if (osal_mailbox_create(&m2, own) != 0 || osal_mailbox_registry_users(own) != 1) ++shared->failures;
                    // Others may hold the shared name too, so the test can only ask for at least
                    // its own use.
                    if (osal_mailbox_registry_users(shared_name) < 1) ++shared->failures;
                    // Odd rounds ask for a 1 ms sleep with both names open, so the other tasks can
                    // open and release in between.
                    VKMM_OSAL_SleepTask(round % 2);
                    if (osal_mailbox_release(&m2) != 0 || osal_mailbox_registry_users(own) != 0) ++shared->failures;
                    if (osal_mailbox_release(&m1) != 0) ++shared->failures;
                }
                VKMM_OSAL_ReleaseSemaphore(shared->done);
            }, nullptr);
        }
        // One wait per task, so the destroys below start only when all rounds are done.
        for (int i = 0; i < 8; ++i) VKMM_OSAL_ObtainSemaphore(s.done, VKMM_OSAL_SUSPEND);
        for (int i = 0; i < 8; ++i)
            if (osal_thread_Destroy(&threads[i]) != 0) ++s.failures;
        // With each open matched by a release, both counts must be back at 0 here.
        registry = osal_mailbox_registry_size();
        kernel = osal_mailbox_kernel_count();
        VKMM_OSAL_DeleteSemaphore(s.done);
        heapBack = VKMM_OSAL_GetMemCounter() == blocks;
    });
    EXPECT_EQ(s.failures, 0);
    EXPECT_EQ(registry, 0u);
    EXPECT_EQ(kernel, 0u);
    EXPECT_TRUE(heapBack);
}

}  // namespace
