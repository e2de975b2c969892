// "MSP.NODE.HS_JPGE_THUMB" (hs_jpeg_nodes.h): the thumbnail of a burst
// frame coded into the node's own buffer, and the final JFIF or EXIF
// header, with that thumbnail, written into the area "MSP.NODE.HS_JPGE"
// reserved in front of the main frame's scan data.
#define VKMM_OSAL_TRACE_FILE "src/hs_jpg_thumb_alg_integration_module"
#include "hs_jpeg_nodes.h"
#include "jpeg_node_common.h"

using namespace jpeg_node;

namespace {

using P = MSP_NODE_HS_JPGE_THUMB_PRIVATE;
// Indexes into aSlots, whose entries are what config_root and slot_data take to find the root
// record, the thumbnail frame, the main frame and the 3A result in a data set.
enum { SLOT_ROOT = 1, SLOT_THUMB = 2, SLOT_MAIN = 3, SLOT_3A = 5 };

// The table buffer is taken before hSysInit and given back if that fails, so a failed open holds
// no tables. It stays until t_close, because each thumbnail's tables are queried into it and then
// read by the header writer.
MSP_ERROR_TYPE t_open(MSP_HANDLE h, void* param) {
    P* p = open_slots<P>(h, param);
    if (!p) return MSP_ERROR_FAIL;
    p->pTables = static_cast<uint8_t*>(VKMM_OSAL_Malloc(HS_JPGE_TABLE_BYTES, 1, 32, 0, nullptr));
    if (!p->pTables) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    if (!open_sysinit(p->hSysInit)) {
        VKMM_OSAL_Free(p->pTables);
        p->pTables = nullptr;
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

// Command 0 takes the allocator and heap and makes the thumbnail buffer, 4 frees that buffer, and
// 5 passes a configuration notice on. A null param is refused for every command, even for 4, which
// does not read it.
MSP_ERROR_TYPE t_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    P* p = priv<P>(h);
    if (!p || !param) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0: {
        if (start(param, &p->pAlloc, &p->hHeap) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
        // A repeated command 0 keeps the buffer it already has; allocating again would lose the
        // first one.
        if (!p->pThumbBuffer) {
            TOOLS_MEM_DESC mem{0, p->hHeap};
            p->pThumbBuffer = static_cast<uint8_t*>(Tools_MemAlloc(HS_JPGE_THUMB_BUFFER, 1, 64, 0, &mem));
        }
        if (!p->pThumbBuffer) {
            JN_SAY("HS JPEG thumbnail: no memory for the thumbnail buffer");
            return MSP_ERROR_FAIL;
        }
        p->nThumbLimit = HS_JPGE_THUMB_BUFFER;
        return MSP_ERROR_NONE;
    }
    case 4:
        if (p->pThumbBuffer) VKMM_OSAL_Free(p->pThumbBuffer);
        // The null pointer lets a later command 0 allocate again and keeps t_deInit from freeing
        // the buffer a second time.
        p->pThumbBuffer = nullptr;
        return MSP_ERROR_NONE;
    case 5: {
        JPEG_NODE_SYSCONFIG_NOTICE* n = notice(param);
        return n ? MSP_NODE_HS_JPGE_THUMB_SysConfigAlternate(h, n) : MSP_ERROR_FAIL;
    }
    default: JN_ERR(); return MSP_ERROR_FAIL;
    }
}

// Fills tOpen, which EncodeThumbnail later hands to the encoder. The rotation is handled before
// the frame is looked at, so a bad rotation code fails the configuration even when the set has no
// thumbnail.
MSP_ERROR_TYPE t_config(MSP_HANDLE h, uint32_t, void* set) {
    P* p = priv<P>(h);
    if (!p || !set) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    uint8_t* s = sys_of(config_root(set, p->aSlots[SLOT_ROOT]));
    auto* f = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_THUMB]));
    if (!s) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    o.ucHeaderType = 1;
    o.bCustomQuant = o.bCustomHuffman = 0;
    // 0xFF is the answer for a code that is not accepted. The configuration then fails and the
    // rotation set earlier stays as it was.
    const uint8_t r = strict_rotation(b8(s, SYS_CONFIG_PORT5_ROTATION_CODE));
    if (r == 0xFF) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    o.ucRotation = r;
    // Without a thumbnail frame there is nothing more to set.
    if (!f) return MSP_ERROR_NONE;
    o.ucInputFormat = input_format(f->eFormat);
    if (!o.ucInputFormat) return MSP_ERROR_BAD_CONFIGURATION;
    picture_size(o, p->tPad, f);
    o.ulStride = stride_pixels(f);
    o.ucSliceMode = 0;
    coding_settings(o, s, true);
    // The size of a header that carries no thumbnail of its own. EncodeThumbnail places the scan
    // at this offset in the buffer, so it has to be known before coding starts.
    p->nHeaderLength = JpegHeaderSize(1, 0, 0, 0, 0);
    return MSP_ERROR_NONE;
}

