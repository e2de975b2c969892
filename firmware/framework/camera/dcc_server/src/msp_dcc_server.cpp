// MSP.DCC_SERVER: holds the tuning database in force (the built-in one
// until the host loads another) and answers the lookups of its session.
#include <string.h>

#include "dcc_server.h"
#include "iss_profile.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Implements the component's callbacks around one DccServerState, which init allocates and hangs
// on pCompPrivate. config replaces the database in force with a private copy, and query connects,
// looks up and disconnects. Connects are counted and share one session, which reads the database
// by pointer. That is why config refuses a load while connected, and why close leaves a copy still
// being read in retiredCopy for the last disconnect to free. deInit releases whatever is left, the
// state included.
#define VKMM_OSAL_TRACE_FILE "framework/camera/dcc_server/src/msp_dcc_server"
#define DCC_TRACE_GROUP VKMM_OSAL_TRACEGRP_CAMPIPE

extern "C" {

namespace {

// These two events bracket the allocation and copy in the profile log; the path where the
// allocation fails logs the end as well.
constexpr uint32_t kProfileLoadStart = 0x2000A;
constexpr uint32_t kProfileLoadEnd = 0x2000B;

// Null for a null handle and after deInit, so the callbacks test the result first.
DccServerState* state_of(MSP_HANDLE h) {
    return h ? static_cast<DccServerState*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

// The built-in bytes are not heap memory: ownedCopy must be 0 while they are in force, or they
// would be passed to the free call.
void use_builtin(DccServerState* s) {
    s->database = dcc_default_database_address();
    s->size = dcc_default_database_size();
}

MSP_ERROR_TYPE dcc_open(MSP_HANDLE, void* param) { return param ? MSP_ERROR_NONE : MSP_ERROR_FAIL; }

MSP_ERROR_TYPE dcc_control(MSP_HANDLE, uint32_t, void*) { return MSP_ERROR_NONE; }

// Hands the buffer straight back to the client through the data event, untouched.
MSP_ERROR_TYPE dcc_process(MSP_HANDLE h, void* param, uint32_t) {
    auto* c = static_cast<MSP_COMPONENT_TYPE*>(h);
    if (!c || !param) return MSP_ERROR_FAIL;
    if (c->MSP_callback) c->MSP_callback(h, c->pAppData, MSP_DATA_EVENT, nullptr, param);
    return MSP_ERROR_NONE;
}

// Load: a rejected database, a missing one and a failed allocation give 2
// and leave the database in force as it was; a load while a session reads
// the database in force is refused.
MSP_ERROR_TYPE dcc_config(MSP_HANDLE h, uint32_t, void* param) {
    DccServerState* s = state_of(h);
    if (!s) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(DCC_TRACE_GROUP);
        return MSP_ERROR_FAIL;
    }
    auto* d = static_cast<const DccDatabaseDescriptor*>(param);
    if (!d || !d->address || !d->size) {
        VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "Cannot load specified dcc database!");
        return MSP_ERROR_FAIL;
    }
    if (s->connected) {
        VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "Cannot load specified dcc database!");
        VKMM_OSAL_TRACE_CAMERA_ERROR(DCC_TRACE_GROUP);
        return DCC_ERROR_SESSION_OPEN;
    }
    uint32_t lastValid = 0;
    // Components with other ids do not match, so the walk checks their sizes up to the last one
    // and ends in DCC_NOT_FOUND. That is the usual answer for an intact database; only a broken
    // header is refused.
    if (dcc_check_database(d->address, d->size, 0xFFFFFFFFu, 255, 255, 0xFFFF, &lastValid) == DCC_BROKEN_HEADER) {
        if (lastValid == 255)
            VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "Cannot load specified dcc database!\n No valid DCC component found!");
        else
            VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "Cannot load specified dcc database!\n Last valid DCC component found %d",
                                (int)lastValid);
        return MSP_ERROR_FAIL;
    }
    ISS_ProfileLog2(kProfileLoadStart, 0);
    // An owned buffer is used again if the new database fits. size is that of the last load, not
    // of the allocation: after 200 and then 100 bytes, a load of 150 gets a new buffer.
    uint8_t* buffer = s->ownedCopy && s->size >= d->size ? const_cast<uint8_t*>(s->database) : nullptr;
    if (!buffer) {
        // The new buffer first: the database in force stays whole when it cannot be had.
        buffer = static_cast<uint8_t*>(VKMM_OSAL_Malloc(d->size, 1, 4, 0, nullptr));
        if (!buffer) {
            VKMM_OSAL_TRACE_CAMERA_ERROR(DCC_TRACE_GROUP);
            ISS_ProfileLog2(kProfileLoadEnd, 0);
            VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "Cannot allocate buffer for dcc database!\n");
            return MSP_ERROR_FAIL;
        }
        if (s->ownedCopy) VKMM_OSAL_Free(const_cast<uint8_t*>(s->database));
        s->ownedCopy = 1;
    }
    memcpy(buffer, d->address, d->size);
    s->database = buffer;
    s->size = d->size;
    ISS_ProfileLog2(kProfileLoadEnd, 0);
    s->newDatabase = 1;
    return MSP_ERROR_NONE;
}

