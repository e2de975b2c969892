// The H.264 decoder: creation and commands as tables of cases, then real
// streams (made at test time by make_streams.sh with ffmpeg and libx264)
// decoded through VIDDEC3 on a board with the accelerator's model, each
// displayed picture checked against ffmpeg's own NV12 frame digests, and the
// faults of the accelerator's answers failing one picture cleanly.
#include <gtest/gtest.h>

#include "accel_test_reset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "baseimage_frwkconfig.h"
#include "ce_runtime.h"
#include "dskt2.h"
#include "fcsettings.h"
#include "fw_test.h"
#include "h264dec.h"
#include "h264_streams.h"
#include "picture_md5.h"
#include "iresman_nullres.h"
#include "iresman_tiledmemory.h"
#include "iresman_vxacc2.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_testdec.h"
#include "thalos.h"
#include "osalsupport.h"
#include "rman.h"
#include "vkmm_osal.h"

#include <dlfcn.h>

namespace {

// ---- creation and commands without the accelerator ------------------------------------------

struct Alg {
    // Eight-byte words give the algorithm object the alignment its 64-bit fields need. The handle
    // points straight into this storage, so an Alg must stay where it is while in use: a copy's
    // handle would still point into the first one's vector.
    std::vector<uint64_t> mem;
    IALG_Handle h = nullptr;
    // Plays the framework's part of creation by hand: ask for the memory record, supply the
    // memory, then initialise. The expected 1 from algAlloc holds for the refused cases of the
    // tables too, so a refusal has to come from algInit, whose return value goes back to the
    // caller to be compared.
    int32_t init(const IALG_Params* p) {
        IALG_MemRec rec{};
        EXPECT_EQ(mvxhd_h264dec_fxns.ialg.algAlloc(p, nullptr, &rec), 1);
        // Rounds the byte size up to whole words with a word to spare at exact multiples: 20 bytes
        // give 3 words (24 bytes), 16 bytes also give 3. The storage is cleared, so algInit starts
        // from zeros.
        mem.assign(rec.size / 8 + 1, 0);
        h = reinterpret_cast<IALG_Handle>(mem.data());
        // The function table goes in before algInit, as the framework does it: the handle's first
        // field must already identify the algorithm when its own code receives it.
        h->fxns = &mvxhd_h264dec_fxns.ialg;
        return mvxhd_h264dec_fxns.ialg.algInit(h, &rec, nullptr, p);
    }
    // Reads back a size that algInit worked out from the creation parameters, by asking for the
    // resource descriptors. Call it after a successful init, with k below 10 and naming a
    // descriptor whose arguments are of the tiled-memory protocol, because the cast does not check
    // the kind.
    uint32_t buffer(int k) {
        IRES_ResourceDescriptor d[10] = {};
        EXPECT_EQ(mvxhd_h264dec_iresFxns.getResourceDescriptors(h, d), IRES_OK);
        return reinterpret_cast<IRES_TILEDMEMORY_ProtocolArgs*>(d[k].protocolArgs)->sizeDim0;
    }
};

// A complete record that the decoder accepts for a fitting size, so a test case changes just the
// field it is about. The size of 144 announces the extended record rather than the 72-byte base
// one that DecoderRun uses. Height comes before width inside the record, the reverse of this
// function's arguments.
IH264VDEC_Params ext_params(int w, int h) {
    IH264VDEC_Params p{};
    p.viddec3Params = VIDDEC3_Params{144, h, w, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
    // With -1 the frame count comes from the level and the picture size: 32768 macroblocks at
    // level 4.1, divided by the 8160 of a 1920 x 1088 picture, leave 4 frames. A case that sets a
    // number here puts a limit on the display delay, as 4 frames against a delay of 16 shows.
    p.dpbSizeInFrames = -1;
    p.errorConcealment = 1;
    p.controllerFlagA = 1;
    p.selectionValue[0] = p.selectionValue[1] = p.selectionValue[2] = -1;
    p.levelIndex = 12;
    return p;
}

// The expected sizes are 208 bytes for each macroblock of R + 1 pictures. For 1920 x 1088 that is
// 120 x 68 = 8160 macroblocks and R = 32768 / 8160 = 4, hence the factor 5. For 2048 x 2048 it is
// 16384 macroblocks and R = 2, factor 3. For 640 x 480 the division gives 27, which the standard's
// limit of 16 frames cuts down, factor 17.
TEST(H264DecCreation, AcceptedAndRefusedValues) {
    struct Case {
        const char* what;
        int w, h;
        void (*tweak)(IH264VDEC_Params&);
        int32_t rc;
        uint32_t buffer4;   // 0: not checked
    } cases[] = {
        {"1920 x 1080 (not whole macroblocks)", 1920, 1080, nullptr, IALG_EFAIL, 0},
        {"1920 x 1088 at level 4.1: R = 4", 1920, 1088, nullptr, IALG_EOK, 208u * 8160u * 5u},
        {"2048 x 2048", 2048, 2048, nullptr, IALG_EOK, 208u * 16384u * 3u},
        {"2064 wide", 2064, 1088, nullptr, IALG_EFAIL, 0},
        {"640 x 480: R = 16 (capped)", 640, 480, nullptr, IALG_EOK, 208u * 1200u * 17u},
        {"display delay 16 with 4 frames", 640, 480, [](IH264VDEC_Params& p) {
             p.viddec3Params.displayDelay = 16;
             p.dpbSizeInFrames = 4;
         }, IALG_EFAIL, 0},
        {"any delay with the frames from the level", 640, 480, [](IH264VDEC_Params& p) { p.viddec3Params.displayDelay = 16; },
         IALG_EOK, 0},
        {"input data mode 256 without the format flag", 640, 480, [](IH264VDEC_Params& p) {
             p.viddec3Params.inputDataMode = 256;
             p.viddec3Params.numInputDataUnits = 1;
         }, IALG_EFAIL, 0},
        {"input data mode 3 with the format flag", 640, 480, [](IH264VDEC_Params& p) { p.inputFormatFlag = 1; },
         IALG_EFAIL, 0},
        {"input data mode 256 with the format flag", 640, 480, [](IH264VDEC_Params& p) {
             p.viddec3Params.inputDataMode = 256;
             p.viddec3Params.numInputDataUnits = 1;
             p.inputFormatFlag = 1;
         }, IALG_EOK, 0},
        {"an unknown metadata kind", 640, 480, [](IH264VDEC_Params& p) { p.viddec3Params.metadataType[0] = 7; },
         IALG_EFAIL, 0},
        {"a record of 100 bytes", 640, 480, [](IH264VDEC_Params& p) { p.viddec3Params.size = 100; }, IALG_EFAIL, 0},
    };
    for (const Case& c : cases) {
        // The record is rebuilt for every case, so one case's tweak cannot leak into the next, and
        // the table may be reordered or extended freely.
        IH264VDEC_Params p = ext_params(c.w, c.h);
        if (c.tweak) c.tweak(p);
        Alg a;
        EXPECT_EQ(a.init(reinterpret_cast<IALG_Params*>(&p)), c.rc) << c.what;
        // The buffer size is asked for just after an accepted creation, since a refused algInit
        // leaves no usable instance to query.
        if (c.rc == IALG_EOK && c.buffer4) {
            EXPECT_EQ(a.buffer(4), c.buffer4) << c.what;
        }
    }
    // No record: the defaults (2048 x 2048 at level 4.1, R = 2).
    Alg d;
    ASSERT_EQ(d.init(nullptr), IALG_EOK);
    // The same figure as the 2048 x 2048 row of the table: 208 x 16384 x 3 = 10223616.
    EXPECT_EQ(d.buffer(4), 10223616u);
    // This count is also the length of the descriptor array in Alg::buffer. If the decoder asks
    // for more resources, that array has to grow with it, or the query writes past its end.
    EXPECT_EQ(mvxhd_h264dec_iresFxns.numResourceDescriptors(d.h), 10);
    // Metadata {256, -1, 0}: the list ends at -1.
    IH264VDEC_Params p = ext_params(640, 480);
    // Entry 1 keeps the -1 that ext_params put there. The 0 in entry 2 is a value other than -1
    // placed behind the end mark, so reading -1 back below proves that the list was cut and not
    // just copied.
    p.viddec3Params.metadataType[0] = 256;
    p.viddec3Params.metadataType[2] = 0;
    Alg m;
    ASSERT_EQ(m.init(reinterpret_cast<IALG_Params*>(&p)), IALG_EOK);
    IH264VDEC_Status st{};
    st.viddec3Status.size = sizeof st;
    ASSERT_EQ(mvxhd_h264dec_fxns.control(m.h, MFI_GETSTATUS, nullptr, &st.viddec3Status), MFI_EOK);
    EXPECT_EQ(st.viddec3Status.metadataType[0], 256);
    EXPECT_EQ(st.viddec3Status.metadataType[1], -1);
    EXPECT_EQ(st.viddec3Status.metadataType[2], -1);
    // A reference into the status record, bound before the next command fills it, so the checks
    // below see what MFI_GETBUFINFO wrote.
    MFI_BufInfo& bi = st.viddec3Status.bufInfo;
    ASSERT_EQ(mvxhd_h264dec_fxns.control(m.h, MFI_GETBUFINFO, nullptr, &st.viddec3Status), MFI_EOK);
    // The picture itself takes two output buffers, luma and chroma, as in the other tests. The one
    // metadata kind left in the list brings the third, whose size is checked at index 2.
    EXPECT_EQ(bi.minNumOutBufs, 3);
    EXPECT_EQ(bi.minOutBufSize[2].bytes, 1604);
}

// One instance takes every command in turn, so state set by an accepted command is still there for
// the next case. Reset and flush come at the end of the table, after the parameter cases.
TEST(H264DecCommands, Table) {
    IH264VDEC_Params p = ext_params(1920, 1088);
    Alg a;
    ASSERT_EQ(a.init(reinterpret_cast<IALG_Params*>(&p)), IALG_EOK);
    auto ctl = [&](MFI_Cmd cmd, VIDDEC3_DynamicParams* d, VIDDEC3_Status* s) { return mvxhd_h264dec_fxns.control(a.h, cmd, d, s); };
    IH264VDEC_Status st{};
    st.viddec3Status.size = sizeof st;
    ASSERT_EQ(ctl(MFI_GETBUFINFO, nullptr, &st.viddec3Status), MFI_EOK);
    const MFI_BufInfo& bi = st.viddec3Status.bufInfo;
    // The heights are 1088 + 96 = 1184 lines of luma and half of that, 592, of chroma. The
    // reported width of 2048 is more than W + 64 = 1984, the width that the output buffer test
    // finds to be enough.
    EXPECT_EQ(bi.minOutBufSize[0].tileMem.width, 2048);
    EXPECT_EQ(bi.minOutBufSize[0].tileMem.height, 1184);
    EXPECT_EQ(bi.outBufMemoryType[0], MFI_MEMTYPE_TILED8);
    EXPECT_EQ(bi.minOutBufSize[1].tileMem.width, 2048);
    EXPECT_EQ(bi.minOutBufSize[1].tileMem.height, 592);
    EXPECT_EQ(bi.outBufMemoryType[1], MFI_MEMTYPE_TILED16);
    EXPECT_EQ(bi.minInBufSize[0].bytes, 2500000);
    // The R = 4 of the creation table for this size, seen from the outside: 32768 / 8160 rounded
    // down.
    EXPECT_EQ(st.dpbSizeInFrames, 4);

    struct Case {
        const char* what;
        MFI_Cmd cmd;
        // The record size the caller claims: 48 is the base record, 80 the extended one that
        // carries controllerMode, and 52 matches neither and is refused as a failure rather than
        // as an unsupported value.
        int32_t size;
        void (*tweak)(IH264VDEC_DynamicParams&);
        int32_t rc;
    } cases[] = {
        {"display width 100", MFI_SETPARAMS, 48, [](IH264VDEC_DynamicParams& d) { d.viddec3DynamicParams.displayWidth = 100; },
         MFI_EUNSUPPORTED},
        {"display width 256", MFI_SETPARAMS, 48, [](IH264VDEC_DynamicParams& d) { d.viddec3DynamicParams.displayWidth = 256; },
         MFI_EOK},
        {"frame-skip mode 9", MFI_SETPARAMS, 48, [](IH264VDEC_DynamicParams& d) { d.viddec3DynamicParams.frameSkipMode = 9; },
         MFI_EOK},
        {"frame-skip mode 2", MFI_SETPARAMS, 48, [](IH264VDEC_DynamicParams& d) { d.viddec3DynamicParams.frameSkipMode = 2; },
         MFI_EUNSUPPORTED},
        {"controller mode 4", MFI_SETPARAMS, 80, [](IH264VDEC_DynamicParams& d) { d.controllerMode = 4; }, MFI_EUNSUPPORTED},
        {"controller mode 2", MFI_SETPARAMS, 80, [](IH264VDEC_DynamicParams& d) { d.controllerMode = 2; }, MFI_EOK},
        {"a record of 52 bytes", MFI_SETPARAMS, 52, nullptr, MFI_EFAIL},
        {"context information", MFI_GETCONTEXTINFO, 48, nullptr, MFI_EUNSUPPORTED},
        {"concealment on", IH264VDEC_SETCONCEALMENT, 48, nullptr, MFI_EOK},
        {"an unknown command", 99, 48, nullptr, MFI_EUNSUPPORTED},
        {"reset", MFI_RESET, 48, nullptr, MFI_EOK},
        {"flush", MFI_FLUSH, 48, nullptr, MFI_EOK},
    };
    for (const Case& c : cases) {
        // Every case starts from a record with just these fields set, so its result depends on its
        // tweak and its size. A case without a tweak tests the command or the size alone.
        IH264VDEC_DynamicParams d{};
        d.viddec3DynamicParams.size = c.size;
        d.viddec3DynamicParams.newFrameFlag = 1;
        d.controllerMode = 3;
        if (c.tweak) c.tweak(d);
        EXPECT_EQ(ctl(c.cmd, &d.viddec3DynamicParams, &st.viddec3Status), c.rc) << c.what;
    }
    // The default dynamic record, as many bytes as the caller's size says.
    IH264VDEC_DynamicParams def{};
    // The size is an input here: it tells the decoder how much room the record has. With 80 bytes
    // the extended field is filled too, which the controllerMode check relies on.
    def.viddec3DynamicParams.size = 80;
    ASSERT_EQ(ctl(MFI_GETDYNPARAMSDEFAULT, &def.viddec3DynamicParams, nullptr), MFI_EOK);
    EXPECT_EQ(def.controllerMode, 3);
    EXPECT_EQ(def.viddec3DynamicParams.lateAcquireArg, -1);
    // The version text: 52 bytes and a terminator.
    for (int32_t size : {53, 52}) {
        // The text buffer is filled with 'x' so that a write can be seen. It has 64 bytes, while
        // the descriptor claims 53 or 52: 52 characters plus the terminator just fit into 53, and
        // at 52 the call must fail and leave the first byte alone.
        std::vector<int8_t> text(64, 'x');
        st.viddec3Status.data = MFI_SimpleBufDesc{text.data(), size, 0};
        // The status record is reused from the commands above, so its error word is cleared here.
        // Otherwise the bits compared at size 52 might stem from an earlier refusal.
        st.viddec3Status.extendedError = 0;
        int32_t rc = ctl(MFI_GETVERSION, nullptr, &st.viddec3Status);
        if (size == 53) {
            EXPECT_EQ(rc, MFI_EOK);
            EXPECT_EQ(st.viddec3Status.data.accessMask, MFI_ACCESSMODE_WRITE);
            EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text.data())), 52u);
            EXPECT_NE(std::string(reinterpret_cast<char*>(text.data())).find("mvxhd_h264dec"), std::string::npos);
        } else {
            EXPECT_EQ(rc, MFI_EFAIL);
            EXPECT_EQ(st.viddec3Status.extendedError, int32_t(MFI_EXTERR_UNSUPPORTEDPARAM));
            EXPECT_EQ(text[0], 'x');
        }
    }
}

