// The elementary-stream framers.
#include "video_framer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "wince/platform.h"

namespace vframer {

namespace {

// Cuts raw video streams into frames and reads the picture size from their headers.
// ProbeStreamKind yields a kind code, CreateVideoFramer turns it into a framer, and
// BuildFrameIndex drives that framer over a whole file through a sliding buffer. The start-code
// kinds close a frame at a later code, so a frame is reported only once that code is in the
// buffer; the RCV framer goes by stored lengths instead. H.264 parameter sets are parsed during
// the frame scan and kept in the framer, where slice reading and GetMediaFormat use them. Reported
// frames point into the caller's buffer.
bool StartCode(const uint8_t* d, uint32_t i) { return d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1; }
// An H.263 picture start code: 00 00 then 0x80 to 0x83.
bool PictureStart(const uint8_t* d, uint32_t i) { return d[i] == 0 && d[i + 1] == 0 && (d[i + 2] & 0xFC) == 0x80; }
// Least significant byte first, as the RCV headers store their numbers: the bytes 10 02 00 give
// 0x210, which is 528.
uint32_t Le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
uint32_t Le32(const uint8_t* p) { return Le24(p) | uint32_t(p[3]) << 24; }

// `end` is exclusive. Nothing is copied: the frame pointer is good only while the caller's buffer
// keeps its bytes in place.
void Found(VideoFrameInfo* info, const uint8_t* data, uint32_t start, uint32_t end, uint8_t non_key) {
    info->frame = data + start;
    info->length = end - start;
    info->nonKey = non_key;
}

}  // namespace

uint32_t ProbeStreamKind(const uint8_t* d, uint32_t n) {
    // Also keeps the fixed offsets below inside the buffer and `n - 4` from wrapping.
    if (n <= 10) return 0;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1) return kH264;
    if (d[3] == 0xC5 && d[4] == 0x04) return kTvc1;
    bool start_code = false;
    // The first code that belongs to one kind decides. Other start codes are only remembered,
    // because an MPEG stream may still show a telling code further on.
    for (uint32_t i = 0; i < n - 4; ++i) {
        if (d[i] != 0 || d[i + 1] != 0) continue;
        if (d[i + 2] == 1) {
            const uint8_t c = d[i + 3];
            if (c == 0xB3) return kMp2v;
            if (c == 0x00 || c == 0xB0 || c == 0xB6) return kMp4v;
            start_code = true;
        } else if ((d[i + 2] & 0xFC) == 0x80) {
            return kH263;
        }
    }
    // Start codes without an MPEG code among them are taken as H.264, which covers streams that
    // open with the three-byte 00 00 01 form.
    return start_code ? kH264 : 0;
}

// ---- bits ------------------------------------------------------------------------------------
bool CBitReader::Read(unsigned n, uint32_t* v) {
    // Checked before any bit is taken, so a failed read leaves both the position and *v as they
    // were.
    if (n > 32 || m_pos + n > m_bits) return false;
    uint64_t x = 0;
    // The byte is m_pos / 8 and the bit counts down from 7: three bits of 0xA0 (1010 0000) come
    // out as 1, 0, 1, giving 5.
    for (unsigned k = 0; k < n; ++k, ++m_pos) x = x << 1 | (m_data[m_pos >> 3] >> (7 - (m_pos & 7)) & 1);
    *v = uint32_t(x);
    return true;
}

bool CBitReader::Skip(uint64_t n) {
    // Compares with what is left instead of adding to m_pos, so a huge n cannot overflow. This
    // needs m_pos to be within m_bits; a reader started past its end has to fail a Read first, as
    // the one in CMpeg4Framer::GetMediaFormat does.
    if (n > m_bits - m_pos) return false;
    m_pos += n;
    return true;
}

// Counts the zeros before the first 1 bit, then reads that many more bits: 00101 has two zeros and
// the rest 01, so the value is (4 - 1) + 1 = 4. After a failure the position may already have
// moved, so callers give up on the whole header.
bool CBitReader::ReadUe(uint32_t* v) {
    unsigned zeros = 0;
    uint32_t bit = 0;
    for (;;) {
        if (!Read(1, &bit)) return false;
        if (bit) break;
        if (++zeros > 31) return false;   // the value would not fit 32 bits
    }
    uint32_t rest = 0;
    // For the one-bit code 1 this reads zero bits, which succeeds with 0 and gives the value 0.
    if (!Read(zeros, &rest)) return false;
    *v = uint32_t((uint64_t(1) << zeros) - 1 + rest);
    return true;
}

