// "MSP.BTE": the imaging subsystem's burst translation engine. Its four
// contexts each own a band of the engine's line buffer and an address
// window through which a client writes raster lines; the provider reserves
// contexts, places each band without overlapping the active ones, programs
// the context and returns the address the client writes to.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

#define BTE_REGS_BASE 0x50002000u
#define BTE_ENGINE_CTRL (BTE_REGS_BASE + 0x30u)
#define BTE_CTX_CTRL(n) (BTE_REGS_BASE + 0x40u + 32u * (n))
#define BTE_CTX_ADDR(n) (BTE_REGS_BASE + 0x44u + 32u * (n))
#define BTE_CTX_START(n) (BTE_REGS_BASE + 0x48u + 32u * (n))
#define BTE_CTX_END(n) (BTE_REGS_BASE + 0x4Cu + 32u * (n))
#define BTE_NUM_CONTEXTS 4u

// A context; also the config and query record (its first byte names it).
typedef struct BTE_CONTEXT {
    uint8_t id;
    uint8_t free;             // 1 free, 0 reserved or in use
    uint8_t enabled;          // 1 once programmed
    uint8_t pad;
    uint32_t startCopy;
    uint16_t controlWord;
    uint8_t options[7];       // A to G
    uint8_t runFlags[3];      // register bits 2, 1, 0
    uint32_t addressWord;
    uint32_t clientAddress;   // start + window base
    uint32_t start;           // offset of the band in the line buffer, a multiple of 512
    uint32_t end;             // bits 15:0 the band's last 16-byte unit, 31:16 lines - 1
} BTE_CONTEXT;
static_assert(sizeof(BTE_CONTEXT) == 36 && offsetof(BTE_CONTEXT, controlWord) == 8 &&
                  offsetof(BTE_CONTEXT, runFlags) == 17 && offsetof(BTE_CONTEXT, addressWord) == 20,
              "the context's layout");

typedef struct MSP_BTE_CTRL_TYPE {
    uint8_t context;          // id; out for reserve
    uint8_t pad0[3];
    uint32_t lineWidth;       // bytes, rounded up to 32 by allocate
    uint32_t lines;
    uint8_t optionG;
    uint8_t optionD;          // 1 sets it
    uint8_t optionE;          // 1 sets it
    uint8_t optionC;          // 1 sets it, and option F takes optionF
    uint8_t optionF;
    uint8_t pad1[3];
    uint32_t addressWord;
    uint8_t runFlags[4];      // bytes 0-2: register bits 2, 1, 0
    uint32_t clientAddress;   // out for allocate, in for the commands by address
} MSP_BTE_CTRL_TYPE;
static_assert(sizeof(MSP_BTE_CTRL_TYPE) == 32 && offsetof(MSP_BTE_CTRL_TYPE, addressWord) == 20 &&
                  offsetof(MSP_BTE_CTRL_TYPE, clientAddress) == 28,
              "the control record's layout");

// Control commands.
#define MSP_BTE_ALLOCATE 0u
#define MSP_BTE_RELEASE 1u
#define MSP_BTE_RELEASE_BY_ADDRESS 2u
#define MSP_BTE_RUNFLAGS 3u
#define MSP_BTE_RUNFLAGS_BY_ADDRESS 4u
#define MSP_BTE_RESERVE 5u

MSP_ERROR_TYPE MSP_BTE_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// Test support: forgets the shared block (a new board).
void MSP_BTE_resetForTest_P(void);

}  // extern "C"
