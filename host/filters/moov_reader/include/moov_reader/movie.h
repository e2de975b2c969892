// The movie reader: opens a 3GPP/MP4 file through a byte source, builds its
// box tree on demand, and turns every usable track into a media type,
// decoder configuration bytes and random access to samples by index and by
// time (100-ns units). The large time tables stay in 4096-byte windows.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "dshow/baseclasses.h"

// The byte source the movie reads through (the demultiplexer's input pin).
// `Read` succeeds only with every byte asked for: a read that the end of
// the file cuts short is a failure, and the buffer's contents are then
// undefined.
struct IMovieSource {
    virtual HRESULT Read(LONGLONG offset, DWORD length, void* dst) = 0;
    virtual LONGLONG Length() = 0;
};

// What a movie source reads through an IAsyncReader: its SyncRead, with the
// reader's S_FALSE (fewer bytes than asked, the end of the file) refused
// with a trace as HRESULT_FROM_WIN32(ERROR_HANDLE_EOF).
HRESULT ReadFromReader(IAsyncReader* reader, LONGLONG offset, DWORD length, void* dst);

inline constexpr uint32_t FourCC(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

uint16_t ReadBE16(const uint8_t* p);
uint32_t ReadBE32(const uint8_t* p);
uint64_t ReadBE64(const uint8_t* p);

// Payloads of this size or more are taken from page allocation.
inline constexpr uint32_t kPagePayloadBytes = 0xFFFFF;

class CBox {
public:
    CBox(IMovieSource* src, uint32_t type, uint64_t size, uint32_t header, uint64_t offset);
    // A specialised box made from a generic child: type, size, header and
    // offset, not the children.
    explicit CBox(const CBox& generic);
    virtual ~CBox();
    CBox& operator=(const CBox&) = delete;

    virtual CBox* FindChild(uint32_t type);
    virtual CBox* GetChild(uint32_t index);
    virtual void FreePayload();
    uint32_t ChildCount();

    // Reads version and flags (once); the header then counts 4 more bytes.
    HRESULT ReadFullHeader();
    // Loads the payload (once): S_OK, E_FAIL on a failed read, E_OUTOFMEMORY.
    HRESULT LoadPayload();
    HRESULT ReadPayload(uint64_t offset, uint32_t length, void* dst);

    uint32_t Type() const { return m_type; }
    uint64_t Size() const { return m_size; }
    uint32_t HeaderSize() const { return m_header; }
    uint64_t Offset() const { return m_offset; }
    uint64_t PayloadSize() const { return m_size > m_header ? m_size - m_header : 0; }
    uint8_t Version() const { return m_version; }
    uint32_t Flags() const { return (uint32_t(m_flags[0]) << 16) | (uint32_t(m_flags[1]) << 8) | m_flags[2]; }
    const uint8_t* Payload() const { return m_payload; }
    uint32_t PayloadBytes() const { return m_payloadBytes; }
    IMovieSource* Source() const { return m_src; }

protected:
    IMovieSource* m_src;
    uint32_t m_type;
    uint64_t m_size;
    uint32_t m_header;
    bool m_full = false;
    uint8_t m_version = 0;
    uint8_t m_flags[3] = {0, 0, 0};
    uint64_t m_offset;

private:
    void BuildChildren();
    bool m_childrenBuilt = false;
    std::vector<CBox*> m_children;
    uint8_t* m_payload = nullptr;
    uint32_t m_payloadBytes = 0;
};

class CFileTypeBox : public CBox {
public:
    using CBox::CBox;
    int m_result = 0;   // 2 when valid
};

class CSampleSizeBox : public CBox {
public:
    explicit CSampleSizeBox(const CBox& b) : CBox(b) {}
    HRESULT Parse();
    uint32_t SizeOf(uint32_t index) const;   // 0 past the count
    uint32_t m_constantSize = 0;
    uint32_t m_count = 0;
    const uint8_t* m_table = nullptr;
    uint32_t m_largest = 0;
};

class CChunkOffsetBox : public CBox {
public:
    CChunkOffsetBox(const CBox& b, bool is64) : CBox(b), m_is64(is64) {}
    HRESULT Parse();
    int64_t OffsetOf(uint32_t chunk) const;   // 1-based; -1 outside the table
    bool m_is64;
    uint32_t m_count = 0;
    const uint8_t* m_table = nullptr;
};

class CSampleToChunkBox : public CBox {
public:
    explicit CSampleToChunkBox(const CBox& b) : CBox(b) {}
    // Also checks the entries against the number of chunks.
    HRESULT Parse(uint32_t chunkCount);
    // 1-based chunk of sample `index` and its place inside the chunk.
    void ChunkOf(uint32_t index, uint32_t* chunk, uint32_t* inChunk);
    uint32_t m_count = 0;
    const uint8_t* m_entries = nullptr;
    uint32_t m_entry = 0;
    uint32_t m_chunk = 1;
    int64_t m_inChunk = -1;
    int64_t m_last = -1;

private:
    uint32_t FirstChunk(uint32_t e) const { return ReadBE32(m_entries + 12 * e); }
    uint32_t PerChunk(uint32_t e) const {
        uint32_t n = ReadBE32(m_entries + 12 * e + 4);
        return n ? n : 1;
    }
};

// A table read in 4096-byte windows, forward only.
class CTableBox : public CBox {
public:
    CTableBox(const CBox& b, uint32_t entrySize) : CBox(b), m_entrySize(entrySize) {}
    ~CTableBox() override;
    HRESULT Parse();
    // Entry `e`, or nullptr (past the count, or a failed read).
    const uint8_t* Entry(uint32_t e);
    uint32_t m_count = 0;
    uint32_t m_entrySize;
    uint32_t m_tableOffset = 4;
    static constexpr uint32_t kWindow = 4096;
    uint64_t m_tableBytes = 0;
    uint32_t m_current = 0;
    uint32_t m_windowsLoaded = 0;
    uint32_t m_reads = 0;   // window reads so far

private:
    uint8_t* m_window = nullptr;
    uint32_t m_windowFirst = 0;   // window number held
};

class CCompositionOffsetBox : public CTableBox {
public:
    explicit CCompositionOffsetBox(const CBox& b) : CTableBox(b, 8) {}
    uint32_t OffsetOf(uint32_t index);
    uint32_t m_entryIndex = 0;
    uint32_t m_firstSample = 0;
};

class CTimeToSampleBox : public CTableBox {
public:
    explicit CTimeToSampleBox(const CBox& b) : CTableBox(b, 8) {}
    // Decode time and delta of sample `index` (media ticks); false past the end.
    bool TimeOf(uint32_t index, uint32_t* time, uint32_t* delta);
    // The sample whose run holds decode time `ticks`; 0 past the end.
    uint32_t SampleAt(uint32_t ticks);
    CCompositionOffsetBox* m_ctts = nullptr;
    uint32_t m_entryIndex = 0;
    uint32_t m_firstSample = 0;
    uint32_t m_startTime = 0;

private:
    void Rewind() {
        m_entryIndex = 0;
        m_firstSample = 0;
        m_startTime = 0;
    }
};

class CSyncSampleBox : public CTableBox {
public:
    explicit CSyncSampleBox(const CBox& b) : CTableBox(b, 4) {}
    uint32_t SyncNotAfter(uint32_t index);   // 0 when none
    uint32_t m_lastSync = 0;
    uint32_t m_entryIndex = 0;
    bool m_found = false;
};

// AACFormatInfo as the reader fills it.
struct AacFormatInfo12 {
    uint32_t samplingRate;
    uint16_t streamFormat;
    uint8_t channels;
    uint8_t sbr;
    uint8_t ps;
    uint8_t objectType;
    uint8_t reserved[2];
};
static_assert(sizeof(AacFormatInfo12) == 12);

// Parses an AudioSpecificConfig into `info` (rate, channels, SBR, PS and
// object type); `defaultChannels` stands when the configuration says 0.
void ParseAudioSpecificConfig(const uint8_t* asc, uint32_t bytes, uint32_t defaultChannels, AacFormatInfo12* info);

class CSampleDescriptionBox : public CBox {
public:
    explicit CSampleDescriptionBox(const CBox& b) : CBox(b) {}
    ~CSampleDescriptionBox() override;
    HRESULT Parse(LONGLONG fileLength);
    CMediaType m_mt;
    uint8_t* m_config = nullptr;
    uint32_t m_configBytes = 0;
    uint32_t m_width = 0, m_height = 0;
    BITMAPINFOHEADER* m_bmi = nullptr;
    bool m_startCodes = false;

private:
    HRESULT VideoInfo(CBox* entry, const char* fourcc, const uint8_t* extra, uint32_t extraBytes);
    HRESULT Avc(CBox* entry);
    HRESULT Mpeg4Video(CBox* entry);
    HRESULT Aac(CBox* entry);
};

class CMovie;

class CMovieTrack {
public:
    CMovieTrack(CMovie* movie, IMovieSource* src);
    ~CMovieTrack();
    CMovieTrack(const CMovieTrack&) = delete;
    CMovieTrack& operator=(const CMovieTrack&) = delete;

    // Parses a "trak" box; S_OK also for a track that is not a media track.
    HRESULT Parse(CBox* trak);
    HRESULT ParseEditList(CBox* edts);

    bool IsMedia() const { return m_media; }
    bool IsVideo() const { return m_video; }
    bool IsAudio() const { return m_audio; }
    LONGLONG GetDuration() const;
    uint32_t GetSampleCount() const { return m_stsz ? m_stsz->m_count : 0; }
    uint32_t GetSampleForTime(LONGLONG t);
    uint32_t GetSyncSampleForTime(LONGLONG t);
    uint32_t GetSyncSampleBefore(uint32_t index);
    bool HasSyncTable() const { return m_stss != nullptr; }
    HRESULT GetSampleTime(uint32_t index, LONGLONG* start, LONGLONG* duration);
    HRESULT ReadSample(uint32_t index, BYTE* dst, DWORD capacity, DWORD* read);
    uint32_t LargestSample() const { return m_stsz ? m_stsz->m_largest : 0; }
    HRESULT GetMediaType(CMediaType* mt) const;
    const uint8_t* Config() const { return m_stsd ? m_stsd->m_config : nullptr; }
    uint32_t ConfigBytes() const { return m_stsd ? m_stsd->m_configBytes : 0; }
    // Added to every sample time: the empty edit in front of the media, or
    // minus the media time a one-entry edit list starts the presentation at.
    LONGLONG StartOffset() const { return m_startOffset; }
    uint32_t MediaTimeScale() const { return m_timeScale; }
    CTimeToSampleBox* TimeTable() const { return m_stts.get(); }

private:
    HRESULT ParseTables(CBox* stbl);
    CMovie* m_movie;
    IMovieSource* m_src;
    std::unique_ptr<CSampleSizeBox> m_stsz;
    std::unique_ptr<CSyncSampleBox> m_stss;
    std::unique_ptr<CSampleToChunkBox> m_stsc;
    std::unique_ptr<CTimeToSampleBox> m_stts;
    std::unique_ptr<CCompositionOffsetBox> m_ctts;
    std::unique_ptr<CChunkOffsetBox> m_stco;
    std::unique_ptr<CSampleDescriptionBox> m_stsd;
    uint64_t m_mediaDuration = 0;
    uint32_t m_timeScale = 0;
    bool m_media = false, m_video = false, m_audio = false;
    LONGLONG m_startOffset = 0;
    // A one-entry edit list's media time (media ticks): the track's
    // presentation starts there.
    int64_t m_editMediaTime = 0;
};

class CMovie {
public:
    explicit CMovie(IMovieSource* src);
    ~CMovie();
    CMovie(const CMovie&) = delete;
    CMovie& operator=(const CMovie&) = delete;

    HRESULT Open();
    LONGLONG GetDuration();
    // 0 title, 1 album, 2 author, 3 genre; nullptr when absent.
    const WCHAR* Text(int index) const;
    void SetText(int index, const std::u16string& text);
    uint32_t TimeScale() const { return m_timeScale; }
    const std::vector<CMovieTrack*>& Tracks() const { return m_tracks; }

private:
    IMovieSource* m_src;
    int m_fileType = 0;
    std::vector<CMovieTrack*> m_tracks;
    uint32_t m_timeScale = 1;
    uint64_t m_duration = 0;
    LONGLONG m_cachedDuration = 0;
    WCHAR* m_texts[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Fills the movie's texts from its "udta" box (item list, else the asset
// boxes "titl" and "auth").
HRESULT ReadMovieMetadata(CMovie* movie, CBox* udta);
// The genre name of an item-list genre number (the ID3 list shifted by one).
const char* ItemGenreName(uint32_t n);
// UTF-8 to wide; malformed sequences become U+FFFD.
std::u16string Utf8ToWide(const uint8_t* s, size_t n);

// The media types the reader builds.
DSHOW_GUID(MoovAacSubtype, 0xDDE9B29A, 0xE534, 0x4792, 0xB6, 0x9F, 0x1E, 0x46, 0x94, 0xF2, 0x77, 0xF8)
DSHOW_GUID(MoovAacFormatType, 0x991A89F5, 0xA6D0, 0x4CDC, 0xA5, 0xDD, 0x42, 0x36, 0x4A, 0xFE, 0x14, 0xDF)
DSHOW_GUID(MoovAmrNbSubtype, 0xD1A32254, 0x6671, 0x4EDB, 0x81, 0x81, 0xDC, 0xA3, 0x60, 0xF3, 0x89, 0x02)
DSHOW_GUID(MoovAmrNbFormatType, 0xF13479F7, 0xD516, 0x4D91, 0xBF, 0x39, 0x4D, 0x14, 0x29, 0x13, 0x4F, 0x3C)
DSHOW_GUID(MoovAmrWbSubtype, 0x609A9F1A, 0x77A1, 0x4013, 0x94, 0xB0, 0xEF, 0x4D, 0x40, 0x8A, 0x9C, 0x71)
DSHOW_GUID(MoovAmrWbFormatType, 0x5A6D4D72, 0x6475, 0x490D, 0xBA, 0x34, 0x6D, 0x0E, 0xC4, 0x5B, 0xC4, 0xE0)
inline constexpr GUID MoovMjpgSubtype = FourccGuid(MAKEFOURCC('M', 'J', 'P', 'G'));
inline constexpr GUID MoovH263Subtype = FourccGuid(MAKEFOURCC('H', '2', '6', '3'));
inline constexpr GUID MoovMp4vSubtype = FourccGuid(MAKEFOURCC('m', 'p', '4', 'v'));