bool CBitReader::ReadSe(int32_t* v) {
    uint32_t k = 0;
    if (!ReadUe(&k)) return false;
    // Unsigned codes 1, 2, 3, 4 map to 1, -1, 2, -2. The 64-bit step keeps k + 1 from wrapping for
    // the largest codes.
    const int64_t m = (int64_t(k) + 1) / 2;
    *v = int32_t(k & 1 ? m : -m);
    return true;
}

// ---- common ----------------------------------------------------------------------------------
void CVideoFramer::FillFormat(VIDEOINFOHEADER* f, uint32_t width, uint32_t height, uint32_t compression) {
    // Fields not set below, biSize among them, stay 0.
    memset(f, 0, sizeof *f);
    f->rcSource.right = f->rcTarget.right = LONG(width);
    f->rcSource.bottom = f->rcTarget.bottom = LONG(height);
    f->bmiHeader.biWidth = LONG(width);
    f->bmiHeader.biHeight = LONG(height);
    f->bmiHeader.biCompression = compression;
}

// The caller owns the framer. Each call makes a new one, so parameter sets, sizes and the RCV
// first-frame flag start fresh.
std::unique_ptr<CVideoFramer> CreateVideoFramer(uint32_t kind) {
    // The probe's codes, in either case.
    auto upper = [](uint32_t k) {
        uint32_t u = 0;
        // Works a byte at a time and changes only a to z, so 'h264' becomes 'H264' with its digits
        // untouched.
        for (int s = 0; s < 32; s += 8) {
            uint8_t c = uint8_t(k >> s);
            if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
            u |= uint32_t(c) << s;
        }
        return u;
    };
    switch (upper(kind)) {
        case kH264: return std::make_unique<CH264Framer>();
        case kH263: return std::make_unique<CH263Framer>();
        case kMp4v: return std::make_unique<CMpeg4Framer>();
        case kMp2v: return std::make_unique<CMpeg2Framer>();
        case kTvc1: return std::make_unique<CRcvFramer>();
        default: return nullptr;
    }
}

// ---- MPEG-2 ----------------------------------------------------------------------------------
int CMpeg2Framer::FindNextFrame(const uint8_t* d, uint32_t n, VideoFrameInfo* info) {
    // The info is zeroed first, so a caller that gets 1 sees a null frame and length 0.
    memset(info, 0, sizeof *info);
    // `n - 4` is unsigned and would wrap in the loop bound for shorter input.
    if (n < 4) return 1;
    int64_t start = -1;
    bool picture = false;
    uint8_t non_key = 0;
    for (uint32_t i = 0; i <= n - 4; ++i) {
        if (!StartCode(d, i)) continue;
        const uint8_t c = d[i + 3];
        // The frame starts at the first start code of any type, so headers in front of the picture
        // belong to it and bytes before that code are left out.
        if (start < 0) start = i;
        if (c == 0x00) {
            // A second picture header closes the frame in front of itself. The caller passes the
            // bytes from there on next time, and this same header then opens the new frame.
            if (picture) {
                Found(info, d, uint32_t(start), i, non_key);
                return 0;
            }
            picture = true;
            // picture_coding_type behind the 10-bit temporal reference: 1 is I.
            non_key = i + 5 < n && (d[i + 5] >> 3 & 7) != 1;
        } else if (c == 0xB3) {
            if (picture) {
                Found(info, d, uint32_t(start), i, non_key);
                return 0;
            }
            // Only the first sequence header with enough bytes sets the size. Width and height are
            // 12 bits each: the bytes 2D 02 40 give 0x2D0 = 720 and 0x240 = 576.
            if (!m_sizeKnown && i + 7 <= n) {
                m_width = uint32_t(d[i + 4]) << 4 | d[i + 5] >> 4;
                m_height = uint32_t(d[i + 5] & 0x0F) << 8 | d[i + 6];
                m_sizeKnown = true;
            }
            i += 7;   // the scan goes on 8 bytes further
        } else if (c == 0xB7) {
            // With a picture open the frame stops in front of the end code; without one the code's
            // four bytes are taken in.
            Found(info, d, uint32_t(start), picture ? i : i + 4, non_key);
            return 0;
        }
    }
    return 1;
}

int CMpeg2Framer::GetMediaFormat(const uint8_t* d, uint32_t n, VIDEOINFOHEADER* f) {
    VideoFrameInfo info;
    // Run for its side effect: the scan stores the size from a sequence header, and the frame it
    // finds is not used.
    FindNextFrame(d, n, &info);
    FillFormat(f, m_width, m_height, kMp2v);
    return 0;
}

