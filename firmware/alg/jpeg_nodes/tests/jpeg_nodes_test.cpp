// The JPEG pipe nodes on the coprocessor model: the shared framework's
// rules, the thumbnail and main nodes and the memory-input nodes, their
// files judged by libjpeg-turbo and exiftool, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "fw_test.h"
#include "jpege_node.h"
#include "node_rig.h"
#include "on_board.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

using namespace rig;
using jpege_test::Picture;

bool has(const std::string& console, const std::string& text) { return console.find(text) != std::string::npos; }

// "MSP.JPEGE" as the registry makes it, counted, its input descriptors recorded.
struct EncoderLog {
    // Goes up once per encoder instance made through the logged registry row. The tests read it
    // after the run, so it has to outlive LogEncoders.
    int inits = 0;
    // Copies of the descriptors. Their buffer pointers can be compared as addresses after the run,
    // but the memory behind them may already have been given back.
    std::vector<MSP_BUFFER_TYPE> inputs;
    std::function<void()> onInput;  // called as each input reaches the encoder
} encoders;
// One slot shared by all encoder instances and written again at each init, so it relies on
// MSP_JPEGE_init installing the same function every time.
MSP_ERROR_TYPE (*realProcess)(MSP_HANDLE, void*, uint32_t) = nullptr;
// Stands in for the encoder's process entry. A descriptor for port 0 is recorded and the hook is
// called before the real function runs, so whatever the hook changes is in place while the encoder
// works. A null argument and the other ports go straight through.
MSP_ERROR_TYPE logged_process(MSP_HANDLE h, void* arg, uint32_t further) {
    auto* d = static_cast<MSP_BUFFER_TYPE*>(arg);
    if (d && d->nPortIndex == 0) {
        encoders.inputs.push_back(*d);
        if (encoders.onInput) encoders.onInput();
    }
    return realProcess(h, arg, further);
}
MSP_ERROR_TYPE logged_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE profile) {
    ++encoders.inits;
    // The real init has to come first: it fills in h->process, which is then saved and replaced.
    // Swapping earlier would be overwritten by it.
    const MSP_ERROR_TYPE st = MSP_JPEGE_init(h, profile);
    realProcess = h->process;
    h->process = logged_process;
    return st;
}
// The null pair ends the table; MSP_setTestRows is given a bare pointer and no length.
const MSP_REGISTRY_ENTRY kLoggedEncoder[] = {{"MSP.JPEGE", logged_init}, {nullptr, nullptr}};
// A scope guard that must be alive while nodes make their encoders. Its constructor wipes the
// record left by an earlier test; its destructor takes the row out but leaves the record, so
// counts and inputs can be checked once the board's run has ended.
struct LogEncoders {
    LogEncoders() {
        encoders = EncoderLog{};
        MSP_setTestRows(kLoggedEncoder);
    }
    ~LogEncoders() { MSP_setTestRows(nullptr); }
};

// ---- the framework ------------------------------------------------------------------

TEST(JpegNodeFramework, McuCounts) {
    // Partial MCUs round up. Format 1 has 16 x 16 units, so 100 x 50 gives 7 x 4 = 28; format 2
    // has 16 x 8 units, so the same picture gives 7 x 7 = 49. Formats 0 and 4 give a count of 0.
    struct C {
        uint8_t fmt;
        uint32_t w, h, n;
    } cases[] = {{1, 100, 50, 28}, {2, 100, 50, 49}, {1, 16, 16, 1}, {2, 16, 8, 1}, {0, 100, 50, 0}, {4, 100, 50, 0}};
    for (const C& c : cases) EXPECT_EQ(JpegCountMcus(c.fmt, c.w, c.h), c.n) << int(c.fmt) << " " << c.w << "x" << c.h;
}

