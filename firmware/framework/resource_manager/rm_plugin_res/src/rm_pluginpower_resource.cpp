// The power plug-in: turns the first handle of a resource into requests to
// the host's power manager and the end of its last handle into releases,
// forwards constraints, and loads the accelerator's boot program when the
// accelerator is first granted. It has no lock of its own: its callers
// serialise the calls for one resource (and for ids 3 and 5, which share
// the accelerator's state).
#define VKMM_OSAL_TRACE_FILE "rm_plugin_res/src/rm_pluginpower_resource"
#include <string.h>

#include "mvxhd_images.h"
#include "hw_access.h"
#include "rm_plugin_res.h"
#include "rm_trace.h"
#include "slpm.h"
#include "vkmm_osal.h"


// Maps each resource id to power-manager traffic through a table of flags and one static state
// record. Enable and disable look the id up in the table, then go through a switch by id that ends
// in request() or release(); both constraint calls meet in forward_constraints(), which ends in
// constraint(). The reference that enable hands out is either the raw handle or an address inside
// g_state, so enable has to come before the calls that take it. Ids 3 and 5 share one grant, and
// sensors 2 and 3 share one regulator handle, so work on one of a pair depends on the state of the
// other.
static_assert(MVXHD_BOOTPROGRAM_SIZE == RM_MVXHD_BOOT_WORDS * 4, "the boot program is 14 words");

namespace {

// Starts all zero, which reads as nothing granted. Addresses inside it leave this unit as power
// references (core selector, accelerator handles, sensor pairs), so it must stay a static object
// that never moves.
RM_PluginPowerState g_state;

// All ones stands for no limit when a latency or bandwidth constraint is withdrawn; performance
// uses 0 for the same purpose.
constexpr uint32_t kNeutralLatency = 0xFFFFFFFFu;
constexpr uint32_t kNeutralBandwidth = 0xFFFFFFFFu;

// Linear scan that stops at the RM_RESOURCE_END row, so that row must stay last. An id without a
// row, such as 7, gives nullptr, and so does RM_RESOURCE_END itself.
const RM_PluginPowerTable* find_row(RM_RESOURCE_ID id) {
    for (const RM_PluginPowerTable* row = RM_PluginPowerTableRows; row->eResourceId != RM_RESOURCE_END; ++row)
        if (row->eResourceId == id) return row;
    return nullptr;
}

// Reads the caller's record as an array of 32-bit words: index 2 is the third word, at byte offset
// 8. A null record reads as 0, so the request goes out for core, line, timer or bus 0 instead of
// failing.
uint32_t param_word(const void* params, int i) {
    return params ? static_cast<const uint32_t*>(params)[i] : 0;
}

// One request; the power manager's handle in *handle on success.
bool request(slpm_handle* handle, uint8_t resource, slpm_params* p, const char* tag) {
    int st = slpm_request_pm_resource(handle, resource, p);
    if (st != SLPM_S_SUCCESS) {
        // The tag only names the resource in the trace; the caller learns of the refusal from the
        // false return, and the zeroed handle keeps a later release() from sending anything.
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "[FAIL]: %s Request FAILED nSLPMStatus(0x%x)", tag, (unsigned)st);
        *handle = 0;
        return false;
    }
    return true;
}

// One release; the handle is cleared whatever the answer.
bool release(uint32_t* handle, const char* tag) {
    // A zero handle means nothing is held, which counts as success. This makes a second release of
    // the same field harmless and lets callers sweep fields that may never have been filled.
    if (!*handle) return true;
    // The call gets a copy, so the field can be cleared afterwards without regard to what the
    // power manager does with its argument.
    slpm_handle h = *handle;
    slpm_params p{};
    int st = slpm_release_pm_resource(&h, &p);
    *handle = 0;
    if (st != SLPM_S_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "[FAIL]: %s Release FAILED nSLPMStatus(0x%x)", tag, (unsigned)st);
        return false;
    }
    return true;
}

