// The boxes a recorded 3GPP/MP4 file is made of, byte for byte: the file
// type box, the media data header, the movie and track headers, the media
// handler and information boxes, the sample descriptions of every kind the
// recorder writes, and the sample tables. Each builder appends its box to
// a byte vector; containers are opened with BeginBox and closed with
// EndBox, which patches their size. Only 8-byte headers and 32-bit sizes
// and chunk offsets are written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace mp4w {

using Bytes = std::vector<uint8_t>;

void Put8(Bytes& b, uint32_t v);
void Put16(Bytes& b, uint32_t v);
void Put32(Bytes& b, uint32_t v);
void PutType(Bytes& b, const char* type);   // four characters
void Patch32(Bytes& b, size_t at, uint32_t v);

// Opens a box of `type` with size 0 (a container, or an entry whose size is
// known only at its end) and returns where it starts; EndBox writes its size.
size_t BeginBox(Bytes& b, const char* type);
void EndBox(Bytes& b, size_t start);

// The timescale of the movie header and of every track header's duration.
inline constexpr uint32_t kMovieTimeScale = 90000;

void FileTypeBox(Bytes& b);                                    // 28 bytes
size_t MediaDataHeader(Bytes& b);                              // 8 bytes, size 0; returns its start
void MovieHeaderBox(Bytes& b, uint32_t duration90k, uint32_t trackCount);   // 108 bytes
// Video tracks give their picture size, audio tracks 0 x 0.
void TrackHeaderBox(Bytes& b, uint32_t trackId, uint32_t duration90k, bool audio, uint32_t width,
                    uint32_t height);                          // 92 bytes
void MediaHeaderBox(Bytes& b, uint32_t timeScale, uint32_t duration);   // 32 bytes
void HandlerBox(Bytes& b, bool audio);                         // 54 bytes
void DataInformationBox(Bytes& b);                             // 36 bytes
void SoundMediaHeaderBox(Bytes& b);                            // 16 bytes
void VideoMediaHeaderBox(Bytes& b);                            // 20 bytes

// Sample descriptions: "stsd" holding one entry.
size_t BeginSampleDescription(Bytes& b);   // EndBox closes it
// "samr" (narrowband) or "sawb" (wideband) with its "damr".
void AmrSampleEntry(Bytes& b, bool wideband);
// "mp4a" with its "esds": the encoder's rate, channel count and object type
// (5 and 29 are written as type 2 at half the rate).
void AacSampleEntry(Bytes& b, uint32_t sampleRate, uint32_t channels, uint32_t objectType, uint32_t trackId);
void AacEsdsBox(Bytes& b, uint32_t sampleRate, uint32_t channels, uint32_t objectType, uint32_t trackId);
// The frequency index of a rate of the AAC table (0 to 11), or -1.
int AacFrequencyIndex(uint32_t rate);
// Visual entries: "mjpg", "s263" with "d263", "mp4v" with "esds", "avc1"
// with "avcC" and "btrt".
void MjpegSampleEntry(Bytes& b, uint32_t width, uint32_t height);
void H263SampleEntry(Bytes& b, uint32_t width, uint32_t height);
// One-byte descriptor lengths while they stay below 128 (up to 104 bytes of
// decoder-specific information), the four-byte form above. False (nothing
// written) above 232 bytes.
bool Mpeg4SampleEntry(Bytes& b, uint32_t width, uint32_t height, const uint8_t* dsi, uint32_t dsiBytes,
                      uint32_t bitRate, uint32_t trackId);
// False (nothing written) when a parameter set is empty, the sequence
// parameter set is shorter than its 4 leading bytes, or either is longer
// than a 16-bit length.
bool AvcSampleEntry(Bytes& b, uint32_t width, uint32_t height, const uint8_t* sps, uint32_t spsBytes,
                    const uint8_t* pps, uint32_t ppsBytes);

// Sample tables.
void TimeToSampleBox(Bytes& b, const std::vector<std::pair<uint32_t, uint32_t>>& runs);   // {count, delta}
void SampleSizeBox(Bytes& b, const std::vector<uint32_t>& sizes);
void SampleToChunkBox(Bytes& b);   // every sample its own chunk
void ChunkOffsetBox(Bytes& b, const std::vector<uint32_t>& offsets);
void SyncSampleBox(Bytes& b, const std::vector<uint32_t>& oneBasedNumbers);

}   // namespace mp4w

namespace mp4w {

// "mp4a" for a rate outside the frequency table: frequency index 15 with the
// explicit 24-bit rate, a 5-byte AudioSpecificConfig and "esds" lengths
// grown with it (42 bytes).
void AacSampleEntryExplicitRate(Bytes& b, uint32_t sampleRate, uint32_t channels, uint32_t objectType,
                                uint32_t trackId);
// "mp4v" whose decoder-specific information is longer than one-byte
// lengths carry (up to 255 bytes): every descriptor length in the four-byte
// form. False (nothing written) above 255 bytes.
bool Mpeg4SampleEntryLongConfig(Bytes& b, uint32_t width, uint32_t height, const uint8_t* dsi, uint32_t dsiBytes,
                                uint32_t bitRate, uint32_t trackId);

}   // namespace mp4w
