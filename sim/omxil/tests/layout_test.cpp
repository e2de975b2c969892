// Golden layouts and values of the OpenMAX IL records that cross between the
// host and the firmware: the offsets are those of the standard's records on a
// 32-bit little-endian target with 8-byte aligned 64-bit members.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "OMX_Component.h"
#include "OMX_Core.h"

namespace {

// Compares the compiled headers with literal sizes, offsets and constants, so that a change of
// field order, type width, packing or enumerator order fails a test instead of corrupting data
// between host and firmware. The layout tests build tables of Field rows with the FIELD macro,
// where the compiler supplies the actual offset and the row the expected one, and hand them to
// expect_fields. Whole-record sizes and numeric codes go through small local tables with the same
// actual and expected pairing. The tests share no state and can run in any order. The expected
// numbers are the reference and must not be adjusted merely to match an edited header.
struct Field {
    const char* name;
    size_t offset;
    size_t expected;
};

// Takes a pointer and a count because an array passed to a function loses its length; callers work
// out n from the array itself.
void expect_fields(const Field* f, size_t n) {
    // EXPECT_EQ continues after a mismatch, so one run lists each field that moved. That helps
    // find the cause: the first wrong offset marks the place of the change and the later ones only
    // follow from it.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(f[i].offset, f[i].expected) << f[i].name;
}

// Builds the label by stringizing, so FIELD(OMX_BUFFERHEADERTYPE, nFlags, 64) gives the text
// "OMX_BUFFERHEADERTYPE.nFlags", the compiler's offset and 64. A renamed or removed member fails
// to compile and doesn't reach the test.
#define FIELD(T, m, off) {#T "." #m, offsetof(T, m), off}

}  // namespace

// The pointers in this header must be four bytes wide: pBuffer at 8 is followed by nAllocLen at
// 12. The 64-bit time stamp is what makes the alignment matter.
TEST(OmxLayout, BufferHeader) {
    // The last field ends at 72 + 4 = 76, and four bytes of tail padding round the size up to 80,
    // a multiple of the 8-byte alignment that nTimeStamp brings.
    EXPECT_EQ(sizeof(OMX_BUFFERHEADERTYPE), 80u);
    // Note the gap before nTimeStamp: nTickCount ends at 52, but an 8-byte aligned value has to
    // start at 56. A compiler that aligns 64-bit members to four bytes would put it at 52 and
    // shift the fields after it.
    const Field f[] = {
        FIELD(OMX_BUFFERHEADERTYPE, nSize, 0),
        FIELD(OMX_BUFFERHEADERTYPE, nVersion, 4),
        FIELD(OMX_BUFFERHEADERTYPE, pBuffer, 8),
        FIELD(OMX_BUFFERHEADERTYPE, nAllocLen, 12),
        FIELD(OMX_BUFFERHEADERTYPE, nFilledLen, 16),
        FIELD(OMX_BUFFERHEADERTYPE, nOffset, 20),
        FIELD(OMX_BUFFERHEADERTYPE, pAppPrivate, 24),
        FIELD(OMX_BUFFERHEADERTYPE, pPlatformPrivate, 28),
        FIELD(OMX_BUFFERHEADERTYPE, pInputPortPrivate, 32),
        FIELD(OMX_BUFFERHEADERTYPE, pOutputPortPrivate, 36),
        FIELD(OMX_BUFFERHEADERTYPE, hMarkTargetComponent, 40),
        FIELD(OMX_BUFFERHEADERTYPE, pMarkData, 44),
        FIELD(OMX_BUFFERHEADERTYPE, nTickCount, 48),
        FIELD(OMX_BUFFERHEADERTYPE, nTimeStamp, 56),
        FIELD(OMX_BUFFERHEADERTYPE, nFlags, 64),
        FIELD(OMX_BUFFERHEADERTYPE, nOutputPortIndex, 68),
        FIELD(OMX_BUFFERHEADERTYPE, nInputPortIndex, 72),
    };
    // Dividing the array's size by that of one element gives the row count, so added rows are
    // picked up without a number to maintain.
    expect_fields(f, sizeof f / sizeof f[0]);
    // Pins the width behind the offsets above: a time stamp of two 32-bit halves would have the
    // same size but only 4-byte alignment, which the offset of 56 would reveal.
    EXPECT_EQ(sizeof(OMX_TICKS), 8u);
}

