// "MSP.3A_KGEN": the one-camera statistics-generator provider (see msp_3A_kgen.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_3A_kgen"
#include "msp_3A_kgen.h"

#include <string.h>

#include "msp_3A.h"
#include "sys_config.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Runs a still-capture statistics generator for one camera behind a component's function table.
// Control command 0 builds the HAL system and the generator on the first start, config hands the
// generator a fresh parameter set for the next capture, and each process call runs one step. A
// step's output goes through the provider's ISP settings record into the HAL ring, from the ring's
// newest record into the pipe's OWNER_DATA, and then into the slot of that step. Config and
// process fail until a start has made the generator, and the last matching stop takes it down
// again. The private record holds all this state, so providers don't share any.
#define KG_ERR() \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, __func__, __LINE__)

extern "C" {

// Either output pointer may be null, and a null record gives 0 for both. The frame rate is scaled
// by 65536, so the shift leaves four times the rate: 30 fps is 1966080, shifted 120, and 4000000 /
// 120 gives 33333 microseconds.
void MSP_3A_kgen_FlashTiming(const OWNER_DATA* c, uint32_t* pA, uint32_t* pB) {
    const uint32_t d = c ? c->nFrameRate >> 14 : 0;
    if (pA) *pA = d ? 4000000u / d : 0;
    // The product is taken in 64 bits because timing value times percentage can pass 32 bits
    // before the division brings it down.
    if (pB) *pB = c ? uint32_t(uint64_t(c->nSensorReadout) * c->nReadoutPercent / 100u) : 0;
}

// Copies the ring's newest record into the chosen camera's half of the configuration record. With
// no ring, no record yet or a camera above 1 it returns early and leaves the pipe's earlier output
// as it was.
void MSP_3A_kgen_FillCameraIspOutput(HalManager* hal, OWNER_DATA* c, uint32_t camera) {
    if (!hal || !hal->ipipe || !c || camera > 1) return;
    HalIpipeRecord* r = hal_ipipe_newest(hal->ipipe);
    if (!r) return;
    const bool second = camera == 1;
    ISP_SETTINGS& o = second ? c->tIspParams2 : c->tIspParams;
    // The record's masks replace the output's: the output takes the whole
    // record, so an earlier bit would apply a block this record left empty.
    o.isifMask = 0;
    o.ipipeMask = 0;
    o.ipipeifMask = 0;
    o.rszMask = 0;
    o.h3aMask = 0;
    uint32_t triple[3];
    // Besides the block pointers and masks in o, this yields three words: exposure, gain and the
    // sensor update code. The mirrors below must be copied after it, since they repeat the masks
    // it sets.
    MSP_3A_stereo_FillIspBlockPointers(triple, &o, r);
    (second ? c->nIsifMaskMirror2 : c->nIsifMaskMirror) = o.isifMask;
    (second ? c->nIpipeMaskMirror2 : c->nIpipeMaskMirror) = o.ipipeMask;
    (second ? c->nIpipeifMaskMirror2 : c->nIpipeifMaskMirror) = o.ipipeifMask;
    (second ? c->nRszMaskMirror2 : c->nRszMaskMirror) = o.rszMask;
    (second ? c->nH3aMaskMirror2 : c->nH3aMaskMirror) = o.h3aMask;
    uint32_t* words = second ? c->aSensorWords2 : c->aSensorWords;
    words[0] = triple[0];
    words[1] = triple[1];
    (second ? c->nSensorUpdateCode2 : c->nSensorUpdateCode) = triple[2];
    if (second) {
        // The second camera's request carries its values in its own words.
        if (triple[2] == HAL_SENSOR_UPDATE_NEW) c->nSensorRequestMask |= OWNER_SENSOR_REQUEST_SECOND;
        return;
    }
    // Exposure and gain are requested only when the record brings new values; otherwise an earlier
    // request and its values stay untouched. Bits are added to the mask, so other requests pending
    // there survive.
    if (triple[2] == HAL_SENSOR_UPDATE_NEW) {
        c->nSensorRequestMask |= 3u;
        c->nExposureRequest = triple[0];
        c->nGainRequest = triple[1];
    }
    // Light k takes request bit k, so light 1 sets mask value 2. Only camera 0 gets here, as the
    // second camera has already returned.
    for (uint32_t k = 0; k < 2; ++k)
        if (r->light[k].pending) {
            c->nLightRequest |= 1u << k;
            c->aLightIntensity[k] = r->light[k].intensity;
            c->aLightTimeout[k] = r->light[k].timeout;
        }
}

void MSP_3A_kgen_FillIspOutput(HalManager* hal, OWNER_DATA* c) { MSP_3A_kgen_FillCameraIspOutput(hal, c, 0); }

}  // extern "C"

