// "MSP.NODE.JPEGE": the main image of a still capture coded into a complete
// JPEG file in the output frame: a JFIF or EXIF header (with the thumbnail
// the thumbnail node left in its slot, the EXIF tags completed from the
// capture's settings and its 3A result), the scan data of "MSP.JPEGE"
// behind it and the end-of-image marker; re-encoded at a lower quality at
// most three times when the scan does not fit the maximum size.
#define VKMM_OSAL_TRACE_FILE "src/jpege_alg_integration_module"
#include "jpeg_node_common.h"

using namespace jpeg_node;

namespace {

using P = MSP_NODE_JPEGE_PRIVATE;
// Codes one still picture straight into the output frame, laid out as header, scan data and end
// marker. The configuration notice pads the size and resets the tags, j_config prepares the open
// parameters in tOpen, and j_process builds the header, runs an encoder instance for each attempt
// and waits for it. The encoder's events reach j_process through two shared fields of the node
// record, nEncodeStatus and hDone. j_process changes quality, budget and restart settings in tOpen
// as it goes, so j_config has to run before each capture to restore the quality.
enum { SLOT_ROOT = 1, SLOT_THUMB = 2, SLOT_MAIN = 3, SLOT_OUT = 4, SLOT_CONSUMED = 5, SLOT_3A = 7 };

MSP_ERROR_TYPE j_open(MSP_HANDLE h, void* param) {
    return open_slots<P>(h, param) ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// Command 5 is the one that reaches the alternate handler; the start and the refusal of unknown
// commands are shared with the other nodes.
MSP_ERROR_TYPE j_control(MSP_HANDLE h, uint32_t cmd, void* param) { return node_control<P>(h, cmd, param, MSP_NODE_JPEGE_SysConfigAlternate); }

MSP_ERROR_TYPE j_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv<P>(h);
    if (!p || !set) return MSP_ERROR_NULL_POINTER;
    uint8_t* s = sys_of(config_root(set, p->aSlots[SLOT_ROOT]));
    auto* f = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_MAIN]));
    // A port 5 that does not ask for JPEG is no error: the node stays idle for this capture, and
    // j_process makes the same test.
    if (!s || b8(s, SYS_CONFIG_PORT5_FRAME_FORMAT) != AIBH_FORMAT_JPEG) return MSP_ERROR_NONE;
    if (!f) return MSP_ERROR_NULL_POINTER;
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    o.bCustomQuant = o.bCustomHuffman = 0;
    o.ulOutputGroups = 1;
    // The old rotation is passed in because mirroring codes keep it instead of choosing a new one.
    o.ucRotation = rotation(b8(s, SYS_CONFIG_PORT5_ROTATION_CODE), o.ucRotation);
    o.ucInputFormat = input_format(f->eFormat);
    if (!o.ucInputFormat) {
        JN_SAY("Not supported nImageFormat");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    o.ucHeaderType = b8(s, JPEG_CFG_EXIF_ON) ? 2 : 1;
    // Must come before bPadded is cleared, since the flag decides between the size saved by the
    // notice and the frame's valid size.
    picture_size(o, p->tPad, f);
    p->tPad.bPadded = 0;
    o.ulStride = stride_pixels(f);
    o.ucSliceMode = 0;
    // Reloads the quality from the configuration, which undoes a reduction left in tOpen by the
    // re-encoding of an earlier capture.
    coding_settings(o, s, false);
    return MSP_ERROR_NONE;
}

// Gives the frame back and empties its slot in one step; a pointer left in the slot would lead the
// set's later users to a freed record.
void release_slot_frame(P* p, void* set, uint32_t entry) {
    auto* f = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[entry]));
    if (!f) return;
    free_frame(p->pAlloc, f);
    slot_clear(set, p->aSlots[entry]);
}

