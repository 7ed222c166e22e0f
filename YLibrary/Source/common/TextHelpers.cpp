#include "TextHelpers.h"

namespace YCommon
{

namespace
{
// Only these four: a vertical tab or a no-break space is content in the texts we read
// (HTTP headers, WMI values, ini values).
constexpr char TRIM_CHARS_A[] = "\t\n\r ";
constexpr wchar_t TRIM_CHARS_W[] = L"\t\n\r ";
} // namespace

CStringA TrimString(CStringA text)
{
    text.Trim(TRIM_CHARS_A);
    return text;
}

CString TrimString(CString text)
{
    text.Trim(TRIM_CHARS_W);
    return text;
}

CString SplitString(CString& source, CString separator)
{
    if (separator.IsEmpty())
        return CString();

    const int position = source.Find(separator.GetString());
    if (position < 0)
    {
        CString field = source;
        source.Empty();
        return field;
    }
    CString field = source.Left(position);
    source = source.Mid(position + separator.GetLength());
    return field;
}

CString FormatV(CString format, va_list args)
{
    CString result;
    result.FormatV(format.GetString(), args);
    return result;
}

} // namespace YCommon