namespace {

// Gives null for a null handle and also after kg_deinit has cleared the component's pointer, so
// one test in each entry point covers both.
MSP_3A_KGEN_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_3A_KGEN_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Empties every slot and frees its buffers. The pointers are nulled as they are freed, so calling
// it again, as stop, close and deinit may do in turn, frees nothing twice.
void free_slots(MSP_3A_KGEN_PRIVATE* p) {
    for (MSP_3A_KGEN_SLOT& s : p->aSlots) {
        memset(&s.tParams, 0, sizeof s.tParams);
        memset(&s.tFlags, 0, sizeof s.tFlags);
        for (void*& b : s.apBuffers) {
            if (b) VKMM_OSAL_Free(b);
            b = nullptr;
        }
    }
}

// Only the start that finds the count at 0 builds anything; a nested one just raises the count. A
// failed build leaves the count at 0, so the next start tries again from the beginning.
MSP_ERROR_TYPE kg_start(MSP_3A_KGEN_PRIVATE* p, const MSP_3A_KGEN_CONTROL_PARAM* prm) {
    if (!prm || !prm->pConfig) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    OWNER_DATA* c = prm->pConfig;
    if (p->nStartCount == 0) {
        memset(&p->tServers, 0, sizeof p->tServers);
        // The system comes first because it fills the server table that the generator is created
        // from.
        if (cam3a_kgen_system_init(&p->hSystem, &p->tServers, &p->tEeprom, intptr_t(&c->hCameraFw),
                                   static_cast<MSP_COMPONENT_TYPE*>(c->hDccServer)) != 0) {
            p->hSystem = nullptr;
            KG_ERR();
            return MSP_ERROR_FAIL;
        }
        if (kgenerator_create(&p->hGenerator, &p->tServers) != 0) {
            p->hGenerator = nullptr;
            // Undo the system here: with the count still 0, the next start would set up a second
            // one over it.
            cam3a_kgen_system_deinit(&p->hSystem, &p->tServers);
            KG_ERR();
            return MSP_ERROR_FAIL;
        }
        kgen_init_default_isp_settings(&p->tIsp.b3);
    }
    ++p->nStartCount;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kg_stop(MSP_3A_KGEN_PRIVATE* p) {
    // Three starts need three stops: the first two only lower the count, and the third tears down.
    if (--p->nStartCount > 0) return MSP_ERROR_NONE;
    // A stop without a start would leave -1 here, and the next kg_start would then miss its test
    // for 0 and build nothing.
    p->nStartCount = 0;
    MSP_ERROR_TYPE r = MSP_ERROR_NONE;
    // The reverse of the start order: the generator goes before the system whose servers it was
    // given.
    if (p->hGenerator) kgenerator_delete(&p->hGenerator);
    if (p->hSystem && cam3a_kgen_system_deinit(&p->hSystem, &p->tServers) != 0) {
        VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE,
                            "msp3a_kg_Stop", __LINE__);
        r = MSP_ERROR_FAIL;
    }
    // Both handles are cleared even when the system reports a failure, so a later start begins
    // afresh and kg_deinit doesn't tear down a second time.
    p->hGenerator = nullptr;
    p->hSystem = nullptr;
    free_slots(p);
    return r;
}

// Makes no generator; that waits for control command 0, which brings the configuration record
// needed to build it.
MSP_ERROR_TYPE kg_open(MSP_HANDLE h, void*) {
    MSP_3A_KGEN_PRIVATE* p = private_of(h);
    if (!p) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    p->nStartCount = 0;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kg_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    MSP_3A_KGEN_PRIVATE* p = private_of(h);
    auto* prm = static_cast<const MSP_3A_KGEN_CONTROL_PARAM*>(param);
    if (!p || !prm) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // The two words are kept before the command is looked at, so even a command that fails
    // replaces them.
    p->aStartWords[0] = prm->nWord0;
    p->aStartWords[1] = prm->nWord1;
    switch (cmd) {
    case 0: return kg_start(p, prm);
    case 4: return kg_stop(p);
    default: return MSP_ERROR_FAIL;
    }
}

// The bracket's EV offset (16.16) of the index in force; an index beyond
// the table counts as the first.
int32_t bracket_offset(const OWNER_DATA* c) {
    const uint8_t* sys = c->pSysConfig;
    // Without a system configuration, or in a bracket mode other than 1, the capture gets no
    // offset.
    if (!sys || sys[SYS_CONFIG_BRACKET_MODE] != 1) return 0;
    uint32_t i = c->nBracketIndex < SYS_CONFIG_BRACKET_COUNT ? c->nBracketIndex : 0;
    int32_t ev;
    // Copied by bytes because the table lies inside a byte array, with no promise of alignment.
    // Index 2 reads the four bytes at table offset 8.
    memcpy(&ev, sys + SYS_CONFIG_BRACKET_EV_OFFSETS + 4 * i, 4);
    return ev;
}

// Builds the whole control set anew from the configuration record, then passes it to the
// generator. Settings and status are copied first, so the overrides below never reach the pipe's
// own record.
MSP_ERROR_TYPE kg_config(MSP_HANDLE h, uint32_t, void* param) {
    MSP_3A_KGEN_PRIVATE* p = private_of(h);
    auto* prm = static_cast<const MSP_3A_KGEN_CONFIG_PARAM*>(param);
    if (!p || !prm || !prm->pConfig) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    const OWNER_DATA* c = prm->pConfig;
    KgenControlParams& k = p->tControl;
    memset(&k, 0, sizeof k);
    k.mode = prm->nMode <= MSP_3A_KGEN_MODE_CONTINUOUS ? uint8_t(prm->nMode + 1) : 0;
    k.settings = c->aCam2ASettings[0];
    k.status = c->aCam2AStatus[0];
    k.storedContext = c->tStored3AContext.pBuffer;
    k.storedSize = c->tStored3AContext.nSize;
    // The generator's code is the pipe's value plus one for 0 and 1; anything else becomes 0.
    switch (c->bFlashHardware) {
    case 0: k.flashHardware = 1; break;
    case 1: k.flashHardware = 2; break;
    default: k.flashHardware = 0; break;
    }
    // A system value of 0 to 5 overrides the flash mode copied above; a larger one leaves the
    // copied mode in force.
    if (c->pSysConfig && c->pSysConfig[SYS_CONFIG_FLASH_MODE] <= 5)
        k.settings.general.flash_mode = c->pSysConfig[SYS_CONFIG_FLASH_MODE];
    // Preflash and main capture drop the slots of earlier runs. Flash capture and continuous mode
    // keep them.
    if (prm->nMode == MSP_3A_KGEN_MODE_PREFLASH || prm->nMode == MSP_3A_KGEN_MODE_MAIN) free_slots(p);
    // Turns the 16.16 EV offset into tenths of EV, as times 5 and shift by 15 equals times 10 /
    // 65536. For +1 EV, 65536 * 5 >> 15 is 10. This must come before the copy into
    // captureEvCompensation, which would otherwise miss the bracket.
    if (prm->nMode == MSP_3A_KGEN_MODE_FLASH || prm->nMode == MSP_3A_KGEN_MODE_MAIN)
        k.status.ae.ev_compensation = uint16_t(k.status.ae.ev_compensation + ((bracket_offset(c) * 5) >> 15));
    k.captureEvCompensation = int16_t(k.status.ae.ev_compensation);
    k.detectedFlicker = k.status.ae.flicker_mode;
    k.exposureWords[0] = k.status.ae.digital_gain;
    k.exposureWords[1] = k.status.awb.gain_R;
    k.exposureWords[2] = k.status.awb.gain_Gr;
    k.exposureWords[3] = k.status.awb.gain_Gb;
    k.exposureWords[4] = k.status.awb.gain_B;
    if (!p->hGenerator) {
        KG_ERR();
        return MSP_ERROR_FAIL;
    }
    return kgenerator_control(p->hGenerator, &k) == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// Rebuilds the input from zero for each frame, so nothing carries over. Without a statistics
// record only the flash timing is set and the statistics count as absent.
void fill_input(MSP_3A_KGEN_PRIVATE* p, const OWNER_DATA* c, const MSP_3A_KGEN_AEWB_RECORD* t) {
    KgenInput& in = p->tInput;
    memset(&in, 0, sizeof in);
    // Negative means no flash step; the 0 left by the memset would read as step 0.
    in.flashStep = -1;
    if (c) MSP_3A_kgen_FlashTiming(c, &in.flashTimingA, &in.flashTimingB);
    if (!t) return;
    in.frameWidth = t->nFrameWidth;
    in.frameHeight = t->nFrameHeight;
    in.statistics = {t->tRect.nLeft, t->tRect.nTop, uint32_t(t->tRect.nWidth), uint32_t(t->tRect.nHeight)};
    in.hBinning = t->nHBinning;
    in.vBinning = t->nVBinning;
    in.window = t->tWindow;
    in.statisticsBuffer = uint32_t(uintptr_t(t->pStatistics));
    in.statisticsPresent = t->bPresent;
    in.flashStep = t->nFlashStep;
    in.stageRequest = t->nStageRequest;
    in.exposureTime = t->nExposure;
    in.analogGain = t->nGain;
    in.exposureWord = t->nSensitivity;
    if (const FD_FACE_LIST* f = t->pFaces) {
        // As the 3A node's face regions: at most ten, in a 256 x 256 frame.
        const MSP_3A_RECT to{0, 0, 256, 256};
        const uint32_t n = f->nFaces < MSP_3A_FACE_RECTS ? f->nFaces : MSP_3A_FACE_RECTS;
        for (uint32_t i = 0; i < n; ++i) {
            MSP_3A_RECT r{};
            MSP_3A_INC_ScaleRect(&f->aFaces[i], &r, &f->tFrame, &to);
            in.faces.rects[i] = {uint32_t(r.nLeft), uint32_t(r.nTop), uint32_t(r.nWidth), uint32_t(r.nHeight)};
        }
        in.faces.count = n;
        in.faces.extra = 0;
        // A face list with no entries counts the same as no list.
        in.facesPresent = n ? 1 : 0;
    }
}

// The frame's output into the slot of its step, by update-mask bit.
void fill_slot(MSP_3A_KGEN_PRIVATE* p, const KgenOutput& o, uint8_t mode, uint32_t step) {
    // Steps past the table share its last slot: step 12 lands in slot 9 and overwrites what step 9
    // or a later one left there.
    MSP_3A_KGEN_SLOT& s = p->aSlots[step < MSP_3A_KGEN_SLOTS ? step : MSP_3A_KGEN_SLOTS - 1];
    const uint32_t m = o.state.updateMask;
    MSP_3A_KGEN_SLOT_FIELDS& q = s.tParams.t;
    // Fields whose bit is clear are not reset and may hold an earlier step's values, so a reader
    // must go by nGroups.
    q.nGroups = m & 0xFu;
    if (m & 0x1u) q.tFlashA = o.flashA;
    if (m & 0x2u) q.tFlashB = o.flashB;
    if (m & 0x4u) {
        q.nExposure = o.sensor.exposure;
        q.nGain = o.sensor.gain;
    }
    if ((m & 0x8u) && o.h3aBufferSize) {
        q.tWindow = o.h3a.aewb;
        // A reused slot may still own a buffer, which would leak if the new one simply replaced
        // it.
        if (s.apBuffers[0]) VKMM_OSAL_Free(s.apBuffers[0]);
        s.apBuffers[0] = VKMM_OSAL_Malloc(o.h3aBufferSize, 1, 256, 0, nullptr);
        if (s.apBuffers[0]) memset(s.apBuffers[0], 0, o.h3aBufferSize);
        // The size is 0 when the allocation fails, so it never promises memory that isn't there.
        q.nStatisticsSize = s.apBuffers[0] ? o.h3aBufferSize : 0;
    }
    s.tFlags.tState = o.state;
    s.tFlags.nMode = mode;
    s.tFlags.nStep = step;
    s.tFlags.nDone = o.sequenceDone;
}

// Runs one generator step and publishes it. If the generator fails, the function returns before
// the ISP settings, the ring, the configuration record or the slots are touched.
MSP_ERROR_TYPE kg_process(MSP_HANDLE h, void* arg, uint32_t) {
    MSP_3A_KGEN_PRIVATE* p = private_of(h);
    auto* f = static_cast<const MSP_3A_KGEN_PROCESS_PARAM*>(arg);
    if (!p || !f || !f->pConfig) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    OWNER_DATA* c = f->pConfig;
    if (!p->hGenerator) {
        KG_ERR();
        return MSP_ERROR_FAIL;
    }
    fill_input(p, c, f->pStats);
    KgenContext* g = p->hGenerator;
    // Mode and step are read before the run, so they name the step about to be made even if the
    // run changes them.
    const uint8_t mode = g->mode;
    const uint32_t step = g->processCount;
    if (kgenerator_process(g, &p->tInput, &p->tOutput) != 0) {
        KG_ERR();
        return MSP_ERROR_FAIL;
    }
    kgen_output_to_isp_settings(&p->tOutput, &p->tIsp);
    hai_ipipe_set_settings(p->hSystem, &p->tIsp);
    // Must follow the ring update, since it reads the newest record back from the ring.
    MSP_3A_kgen_FillIspOutput(p->hSystem, c);
    c->nGenMode = mode >= KGEN_MODE_PREFLASH && mode <= KGEN_MODE_MAIN_CAPTURE ? mode : 0;
    // The pipe counts steps from 1 and the slots from 0: a processCount of 0 gives nGenStep 1 and
    // slot 0.
    c->nGenStep = step + 1;
    fill_slot(p, p->tOutput, mode, step);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kg_query(MSP_HANDLE h, uint32_t, void* param) {
    if (!private_of(h) || !param) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    return MSP_ERROR_NONE;
}

// Frees only the slots. The generator and the start count stay until kg_stop or kg_deinit.
MSP_ERROR_TYPE kg_close(MSP_HANDLE h) {
    MSP_3A_KGEN_PRIVATE* p = private_of(h);
    if (!p) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    free_slots(p);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE kg_deinit(MSP_HANDLE h) {
    MSP_3A_KGEN_PRIVATE* p = private_of(h);
    if (!p) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // A provider given back while started lets its generator go with it.
    if (p->hGenerator) kgenerator_delete(&p->hGenerator);
    if (p->hSystem) cam3a_kgen_system_deinit(&p->hSystem, &p->tServers);
    free_slots(p);
    VKMM_OSAL_Free(p);
    // Later calls on this handle then find no private record and return a null-pointer error
    // instead of using freed memory.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_3A_kgen_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    auto* p = static_cast<MSP_3A_KGEN_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(MSP_3A_KGEN_PRIVATE), 1, 8, 0, nullptr));
    if (!p) {
        KG_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    // The zeroed record is what the other functions rely on: null handles mean not started, and
    // null slot buffers mean nothing to free.
    memset(p, 0, sizeof *p);
    h->pCompPrivate = p;
    h->open = kg_open;
    h->control = kg_control;
    h->process = kg_process;
    h->config = kg_config;
    h->query = kg_query;
    h->close = kg_close;
    h->deInit = kg_deinit;
    return MSP_ERROR_NONE;
}
