// The movie and its tracks: opening the file, the track tables, times and
// sample reads.
#include <cstring>
#include <new>

#include "moov_reader/movie.h"

// Opens a movie by walking its top-level boxes, builds a track object for each usable "trak" box,
// and then answers time and sample requests from the tables those tracks hold. CMovie::Open has to
// read the movie's time scale before it parses tracks, because their edit lists divide by it.
// Times handed out are in 100 ns units, worked out from ticks and a time scale. ReadSample
// combines the size, chunk and offset tables to find a sample's bytes. The movie owns its tracks
// and texts and frees them in its destructor.
#define PARSER_ERROR(text) ERRORMSG(1, (u"ERROR[Parser] " text u"\r\n"))

HRESULT ReadFromReader(IAsyncReader* reader, LONGLONG offset, DWORD length, void* dst) {
    // SyncRead takes a signed LONG, so a larger length would turn negative.
    if (length > 0x7FFFFFFFu) return E_INVALIDARG;
    const HRESULT hr = reader->SyncRead(offset, LONG(length), static_cast<BYTE*>(dst));
    // S_FALSE is a success code, so a short read would pass a FAILED test; it is turned into a
    // real error here.
    if (hr == S_FALSE) {
        PARSER_ERROR(u"Read past the end of the file.");
        return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
    }
    return hr;
}

// ---- tracks ------------------------------------------------------------------------------
CMovieTrack::CMovieTrack(CMovie* movie, IMovieSource* src) : m_movie(movie), m_src(src) {}
CMovieTrack::~CMovieTrack() = default;

// Handles two shapes of list, one edit or an empty edit followed by media from time 0; other lists
// leave the track without an offset.
HRESULT CMovieTrack::ParseEditList(CBox* edts) {
    m_startOffset = 0;
    CBox* elst = edts->FindChild(FourCC("elst"));
    if (!elst) return S_OK;
    if (FAILED(elst->ReadFullHeader()) || FAILED(elst->LoadPayload()) || elst->PayloadBytes() < 4) {
        PARSER_ERROR(u"Read Edit List Box into buffer failed.");
        return E_FAIL;
    }
    const uint8_t* p = elst->Payload();
    uint32_t count = ReadBE32(p);
    // An entry is duration, media time and rate: 4 + 4 + 4 bytes in version 0, 8 + 8 + 4 in
    // version 1.
    uint32_t entry = elst->Version() == 0 ? 12 : elst->Version() == 1 ? 20 : 0;
    if (entry == 0) {
        PARSER_ERROR(u"Unrecognized version in Edit List box.");
        elst->FreePayload();
        return E_FAIL;
    }
    m_editMediaTime = 0;
    // One edit from media time T: the presentation starts at T, and the
    // samples before it are decoded but not presented (an encoder's
    // priming). Applied once the media's time scale is known.
    if (count == 1 && elst->PayloadBytes() >= 4 + uint64_t(entry)) {
        const uint8_t* e0 = p + 4;
        // The 32-bit value is sign-extended, so the -1 of an empty edit stays negative and fails
        // the test below.
        const int64_t time0 = entry == 12 ? int64_t(int32_t(ReadBE32(e0 + 4))) : int64_t(ReadBE64(e0 + 8));
        if (time0 > 0) m_editMediaTime = time0;
    }
    // {empty edit, media from time 0} gives a start offset.
    if (count == 2 && elst->PayloadBytes() >= 4 + 2 * uint64_t(entry)) {
        const uint8_t* e0 = p + 4;
        const uint8_t* e1 = e0 + entry;
        int64_t time0, time1;
        uint64_t duration0;
        if (entry == 12) {
            duration0 = ReadBE32(e0);
            time0 = int32_t(ReadBE32(e0 + 4));
            time1 = int32_t(ReadBE32(e1 + 4));
        } else {
            duration0 = ReadBE64(e0);
            time0 = int64_t(ReadBE64(e0 + 8));
            time1 = int64_t(ReadBE64(e1 + 8));
        }
        // An edit's duration counts in the movie's time scale, not the track's, so it can be
        // converted before the media header is read. With 1000 ticks a second, a duration of 500
        // gives 5000000, half a second.
        if (time0 == -1 && time1 == 0 && m_movie->TimeScale())
            m_startOffset = LONGLONG(duration0 * 10000000ull / m_movie->TimeScale());
    }
    elst->FreePayload();
    return S_OK;
}

