// The server's edge cases and the faults it guards against, each with its
// exact result, through the MSP operations on a test board.
#include "dcc_fixture.h"

#include "dcc_read.h"

namespace {

using namespace dcc_test;

// The count runs over the whole process and no test resets it. QueriesTraceTheirResults expects
// exactly 2, so a test that uses this parser has to be placed after it.
int g_parser_calls;
int32_t count_parser(const uint8_t*, const uint8_t*, const uint8_t*, void*, void*, void*, uint32_t) {
    ++g_parser_calls;
    return 0;
}
// The server turns this -1 into query result 2 and the "Wrong CRC Checksum" trace.
int32_t refuse_checksum(const uint8_t*, const uint8_t*, const uint8_t*, void*, void*, void*, uint32_t) { return -1; }
// Reads one word past the block it was handed.
int32_t overreading_parser(const uint8_t*, const uint8_t*, const uint8_t* block, void*, void*, void*, uint32_t) {
    // Block 1 of kThree is three words, 12 bytes, so the fourth read starts at its end. The parser
    // still returns 0, so the failure the test expects has to come from the server.
    const uint8_t* c = block;
    dcc_read_bytes_left(c);
    for (int i = 0; i < 4; ++i) dcc_read_u32(&c);
    return 0;
}
// A counted array of 0x40000001 four-byte entries in a 12-byte block.
int32_t huge_count_parser(const uint8_t*, const uint8_t*, const uint8_t* block, void*, void*, void*, uint32_t) {
    const uint8_t* c = block;
    // For block 1 of kThree, {4, 5, 6}, the count read is 4: 16 bytes are asked for where 8
    // remain, and the check must fail.
    uint32_t n = dcc_read_u32(&c);
    return dcc_read_check_array(c, n, 4) == 0 ? 0 : 3;
}

// Two components without use cases (algorithm ids 3 and 4) and a third
// (id 5) with a region table; each 100 bytes or more.
const char* kThree = R"({"components": [
 {"module": 42, "alg": 3, "general": [{"u8": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]}]},
 {"module": 42, "alg": 4, "general": [{"u8": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]}]},
 {"module": 42, "alg": 5, "use_cases": [{"mask": 2, "data": [{"u8": [1]}], "conditions": [1],
   "regions": [{"block": 1, "min": [0], "max": [100]}],
   "blocks": [[{"u32": [1, 2, 3]}], [{"u32": [4, 5, 6]}]]}]}
]})";

TEST(DccServer, LoadRefusesBrokenDatabases) {
    auto good = generate(kThree);
    // Byte 76 of a component holds its size. The components lie end to end, so a size is also the
    // distance to the next one.
    uint32_t first = uint32_t(le32(good, 76)), second = uint32_t(le32(good, first + 76));
    struct Case {
        const char* what;
        size_t word;  // byte offset of the size word to patch
        uint32_t value;
        const char* trace;
    } table[] = {
        {"first below 85", 76, 84, "Cannot load specified dcc database!\n No valid DCC component found!\r\n"},
        {"first past the end", 76, uint32_t(good.size()) + 1, "No valid DCC component found!\r\n"},
        {"third bad", first + second + 76, 10, "Cannot load specified dcc database!\n Last valid DCC component found 4\r\n"},
    };
    for (const Case& c : table) {
        auto db = good;
        set_le32(db, c.word, c.value);
        // A fresh board for each case keeps the console free of the traces of the case before.
        fwtest::Board b;
        Server s;
        std::vector<int32_t> r;
        b.run([&] {
            s.init();
            // A refused load must leave the database of init in force and own no copy.
            const uint8_t* before = s.state()->database;
            r.push_back(int32_t(s.load(db)));
            r.push_back(s.state()->database == before && s.state()->ownedCopy == 0);
            DccComponentRefs refs;
            uint32_t detail = 0;
            int32_t cond[DCC_CONDITION_COUNT] = {};
            // No component has algorithm 9, so the walk goes on until it meets the broken size. It
            // gives 3, with the id of the last sound component as detail.
            r.push_back(dcc_find_component(db.data(), uint32_t(db.size()), 42, 9, 1, 2, cond, &refs, &detail));
            r.push_back(int32_t(detail));
            s.deinit();
        });
        // A break at the first component leaves no sound one to name, which shows as 255. In the
        // last case the second component, algorithm 4, was the last sound one.
        int32_t detail = c.word == 76 ? 255 : 4;
        EXPECT_EQ(r, (std::vector<int32_t>{2, 1, 3, detail})) << c.what;
        EXPECT_NE(b.console().find(c.trace), std::string::npos) << c.what << b.console();
    }
    // A lookup of the first component itself still finds it.
    auto db = good;
    // The general data starts at byte 84, so a size of 84 leaves none of its 17 bytes inside. The
    // match on algorithm 3 comes before the walk would give up, hence 4 and not the 3 above.
    set_le32(db, 76, 84);
    DccComponentRefs refs;
    uint32_t detail;
    int32_t cond[DCC_CONDITION_COUNT] = {};
    EXPECT_EQ(dcc_find_component(db.data(), uint32_t(db.size()), 42, 3, 1, 0, cond, &refs, &detail), 4)
        << "found, but it runs short of its own general data";
}

