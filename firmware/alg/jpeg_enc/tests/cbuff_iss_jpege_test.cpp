// The circular capture buffer and the circular-buffer unit's operations on
// the board's event-10 block model: window counts, registration and event
// bits, the object's life, the unit's set-up, soft reset and channel
// configuration, and a frame read window by window as the writer fills it.
#include "cbuff_iss_jpege.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "hw_access.h"
#include "soc/imaging.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

using E10 = sim::Event10Model;
constexpr const char* kNoMemory = "CBUFF_ISS_JPEGE: CRITICAL ERROR - NO ENOUGH MEMORY";

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

class Cbuff : public ::testing::Test {
protected:
    E10& m() { return b.h.board.imaging().event10; }
    void settle() { Thalos_TaskSleep(1); }
    // Writes of the firmware to one register of the block since fresh(), in order.
    std::vector<uint32_t> writes_to(uint32_t off) {
        std::vector<uint32_t> out;
        for (const auto& w : m().write_log())
            if (w.off == off) out.push_back(w.value);
        return out;
    }
    void fresh() {
        m().record_writes(false);
        m().record_writes(true);
    }
    void im_raise(int event) {
        m().raise_event(event);
        settle();
    }
    i2c_test::FwBoard b;
};

TEST_F(Cbuff, WindowCountCodes) {
    struct Case {
        uint32_t total, window, code;
        bool traced;
    };
    const Case cases[] = {
        {0x100000, 0x10000, 3, false},   // 16 windows
        {0x100000, 0x40000, 1, false},   // 4
        {0x100000, 600 * 1024, 0, true}, // 1: not enough
        {0x1000FF, 0x80000, 0, false},   // cut to 0x100000: 2
        {0x100000, 0, 0, true},          // no window size
        {0x100000, 0x20000, 2, false},   // 8
        {174762, 41472, 1, false},       // two thirds of the ring, 16 lines of 2592
    };
    std::vector<uint32_t> got;
    std::vector<size_t> traces;
    b.run([&] {
        for (const Case& c : cases) {
            size_t before = count_of(b.console(), kNoMemory);
            got.push_back(CBUFF_ISS_JPEGE_GetWindowCountCode(c.total, c.window));
            traces.push_back(count_of(b.console(), kNoMemory) - before);
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("total " + std::to_string(cases[i].total) + " window " + std::to_string(cases[i].window));
        EXPECT_EQ(got[i], cases[i].code);
        EXPECT_EQ(traces[i], cases[i].traced ? 1u : 0u);
    }
}

// Event bits, registration refusals, lists by kind and priority, and the
// enable and disable writes.
TEST_F(Cbuff, EventsAndRegistration) {
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        CBUFF_Setup();
        struct Bit {
            uint32_t context, event, bit;
        };
        for (Bit c : {Bit{3, 0, 0}, Bit{1, 1, 9}, Bit{0, 2, 16}, Bit{7, 3, 31}, Bit{2, 1, 10}, Bit{8, 1, 32},
                      Bit{1, 4, 32}}) {
            SCOPED_TRACE("context " + std::to_string(c.context) + " event " + std::to_string(c.event));
            EXPECT_EQ(CBUFF_IRQ_eventBit(c.context, c.event), c.bit);
        }
        auto fn = [](void*, void*) {};
        ISS_EVENT10_Record r9{nullptr, fn, nullptr, nullptr, 1, 9}, r3{nullptr, fn, nullptr, nullptr, 1, 3},
            d5{nullptr, fn, nullptr, nullptr, 0, 5}, d1{nullptr, fn, nullptr, nullptr, 0, 1},
            nofn{nullptr, nullptr, nullptr, nullptr, 1, 0};
        struct Refused {
            const char* what;
            uint32_t context, event;
            ISS_EVENT10_Record* rec;
        };
        for (Refused c : {Refused{"null record", 1, 1, nullptr}, Refused{"null handler", 1, 1, &nofn},
                          Refused{"event 4", 1, 4, &r9}, Refused{"context 8", 8, 1, &r9}}) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(CBUFF_IRQ_registerHandler(c.context, c.event, c.rec), 1u);
        }
        for (ISS_EVENT10_Record* r : {&r9, &r3, &d5, &d1}) ASSERT_EQ(CBUFF_IRQ_registerHandler(4, 2, r), 0u);
        EXPECT_EQ(CBUFF_IRQ_registerHandler(4, 2, &r9), 0u) << "a second registration links nothing";
        const uint32_t bit = CBUFF_IRQ_eventBit(4, 2);
        std::vector<ISS_EVENT10_Record*> imm, def;
        for (ISS_EVENT10_Record* r = ISS_EVENT10_IRQ_list_P(bit, 1); r; r = r->next) imm.push_back(r);
        for (ISS_EVENT10_Record* r = ISS_EVENT10_IRQ_list_P(bit, 0); r; r = r->next) def.push_back(r);
        EXPECT_EQ(imm, (std::vector<ISS_EVENT10_Record*>{&r3, &r9})) << "kind 1: immediate, ascending priority";
        EXPECT_EQ(def, (std::vector<ISS_EVENT10_Record*>{&d1, &d5})) << "kind 0: deferred";
        // Removal by the record's own kind; a record given with the other
        // kind is not found.
        ISS_EVENT10_Record asDeferred = r9;
        asDeferred.kind = 0;
        EXPECT_EQ(ISS_EVENT10_IRQ_unregisterHandler(bit, 0, &r9), 1u) << "registered as immediate";
        EXPECT_EQ(CBUFF_IRQ_unregisterHandler(4, 2, &asDeferred), 1u);
        EXPECT_EQ(CBUFF_IRQ_unregisterHandler(4, 2, &r9), 0u);
        EXPECT_EQ(CBUFF_IRQ_unregisterHandler(4, 2, &r9), 1u) << "gone";
        EXPECT_EQ(CBUFF_IRQ_unregisterHandler(4, 4, &r3), 1u);
        EXPECT_EQ(CBUFF_IRQ_unregisterHandler(8, 2, &r3), 1u);
        EXPECT_EQ(CBUFF_IRQ_unregisterHandler(4, 2, nullptr), 1u);
        // Enable and disable write the same bit.
        m().record_writes(true);
        EXPECT_EQ(CBUFF_IRQ_enableEvent(1, 1), 0u);
        EXPECT_EQ(CBUFF_IRQ_disableEvent(1, 1), 0u);
        EXPECT_EQ(CBUFF_IRQ_enableEvent(0, 0), 0u);
        EXPECT_EQ(CBUFF_IRQ_disableEvent(0, 0), 0u);
        EXPECT_EQ(writes_to(0x28), (std::vector<uint32_t>{0x200u, 0x1u}));
        EXPECT_EQ(writes_to(0x2C), (std::vector<uint32_t>{0x200u, 0x1u}));
        CBUFF_IRQ_enableEvent(1, 1);
        CBUFF_IRQ_disableEvent(1, 1);
        EXPECT_EQ(m().enabled(0) & 0x200u, 0u) << "the bit that was enabled is the one cleared";
    });
}

