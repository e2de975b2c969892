// What the VP6, VP7, RealVideo and VC-1 decoders share: the 32-byte
// container header, the buffer region and tiled pitch of the output planes,
// the controller status table, the picture descriptor of a decoded frame,
// the VP6/VP7 buffer-id bookkeeping and small accelerator-memory helpers.
#pragma once
#include <cstdint>
#include <cstring>

#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mfi_video.h"
#include "viddec3.h"

extern "C" {

// ---- little-endian words of a byte record ------------------------------------------------
static inline uint32_t VXDEC_Rd(const void* base, uint32_t off) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + off, 4);
    return v;
}
static inline void VXDEC_Wr(void* base, uint32_t off, uint32_t v) {
    std::memcpy(static_cast<uint8_t*>(base) + off, &v, 4);
}
// A word of accelerator memory (memory base + offset) through the window.
static inline volatile uint32_t* VXDEC_Accel(IRES_VXACC2_Handle h, uint32_t off) {
    return reinterpret_cast<volatile uint32_t*>(uintptr_t(h->memoryBaseAddress + off));
}
static inline volatile uint8_t* VXDEC_AccelByte(IRES_VXACC2_Handle h, uint32_t off) {
    return reinterpret_cast<volatile uint8_t*>(uintptr_t(h->memoryBaseAddress + off));
}
// Stores and loads of a whole block through the memory window, word by word.
void VXDEC_StoreBlock(IRES_VXACC2_Handle h, uint32_t off, const void* src, uint32_t bytes);
void VXDEC_LoadBlock(IRES_VXACC2_Handle h, void* dst, uint32_t off, uint32_t bytes);

uint32_t VXDEC_Phys(const void* p);   // BaseImage_VirtToPhys of a firmware address

// ---- the 32-byte container header ----------------------------------------------------------
// Bytes 8-11 the stream code, 12-13 width, 14-15 height, 24-27 a word the
// VP6 decoder returns. Result: 0 accepted (sizes rounded up to 16), else
// the bits below.
#define VXDEC_CONTAINER_HEADER 32u
#define VXDEC_HDR_SHORT 1      // the input is shorter than the header
#define VXDEC_HDR_CODE 2       // unknown stream code
#define VXDEC_HDR_WIDTH 4      // width below 64 or above the maximum
#define VXDEC_HDR_HEIGHT 8
typedef struct VXDEC_Container {
    uint32_t width16, height16, word24;
} VXDEC_Container;
int32_t VXDEC_ParseContainer(const uint8_t* buf, int32_t size, const char* const* codes, int32_t maxWidth,
                             int32_t maxHeight, VXDEC_Container* out);

// ---- output planes ------------------------------------------------------------------------
static inline bool VXDEC_Tiled(int16_t t) { return t >= MFI_MEMTYPE_TILED8 && t <= MFI_MEMTYPE_TILEDPAGE; }
// 16384 for 8-bit tiled memory, 32768 for 16-bit and 32-bit tiled memory, 0 otherwise.
uint32_t VXDEC_TiledPitch(int16_t memType);
// The buffer region: the top three address bits of the tiled luma (types 1
// to 3), else of the tiled chroma, else 7; then, a later rule overriding, of
// the input when it is tiled page memory, of the luma, of the chroma when
// they are. Addresses as the caller passes them (`inAddr` may be 0).
uint32_t VXDEC_BufferRegion(uint32_t inAddr, int16_t inType, uint32_t yAddr, int16_t yType, uint32_t uvAddr,
                            int16_t uvType);

// ---- controller status table ----------------------------------------------------------------
// Stores the table's address in the word before it, then bytes 0-3 and 8-11
// to 1 (bytes 1 and 9 to 0 with `realVideo`), byte 16 and every eighth byte
// from 24 to 248 to 2; other bytes unchanged.
void VXDEC_StatusTableReset(uint8_t* table, uint32_t* addressWord, uint32_t address, bool realVideo);

// ---- the picture descriptor of a decoded frame ----------------------------------------------
// Two planes with a border of `pad` pixels: image region from (pad, pad) to
// (w + pad, h + pad), active region to (aw + pad, ah + pad), chroma format 9.
void VXDEC_FillPicture(MFI_VideoBufDesc* d, const MFI_SingleBufDesc& y, const MFI_SingleBufDesc& uv, int32_t pitchY,
                       int32_t pitchUV, int32_t pad, int32_t w, int32_t h, int32_t aw, int32_t ah, int32_t frameType,
                       int32_t frameStatus);
