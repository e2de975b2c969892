// The camera's configuration tree and its derived region SYS_CONFIG.
//
// The tree is one flat block of 13628 bytes, copied whole between working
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

#define CAM_CONFIG_TREE_SIZE 13628u
#define CAM_CONFIG_REGION_OFFSET 8u      // configuration region: its node header
#define CAM_CONFIG_REGION_SIZE 3648u
#define CAM_PARAM_REGION_OFFSET 3656u    // parameter region: its node header
#define CAM_PARAM_REGION_SIZE 2396u
#define SYS_CONFIG_OFFSET 6052u          // derived region: its node header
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
    SYS_CONFIG_NODE_PORT5_CAPTURE = 0x00B4,  // its fields, then the EXIF override record to 0x0B50
    SYS_CONFIG_NODE_PORT5_SETUP = 0x0B50,    // the bracketing group
    SYS_CONFIG_NODE_PORT5_BLOCK_A = 0x0BA0,
    SYS_CONFIG_NODE_PORT5_BLOCK_B = 0x0BD0,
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

// ---- its fields, by position ------------------------------------------------------------
//
// What the derived setters write (and where the readers find it). Widths:
// byte (8 bits), half (16 bits), word (32 bits). Codes: rotation codes 0 to
// 7 (4 to 7 turn the picture by a quarter, so width and height swap), frame
// format codes of the buffer manager.
//
// | position        | width    | field                                       | node   |
// |-----------------|----------|---------------------------------------------|--------|
// | 0x0018          | byte     | port-2 frame format code                    | 0x0010 |
// | 0x001C, 0x0020  | word     | port-2 output width, height                 | 0x0010 |
// | 0x0024, 0x0028  | word     | port-2 output width, height (second copy)   | 0x0010 |
// | 0x0038..0x0044  | 4 words  | port-2 output crop {x, y, width, height};   | 0x0010 |
// |                 |          | all 0 for the whole picture                 |        |
// | 0x0048          | byte     | port-2 rotation code                        | 0x0010 |
// | 0x004C          | word     | port frame rate (Q16 frames per second)     | 0x19F8 |
// | 0x0050          | byte     | port-2 frame packing (0, 1 or 2)            | 0x0010 |
// | 0x0054          | word     | port-2 frame packing value                  | 0x0010 |
// | 0x0074          | byte     | port-5 frame format code (24: compressed)   | 0x006C |
// | 0x0078, 0x007C  | word     | port-5 width, height                        | 0x006C |
// | 0x0080, 0x0084  | word     | port-5 width, height (second copy)          | 0x006C |
// | 0x0088          | byte     | EXIF header (port 5 coded as EXIF), else    | 0x006C |
// |                 |          | JFIF                                        |        |
// | 0x008A          | byte     | view mode (the camera mode; 8 stereo)       | 0x19F8 |
// | 0x008B          | byte     | view layout (port-2 frame packing code)     | 0x006C |
// | 0x0090, 0x0094  | word     | main image's EXIF width, length (port 5's   | 0x006C |
// |                 |          | frame, turned for a quarter-turn code)      |        |
// | 0x0098, 0x009C  | word     | thumbnail's EXIF width, length (port 3's,   | 0x006C |
// |                 |          | turned likewise)                            |        |
// | 0x00A0          | word     | exposure time (us; 0 automatic)             | 0x006C |
// | 0x00A4          | byte     | port-5 rotation code                        | 0x006C |
// | 0x00BC          | byte     | port-5 mode (0x7F000042 halved)             | 0x006C |
// | 0x00C0          | word     | port-5 quality factor                       | 0x00B4 |
// | 0x00C4          | word     | port-5 compressed buffer size               | 0x00B4 |
// | 0x00C8          | byte     | capture switch (0x7F000044)                 | 0x00B4 |
// | 0x00CC          | word     | capture value (0x7F000044)                  | 0x00B4 |
// | 0x00D0..0x0B4F  | 2688     | main-image EXIF override (JPEG_EXIF_PARAMS) | 0x00B4 |
// | 0x0B58          | byte     | bracketing mode (0 off, 1 to 6)             | 0x0B50 |
// | 0x0B64          | word     | last bracket number                         | 0x0B50 |
// | 0x0B68..0x0B8F  | 10 words | bracket EV offsets (16.16 EV)               | 0x0B50 |
// | 0x0C09          | byte     | capture mode (0x7F000053)                   | 0x0C00 |
// | 0x0C0A          | byte     | capture switch (0x7F00004E)                 | 0x0C00 |
// | 0x0C0B          | byte     | capture switch (0x7F000052)                 | 0x0C00 |
// | 0x0C0C          | byte     | stabilisation off                           | 0x0C00 |
// | 0x0C0D          | byte     | motion-triggered capture (0x7F000068)       | 0x0C00 |
// | 0x0C0E          | byte     | capture settings mode (0x7F000060)          | 0x0C00 |
// | 0x0C10..0x0C20  | 5 words  | capture settings (0x7F000060)               | 0x0C00 |
// | 0x0C34          | byte     | port-3 frame format code (24: compressed)   | 0x0C2C |
// | 0x0C38, 0x0C3C  | word     | port-3 width, height                        | 0x0C2C |
// | 0x0C40, 0x0C44  | word     | port-3 width, height (second copy)          | 0x0C2C |
// | 0x0C80, 0x0C84  | word     | port-3 quality, size limit                  | 0x0C74 |
// | 0x0CB0..0x0CB5  | 6 bytes  | imaging stages (0x7F000071): GBCE, GLBCE,   | 0x0CA8 |
// |                 |          | noise filter mode, LDC, CAC, video NF       |        |
// | 0x1770          | byte     | exposure mode                               | 0x1768 |
// | 0x1771          | byte     | exposure flag                               | 0x1768 |
// | 0x1772          | byte     | metering (1 spot, 0 other)                  | 0x1768 |
// | 0x1773          | byte     | exposure extra (chosen here)                | 0x1768 |
// | 0x1774          | word     | EV compensation (16.16, signed)             | 0x1768 |
// | 0x1778          | word     | sensitivity (ISO, 0 automatic)              | 0x1768 |
// | 0x177C          | word     | gain (chosen here)                          | 0x1768 |
// | 0x1780          | word     | exposure time (ms, 0 automatic)             | 0x1768 |
// | 0x1784          | word     | luminance target (chosen here)              | 0x1768 |
// | 0x1788          | word     | second camera's exposure time (chosen here) | 0x1768 |
// | 0x178C          | word     | focus request number (chosen here)          | 0x1768 |
// | 0x1790          | word     | aperture (0 automatic)                      | 0x1768 |
// | 0x1794, 0x1795  | byte     | exposure flags of 0x7F000066, 0x7F000067    | 0x1760 |
// | 0x1796          | half     | second camera's sensitivity (chosen here)   | 0x1768 |
// | 0x1798          | word     | exposure speed (shutter of 0x7F000061)      | 0x1768 |
// | 0x179C          | word     | exposure sensitivity (of 0x7F000061)        | 0x1768 |
// | 0x17A0          | word     | exposure aperture switch (of 0x7F000061)    | 0x1768 |
// | 0x17AC          | byte     | white-balance mode                          | 0x17A4 |
// | 0x17AD          | byte     | white-balance flag                          | 0x17A4 |
// | 0x17AE, 0x17AF  | byte     | white-balance flags of 0x66, 0x67           | 0x1760 |
// | 0x17B0          | word     | colour temperature                          | 0x17A4 |
// | 0x17BC          | byte     | focus command (1 set, 2 not understood)     | 0x17B4 |
// | 0x17BD          | byte     | focus mode                                  | 0x17B4 |
// | 0x17C0          | word     | focus regions (bits 0 to 8)                 | none   |
// | 0x17C4          | byte     | focus region mode                           | 0x17B4 |
// | 0x17C8..0x17D4  | 4 words  | focus region                                | none   |
// | 0x17D8          | word     | focus steps                                 | 0x17B4 |
// | 0x17DC          | byte     | focus flag                                  | 0x17B4 |
// | 0x17DD, 0x17DE  | byte     | focus extra A and B (0x66, 0x67)            | 0x1760 |
// | 0x17E8          | byte     | flicker (0, 1, 50 or 60)                    | 0x17E0 |
// | 0x17E9          | byte     | image mode code                             | 0x17E0 |
// | 0x17EA          | byte     | image mode set (1)                          | 0x17E0 |
// | 0x17EB          | byte     | image filter code                           | 0x17E0 |
// | 0x17F0          | word     | image level                                 | 0x17E0 |
// | 0x17F4          | word     | saturation                                  | 0x17E0 |
// | 0x17F8          | word     | brightness                                  | 0x17E0 |
// | 0x17FC          | word     | contrast                                    | 0x17E0 |
// | 0x1820..0x1822  | byte     | flash mode, flash switches (0x2B, 0x27)     | 0x1818 |
// | 0x1834..0x1840  | 4 words  | digital zoom {x, y, 0, 0}                   | 0x182C |
// | 0x1854..0x1860  | 4 words  | optical zoom {x, y, 0, 0}                   | 0x184C |
// | 0x1864          | word     | zoom value                                  | 0x184C |
// | 0x1980..0x19AB  | record   | region (0x7F00003A; its bytes 12 to 19 are  | 0x198C |
// |                 |          | node 0x198C's header)                       |        |
// | 0x19B4..0x19DC  | record   | region (0x7F000049)                         | 0x19C0 |
// | 0x1A05          | byte     | selected-sensor code (0 none, 1, 2, 3 both) | 0x19F8 |
// | 0x1A10          | word     | port-2 stride                               | 0x19F8 |
// | 0x1A14          | word     | extra-data type mask                        | 0x19F8 |
// | 0x1A18..0x1A1F  | byte     | system switches, callback flags, mode       | 0x19F8 |
// | 0x1A20          | byte     | capturing                                   | 0x0C00 |
// | 0x1A21, 0x1A22  | byte     | system modes (0x6C, 0x6B)                   | 0x19F8 |
// | 0x1A24, 0x1A28  | word     | variable frame rate minimum, maximum (Q16)  | 0x19F8 |
// | 0x1CE8, 0x1CEC  | word     | tuning-database buffer size, address        | 0x1CE0 |
//
// The 3A group (CAM_3A_CONFIG of the 3A node) is 0x1760 to 0x17DF; the
// bracketing group is node 0x0B50.

