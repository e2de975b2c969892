// The movie and track writer: the file type box and the media data header
// at the start, every sample's size, offset, sync flag and time kept in
// block lists while recording, and the movie box with the sample tables at
// the end. Every sample is its own chunk.
#include <cstring>
#include <new>

#include "moov_reader/box_writer.h"
#include "moov_writer/moov_writer.h"
#include "mux_trace.h"
#include "nal_units.h"

namespace {

using mp4w::Bytes;

// Table entries are kept in the file's big-endian order from the moment they are stored, so a full
// block can go to disk as it stands: 0x00000400 becomes the bytes 00 00 04 00.
void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t Load32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads in the host's byte order, so the value is little-endian only on a little-endian machine.
// memcpy lets p be unaligned.
uint32_t LoadLE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A full-box table header: size, type, version and flags, then `extra`
// words (the sample size of "stsz"), then the entry count.
void TableHeader(Bytes& b, const char* type, uint32_t entryBytes, uint32_t count, bool sampleSizeWord) {
    // Size, type, version and flags, and count take 16 bytes, and the extra word makes 20. An
    // "stts" of 3 runs is thus 16 + 8 * 3 = 40 bytes. WriteTrackHeader adds up the same figures
    // beforehand, so both must change together.
    uint32_t head = sampleSizeWord ? 20 : 16;
    mp4w::Put32(b, head + entryBytes * count);
    mp4w::PutType(b, type);
    mp4w::Put32(b, 0);
    // A common sample size of zero tells a reader that every sample has its own entry in the table
    // that follows.
    if (sampleSizeWord) mp4w::Put32(b, 0);
    mp4w::Put32(b, count);
}

constexpr REFERENCE_TIME kUnits = 10000000;
// Spans beyond about 30 hours are taken as that: upstream times are not
// trusted to keep the arithmetic in range.
constexpr int64_t kLongestSpan = int64_t(1) << 40;

// Returns to - from, held within kLongestSpan either way. Time scales stop at 1000000, below 2^20,
// so a span times a scale stays under 2^60 and fits in 64 bits.
int64_t Span(REFERENCE_TIME to, REFERENCE_TIME from) {
    int64_t d = 0;
    // The subtraction can overflow only when the two times have opposite signs, so comparing them
    // still gives the right direction.
    if (__builtin_sub_overflow(to, from, &d)) d = to > from ? kLongestSpan : -kLongestSpan;
    return d > kLongestSpan ? kLongestSpan : d < -kLongestSpan ? -kLongestSpan : d;
}

// 100-ns units in the movie's 90000 ticks.
uint32_t To90k(REFERENCE_TIME t) {
    if (t <= 0) return 0;
    // Whole seconds and the remainder are scaled apart, so that a long time is not multiplied by
    // 90000 in one piece. 15000000 units give 90000 + 5000000 * 90000 / 10000000 = 135000 ticks.
    return uint32_t(t / kUnits * 90000 + t % kUnits * 90000 / kUnits);
}

}   // namespace

// ---- CTableBlockList ----------------------------------------------------------------------

CTableBlockList::~CTableBlockList() {
    for (uint8_t* b : m_blocks) delete[] b;
}

// Adds blocks until n more entries fit. On failure the blocks already added stay and the count is
// unchanged, so the list remains usable. The sums are in 64 bits so that they cannot wrap.
bool CTableBlockList::Reserve(uint32_t n) {
    while (uint64_t(m_blocks.size()) * kEntries < uint64_t(m_count) + n) {
        uint8_t* b = new (std::nothrow) uint8_t[kEntries * 4];
        if (!b) return false;
        try {
            m_blocks.push_back(b);
        } catch (...) {
            // The vector did not take the block, so the destructor would never see it.
            delete[] b;
            return false;
        }
    }
    return true;
}

