// The task "MSPJPEGE" of "MSP.JPEGE" (see msp_jpege.h): takes the queued
// picture and output buffer, has the encoder core code the picture on the
// coprocessor, follows the sequence-done events, stops early at the output
// limit or on a stop request, measures the bit stream and hands both buffers
// back through the provider's callback. Rotated pictures coded in slices
// leave their segments in coding order; the segment chain built here lets a
// DMA put them in the turned picture's order.
#include <string.h>

#include "hw_access.h"
#include "jpeg_enc_internal.h"
#include "msp_jpege.h"
#include "thalos.h"
#include "vkmm_osal.h"

// The task sleeps on one event group and turns each wake-up into at most three steps: start a
// slice or picture, advance the running one, or finish it. Input and output buffers arrive as
// pointers through two pipes, and their plane addresses go straight into the DMA channel
// registers. Progress lives partly in locals that outlast a pass and partly in globals such as
// bJpegeStop, bInputReady and pReturnBuffer. Once bJpegeStop is set, finishing runs a single time
// and nothing new starts until the next START event. For turned, sliced pictures, finishing calls
// MSP_JPEGE_BuildSegmentChain before the buffers go back.
#define JPEGE_FILE "src/msp_jpege.c"
// Logs and nothing more: the code that uses it must still set status and leave the loop itself.
#define JPEGE_ERR(text)                                                                                              \
    VKMM_OSAL_TraceLevelError(0x100, "[ERR=%u] %s:[%d]:ERROR: in %s [%s] :: %d \n\r\n",                         \
                              unsigned(VKMM_OSAL_TraceCounter), JPEGE_FILE, __LINE__, JPEGE_FILE, text, __LINE__)

namespace {

constexpr uint32_t kChainEnd = 0xFFFFFFFCu;
// These bits share a word with the segment length, which sits in the low 24 bits, so a segment
// must stay below 0x1000000 bytes or its length would run into them.
constexpr uint32_t kLinkFlags = 0x61000000u;

void* word0(const MSP_BUFFER_TYPE* b) { return reinterpret_cast<void*>(uintptr_t(b ? b->nPortIndex : 0)); }

void set_bits(uint32_t addr, uint32_t bits) { hw_write32(addr, hw_read32(addr) | bits); }
void clear_bits(uint32_t addr, uint32_t bits) { hw_write32(addr, hw_read32(addr) & ~bits); }
// Bit 1 is the one the task sets to turn a channel off, so it is dropped in the same write that
// sets the enable bit 0.
void enable_channel(uint32_t ctrl) { hw_write32(ctrl, (hw_read32(ctrl) & ~2u) | 1u); }

// Does not wait: the caller has already seen the event that announces a message, so an empty pipe
// gives null and is treated as an error. Four bytes are read, which is a whole pointer on the
// 32-bit target; msg starts as null so that no stale bits remain in a wider one.
MSP_BUFFER_TYPE* read_pipe(void* pipe) {
    void* msg = nullptr;
    uint32_t got = 0;
    if (VKMM_OSAL_ReadFromPipe(pipe, &msg, 4, &got, VKMM_OSAL_NO_SUSPEND) != VKMM_OSAL_ERR_NONE) return nullptr;
    return static_cast<MSP_BUFFER_TYPE*>(msg);
}

}  // namespace

