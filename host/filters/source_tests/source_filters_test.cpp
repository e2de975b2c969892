// The MP3, AAC and AMR sources behind the caching reader: what they index
// and deliver against ffprobe's (and mp3val's) view of files made by lame,
// ffmpeg and mutagen, their media types, their tags, their failures, and the
// skeleton's connection, seeking and worker priority.
#include <gtest/gtest.h>

// The rig first: it brings the codec filters' media types before the sources'.
#include "source_rig.h"
#include "eaacplus_source/aac_source.h"
#include "filters/source_media_types.h"
#include "halvo/halvo.h"
#include "mp3_source/mp3_source.h"
#include "omx_test_component.h"
#include "speech_frame_parser/amr_source.h"

namespace {

using namespace srcrig;

// The three makers share one signature, so the tables of cases below can hold them as plain
// function pointers. The filter comes back with a reference held for the caller, which a test that
// wires the filters by hand drops with NonDelegatingRelease.
CBaseFilter* mp3() {
    HRESULT hr = S_OK;
    return held(static_cast<CBaseFilter*>(new CMp3Parser(nullptr, &hr)));
}
CBaseFilter* aac() {
    HRESULT hr = S_OK;
    return held(static_cast<CBaseFilter*>(new CAacParser(nullptr, &hr)));
}
CBaseFilter* amr() {
    HRESULT hr = S_OK;
    return held(static_cast<CBaseFilter*>(new CAmrParser(nullptr, &hr)));
}

// The frames of a file by ffprobe's packets.
std::vector<std::vector<uint8_t>> packet_bytes(const std::string& path) {
    // The file is read once and cut at each packet's position and size, so the slices are the
    // stored bytes, frame headers included. The ranges go unchecked: every packet must lie inside
    // the file, so ffprobe has to be asked about this same path.
    const auto file = slurp(path);
    std::vector<std::vector<uint8_t>> v;
    for (const Packet& p : ffprobe_packets(path))
        v.emplace_back(file.begin() + long(p.pos), file.begin() + long(p.pos + p.size));
    return v;
}

// The count is compared first, because the loop indexes the received samples by the expected ones.
// A fatal assertion here leaves only this helper: the calling test goes on with its next
// statement.
void expect_frames(const Sink& sink, const std::vector<std::vector<uint8_t>>& want, const std::string& what) {
    const auto got = sink.samples();
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i]->data, want[i]) << what << " frame " << i;
}

// ---- MP3 ------------------------------------------------------------------------------------
TEST(Mp3Source, LameFilesDeliverFfprobesPacketsToTheLastFrame) {
    Board b;
    struct Case {
        const char* name;
        // Options for sox, which fix the rate and the channels of the generated sound; the lame
        // options beside them choose the bit rate and the frame layout of the same case.
        const char* sox;
        const char* lame;
    } cases[] = {
        {"cbr44.mp3", "-r 44100 -c 2", "-b 128"},
        {"vbr48.mp3", "-r 48000 -c 2", "-V 2"},
        {"mono22.mp3", "-r 22050 -c 1", "-b 64"},   // MPEG-2
        {"m8k.mp3", "-r 8000 -c 1", "-b 16"},       // MPEG-2.5
        {"cbr32.mp3", "-r 32000 -c 2", "-b 96 -p"}, // with CRC
    };
    for (const Case& c : cases) {
        const std::string wav = b.host("in.wav"), out = b.host(c.name);
        // The status starts at -1, so a command that leaves it unset also fails the check for 0.
        int st = -1;
        run(std::string("sox -n ") + c.sox + " " + wav + " synth 2.5 sine 300-900 2>&1", &st);
        ASSERT_EQ(st, 0);
        // With -t lame writes no info frame of its own in front of the audio. ffprobe would not
        // list such a frame as a packet, and the two counts compared below could then differ by
        // one.
        run(std::string("lame -t --quiet ") + c.lame + " " + wav + " " + out + " 2>&1", &st);
        ASSERT_EQ(st, 0);
        const auto want = packet_bytes(out);
        ASSERT_GT(want.size(), 10u);
        // mp3val counts the same frames.
        const std::string val = run("mp3val " + out);
        EXPECT_NE(val.find(std::to_string(want.size()) + " MPEG frames"), std::string::npos) << val;
        // The chain connects the reader, the source and the sink while it is built, and keeps both
        // results; they are checked one by one so that a failure shows which connection was
        // refused.
        Chain ch(b.board_name(c.name), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK) << c.name << b.k.debug_output();
        ASSERT_EQ(ch.connect_sink, S_OK) << c.name;
        ASSERT_TRUE(ch.play(b)) << c.name;
        expect_frames(*ch.sink, want, c.name);
        EXPECT_EQ(ch.sink->eos(), 1);
        const auto s = ch.sink->samples();
        EXPECT_EQ(s[0]->start, 0);
        // The stop is the same 0xFFFF at all five rates, so it does not tell how long the frame
        // lasts: 1152 samples at 44.1 kHz would be about 261,224 units of 100 ns.
        EXPECT_EQ(s[0]->stop, 0xFFFF);
        EXPECT_TRUE(s[0]->discontinuity);
        // The format block and the duration.
        CMediaType mt;
        // Pin 0 of a source is its input from the reader and pin 1 its output; the type asked for
        // here is the one offered to a decoder.
        ASSERT_EQ(ch.source->GetPin(1)->GetMediaType(0, &mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.subtype, Mp3AudioSubtype));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, Mp3FormatType));
        ASSERT_EQ(mt.cbFormat, 24u);
        LONGLONG d = 0;
        ch.seeking()->GetDuration(&d);
        // Times are in units of 100 ns, so this asks for more than one second. The sound lasts 2.5
        // s; the bound is loose on purpose of covering every rate in the table.
        EXPECT_GT(d, 10000000);
    }
}

