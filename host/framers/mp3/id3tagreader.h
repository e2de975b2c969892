// The ID3 tag reader of the MP3 source: the ID3v1 tag in the last 128
// bytes of a file and an ID3v2 tag (versions 2.3 and 2.4) at the start of
// its audio data. It keeps up to 83 known frames and the embedded picture.
#pragma once
#include <cstdint>
#include <vector>

inline constexpr int kId3FrameKinds = 83;
inline constexpr uint32_t kId3ContentBytes = 4096;
inline constexpr uint32_t kId3PictureBytes = 24576;
inline constexpr uint32_t kId3GenreBytes = 52;

// One stored frame (4160 bytes).
struct Id3Item {
    char id[5];
    char genre[kId3GenreBytes];       // the genre name, for "TCON"
    uint8_t content[kId3ContentBytes];   // zero-terminated (two zero bytes after UTF-16)
    uint8_t pad[3];
    uint32_t utf16;                    // 1: the content is UTF-16, little-endian
};
static_assert(sizeof(Id3Item) == 4160);

struct Id3V1Record {
    char title[32];
    char artist[32];
    char album[32];
    char year[8];
    char comment[32];
    char genre[32];
};
static_assert(sizeof(Id3V1Record) == 168);

// The size after the 10-byte header of the ID3v2 tag at `header` ("ID3",
// version, flags, synchsafe size), 0 when the header is malformed.
uint32_t Id3TagSize(const uint8_t* header);

// The index of a frame identifier in the list of known frames; 83 for an unknown one.
int Id3FrameIndex(const char* id);

class CID3TagReader {
public:
    CID3TagReader();
    // The last 128 bytes of the file: fills `record` when they hold a tag.
    void ReadV1(const uint8_t* last128, Id3V1Record* record, bool* found);
    // `data` starts at "ID3"; 0 with the tag size (after its 10-byte
    // header), -1 for a tag that is refused (size 0).
    int ReadV2(const uint8_t* data, uint32_t length, uint32_t* tag_size);
    // Copies the item of `id` (a cleared item when there is none).
    void Item(const char* id, Id3Item* out) const;
    const Id3Item* Find(const char* id) const;
    void Picture(uint8_t* out) const;   // kId3PictureBytes bytes
    uint32_t PictureLength() const { return m_pictureLength; }
    uint32_t FramesStored() const { return m_frames; }
    bool V1Found() const { return m_v1Found; }
    bool V2Found() const { return m_v2Found; }
    const Id3V1Record& V1() const { return m_v1; }

private:
    void Clear();
    std::vector<Id3Item> m_items;          // one slot per known frame
    std::vector<uint8_t> m_picture;
    uint32_t m_pictureLength = 0;
    uint32_t m_frames = 0;
    bool m_v1Found = false, m_v2Found = false;
    Id3V1Record m_v1{};
};
