// Index-table rows as data: each row of a table is described by its index,
// its port (or the component), its structure size, flags, the default
// words and the field checks; a handful of generic handlers, instantiated
// per row, do the work of every row. Rows whose get is computed name a
// function for it, and rows with a check that is not a plain range name a
// function for that.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <utility>

#include "omx_cam_config.h"
#include "omx_iss_cam_private.h"

namespace camrows {

constexpr int8_t kComponent = -1;

enum CheckKind : uint8_t {
    kEnd = 0,
    kU32,    // unsigned word in [lo, hi]
    kS32,    // signed word in [lo, hi]
    kNot32,  // word other than lo
    kU8,     // byte in [lo, hi]
};

struct Check {
    uint16_t off = 0;
    uint8_t kind = kEnd;
    uint32_t lo = 0, hi = 0;
};

// A word a default writes (after the header).
struct Def {
    uint16_t off = 0;
    uint32_t value = 0;
    bool used = false;
    constexpr Def() = default;
    constexpr Def(uint16_t o, uint32_t v) : off(o), value(v), used(true) {}
};

enum Flags : uint8_t {
    kReadOnly = 1,    // a set changes nothing
    kStateRule = 2,   // parameters: only in Loaded, or on a disabled port
    kNoStore = 4,     // a set is accepted and stores nothing
};

struct Row;

// What a computed handler knows: the sub-plug-in, its row and the region
// of the row's table (in the tree whose values it reads).
struct Call {
    const OMX_CAM_SUB_PLUGIN* sub;
    const Row* row;
    uint8_t* region;
};

typedef OMX_ERRORTYPE (*CheckFn)(const uint8_t* s);
typedef OMX_ERRORTYPE (*GetFn)(const Call& c, uint8_t* client, const uint8_t* value);
// A set of its own in place of the common one (state rule, checks, store):
// it makes its own checks and stores what it keeps.
typedef OMX_ERRORTYPE (*SetFn)(const Call& c, uint8_t* value, const uint8_t* client);
// A default of its own after the common one (header, port and words).
typedef OMX_ERRORTYPE (*DefFn)(const Call& c, uint8_t* value);

constexpr int kChecks = 10, kDefs = 16;

struct Row {
    uint32_t index = 0;
    int8_t port = kComponent;
    uint16_t size = 0;
    uint8_t flags = 0;
    std::array<Check, kChecks> checks{};
    std::array<Def, kDefs> defs{};
    CheckFn check = nullptr;  // runs before the field checks
    GetFn get = nullptr;      // a computed get in place of the copy
    SetFn set = nullptr;      // a set of its own
    DefFn def = nullptr;      // a default of its own
};

// ---- generic handlers (omx_cam_index_table.cpp) -------------------------------------

OMX_ERRORTYPE row_default(const Call& c, uint8_t* value);
OMX_ERRORTYPE row_validate(const Row& r, const uint8_t* s);
OMX_ERRORTYPE row_set(const Call& c, uint8_t* value, const uint8_t* s);
OMX_ERRORTYPE row_get(const Call& c, uint8_t* s, const uint8_t* value);

// Little-endian words of a structure.
uint32_t word_at(const uint8_t* p, uint32_t off);
void set_word_at(uint8_t* p, uint32_t off, uint32_t v);
// The root of the tree a region lies in (the region's node header at region).
uint8_t* root_of(const Call& c);
// The camera's private context, or null.
OMX_CAM_PRIVATE* private_of(const Call& c);
// Parameters change only in Loaded, or on a port that is disabled.
OMX_ERRORTYPE check_state(const Call& c);

// Where a row keeps its value in the tree: offsets from the tree's root of
// the value and of its node header (0, 0 when no such row).
struct Place {
    uint32_t value = 0, node = 0;
};
Place config_place(uint32_t index, int port = kComponent);
Place param_place(uint32_t index, int port = kComponent);

// ---- the layout of a table's region ---------------------------------------------------

template <size_t N>
struct Layout {
    uint32_t value[N]{}, node[N]{}, block[N]{};
    uint32_t size = 0;
    bool ordered = true;  // rows grouped: component first, then ports ascending
};

// Region head, component block header, the component rows' nodes, then per
// port 0 to 5 its block header and its rows' nodes, without gaps.
template <size_t N>
constexpr Layout<N> layout_of(const std::array<Row, N>& rows) {
    Layout<N> l;
    uint32_t off = 8;  // after the region's head
    uint32_t block = off;
    off += 8;
    int cur = kComponent;
    for (size_t i = 0; i < N; ++i) {
        while (rows[i].port > cur) {
            ++cur;
            block = off;
            off += 8;
        }
        if (rows[i].port < cur) l.ordered = false;
        l.node[i] = off;
        l.value[i] = off + 8;
        l.block[i] = block;
        off += 8 + rows[i].size;
    }
    while (cur < 5) {  // ports without rows still have their block
        ++cur;
        off += 8;
    }
    l.size = off;
    return l;
}

// The value offset of the row of an index on a port (kComponent for the
// component's), for handlers that read other rows.
// The place of a row in a tree whose region starts at `region`.
template <size_t N>
Place place_in(const std::array<Row, N>& rows, uint32_t region, uint32_t index, int port) {
    static const Layout<N> l = layout_of(rows);
    for (size_t i = 0; i < N; ++i)
        if (rows[i].index == index && rows[i].port == port) return {region + l.value[i], region + l.node[i]};
    return {};
}

template <size_t N>
constexpr uint32_t value_of(const std::array<Row, N>& rows, uint32_t index, int port) {
    const Layout<N> l = layout_of(rows);
    for (size_t i = 0; i < N; ++i)
        if (rows[i].index == index && rows[i].port == port) return l.value[i];
    return 0;
}

// ---- per-row trampolines and the table they make --------------------------------------

template <const auto& Rows, size_t I>
struct Handlers {
    static constexpr auto kLayout = layout_of(Rows);
    static OMX_ERRORTYPE def(const OMX_CAM_SUB_PLUGIN* sub, OMX_PTR v) {
        uint8_t* value = static_cast<uint8_t*>(v);
        return row_default(Call{sub, &Rows[I], value - kLayout.value[I]}, value);
    }
    static OMX_ERRORTYPE validate(const OMX_CAM_SUB_PLUGIN*, const void* s) {
        return row_validate(Rows[I], static_cast<const uint8_t*>(s));
    }
    static OMX_ERRORTYPE set(const OMX_CAM_SUB_PLUGIN* sub, OMX_PTR v, const void* s) {
        uint8_t* value = static_cast<uint8_t*>(v);
        return row_set(Call{sub, &Rows[I], value - kLayout.value[I]}, value, static_cast<const uint8_t*>(s));
    }
    static OMX_ERRORTYPE get(const OMX_CAM_SUB_PLUGIN* sub, OMX_PTR s, const void* v) {
        const uint8_t* value = static_cast<const uint8_t*>(v);
        return row_get(Call{sub, &Rows[I], const_cast<uint8_t*>(value) - kLayout.value[I]}, static_cast<uint8_t*>(s),
                       value);
    }
};

template <const auto& Rows, size_t... I>
constexpr std::array<OMX_CAM_INDEX_ENTRY, sizeof...(I) + 1> entries_of(std::index_sequence<I...>) {
    constexpr auto l = layout_of(Rows);
    return {{{Rows[I].index, (Rows[I].flags & kReadOnly) ? 1u : 0u, l.value[I], l.node[I], l.block[I],
              &Handlers<Rows, I>::def, &Handlers<Rows, I>::validate, &Handlers<Rows, I>::set,
              &Handlers<Rows, I>::get}...,
             {}}};
}

template <const auto& Rows>
constexpr auto table_of() {
    return entries_of<Rows>(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Rows)>>>());
}

}  // namespace camrows
