// The video elementary-stream framers: the stream-kind probe, each kind's
// frame boundaries, key flags and picture size, the whole-file index
// against ffprobe's packets of ffmpeg- and x264-made streams, malformed
// streams, and a bounded seeded mutation run over the probe and framers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "source_rig.h"
#include "video_framer.h"

namespace {

using namespace srcrig;
using namespace vframer;

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Indexes `data` as the parser does, in blocks of `work` bytes.
std::vector<FrameEntry> index_of(CVideoFramer& f, const Bytes& data, uint32_t work, HRESULT* hr = nullptr) {
    std::vector<FrameEntry> idx;
    uint32_t largest = 0;
    const HRESULT r = BuildFrameIndex(
        f, data.size(), work,
        [&](uint64_t at, uint32_t n, uint8_t* dst) {
            const uint32_t got = uint32_t(std::min<uint64_t>(n, data.size() - at));
            memcpy(dst, data.data() + at, got);
            return got;
        },
        &idx, &largest);
    if (hr) *hr = r;
    return idx;
}

TEST(VideoProbe, StreamKindsByTheirFirstBytes) {
    Board b;
    auto pad = [](Bytes v) {
        v.resize(std::max<size_t>(v.size(), 16), 0x55);
        return v;
    };
    struct Case {
        Bytes data;
        uint32_t kind;
    } cases[] = {
        {pad({0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0xB0, 0, 0, 1, 0xB6}), kH264},   // MPEG-4 headers later
        {pad({0x11, 0, 0, 1, 0x67, 0x42, 0x22, 0, 0, 1, 0x68, 0x33}), kH264},   // only 00 00 01 + NAL headers
        {pad({5, 0, 0, 0xC5, 0x04, 0, 0, 0}), kTvc1},
        {pad({0, 0, 1, 0xB3, 0x16, 0}), kMp2v},
        {pad({0, 0, 1, 0xB0, 1}), kMp4v},
        {pad({0x33, 0, 0, 1, 0xB6, 1}), kMp4v},
        {pad({0, 0, 1, 0x00, 1}), kMp4v},
        {pad({0, 0, 0x80, 0x02, 0x08}), kH263},
        {pad({1, 2, 3, 4, 5, 6}), 0},
        {Bytes{0, 0, 0, 1, 0x67, 0, 0, 0, 0, 0}, 0},   // 10 bytes
    };
    for (const Case& c : cases) EXPECT_EQ(ProbeStreamKind(c.data.data(), uint32_t(c.data.size())), c.kind);
    EXPECT_FALSE(CreateVideoFramer(0));
    EXPECT_TRUE(CreateVideoFramer(MAKEFOURCC('h', '2', '6', '4')));
}

TEST(VideoFramers, BoundariesKeysAndSizesOfEachKind) {
    Board b;
    VIDEOINFOHEADER vih;
    VideoFrameInfo fi;
    // H.263: source format 1 is 128 x 96; formats 0, 6 and 7 are passed over.
    {
        CH263Framer f;
        for (uint8_t bad : {0, 6, 7}) {
            const Bytes d = {0, 0, 0x80, 0x02, uint8_t(bad << 2), 0x77, 0, 0, 0x80, 0x02, uint8_t(1 << 2 | 2), 0x11};
            ASSERT_EQ(f.GetMediaFormat(d.data(), uint32_t(d.size()), &vih), 0) << int(bad);
            EXPECT_EQ(vih.bmiHeader.biWidth, 128);
            EXPECT_EQ(vih.bmiHeader.biHeight, 96);
            EXPECT_EQ(vih.bmiHeader.biCompression, kH263);
            ASSERT_EQ(f.FindNextFrame(d.data(), uint32_t(d.size()), &fi), 0);
            EXPECT_EQ(fi.length, 6u);
            EXPECT_EQ(fi.nonKey, 0);
            // No third code closes the second picture.
            EXPECT_EQ(f.FindNextFrame(d.data() + 6, uint32_t(d.size() - 6), &fi), 1);
        }
        const Bytes inter = {0, 0, 0x80, 0x02, 0x0A, 9, 9, 0, 0, 0x80, 0, 0};
        ASSERT_EQ(f.FindNextFrame(inter.data(), uint32_t(inter.size()), &fi), 0);
        EXPECT_EQ(fi.nonKey, 1);
    }
    // H.264: SPS (176 x 144, baseline), PPS, IDR slice, then a P slice.
    {
        const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xF4, 0x16, 0x27, 0x20};
        const Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
        const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43};
        const Bytes p = {0, 0, 0, 1, 0x41, 0x9A, 0x22, 0x11};
        const Bytes s = cat({sps, pps, idr, p, p});
        CH264Framer f;
        ASSERT_EQ(f.GetMediaFormat(s.data(), uint32_t(s.size()), &vih), 0);
        EXPECT_EQ(vih.bmiHeader.biWidth, 176);
        EXPECT_EQ(vih.bmiHeader.biHeight, 144);
        ASSERT_EQ(f.FindNextFrame(s.data(), uint32_t(s.size()), &fi), 0);
        EXPECT_EQ(fi.frame, s.data());
        EXPECT_EQ(fi.length, sps.size() + pps.size() + idr.size());
        EXPECT_EQ(fi.nonKey, 0);
        const uint32_t at = fi.length;
        ASSERT_EQ(f.FindNextFrame(s.data() + at, uint32_t(s.size() - at), &fi), 0);
        EXPECT_EQ(fi.length, p.size());
        EXPECT_EQ(fi.nonKey, 1);
        // A slice then a non-VCL unit: the frame ends in front of the unit.
        const Bytes q = cat({p, pps});
        ASSERT_EQ(f.FindNextFrame(q.data(), uint32_t(q.size()), &fi), 0);
        EXPECT_EQ(fi.length, p.size());
        // The index of a stream without a closing unit keeps its last frame.
        CH264Framer g;
        const auto idx = index_of(g, s, 4096);
        ASSERT_EQ(idx.size(), 3u);
        EXPECT_EQ(idx[2].length, p.size());
        EXPECT_EQ(idx[2].offset, s.size() - p.size());
        EXPECT_EQ(idx[2].nonKey, 1);
    }
    // MPEG-2: the sequence header gives the size; a sequence end code ends the last frame at the code.
    {
        const Bytes seq = {0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
        const Bytes pic = {0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x22};   // an I picture
        const Bytes p_pic = {0, 0, 1, 0x00, 0x00, 0x10, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x22};
        const Bytes end = {0, 0, 1, 0xB7};
        const Bytes s = cat({seq, pic, p_pic, end});
        CMpeg2Framer f;
        ASSERT_EQ(f.GetMediaFormat(s.data(), uint32_t(s.size()), &vih), 0);
        EXPECT_EQ(vih.bmiHeader.biWidth, 176);
        EXPECT_EQ(vih.bmiHeader.biHeight, 144);
        ASSERT_EQ(f.FindNextFrame(s.data(), uint32_t(s.size()), &fi), 0);
        EXPECT_EQ(fi.length, seq.size() + pic.size());
        EXPECT_EQ(fi.nonKey, 0);
        const uint32_t at = fi.length;
        ASSERT_EQ(f.FindNextFrame(s.data() + at, uint32_t(s.size() - at), &fi), 0);
        EXPECT_EQ(fi.length, p_pic.size());
        EXPECT_EQ(fi.nonKey, 1);
        // The end code alone, no picture: its four bytes.
        ASSERT_EQ(f.FindNextFrame(end.data(), 4, &fi), 0);
        EXPECT_EQ(fi.length, 4u);
    }
    // RCV: the first frame is 44 bytes longer than its size field, later ones 8.
    {
        Bytes hdr(36, 0);
        hdr[0] = 2, hdr[3] = 0xC5, hdr[4] = 4, hdr[12] = 144, hdr[16] = 176, hdr[20] = 0x0C;
        auto frame = [](uint32_t n, bool key) {
            Bytes f = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(key ? 0x80 : 0), 0, 0, 0, 0};
            f.resize(8 + n, 0x42);
            return f;
        };
        const Bytes s = cat({hdr, frame(100, true), frame(50, false)});
        CRcvFramer f;
        ASSERT_EQ(f.GetMediaFormat(s.data(), uint32_t(s.size()), &vih), 0);
        EXPECT_EQ(vih.bmiHeader.biWidth, 176);
        EXPECT_EQ(vih.bmiHeader.biHeight, 144);
        EXPECT_EQ(vih.bmiHeader.biCompression, kTvc1);
        ASSERT_EQ(f.FindNextFrame(s.data(), uint32_t(s.size()), &fi), 0);
        EXPECT_EQ(fi.length, 144u);
        ASSERT_EQ(f.FindNextFrame(s.data() + 144, uint32_t(s.size() - 144), &fi), 0);
        EXPECT_EQ(fi.length, 58u);
        // A size past the bytes given is no whole frame.
        EXPECT_EQ(f.FindNextFrame(s.data() + 144, 57, &fi), 1);
        f.Reset();
        EXPECT_EQ(f.FindNextFrame(s.data(), 143, &fi), 1);
        EXPECT_EQ(f.GetMediaFormat(s.data(), 35, &vih), 1);
    }
    // MPEG-4: the VOL's size; a non-rectangular shape or a resolution of 0 is refused.
    {
        auto vol = [](uint32_t shape, uint32_t resolution) {
            std::vector<int> bits;
            auto put = [&](uint32_t v, int n) {
                for (int i = n - 1; i >= 0; --i) bits.push_back(int(v >> i & 1));
            };
            put(0, 1), put(1, 8), put(0, 1), put(1, 4), put(0, 1), put(shape, 2), put(1, 1), put(resolution, 16);
            put(1, 1), put(0, 1), put(1, 1), put(352, 13), put(1, 1), put(288, 13), put(1, 1);
            while (bits.size() % 8) bits.push_back(0);
            Bytes out = {0, 0, 1, 0x20};
            for (size_t i = 0; i < bits.size(); i += 8) {
                uint8_t v = 0;
                for (int k = 0; k < 8; ++k) v = uint8_t(v << 1 | bits[i + k]);
                out.push_back(v);
            }
            return out;
        };
        CMpeg4Framer f;
        const Bytes good = vol(0, 30);
        ASSERT_EQ(f.GetMediaFormat(good.data(), uint32_t(good.size()), &vih), 0);
        EXPECT_EQ(vih.bmiHeader.biWidth, 352);
        EXPECT_EQ(vih.bmiHeader.biHeight, 288);
        for (const Bytes& bad : {vol(1, 30), vol(0, 0), Bytes(good.begin(), good.end() - 3)})
            EXPECT_EQ(f.GetMediaFormat(bad.data(), uint32_t(bad.size()), &vih), 1);
        // VOPs: I then B; a group of VOPs ends the B frame.
        const Bytes s = {0, 0, 1, 0xB6, 0x10, 1, 2, 3, 4, 0, 0, 1, 0xB6, 0x90, 5, 6, 7, 8, 0, 0, 1, 0xB3, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(f.FindNextFrame(s.data(), uint32_t(s.size()), &fi), 0);
        EXPECT_EQ(fi.length, 9u);
        EXPECT_EQ(fi.nonKey, 0);
        ASSERT_EQ(f.FindNextFrame(s.data() + 9, uint32_t(s.size() - 9), &fi), 0);
        EXPECT_EQ(fi.length, 9u);
        EXPECT_EQ(fi.nonKey, 2);
    }
}