std::vector<uint8_t> cbr_frames(int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) {
        // Each frame is filled with its own number, so a lost or swapped frame shows in the data.
        // Numbers must stay below 255: a body of 0xFF bytes would itself look like the start of a
        // frame. The callers here use at most 20.
        std::vector<uint8_t> f(417, uint8_t(i));
        f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90, f[3] = 0x64;
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

TEST(Mp3Source, TagsGarbageAndRefusals) {
    Board b;
    // A 3000-byte file, shorter than one read chunk, plays its 7 frames; an empty one is refused, with its trace.
    {
        // Seven frames are 7 * 417 = 2919 bytes, so the source meets the end of the file within
        // its first read.
        Chain ch(b.put("short.mp3", cbr_frames(7)), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK);
        ASSERT_TRUE(ch.play(b));
        EXPECT_EQ(ch.sink->samples().size(), 7u);
    }
    {
        // The log is emptied first, so that the message found below can only come from this
        // refusal.
        b.k.clear_debug_output();
        Chain ch(b.put("empty.mp3", {}), mp3());
        EXPECT_EQ(ch.connect_reader, E_FAIL);
        EXPECT_NE(b.k.debug_output().find("First Cycle Parse:File Size 0 or less !!!\r\n"), std::string::npos);
    }
    // Behind a 1000-byte ID3v2 tag the first sample starts at 1010.
    {
        // The last four bytes are the tag's size with seven bits in each: 0x07 * 128 + 0x68 = 896
        // + 104 = 1000. The ten header bytes are not counted in it, hence the 1010 below.
        std::vector<uint8_t> f = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x07, 0x68};   // 1000
        f.resize(1010, 0);
        const auto frames = cbr_frames(20);
        f.insert(f.end(), frames.begin(), frames.end());
        Chain ch(b.put("tagged.mp3", f), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK);
        ASSERT_TRUE(ch.play(b));
        const auto s = ch.sink->samples();
        ASSERT_EQ(s.size(), 20u);
        EXPECT_TRUE(std::equal(s[0]->data.begin(), s[0]->data.end(), f.begin() + 1010));
    }
    // Free format, 5000 bytes of garbage before the first frame, after two.
    {
        auto free_format = cbr_frames(20);
        // Bits 4 to 7 of the third header byte are the bit rate index, and index 0 means free
        // format. Every header is changed, at steps of 417 bytes, so no frame in the file offers a
        // usable rate.
        for (size_t i = 0; i < free_format.size(); i += 417) free_format[i + 2] = 0x00;
        b.k.clear_debug_output();
        Chain ch(b.put("free.mp3", free_format), mp3());
        EXPECT_EQ(ch.connect_reader, E_FAIL);
        EXPECT_NE(b.k.debug_output().find("Free Bitrate is not supported \r\n"), std::string::npos);
    }
    {
        // Zero bytes never contain the eleven set bits that begin a frame, so nothing in this
        // stretch can be taken for one. In front of the first frame such a stretch gets the file
        // refused; the next case shows the same stretch skipped further in.
        std::vector<uint8_t> f(5000, 0);
        const auto frames = cbr_frames(20);
        f.insert(f.end(), frames.begin(), frames.end());
        Chain ch(b.put("garbage.mp3", f), mp3());
        EXPECT_EQ(ch.connect_reader, E_FAIL);
    }
    {
        auto f = cbr_frames(2);
        // The resize appends 5000 zeros behind frame 2, which puts the third frame at 2 * 417 +
        // 5000 = 5834.
        f.resize(f.size() + 5000, 0);
        const auto more = cbr_frames(18);
        f.insert(f.end(), more.begin(), more.end());
        Chain ch(b.put("garbage2.mp3", f), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK);
        ASSERT_TRUE(ch.play(b));
        const auto s = ch.sink->samples();
        ASSERT_EQ(s.size(), 20u);
        // The garbage belongs to no frame: the third frame is the first after it.
        EXPECT_TRUE(std::equal(s[2]->data.begin(), s[2]->data.end(), more.begin()));
        // Checking the last sample as well shows that the source kept its place over all 18 frames
        // after the gap, not only at the first.
        EXPECT_TRUE(std::equal(s[19]->data.begin(), s[19]->data.end(), more.end() - 417));
    }
    // An ID3v1 tag is not indexed, and its texts answer IAMMediaContent.
    {
        auto f = cbr_frames(20);
        // An ID3v1 tag is the last 128 bytes of a file: "TAG", then the title in 30 bytes from
        // offset 3 and the artist in 30 bytes from offset 33. The vector's zeros end both texts,
        // so the copies need no terminator.
        std::vector<uint8_t> v1(128, 0);
        memcpy(v1.data(), "TAGOld Title", 12);
        memcpy(v1.data() + 33, "Old Artist", 10);
        f.insert(f.end(), v1.begin(), v1.end());
        Chain ch(b.put("v1.mp3", f), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK);
        ASSERT_TRUE(ch.play(b));
        // Twenty samples for twenty frames: the 128 tag bytes neither became a sample nor cost the
        // last frame.
        EXPECT_EQ(ch.sink->samples().size(), 20u);
        IAMMediaContent* mc = nullptr;
        ch.source->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&mc));
        ASSERT_TRUE(mc);
        BSTR t = nullptr;
        // Each getter hands out a new BSTR that the caller must free, which is why t is released
        // before it is used again for the next text.
        ASSERT_EQ(mc->get_Title(&t), S_OK);
        EXPECT_EQ(std::u16string(t), u"Old Title");
        SysFreeString(t);
        ASSERT_EQ(mc->get_AuthorName(&t), S_OK);
        EXPECT_EQ(std::u16string(t), u"Old Artist");
        SysFreeString(t);
        mc->Release();
    }
}

// Small files: 18 frames of 128 bytes (MPEG-1 Layer I, 48 kHz, 128 kbit/s)
// in 2,304 bytes, and a lame file under one read chunk, each as ffprobe's
// packets.
TEST(Mp3Source, FilesShorterThanOneChunkPlayEveryFrame) {
    Board b;
    std::vector<uint8_t> layer1;
    for (int i = 0; i < 18; ++i) {
        // The fill runs from 0x00 to 0x66 and never reaches 0xFF, so a frame's body cannot be
        // mistaken for a header.
        std::vector<uint8_t> f(128, uint8_t(0x11 * (i % 7)));
        f[0] = 0xFF, f[1] = 0xFF, f[2] = 0x44, f[3] = 0x00;
        layer1.insert(layer1.end(), f.begin(), f.end());
    }
    ASSERT_EQ(layer1.size(), 2304u);
    b.put("l1.mp3", layer1);
    const std::string wav = b.host("s.wav"), lame = b.host("small.mp3");
    run("sox -n -r 44100 -c 1 " + wav + " synth 0.1 sine 500");
    int st = -1;
    run("lame -t --quiet -b 64 " + wav + " " + lame, &st);
    ASSERT_EQ(st, 0);
    // The case is only worth running if the encoded file really stays under one chunk of 4096
    // bytes, so that is checked and not taken for granted.
    ASSERT_LT(slurp(lame).size(), 4096u);
    for (const char* name : {"l1.mp3", "small.mp3"}) {
        const auto want = packet_bytes(b.host(name));
        // For the file built by hand the count is known, so ffprobe's own view is checked before
        // it serves as the measure for the source.
        if (std::string(name) == "l1.mp3") {
            ASSERT_EQ(want.size(), 18u);
        }
        ASSERT_GT(want.size(), 2u) << name;
        Chain ch(b.board_name(name), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK) << name << b.k.debug_output();
        ASSERT_TRUE(ch.play(b)) << name;
        expect_frames(*ch.sink, want, name);
        EXPECT_EQ(ch.sink->eos(), 1);
    }
}

