// The camera module drivers: the sensor driver over its module tables
// (IMX060, OV5650, the simple sensor), the request builders and module
// routines of each sensor module, the exposure delay line, sensor
// detection with the module table, the selection tables and the
// configuration tree, CSI-2 receiver support, the flash driver with the
// FLD73120 and the strobe timing block, and the lens driver with the
// LV8093 and AD5820 actuators.
//
// Every driver returns 0 (MSP_ERROR_NONE) or 2 (MSP_ERROR_FAIL) unless its
// declaration says otherwise. No driver owns a task: the caller's task
// blocks on the driver's I2C semaphore while one request is outstanding.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "i2c_interface.h"
#include "msp.h"
#include "msp_i2c.h"

extern "C" {

// ---- static information, description and mode records -----------------------------

// One mode of a description record's tables (rates: frames per second with
// 8 fractional bits): nominal, maximum and minimum frame rate.
typedef struct SENSOR_MODE_ENTRY {
    uint16_t nominalRate;
    uint16_t maxRate;
    uint16_t minRate;
    uint16_t reserved;
    uint32_t width;
    uint32_t height;
} SENSOR_MODE_ENTRY;
static_assert(sizeof(SENSOR_MODE_ENTRY) == 16, "a mode entry is 16 bytes");

#define SENSOR_MODE_TABLE_ENTRIES 10

// The description record: the module's sizes and its video and still mode
// tables. It is also the first 476 bytes of a mode record.
typedef struct SENSOR_DESCRIPTION {
    uint16_t width;
    uint16_t height;
    uint16_t window[10];   // start column, start row, array width, height, h and v step, four crop values
    uint8_t b0;            // 1
    uint8_t b1;            // 3
    uint8_t table0[64];
    uint8_t table1[64];
    uint8_t pad[2];
    SENSOR_MODE_ENTRY videoModes[SENSOR_MODE_TABLE_ENTRIES];
    SENSOR_MODE_ENTRY stillModes[SENSOR_MODE_TABLE_ENTRIES];
} SENSOR_DESCRIPTION;
static_assert(sizeof(SENSOR_DESCRIPTION) == 476, "description record: 476 bytes");
static_assert(offsetof(SENSOR_DESCRIPTION, b0) == 24, "the two bytes follow the twelve 16-bit values");
static_assert(offsetof(SENSOR_DESCRIPTION, videoModes) == 156, "the mode tables start on a 4-byte boundary");
static_assert(offsetof(SENSOR_DESCRIPTION, stillModes) == 316, "the still modes follow the ten video modes");

// The mode record that operation 7 fills (512 bytes).
typedef struct SENSOR_MODE_RECORD {
    SENSOR_DESCRIPTION desc;   // the mode's output and window; the tables stay zero
    uint16_t rateLimit;        // frames per second, 8 fractional bits
    uint16_t pad0;
    uint32_t clockRate;        // Hz
    uint8_t byteA;             // 1 or 2
    uint8_t pad1[3];
    uint32_t word;
    uint32_t lineDuration;     // 10 ns units
    uint32_t gainBase;         // 256 or 512
    uint32_t frameLength;      // lines
    uint32_t lineLength;       // pixel clocks
    uint32_t maxExposure;      // microseconds
} SENSOR_MODE_RECORD;
static_assert(sizeof(SENSOR_MODE_RECORD) == 512, "mode record: 512 bytes");
static_assert(offsetof(SENSOR_MODE_RECORD, rateLimit) == 476, "the rate limit follows the description");
static_assert(offsetof(SENSOR_MODE_RECORD, clockRate) == 480, "clock rate");
static_assert(offsetof(SENSOR_MODE_RECORD, frameLength) == 500, "frame length");
static_assert(offsetof(SENSOR_MODE_RECORD, lineLength) == 504, "line length behind the frame length");
static_assert(offsetof(SENSOR_MODE_RECORD, maxExposure) == 508, "maximum exposure");

// The constant static information of a sensor module (72 bytes).
typedef struct SENSOR_STATIC_INFO {
    const SENSOR_DESCRIPTION* description;
    uint8_t byte0;               // 4
    uint8_t pad0;
    uint16_t flag;               // 6
    uint8_t bytes1[2];           // 8
    uint16_t moduleNumbers[3];   // 10: the second is the lens number, the third the tuning id
    uint8_t byteA;               // 16
    uint8_t pad1[3];
    uint8_t byteB;               // 20
    uint8_t bytes9[9];           // 21: the ninth is the number of gain steps
    uint16_t rateWord;           // 30
    uint16_t frameTimeoutFactor; // 32
    uint16_t value94;            // 34
    uint32_t word;               // 36
    uint16_t h16;                // 40
    uint8_t b8a;                 // 42
    uint8_t b8b;                 // 43
    uint32_t moduleDataSize;     // 44
    uint8_t embeddedData;        // 48
    uint8_t pad2[3];
    uint32_t delays[4];          // 52: exposure delay line parameters
    uint32_t reserved;           // 68
} SENSOR_STATIC_INFO;
static_assert(sizeof(SENSOR_STATIC_INFO) == 72, "static information: 72 bytes");
static_assert(offsetof(SENSOR_STATIC_INFO, moduleNumbers) == 10, "module numbers");
static_assert(offsetof(SENSOR_STATIC_INFO, bytes9) == 21, "nine bytes");
static_assert(offsetof(SENSOR_STATIC_INFO, frameTimeoutFactor) == 32, "frame time-out factor");
static_assert(offsetof(SENSOR_STATIC_INFO, moduleDataSize) == 44, "module-data size");
static_assert(offsetof(SENSOR_STATIC_INFO, embeddedData) == 48, "embedded-data byte");
static_assert(offsetof(SENSOR_STATIC_INFO, delays) == 52, "four delays");

#define SENSOR_GAIN_STEPS(info) ((info)->bytes9[8])

// ---- the exposure delay line ---------------------------------------------------------

typedef struct SENSOR_STATISTIC_ENTRY {
    uint32_t exposure;
    uint32_t gain;
} SENSOR_STATISTIC_ENTRY;

typedef struct SENSOR_STATISTIC_HISTORY {
    SENSOR_STATISTIC_ENTRY* entries;
    uint32_t writeIndex;
    uint32_t readBase;
    uint32_t delay1, delay2, delay3, delay4;
    uint32_t length;
    uint32_t primed;
    uint32_t newData;
} SENSOR_STATISTIC_HISTORY;

// Phases: 0 requested, 1 decoded from a frame, 2 written to the sensor.
typedef struct SENSOR_STATISTIC_DATA {
    SENSOR_STATISTIC_HISTORY history[3];
} SENSOR_STATISTIC_DATA;

uint32_t sensor_statistic_data_create(SENSOR_STATISTIC_DATA** line, uint32_t n, uint32_t delay1, uint32_t delay2,
                                      uint32_t delay3, uint32_t delay4);
uint32_t sensor_statistic_data_delete(SENSOR_STATISTIC_DATA* line);
uint32_t sensor_statistic_data_push(SENSOR_STATISTIC_DATA* line, uint32_t exposure, uint32_t gain, uint32_t phase);
uint32_t sensor_statistic_data_read_late(SENSOR_STATISTIC_DATA* line, uint32_t* exposure, uint32_t* gain,
                                         uint32_t phase);
uint32_t sensor_statistic_data_read_early(SENSOR_STATISTIC_DATA* line, uint32_t* exposure, uint32_t* gain,
                                          uint32_t phase);
uint32_t sensor_statistic_data_reset(SENSOR_STATISTIC_DATA* line);
uint32_t sensor_statistic_data_repeat(SENSOR_STATISTIC_DATA* line, uint32_t phase);

typedef struct SENSOR_DELAY_LINE_OPS {
    uint32_t (*push)(SENSOR_STATISTIC_DATA*, uint32_t, uint32_t, uint32_t);
    uint32_t (*readLate)(SENSOR_STATISTIC_DATA*, uint32_t*, uint32_t*, uint32_t);
    uint32_t (*readEarly)(SENSOR_STATISTIC_DATA*, uint32_t*, uint32_t*, uint32_t);
    uint32_t (*reset)(SENSOR_STATISTIC_DATA*);
    uint32_t (*repeat)(SENSOR_STATISTIC_DATA*, uint32_t);
} SENSOR_DELAY_LINE_OPS;

// ---- the sensor driver object -----------------------------------------------------------

// Frame-rate block (the camera context holds one; the driver keeps a copy).
typedef struct SENSOR_FRAME_RATE_BLOCK {
    uint16_t rateLimit;
    uint32_t clockRate;
    uint32_t lineLengthLast;
    uint32_t frameLengthLast;
    uint32_t lowerBound;
    uint32_t upperBound;
} SENSOR_FRAME_RATE_BLOCK;

// Exposure request (sensor configuration 1): words 0-6.
typedef struct SENSOR_EXPOSURE_REQUEST {
    uint32_t gainStep;
    uint32_t words[4];
    uint32_t exposure;   // microseconds
    uint8_t flags;       // bit 0 exposure valid, bit 1 gain valid
} SENSOR_EXPOSURE_REQUEST;
#define SENSOR_EXP_VALID 0x1u
#define SENSOR_GAIN_VALID 0x2u

typedef struct SENSOR_EXPOSURE_SETTINGS {
    uint32_t gainStep;
    uint32_t words[4];
    uint32_t exposure;
    uint8_t flags;
    SENSOR_FRAME_RATE_BLOCK rate;
    uint32_t modeLineLength;
    uint32_t modeFrameLength;
} SENSOR_EXPOSURE_SETTINGS;

// Mode request (sensor configurations 0 and 6).
typedef struct SENSOR_MODE_REQUEST {
    uint16_t rate;       // frames per second, 8 fractional bits
    uint8_t modeKind;    // the camera's mode kinds 0-8
    uint32_t restart;
    uint16_t restart16[2];
    uint8_t lastByte;
} SENSOR_MODE_REQUEST;

// Mode information of a mode (sensor query 1, camera query 10): the record
// operation 7 fills, with the request of the mode it describes behind it,
// which need not be the mode the sensor runs; the kind SENSOR_MODE_RUNNING
// asks for the mode the last mode set chose.
typedef struct SENSOR_MODE_QUERY SENSOR_MODE_QUERY;
#define SENSOR_MODE_RUNNING 0xFFu

// Embedded-data answer (operation 8).
typedef struct SENSOR_EMBEDDED_ANSWER {
    uint32_t exposure;
    uint32_t gainStep;
} SENSOR_EMBEDDED_ANSWER;
#define SENSOR_NO_DATA_MARKER 0xDADACECEu

typedef struct NEW_SENSOR_DRV_OBJECT NEW_SENSOR_DRV_OBJECT;
typedef struct CREATEPRM_SCRIPT_OPS CREATEPRM_SCRIPT_OPS;

// One module's operation table: ten operations and its static information.
typedef struct SENSOR_DRV_OPS {
    uint32_t (*init)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t enable);
    uint32_t (*setMode)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_MODE_REQUEST* req);
    uint32_t (*writeExposureGain)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, SENSOR_EXPOSURE_SETTINGS* settings,
                                  uint32_t modeKind, SENSOR_FRAME_RATE_BLOCK* rate);
    uint32_t (*streamControl)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t cmd);
    uint32_t (*op4)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, void* arg);
    uint32_t (*op5)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, void* arg);
    uint32_t (*readEeprom)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t size, uint8_t* buffer);
    uint32_t (*getModeRecord)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, SENSOR_MODE_RECORD* record);
    uint32_t (*decodeEmbedded)(NEW_SENSOR_DRV_OBJECT* drv, SENSOR_EMBEDDED_ANSWER* answer, const uint8_t* line,
                               uint32_t length);
    uint32_t (*setFrameDuration)(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t duration);
    const SENSOR_STATIC_INFO* info;
} SENSOR_DRV_OPS;

