#pragma once
// AES helpers over CRijndael: ECB, block by block, with zero or PKCS #7 padding, and their Base64
// forms. Every helper sets the CipherKey it is given to all zero before it returns, on every path,
// an exception included: pass a copy to use a key again.
// Buffers returned here are allocated with new[]: the caller releases them with delete[].
// Helpers other than DecryptBase64String throw std::invalid_argument (from CRijndael or the
// same checks) for a null key or a key length or block size other than 16, 24 or 32, once there
// is input to work on; bad input gives null or empty text and never throws.

#include <windows.h>
#include <atlstr.h>

namespace YCommon
{

constexpr int CIPHER_PADDING_ZERO = 0;  // zero bytes up to a whole block; none when already whole
constexpr int CIPHER_PADDING_PKCS7 = 1; // n bytes of value n, a whole block when already whole

struct CipherKey
{
    BYTE key[32];  // key bytes, zero-filled behind the key
    int keyLength; // 16, 24 or 32
    BYTE chain[32];

    // All zero.
    CipherKey();
    // The text's bytes as key bytes, key length 16, 24 or 32 by the text's length. Only the first
    // 32 bytes of a longer text are used (the width of the key); null counts as empty.
    explicit CipherKey(const char* text);
};

struct CipherSettings
{
    int blockSize = 16;                    // bytes
    int paddingMode = CIPHER_PADDING_ZERO; // CIPHER_PADDING_ZERO or CIPHER_PADDING_PKCS7
};

// The process-wide settings (block size 16, zero padding), created on first use, never changed.
const CipherSettings& GetProcessCipherSettings();

// Enciphers *length bytes at data with the process-wide settings. Returns the new cipher bytes and
// sets *length to their number; null with *length = 0 when data is null, *length is not positive
// or the padded length would not fit in 32 bits.
BYTE* EncryptBuffer(CipherKey* key, const BYTE* data, int* length);

// Deciphers *length bytes at data; settings null means the process-wide settings. Returns the new
// plain bytes with *length set to their number (PKCS #7 padding removed, zero padding kept); null
// with *length = 0 for null data, a length that is not a positive multiple of the block size,
// bad PKCS #7 padding or an unknown padding mode.
BYTE* DecryptBuffer(CipherKey* key, const BYTE* data, int* length, const CipherSettings* settings);

// Base64 text of byteLength bytes at data enciphered with the process-wide settings; empty for
// empty input or on failure.
CString EncryptStringToBase64(CipherKey* key, const void* data, int byteLength);

// Base64-decodes text and deciphers it as DecryptBuffer does; null with *length = 0 for a
// malformed text.
BYTE* DecryptBase64Buffer(CipherKey* key, const wchar_t* text, int* length, const CipherSettings* settings);

// Deciphers a Base64 text made by EncryptStringToBase64 from UTF-16LE text and returns that text
// (up to its first NUL, which drops the zero padding); empty on any failure, never throws for bad
// or foreign input.
CString DecryptBase64String(CipherKey* key, const wchar_t* text);

} // namespace YCommon
