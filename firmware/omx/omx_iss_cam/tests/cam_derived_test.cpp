// The derived setters through the component's SetConfig and SetParameter:
// for every row of both derived tables, a structure set and the exact
// SYS_CONFIG fields it leaves in the published configuration (every other
// byte outside node headers unchanged), with the nodes whose counters rose
// (those marked and their ancestors, no others); then the refusals.
// Expected values are the documented ones, written here.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "camera_drv.h"
#include "cam_manager_fixture.h"
#include "fake_platform.h"

using namespace camtest;

namespace {

// Offsets in the tables below count from the start of SYS_CONFIG, while the published copy is the
// whole tree, so each read of it adds this base. Offset 0x1C, for instance, is read at 6052 + 28 =
// 6080.
constexpr uint32_t kSys = 6052;  // SYS_CONFIG in the tree

// One expected value. The width does two jobs in run_cases: it chooses between a byte and a 32-bit
// read, and it says how many bytes from off are excused from the check that nothing else changed.
struct Field {
    uint32_t off;
    uint8_t width;  // 1 or 4
    uint32_t value;
};
using Words = std::vector<std::pair<uint16_t, uint32_t>>;
// One set call with what it must leave behind. Cases are not independent: they run in table order
// on one open camera, so a row may rely on values that earlier rows stored.
struct DerivedCase {
    std::string what;
    bool param;
    uint32_t index;
    int port;
    // Pairs of byte offset from the start of the structure and value. Each value is written as a
    // whole 32-bit word, so a signed input is given as its unsigned bit pattern, such as
    // uint32_t(-20).
    Words set;  // words written over the structure the get returns
    // Fields to compare after the set. A field may be listed although its value stays as it was;
    // an empty list means that no byte outside the node headers may change.
    std::vector<Field> want;
    // Just the nodes the setter marks itself; with_ancestors adds those above them. An empty list
    // means that no node's counter may rise.
    std::vector<uint32_t> nodes;  // derived nodes marked
    // No row in either table overrides this, so every row is expected to be accepted. Refused sets
    // have their own tests further down.
    uint32_t result = 0;
};

// Short forms for the tables: B expects a single byte, W a 32-bit word. Using W for a byte field
// would compare its three neighbours as well and excuse them from the unchanged check.
Field B(uint32_t off, uint32_t v) { return {off, 1, v}; }
Field W(uint32_t off, uint32_t v) { return {off, 4, v}; }

// Looks up the documented structure size, so the cases need not repeat it. A documented row with
// port -1 matches any port, and the first match in table order wins.
uint32_t size_of(bool param, uint32_t index, int port) {
    for (const DocRow& r : param ? param_rows() : config_rows())
        if (r.index == index && (r.port == port || r.port == -1)) return r.size;
    // No documented row has this index and port.
    return 0;
}

// Nodes of SYS_CONFIG with the ones above each.
std::set<uint32_t> with_ancestors(const std::vector<uint32_t>& nodes) {
    // The descriptors name just the direct parent, so they are turned into a map that can be
    // climbed one step at a time.
    std::map<uint32_t, uint32_t> parent;
    for (const SYS_CONFIG_NODE_DESC& n : SYS_CONFIG_NODES) parent[n.nOffset] = n.nParent;
    // A set, because marked nodes can share ancestors and a shared one must count once.
    std::set<uint32_t> out;
    // Climbs from each marked node, itself included, until the root marker, which is not inserted.
    // An offset in a case that is no node makes at() throw, so a mistyped node cannot pass
    // unnoticed.
    for (uint32_t n : nodes)
        for (uint32_t x = n; x != SYS_CONFIG_PARENT_ROOT; x = parent.at(x)) out.insert(x);
    return out;
}

// Bytes of SYS_CONFIG that are node headers.
std::vector<bool> header_bytes() {
    // One flag per byte of SYS_CONFIG, indexed without kSys. Header bytes are left out of the
    // unchanged check because marking a node alters its counter there; run_cases judges the
    // counters separately.
    std::vector<bool> h(SYS_CONFIG_SIZE, false);
    // A header takes eight bytes from the node's offset, and its first word is the counter that
    // run_cases reads.
    for (const SYS_CONFIG_NODE_DESC& n : SYS_CONFIG_NODES)
        for (uint32_t i = 0; i < 8; ++i) h[n.nOffset + i] = true;
    return h;
}

const uint32_t F0 = 0x1E0000;  // 30 frames per second (Q16)

// The order of the rows is part of the test. "Exposure off" expects the 4 that "exposure night"
// stored, and "3A switch off" clears three bytes that the switches above it set to 1. The
// extra-data word gathers bits: 0x4, then 0x10004, then 0x10000 once the first is switched off.
// "Bracketing off" still expects 9 and 200 from the row before it, not its own 2 and 300. A new
// focus-control row would shift each later request number at 0x178C.
std::vector<DerivedCase> config_cases() {
    // Some values are derived, not copied. Zoom value 0x1234 leaves 0x34, its low byte. Focus
    // region words 12 and 32 are entries 0 and 5, so bits 0 and 5 give 0x21. Manual exposure 33
    // also appears as 33000 at 0xA0, a thousand times as much. A crop of 0x7FFFFFFF each way
    // becomes four zeros. Rotation 180 gives code 3, which the horizontal mirror turns into 1; on
    // port 5, rotation 270 gives 7, which the vertical mirror turns into 6.
    return {
        {"digital zoom", false, 0x07000010, -1, {{12, 0x20000}, {16, 0x30000}},
         {W(0x1834, 0x20000), W(0x1838, 0x30000), W(0x183C, 0), W(0x1840, 0)}, {0x182C}},
        {"optical zoom", false, 0x07000011, -1, {{12, 0x50000}, {16, 0x60000}},
         {W(0x1854, 0x50000), W(0x1858, 0x60000), W(0x185C, 0), W(0x1860, 0)}, {0x184C}},
        {"zoom value", false, 0x7F00001E, -1, {{12, 0x1234}}, {W(0x1864, 0x34)}, {0x184C}},
        {"block 1F", false, 0x7F00001F, -1, {{12, 5}}, {}, {}},
        {"stabilisation on", false, 0x0700000A, -1, {{12, 1}}, {B(0xC0C, 0)}, {0xC00}},
        {"capturing", false, 0x0100000A, -1, {{8, 1}}, {B(0x1A20, 1)}, {0xC00}},
        {"not capturing", false, 0x0100000A, -1, {{8, 0}}, {B(0x1A20, 0)}, {0xC00}},
        {"switch 44", false, 0x7F000044, -1, {{12, 77}, {16, 1}}, {B(0xC8, 1), W(0xCC, 77)}, {0xB4}},
        // Every focus control is a new focus request: its number (0x178C,
        // in the exposure node) counts up by one from the 1 that the
        // camera's default focus control (off) left at open.
        {"focus control on", false, 0x05000003, -1, {{12, 0}, {16, 42}},
         {B(0x17BC, 1), B(0x17BD, 1), W(0x17D8, 42), W(0x178C, 2)}, {0x17B4, 0x1768}},
        {"focus control 0x7F000005", false, 0x05000003, -1, {{12, 0x7F000005}, {16, 9}},
         {B(0x17BD, 8), W(0x178C, 3)}, {0x17B4, 0x1768}},
        {"focus control 1 (not mapped)", false, 0x05000003, -1, {{12, 1}}, {B(0x17BC, 2), W(0x178C, 4)},
         {0x17B4, 0x1768}},
        // Auto is focus mode 2 (continuous focus), auto lock the single
        // search (mode 0).
        {"focus control auto", false, 0x05000003, -1, {{12, 2}}, {B(0x17BC, 1), B(0x17BD, 2), W(0x178C, 5)},
         {0x17B4, 0x1768}},
        {"focus control auto lock", false, 0x05000003, -1, {{12, 3}}, {B(0x17BD, 0), W(0x178C, 6)},
         {0x17B4, 0x1768}},
        {"focus region centre and top left", false, 0x07000020, -1, {{12, 1}, {32, 1}}, {W(0x17C0, 0x21)}, {}},
        {"brightness", false, 0x07000015, -1, {{12, 70}}, {W(0x17F8, 70)}, {0x17E0}},
        {"contrast", false, 0x07000014, -1, {{12, uint32_t(-20)}}, {W(0x17FC, uint32_t(-20))}, {0x17E0}},
        {"saturation", false, 0x07000018, -1, {{12, 33}}, {W(0x17F4, 33)}, {0x17E0}},
        {"image level", false, 0x7F000031, -1, {{12, uint32_t(-5)}, {16, 0}}, {W(0x17F0, uint32_t(-5))}, {0x17E0}},
        {"image level automatic", false, 0x7F000031, -1, {{12, 9}, {16, 1}}, {W(0x17F0, 0)}, {0x17E0}},
        {"white balance off", false, 0x07000012, -1, {{12, 0}}, {B(0x17AC, 1)}, {0x17A4}},
        {"white balance auto", false, 0x07000012, -1, {{12, 1}}, {B(0x17AC, 0)}, {0x17A4}},
        {"white balance 0x7F000004", false, 0x07000012, -1, {{12, 0x7F000004}}, {B(0x17AC, 13)}, {0x17A4}},
        {"exposure night", false, 0x07000013, -1, {{12, 5}}, {B(0x1770, 4)}, {0x1768}},
        {"exposure off keeps the mode", false, 0x07000013, -1, {{12, 0}}, {B(0x1770, 4)}, {0x1768}},
        {"exposure value manual", false, 0x0700001D, -1,
         {{12, 1}, {16, 0x18000}, {20, 7}, {24, 0}, {28, 33}, {32, 0}, {36, 400}, {40, 0}},
         {B(0x1772, 1), W(0x1774, 0x18000), W(0x1790, 7), W(0x1780, 33), W(0x1778, 400), W(0xA0, 33000)},
         {0x1768, 0x6C}},
        {"shutter and sensitivity", false, 0x7F000061, -1, {{12, 1}, {16, 250}, {20, 800}},
         {W(0x17A0, 1), W(0x179C, 800), W(0x1798, 250)}, {0x1768}},
        {"exposure value automatic", false, 0x0700001D, -1, {{12, 2}, {24, 1}, {32, 1}, {40, 1}},
         {B(0x1772, 0), W(0x1790, 0), W(0x17A0, 0), W(0x1780, 0), W(0x1798, 0), W(0x1778, 0), W(0x179C, 0),
          W(0xA0, 0)},
         {0x1768, 0x6C}},
        {"flicker 50 Hz", false, 0x7F000016, -1, {{12, 2}}, {B(0x17E8, 50)}, {0x17E0}},
        {"sensor selection secondary", false, 0x7F000015, -1, {{12, 1}}, {B(0x1A05, 2)}, {0x19F8}},
        {"sensor selection both", false, 0x7F000015, -1, {{12, 2}}, {B(0x1A05, 1)}, {0x19F8}},
        {"image filter 10", false, 0x07000006, -1, {{12, 10}}, {B(0x17EB, 7)}, {0x17E0}},
        {"image filter 0x7F00000E", false, 0x07000006, -1, {{12, 0x7F00000E}}, {B(0x17EB, 13)}, {0x17E0}},
        {"flash 3", false, 0x05000007, -1, {{12, 3}}, {B(0x1820, 4)}, {0x1818}},
        {"flash switch 2B on", false, 0x7F00002B, -1, {{12, 1}}, {B(0x1821, 0)}, {0x1818}},
        {"flash switch 27 on", false, 0x7F000027, -1, {{8, 1}}, {B(0x1822, 0)}, {0x1818}},
        {"white-balance switch", false, 0x7F00002D, -1, {{12, 1}}, {B(0x17AD, 1)}, {0x17A4}},
        {"exposure switch", false, 0x7F00002E, -1, {{12, 1}}, {B(0x1771, 1)}, {0x1768}},
        {"focus switch", false, 0x7F00002C, -1, {{12, 1}}, {B(0x17DC, 1)}, {0x17B4}},
        {"3A switch off", false, 0x7F00002F, -1, {{12, 0}}, {B(0x17DC, 0), B(0x17AD, 0), B(0x1771, 0)}, {0x1760}},
        {"white-balance value", false, 0x7F000058, -1, {{12, 5000}}, {W(0x17B0, 5000)}, {0x17A4}},
        {"focus select 2", false, 0x7F000059, -1, {{12, 2}}, {B(0x17C4, 2)}, {0x17B4}},
        {"focus select 3", false, 0x7F000059, -1, {{12, 3}}, {B(0x17C4, 3)}, {0x17B4}},
        {"focus window 2A", false, 0x7F00002A, -1, {{16, 10}, {20, 20}, {24, 30}, {28, 40}},
         {W(0x17C8, 10), W(0x17CC, 20), W(0x17D0, 30), W(0x17D4, 40)}, {}},
        {"focus window 4F", false, 0x7F00004F, -1, {{16, uint32_t(-5)}, {20, 6}, {24, 7}, {28, 8}},
         {W(0x17C8, uint32_t(-5)), W(0x17CC, 6), W(0x17D0, 7), W(0x17D4, 8)}, {}},
        {"region 49", false, 0x7F000049, -1, {{12, 1}, {16, 2}, {20, 3}, {24, 4}, {32, 2}},
         {B(0x19B4, 1), B(0x19B5, 0), W(0x19B8, 0), W(0x19BC, 0xFFFFFFFF), W(0x19C8, 1), W(0x19CC, 2), W(0x19D0, 3),
          W(0x19D4, 4), B(0x19D8, 1), W(0x19DC, 0)},
         {0x19C0}},
        {"region 3A", false, 0x7F00003A, -1,
         {{12, 1}, {16, 1}, {20, 0x55}, {24, 0x66}, {28, 7}, {32, 8}, {36, 9}, {40, 10}, {44, 3}, {48, 0x77}},
         {B(0x1980, 1), B(0x1981, 1), W(0x1984, 0x55), W(0x1988, 0x66), W(0x1994, 7), W(0x1998, 8), W(0x199C, 9),
          W(0x19A0, 10), B(0x19A4, 3), W(0x19A8, 0x77)},
         {0x198C}},
        {"extra data 0x7F000003 on", false, 0x7F000054, -1, {{12, 0x7F000003}, {20, 1}}, {W(0x1A14, 0x4)}, {0x19F8}},
        {"extra data 0x7F000011 on", false, 0x7F000054, -1, {{12, 0x7F000011}, {20, 1}}, {W(0x1A14, 0x10004)},
         {0x19F8}},
        {"extra data 0x7F000003 off", false, 0x7F000054, -1, {{12, 0x7F000003}, {20, 0}}, {W(0x1A14, 0x10000)},
         {0x19F8}},
        {"system switch", false, 0x7F00004D, -1, {{8, 1}}, {B(0x1A1A, 1)}, {0x19F8}},
        {"callback focus status", false, 0x6F100001, -1, {{12, 0x07000021}, {16, 1}}, {B(0x1A1B, 1)}, {0x19F8}},
        {"callback 0x7F00005E", false, 0x6F100001, -1, {{12, 0x7F00005E}, {16, 1}}, {B(0x1A1C, 1)}, {0x19F8}},
        {"image mode 11", false, 0x7F000019, -1, {{12, 11}}, {B(0x17E9, 22), B(0x17EA, 1)}, {0x17E0}},
        {"image mode 0", false, 0x7F000019, -1, {{12, 0}}, {B(0x17E9, 13), B(0x17EA, 1)}, {0x17E0}},
        {"3A flags 66", false, 0x7F000066, -1, {{12, 1}, {16, 0}, {20, 1}},
         {B(0x17AE, 1), B(0x1794, 0), B(0x17DD, 1)}, {0x1760}},
        {"3A flags 67", false, 0x7F000067, -1, {{12, 0}, {16, 1}, {20, 1}},
         {B(0x17AF, 0), B(0x1795, 1), B(0x17DE, 1)}, {0x1760}},
        {"system mode 6B", false, 0x7F00006B, -1, {{12, 2}}, {B(0x1A22, 2)}, {0x19F8}},
        {"system mode 6C", false, 0x7F00006C, -1, {{12, 1}}, {B(0x1A21, 1)}, {0x19F8}},
        {"variable frame rate", false, 0x7F00006D, -1, {{8, 0x50000}, {12, 0xF0000}},
         {W(0x1A24, 0x50000), W(0x1A28, 0xF0000)}, {0x19F8}},
        {"settings 60", false, 0x7F000060, -1, {{12, 0x1FF}, {16, uint32_t(-400)}, {20, 1}, {24, 2}, {28, 3}, {32, 4}},
         {B(0xC0E, 0xFF), W(0xC10, uint32_t(-400)), W(0xC14, 1), W(0xC18, 2), W(0xC1C, 3), W(0xC20, 4)}, {0xC00}},
        {"imaging stages", false, 0x7F000071, -1, {{12, 1}, {16, 0}, {20, 2}, {24, 1}, {28, 0}, {32, 1}},
         {B(0xCB0, 1), B(0xCB1, 0), B(0xCB2, 2), B(0xCB3, 1), B(0xCB4, 0), B(0xCB5, 1)}, {0xCA8}},
        {"imaging stages off again", false, 0x7F000071, -1, {{12, 0}, {16, 1}, {20, 0}, {24, 0}, {28, 1}, {32, 0}},
         {B(0xCB0, 0), B(0xCB1, 1), B(0xCB2, 0), B(0xCB3, 0), B(0xCB4, 1), B(0xCB5, 0)}, {0xCA8}},
        {"port 2 rotation 180", false, 0x0700000B, 2, {{12, 180}},
         {B(0x48, 3), W(0x1C, 320), W(0x20, 240), W(0x24, 320), W(0x28, 240)}, {0x10}},
        {"port 2 horizontal mirror", false, 0x0700000C, 2, {{12, 2}}, {B(0x48, 1)}, {0x10}},
        {"port 2 output crop", false, 0x0700000F, 2, {{12, 16}, {16, 8}, {20, 320}, {24, 240}},
         {W(0x38, 16), W(0x3C, 8), W(0x40, 320), W(0x44, 240)}, {0x10}},
        {"port 2 output crop of the whole picture", false, 0x0700000F, 2,
         {{12, 0}, {16, 0}, {20, 0x7FFFFFFF}, {24, 0x7FFFFFFF}}, {W(0x38, 0), W(0x3C, 0), W(0x40, 0), W(0x44, 0)},
         {0x10}},
        // A quarter turn exchanges the JPEG files' EXIF sizes: port 5's
        // 640 x 480 and the thumbnail's 352 x 288.
        {"port 5 rotation 270", false, 0x0700000B, 5, {{12, 270}},
         {B(0xA4, 7), W(0x90, 480), W(0x94, 640), W(0x98, 288), W(0x9C, 352)}, {0x6C}},
        {"port 5 vertical mirror", false, 0x0700000C, 5, {{12, 1}}, {B(0xA4, 6)}, {0x6C}},
        {"port 5 mode 42", false, 0x7F000042, 5, {{12, 1}}, {B(0xBC, 0)}, {0x6C}},
        {"bracketing", false, 0x7F000022, 5,
         {{24, 1}, {40, 2}, {44, 7}, {48, 100}, {52, 101}, {56, 102}, {60, 103}, {64, 104}, {68, 105}, {72, 106},
          {76, 107}, {80, 108}, {84, 109}},
         {B(0xB58, 3), W(0xB64, 7), W(0xB68, 100), W(0xB6C, 101), W(0xB70, 102), W(0xB74, 103), W(0xB78, 104),
          W(0xB7C, 105), W(0xB80, 106), W(0xB84, 107), W(0xB88, 108), W(0xB8C, 109)},
         {0xB50}},
        {"bracketing mode 6", false, 0x7F000022, 5, {{24, 1}, {40, 6}, {44, 9}, {48, 200}, {84, 209}},
         {B(0xB58, 0), W(0xB64, 9), W(0xB68, 200), W(0xB8C, 209)}, {0xB50}},
        {"bracketing off", false, 0x7F000022, 5, {{24, 0}, {40, 1}, {44, 2}, {48, 300}},
         {B(0xB58, 0), W(0xB64, 9), W(0xB68, 200), W(0xB8C, 209)}, {0xB50}},
        {"shared buffer without a buffer", false, 0x7F000062, 5, {{12, 2944}, {16, 0}}, {}, {0xB4}},
    };
}

// These rows run after config_cases on the same camera and inherit its state. Port 5 is still
// turned by 270, so its 1280 x 960 definition leaves 960 and 1280 at 0x90 and 0x94, and the
// thumbnail sizes at 0x98 and 0x9C are exchanged too. Moving the rotation rows, or running this
// table alone, would change those expected values.
std::vector<DerivedCase> param_cases() {
    // Several rows work in pairs. The first port 3 definition writes nothing, but "image 46
    // uncoded" then picks up its 352 x 288 in place of its own 320 x 240; "image 46 coded" uses
    // its own 160 x 120. Likewise the uncompressed buffer size 0x10000 marks a node without
    // writing a field, and appears at 0xC4 only when port 5 becomes compressed; after that,
    // 0x20000 is written at once.
    return {
        {"switch 52", true, 0x7F000052, -1, {{8, 1}}, {B(0xC0B, 1)}, {0xC00}},
        {"switch 4E", true, 0x7F00004E, -1, {{12, 0}}, {B(0xC0A, 0)}, {0xC00}},
        {"mode 53", true, 0x7F000053, -1, {{12, 2}}, {B(0xC09, 2)}, {0xC00}},
        {"mode 4A", true, 0x7F00004A, -1, {{12, 1}}, {B(0x1A18, 1)}, {0x19F8}},
        {"switch 4B", true, 0x7F00004B, -1, {{8, 1}}, {B(0x1A19, 1)}, {0x19F8}},
        {"switch 5A", true, 0x7F00005A, -1, {{8, 1}}, {B(0x1A1E, 1)}, {0x19F8}},
        {"tuning buffer", true, 0x7F00005C, -1, {{12, 4096}, {16, 0x87000000}},
         {W(0x1CE8, 4096), W(0x1CEC, 0x87000000)}, {0x1CE0}},
        {"camera mode 12", true, 0x7F000025, -1, {{8, 12}},
         {B(0x1A1F, 12), W(0x1C, 320), W(0x20, 240), W(0x78, 640), W(0x7C, 480), B(0x8A, 12)}, {0x19F8}},
        {"switch 68", true, 0x7F000068, -1, {{12, 1}}, {B(0xC0D, 1)}, {0xC00}},
        {"port 2 definition", true, 0x02000001, 2, {{48, 640}, {52, 480}, {56, 640}, {68, F0}, {80, 21}},
         {W(0x1C, 640), W(0x20, 480), W(0x24, 640), W(0x28, 480), W(0x1A24, F0), W(0x1A28, F0), W(0x4C, F0),
          B(0x18, 2), W(0x1A10, 640)},
         {0x19F8, 0x10}},
        {"frame packing 2", true, 0x7F00006A, 2, {{12, 2}, {16, 64}}, {B(0x50, 2), W(0x54, 64), B(0x8B, 2)},
         {0x10, 0x6C}},
        {"port 3 definition with a coded thumbnail", true, 0x02000001, 3, {{48, 352}, {52, 288}, {80, 21}}, {}, {}},
        {"port 5 definition", true, 0x02000001, 5, {{48, 1280}, {52, 960}, {56, 2560}, {72, 21}},
         {W(0x78, 1280), W(0x7C, 960), W(0x80, 1280), W(0x84, 960), B(0x74, 2), W(0x90, 960), W(0x94, 1280)},
         {0x6C, 0xB4}},
        {"quality factor", true, 0x05000004, 5, {{12, 75}}, {W(0xC0, 75)}, {0xB4}},
        {"image buffer size, uncompressed", true, 0x7F000043, 5, {{12, 0x10000}}, {}, {0xB4}},
        {"image 46 uncoded", true, 0x7F000046, 5, {{12, 240}, {16, 320}, {20, 0}, {24, 21}, {28, 80}, {32, 30000}},
         {W(0xC80, 80), W(0xC84, 30000), B(0xC34, 2), W(0xC38, 352), W(0xC3C, 288), W(0xC40, 352), W(0xC44, 288),
          W(0x98, 288), W(0x9C, 352)},
         {0xC74, 0xC2C, 0x6C}},
        {"port 3 definition", true, 0x02000001, 3, {{48, 176}, {52, 144}, {80, 27}},
         {B(0xC34, 13), W(0xC38, 176), W(0xC3C, 144), W(0xC40, 176), W(0xC44, 144), W(0x98, 144), W(0x9C, 176)},
         {0xC2C, 0x6C}},
        {"image 46 coded", true, 0x7F000046, 5, {{12, 120}, {16, 160}, {20, 1}, {28, 60}, {32, 100}},
         {W(0xC80, 60), W(0xC84, 100), B(0xC34, 24), W(0xC38, 160), W(0xC3C, 120), W(0xC40, 160), W(0xC44, 120),
          W(0x98, 120), W(0x9C, 160)},
         {0xC74, 0xC2C, 0x6C}},
        {"port 5 definition compressed", true, 0x02000001, 5, {{68, 1}},
         {B(0x74, 24), W(0xC4, 0x10000), B(0x88, 0)}, {0x6C, 0xB4}},
        {"port 5 definition coded as EXIF", true, 0x02000001, 5, {{68, 4}},
         {B(0x74, 24), W(0xC4, 0x10000), B(0x88, 1)}, {0x6C, 0xB4}},
        {"image buffer size, compressed", true, 0x7F000043, 5, {{12, 0x20000}}, {W(0xC4, 0x20000)}, {0xB4}},
    };
}

// A sensor whose first mode is 1280 x 720 at 15 frames per second. Rates here are scaled by 256,
// so 15 is 3840, unlike the port rates, which are scaled by 65536 and hold 15 as 0xF0000.
const SENSOR_DESCRIPTION kDesc15 = [] {
    SENSOR_DESCRIPTION d{};
    d.width = 2592;
    d.height = 1944;
    // The other modes stay zero from the value initialisation above.
    d.videoModes[0] = {15 * 256, 15 * 256, 5 * 256, 0, 1280, 720};
    return d;
}();
const SENSOR_STATIC_INFO kModule15 = [] {
    SENSOR_STATIC_INFO m{};
    // The module keeps a pointer to the description, so the description has to live at least as
    // long; both are constants of the whole file.
    m.description = &kDesc15;
    return m;
}();

// The outcome of one case. It is filled inside the board's run and turned into test failures
// afterwards by expect_runs, with the case's name kept so that a fault can be traced to its row.
struct CaseRun {
    std::string what;
    uint32_t result, want;
    std::vector<std::string> faults;
};

// Runs the cases in order on one camera; each is judged on the published
// configuration before and after its set.
std::vector<CaseRun> run_cases(Camera& cam, const std::vector<DerivedCase>& cases) {
    // The node layout is the same for each case, so the header map is built once.
    const std::vector<bool> headers = header_bytes();
    std::vector<CaseRun> out;
    for (const DerivedCase& k : cases) {
        // The 0 only holds the place of the result until the set call below fills it in.
        CaseRun r{k.what, 0, k.result, {}};
        const uint32_t size = size_of(k.param, k.index, k.port);
        std::vector<uint8_t> s = structure(size, k.port);
        // The get works on a copy, so that a get that fails after writing part of its buffer
        // cannot spoil the structure used for the set.
        std::vector<uint8_t> g = s;
        // Starting from the current values lets a case name just the words it changes: "port 5
        // definition compressed" sets word 68 alone and keeps the 1280 x 960 of an earlier row. If
        // the get fails, the plain structure is used instead.
        if (cam.get(k.param, k.index, g.data()) == OMX_ErrorNone) s = g;
        // This has to follow the get, which would otherwise overwrite the case's words.
        for (auto& [off, v] : k.set) wr(s.data(), off, v);
        // Taken directly before the set, so that neither earlier cases nor the get above count as
        // changes made by this one.
        const std::vector<uint8_t> before = cam.published_copy();
        r.result = cam.set(k.param, k.index, s.data());
        const std::vector<uint8_t> after = cam.published_copy();
        std::vector<bool> expected(SYS_CONFIG_SIZE, false);
        for (const Field& f : k.want) {
            // Byte fields sit side by side, such as 0x1770, 0x1771 and 0x1772, so a word read
            // would mix them.
            const uint32_t v = f.width == 1 ? after[kSys + f.off] : rd(after.data(), kSys + f.off);
            if (v != f.value) r.faults.push_back("derived " + hex(f.off) + " is " + hex(v) + ", not " + hex(f.value));
            // The bytes are excused even when the value was wrong, so one bad field is reported
            // once and not again as a stray change.
            for (uint32_t i = 0; i < f.width; ++i) expected[f.off + i] = true;
        }
        // Catches a setter that writes beyond its documented fields. The loop covers SYS_CONFIG
        // alone; changes in the rest of the tree, such as the stored structure itself, are not
        // judged here.
        for (uint32_t i = 0; i < SYS_CONFIG_SIZE; ++i)
            if (!headers[i] && !expected[i] && before[kSys + i] != after[kSys + i])
                r.faults.push_back("derived byte " + hex(i) + " changed");
        const std::set<uint32_t> raised = with_ancestors(k.nodes);
        for (const SYS_CONFIG_NODE_DESC& n : SYS_CONFIG_NODES) {
            // Asks just whether the counter went up, not by how much, since a setter may mark a
            // node more than once in a call.
            const bool rose = rd(after.data(), kSys + n.nOffset) > rd(before.data(), kSys + n.nOffset);
            // Faults go both ways: a node that should have risen and did not, and one that rose
            // without being listed or standing above a listed node. A change to the node tree
            // therefore shows up here without any edit to the cases.
            if (rose != (raised.count(n.nOffset) > 0))
                r.faults.push_back("node " + hex(n.nOffset) + (rose ? " was marked" : " was not marked"));
        }
        out.push_back(r);
    }
    return out;
}

// Uses checks that do not stop the test, so one run reports the faults of all rows. Since state
// carries over from row to row, the first failing row is the one to look at first.
void expect_runs(const std::vector<CaseRun>& runs) {
    for (const CaseRun& r : runs) {
        EXPECT_EQ(r.result, r.want) << r.what;
        for (const std::string& f : r.faults) ADD_FAILURE() << r.what << ": " << f;
    }
}

TEST(CamDerived, EveryRowWritesItsFields) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<CaseRun> runs;
    b.run([&] {
        cam.c.detect(0, &kModule15, "primary");
        cam.c.detect(1, &kModule15, "secondary");
        // Leaving here keeps runs empty, which the assertion after the run reports together with
        // the console text.
        if (!cam.open()) return;
        std::vector<DerivedCase> cases = config_cases();
        const std::vector<DerivedCase> params = param_cases();
        // The configuration rows go first; the parameter rows expect the rotations they leave
        // behind.
        cases.insert(cases.end(), params.begin(), params.end());
        runs = run_cases(cam, cases);
        cam.close();
    });
    ASSERT_FALSE(runs.empty()) << b.console();
    expect_runs(runs);
}

