// The remote-call module, skeleton and stubs on one processor: the test
// plays the host's proxy by calling the served functions on messages of its
// own, and a stand-in callback server records what the stubs send back.
#include <cstring>

#include "RcmClient.h"
#include "omx_sample.h"
#include "slpm.h"
#include "rpc_test_host.h"

using namespace rpctest;

namespace {

// The addresses are shared-memory addresses that the skeleton accepts and the test also reads and
// writes directly. A second input buffer starts 0x10000 higher, which clears the first: four luma
// rows at a pitch of 16384 end at 0xC000 + 8, and two chroma rows at 32768 end at 0x8000 + 8.
constexpr uint32_t kLuma = 0x60000000u;
constexpr uint32_t kChroma = 0x60100000u;
constexpr uint32_t kOut = 0x60200000u;
constexpr const char* kSample = "OMX.VK.CORVAN1.MISC.SAMPLE";
constexpr uint32_t kPid = 0x41;

// Turns a 32-bit firmware address into a pointer on the test's side, going through uintptr_t so
// that the widening is explicit where pointers are wider.
uint8_t* mem(uint32_t a) { return reinterpret_cast<uint8_t*>(uintptr_t(a)); }

// What the host keeps of one UseBuffer answer: the header's firmware address, the component's
// error and the 18 words of the header copy. The RPC_HDR_ offsets count bytes, so an index into
// copy is the offset divided by 4.
struct Buffer {
    uint32_t hdr = 0;
    uint32_t error = 0;
    uint32_t copy[18] = {};
};

// Sends UseBuffer and expects the call itself to be carried out (return value 0 and status 0). The
// component's own verdict is only stored in error, so each caller has to check it.
Buffer use_buffer(uint32_t ctx, uint32_t port, uint32_t size, uint32_t buf, uint32_t uv) {
    Call c = ctx_msg(ctx);
    c.set(RPC_USEBUF_PORT, port).set(RPC_USEBUF_APPPRIVATE, 0x77).set(RPC_USEBUF_SIZE, size);
    c.set(RPC_USEBUF_BUFFER, buf).set(RPC_USEBUF_UVBUFFER, uv);
    EXPECT_EQ(RPC_SKEL_UseBuffer(c.size, c.w), 0);
    EXPECT_EQ(c.status(), 0u);
    Buffer b;
    b.hdr = c.get(RPC_USEBUF_OUT_HEADER);
    b.error = c.error();
    std::memcpy(b.copy, c.at(RPC_USEBUF_COPY), sizeof b.copy);
    return b;
}

// Sends the command at once and returns the answered message. An error of 0 means the command was
// accepted, not that it is finished: a state change is complete when its OMX_EventCmdComplete
// arrives, so callers follow up with wait_event.
Call command(uint32_t ctx, OMX_COMMANDTYPE cmd, uint32_t param) {
    Call c = ctx_msg(ctx);
    c.set(RPC_CMD_COMMAND, cmd).set(RPC_CMD_PARAM, param).set(RPC_CMD_DATA_OFS, 40);
    RPC_SKEL_SendCommand(c.size, c.w);
    return c;
}

// Only builds the message, so a caller can spoil a field before sending it. The filled length
// equals the allocated length, which leaves no slack: an nOffset of 1 already runs past the
// allocation.
Call etb(uint32_t ctx, uint32_t hdr, uint32_t buf, uint32_t uv, uint32_t flags = 0) {
    Call c = ctx_msg(ctx);
    c.set(RPC_ETB_HEADER, hdr).set(RPC_ETB_pBuffer, buf).set(RPC_ETB_UVBUFFER, uv);
    c.set(RPC_ETB_nFilledLen, OMX_SAMPLE_INPUT_BUFFER_SIZE).set(RPC_ETB_nFlags, flags);
    c.set(RPC_ETB_nAllocLen, OMX_SAMPLE_INPUT_BUFFER_SIZE).set(RPC_ETB_nInputPortIndex, 0);
    return c;
}

// Builds, but does not send, a FillThisBuffer for output port 1. No chroma address is passed,
// since the output is one packed buffer.
Call ftb(uint32_t ctx, uint32_t hdr, uint32_t buf) {
    Call c = ctx_msg(ctx);
    c.set(RPC_FTB_HEADER, hdr).set(RPC_FTB_pBuffer, buf).set(RPC_FTB_nAllocLen, OMX_SAMPLE_OUTPUT_BUFFER_SIZE);
    c.set(RPC_FTB_nOutputPortIndex, 1).set(RPC_FTB_nInputPortIndex, 0);
    return c;
}

// Searches everything recorded since the list was last cleared, in any position. An old event
// therefore still matches: a test that enters the same state twice must clear the callbacks in
// between, or the second wait succeeds at once on the first event.
bool has_event(uint32_t appData, uint32_t event, uint32_t d1, uint32_t d2) {
    for (const Callback& cb : host().callbacks)
        if (cb.row == RPC_SKEL_POS_EventHandler && cb.w[0] == appData && cb.w[1] == event && cb.w[2] == d1 &&
            cb.w[3] == d2)
            return true;
    return false;
}

// Polls, sleeping one tick between looks and at most 2000 times, so a lost event makes the test
// fail instead of hang. The last look after the loop catches an event that came during the final
// sleep.
bool wait_event(uint32_t appData, uint32_t event, uint32_t d1, uint32_t d2) {
    for (int i = 0; i < 2000 && !has_event(appData, event, d1, d2); ++i) Thalos_TaskSleep(1);
    return has_event(appData, event, d1, d2);
}

// A sample component with its four buffers, in Idle.
struct Sample {
    Handle h;
    // Two buffers per port is the count the component waits for. With fewer, the change to Idle
    // stays pending.
    Buffer in[2], out[2];

