// The video parser's module ("elementary_stream_reader.dll").
#include "elementary_stream_reader/video_parser.h"

// Lets the class factory create the parser; g_cTemplates must equal the number of table entries.
CFactoryTemplate g_Templates[] = {
    {u"Velkor Video Parser", &CLSID_VideoParserFilter, CVideoParserFilter::CreateInstance, nullptr,
     &g_VideoParserSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
