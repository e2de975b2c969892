// Each of the VP6, VP7, RealVideo and VC-1 decoders takes turns on the
// accelerator with the H.264 decoder, through the engine and the model,
// picture by picture: every switch is a full reload (2) for the one that
// comes back, the accelerator is free after every call, each decoder's ids
// come back once each (after a flush), the synthetic pictures are where
// they should be, and the H.264 pictures still equal ffmpeg's.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "h264_streams.h"
#include "h264dec.h"
#include "picture_md5.h"
#include "realvdec.h"
#include "vc1vdec.h"
#include "vp6dec.h"
#include "vp7dec.h"
#include "vx_test_util.h"
#include "mvxhd_poll.h"

namespace {

constexpr int W = 176, H = 144;

// One decoder instance with its own raw output planes (buffer id k uses
// pair k - 1), and the record of the ids it gave back.
struct Feeder {
    std::string name;
    VIDDEC3_Handle h = nullptr;
    std::function<uint32_t(IALG_Handle)> reload;
    int32_t planeBytes;
    vxtest::Heap heap;
    uint8_t* in;
    std::vector<uint8_t*> y, uv;
    std::set<int32_t> inUse, shown;
    std::map<int32_t, int> freed;
    std::vector<std::string> wrong, md5;
    VIDDEC3_OutArgs out{};

    Feeder(const std::string& n, int buffers, int32_t plane) : name(n), planeBytes(plane) {
        in = heap.get(1 << 16);
        for (int k = 0; k < buffers; k++) y.push_back(heap.get(uint32_t(plane))), uv.push_back(heap.get(uint32_t(plane / 2)));
    }
    // One process call; `bytes` null for a flush call. The result code.
    int32_t picture(const std::vector<uint8_t>* bytes, int32_t id) {
        MFI_BufDescList inBufs{}, outBufs{};
        uint32_t n = bytes ? uint32_t(bytes->size()) : 1;
        if (bytes) std::memcpy(in, bytes->data(), n);
        inBufs.numBufs = 1;
        inBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        inBufs.descs[0].bufSize.bytes = int32_t(n);
        size_t k = size_t((id - 1) % int(y.size()));
        outBufs.numBufs = 2;
        outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(y[k]), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_WRITE};
        outBufs.descs[0].bufSize.bytes = planeBytes;
        outBufs.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(uv[k]), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_WRITE};
        outBufs.descs[1].bufSize.bytes = planeBytes / 2;
        VIDDEC3_InArgs inArgs{12, int32_t(n), id};
        out = VIDDEC3_OutArgs{};
        out.size = sizeof out;
        int32_t rc = VIDDEC3_process(h, &inBufs, &outBufs, &inArgs, &out);
        if (bytes) inUse.insert(id);
        if (!accelerator_free()) wrong.push_back(name + ": the accelerator left held");
        for (int j = 0; j < VIDDEC3_MAX_OUTPUT_IDS && out.outputID[j] != 0; j++) {
            int32_t d = out.outputID[j];
            if (!inUse.count(d) || shown.count(d)) wrong.push_back(name + ": id " + std::to_string(d) + " shown wrongly");
            shown.insert(d);
            md5.push_back(picture_md5(out.displayBufs.bufDesc[j]));
        }
        for (int j = 0; j < VIDDEC3_MAX_OUTPUT_IDS && out.freeBufID[j] != 0; j++) {
            int32_t f = out.freeBufID[j];
            if (!inUse.count(f)) wrong.push_back(name + ": id " + std::to_string(f) + " freed while not in use");
            inUse.erase(f);
            shown.erase(f);
            freed[f]++;
        }
        return rc;
    }
    // Flush calls until the decoder has nothing more.
    void flush() {
        VIDDEC3_Status st{};
        st.size = sizeof st;
        if (vxtest::control(h, MFI_FLUSH, &st) != MFI_EOK) wrong.push_back(name + ": flush refused");
        for (int k = 0; k < 16; k++)
            if (picture(nullptr, 1) == MFI_EFAIL) return;
        wrong.push_back(name + ": the flush does not end");
    }
};

struct Codec {
    const char* name;
    std::vector<uint8_t> params;                       // the creation record
    std::function<std::vector<uint8_t>(int)> frame;   // the k-th frame
    int32_t planeBytes;
    std::function<uint32_t(IALG_Handle)> reload;
};

template <class T>
std::vector<uint8_t> bytes_of(const T& p) {
    auto* b = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(b, b + sizeof p);
}

VIDDEC3_Params base(int size, int units) {
    return VIDDEC3_Params{size, H, W, 30000, 15000000, 1, 9, 0, 0, 3, 3, units, units, 0, 1, {-1, -1, -1}};
}

std::vector<uint8_t> filler(std::vector<uint8_t> f, int k) {
    for (int j = 0; j < 24; j++) f.push_back(uint8_t(k * 13 + j));
    return f;
}

