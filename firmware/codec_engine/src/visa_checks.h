// Checked-mode helpers of the video interfaces: every copy, clear and
// comparison stays within the size the caller's record declares.
#pragma once
#include <cstdint>
#include <cstring>

#include "ce_runtime.h"
#include "visa.h"

namespace visa_checks {

inline uint32_t recordSize(const void* rec) {
    uint32_t s;
    std::memcpy(&s, rec, 4);
    return s;
}

// Bytes of a record of declared size that lie within the first `limit`.
inline uint32_t within(const void* rec, uint32_t limit) {
    uint32_t s = recordSize(rec);
    return s < limit ? s : limit;
}

// A read-only prefix of up to `limit` bytes of a record, kept to compare.
struct Snapshot {
    uint8_t bytes[88];
    uint32_t n = 0;
    void take(const void* rec, uint32_t limit) {
        n = within(rec, limit);
        std::memcpy(bytes, rec, n);
    }
    bool changed(const void* rec) const { return std::memcmp(bytes, rec, n) != 0; }
};

// The status record's size field and, when the record holds it, its
// data.bufSize (offset 12).
struct StatusWords {
    uint32_t size = 0;
    bool hasBufSize = false;
    int32_t bufSize = 0;
    void take(const void* st) {
        size = recordSize(st);
        hasBufSize = size >= 16;
        if (hasBufSize) std::memcpy(&bufSize, static_cast<const uint8_t*>(st) + 12, 4);
    }
    bool sizeChanged(const void* st) const { return recordSize(st) != size; }
    bool bufSizeChanged(const void* st) const {
        if (!hasBufSize) return false;
        int32_t b;
        std::memcpy(&b, static_cast<const uint8_t*>(st) + 12, 4);
        return b != bufSize;
    }
};

// The control call of a video interface: the codec's control function
// between VISA_enter and VISA_exit; in checked mode the records are
// validated first and the codec is reported when it changed the read-only
// dynamic parameters or the status record's size words.
template <typename Fxns, typename DynParams, typename Status>
int32_t control(FC_TraceModule* mod, VISA_Handle handle, MFI_Cmd id, DynParams* dynParams, Status* status) {
    const bool checked = VISA_isChecked();
    if (checked && (!MfiUtils_validateExtendedStruct(dynParams, 4, "dynParams") ||
                    !MfiUtils_validateExtendedStruct(status, 4, "status")))
        return MFI_EFAIL;
    if (handle == nullptr) return MFI_EFAIL;
    auto* fxns = reinterpret_cast<Fxns*>(VISA_getAlgFxns(handle));
    IALG_Handle alg = VISA_getAlgHandle(handle);
    if (fxns == nullptr || alg == nullptr) return MFI_EFAIL;
    Snapshot dyn;
    StatusWords st;
    if (checked) {
        dyn.take(dynParams, sizeof(DynParams));
        st.take(status);
    }
    VISA_enter(handle);
    int32_t result = fxns->control(alg, id, dynParams, status);
    VISA_exit(handle);
    if (checked) {
        unsigned a = (unsigned)(uintptr_t)alg;
        if (dyn.changed(dynParams)) FC_TRACE(mod, FC_CAT_7, "[+7] ERROR> codec (0x%x) modified read-only dynParams struct!", a);
        if (st.sizeChanged(status)) FC_TRACE(mod, FC_CAT_7, "[+7] ERROR> codec (0x%x) modified read-only status->size field!", a);
        if (st.bufSizeChanged(status))
            FC_TRACE(mod, FC_CAT_7, "[+7] ERROR> codec (0x%x) modified read-only status->data.bufSize field!", a);
    }
    return result;
}

} // namespace visa_checks