// S_OK does not by itself mean the track can be played: a disabled track, or one that is neither
// video nor sound, also returns it early. m_media is set only at the end, and Open checks for it
// through IsMedia.
HRESULT CMovieTrack::Parse(CBox* trak) {
    CBox* tkhd = trak->FindChild(FourCC("tkhd"));
    if (!tkhd || FAILED(tkhd->ReadFullHeader())) return E_FAIL;
    // Bit 0 of the track header's flags marks the track as enabled.
    if (!(tkhd->Flags() & 1)) return S_OK;
    if (CBox* edts = trak->FindChild(FourCC("edts"))) {
        if (FAILED(ParseEditList(edts))) {
            PARSER_ERROR(u"CMovieTrack::ParseEditList() has error.");
            return E_FAIL;
        }
    }
    CBox* mdia = trak->FindChild(FourCC("mdia"));
    if (!mdia) return E_FAIL;
    CBox* mdhd = mdia->FindChild(FourCC("mdhd"));
    if (!mdhd) {
        PARSER_ERROR(u"Media Header box does not exist.");
        return E_FAIL;
    }
    if (FAILED(mdhd->ReadFullHeader()) || FAILED(mdhd->LoadPayload())) {
        PARSER_ERROR(u"Read Media Header Box into buffer failed.");
        return E_FAIL;
    }
    const uint8_t* h = mdhd->Payload();
    // Version 1 has 64-bit creation and modification times and duration, which moves the time
    // scale from byte 8 to byte 16.
    if (mdhd->Version() == 1) {
        if (mdhd->PayloadBytes() < 28) {
            PARSER_ERROR(u"Media Header size is too small.");
            return E_FAIL;
        }
        m_timeScale = ReadBE32(h + 16);
        m_mediaDuration = ReadBE64(h + 20);
    } else {
        if (mdhd->PayloadBytes() < 16) {
            PARSER_ERROR(u"Media Header size is too small.");
            return E_FAIL;
        }
        m_timeScale = ReadBE32(h + 8);
        m_mediaDuration = ReadBE32(h + 12);
    }
    mdhd->FreePayload();
    // Every time of the track divides by its time scale.
    if (m_timeScale == 0) return E_FAIL;
    CBox* minf = mdia->FindChild(FourCC("minf"));
    if (!minf) {
        PARSER_ERROR(u"Media Information Box does not exist.");
        return E_FAIL;
    }
    if (minf->FindChild(FourCC("vmhd")))
        m_video = true;
    else if (minf->FindChild(FourCC("smhd")))
        m_audio = true;
    else
        return S_OK;
    CBox* stbl = minf->FindChild(FourCC("stbl"));
    if (!stbl) {
        PARSER_ERROR(u"Sample Table Box does not exist.");
        return E_FAIL;
    }
    // Has to come before the edit is applied, since that step asks whether a composition table was
    // found.
    HRESULT hr = ParseTables(stbl);
    if (FAILED(hr)) return hr;
    // A one-entry edit's media time moves the presentation. The samples
    // carry decode times: where a composition table delays the pictures,
    // that edit takes back the delay (the first picture shows at decode
    // time 0), so it moves nothing.
    if (m_editMediaTime > 0 && uint64_t(m_editMediaTime) < m_mediaDuration && !m_ctts)
        m_startOffset = -LONGLONG(uint64_t(m_editMediaTime) * 10000000ull / m_timeScale);
    m_media = true;
    return S_OK;
}

// Builds a table object from its box and hands it to the track's unique_ptr; a failed allocation
// comes back as E_OUTOFMEMORY.
template <class T, class... A>
static HRESULT Make(std::unique_ptr<T>& out, CBox* from, A... args) {
    out.reset(new (std::nothrow) T(*from, args...));
    return out ? S_OK : E_OUTOFMEMORY;
}

