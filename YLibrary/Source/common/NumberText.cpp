#include "NumberText.h"

#include "TextHelpers.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

namespace YCommon
{

CString NumberToString(std::int64_t value, int radix)
{
    std::wstring text;
    if (radix == 10)
        text = fmt::format(L"{}", value);
    else if (radix == 16)
        text = fmt::format(L"0x{:X}", static_cast<std::uint64_t>(value));
    return CString(text.c_str());
}

std::int64_t StringToInt64(CString text)
{
    text = TrimString(text);
    text.Remove(L',');

    bool negative = false;
    if (!text.IsEmpty() && text[0] == L'-')
    {
        negative = true;
        text = text.Mid(1);
    }
    if (text.IsEmpty())
        return 0;

    const wchar_t* begin = text.GetString();
    wchar_t* end = nullptr;
    errno = 0;
    const long long value = std::wcstoll(begin, &end, 10);
    const bool clamped = errno == ERANGE;
    if (end != begin + text.GetLength())
        return 0;
    if (!negative)
        return value;

    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    // The sign is taken off before the conversion, so a magnitude from 2^63 up arrives
    // clamped to the largest value: the true result is then the lowest value (exactly so
    // for -9223372036854775808). A second sign ("--N") can make the magnitude the lowest
    // value, whose negation does not exist: clamp it to the largest.
    if (value == MAX && clamped)
        return MIN;
    if (value == MIN)
        return MAX;
    return -value;
}

bool IsNumericString(CString text)
{
    text = TrimString(text);
    text.Remove(L',');
    text.MakeUpper();

    if (text == L"NAN" || text == L"INFINITY")
        return true;
    if (text.IsEmpty())
        return false;

    // States: 0 start, 1 after the sign, 2 after the exponent's sign, 3 integer digits,
    // 4 fraction digits, 5 exponent digits, 6 "." without digits before it, 7 "." after
    // integer digits, 8 after "E". -1: no transition.
    enum Input
    {
        SIGN,
        DIGIT,
        POINT,
        EXPONENT
    };
    static constexpr int NEXT[9][4] = {
        {1, 3, 6, -1},   {-1, 3, 6, -1},  {-1, 5, -1, -1}, {-1, 3, 7, 8},  {-1, 4, -1, 8},
        {-1, 5, -1, -1}, {-1, 4, -1, -1}, {-1, 4, -1, 8},  {2, 5, -1, -1},
    };

    int state = 0;
    for (int i = 0; i < text.GetLength(); ++i)
    {
        const wchar_t c = text[i];
        Input input;
        if (c == L'+' || c == L'-')
            input = SIGN;
        else if (c >= L'0' && c <= L'9')
            input = DIGIT;
        else if (c == L'.')
            input = POINT;
        else if (c == L'E')
            input = EXPONENT;
        else
            return false;
        state = NEXT[state][input];
        if (state < 0)
            return false;
    }
    return state == 3 || state == 4 || state == 5 || state == 7;
}

} // namespace YCommon
