/*
 * Splits, compares, encodes and resolves URL texts by searching for the first "://", "/", ":" and
 * "?". IsSameServer reduces both URLs through ServerOf. ResolveLocation splits its base itself and
 * passes the path of its result through NormalisePath and RemoveDotSegments. The encoders go
 * through UTF-8 and YCommon's escaping.
 */
#include "UrlHandling.h"

#include "TextConversion.h"
#include "TextHelpers.h"
#include "UrlEscape.h"

#include <memory>
#include <string>

namespace NetworkLibrary
{

void SplitURL(const CStringA& url, CStringA& scheme, CStringA& host, CStringA& port, CStringA& path)
{
    CStringA rest = url;
    scheme = "http";
    const int schemeEnd = rest.Find("://");
    if (schemeEnd >= 0)
    {
        scheme = rest.Left(schemeEnd);
        rest = rest.Mid(schemeEnd + 3);
    }

    path.Empty();
    const int slash = rest.Find('/');
    if (slash >= 0)
    {
        // The slash is dropped here, so "h/a?q" yields path "a?q", and a ":" after it can no
        // longer be taken for a port.
        path = rest.Mid(slash + 1);
        rest = rest.Left(slash);
    }

    port.Empty();
    const int colon = rest.Find(':');
    if (colon >= 0)
    {
        port = rest.Mid(colon + 1);
        host = rest.Left(colon);
    }
    else
    {
        host = rest;
    }

    scheme.MakeLower();
    if (port.IsEmpty())
    {
        if (scheme == "http")
            port = "80";
        else if (scheme == "https")
            port = "443";
    }
}

CString URLEncode(const CString& text)
{
    CString kept = text;
    // The fragment is cut before conversion, so nothing after "#" is escaped. "#x" alone yields an
    // empty result, as does a failed UTF-8 conversion.
    const int fragment = kept.Find(L'#');
    if (fragment >= 0)
        kept.Truncate(fragment);
    if (kept.IsEmpty())
        return CString();

    std::unique_ptr<char[]> utf8(YCommon::ToUtf8(kept.GetString()));
    if (!utf8)
        return CString();
    std::unique_ptr<wchar_t[]> escaped(YCommon::UrlEscape(utf8.get()));
    return CString(escaped.get());
}

CStringA URLEncode(const CStringA& text)
{
    // The result is plain ASCII, so the way back to narrow text loses nothing.
    return CStringA(URLEncode(CString(text)));
}

CStringA EncodeWideUrl(const CString& url)
{
    // The encoded text is plain ASCII, so no character is lost on the way to narrow text.
    return CStringA(URLEncode(YCommon::TrimString(url)));
}

namespace
{
struct ServerName
{
    CStringA scheme = "http";
    CStringA host;
    CStringA port = "80";
};

ServerName ServerOf(CStringA url)
{
    ServerName server;
    url.MakeLower();
    const int schemeEnd = url.Find("://");
    if (schemeEnd >= 0)
    {
        server.scheme = url.Left(schemeEnd);
        url = url.Mid(schemeEnd + 3);
    }
    const int slash = url.Find('/');
    if (slash >= 0)
        url.Truncate(slash);
    const int colon = url.Find(':');
    if (colon >= 0)
    {
        server.host = url.Left(colon);
        server.port = url.Mid(colon + 1);
    }
    else
    {
        server.host = url;
        if (server.scheme == "https")
            server.port = "443";
    }
    return server;
}
} // namespace

bool IsSameServer(CStringA first, CStringA second)
{
    const ServerName a = ServerOf(first);
    const ServerName b = ServerOf(second);
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

CStringA HostHeaderValue(const CStringA& scheme, const CStringA& host, const CStringA& port)
{
    // The scheme is compared as given, which SplitURL has lower-cased: ("https", "h", "443") gives
    // "h", and ("http", "h", "8080") gives "h:8080".
    const bool defaultPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
    if (defaultPort || port.IsEmpty())
        return host;
    return host + ":" + port;
}

namespace
{
// Resolves "." and ".." segments of an absolute path ("/a/b/../c" -> "/a/c"); a ".." above
// the root stays at the root.
std::string RemoveDotSegments(std::string input)
{
    // Trace of "/a/b/../c": "/a" and then "/b" move to output, then "/../c" drops "/b" and leaves
    // "/c", which is appended, giving "/a/c".
    std::string output;
    while (!input.empty())
    {
        if (input.rfind("../", 0) == 0)
            input.erase(0, 3);
        else if (input.rfind("./", 0) == 0)
            input.erase(0, 2);
        else if (input.rfind("/./", 0) == 0)
            input.erase(0, 2);
        else if (input == "/.")
            input = "/";
        else if (input.rfind("/../", 0) == 0 || input == "/..")
        {
            // Exactly "/.." becomes "/", so a removed last segment still leaves a slash ("/a/.."
            // gives "/"). A longer input keeps its own "/" after the "..".
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            const std::size_t last = output.rfind('/');
            // Cutting output at its last "/" removes one segment with its slash. On an empty
            // output it removes nothing, which keeps ".." at the root.
            output.erase(last == std::string::npos ? 0 : last);
        }
        else if (input == "." || input == "..")
            input.clear();
        else
        {
            const std::size_t next = input.find('/', 1);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

// Applies RemoveDotSegments to the path of "path?query" and keeps the query as it is.
CStringA NormalisePath(const CStringA& target)
{
    const int query = target.Find('?');
    const CStringA path = query >= 0 ? target.Left(query) : target;
    const CStringA tail = query >= 0 ? target.Mid(query) : CStringA();
    return CStringA(RemoveDotSegments(path.GetString()).c_str()) + tail;
}

bool IsAbsoluteUrl(const CStringA& reference)
{
    const int schemeEnd = reference.Find("://");
    if (schemeEnd <= 0)
        return false;
    return reference.Left(schemeEnd).FindOneOf("/?#") < 0;
}
} // namespace

CStringA ResolveLocation(const CStringA& base, const CStringA& location)
{
    if (IsAbsoluteUrl(location))
        return location;

    CStringA scheme = "http";
    CStringA rest = base;
    const int schemeEnd = base.Find("://");
    if (schemeEnd >= 0)
    {
        scheme = base.Left(schemeEnd);
        rest = base.Mid(schemeEnd + 3);
    }
    const int slash = rest.Find('/');
    const CStringA authority = slash >= 0 ? rest.Left(slash) : rest;
    CStringA basePath = slash >= 0 ? rest.Mid(slash) : CStringA("/");
    const int fragment = basePath.Find('#');
    if (fragment >= 0)
        basePath.Truncate(fragment);

    if (location.Left(2) == "//")
        return scheme + ":" + location;

    CStringA target;
    if (location.Left(1) == "/")
        target = location;
    else
    {
        const int query = basePath.Find('?');
        CStringA directory = query >= 0 ? basePath.Left(query) : basePath;
        if (location.IsEmpty() || location.Left(1) == "?" || location.Left(1) == "#")
            target = directory + location;
        else
        {
            // basePath starts with "/" here, so cutting after its last "/" keeps the directory:
            // "/a/b" with "c" gives "/a/c", while "?x" and "" keep "/a/b".
            directory.Truncate(directory.ReverseFind('/') + 1);
            target = directory + location;
        }
    }
    const int targetFragment = target.Find('#');
    const CStringA fragmentText = targetFragment >= 0 ? target.Mid(targetFragment) : CStringA();
    if (targetFragment >= 0)
        target.Truncate(targetFragment);
    return scheme + "://" + authority + NormalisePath(target) + fragmentText;
}

} // namespace NetworkLibrary
