/*
 * Each byte outside a fixed kept set becomes three wide characters "%XX"; every kept byte is
 * copied as it stands.
 */
#include "UrlEscape.h"

#include <cstring>

namespace YCommon
{

namespace
{
bool IsKept(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // The c != 0 test matters: strchr also finds the terminating NUL, so byte 0 would otherwise
    // count as kept.
    return c != 0 && std::strchr("!$%&'()*+,-./:;=?@[\\]^_`{|}~", c) != nullptr;
}
} // namespace

wchar_t* UrlEscape(const char* utf8)
{
    const std::size_t length = utf8 != nullptr ? std::strlen(utf8) : 0;
    // Each byte gives at most three characters, so length * 3 + 1 always fits. The zero fill ends
    // the text where writing stops. Example: "a b" gives "a%20b", 5 of 10 slots.
    wchar_t* result = new wchar_t[length * 3 + 1]();

    static constexpr wchar_t HEX[] = L"0123456789ABCDEF";
    wchar_t* out = result;
    for (std::size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (IsKept(c))
        {
            *out++ = static_cast<wchar_t>(c);
            continue;
        }
        *out++ = L'%';
        *out++ = HEX[c >> 4];
        *out++ = HEX[c & 0x0F];
    }
    return result;
}

} // namespace YCommon
