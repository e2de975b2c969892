// Diagnostics registry, control strings and log events.
#include "fake_port.h"

#include <string>
#include <vector>

using kbx_test::KbxTest;

namespace {

// The "%-SW" case below pins this down: taking the S and W bits away from D leaves exactly A.
constexpr uint32_t D = KBX_DIAGS_DEFAULT;
constexpr uint32_t E = KBX_DIAGS_ENTRY;
constexpr uint32_t X = KBX_DIAGS_EXIT;
constexpr uint32_t A = KBX_DIAGS_ASSERT;
constexpr uint32_t U4 = KBX_DIAGS_USER(4);

const char* const kLoad = "vk.thalos.utils.Load";
const char* const kServer = "vk.sdo.rcm.RcmServer";
const char* const kClient = "vk.sdo.rcm.RcmClient";

// The result is what Kbx_DiagsSetMask must return: 0 when the whole string was accepted, -1 when
// it was refused.
struct MaskCase {
    const char* control;
    int result;
    uint32_t load, server, client;  // masks after the string, from D | U4, D, D
};

}  // namespace

// Each row starts from the same three masks. In the "+LINX" row the wildcard gives all four bits
// to server and client, the second setting takes X from the client again, and the third removes U4
// from load. "=12345678" replaces the mask, so the default bits go and the eight digits leave bits
// 8 to 15.
TEST_F(KbxTest, ControlStringsSetMasks) {
    const MaskCase cases[] = {
        {"vk.thalos.utils.Load-4", 0, D, D, D},
        {"vk.thalos.utils.Load+EX", 0, D | U4 | E | X, D, D},
        {"vk.thalos.utils.Load=A", 0, A, D, D},
        {"vk.thalos.utils.Load=", 0, 0, D, D},
        {"vk.thalos.utils.Load+", 0, D | U4, D, D},
        {"vk.sdo.rcm.%+E", 0, D | U4, D | E, D | E},
        {"vk.sdo.rcm.RcmServer+E", 0, D | U4, D | E, D},
        {"vk.sdo.rcm+E", 0, D | U4, D, D},  // no wildcard: the exact name only
        {"%-SW", 0, A | U4, A, A},
        {"%=12345678", 0, 0xFF00u, 0xFF00u, 0xFF00u},
        {"vk.sdo.%+LINX;vk.sdo.rcm.RcmClient-X;vk.thalos.utils.Load-4", 0, D,
         D | KBX_DIAGS_LIFECYCLE | KBX_DIAGS_INTERNAL | KBX_DIAGS_INFO | X,
         D | KBX_DIAGS_LIFECYCLE | KBX_DIAGS_INTERNAL | KBX_DIAGS_INFO},
        {"vk.sdo.rcm.RcmServer+E;vk.sdo.rcm.RcmServer-E", 0, D | U4, D, D},  // in order
        {";;vk.thalos.utils.Load-4;", 0, D, D, D},
        {"", 0, D | U4, D, D},
        // Malformed strings change nothing, not even their good settings.
        {"vk.thalos.utils.Load-4;vk.sdo.rcm.RcmServer", -1, D | U4, D, D},
        {"vk.thalos.utils.Load-9", -1, D | U4, D, D},
        {"vk.thalos.utils.Load+e", -1, D | U4, D, D},
        {"+E", -1, D | U4, D, D},
        {"vk.%.rcm+E", -1, D | U4, D, D},
        {"vk.thalos.utils.Load - 4", -1, D | U4, D, D},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.control);
        // Settings are remembered and reach modules registered later, so without a new state one
        // row's string would leak into the next. Releasing also drops the modules, which is why
        // they are registered again.
        Kbx_StateRelease(&main_.slot);
        Kbx_DiagsId load = Kbx_DiagsRegister(kLoad, D | U4);
        Kbx_DiagsId server = Kbx_DiagsRegister(kServer, D);
        Kbx_DiagsId client = Kbx_DiagsRegister(kClient, D);
        EXPECT_EQ(Kbx_DiagsSetMask(c.control), c.result);
        EXPECT_EQ(Kbx_DiagsGetMask(load), c.load);
        EXPECT_EQ(Kbx_DiagsGetMask(server), c.server);
        EXPECT_EQ(Kbx_DiagsGetMask(client), c.client);
    }
}

