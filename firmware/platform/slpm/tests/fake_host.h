// A scripted host for the power manager's unit tests: it stands in for
// Notify towards processor 3. Sends are recorded and handed to the test's
// responder; what the host sends arrives through deliver(), in interrupt
// context of the firmware's processor at its next kernel call.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace fakehost {

struct Sent {
    uint32_t eventNum;
    uint32_t payload;
};

// Called for each send, in the sender's context (it may deliver()).
using Responder = std::function<void(uint32_t eventNum, uint32_t payload)>;

// Forgets everything; call on the firmware's processor before slpm_attach.
void reset(Responder r = nullptr);
void set_responder(Responder r);
// Queues an event from the host (event number, payload).
void deliver(uint32_t eventNum, uint32_t payload);
// Delivers everything queued now, in one interrupt.
void flush();
std::vector<Sent> sent();
std::vector<Sent> sent_on(uint32_t eventNum);
// The next n sends fail with status st.
void fail_sends(int n, int st);

}  // namespace fakehost
