// The camera memory-input program (see camera_meminput.h).
#include "camera_meminput.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OMX_Image.h"
#include "OMX_Index.h"
#include "OMX_IVCommon.h"
#include "OMX_Other.h"
#include "cam_board_client.h"
#include "camera_program.h"
#include "thalos.h"

namespace {

using camprog::kApi;
using camprog::number;
using omximg::Buffer;
using omximg::Done;

constexpr const char* kProgram = "camera_meminput";
// At two bytes a pixel one input frame is 640 x 480 x 2 = 614400 bytes. The input file is cut into
// frames of this size, and it is also the least size of a port-1 buffer.
constexpr uint32_t kInW = 640, kInH = 480, kInBytes = kInW * kInH * 2;
// NV12 has a full luma plane and half as many chroma bytes: 320 x 240 x 3 / 2 = 115200. video()
// counts a port-2 buffer as a picture only at exactly this length.
constexpr uint32_t kOutW = 320, kOutH = 240, kOutBytes = kOutW * kOutH * 3 / 2;
constexpr uint32_t kVideoMode = 12, kImageMode = 9;
constexpr OMX_TICKS kMediaTime = 1000000;   // the media time the clock's update gives
constexpr OMX_TICKS kFirstInput = 2000000, kInputStep = 33333;
constexpr uint32_t kJpegBytes = 1u << 20;   // port 5's buffer: room for any 640 x 480 file
constexpr OMX_INDEXTYPE kImageBufferSize = OMX_INDEXTYPE(0x7F000043);   // port 5's compressed buffer size

// A null path, a file that does not open and an empty file all give an empty vector. For the input
// that means zero frames, which CameraMemInput_run reports as a failed step.
std::vector<uint8_t> slurp(const char* path) {
    std::vector<uint8_t> b;
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    return b;
}

// The state of one CameraMemInput_run, shared by the modes it goes through. The summary belongs to
// the caller and is filled as the steps go, so it holds partial results after a failure. Each step
// returns false once fail() has recorded why, and the callers pass that false straight up.
struct Run {
    sim::Services* svc;
    sim::Scheduler& clock;
    CameraMemInput_Summary* s;
    std::vector<std::string> log;
    std::vector<uint8_t> input;
    std::vector<uint8_t> jpeg;                 // the first file
    // Empty files are kept here too, while nJpegFiles counts only the others, so the two numbers
    // differ when port 5 gave an empty file.
    std::vector<std::vector<uint8_t>> files;   // every file port 5 gave
    FILE* videoOut = nullptr;
    // Only wind_down clears this, and it stays cleared for the modes that follow.
    bool everyBack = true;
    bool tiled = false;   // port 2's buffers in 2-D memory

    Run(sim::Services* v, CameraMemInput_Summary* sum) : svc(v), clock(v->clock()), s(sum) {}
    ~Run() {
        if (videoOut) std::fclose(videoOut);
    }

    // Whole frames only: a file of 1500000 bytes gives 2, and the 271200 bytes left over are
    // ignored.
    uint32_t frames() const { return uint32_t(input.size() / kInBytes); }
    // k must be below frames(). The pointer leads into `input`, which must not change while a
    // frame is in use.
    const uint8_t* frame(uint32_t k) const { return input.data() + size_t(k) * kInBytes; }
    int64_t now_us() const { return int64_t(clock.now_ns() / 1000); }

    // Keeps the first failure in the summary and logs each one. The summary stores the pointer and
    // outlives this Run, so `step` has to be a string literal. It returns false so that a caller
    // can write `return fail(...)`.
    bool fail(const char* step, OMX_ERRORTYPE e) {
        if (!s->pFailedStep) s->pFailedStep = step, s->nError = uint32_t(e);
        note("failed: %s 0x%x", step, unsigned(e));
        return false;
    }
    bool ok(OMX_ERRORTYPE e, const char* step) { return e == OMX_ErrorNone || fail(step, e); }
    // The format string is argument 2 because `this` counts as the first. Text beyond 255
    // characters is cut. The board time goes in front, and the board test reads the "video",
    // "clock" and "jpeg" lines by the word and the field order after it.
    void note(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[256];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        log.push_back(std::to_string(now_us()) + " " + buf);
    }

