// The memory-input JPEG nodes: "MSP.NODE.IMG_JPEGE_THUMB" codes a 64 x 64
// thumbnail into a JFIF file that then replaces the picture in the
// thumbnail frame's own buffer, "MSP.NODE.IMG_JPEGE" codes the main image
// behind an EXIF header that carries it (the application's tags dropped)
// and completes the output frame from its encoder event handler. No
// re-encoding, no padding notice.
#define VKMM_OSAL_TRACE_FILE "src/in_img_jpg_integration_module"
#include "jpeg_node_common.h"

using namespace jpeg_node;

namespace {

// ---- MSP.NODE.IMG_JPEGE_THUMB --------------------------------------------------------------

using T = MSP_NODE_IMG_JPEGE_THUMB_PRIVATE;
enum { T_ROOT = 1, T_THUMB = 2 };

MSP_ERROR_TYPE it_open(MSP_HANDLE h, void* param) {
    return open_slots<T>(h, param, {0u, 1u, 2u, 4u}) ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE it_control(MSP_HANDLE h, uint32_t cmd, void* param) { return node_control<T>(h, cmd, param); }

// Describes the thumbnail as 64 x 64 UYVY both in tOpen and in the frame itself, because
// it_process builds the encoder's input descriptor from the frame.
MSP_ERROR_TYPE it_config(MSP_HANDLE h, uint32_t, void* set) {
    T* p = priv<T>(h);
    if (!p || !set) return MSP_ERROR_NULL_POINTER;
    uint8_t* s = sys_of(config_root(set, p->aSlots[T_ROOT]));
    auto* f = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[T_THUMB]));
    if (!s || !f) return MSP_ERROR_NULL_POINTER;
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    const uint8_t rot = b8(s, SYS_CONFIG_PORT5_ROTATION_CODE);
    o.ucHeaderType = 1;
    o.bCustomQuant = o.bCustomHuffman = 0;
    o.ucRotation = rotation(rot, o.ucRotation);
    JN_SAY("A_ eRot = %d ImageFormat = %d nImgHeight = %d nImgWidth = %d stride = %d ", rot, f->eFormat,
           int(f->nValidHeight), int(f->nValidWidth), int(f->nStride));
    const uint32_t planeStride = f->nStride;  // plane 0's bytes per line
    f->eFormat = AIBH_FORMAT_UYVY;
    f->nValidWidth = f->nValidHeight = JPEG_NODE_IMG_THUMB_SIZE;
    o.ucInputFormat = 2;
    o.ulWidth = o.ulHeight = JPEG_NODE_IMG_THUMB_SIZE;
    // The encoder counts its stride in pixels and UYVY has two bytes a pixel, so a line of 128
    // bytes gives a stride of 64.
    o.ulStride = planeStride / 2;
    o.ucSliceMode = 0;
    coding_settings(o, s, true);
    return MSP_ERROR_NONE;
}

