// The shared configuration buffer of OMX_VK_IndexConfigSharedBuffer: 2944
// bytes of host memory whose fields (from byte 12) each begin with a mode
// word: 2 takes the value given there, 0 keeps the override in force and
// makes it active, anything else makes it inactive (a get of the
// configuration writes 1 into every mode word). A value field's value
// follows its mode word; a blob field holds {offset from the buffer's
// start, size in bytes} of bytes elsewhere in the buffer.
//
// The overrides are the main image's EXIF tag record (JPEG_EXIF_PARAMS) in
// SYS_CONFIG at SYS_CONFIG_PORT5_EXIF_TAGS: the 114 fields map in order
// onto its tags (each tag's value, then its present byte, which is the
// override's active flag). Every pointer in that record leads into memory
// the firmware owns: blobs into copies, the ISO speed ratings into a copy of
// the (up to two) values the buffer holds. The copies live in one
// reference-counted block that every configuration whose record points
// into it holds (CONF_MNG_SetTreeBlock), so an older configuration keeps
// reading its blobs after a newer set.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "OMX_Core.h"
#include "conf_mng.h"
#include "jpeg_header.h"

extern "C" {

#define OMX_CAM_SHARED_BUFFER_SIZE 2944u
#define OMX_CAM_SHARED_FIELD_COUNT 114u
#define OMX_CAM_SHARED_FIELD_NONE 0xFFFFu
// The tree slot that holds the block of copies.
#define OMX_CAM_SHARED_TREE_SLOT 0u
// The most ISO speed ratings the buffer's field holds.
#define OMX_CAM_SHARED_ISO_MAX 2u

// How a field lands in the record.
typedef enum OMX_CAM_SHARED_KIND {
    OMX_CAM_SHARED_VALUE = 0,      // bytes copied (the lesser of the two sizes)
    OMX_CAM_SHARED_BLOB = 1,       // {pointer to a copy, 32-bit count}
    OMX_CAM_SHARED_ISO_COUNT = 2,  // 16-bit count, at most the values copied
    OMX_CAM_SHARED_ISO_VALUES = 3, // the values copied, the record's pointer to the copy
} OMX_CAM_SHARED_KIND;

// One field: where it is in the buffer and where it lands in the record.
typedef struct OMX_CAM_SHARED_FIELD {
    const char* pTag;        // the record's member
    uint16_t nModeOffset;    // its mode word in the buffer
    uint16_t nValueSize;     // bytes after the mode word (0 for a blob)
    uint8_t eKind;           // OMX_CAM_SHARED_KIND
    uint16_t nRecordValue;   // offset of the value (or pointer) in JPEG_EXIF_PARAMS
    uint16_t nRecordSize;    // bytes of the record's value
    uint16_t nRecordCount;   // blob: offset of its count
    uint16_t nRecordPresent; // offset of the present byte, or OMX_CAM_SHARED_FIELD_NONE
} OMX_CAM_SHARED_FIELD;

extern const OMX_CAM_SHARED_FIELD OMX_CAM_SHARED_FIELDS[OMX_CAM_SHARED_FIELD_COUNT];

// Applies the buffer that the stored OMX_VK_IndexConfigSharedBuffer names
// to the tree at pRoot. 0 also when no buffer was given.
// OMX_ErrorBadParameter, with nothing applied, for a buffer outside the
// memory the host shares with the firmware, or a blob that does not lie
// inside the buffer's 2944 bytes; OMX_ErrorInsufficientResources, with
// nothing applied, when the copies cannot be allocated.
OMX_ERRORTYPE omx_cam_apply_shared_buffer(CONF_NODE_HEADER* pRoot);

}  // extern "C"