    // The ports that the mode leaves out, disabled.
    bool disable(cambrd::Camera& cam, std::initializer_list<OMX_U32> ports) {
        for (OMX_U32 p : ports)
            if (!ok(cam.c->command(OMX_CommandPortDisable, p), "port disable")) return false;
        return true;
    }
    // Every buffer the ports hold, made while the camera goes to Idle.
    bool to_idle(cambrd::Camera& cam, std::initializer_list<OMX_U32> ports) {
        return ok(cam.c->to_idle([&] {
                      for (OMX_U32 p : ports) {
                          // Read here, after the mode's set_def calls, so the count and size are
                          // those the port holds now.
                          const OMX_PARAM_PORTDEFINITIONTYPE d = cam.c->def(p);
                          // A port may ask for less than the program puts into a buffer, so ports
                          // 1 and 5 get at least a whole frame and kJpegBytes. A port 1 that asked
                          // for 600000 bytes would get 614400.
                          const uint32_t bytes = p == 1 ? std::max(d.nBufferSize, kInBytes)
                                                 : p == 5 ? std::max(d.nBufferSize, kJpegBytes)
                                                          : d.nBufferSize;
                          note("port %u: %u buffers of %u bytes", unsigned(p), unsigned(d.nBufferCountActual),
                               unsigned(bytes));
                          for (OMX_U32 k = 0; k < d.nBufferCountActual; ++k)
                              if (!(p == 2 && tiled ? cam.c->use_pair(p, kOutW, kOutH, bytes) : cam.c->use_1d(p, bytes)))
                                  return false;
                      }
                      return true;
                  }),
                  "to Idle");
    }
    // Executing -> Idle gives every buffer back; Idle -> Loaded frees them.
    bool wind_down(cambrd::Camera& cam) {
        if (!ok(cam.c->command(OMX_CommandStateSet, OMX_StateIdle), "to Idle from Executing")) return false;
        // This has to be asked between the two state changes: Idle is what returns the buffers,
        // and on the way to Loaded they are freed.
        const bool once = cam.all_back_once();
        note("every buffer back once: %d", int(once));
        everyBack = everyBack && once;
        if (!ok(cam.c->to_loaded(), "to Loaded")) return false;
        // Counted after Loaded and before the handle goes, so errors raised while winding down are
        // included. Each one fails the run, even when every command succeeded.
        for (const omximg::Event& e : cam.c->events())
            if (e.e == OMX_EventError) {
                ++s->nErrorEvents;
                note("event error 0x%x %u", unsigned(e.d1), unsigned(e.d2));
            }
        return ok(cam.c->release(), "OMX_FreeHandle");
    }

