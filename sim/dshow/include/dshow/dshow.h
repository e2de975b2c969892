// Our declarations of the media-streaming run time the board's filters are
// written against: types, structures, identifiers, error and event codes
// and interfaces, under their platform names and with the platform's
// documented values. Layouts that cross a filter boundary are checked at
// the end of the file (32-bit ARM: pointers 4 bytes, 64-bit members 8-byte
// aligned).
#pragma once
#include <cstddef>

#include "com/com.h"
#include "wince/ddraw.h"

// Gives filters and their callers one binary contract for streaming media: plain data records,
// result and event codes, GUIDs, and abstract interfaces reached through vtables. A graph joins an
// output pin to an input pin by agreeing on a media type and an allocator. Samples from that
// allocator then go to the input pin's Receive, while a reference clock paces them and events
// travel back through the graph's sink. Method order, base interfaces and field order are all part
// of the contract, since separately built modules rely on them. The closing assertions hold only
// where pointers are 4 bytes wide, so a 64-bit build stops there.
typedef LONGLONG REFERENCE_TIME;   // 100-ns units
typedef double REFTIME;            // seconds
typedef DWORD_PTR HEVENT;
typedef DWORD_PTR HSEMAPHORE;
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef LONG OAFilterState;
typedef DWORD_PTR HMONITOR_;

// Both name limits count the terminating null, so a name holds at most 127 characters. They size
// the arrays in FILTER_INFO and PIN_INFO, so changing either one breaks the size assertions at the
// end.
#define MAX_FILTER_NAME 128
#define MAX_PIN_NAME 128
// Units per second, for turning seconds into REFERENCE_TIME. The LL suffix forces 64-bit
// arithmetic: 300 seconds is 3,000,000,000 units, which no longer fits a signed 32-bit integer.
#define UNITS 10000000LL
// Units per millisecond: a 40 ms frame lasts 40 * 10,000 = 400,000 units, the AvgTimePerFrame of
// 25 frames per second.
#define MILLISECONDS 10000LL

// ---- HRESULTs of the run time -----------------------------------------------
#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103L)
// The top bit of an HRESULT marks failure, so the E codes start with 0x8004 and the S codes with
// 0x0004. SUCCEEDED is therefore true for the S codes, and a caller that cares about them must
// compare the exact value. The cast is needed because 0x80040200 is an unsigned literal while
// HRESULT is signed.
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200u)
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201u)
#define VFW_E_NEED_OWNER ((HRESULT)0x80040202u)
#define VFW_E_ENUM_OUT_OF_SYNC ((HRESULT)0x80040203u)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204u)
#define VFW_E_FILTER_ACTIVE ((HRESULT)0x80040205u)
#define VFW_E_NO_TYPES ((HRESULT)0x80040206u)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207u)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208u)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209u)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020Au)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020Bu)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020Cu)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020Du)
#define VFW_E_BADALIGN ((HRESULT)0x8004020Eu)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020Fu)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210u)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211u)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212u)
#define VFW_E_NO_CLOCK ((HRESULT)0x80040213u)
#define VFW_E_NO_SINK ((HRESULT)0x80040214u)
#define VFW_E_NO_INTERFACE ((HRESULT)0x80040215u)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216u)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217u)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218u)
#define VFW_E_CHANGING_FORMAT ((HRESULT)0x80040219u)
#define VFW_E_STATE_CHANGED ((HRESULT)0x80040223u)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224u)
#define VFW_E_NOT_PAUSED ((HRESULT)0x80040225u)
#define VFW_E_NOT_RUNNING ((HRESULT)0x80040226u)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227u)
#define VFW_E_START_TIME_AFTER_END ((HRESULT)0x80040228u)
#define VFW_E_INVALID_RECT ((HRESULT)0x80040229u)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022Au)
#define VFW_E_SAMPLE_REJECTED ((HRESULT)0x8004022Bu)
#define VFW_E_SAMPLE_REJECTED_EOS ((HRESULT)0x8004022Cu)
#define VFW_E_DUPLICATE_NAME ((HRESULT)0x8004022Du)
// Shares the low bits 0x022D with VFW_E_DUPLICATE_NAME and differs only in severity. This one
// reports that the filter was added under a changed name, the other that the add failed.
#define VFW_S_DUPLICATE_NAME ((HRESULT)0x0004022DL)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022Eu)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022Fu)
#define VFW_E_ENUM_OUT_OF_RANGE ((HRESULT)0x80040230u)
#define VFW_E_CIRCULAR_GRAPH ((HRESULT)0x80040231u)
#define VFW_E_NOT_ALLOWED_TO_SAVE ((HRESULT)0x80040232u)
#define VFW_E_TIME_ALREADY_PASSED ((HRESULT)0x80040233u)
#define VFW_E_ALREADY_CANCELLED ((HRESULT)0x80040234u)
#define VFW_E_ADVISE_ALREADY_SET ((HRESULT)0x80040236u)
// A success code: the state change is still in progress when GetState's wait runs out. A paused
// renderer, for example, stays in this condition until its first sample arrives.
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237L)
#define VFW_E_NO_ADVISE_SET ((HRESULT)0x80040239u)
#define VFW_E_UNKNOWN_FILE_TYPE ((HRESULT)0x80040240u)
#define VFW_E_CANNOT_LOAD_SOURCE_FILTER ((HRESULT)0x80040241u)
#define VFW_S_PARTIAL_RENDER ((HRESULT)0x00040242L)
#define VFW_E_FILE_TOO_SHORT ((HRESULT)0x80040243u)
#define VFW_E_INVALID_FILE_VERSION ((HRESULT)0x80040244u)
#define VFW_E_INVALID_CLSID ((HRESULT)0x80040247u)
// A different code from VFW_E_INVALIDMEDIATYPE (0x80040200) despite the near-identical name, so a
// test for one does not catch the other.
#define VFW_E_INVALID_MEDIA_TYPE ((HRESULT)0x80040248u)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249u)
#define VFW_E_MEDIA_TIME_NOT_SET ((HRESULT)0x80040251u)
#define VFW_E_NO_TIME_FORMAT_SET ((HRESULT)0x80040252u)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025Fu)
#define VFW_E_NO_TIME_FORMAT ((HRESULT)0x80040261u)
#define VFW_E_READ_ONLY ((HRESULT)0x80040262u)
#define VFW_E_BUFFER_UNDERFLOW ((HRESULT)0x80040264u)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265u)
#define VFW_S_STREAM_OFF ((HRESULT)0x00040267L)
// Returned by IMediaSample::GetTime when only the start time is set. It passes SUCCEEDED, so code
// that needs a real end time must check for it.
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270L)