    // The order matters: Idle is requested first, the buffers are handed over while that change is
    // pending, and Idle completes once both ports are full. The ASSERT macros leave only this
    // function when they fail, so a calling test runs on with whatever was filled in so far.
    void create(uint32_t appData, uint32_t pid = kPid) {
        h = get_handle(kSample, "OMXCB_TEST", pid, appData);
        ASSERT_EQ(h.error, 0u);
        ASSERT_NE(h.ctx, 0u);
        ASSERT_EQ(command(h.ctx, OMX_CommandStateSet, OMX_StateIdle).error(), 0u);
        for (uint32_t i = 0; i < 2; ++i) {
            in[i] = use_buffer(h.ctx, 0, OMX_SAMPLE_INPUT_BUFFER_SIZE, kLuma + i * 0x10000, kChroma + i * 0x10000);
            out[i] = use_buffer(h.ctx, 1, OMX_SAMPLE_OUTPUT_BUFFER_SIZE, kOut + i * 0x100, 0);
            ASSERT_EQ(in[i].error, 0u);
            ASSERT_EQ(out[i].error, 0u);
        }
        // Waiting here means the component has really reached Idle before a test sends its next
        // command.
        ASSERT_TRUE(wait_event(appData, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
    }
};

}  // namespace

// The module serves its three functions and the skeleton by name through
// its server, with the indexes getFxnIndexFromRemote_skel hands out.
TEST(RpcModule, ServesItsFunctionsByName) {
    // Acts as a remote client: it connects to the server by name, looks up one function by name,
    // calls it through its index and compares the table it returns with a separate lookup of each
    // name. Both ways must agree, because a host that has fetched the table calls by index alone.
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        bring_up();
        RcmClient_init();
        RcmClient_Params p;
        RcmClient_Params_init(&p);
        p.heapId = 0;
        RcmClient_Handle c = nullptr;
        ASSERT_EQ(RcmClient_create("RSrv_Osprel", &p, &c), 0);   // processor 3's server name
        uint32_t idx = 0;
        ASSERT_EQ(RcmClient_getSymbolIndex(c, "getFxnIndexFromRemote_skel", &idx), 0);
        RcmClient_MsgBody *m = nullptr, *r = nullptr;
        // The request is allocated at RPC_CB_DATA_SIZE because the answer, one index for each
        // skeleton function, comes back in the same kind of message and needs the room.
        ASSERT_EQ(RcmClient_alloc(c, RPC_CB_DATA_SIZE, &m), 0);
        m->fxnIdx = idx;
        ASSERT_EQ(RcmClient_exec(c, m, &r), 0);
        for (uint32_t i = 0; i < RPC_NUM_SKEL_FXNS; ++i) {
            uint32_t byName = 0;
            ASSERT_EQ(RcmClient_getSymbolIndex(c, RPC_SkelNames[i], &byName), 0);
            // The results start at word 2 of the data, so function i has its index in data[2 + i].
            // The version call below answers from word 2 as well.
            EXPECT_EQ(r->data[2 + i], byName) << RPC_SkelNames[i];
        }
        // It is the message handed back by exec that is freed. The next call allocates a fresh
        // one.
        RcmClient_free(c, r);
        ASSERT_EQ(RcmClient_getSymbolIndex(c, "getRPOMXVersion", &idx), 0);
        ASSERT_EQ(RcmClient_alloc(c, 16, &m), 0);
        m->fxnIdx = idx;
        ASSERT_EQ(RcmClient_exec(c, m, &r), 0);
        EXPECT_EQ(r->data[2], 11u);
        RcmClient_free(c, r);
        // The test's own client is closed before the module is shut down, so the module's server
        // is no longer in use when RPC_ModDeInit runs.
        RcmClient_delete(&c);
        RcmClient_exit();
        EXPECT_EQ(RPC_ModDeInit(), RPC_OMX_ErrorNone);
    })) << b.console(sim::kProcMpu);
}

