// Hand-built movie files for the reader's and the demultiplexer's tests:
// tracks of any sample entry and tables, in a file whose media data are a
// pattern that tells each byte's offset.
#pragma once
#include <algorithm>

#include "moov_reader/box_writer.h"
#include "wince/kernel.h"

namespace moovtest {

using mp4w::Bytes;
using mp4w::Put32;

// A board with the host platform, for the reader's traces and pages.
struct Board {
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
};

// Byte `o` of a sample region: a pattern that tells where it was read.
inline uint8_t Pattern(uint64_t o) { return uint8_t(o * 7 + (o >> 8) + (o >> 32)); }

// A full box of raw words.
inline void FullBox(Bytes& b, const char* type, uint8_t version, const std::vector<uint32_t>& words) {
    Put32(b, uint32_t(12 + 4 * words.size()));
    mp4w::PutType(b, type);
    Put32(b, uint32_t(version) << 24);
    for (uint32_t w : words) Put32(b, w);
}

struct TrackPlan {
    bool video = true;
    uint32_t tkhdFlags = 1;
    uint32_t timeScale = 600;
    uint32_t duration = 600;
    Bytes entry;    // the sample entry (default: s263 176 x 144)
    Bytes edts;     // whole "edts", or empty
    Bytes tables;   // stts, stsz, stsc, stco/co64, stss, ctts
    uint32_t stsdVersion = 0, stsdCount = 1;
};

inline Bytes TrackBox(const TrackPlan& t) {
    Bytes b;
    size_t trak = mp4w::BeginBox(b, "trak");
    Bytes tk;
    mp4w::TrackHeaderBox(tk, 1, 0, !t.video, 176, 144);
    tk[11] = uint8_t(t.tkhdFlags);
    b.insert(b.end(), tk.begin(), tk.end());
    b.insert(b.end(), t.edts.begin(), t.edts.end());
    size_t mdia = mp4w::BeginBox(b, "mdia");
    mp4w::MediaHeaderBox(b, t.timeScale, t.duration);
    mp4w::HandlerBox(b, !t.video);
    size_t minf = mp4w::BeginBox(b, "minf");
    if (t.video)
        mp4w::VideoMediaHeaderBox(b);
    else
        mp4w::SoundMediaHeaderBox(b);
    mp4w::DataInformationBox(b);
    size_t stbl = mp4w::BeginBox(b, "stbl");
    size_t stsd = mp4w::BeginBox(b, "stsd");
    Put32(b, t.stsdVersion << 24);
    Put32(b, t.stsdCount);
    Bytes entry = t.entry;
    if (entry.empty()) mp4w::H263SampleEntry(entry, 176, 144);
    for (uint32_t i = 0; i < std::max(1u, t.stsdCount); ++i) b.insert(b.end(), entry.begin(), entry.end());
    mp4w::EndBox(b, stsd);
    b.insert(b.end(), t.tables.begin(), t.tables.end());
    mp4w::EndBox(b, stbl);
    mp4w::EndBox(b, minf);
    mp4w::EndBox(b, mdia);
    mp4w::EndBox(b, trak);
    return b;
}

// ftyp, an mdat of `dataBytes` pattern bytes from offset 36, then moov.
inline Bytes MovieFile(const std::vector<Bytes>& traks, uint32_t dataBytes, const Bytes& udta = {}, uint32_t mvhdScale = 600) {
    Bytes b;
    mp4w::FileTypeBox(b);
    Put32(b, 8 + dataBytes);
    mp4w::PutType(b, "mdat");
    for (uint32_t i = 0; i < dataBytes; ++i) b.push_back(Pattern(b.size()));
    size_t moov = mp4w::BeginBox(b, "moov");
    Bytes mv;
    mp4w::MovieHeaderBox(mv, 600, 1);
    mp4w::Patch32(mv, 20, mvhdScale);
    b.insert(b.end(), mv.begin(), mv.end());
    for (auto& t : traks) b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), udta.begin(), udta.end());
    mp4w::EndBox(b, moov);
    return b;
}

// One sample per chunk at 36, 36 + s0, ...; deltas all `delta`.
inline Bytes SimpleTables(const std::vector<uint32_t>& sizes, uint32_t delta = 20) {
    Bytes b;
    mp4w::TimeToSampleBox(b, {{uint32_t(sizes.size()), delta}});
    mp4w::SampleSizeBox(b, sizes);
    mp4w::SampleToChunkBox(b);
    std::vector<uint32_t> offs;
    uint32_t at = 36;
    for (uint32_t s : sizes) {
        offs.push_back(at);
        at += s;
    }
    mp4w::ChunkOffsetBox(b, offs);
    return b;
}

}   // namespace moovtest
