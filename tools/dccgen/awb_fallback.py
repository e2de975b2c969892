#!/usr/bin/env python3
"""Writes the white-balance component (algorithm 40, layout awb_tuning) of
camera modules 42 and 43 into the built-in database's description, holding
the plug-in's built-in fallback tuning, or, with --sensor, the fallback
tuning with the grey points and reference responses of the board's sensor.

The illuminant and manual tables are read from the fallback source
(firmware/framework/fw3a/awb/src/awb_dcc.cpp) and the templates are built
by the rule written down there: a count of 1 in the chroma bin of each of
a histogram illuminant's four grey points, spread by the 5 x 5 smoothing
kernel (twice for the histogram template, once for the face template),
scaled so that each illuminant's largest bin is 168 (histogram) or 103
(face), rounded to the nearest count.

With --sensor PROGRAM (the awb_sensor program of this folder, with the
command that runs it: "qemu-arm -L /usr/arm-linux-gnueabihf build/tools/dccgen/awb_sensor"),
each of the 27 illuminants keeps its temperature, and its R, G and B
responses of points 0 to 3 are what the program measures on the scene's
grey card under that light (black level off, strongest channel at 200,
140, 80 and 40); its Cb and Cr are the estimator's chroma of them:
Y = (77 R + 150 G + 29 B + 128) >> 8, Cb = (-43 R - 85 G + 128 B) / (Y + 1)
and Cr = (128 R - 107 G - 21 B) / (Y + 1), rounded half away from zero.
The templates follow the same rule from these grey points.

Usage: awb_fallback.py [--sensor PROGRAM] [default.json]   (rewrites the file in place)
"""
import json
import os
import re
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SOURCE = os.path.join(ROOT, "firmware/framework/fw3a/awb/src/awb_dcc.cpp")
ROWS, COLS = 35, 32
KERNEL = [[1, 3, 6, 3, 1], [3, 15, 25, 15, 3], [6, 25, 41, 25, 6], [3, 15, 25, 15, 3], [1, 3, 6, 3, 1]]
HIST_REFS = [0, 4, 10, 15, 21, 25, 26]


def tables():
    text = open(SOURCE).read()
    block = text[text.index("kIlluminants[27] = {"):text.index("};", text.index("kIlluminants[27] = {"))]
    illuminants = []
    for m in re.finditer(r"\{(\d+), \{([-\d, ]+)\}, \{([-\d, ]+)\}, \{([-\d, ]+)\}, \{([-\d, ]+)\}, \{([-\d, ]+)\}\}", block):
        t = int(m.group(1))
        arrays = [[int(v) for v in m.group(k).split(",")] for k in range(2, 7)]
        illuminants.append((t, arrays))
    assert len(illuminants) == 27, len(illuminants)
    mblock = text[text.index("kManual[18][5] = {"):text.index("};", text.index("kManual[18][5] = {"))]
    manual = [[int(v) for v in m.group(1).split(",")] for m in re.finditer(r"\{([\d, ]+)\}", mblock)]
    assert len(manual) == 18
    return illuminants, manual