bool CTableBlockList::Append(uint32_t value) {
    if (!Reserve(1)) return false;
    // The quotient picks the block and the remainder the slot in it. Growing the list moves only
    // block pointers, never stored entries.
    Store32(m_blocks[m_count / kEntries] + 4 * (m_count % kEntries), value);
    ++m_count;
    return true;
}

uint32_t CTableBlockList::Entry(uint32_t i) const {
    return Load32(m_blocks[i / kEntries] + 4 * (i % kEntries));
}

HRESULT CTableBlockList::Write(IMuxFileOutput* out) {
    for (uint32_t k = 0; uint64_t(k) * kEntries < m_count; ++k) {
        // Every block but the last is written whole. With two and a half blocks in use there are
        // three writes, the last of half a block.
        uint32_t entries = m_count - k * kEntries;
        if (entries > kEntries) entries = kEntries;
        HRESULT hr = out->DirectWrite(m_blocks[k], LONG(entries * 4));
        if (FAILED(hr)) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: m_pTrack->m_pMovie->m_pFilter->Write Failed!!!\n"));
            return hr;
        }
        // Both totals grow only after a write has succeeded. Close later puts m_movieBoxSize into
        // the header of the movie box.
        m_pTrack->m_boxBytes += entries * 4;
        m_pTrack->m_pMovie->m_movieBoxSize += entries * 4;
    }
    return S_OK;
}

// ---- CTrackWriter -------------------------------------------------------------------------

CTrackWriter::CTrackWriter(CMovieWriter* movie, const CMediaType* mt, DWORD streamType, uint32_t entryType,
                           uint32_t trackId)
    : m_pMovie(movie), m_entryType(entryType), m_streamType(streamType), m_trackId(trackId) {
    if (streamType == MUX_STREAM_VIDEO) {
        m_timeScale = 90000;
        const BITMAPINFOHEADER* bmi = nullptr;
        DWORD bitRate = 0;
        // The format block is cast only after its type and its length have been checked. If
        // neither form matches, width, height and bit rate get no values from the media type.
        if (mt && IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->pbFormat &&
            mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
            bmi = &vih->bmiHeader;
            bitRate = vih->dwBitRate;
        } else if (mt && (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) ||
                          IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) &&
                   mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
            // FORMAT_MPEG2Video blocks begin with a VIDEOINFOHEADER2, so one cast serves both
            // types.
            auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
            bmi = &vih->bmiHeader;
            bitRate = vih->dwBitRate;
        }
        if (bmi) {
            m_width = uint32_t(bmi->biWidth);
            // A negative height marks a top-down picture; the file needs the plain size, so -240
            // becomes 240.
            m_height = uint32_t(bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight);
        }
        m_maxBitRate = m_avgBitRate = bitRate;
    } else {
        // AMR has fixed rates of 8000 and 16000 Hz. The 48000 is only a starting value for AAC,
        // replaced by TakeAacInfo when a buffer brings a usable rate.
        m_timeScale = entryType == MuxFourCC("samr") ? 8000 : entryType == MuxFourCC("sawb") ? 16000 : 48000;
    }
}

CTrackWriter::~CTrackWriter() { FreeLists(); }

void CTrackWriter::FreeLists() {
    delete m_stts;
    delete m_offsets;
    delete m_sync;
    delete m_sizes;
    // Cleared pointers make a second call harmless, and Add turns samples away while m_sizes is
    // null.
    m_stts = m_offsets = m_sync = m_sizes = nullptr;
}

// Runs for each track at the start of a file, from InsertFTYP. Counters and lists start afresh,
// but parameter sets, decoder configuration and AAC information are left as they were.
HRESULT CTrackWriter::Init() {
    m_sampleCount = 0;
    m_runDelta = m_runCount = 0;
    m_mediaTime = 0;
    m_duration = 0;
    m_lastStart = m_lastStop = 0;
    FreeLists();
    CTableBlockList** lists[4] = {&m_stts, &m_offsets, &m_sync, &m_sizes};
    for (CTableBlockList** l : lists) {
        *l = new (std::nothrow) CTableBlockList(this);
        if (!*l || !(*l)->Reserve(1)) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Memory allocation failed!!!\n"));
            FreeLists();
            return E_FAIL;
        }
    }
    return S_OK;
}

