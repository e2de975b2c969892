// Golden layouts of the framework's records: the data-I/O object's slot
// order, the platform-private record of a header, the header copy, the
// memory plug-in object and the tiled block descriptor (a wire layout).
#include <gtest/gtest.h>

#include <cstddef>

#include "memplugin.h"
#include "memplugin_memmgr.h"
#include "omx_base.h"
#include "omx_base_dio_plugin.h"

namespace {

// One row of the layout table: the measured offset sits beside the expected one, so a single loop
// can compare them all and name the member that moved.
struct Field {
    const char* name;
    size_t offset, expected;
};
// Expands to one braced Field initializer in member order. The stringized type and member join
// into one literal, so a mismatch prints as, for example, OMX_DIO_Object.open.
#define FIELD(T, m, off) {#T "." #m, offsetof(T, m), off}

TEST(FrameworkLayout, Records) {
    const Field f[] = {
        // pDIOPrivate, then open, close, queue, dequeue, send, cancel, dup,
        // control, util, getcount, deinit, then bOpened.
        FIELD(OMX_DIO_Object, pDIOPrivate, 0),
        FIELD(OMX_DIO_Object, open, 4),
        FIELD(OMX_DIO_Object, close, 8),
        FIELD(OMX_DIO_Object, queue, 12),
        FIELD(OMX_DIO_Object, dequeue, 16),
        FIELD(OMX_DIO_Object, send, 20),
        FIELD(OMX_DIO_Object, cancel, 24),
        FIELD(OMX_DIO_Object, dup, 28),
        FIELD(OMX_DIO_Object, control, 32),
        FIELD(OMX_DIO_Object, util, 36),
        FIELD(OMX_DIO_Object, getcount, 40),
        FIELD(OMX_DIO_Object, deinit, 44),
        FIELD(OMX_DIO_Object, bOpened, 48),
        FIELD(OMX_VK_PLATFORMPRIVATE, pBufHeader, 4),
        FIELD(OMX_VK_PLATFORMPRIVATE, bInputAccessFlag, 8),
        FIELD(OMX_VK_PLATFORMPRIVATE, bOutputAccessFlag, 12),
        FIELD(OMX_VK_PLATFORMPRIVATE, pMetaDataBuffer, 16),
        FIELD(OMX_VK_PLATFORMPRIVATE, nMetaDataSize, 20),
        FIELD(OMX_VK_PLATFORMPRIVATE, pUVBuffer, 24),
        FIELD(OMX_DIO_HeaderCopy, nAttrMask, 80),
        FIELD(OMX_DIO_HeaderCopy, aAttrValues, 84),
        FIELD(OMX_DIO_OpenParams, nBufferSize, 8),
        FIELD(MEMPLUGIN_OBJECT, Configure, 4),
        FIELD(MEMPLUGIN_OBJECT, Unconfigure, 8),
        FIELD(MEMPLUGIN_OBJECT, Alloc, 12),
        FIELD(MEMPLUGIN_OBJECT, Free, 16),
        FIELD(MEMPLUGIN_OBJECT, DeInit, 20),
        FIELD(MemMgr_BlockDesc, pixelFormat, 0),
        FIELD(MemMgr_BlockDesc, dim.area.width, 4),
        FIELD(MemMgr_BlockDesc, dim.area.height, 6),
        FIELD(MemMgr_BlockDesc, dim.len, 4),
        FIELD(MemMgr_BlockDesc, stride, 8),
        FIELD(MemMgr_BlockDesc, hostWord, 12),
        FIELD(MemMgr_BlockDesc, reserved, 16),
        FIELD(OMX_VK_CONFIG_REFCOUNTNOTIFY, bOnRefIncrement, 12),
        FIELD(OMX_VK_CONFIG_REFCOUNTNOTIFY, nRefCountTrigger, 20),
        FIELD(OMX_BASE_BufPreAnnounce, bEnabled, 12),
        FIELD(OMX_BASE_CmdMsg, pCmdData, 8),
    };
    for (const auto& x : f) EXPECT_EQ(x.offset, x.expected) << x.name;
    // Sizes catch what offsets cannot, such as a member added after the last one checked:
    // pUVBuffer starts at 24, yet the record must span 32 bytes.
    EXPECT_EQ(sizeof(OMX_VK_PLATFORMPRIVATE), 32u);
    EXPECT_EQ(sizeof(MemMgr_BlockDesc), 20u);
    EXPECT_EQ(sizeof(OMX_VK_CONFIG_REFCOUNTNOTIFY), 24u);
    EXPECT_EQ(sizeof(OMX_VK_CONFIG_CHANNELNAME), 16u);
    EXPECT_EQ(sizeof(OMX_BASE_BufPreAnnounce), 16u);
    EXPECT_EQ(sizeof(OMX_BASE_CmdMsg), 12u);
    EXPECT_EQ(sizeof(OMX_DIO_OpenParams), 12u);
}

// Pins both the row order and the end marker of each table. The markers differ: the data-I/O
// registry ends with a null channel type, the memory registry with an empty name.
TEST(FrameworkLayout, TablesInTheirOrder) {
    const char* dio[] = {"OMX.DIO.NONTUNNEL", "OMX.DIO.STDTUNNEL", "OMX.DIO.PTFRAMEQ"};
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(OMX_DIO_Registry[i].cChannelType, dio[i]);
    EXPECT_EQ(OMX_DIO_Registry[3].cChannelType, nullptr);
    const char* mem[] = {"MempluginDefaultMemory", "Memplugin2DMemory", "Memplugin1DContiguousMemory"};
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(MemPlugin_Registry[i].cName, mem[i]);
    EXPECT_EQ(MemPlugin_Registry[3].cName[0], '\0');
    // Columns are type, data size and variable-size flag. Type 1 has 8 bytes because its slot
    // holds a 4-byte data pointer followed by a 4-byte length, not the data itself.
    const OMX_DIO_AttrType rows[] = {{1, 8, 1},          {0x7F000002, 0x3000, 0}, {0x7F000012, 8, 0},
                                     {0x7F000013, 24, 0}, {0x7F000014, 24, 0},     {0x7F000015, 24, 0},
                                     {0x7F000016, 24, 0}, {0x7F000017, 8, 0},      {0x7F000018, 8, 0}};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(OMX_DIO_AttrTypeTable[i].eType, rows[i].eType) << i;
        EXPECT_EQ(OMX_DIO_AttrTypeTable[i].nDataSize, rows[i].nDataSize) << i;
        EXPECT_EQ(OMX_DIO_AttrTypeTable[i].bVariableSize, rows[i].bVariableSize) << i;
        // The look-up returns the row's index, so reordering the table changes its results too.
        EXPECT_EQ(OMX_DIO_FindAttrType(rows[i].eType), i);
    }
    EXPECT_EQ(OMX_DIO_AttrTypeTable[9].eType, 0u);
    // One past the highest listed type, 0x7F000018, so the search must run to the zero row and
    // report -1.
    EXPECT_EQ(OMX_DIO_FindAttrType(0x7F000019), -1);
}

}  // namespace
