// The base nodes with a scripted integration module (a test row), a
// recorder in place of the pipe manager and recording successors: token
// counting, queueing, configuration before items, output routing, flush,
// the passive node's callback-driven items; and whole pipes of base nodes
// whose modules fail each operation at each position.
#include "msp_base_node.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conf_mng.h"
#include "call_log.h"
#include "fake_platform.h"
#include "iss_profile.h"
#include "msp_node_sniffer.h"
#include "msp_pipe_mngr.h"
#include "vkmm_osal.h"

namespace {

using pipe_test::g_log;
using pipe_test::Log;
using pipe_test::note;

// ---- items --------------------------------------------------------------------------

// A data item: its fourth word points to the record whose first word is
// the item's configuration change counter.
struct Item {
    uint32_t pad[3];
    uint32_t* record;
    uint32_t counter;
};
Item g_items[16];
// Turns an item pointer into its index so that the logs stay independent of addresses. A pointer
// outside g_items gives -1 and appears as i-1.
int item_no(void* p) {
    for (int i = 0; i < 16; ++i)
        if (p == &g_items[i]) return i;
    return -1;
}
void* item(int i) { return &g_items[i]; }

// ---- the scripted module ------------------------------------------------------------

// Reached through the node parameter.
struct Script {
    // One Script carries data both ways: the test sets the failures, outputs and hooks, and
    // mod_open fills in self and ctx. Until the open has run, report and NodeFx::tokens have
    // nothing to work on.
    const char* name = "m";
    MSP_HANDLE self = nullptr;
    MSP_NODE_CONTEXT* ctx = nullptr;
    std::map<std::string, MSP_ERROR_TYPE> fail;  // "open", "start", "stop", "close", "alt"
    std::vector<int> outputs;                     // reported from within process
    void* block = nullptr;                        // process waits for it
    std::function<void(Script&, void*)> onProcess;
    // An operation without an entry in fail succeeds, so a test names just the operation it wants
    // to break.
    MSP_ERROR_TYPE answer(const char* op) {
        auto f = fail.find(op);
        return f == fail.end() ? MSP_ERROR_NONE : f->second;
    }
    // Reports as a module does, through the callback and application data its own handle was
    // given. The output index travels as a pointer-sized integer, which lets a test pass -1 as
    // well. What the callback answers goes back to the caller.
    MSP_ERROR_TYPE report(int output, void* it) {
        auto* h = static_cast<MSP_COMPONENT_TYPE*>(self);
        return h->MSP_callback(h, h->pAppData, MSP_DATA_EVENT, reinterpret_cast<void*>(intptr_t(output)), it);
    }
};

Script* script_of(MSP_HANDLE h) { return static_cast<Script*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }

MSP_ERROR_TYPE mod_open(MSP_HANDLE h, void* param) {
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    Script* s = static_cast<Script*>(ctx->pNodeParam);
    // The handle's private pointer is set before anything else uses it, because script_of finds
    // the Script there in the later operations.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = s;
    s->self = h;
    s->ctx = ctx;
    note("%s open %p", s->name, ctx->pArg);
    return s->answer("open");
}
MSP_ERROR_TYPE mod_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    Script* s = script_of(h);
    if (cmd == MSP_INC_CMD_SYS_CONFIG_ALTERNATE) {
        note("%s alternate g=%u", s->name, static_cast<CONF_VALIDATE_MSG*>(param)->nGeneration);
        return s->answer("alt");
    }
    // Command 0 is the start and 4 the stop. Another command would be logged as "command" and
    // answered like a stop.
    note("%s %s %p", s->name, cmd == 0 ? "start" : cmd == 4 ? "stop" : "command", static_cast<MSP_NODE_CONTEXT*>(param)->pArg);
    return s->answer(cmd == 0 ? "start" : "stop");
}
MSP_ERROR_TYPE mod_config(MSP_HANDLE h, uint32_t, void* it) {
    note("%s config i%d", script_of(h)->name, item_no(it));
    return 0;
}
MSP_ERROR_TYPE mod_process(MSP_HANDLE h, void* it, uint32_t) {
    Script* s = script_of(h);
    note("%s process i%d", s->name, item_no(it));
    // The semaphore holds the module inside process, so a test can act while an item is in
    // progress. The outputs are read after the wait, which lets the test change them before it
    // releases the semaphore.
    if (s->block) VKMM_OSAL_ObtainSemaphore(s->block, VKMM_OSAL_SUSPEND);
    if (s->onProcess) s->onProcess(*s, it);
    // The report runs before its own line is noted, so whatever the node does with the output,
    // even starting another item, is logged ahead of "report".
    for (int o : s->outputs) note("%s report %d: %x", s->name, o, s->report(o, it));
    return 0;
}
MSP_ERROR_TYPE mod_close(MSP_HANDLE h) {
    note("%s close", script_of(h)->name);
    return script_of(h)->answer("close");
}
MSP_ERROR_TYPE mod_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // The default operations go in first and the scripted ones replace them afterwards. The other
    // order would lose the scripted ones.
    MSP_setDoNothingOps(h);
    h->open = mod_open;
    h->control = mod_control;
    h->config = mod_config;
    h->process = mod_process;
    h->close = mod_close;
    return 0;
}