// Every row of both derived tables is one of the cases above, or the
// read-only camera description's row (which a set never reaches).
TEST(CamDerived, TheTablesHoldTheDocumentedRows) {
    // Index and port together identify a row. In a set, a row entered twice in a table would count
    // once.
    std::set<std::pair<uint32_t, uint32_t>> cfg, prm;
    // The tables carry no length: an entry without a setter ends them. Port 0xFFFFFFFF stands for
    // a row that serves any port.
    for (const OMX_CAM_DERIVED_ENTRY* e = CAM_CONFIG_DERIVED_TABLE; e->fpSetter; ++e) cfg.insert({e->nIndex, e->nPort});
    for (const OMX_CAM_DERIVED_ENTRY* e = CAM_PARAM_DERIVED_TABLE; e->fpSetter; ++e) prm.insert({e->nIndex, e->nPort});
    EXPECT_EQ(cfg.size(), 53u);
    EXPECT_EQ(prm.size(), 16u);
    // Seeded with the camera description's row, since no case exists for it and the comparison
    // below would otherwise fail.
    std::set<std::pair<uint32_t, uint32_t>> tested_cfg{{0x7F000065, 0xFFFFFFFF}}, tested_prm;
    // Per-port rows have entries of their port; the others serve any port.
    auto port_of = [](const DerivedCase& k) { return k.port >= 0 ? uint32_t(k.port) : 0xFFFFFFFFu; };
    // Several cases for one row, such as the focus controls, fall together into one entry.
    for (const DerivedCase& k : config_cases()) tested_cfg.insert({k.index, port_of(k)});
    for (const DerivedCase& k : param_cases()) tested_prm.insert({k.index, port_of(k)});
    // Comparing whole sets finds both a table row without a case and a case without a table row.
    EXPECT_EQ(cfg, tested_cfg);
    EXPECT_EQ(prm, tested_prm);
    // The camera description's setter answers OMX_ErrorNotImplemented.
    for (const OMX_CAM_DERIVED_ENTRY* e = CAM_CONFIG_DERIVED_TABLE; e->fpSetter; ++e)
        if (e->nIndex == 0x7F000065) {
            // The setter is called directly, with a null first argument and a zeroed tree.
            // Building the tree from 32-bit words gives it word alignment. If this row were
            // absent, the loop would check nothing, but the set comparison above would already
            // have failed.
            std::vector<uint32_t> tree(CAM_CONFIG_TREE_SIZE / 4);
            EXPECT_EQ(uint32_t(e->fpSetter(nullptr, reinterpret_cast<uint8_t*>(tree.data()))), 0x80001006u);
        }
}

