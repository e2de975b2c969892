// The test codecs, the test resource manager and the engine table of the
// tests.
#include "test_codecs.h"

#include <cstring>

#include "thalos_board.h"

namespace tc {

// The list is built on first use, so it does not depend on the order in which static objects of
// different source files are initialised. Codecs, manager and tests share this one list.
std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}
Script& script() {
    static Script s;
    return s;
}

namespace {

void log(const std::string& s) { calls().push_back(s); }

// ---- the test manager of protocol "vk.sdo.test.ires.token" ------------------------

IRES_ProtocolRevision g_rev = {1, 0, 0};
// Only the address of a token matters: it serves as the granted handle, and resman_free finds the
// slot again by comparing addresses.
IRES_Obj g_tokens[8];
bool g_tokenUsed[8];

// Must stay the same text as the protocolName that res_get puts in its descriptor.
const char* resman_name() { return "vk.sdo.test.ires.token"; }
IRES_ProtocolRevision* resman_rev() { return &g_rev; }
IRES_Status resman_init(IRESMAN_Params*) { return IRES_OK; }
IRES_Status resman_exit() { return IRES_OK; }
// Grants the lowest unused token. Each instance asks for one resource, so eight can hold a token
// at once and a ninth request gets IRES_ENORESOURCE. The call is logged before the scripted
// refusal, so a refused request shows in the log too.
IRES_Handle resman_get(IALG_Handle, IRES_ProtocolArgs*, int32_t, IRES_Status* st) {
    log("resman get");
    if (script().failAssign) {
        *st = IRES_ENORESOURCE;
        return nullptr;
    }
    for (int i = 0; i < 8; i++)
        if (!g_tokenUsed[i]) {
            g_tokenUsed[i] = true;
            *st = IRES_OK;
            return &g_tokens[i];
        }
    *st = IRES_ENORESOURCE;
    return nullptr;
}
IRES_Status resman_free(IALG_Handle, IRES_Handle h, IRES_ProtocolArgs*, int32_t) {
    log("resman free");
    // The token is given back even when the script makes this call report failure, so a test of
    // that failure does not use up the pool. A handle that is not from the pool changes nothing.
    for (int i = 0; i < 8; i++)
        if (h == &g_tokens[i]) g_tokenUsed[i] = false;
    return script().failFreeHandles ? IRES_EFAIL : IRES_OK;
}

// ---- the codecs' instance ------------------------------------------------------

struct Inst {
    // Must stay the first member, because inst() casts the algorithm handle straight to the whole
    // record.
    IALG_Obj alg;
    const char* kind;
    // Kept in the instance because res_get hands out a pointer to it, which must stay valid after
    // that call returns.
    IRES_ProtocolArgs args;
    IRES_Handle token;
    IALG_MemRec recs[2];
};

Inst* inst(IALG_Handle a) { return reinterpret_cast<Inst*>(a); }
std::string who(IALG_Handle a) { return inst(a)->kind; }

// Must equal the number of records that alg_alloc fills and alg_free returns, and the length of
// Inst::recs.
int32_t alg_num_alloc() { return 2; }
int32_t alg_alloc(const IALG_Params*, IALG_Fxns**, IALG_MemRec* memTab) {
    log("algAlloc");
    // The first record holds the instance itself and persists; the second is 256 bytes of internal
    // scratch that the test codecs ask for but never touch.
    memTab[0] = IALG_MemRec{sizeof(Inst), 8, IALG_EXTERNAL, IALG_PERSIST, nullptr};
    memTab[1] = IALG_MemRec{256, 8, IALG_DARAM0, IALG_SCRATCH, nullptr};
    return 2;
}
int32_t alg_init_kind(IALG_Handle a, const IALG_MemRec* memTab, const char* kind) {
    Inst* i = inst(a);
    i->kind = kind;
    i->args = IRES_ProtocolArgs{sizeof(IRES_ProtocolArgs), IRES_PERSISTENT};
    // Keeps the records as granted, with their real bases and spaces, so that alg_free can report
    // them later.
    std::memcpy(i->recs, memTab, sizeof i->recs);
    // Becomes 1 only if both records came in IALG_ESDATA, otherwise 0. The script's initial 0xFF
    // therefore means that algInit has not run.
    script().singleHeapSeen = memTab[0].space == IALG_ESDATA && memTab[1].space == IALG_ESDATA;
    log(std::string(kind) + " algInit");
    return IALG_EOK;
}
int32_t dec_init(IALG_Handle a, const IALG_MemRec* m, IALG_Handle, const IALG_Params*) { return alg_init_kind(a, m, "dec"); }
int32_t enc_init(IALG_Handle a, const IALG_MemRec* m, IALG_Handle, const IALG_Params*) { return alg_init_kind(a, m, "enc"); }
int32_t alg_free(IALG_Handle a, IALG_MemRec* memTab) {
    // The saved records lie inside the instance memory they describe, so they are copied out to
    // the caller while that memory still exists.
    std::memcpy(memTab, inst(a)->recs, sizeof inst(a)->recs);
    return 2;
}
void alg_activate(IALG_Handle a) { log(who(a) + " algActivate"); }
void alg_deactivate(IALG_Handle a) { log(who(a) + " algDeactivate"); }

IRES_Status res_get(IALG_Handle a, IRES_ResourceDescriptor* d) {
    d[0].protocolName = "vk.sdo.test.ires.token";
    d[0].protocolArgs = &inst(a)->args;
    d[0].revision = &g_rev;
    d[0].handle = inst(a)->token;
    return IRES_OK;
}
int32_t res_num(IALG_Handle) { return 1; }
IRES_Status res_init(IALG_Handle a, IRES_ResourceDescriptor* d, IRES_YieldFxn, IRES_YieldArgs) {
    // Stores the token granted for descriptor 0; res_get reports it from then on, until res_deinit
    // clears it.
    inst(a)->token = d[0].handle;
    log(who(a) + " initResources");
    return IRES_OK;
}
IRES_Status res_deinit(IALG_Handle a, IRES_ResourceDescriptor*) {
    log(who(a) + " deinitResources");
    inst(a)->token = nullptr;
    return IRES_OK;
}
IRES_Status res_act_one(IALG_Handle, IRES_Handle) { return IRES_OK; }
IRES_Status res_act_all(IALG_Handle a) {
    log(who(a) + " activateAllResources");
    return IRES_OK;
}
IRES_Status res_deact_all(IALG_Handle a) {
    log(who(a) + " deactivateAllResources");
    return IRES_OK;
}

int32_t dec_process(IALG_Handle a, MFI_BufDescList* inBufs, MFI_BufDescList* outBufs, VIDDEC3_InArgs* inArgs,
                    VIDDEC3_OutArgs* outArgs) {
    log(who(a) + " process");
    // Runs after the call is logged and before any argument is used, so a yield here lets another
    // task in while this call is half done.
    if (script().inProcess) script().inProcess();
    // Happens before the count is read, so with 64 input bytes the codec also reports 65 consumed.
    if (script().modifyInArgs) inArgs->numBytes++;
    // Consumes the input and reports the first output buffer as shown.
    outArgs->bytesConsumed = inArgs->numBytes;
    outArgs->outputID[0] = inArgs->inputID;
    outArgs->outputID[1] = 0;
    // Copies the smaller of the two sizes, and nothing when a list is missing, empty or has a null
    // first buffer. The scripted result is returned afterwards, so a scripted failure still leaves
    // the output written.
    if (inBufs && inBufs->numBufs > 0 && outBufs && outBufs->numBufs > 0 && inBufs->descs[0].buf &&
        outBufs->descs[0].buf)
        std::memcpy(outBufs->descs[0].buf, inBufs->descs[0].buf,
                    (size_t)std::min(inBufs->descs[0].bufSize.bytes, outBufs->descs[0].bufSize.bytes));
    return script().processResult;
}
int32_t dec_control(IALG_Handle a, MFI_Cmd id, VIDDEC3_DynamicParams* dyn, VIDDEC3_Status* st) {
    log(who(a) + " control " + std::to_string(id));
    // Flipping a bit changes the word whatever it held, so the comparison in checked mode has a
    // difference to find.
    if (script().modifyDynParams) dyn->decodeHeader ^= 1;
    if (script().modifyStatusBufSize) st->data.bufSize++;
    // A caller may pass a shorter status record that ends before bufInfo; writing these fields
    // then would run past its end.
    if (id == MFI_GETBUFINFO && st->size >= (int32_t)sizeof(VIDDEC3_Status)) {
        st->bufInfo.minNumInBufs = 1;
        st->bufInfo.minNumOutBufs = 2;
        st->bufInfo.minInBufSize[0].bytes = 64;
        st->bufInfo.minOutBufSize[0].bytes = 64;
    }
    return script().controlResult;
}
int32_t enc_process(IALG_Handle a, VIDENC2_FrameBufDesc*, VIDENC2_StreamBufDesc*, VIDENC2_FrameInArgs*,
                    VIDENC2_FrameOutArgs* outArgs) {
    log(who(a) + " process");
    // Records what the word held on entry; this codec writes nothing to outArgs.
    script().outArgsSeenWord = outArgs->extendedError;
    return script().processResult;
}
int32_t enc_control(IALG_Handle a, MFI_Cmd id, VIDENC2_DynParams* dyn, VIDENC2_CodecStatus* st) {
    log(who(a) + " control " + std::to_string(id));
    if (script().modifyDynParams) dyn->headerMode ^= 1;
    if (script().modifyStatusBufSize) st->data.bufSize++;
    return script().controlResult;
}

int32_t nop_process(IALG_Handle, MFI_BufDescList*, MFI_BufDescList*, VIDDEC3_InArgs*, VIDDEC3_OutArgs*) { return 0; }
int32_t nop_control(IALG_Handle, MFI_Cmd, VIDDEC3_DynamicParams*, VIDDEC3_Status*) { return 0; }
// Unlike alg_activate, logs nothing, so calls on the idle decoder do not make the log grow.
void nop_act(IALG_Handle) {}

} // namespace

