// The movie's texts from its user data: an item list under "meta", else
// the asset boxes "titl" and "auth".
#include <cstring>
#include <new>
#include <string>

#include "filters/id3_genres.h"
#include "moov_reader/movie.h"

// Fills the movie's four text slots from one of two sources, and looks at the second only when
// there is no "meta" box, even if that box yields nothing. Both paths reduce a box payload to
// bytes, pass them through Utf8ToWide and store the result with CMovie::SetText, where a later
// value replaces an earlier one. Absent or badly sized boxes are skipped without error; only a
// failed asset read is reported.
enum { kTitle = 0, kAlbum = 1, kAuthor = 2, kGenre = 3 };

// Stops at a zero byte or after n bytes. Each byte that can't start a valid sequence gives one
// U+FFFD and moves on by one, so decoding picks up again at the next good byte.
std::u16string Utf8ToWide(const uint8_t* s, size_t n) {
    std::u16string out;
    size_t i = 0;
    while (i < n && s[i]) {
        uint32_t c = s[i];
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the lead byte's value bits: C3 A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
        uint32_t cp = more == 0 ? c : c & (0x3F >> more);
        bool good = i + more < n;
        for (int k = 1; good && k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                good = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The smallest code point for each length; anything lower is an overlong form and is
        // refused.
        static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (!good || cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += more + 1;
    }
    return out;
}

const char* ItemGenreName(uint32_t n) {
    // The item stores the ID3 number plus one, up to the ID3 list's 115.
    if (n < 1 || n > 116) return "Not Specified";
    return Id3GenreName(n - 1);
}

// The value of an item's "data" child; false (text left alone) without
// one, or when the box is too short to hold its type and locale.
static bool ItemValue(CBox* item, std::vector<uint8_t>* value) {
    CBox* data = item->FindChild(FourCC("data"));
    if (!data) return false;
    uint64_t payload = data->PayloadSize();
    if (payload < 8) return false;
    uint64_t n = payload - 8;
    if (n > 0x100000) return false;
    // The extra zero byte means data() is valid even for an empty value; callers take it off again
    // with size() - 1.
    value->assign(size_t(n) + 1, 0);
    return SUCCEEDED(data->ReadPayload(8, uint32_t(n), value->data()));
}

static HRESULT ReadItemList(CMovie* movie, CBox* meta) {
    if (!meta->FindChild(FourCC("hdlr"))) return S_OK;
    CBox* ilst = meta->FindChild(FourCC("ilst"));
    if (!ilst) return S_OK;
    struct Item {
        uint32_t type;
        int text;
    };
    static const Item items[] = {{0xA96E616D, kTitle}, {0xA9616C62, kAlbum}, {0xA9415254, kAuthor}};
    std::vector<uint8_t> v;
    for (const Item& it : items) {
        CBox* b = ilst->FindChild(it.type);
        if (b && ItemValue(b, &v)) movie->SetText(it.text, Utf8ToWide(v.data(), v.size() - 1));
    }
    if (CBox* g = ilst->FindChild(FourCC("gnre")); g && ItemValue(g, &v) && v.size() - 1 >= 2) {
        const char* name = ItemGenreName(ReadBE16(v.data()));
        movie->SetText(kGenre, Utf8ToWide(reinterpret_cast<const uint8_t*>(name), std::strlen(name)));
    }
    // Runs after the numbered genre so that a written-out one wins when both exist.
    if (CBox* g = ilst->FindChild(0xA967656E); g && ItemValue(g, &v))
        movie->SetText(kGenre, Utf8ToWide(v.data(), v.size() - 1));
    return S_OK;
}

static HRESULT ReadAsset(CMovie* movie, CBox* box, int text) {
    uint64_t payload = box->PayloadSize();
    // Eight bytes are the least that let the two bytes at offset 6 be tested for a byte order
    // mark.
    if (payload < 8 || payload > 0x100000) return S_OK;
    std::vector<uint8_t> p(static_cast<size_t>(payload));
    if (FAILED(box->ReadPayload(0, uint32_t(payload), p.data()))) return E_FAIL;
    std::vector<uint8_t> utf8;
    if (ReadBE16(&p[6]) == 0xFEFF) {
        for (size_t i = 8; i + 1 < p.size(); i += 2) utf8.push_back(p[i + 1]);
    } else {
        utf8.assign(p.begin() + 6, p.end());
    }
    movie->SetText(text, Utf8ToWide(utf8.data(), utf8.size()));
    return S_OK;
}

HRESULT ReadMovieMetadata(CMovie* movie, CBox* udta) {
    if (CBox* meta = udta->FindChild(FourCC("meta"))) return ReadItemList(movie, meta);
    HRESULT hr = S_OK;
    // With repeated boxes of one type the last one stays.
    for (uint32_t i = 0; CBox* c = udta->GetChild(i); ++i) {
        if (c->Type() == FourCC("titl"))
            hr = ReadAsset(movie, c, kTitle);
        else if (c->Type() == FourCC("auth"))
            hr = ReadAsset(movie, c, kAuthor);
        if (FAILED(hr)) return E_FAIL;
    }
    return S_OK;
}