// Text frames in every encoding reach IAMMediaContent as the text mutagen
// wrote; tags of versions 2.3 and 2.4 (also revision 1) are read, a 2.2 tag
// (three-letter frame ids) is not read but skipped: the audio behind it
// plays as ffprobe's packets.
TEST(Mp3Source, Id3TextEncodingsAndVersions) {
    Board b;
    const std::string wav = b.host("t.wav"), plain = b.host("plain.mp3");
    run("sox -n -r 44100 -c 2 " + wav + " synth 0.3 sine 440");
    int st = -1;
    run("lame -t --quiet -b 128 " + wav + " " + plain, &st);
    ASSERT_EQ(st, 0);
    // The audio is encoded once and copied for each case. Tags go in front of it and leave it
    // unchanged, so the packets of the untagged file are right for every tagged copy.
    const auto audio = slurp(plain);
    const auto frames = packet_bytes(plain);
    struct Case {
        // The encoding byte of an ID3v2 text frame: 0 is Latin-1, 1 is UTF-16 with a byte order
        // mark, 2 is UTF-16 big endian and 3 is UTF-8.
        int encoding;
        int version;    // the version byte the file carries
        int revision;
        const char16_t* title;
    } cases[] = {
        {0, 3, 0, u"Gr\u00FC\u00DFe aus K\u00F6ln"}, {1, 3, 0, u"\u65E5\u672C Caf\u00E9 \u20AC"},
        {0, 4, 0, u"Gr\u00FC\u00DFe"}, {1, 4, 0, u"\u65E5\u672C Caf\u00E9 \u20AC"},
        {2, 4, 0, u"Z\u00FCrich \u20AC \u0100"}, {3, 4, 0, u"\u00C5ngstr\u00F6m \u65E5\u672C \u20AC"},
        {3, 4, 1, u"Revision one \u00E9"},
        // Encodings 2 and 3 in a v2.3 tag (written as v2.4, whose short frames have the same layout).
        {2, 3, 0, u"Big endian \u20AC"}, {3, 3, 0, u"UTF-8 \u00FC"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "enc" + std::to_string(n++) + ".mp3", out = b.host(name);
        spill(out, audio);
        std::string title;
        for (const char16_t* p = c.title; *p; ++p) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", unsigned(*p));
            title += esc;
        }
        // Title and artist get the same text, so two text frames in a row are read in each
        // encoding. Encodings 2 and 3 exist only from version 2.4 on, so those cases are written
        // as 2.4 whatever version the table asks for.
        const std::string py = "import mutagen.id3 as m; t=m.ID3(); "
                               "t.add(m.TIT2(encoding=" + std::to_string(c.encoding) + ", text='" + title + "')); "
                               "t.add(m.TPE1(encoding=" + std::to_string(c.encoding) + ", text='" + title + "')); "
                               "t.save('" + out + "', v2_version=" + std::to_string(c.encoding >= 2 ? 4 : c.version) + ")";
        run("/usr/bin/python3 -c \"" + py + "\" 2>&1", &st);
        ASSERT_EQ(st, 0) << name;
        auto file = slurp(out);
        ASSERT_GE(file[3], 3);
        // Byte 3 is the major version and byte 4 the revision. Relabelling 2.4 as 2.3 works only
        // while each frame is shorter than 128 bytes: up to there both ways of writing a size
        // agree, but 128 itself is 00 00 00 80 in 2.3 and 00 00 01 00 in 2.4.
        file[3] = uint8_t(c.version);
        file[4] = uint8_t(c.revision);
        // mutagen keeps the encoding it was given for v2.4.
        const size_t tit2 = std::string(file.begin(), file.end()).find("TIT2");
        ASSERT_NE(tit2, std::string::npos);
        // A frame header has ten bytes, four each for the name and the size and two for flags, so
        // the encoding byte is the eleventh. This makes sure the case tests the encoding it names.
        ASSERT_EQ(file[tit2 + 10], c.encoding) << name;
        b.put(name, file);
        Chain ch(b.board_name(name), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK) << name;
        IAMMediaContent* mc = nullptr;
        ch.source->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&mc));
        ASSERT_TRUE(mc);
        BSTR t = nullptr;
        ASSERT_EQ(mc->get_Title(&t), S_OK);
        EXPECT_EQ(std::u16string(t), std::u16string(c.title)) << name;
        SysFreeString(t);
        ASSERT_EQ(mc->get_AuthorName(&t), S_OK);
        EXPECT_EQ(std::u16string(t), std::u16string(c.title)) << name;
        SysFreeString(t);
        mc->Release();
        ASSERT_TRUE(ch.play(b));
        expect_frames(*ch.sink, frames, name);
    }
    // A v2.2 tag, built byte by byte: "TT2" with a three-byte size.
    {
        // The size 6 counts the encoding byte and the five letters of "Title", not the six bytes
        // of the 2.2 frame header; the whole frame has 12 bytes.
        std::vector<uint8_t> frame = {'T', 'T', '2', 0, 0, 6, 0, 'T', 'i', 't', 'l', 'e'};
        // The size is 12 bytes of frame and 20 of padding, 32 in all, which fits in the last size
        // byte because it is below 128. It has to be exact, as it is what leads a reader past the
        // tag to the audio.
        std::vector<uint8_t> tag = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, uint8_t(frame.size() + 20)};
        tag.insert(tag.end(), frame.begin(), frame.end());
        tag.resize(tag.size() + 20, 0);
        tag.insert(tag.end(), audio.begin(), audio.end());
        b.k.clear_debug_output();
        Chain ch(b.put("v22.mp3", tag), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK);
        EXPECT_NE(b.k.debug_output().find("Unsupported ID3 revision"), std::string::npos);
        IAMMediaContent* mc = nullptr;
        ch.source->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&mc));
        ASSERT_TRUE(mc);
        BSTR t = nullptr;
        ASSERT_EQ(mc->get_Title(&t), S_OK);
        EXPECT_EQ(std::u16string(t), u"");
        SysFreeString(t);
        mc->Release();
        // Playing the file shows that the tag's size is honoured even though its frames are not
        // read.
        ASSERT_TRUE(ch.play(b));
        expect_frames(*ch.sink, frames, "v2.2");
    }
}

TEST(Mp3Source, MutagenAndEyeD3TagsReachIAMMediaContent) {
    Board b;
    const std::string wav = b.host("t.wav");
    run("sox -n -r 44100 -c 2 " + wav + " synth 0.5 sine 440");
    for (int version : {3, 4}) {
        const std::string out = b.host("tag" + std::to_string(version) + ".mp3");
        int st = -1;
        run("lame -t --quiet -b 128 " + wav + " " + out, &st);
        ASSERT_EQ(st, 0);
        // The comment of 300 letters makes a frame body of 1 + 3 + 1 + 300 = 305 bytes. Version
        // 2.3 writes that size as 00 00 01 31 and version 2.4 as 00 00 02 31, so a parser that
        // mixes them up loses its place after this frame.
        const std::string py =
            "import mutagen.id3 as m; t=m.ID3(); "
            "t.add(m.COMM(encoding=0, lang='eng', desc='', text='c'*300)); "
            "t.add(m.TIT2(encoding=" + std::string(version == 3 ? "1" : "3") + ", text='Der Titel')); "
            "t.add(m.TPE1(encoding=0, text='Someone')); t.add(m.TCON(encoding=0, text='(13)')); "
            "t.add(m.APIC(encoding=0, mime='image/png', type=3, desc='', data=b'\\x89PNG' + b'x'*2000)); "
            "t.save('" + out + "', v2_version=" + std::to_string(version) + ")";
        // Debian's own python3, which carries python3-mutagen.
        run("/usr/bin/python3 -c \"" + py + "\" 2>&1", &st);
        ASSERT_EQ(st, 0);
        const auto file = slurp(out);
        // Confirms that mutagen wrote the version under test; otherwise one pass of the loop could
        // quietly repeat the other.
        ASSERT_EQ(file[3], version);
        const auto want = packet_bytes(out);
        Chain ch(b.board_name("tag" + std::to_string(version) + ".mp3"), mp3());
        ASSERT_EQ(ch.connect_reader, S_OK) << version;
        ASSERT_TRUE(ch.play(b));
        expect_frames(*ch.sink, want, "tagged");
        IAMMediaContent* mc = nullptr;
        ch.source->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&mc));
        ASSERT_TRUE(mc);
        BSTR t = nullptr;
        ASSERT_EQ(mc->get_Title(&t), S_OK);
        EXPECT_EQ(std::u16string(t), u"Der Titel") << version;
        SysFreeString(t);
        ASSERT_EQ(mc->get_AuthorName(&t), S_OK);
        EXPECT_EQ(std::u16string(t), u"Someone");
        SysFreeString(t);
        ASSERT_EQ(mc->get_MoreInfoText(&t), S_OK);
        // The genre was written as the reference "(13)", and 13 is Pop in the ID3v1 genre list, so
        // the number has been looked up and not passed through.
        EXPECT_EQ(std::u16string(t), u"Pop");
        SysFreeString(t);
        ASSERT_EQ(mc->get_MoreInfoBannerImage(&t), S_OK);
        EXPECT_EQ(std::u16string(t), u"image/png");   // the picture frame as text ends at its first zero
        SysFreeString(t);
        mc->Release();
    }
    // eyeD3 writes v2.3 with a long comment too.
    const std::string out = b.host("eyed3.mp3");
    run("lame -t --quiet -b 128 " + wav + " " + out);
    int st = -1;
    // The comment of 400 letters again needs a size above 127, this time in a tag laid out by a
    // different writer.
    run("eyeD3 --quiet --to-v2.3 -t 'Eye Title' -a 'Eye Artist' -c '" + std::string(400, 'z') + "' " + out +
            " >/dev/null 2>&1",
        &st);
    ASSERT_EQ(st, 0);
    Chain ch(b.board_name("eyed3.mp3"), mp3());
    ASSERT_EQ(ch.connect_reader, S_OK);
    IAMMediaContent* mc = nullptr;
    ch.source->QueryInterface(IID_IAMMediaContent, reinterpret_cast<void**>(&mc));
    BSTR t = nullptr;
    ASSERT_EQ(mc->get_Title(&t), S_OK);
    EXPECT_EQ(std::u16string(t), u"Eye Title");
    SysFreeString(t);
    mc->Release();
}

