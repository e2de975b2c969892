// "MSP.3A_KGEN_stereo": the two-camera statistics-generator provider (see msp_3A_kgen.h).
#define VKMM_OSAL_TRACE_FILE "src/msp_3A_kgen_stereo"
#include <string.h>

#include "msp_3A.h"
#include "msp_3A_kgen.h"
#include "msp_node_3A.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Runs one statistics generator for a pair of cameras behind a component's function table. Open
// builds the shared system and generator if there is none and makes a first run without
// statistics; each process call then makes one more run with up to two statistics records. A run
// builds the control set and both cameras' inputs from the pipe's configuration record, then sends
// each camera's output through its own settings and HAL ring back into that record. Process is
// refused until an open has completed its first run, and a successful close ends that state. Open,
// control and close report an event to the component's callback.
#define KG_ERR() \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "ERROR: in %s [%s] :: %d \n", VKMM_OSAL_TRACE_FILE, __func__, __LINE__)

namespace {

MSP_3A_KGEN_STEREO_PRIVATE* private_of(MSP_HANDLE h) {
    return h ? static_cast<MSP_3A_KGEN_STEREO_PRIVATE*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// Sends an event without data to the application. A component with no callback counts as success,
// so callers need not tell the two apart.
MSP_ERROR_TYPE report(MSP_HANDLE h, MSP_EVENT_TYPE ev) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    return c->MSP_callback ? c->MSP_callback(h, c->pAppData, ev, nullptr, nullptr) : MSP_ERROR_NONE;
}

// A camera's statistics record: the slot's own when it is one (its tag),
// else one made from the capture node's 20-byte AE/AWB record {rectangle in
// the raw frame, statistics buffer} with the frame's size; the statistics
// count as present with a buffer only. The exposure and gain stay the
// camera's status values.
const MSP_3A_KGEN_AEWB_RECORD* stats_of(MSP_3A_KGEN_AEWB_RECORD& m, const OWNER_DATA* c, const void* rec) {
    if (!rec) return nullptr;
    const auto* t = static_cast<const MSP_3A_KGEN_AEWB_RECORD*>(rec);
    // Only the first word is read before the kind is known, because the shorter record ends after
    // 20 bytes.
    if (t->nTag == MSP_3A_KGEN_AEWB_TAG) return t;
    const auto* s = static_cast<const MSP_NODE_3A_STATS_RECORD*>(rec);
    // The result points into the caller's m, which must outlive its use. Exposure and gain stay 0
    // here, and camera_input takes 0 as not given.
    m = MSP_3A_KGEN_AEWB_RECORD{};
    m.nFrameWidth = c->nRawWidth;
    m.nFrameHeight = c->nRawHeight;
    m.tRect = MSP_3A_RECT{s->nX, s->nY, s->nWidth, s->nHeight};
    m.nHBinning = m.nVBinning = 1;
    m.pStatistics = s->pBuffer;
    m.bPresent = s->pBuffer ? 1 : 0;
    m.nFlashStep = -1;
    return &m;
}

// A camera's input from its status and the frame (and its statistics
// record when the frame brought one).
void camera_input(KgenInput* in, const OWNER_DATA* c, uint32_t camera, const MSP_3A_KGEN_AEWB_RECORD* t) {
    // Fills in values that hold without a record: the whole raw frame, no binning, no flash step,
    // and the exposure and gain from this camera's status. The memset leaves the statistics marked
    // absent.
    memset(in, 0, sizeof *in);
    const Cam2AStatus& s = c->aCam2AStatus[camera];
    in->frameWidth = c->nRawWidth;
    in->frameHeight = c->nRawHeight;
    in->statistics = {0, 0, c->nRawWidth, c->nRawHeight};
    in->hBinning = in->vBinning = 1;
    in->flashStep = -1;
    in->exposureTime = s.ae.shutter_cap;
    in->analogGain = uint16_t(s.ae.again_cap);
    if (!t) return;
    in->statistics = {t->tRect.nLeft, t->tRect.nTop, uint32_t(t->tRect.nWidth), uint32_t(t->tRect.nHeight)};
    in->window = t->tWindow;
    in->statisticsBuffer = uint32_t(uintptr_t(t->pStatistics));
    in->statisticsPresent = t->bPresent;
    // A 0 in the record keeps the status value set above, so a translated short record never
    // forces a zero exposure or gain on the generator.
    if (t->nExposure) in->exposureTime = t->nExposure;
    if (t->nGain) in->analogGain = t->nGain;
}

// Each camera's output into its settings and ring, and from the ring's
// newest record into the camera's own ISP output and sensor words.
void outputs(MSP_3A_KGEN_STEREO_PRIVATE* p, OWNER_DATA* c) {
    // The index ties everything together: camera k has its own output, settings and ring, and k
    // also picks which half of the configuration record is filled.
    for (uint32_t k = 0; k < 2; ++k) {
        kgen_output_to_isp_settings(&p->aOutput[k], &p->aIsp[k]);
        hai_ipipe_set_settings(p->hSystem[k], &p->aIsp[k]);
        MSP_3A_kgen_FillCameraIspOutput(p->hSystem[k], c, k);
    }
}

// One full generator step, shared by open and process, which differ only in the mode and in
// whether records are given.
MSP_ERROR_TYPE run(MSP_3A_KGEN_STEREO_PRIVATE* p, OWNER_DATA* c, uint8_t mode, const void* firstRec,
                   const void* secondRec) {
    // Room for translated records. It lives until the function returns, so the pointers from
    // stats_of stay valid while the inputs are built.
    MSP_3A_KGEN_AEWB_RECORD made[2];
    const MSP_3A_KGEN_AEWB_RECORD* first = stats_of(made[0], c, firstRec);
    const MSP_3A_KGEN_AEWB_RECORD* second = stats_of(made[1], c, secondRec);
    memset(&p->tControl, 0, sizeof p->tControl);
    // The first camera's settings serve the pair. Mode and scene are set after this call so that
    // they hold whatever it wrote.
    kgen_stereo_apply_app_settings(&p->tControl, &c->aCam2ASettings[0]);
    p->tControl.mode = mode;
    p->tControl.scene.scene = 2;
    camera_input(&p->aInput[0], c, 0, first);
    camera_input(&p->aInput[1], c, 1, second);
    // Processing is skipped when the control set is refused, and either failure leaves the rings
    // and the configuration record as they were.
    if (kgenerator_control_stereo(p->hGenerator, &p->tControl) != 0 ||
        kgenerator_process_stereo(p->hGenerator, p->aInput, p->aOutput) != 0) {
        KG_ERR();
        return MSP_ERROR_FAIL;
    }
    outputs(p, c);
    return MSP_ERROR_NONE;
}

// Can be called again on an open provider: the existing generator is kept, and only the first run
// and the event are repeated.
MSP_ERROR_TYPE ks_open(MSP_HANDLE h, void* param) {
    MSP_3A_KGEN_STEREO_PRIVATE* p = private_of(h);
    auto* c = static_cast<OWNER_DATA*>(param);
    if (!p || !c) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    if (!p->hGenerator) {
        memset(p->aServers, 0, sizeof p->aServers);
        // Both cameras are given the same camera firmware handle from the configuration record.
        if (cam3a_kgen_system_init_stereo(&p->hSystem[0], &p->hSystem[1], p->aServers, p->aEeprom,
                                          intptr_t(&c->hCameraFw), intptr_t(&c->hCameraFw),
                                          static_cast<MSP_COMPONENT_TYPE*>(c->hDccServer)) != 0) {
            p->hSystem[0] = p->hSystem[1] = nullptr;
            KG_ERR();
            return MSP_ERROR_FAIL;
        }
        if (kgenerator_create_stereo(&p->hGenerator, p->aServers, nullptr) != 0) {
            // Gives the system back, as a later open finds no generator and sets up both again.
            cam3a_kgen_system_deinit_stereo(&p->hSystem[0], &p->hSystem[1], p->aServers);
            p->hGenerator = nullptr;
            KG_ERR();
            return MSP_ERROR_FAIL;
        }
        for (Cam3AIspSettings& s : p->aIsp) kgen_init_default_isp_settings(&s.b3);
    }
    // With no records this run works on whole-frame defaults and status exposure. If it fails, the
    // generator stays for the next open to reuse.
    if (run(p, c, 1, nullptr, nullptr) != MSP_ERROR_NONE) return MSP_ERROR_FAIL;
    // Set only after the first run has succeeded; ks_process checks it.
    p->bStarted = 1;
    return report(h, MSP_OPEN_EVENT) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// Carries out no command: whatever the number, it changes no state and only reports the event.
MSP_ERROR_TYPE ks_control(MSP_HANDLE h, uint32_t, void*) {
    if (!private_of(h)) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    return report(h, MSP_CTRLCMD_EVENT);
}

MSP_ERROR_TYPE ks_process(MSP_HANDLE h, void* arg, uint32_t) {
    MSP_3A_KGEN_STEREO_PRIVATE* p = private_of(h);
    // Three pointers: the configuration record, then the first and second camera's statistics
    // records. Only the first is required; a null statistics record leaves that camera on its
    // defaults.
    auto* records = static_cast<void**>(arg);
    if (!p || !records || !records[0]) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    if (!p->bStarted || !p->hGenerator) {
        KG_ERR();
        return MSP_ERROR_FAIL;
    }
    // Mode 2 marks a normal step, where ks_open uses 1 for its first run.
    return run(p, static_cast<OWNER_DATA*>(records[0]), 2, records[1], records[2]);
}

// Checks its arguments and nothing more. It also serves as the query function, as the settings are
// read from the configuration record on each run.
MSP_ERROR_TYPE ks_config(MSP_HANDLE h, uint32_t, void* param) {
    if (!private_of(h) || !param) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE ks_close(MSP_HANDLE h) {
    MSP_3A_KGEN_STEREO_PRIVATE* p = private_of(h);
    if (!p) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // The generator goes before the system, as it was created from that system's servers.
    kgenerator_delete_stereo(&p->hGenerator);
    if ((p->hSystem[0] || p->hSystem[1]) &&
        cam3a_kgen_system_deinit_stereo(&p->hSystem[0], &p->hSystem[1], p->aServers) != 0) {
        KG_ERR();
        return MSP_ERROR_FAIL;
    }
    // Reached only when the system came down without error. From here ks_process fails until the
    // next successful open.
    p->bStarted = 0;
    return report(h, MSP_CLOSE_EVENT) == MSP_ERROR_NONE ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE ks_deinit(MSP_HANDLE h) {
    MSP_3A_KGEN_STEREO_PRIVATE* p = private_of(h);
    if (!p) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    // Handles a provider given back without a close; one that was never opened has null handles
    // and skips both steps.
    if (p->hGenerator) kgenerator_delete_stereo(&p->hGenerator);
    if (p->hSystem[0] || p->hSystem[1]) cam3a_kgen_system_deinit_stereo(&p->hSystem[0], &p->hSystem[1], p->aServers);
    VKMM_OSAL_Free(p);
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" MSP_ERROR_TYPE MSP_3A_kgen_stereo_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        KG_ERR();
        return MSP_ERROR_NULL_POINTER;
    }
    auto* p = static_cast<MSP_3A_KGEN_STEREO_PRIVATE*>(VKMM_OSAL_Malloc(sizeof(MSP_3A_KGEN_STEREO_PRIVATE), 1, 8, 0, nullptr));
    if (!p) {
        KG_ERR();
        return MSP_ERROR_NO_MEMORY;
    }
    // Zeroing makes the generator handle null, which tells the first ks_open to build everything.
    memset(p, 0, sizeof *p);
    h->pCompPrivate = p;
    h->open = ks_open;
    h->control = ks_control;
    h->process = ks_process;
    h->config = ks_config;
    h->query = ks_config;
    h->close = ks_close;
    h->deInit = ks_deinit;
    return MSP_ERROR_NONE;
}
