// The registry: one in-memory tree per board (HKEY_LOCAL_MACHINE,
// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER), loaded from registry text (the
// format is written down in registry_text.md beside this file).
#include <cstring>
#include <fstream>
#include <sstream>

#include "kstate.h"

namespace wince {
namespace {

// Holds a tree of keys and values in memory, fills it from text and serves the Reg calls on it. A
// call gets the current registry from reg, turns its handle into a key with key_of and goes down
// the path with walk. Names are compared folded but kept as given. Open handles share ownership of
// their keys, so a deleted key stays in memory until its last handle closes, and its deleted flag
// makes key_of refuse it. The loader writes into the same tree, so loaded text and later calls see
// each other's changes.
struct Value {
    std::u16string name;   // as given
    DWORD type = REG_NONE;
    // Raw bytes, with any string terminators counted in the size.
    std::vector<BYTE> data;
};

struct Key {
    std::u16string name;
    // The map is sorted, so RegEnumKeyExW lists subkeys in order of folded name.
    std::map<std::u16string, std::shared_ptr<Key>> subkeys;   // by folded name
    // Kept in the order added, which is the order RegEnumValueW reports.
    std::vector<Value> values;
    // A plain pointer, since the parent already owns this key and a shared one would form a cycle.
    // Null for a root.
    Key* parent = nullptr;
    bool deleted = false;
    // The pointer returned is good only until values next grows or loses an entry.
    Value* find(const std::u16string& n) {
        std::u16string f = fold(n);
        for (auto& v : values)
            if (fold(v.name) == f) return &v;
        return nullptr;
    }
};

struct Registry : Service {
    // In the order of the predefined handles: classes root, current user, local machine.
    std::shared_ptr<Key> roots[3];
    std::map<uintptr_t, std::shared_ptr<Key>> open;
    uintptr_t next = 0x1000;
    // Counts calls to RegOpenKeyExW, failed ones included.
    unsigned opens = 0;
    Registry() {
        for (auto& r : roots) r = std::make_shared<Key>();
    }
};

// Unlike pm(), this creates nothing; make_registry supplies the object.
Registry* reg() {
    KernelState* st = ks();
    return st ? static_cast<Registry*>(st->reg.get()) : nullptr;
}

// The predefined handles index the roots directly, so 0x80000002 gives roots[2]. Others must be
// open and their key not deleted. The shared pointer returned keeps the key alive during the call.
std::shared_ptr<Key> key_of(Registry* r, HKEY k) {
    if (!r) return nullptr;
    uintptr_t v = reinterpret_cast<uintptr_t>(k);
    if (v >= 0x80000000u && v <= 0x80000002u) return r->roots[v - 0x80000000u];
    auto it = r->open.find(v);
    if (it == r->open.end() || it->second->deleted) return nullptr;
    return it->second;
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter.
std::vector<std::u16string> split(const std::u16string& path) {
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (WCHAR c : path) {
        if (c == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Walks (and with `create`, makes) the path below `k`.
std::shared_ptr<Key> walk(std::shared_ptr<Key> k, LPCWSTR sub, bool create, bool* created) {
    // A null path means the key itself, and so does an empty one, which splits into no parts.
    if (!sub) return k;
    for (auto& part : split(sub)) {
        auto f = fold(part);
        auto it = k->subkeys.find(f);
        if (it == k->subkeys.end()) {
            if (!create) return nullptr;
            auto n = std::make_shared<Key>();
            n->name = part;
            n->parent = k.get();
            k->subkeys[f] = n;
            // Set when at least one part was new and otherwise left alone, so the caller must
            // start it at false.
            if (created) *created = true;
            k = n;
        } else {
            k = it->second;
        }
    }
    return k;
}

// Each open gets its own handle, even on the same key: 0x1000, then 0x1004. The table entry keeps
// the key alive until RegCloseKey.
HKEY open_handle(Registry* r, std::shared_ptr<Key> k) {
    uintptr_t h = r->next;
    r->next += 4;
    r->open[h] = std::move(k);
    return reinterpret_cast<HKEY>(h);
}

// Goes through the whole subtree, because a handle may be open on a key further down and keep it
// alive by itself.
void mark_deleted(Key& k) {
    k.deleted = true;
    for (auto& [n, s] : k.subkeys) mark_deleted(*s);
}

} // namespace

std::unique_ptr<Service> make_registry() { return std::make_unique<Registry>(); }

// ---- the text loader -------------------------------------------------------------------

namespace {

// Expects the opening quote at i and on success leaves i just past the closing one. It appends to
// out, and returns false if either quote is missing.
bool parse_quoted(const std::string& line, size_t& i, std::string& out) {
    if (i >= line.size() || line[i] != '"') return false;
    for (i++; i < line.size(); i++) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            // Any other escaped character stands for itself, which covers the quote and the
            // backslash.
            out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e);
        } else if (c == '"') {
            i++;
            return true;
        } else {
            out.push_back(c);
        }
    }
    return false;
}

// Adds no terminator; callers append their own first.
std::vector<BYTE> wide_bytes(const std::u16string& s) {
    std::vector<BYTE> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

} // namespace

// Merges the text into the existing tree. It stops at the first error, and what earlier lines set
// stays in place.
bool Kernel::load_registry_text(const std::string& text, std::string* error) {
    auto* r = static_cast<Registry*>(st_->reg.get());
    std::istringstream in(text);
    std::string raw, line;
    int lineno = 0, start = 0;
    std::shared_ptr<Key> cur;
    // Reports the line where the entry began, not the last line of a continued list.
    auto fail = [&](const std::string& why) {
        if (error) *error = "registry line " + std::to_string(start) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        lineno++;
        // Must come before the continuation test, since a carriage return would hide the backslash
        // at the end.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (line.empty()) start = lineno;
        // A trailing backslash continues a hex list on the next line.
        if (!raw.empty() && raw.back() == '\\' && (line + raw).find("=hex") != std::string::npos) {
            // The test looks at the joined text, so later lines of a list, which have no "=hex" of
            // their own, continue too.
            raw.pop_back();
            line += raw;
            continue;
        }
        line += raw;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == ';' || line[b] == '#' ||
            line.compare(b, 8, "REGEDIT4") == 0 || line.compare(b, 16, "Windows Registry") == 0) {
            line.clear();
            continue;
        }
        std::string l = line.substr(b);
        line.clear();
        if (l[0] == '[') {
            // Searches from the end, so a key name may itself contain ']'.
            size_t e = l.rfind(']');
            if (e == std::string::npos) return fail("no ']'");
            std::u16string path = widen(l.substr(1, e - 1));
            // "HKEY_LOCAL_MACHINE\A\B" splits into root index 2 and the path "A\B". A root without
            // a backslash gives an empty path, so the root itself becomes the current key.
            size_t slash = path.find(u'\\');
            std::u16string root = fold(path.substr(0, slash));
            int ri = root == u"hkey_classes_root" ? 0 : root == u"hkey_current_user" ? 1
                   : root == u"hkey_local_machine" ? 2 : -1;
            if (ri < 0) return fail("unknown root key");
            std::u16string sub = slash == std::u16string::npos ? u"" : path.substr(slash + 1);
            // Makes the key even if no values follow; the value lines after it go here.
            cur = walk(r->roots[ri], sub.c_str(), true, nullptr);
            continue;
        }
        if (!cur) return fail("value before any key");
        size_t i = 0;
        std::string name;
        if (l[0] == '@') {
            i = 1;
        } else if (!parse_quoted(l, i, name)) {
            return fail("bad value name");
        }
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) i++;
        if (i >= l.size() || l[i] != '=') return fail("no '='");
        i++;
        while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) i++;
        std::string rest = l.substr(i);
        Value v;
        v.name = widen(name);
        if (!rest.empty() && rest[0] == '"') {
            size_t j = 0;
            std::string s;
            if (!parse_quoted(rest, j, s)) return fail("unterminated string");
            v.type = REG_SZ;
            // The terminator is stored as well, so "ab" takes 6 bytes.
            v.data = wide_bytes(widen(s) + u'\0');
        } else if (rest.compare(0, 6, "dword:") == 0) {
            std::string hex = rest.substr(6);
            char* e = nullptr;
            unsigned long d = strtoul(hex.c_str(), &e, 16);
            // At most eight digits, so the number fits a DWORD, and nothing may follow them.
            // "dword:10" is hexadecimal and stores 16.
            if (hex.empty() || hex.size() > 8 || *e) return fail("bad dword");
            v.type = REG_DWORD;
            v.data.resize(4);
            DWORD dw = DWORD(d);
            std::memcpy(v.data.data(), &dw, 4);
        } else if (rest.compare(0, 9, "multi_sz:") == 0) {
            size_t j = 9;
            std::u16string all;
            while (j < rest.size()) {
                while (j < rest.size() && (rest[j] == ' ' || rest[j] == ',')) j++;
                if (j >= rest.size()) break;
                std::string s;
                if (!parse_quoted(rest, j, s)) return fail("bad multi_sz");
                all += widen(s) + u'\0';
            }
            // Each string already has its terminator and this one ends the list: "a","b" becomes
            // five characters, 10 bytes.
            all += u'\0';
            v.type = REG_MULTI_SZ;
            v.data = wide_bytes(all);
        } else if (rest.compare(0, 3, "hex") == 0) {
            size_t colon = rest.find(':');
            if (colon == std::string::npos) return fail("bad hex");
            v.type = REG_BINARY;
            // Plain "hex:" has its colon at 3 and stays REG_BINARY. In "hex(7):" the colon is at
            // 6, so one character is taken from position 4 and the type is 7. The bracket checks
            // ensure the colon is at 5 or later, so the length cannot go below zero.
            if (colon > 3) {
                if (rest[3] != '(' || rest[colon - 1] != ')') return fail("bad hex type");
                v.type = DWORD(strtoul(rest.substr(4, colon - 5).c_str(), nullptr, 16));
            }
            std::string list = rest.substr(colon + 1);
            std::istringstream bytes(list);
            std::string tok;
            while (std::getline(bytes, tok, ',')) {
                size_t tb = tok.find_first_not_of(" \t"), te = tok.find_last_not_of(" \t");
                // Blank items are skipped, such as the one after a trailing comma.
                if (tb == std::string::npos) continue;
                tok = tok.substr(tb, te - tb + 1);
                char* e = nullptr;
                unsigned long x = strtoul(tok.c_str(), &e, 16);
                // Two digits at most, so the value fits a byte.
                if (tok.size() > 2 || *e) return fail("bad hex byte");
                v.data.push_back(BYTE(x));
            }
        } else if (rest == "-") {
            // A lone "-" removes the value from the current key; a name that is not there is no
            // error.
            for (auto it = cur->values.begin(); it != cur->values.end(); ++it)
                if (fold(it->name) == fold(v.name)) {
                    cur->values.erase(it);
                    break;
                }
            // Goes to the next line, so the empty v is not stored in place of the removed value.
            continue;
        } else {
            return fail("unknown value form");
        }
        // A repeated name replaces the value in place, so its position stays, but the newer
        // spelling of the name is taken.
        if (Value* old = cur->find(v.name))
            *old = std::move(v);
        else
            cur->values.push_back(std::move(v));
    }
    return true;
}

