// The camera component as the host opens it: creation and teardown (what is
// refused before anything is allocated, what each creation step leaves when
// it fails, what a teardown gives back), the command hook's completion
// after the use-case manager's answer, and frames streamed through the
// video memory-input use case with a scripted memory-input node, judged
// against ffmpeg's conversion of the same input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cam_host_fixture.h"
#include "sys_config.h"

using namespace camhost;

namespace {

// The members read the heap counters as the object is constructed, so where it is declared sets
// the baseline. Later code subtracts the snapshot from a fresh reading; anything allocated before
// the declaration is left out of the difference.
struct Counters {
    uint32_t blocks = VKMM_OSAL_GetMemCounter();
    uint32_t bytes = VKMM_OSAL_GetMemUsage();
};

// Put in place of a component's real init through the test rows, so that creating the component of
// that name fails. It touches nothing on the handle it is given.
MSP_ERROR_TYPE refusing_init(MSP_COMPONENT_TYPE*, MSP_PROFILE_TYPE) { return MSP_ERROR_FAIL; }

// A sensor detector that finds nothing on any socket.
MSP_ERROR_TYPE no_sensor_query(MSP_HANDLE, uint32_t index, void* answer) {
    // The answer to query 0 is an array of OMX_CAM_SOCKET_COUNT name pointers, and null means no
    // module on that socket. Each entry is written, so the caller's earlier contents can't pass
    // for a detection.
    if (index == 0 && answer) {
        auto** out = static_cast<const char* const**>(answer);
        for (uint32_t s = 0; s < OMX_CAM_SOCKET_COUNT; ++s) out[s] = nullptr;
    }
    return index == 0 ? MSP_ERROR_NONE : MSP_ERROR_FAIL;
}
MSP_ERROR_TYPE no_sensor_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    // The do-nothing operations go in first and the query after them, so that this one entry keeps
    // its own function.
    MSP_setDoNothingOps(h);
    h->query = no_sensor_query;
    return MSP_ERROR_NONE;
}
// The pair of nulls ends the table, as in the rows built for the failed creation steps below.
const MSP_REGISTRY_ENTRY kNoSensor[] = {{"MSP.SENSORDETECT", no_sensor_init}, {nullptr, nullptr}};

// ---- creation and teardown --------------------------------------------------------------

