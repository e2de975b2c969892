// The SysM3 stand-in's service of notify event 7 from AppM3: AppM3 names a
// two-word request record {routine, object} by its address; the stand-in
// runs the routine it serves for AppM3 (the media firmware's misalignment
// estimation, found in AppM3's image by the board) on its own processor,
// and answers event 7 with the routine's 32-bit result. A record naming any
// other routine is answered with 0 and logged.
#pragma once
#include <cstdint>

namespace sysm3 {

typedef uint32_t (*ServedRoutine)(void* object);

// The routine at the record's address when it is `served`, its result;
// otherwise 0 (logged). A null record is answered 0 as well.
uint32_t serve_request(uint32_t recordAddress, ServedRoutine served);

// Registers for event 7 from AppM3 and starts the task that runs the
// requests. Returns false (logged) when the notify path is not there.
bool start_smac_service();

}  // namespace sysm3