// Codes into a work buffer and copies the finished file over the picture. The result is told
// through the frame's nWidth and nValidWidth, which then hold the file length in bytes, or 0 for
// no thumbnail.
MSP_ERROR_TYPE it_process(MSP_HANDLE h, void* set, uint32_t) {
    T* p = priv<T>(h);
    if (!p || !set) {
        JN_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    auto* f = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[T_THUMB]));
    if (!f || f->pPlane[0] == BUFMGR_NO_PLANE) {
        JN_ERR();
        return data_event(h, set);
    }
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    if (o.ulOutputBufferSize > JPEG_NODE_THUMB_MAX) o.ulOutputBufferSize = JPEG_NODE_THUMB_MAX;
    // The budget is for the whole file: header, scan and the 2-byte end marker.
    const uint32_t budget = o.ulOutputBufferSize;
    // Computed anew for each frame, because a successful frame adds the end marker's 2 bytes to
    // this field further down.
    p->nHeaderLength = JpegHeaderSize(1, 0, 0, 0, 0);
    if (budget < p->nHeaderLength) {
        // no room for the header: no thumbnail
        JN_SAY("JPEG thumbnail header size is bigger than MAX size!!!");
        p->nError = MSP_JPEGE_ERROR_OUTPUT_LIMIT;
        set_jpeg_length(f, 0);
        data_event(h, set);
        return MSP_ERROR_FAIL;
    }
    MSP_BUFFER_TYPE in, out;
    input_descriptor(&in, f, true);
    if (make_encoder(h, p, MSP_NODE_IMG_JPEGE_THUMB_EncoderEvent) != MSP_ERROR_NONE) {
        JN_SAY("Fail @ MSP_INIT ");
        return MSP_ERROR_FAIL;
    }
    // The encoder is limited to the room behind the header, which is all
    // the output buffer has for the scan.
    MSP_JPEGE_OPEN_PARAMS scan = o;
    // The header is taken off in a copy, so tOpen keeps the full budget for the next frame. A
    // budget of 10000 with a 623-byte header opens the encoder with 9377.
    scan.ulOutputBufferSize = budget - p->nHeaderLength;
    if (static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->open(p->hJpege, &scan) != MSP_ERROR_NONE) {
        MSP_deInit(p->hJpege);
        p->hJpege = nullptr;
        JN_SAY("Fail @ MSP_OPEN ");
        return MSP_ERROR_FAIL;
    }
    auto* jfif = static_cast<JPEG_JFIF_PARAMS*>(VKMM_OSAL_Malloc(sizeof(JPEG_JFIF_PARAMS), 1, 4, 0, nullptr));
    // The file is coded into a buffer of its own: the picture it is coded
    // from lies in the thumbnail frame's buffer until the encoder is done.
    TOOLS_MEM_DESC mem{0, p->hHeap};
    // Tried only when the first allocation worked, so one test covers both, and on failure only
    // jfif can be left to free.
    auto* work = jfif ? static_cast<uint8_t*>(Tools_MemAlloc(budget, 1, 128, 0, &mem)) : nullptr;
    if (!jfif || !work) {
        JN_SAY("ERROR: in %s [%s] :: %d ", __FILE__, "MSP_IN_IMG_JPG_THUMB_INC_process", __LINE__);
        if (jfif) VKMM_OSAL_Free(jfif);
        close_encoder(p->hJpege);
        return MSP_ERROR_NO_MEMORY;
    }
    memset(jfif, 0, sizeof *jfif);
    jfif->writeBackSize = p->nHeaderLength;
    uint8_t tables[128];
    // Tables and restart interval come from the opened encoder, so the header can be written
    // before the scan exists. o takes the interval because the header is written from o and not
    // from the copy.
    MSP_query(p->hJpege, 1, tables);
    MSP_query(p->hJpege, 3, &o.ulRestartInterval);
    o.bRestartEnable = 1;
    memset(work, 0, p->nHeaderLength);
    VK_WriteJpegHeader(work, &o, jfif, nullptr, tables, nullptr);
    memset(&out, 0, sizeof out);
    out.nPortIndex = 1;
    out.nNumPlanes = 1;
    out.pBuffer[0] = work + p->nHeaderLength;
    out.nFilledLen[0] = budget - p->nHeaderLength;
    // Cleared before the buffers are submitted, since the event handler may set it from then on.
    p->nError = 0;
    ISS_ProfileLog2(0x1018, 0);
    wait_done(p->hDone, JPEG_NODE_WAIT_MS);  // a completion left over from an earlier frame
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (MSP_process(p->hJpege, &in, 0) != MSP_ERROR_NONE) {
        JN_SAY("Fail 2 process inBuffJpege ");
        st = MSP_ERROR_FAIL;
    } else if (MSP_process(p->hJpege, &out, 0) != MSP_ERROR_NONE) {
        JN_SAY("Fail 2 process outBuffJpege ");
        st = MSP_ERROR_FAIL;
    }
    if (st != MSP_ERROR_NONE) {
        close_encoder(p->hJpege);
        VKMM_OSAL_Free(jfif);
        VKMM_OSAL_Free(work);
        return MSP_ERROR_NONE;
    }
    // A timeout does not leave the function: it goes on with length 0, so the buffers are freed
    // and the set still moves on.
    const bool done = wait_done(p->hDone, JPEG_NODE_WAIT_MS);
    if (!done) JN_SAY("JPEG encoder thumbnail timeout");
    JN_SAY("pCompPrv->nError = %d", int(p->nError));
    // Closed before the work buffer is read and freed, because after a timeout the encoder could
    // still have that buffer as its output.
    close_encoder(p->hJpege);
    uint32_t produced = out.nAllocLen[0];
    // Holds the reported size to the room that was offered, so the sum in the next test cannot
    // wrap or point outside the work buffer.
    if (produced > budget - p->nHeaderLength) produced = budget - p->nHeaderLength;
    uint32_t length = 0;
    // a scan that did not come back whole gives no thumbnail rather than a
    // file no decoder takes
    if (done && p->nError == 0 && p->nHeaderLength + produced + 2 <= budget) {
        // The marker's place is worked out from the header length before the 2 is added. After
        // that, nHeaderLength plus produced is the whole file.
        JpegWriteEoi(work + p->nHeaderLength + produced);
        p->nHeaderLength += 2;
        length = p->nHeaderLength + produced;
    }
    // the file over the picture's first bytes, when the frame's buffer holds it
    if (length && length <= f->nStride * f->nHeight) {
        memcpy(f->pPlane[0], work, length);
        // The copy was made by the processor, so it is written back from the cache for readers
        // that go to memory directly.
        Thalos_CacheWriteBack(f->pPlane[0], length, Thalos_CacheType_ALL, true);
    } else {
        length = 0;
    }
    f->nWidth = length;
    f->nValidWidth = length;
    VKMM_OSAL_Free(work);
    ISS_ProfileLog2(0x1019, p->nError);
    data_event(h, set);
    VKMM_OSAL_Free(jfif);
    return MSP_ERROR_NONE;
}

