// The framework tuning plug-in: looks up the ISP components of the tuning
// database (with built-in defaults for missing ones), and the grid gain
// table step, which resamples the table to the sensor mode's binning and
// crops it to the sensor window in a buffer that its holder keeps.
#pragma once
#include <stdint.h>

#include "cam3a_sys.h"
#include "dcc_server.h"
#include "fw_tuning_parsers.h"

extern "C" {

// Reload mask bits, in the order components are loaded.
#define FW_TUNING_BIT_GRID_TABLE (1u << 1)

// A buffer with a 256-byte aligned start.
#define FW_BUFFER_ALIGN 256u
typedef struct FwBuffer {
    uint32_t size;  // bytes allocated (the usable size plus the alignment)
    void* raw;
    uint8_t* aligned;
} FwBuffer;
// Allocates size + 256 bytes, cleared: 0, or -1 without memory.
int32_t fw_buffer_alloc(FwBuffer* b, uint32_t size);
void fw_buffer_free(FwBuffer* b);
// Keeps (and clears) the buffer when it holds size + 256 bytes, else
// reallocates: 0, or -1 without memory (the buffer is then freed).
int32_t fw_buffer_ensure(FwBuffer* b, uint32_t size);

// The adapted grid table: the component's description with the adapted
// sizes and powers, the line offset in s6, the table in the holder's buffer.
typedef struct DtpTable {
    FwTuningGridTable desc;
    uint8_t* table;
    uint16_t points;
    uint16_t rows;
} DtpTable;

typedef struct FwTuningGridHolder {
    uint8_t minPower;
    uint8_t maxPower;
    FwBuffer buffer;
    DtpTable table;
    MSP_COMPONENT_TYPE* session;
} FwTuningGridHolder;

FwTuningGridHolder* fw_tuning_dtp_create(MSP_COMPONENT_TYPE* session);
void fw_tuning_dtp_delete(FwTuningGridHolder* h);
// Adapts a parsed table into the holder (dtp_table_adapt) and frees the
// parsed tables: 0, or -1.
int32_t fw_tuning_dtp_update(FwTuningGridHolder* h, FwTuningGridTable* parsed, uint32_t hBin, uint32_t vBin,
                             uint32_t windowWidth, uint32_t windowHeight);
// Frees the two tables of a parsed record and nulls them.
void fw_tuning_dtp_free_tables(FwTuningGridTable* parsed);
// The table adaptation: resamples `parsed` for binning hBin x vBin and crops
// it to the window, into the holder's buffer, with at least minLine bytes a
// line rounded up to lineAlign. 0; -1 when the table does not match its
// sizes and powers or the buffer cannot be had.
int32_t dtp_table_adapt(FwTuningGridHolder* h, const FwTuningGridTable* parsed, uint32_t hBin, uint32_t vBin,
                        uint32_t windowWidth, uint32_t windowHeight, uint32_t minLine, uint32_t lineAlign);

typedef struct FwTuningRect {
    int32_t left, top;
    uint32_t width, height;
} FwTuningRect;

typedef struct FwTuningInput {
    uint8_t windowValid;
    FwTuningRect window;
    uint8_t binningValid;
    uint32_t hBinning, vBinning;
    uint8_t recordMode;  // 1 viewfinder (use case 2), 2 capture (use case 8)
    uint32_t colour;
    uint32_t exposure;
    uint16_t gain;
    int8_t sharpness;
    uint16_t gridCondition;
} FwTuningInput;

// The grid-table block of the output.
typedef struct FwTuningGridBlock {
    uint8_t loaded;
    uint32_t first;
    uint16_t width, height;
    uint16_t zero, two;
    uint8_t b[7];
    uint32_t b7;
    uint32_t table;
    uint16_t lineOffset;
    uint32_t extra;
    uint16_t s7;
} FwTuningGridBlock;

// One block per component, each led by its loaded byte.
typedef struct FwTuningOutput {
    FwTuningThreeBytes c3;
    FwTuningGridBlock grid;
    FwTuningId1 c1;
    FwTuningByteTable16 c0;
    FwTuningId37 c37;
    FwTuningId4 c4;
    FwTuningId5 c5;
    FwTuningId5 c6;
    FwTuningId8 c8;
    uint32_t unused;
    FwTuningId9 c9;
    FwTuningRgb2Rgb c10;
    FwTuningId11 c11;
    FwTuningRgb2Rgb c12;
    FwTuningId13 c13;
    FwTuningId15 c15;
    FwTuningThreeBytes c19;
    FwTuningId14 c14;
    FwTuningId16 c16;
    FwTuning14Bytes c17;
    FwTuning14Bytes c18;
    FwTuningId39 c39;
    FwTuningId20 c20;
    FwTuningByteTable16 c24;
} FwTuningOutput;

typedef struct FwTuningControl {
    uint32_t word;
    uint32_t reloadMask;
} FwTuningControl;

typedef struct FwTuningInstance {
    void* eepromServer;
    MSP_COMPONENT_TYPE* session;
    uint32_t reloadMask;
    FwTuningGridHolder* holders[2];  // record modes 1 and 2
} FwTuningInstance;

int32_t fw_tuning_create(FwTuningInstance** result, const Cam3ASysServers* sys);
int32_t fw_tuning_control(FwTuningInstance* t, const FwTuningControl* control);
int32_t fw_tuning_process(FwTuningInstance* t, const FwTuningInput* in, FwTuningOutput* out);
int32_t fw_tuning_delete(FwTuningInstance* t);
// The grid gain table step (reload bit 1): 0 with the block filled, 1 when
// no table could be had.
int32_t fw_tuning_grid_table_step(FwTuningInstance* t, const FwTuningInput* in, FwTuningGridBlock* out);

// The built-in defaults of the components (the output's blocks as a missing
// component leaves them).
extern const FwTuningOutput FW_TUNING_DEFAULTS;

}  // extern "C"
