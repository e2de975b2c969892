// The power plug-in against the power-manager fake: what each resource id
// requests and releases, the accelerator state that ids 3 and 5 share, the
// sensors' shared regulator, the processor cores, constraints in Hz, kB/s
// and neutral withdrawals, and the boot program's load as the register bus
// and the accelerator's model see it.
#include <cstring>

#include "board/board.h"
#include "mvxhd/mvxhd.h"
#include "mvxhd_images.h"
#include "res_test_util.h"

using namespace res_test;
using namespace rm_test;
using fake_pm::Op;

namespace {

// Puts the id first and lets the parameter record and the answer area default to null, for the ids
// that take neither. The plug-in itself takes the reference first, so the order is swapped here.
RM_STATUS enable(RM_RESOURCE_ID id, RM_PowerRef* ref, const void* params = nullptr, uint32_t* result = nullptr) {
    return RM_PluginPower_EnableResource(ref, id, params, result);
}

}  // namespace

// The accelerator state is one record for both ids and keeps no count of its users. Three enables
// are undone by a single disable, and that disable may come through the other id.
TEST(PowerPlugin, AcceleratorStateIsSharedByIds3And5) {
    ResBoard b;
    b.run([&] {
        RM_PowerRef r3 = 0, r3b = 0, r5 = 0;
        ASSERT_EQ(enable(RM_RESOURCE_MVXHD, &r3), RM_STATUS_SUCCESS);
        ASSERT_EQ(enable(RM_RESOURCE_MVXHD, &r3b), RM_STATUS_SUCCESS);
        // The log still covers both enables, so three entries rather than six show that the second
        // enable sent no request.
        EXPECT_EQ(requests(), (V{5, 6, 7}));
        EXPECT_EQ(r3, r3b);
        // The reference is the address of the handle array inside the plug-in's state, not a
        // power-manager handle. That is why both enables give the same value.
        EXPECT_EQ(r3, reinterpret_cast<RM_PowerRef>(RM_PluginPower_GetState()->hMvxhd));
        EXPECT_EQ(RM_PluginPower_GetState()->bMvxhdGranted, 1u);
        // SL2 finds the accelerator granted: no request, no constraint.
        ASSERT_EQ(enable(RM_RESOURCE_SL2, &r5), RM_STATUS_SUCCESS);
        EXPECT_EQ(requests(), (V{5, 6, 7}));
        EXPECT_TRUE(constraints().empty());

        // Disabling SL2 drops the grant although id 3 was enabled twice and not yet disabled. The
        // releases run in the reverse order of the requests, the accelerator (5) last.
        EXPECT_EQ(RM_PluginPower_DisableResource(r5, RM_RESOURCE_SL2), RM_STATUS_SUCCESS);
        EXPECT_EQ(releases(), (V{7, 6, 5}));
        EXPECT_EQ(fake_pm::held(), 0u);
        EXPECT_EQ(RM_PluginPower_GetState()->bMvxhdGranted, 0u);
        // Emptied so that the check below sees just the late disable through id 3, which must
        // succeed without releasing anything a second time.
        fake_pm::log().clear();
        EXPECT_EQ(RM_PluginPower_DisableResource(r3, RM_RESOURCE_MVXHD), RM_STATUS_SUCCESS);
        EXPECT_TRUE(fake_pm::log().empty()) << fake_pm::text();
    });
}

// With no grant in place, enabling SL2 brings up the whole accelerator and then sends one
// constraint on it, unlike the case above where the accelerator was already granted.
TEST(PowerPlugin, Sl2FirstSetsItsMaximumAndWithdrawsItBeforeTheReleases) {
    ResBoard b;
    b.run([&] {
        RM_PowerRef r5 = 0;
        ASSERT_EQ(enable(RM_RESOURCE_SL2, &r5), RM_STATUS_SUCCESS);
        // Mask 3 joins performance (1) and latency (2) in one message of type 11: 266000000 Hz and
        // latency 10.
        EXPECT_EQ(fake_pm::text(), "req 5\nreq 6\nreq 7\ncon 5 m3 266000000 10 t11\n");
        ASSERT_NE(b.h.board.mvxhd(), nullptr);
        // The load belongs to the first grant of the accelerator, whichever id asks for it, so SL2
        // alone must also leave the boot program in memory.
        EXPECT_EQ(std::memcmp(b.h.board.mvxhd()->prog_mem(0), MVXHD_BootProgram, MVXHD_BOOTPROGRAM_SIZE), 0);
        fake_pm::log().clear();
        EXPECT_EQ(RM_PluginPower_DisableResource(r5, RM_RESOURCE_SL2), RM_STATUS_SUCCESS);
        // The withdrawal has type 10 and the neutral values, 0 Hz and latency 0xFFFFFFFF. It goes
        // out while resource 5 is still held, before the three releases.
        EXPECT_EQ(fake_pm::text(), "con 5 m3 0 4294967295 t10\nrel 7\nrel 6\nrel 5\n");
    });
}

