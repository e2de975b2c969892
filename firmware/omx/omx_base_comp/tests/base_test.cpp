// Initialisation, the buffer calls, and parameters and configuration of the
// base.
#include <gtest/gtest.h>

#include <cstring>

#include "fw_test.h"
#include "test_component.h"
#include "vkmm_osal.h"

namespace {

using tc::Comp;

// GoogleTest builds a new fixture for each test, so no test sees the board of another.
class Base : public ::testing::Test {
protected:
    // An ASSERT inside fn leaves just that function, skipping the rest of its body including
    // tc::destroy. The ASSERT here returns from run, not from the test that called it.
    void run(const std::function<void()>& fn) { ASSERT_TRUE(board.run(fn)); }
    fwtest::Board board;
};

// Reads as major 1, minor 1, revision 2, step 0 from the lowest byte up. record() stamps it on the
// records the tests pass in, and the base compares at least the minor number.
OMX_VERSIONTYPE v1120() {
    OMX_VERSIONTYPE v;
    v.nVersion = 0x00020101;
    return v;
}

// ---- initialisation --------------------------------------------------------------

TEST_F(Base, InitRefusesMissingStackAndPrivateLeavingNothing) {
    run([] {
        // Taken before the refused calls, so a block they failed to release would show up as a
        // difference.
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        tc::Options o;
        o.nStackSize = 0;
        OMX_ERRORTYPE e = OMX_ErrorNone;
        EXPECT_EQ(tc::create(o, &e), nullptr);
        EXPECT_EQ(e, OMX_ErrorBadParameter);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks) << "everything the base made is released";

        // A zeroed handle has no private structure. That ComponentDeInit is still null afterwards
        // shows the check comes before the function pointers are installed.
        OMX_COMPONENTTYPE bare = {};
        EXPECT_EQ(OMX_BASE_ComponentInit(&bare), OMX_ErrorBadParameter);
        EXPECT_EQ(bare.ComponentDeInit, nullptr) << "nothing was installed";
        EXPECT_EQ(OMX_BASE_ComponentInit(nullptr), OMX_ErrorBadParameter);
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
    });
}

// With three ports starting at 2, array slots 0 to 2 stand for the public indexes 2 to 4: slot 1
// must report 3. Mixing the two countings is an easy mistake in this code.
TEST_F(Base, InitLeavesLoadedPortsWithSizesVersionsAndIndexes) {
    run([] {
        tc::Options o;
        o.nPorts = 3;
        o.nMinStartPortIndex = 2;
        Comp* c = tc::create(o);
        ASSERT_NE(c, nullptr);
        OMX_STATETYPE s = OMX_StateInvalid;
        EXPECT_EQ(OMX_GetState(c->h(), &s), OMX_ErrorNone);
        EXPECT_EQ(s, OMX_StateLoaded);
        // With no transition under way, tNewState holds OMX_StateMax, which is not a state a
        // component can be in.
        EXPECT_EQ(c->pvt->tNewState, OMX_StateMax);
        for (OMX_U32 i = 0; i < 3; ++i) {
            // The entries point into the ports themselves. Other tests rely on this when they
            // change a port by writing through pPortdefs.
            EXPECT_EQ(c->pvt->pPortdefs[i], &c->port(i)->sPortDef);
            // Sizes are written as numbers, not sizeof, so a change in the record's layout makes
            // the test fail.
            EXPECT_EQ(c->pvt->pPortdefs[i]->nSize, 96u);
            EXPECT_EQ(c->pvt->pPortdefs[i]->nVersion.nVersion, 0x00020101u);
            EXPECT_EQ(c->port(i)->tRefCountNotify.nPortIndex, 2 + i);
            EXPECT_EQ(c->port(i)->tRefCountNotify.nSize, 24u);
            EXPECT_EQ(c->pvt->pBufPreAnnouncePerPort[i]->nPortIndex, 2 + i);
            EXPECT_EQ(c->pvt->pBufPreAnnouncePerPort[i]->bEnabled, OMX_TRUE);
            EXPECT_EQ(c->port(i)->nFlags, OMX_BASE_PORT_FLAG_DEFAULT);
            EXPECT_EQ(c->port(i)->hDIO, nullptr);
        }
        EXPECT_EQ(OMX_GetState(c->h(), nullptr), OMX_ErrorBadParameter);
        OMX_INDEXTYPE idx;
        EXPECT_EQ(OMX_GetExtensionIndex(c->h(), const_cast<char*>("OMX.VK.X"), &idx), OMX_ErrorNotImplemented);
        tc::destroy(c);
    });
}

