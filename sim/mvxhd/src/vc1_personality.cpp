// The accelerator's VC-1 decoder personality, at the protocol level
// (INTERFACE.md, "Codec: the VC-1 decoder"), and its concealment
// personality (ICONT1 with the concealment stub), which answers only the
// concealment command 4. Like the decoder's controllers it keeps the
// display order and the free ids in the decoder context, and a session
// there that it checks against its own count, so a context that was not
// restored after another user had the accelerator is seen.
#include <map>

#include "vc1vdec_accel.h"
#include "vx_personality.h"

namespace sim::mvxhd {

namespace {

constexpr uint32_t kConcealVariant = 0xC0;
constexpr uint32_t kPadX = 32, kPadY = 40;

struct Vc1State {
    std::map<uint32_t, uint32_t> frames;   // pictures of each session
    uint32_t next = 1;
    uint32_t pictures = 0;
};

// Bits of a byte string, most significant first.
struct Bits {
    const uint8_t* p;
    uint32_t n, at = 0;
    uint32_t get(uint32_t k) {
        uint32_t v = 0;
        for (uint32_t j = 0; j < k; j++, at++) v = v << 1 | (at / 8 < n ? (p[at / 8] >> (7 - at % 8)) & 1u : 0u);
        return v;
    }
};

// The offset just past the next start code 00 00 01 `code` at or after
// `from`, or 0 when there is none.
uint32_t find_start(const uint8_t* p, uint32_t n, uint32_t from, uint8_t code) {
    for (uint32_t k = from; k + 4 <= n; k++)
        if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1 && p[k + 3] == code) return k + 4;
    return 0;
}

class Vc1Personality : public VxPersonality {
public:
    explicit Vc1Personality(Model& m) : VxPersonality(m, "vc1vdec") { start_watch(); }

private:
    uint8_t* ctx() { return mem() + VC1A_CONTEXT; }
    uint32_t get(uint32_t off) { return vx_rd(ctx(), off); }
    void set(uint32_t off, uint32_t v) { vx_wr(ctx(), off, v); }

    bool accepts(uint32_t c) const override { return c == 2; }

    // Both programs started.
    bool watch() override {
        mem()[VC1A_BOOT1] = 1;
        mem()[VC1A_BOOT2] = 1;
        return false;
    }

    void check_session() {
        auto& st = m_.codec_state<Vc1State>(kCodecVc1VDec);
        if (get(VC1C_SESSION) != VC1_SESSION_MAGIC) {
            set(VC1C_SESSION, VC1_SESSION_MAGIC);
            set(VC1C_SESSION + 4, st.next++);
            set(VC1C_SESSION + 8, 0);
        }
        uint32_t id = get(VC1C_SESSION + 4), n = get(VC1C_SESSION + 8);
        auto it = st.frames.find(id);
        if ((it == st.frames.end() && n != 0) || (it != st.frames.end() && it->second != n))
            m_.set_test_option("vc1.session_mismatch", m_.test_option("vc1.session_mismatch") + 1);
        st.frames[id] = n + 1;
        set(VC1C_SESSION + 8, n + 1);
    }

    void set_free(std::initializer_list<uint32_t> ids) {
        uint32_t k = 0;
        for (uint32_t v : ids)
            if (v != 0 && k < 4) set(VC1C_FREE_IDS + 4 * k++, v);
        for (; k < 4; k++) set(VC1C_FREE_IDS + 4 * k, 0);
    }

    void show(uint32_t id, uint32_t y, uint32_t uv, uint32_t type, uint32_t status) {
        set(VC1C_OUTPUT_ID, id);
        set(VC1C_DISPLAY, id != 0 ? 1 : 0);
        set(VC1C_OUT_Y, y);
        set(VC1C_OUT_UV, uv);
        set(VC1C_OUT_TYPE, type);
        set(VC1C_OUT_STATUS, status);
    }