// A stream ffmpeg makes from testsrc with `encode`: the framer's kind,
// picture size and whole-file index equal ffprobe's packets.
struct StreamCase {
    const char* name;
    const char* encode;   // ffmpeg output options
    uint32_t kind;
    int width, height;
    bool keys_from_frames = false;   // ffprobe marks every H.263 packet a key: its pictures tell
};

void ExpectIndexEqualsFfprobesPackets(Board& b, const StreamCase& c) {
    const std::string out = b.host(c.name);
    int st = -1;
    run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
            ":rate=25 -frames:v 13 -pix_fmt yuv420p " + c.encode + " " + out + " 2>&1",
        &st);
    ASSERT_EQ(st, 0) << c.name;
    const Bytes data = slurp(out);
    auto want = ffprobe_video_packets(out);
    ASSERT_EQ(want.size(), 13u) << c.name;
    if (c.keys_from_frames) {
        const std::string types = run("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + out);
        for (size_t i = 0, at = 0; i < want.size() && at < types.size(); ++i, at = types.find('\n', at) + 1)
            want[i].key = types[at] == 'I';
    }
    ASSERT_EQ(ProbeStreamKind(data.data(), uint32_t(std::min<size_t>(data.size(), 512 * 1024))), c.kind) << c.name;
    auto f = CreateVideoFramer(c.kind);
    VIDEOINFOHEADER vih;
    ASSERT_EQ(f->GetMediaFormat(data.data(), uint32_t(data.size()), &vih), 0) << c.name;
    EXPECT_EQ(vih.bmiHeader.biWidth, c.width) << c.name;
    EXPECT_EQ(vih.bmiHeader.biHeight, c.height) << c.name;
    // A small work buffer: frames grow it.
    auto g = CreateVideoFramer(c.kind);
    const auto idx = index_of(*g, data, 2048);
    ASSERT_EQ(idx.size(), want.size()) << c.name;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(idx[i].offset, uint64_t(want[i].pos)) << c.name << " frame " << i;
        EXPECT_EQ(idx[i].length, uint32_t(want[i].size)) << c.name << " frame " << i;
        EXPECT_EQ(idx[i].nonKey == 0, want[i].key) << c.name << " frame " << i;
    }
}

