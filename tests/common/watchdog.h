#pragma once
// Bounds for tests that block on locks: a watchdog that ends the test program when a test
// hangs, and a signal for one thread to tell another that it got somewhere.
#include "ScopedHandle.h"
#include "time_scale.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

// Ends the program with a message when not destroyed within the limit: a lock that is never
// released would otherwise hold the test run until the harness gives up on it.
class Watchdog
{
public:
    explicit Watchdog(DWORD limitMs = 20000)
        : m_disarm(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_thread([this, bound = test_support::ScaledBound(limitMs)] {
              if (::WaitForSingleObject(m_disarm.Get(), bound) != WAIT_OBJECT_0)
              {
                  std::fprintf(stderr, "The test still runs after %lu ms: a thread hangs; stopping.\n",
                               bound);
                  std::fflush(stderr);
                  std::_Exit(3);
              }
          })
    {
    }
    ~Watchdog()
    {
        ::SetEvent(m_disarm.Get());
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    YCommon::CScopedKernelHandle m_disarm;
    std::thread m_thread;
};

class Signal
{
public:
    Signal() : m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    void Set() { ::SetEvent(m_event.Get()); }
    bool WaitFor(DWORD ms) const { return ::WaitForSingleObject(m_event.Get(), ms) == WAIT_OBJECT_0; }

private:
    YCommon::CScopedKernelHandle m_event;
};