// ---- recorders ----------------------------------------------------------------------

std::map<MSP_HANDLE, std::string> g_names;
// Gives handles the short names used in the expected logs. NodeFx::make replaces the whole table
// for its node, and a handle it does not know shows as "?".
std::string name_of(MSP_HANDLE h) {
    if (h == PIPE_MNG_PIPE_INPUT) return "in";
    auto n = g_names.find(h);
    return n == g_names.end() ? "?" : n->second;
}

// In place of the pipe manager.
MSP_ERROR_TYPE pm_callback(MSP_HANDLE h, void*, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    // For data, p2 is a packet that names its source and p1 says why it comes: 40 is the owner
    // value of the output row, 1 marks an item given back by a flush. For other events p1 is
    // logged as a plain number.
    if (ev == MSP_DATA_EVENT) {
        auto* p = static_cast<PIPE_MNG_PACKET*>(p2);
        note("pm data %x i%d from %s", unsigned(uintptr_t(p1)), item_no(p->pItem), name_of(p->hSource).c_str());
    } else {
        note("pm event %d %x from %s", int(ev), unsigned(uintptr_t(p1)), name_of(h).c_str());
    }
    return 0;
}

MSP_ERROR_TYPE succ_process(MSP_HANDLE h, void* param, uint32_t) {
    auto* p = static_cast<PIPE_MNG_PACKET*>(param);
    // The port is the first field of the node's output row, so output index 0 shows up here as
    // port 3 and index 1 as port 4.
    note("%s got i%d from %s port %u", name_of(h).c_str(), item_no(p->pItem), name_of(p->hSource).c_str(), p->nPort);
    return 0;
}
MSP_ERROR_TYPE succ_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->process = succ_process;
    return 0;
}

const MSP_REGISTRY_ENTRY kRows[] = {
    {"MSP.NODE.SCRIPT", mod_init},
    {"TEST.SUCCESSOR", succ_init},
    {nullptr, nullptr},
};

// ---- one node -----------------------------------------------------------------------

MSP_HANDLE const kP1 = reinterpret_cast<MSP_HANDLE>(0x1110), kP2 = reinterpret_cast<MSP_HANDLE>(0x2220);

// A node with a scripted module, links from the pipe input and the two
// fake producers P1 and P2, two recording successors, two outputs.
struct NodeFx {
    bool active = true;
    uint32_t kind = 0;
    // A link is a source, its port, 1 for primary or 0 for secondary, and the initial tokens.
    // Cases add secondary links, for example {kP1, 2, 0, 1}: port 2 of P1, with one token at hand
    // from the beginning.
    std::vector<PIPE_MNG_LINK> links{{PIPE_MNG_PIPE_INPUT, 0, 1, 0}};
    // The first field is the port the successors see and the third the value the owner gets, zero
    // for no report to it. The row with port 0xFF closes the table and is not counted in nOutputs.
    PIPE_MNG_OUTPUT outputs[3] = {{3, 0, 0x40}, {4, 1, 0}, {0xFF, 4, 0}};
    uint32_t nOutputs = 2;
    Script script;
    PIPE_MNG_NODE_DESC desc{};
    MSP_HANDLE node = nullptr, s1 = nullptr, s2 = nullptr;
    Log log;
    void* arg = reinterpret_cast<void*>(0x51);  // the start and stop argument word

