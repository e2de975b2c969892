// "MSP.OMX_CAM.UC.IMAGE_PROFILE_BASE": the high-quality still capture. Pipe 0
// shows the preview (ports 2 and 4); pipe 1 captures: the statistics
// generators with the pre-flash and flash steps, the raw capture, the
// statistics generator of the capture, the tone and lens stages, raw to
// YUV, red-eye removal and the two JPEG encoders, with the post-view on
// port 2 (mask 0x80) and the capture on ports 5, 3 and 4 (mask 0x100).
// Setting capturing switches to pipe 1; the use case ends the capture
// itself after the first result, or after nFrameLimit results when the
// image port's capture mode is frame-limited.
#define VKMM_OSAL_TRACE_FILE "src/usecases/ImageProfileBase/hq_image_capture.c"

#include <string.h>

#include "../StillCapture/still_capture.h"
#include "OMX_Component.h"
#include "omx_cam_indexes.h"
#include "omx_cam_rows.h"
#include "omx_iss_cam_private.h"
#include "vkmm_osal.h"

using ucsingle::kActive;

#define HQ_GRP VKMM_OSAL_TRACEGRP_CAMPIPE

namespace {

// ---- pipe 0: preview ------------------------------------------------------------------------

uint32_t kPrvIssParam[] = {0x1010200, 0, 0x8, 0x18, 0x20, 0x28, 0x30, 0x48, 0x50, 0x38, 0x40, 0x58, 0x60, 0x68};
// Each table is reached through its own cell and task, so a table can grow or shrink without
// touching the node descriptor. The length is not stored beside it here.
uint32_t kPrvFaceParam[] = {0, 0x8, 0x28, 0x60};
uint32_t kPrv3AParam[] = {0, 0x8, 0x18, 0x48, 0x50, 0x40, 0x60, 0x68, 0};
uint32_t kPrvGbceParam[] = {0, 0, 0x8, 0xFFFFFFFF, 0x58, 0x40, 0x60};
uint32_t kPrvExtraParam[] = {0, 0, 0x8, 0x20, 0x48, 0x50, 0x40};
uint32_t kPrvMtisParam[] = {0, 0x8, 0x18, 0x38, 0x60};
uint32_t kPrvLdcParam[] = {0, 0, 0x8, 0x18, 0x20, 0x60};
void* kPrvIssCell = kPrvIssParam;
void* kPrvFaceCell = kPrvFaceParam;
void* kPrv3ACell = kPrv3AParam;
void* kPrvGbceCell = kPrvGbceParam;
void* kPrvExtraCell = kPrvExtraParam;
void* kPrvMtisCell = kPrvMtisParam;
void* kPrvLdcCell = kPrvLdcParam;
// The first field follows the sort of work and is the same in both pipes: 0x8000 for the 3A nodes,
// 0x10000 for the tone nodes, 0x4000 for the lens nodes, 0x2000 for extra data and 0x1000 for the
// others.
PIPE_MNG_TASK_PARAMS kPrvIssTask{0x1000, 5, &kPrvIssCell};
PIPE_MNG_TASK_PARAMS kPrvFaceTask{0x1000, 5, &kPrvFaceCell};
PIPE_MNG_TASK_PARAMS kPrv3ATask{0x8000, 5, &kPrv3ACell};
PIPE_MNG_TASK_PARAMS kPrvGbceTask{0x10000, 5, &kPrvGbceCell};
PIPE_MNG_TASK_PARAMS kPrvExtraTask{0x2000, 5, &kPrvExtraCell};
PIPE_MNG_TASK_PARAMS kPrvMtisTask{0x1000, 5, &kPrvMtisCell};
PIPE_MNG_TASK_PARAMS kPrvLdcTask{0x4000, 5, &kPrvLdcCell};

// The graph refers to itself: nodes point to link tables and link tables point to nodes. These
// declarations break the circle, and the unnamed namespace still keeps the names local to this
// file.
extern PIPE_MNG_NODE_DESC PrvIss, PrvFaceDetect, Prv3A, PrvGBCE, PrvExtraData, PrvMTIS, PrvLDC;
// An edge is written twice, once in the input list of its target and once in the Next list of its
// source. Both sides must be changed together. A null source ends an input list.
PIPE_MNG_LINK kPrvIssIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPrvFaceIn[] = {{&PrvIss, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPrv3AIn[] = {{&PrvFaceDetect, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPrvGbceIn[] = {{&Prv3A, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The two preview branches join here: PrvLDC brings the stabilised image path and PrvGBCE the
// face, 3A and tone path. Exactly one row of each input list in this file has 1 in its third
// field, here the PrvLDC row.
PIPE_MNG_LINK kPrvExtraIn[] = {{&PrvLDC, 0, 1, 0}, {&PrvGBCE, 0, 0, 0}, {nullptr, 0xFF, 2, 0}};
// Both rows name PrvIss but take different outputs, 0 and 1, so this node depends on the two
// entries of kPrvIssOut.
PIPE_MNG_LINK kPrvMtisIn[] = {{&PrvIss, 0, 1, 0}, {&PrvIss, 1, 0, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPrvLdcIn[] = {{&PrvMTIS, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The preview forks at its root. One branch runs PrvFaceDetect, Prv3A and PrvGBCE, the other
// PrvMTIS and PrvLDC, and they meet again in PrvExtraData.
PIPE_MNG_NODE_DESC* kPrvIssNext[] = {&PrvFaceDetect, &PrvMTIS, nullptr};
PIPE_MNG_NODE_DESC* kPrvFaceNext[] = {&Prv3A, nullptr};
PIPE_MNG_NODE_DESC* kPrv3ANext[] = {&PrvGBCE, nullptr};
PIPE_MNG_NODE_DESC* kPrvGbceNext[] = {&PrvExtraData, nullptr};
PIPE_MNG_NODE_DESC* kPrvMtisNext[] = {&PrvLDC, nullptr};
PIPE_MNG_NODE_DESC* kPrvLdcNext[] = {&PrvExtraData, nullptr};
PIPE_MNG_NODE_DESC* kNoNext[] = {nullptr};
// An output list ends with the 0xFF row. The number of rows before it must equal the count given
// as the second to last value of the node descriptor, here 2.
PIPE_MNG_OUTPUT kPrvIssOut[] = {{0, 0, 0}, {1, 2, 0}, {0xFF, 4, 0}};
// The second row has output number 2, not 1, so the numbers need not be consecutive; the node's
// count of 2 counts rows. Its mask 0x8 differs from the 0x40 that the preview's port rows name.
PIPE_MNG_OUTPUT kPrv3AOut[] = {{0, 2, 0}, {2, 0, 0x8}, {0xFF, 4, 0}};
// Mask 0x40 makes this node's output the preview result: the pipe row and both port rows of pipe 0
// carry the same value.
PIPE_MNG_OUTPUT kPrvExtraOut[] = {{0, 3, 0x40}, {0xFF, 4, 0}};
// Shared by the inner nodes of both pipes that have one output. Its mask is 0, which no port row
// names, so a change here touches all of those nodes at once.
PIPE_MNG_OUTPUT kOut[] = {{0, 3, 0}, {0xFF, 4, 0}};

// The tone node of the preview holds node kind 0 until the first init
// makes it a pass-through node without module (kind 1).
PIPE_MNG_NODE_DESC PrvIss{"MSP.NODE.VIDEO", "PrvIss", &kActive, &kPrvIssTask, kPrvIssIn, kPrvIssNext, kPrvIssOut, 2, 0};
// The last two values are the output count, which has to agree with the output list, and the node
// kind.
PIPE_MNG_NODE_DESC PrvFaceDetect{"MSP.NODE.FACE_DETECT", "PrvFaceDetect", &kActive, &kPrvFaceTask, kPrvFaceIn,
                                 kPrvFaceNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC Prv3A{"MSP.NODE.3A", "Prv3A", &kActive, &kPrv3ATask, kPrv3AIn, kPrv3ANext, kPrv3AOut, 2, 0};
PIPE_MNG_NODE_DESC PrvGBCE{"MSP.NODE.GBCE", "PrvGBCE", &kActive, &kPrvGbceTask, kPrvGbceIn, kPrvGbceNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC PrvExtraData{"MSP.NODE.EXTRADATA", "PrvExtraData", &kActive, &kPrvExtraTask, kPrvExtraIn, kNoNext,
                                kPrvExtraOut, 1, 0};
PIPE_MNG_NODE_DESC PrvMTIS{"MSP.NODE.VIDEO_STAB", "PrvMTIS", &kActive, &kPrvMtisTask, kPrvMtisIn, kPrvMtisNext, kOut,
                           1, 0};
PIPE_MNG_NODE_DESC PrvLDC{"MSP.NODE.LDCNSF.PRV", "PrvLDC", &kActive, &kPrvLdcTask, kPrvLdcIn, kPrvLdcNext, kOut, 1, 0};

// The {0, 0} row ends the pool list, so new rows go before it.
const UCWP_POOL kPrvPools[] = {{2, 0x99C700}, {2, 0x19600}, {3, 0x42B900}, {3, 0x25900}, {0, 0}};

// ---- pipe 1: capture ------------------------------------------------------------------------

uint32_t kPreFlashGenParam[] = {0, 0x8, 0x68, 0x88, 0x90};
// The capture tables are separate from the preview ones even where the node name is the same, as
// for the two MSP.NODE.GBCE nodes, whose words differ from the second half on.
uint32_t kPreFlashParam[] = {0, 0x8, 0x18, 0x48, 0x68, 0x70, 0x60, 0x88, 0x90};
uint32_t kFlashGenParam[] = {0, 0x8, 0x68, 0x88, 0x90};
uint32_t kRawImgParam[] = {0, 0x8, 0x18, 0x48, 0x68, 0x70, 0x60, 0x78, 0x88, 0x90};
uint32_t kDarkFrmParam[] = {0, 0x8, 0x18, 0x48, 0x68, 0x70, 0x60, 0x88};
uint32_t kCap3AParam[] = {0, 0x8, 0x68, 0x88, 0x90};
uint32_t kCapGbceParam[] = {0x1, 0, 0x8, 0xFFFFFFFF, 0x78, 0x60, 0x88};
uint32_t kLdcCaParam[] = {0, 0x8, 0x18, 0x88};
uint32_t kGlbceParam[] = {0x1, 0, 0x8, 0x18, 0x78, 0x60, 0x88};
// The words 0x30 and 0x38 come back in the tables of the main image path (kLdcNsfParam, kRerParam,
// kJpegParam), and 0x40 and 0x48 in those of the thumbnail path (kThumbLdcParam, kThumbRerParam).
// A change to one of them has to be followed along the whole path.
uint32_t kRawToYuvParam[] = {0, 0, 0x8, 0x18, 0x30, 0x38, 0x40, 0x48, 0x80, 0x88};
// The first word tells the three LDCNSF nodes of this pipe apart: 0x102 for the main image, 0x202
// for the thumbnail and 0x300 for the post-view.
uint32_t kLdcNsfParam[] = {0x102, 0, 0x8, 0x30, 0x38, 0x88};
uint32_t kRerParam[] = {0, 0x8, 0x30, 0x88};
uint32_t kThumbRerParam[] = {0, 0x8, 0x40, 0x88};
uint32_t kJpegThumbParam[] = {0, 0x8, 0x40, 0x50, 0x88};
uint32_t kJpegParam[] = {0, 0x8, 0x40, 0x30, 0x38, 0x50, 0x88, 0x90};
uint32_t kCapExtraParam[] = {0, 0, 0x8, 0x38, 0x68, 0x70, 0x60};
uint32_t kThumbLdcParam[] = {0x202, 0, 0x8, 0x40, 0x48, 0x88};
// The post-view path uses 0x20 and 0x28: kPostviewParam lists both, as does this table, while
// kPostRerParam takes 0x20 and kSnapExtraParam takes 0x28.
uint32_t kPostLdcParam[] = {0x300, 0, 0x8, 0x20, 0x28, 0x88};
uint32_t kReDetectParam[] = {0, 0x8, 0x58, 0x88};
uint32_t kPostRerParam[] = {0, 0x8, 0x20, 0x88};
uint32_t kSnapExtraParam[] = {0, 0, 0x8, 0x28, 0x68, 0x70, 0x60};
uint32_t kPostviewParam[] = {0xD00, 0, 0x8, 0x18, 0x20, 0x28, 0x58, 0x78, 0x88};
uint32_t kGbceWtParam[] = {0x1, 0, 0x8, 0xFFFFFFFF, 0x78, 0x60, 0x88};
void* kPreFlashGenCell = kPreFlashGenParam;
void* kPreFlashCell = kPreFlashParam;
void* kFlashGenCell = kFlashGenParam;
void* kRawImgCell = kRawImgParam;
void* kDarkFrmCell = kDarkFrmParam;
void* kCap3ACell = kCap3AParam;
void* kCapGbceCell = kCapGbceParam;
void* kLdcCaCell = kLdcCaParam;
void* kGlbceCell = kGlbceParam;
void* kRawToYuvCell = kRawToYuvParam;
void* kLdcNsfCell = kLdcNsfParam;
void* kRerCell = kRerParam;
void* kThumbRerCell = kThumbRerParam;
void* kJpegThumbCell = kJpegThumbParam;
void* kJpegCell = kJpegParam;
void* kCapExtraCell = kCapExtraParam;
void* kThumbLdcCell = kThumbLdcParam;
void* kPostLdcCell = kPostLdcParam;
void* kReDetectCell = kReDetectParam;
void* kPostRerCell = kPostRerParam;
void* kSnapExtraCell = kSnapExtraParam;
void* kPostviewCell = kPostviewParam;
void* kGbceWtCell = kGbceWtParam;
PIPE_MNG_TASK_PARAMS kPreFlashGenTask{0x8000, 5, &kPreFlashGenCell};
PIPE_MNG_TASK_PARAMS kPreFlashTask{0x1000, 5, &kPreFlashCell};
PIPE_MNG_TASK_PARAMS kFlashGenTask{0x8000, 5, &kFlashGenCell};
PIPE_MNG_TASK_PARAMS kRawImgTask{0x1000, 5, &kRawImgCell};
PIPE_MNG_TASK_PARAMS kDarkFrmTask{0x1000, 5, &kDarkFrmCell};
PIPE_MNG_TASK_PARAMS kCap3ATask{0x8000, 5, &kCap3ACell};
PIPE_MNG_TASK_PARAMS kCapGbceTask{0x10000, 5, &kCapGbceCell};
PIPE_MNG_TASK_PARAMS kLdcCaTask{0x4000, 5, &kLdcCaCell};
PIPE_MNG_TASK_PARAMS kGlbceTask{0x10000, 5, &kGlbceCell};
PIPE_MNG_TASK_PARAMS kRawToYuvTask{0x1000, 5, &kRawToYuvCell};
PIPE_MNG_TASK_PARAMS kLdcNsfTask{0x4000, 5, &kLdcNsfCell};
PIPE_MNG_TASK_PARAMS kRerTask{0x1000, 5, &kRerCell};
PIPE_MNG_TASK_PARAMS kThumbRerTask{0x1000, 5, &kThumbRerCell};
PIPE_MNG_TASK_PARAMS kJpegThumbTask{0x1000, 5, &kJpegThumbCell};
PIPE_MNG_TASK_PARAMS kJpegTask{0x1000, 5, &kJpegCell};
PIPE_MNG_TASK_PARAMS kCapExtraTask{0x2000, 5, &kCapExtraCell};
PIPE_MNG_TASK_PARAMS kThumbLdcTask{0x4000, 5, &kThumbLdcCell};
PIPE_MNG_TASK_PARAMS kPostLdcTask{0x4000, 5, &kPostLdcCell};
PIPE_MNG_TASK_PARAMS kReDetectTask{0x1000, 5, &kReDetectCell};
PIPE_MNG_TASK_PARAMS kPostRerTask{0x1000, 5, &kPostRerCell};
PIPE_MNG_TASK_PARAMS kSnapExtraTask{0x2000, 5, &kSnapExtraCell};
PIPE_MNG_TASK_PARAMS kPostviewTask{0x1000, 5, &kPostviewCell};
// The second field is 4 here, while every other task in this file has 5.
PIPE_MNG_TASK_PARAMS kGbceWtTask{0x10000, 4, &kGbceWtCell};

extern PIPE_MNG_NODE_DESC CapPreFlashGen, CapPreFlash, CapFlashGen, CapRawImg, CapDarkFrmSubs, Cap3A, CapGBCE,
    CapLdcCA, CapGLBCE, CapRawToYUV, CapLDCNSF, CapRER, CapThumbRER, CapJPEGeThumb, CapJPEGE, CapExtraData,
    CapThumbLDC, CapPostLDC, CapREDetect, CapPostRER, SnapExtraData, CapPostview, CapGBCEWT;

// The capture result feeds back into the root with one initial token, so
// that one capture set runs through the pipe at a time.
PIPE_MNG_LINK kPreFlashGenIn[] = {{PIPE_MNG_PIPE_INPUT, 0, 1, 0}, {&CapExtraData, 0, 0, 1}, {nullptr, 0xFF, 2, 0}};
// The pre-flash and flash steps form a strict chain: each node has the previous one as its only
// input, so the raw capture cannot start before CapFlashGen has finished.
PIPE_MNG_LINK kPreFlashIn[] = {{&CapPreFlashGen, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kFlashGenIn[] = {{&CapPreFlash, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kRawImgIn[] = {{&CapFlashGen, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kDarkFrmIn[] = {{&CapRawImg, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// Cap3A joins the raw path with CapGBCEWT, which starts right after CapPreFlashGen and runs beside
// the flash and raw steps. Both must have delivered before the statistics of the capture are
// worked on.
PIPE_MNG_LINK kCap3AIn[] = {{&CapDarkFrmSubs, 0, 1, 0}, {&CapGBCEWT, 0, 0, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kCapGbceIn[] = {{&Cap3A, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kLdcCaIn[] = {{&CapGBCE, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// CapPostview and CapLdcCA are both fed by CapGBCE and run side by side; CapGLBCE needs both of
// them.
PIPE_MNG_LINK kGlbceIn[] = {{&CapPostview, 0, 1, 0}, {&CapLdcCA, 0, 0, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kRawToYuvIn[] = {{&CapGLBCE, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The row with 1 in its third field is the second one here, as in the next two lists, so its
// position must not be taken for granted. The CapPostLDC row makes the main image's lens step
// follow the post-view's.
PIPE_MNG_LINK kLdcNsfIn[] = {{&CapPostLDC, 0, 0, 0}, {&CapRawToYUV, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The red-eye step of the main image waits for CapPostRER as well as for its own image from
// CapLDCNSF, so the post-view goes through this step first.
PIPE_MNG_LINK kRerIn[] = {{&CapPostRER, 0, 0, 0}, {&CapLDCNSF, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The same pattern serialises the thumbnail after the main image: CapRER must be done although the
// thumbnail itself comes through CapThumbLDC.
PIPE_MNG_LINK kThumbRerIn[] = {{&CapRER, 0, 0, 0}, {&CapThumbLDC, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kJpegThumbIn[] = {{&CapThumbRER, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kJpegIn[] = {{&CapJPEGeThumb, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// The encoders run in sequence, thumbnail before main image, so CapExtraData needs only CapJPEGE
// as its input to follow both.
PIPE_MNG_LINK kCapExtraIn[] = {{&CapJPEGE, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kThumbLdcIn[] = {{&CapLDCNSF, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPostLdcIn[] = {{&CapGLBCE, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
// Detection runs on the post-view path only. The red-eye nodes of the main image and the thumbnail
// come later in the graph through their links to CapPostRER and CapRER.
PIPE_MNG_LINK kReDetectIn[] = {{&CapPostLDC, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPostRerIn[] = {{&CapREDetect, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kSnapExtraIn[] = {{&CapPostRER, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kPostviewIn[] = {{&CapGBCE, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};
PIPE_MNG_LINK kGbceWtIn[] = {{&CapPreFlashGen, 0, 1, 0}, {nullptr, 0xFF, 2, 0}};

// CapGBCEWT leaves the chain here and rejoins it at Cap3A.
PIPE_MNG_NODE_DESC* kPreFlashGenNext[] = {&CapPreFlash, &CapGBCEWT, nullptr};
PIPE_MNG_NODE_DESC* kPreFlashNext[] = {&CapFlashGen, nullptr};
PIPE_MNG_NODE_DESC* kFlashGenNext[] = {&CapRawImg, nullptr};
PIPE_MNG_NODE_DESC* kRawImgNext[] = {&CapDarkFrmSubs, nullptr};
PIPE_MNG_NODE_DESC* kDarkFrmNext[] = {&Cap3A, nullptr};
PIPE_MNG_NODE_DESC* kCap3ANext[] = {&CapGBCE, nullptr};
PIPE_MNG_NODE_DESC* kCapGbceNext[] = {&CapLdcCA, &CapPostview, nullptr};
PIPE_MNG_NODE_DESC* kLdcCaNext[] = {&CapGLBCE, nullptr};
// The paths split here: CapRawToYUV goes on to the main image and the thumbnail, CapPostLDC to the
// post-view.
PIPE_MNG_NODE_DESC* kGlbceNext[] = {&CapRawToYUV, &CapPostLDC, nullptr};
PIPE_MNG_NODE_DESC* kRawToYuvNext[] = {&CapLDCNSF, nullptr};
PIPE_MNG_NODE_DESC* kLdcNsfNext[] = {&CapRER, &CapThumbLDC, nullptr};
PIPE_MNG_NODE_DESC* kRerNext[] = {&CapThumbRER, nullptr};
PIPE_MNG_NODE_DESC* kThumbRerNext[] = {&CapJPEGeThumb, nullptr};
PIPE_MNG_NODE_DESC* kJpegThumbNext[] = {&CapJPEGE, nullptr};
PIPE_MNG_NODE_DESC* kJpegNext[] = {&CapExtraData, nullptr};
// This closes the loop back to the root. The initial token on the matching input row lets the
// first capture start; without it the root would wait for a result that only a finished capture
// can produce.
PIPE_MNG_NODE_DESC* kCapExtraNext[] = {&CapPreFlashGen, nullptr};
PIPE_MNG_NODE_DESC* kThumbLdcNext[] = {&CapThumbRER, nullptr};
PIPE_MNG_NODE_DESC* kPostLdcNext[] = {&CapREDetect, &CapLDCNSF, nullptr};
PIPE_MNG_NODE_DESC* kReDetectNext[] = {&CapPostRER, nullptr};
// The post-view leaves through SnapExtraData here, long before the encoders run, while CapRER
// continues with the main image.
PIPE_MNG_NODE_DESC* kPostRerNext[] = {&CapRER, &SnapExtraData, nullptr};
PIPE_MNG_NODE_DESC* kPostviewNext[] = {&CapGLBCE, nullptr};
PIPE_MNG_NODE_DESC* kGbceWtNext[] = {&Cap3A, nullptr};

// The raw capture has a mask of its own, 0x10, which none of the port rows of pipe 1 names.
PIPE_MNG_OUTPUT kRawImgOut[] = {{0, 3, 0x10}, {0xFF, 4, 0}};
// The two extra-data nodes are told apart by mask alone. 0x100 is also the mask in the row of pipe
// 1, so the pipe's result is the encoded capture and not the earlier post-view with 0x80.
PIPE_MNG_OUTPUT kCapExtraOut[] = {{0, 3, 0x100}, {0xFF, 4, 0}};
PIPE_MNG_OUTPUT kSnapExtraOut[] = {{0, 3, 0x80}, {0xFF, 4, 0}};

// The root of pipe 1: the pipe table names this node, and kPreFlashGenIn takes the pipe input.
PIPE_MNG_NODE_DESC CapPreFlashGen{"MSP.NODE.3A_KGEN_PREFLASH", "CapPreFlashGen", &kActive, &kPreFlashGenTask,
                                  kPreFlashGenIn, kPreFlashGenNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapPreFlash{"MSP.NODE.CAP_PREFLASH", "CapPreFlash", &kActive, &kPreFlashTask, kPreFlashIn,
                               kPreFlashNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapFlashGen{"MSP.NODE.3A_KGEN_FLASH", "CapFlashGen", &kActive, &kFlashGenTask, kFlashGenIn,
                               kFlashGenNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapRawImg{"MSP.NODE.CAPTURE", "CapRawImg", &kActive, &kRawImgTask, kRawImgIn, kRawImgNext,
                             kRawImgOut, 1, 0};
// Made a pass-through node without module (kind 1) by the first init.
PIPE_MNG_NODE_DESC CapDarkFrmSubs{"MSP.NODE.CAPTURE_DF", "CapDarkFrmSubs", &kActive, &kDarkFrmTask, kDarkFrmIn,
                                  kDarkFrmNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC Cap3A{"MSP.NODE.3A_KGEN", "Cap3A", &kActive, &kCap3ATask, kCap3AIn, kCap3ANext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapGBCE{"MSP.NODE.GBCE", "CapGBCE", &kActive, &kCapGbceTask, kCapGbceIn, kCapGbceNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapLdcCA{"MSP.NODE.LDC_CA", "CapLdcCA", &kActive, &kLdcCaTask, kLdcCaIn, kLdcCaNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapGLBCE{"MSP.NODE.GLBCE", "CapGLBCE", &kActive, &kGlbceTask, kGlbceIn, kGlbceNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapRawToYUV{"MSP.NODE.RAWTOYUV", "CapRawToYUV", &kActive, &kRawToYuvTask, kRawToYuvIn,
                               kRawToYuvNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapLDCNSF{"MSP.NODE.LDCNSF.CAPMAIN", "CapLDCNSF", &kActive, &kLdcNsfTask, kLdcNsfIn, kLdcNsfNext,
                             kOut, 1, 0};
// Three nodes use the module MSP.NODE.RER, for main image, thumbnail and post-view. They differ in
// their task tables and in their place in the graph.
PIPE_MNG_NODE_DESC CapRER{"MSP.NODE.RER", "CapRER", &kActive, &kRerTask, kRerIn, kRerNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapThumbRER{"MSP.NODE.RER", "CapThumbRER", &kActive, &kThumbRerTask, kThumbRerIn, kThumbRerNext,
                               kOut, 1, 0};
PIPE_MNG_NODE_DESC CapJPEGeThumb{"MSP.NODE.JPEGE_THUMB", "CapJPEGeThumb", &kActive, &kJpegThumbTask, kJpegThumbIn,
                                 kJpegThumbNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapJPEGE{"MSP.NODE.JPEGE", "CapJPEGE", &kActive, &kJpegTask, kJpegIn, kJpegNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapExtraData{"MSP.NODE.EXTRADATA", "CapExtraData", &kActive, &kCapExtraTask, kCapExtraIn,
                                kCapExtraNext, kCapExtraOut, 1, 0};
PIPE_MNG_NODE_DESC CapThumbLDC{"MSP.NODE.LDCNSF.CAPTHUMB", "CapThumbLDC", &kActive, &kThumbLdcTask, kThumbLdcIn,
                               kThumbLdcNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapPostLDC{"MSP.NODE.LDCNSF.CAPSNAP", "CapPostLDC", &kActive, &kPostLdcTask, kPostLdcIn,
                              kPostLdcNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapREDetect{"MSP.NODE.REDETECT", "CapREDetect", &kActive, &kReDetectTask, kReDetectIn,
                               kReDetectNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapPostRER{"MSP.NODE.RER", "CapPostRER", &kActive, &kPostRerTask, kPostRerIn, kPostRerNext, kOut,
                              1, 0};
// This node ends the post-view path, so it has no successor and does not feed the loop back to the
// root.
PIPE_MNG_NODE_DESC SnapExtraData{"MSP.NODE.EXTRADATA", "SnapExtraData", &kActive, &kSnapExtraTask, kSnapExtraIn,
                                 kNoNext, kSnapExtraOut, 1, 0};
PIPE_MNG_NODE_DESC CapPostview{"MSP.NODE.POSTVIEW", "CapPostview", &kActive, &kPostviewTask, kPostviewIn,
                               kPostviewNext, kOut, 1, 0};
PIPE_MNG_NODE_DESC CapGBCEWT{"MSP.NODE.GBCE_WT", "CapGBCEWT", &kActive, &kGbceWtTask, kGbceWtIn, kGbceWtNext, kOut,
                             1, 0};

const UCWP_POOL kCapPools[] = {{2, 0x17D0100}, {1, 0x258100}, {1, 0x42B900}, {2, 0xE0100}, {0, 0}};

// ---- hooks ----------------------------------------------------------------------------------------

using stillcap::ext_of;

// Runs when a configuration is committed. Passing true makes capture_control also read the image
// port's frame limit, which hq_data needs for counting.
MSP_ERROR_TYPE capture_changed(UCWP_BLOCK* d, CONF_NODE_HEADER* pOld, CONF_NODE_HEADER* pNew) {
    return stillcap::capture_control(d, pOld, pNew, true);
}

// The generator must be given a callback, but its events are not used here, so each is
// acknowledged and dropped.
MSP_ERROR_TYPE ignore_event(MSP_HANDLE, void*, MSP_EVENT_TYPE, void*, void*) { return MSP_ERROR_NONE; }

// Opens the statistics generator the capture pipe's generator nodes share.
MSP_ERROR_TYPE hq_open(UCWP_BLOCK* d, OMX_HANDLETYPE* pOwner) {
    // Has to come first: it checks that the block has its extension and that *pOwner is not null
    // before *pOwner is used below. It traces its own failure, so no second trace is written.
    if (stillcap::store_owner(d, pOwner) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    OWNER_DATA* od = OMX_CAM_OwnerDataOf(*pOwner);
    if (od == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(HQ_GRP);
        return MSP_ERROR_FAIL;
    }
    MSP_HANDLE kgen = nullptr;
    MSP_APPCBPARAM_TYPE cb{nullptr, ignore_event};
    // A null handle counts as a failure even when MSP_init reports success, since the handle is
    // dereferenced right after this.
    if (MSP_init(&kgen, "MSP.3A_KGEN", MSP_PROFILE_DEFAULT, &cb) != MSP_ERROR_NONE || kgen == nullptr) {
        od->h3AKgen = nullptr;
        VKMM_OSAL_TRACE_CAMERA_ERROR(HQ_GRP);
        return MSP_ERROR_FAIL;
    }
    auto* k = static_cast<MSP_COMPONENT_TYPE*>(kgen);
    // After a failed open the component is closed and de-initialised on the spot. hq_close could
    // not do it later, because it goes by h3AKgen, which stays null on this path.
    if (k->open(kgen, nullptr) != MSP_ERROR_NONE) {
        k->close(kgen);
        MSP_deInit(kgen);
        od->h3AKgen = nullptr;
        VKMM_OSAL_TRACE_CAMERA_ERROR(HQ_GRP);
        return MSP_ERROR_FAIL;
    }
    // The handle is published only once the component is open, so a non-null h3AKgen means a
    // generator that is ready for use.
    od->h3AKgen = kgen;
    return MSP_ERROR_NONE;
}

// The counterpart of hq_open. It may run when the open failed or when it has already run: the null
// handle then makes it return without error.
MSP_ERROR_TYPE hq_close(UCWP_BLOCK* d) {
    if (d == nullptr || d->hOwner == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(HQ_GRP);
        return MSP_ERROR_FAIL;
    }
    OWNER_DATA* od = OMX_CAM_OwnerDataOf(d->hOwner);
    if (od == nullptr || od->h3AKgen == nullptr) return MSP_ERROR_NONE;
    MSP_HANDLE kgen = od->h3AKgen;
    // Cleared before the component is torn down, so that the owner data never holds a handle that
    // is being closed, and a second call finds nothing to do.
    od->h3AKgen = nullptr;
    auto* k = static_cast<MSP_COMPONENT_TYPE*>(kgen);
    MSP_ERROR_TYPE r = k->close(kgen);
    // De-initialisation runs even when close failed, so the component is not left behind. If only
    // close fails its own code is returned; if this call fails the result is MSP_ERROR_FAIL.
    if (MSP_deInit(kgen) != MSP_ERROR_NONE) r = MSP_ERROR_FAIL;
    if (r != MSP_ERROR_NONE) VKMM_OSAL_TRACE_CAMERA_ERROR(HQ_GRP);
    return r;
}

// The end of capture: counts the capture results, then the frames go to
// the ports as for any pipe event.
MSP_ERROR_TYPE hq_data(MSP_HANDLE hPipe, void* pAppData, uint32_t nEvent, uint32_t nMask, UCWP_BUFFER_SET* pSet,
                       UCWP_BLOCK* d) {
    // Without the extension there is no saved hook to pass the frames to, so the event ends here,
    // and the caller still gets MSP_ERROR_NONE.
    CAPTURE_EXT* x = ext_of(d);
    if (x == nullptr) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(HQ_GRP);
        return MSP_ERROR_NONE;
    }
    // Only the capture result is counted. Events with another mask, such as the post-view's, go
    // straight to default_data.
    if (nMask == stillcap::kCaptureResultMask) {
        if (x->bFrameLimited) {
            // The count is raised before the comparison. With nFrameLimit 3 the results give 1, 2
            // and 3, and the third ends the capture; with a limit of 0 or 1 the first one does.
            if (++x->nCaptureCount >= x->nFrameLimit) {
                x->nCaptureCount = 0;
                // This leads back into the changed hook: the commit runs capture_changed, which
                // requests the preview pipe. All of it happens inside this data callback, before
                // the frames of this last result are handed on.
                MSP_OMX_CAM_UC_IMAGE_PROFILE_BASE_endCapture(d);
            }
        } else {
            MSP_OMX_CAM_UC_IMAGE_PROFILE_BASE_endCapture(d);
        }
    }
    // Runs for every event, including the one that just ended the capture, so the last result
    // still reaches the ports.
    stillcap::default_data(hPipe, pAppData, nEvent, nMask, pSet, d);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// Row order matters, because pipes are requested by index: row 0 is the preview and row 1 the
// capture. Port 2 appears in both, with mask 0x40 for preview frames and 0x80 for the post-view.
// Port 4 also serves both pipes but changes from NOWAIT to WAIT, and only port 5 uses FORCEWAIT.
UC_PIPE_DESC UC_IMAGE_PROFILE_BASE_PIPES[] = {
    {&PrvIss, 0x40, kPrvPools, 0,
     {ucsingle::port(2, UCWP_PORT_WAIT, 0x40, 4), ucsingle::port(4, UCWP_PORT_NOWAIT, 0x40, 12)}},
    {&CapPreFlashGen, 0x100, kCapPools, 0,
     {ucsingle::port(2, UCWP_PORT_WAIT, 0x80, 5), ucsingle::port(5, UCWP_PORT_FORCEWAIT, 0x100, 7),
      ucsingle::port(3, UCWP_PORT_NOWAIT, 0x100, 9), ucsingle::port(4, UCWP_PORT_WAIT, 0x100, 17)}},
    {nullptr, 0, nullptr, 1, {}},
};

// Passes the four hooks to the shared set-up. No pointer to the block is asked for, since nothing
// is done with it here.
MSP_ERROR_TYPE MSP_OMX_CAM_UC_IMAGE_PROFILE_BASE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (stillcap::init_use_case(h, UC_IMAGE_PROFILE_BASE_PIPES, capture_changed, hq_open, hq_close, hq_data,
                                nullptr) != MSP_ERROR_NONE)
        return MSP_ERROR_FAIL;
    // The descriptors are static, so the change lasts for the life of the process and later inits
    // write the same value again. When the set-up fails, the function returns before this and
    // leaves the kinds as they were.
    PrvGBCE.nKind = 1;
    CapDarkFrmSubs.nKind = 1;
    return MSP_ERROR_NONE;
}

// Sets capturing to false through the configuration manager, as the host's
// SetConfig would; the commit's changed hook switches back to the preview.
void MSP_OMX_CAM_UC_IMAGE_PROFILE_BASE_endCapture(UCWP_BLOCK* d) { stillcap::end_capture(d); }

}  // extern "C"
