// The accelerator access operations (see mvxhd_access.h). Registers are
// single 32-bit accesses in exactly the order given.
#include "mvxhd_access.h"

#include "baseimage_frwkconfig.h"
#include "hw_access.h"

namespace {

// Drives the accelerator through register writes and polls: transfers between external and
// accelerator memory, load DMA for the sequencers, and clock, standby and interrupt control. A
// transfer goes descriptor, post, acknowledge; a load goes setup, start, wait; MVXHD_LoadImage
// chains the two through a staging area. No state is kept here, so the order of the steps is the
// caller's to keep. A poll that reaches its bound does not stop the sequence, and the failure is
// left for MVXHD_PollTakeFailure.
constexpr uint32_t kMask23 = 0x7FFFFFu;
constexpr uint32_t kMask22 = 0x3FFFFFu;

inline uint32_t rd(uint32_t base, uint32_t off) { return hw_read32(base + off); }
inline void wr(uint32_t base, uint32_t off, uint32_t v) { hw_write32(base + off, v); }

// A control bit is the inverse of its status bit. Status 0 gives 0x7F8, and the update then waits
// until status bits 0 to 2 are set and bits 3 to 10 clear.
uint32_t low3(uint32_t s) { return ~s & 0x7F8u; }
// Forces bits 3 to 9 to 1 and leaves bits 0 to 2 and 10 in their present state: status 0x7FF gives
// 0x3F8, met when the status reads 0x407.
uint32_t encoder(uint32_t s) { return (~s & 0x7FFu) | 0x3F8u; }
uint32_t all_but_10(uint32_t s) { return ~s & 0x400u; }
uint32_t all(uint32_t) { return 0; }

// Indexed by status bit minus 4, so the entries must stay in the order of bits 4 to 8.
constexpr uint32_t kSubModuleCtrl[5] = {0x52010u, 0x58408u, 0x58C08u, 0x59408u, 0x59C08u};

} // namespace