extern "C" {
// port 2 output (node 0x0010)
#define SYS_CONFIG_PORT2_FRAME_FORMAT 0x0018u
#define SYS_CONFIG_PORT2_OUTPUT_WIDTH 0x001Cu    // word: the port-2 output width
#define SYS_CONFIG_PORT2_OUTPUT_HEIGHT 0x0020u   // word: its height
#define SYS_CONFIG_PORT2_OUTPUT_WIDTH2 0x0024u
#define SYS_CONFIG_PORT2_OUTPUT_HEIGHT2 0x0028u
#define SYS_CONFIG_PORT2_CROP_LEFT 0x0038u       // word: the output crop's x offset (0: whole picture)
#define SYS_CONFIG_PORT2_CROP_TOP 0x003Cu        // word: its y offset
#define SYS_CONFIG_PORT2_CROP_WIDTH 0x0040u      // word: its width (0: whole picture)
#define SYS_CONFIG_PORT2_CROP_HEIGHT 0x0044u     // word: its height
#define SYS_CONFIG_PORT2_ROTATION_CODE 0x0048u   // byte: 4 to 7 turn by a quarter
#define SYS_CONFIG_PORT_FRAME_RATE 0x004Cu       // word: Q16
#define SYS_CONFIG_PORT2_FRAME_PACKING 0x0050u
#define SYS_CONFIG_PORT2_FRAME_PACKING_VALUE 0x0054u
// port 5 image and capture settings (nodes 0x006C, 0x00B4)
#define SYS_CONFIG_PORT5_FRAME_FORMAT 0x0074u
#define SYS_CONFIG_PORT5_WIDTH 0x0078u
#define SYS_CONFIG_PORT5_HEIGHT 0x007Cu
#define SYS_CONFIG_PORT5_WIDTH2 0x0080u
#define SYS_CONFIG_PORT5_HEIGHT2 0x0084u
// the image-capture settings of the JPEG nodes (node 0x006C's free bytes)
#define SYS_CONFIG_JPEG_EXIF_ON 0x0088u          // byte: 1 EXIF APP1 header, 0 JFIF APP0
#define SYS_CONFIG_JPEG_RESTART_ON 0x0089u       // byte: restart markers (no index sets it: 0)
#define SYS_CONFIG_JPEG_VIEW_MODE 0x008Au        // byte: the camera mode
#define SYS_CONFIG_JPEG_VIEW_LAYOUT 0x008Bu      // byte: port 2's frame packing code
#define SYS_CONFIG_JPEG_RESTART_INTERVAL 0x008Cu // word
#define SYS_CONFIG_JPEG_EXIF_WIDTH 0x0090u       // word
#define SYS_CONFIG_JPEG_EXIF_LENGTH 0x0094u      // word
#define SYS_CONFIG_JPEG_THUMB_EXIF_WIDTH 0x0098u // word
#define SYS_CONFIG_JPEG_THUMB_EXIF_LENGTH 0x009Cu  // word
#define SYS_CONFIG_JPEG_EXPOSURE_US 0x00A0u      // word: the manual exposure time in us, 0 automatic
#define SYS_CONFIG_PORT5_ROTATION_CODE 0x00A4u
#define SYS_CONFIG_PORT5_MODE 0x00BCu
#define SYS_CONFIG_PORT5_QUALITY 0x00C0u
#define SYS_CONFIG_PORT5_BUFFER_SIZE 0x00C4u
#define SYS_CONFIG_CAPTURE_SWITCH44 0x00C8u
#define SYS_CONFIG_CAPTURE_VALUE44 0x00CCu
#define SYS_CONFIG_PORT5_EXIF_TAGS 0x00D0u       // JPEG_EXIF_PARAMS, to 0x0B4F
#define SYS_CONFIG_PORT5_EXIF_TAGS_END 0x0B50u
// bracketing (node 0x0B50)
#define SYS_CONFIG_BRACKET_MODE 0x0B58u
#define SYS_CONFIG_BRACKET_LAST 0x0B64u
#define SYS_CONFIG_BRACKET_EV_OFFSETS 0x0B68u    // ten words
#define SYS_CONFIG_BRACKET_COUNT 10u
// capture controls (node 0x0C00)
#define SYS_CONFIG_CAPTURE_MODE53 0x0C09u
#define SYS_CONFIG_CAPTURE_SWITCH4E 0x0C0Au
#define SYS_CONFIG_CAPTURE_SWITCH52 0x0C0Bu
#define SYS_CONFIG_STABILISATION_OFF 0x0C0Cu
#define SYS_CONFIG_CAPTURE_SWITCH68 0x0C0Du       // motion-triggered capture
#define SYS_CONFIG_CAPTURE_SETTINGS_MODE 0x0C0Eu
#define SYS_CONFIG_CAPTURE_SETTINGS 0x0C10u      // five words
// port 3 (nodes 0x0C2C, 0x0C74)
#define SYS_CONFIG_PORT3_FRAME_FORMAT 0x0C34u
#define SYS_CONFIG_PORT3_WIDTH 0x0C38u
#define SYS_CONFIG_PORT3_HEIGHT 0x0C3Cu
#define SYS_CONFIG_PORT3_WIDTH2 0x0C40u
#define SYS_CONFIG_PORT3_HEIGHT2 0x0C44u
#define SYS_CONFIG_PORT3_QUALITY 0x0C80u
#define SYS_CONFIG_PORT3_SIZE_LIMIT 0x0C84u
// imaging stages of the pipes (node 0x0CA8): one byte each, in the order of
// OMX_VK_CONFIG_IMAGINGSTAGESTYPE
#define SYS_CONFIG_STAGE_GBCE 0x0CB0u
#define SYS_CONFIG_STAGE_GLBCE 0x0CB1u
#define SYS_CONFIG_STAGE_NSF 0x0CB2u             // 0 off, 1 on, 2 on with the built-in tuning
#define SYS_CONFIG_STAGE_LDC 0x0CB3u
#define SYS_CONFIG_STAGE_CAC 0x0CB4u
#define SYS_CONFIG_STAGE_VNF 0x0CB5u
// 3A (nodes 0x1760 to 0x17DF)
#define SYS_CONFIG_3A_EXPOSURE_MODE 0x1770u
#define SYS_CONFIG_3A_EXPOSURE_FLAG 0x1771u
#define SYS_CONFIG_3A_METERING 0x1772u
#define SYS_CONFIG_3A_EXPOSURE_EXTRA 0x1773u
#define SYS_CONFIG_3A_EV_COMPENSATION 0x1774u
#define SYS_CONFIG_3A_SENSITIVITY 0x1778u
#define SYS_CONFIG_3A_GAIN 0x177Cu
#define SYS_CONFIG_3A_EXPOSURE_TIME 0x1780u
#define SYS_CONFIG_3A_LUMINANCE_TARGET 0x1784u
#define SYS_CONFIG_3A_SECOND_EXPOSURE_TIME 0x1788u
#define SYS_CONFIG_3A_FOCUS_REQUEST_NUMBER 0x178Cu
#define SYS_CONFIG_3A_APERTURE 0x1790u
#define SYS_CONFIG_3A_EXPOSURE_FLAG66 0x1794u
#define SYS_CONFIG_3A_EXPOSURE_FLAG67 0x1795u
#define SYS_CONFIG_3A_SECOND_SENSITIVITY 0x1796u  // half
#define SYS_CONFIG_3A_EXPOSURE_SPEED 0x1798u
#define SYS_CONFIG_3A_EXPOSURE_SENSITIVITY 0x179Cu
#define SYS_CONFIG_3A_EXPOSURE_APERTURE 0x17A0u
#define SYS_CONFIG_3A_WB_MODE 0x17ACu
#define SYS_CONFIG_3A_WB_FLAG 0x17ADu
#define SYS_CONFIG_3A_WB_EXTRA 0x17AEu
#define SYS_CONFIG_3A_WB_FLAG67 0x17AFu
#define SYS_CONFIG_3A_COLOUR_TEMPERATURE 0x17B0u
#define SYS_CONFIG_3A_FOCUS_COMMAND 0x17BCu
#define SYS_CONFIG_3A_FOCUS_MODE 0x17BDu
#define SYS_CONFIG_3A_FOCUS_REGIONS 0x17C0u
#define SYS_CONFIG_3A_FOCUS_REGION_MODE 0x17C4u
#define SYS_CONFIG_3A_FOCUS_REGION 0x17C8u         // four words
#define SYS_CONFIG_3A_FOCUS_STEPS 0x17D8u
#define SYS_CONFIG_3A_FOCUS_FLAG 0x17DCu
#define SYS_CONFIG_3A_FOCUS_EXTRA_A 0x17DDu
#define SYS_CONFIG_3A_FOCUS_EXTRA_B 0x17DEu
// What the 3A node and provider read beside the 3A group (free bytes of
// nodes 0x17B4, 0x17E0): the mode byte (non-zero: the sensor timing is the
// pipe's, settings are only written), the face-region byte, the two AF
// option bytes of the hardware-settings query, the scene-preset request,
// the aspect-fitted window, the alternate crop with its change number and
// the hold word. The camera index is the selected-sensor code; the region
// of interest is the region record (its byte 0 the enable).
#define SYS_CONFIG_3A_MODE 0x17BEu
#define SYS_CONFIG_3A_FACE_REGIONS 0x17BFu
#define SYS_CONFIG_3A_AF_OPTION_A 0x17C5u
#define SYS_CONFIG_3A_AF_OPTION_B 0x17C6u
#define SYS_CONFIG_3A_SCENE_REQUEST 0x17DFu
#define SYS_CONFIG_3A_FIT_WIDTH 0x1800u          // word
#define SYS_CONFIG_3A_FIT_HEIGHT 0x1804u         // word
#define SYS_CONFIG_3A_ALT_CROP_NUMBER 0x1808u    // word
#define SYS_CONFIG_3A_ALT_CROP_WIDTH 0x180Cu     // word
#define SYS_CONFIG_3A_ALT_CROP_HEIGHT 0x1810u    // word
#define SYS_CONFIG_3A_HOLD 0x1814u               // word
#define SYS_CONFIG_3A_CAMERA_INDEX SYS_CONFIG_SELECTED_SENSOR
#define SYS_CONFIG_3A_ROI_ENABLE SYS_CONFIG_REGION_A
#define SYS_CONFIG_3A_ROI_RECT (SYS_CONFIG_REGION_A + 20u)  // four words {x, y, width, height}
// image adjustments (node 0x17E0)
#define SYS_CONFIG_FLICKER 0x17E8u
#define SYS_CONFIG_IMAGE_MODE 0x17E9u
#define SYS_CONFIG_IMAGE_MODE_SET 0x17EAu
#define SYS_CONFIG_IMAGE_FILTER 0x17EBu
#define SYS_CONFIG_IMAGE_LEVEL 0x17F0u
#define SYS_CONFIG_SATURATION 0x17F4u
#define SYS_CONFIG_BRIGHTNESS 0x17F8u
#define SYS_CONFIG_CONTRAST 0x17FCu
// flash (node 0x1818)
#define SYS_CONFIG_FLASH_MODE 0x1820u
#define SYS_CONFIG_FLASH_SWITCH2B 0x1821u
#define SYS_CONFIG_FLASH_SWITCH27 0x1822u
// zoom (nodes 0x182C, 0x184C)
#define SYS_CONFIG_DIGITAL_ZOOM 0x1834u            // four words
#define SYS_CONFIG_OPTICAL_ZOOM 0x1854u            // four words
#define SYS_CONFIG_ZOOM_VALUE 0x1864u
// regions (nodes 0x198C, 0x19C0)
#define SYS_CONFIG_REGION_A 0x1980u
#define SYS_CONFIG_REGION_B 0x19B4u
// system settings (node 0x19F8)
#define SYS_CONFIG_SELECTED_SENSOR 0x1A05u       // byte: 0 none, 1 primary, 2 secondary, 3 both
#define SYS_CONFIG_PORT2_STRIDE 0x1A10u
#define SYS_CONFIG_EXTRA_DATA_MASK 0x1A14u       // word: bit k for data item 0x7F000001 + k
#define SYS_CONFIG_SYSTEM_MODE4A 0x1A18u
#define SYS_CONFIG_SYSTEM_SWITCH4B 0x1A19u
#define SYS_CONFIG_SYSTEM_SWITCH4D 0x1A1Au
#define SYS_CONFIG_CALLBACK_FOCUS_STATUS 0x1A1Bu // byte: report focus-status changes
#define SYS_CONFIG_CALLBACK_VENDOR 0x1A1Cu       // byte: report changes of the second index
#define SYS_CONFIG_SYSTEM_SWITCH5A 0x1A1Eu
#define SYS_CONFIG_CAMERA_MODE 0x1A1Fu
#define SYS_CONFIG_CAPTURING 0x1A20u
#define SYS_CONFIG_SYSTEM_MODE6C 0x1A21u
#define SYS_CONFIG_SYSTEM_MODE6B 0x1A22u
#define SYS_CONFIG_VFR_MIN 0x1A24u
#define SYS_CONFIG_VFR_MAX 0x1A28u
// tuning-database buffer (node 0x1CE0)
#define SYS_CONFIG_TUNING_BUFFER_SIZE 0x1CE8u
#define SYS_CONFIG_TUNING_BUFFER_ADDRESS 0x1CECu
}

