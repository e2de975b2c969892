// The still-image coprocessor model. See README.md for the choices it makes.
#include "simcop/simcop.h"
#include "simcop/dma_spans.h"
#include "simcop/face_pattern.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/scheduler.h"
#include "engines.h"

namespace sim {
namespace simcop {

namespace {

// The iMX coefficient memory follows the image buffers; the model's memory
// runs to its end.
// The coefficient memories of iMX A and iMX B (16 KB each) follow the image
// buffers; the model's memory runs to their end.
constexpr uint32_t kImxCoefBase = 0x50030000;
constexpr uint32_t kImxCoefSize = 0x4000;
constexpr uint32_t kMemTop = 0x50038000;
constexpr uint32_t kImxACmd = 0x50026000, kImxBCmd = 0x50024000;
constexpr uint32_t kGSeq = 0x68, kGSeqStatus = 0x6C, kGRaw = 0x20, kGCtrl = 0x60, kGClock = 0x64;
constexpr uint32_t kCh = 0x80, kChStride = 0x30;
constexpr uint32_t kLdcRegs = 0x100;        // in the global block
constexpr uint32_t kLdcLut = 0x50027400;    // the LDC's table memory
constexpr uint32_t kNsfRegs = 0x80;         // in the rotation unit's window (0x50020780)
constexpr uint32_t kLdcSpanChannel = 8;     // the engine's reads and writes in dma_spans(): 8 plane 0, 9 chroma
constexpr uint32_t kRing = 0xC00;  // the coder's bit-stream ring from 0x50021000
constexpr uint32_t kBlock = 2048;  // bytes of one block of the bit-stream channel

const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}
int32_t sext(uint32_t v, unsigned bits) {
    uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1u;
    return int32_t(v ^ m) - int32_t(m);
}
uint32_t bit_length(uint32_t v) { return v ? 32u - uint32_t(__builtin_clz(v)) : 0u; }
const char* owner_name(uint32_t code) {
    switch (code) {
    case 0: return "nobody";
    case 1: return "the DMA";
    case 2: return "iMX A";
    case 3: return "iMX B";
    case 4: return "the entropy coder or DCT pixel side";
    case 5: return "the DCT coefficient side";
    case 6: return "the rotation input";
    case 7: return "the rotation output";
    default: return "an unknown owner";
    }
}

// The coprocessor memories from 0x50021000, with the CPU's access gates.
class MemDevice : public DeviceModel {
public:
    explicit MemDevice(Model::Impl* m) : impl_(m) {}
    uint32_t read(int master, uint32_t offset, unsigned bytes) override;
    void write(int master, uint32_t offset, unsigned bytes, uint32_t value) override;

private:
    Model::Impl* impl_;
};

// The host pointer to the `len` bytes of board memory from `addr`, or
// nullptr unless all of them lie in one memory object. The pointer holds
// until the model's next scheduling point.
const uint8_t* range(MemoryMap& memory, uint32_t addr, uint32_t len) {
    const MemView v = memory.view(addr, len);
    return v ? v.data() : nullptr;
}

// ---- 8 x 8 transforms ------------------------------------------------------------------
//
// The forward transform is the separable one of the JPEG standard (rows,
// then columns), each 1-D pass split into its even and odd halves, in fixed
// point: the constants carry C fraction bits and the pass between the two
// keeps P of them. With C 13 and P 3 the sums fit 32 bits for samples. Its
// results lie within one of the transform computed in double precision.

constexpr int kFastC = 13, kFastP = 3;  // the 32-bit transforms' C and P

struct DctConstants {
    // c4: cos(pi/4)/2; e2, e6: cos(pi/8)/2, cos(3pi/8)/2; odd[k][j] the
    // weight cos((2k+1)(2j+1)pi/16)/2 of input k in output 2j+1 (forward)
    // or of coefficient 2j+1 in output k (inverse)
    int32_t c4, e2, e6, odd[4][4];
};

template <int C>
const DctConstants& dct_constants() {
    static const DctConstants k = [] {
        auto fix = [](double v) { return int32_t(std::lround(v * (1 << C))); };
        DctConstants c{};
        c.c4 = fix(std::cos(M_PI / 4) / 2);
        c.e2 = fix(std::cos(M_PI / 8) / 2);
        c.e6 = fix(std::cos(3 * M_PI / 8) / 2);
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) c.odd[k][j] = fix(std::cos((2 * k + 1) * (2 * j + 1) * M_PI / 16) / 2);
        return c;
    }();
    return k;
}

// v / 2^s rounded to the nearest, halves away from zero: for v below 0,
// -((-v + h) >> s) is (v + h - 1) >> s.
template <typename T>
inline int32_t descale(T v, int s) {
    const T h = T(1) << (s - 1);
    return int32_t((v + h - T(v < 0)) >> s);
}

// One 1-D forward pass: in[i * is] for i 0-7 to out[u * os], descaled by s bits.
template <typename In, typename Out>
inline void fdct_1d(const In* in, int is, Out* out, int os, int s, const DctConstants& k) {
    int32_t d[4], sum[4];
    for (int i = 0; i < 4; ++i) {
        sum[i] = int32_t(in[i * is]) + int32_t(in[(7 - i) * is]);
        d[i] = int32_t(in[i * is]) - int32_t(in[(7 - i) * is]);
    }
    const int32_t ss0 = sum[0] + sum[3], ss1 = sum[1] + sum[2], sd0 = sum[0] - sum[3], sd1 = sum[1] - sum[2];
    out[0] = Out(descale(k.c4 * (ss0 + ss1), s));
    out[4 * os] = Out(descale(k.c4 * (ss0 - ss1), s));
    out[2 * os] = Out(descale(k.e2 * sd0 + k.e6 * sd1, s));
    out[6 * os] = Out(descale(k.e6 * sd0 - k.e2 * sd1, s));
    for (int j = 0; j < 4; ++j)
        out[(2 * j + 1) * os] =
            Out(descale(k.odd[0][j] * d[0] + k.odd[1][j] * d[1] + k.odd[2][j] * d[2] + k.odd[3][j] * d[3], s));
}

// The forward DCT of the 8 x 8 samples p[y * pitch + x * step], level
// shifted by 128, rounded to the nearest; coefficients in natural order.
void fdct_8x8(const uint8_t* p, uint32_t pitch, uint32_t step, int16_t* out) {
    constexpr int C = kFastC, P = kFastP;
    const DctConstants& k = dct_constants<C>();
    int32_t in[64], tmp[64];
    for (int y = 0; y < 8; ++y)
#pragma GCC unroll 8
        for (int x = 0; x < 8; ++x) in[8 * y + x] = int32_t(p[y * pitch + x * step]) - 128;
    for (int y = 0; y < 8; ++y) fdct_1d(in + 8 * y, 1, tmp + 8 * y, 1, C - P, k);
    for (int u = 0; u < 8; ++u) fdct_1d(tmp + u, 8, out + u, 8, C + P, k);
}

// The inverse transform is the accurate integer one of the common JPEG
// decoders (the three-multiply rotation form of the 1-D IDCT, constants of
// 13 fraction bits, 2 bits kept between the passes, each descale rounding
// halves upward), so a picture decoded here equals that decoders' picture
// sample for sample. Columns first, then rows.
namespace islow {
constexpr int kConst = 13, kPass1 = 2;
constexpr int32_t k0_298631336 = 2446, k0_390180644 = 3196, k0_541196100 = 4433, k0_765366865 = 6270,
                  k0_899976223 = 7373, k1_175875602 = 9633, k1_501321110 = 12299, k1_847759065 = 15137,
                  k1_961570560 = 16069, k2_053119869 = 16819, k2_562915447 = 20995, k3_072711026 = 25172;

// v / 2^s rounded to the nearest, halves upward.
template <typename T>
inline T descale(T v, int s) {
    return (v + (T(1) << (s - 1))) >> s;
}

// One 1-D pass over in[k * is] into out[k * os], descaled by s bits. Only
// in[0] to in[(Used - 1) * is] are read, the others are 0 (the sums are
// the same).
template <typename T, typename In, typename Out, int Used = 8>
[[gnu::always_inline]] inline void pass(const In* in, int is, Out* out, int os, int s) {
    auto at = [&](int k) __attribute__((always_inline)) { return k >= Used ? T(0) : T(in[k * is]); };
    T z2 = at(2), z3 = at(6);
    T z1 = (z2 + z3) * k0_541196100;
    T tmp2 = z1 + z3 * -k1_847759065;
    T tmp3 = z1 + z2 * k0_765366865;
    z2 = at(0);
    z3 = at(4);
    T tmp0 = (z2 + z3) * (T(1) << kConst);
    T tmp1 = (z2 - z3) * (T(1) << kConst);
    const T tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    tmp0 = at(7);
    tmp1 = at(5);
    tmp2 = at(3);
    tmp3 = at(1);
    z1 = tmp0 + tmp3;
    z2 = tmp1 + tmp2;
    z3 = tmp0 + tmp2;
    T z4 = tmp1 + tmp3;
    const T z5 = (z3 + z4) * k1_175875602;
    tmp0 *= k0_298631336;
    tmp1 *= k2_053119869;
    tmp2 *= k3_072711026;
    tmp3 *= k1_501321110;
    z1 *= -k0_899976223;
    z2 *= -k2_562915447;
    z3 = z3 * -k1_961570560 + z5;
    z4 = z4 * -k0_390180644 + z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
    out[0] = Out(descale(tmp10 + tmp3, s));
    out[7 * os] = Out(descale(tmp10 - tmp3, s));
    out[os] = Out(descale(tmp11 + tmp2, s));
    out[6 * os] = Out(descale(tmp11 - tmp2, s));
    out[2 * os] = Out(descale(tmp12 + tmp1, s));
    out[5 * os] = Out(descale(tmp12 - tmp1, s));
    out[3 * os] = Out(descale(tmp13 + tmp0, s));
    out[4 * os] = Out(descale(tmp13 - tmp0, s));
}

// A row of the column pass's results into 8 samples at p[x * Step], of
// which only r[0] to r[Used - 1] may differ from 0: in 32 bits where those
// lie within kRow32 (no sum of the pass can leave 32 bits then), else in 64.
constexpr int32_t kRow32 = 35000;

// v limited to 0-255, without the saturating instruction (the emulator
// runs it as a call).
inline uint8_t clamp_sample(int32_t v) {
    const int32_t t = v & ~(v >> 31);       // below 0: 0
    return uint8_t(t | ((255 - t) >> 31));  // above 255: all ones
}

template <int Used>
[[gnu::always_inline]] inline void row_out(const int32_t* r, uint8_t* p, uint32_t Step) {
    bool narrow = true;
#pragma GCC unroll 8
    for (int x = 0; x < Used; ++x) narrow &= uint32_t(r[x] + kRow32) <= uint32_t(2 * kRow32);
    if (narrow) {
        int32_t o[8];
        pass<int32_t, int32_t, int32_t, Used>(r, 1, o, 1, kConst + kPass1 + 3);
#pragma GCC unroll 8
        for (int x = 0; x < 8; ++x) p[x * Step] = clamp_sample(o[x] + 128);
    } else {
        int64_t o[8];
        pass<int64_t, int32_t, int64_t, Used>(r, 1, o, 1, kConst + kPass1 + 3);
        for (int x = 0; x < 8; ++x) {
            const int64_t v = o[x] + 128;
            p[x * Step] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// The rows of the column pass's results ws into the samples, each row's
// values from column `Used` on being 0.
template <int Used>
[[gnu::always_inline]] inline void rows_out(const int32_t* ws, uint8_t* p, uint32_t pitch, uint32_t Step) {
    for (int y = 0; y < 8; ++y) row_out<Used>(ws + 8 * y, p + y * pitch, Step);
}
}  // namespace islow

// The inverse DCT of the coefficients F (natural order), level shifted by
// 128 and clamped to 0-255, into p[y * pitch + x * Step]. The columns'
// sums fit 32 bits for every 16-bit coefficient; their results (within
// 2^20) go to the rows. A column of zero coefficients gives zeros, so the
// last column with a coefficient decides how much of each row the second
// pass reads.
void idct_8x8(const int16_t* F, uint8_t* p, uint32_t pitch, uint32_t Step) {
    using namespace islow;
    int32_t ws[64];
    int last = -1;  // the last column holding a coefficient other than 0
    for (int x = 0; x < 8; ++x) {
        const int16_t* col = F + x;
        const int32_t high = col[32] | col[40] | col[48] | col[56], mid = col[16] | col[24];
        if (!(col[8] | mid | high)) {
            // no vertical frequencies: the column's eight values are alike
            const int32_t dc = int32_t(col[0]) * (1 << kPass1);
#pragma GCC unroll 8
            for (int y = 0; y < 8; ++y) ws[8 * y + x] = dc;
            if (dc) last = x;
            continue;
        }
        last = x;
        if (high) pass<int32_t>(col, 8, ws + x, 8, kConst - kPass1);
        else if (mid) pass<int32_t, int16_t, int32_t, 4>(col, 8, ws + x, 8, kConst - kPass1);
        else pass<int32_t, int16_t, int32_t, 2>(col, 8, ws + x, 8, kConst - kPass1);
    }
    if (last <= 0) {
        // no horizontal frequencies: each row's eight samples are alike
        for (int y = 0; y < 8; ++y) {
            const uint8_t b = clamp_sample(islow::descale(ws[8 * y], kPass1 + 3) + 128);
            uint8_t* row = p + y * pitch;
#pragma GCC unroll 8
            for (int x = 0; x < 8; ++x) row[x * Step] = b;
        }
    } else if (last < 2) {
        rows_out<2>(ws, p, pitch, Step);
    } else if (last < 4) {
        rows_out<4>(ws, p, pitch, Step);
    } else {
        rows_out<8>(ws, p, pitch, Step);
    }
}

// ---- the entropy decoder's bit buffer ----------------------------------------------------
//
// The stream's bytes come from views of board memory fetched once per
// window, stuffed zero bytes dropped; from a marker or the end of memory on
// the bits after the data read as 1 bits, which cannot be taken. It knows where each byte
// it loaded lies, so the decoder's byte and bit pointers follow from the
// bits taken. A buffer lives within one run of the decoder: no scheduling
// point lies between its view and its reads.
// The buffer's bits, the part that the decoding loop keeps to itself.
struct Bits {
    uint32_t acc = 0;  // first at the top
    int cnt = 0;       // data bits in acc
    // The next n bits (1-16), 1 bits past the data once the data ends.
    uint32_t peek(int n) const { return acc >> (32 - n); }
    // Takes n ready bits (1-16): false, taking none, when fewer are data.
    bool take(int n) {
        if (cnt < n) return false;
        acc <<= n;
        cnt -= n;
        return true;
    }
};

class StreamBits {
public:
    explicit StreamBits(MemoryMap& m) : memory_(m) {}
    // At the byte at `pos`, `bits` (1-8) of it not yet taken.
    void start(uint32_t pos, int bits) {
        b = Bits{};
        loaded_ = 0;
        stuffed_ = 0;
        next_ = pos;
        startBits_ = bits;
        end_ = false;
        quad_ = winLen_ >= 4 ? winLen_ - 3 : 0;
        if (bits < 8) {
            b = refill(b);
            const int d = 8 - bits;
            if (b.cnt >= d) {
                b.acc <<= d;
                b.cnt -= d;
            } else {
                b = Bits{~0u, 0};
            }
        }
    }
    // x with at least 25 bits ready, bytes added while it has 24 or fewer,
    // or with all the data there is and 1 bits after it.
    [[gnu::always_inline]] Bits refill(Bits x) {
        if (x.cnt > 24) return x;
        const uint32_t at = next_ - winAddr_;
        if (at < quad_) {
            // the next four bytes at once where none of them is 0xFF
            uint32_t w;
            memcpy(&w, win_ + at, 4);
            const uint32_t t = ~w;
            if (!((t - 0x01010101u) & ~t & 0x80808080u)) {
                const int n = (32 - x.cnt) >> 3, k = x.cnt + 8 * n;
                const uint32_t keep = k == 32 ? ~0u : ~(~0u >> k);
                x.acc |= (__builtin_bswap32(w) >> x.cnt) & keep;
                x.cnt = k;
                next_ += uint32_t(n);
                loaded_ += uint32_t(n);
                stuffed_ <<= n;
                return x;
            }
        }
        return refill_bytes(x);
    }
    // refill() byte by byte.
    [[gnu::noinline]] Bits refill_bytes(Bits x) {
        while (x.cnt <= 24 && !end_) {
            // the fast way while the window holds this byte and the next
            const uint32_t off = next_ - winAddr_;
            int v, after;
            if (off + 1 < winLen_) v = win_[off], after = win_[off + 1];
            else v = byte(next_), after = v == 0xFF ? byte(next_ + 1) : 0;
            if (v == 0xFF && after != 0x00) v = -1;  // a marker: no data from here
            if (v < 0) {
                end_ = true;
                quad_ = 0;
                break;
            }
            ++loaded_;
            stuffed_ = (stuffed_ << 1) | (v == 0xFF ? 1u : 0u);
            next_ += v == 0xFF ? 2 : 1;
            x.acc |= uint32_t(v) << (24 - x.cnt);
            x.cnt += 8;
        }
        if (end_ && x.cnt < 32) x.acc |= ~0u >> x.cnt;
        return x;
    }
    // Where the buffer stands: the byte of the next bit, and the bits of it
    // not yet taken (8 at a byte boundary).
    uint32_t pos() const {
        const uint32_t j = consumed() >> 3;
        if (j >= loaded_) return next_;
        // back from the next byte to load over the loaded bytes from j on
        // (at most the 4 the buffer holds), a stuffed 0xFF taking two
        const uint32_t back = loaded_ - j;
        return next_ - back - uint32_t(__builtin_popcount(stuffed_ & ((1u << back) - 1u)));
    }
    int bits() const { return loaded_ ? 8 - int(consumed() & 7) : startBits_; }
    // A stream byte, -1 where there is no memory of the media core.
    [[gnu::noinline]] int byte(uint32_t a) {
        if (a - winAddr_ >= winLen_ && !window(a)) return -1;
        return win_[a - winAddr_];
    }

    Bits b;  // the bits the buffer holds

private:
    static constexpr uint32_t kWindow = 0x10000;
    uint32_t consumed() const { return loaded_ * 8 - uint32_t(b.cnt); }
    [[gnu::noinline]] bool window(uint32_t a) {
        for (uint32_t len = kWindow; len; len >>= 1)
            if (const uint8_t* p = range(memory_, a, len)) {
                win_ = p, winAddr_ = a, winLen_ = len;
                quad_ = end_ ? 0 : len >= 4 ? len - 3 : 0;
                return true;
            }
        return false;
    }

    MemoryMap& memory_;
    const uint8_t* win_ = nullptr;
    uint32_t winAddr_ = 0, winLen_ = 0;
    uint32_t loaded_ = 0;    // data bytes loaded since start()
    uint32_t stuffed_ = 0;   // of the last 32 loaded, the stuffed 0xFF ones (bit 0 the last)
    uint32_t next_ = 0;      // the address of the next byte to load
    int startBits_ = 8;
    bool end_ = false;
    uint32_t quad_ = 0;  // offsets in the window where four bytes can be read, 0 at the end
};

}  // namespace

struct Model::Impl {
    Impl(Scheduler& c, ImagingDevices& i, MemoryMap& m)
        : clock(c), g(i.simcop), d(i.simcop_dma), memory(m), vlc(0x100, &c), rot(0x100, &c), dct(0x100, &c),
          fd(kFdSize, &c), memdev(this) {
        mem.assign(kMemTop - kMemBase, 0);
        declare();
        declare_fd();
    }
    ~Impl() {
        if (timer) clock.timer_cancel(timer);
        if (fdTimer) clock.timer_cancel(fdTimer);
    }

    Scheduler& clock;
    CoprocessorModel& g;
    CoprocessorDmaModel& d;
    MemoryMap& memory;
    RegisterModel vlc, rot, dct;
    // the face-detect engine: its registers, the faces its next runs find,
    // the delay of a run, the pending run and the interrupts it raised
    RegisterModel fd;
    std::vector<Model::Face> fdFaces;
    bool fdScripted = false;  // fd_script given: runs report its faces instead of searching
    uint64_t fdDelay = 100000, fdTimer = 0;
    std::atomic<uint32_t> fdInterrupts{0};
    void declare_fd();
    static void fd_done(void* arg);
    MemDevice memdev;
    std::recursive_mutex mx;
    std::vector<uint8_t> mem;
    uint32_t gate = 0;  // global 0x60, the CPU's access gates (kept by its write hook)
    std::vector<std::string> faultList, errorList;
    uint32_t sequences = 0;

    // sequencer
    uint64_t timer = 0;
    uint32_t raw = 0;
    // DMA channels: the next block and whether the channel runs
    struct Chan {
        uint32_t row = 0, col = 0;
        bool enabled = false;
    } ch[8];
    // entropy coder
    int dcpred[3] = {0, 0, 0};
    uint32_t bitbuf = 0;
    int bitcnt = 0;
    uint32_t marker = 0, rstcount = 0;
    bool pendingMarker = false;
    bool coderError = false;
    std::vector<uint8_t> out;  // bytes the bit-stream channel has not taken yet
    uint32_t total = 0, ringpos = 0;
    // entropy decoder: the current byte of the stream (its system address
    // and its offset in the 4 KB ring the byte pointer counts in), the bits
    // of it not yet taken (1 to 8), the DC predictions, the error stop
    struct Dec {
        uint32_t pos = 0, ring = 0, start = 0;
        int bits = 8;
        int pred[3] = {0, 0, 0};
        bool error = false;
    } dec;

    uint8_t* buf(uint32_t b) { return &mem[kImageBufBase - kMemBase + 0x1000 * b]; }
    uint32_t creg(uint32_t c, uint32_t off) { return d.get(kCh + kChStride * c + off); }
    void fault(const std::string& s) { faultList.push_back(s); }
    void error(const std::string& s) { errorList.push_back(s); }

    void declare();
    void launch();
    static void seq_done(void* arg);
    void run_sequence();
    bool run_step(uint32_t step);
    bool dma_block(uint32_t c, uint32_t b, uint32_t sw, uint32_t step, int depth);
    bool dct_run(uint32_t step, uint32_t sw, uint32_t ctrl);
    bool vlc_run(uint32_t step, uint32_t sw, uint32_t ctrl);
    bool rot_run(uint32_t step, uint32_t sw, uint32_t ctrl);
    // the lens-distortion engine and the noise filter on their next block;
    // ofs: the step's buffer offset of the unit (its window starts at
    // buffer 4 + ofs)
    bool ldc_run(uint32_t step, uint32_t sw, uint32_t ofs);
    bool nsf_run(uint32_t step, uint32_t sw, uint32_t ofs);
    engines::BlockIo block_io(uint32_t step, uint32_t sw, uint32_t window, uint32_t code, uint32_t spanChannel,
                              const char* name);
    engines::LdcState ldcState;
    engines::NsfState nsfState;
    // engine 0 iMX A, 1 iMX B; ofs: the step's buffer offset of the engine
    bool imx_run(uint32_t step, uint32_t sw, uint32_t startWord, int engine, uint32_t ofs);
    // the limits in force: results at or above `hi` become hiVal, below `lo` loVal
    // The limits in force, per engine (each runs its own programmes).
    struct Limits {
        int32_t hi = 0x7FFF, hiVal = 0x7FFF, lo = -0x8000, loVal = -0x8000;
    } limits[2];
    std::vector<std::string> imxSkipped;
    std::mutex spanMu;
    std::vector<DmaSpan> spans;
    bool owns(uint32_t step, uint32_t sw, uint32_t first, uint32_t bytes, uint32_t code, const char* what);
    void chan_ctrl_written(uint32_t c, uint32_t v);
    void advance(uint32_t c);
    // coder
    void reset_coder();
    void put_bits(uint32_t code, int len);
    void emit(uint8_t b);
    void flush_bits();
    void marker_out();
    // tbl: the Huffman code image the coder uses
    bool encode_block(const int16_t* coef, int comp, const uint16_t* recip, const uint8_t* tbl);
    // decoder
    bool decode_mode() { return vlc.get(0x04) & 2u; }
    bool vlc_decode(uint32_t step, uint32_t sw, uint32_t ctrl);
    bool idct_run(uint32_t step, uint32_t sw, uint32_t ctrl);
    bool decode_run(StreamBits& in, uint32_t M, uint32_t fmt, bool rsten, int16_t* coefs);
    void restart_check(StreamBits& in);
    void follow(const StreamBits& in);
    std::vector<int16_t> decoded;  // a run's coefficients
    // For each of the four symbol kinds of a run (luma DC and AC, chroma DC
    // and AC): the entry that each kLookBits-bit prefix of the window
    // decides (0 where it decides none), made from the table memory as
    // `lookMem` holds it; after a write into that memory (a CPU write or a
    // DMA block, counted in `huffWrites`) made again where it differs.
    static constexpr int kLookBits = 10;
    // For AC kinds also the coefficient itself where the prefix holds its
    // code and its magnitude bits: the value, the run before it and the
    // bits of both (kNotHeld: not held).
    // (value & 0xFFFF) | run << 16 | bits << 24; the end of block where
    // the prefix holds its code: kEndOfBlock | bits << 24
    using Coefficient = uint32_t;
    static constexpr uint32_t kEndOfBlock = 0x80u << 16;
    static constexpr uint32_t kNotHeld = 0x7Fu << 16;  // a run past every block's end
    struct Lookahead {
        uint32_t ctl = ~0u, tbl = ~0u;
        int width = 0;
        uint16_t e[1 << kLookBits];
        Coefficient coef[1 << kLookBits];
    } look[4];
    uint32_t huffWrites = 0, lookWrites = ~0u;
    std::vector<uint8_t> lookMem;  // the table memory the lookaheads were made from
    const uint16_t* lookahead(int kind, int width, uint32_t ctl, uint32_t tbl);
    void dec_fail(const std::string& why);
    void drain(bool last);
    uint8_t* sys(uint32_t addr, uint32_t len, bool* partial);
};

namespace {

uint32_t MemDevice::read(int, uint32_t offset, unsigned bytes) {
    std::lock_guard lk(impl_->mx);
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(impl_->mem[offset + i]) << (8 * i);
    return v;
}

void MemDevice::write(int master, uint32_t offset, unsigned bytes, uint32_t value) {
    std::lock_guard lk(impl_->mx);
    uint32_t addr = kMemBase + offset;
    const uint32_t gate = impl_->gate;
    const char* gated = nullptr;
    if (addr >= kHuffBase && addr < kHuffBase + 0x1000 && (gate & (1u << 11))) gated = "Huffman";
    else if (addr >= kQuantBase && addr < kQuantBase + 0x1000 && (gate & (1u << 10))) gated = "quantiser";
    else if (addr >= kImxBCmd && addr < kImxACmd && (gate & (1u << 14))) gated = "iMX B command";
    else if (addr >= kImxBase && addr < kImxEnd && !(addr >= kImxBCmd && addr < kImxACmd) && (gate & (3u << 12)))
        gated = "iMX";
    else if (addr >= kImxCoefBase) {
        // 0x70 bits 17 and 18 open the coefficient memories of A and B
        const bool b = addr >= kImxCoefBase + kImxCoefSize;
        const uint32_t open = impl_->g.get(0x70);
        if (!b && (gate & (3u << 12)) && !(open & (1u << 17))) gated = "iMX A coefficient";
        if (b && (gate & (1u << 14)) && !(open & (1u << 18))) gated = "iMX B coefficient";
    }
    if (gated && master != kMasterPreset) {
        impl_->fault(std::string("CPU write into the ") + gated + " memory at " + hex(addr) +
                     " while the coprocessor owns it (0x60 = " + hex(gate) + "): refused");
        return;
    }
    for (unsigned i = 0; i < bytes; ++i) impl_->mem[offset + i] = uint8_t(value >> (8 * i));
    if (addr < kHuffBase + 0x1000 && addr + bytes > kHuffBase) ++impl_->huffWrites;
}

}  // namespace

void Model::Impl::declare() {
    // Global block: reset, raw status, control, clocks, sequencer.
    g.reg(0x10);
    g.self_clear(0x10, 1u, 200);
    g.on_write(0x10, [this](uint32_t v, uint32_t bm, int) {
        if (!(v & bm & 1u)) return;
        std::lock_guard lk(mx);
        if (timer) clock.timer_cancel(timer), timer = 0;
        for (Chan& c : ch) c = Chan{};
        reset_coder();
        raw = 0;
    });
    g.reg(kGRaw, 0, 0xFFFFFFFFu);
    g.on_read(kGRaw, [this](uint32_t, int) {
        std::lock_guard lk(mx);
        return raw;
    });
    g.on_write(EventBankModel::status_of(0), [this](uint32_t v, uint32_t bm, int) {
        std::lock_guard lk(mx);
        raw &= ~(v & bm);
    });
    g.reg(kGCtrl);
    // the access gates as they stand, for the CPU's writes into the
    // memories (one look-up a table entry otherwise)
    g.on_write(kGCtrl, [this](uint32_t, uint32_t, int) {
        std::lock_guard lk(mx);
        gate = g.get(kGCtrl);
    });
    g.reg(kGClock);
    // The lens-distortion engine: a write that sets its enable (0x104 bit
    // 0) starts a frame at block (0, 0); the enable drops after the last
    // block.
    g.on_write(kLdcRegs + 0x04, [this](uint32_t v, uint32_t bm, int) {
        std::lock_guard lk(mx);
        if (bm & v & 1u) ldcState = engines::LdcState{0, 0, true};
    });
    // The noise filter: a write that sets its enable (0x50020780 bit 0)
    // starts a frame (empty line memory, block 0).
    rot.on_write(kNsfRegs, [this](uint32_t v, uint32_t bm, int) {
        std::lock_guard lk(mx);
        if (bm & v & 1u) nsfState = engines::NsfState{}, nsfState.running = true;
    });
    g.reg(kGSeq, 0, 0x80u);
    g.reg(kGSeqStatus, 0, 0xFFFFFFFFu);
    g.on_write(kGSeq, [this](uint32_t v, uint32_t bm, int) {
        std::lock_guard lk(mx);
        uint32_t cur = g.get(kGSeq);
        if (v & bm & 2u) {  // abort
            if (timer) clock.timer_cancel(timer), timer = 0;
            g.set(kGSeq, cur & ~0x83u);
            return;
        }
        if ((v & bm & 1u) && !timer) {
            g.set(kGSeq, (cur & ~1u) | 0x80u);
            launch();
        } else {
            g.set(kGSeq, cur & ~1u);
        }
    });
    // DMA channels: control writes start and stop them; the current-block
    // register is the channel's.
    for (uint32_t c = 0; c < 8; ++c) {
        uint32_t base = kCh + kChStride * c;
        d.reg(base);
        d.on_write(base, [this, c](uint32_t v, uint32_t bm, int) {
            std::lock_guard lk(mx);
            chan_ctrl_written(c, v & bm);
        });
        d.reg(base + 0x20, 0, 0xFFFFFFFFu);
    }
    // While the entropy decoder reads, the bit-stream channel's current
    // block is the one after the 2 KB block the decoder is in (the blocks
    // it has fetched), counted in rows of its frame's columns.
    d.on_read(kCh + 2 * kChStride + 0x20, [this](uint32_t, int) {
        std::lock_guard lk(mx);
        if (!decode_mode()) return d.get(kCh + 2 * kChStride + 0x20);
        uint32_t xcnt = creg(2, 0x18) & 0x3FFu;
        if (!xcnt) xcnt = 511;
        const uint32_t n = (dec.pos - dec.start) / kBlock + 1;
        return ((n / xcnt) << 16) | (n % xcnt);
    });
    // Entropy coder: a full set-up starts a new picture; the end-of-picture
    // bit flushes.
    vlc.on_write(0x14, [this](uint32_t, uint32_t, int) {
        std::lock_guard lk(mx);
        reset_coder();
    });
    vlc.on_write(0x1C, [this](uint32_t v, uint32_t, int) {
        std::lock_guard lk(mx);
        marker = (vlc.get(0x1C) >> 24) & 7u;
        rstcount = 0;
        pendingMarker = false;
        (void)v;
    });
    vlc.on_write(0x0C, [this](uint32_t, uint32_t, int) {
        std::lock_guard lk(mx);
        dcpred[0] = sext(vlc.get(0x0C), 12);
    });
    vlc.on_write(0x10, [this](uint32_t, uint32_t, int) {
        std::lock_guard lk(mx);
        dcpred[1] = sext(vlc.get(0x10), 12);
        dcpred[2] = sext(vlc.get(0x10) >> 16, 12);
    });
    // Decoder: the byte and bit pointers place the decoder in the stream (a
    // new byte pointer moves it by the difference within the 4 KB ring) and
    // read back where it stands; the predictions load on their write.
    vlc.on_write(0x4C, [this](uint32_t v, uint32_t, int) {
        std::lock_guard lk(mx);
        uint32_t rn = v & 0xFFFu;
        int32_t delta = int32_t((rn - dec.ring) & 0xFFFu);
        if (delta >= 0x800) delta -= 0x1000;
        dec.pos += uint32_t(delta);
        dec.ring = rn;
        uint32_t b = (v >> 16) & 0xFu;
        dec.bits = b >= 1 && b <= 8 ? int(b) : 8;
        dec.error = false;
        vlc.set(0x64, 0);
    });
    vlc.on_read(0x4C, [this](uint32_t, int) {
        std::lock_guard lk(mx);
        return (dec.ring & 0xFFFu) | (uint32_t(dec.bits) << 16);
    });
    // The DC predictions read back as they stand (12-bit fields).
    vlc.on_read(0x44, [this](uint32_t, int) {
        std::lock_guard lk(mx);
        return uint32_t(dec.pred[0]) & 0xFFFu;
    });
    vlc.on_read(0x48, [this](uint32_t, int) {
        std::lock_guard lk(mx);
        return (uint32_t(dec.pred[1]) & 0xFFFu) | ((uint32_t(dec.pred[2]) & 0xFFFu) << 16);
    });
    vlc.on_write(0x44, [this](uint32_t, uint32_t, int) {
        std::lock_guard lk(mx);
        dec.pred[0] = sext(vlc.get(0x44), 12);
    });
    vlc.on_write(0x48, [this](uint32_t, uint32_t, int) {
        std::lock_guard lk(mx);
        dec.pred[1] = sext(vlc.get(0x48), 12);
        dec.pred[2] = sext(vlc.get(0x48) >> 16, 12);
    });
    vlc.reg(0x64, 0, 0xFFFFFFFFu);
    vlc.reg(0x04);
    vlc.on_write(0x04, [this](uint32_t v, uint32_t bm, int) {
        std::lock_guard lk(mx);
        if (!(v & bm & 0x80u)) return;
        if (decode_mode()) {  // the decoder's clear: nothing to flush
            vlc.set(0x04, vlc.get(0x04) & ~0x80u);
            return;
        }
        vlc.set(0x04, vlc.get(0x04) & ~0x80u);
        flush_bits();
        pendingMarker = false;  // no scan ends with a marker
        drain(true);
    });
}

// ---- face-detect engine ----------------------------------------------------------------

void Model::Impl::declare_fd() {
    fd.reg(kFdReset);
    fd.self_clear(kFdReset, 1u, 200);
    fd.on_write(kFdReset, [this](uint32_t v, uint32_t bm, int) {
        if (!(v & bm & 1u)) return;
        std::lock_guard lk(mx);
        if (fdTimer) clock.timer_cancel(fdTimer), fdTimer = 0;
        fd.set(kFdStatus, 0);
        fd.set(kFdRun, 0);
    });
    fd.reg(kFdStatus);
    fd.w1c(kFdStatus, 0xFFFFFFFFu);
    fd.enable_pair(kFdIntSet, kFdIntClr);
    fd.output(kFdStatus, kFdIntSet, 1u << 8, [this](bool on) {
        if (on) ++fdInterrupts;
    });
    fd.reg(kFdRun);
    fd.on_write(kFdRun, [this](uint32_t v, uint32_t bm, int) {
        std::lock_guard lk(mx);
        if (!(v & bm & 2u) || fdTimer) return;
        uint64_t delay = fdDelay;
        if (!fdScripted) {
            // The search runs on the picture as it is when the run starts;
            // its board time grows with the searched area.
            const uint32_t x0 = fd.get(kFdStartX) & 0xFFu, y0 = fd.get(kFdStartY) & 0x7Fu;
            const uint32_t w = fd.get(kFdSizeX) & 0x1FFu, h = fd.get(kFdSizeY) & 0xFFu;
            const uint32_t cond = fd.get(kFdCondition);
            fdFaces.clear();
            if (const uint8_t* pic = range(memory, fd.get(kFdPicture) & ~31u, kFdWidth * kFdHeight)) {
                for (const FaceHit& f : find_faces(pic, int(kFdWidth), int(kFdHeight), int(kFdWidth), int(x0), int(y0),
                                                   int(w), int(h), face_min_size(cond & 3u), int((cond >> 2) & 3u),
                                                   int(fd.get(kFdThreshold) & 15u), kFdMaxResults))
                    fdFaces.push_back({f.centerX, f.centerY, f.size, f.confidence, f.angle});
            } else {
                fault("face detect: picture address outside memory");
            }
            delay = 100000 + uint64_t(w) * h * 40;
        }
        fdTimer = clock.timer_add(clock.now_ns() + delay, fd_done, this);
    });
    fd.reg(kFdCount, 0, 0xFFFFFFFFu);
}

// A run ends: the scripted faces are the result.
void Model::Impl::fd_done(void* arg) {
    auto* m = static_cast<Impl*>(arg);
    std::lock_guard lk(m->mx);
    m->fdTimer = 0;
    const uint32_t n = uint32_t(m->fdFaces.size() < kFdMaxResults ? m->fdFaces.size() : kFdMaxResults);
    m->fd.set(kFdCount, n);
    for (uint32_t i = 0; i < n; ++i) {
        const Model::Face& f = m->fdFaces[i];
        const uint32_t r = kFdResult + 16 * i;
        m->fd.set(r, f.centerX & 0x1FFu);
        m->fd.set(r + 4, f.centerY & 0xFFu);
        m->fd.set(r + 8, (f.size & 0xFFu) | ((f.confidence & 0xFu) << 8));
        m->fd.set(r + 12, f.angle & 0x1FFu);
    }
    m->fd.set(kFdRun, m->fd.get(kFdRun) & ~2u);
    m->fd.set(kFdStatus, m->fd.get(kFdStatus) | (1u << 8));
}

void Model::Impl::reset_coder() {
    bitbuf = 0;
    bitcnt = 0;
    out.clear();
    total = 0;
    ringpos = 0;
    coderError = false;
    dcpred[0] = dcpred[1] = dcpred[2] = 0;
}

// ---- sequencer ------------------------------------------------------------------------

void Model::Impl::launch() {
    uint32_t count = g.get(kGSeq) >> 16;
    timer = clock.timer_add(clock.now_ns() + kStepNs * (count ? count : 1), seq_done, this);
}

void Model::Impl::seq_done(void* arg) {
    auto* m = static_cast<Impl*>(arg);
    {
        std::lock_guard lk(m->mx);
        m->timer = 0;
        m->run_sequence();
    }
}

void Model::Impl::run_sequence() {
    uint32_t seq = g.get(kGSeq);
    uint32_t step = (seq >> 11) & 3u, count = seq >> 16, done = 0, last = step;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        ok = run_step(step);
        if (!ok) break;
        ++done;
        last = step;
        step = (g.get(0x80 + 0x10 * step) >> 9) & 3u;
    }
    ++sequences;
    g.set(kGSeq, (g.get(kGSeq) & ~(0x1801u | 0x80u)) | (last << 11));
    g.set(kGSeqStatus, (done << 16) | (ok ? 0u : 1u));
    raw |= 1u << 14;
    g.raise_event(14);
}

bool Model::Impl::run_step(uint32_t i) {
    uint32_t ctrl = g.get(0x80 + 0x10 * i), sw = g.get(0x84 + 0x10 * i), clk = g.get(kGClock);
    bool useDma = ((ctrl >> 5) & 7u) != 0, useRot = ctrl & (1u << 4), useDct = ctrl & (1u << 1), useVlc = ctrl & (1u << 2);
    const uint32_t w2 = g.get(0x88 + 0x10 * i);
    const bool useImx = w2 & (1u << 15), useImxB = w2 & (1u << 31);
    const bool useLdc = ctrl & 1u, useNsf = ctrl & (1u << 3);
    const uint32_t w3 = g.get(0x8C + 0x10 * i);
    struct {
        bool on;
        uint32_t bit;
        const char* name;
    } units[8] = {{useDma, 0, "DMA"},
                  {useLdc, 1, "lens-distortion engine"},
                  {useNsf, 4, "noise filter"},
                  {useDct, 2, "DCT"},
                  {useVlc, 3, "entropy coder"},
                  {useRot, 7, "rotation unit"},
                  {useImx, 5, "iMX A"},
                  {useImxB, 6, "iMX B"}};
    for (auto& u : units)
        if (u.on && !(clk & (1u << u.bit))) {
            fault("step " + std::to_string(i) + " starts the " + u.name + ", whose clock (0x64 bit " + std::to_string(u.bit) +
                  ") is off: the sequence ends");
            return false;
        }
    if (useVlc && !vlc_run(i, sw, ctrl)) return false;
    if (useDct && !dct_run(i, sw, ctrl)) return false;
    if (useRot && !rot_run(i, sw, ctrl)) return false;
    if (useLdc && !ldc_run(i, sw, (w3 >> 8) & 3u)) return false;
    if (useNsf && !nsf_run(i, sw, (w3 >> 10) & 3u)) return false;
    if (useImx && !imx_run(i, sw, w2 & 0x1FFFu, 0, (ctrl >> 11) & 3u)) return false;
    if (useImxB && !imx_run(i, sw, (w2 >> 16) & 0x1FFFu, 1, (ctrl >> 13) & 3u)) return false;
    if (useDma) {
        // The groups the trigger code starts (group n: channels whose
        // trigger field is 4 + n); channels towards memory first, so that a
        // block leaves a buffer before the next one comes into it.
        static const uint8_t kGroups[8] = {0, 3, 7, 15, 1, 2, 4, 8};
        const uint32_t groups = kGroups[(ctrl >> 5) & 7u], b = (ctrl >> 28) & 7u;
        for (int toSys = 1; toSys >= 0; --toSys)
            for (uint32_t c = 0; c < 8; ++c) {
                if (!ch[c].enabled) continue;
                const uint32_t cc = creg(c, 0), trig = (cc >> 17) & 7u;
                if (trig < 4 || !(groups & (1u << (trig - 4))) || int((cc >> 5) & 1u) != toSys) continue;
                if (!dma_block(c, b, sw, i, 0)) return false;
            }
    }
    return true;
}

namespace {
uint32_t owner_of(uint32_t sw, uint32_t b) { return b < 6 ? (sw >> (4 * b)) & 7u : (sw >> (24 + 4 * (b - 6))) & 0xFu; }
}  // namespace

// ---- DMA ---------------------------------------------------------------------------------

void Model::Impl::chan_ctrl_written(uint32_t c, uint32_t v) {
    uint32_t base = kCh + kChStride * c;
    uint32_t stored = d.get(base) & ~3u;
    const bool fresh = !(v & 2u) && (v & 1u) && !ch[c].enabled;
    if (v & 2u) {
        ch[c].enabled = false;
    } else if ((v & 1u) && !ch[c].enabled) {
        ch[c].enabled = true;
        ch[c].row = ch[c].col = 0;
        d.set(base + 0x20, 0);
    }
    d.set(base, stored | (ch[c].enabled ? 1u : 0u));
    if (c == 2 && fresh) {
        // the bit-stream channel starts: the decoder's ring begins at its address
        dec.pos = dec.start = creg(2, 0x04);
        dec.ring = 0;
        dec.bits = 8;
    }
    if (c == 2 && ch[2].enabled) drain(false);
}

void Model::Impl::advance(uint32_t c) {
    // The current-block register holds the position of the next block:
    // the column counts on from 1 after each block and wraps to 0 with the
    // next row once the row is full.
    uint32_t frame = creg(c, 0x18);
    uint32_t xcnt = frame & 0x3FFu, ycnt = (frame >> 16) & 0x3FFu;
    if (++ch[c].col >= xcnt) {
        ch[c].col = 0;
        ++ch[c].row;
    }
    d.set(kCh + kChStride * c + 0x20, (ch[c].row << 16) | ch[c].col);
    if (ch[c].row >= ycnt) {
        ch[c].enabled = false;
        d.set(kCh + kChStride * c, d.get(kCh + kChStride * c) & ~1u);
        d.raise_event(int(24 + c));
    }
}

uint8_t* Model::Impl::sys(uint32_t addr, uint32_t len, bool* partial) {
    const MemView v = memory.view_upto(addr, len);
    *partial = v && v.size() < len;
    return v.data();
}

bool Model::Impl::dma_block(uint32_t c, uint32_t b, uint32_t sw, uint32_t step, int depth) {
    if (depth > 8) return true;
    uint32_t ctrl = creg(c, 0);
    uint32_t saddr = creg(c, 0x04), sofst = creg(c, 0x08), bofst = creg(c, 0x0C), baddr = creg(c, 0x10);
    uint32_t bsize = creg(c, 0x14), bstep = creg(c, 0x24);
    uint32_t xnum = bsize & 0x3FFFu, ynum = (bsize >> 16) & 0x1FFFu;
    int32_t xstep = sext(bstep, 15), ystep = sext(bstep >> 16, 14);
    uint32_t blk = saddr + uint32_t(int32_t(ch[c].row) * ystep * int32_t(sofst) + int32_t(ch[c].col) * xstep);
    bool toSys = ctrl & (1u << 5);
    // The lines' span of system addresses, recorded once for the lines
    // moved (also when a line ends the block early).
    uint32_t spanLo = 0, spanHi = 0;
    bool spanned = false;
    auto record = [&] {
        if (!spanned) return;
        std::lock_guard<std::mutex> g(spanMu);
        auto it = std::find_if(spans.begin(), spans.end(),
                               [&](const DmaSpan& sp) { return sp.channel == c && sp.toMemory == toSys; });
        if (it == spans.end()) spans.push_back({c, toSys, spanLo, spanHi});
        else it->lo = std::min(it->lo, spanLo), it->hi = std::max(it->hi, spanHi);
    };
    // The view of the object that held the last line, reaching over the
    // block's following lines where that object does.
    MemView lines;
    for (uint32_t l = 0; l < ynum; ++l) {
        uint32_t coff = baddr + l * bofst;
        uint8_t* cp;
        if (coff >= 0x8000 && coff < 0x10000) {
            // the image buffers from the step's DMA buffer on, wrapping
            // within the eight
            const uint32_t io = (0x1000 * b + coff - 0x8000) & 0x7FFFu;
            if (io + xnum > 0x8000) {
                record();
                error("DMA channel " + std::to_string(c) + ": a line past the last image buffer");
                ch[c].enabled = false;
                d.raise_event(int(c));
                return true;
            }
            for (uint32_t k = io / 0x1000; xnum && k <= (io + xnum - 1) / 0x1000; ++k)
                if (owner_of(sw, k) != 1) {
                    record();
                    fault("step " + std::to_string(step) + ": DMA channel " + std::to_string(c) + " touches buffer " +
                          std::to_string(k) + ", which the switch word gives to " + owner_name(owner_of(sw, k)));
                    return false;
                }
            cp = buf(0) + io;
        } else if (coff >= 0x1000 && coff + xnum <= kMemTop - kMemBase + 0x1000) {
            cp = &mem[coff - 0x1000];
            if (!toSys && coff - 0x1000 < kHuffBase - kMemBase + 0x1000 && coff - 0x1000 + xnum > kHuffBase - kMemBase)
                ++huffWrites;
        } else {
            record();
            error("DMA channel " + std::to_string(c) + ": coprocessor offset " + hex(coff) + " outside its memories");
            ch[c].enabled = false;
            d.raise_event(int(c));
            return true;
        }
        uint32_t a = blk + l * sofst;
        if (xnum) {
            if (!spanned) spanLo = a, spanHi = a + xnum, spanned = true;
            else spanLo = std::min(spanLo, a), spanHi = std::max(spanHi, a + xnum);
        }
        if (!lines.holds(a, xnum)) {
            const uint64_t rest = uint64_t(ynum - 1 - l) * sofst + xnum;
            lines = memory.view_upto(a, uint32_t(std::min<uint64_t>(rest, UINT32_MAX)));
        }
        // a line that leaves its object is partial: moved object by object
        const bool partial = lines && !lines.holds(a, xnum);
        uint8_t* sp = !lines ? nullptr : lines.data() + (a - lines.fw_addr());
        if (!sp) {
            record();
            error("DMA channel " + std::to_string(c) + ": system address " + hex(a) + " is not memory of the media core");
            ch[c].enabled = false;
            d.set(kCh + kChStride * c, d.get(kCh + kChStride * c) & ~1u);
            d.raise_event(int(c));
            return true;
        }
        if (!partial) {
            if (toSys) memcpy(sp, cp, xnum);
            else memcpy(cp, sp, xnum);
        } else {
            // Object by object; a byte with no memory takes nothing and reads 0.
            for (uint32_t k = 0, n; k < xnum; k += n) {
                const MemView v = memory.view_upto(a + k, xnum - k);
                n = v ? v.size() : 1;
                if (v && toSys) memcpy(v.data(), cp + k, n);
                else if (v) memcpy(cp + k, v.data(), n);
                else if (!toSys) cp[k] = 0;  // past the end of the input: 0
            }
        }
    }
    record();
    advance(c);
    uint32_t chain = (ctrl >> 12) & 0x1Fu;
    if ((chain & 0x10u) && ch[chain & 0xFu].enabled) return dma_block(chain & 0xFu, b, sw, step, depth + 1);
    return true;
}

// ---- bit-stream output --------------------------------------------------------------

void Model::Impl::drain(bool last) {
    while (ch[2].enabled && (out.size() > kBlock || (last && !out.empty()))) {
        uint32_t n = out.size() > kBlock ? kBlock : uint32_t(out.size());
        uint32_t saddr = creg(2, 0x04), sofst = creg(2, 0x08), bstep = creg(2, 0x24);
        int32_t xstep = sext(bstep, 15), ystep = sext(bstep >> 16, 14);
        uint32_t a = saddr + uint32_t(int32_t(ch[2].row) * ystep * int32_t(sofst) + int32_t(ch[2].col) * xstep);
        bool partial;
        uint8_t* sp = sys(a, n, &partial);
        if (!sp || partial) {
            error("bit-stream channel: system address " + hex(a) + " is not memory of the media core");
            ch[2].enabled = false;
            d.set(kCh + 2 * kChStride, d.get(kCh + 2 * kChStride) & ~1u);
            d.raise_event(2);
            return;
        }
        memcpy(sp, out.data(), n);
        out.erase(out.begin(), out.begin() + n);
        if (last && out.empty()) vlc.set(0x14, n | (8u << 16));
        advance(2);
    }
    if (last && !out.empty() && !ch[2].enabled) vlc.set(0x14, (uint32_t(out.size()) & 0xFFFu) | (8u << 16));
}

void Model::Impl::emit(uint8_t b) {
    if (out.size() >= kRing + kBlock && !ch[2].enabled) {
        if (!coderError) error("entropy coder: the bit-stream channel takes nothing: output dropped");
        coderError = true;
        return;
    }
    out.push_back(b);
    mem[ringpos] = b;
    if (++ringpos == kRing) ringpos = 0;
    ++total;
    if (out.size() > kBlock) drain(false);
}

inline void Model::Impl::put_bits(uint32_t code, int len) {
    bitbuf = (bitbuf << len) | (code & ((1u << len) - 1u));
    bitcnt += len;
    while (bitcnt >= 8) {
        uint8_t byte = uint8_t(bitbuf >> (bitcnt - 8));
        bitcnt -= 8;
        emit(byte);
        if (byte == 0xFF) emit(0x00);
    }
    bitbuf &= (1u << bitcnt) - 1u;
}

void Model::Impl::flush_bits() {
    if (bitcnt > 0) put_bits(0x7Fu, 8 - bitcnt);  // pad with 1 bits
}

void Model::Impl::marker_out() {
    flush_bits();
    emit(0xFF);
    emit(uint8_t(0xD0 + marker));
    uint32_t inc = (vlc.get(0x1C) >> 28) & 7u;
    marker = (marker + inc) % 8u;
    dcpred[0] = dcpred[1] = dcpred[2] = 0;
}

bool Model::Impl::encode_block(const int16_t* coef, int comp, const uint16_t* recip, const uint8_t* tbl) {
    auto word = [&](uint32_t idx) {
        uint32_t w;
        memcpy(&w, tbl + 4 * idx, 4);
        return w;
    };
    const uint32_t dcBase = comp == 0 ? 0 : 272, acBase = comp == 0 ? 16 : 288;
    auto code = [&](uint32_t idx) {
        uint32_t w = word(idx);
        int len = int(w >> 16);
        if (len == 0 || len > 16) {
            error("entropy coder: code-image word " + std::to_string(idx) + " has no code: the coder stops");
            coderError = true;
            return false;
        }
        put_bits(w & 0xFFFFu, len);
        return true;
    };
    auto category = [](int v) { return int(bit_length(uint32_t(v < 0 ? -v : v))); };
    int q[64];
    const uint16_t* rq = recip + (comp == 0 ? 0 : 64);
#pragma GCC unroll 8
    for (int z = 0; z < 64; ++z) {
        // |c| times the reciprocal, rounded, with the sign of c
        const int c = coef[kZigzag[z]], sign = c >> 31;
        const int mag = int((uint32_t((c ^ sign) - sign) * rq[z] + 0x4000u) >> 15);
        q[z] = (mag ^ sign) - sign;
    }
    int diff = q[0] - dcpred[comp];
    dcpred[comp] = q[0];
    int s = category(diff);
    if (!code(dcBase + uint32_t(s))) return false;
    if (s) put_bits(uint32_t(diff < 0 ? diff - 1 : diff), s);
    int run = 0;
    for (int z = 1; z < 64; ++z) {
        if (q[z] == 0) {
            ++run;
            continue;
        }
        while (run > 15) {
            if (!code(acBase + 0xF0)) return false;
            run -= 16;
        }
        int sz = category(q[z]);
        if (!code(acBase + uint32_t(run * 16 + sz))) return false;
        put_bits(uint32_t(q[z] < 0 ? q[z] - 1 : q[z]), sz);
        run = 0;
    }
    if (run && !code(acBase + 0x00)) return false;
    return true;
}

// ---- computing units --------------------------------------------------------------------

// A run of `bytes` from buffer `first` on: every buffer it covers must be
// given to `code` by the step's switch word.
bool Model::Impl::owns(uint32_t step, uint32_t sw, uint32_t first, uint32_t bytes, uint32_t code, const char* what) {
    for (uint32_t b = first; b < first + (bytes + 0xFFF) / 0x1000; ++b)
        if (b > 5 || owner_of(sw, b) != code) {
            fault("step " + std::to_string(step) + ": " + what + " buffer " + std::to_string(b) +
                  ", which the switch word gives to " + owner_name(b > 5 ? 0 : owner_of(sw, b)));
            return false;
        }
    return true;
}

bool Model::Impl::vlc_run(uint32_t step, uint32_t sw, uint32_t ctrl) {
    if (decode_mode()) return vlc_decode(step, sw, ctrl);
    uint32_t k = (ctrl >> 15) & 7u;
    uint32_t r2 = vlc.get(0x08);
    uint32_t M = ((r2 >> 8) & 0x3Fu) + 1, fmt = r2 & 3u;
    bool rsten = r2 & 4u, rlocen = r2 & 8u;
    uint32_t blocks = fmt == 0 ? 6 : 4;
    uint32_t bytes = M * blocks * 128;
    if (!owns(step, sw, k, bytes, 4, "the entropy coder touches")) return false;
    if (coderError) return true;
    uint16_t recip[128];
    memcpy(recip, &mem[kQuantBase - kMemBase + ((vlc.get(0x20) >> 16) & 0x1FFu)], sizeof recip);
    const auto* coefs = reinterpret_cast<const int16_t*>(buf(k));
    const uint8_t* codes = &mem[kHuffBase - kMemBase + (vlc.get(0x24) & 0xFFCu)];
    uint32_t interval = vlc.get(0x1C) & 0x3FFu;
    uint32_t rstptr = vlc.get(0x28) & 0x3FF0u;
    for (uint32_t m = 0; m < M; ++m) {
        if (rsten && pendingMarker) {
            marker_out();
            pendingMarker = false;
        }
        for (uint32_t bl = 0; bl < blocks; ++bl) {
            int comp = bl < blocks - 2 ? 0 : int(bl - (blocks - 2) + 1);
            int16_t c[64];
            memcpy(c, coefs + (m * blocks + bl) * 64, sizeof c);
            if (!encode_block(c, comp, recip, codes)) return true;
        }
        if (rsten && interval && ++rstcount >= interval) {
            rstcount = 0;
            if (rlocen) {
                marker_out();
                uint32_t loc = vlc.get(0x2C) + total;
                if (rstptr + 4 * m + 4 <= 0x1000) memcpy(buf(k) + rstptr + 4 * m, &loc, 4);
            } else {
                pendingMarker = true;
            }
        }
    }
    return true;
}

bool Model::Impl::dct_run(uint32_t step, uint32_t sw, uint32_t ctrl) {
    uint32_t s = 4 + ((ctrl >> 18) & 3u), d0 = (ctrl >> 20) & 7u;
    uint32_t r = dct.get(0x08);
    uint32_t M = ((r >> 8) & 0x3Fu) + 1, fmt = (r >> 1) & 3u;
    if (r & 1u) return idct_run(step, sw, ctrl);
    if (s > 5 || owner_of(sw, s) != 4) {
        fault("step " + std::to_string(step) + ": the DCT reads buffer " + std::to_string(s) +
              ", which the switch word gives to " + owner_name(owner_of(sw, s)));
        return false;
    }
    uint32_t blocks = fmt == 0 ? 6 : 4;
    uint32_t bytes = M * blocks * 128;
    if (!owns(step, sw, d0, bytes, 5, "the DCT writes")) return false;
    // The forward DCT of the JPEG standard (see fdct_8x8), the samples
    // taken straight from the run's pixel layout.
    // The pixel buffer and the coefficient buffers are different buffers
    // (their owners differ).
    const uint8_t* px = buf(s);
    auto* coefs = reinterpret_cast<int16_t*>(buf(d0));
    for (uint32_t m = 0; m < M; ++m) {
        int16_t* o = coefs + m * blocks * 64;
        if (fmt == 0) {
            const uint32_t pitch = 16 * M;
            for (uint32_t b = 0; b < 4; ++b) fdct_8x8(px + 8 * (b >> 1) * pitch + 16 * m + 8 * (b & 1), pitch, 1, o + 64 * b);
            const uint8_t* cb = px + 256 * M;
            for (uint32_t b = 0; b < 2; ++b) fdct_8x8(cb + 16 * m + b, pitch, 2, o + 64 * (4 + b));
        } else {
            const uint32_t pitch = 32 * M;
            for (uint32_t b = 0; b < 2; ++b) fdct_8x8(px + 32 * m + 16 * b + 1, pitch, 2, o + 64 * b);
            for (uint32_t b = 0; b < 2; ++b) fdct_8x8(px + 32 * m + 2 * b, pitch, 4, o + 64 * (2 + b));
        }
    }
    return true;
}

// ---- iMX ---------------------------------------------------------------------------------

// Runs an engine's programme from command word `startWord` of its command
// memory (README.md, "iMX"): limits, lane masks, the block operations it
// executes and the end command; other operations are recorded and skipped.
bool Model::Impl::imx_run(uint32_t step, uint32_t sw, uint32_t startWord, int engine, uint32_t ofs) {
    const char* name = engine ? "iMX B" : "iMX A";
    const uint32_t cmdBase = engine ? kImxBCmd : kImxACmd, cmdEnd = engine ? kImxACmd : kImxEnd;
    const uint32_t coefBase = kImxCoefBase + (engine ? kImxCoefSize : 0);
    const uint32_t ownerCode = engine ? 3u : 2u;
    auto word = [&](uint32_t i) -> uint32_t {
        const uint32_t a = cmdBase + 2 * (startWord + i);
        return a + 1 < cmdEnd ? uint32_t(mem[a - kMemBase] | (mem[a - kMemBase + 1] << 8)) : 0x8000u;
    };
    // An encoded operand address: the engine's coefficient memory (bit 15)
    // or its 16 KB window of the image buffers from buffer 2 x ofs.
    // An operand names a buffer modulo 4: of the two buffers of that name
    // the one in the window, or the other when only that one is the
    // engine's in this step (a pair of buffers from both halves).
    auto resolve = [&](uint32_t e) {
        if (e & 0x8000u) return coefBase + (e & 0x3FFFu);
        uint32_t a = kImageBufBase + ((ofs * 0x2000u + (e & 0x3FFFu)) & 0x7FFFu);
        const uint32_t b = (a - kImageBufBase) / 0x1000;
        if (owner_of(sw, b) != ownerCode && owner_of(sw, b ^ 4u) == ownerCode) a ^= 0x4000u;
        return a;
    };
    // The byte at `addr` (moved by `delta` within its memory), checked
    // against the switch word.
    auto at = [&](uint32_t base, int32_t delta, bool write, uint8_t** out) {
        uint32_t a;
        if (base >= kImxCoefBase) a = coefBase + ((base - coefBase + uint32_t(delta)) & (kImxCoefSize - 1));
        else a = kImageBufBase + ((base - kImageBufBase + uint32_t(delta)) & 0x7FFFu);
        if (a < kImxCoefBase) {
            const uint32_t b = (a - kImageBufBase) / 0x1000;
            if (owner_of(sw, b) != ownerCode) {
                fault("step " + std::to_string(step) + ": " + name + (write ? " writes" : " reads") + " buffer " +
                      std::to_string(b) + ", which the switch word gives to " + owner_name(owner_of(sw, b)));
                return false;
            }
        }
        *out = &mem[a - kMemBase];
        return true;
    };
    static const uint32_t kLanes[4] = {4, 2, 1, 4};
    uint32_t laneMask = 0xFu;
    int32_t &limHi = limits[engine].hi, &limHiVal = limits[engine].hiVal;
    int32_t &limLo = limits[engine].lo, &limLoVal = limits[engine].loVal;
    for (uint32_t pc = 0; pc < 4096;) {
        const uint32_t op = word(pc);
        if (op == 0x8000u) return true;
        if ((op & 0xFFFEu) == 0xC000u) {
            limHi = int16_t(word(pc + 1)), limHiVal = int16_t(word(pc + 2));
            limLo = int16_t(word(pc + 3)), limLoVal = int16_t(word(pc + 4));
            if (op & 1u) {  // the unsigned form: 16-bit values read as such
                limHi = int32_t(word(pc + 1)), limHiVal = int32_t(word(pc + 2));
                limLo = int32_t(word(pc + 3)), limLoVal = int32_t(word(pc + 4));
            }
            pc += 5;
            continue;
        }
        if (op == 0x9820u) {
            // Lane k of the next operation is written when byte k of the
            // mask is non-zero.
            const uint32_t m = coefBase + (word(pc + 1) & 0x3FFFu);
            laneMask = 0;
            for (uint32_t k = 0; k < 4; ++k)
                if (m + k < coefBase + kImxCoefSize && mem[m + k - kMemBase]) laneMask |= 1u << k;
            pc += 2;
            continue;
        }
        if (op & 0x8000u) {
            error(std::string(name) + ": unknown command " + hex(op) + " at " + hex(cmdBase + 2 * (startWord + pc)));
            return false;
        }
        const uint32_t w1 = word(pc + 1), w2 = word(pc + 2), w3 = word(pc + 3);
        const uint32_t n[3] = {(w1 >> 13) & 7u, (w1 >> 10) & 7u, (w1 >> 7) & 7u};  // A, B, C
        const uint32_t len = 7 + n[0] + n[1] + n[2];
        const uint32_t opcode = ((op >> 12) & 7u) | (((w1 >> 1) & 1u) << 15);
        const uint32_t mode = (op >> 9) & 1u, unit = (op >> 10) & 3u;
        const uint32_t count[4] = {w3 & 0xFFu, (w3 >> 8) & 0xFFu, w2 & 0xFFu, (w2 >> 8) & 0xFFu};  // levels 0-3
        uint32_t base[3];
        bool unsig[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t e = word(pc + 4 + uint32_t(k));
            base[k] = resolve(e);
            unsig[k] = (e & 0x4000u) != 0;  // types 1 and 0x12: 16-bit elements read unsigned
        }
        const bool mac = mode == 1 && unit == 1 && opcode == 0;
        const bool window = mode == 0 && unit == 1 && opcode == 0;
        const bool pointwise = mode == 0 && unit == 3 &&
                               (opcode == 0 || opcode == 1 || opcode == 2 || opcode == 3 || opcode == 4 || opcode == 6);
        if (!mac && !pointwise && !window) {
            std::string rec(name);
            rec += ": operation ";
            rec += hex(opcode);
            rec += " at ";
            rec += hex(cmdBase + 2 * (startWord + pc));
            rec += " on";
            for (uint32_t b : base) {
                rec += ' ';
                rec += hex(b);
            }
            imxSkipped.push_back(rec + " (not executed)");
            pc += len;
            laneMask = 0xFu;
            continue;
        }
        // Loop words per operand: (tag, increment), increments signed 13-bit.
        struct Loop {
            uint32_t tag;
            int32_t inc;
        } loops[3][4];
        uint32_t w = pc + 7;
        for (int k = 0; k < 3; ++k)
            for (uint32_t j = 0; j < n[k]; ++j, ++w) {
                const uint32_t v = word(w);
                loops[k][j] = j < 3 ? Loop{v >> 13, sext(v, 13)} : Loop{7, sext(v, 13)};
            }
        // Element sizes (type bit 0: 1 byte, else 2), the byte distance of
        // the lanes (format code 3: every second element) and lanes by
        // format code.
        uint32_t size[3], stepB[3], lanes[3], fcode[3];
        for (int k = 0; k < 3; ++k) {
            fcode[k] = (op >> (4 - 2 * k)) & 3u;
            size[k] = ((op >> (8 - k)) & 1u) ? 1u : 2u;
            stepB[k] = size[k] * (fcode[k] == 3 ? 2u : 1u);
            lanes[k] = kLanes[fcode[k]];
        }
        // The lanes of the operation: C's, or A's when C is spread over every
        // second element (the merge shape). An operand with twice the
        // operation's lanes gives its even lanes (the split shape).
        const uint32_t opLanes = fcode[2] == 3 && lanes[0] < lanes[2] ? lanes[0] : lanes[2];
        uint32_t pick[3];
        for (int k = 0; k < 3; ++k) pick[k] = lanes[k] == 2 * opLanes ? 2u : 1u;
        // The half-block shape: an A of half the operation's lanes gives
        // each of its elements to two neighbouring lanes (a line of half the
        // width spread to the full width).
        const bool halfA = pointwise && 2 * lanes[0] == opLanes;
        // The packed shape: an A of 16-bit elements in format 3 gives every
        // second element to two neighbouring lanes (one weight for each
        // Cb, Cr pair of a chroma line).
        const bool pairA = pointwise && fcode[0] == 3 && size[0] == 2;
        const uint32_t mask = laneMask;
        laneMask = 0xFu;
        // word 1 bits 2-6 the shift; bit 0 (the shift's high bit) rounds:
        // half of the last place is added before the shift (shift 0x101 of
        // a sum of two lines is their rounded mean)
        const uint32_t shift = (w1 >> 2) & 0x1Fu;
        const int64_t roundAdd = (w1 & 1u) && shift ? int64_t(1) << (shift - 1) : 0;
        int32_t pos[3] = {0, 0, 0};
        // A byte of type 1 (the flagged address) is signed in arithmetic
        // (the difference of two pictures); as a table it is read as it is.
        auto load = [&](int k, int32_t delta, int64_t* v, bool table = false) {
            uint8_t* p;
            if (!at(base[k], delta, false, &p)) return false;
            *v = size[k] == 1 ? (unsig[k] && !table ? int64_t(int8_t(p[0])) : int64_t(p[0]))
                 : unsig[k]   ? int64_t(uint16_t(p[0] | (p[1] << 8)))
                              : int64_t(int16_t(p[0] | (p[1] << 8)));
            return true;
        };
        auto limit = [&](int64_t r) { return r >= limHi ? int64_t(limHiVal) : r < limLo ? int64_t(limLoVal) : r; };
        auto store = [&](int32_t delta, int64_t r, bool raw) {
            if (!raw) r = limit((r + roundAdd) >> shift);
            uint8_t* q;
            if (!at(base[2], delta, true, &q)) return false;
            q[0] = uint8_t(r);
            if (size[2] == 2) q[1] = uint8_t(r >> 8);
            return true;
        };
        // An advance at level L moves each operand (C only when `withC`) by
        // its loop word with the largest tag not above 2^L - 1.
        auto advance = [&](uint32_t L, bool withC) {
            const uint32_t mask = (1u << L) - 1u;
            for (int k = 0; k < (withC ? 3 : 2); ++k) {
                int best = -1;
                for (uint32_t j = 0; j < n[k]; ++j)
                    if (loops[k][j].tag <= mask && (best < 0 || loops[k][j].tag > loops[k][best].tag)) best = int(j);
                if (best >= 0) pos[k] += loops[k][best].inc;
            }
        };
        if (pointwise) {
            // The lane of A and of B that each of the operation's lanes
            // reads (at most 4 of them), worked out once.
            uint32_t laneA[4], laneB[4], tableLane[4];
            for (uint32_t l = 0; l < opLanes; ++l) {
                laneA[l] = lanes[0] == 1 ? 0 : halfA || pairA ? l / 2 : (l * pick[0]) % lanes[0];
                laneB[l] = lanes[1] == 1 ? 0 : (l * pick[1]) % lanes[1];
                tableLane[l] = l % lanes[1];
            }
            uint32_t idx[4] = {0, 0, 0, 0};
            for (;;) {
                for (uint32_t l = 0; l < opLanes; ++l) {
                    if (!(mask & (1u << l))) continue;
                    int64_t a, b = 0, r = 0;
                    const uint32_t la = laneA[l], lb = laneB[l];
                    if (!load(0, pos[0] + int32_t(la * stepB[0]), &a)) return false;
                    if (opcode == 4) {
                        // Table look-up: A, shifted and limited, indexes B's
                        // elements; the element goes to C as it is.
                        // A table of several lanes holds entry i of lane
                        // k at element i x lanes + k.
                        const int64_t i = limit(a >> shift);
                        const int64_t e = i * int64_t(lanes[1]) + int64_t(tableLane[l]);
                        if (!load(1, pos[1] + int32_t(e * int64_t(size[1])), &b, true)) return false;
                        if (!store(pos[2] + int32_t(l * stepB[2]), b, true)) return false;
                        continue;
                    }
                    if (!load(1, pos[1] + int32_t(lb * stepB[1]), &b)) return false;
                    r = opcode == 0   ? a * b
                        : opcode == 1 ? (a > b ? a - b : b - a)
                        : opcode == 2 ? a + b
                        : opcode == 3 ? a - b
                                      : (a > b ? a : b);
                    if (!store(pos[2] + int32_t(l * stepB[2]), r, false)) return false;
                }
                uint32_t L = 0;
                while (L < 4 && idx[L] >= count[L]) ++L;
                if (L == 4) break;
                ++idx[L];
                for (uint32_t j = 0; j < L; ++j) idx[j] = 0;
                advance(L, true);
            }
        } else if (window) {
            // The window shape: levels 1 and 0 run over a window of A (its
            // element increment is the fourth loop word), weighted by
            // consecutive elements of B; each of C's lanes is the window
            // at A's lane 4 / (C's lanes) x lane; level 2 moves to the next
            // vector of results, level 3 to the next line.
            for (uint32_t j = 0; j < n[0]; ++j)
                if (j == 3) loops[0][j].tag = 0;
            const uint32_t nl = lanes[2], spread = nl ? 4 / nl : 1;
            std::vector<int64_t> acc(nl);
            uint32_t idx[4] = {0, 0, 0, 0};
            std::fill(acc.begin(), acc.end(), 0);
            for (;;) {
                int64_t b;
                if (!load(1, pos[1], &b)) return false;
                for (uint32_t l = 0; l < nl; ++l) {
                    int64_t a;
                    if (!load(0, pos[0] + int32_t(l * spread * size[0]), &a)) return false;
                    acc[l] += a * b;
                }
                uint32_t L = 0;
                while (L < 4 && idx[L] >= count[L]) ++L;
                if (L >= 2) {
                    for (uint32_t l = 0; l < nl; ++l)
                        if (!store(pos[2] + int32_t(l * stepB[2]), acc[l], false)) return false;
                    std::fill(acc.begin(), acc.end(), 0);
                }
                if (L == 4) break;
                ++idx[L];
                for (uint32_t j = 0; j < L; ++j) idx[j] = 0;
                advance(L, true);
            }
        } else {
            // Matrix multiply-accumulate: levels 1 and 0 run over the inputs
            // and the outputs of the matrix, B one coefficient a step; the
            // outputs accumulate per lane and go to C at the end, one after
            // the other C's tag-2 increment apart; levels 2 and 3 move on.
            const uint32_t m1 = count[1] + 1, m0 = count[0] + 1, nl = lanes[2];
            int32_t tag2 = 0;
            for (uint32_t j = 0; j < n[2]; ++j)
                if (loops[2][j].tag == 2) tag2 = loops[2][j].inc;
            std::vector<int64_t> acc(size_t(m0) * nl);
            // The lane of A that each of C's lanes reads.
            uint32_t laneA[4];
            for (uint32_t l = 0; l < nl; ++l) laneA[l] = lanes[0] == 1 ? 0 : l % lanes[0];
            uint32_t idx3 = 0, idx2 = 0;
            for (;;) {
                std::fill(acc.begin(), acc.end(), 0);
                for (uint32_t i1 = 0; i1 < m1; ++i1)
                    for (uint32_t i0 = 0; i0 < m0; ++i0) {
                        int64_t b;
                        if (!load(1, pos[1], &b)) return false;
                        for (uint32_t l = 0; l < nl; ++l) {
                            int64_t a;
                            if (!load(0, pos[0] + int32_t(laneA[l] * stepB[0]), &a)) return false;
                            acc[size_t(i0) * nl + l] += a * b;
                        }
                        if (i0 + 1 < m0) advance(0, false);
                        else if (i1 + 1 < m1) advance(1, false);
                    }
                for (uint32_t i0 = 0; i0 < m0; ++i0) {
                    for (uint32_t l = 0; l < nl; ++l)
                        if (!store(pos[2] + int32_t(l * stepB[2]), acc[size_t(i0) * nl + l], false)) return false;
                    if (i0 + 1 < m0) pos[2] += tag2;
                }
                if (idx2 < count[2]) {
                    ++idx2;
                    advance(2, true);
                } else if (idx3 < count[3]) {
                    ++idx3, idx2 = 0;
                    advance(3, true);
                } else {
                    break;
                }
            }
        }
        pc += len;
    }
    return true;
}

// ---- entropy decoder and inverse DCT -------------------------------------------------


void Model::Impl::dec_fail(const std::string& why) {
    if (!dec.error) error("entropy decoder: " + why);
    dec.error = true;
    vlc.set(0x64, 1u);
}

// The decoder's pointers where the bit buffer stands.
void Model::Impl::follow(const StreamBits& in) {
    const uint32_t p = in.pos();
    dec.ring = (dec.ring + (p - dec.pos)) & 0xFFFu;
    dec.pos = p;
    dec.bits = in.bits();
}

// A restart marker where the next MCU would begin: taken, with the DC
// predictions started again (the bits left of the current byte are the
// interval's padding); the bit buffer starts again after it.
void Model::Impl::restart_check(StreamBits& in) {
    follow(in);
    auto next_byte = [&](uint32_t a) { return a + (in.byte(a) == 0xFF ? 2u : 1u); };
    uint32_t q = dec.bits == 8 ? dec.pos : next_byte(dec.pos);
    while (in.byte(q) == 0xFF && in.byte(q + 1) == 0xFF) ++q;
    const int m = in.byte(q + 1);
    if (in.byte(q) == 0xFF && m >= 0xD0 && m <= 0xD7) {
        dec.ring = (dec.ring + (q + 2 - dec.pos)) & 0xFFFu;
        dec.pos = q + 2;
        dec.bits = 8;
        dec.pred[0] = dec.pred[1] = dec.pred[2] = 0;
        in.start(dec.pos, 8);
    }
}

// The lookahead of a symbol kind (see Impl::look) for these tables.
const uint16_t* Model::Impl::lookahead(int kind, int width, uint32_t ctl, uint32_t tbl) {
    const uint8_t* tables = &mem[kHuffBase - kMemBase];
    Lookahead& l = look[kind];
    if (l.ctl == ctl && l.tbl == tbl && l.width == width) return l.e;
    auto table16 = [tables](uint32_t byteOff) -> uint32_t {
        return byteOff + 2 > 0x1000 ? 0u : uint32_t(tables[byteOff] | (tables[byteOff + 1] << 8));
    };
    const int rest = width - kLookBits;  // window bits after the prefix
    for (uint32_t p = 0; p < (1u << kLookBits); ++p) {
        l.e[p] = 0;
        l.coef[p] = kNotHeld;
        const uint32_t top = ~p & ((1u << kLookBits) - 1u);  // the complement's first bits
        if (!top) continue;                                  // its class lies past the prefix
        const uint32_t ce = table16(ctl + 2 * (bit_length(top) + uint32_t(rest)));
        const uint32_t shift = ce >> 11;
        // the entries of the windows from this prefix: decided when all alike
        const uint32_t lo = top << rest, hi = lo | ((1u << rest) - 1u);
        const int32_t off = sext(ce & 0x7FFu, 11);
        const int32_t first = off + int32_t(shift >= 16 ? 0 : lo >> shift), last = off + int32_t(shift >= 16 ? 0 : hi >> shift);
        if (first < 0 || last >= 2048) continue;
        const uint32_t e = table16(tbl + 2 * uint32_t(first));
        bool alike = e >> 11;
        for (int32_t i = first + 1; i <= last && alike; ++i) alike = table16(tbl + 2 * uint32_t(i)) == e;
        if (alike) l.e[p] = uint16_t(e);
        const uint32_t len = e >> 11, size = e & 15u;
        if (alike && width == 16 && (e & 0x100u)) l.coef[p] = kEndOfBlock | len << 24;
        if (alike && width == 16 && !(e & 0x100u) && size && len + size <= uint32_t(kLookBits)) {
            const uint32_t v = (p >> (uint32_t(kLookBits) - len - size)) & ((1u << size) - 1u);
            const int val = v < (1u << (size - 1)) ? int(v) - int((1u << size) - 1) : int(v);
            l.coef[p] = (uint32_t(val) & 0xFFFFu) | ((e >> 4) & 15u) << 16 | (len + size) << 24;
        }
    }
    l.ctl = ctl, l.tbl = tbl, l.width = width;
    return l.e;
}

// Decodes the run's M MCUs into coefs (zeroed), from where `in` stands.
//
// A symbol: a DC table works on a 12-bit window, an AC table on a 16-bit
// one; the class is the bit length of the window's complement (plus 4 for
// DC), the entry the class's offset plus the complement shifted by the
// class's shift; offsets are bytes in the table memory.
bool Model::Impl::decode_run(StreamBits& in, uint32_t M, uint32_t fmt, bool rsten, int16_t* coefs) {
    const uint32_t blocks = fmt == 0 ? 6 : fmt == 1 ? 4 : 1;
    const uint32_t qmr = (vlc.get(0x54) >> 16) & 0x1FFu;
    const uint32_t ctl = vlc.get(0x58) & 0xFFFu;
    const uint32_t t01 = vlc.get(0x5C), t23 = vlc.get(0x60);
    const uint32_t tbl[4] = {t01 & 0xFFFu, (t01 >> 16) & 0xFFFu, t23 & 0xFFFu, (t23 >> 16) & 0xFFFu};
    int32_t quant[2][64];
    for (uint32_t t = 0; t < 2; ++t)
        for (uint32_t z = 0; z < 64; ++z) {
            const uint8_t* p = &mem[kQuantBase - kMemBase + qmr + 0x80 * t + 2 * z];
            quant[t][z] = int32_t(p[0] | (p[1] << 8));
        }
    const uint8_t* tables = &mem[kHuffBase - kMemBase];
    auto table16 = [tables](uint32_t byteOff) -> uint32_t {
        return byteOff + 2 > 0x1000 ? 0u : uint32_t(tables[byteOff] | (tables[byteOff + 1] << 8));
    };
    if (lookWrites != huffWrites) {
        lookWrites = huffWrites;
        if (lookMem.size() != 0x1000 || memcmp(lookMem.data(), tables, 0x1000) != 0) {
            lookMem.assign(tables, tables + 0x1000);
            for (Lookahead& l : look) l.width = 0;
        }
    }
    const uint16_t* la[4] = {lookahead(0, 12, ctl, tbl[0]), lookahead(1, 16, ctl + 26, tbl[1]),
                             lookahead(2, 12, ctl + 60, tbl[2]), lookahead(3, 16, ctl + 86, tbl[3])};
    const Coefficient* acFast[2] = {look[1].coef, look[3].coef};
    // the buffer's bits kept here while the loop runs
    Bits bits = in.b;
    auto need = [&](int n) __attribute__((always_inline)) {
        if (bits.cnt < n) bits = in.refill(bits);
    };
    // the entry of the next symbol, its bits taken
    auto symbol = [&](const uint16_t* ahead, int width, uint32_t ctlOff, uint32_t tblOff, uint32_t* entry)
                      __attribute__((always_inline)) {
        need(width);
        if (const uint32_t f = ahead[bits.peek(kLookBits)]) {
            if (!bits.take(int(f >> 11))) {
                dec_fail("unexpected marker in the scan");
                return false;
            }
            *entry = f;
            return true;
        }
        const uint32_t c = ~bits.peek(width) & ((1u << width) - 1u);
        const uint32_t ci = bit_length(c);
        const uint32_t ce = table16(ctlOff + 2 * ci);
        const uint32_t shift = ce >> 11;
        const int32_t idx = sext(ce & 0x7FFu, 11) + int32_t(shift >= 16 ? 0 : c >> shift);
        const uint32_t e = idx >= 0 && idx < 2048 ? table16(tblOff + 2 * uint32_t(idx)) : 0;
        if (!(e >> 11)) {
            dec_fail("a code that no decode-table entry matches");
            return false;
        }
        if (!bits.take(int(e >> 11))) {
            dec_fail("unexpected marker in the scan");
            return false;
        }
        *entry = e;
        return true;
    };
    // an n-bit magnitude field (n 1-16)
    auto value = [&](int n, int* v) __attribute__((always_inline)) {
        need(n);
        const uint32_t b = bits.peek(n);
        if (!bits.take(n)) {
            dec_fail("unexpected marker in the scan");
            return false;
        }
        *v = b < (1u << (n - 1)) ? int(b) - int((1u << n) - 1) : int(b);
        return true;
    };
    auto mcus = [&]() __attribute__((always_inline)) {
        for (uint32_t m = 0; m < M; ++m) {
            // a marker can only follow the data the buffer holds: with a
            // whole byte of it still there, the next byte is data
            if (rsten && bits.cnt < 8) {
                in.b = bits;
                restart_check(in);
                bits = in.b;
            }
            for (uint32_t bl = 0; bl < blocks; ++bl) {
                // luma blocks, then Cb and Cr; a planar scan's one block uses
                // the first tables (set up for the component being decoded)
                const bool chroma = fmt < 2 && bl >= blocks - 2;
                const int comp = !chroma ? 0 : int(bl - (blocks - 2) + 1);
                const uint32_t dcCtl = ctl + (chroma ? 60u : 0u), acCtl = ctl + (chroma ? 86u : 26u);
                const uint32_t dcTbl = tbl[chroma ? 2 : 0], acTbl = tbl[chroma ? 3 : 1];
                const int32_t* q = quant[chroma ? 1 : 0];
                int16_t* c = coefs + (size_t(m) * blocks + bl) * 64;
                uint32_t e;
                if (!symbol(la[chroma ? 2 : 0], 12, dcCtl, dcTbl, &e)) return false;
                const int s = int(e & 0xFF);
                if (s > 11) {
                    dec_fail("DC size above 11");
                    return false;
                }
                int diff = 0;
                if (s && !value(s, &diff)) return false;
                dec.pred[comp] += diff;
                c[0] = int16_t(dec.pred[comp] * q[0]);
                const Coefficient* fast = acFast[chroma ? 1 : 0];
                for (uint32_t z = 1; z < 64;) {
                    // the coefficients whose code and bits the prefix holds,
                    // while they fit the block and the data; the long way
                    // for the next one otherwise
                    Coefficient f;
                    for (;;) {
                        need(16);
                        f = fast[bits.peek(kLookBits)];
                        const uint32_t fz = z + ((f >> 16) & 0xFFu);
                        if (__builtin_expect(!((fz <= 63) & (bits.cnt >= int(f >> 24))), 0)) break;
                        bits.acc <<= f >> 24;
                        bits.cnt -= int(f >> 24);
                        c[kZigzag[fz]] = int16_t(int16_t(f) * q[fz]);
                        z = fz + 1;
                        if (__builtin_expect(z > 63, 0)) break;
                    }
                    if (z > 63) break;
                    if ((f & 0xFF0000u) == kEndOfBlock && bits.take(int(f >> 24))) break;
                    if (!symbol(la[chroma ? 3 : 1], 16, acCtl, acTbl, &e)) return false;
                    if (e & 0x100u) break;  // end of block
                    const uint32_t run = (e >> 4) & 15u, size = e & 15u;
                    if (size == 0) {
                        if (run != 15) {
                            dec_fail("an AC symbol of size 0 that is neither EOB nor ZRL");
                            return false;
                        }
                        z += 16;
                        continue;
                    }
                    z += run;
                    if (z > 63) {
                        dec_fail("AC coefficients past the block's end");
                        return false;
                    }
                    int val;
                    if (!value(int(size), &val)) return false;
                    c[kZigzag[z]] = int16_t(val * q[z]);
                    ++z;
                }
            }
        }
        return true;
    };
    const bool ok = mcus();
    in.b = bits;
    return ok;
}

bool Model::Impl::vlc_decode(uint32_t step, uint32_t sw, uint32_t ctrl) {
    const uint32_t k = (ctrl >> 15) & 7u;
    const uint32_t r = vlc.get(0x40);
    const uint32_t M = ((r >> 8) & 0x3Fu) + 1, fmt = r & 3u;
    const bool rsten = r & 4u;
    const uint32_t blocks = fmt == 0 ? 6 : fmt == 1 ? 4 : 1;
    const uint32_t bytes = M * blocks * 128;
    if (!owns(step, sw, k, bytes, 4, "the entropy decoder writes")) return false;
    if (dec.error) return false;
    decoded.assign(size_t(M) * blocks * 64, 0);
    StreamBits in(memory);
    in.start(dec.pos, dec.bits);
    const bool ok = decode_run(in, M, fmt, rsten, decoded.data());
    follow(in);
    if (ok) memcpy(buf(k), decoded.data(), bytes);
    return ok;
}

bool Model::Impl::idct_run(uint32_t step, uint32_t sw, uint32_t ctrl) {
    const uint32_t px = 4 + ((ctrl >> 18) & 3u), c0 = (ctrl >> 20) & 7u;
    const uint32_t r = dct.get(0x08);
    const uint32_t M = ((r >> 8) & 0x3Fu) + 1, fmt = (r >> 1) & 3u;
    const uint32_t blocks = fmt == 0 ? 6 : fmt == 1 ? 4 : 1;
    if (!owns(step, sw, c0, M * blocks * 128, 5, "the DCT reads")) return false;
    if (px > 5 || owner_of(sw, px) != 4) {
        fault("step " + std::to_string(step) + ": the DCT writes buffer " + std::to_string(px) +
              ", which the switch word gives to " + owner_name(owner_of(sw, px)));
        return false;
    }
    // The inverse DCT of the JPEG standard (see idct_8x8), the samples
    // put straight into the run's pixel layout. The coefficient pair and
    // the pixel buffer are different buffers (their owners differ).
    const auto* coefs = reinterpret_cast<const int16_t*>(buf(c0));
    uint8_t* out = buf(px);
    for (uint32_t m = 0; m < M; ++m) {
        const int16_t* F = coefs + size_t(m) * blocks * 64;
        if (fmt == 0) {
            const uint32_t pitch = 16 * M;
            for (uint32_t b = 0; b < 4; ++b) idct_8x8(F + 64 * b, out + 8 * (b >> 1) * pitch + 16 * m + 8 * (b & 1), pitch, 1);
            uint8_t* cb = out + 256 * M;
            for (uint32_t b = 0; b < 2; ++b) idct_8x8(F + 64 * (4 + b), cb + 16 * m + b, pitch, 2);
        } else if (fmt == 1) {
            const uint32_t pitch = 32 * M;
            for (uint32_t b = 0; b < 2; ++b) idct_8x8(F + 64 * b, out + 32 * m + 16 * b + 1, pitch, 2);
            for (uint32_t b = 0; b < 2; ++b) idct_8x8(F + 64 * (2 + b), out + 32 * m + 2 * b, pitch, 4);
        } else {
            idct_8x8(F, out + 64 * m, 8, 1);
        }
    }
    return true;
}

bool Model::Impl::rot_run(uint32_t step, uint32_t sw, uint32_t ctrl) {
    uint32_t s = (ctrl >> 24) & 3u, dd = 4 + ((ctrl >> 26) & 3u);
    if (owner_of(sw, s) != 6 || owner_of(sw, dd) != 7) {
        fault("step " + std::to_string(step) + ": the rotation unit uses buffers " + std::to_string(s) + " and " +
              std::to_string(dd) + ", which the switch word gives to " + owner_name(owner_of(sw, s)) + " and " +
              owner_name(owner_of(sw, dd)));
        return false;
    }
    uint32_t r8 = rot.get(0x08), geo = rot.get(0x0C);
    uint32_t code = r8 & 7u, fmt = (r8 >> 4) & 7u, n = ((r8 >> 12) & 0xFu) + 1;
    uint32_t w = geo & 0xFFFu, h = (geo >> 16) & 0xFFFu, sp = rot.get(0x14), dp = rot.get(0x1C);
    const uint32_t sp_ = sp;
    const uint8_t* src = buf(s);
    uint8_t* dst = buf(dd);
    if (fmt == 3 && code == 2) {
        // packed 4:2:2 turned half round: macropixels in reverse order, the
        // two luma samples of each swapped
        for (uint32_t k = 0; k < n; ++k) {
            uint32_t off = k * 2 * w;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t m = 0; m < w / 2; ++m) {
                    const uint8_t* sp = src + rot.get(0x10) + off + y * sp_ + 4 * m;
                    uint8_t* q = dst + rot.get(0x18) + off + (h - 1 - y) * dp + 4 * (w / 2 - 1 - m);
                    q[0] = sp[0], q[1] = sp[3], q[2] = sp[2], q[3] = sp[1];
                }
        }
        return true;
    }
    if (fmt == 3) {
        // packed 4:2:2 turned a quarter: a block of 16 pixels by h lines
        // turns into h / 8 MCUs of 8 x 16 laid out as the DCT reads a 4:2:2
        // run (32 bytes an MCU, pitch dp): the upper luma block where an
        // unturned MCU has its left one, the lower where it has its right
        // one, and the chroma, halved vertically, on the chroma positions.
        // Every chroma sample of the source is kept: source line sy and
        // macropixel j give the turned column and chroma row.
        if (w != 16 || h == 0 || h % 8) {
            fault("step " + std::to_string(step) + ": the rotation unit turns packed 4:2:2 a quarter in blocks of "
                  "16 pixels by a multiple of 8 lines, not " + std::to_string(w) + " x " + std::to_string(h));
            return false;
        }
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* sb = src + rot.get(0x10) + k * 2 * w;
            uint8_t* db = dst + rot.get(0x18) + k * 4 * h;
            for (uint32_t sy = 0; sy < h; ++sy) {
                const uint8_t* line = sb + sy * sp_;
                const uint32_t x = code == 1 ? h - 1 - sy : sy;  // turned column
                uint8_t* mcu = db + 32 * (x / 8);
                const uint32_t i = x % 8;
                for (uint32_t sx = 0; sx < w; ++sx) {
                    const uint32_t y = code == 1 ? sx : w - 1 - sx;  // turned line
                    mcu[(y % 8) * dp + 16 * (y / 8) + 2 * i + 1] = line[2 * sx + 1];
                }
                for (uint32_t j = 0; j < w / 2; ++j) {
                    const uint32_t rc = code == 1 ? j : w / 2 - 1 - j;  // turned chroma line
                    mcu[rc * dp + 4 * i] = line[4 * j];
                    mcu[rc * dp + 4 * i + 2] = line[4 * j + 2];
                }
            }
        }
        return true;
    }
    // unit: bytes per pixel unit (1 luma, 2 for a CbCr pair)
    auto turn = [&](uint32_t so, uint32_t doff, uint32_t bw, uint32_t bh, uint32_t unit, uint32_t spitch, uint32_t dpitch) {
        for (uint32_t y = 0; y < bh; ++y)
            for (uint32_t x = 0; x < bw; ++x) {
                uint32_t dx, dy;
                switch (code) {
                case 1: dx = bh - 1 - y, dy = x; break;
                case 2: dx = bw - 1 - x, dy = bh - 1 - y; break;
                default: dx = y, dy = bw - 1 - x; break;
                }
                for (uint32_t u = 0; u < unit; ++u)
                    dst[doff + dy * dpitch + dx * unit + u] = src[so + y * spitch + x * unit + u];
            }
    };
    uint32_t sc = rot.get(0x20), dc = rot.get(0x24);
    for (uint32_t k = 0; k < n; ++k) {
        // blocks side by side: block k starts w bytes (luma) after block k-1
        uint32_t off = k * w;
        turn(rot.get(0x10) + off, rot.get(0x18) + (code == 2 ? off : k * h), w, h, 1, sp, dp);
        turn(sc + off, dc + (code == 2 ? off : k * h), w / 2, h / 2, 2, sp, dp);
    }
    return true;
}