// The description, size, chunk, offset and decode time tables are required, while "ctts" and
// "stss" may be absent. After a failure the tables made so far stay in place until the track is
// deleted.
HRESULT CMovieTrack::ParseTables(CBox* stbl) {
    CBox* b = stbl->FindChild(FourCC("stsd"));
    if (!b) {
        PARSER_ERROR(u"Sample Description Box does not exist.");
        return E_FAIL;
    }
    if (FAILED(Make(m_stsd, b))) return E_OUTOFMEMORY;
    HRESULT hr = m_stsd->Parse(m_src->Length());
    if (FAILED(hr)) return hr;

    if (!(b = stbl->FindChild(FourCC("stsz")))) {
        PARSER_ERROR(u"Sample Size Box does not exist.");
        return E_FAIL;
    }
    if (FAILED(Make(m_stsz, b))) return E_OUTOFMEMORY;
    // No sample is larger than the file.
    if (FAILED(m_stsz->Parse()) || LONGLONG(m_stsz->m_largest) > m_src->Length()) {
        PARSER_ERROR(u"Sample Size Box parse failed.");
        return E_FAIL;
    }

    CBox* stsc = stbl->FindChild(FourCC("stsc"));
    if (!stsc) {
        PARSER_ERROR(u"Sample To Chunk Box does not exist.");
        return E_FAIL;
    }

    // Tells the table object which of the two box types it was given, 32-bit "stco" or 64-bit
    // "co64" offsets.
    bool is64 = false;
    if (!(b = stbl->FindChild(FourCC("stco")))) {
        b = stbl->FindChild(FourCC("co64"));
        is64 = true;
    }
    if (!b) {
        PARSER_ERROR(u"Chunk Offset Box does not exist.");
        return E_FAIL;
    }
    if (FAILED(Make(m_stco, b, is64))) return E_OUTOFMEMORY;
    if (FAILED(m_stco->Parse())) {
        PARSER_ERROR(u"Chunk Offset Box parse failed.");
        return E_FAIL;
    }
    // The chunk table is read after the offsets, so that every chunk it
    // names can be checked against them.
    if (FAILED(Make(m_stsc, stsc))) return E_OUTOFMEMORY;
    if (FAILED(m_stsc->Parse(m_stco->m_count))) {
        PARSER_ERROR(u"Sample To Chunk Box parse failed.");
        return E_FAIL;
    }

    if ((b = stbl->FindChild(FourCC("ctts")))) {
        if (FAILED(Make(m_ctts, b))) return E_OUTOFMEMORY;
        if (FAILED(m_ctts->Parse())) {
            PARSER_ERROR(u"Composition Time To Sample Box parse failed.");
            return E_FAIL;
        }
    }
    if (!(b = stbl->FindChild(FourCC("stts")))) {
        PARSER_ERROR(u"Decoding Time To Sample Box does not exist.");
        return E_FAIL;
    }
    if (FAILED(Make(m_stts, b))) return E_OUTOFMEMORY;
    // A borrowed pointer, null without a "ctts" box; the track owns both tables. It is set before
    // Parse so that it is already there while the decode times are read.
    m_stts->m_ctts = m_ctts.get();
    if (FAILED(m_stts->Parse())) {
        PARSER_ERROR(u"Decoding Time To Sample Box parse failed.");
        return E_FAIL;
    }
    // Without this box m_stss stays null, and the sync lookups below treat every sample as a sync
    // sample.
    if ((b = stbl->FindChild(FourCC("stss")))) {
        if (FAILED(Make(m_stss, b))) return E_OUTOFMEMORY;
        if (FAILED(m_stss->Parse())) {
            PARSER_ERROR(u"Sync Sample Box parse failed.");
            return E_FAIL;
        }
    }
    return S_OK;
}

// The media header's length, without the start offset: 450000 ticks at 90000 a second give
// 50000000, five seconds. Open drops a track for which this is 0.
LONGLONG CMovieTrack::GetDuration() const {
    if (!m_timeScale) return 0;
    return LONGLONG(m_mediaDuration * 10000000ull / m_timeScale);
}

uint32_t CMovieTrack::GetSampleForTime(LONGLONG t) {
    if (!m_stts || !m_timeScale) return 0;
    // Takes off the offset that GetSampleTime adds, then converts to track ticks: at 48000 a
    // second, 10000000 becomes 48000.
    LONGLONG ticks = (t - m_startOffset) * LONGLONG(m_timeScale) / 10000000;
    return m_stts->SampleAt(uint32_t(ticks));
}

// Gives a sample to start decoding from, which may lie earlier than t.
uint32_t CMovieTrack::GetSyncSampleForTime(LONGLONG t) {
    uint32_t i = GetSampleForTime(t);
    return m_stss ? m_stss->SyncNotAfter(i) : i;
}

uint32_t CMovieTrack::GetSyncSampleBefore(uint32_t index) { return m_stss ? m_stss->SyncNotAfter(index) : index; }