TEST(JpegNodeFramework, ControlNoticeAndConfigRules) {
    OnBoard o;
    std::string fails;
    ASSERT_TRUE(o.run([&] {
        // A failed check adds its text to one string and the run goes on, so a single run reports
        // every broken rule; the string is compared with empty after the run.
        auto check = [&](bool ok, const std::string& what) {
            if (!ok) fails += what + "; ";
        };
        for (const char* name : {"MSP.NODE.JPEGE", "MSP.NODE.JPEGE_THUMB", "MSP.NODE.IMG_JPEGE", "MSP.NODE.IMG_JPEGE_THUMB"}) {
            Rig r;
            // The name picks both the slot map and the private record type. A node added to this
            // list needs its own branch here and in the size choice below, or the snapshot would
            // cover the wrong number of bytes.
            const bool img = strstr(name, "IMG");
            Node n(name, strstr(name, "THUMB") ? (img ? kImgThumbMap : kThumbMap) : (img ? kImgMainMap : kMainMap), r);
            check(n.h != nullptr, std::string(name) + " made");
            // a command other than 0, 4, 5; a NULL parameter; a generation of
            // 0: each refused, and the node's record and the system
            // configuration as they were
            const size_t privBytes = strstr(name, "THUMB") ? (img ? sizeof(MSP_NODE_IMG_JPEGE_THUMB_PRIVATE)
                                                                  : sizeof(MSP_NODE_JPEGE_THUMB_PRIVATE))
                                                           : (img ? sizeof(MSP_NODE_IMG_JPEGE_PRIVATE)
                                                                  : sizeof(MSP_NODE_JPEGE_PRIVATE));
            const auto* priv = static_cast<const uint8_t*>(n.c()->pCompPrivate);
            // Both snapshots are taken before the refused calls, while priv and r.sys() go on
            // pointing at the live bytes that are compared with them afterwards.
            const std::vector<uint8_t> privBefore(priv, priv + privBytes), sysBefore(r.sys(), r.sys() + SYS_CONFIG_SIZE);
            uint32_t zero[2] = {0, 0};
            // The argument is a valid pointer, so the command number is what gets the call refused
            // with 2.
            for (uint32_t cmd : {1u, 2u, 3u, 6u, 7u}) check(n.c()->control(n.h, cmd, &r.pStart) == 2, "command");
            check(n.c()->control(n.h, 5, nullptr) == 2, "null notice");
            check(n.c()->control(n.h, 5, zero) == 2, "generation 0");
            check(n.c()->control(nullptr, 0, &r.pStart) == 2, "null handle");
            // A missing set has its own code, 514 (0x202), unlike the 2 that the refused control
            // calls return.
            check(n.c()->config(n.h, 0, nullptr) == 514, "config null set");
            check(std::equal(privBefore.begin(), privBefore.end(), priv), std::string(name) + " record unchanged");
            check(std::equal(sysBefore.begin(), sysBefore.end(), r.sys()), std::string(name) + " configuration unchanged");
        }
        // padding: 2592 x 1944, JPEG output
        Rig r;
        Settings s;
        // 1944 is 121.5 blocks of 16 lines, so this height needs padding to 122 x 16 = 1952, while
        // 2592 = 162 x 16 stays as it is.
        s.width = 2592, s.height = 1944;
        r.apply(s);
        Node n("MSP.NODE.JPEGE", kMainMap, r);
        auto* p = n.priv<MSP_NODE_JPEGE_PRIVATE>();
        // the first notice resets the EXIF record; a tag set afterwards stays
        r.exif()->MakePresent = 1;
        // The first field is the generation and the second the root of the configuration. A node
        // acts on a notice when its generation is new to it.
        JPEG_NODE_SYSCONFIG_NOTICE nt{1, r.root()};
        check(n.c()->control(n.h, 5, &nt) == 0, "notice");
        check(r.exif()->MakePresent == 0, "first notice resets the record");
        // The true size is saved in the node while the padded one goes into the video properties,
        // so the later config can still encode 1944 lines.
        check(p->tPad.bPadded == 1 && p->tPad.nSavedWidth == 2592 && p->tPad.nSavedHeight == 1944, "padded flag");
        // A view into the live configuration, not a copy: the notices below change what v shows,
        // and the test writes through it to set up the next one.
        auto* v = reinterpret_cast<TOOLS_VPROP*>(r.sys() + SYS_CONFIG_NODE_PORT5_IMAGE);
        check(v->nWidth == 2592 && v->nHeight == 1952 && v->nStrideAlign == 16, "video properties padded to 16");
        r.exif()->MakePresent = 1;
        // the same generation changes nothing
        p->tPad.bPadded = 0;
        // The flag was cleared by hand just before, so a 0 here shows that the repeated notice did
        // not set it again.
        check(n.c()->control(n.h, 5, &nt) == 0 && p->tPad.bPadded == 0, "same generation");
        JPEG_NODE_SYSCONFIG_NOTICE nt2{2, r.root()};
        // The first notice left 1952 here. Going back to 1944 gives generation 2 something to pad,
        // which sets the flag and the saved size that the config below depends on.
        v->nHeight = 1944;
        n.c()->control(n.h, 5, &nt2);
        check(r.exif()->MakePresent == 1, "the second notice keeps a tag");
        // the next config encodes 2592 x 1944 from the padded frame
        BUFMGR_FRAME* f = frame(r, 2, 2592, 1952, nullptr);
        // The frame really has 1952 lines, so a height of 1944 in the open parameters can come
        // from nowhere but the saved size.
        f->nValidHeight = 1952;
        r.put(kMainMap[3], f);
        check(n.c()->config(n.h, 0, r.set) == 0, "config");
        check(p->tOpen.ulWidth == 2592 && p->tOpen.ulHeight == 1944 && p->tPad.bPadded == 0, "config takes the saved size");
        // The saved size is good for one config. The first call cleared the flag, so the second,
        // with the same set, falls back to the frame's 1952 lines.
        check(n.c()->config(n.h, 0, r.set) == 0 && p->tOpen.ulHeight == 1952, "then the frame's");
        // stereo views
        for (auto lay : {std::pair<uint8_t, int>{2, 0}, {1, 1}}) {
            // Earlier notices rewrite these properties, so the size of a single view is put back
            // before each layout is tried.
            v->nWidth = 2592, v->nHeight = 1944;
            r.b(JPEG_CFG_VIEW_MODE, 8);
            r.b(JPEG_CFG_VIEW_LAYOUT, lay.first);
            // The generations are 12 and then 11. The second must still be acted on, so a
            // generation counts as new by being different, not by being larger.
            JPEG_NODE_SYSCONFIG_NOTICE nn{10u + lay.first, r.root()};
            n.c()->control(n.h, 5, &nn);
            // Two views share the saved frame: layout 2 doubles the width, 2 x 2592 = 5184, and
            // layout 1 doubles the height, 2 x 1944 = 3888.
            check(lay.second == 0 ? p->tPad.nSavedWidth == 5184 && p->tPad.nSavedHeight == 1944
                                  : p->tPad.nSavedWidth == 2592 && p->tPad.nSavedHeight == 3888,
                  "stereo layout " + std::to_string(lay.first));
        }
        // rotation bytes and frame formats
        struct Rot {
            // The rows run in order on one node, so each starts from the value the row before it
            // left. Codes 0, 4, 3 and 7 give 0, 1, 2 and 3; codes 1, 2, 5 and 6 come after a 4 and
            // must leave the rotation at 1. Keep the order when adding rows.
            uint8_t code, want;
        } rots[] = {{0, 0}, {4, 1}, {3, 2}, {7, 3}, {4, 1}, {1, 1}, {2, 1}, {5, 1}, {6, 1}, {0, 0}};
        for (const Rot& rt : rots) {
            r.b(SYS_CONFIG_PORT5_ROTATION_CODE, rt.code);
            n.c()->config(n.h, 0, r.set);
            check(p->tOpen.ucRotation == rt.want, "rotation " + std::to_string(rt.code));
        }
        // The second number is the encoder's input format, with 0 marking a frame format that
        // config must refuse with 0x502. Frame format 2 becomes 1, and 13 becomes 2.
        for (auto fm : {std::pair<uint8_t, uint32_t>{2, 1}, {13, 2}, {8, 0}, {24, 0}}) {
            f->eFormat = fm.first;
            const MSP_ERROR_TYPE st = n.c()->config(n.h, 0, r.set);
            check(fm.second ? st == 0 && p->tOpen.ucInputFormat == fm.second : st == 0x502,
                  "format " + std::to_string(fm.first));
        }
        // The loop left format 24 in the record. The buffer manager goes by the format when it
        // releases a frame, so the one it was allocated with has to be back first.
        f->eFormat = 2;
        // No capture ran, so no node took the frame and the test still owns it. Giving it back
        // takes two steps: the buffers through the buffer manager, then the record itself.
        BufMgr_ReleaseFrame(f, &r.alloc);
        VKMM_OSAL_Free(f);
    })) << o.b.console();
    EXPECT_EQ(fails, "");
    EXPECT_TRUE(has(o.b.console(), "Not supported nImageFormat"));
}

