// The camera's configuration tree and its derived region SYS_CONFIG.
//
// The tree is one flat block of 13584 bytes, copied whole between working
// trees, snapshots and published configurations: the root's node header,
// the configuration region (values of the configuration indexes), the
// parameter region (values of the parameter indexes), then SYS_CONFIG, the
// settings that the use cases, pipe nodes and providers read, written by
// the derived setters from what the host set. Every node begins with a
// CONF_NODE_HEADER {change counter, distance back to its parent}; nodes nest
// by position only. Positions here are byte offsets from the start of
// SYS_CONFIG (its own node header at 0).
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// ---- the whole tree -----------------------------------------------------------------

#define CAM_CONFIG_TREE_SIZE 13584u
#define CAM_CONFIG_REGION_OFFSET 8u      // configuration region: its node header
#define CAM_CONFIG_REGION_SIZE 3604u
#define CAM_PARAM_REGION_OFFSET 3612u    // parameter region: its node header
#define CAM_PARAM_REGION_SIZE 2396u
#define SYS_CONFIG_OFFSET 6008u          // derived region: its node header
#define SYS_CONFIG_SIZE 7576u
static_assert(CAM_CONFIG_REGION_OFFSET + CAM_CONFIG_REGION_SIZE == CAM_PARAM_REGION_OFFSET &&
                  CAM_PARAM_REGION_OFFSET + CAM_PARAM_REGION_SIZE == SYS_CONFIG_OFFSET &&
                  SYS_CONFIG_OFFSET + SYS_CONFIG_SIZE == CAM_CONFIG_TREE_SIZE,
              "the regions fill the tree after the root's header");

// The derived region as its readers see it: bytes at the positions below.
typedef struct SYS_CONFIG {
    uint8_t aBytes[SYS_CONFIG_SIZE];
} SYS_CONFIG;
static_assert(sizeof(SYS_CONFIG) == 7576, "SYS_CONFIG is 7576 bytes");

// ---- its nodes ----------------------------------------------------------------------
//
// Seven children of the region's head, in order; indentation shows nesting.
enum SYS_CONFIG_NODE {
    SYS_CONFIG_NODE_HEAD = 0x0000,
    // 1: the port-2 (preview) output
    SYS_CONFIG_NODE_PORT2 = 0x0008,
    SYS_CONFIG_NODE_PORT2_OUTPUT = 0x0010,
    SYS_CONFIG_NODE_PORT2_OUTPUT_EXTRA = 0x002C,
    SYS_CONFIG_NODE_PORT2_EXTRA = 0x0058,
    // 2: the port-5 (image) output and the capture
    SYS_CONFIG_NODE_PORT5 = 0x0064,
    SYS_CONFIG_NODE_PORT5_IMAGE = 0x006C,
    SYS_CONFIG_NODE_PORT5_CAPTURE = 0x00B4,
    SYS_CONFIG_NODE_PORT5_BLOCK_A = 0x00D0,
    SYS_CONFIG_NODE_PORT5_BLOCK_B = 0x0610,
    SYS_CONFIG_NODE_PORT5_SETUP = 0x0B50,
    SYS_CONFIG_NODE_CAPTURE_CONTROLS = 0x0C00,
    // 3: the port-3 (thumbnail) output
    SYS_CONFIG_NODE_PORT3 = 0x0C24,
    SYS_CONFIG_NODE_PORT3_OUTPUT = 0x0C2C,
    SYS_CONFIG_NODE_PORT3_QUALITY = 0x0C74,
    SYS_CONFIG_NODE_PORT3_EXTRA = 0x0C88,
    // 4 and 5: pipe settings
    SYS_CONFIG_NODE_PIPE_A = 0x0CA0,
    SYS_CONFIG_NODE_PIPE_A_MAIN = 0x0CA8,
    SYS_CONFIG_NODE_PIPE_A_MAIN_EXTRA = 0x0E00,
    SYS_CONFIG_NODE_PIPE_A_EXTRA = 0x0F50,
    SYS_CONFIG_NODE_PIPE_B = 0x1200,
    SYS_CONFIG_NODE_PIPE_B_MAIN = 0x1208,
    SYS_CONFIG_NODE_PIPE_B_MAIN_EXTRA = 0x1210,
    // 6: 3A, five leaves
    SYS_CONFIG_NODE_3A = 0x1760,
    SYS_CONFIG_NODE_EXPOSURE = 0x1768,
    SYS_CONFIG_NODE_WHITE_BALANCE = 0x17A4,
    SYS_CONFIG_NODE_FOCUS = 0x17B4,
    SYS_CONFIG_NODE_IMAGE_ADJUST = 0x17E0,
    SYS_CONFIG_NODE_FLASH = 0x1818,
    // 7: system
    SYS_CONFIG_NODE_SYSTEM = 0x1824,
    SYS_CONFIG_NODE_DIGITAL_ZOOM = 0x182C,
    SYS_CONFIG_NODE_OPTICAL_ZOOM = 0x184C,
    SYS_CONFIG_NODE_SLOTS = 0x1868,  // five slots, each with one sub-node
    SYS_CONFIG_NODE_SLOT0 = 0x1874,
    SYS_CONFIG_NODE_SLOT0_DATA = 0x187C,
    SYS_CONFIG_NODE_SLOT1 = 0x18A8,
    SYS_CONFIG_NODE_SLOT1_DATA = 0x18B0,
    SYS_CONFIG_NODE_SLOT2 = 0x18DC,
    SYS_CONFIG_NODE_SLOT2_DATA = 0x18E4,
    SYS_CONFIG_NODE_SLOT3 = 0x1910,
    SYS_CONFIG_NODE_SLOT3_DATA = 0x1918,
    SYS_CONFIG_NODE_SLOT4 = 0x1944,
    SYS_CONFIG_NODE_SLOT4_DATA = 0x194C,
    SYS_CONFIG_NODE_REGION_A = 0x1978,
    SYS_CONFIG_NODE_REGION_A_WINDOW = 0x198C,
    SYS_CONFIG_NODE_REGION_B = 0x19AC,
    SYS_CONFIG_NODE_REGION_B_WINDOW = 0x19C0,
    SYS_CONFIG_NODE_SYSTEM_EXTRA = 0x19E0,
    SYS_CONFIG_NODE_SYSTEM_SETTINGS = 0x19F8,
    SYS_CONFIG_NODE_SYSTEM_LEAF_A = 0x1CB4,
    SYS_CONFIG_NODE_SYSTEM_LEAF_B = 0x1CC8,
    SYS_CONFIG_NODE_TUNING_BUFFER = 0x1CE0,
    SYS_CONFIG_NODE_SYSTEM_LEAF_C = 0x1D00,
    SYS_CONFIG_NODE_SYSTEM_LEAF_D = 0x1D30,
    SYS_CONFIG_NODE_SYSTEM_LEAF_E = 0x1D60,
};

