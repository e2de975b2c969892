// Our declarations of the host platform's user-mode services, under the
// platform's names: types, constants, error codes and functions of threads,
// synchronisation, memory, the registry, files, devices, strings and debug
// output. Wide strings are 16-bit (WCHAR is char16_t, literals u"...").
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>   // before our char16_t overloads of the wide-string functions

// In the host image and in unit tests the platform functions are the stand-in
// itself; in a module (WINCE_MODULE) they are the module's own copies that
// forward through the table the loader hands it.
#ifdef WINCE_MODULE
#define WINCE_API __attribute__((visibility("hidden")))
#else
// Default visibility exports the host's definitions from their image; a module's hidden copies
// bind only inside that module, so the two sets of equal names cannot replace each other at load
// time.
#define WINCE_API __attribute__((visibility("default")))
#endif
#define WINAPI

// ---- basic types ----------------------------------------------------------
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// The 32-bit names rest on fixed-width types because `long` is 64 bits wide on common 64-bit
// hosts. Plain `long` would change record sizes and the width of the Interlocked operations.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t HRESULT;
typedef char CHAR;
// char16_t is a type of its own, distinct from wchar_t, which is why the wide-string functions
// below can be overloads of the ones in <cwchar> instead of clashing with them.
typedef char16_t WCHAR;
typedef WCHAR TCHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
// The _PTR types follow the host's pointer width while DWORD stays at 32 bits. A pointer carried
// through an integer must use one of these, or a 64-bit host loses its upper half.
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;
// A pointer to a struct that is only named gives keys their own type: an HKEY converts to HANDLE
// implicitly, but a HANDLE needs a cast to become an HKEY.
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HDC__* HDC;
typedef struct HWND__* HWND;
typedef DWORD REGSAM;
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID);
// Cast to the entry point's own type before calling.
typedef void (*FARPROC)();

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define CONST const
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
// The ## operator pastes onto the unexpanded argument, so this works on a literal only: TEXT("a")
// becomes u"a", but a macro name passed here would turn into an identifier starting with u.
#define TEXT(s) u##s
#define _T(s) u##s

// The 64-bit time is ((uint64)high << 32) | low, in units of 100 ns. The record is only 4-byte
// aligned, so combine the halves by value and don't cast its address to a 64-bit pointer.
typedef struct _FILETIME { DWORD dwLowDateTime; DWORD dwHighDateTime; } FILETIME, *LPFILETIME;
// On a little-endian host the halves overlay QuadPart: 0x100000002 reads as LowPart 2 and HighPart
// 1. The halves are reached through `u` only, as there is no unnamed struct here.
typedef union _LARGE_INTEGER {
    struct { DWORD LowPart; LONG HighPart; } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;
typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
// Left incomplete here: this header lets a caller pass a pointer, usually nullptr, but not create
// such a record.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// ---- error codes ----------------------------------------------------------
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
// The normal end of a FindNextFileW loop, to be told apart from real failures; ERROR_NO_MORE_ITEMS
// plays the same part for the registry enumerations.
#define ERROR_NO_MORE_FILES 18L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOT_OWNER 288L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_KEY_DELETED 1018L
#define ERROR_TIMEOUT 1460L

#define FACILITY_WIN32 7
// Zero and values whose 32-bit form is negative pass through unchanged, so success stays success
// and an existing failure HRESULT is not wrapped twice. Positive codes keep their low 16 bits
// only.
inline constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
    // For example ERROR_ACCESS_DENIED, 5, becomes 5 | 0x70000 | 0x80000000 = 0x80070005. The final
    // cast makes that negative, which is how an HRESULT marks failure.
    return (HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x) & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// ---- threads and synchronisation ------------------------------------------
#define WAIT_OBJECT_0 0x00000000u
// A mutex wait that returns this has still taken the mutex, whose previous owner ended without
// releasing it. The waiter must release it, and should check the data it protects.
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// A wait for any of several objects reports WAIT_OBJECT_0 plus the array index, so with 64 handles
// the results run from 0 to 63 and stay below WAIT_ABANDONED (0x80).
#define MAXIMUM_WAIT_OBJECTS 64
// This is 259 in decimal, an ordinary exit code as well. A thread that ends with 259 looks as if
// it were running, so wait on its handle to learn whether it has ended.
#define STILL_ACTIVE 0x00000103u
#define CREATE_SUSPENDED 0x00000004u
#define THREAD_PRIORITY_NORMAL 3
// The Ce functions use 256 levels and the older pair 8, where a lower number is more urgent. The
// old levels 0 to 7 are the last eight of the 256, so normal is 248 + 3 = 251.
#define CE_THREAD_PRIO_256_NORMAL 251
// CreateFileW and FindFirstFileW report failure with this value, while CreateThread and the event,
// semaphore and mutex functions return null. A check for one does not catch the other.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// The state is split between this record and the one behind `impl`, so a section must be
// initialised before use, must stay at its address and must not be copied.
typedef struct _CRITICAL_SECTION {
    void* impl;          // the stand-in's record, made by InitializeCriticalSection
    DWORD OwnerThread;   // id of the owning thread, or 0
    LONG LockCount;      // recursion depth of the owner
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

WINCE_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES attrs, DWORD stack, LPTHREAD_START_ROUTINE fn, LPVOID arg,
                              DWORD flags, LPDWORD thread_id);
WINCE_API void ExitThread(DWORD code);
WINCE_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);
WINCE_API DWORD GetCurrentThreadId();
WINCE_API HANDLE GetCurrentThread();
WINCE_API DWORD GetCurrentProcessId();
WINCE_API HANDLE GetCurrentProcess();
WINCE_API int CeGetThreadPriority(HANDLE thread);
WINCE_API BOOL CeSetThreadPriority(HANDLE thread, int priority);
WINCE_API int GetThreadPriority(HANDLE thread);
WINCE_API BOOL SetThreadPriority(HANDLE thread, int priority);
WINCE_API DWORD ResumeThread(HANDLE thread);