TEST_F(KbxTest, ControlStringsApplyToModulesRegisteredLater) {
    Kbx_DiagsId load = Kbx_DiagsRegister(kLoad, D | U4);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.sdo.%+EX"), 0);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.sdo.rcm.RcmClient-E"), 0);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.thalos.utils.Load-4"), 0);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.thalos.utils.Load+4"), 0);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.thalos.utils.Load-4"), 0);
    // Load started at D | U4; the three toggles take the bit off, put it on and take it off again,
    // leaving D.
    EXPECT_EQ(Kbx_DiagsGetMask(load), D);

    // Settings apply in the order made: the later "-E" wins for the client.
    Kbx_DiagsId server = Kbx_DiagsRegister(kServer, D);
    Kbx_DiagsId client = Kbx_DiagsRegister(kClient, D);
    EXPECT_EQ(Kbx_DiagsGetMask(server), D | E | X);
    EXPECT_EQ(Kbx_DiagsGetMask(client), D | X);
    // Neither the "vk.sdo." wildcard nor the exact Load name matches this module, so it keeps the
    // mask it registers with.
    Kbx_DiagsId other = Kbx_DiagsRegister("vk.thalos.knl.Task", D);
    EXPECT_EQ(Kbx_DiagsGetMask(other), D);

    // A load module registered only now sees the net effect of the toggles.
    Kbx_StateRelease(&main_.slot);
    // Traced from D for a later load: +4 gives D | U4, =A4 replaces that with A | U4, +4 changes
    // nothing, -4 leaves A and +E gives A | E. Applying the "=" setting last would lose the E.
    ASSERT_EQ(Kbx_DiagsSetMask("vk.thalos.utils.Load+4"), 0);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.thalos.%=A4"), 0);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.thalos.utils.Load+4"), 0);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.thalos.utils.Load-4"), 0);
    ASSERT_EQ(Kbx_DiagsSetMask("vk.thalos.utils.Load+E"), 0);
    EXPECT_EQ(Kbx_DiagsGetMask(Kbx_DiagsRegister(kLoad, D)), A | E);
}

TEST_F(KbxTest, RegistryNamesAndIds) {
    Kbx_DiagsId server = Kbx_DiagsRegister(kServer, D);
    ASSERT_GE(server, 0);
    Kbx_DiagsSetMask("vk.sdo.rcm.RcmServer+E");
    // Registering again (a module initialised a second time) keeps the record.
    EXPECT_EQ(Kbx_DiagsRegister(kServer, D), server);
    // The second registration passed plain D, yet the E set in between is still there: the mask of
    // a known name is not reset.
    EXPECT_EQ(Kbx_DiagsGetMask(server), D | E);
    EXPECT_EQ(Kbx_DiagsLookup(kServer), server);
    EXPECT_EQ(Kbx_DiagsLookup(kClient), -1);
    EXPECT_NE(Kbx_DiagsRegister(kClient, D), server);

    // The refused characters are those with a meaning in control strings: "%" is the wildcard, ";"
    // separates settings, and "+", "-" and "=" are operators. The cast is needed because a bare
    // nullptr among the strings would leave the list without one common element type.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "vk.sdo.%", "a+b", "a;b", "a=b", "a-b"})
        EXPECT_EQ(Kbx_DiagsRegister(bad, D), -1) << (bad ? bad : "(null)");
    // A null string is an error, unlike the empty string, which is accepted and changes nothing.
    EXPECT_EQ(Kbx_DiagsSetMask(nullptr), -1);
    // An id that names nothing reads as the default configuration.
    EXPECT_EQ(Kbx_DiagsGetMask(-1), D);
    // Only two modules are registered here, so 99 lies past the end of the table.
    EXPECT_EQ(Kbx_DiagsGetMask(99), D);
}

