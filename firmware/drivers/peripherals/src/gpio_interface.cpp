// The GPIO interface (see msp_gpio.h). Output-enable, detect and debounce
// changes run with interrupts off; single-bit writes need no gate.
#define VKMM_OSAL_TRACE_FILE "src/gpio_interface"
#include <initializer_list>

#include "hw_access.h"
#include "msp_gpio.h"
#include "periph_gate.h"
#include "thalos.h"
#include "vkmm_osal_trace.h"

namespace {

struct PinEntry {
    // configPin refuses a pin whose entry is 0 here, whether or not it is reserved.
    uint8_t available;
    uint8_t pin;
};
struct Bank {
    PinEntry pins[32];
    uint8_t reserved[32];
    GPIO_HANDLER handlers[32];
    uint8_t irq;   // 0xFF: none
};
Bank g_banks[3];
bool g_ready;

// Stands for "no client handler": release and a null setHandler store it, and enableInterrupt
// compares against its address.
void default_handler(uint32_t) {}

// Builds the tables on first use and touches no register. It has to run before a table is read,
// because until then reserved and available are not valid.
void ready() {
    if (g_ready) return;
    static const uint8_t kIrq[3] = {51, 52, 0xFF};
    for (uint32_t b = 0; b < 3; ++b) {
        for (uint32_t i = 0; i < 32; ++i) {
            // The entry keeps the chip-wide number: bank 1, index 1 is pin 33.
            g_banks[b].pins[i] = PinEntry{1, uint8_t(32 * b + i)};
            g_banks[b].reserved[i] = 0;
            g_banks[b].handlers[i] = nullptr;
        }
        g_banks[b].irq = kIrq[b];
    }
    g_ready = true;
}

// Pin 33 falls in bank 1, so its data-in register is 0xA8055000 + 0x138 = 0xA8055138, and bit()
// gives 0x2 for it.
uint32_t reg(uint32_t pin, uint32_t off) { return GPIO_BANK_BASE(pin / 32) + off; }
uint32_t bit(uint32_t pin) { return 1u << (pin % 32); }
bool reserved(uint32_t pin) { return g_banks[pin / 32].reserved[pin % 32] != 0; }
// Asks the hardware rather than a stored copy, so it follows the last direction written; the
// register's sense is inverted, a clear bit meaning output.
bool is_output(uint32_t pin) { return !(hw_read32(reg(pin, GPIO_OUTPUT_ENABLE)) & bit(pin)); }

// Reads the bank's register and writes it back with one bit changed, so the other 31 pins keep the
// setting that was read.
void set_bit(uint32_t pin, uint32_t off, bool on) {
    const uint32_t a = reg(pin, off);
    const uint32_t v = hw_read32(a);
    hw_write32(a, on ? v | bit(pin) : v & ~bit(pin));
}

using periph::Gate;

// Traces the code and hands it back, so that a caller can refuse with a single return statement.
uint32_t fail(uint32_t code) {
    switch (code) {
    case GPIO_BAD_PARAM: VKMM_OSAL_TRACE_TRC(0x80, "Invalid params: 0x%08X", unsigned(code)); break;
    case GPIO_RESERVED_OR_DIRECTION:
        VKMM_OSAL_TRACE_TRC(0x80, "GPIO pin is already Reserved: 0x%08X", unsigned(code));
        break;
    case GPIO_NOT_CONFIGURED: VKMM_OSAL_TRACE_TRC(0x80, "Gpio is not configured: 0x%08X", unsigned(code)); break;
    default: break;
    }
    return code;
}

// The common checks: a pin below 96 that is reserved.
uint32_t check(uint32_t pin) {
    // The range test comes first because pin / 32 indexes g_banks: pin 96 would select a fourth
    // bank that does not exist.
    if (pin >= GPIO_PINS) return fail(GPIO_BAD_PARAM);
    ready();
    if (!reserved(pin)) return fail(GPIO_NOT_CONFIGURED);
    return GPIO_OK;
}

}  // namespace

