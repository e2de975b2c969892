// The imaging interrupt managers against the board's ISS models: events
// raised on the models reach the handlers through AppM3's interrupts.
#include "iss_irq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "hw_access.h"
#include "soc/imaging.h"
#include "thalos.h"

namespace {

using sim::EventBankModel;

// Handler names in the order the handlers ran. It is global because the handlers are plain
// functions without access to the fixture; tests copy it before they clear it for another round.
std::vector<std::string> g_calls;
// Each entry is the masked register value, so it is 0 while ISS event 12 is disabled and 4096 (1
// << 12), not 1, while it is enabled.
std::vector<uint32_t> g_iss12EnabledInSwi;   // per deferred call

// a1 must be a NUL-terminated name, since it becomes a std::string. The two registrations in
// TopLevelAndCsi2 that pass null are ones expected to be refused, so note must not be reached
// through them.
void note(uint32_t, void* a1, void*) { g_calls.push_back(static_cast<const char*>(a1)); }
// Samples the enable register at the moment of the call. A read after the deferred work would find
// event 12 enabled again and show nothing.
void note_swi(uint32_t, void* a1, void*) {
    g_calls.push_back(static_cast<const char*>(a1));
    g_iss12EnabledInSwi.push_back(hw_read32(sim::kIssBase + EventBankModel::set_of(1)) & (1u << 12));
}

// Builds an unlinked record. Kind 1 runs immediately in the interrupt, kind 0 is deferred to a
// software interrupt. Only the pointer to the name is stored, so callers pass string literals,
// which live as long as the program.
ISS_IRQ_HandlerRecord rec(uint8_t kind, uint8_t pri, const char* name, ISS_IRQ_Fxn f = note) {
    return ISS_IRQ_HandlerRecord{nullptr, kind, pri, f, const_cast<char*>(name), nullptr};
}

// Blocks the calling task for one tick so that the interrupt and any software interrupt it posts
// have run before the next check. Without it a test could read the results too early.
void settle() { Thalos_TaskSleep(1); }

class IssIrq : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, but the globals outlive it, so entries of an
    // earlier test would show up here. g_defer and g_direct are not reset here; the tests that use
    // them clear them per round.
    IssIrq() {
        g_calls.clear();
        g_iss12EnabledInSwi.clear();
    }
    sim::ImagingDevices& im() { return b.h.board.imaging(); }
    // Stays alive until the test ends, so the checks after run() can still add the console text to
    // a failure message.
    i2c_test::FwBoard b;
};

TEST_F(IssIrq, CoprocessorPriorityOrderAndRemoval) {
    std::vector<std::string> first, second;
    // True stands for "ISS event 12 reads disabled". It starts true so that the final EXPECT_FALSE
    // fails if the body ends before the register is read.
    bool swiPosted = true;
    // An ASSERT inside this lambda leaves only the lambda, not the test. The checks after run()
    // still execute, which is why results are copied to outer variables with failing start values.
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        ASSERT_EQ(SIMCOP_IRQ_init(), 0);
        // a and d share priority 5 and c has 3. The expected order c3, a5, d5 means the lower
        // number runs first and equal priorities keep their order of registration. The event-10
        // lists differ: there a new record goes ahead of an equal one.
        ISS_IRQ_HandlerRecord a = rec(1, 5, "a5"), c = rec(1, 3, "c3"), d = rec(1, 5, "d5");
        ASSERT_EQ(SIMCOP_IRQ_registerHandler(7, &a), 0);
        ASSERT_EQ(SIMCOP_IRQ_registerHandler(7, &c), 0);
        ASSERT_EQ(SIMCOP_IRQ_registerHandler(7, &d), 0);
        SIMCOP_IRQ_enableEvent(7);
        im().simcop.raise_event(7);
        settle();
        first = g_calls;
        swiPosted = (hw_read32(sim::kIssBase + EventBankModel::set_of(1)) & (1u << 12)) == 0;
        EXPECT_FALSE(im().simcop.pending(7)) << "only immediate handlers: cleared in the interrupt";
        g_calls.clear();
        ASSERT_EQ(SIMCOP_IRQ_unregisterHandler(7, &d), 0);
        // Removing the same record twice gives 0 and then -1, so a caller can tell that it was no
        // longer in the list.
        EXPECT_EQ(SIMCOP_IRQ_unregisterHandler(7, &d), -1);
        im().simcop.raise_event(7);
        settle();
        second = g_calls;
        // A second set-up leaves the handlers in place.
        EXPECT_EQ(SIMCOP_IRQ_init(), 0);
        g_calls.clear();
        im().simcop.raise_event(7);
        settle();
        // Exactly two calls: d was removed above, and the repeated set-up must neither drop a and
        // c nor link them a second time.
        EXPECT_EQ(g_calls.size(), 2u);
        ISS_IRQ_HandlerRecord nofn = rec(1, 1, "x", nullptr);
        EXPECT_EQ(SIMCOP_IRQ_registerHandler(7, &nofn), -1);
        // 32 is one past the last event number, since events are the bits 0 to 31 of a 32-bit
        // register.
        EXPECT_EQ(SIMCOP_IRQ_registerHandler(32, &a), -1);
    });
    EXPECT_EQ(first, (std::vector<std::string>{"c3", "a5", "d5"})) << b.console();
    EXPECT_EQ(second, (std::vector<std::string>{"c3", "a5"}));
    EXPECT_FALSE(swiPosted) << "the parent event stays enabled";
}

