// The two-camera auto-focus plug-in's entries: create with its set-up of
// both searches and both lens tasks, delete, control, process and status,
// and the plug-in table (maker note, store, restore, query and version are
// the one-camera entries on the common part, which the two-camera context
// begins with).
#include <string.h>

#include "affw_stereo.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_stereo"
#include "affw_trace.h"

namespace {

template <typename T>
void free_typed(T*& p) {
    if (p) VKMM_OSAL_Free(p);
    p = nullptr;
}

void* zeroed(uint32_t size) {
    void* p = VKMM_OSAL_Malloc(size ? size : 1, 0, 0, 0, nullptr);
    if (p) memset(p, 0, size ? size : 1);
    return p;
}

void free_modules(AffwStereoContext* c) {
    AffwContext& m = c->common;
    for (AffwStereoLens& l : c->lens) {
        free_typed(l.af_library);
        free_typed(l.af_paxels);
        l.af_output = nullptr;
    }
    free_typed(m.filters0);
    free_typed(m.filters1);
    free_typed(m.caf_paxels);
    m.af_library = nullptr;
    m.af_paxels = nullptr;
    m.af_output = nullptr;
}

// Everything a context holds besides itself; the lens tasks and mailboxes
// that a set-up made, whether it ended or not.
void release_all(AffwStereoContext* c) {
    AffwContext& m = c->common;
    affw_release_dcc_content(&m);
    affw_delete_trace_log(&m);
    free_modules(c);
    free_typed(m.own_positions);
    free_typed(m.own_mode_ranges);
    affw_deinit_hllc_stereo(c);
    affw_dump_flush(&m);
    if (m.fv_file) {
        AffwDebugFile* f = m.fv_file;
        m.fv_file = nullptr;
        VKMM_OSAL_Free(f->data);
        VKMM_OSAL_Free(f);
    }
}

int32_t copy_filters(AffwContext& m) {
    struct Table {
        const AffwAfFilter* from;
        uint32_t count;
        AffwAfFilter** to;
        uint32_t* toCount;
    } tables[2] = {{m.af_tuning.filters0, m.af_tuning.filters0_count, &m.filters0, &m.filters0_count},
                   {m.af_tuning.filters1, m.af_tuning.filters1_count, &m.filters1, &m.filters1_count}};
    for (Table& t : tables) {
        *t.toCount = 0;
        if (!t.count) continue;
        *t.to = static_cast<AffwAfFilter*>(zeroed(t.count * sizeof(AffwAfFilter)));
        if (!*t.to || !t.from) {
            AFFW_E("AFFW Create: Null pointer! %d", __LINE__);
            return 1;
        }
        for (uint32_t i = 0; i < t.count; ++i) {
            memcpy((*t.to)[i].coefficients, t.from[i].coefficients, sizeof t.from[i].coefficients);
            (*t.to)[i].threshold = t.from[i].threshold;
            (*t.to)[i].value = t.from[i].value;
        }
        *t.toCount = t.count;
    }
    return 0;
}

// The create step of the modules; 0, 1, or -1 for the profiling buffer.
// On failure the caller releases everything.
int32_t init_modules(AffwStereoContext* c, const AffwCreateInput* in) {
    AffwContext& m = c->common;
    m.camera_id = uint32_t(uintptr_t(in->lensHal));
    m.lens_hal = in->lensHal;
    m.focus_mode = in->config->focusMode;
    affw_maker_note_reset(&m);
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        c->lens[k].af_library = static_cast<AfSearchInstance*>(zeroed(af_search_get_mem_size()));
        if (!c->lens[k].af_library) {
            if (k == AFFW_LENS_LEFT) AFFW_E("AFFW Create: Can not allocate AFLIB left context.");
            else AFFW_E("AFFW Create: Can not allocate AFLIB right context.");
            return 1;
        }
    }
    if (affw_init_hllc_stereo(c) != 0) {
        AFFW_E("AFFW Create: Can not initialize HLLC.");
        return 1;
    }
    affw_parse_dcc_content(&m, in->servers ? in->servers->dccServer : nullptr);
    if (affw_create_trace_log(&m) != 0) {
        AFFW_E("AFFW Create: Can not Allocate Trace buffer");
        return -1;
    }
    if (copy_filters(m) != 0) return 1;
    affw_eeprom_apply_stereo(&m, in->servers ? in->servers->eepromServer : nullptr);
    const uint32_t af = m.affw_tuning.max_af_paxels, caf = m.affw_tuning.max_caf_paxels;
    for (AffwStereoLens& l : c->lens) l.af_paxels = static_cast<AffwPaxel*>(zeroed(af * sizeof(AffwPaxel)));
    m.caf_paxels = static_cast<AffwPaxel*>(zeroed(caf * sizeof(AffwPaxel)));
    if (!c->lens[0].af_paxels || !c->lens[1].af_paxels || !m.caf_paxels) {
        AFFW_E("AFFW Create: Can not allocate memory %d", __LINE__);
        return 1;
    }
    affw_af_config_fill(&m, in->config);
    for (AffwStereoLens& l : c->lens) {
        if (af_search_configure(l.af_library, &m.af_config) != 0) {
            AFFW_E("AFFW Create: Unsuccessful creation of AF library instance");
            return 1;
        }
        l.af_output = m.af_config.output;
    }
    return 0;
}

int32_t init_context(AffwStereoContext* c, const AffwCreateInput* in) {
    AffwContext& m = c->common;
    affw_init_context(&m, in);
    c->options = 0;
    if (m.flags & AFFW_FLAG_FACE) c->options |= AFFW_ST_FACE;
    if (m.flags & AFFW_FLAG_REGION) c->options |= AFFW_ST_REGION;
    for (AffwStereoLens& l : c->lens) {
        l.expected_reply = 0;
        memset(&l.lens, 0, sizeof l.lens);
    }
    return 0;
}

