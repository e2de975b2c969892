// The AVI file writer: the RIFF headers written at the start and patched at
// the end, chunks appended to two 2 MB buffers that the write thread puts
// on the disk, and the index kept in a temporary file of this recording.
#include <cstdio>
#include <cstring>
#include <new>

#include "riff_writer/avi_sink.h"

namespace {

// Size of each of the two buffers, and so also the limit for a single chunk, since WriteChunk does
// not split one over both.
constexpr DWORD kBufferBytes = 0x200000;

uint32_t FourCC(const char* t) {
    return uint32_t(uint8_t(t[0])) | (uint32_t(uint8_t(t[1])) << 8) | (uint32_t(uint8_t(t[2])) << 16) |
           (uint32_t(uint8_t(t[3])) << 24);
}

// Indexed by the kind argument of WriteChunk, which refuses values outside 0 to 3.
const char* const kKinds[4] = {"db", "dc", "pc", "wb"};

}   // namespace

// Both events reset themselves when a wait succeeds. m_hDone starts signalled because no write is
// pending yet; otherwise the first Exchange would wait for a write that was never started.
AviWriter::AviWriter() {
    m_hStart = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hDone = CreateEventW(nullptr, FALSE, TRUE, nullptr);
}

// The thread must end before the buffers are freed and the file handle is closed, as it uses both.
// The temporary index is deleted here, the recording itself is not.
AviWriter::~AviWriter() {
    EndThread();
    if (m_hStart) CloseHandle(m_hStart);
    if (m_hDone) CloseHandle(m_hDone);
    for (BYTE*& b : m_buffers)
        if (b) VirtualFree(b, 0, MEM_RELEASE), b = nullptr;
    if (m_hIndex != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hIndex);
        DeleteFileW(m_indexName);
    }
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    if (m_hMutex) CloseHandle(m_hMutex);
    delete[] m_pName;
}

// Writes at the current file position. A short write, such as on a full disk, counts as a failure
// too.
bool AviWriter::WriteRaw(const void* data, DWORD n) {
    DWORD done = 0;
    return WriteFile(m_hFile, data, n, &done, nullptr) && done == n;
}
bool AviWriter::Put32(uint32_t v) { return WriteRaw(&v, 4); }
bool AviWriter::PutFourCC(const char* t) { return Put32(FourCC(t)); }

// 0xFFFFFFFF is both the error value and a valid low half of a large position. Clearing the last
// error beforehand lets the test tell the two apart.
int64_t AviWriter::Position() {
    LONG high = 0;
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_hFile, 0, &high, FILE_CURRENT);
    if (low == 0xFFFFFFFFu && GetLastError() != NO_ERROR) return -1;
    return (int64_t(high) << 32) | low;
}

// The offset is split into two halves for the call: 0x100000010 becomes high 1 and low 0x10.
bool AviWriter::SeekTo(int64_t at) {
    LONG high = LONG(at >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(m_hFile, LONG(at & 0xFFFFFFFF), &high, FILE_BEGIN);
    return !(low == 0xFFFFFFFFu && GetLastError() != NO_ERROR);
}

// size = (current position - position of the size field) - 4, written at
// the field; the position is restored.
bool AviWriter::PatchSize(int64_t at) {
    int64_t here = Position();
    if (here < 0) return false;
    uint32_t size = uint32_t(here - at - 4);
    return SeekTo(at) && Put32(size) && SeekTo(here);
}

// Writes the fixed start of the file and leaves the position just after the main header, where the
// first stream's list goes. The size fields are written as 0 and their positions kept for
// PatchSize. On an error the handles stay open, and the caller is expected to call Cleanup.
int AviWriter::Open(LPCWSTR name) {
    size_t n = 0;
    while (name[n]) ++n;
    m_pName = new (std::nothrow) WCHAR[n + 1];
    if (!m_pName) return AVI_NO_MEMORY;
    std::memcpy(m_pName, name, (n + 1) * sizeof(WCHAR));
    m_hFile = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) return AVI_CREATE_FAILED;
    // An unnamed lock: two recordings never share it.
    m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (!m_hMutex) return AVI_HANDLE;
    if (!PutFourCC("RIFF")) return AVI_WRITE_FAILED;
    // Positions are taken just before a size field is written, so they point at the field itself:
    // 4 here, 16 for "hdrl" and 28 for "avih".
    m_riffPos = Position();
    if (!Put32(0) || !PutFourCC("AVI ") || !PutFourCC("LIST")) return AVI_WRITE_FAILED;
    m_hdrlPos = Position();
    if (!Put32(0) || !PutFourCC("hdrl") || !PutFourCC("avih")) return AVI_WRITE_FAILED;
    m_avihPos = Position();
    if (!Put32(0)) return AVI_WRITE_FAILED;
    m_mainPos = Position();
    // A placeholder: Close writes m_main again at m_mainPos once the counts are known. The "avih"
    // size can be patched at once, because the header's length does not change.
    if (!WriteRaw(m_main, sizeof m_main) || !PatchSize(m_avihPos)) return AVI_WRITE_FAILED;
    // The index of this recording, in a file named after this writer.
    char16_t* out = m_indexName;
    char text[64];
    std::snprintf(text, sizeof text, "\\Temp\\aviIndex_%08x.dat", unsigned(uintptr_t(this)));
    for (const char* p = text; *p; ++p) *out++ = char16_t(*p);
    *out = 0;
    m_hIndex = CreateFileW(m_indexName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hIndex == INVALID_HANDLE_VALUE) return AVI_CREATE_FAILED;
    return AVI_OK;
}