// Create registers the object for context 1's window-ready event and
// enables it; WindowReady posts only while active (a late window sets the
// pending byte); Disable twice does nothing the second time; Release leaves
// no record and no event, so a late event finds no handler.
TEST_F(Cbuff, ObjectLife) {
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        CBUFF_Setup();
        m().record_writes(true);
        const uint32_t args[2] = {CBUFF_ISS_JPEGE_RING_BASE, CBUFF_ISS_JPEGE_RING_SIZE};
        CBUFF_ISS_JPEGE_OBJ* obj = CBUFF_ISS_JPEGE_Create(args);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(uintptr_t(obj) % 32, 0u);
        EXPECT_EQ(obj->base, CBUFF_ISS_JPEGE_RING_BASE);
        EXPECT_EQ(obj->size, CBUFF_ISS_JPEGE_RING_SIZE);
        EXPECT_EQ(obj->firstContext, 1);
        EXPECT_EQ(obj->secondContext, 2);
        EXPECT_EQ(obj->active, 0);
        EXPECT_EQ(ISS_EVENT10_IRQ_list_P(9, 0), &obj->readyHandler);
        EXPECT_EQ(obj->readyHandler.kind, 0);
        EXPECT_EQ(obj->readyHandler.priority, 16);
        EXPECT_EQ(obj->readyHandler.arg1, obj);
        EXPECT_EQ(writes_to(0x28), (std::vector<uint32_t>{0x200u}));

        // WindowReady while inactive: no post, pending set.
        CBUFF_ISS_JPEGE_WindowReady(obj, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(obj->windowReady), 0);
        EXPECT_EQ(CBUFF_ISS_JPEGE_Pending(), 1);
        EXPECT_EQ(CBUFF_ISS_JPEGE_ClearPending(), 0u);
        EXPECT_EQ(CBUFF_ISS_JPEGE_ClearPending(), 1u);
        obj->active = 1;
        CBUFF_ISS_JPEGE_WindowReady(obj, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(obj->windowReady), 1);
        EXPECT_EQ(CBUFF_ISS_JPEGE_WaitWindowTimeout(obj, 0), 0u);
        EXPECT_EQ(CBUFF_ISS_JPEGE_WaitWindowTimeout(obj, 10), 2u) << "nothing posted";
        // The event through the bank reaches the object (deferred).
        im_raise(9);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(obj->windowReady), 1);
        EXPECT_EQ(CBUFF_ISS_JPEGE_WaitWindow(obj), 0u);

        // Disable: both contexts off when both run; the second call writes nothing.
        obj->secondInUse = 1;
        hw_write32(CBUFF_CTX_CTRL(1), 0x301);
        hw_write32(CBUFF_CTX_CTRL(2), 0x101);
        fresh();
        CBUFF_ISS_JPEGE_Disable(obj);
        EXPECT_EQ(obj->active, 0);
        EXPECT_EQ(hw_read32(CBUFF_CTX_CTRL(1)), 0x300u);
        EXPECT_EQ(hw_read32(CBUFF_CTX_CTRL(2)), 0x100u);
        size_t afterFirst = m().write_log().size();
        CBUFF_ISS_JPEGE_Disable(obj);
        EXPECT_EQ(m().write_log().size(), afterFirst) << "the second disable does nothing";

        // Release: the event cleared with the bit that was set, the record
        // gone, the object freed; a late event is counted unhandled.
        obj->active = 1;
        hw_write32(CBUFF_CTX_CTRL(1), 0x301);
        fresh();
        uint32_t memBefore = VKMM_OSAL_GetMemCounter();
        CBUFF_ISS_JPEGE_OBJ* slot = obj;
        CBUFF_ISS_JPEGE_Release(&slot);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(hw_read32(CBUFF_CTX_CTRL(1)), 0x300u);
        std::vector<uint32_t> order;
        for (const auto& w : m().write_log()) order.push_back(w.off);
        EXPECT_EQ(order, (std::vector<uint32_t>{E10::ctx_reg(1, 0), E10::ctx_reg(2, 0), 0x2C}))
            << "the contexts go off before the event";
        EXPECT_EQ(writes_to(0x2C), (std::vector<uint32_t>{0x200u}));
        EXPECT_EQ(ISS_EVENT10_IRQ_list_P(9, 0), nullptr);
        EXPECT_EQ(ISS_EVENT10_IRQ_list_P(9, 1), nullptr);
        EXPECT_EQ(m().enabled(0) & 0x200u, 0u);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), memBefore - 2) << "object and semaphore freed";
        uint32_t unhandled = ISS_EVENT10_IRQ_unhandled();
        hw_write32(CBUFF_IRQ_ENABLE_SET, 0x200);
        im_raise(9);
        EXPECT_EQ(ISS_EVENT10_IRQ_unhandled(), unhandled + 1);
        CBUFF_ISS_JPEGE_Release(&slot);   // an empty slot: nothing
    });
}

