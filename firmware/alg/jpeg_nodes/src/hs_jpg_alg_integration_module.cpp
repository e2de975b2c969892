// "MSP.NODE.HS_JPGE" (hs_jpeg_nodes.h): the main picture of a burst frame
// coded slice by slice out of the circular capture buffer. Every wait is
// bounded (HS_JPGE_WAIT_MS of board time); a frame the node cannot finish
// (a slice height that is not the window height, a refused slice, no MCU,
// a wait that timed out) is ended: every window still to come is waited
// for and handed back so that the ISP never stalls, what was made for the
// frame is freed, the error event is raised and process returns 2; the
// next frame is served as usual.
#define VKMM_OSAL_TRACE_FILE "src/hs_jpg_alg_integration_module"
#include "cbuff_iss_jpege.h"
#include "conf_mng.h"
#include "hs_jpeg_nodes.h"
#include "jpeg_node_common.h"

using namespace jpeg_node;

namespace {

using P = MSP_NODE_HS_JPGE_PRIVATE;
// Indices into aSlots, not into the data set. The entry found there is the byte offset at which
// slot_data or slot_fill reaches the slot.
enum { SLOT_ROOT = 2, SLOT_YUV = 4, SLOT_RESULT = 7, SLOT_OUT = 8 };

// The status for failures that bring no encoder code of their own. Any status other than 0 stops
// further slices from going to the encoder and makes process count the scan as 0 bytes.
constexpr uint32_t kEncodeFailed = 2;

// Raises the error event where a callback is installed and returns MSP_ERROR_FAIL in either case,
// so that a caller can end with "return error_event(h)".
MSP_ERROR_TYPE error_event(MSP_HANDLE h) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, MSP_ERROR_EVENT, nullptr, nullptr);
    return MSP_ERROR_FAIL;
}

// A configured 0 stands for 16 lines. The result is used as a divisor in process, so it must not
// be 0.
uint32_t window_lines(const uint8_t* s) {
    const uint32_t v = w32(s, HS_JPEG_CFG_WINDOW_LINES);
    return v ? v : HS_JPEG_DEFAULT_WINDOW_LINES;
}

MSP_ERROR_TYPE j_open(MSP_HANDLE h, void* param) {
    P* p = open_slots<P>(h, param, {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u});
    if (!p) return MSP_ERROR_FAIL;
    if (!open_sysinit(p->hSysInit)) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// Control 5: the luma window height the picture's slices need.
MSP_ERROR_TYPE sys_config_alternate(P* p, JPEG_NODE_SYSCONFIG_NOTICE* n) {
    // A notice with the generation already seen changes nothing, so the window height is written
    // and the nodes are marked once per configuration change.
    if (n->nGeneration == p->nGeneration) return MSP_ERROR_NONE;
    p->nGeneration = n->nGeneration;
    uint8_t* s = sys_of(n->pConfigRoot);
    if (!s) return MSP_ERROR_NONE;
    const uint8_t fmt = main_vprop(s)->eFormat;
    uint32_t lines = 0;
    // A rotation code with bit 2 set needs 16 lines whatever the format, so it is tested before
    // UYVY, which takes 8 when not turned. Another format leaves lines at 0, and the configured
    // height then stays as it is. Process works out the slice height again and ends the frame if
    // the two differ, so both rules must change together.
    if ((b8(s, SYS_CONFIG_PORT5_ROTATION_CODE) & 4) || fmt == AIBH_FORMAT_NV12) lines = 16;
    else if (fmt == AIBH_FORMAT_UYVY) lines = 8;
    if (lines) memcpy(s + HS_JPEG_CFG_WINDOW_LINES, &lines, 4);
    CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(s + SYS_CONFIG_NODE_PORT5_IMAGE));
    CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(s + SYS_CONFIG_NODE_SYSTEM_LEAF_A));
    return MSP_ERROR_NONE;
}

