// Constraint objects. Sums are formed in 64 bits, so that no request can
// wrap the running total; the total itself saturates at the largest 32-bit
// value, where the cap has long been reached.
#include "rm_constraint.h"

#include <stdint.h>

#include "rm_trace.h"
#include "vkmm_osal.h"

// Tracks requests against a limit in two kinds of heap object, which callers create, pass to each
// add and remove, and finally destroy. The additive kind carries two numbers: LimitlessCur, the
// running total, and Cur, that total held at or below nMax. The minimum kind carries the smallest
// value requested so far, starting from nInit. Both hand their current value back in Curout of the
// caller's request record.
#define VKMM_OSAL_TRACE_FILE "rm_common/src/rm_constraint"

extern "C" {

RM_STATUS RM_Constraint_Create(RM_Constraint** hConst, const RM_ConstraintParams* ptParam) {
    RM_CHECK(hConst != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptParam != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptParam->nMax >= 0, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    // *hConst is written after the allocation and the fields are done, so a failed create leaves
    // the caller's pointer as it was.
    auto* ptConstObj = static_cast<RM_Constraint*>(VKMM_OSAL_Malloc(sizeof(RM_Constraint), 1, 0, 0, nullptr));
    RM_CHECK(ptConstObj!=NULL, RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
    ptConstObj->nMax = ptParam->nMax;
    ptConstObj->bOverSubscribe = ptParam->bOverSubscribe;
    ptConstObj->Cur = 0;
    ptConstObj->LimitlessCur = 0;
    ptConstObj->nReserved = 0;
    *hConst = ptConstObj;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_Constraint_Add(RM_Constraint* ptConstObj, RM_ConstraintConfig* ptConfig) {
    RM_CHECK(ptConstObj != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptConfig != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptConfig->nReqValue >= 0, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "RM CONST: LimitlessCur::%d | Cur::%d | Req::%d", (int)ptConstObj->LimitlessCur,
                        (int)ptConstObj->Cur, (int)ptConfig->nReqValue);
    // The cast widens the first operand, so the addition itself runs in 64 bits; casting the
    // finished sum would be too late. With 900 held and a request of 2147483647 the sum is
    // 2147484547, which still compares correctly with nMax.
    int64_t sum = (int64_t)ptConstObj->LimitlessCur + ptConfig->nReqValue;
    if (sum <= ptConstObj->nMax) {
        ptConstObj->LimitlessCur = (int32_t)sum;
        ptConstObj->Cur = ptConstObj->LimitlessCur;
    } else if (!ptConstObj->bOverSubscribe) {
        ptConstObj->LimitlessCur = ptConstObj->nMax;
        ptConstObj->Cur = ptConstObj->nMax;
        ptConfig->Curout = ptConstObj->nMax;
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "RM CONST:: Overflow in constraints");
        return RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED;
    } else {
        // The excess is remembered so that a later removal starts from the uncapped total. With
        // nMax 331, two requests of 200 give LimitlessCur 400 and Cur 331; removing one then
        // yields 200, not 131.
        ptConstObj->LimitlessCur = sum > INT32_MAX ? INT32_MAX : (int32_t)sum;
        ptConstObj->Cur = ptConstObj->nMax;
        VKMM_OSAL_TRACE_MNU(RM_TRACE_GRP, "RM CONST:: Warning: Reaching Max constraints");
    }
    ptConfig->Curout = ptConstObj->Cur;
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "RM CONST: LimitlessCur::%d | Cur::%d | Curout::%d", (int)ptConstObj->LimitlessCur,
                        (int)ptConstObj->Cur, (int)ptConfig->Curout);
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_Constraint_Remove(RM_Constraint* ptConstObj, RM_ConstraintConfig* ptConfig) {
    RM_CHECK(ptConstObj != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptConfig != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    // A negative request would raise the total; it is refused as at add.
    RM_CHECK(ptConfig->nReqValue >= 0, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptConfig->nReqValue <= ptConstObj->nMax, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "RM CONST: LimitlessCur::%d | Cur::%d | Req::%d", (int)ptConstObj->LimitlessCur,
                        (int)ptConstObj->Cur, (int)ptConfig->nReqValue);
    int64_t rest = (int64_t)ptConstObj->LimitlessCur - ptConfig->nReqValue;
    // Removing more than is held resets both totals to 0 and reports an error, for example 50
    // taken from 30. The totals therefore never go negative.
    if (rest < 0) {
        ptConstObj->Cur = 0;
        ptConstObj->LimitlessCur = 0;
        ptConfig->Curout = 0;
        VKMM_OSAL_TRACE_ERR(RM_TRACE_GRP, "RM CONST:: Underflow in constraints: Cur::%d Req::%d",
                            (int)ptConstObj->Cur, (int)ptConfig->nReqValue);
        return RM_STATUS_ERROR_CONFIG_NOT_SUPPORTED;
    }
    ptConstObj->LimitlessCur = (int32_t)rest;
    // Cur is derived afresh from the uncapped total instead of being reduced by the request: 410
    // less 10 leaves 400, so with nMax 331 Cur stays at 331.
    ptConstObj->Cur = ptConstObj->LimitlessCur < ptConstObj->nMax ? ptConstObj->LimitlessCur : ptConstObj->nMax;
    ptConfig->Curout = ptConstObj->Cur;
    VKMM_OSAL_TRACE_TRC(RM_TRACE_GRP, "RM CONST: LimitlessCur::%d | Cur::%d | Curout::%d", (int)ptConstObj->LimitlessCur,
                        (int)ptConstObj->Cur, (int)ptConfig->Curout);
    return RM_STATUS_SUCCESS;
}

// The pointer comes in by value, so the caller's own copy is not cleared and must not be used
// afterwards.
RM_STATUS RM_Constraint_Destroy(RM_Constraint* ptConstObj) {
    RM_CHECK(ptConstObj != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    ptConstObj->nReserved = 0;
    VKMM_OSAL_Free(ptConstObj);
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_LatConstraint_Create(RM_LatConstraint** hConst, const RM_LatConstraintParams* ptParam) {
    RM_CHECK(hConst != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptParam != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptParam->nInit > 0, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    auto* ptConstObj = static_cast<RM_LatConstraint*>(VKMM_OSAL_Malloc(sizeof(RM_LatConstraint), 1, 0, 0, nullptr));
    RM_CHECK(ptConstObj!=NULL, RM_STATUS_ERROR_INSUFFICIENT_MEMORY);
    ptConstObj->nInit = ptParam->nInit;
    // Starting at nInit makes it the answer until a smaller request arrives.
    ptConstObj->Cur = ptParam->nInit;
    ptConstObj->nReserved = 0;
    *hConst = ptConstObj;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_LatConstraint_Add(RM_LatConstraint* ptConstObj, RM_ConstraintConfig* ptConfig) {
    RM_CHECK(ptConstObj != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptConfig != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptConfig->nReqValue >= 0, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    // The bound moves down only: from 1000000 a request of 500 makes it 500, and a following 800
    // leaves it there. Zero is accepted and pins it at 0.
    if (ptConfig->nReqValue < ptConstObj->Cur) ptConstObj->Cur = ptConfig->nReqValue;
    ptConfig->Curout = ptConstObj->Cur;
    return RM_STATUS_SUCCESS;
}

// The object keeps the tightest bound it has seen until it is destroyed.
RM_STATUS RM_LatConstraint_Remove(RM_LatConstraint* ptConstObj, RM_ConstraintConfig* ptConfig) {
    RM_CHECK(ptConstObj != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptConfig != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    RM_CHECK(ptConfig->nReqValue >= 0, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    // The request value is checked but does not enter the result, which is the bound as it stands.
    ptConfig->Curout = ptConstObj->Cur;
    return RM_STATUS_SUCCESS;
}

RM_STATUS RM_LatConstraint_Destroy(RM_LatConstraint* ptConstObj) {
    RM_CHECK(ptConstObj != NULL, RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
    ptConstObj->nReserved = 0;
    VKMM_OSAL_Free(ptConstObj);
    return RM_STATUS_SUCCESS;
}

} // extern "C"
