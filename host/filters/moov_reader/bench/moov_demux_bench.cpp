// moov_demux_bench: how fast the demultiplexer takes a long MP4 apart,
// beside libavformat reading the same file in the same run.
//
//   moov_demux_bench [minutes [file]]   (under qemu-arm)
//
// The file (default: 30 minutes, in the build tree) is made by ffmpeg on
// the first run: x264 at 320 x 240, 30 fps, AAC-LC 48 kHz stereo. Ours:
// caching file reader -> 3GPP demultiplexer -> one null renderer per pin,
// on a board of its own (the AAC probe answers "plain AAC" at once, so only
// the demultiplexing is timed). The peer: libavformat (armhf, opened with
// dlopen) reading every packet as `ffmpeg -c copy -f null` does. Both
// clocks start at the file's open (ours at the reader's Load, before the
// pins connect; theirs at avformat_open_input) and stop once every packet
// is through; packets per second count the file's packets (ffprobe's),
// MB/s the payload bytes each side hands on. Each side runs once untimed,
// then five timed rounds in turn; the figures are medians with their
// ranges. The file is made once per build folder and reused.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "board/bench_rounds.h"
#include "filter_rig.h"
#include "moov_reader/demux.h"
#include "readahead_reader/caching_reader.h"

// The program registers no filters of its own.
CFactoryTemplate g_Templates[1] = {};
int g_cTemplates = 0;

namespace {

DSHOW_GUID(CLSID_NullRenderer, 0x3C5E7A90, 0x1B2D, 0x4C6E, 0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD)

// Takes every sample and counts it.
class NullRenderer;
class NullPin : public CBaseInputPin {
public:
    NullPin(CBaseFilter* f, CCritSec* lock, HRESULT* phr) : CBaseInputPin(u"null in", f, lock, phr, u"In") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* s) override {
        HRESULT hr = CBaseInputPin::Receive(s);
        if (hr != S_OK) return hr;
        ++samples;
        bytes += uint64_t(s->GetActualDataLength());
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        eos = true;
        return S_OK;
    }
    uint64_t samples = 0, bytes = 0;
    bool eos = false;
};

class NullRenderer : public CBaseFilter {
public:
    NullRenderer() : CBaseFilter(u"null renderer", nullptr, &m_lock, CLSID_NullRenderer) {
        HRESULT hr = S_OK;
        m_pin = new NullPin(this, &m_lock, &hr);
    }
    ~NullRenderer() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    CCritSec m_lock;
    NullPin* m_pin;
};

HRESULT PlainAac(uint32_t, uint32_t, uint32_t* profile, const uint8_t*, uint32_t) {
    *profile = 2;
    return S_OK;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
    uint64_t packets = 0, bytes = 0;
    double seconds = 0;
    bool ok = false;
};

// caching reader -> demultiplexer -> null renderers, until both pins end.
Figures demux(const std::string& path) {
    Figures f;
    rig::Board b;
    const std::filesystem::path p(path);
    if (!b.k.set_root(p.parent_path().string())) return f;
    SetDemuxAacProbe(PlainAac);
    rig::Graph g;
    HRESULT hr = S_OK;
    auto* reader = new CCachingFileReader(nullptr, &hr);
    reader->NonDelegatingAddRef();
    auto* dmx = static_cast<C3GPPDemuxFilter*>(C3GPPDemuxFilter::CreateInstance(nullptr, &hr));
    dmx->NonDelegatingAddRef();
    const std::u16string name = wince::widen("\\" + p.filename().string());
    std::vector<NullRenderer*> sinks;
    // The clock starts at the file's open, as libavformat's does at
    // avformat_open_input: the box tree and the pins are part of the work.
    const auto t0 = std::chrono::steady_clock::now();
    if (SUCCEEDED(reader->Load(name.c_str(), nullptr))) {
        reader->JoinFilterGraph(&g, u"reader");
        dmx->JoinFilterGraph(&g, u"demux");
        CMediaType mt;
        reader->GetPin(0)->GetMediaType(0, &mt);
        mt.SetFormatType(&FORMAT_None);
        if (reader->GetPin(0)->Connect(dmx->GetPin(0), &mt) == S_OK) {
            for (int i = 1; i < dmx->GetPinCount(); ++i) {
                auto* s = new NullRenderer;
                s->NonDelegatingAddRef();
                s->JoinFilterGraph(&g, u"null");
                if (dmx->GetPin(i)->Connect(s->m_pin, nullptr) == S_OK) sinks.push_back(s);
                else s->JoinFilterGraph(nullptr, nullptr), s->NonDelegatingRelease();
            }
        }
    }
    if (!sinks.empty()) {
        for (NullRenderer* s : sinks) s->Pause();
        dmx->Pause();
        reader->Pause();
        for (NullRenderer* s : sinks) s->Run(0);
        dmx->Run(0);
        reader->Run(0);
        f.ok = b.until([&] {
            for (NullRenderer* s : sinks)
                if (!s->m_pin->eos) return false;
            return true;
        });
        f.seconds = seconds_since(t0);
        for (NullRenderer* s : sinks) f.packets += s->m_pin->samples, f.bytes += s->m_pin->bytes;
        for (NullRenderer* s : sinks) s->Stop();
        dmx->Stop();
        reader->Stop();
    }
    for (NullRenderer* s : sinks) {
        s->m_pin->Disconnect();
        s->JoinFilterGraph(nullptr, nullptr);
        s->NonDelegatingRelease();
    }
    for (int i = dmx->GetPinCount() - 1; i >= 0; --i) dmx->GetPin(i)->Disconnect();
    reader->GetPin(0)->Disconnect();
    dmx->JoinFilterGraph(nullptr, nullptr);
    reader->JoinFilterGraph(nullptr, nullptr);
    dmx->NonDelegatingRelease();
    reader->NonDelegatingRelease();
    return f;
}

