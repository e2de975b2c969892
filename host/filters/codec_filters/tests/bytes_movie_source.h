// A movie file held in memory, for the movie reader in tests: reads past
// its end fail.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "moov_reader/movie.h"

namespace rig {

struct BytesMovieSource : IMovieSource {
    std::vector<uint8_t> bytes;
    HRESULT Read(LONGLONG at, DWORD n, void* dst) override {
        if (at < 0 || uint64_t(at) + n > bytes.size()) return E_FAIL;
        std::memcpy(dst, bytes.data() + at, n);
        return S_OK;
    }
    LONGLONG Length() override { return LONGLONG(bytes.size()); }
};

}  // namespace rig