// Sends one constraint message for a handle. The mask says which of the two value words count:
// performance and bandwidth travel in v0, latency in v1, so performance and latency can share a
// message, as the SL2 path does.
bool constraint(uint32_t handle, uint8_t resource, uint32_t mask, uint32_t v0, uint32_t v1, uint32_t type,
                const char* tag) {
    slpm_handle h = handle;
    const uint32_t values[2] = {v0, v1};
    int st = slpm_set_constraint(&h, resource, mask, values, type);
    if (st != SLPM_S_SUCCESS) {
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "[%s]: %s Constraints FAILED nSLPMStatus(0x%x)", tag,
                            type == SLPM_MSG_SET_CONSTRAINTS ? "Request" : "Release", (unsigned)st);
        return false;
    }
    return true;
}

// The sequencers held in reset, the boot program copied word by word into
// both program memories, the sequencers released: 32-bit stores in this
// order.
void load_boot_code() {
    VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "Loading MVXHD bootcode...");
    // Read, modify and write, so that only bits 0 and 1 change and the other bits of the reset
    // control keep their values; the release after the copy does the same.
    hw_write32(RM_MVXHD_RESET_CONTROL, hw_read32(RM_MVXHD_RESET_CONTROL) | 0x3u);
    // The static_assert ties this count to the size of the array, so the loop cannot read past its
    // end. Words lie 4 bytes apart: the last one, i = 13, goes to offset 52 of each program
    // memory.
    for (uint32_t i = 0; i < RM_MVXHD_BOOT_WORDS; ++i) {
        hw_write32(RM_MVXHD_SEQ0_PROGRAM + 4 * i, MVXHD_BootProgram[i]);
        hw_write32(RM_MVXHD_SEQ1_PROGRAM + 4 * i, MVXHD_BootProgram[i]);
    }
    // This store has to stay after the loop: a sequencer let go earlier could start on a program
    // that is only partly copied.
    hw_write32(RM_MVXHD_RESET_CONTROL, hw_read32(RM_MVXHD_RESET_CONTROL) & ~0x3u);
    VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "Completed loading MVXHD bootcode...");
}

// The accelerator and its two sequencers, then the boot program, unless
// they are granted already. A partial grant is kept and the flag stays 0,
// so the next enable asks for all three again; what the partial grant kept
// goes back first, so that no grant of the host is left without a handle.
bool grant_accelerator(const char* tag, bool sl2) {
    // The flag is shared by ids 3 and 5 and is not a count. If id 3 was enabled first, an enable
    // of id 5 ends here: nothing is requested, no SL2 constraints are sent and the program is not
    // loaded again.
    if (g_state.bMvxhdGranted) return true;
    // Goes from sequencer 1 down to the accelerator, the reverse of the order of the requests. On
    // a first grant all three handles are 0 and nothing is sent.
    for (int i = 2; i >= 0; --i) release(&g_state.hMvxhd[i], "MvxHd");
    static const char* const kTrace[3] = {"Request SLPM MVXHD", "Request SLPM MVXSEQ0", "Request SLPM MVXSEQ1"};
    for (int i = 0; i < 3; ++i) {
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "%s", kTrace[i]);
        slpm_handle h = 0;
        slpm_params p{};
        // The sum relies on the power manager numbering the accelerator, sequencer 0 and sequencer
        // 1 consecutively, in the order of hMvxhd.
        if (!request(&h, uint8_t(SLPM_RES_IVAHD + i), &p, tag)) return false;
        // Stored at once, not after the loop: if the request for i = 1 is refused, the
        // accelerator's handle is already in slot 0, where the next attempt finds it and gives it
        // back.
        g_state.hMvxhd[i] = h;
    }
    if (sl2) {
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Set Max constraints for SL2");
        // Asks for 266 MHz, in Hz, and latency 10 in one message. A refusal leaves with all three
        // handles held, the flag still 0 and no program loaded, so the next enable starts over.
        if (!constraint(g_state.hMvxhd[0], SLPM_RES_IVAHD, SLPM_CONSTRAINT_PERF | SLPM_CONSTRAINT_LAT, 266000000u, 10u,
                        SLPM_MSG_SET_CONSTRAINTS, "SL2"))
            return false;
    }
    VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[%s]: Succesfull Request ", sl2 ? "SL2" : "MVXHD");
    load_boot_code();
    // Set only after the copy, so a set flag means that all three are granted and the program is
    // in place.
    g_state.bMvxhdGranted = 1;
    return true;
}

