// What the video decoder relies on of its neighbours, checked against the
// real modules on a simulated AppM3: the OS abstraction layer's counters,
// copy and semaphores; the OpenMAX base's data-I/O behaviours on the
// decoder's own input port; the resource manager's statuses; and the codec
// engine the decoder opens.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "baseimage_frwkconfig.h"
#include "ce_runtime.h"
#include "dskt2.h"
#include "engine.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "viddec_reset.h"
#include "iresman_nullres.h"
#include "omx_base_dio_plugin.h"
#include "omx_viddec.h"
#include "osalsupport.h"
#include "resource_manager.h"
#include "rm_plugin_util.h"
#include "rman.h"
#include "vkmm_osal.h"

extern "C" OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*);
extern "C" OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE);

namespace {

OMX_DIO_DECLARE_HEADERCOPY(Copy, 256);
OMX_DIO_HeaderCopy* hc(Copy& c) { return reinterpret_cast<OMX_DIO_HeaderCopy*>(&c); }

// Buffers the decoder handed back to the client.
int g_emptied = 0;
OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE on_empty(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) {
    ++g_emptied;
    return OMX_ErrorNone;
}
OMX_ERRORTYPE on_fill(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }

class Neighbours : public ::testing::Test {
protected:
    void SetUp() override {
        viddec_reset_framework();
        g_emptied = 0;
    }
    void run(const std::function<void()>& fn) {
        ASSERT_TRUE(board.run(fn)) << board.status().reason << "\n" << board.console();
    }
    std::string console() {
        Kbx_SystemFlush();
        return board.console();
    }
    fwtest::Board board;
};

// The OS abstraction layer: every block is counted in blocks and bytes
// (at least its size) until it is freed; a copy with a null pointer is refused with 0x80000004
// and copies nothing; a semaphore wait that times out gives 0x80040000, a
// posted one 0, and null semaphores 0x80000004.
TEST_F(Neighbours, PlatformCallsAsTheComponentsUseThem) {
    run([] {
        const uint32_t blocks = VKMM_OSAL_GetMemCounter(), bytes = VKMM_OSAL_GetMemUsage();
        void* a = VKMM_OSAL_Malloc(100, 1, 0, 0, nullptr);
        void* b = VKMM_OSAL_Malloc(28, 1, 0, 0, nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks + 2);
        const uint32_t both = VKMM_OSAL_GetMemUsage() - bytes;   // with the layer's own header words
        EXPECT_GE(both, 128u);
        EXPECT_EQ(VKMM_OSAL_Memset(a, 0x5A, 100), VKMM_OSAL_ERR_NONE);
        std::memset(b, 0, 28);
        EXPECT_EQ(VKMM_OSAL_Memcpy(b, nullptr, 28), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_Memcpy(nullptr, a, 28), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(static_cast<uint8_t*>(b)[0], 0) << "nothing copied";
        EXPECT_EQ(VKMM_OSAL_Memcpy(b, a, 28), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(static_cast<uint8_t*>(b)[27], 0x5A);
        VKMM_OSAL_Free(b);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks + 1);
        EXPECT_GE(VKMM_OSAL_GetMemUsage() - bytes, 100u);
        EXPECT_GE(both - (VKMM_OSAL_GetMemUsage() - bytes), 28u);
        VKMM_OSAL_Free(a);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(VKMM_OSAL_GetMemUsage(), bytes);

        void* sem = nullptr;
        ASSERT_EQ(VKMM_OSAL_CreateSemaphore(&sem, 0), VKMM_OSAL_ERR_NONE);
        const uint32_t t0 = Thalos_ClockGetTicks();
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, 25), VKMM_OSAL_ERR_SEMAPHORE);
        EXPECT_EQ(Thalos_ClockGetTicks() - t0, 3u) << "25 ms is three 10 ms ticks";
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, VKMM_OSAL_NO_SUSPEND), VKMM_OSAL_ERR_SEMAPHORE);
        EXPECT_EQ(VKMM_OSAL_ReleaseSemaphore(sem), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, 25), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_ResetSemaphore(sem, 2), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, VKMM_OSAL_SUSPEND), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(sem, VKMM_OSAL_NO_SUSPEND), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_DeleteSemaphore(sem), VKMM_OSAL_ERR_NONE);
        EXPECT_EQ(VKMM_OSAL_ObtainSemaphore(nullptr, 10), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_ReleaseSemaphore(nullptr), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_ResetSemaphore(nullptr, 0), VKMM_OSAL_ERR_PARAMETER);
        EXPECT_EQ(VKMM_OSAL_DeleteSemaphore(nullptr), VKMM_OSAL_ERR_PARAMETER);
    });
}