// Entry, exit, info and user events are off in the default mask, while error, warning and assert
// are on. Each printed line gets the module name and a newline; only the error and warning macros
// also put a severity word in front.
TEST_F(KbxTest, LogEventsPrintOnlyWhenTheirCategoryIsOn) {
    Kbx_DiagsId server = Kbx_DiagsRegister(kServer, D);
    KBX_LOG_ENTRY(server, "--> RcmServer_create: (name=0x%x, params=0x%x, hP=0x%x)", 1u, 2u, 3u);
    KBX_LOG_EXIT(server, "<-- RcmServer_create: %d", 0);
    KBX_LOG_INFO(server, "RcmServer_create: instance create: 0x%x", 0x10u);
    Kbx_Log(server, KBX_DIAGS_USER(1), "user 1");
    EXPECT_EQ(main_.console, "");

    KBX_LOG_ERROR(server, "RcmServer_create: invalid parameters");
    KBX_LOG_WARNING(server, "RcmServer_process_P: returning unprocessed message %d", 3);
    Kbx_Log(server, KBX_DIAGS_ASSERT, "A_internal");
    EXPECT_EQ(main_.console,
              "ERROR: vk.sdo.rcm.RcmServer: RcmServer_create: invalid parameters\n"
              "WARNING: vk.sdo.rcm.RcmServer: RcmServer_process_P: returning unprocessed message 3\n"
              "vk.sdo.rcm.RcmServer: A_internal\n");

    main_.console.clear();
    // The wildcard turns on entry, exit and user 1 for the server. The second setting then takes S
    // away, which silences KBX_LOG_ERROR.
    Kbx_DiagsSetMask("vk.sdo.rcm.%+EX1;vk.sdo.rcm.RcmServer-S");
    KBX_LOG_ENTRY(server, "--> RcmServer_delete: (handleP=0x%x)", 0x20u);
    KBX_LOG_EXIT(server, "<-- RcmServer_delete: %d", 0);
    Kbx_Log(server, KBX_DIAGS_USER(1), "user %d", 1);
    KBX_LOG_ERROR(server, "not printed");
    EXPECT_EQ(main_.console,
              "vk.sdo.rcm.RcmServer: --> RcmServer_delete: (handleP=0x20)\n"
              "vk.sdo.rcm.RcmServer: <-- RcmServer_delete: 0\n"
              "vk.sdo.rcm.RcmServer: user 1\n");

    // A module that never registered logs under the default configuration.
    main_.console.clear();
    // With no module behind the id there is no name to print, so the text follows the severity
    // word directly.
    KBX_LOG_ERROR(-1, "E_maxReached: All entries in use. NameServer.maxRuntimeEntries is %d", 16);
    KBX_LOG_INFO(-1, "not printed");
    EXPECT_EQ(main_.console, "ERROR: E_maxReached: All entries in use. NameServer.maxRuntimeEntries is 16\n");
}

// The same name is registered on two processors with the same starting mask, but only the first is
// given a setting. The differing masks and separate consoles show that neither registry, settings
// nor output are shared.
TEST_F(KbxTest, EachProcessorHasItsOwnRuntimeState) {
    Kbx_DiagsId load = Kbx_DiagsRegister(kLoad, D | U4);
    Kbx_DiagsSetMask("vk.thalos.utils.Load-4");

    kbx_test::FakeProc other;
    kbx_test::use_proc(&other);
    EXPECT_EQ(Kbx_DiagsLookup(kLoad), -1);
    Kbx_DiagsId otherLoad = Kbx_DiagsRegister(kLoad, D | U4);
    EXPECT_EQ(Kbx_DiagsGetMask(otherLoad), D | U4);  // the first processor's setting is not here
    KBX_LOG_ERROR(otherLoad, "on other");
    // The fixture releases only main_'s slot, so a test that brings up another processor has to
    // release that state itself.
    Kbx_StateRelease(&other.slot);

    kbx_test::use_proc(&main_);
    // Back on the first processor, its mask still has U4 removed, untouched by the registration
    // and release on the other.
    EXPECT_EQ(Kbx_DiagsGetMask(load), D);
    EXPECT_EQ(main_.console, "");
    EXPECT_EQ(other.console, "ERROR: vk.thalos.utils.Load: on other\n");
}