// Lookups in a component whose counts or offsets lie: result 4, detail the
// algorithm id, nothing outside the component read.
TEST(DccLookup, ImproperComponentsGiveFour) {
    auto good = generate(kThree);
    // The first two components differ only in their algorithm ids, so they are equally long: 84 +
    // 17 = 101 bytes each, which puts the third at 202.
    uint32_t c3 = uint32_t(le32(good, 76)) * 2;  // the third component's start
    // Offsets in a component count from its own start. Byte 88 is the offset word of the first
    // use-case entry.
    uint32_t area = c3 + uint32_t(le32(good, c3 + 88));  // its use-case area
    // The use case's own data is the single byte {"u8": [1]}, and the region table follows it
    // without padding. Longer data in kThree would move this.
    uint32_t table = area + 1;                           // its region table
    // Each row spoils one word of the third component. The table offsets hold for one dimension,
    // whose condition index fills the word at 4. Several values are the first bad ones: index 12
    // where 0 to 11 exist, block 2 of blocks 0 and 1.
    struct Case {
        const char* what;
        uint32_t at;
        uint32_t value;
    } cases[] = {
        {"13 dimensions", table, 13},
        {"condition index 12", table + 4, 12},
        {"block count 0", table + 12, 0},
        {"block index = block count", table + 16, 2},
        {"region count past the component", table + 8, 1000},
        {"block size past the component", c3 + 72, 1000},
        {"use-case table past the component", c3 + 80, 0x10000000},
        {"area offset past the component", c3 + 88, 4000},
        {"general data past the component", c3 + 64, 5000},
        {"component past the database", c3 + 76, 5000},
    };
    for (const Case& c : cases) {
        auto db = good;
        set_le32(db, c.at, c.value);
        DccComponentRefs refs;
        uint32_t detail = 0;
        // Condition 1 = 50 lies inside the region 0 to 100, so without the patch the lookup would
        // succeed. The 4 is therefore due to the patched word alone.
        int32_t cond[DCC_CONDITION_COUNT] = {0, 50};
        EXPECT_EQ(dcc_find_component(db.data(), uint32_t(db.size()), 42, 5, 1, 2, cond, &refs, &detail), 4) << c.what;
        EXPECT_EQ(detail, 5u) << c.what;
    }
    // The unpatched component selects block 1 for condition 1 = 50.
    DccComponentRefs refs;
    uint32_t detail;
    int32_t cond[DCC_CONDITION_COUNT] = {0, 50};
    ASSERT_EQ(dcc_find_component(good.data(), uint32_t(good.size()), 42, 5, 1, 2, cond, &refs, &detail), 0);
    // Block 0 begins with 1 and block 1 with 4, so the first word tells which was chosen.
    EXPECT_EQ(le32(good, size_t(refs.block - good.data())), 4);
}

