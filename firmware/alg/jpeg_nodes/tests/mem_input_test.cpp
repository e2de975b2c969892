// The memory-input JPEG nodes on the coprocessor model, and bad input to
// every JPEG node: NULL arguments, empty slots, an encoder that never
// returns its output.
#include <gtest/gtest.h>

#include <cstring>

#include "fw_test.h"
#include "jpege_node.h"
#include "node_rig.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

using namespace rig;
using jpege_test::Picture;

bool has(const std::string& console, const std::string& text) { return console.find(text) != std::string::npos; }

// Runs fn on the model's application M3 and hands back whether the run ended well, which the
// callers check with ASSERT_TRUE. The callers' lambdas capture by reference, so results reach the
// test's locals and are judged after the run.
bool on_board(fwtest::Board& b, const std::function<void()>& fn) {
    b.translate();
    return b.run([&] {
        jpege_node::fresh_image();
        *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 1;
        // All 32 group bits are set: the stalled-encoder tests search the console for the timeout
        // trace, which needs its group switched on.
        VKMM_OSAL_SetTraceGroup(0xFFFFFFFFu);
        fn();
    }, sim::kProcAppM3, 5);
}

// A 64 x 64 CbYCrY picture written into a frame's plane at its line pitch.
void put_uyvy(BUFMGR_FRAME* f, const Picture& p) {
    // Two neighbouring pixels share one Cb and one Cr, so i moves by two and the width must be
    // even. Pixels 6 and 7 take chroma sample 3 and start at byte 12 of the row. The chroma row is
    // j itself, so p needs a chroma row for each luma row.
    for (uint32_t j = 0; j < p.h; ++j)
        for (uint32_t i = 0; i < p.w; i += 2) {
            uint8_t* q = f->pPlane[0] + j * f->nStride + 2 * i;
            q[0] = p.cb[j * p.cw + i / 2], q[1] = p.y[j * p.w + i], q[2] = p.cr[j * p.cw + i / 2];
            q[3] = p.y[j * p.w + i + 1];
        }
}

// What one run of the pair leaves behind, copied out because the rig, the nodes and the frames are
// gone when mem_run returns. The 0xDEAD start values match none of the expected statuses, so a
// call that was skipped shows up as a failure.
struct MemRun {
    MSP_ERROR_TYPE thumbStatus = 0xDEAD, mainStatus = 0xDEAD;
    uint8_t thumbFormat = 0;
    // Width and height are taken after config and before process. thumbLength is the same
    // nValidWidth field read after process, when it counts JPEG bytes; 0 means no thumbnail file.
    uint32_t thumbW = 0, thumbH = 0, thumbLength = 0;
    uint32_t header = 0;
    std::vector<uint8_t> file;
    // Data events each node has sent; one is expected per processed set, with or without a file.
    int thumbData = 0, mainData = 0;
    MSP_ERROR_TYPE queryBefore = 0xDEAD, queryDuring = 0xDEAD;
    uint8_t qualityDuring = 0;
    // Whether the receiving slot, which the test leaves alone, ends up naming the output frame put
    // in the neighbouring slot.
    bool receiverFilled = false;
    uint32_t receiverKind = 0;
};

