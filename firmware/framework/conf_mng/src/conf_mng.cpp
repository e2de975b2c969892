// The configuration manager (see conf_mng.h).
#define VKMM_OSAL_TRACE_FILE "src/conf_mng.c"
#include "conf_mng.h"

#include "refbuf.h"
#include "thalos.h"
#include "vkmm_osal.h"

namespace {

// Configuration states.
enum : uint8_t {
    kShutDown = 0,
    kReady = 2,          // no transaction
    kListChanging = 3,   // a client is being linked or unlinked
    kAttaching = 4,      // a client is being attached or detached
    kValidating = 5,     // validating and publishing
    kConfiguring = 6,    // a transaction is open
};

// Component states.
enum : uint8_t { kDeInit = 0, kInitialised = 1, kOpen = 2 };

struct ClientRec {
    ClientRec* prev;
    ClientRec* next;
    MSP_HANDLE hClient;
    uint32_t nKind;
    uint32_t nApplied;  // the last publication handed to this client
};

// The working tree, the published tree and the snapshot each own one reference, and snapshot is
// null unless a transaction has one. The published tree's link word points at the working tree, so
// the two are replaced together at commit.
struct Context {
    uint8_t compState;
    uint8_t cfgState;
    // Membership changes in progress, one inside another when a client's attach or detach handler
    // registers or unregisters a further client.
    uint32_t nNesting;
    CONF_MNG_DESCRIPTOR* desc;
    ClientRec* clients;  // newest first
    CONF_ACCESS access;
    void* hHeap;
    CONF_NODE_HEADER* published;
    CONF_NODE_HEADER* working;
    CONF_NODE_HEADER* snapshot;
    uint32_t nGeneration;
    // Set when a client joins or leaves in state 5; validate reads it after each client and clears
    // it.
    uint8_t bRestart;
    uint32_t nListChanges;   // every link and unlink, so that a walk notices a change under it
    uint32_t nPublications;  // publications handed out
};

#define CONF_ERROR_LINE() VKMM_OSAL_TRACE_CAMERA_ERROR(VKMM_OSAL_TRACEGRP_CAMPIPE)

Context* context_of(MSP_HANDLE h) {
    return h ? static_cast<Context*>(static_cast<MSP_COMPONENT_TYPE*>(h)->pCompPrivate) : nullptr;
}

uint8_t state_of(Context* c) {
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = c->cfgState;
    Thalos_GateLeaveSystem(key);
    return s;
}

void set_state(Context* c, uint8_t s) {
    const intptr_t key = Thalos_GateEnterSystem();
    c->cfgState = s;
    Thalos_GateLeaveSystem(key);
}

// ---- trees ----------------------------------------------------------------------------

void* block_of(CONF_NODE_HEADER* root) { return reinterpret_cast<uint32_t*>(root) - 1; }

// The allocation is one word longer than the tree because the link word comes first: root = block
// + 4 bytes. The link is a plain address and takes no reference. The caller owns the returned
// tree's single reference and must fill it.
CONF_NODE_HEADER* new_tree(Context* c, CONF_NODE_HEADER* link) {
    auto* b = static_cast<uint32_t*>(RefBuf_Alloc(c->desc->nTreeSize + 4, 32, 0, c->hHeap));
    if (!b) return nullptr;
    b[0] = uint32_t(uintptr_t(link));
    return reinterpret_cast<CONF_NODE_HEADER*>(b + 1);
}

void release_tree(CONF_NODE_HEADER* root) {
    if (root) RefBuf_Release(block_of(root));
}

// A copy holds the blocks its source holds (the pointers in the copied
// bytes lead into them), and lets go of the ones it held before.
void copy_tree(Context* c, CONF_NODE_HEADER* dst, const CONF_NODE_HEADER* src) {
    // Copies from the root header on, so the change counters come along while the link word of
    // dst, which lies before the root, keeps its value.
    VKMM_OSAL_Memcpy(dst, src, c->desc->nTreeSize);
    REFBUF_HEADER* d = RefBuf_Header(block_of(dst));
    const REFBUF_HEADER* s = RefBuf_Header(block_of(const_cast<CONF_NODE_HEADER*>(src)));
    for (uint32_t i = 0; i < REFBUF_CHILDREN; ++i) {
        const uint32_t old = d->aChildren[i];
        d->aChildren[i] = s->aChildren[i];
        // The new reference is taken before the old one is dropped: when both trees hold the same
        // block in slot i, its count must not reach zero in between.
        if (s->aChildren[i]) RefBuf_AddRefHeader(reinterpret_cast<REFBUF_HEADER*>(uintptr_t(s->aChildren[i])));
        if (old) osal_memblock_release(reinterpret_cast<REFBUF_HEADER*>(uintptr_t(old)));
    }
}

// The handle is not used, which is why the manager's own code passes null for it.
MSP_ERROR_TYPE tree_add_ref(MSP_HANDLE, CONF_NODE_HEADER* root) {
    if (!root) return MSP_ERROR_NULL_POINTER;
    RefBuf_AddRef(block_of(root));
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE tree_release(MSP_HANDLE, CONF_NODE_HEADER* root) {
    if (!root) return MSP_ERROR_NULL_POINTER;
    release_tree(root);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE tree_do_nothing(MSP_HANDLE, CONF_NODE_HEADER*) { return MSP_ERROR_NONE; }

}  // namespace

extern "C" {

MSP_ERROR_TYPE CONF_MNG_SetTreeBlock(CONF_NODE_HEADER* pRoot, uint32_t nSlot, void* pBlock) {
    if (!pRoot || nSlot >= CONF_TREE_BLOCK_SLOTS) return MSP_ERROR_FAIL;
    REFBUF_HEADER* h = RefBuf_Header(block_of(pRoot));
    // The tag shows that the word before pRoot really starts a reference-counted block, before its
    // slots are touched.
    if (!h || (h->nTag & REFBUF_TAG_MASK) != REFBUF_TAG) return MSP_ERROR_FAIL;
    const uint32_t old = h->aChildren[nSlot];
    // A slot stores the address of the block's header, not of the block, which is the form
    // copy_tree expects. No reference is added because the caller's own one moves into the slot.
    h->aChildren[nSlot] = pBlock ? uint32_t(uintptr_t(RefBuf_Header(pBlock))) : 0;
    if (old) osal_memblock_release(reinterpret_cast<REFBUF_HEADER*>(uintptr_t(old)));
    return MSP_ERROR_NONE;
}

}  // extern "C"

namespace {

// ---- clients --------------------------------------------------------------------------

MSP_ERROR_TYPE send(ClientRec* r, uint32_t n, void* param) {
    // Only the low 8 bits go out: kind 0x40 with apply (3) sends 0x43, and kind 0xFE with validate
    // (2) wraps to 0x00.
    return MSP_control(r->hClient, (r->nKind + n) & 0xFFu, param);
}

ClientRec* find_client(Context* c, MSP_HANDLE h) {
    for (ClientRec* r = c->clients; r; r = r->next)
        if (r->hClient == h) return r;
    return nullptr;
}

void link_client(Context* c, ClientRec* r) {
    r->prev = nullptr;
    r->next = c->clients;
    if (c->clients) c->clients->prev = r;
    c->clients = r;
    ++c->nListChanges;
}

// The record is not freed here, as the callers still need its handle and kind to send the detach
// command.
void unlink_client(Context* c, ClientRec* r) {
    if (r->prev) r->prev->next = r->next;
    else c->clients = r->next;
    if (r->next) r->next->prev = r->prev;
    ++c->nListChanges;
}

// Every client validates N, made from S; a client that corrects a value in
// N marks it, and the pass repeats until one whole pass changes nothing. A
// client list that changes during a pass starts it again, on a fresh copy
// under a new generation.
MSP_ERROR_TYPE validate(Context* c, CONF_NODE_HEADER* n, CONF_NODE_HEADER* s) {
    copy_tree(c, n, s);
    c->bRestart = 0;
    // N stays the same tree for the whole validation; a restart overwrites its contents and
    // changes only the generation in the message.
    CONF_VALIDATE_MSG msg{++c->nGeneration, n};
    for (;;) {
        // The root counter stands for the whole tree, since a marked node also raises every node
        // above it. With 7 before the pass and one correction, it reads 8 and a second pass runs;
        // if that pass leaves 8, validation ends. With no clients the first pass ends it at once.
        uint32_t before = n->nChangeCounter;
        for (ClientRec* r = c->clients; r;) {
            const MSP_ERROR_TYPE e = send(r, CONF_CLIENT_VALIDATE, &msg);
            if (e != MSP_ERROR_NONE) return e;
            // Tested before r->next is read, because the handler may have unregistered this very
            // client and freed r. The test also follows the last client, so a change made there is
            // not missed.
            if (c->bRestart) {
                msg.nGeneration = ++c->nGeneration;
                copy_tree(c, n, s);
                // Read again after the copy: corrections in N are marked in the linked tree S as
                // well, so the counter copied from S can be higher than the one the pass began
                // with.
                before = n->nChangeCounter;
                c->bRestart = 0;
                r = c->clients;
            } else {
                r = r->next;
            }
        }
        if (n->nChangeCounter == before) return MSP_ERROR_NONE;
    }
}

// Hands the published configuration to every client once, newest first,
// with a reference held during each call. A client that joins meanwhile
// has not validated it and is passed over.
void apply(Context* c) {
    // The stamp tells which clients have been served. A client registered during this walk gets
    // nPublications as its nApplied in new_client, equal to the stamp, and so is skipped.
    const uint32_t stamp = ++c->nPublications;
    CONF_NODE_HEADER* p = c->published;
    for (ClientRec* r = c->clients; r;) {
        if (r->nApplied == stamp) {
            r = r->next;
            continue;
        }
        // Set before the call, so that a walk restarted because of this call does not serve the
        // client twice.
        r->nApplied = stamp;
        const uint32_t changes = c->nListChanges;
        tree_add_ref(nullptr, p);
        send(r, CONF_CLIENT_APPLY, p);
        release_tree(p);
        // After any link or unlink r may be freed, so the walk goes back to the head and the
        // stamps skip the clients already served. With clients C, B, A, if B unregisters itself,
        // the walk restarts at C, skips it and goes on to A.
        r = c->nListChanges == changes ? r->next : c->clients;
    }
}

// The end of the outermost membership change: a new configuration from the
// working tree, validated, published and applied. State 2 afterwards.
MSP_ERROR_TYPE publish_membership(Context* c) {
    // State 5 lets registrations made by the validate and apply handlers take the direct path in
    // do_register and do_unregister instead of nesting another publication.
    set_state(c, kValidating);
    MSP_ERROR_TYPE e = MSP_ERROR_RESOURCE;
    CONF_NODE_HEADER* n = new_tree(c, c->working);
    if (n) {
        e = validate(c, n, c->working);
        if (e == MSP_ERROR_NONE) {
            release_tree(c->published);
            c->published = n;
            apply(c);
        } else {
            // A refusal frees only the new tree. The previous publication stays in force, and the
            // change to the client list is not undone.
            release_tree(n);
        }
    }
    set_state(c, kReady);
    return e;
}

// Nesting count - 1 after a change in state 4; the outermost change publishes.
MSP_ERROR_TYPE end_membership_change(Context* c) {
    const intptr_t key = Thalos_GateEnterSystem();
    const uint32_t left = --c->nNesting;
    Thalos_GateLeaveSystem(key);
    return left ? MSP_ERROR_NONE : publish_membership(c);
}

// State 2 or 4 → 3 with one change more in progress; false in any other state.
bool begin_membership_change(Context* c, uint8_t* before) {
    // The test and the state change share one gate section, so two callers cannot both leave state
    // 2. On failure *before still tells the caller the state it met.
    const intptr_t key = Thalos_GateEnterSystem();
    *before = c->cfgState;
    const bool ok = *before == kReady || *before == kAttaching;
    if (ok) {
        c->cfgState = kListChanging;
        ++c->nNesting;
    }
    Thalos_GateLeaveSystem(key);
    return ok;
}

void undo_membership_change(Context* c, uint8_t before) {
    const intptr_t key = Thalos_GateEnterSystem();
    // Goes back to 4 rather than 2 when the failed change was nested, as the outer change is still
    // in progress.
    c->cfgState = before;
    --c->nNesting;
    Thalos_GateLeaveSystem(key);
}

ClientRec* new_client(Context* c, const CONF_MNG_CLIENT* p) {
    auto* r = static_cast<ClientRec*>(VKMM_OSAL_Malloc(sizeof(ClientRec), 1, 4, 0, nullptr));
    // nApplied starts at the latest publication, so the client is owed only later ones.
    if (r) *r = ClientRec{nullptr, nullptr, p->hClient, p->nKind, c->nPublications};
    return r;
}

void attach(Context* c, ClientRec* r) {
    // Refreshed at every attach, because a commit replaces the working tree.
    c->access.pWorkingTree = c->working;
    send(r, CONF_CLIENT_ATTACH, &c->access);
}

MSP_ERROR_TYPE do_register(Context* c, const CONF_MNG_CLIENT* p) {
    if (!p || !p->hClient) {
        CONF_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    uint8_t before;
    if (begin_membership_change(c, &before)) {
        ClientRec* r = new_client(c, p);
        // A handle can be registered only once; a second attempt fails with the list and the state
        // as they were.
        if (!r || find_client(c, p->hClient)) {
            if (r) VKMM_OSAL_Free(r);
            undo_membership_change(c, before);
            return r ? MSP_ERROR_FAIL : MSP_ERROR_RESOURCE;
        }
        link_client(c, r);
        set_state(c, kAttaching);
        attach(c, r);
        return end_membership_change(c);
    }
    if (before != kValidating) return MSP_ERROR_WRONG_STATE;
    // From a client's validate or apply handler.
    ClientRec* r = new_client(c, p);
    if (!r) return MSP_ERROR_RESOURCE;
    if (find_client(c, p->hClient)) {
        VKMM_OSAL_Free(r);
        return MSP_ERROR_FAIL;
    }
    attach(c, r);
    link_client(c, r);
    // A validation in progress starts again so that the new client is asked too. During apply
    // nothing reads the flag, and the next validate clears it.
    c->bRestart = 1;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE do_unregister(Context* c, MSP_HANDLE h) {
    uint8_t before;
    if (begin_membership_change(c, &before)) {
        ClientRec* r = h ? find_client(c, h) : nullptr;
        if (!r) {
            undo_membership_change(c, before);
            return MSP_ERROR_FAIL;
        }
        // Unlinked before the detach command, so the client can no longer be found from inside its
        // own handler. The record is freed only after send has used it.
        unlink_client(c, r);
        set_state(c, kAttaching);
        send(r, CONF_CLIENT_DETACH, nullptr);
        VKMM_OSAL_Free(r);
        return end_membership_change(c);
    }
    if (before != kValidating) return MSP_ERROR_WRONG_STATE;
    ClientRec* r = h ? find_client(c, h) : nullptr;
    if (!r) return MSP_ERROR_FAIL;
    unlink_client(c, r);
    // Makes validate go back to the head of the list instead of reading the record freed below.
    c->bRestart = 1;
    send(r, CONF_CLIENT_DETACH, nullptr);
    VKMM_OSAL_Free(r);
    return MSP_ERROR_NONE;
}

// ---- transactions ---------------------------------------------------------------------

MSP_ERROR_TYPE do_begin(Context* c) {
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = c->cfgState;
    // The state is claimed inside the gate, before the allocation, so a second begin is refused
    // while this one is still copying. If the allocation fails the state goes back to 2.
    if (s == kReady) c->cfgState = kConfiguring;
    Thalos_GateLeaveSystem(key);
    if (s != kReady) return s >= kListChanging && s <= kConfiguring ? MSP_ERROR__CONFMNGR__CONFIGURING : MSP_ERROR_WRONG_STATE;
    // No link: changes marked in the snapshot must not reach the working tree before a commit.
    CONF_NODE_HEADER* snap = new_tree(c, nullptr);
    if (!snap) {
        set_state(c, kReady);
        return MSP_ERROR_RESOURCE;
    }
    copy_tree(c, snap, c->working);
    c->snapshot = snap;
    return MSP_ERROR_NONE;
}

// The snapshot taken out of the context, state 2.
void drop_snapshot(Context* c) {
    CONF_NODE_HEADER* snap = c->snapshot;
    // Cleared before state 2 is set, because from then on a new begin may store its own snapshot
    // here.
    c->snapshot = nullptr;
    set_state(c, kReady);
    release_tree(snap);
}

MSP_ERROR_TYPE do_cancel(Context* c) {
    if (state_of(c) != kConfiguring) return MSP_ERROR_WRONG_STATE;
    drop_snapshot(c);
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE do_commit(Context* c) {
    intptr_t key = Thalos_GateEnterSystem();
    const bool open = c->cfgState == kConfiguring && c->snapshot;
    // From here on sets are refused, so the snapshot cannot change through a set while clients
    // validate the copy of it.
    if (open) c->cfgState = kValidating;
    Thalos_GateLeaveSystem(key);
    if (!open) return MSP_ERROR_WRONG_STATE;
    // Linked to the snapshot, so that nodes corrected during validation are marked there too; the
    // snapshot becomes the working tree below, which keeps the link of the published tree valid.
    CONF_NODE_HEADER* n = new_tree(c, c->snapshot);
    if (!n) {
        drop_snapshot(c);
        return MSP_ERROR_RESOURCE;
    }
    const MSP_ERROR_TYPE e = validate(c, n, c->snapshot);
    if (e != MSP_ERROR_NONE) {
        release_tree(n);
        // A refused commit also ends the transaction: the edits are gone, while the working and
        // published trees stay as they were.
        drop_snapshot(c);
        return e;
    }
    release_tree(c->working);
    // The snapshot's reference moves to working, so none is added or dropped for it.
    c->working = c->snapshot;
    c->snapshot = nullptr;
    release_tree(c->published);
    c->published = n;
    apply(c);
    set_state(c, kReady);
    return MSP_ERROR_NONE;
}

// Get and set: the descriptor's entry on the tree the state gives, with a
// reference held on it during the call; the result word goes both ways.
MSP_ERROR_TYPE do_access(Context* c, CONF_REQUEST* req, bool write) {
    if (!req) {
        CONF_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = c->cfgState;
    CONF_NODE_HEADER* tree = nullptr;
    // Inside a transaction a get reads the snapshot too, and so sees the values already set in it.
    // In states 2 to 5 a get reads the published tree and a set finds no tree.
    if (s == kConfiguring) tree = c->snapshot;
    else if (!write && s >= kReady && s <= kValidating) tree = c->published;
    // Taken inside the gate, so a commit or cancel cannot free the tree between choosing it and
    // using it.
    tree_add_ref(nullptr, tree);
    Thalos_GateLeaveSystem(key);
    if (!tree) return MSP_ERROR_WRONG_STATE;
    CONF_DESC_REQUEST dr{req->eKind, req->pIndex, tree, req->nResult};
    const MSP_ERROR_TYPE e = write ? c->desc->set(c->desc, &dr) : c->desc->get(c->desc, &dr);
    req->nResult = dr.nResult;
    release_tree(tree);
    return e;
}

// ---- lifecycle ------------------------------------------------------------------------

MSP_ERROR_TYPE shutdown(Context* c) {
    const intptr_t key = Thalos_GateEnterSystem();
    const uint8_t s = c->cfgState;
    // State 0 is set before the clients are detached, so a detach handler that tries to register
    // or unregister gets a wrong state error and cannot alter the list being walked.
    if (s == 1 || s == kReady) c->cfgState = kShutDown;
    Thalos_GateLeaveSystem(key);
    if (s != 1 && s != kReady) return MSP_ERROR_WRONG_STATE;
    for (ClientRec* r = c->clients; r;) {
        ClientRec* next = r->next;
        send(r, CONF_CLIENT_DETACH, nullptr);
        VKMM_OSAL_Free(r);
        r = next;
    }
    c->clients = nullptr;
    release_tree(c->published);
    release_tree(c->working);
    c->published = c->working = nullptr;
    VKMM_OSAL_Free(c->desc);
    c->desc = nullptr;
    return MSP_ERROR_NONE;
}

// The size is tested first, so the entries are read only when the descriptor claims to contain
// them. The upper limit keeps nTreeSize + 4 in new_tree from wrapping: 0x7FFFFFFF + 4 =
// 0x80000003.
bool descriptor_usable(const CONF_MNG_DESCRIPTOR* d) {
    return d->nSize >= sizeof(CONF_MNG_DESCRIPTOR) && d->nTreeSize >= sizeof(CONF_NODE_HEADER) &&
           d->nTreeSize <= 0x7FFFFFFFu && d->get && d->set && d->setDefault;
}

MSP_ERROR_TYPE conf_open(MSP_HANDLE h, void* param) {
    Context* c = context_of(h);
    if (!c || !param || c->compState != kInitialised) {
        CONF_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    const auto* p = static_cast<const CONF_MNG_OPEN_PARAM*>(param);
    const CONF_MNG_DESCRIPTOR* d = p->pDescriptor;
    if (!d) return MSP_ERROR_NULL_POINTER;
    if (!descriptor_usable(d)) {
        CONF_ERROR_LINE();
        return MSP_ERROR_BAD_PARAMETER;
    }
    // The manager works on its own copy, which shutdown frees; new_tree and copy_tree take the
    // tree size from it, so it must exist before the first tree.
    c->desc = static_cast<CONF_MNG_DESCRIPTOR*>(VKMM_OSAL_Malloc(d->nSize, 1, 4, 0, nullptr));
    if (!c->desc) return MSP_ERROR_NO_MEMORY;
    VKMM_OSAL_Memcpy(c->desc, d, d->nSize);
    c->cfgState = kReady;
    c->nNesting = 0;
    c->clients = nullptr;
    c->nGeneration = 0;
    c->bRestart = 0;
    // pWorkingTree stays null here, as attach fills it in for each client.
    c->access = CONF_ACCESS{h, nullptr, tree_add_ref, tree_release, tree_add_ref, tree_release, tree_do_nothing};
    c->hHeap = p->hHeap;
    c->snapshot = nullptr;
    c->working = new_tree(c, nullptr);
    c->published = c->working ? new_tree(c, c->working) : nullptr;
    if (!c->published) {
        release_tree(c->working);
        c->working = nullptr;
        VKMM_OSAL_Free(c->desc);
        c->desc = nullptr;
        c->cfgState = kShutDown;
        return MSP_ERROR_NO_MEMORY;
    }
    CONF_DESC_DEFAULT_REQUEST dr{c->working, 0};
    c->desc->setDefault(c->desc, &dr);
    // Copied after the defaults are written, so both trees start with equal values, counters and
    // held blocks.
    copy_tree(c, c->published, c->working);
    c->compState = kOpen;
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE conf_control(MSP_HANDLE h, uint32_t cmd, void* param) {
    Context* c = context_of(h);
    // Commands are accepted only between a successful open and close, when the descriptor copy and
    // both trees exist.
    if (!c || c->compState != kOpen) {
        CONF_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    switch (cmd) {
    case CONF_MNG_CMD_BEGIN: return do_begin(c);
    case CONF_MNG_CMD_COMMIT: return do_commit(c);
    case CONF_MNG_CMD_CANCEL: return do_cancel(c);
    case CONF_MNG_CMD_GET: return do_access(c, static_cast<CONF_REQUEST*>(param), false);
    case CONF_MNG_CMD_SET: return do_access(c, static_cast<CONF_REQUEST*>(param), true);
    case CONF_MNG_CMD_REGISTER: return do_register(c, static_cast<const CONF_MNG_CLIENT*>(param));
    case CONF_MNG_CMD_UNREGISTER: return do_unregister(c, static_cast<MSP_HANDLE>(param));
    default: CONF_ERROR_LINE(); return MSP_ERROR_FAIL;
    }
}

MSP_ERROR_TYPE conf_close(MSP_HANDLE h) {
    Context* c = context_of(h);
    // The shutdown runs as part of this test and succeeds only when nothing is in progress; with a
    // transaction open, close fails and changes nothing. After a successful close the component
    // can be opened again.
    if (!c || c->compState != kOpen || shutdown(c) != MSP_ERROR_NONE) {
        CONF_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    c->compState = kInitialised;
    return MSP_ERROR_NONE;
}

// An open transaction is cancelled first, so that the shutdown frees the
// trees, the client records and the descriptor copy.
MSP_ERROR_TYPE conf_deinit(MSP_HANDLE h) {
    Context* c = context_of(h);
    if (!c || (c->compState != kInitialised && c->compState != kOpen)) {
        CONF_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    if (c->compState == kOpen) {
        // The result does not matter: with no transaction open the call changes nothing.
        do_cancel(c);
        shutdown(c);
    }
    c->compState = kDeInit;
    VKMM_OSAL_Free(c);
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

MSP_ERROR_TYPE MSP_CONF_MNG_init(MSP_COMPONENT_TYPE* h, MSP_PROFILE_TYPE) {
    if (!h) {
        CONF_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    auto* c = static_cast<Context*>(VKMM_OSAL_Malloc(sizeof(Context), 1, 4, 0, nullptr));
    if (!c) {
        CONF_ERROR_LINE();
        return MSP_ERROR_FAIL;
    }
    // Zeroing also starts nPublications and nListChanges, which conf_open does not reset.
    VKMM_OSAL_Memset(c, 0, sizeof(Context));
    c->compState = kInitialised;
    h->pCompPrivate = c;
    // Must come before the four assignments below, which replace some of the entries it fills in.
    MSP_setDoNothingOps(h);
    h->open = conf_open;
    h->control = conf_control;
    h->close = conf_close;
    h->deInit = conf_deinit;
    return MSP_ERROR_NONE;
}

}  // extern "C"
