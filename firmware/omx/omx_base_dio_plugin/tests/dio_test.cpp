// The data-I/O framework and the non-tunnelled plug-in, driven through the
// test component: the registry and the wrappers, the attribute sizes,
// placement, write and read (also of malformed items), codec-configuration
// headers, reference counts with dup and cancel, and the buffers a port
// allocates through its memory plug-in.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_memmgr.h"
#include "fw_test.h"
#include "omx_base_dio_plugin.h"
#include "test_component.h"
#include "vkmm_osal.h"

namespace {

using tc::Comp;

OMX_DIO_DECLARE_HEADERCOPY(Copy, 64);

OMX_DIO_HeaderCopy* hc(Copy& c) { return reinterpret_cast<OMX_DIO_HeaderCopy*>(&c); }

class Dio : public ::testing::Test {
protected:
    void SetUp() override { tc::g_memmgr = tc::FakeMemMgr{}; }
    void run(const std::function<void()>& fn) {
        ASSERT_TRUE(board.run(fn)) << board.status().reason << "\n" << board.console();
    }
    fwtest::Board board;
};

// A caller's-thread component whose data hook only counts: the test body
// takes the headers out itself.
tc::Options passive() {
    tc::Options o;
    o.bOwnThread = false;
    o.nWatermark[0] = 100;
    o.nWatermark[1] = 100;
    return o;
}

Comp* executing(const tc::Options& o, const std::function<void(Comp*)>& setup = nullptr) {
    Comp* c = tc::create(o);
    if (setup) setup(c);
    if (!c->go(OMX_StateIdle) || !c->go(OMX_StateExecuting)) return nullptr;
    return c;
}

void set_attrs(Comp* c, OMX_U32 port, OMX_U32* types, OMX_U32 n) {
    c->pvt->tDerToBase.pPortProperties[port]->nNumAttrs = n;
    c->pvt->tDerToBase.pPortProperties[port]->pAttrTypes = types;
}

uint32_t rd(const void* p, size_t off) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
    return v;
}
void wr(void* p, size_t off, uint32_t v) { memcpy(static_cast<uint8_t*>(p) + off, &v, 4); }

OMX_VK_PLATFORMPRIVATE* plat(OMX_BUFFERHEADERTYPE* b) { return static_cast<OMX_VK_PLATFORMPRIVATE*>(b->pPlatformPrivate); }

