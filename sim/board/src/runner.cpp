// The board runner: boots a board from a description, prints each
// processor's console as it runs and ends with each processor's status.
//
// Description file, one processor or option per line (image paths relative
// to the file):
//   processor AppM3 mediacore.so
//   set NAME VALUE          (a board option, as --set NAME=VALUE; the value
//                            is the rest of the line; --set wins)
//   job NAME                (the program NAME is this board's job: when it
//                            runs it must report that it passed, and at
//                            least one of the board's jobs must run)
// The tiled containers' sizes (set tiled.8bit 64M, ...) are read before the
// board is made (see sim::set_tiled_option).
// Lines starting with '#' are comments.
//
// Exit status:
//   0  the board ran to its end, no processor halted abnormally and every
//      job that ran passed
//   1  a job reported failure, a marked job never ran or never ended, or a
//      processor exited with a status other than 0
//   2  a processor halted abnormally (an assertion, an exception, any halt
//      other than its own exit) or an image did not start
//   3  the command line or the description is wrong: a missing or
//      malformed description, an image that does not load, a bad option
//      value, or a --set option that nothing on the board reads
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "board/board.h"

namespace {

int proc_by_name(const std::string& n) {
    for (int p = 0; p < sim::kNumProcs; ++p)
        if (n == sim::proc_name(p)) return p;
    return -1;
}

constexpr int kPassed = 0, kJobFailed = 1, kAbnormalHalt = 2, kBadSetup = 3;

int usage() {
    fprintf(stderr, "usage: board [--paced] [--limit-ms N] [--set NAME=VALUE]... DESCRIPTION\n");
    return kBadSetup;
}

} // namespace

