/*
 * Encodes bytes as Base64 text and decodes it back, one group at a time: three input bytes become
 * four alphabet characters, and four characters become up to three bytes. Decoding looks each
 * character up in a table built at compile time from the same alphabet, so both directions share
 * one definition of it. Each output buffer is sized from the input length before its loop runs.
 * Base64EncodeString wraps the encoder for NUL-terminated text and frees the encoder's buffer
 * itself.
 */
#include "Base64.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace YCommon
{
namespace
{

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int NOT_IN_ALPHABET = -1;

// Maps each byte value to its place in ALPHABET. The second loop overwrites only the 64 alphabet
// entries, so '=' and every other byte keep NOT_IN_ALPHABET.
struct DecodeTable
{
    signed char values[256];
    constexpr DecodeTable() : values{}
    {
        for (int i = 0; i < 256; ++i)
            values[i] = NOT_IN_ALPHABET;
        for (int i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<signed char>(i);
    }
};

constexpr DecodeTable DECODE;

void ClearCount(int* count)
{
    if (count != nullptr)
        *count = 0;
}

} // namespace

char* Base64Encode(const BYTE* data, int length)
{
    if (length < 0 || (data == nullptr && length > 0))
        return nullptr;

    // size_t: 4/3 of a length near INT_MAX does not fit in 32 bits.
    const size_t inputLength = static_cast<size_t>(length);
    // Every started group of three bytes gives four characters: 5 bytes give (5 + 2) / 3 * 4 = 8,
    // the last group padded.
    const size_t outputLength = (inputLength + 2) / 3 * 4;
    char* text = new (std::nothrow) char[outputLength + 1];
    if (text == nullptr)
        return nullptr;

    char* out = text;
    size_t i = 0;
    for (; i + 3 <= inputLength; i += 3)
    {
        const unsigned triple = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        *out++ = ALPHABET[(triple >> 18) & 63];
        *out++ = ALPHABET[(triple >> 12) & 63];
        *out++ = ALPHABET[(triple >> 6) & 63];
        *out++ = ALPHABET[triple & 63];
    }
    const size_t rest = inputLength - i;
    if (rest != 0)
    {
        // A missing second byte counts as zero. With one byte left, the third and fourth
        // characters are both '='; with two left, only the fourth is.
        const unsigned triple = (unsigned(data[i]) << 16) | (rest == 2 ? unsigned(data[i + 1]) << 8 : 0u);
        *out++ = ALPHABET[(triple >> 18) & 63];
        *out++ = ALPHABET[(triple >> 12) & 63];
        *out++ = rest == 2 ? ALPHABET[(triple >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return text;
}

BYTE* Base64Decode(const char* text, int* count)
{
    // Cleared first, so every early return below leaves *count at 0.
    ClearCount(count);
    if (text == nullptr || count == nullptr)
        return nullptr;

    const size_t textLength = std::strlen(text);
    if (textLength == 0 || textLength % 4 != 0)
        return nullptr;

    // Each trailing '=' removes one byte from the size: "QQ==" gives 3 - 2 = 1.
    size_t outputLength = textLength / 4 * 3;
    if (text[textLength - 1] == '=')
        --outputLength;
    if (text[textLength - 2] == '=')
        --outputLength;
    if (outputLength > static_cast<size_t>(INT_MAX))
        return nullptr;

    // One byte at least, so that "AA==" style texts and the zero-length case share one path.
    std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[outputLength + 1]);
    if (!bytes)
        return nullptr;

    size_t written = 0;
    for (size_t group = 0; group < textLength; group += 4)
    {
        unsigned values[4] = {};
        int sextets = 4;
        for (int place = 0; place < 4; ++place)
        {
            const unsigned char ch = static_cast<unsigned char>(text[group + place]);
            if (ch == '=')
            {
                if (place < 2)
                    return nullptr;
                // '=' at place 2 leaves two sextets and at place 3 three; sextets - 1 bytes come
                // from them.
                sextets = place;
                break;
            }
            const int value = DECODE.values[ch];
            if (value == NOT_IN_ALPHABET)
                return nullptr;
            values[place] = static_cast<unsigned>(value);
        }

        const unsigned bits = (values[0] << 18) | (values[1] << 12) | (sextets > 2 ? values[2] << 6 : 0u) |
                              (sextets > 3 ? values[3] : 0u);
        const int produced = sextets - 1;
        // The size above is taken from the end of the text; an early "=" only ever shortens the
        // output, but never write past what was allocated.
        if (written + produced > outputLength)
            return nullptr;
        // For "QQ==" both values are 16, so bits >> 16 is (16 << 2) | (16 >> 4) = 65, one byte.
        bytes[written++] = static_cast<BYTE>(bits >> 16);
        if (produced > 1)
            bytes[written++] = static_cast<BYTE>(bits >> 8);
        if (produced > 2)
            bytes[written++] = static_cast<BYTE>(bits);
        // A padded group ends decoding, and the groups after it are not read.
        if (sextets < 4)
            break;
    }

    *count = static_cast<int>(written);
    return bytes.release();
}

CStringA Base64EncodeString(const char* text)
{
    if (text == nullptr)
        return CStringA();
    const size_t length = std::strlen(text);
    // Base64Encode takes an int length, so longer text is refused rather than cut short.
    if (length > static_cast<size_t>(INT_MAX))
        return CStringA();
    std::unique_ptr<char[]> encoded(
        Base64Encode(reinterpret_cast<const BYTE*>(text), static_cast<int>(length)));
    return encoded ? CStringA(encoded.get()) : CStringA();
}

} // namespace YCommon
