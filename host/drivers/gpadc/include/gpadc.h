// The general-purpose ADC driver (stream prefix ADC, device "ADC1:") of the
// companion chip's converter: up to sixteen channels per hardware run,
// 10-bit raw values, millivolts by a per-channel scale factor.
#pragma once
#include "com/com.h"
#include "wince/platform.h"

#define IOCTL_ADC_READ_RAW 0x00221000u
#define IOCTL_ADC_CONVERT 0x00221004u
#ifndef IOCTL_GET_DRIVER_INTERFACE
#define IOCTL_GET_DRIVER_INTERFACE 0x00220400u
#endif
#define ADC_MAX_CHANNEL 16u

// {e61ca799-8ef5-41e3-8237-2bd8879ba4af}
inline constexpr GUID DEVICE_IFC_ADC_GUID = {0xe61ca799, 0x8ef5, 0x41e3, {0x82, 0x37, 0x2b, 0xd8, 0x87, 0x9b, 0xa4, 0xaf}};

// The table handed to callers in the driver's own process.
typedef struct _AdcInterfaceTable {
    void* context;
    DWORD (*ReadRaw)(void* context, DWORD mask, DWORD* raw, DWORD count);
    DWORD (*Convert)(void* context, DWORD mask, const DWORD* raw, DWORD* millivolts, DWORD count);
} AdcInterfaceTable;
static_assert(sizeof(AdcInterfaceTable) == 12, "the ADC interface table is three 32-bit words");

// IOCTL_ADC_CONVERT's input.
typedef struct _ADC_CONVERT_IN {
    DWORD mask;
    DWORD count;
    const DWORD* raw;
} ADC_CONVERT_IN;
static_assert(sizeof(ADC_CONVERT_IN) == 12, "the convert request is 12 bytes");