// Every event kind through each node's handler.
TEST(JpegNodeFramework, EncoderEventHandlers) {
    OnBoard o;
    std::string fails;
    ASSERT_TRUE(o.run([&] {
        // The handlers are called directly with the node as their application data, so every event
        // kind can be tried without an encoder running.
        const struct {
            const char* name;
            const uint32_t* map;
            MSP_CALLBACK handler;
        } nodes[] = {{"MSP.NODE.JPEGE", kMainMap, MSP_NODE_JPEGE_EncoderEvent},
                     {"MSP.NODE.JPEGE_THUMB", kThumbMap, MSP_NODE_JPEGE_THUMB_EncoderEvent},
                     {"MSP.NODE.IMG_JPEGE_THUMB", kImgThumbMap, MSP_NODE_IMG_JPEGE_THUMB_EncoderEvent},
                     {"MSP.NODE.IMG_JPEGE", kImgMainMap, MSP_NODE_IMG_JPEGE_EncoderEvent}};
        for (const auto& nd : nodes) {
            const char* name = nd.name;
            Rig r;
            Node n(name, nd.map, r);
            MSP_CALLBACK handler = nd.handler;
            // Stays null for the memory-input main node, which does not store the error, and the
            // status check is then skipped.
            uint32_t* status = nullptr;
            void* sem = nullptr;
            const bool imgMain = !strcmp(name, "MSP.NODE.IMG_JPEGE");
            if (!strcmp(name, "MSP.NODE.JPEGE")) {
                status = &n.priv<MSP_NODE_JPEGE_PRIVATE>()->nEncodeStatus;
                sem = n.priv<MSP_NODE_JPEGE_PRIVATE>()->hDone;
            } else if (!strcmp(name, "MSP.NODE.JPEGE_THUMB")) {
                status = &n.priv<MSP_NODE_JPEGE_THUMB_PRIVATE>()->nEncodeStatus;
                sem = n.priv<MSP_NODE_JPEGE_THUMB_PRIVATE>()->hDone;
            } else if (!strcmp(name, "MSP.NODE.IMG_JPEGE_THUMB")) {
                status = &n.priv<MSP_NODE_IMG_JPEGE_THUMB_PRIVATE>()->nError;
                sem = n.priv<MSP_NODE_IMG_JPEGE_THUMB_PRIVATE>()->hDone;
            } else {
                sem = n.priv<MSP_NODE_IMG_JPEGE_PRIVATE>()->hDone;
            }
            const std::string who = std::string(name) + ": ";
            // error event: status stored (not by the memory-input main node), event 0 forwarded
            if (handler(nullptr, n.h, MSP_ERROR_EVENT, nullptr, reinterpret_cast<void*>(0x701)) != 0) fails += who + "ret; ";
            // The error code travels in the event's data pointer itself, cast from 0x701; the
            // pointer is not an address to read from.
            if (status && *status != 0x701) fails += who + "status; ";
            if (n.events.size() != 1 || n.events[0].first != 0) fails += who + "error forwarded; ";
            // data event of the input: nothing; of the output: the semaphore
            handler(nullptr, n.h, MSP_DATA_EVENT, reinterpret_cast<void*>(0), nullptr);
            // A timeout of 0 makes this a poll: it succeeds if the semaphore was already released.
            // The input event (port 0) must leave nothing to obtain, so the next check knows that
            // any release came from the output event (port 1).
            if (VKMM_OSAL_ObtainSemaphore(sem, 0) == VKMM_OSAL_ERR_NONE) fails += who + "input released; ";
            handler(nullptr, n.h, MSP_DATA_EVENT, reinterpret_cast<void*>(1), nullptr);
            if (VKMM_OSAL_ObtainSemaphore(sem, 0) != VKMM_OSAL_ERR_NONE) fails += who + "output not released; ";
            const size_t before = n.events.size();
            // The error event accounts for one entry in every node. The memory-input main node
            // adds a second, because it passes the output's data event on to its own listener.
            if (before != (imgMain ? 2u : 1u)) fails += who + "data event raised only by the memory-input main node; ";
            for (int e : {2, 5}) handler(nullptr, n.h, MSP_EVENT_TYPE(e), nullptr, nullptr);
            for (int e : {3, 4, 6, 9}) handler(nullptr, n.h, MSP_EVENT_TYPE(e), nullptr, nullptr);
            // Exactly two more entries, 2 and then 5, also proves that kinds 3, 4, 6 and 9 added
            // nothing.
            if (n.events.size() != before + 2 || n.events[before].first != 2 || n.events[before + 1].first != 5)
                fails += who + "events 2 and 5 forwarded, others not; ";
        }
    })) << o.b.console();
    EXPECT_EQ(fails, "");
}

// ---- the thumbnail node -----------------------------------------------------------------

struct ThumbRun {
    MSP_ERROR_TYPE status = 0;
    std::vector<uint8_t> file;
    // Read from the node's open parameters after the run, so it is the scan budget of the last
    // attempt.
    uint32_t openedWith = 0;
    uint8_t format = 0;
    int data = 0;
    bool encoderMade = false;
    // Kept as addresses for comparing with what the encoder was given. The node releases the frame
    // on success, so they must not be read through afterwards.
    uint8_t *luma = nullptr, *chroma = nullptr;  // of the YUV thumbnail
};

// Runs one thumbnail capture, with the picture placed at (x, y) inside a frame of allocW x allocH.
// The node is local, so whatever is wanted from its record and events is copied into the result
// before it goes.
ThumbRun thumb_run(Rig& r, const Picture& pic, uint32_t allocW, uint32_t allocH, uint32_t x, uint32_t y) {
    ThumbRun t;
    Node n("MSP.NODE.JPEGE_THUMB", kThumbMap, r);
    BUFMGR_FRAME* f = frame(r, 2, allocW, allocH, &pic, x, y);
    // Taken before the run, because a successful capture puts a different frame, the JPEG, into
    // the slot.
    t.luma = f->pPlane[0], t.chroma = f->pPlane[1];
    r.put(kThumbMap[2], f);
    t.status = n.run(r);
    // Read from the slot again and not from f: by now it holds what the node left there.
    auto* out = static_cast<BUFMGR_FRAME*>(r.at(kThumbMap[2]));
    t.file = file_of(out);
    t.format = out->eFormat;
    t.openedWith = n.priv<MSP_NODE_JPEGE_THUMB_PRIVATE>()->tOpen.ulOutputBufferSize;
    t.data = n.data();
    return t;
}

