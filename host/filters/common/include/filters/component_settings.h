// The component settings reader: one 32-bit tuning value of a named
// multimedia component, read from
// HKEY_LOCAL_MACHINE\Software\Velkor\Multimedia\Settings\<component>.
// Every library that needs it links its own copy.
#pragma once
#include "wince/platform.h"

// Component ids 1 to 15 (the rows of the settings table).
enum MultimediaComponentId : DWORD {
    MM_COMPONENT_VIDEODEC = 1,
    MM_COMPONENT_VIDEOENC = 2,
    MM_COMPONENT_AUDIODEC = 3,
    MM_COMPONENT_AUDIOENC = 4,
    MM_COMPONENT_MOOV_WRITER = 5,
    MM_COMPONENT_3GPP_DEMUX = 6,
    MM_COMPONENT_AMRSRC = 7,
    MM_COMPONENT_ADTS_PARSER = 8,
    MM_COMPONENT_ES_READER = 9,
    MM_COMPONENT_CACHEDFILE_SRC = 10,
    MM_COMPONENT_QVDCODEC = 11,
    MM_COMPONENT_QVRM = 12,
    MM_COMPONENT_IMG = 13,
    MM_COMPONENT_CAM = 14,
    MM_COMPONENT_TEST_APPS = 15,
};

struct MultimediaSettingsRow {
    DWORD id;
    const WCHAR* key_path;   // below HKEY_LOCAL_MACHINE
};
inline constexpr int kMultimediaSettingsRows = 15;
extern const MultimediaSettingsRow MultimediaSettingsTable[kMultimediaSettingsRows];

// TRUE when the value was read into *out; FALSE (out untouched) otherwise.
BOOL ReadComponentSetting(DWORD component_id, LPCWSTR value_name, DWORD* out);
// The row index 0-14 of the id, or -1.
int FindSettingsComponent(DWORD component_id);
// TRUE exactly when the value (of any type, at most 4 bytes) was read.
BOOL ReadRegistryDword(LPCWSTR key_path, LPCWSTR value_name, DWORD* out);