// Gives back all three grants at one call, whichever of ids 3 and 5 asks and however many enables
// came before. Any counting of users therefore has to happen in the callers. Without a complete
// grant it reports success and sends nothing.
RM_STATUS release_accelerator(bool sl2) {
    if (!g_state.bMvxhdGranted) return RM_STATUS_SUCCESS;
    if (sl2) {
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Release previously set Max constraints for SL2");
        // Has to come before the releases, because the message needs the accelerator's handle,
        // which release() clears. A refusal is only traced and does not stop the releases.
        if (constraint(g_state.hMvxhd[0], SLPM_RES_IVAHD, SLPM_CONSTRAINT_PERF | SLPM_CONSTRAINT_LAT, 0,
                       kNeutralLatency, SLPM_MSG_CLEAR_CONSTRAINTS, "SL2"))
            VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[MVXHD]: Succesfull release of constraints");
    }
    VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Release SLPM MVXSEQ1");
    release(&g_state.hMvxhd[2], "MvxSeq1");
    VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Release SLPM MVXSEQ0");
    release(&g_state.hMvxhd[1], "MvxSeq0");
    VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Release SLPM MVXHD");
    // Only the accelerator's own answer decides the returned status; a refused sequencer release
    // shows up in the trace alone. The flag is cleared in either case, so the next enable requests
    // everything again.
    bool ok = release(&g_state.hMvxhd[0], "MvxHd");
    g_state.bMvxhdGranted = 0;
    if (ok) VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[%s]: Succesfull Release", sl2 ? "SL2" : "MVXHD");
    return ok ? RM_STATUS_SUCCESS : RM_STATUS_ERROR_RESOURCE_NOT_READY;
}

// A resource whose reference is the power manager's handle itself.
RM_STATUS request_plain(RM_PowerRef* phPMRes, uint8_t resource, slpm_params* p, const char* tag) {
    slpm_handle h = 0;
    if (!request(&h, resource, p, tag)) return RM_STATUS_ERROR_RESOURCE_NOT_READY;
    *phPMRes = h;
    return RM_STATUS_SUCCESS;
}

// Indexes by distance from the first sensor, so 33 gives entry 0 and 35 gives entry 2. There is no
// range check: callers must pass one of the three sensor ids.
RM_PluginPowerSensor* sensor_of(RM_RESOURCE_ID id) { return &g_state.tSensor[id - RM_RESOURCE_SENSOR1]; }

// Sensors 2 and 3 share regulator 1: it goes back when the other sensor
// holds no clock.
void give_back_regulator(RM_RESOURCE_ID id) {
    RM_PluginPowerSensor* s = sensor_of(id);
    // Sensor 1 never requests a regulator, so it has none to give back.
    if (id == RM_RESOURCE_SENSOR1) return;
    RM_PluginPowerSensor* other = sensor_of(id == RM_RESOURCE_SENSOR2 ? RM_RESOURCE_SENSOR3 : RM_RESOURCE_SENSOR2);
    // The test is on the other sensor's clock, because both entries may hold the same regulator
    // handle. With 2 and 3 both on, disabling 2 finds a clock at 3 and keeps the regulator;
    // disabling 3 afterwards finds none at 2 and releases it.
    if (!other->hAuxClk) {
        if (release(&s->hRegulator, "REG")) VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[REG]: REG Release was successful");
        // Clears the other copy of the handle just released; otherwise a later request_sensor()
        // would take it over as if the regulator were still granted.
        other->hRegulator = 0;
    }
    // Reached also when the regulator stays on: this sensor drops its copy while the other keeps
    // the one that will be released later.
    s->hRegulator = 0;
}