HRESULT CMovieTrack::GetSampleTime(uint32_t index, LONGLONG* start, LONGLONG* duration) {
    if (!m_stts || !m_timeScale) return E_FAIL;
    uint32_t time, delta;
    // An index the table can't place is not an error: it gets the start offset and no duration.
    if (!m_stts->TimeOf(index, &time, &delta)) {
        *start = m_startOffset;
        *duration = 0;
        return S_OK;
    }
    *start = m_startOffset + LONGLONG(time) * 10000000 / m_timeScale;
    *duration = LONGLONG(delta) * 10000000 / m_timeScale;
    return S_OK;
}

// S_FALSE with *read at 0 means there is nothing to deliver, either because the sample is empty or
// because it has no whole unit. A buffer that is too small is refused before anything is read.
HRESULT CMovieTrack::ReadSample(uint32_t index, BYTE* dst, DWORD capacity, DWORD* read) {
    *read = 0;
    if (!m_stsz || !m_stsc || !m_stco) return E_FAIL;
    uint32_t size = m_stsz->SizeOf(index);
    if (size == 0) return S_FALSE;
    if (size > capacity) return VFW_E_BUFFER_OVERFLOW;
    uint32_t chunk, k;
    // k is the sample's position within its chunk, so index - k is the chunk's first sample.
    m_stsc->ChunkOf(index, &chunk, &k);
    uint64_t before = 0;
    // Only the chunk's offset is stored, so the sizes of the samples ahead in it are added up. For
    // index 7 with k = 2 these are samples 5 and 6; with a constant size one multiplication does
    // it.
    if (m_stsz->m_constantSize)
        before = uint64_t(k) * m_stsz->m_constantSize;
    else
        for (uint32_t j = index - k; j < index; ++j) before += m_stsz->SizeOf(j);
    int64_t offset = m_stco->OffsetOf(chunk);
    if (offset < 0) return E_FAIL;
    HRESULT hr = m_src->Read(LONGLONG(uint64_t(offset) + before), size, dst);
    if (FAILED(hr)) return hr;
    if (m_stsd && m_stsd->m_startCodes) {
        // A sample without one whole length-prefixed unit holds no picture.
        if (size < 4 || uint64_t(ReadBE32(dst)) + 4 > size) {
            PARSER_ERROR(u"Sample holds no length-prefixed NAL unit, dropped.");
            return S_FALSE;
        }
        // Overwrites each 4-byte length with the start code 00 00 00 01, which is just as long, so
        // the sample keeps its size. In a 20-byte sample with two units of 6 bytes, at goes 0, 10,
        // 20. It is 64 bits wide so that a huge length ends the loop instead of wrapping round.
        uint64_t at = 0;
        while (at + 4 <= size) {
            uint32_t len = ReadBE32(dst + at);
            dst[at] = 0;
            dst[at + 1] = 0;
            dst[at + 2] = 0;
            dst[at + 3] = 1;
            at += 4 + uint64_t(len);
        }
    }
    *read = size;
    return hr;
}

HRESULT CMovieTrack::GetMediaType(CMediaType* mt) const {
    if (!m_stsd) return E_FAIL;
    *mt = m_stsd->m_mt;
    return S_OK;
}

// ---- the movie ---------------------------------------------------------------------------
CMovie::CMovie(IMovieSource* src) : m_src(src) {}

CMovie::~CMovie() {
    for (CMovieTrack* t : m_tracks) delete t;
    for (WCHAR*& s : m_texts) {
        delete[] s;
        s = nullptr;
    }
}

// The movie keeps ownership; the pointer is good until SetText replaces that text or the movie is
// destroyed.
const WCHAR* CMovie::Text(int index) const { return index >= 0 && index < 4 ? m_texts[index] : nullptr; }

void CMovie::SetText(int index, const std::u16string& text) {
    if (index < 0 || index >= 4) return;
    // The new copy is made before the old text is freed, so running out of memory leaves the old
    // one in place.
    WCHAR* s = new (std::nothrow) WCHAR[text.size() + 1];
    if (!s) return;
    std::memcpy(s, text.data(), text.size() * sizeof(WCHAR));
    s[text.size()] = 0;
    delete[] m_texts[index];
    m_texts[index] = s;
}