uint32_t CTrackWriter::AacFrameCount() const {
    // The count comes from the incoming block, so it is capped at the number of frame sizes the
    // block has room for.
    uint32_t n = LoadLE32(m_aacInfo + kAacInfoFrameCount);
    return n > kAacInfoMaxFrames ? kAacInfoMaxFrames : n;
}

uint32_t CTrackWriter::AacFrameSize(uint32_t i) const {
    return i < kAacInfoMaxFrames ? LoadLE32(m_aacInfo + kAacInfoFrameSizes + 4 * i) : 0;
}

void CTrackWriter::TakeAacInfo(const BYTE* block, uint32_t bytes) {
    // Clearing first means that a block shorter than kAacInfoBytes leaves zeros behind it, not
    // values from the previous buffer.
    std::memset(m_aacInfo, 0, sizeof m_aacInfo);
    std::memcpy(m_aacInfo, block, bytes < kAacInfoBytes ? bytes : kAacInfoBytes);
    m_haveAacInfo = true;
    // A rate no AAC stream has is not taken as the time scale.
    uint32_t rate = LoadLE32(m_aacInfo + kAacInfoRate);
    if (rate && rate <= 1000000) m_timeScale = rate;
}

HRESULT CTrackWriter::Add(IMediaSample* sample, uint32_t size) {
    if (!m_sizes) return E_UNEXPECTED;
    // The times first: a sample without them is dropped whole, so that the
    // tables, the file position and the media data size stay in step.
    REFERENCE_TIME s = 0, e = 0;
    HRESULT hr = sample->GetTime(&s, &e);
    if (FAILED(hr)) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: pSample->GetTime failed!!!\n"));
        return hr;
    }
    // Chunk offsets are stored in 32 bits. The check comes before anything is recorded, so a
    // refused sample leaves no trace in the tables.
    if (uint64_t(m_pMovie->m_filePosition) + size > 0xFFFFFFFFull) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: file would pass 4 GiB, sample dropped\n"));
        return E_FAIL;
    }
    const bool aac = m_entryType == MuxFourCC("mp4a");
    REFERENCE_TIME span = Span(e, s);
    if (aac) {
        uint32_t n = AacFrameCount();
        // An AAC buffer carries one pair of times for all its access units and Add is called once
        // for each, so each gets an equal share: 1000000 units over 4 frames give 250000.
        if (n) span /= n;
    }
    e = s + span;
    const bool sync = sample->IsSyncPoint() == S_OK;
    // All the room is taken before the first change. The appends below then cannot fail, and the
    // lists cannot end up with different numbers of samples. The time table needs two entries,
    // since a run is a pair.
    if (!m_sizes->Reserve(1) || !m_offsets->Reserve(1) || (sync && !m_sync->Reserve(1)) || !m_stts->Reserve(2)) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Memory allocation failed!!!\n"));
        return E_OUTOFMEMORY;
    }
    const bool first = m_sampleCount == 0;
    ++m_sampleCount;
    m_sizes->Append(size);
    // The offset is where the next byte will land, so the caller must write exactly this sample's
    // bytes next, before any other Add.
    m_offsets->Append(m_pMovie->m_filePosition);
    // Sync entries are sample numbers counted from 1, which is why the count is raised first.
    if (sync) m_sync->Append(m_sampleCount);

    // Timing. An AAC access unit's delta is rounded to the nearest tick of
    // the track's rate (1024 at 44.1 kHz, where truncation would give 1023
    // and drift against the video); video keeps the truncation.
    int64_t delta = aac && span > 0 ? (span * int64_t(m_timeScale) + kUnits / 2) / kUnits
                                    : span * int64_t(m_timeScale) / kUnits;
    if (m_streamType == MUX_STREAM_VIDEO && !first) {
        // The hole between the last video sample's stop and this start is added to this sample's
        // own delta, so media time keeps up with the clock. A hole of 400000 units adds 3600
        // ticks. Overlapping samples give a negative gap, which shortens the delta.
        const int64_t since = Span(s, m_lastStop);
        int64_t gap = since * int64_t(m_timeScale) / kUnits;
        // A hole of one second or more is left out of both the delta and the duration, so a long
        // break in the input does not appear in the track.
        if (gap < int64_t(m_timeScale)) {
            delta += gap;
            span += since;
        }
    }
    if (delta > 0xFFFFFFFFll) delta = 0xFFFFFFFFll;
    if (delta < 0) delta = 0;   // times running backwards
    // Equal deltas are gathered into runs. Deltas 3000, 3000, 3000, 3600 store the pair (3, 3000)
    // and leave a run of one 3600 open. The last run stays open until WriteTrackHeader stores it.
    if (uint32_t(delta) != m_runDelta) {
        if (m_runCount > 0) {
            m_stts->Append(m_runCount);
            m_stts->Append(m_runDelta);
        }
        m_runDelta = uint32_t(delta);
        m_runCount = 1;
    } else {
        ++m_runCount;
    }
    m_duration += span;
    // Two clocks are kept: m_duration in 100-ns units for the movie and track headers, and
    // m_mediaTime in the track's own ticks, equal to the sum of the stored deltas.
    m_mediaTime += uint32_t(delta);
    m_lastStart = s;
    m_lastStop = e;

    m_pMovie->m_filePosition += size;
    m_pMovie->m_mediaDataSize += size;
    // The 32 bytes on top cover what one sample can add to the tables, at most 4 each for size,
    // offset and sync and 8 for a run.
    m_pMovie->m_byteEstimate += size + 32;
    return S_OK;
}

