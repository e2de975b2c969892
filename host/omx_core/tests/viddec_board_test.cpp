// The video decoder "OMX.VK.CORVAN1.VIDEO.DECODER" from a host process
// through the host's OpenMAX core on a booted board (the sample program's
// image as the MPU, the SysM3 stand-in and mediacore): its defaults as a
// client reads them, and hostile parameter calls, which the firmware
// refuses and survives.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_VK_Video.h"
#include "OMX_Video.h"
#include "board/board.h"
#include "board/board_test_util.h"
#include "omx_host_core.h"

namespace {

// These tests boot a simulated board and drive one OpenMAX decoder as a client would. boot() has
// to run first: it loads the images, resolves the core's entry points into `api` and initialises
// the core. After that a test obtains a component handle, exchanges parameter records and commands
// through it, and frees it before the fixture stops the images. rec() prepares the records, and
// Heard with heard_n() turns asynchronous callbacks into something the last test can wait on. The
// tests end by checking that the AppM3 processor has not halted.
constexpr const char* kDecoder = "OMX.VK.CORVAN1.VIDEO.DECODER";

// Core entry points looked up by name in the loaded image, null until boot() fills them.
// OMX_GetParameter, OMX_SetParameter and OMX_SendCommand need no slot here: they are macros that
// call through the component handle.
struct Api {
    decltype(&OMX_Init) init;
    decltype(&OMX_Deinit) deinit;
    decltype(&OMX_GetHandle) getHandle;
    decltype(&OMX_FreeHandle) freeHandle;
    decltype(&OMX_HostSetProcessId) setPid;
};

// Callbacks for clients that wait for nothing. The application pointer they receive is ignored, so
// its type does not matter here.
OMX_ERRORTYPE no_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE no_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

// Makes a parameter record with its header filled in: size, version 1.1 and, where the record has
// one, the port. Everything else is zero, so a field the component leaves unwritten reads back as
// zero.
template <typename T>
T rec(OMX_U32 nPort = 0) {
    T t;
    memset(&t, 0, sizeof t);
    t.nSize = sizeof t;
    t.nVersion.nVersion = 0x00000101;
    // The role record has no port field. The requires test drops the assignment for such types at
    // compile time, and nPort is then ignored.
    if constexpr (requires { t.nPortIndex; }) t.nPortIndex = nPort;
    return t;
}

class VidDecBoard : public ::testing::Test {
protected:
    sim::Board board;
    // Declared after `board` because it uses the board's clock: it is constructed later and
    // destroyed earlier than the board.
    sim::ActiveScope scope{board.clock()};
    Api api{};

    // The destructor body runs before the members are destroyed, so the images stop while board
    // and scope still exist. This also covers a test that an ASSERT ended early.
    ~VidDecBoard() override { board.stop_images(); }

    // Returns void because the ASSERT macros leave the function with a plain return. The steps
    // depend on each other: options before loading, loading before name lookup, and images started
    // and attached before the core is initialised.
    void boot() {
        // Keeps the sample program from running by itself, so that the test is the one client of
        // the core.
        board.set_option("app.autostart", "0");
        ASSERT_TRUE(sim::test::load_images(board, {OMX_SAMPLE_APP_IMAGE, SYSM3_IMAGE, MEDIACORE_IMAGE}));
        ASSERT_TRUE(sim::test::find(OMX_SAMPLE_APP_IMAGE, "OMX_Init", api.init, "OMX_Deinit", api.deinit,
                                    "OMX_GetHandle", api.getHandle, "OMX_FreeHandle", api.freeHandle,
                                    "OMX_HostSetProcessId", api.setPid));
        ASSERT_TRUE(sim::test::start_images(board));
        ASSERT_EQ(sim::test::wait_attached(OMX_SAMPLE_APP_IMAGE), 0) << consoles();
        api.setPid(61);
        ASSERT_EQ(api.init(), OMX_ErrorNone) << consoles();
    }
    // Reports with EXPECT, not ASSERT, because it returns a value. Callers therefore check the
    // handle for null themselves.
    OMX_HANDLETYPE open() {
        OMX_CALLBACKTYPE cb = {no_event, no_buffer, no_buffer};
        OMX_HANDLETYPE h = nullptr;
        EXPECT_EQ(api.getHandle(&h, const_cast<char*>(kDecoder), this, &cb), OMX_ErrorNone) << consoles();
        return h;
    }
    std::string consoles() { return sim::test::consoles(board); }
};

// Command completions a client heard, waited for in board time.
struct Heard {
    // The event is borrowed, not owned, and must outlive this object and the component that calls
    // back into it.
    explicit Heard(sim::BoardEvent* w) : wake(w) {}
    sim::BoardEvent* wake;
    // Guards the list and the counter, which the callback changes while the test may be waiting.
    std::mutex m;
    std::vector<std::pair<OMX_U32, OMX_U32>> done;   // (command, parameter) of each completion
    // Only counted: an error does not end a wait early, it is checked once the command sequence is
    // over.
    uint32_t errors = 0;
};

// `app` is the Heard passed to getHandle. The event is set for whatever kind of event arrived, and
// only after the lock is released, so a woken waiter does not run straight into a held mutex.
OMX_ERRORTYPE heard_event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR) {
    auto* h = static_cast<Heard*>(app);
    {
        std::lock_guard<std::mutex> lk(h->m);
        if (e == OMX_EventCmdComplete) h->done.emplace_back(d1, d2);
        if (e == OMX_EventError) ++h->errors;
    }
    h->wake->set();
    return OMX_ErrorNone;
}

