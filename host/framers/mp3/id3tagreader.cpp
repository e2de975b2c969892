// The ID3 tag reader.
#include "id3tagreader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "filters/id3_genres.h"
#include "wince/platform.h"

namespace {

// Reads ID3v1 and ID3v2 tags into storage of fixed size. ReadV2 clears the earlier frames, walks
// the tag and puts each known frame in the slot that Id3FrameIndex gives, which is its position in
// this list; Find and Item look it up the same way. Wide texts pass through WideText, the picture
// goes to a buffer of its own, and a last step derives the genre name from "TCON". ReadV1 works
// apart from the slots and keeps its own record.
const char* const kIds[kId3FrameKinds] = {
    "AENC", "APIC", "ASPI", "COMM", "COMR", "ENCR", "EQU2", "ETCO", "GEOB", "GRID", "LINK", "MCDI", "MLLT",
    "OWNE", "PRIV", "PCNT", "POPM", "POSS", "RBUF", "RVA2", "RVRB", "SEEK", "SIGN", "SYLT", "SYTC", "TALB",
    "TBPM", "TCOM", "TCON", "TCOP", "TDEN", "TDLY", "TDOR", "TDRC", "TDRL", "TDTG", "TENC", "TEXT", "TFLT",
    "TIPL", "TIT1", "TIT2", "TIT3", "TKEY", "TLAN", "TLEN", "TMCL", "TMED", "TMOO", "TOAL", "TOFN", "TOLY",
    "TOPE", "TOWN", "TPE1", "TPE2", "TPE3", "TPE4", "TPOS", "TPRO", "TPUB", "TRCK", "TRSN", "TRSO", "TSOA",
    "TSOP", "TSOT", "TSRC", "TSSE", "TSST", "TYER", "UFID", "USER", "USLT", "WCOM", "WCOP", "WOAF", "WOAR",
    "WOAS", "WORS", "WPAY", "WPUB", "WXXX"};

// Seven bits a byte, top bits ignored: 00 00 02 01 is 2 * 128 + 1 = 257, where plain32 gives 513.
uint32_t synchsafe(const uint8_t* b) {
    return uint32_t(b[0] & 0x7F) << 21 | uint32_t(b[1] & 0x7F) << 14 | uint32_t(b[2] & 0x7F) << 7 | (b[3] & 0x7F);
}
uint32_t plain32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

void trace(const char16_t* text) { NKDbgPrintfW(u"%s", text); }

// Tag bytes [from, from + n) as a zero-terminated field of `out`.
void field(const uint8_t* tag, int from, int n, char* out) {
    // Nothing is checked here: `out` needs n + 1 bytes, which the 32-byte fields have for 30 and
    // the 8-byte year for 4.
    memcpy(out, tag + from, size_t(n));
    out[n] = 0;
}

// A text of encoding 1 (UTF-16 with its byte-order mark), 2 (UTF-16
// big-endian) or 3 (UTF-8) as UTF-16 little-endian into `out`
// (kId3ContentBytes bytes), up to its first zero character and cut to the
// slot, which keeps two terminating zero bytes.
void WideText(uint8_t encoding, const uint8_t* text, uint64_t length, uint8_t* out) {
    std::u16string w;
    if (encoding == 3) {
        // The cap of 8192 bytes loses nothing, as a UTF-16 unit needs at most three UTF-8 bytes
        // and 2047 units are kept (6141 bytes).
        const size_t n = size_t(std::min<uint64_t>(length, kId3ContentBytes * 2));
        size_t end = 0;
        while (end < n && text[end]) ++end;
        if (end > 0) {
            // The first call only measures. The length is passed explicitly, so no terminator is
            // counted or written.
            const int chars = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text), int(end), nullptr, 0);
            if (chars > 0) {
                w.resize(size_t(chars));
                MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text), int(end), w.data(), chars);
            }
        }
    } else {
        bool big_endian = encoding == 2;
        uint64_t at = 0;
        if (encoding == 1) {
            // Without a byte-order mark the text cannot be read.
            if (length < 2 || !((text[0] == 0xFE && text[1] == 0xFF) || (text[0] == 0xFF && text[1] == 0xFE))) return;
            big_endian = text[0] == 0xFE;
            at = 2;
        }
        // An odd last byte is dropped, as it is only half a character.
        for (; at + 1 < length && w.size() < kId3ContentBytes / 2; at += 2) {
            const char16_t c = big_endian ? char16_t(text[at] << 8 | text[at + 1]) : char16_t(text[at + 1] << 8 | text[at]);
            if (c == 0) break;
            w.push_back(c);
        }
    }
    // At most 2047 units (4094 bytes) are written and no terminator: the two zero bytes are there
    // because ReadV2 cleared the slot beforehand.
    const size_t chars = std::min<size_t>(w.size(), kId3ContentBytes / 2 - 1);
    for (size_t i = 0; i < chars; ++i) {
        out[2 * i] = uint8_t(w[i] & 0xFF);
        out[2 * i + 1] = uint8_t(w[i] >> 8);
    }
}

}  // namespace