TEST_F(IssIrq, DirectSlotsAndDeferredWork) {
    std::vector<std::string> calls;
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        SIMCOP_IRQ_init();
        ASSERT_EQ(SIMCOP_DMA_IRQ_init(), 0);
        ASSERT_EQ(SIMCOP_DMA_IRQ_init(), 0) << "set up once";
        ISS_IRQ_HandlerRecord dimm = rec(1, 0, "dma-imm"), ddef = rec(0, 0, "dma-def");
        // Event 0's direct slot is the DMA bank's entry; its deferred list
        // runs in the coprocessor's software interrupt.
        ISS_IRQ_HandlerRecord def0 = rec(0, 0, "def0", note_swi);
        SIMCOP_IRQ_registerHandler(0, &def0);
        SIMCOP_DMA_IRQ_registerHandler(2, &dimm);
        SIMCOP_DMA_IRQ_registerHandler(2, &ddef);
        SIMCOP_DMA_IRQ_enableEvent(2);
        SIMCOP_IRQ_setDirect(18, note, const_cast<char*>("direct18"), nullptr);
        // def18 and imm18 share event 18 with the direct slot. Only def18 may run: the slot
        // replaces the immediate list but not the deferred one, so "imm18" is absent from the
        // expected calls.
        ISS_IRQ_HandlerRecord def18 = rec(0, 0, "def18", note_swi), imm18 = rec(1, 0, "imm18");
        SIMCOP_IRQ_registerHandler(18, &def18);
        SIMCOP_IRQ_registerHandler(18, &imm18);
        SIMCOP_IRQ_enableEvent(18);
        im().simcop.raise_event(18);
        settle();
        EXPECT_FALSE(im().simcop.pending(18));
        // One DMA event leads to three calls: dma-imm in the interrupt, then def0 from the
        // coprocessor's event 0 and dma-def from the DMA bank's own list.
        im().simcop_dma.raise_event(2);
        settle();
        EXPECT_FALSE(im().simcop_dma.pending(2));
        EXPECT_TRUE(hw_read32(sim::kIssBase + EventBankModel::set_of(1)) & (1u << 12)) << "enabled again";
        calls = g_calls;
    });
    // Two calls come from event 18 and three from the DMA event. This has to be an ASSERT, because
    // begin() + 3 below would run past the end of a shorter vector.
    ASSERT_EQ(calls.size(), 5u) << b.console();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
              (std::vector<std::string>{"direct18", "def18", "dma-imm"}));
    // The two deferred lists of the DMA event: the coprocessor's event 0
    // and the DMA bank's own, each in its software interrupt.
    std::vector<std::string> rest(calls.begin() + 3, calls.end());
    // The order of the two software interrupts is not part of what is tested, so the names are
    // sorted. "def0" comes before "dma-def" because 'e' sorts before 'm'.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"def0", "dma-def"}));
    // Two entries, for def18 and def0, the records that use note_swi. dma-def uses plain note and
    // therefore adds none.
    EXPECT_EQ(g_iss12EnabledInSwi, (std::vector<uint32_t>{0, 0})) << "ISS event 12 masked while deferred work runs";
}