TEST_F(Dio, RegistryAndWrappers) {
    run([] {
        Comp* c = tc::create(passive());
        OMX_DIO_CreateParams p = {};
        p.hComponent = c->h();
        p.pPort = c->port(0);
        p.pCallbacks = &c->pvt->pBaseComInt->tCbInfo;
        EXPECT_EQ(OMX_DIO_Init(c->h(), 0, nullptr, &p), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_DIO_Init(c->h(), 0, "OMX.DIO.NOSUCH", &p), OMX_ErrorUndefined);
        EXPECT_EQ(OMX_DIO_Init(c->h(), 5, "OMX.DIO.NONTUNNEL", &p), OMX_ErrorBadParameter);
        EXPECT_EQ(c->port(0)->hDIO, nullptr);
        OMX_U32 n = 99;
        EXPECT_EQ(OMX_DIO_GetCount(c->h(), 0, &n), OMX_ErrorBadParameter);
        EXPECT_EQ(n, 0u);
        Copy copy = {};
        EXPECT_EQ(OMX_DIO_Dequeue(c->h(), 0, hc(copy)), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_DIO_Util(c->h(), 0, 3, hc(copy)), OMX_ErrorUnsupportedIndex);

        ASSERT_EQ(OMX_DIO_Init(c->h(), 0, "OMX.DIO.NONTUNNEL", &p), OMX_ErrorNone);
        OMX_DIO_Handle hDIO = c->port(0)->hDIO;
        ASSERT_NE(hDIO, nullptr);
        // A count outside the bound opens nothing and leaves the object closed.
        c->pvt->pPortdefs[0]->nBufferCountActual = 0;
        OMX_DIO_OpenParams op = {0, 1, 64};
        EXPECT_EQ(OMX_DIO_Open(c->h(), 0, &op), OMX_ErrorBadParameter);
        EXPECT_EQ(hDIO->bOpened, 0u);
        EXPECT_EQ(c->port(0)->pBufferlist, nullptr);
        c->pvt->pPortdefs[0]->nBufferCountActual = 2;
        ASSERT_EQ(OMX_DIO_Open(c->h(), 0, &op), OMX_ErrorNone);
        EXPECT_EQ(hDIO->bOpened, 1u);
        EXPECT_EQ(OMX_DIO_GetCount(c->h(), 0, &n), OMX_ErrorNone);
        EXPECT_EQ(OMX_DIO_Control(c->h(), 0, 9, nullptr), OMX_ErrorUnsupportedIndex);
        EXPECT_EQ(OMX_DIO_Close(c->h(), 0), OMX_ErrorNone);
        EXPECT_EQ(hDIO->bOpened, 0u);
        EXPECT_EQ(OMX_DIO_Deinit(c->h(), 0), OMX_ErrorNone);
        EXPECT_EQ(c->port(0)->hDIO, nullptr);
        // The tunnel rows reach their plug-ins: the standard tunnel fills
        // all eleven slots, the frame-queue tunnel leaves util to the
        // framework (a port that does not supply makes no channel).
        ASSERT_EQ(OMX_DIO_Init(c->h(), 0, "OMX.DIO.STDTUNNEL", &p), OMX_ErrorNone);
        EXPECT_NE(c->port(0)->hDIO->util, nullptr);
        EXPECT_EQ(OMX_DIO_Deinit(c->h(), 0), OMX_ErrorNone);
        ASSERT_EQ(OMX_DIO_Init(c->h(), 0, "OMX.DIO.PTFRAMEQ", &p), OMX_ErrorNone);
        EXPECT_EQ(c->port(0)->hDIO->util, nullptr);
        EXPECT_NE(c->port(0)->hDIO->getcount, nullptr);
        EXPECT_EQ(OMX_DIO_Deinit(c->h(), 0), OMX_ErrorNone);
        EXPECT_EQ(c->port(0)->hDIO, nullptr);
        tc::destroy(c);
    });
}

TEST_F(Dio, AttributeSizes) {
    run([] {
        Comp* c = tc::create(passive());
        OMX_U32 six[] = {0x7F000013, 0x7F000014, 0x7F000015, 0x7F000016, 0x7F000017, 0x7F000018};
        set_attrs(c, 0, six, 6);
        const struct {
            OMX_U32 mask;
            OMX_U32 size;
        } rows[] = {{0, 0}, {0x3F, 256}, {0x01, 68}, {0x30, 28 + 28 + 24}};
        for (const auto& r : rows) {
            Copy copy = {};
            copy.nAttrMask = r.mask;
            EXPECT_EQ(OMX_DIO_Util(c->h(), 0, OMX_DIO_UtilCmd_AttrSize, hc(copy)), OMX_ErrorNone);
            EXPECT_EQ(c->port(0)->nMetaDataSize, r.size) << std::hex << r.mask;
        }
        // A variable-size type is sized by its slot.
        OMX_U32 var[] = {0x7F000013, 1};
        set_attrs(c, 1, var, 2);
        Copy copy = {};
        copy.nAttrMask = 0x3;
        wr(copy.aAttrValues, 24 + 4, 100);
        EXPECT_EQ(OMX_DIO_Util(c->h(), 1, OMX_DIO_UtilCmd_AttrSize, hc(copy)), OMX_ErrorNone);
        EXPECT_EQ(c->port(1)->nMetaDataSize, 44u + 120 + 24);
        // A type the firmware does not know.
        OMX_U32 unknown[] = {0x7F000013, 0x7F0000AA};
        set_attrs(c, 1, unknown, 2);
        EXPECT_EQ(OMX_DIO_Util(c->h(), 1, OMX_DIO_UtilCmd_AttrSize, hc(copy)), OMX_ErrorNoMore);
        set_attrs(c, 1, nullptr, 0);
        tc::destroy(c);
    });
}

