// The extra-data record writers, judged by a parser of the record chain
// written here from the documented record tables: which records a type
// mask gives and in which order, the status, window, region-list,
// histogram and blank payloads byte by byte, the region transform for
// every orientation word, and that no record ever crosses the end of the
// destination's extra-data area.
#include "omx_cam_extradata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extradata_chain.h"
#include "omx_cam_config.h"
#include "omx_iss_cam.h"

namespace {

using namespace extradata_chain;

bool zero(const uint8_t* p, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (p[i]) return false;
    return true;
}

// ---- a frame's inputs -----------------------------------------------------------------

constexpr size_t kFull = 116 + 56 + 3120 + 152 + 1068 + 56 + 20;  // every record and the terminator
constexpr uint8_t kFill = 0xEE;                                       // the buffer's bytes before the writers

// Where the configuration table keeps the stored OMX_IndexConfigCapturing
// structure's bEnabled (its byte 8), from the region's start.
uint32_t capturing_position() {
    const OMX_CAM_INDEX_ENTRY* row = CAM_CONFIG_TABLE;
    while (row->fpValidate && row->nIndex != OMX_IndexConfigCapturing) ++row;
    EXPECT_EQ(row->nIndex, uint32_t(OMX_IndexConfigCapturing));
    return row->nValueOffset + 8;
}

// The configuration tree (13628 bytes); derived positions from the start
// of the derived region, which begins at tree byte 6052.
struct Tree {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(13628, 0);
    uint8_t* sys() { return bytes.data() + 6052; }
    void derived32(uint32_t at, uint32_t v) { std::memcpy(sys() + at, &v, 4); }
};

struct Frame {
    Tree tree;
    // Context blocks: the SYS_CONFIG pointer, then the writers' inputs.
    std::vector<uint8_t> ctx1 = std::vector<uint8_t>(EXTRADATA_CONTEXT_INPUTS + sizeof(EXTRADATA_INPUTS), 0);
    std::vector<uint8_t> ctx2 = ctx1;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kFull + 64, kFill);
    EXTRADATA_DEST dest{640, 480, 0, 0, 640, 480, 0, nullptr, nullptr};
    uint32_t histogram[256];
    EXTRADATA_REQUEST req{};

    Frame() {
        uint8_t* s = tree.sys();
        std::memcpy(ctx1.data() + EXTRADATA_CONTEXT_SYS_CONFIG, &s, sizeof s);
        std::memcpy(ctx2.data() + EXTRADATA_CONTEXT_SYS_CONFIG, &s, sizeof s);
        for (uint32_t i = 0; i < 256; ++i) histogram[i] = 0x01000000u + i * 7;
        area(kFull);
        req.nFrameCounter = 1;
        req.pContext1 = ctx1.data();
        req.pContext2 = ctx2.data();
        req.pDest = &dest;
        req.pHistogram = histogram;
    }
    EXTRADATA_INPUTS& in1() { return *reinterpret_cast<EXTRADATA_INPUTS*>(ctx1.data() + EXTRADATA_CONTEXT_INPUTS); }
    EXTRADATA_INPUTS& in2() { return *reinterpret_cast<EXTRADATA_INPUTS*>(ctx2.data() + EXTRADATA_CONTEXT_INPUTS); }
    // An area of `size` bytes at the start of the buffer.
    void area(size_t size) {
        dest.pWritePos = buffer.data();
        dest.pEnd = buffer.data() + size;
        req.pWritePos = dest.pWritePos;
    }
    std::vector<Parsed> run(uint32_t mask) {
        req.nTypeMaskLow = mask;
        EXTRADATA_DISPATCH(&req);
        return parse(buffer.data(), size_t(dest.pEnd - buffer.data()));
    }
    size_t written() const { return size_t(req.pWritePos - buffer.data()); }
    const uint8_t* payload(const Parsed& r) const { return buffer.data() + r.at + 20; }
};

constexpr uint32_t bit(uint32_t b) { return 1u << b; }

// ---- which records ------------------------------------------------------------------------