// ---- MPEG-4 Part 2 ---------------------------------------------------------------------------
int CMpeg4Framer::GetMediaFormat(const uint8_t* d, uint32_t n, VIDEOINFOHEADER* f) {
    uint32_t at = 0;
    bool found = false;
    for (uint32_t i = 0; i + 4 <= n; ++i) {
        if (StartCode(d, i) && d[i + 3] >= 0x1F && d[i + 3] <= 0x2F) {
            at = i + 4;
            found = true;
            break;
        }
    }
    if (!found) return 1;
    // The fields have no byte alignment from here on, so one skipped or misjudged optional field
    // would shift the rest. Each presence flag is therefore read before its field is skipped.
    CBitReader r(d, n, uint64_t(at) * 8 + 1);   // behind random_accessible_vol
    uint32_t v = 0;
    if (!r.Read(8, &v) || v == 18) return 1;   // fine granularity scalable
    // When the flag is set, 4 bits of version and 3 bits of priority follow.
    if (!r.Read(1, &v) || (v && !r.Skip(7))) return 1;
    // Aspect ratio code 15 means an explicit ratio follows, 8 bits for each side.
    if (!r.Read(4, &v) || (v == 15 && !r.Skip(16))) return 1;
    if (!r.Read(1, &v)) return 1;
    if (v) {
        // Behind the control flag come chroma format (2 bits) and low delay (1 bit), then a flag
        // for 79 bits of buffer parameters, marker bits included.
        if (!r.Skip(3) || !r.Read(1, &v) || (v && !r.Skip(79))) return 1;
    }
    if (!r.Read(2, &v) || v != 0) return 1;   // rectangular only
    uint32_t resolution = 0;
    if (!r.Skip(1) || !r.Read(16, &resolution) || resolution == 0) return 1;
    // The fixed time increment takes as many bits as resolution - 1 needs, and at least one: a
    // resolution of 30 gives 29, which needs 5 bits. The test on `bits` comes first because
    // shifting a 32-bit value by 32 is undefined.
    unsigned bits = 0;
    while (bits < 32 && (resolution - 1) >> bits) ++bits;
    if (bits < 1) bits = 1;
    if (!r.Skip(1) || !r.Read(1, &v) || (v && !r.Skip(bits))) return 1;
    uint32_t width = 0, height = 0;
    // A marker bit stands in front of each 13-bit dimension.
    if (!r.Skip(1) || !r.Read(13, &width) || !r.Skip(1) || !r.Read(13, &height)) return 1;
    // Stored only after every field was read, so a failed parse keeps the earlier values.
    m_width = width;
    m_height = height;
    m_resolution = resolution;
    FillFormat(f, width, height, kMp4v);
    return 0;
}

int CMpeg4Framer::FindNextFrame(const uint8_t* d, uint32_t n, VideoFrameInfo* info) {
    memset(info, 0, sizeof *info);
    if (n < 5) return 1;
    int64_t start = -1;
    bool vop = false;
    uint8_t non_key = 0;
    // No step in the loop header: the branches move `i` by different amounts, past header bytes
    // that need no search.
    for (uint32_t i = 0; i <= n - 5;) {
        if (!StartCode(d, i)) {
            ++i;
            continue;
        }
        const uint8_t c = d[i + 3];
        if (start < 0) start = i;
        // Once a picture was seen, the next code up to 0xB6 closes the frame, be it another
        // picture or a header that leads one in. Codes above 0xB6 stay inside the frame.
        if (vop && c <= 0xB6) {
            if (i <= start) return 1;
            Found(info, d, uint32_t(start), i, non_key);
            return 0;
        }
        if (c == 0xB3) {
            if (uint64_t(i) + 6 >= n) return 1;
            i += 6;
        } else if (c == 0xB6) {
            // Too few bytes behind the picture code count as no frame yet, so the caller comes
            // back with more.
            if (uint64_t(i) + 8 >= n) return 1;
            // The top two bits are the coding type, 0 for an intra picture; nonKey can thus be 1,
            // 2 or 3, not just 1.
            non_key = d[i + 4] >> 6;
            vop = true;
            i += 4;
        } else {
            ++i;
        }
    }
    return 1;
}

// ---- H.263 -----------------------------------------------------------------------------------
int CH263Framer::FindNextFrame(const uint8_t* d, uint32_t n, VideoFrameInfo* info) {
    memset(info, 0, sizeof *info);
    if (n < 4) return 1;
    int64_t start = -1;
    for (uint32_t i = 0; i <= n - 4; ++i) {
        if (!PictureStart(d, i)) continue;
        // The first picture code opens the frame and the second one closes it; bytes in front of
        // the first are left out.
        if (start < 0) {
            start = i;
            i += 2;   // behind the code's three bytes
            continue;
        }
        // Bit 1 of the fifth byte is the coding type, 0 for intra and 1 for inter: 0x0A has it
        // set, so that frame is not a key frame.
        const uint8_t type = uint32_t(start) + 4 < n ? d[start + 4] : 0;
        Found(info, d, uint32_t(start), i, uint8_t(type >> 1 & 1));
        return 0;
    }
    return 1;
}