// Appends one "strl" list to the header and opens the "movi" list behind it. It must run before
// chunks reach the file, because the second call seeks back and writes over what follows the first
// stream. The stream is stored and number set at the end, so a failed call adds no stream.
int AviWriter::AddStream(const AviStreamInfo& info, bool mpeg4, int* number) {
    const bool video = info.fccType == FourCC("vids");
    if (!video && info.fccType != FourCC("auds")) return AVI_HANDLE;
    if (m_streams.size() >= 2) return AVI_HANDLE;
    WaitForSingleObject(m_hMutex, INFINITE);
    int rc = AVI_WRITE_FAILED;
    // Runs once. Each break skips the remaining steps but still reaches ReleaseMutex.
    do {
        Stream s;
        s.number = int(m_streams.size());
        s.video = video;
        s.mpeg4 = mpeg4;
        // The second stream goes where the "movi" list header was; that
        // header follows again after it.
        if (s.number == 1 && !SeekTo(m_moviListPos)) break;
        int64_t strl, strh, strf;
        if (!PutFourCC("LIST") || (strl = Position()) < 0 || !Put32(0) || !PutFourCC("strl") || !PutFourCC("strh") ||
            (strh = Position()) < 0 || !Put32(0))
            break;
        bool ok = Put32(info.fccType) && Put32(info.fccHandler) && Put32(info.dwFlags) &&
                  WriteRaw(&info.wPriority, 2) && WriteRaw(&info.wLanguage, 2) && Put32(info.dwInitialFrames) &&
                  Put32(info.dwScale) && Put32(info.dwRate) && Put32(info.dwStart);
        // Position of the stream's length field. It holds 0 until Close puts the number of chunks
        // there.
        s.lengthPos = Position();
        ok = ok && s.lengthPos >= 0 && Put32(0) && Put32(info.dwSuggestedBufferSize) && Put32(info.dwQuality) &&
             Put32(info.dwSampleSize) && WriteRaw(&info.rcLeft, 2) && WriteRaw(&info.rcTop, 2) &&
             WriteRaw(&info.rcRight, 2) && WriteRaw(&info.rcBottom, 2) && PatchSize(strh);
        if (!ok || !PutFourCC("strf") || (strf = Position()) < 0 || !Put32(0)) break;
        if (video) {
            ok = WriteRaw(&info.bmi, 40);
        } else {
            const uint16_t zero = 0, extra = info.wave.extraBytes <= sizeof info.wave.extra ? info.wave.extraBytes : 0;
            ok = WriteRaw(&info.wave.formatTag, 2) && WriteRaw(&info.wave.channels, 2) &&
                 Put32(info.wave.samplesPerSec) && Put32(13980) && WriteRaw(&info.wave.blockAlign, 2) &&
                 WriteRaw(&zero, 2) && WriteRaw(&extra, 2) && (extra == 0 || WriteRaw(info.wave.extra, extra));
        }
        // Patched before the pad byte, so the size does not count it: 18 bytes of format and a
        // 5-byte configuration give 23. The "strl" and "hdrl" sizes are patched after the pad and
        // include it.
        if (!ok || !PatchSize(strf)) break;
        // A chunk takes an even number of bytes: an odd format is padded.
        if (!video && (info.wave.extraBytes & 1) && !WriteRaw("", 1)) break;
        // "hdrl" is patched for each stream, so after the second call its size covers both. This
        // has to come before the "movi" list header, which lies outside it.
        if (!PatchSize(strl) || !PatchSize(m_hdrlPos)) break;
        if (video) {
            m_main[8] = uint32_t(info.bmi.biWidth);
            m_main[9] = uint32_t(info.bmi.biHeight);
            // dwScale holds the frame time in 100-ns units.
            m_main[0] = info.dwRate ? uint32_t(uint64_t(info.dwScale) * 1000000 / info.dwRate) : 0;
        }
        m_moviListPos = Position();
        if (m_moviListPos < 0 || !PutFourCC("LIST")) break;
        // Close patches the size here, after the last chunk is in the file.
        m_moviPos = Position();
        if (!Put32(0) || !PutFourCC("movi")) break;
        m_streams.push_back(std::move(s));
        if (number) *number = m_streams.back().number;
        rc = AVI_OK;
    } while (false);
    ReleaseMutex(m_hMutex);
    return rc;
}