extern "C" {

const MVXHD_ClockForm MVXHD_CLOCK_LOW3 = {"clock update (low three)", low3, false, 1000};
const MVXHD_ClockForm MVXHD_CLOCK_ENCODER = {"clock update (encoder)", encoder, false, 1000};
const MVXHD_ClockForm MVXHD_CLOCK_SUBMODULES = {"clock update (sub-modules)", all_but_10, true, 1000};
const MVXHD_ClockForm MVXHD_CLOCK_ALL = {"clock update (all)", all, false, 2000};

void MVXHD_MailboxInit(uint32_t regBase, uint32_t value) {
    (void)rd(regBase, MVXHD_STANDBY_STATUS);
    wr(regBase, MVXHD_MBX_EVENT_CLEAR, 0xFFFFFFFFu);
    wr(regBase, MVXHD_MBX_CONFIG_A, value);
    wr(regBase, MVXHD_MBX_CONFIG_C, 0xFFFFFFFFu);
    wr(regBase, MVXHD_MBX_CONFIG_B, 0xFu);
    wr(regBase, MVXHD_MBX_CONFIG_D, 0x3000u);
    wr(regBase, MVXHD_MBX_CONFIG_E, 0x3020u);
}

void MVXHD_SetTransferDescriptor(uint32_t addrA, uint32_t addrB, uint32_t count, uint32_t type, uint32_t index,
                                 uint32_t regBase) {
    uint32_t d = index != 0 ? 1u : 0u;
    uint32_t desc = d ? MVXHD_DESC1 : MVXHD_DESC0;
    // The accelerator side is cut to a 23-bit offset, 0xBB000100 to 0x100; the external address
    // stays whole.
    if (type == MVXHD_XFER_IN) addrA &= kMask23;
    else addrB &= kMask23;
    // count is merged unmasked, so it must stay below 0x200000 or it runs into the fixed bits. An
    // outward transfer of 0x80 on descriptor 1 gives 0xA1600080.
    uint32_t ctl = 0x80600000u | (type << 29) | (d << 24) | count;
    wr(regBase, desc + 0x00, 0);
    wr(regBase, desc + 0x04, 0);
    wr(regBase, desc + 0x14, addrA);
    wr(regBase, desc + 0x18, addrB);
    wr(regBase, desc + 0x1C, ctl);
}

void MVXHD_MailboxPost(uint32_t regBase, uint32_t n) { wr(regBase, MVXHD_MBX_REQUEST, n < 32 ? 1u << n : 0u); }

uint32_t MVXHD_MailboxWaitAck(uint32_t n, uint32_t regBase) {
    uint32_t bit = n < 32 ? 1u << n : 0u;
    MVXHD_PollRegAny("mailbox acknowledge", regBase + MVXHD_MBX_ACK_STATUS, bit);
    // Cleared here so that the next wait on the same transfer does not match an old acknowledge.
    wr(regBase, MVXHD_MBX_ACK_CLEAR, bit);
    return n;
}

// Sets the channel's addresses without starting it: the returned word must go to
// MVXHD_SeqLoadDmaStart. addrA is the destination and addrB the source, for loads and saves alike.
uint32_t MVXHD_SeqLoadDmaSetup(uint32_t addrA, uint32_t addrB, uint32_t count, uint32_t type, uint8_t seq,
                               uint32_t regBase, uint8_t channel) {
    uint32_t ch = MVXHD_LOAD_DMA(seq ? 1u : 0u, channel);
    MVXHD_PollReg("load-DMA channel idle", regBase + ch + 0xC, 0xFFFFFFFFu, 0);
    bool into = type == MVXHD_LOAD_DATA || type == MVXHD_LOAD_PROGRAM;
    // The sequencer side is cut to 22 bits, which turns 0x400100 into 0x100; the accelerator side
    // keeps 23.
    wr(regBase, ch + 0x0, into ? addrB & kMask23 : addrB & kMask22);
    wr(regBase, ch + 0x4, into ? addrA & kMask22 : addrA & kMask23);
    // Rounds the count up to a multiple of 16, so 56 becomes 64. It must not exceed 0xFFF0: 0xFFF1
    // would round to 0x10000 and be masked to 0.
    return ((count + 15u) & 0xFFF0u) | ((type & 7u) << 16);
}

void MVXHD_SeqLoadDmaStart(uint32_t start, uint8_t seq, uint32_t regBase, uint8_t channel) {
    wr(regBase, MVXHD_LOAD_DMA(seq ? 1u : 0u, channel) + 0x8, start);
}

void MVXHD_SeqLoadDmaWait(uint8_t seq, uint32_t regBase, uint8_t channel) {
    MVXHD_PollReg("load-DMA transfer", regBase + MVXHD_LOAD_DMA(seq ? 1u : 0u, channel) + 0xC, 0xFFFFFFFFu, 0);
}

void MVXHD_MailboxClear(uint32_t regBase) {
    (void)rd(regBase, MVXHD_STANDBY_STATUS);
    wr(regBase, MVXHD_MBX_EVENT_CLEAR, 0xFFFFFFFFu);
}

// The update is complete when the inverted low 11 status bits equal the control word. If the first
// check misses, re-reads follow: with a bound of 1000, a match on the 999th leaves count at 1 and
// succeeds, while the 1000th leaves 0 and reports failure.
bool MVXHD_ClockUpdateForm(IRES_VXACC2_Handle h, const MVXHD_ClockForm* form) {
    uint32_t base = h->registerBaseAddress;
    uint32_t count = form->bound;
    uint32_t s = rd(base, MVXHD_CLOCK_STATUS);
    uint32_t c = form->controlWord(s);
    if (form->subModules)
        for (int bit = 4; bit <= 8; bit++)
            if (s & (1u << bit)) wr(base, kSubModuleCtrl[bit - 4], rd(base, kSubModuleCtrl[bit - 4]) | 1u);
    wr(base, MVXHD_CLOCK_CONTROL, c);
    if ((~rd(base, MVXHD_CLOCK_STATUS) & 0x7FFu) == c) return true;
    while (count != 0) {
        count--;
        if ((~rd(base, MVXHD_CLOCK_STATUS) & 0x7FFu) == c) break;
    }
    return count != 0;
}

int32_t MVXHD_ClockUpdateLow3(IRES_VXACC2_Handle h) { return MVXHD_ClockUpdateForm(h, &MVXHD_CLOCK_LOW3) ? 0 : -1; }
bool MVXHD_ClockUpdateEncoder(IRES_VXACC2_Handle h) { return MVXHD_ClockUpdateForm(h, &MVXHD_CLOCK_ENCODER); }
bool MVXHD_ClockUpdateSubModules(IRES_VXACC2_Handle h) { return MVXHD_ClockUpdateForm(h, &MVXHD_CLOCK_SUBMODULES); }
bool MVXHD_ClockUpdateAll(IRES_VXACC2_Handle h) { return MVXHD_ClockUpdateForm(h, &MVXHD_CLOCK_ALL); }

void MVXHD_WaitStandby(uint32_t regBase) { MVXHD_PollReg("standby", regBase + MVXHD_STANDBY_STATUS, 7u, 7u); }

// The result comes from the count left, not from the status, so bound must be at least 1 even when
// standby is already reached.
bool MVXHD_CheckStandbyBounded(uint32_t regBase, uint32_t bound) {
    uint32_t count = bound;
    uint32_t s = rd(regBase, MVXHD_STANDBY_STATUS);
    while ((s & 7u) != 7u && count != 0) {
        count--;
        s = rd(regBase, MVXHD_STANDBY_STATUS);
    }
    return count != 0;
}

int32_t MVXHD_CheckStandbyOnce(IRES_VXACC2_Handle h) {
    return (rd(h->registerBaseAddress, MVXHD_STANDBY_STATUS) & 7u) == 7u ? 0 : -1;
}
int32_t MVXHD_CheckStandbyVp6(IRES_VXACC2_Handle h) { return MVXHD_CheckStandbyBounded(h->registerBaseAddress, 10000) ? 0 : -1; }
int32_t MVXHD_CheckStandbyH264Dec(IRES_VXACC2_Handle h) { return MVXHD_CheckStandbyBounded(h->registerBaseAddress, 2000) ? 0 : -1; }
int32_t MVXHD_CheckStandbyMpeg4Dec(IRES_VXACC2_Handle h) { return MVXHD_CheckStandbyBounded(h->registerBaseAddress, 1000) ? 0 : -1; }
bool MVXHD_CheckStandbyEncoder(IRES_VXACC2_Handle h) { return MVXHD_CheckStandbyBounded(h->registerBaseAddress, 1000); }

// Makes at most 1000 reads, where the bounded check with 1000 can make 1001, and does not tell the
// caller which way it ended.
void MVXHD_CheckStandbyEncoderNoResult(IRES_VXACC2_Handle h) {
    uint32_t count = 1000;
    do {
        count--;
        if ((rd(h->registerBaseAddress, MVXHD_STANDBY_STATUS) & 7u) == 7u) break;
    } while (count != 0);
}

int32_t MVXHD_SyncIrqEnable(IRES_VXACC2_Handle h) {
    uint32_t b = h->registerBaseAddress;
    wr(b, MVXHD_IRQ_ROUTING, rd(b, MVXHD_IRQ_ROUTING) | 4u);
    wr(b, MVXHD_IRQ_ENABLE, rd(b, MVXHD_IRQ_ENABLE) | 1u);
    return 0;
}

int32_t MVXHD_SyncIrqEnableEnableFirst(IRES_VXACC2_Handle h) {
    uint32_t b = h->registerBaseAddress;
    wr(b, MVXHD_IRQ_ENABLE, rd(b, MVXHD_IRQ_ENABLE) | 1u);
    wr(b, MVXHD_IRQ_ROUTING, rd(b, MVXHD_IRQ_ROUTING) | 4u);
    return 0;
}

void MVXHD_SyncControlInit(uint32_t regBase) {
    wr(regBase, MVXHD_SYNC_CONTROL, rd(regBase, MVXHD_SYNC_CONTROL) | 1u);
    MVXHD_PollReg("sync control", regBase + MVXHD_SYNC_CONTROL, 1u, 0);
    // Bits 2 and 3 change only after the wait for bit 0, passing through 0 before they end as
    // binary 10.
    wr(regBase, MVXHD_SYNC_CONTROL, rd(regBase, MVXHD_SYNC_CONTROL) & ~0xCu);
    wr(regBase, MVXHD_SYNC_CONTROL, rd(regBase, MVXHD_SYNC_CONTROL) | 0x8u);
}

void MVXHD_FrameStart(uint32_t regBase) {
    MVXHD_PollReg("controller busy", regBase + MVXHD_CONTROLLER_BUSY, 0xFFu, 0);
    wr(regBase, MVXHD_FRAME_START, 1);
}

uint32_t MVXHD_CompletionAck(uint32_t regBase) {
    uint32_t code = rd(regBase, MVXHD_COMPLETION_CODE);
    wr(regBase, MVXHD_IRQ_ACK, rd(regBase, MVXHD_IRQ_ACK) | 1u);
    wr(regBase, MVXHD_IRQ_CLEAR, 2);
    return code;
}

// d must be 0 or 1: the descriptor choice takes any other value as 1, while the mailbox bit uses
// it unchanged.
void MVXHD_CopyIn(IRES_VXACC2_Handle h, uint32_t offset, const void* src, uint32_t count, uint32_t d) {
    uint32_t phys = BaseImage_VirtToPhys((uint32_t)(uintptr_t)src);
    MVXHD_SetTransferDescriptor(h->memoryBaseAddress + offset, phys, count, MVXHD_XFER_IN, d, h->registerBaseAddress);
    MVXHD_MailboxPost(h->registerBaseAddress, d);
    (void)MVXHD_MailboxWaitAck(d, h->registerBaseAddress);
}

void MVXHD_CopyOut(IRES_VXACC2_Handle h, void* dst, uint32_t offset, uint32_t count, uint32_t d) {
    uint32_t phys = BaseImage_VirtToPhys((uint32_t)(uintptr_t)dst);
    MVXHD_SetTransferDescriptor(phys, h->memoryBaseAddress + offset, count, MVXHD_XFER_OUT, d, h->registerBaseAddress);
    MVXHD_MailboxPost(h->registerBaseAddress, d);
    (void)MVXHD_MailboxWaitAck(d, h->registerBaseAddress);
}

// The copy is waited for before the load DMA reads the same staging area. The load moves the count
// rounded up to 16, so a 56-byte image needs 64 bytes of room in staging and in the sequencer's
// memory. type must be data or program, since a save swaps the address masks.
void MVXHD_LoadImage(IRES_VXACC2_Handle h, const void* image, uint32_t count, uint32_t stagingOffset,
                     uint32_t seqOffset, uint32_t type, uint8_t seq, uint8_t channel, uint32_t d) {
    MVXHD_CopyIn(h, stagingOffset, image, count, d);
    uint32_t start = MVXHD_SeqLoadDmaSetup(seqOffset, h->memoryBaseAddress + stagingOffset, count, type, seq,
                                           h->registerBaseAddress, channel);
    MVXHD_SeqLoadDmaStart(start, seq, h->registerBaseAddress, channel);
    MVXHD_SeqLoadDmaWait(seq, h->registerBaseAddress, channel);
}

} // extern "C"
