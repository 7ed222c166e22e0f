#include "EngineContext.h"

#include "UpdateExceptions.h"

EngineContext& GetEngineContext() noexcept
{
    static EngineContext s_context;
    return s_context;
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
