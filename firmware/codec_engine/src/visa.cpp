// The layer under the video interfaces.
#include "visa.h"

#include <cstdlib>
#include <cstring>

#include "ce_runtime.h"

namespace {

// Turns a codec name and interface type into a running instance and brackets calls to it. The name
// may carry settings after colons; the codec part is looked up in the engine, and the row found
// supplies the function table and resources for Algorithm_create. The resulting record ties table
// and algorithm together for the video interfaces, which fetch both, then call enter, the codec
// function and exit in that order.
FC_TraceModule g_mod = {-1};
FC_TraceModule g_mfiMod = {-1};
constexpr uint16_t kChecked = 1;

// The next ':'-separated field of s from *at (empty when at the end).
void field(char* s, size_t* at, char** out) {
    *out = s + *at;
    char* end = std::strchr(*out, ':');
    if (end == nullptr) {
        *at += std::strlen(*out);
    } else {
        *end = '\0';
        *at = size_t(end - s) + 1;
    }
}

} // namespace

extern "C" {

// Constant, so argument checks are on for all callers.
uint16_t VISA_isChecked(void) { return kChecked; }

uint16_t MfiUtils_validateExtendedStruct(const void* record, uint32_t minSize, const char* name) {
    if (record == nullptr) {
        FC_TRACE(&g_mfiMod, FC_CAT_7, "[+7] ERROR> extended struct (%s) is NULL", name);
        return 0;
    }
    // The size must be the record's first word; copying it puts no alignment demand on the record.
    // The comparison is unsigned, so a size of -1 counts as very large and passes, while 0 fails
    // against a minimum of 4.
    uint32_t size;
    std::memcpy(&size, record, 4);
    if (size < minSize) {
        FC_TRACE(&g_mfiMod, FC_CAT_7,
                 "[+7] ERROR> invalid extended struct (%s) detected - only %d of required %d bytes were provided!", name,
                 (int)size, (int)minSize);
        return 0;
    }
    return 1;
}

VISA_Handle VISA_create(Engine_Handle engine, const char* name, void* params, int32_t msgSize, const char* type) {
    int32_t size = 0;
    // The parameter record starts with its size; without parameters the size is 0.
    if (params != nullptr) std::memcpy(&size, params, 4);
    return VISA_create2(engine, name, params, size, msgSize, type);
}

VISA_Handle VISA_create2(Engine_Handle engine, const char* name, void* params, int32_t, int32_t,
                         const char* type) {
    CESettings_registerModule(&g_mod, "vk.sdo.ce.VISA");
    if (name == nullptr) return nullptr;
    size_t len = std::strlen(name);
    if (len > VISA_MAX_NAME) {
        FC_TRACE(&g_mod, FC_CAT_6,
                 "[+6] VISA_create2> Name of codec [%s] is too long: [%d] chars.\n Can be at most [%d] characters long.",
                 name, (int)len, VISA_MAX_NAME);
        return nullptr;
    }
    // A private copy, since field() writes terminators into it. The longest accepted name, 127
    // characters, fills it together with its terminator.
    char buf[VISA_MAX_NAME + 1];
    std::memcpy(buf, name, len + 1);
    size_t at = 0;
    char *codec, *prio, *single, *msgs;
    // The calls must stay in this order, as each moves at past one field. "abc:3:1" gives codec
    // "abc" with at = 4, prio "3" with at = 6, single "1" with at = 7, and msgs empty because at
    // now stands on the terminator.
    field(buf, &at, &codec);
    field(buf, &at, &prio);
    field(buf, &at, &single);
    field(buf, &at, &msgs);
    // Priority and message count only matter for remote codecs.
    int32_t priority = *prio ? std::atoi(prio) : -1;
    // An absent field or "0" gives 0 and another number gives 1.
    uint16_t singleHeap = *single ? std::atoi(single) != 0 : 0;
    int32_t numMsgs = *msgs ? std::atoi(msgs) : 1;
    (void)priority;
    (void)numMsgs;

    // codec points into buf, which ends with this function, so the table's copy of the name is
    // what the record keeps.
    const char* constName = Engine_getConstName(engine, codec, type);
    if (constName == nullptr) {
        FC_TRACE(&g_mod, FC_CAT_6, "[+6] VISA_create2> Unable to locate alg \"%s\".", codec);
        return nullptr;
    }
    const uint16_t* ccc = Engine_getCodecClassConfig(engine, codec, type);
    uint16_t isLocal = 0;
    void* idma3 = nullptr;
    IRES_Fxns* ires = nullptr;
    int32_t groupId = -1;
    IALG_Fxns* fxns = Engine_getFxns(engine, constName, type, &isLocal, &idma3, &ires, &groupId);
    if (fxns == nullptr) {
        FC_TRACE(&g_mod, FC_CAT_6,
                 "[+6] VISA_create2> FAILED to get IALG functions.\nCheck Engine configuration and module name of codec "
                 "class (type arg).");
        return nullptr;
    }
    auto* v = static_cast<VISA_Obj*>(Memory_alloc(sizeof(VISA_Obj)));
    if (v == nullptr) return nullptr;
    v->fxns = fxns;
    v->isLocal = isLocal;
    v->name = constName;
    v->codecClassConfig = ccc;
    Algorithm_Attrs attrs = {groupId, singleHeap};
    v->algorithm = Algorithm_create(fxns, idma3, ires, static_cast<IALG_Params*>(params), &attrs);
    if (v->algorithm == nullptr) {
        FC_TRACE(&g_mod, FC_CAT_2, "[+2] VISA_create2> FAILED to create local codec.");
        // The algorithm is null here, so this frees just the record.
        VISA_delete(v);
        return nullptr;
    }
    return v;
}

// Ends the algorithm before the record that holds its handle. Null is ignored.
void VISA_delete(VISA_Handle v) {
    if (v == nullptr) return;
    if (v->isLocal && v->algorithm != nullptr) Algorithm_delete(v->algorithm);
    Memory_free(v, sizeof(VISA_Obj));
}

// Needs a valid handle and must be paired with VISA_exit, as the process functions do.
void VISA_enter(VISA_Handle v) {
    if (v->isLocal && v->algorithm != nullptr) Algorithm_activate(v->algorithm);
}

void VISA_exit(VISA_Handle v) {
    if (v->isLocal && v->algorithm != nullptr) Algorithm_deactivate(v->algorithm);
}

IALG_Fxns* VISA_getAlgFxns(VISA_Handle v) { return v->fxns; }

// Null when the record has no algorithm, which the process functions turn into MFI_EFAIL.
IALG_Handle VISA_getAlgHandle(VISA_Handle v) { return Algorithm_getAlgHandle(v->algorithm); }

} // extern "C"
