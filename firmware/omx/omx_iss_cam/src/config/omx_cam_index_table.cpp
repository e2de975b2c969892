// The row operations of the camera's index tables and derived-setter
// tables, the generic row handlers, and the structure-header writers.
#include <string.h>

#include "omx_cam_rows.h"
#include "omx_iss_cam_private.h"
#include "vkmm_osal.h"

namespace camrows {

// Serves requests from tables of rows, each row pairing an index with handlers and with offsets
// into a configuration tree. A get or set first searches the table for a row that accepts the
// client's structure, then runs that row's handler on the value in the tree; the per-row handlers
// end up in the generic row functions below, driven by the row's data. A set marks its node
// changed only after the handler has succeeded. The default entries fill a fresh region and write
// the node headers that link it together. Derived tables hold setters instead of values and run
// after the table's own set.
uint32_t word_at(const uint8_t* p, uint32_t off) {
    uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}

void set_word_at(uint8_t* p, uint32_t off, uint32_t v) { memcpy(p + off, &v, 4); }

// Needs the region's head to be written already. OMX_CAM_TableDefault writes that head only after
// its rows' defaults have run.
uint8_t* root_of(const Call& c) {
    // A region's head links back to the root (the tree's layout fixes by how much).
    return c.region - word_at(c.region, 4);
}

// Null when the sub-plug-in or its component handle is absent, so callers have to test the result.
OMX_CAM_PRIVATE* private_of(const Call& c) {
    return c.sub && c.sub->hComponent ? OMX_CAM_PrivateOf(c.sub->hComponent) : nullptr;
}

// The order matters: the header writer clears the word at offset 8, so the port goes in after it,
// then the row's default words, then the row's own default, which can override them all. Bytes
// that none of these steps names keep what the memory held.
OMX_ERRORTYPE row_default(const Call& c, uint8_t* value) {
    const Row& r = *c.row;
    OMX_CAM_SetStructHeader(r.size, value);
    if (r.port != kComponent) set_word_at(value, 8, uint32_t(r.port));
    for (const Def& d : r.defs)
        if (d.used) set_word_at(value, d.off, d.value);
    return r.def ? r.def(c, value) : OMX_ErrorNone;
}

// The error tells how far the structure got: size, then version 1.1, then port. The revision and
// step bytes are not compared. A wrong port must be refused here, because that is how table_search
// moves on to the row of another port with the same index.
OMX_ERRORTYPE row_validate(const Row& r, const uint8_t* s) {
    if (!s) return OMX_ErrorBadParameter;
    // Each field is read only once the ones before it showed the structure
    // to be as long as the row's.
    if (word_at(s, 0) != r.size) return OMX_ErrorBadParameter;
    if (s[4] != 1 || s[5] != 1) return OMX_ErrorVersionMismatch;
    if (r.port != kComponent && word_at(s, 8) != uint32_t(r.port)) return OMX_ErrorBadPortIndex;
    return OMX_ErrorNone;
}

namespace {

// The row's own check runs first, then the listed checks in order; the first failure ends the run.
OMX_ERRORTYPE check_fields(const Row& r, const uint8_t* s) {
    if (r.check) {
        const OMX_ERRORTYPE e = r.check(s);
        if (e != OMX_ErrorNone) return e;
    }
    for (const Check& k : r.checks) {
        // Unused entries of the array are zero, which is kEnd, so a row with fewer than kChecks
        // checks needs no explicit end.
        if (k.kind == kEnd) break;
        const uint32_t v = k.kind == kU8 ? s[k.off] : word_at(s, k.off);
        bool ok = true;
        switch (k.kind) {
        case kU32:
        case kU8: ok = v >= k.lo && v <= k.hi; break;
        // The limits are stored unsigned and cast back. For a range of -10 to 10, lo is
        // 0xFFFFFFF6; the word 0xFFFFFFFB (-5) passes here, while an unsigned comparison would
        // refuse it as above 10.
        case kS32: ok = int32_t(v) >= int32_t(k.lo) && int32_t(v) <= int32_t(k.hi); break;
        case kNot32: ok = v != k.lo; break;
        // A kind without a case refuses the structure rather than letting the field through
        // unchecked.
        default: ok = false; break;
        }
        if (!ok) return OMX_ErrorBadParameter;
    }
    return OMX_ErrorNone;
}

}  // namespace

// A missing context or missing port definitions count as a refusal, since the state can't be
// established.
OMX_ERRORTYPE check_state(const Call& c) {
    OMX_CAM_PRIVATE* pvt = c.sub && c.sub->hComponent ? OMX_CAM_PrivateOf(c.sub->hComponent) : nullptr;
    if (!pvt) return OMX_ErrorIncorrectStateOperation;
    if (pvt->tBase.tCurState == OMX_StateLoaded) return OMX_ErrorNone;
    // Must come before the lookup below: kComponent is -1, and cast to unsigned it would index far
    // outside the port definitions.
    if (c.row->port == kComponent) return OMX_ErrorIncorrectStateOperation;
    const OMX_PARAM_PORTDEFINITIONTYPE* def =
        pvt->tBase.pPortdefs ? pvt->tBase.pPortdefs[uint32_t(c.row->port)] : nullptr;
    return def && !def->bEnabled ? OMX_ErrorNone : OMX_ErrorIncorrectStateOperation;
}

// The order of the tests decides what a row gets. A row with its own set bypasses the kNoStore
// flag, the state rule and the field checks, so its function must do whatever checking it needs.
OMX_ERRORTYPE row_set(const Call& c, uint8_t* value, const uint8_t* s) {
    const Row& r = *c.row;
    if (r.flags & kReadOnly) return OMX_ErrorNone;
    if (r.set) return r.set(c, value, s);
    if (r.flags & kNoStore) return OMX_ErrorNone;
    if (r.flags & kStateRule) {
        const OMX_ERRORTYPE e = check_state(c);
        if (e != OMX_ErrorNone) return e;
    }
    const OMX_ERRORTYPE e = check_fields(r, s);
    if (e != OMX_ErrorNone) return e;
    // Reached only when every check has passed, so a refused structure leaves the stored value as
    // it was. The copy takes the client's header along with the fields.
    VKMM_OSAL_Memcpy(value, s, r.size);
    return OMX_ErrorNone;
}

// The plain copy writes the row's full size into the client's structure; it relies on row_validate
// having matched that size beforehand.
OMX_ERRORTYPE row_get(const Call& c, uint8_t* s, const uint8_t* value) {
    if (c.row->get) return c.row->get(c, s, value);
    VKMM_OSAL_Memcpy(s, value, c.row->size);
    return OMX_ErrorNone;
}

}  // namespace camrows

