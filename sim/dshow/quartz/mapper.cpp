// The filter mapper: registered filters in the board's registry (layout in
// dshow/filter_registry.h), matched by media type and merit.
#include "quartz.h"

#include <algorithm>
#include <cstdio>

#include "dshow/filter_registry.h"

namespace quartz {
namespace {

// Stores DirectShow filter registrations as a registry tree, one key per CLSID with numbered pin
// and media type subkeys, and answers queries over it. RegisterFilterEntry writes the tree that
// ReadFilters parses back, so the value names and nesting in the two must stay in step.
// MatchFilters rereads the registry on each call, filters by merit and pins, and sorts the result.
// FilterMapper exposes this through COM: EnumMatchingFilters hands the sorted list to a
// MonikerEnum, whose monikers create the filter or give out its properties. No list is cached
// between calls; the registry is the only shared state.
std::u16string GuidText(const GUID& g) {
    // A braced GUID takes 38 characters plus the terminator, so 40 is enough.
    WCHAR b[40];
    StringFromGUID2(g, b, 40);
    return b;
}

void SetString(HKEY k, LPCWSTR name, const std::u16string& v) {
    // The byte count includes the terminator, as REG_SZ data requires: "abc" is stored as (3 + 1)
    // * 2 = 8 bytes.
    RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD((v.size() + 1) * sizeof(WCHAR)));
}
void SetDword(HKEY k, LPCWSTR name, DWORD v) {
    RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}
std::u16string GetString(HKEY k, LPCWSTR name) {
    WCHAR b[MAX_PATH] = {};
    // One WCHAR of the zeroed buffer is held back from the query, so the result is terminated even
    // if the stored data has no terminator. Data that does not fit makes the query fail and reads
    // as an empty string.
    DWORD size = sizeof b - sizeof(WCHAR), type = 0;
    if (RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(b), &size) != ERROR_SUCCESS || type != REG_SZ)
        return u"";
    return b;
}
DWORD GetDword(HKEY k, LPCWSTR name, DWORD def = 0) {
    DWORD v = 0, size = sizeof v, type = 0;
    if (RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return def;
    return v;
}
// Missing or malformed text becomes GUID_NULL, which Matches treats as a wildcard.
GUID ParseGuid(const std::u16string& s) {
    GUID g = GUID_NULL;
    if (FAILED(CLSIDFromString(s.c_str(), &g))) g = GUID_NULL;
    return g;
}
// Zero padding keeps name order equal to numeric order: 7 gives "007", which sorts before "010".
std::u16string Index(DWORD i) {
    char b[8];
    snprintf(b, sizeof b, "%03u", unsigned(i % 1000));
    return std::u16string(b, b + 3);
}

// Deletes a key and everything below it.
void DeleteTree(HKEY root, const std::u16string& path) {
    HKEY k;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    // Names are gathered before anything is deleted, because removing subkeys during enumeration
    // would shift the indexes and skip some.
    std::vector<std::u16string> subs;
    WCHAR name[MAX_PATH];
    for (DWORD i = 0;; i++) {
        DWORD n = MAX_PATH;
        if (RegEnumKeyEx(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subs.push_back(name);
    }
    RegCloseKey(k);
    // Children go first, since RegDeleteKey refuses a key that still has subkeys.
    for (auto& s : subs) DeleteTree(root, path + u"\\" + s);
    RegDeleteKey(root, path.c_str());
}

// GUID_NULL on either side matches anything, so both a query and a registration can leave a type
// open.
bool Matches(const GUID& want, const GUID& have) {
    return IsEqualGUID(want, GUID_NULL) || IsEqualGUID(have, GUID_NULL) || IsEqualGUID(want, have);
}

} // namespace

HRESULT RegisterFilterEntry(REFCLSID clsid, LPCWSTR name, const REGFILTER2* rf2) {
    // Only version 1 is accepted because the loops below read the version 1 pin array. The check
    // comes before DeleteTree, so a rejected call leaves an existing registration untouched.
    if (!rf2 || rf2->dwVersion != 1 || !name) return E_INVALIDARG;
    std::u16string path = std::u16string(DSHOW_FILTER_ROOT) + u"\\" + GuidText(clsid);
    // Registering again replaces the whole entry. Without this, a filter that went from three pins
    // to two would keep its old pin "002".
    DeleteTree(HKEY_CLASSES_ROOT, path);
    HKEY k;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return E_FAIL;
    // A null value name writes the key's default value, which ReadFilters reads back as the
    // filter's name.
    SetString(k, nullptr, name);
    SetDword(k, u"Merit", rf2->dwMerit);
    RegCloseKey(k);
    for (ULONG p = 0; p < rf2->cPins; p++) {
        const REGFILTERPINS& pin = rf2->rgPins[p];
        // RegCreateKeyEx also creates the missing "Pins" level, so a filter without pins has no
        // such key at all.
        std::u16string pp = path + u"\\Pins\\" + Index(p);
        if (RegCreateKeyEx(HKEY_CLASSES_ROOT, pp.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            return E_FAIL;
        SetString(k, u"Name", pin.strName ? pin.strName : u"");
        SetDword(k, u"Output", pin.bOutput ? 1 : 0);
        SetDword(k, u"Rendered", pin.bRendered ? 1 : 0);
        SetDword(k, u"Zero", pin.bZero ? 1 : 0);
        SetDword(k, u"Many", pin.bMany ? 1 : 0);
        if (pin.clsConnectsToFilter) SetString(k, u"ConnectsToFilter", GuidText(*pin.clsConnectsToFilter));
        if (pin.strConnectsToPin) SetString(k, u"ConnectsToPin", pin.strConnectsToPin);
        RegCloseKey(k);
        for (UINT t = 0; t < pin.nMediaTypes; t++) {
            std::u16string tp = pp + u"\\Types\\" + Index(t);
            if (RegCreateKeyEx(HKEY_CLASSES_ROOT, tp.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
                ERROR_SUCCESS)
                return E_FAIL;
            const REGPINTYPES& ty = pin.lpMediaType[t];
            // An absent type pointer is stored as GUID_NULL and so matches any requested type.
            SetString(k, u"Major", GuidText(ty.clsMajorType ? *ty.clsMajorType : GUID_NULL));
            SetString(k, u"Subtype", GuidText(ty.clsMinorType ? *ty.clsMinorType : GUID_NULL));
            RegCloseKey(k);
        }
    }
    return S_OK;
}

HRESULT UnregisterFilterEntry(REFCLSID clsid) {
    std::u16string path = std::u16string(DSHOW_FILTER_ROOT) + u"\\" + GuidText(clsid);
    HKEY k;
    // DeleteTree returns nothing, so the key is opened first just to tell an unknown filter from a
    // registered one.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return VFW_E_NOT_FOUND;
    RegCloseKey(k);
    DeleteTree(HKEY_CLASSES_ROOT, path);
    return S_OK;
}

std::vector<RegisteredFilter> ReadFilters() {
    std::vector<RegisteredFilter> out;
    HKEY root;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, DSHOW_FILTER_ROOT, 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
    WCHAR name[MAX_PATH];
    for (DWORD i = 0;; i++) {
        // RegEnumKeyEx overwrites the size with the length of the name it returned, so it is reset
        // on every pass, here and in the nested loops.
        DWORD n = MAX_PATH;
        if (RegEnumKeyEx(root, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        RegisteredFilter f;
        // Subkeys whose names are not CLSIDs are skipped rather than ending the scan.
        if (FAILED(CLSIDFromString(name, &f.clsid))) continue;
        HKEY k;
        if (RegOpenKeyEx(root, name, 0, KEY_READ, &k) != ERROR_SUCCESS) continue;
        f.name = GetString(k, nullptr);
        f.merit = GetDword(k, u"Merit");
        HKEY pins;
        // A missing "Pins" or "Types" key is not an error; the filter or pin is kept with an empty
        // list.
        if (RegOpenKeyEx(k, u"Pins", 0, KEY_READ, &pins) == ERROR_SUCCESS) {
            WCHAR pn[MAX_PATH];
            for (DWORD p = 0;; p++) {
                DWORD m = MAX_PATH;
                if (RegEnumKeyEx(pins, p, pn, &m, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
                HKEY pk;
                if (RegOpenKeyEx(pins, pn, 0, KEY_READ, &pk) != ERROR_SUCCESS) continue;
                RegisteredPin rp;
                rp.name = GetString(pk, u"Name");
                rp.output = GetDword(pk, u"Output") != 0;
                rp.rendered = GetDword(pk, u"Rendered") != 0;
                HKEY types;
                if (RegOpenKeyEx(pk, u"Types", 0, KEY_READ, &types) == ERROR_SUCCESS) {
                    WCHAR tn[MAX_PATH];
                    for (DWORD t = 0;; t++) {
                        DWORD q = MAX_PATH;
                        if (RegEnumKeyEx(types, t, tn, &q, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
                        HKEY tk;
                        if (RegOpenKeyEx(types, tn, 0, KEY_READ, &tk) != ERROR_SUCCESS) continue;
                        rp.types.push_back({ParseGuid(GetString(tk, u"Major")), ParseGuid(GetString(tk, u"Subtype"))});
                        RegCloseKey(tk);
                    }
                    RegCloseKey(types);
                }
                f.pins.push_back(rp);
                RegCloseKey(pk);
            }
            RegCloseKey(pins);
        }
        RegCloseKey(k);
        out.push_back(f);
    }
    RegCloseKey(root);
    return out;
}

// The GUID arrays are flat major/subtype pairs, and n_in and n_out count pairs, so two pairs mean
// four GUIDs. A filter needs one suitable pin for each requested direction. render narrows the
// input test only and has no effect when input_needed is false.
std::vector<RegisteredFilter> MatchFilters(DWORD min_merit, bool input_needed, const GUID* in_pairs, DWORD n_in,
                                           bool render, bool output_needed, const GUID* out_pairs, DWORD n_out) {
    std::vector<RegisteredFilter> out;
    for (auto& f : ReadFilters()) {
        if (f.merit < min_merit) continue;
        auto pin_matches = [](const RegisteredPin& p, const GUID* pairs, DWORD n) {
            // With no types requested, any pin will do, even one that registered none. With types
            // requested, a pin without types never matches.
            if (n == 0) return true;
            // One hit between any registered type and any requested pair is enough, but major and
            // subtype must match within the same pair. A request of {major, GUID_NULL} accepts
            // every subtype of that major type.
            for (auto& [maj, sub] : p.types)
                for (DWORD i = 0; i < n; i++)
                    if (Matches(pairs[2 * i], maj) && Matches(pairs[2 * i + 1], sub)) return true;
            return false;
        };
        bool ok = true;
        if (input_needed) {
            bool any = false;
            for (auto& p : f.pins)
                any = any || (!p.output && (!render || p.rendered) && pin_matches(p, in_pairs, n_in));
            ok = any;
        }
        if (ok && output_needed) {
            bool any = false;
            for (auto& p : f.pins) any = any || (p.output && pin_matches(p, out_pairs, n_out));
            ok = any;
        }
        if (ok) out.push_back(f);
    }
    // Highest merit comes first. The stable sort keeps registry enumeration order among equals, so
    // merits 2, 6, 2 become 6, then the two 2s in their original order.
    std::stable_sort(out.begin(), out.end(), [](const RegisteredFilter& a, const RegisteredFilter& b) {
        return a.merit > b.merit;
    });
    return out;
}

// ---- the mapper object ---------------------------------------------------------------------------

namespace {

class PropertyBag : public CSimpleObject<IPropertyBag, &IID_IPropertyBag> {
public:
    explicit PropertyBag(const RegisteredFilter& f) : f_(f) {}
    virtual ~PropertyBag() = default;
    // The type of the result is fixed by the property, whatever v held on entry: VT_BSTR for the
    // name and CLSID, VT_UI4 for the merit. The caller owns the returned string. Other property
    // names give E_INVALIDARG.
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
        if (!name || !v) return E_POINTER;
        if (wcscmp(name, u"FriendlyName") == 0) {
            v->vt = VT_BSTR;
            v->bstrVal = SysAllocString(f_.name.c_str());
            return S_OK;
        }
        if (wcscmp(name, u"CLSID") == 0) {
            v->vt = VT_BSTR;
            v->bstrVal = SysAllocString(GuidText(f_.clsid).c_str());
            return S_OK;
        }
        if (wcscmp(name, u"Merit") == 0) {
            v->vt = VT_UI4;
            v->ulVal = f_.merit;
            return S_OK;
        }
        return E_INVALIDARG;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

private:
    // A private copy, so the bag does not depend on the moniker that made it.
    RegisteredFilter f_;
};

class Moniker : public CSimpleObject<IMoniker, &IID_IMoniker> {
public:
    explicit Moniker(const RegisteredFilter& f) : f_(f) {}
    virtual ~Moniker() = default;
    // Binding creates a new in-process instance of the filter on each call, and a creation failure
    // goes straight back to the caller. The bind context and left moniker are ignored.
    STDMETHODIMP BindToObject(void*, IMoniker*, REFIID iid, void** out) override {
        return CoCreateInstance(f_.clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
    }
    STDMETHODIMP BindToStorage(void*, IMoniker*, REFIID iid, void** out) override {
        if (!IsEqualIID(iid, IID_IPropertyBag)) return E_NOINTERFACE;
        return GetInterface(new PropertyBag(f_), out);
    }
    STDMETHODIMP GetDisplayName(void*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        *name = DShowTaskStrDup(GuidText(f_.clsid).c_str());
        return S_OK;
    }

private:
    RegisteredFilter f_;
};

// Walks a snapshot of the match results, so filters registered or removed later do not change an
// enumeration in progress.
class MonikerEnum : public CSimpleObject<IEnumMoniker, &IID_IEnumMoniker> {
public:
    MonikerEnum(std::vector<RegisteredFilter> all, size_t pos = 0) : all_(std::move(all)), pos_(pos) {}
    virtual ~MonikerEnum() = default;
    STDMETHODIMP Next(ULONG n, IMoniker** m, ULONG* fetched) override {
        if (!m) return E_POINTER;
        ULONG got = 0;
        while (got < n && pos_ < all_.size()) {
            m[got] = new Moniker(all_[pos_++]);
            // This reference belongs to the caller, who must release each moniker returned.
            m[got++]->AddRef();
        }
        if (fetched) *fetched = got;
        // A short batch is reported with S_FALSE but still delivers its items: asking for 3 with 2
        // left returns 2 monikers, and fetched tells how many.
        return got == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG n) override {
        // The position may run past the end; Next then returns nothing until Reset. With 5 items
        // at position 3, Skip(2) lands on the end and gives S_OK, while Skip(3) gives S_FALSE.
        pos_ += n;
        return pos_ <= all_.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        pos_ = 0;
        return S_OK;
    }
    // The clone gets its own copy of the list and starts at the current position, after which the
    // two advance independently.
    STDMETHODIMP Clone(IEnumMoniker** e) override { return GetInterface(new MonikerEnum(all_, pos_), reinterpret_cast<void**>(e)); }

private:
    std::vector<RegisteredFilter> all_;
    size_t pos_;
};

class FilterMapper : public CUnknown, public IFilterMapper2 {
public:
    FilterMapper(LPUNKNOWN outer) : CUnknown(u"Filter mapper", outer) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IFilterMapper2)) return GetInterface(static_cast<IFilterMapper2*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID filter) override {
        return UnregisterFilterEntry(filter);
    }
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID*, LPCOLESTR,
                                const REGFILTER2* rf2) override {
        // No moniker is ever produced here, so the output is cleared before registration can fail.
        // The category and instance arguments are ignored.
        if (moniker) *moniker = nullptr;
        return RegisterFilterEntry(filter, name, rf2);
    }
    // Selection uses only merit, pin direction, the render flag and media types; the exact-match
    // flag, mediums and pin categories are ignored. When nothing matches, the caller still gets an
    // enumerator, just an empty one.
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** e, DWORD, BOOL, DWORD merit, BOOL input_needed, DWORD n_in,
                                     const GUID* in, const REGPINMEDIUM*, const CLSID*, BOOL render,
                                     BOOL output_needed, DWORD n_out, const GUID* out, const REGPINMEDIUM*,
                                     const CLSID*) override {
        if (!e) return E_POINTER;
        // A null array is allowed only with a count of zero, since MatchFilters indexes the arrays
        // without checking them.
        if ((n_in && !in) || (n_out && !out)) return E_POINTER;
        return GetInterface(new MonikerEnum(MatchFilters(merit, input_needed, in, n_in, render, output_needed, out, n_out)),
                            reinterpret_cast<void**>(e));
    }
};

} // namespace

CUnknown* CreateFilterMapper(LPUNKNOWN outer, HRESULT*) { return new FilterMapper(outer); }

} // namespace quartz