// A port definition of port 2 from its current one.
std::vector<uint8_t> port2(Camera& cam, uint32_t w, uint32_t h, uint32_t colour, uint32_t rate = 0xF0000) {
    std::vector<uint8_t> s = structure(96, 2);
    cam.get_param(0x02000001, s.data());
    wr(s.data(), 48, w);
    wr(s.data(), 52, h);
    // Word 56 follows the width, so that a new size does not go out with the old value of this
    // word.
    wr(s.data(), 56, w);
    wr(s.data(), 68, rate);
    wr(s.data(), 80, colour);
    return s;
}

// While capturing, the image filter and the sensor selection are refused
// and neither the configuration nor SYS_CONFIG changes; the rotation of a
// port-2 picture in colour 27 by a quarter is refused, in colour 21 it
// swaps the output size; rotation 180 with the horizontal mirror is code 1.
TEST(CamDerived, Refusals) {
    i2c_test::FwBoard b;
    Camera cam;
    // Return codes and published values go into one list in call order, so a new step also needs a
    // new entry at the same place in the expected list below.
    std::vector<uint32_t> r;
    std::vector<bool> same;
    b.run([&] {
        cam.c.detect(0, &kModule15, "primary");
        cam.c.detect(1, &kModule15, "secondary");
        if (!cam.open()) return;
        std::vector<uint8_t> cap = structure(12);
        wr(cap.data(), 8, 1);
        r.push_back(cam.set_config(0x0100000A, cap.data()));
        // Taken after capturing was switched on, since that set changes the configuration itself.
        // It serves both refusals that follow.
        std::vector<uint8_t> before = cam.published_copy();
        std::vector<uint8_t> filter = structure(16);
        wr(filter.data(), 12, 3);
        r.push_back(cam.set_config(0x07000006, filter.data()));
        same.push_back(cam.published_copy() == before);
        std::vector<uint8_t> sensor = structure(16);
        wr(sensor.data(), 12, 1);
        r.push_back(cam.set_config(0x7F000015, sensor.data()));
        same.push_back(cam.published_copy() == before);
        // The refused sets must also leave the camera idle; this is the third of the four flags.
        same.push_back(cam.idle());
        wr(cap.data(), 8, 0);
        r.push_back(cam.set_config(0x0100000A, cap.data()));
        // The same structure that was refused above is now accepted, which shows that capturing
        // was the reason and not the value.
        r.push_back(cam.set_config(0x07000006, filter.data()));
        r.push_back(cam.published()[kSys + 0x17EB]);  // filter 3 -> 2
        // Rotation by a quarter.
        std::vector<uint8_t> rot = structure(16, 2);
        wr(rot.data(), 12, 90);
        // Taken anew, because the capture switch and the filter have changed the configuration
        // since the first copy.
        before = cam.published_copy();
        r.push_back(cam.set_config(0x0700000B, rot.data()));  // colour 27
        same.push_back(cam.published_copy() == before);
        // Changes the colour to 21 while the port is still unturned, so that the same quarter turn
        // can be accepted next.
        std::vector<uint8_t> pd = port2(cam, 320, 240, 21);
        r.push_back(cam.set_param(0x02000001, pd.data()));
        r.push_back(cam.set_config(0x0700000B, rot.data()));
        const uint8_t* p = cam.published();
        // The 320 x 240 just defined must read 240, 320 and again 240, 320 after the turn; the
        // code at 0x48 is then 4.
        for (uint32_t off : {0x1Cu, 0x20u, 0x24u, 0x28u}) r.push_back(rd(p, kSys + off));
        r.push_back(p[kSys + 0x48]);
        // A port-2 definition in colour 27 under a quarter turn is refused too.
        pd = port2(cam, 640, 480, 27);
        // Refused because the quarter turn accepted above is still in force; the earlier
        // definition in colour 21 passed before the turn.
        r.push_back(cam.set_param(0x02000001, pd.data()));
        // Half a turn replaces the quarter turn, so the mirror below acts on code 3 and leaves 1.
        wr(rot.data(), 12, 180);
        r.push_back(cam.set_config(0x0700000B, rot.data()));
        std::vector<uint8_t> mirror = structure(16, 2);
        wr(mirror.data(), 12, 2);
        r.push_back(cam.set_config(0x0700000C, mirror.data()));
        r.push_back(cam.published()[kSys + 0x48]);
        cam.close();
    });
    const uint32_t BP = OMX_ErrorBadParameter;
    // Read in groups: capture on, two refusals, capture off, filter accepted with value 2; turn
    // refused, definition and turn accepted, four sizes and code 4; definition refused, half turn
    // and mirror accepted, code 1.
    EXPECT_EQ(r, (std::vector<uint32_t>{0, BP, BP, 0, 0, 2, BP, 0, 0, 240, 320, 240, 320, 4, BP, 0, 0, 1}))
        << b.console();
    EXPECT_EQ(same, (std::vector<bool>{true, true, true, true}));
}

