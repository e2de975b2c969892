// The accelerator's test task of mediacore_vxtest (mediacore built with the
// test codec): once the application task has set the codec framework up, it
// runs two video components, each in a task of its own with its own
// instance of the test codec, through VIDDEC3_process. Inputs come from the
// heap in the firmware's arena, outputs are tiled 8-bit blocks from the
// host's tiled-memory server. First a scripted order (A, A, B, A, then a
// picture of B whose input descriptor names 0xFFFFFFFF, then B again), then
// both components at once, then B deleted and A once more. Every picture is reported on the console
// ("vxtest: ..." lines) for the board test, which ends at "vxtest: done".
#include <cstring>
#include <initializer_list>

#include "baseimage_frwkconfig.h"
#include "engine.h"
#include "iresman_vxacc2.h"
#include "kbx.h"
#include "memmgr.h"
#include "mvxhd_poll.h"
#include "mvxhd_testdec.h"
#include "thalos.h"
#include "viddec3.h"
#include "vkmm_osal.h"

namespace {

constexpr uint32_t kWidth = 256, kHeight = 16, kBytes = kWidth * kHeight;
constexpr int kFreeRunPictures = 4;

enum Command { kGood, kBadDescriptor, kFreeRun, kQuit };

struct Component {
    const char* name;
    int index;
    Thalos_Semaphore go, done;
    Command command;
    bool ready;
    int pictures;   // process calls so far
};

Component g_comps[2];

// The input of picture n of a component (the board test computes the same).
void fill_input(uint8_t* in, int index, int n) {
    for (uint32_t k = 0; k < kBytes; k++) in[k] = uint8_t(k * 7 + n * 31 + index * 101);
}

bool run_picture(Component& c, VIDDEC3_Handle dec, uint8_t* in, uint32_t out, bool badDescriptor) {
    int n = ++c.pictures;
    fill_input(in, c.index, n);
    MFI_BufDescList inBufs{}, outBufs{};
    inBufs.numBufs = 1;
    int8_t* inAddr = badDescriptor ? reinterpret_cast<int8_t*>(uintptr_t(0xFFFFFFFFu)) : reinterpret_cast<int8_t*>(in);
    inBufs.descs[0] = MFI_SingleBufDesc{inAddr, MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
    inBufs.descs[0].bufSize.bytes = (int32_t)kBytes;
    outBufs.numBufs = 1;
    outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(uintptr_t(out)), MFI_MEMTYPE_TILED8, 0, {},
                                         MFI_ACCESSMODE_WRITE};
    outBufs.descs[0].bufSize.tileMem.width = (int32_t)kWidth;
    outBufs.descs[0].bufSize.tileMem.height = (int32_t)kHeight;
    VIDDEC3_InArgs inArgs{sizeof inArgs, (int32_t)kBytes, n};
    MVXHD_TESTDEC_OutArgs outArgs{};
    outArgs.viddec3OutArgs.size = sizeof outArgs;
    int32_t rc = VIDDEC3_process(dec, &inBufs, &outBufs, &inArgs, &outArgs.viddec3OutArgs);
    Kbx_SystemPrintf("vxtest: %s picture %d: rc %d reload %u code 0x%X stream %u error 0x%X pitch %d\n", c.name, n,
                     (int)rc, (unsigned)outArgs.reload, (unsigned)outArgs.accelCode, (unsigned)outArgs.streamPictures,
                     (unsigned)outArgs.viddec3OutArgs.extendedError,
                     (int)outArgs.viddec3OutArgs.decodedBufs.imagePitch[0]);
    return rc == MFI_EOK;
}

void component_task(uintptr_t arg, uintptr_t) {
    Component& c = *reinterpret_cast<Component*>(arg);
    Engine_Error ec = -1;
    Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, &ec);
    VIDDEC3_Params p{};
    p.size = sizeof p;
    p.maxWidth = (int32_t)kWidth;
    p.maxHeight = (int32_t)kHeight;
    VIDDEC3_Handle dec = e != nullptr ? VIDDEC3_create(e, "mvxhd_testdec", &p) : nullptr;
    auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(kBytes, 1, 128, 0, nullptr));
    MemMgr_BlockDesc block{};
    block.pixelFormat = MEMMGR_PIXEL_FMT_8BIT;
    block.dim.area.width = (uint16_t)kWidth;
    block.dim.area.height = (uint16_t)kHeight;
    uint32_t out = MemMgr_StubAlloc(&block, 1);
    void* context = dec != nullptr ? MVXHD_TESTDEC_contextBuffer(VISA_getAlgHandle(dec)) : nullptr;
    Kbx_SystemPrintf("vxtest: %s decoder %s, input 0x%08X, context 0x%08X, output 0x%08X stride %u\n", c.name,
                     dec != nullptr ? "created" : "not created", (unsigned)(uintptr_t)in, (unsigned)(uintptr_t)context,
                     (unsigned)out, (unsigned)block.stride);
    c.ready = dec != nullptr && in != nullptr && out != 0;
    Thalos_SemaphorePost(&c.done);
    while (c.ready) {
        Thalos_SemaphorePend(&c.go, THALOS_WAIT_FOREVER);
        if (c.command == kQuit) break;
        if (c.command == kFreeRun) {
            // Between pictures a component gives the processor away (as
            // it does while it waits for its next buffers).
            for (int k = 0; k < kFreeRunPictures; k++) {
                run_picture(c, dec, in, out, false);
                Thalos_TaskYield();
            }
        } else {
            run_picture(c, dec, in, out, c.command == kBadDescriptor);
        }
        Kbx_SystemPrintf("vxtest: %s output 0x%08X holds picture %d\n", c.name, (unsigned)out, c.pictures);
        Thalos_SemaphorePost(&c.done);
    }
    // The output blocks stay for the board test to read through the host.
    VIDDEC3_delete(dec);
    Engine_close(e);
    VKMM_OSAL_Free(in);
    Thalos_SemaphorePost(&c.done);
}