TEST(ExtraDataRecords, MaskSelectsRecordsInAscendingOrder) {
    struct Row {
        const char* name;
        std::vector<uint32_t> bitsInSetOrder;
        uint32_t extraMask;  // bits that must be ignored
        std::vector<uint32_t> want;
        size_t bytes;
    };
    const Row rows[] = {
        {"mask 0", {}, 0, {0}, 20},
        {"bits 1 and 10", {1, 10}, 0, {0x7F000002, 0x7F00000B, 0}, 1204},
        {"bits 10 and 1", {10, 1}, 0, {0x7F000002, 0x7F00000B, 0}, 1204},
        {"bit 3 alone", {3}, 0, {0}, 20},
        {"bits without records", {3, 5, 6, 7, 9, 12, 13, 14, 15, 16}, 0, {0}, 20},
        {"bit 0 and bits above 16", {}, bit(0) | 0xFFFE0000u, {0}, 20},
        {"every bit", {16, 11, 8, 4, 2, 1, 10, 3}, bit(0) | bit(31), {0x7F000002, 0x7F000003, 0x7F000005, 0x7F000009,
                                                                       0x7F00000B, 0x7F00000C, 0},
         kFull},
        {"bits 4 and 8", {8, 4}, 0, {0x7F000005, 0x7F000009, 0}, 3120 + 152 + 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Frame f;
        uint32_t mask = row.extraMask;
        for (uint32_t b : row.bitsInSetOrder) mask |= bit(b);
        const std::vector<Parsed> recs = f.run(mask);
        EXPECT_EQ(types(recs), row.want);
        EXPECT_EQ(f.written(), row.bytes) << "the request's write position is just past the terminator";
        size_t sum = 0;
        for (const Parsed& r : recs) sum += r.size;
        EXPECT_EQ(sum, row.bytes);
        EXPECT_EQ(f.buffer[row.bytes], kFill) << "nothing after the terminator";
        for (const Parsed& r : recs) {
            const bool keeps = r.type == 0 || r.type == 0x7F000005;  // the region list and the terminator
            const uint8_t v[4] = {1, 1, 0, 0}, kept[4] = {kFill, kFill, kFill, kFill};
            EXPECT_EQ(std::memcmp(r.version, keeps ? kept : v, 4), 0) << "nVersion of type " << std::hex << r.type;
        }
    }
}

// ---- payloads -----------------------------------------------------------------------------

TEST(ExtraDataRecords, CameraStatusPayload) {
    Frame f;
    f.req.nFrameCounter = 0x12345678;
    f.dest.nOutWidth = 0x10000 + 1280;  // the record takes the low 16 bits
    f.dest.nOutHeight = 720;
    f.tree.derived32(0x38, 100);   // crop window left
    f.tree.derived32(0x3C, 50);    // top
    f.tree.derived32(0x40, 801);   // width
    f.tree.derived32(0x44, 601);   // height
    f.tree.derived32(0xC0, 90 << 6 | 0x3F);
    f.tree.derived32(0xC4, 0x123456);
    // The configuration region's stored capturing flag.
    f.tree.bytes[8 + capturing_position()] = 0x5A;
    EXTRADATA_INPUTS& in = f.in1();
    in.aStatus52[0] = 0xA1;
    in.aStatus52[1] = 0xA2;
    in.aStatus52[2] = 0xA3;
    in.nStatus56 = 0xB1B2B3B4;
    in.nStatus60 = 0xC1C2;
    in.nStatus62 = 0xD1;
    in.nStatus63 = 0xD2;
    in.nStatus64 = 0xE1E2;
    in.nStatus68 = 0xF1;
    in.nStatus72 = 0xF2;
    in.nStatus88 = 0xF3;
    f.in2().aStatus52[0] = 0x77;  // the second block does not feed the status record
    const std::vector<Parsed> recs = f.run(bit(1));
    ASSERT_EQ(types(recs), (std::vector<uint32_t>{0x7F000002, 0}));
    const uint8_t* p = f.payload(recs[0]);
    struct Field {
        uint32_t at, width, value;
    };
    const Field fields[] = {
        {0, 4, 96},          {4, 4, 1},           {8, 4, 1},          {12, 4, 0},         {16, 4, 1},
        {20, 4, 0x12345678}, {24, 4, 0},          {28, 2, 601},       {30, 2, 801},       {32, 2, 720},
        {34, 2, 1280},       {36, 2, 90},         {38, 2, 100 + 400}, {40, 2, 50 + 300},  {42, 2, 0x123456 >> 6},
        {52, 1, 0xA1},       {53, 1, 0xA2},       {54, 1, 0xA3},      {56, 4, 0xB1B2B3B4}, {60, 2, 0xC1C2},
        {62, 1, 0xD1},       {63, 1, 0xD2},       {64, 2, 0xE1E2},    {66, 2, 100},       {68, 1, 0xF1},
        {69, 1, 0x5A},       {70, 2, 1},          {72, 1, 0xF2},      {88, 1, 0xF3},
    };
    std::vector<bool> listed(96, false);
    for (const Field& fl : fields) {
        const uint32_t got = fl.width == 4 ? rd32(p, fl.at) : fl.width == 2 ? rd16(p, fl.at) : p[fl.at];
        EXPECT_EQ(got, fl.value) << "payload offset " << fl.at;
        for (uint32_t i = 0; i < fl.width; ++i) listed[fl.at + i] = true;
    }
    for (uint32_t i = 0; i < 96; ++i)
        if (!listed[i]) {
            EXPECT_EQ(p[i], 0) << "unlisted payload byte " << i;
        }
}

// The status record's configuration byte is the stored capturing flag.
TEST(ExtraDataRecords, ConfigurationByteIsTheCapturingFlag) {
    EXPECT_EQ(EXTRADATA_CONFIG_REGION_BYTE, capturing_position());
}

TEST(ExtraDataRecords, WindowPayload) {
    Frame f;
    f.in1().aWindow[0] = 10;
    f.in1().aWindow[1] = 20;
    f.in1().aWindow[2] = 0x8001;  // doubled into 16 bits: 2
    f.in1().aWindow[3] = 40;
    const std::vector<Parsed> recs = f.run(bit(2));
    ASSERT_EQ(types(recs), (std::vector<uint32_t>{0x7F000003, 0}));
    const uint8_t* p = f.payload(recs[0]);
    EXPECT_EQ(rd32(p, 0), 36u);
    EXPECT_EQ(rd32(p, 4), 0x00000101u) << "nVersion 1.1.0.0 again";
    EXPECT_EQ(rd32(p, 8), 1u) << "nPortIndex again";
    EXPECT_TRUE(zero(p, 12, 18));
    EXPECT_EQ(rd16(p, 18), 40) << "twice the second word";
    EXPECT_EQ(rd16(p, 20), 20) << "twice the first";
    EXPECT_EQ(rd16(p, 22), 2) << "twice the third";
    EXPECT_EQ(rd16(p, 24), 80) << "twice the fourth";
    EXPECT_TRUE(zero(p, 26, 36));
}

TEST(ExtraDataRecords, HistogramAndBlankPayloads) {
    Frame f;
    const std::vector<Parsed> recs = f.run(bit(8) | bit(10) | bit(11));
    ASSERT_EQ(types(recs), (std::vector<uint32_t>{0x7F000009, 0x7F00000B, 0x7F00000C, 0}));
    EXPECT_TRUE(zero(f.payload(recs[0]), 0, 132));
    EXPECT_TRUE(zero(f.payload(recs[2]), 0, 36));
    const uint8_t* h = f.payload(recs[1]);
    EXPECT_EQ(rd32(h, 0), 1048u);
    EXPECT_EQ(rd32(h, 4), 0x00000101u);
    EXPECT_EQ(rd32(h, 8), 1u);
    EXPECT_EQ(rd32(h, 12), 0u);
    EXPECT_EQ(rd32(h, 16), 256u) << "bin count";
    EXPECT_EQ(rd32(h, 20), 0u);
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(rd32(h, 24 + 4 * i), f.histogram[i]) << "bin " << i;

    Frame g;  // without a histogram block: the bins are zero
    g.req.pHistogram = nullptr;
    const std::vector<Parsed> r2 = g.run(bit(10));
    ASSERT_EQ(types(r2), (std::vector<uint32_t>{0x7F00000B, 0}));
    EXPECT_TRUE(zero(g.payload(r2[0]), 24, 1048));
}

// ---- the region list ----------------------------------------------------------------------

struct Entry {
    uint32_t size, port, zero12, confidence;
    uint8_t version[4];
    int32_t rect[4], angle;
    uint32_t further;
    bool restZero;
};
Entry entry(const uint8_t* payload, uint32_t i) {
    const uint8_t* e = payload + 20 + 88 * i;
    Entry x{rd32(e, 0), rd32(e, 8), rd32(e, 12), rd32(e, 16), {}, {}, int32_t(rd32(e, 36)), rd32(e, 48), false};
    std::memcpy(x.version, e + 4, 4);
    for (int k = 0; k < 4; ++k) x.rect[k] = int32_t(rd32(e, 20 + 4 * k));
    x.restZero = zero(e, 40, 48) && zero(e, 52, 88);
    return x;
}

TEST(ExtraDataRegions, CountZeroIsAWholeRecordOfZeroEntries) {
    Frame f;
    f.in1().nRegionCount = 3;  // the first block does not feed the list
    const std::vector<Parsed> recs = f.run(bit(4));
    ASSERT_EQ(types(recs), (std::vector<uint32_t>{0x7F000005, 0}));
    EXPECT_EQ(recs[0].size, 3120u);
    const uint8_t* p = f.payload(recs[0]);
    EXPECT_EQ(rd32(p, 0), 3100u);
    EXPECT_EQ(rd32(p, 4), 0x00000101u);
    EXPECT_EQ(rd32(p, 8), 1u);
    EXPECT_EQ(rd32(p, 12), 0u);
    EXPECT_EQ(rd16(p, 16), 0u) << "count";
    EXPECT_TRUE(zero(p, 18, 3100)) << "every entry zero";
}

TEST(ExtraDataRegions, EntryFields) {
    Frame f;
    EXTRADATA_INPUTS& in = f.in2();
    in.nRegionCount = 3;
    in.aRegions[0] = {10, 20, 30, 40, 270, 3, {}, 0xCAFE0001};
    in.aRegions[1] = {0, 0, 64, 64, 180, 0, {}, 2};
    in.aRegions[2] = {0, 0, 64, 64, 181, 10, {}, 3};
    in.aRegions[3] = {1, 1, 1, 1, 1, 1, {}, 4};  // beyond the count
    const std::vector<Parsed> recs = f.run(bit(4));
    ASSERT_EQ(types(recs), (std::vector<uint32_t>{0x7F000005, 0}));
    const uint8_t* p = f.payload(recs[0]);
    EXPECT_EQ(rd16(p, 16), 3u);
    const Entry e0 = entry(p, 0), e1 = entry(p, 1), e2 = entry(p, 2);
    for (const Entry& e : {e0, e1, e2}) {
        EXPECT_EQ(e.size, 88u);
        EXPECT_EQ(std::memcmp(e.version, "\x01\x01\x00\x00", 4), 0);
        EXPECT_EQ(e.port, 1u);
        EXPECT_EQ(e.zero12, 0u);
        EXPECT_TRUE(e.restZero);
    }
    EXPECT_EQ(e0.angle, -5898240) << "270 degrees is -90 in Q16";
    EXPECT_EQ(e0.confidence, 70u) << "score 3";
    EXPECT_EQ(e0.further, 0xCAFE0001u);
    EXPECT_EQ(e0.rect[0], 10);
    EXPECT_EQ(e0.rect[1], 20);
    EXPECT_EQ(e0.rect[2], 30);
    EXPECT_EQ(e0.rect[3], 40);
    EXPECT_EQ(e1.angle, 180 << 16) << "180 stays";
    EXPECT_EQ(e1.confidence, 100u);
    EXPECT_EQ(e2.angle, -179 * 65536);
    EXPECT_EQ(e2.confidence, 0u);
    EXPECT_TRUE(zero(p, 20 + 3 * 88, 3100)) << "entries beyond the count";
}

// The transform written from the documented formulas: scale, then the
// orientation code of the 16-entry table, then the code's placement.
struct Rect {
    int32_t l, t, w, h;
    bool operator==(const Rect&) const = default;
};
Rect expected(const EXTRADATA_DEST& d, Rect r) {
    const int32_t W = int32_t(d.nOutWidth), H = int32_t(d.nOutHeight);
    const int32_t sw = int32_t(d.nSrcWidth), sh = int32_t(d.nSrcHeight);
    Rect s{(r.l - d.nXOffset) * W / sw, (r.t - d.nYOffset) * H / sh, r.w * W / sw, r.h * H / sh};
    const int turns = int(d.nOrientation & 3), m2 = int(d.nOrientation >> 2 & 1), m3 = int(d.nOrientation >> 3 & 1);
    const int codes[16] = {0, 6, 4, 2, 1, 7, 5, 3, 2, 4, 6, 0, 3, 5, 7, 1};
    const int code = codes[turns * 4 + m2 * 2 + m3];
    int32_t w = s.w, h = s.h;
    if (code == 1 || code == 3 || code == 5 || code == 7) std::swap(w, h);
    switch (code) {
    case 0: return {s.l, s.t, w, h};
    case 1: return {H - w - s.t, s.l, w, h};
    case 2: return {W - w - s.l, H - h - s.t, w, h};
    case 3: return {s.t, W - h - s.l, w, h};
    case 4: return {W - w - s.l, s.t, w, h};
    case 5: return {s.t, s.l, w, h};
    case 6: return {s.l, H - h - s.t, w, h};
    default: return {H - w - s.t, W - h - s.l, w, h};
    }
}

Rect one_region(Frame& f, Rect r) {
    f.in2().nRegionCount = 1;
    f.in2().aRegions[0] = {r.l, r.t, r.w, r.h, 0, 0, {}, 0};
    const std::vector<Parsed> recs = f.run(bit(4));
    if (recs.empty() || recs[0].type != 0x7F000005) {
        ADD_FAILURE() << "no region list";
        return {};
    }
    const Entry e = entry(f.payload(recs[0]), 0);
    return {e.rect[0], e.rect[1], e.rect[2], e.rect[3]};
}

TEST(ExtraDataRegions, QuarterTurnOfTheDocumentedExample) {
    Frame f;
    f.dest.nOrientation = 1;  // one quarter turn, no mirror: code 1
    EXPECT_EQ(one_region(f, {10, 20, 30, 40}), (Rect{420, 10, 40, 30}));
}

TEST(ExtraDataRegions, EveryOrientationWord) {
    // The documented table: orientation code by (quarter turns x 4) +
    // (bit 2 x 2) + bit 3.
    const int codeAt[16] = {0, 6, 4, 2, 1, 7, 5, 3, 2, 4, 6, 0, 3, 5, 7, 1};
    // Where each code puts {10, 20, 30, 40} in a 640 x 480 output.
    const Rect byCode[8] = {
        {10, 20, 30, 40},    // 0: unchanged
        {420, 10, 40, 30},   // 1: H - width - top, left (width and height exchanged)
        {600, 420, 30, 40},  // 2: W - width - left, H - height - top
        {20, 600, 40, 30},   // 3: top, W - height - left
        {600, 20, 30, 40},   // 4: W - width - left, top
        {20, 10, 40, 30},    // 5: top, left
        {10, 420, 30, 40},   // 6: left, H - height - top
        {420, 600, 40, 30},  // 7: H - width - top, W - height - left
    };
    for (uint32_t word = 0; word < 16; ++word) {
        SCOPED_TRACE("orientation word " + std::to_string(word));
        Frame f;
        f.dest.nOrientation = word;
        const int code = codeAt[(word & 3) * 4 + (word >> 2 & 1) * 2 + (word >> 3 & 1)];
        EXPECT_EQ(one_region(f, {10, 20, 30, 40}), byCode[code]) << "code " << code;
        EXPECT_EQ(byCode[code], expected(f.dest, {10, 20, 30, 40}));
    }
    // Bits above 3 do not take part.
    Frame f;
    f.dest.nOrientation = 0xF0 | 1;
    EXPECT_EQ(one_region(f, {10, 20, 30, 40}), (Rect{420, 10, 40, 30}));
}

TEST(ExtraDataRegions, ScalingFromTheSourceWindow) {
    struct Row {
        const char* name;
        EXTRADATA_DEST dest;
        Rect in, want;
    };
    const Row rows[] = {
        {"half size with offsets", {320, 240, 100, 50, 1280, 960, 0, nullptr, nullptr}, {500, 450, 64, 32}, {100, 100, 16, 8}},
        {"towards zero", {100, 100, 0, 0, 300, 300, 0, nullptr, nullptr}, {-5, 5, 2, 299}, {-1, 1, 0, 99}},
        {"zero source width", {640, 480, 0, 0, 0, 480, 0, nullptr, nullptr}, {10, 20, 30, 40}, {0, 0, 0, 0}},
        {"zero source height", {640, 480, 0, 0, 640, 0, 1, nullptr, nullptr}, {10, 20, 30, 40}, {0, 0, 0, 0}},
        {"doubled, two turns and bit 2 (code 6)", {1280, 960, 0, 0, 640, 480, 2 | 4, nullptr, nullptr},
         {10, 20, 30, 40}, {20, 840, 60, 80}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Frame f;
        const EXTRADATA_DEST keep = f.dest;
        f.dest = row.dest;
        f.dest.pWritePos = keep.pWritePos;
        f.dest.pEnd = keep.pEnd;
        if (row.dest.nSrcWidth && row.dest.nSrcHeight) {
            EXPECT_EQ(expected(row.dest, row.in), row.want) << "the documented formulas";
        }
        EXPECT_EQ(one_region(f, row.in), row.want);
    }
}

TEST(ExtraDataRegions, CountsAbove35GiveThe35ThatFit) {
    for (uint32_t count : {35u, 36u, 100u, 255u, 0xFFFFu}) {
        SCOPED_TRACE("count " + std::to_string(count));
        Frame f;
        f.in2().nRegionCount = uint16_t(count);
        for (uint32_t i = 0; i < 35; ++i) f.in2().aRegions[i] = {int32_t(i), 0, 1, 1, 0, 0, {}, 0x100 + i};
        const std::vector<Parsed> recs = f.run(bit(4) | bit(8));
        ASSERT_EQ(types(recs), (std::vector<uint32_t>{0x7F000005, 0x7F000009, 0}));
        const uint8_t* p = f.payload(recs[0]);
        EXPECT_EQ(rd16(p, 16), 35u);
        for (uint32_t i = 0; i < 35; ++i) {
            const Entry e = entry(p, i);
            ASSERT_EQ(e.size, 88u) << "entry " << i;
            ASSERT_EQ(e.further, 0x100 + i) << "entry " << i;
        }
        EXPECT_TRUE(zero(f.payload(recs[1]), 0, 132)) << "the next record is whole";
    }
}

// ---- the area -----------------------------------------------------------------------------

// Each record in an area just large enough for it and the terminator, and
// one byte short: then only the terminator.
TEST(ExtraDataArea, RecordOnlyWithRoomForTheTerminator) {
    struct Row {
        uint32_t bit, type, size;
    };
    const Row rows[] = {{1, 0x7F000002, 116}, {2, 0x7F000003, 56},   {4, 0x7F000005, 3120},
                        {8, 0x7F000009, 152}, {10, 0x7F00000B, 1068}, {11, 0x7F00000C, 56}};
    for (const Row& row : rows) {
        for (uint32_t shortBy : {0u, 1u}) {
            SCOPED_TRACE("type " + std::to_string(row.type - 0x7F000000) + " short by " + std::to_string(shortBy));
            Frame f;
            const size_t area = row.size + 20 - shortBy;
            f.area(area);
            const std::vector<Parsed> recs = f.run(bit(row.bit));
            const std::vector<uint32_t> want = shortBy ? std::vector<uint32_t>{0} : std::vector<uint32_t>{row.type, 0};
            EXPECT_EQ(types(recs), want);
            EXPECT_EQ(f.written(), shortBy ? 20u : row.size + 20);
            for (size_t i = f.written(); i < f.buffer.size(); ++i) ASSERT_EQ(f.buffer[i], kFill) << "byte " << i;
        }
    }
    // The terminator alone: 20 bytes suffice, 19 get nothing.
    for (size_t area : {20u, 19u, 0u}) {
        SCOPED_TRACE("area " + std::to_string(area));
        Frame f;
        f.area(area);
        const std::vector<Parsed> recs = f.run(bit(1) | bit(10));
        const std::vector<uint32_t> want = area >= 20 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{};
        EXPECT_EQ(types(recs), want);
        EXPECT_EQ(f.written(), area >= 20 ? 20u : 0u);
        for (size_t i = f.written(); i < f.buffer.size(); ++i) ASSERT_EQ(f.buffer[i], kFill) << "byte " << i;
    }
}

// Every area size from 0 to the size of every record together: nothing is
// written past the end, the chain parses, and the terminator is there
// whenever 20 bytes fit.
TEST(ExtraDataArea, EveryAreaSize) {
    Frame f;
    f.in2().nRegionCount = 200;
    const uint32_t all = 0x1FFFEu;
    for (size_t area = 0; area <= kFull; ++area) {
        std::fill(f.buffer.begin(), f.buffer.end(), kFill);
        f.area(area);
        const std::vector<Parsed> recs = f.run(all);
        for (size_t i = area; i < f.buffer.size(); ++i)
            ASSERT_EQ(f.buffer[i], kFill) << "area " << area << ": byte " << i << " written past the end";
        if (area < 20) {
            ASSERT_EQ(f.written(), 0u) << "area " << area;
            continue;
        }
        ASSERT_FALSE(recs.empty()) << "area " << area;
        ASSERT_EQ(recs.back().type, 0u) << "area " << area << ": no terminator";
        ASSERT_EQ(f.written(), recs.back().at + 20) << "area " << area;
        ASSERT_LE(f.written(), area);
        if (area == kFull) {
            ASSERT_EQ(recs.size(), 7u) << "every record in the full area";
        }
    }
}

// Without a destination the writers know no end: nothing is written.
TEST(ExtraDataArea, NoDestinationWritesNothing) {
    Frame f;
    f.req.pDest = nullptr;
    f.req.nTypeMaskLow = 0x1FFFE;
    EXTRADATA_DISPATCH(&f.req);
    EXPECT_EQ(f.req.pWritePos, f.buffer.data());
    for (uint8_t b : f.buffer) ASSERT_EQ(b, kFill);
    EXTRADATA_DISPATCH(nullptr);  // and no request is no harm
}

// The pipes hand the writers the camera's owner data (buffer-set entries 0
// and 1) as their context blocks: the configuration they read is the owner
// data's pSysConfig (read as the block's first word it was a counter,
// which the node followed as an address), and their inputs lie inside it.
TEST(ExtraDataContext, TheOwnerDataIsTheContextBlock) {
    auto od = std::make_unique<OWNER_DATA>();
    std::memset(od.get(), 0, sizeof *od);
    std::vector<uint8_t> sys(0x2000);
    od->nConfigCounter = 5;
    od->pSysConfig = sys.data();
    od->tExtraDataInputs.nRegionCount = 7;
    const uint8_t* ctx = reinterpret_cast<const uint8_t*>(od.get());
    EXPECT_EQ(EXTRADATA_ContextSysConfig(ctx), sys.data());
    const EXTRADATA_INPUTS* in = EXTRADATA_ContextInputs(ctx);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->nRegionCount, 7u);
    EXPECT_LE(reinterpret_cast<const uint8_t*>(in + 1), ctx + sizeof(OWNER_DATA)) << "the inputs inside the block";
}

}  // namespace