MSP_ERROR_TYPE j_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv<P>(h);
    if (!p || !set) {
        JN_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    void* root = config_root(set, p->aSlots[SLOT_ROOT]);
    uint8_t* s = sys_of(root);
    auto* mainFrame = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_MAIN]));
    auto* out = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_OUT]));
    auto* thumb = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_THUMB]));
    auto* result = static_cast<const FRAME_3A_RESULT*>(slot_data(set, p->aSlots[SLOT_3A]));
    // Nothing to code: the set is passed on with its frames still in their slots.
    if (!s || b8(s, SYS_CONFIG_PORT5_FRAME_FORMAT) != AIBH_FORMAT_JPEG) return data_event(h, set);
    if (!mainFrame || !out || out->pPlane[0] == BUFMGR_NO_PLANE || !out->pPlane[0]) {
        JN_ERR();
        return data_event(h, set);
    }
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    const uint32_t maxSize = w32(s, SYS_CONFIG_PORT5_BUFFER_SIZE);
    const bool exif = b8(s, JPEG_CFG_EXIF_ON) != 0;
    const bool thumbJpeg = b8(s, SYS_CONFIG_PORT3_FRAME_FORMAT) == AIBH_FORMAT_JPEG;
    // For a JPEG frame nValidWidth is the length in bytes, as set_jpeg_length() writes it, so this
    // asks for a thumbnail that was really produced.
    const bool withThumb = thumbJpeg && thumb && thumb->nValidWidth > 0 && thumb->pPlane[0] != BUFMGR_NO_PLANE;
    o.ulOutputBufferSize = maxSize;
    out->b2D = 0;
    out->eFormat = AIBH_FORMAT_JPEG;
    out->nAllocWidth = 0;
    out->nHeight = 1;
    out->nStride = 0;
    out->nAlign = 128;
    out->nXOffset = out->nYOffset = 0;
    // The length stays 0 until the outcome is known, so an early return does not leave an old
    // length on the frame.
    set_jpeg_length(out, 0);
    out->nTimeStamp[0] = mainFrame->nTimeStamp[0];
    out->nTimeStamp[1] = mainFrame->nTimeStamp[1];
    int attemptsLeft = JPEG_NODE_MAX_REENCODES;
    MSP_ERROR_TYPE status = MSP_ERROR_NONE;
    bool headerTooLarge = false, gaveUp = false;
    void* header = nullptr;
    uint32_t produced = 0;
    uint8_t* const file = out->pPlane[0];
    // One pass is one complete attempt. The header is built again in each pass because it has to
    // describe the encoder settings of that attempt.
    for (;;) {
        JPEG_EXIF_PARAMS* thumbTags = nullptr;
        memcpy(out->nFrameInfo, mainFrame->nFrameInfo, sizeof out->nFrameInfo);
        MSP_BUFFER_TYPE in, desc;
        input_descriptor(&in, mainFrame);
        // Cleared for the attempt, as a status left from the previous one would be read as a new
        // failure.
        p->nEncodeStatus = 0;
        // Read from the configuration again for each attempt, because further down the pass
        // overwrites both fields with what the encoder really uses.
        const bool restart = b8(s, JPEG_CFG_RESTART_ON) != 0;
        o.bRestartEnable = restart;
        o.ulRestartInterval = restart ? w32(s, JPEG_CFG_RESTART_INTERVAL) : 0;
        if (!exif) {
            auto* jfif = static_cast<JPEG_JFIF_PARAMS*>(VKMM_OSAL_Malloc(sizeof(JPEG_JFIF_PARAMS), 1, 4, 0, nullptr));
            if (!jfif) return MSP_ERROR_NO_MEMORY;
            memset(jfif, 0, sizeof *jfif);
            header = jfif;
            o.ucHeaderType = 1;
            // The header refers to the thumbnail's own plane, so the thumbnail frame has to stay
            // alive until the last attempt is over.
            jfif->thumbPresent = withThumb;
            jfif->thumbFormat = 0;
            jfif->thumbWidth = uint8_t(w32(s, SYS_CONFIG_PORT3_WIDTH));
            jfif->thumbHeight = uint8_t(w32(s, SYS_CONFIG_PORT3_HEIGHT));
            jfif->thumbData = withThumb ? thumb->pPlane[0] : nullptr;
            jfif->thumbSize = withThumb ? uint16_t(thumb->nValidWidth) : 0;
            p->nHeaderLength = JpegHeaderSize(1, withThumb, withThumb ? thumb->nValidWidth : 0, 0, 0);
            jfif->segmentLength = uint16_t(p->nHeaderLength);
            jfif->writeBackSize = p->nHeaderLength;
        } else {
            // The record the header is written from is a copy of the
            // configuration's, completed with this capture's defaults: filled
            // in place, the defaults stayed marked present in the
            // configuration and every later capture carried the first one's
            // exposure, gain and sizes. Tags the application set are in the
            // copy as they are.
            auto* app1 = static_cast<JPEG_EXIF_APP1_PARAMS*>(
                VKMM_OSAL_Malloc(sizeof(JPEG_EXIF_APP1_PARAMS) + sizeof(JPEG_EXIF_PARAMS), 1, 4, 0, nullptr));
            if (!app1) {
                JN_ERR();
                status = MSP_ERROR_FAIL;
                goto after_attempt;
            }
            memset(app1, 0, sizeof *app1);
            header = app1;
            o.ucHeaderType = 2;
            // The tag record lies directly behind the APP1 parameters in the same allocation, so
            // freeing header releases both.
            app1->mainTags = reinterpret_cast<JPEG_EXIF_PARAMS*>(app1 + 1);
            memcpy(app1->mainTags, exif_record(s), sizeof(JPEG_EXIF_PARAMS));
            JpegExifSetMainDefaultsLit(app1->mainTags, root, result, scene_kelvin(set, p->aSlots[SLOT_ROOT]));
            if (withThumb) {
                thumbTags = static_cast<JPEG_EXIF_PARAMS*>(VKMM_OSAL_Malloc(sizeof(JPEG_EXIF_PARAMS), 1, 4, 0, nullptr));
                if (!thumbTags) {
                    VKMM_OSAL_Free(header);
                    return MSP_ERROR_NO_MEMORY;
                }
                memset(thumbTags, 0, sizeof *thumbTags);
                // This resets the record, so the thumbnail's pointer and size must be set after
                // it.
                JpegExifSetThumbDefaults(thumbTags, root);
                thumbTags->pThumbnailData = thumb->pPlane[0];
                thumbTags->nThumbnailSize = thumb->nValidWidth;
                app1->thumbTags = thumbTags;
                app1->thumbPresent = 1;
                p->nHeaderLength = JpegHeaderSize(2, 1, thumb->nValidWidth, 0, 0);
            } else {
                p->nHeaderLength = JpegHeaderSize(2, 0, 0, 0, 0);
            }
            app1->writeBackSize = p->nHeaderLength;
        }
        // Lowering the quality would not shrink the header, so this ends the loop through the
        // failed status, and headerTooLarge keeps the case apart from a scan that did not fit.
        if (p->nHeaderLength > o.ulOutputBufferSize) {
            JN_ERR();
            p->nEncodeStatus = MSP_JPEGE_ERROR_OUTPUT_LIMIT;
            status = MSP_ERROR_FAIL;
            headerTooLarge = true;
            goto after_attempt;
        }
        // The encoder may use just what the header leaves: of 1000000 bytes with a header of
        // 20000, the scan gets 980000.
        o.ulOutputBufferSize -= p->nHeaderLength;
        status = make_encoder(h, p, MSP_NODE_JPEGE_EncoderEvent);
        if (status != MSP_ERROR_NONE) {
            JN_ERR();
            // This path returns without passing after_attempt, so it has to free the tags and the
            // header itself.
            if (thumbTags) VKMM_OSAL_Free(thumbTags);
            VKMM_OSAL_Free(header);
            data_event(h, set);
            return status;
        }
        if (static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->open(p->hJpege, &o) != MSP_ERROR_NONE) {
            JN_ERR();
            close_encoder(p->hJpege);
            status = MSP_ERROR_FAIL;
            goto after_attempt;
        }
        {
            uint8_t tables[128];
            // The tables and the restart interval can be asked for once the encoder is open, and
            // the header must state these values for the scan to be decodable. That is why the
            // header is written after open but before encoding.
            MSP_query(p->hJpege, 1, tables);
            MSP_query(p->hJpege, 3, &o.ulRestartInterval);
            o.bRestartEnable = 1;
            // Clears what an earlier picture left in the buffer, in case the writer does not fill
            // the whole reserved length.
            memset(file, 0, p->nHeaderLength);
            const MSP_ERROR_TYPE hs = VK_WriteJpegHeader(file, &o, header, nullptr, tables, nullptr);
            // A clipped header is still usable, so the picture is encoded with fewer tags or
            // without its thumbnail.
            if (hs == MSP_ERROR_HEADER_CLIPPED) {
                JN_SAY("JPEG header clipped: tags or the thumbnail left out (0x%x)", unsigned(hs));
            } else if (hs != MSP_ERROR_NONE) {
                JN_ERR();
                close_encoder(p->hJpege);
                status = MSP_ERROR_FAIL;
                goto after_attempt;
            }
        }
        memset(&desc, 0, sizeof desc);
        // Port 1 marks the output descriptor, and capture_event() releases the semaphore for the
        // value 1.
        desc.nPortIndex = 1;
        desc.nNumPlanes = 1;
        // The scan is written in place behind the reserved header, so no copy is needed
        // afterwards.
        desc.pBuffer[0] = file + p->nHeaderLength;
        // On the way in, nFilledLen carries the space available; after completion the produced
        // size is read from nAllocLen.
        desc.nFilledLen[0] = o.ulOutputBufferSize;
        p->pDataSet = set;
        while (wait_done(p->hDone, 0)) {
        }  // no completion of an instance closed after a time-out counts for this one
        ISS_ProfileLog2(0x1016, 0);
        if (MSP_process(p->hJpege, &in, 0) != MSP_ERROR_NONE || MSP_process(p->hJpege, &desc, 0) != MSP_ERROR_NONE) {
            JN_ERR();
            close_encoder(p->hJpege);
            status = MSP_ERROR_FAIL;
            goto after_attempt;
        }
        if (!wait_done(p->hDone, JPEG_NODE_WAIT_MS)) {
            JN_SAY("JPEG encoder main image timeout");
            // The instance is closed before the attempt ends because both descriptors are locals
            // of this loop body and go out of scope with it.
            close_encoder(p->hJpege);
            status = MSP_ERROR_FAIL;
            goto after_attempt;
        }
        ISS_ProfileLog2(0x1017, 0);
        produced = desc.nAllocLen[0];
        p->tPad.bPadded = 0;
        close_encoder(p->hJpege);
        status = MSP_ERROR_NONE;
    after_attempt:
        // The thumbnail tags belong to a single attempt; the header is kept until the retry
        // decision or the finish.
        if (thumbTags) VKMM_OSAL_Free(thumbTags);
        // A retry needs an attempt that ran to completion and reported that its output did not
        // fit. Other failures would not be cured by a lower quality.
        if (status != MSP_ERROR_NONE || p->nEncodeStatus != MSP_JPEGE_ERROR_OUTPUT_LIMIT) break;
        if (o.ucQualityFactor == 0) {
            JN_SAY("Quality factor reached unreasonable value of %d, leaving without reencoding.", 0);
            gaveUp = true;
            break;
        }
        // With a limit of 3 the counter goes 2, 1, 0 and then -1, so there are three retries after
        // the first encode, four encodes in all.
        if (--attemptsLeft < 0) {
            JN_SAY("Maximum number (%d) of reencode attempts reached, leaving without further attempts.",
                   JPEG_NODE_MAX_REENCODES);
            gaveUp = true;
            break;
        }
        p->nEncodeStatus = 0;
        o.ulOutputBufferSize = maxSize;
        // Integer steps to two thirds, for example 90, 60, 40, 26. A quality of 1 becomes 0, which
        // the test above then stops if the scan still does not fit.
        o.ucQualityFactor = uint8_t(o.ucQualityFactor * 2 / 3);
        JN_SAY("Attempting to reencode main JPEG with new quality factor of %d ", o.ucQualityFactor);
        VKMM_OSAL_Free(header);
        header = nullptr;
    }
    // finish
    if (header) VKMM_OSAL_Free(header);
    // Tested on the configured format rather than withThumb, so an empty thumbnail frame is given
    // back too. It must wait until here because the headers pointed into its plane.
    if (thumbJpeg) release_slot_frame(p, set, SLOT_THUMB);
    // Clears the valid byte and leaves the pointer in place; no frame is released through this
    // slot.
    slot_invalidate(set, p->aSlots[SLOT_CONSUMED]);
    release_slot_frame(p, set, SLOT_MAIN);
    p->pDataSet = nullptr;
    // Must be tested first: this case also stored the output-limit status, but the call still
    // returns MSP_ERROR_FAIL.
    if (headerTooLarge) {
        // nothing encoded: a JPEG record of no file
        JN_SAY("JPEG encoder main size exceed Max size");
        set_jpeg_length(out, 0);
    } else if (status == MSP_ERROR_NONE && p->nEncodeStatus == 0) {
        // With a header of 600 bytes and a scan of 200000 the marker goes to offset 200600, and
        // the file length becomes 200602, as the marker's 2 bytes are added to nHeaderLength.
        JpegWriteEoi(file + p->nHeaderLength + produced);
        p->nHeaderLength += 2;
        set_jpeg_length(out, p->nHeaderLength + produced);
    } else if (p->nEncodeStatus == MSP_JPEGE_ERROR_OUTPUT_LIMIT) {
        // still too large: no file rather than one without its scan
        JN_SAY("JPEG encoder main size exceed Max size");
        set_jpeg_length(out, 0);
        // The last encode itself completed, so status would still say success; the caller gets the
        // size limit as the reason instead.
        if (gaveUp || status == MSP_ERROR_NONE) status = MSP_JPEGE_ERROR_OUTPUT_LIMIT;
    } else {
        JpegWriteEoi(file + p->nHeaderLength);
        p->nHeaderLength += 2;
        set_jpeg_length(out, p->nHeaderLength);
    }
    // Sent for failed captures as well, so the set moves on through the pipe; the output frame's
    // length tells what it holds.
    data_event(h, set);
    return status;
}

}  // namespace