// Insist on an input port gives input supply, prefer on an output port gives output supply, and
// avoid gives unspecified. The value 5 is no known preference: the call reports an error, yet the
// other ports are mapped.
TEST_F(Base, SetCallbacksMapsPreferencesAndReportsAnUnknownOne) {
    run([] {
        tc::Options o;
        o.nPorts = 4;
        o.eDir[0] = OMX_DirInput;
        o.eDir[1] = OMX_DirOutput;
        o.eDir[2] = OMX_DirInput;
        Comp* c = tc::create(o);
        const OMX_U8 pref[4] = {OMX_BASE_SUPPLIER_PREF_INSIST, OMX_BASE_SUPPLIER_PREF_PREFER,
                                OMX_BASE_SUPPLIER_PREF_AVOID, 5};
        for (int i = 0; i < 4; ++i) c->pvt->tDerToBase.pPortProperties[i]->eSupplierPref = pref[i];
        // Set to something other than unspecified, so that a port left alone can be told from one
        // that was reset.
        c->port(3)->eSupplier = OMX_BufferSupplyOutput;
        // A copy of the callbacks already installed, so the call gets a valid set.
        OMX_CALLBACKTYPE cb = c->pvt->pBaseComInt->tCbInfo;
        int app = 0;
        EXPECT_EQ(OMX_BASE_SetCallbacks(c->h(), &cb, &app), OMX_ErrorUndefined);
        // The application pointer is stored even though the call returned an error, so a caller
        // must not take the error to mean that nothing changed.
        EXPECT_EQ(c->handle.pApplicationPrivate, &app);
        EXPECT_EQ(c->port(0)->eSupplier, OMX_BufferSupplyInput);
        EXPECT_EQ(c->port(1)->eSupplier, OMX_BufferSupplyOutput);
        EXPECT_EQ(c->port(2)->eSupplier, OMX_BufferSupplyUnspecified);
        EXPECT_EQ(c->port(3)->eSupplier, OMX_BufferSupplyOutput) << "left as it was";
        EXPECT_EQ(OMX_BASE_SetCallbacks(c->h(), nullptr, &app), OMX_ErrorBadParameter);
        tc::destroy(c);
    });
}

// The name is copied as a block of 128 bytes, whatever its length, so a caller must provide that
// much room. The UUID is not written, and a caller cannot rely on its content.
TEST_F(Base, GetComponentVersionCopies128BytesAndLeavesTheUuid) {
    run([] {
        Comp* c = tc::create({});
        char name[128];
        memset(name, 'x', sizeof name);
        OMX_VERSIONTYPE comp, ilVersion;
        OMX_UUIDTYPE uuid;
        memset(uuid, 0x5A, sizeof uuid);
        // The name ends at byte 21. Had the copy stopped at the terminator, byte 127 would still
        // hold the x from the fill above; finding q there proves the full copy.
        memset(c->pvt->tDerToBase.cComponentName + 100, 'q', 28);  // bytes after the terminator
        ASSERT_EQ(OMX_GetComponentVersion(c->h(), name, &comp, &ilVersion, &uuid), OMX_ErrorNone);
        EXPECT_STREQ(name, "OMX.VK.TEST.COMPONENT");
        EXPECT_EQ(name[127], 'q');
        EXPECT_EQ(comp.nVersion, 0x00000101u);
        EXPECT_EQ(ilVersion.nVersion, 0x00020101u);
        EXPECT_EQ(uuid[0], 0x5A);
        EXPECT_EQ(OMX_GetComponentVersion(c->h(), nullptr, &comp, &ilVersion, &uuid), OMX_ErrorBadParameter);
        tc::destroy(c);
    });
}

// Runs without the board, since the markers need no component. Both return 0.
TEST_F(Base, ProfileMarkersDoNothing) {
    EXPECT_EQ(OMX_PROFILE_Begin("decode", 1), 0u);
    EXPECT_EQ(OMX_PROFILE_End("decode", 1), 0u);
}

