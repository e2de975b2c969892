// The component settings reader.
#include "filters/component_settings.h"

// Turns a component id into a registry key and reads one value below it. ReadComponentSetting
// checks the id, FindSettingsComponent finds its row in the table, and ReadRegistryDword opens the
// key, queries the value and closes the key again. Nothing is cached, so each read of a valid id
// goes to the registry.
#define MM_SETTINGS_ROOT u"Software\\Velkor\\Multimedia\\Settings\\"

const MultimediaSettingsRow MultimediaSettingsTable[kMultimediaSettingsRows] = {
    {1, MM_SETTINGS_ROOT u"DSHOW_VIDEODEC_QVD"},
    {2, MM_SETTINGS_ROOT u"DSHOW_VIDEOENC_QVD"},
    {3, MM_SETTINGS_ROOT u"DSHOW_AUDIODEC_QVD"},
    {4, MM_SETTINGS_ROOT u"DSHOW_AUDIOENC_QVD"},
    {5, MM_SETTINGS_ROOT u"DSHOW_MOOV_WRITER"},
    {6, MM_SETTINGS_ROOT u"DSHOW_3GPP_DEMUX"},
    {7, MM_SETTINGS_ROOT u"DSHOW_AMRSRC"},
    {8, MM_SETTINGS_ROOT u"ADTS_PARSER"},
    {9, MM_SETTINGS_ROOT u"ELEMENTARY_STREAM_READER"},
    {10, MM_SETTINGS_ROOT u"DSHOW_CACHEDFILE_SRC"},
    {11, MM_SETTINGS_ROOT u"QVDCODEC"},
    {12, MM_SETTINGS_ROOT u"QVRM"},
    {13, MM_SETTINGS_ROOT u"IMG_QVD"},
    {14, MM_SETTINGS_ROOT u"CAM_QVD"},
    {15, MM_SETTINGS_ROOT u"TEST_APPS"},
};

int FindSettingsComponent(DWORD id) {
    for (int i = 0; i < kMultimediaSettingsRows; i++)
        if (MultimediaSettingsTable[i].id == id) return i;
    return -1;
}

// The value goes straight into the caller's word with a size of 4; the
// platform writes nothing when the value is longer (ERROR_MORE_DATA), so
// the caller's default survives.
BOOL ReadRegistryDword(LPCWSTR key_path, LPCWSTR value_name, DWORD* out) {
    HKEY key;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_path, 0, 0, &key) != ERROR_SUCCESS) return FALSE;
    DWORD size = sizeof(DWORD);
    // No type is asked for, so any type will do. A shorter value replaces only the low bytes: 07
    // 00 read over 0xA5A5A5A5 gives 0xA5A50007.
    LONG err = RegQueryValueEx(key, value_name, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size);
    RegCloseKey(key);
    return err == ERROR_SUCCESS;
}

BOOL ReadComponentSetting(DWORD id, LPCWSTR value_name, DWORD* out) {
    // An id outside the table is refused before any registry access.
    if (id < 1 || id > 15) return FALSE;
    int row = FindSettingsComponent(id);
    if (row < 0) return FALSE;
    return ReadRegistryDword(MultimediaSettingsTable[row].key_path, value_name, out);
}
