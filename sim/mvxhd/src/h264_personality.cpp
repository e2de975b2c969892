// The accelerator's H.264 decoder personality: the controllers' side of the
// H.264 decoder's accelerator-memory protocol (sim/mvxhd/INTERFACE.md,
// "Codec: the H.264 decoder"), decoding for real with libavcodec. One
// libavcodec decoder per stream, found by the session identity in the
// picture-management record (per-stream table 1), so a stream carries on
// wherever its per-stream tables go; the decoders belong to the model and
// outlive a personality (a reset or another codec in between).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "board/outside_library.h"
#include "board/scheduler.h"
#include "h264dec_accel.h"
#include "libav_loader.h"
#include "mvxhd/mvxhd.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <dlfcn.h>

namespace sim::mvxhd {

namespace {

// libavcodec is opened when the first H.264 stream needs it, not at the
// start of every program that links the model: its many dependencies would
// otherwise be mapped before the address sanitizer's shadow memory.
struct Av {
#define AV_FN(name) decltype(&::name) name = nullptr;
    AV_FN(avcodec_find_decoder) AV_FN(avcodec_alloc_context3) AV_FN(avcodec_open2) AV_FN(avcodec_send_packet)
    AV_FN(avcodec_receive_frame) AV_FN(avcodec_free_context) AV_FN(av_packet_alloc) AV_FN(av_packet_free)
    AV_FN(av_frame_alloc) AV_FN(av_frame_free) AV_FN(av_frame_unref) AV_FN(avcodec_flush_buffers)
#undef AV_FN
    bool ok = false;
};

void* g_avcodec = nullptr;
void* g_avutil = nullptr;

const Av& av() {
    static const Av a = [] {
        Av r;
        void* c = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libavcodec.so.59");
        void* u = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libavutil.so.57");
        if (!c || !u) {
            std::fprintf(stderr, "mvxhd: libavcodec for armhf is missing (tools/setup): %s\n", dlerror());
            return r;
        }
        g_avcodec = c;
        g_avutil = u;
#define AV_SYM(lib, name) r.name = reinterpret_cast<decltype(r.name)>(dlsym(lib, #name));
        AV_SYM(c, avcodec_find_decoder) AV_SYM(c, avcodec_alloc_context3) AV_SYM(c, avcodec_open2)
        AV_SYM(c, avcodec_send_packet) AV_SYM(c, avcodec_receive_frame) AV_SYM(c, avcodec_free_context)
        AV_SYM(c, av_packet_alloc) AV_SYM(c, av_packet_free) AV_SYM(u, av_frame_alloc) AV_SYM(u, av_frame_free)
        AV_SYM(u, av_frame_unref) AV_SYM(c, avcodec_flush_buffers)
#undef AV_SYM
        r.ok = r.avcodec_find_decoder && r.avcodec_alloc_context3 && r.avcodec_open2 && r.avcodec_send_packet &&
               r.avcodec_receive_frame && r.avcodec_free_context && r.av_packet_alloc && r.av_packet_free &&
               r.av_frame_alloc && r.av_frame_free && r.av_frame_unref;
        return r;
    }();
    return a;
}

struct Session {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    bool drained = false;
    uint32_t poc = 0;
    uint32_t decoded = 0;
    int width = 0, height = 0;
    bool interlaced = false, bottomFirst = false;   // of the last picture placed
    struct Phys {
        uint32_t luma, chroma, ycode, ccode;
    } phys[H264P_MAX_STORES] = {};
    bool framed[H264P_MAX_STORES] = {};   // the store's picture came out of the decoder
    ~Session() {
        av().av_frame_free(&frame);
        av().av_packet_free(&pkt);
        av().avcodec_free_context(&ctx);
    }
};

struct Sessions {
    std::map<uint32_t, std::unique_ptr<Session>> byId;
    uint32_t next = 1;
};

uint32_t rd(const uint8_t* p, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
void wr(uint8_t* p, uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }

// One row of the two chroma planes as the interleaved plane (U V U V ...),
// four samples of each plane a step (the models run little-endian): the
// even samples of both planes paired in one word, the odd ones in another,
// then their halves put in order.
void interleave(uint8_t* out, const uint8_t* u, const uint8_t* v, int n) {
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        uint32_t a, b;
        std::memcpy(&a, u + x, 4);
        std::memcpy(&b, v + x, 4);
        const uint32_t even = (a & 0x00ff00ffu) | (b & 0x00ff00ffu) << 8;   // u0 v0 u2 v2
        const uint32_t odd = (a >> 8 & 0x00ff00ffu) | (b & 0xff00ff00u);    // u1 v1 u3 v3
        const uint32_t lo = (even & 0xffffu) | odd << 16;
        const uint32_t hi = even >> 16 | (odd & 0xffff0000u);
        std::memcpy(out + 2 * x, &lo, 4);
        std::memcpy(out + 2 * x + 4, &hi, 4);
    }
    for (; x < n; x++) {
        out[2 * x] = u[x];
        out[2 * x + 1] = v[x];
    }
}

// The payload of the NAL unit whose header byte is at k + 3, with its
// emulation-prevention bytes removed: at most `limit` bytes, up to the next
// start code when `toNextStart`.
std::vector<uint8_t> unescaped(const std::vector<uint8_t>& au, size_t k, size_t limit, bool toNextStart) {
    std::vector<uint8_t> rbsp;
    for (size_t j = k + 4; j < au.size() && rbsp.size() < limit; j++) {
        if (toNextStart && j + 2 < au.size() && au[j] == 0 && au[j + 1] == 0 && au[j + 2] == 1) break;
        if (j >= k + 6 && au[j] == 3 && au[j - 1] == 0 && au[j - 2] == 0) continue;
        rbsp.push_back(au[j]);
    }
    return rbsp;
}

// Reads bits, Exp-Golomb codes first, from an unescaped payload; past its
// end every bit reads 0.
struct BitReader {
    const std::vector<uint8_t>& rbsp;
    size_t bit = 0;
    uint32_t get() {
        if (bit / 8 >= rbsp.size()) return 0;
        uint32_t b = (rbsp[bit / 8] >> (7 - bit % 8)) & 1u;
        bit++;
        return b;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | get();
        return v;
    }
    uint32_t ue() {
        int zeros = 0;
        while (get() == 0 && zeros < 31) zeros++;
        return (1u << zeros) - 1 + bits(zeros);
    }
    int32_t se() {
        uint32_t v = ue();
        return (v & 1) ? int32_t((v + 1) / 2) : -int32_t(v / 2);
    }
};

// The picture size of the first sequence parameter set of a unit (coded
// width and height, crops in pixels, reference frames), for header-only
// parsing: libavcodec reports a stream's size only once it decoded a slice.
struct SpsInfo {
    int width = 0, height = 0, cropL = 0, cropR = 0, cropT = 0, cropB = 0, refs = 0;
};
bool parse_sps(const std::vector<uint8_t>& au, SpsInfo* out) {
    for (size_t k = 0; k + 4 < au.size(); k++) {
        if (au[k] != 0 || au[k + 1] != 0 || au[k + 2] != 1 || (au[k + 3] & 0x1F) != 7) continue;
        const std::vector<uint8_t> rbsp = unescaped(au, k, SIZE_MAX, true);
        BitReader r{rbsp};
        const uint32_t profile = r.bits(8);
        r.bits(16);   // constraint flags, level
        r.ue();       // sequence parameter set id
        uint32_t chroma = 1;
        if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
            profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
            profile == 135) {
            chroma = r.ue();
            if (chroma == 3) r.get();
            r.ue();
            r.ue();
            r.get();
            if (r.get()) {
                for (int i = 0; i < (chroma != 3 ? 8 : 12); i++)
                    if (r.get()) {
                        int last = 8, next = 8, n = i < 6 ? 16 : 64;
                        for (int j = 0; j < n; j++) {
                            if (next != 0) next = (last + r.se() + 256) % 256;
                            last = next == 0 ? last : next;
                        }
                    }
            }
        }
        r.ue();   // log2 of the largest frame number
        const uint32_t pocType = r.ue();
        if (pocType == 0) {
            r.ue();
        } else if (pocType == 1) {
            r.get();
            r.se();
            r.se();
            for (uint32_t n = r.ue(), i = 0; i < n && i < 256; i++) r.se();
        }
        out->refs = int(r.ue());
        r.get();
        const int mbw = int(r.ue()) + 1, mapUnits = int(r.ue()) + 1;
        const int frameMbsOnly = int(r.get());
        if (!frameMbsOnly) r.get();
        r.get();
        out->width = mbw * 16;
        out->height = (2 - frameMbsOnly) * mapUnits * 16;
        if (r.get()) {
            const int ux = chroma == 1 || chroma == 2 ? 2 : 1;
            const int uy = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
            out->cropL = int(r.ue()) * ux;
            out->cropR = int(r.ue()) * ux;
            out->cropT = int(r.ue()) * uy;
            out->cropB = int(r.ue()) * uy;
        }
        return out->width > 0 && out->height > 0 && out->width <= 4096 && out->height <= 4096;
    }
    return false;
}

// The slice type of the first slice of an access unit (0 I, 1 P, 2 B).
uint32_t first_slice_type(const std::vector<uint8_t>& au) {
    for (size_t k = 0; k + 4 < au.size(); k++) {
        if (au[k] != 0 || au[k + 1] != 0 || au[k + 2] != 1) continue;
        uint8_t type = au[k + 3] & 0x1F;
        if (type != 1 && type != 5) continue;
        // Unescaped bits after the NAL header: first_mb_in_slice, slice_type.
        const std::vector<uint8_t> rbsp = unescaped(au, k, 16, false);
        BitReader r{rbsp};
        r.ue();
        uint32_t st = r.ue() % 5;
        return st == 2 || st == 4 ? 0 : st == 1 ? 2 : 1;
    }
    return 0;
}

class H264Personality : public Personality {
public:
    H264Personality(Model& m, bool concealment) : m_(m), concealment_(concealment) {
        // The controllers come out of reset and clear the two handshake words.
        if (uint8_t* p = m_.accel(H264A_START, 8)) std::memset(p, 0, 8);
    }
    ~H264Personality() override {
        if (timer_) m_.clock().timer_cancel(timer_);
    }
    const char* name() const override { return concealment_ ? "h264dec-concealment" : "h264dec"; }
    void command(Model& m, uint32_t value) override {
        if (timer_) return;
        if (value != H264A_CMD_PICTURE && value != H264A_CMD_MOREDATA && value != H264A_CMD_CONCEAL) return;
        cmd_ = value;
        arm(m.picture_cost_ns());
    }

private:
    static void fire(void* arg) { static_cast<H264Personality*>(arg)->run(); }

