// The demultiplexer's module ("moov_reader.dll").
#include "moov_reader/demux.h"

// Lists the class this DLL can create; g_cTemplates must match the entry count.
CFactoryTemplate g_Templates[] = {
    {u"VK 3GPP Demux Filter", &CLSID_3GPPDemuxFilter, C3GPPDemuxFilter::CreateInstance, nullptr, &g_DemuxSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
