// The entry of a firmware test module, as the board calls it (fw_module.h
// is the module author's side).
#pragma once

extern "C" {
// The address of `name` in the image that loads the module, or nullptr.
// Valid during corvan_module_start only.
typedef void* (*CorvanModuleLookup)(const char* name);
// 0: started; anything else: refused.
typedef int (*CorvanModuleStart)(CorvanModuleLookup lookup);
}

#define CORVAN_MODULE_START_NAME "corvan_module_start"
