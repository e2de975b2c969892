// The caching file reader's module ("readahead_reader.dll").
#include "readahead_reader/caching_reader.h"

CFactoryTemplate g_Templates[] = {
    {u"Velkor Caching File Reader", &CLSID_CachingFileReader, CCachingFileReader::CreateInstance, nullptr,
     &g_CachingReaderSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
