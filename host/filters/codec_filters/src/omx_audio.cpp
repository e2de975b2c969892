// What is particular to the audio codec filters: the configuration of an
// audio port from a media type, the audio media type a port offers, the AAC
// encoders' per-sample frame table and the audio decoders' end-of-stream
// drain.
#include <cstring>

#include "OMX_Audio.h"
#include "amr_framer.h"
#include "codec_filters/omx_filter.h"
#include "omx_trace.h"

// These structures reach the component as raw memory with their size in nSize, so a header or
// packing change that moved a field has to stop the build here instead of shifting what the
// component reads.
static_assert(sizeof(OMX_AUDIO_PARAM_PCMMODETYPE) == 104 && offsetof(OMX_AUDIO_PARAM_PCMMODETYPE, nSamplingRate) == 32);
static_assert(sizeof(OMX_AUDIO_PARAM_AACPROFILETYPE) == 52 &&
              offsetof(OMX_AUDIO_PARAM_AACPROFILETYPE, eAACProfile) == 40 &&
              offsetof(OMX_AUDIO_PARAM_AACPROFILETYPE, eAACStreamFormat) == 44);
static_assert(sizeof(OMX_AUDIO_PARAM_AMRTYPE) == 32 && offsetof(OMX_AUDIO_PARAM_AMRTYPE, eAMRFrameFormat) == 28);

