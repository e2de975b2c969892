// The DSP audio components' stand-in: OpenMAX IL 1.1 components on host
// threads of the board. Port 0 takes the input, port 1 gives the output;
// state changes, flushes and port commands complete on the component's own
// thread with OMX_EventCmdComplete, and every callback comes from that one
// thread, one at a time, in order.
#include "halvo/halvo.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "OMX_Audio.h"
#include "board/outside_library.h"
#include "filters/tiled_memory.h"
#include "wince/platform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// The two version words that checked() accepts. The bytes read lowest first as major, minor,
// revision and step, so 0x00000101 is 1.1.0 and 0x00020101 is 1.1.2.
constexpr uint32_t kV110 = 0x00000101, kV112 = 0x00020101;

// ---- the codec libraries, opened on first use ---------------------------------------------
struct Av {
// Declares one null pointer per function, with the name and the exact type from the FFmpeg
// headers. decltype does not evaluate its operand, so this creates no link-time need for the
// libraries.
#define AV_FN(name) decltype(&::name) name = nullptr;
    AV_FN(avcodec_find_decoder_by_name) AV_FN(avcodec_find_encoder_by_name) AV_FN(avcodec_alloc_context3)
    AV_FN(avcodec_open2) AV_FN(avcodec_send_packet) AV_FN(avcodec_receive_frame) AV_FN(avcodec_send_frame)
    AV_FN(avcodec_receive_packet) AV_FN(avcodec_free_context) AV_FN(av_packet_alloc) AV_FN(av_packet_free)
    AV_FN(av_packet_unref) AV_FN(av_frame_alloc) AV_FN(av_frame_free) AV_FN(av_frame_get_buffer)
    AV_FN(av_mallocz) AV_FN(av_channel_layout_default) AV_FN(av_log_set_level)
#undef AV_FN
    bool ok = false;
};
// Loads on the first call and keeps the result for the life of the process, a failed one too: with
// a library missing, ok stays false and the load is not tried again. Callers that open a codec
// have to test ok before they use the pointers.
const Av& av() {
    static const Av a = [] {
        Av r;
        void* c = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libavcodec.so.59");
        void* u = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libavutil.so.57");
        if (!c || !u) {
            std::fprintf(stderr, "halvo: libavcodec for armhf is missing (tools/setup): %s\n", dlerror());
            return r;
        }
// The member's own name is the symbol looked up, so a function added to Av needs an AV_FN entry,
// an AV_SYM entry with the right library, and a place in the ok test below.
#define AV_SYM(lib, name) r.name = reinterpret_cast<decltype(r.name)>(dlsym(lib, #name));
        AV_SYM(c, avcodec_find_decoder_by_name) AV_SYM(c, avcodec_find_encoder_by_name)
        AV_SYM(c, avcodec_alloc_context3) AV_SYM(c, avcodec_open2) AV_SYM(c, avcodec_send_packet)
        AV_SYM(c, avcodec_receive_frame) AV_SYM(c, avcodec_send_frame) AV_SYM(c, avcodec_receive_packet)
        AV_SYM(c, avcodec_free_context) AV_SYM(c, av_packet_alloc) AV_SYM(c, av_packet_free)
        AV_SYM(c, av_packet_unref) AV_SYM(u, av_frame_alloc) AV_SYM(u, av_frame_free)
        AV_SYM(u, av_frame_get_buffer) AV_SYM(u, av_mallocz) AV_SYM(u, av_channel_layout_default)
        AV_SYM(u, av_log_set_level)
#undef AV_SYM
        // The codecs' own log lines are not the board's output.
        if (r.av_log_set_level) r.av_log_set_level(AV_LOG_QUIET);
        // av_log_set_level is left out on purpose of this test: it is called only if found, and
        // decoding works without it. The other pointers are called unchecked once ok is true.
        r.ok = r.avcodec_find_decoder_by_name && r.avcodec_find_encoder_by_name && r.avcodec_alloc_context3 &&
               r.avcodec_open2 && r.avcodec_send_packet && r.avcodec_receive_frame && r.avcodec_send_frame &&
               r.avcodec_receive_packet && r.avcodec_free_context && r.av_packet_alloc && r.av_packet_free &&
               r.av_packet_unref && r.av_frame_alloc && r.av_frame_free && r.av_frame_get_buffer && r.av_mallocz &&
               r.av_channel_layout_default;
        return r;
    }();
    return a;
}

// Entry points of the three speech libraries: narrowband both ways, wideband decoder, wideband
// encoder. A pointer stays null when its library or symbol is absent. open_codec tests the init
// pointer before calling it, and with no state made the other functions are not reached.
struct Amr {
    void* (*nb_dec_init)() = nullptr;
    void (*nb_dec_exit)(void*) = nullptr;
    void (*nb_decode)(void*, const unsigned char*, short*, int) = nullptr;
    void* (*nb_enc_init)(int) = nullptr;
    void (*nb_enc_exit)(void*) = nullptr;
    int (*nb_encode)(void*, int, const short*, unsigned char*, int) = nullptr;
    void* (*wb_dec_init)() = nullptr;
    void (*wb_dec_exit)(void*) = nullptr;
    void (*wb_decode)(void*, const unsigned char*, short*, int) = nullptr;
    void* (*wb_enc_init)() = nullptr;
    void (*wb_enc_exit)(void*) = nullptr;
    int (*wb_encode)(void*, int, const short*, unsigned char*, int) = nullptr;
};
// The three libraries load independently, so a missing wideband one leaves narrowband working.
// open_codec asks for this table before it looks at the kind, so an AAC component opens these
// libraries too.
const Amr& amr() {
    static const Amr a = [] {
        Amr r;
        void* nb = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libopencore-amrnb.so.0");
        void* wb = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libopencore-amrwb.so.0");
        void* we = sim::open_outside_library("/usr/lib/arm-linux-gnueabihf/libvo-amrwbenc.so.0");
        if (!nb || !wb || !we) std::fprintf(stderr, "halvo: the AMR libraries for armhf are missing (tools/setup)\n");
// The test of lib matters: on glibc a null handle is RTLD_DEFAULT, and dlsym would then search the
// whole process instead of failing. The macro brings its own semicolon, which lets the uses below
// stand side by side.
#define SYM(lib, field, name) \
    if (lib) r.field = reinterpret_cast<decltype(r.field)>(dlsym(lib, name));
        SYM(nb, nb_dec_init, "Decoder_Interface_init") SYM(nb, nb_dec_exit, "Decoder_Interface_exit")
        SYM(nb, nb_decode, "Decoder_Interface_Decode") SYM(nb, nb_enc_init, "Encoder_Interface_init")
        SYM(nb, nb_enc_exit, "Encoder_Interface_exit") SYM(nb, nb_encode, "Encoder_Interface_Encode")
        SYM(wb, wb_dec_init, "D_IF_init") SYM(wb, wb_dec_exit, "D_IF_exit") SYM(wb, wb_decode, "D_IF_decode")
        SYM(we, wb_enc_init, "E_IF_init") SYM(we, wb_enc_exit, "E_IF_exit") SYM(we, wb_encode, "E_IF_encode")
#undef SYM
        return r;
    }();
    return a;
}

// Payload bytes after the table-of-contents byte of a storage-format frame.
constexpr int kNbSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
// Both tables are indexed by the four-bit frame type. For example, narrowband type 7 has 244 bits,
// so 31 bytes, and wideband type 8 has 477 bits, so 60 bytes. Types with 0 here consist of the
// leading byte alone.
constexpr int kWbSizes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};

// ---- ADIF ------------------------------------------------------------------------------------
// An ADIF stream is one header and then raw data blocks back to back, each
// ending on a byte boundary and none with its length written down. The
// header gives what the decoder needs: the object type, the rate index and
// the channels of its (first) program.
struct AdifHeader {
    // consume_adif drops this many bytes from the front of its store, so what remains starts
    // exactly at the first raw data block.
    uint32_t length = 0;   // bytes, up to the first raw data block
    uint32_t object = 0, rateIndex = 0, channels = 0;
};

