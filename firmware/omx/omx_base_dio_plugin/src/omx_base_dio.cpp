// The data-I/O framework: the plug-in registry, the wrappers through which
// the base and the derived component reach a port's DIO, the attribute type
// table and the attribute computations shared by the plug-ins.
#define VKMM_OSAL_TRACE_FILE "omx_base_dio_plugin/src/omx_base_dio"

#include <string.h>

#include "omx_base_dio_plugin.h"
#include "omx_dio_internal.h"
#include "omx_dio_trace.h"

extern "C" {

// OMX_DIO_Init walks these rows from the top and knows no row count, so the row with the NULL name
// must stay last.
const OMX_DIO_Register OMX_DIO_Registry[] = {
    {"OMX.DIO.NONTUNNEL", OMX_DIO_NonTunnel_Init},
    {"OMX.DIO.STDTUNNEL", OMX_DIO_StdTunnel_Init},
    {"OMX.DIO.PTFRAMEQ", OMX_DIO_FrameQTunnel_Init},
    {nullptr, nullptr},
};

// nDataSize is also the width of the type's slot, and slots lie one behind the other in the order
// of a port's list, so a changed size moves every later slot. A port that lists 0x7F000012, 1 and
// 0x7F000013 has slots at offsets 0, 8 and 16 and needs 40 bytes. The row of type 0 ends the
// lookup.
const OMX_DIO_AttrType OMX_DIO_AttrTypeTable[] = {
    {1, 8, 1},  // the standard's quantization extra data: variable size
    {0x7F000002, 0x3000, 0},
    {0x7F000012, 8, 0},
    {0x7F000013, 24, 0},
    {0x7F000014, 24, 0},
    {0x7F000015, 24, 0},
    {0x7F000016, 24, 0},
    {0x7F000017, 8, 0},
    {0x7F000018, 8, 0},
    {0, 0, 0},
};

// Type 0 marks the end of the table and so can never be found. The attribute walks turn a -1 into
// OMX_ErrorNoMore, because without a row they cannot tell where the next slot starts.
OMX_S32 OMX_DIO_FindAttrType(OMX_U32 eType) {
    for (OMX_S32 i = 0; OMX_DIO_AttrTypeTable[i].eType != 0; ++i)
        if (OMX_DIO_AttrTypeTable[i].eType == eType) return i;
    return -1;
}

}  // extern "C"

