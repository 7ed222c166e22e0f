#pragma once
// Percent-encoding of the UTF-8 bytes of a URL.

namespace YCommon
{

// New[] NUL-terminated wide text in which every byte of `utf8` outside the letters, digits
// and "!$%&'()*+,-./:;=?@[\]^_`{|}~" is written as "%XX"; "%" itself passes, so existing
// escapes stay as they are. The caller releases the result with delete[]; a null input
// gives empty text.
wchar_t* UrlEscape(const char* utf8);

} // namespace YCommon
