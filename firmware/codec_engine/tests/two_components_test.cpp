// Two video components at once, each in its own task, each playing a
// stream through its own decoder instance of the same codec: open the
// engine, create, set parameters, ask for buffer needs, decode real
// buffers, flush, delete, close.
#include <cstring>

#include "test_codecs.h"

namespace {

constexpr int kFrames = 6;

struct Component {
    int id = 0;
    int decoded = 0;
    bool ok = false;
    bool done = false;
};

void play(uintptr_t arg, uintptr_t) {
    auto* c = reinterpret_cast<Component*>(arg);
    Engine_Error ec = -1;
    Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, &ec);
    bool ok = e != nullptr && ec == Engine_EOK;
    VIDDEC3_Params p{};
    p.size = sizeof p;
    p.maxWidth = 176;
    p.maxHeight = 144;
    VIDDEC3_Handle h = ok ? VIDDEC3_create(e, "mvxhd_h264dec", &p) : nullptr;
    ok = ok && h != nullptr;

    VIDDEC3_DynamicParams dyn{};
    dyn.size = sizeof dyn;
    VIDDEC3_Status st{};
    st.size = sizeof st;
    ok = ok && VIDDEC3_control(h, MFI_SETPARAMS, &dyn, &st) == 0;
    ok = ok && VIDDEC3_control(h, MFI_GETBUFINFO, &dyn, &st) == 0;
    ok = ok && st.bufInfo.minNumOutBufs == 2 && st.bufInfo.minInBufSize[0].bytes == 64;

    uint8_t input[64], output[64];
    for (int f = 0; ok && f < kFrames; f++) {
        std::memset(input, c->id * 16 + f, sizeof input);
        std::memset(output, 0, sizeof output);
        MFI_BufDescList inBufs{}, outBufs{};
        inBufs.numBufs = 1;
        inBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(input), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        inBufs.descs[0].bufSize.bytes = sizeof input;
        outBufs.numBufs = 1;
        outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(output), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_WRITE};
        outBufs.descs[0].bufSize.bytes = sizeof output;
        VIDDEC3_InArgs in{sizeof in, (int32_t)sizeof input, f + 1};
        VIDDEC3_OutArgs out{};
        out.size = sizeof out;
        ok = VIDDEC3_process(h, &inBufs, &outBufs, &in, &out) == 0 && out.bytesConsumed == (int32_t)sizeof input &&
             out.outputID[0] == f + 1 && std::memcmp(input, output, sizeof input) == 0;
        if (ok) c->decoded++;
    }
    ok = ok && VIDDEC3_control(h, MFI_FLUSH, &dyn, &st) == 0;
    VIDDEC3_delete(h);
    Engine_close(e);
    c->ok = ok;
    c->done = true;
}

TEST(Components, TwoTasksDecodeAtOnce) {
    tc::on_board([] {
        tc::up();
        uint32_t osal = VKMM_OSAL_GetMemCounter();
        // Each process call gives the processor away, so the two
        // components interleave frame by frame.
        tc::script().inProcess = [] { Thalos_TaskYield(); };
        static Component comps[2];
        for (int i = 0; i < 2; i++) {
            comps[i] = Component{};
            comps[i].id = i + 1;
            Thalos_TaskParams tp;
            Thalos_TaskParamsInit(&tp);
            tp.priority = 2;
            tp.arg0 = reinterpret_cast<uintptr_t>(&comps[i]);
            ASSERT_NE(Thalos_TaskCreate(play, &tp), nullptr);
        }
        while (!comps[0].done || !comps[1].done) Thalos_TaskYield();
        for (const Component& c : comps) {
            EXPECT_TRUE(c.ok) << c.id;
            EXPECT_EQ(c.decoded, kFrames) << c.id;
        }
        // Both instances really ran side by side: the codec saw the two
        // instances' calls mixed.
        int switches = 0;
        for (const std::string& s : tc::calls())
            if (s == "dec algActivate") switches++;
        EXPECT_GT(switches, 2);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), osal);
        CERuntime_exit();
    });
}

} // namespace
