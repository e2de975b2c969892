// H.264 byte streams as encoders deliver them: NAL units behind start codes
// of four bytes (00 00 00 01) or three (00 00 01, as x264 writes them after
// the parameter sets).
#pragma once
#include <cstdint>
#include <vector>

struct NalSpan {
    uint32_t startCode;   // where its start code begins
    uint32_t payload;     // its first byte (the NAL header)
    uint32_t end;         // one past its last byte
};

// The units of a buffer in order; `prefix` gets the bytes before the first
// start code (all of them when there is none).
std::vector<NalSpan> SplitAnnexB(const uint8_t* data, uint32_t length, uint32_t* prefix);
// False only for a buffer of units none of which is a coded slice (NAL
// types 1 to 5); a buffer without start codes counts as a picture.
bool HoldsPicture(const uint8_t* data, uint32_t length);
// The buffer with every start code replaced by the 32-bit big-endian length
// of its unit (the bytes before the first start code are kept).
void AnnexBToLengths(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);