// Each gain step's gain in tenths of an EV (10 x log2 of the gain over
// unity), rounded: the table of the module's steps, the step count.
uint32_t IMX060_GainTenthsEv(int16_t* out, uint32_t max);
uint32_t OV5650_GainTenthsEv(int16_t* out, uint32_t max);

extern const SENSOR_DRV_OPS IMX060_DRV_OPS;
extern const SENSOR_DRV_OPS OV5650_DRV_OPS;
extern const SENSOR_DRV_OPS SIMPLE_SENSOR_DRV_OPS;
extern const SENSOR_STATIC_INFO IMX060_STATIC_INFO;
extern const SENSOR_STATIC_INFO OV5650_STATIC_INFO;
extern const SENSOR_STATIC_INFO SIMPLE_SENSOR_STATIC_INFO;

#define SENSOR_VALUE_STORE_SLOTS 200

struct NEW_SENSOR_DRV_OBJECT {
    const SENSOR_DRV_OPS* ops;
    const CREATEPRM_SCRIPT_OPS* builders;
    const void* moduleRoutines;   // entry 7 of the builders' table
    SENSOR_EXPOSURE_SETTINGS exposure;
    SENSOR_MODE_RECORD mode;
    void* i2cSem;
    uint32_t i2cStatus;
    uint8_t (*valueStore)[8];     // SENSOR_VALUE_STORE_SLOTS slots
    uint32_t valueIndex;
    uint8_t streamState;          // 0 stopped, 1 hold on, 2 hold off, 3 streaming
    uint8_t* moduleData;
    SENSOR_STATISTIC_DATA* delayLine;
    SENSOR_DELAY_LINE_OPS delayOps;
    MSP_APPCBPARAM_TYPE i2cCallback;
    uint8_t modeKind;
    SENSOR_MODE_REQUEST lastRequest;   // the request of the last mode set (operation 1)
    SENSOR_MODE_REQUEST recordRequest; // the request operation 7 describes the mode of
};

