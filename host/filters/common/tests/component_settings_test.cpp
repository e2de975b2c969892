// The component settings reader: the table of registry cases, and the
// same paths in two libraries that carry the routine.
#include <gtest/gtest.h>

#include <string>

#include "filters/component_settings.h"
#include "wince/kernel.h"

namespace {

// Runs the settings reader against a simulated kernel whose registry is loaded from text. The
// first test calls the linked copy and checks the result, the caller's word and the number of
// registry opens. The second gives every id a value of its own and reads them through two DLLs, to
// show that both copies map ids to the same keys. Each test builds its own Host, so no registry
// content carries over.
struct Host {
    sim::Scheduler s;
    // Members are built in declaration order, and both this one and me take s, so the scheduler
    // has to come first.
    wince::Kernel k{s};
    sim::ActiveScope me{s};
};

// The dword text is hexadecimal, so 00000064 is 100; the hex bytes are little-endian, so
// 2a,00,00,00 is 42.
const char kSettings[] = R"([HKEY_LOCAL_MACHINE\Software\Velkor\Multimedia\Settings\DSHOW_AUDIODEC_QVD]
"Priority"=dword:00000064
"Binary"=hex:2a,00,00,00
"Text"="abc"
"Short"=hex:07,00
)";

TEST(ComponentSettings, RegistryCases) {
    Host h;
    ASSERT_TRUE(h.k.load_registry_text(kSettings));
    // A pattern with no zero byte shows exactly which bytes a read replaced: the 2-byte value
    // leaves the upper A5A5 standing.
    constexpr DWORD kDefault = 0xA5A5A5A5;
    struct Case {
        DWORD id;
        const char16_t* value;
        BOOL read;
        DWORD word;
        unsigned opens;   // registry opens the call makes
    } cases[] = {
        {0, u"Priority", FALSE, kDefault, 0},      // below the table: no registry access
        {16, u"Priority", FALSE, kDefault, 0},     // above it
        {3, u"Priority", TRUE, 100, 1},
        {3, u"priority", TRUE, 100, 1},            // names have no case
        {3, u"Binary", TRUE, 42, 1},               // a 4-byte binary value reads like a DWORD
        {3, u"Short", TRUE, 0xA5A50007, 1},        // 2 bytes are read as they are
        {3, u"Text", FALSE, kDefault, 1},          // 8 bytes: too long, the word is left
        {3, u"Missing", FALSE, kDefault, 1},
        {4, u"Priority", FALSE, kDefault, 1},      // the key is missing
    };
    for (const auto& c : cases) {
        DWORD word = kDefault;
        // The kernel's count runs on through the cases, so each is judged by the difference.
        unsigned before = h.k.registry_opens();
        EXPECT_EQ(ReadComponentSetting(c.id, c.value, &word), c.read) << c.id << " " << wince::narrow(c.value);
        EXPECT_EQ(word, c.word) << c.id << " " << wince::narrow(c.value);
        EXPECT_EQ(h.k.registry_opens() - before, c.opens) << c.id << " " << wince::narrow(c.value);
    }
    EXPECT_EQ(FindSettingsComponent(10), 9);
    EXPECT_EQ(FindSettingsComponent(0), -1);
}

TEST(ComponentSettings, TwoLibrariesResolveEveryIdToTheSamePath) {
    Host h;
    // In id order: entry i belongs to id i + 1.
    const char* suffixes[] = {"DSHOW_VIDEODEC_QVD", "DSHOW_VIDEOENC_QVD", "DSHOW_AUDIODEC_QVD", "DSHOW_AUDIOENC_QVD",
                              "DSHOW_MOOV_WRITER",  "DSHOW_3GPP_DEMUX",   "DSHOW_AMRSRC",       "ADTS_PARSER",
                              "ELEMENTARY_STREAM_READER", "DSHOW_CACHEDFILE_SRC", "QVDCODEC", "QVRM", "IMG_QVD",
                              "CAM_QVD", "TEST_APPS"};
    std::string text;
    for (int i = 0; i < 15; i++) {
        char line[160];
        // Every key gets 1000 plus its id: id 3 has i = 2 and the value 1003, written as 000003eb.
        // A row pointing at another component's key would thus return a wrong number.
        snprintf(line, sizeof line,
                 "[HKEY_LOCAL_MACHINE\\Software\\Velkor\\Multimedia\\Settings\\%s]\n\"Priority\"=dword:%08x\n",
                 suffixes[i], 1000 + i + 1);
        text += line;
    }
    ASSERT_TRUE(h.k.load_registry_text(text));
    ASSERT_TRUE(h.k.set_module_folder(TEST_MODULES "/settings"));
    using Probe = BOOL (*)(DWORD, LPCWSTR, DWORD*);
    HMODULE a = LoadLibrary(u"settings_probe_a.dll"), b = LoadLibrary(u"settings_probe_b.dll");
    ASSERT_TRUE(a && b);
    auto pa = reinterpret_cast<Probe>(GetProcAddress(a, u"probe_read_setting"));
    auto pb = reinterpret_cast<Probe>(GetProcAddress(b, u"probe_read_setting"));
    ASSERT_TRUE(pa && pb);
    // Different addresses prove that two copies are under test and not one routine reached twice.
    ASSERT_NE(reinterpret_cast<void*>(pa), reinterpret_cast<void*>(pb));
    for (DWORD id = 1; id <= 15; id++) {
        // Zero matches none of the expected values 1001 to 1015, so an unwritten word would fail
        // the comparison.
        DWORD va = 0, vb = 0;
        EXPECT_TRUE(pa(id, u"Priority", &va)) << id;
        EXPECT_TRUE(pb(id, u"Priority", &vb)) << id;
        EXPECT_EQ(va, 1000 + id);
        EXPECT_EQ(vb, 1000 + id);
    }
    FreeLibrary(a);
    FreeLibrary(b);
}

} // namespace
