#pragma once
// The socket library kept started for a scope: a request, a manager, or a thread that may
// outlive its caller's own use of the library.
#include <winsock2.h>

namespace NetworkLibrary
{

class CWinsockScope
{
public:
    CWinsockScope() noexcept
    {
        WSADATA data = {};
        m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~CWinsockScope()
    {
        if (m_started)
            ::WSACleanup();
    }
    CWinsockScope(const CWinsockScope&) = delete;
    CWinsockScope& operator=(const CWinsockScope&) = delete;
    bool Started() const noexcept { return m_started; }

private:
    bool m_started = false;
};

} // namespace NetworkLibrary