// ---- graph events ---------------------------------------------------------------
#define EC_COMPLETE 0x01
// Event codes travel through IMediaEventSink::Notify and come out of IMediaEvent::GetEvent with
// two parameters whose meaning depends on the code. Some parameters own memory or references,
// which is why the reader hands them back to FreeEventParams.
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_STREAM_CONTROL_STOPPED 0x1A
#define EC_STREAM_CONTROL_STARTED 0x1B
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
// Application-defined events start here, which keeps them clear of the system codes below.
#define EC_USER 0x8000

// ---- merits -----------------------------------------------------------------------
#define MERIT_PREFERRED 0x800000u
#define MERIT_NORMAL 0x600000u
#define MERIT_UNLIKELY 0x400000u
// Automatic graph building tries filters with a merit above this value, highest first. The two
// compressor merits lie below it, so those filters are used only when someone adds them
// explicitly.
#define MERIT_DO_NOT_USE 0x200000u
#define MERIT_SW_COMPRESSOR 0x100000u
#define MERIT_HW_COMPRESSOR 0x100050u

// ---- enumerations and small structures -------------------------------------------
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Makes GetBuffer return VFW_E_TIMEOUT when no buffer is free instead of blocking until one is
// released.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

// Sample flags (AM_SAMPLE2_PROPERTIES.dwSampleFlags).
#define AM_SAMPLE_SPLICEPOINT 0x01
// The flags are single bits and combine: a key frame with both times set carries 0x01 | 0x10 |
// 0x100 = 0x111.
#define AM_SAMPLE_PREROLL 0x02
#define AM_SAMPLE_DATADISCONTINUITY 0x04
#define AM_SAMPLE_TYPECHANGED 0x08
// tStart means something only when this bit is set. The stop time has its own bit,
// AM_SAMPLE_STOPVALID, because a sample may have a start and no stop.
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_MEDIATIMEVALID 0x20   // kept by the sample itself; never reported by GetProperties
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80
#define AM_SAMPLE_STOPVALID 0x100
#define AM_SAMPLE_ENDOFSTREAM 0x200

// Seeking capabilities and positioning flags.
#define AM_SEEKING_CanSeekAbsolute 0x1
#define AM_SEEKING_CanSeekForwards 0x2
#define AM_SEEKING_CanSeekBackwards 0x4
#define AM_SEEKING_CanGetCurrentPos 0x8
#define AM_SEEKING_CanGetStopPos 0x10
#define AM_SEEKING_CanGetDuration 0x20
#define AM_SEEKING_CanPlayBackwards 0x40
#define AM_SEEKING_NoPositioning 0
#define AM_SEEKING_AbsolutePositioning 1
#define AM_SEEKING_RelativePositioning 2
#define AM_SEEKING_IncrementalPositioning 3
// Apply this mask before comparing the mode, because incremental (3) is a value of its own and not
// absolute plus relative. With flags 0x5, 0x5 & 3 = 1 gives absolute positioning, and the
// remaining 4 asks for a key frame.
#define AM_SEEKING_PositioningBitsMask 3
#define AM_SEEKING_SeekToKeyFrame 4
#define AM_SEEKING_ReturnTime 8

#define AM_FILTER_MISC_FLAGS_IS_RENDERER 0x1
#define AM_FILTER_MISC_FLAGS_IS_SOURCE 0x2
#define AM_FILE_OVERWRITE 0x1

// Stream control.
#define AM_STREAM_INFO_START_DEFINED 0x1
// The first two bits tell which times in AM_STREAM_INFO are meaningful; without its bit, tStart or
// tStop must be ignored.
#define AM_STREAM_INFO_STOP_DEFINED 0x2
#define AM_STREAM_INFO_DISCARDING 0x4
#define AM_STREAM_INFO_STOP_SEND_EXTRA 0x10

// The bytes lie in memory as blue, green, red, reserved, so a little-endian DWORD read of one
// entry gives 0x00RRGGBB when the reserved byte is zero.
typedef struct tagRGBQUAD { BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved; } RGBQUAD;