TEST(JpegThumbNode, WindowAtItsOffsetsDecodesCloseToTheSource) {
    OnBoard o;
    Rig r;
    Picture pic = jpege_test::make_picture(160, 120, 0);
    ThumbRun t;
    uint8_t *luma = nullptr, *chroma = nullptr;
    ASSERT_TRUE(o.run([&] {
        LogEncoders log;
        r.apply(Settings{});
        t = thumb_run(r, pic, 192, 136, 16, 8);
        luma = t.luma, chroma = t.chroma;
    })) << o.b.console();
    ASSERT_EQ(encoders.inputs.size(), 1u);
    // Row 8 of a 192-byte stride plus 16 pixels: 8 x 192 + 16 = 1552.
    EXPECT_EQ(encoders.inputs[0].pBuffer[0], luma + 1552);
    // The chroma plane has half the lines at the same stride, and 16 pixels are 8 interleaved
    // pairs or 16 bytes: 4 x 192 + 16 = 784.
    EXPECT_EQ(encoders.inputs[0].pBuffer[1], chroma + 784);
    EXPECT_EQ(t.status, 0u) << o.b.console();
    EXPECT_EQ(t.format, 24);
    EXPECT_EQ(t.data, 1);
    jpege_test::Decoded d = jpege_test::decode(t.file);
    ASSERT_TRUE(d.ok) << d.message << o.b.console();
    EXPECT_EQ(d.warnings, 0) << d.message;
    // The decoded size is the window's, 160 x 120, not that of the 192 x 136 frame around it.
    EXPECT_EQ(d.pic.w, 160u);
    EXPECT_EQ(d.pic.h, 120u);
    EXPECT_GE(jpege_test::psnr(d.pic.y, pic.y), 30.0);
    EXPECT_GE(jpege_test::psnr(d.pic.cb, pic.cb), 30.0);
    // djpeg prints nothing for a file it decodes without complaint, and stderr is merged in so
    // that a warning would show up here.
    EXPECT_EQ(run("djpeg -outfile /dev/null " + write_tmp(t.file, "thumb") + " 2>&1"), "");
}

// The incoming YUV thumbnail cannot be released (its record turns to a
// format the buffer manager does not know while the encoder runs): the
// node returns 0x102 at once, with no data event, the slot still holding
// the YUV thumbnail and the JPEG buffer it had taken given back.
TEST(JpegThumbNode, AThumbnailThatCannotBeReleased) {
    OnBoard o;
    Rig r;
    Picture pic = jpege_test::make_picture(160, 120, 0);
    // The starting values of st, data, slotKept and heapLeft are all ones the checks below reject,
    // so a run that stops early cannot pass.
    MSP_ERROR_TYPE st = 0xDEAD;
    int data = -1;
    bool slotKept = false;
    int64_t heapLeft = -1;
    ASSERT_TRUE(o.run([&] {
        LogEncoders log;
        r.apply(Settings{});
        Node n("MSP.NODE.JPEGE_THUMB", kThumbMap, r);
        BUFMGR_FRAME* f = frame(r, 2, 160, 128, &pic);
        r.put(kThumbMap[2], f);
        // Measured after the node and the frame exist, so the difference covers just what the
        // capture took and did not give back.
        const uint32_t before = VKMM_OSAL_GetMemUsage();
        // The hook fires when the picture reaches the encoder. That is late enough for the capture
        // to be under way and early enough for the node's later release of the frame to fail.
        encoders.onInput = [f] { f->eFormat = 0xEE; };
        st = n.run(r);
        // The hook holds f, which is freed below, so it is dropped before anything else could call
        // it.
        encoders.onInput = nullptr;
        data = n.data();
        slotKept = r.at(kThumbMap[2]) == f;
        heapLeft = int64_t(VKMM_OSAL_GetMemUsage()) - int64_t(before);
        // The slot kept the frame, so the test still owns it. The real format must be back before
        // the buffer manager can release it.
        f->eFormat = 2;
        BufMgr_ReleaseFrame(f, &r.alloc);
        VKMM_OSAL_Free(f);
    })) << o.b.console();
    EXPECT_EQ(st, MSP_ERROR_NOT_READY) << o.b.console();
    EXPECT_EQ(data, 0);
    EXPECT_TRUE(slotKept);
    EXPECT_EQ(heapLeft, 0) << "bytes the failed capture kept";
    EXPECT_EQ(encoders.inits, 1);
}

TEST(JpegThumbNode, SizeBudgets) {
    struct C {
        uint32_t max;
        // The maximum, capped at 65535, less 3072 bytes for the header: 3072 + 2064 leaves 2064.
        // With a maximum of 3000 the header alone does not fit, so nothing is subtracted and no
        // encoder is made.
        uint32_t opened;  // the scan's budget of the last attempt
        bool file;
        const char* trace;
        // At 256 lines the frame has 65536 luma bytes, just over the 65535 cap, so the cap
        // decides. At 240 lines it has 61440, and the buffer decides instead: 61440 - 3072 =
        // 58368.
        uint32_t lines = 256;  // of the 256-pixel wide thumbnail frame
    } cases[] = {{100000, 65535 - 3072, true, nullptr},
                 {3000, 3000, false, "JPEG thumbnail header size is bigger than MAX size!!!"},
                 {3072 + 2064, 2064, false, "Maximum number (3) of reencode attempts reached"},
                 // never more than the JPEG buffer (the frame's bytes) holds
                 {65535, 256 * 240 - 3072, true, nullptr, 240}};
    for (const C& c : cases) {
        OnBoard o;
        Rig r;
        Picture pic = jpege_test::make_picture(256, 240, 0);
        ThumbRun t;
        ASSERT_TRUE(o.run([&] {
            LogEncoders log;
            Settings s;
            s.thumbMax = c.max;
            s.thumbQuality = 75;
            r.apply(s);
            t = thumb_run(r, pic, 256, c.lines, 0, 0);
        })) << o.b.console();
        const std::string con = o.b.console();
        // A thumbnail that does not fit is not an error for the node: the status is 0, the format
        // 24 and the data event raised in all four cases, and the empty file alone tells the
        // difference.
        EXPECT_EQ(t.status, 0u) << c.max;
        EXPECT_EQ(t.openedWith, c.opened) << c.max;
        EXPECT_EQ(t.format, 24) << c.max;
        EXPECT_EQ(t.data, 1) << c.max;
        EXPECT_EQ(!t.file.empty(), c.file) << c.max;
        if (c.trace) {
            EXPECT_TRUE(has(con, c.trace)) << c.max << con;
        }
        // A new encoder is made for each attempt: none when the header does not fit, one when the
        // first try succeeds, four for a first try and three re-encodes.
        EXPECT_EQ(encoders.inits, c.max == 3000 ? 0 : c.file ? 1 : 4) << c.max;
        if (c.max == 3072 + 2064) {
            size_t at = 0;
            // Each retry takes two thirds of the quality, rounded down: 75, 50, 33, 22. Searching
            // on from the last hit also checks the order.
            for (int q : {50, 33, 22}) {
                at = con.find("new quality factor of " + std::to_string(q), at);
                EXPECT_NE(at, std::string::npos) << q << con;
            }
            EXPECT_TRUE(has(con, "JPEG encoder thumbnail size exceed Max size"));
        }
    }
}

