// The auto-focus plug-in's entries: create with its set-up, delete, control,
// process, status, maker note, store, restore, version and the query slot,
// and the plug-in table the 3A manager's connection takes.
#include <string.h>

#include "af_fw.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw"
#include "affw_trace.h"

namespace {

// Reads the fields without a null check, so create and control both test in->config before calling
// it.
void trace_geometry(const AffwConfig* g) {
    AFFW_I(affw_trace_fw, 3, "AFFW : active.height = %d", int(g->active.height));
    AFFW_I(affw_trace_fw, 3, "AFFW : active.width = %d", int(g->active.width));
    AFFW_I(affw_trace_fw, 3, "AFFW : active.top = %d", int(g->active.top));
    AFFW_I(affw_trace_fw, 3, "AFFW : active.left = %d", int(g->active.left));
    AFFW_I(affw_trace_fw, 3, "AFFW : full.height = %d", int(g->full.height));
    AFFW_I(affw_trace_fw, 3, "AFFW : full.width = %d", int(g->full.width));
    AFFW_I(affw_trace_fw, 3, "AFFW : full.top = %d", int(g->full.top));
    AFFW_I(affw_trace_fw, 3, "AFFW : full.left = %d", int(g->full.left));
    AFFW_I(affw_trace_fw, 3, "AFFW : pixel_clock = %d", int(g->pixelClock));
    AFFW_I(affw_trace_fw, 3, "AFFW : sensitivity = %d", int(g->sensitivity));
}

// Takes the pointer by reference and nulls it, so a second release through the same variable does
// nothing. The null test comes first, so the allocator is not called for a block that was never
// made.
void free_block(void*& p) {
    if (p) VKMM_OSAL_Free(p);
    p = nullptr;
}

// A T* cannot bind to free_block's void*&, so the address goes through a local void* and the
// caller's own pointer is nulled separately. No destructor runs, so this fits only plain data
// taken from VKMM_OSAL_Malloc.
template <typename T>
void free_typed(T*& p) {
    void* v = p;
    free_block(v);
    p = nullptr;
}

// Everything a context holds besides itself: the tuning arrays, the
// profiling buffer, the library memory, the filter copies, the paxel
// arrays, the calibration's table copies, the lens task with both
// mailboxes (when it runs), the debug files.
void release_all(AffwContext* c, bool lensRunning) {
    // Goes by the per-record read flags and clears them, so a second call does nothing.
    affw_release_dcc_content(c);
    affw_delete_trace_log(c);
    affw_free_modules(c);
    free_typed(c->own_positions);
    free_typed(c->own_mode_ranges);
    // Both callers pass true. A create that fails inside affw_init_modules has already undone the
    // lens control there and does not come through here.
    if (lensRunning) affw_deinit_hllc(c);
    affw_dump_flush(c);
    if (c->fv_file) {
        // The record is detached from the context first. Its data goes before the record itself,
        // because the only pointer to the data lives in the record.
        auto* f = c->fv_file;
        c->fv_file = nullptr;
        VKMM_OSAL_Free(f->data);
        VKMM_OSAL_Free(f);
    }
}

}  // namespace

