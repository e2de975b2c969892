// What the JPEG pipe nodes share inside the module: slots by byte offset,
// the settings of the configuration root, the rotation and format rules,
// the input descriptor of a frame, control 0/4/5 and the padding notice.
#pragma once
#include <string.h>

#include <initializer_list>

#include "iss_profile.h"
#include "jpeg_nodes.h"
#include "omx_iss_cam_usecase.h"
#include "sys_config.h"
#include "thalos.h"
#include "vkmm_osal.h"

#ifndef VKMM_OSAL_TRACE_FILE
#define VKMM_OSAL_TRACE_FILE "src/jpeg_nodes"
#endif
#include "vkmm_osal_trace.h"

#define JN_ERR() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_JPEG)
#define JN_SAY(...) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_JPEG, __VA_ARGS__)

namespace jpeg_node {

// A data set has 32 slots of 8 bytes.
constexpr uint32_t kSetBytes = 256;

struct Slot {
    uint32_t nKind;  // low byte: valid
    void* pData;
};

inline Slot* slot(void* set, uint32_t offset) {
    if (!set || offset > kSetBytes - sizeof(Slot) || offset % 4) return nullptr;
    return reinterpret_cast<Slot*>(static_cast<uint8_t*>(set) + offset);
}
inline void* slot_data(void* set, uint32_t offset) {
    Slot* s = slot(set, offset);
    return s ? s->pData : nullptr;
}
inline void slot_clear(void* set, uint32_t offset) {
    if (Slot* s = slot(set, offset)) *s = Slot{0, nullptr};
}
// A slot that names a frame the set holds elsewhere: valid (kind 1), with
// nothing of its own to release (kind 3 would have the set's end release
// that frame a second time, its planes too).
inline void slot_fill(void* set, uint32_t offset, void* data) {
    if (Slot* s = slot(set, offset)) *s = Slot{JPEG_NODE_SLOT_REFERENCE, data};
}
inline void slot_invalidate(void* set, uint32_t offset) {
    if (Slot* s = slot(set, offset)) s->nKind &= ~0xFFu;
}

// The derived region of a configuration root.
inline uint8_t* sys_of(void* root) { return root ? static_cast<uint8_t*>(root) + SYS_CONFIG_OFFSET : nullptr; }
// The configuration root of the root slot: the root itself, or, where the
// camera's use cases put their owner data there (kind 7: the set's copy of
// OWNER_DATA), the root its system configuration lies in; null for an
// empty slot or owner data without a configuration.
inline void* config_root(void* set, uint32_t offset) {
    Slot* s = slot(set, offset);
    if (!s || !s->pData) return nullptr;
    if ((s->nKind & 0xFF) != UCWP_ENTRY_OWNER) return s->pData;
    uint8_t* sys = static_cast<OWNER_DATA*>(s->pData)->pSysConfig;
    return sys ? sys - SYS_CONFIG_OFFSET : nullptr;
}
// The colour temperature the camera's white balance estimated for the
// scene, where the root slot holds the camera's owner data (its 3A status:
// the white-balance status word after the illuminant class); 0 otherwise.
inline uint32_t scene_kelvin(void* set, uint32_t offset) {
    Slot* s = slot(set, offset);
    if (!s || !s->pData || (s->nKind & 0xFF) != UCWP_ENTRY_OWNER) return 0;
    return static_cast<const OWNER_DATA*>(s->pData)->aCam2AStatus[0].awb.awb_aux;
}
inline uint8_t b8(const uint8_t* sys, uint32_t at) { return sys[at]; }
inline uint16_t h16(const uint8_t* sys, uint32_t at) {
    uint16_t v;
    memcpy(&v, sys + at, 2);
    return v;
}
inline uint32_t w32(const uint8_t* sys, uint32_t at) {
    uint32_t v;
    memcpy(&v, sys + at, 4);
    return v;
}
inline JPEG_EXIF_PARAMS* exif_record(uint8_t* sys) {
    return reinterpret_cast<JPEG_EXIF_PARAMS*>(sys + SYS_CONFIG_PORT5_EXIF_TAGS);
}
inline TOOLS_VPROP* main_vprop(uint8_t* sys) { return reinterpret_cast<TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT5_IMAGE); }
inline TOOLS_VPROP* thumb_vprop(uint8_t* sys) {
    return reinterpret_cast<TOOLS_VPROP*>(sys + SYS_CONFIG_NODE_PORT3_OUTPUT);
}