// Only the first connect creates the session, and its module id holds for those who join later;
// their own moduleId is not looked at.
MSP_ERROR_TYPE dcc_connect(DccServerState* s, DccConnectRequest* req) {
    if (!req) return MSP_ERROR_FAIL;
    if (!s->connected) {
        s->users = 0;
        if (dcc_session_create(&s->session, s->database, s->size, req->moduleId) != 0) {
            VKMM_OSAL_TRACE_CAMERA_ERROR(DCC_TRACE_GROUP);
            return MSP_ERROR_FAIL;
        }
        s->users = 1;
        s->connected = 1;
        s->newDatabase = 0;
    } else {
        ++s->users;
    }
    // The caller gets the address of the slot, not the session, and so finds null there after the
    // last disconnect.
    if (req->sessionCell) *req->sessionCell = &s->session;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE dcc_get(DccServerState* s, DccAlgDataRequest* req) {
    if (!s->connected || !req) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(DCC_TRACE_GROUP);
        return MSP_ERROR_FAIL;
    }
    uint32_t detail = 0;
    int32_t r = dcc_get_alg_component(s->session, req->algId, req->secondId, req->conditions, req->context, req->parser,
                                      &detail);
    int alg = req->algId;
    switch (r) {
    case 0: return MSP_ERROR_NONE;
    case -2: VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "Error while allocating memory for DCC Alg ID %d", alg); break;
    // dcc_get_alg_component also answers -1 without a session, but a connected server has one, so
    // here the value comes from the parser.
    case -1: VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "Wrong CRC Checksum for DCC Alg ID %d", alg); break;
    case DCC_NOT_FOUND: VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "No DCC file for Alg ID %d", alg); break;
    case DCC_NO_USE_CASE: VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "No such Use Case in DCC file for Alg ID %d", alg); break;
    case DCC_BROKEN_HEADER:
        VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP,
                            "A broken DCC header in DCC buff found for Alg ID %d, last valid DCC component found %d", alg,
                            (int)detail);
        break;
    case DCC_IMPROPER:
        VKMM_OSAL_TRACE_ERR(DCC_TRACE_GROUP, "DCC component for Alg ID %d is found it seems improper or cut", alg);
        break;
    // Other parser failures have no message of their own, but still reach the trace below and fail
    // the query.
    default: break;
    }
    VKMM_OSAL_TRACE_CAMERA_ERROR(DCC_TRACE_GROUP);
    return MSP_ERROR_FAIL;
}

MSP_ERROR_TYPE dcc_disconnect(DccServerState* s) {
    if (!s->connected) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(DCC_TRACE_GROUP);
        return MSP_ERROR_FAIL;
    }
    // After two connects the first disconnect only lowers the count to 1; the second one frees the
    // session.
    if (--s->users == 0) {
        s->connected = 0;
        if (s->session) VKMM_OSAL_Free(s->session);
        s->session = nullptr;
        // A copy closed while this session read it goes with the session.
        if (s->retiredCopy) VKMM_OSAL_Free(const_cast<uint8_t*>(s->retiredCopy));
        s->retiredCopy = nullptr;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE dcc_query(MSP_HANDLE h, uint32_t index, void* request) {
    DccServerState* s = state_of(h);
    if (!s) {
        VKMM_OSAL_TRACE_CAMERA_ERROR(DCC_TRACE_GROUP);
        return MSP_ERROR_FAIL;
    }
    switch (index) {
    case DCC_QUERY_CONNECT: return dcc_connect(s, static_cast<DccConnectRequest*>(request));
    case DCC_QUERY_GET_ALG_DATA: return dcc_get(s, static_cast<DccAlgDataRequest*>(request));
    case DCC_QUERY_DISCONNECT: return dcc_disconnect(s);
    // An unknown query index is ignored and reported as success.
    default: return MSP_ERROR_NONE;
    }
}

// Close frees the owned copy; while a session still reads it, the last
// disconnect does. Either way the built-in database is in force after it.
MSP_ERROR_TYPE dcc_close(MSP_HANDLE h) {
    DccServerState* s = state_of(h);
    if (!s) return MSP_ERROR_NONE;
    // At most one copy is ever retired: ownedCopy drops to 0 here, and no load can set it again
    // while the session is connected. Clients that connect before the last disconnect still join
    // the session on the old copy.
    if (s->ownedCopy) {
        if (s->connected)
            s->retiredCopy = s->database;
        else
            VKMM_OSAL_Free(const_cast<uint8_t*>(s->database));
        s->ownedCopy = 0;
        use_builtin(s);
    }
    return MSP_ERROR_NONE;
}

// Frees the session without regard to the user count. database and retiredCopy cannot name the
// same buffer, because close switches to the built-in database when it retires a copy.
MSP_ERROR_TYPE dcc_deinit(MSP_HANDLE h) {
    DccServerState* s = state_of(h);
    if (!s) return MSP_ERROR_NONE;
    if (s->session) VKMM_OSAL_Free(s->session);
    if (s->ownedCopy) VKMM_OSAL_Free(const_cast<uint8_t*>(s->database));
    if (s->retiredCopy) VKMM_OSAL_Free(const_cast<uint8_t*>(s->retiredCopy));
    VKMM_OSAL_Free(s);
    // Makes state_of return null, so a later callback does not touch the freed state.
    static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate = nullptr;
    return MSP_ERROR_NONE;
}

}  // namespace

MSP_ERROR_TYPE MSP_DCC_SERVER_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE) {
    if (!hMSP) return MSP_ERROR_FAIL;
    auto* s = static_cast<DccServerState*>(VKMM_OSAL_Malloc(sizeof(DccServerState), 1, 4, 0, nullptr));
    if (!s) return MSP_ERROR_FAIL;
    // Zero means not connected, no session, and no owned or retired copy.
    memset(s, 0, sizeof *s);
    use_builtin(s);
    s->newDatabase = 1;
    hMSP->pCompPrivate = s;
    hMSP->open = dcc_open;
    hMSP->control = dcc_control;
    hMSP->process = dcc_process;
    hMSP->config = dcc_config;
    hMSP->query = dcc_query;
    hMSP->close = dcc_close;
    hMSP->deInit = dcc_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
