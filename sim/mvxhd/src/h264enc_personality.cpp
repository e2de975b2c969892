// The accelerator's H.264 encoder personality: the controllers' side of the
// H.264 encoder's accelerator-memory protocol (sim/mvxhd/INTERFACE.md,
// "Codec: the H.264 encoder"), encoding for real with libx264. One x264
// encoder per stream, found by the session identity in the per-stream block,
// so a stream carries on wherever its per-stream state goes; the encoders
// belong to the model and outlive a personality.
//
// libx264 is opened with dlopen when the first stream needs it. Its entry
// points and the few structures used here are declared below after the
// library's documented interface (x264.h of build 164); the parameter and
// picture records are treated as opaque blocks that the library itself
// initialises, with only the documented fields set.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "board/scheduler.h"
#include "h264enc_accel.h"
#include "h264enc_x264.h"
#include "libav_decoding.h"
#include "mvxhd/mvxhd.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/motion_vector.h>
#include <libavutil/video_enc_params.h>
}

namespace sim::mvxhd {

namespace {

uint32_t rd(const uint8_t* p, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
uint16_t rd16(const uint8_t* p, uint32_t off) {
    uint16_t v;
    std::memcpy(&v, p + off, 2);
    return v;
}
void wr(uint8_t* p, uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }
void wr16(uint8_t* p, uint32_t off, uint16_t v) { std::memcpy(p + off, &v, 2); }

const LibavDecoding& iav() { return libav_decoding(); }

struct Session {
    void* enc = nullptr;
    // Where the stream's per-stream block was copied in from (the
    // instance's save area), 0 when no transfer brought it.
    uint32_t owner = 0;
    int width = 0, height = 0;
    int32_t bitrate = 0;   // the rate control's target now
    int64_t pts = 0;
    int32_t bframes = 0;     // B pictures the library may hold back
    uint32_t fedSeq = 0;     // the last picture of the M3's look-ahead list given to the library
    std::vector<uint8_t> sps, pps;
    AVCodecContext* dec = nullptr;   // opened when macroblock information is first asked for
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    ~Session() {
        if (enc) x264().encoder_close(enc);
        if (frame) iav().frame_free(&frame);
        if (pkt) iav().pkt_free(&pkt);
        if (dec) iav().free_ctx(&dec);
    }
};
// The streams the model encodes. A stream's encoder goes when the stream
// ends: after its drain has coded the last picture the library held, or
// when the instance its block belongs to begins a new stream (MFI_RESET
// or a new instance in the same memory), whose block comes in without a
// session.
struct Sessions {
    std::map<uint32_t, std::unique_ptr<Session>> byId;
    uint32_t next = 1;
};

// A NAL unit (without start code) for the stream.
using Unit = std::vector<uint8_t>;

// Packs a supplemental message from the M3's list of (bit count, value)
// pairs: the first pair is the payload size in bytes; the rest are the
// payload's bits, then the payload's alignment bits.
bool sei_unit(const uint8_t* list, uint8_t payloadType, Unit* out) {
    uint32_t n = list[0];
    if (n < 2 || n > 31) return false;
    uint32_t size = list[2];
    std::vector<uint8_t> bytes(size, 0);
    uint32_t bit = 0;
    auto put = [&](uint32_t v, uint32_t bits) {
        for (uint32_t k = bits; k-- > 0;) {
            if (bit / 8 >= bytes.size()) return;
            if ((v >> k) & 1u) bytes[bit / 8] |= uint8_t(0x80u >> (bit % 8));
            bit++;
        }
    };
    for (uint32_t k = 1; k < n; k++) put(list[1 + 2 * k + 1], list[1 + 2 * k] > 8 ? 8 : list[1 + 2 * k]);
    if (bit % 8) put(1, 1);
    Unit u{0x06, payloadType, uint8_t(size)};
    u.insert(u.end(), bytes.begin(), bytes.end());
    u.push_back(0x80);   // rbsp trailing bits
    // Emulation prevention.
    Unit e;
    int zeros = 0;
    for (uint8_t b : u) {
        if (zeros >= 2 && b <= 3) {
            e.push_back(3);
            zeros = 0;
        }
        e.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    *out = e;
    return true;
}

class H264EncPersonality : public Personality {
public:
    explicit H264EncPersonality(Model& m) : m_(m) {
        // The controllers start: they replace the load marks of the handshake words.
        if (uint8_t* p = m_.accel(H264E_PICTURE, 1012)) {
            wr(p, H264EP_HANDSHAKE, 0);
            wr(p, H264EP_HANDSHAKE2, 0);
        }
    }
    ~H264EncPersonality() override {
        if (timer_) m_.clock().timer_cancel(timer_);
    }
    const char* name() const override { return "h264enc"; }
    void command(Model& m, uint32_t value) override {
        if (value == H264E_CMD_START) {
            phase_ = Phase::Waiting;
            tries_ = 0;
            arm(m.picture_cost_ns());
        } else if (value == H264E_CMD_BLOCKS && phase_ == Phase::Blocks) {
            uint8_t* x = m_.mem() + H264E_EXCHANGE;
            used_ = 0;
            left_ = rd(x, H264EX_SIZES + 4 * cur_block(x));
            phase_ = Phase::Writing;
            arm(1000);
        } else if (value == H264E_CMD_ROWS && phase_ == Phase::Rows) {
            rows_ += rd(m_.mem() + H264E_EXCHANGE, H264EX_ROWS);
            phase_ = Phase::Reading;
            arm(1000);
        }
    }

private:
    enum class Phase { Idle, Waiting, Reading, Rows, Writing, Blocks };

    void arm(uint64_t ns) {
        if (timer_) m_.clock().timer_cancel(timer_);
        m_.set_busy(true);
        timer_ = m_.clock().timer_add(m_.clock().now_ns() + ns, &H264EncPersonality::fire, this);
    }
    static void fire(void* arg) { static_cast<H264EncPersonality*>(arg)->step(); }

    uint32_t cur_block(const uint8_t* x) { return (uint32_t(x[H264EX_RING]) + used_) % 16u; }

    void post(uint32_t msg) {
        m_.set_busy(false);
        m_.post_message(msg, 0);
    }

    void step() {
        timer_ = 0;
        uint8_t* mem = m_.mem();
        uint8_t* pa = mem + H264E_PICTURE;
        switch (phase_) {
        case Phase::Waiting:
            // The picture starts once the M3 has set the handshake word to 2.
            if (rd(pa, H264EP_HANDSHAKE) != 2) {
                if (++tries_ < 1000) arm(100000);
                else m_.set_busy(false), phase_ = Phase::Idle;
                return;
            }
            rows_ = 0;
            bytes_.clear();
            unitStart_.clear();
            parts_.clear();
            written_ = 0;
            phase_ = Phase::Reading;
            [[fallthrough]];
        case Phase::Reading: {
            uint32_t height = rd16(pa, H264EP_HEIGHT);
            bool rowMode = rd(pa, H264EP_CREATE + 56) == 2;   // input data mode
            if (rowMode && rd(pa, H264EP_LUMA) != 0 && rows_ < height) {
                phase_ = Phase::Rows;
                post(H264E_MSG_ROWS);
                return;
            }
            encode(mem, pa);
            report_idx_ = mem[H264E_EXCHANGE + H264EX_INDEX] & 1u;
            used_ = 0;
            left_ = rd(mem + H264E_EXCHANGE, H264EX_LEFT);
            written_ = 0;
            phase_ = Phase::Writing;
            [[fallthrough]];
        }
        case Phase::Writing:
            write(mem, pa);
            return;
        default:
            return;
        }
    }

    Session* session(uint8_t* st, const uint8_t* pa) {
        auto& all = m_.codec_state<Sessions>(0x264E);
        const uint32_t from = m_.copied_in_from(H264E_STREAM);
        if (rd(st, H264ES_SESSION_MAGIC) == H264ES_MAGIC) {
            auto it = all.byId.find(rd(st, H264ES_SESSION));
            if (it != all.byId.end()) {
                if (from) it->second->owner = from;
                return it->second.get();
            }
        }
        // A new stream: the one its instance encoded before has ended.
        if (from)
            for (auto it = all.byId.begin(); it != all.byId.end();)
                it = it->second->owner == from ? all.byId.erase(it) : std::next(it);
        if (!x264().ok) return nullptr;
        auto s = std::make_unique<Session>();
        s->owner = from;
        s->width = rd16(pa, H264EP_WIDTH);
        s->height = rd16(pa, H264EP_HEIGHT);
        int32_t fps = int32_t(rd(pa, H264EP_DYNAMIC + 16)), unit = int32_t(rd(pa, 204));
        X264Settings set{s->width, s->height, fps, unit, int32_t(rd(pa, H264EP_DYNAMIC + 20)),
                         int32_t(rd(pa, H264EP_CREATE + 52)), int32_t(rd(pa, H264EP_CREATE + 48))};
        slices_and_filter(pa, s->width, s->height, &set);
        // B pictures with an inter-frame interval above 1 (never in the baseline profile).
        int32_t interval = int32_t(rd(pa, H264EP_DYNAMIC + 40)), intra = int32_t(rd(pa, H264EP_DYNAMIC + 24));
        set.bframes = set.profile != 66 && interval > 1 && intra != 1 ? interval - 1 : 0;
        s->bframes = set.bframes;
        s->enc = x264_open(set);
        if (!s->enc) return nullptr;
        s->bitrate = set.bitrate;
        X264Nal* nal = nullptr;
        int n = 0;
        if (x264().encoder_headers(s->enc, &nal, &n) >= 0) {
            for (int k = 0; k < n; k++) {
                Unit u = strip(nal[k]);
                if (nal[k].type == 7) s->sps = u;
                if (nal[k].type == 8) s->pps = u;
            }
        }
        uint32_t id = all.next++;
        wr(st, H264ES_SESSION_MAGIC, H264ES_MAGIC);
        wr(st, H264ES_SESSION, id);
        Session* raw = s.get();
        all.byId[id] = std::move(s);
        first_ = true;
        return raw;
    }

    // The slice-coding and deblocking groups in force (the creation record's
    // copy in the picture area): slices by macroblocks (mode 1), by bytes
    // (mode 2) or by macroblock rows (mode 3); the loop filter on (control
    // 0), off (1) or on with the offsets given. Control 2 (off across slice
    // edges only) is coded as on: the library filters slice edges always.
    static void slices_and_filter(const uint8_t* pa, int width, int height, X264Settings* set) {
        const uint8_t* c = pa + H264EP_CREATE;
        uint32_t cols = uint32_t(width + 15) / 16, mbs = cols * (uint32_t(height + 15) / 16);
        uint16_t count = rd16(c, 170);
        switch (c[169]) {
        case 1: set->sliceMaxMbs = count >= 6 && count <= mbs ? count : 0; break;
        case 2: set->sliceMaxBytes = count >= 256 ? count : 0; break;
        case 3: set->sliceMaxMbs = c[175] > 0 ? int32_t(c[175] * cols) : 0; break;
        default: break;
        }
        uint8_t control = c[179];
        int8_t alpha = int8_t(c[180]), beta = int8_t(c[181]);
        set->deblock = control != 1;
        set->deblockAlpha = alpha / 2;
        set->deblockBeta = beta / 2;
    }

    static Unit strip(const X264Nal& n) {
        const uint8_t* p = n.payload;
        int size = n.payloadSize;
        int skip = (size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) ? 4 : (size >= 3 && p[2] == 1) ? 3 : 0;
        return Unit(p + skip, p + size);
    }

    // Encodes the M3's picture into the units of this call.
    void encode(uint8_t* mem, uint8_t* pa) {
        units_.clear();
        result_ = 0;
        uint8_t* st = mem + H264E_STREAM;
        first_ = false;
        Session* s = session(st, pa);
        if (!s) {
            result_ = 2;
            return;
        }
        uint8_t type = pa[H264EP_TYPE];
        bool headerOnly = pa[H264EP_HEADER_ONLY] != 0;
        bool idr = pa[H264EP_IDR] != 0;
        uint16_t masks[5];
        for (uint32_t k = 0; k < 5; k++) masks[k] = rd16(pa, H264EP_CREATE + 158 + 2 * k);
        uint16_t mask = first_ ? uint16_t(masks[0] | (idr ? masks[1] : 0)) : idr ? masks[1] : type >= 2 ? masks[2] : masks[3];
        if (headerOnly) mask = masks[0];
        if (mask & (1u << 9)) units_.push_back(Unit{0x09, 0xF0});
        if ((mask & (1u << 7)) || first_) units_.push_back(s->sps);
        if ((mask & (1u << 8)) || first_) units_.push_back(s->pps);
        Unit sei;
        if (idr && sei_unit(pa + H264EP_SEI_PACKING, 45, &sei)) units_.push_back(sei);
        if (idr && sei_unit(pa + H264EP_SEI_STEREO, 21, &sei)) units_.push_back(sei);
        if (headerOnly) return;
        // A new target from the M3's dynamic parameters reaches the rate
        // control before this picture.
        const int32_t target = int32_t(rd(pa, H264EP_DYNAMIC + 20));
        if (target != s->bitrate && x264_retarget(s->enc, target)) s->bitrate = target;
        // The input planes.
        uint32_t ox = rd(pa, H264EP_ORIGIN_X), oy = rd(pa, H264EP_ORIGIN_Y);
        auto pitch = [](uint32_t code, bool chroma) -> uint32_t {
            if (code == 0x4000u) return 16384;
            if (code == 0x8000u) return chroma ? 32768u : 16384u;
            return code;
        };
        uint32_t yp = pitch(rd(pa, H264EP_LUMA_CODE), false), cp = pitch(rd(pa, H264EP_CHROMA_CODE), true);
        uint32_t W = uint32_t(s->width), H = uint32_t(s->height);
        uint8_t* y = m_.external(rd(pa, H264EP_LUMA) + oy * yp + ox, yp * (H - 1) + W);
        uint8_t* c = m_.external(rd(pa, H264EP_CHROMA) + (oy / 2) * cp + ox, cp * (H / 2 - 1) + W);
        if (!y || !c || yp < W || cp < W) {
            result_ = 4;
            return;
        }
        // The pictures for the library, in display order: those of the M3's
        // look-ahead list not given yet (the library holds B pictures back
        // until their anchor has come, and hands pictures out in coding
        // order), until one comes out. Without a list, the picture to code.
        auto x264_type = [&](uint8_t m3) {
            return m3 == 3 ? kTypeIdr : m3 == 2 ? kTypeI : (m3 == 1 && s->bframes > 0) ? kTypeB : kTypeP;
        };
        struct Feed {
            uint8_t *y, *c;
            int32_t type;
            uint32_t seq;
        };
        std::vector<Feed> feed;
        const uint8_t* la = mem + H264E_LOOKAHEAD;
        uint32_t listed = rd(la, 0);
        if (listed > 0 && listed <= H264E_LOOKAHEAD_ENTRIES) {
            for (uint32_t k = 0; k < listed; k++) {
                const uint8_t* e = la + 4 + k * H264E_LOOKAHEAD_ENTRY;
                uint32_t seq = rd(e, 0);
                if (seq <= s->fedSeq) continue;
                uint8_t* ly = m_.external(rd(e, 4) + oy * yp + ox, yp * (H - 1) + W);
                uint8_t* lc = m_.external(rd(e, 8) + (oy / 2) * cp + ox, cp * (H / 2 - 1) + W);
                if (!ly || !lc) {
                    result_ = 4;
                    return;
                }
                feed.push_back(Feed{ly, lc, x264_type(e[12]), seq});
            }
        } else {
            feed.push_back(Feed{y, c, idr ? kTypeIdr : x264_type(type == 1 ? 0 : type), 0});
        }
        alignas(8) uint8_t picIn[kPictureSize] = {}, picOut[kPictureSize] = {};
        const X264& x = x264();
        X264Nal* nal = nullptr;
        int n = 0;
        for (const Feed& f : feed) {
            x.picture_init(picIn);
            std::memcpy(picIn + kPictureType, &f.type, 4);
            int64_t pts = s->pts++;
            std::memcpy(picIn + kPicturePts, &pts, 8);
            X264Image img{kCspNv12, 2, {int(yp), int(cp), 0, 0}, {f.y, f.c, nullptr, nullptr}};
            std::memcpy(picIn + kPictureImage, &img, sizeof img);
            if (x.encoder_encode(s->enc, &nal, &n, picIn, picOut) < 0) {
                result_ = 8;
                return;
            }
            if (f.seq) s->fedSeq = f.seq;
            if (n > 0) break;
        }
        // Nothing new came (the drain): the next picture the library holds.
        if (n == 0 && x.encoder_encode(s->enc, &nal, &n, nullptr, picOut) < 0) n = 0;
        if (n == 0) {
            result_ = 8;
            return;
        }
        int32_t coded;
        std::memcpy(&coded, picOut + kPictureType, 4);
        wr(pa, H264EP_CODED_TYPE, coded == kTypeIdr ? 3u : coded == kTypeI ? 2u : coded == kTypeP ? 0u
                                  : (coded == kTypeB || coded == kTypeBref) ? 1u : 0xFFFFFFFFu);
        for (int k = 0; k < n; k++) {
            // Parameter sets and x264's own messages are left to the header masks.
            if (nal[k].type == 6 || nal[k].type == 7 || nal[k].type == 8 || nal[k].type == 9) continue;
            units_.push_back(strip(nal[k]));
        }
        if (rd(pa, H264EP_MBINFO) != 0 && !mb_info(s, pa)) result_ |= 2;
        // Pictures coded in this stream, in ICONT2's per-stream data memory.
        uint8_t* d = m_.data_mem(1);
        wr(d, 0, rd(d, 0) + 1);
        wr(st, H264ES_PICTURES, rd(st, H264ES_PICTURES) + 1);
        m_.count_picture();
        // The drain coded the last picture: nothing of the M3's list is
        // left to give and the library holds none. The stream has ended
        // (a call after it fails on the M3); its encoder goes, and the block
        // names no stream any more.
        bool left = false;
        if (listed > 0 && listed <= H264E_LOOKAHEAD_ENTRIES)
            for (uint32_t k = 0; k < listed && !left; k++)
                left = rd(la + 4 + k * H264E_LOOKAHEAD_ENTRY, 0) > s->fedSeq;
        if (pa[H264EP_DRAIN] != 0 && !left && x.encoder_delayed_frames && x.encoder_delayed_frames(s->enc) == 0) {
            m_.codec_state<Sessions>(0x264E).byId.erase(rd(st, H264ES_SESSION));
            wr(st, H264ES_SESSION_MAGIC, 0);
            wr(st, H264ES_SESSION, 0);
        }
    }

    // The macroblock information of the picture just coded: per macroblock
    // the number of vectors it has (16-bit: 0 intra, 1 to 16) in the first
    // section and its quantiser (16-bit) in the second, both written into
    // the caller's buffer; the motion data into accelerator memory at
    // H264E_MOTION, 8 bytes a macroblock (16-bit x and y in quarter pixels
    // of its first vector, the reference index, 0 for intra macroblocks -1,
    // the vector count), which the M3 copies behind for P pictures.
    bool mb_info(Session* s, const uint8_t* pa) {
        const LibavDecoding& a = iav();
        if (!a.ok) return false;
        if (!s->dec) {
            const AVCodec* c = a.find(AV_CODEC_ID_H264);
            s->dec = c ? a.alloc(c) : nullptr;
            if (!s->dec) return false;
            s->dec->thread_count = 1;
            s->dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
            s->dec->export_side_data |= AV_CODEC_EXPORT_DATA_MVS | AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
            if (a.open(s->dec, c, nullptr) < 0) return false;
            s->pkt = a.pkt_alloc();
            s->frame = a.frame_alloc();
            if (!s->pkt || !s->frame) return false;
        }
        // The picture's slices behind the stream's parameter sets, as Annex B.
        std::vector<uint8_t> au;
        auto add = [&](const Unit& u) {
            au.insert(au.end(), {0, 0, 0, 1});
            au.insert(au.end(), u.begin(), u.end());
        };
        add(s->sps);
        add(s->pps);
        for (const Unit& u : units_)
            if (!u.empty() && ((u[0] & 0x1F) == 1 || (u[0] & 0x1F) == 5)) add(u);
        au.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        s->pkt->data = au.data();
        s->pkt->size = int(au.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        int sent = a.send(s->dec, s->pkt);
        s->pkt->data = nullptr;
        s->pkt->size = 0;
        if (sent < 0 || a.receive(s->dec, s->frame) < 0) return false;
        uint32_t cols = uint32_t(s->width + 15) / 16, mbs = cols * (uint32_t(s->height + 15) / 16);
        std::vector<uint16_t> count(mbs, 0), qp(mbs, 0);
        std::vector<int16_t> motion(4 * size_t(mbs), 0);
        for (uint32_t k = 0; k < mbs; k++) motion[4 * k + 2] = -1;
        if (const AVFrameSideData* sd = a.side_data(s->frame, AV_FRAME_DATA_MOTION_VECTORS)) {
            const auto* v = reinterpret_cast<const AVMotionVector*>(sd->data);
            for (size_t k = 0; k < sd->size / sizeof(AVMotionVector); k++) {
                if (v[k].source >= 0 || v[k].dst_x < 0 || v[k].dst_y < 0) continue;
                uint32_t at = uint32_t(v[k].dst_y) / 16 * cols + uint32_t(v[k].dst_x) / 16;
                if (uint32_t(v[k].dst_x) / 16 >= cols || at >= mbs) continue;
                if (count[at]++ == 0) {
                    int scale = v[k].motion_scale > 0 ? v[k].motion_scale : 1;
                    motion[4 * at] = int16_t(v[k].motion_x * 4 / scale);
                    motion[4 * at + 1] = int16_t(v[k].motion_y * 4 / scale);
                    motion[4 * at + 2] = 0;
                }
                motion[4 * at + 3] = int16_t(count[at]);
            }
        }
        if (const AVFrameSideData* sd = a.side_data(s->frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS)) {
            auto* par = reinterpret_cast<const AVVideoEncParams*>(sd->data);
            for (uint32_t k = 0; k < par->nb_blocks; k++) {
                auto* b = reinterpret_cast<const AVVideoBlockParams*>(sd->data + par->blocks_offset + k * par->block_size);
                uint32_t at = uint32_t(b->src_y) / 16 * cols + uint32_t(b->src_x) / 16;
                if (b->src_x >= 0 && b->src_y >= 0 && at < mbs) qp[at] = uint16_t(par->qp + b->delta_qp);
            }
        }
        a.frame_unref(s->frame);
        uint8_t* s0 = m_.external(rd(pa, H264EP_MBINFO), 2 * mbs);
        uint8_t* s1 = m_.external(rd(pa, H264EP_MBINFO + 4), 2 * mbs);
        uint8_t* md = m_.accel(H264E_MOTION, H264E_MOTION_BYTES(mbs));
        if (!s0 || !s1 || !md) return false;
        std::memcpy(s0, count.data(), 2 * mbs);
        std::memcpy(s1, qp.data(), 2 * mbs);
        std::memset(md, 0, H264E_MOTION_BYTES(mbs));
        std::memcpy(md, motion.data(), 8 * mbs);
        return true;
    }

    // Writes the units into the output blocks, asking for blocks when the
    // current ones are full, and reports each part written (message 19).
    void write(uint8_t* mem, uint8_t* pa) {
        uint8_t* x = mem + H264E_EXCHANGE;
        bool bare = pa[H264EP_CREATE + 177] == 1;
        if (bytes_.empty() && written_ == 0) {
            for (const Unit& u : units_) {
                unitStart_.push_back(uint32_t(bytes_.size()));
                if (!bare) bytes_.insert(bytes_.end(), {0, 0, 0, 1});
                bytes_.insert(bytes_.end(), u.begin(), u.end());
            }
            unitStart_.push_back(uint32_t(bytes_.size()));
        }
        while (written_ < bytes_.size()) {
            if (left_ == 0) {
                uint32_t avail = rd(x, H264EX_AVAIL);
                if (used_ + 1 < avail) {
                    used_++;
                    left_ = rd(x, H264EX_SIZES + 4 * cur_block(x));
                    continue;
                }
                if (!report(x)) return;
                phase_ = Phase::Blocks;
                post(H264E_MSG_BLOCKS);
                return;
            }
            uint32_t b = cur_block(x);
            uint32_t start = rd(x, H264EX_PHYS + 4 * b), size = rd(x, H264EX_SIZES + 4 * b);
            if (left_ > size) left_ = size;
            uint32_t pos = start + size - left_;
            // Up to the end of the block or of the current unit.
            uint32_t unitEnd = 0;
            for (uint32_t u : unitStart_)
                if (u > written_) {
                    unitEnd = u;
                    break;
                }
            uint32_t n = unitEnd - uint32_t(written_);
            if (n > left_) n = left_;
            uint8_t* dst = m_.external(pos, n);
            if (!dst) {
                result_ = 4;
                break;
            }
            std::memcpy(dst, bytes_.data() + written_, n);
            parts_.emplace_back(pos, n);
            written_ += n;
            left_ -= n;
            wr(x, H264EX_LEFT, left_);
            end_ = pos + n;
        }
        if (!report(x)) return;
        uint32_t hostile = m_.test_option("h264enc.hostile");
        wr(pa, H264EP_BYTES, uint32_t(bytes_.size()));
        wr(pa, H264EP_OUTPOS, bytes_.empty() ? rd(x, H264EX_PHYS + 4 * cur_block(x)) + rd(x, H264EX_SIZES + 4 * cur_block(x)) - left_ : end_);
        wr(pa, H264EP_FILLER, m_.test_option("h264enc.filler"));
        wr(pa, H264EP_RESULT, hostile == 3 ? 0x99u : result_);
        wr(pa, H264EP_EXTRA1, 0);
        wr(pa, H264EP_EXTRA2, uint32_t(bytes_.size()) * 8u);
        bytes_.clear();
        unitStart_.clear();
        phase_ = Phase::Idle;
        Hostile h = m_.hostile();
        m_.set_busy(false);
        // A test option: the accelerator stays busy for that many standby reads.
        if (uint32_t n = m_.test_option("h264enc.busy_after")) m_.arm_standby_busy(int(n));
        if (h == Hostile::NoCompletion) return;
        m_.post_message(h == Hostile::Unknown ? 0x1234u : H264E_MSG_DONE, 0);
    }

    // The parts written since the last report, into the report record at
    // the model's index (test options write impossible records).
    bool report(uint8_t* x) {
        if (parts_.empty()) return true;
        uint32_t rec = H264EX_RECORDS + report_idx_ * H264EX_RECORD_SIZE;
        uint32_t hostile = m_.test_option("h264enc.hostile");
        uint32_t n = uint32_t(parts_.size());
        if (n > H264ER_MAX_UNITS) n = H264ER_MAX_UNITS;
        for (uint32_t k = 0; k < n; k++) {
            wr(x, rec + H264ER_STARTS + 4 * k, parts_[k].first);
            wr(x, rec + H264ER_SIZES + 4 * k, parts_[k].second);
        }
        if (hostile == 1) wr(x, rec + H264ER_STARTS, 0x10u);
        wr16(x, rec, 0);
        wr16(x, rec + H264ER_COUNT, uint16_t(hostile == 2 ? H264ER_MAX_UNITS : n - 1));
        parts_.clear();
        report_idx_ ^= 1u;
        m_.post_message(H264E_MSG_UNITS, 0);
        return true;
    }

    Model& m_;
    uint64_t timer_ = 0;
    Phase phase_ = Phase::Idle;
    int tries_ = 0;
    uint32_t rows_ = 0;
    bool first_ = false;
    uint32_t result_ = 0;
    std::vector<Unit> units_;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> unitStart_;
    std::vector<std::pair<uint32_t, uint32_t>> parts_;
    size_t written_ = 0;
    uint32_t left_ = 0, used_ = 0, end_ = 0, report_idx_ = 0;
};

} // namespace

size_t h264enc_sessions(Model& m) { return m.codec_state<Sessions>(0x264E).byId.size(); }

void register_h264enc_personality() {
    Model::register_personality(0x264E, [](Model& m, const ImageHeader&, const ImageHeader&) {
        return std::unique_ptr<Personality>(new H264EncPersonality(m));
    });
}

} // namespace sim::mvxhd
