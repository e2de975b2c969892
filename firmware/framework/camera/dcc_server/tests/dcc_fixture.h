// What the server's tests share: databases generated from descriptions,
// the Python reader's answers, and a server handle on a test board.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dcc_layouts.h"
#include "dcc_server.h"
#include "dccgen.h"
#include "fw_test.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

namespace dcc_test {

// A failed build marks the test as failed but does not stop it, so callers that index into the
// result may want to check for an empty one first.
inline std::vector<uint8_t> generate(const std::string& description) {
    std::vector<uint8_t> db;
    std::string error;
    EXPECT_TRUE(dccgen::build(description, db, error)) << error;
    return db;
}

// Returns standard output without trailing line ends, so it compares directly with "OK". The exit
// status is dropped, and a failed popen comes back as text that matches no expected answer.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The process id keeps test programs running side by side apart. Within one process, equal names
// mean the same file.
inline std::string temp_path(const std::string& name) {
    return "/tmp/dcc_test_" + std::to_string(getpid()) + "_" + name;
}

inline std::string write_file(const std::string& name, const void* data, size_t n) {
    std::string path = temp_path(name);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(data, 1, n, f);
    fclose(f);
    return path;
}

// Copies the bytes because components may start at odd offsets. The caller keeps off + 4 within
// db.
inline int32_t le32(const std::vector<uint8_t>& db, size_t off) {
    int32_t v;
    memcpy(&v, db.data() + off, 4);
    return v;
}
inline void set_le32(std::vector<uint8_t>& db, size_t off, uint32_t v) { memcpy(db.data() + off, &v, 4); }

// A server made by its init on a handle of the test's own, with traces on.
struct Server {
    MSP_COMPONENT_TYPE h{};
    // The trace level and group are set before the server's init, so that its own traces can reach
    // the console too.
    MSP_ERROR_TYPE init() {
        *reinterpret_cast<volatile int16_t*>(uintptr_t(VKMM_OSAL_SHARED_TRACE_APPM3 + VKMM_OSAL_TRACECOMM_LEVEL)) = 4;
        VKMM_OSAL_SetTraceGroup(0x80);
        return MSP_DCC_SERVER_init(&h, MSP_PROFILE_DEFAULT);
    }
    // Made, with db loaded and a session connected for module.
    void start(const std::vector<uint8_t>& db, uint32_t module) {
        // The three results are dropped here; a test that checks them calls the steps itself.
        init();
        load(db);
        connect(module);
    }
    // Valid only between init and deinit.
    DccServerState* state() { return static_cast<DccServerState*>(h.pCompPrivate); }
    MSP_ERROR_TYPE load(const std::vector<uint8_t>& db) {
        DccDatabaseDescriptor d{db.data(), uint32_t(db.size())};
        return h.config(&h, 0, &d);
    }
    MSP_ERROR_TYPE connect(uint32_t module) {
        // The null leaves out the session cell; a test that wants it builds its own request.
        DccConnectRequest r{nullptr, {0, 0}, module};
        return h.query(&h, DCC_QUERY_CONNECT, &r);
    }
    MSP_ERROR_TYPE get(uint8_t alg, DccParser parser, void** context = nullptr, const DccConditions* c = nullptr) {
        // With c null the server goes on with the conditions it already has.
        DccAlgDataRequest r{0, alg, 1, c, context, parser};
        return h.query(&h, DCC_QUERY_GET_ALG_DATA, &r);
    }
    MSP_ERROR_TYPE disconnect() {
        uint32_t w = 0;
        return h.query(&h, DCC_QUERY_DISCONNECT, &w);
    }
    void deinit() { h.deInit(&h); }
};

}  // namespace dcc_test
