// The CSI-2 register layer, the interrupt manager's handler lists and the
// CSI provider on the receivers' models.
#include <map>

#include "camera_rig.h"
#include "hw_access.h"

namespace {

using camera_test::Board;
using camrig::comp;

constexpr uint32_t kA = 0x50001000u;

// The last value written to each receiver A register since the log began.
std::map<uint32_t, uint32_t> image(sim::Bus& bus) {
    std::map<uint32_t, uint32_t> m;
    for (const auto& w : bus.logged_writes())
        if (w.addr >= kA && w.addr < kA + 0x400) m[w.addr - kA] = w.value;
    return m;
}

struct Csi {
    MSP_HANDLE h = nullptr;
    CAMERA_SUBDEVICE_DESC* d = nullptr;
    uint32_t open(const char* name) {
        if (camera_config_create_module(&CAMERA_CONFIG, name, &d) != 0) return 9;
        if (MSP_init(&h, "MSP.NEW_CSI", MSP_PROFILE_DEFAULT, nullptr) != 0) return 8;
        return comp(h)->open(h, d);
    }
    void close() {
        if (h) {
            comp(h)->close(h);
            MSP_deInit(h);
        }
        VKMM_OSAL_Free(d);
    }
    uint32_t config(uint32_t i, void* p) { return MSP_config(h, i, p); }
};

CSI_RX_CONFIG stream0(bool pong, uint32_t clock = 144) {
    CSI_RX_CONFIG c{};
    c.selectedStream = 0;
    c.streams[0] = {0x84100000u, pong ? 0x84200000u : 0u, pong ? 1u : 0u, pong ? 2u : 1u, 3872};
    c.dataLanes = 2;
    c.clockMHz = clock;
    c.windows[0] = {0, 1936, 0, 1096, 0, 1};
    return c;
}

// The register image of a context set-up and the receiver's programming,
// written out from the bit tables and the provider's templates: control
// fields 06 07 04 01 00 01 (pong) or 02 04 04 01 00 01 01 (no pong) with
// bit 3; lane positions 2 and 3 for two lanes, clock lane 1, bits 27 and 24
// and bit 30; the context record with byte 8 set and data type 0x2B; lines
// 8-14; 144 MHz.
TEST(CsiProvider, ContextSetUpRegisterImageWithAndWithoutPong) {
    for (bool pong : {true, false}) {
        Board b;
        std::map<uint32_t, uint32_t> img;
        uint32_t st13 = 9, st14 = 9;
        b.run([&] {
            MSP_HANDLE sys = camrig::bring_up();
            Csi csi;
            ASSERT_EQ(csi.open("CSI2A"), 0u);
            b.board().bus().log_writes(kA, 0x400);
            CSI_RX_CONFIG c = stream0(pong);
            st13 = csi.config(13, &c);
            st14 = csi.config(14, c.windows);
            img = image(b.board().bus());
            csi.close();
            camrig::bring_down(sys);
        });
        EXPECT_EQ(st13, 0u);
        EXPECT_EQ(st14, 0u);
        std::map<uint32_t, uint32_t> golden = {
            {0x10, 0x1000},
            {0x40, pong ? 0x6FA068u : 0x29A868u},
            {0x60, 0},
            {0x64, 0},
            {0x6C, 0x7FFFC1D6u},
            {0x70, 0x00010084u},
            {0x74, 0x42Bu},
            {0x78, 3872},
            {0x7C, 0x84100000u},
            {0x80, pong ? 0x84200000u : 0u},
            {0x84, 0},
            {0x8C, 200},
            {0x1C, 0x7F00},
            {0x170, 0x0110},
            {0x1C0, 1936u << 16},
            {0x1C4, 1096u << 16},
        };
        // The complex-I/O registers keep their reset-done bit 29.
        for (uint32_t off : {0x4Cu, 0x50u}) {
            ASSERT_TRUE(img.count(off)) << std::hex << off;
            EXPECT_EQ(img[off] & ~(1u << 29), 0x49000321u) << std::hex << off;
            img.erase(off);
        }
        EXPECT_EQ(img, golden) << (pong ? "pong" : "no pong");
    }
}

TEST(CsiLayer, SetUpRefusedWhileEnabledAndOnABadControlField) {
    Board b;
    uint32_t enabledSt = 9, badSt = 9;
    size_t writesWhileEnabled = 9;
    std::map<uint32_t, uint32_t> img;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        uint8_t fields[11] = {6, 7, 4, 1, 0, 1, 0, 0, 0, 0, 0};
        uint8_t phy[10] = {};
        uint8_t lanes[13] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1};
        CSI2_RX_CONTEXT_RECORD ctx = {{0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 0x2B, 0, 200, 0};
        uint32_t w170 = 0x110;
        CSI2_RX_CONFIGURATION cfg{1, 0, fields, 0x7F00, phy, 1, {&ctx}, lanes, lanes, {0, 0}, &w170};
        ASSERT_EQ(CSI2_RX_Start(0), 0u);
        EXPECT_EQ(CSI2_RX_Start(0), 2u) << "a second start";
        b.board().bus().log_writes(kA, 0x400);
        enabledSt = CSI2_RX_ApplyConfig(0, &cfg);
        writesWhileEnabled = b.board().bus().logged_writes().size();
        CSI2_RX_Stop(0);
        b.board().bus().log_writes(kA, 0x400);
        fields[4] = 3;
        badSt = CSI2_RX_ApplyConfig(0, &cfg);
        img = image(b.board().bus());
        camrig::bring_down(sys);
    });
    EXPECT_EQ(enabledSt, 2u);
    EXPECT_EQ(writesWhileEnabled, 0u);
    EXPECT_EQ(badSt, 1u);
    EXPECT_FALSE(img.count(0x70)) << "no context programmed";
    EXPECT_FALSE(img.count(0x170));
    EXPECT_FALSE(img.count(0x1C));
    ASSERT_TRUE(img.count(0x40));
    EXPECT_TRUE(img[0x40] & (1u << 3));
    EXPECT_TRUE(img[0x4C] & (1u << 30));
    EXPECT_TRUE(img[0x50] & (1u << 30));
}

