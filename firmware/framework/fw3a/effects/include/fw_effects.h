// The image-effects plug-in: renders the chosen colour effect and the
// brightness, contrast, saturation and sharpness adjustments by rewriting
// the colour-correction matrix, the RGB-to-YUV matrix and the gamma tables
// of the manager's effects record.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cam3a_records.h"
#include "cam3a_sys.h"

extern "C" {

// Nine coefficients (256 = 1.0) and three offsets.
typedef struct Cam3AColorBlock {
    int16_t c[3][3];
    int16_t o[3];
} Cam3AColorBlock;
static_assert(sizeof(Cam3AColorBlock) == 24, "twelve values");

#define CAM3A_GAMMA_ENTRIES 1024

typedef struct Cam3AEffectsTuning {
    uint8_t swapByte;
    Cam3AColorBlock colorSwap;  // colour-correction block of colour swap
    uint8_t aquaByte;
    Cam3AColorBlock aqua;  // RGB-to-YUV blocks of aqua, grayscale and sepia
    uint8_t grayscaleBytes[3];
    Cam3AColorBlock grayscale;
    uint8_t sepiaBytes[3];
    Cam3AColorBlock sepia;
    uint8_t bytes[2];
    uint8_t solarize[CAM3A_GAMMA_ENTRIES];
    uint8_t posterize[CAM3A_GAMMA_ENTRIES];
    int8_t natural[4];  // brightness, contrast, saturation, sharpness offsets
    int8_t vivid[4];
    int8_t blackBoardOffsets[4];
    uint8_t blackBoard[CAM3A_GAMMA_ENTRIES];
    int8_t whiteBoardOffsets[4];
    uint8_t whiteBoard[CAM3A_GAMMA_ENTRIES];
} Cam3AEffectsTuning;
static_assert(sizeof(Cam3AEffectsTuning) == 4222 && offsetof(Cam3AEffectsTuning, colorSwap) == 2 &&
                  offsetof(Cam3AEffectsTuning, aqua) == 28 && offsetof(Cam3AEffectsTuning, grayscale) == 56 &&
                  offsetof(Cam3AEffectsTuning, sepia) == 84 && offsetof(Cam3AEffectsTuning, solarize) == 110 &&
                  offsetof(Cam3AEffectsTuning, posterize) == 1134 && offsetof(Cam3AEffectsTuning, natural) == 2158 &&
                  offsetof(Cam3AEffectsTuning, blackBoard) == 2170 &&
                  offsetof(Cam3AEffectsTuning, whiteBoardOffsets) == 3194 &&
                  offsetof(Cam3AEffectsTuning, whiteBoard) == 3198,
              "effects tuning");

typedef struct Cam3AEffectsInstance {
    Cam3AEffectsConfig config;  // effect, brightness, contrast, saturation, sharpness
    Cam3AEffectsTuning tuning;
    uint32_t changed;
    uint8_t controlMode;
} Cam3AEffectsInstance;
static_assert(sizeof(Cam3AEffectsInstance) == 4236 && offsetof(Cam3AEffectsInstance, tuning) == 6 &&
                  offsetof(Cam3AEffectsInstance, changed) == 4228 && offsetof(Cam3AEffectsInstance, controlMode) == 4232,
              "effects instance");

// The manager's effects record: each block after its present byte; an
// effect clears a present byte to leave that block of the ISP settings.
typedef struct Cam3AEffectsIo {
    uint8_t ccPresent;
    Cam3AColorBlock cc;
    uint8_t rgb2yuvPresent;
    Cam3AColorBlock rgb2yuv;  // luma row first, luma offset first
    uint8_t rgb2yuvBytes[2];  // contrast scales the second
    uint8_t gammaPresent;
    uint8_t gammaEnable;
    uint8_t gamma[3][CAM3A_GAMMA_ENTRIES];
} Cam3AEffectsIo;
static_assert(sizeof(Cam3AEffectsIo) == 3128 && offsetof(Cam3AEffectsIo, cc) == 2 &&
                  offsetof(Cam3AEffectsIo, rgb2yuvPresent) == 26 && offsetof(Cam3AEffectsIo, rgb2yuv) == 28 &&
                  offsetof(Cam3AEffectsIo, rgb2yuvBytes) == 52 && offsetof(Cam3AEffectsIo, gammaPresent) == 54 &&
                  offsetof(Cam3AEffectsIo, gamma) == 56,
              "effects record");

typedef int32_t (*Cam3AEffectExec)(Cam3AEffectsInstance*, Cam3AEffectsIo*);
typedef int32_t (*Cam3AEffectControl)(Cam3AEffectsInstance*, const Cam3AEffectsConfig*, uint32_t);
typedef int32_t (*Cam3AEffectOp)(Cam3AEffectsInstance*, void*);

// A row of the effect table; no row has status, store, restore, mknote,
// create or delete functions of its own.
typedef struct Cam3AEffectDesc {
    uint32_t effect;
    Cam3AEffectExec exec;
    Cam3AEffectControl control;
    Cam3AEffectOp status;
    void* unused;
    Cam3AEffectOp store;
    Cam3AEffectOp restore;
    Cam3AEffectOp mknote;
    Cam3AEffectOp create;
    Cam3AEffectOp del;
} Cam3AEffectDesc;

#define CAM3A_EFFECT_ROWS 13
extern const Cam3AEffectDesc CAM3A_EFFECT_TABLE[CAM3A_EFFECT_ROWS];
// The built-in tuning, used when the database has no effects component.
extern const Cam3AEffectsTuning CAM3A_EFFECTS_DEFAULT_TUNING;

// ---- plug-in entries ------------------------------------------------------------------
int32_t effects_create(Cam3AEffectsInstance** location, const Cam3ASysServers* servers);
int32_t effects_delete(Cam3AEffectsInstance* e);
int32_t effects_control(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode);
int32_t effects_process(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t effects_store(Cam3AEffectsInstance* e, void* location);  // location: Cam3AEffectsInstance**
int32_t effects_restore(Cam3AEffectsInstance* e, void* copy);
int32_t effects_status(Cam3AEffectsInstance* e, void* record);
int32_t effects_mknote(Cam3AEffectsInstance* e, void* record);

// ---- common tools ---------------------------------------------------------------------
int32_t common_effects_create(Cam3AEffectsInstance** location, const Cam3ASysServers* servers);
int32_t common_effects_control(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode);
int32_t common_effects_store(Cam3AEffectsInstance* e, void* location);
int32_t common_effects_restore(Cam3AEffectsInstance* e, void* copy);
int32_t common_effects_status(Cam3AEffectsInstance* e, void* record);
int32_t common_effects_mknote(Cam3AEffectsInstance* e, void* record);
int32_t common_effects_delete(Cam3AEffectsInstance* e);
int32_t common_effects_version(Cam3AAlgVersion* v);

// The row of an effect number: none for 9 and for 14 and above.
const Cam3AEffectDesc* effects_find_desc(uint32_t effect);

// ---- the effects ------------------------------------------------------------------------
int32_t exec_effect_normal(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_sepia(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_negative(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_grayscale(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_natural(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_vivid(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_colorswap(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_solarize(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_out_of_focus(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_white_board(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_black_board(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_aqua(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t exec_effect_posterize(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
int32_t control_effect_natural(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode);
int32_t control_effect_vivid(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode);
int32_t control_effect_white_board(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode);
int32_t control_effect_black_board(Cam3AEffectsInstance* e, const Cam3AEffectsConfig* config, uint32_t mode);

// Contrast scales the RGB-to-YUV rows and brightness moves the luma offset.
int32_t set_default_rgb2yuv(Cam3AEffectsInstance* e, Cam3AEffectsIo* io);
// Saturation step s on a colour-correction matrix; every row keeps its sum.
void effects_adjust_saturation(int16_t c[3][3], int32_t s);
// Parser of the effects component (algorithm 34): w0 is the tuning record.
int32_t effects_dcc_parse(const uint8_t* general, const uint8_t* useCase, const uint8_t* block, void* w0, void* w1,
                          void* w2, uint32_t checksum);

}  // extern "C"