    // Camera mode 12: port 1's frames through the memory-input node to port 2.
    bool video() {
        cambrd::Camera cam(&kApi, clock);
        if (!ok(cam.c->get(cambrd::kCamera), "OMX_GetHandle")) return false;
        if (!ok(cam.mode(kVideoMode), "camera mode 12")) return false;
        if (!ok(cam.port(1, OMX_COLOR_FormatCbYCrY, kInW * 2, kInBytes), "port 1 640x480 CbYCrY")) return false;
        OMX_PARAM_PORTDEFINITIONTYPE d = cam.c->def(2);
        d.format.video.nFrameWidth = kOutW;
        d.format.video.nFrameHeight = kOutH;
        // Luma takes one byte a pixel, so the stride equals the width; port 1's packed format
        // needs twice its width.
        d.format.video.nStride = OMX_S32(kOutW);
        d.format.video.nSliceHeight = kOutH;
        d.format.video.eColorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
        d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        // 1-D blocks, chroma after luma; or ("mi.tiled" 1) luma and chroma
        // blocks of 2-D memory.
        d.bBuffersContiguous = tiled ? OMX_TRUE : OMX_FALSE;
        if (!ok(cam.c->set_def(d), "port 2 320x240 NV12")) return false;
        if (!disable(cam, {3, 4, 5}) || !to_idle(cam, {0, 1, 2})) return false;
        if (!ok(cam.c->command(OMX_CommandStateSet, OMX_StateExecuting), "to Executing")) return false;
        // The media clock: kMediaTime now. The firmware's 32 kHz counter
        // floors board time, so its offset lies between these bounds.
        const int64_t before = now_us();
        if (!ok(cam.clock(kMediaTime), "media-time update")) return false;
        if (!cam.c->until([&] { return cam.c->emptied_waiting() >= 1; }))
            return fail("the media-time update back", OMX_ErrorTimeout);
        // Read only once the update's buffer is back, so the update took effect between `before`
        // and `after`.
        const int64_t after = now_us();
        cam.emptied();
        // The offset is board time less media time at the update. The 31 us allow for one tick of
        // the flooring counter. With before = 500000 and after = 500040 the bounds are -500031 and
        // -499960.
        s->nOffsetLow = before - 31 - kMediaTime;
        s->nOffsetHigh = after - kMediaTime;
        note("clock %lld %lld", (long long)s->nOffsetLow, (long long)s->nOffsetHigh);
        std::vector<Buffer*> in = cam.c->on_port(1), out = cam.c->on_port(2);
        if (in.empty() || out.empty()) return fail("buffers on ports 1 and 2", OMX_ErrorInsufficientResources);
        // All of port 2's buffers go out before the first input, so a picture has somewhere to
        // land.
        for (Buffer* o : out)
            if (!ok(cam.fill(*o), "FillThisBuffer")) return false;
        // The file's length is the upper limit: ten frames give ten inputs under the default of
        // 30. With zero inputs the final check in CameraMemInput_run fails.
        const uint32_t n = std::min(frames(), number(svc, "mi.frames", 30));
        s->bTimesFollow = 1;
        bool offsetSeen = false;
        for (uint32_t k = 0; k < n; ++k) {
            // The input buffers take turns: with three of them, frame 4 goes into in[1]. The wait
            // below makes sure the component has given that buffer back before it is used again.
            Buffer& b = *in[k % in.size()];
            if (!cam.c->until([&] {
                    cam.emptied();
                    return !cam.c->at_component(b);
                }))
                return fail("port 1's buffer back", OMX_ErrorTimeout);
            const OMX_TICKS t = kFirstInput + kInputStep * k;
            if (!ok(cam.empty(b, frame(k), kInBytes, t), "EmptyThisBuffer")) return false;
            ++s->nInputs;
            // One input, then at least one picture: this lockstep is what lets the loop below pair
            // a picture with `t`. A picture of the frame before would differ by 33333 us and clear
            // bTimesFollow.
            if (!cam.c->until([&] { return cam.c->filled_waiting() >= 1; }))
                return fail("a port-2 picture", OMX_ErrorTimeout);
            for (const Done& f : cam.filled()) {
                Buffer* o = cam.c->of(f.b);
                if (!o) return fail("a buffer that is not ours", OMX_ErrorBadParameter);
                const OMX_TICKS ts = f.b->nTimeStamp;
                note("video %u %u %u %lld %lld", unsigned(k), unsigned(f.nFilledLen), unsigned(f.nOffset),
                     (long long)ts, (long long)t);
                // A short or shifted buffer is logged but neither counted nor written, so
                // nPictures falls behind nInputs and the run fails.
                if (f.nFilledLen == kOutBytes && f.nOffset == 0) {
                    ++s->nPictures;
                    if (videoOut) {
                        const std::vector<uint8_t> pic = cam.c->nv12(*o, kOutW, kOutH, kOutW);
                        std::fwrite(pic.data(), 1, pic.size(), videoOut);
                    }
                }
                // The first picture sets the offset and the others must match it. If input 2000000
                // comes back as 2500010 the offset is -500010, and the next input, 2033333, must
                // come back as 2533343.
                if (!offsetSeen) s->nClockOffset = t - ts, offsetSeen = true;
                if (t - ts != s->nClockOffset) s->bTimesFollow = 0;
                // Refilled only after its bytes and time have been read, since the component may
                // overwrite the buffer from here on.
                if (!ok(cam.fill(*o), "FillThisBuffer")) return false;
            }
        }
        // The last picture can arrive before its input buffer does. Idle would return the inputs
        // anyway, so waiting here shows that the component let them go while still executing.
        if (!cam.c->until([&] {
                cam.emptied();
                for (Buffer* b : in)
                    if (cam.c->at_component(*b)) return false;
                return true;
            }))
            return fail("every input back", OMX_ErrorTimeout);
        // A steady offset is not enough: it must also lie within the bounds taken around the clock
        // update.
        if (s->nClockOffset < s->nOffsetLow || s->nClockOffset > s->nOffsetHigh) s->bTimesFollow = 0;
        return wind_down(cam);
    }