// Clients call a component through the function pointers in this record, so a pointer in the wrong
// slot would call another function with the wrong arguments. That is why the table lists each slot
// in order.
TEST(OmxLayout, ComponentHandle) {
    // Four leading fields and eighteen function pointers, four bytes each: 22 * 4 = 88, with no
    // padding.
    EXPECT_EQ(sizeof(OMX_COMPONENTTYPE), 88u);
    const Field f[] = {
        FIELD(OMX_COMPONENTTYPE, nSize, 0),
        FIELD(OMX_COMPONENTTYPE, nVersion, 4),
        FIELD(OMX_COMPONENTTYPE, pComponentPrivate, 8),
        FIELD(OMX_COMPONENTTYPE, pApplicationPrivate, 12),
        FIELD(OMX_COMPONENTTYPE, GetComponentVersion, 16),
        FIELD(OMX_COMPONENTTYPE, SendCommand, 20),
        FIELD(OMX_COMPONENTTYPE, GetParameter, 24),
        FIELD(OMX_COMPONENTTYPE, SetParameter, 28),
        FIELD(OMX_COMPONENTTYPE, GetConfig, 32),
        FIELD(OMX_COMPONENTTYPE, SetConfig, 36),
        FIELD(OMX_COMPONENTTYPE, GetExtensionIndex, 40),
        FIELD(OMX_COMPONENTTYPE, GetState, 44),
        FIELD(OMX_COMPONENTTYPE, ComponentTunnelRequest, 48),
        FIELD(OMX_COMPONENTTYPE, UseBuffer, 52),
        FIELD(OMX_COMPONENTTYPE, AllocateBuffer, 56),
        FIELD(OMX_COMPONENTTYPE, FreeBuffer, 60),
        FIELD(OMX_COMPONENTTYPE, EmptyThisBuffer, 64),
        FIELD(OMX_COMPONENTTYPE, FillThisBuffer, 68),
        FIELD(OMX_COMPONENTTYPE, SetCallbacks, 72),
        FIELD(OMX_COMPONENTTYPE, ComponentDeInit, 76),
        FIELD(OMX_COMPONENTTYPE, UseEGLImage, 80),
        FIELD(OMX_COMPONENTTYPE, ComponentRoleEnum, 84),
    };
    expect_fields(f, sizeof f / sizeof f[0]);
}

