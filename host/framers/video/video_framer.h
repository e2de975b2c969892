// The elementary-stream framers of the video parser: the stream-kind probe,
// an MSB-first bit reader with Exp-Golomb codes, and one framer per stream
// kind (H.264 byte stream, H.263, MPEG-4 Part 2 visual, MPEG-2 video, VC-1
// in the RCV container). A framer only looks at the bytes it is given.
//
// FindNextFrame: 0 when a whole frame lies at the start of the buffer, 1
// otherwise (the H.264 framer also returns E_OUTOFMEMORY). GetMediaFormat:
// 0 with the picture format filled, 1 when the bytes do not give it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dshow/dshow.h"

namespace vframer {

constexpr uint32_t kH264 = MAKEFOURCC('H', '2', '6', '4');
constexpr uint32_t kH263 = MAKEFOURCC('H', '2', '6', '3');
constexpr uint32_t kMp4v = MAKEFOURCC('M', 'P', '4', 'V');
constexpr uint32_t kMp2v = MAKEFOURCC('M', 'P', '2', 'V');
constexpr uint32_t kTvc1 = MAKEFOURCC('T', 'V', 'C', '1');

// The stream kind of the first bytes of a file: one of the codes above, or 0.
uint32_t ProbeStreamKind(const uint8_t* data, uint32_t length);

struct VideoFrameInfo {
    const uint8_t* frame;   // the frame's first byte in the given buffer
    uint8_t nonKey;         // 0: the frame decodes on its own
    uint32_t length;
    int64_t time;           // not used by the filter
    uint64_t number;        // not used by the filter
};

// Fields MSB first from a bit position; every read fails (false) at the
// end of the bytes given, and an Exp-Golomb code longer than 32 bits fails.
class CBitReader {
public:
    CBitReader(const uint8_t* data, uint32_t length, uint64_t bit = 0) : m_data(data), m_bits(uint64_t(length) * 8), m_pos(bit) {}
    bool Read(unsigned n, uint32_t* v);   // n <= 32
    bool Skip(uint64_t n);
    bool ReadUe(uint32_t* v);
    bool ReadSe(int32_t* v);
    uint64_t Position() const { return m_pos; }

private:
    const uint8_t* m_data;
    uint64_t m_bits, m_pos;
};

class CVideoFramer {
public:
    virtual ~CVideoFramer() = default;
    virtual int FindNextFrame(const uint8_t* data, uint32_t length, VideoFrameInfo* info) = 0;
    virtual int GetMediaFormat(const uint8_t* data, uint32_t length, VIDEOINFOHEADER* format) = 0;
    void Reset() { KindReset(); }
    // A unit that closes a frame the stream leaves open at its end (its
    // bytes and length; none for kinds whose frames carry their size).
    virtual const uint8_t* Closer(uint32_t* length) const {
        *length = 0;
        return nullptr;
    }

protected:
    virtual void KindReset() {}
    // Zeroes the format and fills the rectangles, the bitmap size and the compression code.
    static void FillFormat(VIDEOINFOHEADER* format, uint32_t width, uint32_t height, uint32_t compression);
};

// One frame of a file's index.
struct FrameEntry {
    uint8_t nonKey;
    uint64_t number;   // counted from 1
    uint32_t length;
    uint64_t offset;   // of the frame's first byte in the file
};

// The largest frame the index takes: the work buffer grows up to it.
constexpr uint32_t kMaxFrameBytes = 16u << 20;

// Indexes a whole file of `file_length` bytes, read a block at a time with
// read(offset, length, buffer) -> bytes read, through a work buffer of
// `work_bytes` that grows to hold a frame larger than it. The bytes after
// the last closed frame form the last frame. E_FAIL (traced) for a frame
// beyond kMaxFrameBytes, E_OUTOFMEMORY when the buffer cannot grow.
HRESULT BuildFrameIndex(CVideoFramer& framer, uint64_t file_length, uint32_t work_bytes,
                        const std::function<uint32_t(uint64_t, uint32_t, uint8_t*)>& read,
                        std::vector<FrameEntry>* index, uint32_t* largest);

// The framer of a stream kind from the probe (nullptr for anything else).
std::unique_ptr<CVideoFramer> CreateVideoFramer(uint32_t kind);

class CMpeg2Framer : public CVideoFramer {
public:
    const uint8_t* Closer(uint32_t* length) const override {
        static const uint8_t unit[] = {0, 0, 1, 0xB7};
        *length = sizeof unit;
        return unit;
    }
    int FindNextFrame(const uint8_t* data, uint32_t length, VideoFrameInfo* info) override;
    int GetMediaFormat(const uint8_t* data, uint32_t length, VIDEOINFOHEADER* format) override;

private:
    uint32_t m_width = 0, m_height = 0;
    bool m_sizeKnown = false;
};

class CMpeg4Framer : public CVideoFramer {
public:
    const uint8_t* Closer(uint32_t* length) const override {
        static const uint8_t unit[] = {0, 0, 1, 0xB6, 0, 0, 0, 0, 0};
        *length = sizeof unit;
        return unit;
    }
    int FindNextFrame(const uint8_t* data, uint32_t length, VideoFrameInfo* info) override;
    int GetMediaFormat(const uint8_t* data, uint32_t length, VIDEOINFOHEADER* format) override;

private:
    uint32_t m_width = 0, m_height = 0, m_resolution = 0;
};

class CH263Framer : public CVideoFramer {
public:
    const uint8_t* Closer(uint32_t* length) const override {
        static const uint8_t unit[] = {0, 0, 0x80, 0, 0};
        *length = sizeof unit;
        return unit;
    }
    int FindNextFrame(const uint8_t* data, uint32_t length, VideoFrameInfo* info) override;
    int GetMediaFormat(const uint8_t* data, uint32_t length, VIDEOINFOHEADER* format) override;
};

class CH264Framer : public CVideoFramer {
public:
    const uint8_t* Closer(uint32_t* length) const override {
        static const uint8_t unit[] = {0xFF, 0, 0, 1, 0x09, 0xF0};
        *length = sizeof unit;
        return unit;
    }
    int FindNextFrame(const uint8_t* data, uint32_t length, VideoFrameInfo* info) override;
    int GetMediaFormat(const uint8_t* data, uint32_t length, VIDEOINFOHEADER* format) override;
    uint16_t Width() const { return m_width; }
    uint16_t Height() const { return m_height; }

private:
    // What the slice headers of a stream are read by, per parameter set id.
    struct SpsFields {
        bool known = false;
        bool separateColourPlane = false, frameMbsOnly = true, deltaAlwaysZero = false;
        uint8_t log2MaxFrameNum = 4, pocType = 0, log2MaxPocLsb = 4;
    };
    struct PpsFields {
        bool known = false;
        uint8_t sps = 0;
        bool bottomFieldPicOrder = false;
    };
    // The fields of a slice header the picture boundaries are found by.
    // parsed: first_mb_in_slice, slice_type and the parameter set id were
    // read; full: every field up to the picture order deltas was read by the
    // unit's parameter sets; cut: the header runs past the bytes given.
    struct SliceStart {
        bool parsed = false, full = false, cut = false;
        uint8_t refIdc = 0, pocType = 0;
        bool idr = false, field = false, bottom = false;
        uint32_t firstMb = 0, pps = 0, frameNum = 0, idrPicId = 0, pocLsb = 0;
        int32_t deltaPoc[2] = {0, 0};
    };
    SliceStart ReadSliceStart(const uint8_t* data, uint32_t at, uint32_t end, bool ended) const;
    static bool NewPicture(const SliceStart& prev, const SliceStart& next);
    // Parse a parameter set's payload (emulation prevention removed).
    bool ParseSps(const uint8_t* rbsp, uint32_t length);
    bool ParsePps(const uint8_t* rbsp, uint32_t length);
    SpsFields m_sps[32];
    PpsFields m_pps[256];
    uint16_t m_width = 0, m_height = 0;
    uint32_t m_profile = 0, m_level = 0;
};

class CRcvFramer : public CVideoFramer {
public:
    int FindNextFrame(const uint8_t* data, uint32_t length, VideoFrameInfo* info) override;
    int GetMediaFormat(const uint8_t* data, uint32_t length, VIDEOINFOHEADER* format) override;
    static constexpr uint32_t kFileHeader = 36, kFrameHeader = 8;

protected:
    void KindReset() override { m_first = true; }

private:
    bool m_first = true;
    uint8_t m_header[kFileHeader] = {};
};

}  // namespace vframer
