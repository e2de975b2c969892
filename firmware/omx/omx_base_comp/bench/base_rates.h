// Buffers per second through a pass-through component on the base (own
// thread; EmptyThisBuffer and FillThisBuffer to the EmptyBufferDone and
// FillBufferDone that return them) and through a plain queue hand-over
// between two tasks, both on one simulated AppM3 of a board of their own.
#pragma once

struct BaseRates {
    double component = 0;            // buffers per second of wall time
    double plain = 0;
    double component_handoffs = 0;   // thread hand-offs per buffer
    double plain_handoffs = 0;
};

// Measures n buffers each way; false when the board did not complete.
bool omx_base_rates(unsigned n, BaseRates* rates);