// ---- streams on the accelerator's model ------------------------------------------------------

std::string md5_of(const MFI_VideoBufDesc& d) {
    // Turns the picture's 16-byte digest into the 32 lower-case digits found in the stream's .md5
    // file, so the two lists can be compared as strings.
    uint8_t sum[16];
    picture_md5(d, sum);
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites. The last one
    // starts at 30 and ends with the terminator at index 32, which is why the array has 33
    // characters.
    for (int k = 0; k < 16; k++) snprintf(hex + 2 * k, 3, "%02x", sum[k]);
    return hex;
}

// One decoder on raw output buffers from a pool: each buffer's id is its
// input id; the record of what came back is checked by the tests.
struct DecoderRun {
    // The destructor does not delete the decoder. A test calls VIDDEC3_delete itself while the run
    // still exists, so that the instance is gone before the buffers it was given are freed.
    VIDDEC3_Handle h = nullptr;
    int w, h_;
    // Buffer pair id lies at index id - 1. Ids start at 1 because 0 in outputID and freeBufID
    // means that there is no entry.
    std::vector<uint8_t*> luma, chroma;
    // inUse holds the ids given to the decoder and not yet freed by it; displayedNow holds those
    // of them that have been shown. A free takes an id out of both sets.
    std::set<int> inUse, displayedNow;
    // Ids the caller may hand out, used as a stack. Between calls an id is either here or in
    // inUse, so a pool that runs empty means the decoder is holding every buffer.
    std::vector<int> pool;
    std::vector<std::string> md5;
    // Faults are collected as text while the code runs on the board, and the test turns them into
    // gtest failures once b.run has returned.
    std::vector<std::string> wrong;
    // One megabyte, reused by each call. picture() copies the access unit in without comparing
    // sizes, so a test stream's units must fit.
    uint8_t* in = nullptr;
    int32_t lastRc = 0;
    VIDDEC3_OutArgs out{};
    // Every buffer given ('g'), shown ('s') and freed ('f'), in order.
    std::vector<std::pair<char, int>> events;

    // Without p the 72-byte base record is used, which leaves the extended settings to the
    // decoder. With p the pointer to its first member is passed, and the size stored there tells
    // the decoder that the longer record follows. A failed creation leaves h null, which the
    // caller has to test before going on.
    DecoderRun(Engine_Handle e, int w_, int hh, int buffers, const IH264VDEC_Params* p = nullptr) : w(w_), h_(hh) {
        VIDDEC3_Params base{72, hh, w_, 30000, 10485760, 1, 9, 0, -1, 3, 3, 0, 0, 0, 1, {-1, -1, -1}};
        h = VIDDEC3_create(e, "mvxhd_h264dec", p ? const_cast<VIDDEC3_Params*>(&p->viddec3Params) : &base);
        for (int k = 0; k < buffers; k++) {
            // Room for the picture and the margins the decoder wants around it: 320 x 240 gives
            // 384 x 336 = 129024 bytes of luma and half of that, 64512, of chroma.
            luma.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t((w + 64) * (hh + 96)), 1, 128, 0, nullptr)));
            chroma.push_back(static_cast<uint8_t*>(VKMM_OSAL_Malloc(uint32_t((w + 64) * (hh + 96) / 2), 1, 128, 0, nullptr)));
            // Filled from the highest id down, so that the back of the stack is 1 and the first
            // picture goes into pair 1. The mailbox region test depends on that.
            pool.push_back(buffers - k);
        }
        in = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1 << 20, 1, 128, 0, nullptr));
    }
    ~DecoderRun() {
        for (uint8_t* b : luma) VKMM_OSAL_Free(b);
        for (uint8_t* b : chroma) VKMM_OSAL_Free(b);
        VKMM_OSAL_Free(in);
    }
    // One process call with the bookkeeping around it. With an access unit it hands over the
    // buffer at the back of the pool; with nullptr it is a flush call, which names that same
    // buffer but does not give it away. Then the shown id is recorded before the freed ones, and
    // the decoder's return code is passed on. With an empty pool the decoder is not called at all.
    int32_t picture(const std::vector<uint8_t>* au) {
        if (pool.empty()) {
            wrong.push_back("no buffer left: the decoder holds them all");
            return MFI_EFAIL;
        }
        int id = pool.back();
        MFI_BufDescList inBufs{}, outBufs{};
        inBufs.numBufs = 1;
        // A flush call still claims one byte, because a call of 0 bytes is refused as insufficient
        // data (see the refusals table).
        uint32_t n = au ? uint32_t(au->size()) : 1;
        if (au) std::memcpy(in, au->data(), n);
        inBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(in), MFI_MEMTYPE_RAW, 0, {}, MFI_ACCESSMODE_READ};
        inBufs.descs[0].bufSize.bytes = int32_t(n);
        outBufs.numBufs = 2;
        outBufs.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(luma[size_t(id - 1)]), MFI_MEMTYPE_RAW, 0, {}, 2};
        outBufs.descs[0].bufSize.bytes = (w + 64) * (h_ + 96);
        outBufs.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(chroma[size_t(id - 1)]), MFI_MEMTYPE_RAW, 0, {}, 2};
        outBufs.descs[1].bufSize.bytes = (w + 64) * (h_ + 96) / 2;
        VIDDEC3_InArgs inArgs{12, int32_t(n), id};
        // The output record is cleared before each call, so an id or error bit left from the
        // previous picture cannot be taken for this one's.
        out = VIDDEC3_OutArgs{};
        out.size = sizeof out;
        lastRc = VIDDEC3_process(h, &inBufs, &outBufs, &inArgs, &out);
        // The buffer changes hands even when the call fails: the decoder may keep it and free it
        // in a later call. After a failure the id therefore stays in inUse until a freeBufID entry
        // names it or the test takes it back after a reset.
        if (au) {
            pool.pop_back();
            inUse.insert(id);
            events.push_back({'g', id});
        }
        if (out.outputID[0] != 0) {
            int d = out.outputID[0];
            events.push_back({'s', d});
            // A shown id must be one the decoder holds and must not have been shown since it was
            // given. The single message stands for both breaches.
            if (!inUse.count(d) || displayedNow.count(d)) wrong.push_back("id " + std::to_string(d) + " displayed twice");
            displayedNow.insert(d);
            // The digest is taken at once, while the decoder still guarantees the content. This
            // same call may free the buffer, and the next one may then decode into it.
            md5.push_back(md5_of(out.displayBufs.bufDesc[0]));
        }
        // The list ends at the first 0 or after 20 entries. It is read after the shown id because
        // one call may show and free the same buffer; the other way round, that would count as a
        // free before the display.
        for (int k = 0; k < 20 && out.freeBufID[k] != 0; k++) {
            int f = out.freeBufID[k];
            events.push_back({'f', f});
            if (!inUse.count(f) || !displayedNow.count(f)) wrong.push_back("id " + std::to_string(f) + " freed wrongly");
            inUse.erase(f);
            displayedNow.erase(f);
            // A freed id goes to the top of the stack and is the next to be given. A buffer freed
            // while the decoder still refers to it is thus soon overwritten, and the damage shows
            // up in the digests.
            pool.push_back(f);
        }
        return lastRc;
    }
    // Flushes until the decoder reports that nothing is left (bit 18).
    bool flush() {
        // After MFI_FLUSH the remaining pictures come out through further process calls, which
        // picture() records like any others. The call that has nothing left fails, and that
        // failure counts as a proper end just when the flush bit is set.
        VIDDEC3_DynamicParams d{};
        d.size = 48;
        VIDDEC3_Status s{};
        s.size = sizeof s;
        if (VIDDEC3_control(h, MFI_FLUSH, &d, &s) != MFI_EOK) return false;
        // The bound keeps a decoder that goes on answering from hanging the test. A flush that has
        // not ended after 64 calls is reported as failed.
        for (int k = 0; k < 64; k++) {
            std::vector<uint8_t> none;
            if (picture(nullptr) == MFI_EFAIL) return (uint32_t(out.extendedError) & IH264VDEC_ERR_FLUSHDONE) != 0;
        }
        return false;
    }
};