// Waits until `n` completions have come.
bool heard_n(Heard& h, size_t n) {
    // The count is checked again after each wake-up, since a wake-up may stem from another kind of
    // event. Completions are never removed, so `n` is the total since the handle was made, not the
    // number still to come. The lock is dropped before waiting so that the callback can add its
    // entry.
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(h.m);
            if (h.done.size() >= n) return true;
        }
        // Five seconds in nanoseconds, computed in 64 bits because 5,000,000,000 does not fit in
        // 32. The limit applies to each wait, so unrelated events extend the total.
        if (!h.wake->wait(5ull * 1000 * 1000 * 1000)) return false;
    }
}

}  // namespace

TEST_F(VidDecBoard, NewDecoderAsTheHostReadsIt) {
    boot();
    OMX_HANDLETYPE h = open();
    ASSERT_NE(h, nullptr);
    auto role = rec<OMX_PARAM_COMPONENTROLETYPE>();
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorNone);
    EXPECT_STREQ(reinterpret_cast<char*>(role.cRole), "video_decoder.mpeg4");
    auto in = rec<OMX_PARAM_PORTDEFINITIONTYPE>(0), out = rec<OMX_PARAM_PORTDEFINITIONTYPE>(1);
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &in), OMX_ErrorNone);
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &out), OMX_ErrorNone);
    EXPECT_EQ(in.format.video.eCompressionFormat, OMX_VIDEO_CodingMPEG4);
    EXPECT_EQ(in.nBufferCountActual, 2u);
    EXPECT_EQ(in.nBufferCountMin, 1u);
    // One byte per pixel of the default picture: 176 * 144 = 25344.
    EXPECT_EQ(in.nBufferSize, 25344u);
    EXPECT_EQ(out.nBufferCountActual, 8u);
    EXPECT_EQ(out.nBufferCountMin, 4u);
    // Follows from the padded picture, 256 by 176 as the 2-D query below reports it, at 1.5 bytes
    // per pixel: 256 * 176 * 3 / 2 = 67584. The stride of 4096 plays no part in it.
    EXPECT_EQ(out.nBufferSize, 67584u);
    EXPECT_EQ(out.format.video.nStride, 4096);
    EXPECT_EQ(out.format.video.eColorFormat, OMX_COLOR_FormatYUV420PackedSemiPlanar);
    for (const auto& d : {in, out}) {
        EXPECT_EQ(d.format.video.nFrameWidth, 176u);
        EXPECT_EQ(d.format.video.nFrameHeight, 144u);
        // Frame rate in 16.16 fixed point: 0x1E0000 is 30 << 16, so 30 frames per second.
        EXPECT_EQ(d.format.video.xFramerate, 0x1E0000u);
    }
    // The output port describes a padded two-dimensional picture. The input port is a flat run of
    // bytes, so its width equals the buffer size, 25344, and its height is 1.
    struct Dim {
        OMX_U32 port, wa, ha, w, hgt;
    } dims[] = {{1, 16, 1, 256, 176}, {0, 1, 1, 25344, 1}};
    for (const Dim& e : dims) {
        auto d = rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>(e.port);
        ASSERT_EQ(OMX_GetParameter(h, OMX_VK_IndexParam2DBufferAllocDimension, &d), OMX_ErrorNone);
        EXPECT_EQ(d.nWidthAlignment, e.wa);
        EXPECT_EQ(d.nHeightAlignment, e.ha);
        EXPECT_EQ(d.nWidth, e.w);
        EXPECT_EQ(d.nHeight, e.hgt);
    }
    // Starts from a value the lookup should not return, so a call that reports success without
    // writing the index fails the comparison below.
    OMX_INDEXTYPE idx = OMX_IndexMax;
    EXPECT_EQ(OMX_GetExtensionIndex(h, const_cast<char*>("OMX_VK_IndexParam2DBufferAllocDimension"), &idx),
              OMX_ErrorNone);
    EXPECT_EQ((OMX_U32)idx, 0x7F000057u);
    ASSERT_EQ(api.freeHandle(h), OMX_ErrorNone);
    // Freed cleanly: the next one is made the same way.
    h = open();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(api.freeHandle(h), OMX_ErrorNone);
    // Searched after both handles are freed, so a leak in either round of create and free would
    // show.
    EXPECT_EQ(consoles().find("Memory leak detected"), std::string::npos) << consoles();
    EXPECT_FALSE(board.status(sim::kProcAppM3).halted);
}

