// The tunnel-test components on both tunnels: a source component of the
// base tests feeds "OMX.VK.CORVAN1.MISC.TTC" or "OMX.NONVK.CORVAN1.MISC.TTC"
// through Idle, Executing, Idle and Loaded, each component in its own
// thread; the sink's file, its console lines, the pools and the memory the
// components leave behind are checked. Then the sink's own checks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framequeue.h"
#include "fw_test.h"
#include "omx_ttc.h"
#include "test_component.h"
#include "vkmm_osal.h"

namespace {

using tc::Comp;

// Each test works in a new temporary directory because the sinks open their output files by bare
// name in the current directory. The board is a member, so its console can still be read after
// run() has returned.
class Ttc : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/ttc_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(oldCwd), 0); }
    // Runs fn as a task body on the board, with the shared-memory registry up before the
    // frame-queue registry and taken down after it. An ASSERT that fails inside fn returns from fn
    // alone, so both de-initialisations still run. If the board halts, the message carries its
    // reason and the last 3000 characters of the console.
    void run(const std::function<void()>& fn) {
        ASSERT_TRUE(board.run([&] {
            ShmemRegistry_Init();
            FrameQRegistry_Init();
            fn();
            FrameQRegistry_DeInit();
            ShmemRegistry_DeInit();
        })) << "halted: " << board.status().halted << " " << board.status().reason << "\n"
            << board.console().substr(board.console().size() > 3000 ? board.console().size() - 3000 : 0);
    }
    // Reads the whole file as bytes. A file that cannot be opened gives an empty string, just as
    // an empty file does.
    std::string file(const char* name) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    fwtest::Board board;
    std::string dir;
    char oldCwd[512] = {};
};

// The IL client of a sink: records its events.
struct Client {
    std::vector<tc::Event> events;
    // Counts events, not states: posts left over from events that send() has cleared merely make
    // wait_state() look at the list once more.
    Thalos_Semaphore sem;
    Client() { Thalos_SemaphoreConstruct(&sem, 0, Thalos_SemMode_COUNTING); }
    ~Client() { Thalos_SemaphoreDestruct(&sem); }
    // The event is stored before the post, so a waiter woken by it finds the event in the list.
    static OMX_ERRORTYPE Event(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR data) {
        auto* c = static_cast<Client*>(app);
        c->events.push_back({e, d1, d2, data});
        Thalos_SemaphorePost(&c->sem);
        return OMX_ErrorNone;
    }
    // Serves as both the empty-done and the fill-done callback. OMX_EventMax keeps a returned
    // buffer apart from real events. There is no post here, so a test waiting for a buffer polls
    // the size of events instead of the semaphore.
    static OMX_ERRORTYPE Done(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE*) {
        static_cast<Client*>(app)->events.push_back({OMX_EventMax, 0, 0, nullptr});
        return OMX_ErrorNone;
    }
    bool has(OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2) const {
        for (const auto& ev : events)
            if (ev.eEvent == e && ev.nData1 == d1 && ev.nData2 == d2) return true;
        return false;
    }
    // Looks in the list before it pends, so a completion that came before the call is not missed.
    // The timeout applies to one pend, so another event starts the wait afresh; after a timeout
    // the list is checked a last time.
    bool wait_state(OMX_STATETYPE s) {
        while (!has(OMX_EventCmdComplete, OMX_CommandStateSet, s))
            if (!Thalos_SemaphorePend(&sem, 500)) return has(OMX_EventCmdComplete, OMX_CommandStateSet, s);
        return true;
    }
    // Covers the events since the last send(), which empties the list.
    int errors() const {
        int n = 0;
        for (const auto& ev : events) n += ev.eEvent == OMX_EventError;
        return n;
    }
};

// Holds the component handle by value, and the component is given the addresses of handle and
// client. A Sink must therefore stay where it is from create() until the test has called
// ComponentDeInit; there is no destructor to do that.
struct Sink {
    OMX_COMPONENTTYPE handle{};
    Client client;
    OMX_HANDLETYPE h() { return &handle; }
    OMX_ERRORTYPE create(OMX_ERRORTYPE (*init)(OMX_HANDLETYPE)) {
        // Size and version must be set before init, which refuses a handle where either is wrong.
        // SetCallbacks comes after it, since init is what fills in the handle's function pointers.
        handle.nSize = sizeof handle;
        handle.nVersion.nVersion = 0x00020101;
        OMX_ERRORTYPE e = init(h());
        if (e != OMX_ErrorNone) return e;
        OMX_CALLBACKTYPE cb = {Client::Event, Client::Done, Client::Done};
        return handle.SetCallbacks(h(), &cb, &client);
    }
    OMX_ERRORTYPE send(OMX_STATETYPE s) {
        // Idle is reached twice in a full run, from Loaded and from Executing. Without the clear,
        // the second wait would be satisfied by the first completion.
        client.events.clear();   // the next completion is this command's
        return handle.SendCommand(h(), OMX_CommandStateSet, s, nullptr);
    }
};