// gtest builds a new fixture object for each test, so every test has a board and an accelerator
// model of its own, and test options or logs do not carry over from one test to another.
class H264DecBoard : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_modules();
        b.translate();
    }
    sim::mvxhd::Model& model() { return *b.board().mvxhd(); }
    fwtest::Board b;
};

// Decodes a whole stream with the default creation record and checks four things at once: the
// digests in display order, the return of every buffer, the heap balance, and the accelerator
// being released after each picture. w and h are the limits given at creation, and buffers is the
// number of pairs the decoder may hold.
void decode_matches(fwtest::Board& b, sim::mvxhd::Model& m, const char* name, int w, int h, int buffers) {
    Stream s = load_stream(name);
    ASSERT_FALSE(s.aus.empty()) << "no stream " << name << " (H264_STREAMS)";
    m.set_picture_cost_ns(100000);
    std::vector<std::string> md5, wrong;
    // The two counters start out different, and leftInUse starts at 99, so a run that stops early
    // cannot pass the comparisons at the end by accident.
    uint32_t memBefore = 0, memAfter = 1;
    VIDDEC3_Status status{};
    size_t leftInUse = 99;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        // Taken with the engine already open, and read again before it is closed, so the
        // difference covers just the decoder instance and the run's buffers.
        memBefore = VKMM_OSAL_GetMemCounter();
        {
            // The inner block ends the run's life before memAfter is read. Without it the run's
            // own picture buffers would count as a leak.
            DecoderRun r(e, w, h, buffers);
            if (r.h == nullptr) {
                wrong.push_back("create");
                return;
            }
            VIDDEC3_DynamicParams d{};
            d.size = 48;
            d.newFrameFlag = 1;
            d.lateAcquireArg = -1;
            status.size = sizeof status;
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &status) != MFI_EOK) wrong.push_back("setparams");
            if (VIDDEC3_control(r.h, MFI_GETBUFINFO, &d, &status) != MFI_EOK) wrong.push_back("getbufinfo");
            for (size_t k = 0; k < s.aus.size(); k++) {
                if (r.picture(&s.aus[k]) != MFI_EOK)
                    wrong.push_back("picture " + std::to_string(k) + ": error 0x" + std::to_string(r.out.extendedError));
                if (!accelerator_free()) wrong.push_back("accelerator held after a picture");
                // The status is fetched after the first picture because the stream's size and
                // frame rate are not known until its headers have been decoded. The values are
                // checked below for the main stream.
                if (k == 0 && VIDDEC3_control(r.h, MFI_GETSTATUS, &d, &status) != MFI_EOK) wrong.push_back("status");
            }
            if (!r.flush()) wrong.push_back("flush did not end with bit 18");
            // Counted before the instance is deleted: the flush alone must have made the decoder
            // give everything back.
            leftInUse = r.inUse.size();
            md5 = r.md5;
            wrong.insert(wrong.end(), r.wrong.begin(), r.wrong.end());
            VIDDEC3_delete(r.h);
        }
        memAfter = VKMM_OSAL_GetMemCounter();
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << name << ": " << x;
    // Comparing the whole lists also catches a missing picture, an extra one and a wrong display
    // order.
    EXPECT_EQ(md5, s.md5) << name;
    EXPECT_EQ(leftInUse, 0u) << name << ": buffers never freed";
    EXPECT_EQ(memAfter, memBefore) << name;
    EXPECT_EQ(m.errors(), "");
    if (std::string(name) == "main") {
        // The rate is in thousandths of a picture per second, so this is 29. The height of 232 is
        // not a multiple of 16: the stream is coded as 15 macroblock rows, 240 lines, and the
        // status gives the cropped size.
        EXPECT_EQ(status.frameRate, 29000);
        EXPECT_EQ(status.outputWidth, 320);
        EXPECT_EQ(status.outputHeight, 232);
    }
    // The programs were loaded once, and nothing was reloaded inside the instance.
    int programs = 0;
    // The log covers the whole run. Entries without a header and those of role 3 are tables, so
    // the two that count are the decoding programs of roles 1 and 2, loaded for the first picture
    // and kept for the rest.
    for (const auto& l : m.load_log())
        if (l.has_header && l.codec == sim::mvxhd::kCodecH264Dec && (l.role == 1 || l.role == 2)) programs++;
    EXPECT_EQ(programs, 2) << name;
}

TEST_F(H264DecBoard, MainStreamMatchesFfmpeg) { decode_matches(b, model(), "main", 320, 240, 24); }
TEST_F(H264DecBoard, HighProfile720pMatchesFfmpeg) { decode_matches(b, model(), "high", 1280, 720, 8); }
TEST_F(H264DecBoard, SeveralSlicesMatchFfmpeg) { decode_matches(b, model(), "slices", 320, 240, 12); }

} // namespace

namespace {

// The base dynamic record for ordinary decoding. Its lateAcquireArg of -1 is the same value that
// the decoder's default record reports; leaving the field at 0 would not be that default.
VIDDEC3_DynamicParams plain_dyn() {
    VIDDEC3_DynamicParams d{};
    d.size = 48;
    d.newFrameFlag = 1;
    d.lateAcquireArg = -1;
    return d;
}

// A call of 100 input bytes on the last buffers of the run's pool, raw memory.
void raw_call(DecoderRun& r, MFI_BufDescList& in, MFI_BufDescList& out) {
    // The pool is not consulted: the last pair is the one the run hands out last, so after a
    // picture or two the decoder does not hold it. The callers pass ids such as 50 or 77, which
    // lie outside the run's own, and keep the call out of its records.
    in.numBufs = 1;
    in.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(r.in), 0, 0, {}, 1};
    in.descs[0].bufSize.bytes = 100;
    out.numBufs = 2;
    out.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(r.luma.back()), 0, 0, {}, 2};
    out.descs[1] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(r.chroma.back()), 0, 0, {}, 2};
    out.descs[0].bufSize.bytes = out.descs[1].bufSize.bytes = 1 << 20;
}

// For commands of which just the return code matters; the status they fill is dropped.
int32_t control(VIDDEC3_Handle h, MFI_Cmd cmd) {
    VIDDEC3_DynamicParams d = plain_dyn();
    VIDDEC3_Status s{};
    s.size = sizeof s;
    return VIDDEC3_control(h, cmd, &d, &s);
}

