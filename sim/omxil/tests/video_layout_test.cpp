// Golden layouts of the OpenMAX IL video and image records and of the video
// components' vendor records, written from the standard's field lists: each
// record's size and the offset of every field after the common header, on a
// 32-bit little-endian target.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "OMX_Component.h"
#include "OMX_Image.h"
#include "OMX_VK_Video.h"
#include "OMX_Video.h"

namespace {

// Checks video, image and vendor records against literal layouts, then a selection of enumeration
// and index values. Each Layout row pairs a record's compiled size with the expected one and holds
// a list of offset pairs produced by OFS; a single loop walks the rows and compares both. The
// vector lets rows list different numbers of fields, from one to six. The second test needs no
// table and compares constants directly, so the two tests are independent of each other.
struct Layout {
    const char* name;
    size_t size, expected_size;
    std::vector<std::pair<size_t, size_t>> offsets;  // (actual, expected)
};

// Expands to a braced pair with the actual offset first and the expected one second. It records no
// member name, so a failure is traced by the record's label and the expected offset.
#define OFS(T, m, off) {offsetof(T, m), off}

// Covers standard records and vendor ones side by side. The vendor records don't all have a port
// index: the VP option has nValue at 8, directly after nSize and nVersion, and the JPEG region has
// nRegion0 there.
TEST(OmxVideoLayout, RecordsAsTheStandardListsThem) {
    // An offset also fixes the total width of what precedes it: in the avc row, eProfile at 56
    // requires eleven four-byte fields after the 12-byte header, 12 + 44 = 56. In the rv row the
    // 16-bit fields at 16, 18 and 20 end at 22, so nFrameRate at 24 confirms two bytes of padding.
    // Two rows are labelled "intra refresh"; their expected sizes, 28 for the standard record and
    // 20 for the vendor one, tell them apart.
    const Layout t[] = {
        {"role", sizeof(OMX_PARAM_COMPONENTROLETYPE), 136, {OFS(OMX_PARAM_COMPONENTROLETYPE, cRole, 8)}},
        {"port format", sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE), 28,
         {OFS(OMX_VIDEO_PARAM_PORTFORMATTYPE, nIndex, 12), OFS(OMX_VIDEO_PARAM_PORTFORMATTYPE, eColorFormat, 20),
          OFS(OMX_VIDEO_PARAM_PORTFORMATTYPE, xFramerate, 24)}},
        {"avc", sizeof(OMX_VIDEO_PARAM_AVCTYPE), 108,
         {OFS(OMX_VIDEO_PARAM_AVCTYPE, nRefFrames, 28), OFS(OMX_VIDEO_PARAM_AVCTYPE, eProfile, 56),
          OFS(OMX_VIDEO_PARAM_AVCTYPE, eLevel, 60), OFS(OMX_VIDEO_PARAM_AVCTYPE, nCabacInitIdc, 100),
          OFS(OMX_VIDEO_PARAM_AVCTYPE, eLoopFilterMode, 104)}},
        {"mpeg4", sizeof(OMX_VIDEO_PARAM_MPEG4TYPE), 68,
         {OFS(OMX_VIDEO_PARAM_MPEG4TYPE, nTimeIncRes, 44), OFS(OMX_VIDEO_PARAM_MPEG4TYPE, eProfile, 48),
          OFS(OMX_VIDEO_PARAM_MPEG4TYPE, eLevel, 52), OFS(OMX_VIDEO_PARAM_MPEG4TYPE, bReversibleVLC, 64)}},
        {"h263", sizeof(OMX_VIDEO_PARAM_H263TYPE), 48,
         {OFS(OMX_VIDEO_PARAM_H263TYPE, eProfile, 20), OFS(OMX_VIDEO_PARAM_H263TYPE, eLevel, 24),
          OFS(OMX_VIDEO_PARAM_H263TYPE, nGOBHeaderInterval, 44)}},
        {"wmv", sizeof(OMX_VIDEO_PARAM_WMVTYPE), 16, {OFS(OMX_VIDEO_PARAM_WMVTYPE, eFormat, 12)}},
        {"rv", sizeof(OMX_VIDEO_PARAM_RVTYPE), 52,
         {OFS(OMX_VIDEO_PARAM_RVTYPE, eFormat, 12), OFS(OMX_VIDEO_PARAM_RVTYPE, nBitsPerPixel, 16),
          OFS(OMX_VIDEO_PARAM_RVTYPE, nPaddedWidth, 18), OFS(OMX_VIDEO_PARAM_RVTYPE, nPaddedHeight, 20),
          OFS(OMX_VIDEO_PARAM_RVTYPE, nFrameRate, 24), OFS(OMX_VIDEO_PARAM_RVTYPE, bEnableLatencyMode, 48)}},
        {"profile level", sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE), 24,
         {OFS(OMX_VIDEO_PARAM_PROFILELEVELTYPE, eProfile, 12), OFS(OMX_VIDEO_PARAM_PROFILELEVELTYPE, eLevel, 16),
          OFS(OMX_VIDEO_PARAM_PROFILELEVELTYPE, nProfileIndex, 20)}},
        {"macroblocks", sizeof(OMX_PARAM_MACROBLOCKSTYPE), 16, {OFS(OMX_PARAM_MACROBLOCKSTYPE, nMacroblocks, 12)}},
        {"deblocking", sizeof(OMX_PARAM_DEBLOCKINGTYPE), 16, {OFS(OMX_PARAM_DEBLOCKINGTYPE, bDeblocking, 12)}},
        {"quantization", sizeof(OMX_VIDEO_PARAM_QUANTIZATIONTYPE), 24,
         {OFS(OMX_VIDEO_PARAM_QUANTIZATIONTYPE, nQpI, 12), OFS(OMX_VIDEO_PARAM_QUANTIZATIONTYPE, nQpB, 20)}},
        {"bit rate", sizeof(OMX_VIDEO_PARAM_BITRATETYPE), 20,
         {OFS(OMX_VIDEO_PARAM_BITRATETYPE, eControlRate, 12), OFS(OMX_VIDEO_PARAM_BITRATETYPE, nTargetBitrate, 16)}},
        {"motion vector", sizeof(OMX_VIDEO_PARAM_MOTIONVECTORTYPE), 32,
         {OFS(OMX_VIDEO_PARAM_MOTIONVECTORTYPE, eAccuracy, 12),
          OFS(OMX_VIDEO_PARAM_MOTIONVECTORTYPE, sYSearchRange, 28)}},
        {"intra refresh", sizeof(OMX_VIDEO_PARAM_INTRAREFRESHTYPE), 28,
         {OFS(OMX_VIDEO_PARAM_INTRAREFRESHTYPE, eRefreshMode, 12), OFS(OMX_VIDEO_PARAM_INTRAREFRESHTYPE, nCirMBs, 24)}},
        {"vbsmc", sizeof(OMX_VIDEO_PARAM_VBSMCTYPE), 40,
         {OFS(OMX_VIDEO_PARAM_VBSMCTYPE, b16x16, 12), OFS(OMX_VIDEO_PARAM_VBSMCTYPE, b4x4, 36)}},
        {"slice fmo", sizeof(OMX_VIDEO_PARAM_AVCSLICEFMO), 20,
         {OFS(OMX_VIDEO_PARAM_AVCSLICEFMO, nNumSliceGroups, 12),
          OFS(OMX_VIDEO_PARAM_AVCSLICEFMO, nSliceGroupMapType, 13), OFS(OMX_VIDEO_PARAM_AVCSLICEFMO, eSliceMode, 16)}},
        {"error correction", sizeof(OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE), 32,
         {OFS(OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE, bEnableHEC, 12),
          OFS(OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE, bEnableRVLC, 28)}},
        {"config bitrate", sizeof(OMX_VIDEO_CONFIG_BITRATETYPE), 16,
         {OFS(OMX_VIDEO_CONFIG_BITRATETYPE, nEncodeBitrate, 12)}},
        {"config framerate", sizeof(OMX_CONFIG_FRAMERATETYPE), 16,
         {OFS(OMX_CONFIG_FRAMERATETYPE, xEncodeFramerate, 12)}},
        {"config intra vop", sizeof(OMX_CONFIG_INTRAREFRESHVOPTYPE), 16,
         {OFS(OMX_CONFIG_INTRAREFRESHVOPTYPE, IntraRefreshVOP, 12)}},
        {"config avc intra period", sizeof(OMX_VIDEO_CONFIG_AVCINTRAPERIOD), 20,
         {OFS(OMX_VIDEO_CONFIG_AVCINTRAPERIOD, nIDRPeriod, 12), OFS(OMX_VIDEO_CONFIG_AVCINTRAPERIOD, nPFrames, 16)}},
        {"config nal size", sizeof(OMX_VIDEO_CONFIG_NALSIZE), 16, {OFS(OMX_VIDEO_CONFIG_NALSIZE, nNaluBytes, 12)}},
        {"nal stream format", sizeof(OMX_NALSTREAMFORMATTYPE), 16,
         {OFS(OMX_NALSTREAMFORMATTYPE, eNaluFormat, 12)}},
        {"image port format", sizeof(OMX_IMAGE_PARAM_PORTFORMATTYPE), 24,
         {OFS(OMX_IMAGE_PARAM_PORTFORMATTYPE, nIndex, 12), OFS(OMX_IMAGE_PARAM_PORTFORMATTYPE, eColorFormat, 20)}},
        {"2-D dimension", sizeof(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION), 28,
         {OFS(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nPortIndex, 8),
          OFS(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nWidthAlignment, 12),
          OFS(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nHeightAlignment, 16),
          OFS(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nWidth, 20), OFS(OMX_VK_PARAM_2DBUFFERALLOCDIMENSION, nHeight, 24)}},
        {"vp option", sizeof(OMX_VK_PARAM_VPDECOPTION), 12, {OFS(OMX_VK_PARAM_VPDECOPTION, nValue, 8)}},
        {"intra refresh", sizeof(OMX_VK_VIDEO_PARAM_INTRAREFRESH), 20,
         {OFS(OMX_VK_VIDEO_PARAM_INTRAREFRESH, nPortIndex, 8), OFS(OMX_VK_VIDEO_PARAM_INTRAREFRESH, eRefreshMode, 12),
          OFS(OMX_VK_VIDEO_PARAM_INTRAREFRESH, nRefreshRate, 16)}},
        {"jpeg slice mode", sizeof(OMX_VK_PARAM_JPEGDEC_SLICEMODE), 20,
         {OFS(OMX_VK_PARAM_JPEGDEC_SLICEMODE, nVersion, 4), OFS(OMX_VK_PARAM_JPEGDEC_SLICEMODE, nPortIndex, 8),
          OFS(OMX_VK_PARAM_JPEGDEC_SLICEMODE, nReserved, 12), OFS(OMX_VK_PARAM_JPEGDEC_SLICEMODE, bSliceMode, 16)}},
        {"jpeg region", sizeof(OMX_VK_PARAM_JPEGDEC_REGION), 24,
         {OFS(OMX_VK_PARAM_JPEGDEC_REGION, nVersion, 4), OFS(OMX_VK_PARAM_JPEGDEC_REGION, nRegion0, 8),
          OFS(OMX_VK_PARAM_JPEGDEC_REGION, nRegion1, 12), OFS(OMX_VK_PARAM_JPEGDEC_REGION, nRegion2, 16),
          OFS(OMX_VK_PARAM_JPEGDEC_REGION, nRegion3, 20)}},
    };
    // Taken by reference because each row owns a vector, which a copy would allocate again.
    for (const Layout& l : t) {
        // The size check catches changes after the last listed offset, such as a field appended at
        // the end, which no offset would show.
        EXPECT_EQ(l.size, l.expected_size) << l.name;
        // A mismatch doesn't stop the loop, so the output shows whether one field moved or the
        // whole tail of the record shifted.
        for (const auto& [got, want] : l.offsets) EXPECT_EQ(got, want) << l.name;
    }
}

