// What the still-capture use cases share: their init over the common part
// of the use cases with pipes, the capture control (the changed hook), the
// end of capture through the configuration manager, the owner's record and
// the data hook that ends a capture at its result.
#pragma once
#include "../uc_single_pipe.h"
#include "conf_mng.h"
#include "omx_cam_rows.h"

namespace stillcap {

constexpr uint32_t kPreviewPipe = 0, kCapturePipe = 1;
constexpr uint32_t kPostViewPort = 2;
// The mask with which a capture pipe reports its capture result.
constexpr uint32_t kCaptureResultMask = 0x100;

// A port entry whose buffer carries two views: the first view's frame in
// one buffer-set entry, the second's in another.
constexpr UCWP_PORT_ENTRY two_view_port(uint32_t nPort, uint8_t eWait, uint32_t nMask, uint32_t nEntry,
                                        uint32_t nSecondEntry) {
    return UCWP_PORT_ENTRY{nPort, eWait, nMask, nEntry * 8u, nSecondEntry * 8u, 1, 1};
}

CAPTURE_EXT* ext_of(UCWP_BLOCK* d);

// A 32-bit word of a configuration's row at the given offset (0 when the
// tree or the row is missing).
uint32_t word_in(const CONF_NODE_HEADER* root, const camrows::Place& pl, uint32_t off);

// Allocates the block and the extension record (32-byte aligned), fills the
// descriptor (pipe table and hooks; a data hook of its own keeps the
// default one in the extension), runs the common init, then sets the
// switch cache to 1 and activates the post-view port of the capture pipe.
// A failure frees what was taken; *pOut is the block on success.
MSP_ERROR_TYPE init_use_case(MSP_COMPONENT_TYPE* h, UC_PIPE_DESC* pipes, UCWP_CHANGED_HOOK changed,
                             UCWP_OPEN_HOOK open, UCWP_DESC_HOOK close, UCWP_DATA_HOOK data, UCWP_BLOCK** pOut);

// The capture control: with frameLimit, the image port's frame limit into
// the extension; the pipe switch when capturing changed (the counter reset
// when it became true, pause after capture when it became false); the
// post-view switch of the capture pipe's port 2.
MSP_ERROR_TYPE capture_control(UCWP_BLOCK* d, CONF_NODE_HEADER* pOld, CONF_NODE_HEADER* pNew, bool frameLimit);

// The open hook's common step: the owner into the extension.
MSP_ERROR_TYPE store_owner(UCWP_BLOCK* d, OMX_HANDLETYPE* pOwner);

// Sets capturing to false through the component's configuration manager, as
// the host's SetConfig would; a failure is traced only.
void end_capture(UCWP_BLOCK* d);

// The saved default data hook of the extension, its result not passed on.
void default_data(MSP_HANDLE hPipe, void* pAppData, uint32_t nEvent, uint32_t nMask, UCWP_BUFFER_SET* pSet,
                  UCWP_BLOCK* d);

}  // namespace stillcap
