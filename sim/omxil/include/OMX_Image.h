// OpenMAX IL 1.1 image domain: codings and the image port records.
#ifndef OMX_IMAGE_H
#define OMX_IMAGE_H

#include "OMX_IVCommon.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the image-domain values and plain records through which still-image ports are described
// and controlled; it holds no functions. The port definition is a bare body that sits inside a
// larger record's union. The other records stand alone and open with the same three words, size,
// version and port index, so a receiver can check the layout and find the port before reading the
// payload at byte 12. Their enumerations select a format, a mode or a table, and the 32-bit width
// of each value is part of the layout.
typedef enum OMX_IMAGE_CODINGTYPE {
    OMX_IMAGE_CodingUnused = 0,
    OMX_IMAGE_CodingAutoDetect,   // 1
    OMX_IMAGE_CodingJPEG,         // 2
    OMX_IMAGE_CodingJPEG2K,       // 3
    OMX_IMAGE_CodingEXIF,         // 4
    OMX_IMAGE_CodingTIFF,         // 5
    OMX_IMAGE_CodingGIF,          // 6
    OMX_IMAGE_CodingPNG,          // 7
    OMX_IMAGE_CodingLZW,          // 8
    OMX_IMAGE_CodingBMP,          // 9
    // This explicit value restarts the numbering, so the extension ranges stay put when a coding
    // is appended above. Inserting one in mid-list would renumber those after it and change what
    // both sides of the link read.
    OMX_IMAGE_CodingKhronosExtensions = 0x6F000000,
    OMX_IMAGE_CodingVendorStartUnused = 0x7F000000,
    OMX_IMAGE_CodingMax = 0x7FFFFFFF
} OMX_IMAGE_CODINGTYPE;

// The image member of a port definition's format union (40 bytes).
typedef struct OMX_IMAGE_PORTDEFINITIONTYPE {
    // This and the two native handles are pointers, so the 40 bytes (ten words) hold only where
    // pointers take 4 bytes. The size assertion below does not cover this record.
    OMX_STRING cMIMEType;
    OMX_NATIVE_DEVICETYPE pNativeRender;
    OMX_U32 nFrameWidth;
    OMX_U32 nFrameHeight;
    // Signed, unlike the other dimensions, so that a bottom-up image can have a negative step
    // between lines.
    OMX_S32 nStride;
    OMX_U32 nSliceHeight;
    OMX_BOOL bFlagErrorConcealment;
    // OMX_IMAGE_CodingUnused here means uncompressed data, which eColorFormat then describes.
    OMX_IMAGE_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
    OMX_NATIVE_WINDOWTYPE pNativeWindow;
} OMX_IMAGE_PORTDEFINITIONTYPE;

typedef struct OMX_IMAGE_PARAM_PORTFORMATTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    // Selects one entry in the port's list of supported formats, counted from 0, when a client
    // enumerates them.
    OMX_U32 nIndex;
    OMX_IMAGE_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
} OMX_IMAGE_PARAM_PORTFORMATTYPE;

// ---- still-image controls ------------------------------------------------------------

typedef enum OMX_IMAGE_FLASHCONTROLTYPE {
    OMX_IMAGE_FlashControlOn = 0,
    OMX_IMAGE_FlashControlOff,
    OMX_IMAGE_FlashControlAuto,
    OMX_IMAGE_FlashControlRedEyeReduction,
    OMX_IMAGE_FlashControlFillin,
    OMX_IMAGE_FlashControlTorch,
    OMX_IMAGE_FlashControlKhronosExtensions = 0x6F000000,
    OMX_IMAGE_FlashControlVendorStartUnused = 0x7F000000,
    OMX_IMAGE_FlashControlMax = 0x7FFFFFFF
} OMX_IMAGE_FLASHCONTROLTYPE;

typedef struct OMX_IMAGE_PARAM_FLASHCONTROLTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_IMAGE_FLASHCONTROLTYPE eFlashControl;
} OMX_IMAGE_PARAM_FLASHCONTROLTYPE;