// In camera mode 8 port 2's frame packing halves the derived output: 2 the
// width, 1 the height.
TEST(CamDerived, FramePackingInCameraMode8) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    b.run([&] {
        cam.c.detect(0, &kModule15, "primary");
        if (!cam.open()) return;
        std::vector<uint8_t> mode = structure(12);
        wr(mode.data(), 8, 8);
        // The mode is set first, as the packing affects the sizes derived from the definitions
        // that follow.
        r.push_back(cam.set_param(0x7F000025, mode.data()));
        // Each round packs first and defines the port afterwards, so the definition's size is
        // derived under the new packing. Ending with 0 shows that the full size comes back.
        for (uint32_t packing : {2u, 1u, 0u}) {
            std::vector<uint8_t> pack = structure(20, 2);
            wr(pack.data(), 12, packing);
            r.push_back(cam.set_param(0x7F00006A, pack.data()));
            std::vector<uint8_t> pd = port2(cam, 1280, 720, 21);
            r.push_back(cam.set_param(0x02000001, pd.data()));
            const uint8_t* p = cam.published();
            r.push_back(rd(p, kSys + 0x1C));
            r.push_back(rd(p, kSys + 0x20));
            // Port 5's size (default 640 x 480) is written by the camera-mode
            // row, when port 2's packing was its default 1: half the height.
            r.push_back(rd(p, kSys + 0x78));
            r.push_back(rd(p, kSys + 0x7C));
        }
        cam.close();
    });
    // After the mode's own 0, each round adds six entries: two return codes, port 2's width and
    // height, port 5's width and height. From 1280 x 720, packing 2 gives 640 x 720, packing 1
    // gives 1280 x 360, and packing 0 leaves the size alone. Port 5 stays at 640 x 240 throughout.
    EXPECT_EQ(r, (std::vector<uint32_t>{0, 0, 0, 640, 720, 640, 240, 0, 0, 1280, 360, 640, 240, 0, 0, 1280, 720,
                                        640, 240}))
        << b.console();
}