// ---- lens-distortion engine and noise filter ------------------------------------------

// What a block of the unit with switch code `code` (buffers 0-5; code + 3
// for buffers 6 and 7) may touch: its window from buffer `window`, the
// system memory, and the spans record (as channel `spanChannel`).
engines::BlockIo Model::Impl::block_io(uint32_t step, uint32_t sw, uint32_t window, uint32_t code,
                                       uint32_t spanChannel, const char* name) {
    engines::BlockIo io{memory, buf(0), 0x1000 * window, nullptr, nullptr, {}};
    io.owns = [this, step, sw, window, code, name](uint32_t off, uint32_t bytes, bool write) {
        for (uint32_t k = 0; bytes && k <= (off + bytes - 1) / 0x1000; ++k) {
            if (k < off / 0x1000) continue;
            const uint32_t b = (window + k) & 7u, want = b < 6 ? code : code + 3;
            if (owner_of(sw, b) != want) {
                fault("step " + std::to_string(step) + ": " + name + (write ? " writes" : " reads") + " buffer " +
                      std::to_string(b) + ", which the switch word gives to " +
                      (owner_of(sw, b) == 0 ? std::string("nobody") : "code " + std::to_string(owner_of(sw, b))));
                return false;
            }
        }
        return true;
    };
    io.touched = [this, spanChannel](uint32_t plane, bool toMemory, uint32_t lo, uint32_t hi) {
        const uint32_t ch = spanChannel + plane;
        std::lock_guard<std::mutex> g(spanMu);
        auto it = std::find_if(spans.begin(), spans.end(), [&](const DmaSpan& sp) {
            return sp.channel == ch && sp.toMemory == toMemory;
        });
        if (it == spans.end()) spans.push_back({ch, toMemory, lo, hi});
        else it->lo = std::min(it->lo, lo), it->hi = std::max(it->hi, hi);
    };
    return io;
}