    void arm(uint64_t ns) {
        m_.set_busy(true);
        timer_ = m_.clock().timer_add(m_.clock().now_ns() + ns, &H264Personality::fire, this);
    }

    // What a step of the picture ends with.
    enum class Next { Done, AskedForMore, RowsSent };

    void finish(uint32_t msg) {
        m_.count_picture();
        m_.set_busy(false);
        Hostile h = m_.hostile();
        if (h == Hostile::NoCompletion) return;
        if (h == Hostile::Unknown) msg = 5;
        m_.post_message(msg, 0);
    }

    void run() {
        timer_ = 0;
        uint8_t* mem = m_.mem();
        if (rowsPending_) {
            // The second half of the picture's rows, then the picture is done.
            rowsPending_ = false;
            wr(mem + H264A_SHARED, H264S_ROWS, rowsTotal_);
            finish(H264A_MSG_DONE);
            return;
        }
        if (cmd_ == H264A_CMD_MOREDATA) {
            if (!gathering_) {
                finish(0xEE);
                return;
            }
            after(gather(mem));
            return;
        }
        uint32_t start = rd(mem, H264A_START);
        wr(mem, H264A_START, 0);
        wr(mem, H264A_HANDSHAKE2, 0);
        if (start == H264A_START_CONCEAL) {
            finish(H264A_MSG_CONCEALED);
            return;
        }
        if (concealment_ || (start != H264A_START_DECODE && start != H264A_START_FLUSH)) {
            finish(0xEE);
            return;
        }
        after(picture(mem, start == H264A_START_FLUSH));
    }

