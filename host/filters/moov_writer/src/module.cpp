// The multiplexer's module ("moov_writer.dll").
#include "moov_writer/moov_writer.h"

// Gives the base classes the one class factory entry that creates the filter.
CFactoryTemplate g_Templates[] = {
    {u"MOOV_WRITER_FILTER", &CLSID_MoovWriterFilter, CMoovWriterFilter::CreateInstance, nullptr, &g_MoovWriterSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
