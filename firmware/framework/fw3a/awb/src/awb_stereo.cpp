// The two-camera white-balance plug-in: camera 0's instance runs the worker
// and computes the pair's white balance; camera 1's instance is configured
// and prepared alike and gets camera 0's gains.
#include <string.h>

#include "awb.h"
#include "vkmm_osal.h"

#define VKMM_OSAL_TRACE_FILE "framework/fw3a/awb/src/awb_stereo"

extern "C" {

// Bit 1 errors, bit 3 enter and exit, bit 8 the output line.
uint32_t awb_stereo_trace = 7;

}  // extern "C"

// The trace macros test this word at each use. Its initial 7 sets bits 0 to 2, so errors on bit 1
// print while lines on bits 3 and 8 stay silent until the word is changed.
#define AWB_TRACE_WORD awb_stereo_trace
#include "awb_trace.h"

namespace {

// The cast keeps a null handle null, so callers wrap first and test the result.
AwbStereoInstance* wrap(void* h) { return static_cast<AwbStereoInstance*>(h); }

}  // namespace

extern "C" {

// Stores h whatever the return code, so *camera is null unless awb_instance_create set it.
int32_t auto_white_balance_create_stereo_core(AwbInstance** camera, const Cam3ASysServers* params) {
    void* h = nullptr;
    int32_t r = awb_instance_create(&h, params, 0);
    *camera = static_cast<AwbInstance*>(h);
    return r;
}

// Accepts null and answers 1, which lets the cleanup loops pass a camera that was never created.
int32_t auto_white_balance_delete_stereo_core(AwbInstance* camera) {
    if (!camera) return 1;
    awb_instance_free(camera);
    return 0;
}

// Applies the settings to the instance only; the reset that follows them is done later by
// auto_white_balance_control_stereo.
int32_t auto_white_balance_control_stereo_core(AwbInstance* camera, const Cam3ABalanceConfig* config) {
    if (!camera || !config) return 1;
    awb_apply_config(camera, config);
    return 0;
}

// The worker on camera 0's records; camera 1's context is reset as the
// worker's init resets it.
int32_t awb_init_thr_stereo(AwbStereoInstance* w) {
    // Both cameras must exist, but only camera 0 gets a worker. Camera 1's context is reset on the
    // calling thread, with the same last argument 1 that awb_init_handle passes.
    if (!w || !w->cameras[0] || !w->cameras[1]) return 1;
    if (awb_init_thr(w->cameras[0]) != 0) return 1;
    AwbInstance* c1 = w->cameras[1];
    return awb_core_reset(&c1->context, &c1->result, 1) == 0 ? 0 : 1;
}

int32_t auto_white_balance_create_stereo(void** handle, const Cam3ASysServers* params) {
    AWB_INF(3, "AWBFW : Enter");
    if (!handle || !params) {
        AWB_ERR(1, "AWBFW : NULL pointer %d", __LINE__);
        return 1;
    }
    auto* w = static_cast<AwbStereoInstance*>(VKMM_OSAL_Malloc(sizeof(AwbStereoInstance), 1, 4, 0, nullptr));
    *handle = w;
    if (!w) return 1;
    memset(w, 0, sizeof *w);
    // params must point to two entries, one for each camera.
    int32_t r = auto_white_balance_create_stereo_core(&w->cameras[0], &params[0]);
    r += auto_white_balance_create_stereo_core(&w->cameras[1], &params[1]);
    // The test is on the pointers because the set-up below needs both instances.
    if (!w->cameras[0] || !w->cameras[1]) {
        // Nothing is kept of a create that failed.
        for (AwbInstance* c : w->cameras) auto_white_balance_delete_stereo_core(c);
        VKMM_OSAL_Free(w);
        *handle = nullptr;
        return 1;
    }
    if (awb_init_thr_stereo(w) != 0) {
        AWB_ERR(1, "AWBFW : Can't create AWB algo thread");
        for (AwbInstance* c : w->cameras) auto_white_balance_delete_stereo_core(c);
        VKMM_OSAL_Free(w);
        *handle = nullptr;
        return 1;
    }
    AWB_INF(3, "AWBFW : Exit %s", r ? "fail" : "ok");
    return r;
}

int32_t auto_white_balance_delete_stereo(void* handle) {
    AwbStereoInstance* w = wrap(handle);
    if (!w) return 1;
    // The worker is stopped before the cameras are freed, since its handlers work through the
    // context and result pointers carried in requests. The return value is a count: a missing
    // camera 0 adds 1 here and 1 in the loop, giving 2 if camera 1 is deleted normally.
    int32_t failed = w->cameras[0] ? awb_stop_worker(w->cameras[0]) : 1;
    for (AwbInstance* c : w->cameras) failed += auto_white_balance_delete_stereo_core(c);
    VKMM_OSAL_Free(w);
    AWB_INF(3, "AWBFW : Exit %s", failed ? "fail" : "ok");
    return failed;
}

int32_t auto_white_balance_control_stereo(void* handle, Cam3ABalanceConfig* config) {
    AWB_INF(3, "AWBFW : Enter");
    AwbStereoInstance* w = wrap(handle);
    if (!w || !config) {
        AWB_ERR(1, "AWBFW : NULL pointer %d", __LINE__);
        return 1;
    }
    // config is known to be non-null here, so a failure means camera 0 is missing, and the call
    // ends before camera 1 is touched.
    if (auto_white_balance_control_stereo_core(w->cameras[0], config) != 0) {
        AWB_ERR(1, "AWBFW : Can't prepare config AWB algo thread L");
        return 1;
    }
    // A camera 1 that refuses its configuration fails the call; camera 0
    // is still configured.
    int32_t r = 0;
    if (auto_white_balance_control_stereo_core(w->cameras[1], config) != 0) {
        AWB_ERR(1, "AWBFW : Can't prepare config AWB algo thread R");
        r = 1;
    }
    // One configure exchange: the worker resets camera 0; camera 1's
    // context is reset alike.
    if (awb_config_thr(w->cameras[0]) != 0) {
        AWB_ERR(1, "AWBFW : Can't config AWB algo thread L and R");
        return 1;
    }
    // c1 can still be null here because a refusal by camera 1 only sets r. The reset runs on the
    // calling thread, only for a context whose initialised is 1, and passes 0 as awb_config_handle
    // does.
    AwbInstance* c1 = w->cameras[1];
    if (c1 && c1->context.initialised == 1 && awb_core_reset(&c1->context, &c1->result, 0) != 0) r = 1;
    AWB_INF(3, "AWBFW : Exit %s", r ? "fail" : "ok");
    return r;
}

// Bad arguments give -1 here, not the 1 used by the other calls. inputs and outputs must each hold
// two entries.
int32_t auto_white_balance_process_stereo(void* handle, AwbInput* inputs, AwbOutput* outputs) {
    AwbStereoInstance* w = wrap(handle);
    if (!w || !inputs || !outputs || !w->cameras[0] || !w->cameras[1]) return -1;
    // Takes whatever camera 1's input step writes and is then dropped, because outputs[1] is
    // copied from outputs[0].
    AwbOutput scratch;
    int32_t r = auto_white_balance_process_input(w->cameras[1], &inputs[1], &scratch);
    // Camera 0's process posts, collects and fills its output; camera 1
    // gets the same record.
    r |= auto_white_balance_process(w->cameras[0], &inputs[0], &outputs[0]);
    // The copy does not depend on r, so the two entries agree even when a step failed; the caller
    // has to check the return value.
    outputs[1] = outputs[0];
    AWB_INF(8, "AWBFW : AWB out v=%d->%d,%d,%d,%d", int(!w->cameras[0]->expected), outputs[1].gainR,
            outputs[1].gainGr, outputs[1].gainGb, outputs[1].gainB);
    return r;
}

int32_t auto_white_balance_status_stereo(void* handle, AwbStatus* st) {
    AwbStereoInstance* w = wrap(handle);
    if (!w) {
        AWB_ERR(1, "AWBFW : Exit - invalid argument1");
        return 1;
    }
    if (!st) {
        AWB_ERR(1, "AWBFW : Exit - invalid argument2");
        return 1;
    }
    // st must hold two records. The sum evaluates both calls, so a failure of one camera does not
    // keep the other from being asked.
    return auto_white_balance_status(w->cameras[0], &st[0]) + auto_white_balance_status(w->cameras[1], &st[1]);
}

int32_t auto_white_balance_mknote_stereo(void* handle, void* buffer, uint32_t size) {
    AwbStereoInstance* w = wrap(handle);
    // One note stands for the pair, taken from camera 0, whose gains both cameras share. A null
    // handle is passed on as a null camera.
    return auto_white_balance_mknote(w ? w->cameras[0] : nullptr, buffer, size);
}

int32_t auto_white_balance_store_stereo(void* handle, void* buffer) {
    AwbStereoInstance* w = wrap(handle);
    if (!w || !buffer) return 1;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    // The buffer holds two AwbStoreRecord entries back to back, camera 0 first. No size is passed,
    // so the caller must provide 2 * sizeof(AwbStoreRecord) bytes.
    return auto_white_balance_store(w->cameras[0], b) + auto_white_balance_store(w->cameras[1], b + sizeof(AwbStoreRecord));
}

int32_t auto_white_balance_restore_stereo(void* handle, void* buffer) {
    AwbStereoInstance* w = wrap(handle);
    if (!w || !buffer) return 1;
    uint8_t* b = static_cast<uint8_t*>(buffer);
    // Reads the layout written by auto_white_balance_store_stereo; changing the order or offset in
    // one requires the same change in the other.
    return auto_white_balance_restore(w->cameras[0], b) +
           auto_white_balance_restore(w->cameras[1], b + sizeof(AwbStoreRecord));
}

int32_t auto_white_balance_version_stereo(Cam3AAlgVersion* v) { return auto_white_balance_version(v); }

}  // extern "C"