// Checks the outer record together with the domain structs that share its format union. Offsets of
// the domain structs count from their own start: the video eCompressionFormat at 36 lies at 40 +
// 36 = 76 in the port definition.
TEST(OmxLayout, PortDefinitionAndDomainMembers) {
    // The union starts at 40 and is as large as its largest member, the 48-byte video one, so
    // bBuffersContiguous follows at 88 and the record ends at 96. Growing the video struct would
    // move both trailing fields.
    EXPECT_EQ(sizeof(OMX_PARAM_PORTDEFINITIONTYPE), 96u);
    const Field f[] = {
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, nPortIndex, 8),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, eDir, 12),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, nBufferCountActual, 16),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, nBufferCountMin, 20),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, nBufferSize, 24),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, bEnabled, 28),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, bPopulated, 32),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, eDomain, 36),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, format, 40),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, bBuffersContiguous, 88),
        FIELD(OMX_PARAM_PORTDEFINITIONTYPE, nBufferAlignment, 92),
        FIELD(OMX_VIDEO_PORTDEFINITIONTYPE, nFrameWidth, 8),
        FIELD(OMX_VIDEO_PORTDEFINITIONTYPE, nStride, 16),
        FIELD(OMX_VIDEO_PORTDEFINITIONTYPE, xFramerate, 28),
        FIELD(OMX_VIDEO_PORTDEFINITIONTYPE, eCompressionFormat, 36),
        FIELD(OMX_VIDEO_PORTDEFINITIONTYPE, eColorFormat, 40),
        FIELD(OMX_IMAGE_PORTDEFINITIONTYPE, eColorFormat, 32),
        FIELD(OMX_AUDIO_PORTDEFINITIONTYPE, eEncoding, 12),
    };
    expect_fields(f, sizeof f / sizeof f[0]);
    // The three sizes differ, yet the outer record keeps its size whichever domain is in use;
    // eDomain tells a reader which member to interpret. eColorFormat, for example, is at 32 for
    // images but at 40 for video.
    EXPECT_EQ(sizeof(OMX_VIDEO_PORTDEFINITIONTYPE), 48u);
    EXPECT_EQ(sizeof(OMX_IMAGE_PORTDEFINITIONTYPE), 40u);
    EXPECT_EQ(sizeof(OMX_AUDIO_PORTDEFINITIONTYPE), 16u);
}

TEST(OmxLayout, SmallRecords) {
    // The size comes from the compiler and expected is the literal. The role record shows how one
    // adds up: 8 bytes of nSize and nVersion plus a 128-byte name make 136.
    const struct {
        const char* name;
        size_t size, expected;
    } s[] = {
        {"OMX_VERSIONTYPE", sizeof(OMX_VERSIONTYPE), 4},
        {"OMX_MARKTYPE", sizeof(OMX_MARKTYPE), 8},
        {"OMX_PORT_PARAM_TYPE", sizeof(OMX_PORT_PARAM_TYPE), 16},
        {"OMX_PRIORITYMGMTTYPE", sizeof(OMX_PRIORITYMGMTTYPE), 16},
        {"OMX_PARAM_BUFFERSUPPLIERTYPE", sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE), 16},
        {"OMX_PARAM_COMPONENTROLETYPE", sizeof(OMX_PARAM_COMPONENTROLETYPE), 136},
        {"OMX_CALLBACKTYPE", sizeof(OMX_CALLBACKTYPE), 12},
        {"OMX_TUNNELSETUPTYPE", sizeof(OMX_TUNNELSETUPTYPE), 8},
        {"OMX_VIDEO_PARAM_PORTFORMATTYPE", sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE), 28},
        {"OMX_CONFIG_RECTTYPE", sizeof(OMX_CONFIG_RECTTYPE), 28},
        {"OMX_ERRORTYPE", sizeof(OMX_ERRORTYPE), 4},
        {"OMX_STATETYPE", sizeof(OMX_STATETYPE), 4},
    };
    // The record's name is streamed into the message because the assertion text itself shows only
    // r.size and r.expected, the same for each row.
    for (const auto& r : s) EXPECT_EQ(r.size, r.expected) << r.name;
    // A size alone can't show two fields of equal width changing places, so the order within these
    // records is checked by offset. For extra data the payload begins at byte 20, right after
    // nDataSize.
    const Field f[] = {
        FIELD(OMX_PRIORITYMGMTTYPE, nGroupPriority, 8),
        FIELD(OMX_PRIORITYMGMTTYPE, nGroupID, 12),
        FIELD(OMX_PORT_PARAM_TYPE, nStartPortNumber, 12),
        FIELD(OMX_OTHER_EXTRADATATYPE, eType, 12),
        FIELD(OMX_OTHER_EXTRADATATYPE, nDataSize, 16),
        FIELD(OMX_OTHER_EXTRADATATYPE, data, 20),
    };
    expect_fields(f, sizeof f / sizeof f[0]);
    // Version bytes: major first in memory, so 1.1.2.0 reads 0x00020101.
    OMX_VERSIONTYPE v;
    // Writes the four bytes one by one and then reads them back as a single number through
    // nVersion, which shares their storage.
    v.s.nVersionMajor = 1;
    v.s.nVersionMinor = 1;
    v.s.nRevision = 2;
    v.s.nStep = 0;
    // In memory the bytes are 01 01 02 00. Read as little-endian the first is the lowest, giving
    // 0x00020101; a big-endian target would give 0x01010200.
    EXPECT_EQ(v.nVersion, 0x00020101u);
    // The constant must agree with the byte-wise form, or a version filled in by one route would
    // not equal one filled in by the other. The cast keeps both operands unsigned whatever type
    // the macro has.
    EXPECT_EQ(static_cast<uint32_t>(OMX_VERSION), 0x00020101u);
}

