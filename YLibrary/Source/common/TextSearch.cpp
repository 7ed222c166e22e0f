#include "TextSearch.h"

#include <array>
#include <cstring>

namespace YCommon
{

namespace
{
// Folds only "A" to "Z": header names are ASCII, and bytes of the ANSI code page above 127
// must not be matched against each other by some locale's rules.
constexpr std::array<unsigned char, 256> MakeFoldTable()
{
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}
constexpr std::array<unsigned char, 256> FOLD = MakeFoldTable();

unsigned char Fold(char c)
{
    return FOLD[static_cast<unsigned char>(c)];
}
} // namespace

const char* FindNoCase(const char* text, const char* pattern)
{
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    if (*pattern == '\0')
        return text;

    const unsigned char first = Fold(*pattern);
    for (const char* at = text; *at != '\0'; ++at)
    {
        if (Fold(*at) != first)
            continue;
        // The text's NUL differs from every byte of the rest of the pattern, so the
        // comparison never reads past the end of the text.
        const char* t = at + 1;
        const char* p = pattern + 1;
        while (*p != '\0' && Fold(*t) == Fold(*p))
        {
            ++t;
            ++p;
        }
        if (*p == '\0')
            return at;
    }
    return nullptr;
}

const char* FindInBuffer(const char* buffer, std::size_t length, const char* pattern)
{
    if (buffer == nullptr || pattern == nullptr)
        return nullptr;
    const char* match = std::strstr(buffer, pattern);
    if (match == nullptr)
        return nullptr;
    if (static_cast<std::size_t>(match - buffer) + std::strlen(pattern) > length)
        return nullptr;
    return match;
}

} // namespace YCommon
