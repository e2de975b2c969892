// "OMX.VK.CORVAN1.MISC.SAMPLE": a small component on the OpenMAX base that
// the host uses to exercise the base. It takes tiny two-dimensional YUV 4:2:0
// pictures on its input port (an 8 x 4 luma plane and a 4 x 2 chroma plane of
// 16-bit elements, from the tiled-memory views whose rows are 16384 and 32768
// bytes apart), packs each into a 48-byte one-dimensional output buffer, and
// passes marks and end of stream through. Test switches (static words that a
// debugger sets before the component is created) turn on a check of the
// buffer watermarks and a test of output-buffer duplication and cancelling;
// a codec-configuration buffer on the input is always checked for the
// expected attribute word.
#pragma once

#include "OMX_Component.h"
#include "OMX_Core.h"
#include "OMX_Other.h"
#include "OMX_VK_Video.h"
#include "omx_base.h"
#include "omx_base_dio_plugin.h"

extern "C" {

#define OMX_SAMPLE_COMPONENT_NAME "OMX.VK.CORVAN1.MISC.SAMPLE"
#define OMX_SAMPLE_TASK_NAME "Sample"
#define OMX_SAMPLE_STACK_SIZE 4096u
#define OMX_SAMPLE_TASK_PRIORITY 2u

#define OMX_SAMPLE_INPUT_PORT 0u
#define OMX_SAMPLE_OUTPUT_PORT 1u
#define OMX_SAMPLE_NUM_PORTS 2u

// Buffers per port (1 with the single-buffer switch) and their sizes.
#define OMX_SAMPLE_BUFFER_COUNT 2u
#define OMX_SAMPLE_INPUT_BUFFER_SIZE 0x400Cu
#define OMX_SAMPLE_OUTPUT_BUFFER_SIZE 0x30u

// The picture: luma rows of 8 bytes in the 8-bit view, chroma rows of 4
// 16-bit elements (8 bytes) in the 16-bit view.
#define OMX_SAMPLE_LUMA_WIDTH 8u
#define OMX_SAMPLE_LUMA_HEIGHT 4u
#define OMX_SAMPLE_LUMA_PITCH 16384u
#define OMX_SAMPLE_CHROMA_WIDTH 4u
#define OMX_SAMPLE_CHROMA_HEIGHT 2u
#define OMX_SAMPLE_CHROMA_PITCH 32768u
#define OMX_SAMPLE_ROW_BYTES 8u
// Where the chroma rows start in the output buffer.
#define OMX_SAMPLE_CHROMA_OFFSET (OMX_SAMPLE_LUMA_HEIGHT * OMX_SAMPLE_ROW_BYTES)

// The attribute word a codec-configuration buffer must carry by default.
#define OMX_SAMPLE_EXPECTED_ATTRIBUTE 1234u


// The component's private record: the base's first, then one other-domain
// port-format record per port.
typedef struct OMX_SAMPLE_PVTTYPE {
    OMX_BASE_ComPvt tBase;
    OMX_OTHER_PARAM_PORTFORMATTYPE tPortFormat[OMX_SAMPLE_NUM_PORTS];
} OMX_SAMPLE_PVTTYPE;

// A header record as the data-I/O hands it out; the sample's ports carry no
// extra-data attributes, so the attribute room is never used.
OMX_DIO_DECLARE_HEADERCOPY(OMX_SAMPLE_HeaderCopy, 4);

// ---- test switches and counters (shared by every instance) -------------------------

extern volatile OMX_U32 gSampleDupTest;            // duplication test in the data hook
extern volatile OMX_U32 gSampleWatermarkTest;      // watermark 2 and the check on the first data call
extern volatile OMX_U32 gSampleSingleBuffer;       // buffer counts 1 / 1 and watermark 2
extern volatile OMX_U32 gSampleExpectedAttribute;  // first word of a codec-configuration attribute
extern volatile OMX_U32 gSampleCallCount;          // passes (duplication) or data calls (watermark)
extern volatile OMX_U32 gSampleDupActive;          // a duplicate of an output buffer is held
extern OMX_SAMPLE_HeaderCopy gSampleDupHeader;     // the duplicate

// ---- entries -------------------------------------------------------------------------

// Init entry of the component table.
OMX_ERRORTYPE OMX_SAMPLE_ComponentInit(OMX_HANDLETYPE hComponent);

OMX_ERRORTYPE OMX_SAMPLE_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_SAMPLE_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nParamIndex, OMX_PTR pParamStruct);
OMX_ERRORTYPE OMX_SAMPLE_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigStruct);
OMX_ERRORTYPE OMX_SAMPLE_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfigStruct);
OMX_ERRORTYPE OMX_SAMPLE_GetExtensionIndex(OMX_HANDLETYPE hComponent, OMX_STRING cParameterName,
                                           OMX_INDEXTYPE* pIndexType);
OMX_ERRORTYPE OMX_SAMPLE_ComponentDeInit(OMX_HANDLETYPE hComponent);

// Hooks run by the base in the component thread.
OMX_ERRORTYPE OMX_SAMPLE_CommandNotify(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam,
                                       OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_SAMPLE_DataNotify(OMX_HANDLETYPE hComponent);

// Copies `nRows` rows of 8 bytes, each from the next source row (the source
// advances by nSrcPitch, the destination by 8), writing at most 48 bytes: a
// row that would pass them is cut to what remains and ends the copy.
void OMX_SAMPLE_CopyRows(OMX_U8* pDst, const OMX_U8* pSrc, OMX_U32 nRows, OMX_U32 nSrcPitch);

}  // extern "C"
