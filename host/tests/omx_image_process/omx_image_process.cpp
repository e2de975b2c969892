// The host image program (see omx_image_process.h).
#include "omx_image_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "kbx.h"
#include "link_host.h"
#include "link_tiledmem.h"
#include "omx_host_core.h"
#include "omx_image_client.h"
#include "thalos.h"

namespace {

// Runs a picture component over input files as a program inside a board image, and hands out the
// table of calls through which host code drives the same OpenMAX core and tiled memory. When the
// image starts, start_program() puts the program on a board thread of its own, unless an option
// holds it back. OmxImage_runFromOptions() then picks the post-processor or the JPEG decoder, and
// Run sets up the ports, streams the inputs and takes the component down again. Each step reports
// through Run::fail(), so the Summary names the first one that failed. Pictures, callback log and
// summary go out at the end or along the way, as the options ask.
const OmxImage_Api kApi = {OMX_Init,
                           OMX_Deinit,
                           OMX_GetHandle,
                           OMX_FreeHandle,
                           OMX_HostSetProcessId,
                           LinkTiledMem_alloc,
                           LinkTiledMem_free,
                           LinkTiledMem_hostView,
                           LinkTiledMem_hostRow,
                           LinkTiledMem_liveBlocks};

// The whole file in memory. A file that cannot be opened gives the same empty vector as an empty
// file, so callers test the size.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::vector<uint8_t> b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    return b;
}

// Base 0 lets an option be written in decimal, hex or octal: "320" and "0x140" are equal, "010" is
// 8. The default stands in only for an option that is not set; text without a number gives 0.
uint32_t number(sim::Services* svc, const char* name, uint32_t dflt) {
    const char* v = svc->option(name);
    return v ? uint32_t(std::strtoul(v, nullptr, 0)) : dflt;
}

// The counts cover pictures only: the closing EOS input is not in inputs, and an empty EOS output
// is not in outputs.
struct Summary {
    uint32_t inputs = 0, outputs = 0, errors = 0;
    const char* failed = nullptr;
    OMX_ERRORTYPE error = OMX_ErrorNone;
};

// One run through one component. The client frees its buffers and handle when destroyed, but that
// has to happen before OMX_Deinit(), so the owner calls release() itself.
struct Run {
    omximg::Client c;
    Summary s;
    FILE* out = nullptr;
    Run(sim::Scheduler& clock) : c(&kApi, clock) {}

    // Keeps the first failure only, since later ones tend to follow from it. The result is false
    // so that a step can end with "return fail(...)".
    bool fail(const char* step, OMX_ERRORTYPE e) {
        if (!s.failed) s.failed = step, s.error = e;
        return false;
    }
    bool ok(OMX_ERRORTYPE e, const char* step) { return e == OMX_ErrorNone || fail(step, e); }

    // Sends the inputs as they come back, ends with an empty EOS input, and
    // hands every output to `take` until the EOS output is back.
    bool stream(const std::vector<std::vector<uint8_t>>& inputs,
                const std::function<void(omximg::Buffer&, const omximg::Done&)>& take) {
        // Input buffers now in our hands; a buffer leaves the queue when sent and rejoins it when
        // its callback has been taken.
        std::deque<omximg::Buffer*> freeIn;
        for (omximg::Buffer* b : c.on_port(0)) freeIn.push_back(b);
        for (omximg::Buffer* b : c.on_port(1))
            if (!ok(c.fill(*b), "FillThisBuffer")) return false;
        size_t next = 0;
        bool eosSent = false, eosBack = false;
        while (!eosBack) {
            // With two buffers and three inputs, the first pass sends inputs 0 and 1, the first
            // buffer back carries input 2, and the next one back carries the empty EOS. After that
            // no input is sent, even if buffers are free.
            while (!freeIn.empty() && !eosSent) {
                omximg::Buffer* b = freeIn.front();
                freeIn.pop_front();
                if (next < inputs.size()) {
                    if (!ok(c.empty(*b, inputs[next].data(), inputs[next].size()), "EmptyThisBuffer")) return false;
                    ++next;
                    ++s.inputs;
                } else {
                    if (!ok(c.empty(*b, nullptr, 0, OMX_BUFFERFLAG_EOS), "EmptyThisBuffer(EOS)")) return false;
                    eosSent = true;
                }
            }
            // The time limit starts again with each callback, so a long run passes as long as
            // something keeps coming back.
            if (!c.until([&] { return c.filled_waiting() || c.emptied_waiting(); }))
                return fail("the component went silent", OMX_ErrorTimeout);
            for (const omximg::Done& d : c.take_emptied()) freeIn.push_back(c.of(d.b));
            for (const omximg::Done& d : c.take_filled()) {
                omximg::Buffer* b = c.of(d.b);
                // An EOS output may still hold a picture, which is taken and counted like the
                // others; an empty one only ends the loop.
                if (d.nFlags & OMX_BUFFERFLAG_EOS) {
                    eosBack = true;
                    if (d.nFilledLen == 0) continue;
                }
                take(*b, d);
                ++s.outputs;
                // Once EOS is back, buffers stay with us, as the component is about to be taken to
                // Idle.
                if (!eosBack && !ok(c.fill(*b), "FillThisBuffer")) return false;
            }
        }
        // Error events do not stop the stream; they are counted here, and a count above zero fails
        // the run in OmxImage_runFromOptions().
        s.errors = uint32_t(c.count(OMX_EventError));
        return true;
    }