    void after(Next n) {
        if (n == Next::Done) finish(H264A_MSG_DONE);
        else if (n == Next::RowsSent) arm(m_.picture_cost_ns() / 2 + 1);
    }

    Session* session(uint8_t* pm) {
        auto& all = m_.codec_state<Sessions>(kCodecH264Dec);
        if (rd(pm, H264P_SESSION_MAGIC) == H264P_MAGIC) {
            auto it = all.byId.find(rd(pm, H264P_SESSION));
            if (it != all.byId.end()) return it->second.get();
        }
        if (!av().ok) return nullptr;
        auto s = std::make_unique<Session>();
        const AVCodec* codec = av().avcodec_find_decoder(AV_CODEC_ID_H264);
        s->ctx = codec ? av().avcodec_alloc_context3(codec) : nullptr;
        if (!s->ctx) return nullptr;
        s->ctx->thread_count = 1;
        s->ctx->apply_cropping = 0;
        if (av().avcodec_open2(s->ctx, codec, nullptr) < 0) return nullptr;
        s->pkt = av().av_packet_alloc();
        s->frame = av().av_frame_alloc();
        uint32_t id = all.next++;
        wr(pm, H264P_SESSION_MAGIC, H264P_MAGIC);
        wr(pm, H264P_SESSION, id);
        Session* raw = s.get();
        all.byId[id] = std::move(s);
        return raw;
    }