int CH263Framer::GetMediaFormat(const uint8_t* d, uint32_t n, VIDEOINFOHEADER* f) {
    // Indexed by the 3-bit source format; entry 0 only fills the place of a value that is rejected
    // below.
    static const uint16_t sizes[6][2] = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    for (uint32_t i = 0; i + 4 < n; ++i) {
        if (!PictureStart(d, i)) continue;
        // Bits 4 to 2 of the fifth byte: 0x0A >> 2 & 7 is 2, which is 176 by 144. A picture with a
        // format outside the table is passed over and the search goes on to a later one.
        const uint32_t format = d[i + 4] >> 2 & 7;
        if (format < 1 || format > 5) continue;
        FillFormat(f, sizes[format][0], sizes[format][1], kH263);
        return 0;
    }
    return 1;
}

// ---- H.264 -----------------------------------------------------------------------------------
namespace {

// The next 00 00 01 at or after `from` + 2 (window end): its offset and the
// zero bytes in front of it beyond the code's two.
bool NextStartCode(const uint8_t* d, uint32_t n, uint32_t from, uint32_t* offset, uint32_t* zeros) {
    // `k` stands on the code's last byte. For 00 00 00 01 with `from` 0 it stops at k = 3, giving
    // offset 1 and one extra zero. The 64-bit counter keeps `from` + 2 from wrapping.
    for (uint64_t k = uint64_t(from) + 2; k < n; ++k) {
        if (d[k] == 1 && d[k - 1] == 0 && d[k - 2] == 0) {
            const uint32_t at = uint32_t(k - 2);
            uint32_t z = 0;
            while (at > from + z && d[at - z - 1] == 0) ++z;
            *offset = at;
            *zeros = z;
            return true;
        }
    }
    return false;
}

// A unit's payload from `from` up to `end` without emulation prevention,
// at most `cap` bytes.
uint32_t Unescape(const uint8_t* d, uint32_t from, uint32_t end, uint8_t* out, uint32_t cap) {
    uint32_t used = 0;
    unsigned run = 0;
    for (uint32_t k = from; k < end && used < cap; ++k) {
        // A 3 behind two zeros was inserted by the encoder and is dropped. The run starts again at
        // 0, so 00 00 03 00 00 03 loses both of its 3s.
        if (run >= 2 && d[k] == 3) {
            run = 0;
            continue;
        }
        run = d[k] == 0 ? run + 1 : 0;
        out[used++] = d[k];
    }
    return used;
}

}  // namespace

// The fields of a slice header that tell one picture from the next, from
// the unit byte at `at` to the unit's end `end`. `ended` says whether the
// unit ends there (a later start code) or runs past the bytes given.
CH264Framer::SliceStart CH264Framer::ReadSliceStart(const uint8_t* d, uint32_t at, uint32_t end, bool ended) const {
    SliceStart s;
    s.refIdc = d[at] >> 5 & 3;
    s.idr = (d[at] & 0x1F) == 5;
    // Every field up to the last picture-order delta fits in 96 bytes.
    uint8_t rbsp[96];
    // Starts behind the unit byte; the cap applies to the bytes written, not to those read.
    const uint32_t used = Unescape(d, at + 1, end, rbsp, sizeof rbsp);
    CBitReader r(rbsp, used);
    uint32_t slice_type = 0;
    if (!(r.ReadUe(&s.firstMb) && r.ReadUe(&slice_type) && r.ReadUe(&s.pps))) {
        // Cut means that more input could help: the unit is still open and the 96-byte buffer did
        // not fill. Otherwise the header simply cannot be read.
        s.cut = !ended && used < sizeof rbsp;
        return s;
    }
    s.parsed = true;
    // The picture parameter set names the sequence set, so both must be known before the field
    // widths are. Without them the result stays parsed but not full, and NewPicture compares fewer
    // fields. The bound on pps protects the table index.
    if (s.pps > 255 || !m_pps[s.pps].known || !m_sps[m_pps[s.pps].sps].known) return s;
    const PpsFields& pps = m_pps[s.pps];
    const SpsFields& sps = m_sps[pps.sps];
    uint32_t v = 0;
    // From here the fields must be read in stream order, since the presence and width of each
    // depend on the parameter sets and on flags just read. `ok` stops the chain at the first
    // failure.
    bool ok = (!sps.separateColourPlane || r.Skip(2)) && r.Read(sps.log2MaxFrameNum, &s.frameNum);
    if (ok && !sps.frameMbsOnly) {
        ok = r.Read(1, &v);
        s.field = v != 0;
        if (ok && s.field) {
            ok = r.Read(1, &v);
            s.bottom = v != 0;
        }
    }
    if (ok && s.idr) ok = r.ReadUe(&s.idrPicId);
    if (ok && sps.pocType == 0) {
        ok = r.Read(sps.log2MaxPocLsb, &s.pocLsb);
        if (ok && pps.bottomFieldPicOrder && !s.field) ok = r.ReadSe(&s.deltaPoc[0]);
    } else if (ok && sps.pocType == 1 && !sps.deltaAlwaysZero) {
        ok = r.ReadSe(&s.deltaPoc[0]);
        if (ok && pps.bottomFieldPicOrder && !s.field) ok = r.ReadSe(&s.deltaPoc[1]);
    }
    if (!ok) {
        s.cut = !ended && used < sizeof rbsp;
        return s;
    }
    s.full = true;
    s.pocType = sps.pocType;
    return s;
}