namespace {

constexpr OMX_VERSIONTYPE kV110 = {{1, 1, 0, 0}};
// Only the AMR parameter structures are stamped with this version; the other structures set up by
// init carry kV110.
constexpr OMX_VERSIONTYPE kV112 = {{1, 1, 2, 0}};

// Prepares a parameter structure for OMX_GetParameter: everything zero except the size, version
// and port index by which the component recognises the request. The callers that configure a port
// then change a few fields of the answer and send it back, so the component's own values survive
// in the rest.
template <class T>
void init(T& s, OMX_U32 port, OMX_VERSIONTYPE v = kV110) {
    memset(&s, 0, sizeof s);
    s.nSize = sizeof s;
    s.nVersion = v;
    s.nPortIndex = port;
}

// Format blocks are plain byte buffers with no promised alignment, so 32-bit fields are copied out
// instead of read through a cast pointer. The byte order is the machine's own.
uint32_t rd32(const BYTE* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void wr32(BYTE* p, uint32_t v) { memcpy(p, &v, 4); }

// AACFormatInfo offsets.
constexpr int kRate = 0, kStreamFormat = 4, kChannels = 6, kSbr = 7, kPs = 8, kObject = 9, kFrames = 12, kSizes = 16;
// Ten sizes of 4 bytes fill offsets 16 to 55 of the AAC format block.
constexpr int kMaxFrames = 10;

}  // namespace

// The sample duration of an AAC stream: 1024 samples per access unit, in
// whole 10-microsecond steps. A rate of 0 has none: the type is refused.
LONGLONG AacAvgTimePerFrame(uint32_t rate) { return rate ? LONGLONG(10240000u / rate) * 10000 : 0; }

// Sends the port definition first, then picks the codec parameters by the format type. Each codec
// branch reads the component's current parameters, changes what the media type decides and writes
// them back. The caller's def is modified on the way, and nothing is rolled back on a refusal: the
// component keeps the coding and buffer count it was already given.
HRESULT COMXFilter::SetAudioPort(const CMediaType* mt, OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE& def) {
    const DWORD tick = GetTickCount();
    // 1. The coding and three buffers.
    def.format.audio.eEncoding = OMX_AUDIO_CODINGTYPE(OMXCodingOf(mt));
    def.nBufferCountActual = 3;
    OMX_ERRORTYPE e = OMX_SetParameter(m_hComponent, OMX_IndexParamPortDefinition, &def);
    if (e != OMX_ErrorNone) {
        OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamPortDefinition FAILED:err=%x\r\n", int(tick),
                 m_pComponentName, unsigned(e)));
        return MapOMXError(e);
    }
    const BYTE* blk = mt->pbFormat;
    // 2. AAC from the sources' and the demultiplexer's format block.
    if (IsEqualGUID(mt->formattype, AacFormatType)) {
        if (!blk || mt->cbFormat < kAacFormatShort) return VFW_E_TYPE_NOT_ACCEPTED;
        // Cleared first so that after a short block the bytes beyond it read as 0 and not as
        // leftovers of an earlier type.
        memset(m_AacFormat, 0, sizeof m_AacFormat);
        if (mt->cbFormat >= kAacFormatFull) {
            memcpy(m_AacFormat, blk, kAacFormatFull);
            // In a full block the object type is the 32-bit value at offset 128, where
            // GetAudioMediaType puts m_AacProfile; its low byte replaces whatever the block had in
            // the kObject byte.
            m_AacFormat[kObject] = BYTE(rd32(blk + 128));
        } else {
            memcpy(m_AacFormat, blk, kAacFormatShort);
        }
        const uint32_t rate = rd32(m_AacFormat + kRate);
        // No sample duration can come from a rate of 0.
        if (rate == 0) return VFW_E_TYPE_NOT_ACCEPTED;
        OMX_AUDIO_PARAM_AACPROFILETYPE aac;
        init(aac, port);
        if ((e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioAac, &aac)) != OMX_ErrorNone) {
            OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamAudioAac FAILED:err=%x\r\n", int(tick), m_pComponentName,
                     unsigned(e)));
            return MapOMXError(e);
        }
        aac.nChannels = OMX_U32(int8_t(m_AacFormat[kChannels]));
        aac.nSampleRate = rate;
        // The stream format is taken from the block for the input port only. Port 1 keeps the one
        // the component reported, and so does port 0 for a code other than 0, 1 or 2.
        if (port == 0) {
            uint16_t format;
            memcpy(&format, m_AacFormat + kStreamFormat, 2);
            if (format == 0 || format == 1) {
                // The definition sent above asked for three buffers, so ADIF and ADTS input has to
                // send it a second time to bring the count down to one.
                def.nBufferCountActual = 1;
                aac.eAACStreamFormat = format == 0 ? OMX_AUDIO_AACStreamFormatADIF : OMX_AUDIO_AACStreamFormatMP4ADTS;
                if ((e = OMX_SetParameter(m_hComponent, OMX_IndexParamPortDefinition, &def)) != OMX_ErrorNone) {
                    OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamPortDefinition FAILED:err=%x\r\n", int(tick),
                             m_pComponentName, unsigned(e)));
                    return MapOMXError(e);
                }
            } else if (format == 2) {
                aac.eAACStreamFormat = OMX_AUDIO_AACStreamFormatRAW;
            }
        }
        // At 44100 Hz the integer division 10240000 / 44100 gives 232, and times 10000 that is
        // 2320000 units of 100 ns: 232 ms, the length of ten access units of 1024 samples.
        m_AvgTimePerFrame = AacAvgTimePerFrame(rate);
        const BYTE sbr = m_AacFormat[kSbr], ps = m_AacFormat[kPs];
        // The SBR flag outranks the object byte, and PS counts only together with SBR. With sbr 1
        // and ps 1 the profile is HE_PS, with sbr 1 alone HE; with sbr 0 and ps 1 the object byte
        // decides.
        aac.eAACProfile = sbr == 1 && ps == 1 ? OMX_AUDIO_AACObjectHE_PS
                          : sbr == 1          ? OMX_AUDIO_AACObjectHE
                                              : OMX_AUDIO_AACPROFILETYPE(m_AacFormat[kObject]);
        if ((e = OMX_SetParameter(m_hComponent, OMX_IndexParamAudioAac, &aac)) != OMX_ErrorNone) {
            OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamAudioAac FAILED:err=%x\r\n", int(tick), m_pComponentName,
                     unsigned(e)));
            return MapOMXError(e);
        }
        return S_OK;
    }
    // 3. A wave format: PCM, or raw AAC (0x00FF) in a wave format.
    if (IsEqualGUID(mt->formattype, FORMAT_WaveFormatEx)) {
        // For an output port with a wave format the port definition sent above is all there is to
        // set.
        if (port != 0) return S_OK;
        // WAVEFORMATEX is 18 bytes, so 16 are enough: a PCM block may end before cbSize. The copy
        // below takes at most the structure's size, and a missing cbSize stays 0 from the
        // initialiser.
        if (!blk || mt->cbFormat < sizeof(WAVEFORMATEX) - 2) return VFW_E_TYPE_NOT_ACCEPTED;
        WAVEFORMATEX wfx{};
        memcpy(&wfx, blk, mt->cbFormat < sizeof wfx ? mt->cbFormat : sizeof wfx);
        if (wfx.wFormatTag == 1) {
            OMX_AUDIO_PARAM_PCMMODETYPE pcm;
            init(pcm, 0);
            if ((e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioPcm, &pcm)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamAudioPcm FAILED:err=%x\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return MapOMXError(e);
            }
            // Only the channel count and rate come from the wave format; sample size and the
            // remaining PCM settings stay as the component reported them.
            pcm.nChannels = wfx.nChannels;
            pcm.nSamplingRate = wfx.nSamplesPerSec;
            if ((e = OMX_SetParameter(m_hComponent, OMX_IndexParamAudioPcm, &pcm)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamAudioPcm FAILED:err=%x\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return MapOMXError(e);
            }
        } else if (wfx.wFormatTag == 0x00FF) {
            if (wfx.nSamplesPerSec == 0) return VFW_E_TYPE_NOT_ACCEPTED;
            OMX_AUDIO_PARAM_AACPROFILETYPE aac;
            init(aac, 0);
            if ((e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioAac, &aac)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamAudioAac FAILED:err=%x\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return MapOMXError(e);
            }
            aac.nChannels = wfx.nChannels;
            aac.nSampleRate = wfx.nSamplesPerSec;
            // Profile and stream format are fixed for this tag. Extra bytes behind the
            // WAVEFORMATEX are not looked at.
            aac.eAACProfile = OMX_AUDIO_AACObjectLC;
            aac.eAACStreamFormat = OMX_AUDIO_AACStreamFormatMP4ADTS;
            if ((e = OMX_SetParameter(m_hComponent, OMX_IndexParamAudioAac, &aac)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamAudioAac FAILED:err=%x\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return MapOMXError(e);
            }
            // Although this branch configures port 0, it also changes port 1. The output
            // definition is read only after the AAC parameters are set, so it reflects any change
            // they caused.
            OMX_PARAM_PORTDEFINITIONTYPE out;
            if (FAILED(GetPortDef(1, &out))) {
                OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamPortDefinition FAILED:err=%x\r\n", int(tick),
                         m_pComponentName, 0u));
                return E_FAIL;
            }
            // An integer division: a reported size of 8192 becomes 819 bytes.
            out.nBufferSize /= 10;
            if ((e = OMX_SetParameter(m_hComponent, OMX_IndexParamPortDefinition, &out)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_SetParameter FAILED:err=%x\r\n", int(tick), m_pComponentName,
                         unsigned(e)));
                return MapOMXError(e);
            }
        }
        return S_OK;
    }
    // 4. AMR: the frame format on port 0, 200 ms per sample on either port.
    if (IsEqualGUID(mt->formattype, AmrNbFormatType)) {
        // The AMR block begins with the 16-bit frame format, the same two bytes GetAudioMediaType
        // writes. Port 1 needs no block at all.
        if (port == 0) {
            if (!blk || mt->cbFormat < 2) return VFW_E_TYPE_NOT_ACCEPTED;
            OMX_AUDIO_PARAM_AMRTYPE amr;
            init(amr, 0, kV112);
            if ((e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioAmr, &amr)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamAudioAmr FAILED:err=%x\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return MapOMXError(e);
            }
            uint16_t ff;
            memcpy(&ff, blk, 2);
            amr.eAMRFrameFormat = OMX_AUDIO_AMRFRAMEFORMATTYPE(ff);
            if ((e = OMX_SetParameter(m_hComponent, OMX_IndexParamAudioAmr, &amr)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_SetParameter:OMX_IndexParamAudioAmr FAILED:err=%x\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return MapOMXError(e);
            }
        }
        // In units of 100 ns, this is ten AMR frames of 20 ms. SetSampleTimes falls back on it
        // when AmrOutputSpan cannot count the frames.
        m_AvgTimePerFrame = 2000000;
        return S_OK;
    }
    // Any other format type is accepted with nothing but the port definition set.
    return S_OK;
}