// An output port's attributes: placed at dequeue, written as items at send.
TEST_F(Dio, OutputAttributesArePlacedAndWrittenAsItems) {
    run([] {
        static OMX_U32 types[] = {0x7F000013, 1};
        Comp* c = executing(passive(), [](Comp* c) {
            set_attrs(c, 1, types, 2);
            Copy copy = {};
            copy.nAttrMask = 0x3;
            wr(copy.aAttrValues, 24 + 4, 10);
            OMX_DIO_Util(c->h(), 1, OMX_DIO_UtilCmd_AttrSize, hc(copy));
        });
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->port(1)->nMetaDataSize, 44u + 32 + 24);
        OMX_BUFFERHEADERTYPE* b = c->headers[1][0];
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), b), OMX_ErrorNone);
        Copy copy = {};
        copy.nAttrMask = 0x3;
        wr(copy.aAttrValues, 24 + 4, 10);
        ASSERT_EQ(c->pvt->fpDioDequeue(c->h(), 1, hc(copy)), OMX_ErrorNone);
        uint8_t* area = static_cast<uint8_t*>(plat(b)->pMetaDataBuffer);
        EXPECT_EQ(rd(copy.aAttrValues, 24), (uint32_t)(uintptr_t)(area + 44 + 20)) << "variable data handed out";
        EXPECT_EQ(rd(area, 0), 44u);
        EXPECT_EQ(rd(area, 44), 32u);
        EXPECT_EQ(rd(area, 44 + 16), 10u);
        for (int i = 0; i < 24; ++i) copy.aAttrValues[i] = (uint8_t)(0xA0 + i);
        memcpy(area + 64, "variable!!", 10);
        copy.sHeader.nFilledLen = 5;
        ASSERT_EQ(c->pvt->fpDioSend(c->h(), 1, hc(copy)), OMX_ErrorNone);
        ASSERT_EQ(c->fbd.size(), 1u);
        EXPECT_EQ(c->fbd[0], b);
        EXPECT_EQ(b->nFilledLen, 5u);
        EXPECT_TRUE(b->nFlags & OMX_DIO_FLAG_ATTRIBUTES);
        const uint32_t item0[] = {44, 0x00020101, 1, 0x7F000013, 24};
        for (int w = 0; w < 5; ++w) EXPECT_EQ(rd(area, 4 * w), item0[w]) << "item 0 word " << w;
        EXPECT_EQ(area[20], 0xA0);
        EXPECT_EQ(area[43], 0xA0 + 23);
        const uint32_t item1[] = {32, 0x00020101, 1, 1, 10};
        for (int w = 0; w < 5; ++w) EXPECT_EQ(rd(area, 44 + 4 * w), item1[w]) << "item 1 word " << w;
        EXPECT_EQ(memcmp(area + 64, "variable!!", 10), 0);
        const uint32_t term[] = {24, 0x00020101, 1, 0, 0};
        for (int w = 0; w < 5; ++w) EXPECT_EQ(rd(area, 76 + 4 * w), term[w]) << "terminator word " << w;
        // A variable-size attribute must stay where it was handed out.
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), b), OMX_ErrorNone);
        ASSERT_EQ(c->pvt->fpDioDequeue(c->h(), 1, hc(copy)), OMX_ErrorNone);
        wr(copy.aAttrValues, 24, rd(copy.aAttrValues, 24) + 4);
        EXPECT_EQ(c->pvt->fpDioSend(c->h(), 1, hc(copy)), OMX_ErrorUndefined);
        tc::destroy(c);
    });
}