// A second imaging set-up keeps the object's record: a window event still
// reaches it.
TEST_F(Cbuff, RecordOutlivesASecondImagingSetUp) {
    int16_t posted = -1;
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        CBUFF_ISS_JPEGE_Prepare();
        const uint32_t args[2] = {CBUFF_ISS_JPEGE_RING_BASE, CBUFF_ISS_JPEGE_RING_SIZE};
        CBUFF_ISS_JPEGE_OBJ* obj = CBUFF_ISS_JPEGE_Create(args);
        ASSERT_NE(obj, nullptr);
        obj->active = 1;
        ISS_IRQ_init(sim::kIssBase);
        ISS_EVENT10_IRQ_init();
        CBUFF_Setup();
        im_raise(9);
        posted = VKMM_OSAL_GetSemaphoreCount(obj->windowReady);
        CBUFF_ISS_JPEGE_Release(&obj);
    });
    EXPECT_EQ(posted, 1) << b.console();
}

// The unit's start guard, soft reset and channel configuration.
TEST_F(Cbuff, UnitOperations) {
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        CBUFF_Setup();
        EXPECT_EQ(CBUFF_StartOnce(), 0u);
        EXPECT_EQ(CBUFF_StartOnce(), 1u);
        CBUFF_Setup();
        EXPECT_EQ(CBUFF_StartOnce(), 0u) << "a set-up clears the started byte";

        for (bool held : {false, true}) {
            SCOPED_TRACE(held ? "bit held set" : "bit settles");
            m().hold_soft_reset(held);
            m().reset_counts();
            EXPECT_EQ(CBUFF_SoftReset(), held ? 1u : 0u);
            // One read for the write's merge, then the read-backs.
            if (held) EXPECT_EQ(m().reads(E10::kConfig), 1u + 7u);
            else EXPECT_LT(m().reads(E10::kConfig), 1u + 7u);
        }
        m().hold_soft_reset(false);
        settle();

        // Only the control word's fields change; words 3-7 and 8 land in
        // their places; channel 0's table follows the capability bit.
        const uint32_t table[16] = {0x5B000000, 0x5B000100, 0x5B000200, 0x5B000300, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        struct Case {
            const char* what;
            uint32_t channel;
            bool capability;
            const uint32_t* table;
        };
        const Case cases[] = {
            {"channel 3", 3, true, nullptr},
            {"channel 0, table from the array", 0, true, table},
            {"channel 0, table from start and window size", 0, true, nullptr},
            {"channel 0 without the capability", 0, false, nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            m().set(E10::kCapability, c.capability ? 1u : 0u);
            for (uint32_t k = 0; k < 16; ++k) hw_write32(CBUFF_TABLE + 4 * k, 0xEEEEEEEEu);
            hw_write32(CBUFF_CTX_CTRL(c.channel), 0xFFFFFFFFu & ~CBUFF_CTRL_RELEASE & ~CBUFF_CTRL_ENABLE);
            CBUFF_CHANNEL_CONFIG cfg{};
            cfg.mode = 2;
            cfg.windowCode = 1;
            cfg.bit11 = 0;
            cfg.windowMask = 0x2;
            cfg.table = c.table;
            cfg.frameStart = 0xD0000000u;
            cfg.frameSize = 0x4CE300;
            cfg.windowSize = 0xA200;
            cfg.lineSize0 = 0x1111;
            cfg.lineSize1 = 0x2222;
            cfg.bufferStart = 0x5B000000u;
            EXPECT_EQ(CBUFF_ConfigChannel(c.channel, &cfg), 0u);
            uint32_t ctl = hw_read32(CBUFF_CTX_CTRL(c.channel));
            // Untouched: bit 0, bit 3, bit 10 (reads 0 here) and 12-31.
            EXPECT_EQ(ctl, (0xFFFFF000u | (1u << 3)) | (2u << 1) | (2u << 4) | (1u << 8));
            const uint32_t words[7] = {0xD0000000u, 0x4CE300, 0xA200, 0x1111, 0x2222, 0, 0x5B000000u};
            for (uint32_t k = 1; k <= 7; ++k) {
                if (k == 6) continue;   // the status word
                EXPECT_EQ(hw_read32(CBUFF_CTX(c.channel) + 4 * k), words[k - 1]) << "word " << k;
            }
            for (uint32_t k = 0; k < 16; ++k) {
                uint32_t want = c.channel != 0 || !c.capability ? 0xEEEEEEEEu
                                : c.table                    ? table[k]
                                                             : 0x5B000000u + k * 0xA200u;
                EXPECT_EQ(hw_read32(CBUFF_TABLE + 4 * k), want) << "table word " << k;
            }
        }
        EXPECT_EQ(CBUFF_ConfigChannel(8, nullptr), 1u);
        // Start and disable touch bit 0 only.
        hw_write32(CBUFF_CTX_CTRL(5), 0x300);
        CBUFF_StartChannel(5);
        EXPECT_EQ(hw_read32(CBUFF_CTX_CTRL(5)), 0x301u);
        CBUFF_DisableContext(5);
        EXPECT_EQ(hw_read32(CBUFF_CTX_CTRL(5)), 0x300u);
    });
}