TEST(VideoFramers, TheIndexOfMadeStreamsEqualsFfprobesPackets) {
    Board b;
    const StreamCase cases[] = {
        {"ip.264", "-c:v libx264 -preset ultrafast -bf 0 -g 6 -f h264", kH264, 176, 144},
        {"bf.264", "-c:v libx264 -preset fast -bf 2 -g 8 -f h264", kH264, 320, 240},
        {"hd.264", "-c:v libx264 -preset ultrafast -g 4 -f h264", kH264, 1920, 1088},
        // Four slices a picture: one frame each, as ffprobe's packets.
        {"sl.264", "-c:v libx264 -preset ultrafast -slices 4 -bf 0 -g 6 -f h264", kH264, 320, 240},
        {"slb.264", "-c:v libx264 -preset fast -slices 4 -bf 2 -g 8 -f h264", kH264, 176, 144},
        {"a.263", "-c:v h263 -g 5 -f h263", kH263, 176, 144, true},
        {"a.m4v", "-c:v mpeg4 -bf 2 -g 6 -f m4v", kMp4v, 320, 240},
        {"a.m2v", "-c:v mpeg2video -bf 2 -g 6 -f mpeg2video", kMp2v, 352, 288},
    };
    for (const StreamCase& c : cases) ExpectIndexEqualsFfprobesPackets(b, c);
}

