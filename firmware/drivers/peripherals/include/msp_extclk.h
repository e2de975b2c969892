// "MSP.EXTCLK": one of the chip's auxiliary clock outputs 0-4 (a camera
// module's external clock). Open puts the output's pad into its clock
// function, programs source and divider for the asked frequency and enables
// the output; control 0 and 1 switch it on and off; config programs any
// output with given settings; close switches the open output off.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

// The eight bytes of an output's clock set-up.
typedef struct EXTCLK_SETTINGS {
    uint8_t requestMapping;   // 0-7
    uint8_t requestFlag1;     // request register bit 1
    uint8_t requestFlag0;     // request register bit 0
    uint8_t divider;          // 1-16 (16 is written as 0)
    uint8_t unused;
    uint8_t enable;
    uint8_t sourceSelect;     // 0 system clock, 1 clock generator 1, 2 clock generator 2
    uint8_t fourthFlag;       // clock register bit 0
} EXTCLK_SETTINGS;
static_assert(sizeof(EXTCLK_SETTINGS) == 8, "eight bytes");

// Open and config record: frequency in Hz (0 keeps the divider), settings
// (config only; NULL reads them from the registers and takes source 2) and
// the output.
typedef struct MSP_EXTCLK_PARAMS {
    uint32_t frequency;
    EXTCLK_SETTINGS* settings;
    uint8_t output;
} MSP_EXTCLK_PARAMS;
static_assert(sizeof(void*) != 4 || offsetof(MSP_EXTCLK_PARAMS, output) == 8, "the output is byte 8");

#define MSP_EXTCLK_ON 0u
#define MSP_EXTCLK_OFF 1u

// Register blocks as the firmware reaches them.
#define EXTCLK_OUTPUTS_BASE 0xAA30A000u
#define EXTCLK_CLOCK_REG(n) (EXTCLK_OUTPUTS_BASE + 0x310u + 4u * (n))
#define EXTCLK_REQUEST_REG(n) (EXTCLK_OUTPUTS_BASE + 0x210u + 4u * (n))
#define EXTCLK_SYSCLK_REG 0xAA306110u
#define EXTCLK_CG1_BASE 0xAA004100u
#define EXTCLK_CG2_BASE 0xAA008100u
#define EXTCLK_WKUP_PADS_BASE 0xAA31E000u
#define EXTCLK_CORE_PADS_BASE 0xAA100000u

// Open and config give 0 or 1 (programming failed: output above 4, no
// source frequency); the other operations MSP status codes.
MSP_ERROR_TYPE MSP_EXTCLK_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
