// A program for the source boot test: for each file named on its command
// line, the caching reader (made by its CLSID) loads it and offers its
// stream type, and the filter mapper names the filter of the highest merit
// that takes that type on an input pin; the program prints its registered
// name and makes it through the mapper's moniker.
#include <string>

#include "dshow/baseclasses.h"
#include "readahead_reader/caching_reader.h"

namespace {

std::u16string guid_text(const GUID& g) {
    WCHAR t[64] = {};
    StringFromGUID2(g, t, 64);
    return t;
}

// The name of the first filter the mapper finds for (major, sub) on an
// input pin, made through its moniker; "-" when there is none.
std::u16string taker(IFilterMapper2* mapper, const GUID& major, const GUID& sub) {
    const GUID pair[2] = {major, sub};
    IEnumMoniker* e = nullptr;
    if (FAILED(mapper->EnumMatchingFilters(&e, 0, FALSE, 0, TRUE, 1, pair, nullptr, nullptr, FALSE, FALSE, 0,
                                           nullptr, nullptr, nullptr)))
        return u"-";
    std::u16string name = u"-";
    IMoniker* m = nullptr;
    if (e->Next(1, &m, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            VARIANT v{};
            if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) {
                name = v.bstrVal;
                SysFreeString(v.bstrVal);
            }
            bag->Release();
        }
        IBaseFilter* f = nullptr;
        if (SUCCEEDED(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f))) && f)
            f->Release();
        else
            name += u" (not made)";
        m->Release();
    }
    e->Release();
    return name;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR args, int) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IFilterMapper2* mapper = nullptr;
    CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                     reinterpret_cast<void**>(&mapper));
    std::u16string rest = args ? args : u"";
    while (!rest.empty()) {
        const size_t sp = rest.find(u' ');
        const std::u16string file = u"\\" + rest.substr(0, sp);
        rest = sp == std::u16string::npos ? u"" : rest.substr(sp + 1);
        IBaseFilter* reader = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_CachingFileReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&reader));
        std::u16string sub = u"-", name = u"-";
        IFileSourceFilter* load = nullptr;
        if (SUCCEEDED(hr)) hr = reader->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
        if (SUCCEEDED(hr)) hr = load->Load(file.c_str(), nullptr);
        if (SUCCEEDED(hr)) {
            IEnumPins* pins = nullptr;
            IPin* out = nullptr;
            if (SUCCEEDED(reader->EnumPins(&pins)) && pins->Next(1, &out, nullptr) == S_OK) {
                IEnumMediaTypes* types = nullptr;
                AM_MEDIA_TYPE* mt = nullptr;
                if (SUCCEEDED(out->EnumMediaTypes(&types)) && types->Next(1, &mt, nullptr) == S_OK) {
                    sub = guid_text(mt->subtype);
                    if (mapper) name = taker(mapper, mt->majortype, mt->subtype);
                    DeleteMediaType(mt);
                }
                if (types) types->Release();
                out->Release();
            }
            if (pins) pins->Release();
        }
        if (load) load->Release();
        if (reader) reader->Release();
        RETAILMSG(1, (u"source_boot_check: %s %x %s %s\r\n", file.c_str(), unsigned(hr), sub.c_str(), name.c_str()));
    }
    if (mapper) mapper->Release();
    CoUninitialize();
    return 0;
}