// When the name already exists, the platform returns a handle to the existing event, ignores the
// two state arguments and sets ERROR_ALREADY_EXISTS. A caller that must be the creator has to
// check the last error even on success.
WINCE_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attrs, BOOL manual_reset, BOOL initial, LPCWSTR name);
WINCE_API BOOL SetEvent(HANDLE h);
WINCE_API BOOL ResetEvent(HANDLE h);
WINCE_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attrs, LONG initial, LONG maximum, LPCWSTR name);
WINCE_API BOOL ReleaseSemaphore(HANDLE h, LONG count, PLONG previous);
WINCE_API HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attrs, BOOL initial_owner, LPCWSTR name);
WINCE_API BOOL ReleaseMutex(HANDLE h);
WINCE_API DWORD WaitForSingleObject(HANDLE h, DWORD ms);
WINCE_API DWORD WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL wait_all, DWORD ms);
WINCE_API BOOL CloseHandle(HANDLE h);
WINCE_API BOOL DuplicateHandle(HANDLE src_proc, HANDLE src, HANDLE dst_proc, LPHANDLE dst, DWORD access,
                               BOOL inherit, DWORD options);
// These are object-like macros: after this header any identifier with one of these spellings is
// rewritten, a class's own method included. Declaration and use must therefore both see the macro.
#define CreateEvent CreateEventW
#define CreateSemaphore CreateSemaphoreW
#define CreateMutex CreateMutexW

WINCE_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
WINCE_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);
WINCE_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
WINCE_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
WINCE_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);

WINCE_API void Sleep(DWORD ms);
// The count wraps after 2^32 ms, about 49.7 days, so compare times by unsigned subtraction: from
// 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms, across the wrap.
WINCE_API DWORD GetTickCount();

// The kernel: I/O controls to the kernel adaptation layer, and interrupts
// bound to events by SYSINTR (FALSE, last error 50, on a board without the
// kernel harness).
WINCE_API BOOL KernelIoControl(DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned);
WINCE_API BOOL InterruptInitialize(DWORD sysintr, HANDLE event, LPVOID data, DWORD size);
// The platform keeps the source masked from its interrupt until this call. A service thread waits
// on the event, serves the device and then calls this; without it no further interrupt of that
// SYSINTR arrives.
WINCE_API void InterruptDone(DWORD sysintr);
WINCE_API void InterruptDisable(DWORD sysintr);
WINCE_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
WINCE_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* freq);

// Increment and decrement return the new value, whereas the exchange functions below return the
// old one. A reference count may therefore be tested for 0 directly on the result of the
// decrement.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Returns the value before the addition: with *p at 5 and v at 3 the result is 5 and *p becomes 8.
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// The new value comes before the expected one, the reverse of the builtin's order. Both are LONG,
// so swapped arguments would still compile.
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
    // On a mismatch the builtin writes the value it found into the local `comparand`; on a match
    // the two are equal already. With *p at 7, an expected 5 leaves 7 in place and returns 7, so
    // the caller sees success only when the result equals what it expected.
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }

// ---- last error -----------------------------------------------------------
WINCE_API void SetLastError(DWORD code);
WINCE_API DWORD GetLastError();

// ---- memory ---------------------------------------------------------------
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_EXECUTE_READWRITE 0x40u
#define PAGE_NOCACHE 0x200u

typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
#define PROCESSOR_ARCHITECTURE_ARM 5

WINCE_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
WINCE_API HLOCAL LocalFree(HLOCAL mem);
// The size comes before the flags here, while LocalAlloc takes the flags first. Both are integers
// and convert silently, so a swapped pair compiles.
WINCE_API HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
WINCE_API SIZE_T LocalSize(HLOCAL mem);
WINCE_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
WINCE_API LPVOID GlobalLock(HGLOBAL mem);
WINCE_API BOOL GlobalUnlock(HGLOBAL mem);
WINCE_API HGLOBAL GlobalFree(HGLOBAL mem);
WINCE_API SIZE_T GlobalSize(HGLOBAL mem);
WINCE_API HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
WINCE_API LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect);
WINCE_API BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD type);
WINCE_API void GetSystemInfo(LPSYSTEM_INFO info);

// ---- registry -------------------------------------------------------------
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
// The root keys are marker values, not addresses to dereference. The unsigned suffix zero-extends
// them on a 64-bit host, so a key made from a sign-extended 32-bit value would not compare equal.
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_ALL_ACCESS 0xF003Fu
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u

// The registry functions return the error code itself, and 0 means success. Compare with
// ERROR_SUCCESS, since testing the result like a BOOL would reverse the meaning.
WINCE_API LONG RegOpenKeyExW(HKEY key, LPCWSTR sub, DWORD options, REGSAM sam, PHKEY out);
WINCE_API LONG RegCreateKeyExW(HKEY key, LPCWSTR sub, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam,
                               LPSECURITY_ATTRIBUTES attrs, PHKEY out, LPDWORD disposition);
// `bytes` holds the buffer size on entry and the value's size on return, in bytes even for text:
// u"ab" stored with its terminator takes 6. A buffer that is too small gives ERROR_MORE_DATA.
WINCE_API LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD bytes);
WINCE_API LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD bytes);
// `name_chars` counts characters, with room for the terminator on entry and without it on return.
// Set it again before each call of a loop, or a short name shrinks the space offered to the next
// one.
WINCE_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD reserved, LPWSTR cls,
                             LPDWORD cls_chars, LPFILETIME written);
// Two units meet in this call: `name_chars` is in characters, `bytes` is in bytes.
WINCE_API LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD bytes);
WINCE_API LONG RegQueryInfoKeyW(HKEY key, LPWSTR cls, LPDWORD cls_chars, LPDWORD reserved, LPDWORD subkeys,
                                LPDWORD max_subkey_chars, LPDWORD max_class_chars, LPDWORD values,
                                LPDWORD max_value_name_chars, LPDWORD max_value_bytes, LPDWORD security,
                                LPFILETIME written);
WINCE_API LONG RegDeleteKeyW(HKEY key, LPCWSTR sub);
WINCE_API LONG RegDeleteValueW(HKEY key, LPCWSTR name);
WINCE_API LONG RegCloseKey(HKEY key);
#define RegOpenKeyEx RegOpenKeyExW
#define RegCreateKeyEx RegCreateKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW
#define RegQueryInfoKey RegQueryInfoKeyW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteValue RegDeleteValueW

// ---- files and devices ----------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
// The same bit as GENERIC_READ, which belongs to the access argument of CreateFileW; a constant
// put in the wrong argument still compiles.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
// Compare with this before testing single attributes: every bit is set, so a missing file would
// otherwise pass the FILE_ATTRIBUTE_DIRECTORY test.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
// This can also be the valid low half of a large size. When the high half is requested, it means
// failure only if GetLastError is not NO_ERROR; the same holds for INVALID_SET_FILE_POINTER.
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;
typedef WIN32_FIND_DATAW WIN32_FIND_DATA;

WINCE_API HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attrs, DWORD creation,
                             DWORD flags, HANDLE templ);