// thumbPadTo: the thumbnail's JPEG padded with zeros behind its EOI to
// this length before the main node runs (0: as it came). ownerData: the
// root slot holds the owner data, as the camera's pipes fill it.
MemRun mem_run(uint32_t thumbMax, uint32_t maxSize, const Picture& pic, const Picture& tpic, uint32_t thumbPadTo = 0,
               bool ownerData = false) {
    MemRun m;
    Rig r;
    if (ownerData) r.use_owner_data();
    Settings s;
    s.maxSize = maxSize;
    s.thumbMax = thumbMax;
    r.apply(s);
    // the application's tags are not for memory-input pictures
    static const char make[] = "Corvan";
    // The count includes the terminating zero, 7 for this string. The tag is marked present on
    // purpose: the file must come out without it, which shows that the node ignores it.
    r.exif()->Make = reinterpret_cast<const uint8_t*>(make), r.exif()->MakeCount = sizeof make;
    r.exif()->MakePresent = 1;
    Node tn("MSP.NODE.IMG_JPEGE_THUMB", kImgThumbMap, r);
    Node mn("MSP.NODE.IMG_JPEGE", kImgMainMap, r);
    BUFMGR_FRAME* mainF = frame(r, 13, 640, 480, &pic);
    // The frame starts with another format and size so that config has something to change: the
    // test expects format 13 and 64 x 64 afterwards. At two bytes a pixel that picture takes 8192
    // bytes, well inside the 46080 of a 192 x 160 NV12 frame.
    BUFMGR_FRAME* thumbF = frame(r, 2, 192, 160, nullptr);  // any size, NV12
    BUFMGR_FRAME* out = output(r, maxSize + 0x1000);
    r.put(kImgMainMap[2], mainF);
    r.put(kImgThumbMap[2], thumbF);
    r.put(kImgMainMap[5], out);
    // Config comes before the picture is written because it describes the frame anew, and put_uyvy
    // follows the frame's pitch.
    tn.c()->config(tn.h, 0, r.set);
    // Read now, since process reuses nValidWidth for the length of the JPEG.
    m.thumbFormat = thumbF->eFormat;
    m.thumbW = thumbF->nValidWidth, m.thumbH = thumbF->nValidHeight;
    put_uyvy(thumbF, tpic);  // what the memory-input node leaves in the described frame
    m.thumbStatus = tn.c()->process(tn.h, r.set, 0);
    // A missing thumbnail (length 0) and one already longer than the target are left as they are.
    // A file of 3500 bytes padded to 4096 gets 596 zeros, and both width fields then carry 4096 as
    // the length the main node reads.
    if (thumbPadTo && thumbF->nValidWidth && thumbF->nValidWidth <= thumbPadTo) {
        memset(thumbF->pPlane[0] + thumbF->nValidWidth, 0, thumbPadTo - thumbF->nValidWidth);
        thumbF->nValidWidth = thumbF->nWidth = thumbPadTo;
    }
    m.thumbLength = thumbF->nValidWidth;
    m.thumbData = tn.data();
    uint32_t q = 0;
    // Asked before the main node has run, when no encode is under way; the status alone is kept.
    m.queryBefore = mn.c()->query(mn.h, 0, &q);
    // The data event arrives while run() is still on the stack, so this query is made from inside
    // the node's own processing. quality starts at 0, so the 90 the test expects can only have
    // been written by the query.
    mn.hook = [&](Node& n, int e) {
        if (e != MSP_DATA_EVENT) return;
        uint8_t quality = 0;
        m.queryDuring = n.c()->query(n.h, 0, &quality);
        m.qualityDuring = quality;
    };
    m.mainStatus = mn.run(r);
    m.header = mn.priv<MSP_NODE_IMG_JPEGE_PRIVATE>()->nHeaderLength;
    m.mainData = mn.data();
    // The bytes are copied out before the loop below releases the frame that holds them.
    m.file = file_of(out);
    // The test put out in slot 5 alone, so finding it through slot 4 proves that the node filled
    // the receiving slot.
    m.receiverFilled = r.at(kImgMainMap[4]) == out;
    // The map entry serves as an offset into the set, and the slot's first four bytes are kept raw
    // for the caller to compare.
    memcpy(&m.receiverKind, r.set + kImgMainMap[4], 4);
    // nothing is released by these nodes: the end node does it
    for (BUFMGR_FRAME* f : {mainF, thumbF, out}) {
        // The buffer goes first, because the release still needs the record that VKMM_OSAL_Free
        // then takes away. out is freed once although two slots name it.
        BufMgr_ReleaseFrame(f, &r.alloc);
        VKMM_OSAL_Free(f);
    }
    return m;
}

