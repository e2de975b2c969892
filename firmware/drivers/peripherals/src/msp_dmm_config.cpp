// The config and query operations of "MSP.DMM": one register field of the
// memory manager per record, over a list of records of one kind, stopping
// at the first record that fails (the ones before it have taken effect).
#include "hw_access.h"
#include "msp_dmm.h"

namespace {

// Replaces the bits of one field and writes the others back as they were read. The mask is given
// unshifted, and value is cut to it, so a value that is too large loses its high bits instead of
// spilling into the next field. With mask 3, shift 2 and value 1, a register reading 0x0C is
// written as 0x04.
void rmw(uint32_t reg, uint32_t mask, uint32_t shift, uint32_t value) {
    hw_write32(reg, (hw_read32(reg) & ~(mask << shift)) | ((value & mask) << shift));
}

// A field of an initiator's nibble: the nibble's write-enable bit first,
// then the field.
void nibble_write(uint32_t reg, uint32_t initiator, uint32_t mask, uint32_t value) {
    // Eight initiators share a register, four bits each; the caller has already picked the
    // register. Initiator 10 gives shift 8, so its write-enable is bit 11. From a register reading
    // 0, priority 5 is written as 0x800 and then, if that bit reads back set, as 0xD00.
    const uint32_t shift = 4 * (initiator % 8);
    hw_write32(reg, hw_read32(reg) | (8u << shift));
    rmw(reg, mask, shift, value);
}
// Returns all four bits, including bit 3, which nibble_write uses as the write-enable; callers
// mask or pick out the field they want.
uint32_t nibble_read(uint32_t reg, uint32_t initiator) { return (hw_read32(reg) >> (4 * (initiator % 8))) & 0xF; }

// Walks a list linked through next and ended by null. The cast from void* is unchecked, so Rec has
// to be the record kind that the index stands for. Each fn both checks and carries out its record,
// and there is no rollback.
template <typename Rec, typename Fn>
MSP_ERROR_TYPE each(void* head, Fn fn) {
    for (auto* r = static_cast<Rec*>(head); r; r = static_cast<Rec*>(r->next))
        if (!fn(*r)) return MSP_ERROR_FAIL;
    return MSP_ERROR_NONE;
}

// Bit 8n + 7 - i of a register for flag i of engine n.
uint32_t irq_bit(uint32_t engine, int i) { return 1u << (8 * engine + 7 - uint32_t(i)); }

}  // namespace