bool Model::Impl::ldc_run(uint32_t step, uint32_t sw, uint32_t ofs) {
    uint32_t regs[20];
    for (uint32_t k = 0; k < 20; ++k) regs[k] = g.get(kLdcRegs + 4 * k);
    uint16_t lut[256];
    for (uint32_t k = 0; k < 256; ++k) {
        const uint8_t* p = &mem[kLdcLut - kMemBase + 2 * k];
        lut[k] = uint16_t(p[0] | (p[1] << 8));
    }
    engines::BlockIo io = block_io(step, sw, 4 + ofs, 6, kLdcSpanChannel, "the lens-distortion engine");
    const engines::Outcome o = engines::ldc_block(regs, lut, ldcState, io);
    if (!ldcState.running) g.set(kLdcRegs + 4, g.get(kLdcRegs + 4) & ~1u);
    if (o == engines::Outcome::Error) error(io.error);
    return o != engines::Outcome::Fault;
}

bool Model::Impl::nsf_run(uint32_t step, uint32_t sw, uint32_t ofs) {
    uint16_t regs[0x36];
    for (uint32_t k = 0; k < 0x36; ++k) regs[k] = uint16_t(rot.get(kNsfRegs + ((2 * k) & ~3u)) >> (16 * (k & 1u)));
    engines::BlockIo io = block_io(step, sw, 4 + ofs, 5, kLdcSpanChannel, "the noise filter");
    const engines::Outcome o = engines::nsf_block(regs, nsfState, io);
    if (o == engines::Outcome::Error) error(io.error);
    return o != engines::Outcome::Fault;
}