// Items the client wrote into an input header: read into the slots; a
// malformed list is refused with an error and the buffer goes home, never
// read past the metadata buffer or into the slot beyond its size.
TEST_F(Dio, InputAttributesAreReadAndMalformedItemsRefused) {
    run([] {
        static OMX_U32 types[] = {0x7F000013, 0x7F000017};
        Comp* c = executing(passive(), [](Comp* c) {
            set_attrs(c, 0, types, 2);
            Copy copy = {};
            copy.nAttrMask = 0x3;
            OMX_DIO_Util(c->h(), 0, OMX_DIO_UtilCmd_AttrSize, hc(copy));
        });
        ASSERT_NE(c, nullptr);
        const OMX_U32 nMeta = c->port(0)->nMetaDataSize;
        ASSERT_EQ(nMeta, 44u + 28 + 24);
        OMX_BUFFERHEADERTYPE* b = c->headers[0][0];
        uint8_t* area = static_cast<uint8_t*>(plat(b)->pMetaDataBuffer);
        auto item = [&](size_t at, uint32_t nSize, uint32_t eType, uint32_t nDataSize) {
            wr(area, at, nSize);
            wr(area, at + 4, 0x00020101);
            wr(area, at + 8, 0);
            wr(area, at + 12, eType);
            wr(area, at + 16, nDataSize);
        };
        auto deliver = [&](uint32_t mask, OMX_ERRORTYPE* pErr) {
            b->nFlags = OMX_DIO_FLAG_ATTRIBUTES;
            b->nFilledLen = 0;
            EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), b), OMX_ErrorNone);
            Copy copy = {};
            copy.nAttrMask = mask;
            *pErr = c->pvt->fpDioDequeue(c->h(), 0, hc(copy));
            return copy;
        };

        // Only the 8-byte type present, then the terminator.
        memset(area, 0, nMeta);
        item(0, 28, 0x7F000017, 8);
        memcpy(area + 20, "ABCDEFGH", 8);
        item(28, 24, 0, 0);
        OMX_ERRORTYPE e;
        Copy got = deliver(0x3, &e);
        EXPECT_EQ(e, OMX_ErrorNone);
        EXPECT_EQ(got.nAttrMask, 0x2u) << "the missing type's bit is cleared";
        EXPECT_EQ(memcmp(got.aAttrValues + 24, "ABCDEFGH", 8), 0);
        EXPECT_FALSE(b->nFlags & OMX_DIO_FLAG_ATTRIBUTES);
        ASSERT_EQ(c->pvt->fpDioSend(c->h(), 0, hc(got)), OMX_ErrorNone);

        const struct {
            const char* name;
            std::function<void()> write;
        } bad[] = {
            {"an item of size 0", [&] { item(0, 0, 0x7F000099, 0); }},
            {"data larger than the type's slot", [&] { item(0, 60, 0x7F000013, 40); }},
            {"data larger than the item", [&] { item(0, 24, 0x7F000017, 8); }},
            {"an item past the buffer", [&] { item(0, nMeta + 4, 0x7F000099, 0); }},
            {"a size not a multiple of 4", [&] { item(0, 22, 0x7F000099, 0); }},
            {"no terminator", [&] {
                 for (size_t at = 0; at + 24 <= nMeta; at += 24) item(at, 24, 0x7F000099, 4);
             }},
        };
        for (const auto& row : bad) {
            memset(area, 0, nMeta);
            row.write();
            size_t ebd = c->ebd.size();
            Copy out = deliver(0x3, &e);
            EXPECT_EQ(e, OMX_ErrorStreamCorrupt) << row.name;
            EXPECT_EQ(out.nAttrMask, 0u) << row.name;
            EXPECT_EQ(c->ebd.size(), ebd + 1) << row.name << ": the buffer goes back to the client";
            OMX_U32 n = 9;
            c->pvt->fpDioGetCount(c->h(), 0, &n);
            EXPECT_EQ(n, 0u) << row.name;
        }
        tc::destroy(c);
    });
}