TEST(JpegMemInputNodes, ExifFileWithItsThumbnailFromMemory) {
    fwtest::Board b(jpege_node::board_options());
    Picture pic = jpege_test::make_picture(640, 480, 1);
    Picture tpic = jpege_test::make_picture(64, 64, 1);
    MemRun m;
    ASSERT_TRUE(on_board(b, [&] { m = mem_run(65535, 600 * 1024, pic, tpic); })) << b.console();
    EXPECT_EQ(m.thumbFormat, 13);
    EXPECT_EQ(m.thumbW, 64u);
    EXPECT_EQ(m.thumbH, 64u);
    EXPECT_EQ(m.thumbStatus, 0u) << b.console();
    EXPECT_EQ(m.thumbData, 1);
    // The bounds follow the header sizes these tests expect. The file must be longer than 0xC02,
    // 3074 bytes, and shorter than 0x1E00, 7680 bytes, which is the difference between a main
    // header with a thumbnail (0x2A00) and one without (0xC00).
    EXPECT_GT(m.thumbLength, 0xC02u);
    EXPECT_LT(m.thumbLength, 0x1E00u);
    EXPECT_EQ(m.mainStatus, 0u) << b.console();
    EXPECT_EQ(m.mainData, 1);
    EXPECT_TRUE(m.receiverFilled);
    EXPECT_EQ(m.header, 0x2A00u + 2);
    EXPECT_EQ(m.queryBefore, 0u);
    EXPECT_EQ(m.queryDuring, 0u);
    EXPECT_EQ(m.qualityDuring, 90) << "the query during process reaches the encoder";
    jpege_test::Decoded d = jpege_test::decode(m.file);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.pic.w, 640u);
    EXPECT_EQ(d.pic.h, 480u);
    EXPECT_GE(jpege_test::psnr(d.pic.y, pic.y), 35.0);
    const std::string f = write_tmp(m.file, "mem_main");
    // Standard error is folded into the output, so an empty string means that djpeg had no warning
    // either.
    EXPECT_EQ(run("djpeg -outfile /dev/null " + f + " 2>&1"), "");
    // mem_run did set Make in the rig, so the empty answer shows the tag was left out.
    EXPECT_EQ(tag(f, "Make"), "");
    // The thumbnail is cut out by an independent EXIF reader, so its offset and length in the
    // header are tested along with its picture.
    run("exiftool -b -ThumbnailImage " + f + " > " + f + ".thumb.jpg");
    std::vector<uint8_t> thumb;
    if (FILE* t = fopen((f + ".thumb.jpg").c_str(), "rb")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, t)) > 0) thumb.insert(thumb.end(), buf, buf + n);
        fclose(t);
    }
    jpege_test::Decoded td = jpege_test::decode(thumb);
    ASSERT_TRUE(td.ok) << td.message;
    EXPECT_EQ(td.warnings, 0);
    EXPECT_EQ(td.pic.w, 64u);
    EXPECT_EQ(td.pic.h, 64u);
    // its picture was read before the file took its place
    EXPECT_GE(jpege_test::psnr(td.pic.y, tpic.y), 30.0);
    // With these switches exiftool prints bare numbers, one per line in the order asked;
    // compression 6 is the TIFF value for JPEG.
    EXPECT_EQ(run("exiftool -n -s -s -s -IFD1:ImageWidth -IFD1:ImageHeight -IFD1:Compression " + f), "64\n64\n6\n");
}