    // The held reference and every reference go out.
    void flush() {
        uint32_t held = get(VC1C_HELD), r0 = get(VC1C_REF0), r1 = get(VC1C_REF1);
        show(held, get(VC1C_HELD_Y), get(VC1C_HELD_UV), get(VC1C_HELD_TYPE), get(VC1C_HELD_STATUS));
        set_free({r0, r1 != r0 ? r1 : 0u, held != r0 && held != r1 ? held : 0u});
        for (uint32_t off : {VC1C_HELD, VC1C_REF0, VC1C_REF1}) set(off, 0);
        set(VC1C_CONSUMED, 0);
    }

    // The sequence header (advanced profile): profile 2 bits, level 3,
    // chroma format 2, frame and bit-rate quantizers 3 and 5, post-processing
    // 1, coded width and height 12 bits each (half the size, minus 1),
    // pull-down 1, interlace 1.
    void sequence_header(const uint8_t* p, uint32_t n) {
        Bits b{p, n};
        b.get(2 + 3 + 2 + 3 + 5 + 1);
        uint32_t w = (b.get(12) + 1) * 2, h = (b.get(12) + 1) * 2;
        b.get(1);
        set(VC1C_SEQ_INTERLACE, b.get(1));
        set(VC1C_WIDTH, w);
        set(VC1C_HEIGHT, h);
    }

    // The picture header: the frame-coding mode when the sequence is
    // interlaced (0 progressive, 10 interlaced frame, 11 fields), then the
    // picture type (110 I, 0 P, 10 B, 1110 BI, 1111 skipped) or, for
    // fields, the 3-bit pair of field types, the first one counted.
    uint32_t picture_type(const uint8_t* p, uint32_t n, uint32_t* interlace) {
        Bits b{p, n};
        *interlace = 0;
        if (get(VC1C_SEQ_INTERLACE) && b.get(1)) *interlace = b.get(1) ? 2 : 1;
        if (*interlace == 2) {
            static const uint32_t kFields[8] = {0, 0, 1, 1, 2, 2, 3, 3};
            return kFields[b.get(3)];
        }
        if (b.get(1) == 0) return 1;
        if (b.get(1) == 0) return 2;
        if (b.get(1) == 0) return 0;
        return b.get(1) == 0 ? 3 : 4;
    }

