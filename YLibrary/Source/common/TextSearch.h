#pragma once
// Searches in narrow, NUL-terminated byte texts such as HTTP headers.
#include <cstddef>

namespace YCommon
{

// First position of `pattern` in `text` without regard to ASCII case; an empty pattern
// matches at the start. Returns null when absent or when either argument is null.
const char* FindNoCase(const char* text, const char* pattern);

// First exact match of `pattern` in the NUL-terminated `buffer` that ends within its first
// `length` bytes. Returns null when absent, beyond the length or given a null argument.
const char* FindInBuffer(const char* buffer, std::size_t length, const char* pattern);

// The same for callers that hold writable buffers.
inline char* FindNoCase(char* text, const char* pattern)
{
    return const_cast<char*>(FindNoCase(static_cast<const char*>(text), pattern));
}
inline char* FindInBuffer(char* buffer, std::size_t length, const char* pattern)
{
    return const_cast<char*>(FindInBuffer(static_cast<const char*>(buffer), length, pattern));
}

} // namespace YCommon