// Rotation byte to the encoder's rotation; mirroring types keep the current one.
inline uint8_t rotation(uint8_t code, uint8_t current) {
    switch (code) {
    case 0: return 0;
    case 4: return 1;
    case 3: return 2;
    case 7: return 3;
    default: return current;
    }
}
// Rotation byte to the encoder's rotation; 0xFF for a code the high-speed
// nodes refuse (the mirroring types among them).
inline uint8_t strict_rotation(uint8_t code) {
    switch (code) {
    case 0: return 0;
    case 3: return 2;
    case 4: return 1;
    case 7: return 3;
    default: return 0xFF;
    }
}
// Frame format to the encoder's input format: 0 when not supported.
inline uint8_t input_format(uint8_t fmt) { return fmt == AIBH_FORMAT_NV12 ? 1 : fmt == AIBH_FORMAT_UYVY ? 2 : 0; }
inline uint32_t stride_pixels(const BUFMGR_FRAME* f) {
    return f->eFormat == AIBH_FORMAT_UYVY ? f->nStride / 2 : f->nStride;
}

// The open parameters' budget and quality from port 3 (`thumbnail`) or
// port 5 (the main image); one output group, restart markers and APP13
// off until the encoder is open.
inline void coding_settings(MSP_JPEGE_OPEN_PARAMS& o, const uint8_t* sys, bool thumbnail) {
    o.ulOutputBufferSize = w32(sys, thumbnail ? SYS_CONFIG_PORT3_SIZE_LIMIT : SYS_CONFIG_PORT5_BUFFER_SIZE);
    o.ucQualityFactor = uint8_t(w32(sys, thumbnail ? SYS_CONFIG_PORT3_QUALITY : SYS_CONFIG_PORT5_QUALITY));
    o.bRestartEnable = 0;
    o.ulRestartInterval = 0;
    o.bApp13Enable = 0;
    o.ulOutputGroups = 1;
}
// The picture's size for the open parameters: the size the padding notice
// saved, when it padded the node, else the frame's valid size; the saved
// size is used up.
inline void picture_size(MSP_JPEGE_OPEN_PARAMS& o, JPEG_NODE_PAD& pad, const BUFMGR_FRAME* f) {
    if (pad.bPadded) {
        o.ulWidth = pad.nSavedWidth;
        o.ulHeight = pad.nSavedHeight;
    } else {
        o.ulWidth = f->nValidWidth;
        o.ulHeight = f->nValidHeight;
    }
    pad.nSavedWidth = pad.nSavedHeight = 0;
}

// The input descriptor (id 0) of a frame, its window at its offsets; an NV12
// plane 0 of width x height, or x 3 / 2 with `fullLuma`.
inline void input_descriptor(MSP_BUFFER_TYPE* d, const BUFMGR_FRAME* f, bool fullLuma = false) {
    memset(d, 0, sizeof *d);
    const uint32_t S = stride_pixels(f), X = f->nXOffset, Y = f->nYOffset;
    const uint32_t W = f->nAllocWidth, H = f->nHeight;
    const uint32_t lumaOffset = S * Y + X;
    d->nPortIndex = 0;
    if (f->eFormat == AIBH_FORMAT_NV12) {
        d->nNumPlanes = 2;
        d->pBuffer[0] = f->pPlane[0] + lumaOffset;
        d->nAllocLen[0] = fullLuma ? W * H * 3 / 2 : W * H;
        d->pBuffer[1] = f->pPlane[1] + X + (S * Y) / 2;
        d->nAllocLen[1] = W * H / 2;
    } else {
        d->nNumPlanes = 1;
        d->pBuffer[0] = f->pPlane[0] + 2 * lumaOffset;
        d->nAllocLen[0] = 2 * W * H;
    }
}

// A frame record from the heap given back: its buffer to `alloc` (when it
// has one and there is an allocator), the record freed; null: nothing.
inline void free_frame(AIBH_BUFFER_ALLOC* alloc, BUFMGR_FRAME* f) {
    if (!f) return;
    if (alloc && f->pPlane[0] != BUFMGR_NO_PLANE) BufMgr_ReleaseFrame(f, alloc);
    VKMM_OSAL_Free(f);
}