// The one-camera steps that read the object and timing flags read them
// from the options.
void flags_from_options(AffwStereoContext* c) {
    uint32_t& f = c->common.flags;
    f &= ~(AFFW_FLAG_FACE | AFFW_FLAG_REGION | AFFW_FLAG_TIMING);
    if (c->options & AFFW_ST_FACE) f |= AFFW_FLAG_FACE;
    if (c->options & AFFW_ST_REGION) f |= AFFW_FLAG_REGION;
    if (c->options & AFFW_ST_MDE_TIMING) f |= AFFW_FLAG_TIMING;
}

int32_t process_slot(void* h, AffwProcessInput* in, AffwResult* out) {
    return auto_focus_process_stereo(h, reinterpret_cast<AffwStereoProcessInput*>(in), out);
}

}  // namespace

extern "C" {

int32_t affw_eeprom_apply_stereo(AffwContext* context, const EepromServer* server) {
    if (!context) return 1;
    if (context->affw_tuning.calibration_enable == 0) {
        AFFW_I(affw_trace_misc, 3, "AFFW : Calibration data switched off from DTP.");
        return 0;
    }
    return affw_eeprom_apply(context, server);
}

int32_t auto_focus_create_stereo(void** handle, AffwCreateInput* in) {
    if (!handle || !in || !in->config) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    auto* c = static_cast<AffwStereoContext*>(zeroed(sizeof(AffwStereoContext)));
    *handle = c;
    if (!c) {
        AFFW_E("AFFW : Can not allocate AFFW context.");
        return 1;
    }
    AffwContext& m = c->common;
    if (in->servers) memcpy(m.camera_name, in->servers->cameraName, sizeof m.camera_name);
    m.camera_name[sizeof m.camera_name - 1] = 0;
    auto fail = [&](const char* why) {
        // The lens tasks are stopped and the mailboxes released before the
        // context they use goes.
        release_all(c);
        VKMM_OSAL_Free(c);
        *handle = nullptr;
        AFFW_E("%s", why);
        return 1;
    };
    if (init_modules(c, in) != 0) return fail("AFFW : Error initializing AFFW modules");
    init_context(c, in);
    if (affw_fill_create_output(&m, in) != 0) return fail("AFFW : Error preparing AFFW create output");
    return 0;
}

int32_t auto_focus_delete_stereo(void* handle) {
    if (!handle) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    auto* c = static_cast<AffwStereoContext*>(handle);
    release_all(c);
    VKMM_OSAL_Free(c);
    return 0;
}

int32_t auto_focus_control_stereo(void* handle, AffwControlInput* in) {
    if (!handle || !in || !in->config) return 1;
    auto* c = static_cast<AffwStereoContext*>(handle);
    AffwContext& m = c->common;
    if (affw_reset_context_stereo(c, in) != 0) {
        AFFW_E("AFFW : Error reseting AFFW context.");
        return 1;
    }
    if (affw_config_modules_stereo(c, in) != 0) {
        AFFW_E("AFFW : Error configuring AFFW modules.");
        return 1;
    }
    flags_from_options(c);
    if (affw_calc_h3a_cfg(&m) != 0) {
        AFFW_E("AFFW : Error calculating H3A configuration.");
        return 1;
    }
    if (affw_calc_times(&m, in) != 0) {
        AFFW_E("AFFW : Error calculating AFFW times.");
        return 1;
    }
    if (affw_fill_control_output(&m, in) != 0) {
        AFFW_E("AFFW : Error outputting AFFW control.");
        return 1;
    }
    return 0;
}

int32_t auto_focus_process_stereo(void* handle, AffwStereoProcessInput* in, AffwResult* out) {
    if (!handle || !in || !out) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    auto* c = static_cast<AffwStereoContext*>(handle);
    AffwProcessInput& m = c->common.input;
    // The common part of the input; each camera's values go to its lens.
    m.winCount = in->winCount;
    m.paxelArea = in->paxelArea;
    m.frameNumber = in->frameNumber;
    memcpy(&m.faceEnable, &in->faceEnable, sizeof(AffwProcessInput) - offsetof(AffwProcessInput, faceEnable));
    AffwStereoFrame f{};
    f.frameNumber = in->frameNumber;
    for (uint32_t k = 0; k < AFFW_STEREO_LENSES; ++k) {
        f.statistics[k] = in->statistics[k];
        f.exposureTime[k] = in->exposureTime[k];
        f.analogGain[k] = in->analogGain[k];
    }
    f.timeSeconds[0] = in->leftSeconds;
    f.timeMicroseconds[0] = in->leftMicroseconds;
    f.timeSeconds[1] = in->rightSeconds;
    f.timeMicroseconds[1] = in->rightMicroseconds;
    return affw_frame_step_stereo(c, &f, out);
}

int32_t auto_focus_status_stereo(void* handle, AffwResult* status) {
    if (!handle || !status) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    affw_output_fill_stereo(static_cast<AffwStereoContext*>(handle), status);
    return 0;
}

const Cam3AFocusEntries AFFW_STEREO_PLUGIN_ENTRIES = {
    auto_focus_create_stereo, auto_focus_delete_stereo, auto_focus_control_stereo, process_slot,
    auto_focus_status_stereo, auto_focus_mknote,        auto_focus_store,          auto_focus_restore,
    auto_focus_query_entry,   auto_focus_version,
};

}  // extern "C"
