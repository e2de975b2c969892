// MSP.NEW_CAMERA with its camera driver and sub-device components on the
// board's socket-0 module (IMX060, FLD73120, LV8093, receiver A), driven
// through MSP_config, MSP_query and MSP_control as a camera client does.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "camera_rig.h"
#include "hw_access.h"

namespace {

using camera_test::Board;
using camrig::Client;
using camrig::comp;

constexpr uint32_t kA = 0x50001000u;

struct Camera {
    Client client;
    MSP_HANDLE h = nullptr;
    MSP_HANDLE sys = nullptr;
    uint32_t open(const char* const* names = camrig::socket0_names()) {
        sys = camrig::bring_up();
        if (!sys) return 7;
        MSP_APPCBPARAM_TYPE cb{&client, camrig::client_event};
        if (MSP_init(&h, "MSP.NEW_CAMERA", MSP_PROFILE_DEFAULT, &cb) != 0) return 8;
        client.camera = h;
        return comp(h)->open(h, const_cast<char**>(names));
    }
    void close() {
        if (h) {
            comp(h)->close(h);
            MSP_deInit(h);
        }
        h = nullptr;
        camrig::bring_down(sys);
    }
    CAMERA_CONTEXT* ctx() { return static_cast<CAMERA_CONTEXT*>(comp(h)->pCompPrivate); }
    uint32_t config(uint32_t i, void* p) { return MSP_config(h, i, p); }
    uint32_t query(uint32_t i, void* p) { return MSP_query(h, i, p); }
    uint32_t sem(uint32_t index, uint32_t op, uint32_t value = 0) {
        CAMERA_SEMAPHORE_REQUEST r{uint8_t(index), value};
        return config(op, &r);
    }
};

// An external clock output's rate from the board's clock registers: off
// (0) unless enabled (bit 8); the source (bits 2:1: 0 the system clock, 2
// the peripheral PLL, its M/N and post-divider) over the divider (bits
// 19:16).
uint32_t clock_output_hz(uint32_t n) {
    const uint32_t ctl = hw_read32(0xAA30A310u + 4 * n);
    if (!(ctl & (1u << 8))) return 0;
    static const uint32_t kSys[8] = {0, 12000000, 13000000, 16800000, 19200000, 26000000, 27000000, 38400000};
    const uint32_t sys = kSys[hw_read32(0xAA306110u) & 7];
    uint64_t source = 0;
    switch ((ctl >> 1) & 3) {
    case 0: source = sys; break;
    case 2: {
        const uint32_t nm = hw_read32(0xAA008100u + 0x4C), post = hw_read32(0xAA008100u + 0x54) & 0x1F;
        if ((hw_read32(0xAA008100u + 0x44) & 1) && post)
            source = uint64_t(sys / ((nm & 0x7F) + 1)) * ((nm >> 8) & 0x7FF) * 2 / post;
        break;
    }
    default: break;
    }
    const uint32_t div = (ctl >> 16) & 0xF;
    return div ? uint32_t(source / div) : 0;
}

CAMERA_MODE_REQUEST mode(uint8_t kind, uint16_t fps = 30) {
    CAMERA_MODE_REQUEST m;
    std::memset(&m, 0, sizeof m);
    m.kind = kind;
    m.rate = uint16_t(fps << 8);
    m.exposure.exposure = 20000;
    m.exposure.gainStep = 0;
    m.exposure.flags = SENSOR_EXP_VALID | SENSOR_GAIN_VALID;
    return m;
}

class CameraTest : public ::testing::Test {
protected:
    CameraTest() {
        rm_double::reset();
        sim::CameraModules& m = b.cameras();
        m.imx060()->set_power_check([&m] { return m.pin_high(37); });
    }
    Board b;
};

// The script over the configs and queries whose effects show without a
// stream: the frame-wait time-out, the limits, the event line, the
// notification, the state, the semaphores, the module numbers and the
// refusals.
TEST_F(CameraTest, ConfigAndQueryScript) {
    std::vector<uint32_t> st;
    std::vector<uint32_t> timeouts;
    uint32_t notified = 0, notifyLine = 0, notifyCode = 0, eventLine = 0, flashInfoOk = 0;
    uint64_t stamp = 1;
    uint8_t state = 0xEE;
    uint32_t answer2 = 0xABCD, answer17 = 0xABCD;
    b.run([&] {
        Camera cam;
        ASSERT_EQ(cam.open(), 0u) << b.console();
        // A second open of an open camera changes nothing.
        CAMERA_SUBDEVICE_DESC* sensorBefore = cam.ctx()->slots[CAMERA_SLOT_SENSOR];
        st.push_back(comp(cam.h)->open(cam.h, const_cast<char**>(camrig::socket0_names())));
        EXPECT_EQ(cam.ctx()->slots[CAMERA_SLOT_SENSOR], sensorBefore);
        st.push_back(cam.config(37, nullptr));
        // Limits 30 fps from none: the doubled time-out; the same again
        // keeps it.
        CAMERA_RATE_LIMITS lim{30u << 16, 30u << 16};
        st.push_back(cam.config(36, &lim));
        timeouts.push_back(cam.ctx()->frameTimeout);
        cam.ctx()->frameTimeout = 1234;
        st.push_back(cam.config(36, &lim));
        timeouts.push_back(cam.ctx()->frameTimeout);
        CAMERA_MODE_REQUEST m = mode(1);
        st.push_back(cam.config(0, &m));
        timeouts.push_back(cam.ctx()->frameTimeout);
        st.push_back(cam.config(1, &m.exposure));
        CAMERA_RATE_LIMITS lim15{15u << 16, 30u << 16};
        st.push_back(cam.config(36, &lim15));
        timeouts.push_back(cam.ctx()->frameTimeout);
        // The event line: 100000 / 3349 = 29 lines, at or before a window
        // starting at line 40: start + 1.
        uint32_t sel = 0;
        st.push_back(cam.config(9, &sel));
        CAMERA_WINDOW_REQUEST w{0, 1936, 40, 1000};
        st.push_back(cam.config(22, &w));
        st.push_back(cam.config(11, &eventLine));
        // Config 8: the client's result does not matter; line = height - 20.
        struct Note {
            static uint32_t fn(uint32_t, CAMERA_NOTIFY_RECORD* r, uint32_t, uint32_t, uint32_t) {
                auto* self = static_cast<uint32_t*>(r->client);
                self[0] = 1;
                self[1] = r->line;
                self[2] = r->code;
                return 2;
            }
        };
        uint32_t seen[3] = {};
        CAMERA_NOTIFY_CLIENT nc{seen, Note::fn};
        st.push_back(cam.config(7, nullptr));
        st.push_back(cam.config(7, &nc));
        CAMERA_NOTIFY_REQUEST nr{5, 77};
        st.push_back(cam.config(8, &nr));
        notified = seen[0];
        notifyLine = seen[1];
        notifyCode = seen[2];
        // State, queries 2, 11, 13, 14, 16, 17.
        uint8_t s9 = 9;
        st.push_back(cam.config(20, &s9));
        st.push_back(cam.query(11, &state));
        st.push_back(cam.query(2, &answer2));
        st.push_back(cam.query(17, &answer17));
        st.push_back(cam.query(16, &stamp));
        int32_t csiModule = 0;
        uint8_t sensorModule = 0xEE;
        st.push_back(cam.query(13, &csiModule));
        st.push_back(uint32_t(csiModule));
        st.push_back(cam.query(14, &sensorModule));
        st.push_back(sensorModule);
        const FLASH_INFO* fi = nullptr;
        st.push_back(cam.query(4, &fi));
        flashInfoOk = fi == FLD73120_DRV_OPS.info;
        // Semaphores: index 4 refused; create, release, wait, reset, delete.
        st.push_back(cam.sem(4, 27, 0));
        st.push_back(cam.sem(2, 30));
        st.push_back(cam.sem(2, 27, 1));
        st.push_back(cam.sem(2, 31, 0));
        st.push_back(cam.sem(2, 31, 0));
        st.push_back(cam.sem(2, 29, 2));
        st.push_back(uint32_t(VKMM_OSAL_GetSemaphoreCount(cam.ctx()->sems[2])));
        st.push_back(cam.sem(2, 28));
        st.push_back(cam.ctx()->sems[2] == nullptr);
        // Selector 0 command 2 does not reach the receiver; an unknown
        // selector fails.
        const uint32_t ctlBefore = hw_read32(kA + 0x40);
        CAMERA_CONTROL_REQUEST c0{0, nullptr}, c9{9, nullptr};
        st.push_back(MSP_control(cam.h, 2, &c0));
        st.push_back(hw_read32(kA + 0x40) == ctlBefore);
        st.push_back(MSP_control(cam.h, 0, &c9));
        // Config 21 stamps the buffer being written (ping).
        st.push_back(cam.config(21, nullptr));
        st.push_back(cam.query(16, &stamp));
        cam.close();
    });
    EXPECT_EQ(timeouts, (std::vector<uint32_t>{1584, 1234, 792, 1944}));
    EXPECT_EQ(eventLine, 41u);
    EXPECT_EQ(notified, 1u);
    EXPECT_EQ(notifyLine, 980u);
    EXPECT_EQ(notifyCode, 5u);
    EXPECT_EQ(state, 9);
    EXPECT_EQ(answer2, 0xABCDu);
    EXPECT_EQ(answer17, 0xABCDu);
    EXPECT_TRUE(flashInfoOk);
    EXPECT_GT(stamp, 0u);
    EXPECT_EQ(st, (std::vector<uint32_t>{2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0,
                                         2, 2, 0, 0, 2, 0, 2, 0, 1, 0, 1, 2, 0, 0}))
        << b.console();
}

// The rest of the script, one config or query after the other on one open
// camera in mode 1 with a two-buffer stream 0 and no stream running: each
// one's answer and what it did to the sub-devices (the sensor, its reset
// line, clock and resource), the receiver's registers, the event handlers
// and the semaphores.
TEST_F(CameraTest, EachConfigAndQueryHasItsEffect) {
    using sim::Csi2RxModel;
    struct Case {
        const char* what;
        std::function<uint32_t(Camera&)> call;
        uint32_t status;
        std::function<void(Camera&)> check;
    };
    static uint32_t list[2] = {0x84100000u, 0x84200000u};
    sim::CameraModules& cams = b.cameras();
    auto reg = [](uint32_t off) { return hw_read32(kA + off); };
    auto frameEnd = [this] {
        b.board().imaging().csi2a.raise_context(0, 1);
        VKMM_OSAL_SleepTask(2);
    };
    auto word = [](Camera& c, uint32_t index, uint32_t v) { return c.config(index, &v); };
    auto kind = [](Camera& c, uint32_t index, uint8_t k) { return c.config(index, &k); };
    auto rmCalls33 = [] {
        std::vector<std::string> out;
        for (const std::string& s : rm_double::rm.calls)
            if (s.find(" 33 ") != std::string::npos) out.push_back(s);
        rm_double::rm.calls.clear();
        return out;
    };
    size_t events = 0;
    const Case cases[] = {
        {"6: the sensor's reset line to its inactive level",
         [&](Camera& c) { return c.config(6, nullptr); }, 0,
         [&](Camera&) { EXPECT_FALSE(cams.pin_high(37)); }},
        {"5: the reset line back to its active level: the sensor answers",
         [&](Camera& c) { return c.config(5, nullptr); }, 0,
         [&](Camera& c) {
             EXPECT_TRUE(cams.pin_high(37));
             uint32_t id = 0;
             EXPECT_EQ(c.query(3, &id), 0u);
             EXPECT_EQ(id, 0x60u);
         }},
        {"9: context 0 set up from the stream: ping, pong, line offset",
         [&](Camera& c) { return word(c, 9, 0); }, 0,
         [&](Camera&) {
             EXPECT_EQ(reg(0x7C), list[0]);
             EXPECT_EQ(reg(0x80), list[1]);
             EXPECT_EQ(reg(0x78), 3872u);
         }},
        {"22: the window of the selected stream, the receiver's set-up applied (144 MHz)",
         [&](Camera& c) {
             CAMERA_WINDOW_REQUEST w{8, 1000, 4, 500};
             return c.config(22, &w);
         },
         0,
         [&](Camera&) {
             EXPECT_EQ(reg(0x1C0), (1000u << 16) | 8u);
             EXPECT_EQ(reg(0x1C4), (500u << 16) | 4u);
             EXPECT_EQ(reg(0x170), 0x0110u);
             EXPECT_NE(reg(0x40) & (1u << 3), 0u);
         }},
        {"12: the line of context 0", [&](Camera& c) { return word(c, 12, 300); }, 0,
         [&](Camera&) { EXPECT_EQ(reg(0x8C) & 0xFFFFu, 300u); }},
        {"17: context 1 on", [&](Camera& c) { return word(c, 17, 1); }, 0,
         [&](Camera&) {
             EXPECT_EQ(reg(0x70 + 32) & 1u, 1u);
             EXPECT_EQ(reg(0x40) & 1u, 0u) << "the interface stays off";
         }},
        {"18: context 1 off", [&](Camera& c) { return word(c, 18, 1); }, 0,
         [&](Camera&) { EXPECT_EQ(reg(0x70 + 32) & 1u, 0u); }},
        {"19: the stream's ping and pong written again",
         [&](Camera& c) {
             hw_write32(kA + 0x7C, 0x12345600u);
             hw_write32(kA + 0x80, 0x65432100u);
             return word(c, 19, 0);
         },
         0,
         [&](Camera&) {
             EXPECT_EQ(reg(0x7C), list[0]);
             EXPECT_EQ(reg(0x80), list[1]);
         }},
        {"19: stream 8 refused", [&](Camera& c) { return word(c, 19, 8); }, 2, [](Camera&) {}},
        {"13 and 14 (kind 0): the frame-end handler registered and its event on",
         [&](Camera& c) {
             const uint32_t st = c.config(13, nullptr);
             return st | kind(c, 14, 0);
         },
         0,
         [&](Camera&) {
             EXPECT_NE(reg(Csi2RxModel::ctx_enable(0)) & (1u << 1), 0u);
             EXPECT_NE(reg(Csi2RxModel::kLineEnable) & 1u, 0u) << "context 0's line";
         }},
        {"25: the user word, carried by the next event; semaphore 3 made, at 0 (a frame end alone hands no frame)",
         [&](Camera& c) {
             events = c.client.kinds.size();
             const uint32_t st = word(c, 25, 0xC0FFEEu) | c.sem(3, 27, 0);
             frameEnd();
             return st;
         },
         0,
         [&](Camera& c) {
             ASSERT_EQ(c.client.kinds.size(), events + 1);
             EXPECT_EQ(c.client.kinds.back(), 0);
             EXPECT_EQ(c.client.userWords.back(), 0xC0FFEEu);
             ASSERT_NE(c.ctx()->sems[3], nullptr);
             EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(c.ctx()->sems[3]), 0);
             EXPECT_EQ(reg(Csi2RxModel::ctx_status(0)) & (1u << 1), 0u) << "acknowledged";
         }},
        {"16 (kind 0): the frame-end event off: a frame end reaches nobody",
         [&](Camera& c) {
             events = c.client.kinds.size();
             const uint32_t st = kind(c, 16, 0);
             frameEnd();
             return st;
         },
         0,
         [&](Camera& c) {
             EXPECT_EQ(reg(Csi2RxModel::ctx_enable(0)) & (1u << 1), 0u);
             EXPECT_EQ(c.client.kinds.size(), events);
         }},
        {"15 (kind 0): the frame-end handler gone: with the event on again, nobody is called",
         [&](Camera& c) {
             events = c.client.kinds.size();
             const uint32_t st = kind(c, 15, 0) | kind(c, 14, 0);
             frameEnd();
             return st;
         },
         0,
         [&](Camera& c) {
             EXPECT_NE(reg(Csi2RxModel::ctx_enable(0)) & (1u << 1), 0u);
             EXPECT_EQ(c.client.kinds.size(), events);
         }},
        {"15 (kind 0) again, with the list empty: the warning and 0", [&](Camera& c) { return kind(c, 15, 0); },
         0, [](Camera&) {}},
        {"14 and 16 (kind 2): the FIFO line on and off",
         [&](Camera& c) {
             uint32_t st = kind(c, 14, 2);
             st |= (reg(Csi2RxModel::kLineEnable) & (1u << 8)) ? 0u : 0x100u;
             return st | kind(c, 16, 2);
         },
         0, [&](Camera&) { EXPECT_EQ(reg(Csi2RxModel::kLineEnable) & (1u << 8), 0u); }},
        {"14 kind 4 refused", [&](Camera& c) { return kind(c, 14, 4); }, 2, [](Camera&) {}},
        {"23: the receiver's soft reset",
         [&](Camera& c) {
             b.board().bus().log_writes(kA + 0x10, 4);
             return c.config(23, nullptr);
         },
         0,
         [&](Camera&) {
             const auto w = b.board().bus().logged_writes();
             ASSERT_FALSE(w.empty());
             EXPECT_NE(w.back().value & (1u << 1), 0u);
             EXPECT_NE(reg(0x14) & 1u, 0u) << "the reset is over";
         }},
        {"32: the frame rate under the sensor's group hold",
         [&](Camera& c) {
             cams.imx060()->clear_log();
             return word(c, 32, 40000);
         },
         0,
         [&](Camera&) {
             EXPECT_EQ(cams.imx060()->log(),
                       (std::vector<std::pair<uint32_t, uint8_t>>{{0x0104, 1}, {0x0104, 0}}));
         }},
        {"33: the mode set again from a reset sensor",
         [&](Camera& c) {
             CAMERA_MODE_REQUEST k2 = mode(2, 15);
             if (c.config(0, &k2) != 0) return 9u;
             if (cams.imx060()->output().width != 2016) return 10u;
             SENSOR_MODE_REQUEST r{};
             r.modeKind = 1;
             r.rate = 30 << 8;
             return c.config(33, &r);
         },
         0,
         [&](Camera&) {
             const sim::SensorOutput o = cams.imx060()->output();
             EXPECT_EQ(o.width, 1936u);
             EXPECT_EQ(o.height, 1096u);
             EXPECT_EQ(o.frame_ns, o.line_ns * 1113);
         }},
        {"35: the sensor powered off: its resource released and freed, clock off, reset line low",
         [&](Camera& c) {
             rm_double::rm.calls.clear();
             return c.config(35, nullptr);
         },
         0,
         [&](Camera&) {
             EXPECT_EQ(rmCalls33(), (std::vector<std::string>{"release 33 0", "free 33 0"}));
             EXPECT_FALSE(cams.clock_on(0));
             EXPECT_FALSE(cams.pin_high(37));
         }},
        {"34: powered on again", [&](Camera& c) { return c.config(34, nullptr); }, 0,
         [&](Camera& c) {
             EXPECT_EQ(rmCalls33(), (std::vector<std::string>{"get 33 0", "acquire 33 0"}));
             EXPECT_TRUE(cams.clock_on(0));
             EXPECT_TRUE(cams.pin_high(37));
             uint32_t id = 0;
             EXPECT_EQ(c.query(3, &id), 0u);
             EXPECT_EQ(id, 0x60u);
         }},
        {"query 7: the module's EEPROM read into the sensor's buffer",
         [&](Camera& c) {
             uint32_t a[2] = {};
             const uint32_t st = c.query(7, a);
             EXPECT_EQ(a[1], 512u);
             const auto& image = cams.eeprom()->image();
             EXPECT_EQ(image.size(), 512u);
             if (a[0] && image.size() == 512) {
                 EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(uintptr_t(a[0])), image.data(), 512), 0);
             }
             return st;
         },
         0, [](Camera&) {}},
        {"query 9: the mode's sizes, window, rate, clock and line time; the rest of the record kept",
         [&](Camera& c) {
             SENSOR_MODE_RECORD r;
             std::memset(&r, 0xA5, sizeof r);
             const uint32_t st = c.query(9, &r);
             EXPECT_EQ(r.desc.width, 1936u);
             EXPECT_EQ(r.desc.height, 1096u);
             const uint16_t window[10] = {79, 415, 3872, 2192, 2, 2, 415, 417, 79, 81};
             EXPECT_EQ(std::memcmp(r.desc.window, window, sizeof window), 0);
             EXPECT_EQ(r.rateLimit, 30u << 8);
             EXPECT_EQ(r.clockRate, 144000000u);
             EXPECT_EQ(r.lineDuration, 3349u);
             EXPECT_EQ(r.gainBase, 256u);
             EXPECT_EQ(r.frameLength, 0xA5A5A5A5u);
             EXPECT_EQ(r.lineLength, 0xA5A5A5A5u);
             return st;
         },
         0, [](Camera&) {}},
        {"query 10: the whole mode record of the mode asked for, the running one by default",
         [&](Camera& c) {
             // Running mode 1 (kind 1); asked for the capture kinds, the
             // sensor describes their modes without leaving its own.
             struct Ask {
                 uint8_t kind;
                 uint16_t width, height;
                 uint32_t frameLength, maxExposure;
                 uint16_t rateLimit;
             };
             const Ask asks[] = {{SENSOR_MODE_RUNNING, 1936, 1096, 1113, 36138, 30u << 8},
                                 {5, 4032, 3024, 3074, 99810, 0x9B7},
                                 {8, 4032, 3024, 5952, 193256, 5u << 8},
                                 {0, 2016, 1512, 1990, 64613, 15u << 8},
                                 {SENSOR_MODE_RUNNING, 1936, 1096, 1113, 36138, 30u << 8}};
             uint32_t st = 0;
             for (const Ask& a : asks) {
                 SCOPED_TRACE(int(a.kind));
                 SENSOR_MODE_QUERY q;
                 std::memset(&q, 0xA5, sizeof q);
                 std::memset(&q.request, 0, sizeof q.request);
                 q.request.modeKind = a.kind;
                 q.request.rate = 15u << 8;
                 st |= c.query(10, &q);
                 EXPECT_EQ(q.record.desc.width, a.width);
                 EXPECT_EQ(q.record.desc.height, a.height);
                 EXPECT_EQ(q.record.frameLength, a.frameLength);
                 EXPECT_EQ(q.record.lineLength, 4208u);
                 EXPECT_EQ(q.record.maxExposure, a.maxExposure);
                 EXPECT_EQ(q.record.rateLimit, a.rateLimit);
             }
             return st;
         },
         0,
         [](Camera& c) {
             // The running mode's cached record is untouched by the queries.
             SENSOR_MODE_RECORD r;
             std::memset(&r, 0, sizeof r);
             EXPECT_EQ(c.query(9, &r), 0u);
             EXPECT_EQ(r.desc.width, 1936u);
             EXPECT_EQ(r.desc.height, 1096u);
         }},
        {"query 12: the sensor's static information",
         [&](Camera& c) {
             SENSOR_STATIC_INFO i;
             std::memset(&i, 0xA5, sizeof i);
             const uint32_t st = c.query(12, &i);
             EXPECT_EQ(std::memcmp(&i, &IMX060_STATIC_INFO, sizeof i), 0);
             EXPECT_EQ(c.ctx()->sensorInfo.frameTimeoutFactor, 2u);
             return st;
         },
         0, [](Camera&) {}},
    };
    b.run([&] {
        Camera cam;
        ASSERT_EQ(cam.open(), 0u) << b.console();
        CAMERA_MODE_REQUEST md = mode(1);
        ASSERT_EQ(cam.config(0, &md), 0u);
        CAMERA_STREAM_SETUP s{list, 2, 3872, 1, 0, 0, 0};
        ASSERT_EQ(cam.config(4, &s), 0u);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.call(cam), c.status);
            c.check(cam);
        }
        cam.close();
    });
}