// The display descriptor of the output arguments by display-buffers mode
// (1 embedded, 2 through the pointer; nullptr when that pointer is missing).
MFI_VideoBufDesc* VXDEC_DisplayDesc(VIDDEC3_OutArgs* out, int32_t displayBufsMode);

// ---- VP6/VP7 buffer ids --------------------------------------------------------------------
// n frames decoded, k the display delay, S the two-entry input-id table, G
// the input id of the last reference frame, L the value of n when G was set.
typedef struct VXDEC_Ids {
    uint32_t n, k, S[2], G, L, candidate;
} VXDEC_Ids;
void VXDEC_IdsStart(VXDEC_Ids* s, uint32_t inputId);
// Frame end: output id 0 and the freed ids (out[0], free[0..1]); `inter` is
// the frame-type byte, `refresh` the reference-refresh flag. With `repeat`
// (decode status 2) the last reference picture is shown again under its id
// and the call's own buffer is freed at once.
void VXDEC_IdsEnd(VXDEC_Ids* s, uint32_t inputId, bool inter, bool refresh, bool repeat, int32_t* out,
                  int32_t* freeIds);
// Every id the table still holds (S and G), at most three; clears them.
uint32_t VXDEC_IdsHeld(VXDEC_Ids* s, int32_t* ids);

// The end of a VP6 or VP7 frame the controllers decoded: its ids
// (VXDEC_IdsEnd), the picture it shows (for a repeat the last reference
// again, whose two plane addresses `shown` keeps; a frame that refreshes
// the reference becomes it), the decoded and display descriptors (border
// 48) and the ids in the output arguments. Returns the extended error, with
// the concealment bit for a repeat.
typedef struct VXDEC_VpFrame {
    bool inter, refresh, repeat;
    uint32_t err;
    int32_t lumaWidth, height;           // the stored plane geometry
    int32_t pitchY, pitchUV;
    int32_t width, pictureHeight;        // the decoded size (macroblocks x 16)
    int32_t activeWidth, activeHeight;
    int32_t displayBufsMode;
    uint8_t* shown;                      // two words: luma and chroma address
} VXDEC_VpFrame;
uint32_t VXDEC_VpFrameEnd(VXDEC_Ids* ids, uint32_t inputId, const MFI_SingleBufDesc& y, const MFI_SingleBufDesc& uv,
                          const VXDEC_VpFrame& f, VIDDEC3_OutArgs* out);

// ---- resources of the VP6 and VP7 decoders ---------------------------------------------------
// Descriptor 0, the accelerator for late acquisition, and, when `traceSize`
// is not 0, descriptor 1, a persistent 1-D trace buffer aligned to 32.
void VXDEC_Descriptors(IRES_ResourceDescriptor* d, IRES_VXACC2_ProtocolArgs* accelArgs,
                       IRES_TILEDMEMORY_ProtocolArgs* traceArgs, IRES_Handle accel, IRES_Handle trace,
                       uint32_t traceSize);
// The trace buffer of descriptor 1, cleared, or nullptr when it is missing.
uint8_t* VXDEC_TraceBuffer(IRES_ResourceDescriptor* d, IRES_TILEDMEMORY_Handle* kept, uint32_t traceSize);

// Buffer information of the VP6 and VP7 decoders: one input of maxW x maxH x
// 3 / 2 bytes, the luma (8-bit tiled) and chroma (16-bit tiled) planes of
// w x h and w x h/2, and in operating mode 2 a raw macroblock-information
// buffer of 144 bytes per 16 pixels of width x h.
void VXDEC_VpBufInfo(MFI_BufInfo* bi, int32_t maxW, int32_t maxH, int32_t w, int32_t h, bool mode2);

// ---- trace records --------------------------------------------------------------------------
// Appends one event code to a record built in accelerator memory: count
// byte at 20, codes from 24 (at most `room`).
void VXDEC_TraceEvent(IRES_VXACC2_Handle h, uint32_t recordOff, uint8_t code, uint32_t room);

} // extern "C"
