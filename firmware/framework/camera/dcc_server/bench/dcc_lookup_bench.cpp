// One component lookup in a generated database of about 480 KB (80
// components, the match near the end) beside a hash-map lookup of the same
// components, and their ratio. Run by hand:
//   qemu-arm -L /usr/arm-linux-gnueabihf build/firmware/framework/camera/dcc_server/dcc_lookup_bench
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "board/bench_rounds.h"
#include "dcc_server.h"
#include "dccgen.h"

int main() {
    // 80 components of about 6000 bytes: modules 43 and 42, ids 0-39 each,
    // a use case with a region table of two blocks.
    std::string d = "{\"components\": [";
    for (int i = 0; i < 80; ++i) {
        d += std::string(i ? "," : "") + "{\"module\": " + std::to_string(i < 40 ? 43 : 42) + ", \"alg\": " +
             std::to_string(i % 40) + ", \"general\": [{\"u8\": [" + std::to_string(i) + "]}], \"use_cases\": [" +
             "{\"mask\": 2, \"data\": [{\"u16\": [1, 2, 3]}], \"conditions\": [1], \"regions\": [" +
             "{\"block\": 1, \"min\": [0], \"max\": [5000]}], \"blocks\": [[{\"u8\": [";
        std::string bytes;
        for (int k = 0; k < 2950; ++k) bytes += std::string(k ? "," : "") + std::to_string(k & 0xFF);
        d += bytes + "]}], [{\"u8\": [" + bytes + "]}]]}]}";
    }
    d += "]}";
    std::vector<uint8_t> db;
    std::string error;
    if (!dccgen::build(d, db, error)) {
        std::fprintf(stderr, "dcc_lookup_bench: %s\n", error.c_str());
        return 1;
    }
    // The peer: the components' offsets in a hash map, keyed as the walk matches them.
    std::unordered_map<uint32_t, uint32_t> index;
    for (uint32_t off = 0; off < db.size();) {
        uint32_t w[20];
        memcpy(w, db.data() + off, sizeof w);
        index.emplace(w[0] << 16 | (w[1] & 0xFF) << 8 | (w[2] & 0xFF), off);
        off += w[19];
    }
    const uint32_t kModule = 42, kAlg = 38;  // the 79th component
    const int kLookups = 2000;
    int32_t conditions[DCC_CONDITION_COUNT] = {0, 10000, 6500};
    volatile uintptr_t sink = 0;
    auto timed = [](auto&& body) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kLookups;
    };
    std::vector<std::vector<double>> samples;
    bool ok = sim::run_rounds(
        {[&] {
             return timed([&] {
                 for (int i = 0; i < kLookups; ++i) {
                     DccComponentRefs refs;
                     uint32_t detail;
                     dcc_find_component(db.data(), uint32_t(db.size()), kModule, kAlg, 1, 2, conditions, &refs, &detail);
                     sink = sink + uintptr_t(refs.block);
                 }
             });
         },
         [&] {
             return timed([&] {
                 for (int i = 0; i < kLookups; ++i) {
                     auto it = index.find(kModule << 16 | kAlg << 8 | 1);
                     sink = sink + (it == index.end() ? 0 : it->second);
                 }
             });
         }},
        sim::kBenchRounds, &samples);
    if (!ok) return 1;
    std::printf("tuning database: %zu bytes, 80 components, match at component 79\n", db.size());
    std::printf("component walk:  ");
    sim::print_figure("%.0f ns", sim::round_figure(samples[0]));
    std::printf("\nhash-map lookup: ");
    sim::print_figure("%.0f ns", sim::round_figure(samples[1]));
    std::printf("\nwalk / hash map: ");
    sim::print_figure("%.1f", sim::round_figure(sim::round_ratios(samples[0], samples[1])));
    std::printf("\n");
    return 0;
}
