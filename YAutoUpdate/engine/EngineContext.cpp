#include "EngineContext.h"

#include "UpdateExceptions.h"

EngineContext& GetEngineContext() noexcept
{
    // The application object is built before the first call and reads the record from its own
    // destructor, which runs after every function-local static built later has been destroyed.
    static EngineContext* const s_pContext = new EngineContext();
    return *s_pContext;
}

void PostJobProgress(HWND dialog, int percent, const wchar_t* text)
{
    const ProgressPoster poster = GetEngineContext().postProgress;
    if (poster != nullptr)
    {
        poster(dialog, percent, text);
    }
}

bool IsJobCanceled(HANDLE cancelEvent) noexcept
{
    return ::WaitForSingleObject(cancelEvent, 0) != WAIT_TIMEOUT;
}

void ThrowIfJobCanceled(HANDLE cancelEvent)
{
    if (IsJobCanceled(cancelEvent))
    {
        throw AutoUpdateCancelJobException();
    }
}