// The first entry is the table's own address, and the engine's look-up returns the address of this
// inner ialg table. The null entries are functions the test codecs do not supply.
IVIDDEC3_Fxns TESTDEC_FXNS = {
    {&TESTDEC_FXNS, alg_activate, alg_alloc, nullptr, alg_deactivate, alg_free, dec_init, nullptr, alg_num_alloc},
    dec_process,
    dec_control,
};
IVIDENC2_Fxns TESTENC_FXNS = {
    {&TESTENC_FXNS, alg_activate, alg_alloc, nullptr, alg_deactivate, alg_free, enc_init, nullptr, alg_num_alloc},
    enc_process,
    enc_control,
};
// Allocation and initialisation are shared with the test decoder, so creating this codec still
// logs "algAlloc" and "dec algInit".
IVIDDEC3_Fxns NOPDEC_FXNS = {
    {&NOPDEC_FXNS, nop_act, alg_alloc, nullptr, nop_act, alg_free, dec_init, nullptr, alg_num_alloc},
    nop_process,
    nop_control,
};
// res_init fills two neighbouring entries, so a call through either logs the same "initResources"
// line. res_act_one likewise serves two entries and logs nothing.
IRES_Fxns TEST_IRESFXNS = {&TEST_IRESFXNS, res_get, res_num, res_init, res_init, res_deinit,
                           res_act_one, res_act_all, res_act_one, res_deact_all};