// GetCtxWindowAddr: start + window size x the context's current window.
TEST_F(Cbuff, WindowAddresses) {
    b.run([&] {
        struct Case {
            uint32_t context, start, size, current;
        };
        for (Case c : {Case{1, 0x5B000000, 41472, 3}, Case{2, 0x5B02AA00, 20736, 0}, Case{7, 0x5B000000, 0x100, 15}}) {
            hw_write32(CBUFF_CTX_START(c.context), c.start);
            hw_write32(CBUFF_CTX_WINDOW_SIZE(c.context), c.size);
            m().set(E10::ctx_reg(int(c.context), E10::kCtxStatus), 0xF0u | c.current);
            EXPECT_EQ(CBUFF_ISS_JPEGE_GetCtxWindowAddr(c.context), c.start + c.size * c.current);
        }
        CBUFF_ISS_JPEGE_OBJ obj{};
        obj.firstContext = 1;
        obj.secondContext = 2;
        uint32_t out[2] = {9, 9};
        CBUFF_ISS_JPEGE_GetWindowAddrs(&obj, out);
        EXPECT_EQ(out[0], 0x5B000000u + 3 * 41472u);
        EXPECT_EQ(out[1], 0u) << "second context not in use";
        obj.secondInUse = 1;
        CBUFF_ISS_JPEGE_GetWindowAddrs(&obj, out);
        EXPECT_EQ(out[1], 0x5B02AA00u);
    });
}

