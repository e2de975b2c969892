// The shared ISP job of the picture components: the job record and the
// processing-parameter record read back by byte offset as the ISP driver
// reads them (golden values written from the driver's record layout), the
// line offsets, the tiled window's 2-D views, and the MSP status table.
#include <gtest/gtest.h>

#include <cstring>

#include "omx_isp_job.h"

namespace {

// Checks the shared job code without running a job on the ISP. The record test fills raw byte
// buffers through OMX_ISP_FillJob and reads them back with this helper at fixed offsets, so a
// moved field fails even if the code still compiles. The other tests feed boundary values and
// tables to the pure helper functions. The helper copies with memcpy, so no offset needs to be
// aligned for its type.
template <typename T>
T at(const void* base, size_t off) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + off, sizeof v);
    return v;
}

// Plain bytes of exactly the record sizes, each aligned to 64 like the records the components
// allocate.
struct Records {
    alignas(64) uint8_t job[OMX_ISP_JOB_SIZE];
    alignas(64) uint8_t proc[OMX_ISP_PROC_PARAMS_SIZE];
};

// Walks every case through the same offsets; most expected values come straight from the case, the
// rest are constants that must not depend on it.
TEST(OmxIspJob, JobRecordOfAResize) {
    struct Case {
        uint32_t sw, sh, dw, dh;
        uint8_t fmt;
        uint32_t luma, chroma;
    };
    // The cases cover a plain halving, a width whose pitch is rounded up (650 to 672), tiled
    // output, and a two-byte format where 100 pixels take 200 bytes, rounded to 224.
    const Case cases[] = {
        {640, 480, 320, 240, OMX_ISP_FMT_NV12, 320, 320},
        {640, 480, 650, 480, OMX_ISP_FMT_NV12, 672, 672},
        {640, 480, 320, 240, OMX_ISP_FMT_NV12, OMX_ISP_TILED_LUMA_PITCH, OMX_ISP_TILED_CHROMA_PITCH},
        {112, 112, 100, 100, OMX_ISP_FMT_RGB565, 224, 224},
    };
    for (const Case& c : cases) {
        Records r;
        // The non-zero fill makes the zero checks meaningful: a field that OMX_ISP_FillJob neither
        // clears nor sets would read back as 0xEE bytes.
        std::memset(&r, 0xEE, sizeof r);
        OMX_ISP_FillJob(reinterpret_cast<ISP_PIPE_REQUEST*>(r.job), reinterpret_cast<ISP_SETTINGS*>(r.proc), c.sw, c.sh,
                        c.dw, c.dh, c.fmt, c.luma, c.chroma);
        SCOPED_TRACE(std::to_string(c.dw) + "x" + std::to_string(c.dh));
        EXPECT_EQ(at<uint32_t>(r.job, 0x00), 0u);
        EXPECT_EQ(at<uint32_t>(r.job, 0x04), c.sw);   // input line offset in pixels of two bytes
        EXPECT_EQ(at<uint32_t>(r.job, 0x08), c.sw);
        EXPECT_EQ(at<uint32_t>(r.job, 0x0C), c.sh);
        EXPECT_EQ(at<uint32_t>(r.job, 0x10), 0u);
        EXPECT_EQ(at<uint32_t>(r.job, 0x14), 0u);
        EXPECT_EQ(at<uint32_t>(r.job, 0x18), c.luma);
        EXPECT_EQ(at<uint32_t>(r.job, 0x1C), c.dw);
        EXPECT_EQ(at<uint32_t>(r.job, 0x20), c.dh);
        // Only the third case, with a luma pitch of 16384, expects a non-zero value here.
        EXPECT_EQ(at<uint32_t>(r.job, 0x24), c.luma == OMX_ISP_TILED_LUMA_PITCH ? OMX_ISP_TILED_LUMA_PITCH : 0u);
        // Both zoom words stay 0x10000 in every case, whether the picture is halved or slightly
        // enlarged.
        EXPECT_EQ(at<uint32_t>(r.job, 0x30), 0x10000u);
        EXPECT_EQ(at<uint32_t>(r.job, 0x34), 0x10000u);
        EXPECT_EQ(at<uint32_t>(r.job, 0x38), c.chroma);
        EXPECT_EQ(at<uint8_t>(r.job, 0x44), 1u);     // memory input
        EXPECT_EQ(at<uint8_t>(r.job, 0x45), c.fmt);
        EXPECT_EQ(at<uint8_t>(r.job, 0x46), 0u);     // no second output
        EXPECT_EQ(at<uint8_t>(r.job, 0x47), 0u);     // two bytes a pixel
        for (size_t w = 0x4C; w <= 0x58; w += 4) EXPECT_EQ(at<uint32_t>(r.job, w), 0u) << w;
        // The job must point at this very record. Addresses are compared as 32-bit words, since
        // the layout gives pointers four bytes.
        EXPECT_EQ(at<uint32_t>(r.job, 0x5C), uint32_t(uintptr_t(r.proc)));
        // The processing parameters.
        EXPECT_EQ(at<uint16_t>(r.proc, 0x08), 15u);
        EXPECT_EQ(at<uint16_t>(r.proc, 0x0A), 0xFFFFu);
        EXPECT_EQ(at<uint8_t>(r.proc, 0x0F), 6u);
        EXPECT_EQ(at<uint8_t>(r.proc, 0x10), 1u);    // the IPIPE bypassed
        // Four consecutive pointers, 0x7C to 0x88, read as 32-bit words; the checks ask that they
        // be set, not which tables they name.
        const uint32_t t0 = at<uint32_t>(r.proc, 0x7C), t1 = at<uint32_t>(r.proc, 0x80), t2 = at<uint32_t>(r.proc, 0x84),
                       t3 = at<uint32_t>(r.proc, 0x88);
        EXPECT_NE(t0, 0u);
        EXPECT_NE(t1, 0u);
        EXPECT_EQ(t1, t2);                           // the second table twice
        EXPECT_NE(t3, 0u);
        const auto* p1 = reinterpret_cast<const uint8_t*>(uintptr_t(at<uint32_t>(r.proc, 0x8C)));
        const auto* p2 = reinterpret_cast<const uint8_t*>(uintptr_t(at<uint32_t>(r.proc, 0x90)));
        // ASSERT rather than EXPECT, because the following lines read through these pointers and
        // the test must stop if one is null.
        ASSERT_NE(p1, nullptr);
        ASSERT_NE(p2, nullptr);
        EXPECT_EQ(p1[0], 0x16);
        EXPECT_EQ(p1[1], 0x15);
        EXPECT_EQ(p2[0], 0x0F);
        EXPECT_EQ(p2[1], 0x0E);
    }
}

