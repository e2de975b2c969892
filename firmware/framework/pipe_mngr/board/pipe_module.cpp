// The pipe's board test module (loaded into mediacore through the board
// option "appm3.modules"): its firmware task installs a scripted integration
// module as a test row, builds a pipe of seven active nodes (the node
// priorities of the camera's tables; the last node feeds a token back to the
// first, which holds one initial token), pushes kItems items through it in
// order, then flushes, stops, closes and destroys it. What it saw goes into
// the words of pipe_control.h.
#include "baseimage_frwkconfig.h"
#include "fw_module.h"
#include "iss_profile.h"
#include "msp_pipe_mngr.h"
#include "pipe_control.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace pipetest;

namespace {

// The image's entry points, resolved by name when the module loads. pipe_main and the node modules
// call through them, so the whole table is filled before the task starts.
struct Firmware {
    decltype(&Thalos_TaskSleep) taskSleep;
    decltype(&_BaseImage_lastStatus) lastStatus;
    decltype(&MSP_init) init;
    decltype(&MSP_deInit) deInit;
    decltype(&MSP_control) control;
    decltype(&MSP_process) process;
    decltype(&MSP_setTestRows) setTestRows;
    decltype(&MSP_setDoNothingOps) doNothingOps;
    decltype(&VKMM_OSAL_GetMemCounter) memCounter;
    decltype(&VKMM_OSAL_GetTimeInUnits) timeInUnits;
    ISS_PROFILE_RECORD* ring;
    volatile uint32_t* ringIndex;
} fw;

volatile uint32_t* ctl() { return reinterpret_cast<volatile uint32_t*>(uintptr_t(kControl)); }
void bump(Word w) { ctl()[w] = ctl()[w] + 1; }

// An item: its fourth word points to its configuration counter, which stays 0.
struct Item {
    uint32_t nSeq;
    uint32_t pad[2];
    // Points into the same Item, so a copy of an item would still refer to the original's counter.
    uint32_t* pCounter;
    uint32_t nCounter;
};
// The pipe is handed pointers to these entries, not copies, so they are static and outlast the
// run.
Item items[kItems];

// ---- the scripted module: reports every item on output 0 from within process

struct NodeState {
    uint32_t nIndex;
    uint32_t nNext;  // the sequence number it expects
};
NodeState states[kNodes];

MSP_ERROR_TYPE mod_open(MSP_HANDLE h, void* param) {
    // mod_process reads this pointer back as a NodeState, so the node parameter has to lead to the
    // node's own entry in states.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = static_cast<MSP_NODE_CONTEXT*>(param)->pNodeParam;
    return 0;
}
MSP_ERROR_TYPE mod_process(MSP_HANDLE h, void* arg, uint32_t) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    auto* s = static_cast<NodeState*>(c->pCompPrivate);
    auto* it = static_cast<Item*>(arg);
    if (it->nSeq != s->nNext) bump(kOutOfOrder);
    // Resynchronises on the item just seen, so one gap counts once: after 4, item 6 is counted,
    // and 7 then matches again.
    s->nNext = it->nSeq + 1;
    return c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, arg);
}
MSP_ERROR_TYPE mod_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // The do-nothing operations go in first; set afterwards, they could replace the two scripted
    // ones.
    fw.doNothingOps(h);
    h->open = mod_open;
    h->process = mod_process;
    return 0;
}
const MSP_REGISTRY_ENTRY rows[] = {{"MSP.NODE.BOARD_SCRIPT", mod_init}, {nullptr, nullptr}};

// ---- the pipe -----------------------------------------------------------------------