struct SENSOR_MODE_QUERY {
    SENSOR_MODE_RECORD record;
    SENSOR_MODE_REQUEST request;
};

// ---- request builders and module routines ------------------------------------------------

// A module's descriptor (100 bytes): made by the camera configuration
// manager from the configuration tree; the module routines reach the
// module's resources through its entries.
typedef struct CAMERA_RESOURCE_NODE CAMERA_RESOURCE_NODE;
typedef struct CAMERA_CONFIG_NODE CAMERA_CONFIG_NODE;
typedef struct CAMERA_SUBDEVICE_ENTRY {
    MSP_HANDLE handle;                  // the resource's component, once opened
    const CAMERA_RESOURCE_NODE* node;
    uint8_t index;
    uint8_t state;                      // 1 found, 4 opened, 6 closed
    uint8_t pad[2];
} CAMERA_SUBDEVICE_ENTRY;
#define CAMERA_SUBDEVICE_ENTRIES 7
#define CAMERA_ENTRY_FOUND 1u
#define CAMERA_ENTRY_OPENED 4u
#define CAMERA_ENTRY_CLOSED 6u
typedef struct CAMERA_SUBDEVICE_DESC {
    uint32_t moduleNumber;
    uint32_t socketMask;
    MSP_HANDLE handle;                  // the sub-device's component
    const CAMERA_CONFIG_NODE* config;
    CAMERA_SUBDEVICE_ENTRY entries[CAMERA_SUBDEVICE_ENTRIES];
} CAMERA_SUBDEVICE_DESC;
static_assert(sizeof(void*) != 4 || sizeof(CAMERA_SUBDEVICE_DESC) == 100, "descriptor: 100 bytes");
static_assert(sizeof(void*) != 4 || offsetof(CAMERA_SUBDEVICE_DESC, entries) == 16, "entries from byte 16");
static_assert(sizeof(void*) != 4 || sizeof(CAMERA_SUBDEVICE_ENTRY) == 12, "entries of 12 bytes");

