// The image sink's module ("still_capture_writer.dll").
#include "still_capture_writer/image_sink.h"

// Lists the image sink for the class factory, which builds it through
// CImageSinkFilter::CreateInstance.
CFactoryTemplate g_Templates[] = {
    {u"VK Image Sink Filter", &CLSID_ImageSinkFilter, CImageSinkFilter::CreateInstance, nullptr, &g_ImageSinkSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
