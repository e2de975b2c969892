// The ISP's register layer: ISS and ISP bring-up with the ISP's 32-event
// manager, H3A, IPIPE, the sensor interface (ISIF) with shading, the IPIPE
// interface, the resizer, the receiver block's memory-read channel, the
// window and clock computation ("iss_comp") and the pipeline set-ups and
// frame control that "MSP.DRV_ISP" runs. Every register write is a
// read-modify-write of its field; setters return 0, or 1 for a missing
// record.
#pragma once
#include <stdint.h>

#include "isp_drv.h"
#include "iss_irq.h"

extern "C" {

// ---- blocks --------------------------------------------------------------------------

#define ISS_CTRL_REG (ISS_REGS_BASE + 0x80u)
#define ISS_RX_BASE 0x50001C00u
#define ISP_BASE 0x50010000u
#define RSZ_BASE 0x50010400u
#define RSZ_A_BASE 0x50010478u
#define RSZ_B_BASE 0x50010508u
#define IPIPE_BASE 0x50010800u
#define ISIF_BASE 0x50011000u
#define IPIPEIF_BASE 0x50011200u
#define H3A_BASE 0x50011400u
#define ISP_CTRL (ISP_BASE + 0x6Cu)
#define ISP_LINE_STATUS(l) (ISP_BASE + 0x28u + 0x40u * (l))
#define ISP_LINE_SET(l) (ISP_BASE + 0x2Cu + 0x40u * (l))
#define ISP_LINE_CLEAR(l) (ISP_BASE + 0x30u + 0x40u * (l))
#define ISP_HIST_MEM0 0x50012000u
#define ISP_ROWSUM_MEM 0x50014000u
#define ISP_COLSUM_MEM 0x50016000u

// Board-time bounds of the hardware polls and waits: running out traces
// and fails the call with 2.
// (kernel ticks of 10 ms).
#define ISP_POLL_LIMIT_TICKS 10u        // 100 ms for a reset or handshake bit
#define ISP_FRAME_WAIT_TICKS 100u       // 1 s for a frame from memory
// Polls until (read & mask) == want; 1, or 0 once limitTicks went by.
int isp_poll(uint32_t addr, uint32_t mask, uint32_t want, uint32_t limitTicks);

// ---- field helpers -------------------------------------------------------------------

// The word w with bits hi:lo replaced by value.
static inline uint32_t isp_with(uint32_t w, unsigned hi, unsigned lo, uint32_t value) {
    uint32_t m = (hi - lo >= 31 ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1u)) << lo;
    return (w & ~m) | ((value << lo) & m);
}
void isp_field(uint32_t addr, unsigned hi, unsigned lo, uint32_t value);
void isp_bit(uint32_t addr, unsigned bit, uint32_t value);
uint32_t isp_get(uint32_t addr, unsigned hi, unsigned lo);
// The camera error line of a failing branch: "Error in <unit>, line:N".
#define ISP_TRACE_ERROR(unit) \
    VKMM_OSAL_TRACE_ERR(VKMM_OSAL_TRACEGRP_CAMPIPE, "\nError in %s, line:%d\n", unit, __LINE__)

// ---- bring-up and the ISP event manager -------------------------------------------------

int32_t ISS_init(void);
// ISS control register bits 3:2.
int32_t ISS_setCtrlField32(uint32_t v);
// The resets (each poll bounded: 2 when the hardware does not answer),
// then the event manager's set-up.
int32_t ISP5_init(void);
// The event manager: events disabled on the four lines, lists emptied at
// the first set-up only, the dispatcher on ISS event 0.
int32_t ISP_IRQ_init(void);
int32_t ISP_CSL_initAll(void);
int32_t ISP5_setCtrlBit(uint32_t n);
int32_t ISP5_clearCtrlBit(uint32_t n);
int32_t ISP5_setCtrlBit24(uint32_t v);
int32_t ISP5_setCtrlField(unsigned hi, unsigned lo, uint32_t v);  // bit 0, 3:1, 7:4, 8, 9, 23
int32_t ISP5_setRequestEnable(uint32_t n, uint32_t select);
int32_t ISP5_stopEngine11(void);
int32_t ISP_IRQ_register(uint32_t event, ISS_IRQ_HandlerRecord* entry);
int32_t ISP_IRQ_remove(uint32_t event, ISS_IRQ_HandlerRecord* entry);
int32_t ISP_IRQ_disable(uint32_t event);
int32_t ISP_IRQ_enable(uint32_t event);
uint32_t ISP_IRQ_unhandled(void);
ISS_IRQ_Bank* ISP_IRQ_bank(void);
// The dispatchers (ISS event 0's handler and the ISP software interrupt).
void ISP_IRQ_hwDispatch(uint32_t zero, void* a1, void* a2);
void ISP_IRQ_swDispatch(void);
// Which blocks are open (the shut-down's running flags): receiver block,
// IPIPEIF, ISIF, IPIPE, resizer (common), H3A.
typedef struct ISP_OPEN_FLAGS {
    uint8_t rx, ipipeif, isif, ipipe, rsz[3], h3a;
} ISP_OPEN_FLAGS;
ISP_OPEN_FLAGS* ISP_openFlags(void);
// Test support: every block, the manager and the driver's instances as
// before the first bring-up.
void ISP_resetForTest_P(void);
void RSZ_resetForTest_P(void);
void MSP_DRV_ISP_resetForTest_P(void);

