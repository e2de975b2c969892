// What the camera's parameter and configuration tests stand on: a
// component record whose private context holds what the rows read (the
// base's state, the ports' live definitions, the focus state and window),
// the camera's tables as they are documented (row order, port,
// structure size), and little-endian access to structures and trees.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "omx_cam_config.h"
#include "omx_cam_indexes.h"
#include "omx_iss_cam_private.h"

namespace camtest {

inline uint32_t rd(const void* p, uint32_t off) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
    return v;
}
inline void wr(void* p, uint32_t off, uint32_t v) { memcpy(static_cast<uint8_t*>(p) + off, &v, 4); }

// The component record and its private context, as the component fills them.
struct Component {
    OMX_COMPONENTTYPE comp{};
    OMX_CAM_PRIVATE pvt{};
    OMX_PARAM_PORTDEFINITIONTYPE live[OMX_CAM_PORT_COUNT]{};
    OMX_PARAM_PORTDEFINITIONTYPE* defs[OMX_CAM_PORT_COUNT]{};
    Component() {
        comp.nSize = sizeof comp;
        comp.pComponentPrivate = &pvt;
        for (uint32_t i = 0; i < OMX_CAM_PORT_COUNT; ++i) {
            live[i].bEnabled = OMX_TRUE;
            defs[i] = &live[i];
        }
        pvt.tBase.pPortdefs = defs;
        pvt.tBase.tCurState = OMX_StateLoaded;
        // No sensor, the primary on socket 0, the secondary on socket 1.
        pvt.aSensorMap[0] = {OMX_CAM_NO_SOCKET, OMX_CAM_NO_SOCKET};
        pvt.aSensorMap[1] = {0, OMX_CAM_NO_SOCKET};
        pvt.aSensorMap[2] = {1, OMX_CAM_NO_SOCKET};
    }
    // A sensor found on a socket: its module record (SENSOR_STATIC_INFO) and name.
    void detect(uint32_t socket, const void* module, const char* name = "") {
        pvt.apSocketModule[socket] = const_cast<void*>(module);
        snprintf(pvt.aSensorNames[socket], OMX_CAM_SENSOR_NAME_SIZE, "%s", name);
    }
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    OMX_HANDLETYPE h() { return &comp; }
};

// A structure of a row: its header, then zeros.
inline std::vector<uint8_t> structure(uint32_t size, int port = -1, uint32_t alloc = 0) {
    std::vector<uint8_t> s(alloc ? alloc : size < 12 ? 12 : size, 0);
    wr(s.data(), 0, size);
    s[4] = 1;
    s[5] = 1;
    if (port >= 0) wr(s.data(), 8, uint32_t(port));
    return s;
}

// ---- the tables as documented, apart from the code's --------------------------------------

struct DocRow {
    uint32_t index;
    int port;  // -1: the component
    uint32_t size;
};

inline std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The configuration table: the 74 component rows, then ports 0 to 5.
inline std::vector<DocRow> config_rows() {
    const uint32_t comp[][2] = {
        {0x07000006, 16}, {0x0100000A, 12}, {0x07000010, 20}, {0x0100000C, 12}, {0x07000015, 16}, {0x07000007, 20},
        {0x07000014, 16}, {0x07000013, 16}, {0x7F000015, 16}, {0x0700001D, 44}, {0x7F000061, 24}, {0x07000020, 48},
        {0x07000021, 52}, {0x07000011, 20}, {0x07000018, 16}, {0x07000012, 16}, {0x05000003, 24}, {0x05000007, 16},
        {0x0700000A, 16}, {0x07000004, 64}, {0x7F000021, 16}, {0x7F000033, 20}, {0x7F00001D, 20}, {0x7F000036, 64},
        {0x7F000037, 64}, {0x7F00001C, 20}, {0x7F000032, 20}, {0x7F000034, 20}, {0x7F000026, 12}, {0x7F00001A, 16},
        {0x7F00001B, 16}, {0x7F000040, 36}, {0x7F000016, 16}, {0x7F00002B, 16}, {0x7F00004F, 32}, {0x7F00002F, 20},
        {0x7F000030, 20}, {0x7F00002E, 20}, {0x7F00003A, 52}, {0x7F00002C, 20}, {0x7F000047, 12}, {0x7F00002D, 20},
        {0x7F00001E, 16}, {0x7F00001F, 16}, {0x7F000027, 12}, {0x7F000049, 36}, {0x7F000044, 20}, {0x7F000017, 16},
        {0x7F000031, 20}, {0x7F000029, 12}, {0x7F000020, 36}, {0x7F000041, 12}, {0x7F000028, 24}, {0x7F000035, 60},
        {0x7F000018, 20}, {0x7F000023, 12}, {0x7F00002A, 32}, {0x7F000038, 64}, {0x7F000048, 12}, {0x7F00004D, 12},
        {0x7F000054, 24}, {0x7F000058, 16}, {0x7F000059, 16}, {0x6F100001, 20}, {0x7F000065, 20}, {0x7F000019, 16},
        {0x7F000066, 24}, {0x7F000067, 24}, {0x7F00006B, 16}, {0x7F00006C, 16}, {0x7F00006D, 16}, {0x7F000060, 40},
        {0x7F000070, 28}, {0x7F000071, 36}};
    std::vector<DocRow> rows;
    for (const auto& r : comp) rows.push_back({r[0], -1, r[1]});
    const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> ports = {
        {{0x7F000001, 16}, {0x7F000056, 24}},
        {{0x7F000001, 16}, {0x7F000056, 24}},
        {{0x0700000B, 16}, {0x0700000C, 16}, {0x0100000B, 24}, {0x0700000F, 28}, {0x7F000001, 16}, {0x7F000056, 24}},
        {{0x0700000B, 16}, {0x0700000C, 16}, {0x0100000B, 24}, {0x0700000F, 28}, {0x7F000001, 16}, {0x7F000056, 24}},
        {{0x7F00003F, 48}, {0x7F00003B, 52}, {0x7F00003D, 52}, {0x7F00003E, 52}, {0x7F000050, 52}, {0x7F00003C, 52},
         {0x7F000001, 16}, {0x7F000056, 24}},
        {{0x0700000B, 16}, {0x0700000C, 16}, {0x0700000F, 28}, {0x0100000B, 24}, {0x7F000022, 88}, {0x7F000024, 16},
         {0x7F000042, 16}, {0x7F000001, 16}, {0x7F000056, 24}, {0x7F000062, 20}}};
    for (int p = 0; p < 6; ++p)
        for (const auto& r : ports[size_t(p)]) rows.push_back({r.first, p, r.second});
    return rows;
}