TEST_F(IssIrq, TopLevelAndCsi2) {
    // Both start with values that the final checks reject, so a body that ends early cannot pass.
    // When it is read, status1 is either 0 or 2, the bit of event 1.
    uint32_t enableNoHandler = 0, status1 = 1;
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        enableNoHandler = ISS_IRQ_enableEvent(1);
        EXPECT_EQ(ISS_IRQ_registerHandler(17, note, nullptr, nullptr), 1u);
        EXPECT_EQ(ISS_IRQ_enableEvent(17), 1u);
        EXPECT_EQ(ISS_IRQ_registerHandler(18, note, nullptr, nullptr), 1u);
        // Enables event 1 through the register, because ISS_IRQ_enableEvent has just refused an
        // event without a handler. Only this way does such an event reach the dispatcher.
        hw_write32(sim::kIssBase + EventBankModel::set_of(0), 1u << 1);
        im().iss.raise_event(1);
        settle();
        status1 = hw_read32(sim::kIssBase + EventBankModel::status_of(0)) & 2;
        ASSERT_EQ(CSI2_IRQ_init(), 0u);
        hw_write32(sim::kIssCsi2aBase + sim::Csi2RxModel::kLineEnable, 1u << 13);
        im().csi2a.raise_line(13);
        settle();
        EXPECT_EQ(hw_read32(sim::kIssCsi2aBase + sim::Csi2RxModel::kLineEnable) & (1u << 13), 0u);
        im().csi2a.raise_line(13);
        settle();
        // A context event with a deferred handler: served in the software
        // interrupt, the line enabled again.
        ISS_IRQ_HandlerRecord d = rec(0, 0, "ctx2");
        CSI2_IRQ_registerContextHandler(0, 2, 4, &d);
        hw_write32(sim::kIssCsi2aBase + sim::Csi2RxModel::kLineEnable, 1u << 2);
        hw_write32(sim::kIssCsi2aBase + sim::Csi2RxModel::ctx_enable(2), 1u << 4);
        im().csi2a.raise_context(2, 4);
        settle();
        EXPECT_EQ(hw_read32(sim::kIssCsi2aBase + sim::Csi2RxModel::kLineEnable), 1u << 2);
        // The same for a complex-IO bank (its line would stay off otherwise).
        ISS_IRQ_HandlerRecord cio = rec(0, 0, "cio");
        CSI2_IRQ_registerComplexIoHandler(1, 2, 20, &cio);
        hw_write32(sim::kIssCsi2bBase + sim::Csi2RxModel::kLineEnable, 1u << 10);
        im().csi2b.raise_complex_io(2, 20);
        settle();
        EXPECT_EQ(hw_read32(sim::kIssCsi2bBase + sim::Csi2RxModel::kLineEnable), 1u << 10);
        EXPECT_EQ(hw_read32(sim::kIssCsi2bBase + sim::Csi2RxModel::kComplexIo2), 0u);
    });
    EXPECT_EQ(enableNoHandler, 1u);
    EXPECT_EQ(status1, 0u) << "an event without handler is cleared";
    const std::string msg = "\r\n!!!!!!  Unexpected CSI-0 interrupt No= 13: \r\n   SHORT_PACKET IRQ !!!!\r\n\r\n";
    std::string con = b.console();
    size_t at = con.find(msg);
    EXPECT_NE(at, std::string::npos) << con;
    // If the message was not found at all, at + 1 wraps from npos to 0 and this searches the whole
    // text again, finding nothing. Then only the check above fails.
    EXPECT_EQ(con.find(msg, at + 1), std::string::npos) << "the second one does not arrive";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"ctx2", "cio"}));
}