// Query 16 before any stamp answers 0; mode kinds 4 and 9; the chip id
// reads; stream index 8.
TEST_F(CameraTest, ModeKindsIdReadsAndRefusedIndexes) {
    std::vector<uint32_t> st;
    std::vector<uint8_t> states;
    uint64_t stamp = 7;
    size_t writesKind4 = 9;
    std::string console;
    b.run([&] {
        Camera cam;
        ASSERT_EQ(cam.open(), 0u) << b.console();
        st.push_back(cam.query(16, &stamp));
        sim::Imx060Model& imx = *b.cameras().imx060();
        const size_t before = imx.log().size();
        CAMERA_MODE_REQUEST k4 = mode(4), k9 = mode(9);
        st.push_back(cam.config(0, &k4));
        writesKind4 = imx.log().size() - before;
        const size_t traceBefore = b.console().size();
        st.push_back(cam.config(0, &k9));
        console = b.console().substr(traceBefore);
        for (uint8_t kind : {5, 6, 7, 8}) {
            CAMERA_MODE_REQUEST m = mode(kind, 15);
            st.push_back(cam.config(0, &m));
            uint8_t s = 0;
            cam.query(11, &s);
            states.push_back(s);
            CAMERA_CONTROL_REQUEST stop{1, nullptr};
            MSP_control(cam.h, 4, &stop);
        }
        uint32_t id = 0;
        st.push_back(cam.query(3, &id));
        st.push_back(id);
        uint32_t a = 0xAAAA;
        for (uint32_t what : {0u, 5u, 2u, 3u, 4u}) st.push_back(CAMERA_DRV_ReadSensorId(cam.ctx(), what, &a));
        st.push_back(a);
        uint32_t list[1] = {0x84100000u};
        CAMERA_STREAM_SETUP s8{list, 1, 100, 200, 8, 0, 0};
        st.push_back(cam.config(4, &s8));
        CAMERA_FRAME_WAIT w{};
        w.address = 0x5555;
        w.stream = 8;
        st.push_back(cam.query(8, &w));
        st.push_back(w.address);
        cam.close();
    });
    EXPECT_EQ(stamp, 0u);
    EXPECT_EQ(writesKind4, 0u);
    EXPECT_EQ(console.find("Error in"), std::string::npos) << "kind 9 fails without a trace: " << console;
    EXPECT_EQ(states, (std::vector<uint8_t>{11, 13, 11, 11}));
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 2, 0, 0, 0, 0, 0, 0x60, 2, 2, 0, 0, 0, 0xAAAA, 2, 2, 0x5555}));
}