    // A decoded picture into the buffers of the call that brought it, and
    // onto the display queue.
    void place(uint8_t* sb, uint8_t* pm, Session& s, const AVFrame* f) {
        int64_t idx = f->pts;
        if (idx < 0 || idx >= int64_t(H264P_MAX_STORES) || f->format != AV_PIX_FMT_YUV420P) return;
        s.framed[idx] = true;
        const Session::Phys& ph = s.phys[idx];
        int W = f->width, H = f->height;
        uint32_t yp = ph.ycode == 0x4000u ? 16384u : uint32_t(W + 64);
        uint32_t cp = ph.ccode == 0x4000u ? 16384u : ph.ccode == 0x8000u ? 32768u : uint32_t(W + 64);
        uint8_t* y = m_.external(ph.luma + 24 * yp + 32, yp * uint32_t(H - 1) + uint32_t(W));
        uint8_t* c = m_.external(ph.chroma + 12 * cp + 32, cp * uint32_t(H / 2 - 1) + uint32_t(W));
        if (y && c) {
            for (int r = 0; r < H; r++) std::memcpy(y + r * yp, f->data[0] + r * f->linesize[0], size_t(W));
            for (int r = 0; r < H / 2; r++) {
                uint8_t* row = c + r * cp;
                const uint8_t* u = f->data[1] + r * f->linesize[1];
                const uint8_t* v = f->data[2] + r * f->linesize[2];
                interleave(row, u, v, W / 2);
            }
        }
        uint32_t st = H264P_STORES + uint32_t(idx) * H264P_STORE_SIZE;
        wr(pm, st + H264F_POC, s.poc++);
        wr(pm, st + H264F_MARKED, f->key_frame ? 1 : 0);
        uint32_t n = rd(pm, H264P_DISPLAY_COUNT);
        if (n < H264P_MAX_DISPLAY) {
            wr(pm, H264P_DISPLAY + 4 * n, uint32_t(idx));
            wr(pm, H264P_DISPLAY_COUNT, n + 1);
        }
        // The picture's own cropping (the sequence's, exactly).
        wr(sb, H264S_CROP_LEFT, uint32_t(f->crop_left));
        wr(sb, H264S_CROP_RIGHT, uint32_t(f->crop_right));
        wr(sb, H264S_CROP_TOP, uint32_t(f->crop_top));
        wr(sb, H264S_CROP_BOTTOM, uint32_t(f->crop_bottom));
        s.interlaced = f->interlaced_frame != 0;
        s.bottomFirst = f->interlaced_frame && !f->top_field_first;
        wr(sb, H264S_INTERLACED, s.interlaced ? 1 : 0);
        wr(sb, H264S_FIELD_ORDER, s.bottomFirst ? 1 : 0);
        wr(sb, H264S_MONOCHROME, 0);
    }