// A null param is refused for every command, even for 4, which does not use it.
MSP_ERROR_TYPE j_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv<P>(h);
    if (!p || !param) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: return start(param, &p->pAlloc, &p->hHeap);
    case 4: return MSP_ERROR_NONE;
    case 5: return sys_config_alternate(p, static_cast<JPEG_NODE_SYSCONFIG_NOTICE*>(param));
    default: JN_ERR(); return MSP_ERROR_FAIL;
    }
}

// Fills the node's lasting open block from the configuration. Process takes the header type and
// the rotation from this block and adds the sizes of the frame itself, so config has to come
// before process.
MSP_ERROR_TYPE j_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv<P>(h);
    if (!p || !set) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* s = sys_of(config_root(set, p->aSlots[SLOT_ROOT]));
    if (!s) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_JPEGE_OPEN_PARAMS& o = *p->pOpen;
    o.ucHeaderType = b8(s, JPEG_CFG_EXIF_ON) ? 2 : 1;
    o.bCustomQuant = o.bCustomHuffman = 0;
    const uint8_t r = strict_rotation(b8(s, SYS_CONFIG_PORT5_ROTATION_CODE));
    if (r == 0xFF) {
        JN_SAY("HS_JPGE_INC: rotation %d not supported", int(b8(s, SYS_CONFIG_PORT5_ROTATION_CODE)));
        return MSP_ERROR_FAIL;
    }
    o.ucRotation = r;
    o.ucSliceMode = 1;
    // One output group: the rotated segment chain is one, as the main-image
    // node has it.
    coding_settings(o, s, false);
    return MSP_ERROR_NONE;
}

// What process made for one frame, given back when the frame ends early.
struct FrameWork {
    uint8_t* tables = nullptr;
    uint8_t* secondScan = nullptr;
    uint32_t* mcuTable = nullptr;
    bool opened = false;
    bool running = false;  // the output is with the encoder
};

void free_work(FrameWork& w) {
    for (void* b : {static_cast<void*>(w.tables), static_cast<void*>(w.secondScan), static_cast<void*>(w.mcuTable)})
        if (b) VKMM_OSAL_Free(b);
    // Clearing the record makes a second call harmless.
    w = FrameWork{};
}

void end_encoder(P* p, FrameWork& w) {
    // With no encoder there is nothing to end. The slice timeout in process relies on this: it
    // ends the encoder itself and then calls abort_frame, which comes here again.
    if (!p->hJpege) return;
    if (w.running) {
        // A picture under way is stopped first: the encoder gives its
        // resources and buffers back, so that the next frame's instance can
        // have them.
        MSP_control(p->hJpege, 4, nullptr);
        if (!wait_done(p->hOutputDone, HS_JPGE_WAIT_MS)) ++p->nTimeouts;
        w.running = false;
    }
    // An instance whose open failed is not closed, only de-initialised. The handle is cleared so
    // that nobody reaches the instance afterwards.
    if (w.opened) static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->close(p->hJpege);
    MSP_deInit(p->hJpege);
    p->hJpege = nullptr;
    w.opened = false;
}

// Every window of the frame still to come waited for and handed back.
void drain(P* p, CBUFF_ISS_JPEGE_OBJ* cb, uint32_t windows) {
    // Counts on from nSlices, the number of windows already handed back in this frame. With 122
    // windows and nSlices at 40, 82 are still waited for; a count of 0 drains nothing.
    for (; p->nSlices < windows; ++p->nSlices) {
        // The first window that does not come ends the draining, so a writer that has stopped
        // costs one wait and not one for each window left.
        if (CBUFF_ISS_JPEGE_WaitWindowTimeout(cb, HS_JPGE_WAIT_MS) != 0) {
            ++p->nTimeouts;
            JN_SAY("HS_JPGE_INC: window %u of %u did not come", unsigned(p->nSlices), unsigned(windows));
            return;
        }
        CBUFF_ISS_JPEGE_ReleaseWindows(cb);
    }
}

