// What the video decoders' board tests' host programs and their firmware
// test module (mediacore_h264test, which serves the H.264 and the
// MPEG-4/H.263/Sorenson Spark decoders) exchange: the remote function's
// request words and the answer it writes into a 1-D block of the host's
// tiled-memory server.
//
// The stream travels in another 1-D block: access units one after the
// other, each as a 32-bit length and its bytes, padded to 4 bytes.
#pragma once
#include <cstdint>

namespace h264board {

constexpr const char* kServer = "RSrv_H264Test";
constexpr const char* kDecodeFxn = "h264test_decode";
constexpr uint32_t kMaxPictures = 64;

// The remote call's data words.
enum Request : uint32_t {
    kStreamAddr = 0,   // firmware address of the stream block
    kStreamBytes,      // bytes used in it
    kMaxWidth,         // the decoder's creation maxima
    kMaxHeight,
    kBuffers,          // tiled NV12 output pairs the module keeps
    kResultAddr,       // firmware address of the answer block
    kResultBytes,      // its size (at least sizeof(Result))
    kCodec,            // which decoder (Codec)
    kRequestWords
};

// The decoders the module runs.
enum Codec : uint32_t {
    kCodecH264 = 0,      // "mvxhd_h264dec"
    kCodecMpeg4 = 1,     // "mvxhd_mpeg4dec" on MPEG-4 or H.263
    kCodecSorenson = 2,  // "mvxhd_mpeg4dec" with the creation record's Sorenson Spark flag
};

// The answer. Ids are the input ids the module gave, 1 for the first
// access unit, 2 for the next ...
struct Result {
    uint32_t handles[4];          // RM_GetResourceHandle of ids 3, 5, 1, 2
    uint32_t freed[4];            // RM_FreeResourceHandle of the same
    uint32_t engineOpen;          // 1 when Engine_open succeeded
    uint32_t created;             // 1 when VIDDEC3_create succeeded
    int32_t setParams, getBufInfo;
    int32_t lumaWidth, lumaHeight, chromaWidth, chromaHeight;   // from MFI_GETBUFINFO
    uint32_t units;               // access units decoded
    uint32_t failedPictures;      // process calls that failed (before the flush)
    uint32_t firstFailure;        // the extended error of the first of them
    uint32_t flushDone;           // 1 when the flush ended with bit 18
    uint32_t twiceDisplayed;      // ids displayed while already displayed
    uint32_t wronglyFreed;        // ids freed that were not in use or not yet displayed
    uint32_t leftInUse;           // ids never freed
    int32_t outWidth, outHeight;  // the active region of the first displayed picture
    uint32_t heapBefore, heapAfter;             // the OS layer's memory counter
    uint32_t sysFreeBefore, sysFreeAfter;       // free bytes of the system heap
    uint32_t rmSlotsBefore, rmSlotsAfter;       // client slots in use of ids 3 and 5
    uint32_t rmAvailableAfter;                  // 1 when nobody holds id 3 and id 5
    uint32_t displayed;           // pictures displayed
    uint32_t freedCount;          // ids freed
    uint32_t displayedIds[kMaxPictures];
    uint32_t freedIds[kMaxPictures];
    uint8_t md5[kMaxPictures][16];              // per displayed picture
    int32_t getStatus;            // MFI_GETSTATUS after the last picture, before the flush
    int32_t frameRate, sarWidth, sarHeight;     // what it reported
};

}  // namespace h264board
