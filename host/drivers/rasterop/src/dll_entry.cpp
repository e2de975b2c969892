// The DLL entry of rasterop.dll: the library keeps no state, so there is
// nothing to set up or tear down.
#include "wince/platform.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
