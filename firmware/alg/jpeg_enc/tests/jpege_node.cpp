/*
 * Runs whole encodes through the MSP.JPEGE component on the simulated board and gives back the
 * finished file for the tests to examine. encode lays the picture out in tiled memory, opens the
 * component, writes the header in front of the place for the scan, then feeds the input whole or
 * slice by slice. on_event records what the component reports in the Client and wakes encode,
 * which counts those events to know when to go on. When slices are rotated, the output comes as
 * descriptor chains that walk_chain joins before EOI is added.
 */
#include "jpege_node.h"

#include <cstring>

#include "iss_irq.h"
#include "rm_plugin_util.h"
#include "soc/imaging.h"
#include "soc/memory.h"
#include "thalos.h"
#include "vkmm_osal.h"

// The core's own tests' resource client: unused here (the provider
// registers its own with the firmware's resource manager).
namespace jpege_test {
RM_ClientHandle* client() { return nullptr; }
}  // namespace jpege_test

namespace jpege_node {

namespace {

// The event is stored before the semaphore is released, so a woken waiter finds it in the list.
// With refuse set the semaphore is not released and the component gets the error back.
MSP_ERROR_TYPE on_event(MSP_HANDLE, void* app, MSP_EVENT_TYPE e, void* v1, void* v2) {
    auto* c = static_cast<Client*>(app);
    c->events.push_back(Event{int(e), uint32_t(uintptr_t(v1)), v2});
    if (e == MSP_DATA_EVENT) {
        if (c->refuse) return MSP_ERROR_TYPE(c->refuse);
        if (c->sem) VKMM_OSAL_ReleaseSemaphore(c->sem);
    }
    return MSP_ERROR_NONE;
}

constexpr uint32_t kPicture = sim::kTiledBase;                      // 8-bit view, rows 16384 bytes apart
constexpr uint32_t kOutput = sim::tiled_view_base(sim::kTiledPage);  // page view
// 16 MB above the output, clear of the header and the default 8 MB scan buffer.
constexpr uint32_t kScratch = kOutput + 0x1000000;

// One row of MCUs: 16 lines for 4:2:0, 8 for 4:2:2.
uint32_t slice_lines(const Job& j) { return j.format == 1 ? 16 : 8; }

}  // namespace

sim::Board::Options board_options() {
    sim::Board::Options o;
    o.map_memory = true;
    return o;
}

uint8_t* picture_base() { return reinterpret_cast<uint8_t*>(uintptr_t(kPicture)); }
uint8_t* output_area() { return reinterpret_cast<uint8_t*>(uintptr_t(kOutput)); }

MSP_APPCBPARAM_TYPE Client::cb() { return MSP_APPCBPARAM_TYPE{this, on_event}; }

int Client::count(int event, uint32_t v1) const {
    int n = 0;
    for (const Event& e : events) n += e.event == event && e.v1 == v1;
    return n;
}

std::string Client::trace() const {
    std::string s;
    for (const Event& e : events) s += std::to_string(e.event) + ":" + std::to_string(e.v1) + " ";
    return s;
}

// Clears what an earlier test left behind; RM_Init has to follow the resets to set the resource
// manager up again.
void fresh_image() {
    RM_TestReset();
    RM_PluginUtil_TestReset();
    RM_Init();
    jpege_test::setup_interrupts();
    JPEG_resetForTest_P();
}

// The callback is registered only when the handle is created here. A caller passing its own handle
// must therefore also pass the client that handle was created with, or the waits see no events.
File encode(const jpege_test::Picture& pic, const Job& j, MSP_HANDLE given, Client* givenClient) {
    File f;
    Client own;
    Client& c = givenClient ? *givenClient : own;
    c.events.clear();
    if (!c.sem) VKMM_OSAL_CreateSemaphore(&c.sem, 0);
    MSP_APPCBPARAM_TYPE cb = c.cb();
    MSP_HANDLE h = given;
    if (!h) f.status = MSP_init(&h, "MSP.JPEGE", MSP_PROFILE_HOST, &cb);
    if (f.status) return f;
    auto* comp = static_cast<MSP_COMPONENT_TYPE*>(h);
    const bool yuv420 = j.format == 1;
    // Rows are 16384 bytes apart in both formats: packed 4:2:2 takes 2 bytes per pixel, so its
    // stride of 8192 pixels is doubled below.
    const uint32_t S = yuv420 ? 16384 : 8192;
    // the encoder's padded height: 4:2:2 pads to 8 lines, turned or not
    const uint32_t padH = !yuv420 ? (j.height + 7) & ~7u : (j.height + 15) & ~15u;
    // A height of 100 pads to 112 lines in 4:2:0 and 104 in 4:2:2. bufferLines overrides this and
    // also moves the chroma plane, which starts right behind the luma lines.
    const uint32_t lines = j.bufferLines ? j.bufferLines : padH;
    MSP_JPEGE_OPEN_PARAMS op{};
    op.ulWidth = j.width;
    op.ulHeight = j.height;
    op.ulStride = S;
    op.ulInputSliceHeight = slice_lines(j);
    op.ucQualityFactor = j.quality;
    op.ucInputFormat = j.format;
    op.ucSliceMode = j.slices;
    op.ucRotation = j.rotation;
    op.ucHeaderType = 1;
    op.ulOutputGroups = j.groups;
    const uint32_t T = JpegHeaderSize(1, 0, 0, 0, 0);
    f.headerSize = T;
    op.ulOutputBufferSize = j.outSize ? j.outSize : 0x800000;
    // the picture: 4:2:0 luma then CbCr, or packed Cb Y0 Cr Y1
    auto* base = reinterpret_cast<uint8_t*>(uintptr_t(kPicture));
    const uint32_t chroma = kPicture + S * lines;
    if (yuv420) {
        // Lines below the picture repeat its last row, which fills the padding.
        for (uint32_t y = 0; y < lines; ++y) memcpy(base + y * S, &pic.y[std::min(y, pic.h - 1) * pic.w], pic.w);
        auto* cc = reinterpret_cast<uint8_t*>(uintptr_t(chroma));
        for (uint32_t y = 0; y < lines / 2; ++y) {
            const uint32_t sy = std::min(y, pic.ch - 1);
            for (uint32_t x = 0; x < pic.cw; ++x)
                cc[y * S + 2 * x] = pic.cb[sy * pic.cw + x], cc[y * S + 2 * x + 1] = pic.cr[sy * pic.cw + x];
        }
    } else {
        for (uint32_t y = 0; y < lines; ++y) {
            const uint32_t sy = std::min(y, pic.h - 1);
            // Two pixels share one Cb and one Cr, and x + 1 is read as well, so the width must be
            // even.
            for (uint32_t x = 0; x < pic.w; x += 2) {
                uint8_t* q = base + y * 2 * S + 2 * x;
                q[0] = pic.cb[sy * pic.cw + x / 2], q[1] = pic.y[sy * pic.w + x], q[2] = pic.cr[sy * pic.cw + x / 2],
                q[3] = pic.y[sy * pic.w + x + 1];
            }
        }
    }
    f.status = comp->open(h, &op);
    if (f.status) {
        if (!given) MSP_deInit(h);
        return f;
    }
    // Tables and restart interval are asked for after open so that the header describes what this
    // encoder uses; op is changed afterwards for the header writer only.
    MSP_query(h, 1, f.dqt);
    MSP_query(h, 3, &f.restart);
    op.bRestartEnable = 1;
    op.ulRestartInterval = f.restart;
    auto* area = reinterpret_cast<uint8_t*>(uintptr_t(kOutput));
    memset(area, 0, T);
    JPEG_JFIF_PARAMS jfif{};
    jfif.writeBackSize = T;
    f.status = VK_WriteJpegHeader(area, &op, &jfif, nullptr, f.dqt, nullptr);
    const bool chained = j.slices && j.rotation;
    // Static because 768 KB is too much for a task's stack. Calls share it, so encodes must not
    // overlap.
    static uint32_t chain[0x30000];
    MSP_BUFFER_TYPE out{};
    out.nPortIndex = 1;
    out.pBuffer[0] = chained ? reinterpret_cast<uint8_t*>(uintptr_t(kScratch)) : area + T;
    out.pBuffer[1] = chained ? area + T : nullptr;
    out.pBuffer[2] = chained ? reinterpret_cast<uint8_t*>(chain) : nullptr;
    // For the output, nFilledLen[0] goes in as the capacity and nAllocLen[0] is read back as the
    // scan size.
    out.nFilledLen[0] = op.ulOutputBufferSize;
    const uint32_t sl = j.slices ? slice_lines(j) : lines;
    const uint32_t n = j.slices ? padH / sl : 1;
    std::vector<MSP_BUFFER_TYPE> in(n);
    for (uint32_t k = 0; k < n; ++k) {
        MSP_BUFFER_TYPE& b = in[k];
        b.nPortIndex = 0;
        if (yuv420) {
            b.pBuffer[0] = base + k * sl * S;
            b.nAllocLen[0] = S * sl;
            b.pBuffer[1] = reinterpret_cast<uint8_t*>(uintptr_t(chroma)) + k * (sl / 2) * S;
            b.nAllocLen[1] = S * sl / 2;
        } else {
            b.pBuffer[0] = base + k * sl * 2 * S;
            b.nAllocLen[0] = 2 * S * sl;
        }
    }
    // Completion is judged by the counted events; the semaphore, released for both ports, only
    // wakes the loop. The timeout applies to each wake-up, not to the whole wait.
    auto wait = [&](int event, uint32_t port, int want) {
        while (c.count(event, port) < want)
            if (VKMM_OSAL_ObtainSemaphore(c.sem, 5000) != VKMM_OSAL_ERR_NONE) return false;
        return true;
    };
    bool ok = MSP_process(h, &in[0], 0) == 0 && MSP_process(h, &out, 0) == 0 && comp->control(h, 0, nullptr) == 0;
    // Slice k is handed over only after k inputs have come back, so one input is outstanding at a
    // time.
    for (uint32_t k = 1; ok && k < n; ++k) ok = wait(MSP_DATA_EVENT, 0, int(k)) && MSP_process(h, &in[k], 0) == 0;
    ok = ok && wait(MSP_DATA_EVENT, 1, 1) && wait(MSP_DATA_EVENT, 0, int(n));
    if (!ok) f.status = 0xDEAD;
    f.scanSize = out.nAllocLen[0];
    // After an error event on port 1 or a full output buffer, bytes stays empty, while status need
    // not show it.
    if (ok && c.count(MSP_ERROR_EVENT, 1) == 0 && f.scanSize < op.ulOutputBufferSize) {
        if (chained) walk_chain(chain, j.groups ? j.groups : 1);
        JpegWriteEoi(area + T + f.scanSize);
        f.bytes.assign(area, area + T + f.scanSize + 2);
    }
    comp->close(h);
    f.events = c.events;
    if (!given) {
        MSP_deInit(h);
        VKMM_OSAL_DeleteSemaphore(c.sem);
        c.sem = nullptr;
    }
    return f;
}

// The first descriptor of a group has 4 words: next, length in the low 24 bits, source,
// destination. Later ones lack the destination, as their data is appended. The next group begins
// right behind the last descriptor, hence the step of 4 or 3 words.
void walk_chain(const uint32_t* d, uint32_t groups) {
    for (uint32_t g = 0; g < groups; ++g) {
        auto* dst = reinterpret_cast<uint8_t*>(uintptr_t(d[3]));
        bool first = true;
        for (;;) {
            const uint32_t len = d[1] & 0xFFFFFFu;
            memcpy(dst, reinterpret_cast<const void*>(uintptr_t(d[2])), len);
            dst += len;
            const uint32_t next = d[0];
            if (next == 0xFFFFFFFCu) {
                d += first ? 4 : 3;
                break;
            }
            d = reinterpret_cast<const uint32_t*>(uintptr_t(next));
            first = false;
        }
    }
}

// Up to SOS the segments are stepped over by length, so payload bytes are not taken for markers: a
// DQT of length 0x84 advances 134 bytes. In the scan each byte is checked, and FF 00 is skipped as
// a stuffed data byte.
std::vector<int> file_markers(const std::vector<uint8_t>& f) {
    std::vector<int> m;
    size_t i = 0;
    while (i + 1 < f.size()) {
        if (f[i] != 0xFF) return m;
        if (f[i + 1] == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        const int code = f[i + 1];
        m.push_back(code);
        if (code == 0xD8) {
            i += 2;
            continue;
        }
        const size_t len = (size_t(f[i + 2]) << 8) | f[i + 3];
        i += 2 + len;
        if (code == 0xDA) break;
    }
    for (; i + 1 < f.size(); ++i)
        if (f[i] == 0xFF && f[i + 1] != 0 && f[i + 1] != 0xFF) m.push_back(f[i + 1]);
    return m;
}

}  // namespace jpege_node