// Needs the registry to exist already; there is no null check here.
unsigned Kernel::registry_opens() { return static_cast<Registry*>(st_->reg.get())->opens; }

bool Kernel::load_registry_file(const std::string& path, std::string* error) {
    // Binary mode passes the bytes through unchanged; the loader strips carriage returns itself.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return load_registry_text(ss.str(), error);
}

} // namespace wince

using namespace wince;

// A null path opens the same key again under a new handle, which needs its own RegCloseKey.
LONG RegOpenKeyExW(HKEY key, LPCWSTR sub, DWORD, REGSAM, PHKEY out) {
    Registry* r = reg();
    if (r) r->opens++;
    auto k = key_of(r, key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!out) return ERROR_INVALID_PARAMETER;
    auto t = walk(k, sub, false, nullptr);
    if (!t) return ERROR_FILE_NOT_FOUND;
    *out = open_handle(r, t);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR sub, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY out,
                     LPDWORD disposition) {
    Registry* r = reg();
    auto k = key_of(r, key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!out || !sub) return ERROR_INVALID_PARAMETER;
    // One new part is enough to report a created key: with A present and B missing, opening A\B
    // says created.
    bool created = false;
    auto t = walk(k, sub, true, &created);
    *out = open_handle(r, t);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    Registry* r = reg();
    if (!r) return ERROR_INVALID_HANDLE;
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    // Predefined handles are not in the open table, so closing one succeeds and changes nothing.
    if (v >= 0x80000000u && v <= 0x80000002u) return ERROR_SUCCESS;
    // Looks in the table directly rather than through key_of, so a handle to a deleted key can
    // still be closed.
    return r->open.erase(v) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// A caller buffer smaller than the value gives ERROR_MORE_DATA with the
// size needed, and nothing is written to the buffer.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD bytes) {
    auto k = key_of(reg(), key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (data && !bytes) return ERROR_INVALID_PARAMETER;
    Value* v = k->find(name ? name : u"");
    if (!v) return ERROR_FILE_NOT_FOUND;
    // Written before the size check, so a caller whose buffer is too small still learns the type.
    if (type) *type = v->type;
    DWORD need = DWORD(v->data.size());
    // With null data the call only reports the type and size.
    if (data) {
        if (*bytes < need) {
            *bytes = need;
            return ERROR_MORE_DATA;
        }
        if (need) std::memcpy(data, v->data.data(), need);
    }
    if (bytes) *bytes = need;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD bytes) {
    auto k = key_of(reg(), key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!data && bytes) return ERROR_INVALID_PARAMETER;
    std::u16string n = name ? name : u"";
    // An existing value keeps its position and the spelling of its name; only the type and bytes
    // change.
    Value* v = k->find(n);
    if (!v) {
        k->values.push_back(Value{n, type, {}});
        v = &k->values.back();
    }
    v->type = type;
    v->data.assign(data, data + bytes);
    return ERROR_SUCCESS;
}

// On entry chars is the room including the terminator, on success the length without it. "abc"
// needs 4 and reports 3; with less room it reports 4 and copies nothing.
static LONG copy_name(const std::u16string& n, LPWSTR out, LPDWORD chars) {
    if (!out || !chars) return ERROR_INVALID_PARAMETER;
    if (*chars < n.size() + 1) {
        *chars = DWORD(n.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, n.c_str(), (n.size() + 1) * sizeof(WCHAR));
    *chars = DWORD(n.size());
    return ERROR_SUCCESS;
}

// The index counts in the sorted map, so adding or deleting a subkey between calls can shift the
// ones after it.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD, LPWSTR cls, LPDWORD cls_chars,
                   LPFILETIME written) {
    auto k = key_of(reg(), key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = k->subkeys.begin();
    std::advance(it, index);
    // Keys store neither a class nor a write time, so both are reported as empty or zero.
    if (cls && cls_chars && *cls_chars) cls[0] = 0;
    if (cls_chars) *cls_chars = 0;
    if (written) *written = FILETIME{0, 0};
    return copy_name(it->second->name, name, name_chars);
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD bytes) {
    auto k = key_of(reg(), key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    Value& v = k->values[index];
    // The name is copied first, so it has already been written if the data buffer then proves too
    // small.
    if (LONG e = copy_name(v.name, name, name_chars)) return e;
    if (type) *type = v.type;
    if (data) {
        if (!bytes) return ERROR_INVALID_PARAMETER;
        if (*bytes < v.data.size()) {
            *bytes = DWORD(v.data.size());
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, v.data.data(), v.data.size());
    }
    if (bytes) *bytes = DWORD(v.data.size());
    return ERROR_SUCCESS;
}

// Name lengths are in characters without the terminator, so a buffer for RegEnumKeyExW needs one
// more. Data sizes are in bytes as stored.
LONG RegQueryInfoKeyW(HKEY key, LPWSTR cls, LPDWORD cls_chars, LPDWORD, LPDWORD subkeys, LPDWORD max_subkey,
                      LPDWORD max_class, LPDWORD values, LPDWORD max_value_name, LPDWORD max_value_bytes,
                      LPDWORD security, LPFILETIME written) {
    auto k = key_of(reg(), key);
    if (!k) return ERROR_INVALID_HANDLE;
    DWORD ms = 0, mv = 0, mb = 0;
    for (auto& [n, s] : k->subkeys) ms = std::max<DWORD>(ms, DWORD(s->name.size()));
    for (auto& v : k->values) {
        mv = std::max<DWORD>(mv, DWORD(v.name.size()));
        mb = std::max<DWORD>(mb, DWORD(v.data.size()));
    }
    if (cls && cls_chars && *cls_chars) cls[0] = 0;
    if (cls_chars) *cls_chars = 0;
    if (subkeys) *subkeys = DWORD(k->subkeys.size());
    if (max_subkey) *max_subkey = ms;
    if (max_class) *max_class = 0;
    if (values) *values = DWORD(k->values.size());
    if (max_value_name) *max_value_name = mv;
    if (max_value_bytes) *max_value_bytes = mb;
    if (security) *security = 0;
    if (written) *written = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

// Deletes the key with everything below it (the platform's rule on this
// system); open handles to it then fail.
LONG RegDeleteKeyW(HKEY key, LPCWSTR sub) {
    auto k = key_of(reg(), key);
    if (!k) return ERROR_INVALID_HANDLE;
    if (!sub || !*sub) return ERROR_INVALID_PARAMETER;
    auto t = walk(k, sub, false, nullptr);
    // A root has no parent, so it cannot be deleted this way.
    if (!t || !t->parent) return ERROR_FILE_NOT_FOUND;
    mark_deleted(*t);
    // t still holds the key, so its name stays valid while the parent drops its entry.
    t->parent->subkeys.erase(fold(t->name));
    return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
    auto k = key_of(reg(), key);
    if (!k) return ERROR_INVALID_HANDLE;
    std::u16string f = fold(name ? name : u"");
    for (auto it = k->values.begin(); it != k->values.end(); ++it)
        if (fold(it->name) == f) {
            k->values.erase(it);
            return ERROR_SUCCESS;
        }
    return ERROR_FILE_NOT_FOUND;
}

// Reads the module's zone mask from the value named lpszName under DebugZones. The mask in param
// changes only when a REG_DWORD is found.
BOOL RegisterDbgZones(HMODULE, LPDBGPARAM param) {
    if (!param) return FALSE;
    HKEY k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"DebugZones", 0, 0, &k) != ERROR_SUCCESS) return FALSE;
    DWORD mask = 0, size = sizeof mask, type = 0;
    LONG e = RegQueryValueExW(k, param->lpszName, nullptr, &type, reinterpret_cast<BYTE*>(&mask), &size);
    // Closed before the result is tested, so the handle is released on failure too.
    RegCloseKey(k);
    if (e != ERROR_SUCCESS || type != REG_DWORD) return FALSE;
    param->ulZoneMask = mask;
    return TRUE;
}