// The records the camera's pipes hand the nodes: the start record {owner
// data, frame region, small heap} gives each node the region's allocator
// (and the default heap for no small heap), and the root slot's owner
// data gives the configuration its system settings lie in. The pair then
// makes the same file from memory as with the root itself in the slot, and
// the receiving slot only names the set's output frame.
TEST(JpegMemInputNodes, TheCameraPipesStartRecordAndOwnerData) {
    fwtest::Board b(jpege_node::board_options());
    Picture pic = jpege_test::make_picture(640, 480, 1);
    Picture tpic = jpege_test::make_picture(64, 64, 1);
    // The start values are wrong on purpose: a null allocator and a heap of 1 both fail the checks
    // below unless the node's own fields replace them.
    struct Started {
        const char* name;
        AIBH_BUFFER_ALLOC* alloc = nullptr;
        void* heap = reinterpret_cast<void*>(1);
    };
    std::vector<Started> started;
    // Used for its address only. The rig it points into is gone by the time the pointers are
    // compared.
    AIBH_BUFFER_ALLOC* regionAlloc = nullptr;
    MemRun m;
    ASSERT_TRUE(on_board(b, [&] {
        Rig r;
        regionAlloc = &r.region.tAlloc;
        // The nodes are opened and closed one after another on one rig, so all four must report
        // the same allocator.
        for (const char* name : {"MSP.NODE.JPEGE", "MSP.NODE.JPEGE_THUMB", "MSP.NODE.IMG_JPEGE", "MSP.NODE.IMG_JPEGE_THUMB"}) {
            const bool img = strstr(name, "IMG"), thumb = strstr(name, "THUMB");
            Node n(name, thumb ? (img ? kImgThumbMap : kThumbMap) : (img ? kImgMainMap : kMainMap), r);
            Started s{name};
            // Each node has its own private type, so the fields have to be read through the type
            // that belongs to the name.
            if (!strcmp(name, "MSP.NODE.JPEGE")) s.alloc = n.priv<MSP_NODE_JPEGE_PRIVATE>()->pAlloc, s.heap = n.priv<MSP_NODE_JPEGE_PRIVATE>()->hHeap;
            if (!strcmp(name, "MSP.NODE.JPEGE_THUMB"))
                s.alloc = n.priv<MSP_NODE_JPEGE_THUMB_PRIVATE>()->pAlloc, s.heap = n.priv<MSP_NODE_JPEGE_THUMB_PRIVATE>()->hHeap;
            // Only the allocator is read from this node; the null heap is filled in here, so the
            // heap check below concerns the other three.
            if (!strcmp(name, "MSP.NODE.IMG_JPEGE")) s.alloc = n.priv<MSP_NODE_IMG_JPEGE_PRIVATE>()->pAlloc, s.heap = nullptr;
            if (!strcmp(name, "MSP.NODE.IMG_JPEGE_THUMB"))
                s.alloc = n.priv<MSP_NODE_IMG_JPEGE_THUMB_PRIVATE>()->pAlloc,
                s.heap = n.priv<MSP_NODE_IMG_JPEGE_THUMB_PRIVATE>()->hHeap;
            started.push_back(s);
        }
        // mem_run builds a rig of its own, here with the owner data in the root slot and no
        // padding of the thumbnail.
        m = mem_run(65535, 600 * 1024, pic, tpic, 0, true);
    })) << b.console();
    ASSERT_EQ(started.size(), 4u);
    for (const Started& s : started) {
        EXPECT_EQ(s.alloc, regionAlloc) << s.name << ": the frame region's allocator";
        EXPECT_EQ(s.heap, nullptr) << s.name << ": no small heap, the default heap";
    }
    EXPECT_EQ(m.thumbStatus, 0u) << b.console();
    EXPECT_EQ(m.mainStatus, 0u) << b.console();
    EXPECT_EQ(m.header, 0x2A00u + 2);
    // The receiving slot names the output frame, which the set holds in its
    // own slot: nothing in it for the set's end to release a second time.
    EXPECT_TRUE(m.receiverFilled);
    // Only the low byte of the slot's first word is compared; the upper 24 bits may hold anything.
    EXPECT_EQ(m.receiverKind & 0xFF, 1u);
    jpege_test::Decoded d = jpege_test::decode(m.file);
    ASSERT_TRUE(d.ok) << d.message << b.console();
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.pic.w, 640u);
    EXPECT_EQ(d.pic.h, 480u);
    EXPECT_GE(jpege_test::psnr(d.pic.y, pic.y), 35.0);
    const std::string f = write_tmp(m.file, "mem_owner");
    EXPECT_EQ(run("exiftool -n -s -s -s -IFD1:ImageWidth -IFD1:ImageHeight -IFD1:Compression " + f), "64\n64\n6\n");
}

// A thumbnail JPEG of exactly 0x1000 bytes: the main header is 0x2A00
// bytes, and the file carries the thumbnail whole.
TEST(JpegMemInputNodes, AThumbnailOf0x1000Bytes) {
    fwtest::Board b(jpege_node::board_options());
    Picture pic = jpege_test::make_picture(640, 480, 1);
    Picture tpic = jpege_test::make_picture(64, 64, 1);
    MemRun m;
    ASSERT_TRUE(on_board(b, [&] { m = mem_run(65535, 600 * 1024, pic, tpic, 0x1000); })) << b.console();
    ASSERT_EQ(m.thumbStatus, 0u) << b.console();
    // mem_run skips the padding when the encoded file is already longer than the target, so this
    // check stops the test before it draws conclusions from another length.
    ASSERT_EQ(m.thumbLength, 0x1000u);
    EXPECT_EQ(m.mainStatus, 0u) << b.console();
    EXPECT_EQ(m.header, 0x2A00u + 2);
    jpege_test::Decoded d = jpege_test::decode(m.file);
    EXPECT_TRUE(d.ok && d.warnings == 0) << d.message;
    const std::string f = write_tmp(m.file, "mem_main_0x1000");
    // The length 4096 counts the padding zeros too: the file carries the frame's stated length,
    // not the distance to the EOI.
    EXPECT_EQ(run("exiftool -n -s -s -s -IFD1:ThumbnailLength -IFD1:ImageWidth -IFD1:ImageHeight " + f), "4096\n64\n64\n");
}