// The boot program goes word by word into both sequencers' program memories
// while both are held in reset: 32-bit stores, in this order.
TEST(PowerPlugin, BootProgramIsLoadedIntoBothSequencers) {
    ResBoard b;
    sim::Bus& bus = b.h.board.bus();
    // The three ranges feed one common log, which keeps the order between reset stores and program
    // stores. They are set before the task runs so that the load is captured from its first store.
    bus.log_writes(RM_MVXHD_RESET_CONTROL, 4);
    bus.log_writes(RM_MVXHD_SEQ0_PROGRAM, 0x100);
    bus.log_writes(RM_MVXHD_SEQ1_PROGRAM, 0x100);
    b.run([&] {
        // A failed ASSERT in this lambda leaves the lambda only. The checks after run() are still
        // carried out, so they must guard their own accesses.
        ASSERT_EQ(RM_Init(), RM_STATUS_SUCCESS);
        Client c;
        ASSERT_EQ(c.reg(), RM_STATUS_SUCCESS);
        RM_MvxhdResourceParams p{sizeof p, 0, 100, 10};
        RM_ResourceHandle* h = nullptr;
        // This test goes through the resource manager's client interface instead of calling the
        // plug-in directly. The parameter record travels as an address in an integer word, so p
        // must outlive the call.
        ASSERT_EQ(c.get(RM_RESOURCE_MVXHD, &h, 1, reinterpret_cast<uintptr_t>(&p)), RM_STATUS_SUCCESS);
        EXPECT_EQ(requests(), (V{5, 6, 7}));
        EXPECT_EQ(RM_FreeResourceHandle(c.h, h), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_DeRegisterClient(c.h), RM_STATUS_SUCCESS);
        EXPECT_EQ(RM_DeInit(), RM_STATUS_SUCCESS);
    });
    std::vector<sim::Bus::LoggedWrite> w = bus.logged_writes();
    // One reset store before, one after, and two stores per boot word between them. The size check
    // is fatal because front(), back() and the indices below rely on it.
    ASSERT_EQ(w.size(), 2u + 2 * RM_MVXHD_BOOT_WORDS);
    for (const auto& x : w) EXPECT_EQ(x.bytes, 4u);
    EXPECT_EQ(w.front().addr, RM_MVXHD_RESET_CONTROL);
    // Just the two low bits matter here: both are set before the first program word and both are
    // clear after the last.
    EXPECT_EQ(w.front().value & 3u, 3u);
    // Each word goes to sequencer 0 and then to sequencer 1 before the next word starts. Word 0 is
    // entries 1 and 2, word 1 is entries 3 and 4; entry 0 is the reset store.
    for (uint32_t i = 0; i < RM_MVXHD_BOOT_WORDS; ++i) {
        EXPECT_EQ(w[1 + 2 * i].addr, RM_MVXHD_SEQ0_PROGRAM + 4 * i) << i;
        EXPECT_EQ(w[2 + 2 * i].addr, RM_MVXHD_SEQ1_PROGRAM + 4 * i) << i;
        EXPECT_EQ(w[1 + 2 * i].value, MVXHD_BootProgram[i]) << i;
        EXPECT_EQ(w[2 + 2 * i].value, MVXHD_BootProgram[i]) << i;
    }
    EXPECT_EQ(w.back().addr, RM_MVXHD_RESET_CONTROL);
    EXPECT_EQ(w.back().value & 3u, 0u);
    // The model holds the image intact in both program memories; the boot
    // program alone leaves the accelerator idle.
    sim::mvxhd::Model* m = b.h.board.mvxhd();
    for (int seq = 0; seq < 2; ++seq) {
        EXPECT_EQ(std::memcmp(m->prog_mem(seq), MVXHD_BootProgram, MVXHD_BOOTPROGRAM_SIZE), 0) << seq;
        sim::mvxhd::ImageHeader hd;
        // Copied out rather than cast, so the header is read without depending on the alignment or
        // type of the program memory.
        std::memcpy(&hd, m->prog_mem(seq), sizeof hd);
        EXPECT_EQ(hd.magic, sim::mvxhd::kImageMagic);
        EXPECT_EQ(hd.role, uint32_t(sim::mvxhd::kRoleBoot));
        // The checksum covers the image after its first 32 bytes, so it is computed over the size
        // less 32.
        EXPECT_EQ(hd.crc, sim::mvxhd::crc32(m->prog_mem(seq) + 32, MVXHD_BOOTPROGRAM_SIZE - 32));
    }
    EXPECT_EQ(m->personality(), "");
}

