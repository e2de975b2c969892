// The MPEG-4/H.263/Sorenson Spark decoder: creation and commands as tables
// of cases, then streams made at test time by make_streams.sh with ffmpeg,
// decoded through the engine on a board with the accelerator's model, each
// displayed picture checked against ffmpeg's own NV12 frame digests; lost
// slices, hostile answers of the accelerator and the alternation with the
// H.264 decoder and with a second MPEG-4 decoder.
#include <gtest/gtest.h>

#include "accel_test_reset.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "fw_test.h"
#include "h264_units.h"
#include "h264dec.h"
#include "harness.h"
#include "mpeg4_units.h"
#include "mpeg4dec.h"
#include "mvxhd/mvxhd.h"
#include "picture_md5.h"
#include "plain_tiled_memory.h"
#include "thalos.h"
#include "visa.h"
#include "vkmm_osal.h"

namespace {

// ---- creation and commands without the accelerator ------------------------------------------

IMPEG4VDEC_Params params(int w, int h) {
    IMPEG4VDEC_Params p{};
    // The record takes the height before the width. The size of 92 declares the extended MPEG-4
    // record: the creation table below shows 72, the base record alone, accepted too and 80
    // refused. The closing list of -1 asks for no metadata.
    p.viddec3Params = VIDDEC3_Params{92, h, w, 300000, 10485760, 1, 9, 0, 1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    return p;
}

// Takes the codec through creation by its function table alone, without engine or framework, so
// that the table of cases can see the results of algAlloc and algInit apart. Both run even when
// the first one fails: the 80-byte record gives -1 from algAlloc and IALG_EFAIL from algInit.
struct Alg {
    std::vector<uint64_t> mem;
    IALG_Handle h = nullptr;
    int32_t alloc = 0;
    int32_t init(const IMPEG4VDEC_Params* p) {
        IALG_MemRec rec{};
        const IALG_Params* ip = reinterpret_cast<const IALG_Params*>(p);
        alloc = mvxhd_mpeg4dec_fxns.ialg.algAlloc(ip, nullptr, &rec);
        // 1728 / 8 + 1 is 217 words, or 1736 bytes, so the 1728-byte object fits with a word to
        // spare. Words of uint64_t rather than bytes give the handle 8-byte alignment, and the
        // fill with 0 makes each creation start from the same memory.
        mem.assign(1728 / 8 + 1, 0);
        h = reinterpret_cast<IALG_Handle>(mem.data());
        h->fxns = &mvxhd_mpeg4dec_fxns.ialg;
        // The size given to algInit is that of the memory set up here, whatever algAlloc wrote
        // into the record.
        rec.size = 1728;
        return mvxhd_mpeg4dec_fxns.ialg.algInit(h, &rec, nullptr, ip);
    }
};

// Each row changes one thing in an accepted set of parameters and names the result of both steps.
// Apart from the short record, refused values still get a 1 from algAlloc: they are turned down by
// algInit, so a row expecting IALG_EFAIL usually has 1 beside it.
TEST(Mpeg4DecCreation, AcceptedAndRefusedValues) {
    struct Case {
        const char* what;
        int w, h;
        // A plain function pointer, which a lambda without captures converts to; null leaves the
        // parameters as params() made them.
        void (*tweak)(IMPEG4VDEC_Params&);
        int32_t alloc, init;
    } cases[] = {
        {"a record of 80 bytes", 320, 240, [](IMPEG4VDEC_Params& p) { p.viddec3Params.size = 80; }, -1, IALG_EFAIL},
        {"2048 x 16", 2048, 16, nullptr, 1, IALG_EFAIL},
        {"1920 x 1088", 1920, 1088, nullptr, 1, IALG_EOK},
        {"1920 x 1080 (not whole macroblocks)", 1920, 1080, nullptr, 1, IALG_EFAIL},
        {"trace level 3", 320, 240, [](IMPEG4VDEC_Params& p) { p.debugTraceLevel = 3; }, 1, IALG_EFAIL},
        {"trace level 2, frames to log 0", 320, 240, [](IMPEG4VDEC_Params& p) { p.debugTraceLevel = 2; }, 1, IALG_EOK},
        {"display delay -1", 320, 240, [](IMPEG4VDEC_Params& p) { p.viddec3Params.displayDelay = -1; }, 1, IALG_EOK},
        {"display delay 2", 320, 240, [](IMPEG4VDEC_Params& p) { p.viddec3Params.displayDelay = 2; }, 1, IALG_EFAIL},
        {"metadata {0, -1, 7}: the list ends at -1", 320, 240,
         [](IMPEG4VDEC_Params& p) { p.viddec3Params.metadataType[0] = 0; p.viddec3Params.metadataType[2] = 7; }, 1,
         IALG_EOK},
        {"metadata 1", 320, 240, [](IMPEG4VDEC_Params& p) { p.viddec3Params.metadataType[0] = 1; }, 1, IALG_EFAIL},
        {"Sorenson flag 2", 320, 240, [](IMPEG4VDEC_Params& p) { p.sorensonSparkStream = 2; }, 1, IALG_EFAIL},
        {"input data mode 1", 320, 240, [](IMPEG4VDEC_Params& p) { p.viddec3Params.inputDataMode = 1; }, 1, IALG_EFAIL},
        {"a base record of 72 bytes", 320, 240, [](IMPEG4VDEC_Params& p) { p.viddec3Params.size = 72; }, 1, IALG_EOK},
    };
    // Parameters and object are made anew for each row, so no tweak or leftover state reaches the
    // next one.
    for (const Case& c : cases) {
        IMPEG4VDEC_Params p = params(c.w, c.h);
        if (c.tweak) c.tweak(p);
        Alg a;
        EXPECT_EQ(a.init(&p), c.init) << c.what;
        EXPECT_EQ(a.alloc, c.alloc) << c.what;
    }
    // Frames to log 0 is taken as 1: the trace buffer holds two records.
    IMPEG4VDEC_Params p = params(320, 240);
    // Tracing on, with the number of frames to log left at 0, gives the trace buffer whose size is
    // checked at descriptor 3.
    p.debugTraceLevel = 1;
    Alg a;
    ASSERT_EQ(a.init(&p), IALG_EOK);
    // Ten entries, the larger of the two descriptor counts in this test: 4 without out-of-loop
    // deblocking, 10 with it.
    IRES_ResourceDescriptor d[10] = {};
    EXPECT_EQ(mvxhd_mpeg4dec_iresFxns.numResourceDescriptors(a.h), 4);
    ASSERT_EQ(mvxhd_mpeg4dec_iresFxns.getResourceDescriptors(a.h, d), IRES_OK);
    // Reads the arguments as those of a tiled-memory request, so it is used for descriptors 1 to 3
    // and not for 0.
    auto size = [&](int k) { return reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(d[k].protocolArgs)->sizeDim0; };
    // The buffers grow with the macroblock count: 320 x 240 is 20 x 15 = 300 macroblocks, so this
    // one is 336 x 300 = 100800 and the next 112 x 300 = 33600.
    EXPECT_EQ(size(1), 336u * 300u);
    EXPECT_EQ(size(2), 112u * 300u);
    // 56 bytes and two trace records of 264, 584 in total: this would be 320 if the frame count of
    // 0 were taken to mean a single record.
    EXPECT_EQ(size(3), 56u + 2u * 264u);
    p.outloopDeblocking = 1;
    Alg b;
    ASSERT_EQ(b.init(&p), IALG_EOK);
    EXPECT_EQ(mvxhd_mpeg4dec_iresFxns.numResourceDescriptors(b.h), 10);
}

// Commands go straight to the codec's control function. The expected codes keep two kinds of
// refusal apart: a value or command that is not supported gives MFI_EUNSUPPORTED, while a record
// or buffer of the wrong size gives MFI_EFAIL.
TEST(Mpeg4DecCommands, Table) {
    IMPEG4VDEC_Params p = params(1920, 1088);
    Alg a;
    ASSERT_EQ(a.init(&p), IALG_EOK);
    // The same values as in the loop below: a record of 48 bytes in which the lone 1 is the
    // new-frame flag, as a 0 there is refused.
    VIDDEC3_DynamicParams d{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
    IMPEG4VDEC_Status st{};
    st.viddec3Status.size = sizeof st;
    // Captures d and st by reference, so each call sends them as they stand at that moment; tests
    // change the records and then call this.
    auto ctl = [&](MFI_Cmd cmd) { return mvxhd_mpeg4dec_fxns.control(a.h, cmd, &d, &st.viddec3Status); };
    ASSERT_EQ(ctl(MFI_GETBUFINFO), MFI_EOK);
    const MFI_BufInfo& bi = st.viddec3Status.bufInfo;
    // The figures hang together for 1920 x 1088: the width of 2048 is 1920 + 128, the height of
    // 1120 is 1088 + 32, the chroma plane has half that height, and 1146880 is 2048 x 560.
    EXPECT_EQ(bi.minInBufSize[0].bytes, 1146880);
    EXPECT_EQ(bi.minOutBufSize[0].tileMem.width, 2048);
    EXPECT_EQ(bi.minOutBufSize[0].tileMem.height, 1120);
    EXPECT_EQ(bi.minOutBufSize[1].tileMem.height, 560);
    // Two planes, luma and chroma, as no metadata was asked for at creation; macroblock
    // information would bring a third.
    EXPECT_EQ(bi.minNumOutBufs, 2);
    EXPECT_EQ(st.viddec3Status.maxNumDisplayBufs, 3);
    struct Case {
        const char* what;
        void (*tweak)(VIDDEC3_DynamicParams&);
        int32_t rc;
    } cases[] = {
        {"display width 1000", [](VIDDEC3_DynamicParams& x) { x.displayWidth = 1000; }, MFI_EUNSUPPORTED},
        {"display width 1024", [](VIDDEC3_DynamicParams& x) { x.displayWidth = 1024; }, MFI_EOK},
        {"display width 2048 (above the maximum)", [](VIDDEC3_DynamicParams& x) { x.displayWidth = 2048; }, MFI_EUNSUPPORTED},
        {"frame-skip mode 1", [](VIDDEC3_DynamicParams& x) { x.frameSkipMode = 1; }, MFI_EUNSUPPORTED},
        {"new-frame flag 0", [](VIDDEC3_DynamicParams& x) { x.newFrameFlag = 0; }, MFI_EUNSUPPORTED},
        {"a get-data callback", [](VIDDEC3_DynamicParams& x) { x.getDataHandle = &x; }, MFI_EUNSUPPORTED},
        {"header only", [](VIDDEC3_DynamicParams& x) { x.decodeHeader = 1; }, MFI_EOK},
        {"a record of 52 bytes", [](VIDDEC3_DynamicParams& x) { x.size = 52; }, MFI_EFAIL},
    };
    for (const Case& c : cases) {
        // Set back before each row: a tweak writes into the shared record, and without this a
        // refused value such as a display width of 1000 would also spoil the rows after it.
        d = VIDDEC3_DynamicParams{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        c.tweak(d);
        EXPECT_EQ(ctl(MFI_SETPARAMS), c.rc) << c.what;
    }
    // The last row left the size at 52. With that still in place the next two commands could be
    // refused for the record instead of for the command itself.
    d.size = 48;
    EXPECT_EQ(ctl(MFI_GETCONTEXTINFO), MFI_EUNSUPPORTED);
    EXPECT_EQ(ctl(10), MFI_EUNSUPPORTED);
    // The version text: 52 bytes with its terminator into 60; 59 are refused.
    for (int32_t size : {60, 59}) {
        // The fill of 'x' shows whether the codec wrote anything: after the refused call the first
        // byte must still be 'x'. The 64 bytes are more than either declared size, so only the
        // declared size differs between the two rounds.
        std::vector<int8_t> text(64, 'x');
        st.viddec3Status.data = MFI_SimpleBufDesc{text.data(), size, 0};
        // Cleared so that the error bit checked below can only come from this call and not from an
        // earlier command on the same status record.
        st.viddec3Status.extendedError = 0;
        int32_t rc = ctl(MFI_GETVERSION);
        if (size == 60) {
            EXPECT_EQ(rc, MFI_EOK);
            EXPECT_EQ(st.viddec3Status.data.accessMask, MFI_ACCESSMODE_WRITE);
            EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text.data())) + 1, 52u);
            EXPECT_NE(std::string(reinterpret_cast<char*>(text.data())).find("mvxhd_mpeg4dec"), std::string::npos);
        } else {
            EXPECT_EQ(rc, MFI_EFAIL);
            EXPECT_TRUE(uint32_t(st.viddec3Status.extendedError) & MFI_EXTERR_UNSUPPORTEDPARAM);
            EXPECT_EQ(text[0], 'x');
        }
    }
}

// ---- streams on the accelerator's model ------------------------------------------------------

struct Stream {
    // One entry per decode call, in the order of the stream.
    Units units;
    // One digest per displayed picture, in display order. With B pictures that order differs from
    // the order of the units, so the two lists must not be matched index by index.
    std::vector<std::string> md5;
};

std::string stream_dir() {
    // The environment variable wins over the directory built in at compile time, so a run can use
    // streams made elsewhere without a new build.
    const char* dir = std::getenv("MPEG4_STREAMS");
    return dir != nullptr ? dir : MPEG4_STREAMS_DIR;
}

Stream load_stream(const std::string& name) {
    Stream st;
    std::ifstream f(stream_dir() + "/" + name, std::ios::binary);
    // The extra parentheses round the first iterator are needed: without them the line would
    // declare a function and not a vector.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (name.ends_with(".m4v")) st.units = split_mpeg4(bytes);
    else if (name.ends_with(".h263")) st.units = split_h263(bytes);
    else if (name.ends_with(".flv")) st.units = split_flv(bytes);
    else st.units = split_access_units(bytes);
    std::ifstream m(stream_dir() + "/" + name + ".md5");
    std::string line;
    // The digest is the last column: from "0, 0, 0, 1, 115200, abc" the text after the last space,
    // "abc", is kept. A line without a space is kept whole, because rfind gives npos and npos + 1
    // wraps to 0. Lines starting with '#' are the file's header.
    while (std::getline(m, line))
        if (!line.empty() && line[0] != '#') st.md5.push_back(line.substr(line.rfind(' ') + 1));
    return st;
}

// One decoder on raw output buffers from a pool: each buffer's id is its
// input id; what came back is checked as it comes.
struct DecRun {
    // Null when creation failed, so callers that expect this test it first. The destructor frees
    // the buffers but does not delete the decoder: the caller calls VIDDEC3_delete before the
    // object goes out of scope, while the planes the decoder may still refer to exist.
    VIDDEC3_Handle h = nullptr;
    bool mpeg4;
    int w, ht;
    // Indexed by id - 1: ids start at 1 because 0 stands for "no id" in the lists the decoder
    // returns.
    std::vector<uint8_t*> luma, chroma;
    // inUse holds the ids given to the decoder and not yet freed by it; displayed holds those of
    // them already shown. An id leaves both sets when it is freed and can then be shown again for
    // a later picture.
    std::set<int> inUse, displayed;
    // A stack of the free ids; the next picture takes the one at the back.
    std::vector<int> pool;
    // Digests in display order, and one message per broken rule. The messages are gathered here
    // and turned into test failures by the caller after the board's run has ended.
    std::vector<std::string> md5, wrong;
    uint8_t* in = nullptr;
    IMPEG4VDEC_OutArgs out{};
    // macroblock information: a third output plane (board memory) when
    // metaSize is set, and what each call left in it
    uint8_t* meta = nullptr;
    // Set before the first picture() call and then left alone: the plane is allocated once at this
    // size, and later calls fill and copy this many bytes.
    int32_t metaSize = 0;
    // A smaller size than metaSize leaves a stretch behind the declared end that is still filled
    // and copied, so a test can see whether the decoder wrote past it.
    int32_t metaDeclared = 0;   // the plane's size as the call gives it (0: metaSize)
    std::vector<std::vector<uint8_t>> maps;
    // Gets an entry only for calls with input, whereas maps gets one for each call that reaches
    // the decoder, flush calls included. The two line up by index only up to the first flush call.
    std::vector<int32_t> types;   // each picture's coding type, in decoding order

