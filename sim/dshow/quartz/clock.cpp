// The reference clock in board time: the platform's performance counter
// (microseconds) in 100-ns units; advises are served by a thread of the
// clock that waits in board time.
#include "quartz.h"

#include <map>

namespace quartz {
namespace {

// Keeps pending advises in a map by cookie. One thread, started by the first advise, signals those
// that are due and sleeps until the next. Callers and the thread share the map under lock_, and
// wake_ tells the thread that something changed.
class SystemClock : public CUnknown, public IReferenceClock {
public:
    explicit SystemClock(LPUNKNOWN outer) : CUnknown(u"System clock", outer) {}
    ~SystemClock() override {
        if (thread_) {
            {
                CAutoLock l(&lock_);
                quit_ = true;
            }
            wake_.Set();
            // The thread must end before the members it uses go away. lock_ is free by now,
            // because Loop needs it to see quit_.
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IReferenceClock)) return GetInterface(static_cast<IReferenceClock*>(this), out);
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }

    STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
        if (!t) return E_POINTER;
        *t = Now();
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT ev, DWORD_PTR* cookie) override {
        if (!cookie) return E_POINTER;
        // The sum is an absolute clock time. One already past is accepted and signalled on the
        // thread's next pass.
        if (!ev || base + offset < 0) return E_INVALIDARG;
        return Add(base + offset, 0, ev, false, cookie);
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE sem, DWORD_PTR* cookie) override {
        if (!cookie) return E_POINTER;
        // A period must be positive, since each signal moves the due time on by it.
        if (!sem || start < 0 || period <= 0) return E_INVALIDARG;
        return Add(start, period, sem, true, cookie);
    }
    // Signals are sent with lock_ held, so once this returns the handle gets no more of them for
    // this cookie. S_FALSE means the cookie is unknown, as it is for a one-shot advise that has
    // fired.
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
        CAutoLock l(&lock_);
        return advises_.erase(cookie) ? S_OK : S_FALSE;
    }

private:
    struct Advise {
        // Clock times in 100-ns units; the period is 0 for a one-shot advise.
        REFERENCE_TIME due, period;
        DWORD_PTR handle;
        bool semaphore;
    };
    static REFERENCE_TIME Now() {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        // A count of 1,500 microseconds becomes 15,000 units.
        return c.QuadPart * 10;
    }
    HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, DWORD_PTR h, bool sem, DWORD_PTR* cookie) {
        {
            CAutoLock l(&lock_);
            if (!thread_) {
                thread_ = CreateThread(nullptr, 0, Entry, this, 0, nullptr);
                if (!thread_) return E_OUTOFMEMORY;
            }
            *cookie = next_++;
            advises_[*cookie] = Advise{due, period, h, sem};
        }
        // The thread may be asleep for a later advise or with no limit, so it has to work out its
        // wait again.
        wake_.Set();
        return S_OK;
    }
    static DWORD Entry(LPVOID p) { return static_cast<SystemClock*>(p)->Loop(); }
    DWORD Loop() {
        for (;;) {
            DWORD wait = INFINITE;
            {
                CAutoLock l(&lock_);
                if (quit_) return 0;
                REFERENCE_TIME now = Now();
                for (auto it = advises_.begin(); it != advises_.end();) {
                    Advise& a = it->second;
                    if (a.due <= now) {
                        if (a.semaphore) {
                            ReleaseSemaphore(reinterpret_cast<HANDLE>(a.handle), 1, nullptr);
                            // The next due time follows from the last one and not from now, so
                            // late wake-ups do not add up: due at 100 with period 30 gives 130,
                            // even if served at 104.
                            a.due += a.period;
                        } else {
                            SetEvent(reinterpret_cast<HANDLE>(a.handle));
                            it = advises_.erase(it);
                            // The erase already gave the next entry, so the step at the end of the
                            // loop is skipped.
                            continue;
                        }
                    }
                    // Whole milliseconds, rounded up: never early.
                    REFERENCE_TIME ms = (a.due - now + MILLISECONDS - 1) / MILLISECONDS;
                    // The smallest wait over the entries is kept; with no entries it stays
                    // INFINITE and only wake_ ends the sleep.
                    if (DWORD(ms) < wait) wait = DWORD(ms);
                    ++it;
                }
            }
            // Waits without the lock so that advises can be added or removed. A wake-up sent
            // between unlocking and waiting is not lost, because the event stays set until a wait
            // takes it.
            wake_.Wait(wait);
        }
    }

    CCritSec lock_;
    CAMEvent wake_;
    HANDLE thread_ = nullptr;
    bool quit_ = false;
    // Starts at 1, which leaves 0 free to mean no advise.
    DWORD_PTR next_ = 1;
    std::map<DWORD_PTR, Advise> advises_;
};

} // namespace

CUnknown* CreateSystemClock(LPUNKNOWN outer, HRESULT*) { return new SystemClock(outer); }

} // namespace quartz
