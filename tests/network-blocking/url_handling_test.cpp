/*
 * Tests the URL helpers used to build requests and follow redirects. SplitURL cuts a URL into
 * scheme, host, port and path, and URLEncode escapes a path for the request line. IsSameServer
 * compares two URLs' scheme, host and port, HostHeaderValue builds the Host header, and
 * ResolveLocation resolves a redirect target against the request URL. The cases show the shared
 * rules: a missing scheme means http, the scheme is lowercased, the host keeps its case, http and
 * https default to ports 80 and 443, and the path comes back without its leading slash.
 */
#include "UrlHandling.h"

#include <gtest/gtest.h>

using namespace NetworkLibrary;

namespace
{
struct SplitCase
{
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
};

const SplitCase kSplitCases[] = {
    {"HTTPS://Example.COM/a/b?x=1#frag", "https", "Example.COM", "443", "a/b?x=1#frag"},
    {"example.com", "http", "example.com", "80", ""},
    {"example.com/", "http", "example.com", "80", ""},
    {"http://localhost:8080/file", "http", "localhost", "8080", "file"},
    {"https://host:/x", "https", "host", "443", "x"}, // empty port gets the default
    {"ftp://host/x", "ftp", "host", "", "x"},         // no default for other schemes
    {"ftp://host:21/x", "ftp", "host", "21", "x"},
    {"http://host/a:b/c", "http", "host", "80", "a:b/c"}, // a ":" in the path is not a port
    {"http://host:81", "http", "host", "81", ""},
};
} // namespace

TEST(SplitURL, CutsSchemeHostPortAndPath)
{
    for (const SplitCase& c : kSplitCases)
    {
        CStringA scheme, host, port, path;
        SplitURL(c.url, scheme, host, port, path);
        EXPECT_STREQ(c.scheme, scheme) << c.url;
        EXPECT_STREQ(c.host, host) << c.url;
        EXPECT_STREQ(c.port, port) << c.url;
        EXPECT_STREQ(c.path, path) << c.url;
    }
}

// Spaces, quotes, angle brackets and control characters become uppercase %XX. Existing %XX
// sequences, "/", "?", "&" and "=" are kept, and a "#" with everything after it is dropped. The
// narrow and wide forms must agree for ASCII input.
TEST(URLEncode, PathForTheRequestLine)
{
    const struct
    {
        const char* path;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"a%20b", "a%20b"}, // never encoded twice
        {"<x>\"y\"", "%3Cx%3E%22y%22"},
        {"dir/f.txt?q=1&r=a/b", "dir/f.txt?q=1&r=a/b"},
        {"page#section", "page"},
        {"#only", ""},
        {"tab\there", "tab%09here"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.encoded, URLEncode(CStringA(c.path))) << c.path;
        EXPECT_STREQ(CString(c.encoded), URLEncode(CString(c.path))) << c.path;
    }
}

// Wide text is turned into UTF-8 before each byte is escaped. "é" becomes two escaped bytes, and a
// character outside the basic plane, given as a surrogate pair, becomes four.
TEST(URLEncode, WideTextIsEncodedFromItsUtf16Form)
{
    // Characters that no single ANSI code page holds together must not become "?".
    EXPECT_STREQ(L"%C3%A9", URLEncode(CString(L"\u00E9")));
    EXPECT_STREQ(L"%ED%8C%8C%EC%9D%BC/%CE%B1%E2%82%AC", URLEncode(CString(L"\uD30C\uC77C/\u03B1\u20AC")));
    EXPECT_STREQ(L"%F0%9F%98%80", URLEncode(CString(L"\U0001F600")));
}

// Each pair is checked in both orders, so the comparison must be symmetric.
TEST(IsSameServer, ComparesSchemeHostAndPortWithoutCase)
{
    const struct
    {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"http://Host.Example/a", "HTTP://host.example/b", true},
        {"http://host:80/a", "http://host/b", true},
        {"http://host/", "https://host/", false},
        {"https://host/", "https://host:443/x", true},
        {"https://host:/", "https://host/", false}, // the empty port is not the default here
        {"http://host:8080/", "http://host:8081/", false},
        {"host/a", "http://host:80", true},
        {"http://a.example/", "http://b.example/", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.same, IsSameServer(c.first, c.second)) << c.first << " vs " << c.second;
        EXPECT_EQ(c.same, IsSameServer(c.second, c.first)) << c.second << " vs " << c.first;
    }
}

// The port is left out only when it is the default of the scheme given: 443 is kept for http and
// 80 for https.
TEST(HostHeaderValue, NamesThePortUnlessItIsTheSchemesDefault)
{
    EXPECT_STREQ("host", HostHeaderValue("http", "host", "80"));
    EXPECT_STREQ("host", HostHeaderValue("https", "host", "443"));
    EXPECT_STREQ("host:443", HostHeaderValue("http", "host", "443"));
    EXPECT_STREQ("host:80", HostHeaderValue("https", "host", "80"));
    EXPECT_STREQ("localhost:8443", HostHeaderValue("https", "localhost", "8443"));
}

// An absolute Location is taken as is, and "//" keeps only the base scheme. A leading "/" keeps
// scheme, host and port. A relative path replaces the last segment of the base path, and "." and
// ".." segments are removed, with surplus ".." stopping at the root. "?" replaces only the query.
// A base with no path resolves as if its path were "/".
TEST(ResolveLocation, ReadsTheReferenceAgainstTheRequestUrl)
{
    const struct
    {
        const char* base;
        const char* location;
        const char* resolved;
    } cases[] = {
        {"http://a:81/dir/page?q", "https://other/x", "https://other/x"},
        {"https://a:8443/dir/page?q", "//b:9/y", "https://b:9/y"},
        {"https://a:8443/dir/page?q", "/root/z?k=v", "https://a:8443/root/z?k=v"},
        {"https://a:8443/dir/page?q", "next", "https://a:8443/dir/next"},
        {"https://a:8443/dir/sub/page", "../up", "https://a:8443/dir/up"},
        {"https://a:8443/dir/page", "./same", "https://a:8443/dir/same"},
        {"https://a:8443/dir/page", "../../../top", "https://a:8443/top"},
        {"https://a:8443/dir/page", "?other", "https://a:8443/dir/page?other"},
        {"https://a:8443", "rel", "https://a:8443/rel"},
        {"a/dir/page", "x", "http://a/dir/x"},
        {"http://a/p", "/x/../y?z=../w", "http://a/y?z=../w"}, // dots in the query stay
        {"http://a/p", "x/y:z", "http://a/x/y:z"},             // a ":" after a "/" is no scheme
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.resolved, ResolveLocation(c.base, c.location)) << c.base << " + " << c.location;
}

// Narrow text is read in the thread's code page. Under the Korean locale the four bytes become two
// characters and are encoded as UTF-8, matching the wide form. The locale is restored before the
// check, so later tests run unchanged.
TEST(URLEncode, NarrowTextIsReadInTheThreadsCodePage)
{
    const LCID saved = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN), SORT_DEFAULT)));
    // "파일" in code page 949.
    const CStringA encoded = URLEncode(CStringA("\xC6\xC4\xC0\xCF/a b"));
    SetThreadLocale(saved);
    EXPECT_STREQ("%ED%8C%8C%EC%9D%BC/a%20b", encoded);
}
