// playback_probe: plays one media file through a DirectShow graph built by
// hand: the splitter or parser by the file's extension, the decoders from
// a fixed table of media types, the streams connected with the capture
// graph builder; prints the graph, runs it, plays an optional command file
// of pause, resume, stop and seek commands, and waits for the end of the
// stream. The "WidgetCheck" window keeps the program alive and closes when
// the playback ends.
#include <cstring>

#include "command_file.h"
#include "dshow/baseclasses.h"
#include "dshow/graph_tools.h"
#include "widget_window.h"

// The debug zone table of Windows CE, whose debug macros look it up under this exact name, so it
// stays outside the unnamed namespace. Bit 0 of the mask switches on the first zone, "Errors".
DBGPARAM dpCurSettings = {u"PLAYBACK_PROBE", {u"Errors"}, 0x1};

namespace {

// ---- identifiers ----------------------------------------------------------------------------
DSHOW_GUID(kDemux3gp, 0x91C9EB5C, 0x7D7B, 0x4E77, 0xB8, 0x9B, 0x6C, 0x09, 0x93, 0xDD, 0x27, 0x9E)
DSHOW_GUID(kAviSplitter, 0x1B544C20, 0xFD0B, 0x11CE, 0x8C, 0x63, 0x00, 0xAA, 0x00, 0x44, 0xB5, 0x1E)
DSHOW_GUID(kVideoParser, 0x9EFDA1ED, 0x9B12, 0x4BAE, 0xA3, 0x4A, 0x6E, 0xA9, 0x42, 0x62, 0x73, 0x20)
DSHOW_GUID(kAmrSource, 0x842235B1, 0xDD10, 0x4F19, 0xA3, 0x02, 0x0D, 0x85, 0x97, 0x29, 0xEF, 0xFD)
DSHOW_GUID(kAacSource, 0xE93D8F02, 0x795F, 0x4950, 0xBE, 0x5C, 0x33, 0x50, 0x4E, 0xE0, 0x16, 0x5E)
DSHOW_GUID(kMp3Source, 0x94E2035A, 0xDD8B, 0x4C7C, 0xB4, 0xBF, 0x73, 0xEB, 0x2F, 0x26, 0x04, 0x1B)
DSHOW_GUID(kWavParser, 0xA5853768, 0x2E13, 0x4E28, 0xB9, 0x2D, 0xBD, 0xE6, 0x21, 0x90, 0x3A, 0x2B)
DSHOW_GUID(kColorConverter, 0xB0A377B8, 0x4EB8, 0x49CE, 0xB0, 0xF4, 0xF6, 0x21, 0x3F, 0x70, 0xBE, 0x67)
DSHOW_GUID(kIcmWrapper, 0xB9D1F322, 0xC401, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
DSHOW_GUID(kAcmWrapper, 0xB9D1F321, 0xC401, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
DSHOW_GUID(kAsfVideoStream, 0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B)
DSHOW_GUID(kAsfAudioStream, 0xF8699E40, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B)

DSHOW_GUID(kMpeg4Decoder, 0xFB7472E6, 0x5BAA, 0x4C12, 0x83, 0x6B, 0xB7, 0x2E, 0x34, 0xCE, 0x76, 0x6D)
DSHOW_GUID(kH263Decoder, 0xE80A155C, 0x0CB4, 0x4BB5, 0xA3, 0xC0, 0xB3, 0xA6, 0xA6, 0x79, 0x39, 0xE7)
DSHOW_GUID(kH264Decoder, 0x6E7B7D21, 0x4439, 0x4AC2, 0x90, 0xCF, 0x7B, 0xE7, 0x45, 0x70, 0x47, 0xB4)
DSHOW_GUID(kMjpegDecoder, 0x7C81A537, 0x9264, 0x40F5, 0xBC, 0x27, 0x83, 0x7D, 0x36, 0x3A, 0x7F, 0x6C)
DSHOW_GUID(kWmvDecoder, 0xA25112BB, 0x7EF2, 0x4C97, 0xB0, 0xC7, 0x0E, 0xE9, 0x33, 0x11, 0x0F, 0x52)
DSHOW_GUID(kWmaDecoder, 0x5BAE8E20, 0xD112, 0x4637, 0xB6, 0x03, 0xB4, 0x84, 0x1F, 0xA7, 0x1D, 0x78)
DSHOW_GUID(kAmrNbDecoder, 0x3525A410, 0x4450, 0x4503, 0xA6, 0x2E, 0xE2, 0x5E, 0x17, 0x4A, 0xA4, 0x38)
DSHOW_GUID(kAmrWbDecoder, 0x8CB2865B, 0x60C3, 0x4DEF, 0xBF, 0x42, 0x4C, 0x96, 0xE8, 0x4B, 0xD0, 0xBA)
DSHOW_GUID(kAacDecoder, 0xEC0F0267, 0xC767, 0x41D0, 0xBE, 0x9D, 0x5F, 0x7A, 0x8E, 0x1A, 0xD0, 0xC8)
DSHOW_GUID(kMpegAudioDecoder, 0x38BE3000, 0xDBF4, 0x11D0, 0x86, 0x0E, 0x00, 0xA0, 0x24, 0xCF, 0xEF, 0x6D)

DSHOW_GUID(kAmrNb, 0xD1A32254, 0x6671, 0x4EDB, 0x81, 0x81, 0xDC, 0xA3, 0x60, 0xF3, 0x89, 0x02)
DSHOW_GUID(kAmrWb, 0x609A9F1A, 0x77A1, 0x4013, 0x94, 0xB0, 0xEF, 0x4D, 0x40, 0x8A, 0x9C, 0x71)
DSHOW_GUID(kAac, 0xDDE9B29A, 0xE534, 0x4792, 0xB6, 0x9F, 0x1E, 0x46, 0x94, 0xF2, 0x77, 0xF8)
DSHOW_GUID(kWmvMajor, 0x18056900, 0xC406, 0x11D0, 0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00)
DSHOW_GUID(kMpeg1AudioPayload, 0xE436EB87, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
DSHOW_GUID(kMpeg1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)

constexpr GUID Fcc(const char (&c)[5]) { return FourccGuid(MAKEFOURCC(c[0], c[1], c[2], c[3])); }

// A pin's media type matches a row when both GUIDs are equal. The decoder is held by pointer to
// one of the class identifiers above, so several rows can share one.
struct DecoderRow {
    GUID major, subtype;
    const GUID* decoder;
};
// The match is exact, so spellings of a code that differ in case, such as "mp4v" and "MP4V", need
// rows of their own. The size 22 is repeated as the loop bound in MatchDecoder; change both
// together, or new rows are not searched.
const DecoderRow kDecoders[22] = {
    {MEDIATYPE_Video, Fcc("mp4v"), &kMpeg4Decoder},
    {MEDIATYPE_Video, Fcc("MP4V"), &kMpeg4Decoder},
    {MEDIATYPE_Video, Fcc("MPG4"), &kMpeg4Decoder},
    {MEDIATYPE_Video, Fcc("mpg4"), &kMpeg4Decoder},
    {MEDIATYPE_Video, Fcc("H263"), &kH263Decoder},
    {MEDIATYPE_Video, Fcc("H264"), &kH264Decoder},
    {MEDIATYPE_Video, Fcc("MJPG"), &kMjpegDecoder},
    {MEDIATYPE_Video, Fcc("WMV3"), &kWmvDecoder},
    {MEDIATYPE_Video, Fcc("WVC1"), &kWmvDecoder},
    {MEDIATYPE_Audio, FourccGuid(0x161), &kWmaDecoder},
    {MEDIATYPE_Audio, FourccGuid(0x163), &kWmaDecoder},
    {MEDIATYPE_Audio, FourccGuid(0x162), &kWmaDecoder},
    {MEDIATYPE_Audio, FourccGuid(0x161), &kWmaDecoder},
    {MEDIATYPE_Audio, kAmrNb, &kAmrNbDecoder},
    {MEDIATYPE_Audio, kAmrWb, &kAmrWbDecoder},
    {MEDIATYPE_Audio, kAac, &kAacDecoder},
    {MEDIATYPE_Audio, FourccGuid(0xFF), &kAacDecoder},
    {kWmvMajor, Fcc("WMV3"), &kWmvDecoder},
    {MEDIATYPE_Audio, FourccGuid(0x50), &kMpegAudioDecoder},
    {MEDIATYPE_Audio, kMpeg1AudioPayload, &kMpegAudioDecoder},
    {MEDIATYPE_Audio, kMpeg1Payload, &kMpegAudioDecoder},
    {MEDIATYPE_Audio, FourccGuid(0x55), &kMpegAudioDecoder},
};

// File types by extension; type 9 (the MP3 source) has a parser but no extension.
struct FileType {
    const WCHAR* ext;
    // This number steers BuildAndRun: it picks the parser row, decides whether the video filters
    // are made (1 to 6) and selects how the streams are connected.
    int type;
};
// Several extensions may share a type. Type 4 has no row in kParsers, because its streams are
// taken straight from the source filter through the wrappers.
const FileType kTypes[] = {
    {u"mp4", 2}, {u"3gp", 2}, {u"m4a", 2}, {u"avi", 1}, {u"wmv", 4}, {u"asf", 4}, {u"m4v", 6}, {u"263", 6},
    {u"264", 6}, {u"rcv", 6}, {u"amr", 7}, {u"awb", 7}, {u"aac", 8}, {u"wav", 10},
};

// Both error texts are used as format strings with the HRESULT as their one argument, so each must
// hold exactly one %x.
struct Parser {
    int type;
    const GUID* clsid;
    const WCHAR* name;
    const WCHAR* create_error;
    const WCHAR* add_error;
};
// Keep one row per type. BuildAndRun goes through the whole table, and a second row for a type
// would overwrite the splitter pointer without releasing the first filter.
const Parser kParsers[] = {
    {1, &kAviSplitter, u"AVI SPLITTER", u"ERROR -Avi Splitter Create instance failed 0x%x\n",
     u"ERROR AVI SPLITTER add failed 0x%x\n"},
    {2, &kDemux3gp, u"3GPP Demux", u"ERROR -3GPP Demux Create instance failed 0x%x\n",
     u"ERROR 3GPP Demux add failed 0x%x\n"},
    {6, &kVideoParser, u"Video Parser", u"ERROR -Video Parser Create instance failed 0x%x\n",
     u"ERROR Video Parser add failed 0x%x\n"},
    {7, &kAmrSource, u"Audio Parser", u"ERROR - Audio Parser Create instance failed 0x%x\n",
     u"ERROR Audio Parser add failed 0x%x\n"},
    {8, &kAacSource, u"Audio Parser", u"ERROR - Audio Parser Create instance failed 0x%x\n",
     u"ERROR Audio Parser add failed 0x%x\n"},
    {9, &kMp3Source, u"Audio Parser", u"ERROR - Audio Parser Create instance failed 0x%x\n",
     u"ERROR Audio Parser add failed 0x%x\n"},
    {10, &kWavParser, u"Audio Parser", u"ERROR - Audio Parser Create instance failed 0x%x\n",
     u"ERROR Audio Parser add failed 0x%x\n"},
};

constexpr int kPathChars = 260;

// ---- program state ---------------------------------------------------------------------------
HWND g_wnd = nullptr;
// Borrowed from WinMain's argument and set before the window exists, because the playback thread,
// started when the window is created, parses it.
WCHAR* g_cmdline = nullptr;
// The number from the command line, 3 when none is given. PlaybackThread writes it to the registry
// for "amr" files.
DWORD g_number = 3;
WCHAR* g_media = nullptr;      // copies made by the playback thread
WCHAR* g_commands = nullptr;   // null: no command file
// This and g_seeking are globals so that CommandThread can reach the graph. BuildAndRun sets them
// and releases them at its end, after it has waited for that thread.
IMediaControl* g_control = nullptr;
IMediaSeeking* g_seeking = nullptr;
// Opened by BuildAndRun, then read, closed and set back to null by CommandThread.
WFILE* g_command_file = nullptr;

// Takes the pointer by reference and clears it, so a null pointer or a second call does no harm.
// The cleanup in BuildAndRun depends on this, since it runs at any stage of the build.
template <typename T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// The command line: a bare media path (all of it), or the media path in
// double quotes, an optional number and an optional command-file path in
// double quotes. One that begins with blanks is read from its first
// double quote.
struct CommandLine {
    WCHAR media[kPathChars + 1] = {};
    WCHAR commands[kPathChars + 1] = {};
    DWORD number = 3;
};
// Stops at n characters, at 260 or at the end of src, whichever comes first. The arrays hold 261,
// so the closing zero fits even after a full copy; longer paths are cut without a message.
void CopyCapped(WCHAR* dst, const WCHAR* src, size_t n) {
    size_t i = 0;
    for (; i < kPathChars && i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
}
// For example, "\a.amr" 5 "\c.txt", with the quotes as written, gives media \a.amr, number 5 and
// commands \c.txt. A null line gives empty paths and the number 3.
CommandLine ParseCommandLine(const WCHAR* s) {
    CommandLine c;
    if (!s) return c;
    // With leading blanks, whatever stands before the first double quote is dropped. If there is
    // no quote, just the blanks are skipped and the rest is taken as a bare path.
    if (*s == u' ') {
        const WCHAR* q = wcschr(s, u'"');
        if (q) s = q;
        else
            while (*s == u' ') ++s;
    }
    // A bare path takes the whole line, including blanks and digits behind it, so a number or a
    // command file can follow only a quoted path.
    if (*s != u'"') {
        CopyCapped(c.media, s, kPathChars);
        return c;
    }
    const WCHAR* start = s + 1;
    const WCHAR* end = wcschr(start, u'"');
    // A missing closing quote is tolerated: the rest of the line becomes the media path and
    // nothing else is read.
    if (!end) {
        CopyCapped(c.media, start, kPathChars);
        return c;
    }
    CopyCapped(c.media, start, size_t(end - start));
    s = end + 1;
    while (*s == u' ') ++s;
    // The number must come next after the blanks. Without a digit here the default of 3 stays.
    if (*s >= u'0' && *s <= u'9') {
        DWORD n = 0;
        while (*s >= u'0' && *s <= u'9') n = n * 10 + DWORD(*s++ - u'0');
        c.number = n;
    }
    // Searches ahead for the quote, so other text between the number and the command file is
    // ignored. If the closing quote is missing, the path runs to the end of the line.
    const WCHAR* q = wcschr(s, u'"');
    if (q) {
        const WCHAR* qe = wcschr(q + 1, u'"');
        CopyCapped(c.commands, q + 1, qe ? size_t(qe - q - 1) : kPathChars);
    }
    return c;
}

// Folds just A to Z, so the result does not depend on the locale.
WCHAR fold_ascii(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c; }

// The file type of an extension, compared without regard to case; 0 when none.
int FileTypeOf(const WCHAR* ext) {
    for (const auto& t : kTypes) {
        size_t i = 0;
        while (t.ext[i] && ext[i] && fold_ascii(t.ext[i]) == fold_ascii(ext[i])) ++i;
        // Both strings must end at the same place, so neither "mp" nor "mp4x" passes for "mp4".
        if (!t.ext[i] && !ext[i]) return t.type;
    }
    return 0;
}

// ---- the graph ---------------------------------------------------------------------------
void DumpGraph(IGraphBuilder* graph) {
    NKDbgPrintfW(u"DumpGraph [%x]", unsigned(uintptr_t(graph)));
    IEnumFilters* ef = nullptr;
    if (FAILED(graph->EnumFilters(&ef))) {
        NKDbgPrintfW(u"EnumFilters failed!");
        return;
    }
    IBaseFilter* f = nullptr;
    // Next returns S_OK only when it delivered the one filter asked for, so S_FALSE at the end
    // stops the loop. The filter comes with a reference, released at the bottom of the loop.
    while (ef->Next(1, &f, nullptr) == S_OK) {
        FILTER_INFO fi{};
        if (FAILED(f->QueryFilterInfo(&fi))) {
            NKDbgPrintfW(u"    Filter [%x]  -- failed QueryFilterInfo", unsigned(uintptr_t(f)));
        } else {
            NKDbgPrintfW(u"    \nFilter [%x]  '%ls'", unsigned(uintptr_t(f)), fi.achName);
            // QueryFilterInfo adds a reference to the graph it returns. Without this release the
            // graph would outlive the cleanup in BuildAndRun.
            if (fi.pGraph) fi.pGraph->Release();
        }
        IEnumPins* ep = nullptr;
        if (FAILED(f->EnumPins(&ep))) {
            NKDbgPrintfW(u"EnumPins failed!");
        } else {
            IPin* p = nullptr;
            while (ep->Next(1, &p, nullptr) == S_OK) {
                PIN_INFO pi{};
                if (FAILED(p->QueryPinInfo(&pi))) {
                    NKDbgPrintfW(u"          Pin [%x]  -- failed QueryPinInfo", unsigned(uintptr_t(p)));
                } else {
                    const WCHAR* dir = pi.dir == PINDIR_INPUT ? u"In" : u"Out";
                    IPin* peer = nullptr;
                    // ConnectedTo fails for an unconnected pin, which is the normal way into the
                    // shorter message below and not an error.
                    if (SUCCEEDED(p->ConnectedTo(&peer))) {
                        AM_MEDIA_TYPE mt{};
                        p->ConnectionMediaType(&mt);
                        NKDbgPrintfW(u"          Pin [%x]  '%ls' [%sput]  Connected to pin [%x]", unsigned(uintptr_t(p)),
                                     pi.achName, dir, unsigned(uintptr_t(peer)));
                        NKDbgPrintfW(u" Major type 0x%x subtype 0x%x\n", unsigned(mt.majortype.Data1),
                                     unsigned(mt.subtype.Data1));
                        // ConnectionMediaType may allocate a format block. The structure itself is
                        // on the stack, so FreeMediaType is right here and DeleteMediaType would
                        // be wrong.
                        FreeMediaType(mt);
                        peer->Release();
                    } else {
                        NKDbgPrintfW(u"          Pin [%x]  '%ls' [%sput]", unsigned(uintptr_t(p)), pi.achName, dir);
                    }
                    // QueryPinInfo adds a reference to the owning filter, as QueryFilterInfo does
                    // for the graph.
                    if (pi.pFilter) pi.pFilter->Release();
                }
                p->Release();
            }
            ep->Release();
        }
        f->Release();
    }
    ef->Release();
}

// Returns a filter with one reference that the caller must release, or null with the reason in
// *hr.
IBaseFilter* Create(const GUID& clsid, HRESULT* hr) {
    IBaseFilter* f = nullptr;
    *hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
    return SUCCEEDED(*hr) ? f : nullptr;
}

// The first decoder-table row that one of the pin's media types matches, or -1.
int MatchDecoder(IPin* pin) {
    IEnumMediaTypes* e = nullptr;
    if (FAILED(pin->EnumMediaTypes(&e))) return -1;
    int row = -1;
    AM_MEDIA_TYPE* mt = nullptr;
    // The row is tested before Next is called, so no further media type is fetched once a match is
    // found and none is left unfreed.
    while (row < 0 && e->Next(1, &mt, nullptr) == S_OK) {
        for (int i = 0; i < 22 && row < 0; ++i)
            if (IsEqualGUID(mt->majortype, kDecoders[i].major) && IsEqualGUID(mt->subtype, kDecoders[i].subtype)) row = i;
        // Next allocates the structure as well as its format block; DeleteMediaType frees both.
        DeleteMediaType(mt);
    }
    e->Release();
    return row;
}

// Whether an output pin of `f` offers a media type of major type `major`.
bool OffersMajor(IBaseFilter* f, const GUID& major) {
    bool found = false;
    IEnumPins* ep = nullptr;
    if (FAILED(f->EnumPins(&ep))) return false;
    IPin* p = nullptr;
    while (!found && ep->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        IEnumMediaTypes* e = nullptr;
        if (d == PINDIR_OUTPUT && SUCCEEDED(p->EnumMediaTypes(&e))) {
            AM_MEDIA_TYPE* mt = nullptr;
            while (!found && e->Next(1, &mt, nullptr) == S_OK) {
                found = IsEqualGUID(mt->majortype, major);
                DeleteMediaType(mt);
            }
            e->Release();
        }
        p->Release();
    }
    ep->Release();
    return found;
}

// Plays the commands one after another. A line holds a command, a delay in seconds and, for seek,
// a target: "seek 5 30" waits 5 seconds and then goes to second 30. The delay counts from the end
// of the previous command. The thread needs g_control, g_seeking and the open g_command_file
// before it starts.
DWORD WINAPI CommandThread(LPVOID) {
    static WCHAR line[kCommandLineChars];
    while (!feof(g_command_file)) {
        int n = ReadCommandLine(g_command_file, line);
        // Skipped lines go back to the feof test, which turns true only after a read has met the
        // end of the file.
        if (SkippedCommandLine(line, n)) continue;
        NKDbgPrintfW(u"buf : %s\n", line);
        // The command word and the delay; words end at a blank or a "-".
        WCHAR word[kCommandLineChars] = {}, delay[kCommandLineChars] = {};
        // The pointer p is shared by the steps below: after the word and the delay are copied it
        // stands just behind the delay, where seek finds its target.
        const WCHAR* p = line;
        int i = 0;
        while (*p && *p != u' ' && *p != u'-') word[i++] = *p++;
        while (*p == u' ' || *p == u'-') ++p;
        i = 0;
        while (*p && *p != u' ' && *p != u'-') delay[i++] = *p++;
        NKDbgPrintfW(u"cmd name : %s\n duration : %s\n", word, delay);
        // A missing delay is an empty string, which wcstol turns into 0, so the command runs at
        // once. The wait comes before the word is examined, so an unknown word still takes its
        // time.
        Sleep(DWORD(wcstol(delay, nullptr, 10)) * 1000);
        if (wcscmp(word, u"pause") == 0) {
            g_control->Pause();
        } else if (wcscmp(word, u"stop") == 0) {
            g_control->Stop();
        } else if (wcscmp(word, u"resume") == 0) {
            g_control->Run();
        } else if (wcscmp(word, u"seek") == 0) {
            while (*p == u' ' || *p == u'-') ++p;
            LONGLONG seconds = wcstol(p, nullptr, 10);
            LONGLONG current = 0, stop = 0;
            // Fetches the stop position to pass along below. The current position read here is
            // replaced by the target.
            g_seeking->GetPositions(&current, &stop);
            // 30 seconds become 300000000 units. In 32 bits the product would overflow from 215
            // seconds on.
            current = seconds * 10000000LL;   // 100-ns units, in 64 bits
            // The start is set as an absolute position, while the flag for the stop position
            // leaves it as it is.
            g_seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
        }
    }
    fclose(g_command_file);
    g_command_file = nullptr;
    return 0;
}

// Builds the graph in a fixed order: source, parser, renderer and converter, the link from the
// source, decoders, streams. It then runs the graph, plays the commands and blocks until the
// stream ends. The caller must have set g_media and g_commands; the type is one from kTypes or
// kParsers.
void BuildAndRun(int type) {
    NKDbgPrintfW(u"PLAYBACK_PROBE: +%S:%u\r\n", __func__, unsigned(__LINE__));
    HRESULT hr = S_OK;
    ICaptureGraphBuilder2* builder = nullptr;
    IGraphBuilder* graph = nullptr;
    IMediaEvent* event = nullptr;
    // All start as null because the cleanup below may run before any of them has been created.
    IBaseFilter *source = nullptr, *splitter = nullptr, *vmr = nullptr, *converter = nullptr, *icm = nullptr,
                *acm = nullptr, *video_decoder = nullptr, *audio_decoder = nullptr;
    bool mjpeg = false;
    const bool video_types = type >= 1 && type <= 6;
    const bool wrappers = type == 4 || type == 5;
    // The common way out once COM is initialized. It captures by reference and so sees the
    // pointers and hr as they are when it is called. Interfaces are released first and COM is
    // closed last, since a Release after CoUninitialize could call into an unloaded library.
    auto done = [&](bool ok) {
        NKDbgPrintfW(u"Freeing All Filters");
        SafeRelease(audio_decoder);
        SafeRelease(video_decoder);
        SafeRelease(acm);
        SafeRelease(icm);
        SafeRelease(converter);
        SafeRelease(vmr);
        SafeRelease(splitter);
        SafeRelease(source);
        SafeRelease(g_seeking);
        SafeRelease(event);
        SafeRelease(g_control);
        SafeRelease(graph);
        SafeRelease(builder);
        CoUninitialize();
        // The name is written out because __func__ inside a lambda would give the name of its call
        // operator.
        NKDbgPrintfW(u"PLAYBACK_PROBE: -%S:%u returned %u:0x%08x\r\n", "BuildAndRun", unsigned(__LINE__), unsigned(ok),
                     unsigned(hr));
    };

    // A failure here returns without done, because CoUninitialize must be paired with a successful
    // initialization.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        NKDbgPrintfW(u"ERROR - Could not initialize COM library \n");
        return;
    }
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                          reinterpret_cast<void**>(&builder));
    if (FAILED(hr)) {
        NKDbgPrintfW(u"ERROR - Could not create the Capture Graph Builder 0x%x\n", unsigned(hr));
        return done(false);
    }
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&graph));
    if (FAILED(hr)) {
        NKDbgPrintfW(u"ERROR - oCould not create the Filter Graph Manager 0x%x\n", unsigned(hr));
        return done(false);
    }
    // These three are further interfaces of the same graph object, each with its own reference, so
    // each is released separately in done.
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g_control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&event));
    graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&g_seeking));
    // The builder must be given this graph before RenderStream is used; otherwise it would work on
    // a graph of its own.
    builder->SetFiltergraph(graph);

    hr = graph->AddSourceFilter(g_media, u"SOURCE", &source);
    if (FAILED(hr)) {
        NKDbgPrintfW(u"Fail to add source filter...\r\n");
        return done(false);
    }

    // A type without a row, such as 4, passes through the loop with splitter still null.
    for (const auto& p : kParsers) {
        if (p.type != type) continue;
        splitter = Create(*p.clsid, &hr);
        if (!splitter) {
            NKDbgPrintfW(p.create_error, unsigned(hr));
            return done(false);
        }
        hr = graph->AddFilter(splitter, p.name);
        if (FAILED(hr)) {
            NKDbgPrintfW(p.add_error, unsigned(hr));
            return done(false);
        }
    }

    // Both filters are created and added before any stream is connected, so that RenderStream can
    // name them as sink or source.
    if (video_types) {
        vmr = Create(CLSID_VideoMixingRenderer, &hr);
        if (!vmr) {
            NKDbgPrintfW(u"ERROR -Video Renderer Create instance failed 0x%x\n", unsigned(hr));
            return done(false);
        }
        converter = Create(kColorConverter, &hr);
        if (!converter) {
            NKDbgPrintfW(u"ERROR -Color Converter Create instance failed 0x%x\n", unsigned(hr));
            return done(false);
        }
        hr = graph->AddFilter(converter, u"VK Color Converter");
        if (FAILED(hr)) {
            NKDbgPrintfW(u"ERROR -Color Converter Add failed 0x%x\n", unsigned(hr));
            return done(false);
        }
        hr = graph->AddFilter(vmr, u"VMR");
        if (FAILED(hr)) {
            NKDbgPrintfW(u"ERROR -Video Renderer Add failed 0x%x\n", unsigned(hr));
            return done(false);
        }
    }
    // The test for the stream comes first in each condition, so a wrapper is created only when the
    // source offers that stream. If creation fails, the pointer stays null and that stream is left
    // out while the other can still play.
    if (wrappers) {
        // The platform's stream wrappers, each at most once, behind the source.
        if (OffersMajor(source, kAsfVideoStream) && (icm = Create(kIcmWrapper, &hr)) != nullptr) {
            graph->AddFilter(icm, u"ICM");
            builder->RenderStream(nullptr, &kAsfVideoStream, source, nullptr, icm);
        }
        if (OffersMajor(source, kAsfAudioStream) && (acm = Create(kAcmWrapper, &hr)) != nullptr) {
            graph->AddFilter(acm, u"ACM");
            builder->RenderStream(nullptr, &kAsfAudioStream, source, nullptr, acm);
        }
    } else if (type != 10) {
        // This must come before the search for decoders: a parser normally knows its output pins
        // and their types only once it is connected to the source.
        hr = builder->RenderStream(nullptr, nullptr, source, nullptr, splitter);
        if (FAILED(hr)) {
            NKDbgPrintfW(u"ERROR -File Source to Demux Connect Fail 0x%x\n", unsigned(hr));
            return done(false);
        }
    }

    // The decoders: the first media type of each output pin that a table row matches.
    IBaseFilter* offering[2] = {splitter, nullptr};
    // With wrappers the pins to search belong to the wrappers and not to a splitter. Either one
    // may be null, which the loop skips.
    if (wrappers) offering[0] = icm, offering[1] = acm;
    for (IBaseFilter* f : offering) {
        IEnumPins* ep = nullptr;
        if (!f || FAILED(f->EnumPins(&ep))) continue;
        IPin* p = nullptr;
        while (ep->Next(1, &p, nullptr) == S_OK) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            int row = d == PINDIR_OUTPUT ? MatchDecoder(p) : -1;
            // Released before the tests below, so that none of the continue statements leaves a
            // reference behind.
            p->Release();
            if (row < 0) continue;
            bool video = IsEqualGUID(kDecoders[row].major, MEDIATYPE_Video);
            IBaseFilter*& slot = video ? video_decoder : audio_decoder;
            // The first matching pin fills the slot; later pins of the same kind, such as a second
            // sound track, are ignored. If Create fails the slot stays null, and a later pin may
            // still fill it.
            if (slot) continue;
            HRESULT h = S_OK;
            slot = Create(*kDecoders[row].decoder, &h);
            if (!slot) continue;
            graph->AddFilter(slot, video ? u"VK Dshow Video Decoder adapter" : u"VK Dshow Audio Decoder adapter");
            // Remembered because type 2 files with this subtype are connected to the renderer
            // without the colour converter.
            if (video && IsEqualGUID(kDecoders[row].subtype, Fcc("MJPG"))) mjpeg = true;
        }
        ep->Release();
    }

    // The streams.
    IBaseFilter* from_video = wrappers ? icm : splitter;
    IBaseFilter* from_audio = wrappers ? acm : splitter;
    if (type == 2 || type == 3) {
        if (video_decoder) {
            if (mjpeg) {
                // Runs from the splitter through the decoder to the renderer in one call.
                hr = builder->RenderStream(nullptr, &MEDIATYPE_Video, splitter, video_decoder, vmr);
                if (FAILED(hr)) NKDbgPrintfW(u"ERROR -Render Stream from decoder to renderer\tFail 0x%x\n", unsigned(hr));
            } else {
                // RenderStream takes one filter between source and sink, so a chain with both
                // decoder and converter needs two calls. The second is made only when the first
                // has succeeded, as the converter would have no input otherwise.
                hr = builder->RenderStream(nullptr, &MEDIATYPE_Video, splitter, video_decoder, converter);
                if (FAILED(hr)) {
                    NKDbgPrintfW(u"ERROR -Render Stream from decoder to colorconverter  Fail 0x%x\n", unsigned(hr));
                } else {
                    hr = builder->RenderStream(nullptr, nullptr, converter, nullptr, vmr);
                    if (FAILED(hr))
                        NKDbgPrintfW(u"ERROR -Render Stream from colorconverter to renderer  Fail 0x%x\n", unsigned(hr));
                }
            }
        }
        // A null sink lets the capture graph builder choose the default audio renderer.
        if (audio_decoder) builder->RenderStream(nullptr, &MEDIATYPE_Audio, splitter, audio_decoder, nullptr);
    } else if (type == 1 || wrappers || type == 6) {
        // The converter is not named here; any filter needed between the decoder and the renderer
        // is left to the graph's own connection logic.
        if (video_decoder) builder->RenderStream(nullptr, &MEDIATYPE_Video, from_video, video_decoder, vmr);
        // Type 6 is left out here, so its files are played without sound.
        if (audio_decoder && type != 6)
            builder->RenderStream(nullptr, &MEDIATYPE_Audio, from_audio, audio_decoder, nullptr);
    } else if (type == 7 || type == 8 || type == 9) {
        if (audio_decoder) builder->RenderStream(nullptr, &MEDIATYPE_Audio, splitter, audio_decoder, nullptr);
    } else if (type == 10) {
        // No decoder is named, so the graph completes the path from the source to the sound output
        // by itself.
        builder->RenderStream(nullptr, &MEDIATYPE_Audio, source, nullptr, nullptr);
    }

    if (vmr) {
        IBasicVideo* bv = nullptr;
        if (SUCCEEDED(vmr->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&bv)))) {
            bv->SetDestinationPosition(0, 0, 860, 480);
            bv->Release();
        }
    }
    // Printed after the streams are connected, so the listing shows the connections and media
    // types actually in use.
    DumpGraph(graph);
    hr = g_control->Run();

    if (g_commands) {
        g_command_file = _wfopen(g_commands, u"r");
        if (!g_command_file) {
            // A command file that cannot be opened does not end the playback; after the message
            // box the file plays on without commands.
            MessageBoxW(nullptr, u"fail to open command.txt  file", u"File Open Error", MB_OK);
        } else {
            HANDLE t = CreateThread(nullptr, 0, CommandThread, nullptr, 0, nullptr);
            // The commands are finished before the wait for the end of the stream begins. This
            // also keeps g_control and g_seeking valid while the thread uses them, since they are
            // released only in done.
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
    }

    LONG code = 0;
    // Blocks this thread until the graph reports completion, an error or an abort. It is not the
    // window's thread, so the window goes on handling messages meanwhile.
    event->WaitForCompletion(INFINITE, &code);
    hr = g_control->Stop();
    if (FAILED(hr)) {
        NKDbgPrintfW(u"ERROR: %S line %d: ", "sdk\\playback_probe\\dshowdecoder_fgt", 943);
        NKDbgPrintfW(u"Filter GraphTest: Error while stopping filter graph \n");
    }
    NKDbgPrintfW(u"Dshow Decoder App Stopped 0x%x\n", unsigned(hr));
    done(SUCCEEDED(hr));
}