// Describes one stream format, and is what two pins agree on. The formattype GUID says which
// structure pbFormat points to, so check both it and cbFormat before casting the pointer. A plain
// struct assignment copies only the pointers; two owners then share one format block, and it needs
// its own copy before both may free it.
typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Meaningful when bFixedSizeSamples is set; for streams with varying sample sizes, such as
    // compressed video, it is normally zero.
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    // Allocated with the COM task allocator, so it is released with CoTaskMemFree. When there is
    // no format block, cbFormat is zero and this is null.
    BYTE* pbFormat;
} AM_MEDIA_TYPE;

// Used both as a request and as the answer in IMemAllocator::SetProperties. The allocator may
// settle on other numbers than those asked for, so the caller must check the actual values before
// relying on them.
typedef struct _AllocatorProperties {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    // Bytes reserved in front of the address that GetPointer returns. They are not part of
    // cbBuffer and leave room for a header without moving the payload.
    LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

// Carries a sample's properties in one call through IMediaSample2, in place of a series of getters
// and setters. The four leading 4-byte members put tStart at offset 16, which satisfies its 8-byte
// alignment without padding.
typedef struct tagAM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    // Set only when the format changes at this sample, together with AM_SAMPLE_TYPECHANGED. When
    // filled in by GetProperties it still belongs to the sample, so the caller must not free it.
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
} AM_SAMPLE2_PROPERTIES;

struct IBaseFilter;
struct IFilterGraph;
struct IReferenceClock;
struct IPin;
struct IErrorLog;

typedef struct _PinInfo {
    // Comes back from QueryPinInfo with a reference added, which the caller must release, or the
    // filter is never destroyed. It may be null.
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
    WCHAR achName[MAX_FILTER_NAME];
    // Comes back from QueryFilterInfo with a reference added for the caller to release; null while
    // the filter is in no graph.
    IFilterGraph* pGraph;
} FILTER_INFO;

enum QualityMessageType { Famine = 0, Flood = 1 };
// A renderer's report on how well it keeps up. Proportion is in thousandths of the current rate:
// 1000 means no change and 800 asks for 80 percent of the data. A positive Late means that samples
// arrive after their time.
typedef struct tagQuality {
    QualityMessageType Type;
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
} Quality;

typedef struct {
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStartCookie;
    DWORD dwStopCookie;
    DWORD dwFlags;
} AM_STREAM_INFO;

// ---- format blocks ------------------------------------------------------------------
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;
#define BI_RGB 0u
#define BI_BITFIELDS 3u

// The format block for FORMAT_VideoInfo. Colour masks or a palette may follow the header directly
// in memory, so the block can be longer than this structure; copy cbFormat bytes rather than
// sizeof.
typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

#define iPALETTE_COLORS 256
#define iMASK_COLORS 3
// Covers images that have both masks and a palette: the three masks take the first 12 bytes and
// the colours follow, 12 + 1024 = 1036 bytes in all.
typedef struct {
    DWORD dwBitMasks[iMASK_COLORS];
    RGBQUAD bmiColors[iPALETTE_COLORS];
} TRUECOLORINFO;

typedef struct tagVIDEOINFO {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
    // The three views overlay the memory right behind bmiHeader, and biCompression and biBitCount
    // decide which one applies. With BI_BITFIELDS the masks come first, so a palette must then be
    // read through TrueColorInfo and not through bmiColors.
    union {
        RGBQUAD bmiColors[iPALETTE_COLORS];
        DWORD dwBitMasks[iMASK_COLORS];
        TRUECOLORINFO TrueColorInfo;
    };
} VIDEOINFO;

// Matches VIDEOINFOHEADER up to AvgTimePerFrame and then inserts 24 bytes, so bmiHeader lies at 72
// instead of 48. Code that takes one layout for the other reads the wrong image size, which is why
// formattype must be tested first.
typedef struct tagVIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;

typedef struct tagMPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    // First element of a variable-length tail of cbSequenceHeader bytes. It starts at offset 132,
    // so a block with a 40-byte sequence header needs 132 + 40 = 172 bytes, even though sizeof
    // already counts one element.
    DWORD dwSequenceHeader[1];
} MPEG2VIDEOINFO;

#pragma pack(push, 2)
// The 2-byte packing keeps the size at 18; default alignment would round it up to 20 and shift
// whatever follows the header. cbSize counts the extra format bytes placed after the structure,
// not the structure itself.
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
#define WAVE_FORMAT_PCM 1

// ---- display surfaces: the platform's DirectDraw declarations ----------------------

// ---- identifiers --------------------------------------------------------------------
// The FOURCC subtypes: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
inline constexpr GUID FourccGuid(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// The first character goes into the lowest byte, so the code reads in order in little-endian
// memory: 'Y','U','Y','2' gives 0x32595559. The BYTE casts stop a char of 0x80 or above from
// sign-extending over the other bytes, and the DWORD casts keep the shift by 24 unsigned.
inline constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}

// The macro supplies the semicolon, so its uses carry none. An inline constexpr variable may be
// defined in many translation units and still be a single object, so no separate source file has
// to define the GUIDs.
#define DSHOW_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};