// ---- skeleton and seeking -------------------------------------------------------------------------
TEST(ParserSkeleton, ConnectionSeekingAndPositions) {
    Board b;
    const std::string wav = b.host("s.wav"), out = b.host("seek.mp3");
    run("sox -n -r 44100 -c 2 " + wav + " synth 2 sine 440");
    run("lame -t --quiet -b 128 " + wav + " " + out);
    const auto want = packet_bytes(out);
    Chain ch(b.board_name("seek.mp3"), mp3());
    ASSERT_EQ(ch.connect_reader, S_OK);
    // A second reader connection.
    auto* other = load_reader(b.board_name("seek.mp3"));
    // Connect is called on the new reader's output, and the refusal comes from the source's input,
    // which still belongs to the first reader. The spare reader never joined a graph, so releasing
    // it is all the cleanup it needs.
    EXPECT_EQ(other->GetPin(0)->Connect(ch.source->GetPin(0), nullptr), VFW_E_ALREADY_CONNECTED);
    other->NonDelegatingRelease();
    IMediaSeeking* ms = ch.seeking();
    ASSERT_TRUE(ms);
    DWORD caps = 0;
    EXPECT_EQ(ms->GetCapabilities(&caps), S_OK);
    // 63 sets the six lowest capability bits.
    EXPECT_EQ(caps, 63u);
    LONGLONG cur = 0, stop = 0;
    EXPECT_EQ(ms->GetCurrentPosition(&cur), E_NOTIMPL);
    EXPECT_EQ(ms->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, 0x07FFFFFFFFFFFFFFLL);
    // 64 is the first bit above those six, so the question and the source's capabilities have
    // nothing in common.
    DWORD bad = 64;
    EXPECT_EQ(ms->CheckCapabilities(&bad), S_FALSE);
    // Zero flags ask for no change of either position, and the answer is S_FALSE, not S_OK.
    EXPECT_EQ(ms->SetPositions(&cur, 0, &stop, 0), S_FALSE);
    ch.pause();
    // Samples already arrive while the chain is only paused, so three are awaited before the run
    // and ten after it. The stop is then changed in the middle of streaming.
    ASSERT_TRUE(b.until([&] { return ch.sink->samples().size() >= 3; }));
    ch.run();
    ASSERT_TRUE(b.until([&] { return ch.sink->samples().size() >= 10; }));
    // A stop-only change: no flush.
    const size_t marks = ch.sink->m_seen.size();
    stop = 10000000;
    EXPECT_EQ(ms->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    for (size_t i = marks; i < ch.sink->m_seen.size(); ++i) EXPECT_NE(ch.sink->m_seen[i].kind, Seen::BeginFlush);
    // A seek while running: begin flush, end flush, new segment, a discontinuous sample of frame 38 (1 s / 26 ms).
    ASSERT_TRUE(b.until([&] { return ch.sink->eos() > 0; }));
    // The first stream has ended before the log is emptied, so the first BeginFlush found below
    // belongs to this seek and no late sample of the old position can mix in.
    ch.sink->m_seen.clear();
    cur = 10000000;
    // The largest possible stop lifts the stop of one second set above. Without it the stream
    // could not reach the last frame, which the final check asks for.
    stop = 0x7FFFFFFFFFFFFFFFLL;
    EXPECT_EQ(ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    ASSERT_TRUE(b.until([&] { return ch.sink->eos() > 0; }));
    const auto& seen = ch.sink->m_seen;
    ASSERT_GE(seen.size(), 4u);
    size_t k = 0;
    while (k < seen.size() && seen[k].kind != Seen::BeginFlush) ++k;
    // The three entries after the flush are read by index, so they must exist first.
    ASSERT_LT(k + 3, seen.size());
    EXPECT_EQ(seen[k + 1].kind, Seen::EndFlush);
    EXPECT_EQ(seen[k + 2].kind, Seen::NewSegment);
    EXPECT_EQ(seen[k + 2].start, 10000000);
    ASSERT_EQ(seen[k + 3].kind, Seen::Sample);
    EXPECT_TRUE(seen[k + 3].discontinuity);
    // The source counts 26 whole milliseconds a frame: 1000 / 26 = 38 in integers, and frame 38
    // covers 988 to 1014 ms. The true length is about 26.12 ms, so a count by exact times would
    // drift away from this one in longer files.
    EXPECT_EQ(seen[k + 3].data, want[1000 / 26]);
    EXPECT_EQ(ch.sink->samples().back()->data, want.back());
}

// A reader whose read buffers cannot be had: the allocator it hands the
// source refuses to commit (as when the memory is gone) until `starved`
// is cleared.
class StarvedAllocator : public CMemAllocator {
public:
    explicit StarvedAllocator(HRESULT* phr) : CMemAllocator(u"starved allocator", nullptr, phr) {}
    // True from the start, so the first commit fails. The test clears it only while all three
    // filters are stopped, when no commit is under way.
    bool starved = true;

protected:
    // CMemAllocator calls Alloc when it is committed, and a failure here becomes the result of
    // that Commit. Failing at this point leaves the connection intact and hits only the start of
    // streaming.
    HRESULT Alloc() override { return starved ? E_OUTOFMEMORY : CMemAllocator::Alloc(); }
};

class StarvedReaderPin : public CCachingReaderPin {
public:
    StarvedReaderPin(CCachingFileReader* f, CCritSec* lock, HRESULT* phr, StarvedAllocator* a)
        : CCachingReaderPin(f, lock, phr), m_alloc(a) {}
    // The base class negotiates first and its result is kept; only a success with somewhere to
    // store the pointer gets the allocator exchanged. The source therefore connects normally and
    // learns of the shortage later.
    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                  IMemAllocator** actual) override {
        const HRESULT hr = CCachingReaderPin::RequestAllocator(preferred, props, actual);
        if (SUCCEEDED(hr) && actual) {
            m_alloc->NonDelegatingAddRef();   // the source releases it at its disconnection
            *actual = m_alloc;
        }
        return hr;
    }

private:
    // Not owned by the pin: the test holds a reference of its own until the filters are gone.
    StarvedAllocator* m_alloc;
};

class StarvedReader : public CCachingFileReader {
public:
    StarvedReader(HRESULT* phr, StarvedAllocator* a) : CCachingFileReader(nullptr, phr), m_pin(this, &m_lock, phr, a) {}
    // Hides the base class's own pin behind the starved one. Everything that asks this filter for
    // a pin, connections included, gets m_pin.
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    STDMETHODIMP Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override {
        const HRESULT hr = CCachingFileReader::Load(file, mt);
        // The base class's Load sets the types on its own pin, which clients of this reader never
        // see. The qualified call goes past the override above to reach that pin, and its types
        // are copied to the one that is offered.
        auto* own = static_cast<CCachingReaderPin*>(CCachingFileReader::GetPin(0));
        m_pin.SetTypes(own->m_major, own->m_subtype);
        return hr;
    }

private:
    // Declared before m_pin, which is given its address, so the lock is constructed first and
    // destroyed last.
    CCritSec m_lock;
    StarvedReaderPin m_pin;
};

// A Pause from Stopped whose worker cannot start (its read buffers cannot
// be had) fails with the allocator's error: the source does not pretend to
// stream, delivers nothing and sends no end of stream, stops cleanly, and
// plays the whole file at the next Pause once buffers can be had.
TEST(ParserSkeleton, APauseWhoseWorkerCannotStartFailsWithItsError) {
    Board b;
    const std::string wav = b.host("p.wav"), out = b.host("p.mp3");
    run("sox -n -r 44100 -c 2 " + wav + " synth 0.5 sine 440");
    run("lame -t --quiet -b 128 " + wav + " " + out);
    const auto want = packet_bytes(out);
    ASSERT_FALSE(want.empty());
    HRESULT hr = S_OK;
    auto* alloc = new StarvedAllocator(&hr);
    // A new object starts with a count of zero. This reference lets the test clear the flag later
    // and keeps the allocator alive through the disconnections.
    alloc->NonDelegatingAddRef();
    auto* reader = held(new StarvedReader(&hr, alloc));
    ASSERT_EQ(reader->Load(b.board_name("p.mp3").c_str(), nullptr), S_OK);
    CBaseFilter* source = mp3();
    Sink* sink = held(new Sink);
    Graph g;
    // The graph object receives the filters' events, so that error events can be counted at the
    // end. The chain is wired by hand here because the reader is a special one.
    reader->JoinFilterGraph(&g, u"reader");
    source->JoinFilterGraph(&g, u"source");
    sink->JoinFilterGraph(&g, u"sink");
    CMediaType mt;
    reader->GetPin(0)->GetMediaType(0, &mt);
    // A type whose format type is unset counts as only partly specified, and Connect would then
    // search through the pins' lists. With FORMAT_None it is complete and exactly this type is
    // tried.
    mt.SetFormatType(&FORMAT_None);
    ASSERT_EQ(reader->GetPin(0)->Connect(source->GetPin(0), &mt), S_OK);
    ASSERT_EQ(source->GetPin(1)->Connect(sink->m_pin, nullptr), S_OK);
    CInputPin* in = static_cast<CParser*>(source)->Input();

    // Filters are started from the sink up towards the reader, so that a filter is ready to
    // receive before the one above it can send.
    EXPECT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(source->Pause(), E_OUTOFMEMORY);
    EXPECT_NE(in->WorkerState(), 1);
    // That nothing arrived means something only after a wrongly started worker has had time to
    // deliver, hence the wait before the checks.
    b.settle(500);
    EXPECT_TRUE(sink->samples().empty());
    EXPECT_EQ(sink->eos(), 0);
    EXPECT_EQ(sink->Stop(), S_OK);
    // Stopping must succeed although the pause failed; the second round starts from this state
    // without connecting anything again.
    EXPECT_EQ(source->Stop(), S_OK);
    EXPECT_EQ(reader->Stop(), S_OK);

    alloc->starved = false;
    EXPECT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(source->Pause(), S_OK);
    EXPECT_EQ(reader->Pause(), S_OK);
    EXPECT_EQ(sink->Run(0), S_OK);
    EXPECT_EQ(source->Run(0), S_OK);
    EXPECT_EQ(reader->Run(0), S_OK);
    ASSERT_TRUE(b.until([&] { return sink->eos() > 0; }));
    // The whole file from its first frame: the failed pause consumed nothing and moved no
    // position.
    expect_frames(*sink, want, "after the failed pause");
    // The count covers both rounds, so the refused pause was reported by its return value alone
    // and not by an abort event as well.
    EXPECT_EQ(g.count(EC_ERRORABORT), 0);

    sink->Stop();
    source->Stop();
    reader->Stop();
    // Disconnect releases only the side it is called on, so both pins of both connections are
    // named.
    reader->GetPin(0)->Disconnect();
    source->GetPin(0)->Disconnect();
    source->GetPin(1)->Disconnect();
    sink->m_pin->Disconnect();
    for (CBaseFilter* f : {static_cast<CBaseFilter*>(reader), source, static_cast<CBaseFilter*>(sink)}) {
        // A filter keeps a plain pointer to its graph, and g lives on this test's stack, so every
        // filter leaves the graph before it is released.
        f->JoinFilterGraph(nullptr, nullptr);
        f->NonDelegatingRelease();
    }
    alloc->NonDelegatingRelease();
}

TEST(ParserSkeleton, PriorityFromTheAudioDecoderSettings) {
    Board b("[HKEY_LOCAL_MACHINE\\Software\\Velkor\\Multimedia\\Settings\\DSHOW_AUDIODEC_QVD]\n"
            "\"Priority\"=dword:00000067\n");
    omxtest::configure({});
    const std::string wav = b.host("p.wav");
    run("sox -n -r 44100 -c 2 " + wav + " synth 0.3 sine 440");
    run("lame -t --quiet -b 128 " + wav + " " + b.host("p.mp3"));
    run("ffmpeg -v error -y -i " + wav + " -c:a aac -f adts " + b.host("p.aac"));
    std::vector<uint8_t> nb = {'#', '!', 'A', 'M', 'R', '\n'};
    // Type 0 frames have 13 bytes, and their header byte is zero too, so a file of zeros behind
    // the magic is valid: 30 frames of 20 ms, or 0.6 s.
    nb.resize(6 + 13 * 30, 0);
    b.put("p.amr", nb);
    struct Case {
        const char* name;
        CBaseFilter* (*make)();
        // Whether the source takes its worker's priority from the decoder's key: AAC and AMR do,
        // MP3 does not and must show some other value.
        bool set;
    } cases[] = {{"p.mp3", mp3, false}, {"p.aac", aac, true}, {"p.amr", amr, true}};
    for (const Case& c : cases) {
        Chain ch(b.board_name(c.name), c.make());
        ASSERT_EQ(ch.connect_reader, S_OK) << c.name;
        ASSERT_TRUE(ch.play(b)) << c.name;
        const int prio = static_cast<CParser*>(ch.source)->Input()->WorkerPriority();
        // The braces keep the else with this if, since the EXPECT macro contains an if and else of
        // its own.
        if (c.set) {
            EXPECT_EQ(prio, 0x67) << c.name;
        }
        else EXPECT_NE(prio, 0x67) << c.name;
    }
}

// ---- AAC ------------------------------------------------------------------------------------------
TEST(AacSource, AdtsFramesAndTheFormatBlock) {
    Board b;
    omxtest::configure({});
    const std::string out = b.host("s.aac");
    run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.1 -ac 2 -c:a aac "
        "-b:a 128k -f adts " + out);
    const auto want = packet_bytes(out);
    ASSERT_GT(want.size(), 40u);
    Halvo_Hooks h{};
    // The hook is in place before the chain connects and is taken back once the chain is gone, so
    // the cases that follow run without it. It is declared outside the chain's block and so
    // outlives the chain.
    h.forceProfile = 5;
    Halvo_SetHooks(&h);
    {
        Chain ch(b.board_name("s.aac"), aac());
        ASSERT_EQ(ch.connect_reader, S_OK);
        ASSERT_EQ(ch.connect_sink, S_OK);
        CMediaType mt;
        ASSERT_EQ(ch.source->GetPin(1)->GetMediaType(0, &mt), S_OK);
        // The size is checked before exactly that many bytes are copied into the structure.
        ASSERT_EQ(mt.cbFormat, 12u);
        AACFormatInfo f;
        memcpy(&f, mt.pbFormat, 12);
        EXPECT_EQ(f.samplingRate, 44100u);
        EXPECT_EQ(f.streamFormat, 1);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.sbr, 1);
        EXPECT_EQ(f.ps, 0);
        EXPECT_EQ(f.objectType, 2);
        ASSERT_TRUE(ch.play(b));
        // Ten frames a sample, the last sample short; the bytes are ffprobe's packets.
        std::vector<uint8_t> all;
        for (auto& p : want) all.insert(all.end(), p.begin(), p.end());
        // Samples hold several frames here, so all bytes are joined before the comparison; the
        // sample boundaries are checked separately below.
        EXPECT_EQ(ch.sink->bytes(), all);
        const auto s = ch.sink->samples();
        // Adding 9 before dividing by 10 rounds up: 48 frames make five samples, the last with
        // eight frames, and 50 frames also make five.
        EXPECT_EQ(s.size(), (want.size() + 9) / 10);
        size_t first10 = 0;
        for (int i = 0; i < 10; ++i) first10 += want[size_t(i)].size();
        EXPECT_EQ(s[0]->data.size(), first10);
        EXPECT_EQ(ch.sink->eos(), 1);
        LONGLONG d = 0;
        ch.seeking()->GetDuration(&d);
        // A frame counts as 23 whole milliseconds, cut from 1024 / 44100 s = 23.2 ms, and a
        // millisecond has 10,000 units. For 48 frames that is 1104 ms, or 11,040,000.
        EXPECT_EQ(d, LONGLONG(want.size()) * 23 * 10000);
    }
    Halvo_SetHooks(nullptr);
    // Refusals: an empty file, an unknown stream.
    {
        b.k.clear_debug_output();
        Chain ch(b.put("e.aac", {}), aac());
        // An empty AAC file is refused with a code different from the E_FAIL of an empty MP3 file,
        // although both write the same line to the log.
        EXPECT_EQ(ch.connect_reader, HRESULT(0x80040243));
        EXPECT_NE(b.k.debug_output().find("First Cycle Parse:File Size 0 or less !!!\r\n"), std::string::npos);
    }
    {
        b.k.clear_debug_output();
        // Bytes of 0x42 hold neither an ADTS sync word nor the letters "ADIF", so neither form can
        // be recognised.
        Chain ch(b.put("junk.aac", std::vector<uint8_t>(5000, 0x42)), aac());
        EXPECT_EQ(ch.connect_reader, E_FAIL);
        EXPECT_NE(b.k.debug_output().find("First Cycle Parse:Parsing Error\n"), std::string::npos);
    }
    // An ADIF file: a byte stream, duration 0, seeks to byte 0, SetPositions does nothing.
    {
        // The raw frames of an ffmpeg-made stream behind an ADIF header.
        const std::string raw_src = b.host("forAdif.aac");
        run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -c:a aac "
            "-f adts " + raw_src);
        std::vector<uint8_t> adif = adif_header(3);
        for (const auto& p : packet_bytes(raw_src)) {
            // The lowest bit of the second ADTS byte is set when there is no checksum; the header
            // then has 7 bytes, otherwise 9. Cutting it off leaves the raw frame that an ADIF
            // stream carries.
            const size_t h = (p[1] & 1) ? 7 : 9;
            adif.insert(adif.end(), p.begin() + long(h), p.end());
        }
        // The DSP stand-in decodes ADTS only: the probe's answer for this stream is given.
        CBaseFilter* f = aac();
        // The probe is replaced before the chain is built, because the connection already decides
        // whether the file is accepted. It answers only for data that starts with "ADIF" and is
        // asked about as format 4; anything else gets 0.
        static_cast<AacFormat*>(static_cast<CParser*>(f)->Format())
            ->m_framer.SetProbe([](uint32_t, uint32_t, const uint8_t* d, uint32_t, uint32_t fmt, uint32_t* p) -> int {
                *p = memcmp(d, "ADIF", 4) == 0 && fmt == 4 ? 2 : 0;
                return 0;
            });
        Chain ch(b.put("a.aac", adif), f);
        if (ch.connect_reader == S_OK) {
            CMediaType mt;
            ASSERT_EQ(ch.source->GetPin(1)->GetMediaType(0, &mt), S_OK);
            AACFormatInfo fi;
            memcpy(&fi, mt.pbFormat, 12);
            EXPECT_EQ(fi.samplingRate, 48000u);
            EXPECT_EQ(fi.streamFormat, 0);
            EXPECT_EQ(fi.channels, 2);
            EXPECT_EQ(fi.sbr, 0);
            // Starts at 1, so that a call that leaves the value untouched is not taken for a
            // duration of 0.
            LONGLONG d = 1;
            ch.seeking()->GetDuration(&d);
            EXPECT_EQ(d, 0);
            LONGLONG cur = 10000000, stop = 0;
            EXPECT_EQ(ch.seeking()->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, 0), S_FALSE);
            ASSERT_TRUE(ch.play(b));
            // The stream starts with the ADIF header itself, which shows both that the header is
            // passed on and that the refused seek to one second left the position at byte 0.
            EXPECT_EQ(ch.sink->bytes(), adif);
        } else {
            ADD_FAILURE() << "ADIF refused: " << std::hex << ch.connect_reader << "\n" << b.k.debug_output();
        }
    }
}