// Returns the bytes left after the parameter sets and puts their offset in rest. Sets ending at
// byte 30 of a 1000-byte buffer give rest 30 and return 970. With a nonzero prefix nothing is
// consumed.
uint32_t CTrackWriter::TakeParameterSets(const BYTE* data, uint32_t length, uint32_t* rest) {
    // The walk runs over the sequence and picture parameter sets at the
    // front of the buffer and ends at the first other unit.
    uint32_t prefix = 0, consumed = 0;
    std::vector<NalSpan> units = SplitAnnexB(data, length, &prefix);
    if (prefix == 0) {
        for (const NalSpan& u : units) {
            // The low five bits of the first byte are the unit type, so 0x67 gives 7 and 0x68
            // gives 8. An empty unit counts as type 0 and ends the walk.
            uint32_t type = u.end > u.payload ? data[u.payload] & 0x1F : 0;
            if (type != 7 && type != 8) break;
            std::vector<uint8_t>& set = type == 7 ? m_sps : m_pps;
            // Only a longer set replaces the one held, so the longest of each kind is what reaches
            // the sample description.
            if (u.end - u.payload > set.size()) {
                try {
                    set.assign(data + u.payload, data + u.end);
                } catch (...) {
                    MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Memory allocation failed!!!\n"));
                }
            }
            consumed = u.end;
        }
    }
    if (rest) *rest = consumed;
    return length - consumed;
}

// Takes the whole buffer as the decoder configuration and returns the bytes left to write as a
// sample. That is 0 on success, so the caller drops the buffer; if memory runs out, it goes on as
// an ordinary sample.
uint32_t CTrackWriter::TakeMpeg4Config(const BYTE* data, uint32_t length) {
    try {
        m_config.assign(data, data + length);
    } catch (...) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Memory allocation failed!!!\n"));
        return length;
    }
    return 0;
}

