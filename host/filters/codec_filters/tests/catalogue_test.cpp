// The catalogue: every row's filter with its name, pins, component and role;
// the module's registration with the filter mapper and creation by CLSID;
// the encoders' property tables.
#include <gtest/gtest.h>

#include <string>

#include "OMX_Audio.h"
#include "codec_filters/catalogue.h"
#include "dshow/filter_registry.h"
#include "filter_rig.h"
#include "halvo/halvo.h"

namespace {

using namespace rig;

// Steps through the pin enumerator to index n, releasing the pins it passes. A failed enumeration
// or a filter with fewer than n + 1 pins gives an empty string, so a missing pin shows as a name
// mismatch in the caller.
std::u16string pin_name(IBaseFilter* f, int n) {
    IEnumPins* e = nullptr;
    if (FAILED(f->EnumPins(&e))) return u"";
    IPin* p = nullptr;
    std::u16string out;
    for (int i = 0; i <= n && e->Next(1, &p, nullptr) == S_OK; ++i) {
        if (i == n) {
            PIN_INFO info{};
            p->QueryPinInfo(&info);
            out = info.achName;
            // QueryPinInfo hands out a counted reference to the owning filter. Kept, it would hold
            // the filter alive after its Made is gone.
            if (info.pFilter) info.pFilter->Release();
        }
        p->Release();
    }
    e->Release();
    return out;
}

// Owns one catalogue filter for the length of a scope. The only reference kept is the one in
// `filter`; `obj` is a borrowed pointer that is good only as long as `filter` is held.
struct Made {
    CUnknown* obj = nullptr;
    IBaseFilter* filter = nullptr;
    explicit Made(int row) {
        HRESULT hr = S_OK;
        obj = CreateCodecFilter(row, nullptr, &hr);
        // The new object starts with a count of zero. This reference carries it through the query,
        // and the release after it leaves `filter` as sole owner, or destroys the object if the
        // query failed.
        obj->NonDelegatingAddRef();
        obj->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        obj->NonDelegatingRelease();
    }
    ~Made() {
        if (filter) filter->Release();
    }
    // Gives null when the filter is not a COMXFilter. The static step relies on the filter being
    // built on CBaseFilter, as the dynamic one needs a class with a full inheritance path.
    COMXFilter* omx() const { return dynamic_cast<COMXFilter*>(static_cast<CBaseFilter*>(filter)); }
};

// What is expected of one catalogue row. A null `component` ends the checks after the pins and the
// class id; a null `role` skips just the role check.
struct Row {
    int row;
    const char16_t* name;
    const char16_t* in;
    const char16_t* out;
    const char* component;
    const char* role;   // the role the test component was given (video rows)
};
// Kept in row order without gaps: the module test below looks rows up by position as kRows[row],
// while the first test uses the `row` field.
const Row kRows[] = {
    {0, u"Velkor H.264 Video Decoder", u"OMX Port In H.264", u"OMX Port Out RAW", "OMX.VK.CORVAN1.VIDEO.DECODER",
     "video_decoder.avc"},
    {1, u"Velkor H.264 Video Encoder", u"OMX Port In RAW", u"OMX Port Out H.264", "OMX.VK.CORVAN1.VIDEO.H264E", ""},
    {2, u"Velkor H.263 Video Decoder", u"OMX Port In H.263", u"OMX Port Out RAW", "OMX.VK.CORVAN1.VIDEO.DECODER",
     "video_decoder.h263"},
    {3, u"Velkor H.263 Video Encoder", u"OMX Port In RAW", u"OMX Port Out H.263", "OMX.VK.CORVAN1.VIDEO.MPEG4E",
     "video_encoder.h263"},
    {4, u"Velkor MPEG4 Video Decoder", u"OMX Port In MPEG4", u"OMX Port Out RAW", "OMX.VK.CORVAN1.VIDEO.DECODER",
     "video_decoder.mpeg4"},
    {5, u"Velkor MPEG4 Video Encoder", u"OMX Port In RAW", u"OMX Port Out MPEG4", "OMX.VK.CORVAN1.VIDEO.MPEG4E", ""},
    {6, u"JPEG Decoder", u"XForm In", u"XForm Out", nullptr, nullptr},
    {7, u"Velkor NBAMR Audio Decoder Filter", u"OMX Port In AMR", u"OMX Port Out PCM", "OMX.VK.HALVO.AUDIO.AMRNBSD",
     nullptr},
    {8, u"Velkor WBAMR Audio Decoder Filter", u"OMX Port In WBAMRDEC", u"OMX Port Out PCM",
     "OMX.VK.HALVO.AUDIO.AMRWBSD", nullptr},
    {9, u"Velkor NBAMR Audio Encoder Filter", u"OMX Port In PCM", u"OMX Port Out NBARM", "OMX.VK.HALVO.AUDIO.AMRNBSE",
     nullptr},
    {10, u"Velkor WBAMR Audio Encoder Filter", u"OMX Port In PCM", u"OMX Port Out WBARM",
     "OMX.VK.HALVO.AUDIO.AMRWBSE", nullptr},
    {11, u"Velkor AAC Audio Encoder", u"OMX Port In PCM", u"OMX Port Out AAC", "OMX.VK.HALVO.AUDIO.AACHEAE", nullptr},
    {12, u"Velkor EAAC Audio Encoder", u"OMX Port In PCM", u"OMX Port Out AAC", "OMX.VK.MVX2.EAACE", nullptr},
    {13, u"Velkor EAACPLUS Audio Encoder", u"OMX Port In PCM", u"OMX Port Out AAC", "OMX.VK.MVX2.EAACPLUSE", nullptr},
    {14, u"Velkor WMV Video Decoder", u"OMX Port In WMV", u"OMX Port Out RAW", "OMX.VK.CORVAN1.VIDEO.DECODER",
     "video_decoder.wmv"},
    {15, u"Velkor AACD Audio Decoder", u"OMX Port In ACC", u"OMX Port Out PCM", "OMX.VK.HALVO.AUDIO.AACHEAD", nullptr},
};

// Makes the filters one at a time and compares setup data, pins and class id with the table, then
// the component behind the filter. The fake core is configured anew before each filter, because
// the component is fetched while the filter is being constructed.
TEST(CodecCatalogue, EveryRowMakesItsFilterWithNamePinsComponentAndRole) {
    Board b;
    // kRows has 16 entries, so a row added to the catalogue alone stops the test here until the
    // table follows.
    ASSERT_EQ(CodecFilterRows(), 16);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.row);
        omxtest::configure({});
        Made m(r.row);
        ASSERT_NE(m.filter, nullptr);
        // The filter's setup data carry its name and CLSID (the EAAC ones their own).
        const AMOVIESETUP_FILTER* setup = static_cast<CBaseFilter*>(m.filter)->GetSetupData();
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(std::u16string(setup->strName), std::u16string(r.name));
        EXPECT_TRUE(IsEqualCLSID(*setup->clsID, CodecFilterClsid(r.row)));
        // The expected merit hangs on the name: with "Decoder" in it, as in rows 0 and 6, 0x600000
        // is wanted; the encoders, such as row 1, want 0x100000.
        const bool decoder = std::u16string(r.name).find(u"Decoder") != std::u16string::npos;
        EXPECT_EQ(setup->dwMerit, decoder ? 0x600000u : 0x100000u);
        EXPECT_EQ(pin_name(m.filter, 0), std::u16string(r.in));
        EXPECT_EQ(pin_name(m.filter, 1), std::u16string(r.out));
        CLSID clsid{};
        m.filter->GetClassID(&clsid);
        EXPECT_TRUE(IsEqualCLSID(clsid, CodecFilterClsid(r.row)));
        // Row 6 has no component name, so the COMXFilter checks below do not apply to it.
        if (!r.component) continue;
        COMXFilter* f = m.omx();
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->m_pComponentName, r.component);
        ASSERT_NE(f->m_hComponent, nullptr);
        if (r.role) {
            EXPECT_EQ(omxtest::stats().role, r.role);
        }
        LPWSTR vendor = nullptr;
        ASSERT_EQ(m.filter->QueryVendorInfo(&vendor), S_OK);
        EXPECT_EQ(std::u16string(vendor), u"Velkor, Inc.");
        // The string was allocated by the filter for its caller, who has to free it with the COM
        // task allocator.
        CoTaskMemFree(vendor);
        const bool aac = r.row >= 11 && r.row <= 13;
        // Row 11 expects 2, row 12 expects 5 and row 13 expects 29. The other rows expect 0, the
        // AAC decoder in row 15 among them.
        EXPECT_EQ(f->m_AacProfile, aac ? (r.row == 11 ? 2u : r.row == 12 ? 5u : 29u) : 0u);
    }
    // Each Made ended with its loop round, so a count above zero here means that a filter did not
    // give its component back.
    EXPECT_EQ(Halvo_LiveComponents(), 0u);
}