TEST_F(VidDecBoard, HostileParametersAreRefusedAndTheFirmwareServesOn) {
    boot();
    OMX_HANDLETYPE h = open();
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* what;
        // A plain integer, so that the vendor index 0x7F000057 sits beside the standard ones; it
        // is cast at the call.
        OMX_U32 index;
        OMX_U32 size;   // as written in the record
        OMX_U32 port;
        OMX_ERRORTYPE set, get;
    } cases[] = {
        {"port definition, port 2", OMX_IndexParamPortDefinition, 96, 2, OMX_ErrorBadPortIndex, OMX_ErrorBadPortIndex},
        {"port definition, port ~0", OMX_IndexParamPortDefinition, 96, 0xFFFFFFFFu, OMX_ErrorBadPortIndex,
         OMX_ErrorBadPortIndex},
        {"port definition, small", OMX_IndexParamPortDefinition, 20, 0, OMX_ErrorBadParameter,
         OMX_ErrorBadParameter},
        {"port definition, large", OMX_IndexParamPortDefinition, 200, 0, OMX_ErrorBadParameter,
         OMX_ErrorBadParameter},
        {"mpeg4, port 2", OMX_IndexParamVideoMpeg4, 68, 2, OMX_ErrorBadPortIndex, OMX_ErrorBadPortIndex},
        {"mpeg4, port ~0", OMX_IndexParamVideoMpeg4, 68, 0xFFFFFFFFu, OMX_ErrorBadPortIndex, OMX_ErrorBadPortIndex},
        {"deblocking, port 2", OMX_IndexParamCommonDeblocking, 16, 2, OMX_ErrorBadPortIndex, OMX_ErrorBadPortIndex},
        {"port format, small", OMX_IndexParamVideoPortFormat, 8, 0, OMX_ErrorBadParameter, OMX_ErrorBadParameter},
        {"2-D, large", 0x7F000057, 200, 1, OMX_ErrorBadParameter, OMX_ErrorBadParameter},
        {"role, small", OMX_IndexParamStandardComponentRole, 16, 0, OMX_ErrorBadParameter, OMX_ErrorBadParameter},
    };
    for (const Case& c : cases) {
        // Larger than the biggest size claimed in the table, 200, so a component that believes
        // nSize still stays inside this buffer.
        alignas(8) uint8_t buf[256] = {};
        auto* w = reinterpret_cast<OMX_U32*>(buf);
        w[0] = c.size;
        w[1] = 0x00000101;
        w[2] = c.port;
        // Word 12 is byte offset 48. With an acceptable profile there, the set on the MPEG-4
        // record has its port as the reason for refusal. The other records get the same word.
        w[12] = 1;   // profile word of the MPEG-4 record: an accepted one
        EXPECT_EQ(OMX_SetParameter(h, (OMX_INDEXTYPE)c.index, buf), c.set) << c.what;
        // The set may have written to the buffer, so the get starts from cleared contents with
        // only the header restored.
        memset(buf, 0, sizeof buf);
        w[0] = c.size;
        w[1] = 0x00000101;
        w[2] = c.port;
        EXPECT_EQ(OMX_GetParameter(h, (OMX_INDEXTYPE)c.index, buf), c.get) << c.what;
    }
    // An unterminated role, a huge stride and a huge 2-D record.
    auto role = rec<OMX_PARAM_COMPONENTROLETYPE>();
    // Fills the whole array and leaves no terminator, so code that looked for the end of the
    // string would read past the field.
    memset(role.cRole, 'v', sizeof role.cRole);
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorBadParameter);
    auto out = rec<OMX_PARAM_PORTDEFINITIONTYPE>(1);
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &out), OMX_ErrorNone);
    // The record was read back first, so the stride is the one field that differs. The value is
    // positive as a signed 32-bit number and a multiple of 128, hence neither its sign nor a
    // 16-byte alignment rule explains the refusal.
    out.format.video.nStride = 0x7FFFFF80;
    EXPECT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &out), OMX_ErrorUnsupportedSetting);
    auto dim = rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>(1);
    ASSERT_EQ(OMX_GetParameter(h, OMX_VK_IndexParam2DBufferAllocDimension, &dim), OMX_ErrorNone);
    // The product of the two is 2^60, which is 0 when cut to 32 bits. A size check done in 32-bit
    // arithmetic would see an empty buffer and let it through.
    dim.nWidth = 0x40000000;
    dim.nHeight = 0x40000000;
    EXPECT_EQ(OMX_SetParameter(h, OMX_VK_IndexParam2DBufferAllocDimension, &dim), OMX_ErrorBadParameter);
    // Still serving, nothing changed.
    auto o2 = rec<OMX_PARAM_PORTDEFINITIONTYPE>(1);
    ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &o2), OMX_ErrorNone);
    // The defaults again: neither the refused stride nor the refused dimensions left a trace.
    EXPECT_EQ(o2.format.video.nStride, 4096);
    EXPECT_EQ(o2.nBufferSize, 67584u);
    ASSERT_EQ(api.freeHandle(h), OMX_ErrorNone);
    EXPECT_FALSE(board.status(sim::kProcAppM3).halted) << consoles();
}

