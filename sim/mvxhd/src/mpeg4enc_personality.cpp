// The accelerator's MPEG-4/H.263 encoder personality: the controllers' side
// of the encoder's accelerator-memory protocol (sim/mvxhd/INTERFACE.md,
// "Codec: the MPEG-4/H.263 encoder"), coding for real with libavcodec's
// mpeg4 or h263 encoder (I and P pictures). One libavcodec encoder per
// stream, found by the session identity at the start of ICONT1's data
// memory: the firmware saves and restores that memory with the rest of the
// working state at every hand-over, so a stream's encoder follows it.
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "board/scheduler.h"
#include "libav_decoding.h"
#include "mpeg4enc_accel.h"
#include "mvxhd/mvxhd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/motion_vector.h>
}

namespace sim::mvxhd {

namespace {

struct EncAv {
    decltype(&::avcodec_find_encoder) find = nullptr;
    decltype(&::avcodec_alloc_context3) alloc = nullptr;
    decltype(&::avcodec_open2) open = nullptr;
    decltype(&::avcodec_send_frame) send = nullptr;
    decltype(&::avcodec_receive_packet) receive = nullptr;
    decltype(&::avcodec_free_context) free_ctx = nullptr;
    decltype(&::av_packet_alloc) pkt_alloc = nullptr;
    decltype(&::av_packet_free) pkt_free = nullptr;
    decltype(&::av_packet_unref) pkt_unref = nullptr;
    decltype(&::av_frame_alloc) frame_alloc = nullptr;
    decltype(&::av_frame_free) frame_free = nullptr;
    decltype(&::av_frame_get_buffer) frame_buffer = nullptr;
    decltype(&::av_frame_make_writable) frame_writable = nullptr;
    bool ok = false;
};

const EncAv& eav() {
    static const EncAv a = [] {
        EncAv r;
        r.ok = libav_bind(r.find, "avcodec_find_encoder") && libav_bind(r.alloc, "avcodec_alloc_context3") &&
               libav_bind(r.open, "avcodec_open2") && libav_bind(r.send, "avcodec_send_frame") &&
               libav_bind(r.receive, "avcodec_receive_packet") && libav_bind(r.free_ctx, "avcodec_free_context") &&
               libav_bind(r.pkt_alloc, "av_packet_alloc") && libav_bind(r.pkt_free, "av_packet_free") &&
               libav_bind(r.pkt_unref, "av_packet_unref") && libav_bind(r.frame_alloc, "av_frame_alloc") &&
               libav_bind(r.frame_free, "av_frame_free") && libav_bind(r.frame_buffer, "av_frame_get_buffer") &&
               libav_bind(r.frame_writable, "av_frame_make_writable") &&
               libav_decoding().ok;   // the reconstruction: each coded picture decoded again
        return r;
    }();
    return a;
}

struct Session {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    AVCodecContext* dec = nullptr;     // decodes each coded picture: the reconstruction
    AVFrame* decoded = nullptr;
    int width = 0, height = 0;
    bool shortHeader = false;
    // The stream began with a header-only call: the MPEG-4 headers come
    // from that call (the encoder's global header), not with the first
    // picture.
    bool globalHeader = false;
    bool decoderPrimed = false;
    int64_t pts = 0;
    ~Session() {
        if (frame) eav().frame_free(&frame);
        if (decoded) eav().frame_free(&decoded);
        if (pkt) eav().pkt_free(&pkt);
        if (ctx) eav().free_ctx(&ctx);
        if (dec) eav().free_ctx(&dec);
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

uint32_t pitch_of(uint32_t code) {
    if (code == 0x4000u) return 16384;
    if (code == 0x8000u) return 32768;
    return code;
}

constexpr uint64_t kServeNs = 20000;   // the controllers take up a served request this long after it

class Mpeg4EncPersonality : public Personality {
public:
    explicit Mpeg4EncPersonality(Model& m) : m_(m) {
        // Started: the boot words leave 0xFFFF.
        if (uint8_t* p = m_.accel(M4EA_BOOT0, 8)) std::memset(p, 0, 8);
    }
    ~Mpeg4EncPersonality() override {
        if (timer_) m_.clock().timer_cancel(timer_);
    }
    const char* name() const override { return "mpeg4enc"; }
    void command(Model& m, uint32_t value) override {
        // A new picture while the last one waits for an answer: the M3 gave
        // that one up, and it is dropped.
        if (value == M4EA_MSG_PICTURE && waiting()) {
            if (timer_) m_.clock().timer_cancel(timer_);
            timer_ = 0;
            state_ = State::Idle;
        }
        if (value == M4EA_MSG_PICTURE && state_ == State::Idle && !timer_) {
            m.set_busy(true);
            state_ = State::Starting;
            arm(m_.picture_cost_ns());
        } else if (value == 0x32 && (state_ == State::WaitBuffer || state_ == State::WaitPut)) {
            if (timer_) m_.clock().timer_cancel(timer_);
            timer_ = 0;
            m.set_busy(true);
            state_ = state_ == State::WaitBuffer ? State::Output : State::Proceed;
            arm(kServeNs);
        }
    }

    // The end-of-picture word, which the M3 writes and then polls for its
    // clearing, is looked at at register accesses and polls; the firmware
    // may write it in any of the waits (it gives a picture up).
    void poll(Model&) override {
        if (!waiting() || rd(m_.mem(), M4EA_END) != 1) return;
        wr(m_.mem(), M4EA_END, 0);
        state_ = State::Idle;
        m_.set_busy(false);
    }

private:
    enum class State { Idle, Starting, Output, WaitBuffer, WaitPut, Proceed, WaitEnd };
    bool waiting() const { return state_ == State::WaitBuffer || state_ == State::WaitPut || state_ == State::WaitEnd; }
    void arm(uint64_t ns) {
        timer_ = m_.clock().timer_add(m_.clock().now_ns() + ns, &Mpeg4EncPersonality::fire, this);
    }
    static void fire(void* arg) { static_cast<Mpeg4EncPersonality*>(arg)->run(); }

    M4EState* st() { return reinterpret_cast<M4EState*>(m_.mem() + M4EA_MIRROR); }

    void post(uint32_t event) {
        Hostile h = m_.hostile();
        if (h == Hostile::NoCompletion) return;
        if (h == Hostile::Unknown && (event == M4EA_EVT_END || event == M4EA_EVT_GET_BUFFER)) event = 5;
        m_.post_message(event, 0);
    }

    void end(uint32_t event) {
        m_.count_picture();
        m_.set_busy(false);
        state_ = State::WaitEnd;
        post(event);
    }

    void run() {
        timer_ = 0;
        uint8_t* mem = m_.mem();
        switch (state_) {
        case State::Starting:
            if (rd(mem, M4EA_START) != 1) {
                arm(kServeNs);
                return;
            }
            wr(mem, M4EA_START, 0);
            if (!encode()) {
                end(M4EA_EVT_ERROR);
                return;
            }
            pos_ = 0;
            ringLeft_ = 0;
            firstDone_ = false;
            filled_.clear();
            output();
            return;
        case State::Output: {
            if (rd(mem, M4EA_SYNC_STATUS) == 2) {
                end(M4EA_EVT_ERROR);
                return;
            }
            uint32_t added = st()->ringAdded;
            uint32_t index = rd(mem, M4EA_RING_INDEX) % M4EA_RING_ENTRIES;
            ringLeft_ = added > M4EA_RING_ENTRIES ? M4EA_RING_ENTRIES : added;
            ringPos_ = (index + M4EA_RING_ENTRIES - ringLeft_ % M4EA_RING_ENTRIES) % M4EA_RING_ENTRIES;
            output();
            return;
        }
        case State::Proceed:
            proceed();
            return;
        default: return;
        }
    }

    // The coded bytes: the call's buffer first, then the ring's buffers,
    // asking for more (event 0x12) when they are used up.
    void output() {
        uint8_t* mem = m_.mem();
        M4EState* s = st();
        bool ring = rd(mem, M4EA_BUFFER_MODE) != 0;
        uint32_t n = uint32_t(bytes_.size());
        if (pos_ == 0 && ringLeft_ == 0 && !firstDone_) {
            firstDone_ = true;
            uint32_t room = s->outSize;
            if (!ring && n > room) {
                end(M4EA_EVT_ERROR);
                return;
            }
            uint32_t k = n < room ? n : room;
            uint8_t* dst = k ? m_.external(s->outPhys, k) : nullptr;
            if (k && !dst) {
                end(M4EA_EVT_ERROR);
                return;
            }
            if (k) std::memcpy(dst, bytes_.data(), k);
            if (k) filled_.emplace_back(s->outAddr, k);
            pos_ = k;
        }
        while (pos_ < n && ringLeft_ > 0) {
            uint32_t slot = ringPos_;
            uint32_t size = rd(mem, M4EA_RING_SIZE + 4 * slot);
            uint32_t k = n - pos_ < size ? n - pos_ : size;
            uint8_t* dst = k ? m_.external(rd(mem, M4EA_RING_PHYS + 4 * slot), k) : nullptr;
            if (k && !dst) {
                end(M4EA_EVT_ERROR);
                return;
            }
            if (k) std::memcpy(dst, bytes_.data() + pos_, k);
            if (k) filled_.emplace_back(rd(mem, M4EA_RING_VIRT + 4 * slot), k);
            pos_ += k;
            ringPos_ = (ringPos_ + 1) % M4EA_RING_ENTRIES;
            ringLeft_--;
        }
        proceed();
    }

    // With data-synchronised output the blocks filled so far are reported
    // first; then more buffers are asked for, or the picture ends. A report
    // made while the picture still has bytes to come is partial (event 0x11:
    // the M3 leaves the size list standing), the last one of the picture is
    // event 0x13 (the M3 clears the sizes it has handed over).
    void proceed() {
        uint8_t* mem = m_.mem();
        M4EState* s = st();
        if (s->create[15] != 3 && !filled_.empty()) {
            uint32_t k = 0;
            for (; k < filled_.size() && k < M4EA_RING_ENTRIES; k++) {
                wr(mem, M4EA_PUT_ADDRS + 4 * k, filled_[k].first);
                wr(mem, M4EA_PUT_SIZES + 4 * k, filled_[k].second);
            }
            filled_.erase(filled_.begin(), filled_.begin() + k);
            bool partial = pos_ < uint32_t(bytes_.size()) || !filled_.empty();
            s->putCount = k;
            wr(mem, M4EA_SYNC_STATUS, 1);
            state_ = State::WaitPut;
            m_.set_busy(false);
            post(partial ? M4EA_EVT_PUT_PARTIAL : M4EA_EVT_PUT_DATA);
            return;
        }
        filled_.clear();
        uint32_t n = uint32_t(bytes_.size());
        if (pos_ < n) {
            // More buffers, please.
            if (m_.test_option("mpeg4enc.hostile") == 1) wr(mem, M4EA_RING_INDEX, 46);
            wr(mem, M4EA_SYNC_STATUS, 1);
            state_ = State::WaitBuffer;
            m_.set_busy(false);
            post(M4EA_EVT_GET_BUFFER);
            return;
        }
        s->bytesGenerated = n;
        s->codedType = key_ ? 0 : 1;
        s->skipped = 0;
        s->picturesCoded++;
        firstDone_ = false;
        end(M4EA_EVT_END);
    }

    Session* session(const M4EState* s) {
        auto& all = m_.codec_state<Sessions>(kCodecMpeg4Enc);
        uint8_t* work = m_.data_mem(0);
        if (s->picturesCoded != 0 && rd(work, 0) == M4EW_MAGIC) {
            auto it = all.byId.find(rd(work, 4));
            if (it != all.byId.end()) return it->second.get();
        }
        if (!eav().ok) return nullptr;
        auto n = std::make_unique<Session>();
        n->shortHeader = s->create[53] == 1;
        n->width = s->dyn[2];
        n->height = s->dyn[1];
        const AVCodec* codec = eav().find(n->shortHeader ? AV_CODEC_ID_H263 : AV_CODEC_ID_MPEG4);
        n->ctx = codec ? eav().alloc(codec) : nullptr;
        if (!n->ctx) return nullptr;
        AVCodecContext* c = n->ctx;
        int fps = s->dyn[4] >= 1000 ? s->dyn[4] / 1000 : 30;
        c->width = n->width;
        c->height = n->height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, fps};
        c->framerate = AVRational{fps, 1};
        c->gop_size = s->dyn[6] > 0 ? s->dyn[6] : 600;
        c->max_b_frames = 0;
        c->thread_count = 1;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->idct_algo = FF_IDCT_SIMPLE;   // the reconstruction is a standard decoder's
        c->global_quality = FF_QP2LAMBDA * (s->create[23] > 0 ? s->create[23] : 5);
        n->globalHeader = s->headerOnly != 0 && !n->shortHeader;
        if (n->globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (eav().open(c, codec, nullptr) < 0) return nullptr;
        n->frame = eav().frame_alloc();
        n->pkt = eav().pkt_alloc();
        n->frame->format = AV_PIX_FMT_YUV420P;
        n->frame->width = n->width;
        n->frame->height = n->height;
        if (eav().frame_buffer(n->frame, 32) < 0) return nullptr;
        const AVCodec* dc = libav_decoding().find(n->shortHeader ? AV_CODEC_ID_H263 : AV_CODEC_ID_MPEG4);
        n->dec = dc ? eav().alloc(dc) : nullptr;
        if (!n->dec) return nullptr;
        n->dec->thread_count = 1;
        n->dec->export_side_data |= AV_CODEC_EXPORT_DATA_MVS;
        n->dec->idct_algo = FF_IDCT_SIMPLE;
        if (eav().open(n->dec, dc, nullptr) < 0) return nullptr;
        n->decoded = eav().frame_alloc();
        if (!n->decoded) return nullptr;
        uint32_t id = all.next++;
        wr(work, 0, M4EW_MAGIC);
        wr(work, 4, id);
        Session* raw = n.get();
        all.byId[id] = std::move(n);
        return raw;
    }

    // The picture from the input planes into coded bytes.
    bool encode() {
        M4EState* s = st();
        bytes_.clear();
        Session* e = session(s);
        if (!e || s->dyn[2] != e->width || s->dyn[1] != e->height) return false;
        if (s->headerOnly) {
            // The stream headers only (none for H.263, whose pictures carry
            // their own).
            if (e->globalHeader && e->ctx->extradata != nullptr)
                bytes_.assign(e->ctx->extradata, e->ctx->extradata + e->ctx->extradata_size);
            key_ = false;
            return true;
        }
        int W = e->width, H = e->height;
        uint32_t yp = pitch_of(s->codeLuma), cp = pitch_of(s->codeChroma);
        const uint8_t* y = m_.external(s->inLuma + s->regionY * yp + s->regionX, yp * uint32_t(H - 1) + uint32_t(W));
        const uint8_t* c =
            m_.external(s->inChroma + s->regionY / 2 * cp + s->regionX, cp * uint32_t(H / 2 - 1) + uint32_t(W));
        if (!y || !c) return false;
        AVFrame* f = e->frame;
        if (eav().frame_writable(f) < 0) return false;
        for (int r = 0; r < H; r++) std::memcpy(f->data[0] + r * f->linesize[0], y + r * yp, size_t(W));
        for (int r = 0; r < H / 2; r++)
            for (int x = 0; x < W / 2; x++) {
                f->data[1][r * f->linesize[1] + x] = c[r * cp + 2 * x];
                f->data[2][r * f->linesize[2] + x] = c[r * cp + 2 * x + 1];
            }
        bool intra = s->forceIntra != 0;
        f->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        int qp = intra || e->pts % e->ctx->gop_size == 0 ? s->create[23] : s->create[24];
        f->quality = FF_QP2LAMBDA * (qp > 0 ? qp : 5);
        f->pts = e->pts++;
        if (eav().send(e->ctx, f) < 0) return false;
        key_ = false;
        while (eav().receive(e->ctx, e->pkt) == 0) {
            bytes_.insert(bytes_.end(), e->pkt->data, e->pkt->data + e->pkt->size);
            key_ = key_ || (e->pkt->flags & AV_PKT_FLAG_KEY);
            eav().pkt_unref(e->pkt);
        }
        if (!reconstruct(e, s)) return false;
        // What the rate control keeps between pictures.
        if (uint8_t* rc = m_.accel(M4EA_RC_SAVE, M4EA_RC_BYTES)) {
            wr(rc, 0, uint32_t(bytes_.size()));
            wr(rc, 4, uint32_t(qp));
            wr(rc, 8, uint32_t(e->pts));
        }
        wr(m_.data_mem(0), 8, uint32_t(e->pts));
        return true;
    }

    // The coded picture decoded again: the reconstruction into the state's
    // reconstruction buffers (luma at (32, 32), interleaved chroma at
    // (32, 16), their pitch the buffers' code) and, with motion data asked
    // for, the vectors per macroblock.
    bool reconstruct(Session* e, M4EState* s) {
        if (bytes_.empty()) return true;
        AVPacket* pkt = e->pkt;
        // The decoder learns a global header with the first picture.
        std::vector<uint8_t> primed;
        if (e->globalHeader && !e->decoderPrimed && e->ctx->extradata != nullptr) {
            primed.assign(e->ctx->extradata, e->ctx->extradata + e->ctx->extradata_size);
            primed.insert(primed.end(), bytes_.begin(), bytes_.end());
            e->decoderPrimed = true;
        }
        pkt->data = primed.empty() ? bytes_.data() : primed.data();
        pkt->size = int(primed.empty() ? bytes_.size() : primed.size());
        int sent = libav_decoding().send(e->dec, pkt);
        pkt->data = nullptr;
        pkt->size = 0;
        if (sent < 0) return false;
        AVFrame* f = e->decoded;
        if (libav_decoding().receive(e->dec, f) < 0) return false;
        int W = e->width, H = e->height;
        uint32_t lp = pitch_of(s->reconCode[0]), cpitch = pitch_of(s->reconCode[1]);
        uint8_t* y = m_.external(s->reconPhys[0] + 32 * lp + 32, lp * uint32_t(H - 1) + uint32_t(W));
        uint8_t* c = m_.external(s->reconPhys[1] + 16 * cpitch + 32, cpitch * uint32_t(H / 2 - 1) + uint32_t(W));
        bool ok = y && c && f->width == W && f->height == H;
        if (ok) {
            for (int r = 0; r < H; r++) std::memcpy(y + r * lp, f->data[0] + r * f->linesize[0], size_t(W));
            for (int r = 0; r < H / 2; r++)
                for (int x = 0; x < W / 2; x++) {
                    c[r * cpitch + 2 * x] = f->data[1][r * f->linesize[1] + x];
                    c[r * cpitch + 2 * x + 1] = f->data[2][r * f->linesize[2] + x];
                }
        }
        if (ok && s->mvAddr != 0) ok = motion_data(f, s);
        libav_decoding().frame_unref(f);
        return ok;
    }

    // Motion data: per macroblock the number of vectors it was coded with
    // (16-bit: 0 intra, 1 or 4) at mvAddr, and its first vector (16-bit x
    // and y in half pixels) in work buffer 1, which the M3 copies behind.
    bool motion_data(const AVFrame* f, const M4EState* s) {
        uint32_t mbs = s->mbCols * s->mbRows;
        uint8_t* kinds = m_.external(s->mvAddr, 2 * mbs);
        uint8_t* vecs = m_.external(s->workPhys[0], 4 * mbs);
        if (!kinds || !vecs) return false;
        std::vector<uint16_t> count(mbs, 0);
        std::vector<int16_t> mv(2 * size_t(mbs), 0);
        if (const AVFrameSideData* sd = libav_decoding().side_data(f, AV_FRAME_DATA_MOTION_VECTORS)) {
            const auto* v = reinterpret_cast<const AVMotionVector*>(sd->data);
            size_t n = sd->size / sizeof(AVMotionVector);
            for (size_t k = 0; k < n; k++) {
                if (v[k].source >= 0 || v[k].dst_x < 0 || v[k].dst_y < 0) continue;   // backward vectors: none here
                uint32_t mx = uint32_t(v[k].dst_x) / 16, my = uint32_t(v[k].dst_y) / 16;
                if (mx >= s->mbCols || my >= s->mbRows) continue;
                uint32_t at = my * s->mbCols + mx;
                if (count[at]++ == 0) {
                    int scale = v[k].motion_scale > 0 ? v[k].motion_scale : 1;
                    mv[2 * at] = int16_t(v[k].motion_x * 2 / scale);
                    mv[2 * at + 1] = int16_t(v[k].motion_y * 2 / scale);
                }
            }
        }
        std::memcpy(kinds, count.data(), 2 * mbs);
        std::memcpy(vecs, mv.data(), 4 * mbs);
        return true;
    }

    Model& m_;
    uint64_t timer_ = 0;
    State state_ = State::Idle;
    std::vector<uint8_t> bytes_;
    std::vector<std::pair<uint32_t, uint32_t>> filled_;   // caller address and bytes, not yet reported
    uint32_t pos_ = 0, ringLeft_ = 0, ringPos_ = 0;
    bool firstDone_ = false, key_ = false;
};

} // namespace

void register_mpeg4enc_personality() {
    Model::register_personality(kCodecMpeg4Enc, [](Model& m, const ImageHeader&, const ImageHeader&) {
        return std::unique_ptr<Personality>(new Mpeg4EncPersonality(m));
    });
}

} // namespace sim::mvxhd
