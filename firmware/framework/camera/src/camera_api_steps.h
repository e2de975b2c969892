// The steps the camera API and the stereo camera API share: one camera's
// configs, controls and queries by what they do, and the record of what an
// operation set up, for taking it back when the operation fails.
#pragma once
#include <initializer_list>

#include "camera_fw.h"
#include "sys_config.h"

namespace camapi {

uint32_t config(MSP_HANDLE cam, uint32_t index, void* p);
uint32_t config_word(MSP_HANDLE cam, uint32_t index, uint32_t w);
uint32_t config_byte(MSP_HANDLE cam, uint32_t index, uint8_t b);
uint32_t query(MSP_HANDLE cam, uint32_t index, void* p);
uint32_t control(MSP_HANDLE cam, uint8_t target, uint32_t cmd, void* p);
// Receiver control `cmd` with the 16-bit value 0.
uint32_t receiver(MSP_HANDLE cam, uint32_t cmd);
// Semaphore config `index` (27 create, 28 delete, 29 reset, 30 release,
// 31 obtain) on semaphore n.
uint32_t sem(MSP_HANDLE cam, uint32_t index, uint8_t n, uint32_t value);
uint32_t state_of(MSP_HANDLE cam, uint8_t* st);
uint32_t notify(MSP_HANDLE cam, uint8_t code, uint32_t value);
// Selects `stream` and gives it the window {0, width, 0, height}.
uint32_t window(MSP_HANDLE cam, uint32_t stream, uint32_t width, uint32_t height);
uint32_t exposure_gain(MSP_HANDLE cam, uint32_t gain, uint32_t exposure, uint8_t kind);
uint32_t stream(MSP_HANDLE cam, uint32_t* buffers, uint32_t count, uint32_t size, uint32_t word, uint32_t n,
                uint8_t format, uint8_t flag);
uint16_t width_of(const CAMERA_API_STATE* s);
uint16_t height_of(const CAMERA_API_STATE* s);
uint8_t sys_byte(const CAMERA_API_CONFIG* cfg, uint32_t at);
uint32_t sys_word(const CAMERA_API_CONFIG* cfg, uint32_t at);
void copy_mode(CAMERA_API_STATE* s, CAMERA_API_CONFIG* cfg, const SENSOR_MODE_RECORD& m, bool scaleTiming);
uint32_t apply_frame_settings(MSP_HANDLE cam, const CAMERA_FRAME_RECORD* f);
uint32_t stop_receiver_of(MSP_HANDLE cam);
bool wait(MSP_HANDLE cam, uint8_t n, uint32_t ms);

// Semaphores created, notifications registered and enabled (bit n for
// semaphore or notification n), and whether the receiver was started.
struct Undo {
    uint8_t sems = 0, regs = 0, ens = 0;
    bool started = false;
    void created(uint8_t n);
    void deleted(uint8_t n);
    void registered(uint8_t n);
    void unregistered(uint8_t n);
    void enabled(uint8_t n);
    void disabled(uint8_t n);
    uint32_t create(MSP_HANDLE cam, uint8_t n);
    uint32_t remove(MSP_HANDLE cam, uint8_t n);
    uint32_t enable(MSP_HANDLE cam, uint8_t n);
    uint32_t disable(MSP_HANDLE cam, uint8_t n);
    // Notification n's handler (the line event at `line`).
    uint32_t reg(MSP_HANDLE cam, uint8_t n, uint32_t line = 0);
    uint32_t unreg(MSP_HANDLE cam, uint8_t n);
    // Stops the receiver if started, disables, unregisters, deletes.
    void rollback(MSP_HANDLE cam);
};

}  // namespace camapi
