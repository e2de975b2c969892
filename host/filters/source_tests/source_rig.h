// The test rig of the parser sources: a board with the host platform, a
// board root in a scratch folder, the registry of the board's extensions,
// a graph that records events, a sink that records every sample, flush and
// segment, and the chain caching reader -> source -> sink.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec_filters/omx_filter.h"
#include "dshow/baseclasses.h"
#include "filter_rig.h"
#include "tool_run.h"
#include "readahead_reader/caching_reader.h"
#include "wince/kernel.h"

namespace srcrig {

using rig::run;
using rig::slurp;

// A number from the environment (the fuzz runs' HOST_FUZZ_CASES and
// HOST_FUZZ_SEED), `fallback` when it is not set.
inline uint32_t env_number(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

inline void spill(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A scratch folder, removed with everything in it.
struct Scratch {
    std::string dir;
    Scratch() {
        char t[] = "/tmp/corvan_src_XXXXXX";
        dir = mkdtemp(t);
    }
    ~Scratch() { run("rm -rf " + dir); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

struct Board {
    Scratch scratch;
    sim::Scheduler s;
    wince::Kernel k{s};
    sim::ActiveScope me{s};
    explicit Board(const std::string& registry = "") {
        k.set_root(scratch.dir);
        std::string text = "Windows Registry Editor Version 5.00\n\n";
        std::ifstream f(SOURCE_EXTENSIONS_REG);
        text += std::string(std::istreambuf_iterator<char>(f), {});
        text += "\n" + registry;
        std::string err;
        EXPECT_TRUE(k.load_registry_text(text, &err)) << err;
    }
    bool until(const std::function<bool()>& pred) { return s.run_until(pred); }
    void settle(uint64_t ms = 1) { s.run_until([] { return false; }, s.now_ns() + ms * 1000000); }
    // A file below the board root, and its name on the board.
    std::u16string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        spill(scratch.path(name), bytes);
        return wince::widen("\\" + name);
    }
    std::string host(const std::string& name) const { return scratch.path(name); }
    std::u16string board_name(const std::string& name) const { return wince::widen("\\" + name); }
};

DSHOW_GUID(CLSID_SourceRigFilter, 0x6B2E1D44, 0x2C3D, 0x4E4F, 0x90, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6, 0xB7)

// A graph that records its filters' events.
struct Graph : rig::Graph {
    int count(LONG code) const {
        int n = 0;
        for (auto& e : events) n += e.first == code;
        return n;
    }
};

// What reached the sink, in order: samples, and the control calls as marks.
struct Seen {
    enum Kind { Sample, BeginFlush, EndFlush, NewSegment, EndOfStream } kind;
    explicit Seen(Kind k) : kind(k) {}
    std::vector<uint8_t> data;
    REFERENCE_TIME start = 0, stop = 0;
    bool discontinuity = false;
    bool sync = false, preroll = false;
};

class Sink;
class SinkPin : public CBaseInputPin {
public:
    SinkPin(Sink* f, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* s) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double r) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* p) override {
        p->cBuffers = 4;
        return S_OK;
    }
    Sink* m_sink;
};

class Sink : public CBaseFilter {
public:
    Sink() : CBaseFilter(u"source rig sink", nullptr, &m_lock, CLSID_SourceRigFilter) {
        HRESULT hr = S_OK;
        m_pin = new SinkPin(this, &m_lock, &hr);
    }
    ~Sink() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    CCritSec m_lock;
    SinkPin* m_pin;
    std::vector<Seen> m_seen;
    int eos() const {
        int n = 0;
        for (auto& s : m_seen) n += s.kind == Seen::EndOfStream;
        return n;
    }
    std::vector<const Seen*> samples() const {
        std::vector<const Seen*> v;
        for (auto& s : m_seen)
            if (s.kind == Seen::Sample) v.push_back(&s);
        return v;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> all;
        for (auto* s : samples()) all.insert(all.end(), s->data.begin(), s->data.end());
        return all;
    }
};

inline SinkPin::SinkPin(Sink* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"source rig in", f, lock, phr, u"In"), m_sink(f) {}
inline STDMETHODIMP SinkPin::Receive(IMediaSample* s) {
    HRESULT hr = CBaseInputPin::Receive(s);
    if (hr != S_OK) return hr;
    Seen v(Seen::Sample);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    v.data.assign(p, p + s->GetActualDataLength());
    s->GetTime(&v.start, &v.stop);
    v.discontinuity = s->IsDiscontinuity() == S_OK;
    v.sync = s->IsSyncPoint() == S_OK;
    v.preroll = s->IsPreroll() == S_OK;
    m_sink->m_seen.push_back(std::move(v));
    return S_OK;
}
inline STDMETHODIMP SinkPin::EndOfStream() {
    m_sink->m_seen.push_back(Seen(Seen::EndOfStream));
    return S_OK;
}
inline STDMETHODIMP SinkPin::BeginFlush() {
    m_sink->m_seen.push_back(Seen(Seen::BeginFlush));
    return CBaseInputPin::BeginFlush();
}
inline STDMETHODIMP SinkPin::EndFlush() {
    m_sink->m_seen.push_back(Seen(Seen::EndFlush));
    return CBaseInputPin::EndFlush();
}
inline STDMETHODIMP SinkPin::NewSegment(REFERENCE_TIME a, REFERENCE_TIME b, double) {
    Seen v(Seen::NewSegment);
    v.start = a;
    v.stop = b;
    m_sink->m_seen.push_back(std::move(v));
    return S_OK;
}

template <class T>
T* held(T* p) {
    p->NonDelegatingAddRef();
    return p;
}

// The caching reader with `file` loaded (nullptr when Load failed; *hr says why).
inline CCachingFileReader* load_reader(const std::u16string& file, HRESULT* load = nullptr) {
    HRESULT hr = S_OK;
    auto* r = held(new CCachingFileReader(nullptr, &hr));
    hr = r->Load(file.c_str(), nullptr);
    if (load) *load = hr;
    return r;
}

// caching reader -> source -> sink in one recording graph.
struct Chain {
    Graph g;
    CCachingFileReader* reader = nullptr;
    CBaseFilter* source = nullptr;
    Sink* sink = held(new Sink);
    HRESULT connect_reader = E_FAIL, connect_sink = E_FAIL;
    Chain(const std::u16string& file, CBaseFilter* src) : source(src) {
        reader = load_reader(file);
        reader->JoinFilterGraph(&g, u"reader");
        source->JoinFilterGraph(&g, u"source");
        sink->JoinFilterGraph(&g, u"sink");
        // The reader's own type, so that the source's own result comes back.
        CMediaType mt;
        reader->GetPin(0)->GetMediaType(0, &mt);
        mt.SetFormatType(&FORMAT_None);
        connect_reader = reader->GetPin(0)->Connect(source->GetPin(0), &mt);
        if (connect_reader == S_OK) connect_sink = source->GetPin(1)->Connect(sink->m_pin, nullptr);
    }
    ~Chain() {
        stop();
        reader->GetPin(0)->Disconnect();
        source->GetPin(0)->Disconnect();
        source->GetPin(1)->Disconnect();
        sink->m_pin->Disconnect();
        source->JoinFilterGraph(nullptr, nullptr);
        reader->JoinFilterGraph(nullptr, nullptr);
        sink->JoinFilterGraph(nullptr, nullptr);
        source->NonDelegatingRelease();
        reader->NonDelegatingRelease();
        sink->NonDelegatingRelease();
    }
    void pause() {
        sink->Pause();
        source->Pause();
        reader->Pause();
    }
    void run() {
        pause();
        sink->Run(0);
        source->Run(0);
        reader->Run(0);
    }
    void stop() {
        sink->Stop();
        source->Stop();
        reader->Stop();
    }
    IMediaSeeking* seeking() {
        IMediaSeeking* ms = nullptr;
        source->GetPin(1)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&ms));
        if (ms) ms->Release();   // the pin lives as long as the filter
        return ms;
    }
    // Runs to the end of the stream.
    bool play(Board& b) {
        run();
        return b.until([&] { return sink->eos() > 0; });
    }
};