// Calls the decoder refuses, a buffer type accepted but too small, then each
// impossible answer of the accelerator: the picture fails with the error the
// decoder documents, the accelerator is free again, and after MFI_RESET the
// stream decodes.
TEST_F(H264DecBoard, RefusalsAndHostileAnswers) {
    Stream s = load_stream("main");
    ASSERT_GE(s.aus.size(), 4u);
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(100000);
    using Hostile = sim::mvxhd::Personality::Hostile;
    std::vector<std::string> wrong;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        // The configuration is global, not part of an instance, and is changed before the decoder
        // of this test is created. It is put back at the end of the run.
        IRESMAN_VXACC2_CONFIG.timeout = 20000;   // a missing completion ends its wait after 20 ms
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            DecoderRun r(e, 320, 240, 8);
            if (r.h == nullptr) {
                wrong.push_back("create");
                return;
            }
            // A good picture first, so the refusals meet an instance that is already at work and
            // not one whose first load is still to come.
            r.picture(&s.aus[0]);
            // Refused before the accelerator is asked for.
            struct Refusal {
                const char* what;
                void (*tweak)(MFI_BufDescList&, VIDDEC3_InArgs&);
                // Compared for equality with the whole error word, so an additional bit is a
                // failure too.
                uint32_t bits;
            } refusals[] = {
                {"in-args of 16 bytes", [](MFI_BufDescList&, VIDDEC3_InArgs& a) { a.size = 16; }, MFI_EXTERR_UNSUPPORTEDPARAM},
                {"no bytes", [](MFI_BufDescList&, VIDDEC3_InArgs& a) { a.numBytes = 0; },
                 MFI_EXTERR_UNSUPPORTEDPARAM | MFI_EXTERR_INSUFFICIENTDATA},
                {"a tiled 16-bit luma buffer", [](MFI_BufDescList& o, VIDDEC3_InArgs&) { o.descs[0].memType = MFI_MEMTYPE_TILED16; },
                 MFI_EXTERR_UNSUPPORTEDPARAM},
                {"one output buffer", [](MFI_BufDescList& o, VIDDEC3_InArgs&) { o.numBufs = 1; }, MFI_EXTERR_UNSUPPORTEDPARAM},
            };
            for (const Refusal& f : refusals) {
                MFI_BufDescList in{}, out{};
                raw_call(r, in, out);
                VIDDEC3_InArgs a{12, 100, 50};
                VIDDEC3_OutArgs o{};
                o.size = sizeof o;
                // The tweak changes one field of a call that is otherwise well formed.
                f.tweak(out, a);
                // The two counters are the proof that the accelerator was left alone: a refusal
                // before the acquire starts no picture and writes no reset, so both must stand
                // where they stood.
                uint64_t before = m.pictures();
                uint32_t acquires = m.reset_writes();
                int32_t rc = VIDDEC3_process(r.h, &in, &out, &a, &o);
                if (rc != MFI_EFAIL || uint32_t(o.extendedError) != f.bits || m.pictures() != before ||
                    m.reset_writes() != acquires || !accelerator_free())
                    wrong.push_back(std::string(f.what) + ": error " + std::to_string(o.extendedError));
            }
            // A tiled 16-bit chroma buffer is a type the decoder takes; this
            // one is too narrow for the stream: error code 4 after the acquire.
            {
                MFI_BufDescList in{}, out{};
                raw_call(r, in, out);
                out.descs[1].memType = MFI_MEMTYPE_TILED16;
                // Far less than the 320 pixels of the stream, let alone its margins. The type
                // passes the first checks, so here it is the recorded error code and the released
                // accelerator that are looked at, not the counters.
                out.descs[1].bufSize.tileMem.width = 100;
                out.descs[1].bufSize.tileMem.height = 200;
                VIDDEC3_InArgs a{12, 100, 50};
                VIDDEC3_OutArgs o{};
                o.size = sizeof o;
                int32_t rc = VIDDEC3_process(r.h, &in, &out, &a, &o);
                H264DEC_Probe p{};
                // The probe reads the decoder's inner state from its algorithm handle, since the
                // outside error word carries the bit but not the error code.
                H264DEC_probe(VISA_getAlgHandle(r.h), &p);
                if (rc != MFI_EFAIL || !(uint32_t(o.extendedError) & MFI_EXTERR_UNSUPPORTEDPARAM) ||
                    p.lastErrorCode != IH264VDEC_CODE_OUTBUF || !accelerator_free())
                    wrong.push_back("narrow tiled chroma: code " + std::to_string(p.lastErrorCode));
            }
            VIDDEC3_delete(r.h);
        }
        // A case uses one of two ways to spoil the answer: option selects a damaged message
        // through the model's test option, and hostile a general misbehaviour of the model. The
        // other one stays at 0 or None. bit is what the caller must see and code what the decoder
        // must note inside.
        struct Case {
            const char* what;
            uint32_t option;
            Hostile hostile;
            uint32_t bit, code;
        } cases[] = {
            {"width 0", 1, Hostile::None, IH264VDEC_ERR_ACCEL, IH264VDEC_CODE_MESSAGE},
            {"height 0", 2, Hostile::None, IH264VDEC_ERR_ACCEL, IH264VDEC_CODE_MESSAGE},
            {"display queue of 33", 3, Hostile::None, IH264VDEC_ERR_ACCEL, IH264VDEC_CODE_MESSAGE},
            {"free list of 16", 4, Hostile::None, IH264VDEC_ERR_ACCEL, IH264VDEC_CODE_MESSAGE},
            {"message 5", 0, Hostile::Unknown, IH264VDEC_ERR_ACCEL, IH264VDEC_CODE_MESSAGE},
            {"no completion", 0, Hostile::NoCompletion, MFI_EXTERR_FATALERROR, IH264VDEC_CODE_WAIT},
        };
        for (const Case& c : cases) {
            // A new instance for each case, so a failure in one does not carry its state into the
            // next. Eight buffers are enough for the four calls made here even if the decoder
            // frees none of them.
            DecoderRun r(e, 320, 240, 8);
            // Two good pictures put the decoder in the middle of a stream, with references and
            // loaded programs, before the third one meets the bad answer.
            r.picture(&s.aus[0]);
            r.picture(&s.aus[1]);
            m.set_test_option("h264.hostile", c.option);
            m.set_hostile(c.hostile);
            int32_t rc = r.picture(&s.aus[2]);
            // Both switches go back before anything else is asked of the decoder, so the picture
            // after the reset tests the recovery and not the fault again.
            m.set_test_option("h264.hostile", 0);
            m.set_hostile(Hostile::None);
            H264DEC_Probe p{};
            H264DEC_probe(VISA_getAlgHandle(r.h), &p);
            if (rc != MFI_EFAIL || !(uint32_t(r.out.extendedError) & c.bit) || p.lastErrorCode != c.code)
                wrong.push_back(std::string(c.what) + ": rc " + std::to_string(rc) + " error " +
                                std::to_string(r.out.extendedError) + " code " + std::to_string(p.lastErrorCode));
            if (!accelerator_free()) wrong.push_back(std::string(c.what) + ": accelerator held");
            // After the reset the stream is taken from its first unit, which brings the parameter
            // sets and a picture that needs no reference. A later unit would refer to pictures
            // that the reset dropped.
            if (control(r.h, MFI_RESET) != MFI_EOK || r.picture(&s.aus[0]) != MFI_EOK)
                wrong.push_back(std::string(c.what) + ": no picture after MFI_RESET, error " +
                                std::to_string(r.out.extendedError));
            VIDDEC3_delete(r.h);
        }
        Engine_close(e);
        // Restored once the last instance is deleted, so decoders created by later tests wait for
        // the normal time again.
        IRESMAN_VXACC2_CONFIG.timeout = IRESMAN_VXACC2_TIMEOUT_US;
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
}

// An error word of 0x10 at the end of a picture runs the concealment
// program (then the decoding programs and tables again) and fails the call
// with bit 9; the debug trace with pictures-to-trace 0 keeps one record.
TEST_F(H264DecBoard, ConcealmentAndDebugTrace) {
    Stream s = load_stream("main");
    ASSERT_GE(s.aus.size(), 4u);
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(100000);
    std::vector<std::string> wrong;
    std::vector<sim::mvxhd::LoadRecord> loads;
    std::vector<uint32_t> header;
    std::vector<uint8_t> bytes;
    uint32_t record2 = 0;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        IH264VDEC_Params p = ext_params(320, 240);
        // The trace is switched on through the extended creation record, which is why this test
        // passes its own parameters to the run.
        p.debugTrace = 1;
        p.picturesToTrace = 0;
        DecoderRun r(e, 320, 240, 8, &p);
        if (r.h == nullptr) {
            wrong.push_back("create");
            return;
        }
        if (r.picture(&s.aus[0]) != MFI_EOK) wrong.push_back("picture 1");
        // Set when one picture has been decoded, so the second of the instance, the next call, is
        // the one that ends with the error word.
        m.set_test_option("h264.error_picture", 2);
        m.set_test_option("h264.error_word", 0x10);
        // The log is emptied before the call and copied right after it, so loads holds what this
        // one picture caused: neither the first picture's full load nor anything the third one
        // does.
        m.clear_logs();
        int32_t rc = r.picture(&s.aus[1]);
        loads = m.load_log();
        if (rc != MFI_EFAIL || !(uint32_t(r.out.extendedError) & MFI_EXTERR_APPLIEDCONCEALMENT))
            wrong.push_back("concealment: rc " + std::to_string(rc) + " error " + std::to_string(r.out.extendedError));
        // Unlike the bad answers of the previous test, a concealed picture needs no reset: the
        // decoding programs are back in place and the next unit must simply decode.
        if (r.picture(&s.aus[2]) != MFI_EOK) wrong.push_back("picture after concealment");
        H264DEC_Probe pr{};
        H264DEC_probe(VISA_getAlgHandle(r.h), &pr);
        // Everything is copied out while the instance lives, because the trace buffer belongs to
        // it. A missing buffer leaves header empty, and the size check below then stops the test
        // before the vectors are indexed.
        if (pr.traceBuffer != nullptr) {
            for (int k = 0; k < 16; k++) header.push_back(fwtest::word(uint32_t(uintptr_t(pr.traceBuffer)) + 4u * uint32_t(k)));
            bytes.assign(pr.traceBuffer, pr.traceBuffer + 20);
            // The records start behind a header of 96 bytes, so this is the third word (offset 8)
            // of the first record.
            record2 = fwtest::word(uint32_t(uintptr_t(pr.traceBuffer)) + 96 + 8);
        }
        VIDDEC3_delete(r.h);
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    // Concealment image, then the two decoding programs and the two static tables.
    std::vector<std::string> seen;
    // Each load becomes a short text, so a mismatch prints readably and the whole sequence is
    // compared in one step, order included. Loads with a header are named by role and variant,
    // plain ones by type.
    for (const auto& l : loads)
        seen.push_back(l.has_header ? "seq" + std::to_string(l.seq) + " role " + std::to_string(l.role) + " variant " +
                                          std::to_string(l.variant)
                                    : "seq" + std::to_string(l.seq) + " type " + std::to_string(l.type));
    std::vector<std::string> want = {"seq0 role 1 variant 2", "seq0 role 1 variant 1", "seq1 role 2 variant 1",
                                     "seq0 role 3 variant 5", "seq1 type 0"};
    EXPECT_EQ(seen, want);
    ASSERT_EQ(header.size(), 16u);
    EXPECT_EQ(header[0], 0xC0DECDEBu);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.data()) + 8, 5), "H264D");
    EXPECT_EQ(bytes[13], 0);
    EXPECT_EQ(bytes[14], 7);
    EXPECT_EQ(bytes[15], 0);
    EXPECT_EQ(bytes[16], 2);
    EXPECT_EQ(header[7], 0x3B0E8u);
    EXPECT_EQ(header[9], 88u);
    EXPECT_EQ(header[10], 0x83B100u);
    // The write position after the last record: 96 bytes of header and one 88-byte record make
    // 184. Had the three pictures been appended, it would stand at 96 + 3 x 88 = 360.
    EXPECT_EQ(header[1], 96u + 88u);   // one record, overwritten by every picture
    EXPECT_EQ(header[12], 0u);
    EXPECT_EQ(record2, 3u);            // the last picture's counter
}

} // namespace

namespace {

// Two instances with their pictures interleaved: every picture after a
// switch reloads only the per-stream data (reload 1), each switch moves the
// 8245 bytes of per-stream tables and blocks out of the accelerator, and
// both streams still match ffmpeg, so each stream's decoder followed its
// tables from instance to instance.
TEST_F(H264DecBoard, TwoInstancesAlternate) {
    Stream a = load_stream("main"), c = load_stream("slices");
    ASSERT_FALSE(a.aus.empty());
    ASSERT_FALSE(c.aus.empty());
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(100000);
    std::vector<std::string> wrong, md5a, md5c;
    std::vector<uint64_t> outBytes;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            // Both instances exist before the first picture. Each run has its own buffers and its
            // own ids 1 to 12, so an id says nothing without the run it belongs to.
            DecoderRun ra(e, 320, 240, 12), rc(e, 320, 240, 12);
            if (ra.h == nullptr || rc.h == nullptr) {
                wrong.push_back("create");
                return;
            }
            // The alternation lasts as long as both streams have units, and afterwards just the
            // main stream is continued. The slices stream must therefore not be the longer one, or
            // its last pictures would be missing from md5c.
            size_t n = std::min(a.aus.size(), c.aus.size());
            for (size_t k = 0; k < n; k++) {
                for (DecoderRun* r : {&ra, &rc}) {
                    // The model's counter keeps growing, so the traffic of one call is the
                    // difference between its values before and after.
                    uint64_t before = m.bytes_out(1);
                    if (r->picture(r == &ra ? &a.aus[k] : &c.aus[k]) != MFI_EOK) wrong.push_back("picture");
                    H264DEC_Probe p{};
                    H264DEC_probe(VISA_getAlgHandle(r->h), &p);
                    // The very first picture finds an empty accelerator and needs the full load,
                    // 2. From then on the programs are there and each picture follows one of the
                    // other instance, which gives 1.
                    uint32_t want = k == 0 && r == &ra ? 2u : 1u;
                    if (p.lastReload != want)
                        wrong.push_back("picture " + std::to_string(k) + ": reload " + std::to_string(p.lastReload));
                    // The first picture is left out because no instance ran before it, so there is
                    // no state to move out. That leaves 2n - 1 measurements.
                    if (!(k == 0 && r == &ra)) outBytes.push_back(m.bytes_out(1) - before);
                }
            }
            // The rest of the main stream alone, then both flushed.
            for (size_t k = n; k < a.aus.size(); k++) ra.picture(&a.aus[k]);
            if (!ra.flush() || !rc.flush()) wrong.push_back("flush");
            md5a = ra.md5;
            md5c = rc.md5;
            for (DecoderRun* r : {&ra, &rc}) {
                wrong.insert(wrong.end(), r->wrong.begin(), r->wrong.end());
                VIDDEC3_delete(r->h);
            }
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(md5a, a.md5);
    EXPECT_EQ(md5c, c.md5);
    ASSERT_FALSE(outBytes.empty());
    for (uint64_t bytes : outBytes) EXPECT_EQ(bytes, 8245u);
}

} // namespace