uint32_t AviWriter::ChunkCount(int stream) const {
    return stream >= 0 && size_t(stream) < m_streams.size() ? m_streams[size_t(stream)].chunks : 0;
}

// Body of the write thread. Between m_hStart and m_hDone it alone uses m_handed and m_handedCount,
// and the other side must not touch that buffer. The error flag is set before m_hDone, so whoever
// waits for the event sees the result of the write.
DWORD AviWriter::WriteLoop() {
    for (;;) {
        NKDbgPrintfW(u"FileWriteThreadProc::Waiting for m_hFileWriteStartEvent....\n");
        WaitForSingleObject(m_hStart, INFINITE);
        // Tested before writing, so the wake-up sent by EndThread ends the loop and does not write
        // anything.
        if (m_bExit) break;
        NKDbgPrintfW(u"FileWriteThreadProc::Starting to Write....\n");
        NKDbgPrintfW(u"FileWriteThreadProc::Writing %d bytes from %x....\n", int(m_handedCount),
                     unsigned(uintptr_t(m_handed)));
        DWORD since = GetTickCount();
        if (WriteRaw(m_handed, m_handedCount)) {
            NKDbgPrintfW(u"[%d] FileWriteThreadProc:Writing to File %d bytes took %d msec \r\n", int(GetTickCount()),
                         int(m_handedCount), int(GetTickCount() - since));
            m_handedCount = 0;
            m_handed = nullptr;
        } else {
            m_bWriteError = TRUE;
            NKDbgPrintfW(u"MMF_COMP_MOOV_WRITER_FILTER: Error In File Write !!\n");
        }
        NKDbgPrintfW(u"FileWriteThreadProc: Setting m_hFileWriteDoneEvent \r\n");
        SetEvent(m_hDone);
    }
    NKDbgPrintfW(u"FileWriteThreadProc::Exiting Thread....\n");
    SetEvent(m_hDone);
    return 0;
}