namespace {

// The first row of the request's index whose validate accepts the
// structure; without one, the result is the last validate error, or
// OMX_ErrorUnsupportedIndex when no row has the index.
const OMX_CAM_INDEX_ENTRY* table_search(const OMX_CAM_SUB_PLUGIN* sub, OMX_CAM_SUB_REQUEST* req) {
    // With a null request there is nowhere to put a result, so only null comes back.
    if (!sub || !req) return nullptr;
    OMX_ERRORTYPE err = OMX_ErrorUnsupportedIndex;
    // The table has no count; it ends at the entry without an fpValidate, which entries_of
    // appends.
    for (const OMX_CAM_INDEX_ENTRY* row = static_cast<const OMX_CAM_INDEX_ENTRY*>(sub->pTable);
         row && row->fpValidate; ++row) {
        if (row->nIndex != req->nIndex) continue;
        const OMX_ERRORTYPE e = row->fpValidate(sub, req->pStructure);
        if (e == OMX_ErrorNone) return row;
        // Kept only in case no later row accepts. With rows for ports 2 and 3, a structure for
        // port 3 first records a bad port index from row 2 and is then accepted by row 3; one for
        // port 4 fails both and reports the bad port index.
        err = e;
    }
    req->eResult = err;
    return nullptr;
}

// A header is two words: a change counter and the distance in bytes back to the parent's header.
void write_header(uint8_t* at, uint32_t counter, uint32_t parent) {
    camrows::set_word_at(at, 0, counter);
    camrows::set_word_at(at, 4, parent);
}

}  // namespace