// Such a filter can still be created, but it has a null component handle and offers no pins, so
// nothing can be connected to it.
TEST(CodecCatalogue, AFilterWhoseComponentIsMissingHasNoPins) {
    Board b;
    omxtest::Config c;
    // Has to be set before Made, since the filter asks for its component during construction.
    c.noAudio = true;
    omxtest::configure(c);
    Made m(15);
    EXPECT_EQ(m.omx()->m_hComponent, nullptr);
    EXPECT_EQ(m.omx()->GetPinCount(), 0);
}

// Looks at the AVC parameter the component received during construction, as raw bytes: the profile
// is at offset 56 and the level at 60.
TEST(CodecCatalogue, TheH264EncoderAsksForHighProfileLevel4) {
    Board b;
    omxtest::configure({});
    Made m(1);
    std::vector<uint8_t> avc = omxtest::param(OMX_IndexParamVideoAvc, 1);
    // Stops the test before the reads at 56 to 63 if the structure has another size, as the fixed
    // offsets hold only for this layout.
    ASSERT_EQ(avc.size(), 108u);
    uint32_t profile, level;
    memcpy(&profile, avc.data() + 56, 4);
    memcpy(&level, avc.data() + 60, 4);
    EXPECT_EQ(profile, 8u);
    EXPECT_EQ(level, 0x800u);
}

