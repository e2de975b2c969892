// Fuzz entry of the JPEG header parser (the libFuzzer interface): one input
// is one JPEG header. The board's own tests drive it with their mutations,
// since the cross compiler has no libFuzzer runtime; a clang build can link
// it with -fsanitize=fuzzer. It must run inside a board task (the parser
// allocates from the firmware heap).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg_dec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static JPEG_DEC_YUV_PARAMS yuv;
    static JPEG_DEC_JPEG_PARAMS jpeg;
    // exactly the input's bytes (one spare byte keeps an empty input's pointer valid)
    std::vector<uint8_t> copy(size + 1);
    if (size) memcpy(copy.data(), data, size);
    MSP_BUFFER_TYPE in{};
    in.pBuffer[0] = copy.data();
    in.nAllocLen[0] = uint32_t(size);
    JPEG_DEC_DRIVER drv{};
    drv.pYUVParams = &yuv;
    drv.pJPEGParams = &jpeg;
    MSP_JPEG_DEC_PRIVATE priv{};
    priv.pInBufHdrBeingProcessed = &in;
    priv.pJpegDriverHandle = &drv;
    const MSP_ERROR_TYPE st = SIMCOPJPEG_parser(&priv);
    if (st != 0 && st != 2 && st != 1282) abort();
    return 0;
}