OMX_DIO_DECLARE_HEADERCOPY(Copy, 16);

// A source of numbered payloads: a one-port component whose data hook fills
// every buffer it can get until it has made `limit` of them.
struct Source {
    // Made in the constructor and released by the test with tc::destroy, not by this struct. The
    // data hook captures this, so a Source must not be copied or moved and has to outlive the
    // component.
    Comp* c = nullptr;
    // A tunnelled port gets its buffers from the tunnel: the command alone.
    OMX_ERRORTYPE send(OMX_STATETYPE s) {
        c->events.clear();   // the next completion is this command's
        return OMX_SendCommand(c->h(), OMX_CommandStateSet, s, nullptr);
    }
    int produced = 0;
    // With 0 the source never takes a buffer, which suits a test of tunnel setup alone.
    int limit = 0;
    // Indexed by frame number: entry i is what frame i carried.
    std::vector<std::string> payloads;
    explicit Source(const char* name, OMX_U32 nBuffers, int nLimit) : limit(nLimit) {
        tc::Options o;
        o.cName = name;
        o.nPorts = 1;
        o.eDir[0] = OMX_DirOutput;
        o.nBufferCount = nBuffers;
        o.nBufferSize = 32;
        c = tc::create(o);
        c->dataHook = [this](Comp& comp) {
            // Buffers that are available before Executing stay in the queue; the hook has to be
            // called again once the state is reached.
            if (comp.pvt->tCurState != OMX_StateExecuting) return OMX_ErrorNone;
            OMX_U32 n = 0;
            comp.pvt->fpDioGetCount(comp.h(), 0, &n);
            while (n > 0 && produced < limit) {
                Copy copy = {};
                if (comp.pvt->fpDioDequeue(comp.h(), 0, reinterpret_cast<OMX_DIO_HeaderCopy*>(&copy)) != OMX_ErrorNone)
                    break;
                // 1 to 32 bytes, each the frame number plus its position.
                OMX_U32 len = 1 + (OMX_U32)produced % copy.sHeader.nAllocLen;
                std::string p;
                // Frame 5 is 6 bytes, 35 to 40. Frame 40, with 32-byte buffers, is 1 + 40 % 32 = 9
                // bytes starting at 280, which is stored as 24. Lengths and contents both vary, so
                // a lost, swapped or cut frame shows in the file.
                for (OMX_U32 i = 0; i < len; ++i) p.push_back((char)(produced * 7 + i));
                memcpy(copy.sHeader.pBuffer, p.data(), len);
                copy.sHeader.nOffset = 0;
                copy.sHeader.nFilledLen = len;
                payloads.push_back(p);
                // Counted before the send: produced == limit says that the last payload is made,
                // not that the sink has it. The route test therefore waits for the sink's frame
                // counter as well.
                ++produced;
                comp.pvt->fpDioSend(comp.h(), 0, reinterpret_cast<OMX_DIO_HeaderCopy*>(&copy));
                // Asked again on each pass, because the dequeue took one buffer and the sink may
                // have given others back meanwhile.
                comp.pvt->fpDioGetCount(comp.h(), 0, &n);
            }
            return OMX_ErrorNone;
        };
    }
};

// Board-time wait for a condition that other tasks make true.
bool eventually(const std::function<bool()>& pred) {
    // The sleep lets the other tasks run. pred is evaluated again after the loop, so it counts a
    // change made during the last sleep, and it must be free of side effects.
    for (int i = 0; i < 2000 && !pred(); ++i) Thalos_TaskSleep(1);
    return pred();
}

