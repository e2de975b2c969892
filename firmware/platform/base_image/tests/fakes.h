// Stand-ins for the steps the platform start-up calls in other modules:
// each reports its call through system print, so that the console shows
// it in order with the start-up's own lines, and answers what the test set.
#pragma once
#include <stdint.h>

namespace fakes {

struct Answers {
    int32_t ipcStart = 0;
    int attachFailures[4] = {};  // per processor id: negative answers before success
    uint32_t shmemInit = 0, frameqInit = 0, shmemDeInit = 0, frameqDeInit = 0;
    uint32_t rmInit = 0, rmDeInit = 0;
    int32_t rpcDeInit = 0;
};
extern Answers answers;

} // namespace fakes