TEST_F(IssIrq, Event10Bank) {
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        ASSERT_EQ(ISS_EVENT10_IRQ_init(), 0u);
        EXPECT_EQ(ISS_EVENT10_IRQ_init(), 0u) << "set up once; a later call changes nothing";
        // Enables events 3 and 9 in one write although neither has a handler. Each one raised must
        // add 1 to the unhandled count, giving 1 and then 2, and have its status bit cleared.
        hw_write32(sim::kIssEvent10Base + 0x28, (1u << 3) | (1u << 9));
        im().event10.raise_event(9);
        settle();
        EXPECT_EQ(ISS_EVENT10_IRQ_unhandled(), 1u);
        EXPECT_FALSE(im().event10.pending(9));
        im().event10.raise_event(3);
        settle();
        EXPECT_EQ(ISS_EVENT10_IRQ_unhandled(), 2u);
        EXPECT_FALSE(im().event10.pending(3));
    });
}

// A set-up finds ISS event 10 taken by another handler: 1.
TEST_F(IssIrq, Event10SlotTaken) {
    uint32_t st = 0;
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        // Has to come before the bank's set-up, which needs the same slot and must then report 1
        // instead of replacing this handler.
        ASSERT_EQ(ISS_IRQ_registerHandler(10, note, const_cast<char*>("other"), nullptr), 0u);
        st = ISS_EVENT10_IRQ_init();
    });
    EXPECT_EQ(st, 1u);
}

// A second imaging set-up (after a shut-down, as the next bring-up runs
// it) keeps every handler registered before it: the coprocessor's on ISS
// event 12 and its bank's records, the CSI-2 context records, the event-10
// records; an ISS slot can still be freed by its user.
TEST_F(IssIrq, SecondSetUpKeepsTheHandlers) {
    std::vector<std::string> calls;
    // 9 is neither of the two expected results, so a removal that was never reached cannot pass
    // for a success or a refusal.
    uint32_t removed = 9, removedAgain = 9;
    b.run([&] {
        auto set_up = [] {
            ISS_IRQ_init(sim::kIssBase);
            SIMCOP_IRQ_init();
            SIMCOP_DMA_IRQ_init();
            CSI2_IRQ_init();
            ISS_EVENT10_IRQ_init();
        };
        set_up();
        ISS_IRQ_HandlerRecord cop = rec(1, 0, "cop14"), ctx = rec(1, 0, "ctx1");
        ASSERT_EQ(SIMCOP_IRQ_registerHandler(14, &cop), 0);
        // Event 14 is enabled only here, before the second set_up(). The raise after it therefore
        // also depends on the enable still being in force, not just on the record being kept.
        SIMCOP_IRQ_enableEvent(14);
        ASSERT_EQ(CSI2_IRQ_registerContextHandler(0, 1, 2, &ctx), 0);
        // Event-10 functions take two arguments, so note does not fit. The lambda captures
        // nothing, which is what lets it convert to a plain function pointer; it can still reach
        // g_calls because that is a global.
        static ISS_EVENT10_Record e10{nullptr, [](void* a1, void*) { g_calls.push_back(static_cast<const char*>(a1)); },
                                      const_cast<char*>("e10"), nullptr, 1, 0};
        ASSERT_EQ(ISS_EVENT10_IRQ_registerHandler(9, 1, &e10), 0);
        set_up();
        im().simcop.raise_event(14);
        settle();
        // Unlike the coprocessor's event, the CSI-2 line and context bits are written after the
        // second set-up, so this part tests only that the record survived.
        hw_write32(sim::kIssCsi2aBase + sim::Csi2RxModel::kLineEnable, 1u << 1);
        hw_write32(sim::kIssCsi2aBase + sim::Csi2RxModel::ctx_enable(1), 1u << 2);
        im().csi2a.raise_context(1, 2);
        settle();
        hw_write32(sim::kIssEvent10Base + 0x28, 1u << 9);
        im().event10.raise_event(9);
        settle();
        calls = g_calls;
        ASSERT_EQ(ISS_IRQ_registerHandler(7, note, const_cast<char*>("seven"), nullptr), 0u);
        removed = ISS_IRQ_removeHandler(7);
        removedAgain = ISS_IRQ_removeHandler(7);
        EXPECT_EQ(ISS_IRQ_registerHandler(7, note, const_cast<char*>("seven"), nullptr), 0u) << "free again";
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"cop14", "ctx1", "e10"})) << b.console();
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(removedAgain, 1u);
}