// ---- MSP.NODE.IMG_JPEGE ---------------------------------------------------------------------

using M = MSP_NODE_IMG_JPEGE_PRIVATE;
enum { M_ROOT = 1, M_MAIN = 2, M_THUMB = 3, M_RECEIVER = 4, M_OUT = 5 };

MSP_ERROR_TYPE im_open(MSP_HANDLE h, void* param) {
    M* p = open_slots<M>(h, param);
    if (!p) return MSP_ERROR_FAIL;
    if (!open_sysinit(p->hSysInit)) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE im_control(MSP_HANDLE h, uint32_t cmd, void* param) { return node_control<M>(h, cmd, param); }

// Header type 2 goes with the EXIF header im_process writes and sizes, where the thumbnail node
// uses type 1 with JFIF. A format that input_format answers with 0 is refused before the sizes are
// set.
MSP_ERROR_TYPE im_config(MSP_HANDLE h, uint32_t, void* set) {
    M* p = priv<M>(h);
    if (!p || !set) return MSP_ERROR_NULL_POINTER;
    uint8_t* s = sys_of(config_root(set, p->aSlots[M_ROOT]));
    auto* f = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[M_MAIN]));
    if (!s || !f) return MSP_ERROR_NULL_POINTER;
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    o.ulOutputGroups = 1;
    o.ucHeaderType = 2;
    o.bCustomQuant = o.bCustomHuffman = 0;
    o.ucRotation = rotation(b8(s, SYS_CONFIG_PORT5_ROTATION_CODE), o.ucRotation);
    o.ucInputFormat = input_format(f->eFormat);
    if (!o.ucInputFormat) return MSP_ERROR_BAD_CONFIGURATION;
    o.ulWidth = f->nValidWidth;
    o.ulHeight = f->nValidHeight;
    // Bytes to pixels for formats with two bytes a pixel: 3840 bytes give 1920. For NV12 a line of
    // 1920 bytes already is 1920 luma samples, so the next line puts the undivided stride back.
    o.ulStride = f->nStride / 2;
    if (f->eFormat == AIBH_FORMAT_NV12) o.ulStride = f->nStride;  // one byte a luma sample
    o.ucSliceMode = 0;
    coding_settings(o, s, false);
    return MSP_ERROR_NONE;
}

