#include "AddressLookup.h"

#include "NetworkApi.h"
#include "ScopedHandle.h"

#include <atomic>
#include <string>

namespace NetworkLibrary
{

namespace
{
// One lookup, shared by the request that waits for it and the pool thread that runs it; the
// last of the two to let go deletes it.
struct LookupJob
{
    LookupJob(const CStringA& host, const CStringA& port, const NetworkApi& api)
        : host(host.GetString()), port(port.GetString()), lookUp(api.getaddrinfo), release(api.freeaddrinfo),
          done(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~LookupJob()
    {
        if (found != nullptr)
            release(found);
    }

    void LetGo() noexcept
    {
        if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    const std::string host;
    const std::string port;
    INT(WSAAPI* const lookUp)(PCSTR, PCSTR, const ADDRINFOA*, PADDRINFOA*);
    VOID(WSAAPI* const release)(PADDRINFOA);
    const YCommon::CScopedKernelHandle done; // set once `error` and `found` are written
    int error = 0;
    addrinfo* found = nullptr;
    std::atomic<int> owners{2};
};

VOID CALLBACK RunLookup(PTP_CALLBACK_INSTANCE, PVOID context)
{
    auto* job = static_cast<LookupJob*>(context);
    // The request may end its own use of the socket library before this thread is done.
    WSADATA data = {};
    const bool started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    job->error =
        started ? job->lookUp(job->host.c_str(), job->port.c_str(), &hints, &job->found) : WSANOTINITIALISED;
    ::SetEvent(job->done.Get());
    job->LetGo();
    if (started)
        ::WSACleanup();
}
} // namespace

void CAddressList::Reset(addrinfo* list, VOID(WSAAPI* release)(PADDRINFOA)) noexcept
{
    if (m_list != nullptr && m_release != nullptr)
        m_release(m_list);
    m_list = list;
    m_release = release;
}

int LookUpAddresses(const CStringA& host, const CStringA& port, const CRequestDeadline& deadline,
                    CAddressList& addresses)
{
    addresses.Reset();
    const int reason = deadline.EndReason();
    if (reason != 0)
        return reason;
    auto* job = new LookupJob(host, port, CurrentNetworkApi());
    if (!job->done || !::TrySubmitThreadpoolCallback(&RunLookup, job, nullptr))
    {
        const int error = static_cast<int>(::GetLastError());
        delete job;
        return error != 0 ? error : WSAENOBUFS;
    }
    const int waited = deadline.WaitFor(job->done.Get());
    int error = waited;
    if (waited == 0)
    {
        error = job->error;
        if (error == 0 && job->found == nullptr)
            error = WSAHOST_NOT_FOUND;
        if (error == 0)
        {
            addresses.Reset(job->found, job->release);
            job->found = nullptr;
        }
    }
    job->LetGo();
    return error;
}

} // namespace NetworkLibrary
