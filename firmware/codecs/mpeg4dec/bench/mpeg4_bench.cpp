// Not a test: frames per second of an MPEG-4 stream decoded, and of NV12
// pictures encoded as MPEG-4, through the codec engine, the M3 halves and
// the accelerator's model (personalities that cost no board time), beside
// the same stream decoded and the same pictures encoded directly with
// libavcodec, in the same run under the same emulator, and the ratios
// (each side once untimed, then five timed rounds in turn; medians with
// their ranges).
//   mpeg4_bench STREAM.m4v WIDTH HEIGHT INPUT.nv12 IN_WIDTH IN_HEIGHT
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "board/bench_rounds.h"
#include "accel_test_reset.h"
#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "mpeg4_units.h"
#include "mpeg4dec.h"
#include "mpeg4enc.h"
#include "mvxhd/mvxhd.h"
#include "vkmm_osal.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Reads the steady clock, which never steps backwards when the system time is set, so a span can't
// come out negative. The result is in seconds with a fractional part, ready to divide a picture
// count by.
double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Decodes the units in order and counts the pictures that come out, discarding their pixels. The
// loop runs one pass beyond the last unit: with 10 units, passes 0 to 9 send data and pass 10 only
// drains. main times it as the reference side, and decodable() uses it to check the engine's
// stream.
int direct_decode(const Units& units) {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    avcodec_open2(ctx, c, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    int frames = 0;
    for (size_t k = 0; k <= units.size(); k++) {
        if (k < units.size()) {
            // The packet only borrows the unit's bytes: it has no buffer reference of its own, so
            // freeing the packet leaves the vector alone. The const_cast is needed because the
            // field is not const; the decoder does not write through it.
            pkt->data = const_cast<uint8_t*>(units[k].data());
            pkt->size = int(units[k].size());
            avcodec_send_packet(ctx, pkt);
        } else {
            // A null packet puts the decoder into draining, so pictures it still holds for
            // reordering come out in the receive loop below. Without it the count could fall short
            // of the engine's, and the exit status depends on that comparison.
            avcodec_send_packet(ctx, nullptr);
        }
        while (avcodec_receive_frame(ctx, f) == 0) frames++;
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return frames;
}

// Encodes n NV12 pictures laid end to end in the input and returns the number of packets. The
// encoder takes planar 4:2:0, so each picture is first copied into a frame with its chroma split
// into two planes; that copying falls inside the time main measures.
int direct_encode(const std::vector<uint8_t>& in, int w, int h, int n) {
    const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 30};
    ctx->gop_size = 10;
    // Without B-frames, and with one thread, each picture sent gives its packet straight away. The
    // loop below relies on this: it never sends a null frame to drain, so pictures held back for
    // reordering would be missing from the count.
    ctx->max_b_frames = 0;
    ctx->thread_count = 1;
    // Makes the encoder use the fixed quantiser carried by each frame's quality field, set in the
    // loop below, instead of steering towards a bit rate.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    avcodec_open2(ctx, c, nullptr);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    // Format, width and height must be set before this call, which sizes the planes from them. The
    // alignment can make linesize larger than the width, which is why the picture is copied row by
    // row.
    av_frame_get_buffer(f, 32);
    AVPacket* pkt = av_packet_alloc();
    int packets = 0;
    // One NV12 picture is a full luma plane plus half as much chroma: 176x144 gives 25344 + 12672
    // = 38016 bytes, so picture 2 starts at byte 76032.
    size_t pic = size_t(w * h * 3 / 2);
    for (int k = 0; k < n; k++) {
        // The encoder may still hold a reference to the frame's buffer from the previous send.
        // This gives the frame a fresh buffer in that case, so that the copy below doesn't alter a
        // picture in use.
        av_frame_make_writable(f);
        const uint8_t* y = in.data() + pic * size_t(k);
        const uint8_t* uv = y + w * h;
        for (int r = 0; r < h; r++) std::memcpy(f->data[0] + r * f->linesize[0], y + r * w, size_t(w));
        for (int r = 0; r < h / 2; r++)
            for (int x = 0; x < w / 2; x++) {
                // Chroma bytes alternate in the source, and a chroma row is w bytes long, as a
                // luma row is. For x = 3, bytes 6 and 7 of the row go to column 3 of planes 1 and
                // 2.
                f->data[1][r * f->linesize[1] + x] = uv[r * w + 2 * x];
                f->data[2][r * f->linesize[2] + x] = uv[r * w + 2 * x + 1];
            }
        f->quality = FF_QP2LAMBDA * 4;
        f->pts = k;
        avcodec_send_frame(ctx, f);
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            packets++;
            av_packet_unref(pkt);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return packets;
}

// Decodes the units through the engine on a new board and returns the number of pictures output.
// Four output buffers circulate by id: one is lent with each unit and comes back through
// freeBufID. If the decoder can't be created, the lambda returns early with *secs untouched, so
// the caller must have set it to something other than zero.
int engine_decode(const Units& units, int w, int h, double* secs) {
    fresh_modules();
    fwtest::Board b;
    b.translate();
    b.board().mvxhd()->set_picture_cost_ns(0);
    int frames = 0;
    b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        VIDDEC3_Params p{72, h, w, 300000, 10485760, 1, 9, 0, 1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
        VIDDEC3_Handle d = VIDDEC3_create(e, "mvxhd_mpeg4dec", &p);
        if (d == nullptr) return;
        // Leaves room beyond the visible picture: 176x144 gives 240 * 208 = 49920 bytes of luma,
        // and half that for chroma.
        uint32_t ysize = uint32_t((w + 64) * (h + 64));
        std::vector<uint8_t*> y, uv;
        std::vector<int> pool;
        for (int k = 0; k < 4; k++) {
            y.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(ysize, 1, 128, 0, nullptr)));
            uv.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(ysize / 2, 1, 128, 0, nullptr)));
            // Ids start at 1 because 0 marks the end of freeBufID and an empty outputID below.
            // Buffer id is therefore found at index id - 1.
            pool.push_back(k + 1);
        }
        auto* in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1 << 19, 1, 128, 0, nullptr));
        VIDDEC3_DynamicParams dyn{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        VIDDEC3_Status st{};
        st.size = sizeof st;
        bool flushing = false;
        auto t0 = std::chrono::steady_clock::now();
        // Up to four passes follow the last unit, to flush out pictures still held. The pool test
        // comes before pool.back(), which is undefined on an empty vector.
        for (size_t k = 0; k < units.size() + 4 && !pool.empty(); k++) {
            if (k == units.size()) {
                VIDDEC3_control(d, MFI_FLUSH, &dyn, &st);
                flushing = true;
            }
            // The id is only looked at here and leaves the pool after the call, and then only if a
            // unit was decoded. Flush calls take no buffer, so they may pass the same id again.
            int id = pool.back();
            uint32_t n = flushing ? 8 : uint32_t(units[k].size());
            if (!flushing) std::memcpy(in, units[k].data(), n);
            MFI_BufDescList ib{}, ob{};
            ib.numBufs = 1;
            ib.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), 0, 0, {}, 1};
            ib.descs[0].bufSize.bytes = 1 << 19;
            ob.numBufs = 2;
            ob.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(y[size_t(id - 1)]), 0, 0, {}, 2};
            ob.descs[0].bufSize.bytes = int32_t(ysize);
            ob.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(uv[size_t(id - 1)]), 0, 0, {}, 2};
            ob.descs[1].bufSize.bytes = int32_t(ysize / 2);
            VIDDEC3_InArgs ia{12, int32_t(n), id};
            VIDDEC3_OutArgs oa{};
            oa.size = sizeof oa;
            int32_t rc = VIDDEC3_process(d, &ib, &ob, &ia, &oa);
            // Must come before the freed ids are pushed. With the pool at 1, 2, 3, 4 and id 4
            // lent, popping after a returned 2 was pushed would drop the 2 and leave 4 listed as
            // free while the decoder holds it.
            if (!flushing) pool.pop_back();
            if (oa.outputID[0] != 0) frames++;
            for (int f = 0; f < 20 && oa.freeBufID[f] != 0; f++) pool.push_back(oa.freeBufID[f]);
            // While flushing, a call that doesn't return MFI_EOK ends the loop; its output and
            // freed ids have been taken by then. During the stream a failing return doesn't stop
            // the loop.
            if (flushing && rc != MFI_EOK) break;
        }
        *secs = since(t0);
        // The decoder goes before the buffers it was lent, and the engine it was created from is
        // closed last.
        VIDDEC3_delete(d);
        for (size_t k = 0; k < y.size(); k++) {
            VKMM_OSAL_Free(y[k]);
            VKMM_OSAL_Free(uv[k]);
        }
        VKMM_OSAL_Free(in);
        Engine_close(e);
    });
    return frames;
}

