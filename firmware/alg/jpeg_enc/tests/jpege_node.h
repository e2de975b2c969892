// What the provider's tests put around "MSP.JPEGE": a board with the tiled
// window and the translation unit as in mediacore, a client that records
// the provider's events, and the node's part (open, the tables and restart
// interval from the queries, the header area written by the header writer,
// the picture and the output buffer behind the header area queued, start,
// the callbacks awaited, EOI), giving the finished file to the host side.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fw_test.h"
#include "jpeg_enc_fixture.h"
#include "jpeg_header.h"
#include "msp_jpege.h"

namespace jpege_node {

// A board whose tiled containers hold a 2592 x 1952 picture.
sim::Board::Options board_options();

struct Event {
    int event;
    uint32_t v1;
    void* v2;
};
// The client of one provider instance.
struct Client {
    std::vector<Event> events;
    void* sem = nullptr;  // released on every data event
    int refuse = 0;       // the callback's answer to data events
    MSP_APPCBPARAM_TYPE cb();
    int count(int event, uint32_t v1) const;
    std::string trace() const;
};

// The firmware's side of a test: interrupt managers and the core's state
// as a freshly started image has them.
void fresh_image();

struct Job {
    uint32_t width, height;
    uint8_t format;    // 1 4:2:0, 2 4:2:2
    uint8_t rotation;  // 0..3
    bool slices = false;
    uint8_t quality = 90;
    uint32_t bufferLines = 0;  // lines of the picture buffer (0: padded height)
    uint32_t outSize = 0;      // 0: enough
    uint32_t groups = 1;       // output groups of a rotated slice picture's segment chain
};
struct File {
    MSP_ERROR_TYPE status = 0;
    std::vector<uint8_t> bytes;   // header area, scan, EOI
    uint8_t dqt[128]{};           // query index 1
    uint32_t restart = 0;         // query index 3
    uint32_t scanSize = 0;        // plane-0 size returned
    std::vector<Event> events;
    uint32_t headerSize = 0;
};
// Plays the node for one picture (in a board task), with a provider
// instance of its own, or with `h` created by the caller with `c` as client
// (then left open for more).
File encode(const jpege_test::Picture& pic, const Job& job, MSP_HANDLE h = nullptr, Client* c = nullptr);
// The picture's bytes in the tiled window, as encode() places them.
uint8_t* picture_base();
uint8_t* output_area();

// The segment chain's consumer: follows the link-list descriptors of
// `groups` groups and copies each segment to its destination.
void walk_chain(const uint32_t* chain, uint32_t groups);

// The markers of a JPEG file in order (0xD8, 0xE0, 0xDB, ...), up to SOS,
// then the restart markers, then the EOI.
std::vector<int> file_markers(const std::vector<uint8_t>& f);

}  // namespace jpege_node
