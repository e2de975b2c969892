// The encoder core: unit handles and resources, configuration per pipeline
// stage with the record's caches, the launch and the sequencing step run on
// every sequence-done event.
#include <string.h>

#include "iss_irq.h"
#include "jpeg_enc_internal.h"
#include "thalos.h"
#include "vkmm_osal.h"

using namespace jpeg_enc;

extern "C" {

// Takes a picture through the coprocessor as a series of hardware sequences, each started when the
// one before reports done. JPEG_init opens the units and JPEG_AcquireResource claims them;
// JPEG_config then sets up the current stage and JPEG_run launches it. JPEG_SequentialEventRun
// walks the stages 0, 1 and 2, adds a shorter remainder run at the end of a line if there is one,
// and goes on to the next row. Row 0 is configured in full and its registers are cached in the
// record, so that later rows mostly replay them. The globals here carry the state between events,
// and pActiveParams must be set before the first step.
MSP_COMPONENT_TYPE* hJpegeMsp;
JPEG_ENC_PARAMS* pActiveParams;
uint8_t bInputReady;
// Set between the two launches of a remainder run, and tells the step which of them is next.
uint8_t bRemainderRunning;
// Set once the row's remainder has been coded, so that the next line end advances the row; cleared
// there for the new row.
uint8_t bRemainderDone;
// Holds the main run's MCU count while nMcusPerRun carries the remainder's.
uint32_t nSavedMcusPerRun;
// Source addresses of the current row. Rotated pictures move them on from row to row, so they must
// keep their values between events.
uint32_t nLumaAddr, nChromaAddr;
uint32_t nLumaBase, nChromaBase;
// When set, JPEG_run posts the sequence-done event itself for a launch of no steps, as the
// hardware would raise none.
uint8_t bTaskStepped;
void* pReturnBuffer;
void* pCurrentInputBuffer;
// Remembered by JPEG_run, so that the step can launch and signal completion without being handed
// the event object.
void* pJpegEventObject;

void JPEG_resetForTest_P(void) {
    hJpegeMsp = nullptr;
    pActiveParams = nullptr;
    bInputReady = bRemainderRunning = bRemainderDone = 0;
    nSavedMcusPerRun = nLumaAddr = nChromaAddr = nLumaBase = nChromaBase = 0;
    bTaskStepped = 0;
    pReturnBuffer = pCurrentInputBuffer = pJpegEventObject = nullptr;
}

uint32_t JPEG_ResourceCallback(RM_CALLBACK_CONDITION c, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) {
    static const char* const kNames[] = {"acquire success",  "acquire failed",  "resource available", "conflict preempt",
                                         "save config",      "resource suspend", "resource resume",    "context save",
                                         "context restore",  "autorestart notification"};
    VKMM_OSAL_TraceLevelInfo(0x100, "RM CallBack called with condition %s\n", c < 10 ? kNames[c] : "unknown");
    return 0;
}

}  // extern "C"

