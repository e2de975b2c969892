// A granting stand-in of the resource manager's client calls for the
// providers' unit tests: every registration, handle and acquire succeeds
// unless a test asks for one refusal or a client key is registered twice
// (refused as the resource manager refuses it), and every call is logged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "resource_manager.h"

namespace rm_double {

struct State {
    std::vector<std::string> calls;   // "get 29 25", "acquire 29 25", "release 29 25", "free 29 25", ...
    // Each handle request's resource id and its parameter record as words
    // (as many as the record's first word, its size, counts; at most 16).
    std::vector<std::pair<int, std::vector<uint32_t>>> requests;
    int clients = 0;                  // registered and not deregistered
    int handles = 0;                  // obtained and not freed
    int acquired = 0;                 // acquired and not released
    // The next call of that kind fails (then the field goes back to 0).
    RM_STATUS refuseRegister = 0, refuseGet = 0, refuseAcquire = 0, refuseRelease = 0;
};
extern State rm;
void reset();

}  // namespace rm_double