// ---- the main node --------------------------------------------------------------------

struct Shot {
    uint32_t w = 640, h = 480;
    uint8_t format = 2;         // of the main frame
    uint32_t allocH = 0;        // 0: h
    bool thumb = true;          // a 160 x 120 thumbnail through the thumbnail node
    uint32_t thumbPadTo = 0;    // its file padded to this length
    // The tests' values fit a speed of 100 x 2^(gain / 10): 0 gives ISO 100, 10 gives 200, and 25
    // gives 565.
    int16_t gain = 25;
    bool notice = false;        // a system-configuration notice first
    Settings s;
};
struct ShotResult {
    MSP_ERROR_TYPE status = 0xDEAD;
    std::vector<uint8_t> file;
    uint32_t header = 0;
    uint32_t validWidth = 0, validHeight = 0;  // the output frame's record
    uint32_t encodeStatus = 0;                  // the node's encode status after the capture
    uint8_t outFormat = 0;
    int data = 0;
    // Two tables of 64 entries, one after the other; they stay zero if the extra encoder in
    // shoot() cannot be opened.
    uint8_t dqt[128]{};
    // True when the node emptied the slot. The YUV pass-through case stores the opposite idea in
    // mainCleared: there, true means the set or the frame record changed.
    bool mainCleared = false, thumbCleared = false, consumedInvalid = false;
    uint32_t liveBlocksLeft = 0;  // frames of the set still allocated (by reference count)
};

// One whole capture: the thumbnail node runs first and leaves its JPEG in the shared set, then the
// main node picks it up from there and builds the file. Everything wanted is copied into the
// result, because the frames and nodes are gone on return. It must be called inside OnBoard::run.
ShotResult shoot(const Shot& c, const Picture& pic, const Picture& tpic) {
    ShotResult res;
    Rig r;
    r.apply(c.s);
    Node tn("MSP.NODE.JPEGE_THUMB", kThumbMap, r);
    Node mn("MSP.NODE.JPEGE", kMainMap, r);
    // Has to come before the main node runs, since it saves the true size that the node's config
    // then uses in place of the padded one.
    if (c.notice) {
        JPEG_NODE_SYSCONFIG_NOTICE nt{1, r.root()};
        mn.c()->control(mn.h, 5, &nt);
    }
    BUFMGR_FRAME* mainF = frame(r, c.format, c.w, c.allocH ? c.allocH : c.h, &pic);
    if (c.allocH) mainF->nValidHeight = c.allocH;
    // The buffer is 0x1000 bytes larger than the configured maximum, so the maximum is the limit a
    // capture meets first, not the end of the buffer.
    BUFMGR_FRAME* out = output(r, c.s.maxSize + 0x1000);
    r.put(kMainMap[3], mainF);
    r.put(kMainMap[4], out);
    // The same output frame sits in two slots. After the run the second one's byte in the set must
    // be 0 while its pointer still names the frame, which is what consumedInvalid records.
    r.put(kMainMap[5], out, 5);
    r.result.nGain = c.gain;
    r.put(kMainMap[7], &r.result, 2);
    if (c.thumb) {
        r.put(kThumbMap[2], frame(r, 2, 160, 128, &tpic));
        tn.run(r);
        auto* t = static_cast<BUFMGR_FRAME*>(r.at(kThumbMap[2]));
        // For a JPEG frame the valid width is the file's length in bytes. Zeros are added behind
        // the file to give the thumbnail, and so the main header, a known length; an empty or
        // longer file is left alone. The length asked for must fit the thumbnail's buffer.
        if (c.thumbPadTo && t->nValidWidth && t->nValidWidth <= c.thumbPadTo) {
            memset(t->pPlane[0] + t->nValidWidth, 0, c.thumbPadTo - t->nValidWidth);
            t->nValidWidth = t->nWidth = c.thumbPadTo;
        }
    }
    res.status = mn.run(r);
    auto* p = mn.priv<MSP_NODE_JPEGE_PRIVATE>();
    res.header = p->nHeaderLength;
    res.encodeStatus = p->nEncodeStatus;
    res.validWidth = out->nValidWidth;
    res.validHeight = out->nValidHeight;
    res.outFormat = out->eFormat;
    res.file = file_of(out);
    res.data = mn.data();
    // Both the pointer and the slot's byte in the set must be cleared; either one left behind
    // would still name a frame the node has consumed.
    res.mainCleared = !r.at(kMainMap[3]) && r.set[kMainMap[3]] == 0;
    res.thumbCleared = !r.at(kThumbMap[2]);
    res.consumedInvalid = r.set[kMainMap[5]] == 0 && r.at(kMainMap[5]) == out;
    // the encoder's tables for these parameters
    MSP_HANDLE e = nullptr;
    MSP_APPCBPARAM_TYPE none{nullptr, nullptr};
    // A separate encoder is opened with the parameters of the node's last attempt, to ask which
    // quantization tables they give. While LogEncoders is active this instance is counted in
    // encoders.inits too.
    if (MSP_init(&e, "MSP.JPEGE", MSP_PROFILE_HOST, &none) == 0) {
        MSP_JPEGE_OPEN_PARAMS op = p->tOpen;
        // Only the tables are wanted from this instance, so the capture's own budget is replaced
        // by a roomy 1 MB.
        op.ulOutputBufferSize = 0x100000;
        if (static_cast<MSP_COMPONENT_TYPE*>(e)->open(e, &op) == 0) MSP_query(e, 1, res.dqt);
        static_cast<MSP_COMPONENT_TYPE*>(e)->close(e);
        MSP_deInit(e);
    }
    // The output frame remains the caller's after a capture, so it is released here, once its file
    // and record have been copied.
    BufMgr_ReleaseFrame(out, &r.alloc);
    VKMM_OSAL_Free(out);
    return res;
}