TEST(CsiLayer, PhysicalLayerWordFromTheClock) {
    struct Case {
        uint32_t mhz, word;
    };
    for (const Case& c : {Case{144, 0x0110}, Case{83, 0x000A}, Case{200, 0x0215}})
        EXPECT_EQ(NEW_CSI_Word170(c.mhz), c.word) << c.mhz;
}

TEST(CsiIrq, PriorityOrderRemovalAndRefusals) {
    Board b;
    std::vector<int> order;
    std::vector<uint32_t> st;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        auto fn = [](uint32_t, void*, void*) {};
        ISS_IRQ_HandlerRecord n[4] = {{nullptr, 1, 1, fn, nullptr, nullptr},
                                      {nullptr, 1, 5, fn, nullptr, nullptr},
                                      {nullptr, 1, 2, fn, nullptr, nullptr},
                                      {nullptr, 1, 2, fn, nullptr, nullptr}};
        for (auto& r : n) st.push_back(CSI2_IRQ_RegisterHandler(0, 2, 1, &r));
        for (ISS_IRQ_HandlerRecord* r = CSI2_IRQ_list_P(0, 2, 1, 1); r; r = r->next) order.push_back(int(r - n));
        ISS_IRQ_HandlerRecord stranger{nullptr, 1, 1, fn, nullptr, nullptr};
        ISS_IRQ_HandlerRecord kind2{nullptr, 2, 1, fn, nullptr, nullptr};
        ISS_IRQ_HandlerRecord nofn{nullptr, 1, 1, nullptr, nullptr, nullptr};
        st.push_back(CSI2_IRQ_UnregisterHandler(0, 2, 1, &stranger));
        st.push_back(CSI2_IRQ_RegisterHandler(0, 2, 1, &kind2));
        st.push_back(CSI2_IRQ_RegisterHandler(0, 2, 1, &nofn));
        st.push_back(CSI2_IRQ_RegisterHandler(2, 0, 1, &stranger));
        st.push_back(CSI2_IRQ_RegisterHandler(0, 8, 1, &stranger));
        st.push_back(CSI2_IRQ_UnregisterHandler(0, 2, 1, &n[2]));
        for (ISS_IRQ_HandlerRecord* r = CSI2_IRQ_list_P(0, 2, 1, 1); r; r = r->next) order.push_back(int(r - n));
        camrig::bring_down(sys);
    });
    // Priorities 1, 5, 2, 2 listed 1, 2, 2, 5 (equal ones in arrival order);
    // then the list without the first of the two 2s.
    EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 1, 0, 3, 1}));
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 1, 1, 1, 1, 1, 0}));
}

struct Seen {
    int calls = 0;
    uint32_t statusInHandler = 0;
};

TEST(CsiIrq, DeferredDispatchAcknowledgesAndEnablesTheLineAgain) {
    Board b;
    Seen seen, notEnabled;
    uint32_t status = 9, lineEnable = 0, lineDuring = 9;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        auto fn = [](uint32_t, void* a, void*) {
            auto* s = static_cast<Seen*>(a);
            ++s->calls;
            s->statusInHandler = hw_read32(kA + 0x88);
        };
        ISS_IRQ_HandlerRecord deferred{nullptr, 0, 3, fn, &seen, nullptr};
        ISS_IRQ_HandlerRecord other{nullptr, 0, 3, fn, &notEnabled, nullptr};
        ASSERT_EQ(CSI2_IRQ_RegisterHandler(0, 0, 1, &deferred), 0u);
        ASSERT_EQ(CSI2_IRQ_RegisterHandler(0, 0, 2, &other), 0u);
        ASSERT_EQ(CSI2_IRQ_EnableEvent(0, 0, 1), 0u);
        // Event 2 pending but not enabled: its handler never runs.
        b.board().imaging().csi2a.raise_context(0, 2);
        b.board().imaging().csi2a.raise_context(0, 1);
        lineDuring = hw_read32(kA + 0x1C) & 1u;
        VKMM_OSAL_SleepTask(2);
        status = hw_read32(kA + 0x88);
        lineEnable = hw_read32(kA + 0x1C);
        CSI2_IRQ_DispatchContext(0, 0);
        camrig::bring_down(sys);
    });
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.statusInHandler & 2u, 2u) << "still pending while its handler runs";
    EXPECT_EQ(status & 2u, 0u) << "acknowledged";
    EXPECT_EQ(status & 4u, 4u) << "the event not enabled stays";
    EXPECT_EQ(lineEnable & 1u, 1u) << "line 0 enabled again";
    EXPECT_EQ(notEnabled.calls, 0);
    (void)lineDuring;
}