// A codec-configuration header waits at the head of an input port until
// control command 4 takes its data; what it states it holds is checked
// against its buffer first.
TEST_F(Dio, CodecConfigurationHeaders) {
    run([] {
        Comp* c = executing(passive());
        ASSERT_NE(c, nullptr);
        OMX_BUFFERHEADERTYPE* cfg = c->headers[0][0];
        for (OMX_U32 i = 0; i < 40; ++i) cfg->pBuffer[i] = (OMX_U8)i;
        cfg->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
        cfg->nFilledLen = 40;
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), cfg), OMX_ErrorNone);
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), c->headers[0][1]), OMX_ErrorNone);
        Copy copy = {};
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(c->pvt->fpDioDequeue(c->h(), 0, hc(copy)), (OMX_ERRORTYPE)OMX_VK_WarningAttributePending);
        OMX_U8 data[64] = {};
        OMX_DIO_AttrDesc d = {data, 10};
        EXPECT_EQ(c->pvt->fpDioControl(c->h(), 0, OMX_DIO_CtrlCmd_GetCtrlAttribute, &d),
                  (OMX_ERRORTYPE)OMX_VK_WarningInsufficientAttributeSize);
        EXPECT_EQ(d.nAttributeSize, 40u);
        EXPECT_EQ(c->pvt->fpDioDequeue(c->h(), 0, hc(copy)), (OMX_ERRORTYPE)OMX_VK_WarningAttributePending)
            << "still at the front";
        d.nAttributeSize = sizeof data;
        ASSERT_EQ(c->pvt->fpDioControl(c->h(), 0, OMX_DIO_CtrlCmd_GetCtrlAttribute, &d), OMX_ErrorNone);
        EXPECT_EQ(d.nAttributeSize, 40u);
        EXPECT_EQ(data[39], 39);
        EXPECT_EQ(data[40], 0);
        ASSERT_EQ(c->ebd.size(), 1u);
        EXPECT_EQ(c->ebd[0], cfg);
        ASSERT_EQ(c->pvt->fpDioDequeue(c->h(), 0, hc(copy)), OMX_ErrorNone);
        EXPECT_EQ(copy.sHeader.pBuffer, c->headers[0][1]->pBuffer);
        EXPECT_EQ(c->pvt->fpDioControl(c->h(), 0, OMX_DIO_CtrlCmd_GetCtrlAttribute, &d), OMX_ErrorUndefined)
            << "nothing waiting";

        // A client that claims more than its buffer holds: refused, nothing
        // copied, the buffer returned.
        cfg->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
        cfg->nFilledLen = 40;
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), cfg), OMX_ErrorNone);
        cfg->nFilledLen = 0x10000;  // changed behind the base's back
        memset(data, 0, sizeof data);
        d.nAttributeSize = 0x20000;
        EXPECT_EQ(c->pvt->fpDioControl(c->h(), 0, OMX_DIO_CtrlCmd_GetCtrlAttribute, &d), OMX_ErrorBadParameter);
        EXPECT_EQ(data[1], 0);
        EXPECT_EQ(c->ebd.size(), 2u);

        // Set attribute on the output port: too large stays, fitting goes out.
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), c->headers[1][0]), OMX_ErrorNone);
        OMX_U8 big[100] = {7};
        OMX_DIO_AttrDesc s = {big, sizeof big};
        EXPECT_EQ(c->pvt->fpDioControl(c->h(), 1, OMX_DIO_CtrlCmd_SetCtrlAttribute, &s),
                  OMX_ErrorInsufficientResources);
        EXPECT_TRUE(c->fbd.empty());
        s.nAttributeSize = 20;
        ASSERT_EQ(c->pvt->fpDioControl(c->h(), 1, OMX_DIO_CtrlCmd_SetCtrlAttribute, &s), OMX_ErrorNone);
        ASSERT_EQ(c->fbd.size(), 1u);
        EXPECT_EQ(c->fbd[0]->nFilledLen, 20u);
        EXPECT_TRUE(c->fbd[0]->nFlags & OMX_BUFFERFLAG_CODECCONFIG);
        EXPECT_EQ(c->fbd[0]->pBuffer[0], 7);
        tc::destroy(c);
    });
}

