// The accelerator's MPEG-4/H.263/Sorenson Spark decoder personality: the
// controllers' side of the decoder's accelerator-memory protocol
// (sim/mvxhd/INTERFACE.md, "Codec: the MPEG-4/H.263 decoder"), decoding for
// real with libavcodec (mpeg4, h263, or flv1 when the context's Sorenson
// flag is set). One libavcodec decoder per stream, found by the session
// words of the decoder context, so a stream's decoder follows its context
// from instance to instance. libavcodec is driven without picture delay, so
// every picture goes into the buffers of the call that brought it during
// that call: the M3 half keeps the display order.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "board/scheduler.h"
#include "libav_decoding.h"
#include "mpeg4dec_accel.h"
#include "mvxhd/mvxhd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/motion_vector.h>
#include <libavutil/video_enc_params.h>
}

namespace sim::mvxhd {

namespace {

const LibavDecoding& dav() { return libav_decoding(); }

struct Session {
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    bool mpeg4 = false, sorenson = false;
    uint32_t pictures = 0;
    // Sorenson Spark: the last picture's temporal reference (ticks of
    // 1/30 s, modulo 256) and the step between the last two (0: none yet).
    int lastTr = -1;
    uint32_t trStep = 0;
    ~Session() {
        if (frame) dav().frame_free(&frame);
        if (pkt) dav().pkt_free(&pkt);
        if (ctx) dav().free_ctx(&ctx);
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

// Sets the low-delay bit of every MPEG-4 video object layer header in the
// bytes, so the decoder gives each picture when it is decoded (the
// references it decodes with do not change).
void force_low_delay(std::vector<uint8_t>& b) {
    for (size_t k = 0; k + 8 < b.size(); k++) {
        if (b[k] != 0 || b[k + 1] != 0 || b[k + 2] != 1 || (b[k + 3] & 0xF0) != 0x20) continue;
        size_t bit = (k + 4) * 8;
        auto get = [&](int n) {
            uint32_t v = 0;
            for (int j = 0; j < n; j++, bit++)
                v = (v << 1) | (bit / 8 < b.size() ? (b[bit / 8] >> (7 - bit % 8)) & 1u : 0u);
            return v;
        };
        get(1);   // random access
        get(8);   // object type
        if (get(1)) get(7);
        if (get(4) == 15) get(16);
        if (!get(1)) continue;   // no control parameters: low delay by profile
        get(2);
        if (bit / 8 < b.size()) b[bit / 8] |= uint8_t(0x80u >> (bit % 8));
    }
}

uint32_t aspect_code(AVRational r, uint32_t* w, uint32_t* h) {
    struct C { int w, h; uint32_t code; };
    static const C kCodes[] = {{1, 1, 1}, {12, 11, 2}, {10, 11, 3}, {16, 11, 4}, {40, 33, 5}};
    *w = uint32_t(r.num);
    *h = uint32_t(r.den);
    if (r.num <= 0 || r.den <= 0) return 0;
    for (const C& c : kCodes)
        if (int64_t(r.num) * c.h == int64_t(r.den) * c.w) return c.code;
    return 15;
}

class Mpeg4DecPersonality : public Personality {
public:
    Mpeg4DecPersonality(Model& m, bool concealment) : m_(m), concealment_(concealment) {
        // The controllers clear the handshake words once they have started.
        if (uint8_t* p = m_.accel(M4DA_HANDSHAKE0, 8)) std::memset(p, 0, 8);
    }
    ~Mpeg4DecPersonality() override {
        if (timer_) m_.clock().timer_cancel(timer_);
    }
    const char* name() const override { return concealment_ ? "mpeg4dec-concealment" : "mpeg4dec"; }
    void command(Model& m, uint32_t value) override {
        if (timer_ || (value != M4DA_MSG_PICTURE && value != M4DA_MSG_CONCEAL)) return;
        m.set_busy(true);
        arm();
    }

private:
    void arm() { timer_ = m_.clock().timer_add(m_.clock().now_ns() + m_.picture_cost_ns(), &Mpeg4DecPersonality::fire, this); }
    static void fire(void* arg) { static_cast<Mpeg4DecPersonality*>(arg)->run(); }

    void finish(uint32_t event) {
        m_.count_picture();
        m_.set_busy(false);
        Hostile h = m_.hostile();
        if (h == Hostile::NoCompletion) return;
        if (h == Hostile::Unknown) event = 5;
        m_.post_message(event, 0);
    }

    void run() {
        timer_ = 0;
        uint8_t* mem = m_.mem();
        uint32_t start = rd(mem, M4DA_HANDSHAKE0);
        if (start == 0) {
            arm();   // the start word is not written yet
            return;
        }
        if (concealment_) {
            wr(mem, M4DA_HANDSHAKE0, 0);
            finish(start == M4DA_START_CONCEAL ? M4DA_EVT_CONCEALED : 0xEE);
            return;
        }
        if (start == M4DA_START_DECODE) picture(mem);
        wr(mem, M4DA_HANDSHAKE0, 0);
        finish(M4DA_EVT_DONE);
    }

    Session* session(uint8_t* ctx, const uint8_t* in, uint32_t n) {
        auto& all = m_.codec_state<Sessions>(kCodecMpeg4Dec);
        if (rd(ctx, M4DC_SESSION_MAGIC) == M4DC_MAGIC) {
            auto it = all.byId.find(rd(ctx, M4DC_SESSION));
            if (it != all.byId.end()) return it->second.get();
        }
        if (!dav().ok) return nullptr;
        auto s = std::make_unique<Session>();
        AVCodecID id = AV_CODEC_ID_H263;
        if (rd(ctx, M4DC_SORENSON)) id = AV_CODEC_ID_FLV1;
        else if (n >= 3 && in[0] == 0 && in[1] == 0 && in[2] == 1) id = AV_CODEC_ID_MPEG4;
        s->mpeg4 = id == AV_CODEC_ID_MPEG4;
        s->sorenson = id == AV_CODEC_ID_FLV1;
        const AVCodec* codec = dav().find(id);
        s->ctx = codec ? dav().alloc(codec) : nullptr;
        if (!s->ctx) return nullptr;
        s->ctx->thread_count = 1;
        s->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        s->ctx->idct_algo = FF_IDCT_SIMPLE;   // the plain integer transform, the same on every machine
        // Transcode mode: the vectors and quantisers of every picture.
        if (rd(m_.mem(), M4DA_MBDATA) != 0)
            s->ctx->export_side_data |= AV_CODEC_EXPORT_DATA_MVS | AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
        if (dav().open(s->ctx, codec, nullptr) < 0) return nullptr;
        s->pkt = dav().pkt_alloc();
        s->frame = dav().frame_alloc();
        uint32_t sid = all.next++;
        wr(ctx, M4DC_SESSION_MAGIC, M4DC_MAGIC);
        wr(ctx, M4DC_SESSION, sid);
        Session* raw = s.get();
        all.byId[sid] = std::move(s);
        return raw;
    }

    static uint32_t pitch(uint32_t code, int w) {
        if (code & M4D_CODE_TILED8) return 16384;
        if (code & M4D_CODE_TILED16) return 32768;
        return (code & 0x3FFFu) ? (code & 0x3FFFu) : uint32_t(((w + 15) & ~15) + 64);
    }

    // The picture into this call's planes at (16, 16), NV12.
    void place(uint8_t* mem, const AVFrame* f) {
        int W = f->width, H = f->height;
        uint32_t yp = pitch(rd(mem, M4DA_CODES + 8), W), cp = pitch(rd(mem, M4DA_CODES + 12), W);
        uint8_t* y = m_.external(rd(mem, M4DA_OUT_LUMA) + 16 * yp + 16, yp * uint32_t(H - 1) + uint32_t(W));
        uint8_t* c = m_.external(rd(mem, M4DA_OUT_CHROMA) + 8 * cp + 16, cp * uint32_t(H / 2 - 1) + uint32_t(W));
        if (!y || !c || f->format != AV_PIX_FMT_YUV420P) {
            wr(mem, M4DA_ERROR, rd(mem, M4DA_ERROR) | (1u << 23));
            return;
        }
        for (int r = 0; r < H; r++) std::memcpy(y + r * yp, f->data[0] + r * f->linesize[0], size_t(W));
        for (int r = 0; r < H / 2; r++) {
            uint8_t* row = c + r * cp;
            const uint8_t* u = f->data[1] + r * f->linesize[1];
            const uint8_t* v = f->data[2] + r * f->linesize[2];
            for (int x = 0; x < W / 2; x++) {
                row[2 * x] = u[x];
                row[2 * x + 1] = v[x];
            }
        }
    }

    void picture(uint8_t* mem) {
        uint8_t* ctx = mem + M4DA_CONTEXT;
        uint32_t n = rd(mem, M4DA_NUM_BYTES);
        const uint8_t* in = m_.external(rd(mem, M4DA_INPUT), n);
        Session* s = in ? session(ctx, in, n) : nullptr;
        if (!s) {
            wr(mem, M4DA_PIC_STATUS, M4DS_FATAL);
            wr(mem, M4DA_ERROR, 1u << 23);
            return;
        }
        std::vector<uint8_t> bytes(in, in + n);
        if (s->mpeg4) force_low_delay(bytes);
        bytes.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        s->pkt->data = bytes.data();
        s->pkt->size = int(n);
        uint32_t status = 0;
        if (dav().send(s->ctx, s->pkt) < 0) status |= M4DS_FATAL;
        bool got = false;
        while (dav().receive(s->ctx, s->frame) == 0) {
            if (!got) {
                const AVFrame* f = s->frame;
                place(mem, f);
                wr(ctx, M4DC_WIDTH, uint32_t(f->width));
                wr(ctx, M4DC_HEIGHT, uint32_t(f->height));
                int t = f->pict_type;
                wr(ctx, M4DC_CODING_TYPE, t == AV_PICTURE_TYPE_B ? 2u : t == AV_PICTURE_TYPE_P ? 1u : t == AV_PICTURE_TYPE_S ? 3u : 0u);
                wr(ctx, M4DC_INTERLACED, f->interlaced_frame ? 1u : 0u);
                if (rd(mem, M4DA_MBDATA) != 0) macroblock_data(mem, f);
                got = true;
            }
            dav().frame_unref(s->frame);
        }
        if (!got && !(status & M4DS_FATAL)) status |= M4DS_NOT_CODED;
        AVCodecContext* c = s->ctx;
        if (s->sorenson) {
            // A Sorenson picture has no rate field: its temporal reference
            // counts 1/30 s, so the step between two pictures gives the rate.
            if (n >= 4) {
                uint32_t head = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
                if ((head >> 15) == 1u) {
                    int tr = int((head >> 2) & 0xFFu);
                    if (s->lastTr >= 0 && ((tr - s->lastTr) & 0xFF) != 0) s->trStep = uint32_t((tr - s->lastTr) & 0xFF);
                    s->lastTr = tr;
                }
            }
            wr(ctx, M4DC_RATE_NUM, s->trStep ? 30u : 0u);
            wr(ctx, M4DC_RATE_DEN, s->trStep);
        } else {
            wr(ctx, M4DC_RATE_NUM, c->framerate.num > 0 ? uint32_t(c->framerate.num) : 0);
            wr(ctx, M4DC_RATE_DEN, c->framerate.den > 0 ? uint32_t(c->framerate.den) : 0);
        }
        uint32_t pw = 0, ph = 0;
        // A short-header picture has no aspect code of its own (square
        // pixels to the M3); MPEG-4's comes from its object layer.
        wr(ctx, M4DC_ASPECT, s->mpeg4 ? aspect_code(c->sample_aspect_ratio, &pw, &ph) : 0u);
        wr(ctx, M4DC_PAR_W, pw);
        wr(ctx, M4DC_PAR_H, ph);
        wr(ctx, M4DC_SHORT_HEADER, s->mpeg4 ? 0u : 1u);
        wr(ctx, M4DC_PROFILE_LEVEL, s->mpeg4 && c->profile >= 0 ? uint32_t(c->profile << 4 | (c->level & 15)) : 0u);
        s->pictures++;
        wr(ctx, M4DC_COUNT, s->pictures & 0xFFFFu);
        wr(ctx, M4DC_PIC_INFO, uint32_t(rd(ctx, M4DC_CODING_TYPE)) | (got ? 0x100u : 0u));
        wr(mem, M4DA_DECODED, s->pictures);
        wr(mem, M4DA_PIC_STATUS, status);
        if (status & M4DS_FATAL) wr(mem, M4DA_ERROR, rd(mem, M4DA_ERROR) | (1u << 4));
        slice_runs(mem, ctx, s->pictures);
    }

    // Transcode mode: a record per macroblock, in raster order, at the
    // address the M3 gave (INTERFACE.md, "Macroblock data"): its kind, the
    // quantiser and the vectors of each 8x8 luma block per direction, from
    // what libavcodec exports with the picture.
    void macroblock_data(uint8_t* mem, const AVFrame* f) {
        uint32_t cols = uint32_t(f->width + 15) / 16, mbs = cols * (uint32_t(f->height + 15) / 16);
        uint8_t* out = m_.external(rd(mem, M4DA_MBDATA), mbs * M4D_MBDATA_BYTES);
        if (!out) {
            wr(mem, M4DA_ERROR, rd(mem, M4DA_ERROR) | (1u << 23));
            return;
        }
        std::memset(out, 0, mbs * M4D_MBDATA_BYTES);
        if (const AVFrameSideData* sd = dav().side_data(f, AV_FRAME_DATA_VIDEO_ENC_PARAMS)) {
            // The MPEG kind gives twice the quantiser.
            auto* par = reinterpret_cast<const AVVideoEncParams*>(sd->data);
            for (uint32_t k = 0; k < par->nb_blocks; k++) {
                auto* b = reinterpret_cast<const AVVideoBlockParams*>(sd->data + par->blocks_offset + k * par->block_size);
                if (b->src_x < 0 || b->src_y < 0 || uint32_t(b->src_x) / 16 >= cols) continue;
                uint32_t at = uint32_t(b->src_y) / 16 * cols + uint32_t(b->src_x) / 16;
                int q = par->qp + b->delta_qp;
                if (par->type == AV_VIDEO_ENC_PARAMS_MPEG2) q /= 2;
                if (at < mbs) out[at * M4D_MBDATA_BYTES + M4DM_QUANT] = uint8_t(q);
            }
        }
        if (const AVFrameSideData* sd = dav().side_data(f, AV_FRAME_DATA_MOTION_VECTORS)) {
            const auto* v = reinterpret_cast<const AVMotionVector*>(sd->data);
            for (size_t k = 0; k < sd->size / sizeof(AVMotionVector); k++) {
                if (v[k].dst_x < 0 || v[k].dst_y < 0 || uint32_t(v[k].dst_x) / 16 >= cols) continue;
                uint32_t at = uint32_t(v[k].dst_y) / 16 * cols + uint32_t(v[k].dst_x) / 16;
                if (at >= mbs) continue;
                uint8_t* r = out + at * M4D_MBDATA_BYTES;
                bool back = v[k].source > 0;
                r[M4DM_KIND] |= back ? 2 : 1;
                r[back ? M4DM_BWD_COUNT : M4DM_FWD_COUNT]++;
                int scale = v[k].motion_scale > 0 ? v[k].motion_scale : 2;
                int16_t xy[2] = {int16_t(v[k].motion_x * 2 / scale), int16_t(v[k].motion_y * 2 / scale)};
                // The 8x8 blocks the vector's partition covers.
                int x0 = v[k].dst_x - v[k].w / 2 - int(at % cols) * 16, y0 = v[k].dst_y - v[k].h / 2 - int(at / cols) * 16;
                for (int by = 0; by < 2; by++)
                    for (int bx = 0; bx < 2; bx++)
                        if (bx * 8 >= x0 && bx * 8 < x0 + v[k].w && by * 8 >= y0 && by * 8 < y0 + v[k].h)
                            std::memcpy(r + (back ? M4DM_BWD : M4DM_FWD) + 4 * (2 * by + bx), xy, 4);
            }
        }
    }

    // One run over the whole picture; test options drop slices or give
    // impossible runs for a chosen picture of a stream.
    void slice_runs(uint8_t* mem, const uint8_t* ctx, uint32_t picture) {
        uint32_t cols = (rd(ctx, M4DC_WIDTH) + 15) / 16, rows = (rd(ctx, M4DC_HEIGHT) + 15) / 16;
        uint32_t mbs = cols * rows;
        auto run = [&](uint32_t k, uint32_t first, uint32_t count) { wr(mem, M4DA_RUNS + 4 * k, first | (count << 16)); };
        auto count = [&](uint32_t c) {
            uint16_t v = uint16_t(c);
            std::memcpy(mem + M4DA_RUN_COUNT, &v, 2);
        };
        // The error map: a byte per macroblock, 1 where it was lost.
        uint8_t* map = mbs <= M4DA_ERRMAP_BYTES ? m_.accel(M4DA_ERRMAP, mbs) : nullptr;
        if (map) std::memset(map, 0, mbs);
        run(0, 0, mbs);
        count(1);
        if (picture == m_.test_option("mpeg4.drop_picture") && rows > 2) {
            // The second row of macroblocks is lost.
            run(0, 0, cols);
            run(1, 2 * cols, mbs - 2 * cols);
            count(2);
            if (map) std::memset(map + cols, 1, cols);
            wr(mem, M4DA_ERRORS_FOUND, 1);
            wr(mem, M4DA_ERROR, rd(mem, M4DA_ERROR) | (1u << 16));
        }
        if (picture == m_.test_option("mpeg4.hostile_picture")) {
            switch (m_.test_option("mpeg4.hostile")) {
            case 1: count(0xFFFF); wr(mem, M4DA_ERRORS_FOUND, 1); break;         // past the list's room
            case 2: run(0, 0, mbs + 10); wr(mem, M4DA_ERRORS_FOUND, 1); break;   // past the macroblocks
            default: break;
            }
        }
    }

    Model& m_;
    bool concealment_;
    uint64_t timer_ = 0;
};

} // namespace

void register_mpeg4dec_personality() {
    Model::register_personality(kCodecMpeg4Dec, [](Model& m, const ImageHeader& seq0, const ImageHeader&) {
        return std::unique_ptr<Personality>(new Mpeg4DecPersonality(m, seq0.variant == 8));
    });
}

} // namespace sim::mvxhd
