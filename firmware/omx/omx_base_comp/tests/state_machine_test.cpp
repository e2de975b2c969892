// The command path and the state machine, with both kinds of component: one
// with its own thread and one that runs in the caller's thread.
#include <gtest/gtest.h>

#include <algorithm>

#include "fw_test.h"
#include "test_component.h"
#include "vkmm_osal.h"

namespace {

using tc::Comp;

// The bool parameter picks the context: true gives the component its own thread, false runs it in
// the caller's. A TEST_P body therefore runs twice, with a new board for each run.
class StateMachine : public ::testing::TestWithParam<bool> {
protected:
    tc::Options options() {
        tc::Options o;
        o.bOwnThread = GetParam();
        return o;
    }
    // ASSERT_TRUE can only be used in a function returning void, hence this wrapper. A fatal
    // failure inside the lambda leaves only the lambda, so clean-up placed after it there is
    // skipped.
    void run(const std::function<void()>& fn) { ASSERT_TRUE(board.run(fn)); }
    fwtest::Board board;
};

INSTANTIATE_TEST_SUITE_P(Context, StateMachine, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OwnThread" : "CallersThread"; });

// Matches a whole log line, not a part of one: "hook Flush 1" does not match "hook Flush -1".
bool logged(const Comp& c, const std::string& s) {
    return std::find(c.log.begin(), c.log.end(), s) != c.log.end();
}
// Gives the index of the first matching line, so a line logged twice counts by its earlier place;
// -1 stands for absent.
long position(const Comp& c, const std::string& s) {
    auto it = std::find(c.log.begin(), c.log.end(), s);
    return it == c.log.end() ? -1 : it - c.log.begin();
}

// Brings a fresh component to a state through the command path.
bool reach(Comp* c, OMX_STATETYPE s) {
    // Executing and Pause are reached by way of Idle because Loaded has no direct transition to
    // either; a failed first step stops the chain through the && and returns false.
    switch (s) {
    case OMX_StateLoaded: return true;
    case OMX_StateIdle: return c->go(OMX_StateIdle);
    case OMX_StateExecuting: return c->go(OMX_StateIdle) && c->go(OMX_StateExecuting);
    case OMX_StatePause: return c->go(OMX_StateIdle) && c->go(OMX_StatePause);
    case OMX_StateWaitForResources: return c->go(OMX_StateWaitForResources);
    // Success here shows up as an error event carrying OMX_ErrorInvalidState and not as a command
    // completion, so this case sends the command itself and waits for that event.
    case OMX_StateInvalid:
        OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateInvalid, nullptr);
        return c->wait_event(OMX_EventError, (OMX_U32)OMX_ErrorInvalidState, 0);
    default: return false;
    }
}

// kRefused is the one outcome reported by the return value of the command; the other four are
// accepted first and then answered by an event.
enum Outcome { kComplete, kSameState, kBadTransition, kToInvalid, kRefused };

// Every (from, to) pair of states: what SendCommand returns, the event the
// client gets, whether the command hook runs, and the state afterwards.
TEST_P(StateMachine, EveryStatePairCompletesOrFailsAsTheTableSays) {
    run([this] {
        // Six states give 36 pairs: 11 complete, 5 ask for the same state, 5 go to Invalid, 9 are
        // illegal transitions and 6 start in Invalid and are refused.
        const OMX_STATETYPE states[] = {OMX_StateInvalid, OMX_StateLoaded, OMX_StateIdle, OMX_StateExecuting,
                                        OMX_StatePause, OMX_StateWaitForResources};
        // Holds only the transitions that end in a command completion. Same-state pairs and moves
        // to or from Invalid yield false here and must be sorted out before this is asked.
        auto valid = [](OMX_STATETYPE f, OMX_STATETYPE t) {
            switch (f) {
            case OMX_StateLoaded: return t == OMX_StateIdle || t == OMX_StateWaitForResources;
            case OMX_StateIdle: return t == OMX_StateLoaded || t == OMX_StateExecuting || t == OMX_StatePause;
            case OMX_StateExecuting: return t == OMX_StateIdle || t == OMX_StatePause;
            case OMX_StatePause: return t == OMX_StateExecuting || t == OMX_StateIdle;
            case OMX_StateWaitForResources: return t == OMX_StateLoaded || t == OMX_StateIdle;
            default: return false;
            }
        };
        for (OMX_STATETYPE from : states) {
            for (OMX_STATETYPE to : states) {
                const std::string row = std::string(tc::state_name(from)) + " -> " + tc::state_name(to);
                // The order of the tests matters: Invalid to Invalid has to count as refused, not
                // as same state, and a move to Invalid must be caught before valid(), which would
                // call it a bad transition.
                Outcome want = from == OMX_StateInvalid ? kRefused
                               : from == to             ? kSameState
                               : to == OMX_StateInvalid ? kToInvalid
                               : valid(from, to)        ? kComplete
                                                        : kBadTransition;
                // A new component serves each pair, since one that has entered Invalid refuses
                // further state commands and could not be used for the next row.
                Comp* c = tc::create(options());
                ASSERT_NE(c, nullptr);
                ASSERT_TRUE(reach(c, from)) << row;
                // Drops what reach() left behind. For Pause to Idle, the hook line and the
                // completion of the earlier step to Idle would otherwise be taken for those of the
                // command under test.
                c->log.clear();
                c->events.clear();

                OMX_ERRORTYPE r = c->send_state(to);
                // A refused command must not get as far as the hook, and no event is awaited, so
                // the row ends here after releasing its component.
                if (want == kRefused) {
                    EXPECT_EQ(r, OMX_ErrorInvalidState) << row;
                    EXPECT_TRUE(c->log.empty()) << row;
                    tc::destroy(c);
                    continue;
                }
                // Even an illegal transition returns OMX_ErrorNone at this point; its failure
                // arrives later as an event. Idle to WaitForResources, for example, is accepted
                // and then answered with OMX_ErrorIncorrectStateTransition.
                EXPECT_EQ(r, OMX_ErrorNone) << row;
                EXPECT_TRUE(c->wait([c] { return !c->events.empty(); })) << row;
                // Asserted rather than expected, because the next line reads element 0; it also
                // catches a command answered twice.
                ASSERT_EQ(c->events.size(), 1u) << row;
                const tc::Event& ev = c->events[0];
                const bool bHook = logged(*c, std::string("hook StateSet ") + tc::state_name(to));
                switch (want) {
                case kComplete:
                    EXPECT_EQ(ev.eEvent, OMX_EventCmdComplete) << row;
                    EXPECT_EQ(ev.nData1, (OMX_U32)OMX_CommandStateSet) << row;
                    EXPECT_EQ(ev.nData2, (OMX_U32)to) << row;
                    EXPECT_TRUE(bHook) << row;
                    EXPECT_EQ(c->pvt->tCurState, to) << row;
                    break;
                // The client gets an error event although the transition takes place: the hook has
                // run and the current state is Invalid.
                case kToInvalid:
                    EXPECT_EQ(ev.eEvent, OMX_EventError) << row;
                    EXPECT_EQ(ev.nData1, (OMX_U32)OMX_ErrorInvalidState) << row;
                    EXPECT_TRUE(bHook) << row;
                    EXPECT_EQ(c->pvt->tCurState, OMX_StateInvalid) << row;
                    break;
                // Covers same state and bad transition, which differ only in the error code: both
                // are turned down before the hook runs and leave the state as it was.
                default:
                    EXPECT_EQ(ev.eEvent, OMX_EventError) << row;
                    EXPECT_EQ(ev.nData1, (OMX_U32)(want == kSameState ? OMX_ErrorSameState
                                                                        : OMX_ErrorIncorrectStateTransition))
                        << row;
                    EXPECT_FALSE(bHook) << row;
                    EXPECT_EQ(c->pvt->tCurState, from) << row;
                    break;
                }
                // OMX_StateMax in tNewState means that no transition is pending. It has to be back
                // after a failure too, as a leftover target would look like a command still
                // waiting.
                EXPECT_EQ(c->pvt->tNewState, OMX_StateMax) << row;
                tc::destroy(c);
            }
        }
    });
}

// Loaded to Idle completes only once the last port has its last buffer.
TEST_P(StateMachine, LoadedToIdleCompletesAfterTheLastUseBuffer) {
    run([this] {
        Comp* c = tc::create(options());
        ASSERT_TRUE(c->go(OMX_StateIdle));
        // Overwritten at each log line that begins with "use ", so it ends as the index of the
        // last buffer supplied.
        long last_use = -1;
        for (long i = 0; i < (long)c->log.size(); ++i)
            if (c->log[i].rfind("use ", 0) == 0) last_use = i;
        long done = position(*c, "event complete StateSet Idle");
        // Without this check a log with no buffer lines would leave last_use at -1, and the
        // comparison below would hold for a completion at any index.
        ASSERT_GE(last_use, 0);
        EXPECT_GT(done, last_use);
        EXPECT_LT(position(*c, "hook StateSet Idle"), done);
        tc::destroy(c);
    });
}

// The same, watched from the client between the buffers.
TEST(StateMachineOwnThread, NoCompletionBeforeTheLastBuffer) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        Comp* c = tc::create({});
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        // Port 0 is filled but port 1 gets one of its two buffers, which leaves the transition a
        // single buffer short.
        c->use_all(0);
        c->use_one(1);
        Thalos_TaskSleep(10);  // the component thread has all the time it wants
        EXPECT_EQ(c->count(OMX_EventCmdComplete, OMX_CommandStateSet), 0);
        // While the command waits, the two fields differ: tCurState is still Loaded and tNewState
        // already holds Idle. Only the completion moves the target into the current state.
        EXPECT_EQ(c->pvt->tCurState, OMX_StateLoaded);
        // A second state set while this one waits is refused and leaves it.
        EXPECT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateLoaded, nullptr),
                  OMX_ErrorIncorrectStateTransition);
        EXPECT_EQ(c->pvt->tNewState, OMX_StateIdle);
        c->use_one(1);
        EXPECT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        EXPECT_EQ(c->pvt->tCurState, OMX_StateIdle);
        tc::destroy(c);
    }));
}