// ---- buffer calls ------------------------------------------------------------------

TEST_F(Base, UseBufferNeedsTheIdleTransitionOrAPendingEnable) {
    run([] {
        Comp* c = tc::create({});
        // Still in Loaded with no command given, so buffers are refused.
        EXPECT_EQ(c->use_one(0), OMX_ErrorIncorrectStateOperation);
        // The command stays under way until the ports are populated, and buffers are accepted
        // during that time. The completion event is therefore awaited at the end of the test, not
        // here.
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        // The pre-announced size, address and alignment are checked now.
        OMX_BUFFERHEADERTYPE* b = nullptr;
        // The port asks for 64 bytes, so 16 are too few. The call after it has the right size but
        // no address.
        OMX_U8 small[16];
        EXPECT_EQ(OMX_UseBuffer(c->h(), &b, 0, nullptr, 16, small), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_UseBuffer(c->h(), &b, 0, nullptr, 64, nullptr), OMX_ErrorBadParameter);
        c->pvt->pPortdefs[0]->nBufferAlignment = 32;
        // The array is larger than a buffer so that mem + 4 breaks the alignment of 32 while its
        // 64 bytes still end at byte 68, inside the array.
        alignas(32) OMX_U8 mem[96];
        EXPECT_EQ(OMX_UseBuffer(c->h(), &b, 0, nullptr, 64, mem + 4), OMX_ErrorBadParameter);
        // The base uses the caller's memory as it is: the header must carry the same buffer
        // address and private pointer, with no copy in between.
        ASSERT_EQ(OMX_UseBuffer(c->h(), &b, 0, &mem, 64, mem), OMX_ErrorNone);
        EXPECT_EQ(b->pBuffer, mem);
        EXPECT_EQ(b->pAppPrivate, &mem);
        EXPECT_EQ(b->nAllocLen, 64u);
        EXPECT_EQ(b->nInputPortIndex, 0u);
        // Marks the direction this header does not serve. OMX_EmptyThisBuffer on an output header
        // fails with a bad port index for the same reason.
        EXPECT_EQ(b->nOutputPortIndex, 0xFFFFFFFEu);
        EXPECT_EQ(b->nSize, 80u);
        EXPECT_EQ(static_cast<OMX_VK_PLATFORMPRIVATE*>(b->pPlatformPrivate)->bInputAccessFlag, 1u);
        EXPECT_EQ(c->port(0)->nFlags & OMX_BASE_PORT_FLAG_USEBUFFER, OMX_BASE_PORT_FLAG_USEBUFFER);
        // This header was made without use_one, so it has to be entered in the component's list by
        // hand.
        c->headers[0].push_back(b);
        // An alignment of 0 turns the check off again for the buffer that use_one brings.
        c->pvt->pPortdefs[0]->nBufferAlignment = 0;
        // This is the second buffer and it fills the port, so a third is refused even though the
        // transition is still under way.
        EXPECT_EQ(c->use_one(0), OMX_ErrorNone);
        EXPECT_TRUE(c->port(0)->sPortDef.bPopulated);
        EXPECT_EQ(c->use_one(0), OMX_ErrorBadParameter) << "a populated port";
        // Idle is reached only now: port 0 was full already, but port 1 had to be populated as
        // well.
        c->use_all(1);
        EXPECT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        tc::destroy(c);
    });
}