// A slice that begins a new picture after `prev`: it starts again at or
// before the previous slice's first macroblock, or it differs from it in
// any field the syntax makes the same for every slice of one picture
// (parameter set, frame number, field and bottom-field flags, whether it
// is a reference, picture order count fields, IDR type and IDR picture id).
// An unreadable header is taken as a new picture.
bool CH264Framer::NewPicture(const SliceStart& prev, const SliceStart& next) {
    if (!prev.parsed || !next.parsed) return true;
    // Reference use is compared only as zero against non-zero: refIdc 1 and 2 may belong to one
    // picture, 0 and 1 may not.
    if (next.firstMb == 0 || next.firstMb <= prev.firstMb || next.pps != prev.pps || next.idr != prev.idr ||
        (next.refIdc == 0) != (prev.refIdc == 0))
        return true;
    if (!prev.full || !next.full) return false;   // no parameter sets to read the rest by
    if (next.frameNum != prev.frameNum || next.field != prev.field || next.bottom != prev.bottom) return true;
    // The order count fields are compared by type, as only those of the type in use were read; the
    // others hold their zero defaults.
    if (next.pocType == 0 && (next.pocLsb != prev.pocLsb || next.deltaPoc[0] != prev.deltaPoc[0])) return true;
    if (next.pocType == 1 && (next.deltaPoc[0] != prev.deltaPoc[0] || next.deltaPoc[1] != prev.deltaPoc[1]))
        return true;
    return next.idr && next.idrPicId != prev.idrPicId;
}

