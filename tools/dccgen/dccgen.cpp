// The tuning-database generator.
#include "dccgen.h"

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "dcc_layouts.h"
#include "dcc_server.h"

namespace dccgen {

namespace {

using json = nlohmann::json;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Bytes {
public:
    void u8(uint32_t v) { b_.push_back(uint8_t(v)); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v), u16(v >> 16); }
    void append(const std::vector<uint8_t>& o) { b_.insert(b_.end(), o.begin(), o.end()); }
    std::vector<uint8_t>& data() { return b_; }
    size_t size() const { return b_.size(); }

private:
    std::vector<uint8_t> b_;
};

int64_t integer(const json& v, int64_t lo, int64_t hi, const std::string& what) {
    if (!v.is_number_integer()) throw Error(what + ": an integer is expected");
    int64_t x = v.get<int64_t>();
    if (x < lo || x > hi) throw Error(what + ": " + std::to_string(x) + " is out of range");
    return x;
}

uint8_t accumulator(const json& v, const std::string& what) {
    if (!v.is_string()) throw Error(what + ": a colour name (R, Gr, Gb, B) is expected");
    for (const DccAccumulatorName& a : DCC_H3A_ACCUMULATORS)
        if (v.get<std::string>() == a.colour) return a.position;
    throw Error(what + ": unknown colour name \"" + v.get<std::string>() + "\"");
}

// One value of a scalar type.
void scalar(Bytes& out, DccFieldType t, const json& v, const std::string& what) {
    switch (t) {
    case DCC_U8: out.u8(uint32_t(integer(v, 0, 0xFF, what))); break;
    case DCC_ACC: out.u8(accumulator(v, what)); break;
    case DCC_U16: out.u16(uint32_t(integer(v, 0, 0xFFFF, what))); break;
    case DCC_S16: out.u16(uint32_t(integer(v, -32768, 32767, what))); break;
    case DCC_U32: out.u32(uint32_t(integer(v, 0, 0xFFFFFFFFll, what))); break;
    case DCC_S32: out.u32(uint32_t(integer(v, INT32_MIN, INT32_MAX, what))); break;
    default: throw Error(what + ": not a scalar type");
    }
}

// Values of a scalar field: a list, one value for a count of 1, or
// {"fill": v} for count copies of v.
std::vector<json> values(const json& v, size_t count, const std::string& what) {
    if (v.is_object()) {
        if (!v.contains("fill") || v.size() != 1) throw Error(what + ": only {\"fill\": value} is known");
        return std::vector<json>(count, v["fill"]);
    }
    if (!v.is_array()) {
        if (count != 1) throw Error(what + ": a list of " + std::to_string(count) + " values is expected");
        return {v};
    }
    if (v.size() != count)
        throw Error(what + ": " + std::to_string(v.size()) + " values given, " + std::to_string(count) + " expected");
    return std::vector<json>(v.begin(), v.end());
}

void layout_payload(Bytes& out, const DccLayout& l, const json& fields, const std::string& what);

void field(Bytes& out, const DccField& f, const json* v, const std::string& what) {
    std::string name = what + "." + f.name;
    auto list_of = [&](uint32_t unit) {
        std::vector<json> items;
        if (v) {
            if (!v->is_array()) throw Error(name + ": a list is expected");
            items.assign(v->begin(), v->end());
        }
        if (f.max && items.size() / unit > f.max)
            throw Error(name + ": " + std::to_string(items.size() / unit) + " entries, room for " + std::to_string(f.max));
        if (items.size() % unit) throw Error(name + ": entries of " + std::to_string(unit) + " values are expected");
        return items;
    };
    switch (f.type) {
    case DCC_U8: case DCC_U16: case DCC_S16: case DCC_U32: case DCC_S32: case DCC_ACC: {
        if (!v) {
            if (f.type == DCC_ACC) throw Error(name + ": accumulator positions must be given");
            for (uint16_t i = 0; i < f.count; ++i) scalar(out, f.type, 0, name);
            break;
        }
        for (const json& x : values(*v, f.count, name)) scalar(out, f.type, x, name);
        break;
    }
    case DCC_LIST16_U32: {
        auto items = list_of(1);
        out.u16(uint32_t(items.size()));
        for (const json& x : items) scalar(out, DCC_U32, x, name);
        break;
    }
    case DCC_LIST32_U8: {
        auto items = list_of(1);
        out.u32(uint32_t(items.size()));
        for (const json& x : items) scalar(out, DCC_U8, x, name);
        break;
    }
    case DCC_LIST32_U16: case DCC_LIST32_S16: case DCC_LIST32_U32: case DCC_LIST32_S32:
    case DCC_ROWS32_U16: case DCC_ROWS32_S16: {
        // Entries (rows) of count values, given as one flat list.
        auto items = list_of(f.count);
        DccFieldType t = f.type == DCC_LIST32_U16 || f.type == DCC_ROWS32_U16 ? DCC_U16
                         : f.type == DCC_LIST32_S16 || f.type == DCC_ROWS32_S16 ? DCC_S16
                         : f.type == DCC_LIST32_U32                             ? DCC_U32
                                                                                : DCC_S32;
        out.u32(uint32_t(items.size() / f.count));
        for (const json& x : items) scalar(out, t, x, name);
        break;
    }
    case DCC_LIST32_GROUP: {
        // A list of objects of the sub-layout.
        auto items = list_of(1);
        out.u32(uint32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            layout_payload(out, *f.sub, items[i], name + "[" + std::to_string(i) + "]");
        break;
    }
    case DCC_GROUP: {
        std::vector<json> items;
        if (v) items = values(*v, f.count, name);
        else items.assign(f.count, json::object());
        for (size_t i = 0; i < items.size(); ++i)
            layout_payload(out, *f.sub, items[i], name + "[" + std::to_string(i) + "]");
        break;
    }
    }
}

void layout_payload(Bytes& out, const DccLayout& l, const json& fields, const std::string& what) {
    if (!fields.is_object()) throw Error(what + ": an object of " + l.name + " fields is expected");
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        bool known = false;
        for (uint16_t i = 0; i < l.fieldCount; ++i) known |= it.key() == l.fields[i].name;
        if (!known) throw Error(what + ": layout " + l.name + " has no field \"" + it.key() + "\"");
    }
    for (uint16_t i = 0; i < l.fieldCount; ++i) {
        const DccField& f = l.fields[i];
        field(out, f, fields.contains(f.name) ? &fields[f.name] : nullptr, what);
    }
}

// A payload: a list of typed values [{"u8": [...]}, {"s16": [...]}, ...]
// or an object of the component layout's named fields.
std::vector<uint8_t> payload(const json& p, const DccLayout* l, const std::string& what) {
    Bytes out;
    if (p.is_object()) {
        if (!l) throw Error(what + ": named fields need the component's layout");
        layout_payload(out, *l, p, what);
        return out.data();
    }
    if (!p.is_array()) throw Error(what + ": a list of typed values or an object of fields is expected");
    static const std::map<std::string, DccFieldType> kTypes = {
        {"u8", DCC_U8}, {"u16", DCC_U16}, {"s16", DCC_S16}, {"u32", DCC_U32}, {"s32", DCC_S32}, {"acc", DCC_ACC}};
    for (const json& item : p) {
        if (!item.is_object() || item.size() != 1) throw Error(what + ": each item is {\"type\": [values]}");
        auto t = kTypes.find(item.begin().key());
        if (t == kTypes.end()) throw Error(what + ": unknown type \"" + item.begin().key() + "\"");
        const json& v = item.begin().value();
        if (v.is_array())
            for (const json& x : v) scalar(out, t->second, x, what + "." + t->first);
        else
            scalar(out, t->second, v, what + "." + t->first);
    }
    return out.data();
}

const DccLayout* find_layout(const std::string& name) {
    for (const DccLayout* l : DCC_LAYOUTS)
        if (name == l->name) return l;
    return nullptr;
}

struct Area {
    uint32_t mask;
    std::vector<uint8_t> data;
    std::vector<uint8_t> table;  // region table and blocks
    std::vector<uint8_t> blocks;
};

void component(Bytes& db, const json& c, size_t index) {
    std::string what = "component " + std::to_string(index);
    if (!c.is_object()) throw Error(what + ": an object is expected");
    static const char* kKeys[] = {"module", "alg", "second", "layout", "header", "general", "use_cases"};
    for (auto it = c.begin(); it != c.end(); ++it) {
        bool known = false;
        for (const char* k : kKeys) known |= it.key() == k;
        if (!known) throw Error(what + ": unknown key \"" + it.key() + "\"");
    }
    uint32_t w[DCC_HEADER_WORDS] = {};
    if (!c.contains("module") || !c.contains("alg")) throw Error(what + ": module and alg are required");
    const json& m = c["module"];
    w[0] = m.is_string() && m.get<std::string>() == "any" ? DCC_ANY_MODULE
                                                           : uint32_t(integer(m, 0, 0xFFFFFFFFll, what + ".module"));
    w[1] = uint32_t(integer(c["alg"], 0, 255, what + ".alg"));
    w[2] = c.contains("second") ? uint32_t(integer(c["second"], 0, 255, what + ".second")) : 1;
    w[6] = DCC_HEADER_WORD6;
    const DccLayout* l = nullptr;
    if (c.contains("layout")) {
        if (!c["layout"].is_string()) throw Error(what + ".layout: a layout name is expected");
        l = find_layout(c["layout"].get<std::string>());
        if (!l) throw Error(what + ": unknown layout \"" + c["layout"].get<std::string>() + "\"");
        w[5] = dcc_layout_checksum(*l);
    }
    std::vector<uint8_t> general;
    if (c.contains("general")) general = payload(c["general"], l, what + ".general");
    std::vector<Area> areas;
    bool haveData = false, haveBlocks = false;
    uint32_t dataSize = 0, blockSize = 0;
    if (c.contains("use_cases")) {
        if (!c["use_cases"].is_array()) throw Error(what + ".use_cases: a list is expected");
        size_t k = 0;
        for (const json& u : c["use_cases"]) {
            std::string uw = what + ".use_cases[" + std::to_string(k++) + "]";
            if (!u.is_object() || !u.contains("mask")) throw Error(uw + ": {mask, ...} is expected");
            Area a;
            a.mask = uint32_t(integer(u["mask"], 0, 0xFFFFFFFFll, uw + ".mask"));
            std::vector<uint8_t> data;
            if (u.contains("data")) a.data = payload(u["data"], l, uw + ".data");
            if (haveData && a.data.size() != dataSize) throw Error(uw + ": every use case's data has one size");
            haveData = true;
            dataSize = uint32_t(a.data.size());
            if (u.contains("blocks")) {
                const json& bl = u["blocks"];
                if (!bl.is_array() || bl.empty()) throw Error(uw + ".blocks: a list of at least one block is expected");
                Bytes t;
                const json conds = u.value("conditions", json::array());
                const json regions = u.value("regions", json::array());
                if (!conds.is_array() || !regions.is_array()) throw Error(uw + ": conditions and regions are lists");
                t.u32(uint32_t(conds.size()));
                for (const json& ci : conds) t.u32(uint32_t(integer(ci, 0, 0xFFFFFFFFll, uw + ".conditions")));
                t.u32(uint32_t(regions.size()));
                t.u32(u.contains("block_count") ? uint32_t(integer(u["block_count"], 0, 0xFFFFFFFFll, uw + ".block_count"))
                                                : uint32_t(bl.size()));
                for (const json& r : regions) {
                    if (!r.is_object()) throw Error(uw + ".regions: {block, min, max} is expected");
                    t.u32(uint32_t(integer(r.value("block", json(0)), 0, 0xFFFFFFFFll, uw + ".regions.block")));
                    for (const char* side : {"min", "max"}) {
                        const json lim = r.value(side, json::array());
                        if (!lim.is_array() || lim.size() != conds.size())
                            throw Error(uw + ".regions." + side + ": one value per condition");
                        for (const json& x : lim) t.u32(uint32_t(integer(x, INT32_MIN, INT32_MAX, uw + ".regions")));
                    }
                }
                uint32_t bsz = 0;
                size_t bi = 0;
                for (const json& b : bl) {
                    auto bytes = payload(b, l, uw + ".blocks[" + std::to_string(bi++) + "]");
                    if (bi > 1 && bytes.size() != bsz) throw Error(uw + ": every block has one size");
                    bsz = uint32_t(bytes.size());
                    t.append(bytes);
                }
                if (bsz == 0) throw Error(uw + ": blocks must not be empty");
                if (haveBlocks && bsz != blockSize) throw Error(uw + ": every use case's blocks have one size");
                haveBlocks = true;
                blockSize = bsz;
                a.table = t.data();
            } else if (haveBlocks) {
                throw Error(uw + ": every use case has blocks when one has");
            }
            areas.push_back(std::move(a));
        }
        for (const Area& a : areas)
            if (haveBlocks && a.table.empty()) throw Error(what + ": every use case has blocks when one has");
    }
    w[16] = uint32_t(general.size());
    w[17] = dataSize;
    w[18] = blockSize;
    uint32_t offset = DCC_HEADER_SIZE + 4 + 12 * uint32_t(areas.size()) + w[16];
    std::vector<uint32_t> offsets;
    for (const Area& a : areas) {
        offsets.push_back(offset);
        offset += uint32_t(a.data.size() + a.table.size());
    }
    w[19] = offset;
    if (c.contains("header")) {
        const json& h = c["header"];
        if (!h.is_object()) throw Error(what + ".header: an object of word numbers is expected");
        for (auto it = h.begin(); it != h.end(); ++it) {
            int n = -1;
            try { n = std::stoi(it.key()); } catch (...) {}
            if (n < 0 || n >= int(DCC_HEADER_WORDS)) throw Error(what + ".header: no word \"" + it.key() + "\"");
            w[n] = uint32_t(integer(it.value(), INT32_MIN, 0xFFFFFFFFll, what + ".header." + it.key()));
        }
    }
    Bytes out;
    for (uint32_t x : w) out.u32(x);
    out.u32(uint32_t(areas.size()));
    for (size_t i = 0; i < areas.size(); ++i) {
        out.u32(areas[i].mask);
        out.u32(offsets[i]);
        out.u32(uint32_t(areas[i].data.size() + areas[i].table.size()));
    }
    out.append(general);
    for (const Area& a : areas) {
        out.append(a.data);
        out.append(a.table);
    }
    db.append(out.data());
}

}  // namespace

bool build(const std::string& description, std::vector<uint8_t>& out, std::string& error) {
    try {
        json d = json::parse(description);
        if (!d.is_object() || !d.contains("components") || !d["components"].is_array())
            throw Error("the description is {\"components\": [...]}");
        Bytes db;
        size_t i = 0;
        for (const json& c : d["components"]) component(db, c, i++);
        out = db.data();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::string c_source(const std::string& name, const std::vector<uint8_t>& db) {
    std::ostringstream s;
    s << "// Generated by dccgen: do not edit.\n#include <stdint.h>\n"
      << "extern \"C\" {\nextern const uint8_t " << name << "[];\nextern const uint32_t " << name << "_length;\n"
      << "const uint8_t " << name << "[" << (db.empty() ? 1 : db.size()) << "] = {";
    for (size_t i = 0; i < db.size(); ++i) s << (i % 24 ? "" : "\n") << unsigned(db[i]) << ",";
    s << "\n};\nconst uint32_t " << name << "_length = " << db.size() << "u;\n}\n";
    return s.str();
}

}  // namespace dccgen