// ---- pipe state ----------------------------------------------------------------------

typedef struct ISS_WINDOW {
    uint32_t x, frameWidth, y, frameHeight, pitch, width, height;
} ISS_WINDOW;

typedef struct ISP_RSZ_CHANNEL {
    ISS_WINDOW in;
    uint32_t outWidth, outHeight, lumaPitch, chromaPitch;
    uint8_t format;
} ISP_RSZ_CHANNEL;

typedef struct ISS_RX_SETTINGS {
    uint8_t b[12];
    uint32_t divider;
    uint8_t b16, b17, b18, b19;
} ISS_RX_SETTINGS;

typedef struct ISS_READ_SETTINGS {
    uint8_t b[12];
    uint32_t lines, pixels, startPixel;
    uint16_t prefetch;
    uint32_t source, sourceOffset, destination, destinationOffset;
} ISS_READ_SETTINGS;

typedef struct IPIPEIF_SETTINGS {
    uint8_t first, second;
    uint8_t m, n;
} IPIPEIF_SETTINGS;

typedef struct ISIF_APPLY {
    uint32_t mask;   // group bits 13, 0, 1, 2, 8, 3, 11, 12, 9, 14; options 5, 6, 10, 7
    const ISIF_FRAME_SETTINGS* frame;
    const ISIF_GROUP0_SETTINGS* group0;
    const ISIF_GROUP1_SETTINGS* group1;
    const ISIF_GROUP2_SETTINGS* group2;
    const ISIF_GROUP8_SETTINGS* group8;
    const ISIF_DEFECT_SETTINGS* defects;
    const ISIF_GAINS_SETTINGS* gains;
    const ISIF_OUTPUT_SETTINGS* output;
    const ISIF_GROUP9_SETTINGS* group9;
    uint16_t group14[3];
} ISIF_APPLY;

typedef struct ISP_SHADING_COMPANION {
    uint8_t valid;
    uint32_t width, height;
} ISP_SHADING_COMPANION;

typedef struct ISP_PIPE_STATE {
    ISP_RSZ_CHANNEL a, b;
    ISS_WINDOW ipipeSrc, ipipeSrc2;
    ISS_WINDOW crop;
    uint32_t reqWords[4];          // request words 0x4C-0x58
    uint32_t divider;              // 16.16
    uint32_t k;                    // input bytes a pixel
    uint32_t zoomH;
    const void* stages[21];        // the IPIPE stage list, in table order
    uint32_t stageListed;          // bit i: stage i is in the list
    IPIPEIF_SETTINGS ipipeif;
    uint8_t memInput, ipipeBypass, rszInputCode;
    ISIF_APPLY isif;
    ISIF_FRAME_SETTINGS isifFrame;
    ISIF_OUTPUT_SETTINGS isifOutput;
    ISS_RX_SETTINGS rx;
    ISS_READ_SETTINGS read;
    ISIF_SHADING_STATE shading;
    const H3A_AEWB_SETTINGS* aewb;
    const H3A_AF_SETTINGS* af;
    H3A_COMMON_SETTINGS* common;
    uint16_t rec64[2];
    uint8_t ifStats[4];
    uint16_t ifStatsValue;
    ISP_SHADING_COMPANION companion;
} ISP_PIPE_STATE;

// ---- H3A -----------------------------------------------------------------------------

int32_t H3A_config(ISP_PIPE_STATE* pipe, ISP_SETTINGS* s, uint32_t aewbBuffer, uint32_t afBuffer);
int32_t H3A_enableAewb(uint32_t v);
int32_t H3A_disableBoth(void);
uint8_t H3A_stateBits(void);

// ---- IPIPE ---------------------------------------------------------------------------

int32_t IPIPE_gateReset(void);
int32_t IPIPE_runMode(uint32_t mode);
int32_t IPIPE_setSource(const IPIPE_SOURCE_SETTINGS* src);
// Copies the stage pointers of the mask into the list and clears the mask.
void IPIPE_buildList(ISP_PIPE_STATE* pipe, ISP_SETTINGS* s);
int32_t IPIPE_applyList(ISP_PIPE_STATE* pipe);
int32_t IPIPE_apply(ISP_PIPE_STATE* pipe, ISP_SETTINGS* s);
int32_t IPIPE_setBoxcar(const IPIPE_BOXCAR_SETTINGS* r);
int32_t IPIPE_setHistogram(const IPIPE_HIST_SETTINGS* r);
int32_t IPIPE_setRowCol(const IPIPE_ROWCOL_SETTINGS* r);
uint32_t IPIPE_readHistogram(uint8_t* dst, uint32_t region, uint8_t bank);
int32_t IPIPE_setColourMatrix(uint32_t n, const IPIPE_MATRIX_SETTINGS* r);
int32_t IPIPE_setFilter8(uint32_t n, const IPIPE_FILTER8_SETTINGS* r);
uint8_t IPIPE_gateCount(uint32_t g);