namespace {

// The port of an absolute index, or NULL.
OMX_BASE_Port* port_of(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    if (hComponent == nullptr) return nullptr;
    OMX_BASE_ComPvt* pvt = OMX_DIO_PvtOf(hComponent);
    if (pvt == nullptr || pvt->pBaseComInt == nullptr || pvt->pBaseComInt->ports == nullptr) return nullptr;
    // The subtraction is unsigned, so an index below the component's first port wraps to a huge
    // value and fails the same range check: first port 2 and index 1 give 0xFFFFFFFF.
    OMX_U32 i = nPortIndex - pvt->tDerToBase.nMinStartPortIndex;
    if (i >= pvt->tDerToBase.nNumPorts) return nullptr;
    return pvt->pBaseComInt->ports[i];
}

// Does no range check of its own: the index must be one that port_of accepts. NULL means that the
// component has no property table or no entry for the port.
OMX_BASE_PortProperties* props_of(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    OMX_BASE_ComPvt* pvt = OMX_DIO_PvtOf(hComponent);
    if (pvt->tDerToBase.pPortProperties == nullptr) return nullptr;
    return pvt->tDerToBase.pPortProperties[nPortIndex - pvt->tDerToBase.nMinStartPortIndex];
}

// Looks up port and DIO for a wrapper; traces and gives the error when one
// is missing.
OMX_ERRORTYPE dio_of(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_Handle* phDIO) {
    OMX_BASE_Port* pPort = port_of(hComponent, nPortIndex);
    if (pPort == nullptr) {
        OMX_DIO_FAILED("pPort != NULL");
        OMX_DIO_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    if (pPort->hDIO == nullptr) {
        OMX_DIO_FAILED("hDIO != NULL");
        OMX_DIO_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    *phDIO = pPort->hDIO;
    return OMX_ErrorNone;
}

uintptr_t round4(uintptr_t v) { return (v + 3u) & ~(uintptr_t)3; }

OMX_U32 rd32(const OMX_U8* p) {
    OMX_U32 v;
    memcpy(&v, p, 4);
    return v;
}
void wr32(OMX_U8* p, OMX_U32 v) { memcpy(p, &v, 4); }

const OMX_U32 kVersion1120 = 0x00020101;  // bytes 1, 1, 2, 0

// Size of the data of an attribute slot: the variable size's second word,
// else the table size.
OMX_U32 slot_data_size(const OMX_DIO_AttrType& row, const OMX_U8* slot) {
    return row.bVariableSize ? rd32(slot + 4) : row.nDataSize;
}

// Shared walk of AttrPlace and of the placement at dequeue.
OMX_ERRORTYPE place(OMX_BASE_PortProperties* props, OMX_U8* pArea, OMX_U32 nAreaSize,
                    OMX_DIO_HeaderCopy* pCopy, bool bWriteDataSize) {
    // Lays the marked attributes out one behind the other, each with 20 bytes of item header and
    // its data, rounded up to four. In an area at 0x1000 an 8-byte type takes 28 bytes (8 + 20 + 3
    // = 31, rounded down), so a variable-size type with 10 bytes after it starts at 0x101C, gets
    // the data address 0x1030 and takes 32.
    OMX_U8* cursor = pArea;
    OMX_U8* end = pArea + nAreaSize;
    OMX_U8* slot = pCopy->aAttrValues;
    OMX_U32 bit = 1;
    for (OMX_U32 i = 0; i < props->nNumAttrs; ++i, bit <<= 1) {
        OMX_S32 r = OMX_DIO_FindAttrType(props->pAttrTypes[i]);
        if (r < 0) return OMX_ErrorNoMore;
        const OMX_DIO_AttrType& row = OMX_DIO_AttrTypeTable[r];
        if (pCopy->nAttrMask & bit) {
            OMX_U32 size = slot_data_size(row, slot);
            // 64-bit arithmetic keeps a huge size from wrapping: 0xFFFFFFF0 + 23 would come out as
            // 7 in 32 bits and pass the check below. cursor never passes end, so the difference
            // there is never negative.
            uint64_t nSize = ((uint64_t)size + OMX_DIO_ATTR_ITEM_HEADER + 3) & ~(uint64_t)3;
            if (nSize > (uint64_t)(end - cursor)) return OMX_ErrorBadParameter;
            if (row.bVariableSize) wr32(slot, (OMX_U32)(uintptr_t)(cursor + OMX_DIO_ATTR_ITEM_HEADER));
            wr32(cursor, (OMX_U32)nSize);
            if (bWriteDataSize) wr32(cursor + 16, size);
            cursor += nSize;
        }
        // The slot moves on for unmarked types too, since the copy has room for each listed type
        // whether or not its bit is set.
        slot += row.nDataSize;
    }
    return OMX_ErrorNone;
}

}  // namespace

extern "C" {

// ---- wrappers ----------------------------------------------------------------------

OMX_ERRORTYPE OMX_DIO_Init(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, const char* cChannelType,
                           OMX_DIO_CreateParams* pCreateParams) {
    if (cChannelType == nullptr) {
        OMX_DIO_FAILED("NULL != cChannelType");
        OMX_DIO_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    OMX_BASE_Port* pPort = port_of(hComponent, nPortIndex);
    if (pPort == nullptr) {
        OMX_DIO_FAILED("pPort != NULL");
        OMX_DIO_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    const OMX_DIO_Register* row = OMX_DIO_Registry;
    while (row->cChannelType != nullptr && strcmp(row->cChannelType, cChannelType) != 0) ++row;
    if (row->cChannelType == nullptr) {
        OMX_DIO_FAILED("OMX_FALSE");
        OMX_DIO_RETURNING("OMX_ErrorUndefined");
        return OMX_ErrorUndefined;
    }
    auto* hDIO = static_cast<OMX_DIO_Object*>(VKMM_OSAL_Malloc(sizeof(OMX_DIO_Object), 1, 0, 0, nullptr));
    if (hDIO == nullptr) {
        OMX_DIO_FAILED("NULL != hDIO");
        OMX_DIO_RETURNING("OMX_ErrorInsufficientResources");
        return OMX_ErrorInsufficientResources;
    }
    memset(hDIO, 0, sizeof *hDIO);
    OMX_ERRORTYPE eError = row->pInitialization(hDIO, pCreateParams);
    if (eError != OMX_ErrorNone) {
        OMX_DIO_FAILED("OMX_ErrorNone == eError");
        OMX_DIO_RETURNING("eError");
        // The object never reached the port; the plug-in has released its
        // own part.
        VKMM_OSAL_Free(hDIO);
        return eError;
    }
    pPort->hDIO = hDIO;
    return OMX_ErrorNone;
}

// Declares hDIO and eLookup in the calling function and returns from that function when the lookup
// fails, so it needs parameters named hComponent and nPortIndex and fits once per function.
#define OMX_DIO_LOOKUP()                                                \
    OMX_DIO_Handle hDIO = nullptr;                                      \
    OMX_ERRORTYPE eLookup = dio_of(hComponent, nPortIndex, &hDIO);      \
    if (eLookup != OMX_ErrorNone) return eLookup

OMX_ERRORTYPE OMX_DIO_Open(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_OpenParams* pOpenParams) {
    OMX_DIO_LOOKUP();
    OMX_ERRORTYPE eError = hDIO->open(hDIO, pOpenParams);
    // A failed open leaves the flag as it was, while OMX_DIO_Close clears it before it calls the
    // plug-in, whatever the close then returns.
    if (eError == OMX_ErrorNone) hDIO->bOpened = 1;
    return eError;
}

OMX_ERRORTYPE OMX_DIO_Close(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    OMX_DIO_LOOKUP();
    hDIO->bOpened = 0;
    return hDIO->close(hDIO);
}

OMX_ERRORTYPE OMX_DIO_Queue(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE* pBufHdr) {
    OMX_DIO_LOOKUP();
    return hDIO->queue(hDIO, pBufHdr);
}

OMX_ERRORTYPE OMX_DIO_Dequeue(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_HeaderCopy* pHeaderCopy) {
    OMX_DIO_LOOKUP();
    return hDIO->dequeue(hDIO, pHeaderCopy);
}

OMX_ERRORTYPE OMX_DIO_Send(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_HeaderCopy* pHeaderCopy) {
    OMX_DIO_LOOKUP();
    return hDIO->send(hDIO, pHeaderCopy);
}

OMX_ERRORTYPE OMX_DIO_Cancel(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_HeaderCopy* pHeaderCopy) {
    OMX_DIO_LOOKUP();
    return hDIO->cancel(hDIO, pHeaderCopy);
}

OMX_ERRORTYPE OMX_DIO_Dup(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_DIO_HeaderCopy* pHeaderCopy,
                          OMX_DIO_HeaderCopy* pDupCopy) {
    OMX_DIO_LOOKUP();
    return hDIO->dup(hDIO, pHeaderCopy, pDupCopy);
}

OMX_ERRORTYPE OMX_DIO_Control(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32 nCmd, OMX_PTR pParams) {
    OMX_DIO_LOOKUP();
    return hDIO->control(hDIO, nCmd, pParams);
}

OMX_ERRORTYPE OMX_DIO_Util(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32 nCmd, OMX_PTR pParams) {
    // Looks up the port by hand instead of with OMX_DIO_LOOKUP, because a port without a DIO is no
    // error here: the attribute size can be asked for before a DIO exists.
    OMX_BASE_Port* pPort = port_of(hComponent, nPortIndex);
    if (pPort == nullptr) {
        OMX_DIO_FAILED("pPort != NULL");
        OMX_DIO_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }
    // A port without a DIO, or with one that has no util of its own, is
    // served by the framework.
    if (pPort->hDIO == nullptr || pPort->hDIO->util == nullptr)
        return OMX_DIO_UtilAttr(hComponent, nPortIndex, nCmd, static_cast<OMX_DIO_HeaderCopy*>(pParams));
    return pPort->hDIO->util(pPort->hDIO, nCmd, pParams);
}

OMX_ERRORTYPE OMX_DIO_GetCount(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32* pCount) {
    if (pCount) *pCount = 0;
    OMX_DIO_LOOKUP();
    return hDIO->getcount(hDIO, pCount);
}

OMX_ERRORTYPE OMX_DIO_Deinit(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex) {
    OMX_DIO_LOOKUP();
    // The object is freed even when the plug-in reports an error, so a deinit cannot be repeated.
    // Clearing the port's handle makes every later wrapper that needs a DIO return
    // OMX_ErrorBadParameter instead of using freed memory.
    OMX_ERRORTYPE eError = hDIO->deinit(hDIO);
    VKMM_OSAL_Free(hDIO);
    port_of(hComponent, nPortIndex)->hDIO = nullptr;
    return eError;
}

// ---- what the plug-ins share ----------------------------------------------------------------

OMX_ERRORTYPE OMX_DIO_PluginUtil(OMX_DIO_Handle hDIO, OMX_U32 nCmd, OMX_PTR pParams) {
    // Has the signature of the util operation, so a plug-in can put it straight into its object;
    // component and port come from the create parameters in the private record.
    OMX_DIO_CreateParams* p = OMX_DIO_ParamsOf(hDIO);
    return OMX_DIO_UtilAttr(p->hComponent, OMX_DIO_PortIndex(p), nCmd, static_cast<OMX_DIO_HeaderCopy*>(pParams));
}

OMX_ERRORTYPE OMX_DIO_FreePrivate(OMX_DIO_Handle hDIO) {
    if (hDIO->pDIOPrivate != nullptr) VKMM_OSAL_Free(hDIO->pDIOPrivate);
    hDIO->pDIOPrivate = nullptr;
    return OMX_ErrorNone;
}

// ---- attributes --------------------------------------------------------------------------

OMX_ERRORTYPE OMX_DIO_UtilAttr(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U32 nCmd,
                               OMX_DIO_HeaderCopy* pHeaderCopy) {
    if (nCmd != OMX_DIO_UtilCmd_AttrSize && nCmd != OMX_DIO_UtilCmd_AttrPlace) {
        OMX_DIO_TRC("Unsupported Index received ");
        return OMX_ErrorUnsupportedIndex;
    }
    OMX_BASE_Port* pPort = port_of(hComponent, nPortIndex);
    OMX_BASE_PortProperties* props = pPort ? props_of(hComponent, nPortIndex) : nullptr;
    if (pPort == nullptr || props == nullptr || pHeaderCopy == nullptr) {
        OMX_DIO_FAILED("pPort != NULL");
        OMX_DIO_RETURNING("OMX_ErrorBadParameter");
        return OMX_ErrorBadParameter;
    }

    // The result goes to the port's nMetaDataSize, not to the copy. One marked 24-byte type gives
    // 20 + 24 + 3 = 47, rounded down to 44, and the terminator brings it to 68. With no attribute
    // marked the size is 0, without a terminator.
    if (nCmd == OMX_DIO_UtilCmd_AttrSize) {
        uint64_t total = 0;
        OMX_ERRORTYPE eError = OMX_ErrorNone;
        if (props->nNumAttrs != 0 && pHeaderCopy->nAttrMask != 0) {
            const OMX_U8* slot = pHeaderCopy->aAttrValues;
            OMX_U32 bit = 1;
            for (OMX_U32 i = 0; i < props->nNumAttrs; ++i, bit <<= 1) {
                OMX_S32 r = OMX_DIO_FindAttrType(props->pAttrTypes[i]);
                if (r < 0) {
                    eError = OMX_ErrorNoMore;
                    break;
                }
                const OMX_DIO_AttrType& row = OMX_DIO_AttrTypeTable[r];
                if (pHeaderCopy->nAttrMask & bit)
                    total = (total + OMX_DIO_ATTR_ITEM_HEADER + slot_data_size(row, slot) + 3) & ~(uint64_t)3;
                slot += row.nDataSize;
            }
            if (eError == OMX_ErrorNone) total = (total + OMX_DIO_ATTR_TERMINATOR + 3) & ~(uint64_t)3;
        }
        // A size that does not fit in 32 bits cannot be allocated: such a
        // request is refused rather than wrapped.
        if (total > 0xFFFFFFFFu) {
            pPort->nMetaDataSize = 0;
            return OMX_ErrorBadParameter;
        }
        pPort->nMetaDataSize = (OMX_U32)total;
        return eError;
    }

    // OMX_DIO_UtilCmd_AttrPlace
    if (props->nNumAttrs == 0 || pHeaderCopy->nAttrMask == 0) return OMX_ErrorNone;
    auto* pPlat = static_cast<OMX_VK_PLATFORMPRIVATE*>(pHeaderCopy->sHeader.pPlatformPrivate);
    if (pPlat == nullptr || pPlat->pMetaDataBuffer == nullptr) return OMX_ErrorBadParameter;
    OMX_U8* meta = static_cast<OMX_U8*>(pPlat->pMetaDataBuffer);
    // Items start on a four-byte boundary, so up to three bytes at the front are skipped: a buffer
    // of 100 bytes at 0x2001 gives an area of 97 bytes at 0x2004. A buffer no longer than the
    // skipped bytes gives an area of 0 rather than a wrapped size.
    OMX_U8* area = reinterpret_cast<OMX_U8*>(round4(reinterpret_cast<uintptr_t>(meta)));
    OMX_U32 skip = (OMX_U32)(area - meta);
    OMX_U32 areaSize = pPlat->nMetaDataSize > skip ? pPlat->nMetaDataSize - skip : 0;
    // Each variable-size slot must already hold its data size; the call fills in the address. The
    // data-size word of the item itself is left alone.
    return place(props, area, areaSize, pHeaderCopy, false);
}

OMX_ERRORTYPE OMX_DIO_PlaceOutputAttrs(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U8* pArea,
                                       OMX_U32 nAreaSize, OMX_DIO_HeaderCopy* pHeaderCopy) {
    OMX_BASE_PortProperties* props = props_of(hComponent, nPortIndex);
    if (props == nullptr || props->nNumAttrs == 0 || pHeaderCopy->nAttrMask == 0) return OMX_ErrorNone;
    return place(props, pArea, nAreaSize, pHeaderCopy, true);
}

OMX_ERRORTYPE OMX_DIO_WriteOutputAttrs(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U8* pArea,
                                       OMX_U32 nAreaSize, OMX_BUFFERHEADERTYPE* pPortHeader, OMX_U32 nFlagBit,
                                       OMX_DIO_HeaderCopy* pHeaderCopy) {
    // Repeats the walk of place with the same rounding, so each item lands where the dequeue put
    // it. The two walks must stay in step, or the addresses given out for variable-size data no
    // longer match.
    OMX_BASE_PortProperties* props = props_of(hComponent, nPortIndex);
    if (props == nullptr || props->nNumAttrs == 0 || pHeaderCopy->nAttrMask == 0) return OMX_ErrorNone;
    OMX_U32 nPort = port_of(hComponent, nPortIndex)->sPortDef.nPortIndex;
    pPortHeader->nFlags |= nFlagBit;
    OMX_U8* cursor = pArea;
    OMX_U8* end = pArea + nAreaSize;
    const OMX_U8* slot = pHeaderCopy->aAttrValues;
    OMX_U32 bit = 1;
    for (OMX_U32 i = 0; i < props->nNumAttrs; ++i, bit <<= 1) {
        OMX_S32 r = OMX_DIO_FindAttrType(props->pAttrTypes[i]);
        if (r < 0) return OMX_ErrorNoMore;
        const OMX_DIO_AttrType& row = OMX_DIO_AttrTypeTable[r];
        if (pHeaderCopy->nAttrMask & bit) {
            OMX_U32 size = slot_data_size(row, slot);
            // An area of 100 bytes takes one 24-byte attribute (44 + 24 = 68) but not a second: 56
            // bytes are left then and 68 are needed.
            uint64_t nSize = ((uint64_t)size + OMX_DIO_ATTR_ITEM_HEADER + 3) & ~(uint64_t)3;
            // The item and the terminator after it must stay in the area.
            if (nSize + OMX_DIO_ATTR_TERMINATOR > (uint64_t)(end - cursor)) return OMX_ErrorBadParameter;
            if (row.bVariableSize) {
                // Variable-size data was written in place, at the address from the placement, so
                // it is compared and not copied. Marking another earlier attribute or changing an
                // earlier size after the dequeue shifts cursor and ends here.
                if (rd32(slot) != (OMX_U32)(uintptr_t)(cursor + OMX_DIO_ATTR_ITEM_HEADER)) return OMX_ErrorUndefined;
            } else {
                memcpy(cursor + OMX_DIO_ATTR_ITEM_HEADER, slot, size);
            }
            wr32(cursor, (OMX_U32)nSize);
            wr32(cursor + 4, kVersion1120);
            wr32(cursor + 8, nPort);
            wr32(cursor + 12, row.eType);
            wr32(cursor + 16, size);
            cursor += nSize;
        }
        slot += row.nDataSize;
    }
    // Each item has already been checked together with the terminator; this test matters when the
    // mask has only bits beyond the port's list and no item was written.
    if ((uint64_t)(end - cursor) < OMX_DIO_ATTR_TERMINATOR) return OMX_ErrorBadParameter;
    wr32(cursor, OMX_DIO_ATTR_TERMINATOR);
    wr32(cursor + 4, kVersion1120);
    wr32(cursor + 8, nPort);
    wr32(cursor + 12, 0);
    wr32(cursor + 16, 0);
    return OMX_ErrorNone;
}

OMX_ERRORTYPE OMX_DIO_ReadInputAttrs(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_U8* pArea,
                                     OMX_U32 nAreaSize, OMX_BUFFERHEADERTYPE* pPortHeader, OMX_U32 nFlagBit,
                                     OMX_DIO_HeaderCopy* pHeaderCopy) {
    // On entry the mask says which types are wanted, on return which were found. Slots of types
    // not found keep their old bytes, so the caller must go by the mask.
    OMX_BASE_PortProperties* props = props_of(hComponent, nPortIndex);
    if (props == nullptr || props->nNumAttrs == 0 || pHeaderCopy->nAttrMask == 0) return OMX_ErrorNone;
    if ((pPortHeader->nFlags & nFlagBit) == 0) {
        pHeaderCopy->nAttrMask = 0;
        return OMX_ErrorNone;
    }
    // The list is taken once: another call on the same header gives a mask of 0 until a sender
    // sets the flag again.
    pPortHeader->nFlags &= ~nFlagBit;
    const OMX_U8* end = pArea + nAreaSize;
    OMX_U8* slot = pHeaderCopy->aAttrValues;
    OMX_U32 mask = 0;
    OMX_U32 bit = 1;
    for (OMX_U32 i = 0; i < props->nNumAttrs; ++i, bit <<= 1) {
        OMX_S32 r = OMX_DIO_FindAttrType(props->pAttrTypes[i]);
        if (r < 0) return OMX_ErrorNoMore;
        const OMX_DIO_AttrType& row = OMX_DIO_AttrTypeTable[r];
        if (pHeaderCopy->nAttrMask & bit) {
            // The sender wrote these items: every step of the walk is checked
            // against the area before it is taken.
            const OMX_U8* item = pArea;
            // Each wanted type is searched from the start of the area, so the items may come in
            // any order, and of two items of one type the first counts.
            for (;;) {
                if ((OMX_U32)(end - item) < OMX_DIO_ATTR_ITEM_HEADER) goto corrupt;
                OMX_U32 eType = rd32(item + 12);
                if (eType == 0) break;  // the terminator: no such item
                OMX_U32 nSize = rd32(item);
                OMX_U32 nDataSize = rd32(item + 16);
                // A size of at least 20 makes each step go forward, so a size of 0 cannot loop for
                // ever, and it keeps the subtraction from wrapping. With nSize 28, a data size of
                // 8 passes and 9 is corrupt.
                if (nSize < OMX_DIO_ATTR_ITEM_HEADER || (nSize & 3u) != 0 || nSize > (OMX_U32)(end - item) ||
                    nDataSize > nSize - OMX_DIO_ATTR_ITEM_HEADER)
                    goto corrupt;
                if (eType == row.eType) {
                    if (row.bVariableSize) {
                        // The slot gets an address inside the metadata buffer, not a copy, so the
                        // data is good only while that buffer keeps its content.
                        wr32(slot, (OMX_U32)(uintptr_t)(item + OMX_DIO_ATTR_ITEM_HEADER));
                        wr32(slot + 4, nDataSize);
                    } else {
                        if (nDataSize > row.nDataSize) goto corrupt;
                        memcpy(slot, item + OMX_DIO_ATTR_ITEM_HEADER, nDataSize);
                    }
                    mask |= bit;
                    break;
                }
                item += nSize;
            }
        }
        slot += row.nDataSize;
    }
    pHeaderCopy->nAttrMask = mask;
    return OMX_ErrorNone;
// Slots filled before the bad item was met may hold values, but the mask of 0 tells the caller to
// use none of them.
corrupt:
    OMX_DIO_FAILED("attribute item inside the metadata buffer");
    pHeaderCopy->nAttrMask = 0;
    return OMX_ErrorStreamCorrupt;
}

}  // extern "C"
