// The run time's module ("quartz.dll" of the board): its classes.
#include "dshow/graph_tools.h"
#include "quartz.h"

using namespace quartz;

// The base classes' DLL entry code finds this table through the names g_Templates and
// g_cTemplates, so both must keep them. A class object request is answered by matching the CLSID
// in a row and calling that row's create function. The last column is the filter's registration
// data; a row with null there, such as the filter graph or the system clock, can still be created
// by CLSID but is not registered as a filter.
CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, CreateFilterGraph, nullptr, nullptr},
    {u"Filter Mapper2", &CLSID_FilterMapper2, CreateFilterMapper, nullptr, nullptr},
    {u"System Clock", &CLSID_SystemClock, CreateSystemClock, nullptr, nullptr},
    {u"Memory Allocator", &CLSID_MemoryAllocator, CMemAllocator::CreateInstance, nullptr, nullptr},
    {u"Video Renderer", &CLSID_VideoRenderer, CreateVideoRenderer, nullptr, &kVideoRendererSetup},
    {u"File Source (Async.)", &CLSID_AsyncReader, CreateAsyncReader, nullptr, &kAsyncReaderSetup},
    {u"Video Mixing Renderer", &CLSID_VideoMixingRenderer, CreateMixingRenderer, nullptr, &kMixingRendererSetup},
    {u"Audio Renderer", &CLSID_AudioRender, CreateAudioRenderer, nullptr, &kAudioRendererSetup},
    {u"Null Renderer", &CLSID_NullRenderer, CreateNullRenderer, nullptr, &kNullRendererSetup},
    {u"Capture Graph Builder", &CLSID_CaptureGraphBuilder2, CreateCaptureGraphBuilder, nullptr, nullptr},
    {u"WAV Parser", &CLSID_WavParser, CreateWavParser, nullptr, &kWavParserSetup},
    {u"AVI Splitter", &CLSID_AviSplitter, CreateAviSplitter, nullptr, &kAviSplitterSetup},
    {u"ICM Wrapper", &CLSID_IcmWrapper, CreateIcmWrapper, nullptr, &kIcmWrapperSetup},
    {u"ACM Wrapper", &CLSID_AcmWrapper, CreateAcmWrapper, nullptr, &kAcmWrapperSetup},
    {u"WMA Decoder", &CLSID_WmaDecoder, CreateWmaDecoder, nullptr, &kWmaDecoderSetup},
    {u"MPEG Audio Decoder", &CLSID_MpegAudioDecoder, CreateMpegAudioDecoder, nullptr, &kMpegAudioDecoderSetup},
};
// Counted from the array itself, so a new row needs no other change here.
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

// The module's exports; its registration also names the WAV parser as the
// source filter of ".wav" files (HKEY_CLASSES_ROOT\Media Type\Extensions).
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE h, DWORD r, LPVOID p) {
    return DShowDllEntry(h, r, p);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** o) {
    return DShowDllGetClassObject(c, i, o);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return DShowDllCanUnloadNow(); }
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    // The table's classes go first; if that fails, the file extension key is not touched.
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (FAILED(hr)) return hr;
    HKEY k = nullptr;
    // Opens the key when it already exists, so registering twice just writes the same value again.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.wav", 0, nullptr, 0, 0, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return E_FAIL;
    // A GUID as text takes 38 characters with its braces and dashes, 39 with the terminator, so 40
    // is enough.
    WCHAR clsid[40];
    StringFromGUID2(CLSID_WavParser, clsid, 40);
    // The registry wants the size in bytes with the terminator counted: (38 + 1) * 2 = 78.
    LONG r = RegSetValueExW(k, u"Source Filter", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                            DWORD((wcslen(clsid) + 1) * sizeof(WCHAR)));
    // Closed before the result is looked at, so that the handle is released on success and on
    // failure alike.
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? S_OK : E_FAIL;
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    // The result is ignored, so a key that is already gone does not keep the classes below from
    // being unregistered.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.wav");
    return AMovieDllRegisterServer2(FALSE);
}