// ---- AMR ------------------------------------------------------------------------------------------
std::vector<uint8_t> nb_storage(int frames, int type = 7) {
    // Sizes count the frame's header byte, so type 7 gives 32 bytes: 1 of header and 31 of speech.
    static const int kSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
    std::vector<uint8_t> v = {'#', '!', 'A', 'M', 'R', '\n'};
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> f(size_t(kSizes[type]), uint8_t(i));
        // The type goes into bits 3 to 6 and the 4 sets the quality bit that marks a good frame:
        // type 7 gives 0x3C. It overwrites the first fill byte, so the frame number is found from
        // the second byte on.
        f[0] = uint8_t(type << 3 | 4);
        v.insert(v.end(), f.begin(), f.end());
    }
    return v;
}

TEST(AmrSource, StorageFilesSeekingAndRealTimes) {
    Board b;
    const auto file = nb_storage(400);   // 8 s
    Chain ch(b.put("t.amr", file), amr());
    ASSERT_EQ(ch.connect_reader, S_OK);
    ASSERT_EQ(ch.connect_sink, S_OK);
    CMediaType mt;
    ASSERT_EQ(ch.source->GetPin(1)->GetMediaType(0, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, AmrNbSubtype));
    ASSERT_TRUE(ch.play(b));
    auto s = ch.sink->samples();
    // 400 frames at ten a sample make 40 samples of 200 ms, so the first stops at 2,000,000 and
    // the last at 80,000,000.
    ASSERT_EQ(s.size(), 40u);
    // The six magic bytes are not delivered; the first sample begins at the first frame header.
    EXPECT_EQ(ch.sink->bytes(), std::vector<uint8_t>(file.begin() + 6, file.end()));
    EXPECT_EQ(s[0]->start, 0);
    EXPECT_EQ(s[0]->stop, 2000000);
    EXPECT_EQ(s[39]->stop, 80000000);
    // Seeked to 1000 ms: the first sample starts at byte 6 + 50 * 32; to 5 s: 5.0-5.2, 5.2-5.4 ...
    ch.sink->m_seen.clear();
    LONGLONG cur = 10000000, stop = 0;
    // The chain has been running since play, so the seek alone starts the data again and the wait
    // needs no new run. The zero flags leave the stop out of the request.
    ASSERT_EQ(ch.seeking()->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, 0), S_OK);
    ASSERT_TRUE(b.until([&] { return ch.sink->eos() > 0; }));
    s = ch.sink->samples();
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(std::equal(s[0]->data.begin(), s[0]->data.end(), file.begin() + 1606));
    ch.sink->m_seen.clear();
    cur = 50000000;
    ASSERT_EQ(ch.seeking()->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, 0), S_OK);
    ASSERT_TRUE(b.until([&] { return ch.sink->eos() > 0; }));
    s = ch.sink->samples();
    // Five seconds is frame 250, which leaves 150 frames or 15 samples. Their times go on from the
    // position sought and do not restart at 0.
    ASSERT_EQ(s.size(), 15u);
    for (size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i]->start, 50000000 + LONGLONG(i) * 2000000) << i;
        EXPECT_EQ(s[i]->stop, 52000000 + LONGLONG(i) * 2000000) << i;
    }
    // The last 1 to 9 frames are delivered, with their true stop time.
    {
        Chain c2(b.put("odd.amr", nb_storage(23)), amr());
        ASSERT_TRUE(c2.play(b));
        const auto t = c2.sink->samples();
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[2]->data.size(), 3u * 32);
        // 23 frames split into 10, 10 and 3. The last sample ends at 23 * 20 = 460 ms, not at the
        // 600 ms of three full samples.
        EXPECT_EQ(t[2]->stop, 4600000);
        EXPECT_EQ(c2.sink->eos(), 1);
    }
}

