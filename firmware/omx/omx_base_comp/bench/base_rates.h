// Buffers per second through a pass-through component on the base (own
// thread; EmptyThisBuffer and FillThisBuffer to the EmptyBufferDone and
// FillBufferDone that return them) and through a plain queue hand-over
// between two tasks, both on one simulated AppM3 of a board of their own.
#pragma once
#include "board/bench_rounds.h"

struct BaseRates {
    double component = 0;            // buffers per second of wall time (median of the timed rounds)
    double plain = 0;
    sim::RoundFigure cost;           // plain / component of each round: hand-overs per buffer
    double component_handoffs = 0;   // thread hand-offs per buffer while streaming
    double plain_handoffs = 0;
};

// Measures n buffers each way, the two sides in turn (one untimed round
// each, then timed rounds); false when the board did not complete.
bool omx_base_rates(unsigned n, BaseRates* rates, int rounds = sim::kBenchRounds);
