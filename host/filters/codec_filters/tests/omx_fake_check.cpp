// A program for the omx.fake board test: makes the H.264 decoder filter by
// its CLSID and prints its pins, which exist only when a component stands
// behind the module's OpenMAX imports.
#include <string>

#include "codec_filters/catalogue.h"

extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IBaseFilter* f = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_H264Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&f));
    int pins = 0;
    std::u16string names;
    if (SUCCEEDED(hr)) {
        IEnumPins* e = nullptr;
        if (SUCCEEDED(f->EnumPins(&e))) {
            IPin* p = nullptr;
            while (e->Next(1, &p, nullptr) == S_OK) {
                PIN_INFO info{};
                p->QueryPinInfo(&info);
                if (info.pFilter) info.pFilter->Release();
                names += u", ";
                names += info.achName;
                p->Release();
                ++pins;
            }
            e->Release();
        }
        f->Release();
    }
    RETAILMSG(1, (u"omx_fake_check: created %x, %d pins%s\r\n", unsigned(hr), pins, names.c_str()));
    CoUninitialize();
    return 0;
}
