// The camera tuning-database server MSP.DCC_SERVER and its lookup.
//
// The database is a byte string of components laid end to end, every
// number a little-endian 32-bit word at any byte address:
//   header (20 words: DccComponentHeader), use-case table {count, count x
//   {mask, offset of the area from the component start, area size}},
//   general data (word 16 bytes), the use-case areas: use-case data (word 17
//   bytes), then, when word 18 is not 0, a region table {N, N condition
//   indexes, region count M, block count, M x {block index, N minima, N
//   maxima}} and the parameter blocks (word 18 bytes each).
// Every count and offset is checked against its component and the database
// before anything it names is read.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

#define DCC_HEADER_WORDS 20u
#define DCC_HEADER_SIZE 80u
#define DCC_MIN_COMPONENT_SIZE 85u
#define DCC_ANY_MODULE 0xFFFFu
#define DCC_CONDITION_COUNT 12u
#define DCC_MAX_DIMENSIONS 12u
// Header word 6 of every component the generator writes.
#define DCC_HEADER_WORD6 109u

typedef struct DccComponentHeader {
    uint32_t moduleId;
    uint32_t algId;     // low byte of word 1
    uint32_t secondId;  // low byte of word 2
    uint32_t word3;
    uint32_t word4;
    uint32_t checksum;  // word 5
    uint32_t words6to15[10];
    uint32_t generalSize;  // word 16
    uint32_t useCaseSize;  // word 17
    uint32_t blockSize;    // word 18
    uint32_t size;         // word 19
} DccComponentHeader;
static_assert(sizeof(DccComponentHeader) == 80 && offsetof(DccComponentHeader, checksum) == 20 &&
                  offsetof(DccComponentHeader, generalSize) == 64 && offsetof(DccComponentHeader, size) == 76,
              "twenty words");

// The caller's condition record (56 bytes).
typedef struct DccConditions {
    uint32_t reserved;
    uint16_t useCase;
    uint32_t condition2;
    uint32_t condition1;
    uint16_t condition0;
    uint32_t conditions3to11[9];
} DccConditions;
static_assert(sizeof(DccConditions) == 56 && offsetof(DccConditions, useCase) == 4 &&
                  offsetof(DccConditions, condition2) == 8 && offsetof(DccConditions, condition1) == 12 &&
                  offsetof(DccConditions, condition0) == 16 && offsetof(DccConditions, conditions3to11) == 20,
              "the condition record's offsets");

typedef struct DccSession {
    const uint8_t* database;
    uint32_t size;
    int32_t conditions[DCC_CONDITION_COUNT];
    uint32_t moduleId;
    uint16_t useCase;
} DccSession;
static_assert(sizeof(void*) != 4 || sizeof(DccSession) == 64, "64 bytes");

typedef struct DccServerState {
    const uint8_t* database;
    uint32_t size;
    uint8_t ownedCopy;
    uint32_t users;
    DccSession* session;
    uint8_t connected;
    uint8_t newDatabase;  // 1 after creation and after every load, 0 after the first connect
    // A close while connected: the owned copy is freed by the last disconnect.
    const uint8_t* retiredCopy;
} DccServerState;

typedef struct DccComponentRefs {
    const uint8_t* general;
    const uint8_t* useCase;
    const uint8_t* block;
    uint32_t checksum;
    // The extents of the three parts (header words 16, 17 and 18).
    uint32_t generalSize;
    uint32_t useCaseSize;
    uint32_t blockSize;
} DccComponentRefs;

// Parser callback: (general data, use-case data, parameter block, context
// words 0-2, layout checksum) -> 0, -1 checksum mismatch, -2 out of memory,
// another value for other failures.
typedef int32_t (*DccParser)(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                             void* w2, uint32_t checksum);

typedef struct DccDatabaseDescriptor {
    const uint8_t* address;
    uint32_t size;
} DccDatabaseDescriptor;

typedef struct DccConnectRequest {
    DccSession*** sessionCell;  // receives the address of the server's session slot (may be null)
    uint32_t reserved[2];
    uint32_t moduleId;
} DccConnectRequest;

typedef struct DccAlgDataRequest {
    uint32_t reserved;
    uint8_t algId;
    uint8_t secondId;
    const DccConditions* conditions;
    void** context;  // three words
    DccParser parser;
} DccAlgDataRequest;

#define DCC_QUERY_CONNECT 0u
#define DCC_QUERY_GET_ALG_DATA 2u
#define DCC_QUERY_DISCONNECT 4u
// Refusal of a load while a session is connected.
#define DCC_ERROR_SESSION_OPEN 1281u

// Lookup results.
enum {
    DCC_FOUND = 0,
    DCC_NOT_FOUND = 1,
    DCC_NO_USE_CASE = 2,
    DCC_BROKEN_HEADER = 3,
    DCC_IMPROPER = 4,
};

MSP_ERROR_TYPE MSP_DCC_SERVER_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

int32_t dcc_session_create(DccSession** slot, const uint8_t* database, uint32_t size, uint32_t moduleId);
int32_t dcc_get_alg_component(DccSession* session, uint8_t algId, uint8_t secondId, const DccConditions* conditions,
                              void** context, DccParser parser, uint32_t* detail);
int32_t dcc_find_component(const uint8_t* database, uint32_t size, uint32_t moduleId, uint8_t algId, uint8_t secondId,
                           uint16_t useCase, const int32_t* conditions, DccComponentRefs* refs, uint32_t* detail);
void dcc_read_header(const uint8_t** cursor, DccComponentHeader* header);
// Reads the use-case table at the cursor: the offset of the first entry whose
// mask shares a bit with useCase (0: none), the entry count in *count; the
// cursor ends after the table. `end` bounds the table: a table that runs
// past it gives *count = 0xFFFFFFFF and reads no entry.
uint32_t dcc_select_use_case(const uint8_t** cursor, const uint8_t* end, uint16_t useCase, uint32_t* count);
// The block of the region table at `table` (0 when there is none or the
// table is not well formed inside [table, end)).
const uint8_t* dcc_select_photospace_block(const uint8_t* table, const uint8_t* end, uint32_t blockSize,
                                           const int32_t* conditions);
int32_t dcc_check_database(const uint8_t* database, uint32_t size, uint32_t moduleId, uint8_t algId, uint8_t secondId,
                           uint16_t useCase, uint32_t* detail);

// The built-in database (generated from the board's description at build time).
const uint8_t* dcc_default_database_address(void);
uint32_t dcc_default_database_size(void);

}  // extern "C"
