// The configuration manager with a small descriptor (a root and two value
// nodes) and scripted clients: transactions, validation and publication,
// client membership, shutdown, and the tree blocks left alive.
#include "conf_mng.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "recording_heap.h"
#include "refbuf.h"
#include "vkmm_osal.h"

using bufmgr_test::RecordingHeap;

namespace {

// ---- the descriptor -----------------------------------------------------------------

// Index 1 is node A's value, index 2 node B's.
struct Pocket {
    CONF_NODE_HEADER root;
    CONF_NODE_HEADER hA;
    uint32_t a;
    CONF_NODE_HEADER hB;
    uint32_t b;
};
// Three 8-byte headers and two 4-byte values with no padding: root at 0, hA at 8, a at 16, hB at
// 20, b at 28. The parent offsets 8 and 20 in pocket_default are written out as numbers and depend
// on this layout.
static_assert(sizeof(Pocket) == 32);

// The default of A lies behind the descriptor's own words.
struct PocketDesc {
    CONF_MNG_DESCRIPTOR base;
    uint32_t nDefaultA;
};

constexpr uint32_t kUnsupportedIndex = 0x8000101Au;

Pocket* pocket(CONF_NODE_HEADER* root) { return reinterpret_cast<Pocket*>(root); }

// Shared body of get and set. It maps the index to a node header of the request's tree, then
// copies one word between that node's value and the caller's pStructure in the direction given by
// write.
MSP_ERROR_TYPE pocket_access(CONF_DESC_REQUEST* r, bool write) {
    Pocket* t = pocket(r->pTree);
    auto* v = static_cast<uint32_t*>(r->pIndex->pStructure);
    CONF_NODE_HEADER* node = r->pIndex->nIndex == 1 ? &t->hA : r->pIndex->nIndex == 2 ? &t->hB : nullptr;
    // An index other than 1 or 2 leaves both the tree and the caller's word untouched, which is
    // why the log of get(3) still shows the 61166 (0xEEEE) preset by Fx::get.
    if (!node) {
        r->nResult = kUnsupportedIndex;
        return MSP_ERROR_FAIL;
    }
    // A value sits directly behind its own header, so one step past the header reaches a from hA
    // and b from hB.
    uint32_t* value = reinterpret_cast<uint32_t*>(node + 1);
    if (write) {
        *value = *v;
        // The mark raises the counters of the node and the root, and of the same nodes in a linked
        // tree if the root has one. The correcting case sees this as a=2 root=2 after one set.
        CONF_MNG_MarkNodeChanged(node);
    } else {
        *v = *value;
    }
    r->nResult = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE pocket_get(CONF_MNG_DESCRIPTOR*, CONF_DESC_REQUEST* r) { return pocket_access(r, false); }
MSP_ERROR_TYPE pocket_set(CONF_MNG_DESCRIPTOR*, CONF_DESC_REQUEST* r) { return pocket_access(r, true); }
// Fills a whole tree with counters at 1 and each value node's distance back to the root. The cast
// back to PocketDesc needs the descriptor's extra word to be present behind base, so nSize must
// cover it.
MSP_ERROR_TYPE pocket_default(CONF_MNG_DESCRIPTOR* d, CONF_DESC_DEFAULT_REQUEST* r) {
    Pocket* t = pocket(r->pTree);
    *t = Pocket{{1, CONF_NODE_ROOT_PARENT}, {1, 8}, reinterpret_cast<PocketDesc*>(d)->nDefaultA, {1, 20}, 0};
    r->nResult = 0;
    return MSP_ERROR_NONE;
}

// ---- scripted clients ---------------------------------------------------------------

// A client that keeps the configuration it was given (one reference held
// through the access record) and logs every command with what it saw; its
// script may act and answer in place of the plain answer 0.
struct Client {
    MSP_COMPONENT_TYPE h{};
    char name = '?';
    // First command number of this client. client_control subtracts it modulo 256 to find which
    // client command was meant.
    uint32_t kind = 0;
    std::vector<std::string>* log = nullptr;
    CONF_ACCESS* access = nullptr;
    // The tree this client owns one reference to, or null before attach and after detach.
    CONF_NODE_HEADER* held = nullptr;
    // Runs after the built-in handling of a known command, so the log line and the reference
    // changes are already done when it acts. Its return value becomes the client's answer.
    std::function<MSP_ERROR_TYPE(uint32_t n, void* param)> script;
};

void note(std::vector<std::string>* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void note(std::vector<std::string>* log, const char* fmt, ...) {
    // vsnprintf cuts a line that exceeds 159 characters instead of overrunning the buffer.
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    log->push_back(buf);
}

MSP_ERROR_TYPE client_control(MSP_HANDLE hMSP, uint32_t cmd, void* param) {
    Client* c = static_cast<Client*>(static_cast<MSP_COMPONENT_TYPE*>(hMSP)->pCompPrivate);
    // Commands above 8 bits map to 0xFFFF and end in the default branch. Otherwise the difference
    // wraps: for kind 0xFE, command 0xFF gives 1 and command 0 gives 2.
    const uint32_t n = cmd > 0xFFu ? 0xFFFFu : (cmd - c->kind) & 0xFFu;
    switch (n) {
    case CONF_CLIENT_ATTACH:
        c->access = static_cast<CONF_ACCESS*>(param);
        note(c->log, "%c attach a=%u", c->name, pocket(c->access->pWorkingTree)->a);
        // At attach the reference is taken on the working tree, since nothing has been published
        // to this client yet; the first apply swaps it for the published tree.
        c->access->AddRef(c->access->hConfMng, c->access->pWorkingTree);
        c->held = c->access->pWorkingTree;
        break;
    case CONF_CLIENT_DETACH:
        note(c->log, "%c detach", c->name);
        // Gives back the reference held since attach or the last apply. Without it the tree would
        // outlive the manager and live() would not return to 0.
        c->access->Release(c->access->hConfMng, c->held);
        c->held = nullptr;
        break;
    case CONF_CLIENT_VALIDATE: {
        auto* m = static_cast<CONF_VALIDATE_MSG*>(param);
        note(c->log, "%c validate g=%u a=%u", c->name, m->nGeneration, pocket(m->pConfig)->a);
        break;
    }
    case CONF_CLIENT_APPLY: {
        auto* root = static_cast<CONF_NODE_HEADER*>(param);
        note(c->log, "%c apply a=%u b=%u", c->name, pocket(root)->a, pocket(root)->b);
        // The new tree is referenced before the old one is released, so the count cannot touch
        // zero in between if both are the same tree.
        c->access->AddRef(c->access->hConfMng, root);
        c->access->Release(c->access->hConfMng, c->held);
        c->held = root;
        break;
    }
    default:
        // An unknown command logs its raw number and fails without consulting the script, so a
        // stray command shows up as a log mismatch.
        note(c->log, "%c command %u", c->name, cmd);
        return MSP_ERROR_FAIL;
    }
    return c->script ? c->script(n, param) : MSP_ERROR_NONE;
}

// ---- fixture ------------------------------------------------------------------------

// A manager over the pocket descriptor with its trees in a heap of the test
// (nothing else of the manager comes from it), four clients P, Q, R and S,
// and the manager's answers logged beside the clients' commands.
struct Fx {
    RecordingHeap heap{1 << 16};
    // The trailing 5 is nDefaultA, the a=5 seen in the first attach of the cases. nSize is that of
    // PocketDesc, not of the base, so it takes in this word.
    PocketDesc desc{{sizeof(PocketDesc), sizeof(Pocket), 0, pocket_get, pocket_set, pocket_default}, 5};
    MSP_HANDLE mgr = nullptr;
    std::vector<std::string> log;
    Client P, Q, R, S;
    // Must be raised together with heap.refuse, because the heap's request list also holds the
    // refused requests and live() subtracts them.
    int refused = 0;  // tree blocks the heap refused

    Fx() {
        char name = 'P';
        for (Client* c : {&P, &Q, &R, &S}) {
            // The client stores its own address and that of the fixture's log, so an Fx must stay
            // where it was constructed; a copied or moved one would still point into the old
            // object.
            c->h.pCompPrivate = c;
            c->h.control = client_control;
            c->name = name++;
            c->log = &log;
        }
        S.kind = 0xFE;  // its commands wrap around 8 bits
    }

    // Creates the component and opens it with the test heap for its trees. A failed init returns
    // before mgr is used.
    MSP_ERROR_TYPE open() {
        MSP_ERROR_TYPE e = MSP_init(&mgr, "MSP.CONF_MNG", MSP_PROFILE_DEFAULT, nullptr);
        if (e) return e;
        CONF_MNG_OPEN_PARAM p{&desc.base, heap.handle(), 0};
        return static_cast<MSP_COMPONENT_TYPE*>(mgr)->open(mgr, &p);
    }
    MSP_ERROR_TYPE control(uint32_t cmd, void* param) { return MSP_control(mgr, cmd, param); }
    MSP_ERROR_TYPE close() { return static_cast<MSP_COMPONENT_TYPE*>(mgr)->close(mgr); }

    void say(const char* what, MSP_ERROR_TYPE e) { note(&log, "%s %x", what, e); }
    void begin() { say("begin", control(CONF_MNG_CMD_BEGIN, nullptr)); }
    void commit() { say("commit", control(CONF_MNG_CMD_COMMIT, nullptr)); }
    void cancel() { say("cancel", control(CONF_MNG_CMD_CANCEL, nullptr)); }
    void set(uint32_t index, uint32_t v) {
        CONF_INDEX_PARAM ip{index, &v};
        // nResult starts at 0xFFFF so that the log tells whether the request got as far as a
        // descriptor result: a set without a transaction logs ffff, a completed one logs 0.
        CONF_REQUEST r{CONF_KIND_CONFIG, &ip, 0xFFFFu};
        const MSP_ERROR_TYPE e = control(CONF_MNG_CMD_SET, &r);
        note(&log, "set %u=%u %x result %x", index, v, e, r.nResult);
    }
    void get(uint32_t index) {
        // A recognizable preset: if the get does not deliver a value, the log shows 61166.
        uint32_t v = 0xEEEE;
        CONF_INDEX_PARAM ip{index, &v};
        CONF_REQUEST r{CONF_KIND_CONFIG, &ip, 0xFFFFu};
        const MSP_ERROR_TYPE e = control(CONF_MNG_CMD_GET, &r);
        note(&log, "get %u %x result %x value %u", index, e, r.nResult, v);
    }
    MSP_ERROR_TYPE reg(Client& c) {
        CONF_MNG_CLIENT p{&c.h, c.kind};
        return control(CONF_MNG_CMD_REGISTER, &p);
    }
    MSP_ERROR_TYPE unreg(Client& c) { return control(CONF_MNG_CMD_UNREGISTER, &c.h); }
    void registered(Client& c) { note(&log, "register %c %x", c.name, reg(c)); }
    void unregistered(Client& c) { note(&log, "unregister %c %x", c.name, unreg(c)); }
    // Tree blocks alive in the heap.
    int live() const { return int(heap.requests.size()) - refused - int(heap.freed.size()); }
};

using Log = std::vector<std::string>;

struct Case {
    const char* name;
    std::function<void(Fx&)> body;
    Log want;
};

TEST(ConfMng, Cases) {
    const Case cases[] = {
        {"begin twice: the second is refused and the first stays open",
         [](Fx& f) {
             // Registration already publishes once and uses generation 1, so the commit validates
             // as generation 2. The set between the refused begin and the commit proves that the
             // first transaction is still usable.
             f.registered(f.P);
             f.begin();
             f.begin();
             f.set(1, 7);
             f.commit();
             f.get(1);
         },
         {"P attach a=5", "P validate g=1 a=5", "P apply a=5 b=0", "register P 0", "begin 0", "begin 10002",
          "set 1=7 0 result 0", "P validate g=2 a=7", "P apply a=7 b=0", "commit 0", "get 1 0 result 0 value 7", "P detach", "deInit 0"}},
        {"set, cancel and commit without begin",
         [](Fx& f) {
             // The set is turned down before the descriptor runs, so its result stays ffff.
             // Reading needs no transaction and gives the default 5.
             f.set(1, 7);
             f.cancel();
             f.commit();
             f.get(1);
         },
         {"set 1=7 501 result ffff", "cancel 501", "commit 501", "get 1 0 result 0 value 5", "deInit 0"}},
        {"get inside a transaction reads the snapshot, outside the published configuration",
         [](Fx& f) {
             // With no client registered the log holds just the manager's answers. Node B reads 9
             // while the transaction is open and 0 again after the cancel.
             f.begin();
             f.set(2, 9);
             f.get(2);
             f.get(1);
             f.cancel();
             f.get(2);
             f.get(3);
         },
         {"begin 0", "set 2=9 0 result 0", "get 2 0 result 0 value 9", "get 1 0 result 0 value 5", "cancel 0",
          "get 2 0 result 0 value 0", "get 3 2 result 8000101a value 61166", "deInit 0"}},
        {"a refusing validator: commit returns its status, the old value stays",
         [](Fx& f) {
             // Refuses the value 13 alone, so the registrations, which validate a=5, still pass.
             f.P.script = [&f](uint32_t n, void* p) -> MSP_ERROR_TYPE {
                 return n == CONF_CLIENT_VALIDATE && pocket(static_cast<CONF_VALIDATE_MSG*>(p)->pConfig)->a == 13
                            ? MSP_ERROR__CONFMNGR__BAD_PARAM_DEP
                            : 0;
             };
             f.registered(f.P);
             // Clients are called newest first, so Q validates before P. P's refusal then comes
             // after Q has agreed, and still neither of them gets an apply.
             f.registered(f.Q);
             f.begin();
             f.set(1, 13);
             f.commit();
             f.get(1);
             // A new transaction reads 5, not 13: the refused value has not stayed behind in the
             // working tree.
             f.begin();
             f.get(1);
             f.cancel();
         },
         {"P attach a=5", "P validate g=1 a=5", "P apply a=5 b=0", "register P 0", "Q attach a=5",
          "Q validate g=2 a=5", "P validate g=2 a=5", "Q apply a=5 b=0", "P apply a=5 b=0", "register Q 0", "begin 0",
          "set 1=13 0 result 0", "Q validate g=3 a=13", "P validate g=3 a=13", "commit 10003",
          "get 1 0 result 0 value 5", "begin 0", "get 1 0 result 0 value 5", "cancel 0", "Q detach", "P detach", "deInit 0"}},
        {"a correcting validator: the pass repeats until nothing changes, then every client applies the correction",
         [](Fx& f) {
             int passes = 0;
             // The count is captured by value and kept in the stored closure, because the script
             // outlives this body: deInit still calls it for the detach.
             f.P.script = [&f, passes](uint32_t n, void* p) mutable -> MSP_ERROR_TYPE {
                 if (n != CONF_CLIENT_VALIDATE) return 0;
                 Pocket* t = pocket(static_cast<CONF_VALIDATE_MSG*>(p)->pConfig);
                 // The validated tree is a copy whose link word leads to its source. Logging both
                 // counters shows that a mark made on the copy also reaches the source.
                 Pocket* src = pocket(CONF_MNG_LinkedTree(&t->root));
                 note(&f.log, "P counters a=%u root=%u, source a=%u", t->hA.nChangeCounter, t->root.nChangeCounter,
                      src->hA.nChangeCounter);
                 // Four validations are expected here, one for each registration and two for the
                 // commit, so the limit of 8 is reached only by a pass that keeps repeating.
                 if (++passes > 8) return 0xDEAD;  // a pass that never ends
                 // First pass of the commit: a=50 becomes 10 and the mark takes the counters from
                 // 2 to 3. Second pass: a=10 is not above 10, nothing is marked and the apply
                 // follows. Q saw 50 in the first pass and so has to validate again with 10.
                 if (t->a > 10) {
                     t->a = 10;
                     CONF_MNG_MarkNodeChanged(&t->hA);
                 }
                 return 0;
             };
             f.registered(f.P);
             f.registered(f.Q);
             f.begin();
             f.set(1, 50);
             f.commit();
             f.get(1);
         },
         {"P attach a=5", "P validate g=1 a=5", "P counters a=1 root=1, source a=1", "P apply a=5 b=0",
          "register P 0", "Q attach a=5", "Q validate g=2 a=5", "P validate g=2 a=5",
          "P counters a=1 root=1, source a=1", "Q apply a=5 b=0", "P apply a=5 b=0", "register Q 0", "begin 0",
          "set 1=50 0 result 0", "Q validate g=3 a=50", "P validate g=3 a=50", "P counters a=2 root=2, source a=2",
          "Q validate g=3 a=10", "P validate g=3 a=10", "P counters a=3 root=3, source a=3", "Q apply a=10 b=0",
          "P apply a=10 b=0", "commit 0", "get 1 0 result 0 value 10", "Q detach", "P detach", "deInit 0"}},
        {"registering from inside an attach: one publication, after the outer registration",
         [](Fx& f) {
             // Q's registration finishes inside P's attach without publishing. Both clients are
             // then validated once, under generation 1, before P's own registration returns.
             f.P.script = [&f](uint32_t n, void*) -> MSP_ERROR_TYPE {
                 if (n == CONF_CLIENT_ATTACH) f.registered(f.Q);
                 return 0;
             };
             f.registered(f.P);
         },
         {"P attach a=5", "Q attach a=5", "register Q 0", "Q validate g=1 a=5", "P validate g=1 a=5",
          "Q apply a=5 b=0", "P apply a=5 b=0", "register P 0", "Q detach", "P detach", "deInit 0"}},
        {"a duplicate registration gives 2 and the first stays",
         [](Fx& f) {
             f.registered(f.P);
             // The second try causes neither an attach nor a publication: the later commit is
             // generation 2, directly after the 1 of the first registration.
             f.registered(f.P);
             f.begin();
             f.set(2, 4);
             f.commit();
         },
         {"P attach a=5", "P validate g=1 a=5", "P apply a=5 b=0", "register P 0", "register P 2", "begin 0",
          "set 2=4 0 result 0", "P validate g=2 a=5", "P apply a=5 b=4", "commit 0", "P detach", "deInit 0"}},
        {"unregistering an unknown handle gives 2 and a later begin succeeds",
         [](Fx& f) {
             f.registered(f.P);
             f.unregistered(f.Q);
             // A begin that gives 0 shows that the failed unregister left no transaction open
             // behind it.
             f.begin();
             f.cancel();
             f.unregistered(f.P);
             f.unregistered(f.P);
         },
         {"P attach a=5", "P validate g=1 a=5", "P apply a=5 b=0", "register P 0", "unregister Q 2", "begin 0",
          "cancel 0", "P detach", "unregister P 0", "unregister P 2", "deInit 0"}},
        {"unregistering publishes to the clients that stay; commands wrap at 8 bits",
         [](Fx& f) {
             f.registered(f.P);
             // S has kind 0xFE, so its commands cross from 0xFF to 0, and the log must still show
             // the same attach, validate and apply steps as for the others.
             f.registered(f.S);
             f.unregistered(f.P);
         },
         {"P attach a=5", "P validate g=1 a=5", "P apply a=5 b=0", "register P 0", "S attach a=5",
          "S validate g=2 a=5", "P validate g=2 a=5", "S apply a=5 b=0", "P apply a=5 b=0", "register S 0",
          "P detach", "S validate g=3 a=5", "S apply a=5 b=0", "unregister P 0", "S detach", "deInit 0"}},
        {"a client joining and one leaving during a validation restart it under a new generation",
         [](Fx& f) {
             f.P.script = [&f](uint32_t n, void* p) -> MSP_ERROR_TYPE {
                 // Membership changes while generation 3 is being validated. The test on the
                 // number makes this happen once, since the restarted validation carries
                 // generation 4.
                 if (n == CONF_CLIENT_VALIDATE && static_cast<CONF_VALIDATE_MSG*>(p)->nGeneration == 3) {
                     f.unregistered(f.Q);
                     f.registered(f.R);
                     f.registered(f.R);
                 }
                 return 0;
             };
             // Q is registered before P so that P is called first. Q is therefore still waiting
             // for its turn when P's script removes it, and it must not be called for generation 3
             // at all.
             f.registered(f.Q);
             f.registered(f.P);
             f.begin();
             f.set(1, 6);
             f.commit();
             f.begin();
             f.set(1, 8);
             f.commit();
         },
         {"Q attach a=5", "Q validate g=1 a=5", "Q apply a=5 b=0", "register Q 0", "P attach a=5",
          "P validate g=2 a=5", "Q validate g=2 a=5", "P apply a=5 b=0", "Q apply a=5 b=0", "register P 0",
          "begin 0", "set 1=6 0 result 0", "P validate g=3 a=6", "Q detach", "unregister Q 0", "R attach a=5",
          "register R 0", "register R 2", "R validate g=4 a=6", "P validate g=4 a=6", "R apply a=6 b=0",
          "P apply a=6 b=0", "commit 0", "begin 0", "set 1=8 0 result 0", "R validate g=5 a=8",
          "P validate g=5 a=8", "R apply a=8 b=0", "P apply a=8 b=0", "commit 0", "R detach", "P detach", "deInit 0"}},
        {"close with a transaction open fails; after cancel it detaches every client",
         [](Fx& f) {
             f.registered(f.P);
             f.registered(f.Q);
             f.begin();
             // The refused close must leave the manager working: the get still answers 5 and the
             // transaction can be cancelled.
             f.say("close", f.close());
             f.get(1);
             f.cancel();
             f.say("close", f.close());
             // After the successful close a begin gives 2, while the deInit that follows still
             // succeeds.
             f.begin();
         },
         {"P attach a=5", "P validate g=1 a=5", "P apply a=5 b=0", "register P 0", "Q attach a=5",
          "Q validate g=2 a=5", "P validate g=2 a=5", "Q apply a=5 b=0", "P apply a=5 b=0", "register Q 0",
          "begin 0", "close 2", "get 1 0 result 0 value 5", "cancel 0", "Q detach", "P detach", "close 0",
          "begin 2", "deInit 0"}},
        {"out of memory: begin, commit and registration give 0x801 and change nothing",
         [](Fx& f) {
             f.registered(f.P);
             // One refusal is armed before each of the three operations. The second begin gives 0
             // and not 10002, so the failed one opened nothing.
             f.heap.refuse = 1, ++f.refused;
             f.begin();
             f.begin();
             f.set(1, 3);
             f.heap.refuse = 1, ++f.refused;
             f.commit();
             f.get(1);
             f.heap.refuse = 1, ++f.refused;
             // Q is attached before the allocation fails, and it stays a client: its detach
             // appears at shutdown. The a=5 it sees at attach shows that the value 3 of the failed
             // commit is gone from the working tree.
             f.registered(f.Q);
             f.begin();
             f.cancel();
         },
         {"P attach a=5", "P validate g=1 a=5", "P apply a=5 b=0", "register P 0", "begin 801", "begin 0",
          "set 1=3 0 result 0", "commit 801", "get 1 0 result 0 value 5", "Q attach a=5", "register Q 801",
          "begin 0", "cancel 0", "Q detach", "P detach", "deInit 0"}},
        {"deInit with a transaction open cancels it, then shuts down",
         [](Fx& f) {
             // The transaction is left open on purpose for the deInit in the loop below. No
             // validate or apply may appear, just the detach.
             f.registered(f.P);
             f.begin();
             f.set(1, 2);
         },
         {"P attach a=5", "P validate g=1 a=5", "P apply a=5 b=0", "register P 0", "begin 0", "set 1=2 0 result 0",
          "P detach", "deInit 0"}},
        {"commands outside 0 to 6, a second open and a registration without its record fail",
         [](Fx& f) {
             f.say("command 7", f.control(7, nullptr));
             // The second open would also lack a heap, but the last get shows that the
             // configuration of the first open survives it.
             CONF_MNG_OPEN_PARAM p{&f.desc.base, nullptr, 0};
             f.say("open", static_cast<MSP_COMPONENT_TYPE*>(f.mgr)->open(f.mgr, &p));
             f.say("register", f.control(CONF_MNG_CMD_REGISTER, nullptr));
             f.say("get", f.control(CONF_MNG_CMD_GET, nullptr));
             f.get(1);
         },
         {"command 7 2", "open 2", "register 2", "get 2", "get 1 0 result 0 value 5", "deInit 0"}},
    };
    i2c_test::FwBoard b;
    // Constructed at full size and not grown later, since the clients hold pointers into their own
    // Fx.
    std::vector<Fx> fx(std::size(cases));
    // The -1 marks a case that did not run to its end: if open fails, the loop skips it and the
    // checks against 0 below report it.
    std::vector<int> live(std::size(cases), -1);
    std::vector<int> blocks(std::size(cases), -1);
    b.run([&] {
        for (size_t i = 0; i < std::size(cases); ++i) {
            Fx& f = fx[i];
            // Taken before init, so that the difference after deInit covers whatever init, open
            // and the case itself allocated.
            const uint32_t before = VKMM_OSAL_GetMemCounter();
            if (f.open() != MSP_ERROR_NONE) continue;
            cases[i].body(f);
            // Logged like the other answers, which is why the expected logs end in "deInit 0". It
            // comes before live() is read because the clients give up their trees during it.
            f.say("deInit", MSP_deInit(f.mgr));
            live[i] = f.live();
            blocks[i] = int(VKMM_OSAL_GetMemCounter() - before);
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(fx[i].log, cases[i].want) << b.console();
        EXPECT_EQ(live[i], 0) << "tree blocks left after deInit";
        EXPECT_EQ(blocks[i], 0) << "blocks of the OS layer left after deInit (records, descriptor, context)";
    }
    EXPECT_NE(b.console().find("src/conf_mng.c:["), std::string::npos) << "error lines of a failed close and of bad commands";
}

// Open refuses what it cannot work with and keeps nothing of a failed try;
// the manager opens afterwards, and again after a close.
TEST(ConfMng, OpenFailures) {
    i2c_test::FwBoard b;
    Fx f;
    // Room for one tree block, not for two: the working tree is made, the
    // published one is not.
    const size_t tree = RecordingHeap::request_for(sizeof(Pocket) + 4 + RefBuf_HeaderSize(32), 32);
    // One and a half blocks: after the first tree just half a block is left, so the second request
    // must fail by itself, without heap.refuse.
    RecordingHeap one(tree * 3 / 2);
    std::vector<uint32_t> r;
    int live = -1, blocks = -1;
    b.run([&] {
        const uint32_t before = VKMM_OSAL_GetMemCounter();
        r.push_back(MSP_init(&f.mgr, "MSP.CONF_MNG", MSP_PROFILE_DEFAULT, nullptr));
        auto* h = static_cast<MSP_COMPONENT_TYPE*>(f.mgr);
        r.push_back(f.control(CONF_MNG_CMD_BEGIN, nullptr));  // not open yet
        r.push_back(h->open(f.mgr, nullptr));
        CONF_MNG_OPEN_PARAM p{nullptr, f.heap.handle(), 0};
        r.push_back(h->open(f.mgr, &p));
        // Three copies with one defect apiece: a size of 8 bytes, no default function, and a tree
        // of 4 bytes, less than a single node header.
        PocketDesc small = f.desc, noDefault = f.desc, noTree = f.desc;
        small.base.nSize = 8;
        noDefault.base.setDefault = nullptr;
        noTree.base.nTreeSize = 4;
        for (PocketDesc* d : {&small, &noDefault, &noTree}) {
            p.pDescriptor = &d->base;
            r.push_back(h->open(f.mgr, &p));
        }
        p.pDescriptor = &f.desc.base;
        // Here the very first tree block is refused; the open with the heap "one" below gets the
        // first and fails on the second.
        f.heap.refuse = 1, ++f.refused;
        r.push_back(h->open(f.mgr, &p));
        p.hHeap = one.handle();
        r.push_back(h->open(f.mgr, &p));
        p.hHeap = f.heap.handle();
        // The same handle opens after the failed tries. The next open gives 2 because the manager
        // is already open.
        r.push_back(h->open(f.mgr, &p));
        r.push_back(h->open(f.mgr, &p));
        r.push_back(h->close(f.mgr));
        r.push_back(h->close(f.mgr));
        r.push_back(h->open(f.mgr, &p));
        // The manager is open again at this point, so deInit has to free the trees itself for live
        // to become 0.
        r.push_back(MSP_deInit(f.mgr));
        live = f.live();
        blocks = int(VKMM_OSAL_GetMemCounter() - before);
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 2, 2, MSP_ERROR_NULL_POINTER, MSP_ERROR_BAD_PARAMETER, MSP_ERROR_BAD_PARAMETER,
                                        MSP_ERROR_BAD_PARAMETER, MSP_ERROR_NO_MEMORY, MSP_ERROR_NO_MEMORY, 0, 2, 0, 2,
                                        0, 0}))
        << b.console();
    EXPECT_EQ(one.requests.size(), 2u);
    EXPECT_EQ(one.freed.size(), 1u) << "the working tree goes when the published one cannot be made";
    EXPECT_EQ(live, 0);
    EXPECT_EQ(blocks, 0);
}

// Many transactions, membership changes and a shutdown: between operations
// exactly the working tree and the published configuration live (the
// clients hold the published one), and none once the manager is closed.
TEST(ConfMng, TreeBlocksAfterManyTransactions) {
    i2c_test::FwBoard b;
    Fx f;
    // Refuses values with remainder 3 modulo 7, for example 10 (step 2). The corrected value 900
    // leaves 4 and passes.
    f.Q.script = [](uint32_t n, void* p) -> MSP_ERROR_TYPE {
        return n == CONF_CLIENT_VALIDATE && pocket(static_cast<CONF_VALIDATE_MSG*>(p)->pConfig)->a % 7 == 3
                   ? MSP_ERROR__CONFMNGR__BAD_PARAM
                   : 0;
    };
    f.P.script = [&f](uint32_t n, void* p) -> MSP_ERROR_TYPE {
        // R comes and goes with P, so a registration and an unregistration run nested inside P's
        // own.
        if (n == CONF_CLIENT_ATTACH) return f.reg(f.R);
        if (n == CONF_CLIENT_DETACH) return f.unreg(f.R);
        if (n == CONF_CLIENT_VALIDATE) {
            Pocket* t = pocket(static_cast<CONF_VALIDATE_MSG*>(p)->pConfig);
            // P is registered after Q and so called before it: a value above 900 is already 900
            // when Q judges it, as long as P is a member.
            if (t->a > 900) {
                t->a = 900;
                CONF_MNG_MarkNodeChanged(&t->hA);
            }
        }
        return 0;
    };
    std::vector<std::string> bad;
    int committed = 0, refused = 0, live = -1;
    std::string got;
    uint32_t last = 0;
    bool corrects = true;  // P is registered
    b.run([&] {
        if (f.open() != MSP_ERROR_NONE) return;
        f.reg(f.Q);
        f.reg(f.P);
        for (uint32_t i = 0; i < 400; ++i) {
            const uint32_t value = i * 5;
            f.control(CONF_MNG_CMD_BEGIN, nullptr);
            f.set(1, value);
            // One step in four cancels, so 100 of the 400 steps cancel and 300 try to commit.
            if (i % 4 == 0) {
                f.control(CONF_MNG_CMD_CANCEL, nullptr);
            } else {
                const MSP_ERROR_TYPE e = f.control(CONF_MNG_CMD_COMMIT, nullptr);
                e ? ++refused : ++committed;
                // The expected value uses the membership in force during this commit; the changes
                // below take effect from the next step.
                if (!e) last = corrects && value > 900 ? 900 : value;
            }
            // P leaves after steps 0, 25, 50 and so on and returns after steps 12, 37, 62, so
            // commits with and without correction alternate in blocks.
            if (i % 25 == 0) f.unreg(f.P), corrects = false;
            if (i % 25 == 12) f.reg(f.P), corrects = true;
            if (i % 50 == 30) f.reg(f.S), f.unreg(f.S);
            // Checked after the membership changes too, so a tree kept by a client that has left
            // or by a cancelled snapshot shows up at the step that caused it.
            if (f.live() != 2) note(&bad, "step %u: %d tree blocks", i, f.live());
            if (f.log.size() > 64) f.log.clear();
        }
        f.get(1);
        // get() has just appended its line, so the last entry is the value read, even if the log
        // was cleared in the final step.
        got = f.log.back();
        f.close();
        live = f.live();
        MSP_deInit(f.mgr);
    });
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(bad.empty()) << bad.front();
    EXPECT_EQ(live, 0);
    EXPECT_GT(committed, 100);
    EXPECT_GT(refused, 10);
    EXPECT_EQ(f.Q.held, nullptr);
    EXPECT_EQ(f.R.held, nullptr) << "detached with P";
    EXPECT_EQ(got, "get 1 0 result 0 value " + std::to_string(last)) << "the last accepted value, corrected";
}

// A block that a tree keeps alive (CONF_MNG_SetTreeBlock) goes with every
// copy the manager makes and is freed with the last tree that holds it;
// a root's prefix word is its link word.
void* g_block_heap = nullptr;
// Index 3 attaches a fresh 64-byte block to the tree; other indices go to pocket_set. The
// reference from RefBuf_Alloc passes to the tree, so none is released here. b merely records the
// address for the test and holds no reference.
MSP_ERROR_TYPE pocket_set_with_block(CONF_MNG_DESCRIPTOR* d, CONF_DESC_REQUEST* r) {
    if (r->pIndex->nIndex != 3) return pocket_set(d, r);
    void* block = RefBuf_Alloc(64, 4, 0, g_block_heap);
    if (!block) return MSP_ERROR_FAIL;
    pocket(r->pTree)->b = uint32_t(uintptr_t(block));
    CONF_MNG_SetTreeBlock(r->pTree, 0, block);
    r->nResult = 0;
    return MSP_ERROR_NONE;
}

// Reads the reference count from bits 8 to 23 of the block header's tag. A zero address gives 0
// without touching memory.
uint32_t refs_of(uint32_t block) { return block ? (RefBuf_Header(reinterpret_cast<void*>(uintptr_t(block)))->nTag >> 8) & 0xFFFF : 0; }

TEST(ConfMng, TreeBlocksGoWithEveryCopy) {
    i2c_test::FwBoard b;
    Fx f;
    f.desc.base.set = pocket_set_with_block;
    // The set function receives no heap, so it finds this one through the global. Using the tree
    // heap makes live() count the blocks too.
    g_block_heap = f.heap.handle();
    std::vector<uint32_t> r;
    int live = -1;
    b.run([&] {
        if (f.open() != MSP_ERROR_NONE) return;
        f.reg(f.Q);  // keeps the configuration it is given
        f.begin();
        f.set(3, 0);
        f.commit();
        // Q swapped to the published tree in its apply, so its held tree leads to the block just
        // committed.
        const uint32_t first = pocket(f.Q.held)->b;
        r.push_back(refs_of(first));  // the working tree and the published one
        r.push_back(msp_block_get_prefix_word(f.Q.held) == uint32_t(uintptr_t(CONF_MNG_LinkedTree(f.Q.held))));
        r.push_back(msp_block_get_prefix_word(f.Q.held) != 0);
        // Other transactions copy the tree: the block stays with the copies.
        f.begin();
        f.set(1, 7);
        r.push_back(refs_of(first));  // and the snapshot
        f.commit();
        r.push_back(refs_of(first));
        f.begin();
        f.set(1, 8);
        f.cancel();
        r.push_back(refs_of(first));
        // A second block replaces the first in the new configuration only.
        CONF_NODE_HEADER* old = f.Q.held;
        // An extra reference, because Q's next apply releases its own and the old tree would go
        // before its block could be counted.
        f.Q.access->AddRef(f.Q.access->hConfMng, old);
        f.begin();
        f.set(3, 0);
        f.commit();
        const uint32_t second = pocket(f.Q.held)->b;
        r.push_back(refs_of(first));   // the old configuration alone
        r.push_back(refs_of(second));  // working and published
        // The release below drops the last reference to the old tree, which in turn drops the last
        // one to the first block: two blocks fewer.
        const int before = f.live();
        f.Q.access->Release(f.Q.access->hConfMng, old);
        r.push_back(uint32_t(before - f.live()));  // the old tree and its block
        f.unreg(f.Q);
        f.close();
        live = f.live();
        MSP_deInit(f.mgr);
    });
    g_block_heap = nullptr;
    EXPECT_EQ(r, (std::vector<uint32_t>{2, 1, 1, 3, 2, 2, 1, 2, 2})) << b.console();
    EXPECT_EQ(live, 0) << "trees and blocks freed";
}

// A mark reaches the node's ancestors (not its siblings) and, through the
// root's link word, the node at the same place in the linked tree.
TEST(ConfMng, MarkNodeChanged) {
    // root {8 words}: node 1 at 8 {node 2 at 16, node 3 at 24}
    alignas(8) uint32_t linked[9] = {0, 5, 0xFFFFFFFFu, 5, 8, 5, 8, 5, 16};
    // Word 0 is the link to the other tree's root and the root starts at word 1. Nodes 1, 2 and 3
    // follow at words 3, 5 and 7; the offsets 8 and 16 of nodes 2 and 3 both lead back to node 1.
    alignas(8) uint32_t tree[9] = {uint32_t(uintptr_t(&linked[1])), 1, 0xFFFFFFFFu, 1, 8, 1, 8, 1, 16};
    auto node = [](uint32_t* t, int off) { return reinterpret_cast<CONF_NODE_HEADER*>(reinterpret_cast<uint8_t*>(t + 1) + off); };
    // Marks node 3, node 1 and the root here (1 to 2), then the same three in the linked tree (5
    // to 6). Node 2 stays at 1.
    CONF_MNG_MarkNodeChanged(node(tree, 24));
    // The linked tree has a link word of 0, so this mark stays there: node 2 goes from 5 to 6,
    // node 1 and the root from 6 to 7.
    CONF_MNG_MarkNodeChanged(node(linked, 16));
    CONF_MNG_MarkNodeChanged(nullptr);
    const uint32_t counters[] = {tree[1], tree[3], tree[5], tree[7], linked[1], linked[3], linked[5], linked[7]};
    EXPECT_EQ(std::vector<uint32_t>(std::begin(counters), std::end(counters)),
              (std::vector<uint32_t>{2, 2, 1, 2, 7, 7, 6, 6}));
}

}  // namespace
