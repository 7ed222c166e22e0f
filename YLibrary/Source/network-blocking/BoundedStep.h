#pragma once
// A blocking step of a request that takes no time limit and cannot be stopped (a name lookup, a
// connect): it runs on a thread of the process's thread pool while the request waits for it
// within its deadline. The request and the pool thread share the step; the last of the two to
// let go deletes it, so a step that outlives the wait ends alone and its destructor frees what
// it produced and nobody took.
#include "RequestDeadline.h"
#include "ScopedHandle.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>

namespace NetworkLibrary
{

class CBoundedStep
{
public:
    CBoundedStep(const CBoundedStep&) = delete;
    CBoundedStep& operator=(const CBoundedStep&) = delete;

    // Runs `step` (made with new; this call owns it from here on) and waits for it within
    // `deadline`. When it ended in time, `take(*step)` runs on this thread, before the request
    // lets go. Returns 0 then, else the deadline's end reason (WSAETIMEDOUT, WSAECANCELLED) or
    // the system error that kept the step from starting.
    template <typename Step, typename Take>
    static int RunWithin(Step* step, const CRequestDeadline& deadline, Take take)
    {
        CBoundedStep* const shared = step;
        const CClaim claim(shared);
        const int waited = shared->StartAndWait(deadline);
        if (waited == 0)
            take(*step);
        return waited;
    }

protected:
    CBoundedStep();
    virtual ~CBoundedStep();
    // The blocking work, on a pool thread with the socket library started.
    virtual void Run() noexcept = 0;

private:
    // The request's share of a step.
    class CClaim
    {
    public:
        explicit CClaim(CBoundedStep* step) noexcept : m_step(step) {}
        ~CClaim() { m_step->LetGo(); }
        CClaim(const CClaim&) = delete;
        CClaim& operator=(const CClaim&) = delete;

    private:
        CBoundedStep* m_step;
    };

    int StartAndWait(const CRequestDeadline& deadline) noexcept;
    void LetGo() noexcept;
    static VOID CALLBACK RunOnPool(PTP_CALLBACK_INSTANCE instance, PVOID context);

    const YCommon::CScopedKernelHandle m_done; // set once Run has ended
    std::atomic<int> m_owners{2};
};

} // namespace NetworkLibrary