TEST_F(Base, PortIndexesFromTheFirstPort) {
    run([] {
        tc::Options o;
        o.nMinStartPortIndex = 2;
        Comp* c = tc::create(o);
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        OMX_BUFFERHEADERTYPE* b = nullptr;
        OMX_U8 mem[64];
        // The ports are 2 and 3, so 1 and 4 are the nearest indexes outside on either side.
        for (OMX_U32 bad : {1u, 4u}) {
            EXPECT_EQ(OMX_UseBuffer(c->h(), &b, bad, nullptr, 64, mem), OMX_ErrorBadPortIndex) << bad;
            EXPECT_EQ(OMX_AllocateBuffer(c->h(), &b, bad, nullptr, 64), OMX_ErrorBadPortIndex) << bad;
            // The version is left at zero, which would be a mismatch. Getting the port error
            // instead shows that the index is checked before the version.
            OMX_BUFFERHEADERTYPE any = {};
            any.nSize = sizeof any;
            EXPECT_EQ(OMX_FreeBuffer(c->h(), bad, &any), OMX_ErrorBadPortIndex) << bad;
        }
        EXPECT_EQ(c->use_all(2), OMX_ErrorNone);
        // The public index 3 is array slot 1, hence headers[1]. The header itself carries the
        // public index.
        ASSERT_EQ(OMX_AllocateBuffer(c->h(), &b, 3, nullptr, 64), OMX_ErrorNone);
        EXPECT_EQ(b->nOutputPortIndex, 3u);
        c->headers[1].push_back(b);
        ASSERT_EQ(OMX_AllocateBuffer(c->h(), &b, 3, nullptr, 64), OMX_ErrorNone);
        c->headers[1].push_back(b);
        EXPECT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        ASSERT_TRUE(c->go(OMX_StateLoaded));
        // Going back to Loaded released the data I/O, so a later populating has to create it anew.
        EXPECT_EQ(c->port(0)->hDIO, nullptr);
        EXPECT_EQ(c->port(1)->hDIO, nullptr);
        tc::destroy(c);
    });
}

// Each step changes one thing in a header and puts it back when the same header is needed again,
// so an error can be traced to one check.
TEST_F(Base, BufferHandOverChecks) {
    run([] {
        Comp* c = tc::create({});
        ASSERT_TRUE(c->go(OMX_StateIdle));
        OMX_BUFFERHEADERTYPE* in = c->headers[0][0];
        OMX_BUFFERHEADERTYPE* out = c->headers[1][0];
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), in), OMX_ErrorIncorrectStateOperation) << "Idle, nothing under way";
        ASSERT_TRUE(c->go(OMX_StateExecuting));
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), out), OMX_ErrorBadPortIndex) << "an output header has no input index";
        // A copy is altered, so the real header stays usable. Index 1 exists but belongs to an
        // output port, which gives a different error from an index that does not exist.
        OMX_BUFFERHEADERTYPE wrongDir = *out;
        wrongDir.nInputPortIndex = 1;
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), &wrongDir), OMX_ErrorIncorrectStateOperation);
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), nullptr), OMX_ErrorBadParameter);
        in->nFilledLen = 65;
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), in), OMX_ErrorBadParameter) << "more filled than allocated";
        // Each value fits by itself, but 60 + 10 = 70 exceeds the 64 bytes allocated. The check
        // has to be on the sum.
        in->nFilledLen = 10;
        in->nOffset = 60;
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), in), OMX_ErrorBadParameter);
        in->nOffset = 0;
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), in), OMX_ErrorNone);
        OMX_BUFFERHEADERTYPE noData = *out;
        noData.pBuffer = nullptr;
        EXPECT_EQ(OMX_FillThisBuffer(c->h(), &noData), OMX_ErrorBadParameter);
        // Identical to a real header in content, so the refusal shows that a header is recognised
        // by its address.
        OMX_BUFFERHEADERTYPE foreign = *out;
        EXPECT_EQ(OMX_FillThisBuffer(c->h(), &foreign), OMX_ErrorBadParameter) << "not one of the port's headers";
        EXPECT_EQ(OMX_FillThisBuffer(c->h(), out), OMX_ErrorNone);
        tc::destroy(c);
    });
}