// Does nothing when no thread runs, so it may be called repeatedly. A buffer handed over but not
// yet picked up would be lost, because WriteLoop tests m_bExit before it writes.
void AviWriter::EndThread() {
    if (!m_hThread) return;
    m_bExit = TRUE;
    SetEvent(m_hStart);
    NKDbgPrintfW(u"Waiting for File Write thread Exit...\n");
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

// Hands the current buffer to the write thread and switches to the other.
int AviWriter::Exchange() {
    NKDbgPrintfW(u"Waiting for m_hFileWriteDoneEvent Event...\n");
    // The other buffer may still be on its way to the disk. It becomes the current one below, so
    // it has to be free first.
    WaitForSingleObject(m_hDone, INFINITE);
    if (m_bWriteError) return AVI_WRITE_FAILED;
    m_handed = m_buffers[m_current];
    m_handedCount = m_fill;
    m_current ^= 1;
    m_fill = 0;
    NKDbgPrintfW(u"Setting m_hFileWriteStartEvent Event...\n");
    SetEvent(m_hStart);
    return AVI_OK;
}

// Does no bounds check. WriteChunk makes sure beforehand that the header, data and pad byte fit.
bool AviWriter::Append(const void* data, DWORD n) {
    std::memcpy(m_buffers[m_current] + m_fill, data, n);
    m_fill += n;
    return true;
}

// Appends one chunk to the current buffer and its entry to the index file. The disk write happens
// later on the write thread, so an error there shows up in a later call.
int AviWriter::WriteChunk(int stream, const BYTE* data, DWORD length, bool key, int kind) {
    if (stream < 0 || size_t(stream) >= m_streams.size() || kind < 0 || kind > 3) return AVI_HANDLE;
    WaitForSingleObject(m_hMutex, INFINITE);
    int rc = AVI_OK;
    do {
        if (m_bWriteError) {
            rc = AVI_WRITE_FAILED;
            break;
        }
        // Buffers and thread are made with the first chunk, so a writer that records nothing has
        // neither. A buffer obtained by an earlier, failed attempt is kept and used again.
        if (!m_hThread) {
            NKDbgPrintfW(u"Creating File Write Thread.......\n");
            for (BYTE*& b : m_buffers)
                if (!b && !(b = static_cast<BYTE*>(VirtualAlloc(nullptr, kBufferBytes, MEM_COMMIT, PAGE_READWRITE)))) {
                    NKDbgPrintfW(u"OUT OF MEMORY!!!!!!\n");
                    rc = AVI_NO_MEMORY;
                }
            if (rc != AVI_OK) break;
            m_bExit = FALSE;
            m_hThread = CreateThread(
                nullptr, 0, [](LPVOID p) -> DWORD { return static_cast<AviWriter*>(p)->WriteLoop(); }, this, 0,
                nullptr);
            if (!m_hThread) {
                rc = AVI_NO_MEMORY;
                break;
            }
        }
        Stream& s = m_streams[size_t(stream)];
        // An MPEG-4 stream's first buffer is its configuration: it rides in
        // front of the first picture.
        if (s.video && s.mpeg4 && s.first) {
            s.first = false;
            // Copied, because the caller's data need not outlive the call. No chunk or index entry
            // is made yet: 40 held bytes and a picture of 5000 later form one chunk of 5040.
            s.held.assign(data, data + length);
            break;
        }
        s.first = false;
        const DWORD total = DWORD(s.held.size()) + length;
        // 9 is the 8-byte chunk header plus a possible pad byte. Refusing such a chunk here also
        // guarantees that the loop below ends: after one exchange the buffer is empty and the
        // chunk fits.
        if (uint64_t(total) + 9 >= kBufferBytes) {
            NKDbgPrintfW(u"AVI chunk of %d bytes does not fit a write buffer\n", int(total));
            rc = AVI_WRITE_FAILED;
            break;
        }
        while (total + m_fill + 9 >= kBufferBytes)
            if ((rc = Exchange()) != AVI_OK) break;
        if (rc != AVI_OK) break;
        // Index offsets count from the "movi" code itself, so the first chunk, right behind those
        // 4 bytes, is at 4.
        if (m_moviOffset == 0) m_moviOffset = 4;
        char id[8];
        // Two digits of stream number and the kind: stream 0 with kind 1 gives "00dc", stream 1
        // with kind 3 gives "01wb".
        std::snprintf(id, sizeof id, "%.2d%s", s.number, kKinds[kind]);
        NKDbgPrintfW(u"Appending to Buffer %x at %d...\n", unsigned(uintptr_t(m_buffers[m_current])), int(m_fill));
        Append(id, 4);
        Append(&total, 4);
        if (!s.held.empty()) Append(s.held.data(), DWORD(s.held.size()));
        if (length) Append(data, length);
        const BYTE pad = 0;
        if (total & 1) Append(&pad, 1);
        s.held.clear();
        // One 16-byte index entry: chunk id, flags (0x10 marks a key frame), offset and size
        // without the pad byte.
        uint32_t entry[4] = {FourCC(id), key ? 0x10u : 0u, m_moviOffset, total};
        DWORD done = 0;
        SetFilePointer(m_hIndex, 0, nullptr, FILE_END);
        if (!WriteFile(m_hIndex, entry, sizeof entry, &done, nullptr) || done != sizeof entry) {
            rc = AVI_WRITE_FAILED;
            break;
        }
        // Header, data and pad: a chunk of 101 bytes at offset 4 puts the next one at 4 + 8 + 101
        // + 1 = 114.
        m_moviOffset += 8 + total + (total & 1);
        ++s.chunks;
        // Keeps the size of the largest chunk for the main header.
        if (total > m_main[7]) m_main[7] = total;
    } while (false);
    ReleaseMutex(m_hMutex);
    return rc;
}

// Finishes the file in a fixed order: buffered chunks, "movi" size, index, main header, "RIFF"
// size, stream lengths. The file handle is closed on failure as well, but the temporary index may
// then remain for Cleanup or the destructor.
int AviWriter::Close() {
    if (m_hFile == INVALID_HANDLE_VALUE) return AVI_HANDLE;
    WaitForSingleObject(m_hMutex, INFINITE);
    int rc = AVI_WRITE_FAILED;
    do {
        if (m_hThread) {
            NKDbgPrintfW(u"Waiting for m_hFileWriteDoneEvent...\n");
            WaitForSingleObject(m_hDone, INFINITE);
            EndThread();
        }
        if (m_bWriteError) break;
        NKDbgPrintfW(u"AVIWRITER_VK_SaveFile::m_dwWriteBufferSizeToFile = %d\n", int(m_fill));
        if (m_fill) {
            NKDbgPrintfW(u"Writing %d bytes  from %x !!\n", int(m_fill), unsigned(uintptr_t(m_buffers[m_current])));
            // The thread has ended, so this last, partly filled buffer is written directly.
            if (!WriteRaw(m_buffers[m_current], m_fill)) break;
            m_fill = 0;
        }
        if (m_streams.empty()) {
            // No stream: an empty "movi" list still closes the header.
            m_moviListPos = Position();
            if (!PutFourCC("LIST")) break;
            m_moviPos = Position();
            if (!Put32(0) || !PutFourCC("movi")) break;
        }
        // Must happen before "idx1" is written: the size is measured from the current position,
        // and the index is not part of the list.
        if (!PatchSize(m_moviPos)) break;
        DWORD indexBytes = GetFileSize(m_hIndex, nullptr);
        if (indexBytes == 0xFFFFFFFFu || !PutFourCC("idx1") || !Put32(indexBytes)) break;
        SetFilePointer(m_hIndex, 0, nullptr, FILE_BEGIN);
        BYTE chunk[512];
        DWORD got = 0, copied = 0;
        bool ok = true;
        // A read of 0 bytes counts as a failure, so an index file that ends early cannot keep the
        // loop running.
        while (copied < indexBytes && (ok = ReadFile(m_hIndex, chunk, sizeof chunk, &got, nullptr) && got > 0)) {
            if (!(ok = WriteRaw(chunk, got))) break;
            copied += got;
        }
        if (!ok || copied != indexBytes) break;
        m_main[3] = 0x10;   // index present
        CloseHandle(m_hIndex);
        m_hIndex = INVALID_HANDLE_VALUE;
        DeleteFileW(m_indexName);
        for (const Stream& s : m_streams)
            if (s.video) {
                m_main[4] = s.chunks;
                break;
            }
        m_main[6] = uint32_t(m_streams.size());
        const int64_t end = Position();
        // Going back to the end before PatchSize is essential, because it measures up to the
        // current position. From the main header it would store far too small a "RIFF" size.
        if (end < 0 || !SeekTo(m_mainPos) || !WriteRaw(m_main, sizeof m_main) || !SeekTo(end) ||
            !PatchSize(m_riffPos))
            break;
        ok = true;
        for (const Stream& s : m_streams)
            if (!(ok = SeekTo(s.lengthPos) && Put32(s.chunks))) break;
        if (!ok || !SeekTo(end)) break;
        rc = AVI_OK;
    } while (false);
    m_streams.clear();
    ReleaseMutex(m_hMutex);
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
    if (!CloseHandle(m_hFile) && rc == AVI_OK) rc = AVI_HANDLE;
    m_hFile = INVALID_HANDLE_VALUE;
    return rc;
}

// Abandons the recording and deletes both files. The thread is ended before its file handle is
// closed, and each file is closed before DeleteFileW, which fails on a file still open without
// delete sharing. It can also follow a failed Close, since handles already closed are skipped.
void AviWriter::Cleanup() {
    EndThread();
    m_streams.clear();
    if (m_hMutex) CloseHandle(m_hMutex), m_hMutex = nullptr;
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile), m_hFile = INVALID_HANDLE_VALUE;
    if (m_hIndex != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hIndex);
        m_hIndex = INVALID_HANDLE_VALUE;
        DeleteFileW(m_indexName);
    }
    if (m_pName) DeleteFileW(m_pName);
}
