// Field readers of tuning-database parsers, and the guard that keeps them
// inside the component.
//
// While the server runs a parser, it records for the calling task the three
// parts it handed over (general data, use-case data, parameter block, each
// with its size from the header). A read that does not lie wholly inside one
// of them returns 0, reads nothing and marks the lookup overrun; an overrun
// lookup fails (result 4) whatever the parser answered. Outside a parser call
// the readers read what the cursor points at.
#pragma once
#include <stdint.h>

extern "C" {

uint8_t dcc_read_u8(const uint8_t** cursor);
uint16_t dcc_read_u16(const uint8_t** cursor);
uint32_t dcc_read_u32(const uint8_t** cursor);
int32_t dcc_read_s32(const uint8_t** cursor);
// n bytes into dst (a byte table), with the same guard.
void dcc_read_bytes(const uint8_t** cursor, uint8_t* dst, uint32_t n);

// Bytes left between the cursor and the end of the part it lies in; 0 when
// it lies in none, UINT32_MAX outside a parser call. Parsers check a count
// of entries against it before they allocate for them.
uint32_t dcc_read_bytes_left(const uint8_t* cursor);
// Refuses a counted array of count x entrySize bytes at the cursor when it
// does not fit the part (the lookup is marked overrun): 0 fits, -1 not.
int32_t dcc_read_check_array(const uint8_t* cursor, uint32_t count, uint32_t entrySize);

// The server's side: begin records the parts for the calling task (0, or -1
// when no record is free), end removes them and returns 1 when a read of
// the call went outside them.
int32_t dcc_guard_begin(const uint8_t* general, uint32_t generalSize, const uint8_t* useCase, uint32_t useCaseSize,
                        const uint8_t* block, uint32_t blockSize);
int32_t dcc_guard_end(void);

}  // extern "C"