HRESULT CTrackWriter::WriteSampleDescription(Bytes& b) {
    size_t stsd = mp4w::BeginSampleDescription(b);
    if (m_entryType == MuxFourCC("samr") || m_entryType == MuxFourCC("sawb")) {
        mp4w::AmrSampleEntry(b, m_entryType == MuxFourCC("sawb"));
    } else if (m_entryType == MuxFourCC("mp4a")) {
        uint32_t rate = LoadLE32(m_aacInfo + kAacInfoRate);
        uint32_t type = m_aacInfo[kAacInfoObjectType];
        uint32_t channels = m_aacInfo[kAacInfoChannels];
        // Object types 5 and 29 are the SBR and PS forms of AAC, whose core runs at half the
        // output rate: 44100 is looked up as 22050. A rate without a table index needs the entry
        // that spells it out.
        uint32_t written = (type == 5 || type == 29) ? rate / 2 : rate;
        if (mp4w::AacFrequencyIndex(written) < 0) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Error not valid index or index reserved!\n"));
            mp4w::AacSampleEntryExplicitRate(b, rate, channels, type, m_trackId);
        } else {
            mp4w::AacSampleEntry(b, rate, channels, type, m_trackId);
        }
    } else if (m_entryType == MuxFourCC("avc1")) {
        // An "avc1" entry cannot be built without a sequence parameter set, so the track fails
        // here before any of its bytes are written.
        if (m_sps.empty() ||
            !mp4w::AvcSampleEntry(b, m_width, m_height, m_sps.data(), uint32_t(m_sps.size()), m_pps.data(),
                                  uint32_t(m_pps.size())))
            return E_FAIL;
    } else if (m_entryType == MuxFourCC("mp4v")) {
        const uint8_t* dsi = m_config.empty() ? nullptr : m_config.data();
        uint32_t n = uint32_t(m_config.size());
        bool ok = n <= 232 ? mp4w::Mpeg4SampleEntry(b, m_width, m_height, dsi, n, m_maxBitRate, m_trackId)
                           : mp4w::Mpeg4SampleEntryLongConfig(b, m_width, m_height, dsi, n, m_maxBitRate, m_trackId);
        if (!ok) return E_FAIL;
    } else if (m_entryType == MuxFourCC("s263")) {
        mp4w::H263SampleEntry(b, m_width, m_height);
    } else if (m_entryType == MuxFourCC("mjpg")) {
        mp4w::MjpegSampleEntry(b, m_width, m_height);
    } else {
        return E_FAIL;
    }
    mp4w::EndBox(b, stsd);
    return S_OK;
}