// Slices whose pictures the later header fields tell apart: every picture
// an IDR picture (their slices differ in idr_pic_id), and interlaced
// coding (no frame-only flag; each frame slice carries a bottom-field
// POC delta).
TEST(VideoFramers, TheIndexOfIntraAndInterlacedSliceStreamsEqualsFfprobesPackets) {
    Board b;
    const StreamCase cases[] = {
        {"sli.264", "-c:v libx264 -preset ultrafast -slices 3 -g 1 -f h264", kH264, 176, 144},
        {"slf.264", "-c:v libx264 -preset fast -slices 4 -bf 2 -g 8 -flags +ildct+ilme -f h264", kH264, 352, 288},
    };
    for (const StreamCase& c : cases) ExpectIndexEqualsFfprobesPackets(b, c);
}

// The units of a byte stream: each unit's first byte (its leading zeros
// and start code included) and its length.
std::vector<std::pair<size_t, size_t>> units_of(const Bytes& d) {
    std::vector<size_t> starts;
    for (size_t k = 2; k < d.size(); ++k) {
        if (d[k] != 1 || d[k - 1] != 0 || d[k - 2] != 0) continue;
        size_t at = k - 2;
        while (at > 0 && d[at - 1] == 0 && (starts.empty() || at - 1 > starts.back())) --at;
        starts.push_back(at);
    }
    std::vector<std::pair<size_t, size_t>> v;
    for (size_t i = 0; i < starts.size(); ++i)
        v.push_back({starts[i], (i + 1 < starts.size() ? starts[i + 1] : d.size()) - starts[i]});
    return v;
}