// Flush, disable and enable of OMX_ALL: one completion per port, in port
// order; disable and enable wait for each port to be emptied or filled.
TEST_P(StateMachine, PortCommandsCompleteOncePerPortInOrder) {
    run([this] {
        tc::Options o = options();
        // Three ports numbered from 4 make port numbers and array positions differ: commands,
        // free_all() and use_all() take 4 to 6, whereas port(i) below takes 0 to 2.
        o.nPorts = 3;
        o.eDir[1] = OMX_DirInput;
        o.nMinStartPortIndex = 4;
        Comp* c = tc::create(o);
        ASSERT_TRUE(c->go(OMX_StateIdle));
        ASSERT_TRUE(c->go(OMX_StateExecuting));
        // Collects the port numbers in order of arrival, so one comparison with {4, 5, 6} checks
        // the order, a missing port and a doubled completion together. Filtering by command lets
        // the event list keep earlier phases.
        auto completions = [c](OMX_COMMANDTYPE cmd) {
            std::vector<OMX_U32> ports;
            for (const auto& e : c->events)
                if (e.eEvent == OMX_EventCmdComplete && e.nData1 == (OMX_U32)cmd) ports.push_back(e.nData2);
            return ports;
        };
        const std::vector<OMX_U32> all = {4, 5, 6};

        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorNone);
        EXPECT_TRUE(c->wait([&] { return completions(OMX_CommandFlush).size() == 3; }));
        EXPECT_EQ(completions(OMX_CommandFlush), all);
        // The hook is handed OMX_ALL as it stands, logged as -1, although the client receives a
        // completion for each port.
        EXPECT_TRUE(logged(*c, "hook Flush -1"));

        // Disable: the client frees each port's buffers, the completions
        // follow the ports in order.
        if (o.bOwnThread) {
            // With its own thread the component waits there, so the command returns and this
            // thread can free the buffers afterwards. Port 6 is emptied first, yet its completion
            // must still come last.
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortDisable, OMX_ALL, nullptr), OMX_ErrorNone);
            EXPECT_TRUE(completions(OMX_CommandPortDisable).empty());
            for (OMX_U32 p : {6u, 4u, 5u}) c->free_all(p);
        } else {
            // In the caller's thread the command itself does the waiting, so a second thread must
            // already be there to free the buffers; freeing them after the call would never be
            // reached.
            c->spawn_client([c] {
                for (OMX_U32 p : {6u, 4u, 5u}) c->free_all(p);
            });
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortDisable, OMX_ALL, nullptr), OMX_ErrorNone);
            c->join_client();
        }
        EXPECT_TRUE(c->wait([&] { return completions(OMX_CommandPortDisable).size() == 3; }));
        EXPECT_EQ(completions(OMX_CommandPortDisable), all);
        for (OMX_U32 i = 0; i < 3; ++i) {
            EXPECT_EQ(c->port(i)->hDIO, nullptr);
            EXPECT_FALSE(c->port(i)->sPortDef.bEnabled);
        }
        // Repeating the disable is answered by the return value. The warning is not a member of
        // OMX_ERRORTYPE, hence the cast.
        EXPECT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortDisable, 5, nullptr),
                  (OMX_ERRORTYPE)OMX_VK_WarningPortAlreadyDisabled);

        // Mirrors the disable: buffers are supplied in the order 5, 4, 6, again unlike the port
        // order, and the client thread has to be started before the command when there is no
        // component thread.
        if (o.bOwnThread) {
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortEnable, OMX_ALL, nullptr), OMX_ErrorNone);
            for (OMX_U32 p : {5u, 4u, 6u}) c->use_all(p);
        } else {
            c->spawn_client([c] {
                for (OMX_U32 p : {5u, 4u, 6u}) c->use_all(p);
            });
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortEnable, OMX_ALL, nullptr), OMX_ErrorNone);
            c->join_client();
        }
        EXPECT_TRUE(c->wait([&] { return completions(OMX_CommandPortEnable).size() == 3; }));
        EXPECT_EQ(completions(OMX_CommandPortEnable), all);
        EXPECT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortEnable, 4, nullptr),
                  (OMX_ERRORTYPE)OMX_VK_WarningPortAlreadyEnabled);
        for (OMX_U32 i = 0; i < 3; ++i) EXPECT_TRUE(c->port(i)->sPortDef.bPopulated);
        tc::destroy(c);
    });
}

