// The fuzz driver of the parser sources: seeds made here by lame, sox,
// mutagen and ffmpeg (AMR storage built byte by byte), mutated with edits
// aimed at their frame headers and size fields, each played through the
// caching reader into a recording sink. What comes back is judged, not only
// the absence of a crash:
// - a connected stream always ends (end of stream or EC_ERRORABORT) in
//   bounded board time;
// - a source that delivers one frame a sample (MP3, the video parser, raw
//   video) delivers bytes of the file, in file order, never overlapping,
//   and as many samples as its index holds; grouped sources (AAC, AMR)
//   deliver no more bytes than the file holds and no more samples than
//   frames;
// - raw video delivers exactly the file's whole frames;
// - the MP3 tags come back as strings that fit their slot;
// - an open source keeps a bounded amount of memory.
// The bounded run in the suite plays a few cases a source;
// HOST_FUZZ_CASES=N (cases a source) and HOST_FUZZ_SEED=S make a longer or
// another run (README).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "eaacplus_source/aac_source.h"
#include "elementary_stream_reader/video_parser.h"
#include "mp3_source/mp3_source.h"
#include "source_rig.h"
#include "speech_frame_parser/amr_source.h"
#include "yuv_file_reader/raw_video_source.h"

// The class table of this test program: the raw video source.
CFactoryTemplate g_Templates[] = {
    {u"DSHOW-RAWVIDEO_SOURCE_FILTER", &CLSID_RawVideoSourceFilter, CRawVideoParser::CreateInstance, nullptr,
     &g_RawVideoSourceSetup},
};
int g_cTemplates = 1;

namespace {

using namespace srcrig;
using Bytes = std::vector<uint8_t>;

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

enum class Kind { Mp3, Aac, Amr, Video, Raw };
constexpr DWORD kRawW = 64, kRawH = 48, kRawFrame = kRawW * kRawH * 3 / 2;

struct Seed {
    Kind kind;
    const char* name;
    Bytes data;
    std::vector<size_t> fields;   // offsets of frame headers and size fields
};

CParser* Make(Kind k) {
    HRESULT hr = S_OK;
    switch (k) {
        case Kind::Mp3: return held(new CMp3Parser(nullptr, &hr));
        case Kind::Aac: {
            // The profile probe's answer is given: this program runs no DSP.
            auto* f = held(new CAacParser(nullptr, &hr));
            static_cast<AacFormat*>(f->Format())
                ->m_framer.SetProbe([](uint32_t, uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t* p) -> int {
                    *p = 2;
                    return 0;
                });
            return f;
        }
        case Kind::Amr: return held(new CAmrParser(nullptr, &hr));
        case Kind::Video: return held(new CVideoParserFilter(nullptr, &hr));
        case Kind::Raw: {
            auto* f = held(new CRawVideoParser(nullptr, &hr));
            f->SetFrameSize(kRawW, kRawH);
            f->SetColorSpace(MAKEFOURCC('N', 'V', '1', '2'));
            return f;
        }
    }
    return nullptr;
}

Seed FromTool(Board& b, Kind kind, const char* name, const std::string& make) {
    int st = -1;
    run(make + " 2>&1", &st);
    EXPECT_EQ(st, 0) << name;
    Seed s{kind, name, slurp(b.host(name)), {0, 6}};
    for (const Packet& p : ffprobe_packets(b.host(name))) s.fields.push_back(size_t(p.pos));
    return s;
}

std::vector<Seed> MakeSeeds(Board& b) {
    std::vector<Seed> seeds;
    const std::string wav = b.host("s.wav");
    run("sox -n -r 44100 -c 2 " + wav + " synth 0.4 sine 300-900");
    seeds.push_back(FromTool(b, Kind::Mp3, "a.mp3", "lame -t --quiet -b 96 " + wav + " " + b.host("a.mp3")));
    // A tagged one: UTF-8 and UTF-16 texts, a picture.
    {
        Seed t = FromTool(b, Kind::Mp3, "t.mp3", "lame -t --quiet -V 4 " + wav + " " + b.host("t.mp3"));
        run("/usr/bin/python3 -c \"import mutagen.id3 as m; t=m.ID3(); "
            "t.add(m.TIT2(encoding=3, text='T\\u00eftel')); t.add(m.TPE1(encoding=1, text='Art\\u00efst')); "
            "t.add(m.TCON(encoding=0, text='(13)')); t.add(m.APIC(encoding=0, mime='image/png', type=3, desc='', "
            "data=b'x'*300)); t.save('" + b.host("t.mp3") + "', v2_version=4)\" 2>&1");
        t.data = slurp(b.host("t.mp3"));
        t.fields = {0, 6, 10, 20, 40};
        for (const Packet& p : ffprobe_packets(b.host("t.mp3"))) t.fields.push_back(size_t(p.pos));
        seeds.push_back(t);
    }
    seeds.push_back(FromTool(b, Kind::Aac, "a.aac",
                             "ffmpeg -v error -y -i " + wav + " -c:a aac -b:a 64k -f adts " + b.host("a.aac")));
    {
        // AMR-NB storage: the magic, then 12.2 kbit/s frames (header 0x3C, 31 bytes of speech).
        Seed a{Kind::Amr, "a.amr", {'#', '!', 'A', 'M', 'R', '\n'}, {0}};
        for (int i = 0; i < 40; ++i) {
            a.fields.push_back(a.data.size());
            a.data.push_back(0x3C);
            for (int k = 0; k < 31; ++k) a.data.push_back(uint8_t(i * 31 + k));
        }
        seeds.push_back(a);
    }
    const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 6 -pix_fmt yuv420p ";
    seeds.push_back(FromTool(b, Kind::Video, "a.264",
                             src + "-c:v libx264 -preset ultrafast -slices 2 -bf 1 -g 3 -f h264 " + b.host("a.264")));
    seeds.push_back(FromTool(b, Kind::Video, "a.m4v", src + "-c:v mpeg4 -bf 1 -g 3 -f m4v " + b.host("a.m4v")));
    {
        int st = -1;
        run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -pix_fmt nv12 -f rawvideo " +
                b.host("a.yuv"),
            &st);
        EXPECT_EQ(st, 0);
        seeds.push_back({Kind::Raw, "a.yuv", slurp(b.host("a.yuv")), {0, kRawFrame, 2 * kRawFrame}});
    }
    return seeds;
}