    // The stream's words of the shared block as the controllers report
    // them at every command: that memory is not the stream's, and another
    // codec may have used it since this stream's last command.
    void stream_report(uint8_t* sb, Session& s) {
        sequence_info(sb, s);
        wr(sb, H264S_STRUCTURE, 0);   // pictures are decoded as frames
        wr(sb, H264S_INTERLACED, s.interlaced ? 1 : 0);
        wr(sb, H264S_FIELD_ORDER, s.bottomFirst ? 1 : 0);
        wr(sb, H264S_MONOCHROME, 0);
        wr(sb, H264S_STATE, 0);
    }

    // What the sequence parameters say, as soon as they were parsed.
    void sequence_info(uint8_t* sb, Session& s) {
        AVCodecContext* c = s.ctx;
        if (c->coded_width <= 0 || c->coded_height <= 0) return;
        if (c->coded_width != s.width || c->coded_height != s.height) {
            wr(sb, H264S_NEW_SEQUENCE, 1);
            s.width = c->coded_width;
            s.height = c->coded_height;
        }
        wr(sb, H264S_WIDTH, uint32_t(c->coded_width));
        wr(sb, H264S_HEIGHT, uint32_t(c->coded_height));
        wr(sb, H264S_CROP_LEFT, 0);
        wr(sb, H264S_CROP_TOP, 0);
        wr(sb, H264S_CROP_RIGHT, uint32_t(c->coded_width - c->width));
        wr(sb, H264S_CROP_BOTTOM, uint32_t(c->coded_height - c->height));
        AVRational fr = c->framerate;
        wr(sb, H264S_TIMING, fr.num > 0 && fr.den > 0 ? 1 : 0);
        wr(sb, H264S_UNITS_IN_TICK, fr.num > 0 ? uint32_t(fr.den) : 0);
        wr(sb, H264S_TIME_SCALE, fr.num > 0 ? uint32_t(fr.num) * 2u : 0);
        AVRational sar = c->sample_aspect_ratio;
        wr(sb, H264S_ASPECT_IDC, sar.num > 0 ? 255u : 0u);
        wr(sb, H264S_SAR_WIDTH, uint32_t(sar.num));
        wr(sb, H264S_SAR_HEIGHT, uint32_t(sar.den));
        wr(sb, H264S_REF_FRAMES, uint32_t(c->refs));
    }

    void drain(uint8_t* sb, uint8_t* pm, Session& s) {
        while (av().avcodec_receive_frame(s.ctx, s.frame) == 0) {
            place(sb, pm, s, s.frame);
            av().av_frame_unref(s.frame);
        }
    }