// The limits sit around the header sizes. 3000 is below 0xC00 (3072), so the thumbnail fails with
// 2, yet the main file is still made without it. 0x2000 (8192) is below the 0x2A00 (10752) a
// header with thumbnail takes, and 0x800 (2048) is below even the short one. 0x2A00 + 2100 leaves
// 2100 bytes for the scan, which ends with status 0 but no file.
TEST(JpegMemInputNodes, SmallMaximaGiveNoFile) {
    Picture pic = jpege_test::make_picture(640, 480, 1);
    Picture tpic = jpege_test::make_picture(64, 64, 1);
    struct C {
        uint32_t thumbMax, maxSize;
        MSP_ERROR_TYPE thumbStatus, mainStatus;
        bool thumbFile, mainFile;
    } cases[] = {{3000, 600 * 1024, 2, 0, false, true},
                 {65535, 0x2000, 0, 2, true, false},
                 {3000, 0x800, 2, 2, false, false},
                 // room for the scan, but not enough: the cut scan gives no file
                 {65535, 0x2A00 + 2100, 0, 0, true, false}};
    for (const C& c : cases) {
        fwtest::Board b(jpege_node::board_options());
        MemRun m;
        ASSERT_TRUE(on_board(b, [&] { m = mem_run(c.thumbMax, c.maxSize, pic, tpic); })) << b.console();
        SCOPED_TRACE(std::to_string(c.thumbMax) + " " + std::to_string(c.maxSize));
        EXPECT_EQ(m.thumbStatus, c.thumbStatus);
        EXPECT_EQ(m.mainStatus, c.mainStatus);
        // The data event is expected even when the status is 2: a failed encode must still pass
        // the set on, or the pipe would wait for it.
        EXPECT_EQ(m.thumbData, 1);
        EXPECT_EQ(m.mainData, 1);
        EXPECT_EQ(m.thumbLength > 0, c.thumbFile);
        EXPECT_EQ(!m.file.empty(), c.mainFile);
        EXPECT_TRUE(m.receiverFilled);
        if (c.mainFile) {
            jpege_test::Decoded d = jpege_test::decode(m.file);
            EXPECT_TRUE(d.ok && d.warnings == 0) << d.message;
        }
    }
}

// A thumbnail budget just above the header: the encoder is limited to the
// room behind it, so nothing is written past the work buffer, and a
// thumbnail that does not fit is left out of the main file.
TEST(JpegMemInputNodes, ThumbnailBudgetJustAboveTheHeader) {
    Picture pic = jpege_test::make_picture(640, 480, 1);
    Picture tpic = jpege_test::make_picture(64, 64, 1);
    // The budgets come to 5124, 5672 and 6272 bytes, each counted from the 3072 of the header.
    for (uint32_t room : {2052u, 2600u, 3200u}) {
        fwtest::Board b(jpege_node::board_options());
        MemRun m;
        ASSERT_TRUE(on_board(b, [&] { m = mem_run(0xC00 + room, 600 * 1024, pic, tpic); })) << b.console();
        SCOPED_TRACE(room);
        EXPECT_EQ(m.thumbStatus, 0u);
        EXPECT_EQ(m.thumbData, 1);
        EXPECT_LE(m.thumbLength, 0xC00 + room);
        EXPECT_EQ(m.mainStatus, 0u);
        // The test does not fix which budgets yield a thumbnail, only that the main header agrees
        // with the outcome: 10754 with one, 3074 when the length is 0.
        EXPECT_EQ(m.header, (m.thumbLength ? 0x2A00u : 0xC00u) + 2);
        jpege_test::Decoded d = jpege_test::decode(m.file);
        EXPECT_TRUE(d.ok && d.warnings == 0) << d.message;
    }
}

