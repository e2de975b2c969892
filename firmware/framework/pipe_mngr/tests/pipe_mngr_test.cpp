// The pipe manager over scripted base nodes (test rows in place of the two
// base-node rows of the registry): node lists from the description, the
// open records, start, stop, flush and its completions, validation as a
// configuration client, forwarding to the owner, and the failure paths.
#include "msp_pipe_mngr.h"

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
#include "vkmm_osal.h"

namespace {

using pipe_test::g_log;
using pipe_test::Log;
using pipe_test::note;

// ---- scripted base nodes ------------------------------------------------------------

struct FakeNode;
// What a node does on a command, by instance name: the answer (0 unless
// set), and an action run first.
struct NodeScript {
    // Close looks up key 300. Commands, open, process and close share one key space, so key 0 here
    // is the start command, as in the case where D refuses its start.
    std::map<uint32_t, MSP_ERROR_TYPE> answers;  // by control command; 100 + n: open, 200: process
    std::map<uint32_t, std::function<void(FakeNode&)>> actions;
};
// These pointers lead into the Fx of the running case. The case loop sets them before it creates
// the pipe, because the fakes work through them from their first call.
std::map<std::string, NodeScript>* g_scripts;
std::map<MSP_HANDLE, std::string>* g_names;  // the nodes alive
std::map<MSP_HANDLE, std::string>* g_seen;   // every node opened by the last pipe open

struct FakeNode {
    MSP_COMPONENT_TYPE* h;
    char base;  // 'A' active, 'P' passive
    std::string name;
    // Runs the action scripted for the key, then looks up the answer. A name without a script, or
    // a key without an answer, gives MSP_ERROR_NONE, so a case scripts just the nodes whose
    // behaviour it changes.
    MSP_ERROR_TYPE run(uint32_t key) {
        auto s = g_scripts->find(name);
        if (s == g_scripts->end()) return MSP_ERROR_NONE;
        NodeScript* script = &s->second;
        auto a = script->actions.find(key);
        if (a != script->actions.end()) a->second(*this);
        auto r = script->answers.find(key);
        return r == script->answers.end() ? MSP_ERROR_NONE : r->second;
    }
    MSP_ERROR_TYPE report(MSP_EVENT_TYPE ev, uintptr_t p1, void* p2) {
        return h->MSP_callback(h, h->pAppData, ev, reinterpret_cast<void*>(p1), p2);
    }
};

FakeNode* node_of(MSP_HANDLE h) { return static_cast<FakeNode*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate); }
// A handle in a log line: its name once the pipe's open has opened it.
std::string name_of(MSP_HANDLE h) {
    if (h == PIPE_MNG_PIPE_INPUT) return "in";
    auto n = g_names->find(h);
    if (n != g_names->end()) return n->second;
    char t[24];
    // Links are logged while their producers may still be unopened. The handle then goes in as a
    // token between two @ signs, which resolve replaces once the pipe's open has returned.
    snprintf(t, sizeof t, "@%p@", h);
    return t;
}

// Looks tokens up in g_seen and not in g_names, because a failed open has already de-initialised
// its nodes and so erased them from g_names. A handle that fake_open did not record becomes "?".
// The inner loop ends because a replacement holds no @ sign.
void resolve(Log* log) {
    for (std::string& line : *log)
        for (size_t at; (at = line.find('@')) != std::string::npos;) {
            const size_t end = line.find('@', at + 1);
            const std::string token = line.substr(at, end - at + 1);
            std::string name = "?";
            for (auto& [h, n] : *g_seen) {
                // The token is compared as text, so this format must stay the same as the one in
                // name_of.
                char t[24];
                snprintf(t, sizeof t, "@%p@", h);
                if (token == t) name = n;
            }
            line.replace(at, token.size(), name);
        }
}