    // Camera mode 9: port 1's first frame through the memory-input node and
    // the JPEG nodes to port 5, an EXIF file with its thumbnail.
    bool image() {
        cambrd::Camera cam(&kApi, clock);
        if (!ok(cam.c->get(cambrd::kCamera), "OMX_GetHandle")) return false;
        if (!ok(cam.mode(kImageMode), "camera mode 9")) return false;
        if (!ok(cam.port(1, OMX_COLOR_FormatCbYCrY, kInW * 2, kInBytes), "port 1 640x480 CbYCrY")) return false;
        OMX_PARAM_PORTDEFINITIONTYPE d = cam.c->def(5);
        d.format.image.nFrameWidth = kInW;
        d.format.image.nFrameHeight = kInH;
        d.format.image.nStride = OMX_S32(kInW);
        d.format.image.nSliceHeight = kInH;
        d.format.image.eCompressionFormat = OMX_IMAGE_CodingEXIF;
        d.nBufferCountActual = 1;
        d.nBufferSize = kJpegBytes;
        if (!ok(cam.c->set_def(d), "port 5 EXIF 640x480")) return false;
        // The file's largest size (the port's buffer size) and quality 90.
        uint32_t size[4] = {sizeof size, 0x00000101u, 5, kJpegBytes};
        if (!ok(OMX_SetParameter(cam.c->h, kImageBufferSize, size), "port 5 buffer size")) return false;
        auto q = omximg::rec<OMX_IMAGE_PARAM_QFACTORTYPE>(5);
        q.nQFactor = 90;
        if (!ok(OMX_SetParameter(cam.c->h, OMX_IndexParamQFactor, &q), "port 5 quality 90")) return false;
        if (!disable(cam, {0, 2, 3, 4}) || !to_idle(cam, {1, 5})) return false;
        if (!ok(cam.c->command(OMX_CommandStateSet, OMX_StateExecuting), "to Executing")) return false;
        // One buffer of each port serves all the images, which works because each turn waits for
        // both to come back.
        Buffer* in = cam.c->on_port(1).empty() ? nullptr : cam.c->on_port(1)[0];
        Buffer* out = cam.c->on_port(5).empty() ? nullptr : cam.c->on_port(5)[0];
        if (!in || !out) return fail("buffers on ports 1 and 5", OMX_ErrorInsufficientResources);
        // At least one image, even for "mi.images" 0, and no more than the file has frames.
        // CameraMemInput_run has already ruled out a file without any.
        const uint32_t images = std::min(frames(), std::max(1u, number(svc, "mi.images", 1)));
        s->bJpegFramed = 1;
        for (uint32_t k = 0; k < images; ++k) {
            if (!ok(cam.fill(*out), "FillThisBuffer")) return false;
            if (!ok(cam.empty(*in, frame(k), kInBytes, kFirstInput + kInputStep * k), "EmptyThisBuffer")) return false;
            bool inBack = false, outBack = false;
            std::vector<uint8_t> file;
            // The two buffers may come back in either order and in different polls, so the flags
            // keep what earlier polls saw.
            if (!cam.c->until([&] {
                    for (const Done& e : cam.emptied()) inBack = inBack || e.b == in->hdr;
                    for (const Done& f : cam.filled()) {
                        note("jpeg %u %u %u 0x%x", unsigned(k), unsigned(f.nFilledLen), unsigned(f.nOffset),
                             unsigned(f.nFlags));
                        const uint32_t room = out->hdr->nAllocLen;
                        // Never copies past the allocation: with 1048576 bytes of room, an offset
                        // of 1048000 and a filled length of 1000, 576 bytes are taken.
                        const uint32_t len = f.nOffset < room ? std::min(f.nFilledLen, room - f.nOffset) : 0;
                        file.assign(cam.c->host(*out) + f.nOffset, cam.c->host(*out) + f.nOffset + len);
                        outBack = true;
                    }
                    return outBack && inBack;
                }))
                return fail("port 5's file and port 1's buffer back", OMX_ErrorTimeout);
            const size_t n = file.size();
            // Checks SOI (FF D8), the APP1 marker (FF E1), "Exif" after the two length bytes, and
            // EOI (FF D9) at the end. The n > 12 test comes first because the indexing depends on
            // it. One file that fails leaves the result at 0 for the rest of the loop.
            s->bJpegFramed = s->bJpegFramed && n > 12 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF &&
                             file[3] == 0xE1 && std::memcmp(&file[6], "Exif", 4) == 0 && file[n - 2] == 0xFF &&
                             file[n - 1] == 0xD9;
            if (k == 0) s->nJpegLen = uint32_t(n);
            s->nJpegFiles += n > 0;
            files.push_back(std::move(file));
        }
        // Reached only when each image came back; an earlier return leaves `jpeg` as it was, and
        // while it is empty CameraMemInput_run writes no JPEG file.
        if (!files.empty()) jpeg = files[0];
        return wind_down(cam);
    }

