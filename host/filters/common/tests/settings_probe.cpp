// A filter-like module that carries its own copy of the settings reader.
#include "filters/component_settings.h"

extern "C" __attribute__((visibility("default"))) BOOL probe_read_setting(DWORD id, LPCWSTR name, DWORD* out) {
    return ReadComponentSetting(id, name, out);
}