// Turns the output frame into a JPEG of the given length, 0 meaning no file, and puts it in the
// receiver's slot. It works on pOutput and pDataSet, so both must be set before the call.
void complete_output(M* p, uint32_t length) {
    BUFMGR_FRAME* out = p->pOutput;
    out->eFormat = AIBH_FORMAT_JPEG;
    out->b2D = 0;
    set_jpeg_length(out, length);
    slot_fill(p->pDataSet, p->aSlots[M_RECEIVER], out);
}

// Writes the header straight into the output frame and lets the encoder put the scan behind it.
// pDataSet is shared with the event handler: set here before encoding, cleared by the handler once
// it has completed the output. If it is still set after the wait, no output came.
MSP_ERROR_TYPE im_process(MSP_HANDLE h, void* set, uint32_t) {
    M* p = priv<M>(h);
    if (!p || !set) {
        JN_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    void* root = config_root(set, p->aSlots[M_ROOT]);
    uint8_t* s = sys_of(root);
    auto* mainFrame = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[M_MAIN]));
    auto* thumb = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[M_THUMB]));
    auto* out = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[M_OUT]));
    if (!s || !mainFrame || !out || !out->pPlane[0] || out->pPlane[0] == BUFMGR_NO_PLANE) {
        JN_ERR();
        return data_event(h, set);
    }
    p->pOutput = out;
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    MSP_BUFFER_TYPE in, desc;
    input_descriptor(&in, mainFrame);
    // Set again for each frame, as the same two fields are overwritten below with what the encoder
    // reports, for use in the header.
    const bool restart = b8(s, JPEG_CFG_RESTART_ON) != 0;
    o.bRestartEnable = restart;
    o.ulRestartInterval = restart ? w32(s, JPEG_CFG_RESTART_INTERVAL) : 0;
    // The thumbnail frame's nValidWidth is read as a byte count, which is how IMG_JPEGE_THUMB
    // leaves it; 0 means an EXIF header without a thumbnail.
    const uint32_t thumbLength =
        thumb && thumb->pPlane[0] != BUFMGR_NO_PLANE ? thumb->nValidWidth : 0;
    p->nHeaderLength = JpegHeaderSize(2, thumbLength > 0, thumbLength, 0, 0);
    if (o.ulOutputBufferSize < p->nHeaderLength) {
        // the header alone does not fit: nothing is encoded
        JN_SAY("JPEG encoder main size exceed Max size");
        // Set only for the call below, which reads it, and cleared again so that no later event
        // takes this set as pending.
        p->pDataSet = set;
        complete_output(p, 0);
        p->pDataSet = nullptr;
        data_event(h, set);
        return MSP_ERROR_FAIL;
    }
    if (make_encoder(h, p, MSP_NODE_IMG_JPEGE_EncoderEvent) != MSP_ERROR_NONE) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    // limited to the room behind the header, as the output descriptor says
    MSP_JPEGE_OPEN_PARAMS scan = o;
    // tOpen keeps the full size, because the event handler subtracts the header length from it
    // again to get the same room.
    scan.ulOutputBufferSize = o.ulOutputBufferSize - p->nHeaderLength;
    if (static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->open(p->hJpege, &scan) != MSP_ERROR_NONE) {
        MSP_deInit(p->hJpege);
        p->hJpege = nullptr;
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    auto* app1 = static_cast<JPEG_EXIF_APP1_PARAMS*>(VKMM_OSAL_Malloc(sizeof(JPEG_EXIF_APP1_PARAMS), 1, 4, 0, nullptr));
    auto* tags = app1 ? static_cast<JPEG_EXIF_PARAMS*>(VKMM_OSAL_Malloc(sizeof(JPEG_EXIF_PARAMS), 1, 4, 0, nullptr))
                      : nullptr;
    if (!app1 || !tags) {
        if (app1) VKMM_OSAL_Free(app1);
        close_encoder(p->hJpege);
        return MSP_ERROR_NO_MEMORY;
    }
    memset(app1, 0, sizeof *app1);
    JPEG_EXIF_PARAMS* mainTags = exif_record(s);
    app1->mainTags = mainTags;
    JpegExifResetTags(mainTags, 0);
    mainTags->ImageWidth = mainFrame->nAllocWidth;
    mainTags->ImageLength = mainFrame->nHeight;
    JpegExifResetTags(tags, 1);
    uint32_t sixtyFour = JPEG_NODE_IMG_THUMB_SIZE;
    // The thumbnail size is also stored in the configuration record, copied as bytes because the
    // fields are reached by offset.
    memcpy(s + JPEG_CFG_THUMB_EXIF_WIDTH, &sixtyFour, 4);
    memcpy(s + JPEG_CFG_THUMB_EXIF_LENGTH, &sixtyFour, 4);
    tags->ImageWidth = tags->ImageLength = JPEG_NODE_IMG_THUMB_SIZE;
    // In EXIF a Compression value of 6 marks a JPEG-coded thumbnail.
    tags->Compression = 6;
    tags->ImageWidthPresent = tags->ImageLengthPresent = tags->CompressionPresent = 1;
    // Only the pointer is put in the tags, so the thumbnail frame has to stay untouched until the
    // header has been written below.
    tags->pThumbnailData = thumbLength ? thumb->pPlane[0] : nullptr;
    tags->nThumbnailSize = thumbLength;
    app1->thumbTags = tags;
    app1->thumbPresent = thumbLength > 0;
    app1->writeBackSize = p->nHeaderLength;
    uint8_t tables[128];
    MSP_query(p->hJpege, 1, tables);
    MSP_query(p->hJpege, 3, &o.ulRestartInterval);
    o.bRestartEnable = 1;
    uint8_t* file = out->pPlane[0];
    memset(file, 0, p->nHeaderLength);
    VK_WriteJpegHeader(file, &o, app1, nullptr, tables, nullptr);
    memset(&desc, 0, sizeof desc);
    desc.nPortIndex = 1;
    desc.nNumPlanes = 1;
    desc.pBuffer[0] = file + p->nHeaderLength;
    desc.nFilledLen[0] = o.ulOutputBufferSize - p->nHeaderLength;
    // This flag and pDataSet are set before the buffers are submitted, because the handler that
    // reads them may run before MSP_process returns.
    p->bLimit = 0;
    p->pDataSet = set;
    ISS_ProfileLog2(0x1016, 0);
    MSP_process(p->hJpege, &in, 0);
    MSP_process(p->hJpege, &desc, 0);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    if (!wait_done(p->hDone, JPEG_NODE_WAIT_MS)) {
        JN_SAY("JPEG encoder main image timeout");
        st = MSP_ERROR_FAIL;
    }
    ISS_ProfileLog2(0x1017, 0);
    // The encoder is closed before pDataSet is tested. An output that came after the timeout but
    // before this point has cleared pDataSet, so the frame is not completed a second time with
    // length 0.
    close_encoder(p->hJpege);
    if (st != MSP_ERROR_NONE && p->pDataSet) {
        // no output came back: no file, and the set moves on
        complete_output(p, 0);
        p->pDataSet = nullptr;
        data_event(h, set);
    }
    p->pDataSet = nullptr;
    VKMM_OSAL_Free(app1);
    VKMM_OSAL_Free(tags);
    return st;
}