// 56a868xx-0ad4-11ce-b03a-0020af0ba770: the core interfaces.
#define DSHOW_CORE_IID(name, l) DSHOW_GUID(name, l, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_CORE_IID(IID_IPin, 0x56A86891)
DSHOW_CORE_IID(IID_IEnumPins, 0x56A86892)
DSHOW_CORE_IID(IID_IEnumFilters, 0x56A86893)
DSHOW_CORE_IID(IID_IBaseFilter, 0x56A86895)
DSHOW_CORE_IID(IID_IReferenceClock, 0x56A86897)
DSHOW_CORE_IID(IID_IMediaFilter, 0x56A86899)
DSHOW_CORE_IID(IID_IMediaSample, 0x56A8689A)
DSHOW_CORE_IID(IID_IMemAllocator, 0x56A8689C)
DSHOW_CORE_IID(IID_IMemInputPin, 0x56A8689D)
DSHOW_CORE_IID(IID_IFilterGraph, 0x56A8689F)
DSHOW_CORE_IID(IID_IMediaEventSink, 0x56A868A2)
DSHOW_CORE_IID(IID_IQualityControl, 0x56A868A5)
DSHOW_CORE_IID(IID_IFileSourceFilter, 0x56A868A6)
DSHOW_CORE_IID(IID_IGraphBuilder, 0x56A868A9)
DSHOW_CORE_IID(IID_IAsyncReader, 0x56A868AA)
DSHOW_CORE_IID(IID_IMediaControl, 0x56A868B1)
DSHOW_CORE_IID(IID_IMediaPosition, 0x56A868B2)
DSHOW_CORE_IID(IID_IMediaEvent, 0x56A868B6)
DSHOW_CORE_IID(IID_IMediaEventEx, 0x56A868C0)
DSHOW_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
DSHOW_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
DSHOW_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
DSHOW_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A)
DSHOW_GUID(IID_IMediaSample2, 0x36B73884, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
DSHOW_GUID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
DSHOW_GUID(IID_IAMStreamControl, 0x36B73881, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
DSHOW_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6)
DSHOW_GUID(IID_IFileSinkFilter2, 0x00855B90, 0xCE1B, 0x11D0, 0xBD, 0x4F, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86)
DSHOW_GUID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75)
DSHOW_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75)
DSHOW_GUID(IID_IAMMediaContent, 0xFA2AA8F4, 0x8B62, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
DSHOW_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51)
DSHOW_GUID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20)
DSHOW_GUID(IID_IDirectDrawVideo, 0x36D39EB0, 0xDD75, 0x11CE, 0xBF, 0x0E, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A)
DSHOW_GUID(IID_IVMRSurface, 0xA9849BBE, 0x9EC8, 0x4263, 0xB7, 0x64, 0x62, 0x73, 0x0F, 0x0D, 0x15, 0xD0)

// Classes of the run time's own module.
DSHOW_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(CLSID_AsyncReader, 0xE436EBB5, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(CLSID_SystemClock, 0xE436EBB1, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45)
DSHOW_GUID(CLSID_FilterMapper2, 0xCDA42200, 0xBD88, 0x11D0, 0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86)
DSHOW_GUID(CLSID_VideoRenderer, 0x70E102B0, 0x5556, 0x11CE, 0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A)
DSHOW_GUID(CLSID_VideoMixingRenderer, 0xB87BEB7B, 0x8D29, 0x423F, 0xAE, 0x4D, 0x65, 0x82, 0xC1, 0x01, 0x75, 0xAC)
DSHOW_GUID(CLSID_AudioRender, 0xE30629D1, 0x27E5, 0x11CE, 0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66)
DSHOW_GUID(CLSID_NullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37)
DSHOW_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86)

// Major types, subtypes, format types and time formats.
inline constexpr GUID MEDIATYPE_Video = FourccGuid(MAKEFOURCC('v', 'i', 'd', 's'));
inline constexpr GUID MEDIATYPE_Audio = FourccGuid(MAKEFOURCC('a', 'u', 'd', 's'));
inline constexpr GUID MEDIATYPE_Text = FourccGuid(MAKEFOURCC('t', 'x', 't', 's'));
DSHOW_GUID(MEDIATYPE_Stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(MEDIASUBTYPE_None, 0xE436EB8E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(MEDIASUBTYPE_RGB565, 0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(MEDIASUBTYPE_RGB555, 0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(MEDIASUBTYPE_Avi, 0xE436EB88, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(MEDIASUBTYPE_WAVE, 0xE436EB8B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
inline constexpr GUID MEDIASUBTYPE_PCM = FourccGuid(WAVE_FORMAT_PCM);
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourccGuid(MAKEFOURCC('Y', 'U', 'Y', '2'));
inline constexpr GUID MEDIASUBTYPE_UYVY = FourccGuid(MAKEFOURCC('U', 'Y', 'V', 'Y'));
inline constexpr GUID MEDIASUBTYPE_NV12 = FourccGuid(MAKEFOURCC('N', 'V', '1', '2'));
inline constexpr GUID MEDIASUBTYPE_YV12 = FourccGuid(MAKEFOURCC('Y', 'V', '1', '2'));
inline constexpr GUID MEDIASUBTYPE_H264 = FourccGuid(MAKEFOURCC('H', '2', '6', '4'));
DSHOW_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96)
DSHOW_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A)
DSHOW_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A)
DSHOW_GUID(FORMAT_VideoInfo2, 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA)
DSHOW_GUID(FORMAT_MPEG2Video, 0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA)
inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
DSHOW_GUID(TIME_FORMAT_MEDIA_TIME, 0x7B785574, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6)

// ---- interfaces ---------------------------------------------------------------------
extern "C++" {
// Forward declarations let the interfaces below name each other in pointer parameters before their
// definitions.
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IMemAllocator;
struct IMediaSample;
struct IPropertyBag;

struct IPersist : IUnknown {
    STDMETHOD(GetClassID)(CLSID* clsid) PURE;
};

// The clock that filters in a graph share. Its time does not run backwards, but its zero point is
// arbitrary, so only differences between readings have a meaning.
struct IReferenceClock : IUnknown {
    STDMETHOD(GetTime)(REFERENCE_TIME* time) PURE;
    // One-shot: the event is signalled when the clock reaches base + offset. With a base of
    // 50,000,000 and an offset of 400,000 that is at 50,400,000. The cookie lets Unadvise cancel
    // the wait.
    STDMETHOD(AdviseTime)(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) PURE;
    // Releases the semaphore once per period until Unadvise is called with the cookie; unlike
    // AdviseTime, it does not end by itself.
    STDMETHOD(AdvisePeriodic)(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE sem, DWORD_PTR* cookie) PURE;
    STDMETHOD(Unadvise)(DWORD_PTR cookie) PURE;
};

struct IMediaFilter : IPersist {
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;
    // start is the clock time at which stream time is zero, so a sample is due at start + tStart.
    // Stream time at any moment is the clock reading minus start.
    STDMETHOD(Run)(REFERENCE_TIME start) PURE;
    // Waits up to ms for a pending change to finish. The state is filled in even when the result
    // is VFW_S_STATE_INTERMEDIATE.
    STDMETHOD(GetState)(DWORD ms, FILTER_STATE* state) PURE;
    // Null is a valid clock and means running unpaced, with samples processed as fast as they
    // arrive.
    STDMETHOD(SetSyncSource)(IReferenceClock* clock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock** clock) PURE;
};

struct IBaseFilter : IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** e) PURE;
    STDMETHOD(FindPin)(LPCWSTR id, IPin** pin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) PURE;
    // A null graph tells the filter that it is leaving. The filter keeps the graph pointer without
    // adding a reference, because the graph already holds the filter and a cycle would keep both
    // alive.
    STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, LPCWSTR name) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR* vendor) PURE;
};

