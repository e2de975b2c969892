// Test input for the sinks, made at test time with Debian's tools: a
// stream's packets as ffprobe splits them, AAC access units out of an ADTS
// file, and ffprobe's view of a written file.
#pragma once
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace media {

struct Packet {
    std::vector<uint8_t> data;
    bool key = false;
    double pts = 0, duration = 0;
};

// ffprobe's "key=value|key=value" lines of one kind of entry.
inline std::vector<std::map<std::string, std::string>> Probe(const std::string& args) {
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream in(rig::run("ffprobe -v error " + args + " -of compact=p=0"));
    std::string line;
    while (std::getline(in, line)) {
        std::map<std::string, std::string> row;
        std::istringstream fields(line);
        std::string f;
        while (std::getline(fields, f, '|')) {
            size_t eq = f.find('=');
            if (eq != std::string::npos) row[f.substr(0, eq)] = f.substr(eq + 1);
        }
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// The packets of one stream of `file` (selected as "v:0" or "a:0").
inline std::vector<std::map<std::string, std::string>> Packets(const std::string& file, const std::string& stream) {
    return Probe("-select_streams " + stream + " -show_entries packet=size,flags,pts_time,duration_time " + file);
}

// An elementary stream cut into the packets ffprobe finds in it.
inline std::vector<Packet> Split(const std::string& file) {
    std::vector<uint8_t> bytes = rig::slurp(file);
    std::vector<Packet> out;
    size_t at = 0;
    for (auto& row : Packets(file, "v:0")) {
        size_t n = size_t(std::atol(row["size"].c_str()));
        if (at + n > bytes.size()) break;
        Packet p;
        p.data.assign(bytes.begin() + long(at), bytes.begin() + long(at + n));
        p.key = row["flags"].find('K') != std::string::npos;
        out.push_back(std::move(p));
        at += n;
    }
    return out;
}

// The raw access units of an ADTS file.
inline std::vector<std::vector<uint8_t>> AdtsUnits(const std::string& file) {
    std::vector<uint8_t> d = rig::slurp(file);
    std::vector<std::vector<uint8_t>> units;
    size_t at = 0;
    while (at + 7 <= d.size() && d[at] == 0xFF && (d[at + 1] & 0xF0) == 0xF0) {
        size_t header = (d[at + 1] & 1) ? 7 : 9;
        size_t len = (size_t(d[at + 3] & 3) << 11) | (size_t(d[at + 4]) << 3) | (d[at + 5] >> 5);
        if (len < header || at + len > d.size()) break;
        units.emplace_back(d.begin() + long(at + header), d.begin() + long(at + len));
        at += len;
    }
    return units;
}

}   // namespace media
