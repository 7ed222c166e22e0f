/*
 * Encrypts and decrypts byte buffers with CRijndael block by block, using zero or PKCS7 padding,
 * and layers Base64 text over them. Each public helper wipes the caller's CipherKey when it
 * returns or throws. The string and Base64 helpers pass a copy of the key inward, and the inner
 * helper wipes that copy in turn. Block size and padding come from CipherSettings, either the ones
 * given or the process default. A bad block size or a null key throws std::invalid_argument, while
 * other bad input returns null with a length of 0; buffers returned here come from new[].
 */
#include "CipherHelpers.h"

#include "Base64.h"
#include "Rijndael.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace YCommon
{
namespace
{

// Clears the caller's key when the helper leaves, however it leaves.
class CKeyWiper
{
public:
    explicit CKeyWiper(CipherKey* key) : m_key(key) {}
    ~CKeyWiper()
    {
        if (m_key != nullptr)
            ::SecureZeroMemory(m_key, sizeof(CipherKey));
    }
    CKeyWiper(const CKeyWiper&) = delete;
    CKeyWiper& operator=(const CKeyWiper&) = delete;

private:
    CipherKey* m_key;
};

// Checked before any arithmetic with the block size: a zero or odd size from a caller's
// settings must not reach a division.
int CheckedBlockSize(const CipherSettings& settings)
{
    const int size = settings.blockSize;
    if (size != 16 && size != 24 && size != 32)
        throw std::invalid_argument("Incorrect block length");
    return size;
}

void SetupCipher(CRijndael& cipher, const CipherKey* key, int blockSize)
{
    if (key == nullptr)
        throw std::invalid_argument("Empty key");
    cipher.SetupKey(key->key, key->chain, key->keyLength, blockSize);
}

BYTE* Fail(int* length)
{
    if (length != nullptr)
        *length = 0;
    return nullptr;
}

BYTE* Encrypt(const CipherKey* key, const BYTE* data, int* length, const CipherSettings& settings)
{
    // *length is read as the input size and, on success, replaced by the output size.
    if (length == nullptr || data == nullptr || *length <= 0)
        return Fail(length);

    const int blockSize = CheckedBlockSize(settings);
    const int inputLength = *length;
    const int remainder = inputLength % blockSize;
    int padding;
    // Zero padding adds nothing to a whole block, while PKCS7 always adds 1 to blockSize bytes so
    // the decrypter can find the count. With 16-byte blocks, 20 bytes pad by 12 to 32 either way;
    // 32 bytes stay 32 with zero padding but become 48 with PKCS7.
    if (settings.paddingMode == CIPHER_PADDING_ZERO)
        padding = remainder == 0 ? 0 : blockSize - remainder;
    else if (settings.paddingMode == CIPHER_PADDING_PKCS7)
        padding = blockSize - remainder;
    else
        return Fail(length);
    // Keeps inputLength + padding within int.
    if (inputLength > INT_MAX - padding)
        return Fail(length);
    const int outputLength = inputLength + padding;

    CRijndael cipher;
    SetupCipher(cipher, key, blockSize);

    std::unique_ptr<BYTE[]> output(new (std::nothrow) BYTE[outputLength]);
    if (!output)
        return Fail(length);

    const int wholeLength = inputLength - remainder;
    for (int offset = 0; offset < wholeLength; offset += blockSize)
        cipher.EncipherBlock(data + offset, output.get() + offset);
    // False only for zero padding of whole blocks, where there is no tail.
    if (wholeLength < outputLength)
    {
        // The padded tail is built in a block of its own instead of a padded copy of the input.
        BYTE last[CRijndael::MAX_BLOCK_LENGTH];
        std::memcpy(last, data + wholeLength, remainder);
        // PKCS7 fills the tail with the padding count itself, for example twelve bytes of value
        // 12.
        std::memset(last + remainder, settings.paddingMode == CIPHER_PADDING_PKCS7 ? padding : 0,
                    blockSize - remainder);
        cipher.EncipherBlock(last, output.get() + wholeLength);
        ::SecureZeroMemory(last, sizeof(last));
    }

    *length = outputLength;
    return output.release();
}

} // namespace

CipherKey::CipherKey() : key{}, keyLength(0), chain{} {}

CipherKey::CipherKey(const char* text) : CipherKey()
{
    size_t length = text != nullptr ? std::strlen(text) : 0;
    // Longer text is cut to the size of the key array.
    if (length > sizeof(key))
        length = sizeof(key);
    std::memcpy(key, text, length);
    // Rounded up to a valid key length, with the bytes after the text left zero by the default
    // constructor: a 20-character text gives 24.
    keyLength = length <= 16 ? 16 : length <= 24 ? 24 : 32;
}

const CipherSettings& GetProcessCipherSettings()
{
    // A function-local static is initialised exactly once even when threads race to it.
    static const CipherSettings settings{16, CIPHER_PADDING_ZERO};
    return settings;
}

BYTE* EncryptBuffer(CipherKey* key, const BYTE* data, int* length)
{
    CKeyWiper wiper(key);
    // Encryption always uses the process settings; only decryption accepts others.
    return Encrypt(key, data, length, GetProcessCipherSettings());
}

BYTE* DecryptBuffer(CipherKey* key, const BYTE* data, int* length, const CipherSettings* settings)
{
    CKeyWiper wiper(key);
    const CipherSettings& use = settings != nullptr ? *settings : GetProcessCipherSettings();
    if (length == nullptr || data == nullptr || *length <= 0)
        return Fail(length);

    const int blockSize = CheckedBlockSize(use);
    const int inputLength = *length;
    // Ciphertext from Encrypt is always whole blocks, so any other length is refused.
    if (inputLength % blockSize != 0)
        return Fail(length);
    if (use.paddingMode != CIPHER_PADDING_ZERO && use.paddingMode != CIPHER_PADDING_PKCS7)
        return Fail(length);

    CRijndael cipher;
    SetupCipher(cipher, key, blockSize);

    std::unique_ptr<BYTE[]> output(new (std::nothrow) BYTE[inputLength]);
    if (!output)
        return Fail(length);
    for (int offset = 0; offset < inputLength; offset += blockSize)
        cipher.DecipherBlock(data + offset, output.get() + offset);

    int outputLength = inputLength;
    if (use.paddingMode == CIPHER_PADDING_PKCS7)
    {
        // PKCS7: the last byte names the padding length, and every padding byte must equal it, or
        // the buffer is refused.
        const int padding = output[inputLength - 1];
        if (padding < 1 || padding > blockSize)
            return Fail(length);
        for (int i = inputLength - padding; i < inputLength; ++i)
        {
            if (output[i] != padding)
                return Fail(length);
        }
        outputLength -= padding;
    }

    *length = outputLength;
    return output.release();
}

CString EncryptStringToBase64(CipherKey* key, const void* data, int byteLength)
{
    CKeyWiper callerWiper(key);
    if (data == nullptr || byteLength <= 0)
        return CString();

    // The copy is what EncryptBuffer wipes, and callerWiper wipes the caller's key. A null key
    // stays null, so SetupCipher throws and the exception passes through this function.
    CipherKey copy = key != nullptr ? *key : CipherKey();
    int length = byteLength;
    std::unique_ptr<BYTE[]> cipherBytes(
        EncryptBuffer(key != nullptr ? &copy : nullptr, static_cast<const BYTE*>(data), &length));
    if (!cipherBytes)
        return CString();
    std::unique_ptr<char[]> text(Base64Encode(cipherBytes.get(), length));
    if (!text)
        return CString();

    // Base64 is ASCII: widen one to one.
    std::wstring wide(text.get(), text.get() + std::strlen(text.get()));
    return CString(wide.c_str());
}

BYTE* DecryptBase64Buffer(CipherKey* key, const wchar_t* text, int* length, const CipherSettings* settings)
{
    CKeyWiper callerWiper(key);
    if (length == nullptr)
        return nullptr;
    *length = 0;
    if (text == nullptr)
        return nullptr;

    // Base64 is ASCII; anything else cannot be part of it, whatever the ANSI code page would
    // make of it, so it is refused here rather than mapped to a look-alike letter.
    std::string narrow;
    for (const wchar_t* p = text; *p != L'\0'; ++p)
    {
        // Units of 0x80 and above end decoding here instead of being narrowed.
        if (*p >= 0x80)
            return nullptr;
        narrow.push_back(static_cast<char>(*p));
    }

    int decodedLength = 0;
    std::unique_ptr<BYTE[]> decoded(Base64Decode(narrow.c_str(), &decodedLength));
    if (!decoded)
        return nullptr;

    CipherKey copy = key != nullptr ? *key : CipherKey();
    *length = decodedLength;
    // DecryptBuffer reads *length as the ciphertext size and overwrites it with the plain size.
    return DecryptBuffer(key != nullptr ? &copy : nullptr, decoded.get(), length, settings);
}

CString DecryptBase64String(CipherKey* key, const wchar_t* text)
{
    CKeyWiper callerWiper(key);
    CipherKey copy = key != nullptr ? *key : CipherKey();
    int length = 0;
    std::unique_ptr<BYTE[]> plain;
    try
    {
        // Null settings select the process default, the same settings EncryptBuffer uses.
        plain.reset(DecryptBase64Buffer(key != nullptr ? &copy : nullptr, text, &length, nullptr));
    }
    catch (const std::exception&)
    {
        // A missing key or one of a bad length: the text cannot be read with it, which callers
        // see as empty.
        return CString();
    }
    if (!plain)
        return CString();

    // The plain bytes are read as wchar_t units, and an odd last byte is dropped.
    const size_t units = static_cast<size_t>(length) / 2;
    std::wstring result(units, L'\0');
    std::memcpy(result.data(), plain.get(), units * sizeof(wchar_t));
    // Cut at the first NUL, which removes zero padding: "hello" as 10 bytes pads to 16, giving 8
    // units, of which 5 remain.
    result.resize(std::wcslen(result.c_str()));
    return CString(result.c_str());
}

} // namespace YCommon