// A module whose first mode runs faster than the port: the handler fits the
// range to that mode (30 fps at most) and stores it, then the derived setter
// refuses a maximum above port 2's 15 fps, and the whole SetConfig fails.
TEST(CamDerived, VariableFrameRateAbovePort2IsCancelled) {
    // Static, because the module built from it is given its address.
    static const SENSOR_DESCRIPTION desc = [] {
        SENSOR_DESCRIPTION d{};
        // The first mode allows 30 frames per second, twice port 2's rate, so a fitted range can
        // still be too fast for the port.
        d.videoModes[0] = {30 * 256, 30 * 256, 10 * 256, 0, 640, 480};
        return d;
    }();
    static const SENSOR_STATIC_INFO module = sensor_module(&desc);
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    bool same = false;
    b.run([&] {
        cam.c.detect(0, &module, "primary");
        if (!cam.open()) return;
        const std::vector<uint8_t> before = cam.published_copy();
        std::vector<uint8_t> v = structure(16);
        wr(v.data(), 8, 12 * 65536);
        // The range asked for is 12 to 40. Fitted to the mode it becomes 12 to 30, and 30 is still
        // above the port's 15.
        wr(v.data(), 12, 40 * 65536);
        r.push_back(cam.set_config(0x7F00006D, v.data()));
        // The fitted range had already been stored when the refusal came, so an equal copy shows
        // that the store was undone as well.
        same = cam.published_copy() == before;
        r.push_back(cam.idle());
        // Within port 2's rate it is kept.
        wr(v.data(), 12, 14 * 65536);
        // A maximum of 14 is below both limits, so the range must arrive exactly as given, neither
        // fitted nor refused.
        r.push_back(cam.set_config(0x7F00006D, v.data()));
        r.push_back(rd(cam.published(), kSys + 0x1A24));
        r.push_back(rd(cam.published(), kSys + 0x1A28));
        cam.close();
    });
    EXPECT_EQ(r, (std::vector<uint32_t>{0x80001005u, 1, 0, 12 * 65536, 14 * 65536})) << b.console();
    EXPECT_TRUE(same);
}

}  // namespace