RM_STATUS request_sensor(RM_PowerRef* phPMRes, RM_RESOURCE_ID id) {
    RM_PluginPowerSensor* s = sensor_of(id);
    if (id != RM_RESOURCE_SENSOR1) {
        RM_PluginPowerSensor* other = sensor_of(id == RM_RESOURCE_SENSOR2 ? RM_RESOURCE_SENSOR3 : RM_RESOURCE_SENSOR2);
        // The regulator is requested only when the partner holds no handle; otherwise the handle
        // is copied, so two sensors cost one request and must cost one release.
        if (!other->hRegulator) {
            VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[REG]: Request param Name(%d)", 1);
            slpm_params p{{0, 1, 2700000u, 3000000u}};
            slpm_handle h = 0;
            if (!request(&h, SLPM_RES_REGULATOR, &p, "Reg")) return RM_STATUS_ERROR_RESOURCE_NOT_READY;
            s->hRegulator = h;
            VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[REG]: Succesfull Request");
        } else {
            s->hRegulator = other->hRegulator;
        }
    }
    // The clock number is one more than the sensor's index, so id 34 asks for clock 2.
    uint32_t clock = uint32_t(id - RM_RESOURCE_SENSOR1) + 1;
    VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[AUXCLK]: Request param (%d)", (int)clock);
    slpm_params p{{0, clock}};
    slpm_handle h = 0;
    if (!request(&h, SLPM_RES_AUXCLK, &p, "AuxClk")) {
        // Undoes the regulator step. If the partner is running, its regulator stays on and only
        // this sensor's copy goes, and then the whole entry is cleared.
        give_back_regulator(id);
        *s = RM_PluginPowerSensor{};
        return RM_STATUS_ERROR_RESOURCE_NOT_READY;
    }
    s->hAuxClk = h;
    VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[AUXCLK]: Succesfull Request");
    *phPMRes = reinterpret_cast<RM_PowerRef>(s);
    return RM_STATUS_SUCCESS;
}

