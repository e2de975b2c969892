// The exposure tuning read from generated components and the debug logs:
// the built-in description decodes to the built-in record, refused
// components fall back to it, the log's entries and names, its ring and
// its layout, the exposure-sequence length.
#include "ae_fixture.h"

namespace {

using namespace ae_test;

TEST(AeTuning, TheBuiltInDescriptionDecodesToTheBuiltInRecord) {
    fwtest::Board b;
    Tuned t;
    b.run([&] {
        t.make(default_general());
        ASSERT_EQ(t.result, 0);
        ASSERT_NE(t.a, nullptr);
        EXPECT_EQ(t.a->tuningFromDb, 1);
        AeTuning d;
        ae_dcc_default(&d);
        const AeTuning& r = t.a->tuning;
        // Field by field up to the counted lists (the centre divisor is
        // the same after preparation has not run yet).
        EXPECT_EQ(memcmp(&r, &d, offsetof(AeTuning, step1ThresholdCount)), 0);
        // From the count on, the lists are compared entry by entry up to their lengths, since a
        // byte comparison of the whole record would also cover whatever holds the arrays.
        EXPECT_EQ(r.step1ThresholdCount, 12u);
        for (uint32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(r.step1Thresholds[i], d.step1Thresholds[i]);
            EXPECT_EQ(r.step2Factors[i], d.step2Factors[i]);
        }
        EXPECT_EQ(memcmp(r.flicker, d.flicker, sizeof d.flicker), 0);
        EXPECT_EQ(memcmp(r.faceBands, d.faceBands, sizeof d.faceBands), 0);
        // Fatal on a mismatch, because the comparison after it reads 55 bytes from both identifier
        // lists.
        ASSERT_EQ(r.logIdCount, 55u);
        EXPECT_EQ(memcmp(r.logIds, d.logIds, 55), 0);
        EXPECT_EQ(r.logLength, 256u);
        EXPECT_EQ(memcmp(r.flags, d.flags, 12), 0);
        // Taken while the instance is alive, so that a lower count afterwards shows memory given
        // back. r refers into the instance, so every comparison through it has to come before
        // done().
        uint32_t before = VKMM_OSAL_GetMemCounter();
        t.done();
        EXPECT_LT(VKMM_OSAL_GetMemCounter(), before) << "the arrays freed with the instance";
    });
}

TEST(AeTuning, RefusedComponentsFallBackToTheBuiltInTuning) {
    struct Row {
        const char* what;
        std::function<void(nlohmann::json&)> change;
    } rows[] = {
        {"step-table counts 0",
         [](nlohmann::json& g) {
             // All four lists are emptied together, so their lengths still agree and the count of
             // zero is the only thing wrong.
             g["step1_thresholds"] = nlohmann::json::array();
             g["step1_factors"] = nlohmann::json::array();
             g["step2_thresholds"] = nlohmann::json::array();
             g["step2_factors"] = nlohmann::json::array();
         }},
        {"eleven thresholds", [](nlohmann::json& g) { g["step2_thresholds"].erase(0); }},
        {"a position above the record", [](nlohmann::json& g) { g["positions"] = {3, 0, 8, 2}; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fwtest::Board b;
        Tuned t;
        b.run([&] {
            nlohmann::json g = default_general();
            // A marker that differs from the built-in 33000: if any part of the refused component
            // reached the tuning, the initial exposure would read 12345.
            g["initial_exposure"] = 12345;
            r.change(g);
            // Read before make(), so the equality after done() covers the instance as well as
            // anything allocated while the component was being decoded and refused.
            uint32_t before = VKMM_OSAL_GetMemCounter();
            t.make(g);
            EXPECT_EQ(t.a->tuningFromDb, 0);
            EXPECT_EQ(t.a->tuning.initialExposure, 33000u) << "the built-in tuning";
            EXPECT_EQ(t.a->tuning.step1Thresholds[11], 640u);
            t.done();
            EXPECT_EQ(VKMM_OSAL_GetMemCounter(), before) << "nothing of the refused component kept";
        });
    }
}

TEST(AeLog, EntriesNamesAndTheSequenceLength) {
    fwtest::Board b;
    Tuned t;
    b.run([&] {
        nlohmann::json g = default_general();
        g["log_ids"] = {0, 13, 54};
        g["log_length"] = 4;
        // The two lists differ in length on purpose. With 26 exposures, 24 gains and a requested
        // length of 100, the usable length is the smallest of the three, 24.
        std::vector<uint32_t> e26(26, 1000), g24(24, 5);
        g["sequence_exposures"] = e26;
        g["sequence_gains"] = g24;
        g["sequence_length"] = 100;
        t.make(g);
        AeInstance* a = t.a;
        ASSERT_EQ(a->tuningFromDb, 1);
        EXPECT_EQ(a->tuning.sequenceLength, 24u);
        AeLogHeader* h = a->log;
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(h->name, "Auto Exposure Log");
        EXPECT_EQ(h->format, 110u);
        EXPECT_EQ(h->parameters, 3u);
        EXPECT_EQ(h->records, 4u);
        // In 32-bit words: 24 for the header, then for each of the 3 parameters 18 for its entry
        // and 4 for its records. That is (3 * 22 + 24) * 4 = 360 bytes, and the flash log's 25080
        // bytes follow in the same block.
        EXPECT_EQ(h->size, (3u * (4 + 18) + 24) * 4 + 25080);
        EXPECT_EQ(h->self, h);
        EXPECT_STREQ(h->entries[0].name, "Input exposure time [us]");
        EXPECT_STREQ(h->entries[1].name, "Output exposure time [us]");
        EXPECT_STREQ(h->entries[2].name, "Auto flicker calc. state");
        EXPECT_EQ(reinterpret_cast<uint8_t*>(h->entries), reinterpret_cast<uint8_t*>(h) + 96);
        // The values start after the whole entry table, at 96 + 3 * 72 = 312 bytes.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(h->entries[0].values), reinterpret_cast<uint8_t*>(h) + 96 + 3 * 72);
        AeFlashLogHeader* f = a->flashLog;
        // The last parameter's values start at 312 + 2 * 16 = 344 and take 4 * 4 = 16 bytes, so
        // the flash log begins at byte 360, where the first term of the size ends.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(f), reinterpret_cast<uint8_t*>(h->entries[2].values) + 16);
        EXPECT_STREQ(f->name, "Auto Exposure Flash Log");
        EXPECT_EQ(f->format, 100u);
        EXPECT_EQ(f->size, 25080u);
        EXPECT_EQ(f->data, reinterpret_cast<char*>(f) + 80);
        EXPECT_EQ(a->flash->logData, f->data);
        // One call: input exposure and output exposure in record 0.
        Cam3AExposureConfig c = config();
        auto_exposure_control(a, &c);
        auto s = uniform_stats(16 * 32, 100 * 64, 100 * 64, 100 * 64);
        AeInput in = input(&s, 16, 32, 64, 7777, 0);
        AeOutput o;
        auto_exposure_process(a, &in, &o);
        EXPECT_EQ(h->entries[0].values[0], 7777u);
        EXPECT_EQ(h->entries[1].values[0], o.exposureTime);
        // The index has already moved on: the call filled record 0 and left current at 1.
        EXPECT_EQ(h->current, 1u);
        t.done();
    });
    // Two different fallbacks: 60 lies above the highest identifier logged here, 54, while 11 is
    // inside the range but has no name of its own.
    EXPECT_STREQ(ae_param_name(60), "Unknown parameter");
    EXPECT_STREQ(ae_param_name(11), "Not implemented");
    EXPECT_STREQ(ae_param_name(27), "Exposure compensation [U16Q8]");
    char field[64];
    // Filling the field with a non-zero byte makes the string comparison depend on the terminator
    // that the copy itself writes.
    memset(field, 'x', sizeof field);
    ae_param_name_copy(field, 13);
    EXPECT_STREQ(field, "Output exposure time [us]");
}

TEST(AeLog, TheRingWrapsOrStaysOnItsLastRecord) {
    for (int stop : {0, 1}) {
        SCOPED_TRACE(stop);
        fwtest::Board b;
        Tuned t;
        b.run([&] {
            nlohmann::json g = default_general();
            g["log_ids"] = {0, 27};
            g["log_length"] = 3;
            g["log_stop_when_full"] = stop;
            t.make(g);
            AeInstance* a = t.a;
            Cam3AExposureConfig c = config();
            // -10 tenths is one stop down, so the logged Q8 factor is 256 / 2 = 128.
            c.evCompensation = -10;
            auto_exposure_control(a, &c);
            auto s = uniform_stats(16 * 32, 100 * 64, 100 * 64, 100 * 64);
            std::vector<uint32_t> where;
            for (uint32_t k = 0; k < 5; ++k) {
                // The exposure time carries the call number, so a logged value tells which call
                // wrote the record.
                AeInput in = input(&s, 16, 32, 64, 1000 + k, 0);
                AeOutput o;
                auto_exposure_process(a, &in, &o);
                where.push_back(a->log->current);
            }
            // current is sampled after each call. With the stop set, the five calls write records
            // 0, 1, 2, 2, 2; without it they write 0, 1, 2, 0, 1.
            if (stop) EXPECT_EQ(where, (std::vector<uint32_t>{1, 2, 2, 2, 2}));
            else EXPECT_EQ(where, (std::vector<uint32_t>{1, 2, 0, 1, 2}));
            uint32_t* v = a->log->entries[0].values;
            // Record 2 last belongs to call 4 (1000 + 4) when the log stops, and record 0 to call
            // 3 (1000 + 3) when it wraps.
            if (stop) EXPECT_EQ(v[2], 1004u) << "the last record overwritten by every later call";
            else EXPECT_EQ(v[0], 1003u);
            EXPECT_EQ(a->log->entries[1].values[0], 128u) << "-10 tenths logged as a linear factor";
            t.done();
        });
    }
}

TEST(AeLog, NoIdentifiersAndNoRecords) {
    fwtest::Board b;
    Tuned t, z;
    b.run([&] {
        nlohmann::json g = default_general();
        g["log_ids"] = nlohmann::json::array();
        t.make(g);
        ASSERT_NE(t.a->log, nullptr);
        EXPECT_EQ(t.a->log->parameters, 0u);
        // With no parameters there are neither entries nor values, so the flash log follows the
        // 96-byte header directly.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(t.a->flashLog), reinterpret_cast<uint8_t*>(t.a->log) + 96);
        t.done();
        // Starting again from the default restores the identifiers, so the record count alone
        // decides the second case.
        g = default_general();
        g["log_length"] = 0;
        z.make(g);
        EXPECT_EQ(z.a->log, nullptr) << "a ring of no records is not made";
        EXPECT_EQ(z.a->flash->logData, nullptr);
        Cam3AExposureConfig c = config();
        auto_exposure_control(z.a, &c);
        auto s = uniform_stats(16 * 32, 100 * 64, 100 * 64, 100 * 64);
        AeInput in = input(&s, 16, 32, 64, 1000, 0);
        AeOutput o;
        // Processing has to succeed with both the log and the flash log's data pointer null.
        EXPECT_EQ(auto_exposure_process(z.a, &in, &o), 0);
        z.done();
    });
}

}  // namespace
