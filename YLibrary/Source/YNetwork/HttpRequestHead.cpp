#include "HttpRequestHead.h"

#include "NumberText.h"

#include <cstring>

namespace YNetwork
{

CStringA HostHeaderFor(const CStringA& scheme, const CStringA& host, const CStringA& port)
{
    // The server may listen on any port, and a name-based server needs the port to tell its
    // sites apart; only the scheme's own port goes unsaid.
    const bool bDefaultPort =
        port.IsEmpty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    return bDefaultPort ? host : host + ":" + port;
}

CStringA FormatRequestHead(const CStringA& method, const CStringA& target, const CStringA& host,
                           HTTP_HEADER_MAP& headers)
{
    CStringA& userAgent = headers["User-Agent"];
    if (userAgent.IsEmpty())
        userAgent = "NetworkManager";
    CStringA& connection = headers["Connection"];
    if (connection.IsEmpty())
        connection = "Keep-Alive";

    CStringA head = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

BYTE* BuildChunkSizeLine(std::int64_t nSize, int& nLength)
{
    CStringA line(YCommon::NumberToString(nSize, 16).Mid(2));
    line += "\r\n";
    nLength = line.GetLength();
    BYTE* pLine = new BYTE[static_cast<size_t>(nLength)];
    std::memcpy(pLine, line.GetString(), static_cast<size_t>(nLength));
    return pLine;
}

} // namespace YNetwork