// Asks the component which coding the port has at this position, then builds the matching type
// from that coding's current parameters. Component failures come back as E_FAIL, not as a mapped
// error. A coding without a case below returns S_OK with only the major type set.
HRESULT COMXFilter::GetAudioMediaType(CMediaType* mt, const OMX_PARAM_PORTDEFINITIONTYPE& def, int position) {
    const DWORD tick = GetTickCount();
    mt->SetType(&MEDIATYPE_Audio);
    OMX_AUDIO_PARAM_PORTFORMATTYPE f;
    init(f, def.nPortIndex);
    // The position is the index into the port's list of formats, so one past the end makes the
    // query fail, and that failure ends the enumeration.
    f.nIndex = OMX_U32(position);
    OMX_ERRORTYPE e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioPortFormat, &f);
    if (e != OMX_ErrorNone) {
        OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamAudioPortFormat FAILED(%x)\r\n", int(tick), m_pComponentName,
                 unsigned(e)));
        return E_FAIL;
    }
    switch (f.eEncoding) {
        case OMX_AUDIO_CodingPCM: {
            OMX_AUDIO_PARAM_PCMMODETYPE pcm;
            init(pcm, def.nPortIndex);
            if ((e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioPcm, &pcm)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamAudioPcm FAILED(%x)\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return E_FAIL;
            }
            auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
            if (!wfx) return E_OUTOFMEMORY;
            memset(wfx, 0, sizeof *wfx);
            wfx->wFormatTag = 1;
            wfx->nChannels = WORD(pcm.nChannels);
            wfx->nSamplesPerSec = pcm.nSamplingRate;
            wfx->wBitsPerSample = WORD(pcm.nBitPerSample);
            // The block size must be known before the byte rate: 16 bits and 2 channels give 4
            // bytes, and at 44100 Hz 176400 bytes per second. pcm_shape later reads the rate and
            // this block size back from the connected type to trim lead samples.
            wfx->nBlockAlign = WORD(wfx->wBitsPerSample * wfx->nChannels / 8);
            wfx->nAvgBytesPerSec = DWORD(wfx->nBlockAlign) * wfx->nSamplesPerSec;
            wfx->cbSize = 0;
            mt->SetSubtype(&MEDIASUBTYPE_PCM);
            mt->SetFormatType(&FORMAT_WaveFormatEx);
            mt->SetSampleSize(wfx->nBlockAlign);
            return S_OK;
        }
        case OMX_AUDIO_CodingAMR: {
            mt->SetTemporalCompression(TRUE);
            mt->SetSampleSize(def.nBufferSize);
            // The component's name alone tells the bands apart: any name but this one is offered
            // as wideband. Both bands share AmrNbFormatType, so OnOutputConnected has to go by the
            // subtype.
            const bool nb = strcmp(m_pComponentName, "OMX.VK.HALVO.AUDIO.AMRNBSE") == 0;
            mt->SetSubtype(nb ? &AmrNbSubtype : &AmrWbSubtype);
            OMX_AUDIO_PARAM_AMRTYPE amr;
            init(amr, def.nPortIndex, kV112);
            if ((e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioAmr, &amr)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamAudioAmr FAILED(%x)\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return E_FAIL;
            }
            BYTE* blk = mt->AllocFormatBuffer(2);
            if (!blk) return E_OUTOFMEMORY;
            const uint16_t ff = uint16_t(amr.eAMRFrameFormat);
            memcpy(blk, &ff, 2);
            mt->SetFormatType(&AmrNbFormatType);
            return S_OK;
        }
        case OMX_AUDIO_CodingAAC: {
            OMX_AUDIO_PARAM_AACPROFILETYPE aac;
            init(aac, def.nPortIndex);
            if ((e = OMX_GetParameter(m_hComponent, OMX_IndexParamAudioAac, &aac)) != OMX_ErrorNone) {
                OMX_ERR((u"[%d][%S]OMX_GetParameter:OMX_IndexParamAudioAac FAILED(%x)\r\n", int(tick),
                         m_pComponentName, unsigned(e)));
                return E_FAIL;
            }
            // The frame count and the ten sizes stay zero in an offered type; ApplyAacFrameTable
            // fills them in for each output sample.
            BYTE* blk = mt->AllocFormatBuffer(kAacFormatFull);
            if (!blk) return E_OUTOFMEMORY;
            memset(blk, 0, kAacFormatFull);
            wr32(blk + kRate, aac.nSampleRate);
            uint16_t format = 0xFFFF;
            if (aac.eAACStreamFormat == OMX_AUDIO_AACStreamFormatMP4ADTS) format = 1;
            else if (aac.eAACStreamFormat == OMX_AUDIO_AACStreamFormatADIF) format = 0;
            else if (aac.eAACStreamFormat == OMX_AUDIO_AACStreamFormatRAW) format = 2;
            // 0xFFFF only marks a stream format that has no code here. It is never written, and
            // the field then keeps its zero.
            if (format != 0xFFFF) memcpy(blk + kStreamFormat, &format, 2);
            blk[kChannels] = BYTE(aac.nChannels);
            // HE_PS sets both flags, because SetAudioPort looks at PS only when SBR is set as
            // well.
            const bool sbr = aac.eAACProfile == OMX_AUDIO_AACObjectHE || aac.eAACProfile == OMX_AUDIO_AACObjectHE_PS;
            blk[kSbr] = sbr;
            blk[kPs] = aac.eAACProfile == OMX_AUDIO_AACObjectHE_PS;
            blk[kObject] = BYTE(aac.eAACProfile);
            // The rate and channel count appear again as 32-bit fields in this later part of the
            // block. The object type at 128 comes from m_AacProfile, not from the component's
            // answer.
            wr32(blk + 112, aac.nSampleRate);
            wr32(blk + 116, 128000);
            wr32(blk + 120, aac.nChannels);
            wr32(blk + 124, 0);
            wr32(blk + 128, m_AacProfile);
            wr32(blk + 132, 0);
            mt->SetSubtype(&AacAudioSubtype);
            mt->SetFormatType(&AacFormatType);
            mt->SetTemporalCompression(TRUE);
            return S_OK;
        }
        default: return S_OK;
    }
}

