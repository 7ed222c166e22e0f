#include "Lock.h"

namespace
{
// Spinning briefly first avoids a kernel wait for the short holds that are the rule here.
constexpr DWORD LOCK_SPIN_COUNT = 2000;
} // namespace

CLock::CLock(const CString& name)
{
    if (!name.IsEmpty())
    {
        m_hMutex.Reset(::CreateMutexW(nullptr, FALSE, name.GetString()));
        if (m_hMutex)
        {
            m_nKind = KIND_MUTEX;
            return;
        }
        // Without the mutex a wait on a null handle would return at once and exclude nobody.
    }
    m_nKind = KIND_CRITICAL_SECTION;
    ::InitializeCriticalSectionAndSpinCount(&m_cs, LOCK_SPIN_COUNT);
}

CLock::~CLock()
{
    // The mutex handle closes with its owner member.
    if (m_nKind == KIND_CRITICAL_SECTION)
        ::DeleteCriticalSection(&m_cs);
}

void CLock::Lock()
{
    if (m_nKind == KIND_MUTEX)
        ::WaitForSingleObject(m_hMutex.Get(), INFINITE); // WAIT_ABANDONED also hands over ownership
    else
        ::EnterCriticalSection(&m_cs);
}

void CLock::Unlock()
{
    if (m_nKind == KIND_MUTEX)
        ::ReleaseMutex(m_hMutex.Get());
    else
        ::LeaveCriticalSection(&m_cs);
}