// The thumbnail's work buffer and the records go back on every path.
TEST(JpegMemInputNodes, LeaveTheHeapAsTheyFoundIt) {
    Picture pic = jpege_test::make_picture(640, 480, 1);
    Picture tpic = jpege_test::make_picture(64, 64, 1);
    fwtest::Board b(jpege_node::board_options());
    std::vector<std::string> leaks;
    ASSERT_TRUE(on_board(b, [&] {
        auto free_bytes = [] {
            Thalos_HeapStats st{};
            Thalos_MemGetStats(nullptr, &st);
            return st.totalFreeSize;
        };
        // An uncounted first run, so that memory taken once and kept afterwards is not reported as
        // a leak.
        mem_run(65535, 600 * 1024, pic, tpic);
        // The pairs are thumbnail limit and file limit: a full success, a thumbnail limit under
        // the header, a file limit under the main header, and a thumbnail limit only 28 bytes
        // above 3072.
        for (auto c : {std::pair<uint32_t, uint32_t>{65535, 600 * 1024}, {3000, 600 * 1024}, {65535, 0x2000},
                       {3100, 600 * 1024}}) {
            const size_t before = free_bytes();
            mem_run(c.first, c.second, pic, tpic);
            if (free_bytes() != before)
                leaks.push_back(std::to_string(c.first) + "/" + std::to_string(c.second) + ": " +
                                std::to_string(long(before) - long(free_bytes())));
        }
    })) << b.console();
    EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
}

// ---- bad input -------------------------------------------------------------------------

TEST(JpegNodeBadInput, NullArgumentsAndEmptySlots) {
    fwtest::Board b(jpege_node::board_options());
    // Failures are gathered as text during the board run and compared once after it, so one run
    // reports every node and call that went wrong.
    std::string fails;
    ASSERT_TRUE(on_board(b, [&] {
        const struct {
            const char* name;
            const uint32_t* map;
        } nodes[] = {{"MSP.NODE.JPEGE", kMainMap},
                     {"MSP.NODE.JPEGE_THUMB", kThumbMap},
                     {"MSP.NODE.IMG_JPEGE", kImgMainMap},
                     {"MSP.NODE.IMG_JPEGE_THUMB", kImgThumbMap}};
        for (const auto& nd : nodes) {
            Rig r;
            r.apply(Settings{});
            Node n(nd.name, nd.map, r);
            const std::string who = std::string(nd.name) + ": ";
            // A record that exists but holds only null pointers, so the check for a missing slot
            // map is reached separately from the one for a missing record.
            PIPE_NODE_OPEN_PARAMS noMap{nullptr, nullptr};
            // The node is already open here. The refused calls must leave it usable, because the
            // empty set at the end goes through the same handle.
            if (n.c()->open(n.h, nullptr) != 2) fails += who + "open NULL; ";
            if (n.c()->open(n.h, &noMap) != 2) fails += who + "open without a slot map; ";
            if (n.c()->config(nullptr, 0, r.set) != 514) fails += who + "config NULL handle; ";
            if (n.c()->config(n.h, 0, nullptr) != 514) fails += who + "config NULL set; ";
            if (n.c()->process(n.h, nullptr, 0) != 514) fails += who + "process NULL set; ";
            if (n.c()->deInit(nullptr) != 514) fails += who + "deInit NULL; ";
            // a data set whose slots are empty (but the configuration) passes on
            const int before = n.data();
            // Both halves count: status 0 and exactly one more data event, so the set is neither
            // dropped nor announced twice.
            if (n.c()->process(n.h, r.set, 0) != 0 || n.data() != before + 1) fails += who + "empty set; ";
        }
    })) << b.console();
    EXPECT_EQ(fails, "");
}

// An encoder that takes the buffers and never gives them back.
int stallCloses = 0, stallDeInits = 0, stallInits = 0;
MSP_ERROR_TYPE stall_close(MSP_HANDLE) {
    ++stallCloses;
    return 0;
}
MSP_ERROR_TYPE stall_deinit(MSP_HANDLE) {
    ++stallDeInits;
    return 0;
}
// The do-nothing table goes in first and the two counting functions after it; the other way round
// it would overwrite them. Buffers handed to this component bring no callback, which is what makes
// a node run into its timeout.
MSP_ERROR_TYPE stall_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    ++stallInits;
    MSP_setDoNothingOps(h);
    h->close = stall_close;
    h->deInit = stall_deinit;
    return 0;
}
// The row carries the name the nodes' encoder is looked up by, and the null pair ends the table.
const MSP_REGISTRY_ENTRY kStalled[] = {{"MSP.JPEGE", stall_init}, {nullptr, nullptr}};