    Next picture(uint8_t* mem, bool flush) {
        uint8_t* sb = mem + H264A_SHARED;
        gathering_ = false;
        uint8_t* pm = m_.accel(rd(sb, H264S_TABLE1), H264T1_SIZE);
        uint8_t* bs = m_.accel(rd(sb, H264S_BITSTREAM), H264B_SIZE);
        if (!pm || !bs) {
            wr(sb, H264S_ERROR, 1u << 23);
            return Next::Done;
        }
        Session* s = session(pm);
        if (!s) {
            wr(sb, H264S_ERROR, 1u << 23);
            return Next::Done;
        }
        stream_report(sb, *s);
        // Stores displayed since the last command are free again: their
        // buffers go on the free list.
        uint32_t nfree = rd(pm, H264P_FREE_COUNT);
        for (uint32_t k = 0; k < H264P_MAX_STORES; k++) {
            uint32_t st = H264P_STORES + k * H264P_STORE_SIZE;
            if (rd(pm, st + H264F_HELD) && rd(pm, st + H264F_DISPLAYED) && nfree < H264P_MAX_FREE) {
                wr(pm, H264P_FREE + 4 * nfree++, rd(pm, st + H264F_ID));
                wr(pm, st + H264F_HELD, 0);
            }
        }
        wr(pm, H264P_FREE_COUNT, nfree);
        if (nfree) wr(sb, H264S_FREED, 1);
        if (flush) {
            if (!s->drained) {
                av().avcodec_send_packet(s->ctx, nullptr);
                s->drained = true;
            }
            drain(sb, pm, *s);
            // Every picture is out: a store whose access unit gave none
            // (the decoder dropped it) will never be shown, its buffer goes
            // back.
            for (uint32_t k = 0; k < H264P_MAX_STORES && nfree < H264P_MAX_FREE; k++) {
                uint32_t st = H264P_STORES + k * H264P_STORE_SIZE;
                if (rd(pm, st + H264F_HELD) && !rd(pm, st + H264F_DISPLAYED) && !s->framed[k]) {
                    wr(pm, H264P_FREE + 4 * nfree++, rd(pm, st + H264F_ID));
                    wr(pm, st + H264F_HELD, 0);
                }
            }
            wr(pm, H264P_FREE_COUNT, nfree);
            if (nfree) wr(sb, H264S_FREED, 1);
            wr(sb, H264S_CONSUMED, 0);
            return finish_picture(mem, pm, *s, true);
        }
        au_.clear();
        lastWritten_ = 0;
        requests_ = 0;
        gathering_ = true;
        return gather(mem);
    }

    // Takes the input the ring holds. In the data-synchronised modes the
    // controllers take at most H264B_TAKE_LIMIT entries per command and ask
    // for more input (message 1) while entries wait or the last command
    // brought new ones; a command that brings none, with none waiting,
    // ends the access unit (so does the 256th request).
    Next gather(uint8_t* mem) {
        uint8_t* sb = mem + H264A_SHARED;
        uint8_t* pm = m_.accel(rd(sb, H264S_TABLE1), H264T1_SIZE);
        uint8_t* bs = m_.accel(rd(sb, H264S_BITSTREAM), H264B_SIZE);
        Session* s = pm ? session(pm) : nullptr;
        if (!pm || !bs || !s) {
            gathering_ = false;
            wr(sb, H264S_ERROR, 1u << 23);
            return Next::Done;
        }
        uint16_t mode;
        std::memcpy(&mode, mem + H264A_CALL + 24, 2);
        bool sync = mode != 3;
        uint32_t written = rd(bs, H264B_WRITTEN), taken = rd(bs, H264B_TAKEN);
        bool fresh = written != lastWritten_;
        lastWritten_ = written;
        if (written - taken > H264B_ENTRIES) {
            gathering_ = false;
            wr(sb, H264S_ERROR, 1u << 23);
            return Next::Done;
        }
        for (uint32_t n = 0; taken != written && (!sync || n < H264B_TAKE_LIMIT); n++, taken++) {
            uint32_t slot = taken % H264B_ENTRIES;
            uint32_t addr = rd(bs, 8 * slot), size = rd(bs, 8 * slot + 4);
            const uint8_t* p = m_.external(addr, size);
            if (!p) {
                gathering_ = false;
                wr(sb, H264S_ERROR, 1u << 23);
                return Next::Done;
            }
            au_.insert(au_.end(), p, p + size);
        }
        wr(bs, H264B_TAKEN, taken);
        if (sync && (fresh || taken != written) && ++requests_ < 256) {
            m_.set_busy(false);
            m_.post_message(H264A_MSG_NEEDDATA, 0);
            return Next::AskedForMore;
        }
        gathering_ = false;
        return decode(mem, pm, *s);
    }