// Pictures that lost slices, as a lossy channel leaves them: ffprobe's
// packets of the whole stream tell which picture each slice belongs to;
// every even picture keeps its first two slices, every odd one its last
// two, so the kept slices of the next picture start past those of the one
// before and only the frame number, picture order count or IDR picture id
// tell the pictures apart. Each frame must hold one picture's kept units.
TEST(VideoFramers, PicturesThatLostSlicesStayApart) {
    Board b;
    struct Case {
        const char* name;
        const char* encode;
    } cases[] = {
        {"fn.264", "-preset ultrafast -bf 0 -g 30"},                                // frame_num
        {"poc.264", "-preset fast -bf 2 -g 30 -x264-params b-pyramid=none"},         // pic_order_cnt_lsb of B pairs
        {"idr.264", "-preset ultrafast -g 1"},                                       // idr_pic_id
        {"mbaff.264", "-preset fast -bf 2 -g 30 -flags +ildct+ilme -x264-params b-pyramid=none"},
    };
    for (const Case& c : cases) {
        const std::string out = b.host(c.name);
        int st = -1;
        run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 12 -pix_fmt yuv420p "
                        "-c:v libx264 -slices 4 ") +
                c.encode + " -f h264 " + out + " 2>&1",
            &st);
        ASSERT_EQ(st, 0) << c.name;
        const Bytes whole = slurp(out);
        const auto packets = ffprobe_video_packets(out);
        ASSERT_EQ(packets.size(), 12u) << c.name;
        const auto units = units_of(whole);
        Bytes cut;
        std::vector<std::pair<size_t, size_t>> want;   // offset and length of each picture's kept bytes
        for (size_t p = 0; p < packets.size(); ++p) {
            const size_t from = size_t(packets[p].pos), to = from + size_t(packets[p].size);
            const size_t begin = cut.size();
            int slice = 0;
            for (const auto& [at, len] : units) {
                if (at < from || at >= to) continue;
                ASSERT_LE(at + len, to) << c.name;
                size_t hdr = at;
                while (whole[hdr] == 0) ++hdr;
                const uint8_t type = whole[hdr + 1] & 0x1F;
                if (type == 1 || type == 5) {
                    const bool keep = p % 2 == 0 ? slice < 2 : slice >= 2;
                    ++slice;
                    if (!keep) continue;
                }
                cut.insert(cut.end(), whole.begin() + long(at), whole.begin() + long(at + len));
            }
            ASSERT_EQ(slice, 4) << c.name << " picture " << p;
            want.push_back({begin, cut.size() - begin});
        }
        for (uint32_t work : {64u, 4096u}) {
            CH264Framer f;
            const auto idx = index_of(f, cut, work);
            ASSERT_EQ(idx.size(), want.size()) << c.name << " work " << work;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(idx[i].offset, want[i].first) << c.name << " work " << work << " frame " << i;
                EXPECT_EQ(idx[i].length, want[i].second) << c.name << " work " << work << " frame " << i;
                EXPECT_EQ(idx[i].nonKey == 0, packets[i].key) << c.name << " work " << work << " frame " << i;
            }
        }
    }
}