std::vector<Codec> codecs() {
    IVP6VDEC_Params vp6{};
    vp6.viddec3Params = base(88, 0);
    IVP7VDEC_Params vp7{};
    vp7.viddec3Params = base(88, 1);
    IREALVDEC_Params rv{};
    rv.viddec3Params = base(92, 1);
    rv.streamVersion = 9;
    rv.segmentInfoInStream = 1;
    IVC1VDEC_Params vc1{};
    vc1.viddec3Params = base(88, 0);
    vc1.viddec3Params.displayDelay = 1;
    return {
        // Key frame, then inter frames that refresh the reference.
        {"mvxhd_vp6dec", bytes_of(vp6),
         [](int k) { return filler({uint8_t(k == 0 ? 0x3C : 0xBC), 0x80}, k); }, 384 * (H + 96),
         [](IALG_Handle a) { VP6DEC_Probe p{}; VP6DEC_probe(a, &p); return p.lastReload; }},
        {"mvxhd_vp7dec", bytes_of(vp7),
         [](int k) { return filler({uint8_t(0x40 | (k == 0 ? 0 : 1)), 1, 0, 0x80}, k); }, 384 * (H + 96),
         [](IALG_Handle a) { VP7DEC_Probe p{}; VP7DEC_probe(a, &p); return p.lastReload; }},
        // An intra picture, then inter pictures (RealVideo 9 slice headers).
        {"mvxhd_realvdec", bytes_of(rv), [](int k) { return filler({uint8_t((k == 0 ? 0 : 2) << 5)}, k); },
         2176 * (H + 64),
         [](IALG_Handle a) { REALVDEC_Probe p{}; REALVDEC_probe(a, &p); return p.lastReload; }},
        // A sequence header with an I picture, then P pictures.
        {"mvxhd_vc1vdec", bytes_of(vc1),
         [](int k) {
             std::vector<uint8_t> f;
             if (k == 0) f = {0, 0, 1, 0x0F, 0xD3, 0xFE, 0x05, 0x70, 0x47, 0x00};   // 176 x 144, progressive
             f.insert(f.end(), {0, 0, 1, 0x0D, uint8_t(k == 0 ? 0xC0 : 0x00)});
             return filler(f, k);
         },
         256 * (H + 152),
         [](IALG_Handle a) { VC1DEC_Probe p{}; VC1DEC_probe(a, &p); return p.lastReload; }},
    };
}

using VxAlternation = vxtest::Board;

TEST_F(VxAlternation, EachDecoderTakesTurnsWithH264) {
    Stream s = load_stream("lowdelay");
    ASSERT_FALSE(s.aus.empty()) << "no stream lowdelay (H264_STREAMS)";
    const int pictures = int(s.aus.size());
    std::vector<std::string> wrong;
    std::vector<std::vector<std::string>> h264md5;
    std::map<std::string, std::vector<std::map<int32_t, int>>> freed;
    run([&](Engine_Handle e) {
        MVXHD_PollWatchdogTicks = 500;   // a wait of 5 s of board time ends the test with its name
        vxtest::FlatTiledMemory flat;
        for (Codec& c : codecs()) {
            Feeder h264("h264 beside " + std::string(c.name), pictures, (320 + 64) * (240 + 96));
            VIDDEC3_Params hp{72, 240, 320, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
            h264.h = VIDDEC3_create(e, "mvxhd_h264dec", &hp);
            Feeder other(c.name, pictures, c.planeBytes);
            other.h = VIDDEC3_create(e, c.name, reinterpret_cast<VIDDEC3_Params*>(c.params.data()));
            if (h264.h == nullptr || other.h == nullptr) {
                wrong.push_back(std::string(c.name) + ": not created");
                continue;
            }
            auto h264Reload = [](IALG_Handle a) { H264DEC_Probe p{}; H264DEC_probe(a, &p); return p.lastReload; };
            for (int k = 0; k < pictures; k++) {
                std::string at = std::string(c.name) + " picture " + std::to_string(k + 1) + ": ";
                if (h264.picture(&s.aus[size_t(k)], k + 1) != MFI_EOK) {
                    H264DEC_Probe p{};
                    H264DEC_probe(VISA_getAlgHandle(h264.h), &p);
                    wrong.push_back(at + "h264 failed, error " + std::to_string(h264.out.extendedError) + " code " +
                                    std::to_string(p.lastErrorCode));
                }
                if (h264Reload(VISA_getAlgHandle(h264.h)) != 2) wrong.push_back(at + "h264 not reloaded");
                std::vector<uint8_t> f = c.frame(k);
                if (other.picture(&f, k + 1) != MFI_EOK)
                    wrong.push_back(at + "failed, error " + std::to_string(other.out.extendedError));
                if (c.reload(VISA_getAlgHandle(other.h)) != 2) wrong.push_back(at + "not reloaded");
                // What was shown holds the pattern of the frame it came from.
                int32_t d = other.out.outputID[0];
                if (d != 0) {
                    const std::vector<uint8_t> src = c.frame(d - 1);
                    if (!vxtest::holds_pattern(other.out.displayBufs.bufDesc[0], vxtest::hash(src.data(), uint32_t(src.size()))))
                        wrong.push_back(at + "the picture of frame " + std::to_string(d));
                }
            }
            h264.flush();
            other.flush();
            for (Feeder* f : {&h264, &other}) wrong.insert(wrong.end(), f->wrong.begin(), f->wrong.end());
            h264md5.push_back(h264.md5);
            freed[c.name] = {h264.freed, other.freed};
            VIDDEC3_delete(other.h);
            VIDDEC3_delete(h264.h);
        }
        MVXHD_PollWatchdogTicks = 0;
    });
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    ASSERT_EQ(h264md5.size(), 4u);
    for (const auto& m : h264md5) EXPECT_EQ(m, s.md5);
    for (const auto& [name, both] : freed)
        for (size_t k = 0; k < both.size(); k++)
            for (int32_t id = 1; id <= pictures; id++)
                EXPECT_EQ(both[k].count(id) ? both[k].at(id) : 0, 1) << (k == 0 ? "h264 beside " : "") << name << " id " << id;
    EXPECT_EQ(model().errors(), "");
}

} // namespace
