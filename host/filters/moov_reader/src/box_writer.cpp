// The recorder's boxes, byte for byte (see box_writer.h).
#include "moov_reader/box_writer.h"

#include <cstring>

namespace mp4w {

// Keeps the low 8 bits alone, so callers pass wider values unmasked. Put16 relies on this for its
// second byte: 0x1234 goes out as 0x12, then 0x34.
void Put8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
void Put16(Bytes& b, uint32_t v) {
    Put8(b, v >> 8);
    Put8(b, v);
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v);
}
// Copies exactly four characters and checks no length, so a shorter string must bring its NUL as
// the fourth.
void PutType(Bytes& b, const char* type) { b.insert(b.end(), type, type + 4); }
// Overwrites four bytes in place, high byte first, and adds none. Bytes at to at + 3 must already
// exist, as there is no bounds check.
void Patch32(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

static void Zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }

// The size counts these 8 header bytes too. Nothing compares it with what follows, so a caller
// that gives a fixed size must write exactly size - 8 more bytes.
static void Header(Bytes& b, uint32_t size, const char* type) {
    Put32(b, size);
    PutType(b, type);
}

// Takes 12 bytes in all. The mask keeps flags out of the top byte, which is the version.
static void FullHeader(Bytes& b, uint32_t size, const char* type, uint32_t flags = 0) {
    Header(b, size, type);
    Put32(b, flags & 0xFFFFFF);   // version 0
}

// Returns an offset rather than a pointer, because the vector may move its storage as the box
// grows. The size stays 0 until EndBox patches it.
size_t BeginBox(Bytes& b, const char* type) {
    size_t at = b.size();
    Header(b, 0, type);
    return at;
}

// The size runs from the box's first header byte to the current end of the buffer: start 100 and
// end 140 give 40. Call it right after the box's last byte, before a sibling box is written.
void EndBox(Bytes& b, size_t start) { Patch32(b, start, uint32_t(b.size() - start)); }

// The first two diagonal ones are 16.16 fixed point and the last is 2.30, so 0x40000000 is also
// 1.0.
static void UnityMatrix(Bytes& b) {
    static const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) Put32(b, v);
}

void FileTypeBox(Bytes& b) {
    // 28 is the 8-byte header, the major brand, the minor version and three compatible brands of 4
    // bytes each.
    Header(b, 28, "ftyp");
    PutType(b, "3gp4");
    Put32(b, 0x00000100);
    PutType(b, "3gp5");
    PutType(b, "3gp4");
    PutType(b, "isom");
}

size_t MediaDataHeader(Bytes& b) { return BeginBox(b, "mdat"); }

// The fixed size 108 is 12 bytes of header and 96 of fields. The duration is written as given, so
// it must already be in ticks of kMovieTimeScale.
void MovieHeaderBox(Bytes& b, uint32_t duration90k, uint32_t trackCount) {
    FullHeader(b, 108, "mvhd");
    Zeros(b, 8);   // creation, modification
    Put32(b, kMovieTimeScale);
    Put32(b, duration90k);
    Put32(b, 0x00010000);   // rate
    Put16(b, 0x0100);       // volume
    Zeros(b, 10);
    UnityMatrix(b);
    Zeros(b, 24);
    // The next free track id. It is right as long as the tracks are numbered from 1 without gaps:
    // two tracks give 3.
    Put32(b, trackCount + 1);
}

void TrackHeaderBox(Bytes& b, uint32_t trackId, uint32_t duration90k, bool audio, uint32_t width, uint32_t height) {
    // Flag 1 marks the track as enabled. The 92 bytes are the 12-byte header and 80 bytes of
    // fields.
    FullHeader(b, 92, "tkhd", 0x000001);
    Zeros(b, 8);
    Put32(b, trackId);
    Put32(b, 0);
    Put32(b, duration90k);
    Zeros(b, 8);
    Put16(b, 0);   // layer
    Put16(b, 0);   // alternate group
    Put16(b, audio ? 0x0100 : 0);
    Put16(b, 0);
    UnityMatrix(b);
    // 16.16 fixed point, so 640 becomes 0x02800000. The integer half has room for sizes up to
    // 65535.
    Put32(b, audio ? 0 : width << 16);
    Put32(b, audio ? 0 : height << 16);
}

