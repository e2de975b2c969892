// A board description's options, for tests that build a board from the
// main board's description plus what the test adds (header only): the
// `set NAME VALUE` lines of the file, in order, as the runner reads them.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"

namespace sim {

using BoardSets = std::vector<std::pair<std::string, std::string>>;

inline BoardSets description_sets(const std::string& path) {
    BoardSets out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw, name, value;
        if (!(ls >> kw) || kw != "set" || !(ls >> name)) continue;
        std::getline(ls >> std::ws, value);
        out.emplace_back(name, value);
    }
    return out;
}

// The value of one option of the description ("" when it has none).
inline std::string description_option(const std::string& path, const std::string& name) {
    std::string v;
    for (auto& [n, value] : description_sets(path))
        if (n == name) v = value;
    return v;
}

// Sets every option of the description on `board`, then `changes` (which
// win; an empty value drops the description's option).
inline void apply_description(Board& board, const std::string& path, const BoardSets& changes = {}) {
    BoardSets sets = description_sets(path);
    for (auto& [n, v] : sets) {
        bool changed = false;
        for (auto& c : changes) changed = changed || c.first == n;
        if (!changed) board.set_option(n, v);
    }
    for (auto& [n, v] : changes)
        if (!v.empty()) board.set_option(n, v);
}

}  // namespace sim