RM_STATUS request_from_slpm(RM_PowerRef* phPMRes, RM_RESOURCE_ID id, const void* params, uint32_t* result) {
    switch (id) {
    case RM_RESOURCE_IPU: {
        int32_t sel = int32_t(param_word(params, 2));
        // Selector 0 is the system core, 1 and -1 are both the application core, and anything
        // else, such as 2, has no core. That last case succeeds with reference 0, which disable
        // and the constraint calls accept and ignore.
        int core = sel == 0 ? 0 : (sel == 1 || sel == -1) ? 1 : -1;
        if (core < 0) {
            *phPMRes = 0;
            return RM_STATUS_SUCCESS;
        }
        RM_PluginPowerIpu& ipu = g_state.tIpu[core];
        slpm_handle h = 0;
        slpm_params p{};
        if (!request(&h, core ? SLPM_RES_APPM3 : SLPM_RES_SYSM3, &p, "IPU")) return RM_STATUS_ERROR_RESOURCE_NOT_READY;
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "%s", core ? "[AppM3]: Succesfull Request" : "[SysM3]: Succesfull Request");
        ipu.hPower = h;
        // The reference is the address of this word, and later calls read it to find the entry
        // again, so it must hold the core index before the reference is handed out. It is left in
        // place on release.
        ipu.nCoreSel = uint32_t(core);
        *phPMRes = reinterpret_cast<RM_PowerRef>(&ipu.nCoreSel);
        return RM_STATUS_SUCCESS;
    }
    case RM_RESOURCE_L3BUS: {
        slpm_params p{};
        RM_STATUS st = request_plain(phPMRes, SLPM_RES_L3BUS, &p, "L3Bus");
        if (st == RM_STATUS_SUCCESS) VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[L3Bus]: Succesfull Request");
        return st;
    }
    case RM_RESOURCE_MVXHD:
    case RM_RESOURCE_SL2: {
        bool sl2 = id == RM_RESOURCE_SL2;
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "%s", sl2 ? "Requesting SL2 resource" : "Requesting MVXHD resource");
        if (!grant_accelerator(sl2 ? "SL2" : "MvxHd", sl2)) return RM_STATUS_ERROR_RESOURCE_NOT_READY;
        *phPMRes = reinterpret_cast<RM_PowerRef>(g_state.hMvxhd);
        return RM_STATUS_SUCCESS;
    }
    case RM_RESOURCE_ISS:
    case RM_RESOURCE_FD: {
        bool iss = id == RM_RESOURCE_ISS;
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "%s", iss ? "Requesting ISS resource from SLPM" : "Requesting FDIF resource from SLPM");
        slpm_params p{};
        RM_STATUS st = request_plain(phPMRes, iss ? SLPM_RES_ISS : SLPM_RES_FDIF, &p, iss ? "ISS" : "FDIF");
        if (st != RM_STATUS_SUCCESS) return st;
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "SLPM resource handle value:0x%x", (unsigned)*phPMRes);
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "%s", iss ? "[ISS]: Succesfull Request " : "[FDIF]: Succesfull Request ");
        return st;
    }
    case RM_RESOURCE_SDMA: {
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[SDMA]: Request NumChannels(%d)", 8);
        // Word 1 asks for eight channels. The answer comes back in the same record: the base in
        // word 0 and the channel numbers in words 2 and 3.
        slpm_params p{{0, 8}};
        RM_STATUS st = request_plain(phPMRes, SLPM_RES_SDMA, &p, "SDMA");
        if (st != RM_STATUS_SUCCESS) return st;
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[SDMA]: Succesfull Request Addr(0x%x)", (unsigned)p.word[0]);
        // A reference of 0 means none, so a grant that came with handle 0 is reported as not ready
        // before any result is written.
        RM_CHECK(*phPMRes != 0, RM_STATUS_ERROR_RESOURCE_NOT_READY);
        // The result is optional. When given, it needs room for four words here and five for GPIO,
        // which also returns a mask.
        if (result) {
            result[0] = p.word[2];  // the granted channels, one byte each
            result[1] = p.word[3];
            result[2] = 0xFFFFFFFFu;
            result[3] = p.word[0];
        }
        const uint8_t* ch = reinterpret_cast<const uint8_t*>(&p.word[2]);
        for (int i = 0; i < 8; ++i) VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[SDMA]: Sdma Ch[%d]=(%d)", i, (int)ch[i]);
        return RM_STATUS_SUCCESS;
    }
    case RM_RESOURCE_GPIO: {
        uint32_t line = param_word(params, 2);
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[GPIO]: Request param(%d)", (int)line);
        slpm_params p{{0, line}};
        RM_STATUS st = request_plain(phPMRes, SLPM_RES_GPIO, &p, "GPIO");
        if (st != RM_STATUS_SUCCESS) return st;
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[GPIO]: Succesfull Request param(%d), Addr(0x%x) Mask(0x%x)", (int)line,
                            (unsigned)p.word[0], (unsigned)p.word[2]);
        RM_CHECK(*phPMRes != 0, RM_STATUS_ERROR_RESOURCE_NOT_READY);
        if (result) {
            // Words 0 and 1 of the result stay untouched, since only DMA uses them; the line is
            // echoed from the request and the base and mask come from the answer.
            result[2] = line;
            result[3] = p.word[0];
            result[4] = p.word[2];
        }
        return RM_STATUS_SUCCESS;
    }
    case RM_RESOURCE_GPTIMER: {
        uint32_t timer = param_word(params, 2);
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[GPTIMER]: Request param(%d)", (int)timer);
        slpm_params p{{0, timer, 0}};
        RM_STATUS st = request_plain(phPMRes, SLPM_RES_GPTIMER, &p, "GPT");
        if (st != RM_STATUS_SUCCESS) return st;
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[GPT]: Succesfull Request param(%d), Addr(0x%x)", (int)timer,
                            (unsigned)p.word[0]);
        RM_CHECK(*phPMRes != 0, RM_STATUS_ERROR_RESOURCE_NOT_READY);
        if (result) {
            result[2] = timer;
            result[3] = p.word[0];
        }
        return RM_STATUS_SUCCESS;
    }
    case RM_RESOURCE_I2C: {
        uint32_t bus = param_word(params, 2);
        slpm_params p{{0, bus}};
        RM_STATUS st = request_plain(phPMRes, SLPM_RES_I2C, &p, "I2C");
        if (st != RM_STATUS_SUCCESS) return st;
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[I2C]: Succesfull Request bus(%d), Addr(0x%x)", (int)bus, (unsigned)p.word[0]);
        if (result) {
            result[2] = bus;
            result[3] = p.word[0];
        }
        return RM_STATUS_SUCCESS;
    }
    case RM_RESOURCE_SENSOR1:
    case RM_RESOURCE_SENSOR2:
    case RM_RESOURCE_SENSOR3:
        return request_sensor(phPMRes, id);
    // Succeeds without writing a reference, so an id that is given a table row but no case here
    // would look enabled with nothing requested.
    default:
        return RM_STATUS_SUCCESS;
    }
}