// The line event (config 11) comes the stream record's last word of
// milliseconds into the frame: the high-speed capture sends its burst
// setting there, the stream starts 1. Mode 1's line time of 3349 gives 29
// lines a millisecond; its window holds 1096 lines.
TEST_F(CameraTest, TheStreamRecordsLastWordMultipliesTheEventLine) {
    struct Case {
        uint32_t word, line;
    };
    const Case cases[] = {{1, 29}, {28, 29 * 28}, {0, 1}, {100, 1096}};
    std::vector<uint32_t> lines, windowHeights;
    uint32_t lineTime = 0;
    b.run([&] {
        Camera cam;
        ASSERT_EQ(cam.open(), 0u) << b.console();
        CAMERA_MODE_REQUEST md = mode(1);
        ASSERT_EQ(cam.config(0, &md), 0u);
        lineTime = cam.ctx()->mode.lineDuration;
        static uint32_t list[2] = {0x84100000u, 0x84200000u};
        for (const Case& k : cases) {
            CAMERA_STREAM_SETUP s{list, 2, 3872, k.word, 0, 0, 0};
            ASSERT_EQ(cam.config(4, &s), 0u);
            uint32_t line = 0;
            ASSERT_EQ(cam.config(11, &line), 0u);
            lines.push_back(line);
            windowHeights.push_back(cam.ctx()->csi.windows[0].height);
        }
        cam.close();
    });
    ASSERT_EQ(lineTime, 3349u);
    ASSERT_EQ(windowHeights, std::vector<uint32_t>(4, 1096u));
    std::vector<uint32_t> want;
    for (const Case& k : cases) want.push_back(k.line);
    EXPECT_EQ(lines, want);
}

