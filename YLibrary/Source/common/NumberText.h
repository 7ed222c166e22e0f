#pragma once
// Conversions between 64-bit numbers and their texts.
#include <atlstr.h>

#include <cstdint>

namespace YCommon
{

// Radix 10: signed decimal. Radix 16: the unsigned 64-bit pattern in upper-case hex after
// "0x" (255 -> "0xFF", -1 -> "0xFFFFFFFFFFFFFFFF"). Returns empty text for any other radix.
CString NumberToString(std::int64_t value, int radix);

// Decimal text with optional sign and "," group separators, white space at both ends
// allowed; values beyond the 64-bit range are clamped. Returns 0 for anything else.
std::int64_t StringToInt64(CString text);

// True for a decimal number (sign, digits, point, exponent; "," separators ignored) or for
// "NAN" / "INFINITY" in any case.
bool IsNumericString(CString text);

} // namespace YCommon