// The index selects both the operation and the type behind param. Indices 3 and 9 exist only in
// the query function and end in the default case here.
MSP_ERROR_TYPE MSP_DMM_configRegs_P(MSP_HANDLE h, uint32_t index, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    switch (index) {
    case 0:
        return each<DMM_ENGINE_MODE_REC>(param, [](DMM_ENGINE_MODE_REC& r) {
            // The engine number is also the bit number in the shared register, so this check keeps
            // the write to bits 0 and 1.
            if (r.engine > 1 || r.value > 1) return false;
            rmw(DMM_ENGINE_MODE, 1, r.engine, r.value);
            return true;
        });
    case 1:
        return each<DMM_VIEW_REC>(param, [](DMM_VIEW_REC& r) {
            if (r.initiator > 15) return false;
            nibble_write(DMM_VIEW(r.initiator), r.initiator, 3, r.view);
            return true;
        });
    case 2:
        return each<DMM_VIEWMAP_REC>(param, [](DMM_VIEWMAP_REC& r) {
            rmw(DMM_VIEWMAP_BASE, 1, 31, r.base);
            if (r.access > 1 || r.mapNumber > 3 || r.containerMode > 3) return false;
            // With access set, the byte is 0x80 and the container number is ignored; otherwise bit
            // 7 is clear and the low four bits carry the container.
            const uint32_t byte = r.access ? 0x80u : (r.container & 0xF);
            // containerMode picks one of the register's four bytes: mode 2 replaces bits 16 to 23
            // and keeps the rest.
            rmw(DMM_VIEWMAP(r.mapNumber), 0xFF, 8 * r.containerMode, byte);
            return true;
        });
    case 4:
        return each<DMM_ADDRMAP_REC>(param, [](DMM_ADDRMAP_REC& r) {
            // Entries beyond the map would land on other registers.
            if (r.entry >= DMM_ADDRMAP_ENTRIES || r.sysSize > 7 || r.interleave > 3 || r.map > 3) return false;
            // The whole entry is written without a read first, so a record must supply all the
            // fields and the bits between them become 0. For example, sysAddress 0x80, sysSize 3,
            // interleave 1, addressSpace 0, map 1 and memAddress 0x40 give 0x80340140.
            hw_write32(DMM_ADDRMAP(r.entry), (r.sysAddress & 0xFF) << 24 | uint32_t(r.sysSize) << 20 |
                                                 uint32_t(r.interleave) << 18 | (r.addressSpace & 3) << 16 |
                                                 uint32_t(r.map) << 8 | (r.memAddress & 0xFF));
            return true;
        });
    case 5:
        return each<DMM_ORIENT_REC>(param, [](DMM_ORIENT_REC& r) {
            if (r.initiator > 15) return false;
            // The three flags form one field: transpose is bit 2, hMirror bit 1 and vMirror bit 0.
            // Transpose with vMirror is therefore 5.
            nibble_write(DMM_ORIENT(r.initiator), r.initiator, 7,
                         uint32_t(r.transpose & 1) << 2 | uint32_t(r.hMirror & 1) << 1 | (r.vMirror & 1u));
            return true;
        });
    case 6:
        return each<DMM_PRIO_REC>(param, [](DMM_PRIO_REC& r) {
            // Number 16 is not a nibble of the per-initiator registers but has a register of its
            // own. It must be caught before the range check below, which would refuse it. The
            // write clears the low four bits and fills three, leaving bit 3 at 0.
            if (r.initiator == 16) {
                hw_write32(DMM_PRIO_OWN, (hw_read32(DMM_PRIO_OWN) & ~0xFu) | (r.priority & 7));
                return true;
            }
            if (r.initiator > 15) return false;
            nibble_write(DMM_PRIO(r.initiator), r.initiator, 7, r.priority);
            return true;
        });
    case 7: {
        // Idle modes 0-3; anything else is refused and nothing is written.
        const uint32_t v = *static_cast<const uint32_t*>(param);
        if (v > 3) return MSP_ERROR_FAIL;
        rmw(DMM_SYSCONFIG, 3, 2, v);
        return MSP_ERROR_NONE;
    }
    case 8:
        return each<DMM_IRQ_REC>(param, [](DMM_IRQ_REC& r) {
            // The limit keeps the shift in irq_bit inside 32 bits: engine 3 with flag 0 is already
            // bit 31.
            if (r.engine > 3) return false;
            // One bit per write: the set/clear pair touches no other bit.
            for (int i = 0; i < 8; ++i)
                hw_write32(r.flags[i] == 1 ? DMM_IRQ_ENABLE_SET : DMM_IRQ_ENABLE_CLR, irq_bit(r.engine, i));
            return true;
        });
    default: return MSP_ERROR_BAD_PARAMETER;
    }
}