HRESULT CTrackWriter::WriteTrackHeader(IMuxFileOutput* out) {
    // A track without samples gets no box at all, and that is not an error.
    if (m_sampleCount == 0 || !m_sizes) return S_OK;
    if (m_runCount > 0) {
        if (!m_stts->Append(m_runCount) || !m_stts->Append(m_runDelta)) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: Memory allocation failed!!!\n"));
            return E_OUTOFMEMORY;
        }
        // The open run is now in the table; zeroing the count keeps a second call from storing it
        // again.
        m_runCount = 0;
    }
    const bool audio = IsAudio();
    Bytes b;
    size_t trak = mp4w::BeginBox(b, "trak");
    mp4w::TrackHeaderBox(b, m_trackId, To90k(m_duration), audio, m_width, m_height);
    size_t mdia = mp4w::BeginBox(b, "mdia");
    mp4w::MediaHeaderBox(b, m_timeScale, m_mediaTime);
    mp4w::HandlerBox(b, audio);
    size_t minf = mp4w::BeginBox(b, "minf");
    mp4w::DataInformationBox(b);
    if (audio)
        mp4w::SoundMediaHeaderBox(b);
    else
        mp4w::VideoMediaHeaderBox(b);
    size_t stbl = mp4w::BeginBox(b, "stbl");
    if (FAILED(WriteSampleDescription(b))) {
        if (audio)
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: WriteTrackMediaSoundSampleDescriptionBox Failed!!!\n"));
        else
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: WriteTrackMediaVideoSampleDescriptionBox Failed!!!\n"));
        return E_FAIL;
    }
    const uint32_t n = m_sampleCount, runs = m_stts->Count() / 2, syncs = m_sync->Count();
    // Without an "stss" box a reader takes every sample as a sync point, which suits audio.
    const bool stss = !audio && syncs > 0;
    // Must match the bytes written below exactly. For video with 2 runs, 100 samples and 10 sync
    // points it is 32 + 420 + 28 + 416 + 56 = 952. The 28 is the single-entry "stsc" box.
    const uint32_t tables = (16 + 8 * runs) + (20 + 4 * n) + 28 + (16 + 4 * n) + (stss ? 16 + 4 * syncs : 0);
    // The containers' sizes are known before their tables are written.
    for (size_t at : {trak, mdia, minf, stbl}) mp4w::Patch32(b, at, uint32_t(b.size() - at) + tables);

    // Writes a finished piece and counts it towards the track and the movie box only if the write
    // succeeded.
    auto direct = [&](const Bytes& bytes, const char16_t* failure) -> HRESULT {
        HRESULT hr = out->DirectWrite(bytes.data(), LONG(bytes.size()));
        if (FAILED(hr)) {
            MUX_ERR((u"%s", failure));
            return hr;
        }
        m_boxBytes += uint32_t(bytes.size());
        m_pMovie->m_movieBoxSize += uint32_t(bytes.size());
        return S_OK;
    };
    auto table = [&](const char* type, uint32_t entryBytes, uint32_t count, bool sizeWord, CTableBlockList* list,
                     const char16_t* failure) -> HRESULT {
        Bytes h;
        TableHeader(h, type, entryBytes, count, sizeWord);
        HRESULT hr = direct(h, failure);
        if (SUCCEEDED(hr) && FAILED(hr = list->Write(out))) MUX_ERR((u"%s", failure));
        return hr;
    };
    m_boxBytes = 0;
    HRESULT hr = direct(b, u"MMF_COMP_MOOV_WRITER_FILTER: m_pFilter->Write Failed!!!\n");
    if (FAILED(hr)) return hr;
    hr = table("stts", 8, runs, false, m_stts, u"MMF_COMP_MOOV_WRITER_FILTER: WriteTrackMediaTimetoSampleBox Failed!!!\n");
    if (FAILED(hr)) return hr;
    hr = table("stsz", 4, n, true, m_sizes, u"MMF_COMP_MOOV_WRITER_FILTER: WriteTrackMediaSampleSizeBox Failed!!!\n");
    if (FAILED(hr)) return hr;
    Bytes stsc;
    mp4w::SampleToChunkBox(stsc);
    hr = direct(stsc, u"MMF_COMP_MOOV_WRITER_FILTER: m_pFilter->Write Failed!!!\n");
    if (FAILED(hr)) return hr;
    hr = table("stco", 4, n, false, m_offsets,
               u"MMF_COMP_MOOV_WRITER_FILTER: MPEG4FC_VK_VideoChunkOffsetAtom Failed!!!\n");
    if (FAILED(hr)) return hr;
    if (stss)
        hr = table("stss", 4, syncs, false, m_sync,
                   u"MMF_COMP_MOOV_WRITER_FILTER: WriteTrackMediaSampleSyncBox Failed!!!\n");
    return hr;
}

// ---- CMovieWriter -------------------------------------------------------------------------

CMovieWriter::~CMovieWriter() { DestroyTracks(); }

void CMovieWriter::DestroyTracks() {
    for (CTrackWriter* t : m_tracks) delete t;
    m_tracks.clear();
}