// Both shots run on one board in a single run, each with a new rig and node, so anything the
// stalled shot left behind in the firmware would show in the second one.
TEST(JpegNodeBadInput, StalledEncoderEndsAfterOneSecondAndTheNextCaptureIsServed) {
    fwtest::Board b(jpege_node::board_options());
    Picture pic = jpege_test::make_picture(640, 480, 0);
    MSP_ERROR_TYPE stalled = 0xDEAD, next = 0xDEAD;
    uint64_t waitedMs = 0;
    bool released = false;
    std::vector<uint8_t> file;
    ASSERT_TRUE(on_board(b, [&] {
        for (int shot = 0; shot < 2; ++shot) {
            Rig r;
            Settings s;
            s.thumbFormat = 0;
            r.apply(s);
            Node mn("MSP.NODE.JPEGE", kMainMap, r);
            BUFMGR_FRAME* mainF = frame(r, 2, 640, 480, &pic);
            BUFMGR_FRAME* out = output(r, s.maxSize + 0x1000);
            r.put(kMainMap[3], mainF);
            r.put(kMainMap[4], out);
            // Installed after the node is opened and just before it runs, so the encoder started
            // for this shot is the stalled one.
            if (shot == 0) MSP_setTestRows(kStalled);
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            (shot == 0 ? stalled : next) = mn.run(r);
            if (shot == 0) {
                waitedMs = VKMM_OSAL_GetTimeInUnits(1000) - t0;
                // Taken out again at once, so the second shot gets the real encoder.
                MSP_setTestRows(nullptr);
                // The node itself must have emptied the main picture's slot, even though the
                // encode failed.
                released = !r.at(kMainMap[3]);
            } else {
                file = file_of(out);
            }
            // Only the output frame is given back here. Unlike the memory-input nodes, this node
            // releases its main frame itself, so releasing it again would be a double free.
            BufMgr_ReleaseFrame(out, &r.alloc);
            VKMM_OSAL_Free(out);
        }
    })) << b.console();
    EXPECT_EQ(stalled, 2u);
    EXPECT_TRUE(has(b.console(), "JPEG encoder main image timeout"));
    EXPECT_GE(waitedMs, 1000u);
    // The lower bound shows that the full second was waited, the upper one that it was waited once
    // and not again during the close.
    EXPECT_LT(waitedMs, 1100u);
    // One instance was started, and it was closed and deinitialised exactly once; the second shot
    // used the real encoder and adds nothing.
    EXPECT_EQ(stallInits, 1);
    EXPECT_EQ(stallCloses, 1);
    EXPECT_EQ(stallDeInits, 1);
    EXPECT_TRUE(released) << "the main frame is released";
    EXPECT_EQ(next, 0u) << b.console();
    jpege_test::Decoded d = jpege_test::decode(file);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.warnings, 0);
    EXPECT_GE(jpege_test::psnr(d.pic.y, pic.y), 35.0);
}