// Pictures libavcodec decodes from a coded MPEG-4 stream: the engine's
// output is judged, not only counted.
int decodable(const std::vector<uint8_t>& stream) {
    return stream.empty() ? 0 : direct_decode(split_mpeg4(stream));
}

// Encodes n NV12 pictures through the engine on a new board, appending the coded bytes to *stream
// and returning how many pictures gave output. The stream is not cleared here, so the caller does
// that between rounds. As in engine_decode, *secs stays untouched if creation fails.
int engine_encode(const std::vector<uint8_t>& input, int w, int h, int n, double* secs, std::vector<uint8_t>* stream) {
    fresh_modules();
    fwtest::Board b;
    b.translate();
    b.board().mvxhd()->set_picture_cost_ns(0);
    int coded = 0;
    b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        IMPEG4ENC_Params p{};
        p.videnc2Params = VIDENC2_CreateParams{252, 3, 2, h, w, 1, 0, -1, 0, 9, 0, 1, 3, 3, 3, 3, 1, 1, {-1, -1, -1}};
        p.rateControl = {1, 1, 4, 4, 4, 31, 1, 0, 0, 0, 0};
        p.interCoding = {0, 144, 32, 1, 200, {1, 1, 0}};
        p.sliceCoding = {0, 0, 0, {1, 0, 1}};
        p.timeResolution = 30;
        for (int32_t& f : p.flags) f = 1;
        p.mvDataOutput = -1;
        VIDENC2_Handle enc = VIDENC2_create(e, "mvxhd_mpeg4enc", &p.videnc2Params);
        if (enc == nullptr) return;
        IMPEG4ENC_DynamicParams d{};
        d.videnc2DynamicParams = VIDENC2_DynParams{188, h, w, 30000, 30000, 64000, 10, 0, w, -1, 0, 1, 1, 1, 1,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        d.rateControl = {0, 1, 5, 5, 5, 31, 1, 0, 0, 0, 0};
        d.interCoding = {0, 44, 28, 0, 200, {1, 1, 0}};
        d.aspectRatioCode = 1;
        IMPEG4ENC_Status st{};
        // The size is that of the whole extended status, though only the embedded base structure's
        // address is passed to the control calls.
        st.videnc2Status.size = sizeof st;
        VIDENC2_control(enc, MFI_SETPARAMS, &d.videnc2DynamicParams, &st.videnc2Status);
        VIDENC2_control(enc, MFI_GETBUFINFO, &d.videnc2DynamicParams, &st.videnc2Status);
        auto* y = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(w * h), 1, 128, 0, nullptr));
        auto* uv = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(w * h / 2), 1, 128, 0, nullptr));
        auto* out = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(w * h), 1, 128, 0, nullptr));
        size_t pic = size_t(w * h * 3 / 2);
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < n; k++) {
            std::memcpy(y, input.data() + pic * size_t(k), size_t(w * h));
            std::memcpy(uv, input.data() + pic * size_t(k) + size_t(w * h), size_t(w * h / 2));
            VIDENC2_FrameBufDesc in{};
            in.numPlanes = 2;
            in.planeDesc[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(y), 0, 0, {}, 0};
            in.planeDesc[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(uv), 0, 0, {}, 0};
            // The planes are packed without padding, so the pitch equals the width and each plane
            // is filled with one memcpy.
            in.imagePitch[0] = in.imagePitch[1] = w;
            in.imageRegion = in.activeFrameRegion = MFI_Rect{0, 0, w, h};
            in.chromaFormat = 9;
            VIDENC2_StreamBufDesc o{};
            o.numBufs = 1;
            o.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(out), 0, 0, {}, 0};
            o.descs[0].bufSize.bytes = w * h;
            VIDENC2_FrameInArgs a{12, k + 1, 0};
            VIDENC2_FrameOutArgs oa{};
            oa.size = sizeof oa;
            // A picture counts only if the call succeeds and yields bytes. They are appended at
            // once because the next picture is coded into the same output buffer.
            if (VIDENC2_process(enc, &in, &o, &a, &oa) == MFI_EOK && oa.bytesProduced > 0) {
                coded++;
                stream->insert(stream->end(), out, out + oa.bytesProduced);
            }
        }
        *secs = since(t0);
        VIDENC2_delete(enc);
        VKMM_OSAL_Free(y);
        VKMM_OSAL_Free(uv);
        VKMM_OSAL_Free(out);
        Engine_close(e);
    });
    return coded;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: mpeg4_bench STREAM.m4v WIDTH HEIGHT INPUT.nv12 IN_WIDTH IN_HEIGHT\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Units units = split_mpeg4(bytes);
    int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    std::ifstream g(argv[4], std::ios::binary);
    std::vector<uint8_t> input((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    int iw = std::atoi(argv[5]), ih = std::atoi(argv[6]);
    // A trailing partial picture is dropped: 100000 bytes at 176x144 make 2 pictures. The test on
    // both sizes avoids a division by zero, since atoi returns 0 for text that isn't a number.
    int pictures = iw > 0 && ih > 0 ? int(input.size() / size_t(iw * ih * 3 / 2)) : 0;
    // A file that can't be opened reads as empty, so a wrong path also ends up here.
    if (units.empty() || pictures == 0) {
        std::fprintf(stderr, "mpeg4_bench: %s has no pictures, or %s none of %dx%d\n", argv[1], argv[4], iw, ih);
        return 2;
    }
    // Each side once untimed, then five rounds in turn, the decodes first,
    // then the encodes; the engine's side runs on a board of its own each
    // time, whose start-up and codec creation are not counted.
    int nd = 0, ne = 0, nde = 0, nee = 0;
    std::vector<uint8_t> coded;
    sim::Compared dec, enc;
    sim::compare_rounds({[&] {
                             // Starts at 1 so that a decoder that can't be created gives 0 / 1 = 0
                             // frames per second, not a division by zero.
                             double te = 1;
                             ne = engine_decode(units, w, h, &te);
                             return ne / te;
                         },
                         [&] {
                             // This span covers opening and freeing the libavcodec context too, as
                             // both happen inside direct_decode.
                             auto t0 = std::chrono::steady_clock::now();
                             nd = direct_decode(units);
                             return nd / since(t0);
                         }},
                        &dec);
    sim::compare_rounds({[&] {
                             double tee = 1;
                             // Each round starts from an empty stream, so after the last one it
                             // holds a single round's output and the count decoded back can be
                             // compared with nee.
                             coded.clear();
                             nee = engine_encode(input, iw, ih, pictures, &tee, &coded);
                             return nee / tee;
                         },
                         [&] {
                             auto t0 = std::chrono::steady_clock::now();
                             nde = direct_encode(input, iw, ih, pictures);
                             return nde / since(t0);
                         }},
                        &enc);
    int back = decodable(coded);
    std::printf("medians of %d rounds in turn after an untimed round\n", sim::kBenchRounds);
    // The engine was listed first in each comparison, so side[0] is its figure and side[1]
    // libavcodec's; the text prints them the other way round.
    std::printf("decode %s %dx%d: libavcodec directly %d frames %s fps; engine, decoder and model %d frames %s fps; "
                "ratio %s\n",
                argv[1], w, h, nd, sim::figure_text("%.1f", dec.side[1]).c_str(), ne,
                sim::figure_text("%.1f", dec.side[0]).c_str(), sim::figure_text("%.2f", dec.ratio(0, 1)).c_str());
    std::printf("encode %s %dx%d: libavcodec directly %d pictures %s fps; engine, encoder and model %d pictures "
                "%s fps; ratio %s\n",
                argv[4], iw, ih, nde, sim::figure_text("%.1f", enc.side[1]).c_str(), nee,
                sim::figure_text("%.1f", enc.side[0]).c_str(), sim::figure_text("%.2f", enc.ratio(0, 1)).c_str());
    std::printf("the engine's stream: %zu bytes, %d pictures decoded back by libavcodec\n", coded.size(), back);
    // Success depends on the counts alone, not on speed: both decoders must output the same number
    // of frames, both encoders the same number of pictures, and libavcodec must decode back as
    // many as the engine coded. With 30 coded and 29 decoded back, the exit status is 1.
    return ne == nd && nee == nde && back == nee ? 0 : 1;
}
