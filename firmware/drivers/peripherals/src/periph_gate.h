// The system gate of the peripheral providers: interrupts off for the
// lifetime of the object.
#pragma once
#include "thalos.h"

namespace periph {

class Gate {
public:
    Gate() : key_(Thalos_HwiDisable()) {}
    ~Gate() { Thalos_HwiRestore(key_); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

private:
    unsigned key_;
};

}  // namespace periph