// FreeBuffer outside a depopulating transition still counts the buffer down
// and tells the client the port is unpopulated.
TEST_F(Base, FreeBufferChecksAndTheUnpopulatedError) {
    // Executing with no disable under way is the case wanted here: nothing has asked for the port
    // to be emptied.
    run([] {
        Comp* c = tc::create({});
        ASSERT_TRUE(c->go(OMX_StateIdle));
        ASSERT_TRUE(c->go(OMX_StateExecuting));
        OMX_BUFFERHEADERTYPE* b = c->headers[1][0];
        // 4 less than the header's real size of 80. The right value is restored before the version
        // check, so that each error is seen alone.
        b->nSize = 76;
        EXPECT_EQ(OMX_FreeBuffer(c->h(), 1, b), OMX_ErrorBadParameter);
        b->nSize = 80;
        b->nVersion.s.nVersionMinor = 0;
        EXPECT_EQ(OMX_FreeBuffer(c->h(), 1, b), OMX_ErrorVersionMismatch);
        b->nVersion.s.nVersionMinor = 1;
        EXPECT_EQ(OMX_FreeBuffer(c->h(), 1, b), OMX_ErrorNone);
        ASSERT_FALSE(c->events.empty());
        // The return value was OMX_ErrorNone, so this event is the client's sole sign that the
        // port lost a buffer it still needed. nData2 carries the port index.
        const tc::Event& e = c->events.back();
        EXPECT_EQ(e.eEvent, OMX_EventError);
        EXPECT_EQ(e.nData1, (OMX_U32)OMX_ErrorPortUnpopulated);
        EXPECT_EQ(e.nData2, 1u);
        EXPECT_STREQ(static_cast<const char*>(e.pEventData), " PortUnpopulated ");
        // One of two buffers is left, which is enough to clear bPopulated.
        EXPECT_EQ(c->port(1)->nBufferCnt, 1u);
        EXPECT_FALSE(c->port(1)->sPortDef.bPopulated);
        // The header has been freed, so it must leave the list before the component is destroyed,
        // or it could be used again there.
        c->headers[1].erase(c->headers[1].begin());
        tc::destroy(c);
    });
}

// ---- parameters and configuration ----------------------------------------------------------

template <typename T>
T record(OMX_U32 nPortIndex = 0) {
    T t;
    memset(&t, 0, sizeof t);
    t.nSize = sizeof t;
    t.nVersion = v1120();
    // Some records, such as OMX_PORT_PARAM_TYPE, have no port index. The test is made at compile
    // time, so the assignment is left out for those and nPortIndex is ignored.
    if constexpr (requires { t.nPortIndex; }) t.nPortIndex = nPortIndex;
    return t;
}

TEST_F(Base, DomainCountsAndPriorityManagement) {
    run([] {
        Comp* c = tc::create({});
        // The component keeps a pointer to this local record, so the record must live until
        // tc::destroy.
        OMX_PORT_PARAM_TYPE video = {16, v1120(), 2, 0};
        c->pvt->tDerToBase.pVideoPortParams = &video;
        auto p = record<OMX_PORT_PARAM_TYPE>();
        // A value that is plainly wrong, so that the zeros read back must have been written by the
        // call. No image record was supplied, which counts as no ports.
        p.nPorts = 9;
        ASSERT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamImageInit, &p), OMX_ErrorNone);
        EXPECT_EQ(p.nPorts, 0u);
        EXPECT_EQ(p.nStartPortNumber, 0u);
        EXPECT_EQ(p.nSize, 16u);
        EXPECT_EQ(p.nVersion.nVersion, 0x00020101u);
        ASSERT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamVideoInit, &p), OMX_ErrorNone);
        EXPECT_EQ(p.nPorts, 2u);
        // A successful set does not mean a stored value: the domain counts are fixed by the
        // component, and the record still says 2.
        p.nPorts = 5;
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamVideoInit, &p), OMX_ErrorNone);
        EXPECT_EQ(video.nPorts, 2u) << "accepted, nothing stored";

        // Unlike the domain counts, the priority is really stored, so a read into a new record
        // gives back 3 and 9.
        auto prio = record<OMX_PRIORITYMGMTTYPE>();
        prio.nGroupID = 3;
        prio.nGroupPriority = 9;
        ASSERT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamPriorityMgmt, &prio), OMX_ErrorNone);
        auto back = record<OMX_PRIORITYMGMTTYPE>();
        ASSERT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPriorityMgmt, &back), OMX_ErrorNone);
        EXPECT_EQ(back.nGroupID, 3u);
        EXPECT_EQ(back.nGroupPriority, 9u);

        // Both kinds are refused outside Loaded, including the domain counts, whose set has no
        // effect anyway.
        ASSERT_TRUE(c->go(OMX_StateIdle));
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamVideoInit, &p), OMX_ErrorIncorrectStateOperation);
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamPriorityMgmt, &prio), OMX_ErrorIncorrectStateOperation);
        tc::destroy(c);
    });
}