// The host's road for one picture: create, buffers at their firmware
// addresses, states, one picture packed into one output, callbacks in order
// with the host's application data, back to Loaded and freed; the registry
// follows the component.
TEST(RpcSkeleton, RunsTheSampleComponentForTheHost) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        bring_up();
        HostServer hs;
        // The callback server has to run before the first GetHandle, which connects to it by name
        // and fails with OMX_ErrorHardware if it is not there.
        start_host_server(hs, "OMXCB_TEST");
        Sample s;
        s.create(0xA11CE);
        ASSERT_NE(record_of(kPid), nullptr);
        EXPECT_EQ(record_of(kPid)->nComponents, 1u);
        EXPECT_EQ(s.in[0].copy[RPC_HDR_pBuffer / 4], kLuma);
        EXPECT_EQ(s.out[1].copy[RPC_HDR_nAllocLen / 4], OMX_SAMPLE_OUTPUT_BUFFER_SIZE);
        EXPECT_EQ(s.out[1].copy[RPC_HDR_nOutputPortIndex / 4], 1u);

        command(s.h.ctx, OMX_CommandStateSet, OMX_StateExecuting);
        ASSERT_TRUE(wait_event(0xA11CE, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateExecuting));
        EXPECT_EQ(state_of(s.h.ctx), uint32_t(OMX_StateExecuting));

        // Each byte tells its own position: luma row r, column i holds r * 10 + i, and chroma
        // holds 100 more. Rows are 8 bytes wide but lie 16384 bytes apart for luma and 32768 for
        // chroma, so a component that ignored the pitch would copy the wrong bytes.
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t i = 0; i < 8; ++i) mem(kLuma + r * 16384)[i] = uint8_t(r * 10 + i);
        for (uint32_t r = 0; r < 2; ++r)
            for (uint32_t i = 0; i < 8; ++i) mem(kChroma + r * 32768)[i] = uint8_t(100 + r * 10 + i);
        // Clearing does two jobs: callbacks 0 and 1 below are then the two buffer returns, and the
        // Idle event left by create can no longer satisfy the later wait for Idle.
        host().callbacks.clear();
        // The output is queued first, so the component has both buffers as soon as the input
        // arrives and can make the picture.
        Call f = ftb(s.h.ctx, s.out[0].hdr, kOut);
        ASSERT_EQ(RPC_SKEL_FillThisBuffer(f.size, f.w), 0);
        EXPECT_EQ(f.status(), 0u);
        EXPECT_EQ(f.error(), 0u);
        Call e = etb(s.h.ctx, s.in[0].hdr, kLuma, kChroma);
        ASSERT_EQ(RPC_SKEL_EmptyThisBuffer(e.size, e.w), 0);
        EXPECT_EQ(e.error(), 0u);
        ASSERT_TRUE(wait_callbacks(2));
        // The output goes back before the input.
        EXPECT_EQ(host().callbacks[0].row, uint32_t(RPC_SKEL_POS_FillBufferDone));
        EXPECT_EQ(host().callbacks[0].w[0], 0xA11CEu);
        EXPECT_EQ(host().callbacks[0].w[1], s.out[0].hdr);
        // The filled length is the packed picture: 4 luma rows of 8 bytes plus 2 chroma rows of 8
        // bytes, 32 + 16 = 48.
        EXPECT_EQ(host().callbacks[0].w[2], 48u);
        EXPECT_EQ(host().callbacks[1].row, uint32_t(RPC_SKEL_POS_EmptyBufferDone));
        EXPECT_EQ(host().callbacks[1].w[1], s.in[0].hdr);
        // In the output the rows follow one another without gaps, so row r starts at r * 8. For
        // row 2, byte 19 must be 2 * 10 + 3 = 23.
        for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(mem(kOut)[r * 8 + 3], uint8_t(r * 10 + 3));
        // Chroma starts right after the 32 luma bytes, with the value 100. The last byte, 47, is
        // chroma row 1, column 7: 100 + 10 + 7 = 117.
        EXPECT_EQ(mem(kOut)[32], 100);
        EXPECT_EQ(mem(kOut)[47], 117);

        command(s.h.ctx, OMX_CommandStateSet, OMX_StateIdle);
        ASSERT_TRUE(wait_event(0xA11CE, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        // The change to Loaded stays pending until the component's buffers are gone, so the four
        // are freed before the completion event is awaited.
        command(s.h.ctx, OMX_CommandStateSet, OMX_StateLoaded);
        for (uint32_t i = 0; i < 2; ++i) {
            for (auto [port, buf] : {std::pair{0u, s.in[i]}, std::pair{1u, s.out[i]}}) {
                Call c = ctx_msg(s.h.ctx);
                // Word 2 of the header copy is pBuffer, after nSize and nVersion, so the host
                // gives back the same address it registered.
                c.set(RPC_FREEBUF_PORT, port).set(RPC_FREEBUF_HEADER, buf.hdr).set(RPC_FREEBUF_BUFFER, buf.copy[2]);
                RPC_SKEL_FreeBuffer(c.size, c.w);
                EXPECT_EQ(c.status(), 0u);
                EXPECT_EQ(c.error(), 0u);
            }
        }
        ASSERT_TRUE(wait_event(0xA11CE, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded));
        EXPECT_EQ(free_handle(s.h.ctx), 0u);
        // This was the only component recorded for the process, so its record goes with it. In the
        // same way the callback client is closed when its last user leaves.
        EXPECT_EQ(record_of(kPid), nullptr);
        EXPECT_EQ(gRpcState.nProcesses, 0u);
        EXPECT_EQ(state_of(s.h.ctx), ~0u);   // the context is gone
        EXPECT_EQ(gRpcState.tClients[0].rcmHndl, nullptr);
    })) << b.console(sim::kProcMpu);
}