// A JPEG frame record of `length` bytes.
inline void set_jpeg_length(BUFMGR_FRAME* f, uint32_t length) {
    f->nXOffset = 0;
    f->nWidth = length;
    f->nValidWidth = length;
    f->nValidHeight = 1;
}

// Control 0 (start): the allocator (the frame region's) and (withHeap) the
// heap (the small heap's kernel heap).
MSP_ERROR_TYPE start(void* param, AIBH_BUFFER_ALLOC** alloc, void** heap);
// Control 5's parameter, checked: the notice, or NULL (traced).
JPEG_NODE_SYSCONFIG_NOTICE* notice(void* param);
// The padding rule of a new configuration for the video properties `v`
// (format 24 and a size that is not a multiple of 16): the size saved,
// doubled for a stereo view when `stereo`, the node padded to 16.
void pad_notice(JPEG_NODE_PAD* pad, TOOLS_VPROP* v, const uint8_t* sys, bool stereo);

// The encoder's completion wait: 0 when the output came back.
inline bool wait_done(void* sem, uint32_t ms) { return VKMM_OSAL_ObtainSemaphore(sem, ms) == VKMM_OSAL_ERR_NONE; }

inline MSP_ERROR_TYPE data_event(MSP_HANDLE h, void* set) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, set);
    return MSP_ERROR_NONE;
}

// Closes and de-initialises an encoder instance (NULL: nothing).
inline void close_encoder(MSP_HANDLE& enc) {
    if (!enc) return;
    static_cast<MSP_COMPONENT_TYPE*>(enc)->close(enc);
    MSP_deInit(enc);
    enc = nullptr;
}

// "MSP.SYSINIT" made and opened into `h`: false, with `h` null, when it
// cannot be made or does not open.
inline bool open_sysinit(MSP_HANDLE& h) {
    if (MSP_init(&h, "MSP.SYSINIT", MSP_PROFILE_REMOTE, nullptr) != MSP_ERROR_NONE) {
        h = nullptr;
        return false;
    }
    if (static_cast<MSP_COMPONENT_TYPE*>(h)->open(h, nullptr) != MSP_ERROR_NONE) {
        MSP_deInit(h);
        h = nullptr;
        return false;
    }
    return true;
}
// Closes and de-initialises it (NULL: nothing): what its close returned.
inline MSP_ERROR_TYPE close_sysinit(MSP_HANDLE& h) {
    if (!h) return MSP_ERROR_NONE;
    const MSP_ERROR_TYPE st = static_cast<MSP_COMPONENT_TYPE*>(h)->close(h);
    MSP_deInit(h);
    h = nullptr;
    return st;
}

// The shared event handler of the capture nodes: the error event's status
// stored, the output's return releases the semaphore, events 2 and 5 forwarded.
MSP_ERROR_TYPE capture_event(MSP_HANDLE node, uint32_t* status, void* sem, MSP_EVENT_TYPE e, void* p1, void* p2);

template <typename P>
P* priv(MSP_HANDLE h) {
    return h ? static_cast<P*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Open's parameter: the node's record, the pipe's slot map copied into its
// aSlots (the listed entries, or all of them); null (traced) without a
// record or a map.
template <typename P>
P* open_slots(MSP_HANDLE h, void* param, std::initializer_list<uint32_t> entries = {}) {
    P* p = priv<P>(h);
    auto* op = static_cast<PIPE_NODE_OPEN_PARAMS*>(param);
    if (!p || !op || !op->pSlotMap) {
        JN_ERR();
        return nullptr;
    }
    if (entries.size() == 0) memcpy(p->aSlots, op->pSlotMap, sizeof p->aSlots);
    for (uint32_t i : entries) p->aSlots[i] = op->pSlotMap[i];
    return p;
}

// The deInit of a node record made by make(): its semaphore and the record freed.
template <typename X>
MSP_ERROR_TYPE free_node(MSP_HANDLE h) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    X* p = priv<X>(h);
    if (p) {
        if (p->hDone) VKMM_OSAL_DeleteSemaphore(p->hDone);
        VKMM_OSAL_Free(p);
        static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    }
    return MSP_ERROR_NONE;
}

