// The coprocessor command library: operations made of steps, each step one
// block pipeline of the run-time (ip_run.h) with its images, its iMX
// programmes and coefficient tables, kept in ordinary memory and reloaded
// when the step runs after another one.
#pragma once
#include <stdint.h>

#include "ip_run.h"

extern "C" {

typedef struct CPIS_IMAGE {
    uint32_t address;
    int32_t lineOffset;
    uint32_t unused;
    int32_t blockStepX;
    int32_t blockStepY;
    uint32_t bufferOffset;      // in the image-buffer memory
    int16_t bufferLineOffset;
    uint16_t blockWidth;        // bytes
    uint16_t blockHeight;       // lines
} CPIS_IMAGE;

typedef struct CPIS_STEP CPIS_STEP;

typedef struct CPIS_PROGRAM {
    uint16_t id;
    uint16_t preset;      // 0-3
    uint16_t imxBOffset;  // words from 0x50024000
    uint16_t imxASize, imxBSize;      // bytes
    uint16_t table1Size, table2Size;  // bytes
    uint32_t table1Addr, table2Addr;
    uint16_t spare[2];
    uint8_t* saved;        // the two programmes, then the two tables
    uint8_t* dmaSnapshot;  // CPIS_DMA_SNAPSHOT bytes
    void (*hook)(CPIS_STEP* step);
} CPIS_PROGRAM;

#define CPIS_DMA_SNAPSHOT 480u

struct CPIS_STEP {
    CPIS_IMAGE* in;
    uint16_t numIn;
    CPIS_IMAGE* out;
    uint16_t numOut;
    uint16_t blockRows, blockCols;
    CPIS_PROGRAM* program;
    uint16_t imxAOffset;  // words from 0x50026000
    IP_RUN_AlgoObj record;
};

typedef struct CPIS_OPERATION {
    uint32_t numSteps;  // 1-8
    int32_t (*update)(struct CPIS_OPERATION* op, void* base);
    CPIS_STEP* steps[8];
} CPIS_OPERATION;

// The addresses CPIS_setOperationBuffers gives a one-step operation.
typedef struct CPIS_BUFFERS {
    uint32_t tInBuf[8];
    uint32_t tOutBuf[8];
} CPIS_BUFFERS;

// Session: the step-done semaphore and the run-time. Sessions may nest; the
// semaphore is made when the first opens and deleted when the last closes.
int32_t CPIS_init(void);
int32_t CPIS_releaseRunTime(void);

// A one-step operation, zeroed; the step, or NULL (nothing left allocated).
CPIS_STEP* CPIS_newOperation(CPIS_OPERATION** op);
// 0, a registration status, -3 for refused images, -1 for an allocation.
int32_t CPIS_setupStep(CPIS_STEP* step, uint32_t keepCoef);
int32_t CPIS_runStep(CPIS_STEP* step);
int32_t CPIS_releaseStep(CPIS_STEP* step, uint32_t ignored, uint32_t last);

int32_t CPIS_setOperationBuffers(CPIS_OPERATION* op, void* base);
int32_t CPIS_runFirstStep(CPIS_OPERATION* op);
void CPIS_waitStepDone(void);
int32_t CPIS_runRemainingSteps(CPIS_OPERATION* op);
int32_t CPIS_freeOperation(CPIS_OPERATION* op);

// Test side: the step-done semaphore's count and the programme reloads done.
uint32_t CPIS_pendingDone(void);

}  // extern "C"
