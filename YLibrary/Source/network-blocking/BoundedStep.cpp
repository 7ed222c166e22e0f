#include "BoundedStep.h"

#include "WinsockScope.h"

namespace NetworkLibrary
{

CBoundedStep::CBoundedStep() : m_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CBoundedStep::~CBoundedStep() = default;

int CBoundedStep::StartAndWait(const CRequestDeadline& deadline) noexcept
{
    int error = deadline.EndReason();
    if (error == 0 && (!m_done || !::TrySubmitThreadpoolCallback(&RunOnPool, this, nullptr)))
    {
        error = static_cast<int>(::GetLastError());
        if (error == 0)
            error = WSAENOBUFS;
    }
    if (error != 0)
    {
        // No pool thread has the step: its share goes with the request's.
        LetGo();
        return error;
    }
    return deadline.WaitFor(m_done.Get());
}

void CBoundedStep::LetGo() noexcept
{
    if (m_owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

VOID CALLBACK CBoundedStep::RunOnPool(PTP_CALLBACK_INSTANCE, PVOID context)
{
    auto* step = static_cast<CBoundedStep*>(context);
    // The request may end its own use of the socket library before this thread is done; what
    // the step's destructor frees may still need it.
    const CWinsockScope winsock;
    step->Run();
    ::SetEvent(step->m_done.Get());
    step->LetGo();
}

} // namespace NetworkLibrary
