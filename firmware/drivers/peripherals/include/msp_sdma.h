// The system DMA core (Dma4_*) and "MSP.SDMA", its service provider: one
// handle owns one channel of this core (24-31), obtained from the resource
// manager. A transfer is split into frames of at most 65535 elements and
// blocks of at most 65535 frames; what is left over runs as a second
// transfer started from the completion software interrupt, after which the
// channel's callback runs once.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "msp.h"

extern "C" {

#define SDMA_REGS_BASE 0xAA056000u
#define SDMA_IRQ_STATUS(l) (SDMA_REGS_BASE + 0x08u + 4u * (l))
#define SDMA_IRQ_ENABLE(l) (SDMA_REGS_BASE + 0x18u + 4u * (l))
#define SDMA_CH(c) (SDMA_REGS_BASE + 0x80u + 0x60u * (c))
#define SDMA_CCR(c) (SDMA_CH(c) + 0x00u)
#define SDMA_CLNK(c) (SDMA_CH(c) + 0x04u)
#define SDMA_CICR(c) (SDMA_CH(c) + 0x08u)
#define SDMA_CSR(c) (SDMA_CH(c) + 0x0Cu)
#define SDMA_CSDP(c) (SDMA_CH(c) + 0x10u)
#define SDMA_CEN(c) (SDMA_CH(c) + 0x14u)
#define SDMA_CFN(c) (SDMA_CH(c) + 0x18u)
#define SDMA_CSSA(c) (SDMA_CH(c) + 0x1Cu)
#define SDMA_CDSA(c) (SDMA_CH(c) + 0x20u)
#define SDMA_CSEI(c) (SDMA_CH(c) + 0x24u)
#define SDMA_CSFI(c) (SDMA_CH(c) + 0x28u)
#define SDMA_CDEI(c) (SDMA_CH(c) + 0x2Cu)
#define SDMA_CDFI(c) (SDMA_CH(c) + 0x30u)
#define SDMA_CSAC(c) (SDMA_CH(c) + 0x34u)
#define SDMA_CDAC(c) (SDMA_CH(c) + 0x38u)
#define SDMA_COLOR(c) (SDMA_CH(c) + 0x44u)
#define SDMA_CDP(c) (SDMA_CH(c) + 0x50u)
#define SDMA_CNDP(c) (SDMA_CH(c) + 0x54u)
#define SDMA_CCDN(c) (SDMA_CH(c) + 0x58u)
#define SDMA_IRQ 36
#define SDMA_FIRST_CHANNEL 24u

// Core status codes.
#define DMA4_OK 0u
#define DMA4_BUSY 1u
#define DMA4_BAD_LENGTH 5u
#define DMA4_MISALIGNED 6u
#define DMA4_NOT_RUNNING 8u
#define DMA4_NULL_ADDRESS 10u
#define DMA4_NOT_OWNED 11u
#define DMA4_BAD_CHANNEL 12u
#define DMA4_NOT_CONFIGURED 14u

struct Dma4_ChannelConfig;
// Called from the completion software interrupt: (channel status,
// configuration, channel).
typedef void (*Dma4_Callback)(uint32_t status, const struct Dma4_ChannelConfig* cfg, uint32_t channel);

typedef struct Dma4_ChannelConfig {
    uint8_t elementSize;        // 1, 2 or 4 bytes
    uint8_t srcMode;            // 0 constant, 1 post-increment, 2 single index, 3 double index
    uint8_t dstMode;
    uint8_t syncRequest;
    uint8_t dpBits8_7;
    uint8_t dpBits15_14;
    uint16_t irqEnables;        // AND 0x6FBE
    uint8_t dpBit6;
    uint8_t dpBit13;
    uint8_t frameSync;          // control bit 5; frameLength is used
    uint8_t pad0;
    uint16_t frameLength;       // elements per frame with frameSync
    uint16_t pad1;
    Dma4_Callback callback;
    uint8_t ctrlBit18;
    uint8_t pad2;
    int16_t srcElementIndex;    // elements
    int16_t srcFrameIndex;
    int16_t dstElementIndex;
    int16_t dstFrameIndex;
    uint8_t link;               // 0 none, 1-31 a channel, 32 or more none
    uint8_t pad3[2];
    uint8_t dpBits17_16;
    uint8_t dpBit21, dpBit19, dpBit20, dpBit18;
    uint8_t ctrlBits6_26;
    uint8_t pad4;
    uint8_t ctrlBit8;
    uint8_t ctrlBit16;          // constant fill with the colour value
    uint8_t pad5[2];
    uint32_t colour;
    uint8_t ctrlBit17, ctrlBit21, ctrlBit22, ctrlBit27, ctrlBit25, ctrlBit24, ctrlBit23;
    uint8_t desc[10];           // descriptor parameter fields, offsets 55-64
    uint8_t pad6[3];
    uint32_t nextDescriptor;
} Dma4_ChannelConfig;
static_assert(sizeof(void*) != 4 || sizeof(Dma4_ChannelConfig) == 72, "the channel configuration is 72 bytes");
static_assert(sizeof(void*) != 4 || (offsetof(Dma4_ChannelConfig, link) == 30 && offsetof(Dma4_ChannelConfig, dpBits17_16) == 33 &&
                  offsetof(Dma4_ChannelConfig, colour) == 44 && offsetof(Dma4_ChannelConfig, desc) == 55 &&
                  offsetof(Dma4_ChannelConfig, nextDescriptor) == 68),
              "the channel configuration's layout");

void Dma4_core_init(void);
uint32_t Dma4_programChannelConfigXavo4(uint32_t channel, const Dma4_ChannelConfig* cfg);
uint32_t Dma4_setupChannelTransferXavo4(uint32_t channel, uint32_t src, uint32_t dst, uint32_t length);
uint32_t Dma4_startChannelTransferXavo4(uint32_t channel);
uint32_t Dma4_releaseChannel(uint32_t channel);
uint32_t Dma4_clearChannelConfigurationXavo4(uint32_t channel);
// Bytes moved so far; 0 after six zero readings in a row; 8 when the
// channel is not running; 12 for a channel of 32 or more.
uint32_t Dma4_getChannelTransferProgressXavo4(uint32_t channel);
void Dma4_getAddressingMode(uint8_t mode, uint8_t* out);
// The completion interrupts (kernel interrupt 36 and its software interrupt).
void Dma4_isr(uintptr_t arg);
void Dma4_swiFxn(uintptr_t, uintptr_t);
// Test support: the progress measurement's retry count.
void Dma4_setRetryCountForTest_P(uint8_t count);

typedef struct MSP_SDMA_OPEN_TYPE {
    uint8_t channel;
    uint8_t pad[3];
    const Dma4_ChannelConfig* config;
} MSP_SDMA_OPEN_TYPE;

typedef struct MSP_SDMA_TRANSFER_TYPE {
    uint32_t src;
    uint32_t dst;
    uint32_t length;   // bytes
} MSP_SDMA_TRANSFER_TYPE;

#define MSP_SDMA_CTRL_START 0u
#define MSP_SDMA_CTRL_RELEASE 1u
#define MSP_SDMA_CONFIG_CLEAR 0u
#define MSP_SDMA_QUERY_PROGRESS 1u

MSP_ERROR_TYPE MSP_SDMA_init(MSP_COMPONENT_TYPE* hMSP, MSP_PROFILE_TYPE tProfile);

}  // extern "C"