namespace {

// ---- data-synchronised input, row output, header-only mode -----------------------------------

// The caller's side of data-synchronised input: each access unit comes in
// three answers (then an answer that brings nothing), and every block given
// out must come back through put-buffer exactly once by the end of its call.
struct Feeder {
    // The shapes differ in blocks per answer: 1 inside the caller's own buffer, 2 scattered, 32
    // scattered. With three answers a unit is cut into 3, 6 or 96 pieces.
    enum Shape { kContiguous, kScattered, kMany } shape;
    // Borrowed from the caller. In the contiguous shape the blocks point right into it, so the
    // unit must stay in place until the process call has returned.
    const uint8_t* au = nullptr;
    size_t n = 0;
    int answer = 0;
    // Also borrowed, and shared by several feeders in turn. It must hold the unit and 64 bytes
    // more per piece: 96 pieces add 6144 bytes.
    uint8_t* scatter = nullptr;          // scattered copies of the pieces
    // One row for each answer. The decoder receives pointers to these rows and not copies, so an
    // answer given earlier must not be overwritten while the call runs; separate rows ensure that.
    uintptr_t addrs[3][32] = {};
    int32_t sizes[3][32] = {};
    // Sizes for answers that carry one size for all their blocks. Each answer of the contiguous
    // shape has its own entry, for the same reason as the rows above.
    int32_t one[4] = {};
    int32_t zero = 0;
    // Counted by address: up by one when a block is given, down by one when it comes back. Zero is
    // the right value at the end of a call.
    std::map<uintptr_t, int> out;        // blocks given and not yet back
    int getData = 0, putBuffer = 0;
    std::vector<std::string> wrong;
    // The next answer is broken: 1 a record of 20 bytes, 2 33 blocks,
    // 3 a negative size that all its blocks share.
    int broken = 0;

    // Cuts the unit into 3 answers of `per` blocks each.
    void next(const uint8_t* unit, size_t bytes) {
        au = unit, n = bytes, answer = 0;
        int per = shape == kContiguous ? 1 : shape == kScattered ? 2 : 32;
        size_t pieces = size_t(3 * per), off = 0, dst = 0;
        for (size_t k = 0; k < pieces; k++) {
            // Spreads the remainder over the first pieces. With 100 bytes and 6 pieces, 100 / 6 is
            // 16 and the remainder 4, so four pieces of 17 and two of 16 add up to 100 again.
            size_t len = n / pieces + (k < n % pieces ? 1 : 0);
            // Piece k belongs to answer k / per: with 2 blocks each, piece 3 is block 1 of answer
            // 1.
            int a = int(k) / per, b = int(k) % per;
            if (shape == kContiguous) {
                addrs[a][b] = uintptr_t(au + off);
            } else {
                // Pieces land in the scatter area back to front, apart.
                dst = (pieces - 1 - k) * (n / pieces + 64);
                // For the 100 bytes in 6 pieces the step is 16 + 64 = 80, so piece 0 goes to
                // offset 400 and piece 5 to 0. A piece is at most one byte longer than 16, which
                // leaves a gap of 63 or more: the decoder has to follow the address list, as
                // reading on past a block's end yields the wrong bytes.
                std::memcpy(scatter + dst, au + off, len);
                addrs[a][b] = uintptr_t(scatter + dst);
            }
            sizes[a][b] = int32_t(len);
            off += len;
        }
    }
    // One call is one answer: three with data, then one that brings nothing and so ends the unit.
    // Whatever the decoder is expected to return is entered in out before this function ends.
    void give(IH264VDEC_DataSyncDesc* d) {
        getData++;
        int per = shape == kContiguous ? 1 : shape == kScattered ? 2 : 32;
        int a = answer++;
        if (broken != 0) {
            const int how = broken;
            // A broken answer is given once. Cleared here, the switch does not spoil the units
            // that are fed after the reset.
            broken = 0;
            // The negative size matters for kind 3, where both blocks share it. For kind 1 it is
            // the unit's true length, so the short record size alone is what is wrong there; kind
            // 2 brings its own size list and does not use it.
            one[0] = how == 3 ? -5 : int32_t(n);
            *d = how == 1   ? IH264VDEC_DataSyncDesc{20, 0, const_cast<uint8_t*>(au), 1, 0, &one[0]}
                 : how == 2 ? IH264VDEC_DataSyncDesc{24, 1, addrs[0], 33, 1, sizes[0]}
                            : IH264VDEC_DataSyncDesc{24, 1, addrs[0], 2, 0, &one[0]};
            // Only the answer the decoder takes must come back.
            if (how == 3)
                for (int k = 0; k < d->numBlocks; k++) out[reinterpret_cast<uintptr_t*>(d->base)[k]]++;
            return;
        }
        if (a >= 3) {
            // Nothing more for this unit.
            *d = shape == kContiguous ? IH264VDEC_DataSyncDesc{24, 0, const_cast<uint8_t*>(au + n), 1, 0, &zero}
                                      : IH264VDEC_DataSyncDesc{24, 1, addrs[0], 0, 1, sizes[0]};
        } else if (shape == kContiguous) {
            // The contiguous shape passes a single size in place of a list, hence the fifth field
            // of 0 in its record and 1 in the scattered one.
            one[a] = sizes[a][0];
            *d = IH264VDEC_DataSyncDesc{24, 0, reinterpret_cast<void*>(addrs[a][0]), 1, 0, &one[a]};
        } else {
            *d = IH264VDEC_DataSyncDesc{24, 1, addrs[a], per, 1, sizes[a]};
        }
        // The empty contiguous answer still names one block, of size 0 at the end of the unit, and
        // it must come back like the others. The empty scattered answer has no blocks and adds
        // nothing.
        for (int k = 0; k < d->numBlocks; k++)
            out[d->scatteredBlocksFlag ? reinterpret_cast<uintptr_t*>(d->base)[k] : uintptr_t(d->base)]++;
    }
    // Finds the block's key by the same rule as give(): the address list for scattered records,
    // the base itself otherwise. If the two differed, correct returns would look like strangers.
    void back(const IH264VDEC_DataSyncDesc* d) {
        putBuffer++;
        for (int k = 0; k < d->numBlocks; k++) {
            uintptr_t a = d->scatteredBlocksFlag ? reinterpret_cast<uintptr_t*>(d->base)[k] : uintptr_t(d->base);
            // An address that was not given starts at 0 in the map, so returning it drops to -1
            // and is reported just like a second return.
            if (--out[a] < 0) wrong.push_back("a block handed back twice");
        }
    }
    // Run it after each process call. Clearing the map matters because the next unit uses the same
    // buffers, and an old count would be mixed with the new one at the same address.
    void check_all_back(size_t picture) {
        for (auto& [a, c] : out)
            if (c != 0) wrong.push_back("picture " + std::to_string(picture) + ": a block not handed back");
        out.clear();
    }
};

// The callbacks are lambdas without captures, so they convert to the plain function pointers the
// record wants, and the feeder travels as the handle. The decoder keeps that pointer after
// MFI_SETPARAMS, so the feeder must outlive the decoding.
VIDDEC3_DynamicParams sync_dyn(Feeder* f) {
    VIDDEC3_DynamicParams d{};
    d.size = 48;
    d.newFrameFlag = 1;
    d.lateAcquireArg = -1;
    d.getDataFxn = [](VIDDEC3_DataSyncHandle h, void* r) {
        static_cast<Feeder*>(h)->give(static_cast<IH264VDEC_DataSyncDesc*>(r));
    };
    d.getDataHandle = f;
    d.putBufferFxn = [](VIDDEC3_DataSyncHandle h, void* r) {
        static_cast<Feeder*>(h)->back(static_cast<IH264VDEC_DataSyncDesc*>(r));
    };
    d.putBufferHandle = f;
    return d;
}

// Each access unit of the main stream in three get-data answers: one block
// each (input data mode 0), two scattered blocks each, and 32 scattered
// blocks each (96 ring entries in one picture: the ring wraps without
// overwriting what the controllers have not taken). Every picture matches
// ffmpeg, and put-buffer hands every block back once.
TEST_F(H264DecBoard, DataSynchronisedInput) {
    Stream s = load_stream("main");
    ASSERT_FALSE(s.aus.empty());
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(20000);
    struct Case {
        const char* what;
        Feeder::Shape shape;
        int32_t mode, formatFlag;
    } cases[] = {
        {"contiguous", Feeder::kContiguous, 0, 0},
        {"scattered", Feeder::kScattered, 256, 1},
        {"32 blocks an answer", Feeder::kMany, 256, 1},
    };
    std::vector<std::string> wrong;
    std::vector<std::vector<std::string>> md5(3);
    std::vector<Feeder> feeders;
    for (const Case& c : cases) {
        // The feeders are all created before the run takes references to them. Adding one later
        // could move the vector's elements and leave the decoder with a stale handle.
        feeders.emplace_back();
        feeders.back().shape = c.shape;
    }
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        uint8_t* scatter = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1 << 20, 1, 128, 0, nullptr));
        for (size_t ci = 0; ci < 3; ci++) {
            const Case& c = cases[ci];
            Feeder& f = feeders[ci];
            f.scatter = scatter;
            IH264VDEC_Params p = ext_params(320, 240);
            // Mode 256 is accepted with the format flag alone, as the creation table shows, so the
            // scattered cases set both and the contiguous case neither.
            p.viddec3Params.inputDataMode = c.mode;
            p.viddec3Params.numInputDataUnits = 1;
            p.inputFormatFlag = c.formatFlag;
            DecoderRun r(e, 320, 240, 24, &p);
            if (r.h == nullptr) {
                wrong.push_back(std::string(c.what) + ": create");
                continue;
            }
            VIDDEC3_DynamicParams d = sync_dyn(&f);
            VIDDEC3_Status st{};
            st.size = sizeof st;
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back(std::string(c.what) + ": setparams");
            for (size_t k = 0; k < s.aus.size(); k++) {
                // The blocks point into r.in, where picture() puts the unit.
                std::memcpy(r.in, s.aus[k].data(), s.aus[k].size());
                // The copy into r.in comes first because the scattered shapes take their pieces
                // from there. picture() then writes the same bytes to the same place again, which
                // leaves the contiguous blocks valid.
                f.next(r.in, s.aus[k].size());
                if (r.picture(&s.aus[k]) != MFI_EOK)
                    wrong.push_back(std::string(c.what) + ": picture " + std::to_string(k) + ": error " +
                                    std::to_string(r.out.extendedError));
                // The consumed count must cover the whole unit, although the decoder received it
                // in three portions.
                if (r.out.bytesConsumed != int32_t(s.aus[k].size()))
                    wrong.push_back(std::string(c.what) + ": picture " + std::to_string(k) + ": consumed " +
                                    std::to_string(r.out.bytesConsumed));
                f.check_all_back(k);
            }
            if (!r.flush()) wrong.push_back(std::string(c.what) + ": flush");
            md5[ci] = r.md5;
            for (const std::string& x : r.wrong) wrong.push_back(std::string(c.what) + ": " + x);
            VIDDEC3_delete(r.h);
        }
        VKMM_OSAL_Free(scatter);
        Engine_close(e);
    })) << b.status().reason;
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    for (size_t ci = 0; ci < 3; ci++) {
        SCOPED_TRACE(cases[ci].what);
        for (const std::string& x : feeders[ci].wrong) ADD_FAILURE() << x;
        EXPECT_EQ(md5[ci], s.md5);
        // Four requests for each unit: three answered with data and the empty one. The count also
        // shows that the flush calls asked for nothing.
        EXPECT_EQ(feeders[ci].getData, int(4 * s.aus.size()));
    }
    EXPECT_EQ(m.errors(), "");
}

