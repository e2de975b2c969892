// The registry parameter-table reader.
#include "ddk/regparams.h"

#include <cstring>

namespace {

// Refuses a value too large for the field instead of cutting it: 0x1FF does not go into 1 byte.
// The wider sizes are copied bytewise, so the field's offset need not be aligned.
bool store_number(BYTE* field, DWORD size, DWORD v) {
    switch (size) {
    case 1:
        if (v > 0xFF) return false;
        *field = BYTE(v);
        return true;
    case 2: {
        if (v > 0xFFFF) return false;
        WORD w = WORD(v);
        std::memcpy(field, &w, 2);
        return true;
    }
    case 4: std::memcpy(field, &v, 4); return true;
    default: return false;
    }
}

// The whole string must be a number: "12x" fails because the parse stops before the terminating
// zero. Base 0 lets the prefix decide, so "0x10" gives 16 and "010" gives 8.
bool parse_number(const WCHAR* s, int base, DWORD* out) {
    if (!s || !*s) return false;
    WCHAR* end = nullptr;
    unsigned long v = wcstoul(s, &end, base);
    if (!end || *end) return false;
    *out = DWORD(v);
    return true;
}

DWORD read_one(HKEY key, BYTE* base, const DEVICE_REGISTRY_PARAM& p) {
    BYTE* field = base + p.offset;
    DWORD type = 0, bytes = 0;
    // Without a buffer this call reports only type and size. Any failure here is treated as a
    // missing value.
    LONG rc = RegQueryValueExW(key, p.name, nullptr, &type, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) {
        if (p.required) return ERROR_FILE_NOT_FOUND;
        switch (p.type) {
        case PARAM_DWORD:
        case PARAM_HEXSTRING:
            // The default passes the same range check as a stored value, so one that does not fit
            // its field fails the read.
            return store_number(field, p.size, DWORD(reinterpret_cast<uintptr_t>(p.pDefault))) ? ERROR_SUCCESS
                                                                                               : ERROR_INVALID_DATA;
        case PARAM_MULTIDWORD:
            // Copies the full field size, so the default array must be at least that long. With no
            // default the field keeps what the caller put there.
            if (p.pDefault) std::memcpy(field, p.pDefault, p.size);
            return ERROR_SUCCESS;
        case PARAM_STRING: {
            auto* d = static_cast<const WCHAR*>(p.pDefault);
            if (!d) return ERROR_SUCCESS;
            size_t n = wcslen(d);
            if ((n + 1) * sizeof(WCHAR) > p.size) return ERROR_INVALID_DATA;
            std::memcpy(field, d, (n + 1) * sizeof(WCHAR));
            return ERROR_SUCCESS;
        }
        default: return ERROR_INVALID_PARAMETER;
        }
    }
    if (bytes > 4096) return ERROR_INVALID_DATA;
    // The four extra zero bytes end a string or string list stored without its terminator, even
    // one that fills all 4096 bytes.
    BYTE data[4096 + 4] = {};
    DWORD got = bytes;
    if (RegQueryValueExW(key, p.name, nullptr, &type, data, &got) != ERROR_SUCCESS) return ERROR_INVALID_DATA;
    auto* text = reinterpret_cast<const WCHAR*>(data);
    switch (p.type) {
    case PARAM_DWORD:
        // Both type and length must match, since the four bytes are read as a DWORD next.
        if (type != REG_DWORD || got != 4) return ERROR_INVALID_DATA;
        return store_number(field, p.size, *reinterpret_cast<DWORD*>(data)) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    case PARAM_HEXSTRING: {
        DWORD v;
        if (type == REG_DWORD && got == 4)
            v = *reinterpret_cast<DWORD*>(data);
        else if (type != REG_SZ || !parse_number(text, 16, &v))
            return ERROR_INVALID_DATA;
        return store_number(field, p.size, v) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    }
    case PARAM_STRING: {
        if (type != REG_SZ) return ERROR_INVALID_DATA;
        // Counts up to the first zero or the end of the data. "ab" stored as 4 bytes without a
        // zero gives n = 2 and needs a field of 6 bytes.
        size_t n = 0;
        while (n * 2 + 1 < got && text[n]) n++;
        if ((n + 1) * sizeof(WCHAR) > p.size) return ERROR_INVALID_DATA;
        std::memcpy(field, text, n * sizeof(WCHAR));
        reinterpret_cast<WCHAR*>(field)[n] = 0;
        return ERROR_SUCCESS;
    }
    case PARAM_MULTIDWORD: {
        DWORD slots = p.size / 4, n = 0;
        // Room for the largest value let through above: 4096 bytes are 1024 DWORDs.
        DWORD vals[1024];
        if (type == REG_DWORD && got == 4) {
            vals[n++] = *reinterpret_cast<DWORD*>(data);
        } else if (type == REG_BINARY && got % 4 == 0) {
            for (; n < got / 4 && n < 1024; n++) std::memcpy(&vals[n], data + 4 * n, 4);
        } else if (type == REG_MULTI_SZ) {
            const WCHAR* s = text;
            // The list ends at an empty string or at the end of the data, whichever comes first.
            const WCHAR* end = text + got / 2;
            while (s < end && *s && n < 1024) {
                if (!parse_number(s, 0, &vals[n++])) return ERROR_INVALID_DATA;
                s += wcslen(s) + 1;
            }
        } else {
            return ERROR_INVALID_DATA;
        }
        // An empty list is refused, as is one longer than the field: 16 bytes take up to four
        // numbers.
        if (n == 0 || n > slots) return ERROR_INVALID_DATA;
        // Done only after all checks, so a bad value leaves the field alone. Unused slots become
        // 0: "1", "0x10" in a 16-byte field gives 1, 16, 0, 0.
        std::memset(field, 0, p.size);
        std::memcpy(field, vals, n * 4);
        return ERROR_SUCCESS;
    }
    default: return ERROR_INVALID_PARAMETER;
    }
}

} // namespace

// Entries are handled in table order and the first error ends the read. Fields of earlier entries
// have been written by then, so after a failure the record may be partly filled.
DWORD GetRegistryParams(HKEY key, void* base, DWORD count, const DEVICE_REGISTRY_PARAM* params) {
    if (!key || !base || (count && !params)) return ERROR_INVALID_PARAMETER;
    for (DWORD i = 0; i < count; i++)
        if (DWORD e = read_one(key, static_cast<BYTE*>(base), params[i])) return e;
    return ERROR_SUCCESS;
}

DWORD GetDeviceRegistryParams(LPCWSTR active_key, void* base, DWORD count, const DEVICE_REGISTRY_PARAM* params) {
    HKEY key = OpenDeviceKey(active_key);
    if (!key) return ERROR_FILE_NOT_FOUND;
    DWORD e = GetRegistryParams(key, base, count, params);
    // The key was opened here, so it is closed here on success and failure alike.
    RegCloseKey(key);
    return e;
}