struct CREATEPRM_SCRIPT_OPS {
    uint32_t (*buildWrite)(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t value, MSP_I2C_TRANSFER* req);
    uint32_t (*buildRead)(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req);
    uint32_t (*buildBlockRead)(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint8_t* buffer, MSP_I2C_TRANSFER* req);
    uint32_t (*lineActive)(NEW_SENSOR_DRV_OBJECT* drv, uint32_t* value);
    uint32_t (*lineInactive)(NEW_SENSOR_DRV_OBJECT* drv, uint32_t* value);
    uint32_t (*buildSetBits)(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t mask, MSP_I2C_TRANSFER* req);
    uint32_t (*buildClearBits)(NEW_SENSOR_DRV_OBJECT* drv, uint32_t desc, uint32_t mask, MSP_I2C_TRANSFER* req);
    uint32_t (*resetLine)(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t on);
    uint32_t (*clock)(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t on);
    uint32_t (*auxPower)(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t on);
    uint32_t (*delayLine)(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module, uint32_t enable);
};

extern const CREATEPRM_SCRIPT_OPS CREATEPRM_SCRIPT_IMX060;
extern const CREATEPRM_SCRIPT_OPS CREATEPRM_SCRIPT_OV5650_1;
extern const CREATEPRM_SCRIPT_OPS CREATEPRM_SCRIPT_OV5650_2;

// How long a module routine waits for its auxiliary power transfer (board time).
#define CREATEPRM_AUX_POWER_TIMEOUT_MS 1000u

// ---- the sensor driver -------------------------------------------------------------------

// A register list entry (24 bytes): kind 0 write (first word the register
// descriptor, second the value), 1 sleep (first word, milliseconds), 2 end.
typedef struct SENSOR_REG_ENTRY {
    uint8_t kind;
    uint32_t desc;
    uint32_t value;
    uint32_t reserved[3];
} SENSOR_REG_ENTRY;
static_assert(sizeof(SENSOR_REG_ENTRY) == 24, "a register list entry is 24 bytes");
#define SENSOR_REG_WRITE 0u
#define SENSOR_REG_SLEEP 1u
#define SENSOR_REG_END 2u

#define SENSOR_DESC(reg, bytes) ((uint32_t(reg) << 16) | uint32_t(bytes))

