// A seeded fuzzer of our own against mediacore, on one board. It records
// valid traffic first (the sample program's run and a round of calls of
// every kind leave their messages in the link's message heaps), then plays
// mutations of it: remote commands of every type and skeleton calls with
// damaged headers, sizes, queue ids, function indexes, offsets and bytes,
// sent to every queue of AppM3; names asked of the name servers; damaged
// links on AppM3's receive list and a damaged pair header. After every case
// a valid remote command must be answered and no processor may have
// halted; every 64 cases an OpenMAX call through the host's core must be
// answered too.
//
// The generator is deterministic for a seed (HOSTILE_FUZZ_SEED, default
// below); HOSTILE_FUZZ_CASES sets the number of cases (default: a few
// thousand, more in the sanitizer build). A failure names the seed and the
// case.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>

#include "HeapBufMP.h"
#include "hostile_board.h"
#include "omx_sample_app.h"

using namespace hostile;
using omxhost::set_word;

namespace {

#ifdef HOSTILE_FUZZ_SANITIZED
constexpr uint32_t kDefaultCases = 4000;
#else
constexpr uint32_t kDefaultCases = 2000;
#endif
constexpr uint32_t kDefaultSeed = 0x5EED0001u;

uint32_t env_number(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

// A recorded message: the bytes of a block as valid traffic left it.
struct Template {
    uint8_t b[kBlockSize];
};

class HostileFuzz : public hostile::Board {
protected:
    decltype(&OmxSampleApp_run) run = nullptr;
    std::mt19937 rng;
    std::vector<Template> corpus;
    std::vector<uint32_t> fxns;       // valid function indexes of the server (not fxnExit)
    uint32_t exitIdx = 0;
    OMX_HANDLETYPE comp = nullptr;
    ListMP_Attrs* list = nullptr;
    uint32_t headPtr = 0;

    uint32_t pick(uint32_t n) { return n ? uint32_t(rng() % n) : 0; }
    template <typename T, size_t N>
    T pick(const T (&a)[N]) {
        return a[pick(N)];
    }

    uint32_t symbol(const char* name) {
        MessageQ_Msg m = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, uint32_t(std::strlen(name)) + 1, 1);
        std::memcpy(rcm(m)->body.data, name, std::strlen(name) + 1);
        const uint16_t id = rcm(m)->msgId;
        EXPECT_EQ(api.put(server, m), 0);
        MessageQ_Msg r = answer(id);
        EXPECT_NE(r, nullptr) << name;
        uint32_t idx = r ? rcm(r)->body.data[0] : 0;
        if (r) api.free(r);
        return idx;
    }

    // A raw request of `type` answered on the test's queue (if it answers).
    void raw(uint16_t type, uint32_t fxnIdx, uint32_t dataSize, uint32_t word0) {
        MessageQ_Msg m = request(type, fxnIdx, dataSize, 0);
        rcm(m)->body.data[0] = word0;
        const uint16_t id = rcm(m)->msgId;
        ASSERT_EQ(api.put(server, m), 0);
        if (type == RCM_MSG_EXEC_NO_REPLY) return;
        MessageQ_Msg r = answer(id);
        ASSERT_NE(r, nullptr) << consoles();
        api.free(r);
    }

    // The blocks of message heap `heapId`, found from one block through the
    // heap's record, which lies before its blocks.
    std::pair<uint8_t*, uint32_t> heap_blocks(uint16_t heapId) {
        MessageQ_Msg m = api.alloc(heapId, 64);
        EXPECT_NE(m, nullptr);
        uint8_t* at = bytes(m);
        api.free(m);
        for (uint8_t* p = at - (uintptr_t(at) % 128); p > at - 256 * kBlockSize; p -= 128) {
            auto* h = reinterpret_cast<HeapBufMP_Attrs*>(p);
            if (h->status == HeapBufMP_CREATED && h->blockSize == kBlockSize) {
                auto* buf = static_cast<uint8_t*>(sr_address(h->bufPtr));
                if (at >= buf && at < buf + h->numBlocks * kBlockSize) return {buf, h->numBlocks};
            }
        }
        ADD_FAILURE() << "no heap record before 0x" << std::hex << uintptr_t(at);
        return {nullptr, 0};
    }

    // Valid traffic of every kind, then the blocks it left, one template for
    // each kind of message (request type or reply status, function, size).
    void record() {
        OmxSampleApp_Summary s{};
        ASSERT_EQ(run(700, 3, 0, &s), 0) << consoles();
        exitIdx = symbol("fxnExit");
        for (const char* n : {"getRPOMXVersion", "getFxnIndexFromRemote_skel"}) fxns.push_back(symbol(n));
        comp = component();
        ASSERT_NE(comp, nullptr);
        omxhost::Proxy* p = proxy(comp);
        for (uint32_t i = 0; i < RPC_NUM_SKEL_FXNS; ++i)
            if (i != RPC_SKEL_POS_GetHandle && i != RPC_SKEL_POS_FreeHandle) fxns.push_back(p->proc->idx[i]);
        // Calls of every kind on the live component, and the other request
        // types, so that the heaps end with them.
        OMX_PARAM_PORTDEFINITIONTYPE def = {};
        def.nSize = sizeof def;
        def.nVersion.nVersion = 0x00000101;
        ASSERT_EQ(OMX_GetParameter(comp, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
        EXPECT_EQ(OMX_SetParameter(comp, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
        OMX_INDEXTYPE ext;
        OMX_GetExtensionIndex(comp, const_cast<char*>("OMX.VK.INDEX.NONE"), &ext);
        char name[128];
        OMX_VERSIONTYPE v1, v2;
        OMX_UUIDTYPE uuid;
        EXPECT_EQ(OMX_GetComponentVersion(comp, name, &v1, &v2, &uuid), OMX_ErrorNone);
        EXPECT_TRUE(state_answered(comp, OMX_StateLoaded));
        EXPECT_EQ(OMX_SendCommand(comp, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
        raw(RCM_MSG_EXEC, fxns[0], 12, 0);
        raw(RCM_MSG_EXEC_NO_REPLY, fxns[0], 12, 0);
        raw(RCM_MSG_CALL_AFTER_REPLY, fxns[0], 4, 0);
        raw(RCM_MSG_ACQUIRE_JOB, RCM_NO_FXN, 4, 0);
        raw(RCM_MSG_RELEASE_JOB, RCM_NO_FXN, 4, 1);
        MessageQ_QueueId none;
        api.open("NoSuchQueueAnywhere", &none);
        ASSERT_TRUE(command_answered());

        std::map<std::tuple<uint16_t, uint32_t, uint32_t>, Template> kinds;
        for (uint16_t heapId : {0, 1}) {
            auto [buf, n] = heap_blocks(heapId);
            for (uint32_t i = 0; i < n; ++i) {
                Template t;
                std::memcpy(t.b, buf + i * kBlockSize, kBlockSize);
                auto* m = reinterpret_cast<RcmClient_Message*>(t.b);
                if (m->hdr.msgSize < RCM_MSG_HEADER_SIZE || m->hdr.msgSize > kBlockSize) continue;
                kinds.emplace(std::make_tuple(m->desc, m->body.fxnIdx, m->body.dataSize), t);
            }
        }
        // Not replayed: what would make components the fuzzer cannot free,
        // free the one it uses, or end the firmware.
        const uint32_t skipped[] = {p->proc->idx[RPC_SKEL_POS_GetHandle], p->proc->idx[RPC_SKEL_POS_FreeHandle], exitIdx};
        for (auto& k : kinds)
            if (std::find(std::begin(skipped), std::end(skipped), std::get<1>(k.first)) == std::end(skipped))
                corpus.push_back(k.second);
        ASSERT_GE(corpus.size(), 8u);
        list = receive_list();
        ASSERT_NE(list, nullptr);
        headPtr = sr_pointer(&list->head);
    }

    uint32_t interesting_word() {
        const uint32_t words[] = {0, 1, 4, 8, 12, 0x80, 0xFF, 0x104, kRoom - 8, kRoom, kRoom + 1, 0x7FFFFFFF,
                                  0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFFu, proxy(comp)->fwContext, 0xA0000000u,
                                  0x60000000u, rng()};
        return pick(words);
    }

    // Blocks of the host that AppM3 does not keep, with their heaps.
    using Mine = std::vector<std::pair<MessageQ_Msg, uint16_t>>;

    // One message case: a recorded message in a fresh block, mutated, sent
    // to a queue of AppM3. The block is the host's again when AppM3 does not
    // take it (it drops such messages unfreed).
    void message_case(std::string& what, Mine& mine) {
        const Template& t = corpus[pick(uint32_t(corpus.size()))];
        const uint16_t heapId = uint16_t(pick(2));
        MessageQ_Msg m = api.alloc(heapId, kBlockSize);
        if (!m) return;
        std::memcpy(bytes(m) + sizeof(MessageQ_MsgHeader), t.b + sizeof(MessageQ_MsgHeader),
                    kBlockSize - sizeof(MessageQ_MsgHeader));
        RcmClient_Message* r = rcm(m);
        m->msgSize = reinterpret_cast<const MessageQ_MsgHeader*>(t.b)->msgSize;
        api.setReplyQueue(q, m);
        // Recorded replies carry a status where a request has its type: make
        // most of them requests again.
        if (pick(4) != 0) {
            const uint16_t types[] = {RCM_MSG_EXEC, RCM_MSG_EXEC, RCM_MSG_EXEC, RCM_MSG_CALL_AFTER_REPLY,
                                      RCM_MSG_SYMBOL_INDEX, RCM_MSG_EXEC_NO_REPLY, RCM_MSG_ACQUIRE_JOB,
                                      RCM_MSG_RELEASE_JOB};
            RcmMessage_setStatus(r, pick(types));
        }
        bool keep = false;   // the host keeps the block: AppM3 drops it unfreed
        const uint32_t mutations = 1 + pick(4);
        for (uint32_t k = 0; k < mutations; ++k) {
            switch (pick(12)) {
            case 0: {
                const uint32_t sizes[] = {0, 8, 31, 32, 52, 53, 100, kBlockSize - 1, kBlockSize, kBlockSize + 1,
                                          0xFFFF, 0x7FFFFFFF, 0xFFFFFFFFu};
                m->msgSize = pick(sizes);
                what += " msgSize";
                break;
            }
            case 1: {
                const uint16_t ids[] = {uint16_t(1 - heapId), 2, 7, MessageQ_STATICMSG};
                m->heapId = pick(ids);
                keep = true;
                what += " heapId";
                break;
            }
            case 2:
                r->desc = uint16_t((r->desc & ~RCM_DESC_TYPE_MASK) | (pick(16) << RCM_DESC_TYPE_SHIFT));
                what += " type";
                break;
            case 3: {
                const uint16_t pools[] = {0x8000, 0x8001, 0x8002, 0x80FF, 0, 0xFFFF};
                r->body.poolId = pick(pools);
                what += " pool";
                break;
            }
            case 4: {
                const uint16_t jobs[] = {0, 1, 2, 0xFFFF, uint16_t(rng())};
                r->body.jobId = pick(jobs);
                what += " job";
                break;
            }
            case 5:
                r->body.fxnIdx = pick(3) ? fxns[pick(uint32_t(fxns.size()))] : rng();
                what += " fxn";
                break;
            case 6: {
                const uint32_t sizes[] = {0, 1, 2, 4, 84, kRoom - 1, kRoom, kRoom + 1, 1024, 0xFFFFFF00u, 0xFFFFFFFFu};
                r->body.dataSize = pick(sizes);
                what += " dataSize";
                break;
            }
            case 7:
            case 8: {
                const uint32_t off = pick(kRoom / 4) * 4;
                set_word(r->body.data, off, interesting_word());
                what += " word";
                break;
            }
            case 9:
                for (uint32_t n = 1 + pick(8); n > 0; --n) bytes(m)[sizeof(MessageQ_MsgHeader) + pick(kRoom + 20)] ^= uint8_t(1u << pick(8));
                what += " bytes";
                break;
            case 10: {
                const MessageQ_QueueId replies[] = {api.queueId(q), server, MessageQ_makeQueueId(kAppM3, kNoQueueIndex),
                                                    MessageQ_makeQueueId(0, 0), MessageQ_makeQueueId(9, 1),
                                                    MessageQ_makeQueueId(3, 0xFFFF)};
                const MessageQ_QueueId rq = pick(replies);
                m->replyId = MessageQ_getQueueIndex(rq);
                m->replyProc = MessageQ_getProcId(rq);
                what += " reply";
                break;
            }
            case 11:
                m->flags = uint16_t(rng());
                what += " flags";
                break;
            }
        }
        if (r->body.fxnIdx == exitIdx) r->body.fxnIdx = RCM_NO_FXN;
        // Every queue of AppM3, and a few it does not have.
        const uint16_t sq = MessageQ_getQueueIndex(server);
        const uint16_t dsts[] = {sq, sq, sq, sq, sq, sq, 0, 1, 2, 3, 4, 5, kNoQueueIndex, 0xFFFF};
        uint16_t dst = pick(dsts);
        MessageQ_Msg sent = m;
        if (pick(20) == 0) {
            // Not at the start of a block.
            sent = reinterpret_cast<MessageQ_Msg>(bytes(m) + 8 * (1 + pick(40)));
            std::memmove(sent, m, 64);
            keep = true;
            what += " inside";
        }
        what += " to " + std::to_string(dst);
        if (api.put(MessageQ_makeQueueId(kAppM3, dst), sent) != 0) keep = true;
        if (keep) mine.emplace_back(m, heapId);
    }

    // Damaged links on AppM3's receive list, followed by a message from the
    // link. The elements are the host's blocks, marked so that AppM3 never
    // keeps one; they and the trigger come back to the host.
    void list_case(std::string& what, Mine& mine) {
        MessageQ_Msg trigger = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, 4, 0);
        MessageQ_Msg a = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, 4, 0);
        MessageQ_Msg b = request(RCM_MSG_SYMBOL_INDEX, RCM_NO_FXN, 4, 0);
        if (!trigger || !a || !b) return;
        for (MessageQ_Msg m : {trigger, a, b}) {
            m->heapId = 7;
            mine.emplace_back(m, 0);
        }
        auto* ea = static_cast<ListMP_Elem*>(static_cast<void*>(a));
        auto* eb = static_cast<ListMP_Elem*>(static_cast<void*>(b));
        const uint32_t links[] = {headPtr, sr_pointer(a), sr_pointer(b), sr_pointer(bytes(a) + 40),
                                  sr_pointer(trigger), 0xFFFFFFFFu, 0x80000000u, 0x3FFFFFF0u, rng()};
        ea->next = pick(links);
        ea->prev = pick(links);
        eb->next = pick(links);
        eb->prev = pick(links);
        if (pick(2)) ea->prev = sr_pointer(trigger);
        const uint32_t firsts[] = {sr_pointer(a), sr_pointer(b), sr_pointer(bytes(b) + 64), pick(links)};
        list->head.next = pick(firsts);
        list->head.prev = headPtr;   // the link appends in front of the damage
        what = "list damage";
        api.put(server, trigger);
        // Let AppM3 deal with it first: a list found damaged is emptied, and
        // with it whatever the link appended meanwhile.
        MessageQ_Msg none = nullptr;
        if (api.get(q, &none, 2) == 0) api.free(none);
    }

    // The creator's pair header, damaged for one case.
    void pair_case(std::string& what, std::vector<uint8_t>& saved) {
        uint8_t* pair = bytes(list) - 256;
        saved.assign(pair, pair + 256);
        for (uint32_t n = 1 + pick(6); n > 0; --n) set_word(pair, pick(64) * 4, interesting_word());
        what = "pair header";
    }

    // A name asked of every processor's name server.
    void name_case(std::string& what) {
        char name[48] = {};
        const uint32_t len = pick(32);
        for (uint32_t i = 0; i < len; ++i) name[i] = char(1 + pick(255));
        MessageQ_QueueId id;
        api.open(name, &id);
        what = "name question";
    }

    // AppM3's receive list as the link can append to it again.
    void mend_list() {
        if (list->head.next == headPtr) list->head.prev = headPtr;
    }
};

TEST_F(HostileFuzz, MutatedTrafficLeavesTheFirmwareServing) {
    // Room for what the cases leave behind on AppM3 (a callback client's
    // mail nobody claims).
    boot({{"link.Heap0.numBlocks", "256"}, {"link.Heap1.numBlocks", "256"}});
    ASSERT_TRUE(sim::test::find(OMX_SAMPLE_APP_IMAGE, "OmxSampleApp_run", run));
    const uint32_t seed = env_number("HOSTILE_FUZZ_SEED", kDefaultSeed);
    const uint32_t cases = env_number("HOSTILE_FUZZ_CASES", kDefaultCases);
    rng.seed(seed);
    record();
    if (HasFatalFailure()) return;
    for (uint32_t c = 0; c < cases; ++c) {
        std::string what;
        Mine mine;
        std::vector<uint8_t> pair;
        const uint32_t kind = pick(100);
        if (kind < 80) {
            message_case(what, mine);
        } else if (kind < 90) {
            list_case(what, mine);
        } else if (kind < 95) {
            pair_case(what, pair);
        } else {
            name_case(what);
        }
        ::testing::AssertionResult ok = command_answered();
        if (!pair.empty()) std::memcpy(bytes(list) - 256, pair.data(), pair.size());
        mend_list();
        ASSERT_FALSE(halted()) << "seed 0x" << std::hex << seed << std::dec << " case " << c << ":" << what << "\n"
                               << consoles();
        ASSERT_TRUE(ok) << "seed 0x" << std::hex << seed << std::dec << " case " << c << ":" << what;
        if (c % 64 == 63) {
            OMX_STATETYPE st;
            ASSERT_NE(OMX_GetState(comp, &st), OMX_ErrorHardware) << "case " << c << consoles();
        }
        for (auto [m, heapId] : mine) {
            m->heapId = heapId;
            m->msgSize = kBlockSize;
            ASSERT_EQ(api.free(m), 0);
        }
    }
    EXPECT_TRUE(clock_moves());
}

}  // namespace