// The clock's configuration records and the media-time update it writes
// into buffers.
TEST(OmxLayout, TimeRecords) {
    // The 64-bit times decide these sizes. In the clock state nWaitMask ends at 36 and padding
    // brings the size to 40, while the scale record has only 32-bit fields and stays at 12.
    const struct {
        const char* name;
        size_t size, expected;
    } s[] = {
        {"OMX_TIME_CONFIG_CLOCKSTATETYPE", sizeof(OMX_TIME_CONFIG_CLOCKSTATETYPE), 40},
        {"OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE", sizeof(OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE), 12},
        {"OMX_TIME_CONFIG_SCALETYPE", sizeof(OMX_TIME_CONFIG_SCALETYPE), 12},
        {"OMX_TIME_CONFIG_TIMESTAMPTYPE", sizeof(OMX_TIME_CONFIG_TIMESTAMPTYPE), 24},
        {"OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE", sizeof(OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE), 32},
        {"OMX_VK_TIME_MEDIATIMEUPDATE", sizeof(OMX_VK_TIME_MEDIATIMEUPDATE), 48},
    };
    for (const auto& r : s) EXPECT_EQ(r.size, r.expected) << r.name;
    // Where a lone 32-bit field precedes a time there is a hole: eState at 8 is followed by
    // nStartTime at 16, leaving bytes 12 to 15 unused. The media time request has no hole, as
    // pClientPrivate fills that place.
    const Field f[] = {
        FIELD(OMX_TIME_CONFIG_CLOCKSTATETYPE, eState, 8),
        FIELD(OMX_TIME_CONFIG_CLOCKSTATETYPE, nStartTime, 16),
        FIELD(OMX_TIME_CONFIG_CLOCKSTATETYPE, nOffset, 24),
        FIELD(OMX_TIME_CONFIG_CLOCKSTATETYPE, nWaitMask, 32),
        FIELD(OMX_TIME_CONFIG_ACTIVEREFCLOCKTYPE, eClock, 8),
        FIELD(OMX_TIME_CONFIG_SCALETYPE, xScale, 8),
        FIELD(OMX_TIME_CONFIG_TIMESTAMPTYPE, nPortIndex, 8),
        FIELD(OMX_TIME_CONFIG_TIMESTAMPTYPE, nTimestamp, 16),
        FIELD(OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE, nPortIndex, 8),
        FIELD(OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE, pClientPrivate, 12),
        FIELD(OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE, nMediaTimestamp, 16),
        FIELD(OMX_TIME_CONFIG_MEDIATIMEREQUESTTYPE, nOffset, 24),
        FIELD(OMX_VK_TIME_MEDIATIMEUPDATE, eUpdateType, 12),
        FIELD(OMX_VK_TIME_MEDIATIMEUPDATE, nMediaTimestamp, 16),
        FIELD(OMX_VK_TIME_MEDIATIMEUPDATE, nOffset, 24),
        FIELD(OMX_VK_TIME_MEDIATIMEUPDATE, nWallTimeAtMediaTime, 32),
        FIELD(OMX_VK_TIME_MEDIATIMEUPDATE, xScale, 40),
        FIELD(OMX_VK_TIME_MEDIATIMEUPDATE, eState, 44),
    };
    expect_fields(f, sizeof f / sizeof f[0]);
    // Running is 0, so a zeroed clock state means a running clock, not a stopped one. The clock
    // ports are bits, port n being 1 << n: ports 0 and 7 together give 0x01 | 0x80 = 0x81.
    const struct {
        const char* name;
        uint32_t value, expected;
    } v[] = {
        {"OMX_TIME_UpdateRequestFulfillment", OMX_TIME_UpdateRequestFulfillment, 0},
        {"OMX_TIME_UpdateScaleChanged", OMX_TIME_UpdateScaleChanged, 1},
        {"OMX_TIME_UpdateClockStateChanged", OMX_TIME_UpdateClockStateChanged, 2},
        {"OMX_TIME_RefClockNone", OMX_TIME_RefClockNone, 0},
        {"OMX_TIME_RefClockVideo", OMX_TIME_RefClockVideo, 2},
        {"OMX_TIME_ClockStateRunning", OMX_TIME_ClockStateRunning, 0},
        {"OMX_TIME_ClockStateWaitingForStartTime", OMX_TIME_ClockStateWaitingForStartTime, 1},
        {"OMX_TIME_ClockStateStopped", OMX_TIME_ClockStateStopped, 2},
        {"OMX_CLOCKPORT0", OMX_CLOCKPORT0, 0x1},
        {"OMX_CLOCKPORT7", OMX_CLOCKPORT7, 0x80},
    };
    for (const auto& r : v) EXPECT_EQ(r.value, r.expected) << r.name;
}