// 1: parsed, 0: more bytes needed, -1: not ADIF or unusable.
int parse_adif(const uint8_t* d, size_t n, AdifHeader* out) {
    // The header has variable length, so it is walked field by field from bit 0 each time. Running
    // out of data only sets a flag that is looked at near the end. The caller then repeats the
    // parse from the start with more bytes, and nothing is kept between attempts.
    size_t bit = 0;
    bool over = false;
    // Reads k bits, most significant first. With the byte 0x41 in front, get(4) gives 4 and the
    // next get(4) gives 1. At the end of the data it sets over and stops advancing, so later reads
    // fail in the same way and their values mean nothing.
    auto get = [&](int k) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i, ++bit) {
            if (bit / 8 >= n) {
                over = true;
                return v;
            }
            v = (v << 1) | ((d[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return v;
    };
    // The magic is compared only once four bytes are there. A shorter start passes this line, runs
    // out in the next read and ends as "more bytes needed", so a magic split over two input
    // buffers is still recognised.
    if (n >= 4 && memcmp(d, "ADIF", 4) != 0) return -1;
    get(32);
    // One presence bit, then 72 bits of identifier, skipped in three reads because get() returns
    // no more than 32 bits.
    if (get(1)) get(32), get(32), get(8);   // copyright_id
    get(1), get(1);                          // original_copy, home
    const uint32_t variable = get(1);        // bitstream_type
    get(23);                                 // bitrate
    // The field holds the number of programs less one, which gives 1 to 16.
    const uint32_t programs = get(4) + 1;
    for (uint32_t p = 0; p < programs && !over; ++p) {
        // Constant-rate streams alone carry this field. Reading it for a variable-rate stream
        // would shift each later field by 20 bits.
        if (!variable) get(20);   // adif_buffer_fullness
        get(4);                   // element_instance_tag
        // The stored profile counts from 0 while the object type of an AudioSpecificConfig counts
        // from 1: low complexity is 1 here and becomes 2.
        const uint32_t object = get(2) + 1, rate = get(4);
        // The order of these declarators is the order of the fields in the stream. Each
        // initialiser is finished before the next begins, so the reads must not be rearranged.
        const uint32_t front = get(4), side = get(4), back = get(4), lfe = get(2), assoc = get(3), cc = get(4);
        if (get(1)) get(4);   // mono_mixdown
        if (get(1)) get(4);   // stereo_mixdown
        if (get(1)) get(3);   // matrix_mixdown
        uint32_t channels = lfe;
        // Front, side and back elements have one bit for "channel pair" and a four-bit tag;
        // low-frequency elements were counted above as one channel each. A 5.1 layout with a
        // single and a pair in front, a pair behind and one low-frequency element gives 1 + 1 + 2
        // + 2 = 6.
        for (uint32_t e = 0; e < front + side + back; ++e) channels += get(1) ? 2 : 1, get(4);
        // Tags of the low-frequency and associated-data elements. They are of no use to the
        // decoder, but must be passed over to find the end of the header.
        for (uint32_t e = 0; e < lfe + assoc; ++e) get(4);
        for (uint32_t e = 0; e < cc; ++e) get(5);
        // Rounds up to a byte counted from the start of the magic: bit 130 becomes 136, and 136
        // stays 136. The comment's length byte comes next.
        bit = (bit + 7) / 8 * 8;   // byte_alignment
        const uint32_t comment = get(8);
        for (uint32_t i = 0; i < comment; ++i) get(8);
        // Later programs are still walked, since their size is part of the header's length, but
        // the first one alone sets up the decoder.
        if (p == 0) {
            out->object = object;
            out->rateIndex = rate;
            out->channels = channels;
        }
    }
    // Tested before the values are judged, so an incomplete header is never refused for fields
    // that were read past the end. Some members of out may already be written by now; the caller
    // ignores them when it gets 0.
    if (over) return 0;
    out->length = uint32_t((bit + 7) / 8);
    // A rate index without a rate, or a layout the decoder's channel
    // configurations cannot name, is not decoded.
    if (out->rateIndex > 11 || out->channels == 0 || out->channels == 7 || out->channels > 8) return -1;
    return 1;
}

// ---- the components -------------------------------------------------------------------------
enum class Kind { AacDec, AacEnc, NbDec, NbEnc, WbDec, WbEnc, EaacEnc, EaacPlusEnc };

// One component type. The coding on the input side also tells the direction, since encoder()
// simply asks whether it is PCM. The two counts become both the minimum and the starting number of
// buffers of their port.
struct KindRow {
    const char* name;
    Kind kind;
    OMX_AUDIO_CODINGTYPE in, out;
    uint32_t inSize, outSize, inCount, outCount;
};
// Buffer sizes: ten units per buffer (access units or 20 ms speech
// frames), the encoders' output with room for the frame-size trailer.
const KindRow kKinds[] = {
    {"OMX.VK.HALVO.AUDIO.AACHEAD", Kind::AacDec, OMX_AUDIO_CodingAAC, OMX_AUDIO_CodingPCM, 16384, 81920, 1, 1},
    {"OMX.VK.HALVO.AUDIO.AACHEAE", Kind::AacEnc, OMX_AUDIO_CodingPCM, OMX_AUDIO_CodingAAC, 40960, 16384, 1, 1},
    {"OMX.VK.HALVO.AUDIO.AMRNBSD", Kind::NbDec, OMX_AUDIO_CodingAMR, OMX_AUDIO_CodingPCM, 320, 3200, 1, 1},
    {"OMX.VK.HALVO.AUDIO.AMRNBSE", Kind::NbEnc, OMX_AUDIO_CodingPCM, OMX_AUDIO_CodingAMR, 3200, 320, 1, 1},
    {"OMX.VK.HALVO.AUDIO.AMRWBSD", Kind::WbDec, OMX_AUDIO_CodingAMR, OMX_AUDIO_CodingPCM, 640, 6400, 1, 1},
    {"OMX.VK.HALVO.AUDIO.AMRWBSE", Kind::WbEnc, OMX_AUDIO_CodingPCM, OMX_AUDIO_CodingAMR, 6400, 640, 1, 1},
    {"OMX.VK.MVX2.EAACE", Kind::EaacEnc, OMX_AUDIO_CodingPCM, OMX_AUDIO_CodingAAC, 81920, 16384, 1, 1},
    {"OMX.VK.MVX2.EAACPLUSE", Kind::EaacPlusEnc, OMX_AUDIO_CodingPCM, OMX_AUDIO_CodingAAC, 81920, 16384, 1, 1},
};

// A critical section may be entered again by the thread that holds it, and the code depends on
// that: add_buffer, FreeBuffer and queue_buffer call post() while they hold the component's lock,
// and post() takes it once more. A non-recursive mutex in its place would deadlock.
struct Lock {
    CRITICAL_SECTION cs;
    Lock() { InitializeCriticalSection(&cs); }
    ~Lock() { DeleteCriticalSection(&cs); }
};
// Holds the lock for one scope, so the many early returns in the entry points release it. A copied
// Guard would leave the section twice.
struct Guard {
    Lock& l;
    explicit Guard(Lock& x) : l(x) { EnterCriticalSection(&l.cs); }
    ~Guard() { LeaveCriticalSection(&l.cs); }
};

// The client holds the address of hdr and find() compares addresses, so a Buf must stay where it
// was allocated; lists hold pointers to it. For a buffer from UseBuffer own stays empty and the
// memory is the caller's.
struct Buf {
    OMX_BUFFERHEADERTYPE hdr{};
    uint32_t port = 0;
    std::vector<uint8_t> own;   // AllocateBuffer's memory
};

// Settings for components still to be created. Halvo_GetHandle copies them, so a later change does
// not reach a component that already exists.
Halvo_Hooks g_hooks{};
// A function-local static is built at first use, so the lock exists whenever it is asked for,
// whatever order other static objects are initialised in.
Lock& registry_lock() {
    static Lock l;
    return l;
}
// The components that have a handle out. Users hold registry_lock() while they read or change it.
std::vector<struct Comp*>& registry() {
    static std::vector<struct Comp*> r;
    return r;
}

// The structures begin with their size and version, so both are read as plain words. The size has
// to match exactly; a structure from a header with a different layout is turned away before
// anything is copied.
bool checked(const void* s, uint32_t size) {
    auto* p = static_cast<const uint32_t*>(s);
    return p && p[0] == size && (p[1] == kV110 || p[1] == kV112);
}

// One component instance. Entry points run on the client's threads, validate under m and leave the
// rest to the component's thread through post(). The codec members are used by that thread alone,
// until Halvo_FreeHandle closes them after the thread has ended.
struct Comp {
    // Its address is the handle the client holds, and of() finds the component by that address.
    OMX_COMPONENTTYPE handle{};
    KindRow row;
    Halvo_Hooks hooks;
    OMX_CALLBACKTYPE cb{};
    OMX_PTR app = nullptr;
    OMX_STATETYPE state = OMX_StateLoaded;
    // The target of a transition that waits for buffers to come or go; OMX_StateInvalid means that
    // none is waiting. pump() finishes it.
    OMX_STATETYPE pending = OMX_StateInvalid;
    OMX_PARAM_PORTDEFINITIONTYPE def[2]{};
    OMX_AUDIO_PARAM_PCMMODETYPE pcm[2]{};
    OMX_AUDIO_PARAM_AACPROFILETYPE aac[2]{};
    OMX_AUDIO_PARAM_AMRTYPE amrp[2]{};
    // Port commands accepted but not complete. pump() clears a flag, changes bEnabled and sends
    // the event once the port's buffers are all freed or all there.
    bool disabling[2] = {}, enabling[2] = {};
    // bufs owns each buffer of both ports. The two queues point to those the client has handed in
    // and not yet got back.
    std::vector<Buf*> bufs;
    std::deque<Buf*> inQ, outQ;
    // Limits the error that the hook asks for to one per component.
    bool errorSent = false;
    TiledMemoryClient* tm = nullptr;
    // Codec state.
    AVCodecContext* ctx = nullptr;
    // For decoding, the packet points at memory it does not own, so data and size are cleared
    // after use; for encoding it receives the encoder's output.
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    void* amrState = nullptr;
    // codecFailed keeps a failed opening from being repeated for each buffer. decoded turns true
    // with the first decoded frame, when the stream's real format has been written to the
    // parameters.
    bool codecFailed = false, decoded = false;
    // ADIF: the stream's bytes not yet decoded, and a second decoder that
    // only finds where the raw data blocks end (see decode_adif).
    std::vector<uint8_t> adif;
    bool adifStarted = false, adifRefused = false;
    AVCodecContext* measure = nullptr;
    AVFrame* measureFrame = nullptr;
    std::vector<uint8_t> pcmOut;      // decoded PCM not yet delivered
    std::vector<int16_t> pcmIn;       // PCM not yet encoded
    std::vector<std::vector<uint8_t>> units;   // encoded units not yet delivered
    // Time stamp put on output buffers. It is taken from an input buffer only when no finished
    // output is waiting, so older output keeps the time of the input it came from.
    OMX_TICKS stamp = 0;
    // The end of the input has been seen but not yet passed on; deliver() clears it when it flags
    // the last output buffer.
    bool eos = false;
    // The thread.
    Lock m;
    // Commands and handed-in buffers share this one queue, so they take effect in the order the
    // client sent them.
    std::deque<std::function<void()>> work;
    HANDLE ev = nullptr, thread = nullptr;
    bool quit = false;

    bool encoder() const { return row.in == OMX_AUDIO_CodingPCM; }
    bool eaac() const { return row.kind == Kind::EaacEnc || row.kind == Kind::EaacPlusEnc; }

    // The work is queued before the event is set, so the woken thread finds it. thread_main calls
    // pump() after each item, and for that reason even an empty function is worth posting: it
    // makes pump() look at the buffer counts again.
    void post(std::function<void()> f) {
        {
            Guard lk(m);
            work.push_back(std::move(f));
        }
        SetEvent(ev);
    }
    // Called from work items and pump(), which run without m held, so a client's handler may call
    // back into the component or wait for another thread that does.
    void event(OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2) { cb.EventHandler(&handle, app, e, d1, d2, nullptr); }
    uint32_t count(uint32_t port) const {
        uint32_t n = 0;
        for (Buf* b : bufs) n += b->port == port;
        return n;
    }
    bool populated(uint32_t port) const { return count(port) >= def[port].nBufferCountActual; }
    // Hands back the queued buffers of one port unprocessed. Each is taken off the queue before
    // its callback, because the client may free it there. One handed in again arrives through
    // post(), so it cannot come back into this loop.
    void return_buffers(uint32_t port) {
        std::deque<Buf*>& q = port == 0 ? inQ : outQ;
        while (!q.empty()) {
            Buf* b = q.front();
            q.pop_front();
            if (port == 0) {
                cb.EmptyBufferDone(&handle, app, &b->hdr);
            } else {
                b->hdr.nFilledLen = 0;
                cb.FillBufferDone(&handle, app, &b->hdr);
            }
        }
        // Data that went with the returned buffers is dropped too: on the input side samples short
        // of a full frame and a pending end of stream, on the output side finished PCM and units.
        // Otherwise old sound would come out after a flush.
        if (port == 0) pcmIn.clear(), eos = false;
        if (port == 1) pcmOut.clear(), units.clear();
    }
    // The state is stored before the event goes out, so a handler that asks GetState already sees
    // the new one. With neverCompleteState the state does change and just the event is withheld,
    // which lets a client's timeout be exercised.
    void reach(OMX_STATETYPE s) {
        state = s;
        pending = OMX_StateInvalid;
        if (s == OMX_StateLoaded) close_codec();
        if (!hooks.neverCompleteState) event(OMX_EventCmdComplete, OMX_CommandStateSet, s);
    }
    // Runs after each work item. It first completes transitions and port commands whose buffer
    // condition now holds, then moves data if the component is executing with both ports enabled.
    // Nothing here waits: a condition not met is simply looked at again after the next item.
    void pump() {
        if (pending == OMX_StateIdle && state == OMX_StateLoaded) {
            // A disabled port needs no buffers, so it must not hold up the step to Idle.
            if ((!def[0].bEnabled || populated(0)) && (!def[1].bEnabled || populated(1))) reach(OMX_StateIdle);
        } else if (pending == OMX_StateLoaded && state == OMX_StateIdle) {
            if (bufs.empty()) reach(OMX_StateLoaded);
        }
        for (uint32_t p = 0; p < 2; ++p) {
            // The port still counts as enabled until its last buffer has been freed; only then do
            // bEnabled change and the event go out.
            if (disabling[p] && count(p) == 0) {
                disabling[p] = false;
                def[p].bEnabled = OMX_FALSE;
                event(OMX_EventCmdComplete, OMX_CommandPortDisable, p);
            }
            // In Loaded no buffers can be expected yet, so enabling completes at once. In other
            // states it waits until the port has its full number.
            if (enabling[p] && (state == OMX_StateLoaded || populated(p))) {
                enabling[p] = false;
                def[p].bEnabled = OMX_TRUE;
                event(OMX_EventCmdComplete, OMX_CommandPortEnable, p);
            }
        }
        if (state != OMX_StateExecuting || !def[0].bEnabled || !def[1].bEnabled) return;
        // Input is consumed even when no output buffer is waiting; the results gather in pcmOut or
        // units until deliver() finds room for them.
        while (!inQ.empty()) {
            Buf* in = inQ.front();
            inQ.pop_front();
            if (hooks.errorEvent && !errorSent) {
                errorSent = true;
                event(OMX_EventError, hooks.errorEvent, 0);
            }
            if (pcmOut.empty() && units.empty()) stamp = in->hdr.nTimeStamp;
            // consume() copies or decodes what it needs before EmptyBufferDone, since the client
            // may overwrite the buffer from that callback on. An end flag is handled in between,
            // after the buffer's own data, so that data is still part of the stream.
            consume(in->hdr);
            if (in->hdr.nFlags & OMX_BUFFERFLAG_EOS) {
                eos = true;
                finish();
            }
            in->hdr.nFilledLen = 0;
            cb.EmptyBufferDone(&handle, app, &in->hdr);
        }
        deliver();
    }

    // ---- codec work ---------------------------------------------------------------------
    void close_codec() {
        // Each pointer is tested first, so a component that never opened a codec does not load the
        // libraries just to close it. The FFmpeg calls take the address and null the pointer,
        // which open_codec relies on when it decides whether a codec is open.
        if (measure) av().avcodec_free_context(&measure);
        if (measureFrame) av().av_frame_free(&measureFrame);
        adif.clear();
        adifStarted = adifRefused = false;
        if (ctx) av().avcodec_free_context(&ctx);
        if (pkt) av().av_packet_free(&pkt);
        if (frame) av().av_frame_free(&frame);
        if (amrState) {
            const Amr& a = amr();
            // Each library frees its own kind of state, so the kind chooses the function. These
            // take the pointer by value, hence the reset by hand below.
            switch (row.kind) {
                case Kind::NbDec: a.nb_dec_exit(amrState); break;
                case Kind::NbEnc: a.nb_enc_exit(amrState); break;
                case Kind::WbDec: a.wb_dec_exit(amrState); break;
                case Kind::WbEnc: a.wb_enc_exit(amrState); break;
                default: break;
            }
            amrState = nullptr;
        }
        // After a return to Loaded the client may have changed the parameters, so the next buffer
        // may try to open a codec again.
        codecFailed = false;
    }
    uint32_t channels() const { return encoder() ? pcm[0].nChannels : aac[0].nChannels; }
    // The AAC stream's rate index, or -1.
    static int rate_index(uint32_t rate) {
        // The position in this table is the sampling frequency index of MPEG-4 audio: 44100 gives
        // 4 and 48000 gives 3. Only exact rates match.
        static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                          16000, 12000, 11025, 8000,  7350};
        for (int i = 0; i < 13; ++i)
            if (kRates[i] == rate) return i;
        return -1;
    }
    // Called for each input buffer and at the end of the stream; once a codec is open it returns
    // at once. Opening this late means that the parameters the client set in the meantime are the
    // ones used.
    bool open_codec() {
        if (ctx || amrState) return true;
        if (codecFailed) return false;
        // Set before the attempt and cleared at the bottom, so the early returns need not record
        // the failure themselves. With a library missing, later buffers are then turned away by
        // the test above.
        codecFailed = true;
        const Amr& a = amr();
        switch (row.kind) {
            case Kind::NbDec:
                if (a.nb_dec_init) amrState = a.nb_dec_init();
                break;
            case Kind::NbEnc:
                // The narrowband encoder takes discontinuous transmission once, here. The wideband
                // one takes it with each frame, in encode_amr.
                if (a.nb_enc_init) amrState = a.nb_enc_init(amrp[1].eAMRDTXMode ? 1 : 0);
                break;
            case Kind::WbDec:
                if (a.wb_dec_init) amrState = a.wb_dec_init();
                break;
            case Kind::WbEnc:
                if (a.wb_enc_init) amrState = a.wb_enc_init();
                break;
            default: {
                const Av& A = av();
                if (!A.ok) return false;
                const bool dec = row.kind == Kind::AacDec;
                // The decoder is named explicitly because take_frames depends on its output
                // format: planar 32-bit integers. The default AAC decoder gives floats, which
                // would be misread there.
                const AVCodec* codec = dec ? A.avcodec_find_decoder_by_name("aac_fixed")
                                           : A.avcodec_find_encoder_by_name("aac");
                if (!codec) return false;
                ctx = A.avcodec_alloc_context3(codec);
                pkt = A.av_packet_alloc();
                frame = A.av_frame_alloc();
                if (!ctx || !pkt || !frame) return false;
                if (dec) {
                    // Raw access units carry no description of themselves, so the configuration
                    // must be supplied. ADTS frames have their own headers and need none.
                    if (aac[0].eAACStreamFormat == OMX_AUDIO_AACStreamFormatRAW) {
                        // The decoder gets the stream's configuration: plain
                        // AAC of the port's rate and channels.
                        const int ri = rate_index(aac[0].nSampleRate);
                        if (ri < 0) return false;
                        // The HE profiles and an unset profile become 2, low complexity; another
                        // value is used as the object type directly.
                        const uint32_t obj = aac[0].eAACProfile == OMX_AUDIO_AACObjectHE ||
                                                     aac[0].eAACProfile == OMX_AUDIO_AACObjectHE_PS
                                                 ? 2
                                                 : uint32_t(aac[0].eAACProfile ? aac[0].eAACProfile : 2);
                        // Five bits of object type, four of rate index, four of channel
                        // configuration and three zero bits. Low complexity at 44100 in stereo is
                        // 0x1000 | 0x200 | 0x10 = 0x1210, stored as the bytes 0x12 and 0x10.
                        const uint16_t asc = uint16_t((obj << 11) | (uint32_t(ri) << 7) | ((aac[0].nChannels & 15) << 3));
                        // The context frees extradata itself with FFmpeg's allocator, so it must
                        // come from av_mallocz. The zeroed padding is required because the bit
                        // reader may look past the end.
                        ctx->extradata = static_cast<uint8_t*>(A.av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
                        ctx->extradata[0] = uint8_t(asc >> 8);
                        ctx->extradata[1] = uint8_t(asc);
                        ctx->extradata_size = 2;
                    }
                } else {
                    uint32_t rate = pcm[0].nSamplingRate;
                    if (eaac()) rate /= 2;   // the core layer of HE-AAC runs at half the rate
                    ctx->sample_rate = int(rate);
                    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
                    A.av_channel_layout_default(&ctx->ch_layout, int(pcm[0].nChannels ? pcm[0].nChannels : 1));
                    ctx->bit_rate = aac[1].nBitRate ? aac[1].nBitRate : 128000;
                    ctx->profile = FF_PROFILE_AAC_LOW;
                }
                // Freeing the context nulls ctx. If it were left, the next call would take the
                // unopened context for a working one.
                if (A.avcodec_open2(ctx, codec, nullptr) < 0) {
                    A.avcodec_free_context(&ctx);
                    return false;
                }
            }
        }
        if (!ctx && !amrState) return false;
        codecFailed = false;
        return true;
    }
    // pcmOut is counted in bytes, n in samples: a narrowband frame of 160 samples adds 320 bytes,
    // in the host's byte order.
    void append_pcm16(const int16_t* s, size_t n) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(s);
        pcmOut.insert(pcmOut.end(), b, b + n * 2);
    }
    // Takes frames until the decoder has no more to give, as one packet may yield several. The
    // decoder keeps each channel in its own plane and the port delivers them interleaved: in
    // stereo, sample 3 of channel 1 goes to position 3 * 2 + 1 = 7.
    void take_frames() {
        const Av& A = av();
        while (A.avcodec_receive_frame(ctx, frame) == 0) {
            const int ch = frame->ch_layout.nb_channels;
            std::vector<int16_t> out(size_t(frame->nb_samples) * size_t(ch));
            for (int i = 0; i < frame->nb_samples; ++i)
                for (int c = 0; c < ch; ++c) {
                    const int32_t v = reinterpret_cast<const int32_t*>(frame->extended_data[c])[i];
                    out[size_t(i) * size_t(ch) + size_t(c)] = int16_t(v >> 16);   // the low half dropped
                }
            append_pcm16(out.data(), out.size());
            // The first frame shows what the stream really is, which may differ from what the
            // client set. The values are written to both ports' parameters for GetParameter to
            // read; no event announces them.
            if (!decoded) {
                decoded = true;
                // FFmpeg numbers the profiles one below the object type: low complexity is 1 there
                // and 2 here. A negative value means unknown and is reported as 2.
                aac[0].eAACProfile = OMX_AUDIO_AACPROFILETYPE(ctx->profile >= 0 ? ctx->profile + 1 : 2);
                if (ctx->sample_rate > 0) aac[0].nSampleRate = uint32_t(ctx->sample_rate);
                if (ch > 0) aac[0].nChannels = uint32_t(ch);
                pcm[1].nChannels = uint32_t(ch);
                pcm[1].nSamplingRate = uint32_t(ctx->sample_rate);
            }
        }
    }
    // Each packet is copied as a unit of its own. The boundaries must survive, because deliver()
    // puts whole units into a buffer and, for AAC, writes their sizes.
    void take_packets() {
        const Av& A = av();
        while (A.avcodec_receive_packet(ctx, pkt) == 0) {
            units.emplace_back(pkt->data, pkt->data + pkt->size);
            A.av_packet_unref(pkt);
        }
    }
    // Encodes pcmIn frame by frame. Without flush, samples short of a frame stay for the next
    // input buffer; with flush the last frame is filled up with silence and the encoder is
    // drained.
    void encode_aac(bool flush) {
        const Av& A = av();
        const int ch = int(pcm[0].nChannels ? pcm[0].nChannels : 1);
        const int n = ctx->frame_size ? ctx->frame_size : 1024;
        // Interleaved samples for one encoder frame. With 1024 per channel, stereo needs 2048, or
        // 4096 for the two accelerator encoders, whose input has twice the encoder's rate.
        const size_t need = size_t(n) * size_t(ch) * (eaac() ? 2 : 1);
        while (pcmIn.size() >= need || (flush && !pcmIn.empty())) {
            // Zero-filled at full length, so a short last chunk is padded by this alone.
            std::vector<int16_t> chunk(need, 0);
            const size_t take = std::min(need, pcmIn.size());
            std::copy(pcmIn.begin(), pcmIn.begin() + long(take), chunk.begin());
            pcmIn.erase(pcmIn.begin(), pcmIn.begin() + long(take));
            frame->nb_samples = n;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = ctx->sample_rate;
            A.av_channel_layout_default(&frame->ch_layout, ch);
            if (A.av_frame_get_buffer(frame, 0) < 0) return;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < ch; ++c) {
                    float v;
                    if (eaac()) {
                        // Two input samples to one: the average of each pair.
                        const int32_t a = chunk[size_t(2 * i) * size_t(ch) + size_t(c)];
                        const int32_t b = chunk[size_t(2 * i + 1) * size_t(ch) + size_t(c)];
                        // Dividing the sum by 65536 averages the pair and scales full range to 1.0
                        // in one step: 16384 and 16384 give 0.5. The operands are 32 bits wide, so
                        // the sum of two 16-bit samples cannot overflow.
                        v = float(a + b) / 65536.0f;
                    } else {
                        v = float(chunk[size_t(i) * size_t(ch) + size_t(c)]) / 32768.0f;
                    }
                    reinterpret_cast<float*>(frame->extended_data[c])[i] = v;
                }
            // Packets are collected after each frame, because the encoder can refuse further input
            // while its output is not taken.
            A.avcodec_send_frame(ctx, frame);
            take_packets();
            av_frame_unref_local();
        }
        // A null frame tells the encoder that the input has ended, and it gives out the packets it
        // was still holding back.
        if (flush) {
            A.avcodec_send_frame(ctx, nullptr);
            take_packets();
        }
    }
    // Replaces the whole frame, since av_frame_unref is not among the functions that Av looks up.
    void av_frame_unref_local() {
        // av_frame_get_buffer needs a fresh frame each time.
        const Av& A = av();
        A.av_frame_free(&frame);
        frame = A.av_frame_alloc();
    }
    // ---- ADIF: the decoder is opened when the header is complete; blocks
    // go to it only once they are known to be whole. -----------------------------------
    bool open_aac_decoder(AVCodecContext** c, uint16_t asc) {
        // Opens a low-level AAC decoder from a two-byte configuration, for the decoding and the
        // measuring context alike. If the opening itself fails, *c is null again; after an earlier
        // failure the context may remain in *c, and close_codec frees it.
        const Av& A = av();
        const AVCodec* codec = A.ok ? A.avcodec_find_decoder_by_name("aac_fixed") : nullptr;
        if (!codec || !(*c = A.avcodec_alloc_context3(codec))) return false;
        (*c)->extradata = static_cast<uint8_t*>(A.av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!(*c)->extradata) return false;
        (*c)->extradata[0] = uint8_t(asc >> 8);
        (*c)->extradata[1] = uint8_t(asc);
        (*c)->extradata_size = 2;
        if (A.avcodec_open2(*c, codec, nullptr) < 0) {
            A.avcodec_free_context(c);
            return false;
        }
        return true;
    }
    // Gathers the stream until the header is complete, then opens two decoders with the same
    // configuration and cuts the header off. From then on adif holds undecoded raw data blocks
    // only. A refused stream stays refused, its input ignored, until close_codec runs.
    void consume_adif(const uint8_t* d, uint32_t n) {
        if (adifRefused) return;
        // The bytes are copied because the input buffer goes back to the client right after, while
        // a header or block may continue in the next one.
        adif.insert(adif.end(), d, d + n);
        if (!adifStarted) {
            AdifHeader hd;
            const int r = parse_adif(adif.data(), adif.size(), &hd);
            if (r == 0) return;
            const Av& A = av();
            // The configuration the header describes: its object type, rate
            // and the channel configuration of its channel count.
            const uint32_t config = hd.channels == 8 ? 7 : hd.channels;
            // The same layout as in open_codec. Low complexity at 48000 with eight channels uses
            // configuration 7: 0x1000 | 0x180 | 0x38 = 0x11B8.
            const uint16_t asc = uint16_t((hd.object << 11) | (hd.rateIndex << 7) | (config << 3));
            // The steps stop at the first failure. What was made before it is left in the members,
            // and close_codec releases it.
            if (r < 0 || !open_aac_decoder(&ctx, asc) || !open_aac_decoder(&measure, asc) ||
                !(pkt = A.av_packet_alloc()) || !(frame = A.av_frame_alloc()) || !(measureFrame = A.av_frame_alloc())) {
                adifRefused = true;
                adif.clear();
                return;
            }
            adif.erase(adif.begin(), adif.begin() + long(hd.length));
            adifStarted = true;
        }
        decode_adif(false);
        if (hooks.forceProfile && decoded) aac[0].eAACProfile = OMX_AUDIO_AACPROFILETYPE(hooks.forceProfile);
    }
    // The bytes at the front of `adif` that hold whole raw data blocks. The
    // measuring decoder is given everything; each frame it gives reports the
    // bytes that were left when its block began, so a block ends where the
    // next began. A block cut short by the end of the data never decodes (no
    // end element can come out of the zero padding behind it): it is the
    // one that fails, and it and the block before it (whose end is not
    // known then) wait for more data.
    size_t whole_adif_blocks() {
        const Av& A = av();
        // The decoder may read past the end of its input, so it gets a copy followed by zeroed
        // padding.
        std::vector<uint8_t> b(adif);
        b.resize(adif.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = b.data();
        pkt->size = int(adif.size());
        const int sent = A.avcodec_send_packet(measure, pkt);
        // pkt is shared with decode_adif and points into the local copy, so it is cleared before
        // that copy goes away.
        pkt->data = nullptr;
        pkt->size = 0;
        if (sent < 0) return 0;
        std::vector<int> left;
        int r;
        while ((r = A.avcodec_receive_frame(measure, measureFrame)) == 0) left.push_back(measureFrame->pkt_size);
        // Being asked for more input is the normal end and means that the last block decoded
        // whole. Any other result marks a block that failed; the loop below then drains the
        // decoder so that it accepts the next packet.
        const bool failed = r != AVERROR(EAGAIN);
        while (r != AVERROR(EAGAIN) && r != AVERROR_EOF) r = A.avcodec_receive_frame(measure, measureFrame);
        if (!failed) return adif.size();
        // Two frames are needed to know where one block ends. The first must also report the full
        // size, or the remaining counts cannot be used as positions.
        if (left.size() < 2 || left[0] != int(adif.size())) return 0;
        // With 1000 bytes and counts of 1000, 640 and 300, followed by a failure, the result is
        // 700: the first two blocks are whole, and the third starts where 300 bytes are left.
        return size_t(left[0] - left.back());
    }
    // Without all, it measures, decodes what is whole and repeats until nothing more is known to
    // be complete; each round removes bytes, so it ends. With all, at the end of the stream, the
    // rest goes to the decoder in one packet without measuring.
    void decode_adif(bool all) {
        const Av& A = av();
        while (!adif.empty()) {
            const size_t take = all ? adif.size() : whole_adif_blocks();
            if (take == 0) return;
            std::vector<uint8_t> b(adif.begin(), adif.begin() + long(take));
            b.resize(take + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            pkt->data = b.data();
            pkt->size = int(take);
            A.avcodec_send_packet(ctx, pkt);
            take_frames();
            pkt->data = nullptr;
            pkt->size = 0;
            adif.erase(adif.begin(), adif.begin() + long(take));
            if (all) return;
        }
    }
    void consume(OMX_BUFFERHEADERTYPE& h) {
        // An empty buffer is normal, for instance one that only brings the end flag. pump() still
        // returns it and acts on its flags.
        if (h.nFilledLen == 0 || !h.pBuffer) return;
        // The offset is checked first so that the subtraction cannot wrap; adding offset and
        // length could. With 320 allocated and offset 300, a length of 30 is refused because only
        // 20 bytes are left.
        if (h.nOffset > h.nAllocLen || h.nFilledLen > h.nAllocLen - h.nOffset) return;   // refused: nothing read
        // An ADIF stream describes itself, so its decoder is opened from the header and open_codec
        // must not build one from the port's parameters.
        if (row.kind == Kind::AacDec && aac[0].eAACStreamFormat == OMX_AUDIO_AACStreamFormatADIF) {
            consume_adif(h.pBuffer + h.nOffset, h.nFilledLen);
            return;
        }
        if (!open_codec()) return;
        const uint8_t* d = h.pBuffer + h.nOffset;
        uint32_t n = h.nFilledLen;
        const Amr& a = amr();
        switch (row.kind) {
            case Kind::AacDec: {
                const Av& A = av();
                // The packet borrows the client's memory for this one buffer and is cleared
                // afterwards, before the buffer goes back.
                pkt->data = const_cast<uint8_t*>(d);
                pkt->size = int(n);
                A.avcodec_send_packet(ctx, pkt);
                take_frames();
                pkt->data = nullptr;
                pkt->size = 0;
                if (hooks.forceProfile) aac[0].eAACProfile = OMX_AUDIO_AACPROFILETYPE(hooks.forceProfile);
                break;
            }
            case Kind::NbDec:
            case Kind::WbDec: {
                const bool wb = row.kind == Kind::WbDec;
                const char* magic = wb ? "#!AMR-WB\n" : "#!AMR\n";
                const uint32_t ml = uint32_t(strlen(magic));
                // The file magic may stand at the front of a buffer when the client passes a file
                // through as it is. It is compared for each buffer and skipped if present.
                if (n >= ml && memcmp(d, magic, ml) == 0) d += ml, n -= ml;
                while (n > 0) {
                    // The frame type sits in bits 3 to 6 of the leading byte: 0x3C gives 7, a
                    // narrowband frame of 1 + 31 = 32 bytes, so ten fit the default buffer of 320.
                    // The size is at least 1, so the loop advances.
                    const int ft = (d[0] >> 3) & 15;
                    const uint32_t size = 1 + uint32_t(wb ? kWbSizes[ft] : kNbSizes[ft]);
                    // A frame cut off by the end of the buffer is dropped, not carried over to the
                    // next one; clients have to pass whole frames.
                    if (size > n) break;
                    // 20 ms at 16 kHz is 320 samples; narrowband uses the first 160.
                    int16_t out[320];
                    if (wb) a.wb_decode(amrState, d, out, 0);
                    else a.nb_decode(amrState, d, out, 0);
                    append_pcm16(out, wb ? 320 : 160);
                    d += size;
                    n -= size;
                }
                break;
            }
            default: {
                // The length is in bytes and the queue in 16-bit samples, so n is halved and an
                // odd last byte is left out.
                const int16_t* s = reinterpret_cast<const int16_t*>(d);
                pcmIn.insert(pcmIn.end(), s, s + n / 2);
                if (row.kind == Kind::NbEnc || row.kind == Kind::WbEnc) encode_amr();
                else encode_aac(false);
            }
        }
    }
    void encode_amr() {
        const bool wb = row.kind == Kind::WbEnc;
        const Amr& a = amr();
        const size_t fs = wb ? 320 : 160;
        while (pcmIn.size() >= fs) {
            uint8_t out[64];
            const uint32_t band = amrp[1].eAMRBandMode;
            // Band mode values 1 to 8 stand for the narrowband modes 0 to 7, and 9 to 17 for the
            // wideband modes 0 to 8. A value of the wrong band or out of range selects the highest
            // rate: 17 gives 8, and so does 3 on a wideband encoder.
            int mode = wb ? (band >= 9 && band <= 17 ? int(band - 9) : 8) : (band >= 1 && band <= 8 ? int(band - 1) : 7);
            const int len = wb ? a.wb_encode(amrState, mode, pcmIn.data(), out, amrp[1].eAMRDTXMode ? 1 : 0)
                               : a.nb_encode(amrState, mode, pcmIn.data(), out, 0);
            // Removed only after the call, which reads straight from the front of pcmIn.
            pcmIn.erase(pcmIn.begin(), pcmIn.begin() + long(fs));
            if (len > 0) units.emplace_back(out, out + len);
        }
    }
    // Called once the buffer with the end flag has been consumed. It turns remainders into output,
    // so that deliver() can put the flag on the last of it.
    void finish() {
        if (row.kind == Kind::AacDec && adifStarted) decode_adif(true);   // the last block, whole or not
        if (!encoder() || !open_codec()) return;
        if (row.kind == Kind::NbEnc || row.kind == Kind::WbEnc) {
            const size_t fs = row.kind == Kind::WbEnc ? 320 : 160;
            // consume() leaves less than one frame behind, so this only lengthens the data with
            // silence. With nothing left, no silent frame is added.
            if (!pcmIn.empty()) pcmIn.resize(fs, 0);
            encode_amr();
        } else {
            encode_aac(true);
        }
    }
    // Fills the waiting output buffers from what is ready.
    void deliver() {
        // A buffer for which there is nothing stays at the front of the queue, and its header is
        // filled in afresh next time. If the end of the stream is pending, a buffer goes out even
        // without data, so the client still gets the flag.
        while (!outQ.empty()) {
            Buf* out = outQ.front();
            OMX_BUFFERHEADERTYPE& h = out->hdr;
            h.nOffset = 0;
            h.nFilledLen = 0;
            h.nFlags = 0;
            h.nTimeStamp = stamp;
            if (!encoder()) {
                if (pcmOut.empty() && !eos) return;
                const uint32_t n = uint32_t(std::min<size_t>(pcmOut.size(), h.nAllocLen));
                memcpy(h.pBuffer, pcmOut.data(), n);
                pcmOut.erase(pcmOut.begin(), pcmOut.begin() + n);
                h.nFilledLen = n;
                // The flag belongs on the buffer that empties the store. With 100000 bytes left
                // and buffers of 81920, the first goes out full without it, and the second has
                // 18080 bytes and the flag. Clearing eos makes sure it is sent once.
                if (eos && pcmOut.empty()) h.nFlags |= OMX_BUFFERFLAG_EOS, eos = false;
            } else if (row.kind == Kind::NbEnc || row.kind == Kind::WbEnc) {
                if (units.empty() && !eos) return;
                size_t k = 0;
                // Whole units only, and ten at most; one that does not fit waits for the next
                // buffer.
                while (k < units.size() && k < 10 && h.nFilledLen + units[k].size() <= h.nAllocLen) {
                    memcpy(h.pBuffer + h.nFilledLen, units[k].data(), units[k].size());
                    h.nFilledLen += uint32_t(units[k].size());
                    ++k;
                }
                units.erase(units.begin(), units.begin() + long(k));
                if (eos && units.empty()) h.nFlags |= OMX_BUFFERFLAG_EOS, eos = false;
            } else {
                // AAC: up to ten access units, then the trailer (one offset
                // byte 0 and ten 32-bit sizes) behind the payload.
                if (units.empty() && !eos) return;
                constexpr uint32_t kTrailer = 1 + 40;
                uint32_t sizes[10] = {};
                size_t k = 0;
                // Room for the 41 bytes of the trailer is kept free with each unit, since
                // nFilledLen counts only the payload. Units of 300 and 280 bytes give nFilledLen
                // 580, a zero byte at 580, and from 581 on the sizes 300, 280 and eight zeros.
                while (k < units.size() && k < 10 && h.nFilledLen + units[k].size() + kTrailer <= h.nAllocLen) {
                    memcpy(h.pBuffer + h.nFilledLen, units[k].data(), units[k].size());
                    sizes[k] = uint32_t(units[k].size());
                    h.nFilledLen += sizes[k];
                    ++k;
                }
                units.erase(units.begin(), units.begin() + long(k));
                h.pBuffer[h.nFilledLen] = 0;
                // Copied bytewise, because the position behind the payload is usually not aligned
                // for 32-bit values.
                memcpy(h.pBuffer + h.nFilledLen + 1, sizes, sizeof sizes);
                if (eos && units.empty()) h.nFlags |= OMX_BUFFERFLAG_EOS, eos = false;
            }
            // Off the queue before the callback, as in return_buffers, because the client may free
            // the buffer there.
            outQ.pop_front();
            cb.FillBufferDone(&handle, app, &h);
        }
    }

    void command(OMX_COMMANDTYPE c, OMX_U32 p) {
        switch (c) {
            case OMX_CommandStateSet: {
                const OMX_STATETYPE to = OMX_STATETYPE(p);
                if (to == state) {
                    event(OMX_EventError, OMX_ErrorSameState, 0);
                    return;
                }
                // The allowed steps. Loaded leads to Idle alone, so a client cannot go straight to
                // Executing, and must pass through Idle again on the way back.
                const bool ok = (state == OMX_StateLoaded && to == OMX_StateIdle) ||
                                (state == OMX_StateIdle && (to == OMX_StateLoaded || to == OMX_StateExecuting ||
                                                            to == OMX_StatePause)) ||
                                (state == OMX_StateExecuting && (to == OMX_StateIdle || to == OMX_StatePause)) ||
                                (state == OMX_StatePause && (to == OMX_StateIdle || to == OMX_StateExecuting));
                if (!ok) {
                    // A refused request also gives up a transition that was still waiting for
                    // buffers.
                    pending = OMX_StateInvalid;
                    event(OMX_EventError, OMX_ErrorIncorrectStateTransition, 0);
                    return;
                }
                // On leaving Executing or Pause the client gets all queued buffers back before it
                // hears that Idle is reached.
                if (to == OMX_StateIdle && state != OMX_StateLoaded) {
                    return_buffers(0);
                    return_buffers(1);
                }
                if (to == OMX_StateIdle && state == OMX_StateLoaded) return;   // pending since SendCommand
                // Completes later, when pump() finds that the client has freed the last buffer.
                if (to == OMX_StateLoaded) {
                    pending = to;
                    return;
                }
                reach(to);
                return;
            }
            case OMX_CommandFlush:
                // OMX_ALL is handled as two flushes: each port returns its buffers and then sends
                // its own event, port 0 first.
                for (uint32_t q = 0; q < 2; ++q)
                    if (p == q || p == OMX_ALL) {
                        return_buffers(q);
                        event(OMX_EventCmdComplete, OMX_CommandFlush, q);
                    }
                return;
            case OMX_CommandPortDisable:
                for (uint32_t q = 0; q < 2; ++q)
                    if (p == q || p == OMX_ALL) {
                        // The client has to get its buffers back before it can free them, and the
                        // command completes only when they are freed.
                        return_buffers(q);
                        disabling[q] = true;
                    }
                return;
            case OMX_CommandPortEnable:
                // SendCommand has already set the flag for a single port; for OMX_ALL it is set
                // here.
                for (uint32_t q = 0; q < 2; ++q)
                    if (p == q || p == OMX_ALL) enabling[q] = true;
                return;
            default: return;
        }
    }
};

// Looks a handle up by address without reading through it, so an unknown or already freed handle
// gives null. The lock is released on return, so a client must not free a component while another
// call on it is running.
Comp* of(OMX_HANDLETYPE h) {
    if (!h) return nullptr;
    Guard lk(registry_lock());
    for (Comp* c : registry())
        if (&c->handle == h) return c;
    return nullptr;
}

// The event resets itself and several SetEvent calls may merge into one wake-up, so the inner loop
// works until the queue is empty. Each item runs outside the lock, which keeps the entry points
// usable during decoding and callbacks.
DWORD thread_main(Comp* c) {
    for (;;) {
        WaitForSingleObject(c->ev, INFINITE);
        for (;;) {
            std::function<void()> f;
            {
                Guard lk(c->m);
                // Checked before each item: once quit is set, work still queued is dropped.
                if (c->quit) return 0;
                if (c->work.empty()) break;
                f = std::move(c->work.front());
                c->work.pop_front();
            }
            f();
            c->pump();
        }
    }
}

// Zeroes a structure and fills the three words it begins with: size, version and port. T must be a
// plain structure that starts this way.
template <class T>
void init(T& s, uint32_t port, uint32_t version = kV110) {
    memset(&s, 0, sizeof s);
    s.nSize = sizeof s;
    s.nVersion.nVersion = version;
    s.nPortIndex = port;
}

OMX_ERRORTYPE GetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR s) {
    Comp* c = of(h);
    if (!c || !s) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    // The third word of these structures is the port index. The size is checked inside each case,
    // as it depends on the index.
    const uint32_t port = static_cast<const uint32_t*>(s)[2];
    switch (uint32_t(i)) {
        case OMX_IndexParamPortDefinition:
            if (!checked(s, sizeof(OMX_PARAM_PORTDEFINITIONTYPE))) return OMX_ErrorVersionMismatch;
            if (port > 1) return OMX_ErrorBadPortIndex;
            // The first 12 bytes are the caller's size, version and port. They are left as they
            // came, so a 1.1.2 client does not find its version changed to the stored one.
            memcpy(static_cast<uint8_t*>(s) + 12, reinterpret_cast<uint8_t*>(&c->def[port]) + 12,
                   sizeof(OMX_PARAM_PORTDEFINITIONTYPE) - 12);
            return OMX_ErrorNone;
        case OMX_IndexParamAudioPortFormat: {
            auto* f = static_cast<OMX_AUDIO_PARAM_PORTFORMATTYPE*>(s);
            if (!checked(s, sizeof *f)) return OMX_ErrorVersionMismatch;
            if (port > 1) return OMX_ErrorBadPortIndex;
            // Each port has one format, so an enumeration ends at index 1.
            if (f->nIndex > 0) return OMX_ErrorNoMore;
            f->eEncoding = c->def[port].format.audio.eEncoding;
            return OMX_ErrorNone;
        }
        case OMX_IndexParamAudioPcm:
            if (!checked(s, sizeof(OMX_AUDIO_PARAM_PCMMODETYPE))) return OMX_ErrorVersionMismatch;
            if (port > 1) return OMX_ErrorBadPortIndex;
            memcpy(static_cast<uint8_t*>(s) + 12, reinterpret_cast<uint8_t*>(&c->pcm[port]) + 12,
                   sizeof(OMX_AUDIO_PARAM_PCMMODETYPE) - 12);
            return OMX_ErrorNone;
        case OMX_IndexParamAudioAac:
            if (!checked(s, sizeof(OMX_AUDIO_PARAM_AACPROFILETYPE))) return OMX_ErrorVersionMismatch;
            if (port > 1) return OMX_ErrorBadPortIndex;
            memcpy(static_cast<uint8_t*>(s) + 12, reinterpret_cast<uint8_t*>(&c->aac[port]) + 12,
                   sizeof(OMX_AUDIO_PARAM_AACPROFILETYPE) - 12);
            return OMX_ErrorNone;
        case OMX_IndexParamAudioAmr:
            if (!checked(s, sizeof(OMX_AUDIO_PARAM_AMRTYPE))) return OMX_ErrorVersionMismatch;
            if (port > 1) return OMX_ErrorBadPortIndex;
            memcpy(static_cast<uint8_t*>(s) + 12, reinterpret_cast<uint8_t*>(&c->amrp[port]) + 12,
                   sizeof(OMX_AUDIO_PARAM_AMRTYPE) - 12);
            return OMX_ErrorNone;
        default: return OMX_ErrorUnsupportedIndex;
    }
}

OMX_ERRORTYPE SetParameter(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR s) {
    Comp* c = of(h);
    if (!c || !s) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    // Lets one chosen index be refused, to exercise a client's handling of that answer.
    if (c->hooks.refuseSetIndex && i == c->hooks.refuseSetIndex) return OMX_ErrorUnsupportedSetting;
    const uint32_t port = static_cast<const uint32_t*>(s)[2];
    if (port > 1) return OMX_ErrorBadPortIndex;
    // A port's parameters may change in Loaded, or in another state while that port is disabled.
    // Otherwise buffers and codec could already depend on the old values.
    const bool loaded = c->state == OMX_StateLoaded || !c->def[port].bEnabled;
    switch (uint32_t(i)) {
        case OMX_IndexParamPortDefinition: {
            auto* d = static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(s);
            if (!checked(s, sizeof *d)) return OMX_ErrorVersionMismatch;
            if (!loaded) return OMX_ErrorIncorrectStateOperation;
            OMX_PARAM_PORTDEFINITIONTYPE& mine = c->def[port];
            if (d->nBufferCountActual < mine.nBufferCountMin) return OMX_ErrorBadParameter;
            // The count and the buffer size (never below what one unit
            // needs); the audio format's bit rate and concealment words
            // that encoders write are not an audio port's and are ignored.
            mine.nBufferCountActual = d->nBufferCountActual;
            // A size below 1024 leaves the current one in place, and the call still succeeds; a
            // client learns the size in force with GetParameter.
            if (d->nBufferSize >= 1024) mine.nBufferSize = d->nBufferSize;
            return OMX_ErrorNone;
        }
        case OMX_IndexParamAudioPortFormat: {
            auto* f = static_cast<OMX_AUDIO_PARAM_PORTFORMATTYPE*>(s);
            if (!checked(s, sizeof *f)) return OMX_ErrorVersionMismatch;
            return f->eEncoding == c->def[port].format.audio.eEncoding ? OMX_ErrorNone : OMX_ErrorUnsupportedSetting;
        }
        case OMX_IndexParamAudioPcm: {
            auto* p = static_cast<OMX_AUDIO_PARAM_PCMMODETYPE*>(s);
            if (!checked(s, sizeof *p)) return OMX_ErrorVersionMismatch;
            if (!loaded) return OMX_ErrorIncorrectStateOperation;
            if (p->nChannels < 1 || p->nChannels > 2 || p->nSamplingRate == 0) return OMX_ErrorBadParameter;
            // Only the channel count and the rate are taken over. The sample format stays as
            // init_port set it, because the codec code handles interleaved 16-bit samples only.
            c->pcm[port].nChannels = p->nChannels;
            c->pcm[port].nSamplingRate = p->nSamplingRate;
            // The encoders' output follows their input.
            if (c->encoder() && port == 0) {
                c->aac[1].nChannels = p->nChannels;
                // The two accelerator encoders report the rate of their core layer, the same
                // halved rate that open_codec gives the encoder: 44100 in gives 22050 here.
                c->aac[1].nSampleRate = c->eaac() ? p->nSamplingRate / 2 : p->nSamplingRate;
            }
            return OMX_ErrorNone;
        }
        case OMX_IndexParamAudioAac: {
            auto* p = static_cast<OMX_AUDIO_PARAM_AACPROFILETYPE*>(s);
            if (!checked(s, sizeof *p)) return OMX_ErrorVersionMismatch;
            if (!loaded) return OMX_ErrorIncorrectStateOperation;
            OMX_AUDIO_PARAM_AACPROFILETYPE& mine = c->aac[port];
            memcpy(reinterpret_cast<uint8_t*>(&mine) + 12, static_cast<uint8_t*>(s) + 12, sizeof mine - 12);
            // Until something is decoded, the PCM side is announced from what the client said
            // about the stream; take_frames replaces it with the real values.
            if (c->row.kind == Kind::AacDec && port == 0) {
                c->pcm[1].nChannels = mine.nChannels ? mine.nChannels : 2;
                c->pcm[1].nSamplingRate = mine.nSampleRate;
            }
            return OMX_ErrorNone;
        }
        case OMX_IndexParamAudioAmr: {
            auto* p = static_cast<OMX_AUDIO_PARAM_AMRTYPE*>(s);
            if (!checked(s, sizeof *p)) return OMX_ErrorVersionMismatch;
            if (!loaded) return OMX_ErrorIncorrectStateOperation;
            memcpy(reinterpret_cast<uint8_t*>(&c->amrp[port]) + 12, static_cast<uint8_t*>(s) + 12, sizeof *p - 12);
            return OMX_ErrorNone;
        }
        default: return OMX_ErrorUnsupportedIndex;
    }
}

// Reports the state reached, not the one asked for: while a transition waits for buffers this is
// still the old state.
OMX_ERRORTYPE GetState(OMX_HANDLETYPE h, OMX_STATETYPE* s) {
    Comp* c = of(h);
    if (!c || !s) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    *s = c->state;
    return OMX_ErrorNone;
}

OMX_ERRORTYPE SendCommand(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd, OMX_U32 p, OMX_PTR) {
    Comp* c = of(h);
    if (!c || cmd > OMX_CommandMarkBuffer) return OMX_ErrorBadParameter;
    {
        Guard lk(c->m);
        // Recorded on the caller's thread, because a client allocates its buffers right after this
        // call and may_populate must accept them even if the component's thread has not run yet.
        // The enable flag below is set early for the same reason.
        if (cmd == OMX_CommandStateSet && p == OMX_StateIdle && c->state == OMX_StateLoaded &&
            c->pending == OMX_StateInvalid)
            c->pending = OMX_StateIdle;
        if (cmd == OMX_CommandPortEnable && p < 2) c->enabling[p] = true;
    }
    // A success result only says that the command is queued; its outcome arrives later as an
    // event.
    c->post([c, cmd, p] { c->command(cmd, p); });
    return OMX_ErrorNone;
}

// Buffers may be added on the way from Loaded to Idle, while the port is being enabled, or on a
// disabled port outside Loaded. The caller holds the component's lock.
bool may_populate(Comp* c, uint32_t port) {
    return (c->state == OMX_StateLoaded && c->pending == OMX_StateIdle) || c->enabling[port] ||
           (c->state != OMX_StateLoaded && !c->def[port].bEnabled);
}

// Completes the header and takes over b; the caller holds c->m. The empty work item makes pump()
// check whether this was the last buffer a transition or a port was waiting for.
OMX_ERRORTYPE add_buffer(Comp* c, Buf* b, OMX_BUFFERHEADERTYPE** pp, OMX_PTR app, OMX_U32 size) {
    OMX_BUFFERHEADERTYPE& hd = b->hdr;
    hd.nSize = sizeof hd;
    hd.nVersion.nVersion = kV112;
    hd.nAllocLen = size;
    hd.pAppPrivate = app;
    if (b->port == 0) hd.nInputPortIndex = 0;
    else hd.nOutputPortIndex = 1;
    c->bufs.push_back(b);
    *pp = &hd;
    c->post([] {});
    return OMX_ErrorNone;
}

OMX_ERRORTYPE AllocateBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** pp, OMX_U32 port, OMX_PTR app, OMX_U32 size) {
    Comp* c = of(h);
    if (!c || !pp || port > 1) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    if (!may_populate(c, port)) return OMX_ErrorIncorrectStateOperation;
    if (c->populated(port)) return OMX_ErrorInsufficientResources;
    // A request below the port's size is raised to it, and nAllocLen reports the result: asking
    // for 100 bytes on a port of 16384 gives 16384.
    if (size < c->def[port].nBufferSize) size = c->def[port].nBufferSize;
    auto* b = new Buf;
    b->port = port;
    b->own.assign(size, 0);
    b->hdr.pBuffer = b->own.data();
    return add_buffer(c, b, pp, app, size);
}