// The frame wait and the ring against a receiver played here as the board's
// does it: each frame is written at the address its slot holds at the
// frame's start, ping and pong in turn (the pong bit set while the pong is
// written), and the camera component's line event (config 21, then the
// frame semaphore) comes while the next frame is being written. The wait
// after frame f + 1's line event hands out the buffer frame f went to,
// with frame f's own line-event stamp, never the one being written.
TEST_F(CameraTest, FrameWaitHandsOutTheFrameThatCompletedAndRotatesTheRing) {
    struct Run {
        std::vector<uint32_t> handed, written, ping, pong;
        std::vector<uint64_t> stamps, lineStamps;
        uint32_t reprogrammed = 0;
    };
    auto run = [&](uint32_t n, uint32_t frames) {
        Run r;
        Board bb;
        rm_double::reset();
        sim::CameraModules& m = bb.cameras();
        m.imx060()->set_power_check([&m] { return m.pin_high(37); });
        bb.run([&] {
            Camera cam;
            ASSERT_EQ(cam.open(), 0u);
            CAMERA_MODE_REQUEST md = mode(1);
            ASSERT_EQ(cam.config(0, &md), 0u);
            static uint32_t list[4] = {0x84100000u, 0x84200000u, 0x84300000u, 0x84400000u};
            CAMERA_STREAM_SETUP s{list, n, 3872, 1, 0, 0, 0};
            ASSERT_EQ(cam.config(4, &s), 0u);
            uint32_t zero = 0;
            ASSERT_EQ(cam.config(9, &zero), 0u);
            ASSERT_EQ(cam.sem(3, 27, 0), 0u);
            bb.board().bus().log_writes(kA + 0x7C, 8);
            // Frame f's start: the receiver takes the address of its slot
            // and shows whether that is the pong; its line event stamps the
            // slot.
            auto frame_start = [&](uint32_t f) {
                const bool pong = (f & 1) && hw_read32(kA + 0x80) != 0;
                const uint32_t ctl = hw_read32(kA + 0x70);
                bb.board().imaging().csi2a.set(0x70, pong ? (ctl | 8u) : (ctl & ~8u));
                r.written.push_back(hw_read32(pong ? kA + 0x80 : kA + 0x7C));
                VKMM_OSAL_SleepTask(10);
                ASSERT_EQ(cam.config(21, nullptr), 0u);
                r.lineStamps.push_back(cam.ctx()->timestamps[pong ? 1 : 0]);
            };
            frame_start(0);
            for (uint32_t f = 0; f < frames; ++f) {
                frame_start(f + 1);
                uint8_t idx = 3;
                cam.config(30, &idx);
                CAMERA_FRAME_WAIT w{};
                w.stream = 0;
                ASSERT_EQ(cam.query(8, &w), 0u);
                r.handed.push_back(w.address);
                r.stamps.push_back(uint64_t(w.slotInfo[1]) << 32 | w.slotInfo[0]);
                r.ping.push_back(hw_read32(kA + 0x7C));
                r.pong.push_back(hw_read32(kA + 0x80));
            }
            r.reprogrammed = uint32_t(bb.board().bus().logged_writes().size());
            cam.close();
        });
        return r;
    };
    struct Case {
        uint32_t n, frames, reprogrammed;
        std::vector<uint32_t> handed;   // empty: judged by the frames written alone
        // One buffer has no pong: the receiver writes it every frame and
        // its stamp is the newest line event's.
        bool newestStamp = false;
    };
    const Case cases[] = {
        {1, 3, 0, {0x84100000u, 0x84100000u, 0x84100000u}, true},
        {2, 4, 0, {0x84100000u, 0x84200000u, 0x84100000u, 0x84200000u}},
        // Three or more: the ring order kept, each buffer handed out in
        // turn, one slot programmed a wait.
        {3, 7, 7, {0x84100000u, 0x84200000u, 0x84300000u, 0x84100000u, 0x84200000u, 0x84300000u, 0x84100000u}},
        {4, 9, 9, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " buffers");
        const Run r = run(c.n, c.frames);
        ASSERT_EQ(r.handed.size(), c.frames);
        ASSERT_EQ(r.written.size(), c.frames + 1);
        if (!c.handed.empty()) {
            EXPECT_EQ(r.handed, c.handed);
        }
        EXPECT_EQ(r.reprogrammed, c.reprogrammed);
        for (size_t f = 0; f < r.handed.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            // Frame f's buffer and stamp, not frame f + 1's.
            EXPECT_EQ(r.handed[f], r.written[f]);
            if (c.newestStamp) {
                EXPECT_EQ(r.stamps[f], r.lineStamps[f + 1]);
            } else {
                EXPECT_EQ(r.stamps[f], r.lineStamps[f]);
                EXPECT_LT(r.stamps[f], r.lineStamps[f + 1]);
            }
            if (c.n >= 3) {
                // The buffer handed out is in neither slot: the one being
                // written holds frame f + 1, the other the frame after it.
                EXPECT_NE(r.handed[f], r.ping[f]);
                EXPECT_NE(r.handed[f], r.pong[f]);
                EXPECT_NE(r.written[f + 1], r.handed[f]);
            }
        }
    }
}

