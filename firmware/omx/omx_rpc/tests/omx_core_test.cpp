// The firmware's component table and its two core calls.
#include <gtest/gtest.h>

#include <string>

#include "fw_test.h"
#include "omx_core_registry.h"

namespace {

OMX_ERRORTYPE on_event(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE on_buffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE*) { return OMX_ErrorNone; }
OMX_CALLBACKTYPE g_cb = {on_event, on_buffer, on_buffer};

OMX_ERRORTYPE fail_deinit(OMX_HANDLETYPE) { return OMX_ErrorIncorrectStateOperation; }

}  // namespace

// Every row of the table: the sample and the two tunnel-test components are
// created with the handle the contract asks for and freed again; the rows
// of components this build does not have fail cleanly with a NULL handle,
// whatever the handle held before.
TEST(OmxCore, GetHandleOfEveryRow) {
    struct Row {
        const char* name;
        OMX_ERRORTYPE expected;
    };
    const Row rows[] = {
        {"OMX.VK.CORVAN1.MISC.SAMPLE", OMX_ErrorNone},
        {"OMX.VK.CORVAN1.MISC.TTC", OMX_ErrorNone},
        {"OMX.NONVK.CORVAN1.MISC.TTC", OMX_ErrorNone},
        // The JPEG provider's resource-manager client cannot register here.
        {"OMX.VK.CORVAN1.IMAGE.JPEGD", OMX_ErrorUndefined},
        {"OMX.VK.CORVAN1.VIDEO.POSTPROC", OMX_ErrorNone},
        {"OMX.VK.CORVAN1.VIDEO.H264E", OMX_ErrorInsufficientResources},   // no resource manager either
        {"OMX.VK.CORVAN1.VIDEO.MPEG4E", OMX_ErrorInsufficientResources},
        // No resource manager runs on this board: the decoder cannot register.
        {"OMX.VK.CORVAN1.VIDEO.DECODER", OMX_ErrorInsufficientResources},
        // The camera's resource-manager client cannot register either.
        {"OMX.VK.CORVAN1.VIDEO.CAMERA", OMX_ErrorInsufficientResources},
        {"OMX.VK.CAMERA", OMX_ErrorInsufficientResources},
        {"OMX.VK.MMSCLOCK", OMX_ErrorNone},
    };
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        size_t n = 0;
        while (OMX_ComponentRegistry[n].cComponentName) ++n;
        EXPECT_EQ(n, std::size(rows));
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            OMX_HANDLETYPE h = reinterpret_cast<OMX_HANDLETYPE>(0x1234);
            EXPECT_EQ(OMX_GetHandle(&h, const_cast<char*>(r.name), nullptr, &g_cb), r.expected);
            if (r.expected != OMX_ErrorNone) {
                EXPECT_EQ(h, nullptr);
                continue;
            }
            auto* c = static_cast<OMX_COMPONENTTYPE*>(h);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->nSize, 88u);
            EXPECT_EQ(c->nVersion.nVersion, 0x00000101u);
            EXPECT_NE(c->ComponentDeInit, nullptr);
            EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
        }
        // The decoder's row carries its eight roles.
        EXPECT_EQ(OMX_ComponentRegistry[7].nNumRoles, 8u);
        EXPECT_STREQ(OMX_ComponentRegistry[7].cRoles[1], "video_decoder.avc");
    })) << b.console();
}

TEST(OmxCore, NamesThatFindNothing) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        const std::string n127(127, 'A'), n128(128, 'A');
        struct Case {
            const char* name;
            OMX_ERRORTYPE expected;
        } cases[] = {
            {"omx.vk.corvan1.misc.sample", OMX_ErrorComponentNotFound},
            {"OMX.VK.CORVAN1.MISC.SAMPLE ", OMX_ErrorComponentNotFound},
            {"OMX.VK", OMX_ErrorComponentNotFound},
            {n127.c_str(), OMX_ErrorComponentNotFound},
            {n128.c_str(), OMX_ErrorInvalidComponentName},
        };
        for (const Case& c : cases) {
            OMX_HANDLETYPE h = reinterpret_cast<OMX_HANDLETYPE>(0x1234);
            EXPECT_EQ(OMX_GetHandle(&h, const_cast<char*>(c.name), nullptr, &g_cb), c.expected) << c.name;
            EXPECT_EQ(h, nullptr);
        }
        OMX_HANDLETYPE h = nullptr;
        EXPECT_EQ(OMX_GetHandle(nullptr, const_cast<char*>("OMX.VK.CORVAN1.MISC.SAMPLE"), nullptr, &g_cb),
                  OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_GetHandle(&h, nullptr, nullptr, &g_cb), OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_GetHandle(&h, const_cast<char*>("OMX.VK.CORVAN1.MISC.SAMPLE"), nullptr, nullptr),
                  OMX_ErrorBadParameter);
        EXPECT_EQ(OMX_FreeHandle(nullptr), OMX_ErrorBadParameter);
    })) << b.console();
}

// A component whose de-initialisation fails stays allocated and usable.
TEST(OmxCore, FreeHandleKeepsAComponentWhoseDeInitFails) {
    fwtest::Board b;
    ASSERT_TRUE(b.run([&] {
        OMX_HANDLETYPE h = nullptr;
        ASSERT_EQ(OMX_GetHandle(&h, const_cast<char*>("OMX.VK.CORVAN1.MISC.SAMPLE"), nullptr, &g_cb), OMX_ErrorNone);
        auto* c = static_cast<OMX_COMPONENTTYPE*>(h);
        auto real = c->ComponentDeInit;
        c->ComponentDeInit = fail_deinit;
        EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorIncorrectStateOperation);
        OMX_STATETYPE st = OMX_StateInvalid;
        EXPECT_EQ(c->GetState(h, &st), OMX_ErrorNone);
        EXPECT_EQ(st, OMX_StateLoaded);
        c->ComponentDeInit = real;
        EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
    })) << b.console();
}
