// A scripted stand-in of the firmware's power client (slpm) for the
// plug-ins' unit tests: it grants with answers like those of the host's
// server, refuses chosen power-manager resources, and logs every request,
// release and constraint in order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "slpm.h"

namespace fake_pm {

enum class Op { Request, Release, Constraint };

struct Entry {
    Op op;
    uint32_t resource;  // power-manager resource id
    uint32_t handle;
    uint32_t mask;      // constraints
    uint32_t v0, v1;    // constraint values
    uint32_t type;      // constraint message type
    uint32_t param;     // request: word 1 of the parameter record
};

std::vector<Entry>& log();
// Forgets the log, the refusals and the grants.
void reset();
// Requests of `resource` (and constraints on it) are refused with 0x102.
void refuse(uint32_t resource, bool on = true);
// Handles the fake holds now.
uint32_t held();

// The log's requests, releases or constraints as resource numbers, in order.
std::vector<uint32_t> resources(Op op);
// The log as text, one entry a line ("req 5", "rel 7", "con 5 m3 266000000 10 t11").
std::string text();

}  // namespace fake_pm