// Returns the payload of the first segment with this marker, or nothing if it is not found ahead
// of the scan. The walk starts at 2, behind SOI.
std::vector<uint8_t> segment(const std::vector<uint8_t>& f, int code) {
    size_t i = 2;
    while (i + 4 < f.size() && f[i] == 0xFF) {
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        // The length field counts its own two bytes but not the marker, so the payload runs from i
        // + 4 to i + 2 + len: a length of 132 returns 130 bytes.
        if (f[i + 1] == code) return std::vector<uint8_t>(f.begin() + long(i) + 4, f.begin() + long(i + 2 + len));
        // Entropy-coded data follows SOS and has no length fields, so the walk cannot go on past
        // it.
        if (f[i + 1] == 0xDA) break;
        i += 2 + len;
    }
    return {};
}

// Where the scan data begins: behind the SOS segment.
size_t scan_start(const std::vector<uint8_t>& f) {
    size_t i = 2;
    while (i + 4 < f.size() && f[i] == 0xFF) {
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        // The same walk as in segment(), but it ends at the first byte behind the SOS segment. A
        // file without one gives 0, which no real scan start can be.
        if (f[i + 1] == 0xDA) return i + 2 + len;
        i += 2 + len;
    }
    return 0;
}

struct MainCase {
    uint32_t w, h;
    uint8_t format;
};
class MainFiles : public testing::TestWithParam<MainCase> {};

TEST_P(MainFiles, ExifFileWithThumbnailDecodesCloseToTheSource) {
    const MainCase mc = GetParam();
    OnBoard o;
    Shot c;
    c.w = mc.w, c.h = mc.h, c.format = mc.format;
    c.s.width = mc.w, c.s.height = mc.h;
    c.s.maxSize = mc.w > 1000 ? 0x400000 : 600 * 1024;
    // Of the sizes used, 1944 takes this path: 1944 % 16 is 8, so the frame gets (1944 + 15) & ~15
    // = 1952 lines, and the notice tells the node the true height. 480 is 30 x 16 and needs
    // neither.
    if (mc.h % 16) {
        c.notice = true;
        c.allocH = (mc.h + 15) & ~15u;
    }
    Picture pic = jpege_test::make_picture(mc.w, mc.h, mc.format == 2 ? 0 : 1);
    Picture tpic = jpege_test::make_picture(160, 120, 0);
    ShotResult res;
    ASSERT_TRUE(o.run([&] { res = shoot(c, pic, tpic); })) << o.b.console();
    ASSERT_EQ(res.status, 0u) << o.b.console();
    EXPECT_EQ(res.outFormat, 24);
    EXPECT_EQ(res.data, 1);
    EXPECT_TRUE(res.mainCleared && res.thumbCleared && res.consumedInvalid);
    ASSERT_FALSE(res.file.empty());
    jpege_test::Decoded d = jpege_test::decode(res.file);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.warnings, 0) << d.message;
    EXPECT_EQ(d.pic.w, mc.w);
    // For the padded captures this is 1944 although the frame had 1952 lines, so the padding must
    // not reach the file.
    EXPECT_EQ(d.pic.h, mc.h);
    EXPECT_GE(jpege_test::psnr(d.pic.y, pic.y), 35.0);
    EXPECT_GE(jpege_test::psnr(d.pic.cb, pic.cb), 35.0);
    EXPECT_GE(jpege_test::psnr(d.pic.cr, pic.cr), 35.0);
    std::vector<uint8_t> dqt = segment(res.file, 0xDB);
    // Both tables share one segment, each an identifier byte and 64 entries: 2 x 65 = 130. The
    // entries therefore start at 1 and 66.
    ASSERT_EQ(dqt.size(), 130u);
    EXPECT_EQ(0, memcmp(&dqt[1], res.dqt, 64));
    EXPECT_EQ(0, memcmp(&dqt[66], res.dqt + 64, 64));
    std::vector<int> m = jpege_node::file_markers(res.file);
    // SOI, APP1 with the EXIF data, DQT, DHT, DRI, SOF0 and SOS, in just this order.
    const std::vector<int> head = {0xD8, 0xE1, 0xDB, 0xC4, 0xDD, 0xC0, 0xDA};
    ASSERT_GT(m.size(), head.size());
    EXPECT_EQ(std::vector<int>(m.begin(), m.begin() + 7), head);
    EXPECT_EQ(m.back(), 0xD9);
    // Behind the seven header markers come the restart markers, which cycle through D0 to D7:
    // index 7 is D0, 14 is D7 and 15 is D0 again. The last entry is EOI and is left out of the
    // loop.
    for (size_t i = 7; i + 1 < m.size(); ++i) ASSERT_EQ(m[i], int(0xD0 + (i - 7) % 8)) << i;
    // the file as a person's tools see it
    const std::string f = write_tmp(res.file, "main" + std::to_string(mc.w) + "_" + std::to_string(mc.format));
    // The file name carries the format as well as the width, because two cases share each width.
    EXPECT_EQ(run("djpeg -outfile /dev/null " + f + " 2>&1"), "");
    // From the default gain of 25 in the frame's record: 100 x 2^2.5 is 565.7, cut to 565.
    EXPECT_EQ(tag(f, "ISO"), "565");
    EXPECT_EQ(tag(f, "ExifImageWidth"), std::to_string(mc.w));  // PixelXDimension
    EXPECT_EQ(tag(f, "ExifImageHeight"), std::to_string(mc.h));
    // nothing but the minor notes on IFD1's own size tags, which the
    // thumbnail's defaults set
    const std::string v = run("exiftool -validate -warning -a -s -s " + f + " 2>&1");
    // The 17 characters compared are the whole prefix, trailing space included, so any warning not
    // marked as minor fails.
    for (size_t at = v.find("Warning:"); at != std::string::npos; at = v.find("Warning:", at + 1))
        EXPECT_EQ(v.compare(at, 17, "Warning: [minor] "), 0) << v;
    // Pulls the embedded thumbnail out as its own file, which must decode without a message just
    // like the main one.
    run("exiftool -b -ThumbnailImage " + f + " > " + f + ".thumb.jpg");
    EXPECT_EQ(run("djpeg -outfile /dev/null " + f + ".thumb.jpg 2>&1"), "");
    const std::string dims = tag(f + ".thumb.jpg", "ImageSize");
    // Either way of writing the size is accepted, with an x or with a space.
    EXPECT_TRUE(dims == "160x120" || dims == "160 120") << dims;
}