// Guards against a second instance, reads the command line, checks the extension, runs the
// playback and finally asks the window to close. It owns the two path copies and the event handle,
// and gives them back on each way out that has created them.
DWORD WINAPI PlaybackThread(LPVOID) {
    HANDLE exit_event = CreateEventW(nullptr, FALSE, FALSE, u"AV Exit");
    if (!exit_event) {
        NKDbgPrintfW(u"DSHOW_AV_DEC_QVD_TEST: create event failed\n");
        return 0;
    }
    // CreateEventW also succeeds when the name exists and reports that only through the last
    // error, so it must be read before another call can change it. A second instance ends its
    // playback here and closes just its own handle.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        NKDbgPrintfW(u"DSHOW_AV_DEC_QVD_TEST: There's another handle to %s!\n", u"AV Exit");
        CloseHandle(exit_event);
        return 0;
    }
    CommandLine c = ParseCommandLine(g_cmdline);
    g_number = c.number;
    // One character more than kPathChars for the closing zero, the same size as the array being
    // copied, so wcscpy cannot run past the end.
    g_media = new WCHAR[kPathChars + 1];
    wcscpy(g_media, c.media);
    // g_commands stays null without a command file, which is how BuildAndRun knows to skip the
    // command thread.
    if (c.commands[0]) {
        g_commands = new WCHAR[kPathChars + 1];
        wcscpy(g_commands, c.commands);
    }
    // The last dot counts: for "a.b.mp4" the extension is "mp4".
    const WCHAR* dot = wcsrchr(g_media, u'.');
    int type = 0;
    if (!dot) {
        NKDbgPrintfW(u"file does not have an extention!!!\n");
    } else if ((type = FileTypeOf(dot + 1)) == 0) {
        NKDbgPrintfW(u"Error: Unsupported file ext\n");
    }
    if (type == 0) {
        delete[] g_media;
        // g_commands may be null here, which delete[] accepts.
        delete[] g_commands;
        g_media = g_commands = nullptr;
        CloseHandle(exit_event);
        return 0;
    }
    // Written before the graph is built so that the values are in place when the filters are
    // created. A line such as "\a.amr" 5 stores SubType 5, and one without a number stores 3. If
    // the key cannot be opened, playback goes on without the values.
    if (wcscmp(dot + 1, u"amr") == 0) {
        HKEY key = nullptr;
        DWORD disp = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velkor\\Multimedia\\AMR", 0, nullptr, 0, 0, nullptr, &key,
                            &disp) == ERROR_SUCCESS) {
            DWORD major = 0, sub = g_number;
            RegSetValueExW(key, u"MajorType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), sizeof major);
            RegSetValueExW(key, u"SubType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sub), sizeof sub);
            RegCloseKey(key);
        }
    }
    BuildAndRun(type);
    // Waits at most 2.5 seconds, or less if the named event is set. The result is not needed, as
    // the program shuts down either way.
    WaitForSingleObject(exit_event, 2500);
    delete[] g_media;
    delete[] g_commands;
    g_media = g_commands = nullptr;
    CloseHandle(exit_event);
    NKDbgPrintfW(u"DSHOW_AV_DEC_QVD_TEST: App exit!!\n");
    NKDbgPrintfW(u"Posting WM_DESTROY");
    // Posted, not sent: the window belongs to another thread, and this one can finish without
    // waiting for it.
    PostMessageW(g_wnd, WM_DESTROY, 0, 0);
    return 0;
}