// Calls whose context, header, offsets or sizes do not hold: refused with
// RPC_OMX_ErrorBadParameter, the message's other words and the firmware's
// header untouched, the component as it was.
TEST(RpcSkeleton, RefusesBadHandlesHeadersAndOffsets) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        bring_up();
        HostServer hs;
        start_host_server(hs, "OMXCB_TEST");
        Sample s;
        s.create(0xB0B);
        // This component is created and freed at once, so its context is one that really was
        // handed out and has gone stale, unlike a made-up number.
        Sample gone;
        gone.h = get_handle(kSample, "OMXCB_TEST", kPid, 1);
        ASSERT_EQ(free_handle(gone.h.ctx), 0u);
        const uint32_t ctx = s.h.ctx, in0 = s.in[0].hdr, out0 = s.out[0].hdr;
        using Fxn = int32_t (*)(uint32_t, uint32_t*);
        // One bad call. The message is held by value because the call writes its answer into it,
        // and a size of 0 stands for the message's own size; the other sizes cut the message
        // short.
        struct Case {
            const char* what;
            Fxn fxn;
            Call msg;
            uint32_t size;
        };
        // Offsets count from byte 8 of the message, so a block at ofs has its nSize at 8 + ofs.
        // The word is written only if it fits (ofs + 8 + 4 bytes); for an offset such as 0x10000
        // the write would land outside the test's own message.
        auto param = [&](uint32_t ofs, uint32_t nSize) {
            Call c = ctx_msg(ctx);
            c.set(RPC_PARAM_INDEX, OMX_IndexParamPortDefinition).set(RPC_PARAM_OFS, ofs);
            if (ofs + 12 <= sizeof c.w) c.set(8 + ofs, nSize);
            return c;
        };
        Call longServer = get_handle_msg(kSample, "A_CALLBACK_SERVER_NAME_OF_32_CHS", kPid, 1);
        Call unterminated = get_handle_msg(kSample, "OMXCB_TEST", kPid, 1);
        // The offset points at the last four bytes of the message, which are filled with letters.
        // The name then has no terminating zero before the message ends, and reading on would
        // leave the message.
        unterminated.set(RPC_GETHANDLE_NAME_OFS, sizeof unterminated.w - 8 - 4).set(sizeof unterminated.w - 4, 0x41414141);
        Call ext = ctx_msg(ctx).set(RPC_EXTINDEX_OFS, sizeof(Call::w) - 8 - 4);
        ext.set(sizeof ext.w - 4, 0x41414141);
        // Only four bytes are left at this offset, too few for the mark's two fields, a target
        // component and a data pointer.
        Call mark = ctx_msg(ctx).set(RPC_CMD_COMMAND, OMX_CommandMarkBuffer).set(RPC_CMD_DATA_OFS, sizeof(Call::w) - 8 - 4);
        // An input header with a valid shared address, so that the wrong port is the one thing
        // left to refuse.
        Call badOutPort = ftb(ctx, in0, kLuma);
        // The header is genuine but belongs to port 0, while the message names port 1.
        Call freeOther = ctx_msg(ctx).set(RPC_FREEBUF_PORT, 1).set(RPC_FREEBUF_HEADER, in0);
        Call useOutside = ctx_msg(ctx).set(RPC_USEBUF_PORT, 1).set(RPC_USEBUF_SIZE, 48).set(RPC_USEBUF_BUFFER, 0x10000);
        Call useChroma = useOutside;
        // Each row spoils one thing and leaves the rest valid, so a refusal points at one check.
        // The plane cases sit at the edge: luma at 0x80000000 - 3 * 16384 has rows 0 to 2 inside
        // the window, but row 3 starts exactly at 0x80000000. Checking the first row alone would
        // let it pass.
        Case cases[] = {
            {"context never handed out", RPC_SKEL_GetState, ctx_msg(0x12345678), 0},
            {"null context", RPC_SKEL_SendCommand, ctx_msg(0), 0},
            {"freed context", RPC_SKEL_GetState, ctx_msg(gone.h.ctx), 0},
            {"freed context freed again", RPC_SKEL_FreeHandle, ctx_msg(gone.h.ctx), 0},
            {"component handle as context", RPC_SKEL_GetState, ctx_msg(s.h.comp), 0},
            {"message shorter than the call", RPC_SKEL_GetState, ctx_msg(ctx), 16},
            {"parameter offset past the data", RPC_SKEL_GetParameter, param(0x10000, 96), 0},
            {"parameter nSize past the data", RPC_SKEL_SetParameter, param(8, 0x1000), 0},
            {"parameter offset unaligned", RPC_SKEL_GetConfig, param(6, 16), 0},
            {"parameter nSize too small", RPC_SKEL_GetParameter, param(8, 4), 0},
            {"extension name unterminated", RPC_SKEL_GetExtensionIndex, ext, 0},
            {"version block past the data", RPC_SKEL_GetComponentVersion, ctx_msg(ctx).set(RPC_VERSION_BLOCK_OFS, 0xFF), 0},
            {"mark data past the data", RPC_SKEL_SendCommand, mark, 0},
            {"unknown header", RPC_SKEL_EmptyThisBuffer, etb(ctx, 0x60300000, kLuma, kChroma), 0},
            {"output header emptied", RPC_SKEL_EmptyThisBuffer, etb(ctx, out0, kOut, 0), 0},
            {"header of a freed component", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, kLuma, kChroma).set(RPC_MSG_CONTEXT, gone.h.ctx), 0},
            {"buffer outside shared memory", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, 0x10000, kChroma), 0},
            {"filled past the allocation", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, kLuma, kChroma).set(RPC_ETB_nOffset, 1), 0},
            {"chroma outside shared memory", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, kLuma, 0x20000), 0},
            // the whole plane, rows at its pitch, lies in shared memory
            {"chroma runs past the tiled window", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, kLuma, 0x7FFFFFFC), 0},
            {"chroma's second row past the window", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, kLuma, 0x80000000u - 32768), 0},
            {"chroma runs past the shared region", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, kLuma, 0xA00FFF00u), 0},
            {"luma rows past the window", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, 0x80000000u - 3 * 16384, kChroma), 0},
            {"used chroma past the window", RPC_SKEL_UseBuffer, useChroma.set(RPC_USEBUF_PORT, 0).set(RPC_USEBUF_BUFFER, kLuma).set(RPC_USEBUF_SIZE, OMX_SAMPLE_INPUT_BUFFER_SIZE).set(RPC_USEBUF_UVBUFFER, 0x7FFFFFFC), 0},
            {"input header filled", RPC_SKEL_FillThisBuffer, badOutPort, 0},
            {"ETB shorter than its fields", RPC_SKEL_EmptyThisBuffer, etb(ctx, in0, kLuma, kChroma), 60},
            {"header freed on the other port", RPC_SKEL_FreeBuffer, freeOther, 0},
            {"used buffer outside shared memory", RPC_SKEL_UseBuffer, useOutside, 0},
            {"callback server name of 32 characters", RPC_SKEL_GetHandle, longServer, 0},
            {"component name unterminated", RPC_SKEL_GetHandle, unterminated, 0},
            {"host process id 0", RPC_SKEL_GetHandle, get_handle_msg(kSample, "OMXCB_TEST", 0, 1), 0},
        };
        // A full copy of the firmware's header, taken before the bad calls. It shows afterwards
        // that none of them stored an address, length or flag before being refused.
        OMX_BUFFERHEADERTYPE before = *reinterpret_cast<OMX_BUFFERHEADERTYPE*>(uintptr_t(in0));
        // Refused GetHandle calls name a callback server too, so the use count shows whether one
        // of them took a client and did not give it back.
        const uint32_t clientUses = gRpcState.tClients[0].nUseCount;
        for (Case& c : cases) {
            SCOPED_TRACE(c.what);
            Call sent = c.msg;
            // The served function returns 0 even for a refused call. The refusal is carried in the
            // message, as the RPC status and the OMX error.
            EXPECT_EQ(c.fxn(c.size ? c.size : c.msg.size, c.msg.w), 0);
            EXPECT_EQ(c.msg.status(), uint32_t(RPC_OMX_ErrorBadParameter));
            EXPECT_EQ(c.msg.error(), uint32_t(OMX_ErrorBadParameter));
            // The first two words hold the status and the error and are expected to change, so the
            // comparison starts at word 2 and covers 8 bytes less.
            EXPECT_EQ(std::memcmp(c.msg.w + 2, sent.w + 2, sizeof sent.w - 8), 0);
        }
        EXPECT_EQ(std::memcmp(&before, reinterpret_cast<void*>(uintptr_t(in0)), sizeof before), 0);
        EXPECT_EQ(state_of(ctx), uint32_t(OMX_StateIdle));
        EXPECT_EQ(gRpcState.tClients[0].nUseCount, clientUses);
        EXPECT_EQ(record_of(kPid)->nComponents, 1u);

        // A name longer than a component name is not searched.
        Call longName = get_handle_msg(std::string(128, 'A').c_str(), "OMXCB_TEST", kPid, 1);
        // Here the message itself is well formed, so the status is 0 and the refusal comes from
        // the core as the OMX error. A name of 128 characters is one more than the core will look
        // up.
        RPC_SKEL_GetHandle(longName.size, longName.w);
        EXPECT_EQ(longName.status(), 0u);
        EXPECT_EQ(longName.error(), uint32_t(OMX_ErrorInvalidComponentName));
        // Good calls still work beside them.
        Call ver = ctx_msg(ctx).set(RPC_VERSION_BLOCK_OFS, 0x104);
        // The component name is returned at data offset 4, so a version block at 0x104 leaves
        // 0x104 - 4 = 256 bytes for it.
        RPC_SKEL_GetComponentVersion(ver.size, ver.w);
        EXPECT_EQ(ver.error(), 0u);
        EXPECT_STREQ(reinterpret_cast<const char*>(ver.at(8 + 4)), kSample);
        Call x = ctx_msg(ctx).set(RPC_EXTINDEX_OFS, 40).text(48, "OMX_VK_IndexParam2DBufferAllocDimension");
        // Data offset 40 is byte 48 of the message. The index is returned in the place where the
        // name stood, overwriting its first four characters, which is why both the text and the
        // result use 48.
        RPC_SKEL_GetExtensionIndex(x.size, x.w);
        EXPECT_EQ(x.error(), 0u);
        EXPECT_EQ(x.get(48), 0x7F000057u);
    })) << b.console(sim::kProcMpu);
}