// UseBuffer: the accelerator encoders take PCM in the caller's tiled
// buffers (a tiled-buffer descriptor: address, 2-D flag); the others take
// plain memory.
OMX_ERRORTYPE UseBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE** pp, OMX_U32 port, OMX_PTR app, OMX_U32 size,
                        OMX_U8* p) {
    Comp* c = of(h);
    if (!c || !pp || !p || port > 1) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    if (!may_populate(c, port)) return OMX_ErrorIncorrectStateOperation;
    if (c->populated(port)) return OMX_ErrorInsufficientResources;
    auto* b = new Buf;
    b->port = port;
    if (c->eaac() && port == 0) {
        uint32_t desc[2];
        memcpy(desc, p, sizeof desc);
        uint8_t info[PRQ_MAP1D_INFO_SIZE] = {};
        // Only a descriptor whose flag is 0 is accepted. The map call turns its address into one
        // the processor can read, which is then taken from the info block. On refusal b is deleted
        // here, as nothing else refers to it yet.
        if (desc[1] != 0 || !c->tm || !TiledMemoryMap1D(c->tm, desc[0], info)) {
            delete b;
            return OMX_ErrorBadParameter;
        }
        uint32_t cpu;
        memcpy(&cpu, info + PRQ_MAP1D_CPU, 4);
        b->hdr.pBuffer = reinterpret_cast<OMX_U8*>(uintptr_t(cpu));
    } else {
        b->hdr.pBuffer = p;
    }
    return add_buffer(c, b, pp, app, size);
}