void MediaHeaderBox(Bytes& b, uint32_t timeScale, uint32_t duration) {
    FullHeader(b, 32, "mdhd");
    Zeros(b, 8);
    Put32(b, timeScale);
    Put32(b, duration);
    Put16(b, 0);   // language
    Put16(b, 0);
}

void HandlerBox(Bytes& b, bool audio) {
    FullHeader(b, 54, "hdlr");
    Put32(b, 0);
    PutType(b, audio ? "soun" : "vide");
    Zeros(b, 12);
    static const char name[] = "Velkor Inc";
    b.insert(b.end(), name, name + sizeof name);   // with its NUL
    // The name field is a fixed 22 bytes, which the box size 54 counts on. The literal takes 11
    // with its NUL and leaves 11 of padding; one longer than 21 characters would make this
    // unsigned subtraction wrap.
    Zeros(b, 22 - sizeof name);
}

void DataInformationBox(Bytes& b) {
    Header(b, 36, "dinf");
    FullHeader(b, 28, "dref");
    Put32(b, 1);
    // Flag 1 says the media data is in this same file, so no location string follows and the box
    // ends after its 12 bytes.
    FullHeader(b, 12, "url ", 0x000001);
}

void SoundMediaHeaderBox(Bytes& b) {
    FullHeader(b, 16, "smhd");
    Put16(b, 0);
    Put16(b, 0);
}

void VideoMediaHeaderBox(Bytes& b) {
    FullHeader(b, 20, "vmhd", 0x000001);
    Zeros(b, 8);   // graphics mode, opcolor
}

// Announces one entry. The caller writes a single sample entry next, then passes the returned
// offset to EndBox.
size_t BeginSampleDescription(Bytes& b) {
    size_t at = BeginBox(b, "stsd");
    Put32(b, 0);
    Put32(b, 1);
    return at;
}

// The common part of an audio entry (36 bytes with its header).
static size_t AudioEntry(Bytes& b, const char* type, uint32_t channels, uint32_t rate) {
    size_t at = BeginBox(b, type);
    Zeros(b, 6);
    Put16(b, 1);   // data reference index
    Zeros(b, 8);
    Put16(b, channels);
    Put16(b, 16);
    Put16(b, 0);
    Put16(b, 0);
    // 16.16 fixed point: 48000 becomes 0xBB800000. The integer half has room for rates up to
    // 65535.
    Put32(b, rate << 16);
    return at;
}

void AmrSampleEntry(Bytes& b, bool wideband) {
    size_t at = AudioEntry(b, wideband ? "sawb" : "samr", 2, wideband ? 16000 : 8000);
    // 17 is the 8-byte header and 9 bytes of fields; with the 36 common bytes the whole entry
    // comes to 53.
    Header(b, 17, "damr");
    PutType(b, "VKD");   // "VKD" and its NUL
    Put8(b, 0);          // decoder version
    Put16(b, wideband ? 0x83FF : 0x81FF);
    Put8(b, 0);   // mode change period
    Put8(b, 1);   // frames per sample
    EndBox(b, at);
}

// Returns the rate's place in the table, 44100 giving 4 and 8000 giving 11, or -1 for a rate that
// is not listed. Only exact matches count.
int AacFrequencyIndex(uint32_t rate) {
    static const uint32_t rates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; ++i)
        if (rates[i] == rate) return i;
    return -1;
}

// 5 and 29 are the AAC object types with spectral band replication, whose core coder runs at half
// the output rate.
static bool HalvesRate(uint32_t objectType) { return objectType == 5 || objectType == 29; }