// A header the component holds (emptied, not yet returned) cannot be freed:
// OMX_ErrorIncorrectStateOperation, the header and the component's list as
// they were; once it is back, the usual road frees it.
TEST(RpcSkeleton, FreeBufferOfAHeldHeaderIsRefused) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        bring_up();
        HostServer hs;
        start_host_server(hs, "OMXCB_TEST");
        Sample s;
        s.create(0xF8EE);
        command(s.h.ctx, OMX_CommandStateSet, OMX_StateExecuting);
        ASSERT_TRUE(wait_event(0xF8EE, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateExecuting));
        // Removes the Idle event recorded by create, which would otherwise satisfy the wait for
        // Idle further down before the component got there.
        host().callbacks.clear();
        // no output yet: the component keeps the input
        Call e = etb(s.h.ctx, s.in[0].hdr, kLuma, kChroma);
        ASSERT_EQ(RPC_SKEL_EmptyThisBuffer(e.size, e.w), 0);
        ASSERT_EQ(e.error(), 0u);
        const auto* hdr = reinterpret_cast<const OMX_BUFFERHEADERTYPE*>(uintptr_t(s.in[0].hdr));
        const OMX_BUFFERHEADERTYPE before = *hdr;
        // The same request is sent twice, once while the component holds the header and once after
        // its return, so only the component's state can explain the different answers.
        auto free_in0 = [&] {
            Call c = ctx_msg(s.h.ctx);
            c.set(RPC_FREEBUF_PORT, 0).set(RPC_FREEBUF_HEADER, s.in[0].hdr).set(RPC_FREEBUF_BUFFER, 0);
            RPC_SKEL_FreeBuffer(c.size, c.w);
            EXPECT_EQ(c.status(), 0u);
            return c.error();
        };
        EXPECT_EQ(free_in0(), uint32_t(OMX_ErrorIncorrectStateOperation));
        EXPECT_EQ(std::memcmp(&before, hdr, sizeof before), 0);
        // A free that was carried out in this state could report the port as unpopulated. The
        // absence of that event, with the unchanged header, shows that the refusal came before any
        // effect.
        EXPECT_FALSE(has_event(0xF8EE, OMX_EventError, uint32_t(OMX_ErrorPortUnpopulated), 0));
        // the output comes: both go back, and the picture was made from the kept input
        Call f = ftb(s.h.ctx, s.out[0].hdr, kOut);
        ASSERT_EQ(RPC_SKEL_FillThisBuffer(f.size, f.w), 0);
        // Two callbacks, one for each buffer. After them the component holds neither header, and
        // the way to Idle and Loaded is open.
        ASSERT_TRUE(wait_callbacks(2));
        command(s.h.ctx, OMX_CommandStateSet, OMX_StateIdle);
        ASSERT_TRUE(wait_event(0xF8EE, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        command(s.h.ctx, OMX_CommandStateSet, OMX_StateLoaded);
        EXPECT_EQ(free_in0(), 0u);
        for (auto [port, buf] : {std::pair{0u, s.in[1]}, std::pair{1u, s.out[0]}, std::pair{1u, s.out[1]}}) {
            Call c = ctx_msg(s.h.ctx);
            c.set(RPC_FREEBUF_PORT, port).set(RPC_FREEBUF_HEADER, buf.hdr).set(RPC_FREEBUF_BUFFER, buf.copy[2]);
            RPC_SKEL_FreeBuffer(c.size, c.w);
            EXPECT_EQ(c.error(), 0u);
        }
        ASSERT_TRUE(wait_event(0xF8EE, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateLoaded));
        EXPECT_EQ(free_handle(s.h.ctx), 0u);
    })) << b.console(sim::kProcMpu);
}