extern "C" {

uint32_t gpio_interface_configPin(uint32_t pin, uint32_t direction, uint32_t outputFlag, uint32_t wakeupFlag) {
    if (pin >= GPIO_PINS || direction > 1 || outputFlag > 1 || wakeupFlag > 1) return fail(GPIO_BAD_PARAM);
    ready();
    const PinEntry& e = g_banks[pin / 32].pins[pin % 32];
    // A second configPin on the same pin is refused until releasePin clears the reservation.
    if (!e.available || reserved(pin)) return fail(GPIO_RESERVED_OR_DIRECTION);
    {
        // The gate keeps the read and the write back together; a change to another pin of the bank
        // made between them would be lost.
        Gate g;
        set_bit(pin, GPIO_OUTPUT_ENABLE, direction == 1);
    }
    set_bit(pin, GPIO_WAKEUP, wakeupFlag == 1);
    g_banks[pin / 32].reserved[pin % 32] = 1;
    return GPIO_OK;
}

// Undoes the interrupt, detection and wakeup set-up and leaves direction and debounce as they are.
uint32_t gpio_interface_releasePin(uint32_t pin) {
    if (pin >= GPIO_PINS) return fail(GPIO_BAD_PARAM);
    ready();
    // Releasing a free pin succeeds without touching a register, so a repeated release does no
    // harm.
    if (!reserved(pin)) return GPIO_OK;
    // The interrupt is masked before the handler and detection go, so the pin is not left enabled
    // while its set-up is taken apart.
    hw_write32(reg(pin, GPIO_IRQ_ENABLE_CLR), bit(pin));
    g_banks[pin / 32].handlers[pin % 32] = default_handler;
    {
        Gate g;
        for (uint32_t off : {GPIO_FALL_DETECT, GPIO_RISE_DETECT, GPIO_HIGH_DETECT, GPIO_LOW_DETECT})
            set_bit(pin, off, false);
    }
    set_bit(pin, GPIO_WAKEUP, false);
    g_banks[pin / 32].reserved[pin % 32] = 0;
    return GPIO_OK;
}

uint32_t gpio_interface_setDirection(uint32_t pin, uint32_t input) {
    if (pin >= GPIO_PINS || input > 1) return fail(GPIO_BAD_PARAM);
    if (uint32_t st = check(pin)) return st;
    Gate g;
    set_bit(pin, GPIO_OUTPUT_ENABLE, input == 1);
    return GPIO_OK;
}

uint32_t gpio_interface_setDetection(uint32_t pin, uint32_t mode) {
    if (pin >= GPIO_PINS || mode > 4) return fail(GPIO_BAD_PARAM);
    if (uint32_t st = check(pin)) return st;
    Gate g;
    // All four detect bits are rewritten on each call, so the earlier mode does not linger. Mode 2
    // sets fall and rise and clears high and low; mode 3 sets high alone.
    set_bit(pin, GPIO_FALL_DETECT, mode == 0 || mode == 2);
    set_bit(pin, GPIO_RISE_DETECT, mode == 1 || mode == 2);
    set_bit(pin, GPIO_HIGH_DETECT, mode == 3);
    set_bit(pin, GPIO_LOW_DETECT, mode == 4);
    return GPIO_OK;
}

uint32_t gpio_interface_setDebounce(uint32_t pin, uint32_t on) {
    if (uint32_t st = check(pin)) return st;
    // Debounce applies to inputs only, so the direction must be set before this call.
    if (is_output(pin)) {
        VKMM_OSAL_TRACE_TRC(0x80, "Enabling Debounce on Output pin:0x%08X", unsigned(GPIO_RESERVED_OR_DIRECTION));
        return GPIO_RESERVED_OR_DIRECTION;
    }
    Gate g;
    set_bit(pin, GPIO_DEBOUNCE_ENABLE, on != 0);
    return GPIO_OK;
}

uint32_t gpio_interface_setDebounceTime(uint32_t pin, uint32_t value) {
    if (pin >= GPIO_PINS) return fail(GPIO_BAD_PARAM);
    const uint32_t a = reg(pin, GPIO_DEBOUNCE_TIME);
    // Keeps bits 31:8 and replaces the time, cut to 8 bits: 300 is stored as 44. The register
    // belongs to the bank, so a time set through pin 33 holds for pins 32 to 63.
    hw_write32(a, (hw_read32(a) & ~0xFFu) | (value & 0xFF));
    return GPIO_OK;
}

uint32_t gpio_interface_wakeup(uint32_t pin, uint32_t on) {
    if (uint32_t st = check(pin)) return st;
    set_bit(pin, GPIO_WAKEUP, on != 0);
    return GPIO_OK;
}

uint32_t gpio_interface_setHandler(uint32_t pin, GPIO_HANDLER handler) {
    if (pin >= GPIO_PINS) return fail(GPIO_BAD_PARAM);
    ready();
    // The slot is never left null by this call. releasePin overwrites it, so a client that takes
    // the pin again must set its handler again.
    g_banks[pin / 32].handlers[pin % 32] = handler ? handler : default_handler;
    return GPIO_OK;
}

uint32_t gpio_interface_enableInterrupt(uint32_t pin) {
    if (uint32_t st = check(pin)) return st;
    if (is_output(pin)) {
        VKMM_OSAL_TRACE_TRC(0x80, "Enabling Int on Output pin:0x%08X", unsigned(GPIO_RESERVED_OR_DIRECTION));
        return GPIO_RESERVED_OR_DIRECTION;
    }
    const GPIO_HANDLER h = g_banks[pin / 32].handlers[pin % 32];
    if (h == default_handler) {
        VKMM_OSAL_TRACE_TRC(0x80, "No handler Registered:0x%08X", unsigned(GPIO_NO_HANDLER));
        return GPIO_NO_HANDLER;
    }
    // Writing to the set register affects just the bits written as 1, so no read of the other
    // pins' enables is needed.
    hw_write32(reg(pin, GPIO_IRQ_ENABLE_SET), bit(pin));
    return GPIO_OK;
}

uint32_t gpio_interface_disableInterrupt(uint32_t pin) {
    if (uint32_t st = check(pin)) return st;
    hw_write32(reg(pin, GPIO_IRQ_ENABLE_CLR), bit(pin));
    return GPIO_OK;
}

uint32_t gpio_interface_read(uint32_t pin, uint32_t* level) {
    if (uint32_t st = check(pin)) return st;
    if (is_output(pin)) {
        VKMM_OSAL_TRACE_TRC(0x80, "Reading from Output Gpio :0x%08X", unsigned(GPIO_RESERVED_OR_DIRECTION));
        return GPIO_RESERVED_OR_DIRECTION;
    }
    *level = (hw_read32(reg(pin, GPIO_DATA_IN)) & bit(pin)) ? 1 : 0;
    return GPIO_OK;
}

uint32_t gpio_interface_write(uint32_t pin, uint32_t level) {
    if (pin >= GPIO_PINS || level > 1) return fail(GPIO_BAD_PARAM);
    if (uint32_t st = check(pin)) return st;
    if (!is_output(pin)) {
        VKMM_OSAL_TRACE_TRC(0x80, "Writing to Input pin:0x%08X", unsigned(GPIO_RESERVED_OR_DIRECTION));
        return GPIO_RESERVED_OR_DIRECTION;
    }
    // Set and clear have separate registers, so the level changes in one write with no gate.
    // Driving pin 33 high writes 0x2 to 0xA8055194; driving it low writes 0x2 to 0xA8055190.
    hw_write32(reg(pin, level ? GPIO_SET_OUT : GPIO_CLEAR_OUT), bit(pin));
    return GPIO_OK;
}

// Dropping the flag is enough: the next call that runs ready() rebuilds the tables. The registers
// keep their contents.
void gpio_interface_resetForTest_P(void) { g_ready = false; }

}  // extern "C"