// A get-data answer the decoder cannot take (a record of 20 bytes, 33
// blocks, one negative size for all its blocks) fails that picture with bit
// 26, the accelerator is free again, every block it took comes back, and
// after MFI_RESET the stream decodes and matches ffmpeg.
TEST_F(H264DecBoard, RefusedGetDataAnswer) {
    Stream s = load_stream("lowdelay");
    ASSERT_FALSE(s.aus.empty());
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(20000);
    const char* what[] = {"a record of 20 bytes", "33 blocks", "a negative size for all blocks"};
    std::vector<std::string> wrong;
    std::vector<std::vector<std::string>> md5(3);
    std::vector<Feeder> feeders(3);
    for (Feeder& f : feeders) f.shape = Feeder::kScattered;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        uint8_t* scatter = static_cast<uint8_t*>(VKMM_OSAL_Malloc(1 << 20, 1, 128, 0, nullptr));
        for (int ci = 0; ci < 3; ci++) {
            const std::string c = what[ci];
            // The vector has its full size from the start, so this reference and the handle made
            // from it stay valid.
            Feeder& f = feeders[size_t(ci)];
            f.scatter = scatter;
            IH264VDEC_Params p = ext_params(320, 240);
            p.viddec3Params.inputDataMode = 256;
            p.viddec3Params.numInputDataUnits = 1;
            p.inputFormatFlag = 1;
            DecoderRun r(e, 320, 240, 8, &p);
            if (r.h == nullptr) {
                wrong.push_back(c + ": create");
                continue;
            }
            VIDDEC3_DynamicParams d = sync_dyn(&f);
            VIDDEC3_Status st{};
            st.size = sizeof st;
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back(c + ": setparams");
            std::memcpy(r.in, s.aus[0].data(), s.aus[0].size());
            f.next(r.in, s.aus[0].size());
            // Kinds 1 to 3 in the order of the names in what. The switch is set after the unit has
            // been cut, so the first answer of this unit is the bad one.
            f.broken = ci + 1;
            // Noted before the call, since picture() takes this id off the pool and the failed
            // call may already put it back.
            const int failedId = r.pool.back();
            if (r.picture(&s.aus[0]) != MFI_EFAIL) wrong.push_back(c + ": the picture did not fail");
            // The failed call shows nothing and may hand its own buffer
            // straight back (then the run's record calls it freed before
            // it was shown: that is right here).
            if (r.out.outputID[0] != 0) wrong.push_back(c + ": the failed picture shows a buffer");
            if ((r.out.freeBufID[0] != 0 && r.out.freeBufID[0] != failedId) || r.out.freeBufID[1] != 0)
                wrong.push_back(c + ": the failed picture frees " + std::to_string(r.out.freeBufID[0]));
            r.wrong.clear();
            if ((uint32_t(r.out.extendedError) & IH264VDEC_ERR_GETDATA) == 0)
                wrong.push_back(c + ": no bit 26 in 0x" + std::to_string(r.out.extendedError));
            if (!accelerator_free()) wrong.push_back(c + ": accelerator held");
            // For the first two kinds nothing was entered as given, so a block handed back for
            // them counts as an error; for the negative size both blocks have to be back.
            f.check_all_back(0);
            if (control(r.h, MFI_RESET) != MFI_EOK) wrong.push_back(c + ": reset");
            // What the failed picture held is the caller's again.
            r.pool.insert(r.pool.end(), r.inUse.begin(), r.inUse.end());
            // An id that the failed call freed has already left inUse and returned to the pool, so
            // moving the rest of inUse over adds no id twice. Clearing both sets makes the run's
            // records match a decoder that holds nothing after the reset.
            r.inUse.clear();
            r.displayedNow.clear();
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back(c + ": setparams again");
            // The entire stream from its first unit, so the digest list can be compared with the
            // complete one. The failed attempt showed nothing and left no digest of its own.
            for (size_t k = 0; k < s.aus.size(); k++) {
                std::memcpy(r.in, s.aus[k].data(), s.aus[k].size());
                f.next(r.in, s.aus[k].size());
                if (r.picture(&s.aus[k]) != MFI_EOK) wrong.push_back(c + ": picture " + std::to_string(k));
                f.check_all_back(k);
            }
            if (!r.flush()) wrong.push_back(c + ": flush");
            md5[size_t(ci)] = r.md5;
            for (const std::string& x : r.wrong) wrong.push_back(c + ": " + x);
            VIDDEC3_delete(r.h);
        }
        VKMM_OSAL_Free(scatter);
        Engine_close(e);
    })) << b.status().reason;
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    for (int ci = 0; ci < 3; ci++) {
        SCOPED_TRACE(what[ci]);
        for (const std::string& x : feeders[size_t(ci)].wrong) ADD_FAILURE() << x;
        EXPECT_EQ(md5[size_t(ci)], s.md5);
    }
    EXPECT_EQ(m.errors(), "");
}

// An access unit the decoder refuses (garbage behind an access-unit
// delimiter) makes no picture: its call's buffer is freed once without
// being shown (by the end of the flush at the latest), every other buffer
// is shown once and freed once, the decoder holds nothing at the end and
// the stream's pictures are still ffmpeg's.
TEST_F(H264DecBoard, RefusedAccessUnitFreesItsBufferOnce) {
    Stream s = load_stream("main");
    ASSERT_GE(s.aus.size(), size_t(8));
    model().set_picture_cost_ns(20000);
    // A start code, then a header byte of 9, the access-unit delimiter type. The random bytes
    // follow behind it.
    std::vector<uint8_t> junk = {0, 0, 0, 1, 9, 0xF0};
    uint32_t x = 12345;
    // A fixed seed makes the same 6000 bytes on each run. The top byte of the 32-bit state is
    // taken because the low bits of such a generator repeat after a short period.
    for (int k = 0; k < 6000; ++k) junk.push_back(uint8_t((x = x * 1103515245u + 12345u) >> 24));
    std::vector<std::string> wrong;
    std::vector<std::pair<char, int>> events;
    std::vector<std::string> md5;
    size_t junkAt = 0, left = 99;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            DecoderRun r(e, 320, 240, 24);
            if (r.h == nullptr) {
                wrong.push_back("create");
                return;
            }
            VIDDEC3_DynamicParams d{};
            d.size = 48;
            d.newFrameFlag = 1;
            d.lateAcquireArg = -1;
            VIDDEC3_Status st{};
            st.size = sizeof st;
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back("setparams");
            for (size_t k = 0; k < s.aus.size(); k++) {
                if (k == 5) {
                    // picture() logs the 'g' event before any other of its call, so the present
                    // length is the index at which the refused unit's buffer will be entered.
                    junkAt = r.events.size();
                    // The return code is left open: what counts is what happens to the buffer.
                    r.picture(&junk);
                }
                if (r.picture(&s.aus[k]) != MFI_EOK) wrong.push_back("picture " + std::to_string(k));
                if (!accelerator_free()) wrong.push_back("accelerator held");
            }
            if (!r.flush()) wrong.push_back("flush did not end with bit 18");
            left = r.inUse.size();
            events = r.events;
            md5 = r.md5;
            VIDDEC3_delete(r.h);
        }
        Engine_close(e);
    })) << b.status().reason << "\n" << b.console();
    for (const std::string& w : wrong) ADD_FAILURE() << w;
    // Each time a buffer is given: until it is given again, the refused
    // unit's is freed once and never shown, every other shown once, then
    // freed once.
    for (size_t k = 0; k < events.size(); k++) {
        if (events[k].first != 'g') continue;
        const int id = events[k].second;
        int shownN = 0, freedN = 0;
        bool freedBeforeShown = false;
        // The window runs from one giving of the id to its next. Ids are reused, so a buffer's
        // events over the whole run would mix several pictures.
        for (size_t j = k + 1; j < events.size() && !(events[j].first == 'g' && events[j].second == id); j++) {
            if (events[j].second != id) continue;
            if (events[j].first == 's') shownN++;
            // Looks at the first free in the window and notes whether no display came before it.
            // For g, s, f the display count is already 1 and the flag stays false; for g, f it
            // becomes true, which is right for the refused unit alone.
            if (events[j].first == 'f') freedBeforeShown = freedBeforeShown || (freedN++ == 0 && shownN == 0);
        }
        // Compared by event index, not by id, because the refused unit's buffer is handed out
        // again later for a normal picture.
        const bool refused = k == junkAt;
        EXPECT_EQ(freedN, 1) << "buffer " << id << " given at event " << k << (refused ? " (the refused unit)" : "");
        EXPECT_EQ(shownN, refused ? 0 : 1) << "buffer " << id << " given at event " << k;
        if (!refused) { EXPECT_FALSE(freedBeforeShown) << "buffer " << id << " given at event " << k; }
    }
    // Checked at the end to make sure the index did mark a giving. If the refused unit had been
    // left out for lack of a buffer, the loop above would have excused the wrong event or none.
    ASSERT_LT(junkAt, events.size());
    EXPECT_EQ(events[junkAt].first, 'g');
    EXPECT_EQ(left, 0u) << "buffers the decoder never freed";
    EXPECT_EQ(md5, s.md5);
}

} // namespace