extern "C" {

// These two are global, not part of AffwContext, so instances in the same program share them.
uint32_t affw_bracket_index = 0;
int32_t affw_bracket_base = 0;

// ---- create ------------------------------------------------------------------------------------

void affw_maker_note_reset(AffwContext* c) {
    AffwMakerNote& m = c->maker_note;
    // af_status is the one field carried over a reset. On a fresh context it is still zero here,
    // and affw_init_context then sets it to idle.
    const uint8_t status = m.af_status;
    m.reserved0 = 0;
    m.version = AFFW_VERSION;
    m.focus_mode = 0;
    m.final_position = 0;
    m.iterations = m.total_frames = m.skipped_frames = 0;
    m.zone_algorithm = 0;
    m.af_status = status;
    memset(m.reserved1, 0, sizeof m.reserved1);
    memset(m.iteration_records, 0, sizeof m.iteration_records);
}

// Used by the failure paths of affw_init_modules and by release_all. Pointers not yet allocated
// are null and are skipped, so it works on a half-built context.
void affw_free_modules(AffwContext* c) {
    if (!c) return;
    free_typed(c->af_library);
    free_typed(c->filters0);
    free_typed(c->filters1);
    free_typed(c->af_paxels);
    free_typed(c->caf_paxels);
    // The output record was handed back by af_search_configure and is not a block of its own, so
    // it is cleared rather than freed.
    c->af_output = nullptr;
}

// Builds the context's parts in order of dependence: library memory, lens control, tuning, trace
// log, filter copies, calibration, paxel arrays, search configuration. On failure it undoes its
// own work, so auto_focus_create has only the context block left to free.
int32_t affw_init_modules(AffwContext* c, const AffwCreateInput* in) {
    c->camera_id = uint32_t(uintptr_t(in->lensHal));
    c->lens_hal = in->lensHal;
    c->focus_mode = in->config->focusMode;
    affw_maker_note_reset(c);
    // The library states how much memory it needs and the plug-in owns the block;
    // af_search_configure later turns it into a working instance.
    c->af_library = static_cast<AfSearchInstance*>(VKMM_OSAL_Malloc(af_search_get_mem_size(), 0, 0, 0, nullptr));
    if (!c->af_library) {
        AFFW_E("AFFW Create: Can not allocate AFLIB context.");
        return 1;
    }
    memset(c->af_library, 0, af_search_get_mem_size());
    // Only the library memory exists at this point, so this failure does not go through the fuller
    // clean-up below, which would also stop lens control.
    if (affw_init_hllc(c) != 0) {
        AFFW_E("AFFW Create: Can not initialize HLLC.");
        affw_free_modules(c);
        return 1;
    }
    // Undoes every step from here on and passes its argument through, so a failing step can write
    // return fail(code). Steps not reached left null pointers or zero flags, which the releases
    // skip.
    auto fail = [&](int32_t r) {
        affw_release_dcc_content(c);
        affw_delete_trace_log(c);
        free_typed(c->own_positions);
        free_typed(c->own_mode_ranges);
        affw_deinit_hllc(c);
        affw_free_modules(c);
        return r;
    };
    // Must come before the trace log, filter copies and paxel arrays, which take their switches
    // and sizes from the tuning. Without servers the session is null and the defaults are loaded.
    // The result is not tested because the function returns 0 either way.
    affw_parse_dcc_content(c, in->servers ? in->servers->dccServer : nullptr);
    // The profiling buffer once the framework tuning says whether profiling
    // is on.
    if (affw_create_trace_log(c) != 0) {
        AFFW_E("AFFW Create: Can not Allocate Trace buffer");
        return fail(-1);
    }
    // Copies of the two filter tables.
    struct Table {
        const AffwAfFilter* from;
        uint32_t count;
        AffwAfFilter** to;
        uint32_t* toCount;
    } tables[2] = {{c->af_tuning.filters0, c->af_tuning.filters0_count, &c->filters0, &c->filters0_count},
                   {c->af_tuning.filters1, c->af_tuning.filters1_count, &c->filters1, &c->filters1_count}};
    // The context's count stays 0 until a copy is complete. An empty table gets no allocation, and
    // filter_record then falls back to the tuning's own list.
    for (Table& t : tables) {
        *t.toCount = 0;
        if (!t.count) continue;
        *t.to = static_cast<AffwAfFilter*>(VKMM_OSAL_Malloc(t.count * sizeof(AffwAfFilter), 0, 0, 0, nullptr));
        // The new block is already stored in the context, so fail releases it even when the source
        // list turns out to be null.
        if (!*t.to || !t.from) {
            AFFW_E("AFFW Create: Null pointer! %d", __LINE__);
            return fail(1);
        }
        memset(*t.to, 0, t.count * sizeof(AffwAfFilter));
        for (uint32_t i = 0; i < t.count; ++i) {
            memcpy((*t.to)[i].coefficients, t.from[i].coefficients, sizeof t.from[i].coefficients);
            (*t.to)[i].threshold = t.from[i].threshold;
            (*t.to)[i].value = t.from[i].value;
        }
        *t.toCount = t.count;
    }
    // Placed after the tuning is read and before affw_af_config_fill, so the lens tables copied
    // into the search configuration are the ones left after calibration.
    affw_eeprom_apply(c, in->servers ? in->servers->eepromServer : nullptr);
    // A tuned limit of 0 still gets one element, because the filter selection path of
    // affw_af_paxels_fill writes element 0 whatever the limit is.
    const uint32_t af = c->affw_tuning.max_af_paxels, caf = c->affw_tuning.max_caf_paxels;
    c->af_paxels = static_cast<AffwPaxel*>(VKMM_OSAL_Malloc((af ? af : 1) * sizeof(AffwPaxel), 0, 0, 0, nullptr));
    c->caf_paxels = static_cast<AffwPaxel*>(VKMM_OSAL_Malloc((caf ? caf : 1) * sizeof(AffwPaxel), 0, 0, 0, nullptr));
    if (!c->af_paxels || !c->caf_paxels) {
        AFFW_E("AFFW Create: Can not allocate memory %d", __LINE__);
        return fail(1);
    }
    memset(c->af_paxels, 0, (af ? af : 1) * sizeof(AffwPaxel));
    memset(c->caf_paxels, 0, (caf ? caf : 1) * sizeof(AffwPaxel));
    affw_af_config_fill(c, in->config);
    // Comes last because it reads the configuration just filled, and it hands back the output
    // pointer through the same structure.
    if (af_search_configure(c->af_library, &c->af_config) != 0) {
        AFFW_E("AFFW Create: Unsuccessful creation of AF library instance");
        return fail(1);
    }
    c->af_output = c->af_config.output;
    return 0;
}

// Needs the tuning that affw_init_modules has read, since the skip counter starts from it. There
// is no failing path.
int32_t affw_init_context(AffwContext* c, const AffwCreateInput* in) {
    const AffwConfig* g = in->config;
    c->skip_counter = c->affw_tuning.skip_count;
    c->flags = 0;
    // Only bit 0 of each priority word counts: 3 turns the flag on, 2 leaves it off.
    if (g->facePriority & 1) c->flags |= AFFW_FLAG_FACE;
    if (g->regionPriority & 1) c->flags |= AFFW_FLAG_REGION;
    c->focus_mode = g->focusMode;
    c->maker_note.af_status = AFFW_STATUS_IDLE;
    c->suspended = 1;
    c->state = AFFW_STATE_INITIALIZED;
    c->expected_reply = 0;
    c->filter_index = 0;
    for (int16_t& e : c->window_list) e = -1;
    c->lens_position = c->prev_lens_position = c->prev2_lens_position = 0;
    c->real_lens_position = c->prev_real_lens_position = 0;
    c->dump = nullptr;
    return 0;
}

// The mode test is needed here because affw_calc_h3a_cfg accepts any mode when the tuning supplies
// the geometry. The caller's H3A record is optional.
int32_t affw_fill_create_output(AffwContext* c, const AffwCreateInput* in) {
    if (c->focus_mode > AF_MODE_CONTINUOUS_EXTENDED) {
        AFFW_E("AFFW Create: Unexpected focus mode!");
        return 1;
    }
    if (affw_calc_h3a_cfg(c) != 0) return 1;
    if (in->h3a) affw_af_fill_output(c, in->h3a);
    return 0;
}

// On success the handle owns the context until auto_focus_delete. The geometry is traced before
// allocation, so it is logged even for a create that fails later.
int32_t auto_focus_create(void** handle, AffwCreateInput* in) {
    AFFW_I(affw_trace_fw, 3, "AFFW : ");
    if (!handle || !in || !in->config) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    trace_geometry(in->config);
    auto* c = static_cast<AffwContext*>(VKMM_OSAL_Malloc(sizeof(AffwContext), 0, 0, 0, nullptr));
    *handle = c;
    // The handle already holds the null result, so nothing is left to clear on this path.
    if (!c) {
        AFFW_E("AFFW : Can not allocate AFFW context.");
        return 1;
    }
    memset(c, 0, sizeof *c);
    if (in->servers) memcpy(c->camera_name, in->servers->cameraName, sizeof c->camera_name);
    // The name is copied at full array length and may arrive without a terminator, so the last
    // byte is forced to zero.
    c->camera_name[sizeof c->camera_name - 1] = 0;
    // A failed create leaves nothing: the lens task stopped, its mailboxes
    // released, every array and the context freed, the handle cleared.
    auto fail = [&](const char* why, bool full) {
        if (full) release_all(c, true);
        VKMM_OSAL_Free(c);
        *handle = nullptr;
        AFFW_E("%s", why);
        return 1;
    };
    // Passes false because affw_init_modules has already undone its steps; a full release would
    // stop the lens control a second time. The two later steps pass true, since by then everything
    // is running.
    if (affw_init_modules(c, in) != 0) return fail("AFFW : Error initializing AFFW modules", false);
    if (affw_init_context(c, in) != 0) return fail("AFFW : Error initializing AFFW context", true);
    if (affw_fill_create_output(c, in) != 0) return fail("AFFW : Error preparing AFFW create output", true);
    AFFW_I(affw_trace_fw, 3, "AFFW : Exit %s", "ok");
    return 0;
}

// Frees the context itself, so the instance pointer is dead afterwards. The caller's handle
// variable is not reachable from here and keeps its old value.
int32_t auto_focus_delete(void* instance) {
    if (!instance) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    auto* c = static_cast<AffwContext*>(instance);
    release_all(c, true);
    VKMM_OSAL_Free(c);
    return 0;
}

// ---- control and process -----------------------------------------------------------------------

int32_t auto_focus_control(void* instance, AffwControlInput* in) {
    AFFW_I(affw_trace_fw, 3, "AFFW : ");
    if (!instance || !in || !in->config) {
        AFFW_I(affw_trace_fw, 3, "AFFW : Exit %s", "fail");
        return 1;
    }
    auto* c = static_cast<AffwContext*>(instance);
    trace_geometry(in->config);
    struct Step {
        int32_t (*run)(AffwContext*, const AffwControlInput*);
        const char* error;
    };
    // Steps run from top to bottom and the first failure ends the call, leaving the changes of
    // earlier steps in place. The lambda only adapts affw_calc_h3a_cfg, which takes no control
    // input, to the common signature.
    static const Step steps[] = {
        {affw_reset_context, "AFFW : Error reseting AFFW context."},
        {affw_config_modules, "AFFW : Error configuring AFFW modules."},
        {[](AffwContext* x, const AffwControlInput*) { return affw_calc_h3a_cfg(x); },
         "AFFW : Error calculating H3A configuration."},
        {affw_calc_times, "AFFW : Error calculating AFFW times."},
        {affw_fill_control_output, "AFFW : Error outputting AFFW control."},
    };
    for (const Step& s : steps) {
        if (s.run(c, in) != 0) {
            AFFW_E("%s", s.error);
            AFFW_I(affw_trace_fw, 3, "AFFW : Exit %s", "fail");
            return 1;
        }
    }
    AFFW_I(affw_trace_fw, 3, "AFFW : Exit %s", "ok");
    return 0;
}

int32_t auto_focus_process(void* instance, AffwProcessInput* in, AffwResult* out) {
    AFFW_I(affw_trace_fw, 3, "AFFW : ");
    if (!instance || !in || !out) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    auto* c = static_cast<AffwContext*>(instance);
    // Copied by value because the frame code edits its input: object_count zeroes disabled lists
    // and affw_af_fill_win_rect rescales rectangles. The caller's record stays as it was, but the
    // statistics it points to must remain valid during the call.
    c->input = *in;
    return affw_frame_step(c, out);
}

int32_t auto_focus_status(void* instance, AffwResult* status) {
    if (!instance || !status) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    // Reports from the context's present state without running a frame step.
    affw_output_fill(static_cast<AffwContext*>(instance), status);
    return 0;
}

// ---- the small entries -------------------------------------------------------------------------

int32_t auto_focus_mknote(void* instance, void* buffer, uint32_t size) {
    if (!instance || !buffer) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    const auto* c = static_cast<const AffwContext*>(instance);
    // Copies the smaller of the two sizes: a short buffer gets a truncated note, and a longer one
    // keeps its old bytes past AFFW_MAKER_NOTE_SIZE.
    memcpy(buffer, &c->maker_note, size < AFFW_MAKER_NOTE_SIZE ? size : AFFW_MAKER_NOTE_SIZE);
    return 0;
}

int32_t auto_focus_store(void* instance, void* record) {
    if (!instance || !record) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    AFFW_I(affw_trace_fw, 2, "AFFW : Not implemented yet !!!");
    return 0;
}

int32_t auto_focus_restore(void* instance, void* record) {
    if (!instance || !record) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    AFFW_I(affw_trace_fw, 2, "AFFW : Not implemented yet !!!");
    return 0;
}

int32_t auto_focus_version(Cam3AAlgVersion* v) {
    if (!v) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    v->frameworkType = 2;
    v->supplier = 0;
    v->version = AFFW_VERSION;
    return 0;
}

// Adapts the manager's query layout to auto_focus_query. The answer is written only after that
// call succeeds, so a failed query leaves it untouched.
int32_t auto_focus_query_entry(void* instance, AffwQueryRequest* request, AffwQueryAnswer* answer) {
    if (!instance || !request || !answer) {
        AFFW_E("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    // Bit 0 of the options asks for the face setup: options 3 gives 1, options 2 gives 0.
    AffwQueryInput q{request->mode, uint8_t(request->options & 1)};
    AffwH3aQuery r;
    memset(&r, 0, sizeof r);
    if (auto_focus_query(instance, &q, &r) != 0) return 1;
    answer->hCount = r.paxels_across;
    answer->vCount = r.paxels_down;
    answer->hSize = r.area_width;
    answer->vSize = r.area_height;
    answer->firstSwitch = r.option1;
    answer->mode = r.option2;
    answer->value = r.option_word;
    answer->secondSwitch = r.option3;
    // The two copies below fill filterTuning exactly, first the IIR blocks, then the FIR blocks. A
    // change in either block size stops the build here instead of overrunning the answer.
    static_assert(sizeof r.iir + sizeof r.fir == sizeof answer->filterTuning, "the filter words");
    memcpy(answer->filterTuning, r.iir, sizeof r.iir);
    // The offset is divided by 4 because the pointer advances in 32-bit words, not bytes.
    memcpy(answer->filterTuning + sizeof r.iir / 4, r.fir, sizeof r.fir);
    return 0;
}

// Initialised by position, so the order must follow the members of Cam3AFocusEntries. Store and
// restore have the same signature, and swapping them would compile without complaint.
const Cam3AFocusEntries AFFW_PLUGIN_ENTRIES = {
    auto_focus_create,  auto_focus_delete, auto_focus_control, auto_focus_process,     auto_focus_status,
    auto_focus_mknote,  auto_focus_store,  auto_focus_restore, auto_focus_query_entry, auto_focus_version,
};

}  // extern "C"