TEST_F(Base, PortDefinitionTakesOnlyTheCountAndTheFormat) {
    run([] {
        Comp* c = tc::create({});
        auto def = record<OMX_PARAM_PORTDEFINITIONTYPE>(1);
        ASSERT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
        EXPECT_EQ(def.eDir, OMX_DirOutput);
        // Four fields are changed and the call succeeds, but the buffer size stays 64 and the
        // direction stays output. Callers must read the definition back to learn what was taken.
        def.nBufferSize = 4096;
        def.nBufferCountActual = 5;
        def.eDir = OMX_DirInput;
        def.format.other.eFormat = OMX_OTHER_FormatBinary;
        ASSERT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
        auto back = record<OMX_PARAM_PORTDEFINITIONTYPE>(1);
        ASSERT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, &back), OMX_ErrorNone);
        EXPECT_EQ(back.nBufferSize, 64u);
        EXPECT_EQ(back.eDir, OMX_DirOutput);
        EXPECT_EQ(back.nBufferCountActual, 5u);
        EXPECT_EQ(back.format.other.eFormat, OMX_OTHER_FormatBinary);

        auto shortRec = def;
        // One byte short of the 96 the record needs.
        shortRec.nSize = 95;
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamPortDefinition, &shortRec), OMX_ErrorBadParameter);
        auto v12 = def;
        v12.nVersion.s.nVersionMinor = 2;
        EXPECT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, &v12), OMX_ErrorVersionMismatch);
        tc::destroy(c);

        tc::Options o;
        // With two ports from 3, the valid indexes are 3 and 4; 2 and 5 lie just outside.
        o.nMinStartPortIndex = 3;
        c = tc::create(o);
        auto below = record<OMX_PARAM_PORTDEFINITIONTYPE>(2);
        EXPECT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, &below), OMX_ErrorBadPortIndex);
        auto past = record<OMX_PARAM_PORTDEFINITIONTYPE>(5);
        EXPECT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, &past), OMX_ErrorBadPortIndex);
        tc::destroy(c);
    });
}

TEST_F(Base, PortParametersOnlyInLoadedOrOnADisabledPort) {
    run([] {
        Comp* c = tc::create({});
        ASSERT_TRUE(c->go(OMX_StateIdle));
        auto def = record<OMX_PARAM_PORTDEFINITIONTYPE>(1);
        ASSERT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorIncorrectStateOperation);
        // The disable completes only when the port has given up its buffers, so they are freed
        // before the event is awaited. Waiting first would time out.
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandPortDisable, 1, nullptr), OMX_ErrorNone);
        c->free_all(1);
        ASSERT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandPortDisable, 1));
        def.nBufferCountActual = 4;
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
        // The same parameter a tunnelling peer uses to pass on the agreed supplier, so this also
        // shows when such a message is accepted.
        auto sup = record<OMX_PARAM_BUFFERSUPPLIERTYPE>(1);
        sup.eBufferSupplier = OMX_BufferSupplyInput;
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamCompBufferSupplier, &sup), OMX_ErrorNone);
        // Port 0 is still enabled in Idle. The exception holds for the disabled port alone, not
        // for the component.
        auto sup0 = record<OMX_PARAM_BUFFERSUPPLIERTYPE>(0);
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamCompBufferSupplier, &sup0),
                  OMX_ErrorIncorrectStateOperation);
        auto got = record<OMX_PARAM_BUFFERSUPPLIERTYPE>(1);
        ASSERT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamCompBufferSupplier, &got), OMX_ErrorNone);
        EXPECT_EQ(got.eBufferSupplier, OMX_BufferSupplyInput);
        tc::destroy(c);
    });
}

