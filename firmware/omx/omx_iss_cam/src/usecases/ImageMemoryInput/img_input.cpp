// "MSP.OMX_CAM.UC.IMAGE_MEMORY_INPUT": an image the host supplies on port 1
// goes through the memory-input node and the thumbnail and main JPEG
// encoder nodes to port 5.
#include "../uc_single_pipe.h"

using ucsingle::kActive;

namespace {

// The word tables, cells and tasks are chained by address: a task points to its cell, and the cell
// points to the table. All of them need static storage, because the node descriptors keep only
// pointers.
uint32_t kInParam[] = {0, 0x8, 0x20, 0x28, 0x30, 0x38, 0x48};
uint32_t kThumbParam[] = {0, 0x8, 0x38, 0x40, 0x48};
uint32_t kJpegParam[] = {0, 0x8, 0x20, 0x38, 0x40, 0x30, 0x48};
uint32_t kEndParam[] = {0, 0};
void* kInCell = kInParam;
void* kThumbCell = kThumbParam;
void* kJpegCell = kJpegParam;
void* kEndCell = kEndParam;
PIPE_MNG_TASK_PARAMS kInTask{0x1000, 5, &kInCell};
PIPE_MNG_TASK_PARAMS kThumbTask{0x1000, 5, &kThumbCell};
PIPE_MNG_TASK_PARAMS kJpegTask{0x1000, 5, &kJpegCell};
PIPE_MNG_TASK_PARAMS kEndTask{0x1000, 5, &kEndCell};

// Declared ahead because the link tables take the addresses of nodes whose own definitions in turn
// need those tables.
extern PIPE_MNG_NODE_DESC ImgInMemIss, CapInImgJPEGeThumb, CapInImgJPEGE, InImgEnd;
// Each input list ends with the null-source row and has to mirror the Next lists: ImgInMemIss
// names CapInImgJPEGeThumb as its successor, so kThumbIn names ImgInMemIss as its source.
PIPE_MNG_LINK kInIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kThumbIn[] = {{&ImgInMemIss, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kJpegIn[] = {{&CapInImgJPEGeThumb, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kEndIn[] = {{&CapInImgJPEGE, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_NODE_DESC* kInNext[] = {&CapInImgJPEGeThumb, nullptr};
PIPE_MNG_NODE_DESC* kThumbNext[] = {&CapInImgJPEGE, nullptr};
PIPE_MNG_NODE_DESC* kJpegNext[] = {&InImgEnd, nullptr};
PIPE_MNG_NODE_DESC* kNoNext[] = {nullptr};
PIPE_MNG_OUTPUT kOut[] = {{0, 3, 0}, {0xFF, 4, 0}};
// Mask 0x40 is what ties the end node to the ports: the pipe row and its three port rows below
// carry the same value, while kOut has mask 0.
PIPE_MNG_OUTPUT kEndOut[] = {{0, 3, 0x40}, {0xFF, 4, 0}};

PIPE_MNG_NODE_DESC ImgInMemIss{"MSP.NODE.IMG_MEM_IN_ISS", "ImgInMemIss", &kActive, &kInTask, kInIn, kInNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapInImgJPEGeThumb{"MSP.NODE.IMG_JPEGE_THUMB", "CapInImgJPEGeThumb", &kActive, &kThumbTask,
                                      kThumbIn, kThumbNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapInImgJPEGE{"MSP.NODE.IMG_JPEGE", "CapInImgJPEGE", &kActive, &kJpegTask, kJpegIn, kJpegNext, kOut,
                                 1, 0};
PIPE_MNG_NODE_DESC InImgEnd{"MSP.NODE.SNIFFER", "InImgEnd", &kActive, &kEndTask, kEndIn, kNoNext, kEndOut, 1, 0};

const UCWP_POOL kPools[] = {{2, 0xE0100}, {0, 0}};

}  // namespace

extern "C" {

// The null-root row, which alone has 1 in its fourth field, ends the table.
UC_PIPE_DESC UC_IMAGE_MEMORY_INPUT_PIPES[] = {
    {&ImgInMemIss, 0x40, kPools, 0,
     {ucsingle::port(1, UCWP_PORT_WAIT, 0x40, 4), ucsingle::port(5, UCWP_PORT_WAIT, 0x40, 6),
      ucsingle::port(4, UCWP_PORT_NOWAIT, 0x40, 9)}},
    {nullptr, 0, nullptr, 1, {}},
};

// The profile argument is ignored, and both optional arguments are passed as null.
MSP_ERROR_TYPE MSP_OMX_CAM_UC_IMAGE_MEMORY_INPUT_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return ucsingle::init_use_case(h, UC_IMAGE_MEMORY_INPUT_PIPES, nullptr, nullptr);
}

}  // extern "C"