def div_round(num, den):
    q = (abs(num) + den // 2) // den
    return q if num >= 0 else -q


def chroma(r, g, b):
    y = (77 * r + 150 * g + 29 * b + 128) >> 8
    return div_round(-43 * r - 85 * g + 128 * b, y + 1), div_round(128 * r - 107 * g - 21 * b, y + 1)


def measured(illuminants, program):
    """The illuminants with the sensor's grey points and responses."""
    temps = [str(t) for t, _ in illuminants]
    out = subprocess.run(shlex.split(program) + temps, check=True, capture_output=True, text=True).stdout
    rows = [json.loads(l) for l in out.strip().split("\n")]
    assert [str(r[0]) for r in rows] == temps, "one answer per temperature, in order"
    result = []
    for t, r, g, b in rows:
        cb, cr = zip(*(chroma(r[j], g[j], b[j]) for j in range(4)))
        result.append((t, [list(cb), list(cr), r, g, b]))
    return result


def cb_bin(cb):
    return 0 if cb < -130 else 34 if cb >= 200 else int((cb + 130) / 10) + 1


def cr_bin(cr):
    return 0 if cr < -100 else 31 if cr >= 200 else int((cr + 100) / 10) + 1


def spread(a):
    out = [0] * (ROWS * COLS)
    for r in range(ROWS):
        for c in range(COLS):
            s = 0
            for i in range(-2, 3):
                for j in range(-2, 3):
                    rr, cc = r + i, c + j
                    if 0 <= rr < ROWS and 0 <= cc < COLS:
                        s += KERNEL[i + 2][j + 2] * a[rr * COLS + cc]
            out[r * COLS + c] = s
    return out


def templates(illuminants):
    g1, g2 = [], []
    for h in HIST_REFS:
        cb, cr = illuminants[h][1][0], illuminants[h][1][1]
        a = [0] * (ROWS * COLS)
        for j in range(4):
            a[cb_bin(cb[j]) * COLS + cr_bin(cr[j])] += 1
        once = spread(a)
        twice = spread(once)
        m1, m2 = max(max(twice), 1), max(max(once), 1)
        g1 += [(v * 168 * 2 + m1) // (2 * m1) for v in twice]
        g2 += [(v * 103 * 2 + m2) // (2 * m2) for v in once]
    return g1, g2


def component(sensor=None):
    illuminants, manual = tables()
    if sensor:
        illuminants = measured(illuminants, sensor)
    def set_fields():
        s = {"n_ref": 27, "n_hist": 7, "n_points": 4, "radius": 50,
             "t_ref": [t for t, _ in illuminants]}
        for name, k in (("cb", 0), ("cr", 1), ("r", 2), ("g", 3), ("b", 4)):
            s[name] = [v for _, a in illuminants for v in a[k]]
        s["hist_ref"] = HIST_REFS
        s["t_hist"] = [illuminants[h][0] for h in HIST_REFS]
        for name, k in (("hist_cb", 0), ("hist_cr", 1), ("hist_r", 2), ("hist_g", 3), ("hist_b", 4)):
            s[name] = [v for h in HIST_REFS for v in illuminants[h][1][k]]
        return s
    g1, g2 = templates(illuminants)
    general = {"first_word": 0, "positions": [3, 0, 1, 2]}
    general.update(set_fields())
    general.update({"templates": g1, "y_min": 5, "word2": 200, "correction_limit": 3500, "correction_enable": 0,
                    "correction_r": 100, "correction_b": 90, "l_low": 92, "l_high": 185, "l_dark": 0,
                    "band_temperatures": [7500, 4500, 4000, 2500], "band_illuminants": [25, 26, 10, 0],
                    "grey_point": 1, "capture": [set_fields() for _ in range(4)], "face_templates": g2,
                    "manual": [v for e in manual for v in e]})
    return general


def main():
    args = sys.argv[1:]
    sensor = None
    if args[:1] == ["--sensor"]:
        if len(args) < 2:
            sys.exit("awb_fallback.py: --sensor needs the program")
        sensor = args[1]
        args = args[2:]
    path = args[0] if args else os.path.join(HERE, "db", "default.json")
    lines = open(path).read().rstrip().split("\n")
    # One component a line; the white-balance lines are replaced.
    assert lines[-1] == "]}", "the description ends with its component list"
    body = [l for l in lines[1:-1] if '"alg": 40,' not in l]
    body = [l.rstrip(",") for l in body]
    general = component(sensor)
    for module in (43, 42):
        body.append(" " + json.dumps({"module": module, "alg": 40, "layout": "awb_tuning", "general": general},
                                      separators=(", ", ": ")))
    out = [lines[0]] + [l + "," for l in body[:-1]] + [body[-1], "]}"]
    open(path, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