// ---- the model --------------------------------------------------------------------------

namespace {
// The models alive and their state, for the free functions of dma_spans.h.
std::mutex g_modelsMu;
std::vector<std::pair<Model*, Model::Impl*>> g_models;
}  // namespace

Model::Model(Scheduler& clock, ImagingDevices& imaging, MemoryMap& memory)
    : impl_(std::make_unique<Impl>(clock, imaging, memory)) {
    std::lock_guard<std::mutex> g(g_modelsMu);
    g_models.push_back({this, impl_.get()});
}
Model::~Model() {
    std::lock_guard<std::mutex> g(g_modelsMu);
    g_models.erase(std::remove_if(g_models.begin(), g_models.end(), [&](const auto& m) { return m.first == this; }),
                   g_models.end());
}

std::vector<DmaSpan> dma_spans(Model& model) {
    std::lock_guard<std::mutex> g(g_modelsMu);
    for (auto& m : g_models)
        if (m.first == &model) {
            std::lock_guard<std::mutex> s(m.second->spanMu);
            return m.second->spans;
        }
    return {};
}

void clear_dma_spans(Model& model) {
    std::lock_guard<std::mutex> g(g_modelsMu);
    for (auto& m : g_models)
        if (m.first == &model) {
            std::lock_guard<std::mutex> s(m.second->spanMu);
            m.second->spans.clear();
        }
}