extern "C" {

// Walks the segments in the turned order and writes a linked descriptor for each: link, length
// with flags, source and, for the first of a group, the destination. The chain needs room for up
// to 16 bytes per segment. It also replaces nCodedSize with the sum of the segment lengths, which
// the task then reports as the size.
int32_t MSP_JPEGE_BuildSegmentChain(JPEG_ENC_PARAMS* R, uint32_t* chain, uint32_t dest) {
    if (!R || !R->pMcuTable || !chain) return JPEG_ENC_EINVAL;
    uint32_t* t = R->pMcuTable + 4;
    // The table holds the end address of each segment, so a segment starts where the one coded
    // before it ended. The first segment has no predecessor; these four entries supply the output
    // start for it, even when skip moves the lookup back by up to 3.
    for (int i = 1; i <= 4; ++i) t[-i] = R->pOutput;
    // Rows in the table are padded to a multiple of four entries: a width of 10 gives a stride P
    // of 12.
    const uint32_t Nc = R->nWidthMcus, Nr = R->nHeightMcus, P = (Nc + 3) & ~3u;
    const uint32_t G = R->nSliceParam ? R->nSliceParam : 1;
    // The last group takes what the division leaves over: 10 segments in 3 groups make 3, 3 and 4.
    // With fewer segments than groups the size is held at 1.
    const uint32_t total = Nc * Nr, perGroup = total / G ? total / G : 1;
    // Entries at the end of a table row that the short last run did not use. With runs of 4 and a
    // remainder of 2, skip is 2.
    const uint32_t skip = R->nRemainderMcus ? R->nMcusPerRun - R->nRemainderMcus : 0;
    uint32_t* d = chain;
    uint32_t* last = nullptr;
    uint32_t inGroup = 0, groupsDone = 0, bytes = 0;
    auto add = [&](uint32_t col, uint32_t row) {
        const uint32_t index = col + P * row;
        const uint32_t s = col == 0 ? skip : 0;
        // Column 0 follows the last real segment of the row above, not the padding. With width 10,
        // P 12 and skip 2, row 1 column 0 is index 12 and its source comes from t[9], the end of
        // column 9 in row 0.
        const uint32_t src = t[int32_t(index) - int32_t(s) - 1];
        const uint32_t len = t[index] - src;
        if (last) last[0] = uint32_t(uintptr_t(d));
        uint32_t* here = d;
        here[1] = len | kLinkFlags;
        here[2] = src;
        // Inside a group the data lands back to back, so the later descriptors carry no
        // destination and take three words instead of four.
        if (inGroup == 0) {
            here[3] = dest;
            d += 4;
        } else {
            d += 3;
        }
        dest += len;
        bytes += len;
        last = here;
        // Closing a group cuts the link, so the next descriptor begins a chain of its own with a
        // fresh destination. The final group is kept open here and is ended after the walk.
        if (++inGroup == perGroup && groupsDone + 1 < G) {
            here[0] = kChainEnd;
            last = nullptr;
            inGroup = 0;
            ++groupsDone;
        }
    };
    switch (R->nRotation) {
    // Columns left to right, each from the bottom up. For 2 columns and 2 rows the order is (0,1),
    // (0,0), (1,1), (1,0), given as column and row.
    case 90:
        for (uint32_t c = 0; c < Nc; ++c)
            for (uint32_t r = Nr; r-- > 0;) add(c, r);
        break;
    case 180:
        for (uint32_t r = Nr; r-- > 0;)
            for (uint32_t c = Nc; c-- > 0;) add(c, r);
        break;
    // Columns right to left, each from the top down. Every angle other than 90 and 180 ends up
    // here.
    default:
        for (uint32_t c = Nc; c-- > 0;)
            for (uint32_t r = 0; r < Nr; ++r) add(c, r);
        break;
    }
    // The last segment in the turned order ends with a restart marker that
    // must not close the scan: the chain leaves its two bytes out.
    uint32_t* end = last ? last : (d - 3);
    end[0] = kChainEnd;
    const uint32_t endLen = (end[1] & 0xFFFFFFu);
    if (endLen >= 2) {
        end[1] = (endLen - 2) | kLinkFlags;
        bytes -= 2;
    }
    R->nCodedSize = bytes;
    // The descriptors were written through the cache while the DMA reads memory, so they must be
    // written back first. Sixteen bytes per segment covers the longest possible chain.
    Thalos_CacheWriteBack(chain, Nc * Nr * 16, Thalos_CacheType_ALL, true);
    return JPEG_ENC_SOK;
}

// Runs until both stop bits arrive together or status turns to an error. A failing step sets
// status and breaks out, so that the report and the exit signal at the bottom are still reached.
void JpegCoreProcessFunction(uint32_t, void* argv) {
    auto* h = static_cast<MSP_COMPONENT_TYPE*>(argv);
    auto* p = static_cast<MSP_JPEGE_PRIVATE*>(h->pCompPrivate);
    JPEG_ENC_PARAMS* R = p->pJpegParams;
    hJpegeMsp = h;
    pActiveParams = R;
    const uint32_t dma = R->SimcopDmahndl->regs, vlc = R->Vlcdhndl->regs, seq = R->Simcophndl->regs + 0x68;
    MSP_ERROR_TYPE status = MSP_ERROR_NONE;
    bool leave = false, donePending = false, finished = false, limitHit = false, stopRequested = false;
    bool outputReady = false, resourceHeld = false;
    auto callback = [&](MSP_EVENT_TYPE e, void* v1, void* v2) {
        // A nonzero answer from the client ends the loop at its next check; the callbacks that
        // remain in the current pass still go out.
        if (h->MSP_callback && h->MSP_callback(h, h->pAppData, e, v1, v2) != 0) status = MSP_ERROR_FAIL;
    };
    while (status == MSP_ERROR_NONE) {
        uint32_t ev = 0;
        // The bits are consumed on reading, so whatever this pass cannot act on has to be kept in
        // a variable such as donePending, or it is lost.
        if (VKMM_OSAL_RetrieveEvent(p->hEvent, MSP_JPEGE_EVT_ALL, VKMM_OSAL_EVENT_OR_CONSUME, &ev, VKMM_OSAL_SUSPEND) !=
            VKMM_OSAL_ERR_NONE) {
            status = MSP_ERROR_FAIL;
            break;
        }
        VKMM_OSAL_TraceLevelTrace(0x100, "MSP_JPEGE Event has been communicated to JPEG task\n");
        if ((ev & (MSP_JPEGE_EVT_STOP_A | MSP_JPEGE_EVT_STOP_B)) == (MSP_JPEGE_EVT_STOP_A | MSP_JPEGE_EVT_STOP_B)) {
            leave = true;
            break;
        }
        const bool inputPending = ev & MSP_JPEGE_EVT_INPUT, outputPending = ev & MSP_JPEGE_EVT_OUTPUT;
        const bool limitPending = ev & MSP_JPEGE_EVT_LIMIT;
        if (ev & MSP_JPEGE_EVT_DONE) donePending = true;
        if (ev & MSP_JPEGE_EVT_START) {
            bJpegeStop = 0;
            finished = false;
            p->bImageInProgress = 1;
            // A stop bit that comes with START ends the picture before any slice is started in
            // this pass, and stopRequested remembers that the client is owed an answer.
            if (ev & MSP_JPEGE_EVT_STOP_A) {
                bJpegeStop = 1;
                stopRequested = true;
            }
        }
        if (ev & MSP_JPEGE_EVT_COMPLETE) bJpegeStop = 1;
        if (inputPending) {
            VKMM_OSAL_TraceLevelTrace(0x100, "JPEGE InputPort Buffer event has been set\n");
            MSP_BUFFER_TYPE* b = read_pipe(p->hInputPipe);
            if (!b) {
                JPEGE_ERR("VKMM_OSAL_ReadFromPipe");
                status = MSP_ERROR_FAIL;
                break;
            }
            VKMM_OSAL_TraceLevelTrace(0x100, "Input MSPBuffer has been read from InDataPipe\n");
            bInputReady = 1;
            p->pInputBuffer = b;
            pCurrentInputBuffer = b;
            nLumaBase = uint32_t(uintptr_t(b->pBuffer[0])) + b->nOffset[0];
            // Format 0 is the one with a separate chroma plane; for the others the chroma address
            // and its channel are left alone.
            if (R->nImageFormat == 0) nChromaBase = uint32_t(uintptr_t(b->pBuffer[1])) + b->nOffset[1];
        }
        if (outputPending) {
            VKMM_OSAL_TraceLevelTrace(0x100, "JPEGE OutputPort Buffer event has been set\n");
            MSP_BUFFER_TYPE* b = read_pipe(p->hOutputPipe);
            if (!b) {
                JPEGE_ERR("VKMM_OSAL_ReadFromPipe");
                status = MSP_ERROR_FAIL;
                break;
            }
            VKMM_OSAL_TraceLevelTrace(0x100, "Output MSPBuffer has been read from OutDataPipe\n");
            outputReady = true;
            p->pOutputBuffer = b;
        }
        if (limitPending) {
            // The output channel is turned off before anything else, then the input channels.
            // Setting bJpegeStop sends this same pass into finishing, without waiting for another
            // event.
            set_bits(dma + 0xE0, 2u);
            VKMM_OSAL_TraceLevelWarning(
                0x100, "WARNING: Output Bit Stream size exceeding the limit, Stop Encoding to prevent Corruption\n");
            limitHit = true;
            bJpegeStop = 1;
            set_bits(dma + 0x80, 2u);
            if (R->nImageFormat == 0) set_bits(dma + 0xB0, 2u);
        }
        // ---- the next slice or the picture
        if (bInputReady && outputReady && !bJpegeStop) {
            hJpegeMsp = h;
            pActiveParams = R;
            if (R->pMcuTablePhys % 16) {
                JPEGE_ERR("pMcuTablePhys alignment");
                status = MSP_ERROR_FAIL;
                break;
            }
            if (R->nRowIndex == 0) {
                // A new picture: nothing of the last one's stepping state stays.
                R->nPipelineStage = 0;
                R->bRemainderRun = 0;
                R->nRestartPhase = 0;
                // A picture that ended during its remainder run may have left a different run
                // length behind. It is put back before bRemainderRunning is cleared, because that
                // flag decides whether the saved value applies.
                if (nSavedMcusPerRun && bRemainderRunning) R->nMcusPerRun = uint16_t(nSavedMcusPerRun);
                bRemainderRunning = 0;
                bRemainderDone = 0;
                pReturnBuffer = nullptr;
                // Taken with the first slice and held until finishing. resourceHeld also tells the
                // finishing step whether there are buffers to return.
                if (JPEG_AcquireResource(R, p->hRMClient) != JPEG_ENC_SOK) {
                    JPEGE_ERR("JPEG_AcquireResource");
                    status = MSP_ERROR_FAIL;
                    break;
                }
                resourceHeld = true;
            }
            // a turned slice whose padding would come first is coded from the stage
            if (p->pSliceStage) MSP_JPEGE_StageSlice(p, R->nRowIndex);
            R->pInput = nLumaBase;
            if (R->bContinuous && R->nRowIndex > 0) {
                // A following slice keeps the configuration and rewrites just two fields: bits
                // 11-12 move on by one, modulo 2 or 4, and bits 16-31 get the number of full runs.
                // With 162 MCUs and runs of 4 the count is 40; the remainder is not in it.
                const uint32_t v = hw_read32(seq);
                const uint32_t mod = (R->bSliceMode && R->nRotation) ? 4 : 2;
                const uint32_t first = (((v >> 11) & 3u) + 1) % mod;
                const uint32_t count = R->nMcusPerRun ? R->nWidthMcus / R->nMcusPerRun : 0;
                hw_write32(seq, (v & ~0xFFFF1800u) | (count << 16) | (first << 11));
            } else {
                R->nPipelineStage = 0;
                if (JPEG_config(R, p->hRMClient) != JPEG_ENC_SOK) {
                    JPEGE_ERR("JPEG_config");
                    status = MSP_ERROR_FAIL;
                    break;
                }
            }
            if (R->bSliceMode || R->nRotation == 0) {
                nLumaAddr = nLumaBase;
                nChromaAddr = nChromaBase;
                hw_write32(dma + 0x84, nLumaBase);
                enable_channel(dma + 0x80);
                if (R->nImageFormat == 0) {
                    hw_write32(dma + 0xB4, nChromaBase);
                    enable_channel(dma + 0xB0);
                }
                if (R->bSliceMode && R->nRotation && R->nRowIndex == 0) enable_channel(dma + 0x110);
            } else {
                if (R->nImageFormat != 0 && R->nImageFormat != 1) {
                    status = MSP_ERROR_BAD_CONFIGURATION;
                    break;
                }
                // A whole picture turned in one go is not read from its first byte, so the start
                // addresses are moved by the step offsets for luma and chroma.
                nLumaAddr = nLumaBase + R->pStepOffsets[4];
                hw_write32(dma + 0x84, nLumaAddr);
                enable_channel(dma + 0x80);
                if (R->nImageFormat == 0) {
                    nChromaAddr = nChromaBase + R->pStepOffsets[5];
                    hw_write32(dma + 0xB4, nChromaAddr);
                    enable_channel(dma + 0xB0);
                }
            }
            const uint32_t out = uint32_t(uintptr_t(p->pOutputBuffer->pBuffer[0]));
            hw_write32(dma + 0xE4, out);
            // Later slices go on in the same stream, so the output channel is enabled with the
            // first one and not again.
            if (R->nRowIndex == 0) {
                enable_channel(dma + 0xE0);
                if (R->bSliceMode) hw_write32(vlc + 0x2C, out);
            }
            if (JPEG_run(R, p->hEvent) != JPEG_ENC_SOK) {
                JPEGE_ERR("JPEG_run");
                status = MSP_ERROR_FAIL;
                break;
            }
            bInputReady = 0;
            // In slice mode the output buffer stays in use until the picture ends, so the next
            // slice needs only a new input buffer.
            if (!R->bSliceMode) outputReady = false;
        }
        if (donePending && !bJpegeStop) {
            donePending = false;
            if (JPEG_SequentialEventRun() != JPEG_ENC_SOK) {
                JPEGE_ERR("JPEG_SequentialEventRun");
                status = MSP_ERROR_FAIL;
                break;
            }
        }
        // ---- finishing
        if (bJpegeStop && !finished) {
            finished = true;
            donePending = false;
            if (!resourceHeld) {
                // Nothing was started: no buffer to hand back, the stop is
                // answered all the same.
                p->bImageInProgress = 0;
                limitHit = false;
                if (stopRequested) {
                    stopRequested = false;
                    callback(MSP_CTRLCMD_EVENT, reinterpret_cast<void*>(4), nullptr);
                }
                continue;
            }
            clear_bits(vlc + 0x04, 0x40u);
            if (!limitHit) {
                set_bits(vlc + 0x04, 0x80u);
            } else {
                set_bits(seq, 2u);
                hw_write32(seq, 0);
            }
            while (hw_read32(seq) & 0x80u) Thalos_TaskSleep(1);
            // Read after the busy bit has dropped, when the position no longer moves. Positions
            // above 2048 lie in the second half of the coder's buffer: 3000 becomes 952, while
            // 2048 itself stays as a full block.
            const uint32_t r14 = hw_read32(vlc + 0x14);
            uint32_t pos = r14 & 0xFFFu;
            if (pos > 2048) pos -= 2048;
            // The output channel counts the 2048-byte blocks it started in
            // rows of its frame's column count (511 for an output of 1 MB
            // and more; fewer for a smaller output, whose frame is one row).
            const uint32_t cur = hw_read32(dma + 0x100);
            const uint32_t a = cur & 0x3FFu, b = (cur >> 16) & 0x3FFu;
            uint32_t columns = hw_read32(dma + 0xE0 + CSL_DMA_FRAME) & 0x3FFu;
            if (columns == 0) columns = 511;
            // With a = 5, b = 2 and 511 columns, 1027 blocks were started.
            const uint32_t blocks = a + columns * b;
            uint32_t size = 0;
            if (limitHit) size = blocks * 2048;  // every block started was filled
            else if (blocks) size = (blocks - 1) * 2048 + pos + (((r14 >> 16) & 0xFu) != 8 ? 1 : 0);
            if (size > R->nOutputLimit) size = R->nOutputLimit;
            R->nCodedSize = size;
            VKMM_OSAL_TraceLevelInfo(0x100, "\nBitstream size:%d", int(size));
            MSP_BUFFER_TYPE* outBuf = p->pOutputBuffer;
            MSP_BUFFER_TYPE* inBuf = p->pInputBuffer;
            // The chain visits every segment of the table, so it is not built for a picture cut
            // off at the limit. pBuffer[2] receives the chain and pBuffer[1] is the destination it
            // points to.
            if (R->nRotation && R->bSliceMode && !limitHit) {
                R->pGatherList = outBuf->pBuffer[2];
                if (MSP_JPEGE_BuildSegmentChain(R, static_cast<uint32_t*>(R->pGatherList),
                                                uint32_t(uintptr_t(outBuf->pBuffer[1]))) != JPEG_ENC_SOK) {
                    JPEGE_ERR("MSP_JPEGE_BuildSegmentChain");
                    // No break here: both buffers are still handed back below, and the error is
                    // reported after the loop.
                    status = MSP_ERROR_FAIL;
                }
                outBuf->nAllocLen[2] = R->nWidthMcus * R->nHeightMcus * 16;
                size = R->nCodedSize;
            }
            // A slice buffer the core handed back already is not returned twice.
            const bool inputHeld = !(R->bSliceMode && pReturnBuffer == inBuf && !bInputReady);
            // Must come after inputHeld, which reads bInputReady to tell a fresh input buffer from
            // one already returned.
            bInputReady = 0;
            outputReady = false;
            p->bImageInProgress = 0;
            // Row 0 is what marks the next start as a new picture, with its state reset and the
            // resource acquired again.
            R->nRowIndex = 0;
            set_bits(dma + 0x80, 2u);
            if (R->nImageFormat == 0) set_bits(dma + 0xB0, 2u);
            set_bits(dma + 0xE0, 2u);
            if (R->nRotation) set_bits(dma + 0x110, 2u);
            if (resourceHeld) {
                if (JPEG_ReleaseResource(R, p->hRMClient) != JPEG_ENC_SOK) {
                    JPEGE_ERR("JPEG_ReleaseResource");
                    status = MSP_ERROR_FAIL;
                }
                resourceHeld = false;
            }
            if (limitHit) {
                limitHit = false;
                callback(MSP_ERROR_EVENT, word0(outBuf), reinterpret_cast<void*>(uintptr_t(MSP_JPEGE_ERROR_OUTPUT_LIMIT)));
            }
            if (stopRequested) {
                stopRequested = false;
                callback(MSP_CTRLCMD_EVENT, reinterpret_cast<void*>(4), nullptr);
            }
            // Size and completion flag are filled in before the callback, as the client receives
            // the buffer there. A limit error or stop answer has been sent ahead of it.
            outBuf->nAllocLen[0] = size;
            outBuf->bComplete = 1;
            callback(MSP_DATA_EVENT, word0(outBuf), outBuf);
            if (inputHeld && inBuf) callback(MSP_DATA_EVENT, word0(inBuf), inBuf);
            pReturnBuffer = nullptr;
        }
    }
    if (!leave && status != MSP_ERROR_NONE) {
        // The result is ignored because an error is already being reported.
        if (resourceHeld) (void)JPEG_ReleaseResource(R, p->hRMClient);
        p->bImageInProgress = 0;
        // Reported once; the task ends and deInit still frees everything.
        if (h->MSP_callback) {
            VKMM_OSAL_TraceLevelError(0x100, "MSP Error event has occurred, send callback\n");
            (void)h->MSP_callback(h, h->pAppData, MSP_ERROR_EVENT, reinterpret_cast<void*>(uintptr_t(status)), nullptr);
        } else {
            VKMM_OSAL_TraceLevelError(0x100, "MSP Error event has occurred\n");
        }
    }
    // Set before the semaphore is released, so that whoever waits on it finds the flag in place.
    p->bTaskEnded = 1;
    if (p->hExitSem) VKMM_OSAL_ReleaseSemaphore(p->hExitSem);
}

}  // extern "C"