// A cleared node record with its completion semaphore (hDone) and the
// encoder's callback `cb` (tEncoderCb) made for `h`, deInit free_node().
template <typename X>
MSP_ERROR_TYPE make(MSP_COMPONENT_TYPE* h, MSP_CALLBACK cb) {
    if (!h) return MSP_ERROR_NULL_POINTER;
    auto* p = static_cast<X*>(VKMM_OSAL_Malloc(sizeof(X), 1, 8, 0, nullptr));
    if (!p) return MSP_ERROR_NO_MEMORY;
    memset(p, 0, sizeof *p);
    if (VKMM_OSAL_CreateSemaphore(&p->hDone, 0) != VKMM_OSAL_ERR_NONE) {
        VKMM_OSAL_Free(p);
        return MSP_ERROR_NO_MEMORY;
    }
    p->tEncoderCb = MSP_APPCBPARAM_TYPE{h, cb};
    h->pCompPrivate = p;
    h->deInit = free_node<X>;
    return MSP_ERROR_NONE;
}

// Controls 0 (start: the allocator, and the small heap's kernel heap where
// the record keeps one), 4 (nothing to do) and 5 (the configuration notice,
// checked, then handed to `alternate` where the node has one); any other
// is refused (traced).
template <typename P>
MSP_ERROR_TYPE node_control(MSP_HANDLE h, uint32_t cmd, void* param,
                            MSP_ERROR_TYPE (*alternate)(MSP_HANDLE, JPEG_NODE_SYSCONFIG_NOTICE*) = nullptr) {
    P* p = priv<P>(h);
    if (!p || !param) {
        JN_ERR();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case 0:
        if constexpr (requires { p->hHeap; }) return start(param, &p->pAlloc, &p->hHeap);
        else return start(param, &p->pAlloc, nullptr);
    case 4: return MSP_ERROR_NONE;
    case 5: {
        JPEG_NODE_SYSCONFIG_NOTICE* n = notice(param);
        if (!n) return MSP_ERROR_FAIL;
        return alternate ? alternate(h, n) : MSP_ERROR_NONE;
    }
    default: JN_ERR(); return MSP_ERROR_FAIL;
    }
}

// The thumbnail nodes' control 5: once a generation, the padding rule of
// the new configuration for the thumbnail's video properties.
template <typename P>
MSP_ERROR_TYPE thumb_alternate(MSP_HANDLE h, JPEG_NODE_SYSCONFIG_NOTICE* n) {
    P* p = priv<P>(h);
    if (!p || !n) return MSP_ERROR_FAIL;
    if (n->nGeneration == p->tPad.nGeneration) return MSP_ERROR_NONE;
    p->tPad.nGeneration = n->nGeneration;
    if (uint8_t* s = sys_of(n->pConfigRoot)) pad_notice(&p->tPad, thumb_vprop(s), s, false);
    return MSP_ERROR_NONE;
}

// The record's encoder instance (hJpege) made, its events to `event` of
// the node `h` through the record's tEncoderCb: what MSP_init returned,
// hJpege null when it could not be made.
template <typename P>
MSP_ERROR_TYPE make_encoder(MSP_HANDLE h, P* p, MSP_CALLBACK event) {
    p->tEncoderCb = MSP_APPCBPARAM_TYPE{h, event};
    const MSP_ERROR_TYPE st = MSP_init(&p->hJpege, "MSP.JPEGE", MSP_PROFILE_HOST, &p->tEncoderCb);
    if (st != MSP_ERROR_NONE) p->hJpege = nullptr;
    return st;
}

// A node's handlers, put on its component by install().
struct Handlers {
    decltype(MSP_COMPONENT_TYPE::open) open;
    decltype(MSP_COMPONENT_TYPE::control) control;
    decltype(MSP_COMPONENT_TYPE::process) process;
    decltype(MSP_COMPONENT_TYPE::config) config;
    decltype(MSP_COMPONENT_TYPE::query) query;
    decltype(MSP_COMPONENT_TYPE::close) close;
};
inline void install(MSP_COMPONENT_TYPE* h, const Handlers& f) {
    h->open = f.open;
    h->control = f.control;
    h->process = f.process;
    h->config = f.config;
    h->query = f.query;
    h->close = f.close;
}
// The query and close of a node that has nothing to answer or to close.
inline MSP_ERROR_TYPE no_query(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
inline MSP_ERROR_TYPE no_close(MSP_HANDLE) { return MSP_ERROR_NONE; }

}  // namespace jpeg_node