// The numbers are written out because they are what the other side receives; comparing with
// another named constant would let both change together unnoticed.
TEST(OmxVideoLayout, EnumerationValues) {
    // The codings are counted implicitly in the header, so these three neighbours, 7, 6 and 5,
    // also confirm that none was inserted or removed among those before them.
    EXPECT_EQ(OMX_VIDEO_CodingAVC, 7);
    EXPECT_EQ(OMX_VIDEO_CodingRV, 6);
    EXPECT_EQ(OMX_VIDEO_CodingWMV, 5);
    // Vendor codings are numbered upwards from OMX_VIDEO_CodingVendorStartUnused, 0x7F000000, the
    // first being one above it. The casts make the comparison with the unsigned literals one
    // between equal types.
    EXPECT_EQ((uint32_t)OMX_VIDEO_CodingVP6, 0x7F000001u);
    EXPECT_EQ((uint32_t)OMX_VIDEO_CodingVP7, 0x7F000002u);
    EXPECT_EQ((uint32_t)OMX_VIDEO_CodingSORSPK, 0x7F000003u);
    // Has the same number as the VP6 coding without a clash, as colour formats and codings are
    // separate enumerations held in separate fields.
    EXPECT_EQ((uint32_t)OMX_VK_COLOR_FormatYUV420PackedSemiPlanarInterlaced, 0x7F000001u);
    // Profiles and levels are bits, so the position counts: level 4.1 is the thirteenth H.264
    // level listed, 1 << 12 = 0x1000, and 5.1 is the sixteenth, 1 << 15 = 0x8000.
    EXPECT_EQ(OMX_VIDEO_AVCLevel41, 0x1000);
    EXPECT_EQ(OMX_VIDEO_AVCLevel51, 0x8000);
    EXPECT_EQ(OMX_VIDEO_AVCProfileHigh, 8);
    EXPECT_EQ(OMX_VIDEO_MPEG4ProfileAdvancedSimple, 0x8000);
    // Level 5 is the eighth entry, since 0b and 4a have bits of their own; without them it would
    // be 0x20.
    EXPECT_EQ(OMX_VIDEO_MPEG4Level5, 0x80);
    EXPECT_EQ(OMX_VIDEO_H263ProfileISWV2, 8);
    EXPECT_EQ(OMX_VIDEO_H263Level70, 0x80);
    // WMV formats are bits that start with "unused" at 1, so version 8 is 4 and version 9 is 8.
    EXPECT_EQ(OMX_VIDEO_WMVFormat9, 8);
    EXPECT_EQ(OMX_VIDEO_WMVFormat8, 4);
    // RealVideo formats are counted instead, with "unused" at 0, so the format 8 of this family is
    // 1 while the WMV one is 4.
    EXPECT_EQ(OMX_VIDEO_RVFormat8, 1);
    EXPECT_EQ(OMX_VIDEO_RVFormat9, 2);
    // A vendor index selects which record a parameter call carries, so a wrong number would make
    // the receiver read the structure as a different one. The values are not contiguous, hence
    // each is checked by itself.
    EXPECT_EQ((uint32_t)OMX_VK_IndexParam2DBufferAllocDimension, 0x7F000057u);
    EXPECT_EQ((uint32_t)OMX_VK_IndexParamJpegDecSliceMode, 0x7F000002u);
    EXPECT_EQ((uint32_t)OMX_VK_IndexParamJpegDecRegion, 0x7F000004u);
    EXPECT_EQ((uint32_t)OMX_VK_IndexParamVideoIntraRefresh, 0x7F00005Du);
    // Option B comes before option A in number, 0x63 against 0x64, so the order of the names can't
    // be used to derive the values.
    EXPECT_EQ((uint32_t)OMX_VK_IndexParamVPDecOptionB, 0x7F000063u);
    EXPECT_EQ((uint32_t)OMX_VK_IndexParamVPDecOptionA, 0x7F000064u);
    // These numbers identify the kind of an extra-data block, a separate numbering from the
    // parameter indices above although both use the 0x7F000000 range.
    EXPECT_EQ((uint32_t)OMX_VK_ExtraDataPicMetaA1, 0x7F000013u);
    EXPECT_EQ((uint32_t)OMX_VK_ExtraDataCodedSize, 0x7F000018u);
    // Back in the standard ranges: the top byte 0x06 is the video group and 0x07 the common group,
    // with the position inside the group in the low bytes.
    EXPECT_EQ((uint32_t)OMX_IndexParamVideoMacroblocksPerFrame, 0x06000016u);
    EXPECT_EQ((uint32_t)OMX_IndexParamCommonDeblocking, 0x07000001u);
}

}  // namespace