    bool body() {
        const char* modes = svc->option("mi.modes");
        const std::string m = modes ? modes : "12,9";
        size_t at = 0;
        // For "12,9" the first turn takes "12" and sets `at` to 3, the second takes "9" and sets
        // it to 5, past the end. The <= makes a trailing comma or an empty option yield an empty
        // mode, which is refused.
        while (at <= m.size()) {
            const size_t comma = std::min(m.find(',', at), m.size());
            const std::string one = m.substr(at, comma - at);
            at = comma + 1;
            if (one == "12") {
                if (!video()) return false;
            } else if (one == "9") {
                if (!image()) return false;
            } else {
                return fail("mi.modes: 12 or 9", OMX_ErrorBadParameter);
            }
        }
        return true;
    }
};

// The result of fclose counts as well, because buffered bytes may reach the file only then. It
// stands first in the condition so that the file is closed after a failed write too.
bool write_file(const std::string& path, const std::vector<uint8_t>& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" CAMERA_MEMINPUT_API int32_t CameraMemInput_run(CameraMemInput_Summary* s) {
    sim::Services* svc = corvan_board_services();
    if (!svc || !s) return -1;
    *s = CameraMemInput_Summary{};
    OMX_HostSetProcessId(1);
    auto run = std::make_unique<Run>(svc, s);
    run->input = slurp(svc->option("mi.input"));
    if (const char* f = svc->option("mi.video_out")) run->videoOut = std::fopen(f, "wb");
    run->tiled = number(svc, "mi.tiled", 0) != 0;
    bool passed = false;
    if (run->frames() == 0) {
        run->fail("mi.input: a file of 640 x 480 CbYCrY frames", OMX_ErrorBadParameter);
    } else if (OMX_Init() != OMX_ErrorNone) {
        run->fail("OMX_Init", OMX_ErrorUndefined);
    } else {
        passed = run->body();
        // Pairs with the successful OMX_Init whether or not the modes passed.
        OMX_Deinit();
    }
    s->bEveryBufferBackOnce = run->everyBack;
    bool written = true;
    if (!run->jpeg.empty()) {
        if (const char* out = svc->option("app.out")) written = write_file(std::string(out) + "/camera_meminput.jpg", run->jpeg);
        // The first file gets the option's name and the later ones a suffix: NAME, NAME.1, NAME.2.
        // write_file stands before `written` in the &&, so one failure does not keep the others
        // from being written.
        if (const char* f = svc->option("mi.jpeg_out"))
            for (size_t k = 0; k < run->files.size(); ++k)
                written = write_file(k ? std::string(f) + "." + std::to_string(k) : std::string(f), run->files[k]) &&
                          written;
    }
    // Written after failed runs as well, when the steps matter most.
    if (const char* logPath = svc->option("mi.log")) {
        if (FILE* f = std::fopen(logPath, "w")) {
            for (const std::string& l : run->log) std::fprintf(f, "%s\n", l.c_str());
            std::fclose(f);
        }
    }
    const char* modes = svc->option("mi.modes");
    const std::string m = modes ? modes : "12,9";
    // A plain search is enough, since body() has already failed on anything but 12 and 9. Only the
    // modes asked for are judged below.
    const bool wantVideo = m.find("12") != std::string::npos, wantImage = m.find('9') != std::string::npos;
    passed = passed && written && s->bEveryBufferBackOnce && s->nErrorEvents == 0 &&
             (!wantVideo || (s->nInputs > 0 && s->nPictures == s->nInputs && s->bTimesFollow)) &&
             (!wantImage || (s->nJpegFiles == run->files.size() && s->nJpegFiles > 0 && s->bJpegFramed));
    return passed ? 0 : -1;
}

namespace {

// Owns the program's thread after start_program has returned.
std::unique_ptr<sim::BoardThread> g_program;

void program_main() {
    sim::Services* svc = corvan_board_services();
    svc->job_started(kProgram);
    CameraMemInput_Summary s{};
    // The program's own hold of the OpenMAX core outlives the run's, so that
    // the firmware is told to end on the same process afterwards.
    OMX_HostSetProcessId(1);
    const bool held = OMX_Init() == OMX_ErrorNone;
    const int32_t rc = CameraMemInput_run(&s);
    // Without the hold there is no exit to ask for, and the -1 makes the program count as failed.
    const int32_t exitStatus = held ? OMX_HostFirmwareExit() : -1;
    if (held) OMX_Deinit();
    const bool passed = rc == 0 && exitStatus == 0;
    // The board test searches the console for parts of this line, such as "passed: 30 of 30
    // pictures on port 2" and "firmware exit 0", so its wording has to change together with the
    // test.
    camprog::say(kProgram,
                 "%s: %u of %u pictures on port 2 (320 x 240 NV12), times %s (offset %lld us); %u EXIF files on "
                 "port 5, the first of %u bytes%s; every buffer back once: %s; %u errors; firmware exit %d",
                 passed ? "passed" : "FAILED", unsigned(s.nPictures), unsigned(s.nInputs),
                 s.bTimesFollow ? "the inputs' less the clock offset" : "NOT the inputs' less one offset",
                 (long long)s.nClockOffset, unsigned(s.nJpegFiles), unsigned(s.nJpegLen),
                 s.bJpegFramed || !s.nJpegLen ? "" : " (not framed)",
                 s.bEveryBufferBackOnce ? "yes" : "no", unsigned(s.nErrorEvents), int(exitStatus));
    if (s.pFailedStep) camprog::say(kProgram, "failed at %s: 0x%x", s.pFailedStep, unsigned(s.nError));
    // Comes last because the board test stops waiting for the program once the job has ended.
    svc->job_ended(kProgram, passed);
}

// Only the exact text "0" keeps the program from starting; an unset option starts it.
void start_program(uintptr_t, uintptr_t) {
    sim::Services* svc = corvan_board_services();
    const char* autostart = svc ? svc->option("app.autostart") : nullptr;
    if (!svc || (autostart && std::strcmp(autostart, "0") == 0)) return;
    // The old thread object is destroyed first; the assignment alone would build the new one while
    // the old still existed.
    g_program.reset();
    g_program = std::make_unique<sim::BoardThread>(svc->clock(), kProgram, [] { program_main(); });
}

}  // namespace

THALOS_STATIC_TASK(camera_meminput_task, "camera_meminput", start_program, 1, 4096);