// The frame ended early: windows drained, the frame's blocks and encoder
// gone, the error event raised.
MSP_ERROR_TYPE abort_frame(MSP_HANDLE h, P* p, CBUFF_ISS_JPEGE_OBJ* cb, uint32_t windows, FrameWork& w) {
    // The encoder goes first, because it may still be writing to the second scan buffer and the
    // MCU table, which free_work gives back below.
    end_encoder(p, w);
    if (cb) {
        drain(p, cb, windows);
        CBUFF_ISS_JPEGE_Disable(cb);
    }
    free_work(w);
    ++p->nAborted;
    return error_event(h);
}

MSP_ERROR_TYPE j_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv<P>(h);
    if (!p || !set) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    ISS_ProfileLog2(0x1016, 0);
    p->nSlices = 0;
    p->nEncodeStatus = 0;
    FrameWork w;
    uint8_t* s = sys_of(config_root(set, p->aSlots[SLOT_ROOT]));
    auto* yuv = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_YUV]));
    auto* out = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_OUT]));
    auto* cb = s ? reinterpret_cast<CBUFF_ISS_JPEGE_OBJ*>(uintptr_t(w32(s, HS_JPEG_CFG_CBUFF_HANDLE))) : nullptr;
    p->pCbuff = cb;
    // Without the circular buffer or the picture's height there is no window to count or hand
    // back, so this exit raises the event and drains nothing.
    if (!s || !cb || !yuv) {
        JN_ERR();
        return error_event(h);
    }
    const uint32_t winLines = window_lines(s);
    // Rounded up, as the last window may be partly filled: 1944 lines in windows of 16 give (1944
    // + 15) / 16 = 122, the last one holding 8 lines.
    const uint32_t windows = (yuv->nValidHeight + winLines - 1) / winLines;
    MSP_JPEGE_OPEN_PARAMS& o = *p->pOpen;
    o.ucInputFormat = input_format(yuv->eFormat);
    if (!o.ucInputFormat) {
        JN_SAY("Not supported nImageFormat");
        // The event is raised inside abort_frame; its return value is dropped here because the
        // caller gets the more exact configuration error.
        abort_frame(h, p, cb, windows, w);
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    if (!out || out->pPlane[0] == BUFMGR_NO_PLANE || !out->pPlane[0]) {
        JN_ERR();
        return abort_frame(h, p, cb, windows, w);
    }
    o.ulWidth = yuv->nValidWidth;
    o.ulHeight = yuv->nValidHeight;
    o.ulStride = stride_pixels(yuv);
    o.ulInputSliceHeight = (o.ucRotation == 1 || o.ucRotation == 3 || o.ucInputFormat == 1) ? 16 : 8;
    // The slices are read straight out of the windows, so one slice must be exactly one window. A
    // 4:2:0 picture or one turned by rotation 1 or 3 needs 16 lines, the rest need 8.
    if (o.ulInputSliceHeight != winLines) {
        JN_SAY("HS_JPGE_INC: TLS_ASSERT(pJpgPrms->ulInputSliceHeight == "
               "pSysCfg->Common.CBuff.CtxLuma.nWindowSizeInRows)");
        return abort_frame(h, p, cb, windows, w);
    }
    // Input format 2 holds two bytes a pixel in one plane. For format 1 a stride of 2592 gives 16
    // * 2592 = 41472 luma bytes a slice and half of that, 20736, for chroma.
    p->nLumaBytes = o.ulInputSliceHeight * o.ulStride * (o.ucInputFormat == 2 ? 2 : 1);
    p->nChromaBytes = p->nLumaBytes / 2;
    p->nSliceCount = (o.ulHeight + o.ulInputSliceHeight - 1) / o.ulInputSliceHeight;
    p->bRotated = o.ucRotation != 0;
    p->nJpgMBs = p->bRotated ? JpegCountMcus(o.ucInputFormat, o.ulHeight, o.ulWidth)
                             : JpegCountMcus(o.ucInputFormat, o.ulWidth, o.ulHeight);
    o.ulOutputBufferSize = w32(s, SYS_CONFIG_PORT5_BUFFER_SIZE);
    const uint32_t budget = o.ulOutputBufferSize;
    uint8_t* const file = out->pPlane[0];
    TOOLS_MEM_DESC mem{0, p->hHeap};
    // A turned picture is not coded straight into the frame's buffer: its scan needs a second
    // buffer of the same size and a table of 16 bytes for each MCU. The table has at least 16
    // bytes, so an MCU count of 0 never asks for an empty block.
    if (p->bRotated) {
        w.secondScan = static_cast<uint8_t*>(Tools_MemAlloc(budget, 1, 128, 0, &mem));
        w.mcuTable = static_cast<uint32_t*>(Tools_MemAlloc(p->nJpgMBs ? p->nJpgMBs * 16 : 16, 1, 128, 0, &mem));
        if (!w.secondScan || !w.mcuTable) {
            JN_ERR();
            return abort_frame(h, p, cb, windows, w);
        }
    }
    w.tables = static_cast<uint8_t*>(Tools_MemAlloc(HS_JPGE_TABLE_BYTES, 1, 32, 0, &mem));
    if (!w.tables) {
        JN_ERR();
        return abort_frame(h, p, cb, windows, w);
    }
    const bool thumb = b8(s, SYS_CONFIG_PORT3_FRAME_FORMAT) == AIBH_FORMAT_JPEG;
    // The header's length is fixed before coding starts, since the scan is placed right behind the
    // reserved area while the header itself is not written here.
    p->nHeaderLength = JpegHeaderSize(o.ucHeaderType, thumb ? 1 : 0, 0xF000, 0, 0);
    // A reserved header that does not fit: nothing is coded, the windows
    // still go back.
    const bool noRoom = p->nHeaderLength > budget;
    // A semaphore may still hold a count from a frame that timed out. Left there, it would let the
    // first slice's window go back while the encoder is still reading it.
    while (wait_done(p->hSliceDone, 0)) {
    }
    while (wait_done(p->hOutputDone, 0)) {
    }  // nothing of an instance ended before counts for this one
    // The status keeps the slice loop from feeding an encoder that does not exist, while the loop
    // still hands the windows back. Releasing the semaphore by hand lets the final wait for the
    // output pass at once.
    if (noRoom) {
        p->nEncodeStatus = MSP_JPEGE_ERROR_OUTPUT_LIMIT;
        VKMM_OSAL_ReleaseSemaphore(p->hOutputDone);
    } else {
        // The budget covers header and scan together, so the encoder is told only what the header
        // leaves.
        o.ulOutputBufferSize -= p->nHeaderLength;
        if (make_encoder(h, p, MSP_NODE_HS_JPGE_EncoderEvent) != MSP_ERROR_NONE) {
            JN_ERR();
            return abort_frame(h, p, cb, windows, w);
        }
        if (static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->open(p->hJpege, &o) != MSP_ERROR_NONE) {
            JN_SAY("JPEG Open error");
            // Handled like the missing header room: the windows go round uncoded and the frame is
            // handed on with an empty scan. The instance exists but is not open, so later only
            // deInit is called on it.
            p->nEncodeStatus = MSP_ERROR_WRONG_STATE;
            VKMM_OSAL_ReleaseSemaphore(p->hOutputDone);
        } else {
            w.opened = true;
            // Both values can be asked for only once the instance is open. They leave with the
            // frame, the tables as plane 1 and the interval in the open block as plane 2.
            if (MSP_query(p->hJpege, 1, w.tables) != MSP_ERROR_NONE ||
                MSP_query(p->hJpege, 3, &o.ulRestartInterval) != MSP_ERROR_NONE) {
                JN_ERR();
                return abort_frame(h, p, cb, windows, w);
            }
            o.bRestartEnable = 1;
        }
    }
    MSP_BUFFER_TYPE desc;
    memset(&desc, 0, sizeof desc);
    desc.nPortIndex = 1;
    const uint32_t room = noRoom ? 0 : budget - p->nHeaderLength;
    // Planes of the output: unturned, the scan goes into the frame's buffer behind the header
    // area. Turned, plane 0 is the second scan buffer, plane 1 the frame's buffer and plane 2 the
    // MCU table. Both scan planes start at the same offset and have the same room.
    if (!p->bRotated) {
        desc.nNumPlanes = 1;
        desc.pBuffer[0] = file + p->nHeaderLength;
        desc.nFilledLen[0] = room;
    } else {
        desc.nNumPlanes = 3;
        desc.pBuffer[0] = w.secondScan + p->nHeaderLength;
        desc.nFilledLen[0] = room;
        desc.pBuffer[1] = file + p->nHeaderLength;
        desc.nFilledLen[1] = room;
        desc.pBuffer[2] = reinterpret_cast<uint8_t*>(w.mcuTable);
        desc.nAllocLen[2] = p->nJpgMBs * 16;
    }
    // The output goes in before the first slice, so that the encoder has somewhere to write. From
    // then on it holds these buffers, and running tells end_encoder to stop it before they are
    // freed.
    if (p->nEncodeStatus == 0) {
        if (MSP_process(p->hJpege, &desc, 0) != MSP_ERROR_NONE) {
            JN_ERR();
            return abort_frame(h, p, cb, windows, w);
        }
        w.running = true;
    }
    // Two input descriptors, slice after slice: the encoder tells a slice it
    // gave back already from the one it holds by the descriptor's address.
    MSP_BUFFER_TYPE inputs[2];
    memset(inputs, 0, sizeof inputs);
    for (MSP_BUFFER_TYPE& d : inputs) {
        d.nPortIndex = 0;
        d.nNumPlanes = o.ucInputFormat == 1 ? 2 : 1;
        d.nAllocLen[0] = p->nLumaBytes;
        d.nAllocLen[1] = o.ucInputFormat == 1 ? p->nChromaBytes : 0;
    }
    // The encoder takes 4:2:2 in 8-line inputs: a 16-line slice (a turned
    // 4:2:2 picture) goes to it as its two halves.
    const uint32_t encLines = o.ucInputFormat == 1 ? 16 : 8;
    const uint32_t parts = o.ulInputSliceHeight / encLines;
    const uint32_t lineBytes = o.ulStride * (o.ucInputFormat == 2 ? 2 : 1);
    // Counted by the picture's lines, because the last slice may fill only one of its halves. A
    // turned 4:2:2 picture of 1944 lines has 122 slices, thus 244 halves, but only 1944 / 8 = 243
    // inputs; the bound on given drops the last half.
    const uint32_t encInputs = (o.ulHeight + encLines - 1) / encLines;
    uint32_t given = 0;
    // Each window is waited for and released even after the encoder has reported an error. Only
    // the feeding inside stops, so the ISP can go on writing the rest of the frame.
    for (; p->nSlices < p->nSliceCount; ++p->nSlices) {
        if (CBUFF_ISS_JPEGE_WaitWindowTimeout(cb, HS_JPGE_WAIT_MS) != 0) {
            ++p->nTimeouts;
            JN_SAY("HS_JPGE_INC: no window %u in %u ms", unsigned(p->nSlices), unsigned(HS_JPGE_WAIT_MS));
            p->nEncodeStatus = kEncodeFailed;
            // The window just failed to come within the longest wait, so 0 is passed to skip the
            // draining and its further wait.
            return abort_frame(h, p, cb, 0, w);
        }
        uint32_t addr[2] = {0, 0};
        if (p->nEncodeStatus == 0) CBUFF_ISS_JPEGE_GetWindowAddrs(cb, addr);
        for (uint32_t k = 0; k < parts && given < encInputs && p->nEncodeStatus == 0; ++k, ++given) {
            MSP_BUFFER_TYPE& in = inputs[given & 1];
            // The second half of a turned 4:2:2 slice starts 8 lines in: at a stride of 2592 that
            // is 8 * 5184 = 41472 bytes after the first.
            in.pBuffer[0] = reinterpret_cast<uint8_t*>(uintptr_t(addr[0] + k * encLines * lineBytes));
            // Chroma needs no such offset: format 1 has 16-line slices and 16-line inputs, so k is
            // 0 here.
            in.pBuffer[1] = o.ucInputFormat == 1 ? reinterpret_cast<uint8_t*>(uintptr_t(addr[1])) : nullptr;
            if (MSP_process(p->hJpege, &in, 0) != MSP_ERROR_NONE) {
                JN_SAY("HS_JPGE_INC: TLS_ASSERT(MSP_ERROR_NONE == eMSP)");
                // This window is handed back here and counted, so that the draining in abort_frame
                // starts with the next one and does not wait for it again.
                CBUFF_ISS_JPEGE_ReleaseWindows(cb);
                ++p->nSlices;
                return abort_frame(h, p, cb, windows, w);
            }
            // The encoder reads from the window itself, not from a copy. The window may go back to
            // the ISP only after the input has been returned, or new lines would overwrite those
            // being coded.
            if (!wait_done(p->hSliceDone, HS_JPGE_WAIT_MS)) {
                ++p->nTimeouts;
                JN_SAY("HS_JPGE_INC: slice %u not consumed in %u ms", unsigned(p->nSlices), unsigned(HS_JPGE_WAIT_MS));
                p->nEncodeStatus = kEncodeFailed;
                // The encoder may still be reading this window, so it is stopped before the window
                // is released and not left to abort_frame, which would do it too late.
                end_encoder(p, w);
                CBUFF_ISS_JPEGE_ReleaseWindows(cb);
                ++p->nSlices;
                return abort_frame(h, p, cb, windows, w);
            }
        }
        CBUFF_ISS_JPEGE_ReleaseWindows(cb);
    }
    // Windows the writer makes beyond the slices (none when they agree).
    drain(p, cb, windows);
    if (!wait_done(p->hOutputDone, HS_JPGE_WAIT_MS)) {
        ++p->nTimeouts;
        JN_SAY("HS_JPGE_INC: output not returned in %u ms", unsigned(HS_JPGE_WAIT_MS));
        p->nEncodeStatus = kEncodeFailed;
        return abort_frame(h, p, cb, 0, w);
    }
    w.running = false;
    // The length is read from the output descriptor after its return. It was cleared before, so it
    // is 0 if the descriptor never went to the encoder.
    uint32_t produced = desc.nAllocLen[0];
    if (p->nEncodeStatus == MSP_JPEGE_ERROR_OUTPUT_LIMIT) JN_SAY("JPEG encoder main size exceed Max size");
    // A cut or failed scan is not passed on in part. The frame still goes out, with the end marker
    // directly behind the header area and a width of 2.
    if (p->nEncodeStatus != 0) produced = 0;
    ISS_ProfileLog2(0x1017, 0);
    CBUFF_ISS_JPEGE_Disable(cb);
    if (p->bRotated && w.opened && p->nEncodeStatus == 0) {
        if (!p->nJpgMBs) {
            JN_SAY("HS_JPGE_INC: TLS_ASSERT(pCompPrv->nJpgMBs)");
            return abort_frame(h, p, cb, 0, w);
        }
        MSP_NODE_HS_JPGE_EndMcuChain(w.mcuTable, p->nJpgMBs);
    }
    // The frame: format 25, its header area reserved in front of the scan.
    out->eFormat = AIBH_FORMAT(25);
    out->b2D = 0;
    if (noRoom) {
        // No room for the header: a frame of nothing, within the buffer.
        out->nXOffset = 0;
        out->nWidth = out->nValidWidth = 0;
    } else {
        JpegWriteEoi(file + p->nHeaderLength + produced);
        out->nXOffset = p->nHeaderLength;
        out->nWidth = out->nValidWidth = produced + 2;
    }
    out->nYOffset = 0;
    out->nValidHeight = 1;
    memcpy(out->nFrameInfo, yuv->nFrameInfo, sizeof out->nFrameInfo);
    out->nTimeStamp[0] = yuv->nTimeStamp[0];
    out->nTimeStamp[1] = yuv->nTimeStamp[1];
    // From here the table block and the open block travel with the frame. The open block stays the
    // node's property and is filled again for the next picture.
    out->pPlane[1] = w.tables;
    out->pPlane[2] = reinterpret_cast<uint8_t*>(p->pOpen);
    // The list is worth running only when a turned picture was coded without an error. Otherwise
    // the record names no second buffer and both blocks are freed below.
    const bool chain = p->bRotated && w.opened && p->nEncodeStatus == 0;
    out->h2D[0] = chain ? uint32_t(uintptr_t(w.secondScan)) : 0;
    out->h2D[1] = chain ? uint32_t(uintptr_t(w.mcuTable)) : 0;
    // The order is crossed: nMetaData[0] is the MCU table, which h2D holds second, and
    // nMetaData[1] is the second scan buffer.
    out->nMetaData[0] = out->h2D[1];
    out->nMetaData[1] = out->h2D[0];
    if (p->bRotated) out->nRefCount = 0xFFFF;
    if (!chain) {
        // No list to run: the second scan buffer and the table are not needed.
        if (w.secondScan) VKMM_OSAL_Free(w.secondScan);
        if (w.mcuTable) VKMM_OSAL_Free(w.mcuTable);
    }
    // Either the frame owns these two blocks now or they are freed, so the work record must forget
    // them in both cases.
    w.secondScan = nullptr;
    w.mcuTable = nullptr;
    slot_fill(set, p->aSlots[SLOT_RESULT], out);
    // The frame owns the table block now.
    w.tables = nullptr;
    if (p->hJpege) {
        MSP_ERROR_TYPE st = MSP_ERROR_NONE;
        if (w.opened) st = static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->close(p->hJpege);
        const MSP_ERROR_TYPE d = MSP_deInit(p->hJpege);
        p->hJpege = nullptr;
        // The result slot already names the frame at this point. When closing fails, the blocks
        // made for it are taken back and their fields cleared, so that the record in the slot does
        // not point at freed memory.
        if (st != MSP_ERROR_NONE || d != MSP_ERROR_NONE) {
            JN_ERR();
            if (out->pPlane[1]) VKMM_OSAL_Free(out->pPlane[1]);
            out->pPlane[1] = nullptr;
            if (chain) {
                VKMM_OSAL_Free(reinterpret_cast<void*>(uintptr_t(out->h2D[0])));
                VKMM_OSAL_Free(reinterpret_cast<void*>(uintptr_t(out->h2D[1])));
                out->h2D[0] = out->h2D[1] = out->nMetaData[0] = out->nMetaData[1] = 0;
            }
            return error_event(h);
        }
    }
    return data_event(h, set);
}

