// The AES buffer and text helpers: padding rules, refusals, the key wipe, and compatibility with
// values stored by earlier runs (AES-128, ECB, zero padding, UTF-16LE text, Base64).
#include "Base64.h"
#include "CipherHelpers.h"
#include "Rijndael.h"

#include "exception_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using test_support::MessageOf;
using YCommon::CipherKey;
using YCommon::CipherSettings;

// Sixteen characters give a 16-byte key by the length rule tested below, so these tests run
// AES-128.
const char KEY_TEXT[] = "0123456789ABCDEF";

// Checks the whole record byte by byte, text, chain and length alike, because every helper must
// leave it all zero, whether it succeeds, refuses or throws.
bool IsAllZero(const CipherKey& key)
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&key);
    for (size_t i = 0; i < sizeof(key); ++i)
    {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// Bytes 1, 2, 3 and so on: no input byte is zero, so the zero padding added by the helpers can be
// told apart. Values wrap after 255.
std::vector<BYTE> Sequence(int length)
{
    std::vector<BYTE> bytes(length);
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<BYTE>(i + 1);
    return bytes;
}

// Block-by-block reference encryption of already padded bytes.
std::vector<BYTE> EncipherEcb(const char* keyText, std::vector<BYTE> padded, int blockSize)
{
    // The reference builds its own key record because the helpers under test wipe the record they
    // are given.
    const CipherKey key(keyText);
    CRijndael cipher;
    cipher.SetupKey(key.key, key.chain, key.keyLength, blockSize);
    // Each block is enciphered in place with no chaining between blocks. The chain field passed to
    // SetupKey is all zero from the constructor.
    for (size_t offset = 0; offset < padded.size(); offset += blockSize)
        cipher.EncipherBlock(padded.data() + offset, padded.data() + offset);
    return padded;
}

TEST(CipherKey, LengthFollowsTheText)
{
    const struct
    {
        const char* text;
        int keyLength;
        size_t copied;
    } cases[] = {
        {"", 16, 0},
        {"0123456789ABCDEF", 16, 16},
        {"0123456789ABCDEFG", 24, 17},
        {"0123456789ABCDEFGHIJKLMN", 24, 24},
        {"0123456789ABCDEFGHIJKLMNO", 32, 25},
        {"0123456789ABCDEFGHIJKLMNOPQRSTUV", 32, 32},
        // Longer than the key field: only what fits is taken, nothing is written past it.
        {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 32, 32},
    };
    // The key length is the smallest of 16, 24 and 32 that holds the text: 17 characters give 24
    // and 25 give 32. Bytes behind the text, and the whole chain, are zero.
    for (const auto& c : cases)
    {
        const CipherKey key(c.text);
        EXPECT_EQ(key.keyLength, c.keyLength) << c.text;
        EXPECT_EQ(std::memcmp(key.key, c.text, c.copied), 0) << c.text;
        for (size_t i = c.copied; i < sizeof(key.key); ++i)
            EXPECT_EQ(key.key[i], 0) << c.text << " at " << i;
        for (BYTE b : key.chain)
            EXPECT_EQ(b, 0);
    }
    EXPECT_TRUE(IsAllZero(CipherKey()));
    // A null text gives the same 16-byte length as the empty one.
    EXPECT_EQ(CipherKey(nullptr).keyLength, 16);
}

TEST(EncryptBuffer, ZeroPaddingAddsNoBlockToWholeBlocks)
{
    const struct
    {
        int length;
        int expected;
    } cases[] = {{1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}};
    // Zero padding rounds up to the next multiple of 16 and adds nothing to a whole block: 17
    // bytes become 32, while 16 and 32 stay as they are.
    for (const auto& c : cases)
    {
        const std::vector<BYTE> plain = Sequence(c.length);
        CipherKey key(KEY_TEXT);
        int length = c.length;
        // EncryptBuffer returns an array that unique_ptr<BYTE[]> frees, rewrites length to the
        // enciphered size and wipes the key record it was given.
        std::unique_ptr<BYTE[]> encrypted(YCommon::EncryptBuffer(&key, plain.data(), &length));
        ASSERT_NE(encrypted, nullptr);
        ASSERT_EQ(length, c.expected) << c.length << " bytes";
        EXPECT_TRUE(IsAllZero(key));

        // The reference zero-pads the same plain bytes and enciphers them on its own, so a match
        // pins down both the padding and the block mode.
        std::vector<BYTE> padded = plain;
        padded.resize(c.expected, 0);
        const std::vector<BYTE> reference = EncipherEcb(KEY_TEXT, padded, 16);
        EXPECT_EQ(std::memcmp(encrypted.get(), reference.data(), length), 0) << c.length << " bytes";

        // Deciphering gives the input followed by the zero padding.
        CipherKey again(KEY_TEXT);
        // Null settings mean the process defaults, which use zero padding, so the padding is not
        // stripped and length stays the padded size.
        std::unique_ptr<BYTE[]> decrypted(YCommon::DecryptBuffer(&again, encrypted.get(), &length, nullptr));
        ASSERT_NE(decrypted, nullptr);
        EXPECT_EQ(length, c.expected);
        EXPECT_EQ(std::memcmp(decrypted.get(), padded.data(), length), 0);
        EXPECT_TRUE(IsAllZero(again));
    }
}

TEST(EncryptBuffer, NothingToEncipher)
{
    const BYTE byte = 1;
    const struct
    {
        const char* what;
        const BYTE* data;
        int length;
    } cases[] = {{"null data", nullptr, 16}, {"zero length", &byte, 0}, {"negative length", &byte, -16}};
    // Each refusal returns null, resets length to 0 and still wipes the key.
    for (const auto& c : cases)
    {
        CipherKey key(KEY_TEXT);
        int length = c.length;
        EXPECT_EQ(YCommon::EncryptBuffer(&key, c.data, &length), nullptr) << c.what;
        EXPECT_EQ(length, 0) << c.what;
        EXPECT_TRUE(IsAllZero(key)) << c.what;
    }
}

TEST(DecryptBuffer, RefusesInputItCannotDecipher)
{
    const std::vector<BYTE> data = Sequence(48);
    CipherSettings unknownPadding;
    unknownPadding.paddingMode = 2;
    const struct
    {
        const char* what;
        const BYTE* data;
        int length;
        const CipherSettings* settings;
    } cases[] = {
        {"20 bytes", data.data(), 20, nullptr},
        {"one byte short of a block", data.data(), 15, nullptr},
        {"null data", nullptr, 16, nullptr},
        {"zero length", data.data(), 0, nullptr},
        {"negative length", data.data(), -16, nullptr},
        {"unknown padding mode", data.data(), 16, &unknownPadding},
    };
    for (const auto& c : cases)
    {
        CipherKey key(KEY_TEXT);
        int length = c.length;
        BYTE* result = nullptr;
        // Refusals come back as a null result, not an exception. MessageOf yields "<no exception>"
        // when the call returns normally.
        EXPECT_EQ(MessageOf([&] { result = YCommon::DecryptBuffer(&key, c.data, &length, c.settings); }),
                  "<no exception>")
            << c.what;
        EXPECT_EQ(result, nullptr) << c.what;
        // delete[] of null does nothing; if a refusal were missed, it frees what came back.
        delete[] result;
        EXPECT_EQ(length, 0) << c.what;
        EXPECT_TRUE(IsAllZero(key)) << c.what;
    }
}

TEST(DecryptBuffer, Pkcs7PaddingIsCheckedAndRemoved)
{
    CipherSettings pkcs7;
    pkcs7.paddingMode = YCommon::CIPHER_PADDING_PKCS7;

    // Enciphers the bytes with padding already added, deciphers them with PKCS #7 settings for the
    // given block size, and returns the plain bytes, or the single byte 0xEE when the helper
    // returns null.
    const auto decrypt = [&](const std::vector<BYTE>& plainWithPadding, int blockSize) {
        CipherSettings settings = pkcs7;
        settings.blockSize = blockSize;
        const std::vector<BYTE> encrypted = EncipherEcb(KEY_TEXT, plainWithPadding, blockSize);
        CipherKey key(KEY_TEXT);
        int length = static_cast<int>(encrypted.size());
        std::unique_ptr<BYTE[]> plain(YCommon::DecryptBuffer(&key, encrypted.data(), &length, &settings));
        EXPECT_TRUE(IsAllZero(key));
        return plain ? std::vector<BYTE>(plain.get(), plain.get() + length) : std::vector<BYTE>{0xEE};
    };

    std::vector<BYTE> block(16, 0x41);
    // A last byte of 1 removes exactly one byte.
    block[15] = 1;
    EXPECT_EQ(decrypt(block, 16), std::vector<BYTE>(15, 0x41));

    std::vector<BYTE> whole(32, 16); // a whole block of padding behind 16 bytes of text
    std::fill(whole.begin(), whole.begin() + 16, 0x41);
    EXPECT_EQ(decrypt(whole, 16), std::vector<BYTE>(16, 0x41));

    std::vector<BYTE> wide(32, 0x41); // 32-byte blocks: a padding of up to 32 is allowed
    // This gives 12 text bytes and 20 pad bytes each holding 20. It is valid only because the
    // block is 32 bytes; a value of 17 in a 16-byte block is refused below.
    std::fill(wide.begin() + 12, wide.end(), 20);
    EXPECT_EQ(decrypt(wide, 32), std::vector<BYTE>(12, 0x41));

    // Three refusals follow: a pad value of 0, a value above the block size, and a run whose bytes
    // do not all equal the last one.
    const std::vector<BYTE> refused = {0xEE};
    std::vector<BYTE> zero(16, 0x41);
    zero[15] = 0;
    EXPECT_EQ(decrypt(zero, 16), refused);
    std::vector<BYTE> tooLong(16, 17);
    EXPECT_EQ(decrypt(tooLong, 16), refused);
    std::vector<BYTE> inconsistent(16, 3);
    inconsistent[13] = 4;
    EXPECT_EQ(decrypt(inconsistent, 16), refused);
}

// Settings and key records built by a caller rather than by the helpers: the cipher's own
// refusals come through, and the key is wiped all the same.
TEST(DecryptBuffer, BadKeyOrBlockSizeThrowsAfterWipingTheKey)
{
    const std::vector<BYTE> data = Sequence(48);
    CipherSettings zeroBlock;
    zeroBlock.blockSize = 0;
    CipherSettings oddBlock;
    oddBlock.blockSize = 20;

    // These key records and settings reach the cipher, which throws. The exception gets through,
    // but only after the helper has wiped the key.
    CipherKey key(KEY_TEXT);
    int length = 48;
    EXPECT_EQ(MessageOf([&] { delete[] YCommon::DecryptBuffer(&key, data.data(), &length, &zeroBlock); }),
              "Incorrect block length");
    EXPECT_TRUE(IsAllZero(key));

    key = CipherKey(KEY_TEXT);
    // 40 bytes are two whole 20-byte blocks, so only the block size itself is at fault here.
    length = 40;
    EXPECT_EQ(MessageOf([&] { delete[] YCommon::DecryptBuffer(&key, data.data(), &length, &oddBlock); }),
              "Incorrect block length");
    EXPECT_TRUE(IsAllZero(key));

    key = CipherKey(KEY_TEXT);
    key.keyLength = 20;
    length = 48;
    EXPECT_EQ(MessageOf([&] { delete[] YCommon::DecryptBuffer(&key, data.data(), &length, nullptr); }),
              "Incorrect key length");
    EXPECT_TRUE(IsAllZero(key));

    key = CipherKey(KEY_TEXT);
    key.keyLength = 0;
    length = 48;
    EXPECT_EQ(MessageOf([&] { delete[] YCommon::EncryptBuffer(&key, data.data(), &length); }),
              "Incorrect key length");
    EXPECT_TRUE(IsAllZero(key));

    length = 16;
    // A null key record gives its own message, and there is no record left to check.
    EXPECT_EQ(MessageOf([&] { delete[] YCommon::EncryptBuffer(nullptr, data.data(), &length); }),
              "Empty key");
}

// Values written by the machine identity of earlier runs must still read back: the expected texts
// come from an independent AES-128/192 ECB implementation over the same zero-padded bytes.
TEST(EncryptStringToBase64, MatchesStoredValues)
{
    // ASCII, a Latin letter and Hangul together make UTF-16LE bytes with nonzero high bytes.
    const std::wstring text = L"<DiskDrive>\u00e9 \ud55c\uae00 X</DiskDrive>";
    const wchar_t stored[] =
        L"7a90l5/E9tpekOuf/frxRXIgieESWLfSJZWSXfw2mkLXYgx7ObPqQywAkYuFmB2GrRIwlZXzeAtVV3+yOj4+4A==";

    CipherKey key(KEY_TEXT);
    // The byte count is passed, not the character count, because the text is enciphered as raw
    // UTF-16 code units.
    const CString encrypted =
        YCommon::EncryptStringToBase64(&key, text.data(), static_cast<int>(text.size() * sizeof(wchar_t)));
    // The Base64 must match exactly: a change of key length rule, padding, mode or text encoding
    // would make such values unreadable.
    EXPECT_STREQ(encrypted, stored);
    EXPECT_TRUE(IsAllZero(key));

    CipherKey readKey(KEY_TEXT);
    EXPECT_STREQ(YCommon::DecryptBase64String(&readKey, stored), text.c_str());
    EXPECT_TRUE(IsAllZero(readKey));

    // A 20-character text makes a 24-byte key, zero-filled behind the text.
    CipherKey longerKey("0123456789ABCDEFGHIJ");
    // Three narrow bytes are zero-padded to one 16-byte block, which encodes as 24 Base64
    // characters.
    EXPECT_STREQ(YCommon::EncryptStringToBase64(&longerKey, "abc", 3), L"KVnXU1E3KFnyJTpVEAi92Q==");
}

TEST(DecryptBase64String, ForeignOrBrokenInputGivesOtherOrEmptyTextNeverAnException)
{
    const std::wstring text = L"Model:Serial \ud55c\uae00";
    CipherKey key(KEY_TEXT);
    const CString encrypted =
        YCommon::EncryptStringToBase64(&key, text.data(), static_cast<int>(text.size() * sizeof(wchar_t)));

    const struct
    {
        const char* what;
        const char* keyText;
        const wchar_t* input;
        bool mayBeNonEmpty;
    } cases[] = {
        {"another key", "FEDCBA9876543210", encrypted, true},
        {"another key length", "0123456789ABCDEF0123", encrypted, true},
        {"malformed Base64", KEY_TEXT, L"not base64!", false},
        {"Base64 of a partial block", KEY_TEXT, L"QUJDRA==", false},
        {"non-ASCII character", KEY_TEXT, L"7a90l5/E9tpekOuf/frxRX\u00c1gieESWLfSJZWSXfw2mk", false},
        {"empty text", KEY_TEXT, L"", false},
        {"null text", KEY_TEXT, nullptr, false},
    };
    // A different key deciphers to other bytes, so those cases only have to differ from the text.
    // Broken input must give empty text. In every case no exception escapes and the key is wiped.
    for (const auto& c : cases)
    {
        CipherKey readKey(c.keyText);
        CString result;
        EXPECT_EQ(MessageOf([&] { result = YCommon::DecryptBase64String(&readKey, c.input); }),
                  "<no exception>")
            << c.what;
        EXPECT_STRNE(result, text.c_str()) << c.what;
        if (!c.mayBeNonEmpty)
        {
            EXPECT_TRUE(result.IsEmpty()) << c.what;
        }
        EXPECT_TRUE(IsAllZero(readKey)) << c.what;
    }

    // A key record of a length the cipher refuses reads as nothing.
    CipherKey badKey(KEY_TEXT);
    // A key length the cipher refuses makes the string helper return empty text instead of
    // throwing.
    badKey.keyLength = 12;
    EXPECT_TRUE(YCommon::DecryptBase64String(&badKey, encrypted).IsEmpty());
    EXPECT_TRUE(IsAllZero(badKey));
    // A null key record gives empty text too.
    EXPECT_TRUE(YCommon::DecryptBase64String(nullptr, encrypted).IsEmpty());
}

TEST(EncryptStringToBase64, RoundTripsAnyText)
{
    // The UTF-16 sizes are 2, 16, 32 and 26 bytes, below, on and above one block. The exact round
    // trip shows the trailing zero padding does not appear in the text read back.
    const std::wstring texts[] = {L"a", L"12345678", L"exactly 16 bytes",
                                  L"\ud55c\uae00 \ud14d\uc2a4\ud2b8 / text"};
    for (const std::wstring& text : texts)
    {
        CipherKey key(KEY_TEXT);
        const CString encrypted = YCommon::EncryptStringToBase64(
            &key, text.data(), static_cast<int>(text.size() * sizeof(wchar_t)));
        EXPECT_FALSE(encrypted.IsEmpty());
        CipherKey readKey(KEY_TEXT);
        EXPECT_STREQ(YCommon::DecryptBase64String(&readKey, encrypted), text.c_str());
    }

    CipherKey key(KEY_TEXT);
    // Empty input gives empty text and still wipes the key.
    EXPECT_TRUE(YCommon::EncryptStringToBase64(&key, L"", 0).IsEmpty());
    EXPECT_TRUE(IsAllZero(key));
}

TEST(DecryptBase64Buffer, DecodesThenDeciphersWithTheGivenSettings)
{
    // 16 bytes of text and a whole block of PKCS #7 padding, enciphered and Base64-encoded.
    std::vector<BYTE> padded(32, 16);
    std::fill(padded.begin(), padded.begin() + 16, 0x42);
    const std::vector<BYTE> encrypted = EncipherEcb(KEY_TEXT, padded, 16);
    // Base64Encode returns a narrow array. It is widened char by char because the decrypt helper
    // takes wide text.
    std::unique_ptr<char[]> base64(YCommon::Base64Encode(encrypted.data(), 32));
    const std::wstring wide(base64.get(), base64.get() + std::strlen(base64.get()));

    CipherSettings pkcs7;
    pkcs7.paddingMode = YCommon::CIPHER_PADDING_PKCS7;
    CipherKey key(KEY_TEXT);
    int length = 0;
    // length is only an output here: it starts at 0 and receives the unpadded size, 16.
    std::unique_ptr<BYTE[]> plain(YCommon::DecryptBase64Buffer(&key, wide.c_str(), &length, &pkcs7));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::vector<BYTE>(plain.get(), plain.get() + length), std::vector<BYTE>(16, 0x42));
    EXPECT_TRUE(IsAllZero(key));

    // The process-wide settings keep the padding.
    CipherKey again(KEY_TEXT);
    // Null settings use the process defaults with zero padding, so the 16 pad bytes stay and
    // length is 32.
    plain.reset(YCommon::DecryptBase64Buffer(&again, wide.c_str(), &length, nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(length, 32);

    CipherKey broken(KEY_TEXT);
    length = 5;
    // A single Base64 character cannot decode, so the result is null and length drops from 5 to 0.
    EXPECT_EQ(YCommon::DecryptBase64Buffer(&broken, L"A", &length, nullptr), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(IsAllZero(broken));
}

TEST(CipherSettings, ProcessWideDefaults)
{
    // One shared object: every call returns the same reference, with 16-byte blocks and zero
    // padding.
    const CipherSettings& settings = YCommon::GetProcessCipherSettings();
    EXPECT_EQ(settings.blockSize, 16);
    EXPECT_EQ(settings.paddingMode, YCommon::CIPHER_PADDING_ZERO);
    EXPECT_EQ(&settings, &YCommon::GetProcessCipherSettings());
}

} // namespace