uint32_t NEW_SENSOR_DRV_OpenI2c(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE* slot, const char* compName, void* openParam);
uint32_t NEW_SENSOR_DRV_CloseI2c(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE handle);
uint32_t NEW_SENSOR_DRV_ReadSensorId(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t desc, uint32_t* id);
uint32_t NEW_SENSOR_DRV_Init(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c);
uint32_t NEW_SENSOR_DRV_CreateExposureModel(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module);
uint32_t NEW_SENSOR_DRV_DeleteExposureModel(NEW_SENSOR_DRV_OBJECT* drv, CAMERA_SUBDEVICE_DESC* module);
uint32_t NEW_SENSOR_DRV_SetMode(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_MODE_REQUEST* req);
uint32_t NEW_SENSOR_DRV_ReinitSetMode(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_MODE_REQUEST* req);
uint32_t NEW_SENSOR_DRV_SetGainExposure(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c,
                                        const SENSOR_EXPOSURE_REQUEST* req, uint32_t modeKind,
                                        const SENSOR_FRAME_RATE_BLOCK* rate);
uint32_t NEW_SENSOR_DRV_SetFrameRate(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t duration);
uint32_t NEW_SENSOR_DRV_Control(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t cmd);
uint32_t NEW_SENSOR_DRV_GetModeInfo(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, SENSOR_MODE_QUERY* query);
// answer: {buffer, size}.
uint32_t NEW_SENSOR_DRV_ReadEeprom(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t answer[2]);
typedef struct SENSOR_DECODE_QUERY {
    uint32_t exposure;
    uint32_t gainStep;
    uint32_t word;
    const uint8_t* line;
    uint32_t length;
} SENSOR_DECODE_QUERY;
uint32_t NEW_SENSOR_DRV_DecodeModuleData(NEW_SENSOR_DRV_OBJECT* drv, SENSOR_DECODE_QUERY* query);

uint32_t NEW_SENSOR_DRV_ReadRegister(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t desc, uint32_t* value,
                                     uint32_t retries);
uint32_t NEW_SENSOR_DRV_WriteRegister(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t desc, uint32_t value,
                                      uint32_t retries);
uint32_t NEW_SENSOR_DRV_ReadBlock(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t desc, uint8_t* buffer,
                                  uint32_t retries);
uint32_t NEW_SENSOR_DRV_RunRegisterList(NEW_SENSOR_DRV_OBJECT* drv, MSP_HANDLE i2c, const SENSOR_REG_ENTRY* list);
void NEW_SENSOR_DRV_I2cDone(uint32_t drv, uint32_t status);
MSP_ERROR_TYPE NEW_SENSOR_DRV_I2cEventHandler(MSP_HANDLE h, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2);

// Prepares a zeroed driver object for a module: its operation and builder
// tables, the I2C semaphore (count 0) and the value store. Releases them
// with NEW_SENSOR_DRV_Destroy.
uint32_t NEW_SENSOR_DRV_Setup(NEW_SENSOR_DRV_OBJECT* drv, const SENSOR_DRV_OPS* ops,
                              const CREATEPRM_SCRIPT_OPS* builders);
void NEW_SENSOR_DRV_Destroy(NEW_SENSOR_DRV_OBJECT* drv);

// ---- module table, selection tables, configuration tree, detection -----------------------

typedef struct CAMERA_MODULE_ENTRY {
    const char* name;
    const char* configString;
    uint32_t id;           // second byte: kind (1 sensor, 2 flash, 3 lens, 4 CSI-2); low byte: row
    uint32_t socketMask;
} CAMERA_MODULE_ENTRY;
static_assert(sizeof(void*) != 4 || sizeof(CAMERA_MODULE_ENTRY) == 16, "module rows are 16 bytes");
extern const CAMERA_MODULE_ENTRY CAMERA_MODULE_TABLE[];

typedef struct SENSOR_DRIVER_ROW {
    int32_t moduleRow;
    uint32_t idDesc;
    uint32_t expectedId;
    const SENSOR_DRV_OPS* ops;
} SENSOR_DRIVER_ROW;
extern const SENSOR_DRIVER_ROW SENSOR_DRIVER_TABLE[];

typedef struct FLASH_DRV_OPS FLASH_DRV_OPS;
typedef struct FLASH_DRIVER_ROW {
    int32_t moduleRow;
    uint32_t idRegister;
    uint32_t expectedId;
    const FLASH_DRV_OPS* ops;
} FLASH_DRIVER_ROW;
extern const FLASH_DRIVER_ROW FLASH_DRIVER_TABLE[];

// Configuration tree: every list element ends with {next, self}.
struct CAMERA_CONFIG_NODE {
    const char* compName;
    const uint32_t* socket;
};

typedef struct CAMERA_CANDIDATE {
    const char* moduleName;
    const CAMERA_CONFIG_NODE* config;
    const struct CAMERA_CANDIDATE* next;
    const struct CAMERA_CANDIDATE* self;
} CAMERA_CANDIDATE;