    // The codec's name selects the creation record and, later, the record sizes. The optional p
    // applies to MPEG-4 alone; without it the values of params() are used. A failed creation is
    // left in h for the caller to see.
    DecRun(Engine_Handle e, const char* name, int w_, int h_, int buffers, const IMPEG4VDEC_Params* p = nullptr)
        : mpeg4(std::string(name) == "mvxhd_mpeg4dec"), w(w_), ht(h_) {
        IMPEG4VDEC_Params def = params(w, ht);
        VIDDEC3_Params h264{72, ht, w, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
        // The engine takes the base record, so the pointer goes to the part inside the extended
        // one; the size field in it tells the MPEG-4 decoder that more fields follow.
        h = VIDDEC3_create(e, name, mpeg4 ? const_cast<VIDDEC3_Params*>(&(p ? p : &def)->viddec3Params) : &h264);
        for (int k = 0; k < buffers; k++) {
            // Each plane has room beyond the picture: 320 x 240 gives 384 x 336 = 129024 bytes of
            // luma and half of that, 64512, of chroma. The same sums are declared in picture() and
            // must change together with these.
            luma.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t((w + 64) * (ht + 96)), 1, 128, 0, nullptr)));
            chroma.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t((w + 64) * (ht + 96) / 2), 1, 128, 0, nullptr)));
            // Pushed from the highest id down, so that ids are handed out from 1: four buffers
            // give 4, 3, 2, 1 with 1 at the back.
            pool.push_back(buffers - k);
        }
        in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1 << 19, 1, 128, 0, nullptr));
    }
    ~DecRun() {
        for (uint8_t* b : luma) VKMM_OSAL_Free(b);
        for (uint8_t* b : chroma) VKMM_OSAL_Free(b);
        VKMM_OSAL_Free(in);
        if (meta) VKMM_OSAL_Free(meta);
    }
    uint32_t err() const { return uint32_t(out.viddec3OutArgs.extendedError); }
    // Makes one process call and checks the ids that come back. A null au makes a flush call: it
    // still offers a buffer and 8 bytes of input, but the id stays in the pool. lumaType changes
    // the declared type of the luma plane only. The result and err() belong to the latest call
    // that reached the decoder.
    int32_t picture(const std::vector<uint8_t>* au, int16_t lumaType = MFI_MEMTYPE_RAW) {
        // With no free buffer the decoder is not called and out keeps the previous call's answers.
        // Running dry means the decoder held on to more ids than the test allows for, so it is
        // recorded as an error.
        if (pool.empty()) {
            wrong.push_back("no buffer left");
            return MFI_EFAIL;
        }
        int id = pool.back();
        MFI_BufDescList inBufs{}, outBufs{};
        uint32_t n = au ? uint32_t(au->size()) : 8;
        // A unit must fit the input buffer of 1 << 19, that is 524288 bytes. In a flush call the
        // buffer keeps whatever it held before.
        if (au) std::memcpy(in, au->data(), n);
        inBufs.numBufs = 1;
        inBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), MFI_MEMTYPE_RAW, 0, {}, 0};
        // The whole buffer's size; the number of valid bytes goes in through inArgs.
        inBufs.descs[0].bufSize.bytes = 1 << 19;
        outBufs.numBufs = 2;
        outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(luma[size_t(id - 1)]), lumaType, 0, {}, 2};
        outBufs.descs[0].bufSize.bytes = (w + 64) * (ht + 96);
        outBufs.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(chroma[size_t(id - 1)]), MFI_MEMTYPE_RAW, 0, {}, 2};
        outBufs.descs[1].bufSize.bytes = (w + 64) * (ht + 96) / 2;
        if (metaSize > 0 && meta == nullptr)
            meta = static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t(metaSize), 1, 128, 0, nullptr));
        if (meta) {
            // A fill that differs from the expected contents: bytes still 0xEE after the call were
            // not written by the decoder, and nothing is left over from the picture before.
            std::memset(meta, 0xEE, size_t(metaSize));
            outBufs.numBufs = 3;
            outBufs.descs[2] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(meta), MFI_MEMTYPE_RAW, 0, {}, 2};
            outBufs.descs[2].bufSize.bytes = metaDeclared ? metaDeclared : metaSize;
        }
        VIDDEC3_InArgs inArgs{12, int32_t(n), id};
        // Cleared for each call, so that ids and error bits of the previous picture cannot be read
        // again if the decoder leaves a field alone.
        out = IMPEG4VDEC_OutArgs{};
        // The size selects the record: the MPEG-4 one is 16 bytes longer than the H.264 one here,
        // just as with the status sizes in control().
        out.viddec3OutArgs.size = mpeg4 ? 700 : 684;
        int32_t rc = VIDDEC3_process(h, &inBufs, &outBufs, &inArgs, &out.viddec3OutArgs);
        // Copied whatever the result was, because the tests with lost slices look at the map of a
        // picture whose call failed.
        if (meta) maps.emplace_back(meta, meta + metaSize);
        const VIDDEC3_OutArgs& o = out.viddec3OutArgs;
        // An id given with input counts as handed over even if the call fails; the decoder must
        // return it through its free list. This comes before the lists are read, as the same call
        // may show or free the id. If a free came first, pool {4, 3, 1} with 1 in use and 2 freed
        // would become {4, 3, 1, 2}, the pop would drop 2, and 1 would be handed out again.
        if (au) {
            pool.pop_back();
            inUse.insert(id);
            types.push_back(o.decodedBufs.frameType);
        }
        if (o.outputID[0] != 0) {
            int s = o.outputID[0];
            // Only an id the decoder holds may be shown, and only once until it is freed.
            if (!inUse.count(s) || displayed.count(s)) wrong.push_back("id " + std::to_string(s) + " displayed wrongly");
            displayed.insert(s);
            // The digest is taken straight away, since a buffer freed by this same call can be
            // overwritten by the next picture.
            md5.push_back(picture_md5(o.displayBufs.bufDesc[0]));
        }
        // The list ends at the first 0 or after 20 entries.
        for (int k = 0; k < 20 && o.freeBufID[k] != 0; k++) {
            int f = o.freeBufID[k];
            // Also catches an id that was not handed over at all, as inUse holds only ids the
            // decoder has.
            if (!inUse.count(f)) wrong.push_back("id " + std::to_string(f) + " freed twice");
            inUse.erase(f);
            displayed.erase(f);
            pool.push_back(f);
        }
        return rc;
    }
    // Sends fresh default dynamic parameters with each command. Without a status record of its own
    // a caller learns only the return code; one that passes a record must have set its size first.
    int32_t control(MFI_Cmd cmd, VIDDEC3_Status* s = nullptr) {
        VIDDEC3_DynamicParams d{48, 0, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1};
        IMPEG4VDEC_Status st{};
        st.viddec3Status.size = mpeg4 ? 564 : 548;
        return VIDDEC3_control(h, cmd, &d, s ? s : &st.viddec3Status);
    }
    // Flush: the held picture, then -1 with the end-of-flush bit.
    bool flush(uint32_t doneBit) {
        // Each further call without input should bring out a held picture, until one fails with
        // doneBit set. A failure without that bit, or no failure within 8 calls, counts as a flush
        // that did not end properly. The pool must not be empty, as flush calls offer a buffer
        // too.
        if (control(MFI_FLUSH) != MFI_EOK) return false;
        for (int k = 0; k < 8; k++)
            if (picture(nullptr) == MFI_EFAIL) return (err() & doneBit) != 0;
        return false;
    }
};