RM_STATUS release_to_slpm(RM_PowerRef hPMRes, RM_RESOURCE_ID id) {
    switch (id) {
    case RM_RESOURCE_IPU: {
        if (!hPMRes) return RM_STATUS_SUCCESS;
        // Follows the reference back to the core selector to pick the entry, so a nonzero
        // reference must be one that enable handed out for id 1.
        RM_PluginPowerIpu& ipu = g_state.tIpu[*reinterpret_cast<const uint32_t*>(hPMRes) ? 1 : 0];
        bool ok = release(&ipu.hPower, "IPU");
        if (ok) VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "%s", ipu.nCoreSel ? "[AppM3]: Succesfull Release" : "[SysM3]: Succesfull Release ");
        return ok ? RM_STATUS_SUCCESS : RM_STATUS_ERROR_RESOURCE_NOT_READY;
    }
    case RM_RESOURCE_MVXHD:
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Releasing MVXHD resource");
        return release_accelerator(false);
    case RM_RESOURCE_SL2:
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Releasing SL2 resource");
        return release_accelerator(true);
    case RM_RESOURCE_L3BUS:
    case RM_RESOURCE_ISS:
    case RM_RESOURCE_FD:
    case RM_RESOURCE_SDMA:
    case RM_RESOURCE_GPIO:
    case RM_RESOURCE_GPTIMER:
    case RM_RESOURCE_I2C: {
        // Holds only trace texts. The case labels above decide which ids are released, and an id
        // without a row here would still be released, but with an empty tag.
        static const struct { RM_RESOURCE_ID id; const char* tag; const char* done; } kTags[] = {
            {RM_RESOURCE_L3BUS, "L3Bus", "[L3Bus]: Succesfull Release"},
            {RM_RESOURCE_ISS, "ISS", "[ISS]: Succesfull Release"},
            {RM_RESOURCE_FD, "FD", "[FD]: Succesfull Release"},
            {RM_RESOURCE_SDMA, "SDMA", "[SDMA]: SDMA Release was successful"},
            {RM_RESOURCE_GPIO, "GPIO", "[GPIO]: GpIO Release was successful"},
            {RM_RESOURCE_GPTIMER, "GPTIMER", "[GPTIMER]: GpTimer Release was successful"},
            {RM_RESOURCE_I2C, "I2C", "[I2C]: I2C Release was successful"},
        };
        const char* tag = "";
        const char* done = "";
        for (const auto& t : kTags)
            if (t.id == id) tag = t.tag, done = t.done;
        if (id == RM_RESOURCE_ISS) VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Releasing ISS");
        if (id == RM_RESOURCE_FD) VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Releasing FD");
        // For these ids the reference is the handle. release() clears only this local copy, so the
        // caller has to forget its own reference afterwards. Reference 0 sends nothing and
        // succeeds.
        uint32_t h = uint32_t(hPMRes);
        bool ok = release(&h, tag);
        if (ok) VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "%s", done);
        return ok ? RM_STATUS_SUCCESS : RM_STATUS_ERROR_RESOURCE_NOT_READY;
    }
    case RM_RESOURCE_SENSOR1:
    case RM_RESOURCE_SENSOR2:
    case RM_RESOURCE_SENSOR3: {
        // Finds the entry by id and ignores the reference. The clock goes before the regulator,
        // and the returned status reflects the clock alone.
        RM_PluginPowerSensor* s = sensor_of(id);
        bool ok = release(&s->hAuxClk, "AuxClk");
        give_back_regulator(id);
        *s = RM_PluginPowerSensor{};
        return ok ? RM_STATUS_SUCCESS : RM_STATUS_ERROR_RESOURCE_NOT_READY;
    }
    default:
        return RM_STATUS_SUCCESS;
    }
}