TEST(DccServer, QueriesTraceTheirResults) {
    const char* d = R"({"components": [
      {"module": 42, "alg": 3, "general": [{"u8": [1]}], "header": {"19": 90}},
      {"module": 42, "alg": 6, "use_cases": [{"mask": 2, "data": [{"u8": [1, 2, 3, 4, 5, 6, 7]}]},
                                             {"mask": 4, "data": [{"u8": [1, 2, 3, 4, 5, 6, 7]}]}]}]})";
    auto db = generate(d);
    // The generator wrote 84 + 1 = 85 bytes, while header word 19, at byte 76, says 90. The five
    // zeros make the two agree and move the second component to 90.
    db.insert(db.begin() + 85, 5, 0);  // the first component's declared 90 bytes
    // Use-case entries are 12 bytes apart: the first has its offset word at 88, the second at 100.
    set_le32(db, 90 + 100, 0);          // the second entry's offset: 0 counts as no match
    fwtest::Board b;
    Server s;
    std::vector<int32_t> r;
    b.run([&] {
        s.init();
        r.push_back(int32_t(s.load(db)));
        r.push_back(int32_t(s.get(3, count_parser)));  // not connected
        r.push_back(int32_t(s.connect(42)));
        r.push_back(int32_t(s.get(3, count_parser)));  // use case 0 on a component without use cases
        DccConditions c{};
        c.useCase = 8;
        r.push_back(int32_t(s.get(6, count_parser, nullptr, &c)));  // no entry shares a bit
        c.useCase = 4;
        r.push_back(int32_t(s.get(6, count_parser, nullptr, &c)));  // the entry's offset is 0
        c.useCase = 2;
        r.push_back(int32_t(s.get(6, refuse_checksum, nullptr, &c)));
        // Null conditions keep those of the request before, even though its parser refused. This
        // line depends on the use case 2 sent there.
        r.push_back(int32_t(s.get(6, count_parser, nullptr, nullptr)));  // the use case stays 2
        r.push_back(int32_t(s.get(7, count_parser)));
        r.push_back(int32_t(s.disconnect()));
        s.h.close(&s.h);
        s.deinit();
    });
    EXPECT_EQ(r, (std::vector<int32_t>{0, 2, 0, 0, 2, 2, 2, 0, 2, 0}));
    // The parser ran for algorithm 3 and for the request that kept use case 2. The other requests
    // either failed before a parser was called or used refuse_checksum.
    EXPECT_EQ(g_parser_calls, 2);
    std::string con = b.console();
    for (const char* t : {"No such Use Case in DCC file for Alg ID 6\r\n", "Wrong CRC Checksum for DCC Alg ID 6\r\n",
                          "No DCC file for Alg ID 7\r\n"})
        EXPECT_NE(con.find(t), std::string::npos) << t << con;
}

TEST(DccServer, SessionUsersAndModule) {
    const char* d = R"({"components": [{"module": 42, "alg": 3, "general": [{"u8": [1, 2, 3, 4, 5]}]}]})";
    auto db = generate(d);
    fwtest::Board b;
    Server s;
    std::vector<int32_t> r;
    b.run([&] {
        s.init();
        // The flag is 1 after init, stays 1 through a load and drops to 0 at the connect.
        r.push_back(s.state()->newDatabase);
        r.push_back(int32_t(s.load(db)));
        r.push_back(s.state()->newDatabase);
        DccSession** cell = nullptr;
        DccConnectRequest req{&cell, {0, 0}, 42};
        r.push_back(int32_t(s.h.query(&s.h, DCC_QUERY_CONNECT, &req)));
        // The caller is given the address of the state's session field, not the session itself, so
        // it sees the field go null after the last disconnect.
        r.push_back(cell == &s.state()->session);
        r.push_back(s.state()->newDatabase);
        r.push_back(int32_t(s.connect(43)));  // joins: the module stays 42
        r.push_back(int32_t(s.state()->session->moduleId));
        // The database has algorithm 3 for module 42 only, so success shows that the second
        // connect did not change the module.
        r.push_back(int32_t(s.get(3, count_parser)));
        r.push_back(int32_t(s.disconnect()));
        r.push_back(s.state()->session != nullptr);
        r.push_back(int32_t(s.disconnect()));
        r.push_back(s.state()->session != nullptr);
        // Two connects took two disconnects; a third finds no session and gives 2.
        r.push_back(int32_t(s.disconnect()));
        s.deinit();
    });
    EXPECT_EQ(r, (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 0, 42, 0, 0, 1, 0, 0, 2}));
}