typedef enum OMX_IMAGE_FOCUSCONTROLTYPE {
    OMX_IMAGE_FocusControlOn = 0,
    OMX_IMAGE_FocusControlOff,
    OMX_IMAGE_FocusControlAuto,
    OMX_IMAGE_FocusControlAutoLock,
    OMX_IMAGE_FocusControlKhronosExtensions = 0x6F000000,
    OMX_IMAGE_FocusControlVendorStartUnused = 0x7F000000,
    OMX_IMAGE_FocusControlMax = 0x7FFFFFFF
} OMX_IMAGE_FOCUSCONTROLTYPE;

typedef struct OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_IMAGE_FOCUSCONTROLTYPE eFocusControl;
    OMX_U32 nFocusSteps;
    OMX_U32 nFocusStepIndex;
} OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE;

typedef struct OMX_IMAGE_PARAM_QFACTORTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nQFactor;
} OMX_IMAGE_PARAM_QFACTORTYPE;

typedef enum OMX_IMAGE_QUANTIZATIONTABLETYPE {
    OMX_IMAGE_QuantizationTableLuma = 0,
    OMX_IMAGE_QuantizationTableChroma,
    OMX_IMAGE_QuantizationTableChromaCb,
    OMX_IMAGE_QuantizationTableChromaCr,
    OMX_IMAGE_QuantizationTableKhronosExtensions = 0x6F000000,
    OMX_IMAGE_QuantizationTableVendorStartUnused = 0x7F000000,
    OMX_IMAGE_QuantizationTableMax = 0x7FFFFFFF
} OMX_IMAGE_QUANTIZATIONTABLETYPE;

typedef struct OMX_IMAGE_PARAM_QUANTIZATIONTABLETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_IMAGE_QUANTIZATIONTABLETYPE eQuantizationTable;
    // One byte for each coefficient of an 8x8 block, so entries stop at 255. Each record carries
    // one table, and setting both luma and chroma takes two.
    OMX_U8 nQuantizationMatrix[64];
} OMX_IMAGE_PARAM_QUANTIZATIONTABLETYPE;

typedef enum OMX_IMAGE_HUFFMANTABLETYPE {
    OMX_IMAGE_HuffmanTableAC = 0,
    OMX_IMAGE_HuffmanTableDC,
    OMX_IMAGE_HuffmanTableACLuma,
    OMX_IMAGE_HuffmanTableACChroma,
    OMX_IMAGE_HuffmanTableDCLuma,
    OMX_IMAGE_HuffmanTableDCChroma,
    OMX_IMAGE_HuffmanTableKhronosExtensions = 0x6F000000,
    OMX_IMAGE_HuffmanTableVendorStartUnused = 0x7F000000,
    OMX_IMAGE_HuffmanTableMax = 0x7FFFFFFF
} OMX_IMAGE_HUFFMANTABLETYPE;

typedef struct OMX_IMAGE_PARAM_HUFFMANTTABLETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_IMAGE_HUFFMANTABLETYPE eHuffmanTable;
    // As in a JPEG table segment, element i counts the codes of i + 1 bits. The sum tells how many
    // bytes of nHuffmanTable are used: counts 0, 2, 1 and then zeros use 3.
    OMX_U8 nNumberOfHuffmanCodeOfLength[16];
    OMX_U8 nHuffmanTable[256];
} OMX_IMAGE_PARAM_HUFFMANTTABLETYPE;

#ifdef __cplusplus
// These five records hold no pointers, so the sizes must match on 32-bit and 64-bit builds alike:
// the Huffman record is 16 + 16 + 256 = 288. C sources skip the check.
static_assert(sizeof(OMX_IMAGE_PARAM_FLASHCONTROLTYPE) == 16 && sizeof(OMX_IMAGE_CONFIG_FOCUSCONTROLTYPE) == 24 &&
                  sizeof(OMX_IMAGE_PARAM_QFACTORTYPE) == 16 && sizeof(OMX_IMAGE_PARAM_QUANTIZATIONTABLETYPE) == 80 &&
                  sizeof(OMX_IMAGE_PARAM_HUFFMANTTABLETYPE) == 288,
              "still-image control records have the standard's sizes");
#endif

#ifdef __cplusplus
}
#endif

#endif  // OMX_IMAGE_H
