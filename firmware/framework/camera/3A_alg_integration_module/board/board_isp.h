// The board's ISP driver ("MSP.DRV_ISP") as a board test module runs it on
// frames it renders itself: a memory-input pipeline of one raw frame
// (16-bit samples) in board memory into NV12, the H3A's end relayed to a
// semaphore, and per frame the H3A engines set up from the caller's ISP
// settings. Shared by the board test modules that hand 3A the H3A model's
// statistics of the synthetic scene (the 3A pipe's; the auto-focus loop's
// runs the same steps).
#pragma once
#include <cstdint>

#include "fw_module.h"
#include "isp_drv.h"
#include "msp.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace boardisp {

class MemoryIsp {
public:
    // Binds the image's functions it calls.
    void bind(corvan_module::Binder& b);
    // 0 once the driver runs a memory-input pipeline of `width` x `height`
    // pixels with room for `aewbBytes` of AE/AWB and `afBytes` of AF
    // statistics, else the step that failed (1 board memory, 2 the
    // semaphore, 3 the driver, 4 its start, 5 the H3A event, 6 the
    // pipeline); a failed open leaves nothing open.
    uint32_t open(uint32_t width, uint32_t height, uint32_t aewbBytes, uint32_t afBytes);
    void close();
    // The raw frame's board memory (width x height samples).
    uint16_t* raw() const { return raw_; }
    // One frame through the ISP: the H3A engines as `s` sets them up (its
    // h3aMask with the aewb, af and common records, which the driver
    // completes with the buffers' addresses and takes the mask bits of)
    // write into aewb() and af(). false when the set-up failed or the H3A
    // did not end within 100 ticks.
    bool frame(ISP_SETTINGS& s);
    const uint8_t* aewb() const { return aewb_; }
    const uint8_t* af() const { return af_; }
    uint32_t aewb_bytes() const { return aewbBytes_; }
    uint32_t af_bytes() const { return afBytes_; }

    // The buffer bytes the engines write for these set-ups.
    static uint32_t aewb_bytes_for(const H3A_PAXEL_SETTINGS& w);
    static uint32_t af_bytes_for(const H3A_PAXEL_SETTINGS& p);

private:
    static MSP_ERROR_TYPE on_event(MSP_HANDLE, void* self, MSP_EVENT_TYPE ev, void* p1, void*);
    decltype(&MSP_init) init_ = nullptr;
    decltype(&MSP_deInit) deInit_ = nullptr;
    decltype(&MSP_config) config_ = nullptr;
    decltype(&MSP_control) control_ = nullptr;
    decltype(&MSP_process) process_ = nullptr;
    decltype(&Thalos_SemaphoreCreate) semCreate_ = nullptr;
    decltype(&Thalos_SemaphoreDelete) semDelete_ = nullptr;
    decltype(&Thalos_SemaphorePend) semPend_ = nullptr;
    decltype(&Thalos_SemaphorePost) semPost_ = nullptr;
    decltype(&VKMM_OSAL_Malloc) malloc_ = nullptr;
    decltype(&VKMM_OSAL_Free) free_ = nullptr;
    MSP_HANDLE h_ = nullptr;
    Thalos_Semaphore* done_ = nullptr;
    uint16_t* raw_ = nullptr;
    uint8_t *luma_ = nullptr, *chroma_ = nullptr, *aewb_ = nullptr, *af_ = nullptr;
    uint32_t aewbBytes_ = 0, afBytes_ = 0;
    ISP_SETTINGS pipeSettings_{};
    ISP_PIPE_REQUEST pipe_{};
    ISP_FRAME_REQUEST frame_{};
};

}  // namespace boardisp
