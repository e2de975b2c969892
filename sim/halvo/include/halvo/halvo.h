// The stand-in of the DSP's audio OpenMAX components ("OMX.VK.HALVO.AUDIO.*")
// and the accelerator's AAC encoders ("OMX.VK.MVX2.EAACE",
// "OMX.VK.MVX2.EAACPLUSE"). The host's OpenMAX core hands component names
// with these prefixes here instead of to the firmware's skeleton. Every
// component runs on a host thread of the board and encodes or decodes for
// real (see sim/halvo/README.md for the port sizes, buffer counts and the
// AAC encoders' trailer).
#pragma once
#include <cstdint>

#include "OMX_Component.h"
#include "OMX_Core.h"

#define HALVO_API __attribute__((visibility("default")))

extern "C" {

// TRUE when the name is one of the stand-in's prefixes.
HALVO_API OMX_BOOL Halvo_OwnsName(const char* name);
// TRUE when the handle is a live component of the stand-in.
HALVO_API OMX_BOOL Halvo_OwnsHandle(OMX_HANDLETYPE h);
HALVO_API OMX_ERRORTYPE Halvo_GetHandle(OMX_HANDLETYPE* h, const char* name, OMX_PTR app, OMX_CALLBACKTYPE* cb);
HALVO_API OMX_ERRORTYPE Halvo_FreeHandle(OMX_HANDLETYPE h);

// Test hooks for the components made after the call.
typedef struct Halvo_Hooks {
    uint32_t forceProfile;        // non-zero: the AAC decoder reports this eAACProfile after decoding
    OMX_BOOL neverCompleteState;  // state changes are accepted but never complete
    OMX_INDEXTYPE refuseSetIndex; // SetParameter of this index is refused (0: none)
    uint32_t errorEvent;          // an OMX_EventError with this code at the first input (0: none)
} Halvo_Hooks;
HALVO_API void Halvo_SetHooks(const Halvo_Hooks* hooks);   // null: no hooks
// Components alive now (for tests: none left behind).
HALVO_API uint32_t Halvo_LiveComponents(void);

}  // extern "C"
