// The JPEG pipe nodes of the still-capture pipes: "MSP.NODE.JPEGE_THUMB"
// codes the thumbnail into a small JFIF file in its own slot,
// "MSP.NODE.JPEGE" codes the main image behind a JFIF or EXIF header (with
// that thumbnail, the EXIF tags completed from the capture's settings and
// its 3A result) and keeps the file within the maximum size by re-encoding
// at a lower quality; "MSP.NODE.IMG_JPEGE_THUMB" and "MSP.NODE.IMG_JPEGE" do
// the same for a picture that comes from memory. Every node creates its own
// "MSP.JPEGE" instance per attempt and closes it before process returns.
//
// The data set is an array of 8-byte slots {kind (its low byte the valid
// byte), pointer}; a node reaches a slot by the byte offset of its slot map.
// The slot at offset 8 holds the configuration root: the camera's
// configuration tree, whose first word is its change counter and whose
// derived region SYS_CONFIG (sys_config.h) holds the image-capture settings.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "bufmgr.h"
#include "jpeg_header.h"
#include "msp.h"
#include "msp_buffer.h"
#include "msp_jpege.h"
#include "msp_tools.h"

extern "C" {

// ---- what the nodes are given --------------------------------------------------------------

// open's parameter: a word of the pipe manager, then the slot map (byte offsets).
typedef struct PIPE_NODE_OPEN_PARAMS {
    void* pValue;
    const uint32_t* pSlotMap;
} PIPE_NODE_OPEN_PARAMS;

// control 0's parameter points to a pointer to this record: the camera use
// case's start record, as every node of its pipes gets it.
typedef struct PIPE_NODE_START_PARAMS {
    void* pOwner;        // the use case's owner data
    void* pFrameRegion;  // its FRAME_MEMORY_REGION: frames are allocated and released with the region's tAlloc
    void* hSmallHeap;    // its small heap (MemMgr_HeapHandle): Tools_MemAlloc's heap (NULL: the default heap)
} PIPE_NODE_START_PARAMS;

// control 5's parameter.
typedef struct JPEG_NODE_SYSCONFIG_NOTICE {
    uint32_t nGeneration;
    void* pConfigRoot;
} JPEG_NODE_SYSCONFIG_NOTICE;

// The 3A record of a frame, as the capture node leaves it in the still
// pipes {the frame's exposure, its gain, its frame counter}: the exposure
// the sensor applied in microseconds (0: not known), the gain in
// tenth-octave steps (the third 16-bit field).
typedef struct FRAME_3A_RESULT {
    uint32_t nExposureUs;
    int16_t nGain;
    uint16_t nReserved;
} FRAME_3A_RESULT;

#define JPEG_NODE_SLOT_FRAME 3u  // the kind of a slot that holds a frame record
#define JPEG_NODE_SLOT_REFERENCE 1u  // the kind of a slot that names a frame held in another slot
#define JPEG_NODE_WAIT_MS 1000u  // the longest wait for the encoder's output
#define JPEG_NODE_THUMB_MAX 0xFFFFu
#define JPEG_NODE_MAX_REENCODES 3

// ---- positions in SYS_CONFIG the nodes read beside those of sys_config.h ----------------
// (the image-capture settings in the port-5 image node's free bytes)
#define JPEG_CFG_EXIF_ON 0x0088u            // byte: 0 JFIF APP0, else EXIF APP1
#define JPEG_CFG_RESTART_ON 0x0089u         // byte: restart markers wanted
#define JPEG_CFG_VIEW_MODE 0x008Au          // byte: 8 a stereo view
#define JPEG_CFG_VIEW_LAYOUT 0x008Bu        // byte: 1 top-bottom, 2 side by side
#define JPEG_CFG_RESTART_INTERVAL 0x008Cu   // word
#define JPEG_CFG_EXIF_WIDTH 0x0090u         // word: the main image's EXIF width
#define JPEG_CFG_EXIF_LENGTH 0x0094u        // word: its EXIF length
#define JPEG_CFG_THUMB_EXIF_WIDTH 0x0098u   // word
#define JPEG_CFG_THUMB_EXIF_LENGTH 0x009Cu  // word
#define JPEG_CFG_EXPOSURE_US 0x00A0u        // word: the capture's exposure time (us)
#define JPEG_CFG_FLASH_DECISION 0x00A8u     // word: 1 the flash fires
#define JPEG_CFG_FLASH_ENERGY 0x00ACu       // word
#define JPEG_CFG_SCENE_MODE 0x00B0u         // byte
#define JPEG_CFG_GAIN_CONTROL 0x00B2u       // half
// (read from sys_config.h's positions: format, rotation, quality, maximum size,
// EXIF record, thumbnail format, quality and size limit, brightness, colour
// temperature, flash mode, metering, digital zoom)

// ---- the shared framework ------------------------------------------------------------------

uint32_t JpegCountMcus(uint8_t inputFormat, uint32_t width, uint32_t height);

// The configuration of a node, kept between control 5 and the next config.
typedef struct JPEG_NODE_PAD {
    uint32_t nGeneration;  // of the last notice acted on
    uint32_t nSavedWidth;
    uint32_t nSavedHeight;
    uint8_t bPadded;
} JPEG_NODE_PAD;

// ---- the EXIF defaults ----------------------------------------------------------------------

void JpegExifResetTags(JPEG_EXIF_PARAMS* rec, uint8_t thumbnail);
uint32_t JpegExifSetMainDefaults(JPEG_EXIF_PARAMS* rec, void* configRoot, const FRAME_3A_RESULT* result);
// The same with the colour temperature of the scene's light in kelvin (the
// white balance's estimate for the frame) in place of the configuration's,
// where it is not 0.
uint32_t JpegExifSetMainDefaultsLit(JPEG_EXIF_PARAMS* rec, void* configRoot, const FRAME_3A_RESULT* result,
                                    uint32_t kelvin);
uint32_t JpegExifSetThumbDefaults(JPEG_EXIF_PARAMS* rec, void* configRoot);
uint32_t JpegGainToLinearQ8(int32_t gain);
uint16_t JpegGainToIso(uint32_t factor, int32_t gain);
// The one ISO value the main record's ISOSpeedRatings points at.
extern uint16_t JpegExifIsoValue;

// ---- MSP.NODE.JPEGE ----------------------------------------------------------------------

typedef struct MSP_NODE_JPEGE_PRIVATE {
    MSP_HANDLE hJpege;
    MSP_APPCBPARAM_TYPE tEncoderCb;
    void* hDone;
    void* pDataSet;
    MSP_JPEGE_OPEN_PARAMS tOpen;
    uint32_t nHeaderLength;
    AIBH_BUFFER_ALLOC* pAlloc;
    void* hHeap;
    JPEG_NODE_PAD tPad;
    uint32_t nEncodeStatus;
    uint32_t aSlots[8];
    uint8_t bExifReset;
} MSP_NODE_JPEGE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_JPEGE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_JPEGE_EncoderEvent(MSP_HANDLE hEnc, void* pAppData, MSP_EVENT_TYPE e, void* p1, void* p2);
MSP_ERROR_TYPE MSP_NODE_JPEGE_SysConfigAlternate(MSP_HANDLE hMSP, JPEG_NODE_SYSCONFIG_NOTICE* notice);
MSP_ERROR_TYPE MSP_NODE_JPEGE_deInit(MSP_HANDLE hMSP);

// ---- MSP.NODE.JPEGE_THUMB ----------------------------------------------------------------

typedef struct MSP_NODE_JPEGE_THUMB_PRIVATE {
    MSP_HANDLE hJpege;
    MSP_APPCBPARAM_TYPE tEncoderCb;
    void* hDone;
    BUFMGR_FRAME tWork;  // the thumbnail's record, then the JPEG frame's
    MSP_JPEGE_OPEN_PARAMS tOpen;
    uint32_t nHeaderLength;
    AIBH_BUFFER_ALLOC* pAlloc;
    void* hHeap;
    JPEG_NODE_PAD tPad;
    uint32_t nEncodeStatus;
    uint32_t aSlots[5];
} MSP_NODE_JPEGE_THUMB_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_JPEGE_THUMB_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_JPEGE_THUMB_EncoderEvent(MSP_HANDLE hEnc, void* pAppData, MSP_EVENT_TYPE e, void* p1, void* p2);
MSP_ERROR_TYPE MSP_NODE_JPEGE_THUMB_SysConfigAlternate(MSP_HANDLE hMSP, JPEG_NODE_SYSCONFIG_NOTICE* notice);

// ---- the memory-input nodes --------------------------------------------------------------

#define JPEG_NODE_IMG_THUMB_SIZE 64u

typedef struct MSP_NODE_IMG_JPEGE_THUMB_PRIVATE {
    MSP_HANDLE hJpege;
    MSP_APPCBPARAM_TYPE tEncoderCb;
    void* hDone;
    MSP_JPEGE_OPEN_PARAMS tOpen;
    uint32_t nHeaderLength;
    AIBH_BUFFER_ALLOC* pAlloc;
    void* hHeap;
    uint32_t nError;
    uint32_t aSlots[5];
} MSP_NODE_IMG_JPEGE_THUMB_PRIVATE;

typedef struct MSP_NODE_IMG_JPEGE_PRIVATE {
    MSP_HANDLE hJpege;
    MSP_APPCBPARAM_TYPE tEncoderCb;
    void* hDone;
    void* pDataSet;
    BUFMGR_FRAME* pOutput;
    MSP_JPEGE_OPEN_PARAMS tOpen;
    MSP_HANDLE hSysInit;
    uint32_t nHeaderLength;
    AIBH_BUFFER_ALLOC* pAlloc;
    uint32_t aSlots[7];
    uint8_t bLimit;  // the encoder reported the output limit: the scan is cut, no file
} MSP_NODE_IMG_JPEGE_PRIVATE;

MSP_ERROR_TYPE MSP_NODE_IMG_JPEGE_THUMB_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_IMG_JPEGE_THUMB_EncoderEvent(MSP_HANDLE hEnc, void* pAppData, MSP_EVENT_TYPE e, void* p1,
                                                     void* p2);
MSP_ERROR_TYPE MSP_NODE_IMG_JPEGE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
MSP_ERROR_TYPE MSP_NODE_IMG_JPEGE_EncoderEvent(MSP_HANDLE hEnc, void* pAppData, MSP_EVENT_TYPE e, void* p1, void* p2);

}  // extern "C"
