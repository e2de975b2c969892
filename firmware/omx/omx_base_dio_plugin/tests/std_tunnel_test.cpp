// The standard tunnel's supplier side against a scripted peer: the buffer
// count and placement of open, the retry budget of the peer's UseBuffer,
// the hold pipe of send (a header the peer still refuses after the retries
// stays held and goes over later, in order), and the stop's limit.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "fw_test.h"
#include "test_component.h"
#include "vkmm_osal.h"

namespace {

using tc::Comp;

// The peer: one input port whose answers the test scripts.
struct Peer {
    OMX_COMPONENTTYPE handle{};
    OMX_U32 nCount = 4;
    std::deque<OMX_ERRORTYPE> useScript, emptyScript;   // answers before the default
    OMX_ERRORTYPE emptyDefault = OMX_ErrorNone;
    int useCalls = 0;
    std::vector<OMX_U8*> buffers;
    std::vector<OMX_BUFFERHEADERTYPE*> shells, accepted;
    int freed = 0;

    static Peer* of(OMX_HANDLETYPE h) { return static_cast<Peer*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate); }
    static OMX_ERRORTYPE GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE, OMX_PTR p) {
        auto* def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(p);
        def->nBufferCountActual = of(h)->nCount;
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE UseBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** pp, OMX_U32, OMX_PTR, OMX_U32 n, OMX_U8* b) {
        Peer* p = of(h);
        ++p->useCalls;
        if (!p->useScript.empty()) {
            OMX_ERRORTYPE e = p->useScript.front();
            p->useScript.pop_front();
            if (e != OMX_ErrorNone) return e;
        }
        auto* hdr = new OMX_BUFFERHEADERTYPE{};
        hdr->nSize = sizeof *hdr;
        hdr->nVersion.nVersion = 0x00020101;
        hdr->pBuffer = b;
        hdr->nAllocLen = n;
        p->shells.push_back(hdr);
        p->buffers.push_back(b);
        *pp = hdr;
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE FreeBuffer(OMX_HANDLETYPE h, OMX_U32, OMX_BUFFERHEADERTYPE*) {
        ++of(h)->freed;
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE EmptyThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* b) {
        Peer* p = of(h);
        OMX_ERRORTYPE e = p->emptyDefault;
        if (!p->emptyScript.empty()) {
            e = p->emptyScript.front();
            p->emptyScript.pop_front();
        }
        if (e == OMX_ErrorNone) p->accepted.push_back(b);
        return e;
    }
    Peer() {
        handle.nSize = sizeof handle;
        handle.pComponentPrivate = this;
        handle.GetParameter = GetParameter;
        handle.UseBuffer = UseBuffer;
        handle.FreeBuffer = FreeBuffer;
        handle.EmptyThisBuffer = EmptyThisBuffer;
    }
    ~Peer() {
        for (auto* s : shells) delete s;
    }
};

OMX_DIO_DECLARE_HEADERCOPY(Copy, 8);
OMX_DIO_HeaderCopy* hc(Copy& c) { return reinterpret_cast<OMX_DIO_HeaderCopy*>(&c); }

// A one-port output component of the base tests whose port supplies a
// standard tunnel to the peer.
Comp* supplier(Peer& peer, OMX_U32 nSize, OMX_U32 nAlign) {
    tc::Options o;
    o.cName = "OMX.TEST.SUPPLIER";
    o.nPorts = 1;
    o.eDir[0] = OMX_DirOutput;
    o.bOwnThread = false;
    o.nBufferCount = 2;
    o.nBufferSize = nSize;
    Comp* c = tc::create(o);
    OMX_BASE_Port* p = c->port(0);
    p->sPortDef.nBufferAlignment = nAlign;
    p->hTunnelComp = &peer.handle;
    p->nTunnelPort = 0;
    p->nFlags = OMX_BASE_PORT_FLAG_DEFAULT | OMX_BASE_PORT_FLAG_TUNNELLED | OMX_BASE_PORT_FLAG_SUPPLIER;
    OMX_DIO_CreateParams cp = {};
    cp.hComponent = c->h();
    cp.pPort = p;
    cp.pCallbacks = &c->pvt->pBaseComInt->tCbInfo;
    EXPECT_EQ(OMX_DIO_Init(c->h(), 0, "OMX.DIO.STDTUNNEL", &cp), OMX_ErrorNone);
    return c;
}

void finish(Comp* c) {
    EXPECT_EQ(OMX_DIO_Close(c->h(), 0), OMX_ErrorNone);
    EXPECT_EQ(OMX_DIO_Deinit(c->h(), 0), OMX_ErrorNone);
    c->port(0)->hTunnelComp = nullptr;
    tc::destroy(c);
}