int CH264Framer::FindNextFrame(const uint8_t* d, uint32_t n, VideoFrameInfo* info) {
    memset(info, 0, sizeof *info);
    int64_t start = -1;
    bool slice = false;
    uint8_t non_key = 0;
    int64_t held = -1;   // payload start of a held parameter set
    uint8_t held_type = 0;
    SliceStart last_slice;
    uint32_t pos = 0;
    bool next_known = false;   // the next start code, found while reading a slice
    uint32_t next_at = 0, next_zeros = 0;
    // Testing n > pos first keeps the unsigned difference from wrapping.
    while (n > pos && n - pos > 3) {
        uint32_t at = 0, zeros = 0;
        // The slice branch searched from at + 3, which is also where `pos` ends up, so its result
        // serves here without a second scan.
        if (next_known) {
            at = next_at, zeros = next_zeros;
            next_known = false;
        } else if (!NextStartCode(d, n, pos, &at, &zeros)) {
            NKDbgPrintfW(u"%S ERROR: Did not find START_CODE_PREFIX!\n", "CH264Framer::FindNextFrame");
            break;
        }
        // A parameter set is parsed only when the following start code shows where it ends. The
        // parse runs even if no frame gets closed; a repeated call on the same bytes just stores
        // the same fields again.
        if (held >= 0) {
            // The held unit ends here: its payload without emulation prevention.
            const uint32_t end = at - zeros;
            std::vector<uint8_t> rbsp;
            try {
                rbsp.resize(end > uint32_t(held) ? end - uint32_t(held) : 0);
            } catch (const std::bad_alloc&) {
                NKDbgPrintfW(u"%S ERROR: Failed to allocate memory to process NAL data\n", "CH264Framer::FindNextFrame");
                return E_OUTOFMEMORY;
            }
            rbsp.resize(Unescape(d, uint32_t(held), end, rbsp.data(), uint32_t(rbsp.size())));
            if (held_type == 7)
                ParseSps(rbsp.data(), uint32_t(rbsp.size()));
            else
                ParsePps(rbsp.data(), uint32_t(rbsp.size()));
            held = -1;
        }
        // The extra zero bytes belong to the frame that follows them; the ends taken at `at -
        // zeros` below match this, so neighbouring frames neither overlap nor leave a gap.
        if (start < 0) start = at - zeros;
        if (at + 3 >= n) break;   // no unit header behind the code
        const uint8_t type = d[at + 3] & 0x1F;
        int64_t end = -1;
        if (type >= 1 && type <= 5) {
            // The slices of one picture make one frame.
            uint32_t unit_end = n;
            next_known = NextStartCode(d, n, at + 3, &next_at, &next_zeros);
            if (next_known) unit_end = next_at - next_zeros;
            const SliceStart here = ReadSliceStart(d, at + 3, unit_end, next_known);
            if (slice && here.cut) break;   // the header runs past the bytes given: more are needed
            if (slice && NewPicture(last_slice, here)) {
                end = at - zeros;
            } else if (!slice) {
                slice = true;
                // The first slice decides for the whole frame: only unit type 5, an IDR slice,
                // makes it a key frame.
                non_key = type == 5 ? 0 : 1;
            }
            // Each slice is compared with the one directly before it, not with the first of the
            // picture.
            last_slice = here;
        } else if ((type >= 6 && type <= 9) || (type >= 13 && type <= 18)) {
            // These units may only come before a picture's slices. After a slice they close the
            // frame; before one they are part of it, and a parameter set is held until its end is
            // known.
            if (slice) {
                end = at - zeros;
            } else if (type == 7 || type == 8) {
                held = at + 4;
                held_type = type;
            }
        } else if (type == 10 || type == 11) {
            end = at + 4;   // the end unit belongs to the frame it closes
        }
        if (end >= 0 && end > start) {
            Found(info, d, uint32_t(start), uint32_t(end), non_key);
            return 0;
        }
        pos = at + 3;
    }
    NKDbgPrintfW(u"%S ERROR: Failed to determine frame length.\n", "CH264Framer::FindNextFrame");
    return 1;
}

bool CH264Framer::ParsePps(const uint8_t* p, uint32_t n) {
    CBitReader r(p, n);
    uint32_t id = 0, sps = 0, v = 0, bottom = 0;
    if (!r.ReadUe(&id) || !r.ReadUe(&sps) || !r.Read(1, &v) || !r.Read(1, &bottom)) return false;
    // The limits guard both tables: ReadSliceStart uses the stored sps as an index without
    // checking it again.
    if (id > 255 || sps > 31) return false;
    // The sequence set need not have arrived yet; ReadSliceStart checks that when a slice needs
    // it.
    m_pps[id] = {true, uint8_t(sps), bottom != 0};
    return true;
}

