// What the protocol-level personalities of the VP6, VP7, RealVideo and VC-1
// decoders share: a picture timer started by a command, a watch of the
// start-up words while the controllers boot (at register accesses and
// polls), and the synthetic picture they
// write in place of a decoded one (a pattern from a hash of the input bytes).
#pragma once
#include <cstdint>
#include <cstring>

#include "mvxhd/mvxhd.h"

namespace sim::mvxhd {

inline uint32_t vx_rd(const uint8_t* p, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
}
inline void vx_wr(uint8_t* p, uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }

// FNV-1a of the bytes.
uint32_t vx_hash(const uint8_t* p, uint32_t n);

// Writes the pattern of `hash` into a w x h luma plane and its interleaved
// w x h/2 chroma plane at (pad_x, pad_y) of buffers of the given pitches
// (physical addresses). False (nothing written) when a plane is outside
// mapped memory.
bool vx_write_picture(Model& m, uint32_t y_phys, uint32_t uv_phys, uint32_t pitch_y, uint32_t pitch_uv,
                      uint32_t pad_x, uint32_t pad_y, uint32_t w, uint32_t h, uint32_t hash);
// The luma sample the pattern gives at (x, y) of the picture, and the chroma
// byte at (x, y) of the chroma plane (tests compare against these).
inline uint8_t vx_luma(uint32_t hash, uint32_t x, uint32_t y) { return uint8_t(hash + 3 * x + 7 * y); }
inline uint8_t vx_chroma(uint32_t hash, uint32_t x, uint32_t y) { return uint8_t((hash >> 8) + 5 * x + 11 * y); }

class VxPersonality : public Personality {
public:
    VxPersonality(Model& m, const char* name) : m_(m), name_(name) {}
    ~VxPersonality() override;
    const char* name() const override { return name_; }
    void command(Model& m, uint32_t value) override;
    void poll(Model&) override;

protected:
    // The commands this personality answers.
    virtual bool accepts(uint32_t command) const = 0;
    // The work of a command, once its cost in board time has passed; it
    // ends with finish() (or re-arms with again()).
    virtual void work(uint32_t command) = 0;
    // Looks at the memory words the controllers watch; false once nothing
    // is left to watch.
    virtual bool watch() { return false; }

    // Looks at the watched words now and then at every register access and
    // every poll of a processor (the model's poll hook), until watch()
    // returns false.
    void start_watch();
    // The completion message (the hostile modes of the model apply).
    void finish(uint32_t code);
    // Runs work(command) again after another picture cost.
    void again();
    uint8_t* mem() { return m_.mem(); }

    Model& m_;
    uint32_t command_ = 0;

private:
    static void fire(void* arg);
    const char* name_;
    uint64_t timer_ = 0;
    bool watching_ = false;
};

} // namespace sim::mvxhd