// Writes a unit's payload bit by bit, with Exp-Golomb codes, and gives it
// behind a start code with emulation prevention.
class UnitWriter {
public:
    explicit UnitWriter(uint8_t header) : m_header(header) {}
    UnitWriter& u(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) m_bits.push_back(int(v >> i & 1));
        return *this;
    }
    UnitWriter& ue(uint32_t v) {
        const uint64_t x = uint64_t(v) + 1;
        int n = 0;
        while (x >> (n + 1)) ++n;
        u(0, n);
        for (int i = n; i >= 0; --i) m_bits.push_back(int(x >> i & 1));
        return *this;
    }
    UnitWriter& se(int32_t v) { return ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
    Bytes bytes() const {
        std::vector<int> bits = m_bits;
        bits.push_back(1);   // the stop bit
        while (bits.size() % 8) bits.push_back(0);
        Bytes payload = {m_header};
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t v = 0;
            for (int k = 0; k < 8; ++k) v = uint8_t(v << 1 | bits[i + k]);
            payload.push_back(v);
        }
        payload.insert(payload.end(), {0x5A, 0xA5, 0x5A});   // stands for the slice data
        Bytes out = {0, 0, 0, 1};
        int zeros = 0;
        for (uint8_t c : payload) {
            if (zeros >= 2 && c <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = c == 0 ? zeros + 1 : 0;
            out.push_back(c);
        }
        return out;
    }

private:
    uint8_t m_header;
    std::vector<int> m_bits;
};

// Picture boundaries the first macroblock cannot show: every slice of a
// case starts past the one before, and the slices split into pictures
// only where a field the syntax keeps equal across one picture differs.
// The streams are built bit by bit, for the codings no encoder at hand
// writes (picture order count type 1, field pictures), and read through
// work buffers that cut the slice headers at every length.
TEST(VideoFramers, SliceHeaderFieldsTellPicturesApart) {
    Board b;
    struct Slice {
        uint32_t frameNum = 0;
        int field = -1;   // -1: a frame; 0 top field; 1 bottom field
        int idrPicId = -1;   // -1: not IDR
        uint32_t pocLsb = 0;
        int32_t delta[2] = {0, 0};
        bool newPicture = false;   // what the syntax makes of it
    };
    struct Case {
        const char* name;
        uint32_t pocType;
        bool bottomPoc;   // the bottom field's POC fields in frame slices
        bool frameOnly;
        std::vector<Slice> slices;
    };
    auto s = [](uint32_t fn, uint32_t lsb, int32_t d0, int32_t d1, bool fresh) {
        Slice v;
        v.frameNum = fn, v.pocLsb = lsb, v.delta[0] = d0, v.delta[1] = d1, v.newPicture = fresh;
        return v;
    };
    auto field = [](int bottom, uint32_t fn, bool fresh) {
        Slice v;
        v.field = bottom, v.frameNum = fn, v.newPicture = fresh;
        return v;
    };
    auto idr = [](int id, bool fresh) {
        Slice v;
        v.idrPicId = id, v.newPicture = fresh;
        return v;
    };
    const Case cases[] = {
        {"one picture", 0, true, true, {s(3, 5, 1, 0, true), s(3, 5, 1, 0, false), s(3, 5, 1, 0, false)}},
        {"frame_num", 2, false, true, {s(1, 0, 0, 0, true), s(2, 0, 0, 0, true), s(2, 0, 0, 0, false)}},
        {"pic_order_cnt_lsb", 0, false, true, {s(4, 2, 0, 0, true), s(4, 2, 0, 0, false), s(4, 6, 0, 0, true)}},
        {"delta_pic_order_cnt_bottom", 0, true, true, {s(4, 2, 0, 0, true), s(4, 2, -1, 0, true), s(4, 2, -1, 0, false)}},
        {"delta_pic_order_cnt[0]", 1, false, true, {s(7, 0, 2, 0, true), s(7, 0, 2, 0, false), s(7, 0, 4, 0, true)}},
        {"delta_pic_order_cnt[1]", 1, true, true, {s(7, 0, 2, 1, true), s(7, 0, 2, -3, true), s(7, 0, 2, -3, false)}},
        {"field pair", 2, false, false,
         {field(0, 9, true), field(0, 9, false), field(1, 9, true), field(1, 9, false), field(-1, 9, true)}},
        {"idr_pic_id", 2, false, true, {idr(0, true), idr(0, false), idr(1, true), idr(1, false), idr(0, true)}},
    };
    for (const Case& c : cases) {
        UnitWriter sps(0x67);
        sps.u(66, 8).u(0, 8).u(30, 8).ue(0).ue(0).ue(c.pocType);   // baseline, level 3, 4-bit frame_num
        if (c.pocType == 0) sps.ue(0);                             // 4-bit pic_order_cnt_lsb
        if (c.pocType == 1) sps.u(0, 1).se(0).se(0).ue(0);
        sps.ue(1).u(0, 1).ue(21).ue(c.frameOnly ? 17 : 8).u(c.frameOnly, 1);   // 352 x 288
        if (!c.frameOnly) sps.u(0, 1);
        sps.u(1, 1).u(0, 1).u(0, 1);
        UnitWriter pps(0x68);
        pps.ue(0).ue(0).u(0, 1).u(c.bottomPoc, 1).ue(0).ue(0).ue(0).u(0, 1).u(0, 2).se(0).se(0).se(0).u(1, 1).u(0, 1).u(0, 1);
        Bytes stream = cat({sps.bytes(), pps.bytes()});
        std::vector<std::pair<size_t, size_t>> want;
        uint32_t mb = 0;
        for (const Slice& sl : c.slices) {
            const bool is_idr = sl.idrPicId >= 0;
            UnitWriter w(is_idr ? 0x65 : 0x01);   // the others are not references: one frame_num may repeat
            w.ue(mb).ue(is_idr ? 7 : 5).ue(0).u(sl.frameNum, 4);
            mb += 11;
            if (!c.frameOnly) {
                w.u(sl.field >= 0, 1);
                if (sl.field >= 0) w.u(uint32_t(sl.field), 1);
            }
            if (is_idr) w.ue(uint32_t(sl.idrPicId));
            if (c.pocType == 0) {
                w.u(sl.pocLsb, 4);
                if (c.bottomPoc && sl.field < 0) w.se(sl.delta[0]);
            } else if (c.pocType == 1) {
                w.se(sl.delta[0]);
                if (c.bottomPoc && sl.field < 0) w.se(sl.delta[1]);
            }
            const Bytes unit = w.bytes();
            if (sl.newPicture && !want.empty()) want.push_back({stream.size(), 0});
            if (want.empty()) want.push_back({0, 0});
            stream.insert(stream.end(), unit.begin(), unit.end());
            want.back().second = stream.size() - want.back().first;
        }
        for (uint32_t work = 8; work <= stream.size() + 8; ++work) {
            CH264Framer f;
            const auto idx = index_of(f, stream, work);
            ASSERT_EQ(idx.size(), want.size()) << c.name << " work " << work;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(idx[i].offset, want[i].first) << c.name << " work " << work << " frame " << i;
                EXPECT_EQ(idx[i].length, want[i].second) << c.name << " work " << work << " frame " << i;
            }
        }
    }
}