// libavformat's read of every packet, as `ffmpeg -c copy -f null` does.
Figures peer(const std::string& path) {
    Figures f;
    void* fmt = dlopen("/usr/lib/arm-linux-gnueabihf/libavformat.so.59", RTLD_NOW | RTLD_LOCAL);
    void* codec = dlopen("/usr/lib/arm-linux-gnueabihf/libavcodec.so.59", RTLD_NOW | RTLD_LOCAL);
    if (!fmt || !codec) {
        std::fprintf(stderr, "moov_demux_bench: libavformat for armhf is missing (tools/setup): %s\n", dlerror());
        return f;
    }
    auto open = reinterpret_cast<decltype(&avformat_open_input)>(dlsym(fmt, "avformat_open_input"));
    auto info = reinterpret_cast<decltype(&avformat_find_stream_info)>(dlsym(fmt, "avformat_find_stream_info"));
    auto read = reinterpret_cast<decltype(&av_read_frame)>(dlsym(fmt, "av_read_frame"));
    auto close = reinterpret_cast<decltype(&avformat_close_input)>(dlsym(fmt, "avformat_close_input"));
    auto alloc = reinterpret_cast<decltype(&av_packet_alloc)>(dlsym(codec, "av_packet_alloc"));
    auto unref = reinterpret_cast<decltype(&av_packet_unref)>(dlsym(codec, "av_packet_unref"));
    auto release = reinterpret_cast<decltype(&av_packet_free)>(dlsym(codec, "av_packet_free"));
    if (!open || !info || !read || !close || !alloc || !unref || !release) return f;
    const auto t0 = std::chrono::steady_clock::now();
    AVFormatContext* ctx = nullptr;
    if (open(&ctx, path.c_str(), nullptr, nullptr) != 0) return f;
    if (info(ctx, nullptr) >= 0) {
        AVPacket* pkt = alloc();
        while (pkt && read(ctx, pkt) >= 0) {
            ++f.packets;
            f.bytes += uint64_t(pkt->size);
            unref(pkt);
        }
        release(&pkt);
        f.ok = true;
    }
    close(&ctx);
    f.seconds = seconds_since(t0);
    return f;
}

// The median seconds with their range, and the rates at the median.
void print(const char* who, const Figures& f, const sim::RoundFigure& s, uint64_t filePackets) {
    std::printf("%-34s %s s  %10.0f packets/s  %7.2f MB/s  (%llu samples, %llu bytes)\n", who,
                sim::figure_text("%.2f", s).c_str(), double(filePackets) / s.median, double(f.bytes) / 1e6 / s.median,
                static_cast<unsigned long long>(f.packets), static_cast<unsigned long long>(f.bytes));
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned minutes = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 30;
    const std::string path = argc > 2 ? argv[2] : std::string(MOOV_BENCH_DIR) + "/moov_demux_bench_" +
                                                      std::to_string(minutes) + "min.mp4";
    if (!std::filesystem::exists(path)) {
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000 -t " + std::to_string(minutes * 60) +
                                " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -b:v 300k -c:a aac -ac 2 "
                                "-b:a 64k " + path;
        std::printf("making %s\n", path.c_str());
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "moov_demux_bench: ffmpeg failed: %s\n", cmd.c_str());
            return 1;
        }
    }
    // Both read from the page cache.
    {
        std::ifstream warm(path, std::ios::binary);
        std::vector<char> buf(1 << 20);
        while (warm.read(buf.data(), long(buf.size())) || warm.gcount() > 0) {
        }
    }
    // Each side once untimed, then five rounds in turn; a round's figure is
    // its seconds.
    Figures theirs, ours;
    sim::Compared c;
    const bool done = sim::compare_rounds({[&] {
                                               ours = demux(path);
                                               return ours.ok ? ours.seconds : -1;
                                           },
                                           [&] {
                                               theirs = peer(path);
                                               return theirs.ok ? theirs.seconds : -1;
                                           }},
                                          &c);
    if (!done) {
        std::fprintf(stderr, "moov_demux_bench: a side did not finish (demultiplexer %d, libavformat %d)\n", ours.ok,
                     theirs.ok);
        return 1;
    }
    std::printf("%s: %llu packets, %u minutes; medians of %d rounds in turn after an untimed round\n", path.c_str(),
                static_cast<unsigned long long>(theirs.packets), minutes, sim::kBenchRounds);
    print("caching reader -> demultiplexer", ours, c.side[0], theirs.packets);
    print("libavformat (ffmpeg -c copy)", theirs, c.side[1], theirs.packets);
    // Per round: their seconds / ours is the ratio in packets/s; times the
    // bytes each hands on, the ratio in MB/s.
    const sim::RoundFigure r = c.ratio(1, 0);
    const double bytes = double(ours.bytes) / double(theirs.bytes);
    std::printf("ratio (demultiplexer / libavformat): %s in packets/s, %s in MB/s\n",
                sim::figure_text("%.2f", r).c_str(),
                sim::figure_text("%.2f", sim::RoundFigure{r.median * bytes, r.lo * bytes, r.hi * bytes}).c_str());
    return 0;
}