TEST_F(CameraTest, WaitWithCountedFramesAndWaitsThatFail) {
    std::vector<uint32_t> st;
    uint64_t waited = 99;
    b.run([&] {
        Camera cam;
        ASSERT_EQ(cam.open(), 0u);
        CAMERA_MODE_REQUEST md = mode(1);
        ASSERT_EQ(cam.config(0, &md), 0u);
        CAMERA_FRAME_WAIT w{};
        w.address = 0x1111;
        st.push_back(cam.query(8, &w));   // no semaphore 3
        st.push_back(w.address);
        static uint32_t list[2] = {0x84100000u, 0x84200000u};
        CAMERA_STREAM_SETUP s{list, 2, 3872, 1, 0, 0, 0};
        ASSERT_EQ(cam.config(4, &s), 0u);
        ASSERT_EQ(cam.sem(3, 27, 3), 0u);   // three frames counted, the receiver writing its ping
        const uint64_t t0 = camera_test::now_us();
        w.stream = 0;
        st.push_back(cam.query(8, &w));
        waited = camera_test::now_us() - t0;
        st.push_back(w.address);
        st.push_back(uint32_t(VKMM_OSAL_GetSemaphoreCount(cam.ctx()->sems[3])));
        // Stream 2 is not active: 2, word 0 as it was.
        uint8_t idx = 3;
        cam.config(30, &idx);
        w.address = 0x2222;
        w.stream = 2;
        st.push_back(cam.query(8, &w));
        st.push_back(w.address);
        cam.close();
    });
    // The latest completed frame is the pong's.
    EXPECT_EQ(st, (std::vector<uint32_t>{2, 0x1111, 0, 0x84200000u, 0, 2, 0x2222}));
    EXPECT_LT(waited, 1000u) << "no wait while frames are counted";
}

// The frame wait's time-out in board time: after config 0 with the rate
// bound of 30 fps (7680) it is doubled for the first frame (792 ms); after
// a frame has come, one frame's worth (396 ms). A mode set-up seeds the
// bound from the mode it replaces; here config 1 has clamped it to the
// 30 fps of mode 1 before the mode is set again.
TEST_F(CameraTest, FrameWaitTimeOutsFollowTheRate) {
    std::vector<uint32_t> st;
    uint32_t bound = 0;
    std::vector<uint32_t> timeouts;
    uint64_t firstWait = 0, laterWait = 0;
    b.run([&] {
        Camera cam;
        ASSERT_EQ(cam.open(), 0u) << b.console();
        CAMERA_MODE_REQUEST md = mode(1);
        ASSERT_EQ(cam.config(0, &md), 0u);
        ASSERT_EQ(cam.config(1, &md.exposure), 0u);
        bound = cam.ctx()->rateBlock.lowerBound;
        ASSERT_EQ(cam.config(0, &md), 0u);
        timeouts.push_back(cam.ctx()->frameTimeout);
        static uint32_t list[2] = {0x84100000u, 0x84200000u};
        CAMERA_STREAM_SETUP s{list, 2, 3872, 1, 0, 0, 0};
        ASSERT_EQ(cam.config(4, &s), 0u);
        ASSERT_EQ(cam.sem(3, 27, 0), 0u);
        CAMERA_FRAME_WAIT w{};
        uint64_t t0 = camera_test::now_us();
        st.push_back(cam.query(8, &w));   // no frame: the time-out
        firstWait = camera_test::now_us() - t0;
        timeouts.push_back(cam.ctx()->frameTimeout);
        uint8_t idx = 3;
        cam.config(30, &idx);
        w = CAMERA_FRAME_WAIT{};
        st.push_back(cam.query(8, &w));   // a frame (in the pong: the receiver writes its ping)
        st.push_back(w.address);
        timeouts.push_back(cam.ctx()->frameTimeout);
        t0 = camera_test::now_us();
        w = CAMERA_FRAME_WAIT{};
        st.push_back(cam.query(8, &w));   // none again
        laterWait = camera_test::now_us() - t0;
        cam.close();
    });
    EXPECT_EQ(bound, 7680u);
    EXPECT_EQ(st, (std::vector<uint32_t>{2, 0, 0x84200000u, 2}));
    EXPECT_EQ(timeouts, (std::vector<uint32_t>{792, 792, 396}));
    // The wait ends with the kernel tick (10 ms) that reaches the time-out;
    // the firmware's clock counts 32768 Hz, exact to one count (31 us).
    EXPECT_GE(firstWait + 31, 792000u);
    EXPECT_LE(firstWait, 800000u + 31);
    EXPECT_GE(laterWait + 31, 396000u);
    EXPECT_LE(laterWait, 400000u + 31);
}

