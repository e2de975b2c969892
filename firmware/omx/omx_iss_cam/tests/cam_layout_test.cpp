// The camera's configuration tree as the plug-in's default builds it,
// judged against the documented tables and positions: the
// regions, every row's node in table order without gaps, the headers'
// parent links, SYS_CONFIG's nodes with their nesting, and the counters.
// Also the plug-in's refusal of an unknown request kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "cam_fixture.h"
#include "fake_platform.h"

using namespace camtest;

namespace {

constexpr uint32_t kTree = 13628;

// A tree block with its link word, built by the plug-in's default.
struct Tree {
    std::vector<uint32_t> words = std::vector<uint32_t>(1 + kTree / 4, 0xA5A5A5A5u);
    uint8_t* root = reinterpret_cast<uint8_t*>(words.data() + 1);
    CAM_SUPER_CFG_DESCRIPTOR desc{};
    explicit Tree(Component& c) {
        words[0] = 0;
        cam_super_cfg_plugin_fill(&desc, c.h());
        CONF_DESC_DEFAULT_REQUEST r{reinterpret_cast<CONF_NODE_HEADER*>(root), uint32_t(OMX_ErrorUndefined)};
        cam_super_cfg_plugin_default(&desc.tHeader, &r);
    }
    uint32_t at(uint32_t off) const { return rd(root, off); }
};

struct Node {
    uint32_t at, parent;  // tree offsets
};

// Headers of the region whose rows the list gives: head, blocks, nodes.
std::vector<Node> region_nodes(uint32_t region, const std::vector<DocRow>& rows, std::vector<uint32_t>* values) {
    std::vector<Node> n{{region, 0}};
    int blocks = 0;
    const uint32_t end = walk_region(
        rows, region,
        [&](uint32_t block) {
            n.push_back({block, region});
            ++blocks;
        },
        [&](size_t, uint32_t node, uint32_t block) {
            n.push_back({node, block});
            values->push_back(node + 8);
        });
    EXPECT_EQ(blocks, 7) << "the component block and six port blocks";
    n.push_back({end, 0});  // end marker: the region's end
    return n;
}

TEST(CamConfigLayout, RegionsRowsAndHeadersFromTheTables) {
    i2c_test::FwBoard b;
    Component c;
    b.run([&] {
        Tree t(c);
        EXPECT_EQ(t.words[0], 0u) << "the link word is not the tree's";
        // The derived setters mark what they write while the default runs,
        // which raises the root's counter.
        EXPECT_GT(t.at(0), 1u);
        EXPECT_EQ(t.at(4), 0xFFFFFFFFu);
        // In the index regions only the setter of port 5's compressed buffer
        // size marks a node: port 5's definition (with its block and the
        // parameter region's head).
        const Place pd5 = place_of(param_rows(), 3656, 0x02000001, 5);
        const std::vector<uint32_t> raised = {3656, pd5.block, pd5.node};
        struct Region {
            const char* name;
            uint32_t offset, size;
            std::vector<DocRow> rows;
            const OMX_CAM_INDEX_ENTRY* table;
        } regions[] = {{"configuration", 8, 3648, config_rows(), CAM_CONFIG_TABLE},
                       {"parameter", 3656, 2396, param_rows(), CAM_PARAM_TABLE}};
        EXPECT_EQ(regions[0].rows.size(), 108u);
        EXPECT_EQ(regions[1].rows.size(), 51u);
        for (Region& g : regions) {
            SCOPED_TRACE(g.name);
            std::vector<uint32_t> values;
            std::vector<Node> nodes = region_nodes(g.offset, g.rows, &values);
            EXPECT_EQ(nodes.back().at, g.offset + g.size) << "the nodes fill the region without gaps";
            nodes.pop_back();
            EXPECT_EQ(t.at(g.offset + 4), g.offset) << "the region links back to the root";
            for (const Node& n : nodes) {
                if (std::find(raised.begin(), raised.end(), n.at) != raised.end())
                    EXPECT_GT(t.at(n.at), 1u) << "counter at " << n.at;
                else
                    EXPECT_EQ(t.at(n.at), 1u) << "counter at " << n.at;
                if (n.at != g.offset) {
                    EXPECT_EQ(t.at(n.at + 4), n.at - n.parent) << "parent link at " << n.at;
                }
            }
            // The table's rows: the same order and places.
            size_t i = 0;
            for (const OMX_CAM_INDEX_ENTRY* e = g.table; e->fpValidate; ++e, ++i) {
                ASSERT_LT(i, g.rows.size());
                const DocRow& r = g.rows[i];
                SCOPED_TRACE("row " + std::to_string(i) + " " + hex(r.index));
                EXPECT_EQ(e->nIndex, r.index);
                EXPECT_EQ(e->nValueOffset + g.offset, values[i]);
                EXPECT_EQ(e->nNodeOffset + 8, e->nValueOffset);
                // Each stored default carries its size, version 1.1.0.0 and its port.
                const uint8_t* v = t.root + values[i];
                EXPECT_EQ(rd(v, 0), r.size);
                EXPECT_EQ(rd(v, 4), 0x00000101u);
                if (r.port >= 0) {
                    EXPECT_EQ(rd(v, 8), uint32_t(r.port));
                }
            }
            EXPECT_EQ(i, g.rows.size());
        }
    });
}

// SYS_CONFIG: the positions the derived setters name, the nesting of its
// seven children, every node inside its parent and the ownership table
// inside the system settings.
TEST(CamConfigLayout, DerivedRegionNodes) {
    i2c_test::FwBoard b;
    Component c;
    std::vector<uint32_t> headers;  // offset, counter, parent link triples
    b.run([&] {
        Tree t(c);
        for (const SYS_CONFIG_NODE_DESC& n : SYS_CONFIG_NODES) {
            headers.push_back(n.nOffset);
            headers.push_back(t.at(6052 + n.nOffset));
            headers.push_back(t.at(6052 + n.nOffset + 4));
        }
    });
    std::map<uint32_t, uint32_t> parent;  // derived offset -> derived offset of the parent (root: all ones)
    // Counters start at 1. The parameter setters' default run lays the
    // headers again after the configuration setters' run, so the nodes it
    // marks (with their ancestors) are the higher ones: port 2's output,
    // port 5's image and capture settings, the capture controls, port 3's
    // output and quality, the system settings and the tuning buffer.
    const std::set<uint32_t> marked = {0x0,   0x8,   0x10,  0x64,  0x6C,   0xB4,   0xC00,
                                       0xC24, 0xC2C, 0xC74, 0x1824, 0x19F8, 0x1CE0};
    for (size_t i = 0; i < headers.size(); i += 3) {
        if (marked.count(headers[i]))
            EXPECT_GT(headers[i + 1], 1u) << "counter of " << hex(headers[i]);
        else
            EXPECT_EQ(headers[i + 1], 1u) << "counter of " << hex(headers[i]);
        parent[headers[i]] = headers[i] == 0 ? 0xFFFFFFFFu : headers[i] - headers[i + 2];
    }
    ASSERT_TRUE(parent.count(0));
    EXPECT_EQ(headers[2], 6052u) << "the region's head links back to the root";
    const uint32_t named[] = {0x10,   0x6C,   0xB4,   0xB50,  0xC00,  0xC2C,  0xC74,  0x1760, 0x1768, 0x17A4,
                              0x17B4, 0x17E0, 0x1818, 0x182C, 0x184C, 0x198C, 0x19C0, 0x19F8, 0x1CE0};
    for (uint32_t n : named) EXPECT_TRUE(parent.count(n)) << "no node at derived " << hex(n);
    // Extents: a node reaches to the next node that is not below it.
    std::vector<uint32_t> at;
    for (auto& [o, p] : parent) at.push_back(o);
    auto below = [&](uint32_t n, uint32_t anc) {
        for (uint32_t x = n; x != 0xFFFFFFFFu; x = parent.count(x) ? parent[x] : 0xFFFFFFFFu)
            if (x == anc) return true;
        return false;
    };
    std::map<uint32_t, uint32_t> end;
    for (size_t i = 0; i < at.size(); ++i) {
        end[at[i]] = 7576;
        for (size_t j = i + 1; j < at.size(); ++j)
            if (!below(at[j], at[i])) {
                end[at[i]] = at[j];
                break;
            }
        EXPECT_NE(parent[at[i]], at[i]);
        if (at[i]) {
            EXPECT_TRUE(parent.count(parent[at[i]])) << "parent of " << hex(at[i]) << " is a node";
            EXPECT_GT(at[i], parent[at[i]]) << "a node lies after its parent's header";
            EXPECT_GE(at[i], parent[at[i]] + 8);
        }
    }
    for (uint32_t n : at) EXPECT_GE(end[n], n + 8) << "room for the header of " << hex(n);
    // The nesting: the head's seven children with their sub-node counts.
    auto children = [&](uint32_t p) {
        std::vector<uint32_t> k;
        for (auto& [o, q] : parent)
            if (o != 0 && q == p) k.push_back(o);
        return k;
    };
    const std::vector<uint32_t> top = children(0);
    ASSERT_EQ(top.size(), 7u);
    // child: {sub-node count, sub-nodes of each sub-node}
    const std::vector<std::vector<size_t>> shape = {
        {1, 0}, {1, 0, 0, 0, 0}, {1, 0}, {1, 0}, {1}, {0, 0, 0, 0, 0},
        {0, 0, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE("child " + std::to_string(i + 1));
        const std::vector<uint32_t> sub = children(top[i]);
        ASSERT_EQ(sub.size(), shape[i].size());
        for (size_t j = 0; j < sub.size(); ++j) {
            const std::vector<uint32_t> subsub = children(sub[j]);
            EXPECT_EQ(subsub.size(), shape[i][j]) << "sub-node " << hex(sub[j]);
            // The five of child 7 each have one sub-node, which is a leaf.
            for (uint32_t s : subsub) EXPECT_EQ(children(s).size(), i == 6 && j == 2 ? 1u : 0u) << hex(s);
        }
    }
    // The ownership table lies inside the system settings (0x19F8), with no
    // header in its 160 words.
    EXPECT_LE(0x1A34u + 640u, end[0x19F8]);
    for (uint32_t n : at) EXPECT_FALSE(n >= 0x1A34 && n < 0x1A34 + 640) << hex(n);
    EXPECT_EQ(end[0], 7576u);
}

// A kind other than 0 and 1 is refused and leaves the request and the tree
// untouched; get and set of kind 0 and 1 reach their own tables.
TEST(CamConfigLayout, KindsRouteOrAreRefused) {
    i2c_test::FwBoard b;
    Component c;
    struct Got {
        uint32_t kind, status, result;
        bool tree_same;
    };
    std::vector<Got> got;
    b.run([&] {
        Tree t(c);
        const std::vector<uint32_t> before(t.words);
        OMX_CONFIG_BRIGHTNESSTYPE br{};
        br.nSize = sizeof br;
        br.nVersion.nVersion = 0x101;
        br.nBrightness = 60;
        for (uint32_t kind : {2u, 0xFFFFFFFFu, 1u}) {
            CONF_INDEX_PARAM pair{OMX_IndexConfigCommonBrightness, &br};
            CONF_DESC_REQUEST req{kind, &pair, reinterpret_cast<CONF_NODE_HEADER*>(t.root), uint32_t(OMX_ERRORTYPE(0x5A5A))};
            const MSP_ERROR_TYPE st = cam_super_cfg_plugin_set(&t.desc.tHeader, &req);
            got.push_back({kind, st, req.nResult, t.words == before});
            req.nResult = 0x5A5A;
            got.push_back({kind, cam_super_cfg_plugin_get(&t.desc.tHeader, &req), req.nResult, t.words == before});
        }
        CONF_INDEX_PARAM pair{OMX_IndexConfigCommonBrightness, &br};
        CONF_DESC_REQUEST req{0, &pair, reinterpret_cast<CONF_NODE_HEADER*>(t.root), uint32_t(OMX_ErrorUndefined)};
        got.push_back({0, cam_super_cfg_plugin_set(&t.desc.tHeader, &req), req.nResult, t.words == before});
    });
    ASSERT_EQ(got.size(), 7u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].status, MSP_ERROR_FAIL) << i;
        EXPECT_EQ(got[i].result, 0x5A5Au) << "result untouched " << i;
        EXPECT_TRUE(got[i].tree_same) << i;
    }
    // Brightness is a configuration: the parameter table does not know it.
    EXPECT_EQ(got[4].status, MSP_ERROR_FAIL);
    EXPECT_EQ(got[4].result, uint32_t(OMX_ErrorUnsupportedIndex));
    EXPECT_EQ(got[5].result, uint32_t(OMX_ErrorUnsupportedIndex));
    EXPECT_TRUE(got[5].tree_same);
    EXPECT_EQ(got[6].status, MSP_ERROR_NONE);
    EXPECT_EQ(got[6].result, uint32_t(OMX_ErrorNone));
    EXPECT_FALSE(got[6].tree_same);
}

}  // namespace

