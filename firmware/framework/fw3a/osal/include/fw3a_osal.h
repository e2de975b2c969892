// The 3A framework's thin operating-system layer: worker threads, named
// mailboxes carrying fixed 4096-byte messages between the framework and its
// worker threads, time and two placeholders of the platform layer.
//
// Mailboxes are opened by name. The layer keeps one registry of open names
// under its own lock; each entry (name, kernel mailbox, user count) belongs
// to the layer: the first open of a name makes it, the last release frees
// it, so an opener may free its own record right after its release.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

#define OSAL_MAILBOX_NAME_SIZE 64u
#define OSAL_MAILBOX_MESSAGE_SIZE 4096u
#define OSAL_MAILBOX_DEPTH 8u
#define OSAL_THREAD_STACK_SIZE 10240u
#define OSAL_THREAD_PRIORITY 2u
// The longest wait of osal_thread_Destroy for the task to leave its entry.
#define OSAL_THREAD_EXIT_WAIT_MS 1000u

// The worker's entry, called as (1, argument).
typedef void (*OsalThreadEntry)(uint32_t argc, void* argument);
typedef void (*OsalThreadStop)(void* argument);

// One record per worker thread, owned by the thread's user. The last word
// is the layer's: set once the task has returned from its entry.
typedef struct OsalThread {
    void* argument;
    OsalThreadEntry entry;
    OsalThreadStop stop;   // optional
    const char* name;      // set by the user before osal_thread_Create
    void* task;            // written by osal_thread_Create
    volatile uint32_t returned;
} OsalThread;

// One record per opener of a mailbox, owned by the opener. `next` and
// `users` are kept for the record's shape: the registry's own entries hold
// the link and the count (`users` is the count seen at the open).
typedef struct OsalMailbox {
    char name[OSAL_MAILBOX_NAME_SIZE];
    void* mailbox;   // the kernel mailbox
    struct OsalMailbox* next;
    uint32_t users;
} OsalMailbox;

// The worker messages: the command, a status word (0 success, 1 failure in
// replies), the payload size and the payload; always 4096 bytes.
#define CAM3A_REPLY_BIT 0x80000000u
typedef struct Cam3AThreadMsg {
    uint32_t cmd;
    uint32_t status;
    uint32_t size;
    uint8_t payload[OSAL_MAILBOX_MESSAGE_SIZE - 12];
} Cam3AThreadMsg;
static_assert(sizeof(Cam3AThreadMsg) == OSAL_MAILBOX_MESSAGE_SIZE, "one mailbox message");

typedef enum Cam3ACmd {
    CAM3A_CMD_START_AEWB = 0,
    CAM3A_CMD_STOP_AEWB = 1,
    CAM3A_CMD_INIT = 2,
    CAM3A_CMD_RELEASE = 3,
    CAM3A_CMD_WRITESETTINGS = 4,
    CAM3A_CMD_READSETTINGS = 5,
    CAM3A_CMD_READSTATUS = 6,
    CAM3A_CMD_STAT_RUN = 7,
    CAM3A_CMD_STAT_READ = 8,
    CAM3A_CMD_STAT_PAUSE = 9,
    CAM3A_CMD_STAT_EXIT = 10,
    CAM3A_CMD_AF_STAT_READY = 11,
    CAM3A_CMD_AWB_STAT_READY = 12,
} Cam3ACmd;

// ---- threads ---------------------------------------------------------------------------

// Fills argument, entry and stop and creates the task (10240-byte stack,
// priority 2, the record's name). -1 without a record or entry, else the
// OS layer's status (0 success).
int32_t osal_thread_Create(OsalThread* thread, void* argument, OsalThreadEntry entry, OsalThreadStop stop);
// Sets the task's priority to *priority; 0 whatever the OS layer answers,
// -1 without a record.
int32_t osal_thread_priority(OsalThread* thread, const uint32_t* priority);
// Calls the stop function (when there is one), waits in board time until the
// task has returned from its entry (at most 1 s) and deletes it. -1 without
// a record, when the task is still running after the wait, or when the
// delete fails.
int32_t osal_thread_Destroy(OsalThread* thread);

// ---- mailboxes -------------------------------------------------------------------------

// Opens the named mailbox into the caller's record: the first open of a
// name creates the kernel mailbox (8 messages of 4096 bytes), later ones
// share it. 0, or -1 without a record or kernel mailbox.
int32_t osal_mailbox_create(OsalMailbox* mailbox, const char* name);
// Waits without time-out for one message and copies its 4096 bytes. 0 or -1.
int32_t osal_mailbox_read(OsalMailbox* mailbox, void* message);
// Waits at most `ticks` kernel ticks (10 ms; 0 only looks). 0 when a
// message was copied, -1 otherwise.
int32_t osal_mailbox_readtimed(OsalMailbox* mailbox, void* message, uint32_t ticks);
// Posts 4096 bytes, waiting while the mailbox is full. 0 or -1.
int32_t osal_mailbox_write(OsalMailbox* mailbox, const void* message);
// Drops one user of the record's name; the last release deletes the kernel
// mailbox, frees the registry's entry and clears the caller's name. -1 for
// a missing record or a name that is not open.
int32_t osal_mailbox_release(OsalMailbox* mailbox);
// "/tmp/3afw_mbox_" + camera name + suffix, each '/' of name and suffix
// replaced by '_'. The buffer is cleared over its size first. -1 (nothing
// written past the buffer) when the name with its zero does not fit.
int32_t osal_mailbox_build_name(char* buffer, uint32_t size, const char* cameraName, const char* suffix);
// Prints the message's first three words and the command's name.
void osal_message_print(const Cam3AThreadMsg* message);

// What the registry holds: the number of open names, the users of one name
// (0 when it is not open) and the kernel mailboxes alive.
uint32_t osal_mailbox_registry_size(void);
uint32_t osal_mailbox_registry_users(const char* name);
uint32_t osal_mailbox_kernel_count(void);

// ---- the rest --------------------------------------------------------------------------

int32_t osal_process_Create(void* a, void* b, void* c);
// Placeholder device open: the descriptor 1.
int32_t osal_dev_init(const char* deviceName);
int32_t osal_dev_close(int32_t descriptor);
// Low 32 bits of the time since start in microseconds.
int32_t osal_time_get_us(uint32_t* us);
int32_t osal_sleep(uint32_t seconds);
// Sleeps us / 1000 whole milliseconds (rounded down; the kernel then rounds
// up to its ticks); 0.
int32_t osal_sleep_us(uint32_t us);

// The trace-enable words of the layer's sources (each starts at 7): bit 1
// error lines, bit 3 enter and exit lines, bit 4 the message print, bit 6
// the release error line.
extern uint32_t osal_ipc_fifo_trace;
extern uint32_t osal_thread_trace;
extern uint32_t osal_sys_trace;

}  // extern "C"