// Open failures: a module of another kind or missing from the tree.
TEST_F(CameraTest, OpenRefusesUnknownModules) {
    std::vector<uint32_t> st;
    b.run([&] {
        for (const char* bad : {"Quorril", "Sony_IMX99"}) {
            const char* names[] = {"Sony_IMX60", bad, nullptr};
            Camera cam;
            st.push_back(cam.open(names));
            cam.close();
        }
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(rm_double::rm.handles, 0);
}

// The sensor component on the IMX060 model.
TEST_F(CameraTest, SensorOpenPowersIdentifiesAndCloses) {
    std::vector<uint32_t> st;
    std::vector<std::string> calls;
    uint64_t slept = 0;
    bool eeprom = false;
    std::vector<int> events;
    uint32_t clockHz = 0;
    bool clockOnAfterClose = true;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        CAMERA_SUBDEVICE_DESC* d = nullptr;
        ASSERT_EQ(camera_config_create_module(&CAMERA_CONFIG, "Sony_IMX60", &d), 0u);
        struct Ev {
            static MSP_ERROR_TYPE fn(MSP_HANDLE, void* app, MSP_EVENT_TYPE ev, void*, void*) {
                static_cast<std::vector<int>*>(app)->push_back(int(ev));
                return 0;
            }
        };
        MSP_APPCBPARAM_TYPE cb{&events, Ev::fn};
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NEW_SENSOR", MSP_PROFILE_DEFAULT, &cb), 0u);
        auto* p = static_cast<NEW_SENSOR_PRIVATE*>(comp(h)->pCompPrivate);
        const uint64_t t0 = camera_test::now_us();
        st.push_back(comp(h)->open(h, d));
        slept = camera_test::now_us() - t0;
        clockHz = clock_output_hz(1);
        eeprom = p->drv.moduleData != nullptr && p->drv.delayLine != nullptr;
        uint32_t opened = 0;
        for (int i = 0; i < 7; ++i) opened |= (d->entries[i].state == CAMERA_ENTRY_OPENED) << i;
        st.push_back(opened);
        uint8_t two = 2, same = 9;
        st.push_back(MSP_config(h, 5, &two));
        st.push_back(MSP_query(h, 6, &same));
        st.push_back(same);
        // A readable chip with another id.
        b.cameras().imx060()->set_reg(0x0001, 0x61);
        st.push_back(MSP_query(h, 6, &same));
        st.push_back(same);
        b.cameras().imx060()->set_reg(0x0001, 0x60);
        // Gain and exposure written, read back through the delay line.
        SENSOR_FRAME_RATE_BLOCK rate{};
        SENSOR_EXPOSURE_REQUEST e{};
        e.gainStep = 20;
        e.exposure = 10000;
        e.flags = SENSOR_EXP_VALID | SENSOR_GAIN_VALID;
        SENSOR_EXPOSURE_PARAM ep{&rate, 1, &e};
        st.push_back(MSP_config(h, 1, &ep));
        uint32_t back[3] = {};
        st.push_back(MSP_query(h, 7, back));
        st.push_back(back[1]);
        st.push_back(comp(h)->close(h));
        uint32_t closed = 0;
        for (int i = 0; i < 7; ++i) closed |= (d->entries[i].state == CAMERA_ENTRY_CLOSED) << i;
        st.push_back(closed);
        clockOnAfterClose = clock_output_hz(1) != 0;
        MSP_deInit(h);
        VKMM_OSAL_Free(d);
        camrig::bring_down(sys);
        for (const std::string& c : rm_double::rm.calls)
            if (c.find(" 33 ") != std::string::npos) calls.push_back(c);
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0x3E, 0, 0, 1, 0, 0, 0, 0, 20, 0, 0x3E})) << b.console();
    // 100 ms in board time (a sleep that starts inside a tick ends on one).
    EXPECT_GE(slept, 99000u) << "the 100 ms after the power-on";
    EXPECT_LT(slept, 150000u);
    EXPECT_TRUE(eeprom);
    EXPECT_EQ(events, (std::vector<int>{MSP_OPEN_EVENT, MSP_CLOSE_EVENT}));
    // Resource 33 with module 0 in its parameters, acquired, then released
    // and freed; the client deregistered.
    EXPECT_EQ(calls, (std::vector<std::string>{"get 33 0", "acquire 33 0", "release 33 0", "free 33 0"}));
    // The sensor resource's record as the resource manager got it: size 16,
    // version 0, module 0, the 24 MHz the sensor's clock runs at.
    std::vector<std::vector<uint32_t>> records33;
    for (const auto& [id, words] : rm_double::rm.requests)
        if (id == 33) records33.push_back(words);
    EXPECT_EQ(records33, (std::vector<std::vector<uint32_t>>{{16, 0, 0, 24000000}}));
    // The module's clock output (output 1 of the external clocks) ran at
    // that rate while the sensor was open: its source (the peripheral PLL
    // at 48 MHz, as the boot state leaves it) over its divider.
    EXPECT_EQ(clockHz, 24000000u);
    EXPECT_FALSE(clockOnAfterClose);
    EXPECT_EQ(rm_double::rm.clients, 0);
    EXPECT_EQ(rm_double::rm.handles, 0);
    EXPECT_EQ(rm_double::rm.acquired, 0);
}