// A duplicated output header goes out marked as shared, and comes back to
// the port only when its second holder returns it.
TEST_F(Dio, DupedOutputHeaderReturnsAtItsSecondRelease) {
    run([] {
        Comp* c = executing(passive());
        ASSERT_NE(c, nullptr);
        auto rc = c->port(1)->tRefCountNotify;
        rc.bOnRefIncrement = 1;
        rc.bOnRefDecrement = 1;
        rc.nRefCountTrigger = 0;
        ASSERT_EQ(OMX_SetConfig(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigRefCountNotify, &rc), OMX_ErrorNone);
        OMX_BUFFERHEADERTYPE* b = c->headers[1][0];
        auto* out = static_cast<OMX_DIO_OutPortPrivate*>(b->pOutputPortPrivate);
        auto refEvents = [c] {
            std::vector<OMX_U32> v;
            for (const auto& e : c->events)
                if ((OMX_U32)e.eEvent == OMX_VK_EventBufferRefCount) v.push_back(e.nData2);
            return v;
        };
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), b), OMX_ErrorNone);
        Copy first = {}, second = {};
        ASSERT_EQ(c->pvt->fpDioDequeue(c->h(), 1, hc(first)), OMX_ErrorNone);
        ASSERT_EQ(c->pvt->fpDioDup(c->h(), 1, hc(first), hc(second)), OMX_ErrorNone);
        EXPECT_EQ(out->nRefCount, 2u);
        EXPECT_EQ(second.sHeader.pBuffer, b->pBuffer);
        ASSERT_EQ(c->pvt->fpDioSend(c->h(), 1, hc(first)), OMX_ErrorNone);
        ASSERT_EQ(c->fbd.size(), 1u);
        EXPECT_TRUE(b->nFlags & OMX_DIO_FLAG_SHARED);
        // The client's return of the first holder's buffer only lowers the count.
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), b), OMX_ErrorNone);
        OMX_U32 n = 9;
        c->pvt->fpDioGetCount(c->h(), 1, &n);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(out->nRefCount, 1u);
        int calls = c->dataCalls;
        ASSERT_EQ(c->pvt->fpDioCancel(c->h(), 1, hc(second)), OMX_ErrorNone);
        c->pvt->fpDioGetCount(c->h(), 1, &n);
        EXPECT_EQ(n, 1u) << "back with its last holder";
        EXPECT_EQ(out->nRefCount, 0u);
        EXPECT_EQ(c->dataCalls, calls + 1) << "the return raises a data notification";
        EXPECT_EQ(refEvents(), (std::vector<OMX_U32>{2, 1, 0}));
        // Input headers have one holder only.
        Copy in = {};
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), c->headers[0][0]), OMX_ErrorNone);
        ASSERT_EQ(c->pvt->fpDioDequeue(c->h(), 0, hc(in)), OMX_ErrorNone);
        EXPECT_EQ(c->pvt->fpDioDup(c->h(), 0, hc(in), hc(second)), OMX_ErrorBadParameter);
        // A copy that names no header of the port is refused.
        Copy stray = first;
        stray.sHeader.pPlatformPrivate = nullptr;
        EXPECT_EQ(c->pvt->fpDioSend(c->h(), 1, hc(stray)), OMX_ErrorBadParameter);
        tc::destroy(c);
    });
}