// Succeeds once the file type, media data and movie boxes are found and the movie header is
// usable, even if no track is kept.
HRESULT CMovie::Open() {
    LONGLONG length = m_src->Length();
    if (length <= 0) return E_FAIL;
    // The file type box comes first.
    uint8_t head[8];
    if (length < 9 || FAILED(m_src->Read(0, 8, head)) || ReadBE32(head + 4) != FourCC("ftyp")) return E_FAIL;
    bool mdat = false;
    std::unique_ptr<CBox> moov;
    uint64_t at = 0;
    while (LONGLONG(at) < length && LONGLONG(at + 8) <= length) {
        uint8_t h[8];
        // A failed read only ends the walk; the check after the loop decides whether enough was
        // found.
        if (FAILED(m_src->Read(LONGLONG(at), 8, h))) break;
        uint32_t size = ReadBE32(h), type = ReadBE32(h + 4);
        // A box smaller than its own header can't be stepped over, and a size of 0 would keep the
        // loop on the same spot.
        if (size < 8) break;
        // A movie box is read through: it must lie inside the file. (A media
        // data box cut short still plays up to the cut.)
        if (type == FourCC("moov") && uint64_t(size) > uint64_t(length) - at) {
            PARSER_ERROR(u"Movie Box runs past the end of the file.");
            return E_FAIL;
        }
        if (type == FourCC("ftyp")) {
            CFileTypeBox f(m_src, type, size, 8, at);
            // 2 marks a file type box whose payload loaded and has at least 4 bytes; the check
            // after the loop accepts no other value.
            f.m_result = SUCCEEDED(f.LoadPayload()) && f.PayloadBytes() >= 4 ? 2 : 0;
            m_fileType = f.m_result;
        } else if (type == FourCC("mdat")) {
            // Its presence is all that is noted, since samples are read at the file offsets the
            // chunk tables give.
            mdat = true;
        } else if (type == FourCC("moov")) {
            moov.reset(new (std::nothrow) CBox(m_src, type, size, 8, at));
            if (!moov) return E_OUTOFMEMORY;
        }
        at += size;
    }
    // Tested after the walk, so the movie box may stand before or after the media data.
    if (m_fileType != 2 || !mdat || !moov) return E_FAIL;
    CBox* mvhd = moov->FindChild(FourCC("mvhd"));
    if (!mvhd || FAILED(mvhd->ReadFullHeader()) || FAILED(mvhd->LoadPayload())) return E_FAIL;
    const uint8_t* p = mvhd->Payload();
    // Same layout as the media header: time scale and duration at bytes 8 and 12, or at 16 and 20
    // in version 1.
    if (mvhd->Version() == 0 && mvhd->PayloadBytes() >= 16) {
        m_timeScale = ReadBE32(p + 8);
        m_duration = ReadBE32(p + 12);
    } else if (mvhd->Version() == 1 && mvhd->PayloadBytes() >= 28) {
        m_timeScale = ReadBE32(p + 16);
        m_duration = ReadBE64(p + 20);
    } else {
        return E_FAIL;
    }
    // Edit lists and the duration fallback divide by it.
    if (m_timeScale == 0) return E_FAIL;
    for (uint32_t i = 0; CBox* c = moov->GetChild(i); ++i) {
        if (c->Type() != FourCC("trak")) continue;
        CMovieTrack* t = new (std::nothrow) CMovieTrack(this, m_src);
        if (!t) return E_OUTOFMEMORY;
        // A track that fails to parse is dropped without failing the file, so one damaged track
        // doesn't stop the others.
        if (SUCCEEDED(t->Parse(c)) && t->IsMedia() && (t->IsVideo() || t->IsAudio()) && t->GetDuration() != 0)
            m_tracks.push_back(t);
        else
            delete t;
    }
    // The result is ignored on purpose: the texts are optional and the movie opens without them.
    if (CBox* udta = moov->FindChild(FourCC("udta"))) ReadMovieMetadata(this, udta);
    return S_OK;
}

// The longest track decides, and the movie header's duration is used only when no track gives one.
// A cached 0 counts as not yet known, so it is worked out again on the next call.
LONGLONG CMovie::GetDuration() {
    if (m_cachedDuration) return m_cachedDuration;
    LONGLONG d = 0;
    for (CMovieTrack* t : m_tracks) d = std::max(d, t->GetDuration());
    if (d == 0 && m_timeScale) d = LONGLONG(m_duration * 10000000ull / m_timeScale);
    m_cachedDuration = d;
    return d;
}
