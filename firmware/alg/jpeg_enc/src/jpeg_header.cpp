// The JPEG header writer (see jpeg_header.h): the segments in front of the
// scan, the reservation rule and the end-of-image marker. The EXIF IFDs are
// jpeg_exif.cpp's.
#include "jpeg_header.h"

#include <string.h>

#include "thalos.h"
#include "vkmm_osal.h"

extern "C" {

// Entry i is the number of codes of i + 1 bits. The tables feed both the DHT segment and the
// coprocessor image, so a change here reaches the two together and keeps the stream decodable.
const uint8_t JPEG_AnnexK_DcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t JPEG_AnnexK_DcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Shared by luminance and chrominance, which differ only in their counts. The counts of each DC
// table add up to 12, those of each AC table to 162.
const uint8_t JPEG_AnnexK_DcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t JPEG_AnnexK_AcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t JPEG_AnnexK_AcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9,
    0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t JPEG_AnnexK_AcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t JPEG_AnnexK_AcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16,
    0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9,
    0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

}  // extern "C"

namespace {

// The coprocessor's code image of the Annex K tables: one word per symbol,
// (code length << 16) | code; DC luminance from word 0, AC luminance from
// 16, DC chrominance from 272, AC chrominance from 288.
struct CodeImage {
    // Indexed by table base plus symbol. Words without a symbol stay 0, which reads as code length
    // 0.
    uint32_t w[1024];
};
// Assigns canonical Huffman codes: consecutive within a length, with a 0 bit appended on moving to
// the next. For DC luminance, symbol 0 gets the 2-bit code 0 (0x00020000), symbols 1 to 5 the
// 3-bit codes 2 to 6, and symbol 6 the 4-bit code 14 (0x0004000E).
constexpr void add_codes(CodeImage& img, const uint8_t* counts, const uint8_t* values, uint32_t base) {
    uint32_t code = 0;
    int k = 0;
    for (uint32_t len = 1; len <= 16; ++len) {
        for (int i = 0; i < counts[len - 1]; ++i) img.w[base + values[k++]] = (len << 16) | code++;
        code <<= 1;
    }
}
constexpr CodeImage make_image() {
    CodeImage img{};
    add_codes(img, JPEG_AnnexK_DcLumaCounts, JPEG_AnnexK_DcValues, 0);
    add_codes(img, JPEG_AnnexK_AcLumaCounts, JPEG_AnnexK_AcLumaValues, 16);
    add_codes(img, JPEG_AnnexK_DcChromaCounts, JPEG_AnnexK_DcValues, 272);
    add_codes(img, JPEG_AnnexK_AcChromaCounts, JPEG_AnnexK_AcChromaValues, 288);
    return img;
}
const CodeImage kDefaultImage = make_image();

// Writes 17 + nValues bytes. The high digit of id is the class (0 for DC, 1 for AC), the low one
// the table number that the scan header refers to.
uint8_t* put_table(uint8_t* q, uint8_t id, const uint8_t* counts, const uint8_t* values, uint32_t nValues) {
    *q++ = id;
    q = jpeg_hdr_put_bytes(q, counts, 16);
    return jpeg_hdr_put_bytes(q, values, nValues);
}

}  // namespace

