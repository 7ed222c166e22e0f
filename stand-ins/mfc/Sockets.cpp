/*
 * Starts Winsock version 2.2 at most once per process through one global runtime object. The first
 * successful AfxSocketInit stores the startup data, and later calls copy it out again. WSACleanup
 * runs when static objects are destroyed, and only if startup succeeded.
 */
#include <winsock2.h>

#include "afxsock.h"

#include <mutex>

namespace
{
// Started once; the clean-up runs with the process's static destructors.
class SocketRuntime
{
public:
    ~SocketRuntime()
    {
        if (m_started)
        {
            ::WSACleanup();
        }
    }

    bool Start(WSADATA* data)
    {
        // The lock stops two threads that call at the same time from both starting Winsock.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started)
        {
            // A failed start leaves m_started false, so the next call tries again.
            m_started = ::WSAStartup(MAKEWORD(2, 2), &m_data) == 0;
        }
        // The caller's structure is written only on success.
        if (m_started && data != nullptr)
        {
            *data = m_data;
        }
        return m_started;
    }

private:
    std::mutex m_mutex;
    bool m_started = false;
    WSADATA m_data{};
};

SocketRuntime g_socketRuntime;
} // namespace

BOOL AfxSocketInit(WSAData* lpwsaData)
{
    return g_socketRuntime.Start(lpwsaData);
}
