// The JPEG header parser of "MSP.JPEGDEC" (see jpeg_dec.h). Every read is
// bounded by its segment and by the input: the header comes from outside.
#define VKMM_OSAL_TRACE_FILE "src/parser.c"
#include <string.h>

#include "jpeg_dec.h"
#include "vkmm_osal.h"
#include "vkmm_osal_trace.h"

// Only traces the reason. Control goes on after it, so each use is paired with its own return,
// break or status assignment.
#define DEC_EXIT(text) VKMM_OSAL_TRACE_ERR(0x100, "Exiting because : %s", text)

namespace {

// Bounds len, code and cls in build_table, which does not check k itself: InterpretDHT refuses a
// larger k before the call.
constexpr uint32_t kMaxCodes = 200;      // symbols a table may have
// The entries buffer in InterpretDHT has this many elements. build_table clears *size of them
// before filling, so no capacity in kSlotCap may exceed it.
constexpr uint32_t kBuildEntries = 500;  // the largest table the builder writes
// Slot order is luma DC, luma AC, chroma DC, chroma AC, as in slot_table and slot_size.
// InterpretDHT indexes this by table class alone, which works because both slots of one kind have
// the same capacity.
const uint32_t kSlotCap[4] = {JPEG_DEC_DC_SLOT, JPEG_DEC_AC_SLOT, JPEG_DEC_DC_SLOT, JPEG_DEC_AC_SLOT};
// A DC table has 13 control entries and an AC table 17, so the slots start at 0, 13, 13 + 17 = 30
// and 30 + 13 = 43, and end at 60, the size of ctl_tbl.
const uint32_t kCtlPlace[4] = {0, 13, 30, 43};
// Starts of the four decode tables in the Huffman image, counted in 16-bit entries. The first
// follows the 60 control entries directly.
const uint32_t kTablePlace[4] = {60, 74, 256, 270};

uint16_t* slot_table(JPEG_DEC_TBL_PARAM* d, uint32_t t) {
    return t == 0 ? d->dc_y_dcd_tbl : t == 1 ? d->ac_y_dcd_tbl : t == 2 ? d->dc_uv_dcd_tbl : d->ac_uv_dcd_tbl;
}
uint16_t* slot_size(JPEG_DEC_TBL_PARAM* d, uint32_t t) {
    return t == 0 ? &d->nDcYSize : t == 1 ? &d->nAcYSize : t == 2 ? &d->nDcUvSize : &d->nAcUvSize;
}
// Position of the highest set bit counted from 1, and 0 for 0: 0x6000 gives 15, 0x8000 gives 16.
uint32_t bit_length(uint32_t v) {
    uint32_t n = 0;
    while (v) ++n, v >>= 1;
    return n;
}
// Reads two bytes without a bound of its own; the caller must have checked that both exist.
uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// The tables go before the block, because their pointers live in it. The parser also comes here
// when an allocation fails halfway, with the pointers it has not reached still null.
void free_work(JPEG_DEC_TBL_PARAM* d) {
    if (!d) return;
    VKMM_OSAL_Free(d->ctl_tbl);
    VKMM_OSAL_Free(d->dc_y_dcd_tbl);
    VKMM_OSAL_Free(d->ac_y_dcd_tbl);
    VKMM_OSAL_Free(d->dc_uv_dcd_tbl);
    VKMM_OSAL_Free(d->ac_uv_dcd_tbl);
    VKMM_OSAL_Free(d);
}

uint16_t* table_alloc(uint32_t entries) {
    auto* p = static_cast<uint16_t*>(VKMM_OSAL_Malloc(entries * 2, 0, 4, 0, nullptr));
    if (p) memset(p, 0, entries * 2);
    return p;
}

// Builds the decode table and the control entries of one table from its
// 16 counts and its symbols.
MSP_ERROR_TYPE build_table(const uint8_t* counts, const uint8_t* symbols, uint32_t k, bool dc, uint16_t* entries,
                           uint32_t* size, uint16_t ctl[17]) {
    // On entry *size is the slot's capacity, on success the number of entries used. k must be the
    // sum of the 16 counts and lie between 1 and kMaxCodes. The examples below use two 2-bit codes
    // and one 3-bit code in an AC table.
    uint8_t len[kMaxCodes];
    uint16_t code[kMaxCodes];
    uint8_t cls[kMaxCodes];
    // Canonical codes (T.81 Annex C); the code space must not overflow and
    // the all-ones code stays free, as for every decoder of the standard.
    uint32_t n = 0, c = 0;
    // Codes of one length are consecutive, and going one bit longer doubles the counter. The
    // example gets 00 and 01, then 2 << 1 = 4, which is 100.
    for (uint32_t l = 1; l <= 16; ++l) {
        for (uint32_t i = 0; i < counts[l - 1]; ++i) {
            len[n] = uint8_t(l);
            code[n] = uint16_t(c);
            ++n, ++c;
        }
        // Here c is one past the last code of length l, so reaching 1 << l means that the all-ones
        // code was handed out. Three 2-bit codes leave c at 3 and pass; a fourth makes it 4 and
        // fails.
        if (c >= (1u << l) && counts[l - 1]) {
            DEC_EXIT("the table's counts are not a prefix code");
            return JPEG_DEC_ERROR_HUFF_TOO_BIG;
        }
        c <<= 1;
    }
    // Codes are grouped in classes, where class i means 16 - i leading ones. maxlen holds the
    // longest code of a class and starts at 17 - i, the shortest possible: those ones and the 0
    // that ends them.
    uint32_t maxlen[17];
    maxlen[0] = 16;
    for (uint32_t i = 1; i <= 16; ++i) maxlen[i] = 17 - i;
    for (uint32_t i = 0; i < k; ++i) {
        // A DC code is matched on a 12-bit window: longer ones cannot be.
        if (dc && len[i] > 12) {
            DEC_EXIT("DC code longer than 12 bits");
            return JPEG_DEC_ERROR_HUFF_TOO_BIG;
        }
        // Inverting the code and aligning it to 16 bits turns leading ones into leading zeros, so
        // the bit length is the class. 00 gives 0xC000 and 01 gives 0x8000, both class 16; 100
        // gives 0x6000, class 15. With all-ones codes refused, m is not 0.
        const uint32_t m = ((~uint32_t(code[i])) & ((1u << len[i]) - 1u)) << (16 - len[i]);
        cls[i] = uint8_t(bit_length(m & 0xFFFFu));
        if (dc && cls[i] < 4) {
            DEC_EXIT("DC code outside the 12-bit window");
            return JPEG_DEC_ERROR_HUFF_TOO_BIG;
        }
        // Codes come in order of rising length, so the last write to a class leaves its longest
        // length.
        maxlen[cls[i]] = len[i];
    }
    uint32_t count[17];
    count[0] = 1u << (maxlen[0] - 16);
    // A sub-table is selected by the bits after the class's prefix, maxlen[i] - (17 - i) of them.
    // In the example class 16 has 2 - 1 = 1 such bit and class 15 has 3 - 2 = 1, so each takes 2
    // entries.
    for (uint32_t i = 1; i <= 16; ++i) count[i] = 1u << (i + maxlen[i] - 17);
    // Canonical codes rise in value, so their run of leading ones does not shrink and the last
    // code has the lowest class.
    const uint32_t lowest = cls[k - 1];
    // Classes below the lowest have no code and keep this value, which in the layout used below is
    // offset 0 with shift 16.
    for (uint32_t i = 0; i <= 16; ++i) ctl[i] = 0x8000;
    // The table's size before anything is written: it must fit its slot.
    uint32_t total = 1;
    // The initial 1 is entry 0, which belongs to no class and stays zero. The example needs 1 + 2
    // + 2 = 5 entries.
    for (uint32_t cl = lowest; cl <= 16; ++cl) total += count[cl];
    if (total > *size) {
        DEC_EXIT("Huffman decode table too large for its slot");
        return JPEG_DEC_ERROR_HUFF_TOO_BIG;
    }
    memset(entries, 0, *size * 2);
    uint32_t base = 1;
    for (uint32_t cl = lowest; cl <= 16; ++cl) {
        const uint32_t shift = (uint32_t(dc ? 12 : 16) - maxlen[cl]) & 31u;
        // The offset takes the low 11 bits, the shift the upper 5. An inverted code of maxlen bits
        // lies in count to 2 * count - 1, so adding base - count lands inside the sub-table. For
        // class 15, base 1 and count 2 give -1, stored as 0x7FF; 100 inverted is 3, and 3 - 1 = 2
        // is its entry.
        ctl[cl] = uint16_t(((base - count[cl]) & 0x7FFu) | (shift << 11));
        uint32_t at = base + count[cl];  // one past the sub-table's top entry
        // Inversion reverses the order, so rising codes fill the sub-table from the top down. In
        // the example 100 takes entry 2 and entry 1 stays zero, then 00 takes entry 4 and 01 entry
        // 3.
        for (uint32_t i = 0; i < k; ++i) {
            if (cls[i] != cl) continue;
            // A code shorter than the longest of its class takes an entry for each value of the
            // missing bits: one bit short fills 2, two bits short fill 4.
            const uint32_t rep = 1u << (maxlen[cl] - len[i]);
            // Symbol in the low byte, code length from bit 11 up: symbol 0x23 with a 4-bit code
            // becomes 0x2023.
            uint16_t e = uint16_t(symbols[i] | (uint32_t(len[i]) << 11));
            // In an AC table 0x00 ends the block and 0xF0 is a run of 16 zeros. Each gets its own
            // flag bit, so 0x00 with a 4-bit code becomes 0x2100.
            if (!dc && symbols[i] == 0x00) e |= 0x100;
            if (!dc && symbols[i] == 0xF0) e |= 0x200;
            for (uint32_t r = 0; r < rep && at > base; ++r) {
                --at;
                if (at < kBuildEntries) entries[at] = e;
            }
        }
        base += count[cl];
    }
    *size = base;
    return MSP_ERROR_NONE;
}

// Where the entropy-coded data that starts at `from` ends: the first marker
// that is neither a stuffed 0xFF nor a restart (fill bytes before it are
// part of the marker), or the input's end.
uint32_t scan_data_end(const uint8_t* in, uint32_t n, uint32_t from) {
    uint32_t i = from;
    // A marker needs two bytes, so a lone 0xFF at the very end counts as data and n is returned.
    // For 12 FF 00 34 FF D9 from 0 the stuffed pair is skipped and the result is 4.
    while (i + 1 < n) {
        if (in[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t c = in[i + 1];
        if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
            i += 2;
            continue;
        }
        return i;  // a marker, or the fill bytes before one
    }
    return n;
}

// A frame marker the decoder cannot take: every SOF but the baseline one
// (0xC4 DHT, 0xC8 JPG and 0xCC DAC share the range without being frames).
bool other_frame(uint8_t m) { return m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The component selectors of a scan header: scan `index` of the image (0 for
// the first; a planar image's scans are its three components in frame order,
// an interleaved one's scan names all three in that order).
MSP_ERROR_TYPE read_scan(const uint8_t* p, uint32_t len, JPEG_DEC_TBL_PARAM* d, uint32_t index) {
    const uint32_t ns = len ? p[0] : 0;
    // One count byte, two bytes for each component and three closing bytes: 6 for one component,
    // 10 for three. An empty payload fails here without being read.
    if (len < 1 || len != 1 + 2 * ns + 3) {
        DEC_EXIT("SOS length does not match its component count");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    // Three components are accepted in the first scan only, which keeps index + k below 3 for the
    // arrays that follow; callers pass an index of at most 2.
    if (!(ns == 3 && index == 0) && ns != 1) {
        DEC_EXIT("a scan of neither one nor all three components");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    for (uint32_t k = 0; k < ns; ++k) {
        const uint32_t c = index + k;
        if (p[1 + 2 * k] != d->nCompId[c]) {
            DEC_EXIT("the scan's components are not the frame's in their order");
            return MSP_ERROR_BAD_CONFIGURATION;
        }
        // The DC table id is in the high four bits, the AC id in the low four. They are not
        // checked until select_tables.
        d->nHuffSel[c] = p[2 + 2 * k];
    }
    return MSP_ERROR_NONE;
}

// The coprocessor's two quantisation tables and four Huffman slots, from the
// tables the selectors name: luma from component 1, chroma from components 2
// and 3, which must name the same tables (the coprocessor holds one set).
MSP_ERROR_TYPE select_tables(JPEG_DEC_TBL_PARAM* d) {
    // Once the two chroma components are known to agree, the loop can stop after component 1.
    if (d->nQuantSel[1] != d->nQuantSel[2] || d->nHuffSel[1] != d->nHuffSel[2]) {
        DEC_EXIT("the chroma components name different tables");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    for (uint32_t c = 0; c < 2; ++c) {
        const uint32_t q = d->nQuantSel[c], dc = d->nHuffSel[c] >> 4, ac = d->nHuffSel[c] & 0xFu;
        if (!(d->nQuantDefined & (1u << q))) {
            DEC_EXIT("a component names a quantisation table the file never defined");
            return MSP_ERROR_BAD_CONFIGURATION;
        }
        // These ids come from the scan header as values 0 to 15, so they are bounded before they
        // serve as shift count and index. The quantisation selector had that check in
        // InterpretSOF.
        if (dc >= JPEG_DEC_TABLE_IDS || ac >= JPEG_DEC_TABLE_IDS || !(d->nDcDefined & (1u << dc)) ||
            !(d->nAcDefined & (1u << ac))) {
            DEC_EXIT("the scan names a Huffman table the file never defined");
            return MSP_ERROR_BAD_CONFIGURATION;
        }
        memcpy(d->aQuant[c], d->aQuantById[q], 64);
        const uint32_t ts = 2 * c, ta = 2 * c + 1;  // the slots: DC then AC of luma, then of chroma
        *slot_size(d, ts) = d->aDcSizeById[dc];
        memcpy(slot_table(d, ts), d->aDcById[dc], d->aDcSizeById[dc] * 2u);
        memcpy(d->ctl_tbl + kCtlPlace[ts], d->aDcCtlById[dc], 13 * 2);
        *slot_size(d, ta) = d->aAcSizeById[ac];
        memcpy(slot_table(d, ta), d->aAcById[ac], d->aAcSizeById[ac] * 2u);
        memcpy(d->ctl_tbl + kCtlPlace[ta], d->aAcCtlById[ac], 17 * 2);
    }
    return MSP_ERROR_NONE;
}

}  // namespace

extern "C" {

// *len is the payload without the two length bytes. On an error d may be partly filled; the parser
// then frees it and reports MSP_ERROR_FAIL whatever the code was.
MSP_ERROR_TYPE InterpretSOF(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* d) {
    const uint32_t n = *len;
    if (n < 6 || pBuf[0] != 8) {
        DEC_EXIT("pBuf[0]!=8");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    if (pBuf[5] != 3) {
        DEC_EXIT("pBuf[5]!=3");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    // Six fixed bytes and three for each of the three components: 6 + 9 = 15.
    if (n < 15) {
        DEC_EXIT("SOF0 shorter than its three components");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    d->nHeight = uint16_t(be16(pBuf + 1));
    d->nWidth = uint16_t(be16(pBuf + 3));
    if (!d->nHeight || !d->nWidth) {
        DEC_EXIT("image without lines or columns");
        return MSP_ERROR_BAD_CONFIGURATION;
    }
    for (uint32_t c = 0; c < 3; ++c) {
        d->nCompId[c] = pBuf[6 + 3 * c];
        d->nSampling[c] = pBuf[7 + 3 * c];
        d->nQuantSel[c] = pBuf[8 + 3 * c];
        // The selector later indexes aQuantById and is a shift count in select_tables.
        if (d->nQuantSel[c] >= JPEG_DEC_TABLE_IDS) {
            DEC_EXIT("quantisation table selector above 3");
            return MSP_ERROR_BAD_CONFIGURATION;
        }
        // read_scan recognises components by identifier alone, so the three must differ.
        for (uint32_t o = 0; o < c; ++o)
            if (d->nCompId[o] == d->nCompId[c]) {
                DEC_EXIT("two components with one identifier");
                return MSP_ERROR_BAD_CONFIGURATION;
            }
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE InterpretDQT(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* d) {
    const uint32_t n = *len;
    // One id byte and 64 values make 65, and a segment may hold several tables. A table sent again
    // replaces the earlier one, and an empty payload defines nothing.
    for (uint32_t at = 0; at < n; at += 65) {
        // Only 8-bit tables: the coprocessor's quantisation memory holds those.
        if (n - at < 65 || (pBuf[at] >> 4) != 0) {
            DEC_EXIT("DQT table cut short or not 8-bit");
            return MSP_ERROR_BAD_CONFIGURATION;
        }
        const uint32_t id = pBuf[at] & 0xFu;
        if (id >= JPEG_DEC_TABLE_IDS) {
            DEC_EXIT("DQT table id above 3");
            return MSP_ERROR_BAD_CONFIGURATION;
        }
        // The values keep the order they have in the file; nothing here undoes the zigzag.
        memcpy(d->aQuantById[id], pBuf + at + 1, 64);
        d->nQuantDefined |= uint8_t(1u << id);
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE InterpretDHT(const uint8_t* pBuf, const uint32_t* len, JPEG_DEC_TBL_PARAM* d) {
    const uint32_t n = *len;
    uint32_t at = 0;
    while (at < n) {
        // The class and id byte with the 16 counts. Passing this test also keeps n - at - 17 below
        // from wrapping.
        if (n - at < 17) {
            DEC_EXIT("DHT table cut short");
            return JPEG_DEC_ERROR_HUFF_TOO_BIG;
        }
        const uint32_t tc = pBuf[at] >> 4;
        const uint32_t id = pBuf[at] & 0xFu;
        // the slot kind the table would fill: 0 DC luminance, 1 AC luminance
        const uint32_t t = tc;
        if (tc > 1) {
            DEC_EXIT("DHT table class above 1");
            return JPEG_DEC_ERROR_HUFF_TOO_BIG;
        }
        if (id >= JPEG_DEC_TABLE_IDS) {
            DEC_EXIT("DHT table id above 3");
            return JPEG_DEC_ERROR_HUFF_TOO_BIG;
        }
        const uint8_t* counts = pBuf + at + 1;
        VKMM_OSAL_TRACE_TRC(0x100, "Huffman bits for table %d: ", int(tc + ((id & 1u) ? 2u : 0u)));
        uint32_t k = 0;
        for (uint32_t i = 0; i < 16; ++i) {
            VKMM_OSAL_TRACE_TRC(0x100, "%d ", int(counts[i]));
            k += counts[i];
        }
        // build_table reads the class of code k - 1, so an empty table must stop here.
        if (k < 1) {
            DEC_EXIT("last_k < 1");
            return JPEG_DEC_ERROR_HUFF_EMPTY;
        }
        if (k > kMaxCodes) {
            DEC_EXIT("last_k > 200");
            return JPEG_DEC_ERROR_HUFF_TOO_BIG;
        }
        if (n - at - 17 < k) {
            DEC_EXIT("DHT symbols cut short");
            return JPEG_DEC_ERROR_HUFF_TOO_BIG;
        }
        uint16_t entries[kBuildEntries];
        // Goes in as the capacity of the slot and comes back as the number of entries built, which
        // is what gets copied.
        uint32_t size = kSlotCap[t];
        uint16_t ctl[17];
        MSP_ERROR_TYPE st = build_table(counts, pBuf + at + 17, k, (t & 1u) == 0, entries, &size, ctl);
        // A table is stored and marked as defined only once it has been built completely.
        if (st != MSP_ERROR_NONE) return st;
        if (tc == 0) {
            d->aDcSizeById[id] = uint16_t(size);
            memcpy(d->aDcById[id], entries, size * 2);
            // DC codes are matched on 12 bits, so the control entries of classes 0 to 3 are
            // dropped and the 13 of classes 4 to 16 kept.
            memcpy(d->aDcCtlById[id], ctl + 4, 13 * 2);
            d->nDcDefined |= uint8_t(1u << id);
        } else {
            d->aAcSizeById[id] = uint16_t(size);
            memcpy(d->aAcById[id], entries, size * 2);
            memcpy(d->aAcCtlById[id], ctl, 17 * 2);
            d->nAcDefined |= uint8_t(1u << id);
        }
        at += 17 + k;
    }
    return MSP_ERROR_NONE;
}

MSP_ERROR_TYPE SIMCOPJPEG_parser(MSP_JPEG_DEC_PRIVATE* h) {
    if (!h || !h->pInBufHdrBeingProcessed || !h->pJpegDriverHandle || !h->pJpegDriverHandle->pYUVParams ||
        !h->pJpegDriverHandle->pJPEGParams)
        return MSP_ERROR_NULL_POINTER;
    const uint8_t* in = h->pInBufHdrBeingProcessed->pBuffer[0];
    const uint32_t nInpsize = h->pInBufHdrBeingProcessed->nAllocLen[0];
    if (!in) return MSP_ERROR_NULL_POINTER;

    auto* d = static_cast<JPEG_DEC_TBL_PARAM*>(VKMM_OSAL_Malloc(sizeof(JPEG_DEC_TBL_PARAM), 0, 4, 0, nullptr));
    if (!d) {
        DEC_EXIT("DecTblParam == NULL");
        return MSP_ERROR_FAIL;
    }
    // The frame and scan flags, the masks of defined tables and the table pointers all have to
    // start at zero for the code below.
    memset(d, 0, sizeof *d);
    struct {
        uint16_t** p;
        uint32_t n;
        const char* what;
    } tables[5] = {{&d->ctl_tbl, 60, "DecTblParam->ctl_tbl == NULL"},
                   {&d->dc_y_dcd_tbl, JPEG_DEC_DC_SLOT, "DecTblParam->dc_y_dcd_tbl == NULL"},
                   {&d->ac_y_dcd_tbl, JPEG_DEC_AC_SLOT, "DecTblParam->ac_y_dcd_tbl == NULL"},
                   {&d->dc_uv_dcd_tbl, JPEG_DEC_DC_SLOT, "DecTblParam->dc_uv_dcd_tbl == NULL"},
                   {&d->ac_uv_dcd_tbl, JPEG_DEC_AC_SLOT, "DecTblParam->ac_uv_dcd_tbl == NULL"}};
    for (auto& t : tables) {
        *t.p = table_alloc(t.n);
        if (!*t.p) {
            DEC_EXIT(t.what);
            free_work(d);
            return MSP_ERROR_FAIL;
        }
    }
    for (uint32_t i = 0; i < 60; ++i) d->ctl_tbl[i] = 0x8000;

    MSP_ERROR_TYPE status = MSP_ERROR_NONE;
    bool parseErr = false;
    uint8_t m0 = 0, m1 = 0;
    uint32_t scanOffset = 0;
    uint32_t pos = 0;
    // Walks the segments up to the first SOS. Later scans of a planar image are found by the
    // second loop.
    while (status == MSP_ERROR_NONE && !d->bSosSeen && pos < nInpsize) {
        if (nInpsize - pos < 2) {
            DEC_EXIT("input ends inside a marker");
            status = MSP_ERROR_BAD_CONFIGURATION;
            break;
        }
        m0 = in[pos], m1 = in[pos + 1];
        pos += 2;
        if (m0 != 0xFF) {
            parseErr = true;
            break;
        }
        if (m1 == 0xD8) continue;
        // Steps back one byte so that the second 0xFF can open the marker itself: FF FF DB is read
        // as FF FF, then as FF DB.
        if (m1 == 0xFF) {
            --pos;
            continue;
        }
        if (other_frame(m1)) {
            VKMM_OSAL_TRACE_ERR(0x100, "Exiting because : frame marker %02x is not baseline", unsigned(m1));
            status = MSP_ERROR_UNSUPPORTED_REQUEST;
            break;
        }
        // Every other marker has a segment: its length, then its payload.
        if (nInpsize - pos < 2) {
            DEC_EXIT("input ends inside a marker");
            status = MSP_ERROR_BAD_CONFIGURATION;
            break;
        }
        const uint32_t seg = be16(in + pos);
        if (seg < 2) {
            DEC_EXIT("segment length below 2");
            status = MSP_ERROR_BAD_CONFIGURATION;
            break;
        }
        // The length field counts its own two bytes, hence the check for at least 2.
        uint32_t len = seg - 2;
        if (len > nInpsize - pos - 2) {
            DEC_EXIT(m1 == 0xDB ? "len > nInpsize" : "len >nInpsize");
            status = MSP_ERROR_FAIL;
            break;
        }
        const uint8_t* payload = in + pos + 2;
        // A break inside a case leaves only the switch. pos still advances, and the loop then ends
        // through its condition on status or bSosSeen.
        switch (m1) {
        case 0xC0:
            if (d->sof_marker) {
                DEC_EXIT("DecTblParam->sof_marker ==TRUE");
                status = MSP_ERROR_FAIL;
                break;
            }
            if (InterpretSOF(payload, &len, d) != MSP_ERROR_NONE) {
                DEC_EXIT("(InterpretSOF(inp,&len,DecTblParam)) != MSP_ERROR_NONE");
                status = MSP_ERROR_FAIL;
                break;
            }
            d->sof_marker = 1;
            break;
        case 0xC4:
            if (InterpretDHT(payload, &len, d) != MSP_ERROR_NONE) {
                DEC_EXIT("tErr != MSP_ERROR_NONE");
                status = MSP_ERROR_BAD_CONFIGURATION;
            }
            break;
        case 0xDB:
            if (InterpretDQT(payload, &len, d) != MSP_ERROR_NONE) status = MSP_ERROR_BAD_CONFIGURATION;
            break;
        case 0xDA:
            // The scan header is compared with the identifiers the frame header stored, so the
            // frame must come first.
            if (!d->sof_marker) {
                DEC_EXIT("DecTblParam->sof_marker ==FALSE");
                status = MSP_ERROR_FAIL;
                break;
            }
            if (len < 1) {
                DEC_EXIT("SOS without its component count");
                status = MSP_ERROR_BAD_CONFIGURATION;
                break;
            }
            status = read_scan(payload, len, d, 0);
            if (status != MSP_ERROR_NONE) break;
            d->nScanComponents = payload[0];
            scanOffset = pos + 2 + len;
            d->bSosSeen = 1;
            break;
        default:  // APP0, APP1 and every other segment: skipped
            break;
        }
        pos += 2 + len;
    }
    if (status == MSP_ERROR_NONE && parseErr) {
        DEC_EXIT("parse_err==1");
        VKMM_OSAL_TRACE_TRC(0x100, "Parse_header: parse error, marker = %02x %02x", unsigned(m0), unsigned(m1));
        status = MSP_ERROR_BAD_CONFIGURATION;
    }
    if (status == MSP_ERROR_NONE && !d->bSosSeen) {
        DEC_EXIT("no SOS in the input");
        status = MSP_ERROR_BAD_CONFIGURATION;
    }
    // A planar image: the second and third scans follow the first, each
    // right behind the previous scan's data (its tables came before the
    // first scan). Entropy-coded data holds no marker but restarts.
    uint32_t next[2] = {0, 0};
    if (status == MSP_ERROR_NONE && d->bSosSeen) {
        uint32_t at = scanOffset;
        // k numbers the scans. An interleaved image stops after the test that its one scan has
        // data; a planar one goes on until that test has passed for the third scan.
        for (uint32_t k = 0; status == MSP_ERROR_NONE; ++k) {
            const uint32_t i = scan_data_end(in, nInpsize, at);
            if (i == at) {
                DEC_EXIT("the scan holds no entropy-coded data");
                status = MSP_ERROR_BAD_CONFIGURATION;
                break;
            }
            if (d->nScanComponents == 3 || k == 2) break;
            uint32_t j = i;  // fill bytes before the marker
            while (j + 1 < nInpsize && in[j + 1] == 0xFF) ++j;
            // The order of the tests matters: four bytes must exist before the marker and its
            // length are read. The length is at least 3 so that the component count exists, and
            // must fit in what follows the marker.
            if (j + 4 > nInpsize || in[j + 1] != 0xDA || be16(in + j + 2) < 3 ||
                be16(in + j + 2) > nInpsize - j - 2) {
                DEC_EXIT("a planar image's next scan does not follow its last one");
                status = MSP_ERROR_BAD_CONFIGURATION;
                break;
            }
            status = read_scan(in + j + 4, be16(in + j + 2) - 2, d, k + 1);
            // The data starts behind the header: a marker at 100 with length 8 gives 100 + 2 + 8 =
            // 110.
            next[k] = at = j + 2 + be16(in + j + 2);
        }
    }
    // Has to wait for the last scan, since a planar image names its chroma tables in the second
    // and third.
    if (status == MSP_ERROR_NONE && d->bSosSeen) status = select_tables(d);
    uint32_t aw = 0, ah = 0;
    if (status == MSP_ERROR_NONE) {
        // Horizontal factor in the high four bits, vertical in the low. MCUs are 16x16 for 0x22,
        // 16x8 for 0x21 and 8x8 for 0x11, and the size is rounded up to whole ones: 1000x750 in
        // 4:2:0 becomes 1008x752.
        const uint16_t* s = d->nSampling;
        if (s[0] == 0x22 && s[1] == 0x11 && s[2] == 0x11) {
            d->eYuvMode = 420, aw = (d->nWidth + 15u) & ~15u, ah = (d->nHeight + 15u) & ~15u;
        } else if (s[0] == 0x21 && s[1] == 0x11 && s[2] == 0x11) {
            d->eYuvMode = 422, aw = (d->nWidth + 15u) & ~15u, ah = (d->nHeight + 7u) & ~7u;
        } else if (s[0] == 0x11 && s[1] == 0x11 && s[2] == 0x11) {
            d->eYuvMode = 444, aw = (d->nWidth + 7u) & ~7u, ah = (d->nHeight + 7u) & ~7u;
        } else {
            VKMM_OSAL_TRACE_TRC(0x100, "Parse_header: yuv mode error, h1v1=%d, h2v2=%d, h3v3=%d", int(s[0]), int(s[1]),
                                int(s[2]));
            DEC_EXIT("1");
            status = MSP_ERROR_BAD_CONFIGURATION;
        }
    }
    if (status != MSP_ERROR_NONE) {
        free_work(d);
        return status;
    }
    VKMM_OSAL_TRACE_TRC(0x100, "Parse_header: yuv_mode=%d, iw=%d, ih=%d", int(d->eYuvMode), int(d->nWidth),
                        int(d->nHeight));
    VKMM_OSAL_TRACE_TRC(0x100, "Huffman decode table size = %d + %d + %d + %d = %d", int(d->nDcYSize),
                        int(d->nAcYSize), int(d->nDcUvSize), int(d->nAcUvSize),
                        int(d->nDcYSize + d->nAcYSize + d->nDcUvSize + d->nAcUvSize));

    // Reached on success only, so a failed parse leaves the driver's parameters as they were.
    JPEG_DEC_JPEG_PARAMS* J = h->pJpegDriverHandle->pJPEGParams;
    JPEG_DEC_YUV_PARAMS* Y = h->pJpegDriverHandle->pYUVParams;
    for (uint32_t i = 0; i < 64; ++i) J->aQuantImage[i] = d->aQuant[0][i], J->aQuantImage[64 + i] = d->aQuant[1][i];
    uint16_t* img = J->aHuffImage;
    // Must come before the copies: entries that they and the clearing below do not touch keep this
    // ramp, such as the gap between a short table and the next one's place.
    for (uint32_t i = 0; i < JPEG_DEC_HUFF_IMAGE_ENTRIES; ++i) img[i] = uint16_t(i % 256);
    memcpy(img, d->ctl_tbl, 60 * 2);
    for (uint32_t t = 0; t < 4; ++t) memcpy(img + kTablePlace[t], slot_table(d, t), *slot_size(d, t) * 2u);
    // Clears what follows the last table, stopping at the end of the image if that comes first.
    const uint32_t zeroFrom = kTablePlace[3] + d->nAcUvSize;
    for (uint32_t i = zeroFrom; i < zeroFrom + 1592 && i < JPEG_DEC_HUFF_IMAGE_ENTRIES; ++i) img[i] = 0;

    Y->nImageWidth = d->nWidth;
    Y->nImageHeight = d->nHeight;
    Y->nAlignedWidth = aw;
    Y->nAlignedHeight = ah;
    Y->eYuvMode = d->eYuvMode;
    Y->bPlanar = d->nScanComponents == 3 ? 0 : 1;
    if (Y->bPlanar) VKMM_OSAL_TRACE_TRC(0x100, "Image is planar");
    J->nScanOffset = scanOffset;
    // Both stay 0 for an interleaved image, which has a single scan.
    J->nNextScanOffset[0] = next[0];
    J->nNextScanOffset[1] = next[1];
    free_work(d);
    return MSP_ERROR_NONE;
}

}  // extern "C"
