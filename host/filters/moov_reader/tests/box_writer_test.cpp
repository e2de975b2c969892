// The recorder's boxes against their byte tables.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "moov_reader/box_writer.h"

using mp4w::Bytes;

namespace {

// Hex text to bytes; spaces are ignored, "nZ" stands for n zero bytes.
Bytes hex(const std::string& s) {
    // Expects an even number of digits between spaces, since bytes are taken two digits at a time;
    // groups may otherwise have any length.
    Bytes b;
    for (size_t i = 0; i < s.size();) {
        if (std::isspace(uint8_t(s[i]))) {
            ++i;
            continue;
        }
        size_t z = s.find('Z', i);
        size_t sp = s.find(' ', i);
        // The Z must come before the next space to belong to this group. In "00000000 8Z" the
        // first group is thus read as hex and only the second as a count. Counts are decimal: 12Z
        // is twelve zero bytes.
        if (z != std::string::npos && (sp == std::string::npos || z < sp)) {
            b.insert(b.end(), std::stoul(s.substr(i, z - i)), 0);
            i = z + 1;
            continue;
        }
        b.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

// Nine 32-bit words, the identity matrix: 00010000 is 1.0 in 16.16 fixed point and the closing
// 40000000 is 1.0 in 2.30. The movie and track headers share it.
const std::string kMatrix = "00010000 00000000 00000000 00000000 00010000 00000000 00000000 00000000 40000000";

}   // namespace

// Each size field can be checked by adding up its row: mvhd has 8 + 4 + 8 + 4 + 4 + 4 + 2 + 10 +
// 36 + 24 + 4 = 108 bytes, which is 6C.
TEST(BoxWriter, HeadersAndInformationBoxesAreByteExact) {
    struct Case {
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own call with its own arguments. The expected text is a std::string because some rows
        // splice in kMatrix.
        const char* name;
        void (*make)(Bytes&);
        std::string expected;
    };
    // Values worth following: mvhd is given 2 and ends in 3, the next free track number. The video
    // tkhd stores 320 as 01400000 in 16.16 fixed point, while the audio one writes zeros although
    // it gets the same size.
    const Case cases[] = {
        {"ftyp", [](Bytes& b) { mp4w::FileTypeBox(b); },
         "0000001C 66747970 33677034 00000100 33677035 33677034 69736F6D"},
        {"mdat", [](Bytes& b) { mp4w::MediaDataHeader(b); }, "00000000 6D646174"},
        {"mvhd", [](Bytes& b) { mp4w::MovieHeaderBox(b, 0x1234, 2); },
         "0000006C 6D766864 00000000 8Z 00015F90 00001234 00010000 0100 10Z " + kMatrix + " 24Z 00000003"},
        {"tkhd video", [](Bytes& b) { mp4w::TrackHeaderBox(b, 1, 0x10, false, 320, 240); },
         "0000005C 746B6864 00000001 8Z 00000001 00000000 00000010 8Z 0000 0000 0000 0000 " + kMatrix +
             " 01400000 00F00000"},
        {"tkhd audio", [](Bytes& b) { mp4w::TrackHeaderBox(b, 2, 0x20, true, 320, 240); },
         "0000005C 746B6864 00000001 8Z 00000002 00000000 00000020 8Z 0000 0000 0100 0000 " + kMatrix +
             " 00000000 00000000"},
        {"mdhd", [](Bytes& b) { mp4w::MediaHeaderBox(b, 600, 1200); },
         "00000020 6D646864 00000000 8Z 00000258 000004B0 0000 0000"},
        {"hdlr vide", [](Bytes& b) { mp4w::HandlerBox(b, false); },
         "00000036 68646C72 00000000 00000000 76696465 12Z 56656C6B6F7220496E6300 11Z"},
        {"hdlr soun", [](Bytes& b) { mp4w::HandlerBox(b, true); },
         "00000036 68646C72 00000000 00000000 736F756E 12Z 56656C6B6F7220496E6300 11Z"},
        {"dinf", [](Bytes& b) { mp4w::DataInformationBox(b); },
         "00000024 64696E66 0000001C 64726566 00000000 00000001 0000000C 75726C20 00000001"},
        {"smhd", [](Bytes& b) { mp4w::SoundMediaHeaderBox(b); }, "00000010 736D6864 00000000 0000 0000"},
        {"vmhd", [](Bytes& b) { mp4w::VideoMediaHeaderBox(b); }, "00000014 766D6864 00000001 0000 000000000000"},
    };
    // Every row starts from an empty buffer, so a wrong box cannot shift the ones after it, and
    // the name tells which row failed.
    for (const Case& c : cases) {
        Bytes b;
        c.make(b);
        EXPECT_EQ(b, hex(c.expected)) << c.name;
    }
}

TEST(BoxWriter, SampleEntriesAreByteExact) {
    // The 16 bytes in front of the channel count: six reserved, the data reference index 1 and
    // eight more zeros.
    const std::string audio = "000000000000 0001 8Z";
    // These 24 bytes put width and height at payload offsets 24 and 26, where the sample
    // description parser reads them.
    const std::string visual = "000000000000 0001 0000 0000 12Z";
    // 00480000 is 72.0 in 16.16 fixed point, once for each direction; the final 0001 is the frame
    // count.
    const std::string visualTail = "00480000 00480000 00000000 0001";
    struct Case {
        const char* name;
        void (*make)(Bytes&);
        std::string expected;
    };
    const Case cases[] = {
        {"samr", [](Bytes& b) { mp4w::AmrSampleEntry(b, false); },
         "00000035 73616D72 " + audio + " 0002 0010 0000 0000 1F400000 00000011 64616D72 564B4400 00 81FF 00 01"},
        {"sawb", [](Bytes& b) { mp4w::AmrSampleEntry(b, true); },
         "00000035 73617762 " + audio + " 0002 0010 0000 0000 3E800000 00000011 64616D72 564B4400 00 83FF 00 01"},
        // Object type 29 at 48 kHz: written as type 2 at 24 kHz (index 6).
        {"mp4a HE", [](Bytes& b) { mp4w::AacSampleEntry(b, 48000, 2, 29, 2); },
         "0000004B 6D703461 " + audio +
             " 0002 0010 0000 0000 5DC00000 00000027 65736473 00000000 03 19 0002 00 04 11 40 15 001800 0016E360 "
             "00000000 05 02 1310 06 01 02"},
        {"mp4a LC", [](Bytes& b) { mp4w::AacSampleEntry(b, 44100, 1, 2, 1); },
         "0000004B 6D703461 " + audio +
             " 0001 0010 0000 0000 AC440000 00000027 65736473 00000000 03 19 0001 00 04 11 40 15 001800 0016E360 "
             "00000000 05 02 1208 06 01 02"},
        {"mjpg", [](Bytes& b) { mp4w::MjpegSampleEntry(b, 640, 480); },
         "00000056 6D6A7067 " + visual + " 0280 01E0 " + visualTail + " 32Z 0018 FFFF"},
        {"s263", [](Bytes& b) { mp4w::H263SampleEntry(b, 176, 144); },
         "00000065 73323633 " + visual + " 00B0 0090 " + visualTail +
             " 32Z 0018 FFFF 0000000F 64323633 564B4400 00 00 00"},
        {"mp4v", [](Bytes& b) {
             // Three bytes show up in every enclosing length: the inner descriptor has 3, the one
             // around it 15 + 3 = 18 (12 hex) and the outermost 23 + 3 = 26 (1A hex).
             const uint8_t dsi[3] = {0xAA, 0xBB, 0xCC};
             mp4w::Mpeg4SampleEntry(b, 176, 144, dsi, 3, 0x10000, 1);
         },
         "0000007E 6D703476 " + visual + " 00B0 0090 " + visualTail +
             " 32Z 0018 FFFF 00000028 65736473 00000000 03 1A 0001 10 04 12 20 11 000000 00010000 00010000 05 03 "
             "AABBCC 06 01 02"},
        {"avc1", [](Bytes& b) {
             // The second to fourth bytes of the first set, 64 00 1E, must reappear as profile,
             // compatibility and level at the front of the avcC record.
             const uint8_t sps[5] = {0x67, 0x64, 0x00, 0x1E, 0xAC}, pps[4] = {0x68, 0xEE, 0x3C, 0x80};
             mp4w::AvcSampleEntry(b, 320, 240, sps, 5, pps, 4);
         },
         "00000086 61766331 " + visual + " 0140 00F0 " + visualTail +
             " 0468323634 27Z 0018 FFFF 0000001C 61766343 01 64 00 1E FF E1 0005 676400 1EAC 01 0004 68EE3C80 "
             "00000014 62747274 12Z"},
    };
    for (const Case& c : cases) {
        Bytes b;
        c.make(b);
        EXPECT_EQ(b, hex(c.expected)) << c.name;
    }
    // One-byte descriptor lengths carry at most 232 bytes of configuration.
    Bytes b;
    std::vector<uint8_t> dsi(233, 1);
    // The outermost length is 23 plus the configuration: 232 bytes give 255, the largest value of
    // one byte, and 233 would give 256. The refusal must leave the buffer untouched.
    EXPECT_FALSE(mp4w::Mpeg4SampleEntry(b, 176, 144, dsi.data(), 233, 0, 1));
    EXPECT_TRUE(b.empty());
}

TEST(BoxWriter, SampleTablesAndDescriptionAreByteExact) {
    Bytes b;
    size_t stsd = mp4w::BeginSampleDescription(b);
    mp4w::AmrSampleEntry(b, false);
    mp4w::EndBox(b, stsd);
    // The size, 45 hex, is 16 bytes of box start plus the 53 of the AMR entry. It is known only
    // after the entry is written, hence the begin and end calls. The entry's own bytes are
    // compared in the test above.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), hex("00000045 73747364 00000000 00000001"));
    b.clear();
    // The five tables go into one buffer in call order, so the comparison also catches a box that
    // writes too much or too little. The chunk offsets 24 and 2E hex lie 10 apart, the size of the
    // first sample.
    mp4w::TimeToSampleBox(b, {{3, 512}, {1, 1024}});
    mp4w::SampleSizeBox(b, {10, 20});
    mp4w::SampleToChunkBox(b);
    mp4w::ChunkOffsetBox(b, {0x24, 0x2E});
    mp4w::SyncSampleBox(b, {1, 31});
    EXPECT_EQ(b, hex("00000020 73747473 00000000 00000002 00000003 00000200 00000001 00000400 "
                     "0000001C 7374737A 00000000 00000000 00000002 0000000A 00000014 "
                     "0000001C 73747363 00000000 00000001 00000001 00000001 00000001 "
                     "00000018 7374636F 00000000 00000002 00000024 0000002E "
                     "00000018 73747373 00000000 00000002 00000001 0000001F"));
}
