// Layouts of the public records, from the tables of the decode and encode
// records: sizes and the offsets of the fields other modules read.
#include <gtest/gtest.h>

#include <cstddef>

#include "viddec3.h"
#include "videnc2.h"

namespace {

// One checked value: `what` names the row when it fails, `got` is the size or offset in this
// build, and `want` is the required one in bytes.
struct Field {
    const char* what;
    size_t got;
    size_t want;
};

// The arguments are turned into text as written, so F(VIDDEC3_Status, data.bufSize, 12) reports as
// "VIDDEC3_Status.data.bufSize". A nested member's offset counts from the start of the outer
// record.
#define F(T, m, want) Field{#T "." #m, offsetof(T, m), (want)}
#define S(T, want) Field{"sizeof " #T, sizeof(T), (want)}
// Converts an index of 32-bit words to bytes, so W(3) is 12. Plain numbers in the rows are already
// bytes.
#define W(n) ((n) * 4u)

// The rows hold only where a pointer takes four bytes: MFI_SingleBufDesc starts with its buffer
// pointer, and memType must follow at offset 4. In VIDDEC3_OutArgs, displayBufs starts at byte
// 432, which leaves exactly the 252 bytes of one MFI_VideoBufDesc before the end at 684.
TEST(Layout, DecodeRecords) {
    const Field fields[] = {
        S(VIDDEC3_Params, 72), F(VIDDEC3_Params, maxFrameRate, W(3)), F(VIDDEC3_Params, displayDelay, W(8)),
        F(VIDDEC3_Params, displayBufsMode, W(14)), F(VIDDEC3_Params, metadataType, W(15)),
        S(VIDDEC3_DynamicParams, 48), F(VIDDEC3_DynamicParams, decodeHeader, W(1)),
        F(VIDDEC3_DynamicParams, displayWidth, W(2)), F(VIDDEC3_DynamicParams, putDataFxn, W(5)),
        F(VIDDEC3_DynamicParams, lateAcquireArg, W(11)),
        S(VIDDEC3_Status, 548), F(VIDDEC3_Status, extendedError, W(1)), F(VIDDEC3_Status, data, W(2)),
        F(VIDDEC3_Status, data.bufSize, 12), F(VIDDEC3_Status, outputHeight, W(7)), F(VIDDEC3_Status, outputWidth, W(8)),
        F(VIDDEC3_Status, outputDataMode, W(19)), F(VIDDEC3_Status, bufInfo.minNumOutBufs, W(21)),
        F(VIDDEC3_Status, bufInfo.minInBufSize, W(22)), F(VIDDEC3_Status, bufInfo.minOutBufSize, W(54)),
        F(VIDDEC3_Status, bufInfo.inBufMemoryType, W(86)), F(VIDDEC3_Status, bufInfo.minNumBufSets, W(118)),
        F(VIDDEC3_Status, configurationID, W(121)), F(VIDDEC3_Status, decDynamicParams, 548 - 48),
        S(VIDDEC3_InArgs, 12), F(VIDDEC3_InArgs, numBytes, 4), F(VIDDEC3_InArgs, inputID, 8),
        S(VIDDEC3_OutArgs, 684), F(VIDDEC3_OutArgs, bytesConsumed, W(2)), F(VIDDEC3_OutArgs, outputID, W(3)),
        F(VIDDEC3_OutArgs, decodedBufs.numMetaPlanes, W(24)),
        F(VIDDEC3_OutArgs, decodedBufs.metadataPlaneDesc, W(41)), F(VIDDEC3_OutArgs, freeBufID, W(86)),
        F(VIDDEC3_OutArgs, outBufsInUseFlag, W(106)), F(VIDDEC3_OutArgs, displayBufsMode, W(107)),
        F(VIDDEC3_OutArgs, displayBufs, W(108)),
        S(MFI_SingleBufDesc, 20), F(MFI_SingleBufDesc, memType, 4), F(MFI_SingleBufDesc, usageMode, 6),
        F(MFI_SingleBufDesc, bufSize, 8), F(MFI_SingleBufDesc, accessMask, 16),
        S(MFI_BufDescList, 4 + 16 * 20), F(MFI_BufDescList, descs, 4),
        S(MFI_VideoBufDesc, 252), F(MFI_VideoBufDesc, planeDesc, W(3)), F(MFI_VideoBufDesc, metadataPlaneDesc, W(18)),
        F(MFI_VideoBufDesc, secondFieldOffsetWidth, W(33)), F(MFI_VideoBufDesc, secondFieldOffsetHeight, W(36)),
        F(MFI_VideoBufDesc, imagePitch, W(39)), F(MFI_VideoBufDesc, imageRegion, W(42)),
        F(MFI_VideoBufDesc, activeFrameRegion, W(46)), F(MFI_VideoBufDesc, extendedError, W(50)),
        F(MFI_VideoBufDesc, contentType, W(56)), F(MFI_VideoBufDesc, scalingWidth, W(58)),
        F(MFI_VideoBufDesc, rangeMappingChroma, W(61)), F(MFI_VideoBufDesc, enableRangeReductionFlag, W(62)),
    };
    // A mismatch does not stop the loop, so one run lists every row that moved.
    for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.what;
    // The displayed picture's active region and scaling words of the output
    // arguments.
    EXPECT_EQ(offsetof(VIDDEC3_OutArgs, displayBufs) + offsetof(MFI_VideoBufDesc, activeFrameRegion), W(154));
    // displayBufs starts at word 108 and contentType is word 56 of the descriptor, so 108 + 56 =
    // 164.
    EXPECT_EQ(offsetof(VIDDEC3_OutArgs, displayBufs) + offsetof(MFI_VideoBufDesc, contentType), W(164));
    EXPECT_EQ(offsetof(VIDDEC3_OutArgs, displayBufs) + offsetof(MFI_VideoBufDesc, scalingWidth), W(166));
    EXPECT_EQ(offsetof(VIDDEC3_OutArgs, displayBufs) + offsetof(MFI_VideoBufDesc, rangeMappingChroma), W(169));
}

TEST(Layout, EncodeRecordsAndCommonValues) {
    // data.bufSize must sit at byte 12 in the encoder's status as in the decoder's, because
    // visa_checks::StatusWords reads that fixed offset whatever the status type.
    const Field fields[] = {
        S(VIDENC2_CreateParams, 84), F(VIDENC2_CreateParams, chromaLayout, W(9)),
        F(VIDENC2_CreateParams, metadataKind, W(18)),
        S(VIDENC2_DynParams, 88), F(VIDENC2_DynParams, headerMode, W(7)), F(VIDENC2_DynParams, putDataCallback, W(15)),
        F(VIDENC2_DynParams, acquireArg, W(21)),
        F(VIDENC2_CodecStatus, extendedError, 4), F(VIDENC2_CodecStatus, data.bufSize, 12),
        S(VIDENC2_FrameInArgs, 12), F(VIDENC2_FrameInArgs, frameId, 4), F(VIDENC2_FrameInArgs, encodeControl, 8),
        S(VIDENC2_FrameOutArgs, 352), F(VIDENC2_FrameOutArgs, bytesProduced, W(2)),
        F(VIDENC2_FrameOutArgs, frameKind, W(3)), F(VIDENC2_FrameOutArgs, releasedIds, W(5)),
        S(VIDENC2_FrameBufDesc, 252), S(VIDENC2_StreamBufDesc, 324),
    };
    for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.what;
    // The position in this list is the expected value, so MFI_GETBUFINFO at index 5 must equal 5.
    // A new command goes at the index of its value, and the loop bound below must grow with the
    // list.
    const int32_t cmds[] = {MFI_GETSTATUS, MFI_SETPARAMS, MFI_RESET, MFI_SETDEFAULT, MFI_FLUSH,
                            MFI_GETBUFINFO, MFI_GETVERSION, MFI_GETCONTEXTINFO, MFI_GETDYNPARAMSDEFAULT,
                            MFI_SETLATEACQUIREARG};
    for (int32_t i = 0; i < 10; i++) EXPECT_EQ(cmds[i], i);
    EXPECT_EQ(MFI_EOK, 0);
    // visa_checks::control returns this value for a null handle or a record that fails validation.
    EXPECT_EQ(MFI_EFAIL, -1);
    EXPECT_EQ(MFI_EUNSUPPORTED, -3);
    // This value and the next are single bits, 8 and 15, so one error word can carry both.
    EXPECT_EQ(MFI_EXTERR_PARAMSCHANGE, 0x100u);
    EXPECT_EQ(MFI_EXTERR_FATALERROR, 0x8000u);
}

} // namespace