void AacEsdsBox(Bytes& b, uint32_t sampleRate, uint32_t channels, uint32_t objectType, uint32_t trackId) {
    // For types 5 and 29 the configuration describes the plain core, type 2 at half the rate:
    // 48000 with type 5 is written as 24000 with type 2.
    uint32_t rate = HalvesRate(objectType) ? sampleRate / 2 : sampleRate;
    uint32_t type = HalvesRate(objectType) ? 2 : objectType;
    int index = AacFrequencyIndex(rate);
    // Five bits of type, four of rate index, four of channels, three zero bits. Type 2, 24000
    // (index 6) and 2 channels give 0x1000 | 0x300 | 0x10 = 0x1310.
    uint32_t asc = ((type & 31) << 11) | (uint32_t(index < 0 ? 15 : index) << 7) | ((channels & 15) << 3);
    FullHeader(b, 39, "esds");
    Put8(b, 3);
    // Descriptor lengths leave out their own tag and length bytes. 25 is 3 bytes of id and flags,
    // 2 + 17 for the decoder configuration and 3 for the closing descriptor; that 17 in turn is 13
    // bytes of fields and the 4-byte specific configuration.
    Put8(b, 25);
    Put16(b, trackId);
    Put8(b, 0);
    Put8(b, 4);
    Put8(b, 17);
    Put8(b, 0x40);
    Put8(b, 0x15);
    // This byte and the next two form one 24-bit buffer size, 0x001800 or 6144 bytes. The maximum
    // and average bit rates follow.
    Put8(b, 0x00);
    Put16(b, 0x1800);
    Put32(b, 1500000);
    Put32(b, 0);
    Put8(b, 5);
    Put8(b, 2);
    Put16(b, asc);
    Put8(b, 6);
    Put8(b, 1);
    Put8(b, 2);
}

void AacSampleEntry(Bytes& b, uint32_t sampleRate, uint32_t channels, uint32_t objectType, uint32_t trackId) {
    uint32_t rate = HalvesRate(objectType) ? sampleRate / 2 : sampleRate;
    size_t at = AudioEntry(b, "mp4a", channels, rate);
    // Takes the full sampleRate, not rate: AacEsdsBox halves it itself, and passing rate would
    // halve it twice.
    AacEsdsBox(b, sampleRate, channels, objectType, trackId);
    EndBox(b, at);
}

// The common part of a visual entry (86 bytes with its header).
static size_t VisualEntry(Bytes& b, const char* type, uint32_t width, uint32_t height, bool h264Name) {
    size_t at = BeginBox(b, type);
    Zeros(b, 6);
    Put16(b, 1);
    Put16(b, 0);
    Put16(b, 0);
    Zeros(b, 12);
    Put16(b, width);
    Put16(b, height);
    // Horizontal, then vertical resolution: 72 dots per inch in 16.16 fixed point.
    Put32(b, 0x00480000);
    Put32(b, 0x00480000);
    Put32(b, 0);
    Put16(b, 1);   // frame count
    Bytes name(32, 0);
    if (h264Name) {
        // The 32-byte compressor name starts with its own length, so 4 stands before the four
        // letters and the rest stays zero.
        name[0] = 4;
        std::memcpy(&name[1], "h264", 4);
    }
    b.insert(b.end(), name.begin(), name.end());
    Put16(b, 0x0018);
    Put16(b, 0xFFFF);
    return at;
}

// VisualEntry runs in full as an argument before EndBox measures the buffer, so the size covers
// all 86 bytes.
void MjpegSampleEntry(Bytes& b, uint32_t width, uint32_t height) { EndBox(b, VisualEntry(b, "mjpg", width, height, false)); }

void H263SampleEntry(Bytes& b, uint32_t width, uint32_t height) {
    size_t at = VisualEntry(b, "s263", width, height, false);
    Header(b, 15, "d263");
    PutType(b, "VKD");
    Put8(b, 0);   // decoder version
    Put8(b, 0);   // level
    Put8(b, 0);   // profile
    EndBox(b, at);
}