TEST(DccServer, LoadsReuseOrReallocate) {
    auto large = generate(R"({"components": [{"module": 42, "alg": 3, "general": [{"u8": [1,2,3,4,5,6,7,8,9,10]}]}]})");
    auto small = generate(R"({"components": [{"module": 42, "alg": 3, "general": [{"u8": [1,2,3,4,5]}]}]})");
    auto larger = generate(R"({"components": [{"module": 42, "alg": 3, "general": [{"u8": [1,2,3,4,5,6,7,8,9,10,11]}]}]})");
    // A database the heap cannot hold: one component as large as it says.
    std::vector<uint8_t> huge = small;
    // The single component claims 40 MiB, the same as the descriptor below, so the size check
    // passes and the load gets as far as the allocation. That has to fail before the copy, as the
    // vector holds only 89 bytes; a test heap that could supply 40 MiB would need a larger figure
    // here.
    set_le32(huge, 76, 40u << 20);
    fwtest::Board b;
    Server s;
    std::vector<int32_t> r;
    const uint8_t *first = nullptr, *second = nullptr, *third = nullptr;
    b.run([&] {
        s.init();
        const uint8_t* builtin = s.state()->database;
        // One has an address but no size, the other a size but no address; each must be refused
        // with 2.
        DccDatabaseDescriptor empty{large.data(), 0}, none{nullptr, 10};
        r.push_back(int32_t(s.h.config(&s.h, 0, nullptr)));
        r.push_back(int32_t(s.h.config(&s.h, 0, &empty)));
        r.push_back(int32_t(s.h.config(&s.h, 0, &none)));
        r.push_back(s.state()->database == builtin);
        r.push_back(int32_t(s.load(large)));
        first = s.state()->database;
        r.push_back(int32_t(s.load(small)));
        second = s.state()->database;
        r.push_back(int32_t(s.state()->size));
        DccDatabaseDescriptor h{huge.data(), 40u << 20};
        r.push_back(int32_t(s.h.config(&s.h, 0, &h)));  // cannot be had: the database in force stays
        r.push_back(s.state()->database == second && s.state()->size == small.size());
        // This one is 95 bytes, one more than the 94 the first load needed, so the owned buffer is
        // too short for it.
        r.push_back(int32_t(s.load(larger)));
        third = s.state()->database;
        r.push_back(memcmp(third, larger.data(), larger.size()) == 0);
        // A load while connected is refused; a close keeps the copy for the session.
        r.push_back(int32_t(s.connect(42)));
        // The refusal is 1281, distinct from the 2 given for a bad database.
        r.push_back(int32_t(s.load(small)));
        r.push_back(s.state()->database == third);
        s.h.close(&s.h);
        // Close puts the server back on the built-in database at once, while the open session
        // keeps the loaded copy until it disconnects. Only the next connect takes up the built-in
        // one.
        r.push_back(s.state()->database == builtin);
        r.push_back(int32_t(s.get(3, count_parser)));  // the session still reads its copy
        r.push_back(int32_t(s.disconnect()));
        r.push_back(int32_t(s.connect(42)));
        r.push_back(s.state()->session->database == builtin);
        r.push_back(int32_t(s.disconnect()));
        s.deinit();
    });
    EXPECT_EQ(r, (std::vector<int32_t>{2, 2, 2, 1, 0, 0, int32_t(small.size()), 2, 1, 0, 1, 0, 1281, 1, 1, 0, 0, 0, 1, 0}))
        << b.console();
    // Only the addresses are compared, so it does not matter that deinit has already run.
    EXPECT_EQ(first, second) << "a smaller database reuses the owned buffer";
    EXPECT_NE(b.console().find("Cannot allocate buffer for dcc database!\n\r\n"), std::string::npos);
}

TEST(DccServer, ParserReadsStayInsideTheirParts) {
    auto db = generate(kThree);
    fwtest::Board b;
    Server s;
    std::vector<int32_t> r;
    b.run([&] {
        s.start(db, 42);
        DccConditions c{};
        c.useCase = 2;
        c.condition1 = 50;
        r.push_back(int32_t(s.get(5, overreading_parser, nullptr, &c)));
        r.push_back(int32_t(s.get(5, huge_count_parser, nullptr, &c)));
        // A proper parser on the same block succeeds, so the two failures before it left nothing
        // behind in the session.
        r.push_back(int32_t(s.get(5, count_parser, nullptr, &c)));
        // Outside a parser call the readers read what they are given.
        const uint8_t bytes[] = {0x34, 0x12};
        const uint8_t* cur = bytes;
        // The low byte comes first: 0x34, 0x12 reads as 0x1234.
        r.push_back(dcc_read_u16(&cur));
        s.disconnect();
        s.deinit();
    });
    EXPECT_EQ(r, (std::vector<int32_t>{2, 2, 0, 0x1234}));
    EXPECT_NE(b.console().find("DCC component for Alg ID 5 is found it seems improper or cut\r\n"), std::string::npos);
}

}  // namespace
