// The board's main job, in the mp4_play image: when the board option
// "app.job" is "play", a host thread plays the file "app.file" once
// through the playback graph (Mp4Play_run with the colour converter and
// the AAC decoder filter), printing a line per second of media; then it
// compares every rendered picture and audio frame with ffmpeg's decode of
// the same file, writes the first and last pictures as PNG files into the
// folder "app.out", lets the firmware end and prints a summary.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "board/scheduler.h"
#include "filters/nv12.h"
#include "image.h"
#include "kbx.h"
#include "link_host.h"
#include "mp4_play.h"
#include "omx_host_core.h"
#include "rgb565_png.h"
#include "thalos.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

struct Summary {
    uint32_t nPicturesExpected;    // pictures of ffmpeg's decode
    uint32_t nPictures;            // pictures rendered
    uint32_t nPicturesEqual;       // of them, equal to ffmpeg's
    uint32_t nAudioFramesExpected; // audio frames of ffmpeg's decode
    uint32_t nAudioFrames;         // audio frames rendered
    uint32_t nAudioFramesEqual;    // of them, equal to ffmpeg's
    bool bWantPngs;                // a folder for them was given
    bool bPngs;                    // the two pictures written
    int32_t nFirmwareExit;         // status of "fxnExit" (1: not called)
};

// One console line of the MPU, printed by the link processor.
int32_t print_line(void* arg) {
    Kbx_SystemPrintf("mp4_play: %s\n", static_cast<const std::string*>(arg)->c_str());
    return 0;
}
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::string line = buf;
    Link_call(print_line, &line);
}

// Names this run's own files apart from those of another board running at
// the same time (the process id, always ten digits: the job's allocations,
// and so the addresses that traces print, do not depend on it).
std::string run_tag() {
    char b[16];
    std::snprintf(b, sizeof b, "%010u", unsigned(getpid()));
    return b;
}

// A path as one shell word.
std::string shell_word(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// ffprobe's key=value lines for the first stream of a kind.
std::map<std::string, std::string> probe(const std::string& path, const char* stream, const char* entries,
                                         const char* extra = "") {
    std::map<std::string, std::string> kv;
    const std::string out = rig::run(std::string("ffprobe -v error -select_streams ") + stream + " " + extra +
                                     " -show_entries " + entries + " -of default=nw=1 " + shell_word(path) +
                                     " 2>/dev/null");
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(at, nl - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !kv.count(line.substr(0, eq))) kv[line.substr(0, eq)] = line.substr(eq + 1);
        at = nl + 1;
    }
    return kv;
}
uint32_t number(const std::map<std::string, std::string>& kv, const char* key) {
    auto it = kv.find(key);
    return it == kv.end() ? 0 : uint32_t(std::strtoul(it->second.c_str(), nullptr, 10));
}

// The file to play: its board name, and its host path for ffmpeg. A name
// starting with '\' is a board name, below the board root; any other is a
// host path, used by its board name when it lies below the board root and
// else copied into the root's Temp folder first (`copy` then names the
// copy, which the job removes at the end).
bool resolve(const std::string& file, const std::string& root, std::string* board, std::string* host,
             std::string* copy, std::string* why) {
    std::error_code ec;
    if (file.empty()) return *why = "no file to play (app.file)", false;
    if (file[0] == '\\') {
        *board = file;
        *host = root + file;
        std::replace(host->begin(), host->end(), '\\', '/');
        return true;
    }
    const fs::path real = fs::canonical(file, ec);
    if (ec || !fs::is_regular_file(real, ec)) return *why = "cannot read " + file, false;
    *host = real.string();
    const fs::path rootReal = fs::canonical(root, ec);
    if (ec) return *why = "no board root (host.root)", false;
    const std::string r = rootReal.string() + "/";
    if (host->compare(0, r.size(), r) == 0) {
        *board = "\\" + host->substr(r.size());
        std::replace(board->begin(), board->end(), '/', '\\');
        return true;
    }
    // The copy's name keeps only plain characters of the file's name.
    std::string name = real.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    const fs::path dir = rootReal / "Temp";
    fs::create_directories(dir, ec);
    const fs::path to = dir / ("mp4_play_" + run_tag() + "_" + name);
    if (!fs::copy_file(real, to, fs::copy_options::overwrite_existing, ec))
        return *why = "cannot copy " + file + " into the board root", false;
    *copy = to.string();
    *board = "\\Temp\\" + to.filename().string();
    return true;
}

struct Progress {
    uint32_t frameBytes = 0;   // of one audio frame of PCM
    uint32_t lastSecond = 0;
};
uint32_t audio_frames(uint32_t bytes, uint32_t frameBytes) {
    return frameBytes ? (bytes + frameBytes - 1) / frameBytes : 0;
}
void on_progress(void* ctx, uint32_t seconds, uint32_t pictures, uint32_t audioBytes) {
    auto* p = static_cast<Progress*>(ctx);
    p->lastSecond = seconds;
    say("%u s of media: %u pictures, %u audio frames rendered", unsigned(seconds), unsigned(pictures),
        unsigned(audio_frames(audioBytes, p->frameBytes)));
}