// The power-manager resource and handle that a constraint of `id` goes to;
// false when there is none (an IPU record without a core, an accelerator
// not granted).
bool constraint_target(RM_PowerRef hPMRes, RM_RESOURCE_ID id, uint8_t* resource, uint32_t* handle) {
    switch (id) {
    case RM_RESOURCE_IPU: {
        if (!hPMRes) return false;
        const RM_PluginPowerIpu& ipu = g_state.tIpu[*reinterpret_cast<const uint32_t*>(hPMRes) ? 1 : 0];
        *resource = ipu.nCoreSel ? SLPM_RES_APPM3 : SLPM_RES_SYSM3;
        *handle = ipu.hPower;
        return true;
    }
    case RM_RESOURCE_L3BUS:
        *resource = SLPM_RES_L3BUS;
        *handle = uint32_t(hPMRes);
        return true;
    case RM_RESOURCE_MVXHD:
        // Guards against sending to a handle left by a partial grant, which may be nonzero while
        // the flag is still 0.
        if (!g_state.bMvxhdGranted) return false;
        *resource = SLPM_RES_IVAHD;
        *handle = g_state.hMvxhd[0];
        return true;
    case RM_RESOURCE_ISS:
        *resource = SLPM_RES_ISS;
        *handle = uint32_t(hPMRes);
        return true;
    default:
        return false;
    }
}

// The default can stand for the imaging subsystem because callers get here only after
// constraint_target() accepted the id, and it accepts just these four.
const char* tag_of(RM_RESOURCE_ID id) {
    switch (id) {
    case RM_RESOURCE_IPU: return "IPU";
    case RM_RESOURCE_L3BUS: return "L3BUS";
    case RM_RESOURCE_MVXHD: return "MVXHD";
    default: return "ISS";
    }
}

// Performance in Hz, then latency, then bandwidth in kB/s; a refusal of one
// part stops the parts after it.
RM_STATUS forward_constraints(RM_PowerRef hPMRes, RM_RESOURCE_ID id, uint32_t mask, uint32_t value, bool set) {
    const RM_PluginPowerTable* row = find_row(id);
    if (!row) {
        // No variable nResIndex exists in this function, so the macro can only be using its
        // argument as text for the trace.
        RM_TRACE_FAILED_CHECK(nResIndex != -1);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Bad resource name");
        return RM_STATUS_ERROR;
    }
    if (!(row->nFlags & RM_POWER_CONSTRAINTS)) return RM_STATUS_SUCCESS;
    uint8_t resource = 0;
    uint32_t handle = 0;
    // A missing target counts as success, so a success status does not prove that a constraint
    // reached the power manager.
    if (!constraint_target(hPMRes, id, &resource, &handle)) return RM_STATUS_SUCCESS;
    const char* tag = tag_of(id);
    const uint32_t type = set ? SLPM_MSG_SET_CONSTRAINTS : SLPM_MSG_CLEAR_CONSTRAINTS;
    // One row per constraint kind. Setting 266 MHz sends 266000000 in v0, and 400 MB/s sends
    // 400000. The products are 32 bits wide, so a MHz value above 4294 would wrap. When
    // withdrawing, the caller's value is ignored and the neutral one is sent.
    struct Part {
        uint32_t bit;
        uint32_t pmMask;
        uint32_t v0, v1;
        const char* kind;
    } parts[] = {
        {RM_POWER_PERF, SLPM_CONSTRAINT_PERF, set ? value * 1000000u : 0u, 0, "Mhz"},
        {RM_POWER_LAT, SLPM_CONSTRAINT_LAT, 0, set ? value : kNeutralLatency, "latency"},
        {RM_POWER_BW, SLPM_CONSTRAINT_BW, set ? value * 1000u : kNeutralBandwidth, 0, "BW"},
    };
    for (const Part& p : parts) {
        if (!(mask & p.bit)) continue;
        // Performance goes to neither the L3 bus nor anything but the
        // processors, the accelerator and the imaging subsystem; bandwidth
        // only to the L3 bus.
        if (p.bit == RM_POWER_PERF && id == RM_RESOURCE_L3BUS) continue;
        if (p.bit == RM_POWER_BW && id != RM_RESOURCE_L3BUS) continue;
        if (set)
            VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "[%s]: Requesting %s constraints", tag, p.kind);
        else
            VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "[%s]: Release %s constraints", tag, p.kind);
        // Nothing is rolled back here: with performance and latency in the mask, a refused latency
        // returns an error while the performance already sent stays as it is.
        if (!constraint(handle, resource, p.pmMask, p.v0, p.v1, type, tag)) return RM_STATUS_ERROR_RESOURCE_NOT_READY;
    }
    if (set)
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[%s]: Succesfull request of constraints", tag);
    else
        VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "[%s]: Succesfull release of constraints", tag);
    return RM_STATUS_SUCCESS;
}

} // namespace

