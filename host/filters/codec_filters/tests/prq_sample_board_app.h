// The entry of the codec-filter allocator's board image (see
// prq_sample_board_app.cpp), called by the board test from a host thread.
#pragma once
#include <cstdint>

#define PRQ_SAMPLE_BOARD_API __attribute__((visibility("default")))

extern "C" {

typedef struct PrqSampleBoard_Result {
    uint32_t bTable;           // the allocator's "PRQ1:" client got the function table
    uint32_t nLiveBefore;      // the tiled-memory manager's live blocks before the commit
    uint32_t nLiveCommitted;   // after it
    uint32_t nLiveAfter;       // after the decommit
    uint32_t nSecondBuffers;   // input headers whose second buffer is their chroma block
    uint32_t nPictures;        // packed outputs checked
    uint32_t nBadPictures;     // outputs that did not hold the picture written through Map2D
    uint32_t nFreeAtEnd;       // the allocator's free samples once every input came back
    int32_t nError;            // the OpenMAX error of the failed step
    const char* pFailedStep;   // what failed, or null
} PrqSampleBoard_Result;

// Streams `pictures` (at least 2) pictures through the sample component as
// host process `pid`. Returns 0 when every step passed and every output held
// its picture.
PRQ_SAMPLE_BOARD_API int32_t PrqSampleBoard_run(uint32_t pid, uint32_t pictures, PrqSampleBoard_Result* result);

}  // extern "C"
