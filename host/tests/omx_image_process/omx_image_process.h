// The host image program of the board's pictures: it reaches the video
// post-processing component "OMX.VK.CORVAN1.VIDEO.POSTPROC" and the JPEG
// decoder "OMX.VK.CORVAN1.IMAGE.JPEGD" through the host's OpenMAX core. Its
// image is the host link stack with the program beside it; once the link
// is up the program runs by itself from its board options (see
// OmxImage_runFromOptions), unless "app.autostart" is 0. Tests and the
// benchmark call OmxImage_api() for the core and tiled-memory calls and
// drive the components with omx_image_client.h from their own host thread.
#pragma once
#include <cstdint>

#include "OMX_Component.h"
#include "OMX_Core.h"

#define OMX_IMAGE_API __attribute__((visibility("default")))

extern "C" {

struct MemMgr_BlockDesc;

typedef struct OmxImage_Api {
    OMX_ERRORTYPE (*Init)(void);
    OMX_ERRORTYPE (*Deinit)(void);
    OMX_ERRORTYPE (*GetHandle)(OMX_HANDLETYPE* pHandle, OMX_STRING cName, OMX_PTR pAppData, OMX_CALLBACKTYPE* pCb);
    OMX_ERRORTYPE (*FreeHandle)(OMX_HANDLETYPE h);
    void (*SetProcessId)(uint32_t pid);
    uint32_t (*TiledAlloc)(uint16_t procId, MemMgr_BlockDesc* descs, uint32_t count);
    int32_t (*TiledFree)(uint32_t handleOrAddr);
    void* (*HostView)(uint32_t fwAddr);
    void* (*HostRow)(uint32_t fwAddr, uint32_t nOffset, uint32_t row);
    uint32_t (*LiveBlocks)(void);
} OmxImage_Api;

OMX_IMAGE_API const OmxImage_Api* OmxImage_api(void);

// The run of the board options: "img.component" ("postproc" or "jpeg"),
// "img.inputs" (postproc: one file of CbYCrY frames of img.in_width x
// img.in_height; jpeg: a comma-separated list of files, one image each),
// "img.output" (every picture that comes back, appended: the
// post-processor's NV12 of the output port's size, the decoder's filled
// bytes), "img.log" (one line per callback), "img.out_width",
// "img.out_height", "img.out_color" (output port; 0 keeps it), "img.tiled"
// (1: the post-processor's outputs as tiled pairs), "img.slice" (1: the
// decoder's slice mode). Returns 0 when every step passed.
OMX_IMAGE_API int32_t OmxImage_runFromOptions(void);

}  // extern "C"