extern "C" {

// The manager status says only whether the get worked; the OpenMAX error for the client travels in
// the request's eResult.
MSP_ERROR_TYPE OMX_CAM_TableGet(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest) {
    OMX_CAM_SUB_REQUEST* req = static_cast<OMX_CAM_SUB_REQUEST*>(pRequest);
    const OMX_CAM_INDEX_ENTRY* row = table_search(pSub, req);
    if (!row) return MSP_ERROR_FAIL;
    req->eResult = row->fpGet(pSub, req->pStructure, req->pNode + row->nValueOffset);
    return req->eResult == OMX_ErrorNone ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}

// A handler's refusal returns MSP_ERROR_BAD_PARAMETER, whereas a failed search or a read-only row
// returns MSP_ERROR_FAIL. In each case eResult holds the client's answer, provided there is a
// request to hold it.
MSP_ERROR_TYPE OMX_CAM_TableSet(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest) {
    OMX_CAM_SUB_REQUEST* req = static_cast<OMX_CAM_SUB_REQUEST*>(pRequest);
    const OMX_CAM_INDEX_ENTRY* row = table_search(pSub, req);
    if (!row) return MSP_ERROR_FAIL;
    if (row->bReadOnly) {
        // Accepted without a change: the caller cancels its transaction.
        req->eResult = OMX_ErrorNone;
        return MSP_ERROR_FAIL;
    }
    const OMX_ERRORTYPE e = row->fpSet(pSub, req->pNode + row->nValueOffset, req->pStructure);
    req->eResult = e;
    if (e != OMX_ErrorNone) return MSP_ERROR_BAD_PARAMETER;
    CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(req->pNode + row->nNodeOffset));
    return MSP_ERROR_NONE;
}

// Stops at the first row whose default fails and reports that row's error, leaving the region
// partly filled.
MSP_ERROR_TYPE OMX_CAM_TableDefault(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest) {
    OMX_CAM_DEFAULT_REQUEST* req = static_cast<OMX_CAM_DEFAULT_REQUEST*>(pRequest);
    if (!pSub || !req || !req->pNode) return MSP_ERROR_FAIL;
    uint8_t* region = req->pNode;
    for (const OMX_CAM_INDEX_ENTRY* row = static_cast<const OMX_CAM_INDEX_ENTRY*>(pSub->pTable);
         row && row->fpValidate; ++row) {
        const OMX_ERRORTYPE e = row->fpDefault(pSub, region + row->nValueOffset);
        if (e != OMX_ErrorNone) {
            req->eResult = e;
            return MSP_ERROR_FAIL;
        }
        // By layout_of, the first component row has its block header at 8, its node at 16 and its
        // value at 24. Its node gets parent distance 16 - 8 = 8, and the block gets 8, back to the
        // region's head. Rows sharing a block rewrite the same block header.
        write_header(region + row->nNodeOffset, 1, row->nNodeOffset - row->nBlockOffset);
        write_header(region + row->nBlockOffset, 1, row->nBlockOffset);
    }
    write_header(region, 1, CONF_NODE_ROOT_PARENT);
    req->eResult = OMX_ErrorNone;
    return MSP_ERROR_NONE;
}