    Next decode(uint8_t* mem, uint8_t* pm, Session& session) {
        Session* s = &session;
        uint8_t* sb = mem + H264A_SHARED;
        const uint8_t* call = mem + H264A_CALL;
        bool headerOnly = call[27] != 0;
        std::vector<uint8_t>& au = au_;
        wr(sb, H264S_CONSUMED, uint32_t(au.size()));
        if (au.empty()) {
            // Nothing came: this call's buffer goes back unused.
            if (!headerOnly) {
                wr(sb, H264S_RETURNED, 1);
                wr(sb, H264S_RETURNED_ID, rd(pm, H264P_INPUT_ID));
            }
            return finish_picture(mem, pm, *s, false);
        }
        if (s->drained && av().avcodec_flush_buffers) {
            // Decoding after a drain starts afresh (from the next IDR
            // picture), as after a flush of the decoder.
            av().avcodec_flush_buffers(s->ctx);
            s->drained = false;
        }
        const uint32_t sliceType = first_slice_type(au);
        int64_t store = -1;
        if (!headerOnly) {
            for (uint32_t k = 0; k < H264P_MAX_STORES && store < 0; k++)
                if (!rd(pm, H264P_STORES + k * H264P_STORE_SIZE + H264F_HELD)) store = k;
            if (store < 0) {
                wr(sb, H264S_ERROR, 1u << 23);
                return Next::Done;
            }
            uint32_t st = H264P_STORES + uint32_t(store) * H264P_STORE_SIZE;
            std::memset(pm + st, 0, H264P_STORE_SIZE);
            wr(pm, st + H264F_ID, rd(pm, H264P_INPUT_ID));
            wr(pm, st + H264F_LUMA, rd(pm, H264P_LUMA));
            wr(pm, st + H264F_CHROMA, rd(pm, H264P_CHROMA));
            wr(pm, st + H264F_HELD, 1);
            wr(pm, st + H264F_TYPE, sliceType);
            s->framed[store] = false;
            s->phys[store] = {rd(sb, H264S_LUMA), rd(sb, H264S_CHROMA), rd(sb, H264S_LUMA_TYPE),
                              rd(sb, H264S_CHROMA_TYPE)};
        }
        wr(sb, H264S_SLICE_TYPE, sliceType);
        s->pkt->data = au.data();
        s->pkt->size = int(au.size());
        s->pkt->pts = store;
        if (av().avcodec_send_packet(s->ctx, s->pkt) < 0) {
            wr(sb, H264S_ERROR, rd(sb, H264S_ERROR) | (1u << 4));
            if (store >= 0) {
                // The decoder refused the access unit: it makes no picture,
                // and this call's buffer goes back unused.
                wr(pm, H264P_STORES + uint32_t(store) * H264P_STORE_SIZE + H264F_HELD, 0);
                wr(sb, H264S_RETURNED, 1);
                wr(sb, H264S_RETURNED_ID, rd(pm, H264P_INPUT_ID));
            }
        }
        sequence_info(sb, *s);
        SpsInfo sps;
        if (headerOnly && s->width == 0 && parse_sps(au, &sps)) {
            // Parameter sets alone: the size from the sequence parameters.
            wr(sb, H264S_NEW_SEQUENCE, 1);
            wr(sb, H264S_WIDTH, uint32_t(sps.width));
            wr(sb, H264S_HEIGHT, uint32_t(sps.height));
            wr(sb, H264S_CROP_LEFT, uint32_t(sps.cropL));
            wr(sb, H264S_CROP_TOP, uint32_t(sps.cropT));
            wr(sb, H264S_CROP_RIGHT, uint32_t(sps.cropR));
            wr(sb, H264S_CROP_BOTTOM, uint32_t(sps.cropB));
            wr(sb, H264S_REF_FRAMES, uint32_t(sps.refs));
            wr(sb, H264S_ERROR, rd(sb, H264S_ERROR) & ~(1u << 4));   // "no frame" is no error here
        }
        if (headerOnly) {
            // Only the stream's information is wanted.
            while (av().avcodec_receive_frame(s->ctx, s->frame) == 0) av().av_frame_unref(s->frame);
        } else {
            drain(sb, pm, *s);
        }
        s->decoded++;
        Next n = finish_picture(mem, pm, *s, false);
        // Row output: half the picture's macroblock rows now, the rest with
        // the end of the picture.
        if (n == Next::Done && !headerOnly && rd(sb, H264S_ROW_OUTPUT) != 0 && s->height > 0) {
            rowsTotal_ = uint32_t(s->height / 16);
            wr(sb, H264S_ROWS, rowsTotal_ / 2);
            m_.post_message(H264A_MSG_ROWS, 0);
            rowsPending_ = true;
            return Next::RowsSent;
        }
        return n;
    }

