// The video parser ("Velkor Video Parser") of the elementary_stream_reader
// library: an H.264, H.263, MPEG-4 Part 2, MPEG-2 or VC-1 (RCV) elementary
// stream behind an IAsyncReader, indexed frame by frame when it connects
// and delivered one frame a sample, timed from the registry's frame rate.
// It sits on the parser skeleton with its own format.
#pragma once
#include <memory>
#include <vector>

#include "parser_skeleton/parser.h"
#include "video_framer.h"

// {9EFDA1ED-9B12-4BAE-A34A-6EA942627320}
DSHOW_GUID(CLSID_VideoParserFilter, 0x9EFDA1ED, 0x9B12, 0x4BAE, 0xA3, 0x4A, 0x6E, 0xA9, 0x42, 0x62, 0x73, 0x20)
// {63477A30-72CC-43D1-B905-60466812631E}
DSHOW_GUID(VideoParserSubtypeExtra, 0x63477A30, 0x72CC, 0x43D1, 0xB9, 0x05, 0x60, 0x46, 0x68, 0x12, 0x63, 0x1E)

extern const AMOVIESETUP_FILTER g_VideoParserSetup;

// Frames per second from SOFTWARE\Velkor\Multimedia\Video\Playback
// "FramesPerSec": 30 when missing, 0 or above 90; a missing key is created
// holding 30.
DWORD VideoFramesPerSecond();

class VideoParserFormat : public ParserFormat {
public:
    const ParserTraits& Traits() const override;
    bool AcceptsInput(const GUID& subtype) const override;
    GUID InputSubtype() const override { return MEDIASUBTYPE_None; }
    HRESULT InputTypeAt(int position, CMediaType* mt) override;
    HRESULT OutputType(CMediaType* mt) override;
    const GUID& OutputMajorType() const override { return MEDIATYPE_Video; }
    ALLOCATOR_PROPERTIES OutputBuffers() const override { return {4, LONG(m_largest), 128, 0}; }
    ALLOCATOR_PROPERTIES ReaderBuffers() const override { return {1, 4096, 0, 0}; }
    LONGLONG Duration(uint64_t) const override { return m_duration; }
    HRESULT Index(CInputPin* pin, uint32_t* frames, uint64_t* duration_ms) override;
    uint64_t SeekOffset(uint64_t) override { return 0; }
    void Deliver(CInputPin* pin) override;

    const std::vector<vframer::FrameEntry>& FrameIndex() const { return m_index; }
    uint32_t FrameDuration() const { return m_frameDuration; }

private:
    std::unique_ptr<vframer::CVideoFramer> m_framer;
    std::vector<vframer::FrameEntry> m_index;
    uint32_t m_largest = 0;
    uint32_t m_frameDuration = 333333;
    LONGLONG m_duration = 0;
    GUID m_subtype = GUID_NULL;
    VIDEOINFOHEADER m_vih{};
};

class CVideoParserFilter : public CParser {
public:
    CVideoParserFilter(LPUNKNOWN outer, HRESULT* phr) : CParser(new VideoParserFormat, outer, phr) {}
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_VideoParserSetup; }
};
