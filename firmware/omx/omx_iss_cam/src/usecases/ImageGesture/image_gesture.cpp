// "MSP.OMX_CAM.UC.IMAGE_GESTURE": preview with face detection and 3A, no
// capture pipe.
#include "../uc_single_pipe.h"

using ucsingle::kActive;

namespace {

uint32_t kIssParam[] = {0x101020D, 0, 0x8, 0x18, 0x20, 0x28, 0x30, 0x48, 0x50, 0x38, 0x40, 0xFFFFFFFF, 0x58, 0x60};
uint32_t kFaceParam[] = {0, 0x8, 0x28, 0x58};
uint32_t k3AParam[] = {0, 0x8, 0x18, 0x48, 0x50, 0x40, 0x58, 0x60, 0};
uint32_t kExtraParam[] = {0, 0, 0x8, 0x20, 0x48, 0x50, 0x40};
// The task parameters take the address of this pointer, not of the array, so each list is reached
// through two levels. The cell must therefore be a static object that lives as long as the task.
void* kIssCell = kIssParam;
void* kFaceCell = kFaceParam;
void* k3ACell = k3AParam;
void* kExtraCell = kExtraParam;
PIPE_MNG_TASK_PARAMS kIssTask{0x1000, 5, &kIssCell};
PIPE_MNG_TASK_PARAMS kFaceTask{0x1000, 5, &kFaceCell};
PIPE_MNG_TASK_PARAMS k3ATask{0x8000, 5, &k3ACell};
PIPE_MNG_TASK_PARAMS kExtraTask{0x2000, 5, &kExtraCell};

// Declared ahead because the link tables below point at these nodes, while the node definitions
// point back at the tables.
extern PIPE_MNG_NODE_DESC PrvGsIss, PrvGsFaceDetect, PrvGs3A, PrvGsExtraData;
PIPE_MNG_LINK kIssIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kFaceIn[] = {{&PrvGsIss, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK k3AIn[] = {{&PrvGsFaceDetect, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// Output 0 of PrvGsIss and output 0 of PrvGs3A meet here. PrvGsIss also feeds the chain through
// face detection to 3A, so the two branches split at the root and join at this node.
PIPE_MNG_LINK kExtraIn[] = {{&PrvGsIss, 0, 1, 0}, {&PrvGs3A, 0, 0, 0}, {nullptr, 0xFF, 2, 0}};
// The next lists mirror the input lists: a link added to one must be added to the other.
PIPE_MNG_NODE_DESC* kIssNext[] = {&PrvGsFaceDetect, &PrvGsExtraData, nullptr};
PIPE_MNG_NODE_DESC* kFaceNext[] = {&PrvGs3A, nullptr};
PIPE_MNG_NODE_DESC* k3ANext[] = {&PrvGsExtraData, nullptr};
PIPE_MNG_NODE_DESC* kNoNext[] = {nullptr};
PIPE_MNG_OUTPUT kIssOut[] = {{0, 0, 0}, {1, 2, 0}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kFaceOut[] = {{0, 3, 0}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT k3AOut[] = {{0, 2, 0}, {2, 0, 0x8}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kExtraOut[] = {{0, 2, 0x40}, {0xFF, 4, 0}};

// The 2 before the last field is the number of entries in kIssOut ahead of its 0xFF end mark.
PIPE_MNG_NODE_DESC PrvGsIss{"MSP.NODE.VIDEO", "PrvGsIss", &kActive, &kIssTask, kIssIn, kIssNext, kIssOut, 2, 0};
PIPE_MNG_NODE_DESC PrvGsFaceDetect{"MSP.NODE.FACE_DETECT", "PrvGsFaceDetect", &kActive, &kFaceTask, kFaceIn,
                                   kFaceNext, kFaceOut, 1, 0};
PIPE_MNG_NODE_DESC PrvGs3A{"MSP.NODE.3A", "PrvGs3A", &kActive, &k3ATask, k3AIn, k3ANext, k3AOut, 2, 0};
PIPE_MNG_NODE_DESC PrvGsExtraData{"MSP.NODE.EXTRADATA", "PrvGsExtraData", &kActive, &kExtraTask, kExtraIn, kNoNext,
                                  kExtraOut, 1, 0};

const UCWP_POOL kPools[] = {{2, 0x99C700}, {2, 0x2980}, {3, 0x25900}, {0, 0}};

}  // namespace

extern "C" {

// Both ports carry mask 0x40, the mask on output 0 of PrvGsExtraData, so the last node of the
// graph serves them both. The entry with a null root ends the table.
UC_PIPE_DESC UC_GESTURE_PIPES[] = {
    {&PrvGsIss, 0x40, kPools, 0,
     {ucsingle::port(2, UCWP_PORT_WAIT, 0x40, 4), ucsingle::port(4, UCWP_PORT_NOWAIT, 0x40, 11)}},
    {nullptr, 0, nullptr, 1, {}},
};

MSP_ERROR_TYPE MSP_OMX_CAM_UC_IMAGE_GESTURE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    return ucsingle::init_use_case(h, UC_GESTURE_PIPES, nullptr, ucsingle::store_owner);
}

}  // extern "C"
