#pragma once
// Trimming, field splitting and printf-style formatting of CString texts.
#include <atlstr.h>

#include <cstdarg>

namespace YCommon
{

// The text without leading and trailing tab, line feed, carriage return and space (no other
// white space).
CStringA TrimString(CStringA text);
CString TrimString(CString text);

// Cuts the next field off the front of `source`: returns the text before the first
// occurrence of `separator` and leaves the text after it in `source`. Without a further
// separator returns the whole source and empties it; an empty separator returns empty text
// and leaves the source alone.
CString SplitString(CString& source, CString separator);

// The format expanded with the arguments by the wide printf rules (%s takes wide text).
CString FormatV(CString format, va_list args);

} // namespace YCommon
