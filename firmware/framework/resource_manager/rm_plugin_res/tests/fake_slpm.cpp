/*
 * Grants, refuses and logs power-manager calls from one static record that the fake_pm helpers and
 * the C entry points share. A request or constraint is logged before it is checked, so refused
 * calls show in the log too. A granted request enters its handle in a map, which constraints and
 * releases look up. Tests read the log back as entries, resource numbers or text, and a reset
 * between cases drops it with the refusals and grants.
 */
#include "fake_slpm.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace fake_pm {
namespace {

struct State {
    std::vector<Entry> log;
    bool refused[SLPM_NUM_RESOURCES] = {};
    std::map<uint32_t, uint32_t> grants;  // handle -> resource
    uint32_t next = 5;
};
State& s() {
    static State st;
    return st;
}

}  // namespace

std::vector<Entry>& log() { return s().log; }

// Handle numbers restart at 5 as well. A handle granted before the reset is unknown afterwards
// until its number is granted again, so reset while nothing is held.
void reset() { s() = State{}; }

void refuse(uint32_t resource, bool on) { s().refused[resource] = on; }

uint32_t held() { return uint32_t(s().grants.size()); }

std::vector<uint32_t> resources(Op op) {
    std::vector<uint32_t> out;
    for (const Entry& e : s().log)
        if (e.op == op) out.push_back(e.resource);
    return out;
}

std::string text() {
    std::string out;
    char line[96];
    for (const Entry& e : s().log) {
        if (e.op == Op::Request)
            snprintf(line, sizeof line, "req %u\n", unsigned(e.resource));
        else if (e.op == Op::Release)
            snprintf(line, sizeof line, "rel %u\n", unsigned(e.resource));
        else
            snprintf(line, sizeof line, "con %u m%u %u %u t%u\n", unsigned(e.resource), unsigned(e.mask),
                     unsigned(e.v0), unsigned(e.v1), unsigned(e.type));
        out += line;
    }
    return out;
}

}  // namespace fake_pm

using namespace fake_pm;

extern "C" {

int slpm_request_pm_resource(slpm_handle* handle, uint8_t resource, slpm_params* p) {
    State& st = s();
    st.log.push_back(Entry{Op::Request, resource, 0, 0, 0, 0, 0, p ? p->word[1] : 0});
    if (resource >= SLPM_NUM_RESOURCES) return SLPM_E_RESOURCE;
    if (st.refused[resource]) return 0x102;
    // Resources 1 to 3 have the fixed handles 2 to 4, so resource 2 gives 3 and gives 3 again when
    // asked twice. The others count up from 5 and so can't collide with those.
    uint32_t h = resource >= 1 && resource <= 3 ? resource + 1 : st.next++;
    *handle = h;
    st.grants[h] = resource;
    st.log.back().handle = h;
    switch (resource) {
    case SLPM_RES_SDMA:
        p->word[0] = SLPM_SDMA_BASE;
        p->word[2] = 0x03020100u;
        p->word[3] = 0x07060504u;
        break;
    case SLPM_RES_GPTIMER: p->word[0] = slpm_timer_base(p->word[1]); break;
    case SLPM_RES_GPIO:
        p->word[0] = slpm_gpio_bank_base(p->word[1]);
        p->word[2] = 1u << (p->word[1] % 32);
        break;
    case SLPM_RES_I2C: p->word[0] = slpm_i2c_base(p->word[1] & 0xFF); break;
    case SLPM_RES_REGULATOR: p->word[0] = p->word[2]; break;
    case SLPM_RES_AUXCLK: p->word[0] = 19200000u; break;
    default: break;
    }
    return SLPM_S_SUCCESS;
}

int slpm_release_pm_resource(slpm_handle* handle, slpm_params*) {
    State& st = s();
    auto it = st.grants.find(*handle);
    // An unknown handle is logged as resource 255, so a double release shows up in the text as
    // "rel 255".
    st.log.push_back(Entry{Op::Release, it == st.grants.end() ? 0xFFu : it->second, *handle, 0, 0, 0, 0, 0});
    if (it == st.grants.end()) return SLPM_E_HANDLE;
    st.grants.erase(it);
    *handle = 0;
    return SLPM_S_SUCCESS;
}

int slpm_set_constraint(slpm_handle* handle, uint8_t resource, uint32_t mask, const uint32_t* values,
                        uint32_t msgType) {
    State& st = s();
    st.log.push_back(Entry{Op::Constraint, resource, handle ? *handle : 0, mask, values[0], values[1], msgType, 0});
    bool perf = mask & SLPM_CONSTRAINT_PERF, bw = mask & SLPM_CONSTRAINT_BW;
    // Performance is refused for SLPM_RES_PROC and the L3 bus, and bandwidth for anything but the
    // L3 bus, before the handle is looked at.
    if (resource >= 10 || (perf && (resource == SLPM_RES_PROC || resource == SLPM_RES_L3BUS)) ||
        (bw && resource != SLPM_RES_L3BUS))
        return SLPM_E_CONSTRAINT;
    if (!handle || !st.grants.count(*handle)) return SLPM_E_HANDLE;
    if (st.refused[resource]) return 0x102;
    return SLPM_S_SUCCESS;
}

}  // extern "C"
