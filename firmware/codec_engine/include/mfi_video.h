// What the video decode and encode interfaces share: the control commands,
// the results of process and control, the common bits of the
// extended-error word and the buffer descriptors handed to process.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// Control commands (interpreted by the codec, passed through unchanged).
enum {
    MFI_GETSTATUS = 0,
    MFI_SETPARAMS = 1,
    MFI_RESET = 2,
    MFI_SETDEFAULT = 3,
    MFI_FLUSH = 4,
    MFI_GETBUFINFO = 5,
    MFI_GETVERSION = 6,
    MFI_GETCONTEXTINFO = 7,
    MFI_GETDYNPARAMSDEFAULT = 8,
    MFI_SETLATEACQUIREARG = 9,
};
typedef int32_t MFI_Cmd;

// Results of process and control.
#define MFI_EOK 0
#define MFI_EFAIL (-1)
#define MFI_EUNSUPPORTED (-3)

// Bits 8 to 15 of the extended-error word, common to every codec.
#define MFI_EXTERR_PARAMSCHANGE (1u << 8)
#define MFI_EXTERR_APPLIEDCONCEALMENT (1u << 9)
#define MFI_EXTERR_INSUFFICIENTDATA (1u << 10)
#define MFI_EXTERR_CORRUPTEDDATA (1u << 11)
#define MFI_EXTERR_CORRUPTEDHEADER (1u << 12)
#define MFI_EXTERR_UNSUPPORTEDINPUT (1u << 13)
#define MFI_EXTERR_UNSUPPORTEDPARAM (1u << 14)
#define MFI_EXTERR_FATALERROR (1u << 15)

// Memory types of a buffer.
enum {
    MFI_MEMTYPE_RAW = 0,
    MFI_MEMTYPE_TILED8 = 1,
    MFI_MEMTYPE_TILED16 = 2,
    MFI_MEMTYPE_TILED32 = 3,
    MFI_MEMTYPE_TILEDPAGE = 4,
};
// Access-mask values.
#define MFI_ACCESSMODE_READ 1
#define MFI_ACCESSMODE_WRITE 2

#define MFI_MAX_IO_BUFFERS 16

// A buffer size: a byte count, or width and height of a tiled buffer.
typedef union MFI_BufSize {
    struct {
        int32_t width;
        int32_t height;
    } tileMem;
    int32_t bytes;
} MFI_BufSize;

// One buffer of a descriptor list (20 bytes).
typedef struct MFI_SingleBufDesc {
    int8_t* buf;
    int16_t memType;
    int16_t usageMode;
    MFI_BufSize bufSize;
    int32_t accessMask;
} MFI_SingleBufDesc;

// The buffer descriptor list of process: the number of buffers, then up to
// 16 entries.
typedef struct MFI_BufDescList {
    int32_t numBufs;
    MFI_SingleBufDesc descs[MFI_MAX_IO_BUFFERS];
} MFI_BufDescList;

// A plain data buffer (address, size, access mask) of a status record.
typedef struct MFI_SimpleBufDesc {
    int8_t* buf;
    int32_t bufSize;
    int32_t accessMask;
} MFI_SimpleBufDesc;

// A region: top-left x, y and bottom-right x, y.
typedef struct MFI_Rect {
    int32_t topLeftX;
    int32_t topLeftY;
    int32_t bottomRightX;
    int32_t bottomRightY;
} MFI_Rect;

// A picture (252 bytes): the decoded or displayed picture of a decoder, and
// the input frame of an encoder.
typedef struct MFI_VideoBufDesc {
    int32_t numPlanes;
    int32_t numMetaPlanes;
    int32_t dataLayout;
    MFI_SingleBufDesc planeDesc[3];
    MFI_SingleBufDesc metadataPlaneDesc[3];
    int32_t secondFieldOffsetWidth[3];
    int32_t secondFieldOffsetHeight[3];
    int32_t imagePitch[3];
    MFI_Rect imageRegion;
    MFI_Rect activeFrameRegion;
    int32_t extendedError;
    int32_t frameType;
    int32_t topFieldFirstFlag;
    int32_t repeatFirstFieldFlag;
    int32_t frameStatus;
    int32_t repeatFrame;
    int32_t contentType;
    int32_t chromaFormat;
    int32_t scalingWidth;
    int32_t scalingHeight;
    int32_t rangeMappingLuma;
    int32_t rangeMappingChroma;
    int32_t enableRangeReductionFlag;
} MFI_VideoBufDesc;

// Buffer requirements that MFI_GETBUFINFO fills.
typedef struct MFI_BufInfo {
    int32_t minNumInBufs;
    int32_t minNumOutBufs;
    MFI_BufSize minInBufSize[MFI_MAX_IO_BUFFERS];
    MFI_BufSize minOutBufSize[MFI_MAX_IO_BUFFERS];
    int32_t inBufMemoryType[MFI_MAX_IO_BUFFERS];
    int32_t outBufMemoryType[MFI_MAX_IO_BUFFERS];
    int32_t minNumBufSets;
} MFI_BufInfo;

} // extern "C"

static_assert(sizeof(MFI_BufSize) == 8);
static_assert(sizeof(MFI_SingleBufDesc) == 20);
static_assert(offsetof(MFI_SingleBufDesc, memType) == 4 && offsetof(MFI_SingleBufDesc, usageMode) == 6);
static_assert(offsetof(MFI_SingleBufDesc, bufSize) == 8 && offsetof(MFI_SingleBufDesc, accessMask) == 16);
static_assert(sizeof(MFI_BufDescList) == 4 + 16 * 20);
static_assert(sizeof(MFI_SimpleBufDesc) == 12);
static_assert(sizeof(MFI_VideoBufDesc) == 252);
static_assert(offsetof(MFI_VideoBufDesc, planeDesc) == 12);
static_assert(offsetof(MFI_VideoBufDesc, metadataPlaneDesc) == 72);
static_assert(offsetof(MFI_VideoBufDesc, secondFieldOffsetWidth) == 132);
static_assert(offsetof(MFI_VideoBufDesc, imagePitch) == 156);
static_assert(offsetof(MFI_VideoBufDesc, imageRegion) == 168);
static_assert(offsetof(MFI_VideoBufDesc, activeFrameRegion) == 184);
static_assert(offsetof(MFI_VideoBufDesc, extendedError) == 200);
static_assert(offsetof(MFI_VideoBufDesc, contentType) == 224);
static_assert(offsetof(MFI_VideoBufDesc, scalingWidth) == 232);
static_assert(offsetof(MFI_VideoBufDesc, enableRangeReductionFlag) == 248);
static_assert(sizeof(MFI_BufInfo) == 2 * 4 + 2 * 16 * 8 + 2 * 16 * 4 + 4);
