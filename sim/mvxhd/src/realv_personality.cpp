// The accelerator's RealVideo decoder personality, at the protocol level
// (INTERFACE.md, "Codec: the RealVideo decoder"), and its recovery
// personality (ICONT2 with the recovery program), which answers only the
// recovery command 0xABCA.
#include "realvdec_accel.h"
#include "vx_personality.h"

namespace sim::mvxhd {

namespace {

constexpr uint32_t kRecoveryVariant = 0x7F;

struct RvCounts {
    uint32_t pictures = 0;
};

class RealVPersonality : public VxPersonality {
public:
    explicit RealVPersonality(Model& m) : VxPersonality(m, "realvdec") { start_watch(); }

private:
    bool accepts(uint32_t c) const override { return c == 1; }

    // Once running, the controllers clear their start-up flags, after the
    // host took its requests back.
    bool watch() override {
        uint8_t* c = mem() + RVA_CONTEXT;
        if (vx_rd(c, RVC_REQUEST0) == 0 && vx_rd(c, RVC_REQUEST1) == 0) {
            vx_wr(c, RVC_FLAG0, 0);
            vx_wr(c, RVC_FLAG1, 0);
            return false;
        }
        return true;
    }

    void work(uint32_t) override {
        uint8_t* c = mem() + RVA_CONTEXT;
        vx_wr(c, RVC_FLAG0, 0);
        vx_wr(c, RVC_FLAG1, 0);
        uint32_t bytes = vx_rd(c, RVC_BYTES);
        const uint8_t* in = bytes ? m_.external(vx_rd(c, RVC_IN_PHYS), bytes) : nullptr;
        uint32_t w = (vx_rd(c, RVC_MAX_WIDTH) + 15) & ~15u, h = (vx_rd(c, RVC_MAX_HEIGHT) + 15) & ~15u;
        vx_wr(c, RVC_DECODED_WIDTH, w);
        vx_wr(c, RVC_DECODED_HEIGHT, h);
        vx_wr(c, RVC_FRAME_WIDTH, w);
        vx_wr(c, RVC_FRAME_HEIGHT, h);
        vx_wr(c, RVC_CONSUMED, bytes);
        uint32_t err = 0;
        if (in == nullptr) {
            err = 0x8000u;
        } else {
            // The slice header's picture type: bits 6-5 of the first byte
            // (RealVideo 9, after the marker bit), bits 4-3 (RealVideo 8,
            // after three bits); 0 and 1 intra, 2 inter, 3 bidirectional.
            uint32_t t = vx_rd(c, RVC_VERSION) == 9 ? (in[0] >> 5) & 3u : (in[0] >> 3) & 3u;
            vx_wr(c, RVC_FRAME_TYPE, t == 1 ? 0 : t);
            if (!vx_write_picture(m_, vx_rd(c, RVC_Y_PHYS), vx_rd(c, RVC_UV_PHYS), vx_rd(c, RVC_Y_PITCH),
                                  vx_rd(c, RVC_UV_PITCH), 32, 32, w, h, vx_hash(in, bytes)))
                err = 0x8000u;
        }
        // Test options: concealment at the N-th picture, another completion code.
        uint32_t n = ++m_.codec_state<RvCounts>(kCodecRealVDec).pictures;
        if (n == m_.test_option("realv.conceal_picture")) err |= 0x200u | 0x2000000u;
        vx_wr(c, RVC_EXTERR, err);
        uint32_t code = m_.test_option("realv.code");
        finish(code != 0 ? code : 0xABCD);
    }
};

class RealVRecovery : public VxPersonality {
public:
    explicit RealVRecovery(Model& m) : VxPersonality(m, "realvdec-recovery") { start_watch(); }

private:
    bool accepts(uint32_t c) const override { return c == 0xABCA; }
    // Booted: the recovery word goes back to 0.
    bool watch() override {
        uint8_t* c = mem() + RVA_CONTEXT;
        if (vx_rd(c, RVC_FLAG1) == 1) {
            vx_wr(c, RVC_FLAG1, 0);
            return false;
        }
        return true;
    }
    // Ends once the host asked it to stop, clearing the request.
    void work(uint32_t) override {
        if (vx_rd(mem(), RVA_STOP) != 1) {
            again();
            return;
        }
        vx_wr(mem(), RVA_STOP, 0);
        finish(0xABCD);
    }
};

} // namespace

void register_realv_personality() {
    Model::register_personality(kCodecRealVDec, [](Model& m, const ImageHeader&, const ImageHeader& seq1) {
        if (seq1.variant == kRecoveryVariant) return std::unique_ptr<Personality>(new RealVRecovery(m));
        return std::unique_ptr<Personality>(new RealVPersonality(m));
    });
}

} // namespace sim::mvxhd