// ---- the module on a kernel with the board's module folder ------------------------------------
struct ModuleBoard {
    // The first member, so it exists before the constructor body uses it and goes away only after
    // the destructor body has closed COM and freed the fake core.
    Board b;
    HMODULE fake = nullptr;
    ModuleBoard() {
        // Comes before the first LoadLibraryW, so that the modules are looked for in the test's
        // module folder.
        EXPECT_TRUE(b.k.set_module_folder(MODULE_DIR));
        fake = LoadLibraryW(u"omx_fake_core.dll");
        EXPECT_NE(fake, nullptr);
        // Offers the fake core under the name the codec module imports. This must be in place
        // before codec_filters.dll is loaded for registration below.
        b.k.provide_module(u"OMX_Core", fake);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // quartz.dll goes first because it brings the filter mapper, with which the codec filters
        // are then registered.
        for (const char16_t* m : {u"quartz.dll", u"imaging.dll", u"codec_filters.dll"}) EXPECT_EQ(call(m, "DllRegisterServer"), S_OK);
    }
    ~ModuleBoard() {
        CoUninitialize();
        if (fake) FreeLibrary(fake);
    }
    // Loads a module, runs one of its exported functions without arguments and drops the module
    // again. A module or export that cannot be found gives E_FAIL, so callers see it as a failed
    // registration.
    static HRESULT call(const char16_t* module, const char* fn) {
        HMODULE h = LoadLibraryW(module);
        if (!h) return E_FAIL;
        auto f = reinterpret_cast<HRESULT (*)()>(GetProcAddressA(h, fn));
        HRESULT hr = f ? f() : E_FAIL;
        FreeLibrary(h);
        return hr;
    }
};

// Every filter entry of the mapper: (CLSID key, name, merit).
std::vector<std::tuple<std::u16string, std::u16string, DWORD>> mapper_entries() {
    std::vector<std::tuple<std::u16string, std::u16string, DWORD>> out;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, DSHOW_FILTER_ROOT, 0, 0, &root) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        WCHAR key[64];
        // In and out, counted in characters: the call replaces it with the key's length, so it is
        // set to the full buffer size again in each round.
        DWORD n = 64;
        if (RegEnumKeyExW(root, i, key, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY k = nullptr;
        RegOpenKeyExW(root, key, 0, 0, &k);
        WCHAR name[128] = {};
        // These sizes are in bytes, unlike the key length above. `name` and `merit` start as zero,
        // so an entry lacking one of the values is listed with an empty name or merit 0.
        DWORD cb = sizeof name, type = 0, merit = 0, mcb = sizeof merit;
        RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name), &cb);
        RegQueryValueExW(k, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit), &mcb);
        RegCloseKey(k);
        out.emplace_back(key, name, merit);
    }
    RegCloseKey(root);
    return out;
}

// The text takes 38 characters and a terminator, which fits the 40 given here.
std::u16string clsid_text(REFCLSID c) {
    WCHAR s[40];
    StringFromGUID2(c, s, 40);
    return s;
}