// Malformed streams: refused or skipped, never a read past the bytes given
// (each case lies in a buffer of its exact size).
TEST(VideoFramers, MalformedStreamsAreRefusedOrSkipped) {
    Board b;
    const Bytes sps_cut = {0, 0, 0, 1, 0x67, 0x64, 0, 0x1E, 0xAC};
    Bytes huge_ue = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0x80, 0, 0, 0, 0, 0, 0x01, 0xFF};   // 40 zero bits
    huge_ue.insert(huge_ue.end(), {0, 0, 0, 1, 0x65, 0x88});
    const Bytes width_max = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0xF8, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF,
                             0xF0, 0, 0, 0, 1, 0x65, 0x88};
    Bytes rcv(36, 0);
    rcv[3] = 0xC5, rcv[4] = 4;
    rcv.insert(rcv.end(), {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 1, 2, 3});
    const Bytes no_code(300, 0x47);
    struct Case {
        const char* name;
        uint32_t kind;
        Bytes data;
    } cases[] = {
        {"truncated SPS", kH264, sps_cut}, {"huge ue(v)", kH264, huge_ue}, {"width past 16 bits", kH264, width_max},
        {"RCV size past the end", kTvc1, rcv}, {"no start code", kH264, no_code}, {"no start code", kMp2v, no_code},
        {"no start code", kMp4v, no_code}, {"no start code", kH263, no_code},
    };
    for (const Case& c : cases) {
        auto f = CreateVideoFramer(c.kind);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.data.size()]);
        memcpy(exact.get(), c.data.data(), c.data.size());
        VIDEOINFOHEADER vih;
        if (c.kind == kH264 || c.kind == kMp4v || c.kind == kH263) {
            EXPECT_EQ(f->GetMediaFormat(exact.get(), uint32_t(c.data.size()), &vih), 1) << c.name;
        }
        auto g = CreateVideoFramer(c.kind);
        HRESULT hr = S_OK;
        const auto idx = index_of(*g, c.data, 64, &hr);
        if (c.kind == kTvc1) { EXPECT_TRUE(idx.empty()) << c.name; }
    }
}

