/*
 * Fills a buffer from the system's preferred generator and writes each byte as two hexadecimal
 * digits, high nibble first, so n bytes give 2n characters.
 */
#include "RandomText.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

namespace YCommon
{

std::wstring RandomHexText(std::size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    if (bytes == 0 || !BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(bytes),
                                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::wstring();
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(bytes * 2);
    for (const unsigned char byte : random)
    {
        // For example, byte 0xA7 gives 'a' and then '7'.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace YCommon