// ---- event-10 lists ----------------------------------------------------------------------

void e10_note(void* a1, void* a2) {
    // Joins both arguments, for example "i2/x", so that swapped or lost arguments show up in the
    // expected list. Both must be non-null strings.
    g_calls.push_back(std::string(static_cast<const char*>(a1)) + "/" + static_cast<const char*>(a2));
}

// Walks the live list through the records' next links and takes the names from arg1, so the result
// is the order of the list itself and no handler has to run.
std::vector<std::string> e10_names(uint32_t event, uint8_t kind) {
    std::vector<std::string> out;
    for (ISS_EVENT10_Record* r = ISS_EVENT10_IRQ_list_P(event, kind); r; r = r->next)
        out.push_back(static_cast<const char*>(r->arg1));
    return out;
}

// Records go to the list of their kind (1 immediate, any other deferred),
// ahead of the first one whose priority is not lower; a record is never
// linked twice; removal takes it from the list of the kind it names.
TEST_F(IssIrq, Event10ListsByKindAndPriority) {
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        ASSERT_EQ(ISS_EVENT10_IRQ_init(), 0u);
        auto r = [](const char* n, uint8_t kind, uint8_t pri) {
            return ISS_EVENT10_Record{nullptr, e10_note, const_cast<char*>(n), const_cast<char*>("x"), kind, pri};
        };
        ISS_EVENT10_Record i5 = r("i5", 1, 5), i2 = r("i2", 1, 2), i5b = r("i5b", 1, 5), d7 = r("d7", 0, 7),
                           d3 = r("d3", 2, 3), other = r("other", 1, 0);
        // Traced for kind 1: i5 gives [i5], i2 goes ahead of it, and i5b stops at i5, the first
        // record whose priority is not lower, giving [i2, i5b, i5]. In the deferred list d3 goes
        // ahead of d7.
        for (ISS_EVENT10_Record* x : {&i5, &i2, &i5b, &d7, &d3})
            ASSERT_EQ(ISS_EVENT10_IRQ_registerHandler(9, x->kind, x), 0);
        EXPECT_EQ(e10_names(9, 1), (std::vector<std::string>{"i2", "i5b", "i5"}))
            << "ascending priority, a new record ahead of an equal one";
        EXPECT_EQ(e10_names(9, 0), (std::vector<std::string>{"d3", "d7"})) << "kind 2 is deferred";
        EXPECT_EQ(ISS_EVENT10_IRQ_registerHandler(9, 1, &i5), 0) << "already there: not linked again";
        EXPECT_EQ(e10_names(9, 1).size(), 3u);
        // A record has a single next link, so linking it into a second list would tie the two
        // lists together. The refusal must also leave the list of event 11 empty, as checked next.
        EXPECT_EQ(ISS_EVENT10_IRQ_registerHandler(11, 1, &i5), -1) << "linked in another list";
        EXPECT_EQ(ISS_EVENT10_IRQ_list_P(11, 1), nullptr);
        ISS_EVENT10_Record nofn = r("nofn", 1, 0);
        nofn.fxn = nullptr;
        struct Bad {
            const char* what;
            uint32_t event;
            ISS_EVENT10_Record* rec;
        };
        // other is a valid record, so event 32 is the only reason to refuse it. It also has to
        // stay unlinked for the "never registered" removal below.
        for (Bad c : {Bad{"null record", 9, nullptr}, Bad{"no function", 9, &nofn}, Bad{"event 32", 32, &other}}) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(ISS_EVENT10_IRQ_registerHandler(c.event, 1, c.rec), -1);
        }
        struct Removal {
            const char* what;
            uint32_t event;
            uint8_t kind;
            ISS_EVENT10_Record* rec;
            uint32_t result;
        };
        // The order of the rows matters. The early rows with i5 must fail and leave it linked, so
        // that "in its list" can succeed once and "removed already" then fails. Here 1 means not
        // removed, whereas a refused registration gives -1.
        const Removal removals[] = {
            {"the other kind's list", 9, 0, &i5, 1},  {"another event", 10, 1, &i5, 1},
            {"null record", 9, 1, nullptr, 1},        {"event 32", 32, 1, &i5, 1},
            {"never registered", 9, 1, &other, 1},    {"in its list", 9, 1, &i5, 0},
            {"removed already", 9, 1, &i5, 1},        {"deferred, kind 2", 9, 2, &d3, 0},
        };
        for (const Removal& c : removals) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(ISS_EVENT10_IRQ_unregisterHandler(c.event, c.kind, c.rec), c.result);
        }
        EXPECT_EQ(e10_names(9, 1), (std::vector<std::string>{"i2", "i5b"}));
        EXPECT_EQ(e10_names(9, 0), (std::vector<std::string>{"d7"}));
        // Dispatch: immediate ones in the interrupt with (argument 1,
        // argument 2), in list order; the deferred one after them.
        hw_write32(sim::kIssEvent10Base + 0x28, 1u << 9);
        im().event10.raise_event(9);
        settle();
        EXPECT_FALSE(im().event10.pending(9));
    });
    // i5 and d3 were removed above, so the one event calls the two remaining immediate records and
    // then d7.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"i2/x", "i5b/x", "d7/x"})) << b.console();
}