// The count a port gives is what can be taken out: after each way a header
// enters or leaves the pipe (queue, a header queued twice, a codec
// configuration put back by dequeue and by get attribute, cancel, set
// attribute, flush), exactly that many dequeues succeed and the next fails.
TEST_F(Dio, EveryCountedHeaderCanBeTaken) {
    run([] {
        tc::Options o = passive();
        o.nBufferCount = 4;
        Comp* c = executing(o);
        ASSERT_NE(c, nullptr);
        auto count = [c](OMX_U32 port) {
            OMX_U32 n = 99;
            c->pvt->fpDioGetCount(c->h(), port, &n);
            return n;
        };
        // Takes every counted header, in order, and returns them to the client.
        auto drain = [c, &count](OMX_U32 port) {
            std::vector<OMX_BUFFERHEADERTYPE*> got;
            for (OMX_U32 n = count(port); n > 0; --n) {
                Copy copy = {};
                if (c->pvt->fpDioDequeue(c->h(), port, hc(copy)) != OMX_ErrorNone) break;
                got.push_back(static_cast<OMX_VK_PLATFORMPRIVATE*>(copy.sHeader.pPlatformPrivate)->pBufHeader);
                c->pvt->fpDioSend(c->h(), port, hc(copy));
            }
            Copy none = {};
            EXPECT_EQ(c->pvt->fpDioDequeue(c->h(), port, hc(none)), OMX_ErrorUndefined) << "nothing more there";
            EXPECT_EQ(count(port), 0u);
            return got;
        };
        const std::vector<OMX_BUFFERHEADERTYPE*>& in = c->headers[0];
        const std::vector<OMX_BUFFERHEADERTYPE*>& out = c->headers[1];
        EXPECT_EQ(count(0), 0u);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), in[i]), OMX_ErrorNone);
        EXPECT_EQ(count(0), 3u);
        EXPECT_EQ(drain(0), (std::vector<OMX_BUFFERHEADERTYPE*>{in[0], in[1], in[2]}));

        // Queued twice: the second is refused and not counted.
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), in[0]), OMX_ErrorNone);
        for (int i = 1; i < 4; ++i) ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), in[i]), OMX_ErrorNone);
        EXPECT_NE(OMX_EmptyThisBuffer(c->h(), in[0]), OMX_ErrorNone);
        EXPECT_EQ(count(0), 4u);
        EXPECT_EQ(drain(0).size(), 4u);

        // A codec configuration that dequeue and a too small get attribute
        // put back stays counted; taken by get attribute it is not.
        in[0]->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
        in[0]->nFilledLen = 40;
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), in[0]), OMX_ErrorNone);
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), in[1]), OMX_ErrorNone);
        Copy copy = {};
        EXPECT_EQ(c->pvt->fpDioDequeue(c->h(), 0, hc(copy)), (OMX_ERRORTYPE)OMX_VK_WarningAttributePending);
        EXPECT_EQ(count(0), 2u);
        OMX_U8 data[64] = {};
        OMX_DIO_AttrDesc d = {data, 10};
        EXPECT_EQ(c->pvt->fpDioControl(c->h(), 0, OMX_DIO_CtrlCmd_GetCtrlAttribute, &d),
                  (OMX_ERRORTYPE)OMX_VK_WarningInsufficientAttributeSize);
        EXPECT_EQ(count(0), 2u);
        d.nAttributeSize = sizeof data;
        ASSERT_EQ(c->pvt->fpDioControl(c->h(), 0, OMX_DIO_CtrlCmd_GetCtrlAttribute, &d), OMX_ErrorNone);
        EXPECT_EQ(count(0), 1u);
        EXPECT_EQ(drain(0), (std::vector<OMX_BUFFERHEADERTYPE*>{in[1]}));

        // Cancel puts a taken header back first in line.
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), out[0]), OMX_ErrorNone);
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), out[1]), OMX_ErrorNone);
        ASSERT_EQ(c->pvt->fpDioDequeue(c->h(), 1, hc(copy)), OMX_ErrorNone);
        EXPECT_EQ(count(1), 1u);
        ASSERT_EQ(c->pvt->fpDioCancel(c->h(), 1, hc(copy)), OMX_ErrorNone);
        EXPECT_EQ(count(1), 2u);
        // A set attribute too large for the buffer leaves it counted; one
        // that fits sends it to the client.
        OMX_U8 big[100] = {};
        OMX_DIO_AttrDesc s = {big, sizeof big};
        EXPECT_EQ(c->pvt->fpDioControl(c->h(), 1, OMX_DIO_CtrlCmd_SetCtrlAttribute, &s),
                  OMX_ErrorInsufficientResources);
        EXPECT_EQ(count(1), 2u);
        s.nAttributeSize = 8;
        ASSERT_EQ(c->pvt->fpDioControl(c->h(), 1, OMX_DIO_CtrlCmd_SetCtrlAttribute, &s), OMX_ErrorNone);
        EXPECT_EQ(count(1), 1u);
        EXPECT_EQ(drain(1), (std::vector<OMX_BUFFERHEADERTYPE*>{out[1]}));

        // Flush returns what waits and leaves nothing counted.
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), out[0]), OMX_ErrorNone);
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), out[1]), OMX_ErrorNone);
        const size_t nFbd = c->fbd.size();
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandFlush, 1, nullptr), OMX_ErrorNone);
        EXPECT_EQ(c->fbd.size(), nFbd + 2);
        EXPECT_TRUE(drain(1).empty());
        tc::destroy(c);
    });
}

// Flush hands back what waits; stop of the state change does too.
TEST_F(Dio, FlushAndStopReturnWaitingHeaders) {
    run([] {
        Comp* c = executing(passive());
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), c->headers[0][0]), OMX_ErrorNone);
        ASSERT_EQ(OMX_EmptyThisBuffer(c->h(), c->headers[0][1]), OMX_ErrorNone);
        ASSERT_EQ(OMX_FillThisBuffer(c->h(), c->headers[1][1]), OMX_ErrorNone);
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandFlush, 0, nullptr), OMX_ErrorNone);
        ASSERT_EQ(c->ebd.size(), 2u);
        EXPECT_EQ(c->ebd[0], c->headers[0][0]);
        EXPECT_EQ(c->ebd[1], c->headers[0][1]);
        EXPECT_TRUE(c->fbd.empty());
        ASSERT_TRUE(c->go(OMX_StateIdle));
        ASSERT_EQ(c->fbd.size(), 1u);
        EXPECT_EQ(c->fbd[0], c->headers[1][1]);
        tc::destroy(c);
    });
}