// Results go back into the caller's records, whose selector fields (engine, initiator, entry and
// the like) must be filled in beforehand. Records before a failing one keep their results.
MSP_ERROR_TYPE MSP_DMM_queryRegs_P(MSP_HANDLE h, uint32_t index, void* param) {
    if (!h || !param) return MSP_ERROR_NULL_POINTER;
    switch (index) {
    case 0:
        return each<DMM_ENGINE_MODE_REC>(param, [](DMM_ENGINE_MODE_REC& r) {
            if (r.engine > 1) return false;
            r.value = uint8_t((hw_read32(DMM_ENGINE_MODE) >> r.engine) & 1);
            return true;
        });
    case 1:
        return each<DMM_VIEW_REC>(param, [](DMM_VIEW_REC& r) {
            if (r.initiator > 15) return false;
            r.view = nibble_read(DMM_VIEW(r.initiator), r.initiator) & 3;
            return true;
        });
    case 2:
        return each<DMM_VIEWMAP_REC>(param, [](DMM_VIEWMAP_REC& r) {
            if (r.mapNumber > 3 || r.containerMode > 3) return false;
            // The reverse of the byte built by the config operation. A byte of 0x80 reads as
            // access 1 and container 0, so a container number given together with access does not
            // come back.
            const uint32_t byte = (hw_read32(DMM_VIEWMAP(r.mapNumber)) >> (8 * r.containerMode)) & 0xFF;
            r.access = uint8_t(byte >> 7);
            r.container = byte & 0xF;
            r.base = hw_read32(DMM_VIEWMAP_BASE) >> 31;
            return true;
        });
    case 3:
        return each<DMM_ENGINE_STATUS_REC>(param, [](DMM_ENGINE_STATUS_REC& r) {
            if (r.engine > 3) return false;
            const uint32_t s = hw_read32(DMM_ENGINE_STATUS(r.engine));
            // Error is the six bits from 10 to 15, and count is bits 16 to 23, the cast dropping
            // what lies above. A status of 0x00050401 gives error 1, bit0 set and count 5.
            r.error = uint8_t((s >> 10) & 0x3F);
            r.bit0 = s & 1;
            r.bit1 = (s >> 1) & 1;
            r.bit2 = (s >> 2) & 1;
            r.bit3 = (s >> 3) & 1;
            r.bit4 = (s >> 4) & 1;
            r.count = uint8_t(s >> 16);
            return true;
        });
    case 4:
        return each<DMM_ADDRMAP_REC>(param, [](DMM_ADDRMAP_REC& r) {
            if (r.entry >= DMM_ADDRMAP_ENTRIES) return false;
            const uint32_t v = hw_read32(DMM_ADDRMAP(r.entry));
            // Unpacks the layout that the config operation writes, with the masks dropping the
            // bits between fields: 0x80340140 gives back sysSize 3, interleave 1 and map 1.
            r.sysAddress = v >> 24;
            r.sysSize = uint8_t((v >> 20) & 7);
            r.interleave = uint8_t((v >> 18) & 3);
            r.addressSpace = (v >> 16) & 3;
            r.map = uint8_t((v >> 8) & 3);
            r.memAddress = v & 0xFF;
            return true;
        });
    case 5:
        return each<DMM_ORIENT_REC>(param, [](DMM_ORIENT_REC& r) {
            if (r.initiator > 15) return false;
            const uint32_t n = nibble_read(DMM_ORIENT(r.initiator), r.initiator);
            r.transpose = uint8_t((n >> 2) & 1);
            r.hMirror = uint8_t((n >> 1) & 1);
            r.vMirror = uint8_t(n & 1);
            return true;
        });
    case 6:
        return each<DMM_PRIO_REC>(param, [](DMM_PRIO_REC& r) {
            if (r.initiator == 16) {
                r.priority = hw_read32(DMM_PRIO_OWN) & 7;
                return true;
            }
            if (r.initiator > 15) return false;
            r.priority = nibble_read(DMM_PRIO(r.initiator), r.initiator) & 7;
            return true;
        });
    // Here param is a plain 32-bit word and not a record list, as in the config operation.
    case 7: *static_cast<uint32_t*>(param) = (hw_read32(DMM_SYSCONFIG) >> 2) & 3; return MSP_ERROR_NONE;
    case 8:
    case 9:
        return each<DMM_IRQ_REC>(param, [index](DMM_IRQ_REC& r) {
            if (r.engine > 3) return false;
            // Both indices share the record and the flag order, so flags read through index 8 can
            // be handed back to config index 8 unchanged.
            const uint32_t reg = index == 8 ? DMM_IRQ_ENABLE_SET : DMM_IRQ_STATUS;
            const uint32_t v = hw_read32(reg);
            for (int i = 0; i < 8; ++i) r.flags[i] = (v & irq_bit(r.engine, i)) ? 1 : 0;
            // Clearing writes this engine's bits only (the register is
            // write-1-to-clear: writing back what was read would clear the
            // other engines' bits too).
            if (index == 9 && r.clear)
                for (int i = 0; i < 8; ++i) hw_write32(DMM_IRQ_STATUS, irq_bit(r.engine, i));
            return true;
        });
    default: return MSP_ERROR_BAD_PARAMETER;
    }
}