// The dispatcher rules of the three event banks: events whose only
// handlers are deferred keep their status bits in the interrupt, the
// parent event is masked, and their deferred handlers all run in one
// software interrupt; an event without handlers counts once and is cleared.
struct DeferSeen {
    std::string name;
    // Status bit of the other event of the pair, read while this handler runs.
    bool otherPending;
    bool parentMasked;
    // Handle of the software interrupt the handler ran in. Equal handles show that both handlers
    // shared one.
    void* swi;
};
std::vector<DeferSeen> g_defer;
// Reaches the handler as argument 1, so it must outlive the dispatch; the test therefore declares
// its contexts outside the firmware lambda. The two probes are called inside the handler, because
// their answers change once the software interrupt ends.
struct DeferCtx {
    const char* name;
    std::function<bool()> otherPending;
    std::function<bool()> parentMasked;
};
void defer_note(uint32_t, void* a1, void*) {
    auto* c = static_cast<DeferCtx*>(a1);
    g_defer.push_back({c->name, c->otherPending(), c->parentMasked(), Thalos_SwiSelf()});
}
// Adapts the two-argument form of the event-10 functions and passes 0 for the missing first
// argument, which defer_note ignores.
void defer_note10(void* a1, void* a2) { defer_note(0, a1, a2); }