// The AAC encoders' frame table: the component writes, behind the payload,
// one offset byte n and ten 32-bit frame sizes at n after it. A trailer
// that does not lie inside the buffer is refused.
HRESULT COMXFilter::ApplyAacFrameTable(OMX_BUFFERHEADERTYPE* h, IMediaSample* sample) {
    // Without a full AAC block kept from the connection there is nowhere to put the table, and the
    // sample goes on unchanged.
    if (m_AacOutType.cbFormat != kAacFormatFull || !m_AacOutType.pbFormat || !sample) return S_OK;
    const BYTE* payload = h->pBuffer + h->nOffset;
    // Summed in 64 bits so that large offset and length values cannot wrap and pass the checks
    // below. The first check covers the offset byte before it is read, the second the table it
    // points to: with end 1000 and n 3 the table takes bytes 1004 to 1043, so nAllocLen must be at
    // least 1044.
    const uint64_t end = uint64_t(h->nOffset) + h->nFilledLen;
    if (end + 1 > h->nAllocLen) {
        OMX_ERR((u"[%d][%S] AAC frame table outside the buffer\r\n", int(GetTickCount()), m_pComponentName));
        return E_FAIL;
    }
    const BYTE n = payload[h->nFilledLen];
    if (end + 1 + n + 4 * kMaxFrames > h->nAllocLen) {
        OMX_ERR((u"[%d][%S] AAC frame table outside the buffer\r\n", int(GetTickCount()), m_pComponentName));
        return E_FAIL;
    }
    BYTE* blk = m_AacOutType.pbFormat;
    // The sizes go straight into the kept type's block and are checked there. On a mismatch the
    // sample does not get the type, and the next table overwrites them.
    memcpy(blk + kSizes, payload + h->nFilledLen + 1 + n, 4 * kMaxFrames);
    // Subtracts sizes until one equals what is left. For 600 bytes and sizes 300, 200 and 100,
    // left goes 600, 300, 100 and the third entry completes the count at 3. Entries after that one
    // are not examined.
    uint32_t left = h->nFilledLen, count = 0;
    bool complete = false;
    for (int i = 0; i < kMaxFrames; ++i) {
        const uint32_t size = rd32(blk + kSizes + 4 * i);
        if (size > left) break;
        ++count;
        if (size == left) {
            complete = true;
            break;
        }
        left -= size;
    }
    if (!complete) {
        // More than ten frames, or sizes that do not add up to the payload.
        OMX_ERR((u"[%d][%S] AAC frame table does not match %u bytes\r\n", int(GetTickCount()), m_pComponentName,
                 unsigned(h->nFilledLen)));
        return E_FAIL;
    }
    // The count must be in the block before the type is attached, and AacOutputSpan reads it again
    // when SetSampleTimes stamps this same sample.
    wr32(blk + kFrames, count);
    sample->SetMediaType(&m_AacOutType);
    return S_OK;
}

