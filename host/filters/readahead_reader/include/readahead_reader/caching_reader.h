// The caching file reader ("Velkor Caching File Reader"): a source filter
// whose one output pin serves IAsyncReader over a chunk cache of the file.
// Every read goes through fixed-size, chunk-aligned cache lines; the first
// chunk is read at Load and stays cached for the filter's life. Queued
// requests are carried out in the thread that collects them.
#pragma once
#include <cstdint>

#include "dshow/baseclasses.h"

// {B737F5E4-7119-4BC7-BBD6-E4F1DE234370}
DSHOW_GUID(CLSID_CachingFileReader, 0xB737F5E4, 0x7119, 0x4BC7, 0xBB, 0xD6, 0xE4, 0xF1, 0xDE, 0x23, 0x43, 0x70)

extern const AMOVIESETUP_FILTER g_CachingReaderSetup;

// A bounded FIFO of {sample, user value} pairs.
class CRequestQueue {
public:
    struct Pair {
        IMediaSample* sample;
        DWORD_PTR user;
    };
    explicit CRequestQueue(LONG capacity);
    ~CRequestQueue();
    // Waits up to `ms` for a free slot (or for `extra`, which ends the wait
    // without a put); TRUE when the pair was put.
    BOOL Put(const Pair& p, DWORD ms, HANDLE extra = nullptr);
    BOOL Get(Pair* p, DWORD ms, HANDLE extra = nullptr);
    LONG Count();

private:
    BOOL Wait(HANDLE sem, HANDLE extra, DWORD ms);
    HANDLE m_free, m_filled, m_full;
    CCritSec m_cs;
    LONG m_capacity, m_count = 0;
    DWORD m_put = 0, m_get = 0;
    Pair* m_ring;
};

class CBasicFileReader {
public:
    explicit CBasicFileReader(LPCWSTR name);
    ~CBasicFileReader();
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }
    // 0 with *got (maybe short), 1 on failure or at or beyond the end.
    int Read(uint64_t offset, DWORD length, DWORD* got, BYTE* buffer);
    uint64_t Size();

private:
    HANDLE m_file;
    uint64_t m_size = 0;
};

struct ChunkCacheLine {
    uint32_t pinned;
    uint32_t fillTime;
    uint64_t start;
    uint64_t end;
    BYTE* buffer;
    uint32_t held;
};

class CChunkCache {
public:
    using Fill = bool (*)(void* ctx, uint64_t offset, DWORD length, DWORD* got, BYTE* buffer);
    CChunkCache(DWORD chunk, DWORD cache, Fill fill, void* ctx);
    ~CChunkCache();
    // Copies [offset, offset + length) into `dst` (or only loads it): TRUE
    // when nothing remained or something was copied.
    BOOL Fetch(uint64_t offset, DWORD length, DWORD* total, BYTE* dst);
    void Pin(uint64_t offset);
    DWORD Lines() const { return m_lines; }
    DWORD ChunkSize() const { return m_chunk; }
    const ChunkCacheLine* Line(DWORD i) const { return i < m_lines ? &m_line[i] : nullptr; }
    // How many chunks were read from the file.
    uint32_t Fills() const { return m_fills; }

private:
    ChunkCacheLine* Victim();
    DWORD m_lines, m_chunk;
    ChunkCacheLine* m_line = nullptr;
    Fill m_fill;
    void* m_ctx;
    uint32_t m_fills = 0;
};

class CCachedReader {
public:
    CCachedReader(CBasicFileReader* reader, DWORD chunk, DWORD cache);
    ~CCachedReader();
    // 0 when the fetch succeeded, 1 when it failed; E_FAIL without a cache.
    HRESULT Read(uint64_t offset, DWORD length, DWORD* got, BYTE* buffer);
    uint64_t Length();
    CChunkCache* Cache() { return m_cache; }

private:
    static bool ReadChunk(void* ctx, uint64_t offset, DWORD length, DWORD* got, BYTE* buffer);
    CChunkCache* m_cache = nullptr;
    CBasicFileReader* m_reader;
};

class CCachingFileReader;

class CCachingReaderPin : public CBaseOutputPin, public IAsyncReader {
public:
    CCachingReaderPin(CCachingFileReader* filter, CCritSec* lock, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    // The downstream pin pulls: no allocator, no thread of ours.
    HRESULT DecideAllocator(IMemInputPin*, IMemAllocator**) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
    HRESULT CompleteConnect(IPin*) override { return S_OK; }
    HRESULT CheckConnect(IPin* pin) override { return CBasePin::CheckConnect(pin); }
    HRESULT BreakConnect() override { return CBasePin::BreakConnect(); }
    HRESULT Active() override { return S_OK; }
    HRESULT Inactive() override { return S_OK; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

    // IAsyncReader
    STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                  IMemAllocator** actual) override;
    STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    void SetTypes(const GUID& major, const GUID& subtype) {
        m_major = major;
        m_subtype = subtype;
    }
    GUID m_major, m_subtype;

private:
    CCachingFileReader* m_pReaderFilter;
    volatile LONG m_flushing = 0;
    uint64_t m_position = 0;
    CRequestQueue m_pending{10}, m_completed{10};
    CAMEvent m_flushEvent{TRUE};
};

class CCachingFileReader : public CBaseFilter, public IFileSourceFilter, public IAMFilterMiscFlags {
public:
    CCachingFileReader(LPUNKNOWN outer, HRESULT* phr);
    ~CCachingFileReader() override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_CachingReaderSetup; }

    STDMETHODIMP Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

    CCachedReader* Cached() { return m_pCached; }
    CBasicFileReader* Basic() { return m_pBasic; }

private:
    CCritSec m_csFilter;
    WCHAR m_name[261] = {};
    CMediaType m_mt;
    CBasicFileReader* m_pBasic = nullptr;
    CCachedReader* m_pCached = nullptr;
    CCachingReaderPin* m_pPin = nullptr;
};

// The media type of a file name's extension under HKEY_CLASSES_ROOT\Media
// Type\Extensions; TRUE when either GUID was read.
BOOL GetGUIDFromFileExtension(LPCWSTR name, GUID* major, GUID* subtype);
