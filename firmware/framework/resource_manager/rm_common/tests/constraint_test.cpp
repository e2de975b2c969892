// Constraint objects: additive objects capped or refusing at their maximum,
// their underflow, minimum objects, bad requests changing nothing, and a
// random add/remove sequence against a 64-bit reference.
#include <gtest/gtest.h>

#include <random>

#include "rm_constraint.h"
#include "rm_test_util.h"

using namespace rm_test;

namespace {

// Exercises both kinds of constraint object through step tables, trace-level probes, bad arguments
// and a random sequence, comparing statuses, object fields and Curout with expected values. A
// table step holds one call and its expected results, and a case joins steps with a limit and,
// where wanted, a console line. The steps of a case share one object, so changing one shifts the
// numbers expected of those after it. Test bodies run inside the board's run call and read trace
// output back through its console.
struct Step {
    bool add;
    int32_t req;
    RM_STATUS status;
    int32_t cur, limitless, out;
};

// flag becomes bOverSubscribe: nonzero caps at nMax, zero refuses. A null line means that the
// console is not checked.
struct Case {
    const char* name;
    int32_t nMax, flag;
    std::vector<Step> steps;
    const char* line;  // printed by the last step
};

} // namespace

TEST(Constraint, AdditiveCases) {
    // Step values read add, request, status, Cur, LimitlessCur, Curout. Status 0 is success, 8 an
    // invalid parameter and 33 an unsupported configuration. An expected Curout of -1 is the
    // preset value, showing that a bad request is turned away before the record is written.
    const Case cases[] = {
        {"capped above the maximum",
         331, 1,
         {{true, 200, 0, 200, 200, 200}, {true, 200, 0, 331, 400, 331}, {false, 200, 0, 200, 200, 200}},
         nullptr},
        {"refused above the maximum", 100, 0, {{true, 60, 0, 60, 60, 60}, {true, 60, 33, 100, 100, 100}},
         "]:RM CONST:: Overflow in constraints\r\n"},
        {"underflow", 100, 0, {{true, 30, 0, 30, 30, 30}, {false, 50, 33, 0, 0, 0}},
         "]:RM CONST:: Underflow in constraints: Cur::0 Req::50\r\n"},
        {"removal above the maximum", 100, 0, {{true, 30, 0, 30, 30, 30}, {false, 101, 8, 30, 30, -1}},
         "]:failed check: ptConfig->nReqValue <= ptConstObj->nMax\r\n"},
        {"negative add", 100, 1, {{true, 30, 0, 30, 30, 30}, {true, -1, 8, 30, 30, -1}},
         "]:failed check: ptConfig->nReqValue >= 0\r\n"},
        {"negative removal", 100, 1, {{true, 30, 0, 30, 30, 30}, {false, -5, 8, 30, 30, -1}},
         "]:failed check: ptConfig->nReqValue >= 0\r\n"},
        // The running total would pass 32 bits: it saturates, the cap holds.
        {"no wrap", INT32_MAX, 1,
         {{true, INT32_MAX - 5, 0, INT32_MAX - 5, INT32_MAX - 5, INT32_MAX - 5},
          {true, 100, 0, INT32_MAX, INT32_MAX, INT32_MAX}},
         "]:RM CONST:: Warning: Reaching Max constraints\r\n"},
        {"no wrap, refused", 1000, 0, {{true, 900, 0, 900, 900, 900}, {true, INT32_MAX, 33, 1000, 1000, 1000}},
         nullptr},
    };
    RmBoard b;
    b.run([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            RM_Constraint* obj = nullptr;
            RM_ConstraintParams p{c.nMax, c.flag};
            // A failing ASSERT returns from the enclosing lambda, so the remaining cases are
            // dropped too; without an object the steps would dereference null.
            ASSERT_EQ(RM_Constraint_Create(&obj, &p), RM_STATUS_SUCCESS);
            trace(1);
            for (const Step& s : c.steps) {
                // Clearing before each step leaves just the last step's output for the line search
                // after the loop.
                b.clear_console();
                // The totals are never negative, so a Curout of -1 can only be this preset.
                RM_ConstraintConfig cfg{s.req, -1};
                EXPECT_EQ(s.add ? RM_Constraint_Add(obj, &cfg) : RM_Constraint_Remove(obj, &cfg), s.status);
                EXPECT_EQ(obj->Cur, s.cur);
                EXPECT_EQ(obj->LimitlessCur, s.limitless);
                EXPECT_EQ(cfg.Curout, s.out);
            }
            if (c.line) {
                EXPECT_NE(b.console().find(c.line), std::string::npos) << b.console();
            }
            trace(0, 0);
            EXPECT_EQ(RM_Constraint_Destroy(obj), RM_STATUS_SUCCESS);
        }
    });
}