extern "C" {

const uint32_t* const JPEG_DefaultHuffmanImage = kDefaultImage.w;

// Uses only the low 16 bits of v, which JPEG_PutBE32 relies on for its second half. Returning the
// next position lets calls be chained.
uint8_t* JPEG_PutBE16(uint8_t* q, uint32_t v) {
    q[0] = uint8_t(v >> 8);
    q[1] = uint8_t(v);
    return q + 2;
}
uint8_t* JPEG_PutBE32(uint8_t* q, uint32_t v) {
    q = JPEG_PutBE16(q, v >> 16);
    return JPEG_PutBE16(q, v);
}
uint8_t* jpeg_hdr_put_bytes(uint8_t* q, const void* src, uint32_t n) {
    // The test lets a null src pass with length 0, as happens when an APP13 record has no data.
    if (n) memcpy(q, src, n);
    return q + n;
}

// The reservation rule that the segment writers apply again, so they must be given the same type
// and thumbnail size as the caller that reserved the room. Flags above 1 count as 0, and an
// unknown type gives 0.
uint32_t JpegHeaderSize(uint8_t type, uint8_t thumb, uint32_t size, uint8_t app13, uint8_t app13Thumb) {
    if (type != 1 && type != 2) return 0;
    if (thumb > 1) thumb = 0;
    if (app13 > 1) app13 = 0;
    if (app13Thumb > 1) app13Thumb = 0;
    uint32_t n = 0;
    if (app13) n += app13Thumb ? 0x10000 : 0xC00;
    if (!thumb) return n + 0xC00;
    // An unknown or very large thumbnail size takes the full 64 KB. Below that, each step is its
    // upper bound plus 0xC00: 7679 bytes reserve 0x2A00, while 7680 already reserve 0x4800.
    if (size == 0 || size > 0xF000) return n + 0x10000;
    if (size < 0x1E00) return n + 0x2A00;
    if (size < 0x3C00) return n + 0x4800;
    if (size < 0x7800) return n + 0x8400;
    return n + 0x10000;
}

void JpegWriteEoi(uint8_t* addr) {
    addr[0] = 0xFF;
    addr[1] = 0xD9;
    // The marker is written through the CPU cache, so it is pushed out to memory for readers that
    // bypass the cache.
    Thalos_CacheWriteBack(addr, 2, Thalos_CacheType_ALL, true);
}

// Fills the reserved room so that the last segment ends at T - 593, like the EXIF variant. A
// thumbnail that is too large is cut to the room and reported as clipped, while the header stays
// complete.
MSP_ERROR_TYPE JPEG_WriteJfifHeader(uint8_t* pos, JPEG_JFIF_PARAMS* j) {
    if (!pos || !j) return MSP_ERROR_NULL_POINTER;
    static const uint8_t kTemplate[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                          0x00, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    const uint32_t T = JpegHeaderSize(1, j->thumbPresent ? 1 : 0, j->thumbSize, 0, 0);
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    memcpy(pos, kTemplate, sizeof kTemplate);
    bool jfxx = false;
    if (j->thumbSize > 0 && j->thumbPresent && j->thumbData) {
        uint32_t n = j->thumbSize;
        // Format 2 puts the thumbnail inside the JFIF segment, behind its width and height. Other
        // formats leave that segment without one and add a second APP0 segment, JFXX. The room is
        // 613 less than T because the data starts at 20 and 593 bytes must stay free.
        if (j->thumbFormat == 2) {
            const uint32_t room = T - 613;
            if (n > room) n = room, st = MSP_ERROR_HEADER_CLIPPED;
            pos[18] = j->thumbWidth;
            pos[19] = j->thumbHeight;
            memcpy(pos + 20, j->thumbData, n);
        } else {
            jfxx = true;
            uint8_t* q = pos + 20;
            *q++ = 0xFF;
            *q++ = 0xE0;
            // The length field is at pos + 22, and 22 + T - 615 gives the common end T - 593.
            q = JPEG_PutBE16(q, T - 615);
            q = jpeg_hdr_put_bytes(q, "JFXX", 5);
            uint32_t room;
            if (j->thumbFormat == 1) {
                *q++ = 0x11;
                *q++ = j->thumbWidth;
                *q++ = j->thumbHeight;
                // The two size bytes put the data at pos + 32 instead of pos + 30, so the room is
                // 2 bytes smaller than in the other branch.
                room = T - 625;
            } else {
                *q++ = 0x10;
                room = T - 623;
            }
            if (n > room) n = room, st = MSP_ERROR_HEADER_CLIPPED;
            memcpy(q, j->thumbData, n);
        }
    }
    // With a JFXX segment the JFIF one keeps the template's length of 16, as the JFXX length
    // covers the rest.
    if (!jfxx) JPEG_PutBE16(pos + 4, T - 597);
    // Covers both APP0 segments when there are two, because VK_WriteJpegHeader uses it to step
    // over the whole area.
    j->segmentLength = uint16_t(T - 597);
    return st;
}

MSP_ERROR_TYPE JPEG_WriteApp13(uint8_t* pos, JPEG_APP13_PARAMS* a) {
    if (!pos || !a) return MSP_ERROR_NULL_POINTER;
    const bool thumb = a->thumbPresent && a->thumbSize > 0 && a->thumbData;
    const uint32_t room = thumb ? 0x10000u : 0xC00u;  // the segment's bytes, as JpegHeaderSize reserves them
    // The marker and the length field take 4 bytes, leaving 65532 with a thumbnail and 3068
    // without. The payload is zeroed first, so whatever the data does not fill is defined.
    const uint32_t payload = room - 4;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    pos[0] = 0xFF;
    pos[1] = 0xED;
    JPEG_PutBE16(pos + 2, room - 2);
    uint8_t* q = pos + 4;
    memset(q, 0, payload);
    const uint32_t d = a->data ? a->dataSize : 0;
    if (thumb) {
        // Data has priority over the thumbnail. With 60000 bytes of data and a thumbnail of 10000,
        // the sum exceeds 65532, so the next branch keeps all the data and the first 5532 bytes of
        // the thumbnail.
        if (d + a->thumbSize + 4 <= 0x10000) {
            q = jpeg_hdr_put_bytes(q, a->data, d);
            jpeg_hdr_put_bytes(q, a->thumbData, a->thumbSize);
        } else if (d + 4 <= 0x10000) {
            q = jpeg_hdr_put_bytes(q, a->data, d);
            if (d == payload) {
                VKMM_OSAL_TraceLevelError(0x100, "\nAPP13 marker size exceeded than MAX size-Thumbnail dropped");
            } else {
                jpeg_hdr_put_bytes(q, a->thumbData, payload - d);
                VKMM_OSAL_TraceLevelError(0x100, "\nAPP13 marker size exceeded than MAX size- Part of Thumbnail inserted");
            }
            st = MSP_ERROR_APP13_CLIPPED;
        } else {
            jpeg_hdr_put_bytes(q, a->data, payload);
            VKMM_OSAL_TraceLevelError(
                0x100, "\nAPP13 marker size exceeded than MAX size- Part of DataBuffer inserted and Thumbnail dropped");
            st = MSP_ERROR_APP13_CLIPPED;
        }
    } else if (d + 4 <= 0xC00) {
        jpeg_hdr_put_bytes(q, a->data, d);
    } else {
        jpeg_hdr_put_bytes(q, a->data, payload);
        VKMM_OSAL_TraceLevelError(0x100, "\nAPP13 marker size exceeded than MAX size- Part of DataBuffer inserted");
        st = MSP_ERROR_APP13_CLIPPED;
    }
    a->segmentLength = uint16_t(room == 0x10000 ? 0 : room);  // 16 bits: 0x10000 reads back as 0
    return st;
}

// Writes the segments in file order, with pos moving along. app must match ucHeaderType: a
// JPEG_JFIF_PARAMS for 1, a JPEG_EXIF_APP1_PARAMS for 2. Clipping reported by the segment writers
// is ORed into the result and does not stop the header.
MSP_ERROR_TYPE VK_WriteJpegHeader(uint8_t* start, const MSP_JPEGE_OPEN_PARAMS* P, void* app, JPEG_APP13_PARAMS* app13,
                                  const uint8_t* q, const JPEG_DHT_TABLES* dht) {
    if (!start || !P || !app || !q || (P->bCustomHuffman && !dht)) return MSP_ERROR_NULL_POINTER;
    MSP_ERROR_TYPE st = MSP_ERROR_NONE;
    uint8_t* pos = start;
    uint32_t writeBack = 0;
    if (P->ucHeaderType == 1) {
        auto* j = static_cast<JPEG_JFIF_PARAMS*>(app);
        st |= JPEG_WriteJfifHeader(pos, j);
        pos += j->segmentLength;
        writeBack = j->writeBackSize;
    } else if (P->ucHeaderType == 2) {
        auto* e = static_cast<JPEG_EXIF_APP1_PARAMS*>(app);
        st |= VK_IncludeExifHeader(pos, e);
        pos += e->length;
        writeBack = e->writeBackSize;
    }
    if (P->bApp13Enable == 1 && app13) {
        // The APP13 segment follows the application segment and fills the
        // room JpegHeaderSize adds for it.
        st |= JPEG_WriteApp13(pos + 4, app13);
        // A stored 0 stands for 0x10000, which does not fit in 16 bits. len already includes the
        // APP13 marker, so the 4 added below are the SOI and the marker of the application
        // segment, which that segment's length leaves out.
        const uint32_t len = app13->segmentLength ? app13->segmentLength : 0x10000u;
        pos += len + 4;
    } else {
        pos += 4;
    }
    uint32_t interval = 0;
    // Rotated slices are coded with a restart after every MCU, as VLCDJ_Config sets up, so the
    // header must announce 1 whatever the caller's restart settings.
    if (P->ucSliceMode == 1 && P->ucRotation) interval = 1;
    else if (P->bRestartEnable) interval = P->ulRestartInterval;
    if (!interval) {
        // Six fill bytes, which JPEG allows before a marker, stand in for the 6-byte DRI segment.
        // The part behind the application segments thus keeps its size: 6 + 134 (DQT) + 420
        // (default DHT) + 19 (SOF) + 14 (SOS) = 593.
        memset(pos, 0xFF, 6);
        pos += 6;
    }
    *pos++ = 0xFF;
    *pos++ = 0xDB;
    // 0x84 is 2 + 2 * 65: the length field and two tables of an id byte and 64 values. q holds
    // luminance first, then chrominance, already in the order the file needs, since the bytes are
    // copied unchanged.
    pos = JPEG_PutBE16(pos, 0x84);
    *pos++ = 0;
    pos = jpeg_hdr_put_bytes(pos, q, 64);
    *pos++ = 1;
    pos = jpeg_hdr_put_bytes(pos, q + 64, 64);
    *pos++ = 0xFF;
    *pos++ = 0xC4;
    if (P->bCustomHuffman) {
        // 70 is the length field plus four times the 17 bytes of id and counts. With the default
        // tables this gives 70 + 12 + 162 + 12 + 162 = 418, the constant in the other branch.
        pos = JPEG_PutBE16(pos, 70 + dht->dcLuma.nValues + dht->acLuma.nValues + dht->dcChroma.nValues +
                                    dht->acChroma.nValues);
        pos = put_table(pos, 0x00, dht->dcLuma.counts, dht->dcLuma.values, dht->dcLuma.nValues);
        pos = put_table(pos, 0x10, dht->acLuma.counts, dht->acLuma.values, dht->acLuma.nValues);
        pos = put_table(pos, 0x01, dht->dcChroma.counts, dht->dcChroma.values, dht->dcChroma.nValues);
        pos = put_table(pos, 0x11, dht->acChroma.counts, dht->acChroma.values, dht->acChroma.nValues);
    } else {
        pos = JPEG_PutBE16(pos, 418);
        pos = put_table(pos, 0x00, JPEG_AnnexK_DcLumaCounts, JPEG_AnnexK_DcValues, 12);
        pos = put_table(pos, 0x10, JPEG_AnnexK_AcLumaCounts, JPEG_AnnexK_AcLumaValues, 162);
        pos = put_table(pos, 0x01, JPEG_AnnexK_DcChromaCounts, JPEG_AnnexK_DcValues, 12);
        pos = put_table(pos, 0x11, JPEG_AnnexK_AcChromaCounts, JPEG_AnnexK_AcChromaValues, 162);
    }
    if (interval) {
        *pos++ = 0xFF;
        *pos++ = 0xDD;
        pos = JPEG_PutBE16(pos, 4);
        pos = JPEG_PutBE16(pos, (P->ucInputFormat == 1 || P->ucInputFormat == 2) ? interval : interval / 3);
    }
    // 4:2:2 turned by 90 or 270 degrees keeps every chroma sample of the
    // source: its chroma is halved vertically (8 x 16 MCUs, 0x12).
    const bool side = P->ucRotation == 1 || P->ucRotation == 3;
    const uint8_t samp = P->ucInputFormat == 1 ? 0x22 : P->ucInputFormat == 2 ? (side ? 0x12 : 0x21) : 0x11;
    static const uint8_t kSof[5] = {0xFF, 0xC0, 0x00, 0x11, 0x08};
    pos = jpeg_hdr_put_bytes(pos, kSof, 5);
    // The frame header describes the turned picture, so a quarter turn swaps the sides. ucRotation
    // counts quarter turns here, not degrees.
    pos = JPEG_PutBE16(pos, side ? P->ulWidth : P->ulHeight);
    pos = JPEG_PutBE16(pos, side ? P->ulHeight : P->ulWidth);
    // Three components, each with id, sampling and quantisation table: the first uses table 0, the
    // two chroma components share table 1.
    const uint8_t comps[10] = {3, 1, samp, 0, 2, 0x11, 1, 3, 0x11, 1};
    pos = jpeg_hdr_put_bytes(pos, comps, 10);
    // Format 4 gets no scan header. In the others the table selectors 0x00 and 0x11 refer to the
    // ids given to put_table above.
    if (P->ucInputFormat != 4) {
        static const uint8_t kSos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
        pos = jpeg_hdr_put_bytes(pos, kSos, 14);
    }
    // The range starts at the header's beginning and its size comes from the caller's record; a
    // size of 0 skips the write-back.
    if (P->ucHeaderType != 0 && writeBack) Thalos_CacheWriteBack(start, writeBack, Thalos_CacheType_ALL, true);
    return st;
}

}  // extern "C"