// In Loaded with Idle pending and a buffer of the port already there, the
// base refuses a definition that changes the port's buffer count or format
// (its header list was made for them); the same definition is taken.
TEST(RpcSkeleton, PortDefinitionUnderExistingBuffersIsRefused) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        bring_up();
        HostServer hs;
        start_host_server(hs, "OMXCB_TEST");
        Handle h = get_handle(kSample, "OMXCB_TEST", kPid, 0xDEF);
        ASSERT_EQ(h.error, 0u);
        ASSERT_EQ(command(h.ctx, OMX_CommandStateSet, OMX_StateIdle).error(), 0u);
        // Just one of the port's two buffers is given, so the port has a header list but Idle
        // cannot complete. This half-filled condition is the one under test.
        Buffer in0 = use_buffer(h.ctx, 0, OMX_SAMPLE_INPUT_BUFFER_SIZE, kLuma, kChroma);
        ASSERT_EQ(in0.error, 0u);
        // The component is also called directly through its handle, past the skeleton, to read the
        // definition it really holds.
        auto* comp = reinterpret_cast<OMX_COMPONENTTYPE*>(uintptr_t(h.comp));
        OMX_PARAM_PORTDEFINITIONTYPE d{};
        d.nSize = sizeof d;
        d.nVersion.nVersion = 0x00000101;
        d.nPortIndex = 0;
        ASSERT_EQ(comp->GetParameter(comp, OMX_IndexParamPortDefinition, &d), OMX_ErrorNone);
        // Sends a definition the way a host would. The structure is copied to the parameter base
        // plus 16, the same 16 that the message gives as its offset; the two must be changed
        // together.
        auto set = [&](const OMX_PARAM_PORTDEFINITIONTYPE& x) {
            Call c = ctx_msg(h.ctx);
            c.set(RPC_PARAM_INDEX, OMX_IndexParamPortDefinition).set(RPC_PARAM_OFS, 16);
            std::memcpy(c.at(RPC_MSG_PARAM_BASE + 16), &x, sizeof x);
            RPC_SKEL_SetParameter(c.size, c.w);
            EXPECT_EQ(c.status(), 0u);
            return c.error();
        };
        OMX_PARAM_PORTDEFINITIONTYPE more = d, other = d;
        // Each variant differs from the accepted definition in a single field, so the two refusals
        // are tested apart from each other. Sending d unchanged must still succeed.
        more.nBufferCountActual = d.nBufferCountActual + 4;
        other.format.other.eFormat = OMX_OTHER_FORMATTYPE(d.format.other.eFormat + 1);
        EXPECT_EQ(set(more), uint32_t(OMX_ErrorIncorrectStateOperation));
        EXPECT_EQ(set(other), uint32_t(OMX_ErrorIncorrectStateOperation));
        EXPECT_EQ(set(d), 0u);
        // Starting from d supplies the size, version and port index that GetParameter needs. The
        // count read back must be the old one, not the refused value that was 4 higher.
        OMX_PARAM_PORTDEFINITIONTYPE now = d;
        ASSERT_EQ(comp->GetParameter(comp, OMX_IndexParamPortDefinition, &now), OMX_ErrorNone);
        EXPECT_EQ(now.nBufferCountActual, d.nBufferCountActual);
        // the port fills up to its count and Idle is reached
        Buffer in1 = use_buffer(h.ctx, 0, OMX_SAMPLE_INPUT_BUFFER_SIZE, kLuma + 0x10000, kChroma + 0x10000);
        EXPECT_EQ(in1.error, 0u);
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_EQ(use_buffer(h.ctx, 1, OMX_SAMPLE_OUTPUT_BUFFER_SIZE, kOut + i * 0x100, 0).error, 0u);
        EXPECT_TRUE(wait_event(0xDEF, OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        // The component is freed straight from Idle with its four buffers still registered, and
        // this too must succeed.
        EXPECT_EQ(free_handle(h.ctx), 0u);
    })) << b.console(sim::kProcMpu);
}