extern "C" {

// The application pointer is the node's handle, put there by make_encoder(), while the unused
// first argument is the handle the event came from.
MSP_ERROR_TYPE MSP_NODE_JPEGE_EncoderEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* p1, void* p2) {
    P* p = priv<P>(app);
    if (!p) return MSP_ERROR_NONE;
    return capture_event(app, &p->nEncodeStatus, p->hDone, e, p1, p2);
}

MSP_ERROR_TYPE MSP_NODE_JPEGE_SysConfigAlternate(MSP_HANDLE h, JPEG_NODE_SYSCONFIG_NOTICE* n) {
    P* p = priv<P>(h);
    if (!p || !n) return MSP_ERROR_FAIL;
    // Handles a configuration once: after the first run the size is already aligned, so a second
    // run would clear bPadded and lose the saved size's mark.
    if (n->nGeneration == p->tPad.nGeneration) return MSP_ERROR_NONE;
    p->tPad.nGeneration = n->nGeneration;
    uint8_t* s = sys_of(n->pConfigRoot);
    if (!s) return MSP_ERROR_NONE;
    pad_notice(&p->tPad, main_vprop(s), s, true);
    // Done once in the life of the node record, whose cleared memory starts the flag at 0.
    // Resetting on later notices would wipe tags the application has set since.
    if (!p->bExifReset) {
        JpegExifResetTags(exif_record(s), 0);
        p->bExifReset = 1;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_JPEGE_deInit(MSP_HANDLE h) { return free_node<P>(h); }

MSP_ERROR_TYPE MSP_NODE_JPEGE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    const MSP_ERROR_TYPE st = make<P>(h, MSP_NODE_JPEGE_EncoderEvent);
    if (st == MSP_ERROR_NO_MEMORY) JN_SAY("Error allocating pComponent->pCompPrivate.");
    // On failure the handlers are not installed; a null component also ends here, before it is
    // used.
    if (st) return st;
    install(h, {j_open, j_control, j_process, j_config, no_query, no_close});
    // Replaces the deInit that make() installed with the exported function, which does the same
    // release.
    h->deInit = MSP_NODE_JPEGE_deInit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
