#include "HttpRequestHead.h"

#include "NumberText.h"
#include "UrlHandling.h"

#include <cstring>

namespace YNetwork
{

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

CStringA BuildRequestHead(const CStringA& method, const CStringA& url, HTTP_HEADER_MAP& headers)
{
    CStringA scheme, host, port, path;
    NetworkLibrary::SplitURL(url, scheme, host, port, path);
    // The server may listen on any port, and a server that tells its sites apart by name
    // needs the port as well; only the scheme's own port goes unsaid.
    return FormatRequestHead(method, "/" + NetworkLibrary::URLEncode(path),
                             NetworkLibrary::HostHeaderValue(scheme, host, port), headers);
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
