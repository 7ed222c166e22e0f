#pragma once
// Base64 with the standard alphabet and "=" padding, no line breaks; strict decoding.
// Buffers returned here are allocated with new[]: the caller releases them with delete[].

#include <windows.h>
#include <atlstr.h>

namespace YCommon
{

// A new NUL-terminated text of 4 * ceil(length / 3) characters; "" for length 0. Null when
// memory runs out, length is negative, or data is null with a positive length.
char* Base64Encode(const BYTE* data, int length);

// New bytes decoded from text, their number in *count. Null with *count = 0 for a malformed
// text: empty, length not a multiple of 4, a character outside the alphabet, "=" in the first
// or second place of a group, or more output than a 32-bit count can hold. Decoding ends at
// the first "=" in the third or fourth place of a group.
BYTE* Base64Decode(const char* text, int* count);

// Base64 of the text's bytes up to its first NUL; empty for null or when memory runs out.
CStringA Base64EncodeString(const char* text);

} // namespace YCommon