// Compares addresses only, so a header that does not belong to this component is refused without
// being read. The caller holds the lock, as bufs may change.
Buf* find(Comp* c, OMX_BUFFERHEADERTYPE* h) {
    for (Buf* b : c->bufs)
        if (&b->hdr == h) return b;
    return nullptr;
}

OMX_ERRORTYPE FreeBuffer(OMX_HANDLETYPE h, OMX_U32 port, OMX_BUFFERHEADERTYPE* hdr) {
    Comp* c = of(h);
    if (!c) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    Buf* b = find(c, hdr);
    if (!b || b->port != port) return OMX_ErrorBadParameter;
    // The buffer may still be queued, so it leaves the queues before it is deleted. The empty work
    // item then lets pump() complete a port disable or a step to Loaded that waited for this
    // buffer.
    for (auto* q : {&c->inQ, &c->outQ}) std::erase(*q, b);
    std::erase(c->bufs, b);
    delete b;
    c->post([] {});
    return OMX_ErrorNone;
}

// Common to both directions. The buffer enters its queue through post(), which keeps its place
// among commands: one handed in before a flush is returned by that flush.
OMX_ERRORTYPE queue_buffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr, uint32_t port) {
    Comp* c = of(h);
    if (!c) return OMX_ErrorBadParameter;
    Guard lk(c->m);
    Buf* b = find(c, hdr);
    if (!b || b->port != port) return OMX_ErrorBadParameter;
    // Idle is allowed so that buffers can be handed in ahead; they stay queued until the component
    // executes.
    if (c->state != OMX_StateExecuting && c->state != OMX_StatePause && c->state != OMX_StateIdle)
        return OMX_ErrorIncorrectStateOperation;
    if (!c->def[port].bEnabled && !c->enabling[port]) return OMX_ErrorIncorrectStateOperation;
    c->post([c, b, port] { (port == 0 ? c->inQ : c->outQ).push_back(b); });
    return OMX_ErrorNone;
}

