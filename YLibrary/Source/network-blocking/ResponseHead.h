#pragma once
// Reading the head of an HTTP/1.1 response in the blocking client. Its status-line reader
// serves every reader of a status line in the library: both clients and the proxy tunnel.
#include <atlstr.h>

#include <cstdint>
#include <string_view>

namespace NetworkLibrary
{

// The status code of a head whose first line is "HTTP/x.y NNN ..." ("HTTP/" in capitals, the
// version, one space, three digits followed by a space or the line's end). Returns -1 when the
// first line is not a status line.
int ParseStatusLine(std::string_view head);

// The value of the first field called `name` (without regard to case) in a head of
// "\r\n"-separated lines, without white space at its ends; the first line never counts as a
// field. Several fields of that name give their values joined by ", ". Returns false when
// there is none.
bool FindHeaderField(const CStringA& head, const char* name, CStringA& value);

// True when the last transfer coding of a Transfer-Encoding value is "chunked".
bool IsChunkedCoding(const CStringA& transferEncoding);

// A Content-Length value: decimal digits only, at most 18 of them. Returns -1 for anything
// else.
std::int64_t ParseContentLength(const CStringA& value);

// True for statuses whose response never has a body (1xx, 204, 304).
bool HasNoBody(int status);

} // namespace NetworkLibrary