// Only the system handle goes at close. The semaphores and the open block last until deInit, as a
// frame handed on may still point at the open block.
MSP_ERROR_TYPE j_close(MSP_HANDLE h) {
    P* p = priv<P>(h);
    if (!p) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    close_sysinit(p->hSysInit);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// The two low bits of a link are not part of the address and are masked off before it is followed.
// With a count of 3 two links are followed and the third entry is ended; with 1 the first entry
// is. A link of 0 or one already marked as the end stops the walk early, and that entry gets the
// end mark.
void MSP_NODE_HS_JPGE_EndMcuChain(uint32_t* table, uint32_t count) {
    if (!table || !count) return;
    uint32_t* e = table;
    for (uint32_t k = 1; k < count; ++k) {
        const uint32_t link = e[0];
        if ((link | 3u) == 0xFFFFFFFFu || (link & ~3u) == 0) break;
        e = reinterpret_cast<uint32_t*>(uintptr_t(link & ~3u));
    }
    e[0] = 0xFFFFFFFCu;
}

// Called by the encoder with the node's handle as app data. It only stores a status or releases a
// semaphore; process does the rest. An error event wakes nobody by itself, so process sees the
// status when the buffer comes back or the wait runs out.
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_EncoderEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* p1, void* p2) {
    P* p = priv<P>(app);
    if (!p) return MSP_ERROR_NONE;
    const uint32_t v1 = uint32_t(uintptr_t(p1));
    switch (uint32_t(e)) {
    case MSP_ERROR_EVENT: p->nEncodeStatus = uint32_t(uintptr_t(p2)); break;
    case MSP_DATA_EVENT:
        // The first parameter is the port: 0 returns an input slice, 1 the output. Other ports
        // wake nobody.
        if (v1 == 0) VKMM_OSAL_ReleaseSemaphore(p->hSliceDone);
        else if (v1 == 1) VKMM_OSAL_ReleaseSemaphore(p->hOutputDone);
        break;
    case 2:
    case 3:
    case 4: break;
    case 5:
        if (v1 == 4) p->nEncodeStatus = kEncodeFailed;
        break;
    default: p->nEncodeStatus = kEncodeFailed; break;
    }
    return MSP_ERROR_NONE;
}