// The parameter table: the component block, then ports 0 to 5.
inline std::vector<DocRow> param_rows() {
    const uint32_t comp[][2] = {{0x01000002, 16}, {0x01000005, 16}, {0x01000004, 16}, {0x01000003, 16},
                                {0x05000002, 16}, {0x7F00004A, 16}, {0x7F00004B, 12}, {0x7F00004C, 12},
                                {0x7F00004E, 16}, {0x7F000052, 12}, {0x7F000053, 16}, {0x7F00005B, 140},
                                {0x7F00005C, 20}, {0x7F000025, 12}, {0x7F00005A, 12}, {0x01000001, 16},
                                {0x7F000068, 16}};
    std::vector<DocRow> rows;
    for (const auto& r : comp) rows.push_back({r[0], -1, r[1]});
    const uint32_t PD = 0x02000001, BS = 0x02000002, SW = 0x7F000055, D2 = 0x7F000057, SM = 0x07000002;
    const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> ports = {
        {{PD, 96}, {BS, 16}, {SW, 16}},
        {{PD, 96}, {D2, 28}, {BS, 16}, {SW, 16}},
        {{PD, 96}, {SM, 40}, {D2, 28}, {BS, 16}, {SW, 16}, {0x7F00006A, 20}},
        {{PD, 96}, {SM, 40}, {D2, 28}, {BS, 16}, {SW, 16}},
        {{PD, 96}, {D2, 28}, {BS, 16}, {SW, 16}},
        {{PD, 96}, {SM, 40}, {0x05000006, 288}, {0x05000004, 16}, {0x05000005, 80}, {0x7F000045, 40},
         {0x7F000043, 16}, {0x7F000051, 20}, {D2, 28}, {BS, 16}, {SW, 16}, {0x7F000046, 36}}};
    for (int p = 0; p < 6; ++p)
        for (const auto& r : ports[size_t(p)]) rows.push_back({r.first, p, r.second});
    return rows;
}

// Walks a region laid out in table order without gaps (its head, the
// component block, the component rows, then each port's block and rows):
// block(offset) for every block header, row(i, node offset, block offset)
// for every row's node header. Answers the region's end.
template <class BlockFn, class RowFn>
uint32_t walk_region(const std::vector<DocRow>& rows, uint32_t region, BlockFn block, RowFn row) {
    uint32_t off = region + 8, cur_block = 0;
    int cur = -2;
    for (size_t i = 0; i < rows.size(); ++i) {
        while (cur < rows[i].port) {
            ++cur;
            cur_block = off;
            block(off);
            off += 8;
        }
        row(i, off, cur_block);
        off += 8 + rows[i].size;
    }
    return off;
}

// Where a row's node lies in the tree: tree offsets of its value, its node
// header and its block header.
struct Place {
    uint32_t value = 0, node = 0, block = 0;
};
inline Place place_of(const std::vector<DocRow>& rows, uint32_t region, uint32_t index, int port) {
    Place p;
    walk_region(rows, region, [](uint32_t) {}, [&](size_t i, uint32_t node, uint32_t block) {
        if (rows[i].index == index && rows[i].port == port && !p.node) p = {node + 8, node, block};
    });
    return p;
}

}  // namespace camtest