void order(Component& c, Command cmd) {
    c.command = cmd;
    Thalos_SemaphorePost(&c.go);
    Thalos_SemaphorePend(&c.done, THALOS_WAIT_FOREVER);
}

void vxtest_main(uintptr_t, uintptr_t) {
    // The application task sets the framework up after the platform start-up.
    while (_BaseImage_lastStatus() == -1) Thalos_TaskSleep(1);
    Kbx_SystemPrintf("vxtest: framework set-up status %d\n", (int)_BaseImage_lastStatus());
    // This is a test build: every accelerator wait is bounded (5 s) and a
    // missing completion ends its wait after 1 s.
    MVXHD_PollWatchdogTicks = 500;
    IRESMAN_VXACC2_CONFIG.timeout = 1000000;
    const char* names[2] = {"A", "B"};
    for (int k = 0; k < 2; k++) {
        Component& c = g_comps[k];
        c.name = names[k];
        c.index = k;
        Thalos_SemaphoreConstruct(&c.go, 0, Thalos_SemMode_COUNTING);
        Thalos_SemaphoreConstruct(&c.done, 0, Thalos_SemMode_COUNTING);
        Thalos_TaskParams tp;
        Thalos_TaskParamsInit(&tp);
        tp.priority = 2;
        tp.arg0 = reinterpret_cast<uintptr_t>(&c);
        if (Thalos_TaskCreate(component_task, &tp) == nullptr) Kbx_Abort("vxtest: no component task");
        Thalos_SemaphorePend(&c.done, THALOS_WAIT_FOREVER);
    }
    Component& a = g_comps[0];
    Component& b = g_comps[1];
    if (a.ready && b.ready) {
        order(a, kGood);
        order(a, kGood);
        order(b, kGood);
        order(a, kGood);
        order(b, kBadDescriptor);
        order(b, kGood);
        Kbx_SystemPrintf("vxtest: both components at once\n");
        a.command = b.command = kFreeRun;
        Thalos_SemaphorePost(&a.go);
        Thalos_SemaphorePost(&b.go);
        Thalos_SemaphorePend(&a.done, THALOS_WAIT_FOREVER);
        Thalos_SemaphorePend(&b.done, THALOS_WAIT_FOREVER);
        // The accelerator's last user is deleted: the next picture reloads
        // everything, and nothing of the deleted instance is saved.
        order(b, kQuit);
        b.ready = false;
        Kbx_SystemPrintf("vxtest: B deleted\n");
        order(a, kGood);
    }
    for (Component* c : {&a, &b})
        if (c->ready) order(*c, kQuit);
    Kbx_SystemPrintf("vxtest: done\n");
}

} // namespace

THALOS_STATIC_TASK(Corvan_VxTestTask, "Corvan_VxTestTask", vxtest_main, 1, 16384);