TEST_F(IssIrq, DeferredOnlyEventsStayPendingUntilTheirSoftwareInterrupt) {
    enum Bank { Coprocessor, Dma, Event10 };
    for (Bank bank : {Coprocessor, Dma, Event10}) {
        SCOPED_TRACE(bank == Coprocessor ? "coprocessor" : bank == Dma ? "DMA" : "event 10");
        g_defer.clear();
        // A board of its own for each bank, so that registrations, enable bits and counters of one
        // round cannot reach the next. The fixture's board b is not used here.
        i2c_test::FwBoard fb;
        sim::ImagingDevices& io = fb.h.board.imaging();
        sim::EventBankModel* model = bank == Coprocessor ? static_cast<sim::EventBankModel*>(&io.simcop)
                                     : bank == Dma      ? static_cast<sim::EventBankModel*>(&io.simcop_dma)
                                                        : static_cast<sim::EventBankModel*>(&io.event10);
        // ea and eb get a deferred handler each and none gets no handler. The coprocessor's
        // numbers avoid 0 and 18, whose direct slots would bypass the immediate list.
        const uint32_t ea = bank == Event10 ? 9 : 5, eb = bank == Event10 ? 20 : 6, none = bank == Event10 ? 21 : 7;
        // Each bank hangs on one parent bit: the coprocessor on ISS event 12, the DMA bank on the
        // coprocessor's event 0, the event-10 bank on ISS event 10. Masked means that this enable
        // bit reads 0.
        auto parentMasked = [bank] {
            if (bank == Coprocessor) return !(hw_read32(sim::kIssBase + EventBankModel::set_of(1)) & (1u << 12));
            if (bank == Dma) return !(hw_read32(sim::kSimcopBase + EventBankModel::set_of(0)) & 1u);
            return !(hw_read32(sim::kIssBase + EventBankModel::set_of(5)) & (1u << 10));
        };
        // The probes are crossed: the handler of ea looks at the bit of eb, and the other way
        // round.
        DeferCtx ca{"a", [model, eb] { return model->pending(int(eb)); }, parentMasked};
        DeferCtx cb{"b", [model, ea] { return model->pending(int(ea)); }, parentMasked};
        uint32_t unhandledBefore = 0, unhandledAfter = 0;
        bool noneCleared = false, enabledAgain = false;
        // The parent's enable-set and enable-clear registers: one mask in
        // the interrupt, one unmask at the end of the one software interrupt.
        const uint32_t parentSet = bank == Coprocessor ? sim::kIssBase + EventBankModel::set_of(1)
                                   : bank == Dma      ? sim::kSimcopBase + EventBankModel::set_of(0)
                                                      : sim::kIssBase + EventBankModel::set_of(5);
        const uint32_t parentClear = parentSet + 4;
        uint64_t masks = 0, unmasks = 0;
        fb.run([&] {
            ISS_IRQ_init(sim::kIssBase);
            SIMCOP_IRQ_init();
            SIMCOP_DMA_IRQ_init();
            ISS_EVENT10_IRQ_init();
            ISS_IRQ_HandlerRecord ra{nullptr, 0, 1, defer_note, &ca, nullptr}, rb{nullptr, 0, 1, defer_note, &cb, nullptr};
            ISS_EVENT10_Record xa{nullptr, defer_note10, &ca, nullptr, 0, 1}, xb{nullptr, defer_note10, &cb, nullptr, 0, 1};
            uint32_t base = bank == Coprocessor ? sim::kSimcopBase : bank == Dma ? sim::kSimcopDmaBase : sim::kIssEvent10Base;
            if (bank == Coprocessor) {
                SIMCOP_IRQ_registerHandler(ea, &ra);
                SIMCOP_IRQ_registerHandler(eb, &rb);
            } else if (bank == Dma) {
                SIMCOP_DMA_IRQ_registerHandler(ea, &ra);
                SIMCOP_DMA_IRQ_registerHandler(eb, &rb);
            } else {
                ISS_EVENT10_IRQ_registerHandler(ea, 0, &xa);
                ISS_EVENT10_IRQ_registerHandler(eb, 0, &xb);
            }
            hw_write32(base + 0x28, (1u << ea) | (1u << eb) | (1u << none));
            unhandledBefore = bank == Coprocessor ? SIMCOP_IRQ_bank()->unhandled
                              : bank == Dma      ? SIMCOP_DMA_IRQ_bank()->unhandled
                                                 : ISS_EVENT10_IRQ_unhandled();
            // Both arrive together, with an event nobody handles.
            fb.h.board.bus().reset_counts();
            // Interrupts stay off until all three bits are set, so the dispatcher finds them in
            // one pass. Otherwise the first event could be served alone, and the checks for one
            // mask, one unmask and a pending partner would not hold.
            unsigned key = Thalos_HwiDisable();
            model->raise_event(int(ea));
            model->raise_event(int(eb));
            model->raise_event(int(none));
            Thalos_HwiRestore(key);
            settle();
            unhandledAfter = bank == Coprocessor ? SIMCOP_IRQ_bank()->unhandled
                             : bank == Dma      ? SIMCOP_DMA_IRQ_bank()->unhandled
                                                : ISS_EVENT10_IRQ_unhandled();
            noneCleared = !model->pending(int(none)) && !model->pending(int(ea)) && !model->pending(int(eb));
            enabledAgain = !parentMasked();
            masks = fb.h.board.bus().writes(parentClear);
            unmasks = fb.h.board.bus().writes(parentSet);
        });
        ASSERT_EQ(g_defer.size(), 2u) << fb.console();
        for (const DeferSeen& d : g_defer) {
            SCOPED_TRACE(d.name);
            EXPECT_NE(d.swi, nullptr) << "runs in the software interrupt";
            EXPECT_EQ(d.swi, g_defer[0].swi);
            EXPECT_TRUE(d.parentMasked);
        }
        // Only the handler that ran first is checked, because nothing here fixes whether its own
        // bit is still set when the second one runs.
        EXPECT_TRUE(g_defer[0].otherPending) << "the other deferred event kept its bit until its turn";
        // The event without handlers counts once; the coprocessor and DMA
        // banks also count the two empty immediate lists, the event-10 bank
        // only an event with no deferred handler either.
        EXPECT_EQ(unhandledAfter - unhandledBefore, bank == Event10 ? 1u : 3u);
        EXPECT_TRUE(noneCleared);
        EXPECT_TRUE(enabledAgain) << "the parent is enabled again after the deferred work";
        EXPECT_EQ(masks, 1u) << "two deferred events: the parent masked once";
        EXPECT_EQ(unmasks, 1u) << "and the software interrupt posted (and run) once";
    }
}