// An access unit is 1024 samples of the block's rate; with SBR (HE-AAC,
// objects 5 and 29) 2048, the core layer running at half the rate.
REFERENCE_TIME COMXFilter::AacOutputSpan() {
    // A result of -1 means no span is known, and SetSampleTimes then keeps the stop time derived
    // from m_AvgTimePerFrame.
    if (m_AacOutType.cbFormat != kAacFormatFull || !m_AacOutType.pbFormat) return -1;
    const BYTE* blk = m_AacOutType.pbFormat;
    const uint32_t rate = rd32(blk + kRate), frames = rd32(blk + kFrames);
    if (!rate) return -1;
    const REFERENCE_TIME perUnit = m_AacProfile == 5 || m_AacProfile == 29 ? 2048 : 1024;
    // Multiplying before dividing keeps the precision: 3 units of 1024 samples at 44100 Hz give
    // 696598 units of 100 ns, about 69.7 ms.
    return REFERENCE_TIME(frames) * perUnit * 10000000 / rate;
}

// Counts the frames by walking the sample's data. It yields -1 unless OnOutputConnected found the
// storage format, since the walk depends on that format's frame headers.
REFERENCE_TIME COMXFilter::AmrOutputSpan(IMediaSample* sample) {
    BYTE* p = nullptr;
    if (m_AmrOutKind < 0 || !sample || FAILED(sample->GetPointer(&p)) || !p) return -1;
    const LONG filled = sample->GetActualDataLength();
    if (filled < 0 || filled > sample->GetSize()) return -1;
    const uint32_t len = uint32_t(filled);
    REFERENCE_TIME frames = 0;
    // Each frame's first byte gives the step to the next one. The loop ends only if
    // StorageFrameLength returns at least 1 for every byte value. A last frame that is cut short
    // still counts as one.
    for (uint32_t at = 0; at < len; ++frames) at += CAMRFramer::StorageFrameLength(uint8_t(m_AmrOutKind), p[at]);
    // A frame lasts 20 ms, so five frames give 1000000 units, or 100 ms.
    return frames * 200000;
}