// The values that the firmware and the host exchange as numbers.
TEST(OmxValues, CodesAsTheStandardNumbersThem) {
    // Error codes have the top bit set, and the explicit casts keep the braces valid even where
    // the enumeration's type is signed, since an implicit conversion would then be a narrowing
    // one. Index values carry their group in the top byte, such as 0x06 for video and 0x09 for
    // time, and a running number below it.
    const struct {
        const char* name;
        uint32_t value, expected;
    } v[] = {
        {"OMX_ErrorInsufficientResources", (uint32_t)OMX_ErrorInsufficientResources, 0x80001000},
        {"OMX_ErrorBadParameter", (uint32_t)OMX_ErrorBadParameter, 0x80001005},
        {"OMX_ErrorNotImplemented", (uint32_t)OMX_ErrorNotImplemented, 0x80001006},
        {"OMX_ErrorHardware", (uint32_t)OMX_ErrorHardware, 0x80001009},
        {"OMX_ErrorInvalidState", (uint32_t)OMX_ErrorInvalidState, 0x8000100A},
        {"OMX_ErrorNoMore", (uint32_t)OMX_ErrorNoMore, 0x8000100E},
        {"OMX_ErrorVersionMismatch", (uint32_t)OMX_ErrorVersionMismatch, 0x8000100F},
        {"OMX_ErrorSameState", (uint32_t)OMX_ErrorSameState, 0x80001012},
        {"OMX_ErrorPortUnresponsiveDuringAllocation", (uint32_t)OMX_ErrorPortUnresponsiveDuringAllocation, 0x80001014},
        {"OMX_ErrorPortUnresponsiveDuringDeallocation", (uint32_t)OMX_ErrorPortUnresponsiveDuringDeallocation, 0x80001015},
        {"OMX_ErrorPortUnresponsiveDuringStop", (uint32_t)OMX_ErrorPortUnresponsiveDuringStop, 0x80001016},
        {"OMX_ErrorIncorrectStateTransition", (uint32_t)OMX_ErrorIncorrectStateTransition, 0x80001017},
        {"OMX_ErrorIncorrectStateOperation", (uint32_t)OMX_ErrorIncorrectStateOperation, 0x80001018},
        {"OMX_ErrorUnsupportedIndex", (uint32_t)OMX_ErrorUnsupportedIndex, 0x8000101A},
        {"OMX_ErrorBadPortIndex", (uint32_t)OMX_ErrorBadPortIndex, 0x8000101B},
        {"OMX_ErrorPortUnpopulated", (uint32_t)OMX_ErrorPortUnpopulated, 0x8000101C},
        {"OMX_ErrorVendorStartUnused", (uint32_t)OMX_ErrorVendorStartUnused, 0x90000000},
        {"OMX_StateWaitForResources", OMX_StateWaitForResources, 5},
        {"OMX_StateMax", OMX_StateMax, 0x7FFFFFFF},
        {"OMX_CommandMarkBuffer", OMX_CommandMarkBuffer, 4},
        {"OMX_EventPortFormatDetected", OMX_EventPortFormatDetected, 8},
        {"OMX_EventVendorStartUnused", OMX_EventVendorStartUnused, 0x7F000000},
        {"OMX_BufferSupplyOutput", OMX_BufferSupplyOutput, 2},
        {"OMX_IndexParamPriorityMgmt", OMX_IndexParamPriorityMgmt, 0x01000001},
        {"OMX_IndexParamOtherInit", OMX_IndexParamOtherInit, 0x01000005},
        {"OMX_IndexConfigCapturing", OMX_IndexConfigCapturing, 0x0100000A},
        {"OMX_IndexParamStandardComponentRole", OMX_IndexParamStandardComponentRole, 0x01000017},
        {"OMX_IndexParamPortDefinition", OMX_IndexParamPortDefinition, 0x02000001},
        {"OMX_IndexParamCompBufferSupplier", OMX_IndexParamCompBufferSupplier, 0x02000002},
        {"OMX_IndexParamHuffmanTable", OMX_IndexParamHuffmanTable, 0x05000006},
        {"OMX_IndexParamVideoAvc", OMX_IndexParamVideoAvc, 0x0600000D},
        {"OMX_IndexConfigVideoNalSize", OMX_IndexConfigVideoNalSize, 0x0600001A},
        {"OMX_IndexConfigCommonFocusStatus", OMX_IndexConfigCommonFocusStatus, 0x07000021},
        {"OMX_IndexParamOtherPortFormat", OMX_IndexParamOtherPortFormat, 0x08000001},
        {"OMX_IndexConfigTimeScale", OMX_IndexConfigTimeScale, 0x09000001},
        {"OMX_IndexConfigTimeMediaTimeRequest", OMX_IndexConfigTimeMediaTimeRequest, 0x09000008},
        {"OMX_IndexConfigTimeClientStartTime", OMX_IndexConfigTimeClientStartTime, 0x09000009},
        {"OMX_COLOR_FormatYUV420SemiPlanar", OMX_COLOR_FormatYUV420SemiPlanar, 21},
        {"OMX_COLOR_FormatCbYCrY", OMX_COLOR_FormatCbYCrY, 27},
        {"OMX_VIDEO_CodingAVC", OMX_VIDEO_CodingAVC, 7},
        {"OMX_AUDIO_CodingAAC", OMX_AUDIO_CodingAAC, 21},
        {"OMX_ExtraDataQuantization", OMX_ExtraDataQuantization, 1},
        {"OMX_BUFFERFLAG_CODECCONFIG", OMX_BUFFERFLAG_CODECCONFIG, 0x80},
        {"OMX_ALL", OMX_ALL, 0xFFFFFFFF},
    };
    // A value late in a counted enumeration also guards those before it: dropping
    // OMX_VIDEO_CodingWMV would turn OMX_VIDEO_CodingAVC from 7 into 6 and fail its row.
    for (const auto& r : v) EXPECT_EQ(r.value, r.expected) << r.name;
}