    MSP_ERROR_TYPE make() {
        MSP_APPCBPARAM_TYPE cb{nullptr, pm_callback};
        MSP_ERROR_TYPE e = MSP_init(&node, active ? "MSP.PIPE_MNG.NACTIVE" : "MSP.PIPE_MNG.NPASSIVE", MSP_PROFILE_DEFAULT, &cb);
        // The first error is kept and the later handles are then not created, so make answers with
        // the cause and not with a follow-up error.
        e = e ? e : MSP_init(&s1, "TEST.SUCCESSOR", MSP_PROFILE_DEFAULT, nullptr);
        e = e ? e : MSP_init(&s2, "TEST.SUCCESSOR", MSP_PROFILE_DEFAULT, nullptr);
        g_names = {{node, "N"}, {s1, "S1"}, {s2, "S2"}, {kP1, "P1"}, {kP2, "P2"}};
        if (e) return e;
        desc.nKind = kind;
        MSP_HANDLE succ[] = {s1, s2};
        PIPE_MNG_NODE_OPEN_PARAMS o{"MSP.NODE.SCRIPT", "Scripted", reinterpret_cast<void*>(0x0A), &script,
                                    links.data(), uint32_t(links.size()), succ, 2, outputs, nOutputs, &desc, 0x1000, 8};
        return static_cast<MSP_COMPONENT_TYPE*>(node)->open(node, &o);
    }
    void say(const char* what, MSP_ERROR_TYPE e) { note("%s %x", what, e); }
    void cmd(const char* what, uint32_t c, void* p) { say(what, MSP_control(node, c, p)); }
    void start() { cmd("start", MSP_NODE_CMD_START, arg); }
    // The line is noted after MSP_process has returned, so module lines ahead of it ran during the
    // call, in an active node too. A module line after it means that the item had to wait.
    void send(MSP_HANDLE from, uint8_t port, int i) {
        PIPE_MNG_PACKET p{from, port, item(i)};
        char what[48];
        snprintf(what, sizeof what, "send i%d from %s", i, name_of(from).c_str());
        say(what, MSP_process(node, &p, 0));
    }
    // Reads the node's live counters through the context the module got at open, in the order of
    // the links. Each number is followed by a space, hence the trailing one in "tokens 1 0 ".
    std::string tokens() {
        std::string t;
        for (uint32_t i = 0; i < script.ctx->nLinks; ++i) t += std::to_string(script.ctx->pTokens[i]) + " ";
        return t;
    }
    void show_tokens() { note("tokens %s", tokens().c_str()); }
    // The order matters: a stop is refused with 2 while the node is flushing, so the flush is
    // completed by the pipe-flushed command first. The successors go last because the node was
    // opened with their handles.
    void teardown() {
        MSP_control(node, MSP_NODE_CMD_FLUSH, nullptr);
        MSP_control(node, MSP_NODE_CMD_PIPE_FLUSHED, nullptr);
        MSP_control(node, MSP_NODE_CMD_STOP, arg);
        static_cast<MSP_COMPONENT_TYPE*>(node)->close(node);
        MSP_deInit(node);
        MSP_deInit(s1);
        MSP_deInit(s2);
    }
};

// The setup runs before the node is made and can still change its links, kind and script. The body
// runs on the opened node but has to start it itself, and its log must equal want line by line.
struct NodeCase {
    const char* name;
    std::function<void(NodeFx&)> setup, body;
    Log want;
};

