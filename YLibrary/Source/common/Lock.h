#pragma once
// The one lock type of the library: a critical section, or a named mutex when a name is given.
#include "ScopedHandle.h"

#include <atlstr.h>
#include <windows.h>

// Recursive for the owning thread: each Lock needs its own Unlock. Not copyable or movable,
// since the critical section must stay where it was initialised.
class CLock
{
public:
    // An empty name gives a critical section that spins 2000 times before it waits. A name gives
    // the mutex of that name, shared with every other holder of the name in the session; when the
    // mutex cannot be created the lock falls back to a critical section, so it still excludes the
    // threads of this process.
    explicit CLock(const CString& name = CString());
    ~CLock();

    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    // Blocks until this thread holds the lock. A mutex whose holder ended without releasing it
    // counts as acquired.
    void Lock();
    void Unlock();

private:
    enum : int
    {
        KIND_CRITICAL_SECTION = 1,
        KIND_MUTEX = 2,
    };

    int m_nKind = KIND_CRITICAL_SECTION;
    CRITICAL_SECTION m_cs{};
    YCommon::CScopedKernelHandle m_hMutex;
};

// Holds a CLock from construction to the end of the scope, also when an exception leaves it.
// A guard that is only a temporary (`CLockGuard{lock};`) would release at once, so discarding
// one draws a compiler warning.
class CLockGuard
{
public:
    [[nodiscard]] explicit CLockGuard(CLock& lock) : m_pLock(&lock) { m_pLock->Lock(); }
    ~CLockGuard() { m_pLock->Unlock(); }

    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CLock* const m_pLock;
};
