// Diagnostics registry, control strings and log events.
#include "kbx_state.h"

#include <cstring>

using namespace kbx;

namespace {

// These characters have a meaning in control strings, so a name containing one could not be
// addressed there.
constexpr char kNameForbidden[] = "+-=;%";

bool valid_name(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strpbrk(name, kNameForbidden) == nullptr;
}

// Letters are case-sensitive. A digit shifts the first user bit: '3' gives 0x0100 << 2 = 0x0400.
// On an unknown character `*bit` is left unset.
bool bit_of(char c, uint32_t* bit) {
    switch (c) {
    case 'E': *bit = KBX_DIAGS_ENTRY; return true;
    case 'X': *bit = KBX_DIAGS_EXIT; return true;
    case 'L': *bit = KBX_DIAGS_LIFECYCLE; return true;
    case 'I': *bit = KBX_DIAGS_INTERNAL; return true;
    case 'A': *bit = KBX_DIAGS_ASSERT; return true;
    case 'S': *bit = KBX_DIAGS_STATUS; return true;
    case 'W': *bit = KBX_DIAGS_WARNING; return true;
    case 'N': *bit = KBX_DIAGS_INFO; return true;
    default:
        if (c >= '1' && c <= '8') {
            *bit = KBX_DIAGS_USER(c - '0');
            return true;
        }
        return false;
    }
}

bool matches(const DiagsSetting& st, const std::string& name) {
    // Compares only the first prefix.size() characters. The empty prefix left by a lone "%"
    // therefore matches every name, and a name shorter than the prefix does not match.
    if (st.wildcard) return name.compare(0, st.prefix.size(), st.prefix) == 0;
    return name == st.prefix;
}

uint32_t apply(const DiagsSetting& st, uint32_t mask) {
    // Clearing comes before setting, which lets '=' work as "clear all, then set": mask 0x0070
    // with "=E" becomes 0x0001.
    return (mask & ~st.clear) | st.set;
}

// Parses one non-empty setting "pattern op bits".
bool parse_setting(const char* p, size_t n, DiagsSetting* out) {
    // The first operator ends the pattern. A second one falls among the bits, where bit_of rejects
    // it.
    size_t op = 0;
    while (op < n && p[op] != '+' && p[op] != '-' && p[op] != '=') op++;
    if (op == 0 || op == n) return false;  // no pattern, or no operator
    std::string pattern(p, op);
    size_t pct = pattern.find('%');
    // '%' is accepted only as the last character of the pattern, so "a%b+E" is malformed.
    if (pct != std::string::npos && pct != pattern.size() - 1) return false;
    out->wildcard = pct != std::string::npos;
    if (out->wildcard) pattern.pop_back();
    out->prefix = std::move(pattern);

    // No letters after the operator is valid: "X=" clears the whole mask, while "X+" and "X-"
    // change nothing.
    uint32_t bits = 0;
    for (size_t i = op + 1; i < n; i++) {
        uint32_t b;
        if (!bit_of(p[i], &b)) return false;
        bits |= b;
    }
    // All three operators reduce to a clear/set pair, so apply and the folding in Kbx_DiagsSetMask
    // need not know which was used.
    switch (p[op]) {
    case '+': out->set = bits; out->clear = 0; break;
    case '-': out->set = 0; out->clear = bits; break;
    default: out->set = bits; out->clear = 0xFFFFFFFFu; break;
    }
    return true;
}

}  // namespace

