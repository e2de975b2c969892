// The AAC source's module ("adts_parser.dll").
#include "eaacplus_source/aac_source.h"

CFactoryTemplate g_Templates[] = {
    {u"DSHOW-AAC_SOURCE_FILTER", &CLSID_AacSourceFilter, CAacParser::CreateInstance, nullptr, &g_AacSourceSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