INSTANTIATE_TEST_SUITE_P(Capture, MainFiles,
                         testing::Values(MainCase{640, 480, 2}, MainCase{640, 480, 13}, MainCase{2592, 1944, 2},
                                         MainCase{2592, 1944, 13}),
                         [](const testing::TestParamInfo<MainCase>& i) {
                             // The name generator needs a different name for each case, made of
                             // letters, digits and underscores, such as 2592x1944_yuv422.
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) +
                                    (i.param.format == 2 ? "_yuv420" : "_yuv422");
                         });

// Header sizes, the size budget and what passes through.
TEST(JpegMainNode, HeadersBudgetsAndPassThrough) {
    Picture pic = jpege_test::make_picture(640, 480, 0);
    Picture tpic = jpege_test::make_picture(160, 120, 0);
    struct C {
        const char* name;
        uint8_t exif;
        bool thumb;
        uint32_t padTo;
        uint32_t maxSize;
        uint8_t quality;
        uint8_t outFormat;
        MSP_ERROR_TYPE status;
        // Without a thumbnail 0xC00 bytes are reserved, and the two bytes of EOI make 3074. The
        // thumbnail case can expect a fixed 0x4800 + 2 because its thumbnail is padded to 0x2000.
        uint32_t header;   // bytes in front of the scan, EOI included (0: not checked)
        bool file;
        // Console texts looked for in this order. Quality drops to two thirds at each retry, 90,
        // 60, 40, 26; starting from 1 it reaches 0 at once and the node gives up early.
        std::vector<std::string> traces;
    } cases[] = {
        {"jfif_no_thumbnail", 0, false, 0, 600 * 1024, 90, 24, 0, 0xC00 + 2, true, {}},
        {"exif_no_thumbnail", 1, false, 0, 600 * 1024, 90, 24, 0, 0xC00 + 2, true, {}},
        {"exif_thumbnail_0x2000", 1, true, 0x2000, 600 * 1024, 90, 24, 0, 0x4800 + 2, true, {}},
        {"jfif_thumbnail", 0, true, 0, 600 * 1024, 90, 24, 0, 0, true, {}},
        {"too_large_q90", 0, false, 0, 0xC00 + 2100, 90, 24, MSP_JPEGE_ERROR_OUTPUT_LIMIT, 0, false,
         {"new quality factor of 60", "new quality factor of 40", "new quality factor of 26",
          "Maximum number (3) of reencode attempts reached", "JPEG encoder main size exceed Max size"}},
        {"too_large_q1", 0, false, 0, 0xC00 + 2060, 1, 24, MSP_JPEGE_ERROR_OUTPUT_LIMIT, 0, false,
         {"new quality factor of 0", "Quality factor reached unreasonable value of 0"}},
        {"below_header", 1, false, 0, 0xB00, 90, 24, 2, 0, false, {"JPEG encoder main size exceed Max size"}},
        {"yuv_output", 1, true, 0, 600 * 1024, 90, 13, 0, 0, false, {}},
    };
    for (const C& k : cases) {
        OnBoard o;
        Shot c;
        c.s.exif = k.exif;
        c.thumb = k.thumb;
        c.thumbPadTo = k.padTo;
        c.s.maxSize = k.maxSize;
        c.s.quality = k.quality;
        ShotResult res;
        ASSERT_TRUE(o.run([&] {
            LogEncoders log;
            if (k.outFormat != 24) {
                // a YUV capture through the same pipe: the set passes untouched
                Rig r;
                r.apply(c.s);
                // Has to follow apply(), so that this output format is the one left in the
                // configuration when the node runs.
                r.b(SYS_CONFIG_PORT5_FRAME_FORMAT, k.outFormat);
                Node mn("MSP.NODE.JPEGE", kMainMap, r);
                BUFMGR_FRAME* mainF = frame(r, 2, 640, 480, &pic);
                r.put(kMainMap[3], mainF);
                uint8_t before[256];
                // The set and the frame's record are copied before the run; a pass-through must
                // leave every byte of both as it was.
                memcpy(before, r.set, 256);
                const BUFMGR_FRAME copy = *mainF;
                res.status = mn.run(r);
                res.data = mn.data();
                res.mainCleared = memcmp(before, r.set, 256) != 0 || memcmp(&copy, mainF, sizeof copy) != 0;
                res.outFormat = k.outFormat;
                return;
            }
            res = shoot(c, pic, tpic);
        })) << o.b.console();
        const std::string con = o.b.console();
        SCOPED_TRACE(k.name);
        EXPECT_EQ(res.status, k.status) << con;
        // The data event is raised once in every case, failed and passed-through captures
        // included, so whoever waits for it is not left waiting.
        EXPECT_EQ(res.data, 1);
        if (k.outFormat != 24) {
            EXPECT_FALSE(res.mainCleared) << "the set changed";
            EXPECT_EQ(encoders.inits, 0) << "an encoder was made";
            continue;
        }
        EXPECT_EQ(res.outFormat, 24);
        EXPECT_TRUE(res.mainCleared);
        EXPECT_EQ(!res.file.empty(), k.file);
        if (k.header) {
            EXPECT_EQ(res.header, k.header);
        }
        // The output record: a JPEG of one line, as long as its file, or of
        // no file with the output limit kept as the encode status when the
        // header alone is past the maximum.
        EXPECT_EQ(res.validHeight, 1u);
        if (!k.file) { EXPECT_EQ(res.validWidth, 0u); }
        // This can differ from the returned status: with a maximum of 0xB00, below the 0xC00
        // header, the node returns 2 but records the output limit here.
        EXPECT_EQ(res.encodeStatus, k.file ? 0u : MSP_JPEGE_ERROR_OUTPUT_LIMIT);
        if (k.file) {
            jpege_test::Decoded d = jpege_test::decode(res.file);
            EXPECT_TRUE(d.ok && d.warnings == 0) << d.message;
            EXPECT_GE(jpege_test::psnr(d.pic.y, pic.y), 35.0);
            // The expected header counts EOI, which stands at the end of the file, so the scan
            // begins two bytes earlier: 3074 - 2 = 3072.
            if (k.header) {
                // header area, scan, EOI: the scan right behind the reserved area
                EXPECT_EQ(scan_start(res.file), k.header - 2);
                EXPECT_GT(res.file.size(), k.header);
                // The length is the header, the scan and EOI exactly: the
                // first FF D9 behind the scan (whose FF bytes are stuffed)
                // is the last two bytes of the file.
                size_t eoi = k.header - 2;
                while (eoi + 1 < res.file.size() && !(res.file[eoi] == 0xFF && res.file[eoi + 1] == 0xD9)) ++eoi;
                // eoi is the offset of the first FF D9 from the scan on, so adding its two bytes
                // must land exactly on the end of the file.
                EXPECT_EQ(eoi + 2, res.file.size());
                EXPECT_EQ(res.validWidth, res.file.size());
            }
        }
        size_t at = 0;
        for (const std::string& t : k.traces) {
            at = con.find(t, at);
            EXPECT_NE(at, std::string::npos) << t << "\n" << con;
            // After a miss the search starts over from the top, so one missing text does not make
            // the ones after it fail too.
            if (at == std::string::npos) at = 0;
        }
    }
}