// The handle is stored before the thread starts, because PlaybackThread posts its last message to
// g_wnd. Closing the thread handle does not stop the thread; it only gives up a handle that is not
// needed.
LRESULT OnCreate(HWND wnd) {
    g_wnd = wnd;
    HANDLE t = CreateThread(nullptr, 0, PlaybackThread, nullptr, 0, nullptr);
    if (t) CloseHandle(t);
    return 0;
}

// Draws nothing, but the pair of calls marks the window as painted. Without it Windows would keep
// sending WM_PAINT.
LRESULT OnPaint(HWND wnd) {
    PAINTSTRUCT ps;
    BeginPaint(wnd, &ps);
    EndPaint(wnd, &ps);
    return 0;
}

// The 20 x 20 square at the window's origin, white and black in turn.
LRESULT OnTimer(HWND wnd) {
    static bool black = false;
    // Flipped before drawing, so the first tick paints black. The flag is static to last from one
    // tick to the next.
    black = !black;
    HDC dc = GetDC(wnd);
    RECT r{0, 0, 20, 20};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(black ? BLACK_BRUSH : WHITE_BRUSH)));
    // A device context from GetDC must be given back after use. The brush is a stock object and
    // needs no deletion.
    ReleaseDC(wnd, dc);
    return 0;
}

} // namespace

// C linkage and default visibility keep the entry point exported under its plain name. The command
// line is stored before RunWidgetWindow, because creating the window starts the thread that reads
// it.
extern "C" __attribute__((visibility("default"))) int WinMain(HINSTANCE inst, HINSTANCE, LPWSTR cmdline, int show) {
    g_cmdline = cmdline;
    WidgetWindowHandlers h;
    h.create = OnCreate;
    h.paint = OnPaint;
    h.timer = OnTimer;
    return RunWidgetWindow(inst, show, h);
}
