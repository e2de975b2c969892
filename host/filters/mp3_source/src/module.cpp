// The MP3 source's module ("layer3_parser.dll").
#include "mp3_source/mp3_source.h"

CFactoryTemplate g_Templates[] = {
    {u"DSHOW-MP3_SOURCE_FILTER", &CLSID_Mp3SourceFilter, CMp3Parser::CreateInstance, nullptr, &g_Mp3SourceSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