// The focus fields of a camera nobody has set anything on: the focus
// region's default (centre only) selects the centre region, and the focus
// selection's default 0 leaves the regions custom, so the 3A conversion
// weighs the centre zone alone (Convert3A.FocusModesAndRegionWeights).
TEST(CamDerived, TheDefaultFocusRegionIsTheCentreAmongCustomRegions) {
    i2c_test::FwBoard b;
    Camera cam;
    std::vector<uint32_t> r;
    b.run([&] {
        cam.c.detect(0, &kModule15, "primary");
        if (!cam.open()) return;
        const uint8_t* p = cam.published();
        // Reads the fields straight after open, with no set before them. The mask keeps the nine
        // select bits and ignores the rest of the word.
        r = {rd(p, kSys + SYS_CONFIG_3A_FOCUS_REGIONS) & 0x1FFu, p[kSys + SYS_CONFIG_3A_FOCUS_REGION_MODE]};
        cam.close();
    });
    // Stops the test if the camera did not open; r would then be empty and the two reads below
    // would run past its end.
    ASSERT_EQ(r.size(), 2u) << b.console();
    EXPECT_EQ(r[0], 1u) << "select bits (bit 0 the centre)";
    EXPECT_EQ(r[1], 0u) << "region mode (0: custom)";
}