TEST(AmrSource, WideBandAndTheRegistrySelection) {
    // Wide-band storage: the 9 header bytes count in the first index entry.
    {
        Board b;
        std::vector<uint8_t> wb = {'#', '!', 'A', 'M', 'R', '-', 'W', 'B', '\n'};
        for (int i = 0; i < 100; ++i) {
            // Wide-band type 8 frames have 61 bytes, 1 of header and 60 of speech.
            std::vector<uint8_t> f(61, uint8_t(i));
            f[0] = 8 << 3 | 4;
            wb.insert(wb.end(), f.begin(), f.end());
        }
        Chain ch(b.put("w.awb", wb), amr());
        ASSERT_EQ(ch.connect_reader, S_OK);
        CMediaType mt;
        ch.source->GetPin(1)->GetMediaType(0, &mt);
        EXPECT_TRUE(IsEqualGUID(mt.subtype, AmrWbSubtype));
        LONGLONG cur = 2000000, stop = 0;
        // The seek is made before anything runs, so the stream must start at the position sought.
        // 200 ms is ten frames, which puts the first byte at 9 + 10 * 61 = 619.
        ASSERT_EQ(ch.seeking()->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, 0), S_OK);
        ch.run();
        ASSERT_TRUE(b.until([&] { return ch.sink->eos() > 0; }));
        const auto s = ch.sink->samples();
        ASSERT_FALSE(s.empty());
        EXPECT_TRUE(std::equal(s[0]->data.begin(), s[0]->data.end(), wb.begin() + 9 + 10 * 61));
    }
    // Without the key a file without magic is narrow-band format 0 (118-byte frames).
    {
        Board b;
        std::vector<uint8_t> raw(118 * 25);
        // Each 118-byte frame is filled with its number, 0 to 24, so a wrong cut or order shows in
        // the bytes.
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i / 118);
        Chain ch(b.put("raw.amr", raw), amr());
        ASSERT_EQ(ch.connect_reader, S_OK);
        ASSERT_TRUE(ch.play(b));
        const auto s = ch.sink->samples();
        // 25 frames give samples of 10, 10 and 5; a full one has 10 * 118 = 1180 bytes.
        ASSERT_EQ(s.size(), 3u);
        EXPECT_EQ(s[0]->data.size(), 1180u);
        EXPECT_EQ(ch.sink->bytes(), raw);
        CMediaType mt;
        ch.source->GetPin(1)->GetMediaType(0, &mt);
        ASSERT_EQ(mt.cbFormat, 2u);
        EXPECT_EQ(mt.pbFormat[0], 0);
    }
    // "SubType" 3 leaves the registry's kind unapplied: still narrow-band, not unframed data.
    {
        // MajorType is 2 here as in the next case; only SubType differs, so the two cases together
        // show that SubType decides whether the kind is applied.
        Board b("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\Multimedia\\AMR]\n\"MajorType\"=dword:00000002\n"
                "\"SubType\"=dword:00000003\n");
        Chain ch(b.put("s3.amr", nb_storage(20)), amr());
        ASSERT_EQ(ch.connect_reader, S_OK);
        CMediaType mt;
        ch.source->GetPin(1)->GetMediaType(0, &mt);
        EXPECT_TRUE(IsEqualGUID(mt.subtype, AmrNbSubtype));
    }
    // Kind 2 applied: unframed data, no seeking.
    {
        Board b("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\Multimedia\\AMR]\n\"MajorType\"=dword:00000002\n"
                "\"SubType\"=dword:00000000\n");
        const auto f = nb_storage(200);
        Chain ch(b.put("k2.amr", f), amr());
        ASSERT_EQ(ch.connect_reader, S_OK);
        CMediaType mt;
        ch.source->GetPin(1)->GetMediaType(0, &mt);
        EXPECT_TRUE(IsEqualGUID(mt.subtype, AmrRawSubtype));
        // Without frames there is no index that could turn a time into a position, and the output
        // offers no seeking interface at all.
        EXPECT_EQ(ch.seeking(), nullptr);
        ch.run();
        ASSERT_TRUE(b.until([&] { return ch.sink->eos() > 0; }));
        // Unlike framed output, the bytes include the six magic bytes at the start.
        EXPECT_EQ(ch.sink->bytes(), f);
    }
}

