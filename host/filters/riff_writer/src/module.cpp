// The AVI sink's module ("riff_writer.dll").
#include "riff_writer/avi_sink.h"

CFactoryTemplate g_Templates[] = {
    {u"VK AVI SINK FILTER", &CLSID_AVISinkFilter, CAVISinkFilter::CreateInstance, nullptr, &g_AviSinkSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