bool Mpeg4SampleEntry(Bytes& b, uint32_t width, uint32_t height, const uint8_t* dsi, uint32_t dsiBytes,
                      uint32_t bitRate, uint32_t trackId) {
    // Refused before a byte is written, so b is unchanged on false. The limit also holds for the
    // long form when it is reached from here.
    if (dsiBytes > 232) return false;
    // A one-byte descriptor length holds at most 127 (a set top bit means
    // more bytes follow): longer configurations take the four-byte form.
    if (dsiBytes + 23 > 127) return Mpeg4SampleEntryLongConfig(b, width, height, dsi, dsiBytes, bitRate, trackId);
    size_t at = VisualEntry(b, "mp4v", width, height, false);
    FullHeader(b, 37 + dsiBytes, "esds");
    Put8(b, 3);
    Put8(b, dsiBytes + 23);
    Put16(b, trackId);
    Put8(b, 0x10);
    Put8(b, 4);
    Put8(b, dsiBytes + 15);
    Put8(b, 0x20);
    Put8(b, 0x11);
    Zeros(b, 3);
    Put32(b, bitRate);
    Put32(b, bitRate);
    Put8(b, 5);
    Put8(b, dsiBytes);
    if (dsiBytes) b.insert(b.end(), dsi, dsi + dsiBytes);
    Put8(b, 6);
    Put8(b, 1);
    Put8(b, 2);
    EndBox(b, at);
    return true;
}

bool AvcSampleEntry(Bytes& b, uint32_t width, uint32_t height, const uint8_t* sps, uint32_t spsBytes,
                    const uint8_t* pps, uint32_t ppsBytes) {
    // Bytes 1 to 3 of the sps are read below, hence the minimum of 4, and both lengths go into
    // 16-bit fields. The test comes before the first write, so a refusal leaves b unchanged.
    if (spsBytes < 4 || ppsBytes == 0 || spsBytes > 0xFFFF || ppsBytes > 0xFFFF) return false;
    size_t at = VisualEntry(b, "avc1", width, height, true);
    size_t avcc = BeginBox(b, "avcC");
    Put8(b, 1);
    // Profile, compatibility and level are copied from behind the NAL header byte, so sps must
    // begin at that byte and not at a start code.
    Put8(b, sps[1]);
    Put8(b, sps[2]);
    Put8(b, sps[3]);
    // The low two bits, 3, mean NAL lengths of four bytes, so the samples must use that size. In
    // 0xE1 the low five bits count one sps.
    Put8(b, 0xFF);
    Put8(b, 0xE1);
    Put16(b, spsBytes);
    b.insert(b.end(), sps, sps + spsBytes);
    Put8(b, 1);
    Put16(b, ppsBytes);
    b.insert(b.end(), pps, pps + ppsBytes);
    // Closed before btrt is written, which makes btrt a sibling inside avc1 instead of part of
    // avcC.
    EndBox(b, avcc);
    Header(b, 20, "btrt");
    Zeros(b, 12);
    EndBox(b, at);
    return true;
}

// Each pair goes out as sample count, then duration per sample. The size is 16 + 8 per run, so
// three runs make 40.
void TimeToSampleBox(Bytes& b, const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    FullHeader(b, uint32_t(16 + 8 * runs.size()), "stts");
    Put32(b, uint32_t(runs.size()));
    for (auto& r : runs) {
        Put32(b, r.first);
        Put32(b, r.second);
    }
}

void SampleSizeBox(Bytes& b, const std::vector<uint32_t>& sizes) {
    FullHeader(b, uint32_t(20 + 4 * sizes.size()), "stsz");
    // A common size of 0 says that the sizes differ and a table with one entry per sample follows.
    Put32(b, 0);
    Put32(b, uint32_t(sizes.size()));
    for (uint32_t s : sizes) Put32(b, s);
}

// One run that starts at chunk 1, with one sample per chunk and description 1, and so covers the
// whole track. ChunkOffsetBox must therefore get one offset per sample.
void SampleToChunkBox(Bytes& b) {
    FullHeader(b, 28, "stsc");
    Put32(b, 1);
    Put32(b, 1);
    Put32(b, 1);
    Put32(b, 1);
}

void ChunkOffsetBox(Bytes& b, const std::vector<uint32_t>& offsets) {
    FullHeader(b, uint32_t(16 + 4 * offsets.size()), "stco");
    Put32(b, uint32_t(offsets.size()));
    for (uint32_t o : offsets) Put32(b, o);
}

