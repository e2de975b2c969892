// The CSI-2 receivers' register layer and the interrupt manager's handler
// lists per receiver, context and event. A receiver is addressed by its
// selector (0 receiver A, 1 receiver B); its register base comes from the
// shared state that the receivers' initialisation fills. Each register
// operation returns 0, or 1 for a refused argument (ApplyConfig and Start
// answer 2 while the interface is enabled).
#pragma once
#include <stdint.h>

#include "iss_irq.h"

extern "C" {

// The receivers' shared state: both register bases (0: not set up) and
// the in-use byte of the initialisation.
typedef struct CSI2_RX_SHARED_STATE {
    uint32_t base[2];
    uint8_t* inUse;
} CSI2_RX_SHARED_STATE;
extern CSI2_RX_SHARED_STATE CSI2_RX_state;

// A context's set-up: bytes 0-9 into control word 1, bytes 10-12 into
// control word 2 beside the data type, the two halves of word 0x8C and the
// context's interrupt enables (bits 4 and up land one bit higher).
typedef struct CSI2_RX_CONTEXT_RECORD {
    uint8_t b[13];
    uint16_t dataType;
    uint16_t value16Hi;   // 0x8C bits 16-29
    uint16_t value16Lo;   // 0x8C bits 0-15 (the line number)
    uint32_t irqEnable;
} CSI2_RX_CONTEXT_RECORD;

// A context's window: field format code (control word 1 bits 24-27) and
// the two window words.
typedef struct CSI2_RX_WINDOW_RECORD {
    uint8_t format;
    uint32_t width;
    uint32_t startColumn;
    uint32_t height;
    uint32_t startLine;
} CSI2_RX_WINDOW_RECORD;

// The receiver's whole set-up (CSI2_RX_ApplyConfig).
typedef struct CSI2_RX_CONFIGURATION {
    uint8_t mode;
    uint8_t enable;
    const uint8_t* controlFields;     // 11 bytes
    uint16_t irqMask;                 // receiver lines 0-14
    const uint8_t* phyTiming;         // 10 bytes
    uint8_t contextMask;              // bit c: set up context c
    const CSI2_RX_CONTEXT_RECORD* contexts[8];
    const uint8_t* complexIo1;        // 13 bytes each
    const uint8_t* complexIo2;
    uint32_t timing[2];               // offsets 0x60 and 0x64
    const uint32_t* word170;
} CSI2_RX_CONFIGURATION;

#define CSI2_RX_PHY_TIMING_VALUE 0x7FFFC1D6u

uint32_t CSI2_RX_ApplyConfig(uint32_t sel, const CSI2_RX_CONFIGURATION* cfg);
uint32_t CSI2_RX_SetMode(uint32_t sel, uint32_t mode, uint32_t enable);
uint32_t CSI2_RX_SetControlFields(uint32_t sel, const uint8_t* fields);
uint32_t CSI2_RX_SetComplexIo(uint32_t sel, uint32_t io, const uint8_t* record);
uint32_t CSI2_RX_SetPhyTiming(uint32_t sel, const uint8_t* record);
uint32_t CSI2_RX_SetIrqEnableBit(uint32_t sel, uint32_t bit, uint32_t on);
uint32_t CSI2_RX_SetContext(uint32_t sel, uint32_t ctx, const CSI2_RX_CONTEXT_RECORD* record);
uint32_t CSI2_RX_SetContextWindow(uint32_t sel, uint32_t ctx, const CSI2_RX_WINDOW_RECORD* window);
uint32_t CSI2_RX_SetBuffer(uint32_t sel, uint32_t ctx, uint32_t which, uint32_t address, uint32_t offset);
uint32_t CSI2_RX_SetBufferAddress(uint32_t sel, uint32_t ctx, uint32_t which, uint32_t address);
uint32_t CSI2_RX_SetLineNumber(uint32_t sel, uint32_t ctx, uint32_t line);
uint32_t CSI2_RX_Start(uint32_t sel);
uint32_t CSI2_RX_Stop(uint32_t sel);
uint32_t CSI2_RX_IsPong(uint32_t sel, uint32_t ctx);
uint32_t CSI2_RX_SetWord170(uint32_t sel, const uint32_t* word);
// Context enable (control word 1 bit 0) set or cleared; 1 for ctx >= 8.
uint32_t CSI2_RX_SetContextEnable(uint32_t sel, uint32_t ctx, uint32_t on);
uint32_t CSI2_RX_ReleaseState(void);

// ---- interrupt manager ---------------------------------------------------------------------

// A client's event registration, as the CSI provider keeps it: the first
// word receives the provider's handler node; the callback is called with
// (0, arg, client).
typedef struct CSI_EVENT_REQUEST {
    void* reserved;
    ISS_IRQ_Fxn callback;
    void* arg;
    void* client;
    uint32_t value;   // the line number of a line event
} CSI_EVENT_REQUEST;

// Links the node (kind 0 deferred, 1 at interrupt time) into the list of
// (receiver, context, event) after every node of lower or equal priority:
// 0, or 1 for receiver >= 2, context >= 8, event >= 9, a null node or
// callback, or a kind above 1.
uint32_t CSI2_IRQ_RegisterHandler(uint32_t receiver, uint32_t ctx, uint32_t event, ISS_IRQ_HandlerRecord* node);
// Unlinks the node from the kind-1 list: 0, or 1 when the node is null, of
// a kind above 1, or not in the list.
uint32_t CSI2_IRQ_UnregisterHandler(uint32_t receiver, uint32_t ctx, uint32_t event, ISS_IRQ_HandlerRecord* node);
uint32_t CSI2_IRQ_EnableEvent(uint32_t receiver, uint32_t ctx, uint32_t event);
uint32_t CSI2_IRQ_DisableEvent(uint32_t receiver, uint32_t ctx, uint32_t event);
uint32_t CSI2_IRQ_EnableLine(uint32_t receiver, uint32_t line);
// The deferred dispatch: every pending context of both receivers.
void CSI2_IRQ_Dispatch(void);
void CSI2_IRQ_DispatchContext(uint32_t receiver, uint32_t ctx);
// The trampoline of the CSI provider's nodes: the request's callback with
// (0, its argument, its client) when set.
void CSI2_IRQ_CallRequest(uint32_t zero, void* unused, void* request);
// The list of (receiver, context, event) of `kind`, for tests.
ISS_IRQ_HandlerRecord* CSI2_IRQ_list_P(uint32_t receiver, uint32_t ctx, uint32_t event, uint32_t kind);

}  // extern "C"