// How many frames of `frame` bytes of `got` equal those of `want` at the
// same place (a short last frame counts when it is as long as want's).
uint32_t equal_frames(const std::vector<unsigned char>& got, const std::string& want, size_t frame) {
    uint32_t same = 0;
    for (size_t at = 0; frame && at < got.size() && at < want.size(); at += frame) {
        const size_t n = std::min(frame, got.size() - at);
        if (n == std::min(frame, want.size() - at) && std::memcmp(got.data() + at, want.data() + at, n) == 0) ++same;
    }
    return same;
}

struct Job {
    explicit Job(sim::Services* s) : svc(s) {}
    sim::Services* svc;
    std::string copy, picturesFile, pcmFile;
    ~Job() {
        std::error_code ec;
        for (const std::string& f : {copy, picturesFile, pcmFile})
            if (!f.empty()) fs::remove(f, ec);
    }
    std::string option(const char* name, const char* dflt = "") {
        const char* v = svc->option(name);
        return v ? v : dflt;
    }

    bool run(Summary* r) {
        // Every option the job takes is read before anything can fail.
        const std::string file = option("app.file");
        const fs::path out = option("app.out", fs::temp_directory_path().c_str());
        r->bWantPngs = svc->option("app.out") != nullptr;
        std::string board, host, why;
        if (!resolve(file, option("host.root"), &board, &host, &copy, &why)) return fail(why);
        say("playing %s", fs::path(host).filename().c_str());

        // What ffmpeg makes of the file: the picture size and reordering,
        // the audio's frames, its NV12 pictures and its fixed-point PCM.
        const auto video = probe(host, "v:0", "stream=codec_name,width,height,has_b_frames:format=duration");
        if (!video.count("codec_name")) return fail("no video stream in " + file);
        if (video.at("codec_name") != "h264") return fail("the video is " + video.at("codec_name") + ", not H.264");
        const uint32_t w = number(video, "width"), h = number(video, "height");
        const auto audio = probe(host, "a:0", "stream=codec_name,channels,sample_rate");
        const bool hasAudio = audio.count("codec_name") > 0;
        if (hasAudio && audio.at("codec_name") != "aac")
            return fail("the audio is " + audio.at("codec_name") + ", not AAC");
        int st = -1;
        const std::string nv12 = rig::run("ffmpeg -v error -nostdin -i " + shell_word(host) +
                                          " -map 0:v:0 -f rawvideo -pix_fmt nv12 - 2>/dev/null", &st);
        const size_t nv12Frame = size_t(w) * h * 3 / 2, frame = size_t(w) * h * 2;
        if (st != 0 || !nv12Frame || nv12.size() % nv12Frame)
            return fail("ffmpeg cannot decode the pictures of " + file);
        r->nPicturesExpected = uint32_t(nv12.size() / nv12Frame);
        std::string pcm;
        Progress progress;
        if (hasAudio) {
            // The edit list is honoured, as the demultiplexer does: the
            // encoder's priming before the edit's media time is not heard.
            pcm = rig::run("ffmpeg -v error -nostdin -c:a aac_fixed -i " + shell_word(host) +
                               " -map 0:a:0 -f s16le - 2>/dev/null",
                           &st);
            const auto first = probe(host, "a:0", "frame=nb_samples", "-read_intervals %+1");
            progress.frameBytes = number(first, "nb_samples") * number(audio, "channels") * 2;
            if (st != 0 || pcm.empty() || !progress.frameBytes)
                return fail("ffmpeg cannot decode the audio of " + file);
            r->nAudioFramesExpected = audio_frames(uint32_t(pcm.size()), progress.frameBytes);
        }
        say("H.264 %ux%u, %u pictures%s; %s", unsigned(w), unsigned(h), unsigned(r->nPicturesExpected),
            number(video, "has_b_frames") ? " with B-frames" : "",
            hasAudio ? (audio.at("channels") + " channels of AAC at " + audio.at("sample_rate") + " Hz").c_str()
                     : "no audio");

        // The graph: caching reader -> demultiplexer -> H.264 decoder
        // filter -> colour converter -> display surfaces, and
        // demultiplexer -> AAC decoder filter -> PCM.
        const std::string stem = (out / ("mp4_play." + run_tag())).string();
        picturesFile = stem + ".rgb565";
        pcmFile = stem + ".pcm";
        Mp4Play_Options o{};
        o.file = board.c_str();
        o.out = picturesFile.c_str();
        o.pcmOut = pcmFile.c_str();
        o.flags = MP4_PLAY_COLOUR_CONVERTER | MP4_PLAY_AUDIO_DECODER | MP4_PLAY_ONE_PASS | MP4_PLAY_QUIET;
        o.progress = on_progress;
        o.progressCtx = &progress;
        // A pass plays faster than the media's own time; twice that, and
        // never under a minute, bounds it in board time.
        const double seconds = video.count("duration") ? std::strtod(video.at("duration").c_str(), nullptr) : 0;
        o.waitMs = seconds > 30 && seconds < 1e6 ? uint32_t(seconds * 2000) : 60000;
        Mp4Play_Summary s{};
        const int32_t rc = Mp4Play_run(&o, &s);
        if (s.nPictures > 0 && s.mediaEnd > 0) {
            const uint32_t end = uint32_t((s.mediaEnd + 9999999) / 10000000);
            if (end > progress.lastSecond)
                say("%u s of media (the end): %u pictures, %u audio frames rendered", unsigned(end),
                    unsigned(s.nPictures), unsigned(audio_frames(s.nAudioBytes, progress.frameBytes)));
        }

        // Every rendered picture against the RGB565 conversion of ffmpeg's.
        const std::vector<unsigned char> pictures = rig::slurp(picturesFile);
        r->nPictures = s.nPictures;
        std::vector<unsigned char> want(frame);
        for (uint32_t k = 0; k < s.nPictures && k < r->nPicturesExpected && (k + 1) * frame <= pictures.size(); ++k) {
            Nv12ToRgb565(reinterpret_cast<const uint8_t*>(nv12.data()) + k * nv12Frame, w, h,
                         reinterpret_cast<uint16_t*>(want.data()));
            r->nPicturesEqual += std::equal(want.begin(), want.end(), pictures.begin() + long(k * frame));
        }
        const std::vector<unsigned char> rendered = rig::slurp(pcmFile);
        r->nAudioFrames = audio_frames(uint32_t(rendered.size()), progress.frameBytes);
        r->nAudioFramesEqual = equal_frames(rendered, pcm, progress.frameBytes);

        // The first and last pictures for a person to look at.
        const size_t n = pictures.size() / frame;
        if (n > 0 && r->bWantPngs) {
            const std::string tag = run_tag();
            r->bPngs =
                pngfile::WriteRgb565Png((out / "mp4_play_first.png").string(), pictures.data(), w, h, tag) &&
                pngfile::WriteRgb565Png((out / "mp4_play_last.png").string(), pictures.data() + (n - 1) * frame, w, h,
                                        tag);
            if (r->bPngs) say("pictures 1 and %u written as mp4_play_first.png and mp4_play_last.png", unsigned(n));
            else say("the pictures could not be written as PNG files");
        }
        if (rc != 0)
            return fail(std::string("the graph failed at ") + (s.pFailedStep ? s.pFailedStep : "?") + " (0x" +
                        hex(uint32_t(s.hr)) + ")");
        return true;
    }
    static std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", unsigned(v));
        return b;
    }
    std::string failure;
    bool fail(const std::string& why) {
        if (failure.empty()) failure = why;
        return false;
    }
};