uint8_t active = 1;
// read_ring recognises a node by the first eight characters of its name, so these must differ
// within that length.
const char* const names[kNodes] = {"PipeN0", "PipeN1", "PipeN2", "PipeN3", "PipeN4", "PipeN5", "PipeN6"};
const uint32_t priorities[kNodes] = {5, 8, 5, 4, 5, 3, 2};
const uint32_t stacks[kNodes] = {0x1000, 0x2000, 0x1000, 0x4000, 0x1000, 0x1000, 0x2000};
void* params[kNodes];
PIPE_MNG_TASK_PARAMS tasks[kNodes];
PIPE_MNG_LINK links[kNodes][3];
PIPE_MNG_NODE_DESC descs[kNodes];
PIPE_MNG_NODE_DESC* succ[kNodes][2];
PIPE_MNG_OUTPUT outMid[2] = {{0, 0, 0}, {0xFF, 4, 0}};
// 0x40 marks the last node's output, and owner counts only data events carrying it.
PIPE_MNG_OUTPUT outLast[2] = {{0, 0, 0x40}, {0xFF, 4, 0}};

void describe() {
    for (uint32_t i = 0; i < kNodes; ++i) {
        states[i] = NodeState{i, 0};
        params[i] = &states[i];
        tasks[i] = PIPE_MNG_TASK_PARAMS{stacks[i], priorities[i], &params[i]};
        const PIPE_MNG_LINK end{nullptr, 0xFF, 2, 0};
        if (i == 0) {
            links[0][0] = PIPE_MNG_LINK{PIPE_MNG_PIPE_INPUT, 0, 1, 0};
            // The closing edge of the ring, from node 6 back to node 0. Its initial token lets the
            // first item in; without it node 0 would wait for node 6, which itself depends on node
            // 0. A single token also holds node 0 until node 6 has answered, which is why the ring
            // shows whole runs 0 to 6.
            links[0][1] = PIPE_MNG_LINK{&descs[kNodes - 1], 0, 0, 1};  // the feedback token
            links[0][2] = end;
        } else {
            links[i][0] = PIPE_MNG_LINK{&descs[i - 1], 0, 1, 0};
            links[i][1] = end;
        }
        succ[i][0] = &descs[(i + 1) % kNodes];
        succ[i][1] = nullptr;
        descs[i] = PIPE_MNG_NODE_DESC{"MSP.NODE.BOARD_SCRIPT", names[i], &active, &tasks[i], links[i], succ[i],
                                      i + 1 == kNodes ? outLast : outMid, 1, 0};
    }
    for (uint32_t i = 0; i < kItems; ++i) items[i] = Item{i, {0, 0}, &items[i].nCounter, 0};
}

MSP_ERROR_TYPE owner(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    if (ev == MSP_DATA_EVENT && uintptr_t(p1) == 0x40) {
        // The count of items so far is the number expected next, since numbering starts at 0;
        // compare before bumping. Unlike the nodes' check this does not resynchronise: if item 5
        // is lost, 6 and all in-order items after it are counted.
        if (static_cast<Item*>(p2)->nSeq != ctl()[kLeft]) bump(kOutOfOrder);
        bump(kLeft);
    } else if (ev == MSP_CTRLCMD_EVENT) {
        ctl()[uintptr_t(p1) == 1 ? kFlushed : kStopped] = 1;
    }
    return 0;
}

// The ring's 0x40006 records in order, oldest first: complete runs of the
// seven nodes and records out of that pattern (a partial first run skipped).
void read_ring() {
    uint32_t words[kNodes][2] = {};
    // Packs each name into two little-endian words, zero-filled: "PipeN0" becomes 0x65706950 and
    // 0x0000304E.
    for (uint32_t n = 0; n < kNodes; ++n)
        for (int i = 0; i < 8 && names[n][i]; ++i) words[n][i / 4] |= uint32_t(uint8_t(names[n][i])) << (8 * (i % 4));
    uint32_t expect = 0, runs = 0, other = 0;
    bool synced = false;
    // The slot written next holds the oldest record once the ring has wrapped, so the walk starts
    // there.
    const uint32_t start = *fw.ringIndex;
    for (uint32_t k = 0; k < ISS_PROFILE_RECORDS; ++k) {
        const ISS_PROFILE_RECORD& r = fw.ring[(start + k) % ISS_PROFILE_RECORDS];
        if (r.nEvent != 0x40006) continue;
        // kNodes stands for a record whose name matches none of the nodes.
        uint32_t node = kNodes;
        for (uint32_t n = 0; n < kNodes; ++n)
            if (r.nArg1 == words[n][0] && r.nArg2 == words[n][1]) node = n;
        if (!synced) {
            if (node != 0) continue;
            synced = true;
        }
        if (node != expect) ++other;
        expect = (node + 1) % kNodes;
        if (node == kNodes - 1) ++runs;
    }
    ctl()[kRingRuns] = runs;
    ctl()[kRingOther] = other;
}