int main(int argc, char** argv) {
    bool paced = false;
    uint64_t limit_ms = 0;
    const char* desc = nullptr;
    std::vector<std::pair<std::string, std::string>> sets;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--paced")) paced = true;
        else if (!strcmp(argv[i], "--limit-ms") && i + 1 < argc) limit_ms = strtoull(argv[++i], nullptr, 10);
        else if (!strcmp(argv[i], "--set") && i + 1 < argc) {
            std::string kv = argv[++i];
            size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0) return usage();
            sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        }
        else if (argv[i][0] == '-') return usage();
        else desc = argv[i];
    }
    if (!desc) return usage();

    std::ifstream in(desc);
    if (!in) {
        fprintf(stderr, "board: cannot read %s\n", desc);
        return kBadSetup;
    }
    std::string dir = desc;
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));

    sim::Board::Options opt;
    opt.echo = true;
    std::set<std::string> board_shapers;   // options taken when the board is made
    // Options that shape the board itself are read before it is made: the
    // description's first, then the command line's (which win).
    {
        std::string line, err;
        int lineno = 0;
        while (std::getline(in, line)) {
            ++lineno;
            std::istringstream ls(line);
            std::string kw, name, value;
            if (!(ls >> kw) || kw != "set" || !(ls >> name)) continue;
            std::getline(ls >> std::ws, value);
            const int taken = sim::set_tiled_option(opt.tiled, name, value, &err);
            if (taken < 0) {
                fprintf(stderr, "board: %s:%d: %s\n", desc, lineno, err.c_str());
                return kBadSetup;
            }
            if (taken > 0) board_shapers.insert(name);
        }
        for (auto& [k, v] : sets) {
            const int taken = sim::set_tiled_option(opt.tiled, k, v, &err);
            if (taken < 0) {
                fprintf(stderr, "board: --set %s\n", err.c_str());
                return kBadSetup;
            }
            if (taken > 0) board_shapers.insert(k);
        }
        in.clear();
        in.seekg(0);
    }
    sim::Board board(opt);
    board.clock().set_paced(paced);
    for (auto& [k, v] : sets) board.set_option(k, v);
    for (const std::string& k : board_shapers) board.option(k.c_str());

    std::vector<int> procs;
    std::set<std::string> marked_jobs;
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        std::istringstream ls(line);
        std::string kw, name, image;
        if (!(ls >> kw) || kw[0] == '#') continue;
        if (kw == "set") {
            std::string value;
            if (!(ls >> name)) {
                fprintf(stderr, "board: %s:%d: expected 'set NAME VALUE'\n", desc, lineno);
                return kBadSetup;
            }
            std::getline(ls >> std::ws, value);
            bool overridden = false;
            for (auto& [k, v] : sets) overridden = overridden || k == name;
            if (!overridden) board.set_option(name, value);
            if (board_shapers.count(name)) board.option(name.c_str());
            continue;
        }
        if (kw == "job") {
            std::string extra;
            if (!(ls >> name) || (ls >> extra)) {
                fprintf(stderr, "board: %s:%d: expected 'job NAME'\n", desc, lineno);
                return kBadSetup;
            }
            marked_jobs.insert(name);
            continue;
        }
        if (kw != "processor" || !(ls >> name >> image)) {
            fprintf(stderr, "board: %s:%d: expected 'processor NAME IMAGE', 'set NAME VALUE' or 'job NAME'\n", desc,
                    lineno);
            return kBadSetup;
        }
        int p = proc_by_name(name);
        if (p < 0) {
            fprintf(stderr, "board: %s:%d: unknown processor '%s'\n", desc, lineno, name.c_str());
            return kBadSetup;
        }
        if (image[0] != '/') image = dir + "/" + image;
        std::string err;
        if (!board.load_image(p, image, &err)) {
            fprintf(stderr, "board: %s\n", err.c_str());
            return kBadSetup;
        }
        procs.push_back(p);
    }
    if (procs.empty()) {
        fprintf(stderr, "board: %s names no processor\n", desc);
        return kBadSetup;
    }

    // A description's run.limit_ms bounds the run like --limit-ms (which
    // wins): a board whose drivers poll in board time never runs out of work.
    if (!limit_ms)
        if (const char* l = board.option("run.limit_ms")) limit_ms = strtoull(l, nullptr, 10);

    // The runner takes part in the board: it starts every image before any
    // of them runs, then waits until every processor has halted, the limit
    // is reached or nothing can happen any more.
    sim::ActiveScope runner(board.clock(), "runner");
    for (int p : procs)
        if (!board.start_image(p)) {
            fprintf(stderr, "board: %s did not start\n", sim::proc_name(p));
            return kAbnormalHalt;
        }

    board.run_until(
        [&] {
            for (int p : procs)
                if (!board.status(p).halted) return false;
            return true;
        },
        limit_ms ? limit_ms * sim::kNsPerMs : sim::kForever);

    int rc = kPassed;
    auto worst = [&rc](int status) { rc = std::max(rc, status); };
    printf("[board] stopped at %.3f s of board time\n", board.clock().now_ns() / 1e9);
    for (int p : procs) {
        sim::ProcStatus st = board.status(p);
        if (st.halted) {
            printf("[board] %s: halted, status %d (%s)\n", sim::proc_name(p), st.status, st.reason.c_str());
            if (st.reason != "exit") worst(kAbnormalHalt);
            else if (st.status != 0) worst(kJobFailed);
        } else {
            printf("[board] %s: running, waiting for work\n", sim::proc_name(p));
        }
    }
    bool marked_ran = false;
    for (const sim::Board::Job& j : board.jobs()) {
        marked_ran = marked_ran || marked_jobs.count(j.name);
        printf("[board] job %s: %s\n", j.name.c_str(), !j.ended ? "never ended" : j.passed ? "passed" : "failed");
        if (!j.ended || !j.passed) worst(kJobFailed);
    }
    if (!marked_jobs.empty() && !marked_ran) {
        printf("[board] no job of this board ran (%s)\n", [&] {
            std::string names;
            for (const std::string& n : marked_jobs) names += (names.empty() ? "" : ", ") + n;
            return names;
        }().c_str());
        worst(kJobFailed);
    }
    // An option given on the command line that nothing read is a mistyped
    // name or one this board does not have.
    const std::vector<std::string> unread = board.unread_options();
    for (auto& [k, v] : sets)
        if (std::find(unread.begin(), unread.end(), k) != unread.end()) {
            fprintf(stderr, "board: --set %s: nothing on this board reads that option\n", k.c_str());
            worst(kBadSetup);
        }
    fflush(stdout);
    board.stop_images();
    return rc;
}