// One combination of sink and source, with the results expected of it. The file follows from the
// sink's init function and not from the tunnel: the third route writes pt_output.bin although it
// uses the standard tunnel.
struct Route {
    const char* name;
    OMX_ERRORTYPE (*init)(OMX_HANDLETYPE);
    // The first and third routes differ in this name alone among their inputs, so the peer's name
    // decides whether the VK sink gets a frame queue.
    const char* cSourceName;
    const char* cFile;
    bool bFrameQueue;
};

class TtcRoute : public Ttc, public ::testing::WithParamInterface<Route> {};

const Route kRoutes[] = {
    {"VkOverFrameQueue", OMX_TTC_ComponentInit, "OMX.VK.TEST.SOURCE", "pt_output.bin", true},
    {"NonVkOverStandardTunnel", OMX_TTC_NonVkComponentInit, "OMX.VK.TEST.SOURCE", "st_output.bin", false},
    {"VkWithAForeignPeerOverStandardTunnel", OMX_TTC_ComponentInit, "OMX.OTHER.TEST.SOURCE", "pt_output.bin", false},
};

INSTANTIATE_TEST_SUITE_P(Tunnels, TtcRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(TtcRoute, PassesManyBuffersThroughIdleExecutingIdleLoaded) {
    const Route r = GetParam();
    // Declared outside the lambda because the file is compared after the board has stopped, when
    // the source and its payloads are gone.
    std::string written;
    int nWritten = 0;
    run([&] {
        // Taken before either component exists and compared after both are destroyed, so the
        // difference covers their whole life.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        // The counter is global and is not reset for a new sink, so the test works with the
        // difference from this value.
        const OMX_U32 frames0 = gTTCFrameCount;
        Source src(r.cSourceName, 2, 60);
        Sink sink;
        ASSERT_EQ(sink.create(r.init), OMX_ErrorNone);
        // The sink asks for more buffers than the source has: the supplier
        // (the source's output port) takes the sink's count.
        OMX_PARAM_PORTDEFINITIONTYPE def = {};
        def.nSize = sizeof def;
        def.nVersion.nVersion = 0x00020101;
        def.nPortIndex = 0;
        ASSERT_EQ(OMX_GetParameter(sink.h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
        def.nBufferCountActual = 3;
        ASSERT_EQ(OMX_SetParameter(sink.h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);

        ASSERT_EQ(tc::setup_tunnel(src.c->h(), 0, sink.h(), 0), OMX_ErrorNone);
        OMX_BASE_Port* out = src.c->port(0);
        EXPECT_EQ(out->nFlags & 0xCu, 0xCu) << "the output port supplies";
        ASSERT_NE(out->hDIO, nullptr);
        EXPECT_EQ(out->hDIO->util == nullptr, r.bFrameQueue) << "the frame-queue tunnel has no util of its own";

        // Loaded to Idle: the sink first (its open waits for the supplier),
        // then the source; both in their own threads.
        ASSERT_EQ(sink.send(OMX_StateIdle), OMX_ErrorNone);
        ASSERT_EQ(src.send(OMX_StateIdle), OMX_ErrorNone);
        // Both commands are out before the first wait. Waiting for the sink before the source had
        // its command would stall, since the sink's open needs the supplier.
        ASSERT_TRUE(src.c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        ASSERT_TRUE(sink.client.wait_state(OMX_StateIdle));
        // The source was created with 2 buffers and the sink asked for 3.
        EXPECT_EQ(out->sPortDef.nBufferCountActual, 3u);
        if (r.bFrameQueue) {
            Shmem_Handle hBuf = nullptr, hHdr = nullptr;
            ASSERT_EQ(Shmem_Open("FQ.SHMEM.BUF", nullptr, &hBuf), AVC_SUCCESS);
            ASSERT_EQ(Shmem_Open("FQ.SHMEM.HDR", nullptr, &hHdr), AVC_SUCCESS);
            // One data block for each of the 3 buffers, but two header blocks for each, hence 6.
            EXPECT_EQ(hBuf->pPool->nBlocks, 3u);
            EXPECT_EQ(hHdr->pPool->nBlocks, 6u);
            EXPECT_EQ(hHdr->pPool->nBlockSize, 128u) << "104-byte frames";
            // Closed at once, so that the test holds no handle of its own when it later expects
            // these names to be gone.
            Shmem_Close(hBuf);
            Shmem_Close(hHdr);
        }

        // Executing: the sink first, so that it takes what the source sends.
        ASSERT_EQ(sink.send(OMX_StateExecuting), OMX_ErrorNone);
        ASSERT_TRUE(sink.client.wait_state(OMX_StateExecuting));
        ASSERT_EQ(src.send(OMX_StateExecuting), OMX_ErrorNone);
        ASSERT_TRUE(src.c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateExecuting));
        // Gets the data hook called now that the source is Executing; its earlier calls returned
        // without sending.
        src.c->kick();
        ASSERT_TRUE(eventually([&] { return src.produced == src.limit; }));
        // Buffers that arrived while the sink was writing another wait for
        // a later arrival or for the state change that returns them.
        ASSERT_TRUE(eventually([&] { return gTTCFrameCount - frames0 + 3 >= (OMX_U32)src.limit; }));

        // As on the way up, both components get their command before either is waited for.
        ASSERT_EQ(sink.send(OMX_StateIdle), OMX_ErrorNone);
        ASSERT_EQ(src.send(OMX_StateIdle), OMX_ErrorNone);
        ASSERT_TRUE(sink.client.wait_state(OMX_StateIdle));
        ASSERT_TRUE(src.c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        ASSERT_EQ(sink.send(OMX_StateLoaded), OMX_ErrorNone);
        ASSERT_EQ(src.send(OMX_StateLoaded), OMX_ErrorNone);
        ASSERT_TRUE(sink.client.wait_state(OMX_StateLoaded));
        ASSERT_TRUE(src.c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded));
        EXPECT_EQ(sink.client.errors(), 0);
        EXPECT_EQ(src.c->count(OMX_EventError, (OMX_U32)OMX_ErrorPortUnresponsiveDuringStop), 0);
        EXPECT_EQ(src.c->port(0)->hDIO, nullptr) << "the supplier's data I/O goes at Idle to Loaded";
        if (r.bFrameQueue) {
            Shmem_Handle h = nullptr;
            EXPECT_EQ(Shmem_Open("FQ.SHMEM.BUF", nullptr, &h), AVC_ERR_NOTFOUND) << "the pools are gone";
            FrameQ_OpenParams rp = {FRAMEQ_ROLE_READER, 0};
            FrameQ_Handle q = nullptr;
            EXPECT_EQ(FrameQ_Open("FRAMEQ_1", &rp, &q), AVC_ERR_NOTFOUND) << "and the channel";
        }

        // Frames still queued at the sink when it left Executing are not counted. Since frames
        // travel in order, the written ones are the first nWritten payloads, and joining those
        // gives the expected file.
        nWritten = (int)(gTTCFrameCount - frames0);
        for (int i = 0; i < nWritten && i < (int)src.payloads.size(); ++i) written += src.payloads[i];
        EXPECT_EQ(sink.handle.ComponentDeInit(sink.h()), OMX_ErrorNone);
        tc::destroy(src.c);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "both components leave nothing behind";
    });
    // 60 frames were sent and up to 3, the number of buffers in the tunnel, may have been returned
    // unwritten: 60 - 3 = 57.
    EXPECT_GE(nWritten, 57);
    EXPECT_EQ(file(r.cFile), written) << "the buffers' data, in order";
    const std::string con = board.console();
    EXPECT_NE(con.find(" writing frame :: "), std::string::npos);
}

// A second frame-queue tunnel on a port that has one finds the channel
// name taken: the supplier's data I/O cannot be made.
TEST_F(Ttc, ASecondFrameQueueTunnelIsRefused) {
    run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        Source src("OMX.VK.TEST.SOURCE", 2, 0);
        Sink a, b;
        ASSERT_EQ(a.create(OMX_TTC_ComponentInit), OMX_ErrorNone);
        ASSERT_EQ(b.create(OMX_TTC_ComponentInit), OMX_ErrorNone);
        ASSERT_EQ(tc::setup_tunnel(src.c->h(), 0, a.h(), 0), OMX_ErrorNone);
        // Kept to show that the refused request neither replaces nor frees the object of the first
        // tunnel.
        OMX_DIO_Object* first = src.c->port(0)->hDIO;
        OMX_TUNNELSETUPTYPE t = {0, OMX_BufferSupplyUnspecified};
        // The request goes straight to the source's output port instead of through
        // tc::setup_tunnel, so the error checked is the supplier's own answer.
        EXPECT_EQ(src.c->handle.ComponentTunnelRequest(src.c->h(), 0, b.h(), 0, &t), OMX_ErrorPortsNotCompatible);
        EXPECT_EQ(src.c->port(0)->hDIO, first) << "the first tunnel's data I/O stays";
        // The refusal does clear the port's peer, even though its data I/O object remains.
        EXPECT_EQ(src.c->port(0)->hTunnelComp, nullptr);
        EXPECT_EQ(b.client.events.size(), 0u);
        EXPECT_EQ(a.handle.ComponentDeInit(a.h()), OMX_ErrorNone);
        EXPECT_EQ(b.handle.ComponentDeInit(b.h()), OMX_ErrorNone);
        tc::destroy(src.c);
        FrameQ_OpenParams rp = {FRAMEQ_ROLE_READER, 0};
        FrameQ_Handle q = nullptr;
        EXPECT_EQ(FrameQ_Open("FRAMEQ_1", &rp, &q), AVC_ERR_NOTFOUND) << "the de-initialisation deleted the channel";
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

TEST_F(Ttc, SinkWritesWhatItGetsFromTheHostAndCountsAcrossInstances) {
    std::string expected;
    run([&] {
        const OMX_U32 frames0 = gTTCFrameCount;
        // Both sinks exist together, but buffers go to vk alone; nonvk is there for its name, its
        // version and its empty file.
        Sink vk, nonvk;
        ASSERT_EQ(vk.create(OMX_TTC_ComponentInit), OMX_ErrorNone);
        ASSERT_EQ(nonvk.create(OMX_TTC_NonVkComponentInit), OMX_ErrorNone);
        char name[128] = {};
        OMX_VERSIONTYPE cv, sv;
        ASSERT_EQ(OMX_GetComponentVersion(nonvk.h(), name, &cv, &sv, nullptr), OMX_ErrorNone);
        EXPECT_STREQ(name, "OMX.NONVK.CORVAN1.MISC.TTC");
        EXPECT_EQ(cv.nVersion, 0x00000101u);

        // The host's buffers: 10, 0 and 32 bytes, one with an offset the
        // sink does not look at.
        ASSERT_EQ(vk.send(OMX_StateIdle), OMX_ErrorNone);
        std::vector<std::vector<OMX_U8>> mem(2, std::vector<OMX_U8>(32));
        OMX_BUFFERHEADERTYPE* hdr[2] = {};
        // The change to Idle cannot complete until the port has its buffers, so they are supplied
        // between the command and the wait.
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(OMX_UseBuffer(vk.h(), &hdr[i], 0, nullptr, 32, mem[i].data()), OMX_ErrorNone);
        ASSERT_TRUE(vk.client.wait_state(OMX_StateIdle));
        ASSERT_EQ(vk.send(OMX_StateExecuting), OMX_ErrorNone);
        ASSERT_TRUE(vk.client.wait_state(OMX_StateExecuting));
        // Buffers of 10 (from offset 4, which the sink does not look at),
        // 0 and 32 bytes.
        const OMX_U32 lens[] = {10, 0, 32};
        const OMX_U32 offsets[] = {4, 0, 0};
        for (int k = 0; k < 3; ++k) {
            // The third round uses the first header again, which is allowed because each round
            // waits until its buffer has come back.
            OMX_BUFFERHEADERTYPE* b = hdr[k % 2];
            // The pattern starts at byte 0 whatever the offset. Round 0 holds "abcabc...", so a
            // sink that honoured offset 4 would begin with 'b' and the comparison would fail.
            for (int i = 0; i < 32; ++i) b->pBuffer[i] = (OMX_U8)('a' + k * 3 + i % 3);
            b->nFilledLen = lens[k];
            b->nOffset = offsets[k];
            // Read before the buffer is sent; read afterwards, it could already include the return
            // and the wait would never end well.
            const size_t before = vk.client.events.size();
            ASSERT_EQ(OMX_EmptyThisBuffer(vk.h(), b), OMX_ErrorNone);
            ASSERT_TRUE(eventually([&] { return vk.client.events.size() > before; })) << "buffer " << k;
            for (OMX_U32 i = 0; i < lens[k]; ++i) expected.push_back((char)('a' + k * 3 + i % 3));
        }
        // The empty buffer adds no bytes to the file but still counts as a frame.
        EXPECT_EQ(gTTCFrameCount - frames0, 3u);
        ASSERT_EQ(vk.send(OMX_StateIdle), OMX_ErrorNone);
        ASSERT_TRUE(vk.client.wait_state(OMX_StateIdle));
        ASSERT_EQ(vk.send(OMX_StateLoaded), OMX_ErrorNone);
        // The mirror of the way up: Loaded is complete once the port's buffers are freed, so they
        // go between the command and the wait.
        for (auto* b : hdr) ASSERT_EQ(OMX_FreeBuffer(vk.h(), 0, b), OMX_ErrorNone);
        ASSERT_TRUE(vk.client.wait_state(OMX_StateLoaded));

        // Configuration: power accepted and ignored, other indexes refused
        // by the getter and passed to the base by the setter.
        OMX_U32 cfg[8] = {};
        EXPECT_EQ(OMX_GetConfig(vk.h(), OMX_IndexConfigOtherPower, cfg), OMX_ErrorNone);
        EXPECT_EQ(OMX_GetConfig(vk.h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigRefCountNotify, cfg),
                  OMX_ErrorUnsupportedIndex);
        EXPECT_EQ(OMX_SetConfig(vk.h(), OMX_IndexConfigOtherPower, cfg), OMX_ErrorNone);
        EXPECT_EQ(OMX_SetConfig(vk.h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigRefCountNotify, cfg), OMX_ErrorBadParameter)
            << "the base's size check answers";
        EXPECT_EQ(OMX_GetConfig(vk.h(), OMX_IndexConfigOtherPower, nullptr), OMX_ErrorBadParameter);

        // A mark is reported complete at once.
        OMX_MARKTYPE mark = {vk.h(), nullptr};
        // Sent through the handle and not through send(), which issues state commands only. No
        // earlier mark is in the list, so nothing has to be cleared.
        ASSERT_EQ(vk.handle.SendCommand(vk.h(), OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorNone);
        EXPECT_TRUE(eventually([&] { return vk.client.has(OMX_EventCmdComplete, OMX_CommandMarkBuffer, 0); }));

        EXPECT_EQ(vk.handle.ComponentDeInit(vk.h()), OMX_ErrorNone);
        EXPECT_EQ(nonvk.handle.ComponentDeInit(nonvk.h()), OMX_ErrorNone);
    });
    // 10 + 0 + 32 bytes.
    EXPECT_EQ(file("pt_output.bin").size(), 42u);
    EXPECT_EQ(file("pt_output.bin"), expected) << "the first bytes of each buffer, in order";
    EXPECT_EQ(file("st_output.bin"), "");
    const std::string con = board.console();
    const size_t first = con.find(" writing frame :: ");
    ASSERT_NE(first, std::string::npos);
    // 18 is the length of the searched text, so the conversion starts at the first digit and stops
    // after the number. The first number is read and not assumed, as other tests in the same
    // process may have advanced the counter.
    const unsigned n0 = (unsigned)std::stoul(con.substr(first + 18));
    for (unsigned k = 1; k < 3; ++k)
        EXPECT_NE(con.find(" writing frame :: " + std::to_string(n0 + k) + " to file \n"), std::string::npos)
            << "the counter runs on over every instance";
}

TEST_F(Ttc, InitChecksTheHandleAndFailsWithoutItsFile) {
    run([&] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(OMX_TTC_ComponentInit(nullptr), OMX_ErrorBadParameter);
        OMX_COMPONENTTYPE h = {};
        // The version below is the accepted one, so the size alone is wrong here. Then the size is
        // put right and the version alone is wrong, which ties each error code to its own check.
        h.nSize = 80;
        h.nVersion.nVersion = 0x00020101;
        EXPECT_EQ(OMX_TTC_ComponentInit(&h), OMX_ErrorBadParameter);
        h.nSize = sizeof h;
        h.nVersion.nVersion = 0x00020102;
        EXPECT_EQ(OMX_TTC_ComponentInit(&h), OMX_ErrorVersionMismatch);
        // The output file cannot be created: a directory has its name.
        ASSERT_EQ(mkdir("st_output.bin", 0700), 0);
        h.nVersion.nVersion = 0x00020101;
        // The non-VK init is used because st_output.bin is its file. Size and version are valid
        // again, so the failure comes from opening the file.
        EXPECT_EQ(OMX_TTC_NonVkComponentInit(&h), OMX_ErrorInsufficientResources);
        // A caller that looks at the handle after the failure finds no pointer to released private
        // data.
        EXPECT_EQ(h.pComponentPrivate, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "the failed init undid everything";
    });
    EXPECT_NE(board.console().find(" file open failed in TTC \n"), std::string::npos);
}

}  // namespace