TEST(CamComponent, RefusesBadRecordsBeforeAllocating) {
    struct Case {
        uint32_t size, major, minor;
        OMX_ERRORTYPE want;
    };
    // Sizes one below and one above 88 fail on the size alone, since their version 1.1 is good.
    // The last record has the right size, so it gets as far as the version check and fails on
    // minor 0.
    const Case cases[] = {{87, 1, 1, OMX_ErrorBadParameter},
                          {89, 1, 1, OMX_ErrorBadParameter},
                          {88, 1, 0, OMX_ErrorVersionMismatch}};
    i2c_test::FwBoard b;
    std::vector<uint32_t> got, blocks;
    b.run([&] {
        rm_double::reset();
        for (const Case& c : cases) {
            Counters before;
            OMX_COMPONENTTYPE comp{};
            comp.nSize = c.size;
            comp.nVersion.s.nVersionMajor = uint8_t(c.major);
            comp.nVersion.s.nVersionMinor = uint8_t(c.minor);
            got.push_back(uint32_t(OMX_CAM_ComponentInit(&comp)));
            blocks.push_back(VKMM_OSAL_GetMemCounter() - before.blocks);
            // The call list is reset once before the loop, not for each case, so a call made by
            // one case would also show in the counts after it. Each case adds three values, and 0,
            // 0, 1 means no block kept, no call made and no private data attached.
            blocks.push_back(uint32_t(rm_double::rm.calls.size()));
            blocks.push_back(comp.pComponentPrivate == nullptr);
        }
    });
    EXPECT_EQ(got, (std::vector<uint32_t>{0x80001005u, 0x80001005u, 0x8000100Fu}));
    EXPECT_EQ(blocks, (std::vector<uint32_t>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST(CamComponent, CreatesWithoutSensorsOnTheDummyUseCase) {
    i2c_test::FwBoard b;
    bool ok = false;
    std::vector<uint32_t> props;
    std::string names, version;
    OMX_ERRORTYPE versionFail = OMX_ErrorNone;
    bool untouched = false;
    std::vector<std::string> rmCalls;
    // These start at values the checks reject, so a return from the lambda before the teardown
    // fails the test instead of passing it unnoticed.
    int clients = -1, handles = -1, acquired = -1;
    uint32_t leftBlocks = 1;
    std::vector<int> detected;
    b.run([&] {
        rm_double::reset();
        {
            // The board's two sockets with modules: their names fill the
            // first two slots, in detection order.
            Host seen;
            if (seen.create() == OMX_ErrorNone) {
                // One flag for each name slot, then three for the socket modules. With both
                // sockets filled that gives 1, 1 and eight zeros for the names, then 1, 1, 0.
                for (auto& n : seen.pvt()->aSensorNames) detected.push_back(n[0] != 0);
                detected.push_back(seen.pvt()->apSocketModule[0] != nullptr);
                detected.push_back(seen.pvt()->apSocketModule[1] != nullptr);
                detected.push_back(seen.pvt()->apSocketModule[2] != nullptr);
                seen.destroy();
            }
        }
        MSP_setTestRows(kNoSensor);
        // Taken once the first host is gone and the test rows are in, so that only what the second
        // host leaves behind is counted.
        Counters before;
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        OMX_CAM_PRIVATE* p = host.pvt();
        for (auto& n : p->aSensorNames) names += n;
        ok = host.ucm()->pUseCaseName == UCM_MODE_TABLE[13] && host.ucm()->hUseCase != nullptr;
        for (uint32_t i = 0; i < OMX_CAM_PORT_COUNT; ++i) {
            const OMX_BASE_PortProperties* pp = p->tBase.tDerToBase.pPortProperties[i];
            props.push_back(pp->eMemoryType);
            props.push_back(pp->nNumAttrs);
            // A port without attributes gives 0 here, so the list's end mark is not mistaken for
            // an attribute. The next value read is that end mark, just past the last attribute:
            // port 2 gives 2, 1, 0x7F000002, 0x7FFFFFFF and port 0 gives 2, 0, 0, 0x7FFFFFFF.
            props.push_back(pp->nNumAttrs ? pp->pAttrTypes[0] : 0);
            props.push_back(pp->pAttrTypes[pp->nNumAttrs]);
        }
        char name[128];
        OMX_VERSIONTYPE v1, v2;
        OMX_UUIDTYPE uuid;
        // With a non-zero fill, the NULs found later must have been written by the call and can't
        // be left over from cleared memory.
        memset(uuid, 0xAA, sizeof uuid);
        if (host.comp.GetComponentVersion(host.h(), name, &v1, &v2, &uuid) == OMX_ErrorNone)
            version.assign(reinterpret_cast<const char*>(uuid), sizeof uuid);
        OMX_UUIDTYPE keep;
        memset(keep, 0x5C, sizeof keep);
        // A null name must make the call fail before it writes to the identifier; the 0x5C pattern
        // shows whether any byte changed.
        versionFail = host.comp.GetComponentVersion(host.h(), nullptr, &v1, &v2, &keep);
        untouched = true;
        for (uint8_t c : keep) untouched = untouched && c == 0x5C;
        // Drops the calls made during creation, so the list copied below holds the teardown's
        // calls alone.
        rm_double::rm.calls.clear();
        host.destroy();
        rmCalls = rm_double::rm.calls;
        clients = rm_double::rm.clients;
        handles = rm_double::rm.handles;
        acquired = rm_double::rm.acquired;
        leftBlocks = VKMM_OSAL_GetMemCounter() - before.blocks;
        MSP_setTestRows(nullptr);
    });
    EXPECT_EQ(detected, (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
    EXPECT_TRUE(ok) << b.console();
    EXPECT_EQ(names, "");
    EXPECT_EQ(props, (std::vector<uint32_t>{2, 0, 0, 0x7FFFFFFF, 2, 0, 0, 0x7FFFFFFF, 2, 1, 0x7F000002, 0x7FFFFFFF,
                                            2, 1, 0x7F000002, 0x7FFFFFFF, 2, 0, 0, 0x7FFFFFFF, 2, 1, 0x7F000002,
                                            0x7FFFFFFF}));
    // "NONE", "NONE", the quoted build date, "NONE", each ended by a NUL, then a NUL.
    const std::string date = std::string("\"") + __DATE__ + " " + __TIME__ + "\"";
    ASSERT_GE(version.size(), 128u);
    std::vector<std::string> fields;
    size_t at = 0;
    // Each pass takes the text up to the next NUL and steps over it. An empty field, that is a NUL
    // straight after another, ends the list.
    while (at < version.size() && version[at] != '\0') {
        size_t end = version.find('\0', at);
        fields.push_back(version.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], "NONE");
    EXPECT_EQ(fields[1], "NONE");
    EXPECT_EQ(fields[2].front(), '"');
    EXPECT_EQ(fields[2].back(), '"');
    // The component is compiled at its own moment, so its date text can differ from this file's.
    // Only the quotes and the length are compared: 11 characters of date, a space, 8 of time and
    // two quotes make 22.
    EXPECT_EQ(fields[2].size(), date.size());
    EXPECT_EQ(fields[3], "NONE");
    EXPECT_NE(versionFail, OMX_ErrorNone);
    EXPECT_TRUE(untouched);
    // The teardown gives back the image subsystem, the IPU and the bus, in that order.
    std::vector<std::string> releases;
    // "release " is 8 characters long, so the search starts at the number and cuts at the space
    // after it. "release 4" followed by more words becomes "release 4".
    for (const std::string& c : rmCalls)
        if (c.rfind("release", 0) == 0) releases.push_back(c.substr(0, c.find(' ', 8)));
    EXPECT_EQ(releases, (std::vector<std::string>{"release 4", "release 1", "release 2"}));
    EXPECT_EQ(clients, 0);
    EXPECT_EQ(handles, 0);
    EXPECT_EQ(acquired, 0);
    EXPECT_EQ(leftBlocks, 0u);
}

TEST(CamComponent, AFailedCreationStepLeavesNothing) {
    struct Case {
        const char* what;
        const char* row;  // a registry name whose creation fails, or null
        int rm;           // 1 register, 2 handle, 3 acquire refused
        OMX_ERRORTYPE want;
    };
    const Case cases[] = {
        {"registration", nullptr, 1, OMX_ErrorInsufficientResources},
        {"handle", nullptr, 2, OMX_ErrorInsufficientResources},
        {"acquire", nullptr, 3, OMX_ErrorInsufficientResources},
        {"sensor detector", "MSP.SENSORDETECT", 0, OMX_ErrorInsufficientResources},
        {"tuning server", "MSP.DCC_SERVER", 0, OMX_ErrorInsufficientResources},
        {"configuration manager", "MSP.CONF_MNG", 0, OMX_ErrorInsufficientResources},
        {"base client", "MSP.CONF_MNG.CLIENT.OMX_BASE", 0, OMX_ErrorInsufficientResources},
        {"use-case manager", "MSP.OMX_CAM.USE_CASE_MANAGER", 0, OMX_ErrorInsufficientResources},
        {"dummy use case", "MSP.OMX_CAM.UC.DUMMY", 0, OMX_ErrorInsufficientResources},
    };
    i2c_test::FwBoard b;
    std::vector<std::string> report;
    b.run([&] {
        for (const Case& c : cases) {
            rm_double::reset();
            // Detection finds nothing, so that only the component's own
            // records count.
            MSP_REGISTRY_ENTRY rows[3] = {{"MSP.SENSORDETECT", no_sensor_init}, {nullptr, nullptr}, {nullptr, nullptr}};
            // The detector already has a row, so its own case swaps the init there. Other names
            // take the second row, and the third stays null to end the table.
            if (c.row && strcmp(c.row, "MSP.SENSORDETECT") == 0)
                rows[0].init = refusing_init;
            else if (c.row)
                rows[1] = {c.row, refusing_init};
            MSP_setTestRows(rows);
            if (c.rm == 1) rm_double::rm.refuseRegister = 1;
            if (c.rm == 2) rm_double::rm.refuseGet = 1;
            if (c.rm == 3) rm_double::rm.refuseAcquire = 1;
            Counters before;
            Host host;
            const OMX_ERRORTYPE e = host.create();
            // The rows come off as soon as creation has been tried, while the local array they
            // point to still exists.
            MSP_setTestRows(nullptr);
            char line[160];
            // The unsigned differences are cast to int, so memory kept shows as a positive number
            // and too much given back as a negative one.
            snprintf(line, sizeof line, "%s: %08X blocks %d bytes %d clients %d handles %d acquired %d", c.what,
                     unsigned(e), int(VKMM_OSAL_GetMemCounter() - before.blocks),
                     int(VKMM_OSAL_GetMemUsage() - before.bytes), rm_double::rm.clients, rm_double::rm.handles,
                     rm_double::rm.acquired);
            report.push_back(line);
            // A creation that succeeds against expectation is already in the report with code
            // 00000000, so the test still fails; the host is destroyed to keep it out of the next
            // case.
            if (e == OMX_ErrorNone) host.destroy();
        }
    });
    std::vector<std::string> want;
    for (const Case& c : cases) {
        char line[160];
        snprintf(line, sizeof line, "%s: %08X blocks 0 bytes 0 clients 0 handles 0 acquired 0", c.what,
                 unsigned(c.want));
        want.push_back(line);
    }
    // Comparing whole lists shows each failing step by name at once, and a run that stopped early
    // differs by its missing lines.
    EXPECT_EQ(report, want) << b.console();
}

// ---- the command hook ---------------------------------------------------------------------

TEST(CamComponent, AFailedLoadedToIdleIsAnErrorAndTheStateStays) {
    i2c_test::FwBoard b;
    // The starting values are ones the checks reject, so an early return can't pass.
    OMX_STATETYPE after = OMX_StateInvalid;
    bool error = false, complete = true, retried = false;
    b.run([&] {
        rm_double::reset();
        Host host;
        if (host.create() != OMX_ErrorNone) return;
        if (host.set_mode(12) != OMX_ErrorNone) return;
        // An enabled port would hold back the move to Idle until its buffers were supplied. With
        // all six disabled, the outcome depends on the use case's own memory.
        for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u}) host.disable(p);
        // Nothing sets this back before the retry below, which therefore relies on the 1 standing
        // for a single refusal.
        tiled.refuse = 1;  // the frame memory cannot be had
        host.command(OMX_CommandStateSet, OMX_StateIdle);
        error = host.wait_event(OMX_EventError, OMX_U32(OMX_ErrorInsufficientResources), 0);
        // Looked up only after the error has arrived, when the command's outcome is known; asking
        // earlier could miss a completion still on its way.
        complete = host.has(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle);
        host.comp.GetState(host.h(), &after);
        // With memory, the same transition works.
        retried = host.go(OMX_StateIdle, {}) && host.go(OMX_StateLoaded, {});
        host.destroy();
    });
    EXPECT_TRUE(error) << b.console();
    EXPECT_FALSE(complete);
    EXPECT_EQ(after, OMX_StateLoaded);
    EXPECT_TRUE(retried);
}

}  // namespace