// ---- malformed files --------------------------------------------------------------------------------
// The skeleton reads through whatever buffers the caching reader's
// allocator gives: one, two or eight of them (the reader's own count is
// taken), with cache chunks that cut frames apart. Every framer delivers
// ffprobe's packets in order, to the last one.
TEST(ParserSkeleton, EveryFramerDeliversEveryFrameWhateverTheReadersBuffers) {
    struct Framer {
        const char* name;
        std::function<CBaseFilter*()> make;
        // True when a sample holds exactly one frame, so samples and packets can be compared one
        // to one. AAC and AMR pack up to ten frames into a sample, so only their joined bytes are
        // compared.
        bool framePerSample;
    };
    const Framer framers[] = {{"t.mp3", &mp3, true}, {"t.aac", &aac, false}, {"t.amr", &amr, false}};
    for (uint32_t buffers : {1u, 2u, 8u})
        for (uint32_t chunk : {4096u, 32768u}) {
            // The reader's settings go in as registry text, whose dword values are eight
            // hexadecimal digits: a chunk of 4096 becomes 00001000.
            char reg[256];
            std::snprintf(reg, sizeof reg,
                          "[HKEY_LOCAL_MACHINE\\Software\\Velkor\\Multimedia\\Settings\\DSHOW_CACHEDFILE_SRC]\n"
                          "\"ChunkSize\"=dword:%08x\n\"NumOutputBuffers\"=dword:%08x\n",
                          unsigned(chunk), unsigned(buffers));
            // The registry is given when a board is made, so each of the six combinations needs a
            // new board and makes its files again.
            Board b(reg);
            omxtest::configure({});
            int st = -1;
            run("sox -n -r 44100 -c 2 " + b.host("in.wav") + " synth 1.5 sine 300-900 2>&1", &st);
            ASSERT_EQ(st, 0);
            run("lame -t --quiet -b 128 " + b.host("in.wav") + " " + b.host("t.mp3") + " 2>&1", &st);
            ASSERT_EQ(st, 0);
            run("ffmpeg -v error -y -i " + b.host("in.wav") + " -c:a aac -b:a 128k -f adts " + b.host("t.aac"), &st);
            ASSERT_EQ(st, 0);
            // 123 is no multiple of ten, so the last AMR sample is a short one of three frames and
            // the end of the file is tested too.
            const auto storage = nb_storage(123);
            b.put("t.amr", storage);
            for (const Framer& f : framers) {
                SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(buffers) + " buffers of the reader, chunks of " +
                             std::to_string(chunk));
                std::vector<std::vector<uint8_t>> want;
                if (std::string(f.name) == "t.amr") {
                    // Storage frames of 32 bytes behind the 6-byte header.
                    for (size_t at = 6; at + 32 <= storage.size(); at += 32)
                        want.emplace_back(storage.begin() + long(at), storage.begin() + long(at + 32));
                    ASSERT_EQ(want.size(), 123u);
                } else {
                    want = packet_bytes(b.host(f.name));
                }
                // Guards against an encoder that produced next to nothing, where an almost empty
                // comparison would pass.
                ASSERT_GT(want.size(), 20u);
                Chain ch(b.board_name(f.name), f.make());
                ASSERT_EQ(ch.connect_reader, S_OK);
                ASSERT_EQ(ch.connect_sink, S_OK);
                ASSERT_TRUE(ch.play(b));
                EXPECT_EQ(ch.sink->eos(), 1);
                EXPECT_EQ(ch.g.count(EC_ERRORABORT), 0);
                if (f.framePerSample) {
                    expect_frames(*ch.sink, want, f.name);
                } else {
                    std::vector<uint8_t> all;
                    for (auto& p : want) all.insert(all.end(), p.begin(), p.end());
                    EXPECT_EQ(ch.sink->bytes(), all);
                }
            }
            // Unframed AMR data goes on as a byte stream: every byte, in order.
            std::string unframed = reg;
            // The AMR key is added to the reader's settings and does not replace them, so the byte
            // stream is read with the same buffers and chunks.
            unframed += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velkor\\Multimedia\\AMR]\n\"MajorType\"=dword:00000002\n"
                        "\"SubType\"=dword:00000000\n";
            Board raw(unframed);
            SCOPED_TRACE("unframed AMR, " + std::to_string(buffers) + " buffers of the reader, chunks of " +
                         std::to_string(chunk));
            Chain ch(raw.put("raw.amr", storage), amr());
            ASSERT_EQ(ch.connect_reader, S_OK);
            ASSERT_EQ(ch.connect_sink, S_OK);
            ASSERT_TRUE(ch.play(raw));
            EXPECT_EQ(ch.sink->bytes(), storage);
            EXPECT_EQ(ch.g.count(EC_ERRORABORT), 0);
        }
}