class StdTunnel : public ::testing::Test {
protected:
    void run(const std::function<void()>& fn) { ASSERT_TRUE(board.run(fn)); }
    fwtest::Board board;
};

TEST_F(StdTunnel, OpenTakesThePeersCountAlignsBuffersAndSharesOneRetryBudget) {
    run([] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        Peer peer;
        peer.nCount = 4;
        // Five refusals for the first buffer, fifteen for the second: the
        // twenty waits of the open are spent exactly.
        for (int i = 0; i < 5; ++i) peer.useScript.push_back(OMX_ErrorIncorrectStateOperation);
        peer.useScript.push_back(OMX_ErrorNone);
        for (int i = 0; i < 15; ++i) peer.useScript.push_back(OMX_ErrorIncorrectStateOperation);
        Comp* c = supplier(peer, 1000, 128);
        OMX_DIO_OpenParams op = {1, 1, 1000};
        ASSERT_EQ(OMX_DIO_Open(c->h(), 0, &op), OMX_ErrorNone);
        EXPECT_EQ(peer.useCalls, 6 + 16 + 1 + 1);
        EXPECT_EQ(c->port(0)->sPortDef.nBufferCountActual, 4u) << "the peer's count wins";
        ASSERT_EQ(peer.buffers.size(), 4u);
        EXPECT_EQ((uintptr_t)peer.buffers[0] % 128, 0u);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(peer.buffers[i] - peer.buffers[i - 1], 1024);
        EXPECT_TRUE(c->port(0)->sPortDef.bPopulated);
        for (auto* s : peer.shells) EXPECT_EQ(s->pPlatformPrivate, s) << "a copy leads back to its header";
        finish(c);
        EXPECT_EQ(peer.freed, 4);

        // One more refusal than the budget: the open fails and keeps nothing.
        Peer stubborn;
        stubborn.nCount = 2;
        for (int i = 0; i < 21; ++i) stubborn.useScript.push_back(OMX_ErrorIncorrectStateOperation);
        c = supplier(stubborn, 64, 0);
        EXPECT_EQ(OMX_DIO_Open(c->h(), 0, &op), OMX_ErrorIncorrectStateOperation);
        EXPECT_EQ(c->port(0)->pBufferlist, nullptr);
        EXPECT_EQ(OMX_DIO_Deinit(c->h(), 0), OMX_ErrorNone);
        c->port(0)->hTunnelComp = nullptr;
        tc::destroy(c);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

TEST_F(StdTunnel, AHeaderStillRefusedAfterTheRetriesStaysHeldAndGoesOverLater) {
    run([] {
        Peer peer;
        peer.nCount = 3;
        Comp* c = supplier(peer, 64, 0);
        OMX_DIO_OpenParams op = {1, 1, 64};
        ASSERT_EQ(OMX_DIO_Open(c->h(), 0, &op), OMX_ErrorNone);
        ASSERT_EQ(OMX_DIO_Control(c->h(), 0, OMX_DIO_CtrlCmd_Start, nullptr), OMX_ErrorNone);
        OMX_U32 n = 0;
        ASSERT_EQ(OMX_DIO_GetCount(c->h(), 0, &n), OMX_ErrorNone);
        ASSERT_EQ(n, 3u) << "start puts every buffer at the component's disposal";
        Copy copy[3] = {};
        OMX_BUFFERHEADERTYPE* h[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(OMX_DIO_Dequeue(c->h(), 0, hc(copy[i])), OMX_ErrorNone);
            h[i] = static_cast<OMX_BUFFERHEADERTYPE*>(copy[i].sHeader.pPlatformPrivate);
        }
        // The peer does not take buffers yet: the first two are held.
        peer.emptyDefault = OMX_ErrorIncorrectStateOperation;
        EXPECT_EQ(OMX_DIO_Send(c->h(), 0, hc(copy[0])), OMX_ErrorIncorrectStateOperation);
        EXPECT_EQ(OMX_DIO_Send(c->h(), 0, hc(copy[1])), OMX_ErrorIncorrectStateOperation);
        EXPECT_TRUE(peer.accepted.empty());
        // Every header held: all go over in order; the peer takes the
        // first, then refuses beyond the twenty retries.
        peer.emptyScript.push_back(OMX_ErrorNone);
        EXPECT_EQ(OMX_DIO_Send(c->h(), 0, hc(copy[2])), OMX_ErrorIncorrectStateOperation);
        ASSERT_EQ(peer.accepted.size(), 1u);
        EXPECT_EQ(peer.accepted[0], h[0]);

        // The peer takes buffers again and returns the one it has; its next
        // journey takes the two held ones along, in their order.
        peer.emptyDefault = OMX_ErrorNone;
        ASSERT_EQ(OMX_DIO_Queue(c->h(), 0, h[0]), OMX_ErrorNone);
        Copy again = {};
        ASSERT_EQ(OMX_DIO_Dequeue(c->h(), 0, hc(again)), OMX_ErrorNone);
        EXPECT_EQ(OMX_DIO_Send(c->h(), 0, hc(again)), OMX_ErrorNone);
        ASSERT_EQ(peer.accepted.size(), 4u);
        EXPECT_EQ(peer.accepted[1], h[1]) << "the header refused after the retries was not lost";
        EXPECT_EQ(peer.accepted[2], h[2]);
        EXPECT_EQ(peer.accepted[3], h[0]);
        for (auto* b : peer.accepted) EXPECT_EQ(b->nInputPortIndex, 0u);

        // None comes home within the stop's twenty waits.
        EXPECT_EQ(OMX_DIO_Control(c->h(), 0, OMX_DIO_CtrlCmd_Stop, nullptr), OMX_ErrorPortUnresponsiveDuringStop);
        EXPECT_EQ(OMX_DIO_Control(c->h(), 0, 9, nullptr), OMX_ErrorNone) << "an unknown command is traced only";
        // Held headers come home at the stop.
        peer.emptyDefault = OMX_ErrorIncorrectStateOperation;
        for (auto* b : {h[0], h[1], h[2]}) ASSERT_EQ(OMX_DIO_Queue(c->h(), 0, b), OMX_ErrorNone);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(OMX_DIO_Dequeue(c->h(), 0, hc(copy[i])), OMX_ErrorNone);
        EXPECT_EQ(OMX_DIO_Send(c->h(), 0, hc(copy[0])), OMX_ErrorIncorrectStateOperation);
        OMX_BUFFERHEADERTYPE stranger = {};
        EXPECT_EQ(OMX_DIO_Queue(c->h(), 0, &stranger), OMX_ErrorBadParameter) << "only the port's own headers";
        EXPECT_EQ(OMX_DIO_Control(c->h(), 0, OMX_DIO_CtrlCmd_Stop, nullptr), OMX_ErrorNone);
        ASSERT_EQ(OMX_DIO_GetCount(c->h(), 0, &n), OMX_ErrorNone);
        EXPECT_EQ(n, 1u) << "the held header is home";
        finish(c);
        EXPECT_EQ(peer.freed, 3);
    });
}

// A peer that sends back headers it never had fills the pipe: the stop
// cannot place a held header there and says so (OMX_ErrorUndefined) at once
// instead of waiting for ever; the port still closes cleanly.
TEST_F(StdTunnel, AStopThatCannotPlaceAHeldHeaderFailsInsteadOfWaiting) {
    run([] {
        Peer peer;
        peer.nCount = 3;
        Comp* c = supplier(peer, 64, 0);
        OMX_DIO_OpenParams op = {1, 1, 64};
        ASSERT_EQ(OMX_DIO_Open(c->h(), 0, &op), OMX_ErrorNone);
        ASSERT_EQ(OMX_DIO_Control(c->h(), 0, OMX_DIO_CtrlCmd_Start, nullptr), OMX_ErrorNone);
        Copy copy[3] = {};
        OMX_BUFFERHEADERTYPE* h[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(OMX_DIO_Dequeue(c->h(), 0, hc(copy[i])), OMX_ErrorNone);
            h[i] = static_cast<OMX_BUFFERHEADERTYPE*>(copy[i].sHeader.pPlatformPrivate);
        }
        peer.emptyDefault = OMX_ErrorIncorrectStateOperation;
        EXPECT_EQ(OMX_DIO_Send(c->h(), 0, hc(copy[0])), OMX_ErrorIncorrectStateOperation);   // h0 held
        // h1 and h2 never went to the peer; it "returns" them, h1 twice
        for (auto* b : {h[1], h[2], h[1]}) ASSERT_EQ(OMX_DIO_Queue(c->h(), 0, b), OMX_ErrorNone);
        EXPECT_EQ(OMX_DIO_Control(c->h(), 0, OMX_DIO_CtrlCmd_Stop, nullptr), OMX_ErrorUndefined);
        finish(c);
        EXPECT_EQ(peer.freed, 3);
    });
}

}  // namespace