// Follows the module through its life: registration in the fixture, the mapper's entries, creation
// of the rows through COM, and unregistration.
TEST(CodecCatalogue, TheModuleRegistersEveryRowAndCreatesByClsid) {
    ModuleBoard mb;
    auto entries = mapper_entries();
    int aac = 0;
    std::u16string mjpg;
    for (auto& [key, name, merit] : entries) {
        if (name == u"Velkor AAC Audio Encoder") {
            // Counted as well as compared, so that a second entry with the same name would be
            // noticed.
            ++aac;
            EXPECT_EQ(key, clsid_text(CLSID_AACEncoder));
        }
        if (key == clsid_text(CLSID_MJPGDecoder)) mjpg = name;
        // With start position 0, rfind can match only at the front, which makes this a prefix
        // test. Entries from the other registered modules are passed over.
        if (name.rfind(u"Velkor", 0) == 0 || name == u"JPEG Decoder") {
            const bool encoder = name.find(u"Encoder") != std::u16string::npos;
            EXPECT_EQ(merit, encoder ? 0x100000u : 0x600000u) << std::string(name.begin(), name.end());
        }
    }
    EXPECT_EQ(aac, 1);
    EXPECT_EQ(mjpg, u"JPEG Decoder");
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](auto& e) {
        return std::get<1>(e) == u"Velkor EAAC Audio Encoder" || std::get<1>(e) == u"Velkor EAACPLUS Audio Encoder";
    }));
    // Each class is there by its own CLSID, also the two that share the
    // AAC encoder's mapper entry.
    for (int row = 0; row < 16; ++row) {
        SCOPED_TRACE(row);
        IBaseFilter* f = nullptr;
        // Asserted rather than expected, because `f` is used without a null check right after.
        ASSERT_EQ(CoCreateInstance(CodecFilterClsid(row), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&f)),
                  S_OK);
        CLSID made{};
        f->GetClassID(&made);
        EXPECT_TRUE(IsEqualCLSID(made, CodecFilterClsid(row)));
        EXPECT_EQ(pin_name(f, 0), std::u16string(kRows[row].in));
        EXPECT_EQ(pin_name(f, 1), std::u16string(kRows[row].out));
        f->Release();
    }
    EXPECT_EQ(ModuleBoard::call(u"codec_filters.dll", "DllUnregisterServer"), S_OK);
    // The search gives 0 only for a name that begins with the prefix, so any entry left over fails
    // here.
    for (auto& [key, name, merit] : mapper_entries()) EXPECT_NE(name.rfind(u"Velkor", 0), 0u);
}

// ---- property tables -----------------------------------------------------------------------
VARIANT var(VARTYPE vt, uint32_t v) {
    VARIANT x{};
    x.vt = vt;
    x.ulVal = v;
    return x;
}

// The caller owns the returned reference and releases it. Null means that the filter has no
// property bag.
IPropertyBag* bag_of(IBaseFilter* f) {
    IPropertyBag* b = nullptr;
    f->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(&b));
    return b;
}

// Asks the test component itself for its port 1 definition, past the filter, so it shows what
// really arrived there.
uint32_t component_bitrate() {
    OMX_PARAM_PORTDEFINITIONTYPE d{};
    d.nSize = sizeof d;
    d.nVersion.nVersion = 0x101;
    d.nPortIndex = 1;
    OMX_GetParameter(omxtest::handle(), OMX_IndexParamPortDefinition, &d);
    return d.format.video.nBitrate;
}

