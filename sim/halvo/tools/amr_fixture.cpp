// The AMR test fixture tool: makes an AMR file (storage format, RFC 4867)
// from 16-bit mono PCM, or decodes one to PCM, over the same AMR libraries
// the DSP stand-in uses.
//   amr_fixture enc nb|wb PCM_IN AMR_OUT
//   amr_fixture dec nb|wb AMR_IN PCM_OUT
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
// Payload bytes of a frame by its 4-bit frame type, without the header byte that the decode loop
// adds. A 0 entry makes a frame of one header byte alone.
constexpr int kNbSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr int kWbSizes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};

// Reads the file in 64 KiB pieces. A path that cannot be opened gives the same empty vector as an
// empty file.
std::vector<unsigned char> slurp(const char* path) {
    std::vector<unsigned char> d;
    if (FILE* f = std::fopen(path, "rb")) {
        unsigned char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
        std::fclose(f);
    }
    return d;
}
// Passes a failed dlopen on as a null function pointer, so one check on the pointers covers both a
// missing library and a missing symbol.
void* sym(void* lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[2], "nb") != 0 && std::strcmp(argv[2], "wb") != 0)) {
        std::fprintf(stderr, "usage: amr_fixture enc|dec nb|wb IN OUT\n");
        return 2;
    }
    const bool enc = std::strcmp(argv[1], "enc") == 0, wb = argv[2][0] == 'w';
    void* nb = dlopen("/usr/lib/arm-linux-gnueabihf/libopencore-amrnb.so.0", RTLD_NOW);
    void* wbd = dlopen("/usr/lib/arm-linux-gnueabihf/libopencore-amrwb.so.0", RTLD_NOW);
    void* wbe = dlopen("/usr/lib/arm-linux-gnueabihf/libvo-amrwbenc.so.0", RTLD_NOW);
    // The input is wholly in memory before the output is opened, because "wb" truncates and IN and
    // OUT may be the same path.
    std::vector<unsigned char> in = slurp(argv[3]);
    FILE* out = std::fopen(argv[4], "wb");
    if (!out) return 1;
    // Samples in one 20 ms frame: 16 kHz for wide band, 8 kHz for narrow band.
    const size_t fs = wb ? 320 : 160;
    if (enc) {
        auto init_nb = reinterpret_cast<void* (*)(int)>(sym(nb, "Encoder_Interface_init"));
        auto enc_nb = reinterpret_cast<int (*)(void*, int, const short*, unsigned char*, int)>(sym(nb, "Encoder_Interface_Encode"));
        auto init_wb = reinterpret_cast<void* (*)()>(sym(wbe, "E_IF_init"));
        auto enc_wb = reinterpret_cast<int (*)(void*, int, const short*, unsigned char*, int)>(sym(wbe, "E_IF_encode"));
        // Only the chosen band's functions must be there; the other band's library may be absent.
        if (wb ? !init_wb || !enc_wb : !init_nb || !enc_nb) return 1;
        void* st = wb ? init_wb() : init_nb(0);
        std::fputs(wb ? "#!AMR-WB\n" : "#!AMR\n", out);
        const size_t samples = in.size() / 2;
        // Only whole frames are encoded: 400 narrow-band samples give frames at 0 and 160, and the
        // last 80 are left out.
        for (size_t at = 0; at + fs <= samples; at += fs) {
            short pcm[320];
            std::memcpy(pcm, in.data() + at * 2, fs * 2);
            // Holds the larger of the two modes asked for below: 1 + 60 = 61 bytes for wide-band
            // mode 8, 1 + 31 = 32 for narrow-band mode 7.
            unsigned char frame[64];
            const int n = wb ? enc_wb(st, 8, pcm, frame, 0) : enc_nb(st, 7, pcm, frame, 0);
            if (n > 0) std::fwrite(frame, 1, size_t(n), out);
        }
    } else {
        auto init_nb = reinterpret_cast<void* (*)()>(sym(nb, "Decoder_Interface_init"));
        auto dec_nb = reinterpret_cast<void (*)(void*, const unsigned char*, short*, int)>(sym(nb, "Decoder_Interface_Decode"));
        auto init_wb = reinterpret_cast<void* (*)()>(sym(wbd, "D_IF_init"));
        auto dec_wb = reinterpret_cast<void (*)(void*, const unsigned char*, short*, int)>(sym(wbd, "D_IF_decode"));
        if (wb ? !init_wb || !dec_wb : !init_nb || !dec_nb) return 1;
        void* st = wb ? init_wb() : init_nb();
        const char* magic = wb ? "#!AMR-WB\n" : "#!AMR\n";
        size_t at = std::strlen(magic);
        // The size test comes first so that memcmp stays inside the input. Afterwards `at` is the
        // offset of the first frame.
        if (in.size() < at || std::memcmp(in.data(), magic, at) != 0) return 1;
        while (at < in.size()) {
            const int ft = (in[at] >> 3) & 15;
            // Header 0x3C in a narrow-band file gives type 7, so 1 + 31 = 32 bytes. The size is at
            // least 1, so the loop always advances.
            const size_t size = 1 + size_t(wb ? kWbSizes[ft] : kNbSizes[ft]);
            // A frame cut short at the end of the file is not handed to the decoder, which is
            // given no length.
            if (at + size > in.size()) break;
            short pcm[320];
            if (wb) dec_wb(st, in.data() + at, pcm, 0);
            else dec_nb(st, in.data() + at, pcm, 0);
            std::fwrite(pcm, 2, fs, out);
            at += size;
        }
    }
    std::fclose(out);
    return 0;
}