struct CAMERA_RESOURCE_NODE {
    const char* compName;
    const void* openParam;
    uint32_t entry;            // descriptor entry index
    const uint32_t* identity;  // 0xFFFF00KK + socket * 0x100
    uint32_t resClass;
};

#define CAMERA_RES_GPIO 0u
#define CAMERA_RES_I2C 1u      // also the CSI-2 lanes
#define CAMERA_RES_CLOCK 2u

typedef struct CAMERA_RESOURCE {
    uint32_t type;
    const CAMERA_RESOURCE_NODE* node;
    const struct CAMERA_RESOURCE* next;
    const struct CAMERA_RESOURCE* self;
} CAMERA_RESOURCE;

typedef struct CAMERA_CONFIG_TREE {
    const CAMERA_RESOURCE* resources;
    const CAMERA_CANDIDATE* sensors;
    const CAMERA_CANDIDATE* flashes;
    const CAMERA_CANDIDATE* lenses;
    const CAMERA_CANDIDATE* receivers;
} CAMERA_CONFIG_TREE;
extern const CAMERA_CONFIG_TREE CAMERA_CONFIG;

// The complex-IO lane parameters of receiver A's resource.
typedef struct CSI_COMPLEXIO_PARAMS {
    uint32_t flags;
    const uint8_t* lanes;      // 13 bytes
} CSI_COMPLEXIO_PARAMS;

#define CAMERA_SOCKETS 3
#define CAMERA_MODULE_KIND(id) (((id) >> 8) & 0xFFu)
#define CAMERA_MODULE_ROW(id) ((id) & 0xFFu)

// Module rows.
enum {
    CAMERA_ROW_IMX060 = 0, CAMERA_ROW_IMX46 = 1, CAMERA_ROW_IMX43 = 2, CAMERA_ROW_OV5650_1 = 3,
    CAMERA_ROW_OV5650_2 = 4, CAMERA_ROW_AD5820_1 = 5, CAMERA_ROW_AD5820_2 = 6, CAMERA_ROW_LV8093 = 7,
    CAMERA_ROW_QUORRIL = 8, CAMERA_ROW_FLD73120 = 9, CAMERA_ROW_CSI2A = 10, CAMERA_ROW_CSI2A_2 = 11,
    CAMERA_ROW_CSI2B = 12,
};

// One detection result per socket (12 words).
typedef struct CAMERA_DETECT_RESULT {
    uint32_t present;
    const char* names[6];
    const char* configString;
    uint32_t word;
    uint32_t cleared;
    uint32_t found;
    const SENSOR_STATIC_INFO* info;
} CAMERA_DETECT_RESULT;
static_assert(sizeof(void*) != 4 || sizeof(CAMERA_DETECT_RESULT) == 48, "twelve words");
static_assert(sizeof(void*) != 4 || offsetof(CAMERA_DETECT_RESULT, info) == 44, "word 11: the static information");

typedef struct SENSOR_DETECTOR {
    const CAMERA_CONFIG_TREE* tree;
    CAMERA_DETECT_RESULT* results;   // CAMERA_SOCKETS records
} SENSOR_DETECTOR;

// Sensor component queries the detection uses.
#define SENSOR_QUERY_DETECTED 6u
#define SENSOR_QUERY_STATIC_INFO 8u

uint32_t SENSOR_DETECT_DRV_Detect(SENSOR_DETECTOR* det, uint32_t socket);
uint32_t SENSOR_DETECT_DRV_OpenCandidate(CAMERA_SUBDEVICE_DESC* module);
uint32_t SENSOR_DETECT_DRV_IsDetected(CAMERA_SUBDEVICE_DESC* module, uint8_t* flag);
uint32_t SENSOR_DETECT_DRV_GetSensorInfo(CAMERA_SUBDEVICE_DESC* module, const SENSOR_STATIC_INFO** info);
uint32_t SENSOR_DETECT_DRV_CloseCandidate(CAMERA_SUBDEVICE_DESC* module);
uint32_t SENSOR_DETECT_DRV_FindConfigString(uint32_t moduleRow, uint32_t socket, const char** str);
uint32_t FLASH_DRV_LookupId(uint32_t moduleRow, uint32_t* reg, uint32_t* expectedId);

// ---- CSI-2 receivers ---------------------------------------------------------------------

#define CSI2_RX_A_BASE 0x50001000u
#define CSI2_RX_B_BASE 0x50001400u
#define CSI2_SYSCONFIG 0x10u
#define CSI2_SYSSTATUS 0x14u
#define CSI2_COMPLEXIO_CFG1 0x4Cu
#define CSI2_COMPLEXIO_CFG2 0x50u
#define CSI2_CTX_STATUS(n) (0x88u + 0x20u * (n))
#define CSI2_CONTROL_MODULE_BASE 0xAA100000u
#define CSI2_CONTROL_REG 0x608u
#define CSI2_CONTROL_VALUE 0x7F240000u
// How long the stereo synchronisation polls for a frame (board time).
#define CSI2_SYNC_TIMEOUT_US 1000000u

