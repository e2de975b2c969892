// Failure lines of the data-I/O layer: error level, OpenMAX trace group.
#pragma once

#include "vkmm_osal.h"

#define OMX_DIO_FAILED(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Failed check: %s", text)
#define OMX_DIO_RETURNING(text) VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_OMX, "Returning error: %s", text)
#define OMX_DIO_TRC(fmt, ...) VKMM_OSAL_TRACE_TRC(VKMM_OSAL_TRACEGRP_OMX, fmt __VA_OPT__(, ) __VA_ARGS__)