// ---- ISIF ----------------------------------------------------------------------------

int32_t ISIF_apply(const ISIF_APPLY* a);
int32_t ISIF_runMode(uint32_t mode);
int32_t ISIF_setOutputAddress(uint32_t address);
void ISIF_setFrameSize(uint32_t width, uint32_t height);
// Fills the apply record's group pointers from the settings' ISIF mask
// (bits 1-4), clearing the bits taken.
void ISIF_takeSettings(ISIF_APPLY* a, ISP_SETTINGS* s);
void ISIF_shadingPrepare(uint32_t scratch, ISIF_SHADING_STATE* st, const ISIF_SHADING_STATE* settings,
                         const ISS_WINDOW* crop, ISP_SHADING_COMPANION* comp, int cropFlag);
int32_t ISIF_shadingProgram(const ISIF_SHADING_STATE* st);
int32_t ISIF_shadingPrefetch(const ISIF_SHADING_STATE* st);
uint32_t ISIF_paxelPixels(uint8_t code);

// ---- IPIPE interface and resizer -------------------------------------------------------

int32_t IPIPEIF_runMode(uint32_t mode);
int32_t IPIPEIF_setInputAddress(uint32_t address);
// The IPIPE interface reads a raw frame (two bytes a pixel) from memory
// into the sensor interface, in the size and line offset the sensor
// interface is set up for; 1 when it is not set up.
int32_t IPIPEIF_memoryToIsif(void);
int32_t RSZ_runMode(uint32_t base, uint32_t mode);
int32_t RSZ_setOutputRange(uint32_t range);
int32_t RSZ_setPlane(uint32_t channelBase, int chroma, uint32_t address, uint32_t pitch);
// Ratio and pre-reduction of one direction: returns the ratio, *step the
// pre-reduction step (0-7, 8 when even 256 did not suffice; -1 when off).
typedef struct RSZ_RATIOS {
    uint32_t rh, rv;
    uint32_t prereduce;
    uint32_t stepH, stepV;
} RSZ_RATIOS;
int32_t RSZ_computeRatios(const ISP_RSZ_CHANNEL* ch, int channelB, RSZ_RATIOS* out);

// ---- pipeline set-ups (configs 11-14) -----------------------------------------------------

int32_t ISP_setupPipeline(ISP_PIPE_STATE* pipe, ISP_PIPE_REQUEST* req);     // 11
int32_t ISP_setupRaw(ISP_PIPE_STATE* pipe, ISP_PIPE_REQUEST* req);          // 12
int32_t ISP_setupRawRead(ISP_PIPE_STATE* pipe, ISP_PIPE_REQUEST* req);      // 13
int32_t ISP_setupMemToMem(ISP_PIPE_STATE* pipe, ISP_PIPE_REQUEST* req);     // 14
// Config 17.
int32_t ISP_shadingConfig(ISP_PIPE_STATE* pipe, ISP_SETTINGS* s, uint32_t scratch, uint8_t apply);

// ---- receiver block and frame control ----------------------------------------------------

int32_t ISSRX_setReadSource(uint32_t address);
int32_t ISSRX_setReadDestination(uint32_t address);
int32_t ISSRX_interruptEnable(uint32_t value, uint32_t which);
uint32_t ISSRX_status(uint32_t which);
int32_t ISSRX_acknowledge(uint32_t which);
int32_t ISSRX_startRead(void);
int32_t ISSRX_stopRead(void);
void ISSRX_defaultContext(ISS_RX_SETTINGS* rx, uint32_t divider, uint32_t mode);
int32_t ISSRX_programContext(const ISS_RX_SETTINGS* rx);
void ISSRX_buildRead(ISS_READ_SETTINGS* r, const ISS_WINDOW* w, uint32_t pixels, uint32_t lines, uint32_t format,
                     uint32_t readMode, uint32_t destinationOffset);
int32_t ISSRX_programRead(const ISS_READ_SETTINGS* r, uint32_t readMode);
int32_t ISSRX_memoryChannel(ISP_PIPE_STATE* pipe, uint32_t width, uint32_t height);
// Process kinds 2-9 (2 for a wait that ran out).
int32_t ISP_process(ISP_PIPE_STATE* pipe, uint8_t kind, void* arg);

// ---- iss_comp ------------------------------------------------------------------------

int32_t iss_comp_resizer_windows(ISP_PIPE_STATE* pipe, ISP_PIPE_REQUEST* req);
int32_t iss_comp_memory_windows(ISP_PIPE_STATE* pipe, ISP_PIPE_REQUEST* req, uint32_t layout);
int32_t iss_comp_ratio_check(ISP_RATIO_REQUEST* r);
int32_t iss_comp_divider_query(ISP_PIPE_REQUEST* req);
void iss_comp_wait_ready(void);

}  // extern "C"