TEST(CsiProvider, RegistrationsBuffersAndControls) {
    Board b;
    std::vector<uint32_t> st;
    std::string console;
    uint32_t pingBefore = 0, pingAfter = 1;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Csi a, bb;
        ASSERT_EQ(a.open("CSI2A"), 0u);
        auto cb = [](uint32_t, void*, void*) {};
        CSI_EVENT_REQUEST req{nullptr, cb, nullptr, nullptr, 0};
        // Unregistering with an empty list: the warning and 0, twice.
        st.push_back(a.config(5, nullptr));
        st.push_back(a.config(4, &req));
        ISS_IRQ_HandlerRecord* node = CSI2_IRQ_list_P(0, 0, 1, 1);
        st.push_back(node && node->fxn == CSI2_IRQ_CallRequest && node->priority == 3);
        // A tag that is not in the (non-empty) list: 2, the list as it was.
        st.push_back(a.config(24, nullptr));
        st.push_back(CSI2_IRQ_list_P(0, 0, 1, 1) == node);
        st.push_back(a.config(5, nullptr));
        st.push_back(CSI2_IRQ_list_P(0, 0, 1, 1) == nullptr);
        st.push_back(a.config(5, nullptr));
        // Config 9 with address 0 writes nothing.
        pingBefore = hw_read32(kA + 0x7C);
        CSI_BUFFER_PARAM zero{0, 0, 0}, bad{2, 0x84000000u, 0};
        b.board().bus().log_writes(kA, 0x400);
        st.push_back(a.config(9, &zero));
        st.push_back(b.board().bus().logged_writes().size());
        st.push_back(a.config(9, &bad));
        pingAfter = hw_read32(kA + 0x7C);
        // Context 2 has no set-up template.
        CSI_RX_CONFIG c = stream0(false);
        c.selectedStream = 2;
        st.push_back(a.config(13, &c));
        st.push_back(a.config(27, nullptr));
        // Control 5 on receiver B fails; the query answers the pong bit.
        ASSERT_EQ(bb.open("CSI2B"), 0u);
        CSI_SYNC_REQUEST sync{nullptr, nullptr, 0, 500};
        st.push_back(MSP_control(bb.h, 5, &sync));
        st.push_back(MSP_control(bb.h, 2, nullptr));
        st.push_back(MSP_control(bb.h, 9, nullptr));
        hw_write32(0x50001400u + 0x70, 8);
        CSI_PONG_QUERY q{9, 0};
        st.push_back(MSP_query(bb.h, 0, &q));
        st.push_back(q.result);
        bb.close();
        a.close();
        camrig::bring_down(sys);
        console = b.console();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 1, 2, 1, 0, 1, 0, 0, 0, 2, 2, 2, 2, 0, 2, 0, 1}));
    EXPECT_EQ(pingBefore, pingAfter);
    size_t warnings = 0;
    for (size_t at = 0; (at = console.find("CSI2 IRQ Already unregistered", at)) != std::string::npos; ++at) ++warnings;
    EXPECT_EQ(warnings, 2u) << console;
}

// The FIFO line's registration (config 18) given up (config 19) leaves the
// line free: a stream after the first registers it again, with its own
// callback (the line stayed hooked to the first and every later stream
// start failed, so the preview did not come back after a still capture).
TEST(CsiProvider, TheFifoLineRegisteredAgainAfterItsRemoval) {
    Board b;
    std::vector<uint32_t> st;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        Csi a;
        ASSERT_EQ(a.open("CSI2A"), 0u);
        auto first = [](uint32_t, void*, void*) {};
        auto second = [](uint32_t, void*, void*) {};
        CSI_EVENT_REQUEST one{nullptr, first, nullptr, nullptr, 0}, two{nullptr, second, nullptr, nullptr, 0};
        st.push_back(a.config(18, &one));
        st.push_back(a.config(19, nullptr));
        st.push_back(a.config(18, &two));
        // The line holds the second callback now, not the first.
        st.push_back(iss_irq_unregister_handler(0, 8, first));
        st.push_back(a.config(19, nullptr));
        st.push_back(a.config(18, &one));
        st.push_back(a.config(19, nullptr));
        a.close();
        camrig::bring_down(sys);
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 1, 0, 0, 0}));
}

}  // namespace