// An ADIF header: no copyright id, variable rate, one LC program of one
// channel pair at sampling index `sf`, no comment.
inline std::vector<uint8_t> adif_header(uint32_t sf) {
    std::vector<int> bits;
    auto put = [&](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back(int(v >> i & 1));
    };
    for (char c : std::string("ADIF")) put(uint8_t(c), 8);
    put(0, 1), put(0, 1), put(0, 1), put(1, 1), put(128000, 23), put(0, 4);
    put(0, 4), put(1, 2), put(sf, 4), put(1, 4), put(0, 4), put(0, 4), put(0, 2), put(0, 3), put(0, 4);
    put(0, 1), put(0, 1), put(0, 1);
    put(1, 1), put(0, 4);   // the front channel pair
    while (bits.size() % 8) bits.push_back(0);
    put(0, 8);   // no comment
    std::vector<uint8_t> out(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
    return out;
}

// ffprobe's packets of a file: (position, size) pairs.
struct Packet {
    long long pos;
    long size;
};
inline std::vector<Packet> ffprobe_packets(const std::string& path) {
    std::vector<Packet> v;
    const std::string out =
        run("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " + path + " 2>/dev/null");
    size_t at = 0;
    while (at < out.size()) {
        const size_t nl = out.find('\n', at);
        const std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        long long size = 0, pos = 0;
        if (sscanf(line.c_str(), "%lld,%lld", &size, &pos) == 2) v.push_back({pos, long(size)});
    }
    return v;
}

// ffprobe's packets of a raw video stream: position, size, key flag.
struct VideoPacket {
    long long pos;
    long size;
    bool key;
};
inline std::vector<VideoPacket> ffprobe_video_packets(const std::string& path) {
    std::vector<VideoPacket> v;
    const std::string out = run("ffprobe -v error -show_entries packet=pos,size,flags -of csv=p=0 " + path);
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        long long size = 0, pos = 0;
        char flags[8] = {};
        if (sscanf(out.substr(at, nl - at).c_str(), "%lld,%lld,%7s", &size, &pos, flags) == 3)
            v.push_back({pos, long(size), flags[0] == 'K'});
        at = nl + 1;
    }
    return v;
}

}  // namespace srcrig
