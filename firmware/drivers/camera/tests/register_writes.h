// Register writes as a sensor's register map writes them down: "REG=VV"
// pairs separated by ", " (hexadecimal), and the IMX060's initial and
// mode-1 lists in that form.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace camera_test {

inline std::vector<std::pair<uint32_t, uint8_t>> parse_writes(const std::string& text) {
    std::vector<std::pair<uint32_t, uint8_t>> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        const unsigned long reg = strtoul(p, &end, 16);
        if (end == p || *end != '=') break;
        p = end + 1;
        const unsigned long val = strtoul(p, &end, 16);
        out.emplace_back(uint32_t(reg), uint8_t(val));
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    return out;
}

// The IMX060's initial list and its mode-1 list, as the module's register
// map gives them.
const char kImxInitial[] =
    "0307=1B, 302B=4B, 30E5=04, 3300=00, 0101=03, 300A=80, 3014=08, 3015=37, 3017=60, 301C=01, 3031=28, "
    "3040=00, 3041=60, 3051=24, 3053=34, 3055=3B, 3057=C0, 3060=30, 3065=00, 30AA=88, 30AB=1C, 30B0=32, "
    "30B2=83, 30D3=04, 30D8=C0, 30E5=04, 3106=50, 3108=A5, 310A=A9, 310C=0C, 310E=55, 3126=CC, 312E=83, "
    "313C=C7, 313E=07, 3140=32, 3142=35, 3144=35, 3148=73, 314A=80, 3166=BE, 3168=BD, 316F=82, 3171=BC, "
    "3173=82, 3175=BC, 3177=0C, 3179=2C, 317B=83, 317D=AF, 317F=83, 3181=AF, 3184=06, 3185=BA, 3187=BE, "
    "31A4=D8, 31A6=17, 31AC=CF, 31AE=F1, 31B4=D8, 31B6=17, 3254=09, 3256=C5, 3258=84, 325A=6C, 3260=0B, "
    "3262=09, 3304=05, 3305=04, 3306=15, 3307=03, 3308=13, 3309=05, 330A=0B, 330B=04, 330C=0B, 330D=06, "
    "0100=01";
const char kImxMode1[] =
    "0307=1E, 0340=04, 0341=59, 0344=00, 0345=4F, 0346=01, 0347=9F, 0348=0F, 0349=6F, 034A=0A, 034B=2F, "
    "034C=07, 034D=90, 034E=04, 034F=48, 0381=01, 0383=03, 0385=01, 0387=03, 3016=46, 30E8=86, 3301=01";

}  // namespace camera_test