extern "C" {

Kbx_DiagsId Kbx_DiagsRegister(const char* name, uint32_t defaultMask) {
    if (!valid_name(name)) return -1;
    State& s = state();
    unsigned key = kbx_port_lock();
    Kbx_DiagsId id = -1;
    for (size_t i = 0; i < s.modules.size(); i++) {
        if (s.modules[i].name == name) {
            id = static_cast<Kbx_DiagsId>(i);
            break;
        }
    }
    if (id < 0) {
        // Replaying the settings in order gives a late module the mask it would have had if
        // registered before them.
        DiagsModule m{name, defaultMask};
        for (const DiagsSetting& st : s.settings)
            if (matches(st, m.name)) m.mask = apply(st, m.mask);
        s.modules.push_back(std::move(m));
        // The id is the index in the list. Modules are only appended here, so earlier ids keep
        // their meaning.
        id = static_cast<Kbx_DiagsId>(s.modules.size() - 1);
    }
    kbx_port_unlock(key);
    return id;
}

Kbx_DiagsId Kbx_DiagsLookup(const char* name) {
    if (name == nullptr) return -1;
    State& s = state();
    for (size_t i = 0; i < s.modules.size(); i++)
        if (s.modules[i].name == name) return static_cast<Kbx_DiagsId>(i);
    return -1;
}

uint32_t Kbx_DiagsGetMask(Kbx_DiagsId id) {
    State& s = state();
    if (id < 0 || static_cast<size_t>(id) >= s.modules.size()) return KBX_DIAGS_DEFAULT;
    return s.modules[static_cast<size_t>(id)].mask;
}

int Kbx_DiagsQuery(Kbx_DiagsId id, uint32_t bits) {
    return (Kbx_DiagsGetMask(id) & bits) != 0;
}

int Kbx_DiagsSetMask(const char* control) {
    if (control == nullptr) return -1;
    // Parse everything first, so that a bad string changes nothing.
    std::vector<DiagsSetting> parsed;
    const char* p = control;
    while (true) {
        // Splits at each ';'. Empty pieces, as in "a+E;;b-X" or after a trailing ';', have length
        // 0 and are skipped.
        const char* end = std::strchr(p, ';');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n > 0) {
            DiagsSetting st;
            if (!parse_setting(p, n, &st)) return -1;
            parsed.push_back(std::move(st));
        }
        if (end == nullptr) break;
        p = end + 1;
    }

    State& s = state();
    unsigned key = kbx_port_lock();
    for (DiagsSetting& st : parsed) {
        for (DiagsModule& m : s.modules)
            if (matches(st, m.name)) m.mask = apply(st, m.mask);
        // Remembered for later registrations. A setting for the same pattern
        // as the last one folds into it, so that repeated toggles of one
        // module ("X+4", "X-4", ...) do not pile up.
        if (!s.settings.empty() && s.settings.back().prefix == st.prefix &&
            s.settings.back().wildcard == st.wildcard) {
            DiagsSetting& last = s.settings.back();
            // Folding must equal applying both settings in turn. "X+4" then "X-4" turns set
            // 0x0800, clear 0 into set 0, clear 0x0800. Only the last setting may be folded into,
            // since merging past another one could change the order of effects.
            last.set = (last.set & ~st.clear) | st.set;
            last.clear |= st.clear;
        } else {
            s.settings.push_back(std::move(st));
        }
    }
    kbx_port_unlock(key);
    return 0;
}

void Kbx_Vlog(Kbx_DiagsId module, uint32_t category, const char* fmt, va_list ap) {
    // Tested before formatting, so a disabled event costs no text work.
    if ((Kbx_DiagsGetMask(module) & category) == 0) return;
    State& s = state();
    const char* name = "";
    if (module >= 0 && static_cast<size_t>(module) < s.modules.size())
        name = s.modules[static_cast<size_t>(module)].name.c_str();
    // An event with both bits is tagged as an error.
    const char* tag = (category & KBX_DIAGS_STATUS) ? "ERROR: "
                    : (category & KBX_DIAGS_WARNING) ? "WARNING: " : "";
    // The message is formatted on its own and then passed as a %s argument, so percent signs in
    // the result are not read as format directives.
    std::string text = vformat(fmt, ap);
    Kbx_SystemPrintf("%s%s%s%s\n", tag, name, name[0] != '\0' ? ": " : "", text.c_str());
}

void Kbx_Log(Kbx_DiagsId module, uint32_t category, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Kbx_Vlog(module, category, fmt, ap);
    va_end(ap);
}

}  // extern "C"