namespace {

// The units in the order init opens them: id, handle field, resource field.
struct Unit {
    uint8_t id;
    // Pointers to members let one loop handle the five separately named handle and resource fields
    // of the record.
    CSL_UnitObj* JPEG_ENC_PARAMS::*obj;
    RM_ResourceHandle* JPEG_ENC_PARAMS::*res;
    CSL_Status (*open)(CSL_UnitObj*, int32_t, uint32_t);
    const char* nullText;
};
const Unit kUnits[5] = {
    {14, &JPEG_ENC_PARAMS::Simcophndl, &JPEG_ENC_PARAMS::hResSimcop, CSL_simcopOpen, "pJpegParams->Simcophndl == NULL"},
    {10, &JPEG_ENC_PARAMS::SimcopDmahndl, &JPEG_ENC_PARAMS::hResDma, CSL_simcopDmaOpen,
     "pJpegParams->SimcopDmahndl == NULL"},
    {13, &JPEG_ENC_PARAMS::Dcthndl, &JPEG_ENC_PARAMS::hResDct, CSL_dctOpen, "pJpegParams->Dcthndl == NULL"},
    {12, &JPEG_ENC_PARAMS::Vlcdhndl, &JPEG_ENC_PARAMS::hResVlcd, CSL_VlcdjOpen, "pJpegParams->Vlcdhndl == NULL"},
    {11, &JPEG_ENC_PARAMS::Rothndl, &JPEG_ENC_PARAMS::hResRot, CSL_rotOpen, "pJpegParams->Rothndl == NULL"},
};

// Walks back from unit upto to unit 0. The two flags apply to the first unit visited only, because
// the units below it were set up completely. If the allocation for unit 2 fails, its object field
// was not written by this init and is skipped, but its resource handle is freed. With upto at -1
// nothing is done.
void undo_init(JPEG_ENC_PARAMS* p, RM_ClientHandle* rm, int upto, bool withObj, bool withRes) {
    for (int i = upto; i >= 0; --i) {
        const Unit& u = kUnits[i];
        if (withObj && p->*u.obj) {
            VKMM_OSAL_Free(p->*u.obj);
            p->*u.obj = nullptr;
        }
        withObj = true;
        if (withRes && p->*u.res) {
            RM_FreeResourceHandle(rm, p->*u.res);
            p->*u.res = nullptr;
        }
        withRes = true;
    }
}

RM_ResourceHandle* JPEG_ENC_PARAMS::*res_of(uint8_t id) {
    for (const Unit& u : kUnits)
        if (u.id == id) return u.res;
    return nullptr;
}

// Picks the cache slot for the current stage and run. Stage 1 has a single slot because the
// remainder goes through stages 0 and 2 only.
int slot_of(const JPEG_ENC_PARAMS* p) {
    if (p->nPipelineStage == 0) return p->bRemainderRun ? JPEG_SEQ_STAGE0_REM : JPEG_SEQ_STAGE0;
    if (p->nPipelineStage == 1) return JPEG_SEQ_STAGE1;
    return p->bRemainderRun ? JPEG_SEQ_STAGE2_REM : JPEG_SEQ_STAGE2;
}

void save_seq(JPEG_ENC_PARAMS* p) {
    uint32_t* slot = p->SeqCache[slot_of(p)];
    for (uint32_t i = 0; i < 16; ++i) slot[i] = hw_read32(p->Simcophndl->regs + 0x80 + 4 * i);
    // Bit 0 starts the sequencer, so it is kept out of the cache; writing it back would launch the
    // sequence during configuration.
    slot[16] = hw_read32(p->Simcophndl->regs + 0x68) & ~1u;
}
void restore_seq(JPEG_ENC_PARAMS* p) {
    const uint32_t* slot = p->SeqCache[slot_of(p)];
    for (uint32_t i = 0; i < 16; ++i) hw_write32(p->Simcophndl->regs + 0x80 + 4 * i, slot[i]);
    hw_write32(p->Simcophndl->regs + 0x68, slot[16] & ~1u);
}

const uint32_t kGeom[5] = {CSL_DMA_BOFST, CSL_DMA_BADDR, CSL_DMA_BSIZE, CSL_DMA_FRAME, CSL_DMA_BSTEP};
// Format 0 reads luma and chroma through two DMA channels, the other formats use one.
uint32_t in_channels(const JPEG_ENC_PARAMS* p) { return p->nImageFormat == 0 ? 2 : 1; }

// Saves or restores five geometry registers per input channel, both ways with the same indexing:
// register 3 of channel 1 is at group + 8.
void geom_io(JPEG_ENC_PARAMS* p, uint32_t group, bool save) {
    for (uint32_t c = 0; c < in_channels(p); ++c)
        for (uint32_t k = 0; k < 5; ++k) {
            uint32_t a = chan(p, c, kGeom[k]);
            uint32_t& w = p->DmaCache[group + 5 * c + k];
            if (save) w = hw_read32(a);
            else hw_write32(a, w);
        }
}
// Channel controls are written back without their enable and stop bits.
void ctrl_io(JPEG_ENC_PARAMS* p, uint32_t group, bool save) {
    // All four controls are saved, but channel 3 is written back only for a rotated picture.
    uint32_t n = p->nRotation ? 4 : 3;
    for (uint32_t c = 0; c < 4; ++c) {
        uint32_t a = chan(p, c, CSL_DMA_CTRL);
        if (save) p->DmaCache[group + c] = hw_read32(a);
        else if (c < n) hw_write32(a, p->DmaCache[group + c] & ~3u);
    }
}

void save_dma(JPEG_ENC_PARAMS* p) {
    if (p->nPipelineStage == 0) {
        // Main-run geometry needs caching only when a remainder exists, since otherwise no other
        // run overwrites it.
        if (p->bRemainderRun) geom_io(p, JPEG_DMA_CACHE_REM, true);
        else if (p->nRemainderMcus) geom_io(p, JPEG_DMA_CACHE_MAIN, true);
    } else if (p->nPipelineStage == 1) {
        ctrl_io(p, JPEG_DMA_CACHE_STAGE1, true);
    } else if (p->nPipelineStage == 2 && !p->bRemainderRun) {
        ctrl_io(p, JPEG_DMA_CACHE_STAGE2, true);
    }
}

void restore_dma(JPEG_ENC_PARAMS* p) {
    if (p->nPipelineStage == 0) {
        if (p->bSliceMode) {
            // JPEG_config does row 0 in full, so it comes here with row 1 at the earliest. Row 1
            // configures the DMA anew and captures the main run's channel controls, which the rows
            // from 2 on replay.
            if (p->nRowIndex < 2) {
                (void)DMA_Config(p);
                if (!p->bRemainderRun) ctrl_io(p, JPEG_DMA_CACHE_SLICE, true);
            } else {
                ctrl_io(p, JPEG_DMA_CACHE_SLICE, false);
            }
        }
        if (p->bRemainderRun) geom_io(p, JPEG_DMA_CACHE_REM, false);
        else if (p->nRemainderMcus) geom_io(p, JPEG_DMA_CACHE_MAIN, false);
    } else if (p->bSliceMode) {
        ctrl_io(p, p->nPipelineStage == 1 ? JPEG_DMA_CACHE_STAGE1 : JPEG_DMA_CACHE_STAGE2, false);
    }
}

const uint32_t kRotRegs[6] = {0x08, 0x0C, 0x14, 0x1C, 0x20, 0x24};
// Set 0 holds the main run's rotation registers and set 1 the remainder's, as the two runs differ
// in width.
void rot_io(JPEG_ENC_PARAMS* p, int set, bool save) {
    for (int k = 0; k < 6; ++k) {
        uint32_t a = p->Rothndl->regs + kRotRegs[k];
        if (save) p->RotCache[set][k] = hw_read32(a);
        else hw_write32(a, p->RotCache[set][k]);
    }
}

// The six-bit field holds the count less one, so 20 MCUs are written as 19 and the range is 1 to
// 64. A count of 0 would wrap, hence the callers' check that a remainder exists.
void set_mcu_counts(JPEG_ENC_PARAMS* p, uint32_t mcus) {
    rmw(p->Dcthndl->regs + 0x08, 0x3Fu << 8, (mcus - 1) << 8);
    rmw(p->Vlcdhndl->regs + 0x08, 0x3Fu << 8, (mcus - 1) << 8);
}

uint32_t step_count(const JPEG_ENC_PARAMS* p) { return hw_read32(p->Simcophndl->regs + 0x68) >> 16; }

// The record, then the client handle; each missing one is traced.
bool args_present(const JPEG_ENC_PARAMS* p, const RM_ClientHandle* rm) {
    if (!p) {
        JPEG_ERR("JpegParam == NULL");
        return false;
    }
    if (!rm) {
        JPEG_ERR("pRMHandle == NULL");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// On any failure the units set up so far are undone, so the caller has nothing to give back after
// an error.
int32_t JPEG_init(JPEG_ENC_PARAMS* p, RM_ClientHandle* rm) {
    if (!p) {
        JPEG_ERR("pJpegParams == NULL");
        return JPEG_ENC_EINVAL;
    }
    for (int i = 0; i < 5; ++i) {
        const Unit& u = kUnits[i];
        RM_ResourceParams rp;
        memset(&rp, 0, sizeof rp);
        rp.nSize = sizeof rp;
        rp.bBlocking = 1;
        rp.pCallback = JPEG_ResourceCallback;
        RM_ClientConfig cc;
        memset(&cc, 0, sizeof cc);
        cc.nSize = sizeof cc;
        cc.eResourceId = u.id;
        RM_ResourceHandle* h = nullptr;
        if (RM_GetResourceHandle(rm, &rp, &cc, &h) != RM_STATUS_SUCCESS) {
            JPEG_ERR("eRMStatus!=RM_STATUS_SUCCESS");
            undo_init(p, rm, i - 1, true, true);
            return JPEG_ENC_ERM;
        }
        // Stored before the allocation, so that undo_init finds the handle if the allocation
        // fails.
        p->*u.res = h;
        auto* obj = static_cast<CSL_UnitObj*>(VKMM_OSAL_Malloc(sizeof(CSL_UnitObj), 1, 4, 0, nullptr));
        if (!obj) {
            JPEG_ERR(u.nullText);
            undo_init(p, rm, i, false, true);
            return JPEG_ENC_ENOMEM;
        }
        p->*u.obj = obj;
        if (u.open(obj, 0, 0) != CSL_SOK) {
            JPEG_ERR("CSL_SOK != eCslStatus");
            undo_init(p, rm, i, true, true);
            return JPEG_ENC_EFAIL;
        }
    }
    return JPEG_ENC_SOK;
}

// The rotation unit stands last in the order, so a picture without rotation drops it by a shorter
// loop. If one unit is refused, those already acquired are released in reverse. ResStatus is
// indexed by this order, not by unit id.
int32_t JPEG_AcquireResource(JPEG_ENC_PARAMS* p, RM_ClientHandle* rm) {
    if (!args_present(p, rm)) return JPEG_ENC_EINVAL;
    const uint8_t order[5] = {14, 10, 13, 12, 11};
    int n = p->nRotation ? 5 : 4;
    for (int i = 0; i < n; ++i) {
        RM_ResourceHandle* h = p->*res_of(order[i]);
        if (RM_AcquireResource(rm, h, &p->ResStatus[i]) != RM_STATUS_SUCCESS) {
            JPEG_ERR("eRMStatus!=RM_STATUS_SUCCESS");
            for (int k = i - 1; k >= 0; --k) RM_ReleaseResource(rm, p->*res_of(order[k]));
            return JPEG_ENC_ERM;
        }
    }
    return JPEG_ENC_SOK;
}

// Carries on past a failed release so that the remaining units are still given back, and returns
// the error at the end. The rotation unit is skipped by nRotation, which must therefore not change
// between acquire and release.
int32_t JPEG_ReleaseResource(JPEG_ENC_PARAMS* p, RM_ClientHandle* rm) {
    if (!args_present(p, rm)) return JPEG_ENC_EINVAL;
    const uint8_t order[5] = {13, 12, 11, 10, 14};
    int32_t st = JPEG_ENC_SOK;
    for (uint8_t id : order) {
        if (id == 11 && !p->nRotation) continue;
        RM_ResourceHandle* h = p->*res_of(id);
        if (!h) continue;
        if (RM_ReleaseResource(rm, h) != RM_STATUS_SUCCESS && st == JPEG_ENC_SOK) {
            JPEG_ERR("eRMStatus!=RM_STATUS_SUCCESS");
            st = JPEG_ENC_ERM;
        }
    }
    return st;
}

// Frees the resource handles and then the unit objects. Without a client handle the resource
// handles stay in the record, but the objects are freed all the same.
int32_t JPEG_deinit(JPEG_ENC_PARAMS* p, RM_ClientHandle* rm) {
    if (!p) {
        JPEG_ERR("JpegParam == NULL");
        return JPEG_ENC_EINVAL;
    }
    int32_t st = JPEG_ENC_SOK;
    if (!rm) {
        JPEG_ERR("pRMHandle == NULL");
        st = JPEG_ENC_EINVAL;
    } else {
        const uint8_t order[5] = {13, 12, 11, 10, 14};
        for (uint8_t id : order) {
            RM_ResourceHandle*& h = p->*res_of(id);
            if (!h) continue;
            // A handle the manager refuses to free (one still acquired) stays
            // in the record: dropping it would leave its unit held for good,
            // while a release and another deinit can still give it back.
            if (RM_FreeResourceHandle(rm, h) != RM_STATUS_SUCCESS) {
                if (st == JPEG_ENC_SOK) JPEG_ERR("eRMStatus!=RM_STATUS_SUCCESS");
                st = JPEG_ENC_ERM;
                continue;
            }
            h = nullptr;
        }
        // Needs the register base from Simcophndl, so it comes before the objects are freed. The
        // null test matters for a repeated deinit, as the first one drops the objects even when a
        // handle was kept.
        if (st == JPEG_ENC_SOK && p->Simcophndl)
            rmw(p->Simcophndl->regs + 0x64, 0x0Du | (p->nRotation ? 0x80u : 0u), 0);
    }
    CSL_UnitObj* JPEG_ENC_PARAMS::*const objs[5] = {&JPEG_ENC_PARAMS::Vlcdhndl, &JPEG_ENC_PARAMS::Dcthndl,
                                                     &JPEG_ENC_PARAMS::Rothndl, &JPEG_ENC_PARAMS::SimcopDmahndl,
                                                     &JPEG_ENC_PARAMS::Simcophndl};
    for (auto f : objs) {
        if (p->*f) VKMM_OSAL_Free(p->*f);
        p->*f = nullptr;
    }
    return st;
}

int32_t start_hwseq_enc(CSL_UnitObj* h) {
    if (!h) return JPEG_ENC_EFAIL;
    hw_write32(h->regs + 0x68, hw_read32(h->regs + 0x68) | 1u);
    return JPEG_ENC_SOK;
}

// Sets up the current stage in one of two ways. The full way calls the units' configuration
// functions and saves the registers; the short way, for later rows, writes the saved values back.
// In continuous mode stage 2 follows stage 1 only in the last row, when no earlier row has filled
// its cache, so it takes the full way too.
int32_t JPEG_config(JPEG_ENC_PARAMS* p, RM_ClientHandle*) {
    const bool rot = p->nRotation != 0;
    const uint32_t stage = p->nPipelineStage;
    if (p->nRowIndex == 0 || (stage == 2 && p->bContinuous)) {
        if (SIMCOP_Config(p) != JPEG_ENC_SOK) {
            JPEG_ERR("(SIMCOP_Config(JpegParam)!= JPEG_ENC_SOK)");
            return JPEG_ENC_EINVAL;
        }
        save_seq(p);
        // Without rotation the DMA is set once, in stage 0. With rotation stage 2 sets it again,
        // and in slice mode stage 1 does as well.
        bool dma = rot ? (stage == 0 || stage == 2 || (stage == 1 && p->bSliceMode)) : stage == 0;
        if (dma) {
            if (DMA_Config(p) != JPEG_ENC_SOK) {
                JPEG_ERR("(DMA_Config(JpegParam)!= JPEG_ENC_SOK)");
                return JPEG_ENC_EINVAL;
            }
            save_dma(p);
        }
        if (rot && stage == 0) {
            if (ROT_Config(p) != JPEG_ENC_SOK) {
                JPEG_ERR("(ROT_Config(JpegParam)!= JPEG_ENC_SOK)");
                return JPEG_ENC_EINVAL;
            }
            rot_io(p, p->bRemainderRun ? 1 : 0, true);
        }
        // The remainder run shares the main run's DCT and VLCDJ setup; only the MCU counts are
        // changed for it, by set_mcu_counts.
        if (stage == 0 && !p->bRemainderRun) {
            if (DCT_Config(p) != JPEG_ENC_SOK) {
                JPEG_ERR("(DCT_Config(JpegParam)!= JPEG_ENC_SOK)");
                return JPEG_ENC_EINVAL;
            }
            if (VLCDJ_Config(p) != JPEG_ENC_SOK) {
                JPEG_ERR("(VLCDJ_Config(JpegParam)!= JPEG_ENC_SOK)");
                return JPEG_ENC_EINVAL;
            }
        }
        return JPEG_ENC_SOK;
    }
    restore_seq(p);
    // In slice mode row 1 is left out because restore_dma configures its DMA anew.
    const bool reposition = p->bRemainderRun && (!p->bSliceMode || p->nRowIndex > 1);
    if (stage == 0) {
        if (rot) {
            // The main set is restored only if a remainder exists; otherwise the registers still
            // hold it.
            if (p->bRemainderRun) rot_io(p, 1, false);
            else if (p->nRemainderMcus) rot_io(p, 0, false);
            if (!p->bRemainderRun && p->bSliceMode && VLCDJ_Config(p) != JPEG_ENC_SOK) {
                JPEG_ERR("(VLCDJ_Config(JpegParam)!= JPEG_ENC_SOK)");
                return JPEG_ENC_EINVAL;
            }
        }
        if (reposition) reposition_for_remainder(p);
        restore_dma(p);
        if (p->bRemainderRun) point_top_row(p, false);
    } else if (rot && (stage == 2 || p->bSliceMode)) {
        restore_dma(p);
    }
    return JPEG_ENC_SOK;
}

// Starts the sequence that JPEG_config prepared and returns without waiting for its end, apart
// from the short first launch of rotated continuous slices.
int32_t JPEG_run(JPEG_ENC_PARAMS* p, void* ev) {
    if (!p) {
        JPEG_ERR("JpegParam == NULL");
        return JPEG_ENC_EINVAL;
    }
    if (!ev) {
        JPEG_ERR("pEventType == NULL");
        return JPEG_ENC_EINVAL;
    }
    pJpegEventObject = ev;
    const uint32_t seqReg = p->Simcophndl->regs + 0x68;
    // Read now because the short launch below overwrites the count field with 3.
    uint32_t count = step_count(p);
    // From the second row on, rotated continuous slices run three steps by themselves, then set up
    // the VLCDJ and launch the rest. Event 14 is off meanwhile, so these steps do not trigger the
    // sequencing step.
    if (p->bContinuous && p->nPipelineStage == 1 && p->nRowIndex != 0 && p->nRotation && p->bSliceMode) {
        SIMCOP_IRQ_disableEvent(14);
        rmw(seqReg, 0xFFFFu << 16, 3u << 16);
        if (start_hwseq_enc(p->Simcophndl) != JPEG_ENC_SOK) {
            JPEG_ERR("start_hwseq_enc(JpegParam->Simcophndl)!= JPEG_ENC_SOK");
            return JPEG_ENC_EFAIL;
        }
        // The three steps run with event 14 off: wait on the raw status, a
        // kernel tick at a time in a task (the slices start in the task).
        while (!(hw_read32(p->Simcophndl->regs + 0x20) & (1u << 14)))
            if (Thalos_GetThreadType() == Thalos_ThreadType_Task) Thalos_TaskSleep(1);
        // The raw status is cleared before the event is enabled again, or the three steps already
        // waited for would raise it at once.
        hw_write32(p->Simcophndl->regs + 0x24, 1u << 14);
        SIMCOP_IRQ_enableEvent(14);
        (void)VLCDJ_Config(p);
        // The two-bit field at bit 11 moves on by one modulo 4, and the count loses the three
        // steps done. A count of 10 with the field at 3 becomes 7 and 0. The mask also clears the
        // start bit, which start_hwseq_enc sets again.
        uint32_t seq = hw_read32(seqReg);
        uint32_t first = (((seq >> 11) & 3u) + 1) % 4;
        count = count >= 3 ? count - 3 : 0;
        hw_write32(seqReg, (seq & ~(0xFFFF1801u)) | (count << 16) | (first << 11));
    }
    if (count == 0) {
        if (bTaskStepped) VKMM_OSAL_SetEvent(ev, JPEG_ENC_EVT_SEQ_DONE, VKMM_OSAL_EVENT_OR);
        return JPEG_ENC_SOK;
    }
    if (start_hwseq_enc(p->Simcophndl) != JPEG_ENC_SOK) {
        JPEG_ERR("start_hwseq_enc(JpegParam->Simcophndl)!= JPEG_ENC_SOK");
        return JPEG_ENC_EFAIL;
    }
    return JPEG_ENC_SOK;
}

}  // extern "C"

namespace {

// Configures and launches; a launch of no steps goes on with the stage
// just set (returns 0 to ask the caller for that).
int32_t config_launch(JPEG_ENC_PARAMS* p, bool* again) {
    int32_t st = JPEG_config(p, nullptr);
    if (st != JPEG_ENC_SOK) {
        VKMM_OSAL_TraceLevelError(0x100, "ERROR: in %s [%s] :: %d\n", "JPEG_SequentialEventRun", "JPEG_config", st);
        return st;
    }
    // Nothing to launch means no event will come, so the caller must go on to the next stage
    // itself. The flag is only ever set here, so the caller clears it first.
    if (step_count(p) == 0) {
        *again = true;
        return JPEG_ENC_SOK;
    }
    st = JPEG_run(p, pJpegEventObject);
    if (st != JPEG_ENC_SOK)
        VKMM_OSAL_TraceLevelError(0x100, "ERROR: in %s [%s] :: %d\n", "JPEG_SequentialEventRun", "JPEG_run", st);
    return st;
}

// Moves the DMA source to the row in nRowIndex, with the channels stopped while the address
// changes. Without rotation the address is computed from the base, but a turned picture steps from
// the last address, so this must run exactly once per row. At 90 degrees in format 0, three calls
// move the source 48 bytes to the right.
void point_inputs(JPEG_ENC_PARAMS* p) {
    const uint32_t* w = p->pStepOffsets;
    const uint32_t r = p->nRowIndex;
    if (p->nImageFormat == 0) {
        for (uint32_t c = 0; c < 2; ++c) hw_write32(chan(p, c, CSL_DMA_CTRL), hw_read32(chan(p, c, CSL_DMA_CTRL)) | 2u);
        switch (p->nRotation) {
        case 0:
            nLumaAddr = w[0] * r + nLumaBase;
            nChromaAddr = w[1] * r + nChromaBase;
            break;
        case 90: nLumaAddr += 16, nChromaAddr += 16; break;
        case 180: nLumaAddr -= w[0], nChromaAddr -= w[1]; break;
        default: nLumaAddr -= 16, nChromaAddr -= 16; break;
        }
        hw_write32(chan(p, 0, CSL_DMA_SADDR), nLumaAddr);
        hw_write32(chan(p, 1, CSL_DMA_SADDR), nChromaAddr);
        point_top_row(p, true);
        for (uint32_t c = 0; c < 2; ++c)
            hw_write32(chan(p, c, CSL_DMA_CTRL), (hw_read32(chan(p, c, CSL_DMA_CTRL)) & ~2u) | 1u);
        return;
    }
    // One plane only: w[2] is the step from row to row, and w[3] takes the place of the fixed 16
    // bytes for 90 and 270 degrees.
    hw_write32(chan(p, 0, CSL_DMA_CTRL), hw_read32(chan(p, 0, CSL_DMA_CTRL)) | 2u);
    switch (p->nRotation) {
    case 0: nLumaAddr = w[2] * r + nLumaBase; break;
    case 90: nLumaAddr += w[3]; break;
    case 180: nLumaAddr -= w[2]; break;
    default: nLumaAddr -= w[3]; break;
    }
    hw_write32(chan(p, 0, CSL_DMA_SADDR), nLumaAddr);
    point_top_row(p, true);
    hw_write32(chan(p, 0, CSL_DMA_CTRL), (hw_read32(chan(p, 0, CSL_DMA_CTRL)) & ~2u) | 1u);
}

}  // namespace

// Run after each finished sequence: picks the next stage, remainder or row and launches at most
// one sequence. It returns without a launch at the end of the picture, after a slice, or on an
// error.
extern "C" int32_t JPEG_SequentialEventRun(void) {
    JPEG_ENC_PARAMS* p = pActiveParams;
    if (!p) return JPEG_ENC_EINVAL;
    const uint32_t base = p->Simcophndl->regs;
    uint32_t count = step_count(p);
    uint32_t done = hw_read32(base + 0x6C) >> 16;
    // The done field may stay one short of the count: of 8 steps, 7 is accepted and 6 is refused.
    // With a count of 0 nothing ran, so there is nothing to check.
    if (count != 0 && done + 1 < count) {
        VKMM_OSAL_TraceLevelInfo(0x100, "HWSeq Steps NOT completed\n");
        JPEG_ERR("HWSeq Steps NOT completed");
        return JPEG_ENC_EFAIL;
    }
    for (;;) {
        bool again = false;
        int32_t st;
        bool lineEnd = false;
        switch (p->nPipelineStage) {
        case 0:
            p->nPipelineStage = 1;
            st = config_launch(p, &again);
            break;
        case 1:
            // In continuous mode each row but the last ends after stage 1, and stage 2 runs once,
            // in the last row.
            if (p->bContinuous && p->nRowIndex != uint32_t(p->nRowCount) - 1) {
                lineEnd = true;
                st = JPEG_ENC_SOK;
                break;
            }
            p->nPipelineStage = 2;
            st = config_launch(p, &again);
            break;
        case 2:
            lineEnd = true;
            st = JPEG_ENC_SOK;
            break;
        default:
            return JPEG_ENC_SOK;
        }
        if (!lineEnd) {
            if (st != JPEG_ENC_SOK || !again) return st;
            continue;
        }
        // Line end: the remainder run first.
        if (p->nRemainderMcus && !bRemainderDone) {
            // The remainder takes two launches. The first visit configures stage 0 but leaves the
            // stage at 2, so the next event ends up at this line end again. The second visit
            // launches stage 2 and marks the remainder done, and the event after that advances the
            // row.
            p->bRemainderRun = 1;
            if (!bRemainderRunning) {
                nSavedMcusPerRun = p->nMcusPerRun;
                p->nMcusPerRun = uint16_t(p->nRemainderMcus);
                p->nPipelineStage = 0;
                st = JPEG_config(p, nullptr);
                if (st != JPEG_ENC_SOK) return st;
                set_mcu_counts(p, p->nRemainderMcus);
                p->nPipelineStage = 2;
                bRemainderRunning = 1;
            } else {
                p->nPipelineStage = 2;
                // Configured while bRemainderRun and the short MCU count still stand, since the
                // cache slot and DMA choices depend on them; both are put back only afterwards.
                st = JPEG_config(p, nullptr);
                if (st != JPEG_ENC_SOK) return st;
                p->nMcusPerRun = uint16_t(nSavedMcusPerRun);
                bRemainderRunning = 0;
                p->bRemainderRun = 0;
                bRemainderDone = 1;
            }
            return JPEG_run(p, pJpegEventObject);
        }
        if (p->bRemainderRun) return JPEG_ENC_SOK;
        bRemainderDone = 0;
        // The DCT and VLCDJ still hold the remainder's count here and need the full one back for
        // the next row.
        if (p->nRemainderMcus) set_mcu_counts(p, p->nMcusPerRun);
        ++p->nRowIndex;
        if (p->nRowIndex == p->nRowCount) {
            VKMM_OSAL_SetEvent(pJpegEventObject, JPEG_ENC_EVT_COMPLETE, VKMM_OSAL_EVENT_OR);
            return JPEG_ENC_SOK;
        }
        if (p->bSliceMode) {
            if (p->nRotation) {
                // Channel 3 is stopped, moved on by 16 bytes for each unit in the ten-bit field of
                // its current-block register, and restarted; a field of 4 adds 64 bytes.
                uint32_t c3 = chan(p, 3, 0);
                hw_write32(c3 + CSL_DMA_CTRL, hw_read32(c3 + CSL_DMA_CTRL) | 2u);
                uint32_t ycount = (hw_read32(c3 + CSL_DMA_CURBLK) >> 16) & 0x3FFu;
                hw_write32(c3 + CSL_DMA_SADDR, hw_read32(c3 + CSL_DMA_SADDR) + 16 * ycount);
                hw_write32(c3 + CSL_DMA_CTRL, (hw_read32(c3 + CSL_DMA_CTRL) & ~2u) | 1u);
            }
            pReturnBuffer = pCurrentInputBuffer;
            MSP_COMPONENT_TYPE* h = hJpegeMsp;
            if (h && h->MSP_callback) {
                // The client gets the buffer's first word along with the buffer itself. If it
                // refuses the buffer, bInputReady stays set.
                void* word0 = pReturnBuffer ? reinterpret_cast<void*>(uintptr_t(*static_cast<uint32_t*>(pReturnBuffer))) : nullptr;
                if (h->MSP_callback(h, h->pAppData, MSP_DATA_EVENT, word0, pReturnBuffer) != 0)
                    JPEG_ERR("slice buffer refused by the client");
                else
                    bInputReady = 0;
            } else {
                bInputReady = 0;
            }
            // In slice mode the step ends here and does not launch the next row itself.
            return JPEG_ENC_SOK;
        }
        if (p->bContinuous) {
            // The stage stays at 1 and only the sequence word is renewed: the main run's step
            // count, and the field at bit 11 switching between 0 and 1 from row to row.
            uint32_t seq = hw_read32(base + 0x68);
            uint32_t first = (((seq >> 11) & 3u) + 1) % 2;
            hw_write32(base + 0x68, (seq & ~0xFFFF1801u) | (main_runs(p) << 16) | (first << 11));
        } else {
            p->nPipelineStage = 0;
            st = JPEG_config(p, nullptr);
            if (st != JPEG_ENC_SOK) return st;
            // A stage 0 without steps raises no event, so the loop goes straight on to stage 1.
            if (step_count(p) == 0) continue;
        }
        // Comes after the configuration and before the launch, so that the sequence starts from
        // the new row's addresses.
        point_inputs(p);
        return JPEG_run(p, pJpegEventObject);
    }
}