// Flush in Loaded completes at once without the hook; a mark whose
// completion finds no mark copy gives an error event.
TEST_P(StateMachine, FlushInLoadedAndMarkWithoutCopy) {
    run([this] {
        Comp* c = tc::create(options());
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandFlush, 1, nullptr), OMX_ErrorNone);
        EXPECT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandFlush, 1));
        EXPECT_FALSE(logged(*c, "hook Flush 1"));

        // Reports a finished mark directly, without a mark command before it, so there is no
        // stored copy to take the client's data from.
        c->pvt->fpEventReport(c->h(), OMX_EventCmdComplete, OMX_CommandMarkBuffer, 0, nullptr);
        EXPECT_TRUE(c->has(OMX_EventError, (OMX_U32)OMX_ErrorInsufficientResources, 0));

        // Only the address matters: the completion must hand back the same pointer as its event
        // data, which shows that the client's own mark data came through.
        int tag = 7;
        OMX_MARKTYPE mark = {c->h(), &tag};
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandMarkBuffer, 0, &mark), OMX_ErrorNone);
        EXPECT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandMarkBuffer, 0));
        EXPECT_EQ(c->events.back().pEventData, &tag);
        // From here on the arguments are bad and the return value alone tells the client: a mark
        // without mark data, then port 2 where the valid ports are 0 and 1, then values outside
        // the known commands and states.
        EXPECT_EQ(OMX_SendCommand(c->h(), OMX_CommandMarkBuffer, 0, nullptr), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_SendCommand(c->h(), OMX_CommandFlush, 2, nullptr), OMX_ErrorBadPortIndex);
        EXPECT_EQ(OMX_SendCommand(c->h(), (OMX_COMMANDTYPE)9, 0, nullptr), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, 6, nullptr), OMX_ErrorBadParameter);
        tc::destroy(c);
    });
}