OMX_ERRORTYPE EmptyThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) { return queue_buffer(h, hdr, 0); }
OMX_ERRORTYPE FillThisBuffer(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE* hdr) { return queue_buffer(h, hdr, 1); }

// Sets the defaults from the component's row. Both ports get PCM, AAC and AMR parameters,
// whichever coding they carry, so GetParameter always has a filled structure to copy.
void init_port(Comp* c, uint32_t port) {
    OMX_PARAM_PORTDEFINITIONTYPE& d = c->def[port];
    init(d, port);
    d.eDir = port == 0 ? OMX_DirInput : OMX_DirOutput;
    d.nBufferCountActual = d.nBufferCountMin = port == 0 ? c->row.inCount : c->row.outCount;
    d.nBufferSize = port == 0 ? c->row.inSize : c->row.outSize;
    d.bEnabled = OMX_TRUE;
    d.bPopulated = OMX_FALSE;
    d.eDomain = OMX_PortDomainAudio;
    d.format.audio.eEncoding = port == 0 ? c->row.in : c->row.out;
    d.nBufferAlignment = 4;
    init(c->pcm[port], port);
    c->pcm[port].nChannels = 2;
    // In OpenMAX IL 0 is signed data here, and 1 in the next line is little-endian.
    c->pcm[port].eNumData = 0;
    c->pcm[port].eEndian = 1;
    c->pcm[port].bInterleaved = OMX_TRUE;
    c->pcm[port].nBitPerSample = 16;
    c->pcm[port].nSamplingRate = 44100;
    init(c->aac[port], port);
    c->aac[port].nChannels = 2;
    c->aac[port].nSampleRate = 44100;
    c->aac[port].nBitRate = 128000;
    c->aac[port].nFrameLength = 1024;
    c->aac[port].eAACProfile = OMX_AUDIO_AACObjectLC;
    c->aac[port].eAACStreamFormat = port == 0 && c->row.kind == Kind::AacDec ? OMX_AUDIO_AACStreamFormatMP4ADTS
                                                                            : OMX_AUDIO_AACStreamFormatRAW;
    init(c->amrp[port], port, kV112);
    c->amrp[port].nChannels = 1;
    const bool wb = c->row.kind == Kind::WbDec || c->row.kind == Kind::WbEnc;
    c->amrp[port].eAMRBandMode = wb ? 17 : 8;   // the highest rate of each band
    c->amrp[port].eAMRFrameFormat = OMX_AUDIO_AMRFrameFormatFSF;
    // Speech has fixed formats: mono at 8000 for narrowband and, below, 16000 for wideband, in
    // place of the stereo 44100 set above.
    if (c->row.kind == Kind::NbDec || c->row.kind == Kind::NbEnc) c->pcm[port].nChannels = 1, c->pcm[port].nSamplingRate = 8000;
    if (wb) c->pcm[port].nChannels = 1, c->pcm[port].nSamplingRate = 16000;
}

}  // namespace

