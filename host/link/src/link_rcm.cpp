// Remote commands for plain host threads (see link_rcm.h): each call hands
// the firmware's client or server operation to the link processor.
#include "link_rcm.h"

namespace {

// Runs f() on the link processor.
template <typename F>
int32_t on_link(F&& f) {
    // The lambda captures nothing, so it converts to a plain function pointer, and f travels as
    // the void* argument. That pointer refers to a closure on the calling thread's stack, which
    // itself captures by reference, so Link_call must not return before the callback has finished.
    return Link_call([](void* a) -> int32_t { return (*static_cast<F*>(a))(); }, &f);
}

}  // namespace

extern "C" {

// A non-null client is cleared before the other checks, so a rejected server or heapId leaves a
// null handle. Heap ids 0 and 1 are accepted; 2 and up return LinkRcm_E_ARG without a trip to the
// link processor.
int32_t LinkRcm_clientCreate(const char* server, uint16_t heapId, RcmClient_Handle* client) {
    if (!client) return LinkRcm_E_ARG;
    *client = nullptr;
    if (!server || heapId > 1) return LinkRcm_E_ARG;
    return on_link([&] {
        RcmClient_init();
        RcmClient_Params p;
        RcmClient_Params_init(&p);
        p.heapId = heapId;
        int32_t st = RcmClient_create(server, &p, client);
        // Undoes the init above when create fails. On success the init stays in force until
        // LinkRcm_clientDelete calls the matching exit.
        if (st < 0) RcmClient_exit();
        return st;
    });
}

int32_t LinkRcm_clientDelete(RcmClient_Handle* client) {
    if (!client || !*client) return LinkRcm_E_ARG;
    return on_link([&] {
        int32_t st = RcmClient_delete(client);
        RcmClient_exit();
        return st;
    });
}

int32_t LinkRcm_getSymbolIndex(RcmClient_Handle client, const char* name, uint32_t* index) {
    if (!client || !name || !index) return LinkRcm_E_ARG;
    return on_link([&] { return RcmClient_getSymbolIndex(client, name, index); });
}

int32_t LinkRcm_alloc(RcmClient_Handle client, uint32_t dataSize, RcmClient_MsgBody** msg) {
    if (!client || !msg) return LinkRcm_E_ARG;
    return on_link([&] { return RcmClient_alloc(client, dataSize, msg); });
}

int32_t LinkRcm_free(RcmClient_Handle client, RcmClient_MsgBody* msg) {
    if (!client || !msg) return LinkRcm_E_ARG;
    return on_link([&] { return RcmClient_free(client, msg); });
}

int32_t LinkRcm_exec(RcmClient_Handle client, RcmClient_MsgBody* msg, RcmClient_MsgBody** reply) {
    if (!client || !msg || !reply) return LinkRcm_E_ARG;
    return on_link([&] { return RcmClient_exec(client, msg, reply); });
}

int32_t LinkRcm_execNoReply(RcmClient_Handle client, RcmClient_MsgBody* msg) {
    if (!client || !msg) return LinkRcm_E_ARG;
    return on_link([&] { return RcmClient_execCmd(client, msg); });
}

// Does alloc, fill, exec, read and free in one trip, where the separate calls take one each. Both
// callbacks run inside that trip, on the link processor, with the same arg.
int32_t LinkRcm_call(RcmClient_Handle client, uint32_t dataSize, LinkRcm_FillFn fill, LinkRcm_ReadFn read, void* arg,
                     int* sent) {
    if (sent) *sent = 0;
    if (!client || !fill || !read) return LinkRcm_E_ARG;
    return on_link([&] {
        RcmClient_MsgBody* msg = nullptr;
        int32_t st = RcmClient_alloc(client, dataSize, &msg);
        // A negative alloc status is returned as it is; a non-negative status with a null message
        // becomes RCM_CLIENT_FAILED. Either way sent stays 0 and neither callback runs.
        if (st < 0 || !msg) return st < 0 ? st : int32_t(RCM_CLIENT_FAILED);
        // Set before exec, so 1 with a negative result means the failure came after allocation,
        // not that the server ran the command.
        if (sent) *sent = 1;
        fill(msg, arg);
        RcmClient_MsgBody* reply = nullptr;
        st = RcmClient_exec(client, msg, &reply);
        if (st < 0) {
            // Frees one message only: the reply if exec supplied one, otherwise the request.
            RcmClient_free(client, reply ? reply : msg);
            return st;
        }
        // The reply is freed right after this returns, so read must copy out what it needs and
        // keep no pointer into it.
        read(reply, arg);
        RcmClient_free(client, reply);
        return int32_t(RCM_CLIENT_OK);
    });
}

int32_t LinkRcm_checkForError(RcmClient_Handle client, RcmClient_MsgBody** errMsg) {
    if (!client || !errMsg) return LinkRcm_E_ARG;
    return on_link([&] { return RcmClient_checkForError(client, errMsg); });
}

int32_t LinkRcm_acquireJobId(RcmClient_Handle client, uint16_t* jobId) {
    if (!client || !jobId) return LinkRcm_E_ARG;
    return on_link([&] { return RcmClient_acquireJobId(client, jobId); });
}

int32_t LinkRcm_releaseJobId(RcmClient_Handle client, uint16_t jobId) {
    if (!client) return LinkRcm_E_ARG;
    return on_link([&] { return RcmClient_releaseJobId(client, jobId); });
}

int32_t LinkRcm_serverCreate(const char* name, const RcmServer_Params* params, RcmServer_Handle* server) {
    if (!server) return LinkRcm_E_ARG;
    *server = nullptr;
    if (!name) return LinkRcm_E_ARG;
    return on_link([&] {
        RcmServer_init();
        RcmServer_Params defaults;
        // A null params selects the defaults. They are declared outside this block because params
        // still points at them during create.
        if (!params) {
            RcmServer_Params_init(&defaults);
            params = &defaults;
        }
        int32_t st = RcmServer_create(name, params, server);
        // As for clients, a failed create gives back its init, while a successful one leaves that
        // to LinkRcm_serverDelete.
        if (st < 0) RcmServer_exit();
        return st;
    });
}

int32_t LinkRcm_serverAddSymbol(RcmServer_Handle server, const char* name, RcmServer_MsgFxn fxn, uint32_t* index) {
    if (!server || !name || !fxn || !index) return LinkRcm_E_ARG;
    return on_link([&] { return RcmServer_addSymbol(server, name, fxn, index); });
}

int32_t LinkRcm_serverServeOnServerThread(RcmServer_Handle server) {
    if (!server) return LinkRcm_E_ARG;
    return on_link([&] { return RcmServer_serveOnServerThread(server); });
}

int32_t LinkRcm_serverStart(RcmServer_Handle server) {
    if (!server) return LinkRcm_E_ARG;
    return on_link([&] { return RcmServer_start(server); });
}

int32_t LinkRcm_serverDelete(RcmServer_Handle* server) {
    if (!server || !*server) return LinkRcm_E_ARG;
    return on_link([&] {
        int32_t st = RcmServer_delete(server);
        RcmServer_exit();
        return st;
    });
}

}  // extern "C"