TEST(ParserSources, MalformedFilesGetErrorsNeverACrash) {
    Board b;
    omxtest::configure({});
    std::vector<uint8_t> mp3_cut = cbr_frames(20);
    // The last frame keeps 317 of its 417 bytes.
    mp3_cut.resize(mp3_cut.size() - 100);
    // The tag claims 0x0FFFFFFF bytes, about 268 million, in a file of 5000, and the frame inside
    // it claims 0xFFFFFFFF. An unchecked sum of such a size and an offset would wrap round in 32
    // bits.
    std::vector<uint8_t> id3_past = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 'T', 'I', 'T', '2', 0xFF, 0xFF, 0xFF, 0xFF};
    id3_past.resize(5000, 0);
    std::vector<uint8_t> adts_zero;
    for (int i = 0; i < 30; ++i) {
        // The frame length in these headers is 0, less than the header itself. A loop that moved
        // on by that length would never leave the first frame.
        std::vector<uint8_t> h = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC};
        adts_zero.insert(adts_zero.end(), h.begin(), h.end());
    }
    std::vector<uint8_t> adts_cut;
    for (int i = 0; i < 30; ++i) {
        // The length field reads 0x3F << 3 | 7 = 511, while the next header already follows after
        // 300 bytes. Jumping by the length lands between headers, and the last frame reaches past
        // the end of the file.
        std::vector<uint8_t> h = {0xFF, 0xF1, 0x50, 0x80, 0x3F, 0xFF, 0xFC};   // 8191 bytes claimed
        h.resize(300, 0);
        adts_cut.insert(adts_cut.end(), h.begin(), h.end());
    }
    auto amr_cut = nb_storage(30);
    // The last frame keeps 27 of its 32 bytes.
    amr_cut.resize(amr_cut.size() - 5);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        CBaseFilter* (*make)();
    } cases[] = {
        {"cut.mp3", mp3_cut, mp3},           {"id3past.mp3", id3_past, mp3}, {"zero.aac", adts_zero, aac},
        {"cut.aac", adts_cut, aac},          {"cut.amr", amr_cut, amr},      {"tiny.amr", {'#', '!'}, amr},
        {"hdr.aac", {0xFF, 0xF1, 0x50}, aac},
    };
    for (const Case& c : cases) {
        Chain ch(b.put(c.name, c.data), c.make());
        // Either outcome passes: a refused connection, or one that plays. The table does not say
        // which file should do which, so a change from one to the other goes unnoticed here.
        if (ch.connect_reader == S_OK && ch.connect_sink == S_OK) {
            ch.run();
            // A file that was accepted must still reach its end of stream; a worker stuck on the
            // bad data fails here when the wait gives up. What was delivered is not compared.
            EXPECT_TRUE(b.until([&] { return ch.sink->eos() > 0; })) << c.name;
        }
    }
    SUCCEED();
}

}  // namespace
