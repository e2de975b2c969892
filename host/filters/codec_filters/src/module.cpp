// The codec filter library's module ("codec_filters.dll"): its exports over
// the catalogue's class-factory table.
#include "codec_filters/catalogue.h"

DSHOW_DLL_EXPORTS

// The factory table lives beside the create functions; this reference keeps
// it in the module whatever the link order of the base classes.
extern "C" __attribute__((used)) int CodecFiltersRows() { return CodecFilterRows(); }
