// KBX: the configuration runtime that sits beside the Thalos kernel.
//
// What the firmware gets from it:
//   - system print: every message is formatted into a 1024-byte circular
//     output buffer and flushed to the processor's sink right away; a message
//     longer than the buffer keeps only its last 1024 characters;
//   - formatted output helpers and the runtime's standard output (console);
//   - a registry of diagnostics names, each with a 32-bit mask, and control
//     strings that change those masks;
//   - log events gated by a module's mask;
//   - named assertions ("A_name: text"), error blocks and raise;
//   - start-up functions run before `main`, exit hooks, exit and abort.
//
// Assertions, raises without an error block, exit and abort stop the calling
// processor only (through kbx_port_halt); the status and reason are recorded
// by the kernel underneath.
//
// All state is per processor: it lives behind kbx_port_slot() and is created
// on first use. The only image-wide table is the one of start-up functions,
// which is filled by static registration (each processor's image has its own).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

// ---------------------------------------------------------------------------
// Halt statuses of the runtime's own stops. Kbx_Exit halts with the caller's
// status and the reason "exit".
// ---------------------------------------------------------------------------
#define KBX_HALT_ASSERT (-101)  // failed named assertion, reason "A_name: text"
#define KBX_HALT_ERROR  (-102)  // error raised without an error block, reason = its message
#define KBX_HALT_ABORT  (-103)  // Kbx_Abort, reason = its text ("abort" when none)

// ---------------------------------------------------------------------------
// System print
// ---------------------------------------------------------------------------
#define KBX_SYSTEM_BUF_SIZE 1024

// Where flushed system output goes. Called with the system gate held; must
// not block. The default sink is the processor's console (kbx_port_console).
typedef void (*Kbx_SinkFn)(const char* text, size_t len);

// Formats one message into the output buffer and flushes it to the sink.
// Returns the full length of the formatted message (before any truncation).
int Kbx_SystemPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int Kbx_SystemVprintf(const char* fmt, va_list ap);
// Passes whatever the buffer holds to the sink (every message already does).
void Kbx_SystemFlush(void);
// Replaces the calling processor's sink; nullptr restores the console.
void Kbx_SystemSetSink(Kbx_SinkFn sink);

// The runtime's standard output: formatted straight to the console, whatever
// the system-print sink is. No length limit.
int Kbx_Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int Kbx_Vprintf(const char* fmt, va_list ap);

// snprintf/vsnprintf: always terminated when size > 0; return the length the
// whole text would have.
int Kbx_Snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int Kbx_Vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------
// Mask bits, with the letter that names each in control strings.
#define KBX_DIAGS_ENTRY     0x0001u  // 'E' function entry events ("--> ")
#define KBX_DIAGS_EXIT      0x0002u  // 'X' function exit events ("<-- ")
#define KBX_DIAGS_LIFECYCLE 0x0004u  // 'L' create/delete events
#define KBX_DIAGS_INTERNAL  0x0008u  // 'I' internal events
#define KBX_DIAGS_ASSERT    0x0010u  // 'A' assertion events
#define KBX_DIAGS_STATUS    0x0020u  // 'S' error events
#define KBX_DIAGS_WARNING   0x0040u  // 'W' warning events
#define KBX_DIAGS_INFO      0x0080u  // 'N' informational events
#define KBX_DIAGS_USER(n)   (0x0100u << ((n) - 1))  // '1'..'8' user levels 1..8
#define KBX_DIAGS_ALL       0xFFFFu
// The mask this system gives a module unless configured otherwise: errors,
// warnings and assertions on; entry, exit, info and user levels off.
#define KBX_DIAGS_DEFAULT   (KBX_DIAGS_ASSERT | KBX_DIAGS_STATUS | KBX_DIAGS_WARNING)

// A registered module's id in the calling processor's registry; < 0 is none.
typedef int Kbx_DiagsId;

// Registers a diagnostics name with its initial mask, then applies every
// control-string setting made so far whose pattern matches the name, in the
// order they were made. Registering a name again returns its existing id and
// leaves its mask as it is. Returns -1 for a null or empty name or one holding
// any of "+-=;%".
Kbx_DiagsId Kbx_DiagsRegister(const char* name, uint32_t defaultMask);
// The id of a registered name, or -1.
Kbx_DiagsId Kbx_DiagsLookup(const char* name);
// The module's mask; an invalid id reads as KBX_DIAGS_DEFAULT.
uint32_t Kbx_DiagsGetMask(Kbx_DiagsId id);
// Non-zero when the module's mask has any of bits.
int Kbx_DiagsQuery(Kbx_DiagsId id, uint32_t bits);
// Applies a control string: settings "pattern op bits" separated by ';'.
// The pattern is a module name, or a prefix followed by '%' matching every
// name that starts with it ("%" alone matches all). op is '+' (set bits),
// '-' (clear bits) or '=' (mask becomes exactly bits). bits is a string of the
// letters and digits above, possibly empty. Each setting applies to the
// modules registered now and to those registered later. Empty settings are
// skipped. Returns 0, or -1 for a malformed string, in which case nothing is
// changed. Example: "vk.thalos.utils.Load-4".
int Kbx_DiagsSetMask(const char* control);

