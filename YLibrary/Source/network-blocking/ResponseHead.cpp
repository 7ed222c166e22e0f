/*
 * Parses pieces of an HTTP response head from text already received: the status code, named header
 * fields, the chunked coding, the Content-Length, and whether a status forbids a body.
 */
#include "ResponseHead.h"

#include "TextHelpers.h"

#include <cstring>

namespace NetworkLibrary
{

int ParseStatusLine(std::string_view head)
{
    if (head.substr(0, 5) != "HTTP/")
        return -1;
    const auto endsToken = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    std::size_t i = 5;
    while (i < head.size() && !endsToken(head[i]))
        ++i;
    // Checks there is room for the space and three digits before indexing. In "HTTP/1.1 200 OK"
    // the version ends at 8, the digits sit at 9 to 11 and index 12 is a space, giving 200.
    if (i + 4 > head.size() || head[i] != ' ')
        return -1;
    ++i;
    int status = 0;
    for (int digit = 0; digit < 3; ++digit, ++i)
    {
        if (head[i] < '0' || head[i] > '9')
            return -1;
        status = status * 10 + (head[i] - '0');
    }
    if (i < head.size() && !endsToken(head[i]))
        return -1;
    return status;
}

bool FindHeaderField(const CStringA& head, const char* name, CStringA& value)
{
    const int nameLength = static_cast<int>(std::strlen(name));
    bool found = false;
    value.Empty();
    // Starting after the first '\n' skips the status line.
    int lineStart = head.Find('\n');
    while (lineStart >= 0)
    {
        ++lineStart;
        int lineEnd = head.Find('\n', lineStart);
        CStringA line = lineEnd >= 0 ? head.Mid(lineStart, lineEnd - lineStart) : head.Mid(lineStart);
        // The name must be followed by ':' at once, so "Host :" does not match.
        if (line.GetLength() > nameLength && line[nameLength] == ':' &&
            line.Left(nameLength).CompareNoCase(name) == 0)
        {
            const CStringA fieldValue = YCommon::TrimString(line.Mid(nameLength + 1));
            if (found)
                value += ", ";
            value += fieldValue;
            found = true;
        }
        // A lineEnd of -1 after the last line ends the loop.
        lineStart = lineEnd;
    }
    return found;
}

bool IsChunkedCoding(const CStringA& transferEncoding)
{
    const int comma = transferEncoding.ReverseFind(',');
    // Only the last coding counts: "gzip, chunked" is chunked, while "chunked, gzip" is not.
    CStringA last = YCommon::TrimString(comma >= 0 ? transferEncoding.Mid(comma + 1) : transferEncoding);
    return last.CompareNoCase("chunked") == 0;
}

std::int64_t ParseContentLength(const CStringA& value)
{
    // Eighteen digits stay below the 19-digit int64 maximum, so the sum cannot overflow.
    if (value.IsEmpty() || value.GetLength() > 18)
        return -1;
    std::int64_t length = 0;
    for (int i = 0; i < value.GetLength(); ++i)
    {
        const char c = value[i];
        if (c < '0' || c > '9')
            return -1;
        length = length * 10 + (c - '0');
    }
    return length;
}

bool HasNoBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

} // namespace NetworkLibrary