struct IPin : IUnknown {
    // Called on the output pin, which proposes types to the other side through ReceiveConnection.
    // mt may be null or only partly filled in, leaving the pins to settle the rest.
    STDMETHOD(Connect)(IPin* receive, const AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(ConnectedTo)(IPin** pin) PURE;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO* info) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) PURE;
    // The string is allocated for the caller, who frees it with CoTaskMemFree. FindPin takes the
    // same string to find the pin again.
    STDMETHOD(QueryId)(LPWSTR* id) PURE;
    // Rejection is reported as S_FALSE, which passes SUCCEEDED, so compare the result with S_OK.
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** e) PURE;
    STDMETHOD(QueryInternalConnections)(IPin** pins, ULONG* n) PURE;
    STDMETHOD(EndOfStream)() PURE;
    // Flushing discards queued data, for instance on a seek. From here the pin refuses samples
    // until EndFlush, and a blocked Receive must be released. The call therefore may arrive while
    // Receive is running on another thread and must not wait for the streaming lock.
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
    // Sent ahead of the samples it covers, whose time stamps are relative to start.
    STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) PURE;
};

struct IEnumPins : IUnknown {
    // Returns S_OK only when all n items were delivered, and S_FALSE when the list ended early.
    // fetched may be null only when n is 1. Each returned pin carries a reference for the caller
    // to release.
    STDMETHOD(Next)(ULONG n, IPin** pins, ULONG* fetched) PURE;
    STDMETHOD(Skip)(ULONG n) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins** e) PURE;
};

struct IEnumMediaTypes : IUnknown {
    // The caller owns each returned structure and must free both its format block and the
    // structure itself.
    STDMETHOD(Next)(ULONG n, AM_MEDIA_TYPE** types, ULONG* fetched) PURE;
    STDMETHOD(Skip)(ULONG n) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMediaTypes** e) PURE;
};

struct IEnumFilters : IUnknown {
    STDMETHOD(Next)(ULONG n, IBaseFilter** filters, ULONG* fetched) PURE;
    STDMETHOD(Skip)(ULONG n) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFilters** e) PURE;
};

// One buffer with its timing and flags, passed between filters by reference count. The final
// Release returns it to its allocator rather than destroying it, so a sample kept too long can
// starve the upstream filter of buffers.
struct IMediaSample : IUnknown {
    STDMETHOD(GetPointer)(BYTE** buffer) PURE;
    STDMETHOD_(LONG, GetSize)() PURE;
    STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) PURE;
    STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) PURE;
    // The Is methods answer with S_OK for yes and S_FALSE for no. Both pass SUCCEEDED, so the
    // result must be compared with S_OK.
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(SetSyncPoint)(BOOL sync) PURE;
    STDMETHOD(IsPreroll)() PURE;
    STDMETHOD(SetPreroll)(BOOL preroll) PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    STDMETHOD(SetActualDataLength)(LONG length) PURE;
    // Returns S_FALSE and a null type when the format has not changed since the previous sample.
    // Otherwise the caller receives a copy that it must free.
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** mt) PURE;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD(SetDiscontinuity)(BOOL disc) PURE;
    STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* end) PURE;
    STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* end) PURE;
};

struct IMediaSample2 : IMediaSample {
    // cb limits how many bytes are copied, so a caller can ask for just the leading members of
    // AM_SAMPLE2_PROPERTIES.
    STDMETHOD(GetProperties)(DWORD cb, BYTE* props) PURE;
    STDMETHOD(SetProperties)(DWORD cb, const BYTE* props) PURE;
};