// ---------------------------------------------------------------------------
// Log events
// ---------------------------------------------------------------------------
// Prints one event through system print when the module's mask has any of
// the category bits. The line is "<tag><module>: <text>\n" with the tag
// "ERROR: " for KBX_DIAGS_STATUS, "WARNING: " for KBX_DIAGS_WARNING and none
// otherwise; an invalid id prints no module name.
void Kbx_Log(Kbx_DiagsId module, uint32_t category, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void Kbx_Vlog(Kbx_DiagsId module, uint32_t category, const char* fmt, va_list ap);

#define KBX_LOG_ERROR(mod, ...)   Kbx_Log((mod), KBX_DIAGS_STATUS, __VA_ARGS__)
#define KBX_LOG_WARNING(mod, ...) Kbx_Log((mod), KBX_DIAGS_WARNING, __VA_ARGS__)
#define KBX_LOG_INFO(mod, ...)    Kbx_Log((mod), KBX_DIAGS_INFO, __VA_ARGS__)
#define KBX_LOG_ENTRY(mod, ...)   Kbx_Log((mod), KBX_DIAGS_ENTRY, __VA_ARGS__)
#define KBX_LOG_EXIT(mod, ...)    Kbx_Log((mod), KBX_DIAGS_EXIT, __VA_ARGS__)

// ---------------------------------------------------------------------------
// Named assertions
// ---------------------------------------------------------------------------
// Prints "<file>:<line>: assertion failure: A_name: text\n" and halts the
// processor with KBX_HALT_ASSERT and the reason "A_name: text" (just the
// name when text is null or empty).
[[noreturn]] void Kbx_AssertFailed(const char* name, const char* text, const char* file, int line);

#define KBX_ASSERT(cond, name, text) \
    do { if (!(cond)) Kbx_AssertFailed((name), (text), __FILE__, __LINE__); } while (0)

// ---------------------------------------------------------------------------
// Error blocks
// ---------------------------------------------------------------------------
#define KBX_ERROR_MSG_SIZE 160

// Caller memory. Errors raised into it are recorded, not printed.
typedef struct Kbx_ErrorBlock {
    const char* id;                 // format the last error was raised with
    uint32_t raised;                // non-zero once an error was raised
    char msg[KBX_ERROR_MSG_SIZE];   // its formatted text, truncated to fit
} Kbx_ErrorBlock;

// Clears the block (no error).
void Kbx_ErrorInit(Kbx_ErrorBlock* eb);
// Raises an error: the format is the error's id, its text conventionally
// "E_name: ..." (a plain text is the generic error). With a block the
// message is recorded there (a later raise replaces it) and the call returns.
// With a null block the message is printed through system print as
// "unhandled error: <message>\n" and the processor halts with
// KBX_HALT_ERROR and the message as reason.
void Kbx_ErrorRaise(Kbx_ErrorBlock* eb, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Kbx_ErrorVraise(Kbx_ErrorBlock* eb, const char* fmt, va_list ap);
// Non-zero when an error was raised into the block (0 for a null block).
int Kbx_ErrorCheck(const Kbx_ErrorBlock* eb);
// The recorded message ("" when none or for a null block).
const char* Kbx_ErrorGetMsg(const Kbx_ErrorBlock* eb);
// The id (format) of the recorded error, or nullptr.
const char* Kbx_ErrorGetId(const Kbx_ErrorBlock* eb);
// Non-zero when an error was raised whose message is name, or begins with
// name followed by ':'. Example: Kbx_ErrorIs(&eb, "E_sizeTooLarge").
int Kbx_ErrorIs(const Kbx_ErrorBlock* eb, const char* name);

// ---------------------------------------------------------------------------
// Start-up, exit and abort
// ---------------------------------------------------------------------------
typedef void (*Kbx_StartupFn)(void);
typedef void (*Kbx_ExitHookFn)(int status);

#define KBX_STARTUP_MAX 64

// Adds a start-up function to the image's table (registration order).
// Returns 0, or -1 when fn is null or the table is full.
int Kbx_StartupAdd(Kbx_StartupFn fn);
// Runs the table's functions in order, once per processor: later calls on
// the same processor do nothing. The kernel calls it before `main`.
void Kbx_RunStartupFns(void);

#define KBX_CAT2_(a, b) a##b
#define KBX_CAT_(a, b) KBX_CAT2_(a, b)
// Registers fn as a start-up function of the image when the image is loaded.
// Place it at namespace scope in a source file that the image links.
#define KBX_STARTUP_FN(fn) \
    static const int KBX_CAT_(kbx_startup_reg_, __LINE__) __attribute__((unused)) = Kbx_StartupAdd(fn)

// Registers an exit hook of the calling processor. Returns 0, or -1 for null.
int Kbx_AtExit(Kbx_ExitHookFn fn);
// Ends the processor: records the status, runs the exit hooks in reverse
// order of registration (each once, with the status), flushes system print
// and halts with the status and the reason "exit".
[[noreturn]] void Kbx_Exit(int status);
// Status given to the last Kbx_Exit of the calling processor (0 if none).
int Kbx_ExitStatus(void);
// Prints the text through system print and halts with KBX_HALT_ABORT and
// the text as reason; exit hooks do not run.
[[noreturn]] void Kbx_Abort(const char* text);

// ---------------------------------------------------------------------------
// For the kernel: frees the runtime state held in a processor's slot (the
// value kbx_port_slot() returns for it) and clears the slot. Safe on an
// empty slot. The next runtime call on that processor starts afresh.
// ---------------------------------------------------------------------------
void Kbx_StateRelease(void** slot);

}  // extern "C"