// A sequencer refused after the accelerator was granted: 32, the grant
// kept, the flag 0; the next enable gives the kept grant back and asks for
// all three again.
TEST(PowerPlugin, PartialAcceleratorGrantIsAskedAgain) {
    ResBoard b;
    b.run([&] {
        RM_PowerRef r = 0;
        // Requests go 5, 6, 7, so refusing sequencer 0 (6) stops the enable with 5 granted and 7
        // never asked for.
        fake_pm::refuse(SLPM_RES_IVASEQ0);
        trace(1);
        b.clear_console();
        EXPECT_EQ(enable(RM_RESOURCE_MVXHD, &r), RM_STATUS_ERROR_RESOURCE_NOT_READY);
        EXPECT_NE(b.console().find("[FAIL]: MvxHd Request FAILED nSLPMStatus(0x102)"), std::string::npos);
        EXPECT_EQ(requests(), (V{5, 6}));
        // A nonzero first handle together with a zero flag marks the partial grant. The next
        // enable has to recognise this pair, since the flag alone would hide the handle still
        // held.
        EXPECT_NE(RM_PluginPower_GetState()->hMvxhd[0], 0u);
        EXPECT_EQ(RM_PluginPower_GetState()->bMvxhdGranted, 0u);
        EXPECT_EQ(fake_pm::held(), 1u);
        fake_pm::refuse(SLPM_RES_IVASEQ0, false);
        fake_pm::log().clear();
        EXPECT_EQ(enable(RM_RESOURCE_MVXHD, &r), RM_STATUS_SUCCESS);
        // The kept handle is released before 5 is requested again. Without that release the fake
        // would end up holding four handles instead of three.
        EXPECT_EQ(fake_pm::text(), "rel 5\nreq 5\nreq 6\nreq 7\n");
        EXPECT_EQ(fake_pm::held(), 3u);
    });
}

TEST(PowerPlugin, SensorsShareTheRegulator) {
    ResBoard b;
    b.run([&] {
        RM_PowerRef s2 = 0, s3 = 0;
        ASSERT_EQ(enable(RM_RESOURCE_SENSOR2, &s2), RM_STATUS_SUCCESS);
        ASSERT_EQ(enable(RM_RESOURCE_SENSOR3, &s3), RM_STATUS_SUCCESS);
        // The first of the two sensors brings in the regulator (14) and then its own clock (15);
        // the second adds just a clock.
        EXPECT_EQ(requests(), (V{14, 15, 15}));
        const auto& log = fake_pm::log();
        EXPECT_EQ(log[0].param, 1u);  // regulator 1
        EXPECT_EQ(log[1].param, 2u);  // clocks 2 and 3
        EXPECT_EQ(log[2].param, 3u);
        EXPECT_EQ(RM_PluginPower_DisableResource(s2, RM_RESOURCE_SENSOR2), RM_STATUS_SUCCESS);
        EXPECT_EQ(releases(), (V{15}));
        EXPECT_EQ(RM_PluginPower_DisableResource(s3, RM_RESOURCE_SENSOR3), RM_STATUS_SUCCESS);
        // The list is cumulative: sensor 2 gave back its clock alone, and sensor 3, the last user,
        // gave back its clock and then the regulator.
        EXPECT_EQ(releases(), (V{15, 15, 14}));
        EXPECT_EQ(fake_pm::held(), 0u);

        // Sensor 1 has a clock (1) and no regulator.
        fake_pm::log().clear();
        RM_PowerRef s1 = 0;
        ASSERT_EQ(enable(RM_RESOURCE_SENSOR1, &s1), RM_STATUS_SUCCESS);
        EXPECT_EQ(requests(), (V{15}));
        EXPECT_EQ(fake_pm::log()[0].param, 1u);
        EXPECT_EQ(RM_PluginPower_DisableResource(s1, RM_RESOURCE_SENSOR1), RM_STATUS_SUCCESS);
        EXPECT_EQ(fake_pm::held(), 0u);
    });
}

