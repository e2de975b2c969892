// The encoders' property tables and their IPropertyBag: each property name
// stands for one 32-bit field of one OpenMAX parameter structure of port 1;
// a read fetches the structure, a write fetches it, changes the field and
// sets it again.
#include <cstring>

#include "codec_filters/catalogue.h"

namespace {
// The braces fill the union's byte view; PrepareStructure reads the same four bytes back as one
// word, 0x00020101 on a little-endian target.
constexpr OMX_VERSIONTYPE kV112 = {{1, 1, 2, 0}};

bool same_name(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (!*a) return true;
    }
}
}  // namespace

// The entry copies the name, cut to kMaxName - 1 characters, but keeps only the pointer to the
// structure, which must therefore outlive the table. A field has to fit whole: with size 76,
// offset 72 is the last one accepted.
BOOL EncoderPropertyTable::Add(LPCWSTR name, VARTYPE type, uint32_t offset, OMX_INDEXTYPE index, BYTE* structure,
                               uint32_t size, bool kept) {
    if (m_nEntries >= kMaxEntries || !name || offset + 4 > size) return FALSE;
    Entry& e = m_Entries[m_nEntries];
    int i = 0;
    for (; i < kMaxName - 1 && name[i]; ++i) e.name[i] = name[i];
    e.name[i] = 0;
    e.type = type;
    e.offset = offset;
    e.index = index;
    e.structure = structure;
    e.size = size;
    e.kept = kept;
    ++m_nEntries;
    return TRUE;
}

// The scan runs to the end instead of stopping at a match, so when a name was added twice the
// later entry wins. The comparison is exact, including case.
const EncoderPropertyTable::Entry* EncoderPropertyTable::Find(LPCWSTR name) const {
    const Entry* found = nullptr;
    if (!name) return nullptr;
    for (int i = 0; i < m_nEntries; ++i)
        if (same_name(m_Entries[i].name, name)) found = &m_Entries[i];
    return found;
}

COMXEncoderFilter::COMXEncoderFilter(const char* componentName, LPCWSTR filterName, LPUNKNOWN outer, HRESULT* phr,
                                     REFCLSID clsid, OmxFamily family, const OMXPortRow* ports, const char* role)
    : COMXFilter(componentName, filterName, outer, phr, clsid, family, ports, 2, role) {
    // The family table.
    BYTE* def = reinterpret_cast<BYTE*>(&m_PortDef);
    if (family == OmxFamily::VideoEncoder) {
        // With 32-bit pointers the port definition has 40 bytes of common fields, then six 4-byte
        // video fields, which puts nBitrate at 64.
        m_FamilyTable.Add(u"BitRate", VT_UINT, 64, OMX_IndexParamPortDefinition, def, sizeof m_PortDef, true);
        m_FamilyTable.Add(u"Quality", VT_UINT, 12, OMX_VK_IndexParamVideoEncoderPreset, m_Preset, sizeof m_Preset, true);
        m_FamilyTable.Add(u"RateControl", VT_UINT, 16, OMX_VK_IndexParamVideoEncoderPreset, m_Preset, sizeof m_Preset,
                          true);
    } else {
        // Written where a video port holds its bit rate and error
        // concealment; an audio component may make of them what it wants.
        m_FamilyTable.Add(u"BitRate", VT_UINT, 64, OMX_IndexParamPortDefinition, def, sizeof m_PortDef, false);
        m_FamilyTable.Add(u"ErrorConcealment", VT_BOOL, 72, OMX_IndexParamPortDefinition, def, sizeof m_PortDef, false);
    }
}

// Index, structure, size and kind are taken from the members as they stand now, so they must be
// set before the first call.
void COMXEncoderFilter::AddCodec(LPCWSTR name, VARTYPE type, uint32_t offset) {
    m_CodecTable.Add(name, type, offset, m_CodecIndex, m_Codec, m_CodecSize, m_CodecKind == CodecKind::Video);
}

HRESULT COMXEncoderFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IPropertyBag)) return GetInterface(static_cast<IPropertyBag*>(this), out);
    return COMXFilter::NonDelegatingQueryInterface(iid, out);
}

// A kept structure holds on to its earlier contents beyond the 12-byte header; the others start
// from zeros, so after a refused read their fields are 0.
void COMXEncoderFilter::PrepareStructure(const EncoderPropertyTable::Entry& e) {
    if (!e.kept) memset(e.structure, 0, e.size);
    const OMX_U32 head[3] = {e.size, kV112.nVersion, 1};
    memcpy(e.structure, head, sizeof head);
}

// The header is written even without a component.
HRESULT COMXEncoderFilter::Fetch(const EncoderPropertyTable::Entry& e) {
    PrepareStructure(e);
    if (!m_hComponent) return E_FAIL;
    return OMX_GetParameter(m_hComponent, e.index, e.structure) == OMX_ErrorNone ? S_OK : E_FAIL;
}

// Once the codec table has an entry it hides the family table here, whereas Write searches both.
STDMETHODIMP COMXEncoderFilter::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
    if (!value) return E_POINTER;
    const bool once = m_CodecKind == CodecKind::AudioOnce;
    const EncoderPropertyTable& table = m_CodecTable.Count() ? m_CodecTable : m_FamilyTable;
    if (once && m_CodecTable.Count()) Fetch(m_CodecTable.At(0));   // a refusal goes on
    const EncoderPropertyTable::Entry* e = table.Find(name);
    if (!e) return E_FAIL;
    // For AudioOnce the fetch through entry 0 already stands for the codec table, so a second one
    // is skipped.
    if (!(once && &table == &m_CodecTable) && FAILED(Fetch(*e))) return E_FAIL;
    value->vt = e->type == VT_BOOL ? VT_BOOL : VT_UINT;
    uint32_t v;
    memcpy(&v, e->structure + e->offset, 4);
    value->ulVal = v;
    return S_OK;
}

STDMETHODIMP COMXEncoderFilter::Write(LPCOLESTR name, VARIANT* value) {
    if (!value) return E_POINTER;
    const bool once = m_CodecKind == CodecKind::AudioOnce;
    if (once && m_CodecTable.Count()) Fetch(m_CodecTable.At(0));
    const EncoderPropertyTable::Entry* e = m_CodecTable.Find(name);
    const bool codec = e != nullptr;
    if (!e) e = m_FamilyTable.Find(name);
    if (!e) return S_FALSE;
    // A video codec entry must be read successfully first, or the set would send stale
    // neighbouring fields. AudioOnce was fetched above.
    if (codec && !once) {
        if (FAILED(Fetch(*e))) return E_FAIL;
    } else if (!codec) {
        Fetch(*e);   // the family tables go on after a refusal
    }
    // Any other variant type leaves the field as fetched, yet the structure is still set.
    if (value->vt == VT_BOOL || value->vt == VT_INT || value->vt == VT_UINT) {
        const uint32_t v = value->ulVal;
        memcpy(e->structure + e->offset, &v, 4);
    }
    // An unknown name and a refused set both give S_FALSE, so only S_OK means the component took
    // the structure.
    if (!m_hComponent || OMX_SetParameter(m_hComponent, e->index, e->structure) != OMX_ErrorNone) return S_FALSE;
    // Reading back leaves the component's own view of the values in the structure; the result is
    // ignored because the set has already succeeded.
    if (codec && once) OMX_GetParameter(m_hComponent, e->index, e->structure);
    return S_OK;
}
