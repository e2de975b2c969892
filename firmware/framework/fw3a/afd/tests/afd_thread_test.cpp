// The "Flicker detect task" driven by a scripted requester over its two
// named mailboxes, as the exposure plug-in drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "afd.h"
#include "fw_test.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace {

void trace_on() {
    *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
    VKMM_OSAL_SetTraceGroup(0x20);
}

struct Requester {
    AfdThreadParams params{};
    OsalMailbox in{}, out{};
    Cam3AThreadMsg msg{};
    bool open() {
        strcpy(params.cameraName, "cam");
        return osal_mailbox_create(&out, "/tmp/3afw_mbox_cam_mq_afd_out") == 0 &&
               osal_mailbox_create(&in, "/tmp/3afw_mbox_cam_mq_afd_in") == 0 && afd_create(&params) == 0;
    }
    AfdRequest* req() { return reinterpret_cast<AfdRequest*>(msg.payload); }
    void send(uint32_t cmd, uint32_t line = 3000, uint32_t pitch = 34, uint32_t result = 0xABCD) {
        memset(&msg, 0, sizeof msg);
        msg.cmd = cmd;
        msg.size = cmd == CAM3A_CMD_AFD_EXIT ? 0 : 28;
        *req() = AfdRequest{0, 256, 0, result, line, pitch, 75};
        osal_mailbox_write(&in, &msg);
    }
    // The next reply, waited for at most 2 s of board time.
    bool answer() { return osal_mailbox_readtimed(&out, &msg, 200) == 0; }
};

TEST(AfdThread, ServesItsRequestsInOrderAndLeavesNothingAfterExit) {
    afd_do_handlers_trace = 7 | 0x10;
    std::vector<int64_t> r;
    std::string console;
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        trace_on();
        std::unique_ptr<Requester> owner(new Requester);  // the message is larger than a test task's stack likes
        Requester& q = *owner;
        ASSERT_TRUE(q.open());
        // A process request before any init: refused, the result word kept.
        q.send(CAM3A_CMD_AFD_PROCESS);
        r.push_back(q.answer());
        r.push_back(q.msg.cmd);
        r.push_back(q.msg.status);
        r.push_back(q.req()->result);
        // An init with line duration 0 is refused and leaves the thread
        // uninitialised: a process and a configure are refused after it.
        q.send(CAM3A_CMD_AFD_INIT, 0, 34);
        r.push_back(q.answer());
        r.push_back(q.msg.cmd);
        r.push_back(q.msg.status);
        q.send(CAM3A_CMD_AFD_PROCESS);
        r.push_back(q.answer());
        r.push_back(q.msg.status);
        q.send(CAM3A_CMD_AFD_CONFIG);
        r.push_back(q.answer());
        r.push_back(q.msg.cmd);
        r.push_back(q.msg.status);
        // An unknown command gets no reply: the next reply is the init's.
        q.send(31);
        q.send(CAM3A_CMD_AFD_INIT);
        r.push_back(q.answer());
        r.push_back(q.msg.cmd);
        r.push_back(q.msg.status);
        // Initialised: an accumulate answers 1, a decide of a flat history 0.
        std::vector<uint16_t> grid(AFD_ROWS * AFD_COLS * 4, 500);
        q.send(CAM3A_CMD_AFD_PROCESS);
        q.req()->grid = uint32_t(uintptr_t(grid.data()));
        memset(&q.msg, 0, 12);
        q.msg.cmd = CAM3A_CMD_AFD_PROCESS;
        q.msg.size = 28;
        osal_mailbox_write(&q.in, &q.msg);
        r.push_back(q.answer());  // the send above
        r.push_back(q.answer());  // the one with the grid
        r.push_back(q.msg.status);
        r.push_back(q.req()->result);
        q.send(CAM3A_CMD_AFD_PROCESS);
        q.req()->mode = 1;
        memset(&q.msg, 0, 12);
        q.msg.cmd = CAM3A_CMD_AFD_PROCESS;
        osal_mailbox_write(&q.in, &q.msg);
        q.answer();
        r.push_back(q.answer());
        r.push_back(q.req()->result);
        // Exit: answered, then both of the thread's references go.
        q.send(CAM3A_CMD_AFD_EXIT);
        r.push_back(q.answer());
        r.push_back(q.msg.cmd);
        r.push_back(q.msg.status);
        r.push_back(q.msg.size);
        r.push_back(afd_delete(&q.params));
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_cam_mq_afd_in"));
        r.push_back(osal_mailbox_registry_users("/tmp/3afw_mbox_cam_mq_afd_out"));
        osal_mailbox_release(&q.in);
        osal_mailbox_release(&q.out);
        r.push_back(osal_mailbox_registry_size());
        r.push_back(osal_mailbox_kernel_count());
    }));
    console = b.console();
    afd_do_handlers_trace = 7;
    EXPECT_EQ(r, (std::vector<int64_t>{1, 0x8000001C, 1, 0xABCD,               //
                                       1, 0x8000001B, 1, 1, 1,                  //
                                       1, 0x8000001D, 1,                        //
                                       1, 0x8000001B, 0,                        //
                                       1, 1, 0, 1,                              //
                                       1, 0,                                    //
                                       1, 0x8000001E, 0, 0, 0, 1, 1, 0, 0}));
    EXPECT_NE(console.find("[INF=3]"), std::string::npos);
    size_t config = console.find("AFD thread Config");
    ASSERT_NE(config, std::string::npos);
    EXPECT_NE(console.find("INF", console.find("AFD thread isn't Init", config) - 60), std::string::npos)
        << "the configure handler's not-initialised line is information";
    EXPECT_NE(console.find("ERR"), std::string::npos) << "the process handler's is an error line";
}

}  // namespace