    Next finish_picture(uint8_t* mem, uint8_t* pm, Session& session, bool flush) {
        Session* s = &session;
        uint8_t* sb = mem + H264A_SHARED;
        wr(sb, H264S_OUTPUT, rd(pm, H264P_DISPLAY_COUNT) > 0 ? 1 : 0);
        wr(sb, H264S_COUNTER, s->decoded);
        uint32_t held = 0;
        for (uint32_t k = 0; k < H264P_MAX_STORES; k++) held += rd(pm, H264P_STORES + k * H264P_STORE_SIZE + H264F_HELD);
        wr(mem, H264A_CONTEXT_TAIL + H264C_HELD, held);
        wr(mem, H264A_CONTEXT_TAIL + H264C_DECODED, s->decoded);
        // Test options: an error word at a chosen picture, impossible values.
        if (!flush && s->decoded == m_.test_option("h264.error_picture"))
            wr(sb, H264S_ERROR, rd(sb, H264S_ERROR) | m_.test_option("h264.error_word"));
        switch (m_.test_option("h264.hostile")) {
        case 1: wr(sb, H264S_WIDTH, 0); break;
        case 2: wr(sb, H264S_HEIGHT, 0); break;
        case 3: wr(pm, H264P_DISPLAY_COUNT, 33); wr(sb, H264S_OUTPUT, 1); break;
        case 4: wr(pm, H264P_FREE_COUNT, 16); wr(sb, H264S_FREED, 1); break;
        default: break;
        }
        return Next::Done;
    }

    Model& m_;
    bool concealment_;
    uint64_t timer_ = 0;
    uint32_t cmd_ = 0;
    // the picture being gathered (data-synchronised input) and its rows
    bool gathering_ = false, rowsPending_ = false;
    std::vector<uint8_t> au_;
    uint32_t lastWritten_ = 0, requests_ = 0, rowsTotal_ = 0;
};

} // namespace

void* libav_symbol(const char* name) {
    if (!av().ok) return nullptr;
    void* p = dlsym(g_avcodec, name);
    return p ? p : dlsym(g_avutil, name);
}

void register_h264_personality() {
    Model::register_personality(kCodecH264Dec, [](Model& m, const ImageHeader& seq0, const ImageHeader&) {
        return std::unique_ptr<Personality>(new H264Personality(m, seq0.variant == 2));
    });
}

} // namespace sim::mvxhd
