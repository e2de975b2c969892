// The accelerator's VP6 decoder personality, at the protocol level
// (INTERFACE.md, "Codec: the VP6 decoder"): it boots on the VP6 images,
// takes command 1, reads the frame the decoder context points at, writes a
// synthetic picture into the output planes and the results into the
// context's copy, and completes with 0xABCD.
#include "vp6dec_accel.h"
#include "vx_personality.h"

namespace sim::mvxhd {

namespace {

class Vp6Personality : public VxPersonality {
public:
    // Booting, the controllers clear their start-up words (what the
    // accelerator's last user left there means nothing to them), then wait
    // for the host to set both and clear them again.
    explicit Vp6Personality(Model& m) : VxPersonality(m, "vp6dec") {
        vx_wr(mem() + VP6A_CONTEXT, VP6C_STARTUP0, 0);
        vx_wr(mem() + VP6A_CONTEXT, VP6C_STARTUP1, 0);
        start_watch();
    }

private:
    bool accepts(uint32_t c) const override { return c == 1; }

    // Once running, the controllers clear the two start-up words the host
    // set while it reloaded them.
    bool watch() override {
        uint8_t* c = mem() + VP6A_CONTEXT;
        if (vx_rd(c, VP6C_STARTUP0) != 0 && vx_rd(c, VP6C_STARTUP1) != 0) {
            vx_wr(c, VP6C_STARTUP0, 0);
            vx_wr(c, VP6C_STARTUP1, 0);
            return false;
        }
        return true;
    }

    void work(uint32_t) override {
        uint8_t* c = mem() + VP6A_CONTEXT;
        uint32_t bytes = vx_rd(c, VP6C_BYTES);
        const uint8_t* in = bytes ? m_.external(vx_rd(c, VP6C_IN_PHYS), bytes) : nullptr;
        uint32_t w = vx_rd(c, VP6C_WIDTH16), h = vx_rd(c, VP6C_HEIGHT16);
        if (w == 0) w = (vx_rd(c, VP6C_MAX_WIDTH) + 15) & ~15u;
        if (h == 0) h = (vx_rd(c, VP6C_MAX_HEIGHT) + 15) & ~15u;
        uint8_t* g = c + VP6C_GEOMETRY;
        vx_wr(g, VP6G_MB_COLS, w / 16);
        vx_wr(g, VP6G_MB_ROWS, h / 16);
        vx_wr(c, VP6C_OUT_WIDTH, w);
        vx_wr(c, VP6C_OUT_HEIGHT, h);
        vx_wr(c, VP6C_CONSUMED, bytes);
        vx_wr(c, VP6C_DECODE_STATUS, 0);
        if (bytes > 0 && in == nullptr) {
            vx_wr(c, VP6C_EXTERR, vx_rd(c, VP6C_EXTERR) | 0x8000u);
        } else if (bytes < 2) {
            // Nothing to decode: the last picture is shown again.
            vx_wr(c, VP6C_DECODE_STATUS, 2);
        } else {
            // Bit 7 of the first byte: 0 a key frame. An inter frame refreshes
            // the reference when the first bit of its range-coded header (the
            // golden-frame flag) is set: the top bit of the byte after the
            // first, or after the two-byte coefficient offset when bit 0 of
            // the first byte is set.
            bool inter = (in[0] & 0x80) != 0;
            uint32_t at = (in[0] & 1) ? 3 : 1;
            bool refresh = !inter || (at < bytes && (in[at] & 0x80) != 0);
            c[VP6C_FRAME_TYPE] = inter ? 1 : 0;
            vx_wr(c, VP6C_REFRESH, refresh ? 1 : 0);
            if (vx_rd(c, VP6C_HEADER_MODE) != 1) {
                uint32_t py = vx_rd(c, VP6C_Y_TILED) ? vx_rd(c, VP6C_Y_PITCH) : vx_rd(g, VP6G_LUMA_WIDTH);
                uint32_t puv = vx_rd(c, VP6C_UV_TILED) ? vx_rd(c, VP6C_UV_PITCH) : vx_rd(g, VP6G_CHROMA_WIDTH);
                if (!vx_write_picture(m_, vx_rd(c, VP6C_Y_PHYS), vx_rd(c, VP6C_UV_PHYS), py, puv, 48, 48, w, h,
                                      vx_hash(in, bytes)))
                    vx_wr(c, VP6C_EXTERR, vx_rd(c, VP6C_EXTERR) | 0x8000u);
            }
        }
        finish(0xABCD);
    }
};

} // namespace

void register_vp6_personality() {
    Model::register_personality(kCodecVp6Dec, [](Model& m, const ImageHeader&, const ImageHeader&) {
        return std::unique_ptr<Personality>(new Vp6Personality(m));
    });
}

} // namespace sim::mvxhd