class Mpeg4DecBoard : public ::testing::Test {
protected:
    // The modules are brought back to their starting state before the board is used. A picture
    // costs 100000 ns, or 100 microseconds, of modelled time, far below the 20000 that the
    // watchdog test sets as its timeout.
    void SetUp() override {
        fresh_modules();
        b.translate();
        model().set_picture_cost_ns(100000);
    }
    sim::mvxhd::Model& model() { return *b.board().mvxhd(); }
    fwtest::Board b;
};

struct Decoded {
    std::vector<std::string> md5, wrong;
    VIDDEC3_Status status{};
    // The starting values here and below are ones the checks refuse: if the run stops before they
    // are filled in, the test fails and does not pass on defaults.
    size_t heldAfterFlush = 99;
    uint32_t memBefore = 0, memAfter = 1;
};

// Decodes a whole stream with one decoder, flushes it and collects what check_stream compares.
// Problems inside the board's run are stored as text, so that one bad picture does not end the run
// and later ones are still reported.
Decoded decode(fwtest::Board& b, const Stream& s, int w, int h, bool sorenson) {
    Decoded r;
    EXPECT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        // Read after the engine is open and again once the inner block has closed, so the
        // difference covers the decoder and the buffers of DecRun. Without that block the buffers
        // would still be allocated at the second reading.
        r.memBefore = VKMM_OSAL_GetMemCounter();
        {
            IMPEG4VDEC_Params p = params(w, h);
            p.sorensonSparkStream = sorenson ? 1 : 0;
            // Four buffers are all the decoder gets, so one that frees ids too late shows up as
            // "no buffer left".
            DecRun d(e, "mvxhd_mpeg4dec", w, h, 4, &p);
            if (d.h == nullptr) {
                r.wrong.push_back("create");
                return;
            }
            for (size_t k = 0; k < s.units.size(); k++) {
                if (d.picture(&s.units[k]) != MFI_EOK)
                    r.wrong.push_back("picture " + std::to_string(k) + ": error " + std::to_string(d.err()));
                if (!accelerator_free()) r.wrong.push_back("accelerator held");
            }
            r.status.size = sizeof r.status;
            // Asked after the pictures, because size, rate and aspect ratio are to be those found
            // in the stream, and before the flush and the deletion.
            if (d.control(MFI_GETSTATUS, &r.status) != MFI_EOK) r.wrong.push_back("status");
            if (!d.flush(IMPEG4VDEC_ERR_FLUSHDONE)) r.wrong.push_back("flush did not end with bit 24");
            // out still holds the answers of the last flush call, the one that failed with the end
            // bit.
            if (d.out.viddec3OutArgs.outputID[0] != 0 || d.out.viddec3OutArgs.freeBufID[0] != 0)
                r.wrong.push_back("the end of the flush returned ids");
            r.heldAfterFlush = d.inUse.size();
            r.md5 = d.md5;
            r.wrong.insert(r.wrong.end(), d.wrong.begin(), d.wrong.end());
            VIDDEC3_delete(d.h);
        }
        r.memAfter = VKMM_OSAL_GetMemCounter();
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    return r;
}