// ---- fields that the extra-data record writers read (omx_cam_extradata.h) -------------
//
// Kept in a block of their own; a field also named above is that name.
extern "C" {
#define SYS_CONFIG_EXTRADATA_CROP_LEFT 0x0038u    // word: the crop window's x offset
#define SYS_CONFIG_EXTRADATA_CROP_TOP 0x003Cu     // word: its y offset
#define SYS_CONFIG_EXTRADATA_CROP_WIDTH 0x0040u   // word: its width
#define SYS_CONFIG_EXTRADATA_CROP_HEIGHT 0x0044u  // word: its height
#define SYS_CONFIG_EXTRADATA_QFACTOR SYS_CONFIG_PORT5_QUALITY        // word: port 5's quality factor
#define SYS_CONFIG_EXTRADATA_IMAGE_SIZE SYS_CONFIG_PORT5_BUFFER_SIZE  // word: port 5's coded-image buffer size
#define SYS_CONFIG_EXTRADATA_TYPE_MASK SYS_CONFIG_EXTRA_DATA_MASK     // word: bit k enables extra-data type 0x7F000001 + k
}
// The EXIF override record fills the capture-settings node from 0x00D0 up
// to the next node; a record that grows must move to a block of its own.
#include "jpeg_header.h"
static_assert(sizeof(void*) != 4 ||
                  SYS_CONFIG_PORT5_EXIF_TAGS + sizeof(JPEG_EXIF_PARAMS) == SYS_CONFIG_PORT5_EXIF_TAGS_END,
              "the EXIF override record fills 0x00D0 to 0x0B4F");
static_assert(SYS_CONFIG_PORT5_EXIF_TAGS_END == SYS_CONFIG_NODE_PORT5_SETUP, "the record ends at node 0x0B50");