// The warning of a capped add prints at menu level (trace level 0); the
// running lines at trace level 4.
TEST(Constraint, TraceLevels) {
    RmBoard b;
    b.run([&] {
        RM_Constraint* obj = nullptr;
        RM_ConstraintParams p{331, 1};
        ASSERT_EQ(RM_Constraint_Create(&obj, &p), RM_STATUS_SUCCESS);
        // One request of 400 against 331 is enough to reach the capping branch, leaving
        // LimitlessCur at 400 and Cur at 331.
        RM_ConstraintConfig cfg{400, 0};
        trace(0);
        b.clear_console();
        RM_Constraint_Add(obj, &cfg);
        // The text is kept in its own string because the console is cleared before the level 4
        // part.
        std::string menu = b.console();
        EXPECT_NE(menu.find("[MNU="), std::string::npos);
        EXPECT_NE(menu.find(" rm_common/src/rm_constraint:["), std::string::npos);
        EXPECT_NE(menu.find("]:RM CONST:: Warning: Reaching Max constraints\r\n"), std::string::npos);
        EXPECT_EQ(menu.find("LimitlessCur"), std::string::npos);
        trace(4);
        b.clear_console();
        // The first running line prints before the update and so shows 400 and 331; the second
        // prints after it and shows 410, with Cur still capped at 331.
        cfg.nReqValue = 10;
        RM_Constraint_Add(obj, &cfg);
        std::string out = b.console();
        EXPECT_NE(out.find("]:RM CONST: LimitlessCur::400 | Cur::331 | Req::10\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("]:RM CONST: LimitlessCur::410 | Cur::331 | Curout::331\r\n"), std::string::npos) << out;
        RM_Constraint_Destroy(obj);
    });
}

TEST(Constraint, MinimumObjectAndBadArguments) {
    RmBoard b;
    b.run([&] {
        // Taken before any object exists and compared at the end, so a leaked object or a block
        // left by a refused create would show.
        const uint32_t blocks = VKMM_OSAL_GetMemCounter();
        RM_LatConstraint* lat = nullptr;
        RM_LatConstraintParams lp{1000000};
        ASSERT_EQ(RM_LatConstraint_Create(&lat, &lp), RM_STATUS_SUCCESS);
        EXPECT_EQ(lat->Cur, 1000000);
        RM_ConstraintConfig cfg{500, 0};
        EXPECT_EQ(RM_LatConstraint_Add(lat, &cfg), RM_STATUS_SUCCESS);
        EXPECT_EQ(cfg.Curout, 500);
        cfg = {800, 0};
        EXPECT_EQ(RM_LatConstraint_Add(lat, &cfg), RM_STATUS_SUCCESS);
        EXPECT_EQ(cfg.Curout, 500);
        // Withdrawing the very request that set the bound does not bring back 1000000.
        cfg = {500, 0};
        EXPECT_EQ(RM_LatConstraint_Remove(lat, &cfg), RM_STATUS_SUCCESS);
        EXPECT_EQ(cfg.Curout, 500);
        cfg = {-3, 0};
        EXPECT_EQ(RM_LatConstraint_Add(lat, &cfg), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_LatConstraint_Remove(lat, &cfg), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(lat->Cur, 500);
        EXPECT_EQ(RM_LatConstraint_Destroy(lat), RM_STATUS_SUCCESS);

        trace(1);
        b.clear_console();
        // Starting from null lets the later check prove that a refused create wrote no handle.
        RM_LatConstraint* none = nullptr;
        RM_LatConstraintParams zero{0};
        EXPECT_EQ(RM_LatConstraint_Create(&none, &zero), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(none, nullptr);
        EXPECT_NE(b.console().find("]:failed check: ptParam->nInit > 0\r\n"), std::string::npos);
        RM_Constraint* sum = nullptr;
        RM_ConstraintParams negative{-1, 0};
        EXPECT_EQ(RM_Constraint_Create(&sum, &negative), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_NE(b.console().find("]:failed check: ptParam->nMax >= 0\r\n"), std::string::npos);
        // The parameters are bad here as well, but hConst is checked first, so its line is the one
        // expected on the console.
        EXPECT_EQ(RM_Constraint_Create(nullptr, &negative), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_NE(b.console().find("]:failed check: hConst != NULL\r\n"), std::string::npos);
        EXPECT_EQ(RM_Constraint_Create(&sum, nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        // cfg still holds the negative request; the object pointer is tested before it, which is
        // why the object's line is looked for.
        EXPECT_EQ(RM_Constraint_Add(nullptr, &cfg), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_NE(b.console().find("]:failed check: ptConstObj != NULL\r\n"), std::string::npos);
        EXPECT_EQ(RM_Constraint_Destroy(nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(RM_LatConstraint_Destroy(nullptr), RM_STATUS_ERROR_INVALID_PARAMETER_PASSED);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

// Random requests, large ones among them, added and removed in random order
// against the same rules computed in 64 bits.
TEST(Constraint, RandomSequenceAgreesWith64BitReference) {
    RmBoard b;
    b.run([&] {
        // The fixed seed repeats the same sequence on each run, so the step index printed on
        // failure can be reproduced.
        std::mt19937 rng(1234);
        for (int32_t flag : {0, 1}) {
            // The INT32_MAX limit is the one where exceeding nMax also means exceeding 32 bits.
            for (int32_t nMax : {331, 3200, INT32_MAX}) {
                RM_Constraint* obj = nullptr;
                RM_ConstraintParams p{nMax, flag};
                ASSERT_EQ(RM_Constraint_Create(&obj, &p), RM_STATUS_SUCCESS);
                int64_t limitless = 0, cur = 0;
                for (int i = 0; i < 400; ++i) {
                    // About one request in four spans the whole non-negative 32-bit range and the
                    // rest lie between 0 and 399. The mask clears the sign bit, so negative
                    // requests do not occur here.
                    int32_t req = (rng() & 3) == 0 ? (int32_t)(rng() & 0x7FFFFFFF) : (int32_t)(rng() % 400);
                    bool add = rng() & 1;
                    // Preset to a value that no successful call returns, so an untouched Curout
                    // can be recognised.
                    RM_ConstraintConfig cfg{req, -7};
                    RM_STATUS want, got;
                    int64_t out;
                    if (add) {
                        got = RM_Constraint_Add(obj, &cfg);
                        // limitless is 64 bits wide, so this sum cannot wrap and needs no cast.
                        if (limitless + req <= nMax) {
                            limitless += req;
                            cur = limitless;
                            want = 0;
                        } else if (!flag) {
                            // The reference also moves to the maximum on a refusal; otherwise the
                            // following steps would disagree.
                            limitless = cur = nMax;
                            want = 33;
                        } else {
                            limitless = std::min<int64_t>(limitless + req, INT32_MAX);
                            cur = nMax;
                            want = 0;
                        }
                        out = cur;
                    } else {
                        got = RM_Constraint_Remove(obj, &cfg);
                        // The limit is tested before the underflow, in the same order as the
                        // removal itself. With nMax 331 and 100 held, a request of 350 gives 8 and
                        // leaves everything alone, while 200 gives 33 and clears the totals.
                        if (req > nMax) {
                            want = 8;
                            out = -7;
                        } else if (limitless - req < 0) {
                            limitless = cur = 0;
                            want = 33;
                            out = 0;
                        } else {
                            limitless -= req;
                            // The uncapped total may still lie above the limit after a removal, so
                            // the cap is applied again.
                            cur = std::min<int64_t>(limitless, nMax);
                            want = 0;
                            out = cur;
                        }
                    }
                    // Both sides carry their state forward, so the loop stops at the first
                    // difference instead of reporting every step that follows from it.
                    ASSERT_EQ(got, want) << i;
                    ASSERT_EQ(obj->LimitlessCur, limitless) << i;
                    ASSERT_EQ(obj->Cur, cur) << i;
                    // Checked against the object's own limit, independently of the reference: Cur
                    // must not exceed nMax after any step.
                    ASSERT_LE(obj->Cur, obj->nMax);
                    ASSERT_EQ(cfg.Curout, out) << i;
                }
                RM_Constraint_Destroy(obj);
            }
        }
    });
}