// The order of use is SetProperties, Commit, GetBuffer, Decommit. Sizes cannot change while the
// allocator is committed or buffers are still out.
struct IMemAllocator : IUnknown {
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) PURE;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* props) PURE;
    STDMETHOD(Commit)() PURE;
    // Wakes threads blocked in GetBuffer, which then fail, so a filter can stop its streaming
    // thread. Memory still held by outstanding samples is released only once they come back.
    STDMETHOD(Decommit)() PURE;
    STDMETHOD(GetBuffer)(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) PURE;
    // Called by the sample itself on its last Release; filters release the sample instead.
    STDMETHOD(ReleaseBuffer)(IMediaSample* sample) PURE;
};

struct IMemInputPin : IUnknown {
    STDMETHOD(GetAllocator)(IMemAllocator** allocator) PURE;
    STDMETHOD(NotifyAllocator)(IMemAllocator* allocator, BOOL read_only) PURE;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* props) PURE;
    // S_OK asks for more data, while S_FALSE tells the sender to stop, as during a flush. A
    // receiver that keeps the sample after returning must add its own reference.
    STDMETHOD(Receive)(IMediaSample* sample) PURE;
    STDMETHOD(ReceiveMultiple)(IMediaSample** samples, LONG n, LONG* processed) PURE;
    STDMETHOD(ReceiveCanBlock)() PURE;
};

struct IAsyncReader : IUnknown {
    STDMETHOD(RequestAllocator)(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) PURE;
    // The file range travels in the sample's times as byte offsets multiplied by UNITS: offset 512
    // is stored as 5,120,000,000. The read completes later, and user comes back from WaitForNext
    // to identify it.
    STDMETHOD(Request)(IMediaSample* sample, DWORD_PTR user) PURE;
    STDMETHOD(WaitForNext)(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) PURE;
    STDMETHOD(SyncReadAligned)(IMediaSample* sample) PURE;
    // Takes plain byte offsets with no alignment requirement. A read that runs past the end
    // returns S_FALSE, so a success test alone does not prove that the buffer was filled.
    STDMETHOD(SyncRead)(LONGLONG position, LONG length, BYTE* buffer) PURE;
    STDMETHOD(Length)(LONGLONG* total, LONGLONG* available) PURE;
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
};

struct IFileSourceFilter : IUnknown {
    STDMETHOD(Load)(LPCOLESTR file, const AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* mt) PURE;
};

struct IFileSinkFilter : IUnknown {
    STDMETHOD(SetFileName)(LPCOLESTR file, const AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* mt) PURE;
};
struct IFileSinkFilter2 : IFileSinkFilter {
    STDMETHOD(SetMode)(DWORD flags) PURE;
    STDMETHOD(GetMode)(DWORD* flags) PURE;
};

struct IMediaSeeking : IUnknown {
    STDMETHOD(GetCapabilities)(DWORD* caps) PURE;
    // caps is both input and output: the caller sets the bits to ask about and gets back those
    // supported. S_OK means all of them, S_FALSE only some.
    STDMETHOD(CheckCapabilities)(DWORD* caps) PURE;
    STDMETHOD(IsFormatSupported)(const GUID* format) PURE;
    STDMETHOD(QueryPreferredFormat)(GUID* format) PURE;
    STDMETHOD(GetTimeFormat)(GUID* format) PURE;
    STDMETHOD(IsUsingTimeFormat)(const GUID* format) PURE;
    STDMETHOD(SetTimeFormat)(const GUID* format) PURE;
    STDMETHOD(GetDuration)(LONGLONG* duration) PURE;
    STDMETHOD(GetStopPosition)(LONGLONG* stop) PURE;
    STDMETHOD(GetCurrentPosition)(LONGLONG* current) PURE;
    STDMETHOD(ConvertTimeFormat)(LONGLONG* target, const GUID* target_format, LONGLONG source,
                                 const GUID* source_format) PURE;
    // Values are in the current time format, not necessarily 100-ns units. With
    // AM_SEEKING_ReturnTime the pointers also receive the resulting positions in media time.
    // Incremental positioning applies to the stop value only and counts from the current position.
    STDMETHOD(SetPositions)(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) PURE;
    STDMETHOD(GetPositions)(LONGLONG* current, LONGLONG* stop) PURE;
    STDMETHOD(GetAvailable)(LONGLONG* earliest, LONGLONG* latest) PURE;
    STDMETHOD(SetRate)(double rate) PURE;
    STDMETHOD(GetRate)(double* rate) PURE;
    STDMETHOD(GetPreroll)(LONGLONG* preroll) PURE;
};

struct IMediaPosition : IDispatch {
    STDMETHOD(get_Duration)(REFTIME* length) PURE;
    STDMETHOD(put_CurrentPosition)(REFTIME time) PURE;
    STDMETHOD(get_CurrentPosition)(REFTIME* time) PURE;
    STDMETHOD(get_StopTime)(REFTIME* time) PURE;
    STDMETHOD(put_StopTime)(REFTIME time) PURE;
    STDMETHOD(get_PrerollTime)(REFTIME* time) PURE;
    STDMETHOD(put_PrerollTime)(REFTIME time) PURE;
    STDMETHOD(put_Rate)(double rate) PURE;
    STDMETHOD(get_Rate)(double* rate) PURE;
    STDMETHOD(CanSeekForward)(LONG* can) PURE;
    STDMETHOD(CanSeekBackward)(LONG* can) PURE;
};