// At most one setter runs, the first row for the structure's own port or else the first any-port
// row. With a row for port 2 and an any-port row, a structure for port 2 runs only the former and
// one for port 3 the latter. An index without a row is a success, as nothing depends on it.
MSP_ERROR_TYPE OMX_CAM_DerivedSet(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest) {
    OMX_CAM_SUB_REQUEST* req = static_cast<OMX_CAM_SUB_REQUEST*>(pRequest);
    if (!pSub || !req) return MSP_ERROR_FAIL;
    const OMX_CAM_DERIVED_ENTRY* table = static_cast<const OMX_CAM_DERIVED_ENTRY*>(pSub->pTable);
    const OMX_CAM_DERIVED_ENTRY* any = nullptr;
    const OMX_CAM_DERIVED_ENTRY* exact = nullptr;
    for (const OMX_CAM_DERIVED_ENTRY* row = table; row && row->fpSetter; ++row) {
        if (row->nIndex != req->nIndex) continue;
        // The structure's port: the third word of every OpenMAX structure
        // (the table's set has checked the structure by then).
        if (!exact && row->nPort == camrows::word_at(static_cast<const uint8_t*>(req->pStructure), 8)) exact = row;
        if (!any && row->nPort == OMX_CAM_ANY_PORT) any = row;
    }
    const OMX_CAM_DERIVED_ENTRY* row = exact ? exact : any;
    if (!row) return MSP_ERROR_NONE;
    return MSP_ERROR_TYPE(row->fpSetter(pSub, req->pNode));
}

// Lays the nodes before the setters run, then calls every setter in table order, whatever its
// index or port, so a setter listed in several rows runs once for each.
MSP_ERROR_TYPE OMX_CAM_DerivedDefault(const OMX_CAM_SUB_PLUGIN* pSub, void* pRequest) {
    OMX_CAM_DEFAULT_REQUEST* req = static_cast<OMX_CAM_DEFAULT_REQUEST*>(pRequest);
    if (!pSub || !req || !req->pNode) return MSP_ERROR_NONE;
    SYS_CONFIG_LayNodes(req->pNode);
    for (const OMX_CAM_DERIVED_ENTRY* row = static_cast<const OMX_CAM_DERIVED_ENTRY*>(pSub->pTable);
         row && row->fpSetter; ++row)
        row->fpSetter(pSub, req->pNode);
    req->eResult = OMX_ErrorNone;
    return MSP_ERROR_NONE;
}

// A derived table has no get handlers; the request's result is left untouched.
MSP_ERROR_TYPE OMX_CAM_DerivedGet(const OMX_CAM_SUB_PLUGIN*, void*) { return MSP_ERROR_FAIL; }

// One function with four ways in: the size, then the version's major and
// minor byte, then the revision, the step and the port index.
OMX_U32 OMX_CAM_SetStructHeader(OMX_U32 nSize, OMX_PTR pStructure) {
    camrows::set_word_at(static_cast<uint8_t*>(pStructure), 0, nSize);
    return OMX_CAM_SetStructVersion(pStructure);
}

OMX_U32 OMX_CAM_SetStructVersion(OMX_PTR pStructure) { return OMX_CAM_SetStructVersionValue(1, pStructure); }

// Major and minor take the same value, so the default of 1 gives the 1.1 that row_validate
// demands.
OMX_U32 OMX_CAM_SetStructVersionValue(OMX_U32 nValue, OMX_PTR pStructure) {
    uint8_t* s = static_cast<uint8_t*>(pStructure);
    s[4] = uint8_t(nValue);
    s[5] = uint8_t(nValue);
    return OMX_CAM_ClearStructTail(pStructure);
}

// Writes up to byte 11, so the structure must have at least 12 bytes. A caller that wants a port
// other than 0 has to write it afterwards.
OMX_U32 OMX_CAM_ClearStructTail(OMX_PTR pStructure) {
    uint8_t* s = static_cast<uint8_t*>(pStructure);
    s[6] = 0;
    s[7] = 0;
    camrows::set_word_at(s, 8, 0);
    return 0;
}

}  // extern "C"
