// The tuning-database session client.
#include "dcc_session.h"

extern "C" {

// Turns each client call into a request record on the stack and passes it to the handle's own
// query function, whose result goes back as a signed value; a null handle or query pointer gives
// -1 without a call.
int32_t dcc_server_connect(MSP_COMPONENT_TYPE** location, uint32_t reserved1, uint32_t reserved2, uint32_t moduleId) {
    if (!location || !*location || !(*location)->query) return -1;
    DccConnectRequest r{nullptr, {reserved1, reserved2}, moduleId};
    return int32_t((*location)->query(*location, DCC_QUERY_CONNECT, &r));
}

int32_t dcc_server_get_alg_data(MSP_COMPONENT_TYPE* handle, uint8_t algId, uint8_t secondId,
                                const DccConditions* conditions, void** context, DccParser parser) {
    if (!handle || !handle->query) return -1;
    DccAlgDataRequest r{0, algId, secondId, conditions, context, parser};
    return int32_t(handle->query(handle, DCC_QUERY_GET_ALG_DATA, &r));
}

int32_t dcc_server_disconnect(MSP_COMPONENT_TYPE* handle) {
    if (!handle || !handle->query) return -1;
    // The query still gets a valid pointer, to a zero word.
    uint32_t w = 0;
    return int32_t(handle->query(handle, DCC_QUERY_DISCONNECT, &w));
}

}  // extern "C"