// The node ownership table: 160 words inside the system-settings node.
#define SYS_CONFIG_OWNERSHIP_TABLE 0x1A34u
#define SYS_CONFIG_OWNERSHIP_WORDS 160u

// One node: its position and its parent's (SYS_CONFIG_PARENT_ROOT for the
// region's head, whose parent is the tree's root).
#define SYS_CONFIG_PARENT_ROOT 0xFFFFFFFFu
typedef struct SYS_CONFIG_NODE_DESC {
    uint32_t nOffset;
    uint32_t nParent;
} SYS_CONFIG_NODE_DESC;

// Every node of SYS_CONFIG, parents before their children, in position order.
#define SYS_CONFIG_NODE_COUNT 55u
extern const SYS_CONFIG_NODE_DESC SYS_CONFIG_NODES[SYS_CONFIG_NODE_COUNT];

// Writes the header of every node of SYS_CONFIG in the tree at pRoot (the
// root's node header): counter 1 and the distance back to its parent.
void SYS_CONFIG_LayNodes(uint8_t* pRoot);

}  // extern "C"

// ---- fields that the rows of the index tables read ------------------------------------

extern "C" {
#define SYS_CONFIG_PORT2_OUTPUT_WIDTH 0x001Cu    // word: the port-2 output width
#define SYS_CONFIG_PORT2_OUTPUT_HEIGHT 0x0020u   // word: its height
#define SYS_CONFIG_PORT2_ROTATION_CODE 0x0048u   // byte: 4 to 7 turn by a quarter
#define SYS_CONFIG_CALLBACK_FOCUS_STATUS 0x1A1Bu // byte: report focus-status changes
#define SYS_CONFIG_CALLBACK_VENDOR 0x1A1Cu       // byte: report changes of the second index
}

// ---- fields that the extra-data record writers read (omx_cam_extradata.h) -------------
//
// Kept in a block of their own; where a field is also named above, the
// value is the same position.
extern "C" {
#define SYS_CONFIG_EXTRADATA_CROP_LEFT 0x0038u    // word: the crop window's x offset
#define SYS_CONFIG_EXTRADATA_CROP_TOP 0x003Cu     // word: its y offset
#define SYS_CONFIG_EXTRADATA_CROP_WIDTH 0x0040u   // word: its width
#define SYS_CONFIG_EXTRADATA_CROP_HEIGHT 0x0044u  // word: its height
#define SYS_CONFIG_EXTRADATA_QFACTOR 0x00C0u      // word: port 5's quality factor
#define SYS_CONFIG_EXTRADATA_IMAGE_SIZE 0x00C4u   // word: port 5's coded-image buffer size
#define SYS_CONFIG_EXTRADATA_TYPE_MASK 0x1A14u    // word: bit k enables extra-data type 0x7F000001 + k
}
