// "MSP.NODE.FACE_DETECT": per frame, runs "MSP.FD" on the luma of the
// pipe's 320 x 240 frame copy, turns the engine's faces into a list of at
// most 15 rectangles (with confidence, priority and angle) in the engine's
// order, writes it into the frame message's face-list record and into the
// camera context, and releases the copy (when a node allocated it for this
// one: presence 3). Bypassed (face detection off in the camera
// configuration, or no configuration record) it still releases the copy
// and empties both lists. Its start record is the one the pipe hands every
// node: the owner data, the frame region (whose allocator the copies are
// released with) and the small heap (the work area's).
//
// The two records are owner data (omx_iss_cam.h): the one at the node's
// first offset (the pipe's owner entry, entry 0 of every set) and the
// buffer set's copy at its second offset, the camera context; the list
// goes into the face list of each one's camera context (tCamera.tFaces),
// where the 3A node takes it from.
#pragma once
#include <stdint.h>

#include "bufmgr.h"
#include "cam_alg_context.h"
#include "msp.h"
#include "msp_fd.h"
#include "msp_tools.h"

extern "C" {

// Slot roles (positions in the open record's offsets).
enum {
    FACE_SLOT_OWNER = 0,    // the owner data: its camera context's face list
    FACE_SLOT_CONTEXT = 1,  // the set's copy of the owner data: the camera context
    FACE_SLOT_FRAME = 2,    // the 320 x 240 frame copy
    FACE_SLOT_UNUSED3 = 3,
    FACE_SLOTS = 4,
};

#define FACE_WORK_AREA_SIZE 53248u
#define FACE_WORK_AREA_ALIGN 64u
#define FACE_PROFILE_IN 0x20000u
#define FACE_PROFILE_OUT 0x20001u

typedef struct FACE_DETECT_PRIVATE {
    MSP_HANDLE hFd;
    uint8_t bBypass;
    FD_ROI tRoi;
    FD_OPEN_PARAMS tOpenParams;
    void* pWorkArea;
    FD_FACE_RESULTS tResults;
    AIBH_BUFFER_ALLOC* pFrameAllocator;
    TOOLS_MEM_DESC* pHeap;
    uint8_t bFdOpened;
    uint32_t aOffsets[FACE_SLOTS];
    // Of this node, beside the fields above: started (a failed start
    // leaves the node bypassed), and the descriptor of the start record's
    // small heap that pHeap points at.
    uint8_t bStarted;
    TOOLS_MEM_DESC tHeap;
} FACE_DETECT_PRIVATE;

// The list of the first min(count, 15) faces, in the engine's order, with
// W x H the frame copy's crop size: priority 640 size - (cx - W/2)^2 -
// 2 (cy - H/2)^2; left and top clamped to the frame, width and height at
// most W and H; then, when the copy's reference window is set, the
// rectangle mapped from the copy's W x H into that window.
void FD_MakeFaceList(const FD_FACE_RESULTS* results, CAM_FACE_LIST* list, const BUFMGR_FRAME* frame);

MSP_ERROR_TYPE MSP_NODE_FACE_DETECT_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