CTrackWriter* CMovieWriter::AddTrack(const CMediaType* mt, DWORD streamType, uint32_t entryType) {
    // Track numbers start at 1, since zero is not a valid track ID. m_tracks owns the track; the
    // caller's pointer is good only until DestroyTracks.
    auto* t = new (std::nothrow) CTrackWriter(this, mt, streamType, entryType, uint32_t(m_tracks.size() + 1));
    if (!t) return nullptr;
    try {
        m_tracks.push_back(t);
    } catch (...) {
        delete t;
        return nullptr;
    }
    return t;
}

HRESULT CMovieWriter::InsertFTYP() {
    m_filePosition = m_byteEstimate = m_mediaDataSize = 0;
    for (CTrackWriter* t : m_tracks) {
        HRESULT hr = t->Init();
        if (FAILED(hr)) {
            MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: pTrack->Init Failed!!!\n"));
            return hr;
        }
    }
    Bytes b;
    mp4w::FileTypeBox(b);
    HRESULT hr = m_pFilter->Write(b.data(), LONG(b.size()));
    if (SUCCEEDED(hr)) {
        // The media data box starts right after the file type box, which must therefore be 28
        // bytes long; Close seeks to this same position to fill in the size.
        m_filePosition = 28;
        b.clear();
        mp4w::MediaDataHeader(b);
        hr = m_pFilter->Write(b.data(), LONG(b.size()));
    }
    if (FAILED(hr)) {
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: m_pFilter->Write Failed!!!\n"));
        return hr;
    }
    m_filePosition = m_byteEstimate = 36;
    // A box size includes its own 8-byte header, so the media data size starts at 8, while the
    // position is 28 + 8 = 36.
    m_mediaDataSize = 8;
    return S_OK;
}

HRESULT CMovieWriter::Close() {
    m_duration = 0;
    for (CTrackWriter* t : m_tracks) {
        uint32_t d = To90k(t->m_duration);
        // The movie lasts as long as its longest track.
        if (d > m_duration) m_duration = d;
    }
    auto seek = [&](LONG at, DWORD how) {
        if (SUCCEEDED(m_pFilter->Seek(at, how))) return true;
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: file seek failed!!!!\n"));
        return false;
    };
    auto write = [&](const Bytes& b) {
        if (SUCCEEDED(m_pFilter->DirectWrite(b.data(), LONG(b.size())))) return true;
        MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: m_pFilter->Write Failed!!!\n"));
        return false;
    };
    do {
        Bytes size;
        mp4w::Put32(size, m_mediaDataSize);
        // The media data size is known only now. With 1000 bytes of samples it is 1008, and the
        // movie box then begins at 28 + 1008 = 1036, the end of the file.
        if (!seek(28, FILE_BEGIN) || !write(size) || !seek(0, FILE_END)) break;
        Bytes head;
        mp4w::BeginBox(head, "moov");
        mp4w::MovieHeaderBox(head, m_duration, uint32_t(m_tracks.size()));
        if (!write(head)) break;
        // The count starts with the bytes already written; each track adds its own as it writes.
        // The total is known only after the last track, so the size field is filled in afterwards.
        m_movieBoxSize = uint32_t(head.size());
        bool ok = true;
        for (CTrackWriter* t : m_tracks)
            if (FAILED(t->WriteTrackHeader(m_pFilter))) {
                MUX_ERR((u"MMF_COMP_MOOV_WRITER_FILTER: pTrack->WriteTrackHeader failed!!!!\n"));
                ok = false;
                break;
            }
        if (!ok) break;
        Bytes moov;
        mp4w::Put32(moov, m_movieBoxSize);
        if (!seek(LONG(28 + m_mediaDataSize), FILE_BEGIN) || !write(moov) || !seek(0, FILE_END)) break;
    } while (false);
    // Reached after a failed step as well, through the breaks above. Pointers handed out by
    // AddTrack are dead from here on.
    DestroyTracks();
    return S_OK;
}