bool CH264Framer::ParseSps(const uint8_t* p, uint32_t n) {
    if (n < 3) return false;
    const uint32_t profile = p[0];
    // Bit 24 is behind the profile, constraint and level bytes.
    CBitReader r(p, n, 24);
    uint32_t id = 0, v = 0;
    if (!r.ReadUe(&id) || id > 31) return false;   // seq_parameter_set_id
    SpsFields f;
    // Only these profiles carry the chroma, bit depth and scaling fields; reading them for another
    // profile would misplace everything behind.
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135 || profile == 144) {
        uint32_t chroma = 0;
        if (!r.ReadUe(&chroma)) return false;
        if (chroma == 3) {
            if (!r.Read(1, &v)) return false;
            f.separateColourPlane = v != 0;
        }
        // Two bit depths and one flag, read only to get past them.
        if (!r.ReadUe(&v) || !r.ReadUe(&v) || !r.Skip(1)) return false;
        uint32_t matrix = 0;
        if (!r.Read(1, &matrix)) return false;
        if (matrix) {
            // The scaling lists are walked, not kept, as their length shows only by decoding them.
            // The first six have 16 entries and the others 64.
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                uint32_t present = 0;
                if (!r.Read(1, &present)) return false;
                if (!present) continue;
                const int size = i < 6 ? 16 : 64;
                int last = 8, next = 8;
                for (int j = 0; j < size; ++j) {
                    if (next != 0) {
                        int32_t delta = 0;
                        if (!r.ReadSe(&delta)) return false;
                        // Wraps into 0 to 255 even for a large negative delta. With last 8 and
                        // delta -8 it gives 0, after which no more deltas are read for this list.
                        next = int((last + int64_t(delta) + 256) % 256 + 256) % 256;
                    }
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    // The limit of 12 keeps the frame number at 4 to 16 bits, within what CBitReader::Read takes.
    if (!r.ReadUe(&v) || v > 12) return false;   // log2_max_frame_num_minus4
    f.log2MaxFrameNum = uint8_t(v + 4);
    uint32_t poc = 0;
    if (!r.ReadUe(&poc) || poc > 2) return false;
    f.pocType = uint8_t(poc);
    if (poc == 0) {
        if (!r.ReadUe(&v) || v > 12) return false;
        f.log2MaxPocLsb = uint8_t(v + 4);
    } else if (poc == 1) {
        int32_t s = 0;
        uint32_t cycle = 0;
        if (!r.Read(1, &v)) return false;
        f.deltaAlwaysZero = v != 0;
        if (!r.ReadSe(&s) || !r.ReadSe(&s) || !r.ReadUe(&cycle)) return false;
        for (uint32_t i = 0; i < cycle; ++i)   // each one takes a bit at least: ends with the data
            if (!r.ReadSe(&s)) return false;
    }
    // Sizes are stored as macroblock counts less one: w = 119 and h = 67 give 1920 by 1088 for
    // frame-only streams, and h = 33 gives the same height when the rows are doubled. The result
    // counts whole macroblocks.
    uint32_t w = 0, h = 0;
    if (!r.ReadUe(&v) || !r.Skip(1) || !r.ReadUe(&w) || !r.ReadUe(&h) || !r.Read(1, &v)) return false;
    f.frameMbsOnly = v != 0;
    // A picture of field pairs has twice the map units' rows.
    const uint64_t width = (uint64_t(w) + 1) * 16, height = (uint64_t(h) + 1) * 16 * (f.frameMbsOnly ? 1 : 2);
    // Both sizes are kept in 16-bit members, so a larger one is refused instead of being
    // truncated.
    if (width > 0xFFFF || height > 0xFFFF) return false;
    // Nothing is stored before this point: a set that fails to parse leaves the earlier one with
    // its id, and the current size, in place.
    f.known = true;
    m_sps[id] = f;
    m_profile = profile;
    m_level = p[2];
    m_width = uint16_t(width);
    m_height = uint16_t(height);
    return true;
}

int CH264Framer::GetMediaFormat(const uint8_t* d, uint32_t n, VIDEOINFOHEADER* f) {
    uint32_t at = 0;
    // The size comes from ParseSps, which FindNextFrame runs on the way, so frames are stepped
    // over until one brings it. If an earlier scan already found it, the bytes are not looked at.
    while ((m_width < 1 || m_height < 1) && at < n) {
        VideoFrameInfo info;
        // The size is tested again after the loop because a scan that closes no frame may still
        // have parsed a set.
        if (FindNextFrame(d + at, n - at, &info) != 0) break;
        at += uint32_t(info.frame - (d + at)) + info.length;
    }
    if (m_width < 1 || m_height < 1) return 1;
    FillFormat(f, m_width, m_height, kH264);
    return 0;
}

// ---- VC-1 in RCV -----------------------------------------------------------------------------
int CRcvFramer::FindNextFrame(const uint8_t* d, uint32_t n, VideoFrameInfo* info) {
    memset(info, 0, sizeof *info);
    uint64_t length;
    if (m_first) {
        // The first frame takes the 36-byte file header with it, so its length field sits at
        // offset 36. A stored length of 1000 gives a frame of 1000 + 36 + 8 = 1044 bytes.
        if (n < kFileHeader + 3) return 1;
        length = uint64_t(Le24(d + kFileHeader)) + kFileHeader + kFrameHeader;
    } else {
        // Three bytes are enough to learn the length; whether the whole frame is there is checked
        // below.
        if (n < 3) return 1;
        length = uint64_t(Le24(d)) + kFrameHeader;
    }
    if (length > n) return 1;
    // Cleared only when a frame is handed out, so a retry with more bytes still expects the file
    // header. Reset sets it again for a new pass from the start of the file.
    m_first = false;
    Found(info, d, 0, uint32_t(length), 0);
    return 0;
}

int CRcvFramer::GetMediaFormat(const uint8_t* d, uint32_t n, VIDEOINFOHEADER* f) {
    // Until the first frame is taken, `d` must start at the file header, which is copied for later
    // calls. FindNextFrame does not fill the copy, so the first call here has to come before it.
    if (m_first) {
        if (n < kFileHeader) return 1;
        memcpy(m_header, d, kFileHeader);
    }
    FillFormat(f, Le32(m_header + 16), Le32(m_header + 12), kTvc1);
    return 0;
}

}  // namespace vframer

namespace vframer {

// The framer is used as it comes and is not reset here: an RCV framer must still expect its file
// header.
HRESULT BuildFrameIndex(CVideoFramer& framer, uint64_t file_length, uint32_t work_bytes,
                        const std::function<uint32_t(uint64_t, uint32_t, uint8_t*)>& read,
                        std::vector<FrameEntry>* index, uint32_t* largest) {
    index->clear();
    *largest = 0;
    std::vector<uint8_t> buf;
    try {
        buf.resize(work_bytes ? std::min(work_bytes, kMaxFrameBytes) : 4096);
        index->reserve(1000);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    auto add = [&](const VideoFrameInfo& fi, uint32_t start, uint32_t length, uint64_t base) -> HRESULT {
        try {
            // Room is made in steps of 1000 inside the try block, so the push_back below has no
            // need to allocate.
            if (index->size() == index->capacity()) index->reserve(index->size() + 1000);
        } catch (const std::bad_alloc&) {
            index->clear();
            return E_FAIL;
        }
        // Frame offsets are file positions: `base` is where buf[0] lies in the file and `start` is
        // the place in the buffer.
        index->push_back({fi.nonKey, index->size() + 1, length, base + start});
        *largest = std::max(*largest, length);
        return S_OK;
    };
    uint64_t base = 0;       // the file offset of buf[0]
    uint64_t read_at = 0;
    uint32_t have = 0;
    for (;;) {
        bool at_end = read_at >= file_length;
        if (!at_end && have < buf.size()) {
            const uint32_t want = uint32_t(std::min<uint64_t>(buf.size() - have, file_length - read_at));
            // Clamped to what was asked for, so `have` cannot pass the end of the buffer whatever
            // the callback returns.
            const uint32_t got = std::min(read(read_at, want, buf.data() + have), want);
            read_at += got;
            have += got;
            // A read of 0 bytes ends the file early, which also keeps the loop from spinning.
            at_end = got == 0 || read_at >= file_length;
        }
        uint32_t pos = 0;
        VideoFrameInfo fi;
        // Takes every frame that closes within the buffer. A frame of length 0 would not move
        // `pos`, so it ends the loop as well.
        while (pos < have && framer.FindNextFrame(buf.data() + pos, have - pos, &fi) == 0 && fi.length > 0) {
            const uint32_t start = uint32_t(fi.frame - buf.data());
            if (HRESULT hr = add(fi, start, fi.length, base); FAILED(hr)) return hr;
            pos = start + fi.length;
        }
        // The open rest moves to the front, before `base` and `have` change. With 4096 bytes held
        // and frames up to 3000, 1096 bytes move and `base` grows by 3000.
        memmove(buf.data(), buf.data() + pos, have - pos);
        base += pos;
        have -= pos;
        if (at_end) {
            // What no later unit closes is the last frame, to the end of the file.
            uint32_t n = 0;
            const uint8_t* closer = framer.Closer(&n);
            // Without a closer, as with RCV, bytes that form no whole frame are not indexed.
            if (have > 0 && closer) {
                std::vector<uint8_t> tail(buf.begin(), buf.begin() + have);
                tail.insert(tail.end(), closer, closer + n);
                if (framer.FindNextFrame(tail.data(), uint32_t(tail.size()), &fi) == 0) {
                    const uint32_t start = uint32_t(fi.frame - tail.data());
                    // A frame that starts inside the closer has no bytes of the file. For a real
                    // one the length is have - start, so the closer is not counted.
                    if (start < have) {
                        if (HRESULT hr = add(fi, start, have - start, base); FAILED(hr)) return hr;
                    }
                }
            }
            return S_OK;
        }
        // Holds only if no frame was taken in this round, since one would have freed space.
        if (have == buf.size()) {
            // No frame closes within the whole buffer: it grows to hold the frame.
            if (buf.size() >= kMaxFrameBytes) {
                NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, __LINE__);
                NKDbgPrintfW(u"a frame is larger than %u bytes\r\n", unsigned(kMaxFrameBytes));
                index->clear();
                return E_FAIL;
            }
            try {
                // Doubles up to the limit; the bytes held stay at the front, and the next round
                // reads in behind them.
                buf.resize(std::min<size_t>(buf.size() * 2, kMaxFrameBytes));
            } catch (const std::bad_alloc&) {
                index->clear();
                return E_OUTOFMEMORY;
            }
        }
    }
}

}  // namespace vframer
