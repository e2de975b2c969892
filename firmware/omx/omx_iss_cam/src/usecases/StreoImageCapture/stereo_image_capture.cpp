// "MSP.OMX_CAM.UC.STEREO_IMAGE_CAPTURE": the two-camera still capture. Pipe
// 0 shows the two cameras' preview in one port-2 buffer (two views) and
// fills port 4; pipe 1 captures both cameras' raw frames, their statistics
// generator, the two-camera post-view and raw to YUV, the lens stages and
// the two JPEG encoders, with the post-view on port 2 (two views, mask
// 0x80) and the capture on ports 5 (two views: the left camera's picture
// in the buffer's top half, the right one's in its bottom half), 3 (two
// views) and 4 (mask 0x100).
// Setting capturing switches to pipe 1; the use case ends the capture
// itself after the first result.
#define VKMM_OSAL_TRACE_FILE "src/usecases/StreoImageCapture/stereo_image_capture.c"

#include "../StillCapture/still_capture.h"
#include "vkmm_osal.h"

using stillcap::two_view_port;
using ucsingle::kActive;

#define STR_GRP VKMM_OSAL_TRACEGRP_CAMPIPE

namespace {

// ---- pipe 0: preview ------------------------------------------------------------------------

uint32_t kPrvIssParam[] = {0xD0D, 0,    0,    0x8,  0x18, 0x28, 0x20, 0x30, 0x38, 0x40, 0x68,
                           0x70,  0x78, 0x80, 0x48, 0x50, 0x58, 0x60, 0x88, 0x90, 0x98};
uint32_t kPrv3AParam[] = {0, 0x8, 0x18, 0x28, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x98, 0};
// The two extra-data lists have one layout: the first word tells the views apart (1 and 2), and
// the rest names that view's slots. 0x20 and 0x30 are port 2's entries 4 and 6 in the pipe table
// times 8, so moving a view to another entry means changing both places.
uint32_t kPrvExtraLParam[] = {0x1, 0, 0x8, 0x20, 0x68, 0x78, 0x58};
uint32_t kPrvExtraRParam[] = {0x2, 0, 0x8, 0x30, 0x70, 0x80, 0x60};
uint32_t kVidStabParam[] = {0, 0x8, 0x18, 0x28, 0x48, 0x88, 0xA0, 0xA8};
uint32_t kMmAcParam[] = {0, 0x8, 0x18, 0x28, 0x48, 0x50, 0x38, 0x40, 0x88, 0xA0, 0xA8};
// Carries the slots of both port-2 views (0x20, 0x30) and of port 4 (entry 17 * 8 = 0x88); they
// have to agree with pipe 0's port rows.
uint32_t kLdcVnfParam[] = {0, 0, 0x8, 0x18, 0x28, 0x20, 0x30, 0x88, 0xA0, 0xA8};
// A task record takes the address of a pointer, not of the list itself, hence one cell per list.
// All of it has static storage, so the addresses stay valid for the whole run.
void* kPrvIssCell = kPrvIssParam;
void* kPrv3ACell = kPrv3AParam;
void* kPrvExtraLCell = kPrvExtraLParam;
void* kPrvExtraRCell = kPrvExtraRParam;
void* kVidStabCell = kVidStabParam;
void* kMmAcCell = kMmAcParam;
void* kLdcVnfCell = kLdcVnfParam;
PIPE_MNG_TASK_PARAMS kPrvIssTask{0x1000, 5, &kPrvIssCell};
PIPE_MNG_TASK_PARAMS kPrv3ATask{0x8000, 5, &kPrv3ACell};
PIPE_MNG_TASK_PARAMS kPrvExtraLTask{0x2000, 5, &kPrvExtraLCell};
PIPE_MNG_TASK_PARAMS kPrvExtraRTask{0x2000, 5, &kPrvExtraRCell};
PIPE_MNG_TASK_PARAMS kVidStabTask{0x1000, 5, &kVidStabCell};
PIPE_MNG_TASK_PARAMS kMmAcTask{0x1000, 5, &kMmAcCell};
PIPE_MNG_TASK_PARAMS kLdcVnfTask{0x1000, 5, &kLdcVnfCell};

// Nodes hold their link lists and the lists hold node addresses; declaring the nodes first breaks
// that circle. In the unnamed namespace they keep internal linkage in spite of extern, so another
// use case can reuse a node name.
extern PIPE_MNG_NODE_DESC StrPrvIss, StrPrv3A, PrvExtraDataL, PrvExtraDataR, VidStabStereo, MmAc, VidLDCVNFStereo;
PIPE_MNG_LINK kPrvIssIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPrv3AIn[] = {{&StrPrvIss, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The preview's two branches meet here: the picture by way of VidLDCVNFStereo and the 3A branch
// from StrPrv3A. The {nullptr, 0xFF, 2, 0} row ends a link list.
PIPE_MNG_LINK kPrvExtraLIn[] = {{&VidLDCVNFStereo, 0, 1, 0}, {&StrPrv3A, 0, 0, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPrvExtraRIn[] = {{&PrvExtraDataL, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kVidStabIn[] = {{&StrPrvIss, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kMmAcIn[] = {{&VidStabStereo, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kLdcVnfIn[] = {{&MmAc, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The successor lists state the same edges as the input lists, seen from the other end: StrPrvIss
// feeds StrPrv3A and VidStabStereo, and both name it as their input. Adding or removing an edge
// means changing both lists.
PIPE_MNG_NODE_DESC* kPrvIssNext[] = {&StrPrv3A, &VidStabStereo, nullptr};
PIPE_MNG_NODE_DESC* kPrv3ANext[] = {&PrvExtraDataL, nullptr};
PIPE_MNG_NODE_DESC* kPrvExtraLNext[] = {&PrvExtraDataR, nullptr};
PIPE_MNG_NODE_DESC* kVidStabNext[] = {&MmAc, nullptr};
PIPE_MNG_NODE_DESC* kMmAcNext[] = {&VidLDCVNFStereo, nullptr};
PIPE_MNG_NODE_DESC* kLdcVnfNext[] = {&PrvExtraDataL, nullptr};
PIPE_MNG_NODE_DESC* kNoNext[] = {nullptr};
// The first field is the output's number, while the count in the node is the number of rows before
// the 0xFF end: StrPrv3A has outputs 0 and 2 and a count of 2.
PIPE_MNG_OUTPUT kPrv3AOut[] = {{0, 2, 0}, {2, 0, 0x8}, {0xFF, 4, 0}};
// The only output of pipe 0 with mask 0x40, the one both its port rows name. It sits on the last
// node, so ports 2 and 4 get their frames after both extra-data nodes have run.
PIPE_MNG_OUTPUT kPrvExtraROut[] = {{0, 3, 0x40}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kMmAcOut[] = {{0, 3, 0}, {1, 0, 0x20}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kOut[] = {{0, 3, 0}, {0xFF, 4, 0}};

// kActive is a single inline variable for the whole program, so the nodes pointing at it share one
// flag. Switching off one node takes a flag of its own, not a write to kActive.
PIPE_MNG_NODE_DESC StrPrvIss{"MSP.NODE.VIDEO_STEREO", "StrPrvIss", &kActive, &kPrvIssTask, kPrvIssIn, kPrvIssNext,
                             kOut, 1, 0};
PIPE_MNG_NODE_DESC StrPrv3A{"MSP.NODE.3A_stereo", "StrPrv3A", &kActive, &kPrv3ATask, kPrv3AIn, kPrv3ANext, kPrv3AOut,
                            2, 0};
PIPE_MNG_NODE_DESC PrvExtraDataL{"MSP.NODE.EXTRADATA", "PrvExtraDataL", &kActive, &kPrvExtraLTask, kPrvExtraLIn,
                                 kPrvExtraLNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC PrvExtraDataR{"MSP.NODE.EXTRADATA", "PrvExtraDataR", &kActive, &kPrvExtraRTask, kPrvExtraRIn,
                                 kNoNext, kPrvExtraROut, 1, 0};
PIPE_MNG_NODE_DESC VidStabStereo{"MSP.NODE.VIDEO_STAB_STEREO", "VidStabStereo", &kActive, &kVidStabTask, kVidStabIn,
                                 kVidStabNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC MmAc{"MSP.NODE.MM_AC", "MmAc", &kActive, &kMmAcTask, kMmAcIn, kMmAcNext, kMmAcOut, 2, 0};
PIPE_MNG_NODE_DESC VidLDCVNFStereo{"MSP.NODE.LDCVNF_STEREO", "VidLDCVNFStereo", &kActive, &kLdcVnfTask, kLdcVnfIn,
                                   kLdcVnfNext, kOut, 1, 0};

// The zero row is the end mark; the pipe table passes only the pointer, without a length.
const UCWP_POOL kPrvPools[] = {{4, 0x99C700}, {4, 0x19600}, {8, 0x2CD400}, {8, 0x25900}, {0, 0}};

// ---- pipe 1: capture ------------------------------------------------------------------------

uint32_t kRawImgParam[] = {0, 0, 0x8, 0x18, 0x20, 0x78, 0x80, 0xB0, 0xB8, 0xC0, 0xC8, 0xA0, 0xA8, 0xE8, 0xF0, 0xF8};
uint32_t kCap3AParam[] = {0, 0x8, 0xB0, 0xB8, 0xE8, 0xF0, 0xF8};
uint32_t kPostviewParam[] = {0xD00, 0, 0, 0x8, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x90, 0x98, 0xD0, 0xD8, 0xE8};
uint32_t kRawToYuvParam[] = {0xD0D, 0,    0,    0x8,  0x18, 0x20, 0x48, 0x50,
                             0x58,  0x60, 0x68, 0x70, 0x78, 0x80, 0xE0, 0xE8};
// The three lens lists share a layout and differ in the first word and the slots. This one holds
// 0x58 and 0x60, port 5's entries 11 and 12 times 8; kThumbLdcParam holds 0x78 and 0x80 for port
// 3's entries 15 and 16, and kPostLdcParam 0x38 and 0x40 for port 2's entries 7 and 8.
uint32_t kLdcParam[] = {0x100, 0, 0x8, 0x48, 0x58, 0x50, 0x60, 0xE8};
uint32_t kThumbLdcParam[] = {0x200, 0, 0x8, 0x68, 0x78, 0x70, 0x80, 0xE8};
uint32_t kJpegThumbParam[] = {0, 0x8, 0x68, 0x88, 0xE8};
uint32_t kJpegParam[] = {0, 0x8, 0x68, 0x48, 0x58, 0x88, 0xE8, 0};
uint32_t kPostLdcParam[] = {0x300, 0, 0x8, 0x28, 0x38, 0x30, 0x40, 0xE8};
void* kRawImgCell = kRawImgParam;
void* kCap3ACell = kCap3AParam;
void* kPostviewCell = kPostviewParam;
void* kRawToYuvCell = kRawToYuvParam;
void* kLdcCell = kLdcParam;
void* kThumbLdcCell = kThumbLdcParam;
void* kJpegThumbCell = kJpegThumbParam;
void* kJpegCell = kJpegParam;
void* kPostLdcCell = kPostLdcParam;
PIPE_MNG_TASK_PARAMS kRawImgTask{0x1000, 5, &kRawImgCell};
PIPE_MNG_TASK_PARAMS kCap3ATask{0x8000, 5, &kCap3ACell};
PIPE_MNG_TASK_PARAMS kPostviewTask{0x1000, 5, &kPostviewCell};
PIPE_MNG_TASK_PARAMS kRawToYuvTask{0x1000, 5, &kRawToYuvCell};
PIPE_MNG_TASK_PARAMS kLdcTask{0x4000, 5, &kLdcCell};
PIPE_MNG_TASK_PARAMS kThumbLdcTask{0x4000, 5, &kThumbLdcCell};
PIPE_MNG_TASK_PARAMS kJpegThumbTask{0x1000, 5, &kJpegThumbCell};
PIPE_MNG_TASK_PARAMS kJpegTask{0x1000, 5, &kJpegCell};
PIPE_MNG_TASK_PARAMS kPostLdcTask{0x4000, 5, &kPostLdcCell};

extern PIPE_MNG_NODE_DESC StrCapRawImg, StrCap3A, StrCapPostview, StrCapRawToYUV, StrCapLDC, StrCapThumbLDC,
    StrCapJPEGeThumb, StrCapJPEGE, StrCapPostLDC;

// The main JPEG feeds back into the root with one initial token, so that
// one capture set runs through the pipe at a time.
PIPE_MNG_LINK kRawImgIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {&StrCapJPEGE, 0, 0, 1}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kCap3AIn[] = {{&StrCapRawImg, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPostviewIn[] = {{&StrCap3A, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kRawToYuvIn[] = {{&StrCapPostview, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// Waits for the post-view's lens stage as well as for its own picture, so the lens stages of a set
// run one after another: StrCapPostLDC, StrCapLDC, StrCapThumbLDC. Without the first row the
// post-view and main corrections could overlap.
PIPE_MNG_LINK kLdcIn[] = {{&StrCapPostLDC, 0, 0, 0}, {&StrCapRawToYUV, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kThumbLdcIn[] = {{&StrCapLDC, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kJpegThumbIn[] = {{&StrCapThumbLDC, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kJpegIn[] = {{&StrCapJPEGeThumb, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPostLdcIn[] = {{&StrCapPostview, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};

PIPE_MNG_NODE_DESC* kRawImgNext[] = {&StrCap3A, nullptr};
PIPE_MNG_NODE_DESC* kCap3ANext[] = {&StrCapPostview, nullptr};
PIPE_MNG_NODE_DESC* kPostviewNext[] = {&StrCapRawToYUV, &StrCapPostLDC, nullptr};
PIPE_MNG_NODE_DESC* kRawToYuvNext[] = {&StrCapLDC, nullptr};
PIPE_MNG_NODE_DESC* kLdcNext[] = {&StrCapThumbLDC, nullptr};
PIPE_MNG_NODE_DESC* kThumbLdcNext[] = {&StrCapJPEGeThumb, nullptr};
PIPE_MNG_NODE_DESC* kJpegThumbNext[] = {&StrCapJPEGE, nullptr};
// Closes the loop that kRawImgIn opens: the finished JPEG gives the root its token back. Without
// this edge the one initial token would be spent after the first set.
PIPE_MNG_NODE_DESC* kJpegNext[] = {&StrCapRawImg, nullptr};
PIPE_MNG_NODE_DESC* kPostLdcNext[] = {&StrCapLDC, nullptr};

// Mask 0x10 matches neither a port row of pipe 1 nor kCaptureResultMask, so this report is tied to
// no port and does not end the capture.
PIPE_MNG_OUTPUT kRawImgOut[] = {{0, 3, 0x10}, {0xFF, 4, 0}};
// Has to equal kCaptureResultMask, which stereo_data compares with, and the mask of port rows 5, 3
// and 4. As the last node of the chain reports it, the lens stages and the thumbnail are done by
// then.
PIPE_MNG_OUTPUT kJpegOut[] = {{0, 3, 0x100}, {0xFF, 4, 0}};
// A mask of its own lets the post-view go to port 2 ahead of the JPEG stages without counting as
// the capture result.
PIPE_MNG_OUTPUT kPostLdcOut[] = {{0, 3, 0x80}, {0xFF, 4, 0}};

PIPE_MNG_NODE_DESC StrCapRawImg{"MSP.NODE.CAPTURE_STEREO", "StrCapRawImg", &kActive, &kRawImgTask, kRawImgIn,
                                kRawImgNext, kRawImgOut, 1, 0};
PIPE_MNG_NODE_DESC StrCap3A{"MSP.NODE.3A_KGEN_stereo", "StrCap3A", &kActive, &kCap3ATask, kCap3AIn, kCap3ANext, kOut,
                            1, 0};
PIPE_MNG_NODE_DESC StrCapPostview{"MSP.NODE.POSTVIEW_STEREO", "StrCapPostview", &kActive, &kPostviewTask, kPostviewIn,
                                  kPostviewNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC StrCapRawToYUV{"MSP.NODE.RAWTOYUV_STEREO", "StrCapRawToYUV", &kActive, &kRawToYuvTask,
                                  kRawToYuvIn, kRawToYuvNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC StrCapLDC{"MSP.NODE.LDCNSFSTR.CAPMAIN", "StrCapLDC", &kActive, &kLdcTask, kLdcIn, kLdcNext, kOut,
                             1, 0};
PIPE_MNG_NODE_DESC StrCapThumbLDC{"MSP.NODE.LDCNSFSTR.CAPTHUMB", "StrCapThumbLDC", &kActive, &kThumbLdcTask,
                                  kThumbLdcIn, kThumbLdcNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC StrCapJPEGeThumb{"MSP.NODE.JPEGE_THUMB", "StrCapJPEGeThumb", &kActive, &kJpegThumbTask,
                                    kJpegThumbIn, kJpegThumbNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC StrCapJPEGE{"MSP.NODE.JPEGE", "StrCapJPEGE", &kActive, &kJpegTask, kJpegIn, kJpegNext, kJpegOut, 1,
                               0};
PIPE_MNG_NODE_DESC StrCapPostLDC{"MSP.NODE.LDCNSFSTR.CAPSNAP", "StrCapPostLDC", &kActive, &kPostLdcTask, kPostLdcIn,
                                 kPostLdcNext, kPostLdcOut, 1, 0};

const UCWP_POOL kCapPools[] = {{2, 0x9E3D00}, {1, 0x13C7900}, {2, 0x258100}, {2, 0x42B900}, {1, 0x150100}, {0, 0}};

// ---- hooks ----------------------------------------------------------------------------------------

MSP_ERROR_TYPE capture_changed(UCWP_BLOCK* d, CONF_NODE_HEADER* pOld, CONF_NODE_HEADER* pNew) {
    // The false leaves the image port's frame limit out, since the first result ends this capture
    // anyway. The hook runs both when the host starts a capture and when stereo_data ends one.
    return stillcap::capture_control(d, pOld, pNew, false);
}

// The end of capture: the first capture result ends it, then the frames
// go to the ports as for any pipe event.
MSP_ERROR_TYPE stereo_data(MSP_HANDLE hPipe, void* pAppData, uint32_t nEvent, uint32_t nMask, UCWP_BUFFER_SET* pSet,
                           UCWP_BLOCK* d) {
    // The saved default hook lives in the extension, so without it there is nothing to pass the
    // frames to: the event is traced and dropped, and the caller still gets MSP_ERROR_NONE.
    if (stillcap::ext_of(d) == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(STR_GRP);
        return MSP_ERROR_NONE;
    }
    // Compares the whole mask: 0x40 (preview) and 0x80 (post-view) pass by, 0x100 ends the
    // capture. The end is requested before the picture is handed over; if it fails, that is only
    // traced and the frames still go out below.
    if (nMask == stillcap::kCaptureResultMask) MSP_OMX_CAM_UC_STEREO_IMAGE_CAPTURE_endCapture(d);
    stillcap::default_data(hPipe, pAppData, nEvent, nMask, pSet, d);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// The row order is fixed by kPreviewPipe (0) and kCapturePipe (1), and the row with a null root
// ends the table. The second value of a pipe row equals the mask on its last node's output. A
// null-free example of the slots: port 5's entries 11 and 12 become byte offsets 88 and 96.
UC_PIPE_DESC UC_STEREO_IMAGE_CAPTURE_PIPES[] = {
    {&StrPrvIss, 0x40, kPrvPools, 0,
     {two_view_port(2, UCWP_PORT_WAIT, 0x40, 4, 6), ucsingle::port(4, UCWP_PORT_NOWAIT, 0x40, 17)}},
    {&StrCapRawImg, 0x100, kCapPools, 0,
     {two_view_port(2, UCWP_PORT_WAIT, 0x80, 7, 8), two_view_port(5, UCWP_PORT_WAIT, 0x100, 11, 12),
      two_view_port(3, UCWP_PORT_NOWAIT, 0x100, 15, 16), ucsingle::port(4, UCWP_PORT_NOWAIT, 0x100, 29)}},
    {nullptr, 0, nullptr, 1, {}},
};

MSP_ERROR_TYPE MSP_OMX_CAM_UC_STEREO_IMAGE_CAPTURE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // Passing stereo_data makes the init keep the default data hook in the extension, where
    // default_data finds it. There is no close hook, and the block is not asked for.
    return stillcap::init_use_case(h, UC_STEREO_IMAGE_CAPTURE_PIPES, capture_changed, stillcap::store_owner, nullptr,
                                   stereo_data, nullptr);
}

// Sets capturing to false through the configuration manager, as the host's
// SetConfig would; the commit's changed hook switches back to the preview.
void MSP_OMX_CAM_UC_STEREO_IMAGE_CAPTURE_endCapture(UCWP_BLOCK* d) { stillcap::end_capture(d); }

}  // extern "C"
