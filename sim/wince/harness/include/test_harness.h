// Our declarations of the platform test harness's shell protocol: what a
// test DLL exports (`ShellProc`), the messages the harness sends it, the
// records those messages carry, the test table and its test procedures,
// and the harness's log object.
//
// The harness (program module test_harness.exe, command line
// "[-l LOGFILE] DLL [DLL command line]") loads the DLL and sends, in order:
// SPM_LOAD_DLL, SPM_SHELL_INFO, SPM_REGISTER, SPM_START_SCRIPT,
// SPM_BEGIN_GROUP, for each test SPM_BEGIN_TEST, the test procedure's
// TPM_QUERY_THREAD_COUNT and TPM_EXECUTE, SPM_END_TEST (SPM_EXCEPTION when
// the procedure throws), then SPM_END_GROUP, SPM_STOP_SCRIPT and
// SPM_UNLOAD_DLL.
#pragma once
#include "wince/platform.h"

// Shell messages and their answers.
#define SPM_LOAD_DLL 1u
#define SPM_UNLOAD_DLL 2u
#define SPM_SHELL_INFO 3u
#define SPM_REGISTER 4u
#define SPM_START_SCRIPT 5u
#define SPM_STOP_SCRIPT 6u
#define SPM_BEGIN_GROUP 7u
#define SPM_END_GROUP 8u
#define SPM_BEGIN_TEST 9u
#define SPM_END_TEST 10u
#define SPM_EXCEPTION 11u
#define SPR_NOT_HANDLED 0
#define SPR_HANDLED 1
#define SPR_SKIP 2
#define SPR_FAIL 3

// Test-procedure messages and results.
#define TPM_EXECUTE 101u
#define TPM_QUERY_THREAD_COUNT 102u
#define TPR_NOT_HANDLED 0
#define TPR_HANDLED 1
#define TPR_SKIP 2
#define TPR_PASS 3
#define TPR_FAIL 4
#define TPR_ABORT 5

typedef UINT_PTR SPPARAM;
typedef UINT_PTR TPPARAM;

struct _FUNCTION_TABLE_ENTRY;
typedef INT (*TESTPROC)(UINT msg, TPPARAM param, struct _FUNCTION_TABLE_ENTRY* entry);
typedef INT (*SHELLPROC)(UINT msg, SPPARAM param);

// One row of a DLL's test table; the table ends with a row whose
// description is NULL. A row without a procedure heads a group.
typedef struct _FUNCTION_TABLE_ENTRY {
    LPCWSTR lpDescription;
    UINT uDepth;
    DWORD dwUserData;
    DWORD dwUniqueID;
    TESTPROC lpTestProc;
} FUNCTION_TABLE_ENTRY, *LPFUNCTION_TABLE_ENTRY;

// The harness's log object: Log(self, level, text) writes one finished line.
typedef struct _HARNESS_LOG {
    BOOL (*Log)(struct _HARNESS_LOG* self, DWORD level, LPCWSTR text);
    void* context;
} HARNESS_LOG, *LPHARNESS_LOG;

typedef struct _SPS_LOAD_DLL {
    BOOL fUnicode;               // set by the DLL: it takes wide strings
    LPHARNESS_LOG pDefaultLog;   // the harness's default log object
} SPS_LOAD_DLL, *LPSPS_LOAD_DLL;

typedef struct _SPS_SHELL_INFO {
    HINSTANCE hInstance;         // the harness
    HWND hWnd;
    HINSTANCE hLib;              // the DLL
    HANDLE hevmTerminate;        // set when the run is to stop
    BOOL fUsingServer;
    LPCWSTR szDllCmdLine;        // the DLL's command line
} SPS_SHELL_INFO, *LPSPS_SHELL_INFO;

typedef struct _SPS_REGISTER {
    LPFUNCTION_TABLE_ENTRY lpFunctionTable;   // filled by the DLL
} SPS_REGISTER, *LPSPS_REGISTER;

typedef struct _SPS_BEGIN_TEST {
    LPFUNCTION_TABLE_ENTRY lpFTE;
    DWORD dwThreadCount;
    DWORD dwRandomSeed;
} SPS_BEGIN_TEST, *LPSPS_BEGIN_TEST;

typedef struct _SPS_END_TEST {
    LPFUNCTION_TABLE_ENTRY lpFTE;
    DWORD dwResult;
    DWORD dwThreadCount;
    DWORD dwRandomSeed;
    DWORD dwExecutionTime;   // ms
} SPS_END_TEST, *LPSPS_END_TEST;

typedef struct _SPS_EXCEPTION {
    LPFUNCTION_TABLE_ENTRY lpFTE;
    DWORD dwExceptionCode;
} SPS_EXCEPTION, *LPSPS_EXCEPTION;

typedef struct _TPS_QUERY_THREAD_COUNT {
    DWORD dwThreadCount;   // 0: run once on the harness's thread
} TPS_QUERY_THREAD_COUNT, *LPTPS_QUERY_THREAD_COUNT;

typedef struct _TPS_EXECUTE {
    DWORD dwRandomSeed;
    DWORD dwThreadCount;
    DWORD dwThreadNumber;   // from 1
} TPS_EXECUTE, *LPTPS_EXECUTE;
