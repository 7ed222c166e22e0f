// Fetches one URL into a file and prints the time it took and the memory it needed above idle:
//   bench_download client|winhttp <url> <output file>
// "client" is the asynchronous client (manager, pool, one request into a file); "winhttp" is the
// system's own HTTP stack, as a reference under the same Wine. Prints "seconds: <s>",
// "bytes: <n>" and "peak-above-idle: <bytes>".
// Both start as the launcher's downloads do: the trusted roots already loaded (the launcher loads
// them from its first moment; under Wine the first look at them reads the host's whole bundle, a
// fifth of a second that curl, reading one CA file, never pays) and the output file created by the
// caller, plainly, then handed over.
// Sockets first: <windows.h> alone brings the old socket header.
#include <winsock2.h>

#include "HttpSession.h"
#include "NetworkErrors.h"
#include "NetworkManager.h"
#include "ServerCertificateCheck.h"
#include "SessionPool.h"
#include "SessionResult.h"

#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

HANDLE CreateOutputFile(const std::wstring& path)
{
    return ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
}

SIZE_T PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize;
}

long long FetchWithClient(const std::wstring& url, const std::wstring& path)
{
    YNetwork::CNetworkManager manager;
    YNetwork::CHTTPSessionPool pool;
    manager.AddSessionPool(&pool);
    manager.Start();
    YNetwork::CHTTPSessionResult result;
    result.m_hOutputFile = YCommon::CScopedFileHandle(CreateOutputFile(path));
    YNetwork::CSession* pSession = pool.GetAvailableSession(CString(url.c_str()));
    pSession->m_pResult = &result;
    pSession->SetURL(CString(url.c_str()));
    manager.Request(pSession);
    ::WaitForSingleObject(result.m_hEvent.Get(), INFINITE);
    const long long received = result.m_nError == 0 && result.m_bCompleted ? result.m_nRecvSize : -1;
    if (received < 0)
        std::printf("error: 0x%lX last: %lu\n", result.m_nError, result.m_nLastError);
    manager.Stop();
    return received;
}

long long FetchWithWinHttp(const std::wstring& url, const std::wstring& path)
{
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    wchar_t host[256] = {};
    wchar_t object[2048] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = object;
    parts.dwUrlPathLength = 2048;
    if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts))
        return -1;
    const HINTERNET session = ::WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    const HINTERNET connection = ::WinHttpConnect(session, host, parts.nPort, 0);
    const HINTERNET request =
        ::WinHttpOpenRequest(connection, L"GET", object, nullptr, nullptr, nullptr,
                             parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    long long received = -1;
    if (request != nullptr && ::WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
        ::WinHttpReceiveResponse(request, nullptr))
    {
        const HANDLE file = CreateOutputFile(path);
        std::vector<char> buffer(1 << 20);
        received = 0;
        for (;;)
        {
            DWORD read = 0;
            if (!::WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &read))
            {
                received = -1;
                break;
            }
            if (read == 0)
                break;
            DWORD written = 0;
            ::WriteFile(file, buffer.data(), read, &written, nullptr);
            received += read;
        }
        ::CloseHandle(file);
    }
    ::WinHttpCloseHandle(request);
    ::WinHttpCloseHandle(connection);
    ::WinHttpCloseHandle(session);
    return received;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: bench_download client|winhttp <url> <output file>\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    NetworkLibrary::LoadTrustedRoots();
    const SIZE_T idle = PeakWorkingSet();
    const auto start = std::chrono::steady_clock::now();
    const long long received = mode == L"client" ? FetchWithClient(argv[2], argv[3]) : FetchWithWinHttp(argv[2], argv[3]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds: %.6f\nbytes: %lld\npeak-above-idle: %llu\n", seconds, received,
                static_cast<unsigned long long>(PeakWorkingSet() - idle));
    return received < 0 ? 1 : 0;
}