TEST(BaseNode, Cases) {
    const NodeCase cases[] = {
        {"configuration before the items whose counter grew: counters 5 5 6 6 4 5", [](NodeFx&) {},
         [](NodeFx& f) {
             f.start();
             // The comparison is with the item just before, not with the highest counter so far.
             // Item 0 is configured as 5 is above the initial 0, item 2 as 6 is above 5. Item 4
             // falls to 4 without a configuration, and item 5 is configured again as 5 is above 4.
             const uint32_t counters[] = {5, 5, 6, 6, 4, 5};
             for (int i = 0; i < 6; ++i) g_items[i].counter = counters[i];
             for (int i = 0; i < 6; ++i) f.send(PIPE_MNG_PIPE_INPUT, 0, i);
         },
         {"m open 0xa", "m start 0x51", "start 0", "m config i0", "m process i0", "send i0 from in 0", "m process i1",
          "send i1 from in 0", "m config i2", "m process i2", "send i2 from in 0", "m process i3", "send i3 from in 0",
          "m process i4", "send i4 from in 0", "m config i5", "m process i5", "send i5 from in 0"}},
        {"outputs: index 0 to the owner and both successors, index 1 to the successors only, 2 refused",
         [](NodeFx& f) { f.script.outputs = {0, 1, 2, -1}; },
         [](NodeFx& f) {
             f.start();
             // One process call makes four reports. With nOutputs at 2, the indices 2 and -1 have
             // no row and are answered with 2, while the process call itself still succeeds. For
             // index 0 the owner is told before the successors.
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);
         },
         {"m open 0xa", "m start 0x51", "start 0", "m process i1", "pm data 40 i1 from N", "S1 got i1 from N port 3",
          "S2 got i1 from N port 3", "m report 0: 0", "S1 got i1 from N port 4", "S2 got i1 from N port 4",
          "m report 1: 0", "m report 2: 2", "m report -1: 2", "send i1 from in 0"}},
        {"a secondary feedback link with one initial token: the first item at once, the second after the feedback",
         [](NodeFx& f) { f.links.push_back({kP1, 2, 0, 1}); },
         [](NodeFx& f) {
             f.start();
             // Item 1 uses up the initial token of the feedback link. Item 2 then counts on the
             // primary link but waits, which gives tokens 1 0, until the packet from port 2 of P1
             // supplies the missing one.
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);
             f.send(PIPE_MNG_PIPE_INPUT, 0, 2);
             f.show_tokens();
             f.send(kP1, 2, 3);
             f.show_tokens();
         },
         {"m open 0xa", "m start 0x51", "start 0", "m process i1", "send i1 from in 0", "send i2 from in 0",
          "tokens 1 0 ", "m process i2", "send i3 from P1 0", "tokens 0 0 "}},
        {"two primary packets and one secondary token: one item runs, one stays queued; foreign packets are skipped",
         [](NodeFx& f) { f.links.push_back({kP1, 2, 0, 0}); },
         [](NodeFx& f) {
             f.start();
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);
             f.send(PIPE_MNG_PIPE_INPUT, 0, 2);
             // Item 9 is a mere token: its arrival lets the queued item 1 run, and the module is
             // not handed item 9 itself.
             f.send(kP1, 2, 9);
             f.show_tokens();
             // A packet counts when both source and port match a link. P2 has the right port but
             // the wrong source, and P1 with port 1 the reverse. Both are answered with 0 and
             // leave the tokens at 1 0.
             f.send(kP2, 2, 9);
             f.send(kP1, 1, 9);
             f.show_tokens();
             f.send(kP1, 2, 9);
         },
         {"m open 0xa", "m start 0x51", "start 0", "send i1 from in 0", "send i2 from in 0", "m process i1",
          "send i9 from P1 0", "tokens 1 0 ", "send i9 from P2 0", "send i9 from P1 0", "tokens 1 0 ", "m process i2",
          "send i9 from P1 0"}},
        {"flush while idle returns the queued packets and completes within the command; pipe flushed restores the tokens",
         [](NodeFx& f) { f.links.push_back({kP1, 2, 0, 1}); },
         [](NodeFx& f) {
             f.start();
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);
             f.send(PIPE_MNG_PIPE_INPUT, 0, 2);
             f.send(PIPE_MNG_PIPE_INPUT, 0, 3);
             // Items 2 and 3 are still queued for want of a feedback token. They go back to the
             // owner with their original source, followed by event 5, before the command returns.
             f.cmd("flush", MSP_NODE_CMD_FLUSH, nullptr);
             // Until the pipe is flushed, a primary packet is handed straight back to the owner, a
             // secondary one is accepted without a return, and a stop is refused.
             f.send(PIPE_MNG_PIPE_INPUT, 0, 4);
             f.send(kP1, 2, 5);
             f.cmd("stop", MSP_NODE_CMD_STOP, f.arg);
             // The tokens return to the initial values of the links, 0 1, and not to the values
             // before the flush. Item 6 can therefore run at once.
             f.cmd("flushed", MSP_NODE_CMD_PIPE_FLUSHED, nullptr);
             f.show_tokens();
             f.send(PIPE_MNG_PIPE_INPUT, 0, 6);
         },
         {"m open 0xa", "m start 0x51", "start 0", "m process i1", "send i1 from in 0", "send i2 from in 0",
          "send i3 from in 0", "pm data 1 i2 from in", "pm data 1 i3 from in", "pm event 5 0 from N", "flush 0",
          "pm data 1 i4 from in", "send i4 from in 0", "send i5 from P1 0", "stop 2", "flushed 0", "tokens 0 1 ",
          "m process i6", "send i6 from in 0"}},
        {"flush while processing completes from the node task after the current item",
         [](NodeFx& f) { VKMM_OSAL_CreateSemaphore(&f.script.block, 0); },
         [](NodeFx& f) {
             f.start();
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);
             f.send(PIPE_MNG_PIPE_INPUT, 0, 2);
             // The module is still blocked in item 1, so the command returns before the flush is
             // complete and event 5 follows later from the node's task.
             f.cmd("flush", MSP_NODE_CMD_FLUSH, nullptr);
             // Set while the module waits, so item 1 reports an output once it is released. As the
             // node is flushing, that output goes to the owner with 1 instead of 40, and the
             // successors get nothing.
             f.script.outputs = {0};
             note("release");
             VKMM_OSAL_ReleaseSemaphore(f.script.block);
             f.cmd("flushed", MSP_NODE_CMD_PIPE_FLUSHED, nullptr);
             f.script.outputs = {};
             // Releases the semaphore ahead of item 3, whose wait in process then passes at once.
             VKMM_OSAL_ReleaseSemaphore(f.script.block);
             f.send(PIPE_MNG_PIPE_INPUT, 0, 3);
             VKMM_OSAL_DeleteSemaphore(f.script.block);
             f.script.block = nullptr;
         },
         {"m open 0xa", "m start 0x51", "start 0", "m process i1", "send i1 from in 0", "send i2 from in 0",
          "flush 0", "release", "pm data 1 i1 from N", "m report 0: 0", "pm data 1 i2 from in", "pm event 5 0 from N",
          "flushed 0", "m process i3", "send i3 from in 0"}},
        {"pass-through nodes forward every item on every output and give the module none",
         [](NodeFx& f) { f.kind = 2; },
         [](NodeFx& f) {
             // The module is opened and started as usual, but its process is not called. The node
             // itself serves both output rows, port 3 with the owner and port 4 without.
             f.start();
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);
         },
         {"m open 0xa", "m start 0x51", "start 0", "pm data 40 i1 from N", "S1 got i1 from N port 3",
          "S2 got i1 from N port 3", "S1 got i1 from N port 4", "S2 got i1 from N port 4", "send i1 from in 0"}},
        {"states: process before start, stop while processing refused, unknown commands and events",
         [](NodeFx&) {},
         [](NodeFx& f) {
             // Before the start, an item, a flush, an unknown command and a stop are all answered
             // with 2. The alternate command does reach the module in this state, and the module's
             // own result is what the caller gets.
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);
             f.cmd("flush", MSP_NODE_CMD_FLUSH, nullptr);
             f.cmd("command 9", 9, nullptr);
             f.cmd("stop", MSP_NODE_CMD_STOP, f.arg);
             CONF_VALIDATE_MSG m{3, nullptr};
             f.cmd("alternate", MSP_NODE_CMD_SYS_CONFIG_ALTERNATE, &m);
             f.script.fail["alt"] = 2;
             f.cmd("alternate", MSP_NODE_CMD_SYS_CONFIG_ALTERNATE, &m);
             auto* h = static_cast<MSP_COMPONENT_TYPE*>(f.script.self);
             // The callback is called directly, as a module would do it. The profile event is
             // accepted, the unknown event 6 is refused, and data is refused because the node has
             // not been started.
             f.say("event 2", h->MSP_callback(h, h->pAppData, MSP_PROFILE_EVENT, nullptr, nullptr));
             f.say("event 6", h->MSP_callback(h, h->pAppData, MSP_EVENT_TYPE(6), nullptr, nullptr));
             f.say("data before start", f.script.report(0, item(1)));
         },
         {"m open 0xa", "send i1 from in 2", "flush 2", "command 9 2", "stop 2", "m alternate g=3", "alternate 0",
          "m alternate g=3", "alternate 2", "event 2 0", "event 6 2", "data before start 2"}},
        {"passive: a packet completing the tokens while an item runs starts from the module's final output",
         [](NodeFx& f) {
             f.active = false;
             f.links.push_back({kP1, 2, 0, 1});
         },
         [](NodeFx& f) {
             f.start();
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);  // runs, reports nothing yet
             // Item 1 took the initial token, so this packet supplies the one for item 2. Item 2
             // is still held back, since the module has not given its final output for item 1.
             f.send(kP1, 2, 9);
             f.send(PIPE_MNG_PIPE_INPUT, 0, 2);  // tokens complete, only queued
             // Output index 1 is passed on but does not end the item. Index 0 does, and the node
             // starts item 2 before it forwards the output of item 1, as the order in the log
             // shows.
             note("intermediate %x", f.script.report(1, item(1)));
             note("final %x", f.script.report(0, item(1)));
             note("final %x", f.script.report(0, item(2)));
             // The final output of item 2 left the module free, but no feedback token is at hand,
             // so item 3 stays queued until the teardown.
             f.send(PIPE_MNG_PIPE_INPUT, 0, 3);
         },
         {"m open 0xa", "m start 0x51", "start 0", "m process i1", "send i1 from in 0", "send i9 from P1 0",
          "send i2 from in 0", "S1 got i1 from N port 4", "S2 got i1 from N port 4", "intermediate 0",
          "m process i2", "pm data 40 i1 from N", "S1 got i1 from N port 3", "S2 got i1 from N port 3", "final 0",
          "pm data 40 i2 from N", "S1 got i2 from N port 3", "S2 got i2 from N port 3", "final 0",
          "send i3 from in 0"}},
        {"passive: a burst reported from within process nests, the last item's output first",
         [](NodeFx& f) {
             f.active = false;
             f.nOutputs = 1;
             f.script.onProcess = [](Script& s, void* it) {
                 if (item_no(it) == 1) {
                     // two more items arrive while the first runs
                     PIPE_MNG_PACKET p2{PIPE_MNG_PIPE_INPUT, 0, item(2)}, p3{PIPE_MNG_PIPE_INPUT, 0, item(3)};
                     // The module's application data is the node's handle, so the module can feed
                     // its own node from within process. Both packets are queued because item 1 is
                     // still running.
                     MSP_HANDLE node = static_cast<MSP_COMPONENT_TYPE*>(s.self)->pAppData;
                     MSP_process(node, &p2, 0);
                     MSP_process(node, &p3, 0);
                 }
             };
             f.script.outputs = {0};
         },
         [](NodeFx& f) {
             f.start();
             f.send(PIPE_MNG_PIPE_INPUT, 0, 1);
         },
         {"m open 0xa", "m start 0x51", "start 0", "m process i1", "m process i2", "m process i3",
          "pm data 40 i3 from N", "S1 got i3 from N port 3", "S2 got i3 from N port 3", "m report 0: 0",
          "pm data 40 i2 from N", "S1 got i2 from N port 3", "S2 got i2 from N port 3", "m report 0: 0",
          "pm data 40 i1 from N", "S1 got i1 from N port 3", "S2 got i1 from N port 3", "m report 0: 0",
          "send i1 from in 0"}},
    };
    i2c_test::FwBoard b;
    // Kept outside the board's run so that the logs can be compared after it has ended.
    std::vector<NodeFx> fx(std::size(cases));
    // A case whose node could not be made keeps -1 and so fails the check for zero.
    std::vector<int> blocks(std::size(cases), -1);
    b.run([&] {
        MSP_setTestRows(kRows);
        for (size_t i = 0; i < std::size(cases); ++i) {
            NodeFx& f = fx[i];
            g_log = &f.log;
            // The record pointer of an item is aimed at its own counter, so a case changes the
            // configuration count by writing that one field. Counters are reset here because the
            // cases share the items.
            for (auto& it : g_items) it = Item{{0, 0, 0}, &it.counter, 0};
            // Taken before the setup, so a semaphore created there counts too and the body has to
            // delete it.
            const uint32_t before = VKMM_OSAL_GetMemCounter();
            cases[i].setup(f);
            if (f.make() != MSP_ERROR_NONE) continue;
            cases[i].body(f);
            Log drop;
            // Teardown lines go to a scratch log, as the expected logs end with the body.
            g_log = &drop;
            f.teardown();
            blocks[i] = int(VKMM_OSAL_GetMemCounter() - before);
        }
        MSP_setTestRows(nullptr);
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(fx[i].log, cases[i].want) << b.console();
        EXPECT_EQ(blocks[i], 0) << "blocks of the OS layer left";
    }
}