IRESMAN_Fxns TEST_RESMAN = {resman_name, resman_rev, resman_init, resman_exit, resman_get, resman_free};

void reset_all() {
    CERuntime_reset();
    DSKT2_reset();
    OsalSupport_reset();
    RMAN_reset();
    IRESMAN_NULLRES_reset();
    FCSettings_reset();
    thalos::refuse_keyed_creations(0, 0);
    // A test that stops early may leave its hooks set, so they are cleared here for the next one.
    _Engine_createLockHook = nullptr;
    _Engine_localOpenHook = nullptr;
    std::memset(g_tokenUsed, 0, sizeof g_tokenUsed);
    script() = Script{};
    calls().clear();
}

// A failed ASSERT leaves only this function; up() carries on after it with the failure recorded.
void register_manager() { ASSERT_EQ(RMAN_register(&TEST_RESMAN, nullptr), IRES_OK); }

} // namespace tc

namespace {

// Look-ups compare the interface type as well as the name. The list ends at the null, so a decoder
// row is not found under the encoder type.
const char* const kDecTypes[] = {VIDDEC3_INTERFACE_TYPE, nullptr};
const char* const kEncTypes[] = {VIDENC2_INTERFACE_TYPE, nullptr};
const uint16_t kDecCfg[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const uint16_t kEncCfg[22] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The tests rely on these columns: looking up "mvxhd_h264dec" must give scratch group 1 and
// TEST_IRESFXNS. The row with a null name ends the table and must stay last.
Engine_AlgTableEntry g_algs[] = {
    {"mvxhd_h264enc", 1, &tc::TESTENC_FXNS.ialg, nullptr, kEncTypes, 1, 0, 0, &tc::TEST_IRESFXNS, kEncCfg},
    {"mvxhd_h264dec", 2, &tc::TESTDEC_FXNS.ialg, nullptr, kDecTypes, 1, 1, 0, &tc::TEST_IRESFXNS, kDecCfg},
    // A row whose library is not in the image yet.
    {"mvxhd_vp6dec", 3, nullptr, nullptr, kDecTypes, 1, 2, 0, nullptr, kDecCfg},
    // A decoder without resources whose process does nothing.
    {"nopdec", 4, &tc::NOPDEC_FXNS.ialg, nullptr, kDecTypes, 1, 3, 0, nullptr, kDecCfg},
    {nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr},
};
Engine_AlgTableEntry g_local[] = {{nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr}};

} // namespace

// Stands outside the unnamed namespace because the engine module links to it by this name. Engine
// names match exactly, including case, and the null row ends the list.
Engine_TableEntry Engine_config[] = {
    {"mvxhd_vidsvr", g_algs, nullptr, nullptr, 4, 0},
    {"local", g_local, nullptr, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, 0, 0},
};