// Every path gives back what it took: encoder instances, header and tag
// records, the thumbnail's JPEG buffer and the frames the node releases.
TEST(JpegMainNode, CapturesLeaveTheHeapAsTheyFoundIt) {
    Picture pic = jpege_test::make_picture(640, 480, 0);
    Picture tpic = jpege_test::make_picture(160, 120, 0);
    struct C {
        const char* name;
        // Small values force the failing paths: 0xC00 + 2100 leaves too little for the main scan,
        // 0xB00 is less than the header, and 3072 + 2064 is too little for the thumbnail.
        uint32_t maxSize, thumbMax;
        uint8_t exif;
    } cases[] = {{"exif_with_thumbnail", 600 * 1024, 65535, 1},
                 {"jfif_with_thumbnail", 600 * 1024, 65535, 0},
                 {"reencoded_then_too_large", 0xC00 + 2100, 65535, 0},
                 {"below_the_header", 0xB00, 65535, 1},
                 {"thumbnail_too_large", 600 * 1024, 3072 + 2064, 1}};
    // One board serves all cases, so they share a heap and the warm-up capture counts for every
    // one of them.
    OnBoard o;
    std::vector<std::string> leaks;
    ASSERT_TRUE(o.run([&] {
        auto free_bytes = [] {
            Thalos_HeapStats st{};
            Thalos_MemGetStats(nullptr, &st);
            return st.totalFreeSize;
        };
        Shot warm;
        shoot(warm, pic, tpic);  // what the first encoder keeps for good
        for (const C& k : cases) {
            Shot c;
            c.s.maxSize = k.maxSize;
            c.s.thumbMax = k.thumbMax;
            c.s.exif = k.exif;
            const size_t before = free_bytes();
            // The rig and both nodes are local to shoot(), so they are gone before the second
            // measurement and what they held is not mistaken for a leak.
            ShotResult r = shoot(c, pic, tpic);
            const size_t after = free_bytes();
            // A difference either way is reported: a positive number is bytes kept, a negative one
            // means more was freed than the capture took.
            if (after != before)
                leaks.push_back(std::string(k.name) + ": " + std::to_string(long(before) - long(after)) + " bytes");
        }
    })) << o.b.console();
    EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
}

// Two captures through one main node, each with its own frame record: each
// file carries its own frame's exposure and ISO speed, and the
// configuration's EXIF record is left as the application left it (the
// defaults were written into it and the second file repeated the first's).
TEST(JpegMainNode, EachCaptureCarriesItsOwnFramesExposureAndGain) {
    Picture pic = jpege_test::make_picture(640, 480, 0);
    std::vector<std::vector<uint8_t>> files;
    // Starts non-zero, so the final check for 0 fails if the run stops before the flags are read.
    uint8_t presentAfter = 9;
    OnBoard o;
    ASSERT_TRUE(o.run([&] {
        Rig r;
        r.apply(Settings{});
        Node mn("MSP.NODE.JPEGE", kMainMap, r);
        // No notice is sent in this test, and the first notice is what would reset the record, so
        // it is cleared here by hand.
        JpegExifResetTags(r.exif(), 0);
        // Exposure in microseconds and gain: 10000 and 0 should be written as 0.01 s and ISO 100,
        // 20000 and 10 as 0.02 s and ISO 200.
        const std::pair<uint32_t, int16_t> frames[2] = {{10000, 0}, {20000, 10}};
        for (const auto& fr : frames) {
            // Both frames are new in each pass: the node consumes the main frame, and the output
            // is released at the end of the loop. The node itself and r.result are reused, so
            // anything left over from the first capture would show in the second file.
            BUFMGR_FRAME* mainF = frame(r, 2, 640, 480, &pic);
            BUFMGR_FRAME* out = output(r, 600 * 1024 + 0x1000);
            r.put(kMainMap[3], mainF);
            r.put(kMainMap[4], out);
            r.put(kMainMap[5], out, 5);
            r.result.nExposureUs = fr.first;
            r.result.nGain = fr.second;
            r.put(kMainMap[7], &r.result, 2);
            mn.run(r);
            files.push_back(file_of(out));
            BufMgr_ReleaseFrame(out, &r.alloc);
            VKMM_OSAL_Free(out);
        }
        // Or-ing the three flags gives 0 when none of the tags was written into the
        // configuration's own record.
        presentAfter = uint8_t(r.exif()->ExposureTimePresent | r.exif()->ISOSpeedRatingsPresent |
                               r.exif()->PixelXDimensionPresent);
    })) << o.b.console();
    ASSERT_EQ(files.size(), 2u);
    // exiftool prints the bare values in the order asked for, one to a line: exposure time in
    // seconds, then ISO.
    const char* want[2] = {"0.01\n100\n", "0.02\n200\n"};
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(files[k].empty());
        const std::string f = write_tmp(files[k], "two_captures_" + std::to_string(k));
        EXPECT_EQ(run("exiftool -n -s -s -s -ExposureTime -ISO " + f), want[k]);
    }
    EXPECT_EQ(presentAfter, 0) << "the defaults went into the configuration's record";
}

}  // namespace