// Frees the open block that plane 2 of a handed-on frame points at, so it must not run while a
// later node still uses such a frame.
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_deInit(MSP_HANDLE h) {
    P* p = priv<P>(h);
    if (!h || !p) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->hSliceDone) VKMM_OSAL_DeleteSemaphore(p->hSliceDone);
    if (p->hOutputDone) VKMM_OSAL_DeleteSemaphore(p->hOutputDone);
    if (p->pOpen) VKMM_OSAL_Free(p->pOpen);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_HS_JPGE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    // The cleared record lets the failure path below tell what was made. The output semaphore is
    // created last, so it never needs deleting there.
    memset(p, 0, sizeof *p);
    // The open block is cleared: every field the encoder reads has a value.
    p->pOpen = static_cast<MSP_JPEGE_OPEN_PARAMS*>(VKMM_OSAL_Malloc(sizeof(MSP_JPEGE_OPEN_PARAMS), 1, 8, 0, nullptr));
    const bool ok = p->pOpen && VKMM_OSAL_CreateSemaphore(&p->hSliceDone, 0) == VKMM_OSAL_ERR_NONE &&
                    VKMM_OSAL_CreateSemaphore(&p->hOutputDone, 0) == VKMM_OSAL_ERR_NONE;
    if (!ok) {
        JN_ERR();
        if (p->hSliceDone) VKMM_OSAL_DeleteSemaphore(p->hSliceDone);
        if (p->pOpen) VKMM_OSAL_Free(p->pOpen);
        VKMM_OSAL_Free(p);
        return MSP_ERROR_FAIL;
    }
    memset(p->pOpen, 0, sizeof *p->pOpen);
    p->pOpen->ulOutputGroups = 1;
    p->tEncoderCb = MSP_APPCBPARAM_TYPE{h, MSP_NODE_HS_JPGE_EncoderEvent};
    // Attached only after everything was created, so a failed init leaves the component without a
    // pointer to the freed record.
    h->pCompPrivate = p;
    install(h, {j_open, j_control, j_process, j_config, no_query, j_close});
    h->deInit = MSP_NODE_HS_JPGE_deInit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