MSP_ERROR_TYPE fake_open(MSP_HANDLE h, void* param) {
    FakeNode* n = node_of(h);
    auto* o = static_cast<PIPE_MNG_NODE_OPEN_PARAMS*>(param);
    // The name is recorded before the scripted answer is given, so a node that refuses its open is
    // still resolved in the other nodes' lines and logs its deinit by name.
    n->name = o->pInstanceName;
    (*g_names)[h] = n->name;
    (*g_seen)[h] = n->name;
    // Each link reads producer:port/kind/initial tokens, so D:1/0/1 is port 1 of D, kind 0, with
    // one token at the start.
    std::string links, succ;
    for (uint32_t i = 0; i < o->nLinks; ++i)
        links += " " + name_of(o->pLinks[i].pProducer) + ":" + std::to_string(o->pLinks[i].nPort) + "/" +
                 std::to_string(o->pLinks[i].eKind) + "/" + std::to_string(o->pLinks[i].nInitialTokens);
    for (uint32_t i = 0; i < o->nSuccessors; ++i) succ += " " + name_of(o->pSuccessors[i]);
    note("%s open %c %s owner=%p param=%p stack=%u pri=%u links%s succ%s", n->name.c_str(), n->base, o->pInnerName,
         o->pOwnerData, o->pNodeParam, o->nStackSize, o->nPriority, links.c_str(), succ.c_str());
    return n->run(100);
}

MSP_ERROR_TYPE fake_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    FakeNode* n = node_of(h);
    if (cmd == MSP_NODE_CMD_SYS_CONFIG_ALTERNATE) {
        auto* m = static_cast<CONF_VALIDATE_MSG*>(param);
        note("%s alternate g=%u", n->name.c_str(), m->nGeneration);
    } else {
        note("%s command %u %p", n->name.c_str(), cmd, param);
    }
    // The command is logged before the script runs, so events that an action raises from inside
    // the command follow its line.
    return n->run(cmd);
}

MSP_ERROR_TYPE fake_process(MSP_HANDLE h, void* param, uint32_t) {
    FakeNode* n = node_of(h);
    auto* pk = static_cast<PIPE_MNG_PACKET*>(param);
    note("%s process from %s port %u item %p", n->name.c_str(), name_of(pk->hSource).c_str(), pk->nPort, pk->pItem);
    return n->run(200);
}

MSP_ERROR_TYPE fake_close(MSP_HANDLE h) {
    note("%s close", node_of(h)->name.c_str());
    return node_of(h)->run(300);
}

MSP_ERROR_TYPE fake_deinit(MSP_HANDLE h) {
    FakeNode* n = node_of(h);
    // A node that was made but whose open was not called has an empty name. Its entry in g_names
    // goes here, while g_seen keeps what resolve needs.
    note("%s deinit", n->name.empty() ? "(unopened)" : n->name.c_str());
    g_names->erase(h);
    delete n;
    return 0;
}

MSP_ERROR_TYPE fake_init(MSP_COMPONENT_TYPE* h, char base) {
    auto* n = new FakeNode{h, base, ""};
    h->pCompPrivate = n;
    // The defaults go in first; the five assignments below then hold whatever the defaults put in
    // those slots.
    MSP_setDoNothingOps(h);
    h->open = fake_open;
    h->control = fake_control;
    h->process = fake_process;
    h->close = fake_close;
    h->deInit = fake_deinit;
    return 0;
}

const MSP_REGISTRY_ENTRY kFakeRows[] = {
    {"MSP.PIPE_MNG.NACTIVE", [](MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return fake_init(h, 'A'); }},
    {"MSP.PIPE_MNG.NPASSIVE", [](MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) { return fake_init(h, 'P'); }},
    {nullptr, nullptr},
};

// ---- descriptions -------------------------------------------------------------------