struct StreamCase {
    const char* name;
    int w, h;
    bool sorenson;
    // The rate is in frames per 1000 seconds, so 25000 is 25 a second; -1 has it read from the
    // file by ffprobe.
    int32_t frameRate, sarW, sarH;
};

// The frame rate of a stream file as ffprobe reads it (frames per 1000
// seconds; 0 when it cannot tell).
int32_t probed_rate(const std::string& name) {
    // LD_LIBRARY_PATH is removed for this one command, so that ffprobe loads its usual libraries
    // and not those the test's environment points to.
    std::string cmd = "env -u LD_LIBRARY_PATH ffprobe -v error -select_streams v -show_entries stream=r_frame_rate "
                      "-of csv=p=0 " + stream_dir() + "/" + name;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return 0;
    char buf[64] = {};
    // One byte less than the buffer, which leaves room for the terminating 0.
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    buf[n] = 0;
    long num = 0, den = 0;
    if (std::sscanf(buf, "%ld/%ld", &num, &den) != 2 || den <= 0) return 0;
    // The rate comes as a fraction: 30000/1001 gives 30000000 / 1001 = 29970, the remainder
    // dropped.
    return int32_t(num * 1000 / den);
}

// Compares the whole outcome of a stream: digests in number, order and value, ids returned, memory
// given back, the status fields, and the model's own list of errors, which must be empty.
void check_stream(fwtest::Board& b, const StreamCase& c) {
    Stream s = load_stream(c.name);
    // An ASSERT leaves only this function; it keeps a missing stream file from passing as a run
    // with no pictures.
    ASSERT_FALSE(s.units.empty()) << c.name << " (MPEG4_STREAMS)";
    Decoded r = decode(b, s, c.w, c.h, c.sorenson);
    for (const std::string& x : r.wrong) ADD_FAILURE() << c.name << ": " << x;
    EXPECT_EQ(r.md5, s.md5) << c.name;
    EXPECT_EQ(r.heldAfterFlush, 0u) << c.name << ": ids never freed";
    EXPECT_EQ(r.memAfter, r.memBefore) << c.name;
    EXPECT_EQ(r.status.outputWidth, c.w) << c.name;
    EXPECT_EQ(r.status.outputHeight, c.h) << c.name;
    // A rate of -1: the container's, which the pictures themselves carry
    // only as the steps of their temporal references.
    const int32_t rate = c.frameRate < 0 ? probed_rate(c.name) : c.frameRate;
    // 300000 is the value params() sends at creation. A stream with that very rate would pass even
    // if the decoder only echoed its parameter.
    if (c.frameRate < 0) {
        EXPECT_GT(rate, 0) << c.name << ": ffprobe read no frame rate";
        EXPECT_NE(rate, 300000) << c.name << ": the stream's rate must differ from the default";
    }
    EXPECT_EQ(r.status.frameRate, rate) << c.name;
    EXPECT_EQ(r.status.sampleAspectRatioWidth, c.sarW) << c.name;
    EXPECT_EQ(r.status.sampleAspectRatioHeight, c.sarH) << c.name;
    EXPECT_EQ(b.board().mvxhd()->errors(), "") << c.name;
}

