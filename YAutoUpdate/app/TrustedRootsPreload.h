#pragma once
// The trusted root certificates, loaded on a thread of their own from the launcher's first
// moment while start-up goes on, so that the network gate's first TLS check finds them ready.

#include <thread>

class TrustedRootsPreload
{
public:
    // Starts the loading; a thread that cannot start leaves it to the first check.
    TrustedRootsPreload() noexcept;
    // Waits for the loading to end.
    ~TrustedRootsPreload();

    TrustedRootsPreload(const TrustedRootsPreload&) = delete;
    TrustedRootsPreload& operator=(const TrustedRootsPreload&) = delete;

private:
    std::thread m_thread;
};