uint8_t kActive = 1, kPassive = 0;
void* g_param7 = reinterpret_cast<void*>(0x77);
void* g_paramNone = nullptr;
// The third field is the address of a variable, yet the nodes log param=0x77, so the manager
// passes on the value stored there and not the address. The stack size 0x2000 shows as 8192.
PIPE_MNG_TASK_PARAMS kTask{0x2000, 5, &g_param7};
PIPE_MNG_TASK_PARAMS kTaskNone{0x1000, 3, &g_paramNone};
PIPE_MNG_OUTPUT kOut40[] = {{0, 0, 0x40}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kOutHidden[] = {{1, 0, 0}, {0xFF, 4, 0}};

// A fans out to B and C, both feed D (C only as a token); a feedback link
// from D gives A a token. Node list A B D C; primary order D B C A.
extern PIPE_MNG_NODE_DESC dA, dB, dC, dD;
// The fields are producer, port, kind and initial tokens. The row with the null producer ends the
// list and is not reported: A logs two links, in:0/1/0 and D:1/0/1.
PIPE_MNG_LINK lA[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {&dD, 1, 0, 1}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK lB[] = {{&dA, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK lC[] = {{&dA, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK lD[] = {{&dB, 0, 1, 0}, {&dC, 0, 0, 0}, {nullptr, 0xFF, 2, 0}};
// The order of successors fixes both walks. Depth first from A goes to B, then D, whose successor
// A is already known, then C: list A B D C. Taken as each node is finished, the same walk gives D
// B C A, the order of the alternate commands.
PIPE_MNG_NODE_DESC* sA[] = {&dB, &dC, nullptr};
PIPE_MNG_NODE_DESC* sB[] = {&dD, nullptr};
PIPE_MNG_NODE_DESC* sC[] = {&dD, nullptr};
PIPE_MNG_NODE_DESC* sD[] = {&dA, nullptr};
PIPE_MNG_NODE_DESC dA{"MSP.NODE.A", "A", &kActive, &kTask, lA, sA, kOut40, 1, 0};
// kPassive selects the NPASSIVE row, so B logs "open P"; the name MSP.NODE.B is just handed on as
// pInnerName.
PIPE_MNG_NODE_DESC dB{"MSP.NODE.B", "B", &kPassive, &kTaskNone, lB, sB, kOut40, 1, 0};
PIPE_MNG_NODE_DESC dC{"MSP.NODE.C", "C", &kActive, &kTask, lC, sC, kOutHidden, 1, 0};
PIPE_MNG_NODE_DESC dD{"MSP.NODE.D", "D", &kActive, &kTask, lD, sD, kOutHidden, 1, 0};

const char* kOpenA = "A open A MSP.NODE.A owner=0x5a param=0x77 stack=8192 pri=5 links in:0/1/0 D:1/0/1 succ B C";
const char* kOpenB = "B open P MSP.NODE.B owner=0x5a param=(nil) stack=4096 pri=3 links A:0/1/0 succ D";
const char* kOpenD = "D open A MSP.NODE.D owner=0x5a param=0x77 stack=8192 pri=5 links B:0/1/0 C:0/0/0 succ A";
const char* kOpenC = "C open A MSP.NODE.C owner=0x5a param=0x77 stack=8192 pri=5 links A:0/1/0 succ D";

// A configuration of a root alone, for the pipe as a configuration client.
MSP_ERROR_TYPE root_access(CONF_MNG_DESCRIPTOR*, CONF_DESC_REQUEST*) { return MSP_ERROR_FAIL; }
// The tree is a single root header, which is also the size the descriptor states, so root_access
// can refuse whatever it is asked.
MSP_ERROR_TYPE root_default(CONF_MNG_DESCRIPTOR*, CONF_DESC_DEFAULT_REQUEST* r) {
    *r->pTree = CONF_NODE_HEADER{1, CONF_NODE_ROOT_PARENT};
    return 0;
}
CONF_MNG_DESCRIPTOR kRootOnly{sizeof(CONF_MNG_DESCRIPTOR), sizeof(CONF_NODE_HEADER), 0, root_access, root_access, root_default};

// ---- fixture ------------------------------------------------------------------------

MSP_ERROR_TYPE owner_callback(MSP_HANDLE, void*, MSP_EVENT_TYPE ev, void* p1, void* p2) {
    // Event 5 reports a finished stop with a null first parameter and a finished flush with 0x1,
    // so the log tells the two apart.
    note("owner event %d %p %p", int(ev), p1, p2);
    return 0;
}

struct Fx {
    MSP_HANDLE pipe = nullptr;
    // start and stop pass the address of arg, while the nodes log 0x51: the manager hands on the
    // value. A null address is refused with 2 before any node gets a command.
    uint32_t arg = 0x51;
    std::map<std::string, NodeScript> scripts;
    std::map<MSP_HANDLE, std::string> names, seen;
    Log log;

    MSP_ERROR_TYPE create() {
        MSP_APPCBPARAM_TYPE cb{nullptr, owner_callback};
        return MSP_init(&pipe, "MSP.PIPE_MNG", MSP_PROFILE_DEFAULT, &cb);
    }
    MSP_COMPONENT_TYPE* h() { return static_cast<MSP_COMPONENT_TYPE*>(pipe); }
    // Answers print in hexadecimal without a prefix, so "validate 202" is 0x202.
    void say(const char* what, MSP_ERROR_TYPE e) { note("%s %x", what, e); }
    MSP_ERROR_TYPE open(PIPE_MNG_NODE_DESC* root = &dA) {
        PIPE_MNG_OPEN_PARAMS p{root, reinterpret_cast<void*>(0x5A)};
        seen.clear();
        const MSP_ERROR_TYPE e = h()->open(pipe, &p);
        // Works on g_log and not on log, so that it also resolves the lines of an open made inside
        // quiet.
        resolve(g_log);
        say("open", e);
        return e;
    }
    void cmd(const char* what, uint32_t c, void* param) { say(what, MSP_control(pipe, c, param)); }
    void start() { cmd("start", PIPE_MNG_CMD_START, &arg); }
    void stop() { cmd("stop", PIPE_MNG_CMD_STOP, &arg); }
    void flush() { cmd("flush", PIPE_MNG_CMD_FLUSH, nullptr); }
    void process(uintptr_t item) { say("process", MSP_process(pipe, reinterpret_cast<void*>(item), 0)); }
    MSP_ERROR_TYPE close() {
        const MSP_ERROR_TYPE e = h()->close(pipe);
        say("close", e);
        return e;
    }
    // Runs fn with its log lines dropped.
    MSP_ERROR_TYPE quiet(const std::function<MSP_ERROR_TYPE()>& fn) {
        // The answer survives although the lines are dropped, so a case can log the outcome alone.
        // g_log must be back before the caller's say, otherwise that line is lost too.
        Log drop;
        Log* keep = g_log;
        g_log = &drop;
        const MSP_ERROR_TYPE e = fn();
        g_log = keep;
        return e;
    }
    // Searches the living nodes. node_event uses the result directly, so a case may report only
    // for a node that is open at that time.
    FakeNode* node(const std::string& name) {
        for (auto& [hh, n] : names)
            if (n == name) return node_of(hh);
        return nullptr;
    }
    // A node's own report to the pipe manager.
    void node_event(const std::string& name, MSP_EVENT_TYPE ev, uintptr_t p1, void* p2) {
        char what[64];
        snprintf(what, sizeof what, "%s event %d", name.c_str(), int(ev));
        // The report runs as an argument of say, so whatever the manager logs during the event
        // comes before the "D event" line itself.
        say(what, node(name)->report(ev, p1, p2));
    }
};

// A node that reports its flush completion from within the command.
void completes_flush(Fx& f, const char* name) {
    // The completion arrives while the manager is still sending flush commands. A completes before
    // B, D and C have had theirs, and the expected log still shows a single end of the flush,
    // after D's completion.
    f.scripts[name].actions[MSP_NODE_CMD_FLUSH] = [](FakeNode& n) { n.report(MSP_CTRLCMD_EVENT, 0, nullptr); };
}

struct Case {
    const char* name;
    std::function<void(Fx&)> body;
    Log want;
};

TEST(PipeMngr, Cases) {
    PIPE_MNG_PACKET outA{nullptr, 0, reinterpret_cast<void*>(0x1234)};
    const Case cases[] = {
        {"nodes once each in first-visit order, links and successors as handles, feedback loops neither walk",
         [](Fx& f) {
             f.open();
             CONF_VALIDATE_MSG m{9, nullptr};
             f.cmd("validate", 9, &m);
             f.close();
         },
         {kOpenA, kOpenB, kOpenD, kOpenC, "open 0", "D alternate g=9", "B alternate g=9", "C alternate g=9",
          "A alternate g=9", "validate 0", "A close", "A deinit", "B close", "B deinit", "D close", "D deinit",
          "C close", "C deinit", "close 0"}},
        {"stop while opened reports completion at once; start, process into the entry node, stop",
         [](Fx& f) {
             // With C as the root the list is C D A B. Items from outside go to the root, although
             // C's description names A as the producer of its link.
             f.open(&dC);
             // No node gets a command here, but the owner still hears event 5, so an owner that
             // waits for the end of a stop is not left waiting.
             f.stop();
             f.process(1);
             f.start();
             f.process(0x99);
             f.stop();
             f.close();
         },
         {"C open A MSP.NODE.C owner=0x5a param=0x77 stack=8192 pri=5 links A:0/1/0 succ D", kOpenD,
          "A open A MSP.NODE.A owner=0x5a param=0x77 stack=8192 pri=5 links in:0/1/0 D:1/0/1 succ B C", "B open P MSP.NODE.B owner=0x5a param=(nil) stack=4096 pri=3 links A:0/1/0 succ D", "open 0", "owner event 5 (nil) (nil)", "stop 0",
          "process 2", "C command 0 0x51", "D command 0 0x51", "A command 0 0x51", "B command 0 0x51", "start 0",
          "C process from in port 0 item 0x99", "process 0", "C command 4 0x51", "D command 4 0x51",
          "A command 4 0x51", "B command 4 0x51", "owner event 5 (nil) (nil)", "stop 0", "C close", "C deinit",
          "D close", "D deinit", "A close", "A deinit", "B close", "B deinit", "close 0"}},
        {"commands 7, 8 and 10 in every state; 9 without its message, and while loaded",
         [](Fx& f) {
             CONF_VALIDATE_MSG m{1, nullptr};
             for (uint32_t c : {7u, 8u, 10u}) f.cmd("client", c, nullptr);
             // A message does not help while the pipe is loaded: the answer is 2. Once it is
             // opened, a missing message gives 0x202.
             f.cmd("validate", 9, &m);
             f.cmd("command 1", 1, nullptr);
             f.open(&dD);
             for (uint32_t c : {7u, 8u, 10u}) f.cmd("client", c, nullptr);
             f.cmd("validate", 9, nullptr);
             f.close();
         },
         {"client 0", "client 0", "client 0", "validate 2", "command 1 2",
          kOpenD,
          "A open A MSP.NODE.A owner=0x5a param=0x77 stack=8192 pri=5 links in:0/1/0 D:1/0/1 succ B C",
          "B open P MSP.NODE.B owner=0x5a param=(nil) stack=4096 pri=3 links A:0/1/0 succ D",
          "C open A MSP.NODE.C owner=0x5a param=0x77 stack=8192 pri=5 links A:0/1/0 succ D", "open 0", "client 0",
          "client 0", "client 0", "validate 202", "D close", "D deinit", "A close", "A deinit", "B close",
          "B deinit", "C close", "C deinit", "close 0"}},
        {"a node refusing the alternate configuration stops the command there",
         [](Fx& f) {
             // The order is D B C A, so D has already accepted when B refuses, and C and A are not
             // asked.
             f.scripts["B"].answers[MSP_NODE_CMD_SYS_CONFIG_ALTERNATE] = 2;
             f.open();
             CONF_VALIDATE_MSG m{4, nullptr};
             f.cmd("validate", 9, &m);
             // Drops the four open lines and "open 0", so that the expected log starts with the
             // alternate commands.
             f.log.erase(f.log.begin(), f.log.begin() + 5);
             f.close();
         },
         {"D alternate g=4", "B alternate g=4", "validate 2", "A close", "A deinit", "B close", "B deinit",
          "D close", "D deinit", "C close", "C deinit", "close 0"}},
        {"a flush completes once after every node's completion; later and extra completions are refused",
         [&outA](Fx& f) {
             // D gets no such action, so the flush stays pending until the case reports D's
             // completion, which leaves room for the calls in between.
             for (const char* n : {"A", "B", "C"}) completes_flush(f, n);
             // This extra report comes during the round of command 6. Its answer is not logged;
             // the check is that no second owner event follows.
             f.scripts["A"].actions[MSP_NODE_CMD_PIPE_FLUSHED] = [](FakeNode& n) {
                 n.report(MSP_CTRLCMD_EVENT, 0x100, nullptr);  // completion while the count is 0
             };
             f.open();
             f.start();
             f.log.clear();
             f.flush();
             // An item is refused with 2 while the flush is pending, but D's data event below
             // still reaches the owner, with the packet's item 0x1234.
             f.process(5);
             f.node_event("D", MSP_DATA_EVENT, 0x40, &outA);
             // With 0 as the first parameter the event is accepted, but the owner is not told.
             f.node_event("D", MSP_DATA_EVENT, 0, &outA);
             // With 1 as the parameter the report is refused and does not count, so the next one
             // still completes the flush.
             f.node_event("D", MSP_CTRLCMD_EVENT, 1, nullptr);
             // The last completion. Inside this call the manager sends command 6 to A, B, D and C
             // and then tells the owner, so those lines precede "D event 5 0".
             f.node_event("D", MSP_CTRLCMD_EVENT, 0, nullptr);
             f.node_event("D", MSP_CTRLCMD_EVENT, 0, nullptr);
             f.process(6);
             f.node_event("D", MSP_ERROR_EVENT, 0, nullptr);
             // Event 6 and a data event without a packet are both refused with 2; the error event
             // above is answered 0, without a line from the owner.
             f.node_event("D", MSP_EVENT_TYPE(6), 0, nullptr);
             f.node_event("D", MSP_DATA_EVENT, 0x40, nullptr);
             f.stop();
         },
         {"A command 5 (nil)", "B command 5 (nil)", "D command 5 (nil)", "C command 5 (nil)", "flush 0",
          "process 2", "owner event 1 0x40 0x1234", "D event 1 0", "D event 1 0", "D event 5 2",
          "A command 6 (nil)", "B command 6 (nil)", "D command 6 (nil)", "C command 6 (nil)",
          "owner event 5 0x1 (nil)", "D event 5 0", "D event 5 2", "A process from in port 0 item 0x6", "process 0",
          "D event 0 0", "D event 6 2", "D event 1 2", "A command 4 0x51", "B command 4 0x51", "D command 4 0x51",
          "C command 4 0x51", "owner event 5 (nil) (nil)", "stop 0"}},
        {"a node failing its open: the nodes made so far are closed and freed, the pipe opens again",
         [](Fx& f) {
             // The nodes are all made before the first open: C, which is not opened, still logs a
             // deinit and shows as "?" in the lines of A and D. D refused its open, so it is freed
             // but not closed.
             f.scripts["D"].answers[100] = 2;
             f.open();
             f.scripts["D"].answers.clear();
             f.say("reopen", f.quiet([&f] { return f.open(); }));
             f.say("close", f.quiet([&f] { return f.close(); }));
         },
         {"A open A MSP.NODE.A owner=0x5a param=0x77 stack=8192 pri=5 links in:0/1/0 D:1/0/1 succ B ?", kOpenB,
          "D open A MSP.NODE.D owner=0x5a param=0x77 stack=8192 pri=5 links B:0/1/0 ?:0/0/0 succ A",
          "A close", "A deinit", "B close", "B deinit", "D deinit", "(unopened) deinit", "open 2", "reopen 0", "close 0"}},
        {"a node failing its start: the started ones are stopped and the pipe is opened again",
         [](Fx& f) {
             // A and B had started and are stopped again, with a null parameter. D, which refused,
             // and C, which was not reached, get no stop.
             f.scripts["D"].answers[0] = 2;
             f.quiet([&f] { return f.open(); });
             f.start();
             f.cmd("start", PIPE_MNG_CMD_START, nullptr);
             f.say("close", f.quiet([&f] { return f.close(); }));
         },
         {"A command 0 0x51", "B command 0 0x51", "D command 0 0x51", "A command 4 (nil)", "B command 4 (nil)",
          "start 2", "start 2", "close 0"}},
        {"a node failing its stop: the others are still stopped, the pipe is opened and the stop fails",
         [](Fx& f) {
             f.quiet([&f] {
                 f.open();
                 return MSP_control(f.pipe, PIPE_MNG_CMD_START, &f.arg);
             });
             f.scripts["B"].answers[4] = 2;
             // Refused for its null argument without a command to any node, so the pipe is still
             // started for the stop below.
             f.cmd("stop", PIPE_MNG_CMD_STOP, nullptr);
             // B refuses, yet D and C are still told to stop. The answer is 2, the owner gets no
             // event 5, and the close that follows succeeds.
             f.stop();
             f.say("close", f.quiet([&f] { return f.close(); }));
         },
         {"stop 2", "A command 4 0x51", "B command 4 0x51", "D command 4 0x51", "C command 4 0x51", "stop 2",
          "close 0"}},
        {"as a configuration client: a node's refusal refuses the commit",
         [](Fx& f) {
             f.quiet([&f] { return f.open(); });
             MSP_HANDLE mgr = nullptr;
             f.say("manager", MSP_init(&mgr, "MSP.CONF_MNG", MSP_PROFILE_DEFAULT, nullptr));
             CONF_MNG_OPEN_PARAM op{&kRootOnly, nullptr, 0};
             f.say("manager open", static_cast<MSP_COMPONENT_TYPE*>(mgr)->open(mgr, &op));
             CONF_MNG_CLIENT c{f.pipe, PIPE_MNG_CONF_CLIENT_KIND};
             // Registration already validates generation 1 with the nodes, so C's refusal is
             // scripted only after it.
             f.say("register", MSP_control(mgr, CONF_MNG_CMD_REGISTER, &c));
             f.scripts["C"].answers[MSP_NODE_CMD_SYS_CONFIG_ALTERNATE] = 0x10003;
             f.say("begin", MSP_control(mgr, CONF_MNG_CMD_BEGIN, nullptr));
             // The commit offers generation 2. C refuses, A is not asked, and the manager answers
             // 2 and not the node's own 0x10003.
             f.say("commit", MSP_control(mgr, CONF_MNG_CMD_COMMIT, nullptr));
             f.say("manager deinit", MSP_deInit(mgr));
         },
         {"manager 0", "manager open 0", "D alternate g=1", "B alternate g=1", "C alternate g=1", "A alternate g=1",
          "register 0", "begin 0", "D alternate g=2", "B alternate g=2", "C alternate g=2", "commit 2",
          "manager deinit 0"}},
    };
    i2c_test::FwBoard b;
    // Sized once and not grown afterwards, since the global pointers refer to members of the
    // elements.
    std::vector<Fx> fx(std::size(cases));
    // The -1 and the empty teardown text remain when create fails, so a case that did not run
    // fails its checks below.
    std::vector<int> blocks(std::size(cases), -1);
    std::vector<std::string> teardown(std::size(cases));
    Log scratch;
    b.run([&] {
        MSP_setTestRows(kFakeRows);
        VKMM_OSAL_SetTraceGroup(VKMM_OSAL_GetTraceGroup() | 0x20);
        for (size_t i = 0; i < std::size(cases); ++i) {
            Fx& f = fx[i];
            g_log = &f.log;
            g_scripts = &f.scripts;
            g_names = &f.names;
            g_seen = &f.seen;
            // Taken before create, so the blocks of the pipe handle itself count too.
            const uint32_t before = VKMM_OSAL_GetMemCounter();
            if (f.create() != MSP_ERROR_NONE) continue;
            cases[i].body(f);
            // Teardown lines go to scratch, so the expected logs hold just what the body caused.
            // The close is made even if the body has closed the pipe; its answer is not checked,
            // but the de-initialisation must answer 0.
            g_log = &scratch;
            f.h()->close(f.pipe);
            teardown[i] = std::to_string(MSP_deInit(f.pipe));
            blocks[i] = int(VKMM_OSAL_GetMemCounter() - before);
        }
        // The next test creates the two base nodes by the same names and needs the registry's own
        // rows again.
        MSP_setTestRows(nullptr);
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(fx[i].log, cases[i].want) << b.console();
        EXPECT_EQ(teardown[i], "0") << "the pipe can always be closed and de-initialised";
        EXPECT_EQ(blocks[i], 0) << "blocks of the OS layer left";
        EXPECT_TRUE(fx[i].names.empty()) << "every node de-initialised";
    }
    // The console gathers the output of all the cases, so this shows that each message appeared at
    // least once, not in which case.
    const std::string con = b.console();
    for (const char* text : {"PipeMngr: Wrong state", "PipeMngr: Invalid command", "PipeMngr: \n\nASSERT()\n\n",
                             "PipeMngr: Invalid Event", "PipeMngr: Event handler not implemented"})
        EXPECT_NE(con.find(text), std::string::npos) << text;
}

// The config and query slots of the pipe manager and of both base nodes
// take any index and parameter, answer 0 and change nothing: the handles
// still de-initialise cleanly.
TEST(PipeMngr, ConfigAndQuerySlotsAnswerZero) {
    struct Got {
        std::string name;
        std::vector<MSP_ERROR_TYPE> answers;
        // The starting values fail the checks below, so a component that cannot be initialised is
        // not taken for a pass.
        bool entryExit = false;
        MSP_ERROR_TYPE deinit = MSP_ERROR_FAIL;
        int blocks = -1;
    };
    std::vector<Got> got;
    i2c_test::FwBoard b;
    b.run([&] {
        for (const char* name : {"MSP.PIPE_MNG", "MSP.PIPE_MNG.NACTIVE", "MSP.PIPE_MNG.NPASSIVE"}) {
            Got g{name, {}};
            const uint32_t before = VKMM_OSAL_GetMemCounter();
            MSP_HANDLE h = nullptr;
            MSP_APPCBPARAM_TYPE cb{nullptr, nullptr};
            if (MSP_init(&h, name, MSP_PROFILE_DEFAULT, &cb) == MSP_ERROR_NONE) {
                uint32_t word = 0x55;
                // Index 0 goes with a null parameter and the other two with a real word; two calls
                // for each index give the six answers compared below.
                for (uint32_t index : {0u, 7u, 0xFFFFFFFFu}) {
                    g.answers.push_back(MSP_config(h, index, index ? &word : nullptr));
                    g.answers.push_back(MSP_query(h, index, index ? &word : nullptr));
                }
                auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
                g.entryExit = c->config == MSP_entryExitIndex && c->query == MSP_entryExitIndex;
                g.deinit = MSP_deInit(h);
                g.blocks = int(VKMM_OSAL_GetMemCounter() - before);
                // A seventh answer makes the vector differ from the six zeros.
                if (word != 0x55) g.answers.push_back(MSP_ERROR_FAIL);  // the parameter was written
            }
            got.push_back(g);
        }
    });
    ASSERT_EQ(got.size(), 3u);
    for (const Got& g : got) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.answers, std::vector<MSP_ERROR_TYPE>(6, MSP_ERROR_NONE));
        EXPECT_TRUE(g.entryExit) << "the slots pass the entry/exit trace hook";
        EXPECT_EQ(g.deinit, MSP_ERROR_NONE);
        EXPECT_EQ(g.blocks, 0);
    }
}

}  // namespace