TEST_F(CameraTest, SensorOpenFailuresAndTheSimpleSensor) {
    std::vector<uint32_t> st;
    std::string console;
    std::vector<std::string> calls, all;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        // Module 1 (no selection row): its resources opened and closed again.
        CAMERA_SUBDEVICE_DESC* d = nullptr;
        ASSERT_EQ(camera_config_create_module(&CAMERA_CONFIG, "Sony_IMX60", &d), 0u);
        d->moduleNumber = 1;
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NEW_SENSOR", MSP_PROFILE_DEFAULT, nullptr), 0u);
        st.push_back(comp(h)->open(h, d));
        uint32_t closed = 0;
        for (int i = 0; i < 7; ++i) closed |= (d->entries[i].state == CAMERA_ENTRY_CLOSED) << i;
        st.push_back(closed);
        MSP_deInit(h);
        VKMM_OSAL_Free(d);
        // A sensor that does not answer its id: the simple sensor.
        b.cameras().imx060()->set_power_check([] { return false; });
        ASSERT_EQ(camera_config_create_module(&CAMERA_CONFIG, "Sony_IMX60", &d), 0u);
        ASSERT_EQ(MSP_init(&h, "MSP.NEW_SENSOR", MSP_PROFILE_DEFAULT, nullptr), 0u);
        const size_t from = b.console().size();
        st.push_back(comp(h)->open(h, d));
        console = b.console().substr(from);
        st.push_back(static_cast<NEW_SENSOR_PRIVATE*>(comp(h)->pCompPrivate)->drv.ops == &SIMPLE_SENSOR_DRV_OPS);
        comp(h)->close(h);
        MSP_deInit(h);
        VKMM_OSAL_Free(d);
        // A failure after the power-on (the chip's reset never ends): the
        // module powered off, its resource released and freed, before the
        // resource components are closed.
        b.cameras().imx060()->set_power_check([] { return true; });
        b.cameras().imx060()->stick_reset();
        rm_double::rm.calls.clear();
        ASSERT_EQ(camera_config_create_module(&CAMERA_CONFIG, "Sony_IMX60", &d), 0u);
        ASSERT_EQ(MSP_init(&h, "MSP.NEW_SENSOR", MSP_PROFILE_DEFAULT, nullptr), 0u);
        st.push_back(comp(h)->open(h, d));
        closed = 0;
        for (int i = 0; i < 7; ++i) closed |= (d->entries[i].state == CAMERA_ENTRY_CLOSED) << i;
        st.push_back(closed);
        MSP_deInit(h);
        VKMM_OSAL_Free(d);
        all = rm_double::rm.calls;
        for (const std::string& c : all)
            if (c.find(" 33 ") != std::string::npos) calls.push_back(c);
        camrig::bring_down(sys);
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{2, 0x3E, 0, 1, 2, 0x3E})) << b.console();
    EXPECT_NE(console.find("I2C NACK Sensor detect."), std::string::npos) << console;
    EXPECT_NE(console.find("Use Simple sensor."), std::string::npos) << console;
    EXPECT_EQ(calls, (std::vector<std::string>{"get 33 0", "acquire 33 0", "release 33 0", "free 33 0"}));
    // The sensor resource goes back before the GPIO lines' own.
    const auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) return i;
        return all.size();
    };
    EXPECT_LT(at("free 33"), at("release 30"));
    EXPECT_LT(at("free 33"), at("free 30"));
    EXPECT_EQ(rm_double::rm.handles, 0);
}

TEST(SensorGainTable, TenthsOfEvPerStep) {
    int16_t imx[64] = {}, ov[64] = {};
    EXPECT_EQ(MSP_NEW_SENSOR_GainTable(0, 1, imx, 64), 58u);
    EXPECT_EQ(MSP_NEW_SENSOR_GainTable(3, 1, ov, 64), 41u);
    EXPECT_EQ(MSP_NEW_SENSOR_GainTable(1, 1, ov, 64), 0u);
    // IMX060: code 128 is x2 (10), code 224 x8 (30), 221 with digital x7.
    EXPECT_EQ(imx[0], 0);
    EXPECT_EQ(imx[10], 10);
    EXPECT_EQ(imx[30], 30);
    EXPECT_EQ(imx[57], int16_t(std::lround(10 * std::log2(256.0 / 35 * 7))));
    for (int i = 1; i < 58; ++i) EXPECT_GE(imx[i], imx[i - 1]) << i;
    // OV5650: 0x1F is 2 x 1.9375, 0x7F 8 x 1.9375.
    EXPECT_EQ(ov[20], int16_t(std::lround(10 * std::log2(2 * 1.9375))));
    EXPECT_EQ(ov[40], int16_t(std::lround(10 * std::log2(8 * 1.9375))));
}

// The lens and flash components through the camera.
TEST_F(CameraTest, LensMovesAndFlashFires) {
    std::vector<uint32_t> st;
    std::vector<std::pair<uint32_t, uint8_t>> lensWrites, lensWritesCmd3;
    int32_t position = 0, positionKind1 = 0;
    int completions = 0;
    static int* done = nullptr;
    done = &completions;
    size_t pulses = 0;
    uint8_t regs[6] = {};
    const FLASH_INFO* info = nullptr;
    uint32_t groupsZero = 0;
    b.run([&] {
        Camera cam;
        ASSERT_EQ(cam.open(), 0u) << b.console();
        sim::Lv8093Model& lv = *b.cameras().lv8093();
        lv.clear_log();
        CAMERA_LENS_MOVE move{20, 0, 0, 0, nullptr};
        st.push_back(cam.config(2, &move));
        lensWrites = lv.log();
        position = lv.position();
        // Command 3 touches nothing; move kind 1 only completes.
        lv.clear_log();
        CAMERA_LENS_MOVE still{50, 1, 0, 0, [](void*) -> uint32_t { ++*done; return 0; }};
        CAMERA_CONTROL_REQUEST lens{2, &still};
        st.push_back(MSP_control(cam.h, 3, &lens));
        st.push_back(MSP_control(cam.h, 0, &lens));
        lensWritesCmd3 = lv.log();
        positionKind1 = lv.position();
        st.push_back(MSP_control(cam.h, 9, &lens));
        // Flash: mode 0 without groups leaves them 0.
        auto* fp = static_cast<NEW_FLASH_PRIVATE*>(comp(cam.ctx()->slots[CAMERA_SLOT_FLASH]->handle)->pCompPrivate);
        FLASH_CONFIG_RECORD none{};
        st.push_back(cam.config(3, &none));
        const FLASH_CONFIG_BLOCK& blk = fp->cfg;
        groupsZero = blk.a1 + blk.a2 + blk.a2x11 + blk.a3 + blk.b1 + blk.b2 + blk.b3 + blk.b4 + blk.b5 +
                     fp->drv.intensityA + fp->drv.durationA + fp->drv.intensityB + fp->drv.durationB;
        FLASH_CONFIG_RECORD a{};
        a.mode = 0;
        a.flagA = 1;
        a.intensityA = 100;
        a.durationA = 5000;
        a.wordA3 = 10;
        st.push_back(cam.config(3, &a));
        st.push_back(fp->cfg.a2x11);
        for (int r = 0; r < 6; ++r) regs[r] = b.cameras().flash()->reg(r);
        CAMERA_CONTROL_REQUEST flash{3, nullptr};
        st.push_back(MSP_control(cam.h, 0, &flash));
        pulses = b.cameras().strobe().fired().size();
        st.push_back(MSP_control(cam.h, 4, &flash));
        st.push_back(MSP_control(cam.h, 7, &flash));
        st.push_back(cam.query(4, &info));
        cam.close();
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 2, 0, 0, 5500, 0, 0, 2, 0})) << b.console();
    EXPECT_EQ(lensWrites, (std::vector<std::pair<uint32_t, uint8_t>>{{0, 0x00}, {0, 0x94}}));
    EXPECT_EQ(position, 20);
    EXPECT_TRUE(lensWritesCmd3.empty());
    EXPECT_EQ(positionKind1, 20);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(groupsZero, 0u);
    EXPECT_EQ(regs[1], 0x80 | 32) << "flash intensity 100";
    EXPECT_EQ(pulses, 1u);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->w0, 202u);
    EXPECT_EQ(info->w1, 256u);
}