uint32_t csi2rx_init_receivers(void);
uint32_t csi2rx_reset(uint32_t receiver, uint32_t waitComplexIo);
uint32_t csi2rx_event_pending(uint32_t receiver, uint32_t context, uint32_t bit);
uint32_t csi2rx_event_clear(uint32_t receiver, uint32_t context, uint32_t bit);
typedef uint32_t (*CSI2RX_ADJUST)(void* owner, uint32_t sensorIndex, uint32_t microseconds);
uint32_t CSI2RX_SyncStereoSensors(void* owner, uint32_t sensorIndexA, CSI2RX_ADJUST adjust, uint32_t tolerance);

// ---- flash driver --------------------------------------------------------------------------

typedef struct FLASH_DRV_OBJECT FLASH_DRV_OBJECT;
typedef uint32_t (*FLASH_DONE)(FLASH_DRV_OBJECT* drv);

typedef struct FLASH_INFO {
    uint32_t w0;
    uint32_t w1;
} FLASH_INFO;

struct FLASH_DRV_OPS {
    uint32_t (*init)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_HANDLE gpio, uint32_t enable);
    uint32_t (*configure)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_HANDLE gpio, void* settings);
    uint32_t (*op2)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done);
    uint32_t (*op3)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done);
    uint32_t (*mode0Start)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done);
    uint32_t (*mode0Stop)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done);
    uint32_t (*mode1Start)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done);
    uint32_t (*mode1Stop)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done);
    uint32_t (*mode2Start)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done);
    uint32_t (*mode2Stop)(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, FLASH_DONE done);
    const FLASH_INFO* info;
};
extern const FLASH_DRV_OPS FLD73120_DRV_OPS;
extern const FLASH_DRV_OPS NO_FLASH_DRV_OPS;

struct FLASH_DRV_OBJECT {
    const FLASH_DRV_OPS* ops;
    int32_t mode;             // 0, 1, 2, or -1 off
    uint32_t intensityA;
    uint32_t durationA;       // microseconds; non-zero selects intensity A
    uint32_t safetyDuration;  // duration A plus one tenth
    uint32_t wordA3;
    uint32_t intensityB;
    uint32_t durationB;
    uint32_t wordB3, wordB4, wordB5;
    uint32_t level;           // mode 1, percent
    uint32_t i2cStatus;
    MSP_APPCBPARAM_TYPE i2cCallback;
    void* i2cSem;
    MSP_HANDLE gpio;          // the chip's enable line
};

// The flash component's configuration 0 record.
typedef struct FLASH_CONFIG_RECORD {
    int32_t mode;
    uint8_t flagB;
    uint32_t intensityB, durationB, wordB4, wordB3, wordB5;
    uint8_t flagA;
    uint32_t intensityA, durationA, wordA3;
} FLASH_CONFIG_RECORD;

#define STROBE_BASE 0x50000400u
#define STROBE_CONFIG_WORDS 21
// The strobe timing configuration the set-up allocated (none while NULL).
extern uint32_t* FLASH_DRV_strobeConfig;
extern uint32_t FLASH_DRV_strobeTemplate[STROBE_CONFIG_WORDS];

uint32_t FLASH_DRV_Setup(FLASH_DRV_OBJECT* drv);
void FLASH_DRV_Destroy(FLASH_DRV_OBJECT* drv);
uint32_t FLASH_DRV_FillConfig(FLASH_DRV_OBJECT* drv, const FLASH_CONFIG_RECORD* rec);
uint32_t FLASH_DRV_OpenI2c(FLASH_DRV_OBJECT* drv, MSP_HANDLE* slot, const char* compName, void* openParam);
uint32_t FLASH_DRV_CloseI2c(FLASH_DRV_OBJECT* drv, MSP_HANDLE handle);
uint32_t FLASH_DRV_CheckId(FLASH_DRV_OBJECT* drv, uint32_t moduleRow, MSP_HANDLE i2c, uint32_t* match);
uint32_t FLASH_DRV_Init(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_HANDLE gpio);
uint32_t FLASH_DRV_Configure(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, MSP_HANDLE gpio, void* settings);
uint32_t FLASH_DRV_StartMode(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c);
uint32_t FLASH_DRV_StopMode(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c);
uint32_t FLASH_DRV_ReadRegister(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t* value,
                                uint32_t retries);
uint32_t FLASH_DRV_WriteRegister(FLASH_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t value,
                                 uint32_t retries);