// The buffer count sizes the header pool: counts outside 1 to the bound are
// refused before they size anything, by SetParameter and at the open.
TEST_F(Base, OversizedBufferCountsAreRefused) {
    run([] {
        Comp* c = tc::create({});
        auto def = record<OMX_PARAM_PORTDEFINITIONTYPE>(0);
        ASSERT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
        // Covers zero, the first value above the bound and two very large ones, so both ends of
        // the range are tested.
        for (OMX_U32 n : {0u, OMX_BASE_MAX_BUFFER_COUNT + 1, 0x4000000u, 0xFFFFFFFFu}) {
            def.nBufferCountActual = n;
            EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter) << n;
        }
        // The bound itself is allowed.
        def.nBufferCountActual = OMX_BASE_MAX_BUFFER_COUNT;
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);

        // A derived component that writes its definition directly.
        c->pvt->pPortdefs[0]->nBufferCountActual = 0x40000000;
        // The direct write bypassed SetParameter, and the state command does not look at the count
        // either. The first buffer call has to catch it, before memory is reserved.
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        uint32_t blocks = VKMM_OSAL_GetMemCounter();
        EXPECT_EQ(c->use_one(0), OMX_ErrorBadParameter);
        OMX_BUFFERHEADERTYPE* b = nullptr;
        EXPECT_EQ(OMX_AllocateBuffer(c->h(), &b, 0, nullptr, 64), OMX_ErrorBadParameter);
        // The refused calls left no memory, data I/O or buffer count behind, which is why the port
        // can be populated below without a reset.
        EXPECT_EQ(VKMM_OSAL_GetMemCounter(), blocks);
        EXPECT_EQ(c->port(0)->hDIO, nullptr);
        EXPECT_EQ(c->port(0)->nBufferCnt, 0u);
        // With a sound count the port populates.
        c->pvt->pPortdefs[0]->nBufferCountActual = 2;
        c->use_all(0);
        c->use_all(1);
        EXPECT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        def.nBufferCountActual = 3;
        tc::destroy(c);
    });
}

TEST_F(Base, PreAnnouncementMovesTheChecksToTheHandOver) {
    run([] {
        Comp* c = tc::create({});
        auto pre = record<OMX_BASE_BufPreAnnounce>(0);
        ASSERT_EQ(OMX_GetParameter(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexParamBufPreAnnounce, &pre), OMX_ErrorNone);
        EXPECT_EQ(pre.bEnabled, OMX_TRUE);
        // With pre-announcement off, buffer properties are not known at population time.
        // OMX_UseBuffer then skips its checks, and OMX_AllocateBuffer is refused.
        pre.bEnabled = OMX_FALSE;
        ASSERT_EQ(OMX_SetParameter(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexParamBufPreAnnounce, &pre), OMX_ErrorNone);
        ASSERT_EQ(OMX_SendCommand(c->h(), OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
        OMX_BUFFERHEADERTYPE* b = nullptr;
        EXPECT_EQ(OMX_AllocateBuffer(c->h(), &b, 0, nullptr, 64), OMX_ErrorBadParameter);
        OMX_U8 small[8];
        // 8 bytes where the port asks for 64: accepted now so that the hand-over below has
        // something to refuse.
        ASSERT_EQ(OMX_UseBuffer(c->h(), &b, 0, nullptr, 8, small), OMX_ErrorNone) << "not checked now";
        c->headers[0].push_back(b);
        c->use_one(0);
        c->use_all(1);
        ASSERT_TRUE(c->wait_event(OMX_EventCmdComplete, OMX_CommandStateSet, OMX_StateIdle));
        ASSERT_TRUE(c->go(OMX_StateExecuting));
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), b), OMX_ErrorBadParameter) << "checked at the hand-over";
        // The port's other buffer has the proper size and passes, so the refusal concerns the
        // single buffer and not the port.
        EXPECT_EQ(OMX_EmptyThisBuffer(c->h(), c->headers[0][1]), OMX_ErrorNone);
        tc::destroy(c);
    });
}