std::unique_ptr<sim::BoardThread> g_job;

void job_main() {
    sim::Services* svc = corvan_board_services();
    svc->job_started("mp4_play");
    Summary r{};
    r.nFirmwareExit = 1;
    std::string failure;
    bool ran = false;
    // The job's own hold of the OpenMAX core outlives the graph's, so that
    // the firmware is told to end on the same process afterwards.
    if (OMX_Init() != OMX_ErrorNone) {
        failure = "OMX_Init";
    } else {
        Job job{svc};
        ran = job.run(&r);
        failure = job.failure;
        r.nFirmwareExit = OMX_HostFirmwareExit();
        OMX_Deinit();
    }
    const bool passed = ran && r.nPictures > 0 && r.nPicturesEqual == r.nPictures &&
                        r.nAudioFrames == r.nAudioFramesExpected && r.nAudioFramesEqual == r.nAudioFrames &&
                        (!r.bWantPngs || r.bPngs) && r.nFirmwareExit == 0;
    say("%s: %u of %u pictures rendered, %u equal to ffmpeg's decode; %u of %u audio frames rendered, %u equal to "
        "ffmpeg's decode; firmware exit %d",
        passed ? "passed" : "FAILED", unsigned(r.nPictures), unsigned(r.nPicturesExpected), unsigned(r.nPicturesEqual),
        unsigned(r.nAudioFrames), unsigned(r.nAudioFramesExpected), unsigned(r.nAudioFramesEqual),
        int(r.nFirmwareExit));
    if (!failure.empty()) say("failed: %s", failure.c_str());
    svc->job_ended("mp4_play", passed);
}

// A link task starts the job once the board is up, when the board names it.
void start_job(uintptr_t, uintptr_t) {
    sim::Services* svc = corvan_board_services();
    const char* autostart = svc ? svc->option("app.autostart") : nullptr;
    const char* job = svc ? svc->option("app.job") : nullptr;
    if (!svc || (autostart && std::strcmp(autostart, "0") == 0) || !job || std::strcmp(job, "play") != 0) return;
    g_job.reset();
    g_job = std::make_unique<sim::BoardThread>(svc->clock(), "mp4_play", [] { job_main(); });
}

}  // namespace

THALOS_STATIC_TASK(mp4_play_job_task, "mp4_play", start_job, 1, 4096);