// The thumbnail is coded first because its length decides the size of the main header. That header
// is then written backwards from the scan, into the room in front of it. Once the arguments are
// accepted, every path ends in data_event, so the set moves on even when no file results.
MSP_ERROR_TYPE t_process(MSP_HANDLE h, void* set, uint32_t) {
    P* p = priv<P>(h);
    if (!p || !set) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    void* root = config_root(set, p->aSlots[SLOT_ROOT]);
    uint8_t* s = sys_of(root);
    auto* main = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_MAIN]));
    auto* result = static_cast<const FRAME_3A_RESULT*>(slot_data(set, p->aSlots[SLOT_3A]));
    ISS_ProfileLog2(0x1018, 0);
    if (!s || !main || main->eFormat != 25) {
        JN_ERR();
        return data_event(h, set);
    }
    bool present = false;
    JPEG_EXIF_PARAMS* tags = &p->tThumbTags;
    // Cleared for each frame, so a frame without a thumbnail gives zero sizes and not those of the
    // frame before.
    memset(tags, 0, sizeof *tags);
    if (b8(s, SYS_CONFIG_PORT3_FRAME_FORMAT) == AIBH_FORMAT_JPEG) {
        JpegExifSetThumbDefaults(tags, root);
        // Both tests are needed: an encoder error still returns MSP_ERROR_NONE and shows only as a
        // thumbnail size of 0.
        if (MSP_NODE_HS_JPGE_THUMB_EncodeThumbnail(h, set, tags) == MSP_ERROR_NONE && tags->nThumbnailSize)
            present = true;
        else
            JN_SAY("JPEG encoder thumbnail ERROR");
    }
    // Planes 1 and 2 of the main frame hold no picture data here. They carry the quantisation and
    // coding tables and the open parameters the scan was coded with, and the header must describe
    // those, not this node's own tOpen.
    auto* open = reinterpret_cast<MSP_JPEGE_OPEN_PARAMS*>(main->pPlane[2]);
    uint8_t* tables = main->pPlane[1];
    const uint32_t thumbLength = present ? tags->nThumbnailSize : 0;
    void* header = nullptr;
    uint32_t length = 0;
    // With no open parameters neither branch runs, so header stays null and length 0, and the
    // frame ends up below without a file.
    if (open && !b8(s, JPEG_CFG_EXIF_ON)) {
        JPEG_JFIF_PARAMS& j = p->tJfif;
        memset(&j, 0, sizeof j);
        j.thumbPresent = present;
        j.thumbFormat = 0;
        j.thumbWidth = uint8_t(tags->ImageWidth);
        j.thumbHeight = uint8_t(tags->ImageLength);
        j.thumbData = present ? tags->pThumbnailData : nullptr;
        j.thumbSize = uint16_t(thumbLength);
        length = JpegHeaderSize(open->ucHeaderType, present, thumbLength, 0, 0);
        j.writeBackSize = length;
        header = &j;
    } else if (open) {
        JPEG_EXIF_PARAMS* mainTags = exif_record(s);
        JpegExifSetMainDefaults(mainTags, root, result);
        JPEG_EXIF_APP1_PARAMS& a = p->tApp1;
        memset(&a, 0, sizeof a);
        a.mainTags = mainTags;
        a.thumbTags = present ? tags : nullptr;
        a.thumbPresent = present;
        length = JpegHeaderSize(open->ucHeaderType, present, thumbLength, 0, 0);
        a.writeBackSize = length;
        header = &a;
    }
    if (main->nValidWidth <= 2) {
        // No scan data (the main picture was not coded): no file.
        JN_SAY("HS JPEG: no scan data, no file");
        main->nXOffset = 0;
        main->nWidth = main->nValidWidth = 0;
    } else if (!open || !length || length > main->nXOffset || main->pPlane[0] == BUFMGR_NO_PLANE) {
        // No room reserved for this header: no file.
        JN_SAY("HS JPEG: no room for the %u-byte header in front of the scan (%u reserved)", unsigned(length),
               unsigned(main->nXOffset));
        main->nXOffset = 0;
        main->nWidth = main->nValidWidth = 0;
    } else {
        // The header ends exactly where the scan begins. With 1000 bytes reserved, a 623-byte
        // header and a 5000-byte scan, it starts at offset 377, nXOffset becomes 377 and the
        // length 5623. The test above has already refused a length larger than nXOffset, so the
        // subtraction cannot wrap.
        const uint32_t start = main->nXOffset - length;
        uint8_t* at = main->pPlane[0] + start;
        memset(at, 0, length);
        const MSP_ERROR_TYPE hs = VK_WriteJpegHeader(at, open, header, nullptr, tables, nullptr);
        if (hs != MSP_ERROR_NONE) JN_SAY("HS JPEG header: 0x%x", unsigned(hs));
        main->nXOffset = start;
        main->nWidth = main->nValidWidth = main->nValidWidth + length;
    }
    // The tables came with the frame and are given up here, whether or not a file was made.
    // Clearing the plane keeps a later holder of the frame from using or freeing them again.
    if (tables) VKMM_OSAL_Free(tables);
    main->pPlane[1] = nullptr;
    ISS_ProfileLog2(0x1019, 0);
    return data_event(h, set);
}

