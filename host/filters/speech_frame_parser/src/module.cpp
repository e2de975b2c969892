// The AMR source's module ("speech_frame_parser.dll").
#include "speech_frame_parser/amr_source.h"

// Registers the AMR source filter as the one class this module's factory can create.
CFactoryTemplate g_Templates[] = {
    {u"DSHOW-SPEECH_FRAME_PARSER_FILTER", &CLSID_AmrSourceFilter, CAmrParser::CreateInstance, nullptr,
     &g_AmrSourceSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
