// A stereo pair as the camera component, for the tests of the two-camera
// query: like the pair's camera it takes a query's index as the side (0
// left, 1 right) with the request {the camera's own index, its parameter},
// and refuses any other index. Each side has its own module and EEPROM.
// Register it with MSP_setTestRows(fake_pair::kPairRows) and open
// "TEST.PAIR".
#pragma once
#include <cstdint>
#include <vector>

#include "hal_manager.h"
#include "msp.h"

namespace fake_pair {

struct FakeSide {
    uint16_t sensorCode = 0, lensCode = 0;
    std::vector<uint8_t> eeprom;
    MSP_ERROR_TYPE eepromResult = MSP_ERROR_NONE;
};
struct FakePair {
    FakeSide side[2];
    int queries = 0;
};
inline FakePair g_pair;

inline MSP_ERROR_TYPE pair_query(MSP_HANDLE, uint32_t n, void* param) {
    ++g_pair.queries;
    auto* r = static_cast<HalCamSideQuery*>(param);
    if (n > 1 || !r || !r->param) return MSP_ERROR_FAIL;
    FakeSide& s = g_pair.side[n];
    if (r->index == HAL_CAMERA_QUERY_SENSOR_INFO) {
        auto* info = static_cast<HalCamSensorInfo*>(r->param);
        info->sensorCode = s.sensorCode;
        info->lensCode = s.lensCode;
        return MSP_ERROR_NONE;
    }
    if (r->index == HAL_CAMERA_QUERY_EEPROM) {
        *static_cast<HalCamEepromQuery*>(r->param) = HalCamEepromQuery{s.eeprom.data(), uint32_t(s.eeprom.size())};
        return s.eepromResult;
    }
    return MSP_ERROR_UNSUPPORTED_REQUEST;
}
inline MSP_ERROR_TYPE pair_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    MSP_setDoNothingOps(h);
    h->query = pair_query;
    return MSP_ERROR_NONE;
}
inline const MSP_REGISTRY_ENTRY kPairRows[] = {{"TEST.PAIR", pair_init}, {nullptr, nullptr}};

}  // namespace fake_pair
