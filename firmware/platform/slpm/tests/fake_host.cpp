// The scripted host (see fake_host.h): Notify_registerEvent and
// Notify_sendEvent of the unit-test binary.
#include "fake_host.h"

#include <deque>

#include "Notify.h"
#include "thalos.h"

namespace fakehost {
namespace {

constexpr int kLine = 90;  // the host's "interrupt" on the firmware processor

struct State {
    Notify_FnNotifyCbck cb[Notify_MAXEVENTS] = {};
    uintptr_t arg[Notify_MAXEVENTS] = {};
    std::vector<Sent> sent;
    std::deque<Sent> incoming;
    Responder responder;
    int failN = 0;
    int failSt = 0;
    Thalos_Hwi* hwi = nullptr;
};
// Null until the first reset(); the functions below go through it, so reset() has to come before
// registrations and sends.
State* g = nullptr;

// Each event leaves the queue before its callback runs, so an event delivered by that callback is
// handled in this same interrupt. An event with no callback is dropped.
void isr(uintptr_t) {
    while (!g->incoming.empty()) {
        Sent s = g->incoming.front();
        g->incoming.pop_front();
        if (g->cb[s.eventNum]) g->cb[s.eventNum](3, 0, Notify_systemEvent(s.eventNum), g->arg[s.eventNum], s.payload);
    }
}

}  // namespace

void reset(Responder r) {
    static State s;
    // The static object is destroyed and rebuilt in place, so callbacks, recorded sends and queued
    // events of an earlier test are gone.
    s.~State();
    new (&s) State();
    g = &s;
    g->responder = std::move(r);
    g->hwi = Thalos_HwiCreate(kLine, isr, 0);
    Thalos_HwiEnableInterrupt(kLine);
}

void set_responder(Responder r) { g->responder = std::move(r); }

void deliver(uint32_t eventNum, uint32_t payload) {
    // isr() pops from the same deque, so the push must not be interrupted.
    unsigned key = Thalos_HwiDisable();
    g->incoming.push_back(Sent{eventNum, payload});
    Thalos_HwiRestore(key);
}

void flush() { Thalos_HwiPostInterrupt(kLine); }

std::vector<Sent> sent() { return g->sent; }

std::vector<Sent> sent_on(uint32_t eventNum) {
    std::vector<Sent> out;
    for (const Sent& s : g->sent)
        if (s.eventNum == eventNum) out.push_back(s);
    return out;
}

void fail_sends(int n, int st) {
    g->failN = n;
    g->failSt = st;
}

}  // namespace fakehost

using fakehost::g;

extern "C" {

int Notify_registerEvent(uint16_t, uint16_t, uint32_t eventId, Notify_FnNotifyCbck fn, uintptr_t arg) {
    uint32_t n = eventId & 0xFFFF;
    if (n >= Notify_MAXEVENTS) return Notify_E_FAIL;
    g->cb[n] = fn;
    g->arg[n] = arg;
    return Notify_S_SUCCESS;
}

int Notify_sendEvent(uint16_t, uint16_t, uint32_t eventId, uint32_t payload, bool) {
    // A failed send is neither recorded nor shown to the responder.
    if (g->failN > 0) {
        --g->failN;
        return g->failSt;
    }
    uint32_t n = eventId & 0xFFFF;
    g->sent.push_back(fakehost::Sent{n, payload});
    if (g->responder) g->responder(n, payload);
    // deliver() only queues, so the interrupt is posted here, once for everything the responder
    // queued.
    if (!g->incoming.empty()) fakehost::flush();
    return Notify_S_SUCCESS;
}

}  // extern "C"