// One to four edits aimed at the seed's fields: a size or header word set
// to a boundary value, a bit flipped, bytes cut, inserted, dropped or a
// run repeated.
Bytes Mutate(const Seed& s, std::mt19937& rng) {
    Bytes d = s.data;
    static const uint32_t words[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7F7F7F7F, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFF10000};
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !d.empty(); ++e) {
        size_t at = s.fields[rng() % s.fields.size()] + rng() % 12;
        if (at >= d.size()) at = rng() % d.size();
        switch (rng() % 6) {
            case 0: {
                const uint32_t w = words[rng() % 10];
                for (size_t k = 0; k < 4 && at + k < d.size(); ++k) d[at + k] = uint8_t(w >> (24 - 8 * k));
                break;
            }
            case 1: d[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 2: d.resize(at); break;
            case 3: d.insert(d.begin() + long(at), size_t(1 + rng() % 16), uint8_t(rng() % 2 ? 0 : 0xFF)); break;
            case 4: d.erase(d.begin() + long(at), d.begin() + long(std::min(d.size(), at + 1 + rng() % 32))); break;
            default: {
                const size_t n = std::min<size_t>(d.size() - at, 1 + rng() % 200);
                const Bytes run_of(d.begin() + long(at), d.begin() + long(at + n));
                d.insert(d.begin() + long(at), run_of.begin(), run_of.end());
                break;
            }
        }
    }
    return d;
}

struct Tally {
    uint32_t cases = 0, connected = 0, samples = 0, aborted = 0;
};