// The regulator is requested before the clock, so a refused clock leaves a regulator to undo. Both
// outcomes are checked: no other user, and sensor 3 still using it.
TEST(PowerPlugin, ClockRefusalGivesTheRegulatorBackOnlyWhenNoOtherSensorHoldsIt) {
    ResBoard b;
    b.run([&] {
        RM_PowerRef s2 = 0, s3 = 0;
        fake_pm::refuse(SLPM_RES_AUXCLK);
        EXPECT_EQ(enable(RM_RESOURCE_SENSOR2, &s2), RM_STATUS_ERROR_RESOURCE_NOT_READY);
        EXPECT_EQ(fake_pm::text(), "req 14\nreq 15\nrel 14\n");
        EXPECT_EQ(fake_pm::held(), 0u);
        // The sensor array counts from 0: index 1 is sensor 2, and index 2 below is sensor 3.
        EXPECT_EQ(RM_PluginPower_GetState()->tSensor[1].hRegulator, 0u);

        fake_pm::refuse(SLPM_RES_AUXCLK, false);
        ASSERT_EQ(enable(RM_RESOURCE_SENSOR3, &s3), RM_STATUS_SUCCESS);
        fake_pm::refuse(SLPM_RES_AUXCLK);
        fake_pm::log().clear();
        EXPECT_EQ(enable(RM_RESOURCE_SENSOR2, &s2), RM_STATUS_ERROR_RESOURCE_NOT_READY);
        EXPECT_EQ(fake_pm::text(), "req 15\n");
        EXPECT_NE(RM_PluginPower_GetState()->tSensor[2].hRegulator, 0u);
        // Two handles remain, sensor 3's regulator and clock. The failed enable of sensor 2 must
        // touch neither.
        EXPECT_EQ(fake_pm::held(), 2u);
        EXPECT_EQ(RM_PluginPower_DisableResource(s3, RM_RESOURCE_SENSOR3), RM_STATUS_SUCCESS);
        // Reaching 0 shows that the failed enable left no trace of sensor 2 as a user, which would
        // have kept the regulator on.
        EXPECT_EQ(fake_pm::held(), 0u);
    });
}

TEST(PowerPlugin, ProcessorCoresAndUnknownIds) {
    ResBoard b;
    b.run([&] {
        RM_PowerRef r = 0;
        // Core selection 7 matches no core: the enable succeeds, but the reference stays 0 and
        // nothing is requested.
        RM_IpuResourceParams p{sizeof p, 0, 7, 10, 10};
        EXPECT_EQ(enable(RM_RESOURCE_IPU, &r, &p), RM_STATUS_SUCCESS);
        EXPECT_EQ(r, 0u);
        EXPECT_TRUE(fake_pm::log().empty());

        // Selection 0 means SysM3, while 1 and -1 both lead to AppM3.
        for (int32_t sel : {1, -1, 0}) {
            SCOPED_TRACE(sel);
            fake_pm::reset();
            p.nCore = sel;
            ASSERT_EQ(enable(RM_RESOURCE_IPU, &r, &p), RM_STATUS_SUCCESS);
            const uint32_t core = sel == 0 ? SLPM_RES_SYSM3 : SLPM_RES_APPM3;
            EXPECT_EQ(requests(), (V{core}));
            // The call names no core, just the reference from the enable, yet the constraint has
            // to land on the core chosen there. 200 leaves as 200000000 Hz.
            EXPECT_EQ(RM_PluginPower_RequestConstraints(r, RM_RESOURCE_IPU, RM_POWER_PERF, 200), RM_STATUS_SUCCESS);
            // Entry 0 is the request and entry 1 the constraint; the fatal check protects the
            // index below.
            ASSERT_EQ(fake_pm::log().size(), 2u);
            const fake_pm::Entry& e = fake_pm::log()[1];
            EXPECT_EQ(e.resource, core);
            EXPECT_EQ(e.mask, 1u);
            EXPECT_EQ(e.v0, 200000000u);
            EXPECT_EQ(e.type, 11u);
            EXPECT_EQ(RM_PluginPower_DisableResource(r, RM_RESOURCE_IPU), RM_STATUS_SUCCESS);
            EXPECT_EQ(releases(), (V{core}));
        }

        trace(1);
        b.clear_console();
        EXPECT_EQ(enable(RM_RESOURCE_RES7, &r), RM_STATUS_ERROR);
        EXPECT_EQ(RM_PluginPower_DisableResource(0, RM_RESOURCE_RES7), RM_STATUS_ERROR);
        EXPECT_EQ(RM_PluginPower_RequestConstraints(0, RM_RESOURCE_RES7, 1, 1), RM_STATUS_ERROR);
        std::string out = b.console();
        // Enable, disable and the constraint request each report the unknown id once, hence three
        // of each message.
        EXPECT_EQ(count_of(out, "]:Bad resource name\r\n"), 3) << out;
        EXPECT_EQ(count_of(out, "]:failed check: nResIndex != -1\r\n"), 3) << out;
    });
}

