// The shell procedure that the board's test DLLs share: each DLL describes
// itself in one TestSuite record (`g_test_suite`) and gets `ShellProc`,
// which answers the harness in its standard way, reads the verbosity ("v",
// default 10) from the harness's command line and runs the log.
#pragma once
#include "test_harness.h"
#include "test_log.h"

struct TestSuite {
    LPCWSTR log_module;                 // the log's module name
    FUNCTION_TABLE_ENTRY* table;        // ends with a NULL description
    // Reads the DLL's own options from what is left of the command line
    // after the verbosity (NULL: none); FALSE fails the shell information.
    BOOL (*read_options)(int argc, LPWSTR* argv);
};

// Defined by each DLL.
extern const TestSuite g_test_suite;

// The answer of a test procedure to the messages that are not TPM_EXECUTE
// (TPM_QUERY_THREAD_COUNT: the entry's user data as the thread count,
// handled), or -1 for TPM_EXECUTE.
int TestProcStandardAnswer(UINT msg, TPPARAM param, const FUNCTION_TABLE_ENTRY* entry);