extern "C" {

// 0xB is managed, requested and constraints (1 + 2 + 8); 0x3 lacks the constraints bit, so
// constraint calls for those ids succeed without sending anything. SL2 is one of them: its
// constraints are sent only as part of the accelerator's grant.
const RM_PluginPowerTable RM_PluginPowerTableRows[] = {
    {RM_RESOURCE_IPU, 0xB},     {RM_RESOURCE_L3BUS, 0xB},   {RM_RESOURCE_MVXHD, 0xB}, {RM_RESOURCE_ISS, 0xB},
    {RM_RESOURCE_SL2, 0x3},     {RM_RESOURCE_FD, 0x3},      {RM_RESOURCE_SDMA, 0x3},  {RM_RESOURCE_GPIO, 0x3},
    {RM_RESOURCE_GPTIMER, 0x3}, {RM_RESOURCE_I2C, 0x3},     {RM_RESOURCE_SENSOR1, 0x3},
    {RM_RESOURCE_SENSOR2, 0x3}, {RM_RESOURCE_SENSOR3, 0x3}, {RM_RESOURCE_END, 0},
};

// The reference is written only on a grant, or set to 0 for a processor record without a core.
// After other outcomes it keeps its old value, so callers should preset it to 0 if they mean to
// test it.
RM_STATUS RM_PluginPower_EnableResource(RM_PowerRef* phPMRes, RM_RESOURCE_ID eResourceId, const void* params,
                                        uint32_t* result) {
    const RM_PluginPowerTable* row = find_row(eResourceId);
    if (!row) {
        RM_TRACE_FAILED_CHECK(nResIndex != -1);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Bad resource name");
        return RM_STATUS_ERROR;
    }
    RM_CHECK(phPMRes != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    if (!(row->nFlags & RM_POWER_MANAGED)) return RM_STATUS_SUCCESS;
    VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Enable resource for ResoureID::%d", (int)eResourceId);
    if (!(row->nFlags & RM_POWER_REQUESTED)) return RM_STATUS_SUCCESS;
    return request_from_slpm(phPMRes, eResourceId, params, result);
}

RM_STATUS RM_PluginPower_DisableResource(RM_PowerRef hPMRes, RM_RESOURCE_ID eResourceId) {
    const RM_PluginPowerTable* row = find_row(eResourceId);
    if (!row) {
        RM_TRACE_FAILED_CHECK(nResIndex != -1);
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "Bad resource name");
        return RM_STATUS_ERROR;
    }
    if (!(row->nFlags & RM_POWER_MANAGED)) return RM_STATUS_SUCCESS;
    VKMM_OSAL_TRACE_INF(RM_TRACE_GRP, "Disable resource for ResoureID::%d", (int)eResourceId);
    if (!(row->nFlags & RM_POWER_REQUESTED)) return RM_STATUS_SUCCESS;
    return release_to_slpm(hPMRes, eResourceId);
}

RM_STATUS RM_PluginPower_RequestConstraints(RM_PowerRef hPMRes, RM_RESOURCE_ID eResourceId, uint32_t mask,
                                            uint32_t value) {
    return forward_constraints(hPMRes, eResourceId, mask, value, true);
}

RM_STATUS RM_PluginPower_ReleaseConstraints(RM_PowerRef hPMRes, RM_RESOURCE_ID eResourceId, uint32_t mask,
                                            uint32_t value) {
    return forward_constraints(hPMRes, eResourceId, mask, value, false);
}

// Points at the live record, not a snapshot, so its contents change with later calls.
const RM_PluginPowerState* RM_PluginPower_GetState(void) { return &g_state; }

// Drops the handles without releasing them, so it fits only where the power manager that granted
// them is gone too.
void RM_PluginPower_TestReset(void) { g_state = RM_PluginPowerState{}; }

} // extern "C"