// Plays one file; a failed property is reported with the case's name.
void Judge(Board& b, const Seed& seed, const Bytes& file, const std::string& what, Tally* tally) {
    const Kind kind = seed.kind;
    ++tally->cases;
    const size_t heap = HeapInUse();
    CParser* src = Make(kind);
    // The seed's extension: the reader's media type comes from it.
    Chain ch(b.put(std::string("fuzz") + std::strchr(seed.name, '.'), file), src);
    ASSERT_LE(HeapInUse(), heap + (64u << 20)) << what << ": memory kept by the connected source";
    if (ch.connect_reader != S_OK || ch.connect_sink != S_OK) return;
    const uint32_t frames = src->Input()->FramesToDeliver();
    ++tally->connected;
    ch.run();
    const bool ended = b.s.run_until([&] { return ch.sink->eos() > 0 || ch.g.count(EC_ERRORABORT) > 0; },
                                     b.s.now_ns() + 60'000'000'000ull);
    ASSERT_TRUE(ended) << what << ": a connected stream that never ends";
    const auto samples = ch.sink->samples();
    tally->samples += uint32_t(samples.size());
    tally->aborted += ch.g.count(EC_ERRORABORT) > 0;
    size_t bytes = 0;
    for (const Seen* s : samples) bytes += s->data.size();
    if (kind == Kind::Raw) {
        ASSERT_EQ(samples.size(), file.size() / kRawFrame) << what;
        for (size_t i = 0; i < samples.size(); ++i) {
            ASSERT_TRUE(std::equal(samples[i]->data.begin(), samples[i]->data.end(), file.begin() + long(i * kRawFrame)))
                << what << " frame " << i;
        }
        return;
    }
    if (kind == Kind::Aac || kind == Kind::Amr) {
        ASSERT_LE(bytes, file.size()) << what;
        ASSERT_LE(samples.size(), std::max<uint32_t>(frames, 1)) << what;
        return;
    }
    // One frame a sample: the file's bytes in order.
    size_t from = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto& d = samples[i]->data;
        ASSERT_FALSE(d.empty()) << what << " frame " << i;
        auto at = std::search(file.begin() + long(from), file.end(), d.begin(), d.end());
        ASSERT_NE(at, file.end()) << what << ": frame " << i << " is no run of the file after the frame before";
        from = size_t(at - file.begin()) + d.size();
    }
    if (ch.g.count(EC_ERRORABORT) == 0) {
        EXPECT_EQ(samples.size(), frames) << what;
    }
    if (kind == Kind::Mp3) {
        IAMMediaContent* mc = nullptr;
        src->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&mc));
        ASSERT_TRUE(mc);
        HRESULT (STDMETHODCALLTYPE IAMMediaContent::*texts[])(BSTR*) = {
            &IAMMediaContent::get_AuthorName, &IAMMediaContent::get_Title, &IAMMediaContent::get_Description,
            &IAMMediaContent::get_Copyright, &IAMMediaContent::get_MoreInfoText};
        for (auto get : texts) {
            BSTR t = nullptr;
            ASSERT_EQ((mc->*get)(&t), S_OK) << what;
            EXPECT_LT(SysStringLen(t), kId3ContentBytes) << what;
            SysFreeString(t);
        }
        mc->Release();
    }
}

TEST(SourceFuzz, MutatedToolMadeFilesEndAndDeliverTheirOwnFrames) {
    Board b;
    const std::vector<Seed> seeds = MakeSeeds(b);
    // The seeds themselves play whole.
    std::vector<Tally> tallies(seeds.size());
    for (size_t i = 0; i < seeds.size(); ++i) {
        Judge(b, seeds[i], seeds[i].data, std::string("seed ") + seeds[i].name, &tallies[i]);
        EXPECT_EQ(tallies[i].connected, 1u) << seeds[i].name;
        EXPECT_GT(tallies[i].samples, 0u) << seeds[i].name;
    }
    std::mt19937 rng(srcrig::env_number("HOST_FUZZ_SEED", 0xF00D));
    const uint32_t cases = srcrig::env_number("HOST_FUZZ_CASES", 25);
    for (uint32_t n = 0; n < cases; ++n)
        for (size_t i = 0; i < seeds.size(); ++i) {
            Judge(b, seeds[i], Mutate(seeds[i], rng), std::string(seeds[i].name) + " case " + std::to_string(n),
                  &tallies[i]);
            if (HasFatalFailure()) return;
        }
    for (size_t i = 0; i < seeds.size(); ++i)
        std::printf("%s: %u cases, %u connected, %u samples, %u aborted\n", seeds[i].name, tallies[i].cases,
                    tallies[i].connected, tallies[i].samples, tallies[i].aborted);
}

}  // namespace
