// The run time's module ("quartz.dll" of the board): its classes.
#include "dshow/graph_tools.h"
#include "quartz.h"

using namespace quartz;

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
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

DSHOW_DLL_EXPORTS