// Samples count from 1 here, not from 0. An empty list still writes a table, which tells readers
// that no sample is a sync sample; leaving the box out means that all are.
void SyncSampleBox(Bytes& b, const std::vector<uint32_t>& oneBasedNumbers) {
    FullHeader(b, uint32_t(16 + 4 * oneBasedNumbers.size()), "stss");
    Put32(b, uint32_t(oneBasedNumbers.size()));
    for (uint32_t n : oneBasedNumbers) Put32(b, n);
}

}   // namespace mp4w

namespace mp4w {

// The variant for rates without a table index: index 15 announces a 24-bit rate in the
// configuration itself. That makes it 5 bytes instead of 2, so the box size and the enclosing
// lengths are 3 above those in AacEsdsBox (42, 28 and 20).
void AacSampleEntryExplicitRate(Bytes& b, uint32_t sampleRate, uint32_t channels, uint32_t objectType,
                                uint32_t trackId) {
    uint32_t rate = HalvesRate(objectType) ? sampleRate / 2 : sampleRate;
    uint32_t type = HalvesRate(objectType) ? 2 : objectType;
    size_t at = AudioEntry(b, "mp4a", channels, rate);
    // 5 bits type, 4 bits index 15, 24 bits rate, 4 bits channels, 3 zero bits.
    uint64_t asc = (uint64_t(type & 31) << 35) | (uint64_t(15) << 31) | (uint64_t(rate & 0xFFFFFF) << 7) |
                   (uint64_t(channels & 15) << 3);
    FullHeader(b, 42, "esds");
    Put8(b, 3);
    Put8(b, 28);
    Put16(b, trackId);
    Put8(b, 0);
    Put8(b, 4);
    Put8(b, 20);
    Put8(b, 0x40);
    Put8(b, 0x15);
    Put8(b, 0x00);
    Put16(b, 0x1800);
    Put32(b, 1500000);
    Put32(b, 0);
    Put8(b, 5);
    Put8(b, 5);
    // Sends the 40 bits high byte first. Type 2, 7350 Hz and 2 channels give 17 80 0E 5B 10 in
    // hex.
    for (int shift = 32; shift >= 0; shift -= 8) Put8(b, uint32_t(asc >> shift));
    Put8(b, 6);
    Put8(b, 1);
    Put8(b, 2);
    EndBox(b, at);
}

// A descriptor length in the four-byte form: seven bits a byte, the first
// three with their continuation bit.
static void LongLength(Bytes& b, uint32_t n) {
    // 300 becomes 80 80 82 2C in hex: 2 * 128 + 44. The leading zero groups are written too, so
    // the field is four bytes for small values as well.
    Put8(b, 0x80 | ((n >> 21) & 0x7F));
    Put8(b, 0x80 | ((n >> 14) & 0x7F));
    Put8(b, 0x80 | ((n >> 7) & 0x7F));
    Put8(b, n & 0x7F);
}

bool Mpeg4SampleEntryLongConfig(Bytes& b, uint32_t width, uint32_t height, const uint8_t* dsi, uint32_t dsiBytes,
                                uint32_t bitRate, uint32_t trackId) {
    if (dsiBytes > 255) return false;
    size_t at = VisualEntry(b, "mp4v", width, height, false);
    // Each of the three lengths is 3 bytes longer than its one-byte form.
    FullHeader(b, 37 + 9 + dsiBytes, "esds");
    Put8(b, 3);
    // The added 6 is the growth of the two length fields nested inside; this one's own growth
    // counts only in the box size. A 105-byte configuration gives lengths 134, 123 and 105 in a
    // box of 151.
    LongLength(b, dsiBytes + 23 + 6);
    Put16(b, trackId);
    Put8(b, 0x10);
    Put8(b, 4);
    LongLength(b, dsiBytes + 15 + 3);
    Put8(b, 0x20);
    Put8(b, 0x11);
    Zeros(b, 3);
    Put32(b, bitRate);
    Put32(b, bitRate);
    Put8(b, 5);
    LongLength(b, dsiBytes);
    if (dsiBytes) b.insert(b.end(), dsi, dsi + dsiBytes);
    Put8(b, 6);
    Put8(b, 1);
    Put8(b, 2);
    EndBox(b, at);
    return true;
}

}   // namespace mp4w
