// "MSP.OMX_CAM.UC.VIDEO_MEMORY_INPUT": frames the host supplies on port 1
// go through the video memory-input node to port 2.
#include "../uc_single_pipe.h"

using ucsingle::kActive;

namespace {

uint32_t kInParam[] = {0, 0x8, 0x20, 0x28, 0x30, 0x38};
// No slot is named here: the end node's part in the pipe is its output mask.
uint32_t kEndParam[] = {0, 0};
void* kInCell = kInParam;
void* kEndCell = kEndParam;
PIPE_MNG_TASK_PARAMS kInTask{0x1000, 5, &kInCell};
PIPE_MNG_TASK_PARAMS kEndTask{0x1000, 5, &kEndCell};

extern PIPE_MNG_NODE_DESC VidMemInIss, VidMemInEnd;
PIPE_MNG_LINK kInIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kEndIn[] = {{&VidMemInIss, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_NODE_DESC* kInNext[] = {&VidMemInEnd, nullptr};
PIPE_MNG_NODE_DESC* kNoNext[] = {nullptr};
PIPE_MNG_OUTPUT kOut[] = {{0, 3, 0}, {0xFF, 4, 0}};
// The ports' mask 0x40 is on the end node, so the host's input buffer and the filled one are both
// reported after VidMemInIss has finished with them.
PIPE_MNG_OUTPUT kEndOut[] = {{0, 3, 0x40}, {0xFF, 4, 0}};

PIPE_MNG_NODE_DESC VidMemInIss{"MSP.NODE.VID_MEM_IN_ISS", "VidMemInIss", &kActive, &kInTask, kInIn, kInNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC VidMemInEnd{"MSP.NODE.SNIFFER", "VidMemInEnd", &kActive, &kEndTask, kEndIn, kNoNext, kEndOut, 1, 0};

const UCWP_POOL kPools[] = {{1, 0x100}, {0, 0}};

}  // namespace

extern "C" {

// Ports 1 and 2 both have the wait rule, as a frame needs a source and a target. Entries 4, 6 and
// 7 give 0x20, 0x30 and 0x38, which kInParam lists.
UC_PIPE_DESC UC_VIDEO_MEMORY_INPUT_PIPES[] = {
    {&VidMemInIss, 0x40, kPools, 0,
     {ucsingle::port(1, UCWP_PORT_WAIT, 0x40, 4), ucsingle::port(2, UCWP_PORT_WAIT, 0x40, 6),
      ucsingle::port(4, UCWP_PORT_NOWAIT, 0x40, 7)}},
    {nullptr, 0, nullptr, 1, {}},
};

MSP_ERROR_TYPE MSP_OMX_CAM_UC_VIDEO_MEMORY_INPUT_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // Without an open hook the extension word keeps the null the init wrote.
    return ucsingle::init_use_case(h, UC_VIDEO_MEMORY_INPUT_PIPES, nullptr, nullptr);
}

}  // extern "C"