struct IMediaControl : IDispatch {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    // state takes the numeric values of FILTER_STATE. A Run or Pause that returned S_FALSE is
    // still in transition, and this call can wait for it.
    STDMETHOD(GetState)(LONG ms, OAFilterState* state) PURE;
    STDMETHOD(RenderFile)(BSTR file) PURE;
    STDMETHOD(AddSourceFilter)(BSTR file, IDispatch** unk) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch** unk) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch** unk) PURE;
    STDMETHOD(StopWhenReady)() PURE;
};

struct IMediaEvent : IDispatch {
    // The handle remains the graph's property, so the caller waits on it but does not close it.
    STDMETHOD(GetEventHandle)(OAEVENT* event) PURE;
    STDMETHOD(GetEvent)(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG ms) PURE;
    STDMETHOD(WaitForCompletion)(LONG ms, LONG* code) PURE;
    STDMETHOD(CancelDefaultHandling)(LONG code) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG code) PURE;
    STDMETHOD(FreeEventParams)(LONG code, LONG_PTR p1, LONG_PTR p2) PURE;
};
struct IMediaEventEx : IMediaEvent {
    // The message only announces that events are queued, and one message may stand for several.
    // The handler should therefore call GetEvent with a zero timeout until it fails.
    STDMETHOD(SetNotifyWindow)(OAHWND wnd, LONG msg, LONG_PTR instance) PURE;
    STDMETHOD(SetNotifyFlags)(LONG flags) PURE;
    STDMETHOD(GetNotifyFlags)(LONG* flags) PURE;
};
struct IMediaEventSink : IUnknown {
    STDMETHOD(Notify)(LONG code, LONG_PTR p1, LONG_PTR p2) PURE;
};

struct IFilterGraph : IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter* filter, LPCWSTR name) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter* filter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters** e) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR name, IBaseFilter** filter) PURE;
    // Joins exactly these two pins, with no filters in between; IGraphBuilder::Connect may insert
    // intermediate filters to make the types match.
    STDMETHOD(ConnectDirect)(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) PURE;
    STDMETHOD(Reconnect)(IPin* pin) PURE;
    STDMETHOD(Disconnect)(IPin* pin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;
};
struct IGraphBuilder : IFilterGraph {
    STDMETHOD(Connect)(IPin* out, IPin* in) PURE;
    STDMETHOD(Render)(IPin* out) PURE;
    STDMETHOD(RenderFile)(LPCWSTR file, LPCWSTR playlist) PURE;
    STDMETHOD(AddSourceFilter)(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) PURE;
    STDMETHOD(SetLogFile)(DWORD_PTR file) PURE;
    STDMETHOD(Abort)() PURE;
    STDMETHOD(ShouldOperationContinue)() PURE;
};

// A registered filter as the mapper hands it out: what the platform's
// moniker offers of it (the filter itself, and its properties "FriendlyName",
// "CLSID" and "Merit").
struct IMoniker : IUnknown {
    STDMETHOD(BindToObject)(void* bind_ctx, IMoniker* left, REFIID iid, void** out) PURE;
    // Asked for IID_IPropertyBag, this gives access to the properties without creating the filter,
    // which makes it the cheap way to list candidates.
    STDMETHOD(BindToStorage)(void* bind_ctx, IMoniker* left, REFIID iid, void** out) PURE;
    STDMETHOD(GetDisplayName)(void* bind_ctx, IMoniker* left, LPOLESTR* name) PURE;
};
struct IEnumMoniker : IUnknown {
    STDMETHOD(Next)(ULONG n, IMoniker** monikers, ULONG* fetched) PURE;
    STDMETHOD(Skip)(ULONG n) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** e) PURE;
};

typedef struct {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
} REGPINTYPES;
// Describes one pin for registration. It refers to its strings, GUIDs and type array by pointer,
// so these must stay valid for the duration of the RegisterFilter call.
typedef struct {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
} REGFILTERPINS;
typedef struct {
    DWORD dwVersion;   // 1: rgPins
    DWORD dwMerit;
    ULONG cPins;
    const REGFILTERPINS* rgPins;
} REGFILTER2;
typedef struct {
    DWORD dwFlags;
    DWORD dwMedium[6];
} REGPINMEDIUM;

struct IFilterMapper2 : IUnknown {
    STDMETHOD(CreateCategory)(REFCLSID category, DWORD merit, LPCWSTR description) PURE;
    STDMETHOD(UnregisterFilter)(const CLSID* category, LPCOLESTR instance, REFCLSID filter) PURE;
    STDMETHOD(RegisterFilter)(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                              LPCOLESTR instance, const REGFILTER2* rf2) PURE;
    // The type arrays hold pairs of major type and subtype, so input_types = 2 means four GUIDs.
    // GUID_NULL in a pair matches any type unless exact_match is set.
    STDMETHOD(EnumMatchingFilters)(IEnumMoniker** e, DWORD flags, BOOL exact_match, DWORD merit, BOOL input_needed,
                                   DWORD input_types, const GUID* input_type_pairs, const REGPINMEDIUM* medium_in,
                                   const CLSID* category_in, BOOL render, BOOL output_needed, DWORD output_types,
                                   const GUID* output_type_pairs, const REGPINMEDIUM* medium_out,
                                   const CLSID* category_out) PURE;
};