// Constraints leave as Hz, latency as given and kB/s with type 11;
// withdrawals carry the neutral values with type 10. Resources without
// forwarded constraints accept them and send nothing.
TEST(PowerPlugin, ConstraintUnitsAndNeutralWithdrawals) {
    ResBoard b;
    b.run([&] {
        RM_PowerRef ipu = 0, l3 = 0, acc = 0, iss = 0;
        RM_IpuResourceParams p{sizeof p, 0, 0, 0, 0};
        ASSERT_EQ(enable(RM_RESOURCE_IPU, &ipu, &p), RM_STATUS_SUCCESS);
        ASSERT_EQ(enable(RM_RESOURCE_L3BUS, &l3), RM_STATUS_SUCCESS);
        ASSERT_EQ(enable(RM_RESOURCE_MVXHD, &acc), RM_STATUS_SUCCESS);
        ASSERT_EQ(enable(RM_RESOURCE_ISS, &iss), RM_STATUS_SUCCESS);
        // Performance is multiplied by 1000000 (40 gives 40000000) and bandwidth by 1000 (740
        // gives 740000); both use the first value, latency the second. A withdrawal ignores the
        // value passed in: performance becomes 0, latency and bandwidth 4294967295. Two kinds in
        // one mask leave as two messages, performance first.
        struct Case {
            RM_PowerRef ref;
            RM_RESOURCE_ID id;
            uint32_t mask, value;
            bool set;
            const char* sent;
        } cases[] = {
            {ipu, RM_RESOURCE_IPU, RM_POWER_PERF, 40, true, "con 2 m1 40000000 0 t11\n"},
            {ipu, RM_RESOURCE_IPU, RM_POWER_LAT, 400, true, "con 2 m2 0 400 t11\n"},
            {ipu, RM_RESOURCE_IPU, RM_POWER_PERF | RM_POWER_LAT, 40, false,
             "con 2 m1 0 0 t10\ncon 2 m2 0 4294967295 t10\n"},
            {l3, RM_RESOURCE_L3BUS, RM_POWER_BW, 740, true, "con 8 m4 740000 0 t11\n"},
            {l3, RM_RESOURCE_L3BUS, RM_POWER_LAT, 5, true, "con 8 m2 0 5 t11\n"},
            {l3, RM_RESOURCE_L3BUS, RM_POWER_BW, 740, false, "con 8 m4 4294967295 0 t10\n"},
            {acc, RM_RESOURCE_MVXHD, RM_POWER_PERF, 331, true, "con 5 m1 331000000 0 t11\n"},
            {acc, RM_RESOURCE_MVXHD, RM_POWER_LAT, 10, false, "con 5 m2 0 4294967295 t10\n"},
            {iss, RM_RESOURCE_ISS, RM_POWER_PERF, 200, true, "con 4 m1 200000000 0 t11\n"},
            {0, RM_RESOURCE_SL2, RM_POWER_PERF, 100, true, ""},
            {0, RM_RESOURCE_FD, RM_POWER_LAT, 100, true, ""},
            {0, RM_RESOURCE_SDMA, RM_POWER_PERF, 100, false, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.id));
            // Cleared for each row, so the text compared is everything that the row sent,
            // including nothing at all.
            fake_pm::log().clear();
            RM_STATUS st = c.set ? RM_PluginPower_RequestConstraints(c.ref, c.id, c.mask, c.value)
                                 : RM_PluginPower_ReleaseConstraints(c.ref, c.id, c.mask, c.value);
            EXPECT_EQ(st, RM_STATUS_SUCCESS);
            EXPECT_EQ(fake_pm::text(), c.sent);
        }
        // A refusal is 32 and stops before the latency part.
        fake_pm::refuse(SLPM_RES_ISS);
        fake_pm::log().clear();
        // The mask would normally give two messages. The fake logs a refused one too, so a single
        // entry means that the latency message was never sent.
        EXPECT_EQ(RM_PluginPower_RequestConstraints(iss, RM_RESOURCE_ISS, RM_POWER_PERF | RM_POWER_LAT, 1),
                  RM_STATUS_ERROR_RESOURCE_NOT_READY);
        EXPECT_EQ(constraints().size(), 1u);
        // No accelerator constraint once it is released.
        EXPECT_EQ(RM_PluginPower_DisableResource(acc, RM_RESOURCE_MVXHD), RM_STATUS_SUCCESS);
        fake_pm::log().clear();
        // Success here does not mean that a constraint was applied; the call also succeeds when
        // there is no grant to put it on.
        EXPECT_EQ(RM_PluginPower_RequestConstraints(acc, RM_RESOURCE_MVXHD, RM_POWER_PERF, 1), RM_STATUS_SUCCESS);
        EXPECT_TRUE(fake_pm::log().empty());
    });
}