// The coprocessor bank's events 0 and 18 go to their direct slots, each
// called with (0, argument 1, argument 2) of its slot, before any list.
struct DirectSeen {
    uint32_t zero;
    void* a1;
    void* a2;
};
std::vector<DirectSeen> g_direct;
// No DMA set-up runs in the test that uses this, so the bank's status has to be cleared here or
// its line into event 0 would stay raised. For event 18 the write has nothing to clear.
void direct_note(uint32_t zero, void* a1, void* a2) {
    g_direct.push_back({zero, a1, a2});
    // Event 0 is the DMA bank's line: its event handled here.
    hw_write32(sim::kSimcopDmaBase + EventBankModel::status_of(0), 1u << 2);
}

TEST_F(IssIrq, DirectSlotsGetTheirArguments) {
    // Only the addresses of these variables matter. They are all different, so mixed-up slots or
    // swapped arguments would be noticed.
    int x0 = 0, y0 = 0, x18 = 0, y18 = 0, other = 0;
    struct Case {
        uint32_t event;
        void *a1, *a2;
    };
    const Case cases[] = {{0, &x0, &y0}, {18, &x18, &y18}};
    std::vector<std::vector<DirectSeen>> seen;
    std::vector<bool> cleared;
    int32_t refused = 0;
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        SIMCOP_IRQ_init();
        // Immediate records on the same two events, which must not run; g_calls staying empty
        // proves it.
        ISS_IRQ_HandlerRecord imm[2] = {rec(1, 0, "list0"), rec(1, 0, "list18")};
        for (const Case& c : cases) {
            ASSERT_EQ(SIMCOP_IRQ_setDirect(c.event, direct_note, c.a1, c.a2), 0);
            SIMCOP_IRQ_registerHandler(c.event, &imm[c.event ? 1 : 0]);
            SIMCOP_IRQ_enableEvent(c.event);
        }
        // Enabled through the register because SIMCOP_DMA_IRQ_init is not called: event 0's slot,
        // which serves as the DMA bank's entry, is taken by direct_note in this test.
        hw_write32(sim::kSimcopDmaBase + EventBankModel::set_of(0), 1u << 2);
        for (const Case& c : cases) {
            g_direct.clear();
            // Event 0 is raised at its source, the DMA bank, while event 18 is raised on the
            // coprocessor's model directly.
            if (c.event == 0) im().simcop_dma.raise_event(2);
            else im().simcop.raise_event(int(c.event));
            settle();
            seen.push_back(g_direct);
            cleared.push_back(!im().simcop.pending(int(c.event)));
        }
        refused = SIMCOP_IRQ_setDirect(7, direct_note, &other, nullptr);
    });
    // Must be an ASSERT, since the loop indexes both seen and cleared up to 1.
    ASSERT_EQ(seen.size(), 2u) << b.console();
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(cases[k].event);
        ASSERT_EQ(seen[k].size(), 1u);
        EXPECT_EQ(seen[k][0].zero, 0u);
        EXPECT_EQ(seen[k][0].a1, cases[k].a1);
        EXPECT_EQ(seen[k][0].a2, cases[k].a2);
        EXPECT_TRUE(cleared[k]);
    }
    EXPECT_TRUE(g_calls.empty()) << "the slot stands for the event's immediate list";
    EXPECT_EQ(refused, -1) << "only events 0 and 18 have a slot";
}

}  // namespace
