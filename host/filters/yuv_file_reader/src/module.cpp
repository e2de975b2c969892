// The raw video source's module ("yuv_file_reader.dll").
#include "yuv_file_reader/raw_video_source.h"

CFactoryTemplate g_Templates[] = {
    {u"DSHOW-RAWVIDEO_SOURCE_FILTER", &CLSID_RawVideoSourceFilter, CRawVideoParser::CreateInstance, nullptr,
     &g_RawVideoSourceSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
