// The accelerator's VP7 decoder personality, at the protocol level
// (INTERFACE.md, "Codec: the VP7 decoder"). Besides the picture it keeps a
// session in the decoder state block in ICONT1's data memory and checks it
// against its own count, so a state block that was not restored (or came
// from another stream) is seen.
#include <map>

#include "vp7dec_accel.h"
#include "vx_personality.h"

namespace sim::mvxhd {

namespace {

constexpr uint32_t kStateMagic = 0x53375056u;   // "VP7S"

struct Vp7Sessions {
    std::map<uint32_t, uint32_t> frames;
    uint32_t next = 1;
};

class Vp7Personality : public VxPersonality {
public:
    // Booting, the controllers clear their start-up words (what the
    // accelerator's last user left there means nothing to them), then wait
    // for the host to set both and clear them again.
    explicit Vp7Personality(Model& m) : VxPersonality(m, "vp7dec") {
        vx_wr(mem() + VP7A_CONTEXT, VP7C_STARTUP0, 0);
        vx_wr(mem() + VP7A_CONTEXT, VP7C_STARTUP1, 0);
        start_watch();
    }

private:
    bool accepts(uint32_t c) const override { return c == 1; }

    bool watch() override {
        uint8_t* c = mem() + VP7A_CONTEXT;
        if (vx_rd(c, VP7C_STARTUP0) != 0 && vx_rd(c, VP7C_STARTUP1) != 0) {
            vx_wr(c, VP7C_STARTUP0, 0);
            vx_wr(c, VP7C_STARTUP1, 0);
            return false;
        }
        return true;
    }

    void check_session() {
        uint8_t* s = m_.data_mem(0) + (VP7_STATE_SEQ_OFFSET & 0xFFFFu);
        auto& sessions = m_.codec_state<Vp7Sessions>(kCodecVp7Dec);
        if (vx_rd(s, VP7S_MAGIC) != kStateMagic) {
            vx_wr(s, VP7S_MAGIC, kStateMagic);
            vx_wr(s, VP7S_SESSION, sessions.next++);
            vx_wr(s, VP7S_FRAMES, 0);
        }
        uint32_t id = vx_rd(s, VP7S_SESSION), n = vx_rd(s, VP7S_FRAMES);
        auto it = sessions.frames.find(id);
        if ((it == sessions.frames.end() && n != 0) || (it != sessions.frames.end() && it->second != n))
            m_.set_test_option("vp7.session_mismatch", m_.test_option("vp7.session_mismatch") + 1);
        sessions.frames[id] = n + 1;
        vx_wr(s, VP7S_FRAMES, n + 1);
    }

    void work(uint32_t) override {
        uint8_t* c = mem() + VP7A_CONTEXT;
        check_session();
        uint32_t bytes = vx_rd(c, VP7C_BYTES);
        const uint8_t* in = bytes ? m_.external(vx_rd(c, VP7C_IN_PHYS), bytes) : nullptr;
        uint32_t w = vx_rd(c, VP7C_WIDTH16), h = vx_rd(c, VP7C_HEIGHT16);
        if (w == 0) w = (vx_rd(c, VP7C_MAX_WIDTH) + 15) & ~15u;
        if (h == 0) h = (vx_rd(c, VP7C_MAX_HEIGHT) + 15) & ~15u;
        vx_wr(c, VP7C_MB_COLS, w / 16);
        vx_wr(c, VP7C_MB_ROWS, h / 16);
        vx_wr(c, VP7C_OUT_WIDTH, w);
        vx_wr(c, VP7C_OUT_HEIGHT, h);
        vx_wr(c, VP7C_CONSUMED, bytes);
        vx_wr(c, VP7C_DECODE_STATUS, 0);
        vx_wr(c, VP7C_OUTPUT_FLAG, 1);
        if (bytes > 0 && in == nullptr) {
            vx_wr(c, VP7C_EXTERR, vx_rd(c, VP7C_EXTERR) | 0x8000u);
        } else if (bytes < 3) {
            vx_wr(c, VP7C_DECODE_STATUS, 2);   // no frame tag: the last picture again
        } else {
            // The frame tag: bit 0 clear for a key frame, bits 4-23 the first
            // partition's length (0: a dropped frame, nothing to show). An
            // inter frame refreshes the reference when the first bool of its
            // header is set: bit 7 of the byte after the tag.
            bool inter = (in[0] & 1) != 0;
            uint32_t part = (uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16) >> 4;
            bool refresh = !inter || (bytes > 3 && (in[3] & 0x80) != 0);
            vx_wr(c, VP7C_FRAME_TYPE, inter ? 1 : 0);
            vx_wr(c, VP7C_REFRESH, refresh ? 1 : 0);
            vx_wr(c, VP7C_OUTPUT_FLAG, part != 0 ? 1 : 0);
            if (vx_rd(c, VP7C_HEADER_MODE) != 1 &&
                !vx_write_picture(m_, vx_rd(c, VP7C_Y_PHYS), vx_rd(c, VP7C_UV_PHYS), vx_rd(c, VP7C_Y_PITCH),
                                  vx_rd(c, VP7C_UV_PITCH), 48, 48, w, h, vx_hash(in, bytes)))
                vx_wr(c, VP7C_EXTERR, vx_rd(c, VP7C_EXTERR) | 0x8000u);
        }
        finish(0xABCD);
    }
};

} // namespace

void register_vp7_personality() {
    Model::register_personality(kCodecVp7Dec, [](Model& m, const ImageHeader&, const ImageHeader&) {
        return std::unique_ptr<Personality>(new Vp7Personality(m));
    });
}

} // namespace sim::mvxhd