// ---- whole pipes --------------------------------------------------------------------

// A pipe of three active nodes A → B → C with scripted modules, each
// reporting its item on output 0 from within process.
struct PipeFx {
    // The members point at one another, so a PipeFx has to stay where it was built; a copy would
    // still refer to the original. The task parameters hold the address of a pointer to the
    // Script, not the Script's own address.
    Script sa, sb, sc;
    void* pa = &sa;
    void* pb = &sb;
    void* pc = &sc;
    uint8_t active = 1;
    PIPE_MNG_TASK_PARAMS ta{0x1000, 8, &pa}, tb{0x2000, 8, &pb}, tc{0x1000, 8, &pc};
    PIPE_MNG_OUTPUT out[2] = {{0, 0, 0}, {0xFF, 4, 0}};
    // The last node alone has an owner value, 0x40, in its output row. Items therefore reach the
    // owner once, after all three nodes.
    PIPE_MNG_OUTPUT outC[2] = {{0, 0, 0x40}, {0xFF, 4, 0}};
    PIPE_MNG_NODE_DESC a{}, b{}, c{};
    // In a pipe description the link and output tables carry no length. A row with port 0xFF ends
    // them, and a null pointer ends the successor lists.
    PIPE_MNG_LINK la[2] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
    PIPE_MNG_LINK lb[2] = {{&a, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
    PIPE_MNG_LINK lc[2] = {{&b, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
    PIPE_MNG_NODE_DESC* succA[2] = {&b, nullptr};
    PIPE_MNG_NODE_DESC* succB[2] = {&c, nullptr};
    PIPE_MNG_NODE_DESC* none[1] = {nullptr};
    PipeFx() {
        sa.name = "A", sb.name = "B", sc.name = "C";
        for (Script* s : {&sa, &sb, &sc}) s->outputs = {0};
        a = {"MSP.NODE.SCRIPT", "NodeA", &active, &ta, la, succA, out, 1, 0};
        b = {"MSP.NODE.SCRIPT", "NodeB", &active, &tb, lb, succB, out, 1, 0};
        c = {"MSP.NODE.SCRIPT", "NodeC", &active, &tc, lc, none, outC, 1, 0};
    }
    Script& at(int i) { return i == 0 ? sa : i == 1 ? sb : sc; }
};

MSP_ERROR_TYPE owner_callback(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    // The pipe hands its owner the item itself in p2, unlike pm_callback above, which gets a
    // packet.
    if (ev == MSP_DATA_EVENT) note("owner data %x i%d", unsigned(uintptr_t(p1)), item_no(p2));
    else note("owner event %d %x", int(ev), unsigned(uintptr_t(p1)));
    return 0;
}

uint32_t profile_count(uint32_t event, const char* name) {
    uint32_t w[2] = {0, 0};
    // The ring stores the first eight characters of a name in two words, lowest byte first:
    // "NodeA" becomes 0x65646F4E and 0x41. The ring may hold records of earlier runs, so callers
    // subtract a count taken before.
    for (int i = 0; i < 8 && name[i]; ++i) w[i / 4] |= uint32_t(uint8_t(name[i])) << (8 * (i % 4));
    uint32_t n = 0;
    for (const ISS_PROFILE_RECORD& r : ISS_ProfileRing) n += r.nEvent == event && r.nArg1 == w[0] && r.nArg2 == w[1];
    return n;
}

// A module failing each operation at each node position: the results the
// pipe gives, and afterwards the pipe closed and de-initialised with every
// node task ended and the OS layer's blocks back to their count.
TEST(BaseNode, PipesWhoseModulesFail) {
    struct Got {
        std::string op;
        int at;
        std::vector<uint32_t> results;
        int blocks;
        Log log;
    };
    std::vector<Got> got;
    uint32_t started = 0, outputs = 0;
    i2c_test::FwBoard b;
    b.run([&] {
        MSP_setTestRows(kRows);
        for (const char* op : {"none", "open", "start", "stop", "close"})
            for (int at = 0; at < 3; ++at) {
                // The run without a failure needs no position, so there are 1 + 4 * 3 = 13 runs,
                // and it comes first, as got[0].
                if (std::string(op) == "none" && at) continue;
                PipeFx f;
                Got g{op, at, {}, 0, {}};
                g_log = &g.log;
                // For "none" this adds an entry that no module operation asks for, so nothing
                // fails.
                f.at(at).fail[op] = 2;
                const uint32_t before = VKMM_OSAL_GetMemCounter();
                const uint32_t a0 = profile_count(0x40006, "NodeA"), c0 = profile_count(0x40007, "NodeC");
                MSP_HANDLE pipe = nullptr;
                MSP_APPCBPARAM_TYPE cb{nullptr, owner_callback};
                MSP_init(&pipe, "MSP.PIPE_MNG", MSP_PROFILE_DEFAULT, &cb);
                auto* h = static_cast<MSP_COMPONENT_TYPE*>(pipe);
                PIPE_MNG_OPEN_PARAMS op_{&f.a, nullptr};
                uint32_t arg = 0x51;
                // The calls go on after a failure, since the answers of the later ones are part of
                // the test. The eight results are open, start, three items, stop, close and
                // de-initialise, the column order of want.
                g.results.push_back(h->open(pipe, &op_));
                g.results.push_back(MSP_control(pipe, PIPE_MNG_CMD_START, &arg));
                for (int i = 0; i < 3; ++i) g.results.push_back(MSP_process(pipe, item(i), 0));
                g.results.push_back(MSP_control(pipe, PIPE_MNG_CMD_STOP, &arg));
                g.results.push_back(h->close(pipe));
                g.results.push_back(MSP_deInit(pipe));
                g.blocks = int(VKMM_OSAL_GetMemCounter() - before);
                if (std::string(op) == "none") {
                    started = profile_count(0x40006, "NodeA") - a0;
                    outputs = profile_count(0x40007, "NodeC") - c0;
                }
                got.push_back(std::move(g));
            }
        MSP_setTestRows(nullptr);
    });
    ASSERT_EQ(got.size(), 13u) << b.console();
    const std::vector<uint32_t> want[] = {
        {0, 0, 0, 0, 0, 0, 0, 0},  // none
        {2, 2, 2, 2, 2, 2, 2, 0},  // open: back to loaded
        {0, 2, 2, 2, 2, 0, 0, 0},  // start: back to opened, a stop reports at once
        {0, 0, 0, 0, 0, 2, 0, 0},  // stop: opened, the failure reported
        {0, 0, 0, 0, 0, 0, 0, 0},  // close: the node is let go all the same
    };
    for (const Got& g : got) {
        SCOPED_TRACE(g.op + " failing at node " + std::to_string(g.at));
        const int row = g.op == "none" ? 0 : g.op == "open" ? 1 : g.op == "start" ? 2 : g.op == "stop" ? 3 : 4;
        EXPECT_EQ(g.results, want[row]);
        EXPECT_EQ(g.blocks, 0) << "node tasks, queues and records all gone";
        // Failing at stop or close comes after the three items, so these runs deliver as many as
        // the plain one. After a failed open or start the items are refused and the owner sees
        // none.
        const bool flows = row == 0 || row == 3 || row == 4;
        int owner = 0;
        for (const std::string& l : g.log) owner += l.rfind("owner data 40 ", 0) == 0;
        EXPECT_EQ(owner, flows ? 3 : 0) << "every item leaves the last node";
    }
    const Log& plain = got[0].log;
    const Log order(plain.begin(), plain.end());
    std::vector<std::string> processed;
    // Keeps just the process and owner lines. They show an item passing A, B, C and the owner
    // before the next one enters A.
    for (const std::string& l : order)
        if (l.find(" process ") != std::string::npos || l.rfind("owner data", 0) == 0) processed.push_back(l);
    EXPECT_EQ(processed, (std::vector<std::string>{"A process i0", "B process i0", "C process i0", "owner data 40 i0",
                                                   "A process i1", "B process i1", "C process i1", "owner data 40 i1",
                                                   "A process i2", "B process i2", "C process i2", "owner data 40 i2"}));
    EXPECT_EQ(started, 3u) << "one 0x40006 per item at the first node";
    EXPECT_EQ(outputs, 3u) << "one 0x40007 per item at the last node";
}


// ---- the sniffer node ---------------------------------------------------------------

MSP_ERROR_TYPE hook(void* context, void* it) {
    note("hook %p i%d", context, item_no(it));
    return 2;  // not examined
}

// Matches the exact address of the item, so the counts for item 4 are not touched by the other
// items sent.
uint32_t ring_count(uint32_t event, uint32_t arg) {
    uint32_t n = 0;
    for (const ISS_PROFILE_RECORD& r : ISS_ProfileRing) n += r.nEvent == event && r.nArg1 == arg;
    return n;
}

// The base node's side of a module's reports: output index and item.
MSP_ERROR_TYPE module_out(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    // Stands where the base node would be: p1 is the output index and p2 the item itself, not a
    // packet.
    note("out %d event %d i%d", int(intptr_t(p1)), int(ev), item_no(p2));
    return 0;
}

// With and without the owner's hook: every item goes on on output 0
// between the two profiling events; close forgets the hook.
TEST(SnifferNode, PassesEveryItemOnWithOrWithoutItsHook) {
    struct Row {
        const char* name;
        MSP_NODE_SNIFFER_PARAM param;
        bool noParam;
        Log want;
    };
    const Row rows[] = {
        {"no hook", {nullptr, nullptr}, false,
         {"open 0", "out 0 event 1 i4", "process 0", "out 0 event 1 i5", "process 0", "close 0", "out 0 event 1 i6",
          "process 0"}},
        {"no node parameter", {nullptr, nullptr}, true,
         {"open 0", "out 0 event 1 i4", "process 0", "out 0 event 1 i5", "process 0", "close 0", "out 0 event 1 i6",
          "process 0"}},
        {"a hook", {reinterpret_cast<void*>(0xC7), hook}, false,
         {"open 0", "hook 0xc7 i4", "out 0 event 1 i4", "process 0", "hook 0xc7 i5", "out 0 event 1 i5", "process 0",
          "close 0", "out 0 event 1 i6", "process 0"}},
    };
    struct Got {
        Log log;
        uint32_t in = 0, out = 0, blocks = 0;
    };
    std::vector<Got> got(std::size(rows));
    i2c_test::FwBoard b;
    b.run([&] {
        for (size_t i = 0; i < std::size(rows); ++i) {
            Got& g = got[i];
            g_log = &g.log;
            const uint32_t before = VKMM_OSAL_GetMemCounter();
            const uint32_t in0 = ring_count(MSP_NODE_SNIFFER_EVENT_IN, uint32_t(uintptr_t(item(4))));
            const uint32_t out0 = ring_count(MSP_NODE_SNIFFER_EVENT_OUT, uint32_t(uintptr_t(item(4))));
            MSP_HANDLE s = nullptr;
            MSP_APPCBPARAM_TYPE cb{nullptr, module_out};
            if (MSP_init(&s, "MSP.NODE.SNIFFER", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE) continue;
            MSP_NODE_SNIFFER_PARAM param = rows[i].param;
            MSP_NODE_CONTEXT ctx{};
            ctx.pNodeParam = rows[i].noParam ? nullptr : &param;
            auto* h = static_cast<MSP_COMPONENT_TYPE*>(s);
            note("open %x", h->open(s, &ctx));
            // Cleared in the caller's copy between open and the first item. The hook must still be
            // called for items 4 and 5, which proves that the node does not read this structure
            // again.
            param.pHook = nullptr;  // the node keeps its own copy
            for (int it : {4, 5}) note("process %x", MSP_process(s, item(it), 0));
            note("close %x", h->close(s));
            // After the close an item is still passed on on output 0, but the hook is no longer
            // called, so item 6 has no hook line in any row.
            note("process %x", MSP_process(s, item(6), 0));
            g.in = ring_count(MSP_NODE_SNIFFER_EVENT_IN, uint32_t(uintptr_t(item(4)))) - in0;
            g.out = ring_count(MSP_NODE_SNIFFER_EVENT_OUT, uint32_t(uintptr_t(item(4)))) - out0;
            MSP_deInit(s);
            g.blocks = VKMM_OSAL_GetMemCounter() - before;
        }
    });
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(got[i].log, rows[i].want) << b.console();
        EXPECT_EQ(got[i].in, 1u) << "0x1000 for the item";
        EXPECT_EQ(got[i].out, 1u) << "0x1001 for the item";
        EXPECT_EQ(got[i].blocks, 0u);
    }
}

}  // namespace
