// "MSP.NODE.JPEGE_THUMB": the thumbnail of a still capture coded into a
// JFIF file in a JPEG buffer of its own, which replaces the YUV thumbnail
// in its slot; re-encoded at a lower quality at most three times when the
// file does not fit the thumbnail's maximum size (at most 65535 bytes).
#define VKMM_OSAL_TRACE_FILE "src/jpege_thumb_alg_integration_module"
#include "jpeg_node_common.h"

using namespace jpeg_node;

namespace {

using P = MSP_NODE_JPEGE_THUMB_PRIVATE;
// Positions in p->aSlots, not slot offsets; the entries found there tell config_root and slot_data
// where to look in the slot set.
enum { SLOT_ROOT = 1, SLOT_THUMB = 2 };

MSP_ERROR_TYPE t_open(MSP_HANDLE h, void* param) {
    return open_slots<P>(h, param, {0u, 1u, 2u, 4u}) ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE t_control(MSP_HANDLE h, uint32_t cmd, void* param) { return node_control<P>(h, cmd, param, MSP_NODE_JPEGE_THUMB_SysConfigAlternate); }

// Fills p->tOpen from the configuration and the YUV thumbnail. t_process codes with what is left
// there and itself changes only the output size, the restart fields and the quality, so config has
// to run before process.
MSP_ERROR_TYPE t_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv<P>(h);
    if (!p || !set) return MSP_ERROR_NULL_POINTER;
    uint8_t* s = sys_of(config_root(set, p->aSlots[SLOT_ROOT]));
    auto* f = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_THUMB]));
    if (!s || !f) return MSP_ERROR_NULL_POINTER;
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    // Must match the type 1 given to JpegHeaderSize in t_process, since the scan data is placed by
    // that size.
    o.ucHeaderType = 1;
    o.bCustomQuant = o.bCustomHuffman = 0;
    o.ucRotation = rotation(b8(s, SYS_CONFIG_PORT5_ROTATION_CODE), o.ucRotation);
    o.ucInputFormat = input_format(f->eFormat);
    // Zero means the frame's format cannot be coded. The fields set above have already changed by
    // then.
    if (!o.ucInputFormat) return MSP_ERROR_BAD_CONFIGURATION;
    picture_size(o, p->tPad, f);
    p->tPad.bPadded = 0;
    o.ulStride = stride_pixels(f);
    o.ucSliceMode = 0;
    coding_settings(o, s, true);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE t_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv<P>(h);
    if (!p || !set) {
        JN_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    uint8_t* s = sys_of(config_root(set, p->aSlots[SLOT_ROOT]));
    auto* thumb = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_THUMB]));
    // When the port does not ask for JPEG, the set is passed on with its YUV thumbnail untouched.
    if (!s || !thumb || b8(s, SYS_CONFIG_PORT3_FRAME_FORMAT) != AIBH_FORMAT_JPEG) return data_event(h, set);

    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    BUFMGR_FRAME& w = p->tWork;
    w = *thumb;
    o.ulOutputBufferSize = w32(s, SYS_CONFIG_PORT3_SIZE_LIMIT);
    w.eFormat = AIBH_FORMAT_JPEG;
    w.b2D = 0;
    // The copy still names the YUV thumbnail's planes and handles. Clearing them before the
    // allocation keeps w from sharing memory with thumb, which is released separately.
    for (uint32_t k = 0; k < 4; ++k) {
        w.pPlane[k] = BUFMGR_NO_PLANE;
        w.h2D[k] = BUFMGR_NO_2D_HANDLE;
    }
    w.nRefCount = 0;
    // Returns before the slot is touched and without a data event.
    if (!p->pAlloc || BufMgr_AllocFrame(&w, p->pAlloc) != MSP_ERROR_NONE) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* jpeg = w.pPlane[0];
    // The budget is the clamped maximum, and never more than the JPEG buffer holds.
    uint32_t budget = o.ulOutputBufferSize > JPEG_NODE_THUMB_MAX ? JPEG_NODE_THUMB_MAX : o.ulOutputBufferSize;
    // For example, a limit of 100000 is first cut to 65535, and a buffer with stride 160 and
    // height 120 then cuts it to 19200.
    if (budget > w.nStride * w.nHeight) budget = w.nStride * w.nHeight;
    o.ulOutputBufferSize = budget;
    int attemptsLeft = JPEG_NODE_MAX_REENCODES;
    MSP_ERROR_TYPE status = MSP_ERROR_NONE;
    JPEG_JFIF_PARAMS* jfif = nullptr;
    bool released = false;  // the JPEG buffer
    uint32_t produced = 0;
    // The flag lets error paths release at once although the code after the loop releases again
    // for every result that is not good.
    auto release_jpeg = [&] {
        if (!released) BufMgr_ReleaseFrame(&w, p->pAlloc);
        released = true;
    };
    // Each pass uses a new header record and a new encoder instance. A break leaves both to the
    // cleanup after the loop, while a retry frees and closes them itself.
    for (;;) {
        MSP_BUFFER_TYPE in, out;
        input_descriptor(&in, thumb);
        jfif = static_cast<JPEG_JFIF_PARAMS*>(VKMM_OSAL_Malloc(sizeof(JPEG_JFIF_PARAMS), 1, 4, 0, nullptr));
        if (!jfif) {
            JN_SAY("ERROR: Malloc failed in %s :: %d ", __func__, __LINE__);
            release_jpeg();
            status = MSP_ERROR_NO_MEMORY;
            break;
        }
        memset(jfif, 0, sizeof *jfif);
        p->nHeaderLength = JpegHeaderSize(1, 0, 0, 0, 0);
        jfif->writeBackSize = p->nHeaderLength;
        // Also keeps the unsigned subtraction below from wrapping. status stays MSP_ERROR_NONE, so
        // a limit that is too small yields an empty record, not a node error.
        if (o.ulOutputBufferSize < p->nHeaderLength) {
            release_jpeg();
            p->nEncodeStatus = MSP_JPEGE_ERROR_OUTPUT_LIMIT;
            JN_SAY("JPEG thumbnail header size is bigger than MAX size!!!");
            break;
        }
        o.ulOutputBufferSize -= p->nHeaderLength;
        status = make_encoder(h, p, MSP_NODE_JPEGE_THUMB_EncoderEvent);
        if (status == MSP_ERROR_NONE) {
            status = static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->open(p->hJpege, &o);
            if (status != MSP_ERROR_NONE) close_encoder(p->hJpege);
        }
        if (status != MSP_ERROR_NONE) {
            JN_ERR();
            release_jpeg();
            p->nEncodeStatus = MSP_ERROR_NOT_READY;
            break;
        }
        uint8_t tables[128];
        // Asked of the opened instance, so that the header describes the tables and restart
        // interval of this pass, whose quality may differ from the last.
        MSP_query(p->hJpege, 1, tables);
        MSP_query(p->hJpege, 3, &o.ulRestartInterval);
        o.bRestartEnable = 1;
        memset(jpeg, 0, p->nHeaderLength);
        VK_WriteJpegHeader(jpeg, &o, jfif, nullptr, tables, nullptr);
        memset(&out, 0, sizeof out);
        out.nPortIndex = 1;
        out.nNumPlanes = 1;
        out.pBuffer[0] = jpeg + p->nHeaderLength;
        out.nFilledLen[0] = o.ulOutputBufferSize;
        // Cleared before the buffers are submitted, because the encoder's event may write it from
        // then on.
        p->nEncodeStatus = 0;
        while (wait_done(p->hDone, 0)) {
        }  // no completion of an instance closed after a time-out counts for this one
        ISS_ProfileLog2(0x1018, 0);
        // From here on failures go only into p->nEncodeStatus. The node still returns
        // MSP_ERROR_NONE and hands on an empty record.
        if (MSP_process(p->hJpege, &in, 0) != MSP_ERROR_NONE || MSP_process(p->hJpege, &out, 0) != MSP_ERROR_NONE) {
            JN_ERR();
            release_jpeg();
            p->nEncodeStatus = MSP_ERROR_NOT_READY;
            break;
        }
        // Unlike the other failures, a time-out does not release the JPEG buffer here. The encoder
        // may still be using it, so it is released after close_encoder below.
        if (!wait_done(p->hDone, JPEG_NODE_WAIT_MS)) {
            JN_SAY("JPEG encoder thumbnail timeout");
            p->nEncodeStatus = MSP_ERROR_FAIL;
            break;
        }
        produced = out.nAllocLen[0];
        // Only an output that did not fit is worth another pass; success and other errors both
        // leave the loop.
        if (p->nEncodeStatus != MSP_JPEGE_ERROR_OUTPUT_LIMIT) break;
        if (o.ucQualityFactor == 0) {
            JN_SAY("Quality factor reached unreasonable value of %d, leaving without reencoding.", 0);
            break;
        }
        // With three re-encodes the counter goes 2, 1, 0, and the fourth overflow makes it -1 and
        // leaves: four encodes at most.
        if (--attemptsLeft < 0) {
            JN_SAY("Maximum number (%d) of reencode attempts reached, leaving without further attempts.",
                   JPEG_NODE_MAX_REENCODES);
            break;
        }
        p->nEncodeStatus = 0;
        // Integer division rounds down, so 90 goes to 60, 40 and 26. A factor of 1 becomes 0,
        // which the check above stops at if that pass overflows too.
        o.ucQualityFactor = uint8_t(o.ucQualityFactor * 2 / 3);
        // The header length was subtracted from this field, so without the reset every retry would
        // lose it once more.
        o.ulOutputBufferSize = budget;
        VKMM_OSAL_Free(jfif);
        jfif = nullptr;
        close_encoder(p->hJpege);
        JN_SAY("Attempting to reencode JPEG thumbnail with new quality factor of %d.", o.ucQualityFactor);
    }
    // finish
    if (jfif) VKMM_OSAL_Free(jfif);
    close_encoder(p->hJpege);
    const bool good = status == MSP_ERROR_NONE && p->nEncodeStatus == 0;
    if (!good) release_jpeg();
    // Has to come before the slot's record is overwritten, as that record holds the only reference
    // used here to the YUV planes.
    if (BufMgr_ReleaseFrame(thumb, p->pAlloc) != MSP_ERROR_NONE) {
        JN_ERR();
        // the slot keeps the YUV thumbnail; nothing of the JPEG side stays
        release_jpeg();
        return MSP_ERROR_NOT_READY;
    }
    if (good) {
        JpegWriteEoi(jpeg + p->nHeaderLength + produced);
        // Counts the two EOI bytes: a 3072-byte header and 5000 bytes of scan data give a file of
        // 8074 bytes.
        p->nHeaderLength += 2;
        set_jpeg_length(&w, p->nHeaderLength + produced);
    } else {
        if (p->nEncodeStatus == MSP_JPEGE_ERROR_OUTPUT_LIMIT) JN_SAY("JPEG encoder thumbnail size exceed Max size");
        // no thumbnail: a JPEG record of length 0 without planes
        for (uint32_t k = 0; k < 4; ++k) w.pPlane[k] = BUFMGR_NO_PLANE;
        set_jpeg_length(&w, 0);
    }
    *thumb = w;
    ISS_ProfileLog3(0x1019, p->nEncodeStatus, status);
    data_event(h, set);
    p->tPad.bPadded = 0;
    return status;
}

}  // namespace

extern "C" {

// app is the node's own handle, through which the result reaches the nEncodeStatus and hDone that
// t_process waits on.
MSP_ERROR_TYPE MSP_NODE_JPEGE_THUMB_EncoderEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* p1, void* p2) {
    P* p = priv<P>(app);
    if (!p) return MSP_ERROR_NONE;
    return capture_event(app, &p->nEncodeStatus, p->hDone, e, p1, p2);
}

MSP_ERROR_TYPE MSP_NODE_JPEGE_THUMB_SysConfigAlternate(MSP_HANDLE h, JPEG_NODE_SYSCONFIG_NOTICE* n) {
    return thumb_alternate<P>(h, n);
}

MSP_ERROR_TYPE MSP_NODE_JPEGE_THUMB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    const MSP_ERROR_TYPE st = make<P>(h, MSP_NODE_JPEGE_THUMB_EncoderEvent);
    if (st) return st;
    install(h, {t_open, t_control, t_process, t_config, no_query, no_close});
    return MSP_ERROR_NONE;
}

}  // extern "C"