TEST(CodecProperties, TheVideoEncodersFamilyAndCodecTables) {
    Board b;
    omxtest::configure({});
    Made m(1);
    IPropertyBag* bag = bag_of(m.filter);
    ASSERT_NE(bag, nullptr);
    // "BitRate" is the family's: a read looks only in the codec table.
    VARIANT v = var(VT_UINT, 0);
    EXPECT_EQ(bag->Read(u"BitRate", &v, nullptr), E_FAIL);
    // A starting value: constructing the filter may already have set port definitions, so only the
    // difference counts.
    const uint32_t sets = omxtest::stats().portDefSets;
    // The type must match the property. VT_I4 777 is answered with S_OK but leaves the bit rate at
    // 0, whereas VT_UINT 64000 reaches the component.
    VARIANT i4 = var(VT_I4, 777);
    EXPECT_EQ(bag->Write(u"BitRate", &i4), S_OK);   // not written, but set again
    EXPECT_EQ(omxtest::stats().portDefSets, sets + 1);
    EXPECT_EQ(component_bitrate(), 0u);
    VARIANT u = var(VT_UINT, 64000);
    EXPECT_EQ(bag->Write(u"BitRate", &u), S_OK);
    EXPECT_EQ(component_bitrate(), 64000u);
    // A name in neither table.
    EXPECT_EQ(bag->Write(u"NoSuchProperty", &u), S_FALSE);
    EXPECT_EQ(bag->Read(u"NoSuchProperty", &v, nullptr), E_FAIL);
    // A boolean of the codec table, at offset 76 of the AVC structure.
    VARIANT on = var(VT_BOOL, 1);
    EXPECT_EQ(bag->Write(u"H264_EntropyCodingCABAC", &on), S_OK);
    std::vector<uint8_t> avc = omxtest::param(OMX_IndexParamVideoAvc, 1);
    ASSERT_EQ(avc.size(), 108u);
    EXPECT_EQ(avc[76], 1);
    // Starts without a type, so the type checked below must have been filled in by the read.
    VARIANT r = var(VT_EMPTY, 0);
    EXPECT_EQ(bag->Read(u"H264_EntropyCodingCABAC", &r, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.ulVal, 1u);
    EXPECT_EQ(bag->Read(u"Profile", &r, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_UINT);
    EXPECT_EQ(r.ulVal, 8u);
    bag->Release();
}

// Reads and writes one codec property and checks it at both ends, in the property bag and in the
// component.
TEST(CodecProperties, TheAmrEncoderReadsItsComponentsDtxMode) {
    Board b;
    Made m(9);
    IPropertyBag* bag = bag_of(m.filter);
    ASSERT_NE(bag, nullptr);
    VARIANT r = var(VT_EMPTY, 0);
    ASSERT_EQ(bag->Read(u"AMRNB_DTXMode", &r, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_UINT);
    EXPECT_EQ(r.ulVal, 0u);
    VARIANT on = var(VT_UINT, 1);
    ASSERT_EQ(bag->Write(u"AMRNB_DTXMode", &on), S_OK);
    OMX_AUDIO_PARAM_AMRTYPE amr{};
    amr.nSize = sizeof amr;
    amr.nVersion.nVersion = 0x20101;
    amr.nPortIndex = 1;
    // Goes to the component directly, so a value merely remembered by the filter would not pass.
    ASSERT_EQ(OMX_GetParameter(m.omx()->m_hComponent, OMX_IndexParamAudioAmr, &amr), OMX_ErrorNone);
    EXPECT_EQ(amr.eAMRDTXMode, 1u);
    ASSERT_EQ(bag->Read(u"AMRNB_DTXMode", &r, nullptr), S_OK);
    EXPECT_EQ(r.ulVal, 1u);
    // The audio family's names are written in the port definition.
    VARIANT rate = var(VT_UINT, 12200);
    EXPECT_EQ(bag->Write(u"BitRate", &rate), S_OK);
    bag->Release();
}

}  // namespace

namespace {

// Port 1's stride is the graph's renderer surface pitch, 4096 without one.
TEST(CodecPorts, TheOutputStrideIsTheRenderersPitch) {
    Board b;
    // Covers the three cases: 0 leaves the graph without a renderer and expects 4096, 2048 is
    // taken as it is, and -1 falls back to 4096.
    for (LONG pitch : {0L, 2048L, -1L}) {
        SCOPED_TRACE(pitch);
        Graph g;
        auto* r = new PitchRenderer(pitch);
        // The test's own reference, so the renderer lives through the round even when pitch 0
        // keeps it out of the graph.
        r->NonDelegatingAddRef();
        if (pitch) g.renderer = r;
        COMXFilter* f = make_filter({});
        // The filter joins before its output type is set, because the stride is settled in
        // SetOutputType and comes from the graph's renderer.
        f->JoinFilterGraph(&g, u"omx");
        CMediaType out = nv12_type(64, 32);
        ASSERT_EQ(f->SetOutputType(&out), S_OK);
        EXPECT_EQ(omxtest::stats().strides[1], pitch > 0 ? pitch : 4096);
        // Leaves the graph while `g` still exists, since a filter does not hold a counted
        // reference to its graph.
        f->JoinFilterGraph(nullptr, nullptr);
        f->NonDelegatingRelease();
        r->NonDelegatingRelease();
    }
}

}  // namespace