TEST(VideoFramerFuzz, MutatedStreamsThroughTheProbeAndEveryFramer) {
    Board b;
    std::vector<Bytes> seeds;
    for (const char* enc : {"-c:v libx264 -preset ultrafast -bf 2 -f h264", "-c:v h263 -f h263",
                            "-c:v mpeg4 -bf 1 -f m4v", "-c:v mpeg2video -f mpeg2video"}) {
        const std::string out = b.host("seed");
        run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 3 ") + enc + " " + out);
        Bytes d = slurp(out);
        if (d.size() > 6000) d.resize(6000);
        seeds.push_back(d);
    }
    Bytes rcv(36, 0);
    rcv[3] = 0xC5, rcv[4] = 4, rcv[12] = 144, rcv[16] = 176;
    for (int i = 0; i < 3; ++i) rcv.insert(rcv.end(), {40, 0, 0, 0x80, 0, 0, 0, 0}), rcv.resize(rcv.size() + 40, 7);
    seeds.push_back(rcv);
    std::mt19937 rng(env_number("HOST_FUZZ_SEED", 0x5EED));
    const uint32_t cases = env_number("HOST_FUZZ_CASES", 120);
    for (uint32_t run_no = 0; run_no < cases; ++run_no) {
        Bytes d = seeds[run_no % seeds.size()];
        const int edits = 1 + int(rng() % 10);
        for (int e = 0; e < edits && !d.empty(); ++e) {
            const size_t at = rng() % d.size();
            switch (rng() % 5) {
                case 0: d[at] = uint8_t(rng()); break;
                case 1: d[at] ^= uint8_t(1u << (rng() % 8)); break;
                case 2: d.erase(d.begin() + long(at), d.begin() + long(std::min(d.size(), at + rng() % 64))); break;
                case 3: d.insert(d.begin() + long(at), size_t(rng() % 16), uint8_t(rng() % 2 ? 0 : 0xFF)); break;
                default: d.resize(at); break;   // truncated
            }
        }
        std::unique_ptr<uint8_t[]> exact(new uint8_t[d.size() + 1]);
        memcpy(exact.get(), d.data(), d.size());
        const uint32_t n = uint32_t(d.size());
        ProbeStreamKind(exact.get(), n);
        for (uint32_t kind : {kH264, kH263, kMp4v, kMp2v, kTvc1}) {
            auto f = CreateVideoFramer(kind);
            VIDEOINFOHEADER vih;
            f->GetMediaFormat(exact.get(), n, &vih);
            VideoFrameInfo fi;
            for (uint32_t at = 0; at < n;) {
                if (f->FindNextFrame(exact.get() + at, n - at, &fi) != 0 || fi.length == 0) break;
                const uint64_t end = uint64_t(fi.frame - exact.get()) + fi.length;
                ASSERT_LE(end, n) << kind;
                at = uint32_t(end);
            }
            auto g = CreateVideoFramer(kind);
            const auto idx = index_of(*g, d, 256 + rng() % 4096);
            uint64_t sum = 0;
            for (const FrameEntry& e : idx) {
                ASSERT_LE(e.offset + e.length, d.size()) << kind;
                ASSERT_GE(e.offset, sum) << kind;   // in order, never overlapping
                sum = e.offset + e.length;
            }
        }
    }
}

}  // namespace