// A hook that refuses a command: an error event, the state unchanged.
TEST_P(StateMachine, RefusingHookGivesErrorEventAndKeepsState) {
    run([this] {
        Comp* c = tc::create(options());
        c->hookResult = OMX_ErrorHardware;
        // WaitForResources is a legal move from Loaded, so the failure can come only from the
        // hook. The command is still accepted, and the hook's own code arrives in the event.
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateWaitForResources, nullptr), OMX_ErrorNone);
        EXPECT_TRUE(c->wait_event(OMX_EventError, (OMX_U32)OMX_ErrorHardware, 0));
        EXPECT_EQ(c->pvt->tCurState, OMX_StateLoaded);
        EXPECT_EQ(c->pvt->tNewState, OMX_StateMax);
        tc::destroy(c);
    });
}

// Disabling OMX_ALL when one port is already disabled and has no data I/O:
// that port's stop step fails.
TEST(StateMachineOwnThread, DisableAllWithADisabledPortWithoutDio) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        Comp* c = tc::create({});
        // Switched off before the move to Idle, so that the move waits for port 0 only and port 1
        // never gets a data I/O object.
        c->pvt->pPortdefs[1]->bEnabled = OMX_FALSE;
        ASSERT_TRUE(c->go(OMX_StateIdle));
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortDisable, OMX_ALL, nullptr), OMX_ErrorNone);
        // The error arrives although the client has not freed port 0's buffers.
        EXPECT_TRUE(c->wait_event(OMX_EventError, (OMX_U32)OMX_ErrorBadParameter, 0));
        tc::destroy(c);
    }));
}