// The instance resources: what the request carries and what the answer
// area receives from its third word on.
TEST(PowerPlugin, InstanceGrantsFillTheAnswer) {
    ResBoard b;
    b.run([&] {
        // For SDMA, 25 is asked but the request carries 8, and the first two answer words list the
        // bytes 0 to 7, lowest first. The other rows pass their number on unchanged and get it
        // back in the third word. GPIO 45 also gets 0x2000, which is bit 13, or 45 modulo 32.
        struct Case {
            RM_RESOURCE_ID id;
            int32_t request;
            uint32_t pmResource, param;
            std::vector<uint32_t> answer;
        } cases[] = {
            {RM_RESOURCE_SDMA, 25, 10, 8, {0x03020100u, 0x07060504u, 0xFFFFFFFFu, 0xA8034000u, 0}},
            {RM_RESOURCE_GPIO, 45, 12, 45, {0, 0, 45, 0xA8055000u, 0x2000u}},
            {RM_RESOURCE_GPTIMER, 9, 11, 9, {0, 0, 9, 0xA803E000u, 0}},
            {RM_RESOURCE_I2C, 2, 13, 2, {0, 0, 2, 0xA8072000u, 0}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.id));
            // Also lifts the refusal that the previous row set at its end.
            fake_pm::reset();
            RM_InstanceResourceParams p{sizeof p, 0, c.request};
            // Zeroed for each row, so that words the plug-in leaves alone compare as 0 and nothing
            // carries over from the row before.
            uint32_t answer[5] = {};
            RM_PowerRef r = 0;
            ASSERT_EQ(enable(c.id, &r, &p, answer), RM_STATUS_SUCCESS);
            EXPECT_NE(r, 0u);
            EXPECT_EQ(requests(), (V{c.pmResource}));
            EXPECT_EQ(fake_pm::log()[0].param, c.param);
            EXPECT_EQ(std::vector<uint32_t>(answer, answer + 5), c.answer);
            EXPECT_EQ(RM_PluginPower_DisableResource(r, c.id), RM_STATUS_SUCCESS);
            EXPECT_EQ(releases(), (V{c.pmResource}));
            // Set after the release, so the same record that was just granted now shows the
            // refusal path.
            fake_pm::refuse(c.pmResource);
            EXPECT_EQ(enable(c.id, &r, &p, answer), RM_STATUS_ERROR_RESOURCE_NOT_READY);
        }
    });
}