// The base's data-I/O as the decoder's data path meets it on the decoder's
// own input port (opened as the base opens it, with client buffers): a
// codec-configuration buffer stays queued and dequeue says 0x90000001;
// control 4 with too small an area gives 0x90000002 and the size needed,
// then the data; control 5 sends attribute data in the next buffer (an
// empty queue fails, too many bytes put the buffer back); util 1 sizes the
// port's attributes; an input port that took an end of stream and was then
// disabled and emptied answers getcount with 0x90000003 and a count of 0;
// a port without a data-I/O is refused; the chroma buffer of a pair comes
// from the platform-private record.
TEST_F(Neighbours, BaseBehavioursOnTheDecodersInputPort) {
    run([] {
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        BaseImage_MvxhdFrameworkInit();
        OMX_CALLBACKTYPE cb = {on_event, on_empty, on_fill};
        OMX_HANDLETYPE h = nullptr;
        ASSERT_EQ(OMX_GetHandle(&h, const_cast<char*>(OMX_VIDDEC_COMPONENT_NAME), nullptr, &cb), OMX_ErrorNone);
        auto* p = static_cast<OMX_VIDDEC_PVTTYPE*>(static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
        OMX_BASE_ComPvt* base = &p->tBase;

        OMX_U32 count = 77;
        EXPECT_EQ(base->fpDioGetCount(h, 0, &count), OMX_ErrorBadParameter) << "no data-I/O yet";
        EXPECT_EQ(count, 0u);

        OMX_BASE_Port* port = base->pBaseComInt->ports[0];
        port->nFlags |= OMX_BASE_PORT_FLAG_USEBUFFER;
        OMX_DIO_CreateParams cp = {};
        cp.hComponent = h;
        cp.pPort = port;
        cp.pCallbacks = &base->pBaseComInt->tCbInfo;
        ASSERT_EQ(OMX_DIO_Init(h, 0, "OMX.DIO.NONTUNNEL", &cp), OMX_ErrorNone);
        OMX_DIO_OpenParams op = {0, 1, 64};
        ASSERT_EQ(OMX_DIO_Open(h, 0, &op), OMX_ErrorNone);
        ASSERT_GE(port->sPortDef.nBufferCountActual, 2u);
        static OMX_U8 mem[2][64];
        OMX_BUFFERHEADERTYPE* hdr[2];
        for (int i = 0; i < 2; ++i) {
            hdr[i] = port->pBufferlist[i];
            hdr[i]->pBuffer = mem[i];
            hdr[i]->nAllocLen = sizeof mem[i];
        }

        // A codec-configuration buffer of 40 bytes, then a plain one.
        for (int i = 0; i < 40; ++i) mem[0][i] = OMX_U8(i + 1);
        hdr[0]->nFilledLen = 40;
        hdr[0]->nFlags = OMX_BUFFERFLAG_CODECCONFIG;
        ASSERT_EQ(OMX_DIO_Queue(h, 0, hdr[0]), OMX_ErrorNone);
        ASSERT_EQ(OMX_DIO_Queue(h, 0, hdr[1]), OMX_ErrorNone);
        ASSERT_EQ(base->fpDioGetCount(h, 0, &count), OMX_ErrorNone);
        EXPECT_EQ(count, 2u);
        Copy copy = {};
        EXPECT_EQ(base->fpDioDequeue(h, 0, hc(copy)), (OMX_ERRORTYPE)OMX_VK_WarningAttributePending);
        EXPECT_EQ((OMX_U32)OMX_VK_WarningAttributePending, 0x90000001u);
        OMX_U8 area[64] = {};
        OMX_DIO_AttrDesc d = {area, 16};
        EXPECT_EQ(base->fpDioControl(h, 0, OMX_DIO_CtrlCmd_GetCtrlAttribute, &d),
                  (OMX_ERRORTYPE)OMX_VK_WarningInsufficientAttributeSize);
        EXPECT_EQ((OMX_U32)OMX_VK_WarningInsufficientAttributeSize, 0x90000002u);
        EXPECT_EQ(d.nAttributeSize, 40u);
        EXPECT_EQ(area[0], 0) << "nothing copied";
        d.nAttributeSize = sizeof area;
        ASSERT_EQ(base->fpDioControl(h, 0, OMX_DIO_CtrlCmd_GetCtrlAttribute, &d), OMX_ErrorNone);
        EXPECT_EQ(d.nAttributeSize, 40u);
        EXPECT_EQ(area[39], 40);
        EXPECT_EQ(g_emptied, 1) << "the configuration buffer went back";

        // Control 5: too many bytes keep the buffer at the front; a fitting
        // count goes out flagged as codec configuration; then the queue is
        // empty.
        OMX_U8 cfg[100];
        std::memset(cfg, 0xC5, sizeof cfg);
        OMX_DIO_AttrDesc s = {cfg, sizeof cfg};
        EXPECT_EQ(base->fpDioControl(h, 0, OMX_DIO_CtrlCmd_SetCtrlAttribute, &s), OMX_ErrorInsufficientResources);
        EXPECT_EQ(g_emptied, 1);
        s.nAttributeSize = 24;
        ASSERT_EQ(base->fpDioControl(h, 0, OMX_DIO_CtrlCmd_SetCtrlAttribute, &s), OMX_ErrorNone);
        EXPECT_EQ(g_emptied, 2);
        EXPECT_EQ(hdr[1]->nFilledLen, 24u);
        EXPECT_NE(hdr[1]->nFlags & OMX_BUFFERFLAG_CODECCONFIG, 0u);
        EXPECT_EQ(mem[1][23], 0xC5);
        EXPECT_EQ(base->fpDioControl(h, 0, OMX_DIO_CtrlCmd_SetCtrlAttribute, &s), OMX_ErrorUndefined);

        // Util 1: the size of the port's attributes named by the mask.
        OMX_U32 types[] = {0x7F000013};
        OMX_BASE_PortProperties* props = base->tDerToBase.pPortProperties[0];
        const OMX_U32 nAttrs = props->nNumAttrs;
        OMX_U32* const pTypes = props->pAttrTypes;
        props->nNumAttrs = 1;
        props->pAttrTypes = types;
        Copy sized = {};
        sized.nAttrMask = 1;
        EXPECT_EQ(base->fpDioUtil(h, 0, OMX_DIO_UtilCmd_AttrSize, hc(sized)), OMX_ErrorNone);
        EXPECT_EQ(port->nMetaDataSize, 68u);
        props->nNumAttrs = nAttrs;
        props->pAttrTypes = pTypes;

        // The chroma buffer of a pair.
        OMX_PTR uv = nullptr;
        static_cast<OMX_VK_PLATFORMPRIVATE*>(hdr[0]->pPlatformPrivate)->pUVBuffer = mem[1];
        EXPECT_EQ(OMX_BASE_GetUVBuffer(h, 0, hdr[0], &uv), OMX_ErrorNone);
        EXPECT_EQ(uv, mem[1]);
        static_cast<OMX_VK_PLATFORMPRIVATE*>(hdr[0]->pPlatformPrivate)->pUVBuffer = nullptr;
        OMX_BUFFERHEADERTYPE bare = {};
        EXPECT_EQ(OMX_BASE_GetUVBuffer(h, 0, &bare, &uv), OMX_ErrorBadParameter);

        // The end of stream, then the port disabled and emptied.
        port->bEosReceived = OMX_TRUE;
        port->sPortDef.bEnabled = OMX_FALSE;
        port->sPortDef.bPopulated = OMX_FALSE;
        for (int i = 0; i < 2; ++i) hdr[i]->pBuffer = nullptr;
        ASSERT_EQ(OMX_DIO_Close(h, 0), OMX_ErrorNone);
        count = 77;
        EXPECT_EQ(base->fpDioGetCount(h, 0, &count), (OMX_ERRORTYPE)OMX_VK_WarningEosReceived);
        EXPECT_EQ((OMX_U32)OMX_VK_WarningEosReceived, 0x90000003u);
        EXPECT_EQ(count, 0u);
        ASSERT_EQ(OMX_DIO_Deinit(h, 0), OMX_ErrorNone);
        port->bEosReceived = OMX_FALSE;
        port->sPortDef.bEnabled = OMX_TRUE;
        port->nFlags &= ~OMX_BASE_PORT_FLAG_USEBUFFER;
        EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    });
    EXPECT_EQ(console().find("Memory leak detected"), std::string::npos) << console();
}

RM_STATUS no_callback(RM_CALLBACK_CONDITION, RM_ClientHandle*, RM_ResourceHandle*, void*, uint32_t) {
    return RM_STATUS_SUCCESS;
}

// The resource manager's statuses the components meet: 31 before it is
// initialised, 6 for a key registered twice, 10 for a 21st client, 5 for a
// client it does not know, 11 for a seventh handle of one client, 14 for a
// deregistration while handles are held. (Status 23, the accelerator's or
// SL2's time-out, needs their plug-ins in the resource manager; the
// single-holder plug-in's own tests drive it.)
TEST_F(Neighbours, ResourceManagerStatuses) {
    run([] {
        int keys[21];
        RM_ClientParams cp = {24, 0, &keys[0], 0, 0, 0};
        RM_ClientHandle* c[21] = {};
        EXPECT_EQ(RM_RegisterClient(&cp, &c[0]), RM_STATUS_ERROR_RM_NOT_INITIALIZED);
        EXPECT_EQ((int)RM_STATUS_ERROR_RM_NOT_INITIALIZED, 31);
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        for (int i = 0; i < 20; ++i) {
            cp.pClientKey = &keys[i];
            ASSERT_EQ(RM_RegisterClient(&cp, &c[i]), RM_STATUS_SUCCESS) << i;
        }
        cp.pClientKey = &keys[20];
        EXPECT_EQ(RM_RegisterClient(&cp, &c[20]), RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED);
        EXPECT_EQ((int)RM_STATUS_ERROR_MAX_CLIENTS_REGISTERED, 10);
        ASSERT_EQ(RM_DeRegisterClient(c[19]), RM_STATUS_SUCCESS);
        cp.pClientKey = &keys[0];
        RM_ClientHandle* again = nullptr;
        EXPECT_EQ(RM_RegisterClient(&cp, &again), RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED);
        EXPECT_EQ((int)RM_STATUS_ERROR_CLIENT_ALREADY_REGISTERED, 6);

        RM_ResourceParams rp = {28, 0, 1, nullptr, 10, 0, no_callback};
        RM_ClientConfig cc = {20, 0, RM_RESOURCE_RES7, 0, nullptr};
        RM_ResourceHandle* r[7] = {};
        RM_ClientHandle stranger = {};
        EXPECT_EQ(RM_GetResourceHandle(&stranger, &rp, &cc, &r[0]), RM_STATUS_ERROR_CLIENT_NOT_FOUND);
        EXPECT_EQ((int)RM_STATUS_ERROR_CLIENT_NOT_FOUND, 5);
        // One handle per resource: seven generic single-holder resources.
        for (int i = 0; i < 6; ++i) {
            cc.eResourceId = RM_RESOURCE_ID(RM_RESOURCE_RES7 + i);
            ASSERT_EQ(RM_GetResourceHandle(c[0], &rp, &cc, &r[i]), RM_STATUS_SUCCESS) << i;
        }
        cc.eResourceId = RM_RESOURCE_ID(RM_RESOURCE_RES7 + 6);
        EXPECT_EQ(RM_GetResourceHandle(c[0], &rp, &cc, &r[6]), RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED);
        EXPECT_EQ((int)RM_STATUS_ERROR_MAX_RESOURCES_REGISTERED, 11);
        EXPECT_EQ(r[6], nullptr);
        EXPECT_EQ(RM_DeRegisterClient(c[0]), RM_STATUS_ERROR_DEREGISTERCLIENT_RESOURCE_REGISTERED);
        EXPECT_EQ((int)RM_STATUS_ERROR_DEREGISTERCLIENT_RESOURCE_REGISTERED, 14);

        // A held resource is the holder's: another client's handle of it
        // is made, and freed again.
        RM_ResourceStatus st = {16, 0, 0, nullptr};
        ASSERT_EQ(RM_AcquireResource(c[0], r[0], &st), RM_STATUS_SUCCESS);
        RM_ResourceHandle* other = nullptr;
        cc.eResourceId = RM_RESOURCE_RES7;
        ASSERT_EQ(RM_GetResourceHandle(c[1], &rp, &cc, &other), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_FreeResourceHandle(c[1], other), RM_STATUS_SUCCESS);
        ASSERT_EQ(RM_ReleaseResource(c[0], r[0]), RM_STATUS_SUCCESS);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(RM_FreeResourceHandle(c[0], r[i]), RM_STATUS_SUCCESS);
        for (int i = 0; i < 19; ++i) EXPECT_EQ(RM_DeRegisterClient(c[i]), RM_STATUS_SUCCESS) << i;
    });
}

// The engine every video component opens, and a name it does not have.
TEST_F(Neighbours, TheCodecEngineTheDecoderOpens) {
    run([] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Error ec = -1;
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, &ec);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ec, Engine_EOK);
        Engine_close(e);
        ec = -1;
        EXPECT_EQ(Engine_open("mvxhd_vidsvr2", nullptr, &ec), nullptr);
        EXPECT_EQ(ec, Engine_EEXIST);
    });
}

}  // namespace