// Put in place of a component's own ComponentDeInit. It fails without touching the component, so
// whatever is lost afterwards was released by the caller.
OMX_ERRORTYPE failing_deinit(OMX_HANDLETYPE) { return OMX_ErrorIncorrectStateOperation; }

// A component whose de-initialisation fails lives on: its context, its
// callback client and its registry slot stay, the host can still call it
// and free it later.
TEST(RpcSkeleton, FreeHandleWithAFailingDeInitKeepsTheContext) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        bring_up();
        HostServer hs;
        start_host_server(hs, "OMXCB_TEST");
        Handle h = get_handle(kSample, "OMXCB_TEST", kPid, 5);
        ASSERT_EQ(h.error, 0u);
        auto* comp = reinterpret_cast<OMX_COMPONENTTYPE*>(uintptr_t(h.comp));
        // The real function is kept so that it can be put back; without it the component could not
        // be freed at the end.
        auto real = comp->ComponentDeInit;
        comp->ComponentDeInit = failing_deinit;
        EXPECT_EQ(free_handle(h.ctx), uint32_t(OMX_ErrorIncorrectStateOperation));
        EXPECT_EQ(state_of(h.ctx), uint32_t(OMX_StateLoaded));
        ASSERT_NE(record_of(kPid), nullptr);
        // The record must still hold the handle, because the cleanup after a process crash works
        // from the components recorded there.
        EXPECT_EQ(record_of(kPid)->hComponents[0], reinterpret_cast<OMX_HANDLETYPE>(uintptr_t(h.comp)));
        EXPECT_EQ(gRpcState.tClients[0].nUseCount, 1u);
        comp->ComponentDeInit = real;
        EXPECT_EQ(free_handle(h.ctx), 0u);
        EXPECT_EQ(record_of(kPid), nullptr);
        EXPECT_EQ(gRpcState.tClients[0].rcmHndl, nullptr);
    })) << b.console(sim::kProcMpu);
}