// Aborts of the port waits (what free-handle clean-up does): each roll-back
// leaves the component usable, with the error each transition reports.
TEST(StateMachineOwnThread, AbortsRollBack) {
    fwtest::Board board;
    ASSERT_TRUE(board.run([] {
        // Sets the abort bit in the event the component thread waits on for this port; OR keeps
        // bits that are already set. The index is the port's array position.
        auto abort_port = [](Comp* c, OMX_U32 i) {
            VKMM_OSAL_SetEvent(c->port(i)->hPortEvent, OMX_BASE_PORT_EVENT_ABORT, VKMM_OSAL_EVENT_OR);
        };
        {   // Loaded to Idle with a port never populated.
            Comp* c = tc::create({});
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
            // One buffer out of two, so the roll-back has a partly filled port to undo.
            c->use_one(0);
            abort_port(c, 0);
            EXPECT_TRUE(c->wait_event(OMX_EventError, (OMX_U32)OMX_ErrorPortUnresponsiveDuringAllocation, 0));
            EXPECT_TRUE(logged(*c, "hook StateSet Loaded")) << "the hook is taken back to Loaded";
            EXPECT_EQ(c->pvt->tCurState, OMX_StateLoaded);
            EXPECT_EQ(c->pvt->tNewState, OMX_StateMax);
            EXPECT_EQ(c->port(0)->hDIO, nullptr);
            EXPECT_EQ(c->port(0)->nBufferCnt, 0u);
            // The component has dropped its buffer count to 0, so the test forgets the old header
            // pointers before the port is supplied afresh.
            c->headers[0].clear();
            EXPECT_TRUE(c->go(OMX_StateIdle)) << "usable again";
            tc::destroy(c);
        }
        {   // Idle to Loaded with buffers still out.
            Comp* c = tc::create({});
            ASSERT_TRUE(c->go(OMX_StateIdle));
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
            abort_port(c, 0);
            EXPECT_TRUE(c->wait_event(OMX_EventError, (OMX_U32)OMX_ErrorPortUnresponsiveDuringDeallocation, 0));
            // Unlike an aborted allocation, which falls back, an aborted release is carried
            // through: the client sees an error, yet the component ends in Loaded, and port 1 has
            // lost its data I/O as well.
            EXPECT_EQ(c->pvt->tCurState, OMX_StateLoaded);
            EXPECT_EQ(c->port(1)->hDIO, nullptr);
            c->headers[0].clear();
            c->headers[1].clear();
            tc::destroy(c);
        }
        {   // Port enable in Idle: undone through a disable of the hook.
            Comp* c = tc::create({});
            // Port 1 starts disabled, so Idle is reached with port 0 alone and the enable command
            // has real work to do.
            c->pvt->pPortdefs[1]->bEnabled = OMX_FALSE;
            ASSERT_TRUE(c->go(OMX_StateIdle));
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortEnable, 1, nullptr), OMX_ErrorNone);
            c->use_one(1);
            abort_port(c, 1);
            EXPECT_TRUE(c->wait_event(OMX_EventError, (OMX_U32)OMX_ErrorPortUnresponsiveDuringAllocation, 0));
            EXPECT_TRUE(logged(*c, "hook PortDisable 1"));
            EXPECT_FALSE(c->port(1)->sPortDef.bEnabled);
            EXPECT_EQ(c->port(1)->bEnablePending, 0u);
            EXPECT_EQ(c->port(1)->hDIO, nullptr);
            c->headers[1].clear();
            // With port 1 disabled again, port 0 is enough for the component to go on to
            // Executing.
            EXPECT_TRUE(c->go(OMX_StateExecuting));
            tc::destroy(c);
        }
        {   // Port disable in Executing.
            Comp* c = tc::create({});
            ASSERT_TRUE(c->go(OMX_StateIdle));
            ASSERT_TRUE(c->go(OMX_StateExecuting));
            ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortDisable, 0, nullptr), OMX_ErrorNone);
            abort_port(c, 0);
            EXPECT_TRUE(c->wait_event(OMX_EventError, (OMX_U32)OMX_ErrorPortUnresponsiveDuringDeallocation, 0));
            // The disable is finished in spite of the error: nothing stays pending and the data
            // I/O is gone, although the client returned no buffer.
            EXPECT_EQ(c->port(0)->bDisablePending, 0u);
            EXPECT_EQ(c->port(0)->hDIO, nullptr);
            c->headers[0].clear();
            tc::destroy(c);
        }
    }));
}

}  // namespace