TEST_F(Mpeg4DecBoard, SimpleProfileMatchesFfmpeg) { check_stream(b, {"sp.m4v", 320, 240, false, 25000, 12, 11}); }
TEST_F(Mpeg4DecBoard, BPicturesMatchFfmpeg) { check_stream(b, {"bf.m4v", 320, 240, false, 30000, 1, 1}); }
TEST_F(Mpeg4DecBoard, H263CifMatchesFfmpeg) { check_stream(b, {"cif.h263", 352, 288, false, 29970, 1, 1}); }
TEST_F(Mpeg4DecBoard, SorensonSparkMatchesFfmpeg) { check_stream(b, {"spark.flv", 320, 240, true, -1, 1, 1}); }

// A 4-byte input and a second picture with another plane memory type are
// refused with their bits, the accelerator free again.
TEST_F(Mpeg4DecBoard, RefusedCalls) {
    Stream s = load_stream("sp.m4v");
    ASSERT_GE(s.units.size(), 3u);
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            DecRun d(e, "mvxhd_mpeg4dec", 320, 240, 4);
            std::vector<uint8_t> four(s.units[0].begin(), s.units[0].begin() + 4);
            // Read before the call, since picture() takes the id out of the pool. The refused call
            // must hand this same id back as the first in its free list.
            int id = d.pool.back();
            int32_t rc = d.picture(&four);
            const VIDDEC3_OutArgs& o = d.out.viddec3OutArgs;
            if (rc != MFI_EFAIL || !(d.err() & IMPEG4VDEC_ERR_SHORTINPUT) || o.freeBufID[0] != id || !accelerator_free())
                wrong.push_back("4 bytes: error " + std::to_string(d.err()));
            if (d.picture(&s.units[0]) != MFI_EOK) wrong.push_back("first picture");
            // The first picture came with raw luma memory; this call changes only that type, so
            // the refusal can be put down to it.
            rc = d.picture(&s.units[1], MFI_MEMTYPE_TILEDPAGE);
            if (rc != MFI_EFAIL || !(d.err() & MFI_EXTERR_UNSUPPORTEDPARAM) || !accelerator_free())
                wrong.push_back("another memory type: error " + std::to_string(d.err()));
            // The unit just refused is sent again: it must decode as if the refused call had not
            // happened.
            if (d.picture(&s.units[1]) != MFI_EOK) wrong.push_back("the same memory type again");
            VIDDEC3_delete(d.h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
}

// Slices dropped from the third picture: with concealment the concealment
// program runs (stub and program, then image set 0 and the data table) and
// the picture has bit 9; without it the lost slice's error bit maps to
// bit 11 (corrupted data). Impossible slice runs (a count past the list's
// room, runs past the macroblocks) are a corrupt picture either way.
TEST_F(Mpeg4DecBoard, LostSlicesAndImpossibleRuns) {
    Stream s = load_stream("sp.m4v");
    ASSERT_GE(s.units.size(), 6u);
    sim::mvxhd::Model& m = model();
    struct Case {
        const char* what;
        bool conceal;
        // 1 gives a slice count past the list's room, 2 gives runs past the macroblocks.
        uint32_t hostile;     // 0: a dropped slice
        uint32_t want;
    } cases[] = {
        {"dropped, concealment on", true, 0, MFI_EXTERR_APPLIEDCONCEALMENT},
        {"dropped, concealment off", false, 0, MFI_EXTERR_CORRUPTEDDATA},
        {"count past the list, concealment off", false, 1, IMPEG4VDEC_ERR_NOEVENT},
        {"runs past the macroblocks, concealment off", false, 2, IMPEG4VDEC_ERR_NOEVENT},
        {"runs past the macroblocks, concealment on", true, 2, MFI_EXTERR_APPLIEDCONCEALMENT},
    };
    std::vector<std::string> wrong;
    std::vector<std::vector<std::string>> loads;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        for (const Case& c : cases) {
            IMPEG4VDEC_Params p = params(320, 240);
            p.errorConcealment = c.conceal ? 1 : 0;
            DecRun d(e, "mvxhd_mpeg4dec", 320, 240, 4, &p);
            // 3 means the third picture, which is units[2] below. A hostile value selects one of
            // the two options, and the one not chosen stays at 0.
            m.set_test_option(c.hostile ? "mpeg4.hostile_picture" : "mpeg4.drop_picture", 3);
            m.set_test_option("mpeg4.hostile", c.hostile);
            d.picture(&s.units[0]);
            d.picture(&s.units[1]);
            // Clears away the loads of the two good pictures, so that the log read below holds
            // only those made for the third.
            m.clear_logs();
            int32_t rc = d.picture(&s.units[2]);
            std::vector<std::string> seen;
            for (const auto& l : m.load_log())
                if (l.has_header) seen.push_back("seq" + std::to_string(l.seq) + " variant " + std::to_string(l.variant));
            loads.push_back(seen);
            // Both are switched off before units[3], which must decode without error although the
            // picture before it was damaged.
            m.set_test_option("mpeg4.drop_picture", 0);
            m.set_test_option("mpeg4.hostile_picture", 0);
            // The call fails with concealment as well: a repaired picture is still reported as an
            // error, and only the bit tells the two outcomes apart.
            if (rc != MFI_EFAIL || !(d.err() & c.want) || !accelerator_free())
                wrong.push_back(std::string(c.what) + ": rc " + std::to_string(rc) + " error " + std::to_string(d.err()));
            if (d.picture(&s.units[3]) != MFI_EOK) wrong.push_back(std::string(c.what) + ": next picture");
            VIDDEC3_delete(d.h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    // Expected for the first and the last row, the two with concealment on. The second row, a
    // dropped slice without concealment, must load no program at all.
    std::vector<std::string> conceal = {"seq0 variant 8", "seq0 variant 9", "seq0 variant 1", "seq0 variant 17",
                                        "seq1 variant 1", "seq1 variant 17", "seq0 variant 16"};
    // Guards the indexes used below, as a run that stopped early would leave fewer entries.
    ASSERT_EQ(loads.size(), 5u);
    EXPECT_EQ(loads[0], conceal);
    EXPECT_TRUE(loads[1].empty());
    EXPECT_EQ(loads[4], conceal);
    EXPECT_EQ(m.errors(), "");
}

// Out-of-loop deblocking (three internal reference pictures, ten
// resources) decodes to ffmpeg's pictures; macroblock information
// (metadata type 0) fills the third output plane with the error map, a
// byte per macroblock: all 0, and in a picture whose second macroblock row
// was lost that row 1.
TEST_F(Mpeg4DecBoard, DeblockingAndMacroblockInformation) {
    Stream s = load_stream("sp.m4v");
    ASSERT_GE(s.units.size(), 6u);
    // Macroblocks are 16 x 16, so 320 x 240 has 20 columns and 15 rows, 300 bytes of error map.
    constexpr int kCols = 20, kMbs = 20 * 15;
    std::vector<std::string> wrong, md5;
    std::vector<std::vector<uint8_t>> maps, lost;
    int32_t numDescs = 0;
    ASSERT_TRUE(b.run([&] {
        framework_up();   // the internal pictures as plain memory
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        IMPEG4VDEC_Params p = params(320, 240);
        p.outloopDeblocking = 1;
        p.viddec3Params.metadataType[0] = 0;
        {
            DecRun d(e, "mvxhd_mpeg4dec", 320, 240, 4, &p);
            if (d.h == nullptr) return wrong.push_back("create");
            numDescs = mvxhd_mpeg4dec_iresFxns.numResourceDescriptors(VISA_getAlgHandle(d.h));
            // Exactly the map's size, without any room for the macroblock records of transcode
            // mode.
            d.metaSize = kMbs;
            for (size_t k = 0; k < s.units.size(); k++)
                if (d.picture(&s.units[k]) != MFI_EOK) wrong.push_back("picture " + std::to_string(k));
            if (!d.flush(IMPEG4VDEC_ERR_FLUSHDONE)) wrong.push_back("flush");
            md5 = d.md5;
            maps = d.maps;
            wrong.insert(wrong.end(), d.wrong.begin(), d.wrong.end());
            VIDDEC3_delete(d.h);
        }
        {
            // A second decoder with the same parameters, now with a slice of its third picture
            // dropped. Return codes are ignored here because that picture is meant to fail; only
            // the maps are kept.
            model().set_test_option("mpeg4.drop_picture", 3);
            DecRun d(e, "mvxhd_mpeg4dec", 320, 240, 4, &p);
            d.metaSize = kMbs;
            for (size_t k = 0; k < 4 && d.h; k++) d.picture(&s.units[k]);
            lost = d.maps;
            model().set_test_option("mpeg4.drop_picture", 0);
            if (d.h) VIDDEC3_delete(d.h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(numDescs, 10);
    EXPECT_EQ(md5, s.md5);
    ASSERT_EQ(maps.size(), s.units.size() + 2);   // the stream, then the two flush calls
    for (size_t k = 0; k < s.units.size(); k++)
        EXPECT_EQ(maps[k], std::vector<uint8_t>(kMbs, 0)) << "picture " << k;
    ASSERT_EQ(lost.size(), 4u);
    std::vector<uint8_t> row(kMbs, 0);
    // Bytes 20 to 39 are the second row of macroblocks. The pictures on both sides must have a
    // clean map, so the errors may not carry over from one call to the next.
    std::fill(row.begin() + kCols, row.begin() + 2 * kCols, 1);
    EXPECT_EQ(lost[1], std::vector<uint8_t>(kMbs, 0));
    EXPECT_EQ(lost[2], row);
    EXPECT_EQ(lost[3], std::vector<uint8_t>(kMbs, 0));
    EXPECT_EQ(model().errors(), "");
}

// Transcode mode (operating mode 2): behind the error map the plane holds a
// 112-byte record per macroblock made from the decoded picture. A stream of
// one still panned 4 pixels a frame at quantiser 5: the I picture's
// macroblocks intra, the P pictures' (but the last column, whose content is
// new) forward with one vector of 4 pixels to the right; every quantiser 5.
// In B pictures, and only there, macroblocks carry backward vectors. The
// copy stops at the plane's end, and without transcode mode only the error
// map is written.
TEST_F(Mpeg4DecBoard, TranscodeMacroblockData) {
    Stream pan = load_stream("pan.m4v"), bf = load_stream("bf.m4v");
    ASSERT_EQ(pan.units.size(), 6u);
    // The full plane is 300 bytes of map and 300 records of 112 bytes, 33900 in total.
    constexpr uint32_t kCols = 20, kMbs = 20 * 15, kRec = 112, kPlane = kMbs + kRec * kMbs;
    std::vector<std::string> wrong;
    std::vector<std::vector<uint8_t>> maps, bfMaps, plain, cut;
    std::vector<int32_t> bfTypes;
    int32_t infoBytes = 0, filled = 0;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        // Each run: the stream through one decoder, what the plane held.
        auto run = [&](const Stream& s, int32_t mode, int32_t declared, std::vector<int32_t>* types) {
            IMPEG4VDEC_Params p = params(320, 240);
            p.viddec3Params.operatingMode = mode;
            p.viddec3Params.metadataType[0] = 0;
            DecRun d(e, "mvxhd_mpeg4dec", 320, 240, 4, &p);
            if (d.h == nullptr) {
                wrong.push_back("create");
                return std::vector<std::vector<uint8_t>>{};
            }
            VIDDEC3_Status st{};
            st.size = sizeof st;
            // The third entry describes the metadata plane, after luma and chroma. It is asked for
            // before any picture is decoded, so the size follows from the creation parameters
            // alone.
            if (mode == 2 && d.control(MFI_GETBUFINFO, &st) == MFI_EOK) infoBytes = st.bufInfo.minOutBufSize[2].bytes;
            // 64 bytes more than the full plane, as a guard area that must come back untouched.
            d.metaSize = int32_t(kPlane) + 64;
            d.metaDeclared = declared;
            for (const auto& u : s.units) {
                if (d.picture(&u) != MFI_EOK) wrong.push_back("picture: error " + std::to_string(d.err()));
                // Limited to runs with the full plane, so the shortened run does not overwrite the
                // value; what remains is that of the last picture decoded.
                if (mode == 2 && declared == int32_t(kPlane)) filled = d.out.viddec3OutArgs.decodedBufs.metadataPlaneDesc[0].bufSize.bytes;
            }
            if (types) *types = d.types;
            wrong.insert(wrong.end(), d.wrong.begin(), d.wrong.end());
            VIDDEC3_delete(d.h);
            return d.maps;
        };
        maps = run(pan, 2, int32_t(kPlane), nullptr);
        bfMaps = run(bf, 2, int32_t(kPlane), &bfTypes);
        plain = run(pan, 0, int32_t(kPlane), nullptr);
        // 300 + 10 x 112 + 5 = 1425 bytes: the plane ends five bytes into the eleventh record,
        // which tests a copy cut in the middle of a record.
        cut = run(pan, 2, int32_t(kMbs + 10 * kRec + 5), nullptr);
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(infoBytes, int32_t(kPlane));
    EXPECT_EQ(filled, int32_t(kPlane));
    ASSERT_EQ(maps.size(), pan.units.size());
    const std::vector<uint8_t> untouched(64, 0xEE);
    // Record mb starts behind the map: macroblock 2 is at 300 + 224 = 524.
    auto rec = [&](const std::vector<uint8_t>& m, uint32_t mb) { return m.data() + kMbs + kRec * mb; };
    // Reads a vector as two 16-bit values, x and then y, in half pixels. The bytes are copied out,
    // so the record needs no particular alignment.
    auto vec = [](const uint8_t* r, uint32_t at) {
        int16_t v[2];
        std::memcpy(v, r + at, 4);
        return std::pair<int, int>(v[0], v[1]);
    };
    for (size_t k = 0; k < maps.size(); k++) {
        const std::vector<uint8_t>& m = maps[k];
        EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + kMbs), std::vector<uint8_t>(kMbs, 0)) << "picture " << k;
        EXPECT_EQ(std::vector<uint8_t>(m.begin() + kPlane, m.end()), untouched) << "picture " << k;
        // The encoder's search may settle half a pixel beside the true
        // motion in a few places; anything further off is wrong.
        int wrongMbs = 0, exact = 0, inter = 0;
        for (uint32_t mb = 0; mb < kMbs; mb++) {
            const uint8_t* r = rec(m, mb);
            // Holds for every macroblock of this stream, the last column included: quantiser 5, no
            // backward vectors, and zeros from byte 20 to the record's end.
            bool ok = r[1] == 5 && r[3] == 0 && std::all_of(r + 20, r + kRec, [](uint8_t x) { return x == 0; });
            // The first picture is intra: type 0, no forward vector, and the 16 bytes of vectors
            // at 4 to 19 zero.
            if (k == 0) {
                ok = ok && r[0] == 0 && r[2] == 0 && std::all_of(r + 4, r + 20, [](uint8_t x) { return x == 0; });
            } else if (mb % kCols != kCols - 1) {
                inter++;
                ok = ok && r[0] == 1 && r[2] == 1;
                bool same = true;
                // The four vectors lie at bytes 4, 8, 12 and 16. 8 half pixels are the 4 pixels of
                // the pan; each vector may be off by one unit, but all four must agree, as the
                // macroblock has one motion.
                for (uint32_t blk = 0; blk < 4; blk++) {
                    auto [x, y] = vec(r, 4 + 4 * blk);
                    ok = ok && std::abs(x - 8) <= 1 && std::abs(y) <= 1;
                    same = same && vec(r, 4 + 4 * blk) == vec(r, 4);
                }
                ok = ok && same;
                exact += vec(r, 4) == std::make_pair(8, 0);
            }
            if (!ok) wrongMbs++;
        }
        EXPECT_EQ(wrongMbs, 0) << "picture " << k;
        // At least nine in ten must be exact: with 19 x 15 = 285 macroblocks counted, that is 257.
        // In the intra picture both counts are 0 and the check holds by itself.
        EXPECT_GE(exact * 10, inter * 9) << "picture " << k;
    }
    ASSERT_EQ(bfMaps.size(), bf.units.size());
    ASSERT_EQ(bfTypes.size(), bf.units.size());
    int bPictures = 0;
    for (size_t k = 0; k < bfMaps.size(); k++) {
        int backward = 0;
        for (uint32_t mb = 0; mb < kMbs; mb++) {
            const uint8_t* r = rec(bfMaps[k], mb);
            // Bit 1 of the first byte marks backward prediction; it must be set exactly when byte
            // 3 is not zero.
            if (r[0] & 2) backward++;
            EXPECT_EQ((r[0] & 2) != 0, r[3] != 0) << "picture " << k << " macroblock " << mb;
        }
        bPictures += bfTypes[k] == 2;
        EXPECT_EQ(backward > 0, bfTypes[k] == 2) << "picture " << k << " of type " << bfTypes[k];
    }
    // Shows that the stream had B pictures; without any, the loop above would not have tested
    // backward vectors.
    EXPECT_GT(bPictures, 0);
    ASSERT_EQ(plain.size(), pan.units.size());
    // Without transcode mode the records' area keeps the fill although the plane was declared at
    // full size.
    EXPECT_EQ(std::vector<uint8_t>(plain[1].begin() + kMbs, plain[1].end()), std::vector<uint8_t>(kRec * kMbs + 64, 0xEE));
    ASSERT_EQ(cut.size(), pan.units.size());
    // The same stream decoded again must give the same bytes up to the cut at 1425, and the fill
    // from there on.
    EXPECT_TRUE(std::equal(cut[1].begin(), cut[1].begin() + kMbs + 10 * kRec + 5, maps[1].begin()));
    EXPECT_TRUE(std::all_of(cut[1].begin() + kMbs + 10 * kRec + 5, cut[1].end(), [](uint8_t x) { return x == 0xEE; }));
    EXPECT_EQ(model().errors(), "");
}

// An unknown event and a missing completion under the test watchdog: -1
// with bit 15 in both error words, the accelerator released, and the
// stream decodes again after MFI_RESET.
TEST_F(Mpeg4DecBoard, HostileAnswers) {
    Stream s = load_stream("sp.m4v");
    ASSERT_GE(s.units.size(), 3u);
    sim::mvxhd::Model& m = model();
    using Hostile = sim::mvxhd::Personality::Hostile;
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        // The configuration is shared by the whole program, so the line after the engine is closed
        // puts the usual timeout back for later tests.
        IRESMAN_VXACC2_CONFIG.timeout = 20000;
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        for (Hostile hostile : {Hostile::Unknown, Hostile::NoCompletion}) {
            DecRun d(e, "mvxhd_mpeg4dec", 320, 240, 4);
            d.picture(&s.units[0]);
            // Set for a single call: the first picture has decoded normally, and the model answers
            // properly again before the reset is tried.
            m.set_hostile(hostile);
            int32_t rc = d.picture(&s.units[1]);
            m.set_hostile(Hostile::None);
            const VIDDEC3_OutArgs& o = d.out.viddec3OutArgs;
            if (rc != MFI_EFAIL || !(uint32_t(o.extendedError) & MFI_EXTERR_FATALERROR) ||
                !(uint32_t(o.decodedBufs.extendedError) & MFI_EXTERR_FATALERROR) || !accelerator_free())
                wrong.push_back("hostile " + std::to_string(int(hostile)) + ": rc " + std::to_string(rc) + " error " +
                                std::to_string(o.extendedError));
            // Starts from the first unit again, since that one carries the stream's headers and
            // its opening picture.
            if (d.control(MFI_RESET) != MFI_EOK || d.picture(&s.units[0]) != MFI_EOK)
                wrong.push_back("no picture after MFI_RESET");
            VIDDEC3_delete(d.h);
        }
        Engine_close(e);
        IRESMAN_VXACC2_CONFIG.timeout = IRESMAN_VXACC2_TIMEOUT_US;
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
}

// An H.264 decoder and an MPEG-4 decoder in two tasks, their pictures
// interleaved: every switch is reload 2 with a reset and a full reload of
// programs, and both outputs still match ffmpeg.
TEST_F(Mpeg4DecBoard, AlternatesWithTheH264Decoder) {
    Stream a = load_stream("alt.h264"), c = load_stream("bf.m4v");
    ASSERT_FALSE(a.units.empty());
    sim::mvxhd::Model& m = model();
    std::vector<std::string> wrong, md5a, md5c;
    uint32_t resetsBefore = 0, resetsAfter = 0;
    int mpeg4Loads = 0, h264Loads = 0;
    // The tasks take strict turns only for as many pictures as the shorter stream has; each
    // decodes what is left of its own afterwards.
    size_t n = std::min(a.units.size(), c.units.size());
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        // All three start at 0. The H.264 task goes first, posts turnC and waits on turnA; the
        // other waits on turnC, decodes and posts turnA. So the order is one H.264 picture, one
        // MPEG-4 picture, and so on for n rounds.
        Thalos_Semaphore* turnA = Thalos_SemaphoreCreate(0, 0);
        Thalos_Semaphore* turnC = Thalos_SemaphoreCreate(0, 0);
        Thalos_Semaphore* doneC = Thalos_SemaphoreCreate(0, 0);
        resetsBefore = m.reset_writes();
        m.clear_logs();
        testing_board::spawn(2, [&] {
            DecRun rc(e, "mvxhd_mpeg4dec", 320, 240, 4);
            for (size_t k = 0; k < n; k++) {
                Thalos_SemaphorePend(turnC, THALOS_WAIT_FOREVER);
                if (rc.picture(&c.units[k]) != MFI_EOK) wrong.push_back("MPEG-4 picture " + std::to_string(k));
                MPEG4DEC_Probe p{};
                MPEG4DEC_probe(VISA_getAlgHandle(rc.h), &p);
                // Holds for the first picture too: the H.264 decoder has used the accelerator just
                // before it.
                if (p.lastReload != 2) wrong.push_back("MPEG-4 reload " + std::to_string(p.lastReload));
                Thalos_SemaphorePost(turnA);
            }
            for (size_t k = n; k < c.units.size(); k++) rc.picture(&c.units[k]);
            if (!rc.flush(IMPEG4VDEC_ERR_FLUSHDONE)) wrong.push_back("MPEG-4 flush");
            md5c = rc.md5;
            wrong.insert(wrong.end(), rc.wrong.begin(), rc.wrong.end());
            VIDDEC3_delete(rc.h);
            Thalos_SemaphorePost(doneC);
        }, "mpeg4");
        {
            DecRun ra(e, "mvxhd_h264dec", 320, 240, 8);
            for (size_t k = 0; k < n; k++) {
                if (ra.picture(&a.units[k]) != MFI_EOK) wrong.push_back("H.264 picture " + std::to_string(k));
                H264DEC_Probe p{};
                H264DEC_probe(VISA_getAlgHandle(ra.h), &p);
                if (p.lastReload != 2) wrong.push_back("H.264 reload " + std::to_string(p.lastReload));
                Thalos_SemaphorePost(turnC);
                Thalos_SemaphorePend(turnA, THALOS_WAIT_FOREVER);
            }
            // Counted after the n rounds and before this task's leftover pictures, which follow
            // each other on one decoder and need no switch.
            resetsAfter = m.reset_writes();
            for (const auto& l : m.load_log()) {
                // Each condition picks a load expected once per reload of that codec, so both
                // counts must come to n.
                if (l.has_header && l.codec == sim::mvxhd::kCodecMpeg4Dec && l.seq == 0 && l.variant == 1) mpeg4Loads++;
                if (l.has_header && l.codec == sim::mvxhd::kCodecH264Dec && l.role == 1) h264Loads++;
            }
            for (size_t k = n; k < a.units.size(); k++) ra.picture(&a.units[k]);
            if (!ra.flush(IH264VDEC_ERR_FLUSHDONE)) wrong.push_back("H.264 flush");
            md5a = ra.md5;
            wrong.insert(wrong.end(), ra.wrong.begin(), ra.wrong.end());
            VIDDEC3_delete(ra.h);
        }
        // The other task uses the engine and variables of this function by reference, so the
        // engine may not be closed before that task has deleted its decoder.
        Thalos_SemaphorePend(doneC, THALOS_WAIT_FOREVER);
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(md5a, a.md5);
    EXPECT_EQ(md5c, c.md5);
    EXPECT_EQ(mpeg4Loads, int(n));
    EXPECT_EQ(h264Loads, int(n));
    // Two switches per round, one to each codec: 10 rounds need at least 20 resets.
    EXPECT_GE(resetsAfter - resetsBefore, uint32_t(2 * n));
}

// Two MPEG-4 decoders alternating keep their streams apart through the
// context: both match ffmpeg.
TEST_F(Mpeg4DecBoard, TwoMpeg4DecodersAlternate) {
    Stream a = load_stream("sp.m4v"), c = load_stream("bf.m4v");
    std::vector<std::string> wrong, md5a, md5c;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            // Both decoders live at once in one task, each with its own four buffers. Their ids
            // are both 1 to 4, so an id or picture that strayed from one to the other would show
            // in the digests or in the id checks.
            DecRun ra(e, "mvxhd_mpeg4dec", 320, 240, 4), rc(e, "mvxhd_mpeg4dec", 320, 240, 4);
            // Runs to the length of the longer stream; once the shorter one is used up, the other
            // decoder carries on alone.
            for (size_t k = 0; k < std::max(a.units.size(), c.units.size()); k++) {
                if (k < a.units.size() && ra.picture(&a.units[k]) != MFI_EOK) wrong.push_back("picture a");
                if (k < c.units.size() && rc.picture(&c.units[k]) != MFI_EOK) wrong.push_back("picture c");
            }
            if (!ra.flush(IMPEG4VDEC_ERR_FLUSHDONE) || !rc.flush(IMPEG4VDEC_ERR_FLUSHDONE)) wrong.push_back("flush");
            md5a = ra.md5;
            md5c = rc.md5;
            for (DecRun* r : {&ra, &rc}) {
                wrong.insert(wrong.end(), r->wrong.begin(), r->wrong.end());
                VIDDEC3_delete(r->h);
            }
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(md5a, a.md5);
    EXPECT_EQ(md5c, c.md5);
}

} // namespace
