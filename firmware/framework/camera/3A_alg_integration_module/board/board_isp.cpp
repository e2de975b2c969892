// The board's ISP driver with memory input for board test modules (see
// board_isp.h).
#include "board_isp.h"

#include <initializer_list>

namespace boardisp {

// Pushes raw frames from board memory through the ISP driver, one at a time. The order is bind(),
// open(), any number of frame() calls, then close(). open() allocates the buffers and sets up the
// driver, and frame() reuses the request built there. The driver reports back through on_event(),
// which posts the semaphore that frame() waits on.
void MemoryIsp::bind(corvan_module::Binder& b) {
    init_ = FW_FN(b, MSP_init);
    deInit_ = FW_FN(b, MSP_deInit);
    config_ = FW_FN(b, MSP_config);
    control_ = FW_FN(b, MSP_control);
    process_ = FW_FN(b, MSP_process);
    semCreate_ = FW_FN(b, Thalos_SemaphoreCreate);
    semDelete_ = FW_FN(b, Thalos_SemaphoreDelete);
    semPend_ = FW_FN(b, Thalos_SemaphorePend);
    semPost_ = FW_FN(b, Thalos_SemaphorePost);
    malloc_ = FW_FN(b, VKMM_OSAL_Malloc);
    free_ = FW_FN(b, VKMM_OSAL_Free);
}

MSP_ERROR_TYPE MemoryIsp::on_event(MSP_HANDLE, void* self, MSP_EVENT_TYPE ev, void* p1, void*) {
    auto* isp = static_cast<MemoryIsp*>(self);
    // Only this one data event wakes frame(); other events are accepted without a post. `self` is
    // the object that open() put in the callback record.
    if (ev == MSP_DATA_EVENT && uintptr_t(p1) == 2 && isp && isp->done_) isp->semPost_(isp->done_);
    return MSP_ERROR_NONE;
}

uint32_t MemoryIsp::open(uint32_t width, uint32_t height, uint32_t aewbBytes, uint32_t afBytes) {
    auto block = [this](uint32_t bytes) { return static_cast<uint8_t*>(malloc_(bytes, 1, 32, 0, nullptr)); };
    // Two bytes per raw sample, one per luma pixel and half a byte per pixel for the interleaved
    // chroma: 640 x 480 takes 614400, 307200 and 153600 bytes.
    raw_ = reinterpret_cast<uint16_t*>(block(width * height * 2));
    luma_ = block(width * height);
    chroma_ = block(width * height / 2);
    aewb_ = block(aewbBytes);
    af_ = block(afBytes);
    aewbBytes_ = aewb_ ? aewbBytes : 0;
    afBytes_ = af_ ? afBytes : 0;
    uint32_t step = 0;
    if (!raw_ || !luma_ || !chroma_ || !aewb_ || !af_) step = 1;
    else if (!(done_ = semCreate_(0, 0))) step = 2;
    if (step) {
        // close() tests each pointer, so it also frees a partial set of buffers.
        close();
        return step;
    }
    MSP_APPCBPARAM_TYPE cb{this, on_event};
    if (init_(&h_, "MSP.DRV_ISP", MSP_PROFILE_REMOTE, &cb) != MSP_ERROR_NONE) {
        // Keeps close() from sending stop requests to a driver that did not come up.
        h_ = nullptr;
        step = 3;
    } else if (control_(h_, 0, nullptr) != MSP_ERROR_NONE) {
        step = 4;
    } else {
        ISP_CFG_HANDLER h3aDone{2, 0, 2};
        ISP_CFG_EVENT on{2, 1};
        if (config_(h_, 2, &h3aDone) || config_(h_, 0, &on)) step = 5;
    }
    if (!step) {
        ISP_PIPE_REQUEST& q = pipe_;
        // Clears what an earlier open() left, so fields not set below are zero.
        q = ISP_PIPE_REQUEST{};
        q.inPitch = width, q.inWidth = width, q.inHeight = height;
        q.zoomH = q.zoomV = 0x10000;
        q.clockScale = 1000;
        q.memInput = 1;
        q.aFormat = 2, q.aWidth = width, q.aHeight = height, q.aPitch = width, q.aChromaPitch = width;
        pipeSettings_ = ISP_SETTINGS{};
        // The request keeps a pointer to the settings, so they live in the object and outlast this
        // call.
        q.settings = &pipeSettings_;
        ISP_PIPE_REQUEST* pr = &q;
        if (config_(h_, 11, &pr)) step = 6;
    }
    if (step) {
        close();
        return step;
    }
    // Built once, because the buffers stay in place until close(). The driver takes their
    // addresses as 32-bit words.
    frame_ = ISP_FRAME_REQUEST{uint32_t(uintptr_t(raw_)), uint32_t(uintptr_t(luma_)), 0,
                               uint32_t(uintptr_t(chroma_)), 0, 1, 0};
    return 0;
}

void MemoryIsp::close() {
    // The driver goes first: its callback posts the semaphore and its engines write into the
    // buffers, so neither may be released while it runs. Clearing the handle and pointers makes a
    // second close() do nothing.
    if (h_) {
        ISP_PROCESS_REQUEST stop{2, nullptr};
        process_(h_, &stop, 0);
        control_(h_, 4, nullptr);
        deInit_(h_);
        h_ = nullptr;
    }
    if (done_) semDelete_(&done_);
    done_ = nullptr;
    for (void* p : {static_cast<void*>(raw_), static_cast<void*>(luma_), static_cast<void*>(chroma_),
                    static_cast<void*>(aewb_), static_cast<void*>(af_)})
        if (p) free_(p);
    raw_ = nullptr;
    luma_ = chroma_ = aewb_ = af_ = nullptr;
    aewbBytes_ = afBytes_ = 0;
}

bool MemoryIsp::frame(ISP_SETTINGS& s) {
    if (!h_) return false;
    ISP_CFG_H3A h3a{&s, uint32_t(uintptr_t(aewb_)), uint32_t(uintptr_t(af_))};
    // The statistics set-up must reach the driver before the frame is started, as the engines
    // write during that frame.
    if (config_(h_, 5, &h3a) != MSP_ERROR_NONE) return false;
    ISP_PROCESS_REQUEST run{3, &frame_};
    if (process_(h_, &run, 0) != MSP_ERROR_NONE) return false;
    return semPend_(done_, 100);
}

// Rows of windows (the black-line row first), each window 16 bytes, a count
// block of 16 bytes after every eight windows, a row padded to 32 bytes.
uint32_t MemoryIsp::aewb_bytes_for(const H3A_PAXEL_SETTINGS& w) {
    const uint32_t rows = uint32_t(w.vtCount) + 1, windows = uint32_t(w.hzCount) * rows;
    // A row is a multiple of 16 bytes, so padding it to 32 adds at most 16, which is counted for
    // every row. With 8 windows across and a vertical count of 3 there are 4 rows and 32 windows:
    // 512 + 64 + 64 = 640 bytes.
    return windows * 16 + (windows + 7) / 8 * 16 + rows * 16;
}

// Rows of 48-byte paxels, each row padded to 32 bytes.
uint32_t MemoryIsp::af_bytes_for(const H3A_PAXEL_SETTINGS& p) {
    // Five paxels across take 240 bytes, padded to 256; four such rows need 1024. No extra row is
    // added here, unlike for the windows.
    return (uint32_t(p.hzCount) * 48 + 31) / 32 * 32 * p.vtCount;
}

}  // namespace boardisp
