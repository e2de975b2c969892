// The tuning components into the ISP settings blocks (fw_tuning_isp.h).
#include "fw_tuning_isp.h"

#include <string.h>

extern "C" {

// Translates decoded tuning components into the settings blocks that the ISP is programmed from:
// arrays are copied as they are, while single fields are narrowed, reordered or packed where the
// two sides differ. The functions keep no state and do not call one another; copy_blocks in
// vf_generator picks the one for a component after testing its loaded flag. The flag itself is
// mostly left behind here, and setting the block's changed mark is the caller's job. Both pointers
// must be valid, as neither is checked.
void fw_tuning_isp_grid(const FwTuningGridBlock* c, Cam3AIspGridTable* b) {
    b->first = uint8_t(c->first);
    b->width = c->width;
    b->height = c->height;
    b->zero = c->zero;
    b->two = c->two;
    memcpy(b->b, c->b, 7);
    b->b[7] = uint8_t(c->b7);
    b->table = int32_t(c->table);
    b->lineOffset = c->lineOffset;
    b->extra = int32_t(c->extra);
    b->s7 = c->s7;
}

void fw_tuning_isp_c1(const FwTuningId1* c, Cam3AIspBlock23* b) {
    // Byte 0 is skipped because it is the loaded flag that copy_blocks tests; the same holds for
    // c4, c8, c9, c17 and c18.
    memcpy(b->bytes0, c->bytes0 + 1, 3);
    // The cast reads the word as signed, so 0xFFF0 becomes -16. The two words after it move down
    // one place.
    b->blackOffset = int16_t(c->words0[0]);
    b->words0[0] = c->words0[1];
    b->words0[1] = c->words0[2];
    b->byte1 = c->byte1;
    b->word1 = c->word1;
    memcpy(b->bytes2, c->bytes2, 4);
    memcpy(b->words2, c->words2, sizeof b->words2);
    b->bytes3[0] = c->bytes3[0];
    b->bytes3[1] = c->bytes3[1];
    b->bytes3[2] = uint8_t(c->value);
    b->word3 = c->word3;
}

void fw_tuning_isp_c4(const FwTuningId4* c, Cam3AIspTwoMode* s) {
    s->a = c->bytes0[1];
    s->c = c->bytes0[3];
    // The mode decides which parameter set is filled. With a value other than 0 or 1 the
    // parameters keep what they held before.
    s->mode = c->bytes0[2];
    if (s->mode == 0) {
        memcpy(s->params.set0, c->words0, sizeof s->params.set0);
    } else if (s->mode == 1) {
        s->params.set1.v1 = c->byte1;
        s->params.set1.v6 = uint8_t(c->words2[2]);
        s->params.set1.v7 = c->byte3;
        s->params.set1.v8 = c->words3[0];
        s->params.set1.v9 = c->words3[1];
        s->params.set1.v2 = uint8_t(c->word1);
        s->params.set1.v3 = c->byte2;
        s->params.set1.v4 = c->words2[0];
        s->params.set1.v5 = c->words2[1];
    }
}

void fw_tuning_isp_eight_level(const FwTuningId5* c, Cam3AIspEightLevel* s) {
    // Source index for each destination byte: destination 0 takes source 1, destination 1 takes
    // source 4, destination 2 takes source 6. Source 0 is the loaded flag and is absent from the
    // list.
    static const int kOrder[6] = {1, 4, 6, 3, 2, 5};
    for (int i = 0; i < 6; ++i) s->bytes[i] = c->bytes0[kOrder[i]];
    memcpy(s->levels, c->words0, sizeof s->levels);
    memcpy(s->table0, c->table0, 8);
    memcpy(s->table1, c->table1, 8);
    memcpy(s->words, c->words1, sizeof s->words);
}

void fw_tuning_isp_c8(const FwTuningId8* c, Cam3AIspBlock10* b) {
    memcpy(b->bytes, c->bytes0 + 1, 6);
    memcpy(b->words, c->words0, sizeof b->words);
}

void fw_tuning_isp_c9(const FwTuningId9* c, Cam3AIspBlock11* b) {
    b->second = c->bytes0[1];
    memcpy(b->words0, c->words0, sizeof b->words0);
    memcpy(b->bytes, c->bytes1, 2);
    memcpy(b->words1, c->words1, sizeof b->words1);
}

void fw_tuning_isp_tone(const FwTuningId11* c, Cam3AIspGamma* b) {
    b->enable = c->setting;
    // The component has a single table, so all the block's tables get the same curve.
    for (auto& t : b->tables) memcpy(t, c->table, sizeof t);
}

// Serves two components: copy_blocks sends c10 to b26 and c12 to b27 through it.
void fw_tuning_isp_matrix(const FwTuningRgb2Rgb* c, Cam3AIspMatrix* b) {
    memcpy(b->matrix, c->matrix, sizeof b->matrix);
    memcpy(b->offsets, c->offsets, sizeof b->offsets);
}

void fw_tuning_isp_3d(const FwTuningId13* c, Cam3AIsp3DTable* b) {
    b->byte = c->setting;
    // Packs three 10-bit values into one word: table0 in bits 20 to 29, table1 in 10 to 19, table2
    // in 0 to 9. Entries 1, 2 and 3 give 0x100803. The masks stop a larger value from spilling
    // into its neighbour, so 1024 packs as 0.
    for (int i = 0; i < 729; ++i)
        b->table[i] = uint32_t(c->table0[i] & 0x3FF) << 20 | uint32_t(c->table1[i] & 0x3FF) << 10 |
                      uint32_t(c->table2[i] & 0x3FF);
}

void fw_tuning_isp_yuv(const FwTuningId15* c, Cam3AIspYcbcr* b) {
    memcpy(b->matrix, c->matrix, sizeof b->matrix);
    memcpy(b->offsets, c->offsets, sizeof b->offsets);
    memcpy(b->bytes, c->bytes, 2);
}

void fw_tuning_isp_c14(const FwTuningId14* c, Cam3AIspBlock12* b) {
    memcpy(b->bytes, c->settings, 2);
    memcpy(b->table, c->table, sizeof b->table);
}

void fw_tuning_isp_c19(const FwTuningThreeBytes* c, Cam3AIspTwoBytes* b) {
    // The two bytes change places here, so a plain memcpy would not do.
    b->bytes[0] = c->settings[1];
    b->bytes[1] = c->settings[0];
}

void fw_tuning_isp_c16(const FwTuningId16* c, Cam3AIspBlock14* b) {
    memcpy(b->bytes0, c->settings, 2);
    memcpy(b->coefficients, c->coefficients, sizeof b->coefficients);
    b->bytes1[0] = c->bytes0[0];
    b->bytes1[1] = c->bytes0[1];
    b->widened[0] = c->bytes0[2];
    b->widened[1] = c->bytes0[3];
    b->word = c->word0;
    memcpy(b->bytes2, c->bytes1, 3);
    memcpy(b->table, c->table, sizeof b->table);
}

void fw_tuning_isp_c17(const FwTuning14Bytes* c, Cam3AIspBlock15* b) {
    memcpy(b->bytes0, c->bytes + 1, 9);
    // Bytes 10 and 13 go to word fields by assignment, which is why the 13 bytes after the flag
    // are not copied in one piece.
    b->word0 = c->bytes[10];
    b->bytes1[0] = c->bytes[11];
    b->bytes1[1] = c->bytes[12];
    b->word1 = c->bytes[13];
}

void fw_tuning_isp_c18(const FwTuning14Bytes* c, Cam3AIspBlock32* b) {
    // Copied one by one so that each byte is converted to the element type of values.
    for (int i = 0; i < 13; ++i) b->values[i] = c->bytes[1 + i];
}

void fw_tuning_isp_c39(const FwTuningId39* c, Cam3AIspBlock16* b) {
    memcpy(b->words0, c->words0, sizeof b->words0);
    memcpy(b->bytes0, c->bytes1, 2);
    memcpy(b->words1, c->words1, sizeof b->words1);
    memcpy(b->bytes1, c->bytes2, 11);
    b->word = c->word2;
}

}  // extern "C"
