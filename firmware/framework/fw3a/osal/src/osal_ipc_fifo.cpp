// Named mailboxes over the kernel's mailboxes, with the layer's registry of
// open names under one lock.
#include <string.h>

#include "fw3a_osal.h"
#include "thalos.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Keeps a linked list of open names, each with one kernel mailbox and a user count, so that
// openers of the same name share one queue. Create finds or adds the entry and copies the kernel
// pointer into the caller's record; reads and writes then go straight through that pointer without
// the list or its lock. Release goes back to the list by the name in the record. A record
// therefore has to be opened before it carries messages and left alone after its own release,
// because the other users may then delete the mailbox.
#define VKMM_OSAL_TRACE_FILE "framework/fw3a/osal/src/osal_ipc_fifo"
#define IPC_GROUP VKMM_OSAL_TRACEGRP_CAM3A

extern "C" {

// The start value 7 sets bits 0 to 2, so error lines pass the 0x2 test while the 0x8, 0x10 and
// 0x40 lines stay quiet until a caller sets those bits.
uint32_t osal_ipc_fifo_trace = 7;

namespace {

struct Entry {
    char name[OSAL_MAILBOX_NAME_SIZE];
    Thalos_Mailbox* mailbox;
    uint32_t users;
    Entry* next;
};

// The registry and its lock: a priority-inheriting kernel gate, built in
// place (a constructed gate is the zeroed record with its kind).
Thalos_Gate g_lock = {Thalos_Gate_MUTEXPRI, 0, nullptr, 0, 0, nullptr, nullptr};
Entry* g_head;
// Changed only under g_lock and together with the list, so under the lock it equals the number of
// entries.
uint32_t g_kernelMailboxes;

// Holds the gate for the length of a scope, so an early return inside the scope still leaves it.
// The key returned by the enter has to go back to the matching leave.
struct Locked {
    intptr_t key;
    Locked() : key(Thalos_GateEnter(&g_lock)) {}
    ~Locked() { Thalos_GateLeave(&g_lock, key); }
};

const char* shown(const char* name) { return name && name[0] ? name : "<empty name string>"; }

#define IPC_INF(bit, fmt, ...)                                                              \
    do {                                                                                    \
        if (osal_ipc_fifo_trace & (bit)) VKMM_OSAL_TRACE_INF(IPC_GROUP, fmt, __VA_ARGS__); \
    } while (0)
#define IPC_ERR(fmt, ...)                                                                 \
    do {                                                                                  \
        if (osal_ipc_fifo_trace & 0x2u) VKMM_OSAL_TRACE_ERR(IPC_GROUP, fmt, __VA_ARGS__); \
    } while (0)

// Indexed directly by the command number, so the order has to follow Cam3ACmd from 0 to 12.
const char* const kCommandNames[] = {
    "CAM3A_CMD_START_AEWB",   "CAM3A_CMD_STOP_AEWB", "CAM3A_CMD_INIT",       "CAM3A_CMD_RELEASE",
    "CAM3A_CMD_WRITESETTINGS", "CAM3A_CMD_READSETTINGS", "CAM3A_CMD_READSTATUS", "CAM3A_CMD_STAT_RUN",
    "CAM3A_CMD_STAT_READ",    "CAM3A_CMD_STAT_PAUSE", "CAM3A_CMD_STAT_EXIT",  "CAM3A_CMD_AF_STAT_READY",
    "CAM3A_CMD_AWB_STAT_READY",
};

}  // namespace

int32_t osal_mailbox_create(OsalMailbox* mailbox, const char* name) {
    if (!mailbox) return -1;
    const char* n = name ? name : "";
    // A name is at most 63 characters; the record holds what fits.
    char key[OSAL_MAILBOX_NAME_SIZE];
    // strncpy writes no zero when the name has 63 or more characters, hence the next line. For
    // shorter names it zero-fills the rest, so the 64-byte copies below carry defined bytes.
    // Longer names that agree in their first 63 characters share one entry.
    strncpy(key, n, sizeof key - 1);
    key[sizeof key - 1] = '\0';
    memcpy(mailbox->name, key, sizeof key);
    mailbox->next = nullptr;
    Thalos_Mailbox* kernel = nullptr;
    {
        // Search, creation and count happen in one hold of the lock; otherwise two tasks opening a
        // new name could each make a mailbox for it.
        Locked l;
        Entry* e = g_head;
        while (e && strcmp(e->name, key) != 0) e = e->next;
        if (!e) {
            e = static_cast<Entry*>(VKMM_OSAL_Malloc(sizeof(Entry), 1, 4, 0, nullptr));
            Thalos_Mailbox* mb =
                e ? Thalos_MailboxCreate(OSAL_MAILBOX_MESSAGE_SIZE, OSAL_MAILBOX_DEPTH, nullptr) : nullptr;
            if (!mb) {
                if (e) VKMM_OSAL_Free(e);
                // Clearing e makes both failures, no entry and no mailbox, skip the count below
                // and leave kernel null.
                e = nullptr;
            } else {
                memcpy(e->name, key, sizeof key);
                e->mailbox = mb;
                // Starts at 0 because the shared step below adds the opener: the first open ends
                // with 1, the second with 2.
                e->users = 0;
                e->next = g_head;
                g_head = e;
                ++g_kernelMailboxes;
            }
        }
        if (e) {
            ++e->users;
            kernel = e->mailbox;
            mailbox->users = e->users;
        }
    }
    // Stored on failure too: the null makes later reads and writes through this record return -1
    // instead of using an old pointer.
    mailbox->mailbox = kernel;
    if (!kernel) {
        IPC_ERR("%s: IPC FIFO: Creating queue %s : %s", __func__, shown(key), " !!! Error !!!");
        return -1;
    }
    IPC_INF(0x8u, "%s: IPC FIFO: Created queue %s.", __func__, shown(key));
    return 0;
}

int32_t osal_mailbox_read(OsalMailbox* mailbox, void* message) {
    if (!mailbox || !message || !mailbox->mailbox) return -1;
    // The registry lock is not held here, so a reader that blocks for long does not stop others
    // from opening or releasing names.
    if (!Thalos_MailboxPend(static_cast<Thalos_Mailbox*>(mailbox->mailbox), message, THALOS_WAIT_FOREVER)) {
        IPC_ERR("%s: IPC FIFO: Message not complete read from %s => Expect communication crash.", __func__,
                shown(mailbox->name));
        return -1;
    }
    return 0;
}

int32_t osal_mailbox_readtimed(OsalMailbox* mailbox, void* message, uint32_t ticks) {
    if (!mailbox || !message || !mailbox->mailbox) return -1;
    IPC_INF(0x8u, "%s: IPC FIFO: Enter. name = %s", __func__, shown(mailbox->name));
    bool ok = Thalos_MailboxPend(static_cast<Thalos_Mailbox*>(mailbox->mailbox), message, ticks);
    IPC_INF(0x8u, "%s: IPC FIFO: Exit %s. Name: %s", __func__, ok ? "ok" : "fail", shown(mailbox->name));
    return ok ? 0 : -1;
}

int32_t osal_mailbox_write(OsalMailbox* mailbox, const void* message) {
    if (!mailbox || !message || !mailbox->mailbox) return -1;
    IPC_INF(0x8u, "%s: IPC FIFO: Enter. name = %s", __func__, shown(mailbox->name));
    bool ok = Thalos_MailboxPost(static_cast<Thalos_Mailbox*>(mailbox->mailbox), message, THALOS_WAIT_FOREVER);
    IPC_INF(0x8u, "%s: IPC FIFO: Exit %s. Name: %s", __func__, ok ? "ok" : "fail", shown(mailbox->name));
    return ok ? 0 : -1;
}

int32_t osal_mailbox_release(OsalMailbox* mailbox) {
    if (!mailbox) return -1;
    Entry* gone = nullptr;
    bool found = false;
    {
        Locked l;
        Entry* prev = nullptr;
        Entry* e = g_head;
        // The entry is found by name, not by kernel pointer. A name stays in the record after a
        // release that was not the last, so each open must be paired with exactly one release or
        // another user's count is dropped.
        while (e && strncmp(e->name, mailbox->name, OSAL_MAILBOX_NAME_SIZE) != 0) {
            prev = e;
            e = e->next;
        }
        if (e) {
            found = true;
            if (e->users >= 2) {
                --e->users;
            } else {
                (prev ? prev->next : g_head) = e->next;
                // Only unlinked here; the delete and the free follow outside the lock. No search
                // can reach the entry any more, and a new open of the same name makes a fresh
                // mailbox.
                gone = e;
                --g_kernelMailboxes;
            }
        }
    }
    if (!found) {
        IPC_INF(0x40u, "%s: IPC FIFO: Error releasing %s. - %s", __func__, shown(mailbox->name), "Unknown");
        return -1;
    }
    if (gone) {
        // Has to come before the free, since the kernel handle is stored inside the entry.
        Thalos_MailboxDelete(&gone->mailbox);
        VKMM_OSAL_Free(gone);
        mailbox->name[0] = '\0';
    }
    return 0;
}

int32_t osal_mailbox_build_name(char* buffer, uint32_t size, const char* cameraName, const char* suffix) {
    if (!buffer || size == 0) return -1;
    memset(buffer, 0, size);
    static const char kPrefix[] = "/tmp/3afw_mbox_";
    const char* parts[3] = {kPrefix, cameraName ? cameraName : "", suffix ? suffix : ""};
    uint32_t at = 0;
    for (int p = 0; p < 3; ++p)
        for (const char* c = parts[p]; *c; ++c) {
            // With size 64 the last character may go to index 62; at index 63 the test is 64 >= 64
            // and the name is refused, which leaves 63 characters and the zero.
            if (at + 1 >= size) {  // no room for this character and the zero
                memset(buffer, 0, size);
                return -1;
            }
            // Part 0 is the fixed prefix and keeps its slashes; the camera name "a/b" becomes
            // "a_b". The closing zero comes from the clearing at the start.
            buffer[at++] = (p > 0 && *c == '/') ? '_' : *c;
        }
    return 0;
}

void osal_message_print(const Cam3AThreadMsg* message) {
    if (!message) return;
    // The range check comes before the lookup because a reply carries CAM3A_REPLY_BIT in its
    // command, which is far past the table; such messages print as "unknown".
    const char* name = message->cmd < sizeof kCommandNames / sizeof kCommandNames[0] ? kCommandNames[message->cmd]
                                                                                    : "unknown";
    IPC_INF(0x10u, "%s: Message id=%4d; status=%4d; size=%4d; cmd=%s", __func__, int(message->cmd),
            int(message->status), int(message->size), name);
}

uint32_t osal_mailbox_registry_size(void) {
    Locked l;
    uint32_t n = 0;
    for (Entry* e = g_head; e; e = e->next) ++n;
    return n;
}

// The count is a snapshot: once the lock is left, another task may open or release the name.
uint32_t osal_mailbox_registry_users(const char* name) {
    if (!name) return 0;
    Locked l;
    for (Entry* e = g_head; e; e = e->next)
        if (strncmp(e->name, name, OSAL_MAILBOX_NAME_SIZE) == 0) return e->users;
    return 0;
}

uint32_t osal_mailbox_kernel_count(void) {
    Locked l;
    return g_kernelMailboxes;
}

}  // extern "C"
