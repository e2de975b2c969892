// The AVI sink ("riff_writer.dll"): a sink filter with two input pins that
// records one audio stream (AAC) and one video stream (MPEG-4 part 2 or
// Motion JPEG, the latter as {tiled address, offset} descriptors of 1-D
// tiled memory) into an AVI file. The AVI writer appends chunks to a pair
// of 2 MB buffers that its write thread puts on the disk, keeps the index
// entries in a temporary file of its own, and at the end copies the index
// into the file and patches every size and count.
#pragma once
#include <cstdint>
#include <vector>

#include "dshow/baseclasses.h"
#include "filters/tiled_memory.h"

#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif

DSHOW_GUID(CLSID_AVISinkFilter, 0xEB501DEE, 0x9922, 0x4DED, 0xBE, 0x3C, 0x3B, 0xAE, 0xAE, 0x9F, 0xA1, 0x59)

// Writer result codes.
enum : int {
    AVI_OK = 0,
    AVI_NO_MEMORY = 101,
    AVI_WRITE_FAILED = 102,
    AVI_CREATE_FAILED = 103,
    AVI_SEEK_FAILED = 104,
    AVI_HANDLE = 105,
};

// Chunk kinds: "db", "dc", "pc", "wb".
enum : int { AVI_CHUNK_DB = 0, AVI_CHUNK_DC = 1, AVI_CHUNK_PC = 2, AVI_CHUNK_WB = 3 };

struct AviStreamInfo {
    uint32_t fccType, fccHandler, dwFlags;
    uint16_t wPriority, wLanguage;
    uint32_t dwInitialFrames, dwScale, dwRate, dwStart, dwLength, dwSuggestedBufferSize, dwQuality, dwSampleSize;
    int16_t rcLeft, rcTop, rcRight, rcBottom;
    BITMAPINFOHEADER bmi;   // video
    struct {
        uint16_t formatTag, channels;
        uint32_t samplesPerSec;
        uint16_t blockAlign;
        uint16_t extraBytes;   // the decoder configuration after the wave format (cbSize)
        uint8_t extra[8];      // AAC: the AudioSpecificConfig
    } wave;                 // audio
};

// The stream information of a connection type; false for any other type.
bool BuildAviStreamInfo(const CMediaType* mt, AviStreamInfo* info);
// The AudioSpecificConfig of an AAC stream (2 bytes, 5 when the rate has
// no index of its own); returns its length, 0 when it does not fit.
uint32_t AacAudioSpecificConfig(uint32_t objectType, uint32_t rate, uint32_t channels, uint8_t* out, uint32_t room);

class AviWriter {
public:
    AviWriter();
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    int Open(LPCWSTR name);
    // Returns the stream number (0 or 1) in *number.
    int AddStream(const AviStreamInfo& info, bool mpeg4, int* number);
    int WriteChunk(int stream, const BYTE* data, DWORD length, bool key, int kind);
    int Close();
    // After a failure: frees the streams, closes everything and deletes the file.
    void Cleanup();
    // The temporary index file of this recording.
    const WCHAR* IndexName() const { return m_indexName; }
    uint32_t ChunkCount(int stream) const;

private:
    struct Stream {
        int number;
        uint32_t chunks = 0;
        int64_t lengthPos = 0;
        bool video = false, mpeg4 = false;
        bool first = true;
        std::vector<BYTE> held;
    };
    bool WriteRaw(const void* data, DWORD n);
    bool Put32(uint32_t v);
    bool PutFourCC(const char* t);
    int64_t Position();
    bool SeekTo(int64_t at);
    bool PatchSize(int64_t at);
    bool Append(const void* data, DWORD n);
    int Exchange();
    DWORD WriteLoop();
    void EndThread();

    HANDLE m_hFile = INVALID_HANDLE_VALUE, m_hIndex = INVALID_HANDLE_VALUE;
    WCHAR* m_pName = nullptr;
    WCHAR m_indexName[64] = {};
    HANDLE m_hMutex = nullptr;
    uint32_t m_main[14] = {};   // the main header, 56 bytes
    std::vector<Stream> m_streams;
    int64_t m_riffPos = 0, m_hdrlPos = 0, m_avihPos = 0, m_moviListPos = 0, m_moviPos = 0, m_mainPos = 0;
    uint32_t m_moviOffset = 0;
    BYTE* m_buffers[2] = {};
    int m_current = 0;
    DWORD m_fill = 0;
    BYTE* m_handed = nullptr;
    DWORD m_handedCount = 0;
    HANDLE m_hStart = nullptr, m_hDone = nullptr, m_hThread = nullptr;
    volatile BOOL m_bExit = FALSE, m_bWriteError = FALSE;
};

class CAVISinkFilter;

class CAVISinkInputPin : public CBaseInputPin {
public:
    CAVISinkInputPin(CAVISinkFilter* filter, CCritSec* lock, HRESULT* phr, int number);
    ~CAVISinkInputPin() override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    // Adds this pin's stream to the writer (once per writer).
    void AddStreamTo(AviWriter* writer);
    void Detach() {
        m_pWriter = nullptr;
        m_stream = -1;
    }
    void ClearFlushing() { m_bFlushing = FALSE; }
    HRESULT Active() override {
        m_bEOS = false;
        return CBaseInputPin::Active();
    }
    bool EndOfStreamSeen() const { return m_bEOS; }

private:
    CAVISinkFilter* m_pSink;
    int m_number;
    AviWriter* m_pWriter = nullptr;
    int m_stream = -1;
    bool m_video = false, m_mjpg = false;
    TiledMemoryClient* m_pTiled = nullptr;
    volatile bool m_bEOS = false;
};

class CAVISinkFilter : public CBaseFilter, public IFileSinkFilter2 {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CAVISinkFilter(LPUNKNOWN outer, HRESULT* phr);
    ~CAVISinkFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override { return n >= 0 && n < 2 ? m_pins[n] : nullptr; }
    STDMETHODIMP Stop() override;
    const AMOVIESETUP_FILTER* GetSetupData() override;

    STDMETHODIMP SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP SetMode(DWORD) override { return S_OK; }
    STDMETHODIMP GetMode(DWORD*) override { return S_OK; }

    AviWriter* Writer() const { return m_pWriter; }
    CCritSec m_filterLock, m_receiveLock;

private:
    CAVISinkInputPin* m_pins[2] = {};
    WCHAR* m_pFileName = nullptr;
    AviWriter* m_pWriter = nullptr;
};

extern const AMOVIESETUP_FILTER g_AviSinkSetup;
