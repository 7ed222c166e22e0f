// CRijndael against FIPS-197 (AES) and against known answers for the 24- and 32-byte blocks,
// and its refusals.
#include "Rijndael.h"

#include "exception_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using test_support::MessageOf;

// Reads two characters at a time as one base-16 byte. The loop needs i + 1 < size, so an odd
// trailing character is dropped: "abc" gives {0xab}. std::stoi throws on a pair with no leading
// hex digit.
std::vector<BYTE> FromHex(const std::string& hex)
{
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Emits the high nibble first in lowercase, for example 0x5a gives "5a". The output compares
// directly with the lowercase vectors below.
std::string ToHex(const BYTE* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < count; ++i)
    {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

// 00 01 02 ... as key, 00 11 22 ... (wrapping) as plain block: the FIPS-197 appendix C layout,
// extended to the longer blocks.
std::vector<BYTE> CountingKey(int length)
{
    std::vector<BYTE> key(length);
    for (int i = 0; i < length; ++i)
        key[i] = static_cast<BYTE>(i);
    return key;
}

std::vector<BYTE> CountingBlock(int length)
{
    std::vector<BYTE> block(length);
    // The cast wraps the product to one byte. i = 16 gives 0x110, stored as 0x10, which continues
    // the pattern into the 24- and 32-byte blocks.
    for (int i = 0; i < length; ++i)
        block[i] = static_cast<BYTE>(i * 0x11);
    return block;
}

// Each of the nine block and key lengths is checked three ways: encipher against the known answer,
// decipher back to the plain block, and encipher in place.
TEST(CRijndael, KnownAnswersForEveryKeyAndBlockLength)
{
    const struct
    {
        int blockLength;
        int keyLength;
        const char* cipher;
    } cases[] = {
        // FIPS-197 appendix C: AES-128, AES-192, AES-256.
        {16, 16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {16, 24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {16, 32, "8ea2b7ca516745bfeafc49904b496089"},
        // Rijndael with the longer blocks.
        {24, 16, "e64018d211d8349b350f38893d7d23899fece7a9aca7c6ba"},
        {24, 24, "78be2d48f76d71da6966f3a175fb71ad66b70b2076c3cf1d"},
        {24, 32, "65d851df8d04b5cbb510935fdd1eb17b33efb8cb255ee712"},
        {32, 16, "98c6f98ba9631b91c34f431e0887c561b6ac44c985cecd38dbc4cb30b9170d2f"},
        {32, 24, "3c386395e910345a59a7dd165dcbda604bf072f0a03a6b0055a79b734e668868"},
        {32, 32, "288fa9d23d00d9dc0a39b33fa92867c6488b5e0f18a6f74c072078ec815462e6"},
    };
    for (const auto& c : cases)
    {
        const std::vector<BYTE> key = CountingKey(c.keyLength);
        const std::vector<BYTE> plain = CountingBlock(c.blockLength);
        CRijndael cipher;
        // SetupKey has to come first. The refusal test shows that EncipherBlock and DecipherBlock
        // throw on an object without a key.
        cipher.SetupKey(key.data(), nullptr, c.keyLength, c.blockLength);

        // 32 bytes holds the largest block, and the zero fill keeps unused bytes defined for
        // shorter blocks.
        BYTE encrypted[32] = {};
        cipher.EncipherBlock(plain.data(), encrypted);
        EXPECT_EQ(ToHex(encrypted, c.blockLength), c.cipher)
            << "block " << c.blockLength << ", key " << c.keyLength;

        BYTE decrypted[32] = {};
        cipher.DecipherBlock(encrypted, decrypted);
        EXPECT_EQ(ToHex(decrypted, c.blockLength), ToHex(plain.data(), c.blockLength))
            << "block " << c.blockLength << ", key " << c.keyLength;

        // In place, as the helpers may call it; bytes behind the block stay untouched.
        BYTE buffer[33];
        std::memcpy(buffer, plain.data(), c.blockLength);
        // A sentinel one past the block. The buffer has 33 bytes so that index 32 exists for the
        // 32-byte block. It must still read 0x5a afterwards, showing that in-place enciphering
        // writes nothing past blockLength.
        buffer[c.blockLength] = 0x5a;
        cipher.EncipherBlock(buffer, buffer);
        EXPECT_EQ(ToHex(buffer, c.blockLength), c.cipher);
        EXPECT_EQ(buffer[c.blockLength], 0x5a);
    }
}

// FIPS-197 appendix B, the worked example.
TEST(CRijndael, Fips197WorkedExample)
{
    const std::vector<BYTE> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::vector<BYTE> plain = FromHex("3243f6a8885a308d313198a2e0370734");
    CRijndael cipher;
    cipher.SetupKey(key.data(), nullptr, 16, 16);
    BYTE out[16];
    cipher.EncipherBlock(plain.data(), out);
    EXPECT_EQ(ToHex(out, 16), "3925841d02dc09fbdc118597196a0b32");
}

// The rows fix the order of the checks: a null key is reported before a bad key length, and that
// before a bad block length. So {nullptr, 17, 15} still reports "Empty key". Valid lengths are 16,
// 24 and 32 only.
TEST(CRijndael, RefusalsAndTheirMessages)
{
    const BYTE key[32] = {};
    const struct
    {
        const BYTE* key;
        int keyLength;
        int blockLength;
        const char* message;
    } cases[] = {
        {nullptr, 16, 16, "Empty key"},           {nullptr, 17, 15, "Empty key"}, // the key is tested first
        {key, 0, 16, "Incorrect key length"},     {key, 20, 16, "Incorrect key length"},
        {key, 64, 7, "Incorrect key length"}, // then the key length
        {key, 16, 0, "Incorrect block length"},   {key, 16, 8, "Incorrect block length"},
        {key, 32, -16, "Incorrect block length"},
    };
    for (const auto& c : cases)
    {
        // A new object per row keeps one refusal from affecting the next row's result.
        CRijndael cipher;
        EXPECT_EQ(MessageOf([&] { cipher.SetupKey(c.key, nullptr, c.keyLength, c.blockLength); }), c.message);
    }

    BYTE block[32] = {};
    CRijndael fresh;
    // An object that never had SetupKey called refuses both directions with the same message.
    EXPECT_EQ(MessageOf([&] { fresh.EncipherBlock(block, block); }), "Object not Initialized");
    EXPECT_EQ(MessageOf([&] { fresh.DecipherBlock(block, block); }), "Object not Initialized");

    // A refused set-up does not leave the earlier key usable.
    CRijndael reused;
    reused.SetupKey(key, nullptr, 16, 16);
    // The second setup fails on block length 20 after the first succeeded. The next call then
    // finds no key, so a failed setup clears the earlier one rather than keeping it.
    EXPECT_EQ(MessageOf([&] { reused.SetupKey(key, nullptr, 16, 20); }), "Incorrect block length");
    EXPECT_EQ(MessageOf([&] { reused.EncipherBlock(block, block); }), "Object not Initialized");
}

} // namespace