void run() {
    describe();
    fw.setTestRows(rows);
    // Taken before the pipe exists, so that only blocks the pipe leaves behind show in the
    // difference.
    const uint32_t before = fw.memCounter();
    MSP_HANDLE pipe = nullptr;
    MSP_APPCBPARAM_TYPE cb{nullptr, owner};
    if (fw.init(&pipe, "MSP.PIPE_MNG", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) return;
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(pipe);
    PIPE_MNG_OPEN_PARAMS op{&descs[0], nullptr};
    ctl()[kOpen] = h->open(pipe, &op);
    uint32_t arg = 0;
    ctl()[kStart] = fw.control(pipe, PIPE_MNG_CMD_START, &arg);
    const uint64_t t0 = fw.timeInUnits(1000000);
    for (uint32_t i = 0; i < kItems && ctl()[kStart] == MSP_ERROR_NONE; ++i) {
        // Holds feeding back while more than 8 items are inside: with 10 out and 18 fed one more
        // goes in, then it waits. The bound of 1000 sleeps keeps a stalled pipe from hanging the
        // task.
        for (int wait = 0; ctl()[kLeft] + 8 < ctl()[kFed] && wait < 1000; ++wait) fw.taskSleep(1);
        if (fw.process(pipe, &items[i], 0) == MSP_ERROR_NONE) bump(kFed);
    }
    for (int wait = 0; ctl()[kLeft] < ctl()[kFed] && wait < 10000; ++wait) fw.taskSleep(1);
    ctl()[kBoardUs] = uint32_t(fw.timeInUnits(1000000) - t0);
    // Read before flush, stop and close, so nothing they log can displace the items' records.
    read_ring();
    fw.control(pipe, PIPE_MNG_CMD_FLUSH, nullptr);
    fw.control(pipe, PIPE_MNG_CMD_STOP, &arg);
    const uint32_t closed = h->close(pipe);
    // A close status of 2 and a deInit status of 0 give 0x20000; zero means both succeeded.
    ctl()[kClose] = closed << 16 | fw.deInit(pipe);
    ctl()[kBlocksLeft] = fw.memCounter() - before;
    fw.setTestRows(nullptr);
}

void pipe_main(uintptr_t, uintptr_t) {
    while (fw.lastStatus() == -1) fw.taskSleep(1);
    ctl()[kReady] = 1;
    run();
    // Set last, even when run gave up early, because the host waits for this word and then reads
    // the others.
    ctl()[kDone] = 1;
}

}  // namespace

CORVAN_MODULE_START {
    corvan_module::Binder b(corvan_lookup);
    fw.taskSleep = FW_FN(b, Thalos_TaskSleep);
    fw.lastStatus = FW_FN(b, _BaseImage_lastStatus);
    fw.init = FW_FN(b, MSP_init);
    fw.deInit = FW_FN(b, MSP_deInit);
    fw.control = FW_FN(b, MSP_control);
    fw.process = FW_FN(b, MSP_process);
    fw.setTestRows = FW_FN(b, MSP_setTestRows);
    fw.doNothingOps = FW_FN(b, MSP_setDoNothingOps);
    fw.memCounter = FW_FN(b, VKMM_OSAL_GetMemCounter);
    fw.timeInUnits = FW_FN(b, VKMM_OSAL_GetTimeInUnits);
    fw.ring = b.get<ISS_PROFILE_RECORD*>("ISS_ProfileRing");
    fw.ringIndex = b.get<volatile uint32_t*>("ISS_ProfileWriteIndex");
    return corvan_module::start_task(b, pipe_main, "Corvan_PipeTestTask", 1, 16384);
}
