// Where the filter mapper keeps its entries: the board's registry, under
// HKEY_CLASSES_ROOT\Filter, one key per filter:
//
//   HKEY_CLASSES_ROOT\Filter\{CLSID}          default value: the filter's name (REG_SZ)
//                                             "Merit": the merit (REG_DWORD)
//   ...\{CLSID}\Pins\NNN                      one key per registered pin, NNN its index (000, 001, ...)
//                                             "Name" (REG_SZ) the registered pin name
//                                             "Output", "Rendered", "Zero", "Many" (REG_DWORD, 0 or 1)
//                                             "ConnectsToFilter" (REG_SZ, a CLSID), "ConnectsToPin" (REG_SZ), when given
//   ...\{CLSID}\Pins\NNN\Types\MMM            one key per media type of the pin
//                                             "Major", "Subtype" (REG_SZ, GUID strings; GUID_NULL matches any)
//
// The class itself (HKEY_CLASSES_ROOT\CLSID\{CLSID}\InprocServer32) is the
// component runtime's and is written by the module's DllRegisterServer.
#pragma once

#define DSHOW_FILTER_ROOT u"Filter"
