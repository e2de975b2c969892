// The capture graph builder: stream rendering between filters the caller
// names (source, optional intermediate, sink or the graph's default
// renderers), connecting through the graph manager's intelligent connect.
#include "dshow/graph_tools.h"
#include "quartz.h"

namespace quartz {
namespace {

// Only the outcome matters here, so the peer's reference is given back at once.
bool PinConnected(IPin* p) {
    IPin* peer = nullptr;
    if (FAILED(p->ConnectedTo(&peer))) return false;
    peer->Release();
    return true;
}

// Whether the pin offers a type of major type `type` (any when null).
bool PinOffers(IPin* p, const GUID* type) {
    if (!type) return true;
    IEnumMediaTypes* e = nullptr;
    // A pin that cannot list its types counts as not offering the wanted one.
    if (FAILED(p->EnumMediaTypes(&e))) return false;
    bool found = false;
    AM_MEDIA_TYPE* mt = nullptr;
    while (!found && e->Next(1, &mt, nullptr) == S_OK) {
        // The comparison comes before the type is freed, and the matching type is freed like the
        // others.
        found = IsEqualGUID(mt->majortype, *type);
        DeleteMediaType(mt);
    }
    e->Release();
    return found;
}

// The index-th pin of `f` in direction `dir` (unconnected when asked,
// offering `type` when given), with a reference; nullptr when none.
IPin* FindFilterPin(IBaseFilter* f, PIN_DIRECTION dir, const GUID* type, bool unconnected, int index) {
    IEnumPins* e = nullptr;
    if (!f || FAILED(f->EnumPins(&e))) return nullptr;
    IPin* p = nullptr;
    IPin* found = nullptr;
    while (!found && e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        // The index test stands last so that it counts down only for pins that pass the other
        // tests. With index 1 and two matching pins, the first sees 1 and the second sees 0 and is
        // taken. The taken pin keeps its enumeration reference, which goes to the caller.
        if (d == dir && (!unconnected || !PinConnected(p)) && PinOffers(p, type) && index-- == 0) found = p;
        else p->Release();
    }
    e->Release();
    return found;
}

// Works on a graph set once through SetFiltergraph. FindFilterPin picks the pins and the graph
// makes the connections, so filters passed in are expected to be in that graph already.
class CaptureGraphBuilder : public CUnknown, public ICaptureGraphBuilder2 {
public:
    explicit CaptureGraphBuilder(LPUNKNOWN outer) : CUnknown(u"Capture graph builder", outer) {}
    ~CaptureGraphBuilder() override {
        if (graph_) graph_->Release();
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_ICaptureGraphBuilder2)) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }

    STDMETHODIMP SetFiltergraph(IGraphBuilder* graph) override {
        if (!graph) return E_POINTER;
        // The graph cannot be exchanged later; a second call fails even with the same graph.
        if (graph_) return E_UNEXPECTED;
        graph_ = graph;
        graph_->AddRef();
        return S_OK;
    }
    // Without a graph the output is set to null before the failure is returned.
    STDMETHODIMP GetFiltergraph(IGraphBuilder** graph) override {
        if (!graph) return E_POINTER;
        *graph = graph_;
        if (!graph_) return E_UNEXPECTED;
        graph_->AddRef();
        return S_OK;
    }
    STDMETHODIMP SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) override {
        return E_NOTIMPL;
    }
    // Asks only the filter itself; its pins and the filters connected to it are not searched, and
    // the category and type are ignored.
    STDMETHODIMP FindInterface(const GUID*, const GUID*, IBaseFilter* f, REFIID iid, void** out) override {
        if (!f || !out) return E_POINTER;
        return f->QueryInterface(iid, out);
    }
    // Connects source, optional intermediate and sink in that order. `out` is the free end of the
    // chain so far and carries one reference at each step. When a later step fails, connections
    // already made stay in place.
    STDMETHODIMP RenderStream(const GUID*, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                              IBaseFilter* sink) override {
        if (!source) return E_POINTER;
        if (!graph_) return E_UNEXPECTED;
        IPin* out = nullptr;
        IBaseFilter* src_filter = nullptr;
        // A pin is tried before a filter. A pin given directly is used as it is, without a check
        // against `type`; the type only helps choose among a filter's pins.
        if (SUCCEEDED(source->QueryInterface(IID_IPin, reinterpret_cast<void**>(&out)))) {
            if (PinConnected(out)) {
                out->Release();
                return VFW_E_ALREADY_CONNECTED;
            }
        } else if (SUCCEEDED(source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&src_filter)))) {
            out = FindFilterPin(src_filter, PINDIR_OUTPUT, type, true, 0);
            src_filter->Release();
            if (!out) return VFW_E_NOT_FOUND;
        } else {
            return E_INVALIDARG;
        }
        HRESULT hr = S_OK;
        if (intermediate) {
            hr = ConnectToFilter(out, intermediate);
            out->Release();
            out = nullptr;
            if (FAILED(hr)) return hr;
            // The type is not asked for here, since the intermediate filter may put out something
            // other than what it takes in.
            out = FindFilterPin(intermediate, PINDIR_OUTPUT, nullptr, true, 0);
            // An intermediate without a free output ends the chain, which is a success unless a
            // sink still has to be reached.
            if (!out) return sink ? VFW_E_NOT_FOUND : S_OK;
        }
        // Without a sink the graph chooses the filters that finish the stream.
        hr = sink ? ConnectToFilter(out, sink) : graph_->Render(out);
        out->Release();
        return hr;
    }
    STDMETHODIMP ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                               WORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP AllocCapFile(LPCOLESTR, ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }
    // Searches only filters; a source that does not give IBaseFilter is refused. The reference on
    // the found pin goes to the caller.
    STDMETHODIMP FindPin(IUnknown* source, PIN_DIRECTION dir, const GUID*, const GUID* type, BOOL unconnected,
                         int index, IPin** pin) override {
        if (!source || !pin) return E_POINTER;
        IBaseFilter* f = nullptr;
        if (FAILED(source->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f)))) return E_INVALIDARG;
        *pin = FindFilterPin(f, dir, type, unconnected, index);
        f->Release();
        return *pin ? S_OK : E_FAIL;
    }

private:
    // Connects `out` to a free input pin of `f` through the graph's
    // intelligent connect.
    HRESULT ConnectToFilter(IPin* out, IBaseFilter* f) {
        // Returned as it is when the filter has no free input; otherwise the result of the latest
        // attempt replaces it.
        HRESULT last = VFW_E_NOT_FOUND;
        for (int i = 0;; ++i) {
            // An input that failed is still free and keeps its place in the count, so raising the
            // index moves on to the next one. The loop ends when the index passes the last free
            // input.
            IPin* in = FindFilterPin(f, PINDIR_INPUT, nullptr, true, i);
            if (!in) return last;
            last = graph_->Connect(out, in);
            in->Release();
            if (SUCCEEDED(last)) return last;
        }
    }

    IGraphBuilder* graph_ = nullptr;
};

} // namespace

CUnknown* CreateCaptureGraphBuilder(LPUNKNOWN outer, HRESULT*) { return new CaptureGraphBuilder(outer); }

} // namespace quartz
