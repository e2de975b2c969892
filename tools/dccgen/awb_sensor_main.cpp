// awb_sensor TEMPERATURE...: prints, one line per colour temperature, the
// temperature and the R, G and B averages of the four grey points of the
// board's sensor (awb_sensor.h), as JSON: [t, [r0..r3], [g0..g3], [b0..b3]].
#include <cstdio>
#include <cstdlib>

#include "awb_sensor.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: awb_sensor TEMPERATURE...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const double t = atof(argv[i]);
        if (!(t >= 1000 && t <= 20000)) {
            fprintf(stderr, "awb_sensor: %s is not a colour temperature from 1000 to 20000 K\n", argv[i]);
            return 2;
        }
        const awb_sensor::Responses r = awb_sensor::measure(t);
        printf("[%s, [%u, %u, %u, %u], [%u, %u, %u, %u], [%u, %u, %u, %u]]\n", argv[i], r.r[0], r.r[1], r.r[2], r.r[3],
               r.g[0], r.g[1], r.g[2], r.g[3], r.b[0], r.b[1], r.b[2], r.b[3]);
    }
    return 0;
}
