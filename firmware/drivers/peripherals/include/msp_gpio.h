// The GPIO interface (gpio_interface_*) over the media core's 96 pins in
// three banks, and "MSP.GPIO", its service provider: one handle owns one
// pin, obtained from the resource manager.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

#define GPIO_PINS 96u
// Bank 0 has a base of its own; banks 1 and 2 lie 0x2000 apart, so bank 2 is at 0xA8057000. A bank
// number above 2 still yields an address, so the pin must be checked against GPIO_PINS first.
#define GPIO_BANK_BASE(b) ((b) == 0 ? 0xAA310000u : 0xA8055000u + 0x2000u * ((b) - 1u))
#define GPIO_IRQ_ENABLE_SET 0x34u
#define GPIO_IRQ_ENABLE_CLR 0x3Cu
#define GPIO_WAKEUP 0x44u
// A set bit makes the pin an input and a clear bit an output.
#define GPIO_OUTPUT_ENABLE 0x134u
#define GPIO_DATA_IN 0x138u
#define GPIO_LOW_DETECT 0x140u
#define GPIO_HIGH_DETECT 0x144u
#define GPIO_RISE_DETECT 0x148u
#define GPIO_FALL_DETECT 0x14Cu
#define GPIO_DEBOUNCE_ENABLE 0x150u
// One value in bits 7:0 serves all 32 pins of the bank.
#define GPIO_DEBOUNCE_TIME 0x154u
#define GPIO_CLEAR_OUT 0x190u
#define GPIO_SET_OUT 0x194u

// Interface status codes.
#define GPIO_OK 0u
#define GPIO_BAD_PARAM 4u
// Shared by two refusals: the pin is already reserved, or the call does not suit the pin's present
// direction.
#define GPIO_RESERVED_OR_DIRECTION 5u
#define GPIO_NOT_CONFIGURED 6u
#define GPIO_NO_HANDLER 7u

typedef void (*GPIO_HANDLER)(uint32_t pin);

uint32_t gpio_interface_configPin(uint32_t pin, uint32_t direction, uint32_t outputFlag, uint32_t wakeupFlag);
uint32_t gpio_interface_releasePin(uint32_t pin);
uint32_t gpio_interface_setDirection(uint32_t pin, uint32_t input);
// Mode 0 is falling edge, 1 rising edge, 2 both edges, 3 high level, 4 low level; a higher mode
// gives GPIO_BAD_PARAM.
uint32_t gpio_interface_setDetection(uint32_t pin, uint32_t mode);
uint32_t gpio_interface_setDebounce(uint32_t pin, uint32_t on);
uint32_t gpio_interface_setDebounceTime(uint32_t pin, uint32_t value);
uint32_t gpio_interface_wakeup(uint32_t pin, uint32_t on);
// A null handler puts the default one back, after which enableInterrupt answers GPIO_NO_HANDLER.
uint32_t gpio_interface_setHandler(uint32_t pin, GPIO_HANDLER handler);
uint32_t gpio_interface_enableInterrupt(uint32_t pin);
uint32_t gpio_interface_disableInterrupt(uint32_t pin);
// Inputs only; the level is stored only when GPIO_OK is returned.
uint32_t gpio_interface_read(uint32_t pin, uint32_t* level);
uint32_t gpio_interface_write(uint32_t pin, uint32_t level);
// Test support: every pin free, every handler slot empty.
void gpio_interface_resetForTest_P(void);

typedef struct MSP_GPIO_OPEN_TYPE {
    uint8_t pin;
    uint8_t direction;   // 1 input, 0 output
    uint8_t outputFlag;
    uint8_t wakeup;
} MSP_GPIO_OPEN_TYPE;

#define MSP_GPIO_CONFIG_DIRECTION 0u
#define MSP_GPIO_CONFIG_DETECTION 1u
#define MSP_GPIO_CONFIG_DEBOUNCE 2u
#define MSP_GPIO_CONFIG_DEBOUNCE_TIME 3u
#define MSP_GPIO_CONFIG_WAKEUP_ON 4u
#define MSP_GPIO_CONFIG_WAKEUP_OFF 5u
#define MSP_GPIO_CTRL_HANDLER 0u
#define MSP_GPIO_CTRL_IRQ_ON 1u
#define MSP_GPIO_CTRL_IRQ_OFF 2u
#define MSP_GPIO_CTRL_READ 3u
#define MSP_GPIO_CTRL_WRITE 4u

MSP_ERROR_TYPE MSP_GPIO_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
