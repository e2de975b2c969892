// The multiplexer's file output: the file itself, the double-buffered
// writer whose write thread puts one 2 MB buffer on the disk while the
// multiplexing thread fills the other, the direct writes and seeks of the
// movie box, and the write statistics.
#include "moov_writer/moov_writer.h"
#include "mux_trace.h"

namespace {
// Process-wide: the figures printed at a stop cover every recording since
// the library was loaded.
DWORD g_writeMs = 0, g_writes = 0;

// Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from 0xFFFFFFF0
// to 0x10 gives 0x20, or 32 ms. The totals change through interlocked calls because the write
// thread and a caller of DirectWrite can get here at the same time.
void Account(DWORD since) {
    InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&g_writeMs), LONG(GetTickCount() - since));
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(&g_writes));
}
}   // namespace

void MuxWriteStatistics(DWORD* totalMs, DWORD* writes) {
    if (totalMs) *totalMs = g_writeMs;
    if (writes) *writes = g_writes;
}

HRESULT CMoovWriterFilter::OpenFile() {
    // An open handle is refused, not replaced, so SetFileName and Run call CloseFile first.
    if (m_hFile != INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    if (!m_pFileName) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    // CREATE_ALWAYS empties an existing file of that name, and share mode 0 keeps other handles
    // off it until CloseFile.
    m_hFile = CreateFileW(m_pFileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Error In File Create !!!!!!! "));
        // HRESULT_FROM_WIN32(0) is S_OK, so a zero error code is replaced to keep the failure
        // visible to the caller.
        return HRESULT_FROM_WIN32(err ? err : ERROR_INVALID_NAME);
    }
    return S_OK;
}

void CMoovWriterFilter::CloseFile() {
    if (m_hFile == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(m_hFile);
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    // With the flag cleared, the next Run opens the file again and calls InsertFTYP on it.
    m_bFileStarted = FALSE;
}

HRESULT CMoovWriterFilter::Seek(LONG distance, DWORD method) {
    if (m_hFile == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    // 0xFFFFFFFF can also be a real position, 4,294,967,295, so only a last error beside it proves
    // a failure.
    if (SetFilePointer(m_hFile, distance, nullptr, method) == 0xFFFFFFFFu && GetLastError() != NO_ERROR)
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

// Writes at the current file position on the calling thread, past the buffers. The write thread
// shares that handle and position, so buffered data that belongs earlier in the file must be
// flushed first, as Stop does before it calls the movie's Close.
HRESULT CMoovWriterFilter::DirectWrite(const BYTE* data, LONG length) {
    if (m_hFile == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    MUX_TRACE((u"Writing %d bytes to file ...\n", length));
    DWORD since = GetTickCount(), done = 0;
    BOOL ok = WriteFile(m_hFile, data, DWORD(length), &done, nullptr);
    Account(since);
    if (!ok || done != DWORD(length)) {
        // A short write is a failure too, and it can leave the last error at zero;
        // ERROR_WRITE_FAULT is then returned.
        DWORD err = GetLastError();
        SendEvent(EC_SINK_WRITE_FAILED, 0, LONG_PTR(static_cast<IBaseFilter*>(this)));
        return HRESULT_FROM_WIN32(err ? err : ERROR_WRITE_FAULT);
    }
    return S_OK;
}

HRESULT CMoovWriterFilter::Write(const BYTE* data, LONG length) {
    if (m_hFile == INVALID_HANDLE_VALUE) return S_OK;
    DWORD since = GetTickCount();
    // The first write of a recording creates the thread and FlushWriteBuffers ends it. If creation
    // fails, the handle stays null and the next call tries again.
    if (!m_hWriteThread) {
        MUX_TRACE((u"Creating File Write Thread.......\n"));
        m_bExitWriteThread = FALSE;
        m_hWriteThread = CreateThread(
            nullptr, 0, [](LPVOID p) -> DWORD { return static_cast<CMoovWriterFilter*>(p)->FileWriteLoop(); }, this,
            0, nullptr);
    }
    MUX_TRACE((u"m_dwBufferIndex = %d\n", m_dwBufferIndex));
    // Both references are bound before the index changes, so after the exchange `current` still
    // names the full buffer.
    std::vector<BYTE>& current = m_dwBufferIndex == 1 ? WriteBuffer1 : WriteBuffer2;
    std::vector<BYTE>& other = m_dwBufferIndex == 1 ? WriteBuffer2 : WriteBuffer1;
    const DWORD next = m_dwBufferIndex == 1 ? 2 : 1;
    if (m_dwBufferIndex == 1)
        MUX_TRACE((u"WriteBuffer1.size() = %d, lData = %d,MAX_WRITE_BUFFERMAX_WRITE_BUFFER=%d \n", int(current.size()),
                   length, int(MAX_WRITE_BUFFER)));
    else
        MUX_TRACE((u"WriteBuffer2.size() = %d, lData = %d,MAX_WRITE_BUFFERMAX_WRITE_BUFFER=%d \n", int(current.size()),
                   length, int(MAX_WRITE_BUFFER)));
    try {
        // With 100 bytes of room left, a piece of 100 is appended and one of 101 starts the
        // exchange. Without a thread nobody would take the full buffer, so it grows past the limit
        // until FlushWriteBuffers writes it.
        if (current.size() + size_t(length) > MAX_WRITE_BUFFER && m_hWriteThread) {
            MUX_TRACE((u"Waiting for m_hFileWriteDoneEvent Event...\n"));
            // The done event means that the other buffer is written and empty. This wait resets
            // it, and the thread sets it again after each buffer.
            WaitForSingleObject(m_hFileWriteDoneEvent, INFINITE);
            // The index must change before the start event is set, because the thread picks the
            // buffer that the index does not name.
            m_dwBufferIndex = next;
            MUX_TRACE((u"Setting m_hFileWriteStartEvent Event...\n"));
            SetEvent(m_hFileWriteStartEvent);   // the thread now writes `current`
            MUX_TRACE((u"Appending to Buffer Index %d...\n", int(next)));
            other.clear();
            other.insert(other.end(), data, data + length);
        } else {
            MUX_TRACE((u"Appending to Buffer Index %d...\n", int(m_dwBufferIndex)));
            current.insert(current.end(), data, data + length);
        }
    } catch (...) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Error In File Write !!\n"));
        SendEvent(EC_SINK_WRITE_FAILED, 0, LONG_PTR(static_cast<IBaseFilter*>(this)));
        return E_OUTOFMEMORY;
    }
    InterlockedExchangeAdd(reinterpret_cast<volatile LONG*>(&g_writeMs), LONG(GetTickCount() - since));
    return S_OK;
}

DWORD CMoovWriterFilter::FileWriteLoop() {
    for (;;) {
        MUX_TRACE((u"FileWriteThreadProc::Waiting for m_hFileWriteStartEvent....\n"));
        WaitForSingleObject(m_hFileWriteStartEvent, INFINITE);
        if (m_bExitWriteThread) break;
        MUX_TRACE((u"FileWriteThreadProc::Starting to Write....\n"));
        std::vector<BYTE>* buffer;
        // Index 2 means that Write is filling WriteBuffer2, so buffer 1 was handed over. The index
        // stays put during the disk write, since Write waits for the done event before it changes
        // it.
        if (m_dwBufferIndex != 2) {
            MUX_TRACE((u"FileWriteThreadProc::Selecting Buffer 2....\n"));
            buffer = &WriteBuffer2;
        } else {
            MUX_TRACE((u"FileWriteThreadProc::Selecting Buffer 1....\n"));
            buffer = &WriteBuffer1;
        }
        MUX_TRACE((u"FileWriteThreadProc::Writing %d bytes from %x....\n", int(buffer->size()),
                   unsigned(uintptr_t(buffer->data()))));
        DWORD since = GetTickCount(), done = 0;
        BOOL ok = buffer->empty() ||
                  (WriteFile(m_hFile, buffer->data(), DWORD(buffer->size()), &done, nullptr) && done == buffer->size());
        Account(since);
        if (ok) {
            MUX_TRACE((u"[%d] FileWriteThreadProc:Writing to File %d bytes took %d msec \r\n", int(GetTickCount()),
                       int(buffer->size()), int(GetTickCount() - since)));
            // Clearing keeps the vector's capacity, so the buffer is filled again without a new
            // allocation.
            buffer->clear();
            MUX_TRACE((u"FileWriteThreadProc: Setting m_hFileWriteDoneEvent \r\n"));
        } else {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Error In File Write !!\n"));
            buffer->clear();   // the data of a failed write is lost
            SendEvent(EC_SINK_WRITE_FAILED, 0, LONG_PTR(static_cast<IBaseFilter*>(this)));
        }
        // Set after a failure as well; otherwise the next exchange in Write, or FlushWriteBuffers,
        // would wait forever.
        SetEvent(m_hFileWriteDoneEvent);
    }
    MUX_TRACE((u"FileWriteThreadProc::Exiting Thread....\n"));
    SetEvent(m_hFileWriteDoneEvent);
    return 0;
}

void CMoovWriterFilter::StopWriteThread() {
    m_bExitWriteThread = TRUE;
    SetEvent(m_hFileWriteStartEvent);
    if (m_hWriteThread) {
        MUX_TRACE((u"Waiting for File Write thread Exit...\n"));
        WaitForSingleObject(m_hWriteThread, INFINITE);
        CloseHandle(m_hWriteThread);
        m_hWriteThread = nullptr;
    }
    // A start that no thread took must not hand the next recording's first
    // buffer to nobody.
    ResetEvent(m_hFileWriteStartEvent);
    // Cleared only after the thread has ended; earlier, the thread could miss the order to exit
    // and go back to waiting.
    m_bExitWriteThread = FALSE;
}

// Keeps the data in order: the buffer already handed to the thread reaches the disk first, then
// the partly filled one is written here on the calling thread. No Write may run meanwhile, so Stop
// calls this only after the multiplexing thread has reported its stop.
void CMoovWriterFilter::FlushWriteBuffers() {
    // Only a live thread gives the done event back: waiting for it without
    // one would take the event the next recording's first exchange needs.
    if (m_hWriteThread) {
        MUX_TRACE((u"Waiting for m_hFileWriteDoneEvent Event...\n"));
        WaitForSingleObject(m_hFileWriteDoneEvent, INFINITE);
    }
    std::vector<BYTE>& rest = m_dwBufferIndex != 1 ? WriteBuffer2 : WriteBuffer1;
    if (m_dwBufferIndex != 1)
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: File Write remaining data of buf 2 of size=%ld \n", long(rest.size())));
    else
        MUX_TRACE((u"MMF_COMP_MOOV_WRITER_FILTER: File Write remaining data of buf1 of size=%ld \n", long(rest.size())));
    if (!rest.empty() && m_hFile != INVALID_HANDLE_VALUE) {
        DWORD since = GetTickCount(), done = 0;
        BOOL ok = WriteFile(m_hFile, rest.data(), DWORD(rest.size()), &done, nullptr) && done == rest.size();
        Account(since);
        if (!ok) SendEvent(EC_SINK_WRITE_FAILED, 0, LONG_PTR(static_cast<IBaseFilter*>(this)));
    }
    rest.clear();
    StopWriteThread();   // its exit gives the done event back
    m_dwBufferIndex = 1;
    WriteBuffer1.clear();
    WriteBuffer2.clear();
}