// For an ordinary file the end is reported as success with `done` at 0, so a read loop must check
// the count as well as the result.
WINCE_API BOOL ReadFile(HANDLE h, LPVOID buf, DWORD bytes, LPDWORD done, LPOVERLAPPED ov);
WINCE_API BOOL WriteFile(HANDLE h, LPCVOID buf, DWORD bytes, LPDWORD done, LPOVERLAPPED ov);
// `low` is signed, so moving back needs no high part. With `high` given, the two form one 64-bit
// distance and `high` receives the upper half of the new position.
WINCE_API DWORD SetFilePointer(HANDLE h, LONG low, PLONG high, DWORD method);
WINCE_API DWORD GetFileSize(HANDLE h, LPDWORD high);
WINCE_API BOOL SetEndOfFile(HANDLE h);
WINCE_API BOOL FlushFileBuffers(HANDLE h);
WINCE_API BOOL DeleteFileW(LPCWSTR name);
WINCE_API BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES attrs);
WINCE_API BOOL RemoveDirectoryW(LPCWSTR name);
WINCE_API DWORD GetFileAttributesW(LPCWSTR name);
WINCE_API BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
// Failure is INVALID_HANDLE_VALUE, and the search handle is closed with FindClose, not
// CloseHandle.
WINCE_API HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
WINCE_API BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data);
WINCE_API BOOL FindClose(HANDLE h);
WINCE_API BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_bytes, LPVOID out, DWORD out_bytes,
                               LPDWORD returned, LPOVERLAPPED ov);
#define CreateFile CreateFileW
#define DeleteFile DeleteFileW
#define CreateDirectory CreateDirectoryW
#define RemoveDirectory RemoveDirectoryW
#define GetFileAttributes GetFileAttributesW
#define MoveFile MoveFileW
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW

// ---- display plumbing -----------------------------------------------------
#define QUERYESCSUPPORT 8
WINCE_API HDC GetDC(HWND wnd);
WINCE_API int ReleaseDC(HWND wnd, HDC dc);
WINCE_API BOOL DeleteDC(HDC dc);
WINCE_API int ExtEscape(HDC dc, int code, int in_bytes, LPCSTR in, int out_bytes, LPSTR out);

// ---- strings --------------------------------------------------------------
#define CP_ACP 0u
#define CP_UTF8 65001u

// With `src_bytes` at -1 the source ends at its terminator, which is converted and counted: "abc"
// gives 4. With `dst_chars` at 0 nothing is written and the result is the size needed.
WINCE_API int MultiByteToWideChar(UINT cp, DWORD flags, LPCSTR src, int src_bytes, LPWSTR dst, int dst_chars);
WINCE_API int WideCharToMultiByte(UINT cp, DWORD flags, LPCWSTR src, int src_chars, LPSTR dst, int dst_bytes,
                                  LPCSTR default_char, LPBOOL used_default);

WINCE_API size_t wcslen(const WCHAR* s);
WINCE_API WCHAR* wcscpy(WCHAR* d, const WCHAR* s);
// No terminator is written when the source has n or more characters, so the caller must add one.
WINCE_API WCHAR* wcsncpy(WCHAR* d, const WCHAR* s, size_t n);
WINCE_API WCHAR* wcscat(WCHAR* d, const WCHAR* s);
WINCE_API WCHAR* wcsncat(WCHAR* d, const WCHAR* s, size_t n);
WINCE_API int wcscmp(const WCHAR* a, const WCHAR* b);
WINCE_API int wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
WINCE_API int _wcsicmp(const WCHAR* a, const WCHAR* b);
WINCE_API int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
WINCE_API const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WINCE_API const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WINCE_API const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub);
WINCE_API long wcstol(const WCHAR* s, WCHAR** end, int base);
WINCE_API unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base);
WINCE_API int _wtoi(const WCHAR* s);
WINCE_API WCHAR towlower_ce(WCHAR c);
WINCE_API int lstrlenW(LPCWSTR s);
WINCE_API LPWSTR lstrcpyW(LPWSTR d, LPCWSTR s);
WINCE_API LPWSTR lstrcatW(LPWSTR d, LPCWSTR s);
WINCE_API int lstrcmpW(LPCWSTR a, LPCWSTR b);
WINCE_API int lstrcmpiW(LPCWSTR a, LPCWSTR b);
WINCE_API int wsprintfW(LPWSTR d, LPCWSTR fmt, ...);
WINCE_API int wvsprintfW(LPWSTR d, LPCWSTR fmt, va_list ap);
WINCE_API int _snwprintf(LPWSTR d, size_t n, LPCWSTR fmt, ...);
WINCE_API int _vsnwprintf(LPWSTR d, size_t n, LPCWSTR fmt, va_list ap);
#define lstrlen lstrlenW
#define lstrcpy lstrcpyW
#define lstrcat lstrcatW
#define lstrcmp lstrcmpW
#define lstrcmpi lstrcmpiW
#define wsprintf wsprintfW

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007Au)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057u)
// `cch` is the whole buffer in characters, terminator included. Text that doesn't fit is cut but
// still terminated: with `cch` 4, u"abcdef" leaves u"abc" and returns
// STRSAFE_E_INSUFFICIENT_BUFFER (122 is 0x7A).
WINCE_API HRESULT StringCchCopyW(LPWSTR d, size_t cch, LPCWSTR s);
WINCE_API HRESULT StringCchCopyNW(LPWSTR d, size_t cch, LPCWSTR s, size_t n);
// `cch` is again the full size of `d`, not the space left after its present text.
WINCE_API HRESULT StringCchCatW(LPWSTR d, size_t cch, LPCWSTR s);
WINCE_API HRESULT StringCchLengthW(LPCWSTR s, size_t max, size_t* len);
WINCE_API HRESULT StringCchPrintfW(LPWSTR d, size_t cch, LPCWSTR fmt, ...);
WINCE_API HRESULT StringCchVPrintfW(LPWSTR d, size_t cch, LPCWSTR fmt, va_list ap);
#define StringCchCopy StringCchCopyW
#define StringCchCopyN StringCchCopyNW
#define StringCchCat StringCchCatW
#define StringCchLength StringCchLengthW
#define StringCchPrintf StringCchPrintfW