    void work(uint32_t) override {
        if (mem()[VC1A_START] != 1) {
            again();
            return;
        }
        mem()[VC1A_START] = 0;
        check_session();
        uint32_t n = ++m_.codec_state<Vc1State>(kCodecVc1VDec).pictures;
        uint32_t code = m_.test_option("vc1.code");
        code = code != 0 ? code : VC1_CODE_PICTURE;
        set(VC1C_PAD_X, kPadX);
        set(VC1C_PAD_Y, kPadY);
        set(VC1C_RANGE_LUMA, uint32_t(-1));
        set(VC1C_RANGE_CHROMA, uint32_t(-1));
        set(VC1C_ASPECT_W, 1);
        set(VC1C_ASPECT_H, 1);
        set(VC1C_RATE_NUM, 30000);
        set(VC1C_RATE_DEN, 1000);
        show(0, 0, 0, 0, 0);
        set_free({});
        if (get(VC1C_FLUSH) == 1) {
            flush();
            finish(code);
            return;
        }
        uint32_t id = get(VC1C_INPUT_ID), bytes = get(VC1C_BYTES);
        set(VC1C_CONSUMED, bytes);
        const uint8_t* in = bytes ? m_.external(get(VC1C_IN_PHYS), bytes) : nullptr;
        if (in == nullptr) {
            set(VC1C_EXTERR, get(VC1C_EXTERR) | 0x8000u);
            set_free({id});
            finish(code);
            return;
        }
        uint32_t frame = 0;
        if (uint32_t s = find_start(in, bytes, 0, 0x0F)) {
            sequence_header(in + s, bytes - s);
            frame = find_start(in, bytes, s, 0x0D);
            if (get(VC1C_HEADER_ONLY) == 1) set(VC1C_HEADER_SEEN, 1);
            if (frame == 0 || get(VC1C_HEADER_ONLY) == 1) {
                set_free({id});   // a header: nothing to show, the buffer goes back
                finish(code);
                return;
            }
        } else if (uint32_t f = find_start(in, bytes, 0, 0x0D)) {
            frame = f;
        }
        uint32_t interlace = 0;
        uint32_t type = picture_type(in + frame, bytes - frame, &interlace);
        set(VC1C_INTERLACE, interlace);
        set(VC1C_PICTURE_TYPE, type);
        uint32_t w = get(VC1C_WIDTH), h = get(VC1C_HEIGHT);
        uint32_t status = 0;
        if (!vx_write_picture(m_, get(VC1C_Y_PHYS), get(VC1C_UV_PHYS), get(VC1C_Y_PITCH), get(VC1C_UV_PITCH), kPadX,
                              kPadY, w, h, vx_hash(in, bytes))) {
            set(VC1C_EXTERR, get(VC1C_EXTERR) | 0x8000u);
            status = 1;
        }
        // Test option: the N-th picture has errors from its second slice on.
        uint32_t mbs = ((w + 15) / 16) * ((h + 15) / 16);
        set(VC1C_SLICES, 2);
        set(VC1C_SLICES + 4, 0x80000000u);
        set(VC1C_SLICES + 8, 0x80000000u | (mbs / 2));
        if (n == m_.test_option("vc1.error_picture")) {
            set(VC1C_ERROR_FLAG, 1);
            set(VC1C_EXTERR, get(VC1C_EXTERR) | 0x800u);
            set(VC1C_SLICES + 8, mbs / 2);
            status = 1;
        }
        uint32_t y = get(VC1C_Y_HOST), uv = get(VC1C_UV_HOST);
        if (type == 2 || type == 3) {
            // Not a reference: shown at once, and free.
            show(id, y, uv, type, status);
            set_free({id});
        } else {
            uint32_t old = get(VC1C_REF0);
            set(VC1C_REF0, get(VC1C_REF1));
            set(VC1C_REF1, id);
            if (get(VC1C_DISPLAY_DELAY) == 0) {
                show(id, y, uv, type, status);
            } else {
                show(get(VC1C_HELD), get(VC1C_HELD_Y), get(VC1C_HELD_UV), get(VC1C_HELD_TYPE), get(VC1C_HELD_STATUS));
                set(VC1C_HELD, id);
                set(VC1C_HELD_Y, y);
                set(VC1C_HELD_UV, uv);
                set(VC1C_HELD_TYPE, type);
                set(VC1C_HELD_STATUS, status);
            }
            set_free({old});
        }
        finish(code);
    }
};

class Vc1Conceal : public VxPersonality {
public:
    explicit Vc1Conceal(Model& m) : VxPersonality(m, "vc1vdec-conceal") { start_watch(); }

private:
    bool accepts(uint32_t c) const override { return c == 4; }
    bool watch() override {
        mem()[VC1A_BOOT_CONCEAL] = 1;
        return false;
    }
    // Ends once the host asked for the pass, clearing the concealment word.
    void work(uint32_t) override {
        uint8_t* c = mem() + VC1A_CONTEXT;
        if (vx_rd(c, VC1C_CONCEAL_WORD) != 1) {
            again();
            return;
        }
        vx_wr(c, VC1C_CONCEAL_WORD, 0);
        vx_wr(c, VC1C_ERROR_FLAG, 0);
        finish(VC1_CODE_CONCEALED);
    }
};

} // namespace

void register_vc1_personality() {
    Model::register_personality(kCodecVc1VDec, [](Model& m, const ImageHeader& seq0, const ImageHeader&) {
        if (seq0.variant == kConcealVariant) return std::unique_ptr<Personality>(new Vc1Conceal(m));
        return std::unique_ptr<Personality>(new Vc1Personality(m));
    });
}

} // namespace sim::mvxhd
