// Tunnel set-up between two components of the base tests: the supplier
// negotiation of both sides, the format check, tear-down, and the choice
// of the tunnel's data I/O by the components' names.
#include <gtest/gtest.h>

#include "framequeue.h"
#include "fw_test.h"
#include "test_component.h"
#include "vkmm_osal.h"

namespace {

using tc::Comp;

const OMX_BUFFERSUPPLIERTYPE U = OMX_BufferSupplyUnspecified, I = OMX_BufferSupplyInput, O = OMX_BufferSupplyOutput;

struct Negotiation {
    OMX_BUFFERSUPPLIERTYPE eOut, eIn;   // the two ports' choices before the set-up
    OMX_BUFFERSUPPLIERTYPE eAgreed;     // the set-up record afterwards
    OMX_U32 nOutFlags, nInFlags;
    OMX_BUFFERSUPPLIERTYPE eOutAfter, eInAfter;
};

const Negotiation kTable[] = {
    // neither chooses: the output supplies, and the output side is told
    {U, U, O, 0xD, 0x5, O, O},
    // the input insists: the output side is told and stops supplying
    {O, I, I, 0x5, 0xC, I, I},
    // the output leaves it to the input
    {I, U, I, 0x5, 0xC, I, I},
    {O, O, O, 0xD, 0x5, O, O},
    // the input wants the output to supply: the output side is told
    {I, O, O, 0xD, 0x5, O, O},
    {U, O, O, 0xD, 0x5, O, O},
};

class Tunnel : public ::testing::Test {
protected:
    void run(const std::function<void()>& fn) {
        ASSERT_TRUE(board.run([&] {
            ShmemRegistry_Init();
            FrameQRegistry_Init();
            fn();
            FrameQRegistry_DeInit();
            ShmemRegistry_DeInit();
        }));
    }
    fwtest::Board board;
};

Comp* one_port(const char* name, OMX_DIRTYPE eDir) {
    tc::Options o;
    o.cName = name;
    o.nPorts = 1;
    o.eDir[0] = eDir;
    o.bOwnThread = false;
    return tc::create(o);
}

TEST_F(Tunnel, SupplierNegotiationTable) {
    run([] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        for (const Negotiation& n : kTable) {
            Comp* out = one_port("OMX.TEST.OUT", OMX_DirOutput);
            Comp* in = one_port("OMX.TEST.IN", OMX_DirInput);
            out->port(0)->eSupplier = n.eOut;
            in->port(0)->eSupplier = n.eIn;
            OMX_TUNNELSETUPTYPE t = {0, U};
            ASSERT_EQ(tc::setup_tunnel(out->h(), 0, in->h(), 0, &t), OMX_ErrorNone);
            const std::string row = std::to_string(n.eOut) + "/" + std::to_string(n.eIn);
            EXPECT_EQ(t.eSupplier, n.eAgreed) << row;
            EXPECT_EQ(out->port(0)->nFlags, n.nOutFlags) << row;
            EXPECT_EQ(in->port(0)->nFlags, n.nInFlags) << row;
            EXPECT_EQ(out->port(0)->eSupplier, n.eOutAfter) << row;
            EXPECT_EQ(in->port(0)->eSupplier, n.eInAfter) << row;
            EXPECT_EQ(in->port(0)->hTunnelComp, out->h()) << row;
            ASSERT_NE(in->port(0)->hDIO, nullptr) << row;
            EXPECT_NE(in->port(0)->hDIO->util, nullptr) << "names without the prefix: the standard tunnel";
            tc::destroy(out);
            tc::destroy(in);
        }
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "an unopened tunnel data I/O goes with the component";
    });
}

TEST_F(Tunnel, FormatsTearDownAndTheFrameQueueChoice) {
    run([] {
        Comp* out = one_port("OMX.VK.TEST.OUT", OMX_DirOutput);
        Comp* in = one_port("OMX.VK.TEST.IN", OMX_DirInput);
        out->port(0)->sPortDef.eDomain = OMX_PortDomainVideo;
        in->port(0)->sPortDef.eDomain = OMX_PortDomainVideo;
        out->port(0)->sPortDef.format.video.eCompressionFormat = (OMX_VIDEO_CODINGTYPE)7;
        in->port(0)->sPortDef.format.video.eCompressionFormat = (OMX_VIDEO_CODINGTYPE)4;
        OMX_TUNNELSETUPTYPE t = {0, U};
        ASSERT_EQ(out->handle.ComponentTunnelRequest(out->h(), 0, in->h(), 0, &t), OMX_ErrorNone);
        EXPECT_EQ(in->handle.ComponentTunnelRequest(in->h(), 0, out->h(), 0, &t), OMX_ErrorPortsNotCompatible);
        EXPECT_EQ(in->port(0)->hTunnelComp, nullptr);
        EXPECT_EQ(in->port(0)->nTunnelPort, 0u);
        EXPECT_EQ(in->port(0)->eSupplier, U);
        EXPECT_EQ(in->port(0)->hDIO, nullptr);

        // Equal formats: both components carry the prefix, so the tunnel is
        // the frame queue, whose supplier made the channel "FRAMEQ_1".
        in->port(0)->sPortDef.format.video.eCompressionFormat = (OMX_VIDEO_CODINGTYPE)7;
        t = {0, U};
        ASSERT_EQ(in->handle.ComponentTunnelRequest(in->h(), 0, out->h(), 0, &t), OMX_ErrorNone);
        EXPECT_EQ(in->port(0)->hDIO->util, nullptr);
        Shmem_Params p = {16, 1, 32, nullptr};
        ASSERT_EQ(Shmem_Create("FQ.SHMEM.BUF", &p), AVC_SUCCESS);
        ASSERT_EQ(Shmem_Create("FQ.SHMEM.HDR", &p), AVC_SUCCESS);
        FrameQ_OpenParams rp = {FRAMEQ_ROLE_READER, 0};
        FrameQ_Handle q = nullptr;
        ASSERT_EQ(FrameQ_Open("FRAMEQ_1", &rp, &q), AVC_SUCCESS);
        FrameQ_Close(q);
        Shmem_Delete("FQ.SHMEM.BUF");
        Shmem_Delete("FQ.SHMEM.HDR");

        // A tear-down request clears the tunnel and leaves the data I/O.
        OMX_DIO_Object* dio = in->port(0)->hDIO;
        EXPECT_EQ(in->handle.ComponentTunnelRequest(in->h(), 0, nullptr, 0, nullptr), OMX_ErrorNone);
        EXPECT_EQ(in->port(0)->hTunnelComp, nullptr);
        EXPECT_EQ(in->port(0)->nFlags, 1u);
        EXPECT_EQ(in->port(0)->hDIO, dio);
        EXPECT_EQ(in->handle.ComponentTunnelRequest(in->h(), 3, nullptr, 0, nullptr), OMX_ErrorBadPortIndex);
        EXPECT_EQ(OMX_BASE_ComponentTunnelRequest(nullptr, 0, nullptr, 0, nullptr), OMX_ErrorBadParameter);
        tc::destroy(in);
        tc::destroy(out);
        EXPECT_EQ(FrameQ_Open("FRAMEQ_1", &rp, &q), AVC_ERR_NOTFOUND) << "the supplier's de-initialisation deleted it";
    });
}

}  // namespace
