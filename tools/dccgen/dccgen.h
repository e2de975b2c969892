// The tuning-database generator: a readable description (JSON) in, the
// database's bytes out. See README.md for the description format.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dccgen {

// Builds the database of `description`. False with a message in `error`
// when the description is not well formed.
bool build(const std::string& description, std::vector<uint8_t>& out, std::string& error);

// A C++ source that defines the database as `name` (const uint8_t[]) and
// its size as `name`_length (uint32_t).
std::string c_source(const std::string& name, const std::vector<uint8_t>& db);

}  // namespace dccgen