    // The order is that of the OpenMAX states: Executing to Idle, Idle to Loaded with the buffers
    // freed on the way, then the handle.
    bool finish() {
        if (!ok(c.command(OMX_CommandStateSet, OMX_StateIdle), "to Idle")) return false;
        if (!ok(c.to_loaded(), "to Loaded")) return false;
        return ok(c.release(), "OMX_FreeHandle");
    }

    bool postproc(sim::Services* svc) {
        const uint32_t iw = number(svc, "img.in_width", 640), ih = number(svc, "img.in_height", 480);
        const uint32_t ow = number(svc, "img.out_width", 320), oh = number(svc, "img.out_height", 240);
        const bool tiled = number(svc, "img.tiled", 0) != 0;
        const char* in = svc->option("img.inputs");
        std::vector<uint8_t> all = in ? file_bytes(in) : std::vector<uint8_t>{};
        const size_t frame = size_t(iw) * ih * 2;
        if (all.size() < frame) return fail("reading the frames", OMX_ErrorBadParameter);
        std::vector<std::vector<uint8_t>> frames;
        // Cuts the file into whole frames and drops a shorter rest. At 640 x 480 a frame has
        // 614400 bytes, so a file of 1300000 bytes gives two frames and leaves 71200 bytes unused.
        for (size_t at = 0; at + frame <= all.size(); at += frame) frames.emplace_back(all.begin() + long(at), all.begin() + long(at + frame));
        if (!ok(c.get(omximg::kPostProc), "OMX_GetHandle")) return false;
        if (!ok(c.set_video(0, iw, ih, 2), "input port") || !ok(c.set_video(1, ow, oh, 2), "output port")) return false;
        // Lines of a 1-D output rounded up to a multiple of 32 bytes: 320 stays 320, 200 becomes
        // 224. The block size and nv12() below must use the same pitch; for a tiled pair nv12()
        // ignores it.
        const uint32_t pitch = (ow + 31) / 32 * 32;
        if (!ok(c.to_idle([&] {
                    // Two blocks per port, matching the buffer count of 2 set on both ports above.
                    for (int k = 0; k < 2; ++k) {
                        if (!c.use_1d(0, uint32_t(frame))) return false;
                        if (!(tiled ? c.use_pair(1, ow, oh, ow * oh * 3 / 2) : c.use_1d(1, pitch * oh * 3 / 2))) return false;
                    }
                    return true;
                }),
                "to Idle"))
            return false;
        if (!ok(c.command(OMX_CommandStateSet, OMX_StateExecuting), "to Executing")) return false;
        if (!stream(frames, [&](omximg::Buffer& b, const omximg::Done&) {
                // nv12() packs the lines, so the file holds ow x oh pictures without the padding
                // of the pitch.
                std::vector<uint8_t> pic = c.nv12(b, ow, oh, pitch);
                if (out) std::fwrite(pic.data(), 1, pic.size(), out);
            }))
            return false;
        return finish();
    }

    bool jpeg(sim::Services* svc) {
        const char* list = svc->option("img.inputs");
        std::vector<std::vector<uint8_t>> files;
        size_t largest = 0;
        // Splits the comma-separated list: "a.jpg,b.jpg" gives two files. A trailing comma adds no
        // entry, because the loop ends once the rest is empty.
        for (std::string l = list ? list : ""; !l.empty();) {
            size_t comma = l.find(',');
            files.push_back(file_bytes(l.substr(0, comma)));
            largest = files.back().size() > largest ? files.back().size() : largest;
            l = comma == std::string::npos ? "" : l.substr(comma + 1);
        }
        if (files.empty() || largest == 0) return fail("reading the images", OMX_ErrorBadParameter);
        if (!ok(c.get(omximg::kJpegDec), "OMX_GetHandle")) return false;
        OMX_PARAM_PORTDEFINITIONTYPE d = c.def(0);
        // One line as wide as the largest file in bytes, so the single input buffer can hold any
        // of the files in turn.
        d.format.image.nFrameWidth = OMX_U32(largest);
        d.format.image.nFrameHeight = 1;
        d.nBufferCountActual = 1;
        if (!ok(c.set_def(d), "input port")) return false;
        const uint32_t ow = number(svc, "img.out_width", 0);
        if (number(svc, "img.slice", 0)) {
            auto sm = omximg::rec<OMX_VK_PARAM_JPEGDEC_SLICEMODE>(1);
            sm.bSliceMode = 1;
            if (!ok(OMX_SetParameter(c.h, OMX_VK_IndexParamJpegDecSliceMode, &sm), "slice mode")) return false;
        }
        // Without img.out_width the output port keeps the component's own definition, and the
        // height, colour and slice options are not read.
        if (ow && !ok(c.set_image(1, ow, number(svc, "img.out_height", 0),
                                  OMX_COLOR_FORMATTYPE(number(svc, "img.out_color", OMX_COLOR_FormatYUV420PackedSemiPlanar)), 2,
                                  number(svc, "img.out_slice", 0)),
                      "output port"))
            return false;
        // Asked for after the slice mode and the output format are set, so the blocks fit what the
        // component will now write.
        const uint32_t outBytes = c.def(1).nBufferSize;
        if (!ok(c.to_idle([&] {
                    if (!c.use_1d(0, uint32_t(largest))) return false;
                    for (int k = 0; k < 2; ++k)
                        if (!c.use_1d(1, outBytes)) return false;
                    return true;
                }),
                "to Idle"))
            return false;
        if (!ok(c.command(OMX_CommandStateSet, OMX_StateExecuting), "to Executing")) return false;
        if (!stream(files, [&](omximg::Buffer& b, const omximg::Done& dn) {
                // Writes just the bytes the component reported as filled, from the start of the
                // block; in contrast to postproc(), lines are not repacked.
                if (out) std::fwrite(c.host(b), 1, dn.nFilledLen, out);
            }))
            return false;
        return finish();
    }
};