void FLASH_DRV_I2cDone(uint32_t drv, uint32_t status);
uint32_t FLASH_DRV_GpioHigh(FLASH_DRV_OBJECT* drv, MSP_HANDLE gpio);
uint32_t FLASH_DRV_GpioLow(FLASH_DRV_OBJECT* drv, MSP_HANDLE gpio);
uint32_t FLASH_DRV_SetupStrobeTiming(FLASH_DRV_OBJECT* drv);
// 0, 4 when no configuration is prepared or no pulse is enabled.
uint32_t FLASH_DRV_FireStrobe(void);
// The flash component's controls 1, 2, 3 and 5.
uint32_t FLASH_DRV_ControlNoAction(FLASH_DRV_OBJECT* drv, uint32_t cmd);
uint32_t FLD73120_TimerStep(uint32_t safetyDuration);

// ---- lens driver -------------------------------------------------------------------------

typedef struct LENS_ACTUATOR_STATE {
    uint16_t errorCode;
    uint8_t i2cError;
    const char* messages[9];
    uint32_t position;        // AD5820: 0-1023
} LENS_ACTUATOR_STATE;
extern LENS_ACTUATOR_STATE LV8093_state;
extern LENS_ACTUATOR_STATE AD5820_state;

typedef struct LENS_INFO {
    uint32_t lensNumber;
    uint32_t zero;
    uint16_t z16;
    uint16_t v200;
    LENS_ACTUATOR_STATE* state;
} LENS_INFO;

typedef struct NEW_LENS_DRV_OBJECT NEW_LENS_DRV_OBJECT;
typedef uint32_t (*LENS_DONE)(void* arg);

typedef struct LENS_DRV_OPS {
    const LENS_INFO* info;
    uint32_t (*init)(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, void* arg);
    uint32_t (*power)(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t enable);
    uint32_t (*move)(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t value, LENS_DONE done);
    uint32_t (*op4)(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t value, LENS_DONE done);
    uint32_t (*op5)(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t value, LENS_DONE done);
    uint32_t (*op6)(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t value, LENS_DONE done);
    uint32_t (*op7)(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t value, LENS_DONE done);
    uint32_t (*op8)(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t value, LENS_DONE done);
    void* op9;
    uint32_t (*getError)(const char** message);
    uint32_t (*op11)(NEW_LENS_DRV_OBJECT* drv);
} LENS_DRV_OPS;
extern const LENS_DRV_OPS LV8093_DRV_OPS;
extern const LENS_DRV_OPS AD5820_DRV_OPS;

typedef struct LENS_DRIVER_ROW {
    int32_t moduleRow;
    uint32_t eight;
    uint32_t lensNumber;
    const LENS_DRV_OPS* ops;
} LENS_DRIVER_ROW;
extern const LENS_DRIVER_ROW LENS_DRIVER_TABLE[];
const LENS_DRV_OPS* LENS_DRV_Lookup(uint32_t moduleRow);

struct NEW_LENS_DRV_OBJECT {
    const LENS_DRV_OPS* ops;
    uint32_t i2cStatus;
    MSP_APPCBPARAM_TYPE i2cCallback;
    void* i2cSem;
};

// LV8093 busy wait: reads 1 ms apart.
#define LV8093_BUSY_READS 200u
#define LV8093_MAX_CHUNK 127

uint32_t NEW_LENS_DRV_Setup(NEW_LENS_DRV_OBJECT* drv, const LENS_DRV_OPS* ops);
void NEW_LENS_DRV_Destroy(NEW_LENS_DRV_OBJECT* drv);
uint32_t NEW_LENS_DRV_OpenI2c(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE* slot, const char* compName, void* openParam);
uint32_t NEW_LENS_DRV_CloseI2c(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE handle);
uint32_t NEW_LENS_DRV_Init(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c);
uint32_t NEW_LENS_DRV_WriteRegister(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t value,
                                    uint32_t retries);
uint32_t NEW_LENS_DRV_ReadRegister(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, uint32_t reg, uint32_t* value,
                                   uint32_t retries);
void NEW_LENS_DRV_I2cDone(uint32_t drv, uint32_t status);
MSP_ERROR_TYPE NEW_LENS_DRV_I2cEventHandler(MSP_HANDLE h, void* appData, MSP_EVENT_TYPE ev, void* p1, void* p2);
uint32_t LENS_DRV_GetError(const char** message);
uint32_t LV8093_Init(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, void* arg);
uint32_t LV8093_Move(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t steps);
uint32_t AD5820_Init(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, void* arg);
uint32_t AD5820_SetPosition(NEW_LENS_DRV_OBJECT* drv, MSP_HANDLE i2c, int32_t position);

}  // extern "C"
