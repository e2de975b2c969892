// The plug-in connection: each family's table against the family's
// functions listed here in the family's own order, the version lines, a
// null table, the connect hook's empty set, and the disconnection.
#include <cstring>

#include "ae_fw.h"
#include "af_fw.h"
#include "awb.h"
#include "manager_fixture.h"

namespace {

using namespace mgr_test;

// Copies a table out as pointer-sized words, so a test can look at positions without naming
// fields. T must be plain data whose size is a whole number of words, because the count comes from
// a division while memcpy copies the full size. A table with two leading words and eight entries
// gives ten words.
template <typename T>
std::vector<uintptr_t> words(const T& table) {
    std::vector<uintptr_t> w(sizeof(T) / sizeof(uintptr_t));
    memcpy(w.data(), &table, sizeof(T));
    return w;
}

// Turns function pointers of different signatures into one integer type, so that a family's
// functions can sit in one vector and be compared with the words of its table.
template <typename F>
uintptr_t fn(F f) {
    return reinterpret_cast<uintptr_t>(f);
}

// Word 0 reserved, word 1 the handle, then the entries.
constexpr uintptr_t kMarker = 0xA5A5A5A5u;

TEST(Connection, EachTableHoldsItsFamilysFunctionsAtTheFamilysPositions) {
    // The order inside these lists is what is being tested. Exposure, effects and scenes have
    // store and restore before status, while white balance and focus have them after mknote. Two
    // functions of the same signature could be swapped in a table and still compile, and the
    // comparison by position catches that.
    const std::vector<uintptr_t> ae = {fn(auto_exposure_create),  fn(auto_exposure_delete),
                                       fn(auto_exposure_control), fn(auto_exposure_process),
                                       fn(auto_exposure_store),   fn(auto_exposure_restore),
                                       fn(auto_exposure_status),  fn(auto_exposure_mknote),
                                       fn(auto_exposure_version)};
    const std::vector<uintptr_t> awb = {fn(auto_white_balance_create),  fn(auto_white_balance_delete),
                                        fn(auto_white_balance_control), fn(auto_white_balance_process),
                                        fn(auto_white_balance_status),  fn(auto_white_balance_mknote),
                                        fn(auto_white_balance_store),   fn(auto_white_balance_restore),
                                        fn(auto_white_balance_version)};
    // Focus: the auto-focus plug-in.
    const std::vector<uintptr_t> af = {fn(auto_focus_create), fn(auto_focus_delete),  fn(auto_focus_control),
                                       fn(auto_focus_process), fn(auto_focus_status), fn(auto_focus_mknote),
                                       fn(auto_focus_store),   fn(auto_focus_restore), fn(auto_focus_query_entry),
                                       fn(auto_focus_version)};
    const std::vector<uintptr_t> eff = {fn(effects_create), fn(effects_delete),  fn(effects_control),
                                        fn(effects_process), fn(effects_store),  fn(effects_restore),
                                        fn(effects_status)};
    const std::vector<uintptr_t> scn = {fn(scenes_create), fn(scenes_delete),  fn(scenes_control), fn(scenes_process),
                                        fn(scenes_store),  fn(scenes_restore), fn(scenes_status),  fn(scenes_version)};
    fwtest::Board b;
    // Declared outside the lambda so the version lines can be searched after the run. A failed
    // ASSERT inside the lambda leaves the lambda and not the test; con then stays empty and the
    // search below fails too.
    std::string con;
    b.run([&] {
        trace_on();
        // The same tables are expected for an ordinary, empty, unknown and null name, so the name
        // must neither select a table nor make a connection fail.
        for (const char* name : {"dummy", "", "another name", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(name ? name : "(null)");
            Cam3AExposurePlugin t1;
            Cam3ABalancePlugin t2;
            Cam3AFocusPlugin t3;
            Cam3AEffectsPlugin t4;
            Cam3AScenePlugin t5;
            // The fill makes untouched words recognisable: with 32-bit words, four 0xA5 bytes read
            // back as kMarker, which differs from both a cleared word and the expected function
            // addresses.
            memset(&t1, 0xA5, sizeof t1);
            memset(&t2, 0xA5, sizeof t2);
            memset(&t3, 0xA5, sizeof t3);
            memset(&t4, 0xA5, sizeof t4);
            memset(&t5, 0xA5, sizeof t5);
            ASSERT_EQ(connect_auto_exposure(&t1, name), 0);
            ASSERT_EQ(connect_auto_white_balance(&t2, name), 0);
            ASSERT_EQ(connect_auto_focus(&t3, name), 0);
            ASSERT_EQ(connect_effects(&t4, name), 0);
            ASSERT_EQ(connect_scenes(&t5, name), 0);
            auto w1 = words(t1), w2 = words(t2), w3 = words(t3), w4 = words(t4), w5 = words(t5);
            // The reserved word: cleared by white balance, focus and
            // effects only; the handle is never touched.
            EXPECT_EQ(w1[0], kMarker);
            EXPECT_EQ(w2[0], 0u);
            EXPECT_EQ(w3[0], 0u);
            EXPECT_EQ(w4[0], 0u);
            EXPECT_EQ(w5[0], kMarker);
            for (auto* w : {&w1, &w2, &w3, &w4, &w5}) EXPECT_EQ((*w)[1], kMarker);
            // Entries start at word 2. Comparing whole vectors checks the length as well, so
            // exposure must have exactly 2 + 9 = 11 words, and an entry added to the table without
            // being added to the list fails here.
            EXPECT_EQ(std::vector<uintptr_t>(w1.begin() + 2, w1.end()), ae);
            EXPECT_EQ(std::vector<uintptr_t>(w2.begin() + 2, w2.end()), awb);
            EXPECT_EQ(std::vector<uintptr_t>(w3.begin() + 2, w3.end()), af);
            EXPECT_EQ(std::vector<uintptr_t>(w5.begin() + 2, w5.end()), scn);
            // Effects: the seven entries, then a version entry that
            // answers as the common effects version does.
            ASSERT_EQ(w4.size(), 10u);
            // Words 2 to 8 are the seven listed functions. Word 9, the version entry, is left out
            // because it is compared by its answer and not by its address.
            EXPECT_EQ(std::vector<uintptr_t>(w4.begin() + 2, w4.begin() + 9), eff);
            // The two results start from different values, nines and zeros, so a version entry
            // that wrote nothing could not match by chance.
            Cam3AAlgVersion v{9, 9, 9}, want{};
            t4.entries.version(&v);
            common_effects_version(&want);
            EXPECT_EQ((std::vector<int>{v.frameworkType, v.supplier, int(v.version)}),
                      (std::vector<int>{want.frameworkType, want.supplier, int(want.version)}));
            // White balance: store and restore are the seventh and eighth
            // entries after the handle; focus: version after query.
            EXPECT_EQ(w2[1 + 7], fn(auto_white_balance_store));
            EXPECT_EQ(w2[1 + 8], fn(auto_white_balance_restore));
            EXPECT_EQ(w3[1 + 9], fn(auto_focus_query_entry));
            EXPECT_EQ(w3[1 + 10], fn(auto_focus_version));
        }
        con = b.console();
    });
    // Each connection's version line, in the order of the connections.
    const char* lines[] = {"STAT: Framework Type 0, Supplier 0, Version 1000\r\n",
                           "STAT: Framework Type 1, Supplier 0, Version 1000\r\n",
                           "STAT: Framework Type 2, Supplier 0, Version 1000\r\n",
                           "STAT: Framework Type 3, Supplier 0, Version 2710\r\n",
                           "STAT: Framework Type 3, Supplier 0, Version 2710\r\n"};
    // Each search starts where the last match left off, so the lines must appear in this order,
    // though other output may stand between them.
    size_t at = 0;
    for (const char* l : lines) {
        at = con.find(l, at);
        ASSERT_NE(at, std::string::npos) << l;
        // Steps past the start of the match. The effects and scenes lines are identical, and
        // without this step the fifth search would find the fourth line again.
        ++at;
    }
}

TEST(Connection, ANullTableIsRefusedByEveryConnectAndDisconnect) {
    fwtest::Board b;
    std::vector<int32_t> r;
    b.run([&] {
        trace_on();
        // The connects get a valid name, which leaves the null table as the one thing to refuse.
        // Results are collected here and checked after the run.
        r = {connect_auto_exposure(nullptr, "dummy"), connect_auto_white_balance(nullptr, "dummy"),
             connect_auto_focus(nullptr, "dummy"),    connect_effects(nullptr, "dummy"),
             connect_scenes(nullptr, "dummy"),        disconnect_auto_exposure(nullptr),
             disconnect_auto_white_balance(nullptr),  disconnect_auto_focus(nullptr),
             disconnect_effects(nullptr),             disconnect_scenes(nullptr),
             mng_connect_algorithms(nullptr),         mng_disconnect_algorithms(nullptr)};
    });
    // Five connects, five disconnects and the two manager calls make twelve results. The vector
    // comparison also fails if the run ended before filling r.
    EXPECT_EQ(r, std::vector<int32_t>(12, -1));
    EXPECT_NE(b.console().find("STAT: NULL pointer "), std::string::npos);
    EXPECT_NE(b.console().find("MGR : NULL pointer "), std::string::npos);
}

// A context whose tables are all filled with a marker.
void mark_tables(Cam3AManagerContext* m) {
    // The whole plug-in is filled, including the reserved word and the handle, so later checks can
    // tell a kept handle from a cleared one.
    memset(&m->exposure.plugin, 0xA5, sizeof m->exposure.plugin);
    memset(&m->balance.plugin, 0xA5, sizeof m->balance.plugin);
    memset(&m->focus.plugin, 0xA5, sizeof m->focus.plugin);
    memset(&m->effects.plugin, 0xA5, sizeof m->effects.plugin);
    memset(&m->scene.plugin, 0xA5, sizeof m->scene.plugin);
}

// True when no word of the table has changed since mark_tables; a single cleared or connected word
// makes it false.
template <typename T>
bool all_marker(const T& t) {
    for (uintptr_t w : words(t))
        if (w != kMarker) return false;
    return true;
}

TEST(Connection, AnEmptyEntrySetFailsItsFamilyAndOnlyTheFamiliesBeforeItAreDisconnected) {
    fwtest::Board b;
    std::string con;
    b.run([&] {
        trace_on();
        HalManager* hal = hai_manager_create();
        Cam3AManagerContext* m = mng_create_framework(hal, "cam");
        ASSERT_NE(m, nullptr);
        // Value-initialised, so the entries in both sets are null. The hook keeps pointers to
        // these locals and must be cleared before they go out of scope.
        const Cam3AExposureEntries emptyAe{};
        const Cam3AFocusEntries emptyAf{};

        // Exposure refused: nothing disconnected, nothing written.
        mark_tables(m);
        // The hook's slots follow the connection order: exposure, balance, focus, effects, scenes.
        // A null slot leaves that family to its usual connection. Exposure comes first, so its
        // failure leaves no earlier family to undo, and the other four tables must still hold the
        // marker.
        cam3a_connect_hook = {&emptyAe, nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(mng_connect_algorithms(m), -1);
        EXPECT_TRUE(all_marker(m->exposure.plugin));
        EXPECT_TRUE(all_marker(m->balance.plugin));
        EXPECT_TRUE(all_marker(m->focus.plugin));
        EXPECT_TRUE(all_marker(m->effects.plugin));
        EXPECT_TRUE(all_marker(m->scene.plugin));
        con = b.console();
        EXPECT_NE(con.find("MGR : Unable to load AE Algorithm\r\n"), std::string::npos);

        // Focus refused: exposure and white balance connected, then
        // disconnected (entries null, handles kept); effects and scenes
        // never reached.
        mark_tables(m);
        // Focus is third in the order, so this case has two families before it to undo and two
        // after it that must stay untouched.
        cam3a_connect_hook = {nullptr, nullptr, &emptyAf, nullptr, nullptr};
        EXPECT_EQ(mng_connect_algorithms(m), -1);
        // Zero tells disconnection apart from the other outcomes: a family never reached would
        // still show the marker, and one left connected would show function addresses.
        EXPECT_EQ(words(m->exposure.plugin.entries), std::vector<uintptr_t>(9, 0));
        EXPECT_EQ(words(m->balance.plugin.entries), std::vector<uintptr_t>(9, 0));
        EXPECT_EQ(uintptr_t(m->exposure.plugin.handle), kMarker);
        EXPECT_EQ(uintptr_t(m->balance.plugin.handle), kMarker);
        // A successful focus connection clears the reserved word, as the first test shows. Here
        // even that word keeps the marker, so the empty set is refused before anything is written.
        EXPECT_TRUE(all_marker(m->focus.plugin));
        EXPECT_TRUE(all_marker(m->effects.plugin));
        EXPECT_TRUE(all_marker(m->scene.plugin));
        // The hook is global, so leaving it set would affect later connections and keep a pointer
        // to a local.
        cam3a_connect_hook = {};
        con = b.console();
        EXPECT_NE(con.find("MGR : Unable to create AF Algorithm\r\n"), std::string::npos);
        // The framework was created on top of hal, so it is destroyed first.
        mng_destroy_framework(m);
        hai_manager_destroy(hal);
    });
}

TEST(Connection, WithoutTheHookAllFiveConnectAndDisconnectionClearsEveryEntryAndKeepsTheHandles) {
    fwtest::Board b;
    b.run([&] {
        trace_on();
        Framework f;
        // Both switches are set before make, which builds the framework, so that the real exposure
        // and white balance functions are the ones found in the tables below.
        f.stubExposure = false;
        f.realBalance = true;
        ASSERT_TRUE(f.make("cam"));
        Cam3AManagerContext* m = f.m;
        EXPECT_EQ(m->exposure.plugin.entries.create, &auto_exposure_create);
        EXPECT_EQ(m->balance.plugin.entries.create, &auto_white_balance_create);
        // The manager's tests connect the stub focus family (the fixture's).
        EXPECT_EQ(m->focus.plugin.entries.create, STUB_AF_ENTRIES.create);
        EXPECT_EQ(m->effects.plugin.entries.create, &effects_create);
        EXPECT_EQ(m->scene.plugin.entries.create, &scenes_create);
        // Taken before the disconnection for comparison afterwards. They are checked to be
        // non-null first, since null handles that stayed null would not show that anything was
        // kept.
        void* handles[5] = {m->exposure.plugin.handle, m->balance.plugin.handle, m->focus.plugin.handle,
                            m->effects.plugin.handle, m->scene.plugin.handle};
        for (void* h : handles) EXPECT_NE(h, nullptr);
        ASSERT_EQ(mng_disconnect_algorithms(m), 0);
        // The expected lengths are the entry counts alone, without the reserved word and handle:
        // nine for exposure and white balance, ten for focus with its query entry, eight for
        // effects and scenes.
        EXPECT_EQ(words(m->exposure.plugin.entries), std::vector<uintptr_t>(9, 0));
        EXPECT_EQ(words(m->balance.plugin.entries), std::vector<uintptr_t>(9, 0));
        EXPECT_EQ(words(m->focus.plugin.entries), std::vector<uintptr_t>(10, 0));
        EXPECT_EQ(words(m->effects.plugin.entries), std::vector<uintptr_t>(8, 0));
        EXPECT_EQ(words(m->scene.plugin.entries), std::vector<uintptr_t>(8, 0));
        void* after[5] = {m->exposure.plugin.handle, m->balance.plugin.handle, m->focus.plugin.handle,
                          m->effects.plugin.handle, m->scene.plugin.handle};
        EXPECT_EQ(memcmp(handles, after, sizeof handles), 0);
        // The instances are still there to delete: reconnect and release.
        ASSERT_EQ(mng_connect_algorithms(m), 0);
        f.release();
    });
}

}  // namespace