// Components of one callback server share one client; a second server gets
// its own; a server that is not there, or lacks "fxnExit", costs no entry.
TEST(RpcStubs, CallbackClientsPerServer) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        bring_up();
        HostServer one, two, noExit;
        start_host_server(one, "OMXCB_ONE");
        start_host_server(two, "OMXCB_TWO");
        // This server starts without "fxnExit", so the connection succeeds but the lookup of that
        // function does not. The half-made client has to be given up again.
        start_host_server(noExit, "OMXCB_NOEXIT", false);
        host_server_for_indexes() = &one;   // the indexes differ per server only in value
        Handle a = get_handle(kSample, "OMXCB_ONE", 1, 1);
        Handle c = get_handle(kSample, "OMXCB_ONE", 2, 3);
        Handle d = get_handle(kSample, "OMXCB_TWO", 2, 4);
        // The errors are combined with OR, so the result is 0 only if all three creations
        // succeeded.
        EXPECT_EQ(a.error | c.error | d.error, 0u);
        // Clients are counted per server name and not per process: processes 1 and 2 share the
        // first entry, while process 2 also uses the second.
        EXPECT_EQ(gRpcState.tClients[0].nUseCount, 2u);
        EXPECT_EQ(gRpcState.tClients[1].nUseCount, 1u);
        EXPECT_STREQ(gRpcState.tClients[1].cServerName, "OMXCB_TWO");
        EXPECT_EQ(get_handle(kSample, "OMXCB_NOBODY", 2, 9).error, uint32_t(OMX_ErrorHardware));
        EXPECT_EQ(get_handle(kSample, "OMXCB_NOEXIT", 2, 9).error, uint32_t(OMX_ErrorHardware));
        EXPECT_EQ(gRpcState.tClients[2].rcmHndl, nullptr);
        // A component that cannot be created gives its context back (the
        // JPEG decoder's provider finds no resource manager on this board).
        EXPECT_EQ(get_handle("OMX.VK.CORVAN1.IMAGE.JPEGD", "OMXCB_ONE", 1, 9).error, uint32_t(OMX_ErrorUndefined));
        // The failed creation had already named OMXCB_ONE, so a use that was not given back would
        // show here as 3.
        EXPECT_EQ(gRpcState.tClients[0].nUseCount, 2u);
        EXPECT_EQ(free_handle(a.ctx), 0u);
        // The count falls from 2 to 1 and the client stays open for the other component. The
        // second free takes it to 0 and closes it.
        EXPECT_NE(gRpcState.tClients[0].rcmHndl, nullptr);
        EXPECT_EQ(free_handle(c.ctx), 0u);
        EXPECT_EQ(gRpcState.tClients[0].rcmHndl, nullptr);
        EXPECT_EQ(free_handle(d.ctx), 0u);
    })) << b.console(sim::kProcMpu);
}

// The death of a host process frees every component recorded for it and
// nothing else; a process without a record changes nothing.
TEST(RpcSkeleton, CrashOfAHostProcessFreesItsComponents) {
    fwtest::Board b;
    ASSERT_TRUE(run(b, [] {
        bring_up();
        HostServer hs;
        start_host_server(hs, "OMXCB_TEST");
        // Four components share one callback server but belong to two processes, so the cleanup
        // has to go by process and must not close the client they have in common.
        Handle dead[3], alive = get_handle(kSample, "OMXCB_TEST", 8, 80);
        for (uint32_t i = 0; i < 3; ++i) dead[i] = get_handle(kSample, "OMXCB_TEST", 7, 70 + i);
        EXPECT_EQ(gRpcState.nProcesses, 2u);
        // A value the callback would not report on success, so the 0 read afterwards must have
        // been written by it. It is set again before the second call for the same reason.
        uint32_t status = 99;
        RPC_cbA9ProcessCrash(SLPM_NOTIFY_PROC_DEATH, 9, &status);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(gRpcState.nProcesses, 2u);
        status = 99;
        RPC_cbA9ProcessCrash(SLPM_NOTIFY_PROC_DEATH, 7, &status);
        EXPECT_EQ(status, 0u);
        // The contexts go as well as the components: state_of gives ~0u for a context that has
        // been freed.
        for (const Handle& h : dead) EXPECT_EQ(state_of(h.ctx), ~0u);
        EXPECT_EQ(state_of(alive.ctx), uint32_t(OMX_StateLoaded));
        EXPECT_EQ(record_of(7), nullptr);
        EXPECT_EQ(gRpcState.nProcesses, 1u);
        // The cleanup marker must be back at 0 once the callback returns.
        EXPECT_EQ(gRpcState.bCrashCleanup, 0u);
        // Four uses less the three of the dead process leave one, held by the surviving component.
        EXPECT_EQ(gRpcState.tClients[0].nUseCount, 1u);
        EXPECT_EQ(free_handle(alive.ctx), 0u);
    })) << b.console(sim::kProcMpu);
}