// Gives back what t_open took. The thumbnail buffer belongs to the control commands and survives a
// close.
MSP_ERROR_TYPE t_close(MSP_HANDLE h) {
    P* p = priv<P>(h);
    if (!p) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    if (p->pTables) VKMM_OSAL_Free(p->pTables);
    p->pTables = nullptr;
    close_sysinit(p->hSysInit);
    return MSP_ERROR_NONE;
}

// Frees the thumbnail buffer too, for the case that command 4 did not come. pTables is not handled
// here, so t_close has to run before this.
MSP_ERROR_TYPE t_deInit(MSP_HANDLE h) {
    P* p = priv<P>(h);
    if (p) {
        if (p->hInputDone) VKMM_OSAL_DeleteSemaphore(p->hInputDone);
        if (p->hOutputDone) VKMM_OSAL_DeleteSemaphore(p->hOutputDone);
        if (p->pThumbBuffer) VKMM_OSAL_Free(p->pThumbBuffer);
        VKMM_OSAL_Free(p);
        static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    }
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// Builds a complete small file in pThumbBuffer: header, scan, then the end marker. On success tags
// points at that buffer, which the next thumbnail overwrites, so the caller must use it within the
// same frame.
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_THUMB_EncodeThumbnail(MSP_HANDLE h, void* set, JPEG_EXIF_PARAMS* tags) {
    P* p = priv<P>(h);
    if (!p || !set || !tags) return MSP_ERROR_FAIL;
    auto* f = static_cast<BUFMGR_FRAME*>(slot_data(set, p->aSlots[SLOT_THUMB]));
    // The frame is taken out of the set because this function frees it at the end; left in its
    // slot, it would be found there after it was freed.
    slot_clear(set, p->aSlots[SLOT_THUMB]);
    MSP_JPEGE_OPEN_PARAMS& o = p->tOpen;
    o.ulOutputBufferSize = o.ulOutputBufferSize > p->nThumbLimit ? p->nThumbLimit : o.ulOutputBufferSize;
    tags->pThumbnailData = p->pThumbBuffer;
    tags->nThumbnailSize = 0;
    memset(&p->tThumbJfif, 0, sizeof p->tThumbJfif);
    MSP_ERROR_TYPE status = MSP_ERROR_FAIL;
    bool opened = false;
    // The steps sit in a lambda so that each early return still reaches the common release of the
    // encoder and the frame below.
    [&] {
        if (!f || !p->pThumbBuffer || !p->pTables) {
            JN_ERR();
            return;
        }
        if (o.ulOutputBufferSize < p->nHeaderLength) {
            JN_SAY("JPEG thumbnail header size is bigger than MAX size!!!");
            return;
        }
        // Reduced in tOpen itself, which is what the encoder is opened with: a limit of 20000 and
        // a 623-byte header leave 19377 bytes for the scan.
        o.ulOutputBufferSize -= p->nHeaderLength;
        if (make_encoder(h, p, MSP_NODE_HS_JPGE_THUMB_EncoderEvent) != MSP_ERROR_NONE) {
            JN_ERR();
            return;
        }
        if (static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->open(p->hJpege, &o) != MSP_ERROR_NONE) {
            JN_ERR();
            return;
        }
        // Remembers that open succeeded, since the encoder is closed only then but is
        // de-initialised in either case.
        opened = true;
        if (MSP_query(p->hJpege, 1, p->pTables) != MSP_ERROR_NONE) {
            JN_ERR();
            return;
        }
        MSP_BUFFER_TYPE in, out;
        memset(&in, 0, sizeof in);
        Tools_FillMspBufHeader(&in, f, 0);
        in.nPortIndex = 0;
        memset(&out, 0, sizeof out);
        out.nPortIndex = 1;
        out.nNumPlanes = 1;
        out.pBuffer[0] = p->pThumbBuffer + p->nHeaderLength;
        // On the output descriptor nFilledLen carries the room offered to the encoder, and
        // nAllocLen comes back with the bytes produced.
        out.nFilledLen[0] = o.ulOutputBufferSize;
        p->nEncodeStatus = 0;
        // Takes away completions left over from an earlier frame, for example one that timed out.
        // One of them would end the waits below before this frame is coded. The zero timeout ends
        // each loop once the semaphore is empty.
        while (wait_done(p->hInputDone, 0)) {
        }
        while (wait_done(p->hOutputDone, 0)) {
        }
        if (MSP_process(p->hJpege, &in, 0) != MSP_ERROR_NONE || MSP_process(p->hJpege, &out, 0) != MSP_ERROR_NONE) {
            JN_ERR();
            return;
        }
        // (the texts as the two waits have always had them)
        if (!wait_done(p->hInputDone, HS_JPGE_THUMB_WAIT_MS)) {
            JN_SAY("JPEG HS encoder thumb image pSemOutputBufferReady timeout");
            return;
        }
        if (!wait_done(p->hOutputDone, HS_JPGE_THUMB_WAIT_MS)) {
            JN_SAY("JPEG HS encoder thumb image pSemInputBufferReadytimeout");
            return;
        }
        // The restart interval is read back from the encoder so that the header written from o
        // matches the scan. This is why the header is written after the encoding.
        if (MSP_query(p->hJpege, 3, &o.ulRestartInterval) != MSP_ERROR_NONE) {
            JN_ERR();
            return;
        }
        o.bRestartEnable = 1;
        if (p->nEncodeStatus == 0) {
            // With a 623-byte header and 4000 bytes produced, the end marker goes to offset 4623
            // and the file is 4625 bytes long, the last 2 being the marker.
            const uint32_t produced = out.nAllocLen[0];
            p->tThumbJfif.writeBackSize = p->nHeaderLength;
            memset(p->pThumbBuffer, 0, p->nHeaderLength);
            VK_WriteJpegHeader(p->pThumbBuffer, &o, &p->tThumbJfif, nullptr, p->pTables, nullptr);
            JpegWriteEoi(p->pThumbBuffer + p->nHeaderLength + produced);
            tags->pThumbnailData = p->pThumbBuffer;
            tags->nThumbnailSize = p->nHeaderLength + produced + 2;
        } else {
            if (p->nEncodeStatus == MSP_JPEGE_ERROR_OUTPUT_LIMIT) JN_SAY("HS JPEG thumbnail encoder size exceed Max size");
            tags->nThumbnailSize = 0;
        }
        status = MSP_ERROR_NONE;
    }();
    // The encoder is released before the frame it reads its input from. This also covers a
    // timeout, after which it may not have finished.
    if (p->hJpege) {
        if (opened) static_cast<MSP_COMPONENT_TYPE*>(p->hJpege)->close(p->hJpege);
        MSP_deInit(p->hJpege);
        p->hJpege = nullptr;
    }
    free_frame(p->pAlloc, f);
    if (status == MSP_ERROR_NONE) p->tPad.bPadded = 0;
    return status;
}

// The app argument is this node's handle, as set in tEncoderCb. An error is only recorded and
// wakes nobody; the waits end on the data events, where p1 is 0 for the input port and 1 for the
// output port.
MSP_ERROR_TYPE MSP_NODE_HS_JPGE_THUMB_EncoderEvent(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* p1, void* p2) {
    P* p = priv<P>(app);
    if (!p) return MSP_ERROR_NONE;
    if (uint32_t(e) == MSP_ERROR_EVENT) {
        p->nEncodeStatus = uint32_t(uintptr_t(p2));
    } else if (uint32_t(e) == MSP_DATA_EVENT) {
        if (uintptr_t(p1) == 0) VKMM_OSAL_ReleaseSemaphore(p->hInputDone);
        else if (uintptr_t(p1) == 1) VKMM_OSAL_ReleaseSemaphore(p->hOutputDone);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE MSP_NODE_HS_JPGE_THUMB_SysConfigAlternate(MSP_HANDLE h, JPEG_NODE_SYSCONFIG_NOTICE* n) {
    return thumb_alternate<P>(h, n);
}

MSP_ERROR_TYPE MSP_NODE_HS_JPGE_THUMB_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) return MSP_ERROR_FAIL;
    auto* p = static_cast<P*>(VKMM_OSAL_Malloc(sizeof(P), 1, 8, 0, nullptr));
    if (!p) return MSP_ERROR_FAIL;
    // The zero fill is what makes later tests valid: a semaphore, buffer or encoder that was not
    // created reads as null.
    memset(p, 0, sizeof *p);
    if (VKMM_OSAL_CreateSemaphore(&p->hInputDone, 0) != VKMM_OSAL_ERR_NONE ||
        VKMM_OSAL_CreateSemaphore(&p->hOutputDone, 0) != VKMM_OSAL_ERR_NONE) {
        if (p->hInputDone) VKMM_OSAL_DeleteSemaphore(p->hInputDone);
        VKMM_OSAL_Free(p);
        return MSP_ERROR_FAIL;
    }
    p->nThumbLimit = HS_JPGE_THUMB_BUFFER;
    p->tEncoderCb = MSP_APPCBPARAM_TYPE{h, MSP_NODE_HS_JPGE_THUMB_EncoderEvent};
    h->pCompPrivate = p;
    install(h, {t_open, t_control, t_process, t_config, no_query, t_close});
    // deInit is not in the list given to install, so it is set apart. It is the handler that
    // releases the two semaphores and the thumbnail buffer.
    h->deInit = t_deInit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