// Pairs an exact multiple of 32 with widths that need rounding: 321 ARGB pixels are 1284 bytes,
// which become 1312.
TEST(OmxIspJob, LineOffsetsAndTiledViews) {
    EXPECT_EQ(OMX_ISP_LineOffset(OMX_ISP_FMT_NV12, 640), 640u);
    EXPECT_EQ(OMX_ISP_LineOffset(OMX_ISP_FMT_NV12, 650), 672u);
    EXPECT_EQ(OMX_ISP_LineOffset(OMX_ISP_FMT_CBYCRY, 100), 224u);
    EXPECT_EQ(OMX_ISP_LineOffset(OMX_ISP_FMT_RGB565, 320), 640u);
    EXPECT_EQ(OMX_ISP_LineOffset(OMX_ISP_FMT_ARGB, 321), 1312u);
    // The first two addresses lie just outside the window, one below its start and one at its
    // excluded end.
    for (uint32_t a : {0x5FFFFFFFu, 0x78000000u, 0x7FFFFFFFu, 0x80000000u})
        EXPECT_FALSE(OMX_ISP_IsTiled2D(reinterpret_cast<void*>(uintptr_t(a)))) << std::hex << a;
    for (uint32_t a : {0x60000000u, 0x68000000u, 0x70000000u, 0x77FFFFFFu})
        EXPECT_TRUE(OMX_ISP_IsTiled2D(reinterpret_cast<void*>(uintptr_t(a)))) << std::hex << a;
}

// Statuses are written as numbers, so a changed MSP constant shows up as well as a changed
// mapping. The last two rows have no case of their own and must fall to the default.
TEST(OmxIspJob, MspStatusesToOpenMaxErrors) {
    const struct {
        MSP_ERROR_TYPE st;
        OMX_ERRORTYPE e;
    } table[] = {
        {0, OMX_ErrorNone},
        {2, OMX_ErrorUndefined},
        {1281, OMX_ErrorNotReady},
        {770, OMX_ErrorInsufficientResources},
        {513, OMX_ErrorUnsupportedSetting},
        {769, OMX_ErrorBadParameter},
        {514, OMX_ErrorUndefined},
        {1025, OMX_ErrorUnsupportedSetting},
        {1026, OMX_ErrorHardware},
        {1282, OMX_ErrorUndefined},
        {0xFFFFFFFFu, OMX_ErrorUndefined},
    };
    for (const auto& t : table) EXPECT_EQ(OMX_ISP_MspToOmx(t.st), t.e) << t.st;
    // The numeric values of three OpenMAX errors are pinned too, because the table above compares
    // names and would not notice a different enumeration.
    EXPECT_EQ(uint32_t(OMX_ErrorHardware), 0x80001009u);
    EXPECT_EQ(uint32_t(OMX_ErrorNotReady), 0x80001010u);
    EXPECT_EQ(uint32_t(OMX_ErrorUnsupportedSetting), 0x80001019u);
}

// What both components' inits refuse of the handle they are given: a
// version other than 1.1 first, then a size other than the record's.
TEST(OmxIspJob, ComponentHandleCheck) {
    // The last case is wrong in both version and size and expects the version error, which fixes
    // the order of the two checks.
    struct Case {
        uint8_t major, minor;
        uint32_t size;
        OMX_ERRORTYPE expected;
    } cases[] = {
        {1, 1, sizeof(OMX_COMPONENTTYPE), OMX_ErrorNone},
        {1, 2, sizeof(OMX_COMPONENTTYPE), OMX_ErrorVersionMismatch},
        {2, 1, sizeof(OMX_COMPONENTTYPE), OMX_ErrorVersionMismatch},
        {1, 1, sizeof(OMX_COMPONENTTYPE) - 4, OMX_ErrorBadParameter},
        {1, 0, 0, OMX_ErrorVersionMismatch},
    };
    for (const Case& c : cases) {
        OMX_COMPONENTTYPE h{};
        h.nSize = c.size;
        h.nVersion.s.nVersionMajor = c.major;
        h.nVersion.s.nVersionMinor = c.minor;
        // The version bytes are cast to int so that a failure message prints numbers instead of
        // characters.
        EXPECT_EQ(OMX_ISP_CheckComponentHandle(&h), c.expected) << int(c.major) << "." << int(c.minor) << " " << c.size;
    }
}

}  // namespace