namespace {

// Row output: put-data reports this call's picture's macroblock rows from
// inside process (half at the controllers' first report, the rest at the
// picture's end), adding up to the picture's rows, and the pictures still
// match ffmpeg. Header-only mode: the stream information, and the output
// buffer back at once as output and freed id; then the stream decodes.
TEST_F(H264DecBoard, RowOutputAndHeaderOnly) {
    Stream low = load_stream("lowdelay"), s = load_stream("main");
    ASSERT_FALSE(low.aus.empty());
    ASSERT_FALSE(s.aus.empty());
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(20000);
    // What the put-data callback saw during one picture. The two lists are cleared before each
    // call, while rowSize keeps the last value.
    struct Rows {
        std::vector<int32_t> reports;
        std::vector<uintptr_t> bases;
        int32_t rowSize = 0;
    } rows;
    std::vector<std::string> wrong, md5Low, md5Main;
    std::vector<std::vector<int32_t>> reports;
    std::vector<uintptr_t> firstBase, luma;
    int32_t pitch = 0;
    VIDDEC3_OutArgs header{};
    VIDDEC3_Status st{};
    int32_t headerRc = 1;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            IH264VDEC_Params p = ext_params(320, 240);
            p.viddec3Params.outputDataMode = 2;
            p.viddec3Params.numOutputDataUnits = 1;
            DecoderRun r(e, 320, 240, 8, &p);
            if (r.h == nullptr) {
                wrong.push_back("create with row output");
                return;
            }
            VIDDEC3_DynamicParams d = plain_dyn();
            // Called by the decoder inside process. It copies the values it wants, so nothing
            // depends on the descriptor after the callback has returned. A missing size list is
            // recorded as -1, which fails the check at the end.
            d.putDataFxn = [](VIDDEC3_DataSyncHandle h, void* rec) {
                auto* x = static_cast<Rows*>(h);
                auto* desc = static_cast<IH264VDEC_DataSyncDesc*>(rec);
                x->reports.push_back(desc->numBlocks);
                x->bases.push_back(uintptr_t(desc->base));
                x->rowSize = desc->sizes ? desc->sizes[0] : -1;
            };
            d.putDataHandle = &rows;
            st.size = sizeof st;
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back("setparams with put-data");
            for (size_t k = 0; k < low.aus.size(); k++) {
                rows.reports.clear();
                rows.bases.clear();
                // The id is read before picture() takes it, to find the luma buffer whose address
                // the first report is compared with.
                int id = r.pool.back();
                if (r.picture(&low.aus[k]) != MFI_EOK) wrong.push_back("row picture " + std::to_string(k));
                // The low-delay stream is used here because its pictures are displayed by the call
                // that decodes them. The bit would say that the reported rows belong to a
                // different picture.
                if (uint32_t(r.out.decodedBufs.extendedError) & IH264VDEC_ERR_ROWOUTPUT)
                    wrong.push_back("row picture " + std::to_string(k) + " not the one displayed");
                reports.push_back(rows.reports);
                firstBase.push_back(rows.bases.empty() ? 0 : rows.bases[0]);
                luma.push_back(uintptr_t(r.luma[size_t(id - 1)]));
                pitch = r.out.decodedBufs.imagePitch[0];
            }
            if (!r.flush()) wrong.push_back("row flush");
            md5Low = r.md5;
            wrong.insert(wrong.end(), r.wrong.begin(), r.wrong.end());
            VIDDEC3_delete(r.h);
        }
        {
            DecoderRun r(e, 320, 240, 24);
            VIDDEC3_DynamicParams d = plain_dyn();
            d.decodeHeader = 1;
            st.size = sizeof st;
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back("setparams header-only");
            // The header call, by hand: nothing is displayed.
            MFI_BufDescList in{}, out{};
            // The prepared call claims 100 bytes; the first access unit and its true size replace
            // them below. Id 77 lies outside the pool, so the run's sets are not touched.
            raw_call(r, in, out);
            std::memcpy(r.in, s.aus[0].data(), s.aus[0].size());
            in.descs[0].bufSize.bytes = int32_t(s.aus[0].size());
            VIDDEC3_InArgs a{12, int32_t(s.aus[0].size()), 77};
            header.size = sizeof header;
            // Made directly and not through picture(), which would take the returned id for a
            // displayed picture: it would log 77 as an error and add a digest that ffmpeg's list
            // does not have.
            headerRc = VIDDEC3_process(r.h, &in, &out, &a, &header);
            if (VIDDEC3_control(r.h, MFI_GETSTATUS, &d, &st) != MFI_EOK) wrong.push_back("status");
            // Leaves header-only mode on the same instance. The stream is then fed from its first
            // unit again, headers included, and must give the full list of digests.
            d.decodeHeader = 0;
            if (VIDDEC3_control(r.h, MFI_SETPARAMS, &d, &st) != MFI_EOK) wrong.push_back("setparams decode");
            for (size_t k = 0; k < s.aus.size(); k++)
                if (r.picture(&s.aus[k]) != MFI_EOK) wrong.push_back("picture " + std::to_string(k) + " after the header");
            if (!r.flush()) wrong.push_back("flush");
            md5Main = r.md5;
            wrong.insert(wrong.end(), r.wrong.begin(), r.wrong.end());
            VIDDEC3_delete(r.h);
        }
        Engine_close(e);
    })) << b.status().reason;
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(md5Low, low.md5);
    ASSERT_EQ(reports.size(), low.aus.size());
    for (size_t k = 0; k < reports.size(); k++) {
        SCOPED_TRACE(k);
        // The sum is the 240 coded lines divided by 16. The smaller part comes from the first
        // report and the larger from the end of the picture.
        EXPECT_EQ(reports[k], (std::vector<int32_t>{7, 8}));   // 15 macroblock rows
        // The first row does not start at the top of the buffer but 24 lines further down, so the
        // callback's base must be the luma address plus 24 pitches.
        EXPECT_EQ(firstBase[k], luma[k] + uintptr_t(24 * pitch));
    }
    // The size stated for a block is one macroblock row: 16 lines of a full pitch.
    EXPECT_EQ(rows.rowSize, 16 * pitch);
    EXPECT_EQ(headerRc, MFI_EOK);
    EXPECT_EQ(header.outputID[0], 77);
    EXPECT_EQ(header.freeBufID[0], 77);
    EXPECT_EQ(header.freeBufID[1], 0);
    // The decoder holds no buffer after a header-only call, in keeping with the buffer being
    // returned in the same answer.
    EXPECT_EQ(header.outBufsInUseFlag, 0);
    EXPECT_EQ(st.outputWidth, 320);
    EXPECT_EQ(st.outputHeight, 232);
    EXPECT_EQ(md5Main, s.md5);
}

} // namespace

namespace {

// The output buffers' limits at 1920 x 1088: a tiled luma buffer of 1984 x
// 1184 (W + 64, H + 96) takes the picture, which comes out at the tiled
// pitch and matches ffmpeg; 1980 wide is refused with error code 4. Raw
// buffers in the region of the plain internal buffers: the mailbox region
// value is the highest region none of them uses.
TEST_F(H264DecBoard, OutputBufferLimitsAndMailboxRegion) {
    Stream big = load_stream("big"), s = load_stream("main");
    ASSERT_FALSE(big.aus.empty());
    ASSERT_FALSE(s.aus.empty());
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(20000);
    std::vector<std::string> wrong;
    std::vector<std::string> md5;
    // region and wantRegion start with different values, so the last comparison cannot succeed
    // unless the second block has run.
    uint32_t narrowCode = 0, region = 99, wantRegion = 0;
    int32_t narrowRc = 0, wideRc = 1, pitch = 0;
    bool freeAfterNarrow = false;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            IH264VDEC_Params p = ext_params(1920, 1088);
            // No buffers of its own: the run serves for the instance, the input buffer and the
            // output record. Its pool is empty, so picture() cannot be used here and the calls are
            // made by hand.
            DecoderRun r(e, 1920, 1088, 0, &p);
            if (r.h == nullptr) {
                wrong.push_back("create 1920 x 1088");
                return;
            }
            // In a tiled container a line is 16384 bytes apart from the next, however narrow the
            // picture, so the allocation is pitch times lines: 16384 x 1184 = 19398656 bytes for
            // luma and half of that for chroma.
            uint32_t lumaBytes = 16384u * 1184u, chromaBytes = 16384u * 592u;
            auto* y = static_cast<int8_t*>(VKMM_OSAL_Malloc(lumaBytes, 1, 128, 0, nullptr));
            auto* uv = static_cast<int8_t*>(VKMM_OSAL_Malloc(chromaBytes, 1, 128, 0, nullptr));
            if (y == nullptr || uv == nullptr) {
                wrong.push_back("no room for the tiled pair");
                return;
            }
            std::memcpy(r.in, big.aus[0].data(), big.aus[0].size());
            // Just the luma width and the id vary between the two calls; the chroma description
            // fits in both, so a refusal is down to the luma width.
            auto call = [&](int32_t lumaWidth, int id) {
                MFI_BufDescList in{}, out{};
                in.numBufs = 1;
                in.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(r.in), MFI_MEMTYPE_RAW, 0, {}, 1};
                in.descs[0].bufSize.bytes = int32_t(big.aus[0].size());
                out.numBufs = 2;
                out.descs[0] = MFI_SingleBufDesc{y, MFI_MEMTYPE_TILED8, 0, {}, 2};
                out.descs[0].bufSize.tileMem = {lumaWidth, 1184};
                out.descs[1] = MFI_SingleBufDesc{uv, MFI_MEMTYPE_TILED8, 0, {}, 2};
                out.descs[1].bufSize.tileMem = {1984, 592};
                VIDDEC3_InArgs a{12, int32_t(big.aus[0].size()), id};
                r.out = VIDDEC3_OutArgs{};
                r.out.size = sizeof r.out;
                return VIDDEC3_process(r.h, &in, &out, &a, &r.out);
            };
            // The limit is 1920 + 64 = 1984, so 1980 is 4 short. This call comes first to show
            // that the refusal also leaves the instance able to decode without a reset.
            narrowRc = call(1980, 1);
            H264DEC_Probe pr{};
            H264DEC_probe(VISA_getAlgHandle(r.h), &pr);
            narrowCode = pr.lastErrorCode;
            freeAfterNarrow = accelerator_free();
            wideRc = call(1984, 2);
            // The digest is taken just when this very buffer is shown. Otherwise md5 stays empty
            // and the size check at the end fails.
            if (r.out.outputID[0] == 2) {
                md5.push_back(md5_of(r.out.displayBufs.bufDesc[0]));
                pitch = r.out.displayBufs.bufDesc[0].imagePitch[0];
            }
            VIDDEC3_delete(r.h);
            // Freed after the instance is gone, as it may still hold the pair as a reference.
            VKMM_OSAL_Free(y);
            VKMM_OSAL_Free(uv);
        }
        {
            DecoderRun r(e, 320, 240, 4);
            if (r.picture(&s.aus[0]) != MFI_EOK) wrong.push_back("raw picture");
            H264DEC_Probe pr{};
            H264DEC_probe(VISA_getAlgHandle(r.h), &pr);
            region = pr.mailboxRegion;
            // The first picture went into buffer pair 1; the decoder's plain
            // internal buffers come from the same heap.
            bool used[8] = {};
            // The top three bits of the 32-bit physical address divide it into 8 regions of 512
            // MB: 0x80000000 >> 29 is 4. The caller's luma, chroma and input buffers are marked.
            for (const void* q : {static_cast<const void*>(r.luma[0]), static_cast<const void*>(r.chroma[0]),
                                  static_cast<const void*>(r.in)})
                used[BaseImage_VirtToPhys(uint32_t(uintptr_t(q))) >> 29] = true;
            // Searches from the top, as the decoder is expected to. If all eight were marked,
            // wantRegion would stay 0, and the check below would find it used and report that.
            for (int k = 7; k >= 0; k--)
                if (!used[k]) {
                    wantRegion = uint32_t(k);
                    break;
                }
            if (used[wantRegion]) wrong.push_back("every region used");
            VIDDEC3_delete(r.h);
        }
        Engine_close(e);
    })) << b.status().reason;
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(narrowRc, MFI_EFAIL);
    EXPECT_EQ(narrowCode, uint32_t(IH264VDEC_CODE_OUTBUF));
    EXPECT_TRUE(freeAfterNarrow);
    EXPECT_EQ(wideRc, MFI_EOK);
    EXPECT_EQ(pitch, 16384);
    ASSERT_EQ(md5.size(), 1u);
    EXPECT_EQ(md5[0], big.md5[0]);
    EXPECT_EQ(region, wantRegion);
}

} // namespace

