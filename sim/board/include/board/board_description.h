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

// The processors the description names ("processor NAME IMAGE"), in order,
// each with its image (a path relative to the description's folder made
// whole); a processor of an unknown name has proc -1.
struct DescribedImage {
    int proc;
    std::string name, image;
};
inline std::vector<DescribedImage> description_images(const std::string& path) {
    std::vector<DescribedImage> out;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw, name, image;
        if (!(ls >> kw) || kw != "processor" || !(ls >> name >> image)) continue;
        int p = -1;
        for (int q = 0; q < kNumProcs; q++)
            if (name == proc_name(q)) p = q;
        out.push_back({p, name, image[0] == '/' ? image : dir + "/" + image});
    }
    return out;
}

// Loads every image the description names onto `board`; the processors
// loaded, in order, or an empty list with `err` saying why.
inline std::vector<int> load_description_images(Board& board, const std::string& path, std::string* err) {
    std::vector<int> procs;
    for (const DescribedImage& d : description_images(path)) {
        if (d.proc < 0) {
            *err = path + ": unknown processor " + d.name;
            return {};
        }
        if (!board.load_image(d.proc, d.image, err)) return {};
        procs.push_back(d.proc);
    }
    if (procs.empty()) *err = path + " names no processor";
    return procs;
}

}  // namespace sim