HRESULT COMXFilter::OnOutputConnected(IPin*) {
    if (!m_pOutputPin) return S_OK;
    if (m_AacProfile) m_AacOutType = m_pOutputPin->CurrentMediaType();
    // Reset before the new type is examined, so that reconnecting with another format cannot leave
    // the old kind in force.
    m_AmrOutKind = -1;
    if (m_Family == OmxFamily::AudioEncoder) {
        const CMediaType& mt = m_pOutputPin->CurrentMediaType();
        const bool nb = IsEqualGUID(mt.subtype, AmrNbSubtype), wb = IsEqualGUID(mt.subtype, AmrWbSubtype);
        uint16_t ff = 0;
        if ((nb || wb) && IsEqualGUID(mt.formattype, AmrNbFormatType) && mt.cbFormat >= 2 && mt.pbFormat)
            memcpy(&ff, mt.pbFormat, 2);
        // ff is still 0, which is not the FSF value, unless the subtype was one of the two AMR
        // ones; when nb is false here, the type is therefore wideband.
        if (ff == OMX_AUDIO_AMRFrameFormatFSF) m_AmrOutKind = nb ? kAmrNarrow : kAmrWide;
    }
    return S_OK;
}

// The audio decoders' end of stream: every output buffer back in hand means
// the renderer has played and released everything delivered before. A
// renderer that keeps buffers does not hold the stream for ever: after
// kEosDrainMs of waiting in all, the end of stream aborts the graph
// (EC_ERRORABORT) with what was taken released, and the graph can stop.
HRESULT COMXFilter::DrainAudioOutput() {
    OMX_INFO((u"OMXAudioDecoderFILTER:Waiting for audio renderer to play all buffers...\n"));
    IMemAllocator* a = m_pOutputPin ? m_pOutputPin->Allocator() : nullptr;
    if (!a) return S_OK;
    // Zeroed so that a failing GetProperties leaves a count of 0: nothing is then waited for and
    // the drain succeeds.
    ALLOCATOR_PROPERTIES p{};
    a->GetProperties(&p);
    OMX_INFO((u"OMXFILTER:Total Buffers= %d...\n", int(p.cBuffers)));
    IMediaSample* held[COMXBaseAllocator::kMaxBuffers] = {};
    // Capped at the size of held, which bounds every index used below.
    const LONG n = p.cBuffers < COMXBaseAllocator::kMaxBuffers ? p.cBuffers : COMXBaseAllocator::kMaxBuffers;
    // the filter's own allocator waits with a limit; another is asked
    // without waiting, once per poll
    COMXBaseAllocator* own =
        m_pOutputAllocator && a == static_cast<IMemAllocator*>(m_pOutputAllocator) ? m_pOutputAllocator : nullptr;
    // One start time serves all the buffers, so the limit covers the whole drain and not each
    // buffer. The unsigned subtraction below stays right when the tick count wraps.
    const DWORD start = GetTickCount();
    LONG got = 0;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) {
        OMX_INFO((u"OMXFILTER:Waiting for Buffer[%d]...\n", int(i)));
        for (;;) {
            const DWORD spent = GetTickCount() - start;
            const DWORD left = spent >= kEosDrainMs ? 0 : kEosDrainMs - spent;
            hr = own ? own->GetBufferWithin(&held[got], left) : a->GetBuffer(&held[got], nullptr, nullptr, AM_GBF_NOWAIT);
            if (SUCCEEDED(hr) && held[got]) break;
            held[got] = nullptr;
            // A timeout from another allocator only means that no buffer is free at this moment,
            // so the loop asks again until the time is used up. Any other failure, such as an
            // allocator already decommitted, ends the wait at once.
            if (hr != VFW_E_TIMEOUT || left == 0) break;
            if (!own) Sleep(kEosDrainPollMs);
        }
        if (FAILED(hr) || !held[got]) break;
        OMX_INFO((u"OMXFILTER:Received Buffer[%p]...\n", held[got]));
        ++got;
    }
    // Nothing is released until the taking is over. A buffer given back earlier could be handed
    // out again and counted twice while the renderer still held another.
    for (LONG i = 0; i < got; ++i) {
        OMX_INFO((u"OMXFILTER:Releasing Buffer[%p]...\n", held[i]));
        held[i]->Release();
    }
    m_nDrained = got;
    // Only running out of time is reported as a failure; after any other GetBuffer error the drain
    // still returns S_OK.
    if (hr == VFW_E_TIMEOUT) {
        OMX_ERR((u"%S end of stream: %d of %d output buffers came back within %d ms\n", m_pComponentName, int(got),
                 int(n), int(kEosDrainMs)));
        PostAbort(VFW_E_TIMEOUT);
        return VFW_E_TIMEOUT;
    }
    return S_OK;
}
