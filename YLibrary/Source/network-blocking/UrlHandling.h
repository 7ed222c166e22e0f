#pragma once
// The operations on absolute URL texts that both HTTP clients share. URLs are narrow text in
// the calling thread's ANSI code page; nothing here keeps state or reports an error.
#include <atlstr.h>

namespace NetworkLibrary
{

// Cuts `url` at the first "://" (scheme, default "http"), then at the first "/" (path, without
// that "/"; it keeps query and fragment), then at the first ":" of the authority (host and
// port as written). The scheme comes out lower-cased; an empty port becomes "80" for "http"
// and "443" for "https", and stays empty for any other scheme.
void SplitURL(const CStringA& url, CStringA& scheme, CStringA& host, CStringA& port, CStringA& path);

// The text for the request line: cut at the first "#", then every byte of its UTF-8 form
// other than the letters, digits and "!$%&'()*+,-./:;=?@[\]^_`{|}~" written as "%XX". An
// existing escape passes unchanged. The wide form works from the UTF-16 text itself; the
// narrow form reads its argument in the thread's ANSI code page first.
CString URLEncode(const CString& text);
CStringA URLEncode(const CStringA& text);

// A wide URL as the narrow text that both clients take: trimmed of tab, line feed, carriage
// return and space at its ends, then encoded from its UTF-16 form as URLEncode does, so that
// characters outside the thread's ANSI code page reach the server as the escapes of their UTF-8
// bytes instead of as "?". The result is plain ASCII. Every entry point that takes a wide URL
// goes through it.
CStringA EncodeWideUrl(const CString& url);

// True when both URLs name the same scheme, host and port, compared without regard to case;
// an omitted port stands for "80" ("443" under "https"), but a ":" with nothing behind it
// stands for the empty port.
bool IsSameServer(CStringA first, CStringA second);

// The value of the "Host" header for a split URL: the host alone when the port is the
// scheme's default ("80" for "http", "443" for "https"), otherwise host ":" port.
CStringA HostHeaderValue(const CStringA& scheme, const CStringA& host, const CStringA& port);

// The absolute URL that a redirect's Location value names, read against the URL of the
// request that was answered: an absolute URL stays as it is; "//authority/..." takes the
// base's scheme; "/path" takes the base's scheme and authority; any other reference
// replaces the last segment of the base's path, and "." and ".." segments are resolved.
CStringA ResolveLocation(const CStringA& base, const CStringA& location);

} // namespace NetworkLibrary
