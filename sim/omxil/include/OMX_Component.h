// OpenMAX IL 1.1 component: the port definition, the component-level
// parameter records and the component handle with its IL function table.
#ifndef OMX_COMPONENT_H
#define OMX_COMPONENT_H

#include "OMX_Audio.h"
#include "OMX_Core.h"
#include "OMX_Image.h"
#include "OMX_Other.h"
#include "OMX_Video.h"

#ifdef __cplusplus
extern "C" {
#endif

// eDomain of a port definition holds one of these, and it tells the reader which member of the
// format union is meaningful. The Khronos and vendor values reserve ranges for extensions, and the
// 0x7FFFFFFF entry makes the enum need a full 32 bits, which the fixed record sizes depend on.
typedef enum OMX_PORTDOMAINTYPE {
    OMX_PortDomainAudio = 0,
    OMX_PortDomainVideo,
    OMX_PortDomainImage,
    OMX_PortDomainOther,
    OMX_PortDomainKhronosExtensions = 0x6F000000,
    OMX_PortDomainVendorStartUnused = 0x7F000000,
    OMX_PortDomainMax = 0x7FFFFFFF
} OMX_PORTDOMAINTYPE;

// A port's definition (96 bytes here; the format union is 48).
typedef struct OMX_PARAM_PORTDEFINITIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_DIRTYPE eDir;
    // The client may raise the actual count but must keep it at or above nBufferCountMin. With a
    // minimum of 4, a request for 6 buffers is valid and one for 3 is not.
    OMX_U32 nBufferCountActual;
    OMX_U32 nBufferCountMin;
    OMX_U32 nBufferSize;
    // Enabled and populated are separate conditions: a port can be enabled while it still lacks
    // buffers, and it counts as populated only once nBufferCountActual buffers have been supplied.
    OMX_BOOL bEnabled;
    OMX_BOOL bPopulated;
    OMX_PORTDOMAINTYPE eDomain;
    // The members share the same 48 bytes, so writing one overwrites the others. Check eDomain
    // before reading any of them.
    union {
        OMX_AUDIO_PORTDEFINITIONTYPE audio;
        OMX_VIDEO_PORTDEFINITIONTYPE video;
        OMX_IMAGE_PORTDEFINITIONTYPE image;
        OMX_OTHER_PORTDEFINITIONTYPE other;
    } format;
    OMX_BOOL bBuffersContiguous;
    OMX_U32 nBufferAlignment;
} OMX_PARAM_PORTDEFINITIONTYPE;

#ifdef __cplusplus
// 40 bytes of fixed fields, 48 of union and two trailing 4-byte fields give 96. A domain format
// that grows past 48 bytes moves both trailing fields and stops the build here.
static_assert(sizeof(OMX_PARAM_PORTDEFINITIONTYPE) == 96, "port definition is 96 bytes");
static_assert(offsetof(OMX_PARAM_PORTDEFINITIONTYPE, format) == 40, "format union at 40");
static_assert(offsetof(OMX_PARAM_PORTDEFINITIONTYPE, nBufferAlignment) == 92, "alignment at 92");
#endif

// Number of ports of one domain and the index of the first.
typedef struct OMX_PORT_PARAM_TYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPorts;
    OMX_U32 nStartPortNumber;
} OMX_PORT_PARAM_TYPE;

// Components that share a nGroupID are managed together, and nGroupPriority ranks the whole group
// when resources are contended.
typedef struct OMX_PRIORITYMGMTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nGroupPriority;
    OMX_U32 nGroupID;
} OMX_PRIORITYMGMTTYPE;

// The role is stored inline, so its terminator has to fit within the 128 bytes as well.
typedef struct OMX_PARAM_COMPONENTROLETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U8 cRole[OMX_MAX_STRINGNAME_SIZE];
} OMX_PARAM_COMPONENTROLETYPE;