// The encoder exists only while im_process runs. At other times the call succeeds and leaves param
// as it was.
MSP_ERROR_TYPE im_query(MSP_HANDLE h, uint32_t index, void* param) {
    M* p = priv<M>(h);
    if (!p || !param) return MSP_ERROR_NULL_POINTER;
    return p->hJpege ? MSP_query(p->hJpege, index, param) : MSP_ERROR_NONE;
}

MSP_ERROR_TYPE im_close(MSP_HANDLE h) {
    M* p = priv<M>(h);
    if (!p) return MSP_ERROR_NULL_POINTER;
    return close_sysinit(p->hSysInit);
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_NODE_IMG_JPEGE_THUMB_EncoderEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* p1, void* p2) {
    T* p = priv<T>(app);
    if (!p) return MSP_ERROR_NONE;
    return capture_event(app, &p->nError, p->hDone, e, p1, p2);
}

// Completes the output frame when the encoder's port 1 reports data, then wakes im_process. Events
// are also passed to the client's callback if there is one, errors without their code.
MSP_ERROR_TYPE MSP_NODE_IMG_JPEGE_EncoderEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* p1, void* p2) {
    M* p = priv<M>(app);
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(app);
    if (!p) return MSP_ERROR_NONE;
    switch (uint32_t(e)) {
    case MSP_ERROR_EVENT:
        // Only noted here; the data event that follows uses it to decide between a file and length
        // 0.
        if (uint32_t(uintptr_t(p2)) == MSP_JPEGE_ERROR_OUTPUT_LIMIT) p->bLimit = 1;
        if (c->MSP_callback) c->MSP_callback(app, c->pAppData, MSP_ERROR_EVENT, nullptr, nullptr);
        break;
    case MSP_DATA_EVENT: {
        if (uint32_t(uintptr_t(p1)) != 1) break;
        void* set = p->pDataSet;
        if (set && p->pOutput) {
            auto* d = static_cast<MSP_BUFFER_TYPE*>(p2);
            uint32_t produced = d ? d->nAllocLen[0] : 0;
            const uint32_t room = p->tOpen.ulOutputBufferSize - p->nHeaderLength;
            // The 2 bytes are for the end marker. With a buffer of 100000 and a 700-byte header
            // the room is 99300, so a scan of 99298 bytes is kept and one of 99299 is not.
            if (p->bLimit || produced + 2 > room) {
                // the scan was cut at the limit: no file
                JN_SAY("JPEG encoder main size exceed Max size");
                complete_output(p, 0);
            } else {
                JpegWriteEoi(p->pOutput->pPlane[0] + p->nHeaderLength + produced);
                // Added after the marker is placed, so that the sum below is the full file length.
                // im_process computes the field afresh for the next frame.
                p->nHeaderLength += 2;
                complete_output(p, p->nHeaderLength + produced);
            }
            // Tells im_process that the output is complete, and keeps a second output event from
            // completing it again.
            p->pDataSet = nullptr;
        }
        // Released only after the frame is complete, since im_process may continue at once. The
        // callback below uses the local set because pDataSet has been cleared.
        VKMM_OSAL_ReleaseSemaphore(p->hDone);
        if (c->MSP_callback) c->MSP_callback(app, c->pAppData, MSP_DATA_EVENT, nullptr, set);
        break;
    }
    case 2:
    case 5:
        if (c->MSP_callback) c->MSP_callback(app, c->pAppData, e, nullptr, nullptr);
        break;
    default: break;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_IMG_JPEGE_THUMB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    const MSP_ERROR_TYPE st = make<T>(h, MSP_NODE_IMG_JPEGE_THUMB_EncoderEvent);
    if (st) return st;
    install(h, {it_open, it_control, it_process, it_config, no_query, no_close});
    return MSP_ERROR_NONE;
}

// Unlike the thumbnail node this one has its own close handler, as im_open acquires hSysInit and
// im_close must give it back.
MSP_ERROR_TYPE MSP_NODE_IMG_JPEGE_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    const MSP_ERROR_TYPE st = make<M>(h, MSP_NODE_IMG_JPEGE_EncoderEvent);
    if (st) return st;
    install(h, {im_open, im_control, im_process, im_config, im_query, im_close});
    return MSP_ERROR_NONE;
}

}  // extern "C"