namespace {

// The structure-header writer's four ways in, each from its own word on.
TEST(CamConfigLayout, StructureHeaderEntries) {
    struct Row {
        const char* name;
        std::function<OMX_U32(void*)> call;
        uint32_t w0, w1, w2, w3;
    } rows[] = {
        {"header", [](void* s) { return OMX_CAM_SetStructHeader(96, s); }, 96, 0x00000101, 0, 0xAAAAAAAA},
        {"version", [](void* s) { return OMX_CAM_SetStructVersion(s); }, 0xAAAAAAAA, 0x00000101, 0, 0xAAAAAAAA},
        {"version value", [](void* s) { return OMX_CAM_SetStructVersionValue(0x102, s); }, 0xAAAAAAAA, 0x00000202, 0,
         0xAAAAAAAA},
        {"tail", [](void* s) { return OMX_CAM_ClearStructTail(s); }, 0xAAAAAAAA, 0x0000AAAA, 0, 0xAAAAAAAA},
    };
    for (const Row& r : rows) {
        uint32_t s[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
        EXPECT_EQ(r.call(s), 0u) << r.name;
        EXPECT_EQ(s[0], r.w0) << r.name;
        EXPECT_EQ(s[1], r.w1) << r.name;
        EXPECT_EQ(s[2], r.w2) << r.name;
        EXPECT_EQ(s[3], r.w3) << r.name << ": nothing past the port index";
    }
}

}  // namespace