// Needs ten readable bytes. A well-formed tag of size 0 gives the same result as a malformed
// header.
uint32_t Id3TagSize(const uint8_t* h) {
    if (memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return 0;
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
    return synchsafe(h + 6);
}

// Compares exactly four bytes, so `id` needs no terminator and may point straight into a tag.
// kId3FrameKinds must match the number of entries in kIds, or the loop would compare null
// pointers.
int Id3FrameIndex(const char* id) {
    for (int i = 0; i < kId3FrameKinds; ++i)
        if (memcmp(kIds[i], id, 4) == 0) return i;
    return kId3FrameKinds;
}

CID3TagReader::CID3TagReader() : m_items(kId3FrameKinds), m_picture(kId3PictureBytes) { Clear(); }

// Zeroed slots matter to the other methods: a zero id marks a slot as empty, and zero content is
// already terminated. The ID3v1 record is left alone.
void CID3TagReader::Clear() {
    memset(m_items.data(), 0, m_items.size() * sizeof(Id3Item));
    memset(m_picture.data(), 0, m_picture.size());
    m_pictureLength = 0;
    m_frames = 0;
}

void CID3TagReader::ReadV1(const uint8_t* t, Id3V1Record* record, bool* found) {
    m_v1Found = false;
    *found = false;
    memset(record, 0, sizeof *record);
    if (memcmp(t, "TAG", 3) != 0) return;
    field(t, 3, 30, record->title);
    field(t, 33, 30, record->artist);
    field(t, 63, 30, record->album);
    field(t, 93, 4, record->year);
    field(t, 97, 30, record->comment);
    // At most 31 characters are copied; the memset above supplies the terminating zero.
    strncpy(record->genre, Id3GenreName(t[127]), sizeof record->genre - 1);
    m_v1 = *record;
    m_v1Found = true;
    *found = true;
}

int CID3TagReader::ReadV2(const uint8_t* d, uint32_t length, uint32_t* tag_size) {
    Clear();
    *tag_size = 0;
    if (length < 10) return -1;
    // Versions 2.3 and 2.4, any revision; 2.2 (three-letter frame ids) is another layout.
    if (d[3] != 3 && d[3] != 4) {
        trace(u"CID3TagReader::ParseV2_3 Unsupported ID3 revision \r\n");
        return -1;
    }
    if (d[5] & 0x80) {
        trace(u"CID3TagReader::ParseV2_3 Unsynchronization not supported \r\n");
        return -1;
    }
    // An extended header would stand where the first frame is expected and be taken for one.
    if (d[5] & 0x40) {
        trace(u"CID3TagReader::ParseV2_3 Extension Header not supported \r\n");
        return -1;
    }
    const bool v24 = d[3] == 4;
    const uint32_t size = synchsafe(d + 6);
    // The frames lie in the tag and in the bytes given.
    const uint64_t end = std::min<uint64_t>(uint64_t(size) + 10, length);
    // 64 bits, so that adding a 32-bit frame size cannot wrap round and lead back into the tag.
    uint64_t at = 10;
    while (m_frames < uint32_t(kId3FrameKinds) && at + 10 <= end) {
        const uint8_t* f = d + at;
        // strchr also finds the terminating zero of its list, so a zero byte, as in padding, needs
        // its own test to end the walk.
        if (!strchr("ATWCPGESRMOU", f[0]) || f[0] == 0) break;
        const int k = Id3FrameIndex(reinterpret_cast<const char*>(f));
        // An unknown identifier ends the walk; the frames stored before it are kept and the call
        // still succeeds.
        if (k == kId3FrameKinds) {
            trace(u"MP3Framer: the frame is not supported!\r\n");
            break;
        }
        Id3Item& item = m_items[size_t(k)];
        // A repeated frame replaces the earlier one with nothing left over from it, yet m_frames
        // counts both.
        memset(&item, 0, sizeof item);
        memcpy(item.id, f, 4);
        // Version 2.4 sizes are synchsafe, version 2.3 sizes plain numbers.
        const uint64_t frame_size = v24 ? synchsafe(f + 4) : plain32(f + 4);
        // What of the frame lies in the tag.
        const uint64_t avail = std::min<uint64_t>(frame_size, end - at - 10);
        // An empty frame has no encoding byte, and f[10] might then lie past the data.
        const uint8_t encoding = avail > 0 ? f[10] : 0;
        const bool text_frame = f[0] == 'T' && encoding >= 1 && encoding <= 3;
        uint64_t skip = avail > 0 ? 1 : 0;   // the text encoding byte
        // Leading zero bytes are skipped, except in UTF-16, where they are half a character.
        if (!(text_frame && encoding != 3))
            while (skip < avail && f[10 + skip] == 0) ++skip;
        const uint8_t* content = f + 10 + skip;
        const uint64_t content_length = avail - skip;
        // The slot itself gets only the id, enough for Find to report that a picture frame was
        // stored.
        if (k == Id3FrameIndex("APIC")) {
            // The picture frame as it is (MIME type, picture type, description, data), cut to the buffer.
            m_pictureLength = uint32_t(std::min<uint64_t>(content_length, kId3PictureBytes));
            memcpy(m_picture.data(), content, m_pictureLength);
        } else if (text_frame) {
            item.utf16 = 1;
            WideText(encoding, content, content_length, item.content);
        } else {
            // Cut to the slot, which keeps a terminating zero.
            memcpy(item.content, content, size_t(std::min<uint64_t>(content_length, kId3ContentBytes - 1)));
        }
        ++m_frames;
        // Steps by the declared size, not by `avail`, so a frame that runs past the end also stops
        // the loop. A frame of 20 bytes at 10 leads to 40.
        at += frame_size + 10;
    }
    // The genre: "(n)" names genre n; any other text is its own name.
    Id3Item& tcon = m_items[size_t(Id3FrameIndex("TCON"))];
    if (tcon.id[0]) {
        const char* text = reinterpret_cast<const char*>(tcon.content);
        std::string t;
        if (tcon.utf16) {
            // Narrows the text for the comparison below: a character above 0xFF becomes '?', which
            // cannot pass for a digit or bracket.
            for (size_t i = 0; i + 1 < kId3ContentBytes && (tcon.content[i] || tcon.content[i + 1]); i += 2)
                t.push_back(tcon.content[i + 1] ? '?' : char(tcon.content[i]));
        } else {
            t = text;
        }
        const char* name = nullptr;
        // "(17)" gives n = 17 and stops at the bracket. The limit of 1000 keeps a long run of
        // digits from overflowing n.
        if (t.size() >= 3 && t[0] == '(' && isdigit(static_cast<unsigned char>(t[1]))) {
            uint32_t n = 0;
            size_t i = 1;
            while (i < t.size() && isdigit(static_cast<unsigned char>(t[i])) && n < 1000) n = n * 10 + uint32_t(t[i++] - '0');
            if (i < t.size() && t[i] == ')') name = Id3GenreName(n);
        }
        // A number that yields "Not Specified" falls through, so that its text, brackets included,
        // becomes the genre.
        if (name && strcmp(name, "Not Specified") != 0) {
            strncpy(tcon.genre, name, kId3GenreBytes - 1);
        } else if (t.size() < kId3GenreBytes) {
            strncpy(tcon.genre, t.c_str(), kId3GenreBytes - 1);
        } else {
            NKDbgPrintfW(u"ERROR: %S line %d: ", __FILE__, __LINE__);
            trace(u"MP3Framer: m_ID3Frames[x].data doesnt fit in                              "
                  u"m_ID3Frames[x].genre string!\r\n");
            strncpy(tcon.genre, "Not Specified", kId3GenreBytes - 1);
        }
    }
    m_v2Found = true;
    *tag_size = size;
    return 0;
}

// The pointer leads into the slot itself, so the next ReadV2 changes what it shows.
const Id3Item* CID3TagReader::Find(const char* id) const {
    const int k = Id3FrameIndex(id);
    return k < kId3FrameKinds && m_items[size_t(k)].id[0] ? &m_items[size_t(k)] : nullptr;
}

void CID3TagReader::Item(const char* id, Id3Item* out) const {
    const Id3Item* it = Find(id);
    if (it) *out = *it;
    else memset(out, 0, sizeof *out);
}

// The whole buffer is copied whatever the picture's length, so `out` must hold all 24576 bytes;
// PictureLength tells how many belong to the picture.
void CID3TagReader::Picture(uint8_t* out) const { memcpy(out, m_picture.data(), kId3PictureBytes); }