// Configuration: the reference-count notification and the channel name,
// stored bounded and always terminated.
TEST_F(Base, ConfigRefCountAndChannelName) {
    run([] {
        Comp* c = tc::create({});
        auto rc = record<OMX_VK_CONFIG_REFCOUNTNOTIFY>(1);
        rc.bOnRefIncrement = 1;
        rc.nRefCountTrigger = 3;
        ASSERT_EQ(OMX_SetConfig(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigRefCountNotify, &rc), OMX_ErrorNone);
        auto back = record<OMX_VK_CONFIG_REFCOUNTNOTIFY>(1);
        ASSERT_EQ(OMX_GetConfig(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigRefCountNotify, &back), OMX_ErrorNone);
        EXPECT_EQ(back.bOnRefIncrement, 1u);
        EXPECT_EQ(back.nRefCountTrigger, 3u);
        // A parameter index is not served by the configuration calls, even though OMX_GetParameter
        // knows it.
        auto port = record<OMX_PARAM_PORTDEFINITIONTYPE>(0);
        EXPECT_EQ(OMX_GetConfig(c->h(), OMX_IndexParamPortDefinition, &port), OMX_ErrorUnsupportedIndex);
        // The channel name can be set but not read back this way, so the test looks at the port's
        // field directly.
        EXPECT_EQ(OMX_GetConfig(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigChannelName, &port),
                  OMX_ErrorUnsupportedIndex);

        // A short name, one of exactly 32 characters and one of 36. The last must lose its final
        // GHIJ.
        const struct {
            const char* given;
            const char* stored;
        } names[] = {
            {"FRAMEQ_1", "FRAMEQ_1"},
            {"0123456789ABCDEF0123456789ABCDEF", "0123456789ABCDEF0123456789ABCDEF"},
            {"0123456789ABCDEF0123456789ABCDEFGHIJ", "0123456789ABCDEF0123456789ABCDEF"},
        };
        for (const auto& n : names) {
            auto cn = record<OMX_VK_CONFIG_CHANNELNAME>(0);
            cn.pChannelName = const_cast<char*>(n.given);
            // Filled with z beforehand, so a missing terminator would show as extra characters in
            // the comparison.
            memset(c->port(0)->cChannelName, 'z', sizeof c->port(0)->cChannelName);
            ASSERT_EQ(OMX_SetConfig(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigChannelName, &cn), OMX_ErrorNone);
            EXPECT_STREQ(c->port(0)->cChannelName, n.stored);
        }
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(c->port(0)->hPortSem), 3) << "each name released the semaphore";
        auto none = record<OMX_VK_CONFIG_CHANNELNAME>(0);
        EXPECT_EQ(OMX_SetConfig(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigChannelName, &none), OMX_ErrorBadParameter);
        // Closing the tunnel marks the port unpopulated and takes the
        // semaphore.
        auto close = record<OMX_VK_CONFIG_CHANNELNAME>(0);
        // Taken as a request and not as a name: the stored name stays, the semaphore drops from 3
        // to 2, and the port's unpopulated event is raised.
        close.pChannelName = const_cast<char*>("PropTunClose");
        ASSERT_EQ(OMX_SetConfig(c->h(), (OMX_INDEXTYPE)OMX_VK_IndexConfigChannelName, &close), OMX_ErrorNone);
        EXPECT_EQ(VKMM_OSAL_GetSemaphoreCount(c->port(0)->hPortSem), 2);
        uint32_t got = 0;
        VKMM_OSAL_RetrieveEvent(c->port(0)->hPortEvent, 0xFF, VKMM_OSAL_EVENT_OR_CONSUME, &got, 0);
        EXPECT_EQ(got, OMX_BASE_PORT_EVENT_UNPOPULATED);
        EXPECT_STREQ(c->port(0)->cChannelName, "0123456789ABCDEF0123456789ABCDEF");
        tc::destroy(c);
    });
}

TEST_F(Base, CommonChecksOfTheFourCalls) {
    run([] {
        Comp* c = tc::create({});
        auto def = record<OMX_PARAM_PORTDEFINITIONTYPE>(0);
        EXPECT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, nullptr), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamVideoPortFormat, &def), OMX_ErrorUnsupportedIndex);
        EXPECT_EQ(OMX_SetParameter(c->h(), OMX_IndexParamVideoPortFormat, &def), OMX_ErrorUnsupportedIndex);
        EXPECT_EQ(OMX_SetConfig(c->h(), OMX_IndexConfigCommonRotate, &def), OMX_ErrorUnsupportedIndex);
        // This index is unsupported as well, so the bad-parameter result shows that the null
        // pointer is checked first.
        EXPECT_EQ(OMX_GetConfig(c->h(), OMX_IndexConfigCommonRotate, nullptr), OMX_ErrorBadParameter);
        // Written directly to reach the state without a real failure. The SetConfig below uses an
        // unsupported index and still reports the state, so the state is checked before the index.
        c->pvt->tCurState = OMX_StateInvalid;
        EXPECT_EQ(OMX_GetParameter(c->h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorInvalidState);
        EXPECT_EQ(OMX_SetConfig(c->h(), OMX_IndexConfigCommonRotate, &def), OMX_ErrorInvalidState);
        // Put back so that tc::destroy finds the component in the state it was really in.
        c->pvt->tCurState = OMX_StateLoaded;
        tc::destroy(c);
    });
}

}  // namespace