extern "C" {

// Tests the prefix only. A name that passes may still be unknown to Halvo_GetHandle, which then
// answers OMX_ErrorComponentNotFound.
OMX_BOOL Halvo_OwnsName(const char* name) {
    return name && (strncmp(name, "OMX.VK.HALVO.", 13) == 0 || strncmp(name, "OMX.VK.MVX2.", 12) == 0) ? OMX_TRUE
                                                                                                     : OMX_FALSE;
}

OMX_BOOL Halvo_OwnsHandle(OMX_HANDLETYPE h) { return of(h) ? OMX_TRUE : OMX_FALSE; }

// A null pointer restores the defaults.
void Halvo_SetHooks(const Halvo_Hooks* hooks) { g_hooks = hooks ? *hooks : Halvo_Hooks{}; }

uint32_t Halvo_LiveComponents(void) {
    Guard lk(registry_lock());
    return uint32_t(registry().size());
}

OMX_ERRORTYPE Halvo_GetHandle(OMX_HANDLETYPE* ph, const char* name, OMX_PTR app, OMX_CALLBACKTYPE* cbs) {
    if (!ph || !name || !cbs) return OMX_ErrorBadParameter;
    *ph = nullptr;
    const KindRow* row = nullptr;
    for (const KindRow& r : kKinds)
        if (strcmp(r.name, name) == 0) row = &r;
    if (!row) return OMX_ErrorComponentNotFound;
    auto* c = new Comp;
    c->row = *row;
    c->hooks = g_hooks;
    c->cb = *cbs;
    c->app = app;
    init_port(c, 0);
    init_port(c, 1);
    if (c->eaac()) c->tm = TiledMemoryOpen();
    c->handle.nSize = sizeof c->handle;
    c->handle.nVersion.nVersion = kV110;
    c->handle.pComponentPrivate = c;
    c->handle.GetParameter = GetParameter;
    c->handle.SetParameter = SetParameter;
    c->handle.GetState = GetState;
    c->handle.SendCommand = SendCommand;
    c->handle.UseBuffer = UseBuffer;
    c->handle.AllocateBuffer = AllocateBuffer;
    c->handle.FreeBuffer = FreeBuffer;
    c->handle.EmptyThisBuffer = EmptyThisBuffer;
    c->handle.FillThisBuffer = FillThisBuffer;
    // Auto-reset and initially unset: each wait that succeeds clears it, as thread_main expects.
    c->ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
        Guard lk(registry_lock());
        registry().push_back(c);
    }
    // Started last, since the new thread uses the event and the other members at once.
    c->thread = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return thread_main(static_cast<Comp*>(p)); }, c, 0, nullptr);
    *ph = &c->handle;
    return OMX_ErrorNone;
}

// The order matters: leave the registry so that new calls fail, ask the thread to quit, wait for
// it, and only then free what it was using. It must not be called from one of the component's
// callbacks: these run on that very thread, and the wait would never end.
OMX_ERRORTYPE Halvo_FreeHandle(OMX_HANDLETYPE h) {
    Comp* c = of(h);
    if (!c) return OMX_ErrorBadParameter;
    {
        Guard lk(registry_lock());
        std::erase(registry(), c);
    }
    {
        Guard lk(c->m);
        c->quit = true;
    }
    SetEvent(c->ev);
    WaitForSingleObject(c->thread, INFINITE);
    CloseHandle(c->thread);
    CloseHandle(c->ev);
    c->close_codec();
    // Buffers the client did not free go without a callback. Memory passed to UseBuffer is not
    // released here; it stays the caller's.
    for (Buf* b : c->bufs) delete b;
    if (c->tm) TiledMemoryClose(c->tm);
    delete c;
    return OMX_ErrorNone;
}

}  // extern "C"