// The other nodes with the stalled encoder: each waits 1000 ms of board
// time, closes the instance and hands the set on without a file.
TEST(JpegNodeBadInput, StalledEncoderInTheOtherNodes) {
    Picture pic = jpege_test::make_picture(640, 480, 1), tpic = jpege_test::make_picture(160, 120, 0);
    Picture mpic = jpege_test::make_picture(64, 64, 1);
    // A lost thumbnail is no error for the set, so both thumbnail nodes report 0, while the main
    // node reports 2.
    struct C {
        const char* name;
        MSP_ERROR_TYPE status;
        const char* trace;
    } cases[] = {{"MSP.NODE.JPEGE_THUMB", 0, "JPEG encoder thumbnail timeout"},
                 {"MSP.NODE.IMG_JPEGE_THUMB", 0, "JPEG encoder thumbnail timeout"},
                 {"MSP.NODE.IMG_JPEGE", 2, "JPEG encoder main image timeout"}};
    for (const C& c : cases) {
        fwtest::Board b(jpege_node::board_options());
        // The counters are globals that keep their values from earlier cases and tests, so each
        // case starts them afresh.
        stallInits = stallCloses = stallDeInits = 0;
        MSP_ERROR_TYPE st = 0xDEAD;
        uint64_t waitedMs = 0;
        int data = 0;
        // Starts at 1 so that the expected 0 must come from the frame itself.
        uint32_t length = 1;
        bool yuvReleased = false;
        ASSERT_TRUE(on_board(b, [&] {
            Rig r;
            r.apply(Settings{});
            const bool thumb = strstr(c.name, "THUMB"), img = strstr(c.name, "IMG");
            const uint32_t* map = thumb ? (img ? kImgThumbMap : kThumbMap) : kImgMainMap;
            Node n(c.name, map, r);
            auto free_bytes = [] {
                Thalos_HeapStats hs{};
                Thalos_MemGetStats(nullptr, &hs);
                return hs.totalFreeSize;
            };
            // Measured with the rig and node already in place but before any frame exists, so a
            // return to this value means that all of the frame's memory is back.
            const size_t before = free_bytes();
            // The memory-input thumbnail node gets an empty 192 x 160 frame that config describes
            // anew; the camera's one gets a 160 x 120 picture in a frame 128 lines high, the next
            // multiple of 16.
            BUFMGR_FRAME* f = thumb ? frame(r, 2, img ? 192 : 160, img ? 160 : 128, img ? nullptr : &tpic)
                                    : frame(r, 13, 640, 480, &pic);
            BUFMGR_FRAME* out = thumb ? nullptr : output(r, 600 * 1024 + 0x1000);
            BUFMGR_FRAME* yuv = f;
            r.put(map[2], f);
            if (out) r.put(kImgMainMap[5], out);
            if (thumb && img) {
                // As in mem_run, config has to describe the frame before the picture is written at
                // its pitch.
                n.c()->config(n.h, 0, r.set);
                put_uyvy(f, mpic);
            }
            MSP_setTestRows(kStalled);
            const uint64_t t0 = VKMM_OSAL_GetTimeInUnits(1000);
            // The memory-input thumbnail node was configured above, so only process is left to
            // call; the others go through run().
            st = (thumb && img) ? n.c()->process(n.h, r.set, 0) : n.run(r);
            waitedMs = VKMM_OSAL_GetTimeInUnits(1000) - t0;
            MSP_setTestRows(nullptr);
            data = n.data();
            // The thumbnail nodes leave their result in the slot the picture came in, the
            // memory-input main node in its receiving slot.
            auto* left = static_cast<BUFMGR_FRAME*>(r.at(thumb ? map[2] : kImgMainMap[4]));
            // An empty slot counts as 1 and fails the check below: the frame must be there, with
            // length 0.
            length = left ? left->nValidWidth : 1;
            if (thumb && !img) {
                // the YUV thumbnail went back once and the JPEG buffer with it:
                // only the slot's record is left
                VKMM_OSAL_Free(left);
                // The slot must still hold the very record that was put in, and with that record
                // freed the heap must be back at its earlier level.
                yuvReleased = left == yuv && free_bytes() == before;
            } else {
                // The memory-input nodes do not release their input, so the test gives back both
                // the buffer and the record.
                BufMgr_ReleaseFrame(yuv, &r.alloc);
                VKMM_OSAL_Free(yuv);
            }
            if (out) {
                BufMgr_ReleaseFrame(out, &r.alloc);
                VKMM_OSAL_Free(out);
            }
        })) << b.console();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st, c.status) << b.console();
        EXPECT_TRUE(has(b.console(), c.trace));
        EXPECT_GE(waitedMs, 1000u);
        EXPECT_EQ(data, 1);
        EXPECT_EQ(length, 0u) << "no file";
        EXPECT_EQ(stallInits, 1);
        EXPECT_EQ(stallCloses, 1);
        EXPECT_EQ(stallDeInits, 1);
        // yuvReleased is set for this node alone; in the other cases the test did the releasing.
        if (!strcmp(c.name, "MSP.NODE.JPEGE_THUMB")) {
            EXPECT_TRUE(yuvReleased);
        }
    }
}

}  // namespace
