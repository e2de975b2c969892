// The camera's configuration plug-in: owns the layout of the whole tree and
// routes each request by its kind to the configuration table (kind 0) or
// the parameter table (kind 1), and a set then to the derived setters of
// that kind.
#include <string.h>

#include "omx_cam_config.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "cam_super_cfg_plugin"
// Traces only; the caller still has to set its result and return.
#define CAM_SUPER_ERROR() \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n", VKMM_OSAL_TRACE_FILE, __LINE__)

namespace {

// What one request kind needs: its index table, the derived setters that follow a set, and the
// offset of its region from the root. Both pointers point into the descriptor and are valid as
// long as it is.
struct Route {
    const OMX_CAM_SUB_PLUGIN* table;
    const OMX_CAM_SUB_PLUGIN* derived;
    uint32_t region;
};

// The cast relies on the general descriptor being the first member of CAM_SUPER_CFG_DESCRIPTOR, as
// the initializer of kDescriptor has it.
const CAM_SUPER_CFG_DESCRIPTOR* camera_of(const CONF_MNG_DESCRIPTOR* d) {
    return reinterpret_cast<const CAM_SUPER_CFG_DESCRIPTOR*>(d);
}

uint8_t* root_of(const CONF_DESC_REQUEST* req) { return reinterpret_cast<uint8_t*>(req->pTree); }

// Checks the pointers that the later steps use without testing again. On false the route is left
// unwritten.
bool route_of(const CONF_MNG_DESCRIPTOR* pDescriptor, const CONF_DESC_REQUEST* req, Route* r) {
    const CAM_SUPER_CFG_DESCRIPTOR* d = camera_of(pDescriptor);
    if (!d || !req || !req->pIndex || !req->pTree) return false;
    if (req->eKind == CONF_KIND_CONFIG)
        *r = {&d->aSub[CAM_SUB_CONFIG], &d->aSub[CAM_SUB_CONFIG_DERIVED], CAM_CONFIG_REGION_OFFSET};
    else if (req->eKind == CONF_KIND_PARAM)
        *r = {&d->aSub[CAM_SUB_PARAM], &d->aSub[CAM_SUB_PARAM_DERIVED], CAM_PARAM_REGION_OFFSET};
    else
        return false;
    return true;
}

// The request handed to the table its kind selects; its result copied back.
MSP_ERROR_TYPE to_table(const CONF_MNG_DESCRIPTOR* pDescriptor, CONF_DESC_REQUEST* req, bool bSet, Route* pRoute) {
    Route r;
    if (!route_of(pDescriptor, req, &r)) {
        CAM_SUPER_ERROR();
        return MSP_ERROR_FAIL;
    }
    // Handed out before the table runs, so a set can go on to the derived setters without routing
    // again.
    if (pRoute) *pRoute = r;
    // The table works relative to its own region, so it gets the root plus the region offset, not
    // the root.
    OMX_CAM_SUB_REQUEST sub = {req->pIndex->nIndex, req->pIndex->pStructure, root_of(req) + r.region,
                               OMX_ERRORTYPE(req->nResult)};
    const MSP_ERROR_TYPE st = bSet ? r.table->fpSet(r.table, &sub) : r.table->fpGet(r.table, &sub);
    // Copied back before the status test, so the caller sees the detailed OMX error even when the
    // return value only says that the call failed.
    req->nResult = uint32_t(sub.eResult);
    if (st != MSP_ERROR_NONE) {
        CAM_SUPER_ERROR();
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

void write_header(uint8_t* at, uint32_t counter, uint32_t parent) {
    // Built as a local and copied bytewise, which avoids assumptions about the type or alignment
    // of the tree's bytes.
    const CONF_NODE_HEADER h = {counter, parent};
    memcpy(at, &h, sizeof h);
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE cam_super_cfg_plugin_get(CONF_MNG_DESCRIPTOR* pDescriptor, CONF_DESC_REQUEST* req) {
    return to_table(pDescriptor, req, false, nullptr);
}

MSP_ERROR_TYPE cam_super_cfg_plugin_set(CONF_MNG_DESCRIPTOR* pDescriptor, CONF_DESC_REQUEST* req) {
    Route r;
    MSP_ERROR_TYPE st = to_table(pDescriptor, req, true, &r);
    // After a refused set the tree is not marked as changed and the derived setters do not run.
    if (st != MSP_ERROR_NONE) return st;
    // The mark comes before the derived setters, so it stays when one of them fails; the stored
    // value is not rolled back either.
    CONF_MNG_MarkNodeChanged(req->pTree);
    // Derived setters get the root instead of a region, since their sub plug-ins span the whole
    // tree.
    OMX_CAM_SUB_REQUEST derived = {req->pIndex->nIndex, req->pIndex->pStructure, root_of(req), OMX_ErrorNone};
    st = r.derived->fpSet(r.derived, &derived);
    if (st != MSP_ERROR_NONE) {
        CAM_SUPER_ERROR();
        req->nResult = st;
        return MSP_ERROR_FAIL;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE cam_super_cfg_plugin_default(CONF_MNG_DESCRIPTOR* pDescriptor, CONF_DESC_DEFAULT_REQUEST* req) {
    const CAM_SUPER_CFG_DESCRIPTOR* d = camera_of(pDescriptor);
    if (!d || !req || !req->pTree) {
        CAM_SUPER_ERROR();
        return MSP_ERROR_NONE;
    }
    uint8_t* root = reinterpret_cast<uint8_t*>(req->pTree);
    // Clears everything first, so bytes that no default writes read as zero. It has to precede the
    // headers and defaults it would otherwise wipe.
    memset(root, 0, CAM_CONFIG_TREE_SIZE);
    write_header(root, 1, CONF_NODE_ROOT_PARENT);
    // Each region's header is written after its table's default, which
    // leaves a header of its own there.
    OMX_CAM_DEFAULT_REQUEST sub = {root + CAM_CONFIG_REGION_OFFSET, OMX_ErrorNone};
    d->aSub[CAM_SUB_CONFIG].fpDefault(&d->aSub[CAM_SUB_CONFIG], &sub);
    // The second word is the region's distance from the root.
    write_header(root + CAM_CONFIG_REGION_OFFSET, 1, CAM_CONFIG_REGION_OFFSET);
    // The request is filled anew for each table, so neither the address nor the result of the
    // previous call carries over.
    sub = {root + CAM_PARAM_REGION_OFFSET, OMX_ErrorNone};
    d->aSub[CAM_SUB_PARAM].fpDefault(&d->aSub[CAM_SUB_PARAM], &sub);
    write_header(root + CAM_PARAM_REGION_OFFSET, 1, CAM_PARAM_REGION_OFFSET);
    sub = {root, OMX_ErrorNone};
    // Derived defaults run last, when both regions already hold their own defaults and headers.
    d->aSub[CAM_SUB_CONFIG_DERIVED].fpDefault(&d->aSub[CAM_SUB_CONFIG_DERIVED], &sub);
    sub = {root, OMX_ErrorNone};
    d->aSub[CAM_SUB_PARAM_DERIVED].fpDefault(&d->aSub[CAM_SUB_PARAM_DERIVED], &sub);
    req->nResult = OMX_ErrorNone;
    return MSP_ERROR_NONE;
}

}  // extern "C"

namespace {

// The four sub plug-ins must stand in the order of the CAM_SUB_ indexes: configuration,
// parameters, then the derived setters of each. The first two cover one region and have a null
// table until the fill function sets it; the derived ones cover the whole tree.
const CAM_SUPER_CFG_DESCRIPTOR kDescriptor = {
    {sizeof(CAM_SUPER_CFG_DESCRIPTOR), CAM_CONFIG_TREE_SIZE, 0, cam_super_cfg_plugin_get, cam_super_cfg_plugin_set,
     cam_super_cfg_plugin_default},
    nullptr,
    {
        {32, CAM_CONFIG_REGION_SIZE, 0, OMX_CAM_TableGet, OMX_CAM_TableSet, OMX_CAM_TableDefault, nullptr, nullptr},
        {32, CAM_PARAM_REGION_SIZE, 0, OMX_CAM_TableGet, OMX_CAM_TableSet, OMX_CAM_TableDefault, nullptr, nullptr},
        {32, CAM_CONFIG_TREE_SIZE, 0, OMX_CAM_DerivedGet, OMX_CAM_DerivedSet, OMX_CAM_DerivedDefault,
         CAM_CONFIG_DERIVED_TABLE, nullptr},
        {32, CAM_CONFIG_TREE_SIZE, 0, OMX_CAM_DerivedGet, OMX_CAM_DerivedSet, OMX_CAM_DerivedDefault,
         CAM_PARAM_DERIVED_TABLE, nullptr},
    },
};

}  // namespace

extern "C" {

// Must run before the descriptor is used, as the constant has neither index tables nor a handle.
// It overwrites the whole descriptor, so earlier changes to it are lost; a null pointer is
// ignored.
void cam_super_cfg_plugin_fill(CAM_SUPER_CFG_DESCRIPTOR* pDescriptor, OMX_HANDLETYPE hComponent) {
    if (!pDescriptor) return;
    *pDescriptor = kDescriptor;
    // The index tables' first rows are pointers of other units: set here
    // rather than in the constant.
    pDescriptor->aSub[CAM_SUB_CONFIG].pTable = CAM_CONFIG_TABLE;
    pDescriptor->aSub[CAM_SUB_PARAM].pTable = CAM_PARAM_TABLE;
    pDescriptor->hComponent = hComponent;
    // Each sub plug-in needs the handle itself, because the row handlers reach the component's
    // private data through it.
    for (OMX_CAM_SUB_PLUGIN& s : pDescriptor->aSub) s.hComponent = hComponent;
}

}  // extern "C"
