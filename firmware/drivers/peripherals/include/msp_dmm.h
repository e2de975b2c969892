// "MSP.DMM": the tiled-memory engine's 2-D memory mapper. One container of
// slots shared by every handle: 2-D blocks in the rows above the boundary,
// page-mode blocks below it; every slot is backed by a 4096-byte page of
// the firmware heap, and each block's area and page list are programmed
// into address-translation engine 0. Config and query reach the memory
// manager's configuration and status registers, a list of records at a
// time.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

#define DMM_REGS_BASE 0xAE000000u
#define DMM_SYSCONFIG (DMM_REGS_BASE + 0x010u)
#define DMM_ADDRMAP(n) (DMM_REGS_BASE + 0x040u + 4u * (n))
#define DMM_ORIENT(i) (DMM_REGS_BASE + 0x220u + 4u * ((i) / 8u))
#define DMM_ENGINE_MODE (DMM_REGS_BASE + 0x410u)
#define DMM_VIEW(i) (DMM_REGS_BASE + 0x420u + 4u * ((i) / 8u))
#define DMM_VIEWMAP(n) (DMM_REGS_BASE + 0x440u + 4u * (n))
#define DMM_VIEWMAP_BASE (DMM_REGS_BASE + 0x460u)
#define DMM_IRQ_STATUS (DMM_REGS_BASE + 0x490u)
#define DMM_IRQ_ENABLE_SET (DMM_REGS_BASE + 0x4A0u)
#define DMM_IRQ_ENABLE_CLR (DMM_REGS_BASE + 0x4B0u)
#define DMM_ENGINE_STATUS(n) (DMM_REGS_BASE + 0x4C0u + 4u * (n))
#define DMM_ENGINE_DESC(n) (DMM_REGS_BASE + 0x500u + 16u * (n))
#define DMM_ENGINE_AREA(n) (DMM_REGS_BASE + 0x504u + 16u * (n))
#define DMM_ENGINE_CTRL(n) (DMM_REGS_BASE + 0x508u + 16u * (n))
#define DMM_ENGINE_DATA(n) (DMM_REGS_BASE + 0x50Cu + 16u * (n))
#define DMM_PRIO(i) (DMM_REGS_BASE + 0x620u + 4u * ((i) / 8u))
#define DMM_PRIO_OWN (DMM_REGS_BASE + 0x640u)
#define DMM_ADDRMAP_ENTRIES 4u

typedef enum DMM_CONTAINER_MODE {
    DMM_MODE_8BIT = 0,
    DMM_MODE_16BIT = 1,
    DMM_MODE_32BIT = 2,
    DMM_MODE_PAGE = 3,
} DMM_CONTAINER_MODE;

typedef uint32_t DMM_BLOCK_ID;

typedef struct MSP_DMM_OPEN_TYPE {
    int32_t width;     // slots, at most 256
    int32_t height;    // slots, at most 128
    int32_t boundary;  // first row of page-mode blocks
} MSP_DMM_OPEN_TYPE;

// Controls 0-2. Width and height are 16-bit for allocate (page mode: the
// size in bytes in the width), 32-bit for the view address.
typedef struct MSP_DMM_CTRL_TYPE {
    uint32_t width;
    uint32_t height;
    uint8_t mode;
    uint8_t pad0[3];
    DMM_BLOCK_ID blockId;  // in and out
    uint8_t transpose;
    uint8_t hMirror;
    uint8_t vMirror;
    uint8_t baseFlag;
    uint8_t strip;         // clears bits 31:29 of the id before the lookup
    uint8_t pad1[3];
} MSP_DMM_CTRL_TYPE;
static_assert(sizeof(MSP_DMM_CTRL_TYPE) == 24 && offsetof(MSP_DMM_CTRL_TYPE, blockId) == 12 &&
                  offsetof(MSP_DMM_CTRL_TYPE, baseFlag) == 19 && offsetof(MSP_DMM_CTRL_TYPE, strip) == 20,
              "the control record's layout");

// Controls 3 (move pages) and 4 (move boundary).
typedef struct MSP_DMM_MOVE_TYPE {
    uint8_t rect[4];      // first column, first row, last column, last row, in the block
    int8_t target[2];     // target column, target row
    uint8_t pad[2];
    int32_t value;        // control 3: block id in, address offset out; control 4: row delta in, boundary out
} MSP_DMM_MOVE_TYPE;

#define MSP_DMM_ALLOCATE 0u
#define MSP_DMM_FREE 1u
#define MSP_DMM_VIEW_ADDRESS 2u
#define MSP_DMM_MOVE_PAGES 3u
#define MSP_DMM_MOVE_BOUNDARY 4u

// ---- register configuration records (config and query) -----------------------

typedef struct DMM_ORIENT_REC {
    void* next;
    uint32_t initiator;  // 0-15
    uint8_t transpose;   // the orientation word: bytes 0, 1, 2
    uint8_t hMirror;
    uint8_t vMirror;
    uint8_t pad;
} DMM_ORIENT_REC;

typedef struct DMM_PRIO_REC {
    void* next;
    uint32_t initiator;  // 0-15, or 16 for the translation unit itself
    uint32_t priority;   // 0-7
} DMM_PRIO_REC;

typedef struct DMM_ADDRMAP_REC {
    void* next;
    uint32_t entry;
    uint32_t sysAddress;
    uint8_t sysSize;
    uint8_t interleave;
    uint8_t pad0[2];
    uint32_t addressSpace;
    uint8_t map;
    uint8_t pad1[3];
    uint32_t memAddress;
} DMM_ADDRMAP_REC;

typedef struct DMM_ENGINE_MODE_REC {
    void* next;
    uint32_t engine;  // 0 or 1
    uint8_t value;    // 0 or 1
    uint8_t pad[3];
} DMM_ENGINE_MODE_REC;

typedef struct DMM_VIEW_REC {
    void* next;
    uint32_t initiator;
    uint32_t view;  // 0-3
} DMM_VIEW_REC;

typedef struct DMM_VIEWMAP_REC {
    void* next;
    uint32_t mapNumber;      // 0-3
    uint32_t containerMode;  // 0-3
    uint32_t container;
    uint8_t access;          // 0 or 1
    uint8_t pad[3];
    uint32_t base;           // bit 31 of the view-map base register
} DMM_VIEWMAP_REC;

typedef struct DMM_ENGINE_STATUS_REC {
    void* next;
    uint32_t engine;   // 0-3
    uint8_t error;     // bits 15:10
    uint8_t bit0, bit1, bit2, bit3, bit4;
    uint8_t count;     // bits 23:16
    uint8_t pad;
} DMM_ENGINE_STATUS_REC;

typedef struct DMM_IRQ_REC {
    void* next;
    uint8_t engine;    // 0-3
    uint8_t flags[8];  // the engine's bit 8n+7 first, down to 8n
    uint8_t clear;     // interrupt status query: clear what was read
    uint8_t pad[2];
} DMM_IRQ_REC;

MSP_ERROR_TYPE MSP_DMM_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);
// Test support: forgets the shared state (a new board).
void MSP_DMM_resetForTest_P(void);
// Test support: the free pages of the pool.
uint32_t MSP_DMM_freePagesForTest_P(void);
// Test support: every piece of every block (2-D blocks first), with its
// rectangle in slots {first column, first row, last column, last row} and
// its page list.
void MSP_DMM_visitAreasForTest_P(void (*visit)(void* arg, uint32_t pageMode, const uint8_t rect[4],
                                               const uint32_t* pages, uint32_t count),
                                 void* arg);

}  // extern "C"