// ---- modules ----------------------------------------------------------------
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
typedef BOOL (*DLLMAIN_PROC)(HINSTANCE, DWORD, LPVOID);
WINCE_API HMODULE LoadLibraryW(LPCWSTR name);
WINCE_API BOOL FreeLibrary(HMODULE module);
WINCE_API FARPROC GetProcAddressW(HMODULE module, LPCWSTR name);
WINCE_API FARPROC GetProcAddressA(HMODULE module, LPCSTR name);
WINCE_API HMODULE GetModuleHandleW(LPCWSTR name);
WINCE_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD chars);
#define LoadLibrary LoadLibraryW
#define GetProcAddress GetProcAddressW
#define GetModuleHandle GetModuleHandleW
#define GetModuleFileName GetModuleFileNameW

// ---- debug output ---------------------------------------------------------
WINCE_API void OutputDebugStringW(LPCWSTR s);
WINCE_API void NKDbgPrintfW(LPCWSTR fmt, ...);
WINCE_API void NKDbgVPrintfW(LPCWSTR fmt, va_list ap);   // the stand-in's own: what NKDbgPrintfW forwards to
#define OutputDebugString OutputDebugStringW

// The layout matches oal::ZoneRecord: the texts are stored in place, at most 31 characters plus
// terminator each, and bit n of the mask switches the zone named in row n.
typedef struct _DBGPARAM {
    WCHAR lpszName[32];
    WCHAR rglpszZones[16][32];
    ULONG ulZoneMask;
} DBGPARAM, *LPDBGPARAM;
// Each module that prints through the debug zones defines its own.
extern DBGPARAM dpCurSettings;
// Reads the module's zone mask from the board's registry
// (HKEY_LOCAL_MACHINE\DebugZones, value named as the module), when present.
WINCE_API BOOL RegisterDbgZones(HMODULE module, LPDBGPARAM param);

// Gives the masked bit, not 1: with a mask of 5, zone 2 yields 4 and zone 1 yields 0. The mask is
// read at each use, so a changed mask takes effect at the next print.
#define DEBUGZONE(n) (dpCurSettings.ulZoneMask & (0x00000001u << (n)))
// `printf_exp` brings its own parentheses and becomes the argument list, as in RETAILMSG(1,
// (u"n=%d\r\n", n)). Its arguments are evaluated only when `cond` holds, so they must not carry
// needed side effects.
#define RETAILMSG(cond, printf_exp) ((cond) ? (NKDbgPrintfW printf_exp), 1 : 0)
#define DEBUGMSG(cond, printf_exp) RETAILMSG(cond, printf_exp)
#define ERRORMSG(cond, printf_exp) \
    ((cond) ? (NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, __LINE__), NKDbgPrintfW printf_exp), 1 : 0)
// A failed check prints and execution goes on, so code after it must still cope with the bad
// value. The expression is evaluated once.
#define DEBUGCHK(exp) ((void)((exp) ? 1 : (NKDbgPrintfW(u"DEBUGCHK failed in %S line %d\r\n", __FILE__, __LINE__), 0)))

// The device manager, processes, caller buffers, power status and the
// device-driver kit.
#include "wince/platform_devices.h"
// Serial ports, the storage manager and the processor queries.
#include "wince/platform_system.h"
