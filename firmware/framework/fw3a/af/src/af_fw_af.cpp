// The auto-focus plug-in's search configuration, frame step, statistics
// input, H3A configuration, query and tuning step.
#include "af_fw_af.h"

#include <string.h>

#include "dcc_decode.h"
#include "dcc_session.h"
#include "vkmm_osal_trace.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/af/src/af_fw_af"
#define AFFW_GROUP VKMM_OSAL_TRACEGRP_CAM3A
#define AFFW_ERR(fmt, ...) VKMM_OSAL_TRACE_ERR(AFFW_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__)
// Prints only when the given bit of the trace word is set. The do-while form makes it one
// statement, so it can stand in an unbraced if, and __VA_OPT__ drops the comma when there are no
// arguments.
#define AFFW_INF(word, bit, fmt, ...)                                                  \
    do {                                                                                 \
        if ((word) & (1u << (bit))) VKMM_OSAL_TRACE_INF(AFFW_GROUP, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

extern "C" {
// The start value 7 sets bits 0 to 2. The missing sensor mode notice at bit 2 is therefore printed
// by default, while messages at bit 3 and above stay silent until their bit is set. AFFW_ERR does
// not look at these words.
uint32_t affw_trace_af = 7;
uint32_t affw_trace_control = 7;
uint32_t affw_trace_fw = 7;
uint32_t affw_trace_dcc = 7;
}

namespace {

// One active kind of object is enough. The answer selects the geometry, the filter pair and the
// focus value shift, so these three change together.
bool objects_active(const AffwContext* c) { return (c->flags & (AFFW_FLAG_FACE | AFFW_FLAG_REGION)) != 0; }

// The filter records: the context's copies when the plug-in made them,
// else the tuning's lists.
const AffwAfFilter* filter_record(const AffwContext* c, int table, uint32_t index) {
    // List and count must come from the same source. Taking the count of one with the list of the
    // other could let an index run past the end.
    const AffwAfFilter* list = table == 0 ? (c->filters0 ? c->filters0 : c->af_tuning.filters0)
                                          : (c->filters1 ? c->filters1 : c->af_tuning.filters1);
    uint32_t count = table == 0 ? (c->filters0 ? c->filters0_count : c->af_tuning.filters0_count)
                                : (c->filters1 ? c->filters1_count : c->af_tuning.filters1_count);
    // A missing list or an index past the end gives null. fill_blocks turns that into zero values,
    // and affw_af_copy_sen_data skips the slot.
    return list && index < count ? &list[index] : nullptr;
}

// affw_af_fill_output sends these four values, and affw_af_paxels_fill uses the two counts to turn
// a paxel number into a row and column.
void set_geometry(AffwContext* c, uint16_t width, uint16_t height, uint16_t across, uint16_t down) {
    c->h3a.area_width = width;
    c->h3a.area_height = height;
    c->h3a.paxels_across = across;
    c->h3a.paxels_down = down;
}

// The filter blocks of the configuration and the query (pair 0 or 2).
template <typename Out>
void fill_blocks(const AffwContext* c, Out* out, uint32_t pair, bool fields, const char* tag) {
    const dcc_affw& t = c->affw_tuning;
    // Records are used in pairs, 0 and 1 without objects, 2 and 3 with them, the higher one first.
    // For pair 2 the four blocks take records 3, 3, 2, 2 from tables 0, 1, 0, 1.
    for (int b = 0; b < 4; ++b) {
        // b: filter 1 of record pair+1, filter 2 of pair+1, filter 1 of pair, filter 2 of pair.
        uint32_t rec = pair + (b < 2 ? 1 : 0);
        int table = b % 2;
        const AffwAfFilter* f = filter_record(c, table, rec);
        AffwH3aIir& iir = out->iir[b];
        AffwH3aFir& fir = out->fir[b];
        iir.threshold = f ? f->threshold : 0;
        fir.threshold = f ? f->threshold : 0;
        // Only the query asks for these two members; the configuration passes false and leaves
        // them as they were.
        if (fields) {
            iir.field = f ? f->iir : 0;
            fir.field = f ? f->fir : 0;
        }
        for (uint32_t k = 0; k < 11; ++k) {
            int32_t v = 0;
            if (t.filt_select_enable == 1) {
                // The test filters lie end to end, 11 words each, so filter_index 2 reads words 22
                // to 32. In this mode the four blocks receive the same coefficients, while the
                // thresholds still come from the filter records. Words past the end of the list
                // read as 0.
                uint32_t at = c->filter_index * 11u + k;
                v = t.test_filters && at < t.test_filters_count ? t.test_filters[at] : 0;
            } else if (f) {
                v = f->coefficients[k];
            }
            iir.coefficients[k] = v;
            AFFW_INF(affw_trace_af, 7, "%s H3A coef_f_%d[%ld]-> %ld", tag, table, long(k), long(v));
        }
        // The FIR coefficients are fixed at 1 whatever the tuning holds; only the threshold of
        // that filter is tuned.
        for (int k = 0; k < 5; ++k) fir.coefficients[k] = 1;
    }
}

// A template because the configuration and the query use different output types with the same
// member names, which keeps both answers in step.
template <typename Out>
void fill_options(const AffwContext* c, Out* out) {
    const dcc_affw& t = c->affw_tuning;
    out->option1 = uint8_t(t.h3a_option1);
    out->option2 = t.h3a_option2;
    out->option_word = t.h3a_option_word;
    out->option3 = uint8_t(t.h3a_option3);
}

}  // namespace

extern "C" {

// ---- search configuration -------------------------------------------------------------------

void affw_copy_prm_data(AfSearchParams* d, const AffwAfSearchTuningParams* s) {
    // Each parameter has two entries. For the focus value shift, affw_af_paxels_fill takes entry 0
    // with objects active and entry 1 without. Source and destination are different types, so the
    // copy goes field by field, and a new parameter reaches the library only once it has a line
    // here.
    for (int i = 0; i < 2; ++i) {
        d->reserved1[i] = s->reserved1[i];
        d->drop_percent[i] = s->drop_percent[i];
        d->drop_count_limit[i] = s->drop_count_limit[i];
        d->rise_percent[i] = s->rise_percent[i];
        d->reserved2[i] = s->reserved2[i];
        d->step_dec_percent[i] = s->step_dec_percent[i];
        d->no_rise_limit[i] = s->no_rise_limit[i];
        d->fine_step_percent[i] = s->fine_step_percent[i];
        d->big_step_mult[i] = s->big_step_mult[i];
        d->big_step_mult_after[i] = s->big_step_mult_after[i];
        d->coarse_step_div[i] = s->coarse_step_div[i];
        d->switch_point_div[i] = s->switch_point_div[i];
        d->fine_step_percent_after[i] = s->fine_step_percent_after[i];
        d->step_dec_percent_after[i] = s->step_dec_percent_after[i];
        d->reserved3[i] = s->step_dec_percent_after[i];
        d->min_contrast_percent[i] = s->min_contrast_percent[i];
        d->min_drop_product[i] = s->min_drop_product[i];
        d->reserved4[i] = s->reserved4[i];
        d->rank_key[i] = s->rank_key[i];
        d->rank_order[i] = s->rank_order[i];
        d->reserved_bytes[i] = s->reserved_bytes[i];
        d->hg_threshold[i] = s->hg_threshold[i];
        d->hg_drop_percent[i] = s->hg_drop_percent[i];
        d->hg_drop_count_limit[i] = s->hg_drop_count_limit[i];
        d->hg_rise_percent[i] = s->hg_rise_percent[i];
        d->hg_no_rise_limit[i] = s->hg_no_rise_limit[i];
        d->hg_min_contrast_percent[i] = s->hg_min_contrast_percent[i];
        d->hg_min_drop_product[i] = s->hg_min_drop_product[i];
        d->reserved5[i] = s->reserved5[i];
        d->fv_shift[i] = s->fv_shift[i];
        d->scene_threshold[i] = s->scene_threshold[i];
        d->scene_frames[i] = s->scene_frames[i];
        d->scene_history[i] = s->scene_history[i];
    }
    AFFW_INF(affw_trace_af, 3, "AFFW AF: Exit OK");
}

// Overwrites the context's filter copies with those tuned for the current sensor mode, or with the
// default filters if none fits. The tuning's own lists are only read, so a later mode change can
// still go back to the defaults.
void affw_af_update_tuning(AffwContext* c) {
    const AffwAfTuning& t = c->af_tuning;
    for (uint32_t i = 0; t.sensor_modes && i < t.sensor_modes_count; ++i) {
        const AffwAfSensorMode& m = t.sensor_modes[i];
        const Cam3ARect32& full = c->sensor.full;
        // The full rectangle and the pixel clock must be equal exactly; a difference of one in any
        // of the five values passes the entry over. The first matching entry decides.
        if (m.full[0] != full.left || m.full[1] != full.top || m.full[2] != full.width || m.full[3] != full.height ||
            m.pixel_clock != c->sensor.pixel_clock)
            continue;
        // Both counts are checked before anything is written, so a mismatch never leaves one table
        // replaced and the other not. The break leads to the default filters below.
        if (m.filters0_count != c->filters0_count) {
            AFFW_ERR("AFFW AF: Mismatch in AF filter 0 tuning size!");
            break;
        }
        if (m.filters1_count != c->filters1_count) {
            AFFW_ERR("AFFW AF: Mismatch in AF filter 1 tuning size!");
            break;
        }
        for (int table = 0; table < 2; ++table) {
            AffwAfFilter* dst = table == 0 ? c->filters0 : c->filters1;
            const AffwAfSensorFilter* src = table == 0 ? m.filters0 : m.filters1;
            uint32_t n = table == 0 ? c->filters0_count : c->filters1_count;
            for (uint32_t k = 0; dst && src && k < n; ++k) {
                // The sensor mode entries have another type than the context's filters, so the
                // fields are moved one by one, with the threshold taken from the third element of
                // values2.
                memcpy(dst[k].coefficients, src[k].coefficients, sizeof dst[k].coefficients);
                dst[k].threshold = src[k].values2[2];
                dst[k].value = src[k].value;
            }
        }
        // Leaves before the default section, which would overwrite the filters just installed.
        return;
    }
    AFFW_INF(affw_trace_af, 2, "AFFW AF: No corresponding sensor mode found in DCC AF tuning!");
    AFFW_INF(affw_trace_af, 2, "AFFW AF: Applying default AF tuning!");
    for (int table = 0; table < 2; ++table) {
        AffwAfFilter* dst = table == 0 ? c->filters0 : c->filters1;
        const AffwAfFilter* src = table == 0 ? t.filters0 : t.filters1;
        uint32_t n = table == 0 ? c->filters0_count : c->filters1_count;
        uint32_t have = table == 0 ? t.filters0_count : t.filters1_count;
        // Limited to the shorter of the two lists: with 4 copies and 2 defaults, the first 2 are
        // replaced and the other 2 keep their values. The pointer comparison avoids a memcpy onto
        // itself.
        if (dst && src && dst != src) memcpy(dst, src, sizeof *dst * (n < have ? n : have));
    }
}

// Moves the filters now in force into the sensor part of the search configuration. The library
// does not see them until the next af_search_configure.
int32_t affw_af_copy_sen_data(AffwContext* c) {
    AfSearchSensorData& d = c->af_config.sensor;
    uint32_t n0 = c->filters0 ? c->filters0_count : c->af_tuning.filters0_count;
    uint32_t n1 = c->filters1 ? c->filters1_count : c->af_tuning.filters1_count;
    // The library's arrays have four slots per table. The test comes before the first write, so a
    // refused call leaves the earlier sensor data whole.
    if (n0 > 4 || n1 > 4) {
        AFFW_ERR("AFFW AF: Mismatch in array sizes!%d %s() %s", __LINE__, __func__, VKMM_OSAL_TRACE_FILE);
        AFFW_INF(affw_trace_af, 3, "AFFW AF: Exit FAIL");
        return 1;
    }
    d.values[0] = c->af_tuning.sensor_values[0];
    d.values[1] = c->af_tuning.sensor_values[1];
    for (uint32_t k = 0; k < 4; ++k) {
        for (int table = 0; table < 2; ++table) {
            const AffwAfFilter* f = filter_record(c, table, k);
            // Tables may hold fewer than four records; slots without one keep what the
            // configuration held before.
            if (!f) continue;
            AfSearchFilter& o = table == 0 ? d.filters0[k] : d.filters1[k];
            memcpy(o.coefficients, f->coefficients, sizeof o.coefficients);
            o.scalar = f->threshold;
            o.value = f->value;
        }
    }
    return 0;
}

int32_t affw_af_copy_ld_data(AffwContext* c) {
    const AffwAfTuning& t = c->af_tuning;
    AfSearchLensData& d = c->af_config.lens;
    // These limits are the sizes of the fixed arrays written below. As the test comes first, a
    // refused call changes nothing in the lens data.
    if (t.mode_ranges_count > 10 || t.positions_count > AF_SEARCH_POSITIONS) {
        AFFW_ERR("AFFW AF: Error copying lens data!%d %s() %s", __LINE__, __func__, VKMM_OSAL_TRACE_FILE);
        AFFW_INF(affw_trace_af, 3, "AFFW AF: Exit FAIL");
        return 1;
    }
    d.min_pos = t.lens_min;
    d.max_pos = t.lens_max;
    d.infinity = t.infinity;
    d.macro = t.macro;
    // The loop conditions accept a null list whatever its count says. Rows and positions past the
    // count keep their earlier contents.
    for (uint32_t i = 0; t.mode_ranges && i < t.mode_ranges_count; ++i) d.rows[i] = t.mode_ranges[i];
    for (uint32_t i = 0; t.positions && i < t.positions_count; ++i) d.positions[i] = t.positions[i];
    return 0;
}

// Gathers mode, filters, lens range and search limits into af_config, but does not hand them over:
// the caller must follow with af_search_configure. A null config is accepted and gives zero for
// the zone weights and the manual position.
void affw_af_config_fill(AffwContext* c, const Cam3AFocusConfig* config) {
    AfSearchConfig& a = c->af_config;
    uint8_t mode = c->focus_mode;
    // Modes up to manual have the same numbers on both sides. Continuous and continuous normal
    // share library mode 7, the extended one becomes 8, and an unknown mode is logged and falls
    // back to 0.
    if (mode <= AF_MODE_MANUAL) a.mode = mode;
    else if (mode == AF_MODE_CONTINUOUS || mode == AF_MODE_CONTINUOUS_NORMAL) a.mode = 7;
    else if (mode == AF_MODE_CONTINUOUS_EXTENDED) a.mode = 8;
    else {
        AFFW_ERR("AFFW AF: !!!Unexpected focus mode!!!");
        a.mode = 0;
    }
    // Must run before affw_af_copy_sen_data, which reads the filter copies this may replace;
    // otherwise the library would be given the previous mode's filters.
    if (c->affw_tuning.af_tuning_update == 1) affw_af_update_tuning(c);
    a.zone_weights = config ? config->spotWeighting : 0;
    // Picks the variant without zone selection. affw_af_object_config later changes it to the
    // matching ZS type, which stays until this function sets it again.
    a.search_type = c->affw_tuning.sweep_select ? AF_SEARCH_TYPE_GS : AF_SEARCH_TYPE_MRS;
    a.manual_percent = config ? config->manualPosition : 0;
    // The starting grid is the same 15 by 15 that affw_calc_h3a_cfg uses as its fixed geometry.
    // affw_af_update_h3a_grid replaces it with the counts that arrive with a frame.
    a.paxels_across = 15;
    a.paxels_down = 15;
    affw_af_copy_sen_data(c);
    affw_af_copy_ld_data(c);
    affw_copy_prm_data(&a.params, &c->af_tuning.params);
}

// ---- the frame step ---------------------------------------------------------------------------

int32_t affw_af_update_h3a_grid(AffwContext* c) {
    // The grid follows the counts delivered with the statistics, not those requested in c->h3a, so
    // the library divides the paxels as they were actually measured.
    c->af_config.paxels_across = c->input.h3aCountX;
    c->af_config.paxels_down = c->input.h3aCountY;
    if (af_search_configure(c->af_library, &c->af_config) != 0) {
        c->state = AFFW_STATE_FAIL;
        AFFW_ERR("AFFW AF: Unsuccessful AF paxel grid configuration!");
        return 1;
    }
    // Each successful configure hands back the output pointer again, so the context's copy is
    // renewed every time. On failure the old one is kept and the state shows the error.
    c->af_output = c->af_config.output;
    return 0;
}

namespace {
// The counts of disabled lists are 0; the sum of the two that remain.
uint32_t object_count(AffwContext* c) {
    // Changes the stored input as well as counting: later loops over faces and regions then skip a
    // disabled list by themselves. With the face flag clear, 3 faces and 2 regions give 2.
    // Repeating the call gives the same result.
    if (!(c->flags & AFFW_FLAG_FACE)) c->input.faceNum = 0;
    if (!(c->flags & AFFW_FLAG_REGION)) c->input.regionNum = 0;
    return c->input.faceNum + c->input.regionNum;
}
}  // namespace

// Switches the library to a zone selecting search for the frame's faces and regions. It runs after
// the grid has been configured and sends the same af_config again with the new search type.
int32_t affw_af_object_config(AffwContext* c) {
    uint32_t count = object_count(c);
    // Up to 35 objects are supported. With more, the rectangles, the search type and the library
    // are left alone and 0 is returned, because falling back to the central zone does not count as
    // a failure.
    if (count >= 36) {
        AFFW_ERR("AFFW AF: Unsupported AF objects number! %d", int(count));
        AFFW_ERR("AFFW AF: Selecting central zone!");
        return 0;
    }
    // The rectangles are rescaled in place inside c->input, so affw_af_algo_lib_exec passes on the
    // scaled values when it builds its window list afterwards.
    for (uint32_t i = 0; i < c->input.faceNum; ++i) affw_af_fill_win_rect(c, &c->input.faces[i]);
    for (uint32_t i = 0; i < c->input.regionNum; ++i) affw_af_fill_win_rect(c, &c->input.regions[i]);
    c->af_config.search_type = c->affw_tuning.sweep_select ? AF_SEARCH_TYPE_GS_ZS : AF_SEARCH_TYPE_MRS_ZS;
    if (af_search_configure(c->af_library, &c->af_config) != 0) {
        c->state = AFFW_STATE_FAIL;
        AFFW_ERR("AFFW AF: Unsuccessful AF object configuration!");
        return 1;
    }
    c->af_output = c->af_config.output;
    return 0;
}

// Runs one search step: applies a pending reconfiguration, packs lens position, paxels, object
// windows and exposure data for the library, and lets it process them. The result is read through
// c->af_output, which belongs to the library's configuration.
int32_t affw_af_algo_lib_exec(AffwContext* c) {
    // The flag is a one-time request. Clearing it keeps the library from being reconfigured on
    // each frame. The grid goes first, so that the object configuration is sent with the new paxel
    // counts.
    if (c->flags & AFFW_FLAG_CONTROLLED) {
        affw_af_update_h3a_grid(c);
        if (objects_active(c)) affw_af_object_config(c);
        c->flags &= ~AFFW_FLAG_CONTROLLED;
    }
    AfSearchFrameInput in;
    memset(&in, 0, sizeof in);
    // With the timing flag set the search is given real_lens_position, otherwise lens_position.
    in.lens_position = (c->flags & AFFW_FLAG_TIMING) ? c->real_lens_position : c->lens_position;
    in.paxels = c->af_paxels;
    // At most 35 rectangles: a larger sum takes the library's central-zone path.
    uint32_t count = object_count(c);
    if (count > AF_SEARCH_MAX_WINDOWS) {
        // The window array is left zeroed here, since it has no room for more than the limit; the
        // count alone tells the library.
        in.window_count = 36;
    } else {
        in.window_count = uint16_t(count);
        uint32_t k = 0;
        // Faces are packed first and regions follow without a gap, so 2 faces and 1 region fill
        // windows 0, 1 and 2. The shared index k stays within the array because the count was
        // tested above.
        auto put = [&](const AffwRect& r) {
            in.windows[k].left = int16_t(r.left);
            in.windows[k].top = int16_t(r.top);
            in.windows[k].width = int16_t(r.width);
            in.windows[k].height = int16_t(r.height);
            ++k;
        };
        for (uint32_t i = 0; i < c->input.faceNum; ++i) put(c->input.faces[i]);
        for (uint32_t i = 0; i < c->input.regionNum; ++i) put(c->input.regions[i]);
    }
    in.paxel_pixels = c->input.paxelArea;
    in.analog_gain = c->input.analogGain;
    in.exposure_time = c->input.exposureTime;
    if (c->affw_tuning.af_enable == 1) {
        if (af_search_process(c->af_library, &in) != 0) {
            AFFW_ERR("AFFW AF: Unsuccessful process in AF algorithm");
            return 1;
        }
        return 0;
    }
    // With the search switched off by tuning, the output is made to look like a finished,
    // successful search with a home move, and the forced end flag records that the library did not
    // produce it. The pointer test covers a context without an output record.
    AfSearchOutput* o = c->af_output;
    if (o) {
        o->move_kind = AF_HOME;
        o->finished = 1;
        o->success = 1;
    }
    c->flags |= AFFW_FLAG_FORCED_END;
    return 0;
}

// ---- statistics input -------------------------------------------------------------------------

int32_t affw_af_paxels_fill(AffwContext* c) {
    const AffwProcessInput& in = c->input;
    const dcc_affw& t = c->affw_tuning;
    AFFW_INF(affw_trace_af, 5, "AFFW AF: input->win_count = %d", int(in.winCount));
    AFFW_INF(affw_trace_af, 5, "AFFW AF: context->dcc.dcc_affw.max_af_paxels = %d", int(t.max_af_paxels));
    // The count is checked in every mode.
    if (in.winCount > t.max_af_paxels || !c->af_paxels || (in.winCount && !in.statistics)) {
        // A count of 0 with no statistics address is accepted as an empty frame. The upper limit
        // matters because af_paxels was allocated from the same max_af_paxels.
        AFFW_ERR("AFFW AF: Bad H3A window number!");
        return 1;
    }
    // The input carries the statistics address as an integer, so it is turned back into a byte
    // pointer; each paxel then starts AFFW_H3A_PAXEL_BYTES after the one before.
    const uint8_t* stats = reinterpret_cast<const uint8_t*>(uintptr_t(in.statistics));
    auto word = [&](uint32_t p, uint32_t w) {
        uint32_t v;
        // memcpy reads the word without needing the buffer to be aligned or to hold objects of
        // type uint32_t.
        memcpy(&v, stats + size_t(p) * AFFW_H3A_PAXEL_BYTES + 4 * w, 4);
        return v;
    };
    // In normal operation the first three words of each paxel are taken over unchanged. Elements
    // past winCount keep what an earlier frame left.
    if (t.filt_select_enable != 1) {
        for (uint32_t p = 0; p < in.winCount; ++p) {
            c->af_paxels[p].green_sum = word(p, 0);
            c->af_paxels[p].fv_sum_1 = word(p, 1);
            c->af_paxels[p].fv_sum_2 = word(p, 2);
        }
        return 0;
    }
    // Filter selection: the centre 2 x 2 and the whole frame, from filter 1.
    uint32_t k = c->af_tuning.params.fv_shift[objects_active(c) ? 0 : 1];
    // Shifting a 32-bit value by 32 or more is undefined in C++, so larger tuned shifts are held
    // at 31.
    if (k >= 32) k = 31;
    // Each factor is widened before the multiplication, since the product can exceed 32 bits. With
    // a shift of 4, 65536 becomes 4096 and its square is 16777216.
    auto sq = [k](uint32_t v) { return uint64_t(v >> k) * uint64_t(v >> k); };
    uint32_t across = c->h3a.paxels_across, down = c->h3a.paxels_down;
    uint64_t centre = 0, all = 0;
    for (uint32_t p = 0; p < in.winCount; ++p) {
        uint64_t v = sq(word(p, 1));
        all += v;
        // Paxels are numbered row by row. A zero width would divide by zero, so it puts every
        // paxel at row 0, column 0.
        uint32_t r = across ? p / across : 0, col = across ? p % across : 0;
        // For a 15 by 15 grid the halves are 7, so rows 6 and 7 and columns 6 and 7 count: paxels
        // 96, 97, 111 and 112.
        if ((r + 1 == down / 2 || r == down / 2) && (col + 1 == across / 2 || col == across / 2)) centre += v;
    }
    c->af_paxels[0].green_sum = 0;
    // The totals are gathered in 64 bits and held at the 32-bit maximum on storing, as a plain
    // cast would wrap and make a very sharp frame look blurred. The centre goes to the first sum,
    // the whole frame to the second.
    c->af_paxels[0].fv_sum_1 = centre > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(centre);
    c->af_paxels[0].fv_sum_2 = all > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(all);
    // Element 1 exists only with a limit of 2 or more, while element 0 is there even for a limit
    // of 0.
    if (t.max_af_paxels >= 2) c->af_paxels[1].green_sum = 0;
    return 0;
}

// Maps an object rectangle from the coordinates of the AF area to a scale where 255 is the full
// width or height. The input is overwritten, so a second call on the same rectangle would scale it
// again.
void affw_af_fill_win_rect(AffwContext* c, AffwRect* r) {
    const AffwProcessInput& in = c->input;
    AFFW_INF(affw_trace_af, 15, "=====================");
    AFFW_INF(affw_trace_af, 15, "AFFW AF: Object left: %d", int(r->left));
    AFFW_INF(affw_trace_af, 15, "AFFW AF: Object top: %d", int(r->top));
    AFFW_INF(affw_trace_af, 15, "AFFW AF: Object width: %d", int(r->width));
    AFFW_INF(affw_trace_af, 15, "AFFW AF: Object height: %d", int(r->height));
    if (in.winWidth == 0 || in.winHeight == 0) return;  // no AF area to map into
    // The area's start is cast to signed so that an object beginning above or left of it gives a
    // negative result instead of a huge unsigned one. For an area starting at 100 and 510 wide,
    // left 300 becomes 200 * 255 / 510 = 100, and width 102 becomes 51.
    r->top = (r->top - int32_t(in.winStartY)) * 255 / int32_t(in.winHeight);
    r->left = (r->left - int32_t(in.winStartX)) * 255 / int32_t(in.winWidth);
    r->height = int32_t(uint32_t(r->height) * 255u / in.winHeight);
    r->width = int32_t(uint32_t(r->width) * 255u / in.winWidth);
    AFFW_INF(affw_trace_af, 15, "AFFW AF: AF left: %d", int(r->left));
    AFFW_INF(affw_trace_af, 15, "AFFW AF: AF top: %d", int(r->top));
    AFFW_INF(affw_trace_af, 15, "AFFW AF: AF width: %d", int(r->width));
    AFFW_INF(affw_trace_af, 15, "AFFW AF: AF height: %d", int(r->height));
    AFFW_INF(affw_trace_af, 15, "=====================");
}

// ---- H3A configuration ---------------------------------------------------------------------

int32_t affw_calc_h3a_cfg(AffwContext* c) {
    // Chooses the paxel geometry by falling priority: filter selection, active objects, tuned
    // geometry, then the fixed one. Create and control both call it before they write their
    // output, because affw_af_fill_output only copies what is left in c->h3a.
    const dcc_affw& t = c->affw_tuning;
    if (t.filt_select_enable == 1) {
        set_geometry(c, t.area_width, t.area_height, t.paxels_across, t.paxels_down);
        return 0;
    }
    // Tested ahead of geometry_enable, so with faces or regions active the ft_ values apply even
    // when the general tuned geometry is switched on.
    if (objects_active(c)) {
        AFFW_INF(affw_trace_control, 4, "AFFW Control: Outputting face tracking H3A configuration.");
        set_geometry(c, t.ft_area_width, t.ft_area_height, t.ft_paxels_across, t.ft_paxels_down);
        return 0;
    }
    AFFW_INF(affw_trace_control, 4, "AFFW Control: Outputting non face tracking H3A configuration.");
    if (t.geometry_enable == 1) {
        set_geometry(c, t.area_width, t.area_height, t.paxels_across, t.paxels_down);
        return 0;
    }
    if (c->focus_mode <= AF_MODE_CONTINUOUS_EXTENDED) {
        set_geometry(c, 204, 204, 15, 15);
        return 0;
    }
    // No geometry is written on this path, so c->h3a keeps its earlier contents and the caller
    // stops on the error.
    AFFW_ERR("AFFW Control: Unexpected focus mode!");
    return 1;
}

// Writes the chosen geometry, time limit, options and filters into the caller's H3A record.
// affw_calc_h3a_cfg must have run first, and the filter pair follows the same object flags that it
// tests.
void affw_af_fill_output(AffwContext* c, AffwH3aConfig* record) {
    // Words the fill does not write keep what the caller's record held.
    AffwH3aWords words;
    // The record is edited through a local copy with named members and copied back whole, which
    // avoids accessing it through a pointer of another type.
    memcpy(&words, record, sizeof words);
    AffwH3aWords* out = &words;
    out->paxels_across = c->h3a.paxels_across;
    out->paxels_down = c->h3a.paxels_down;
    out->area_width = c->h3a.area_width;
    out->area_height = c->h3a.area_height;
    out->time_limit = c->af_time_limit;
    fill_options(c, out);
    fill_blocks(c, out, objects_active(c) ? 2 : 0, false, "AFFW AF:");
    memcpy(record, &words, sizeof words);
}

// Answers what the setup would be for the mode and face choice in the request. It works on a const
// context and reads the tuning directly, so c->h3a and the running search are not disturbed.
int32_t auto_focus_query(void* instance, const AffwQueryInput* q, AffwH3aQuery* out) {
    if (!instance || !q || !out) {
        AFFW_ERR("AFFW : NULL pointer %d", __LINE__);
        return 1;
    }
    const AffwContext* c = static_cast<const AffwContext*>(instance);
    const dcc_affw& t = c->affw_tuning;
    // Either enable switch selects the general tuned geometry before the request is looked at.
    // Only with both off do the face choice and the focus mode matter.
    if (t.geometry_enable != 1 && t.filt_select_enable != 1) {
        if (q->face == 1) {
            out->area_width = t.ft_area_width;
            out->area_height = t.ft_area_height;
            out->paxels_across = t.ft_paxels_across;
            out->paxels_down = t.ft_paxels_down;
        } else if (q->focus_mode <= AF_MODE_CONTINUOUS_EXTENDED) {
            out->area_width = 204;
            out->area_height = 204;
            out->paxels_across = 15;
            out->paxels_down = 15;
        } else {
            AFFW_ERR("AFFW : Unexpected focus mode!");
            return 1;
        }
    } else {
        out->area_width = t.area_width;
        out->area_height = t.area_height;
        out->paxels_across = t.paxels_across;
        out->paxels_down = t.paxels_down;
    }
    fill_options(c, out);
    // The filter pair follows the request's face choice, not the context's flags. Passing true
    // also fills the field members that the configuration leaves out.
    fill_blocks(c, out, q->face == 1 ? 2 : 0, true, "AFFW :");
    return 0;
}

// ---- tuning ------------------------------------------------------------------------------------

int32_t affw_parse_dcc_content(AffwContext* c, MSP_COMPONENT_TYPE* session) {
    // One row per tuning record: the algorithm number to request, where the result goes, the
    // layout that describes its lists, the parser, and the flag that later decides whether it is
    // released.
    struct Item {
        uint8_t alg;
        void* record;
        const DccLayout* layout;
        DccParser parser;
        uint8_t* flag;
        const char* error;
    };
    Item items[4] = {
        {31, &c->af_tuning, &DCC_LAYOUT_AF_SEARCH, affw_dcc_parse_af, &c->af_tuning_read, "AFFW : Invalid AF DCC server data!"},
        {29, &c->hllc_tuning, &DCC_LAYOUT_LENS_CONTROL, affw_dcc_parse_hllc, &c->hllc_tuning_read,
         "AFFW : Invalid HLLC DCC server data!"},
        {30, &c->affw_tuning, &DCC_LAYOUT_AF_FRAMEWORK, affw_dcc_parse_affw, &c->affw_tuning_read,
         "AFFW : Invalid AFFW DCC server data!"},
        {32, &c->caf_tuning, &DCC_LAYOUT_CAF, affw_dcc_parse_caf, &c->caf_tuning_read,
         "AFFW : Invalid CAF DCC server data!"},
    };
    bool all = true;
    for (Item& it : items) {
        // The record starts empty, so that whatever a failed request leaves
        // behind is only what its parser allocated.
        memset(it.record, 0, dcc_record_size(*it.layout));
        void* ctx[3] = {it.record, nullptr, nullptr};
        // A null session counts as a failed request, so a system without a tuning server runs on
        // the defaults.
        int32_t r = session ? dcc_server_get_alg_data(session, it.alg, 1, nullptr, ctx, it.parser) : -1;
        if (r == 0) {
            *it.flag = 1;
            continue;
        }
        *it.flag = 0;
        all = false;
        // Lists that a parser allocated before failing are found through the layout and freed
        // here. This must come before the defaults, which would overwrite the only pointers to
        // them.
        dcc_decode_free(it.layout, it.record);
        // Each record falls back on its own, so one bad record does not discard the others. The AF
        // record needs three calls because its general values, filters and search parameters have
        // separate defaults.
        switch (it.alg) {
        case 31:
            affw_dcc_default_af_general(&c->af_tuning);
            affw_dcc_default_af_filters(&c->af_tuning);
            affw_dcc_default_af_params(&c->af_tuning.params);
            break;
        case 29: affw_dcc_default_hllc(&c->hllc_tuning); break;
        case 30: affw_dcc_default_affw(&c->affw_tuning); break;
        default: affw_dcc_default_caf(&c->caf_tuning); break;
        }
        AFFW_ERR("%s", it.error);
    }
    // The outcome is only traced. The function returns 0 even when requests failed, since every
    // record then holds either read or default values.
    AFFW_INF(affw_trace_dcc, 3, "AFFW : Exit : %s", all ? "Success" : "Fail");
    return 0;
}

// Releases only records that came from the server; those filled with defaults have their flag at 0
// and are passed over. Clearing the flags afterwards makes a repeated call do nothing.
void affw_release_dcc_content(AffwContext* c) {
    if (c->af_tuning_read) affw_dcc_release_af(&c->af_tuning);
    if (c->hllc_tuning_read) affw_dcc_release_hllc(&c->hllc_tuning);
    if (c->affw_tuning_read) affw_dcc_release_affw(&c->affw_tuning);
    if (c->caf_tuning_read) affw_dcc_release_caf(&c->caf_tuning);
    c->af_tuning_read = c->hllc_tuning_read = c->affw_tuning_read = c->caf_tuning_read = 0;
}

}  // extern "C"