// Buffers a port allocates itself: one pool from the heap, or a luma and a
// chroma plane per header from the tiled-memory manager.
TEST_F(Dio, AllocatedBuffersComeFromTheMemoryPlugin) {
    run([] {
        tc::Options o = passive();
        o.nBufferCount = 3;
        o.nBufferSize = 1000;
        Comp* c = tc::create(o);
        c->pvt->pPortdefs[1]->nBufferAlignment = 128;
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        c->spawn_client([c] {
            c->use_all(0);
            for (int k = 0; k < 3; ++k) {
                OMX_BUFFERHEADERTYPE* b = nullptr;
                EXPECT_EQ(OMX_AllocateBuffer(c->h(), &b, 1, nullptr, 1000), OMX_ErrorNone);
                c->headers[1].push_back(b);
            }
        });
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        c->join_client();
        ASSERT_EQ(c->pvt->tCurState, OMX_StateIdle);
        uint8_t* b0 = c->headers[1][0]->pBuffer;
        EXPECT_EQ((uintptr_t)b0 % 128, 0u);
        EXPECT_EQ(c->headers[1][1]->pBuffer - b0, 1024);
        EXPECT_EQ(c->headers[1][2]->pBuffer - b0, 2048);
        EXPECT_EQ(c->headers[1][0]->nAllocLen, 1000u);
        ASSERT_TRUE(c->go(OMX_StateLoaded));
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "headers, pool and plug-in released";
        tc::destroy(c);

        // Two-dimensional NV12 planes.
        c = tc::create(o);
        static OMX_BASE_BufParams planes[2] = {{480, 640, 0, OMX_BASE_ELEMENT_8BIT}, {240, 320, 0, OMX_BASE_ELEMENT_16BIT}};
        OMX_BASE_PortProperties* pp = c->pvt->tDerToBase.pPortProperties[1];
        pp->eMemoryType = OMX_BASE_MEMORY_2D;
        pp->nNumBufParams = 2;
        pp->pBufParams = planes;
        c->spawn_client([c] {
            c->use_all(0);
            for (int k = 0; k < 3; ++k) {
                OMX_BUFFERHEADERTYPE* b = nullptr;
                EXPECT_EQ(OMX_AllocateBuffer(c->h(), &b, 1, nullptr, 1000), OMX_ErrorNone);
                c->headers[1].push_back(b);
            }
        });
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        c->join_client();
        ASSERT_EQ(tc::g_memmgr.requests.size(), 6u);
        EXPECT_EQ(tc::g_memmgr.requests[0].pixelFormat, 1);
        EXPECT_EQ(tc::g_memmgr.requests[0].dim.area.width, 640);
        EXPECT_EQ(tc::g_memmgr.requests[1].pixelFormat, 2);
        EXPECT_EQ(tc::g_memmgr.requests[1].dim.area.height, 240);
        OMX_BUFFERHEADERTYPE* h0 = c->headers[1][0];
        EXPECT_EQ((void*)h0->pBuffer, tc::g_memmgr.live[0]);
        OMX_PTR uv = nullptr;
        OMX_BASE_GetUVBuffer(c->h(), 1, h0, &uv);
        EXPECT_EQ(uv, tc::g_memmgr.live[1]);
        ASSERT_TRUE(c->go(OMX_StateLoaded));
        EXPECT_TRUE(tc::g_memmgr.live.empty()) << "both planes of every header freed";
        tc::destroy(c);

        // Two buffers per header exist only for two-dimensional memory (an
        // own-thread component: the client calls while Idle is pending).
        o.bOwnThread = true;
        c = tc::create(o);
        pp = c->pvt->tDerToBase.pPortProperties[1];
        pp->nNumBufParams = 2;
        pp->pBufParams = planes;
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        blocks = VKMM_OSAL_GetMemCounter();
        OMX_BUFFERHEADERTYPE* b = nullptr;
        EXPECT_EQ(OMX_AllocateBuffer(c->h(), &b, 1, nullptr, 1000), OMX_ErrorBadParameter);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "nothing left allocated";
        EXPECT_EQ(c->port(1)->hDIO, nullptr);
        tc::destroy(c);
    });
}

}  // namespace
