// What the three one-camera generator nodes share: the private record's
// lifecycle, the start and stop of the provider, the frame's records and
// the provider calls. Included by each node's source inside its unnamed
// namespace, after its trace file name.
#pragma once

#define NODE_ERR()                                                                                                 \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n\r\n", VKMM_OSAL_TRACE_FILE, __LINE__)

#include "node_3A_items.h"

MSP_NODE_3A_KGEN_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_NODE_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

MSP_ERROR_TYPE kn_open(MSP_HANDLE h, void* param) {
    MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h);
    auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
    if (!p || !ctx || !ctx->pNodeParam) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memcpy(p->aOffsets, ctx->pNodeParam, sizeof p->aOffsets);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kn_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_NONE;
    }
    switch (cmd) {
    case MSP_INC_CMD_START: {
        auto* ctx = static_cast<MSP_NODE_CONTEXT*>(param);
        const auto* start = ctx ? static_cast<const MSP_NODE_3A_KGEN_START*>(ctx->pArg) : nullptr;
        if (!start || !start->pConfig || !start->pConfig->h3AKgen) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        p->hProvider = start->pConfig->h3AKgen;
        ISS_ProfileLog2(0x8010, 0);
        MSP_3A_KGEN_CONTROL_PARAM prm{start->nWordA, start->nWordB, start->pConfig};
        if (MSP_control(p->hProvider, 0, &prm) != MSP_ERROR_NONE) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        ISS_ProfileLog2(0x8011, 0);
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_STOP: {
        if (!p->hProvider) return MSP_ERROR_NONE;
        MSP_3A_KGEN_CONTROL_PARAM zero{};
        if (MSP_control(p->hProvider, 4, &zero) != MSP_ERROR_NONE) {
            NODE_ERR();
            return MSP_ERROR_FAIL;
        }
        return MSP_ERROR_NONE;
    }
    case MSP_INC_CMD_SYS_CONFIG_ALTERNATE: return MSP_ERROR_NONE;
    default: return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE kn_config(MSP_HANDLE h, uint32_t, void* item) {
    if (!private_of(h) || !item) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kn_stub(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }
MSP_ERROR_TYPE kn_close(MSP_HANDLE) { return MSP_ERROR_NONE; }

MSP_ERROR_TYPE kn_deinit(MSP_HANDLE h) {
    MSP_NODE_3A_KGEN_PRIVATE* p = private_of(h);
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kn_make(MSP_COMPONENT_TYPE* h, MSP_ERROR_TYPE (*process)(MSP_HANDLE, void*, uint32_t)) {
    if (!h) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    h->open = kn_open;
    h->control = kn_control;
    h->process = process;
    h->config = kn_config;
    h->query = kn_stub;
    h->close = kn_close;
    h->deInit = kn_deinit;
    auto* p = static_cast<MSP_NODE_3A_KGEN_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(MSP_NODE_3A_KGEN_PRIVATE), 1, 4, 0, nullptr));
    if (!p) {
        NODE_ERR();
        return MSP_ERROR_FAIL;
    }
    memset(static_cast<void*>(p), 0, sizeof *p);  // the private starts all zero
    for (uint32_t& o : p->aOffsets) o = MSP_NODE_3A_NO_SLOT;
    h->pCompPrivate = p;
    return MSP_ERROR_NONE;
}

// The frame's records: R, T and (for the flash node) P.
struct Frame {
    OWNER_DATA* R;
    MSP_3A_KGEN_AEWB_RECORD* T;
    OWNER_DATA* P;
};
// The statistics record for the provider: the slot's own when it is one
// (its tag), else one made from the capture node's 20-byte AE/AWB record
// {rectangle in the raw frame, statistics buffer} with the frame's size and
// the exposure and gain of R; the statistics count as present with a
// buffer only.
MSP_3A_KGEN_AEWB_RECORD* stats_of(MSP_NODE_3A_KGEN_PRIVATE* p, void* rec, const OWNER_DATA* R) {
    if (!rec) return nullptr;
    auto* t = static_cast<MSP_3A_KGEN_AEWB_RECORD*>(rec);
    if (t->nTag == MSP_3A_KGEN_AEWB_TAG) return t;
    const auto* s = static_cast<const MSP_NODE_3A_STATS_RECORD*>(rec);
    MSP_3A_KGEN_AEWB_RECORD& m = p->tStats;
    m = MSP_3A_KGEN_AEWB_RECORD{};
    m.nFrameWidth = R ? R->nRawWidth : 0;
    m.nFrameHeight = R ? R->nRawHeight : 0;
    m.tRect = MSP_3A_RECT{s->nX, s->nY, s->nWidth, s->nHeight};
    m.nHBinning = m.nVBinning = 1;
    m.pStatistics = s->pBuffer;
    m.bPresent = s->pBuffer ? 1 : 0;
    m.nFlashStep = -1;
    m.nExposure = R ? R->nExposureWord : 0;
    m.nGain = R ? uint16_t(R->nGainWord) : 0;
    return &m;
}

bool frame_of(MSP_NODE_3A_KGEN_PRIVATE* p, void* item, Frame* f) {
    f->R = owner_slot(item, p->aOffsets[MSP_NODE_3A_KGEN_SLOT_CONFIG]);
    f->T = stats_of(p, record_slot(item, p->aOffsets[MSP_NODE_3A_KGEN_SLOT_STATS]), f->R);
    f->P = owner_slot(item, p->aOffsets[MSP_NODE_3A_KGEN_SLOT_PREVIOUS]);
    return f->R != nullptr && p->hProvider != nullptr;
}

MSP_ERROR_TYPE provider_config(MSP_NODE_3A_KGEN_PRIVATE* p, uint8_t mode, OWNER_DATA* R) {
    MSP_3A_KGEN_CONFIG_PARAM prm{mode, R};
    return MSP_config(p->hProvider, 0, &prm);
}

MSP_ERROR_TYPE provider_process(MSP_NODE_3A_KGEN_PRIVATE* p, const Frame& f) {
    MSP_3A_KGEN_PROCESS_PARAM prm{f.R, f.T};
    ISS_ProfileLog2(0x800E, 0);
    MSP_ERROR_TYPE r = MSP_process(p->hProvider, &prm, 0);
    ISS_ProfileLog2(0x800F, 0);
    return r;
}

void data_event(MSP_HANDLE h, void* item) {
    ISS_ProfileLog2(0x8012, 0);
    report(h, MSP_DATA_EVENT, 0, item);
    ISS_ProfileLog2(0x8013, 0);
}

void clear_generator_fields(OWNER_DATA* R) {
    R->nGenMode = 0;
    R->nGenStep = 0;
}
