// The ISP read rate of a node's pipeline request (iss_inc.h).
#include "iss_inc.h"

extern "C" {

uint32_t iss_inc_calc_read_rate(MSP_HANDLE hIsp, ISP_PIPE_REQUEST* pPath, ISS_INC_READ_RATE* pState, uint32_t nLimit) {
    if (!hIsp || !pPath || !pState) return 1000u;
    // The query overwrites the request's size with the one the ISP reads, so the caller's values
    // are saved and put back even when it fails.
    const uint32_t keepW = pPath->inWidth, keepH = pPath->inHeight;
    const MSP_ERROR_TYPE st = MSP_query(hIsp, 7, pPath);
    const uint32_t w = pPath->inWidth, h = pPath->inHeight;
    pPath->inWidth = keepW;
    pPath->inHeight = keepH;
    if (st != MSP_ERROR_NONE) return 1000u;
    const uint32_t mhz = pState->nClockHz / 1000000u;
    const uint64_t pixels = uint64_t(w + 16u) * uint64_t(h + 16u);
    // Clocks divided by MHz give microseconds: 656 * 496 / 200 = 1626. At ratio 1000 and limit
    // 28500, 1626 against 25650 gives rate 63.
    const uint64_t time = mhz ? pixels / mhz : 0;
    const uint64_t load = pState->nRatio ? 1000u * time / pState->nRatio : 0;
    const uint64_t limit = uint64_t(nLimit) * 9u / 10u;
    uint32_t rate;
    if (load == 0) rate = limit ? uint32_t(1000u / limit) : 0u;
    else if (load < limit) rate = uint32_t(1000u * load / limit);
    else rate = 1000u;
    pState->nRatio = rate;
    return rate;
}

}  // extern "C"
