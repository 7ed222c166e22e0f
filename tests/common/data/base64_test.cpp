// Base64 against the RFC 4648 vectors, and the strict decoder's refusals.
#include "Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::string Encode(const std::string& bytes)
{
    std::unique_ptr<char[]> text(
        YCommon::Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size())));
    return text ? std::string(text.get()) : std::string("<null>");
}

// The decoded bytes, or "<null>" for a refused text; the count must agree with the result.
std::string Decode(const char* text)
{
    int count = -1;
    std::unique_ptr<BYTE[]> bytes(YCommon::Base64Decode(text, &count));
    if (!bytes)
    {
        EXPECT_EQ(count, 0) << '"' << text << '"';
        return "<null>";
    }
    return std::string(reinterpret_cast<const char*>(bytes.get()), count);
}

TEST(Base64, Rfc4648Vectors)
{
    const struct
    {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Encode(c.plain), c.encoded);
        EXPECT_EQ(Decode(c.encoded), c.plain);
        EXPECT_STREQ(YCommon::Base64EncodeString(c.plain), c.encoded);
    }
    // Zero bytes encode to an empty text (not null); the empty text is not valid input.
    EXPECT_EQ(Encode(""), "");
    EXPECT_STREQ(YCommon::Base64EncodeString(""), "");
}

TEST(Base64, EveryByteValueRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    for (size_t length : {size_t(1), size_t(2), size_t(3), size_t(254), size_t(255), size_t(256)})
    {
        const std::string input = all.substr(0, length);
        const std::string encoded = Encode(input);
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(Decode(encoded.c_str()), input) << length << " bytes";
    }
    EXPECT_EQ(Encode(std::string("\xfb\xff\xfe", 3)), "+//+");
}

TEST(Base64, MalformedTextsAreRefused)
{
    const char* const cases[] = {
        "",           // nothing
        "Zm9vY",      // 5 characters
        "Zm9vYg=",    // 7 characters
        "Zm9v\nZm9v", // a line break (and a bad length)
        "Zm9v\nZm8",  // a line break at a good length
        "Zm 9",       // a space
        "Zm9-",       // URL-safe alphabet
        "Zm9_",       //
        "Z===",       // "=" in the second place
        "=m9v",       // "=" in the first place
        "Zm9vY===",   // "=" in the second place of the last group
        "Zm\xc3\xa9", // bytes outside ASCII
    };
    for (const char* text : cases)
        EXPECT_EQ(Decode(text), "<null>") << '"' << text << '"';

    int count = 7;
    EXPECT_EQ(YCommon::Base64Decode(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
}

// "=" in the third or fourth place ends the text, whatever stands behind it.
TEST(Base64, DecodingStopsAtPadding)
{
    EXPECT_EQ(Decode("Zg==Zm9v"), "f");
    EXPECT_EQ(Decode("Zg=AZm9v"), "f");
    EXPECT_EQ(Decode("Zm8=!!!!"), "fo");
    EXPECT_EQ(Decode("Zm9vZm8=Zm9v"), "foofo");
}

TEST(Base64, EncodeRefusesImpossibleInput)
{
    const BYTE byte = 0;
    EXPECT_EQ(YCommon::Base64Encode(nullptr, 3), nullptr);
    EXPECT_EQ(YCommon::Base64Encode(&byte, -1), nullptr);
    EXPECT_STREQ(YCommon::Base64EncodeString(nullptr), "");
}

// The proxy's Basic credentials.
TEST(Base64EncodeString, StopsAtTheFirstNul)
{
    EXPECT_STREQ(YCommon::Base64EncodeString("user:pass"), "dXNlcjpwYXNz");
    EXPECT_STREQ(YCommon::Base64EncodeString("ab\0cd"), "YWI=");
}

} // namespace