// The component handle: 88 bytes, the IL functions in the standard's order.
typedef struct OMX_COMPONENTTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    // This belongs to the component's implementation, while pApplicationPrivate belongs to the
    // application side; neither should interpret the other's pointer.
    OMX_PTR pComponentPrivate;
    OMX_PTR pApplicationPrivate;

    // The first entry sits at offset 16, after four 4-byte fields. Callers find each function by
    // position alone, so inserting, removing or reordering an entry would send their calls to the
    // wrong function.
    OMX_ERRORTYPE (*GetComponentVersion)(OMX_HANDLETYPE hComponent,
                                         OMX_STRING pComponentName,
                                         OMX_VERSIONTYPE* pComponentVersion,
                                         OMX_VERSIONTYPE* pSpecVersion,
                                         OMX_UUIDTYPE* pComponentUUID);
    // A command is only queued by this call. A successful return means it was accepted; its
    // completion arrives later through EventHandler as OMX_EventCmdComplete.
    OMX_ERRORTYPE (*SendCommand)(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd,
                                 OMX_U32 nParam1, OMX_PTR pCmdData);
    OMX_ERRORTYPE (*GetParameter)(OMX_HANDLETYPE hComponent,
                                  OMX_INDEXTYPE nParamIndex,
                                  OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE (*SetParameter)(OMX_HANDLETYPE hComponent,
                                  OMX_INDEXTYPE nIndex,
                                  OMX_PTR pComponentParameterStructure);
    OMX_ERRORTYPE (*GetConfig)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                               OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE (*SetConfig)(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex,
                               OMX_PTR pComponentConfigStructure);
    OMX_ERRORTYPE (*GetExtensionIndex)(OMX_HANDLETYPE hComponent,
                                       OMX_STRING cParameterName,
                                       OMX_INDEXTYPE* pIndexType);
    OMX_ERRORTYPE (*GetState)(OMX_HANDLETYPE hComponent, OMX_STATETYPE* pState);
    // Called once for each end of a tunnel, with pTunnelSetup carrying the negotiated flags and
    // supplier from the output side to the input side.
    OMX_ERRORTYPE (*ComponentTunnelRequest)(OMX_HANDLETYPE hComp, OMX_U32 nPort,
                                            OMX_HANDLETYPE hTunneledComp,
                                            OMX_U32 nTunneledPort,
                                            OMX_TUNNELSETUPTYPE* pTunnelSetup);
    OMX_ERRORTYPE (*UseBuffer)(OMX_HANDLETYPE hComponent,
                               OMX_BUFFERHEADERTYPE** ppBufferHdr,
                               OMX_U32 nPortIndex, OMX_PTR pAppPrivate,
                               OMX_U32 nSizeBytes, OMX_U8* pBuffer);
    OMX_ERRORTYPE (*AllocateBuffer)(OMX_HANDLETYPE hComponent,
                                    OMX_BUFFERHEADERTYPE** ppBuffer,
                                    OMX_U32 nPortIndex, OMX_PTR pAppPrivate,
                                    OMX_U32 nSizeBytes);
    OMX_ERRORTYPE (*FreeBuffer)(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex,
                                OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*EmptyThisBuffer)(OMX_HANDLETYPE hComponent,
                                     OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*FillThisBuffer)(OMX_HANDLETYPE hComponent,
                                    OMX_BUFFERHEADERTYPE* pBuffer);
    OMX_ERRORTYPE (*SetCallbacks)(OMX_HANDLETYPE hComponent,
                                  OMX_CALLBACKTYPE* pCallbacks,
                                  OMX_PTR pAppData);
    OMX_ERRORTYPE (*ComponentDeInit)(OMX_HANDLETYPE hComponent);
    OMX_ERRORTYPE (*UseEGLImage)(OMX_HANDLETYPE hComponent,
                                 OMX_BUFFERHEADERTYPE** ppBufferHdr,
                                 OMX_U32 nPortIndex, OMX_PTR pAppPrivate,
                                 void* eglImage);
    OMX_ERRORTYPE (*ComponentRoleEnum)(OMX_HANDLETYPE hComponent, OMX_U8* cRole,
                                       OMX_U32 nIndex);
} OMX_COMPONENTTYPE;

#ifdef __cplusplus
// The size follows from 32-bit pointers: 16 bytes of fields plus 18 entries of 4 bytes is 88. A
// build with 64-bit pointers fails here.
static_assert(sizeof(OMX_COMPONENTTYPE) == 88, "component handle is 88 bytes");
static_assert(offsetof(OMX_COMPONENTTYPE, ComponentRoleEnum) == 84, "last IL entry at 84");
#endif

#ifdef __cplusplus
}
#endif

#endif  // OMX_COMPONENT_H
