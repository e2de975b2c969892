// Constraint objects that aggregate the clients' requests on one resource:
// an additive object (the sum of the requests, capped at a maximum) for
// performance and bandwidth, and a minimum object (the tightest request
// seen) for latency. The plug-ins call them under their own mutex.
#pragma once
#include <stdint.h>

#include "resource_manager.h"

extern "C" {

typedef struct RM_Constraint {
    int32_t nMax;          // what Cur may reach
    int32_t Cur;           // the aggregate handed on, never above nMax
    int32_t LimitlessCur;  // the sum of the accepted requests, without the cap
    int32_t bOverSubscribe; // 0: a request past nMax is refused; else capped
    int32_t nReserved;     // cleared at destruction
} RM_Constraint;

typedef struct RM_ConstraintParams {
    int32_t nMax;  // 0 or more
    int32_t bOverSubscribe;
} RM_ConstraintParams;

typedef struct RM_LatConstraint {
    int32_t nInit;  // the loosest bound
    int32_t Cur;    // the smallest request seen, starting at nInit
    int32_t nReserved;
} RM_LatConstraint;

typedef struct RM_LatConstraintParams {
    int32_t nInit;  // above 0
} RM_LatConstraintParams;

// A client's request and, on return, the object's Cur.
typedef struct RM_ConstraintConfig {
    int32_t nReqValue;  // 0 or more
    int32_t Curout;
} RM_ConstraintConfig;

RM_STATUS RM_Constraint_Create(RM_Constraint** hConst, const RM_ConstraintParams* ptParam);
RM_STATUS RM_Constraint_Add(RM_Constraint* ptConstObj, RM_ConstraintConfig* ptConfig);
RM_STATUS RM_Constraint_Remove(RM_Constraint* ptConstObj, RM_ConstraintConfig* ptConfig);
RM_STATUS RM_Constraint_Destroy(RM_Constraint* ptConstObj);

RM_STATUS RM_LatConstraint_Create(RM_LatConstraint** hConst, const RM_LatConstraintParams* ptParam);
RM_STATUS RM_LatConstraint_Add(RM_LatConstraint* ptConstObj, RM_ConstraintConfig* ptConfig);
RM_STATUS RM_LatConstraint_Remove(RM_LatConstraint* ptConstObj, RM_ConstraintConfig* ptConfig);
RM_STATUS RM_LatConstraint_Destroy(RM_LatConstraint* ptConstObj);

} // extern "C"