TEST_F(CameraTest, SilentFlashOpensWithTheNoFlashDriver) {
    uint32_t st = 9;
    bool noFlash = false;
    std::string console;
    b.cameras().flash()->set_power_check([] { return false; });
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        CAMERA_SUBDEVICE_DESC* d = nullptr;
        ASSERT_EQ(camera_config_create_module(&CAMERA_CONFIG, "FLD73120", &d), 0u);
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.NEW_FLASH", MSP_PROFILE_DEFAULT, nullptr), 0u);
        st = comp(h)->open(h, d);
        noFlash = static_cast<NEW_FLASH_PRIVATE*>(comp(h)->pCompPrivate)->drv.ops == &NO_FLASH_DRV_OPS;
        comp(h)->close(h);
        MSP_deInit(h);
        VKMM_OSAL_Free(d);
        camrig::bring_down(sys);
        console = b.console();
    });
    EXPECT_EQ(st, 0u);
    EXPECT_TRUE(noFlash);
    EXPECT_NE(console.find("Camera FLASH detect failed"), std::string::npos);
}

// MSP.SENSORDETECT over this sensor component.
TEST_F(CameraTest, DetectionQueries) {
    std::vector<uint32_t> st;
    std::vector<std::string> names0;
    std::string config;
    const SENSOR_STATIC_INFO* info = nullptr;
    int probesSecond = -1;
    bool socket2Probed = false;
    b.run([&] {
        MSP_HANDLE sys = camrig::bring_up();
        MSP_HANDLE h = nullptr;
        ASSERT_EQ(MSP_init(&h, "MSP.SENSORDETECT", MSP_PROFILE_DEFAULT, nullptr), 0u);
        const char* const* lists[3] = {};
        st.push_back(MSP_query(h, 0, lists));
        for (int i = 0; i < 6 && lists[0] && lists[0][i]; ++i) names0.push_back(lists[0][i]);
        const size_t before = b.cameras().imx060()->log().size() + b.cameras().ov5650(1)->log().size();
        rm_double::rm.calls.clear();
        st.push_back(MSP_query(h, 0, lists));
        probesSecond = 0;
        for (const std::string& c : rm_double::rm.calls) {
            if (c.rfind("get 33", 0) == 0 || c.rfind("get 34", 0) == 0) ++probesSecond;
            if (c.rfind("get 35", 0) == 0) socket2Probed = true;
        }
        (void)before;
        char buf[64] = {};
        uintptr_t q1[2] = {reinterpret_cast<uintptr_t>(buf), 0};
        st.push_back(MSP_query(h, 1, q1));
        config = buf;
        uintptr_t q2[2] = {0, 0};
        st.push_back(MSP_query(h, 2, q2));
        info = reinterpret_cast<const SENSOR_STATIC_INFO*>(q2[0]);
        MSP_deInit(h);
        camrig::bring_down(sys);
    });
    EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0})) << b.console();
    EXPECT_EQ(names0, (std::vector<std::string>{"Sony_IMX60", "FLD73120", "LV8093", "CSI2A"}));
    EXPECT_EQ(config, "R12_MVEN001_LD1_ND0_IR0_SH0_FL0_SVEN001_DCCID43");
    EXPECT_EQ(info, &IMX060_STATIC_INFO);
    // Sockets 0 and 1 were marked; only the empty socket 2 is probed again.
    EXPECT_EQ(probesSecond, 0);
    EXPECT_TRUE(socket2Probed);
}

}  // namespace

namespace {

// The detection over the real sensor component (MSP.NEW_SENSOR opens each
// candidate: resources, power, id): the socket 0 and socket 1 modules are
// found with their names, configuration strings and static information; a
// sensor that does not answer and an empty socket give no result; a
// detected socket keeps its result; a candidate whose open fails is
// neither asked nor closed, and nothing of it is left with the resource
// manager.
TEST(DetectionOnTheSensorProvider, CasesOfTheModuleTable) {
    struct Case {
        const char* what;
        uint32_t socket;
        bool imxAnswers;
        bool preset;       // the socket already holds a result
        bool refuseOpen;   // the resource manager refuses the candidate's first resource
        std::vector<std::string> names;
        const char* config;
        const SENSOR_STATIC_INFO* info;
    };
    const Case cases[] = {
        {"socket 0: the IMX060 module", 0, true, false, false, {"Sony_IMX60", "FLD73120", "LV8093", "CSI2A"},
         "R12_MVEN001_LD1_ND0_IR0_SH0_FL0_SVEN001_DCCID43", &IMX060_STATIC_INFO},
        {"socket 1: the OV5650 module, no flash gap", 1, true, false, false,
         {"OmniVision_OV5650_1", "AD5820_1", "CSI2B"}, "R12_MVEN002_LD2_ND0_IR0_SH0_FL0_SVEN002_DCCID42",
         &OV5650_STATIC_INFO},
        {"socket 0: the sensor does not answer", 0, false, false, false, {}, nullptr, nullptr},
        {"socket 2: no module (its candidate opened, silent)", 2, true, false, false, {}, nullptr, nullptr},
        {"socket 0: detected before, kept", 0, true, true, false, {"earlier"}, nullptr, nullptr},
        {"socket 0: the candidate cannot be opened", 0, true, false, true, {}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        rm_double::reset();
        sim::CameraModules& m = b.cameras();
        const bool answers = c.imxAnswers;
        m.imx060()->set_power_check([&m, answers] { return answers && m.pin_high(37); });
        CAMERA_DETECT_RESULT results[CAMERA_SOCKETS]{};
        if (c.preset) {
            results[0].present = results[0].found = 1;
            results[0].names[0] = "earlier";
        }
        uint32_t st = 9;
        std::vector<std::string> calls;
        b.run([&] {
            MSP_HANDLE sys = camrig::bring_up();
            rm_double::rm.calls.clear();
            if (c.refuseOpen) rm_double::rm.refuseGet = 1;
            SENSOR_DETECTOR det{&CAMERA_CONFIG, results};
            st = SENSOR_DETECT_DRV_Detect(&det, c.socket);
            calls = rm_double::rm.calls;
            camrig::bring_down(sys);
        });
        EXPECT_EQ(st, 0u) << b.console();
        const CAMERA_DETECT_RESULT& r = results[c.socket];
        std::vector<std::string> names;
        for (const char* n : r.names)
            if (n) names.push_back(n);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(r.found, c.names.empty() ? 0u : 1u);
        if (c.config) { EXPECT_STREQ(r.configString, c.config); }
        EXPECT_EQ(r.info, c.info);
        // Every candidate's resources went back: handles freed, nothing
        // acquired, the components' clients deregistered.
        EXPECT_EQ(rm_double::rm.handles, 0);
        EXPECT_EQ(rm_double::rm.acquired, 0);
        EXPECT_EQ(rm_double::rm.clients, 0);
        const bool powered = std::any_of(calls.begin(), calls.end(), [](const std::string& s) {
            return s.rfind("acquire 33 ", 0) == 0 || s.rfind("acquire 34 ", 0) == 0 || s.rfind("acquire 35 ", 0) == 0;
        });
        EXPECT_EQ(powered, !c.refuseOpen) << "the candidate powered through its sensor resource";
    }
}

}  // namespace
