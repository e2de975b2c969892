// What the encoder core's tests put around it: a resource manager that
// grants and logs (jpeg_enc_rm_standin.cpp; the tests against the firmware's
// own resource manager bring a real client instead), the provider's side
// (the record filled by the provider's rules, the tables, the interrupt
// handlers and the task's loop), and the outside judge (a JPEG wrapper and
// libjpeg-turbo).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_enc_core.h"

namespace jpege_test {

// ---- the resource manager -----------------------------------------------------------------
// The stand-in's log; client() is the client the provider's side uses (the
// stand-in's record, or the real manager's client of the test that links it).
struct RmLog {
    std::vector<std::string> calls;  // "get 14", "acquire 10", "release 13", "free 12"
    int failAcquireId = -1;          // an acquire of this id fails
    int failGetAt = -1;              // the n-th get (0-based) fails
    int gets = 0;
    bool failRegister = false;  // RM_RegisterClient fails
    int clients = 0;            // registered and not deregistered
};
extern RmLog rm;
RM_ClientHandle* client();

// ---- the provider's side ------------------------------------------------------------------

struct Geometry {
    uint32_t width, height;
    int format;     // 0 4:2:0, 1 4:2:2
    int rotation;   // degrees
    bool slice = false;
};
// Fills the record as the provider's open does for a picture of this
// geometry (quality 90 tables, restart interval = MCUs per run).
void fill_record(JPEG_ENC_PARAMS* p, const Geometry& g, uint32_t* stepTable);
// The code image of the Annex K tables, (length << 16) | code per symbol.
std::vector<uint32_t> annex_k_code_image();

// The imaging interrupts as the product sets them up, once per board: the
// top-level block, the coprocessor's and the coprocessor DMA's banks, each
// from its reset state.
void setup_interrupts();

// A deterministic picture: planes as the firmware reads them (4:2:0 luma
// and interleaved CbCr; 4:2:2 packed Cb Y0 Cr Y1), and its Y, Cb, Cr planes.
struct Picture {
    uint32_t w, h;
    int format;
    std::vector<uint8_t> y, cb, cr;  // cb/cr at their subsampled size
    uint32_t cw, ch;
};
Picture make_picture(uint32_t w, uint32_t h, int format);
// Rotated clockwise (planes turned; chroma subsampling stays with the axes).
Picture rotate(const Picture& p, int degrees);

struct Encoded {
    std::vector<uint8_t> scan;  // the entropy-coded segment
    uint32_t size = 0;          // by the task's formula from the registers
    int status = 0;             // 1 when the picture completed
    uint32_t sequences = 0;
    JPEG_ENC_PARAMS record{};  // the record as the picture left it
};
// Plays the provider and its task: loads the tables, acquires, configures,
// points the channels, runs, steps on every done event (in interrupt
// context, or in the task for narrow pictures) until completion, flushes,
// measures and releases. Runs inside a board task, after setup_interrupts().
// With `heap`, the buffers come from the default heap (which must lie in the
// arena), else from the arena's spare room.
Encoded encode(const Picture& pic, const Geometry& g, uint32_t outLimit = 0x200000, bool heap = false);

// Wraps the scan in SOI, DQT, DHT, DRI, SOF0, SOS and EOI.
std::vector<uint8_t> wrap(const JPEG_ENC_PARAMS& p, const std::vector<uint8_t>& scan, uint32_t w, uint32_t h, int format,
                          uint32_t restartInterval);
struct Decoded {
    bool ok = false;
    int warnings = 0;
    std::string message;
    Picture pic;
};
Decoded decode(const std::vector<uint8_t>& file);
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// Restart markers of a scan in order (0-7 each).
std::vector<int> markers(const std::vector<uint8_t>& scan);

extern JPEG_ENC_PARAMS* lastRecord;

}  // namespace jpege_test
