// The colour converter's module ("pixel_format_filter.dll").
#include "pixel_format_filter/color_converter.h"

// The base classes' class factory finds the filter through this table; g_cTemplates must equal its
// length.
CFactoryTemplate g_Templates[] = {
    {u"VK Parqet VR", &CLSID_ColorConversionFilter, CColorConversionFilter::CreateInstance, nullptr,
     &g_ColorConverterSetup},
};
int g_cTemplates = 1;

DSHOW_DLL_EXPORTS
