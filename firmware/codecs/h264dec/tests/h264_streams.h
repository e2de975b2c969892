// The test streams that make_streams.sh makes (in H264_STREAMS, else the
// build's streams directory): a stream's access units and ffmpeg's NV12
// frame digests of it, in display order. Shared by the decoder's tests and
// its board test.
#pragma once
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "h264_units.h"

struct Stream {
    std::vector<std::vector<uint8_t>> aus;
    std::vector<std::string> md5;
};

inline Stream load_stream(const std::string& name) {
    const char* dir = std::getenv("H264_STREAMS");
    if (dir == nullptr) dir = H264_STREAMS_DIR;
    Stream st;
    std::ifstream f(std::string(dir) + "/" + name + ".h264", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    st.aus = split_access_units(bytes);
    std::ifstream m(std::string(dir) + "/" + name + ".md5");
    for (std::string line; std::getline(m, line);)
        if (!line.empty() && line[0] != '#') st.md5.push_back(line.substr(line.rfind(' ') + 1));
    return st;
}