uint32_t Model::sequences() {
    std::lock_guard lk(impl_->mx);
    return impl_->sequences;
}

bool Model::install(Bus& bus) {
    return bus.map(kVlcBase, 0x100, &impl_->vlc) && bus.map(kRotBase, 0x100, &impl_->rot) &&
           bus.map(kDctBase, 0x100, &impl_->dct) && bus.map(kMemBase, kMemTop - kMemBase, &impl_->memdev) &&
           bus.map(kFdBase, kFdSize, &impl_->fd);
}

void Model::fd_script(const std::vector<Face>& faces, uint64_t delay_ns) {
    std::lock_guard lk(impl_->mx);
    impl_->fdFaces = faces;
    impl_->fdDelay = delay_ns;
    impl_->fdScripted = true;
}
std::vector<std::string> Model::imx_skipped() {
    std::lock_guard lk(impl_->mx);
    return impl_->imxSkipped;
}
uint32_t Model::fd_interrupts() {
    std::lock_guard lk(impl_->mx);
    return impl_->fdInterrupts;
}

std::vector<std::string> Model::faults() {
    std::lock_guard lk(impl_->mx);
    return impl_->faultList;
}
std::vector<std::string> Model::errors() {
    std::lock_guard lk(impl_->mx);
    return impl_->errorList;
}
void Model::clear_faults() {
    std::lock_guard lk(impl_->mx);
    impl_->faultList.clear();
    impl_->errorList.clear();
}

}  // namespace simcop
}  // namespace sim