struct IQualityControl : IUnknown {
    STDMETHOD(Notify)(IBaseFilter* self, Quality q) PURE;
    // Redirects quality messages to the given object instead of the upstream filter. The sink is
    // held without a reference, so it must be cleared with null before that object goes away.
    STDMETHOD(SetSink)(IQualityControl* sink) PURE;
};

struct IAMStreamControl : IUnknown {
    STDMETHOD(StartAt)(const REFERENCE_TIME* start, DWORD cookie) PURE;
    STDMETHOD(StopAt)(const REFERENCE_TIME* stop, BOOL send_extra, DWORD cookie) PURE;
    STDMETHOD(GetInfo)(AM_STREAM_INFO* info) PURE;
};

struct IAMFilterMiscFlags : IUnknown {
    STDMETHOD_(ULONG, GetMiscFlags)() PURE;
};

struct IAMMediaContent : IDispatch {
    STDMETHOD(get_AuthorName)(BSTR* v) PURE;
    STDMETHOD(get_Title)(BSTR* v) PURE;
    STDMETHOD(get_Rating)(BSTR* v) PURE;
    STDMETHOD(get_Description)(BSTR* v) PURE;
    STDMETHOD(get_Copyright)(BSTR* v) PURE;
    STDMETHOD(get_BaseURL)(BSTR* v) PURE;
    STDMETHOD(get_LogoURL)(BSTR* v) PURE;
    STDMETHOD(get_LogoIconURL)(BSTR* v) PURE;
    STDMETHOD(get_WatermarkURL)(BSTR* v) PURE;
    STDMETHOD(get_MoreInfoURL)(BSTR* v) PURE;
    STDMETHOD(get_MoreInfoBannerImage)(BSTR* v) PURE;
    STDMETHOD(get_MoreInfoBannerURL)(BSTR* v) PURE;
    STDMETHOD(get_MoreInfoText)(BSTR* v) PURE;
};

struct IPropertyBag : IUnknown {
    // The variant's type on entry requests a conversion, and VT_EMPTY accepts the stored type. The
    // caller clears the value afterwards with VariantClear.
    STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog* log) PURE;
    STDMETHOD(Write)(LPCOLESTR name, VARIANT* value) PURE;
};

struct IAMovieSetup : IUnknown {
    STDMETHOD(Register)() PURE;
    STDMETHOD(Unregister)() PURE;
};

struct IDirectDrawVideo : IUnknown {
    STDMETHOD(GetSwitches)(DWORD* switches) PURE;
    STDMETHOD(SetSwitches)(DWORD switches) PURE;
    STDMETHOD(GetCaps)(void* caps) PURE;
    STDMETHOD(GetEmulatedCaps)(void* caps) PURE;
    STDMETHOD(GetSurfaceDesc)(DDSURFACEDESC* desc) PURE;
    STDMETHOD(GetFourCCCodes)(DWORD* count, DWORD* codes) PURE;
    STDMETHOD(SetDirectDraw)(void* ddraw) PURE;
    STDMETHOD(GetDirectDraw)(void** ddraw) PURE;
    STDMETHOD(GetSurfaceType)(DWORD* type) PURE;
    STDMETHOD(SetDefault)() PURE;
    STDMETHOD(UseScanLine)(LONG use) PURE;
    STDMETHOD(CanUseScanLine)(LONG* use) PURE;
    STDMETHOD(UseOverlayStretch)(LONG use) PURE;
    STDMETHOD(CanUseOverlayStretch)(LONG* use) PURE;
    STDMETHOD(UseWhenFullScreen)(LONG use) PURE;
    STDMETHOD(WillUseFullScreen)(LONG* use) PURE;
};


struct IVMRSurface : IUnknown {
    STDMETHOD(IsSurfaceLocked)() PURE;
    // The pointer is valid only until UnlockSurface, so each successful lock needs its unlock.
    STDMETHOD(LockSurface)(BYTE** surface) PURE;
    STDMETHOD(UnlockSurface)() PURE;
    STDMETHOD(GetSurface)(LPDIRECTDRAWSURFACE7* surface) PURE;
};
}

// ---- layouts that cross a filter boundary ----------------------------------------------
static_assert(sizeof(AM_MEDIA_TYPE) == 72 && offsetof(AM_MEDIA_TYPE, formattype) == 44 &&
              offsetof(AM_MEDIA_TYPE, cbFormat) == 64 && offsetof(AM_MEDIA_TYPE, pbFormat) == 68);
// Four 4-byte members, with no padding.
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 48 && offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16 &&
              offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) == 40);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
              offsetof(VIDEOINFOHEADER, bmiHeader) == 48);
// The union adds 1036 bytes to the 88 before it, making 1124; the 8-byte alignment of
// AvgTimePerFrame rounds this up to 1128.
static_assert(sizeof(VIDEOINFO) == 1128);
static_assert(sizeof(VIDEOINFOHEADER2) == 112 && offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);
static_assert(sizeof(MPEG2VIDEOINFO) == 136);
static_assert(sizeof(WAVEFORMATEX) == 18 && offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(sizeof(DDSURFACEDESC) == 108 && offsetof(DDSURFACEDESC, lPitch) == 16 &&
              offsetof(DDSURFACEDESC, ddpfPixelFormat) == 72);
// 128 characters at 2 bytes are 256, plus two 4-byte members for PIN_INFO and one pointer for
// FILTER_INFO. This also fails on a build whose WCHAR is 4 bytes wide.
static_assert(sizeof(PIN_INFO) == 264 && sizeof(FILTER_INFO) == 260);