// The hostile table on every parameter index of each codec module, in
// Loaded and in Idle (both ports disabled, so no buffers are needed): port
// indexes 2 and 0xFFFFFFFF, and nSize one word short and one word long, on
// set and on get, each record otherwise as the component gave it for its
// own port. A port the decoder does not have is refused with
// OMX_ErrorBadPortIndex by every index whose record names a port, before
// anything else of the record is looked at; a wrong nSize gets its
// module's code, and get-only indexes refuse every set. No record
// changes, and the firmware serves on.
TEST_F(VidDecBoard, HostileIndexesOfEveryModuleInLoadedAndIdle) {
    boot();
    constexpr OMX_ERRORTYPE kPort = OMX_ErrorBadPortIndex, kSize = OMX_ErrorBadParameter,
                            kUnsup = OMX_ErrorUnsupportedIndex;
    struct Index {
        OMX_U32 index;
        OMX_U32 size;
        int ownPort;             // the port whose record the calls start from, -1: none
        // Expected codes for a wrong port and a wrong size. The size codes are used in both
        // states. Where an index is get-only, setSize is kUnsup while getSize is still kSize.
        OMX_ERRORTYPE setPort, getPort, setSize, getSize;
        // Equal to setPort in each row below, which states that the port is refused before the
        // component's state is considered.
        OMX_ERRORTYPE setPortIdle;   // set with a bad port in Idle (Loaded-only indexes)
    };
    const Index common[] = {
        {OMX_IndexParamPortDefinition, sizeof(OMX_PARAM_PORTDEFINITIONTYPE), 0, kPort, kPort, kSize, kSize, kPort},
        {OMX_IndexParamVideoPortFormat, sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE), 0, kPort, kPort, kSize, kSize, kPort},
        {0x7F000057, sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION), 1, kPort, kPort, kSize, kSize, kPort},
    };
    struct Module {
        const char* role;
        std::vector<Index> own;
    } modules[] = {
        {"video_decoder.mpeg4",
         {{OMX_IndexParamVideoMpeg4, sizeof(OMX_VIDEO_PARAM_MPEG4TYPE), 0, kPort, kPort, kSize, kSize, kPort},
          {OMX_IndexParamCommonDeblocking, sizeof(OMX_PARAM_DEBLOCKINGTYPE), 1, kPort, kPort, kSize, kSize, kPort},
          {OMX_IndexParamVideoProfileLevelQuerySupported, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), -1, kPort,
           kPort, kUnsup, kSize, kPort}}},
        {"video_decoder.avc",
         {{OMX_IndexParamVideoAvc, sizeof(OMX_VIDEO_PARAM_AVCTYPE), 0, kPort, kPort, kSize, kSize, kPort},
          {OMX_IndexParamVideoProfileLevelCurrent, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), -1, kPort, kPort,
           kSize, kSize, kPort},
          {OMX_IndexParamVideoProfileLevelQuerySupported, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), -1, kPort,
           kPort, kSize, kSize, kPort},
          {OMX_IndexParamVideoMacroblocksPerFrame, sizeof(OMX_PARAM_MACROBLOCKSTYPE), -1, kPort, kPort, kUnsup,
           kSize, kPort}}},
        {"video_decoder.wmv",
         {{OMX_IndexParamVideoWmv, sizeof(OMX_VIDEO_PARAM_WMVTYPE), 0, kPort, kPort, kSize, kSize, kPort},
          {OMX_IndexParamVideoProfileLevelQuerySupported, sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), -1, kPort,
           kPort, kUnsup, kSize, kPort}}},
        {"video_decoder.rv", {{OMX_IndexParamVideoRv, sizeof(OMX_VIDEO_PARAM_RVTYPE), 0, kPort, kPort, kSize, kSize,
                               kPort}}},
        {"video_decoder.vp6", {}},
    };
    // Shared by the modules in turn and declared outside the loop, so it outlives each Heard. A
    // signal left over from an earlier handle only makes heard_n() check its count once more.
    sim::BoardEvent wake(board.clock());
    // Mismatches are collected rather than reported at once, so a single run lists the deviations
    // of all modules together.
    std::vector<std::string> wrong;
    for (const Module& m : modules) {
        // New for each handle, so the completion counts below start from zero for each module.
        Heard heard(&wake);
        OMX_CALLBACKTYPE cb = {heard_event, no_buffer, no_buffer};
        OMX_HANDLETYPE h = nullptr;
        ASSERT_EQ(api.getHandle(&h, const_cast<char*>(kDecoder), &heard, &cb), OMX_ErrorNone) << consoles();
        auto role = rec<OMX_PARAM_COMPONENTROLETYPE>();
        // Copies at most one byte less than the array holds; rec() zeroed the rest, so the role
        // stays terminated.
        strncpy(reinterpret_cast<char*>(role.cRole), m.role, sizeof role.cRole - 1);
        ASSERT_EQ(OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &role), OMX_ErrorNone) << m.role;
        std::vector<Index> all(std::begin(common), std::end(common));
        all.insert(all.end(), m.own.begin(), m.own.end());
        // What the client can read back, per port.
        auto defs = [&] {
            // Snapshot of both ports as raw bytes, so a change in any field of the three records
            // shows, not just in those the test names.
            std::vector<uint8_t> bytes;
            for (OMX_U32 port = 0; port < 2; ++port) {
                auto d = rec<OMX_PARAM_PORTDEFINITIONTYPE>(port);
                EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
                auto* b = reinterpret_cast<uint8_t*>(&d);
                bytes.insert(bytes.end(), b, b + sizeof d);
                auto dim = rec<OMX_VK_PARAM_2DBUFFERALLOCDIMENSION>(port);
                EXPECT_EQ(OMX_GetParameter(h, OMX_VK_IndexParam2DBufferAllocDimension, &dim), OMX_ErrorNone);
                b = reinterpret_cast<uint8_t*>(&dim);
                bytes.insert(bytes.end(), b, b + sizeof dim);
                auto fmt = rec<OMX_VIDEO_PARAM_PORTFORMATTYPE>(port);
                EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamVideoPortFormat, &fmt), OMX_ErrorNone);
                b = reinterpret_cast<uint8_t*>(&fmt);
                bytes.insert(bytes.end(), b, b + sizeof fmt);
            }
            return bytes;
        };
        // Runs the rows against the handle in its current state; `idle` only selects the expected
        // code and the label and does not change the state.
        auto table = [&](bool idle) {
            const std::vector<uint8_t> before = defs();
            for (const Index& ix : all) {
                // The record as the component gives it for its own port.
                alignas(8) uint8_t own[256] = {};
                auto* ow = reinterpret_cast<OMX_U32*>(own);
                ow[0] = ix.size;
                ow[1] = 0x00000101;
                // Rows without a port of their own use port 0 and an otherwise zeroed record, as
                // there is no get to start from.
                ow[2] = ix.ownPort < 0 ? 0 : OMX_U32(ix.ownPort);
                if (ix.ownPort >= 0) {
                    EXPECT_EQ(OMX_GetParameter(h, (OMX_INDEXTYPE)ix.index, own), OMX_ErrorNone) << std::hex << ix.index;
                }
                struct Call {
                    const char* what;
                    // Each call spoils one thing only: a bad port comes with the right size, a bad
                    // size with a valid port. For the 16-byte deblocking record the sizes tried
                    // are 12 and 20.
                    OMX_U32 size, port;
                    OMX_ERRORTYPE set, get;
                } calls[] = {
                    {"port 2", ix.size, 2, idle ? ix.setPortIdle : ix.setPort, ix.getPort},
                    {"port ~0", ix.size, 0xFFFFFFFFu, idle ? ix.setPortIdle : ix.setPort, ix.getPort},
                    {"nSize short", ix.size - 4, ow[2], ix.setSize, ix.getSize},
                    {"nSize long", ix.size + 4, ow[2], ix.setSize, ix.getSize},
                };
                for (const Call& c : calls) {
                    for (bool set : {true, false}) {
                        alignas(8) uint8_t buf[256];
                        // Each call gets a fresh copy, so whatever one call writes into its buffer
                        // cannot influence the next.
                        memcpy(buf, own, sizeof buf);
                        auto* w = reinterpret_cast<OMX_U32*>(buf);
                        w[0] = c.size;
                        w[2] = c.port;
                        const OMX_ERRORTYPE got = set ? OMX_SetParameter(h, (OMX_INDEXTYPE)ix.index, buf)
                                                      : OMX_GetParameter(h, (OMX_INDEXTYPE)ix.index, buf);
                        const OMX_ERRORTYPE want = set ? c.set : c.get;
                        if (got != want) {
                            char line[160];
                            snprintf(line, sizeof line, "%s %s %s 0x%X %s: 0x%X, not 0x%X", m.role,
                                     idle ? "Idle" : "Loaded", set ? "set" : "get", (unsigned)ix.index, c.what,
                                     (unsigned)got, (unsigned)want);
                            wrong.push_back(line);
                        }
                    }
                }
            }
            // A refusal code alone does not prove that nothing was stored; comparing the snapshots
            // catches a set that failed after changing something.
            EXPECT_EQ(defs(), before) << m.role << (idle ? " Idle" : " Loaded");
        };
        table(false);
        // One command for both ports completes once per port, hence two completions. With the
        // ports disabled, the move to Idle does not wait for buffers.
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandPortDisable, OMX_ALL, nullptr), OMX_ErrorNone);
        ASSERT_TRUE(heard_n(heard, 2)) << consoles();
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        ASSERT_TRUE(heard_n(heard, 3)) << consoles();
        // Entries 0 and 1 belong to the port disables, so entry 2 must be the state change.
        EXPECT_EQ(heard.done[2], std::make_pair(OMX_U32(OMX_CommandStateSet), OMX_U32(OMX_StateIdle)));
        table(true);
        // Back to Loaded, the state in which OpenMAX expects a handle to be freed. This is the
        // fourth completion.
        ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
        ASSERT_TRUE(heard_n(heard, 4)) << consoles();
        EXPECT_EQ(heard.errors, 0u);
        ASSERT_EQ(api.freeHandle(h), OMX_ErrorNone) << consoles();
    }
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    EXPECT_FALSE(board.status(sim::kProcAppM3).halted) << consoles();
    EXPECT_EQ(consoles().find("Memory leak detected"), std::string::npos) << consoles();
}