// A 2592 x 1944 NV12 frame at 0xD0000000 in 16-line windows, read as the
// writer fills the ring: the object's windows, one post per luma window,
// the bytes of each window equal to the frame's lines, every window
// released, no fault.
TEST_F(Cbuff, FrameReadWindowByWindow) {
    const uint32_t W = 2592, H = 1944;
    std::vector<uint8_t> frame(W * H * 3 / 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t((i * 2654435761u) >> 11);
    uint32_t windows = 0, mismatches = 0, cfgStatus = 9;
    uint32_t lumaWs = 0, chromaWs = 0, lumaCode = 9, chromaCode = 9;
    uintptr_t chromaPlane = 0;
    bool active = true;
    b.run([&] {
        ISS_IRQ_init(sim::kIssBase);
        CBUFF_ISS_JPEGE_Prepare();
        const uint32_t args[2] = {CBUFF_ISS_JPEGE_RING_BASE, CBUFF_ISS_JPEGE_RING_SIZE};
        CBUFF_ISS_JPEGE_OBJ* obj = CBUFF_ISS_JPEGE_Create(args);
        ASSERT_NE(obj, nullptr);
        BUFMGR_FRAME f{};
        f.eFormat = AIBH_FORMAT_NV12;
        f.nWidth = W;
        f.nHeight = H;
        f.nAllocWidth = W;
        f.nStride = W;
        f.pPlane[0] = reinterpret_cast<uint8_t*>(uintptr_t(CBUFF_ISS_JPEGE_FRAME_BASE));
        cfgStatus = CBUFF_ISS_JPEGE_ConfigureFrame(obj, &f, 16);
        chromaPlane = uintptr_t(f.pPlane[1]);
        lumaWs = hw_read32(CBUFF_CTX_WINDOW_SIZE(1));
        chromaWs = hw_read32(CBUFF_CTX_WINDOW_SIZE(2));
        lumaCode = (hw_read32(CBUFF_CTX_CTRL(1)) >> 8) & 3;
        chromaCode = (hw_read32(CBUFF_CTX_CTRL(2)) >> 8) & 3;
        CBUFF_ISS_JPEGE_Enable(obj);
        // The writer (the ISP's part) fills both planes over a frame's time.
        m().write_frame(CBUFF_ISS_JPEGE_FRAME_BASE, std::vector<uint8_t>(frame.begin(), frame.begin() + W * H),
                        33000000);
        m().write_frame(CBUFF_ISS_JPEGE_FRAME_BASE + W * H, std::vector<uint8_t>(frame.begin() + W * H, frame.end()),
                        32000000);
        for (uint32_t k = 0; k < 122; ++k) {
            if (CBUFF_ISS_JPEGE_WaitWindowTimeout(obj, 1000) != 0) break;
            // The chroma window of the same lines, once it is there.
            while (m().held_windows(2) == 0) Thalos_TaskYield();
            uint32_t addr[2];
            CBUFF_ISS_JPEGE_GetWindowAddrs(obj, addr);
            uint32_t lumaOff = k * 16 * W, chromaOff = W * H + k * 8 * W;
            uint32_t ln = std::min(16 * W, W * H - k * 16 * W), cn = std::min(8 * W, W * H / 2 - k * 8 * W);
            if (memcmp(reinterpret_cast<void*>(uintptr_t(addr[0])), &frame[lumaOff], ln) != 0 ||
                memcmp(reinterpret_cast<void*>(uintptr_t(addr[1])), &frame[chromaOff], cn) != 0)
                ++mismatches;
            CBUFF_ISS_JPEGE_ReleaseWindows(obj);
            ++windows;
        }
        CBUFF_ISS_JPEGE_Disable(obj);
        active = obj->active;
        CBUFF_ISS_JPEGE_Release(&obj);
    });
    EXPECT_EQ(cfgStatus, 0u);
    EXPECT_EQ(lumaWs, 41472u);
    EXPECT_EQ(chromaWs, 20736u);
    EXPECT_EQ(lumaCode, 1u);
    EXPECT_EQ(chromaCode, 1u);
    EXPECT_EQ(chromaPlane, uintptr_t(CBUFF_ISS_JPEGE_FRAME_BASE + W * H));
    EXPECT_EQ(windows, 122u) << b.console();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_FALSE(active);
    EXPECT_EQ(m().held_windows(1), 0u);
    EXPECT_EQ(m().held_windows(2), 0u);
    EXPECT_TRUE(m().faults().empty()) << m().faults()[0];
}

}  // namespace
