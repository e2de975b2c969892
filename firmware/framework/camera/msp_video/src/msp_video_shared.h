// What the one- and two-camera video nodes do alike with the configuration
// tree: its words and bytes, the statistics window they publish for the 3A
// side, and the H3A paxel settings of a computed window grid.
#pragma once

#include <stdint.h>
#include <string.h>

#include "conf_mng.h"
#include "isp_drv.h"
#include "msp_video.h"
#include "sys_config.h"

namespace msp_video_shared {

inline uint32_t word_at(const uint8_t* sys, uint32_t at) {
    uint32_t v = 0;
    if (sys) memcpy(&v, sys + at, 4);
    return v;
}
inline void put_word(uint8_t* sys, uint32_t at, uint32_t v) {
    if (sys) memcpy(sys + at, &v, 4);
}
inline uint8_t byte_at(const uint8_t* sys, uint32_t at) { return sys ? sys[at] : 0; }
inline void mark_changed(uint8_t* sys, uint32_t node) {
    if (sys) CONF_MNG_MarkNodeChanged(reinterpret_cast<CONF_NODE_HEADER*>(sys + node));
}

// A mode's line length in pixel clocks, from its line duration (10 ns
// units) and pixel clock, rounded up so that the 3A geometry's line time
// worked back from it is the mode's own: the focus plug-in's frame timing
// reads the line length, the anti-flicker detection the line time.
inline uint32_t sensor_line_length(uint32_t lineDuration10ns, uint32_t pixelClock) {
    return uint32_t((uint64_t(lineDuration10ns) * pixelClock + 99999999u) / 100000000u);
}

// Where the crop's first column lies in the H3A's input: the ISP reads the
// raw line from 14 pixels in, the crop starts at the left margin.
constexpr int32_t kH3aCropX = int32_t(MSP_NODE_VIDEO_MARGIN_LEFT) - 14;

// The statistics window of the configuration (the aspect-fitted window the
// 3A node hands its provider as the camera output window): the crop the
// H3A measures, written into the configuration the node runs and into the
// owner's, when that is another.
inline void publish_statistics_window(const uint8_t* sys, uint8_t* ownerSys, uint32_t w, uint32_t h) {
    uint8_t* trees[2] = {const_cast<uint8_t*>(sys), ownerSys};
    for (uint32_t k = 0; k < 2; ++k) {
        if (!trees[k] || (k == 1 && trees[1] == trees[0])) continue;
        put_word(trees[k], SYS_CONFIG_3A_FIT_WIDTH, w);
        put_word(trees[k], SYS_CONFIG_3A_FIT_HEIGHT, h);
    }
}

// At stop: the statistics window goes when it is still the node's crop
// (another pipe's node may have published its own since).
inline void withdraw_statistics_window(uint8_t* ownerSys, uint32_t cropW, uint32_t cropH) {
    if (!ownerSys || word_at(ownerSys, SYS_CONFIG_3A_FIT_WIDTH) != cropW ||
        word_at(ownerSys, SYS_CONFIG_3A_FIT_HEIGHT) != cropH)
        return;
    put_word(ownerSys, SYS_CONFIG_3A_FIT_WIDTH, 0);
    put_word(ownerSys, SYS_CONFIG_3A_FIT_HEIGHT, 0);
}

inline void fill_paxel(H3A_PAXEL_SETTINGS* px, const MSP_NODE_VIDEO_H3A_WINDOWS& w) {
    px->vtStart = w.nVStart;
    px->height = uint8_t(w.nWinHeight > 255 ? 254 : w.nWinHeight);
    px->hzStart = w.nHStart;
    px->width = uint8_t(w.nWinWidth > 255 ? 254 : w.nWinWidth);
    px->hzCount = uint8_t(w.nHCount);
    px->lineIncr = uint8_t(w.nVIncr);
    px->vtCount = uint8_t(w.nVCount);
    px->rowIncr = uint8_t(w.nHIncr);
}

}  // namespace msp_video_shared