// Run through Link_call(). The argument and the Summary behind it belong to the caller, so they
// must stay alive until this has returned.
int32_t print_summary(void* arg) {
    auto* r = static_cast<std::pair<Summary*, int32_t>*>(arg);
    const Summary& s = *r->first;
    Kbx_SystemPrintf("omx_image_process: %s: %u inputs, %u outputs, %u errors\n", r->second == 0 ? "passed" : "FAILED",
                     unsigned(s.inputs), unsigned(s.outputs), unsigned(s.errors));
    if (s.failed) Kbx_SystemPrintf("omx_image_process: failed at %s: 0x%x\n", s.failed, unsigned(s.error));
    return 0;
}

// Owns the program's thread, which has to outlive the start task that creates it.
std::unique_ptr<sim::BoardThread> g_program;

// The result code is dropped here, as the printed summary already carries it; telling the firmware
// side that the program is over comes last.
void program_main() {
    int32_t rc = OmxImage_runFromOptions();
    (void)rc;
    OMX_HostFirmwareExit();
}

void start_program(uintptr_t, uintptr_t) {
    sim::Services* svc = corvan_board_services();
    // Only the exact text "0" holds the program back; an option that is not set lets it start.
    const char* autostart = svc ? svc->option("app.autostart") : nullptr;
    if (!svc || (autostart && std::strcmp(autostart, "0") == 0)) return;
    // Ends a former thread object before the new one is made; the assignment alone would construct
    // the new thread first and have both at once.
    g_program.reset();
    g_program = std::make_unique<sim::BoardThread>(svc->clock(), "omx_image_process", [] { program_main(); });
}

}  // namespace

extern "C" OMX_IMAGE_API const OmxImage_Api* OmxImage_api(void) { return &kApi; }

// Returns 0 only if every step passed and no error event was counted, otherwise -1. Without board
// services it returns before touching the OpenMAX core.
extern "C" OMX_IMAGE_API int32_t OmxImage_runFromOptions(void) {
    sim::Services* svc = corvan_board_services();
    if (!svc) return -1;
    OMX_HostSetProcessId(1);
    auto run = std::make_unique<Run>(svc->clock());
    const char* outPath = svc->option("img.output");
    if (outPath) run->out = std::fopen(outPath, "wb");
    const char* comp = svc->option("img.component");
    bool passed = false;
    if (OMX_Init() != OMX_ErrorNone) {
        run->fail("OMX_Init", OMX_ErrorUndefined);
    } else {
        // Any value other than "jpeg", or none, selects the post-processor.
        passed = comp && std::strcmp(comp, "jpeg") == 0 ? run->jpeg(svc) : run->postproc(svc);
        // Needed when a step failed midway and left buffers or a handle behind; after a complete
        // finish() it finds nothing to do. It must precede OMX_Deinit(), as it still calls into
        // the core.
        run->c.release();
        OMX_Deinit();
    }
    if (run->out) std::fclose(run->out);
    // Written for failed runs too, and after the release, so lines logged on the way down are
    // included.
    if (const char* logPath = svc->option("img.log")) {
        if (FILE* f = std::fopen(logPath, "w")) {
            for (const std::string& l : run->c.log) std::fprintf(f, "%s\n", l.c_str());
            std::fclose(f);
        }
    }
    int32_t rc = passed && run->s.errors == 0 ? 0 : -1;
    std::pair<Summary*, int32_t> arg{&run->s, rc};
    Link_call(print_summary, &arg);
    return rc;
}

THALOS_STATIC_TASK(omx_image_process_task, "omx_image_process", start_program, 1, 4096);