namespace {

// An H.264 instance taking turns with the accelerator's test codec: another
// codec's programs were in between, so every H.264 picture gets reload 2,
// the accelerator's reset and the full load again (and so does the test
// codec), and the stream still matches ffmpeg.
TEST_F(H264DecBoard, AlternatesWithTheTestCodec) {
    Stream s = load_stream("main");
    ASSERT_FALSE(s.aus.empty());
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(20000);
    std::vector<std::string> wrong, md5;
    std::vector<uint32_t> h264Reload, testReload, resets, programs;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        {
            DecoderRun r(e, 320, 240, 24);
            VIDDEC3_Params tp{};
            tp.size = sizeof tp;
            // A picture of 64 x 8 has 512 samples, the size of the test codec's input and output
            // buffers below.
            tp.maxWidth = 64;
            tp.maxHeight = 8;
            VIDDEC3_Handle t = VIDDEC3_create(e, "mvxhd_testdec", &tp);
            auto* tin = static_cast<uint8_t*>(VKMM_OSAL_Malloc(512, 1, 64, 0, nullptr));
            auto* tout = static_cast<uint8_t*>(VKMM_OSAL_Malloc(512, 1, 64, 0, nullptr));
            if (r.h == nullptr || t == nullptr) {
                wrong.push_back("create");
                return;
            }
            for (size_t k = 0; k < s.aus.size(); k++) {
                uint32_t resetsBefore = m.reset_writes();
                // The log is not emptied between pictures, so its length before the call marks
                // where this picture's entries begin.
                size_t loadsBefore = m.load_log().size();
                if (r.picture(&s.aus[k]) != MFI_EOK) wrong.push_back("picture " + std::to_string(k));
                H264DEC_Probe p{};
                H264DEC_probe(VISA_getAlgHandle(r.h), &p);
                h264Reload.push_back(p.lastReload);
                resets.push_back(m.reset_writes() - resetsBefore);
                uint32_t n = 0;
                std::vector<sim::mvxhd::LoadRecord> log = m.load_log();
                // Counts the H.264 programs loaded for this picture. Role 3 is a table with a
                // header and is left out, and so is the test codec, which loads through the same
                // log.
                for (size_t l = loadsBefore; l < log.size(); l++)
                    if (log[l].has_header && log[l].codec == sim::mvxhd::kCodecH264Dec && log[l].role != 3) n++;
                programs.push_back(n);
                // One picture of the test codec in between.
                MFI_BufDescList in{}, out{};
                in.numBufs = out.numBufs = 1;
                in.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(tin), MFI_MEMTYPE_RAW, 0, {}, 1};
                in.descs[0].bufSize.bytes = 512;
                out.descs[0] = MFI_SingleBufDesc{reinterpret_cast<int8_t*>(tout), MFI_MEMTYPE_RAW, 0, {}, 2};
                out.descs[0].bufSize.bytes = 512;
                // The id is k + 1 because 0 would mean that there is no buffer.
                VIDDEC3_InArgs a{12, 512, int32_t(k + 1)};
                MVXHD_TESTDEC_OutArgs o{};
                // The size of the extended record, since the reload value read below lies behind
                // the base part.
                o.viddec3OutArgs.size = sizeof o;
                if (VIDDEC3_process(t, &in, &out, &a, &o.viddec3OutArgs) != MFI_EOK) wrong.push_back("test codec");
                testReload.push_back(o.reload);
            }
            if (!r.flush()) wrong.push_back("flush");
            md5 = r.md5;
            wrong.insert(wrong.end(), r.wrong.begin(), r.wrong.end());
            VIDDEC3_delete(t);
            VIDDEC3_delete(r.h);
            VKMM_OSAL_Free(tin);
            VKMM_OSAL_Free(tout);
        }
        Engine_close(e);
    })) << b.status().reason;
    for (const std::string& x : wrong) ADD_FAILURE() << x;
    EXPECT_EQ(md5, s.md5);
    ASSERT_EQ(h264Reload.size(), s.aus.size());
    // The first picture needs the full load because the accelerator is empty, the later ones
    // because the test codec replaced the programs; the expected values are therefore the same for
    // all.
    for (size_t k = 0; k < h264Reload.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(h264Reload[k], 2u);
        EXPECT_GT(resets[k], 0u);
        EXPECT_EQ(programs[k], 2u);   // ICONT1 and ICONT2 again
        EXPECT_EQ(testReload[k], 2u);
    }
}

// Two H.264 instances, each in a task of its own, their pictures
// interleaved: every switch is a hand-over between instances of one codec
// (reload 1, 8245 bytes of per-stream data out and in), and both streams
// match.
struct TaskRun {
    // Shared by the test and one decoder task without a lock. The two semaphores pass the turn:
    // the test writes quit before it posts go, the task writes next and its results before it
    // posts done, and each side reads the other's fields after its own wait.
    Engine_Handle e = nullptr;
    const Stream* s = nullptr;
    Thalos_Semaphore go, done;
    size_t next = 0;
    bool quit = false;
    std::vector<uint32_t> reloads;
    std::vector<std::string> md5, wrong;
};

// Creates its decoder in its own task and posts done once to say it is ready. Then each go is
// worth one picture and one done. When quit is set, the next go makes it flush, copy its results
// and delete the instance, followed by a last done.
void decoder_task(uintptr_t arg, uintptr_t) {
    TaskRun& t = *reinterpret_cast<TaskRun*>(arg);
    {
        DecoderRun r(t.e, 320, 240, 12);
        Thalos_SemaphorePost(&t.done);
        for (;;) {
            Thalos_SemaphorePend(&t.go, THALOS_WAIT_FOREVER);
            // Looked at before next is used, because by then next may stand one past the stream's
            // last unit.
            if (t.quit) break;
            if (r.picture(&t.s->aus[t.next]) != MFI_EOK) t.wrong.push_back("picture " + std::to_string(t.next));
            H264DEC_Probe p{};
            H264DEC_probe(VISA_getAlgHandle(r.h), &p);
            t.reloads.push_back(p.lastReload);
            t.next++;
            Thalos_SemaphorePost(&t.done);
        }
        if (!r.flush()) t.wrong.push_back("flush");
        t.md5 = r.md5;
        t.wrong.insert(t.wrong.end(), r.wrong.begin(), r.wrong.end());
        VIDDEC3_delete(r.h);
    }
    // Posted when the inner block has ended, so the run's buffers are already freed when the test
    // goes on and closes the engine.
    Thalos_SemaphorePost(&t.done);
}

TEST_F(H264DecBoard, TwoTasksAlternate) {
    Stream a = load_stream("main"), c = load_stream("slices");
    ASSERT_FALSE(a.aus.empty());
    ASSERT_FALSE(c.aus.empty());
    sim::mvxhd::Model& m = model();
    m.set_picture_cost_ns(20000);
    TaskRun runs[2];
    runs[0].s = &a;
    runs[1].s = &c;
    std::vector<uint64_t> outBytes, inBytes;
    ASSERT_TRUE(b.run([&] {
        BaseImage_MvxhdFrameworkInit();
        Engine_Handle e = Engine_open("mvxhd_vidsvr", nullptr, nullptr);
        for (TaskRun& t : runs) {
            t.e = e;
            Thalos_SemaphoreConstruct(&t.go, 0, Thalos_SemMode_COUNTING);
            Thalos_SemaphoreConstruct(&t.done, 0, Thalos_SemMode_COUNTING);
            Thalos_TaskParams tp;
            Thalos_TaskParamsInit(&tp);
            tp.priority = 3;
            // The task gets the address of an element of runs. The array belongs to the test
            // function, which waits for the last done of both tasks before it leaves, so the
            // address stays valid.
            tp.arg0 = reinterpret_cast<uintptr_t>(&t);
            if (Thalos_TaskCreate(decoder_task, &tp) == nullptr) {
                t.wrong.push_back("no task");
                return;
            }
            // Waits until this task has its decoder, so the two creations follow each other and do
            // not overlap.
            Thalos_SemaphorePend(&t.done, THALOS_WAIT_FOREVER);
        }
        size_t n = std::min(a.aus.size(), c.aus.size());
        for (size_t k = 0; k < n; k++)
            for (TaskRun& t : runs) {
                // Read before go is posted and again after done has arrived. The test posts to one
                // task at a time, so the traffic in between belongs to this picture alone.
                uint64_t before = m.bytes_out(1), beforeIn = m.bytes_in(2);
                Thalos_SemaphorePost(&t.go);
                Thalos_SemaphorePend(&t.done, THALOS_WAIT_FOREVER);
                if (!(k == 0 && &t == &runs[0])) {
                    outBytes.push_back(m.bytes_out(1) - before);
                    inBytes.push_back(m.bytes_in(2) - beforeIn);
                }
            }
        // The rest of the main stream, as in the test with both instances in one task. next
        // belongs to the decoder task, but reading it is in order here because that task is
        // waiting for go.
        while (runs[0].next < a.aus.size()) {
            Thalos_SemaphorePost(&runs[0].go);
            Thalos_SemaphorePend(&runs[0].done, THALOS_WAIT_FOREVER);
        }
        for (TaskRun& t : runs) {
            // Set before the post, so that the task wakes up and finds it. The tasks are ended one
            // after the other, which keeps their flushes apart.
            t.quit = true;
            Thalos_SemaphorePost(&t.go);
            Thalos_SemaphorePend(&t.done, THALOS_WAIT_FOREVER);
        }
        Engine_close(e);
    })) << b.status().reason;
    for (TaskRun& t : runs)
        for (const std::string& x : t.wrong) ADD_FAILURE() << x;
    EXPECT_EQ(runs[0].md5, a.md5);
    EXPECT_EQ(runs[1].md5, c.md5);
    size_t n = std::min(a.aus.size(), c.aus.size());
    // The main stream's run also records the pictures it decoded alone, so it may have more than n
    // entries, while the other has exactly n.
    ASSERT_GE(runs[0].reloads.size(), n);
    ASSERT_EQ(runs[1].reloads.size(), n);
    for (size_t k = 0; k < n; k++) {
        EXPECT_EQ(runs[0].reloads[k], k == 0 ? 2u : 1u) << k;
        EXPECT_EQ(runs[1].reloads[k], 1u) << k;
    }
    // Two pictures per round less the first of all: for n = 10 that is 19 hand-overs.
    ASSERT_EQ(outBytes.size(), 2 * n - 1);
    for (uint64_t bytes : outBytes) EXPECT_EQ(bytes, 8245u);
    // In again: the same tables and blocks (the context the M3 writes itself).
    for (uint64_t bytes : inBytes) EXPECT_EQ(bytes, 8245u) << "in";
}

} // namespace
