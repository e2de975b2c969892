// The accelerator access operations every codec library uses: the mailbox
// and its two transfer descriptors, the sequencers' load-DMA channels, and
// the family of clock, standby, mailbox-clear and interrupt-enable forms.
// None allocates, keeps state or takes a lock: the caller holds the
// accelerator for the whole sequence. Every unbounded wait goes through
// mvxhd_poll.h.
#pragma once
#include <cstdint>

#include "iresman_vxacc2.h"
#include "mvxhd_poll.h"

extern "C" {

// Register offsets from the register base.
#define MVXHD_ICONT1_MEM 0x08000u
#define MVXHD_ICONT2_MEM 0x18000u
#define MVXHD_MBX_EVENT_CLEAR 0x50010u
#define MVXHD_MBX_ACK_STATUS 0x50024u
#define MVXHD_MBX_ACK_CLEAR 0x50028u
#define MVXHD_MBX_ERROR 0x5002Cu        // bit n: the last run of transfer n was refused
#define MVXHD_MBX_CONFIG_A 0x50060u
#define MVXHD_MBX_REQUEST 0x50068u
#define MVXHD_MBX_CONFIG_B 0x5006Cu
#define MVXHD_MBX_CONFIG_C 0x50074u
#define MVXHD_MBX_CONFIG_D 0x500F8u
#define MVXHD_MBX_CONFIG_E 0x500FCu
#define MVXHD_DESC0 0x51000u
#define MVXHD_DESC1 0x51020u
#define MVXHD_SUBMOD4_CTRL 0x52010u
#define MVXHD_CLOCK_CONTROL 0x5A450u
#define MVXHD_CLOCK_STATUS 0x5A454u
#define MVXHD_STANDBY_STATUS 0x5A458u
#define MVXHD_SYNC_CONTROL 0x5A810u
#define MVXHD_COMPLETION_CODE 0x5A840u
#define MVXHD_FRAME_START 0x5A844u
#define MVXHD_CONTROLLER_BUSY 0x5A884u
#define MVXHD_IRQ_ACK 0x5A924u
#define MVXHD_IRQ_ENABLE 0x5A928u
#define MVXHD_IRQ_ROUTING 0x5A938u
#define MVXHD_IRQ_CLEAR 0x5A940u
#define MVXHD_LOAD_DMA(s, c) (0x70840u + 0x1000u * (s) + 0x20u * (c))
#define MVXHD_RESET_SEQUENCERS 3u

#define MVXHD_XFER_OUT 1u   // accelerator memory to external memory
#define MVXHD_XFER_IN 2u    // external memory to accelerator memory
#define MVXHD_LOAD_DATA 0u
#define MVXHD_LOAD_PROGRAM 1u
#define MVXHD_LOAD_SAVE 4u

// ---- shared operations -------------------------------------------------------------
void MVXHD_MailboxInit(uint32_t regBase, uint32_t value);
void MVXHD_SetTransferDescriptor(uint32_t addrA, uint32_t addrB, uint32_t count, uint32_t type, uint32_t index,
                                 uint32_t regBase);
void MVXHD_MailboxPost(uint32_t regBase, uint32_t n);
uint32_t MVXHD_MailboxWaitAck(uint32_t n, uint32_t regBase);
uint32_t MVXHD_SeqLoadDmaSetup(uint32_t addrA, uint32_t addrB, uint32_t count, uint32_t type, uint8_t seq,
                               uint32_t regBase, uint8_t channel);
void MVXHD_SeqLoadDmaStart(uint32_t start, uint8_t seq, uint32_t regBase, uint8_t channel);
void MVXHD_SeqLoadDmaWait(uint8_t seq, uint32_t regBase, uint8_t channel);

// ---- the codec-side family -----------------------------------------------------------
void MVXHD_MailboxClear(uint32_t regBase);

// A clock-update form: the control word from the first status read, the
// optional sub-module pre-step and the bound of re-reads.
typedef struct MVXHD_ClockForm {
    const char* name;
    uint32_t (*controlWord)(uint32_t status);
    bool subModules;       // sets bit 0 of the sub-module controls of status bits 4 to 8 first
    uint32_t bound;
} MVXHD_ClockForm;
extern const MVXHD_ClockForm MVXHD_CLOCK_LOW3;        // VP6, VP7, MPEG-4/H.263 decoders
extern const MVXHD_ClockForm MVXHD_CLOCK_ENCODER;     // H.264 and MPEG-4/H.263 encoders
extern const MVXHD_ClockForm MVXHD_CLOCK_SUBMODULES;  // the same, all but bit 10
extern const MVXHD_ClockForm MVXHD_CLOCK_ALL;         // H.264 decoder
// True when the status matched within the form's bound.
bool MVXHD_ClockUpdateForm(IRES_VXACC2_Handle h, const MVXHD_ClockForm* form);
int32_t MVXHD_ClockUpdateLow3(IRES_VXACC2_Handle h);        // 0 or -1
bool MVXHD_ClockUpdateEncoder(IRES_VXACC2_Handle h);
bool MVXHD_ClockUpdateSubModules(IRES_VXACC2_Handle h);
bool MVXHD_ClockUpdateAll(IRES_VXACC2_Handle h);

// Standby: bits 0 to 2 all set. The wait has no bound; the checks re-read
// up to their bound (a bound of 1 is the single read).
void MVXHD_WaitStandby(uint32_t regBase);
bool MVXHD_CheckStandbyBounded(uint32_t regBase, uint32_t bound);
int32_t MVXHD_CheckStandbyOnce(IRES_VXACC2_Handle h);       // RealVideo: one read, 0 or -1
int32_t MVXHD_CheckStandbyVp6(IRES_VXACC2_Handle h);        // 10000 re-reads, 0 or -1
int32_t MVXHD_CheckStandbyH264Dec(IRES_VXACC2_Handle h);    // 2000, 0 or -1
int32_t MVXHD_CheckStandbyMpeg4Dec(IRES_VXACC2_Handle h);   // 1000, 0 or -1
bool MVXHD_CheckStandbyEncoder(IRES_VXACC2_Handle h);       // 1000, true or false
void MVXHD_CheckStandbyEncoderNoResult(IRES_VXACC2_Handle h);   // 1000 reads, each after the decrement

int32_t MVXHD_SyncIrqEnable(IRES_VXACC2_Handle h);          // routing, then enable
int32_t MVXHD_SyncIrqEnableEnableFirst(IRES_VXACC2_Handle h);   // RealVideo's order
void MVXHD_SyncControlInit(uint32_t regBase);
void MVXHD_FrameStart(uint32_t regBase);
// The completion callbacks' common part: reads the completion code, sets
// bit 0 of the acknowledge and writes 2 to the clear register; returns the code.
uint32_t MVXHD_CompletionAck(uint32_t regBase);

// ---- the two copy and load algorithms ---------------------------------------------------
// External memory (firmware address) into accelerator memory at `offset`,
// by descriptor d, and back out.
void MVXHD_CopyIn(IRES_VXACC2_Handle h, uint32_t offset, const void* src, uint32_t count, uint32_t d);
void MVXHD_CopyOut(IRES_VXACC2_Handle h, void* dst, uint32_t offset, uint32_t count, uint32_t d);
// An image into a sequencer's memory through a staging area of accelerator
// memory: copy in by descriptor d, then load-DMA of `type` on `channel`.
void MVXHD_LoadImage(IRES_VXACC2_Handle h, const void* image, uint32_t count, uint32_t stagingOffset,
                     uint32_t seqOffset, uint32_t type, uint8_t seq, uint8_t channel, uint32_t d);

} // extern "C"
