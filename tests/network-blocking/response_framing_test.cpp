/*
 * Tests the HTTP response framing helpers. These read the status code from a response head, find
 * header fields by name, decide from Transfer-Encoding whether the body is chunked, parse
 * Content-Length, and decode a chunked body with CChunkedDecoder. The decoder accepts arbitrary
 * slices over several Feed calls and passes decoded bytes to the sink as they arrive. It reports
 * NeedMore until the terminating zero-size chunk (Done), malformed or oversized input (Invalid),
 * or a sink that returns false (Refused).
 */
#include "ChunkedDecoder.h"
#include "ResponseHead.h"

#include <gtest/gtest.h>

#include <string>

using namespace NetworkLibrary;

// The head must start exactly with upper-case "HTTP/", then a version, one space and exactly three
// digits; anything else gives -1. "HTTP/1.1 20 OK" fails on two digits, and "HTTP/1.1  200 OK"
// fails on the second space.
TEST(ParseStatusLine, ReadsOnlyTheFirstLine)
{
    const struct
    {
        const char* head;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nX: y", 200},
        {"HTTP/1.0 404 Not Found", 404},
        {"HTTP/1.1 204\r\n", 204},
        {"HTTP/1.1 100 Continue", 100},
        {"HTTP/2 301 Moved", 301},
        {"SOMETHING 200 OK\r\nVia: HTTP/1.1 proxy", -1}, // a later "HTTP/" is no status line
        {" HTTP/1.1 200 OK", -1},
        {"HTTP/1.1 20 OK\r\n", -1},
        {"HTTP/1.1 2000 OK", -1},
        {"HTTP/1.1 abc OK", -1},
        {"HTTP/1.1  200 OK", -1},
        {"http/1.1 200 OK", -1},
        {"HTTP/1.1", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status, ParseStatusLine(c.head)) << c.head;
}

// Names match without case, and only at the start of a header line after the status line. The
// value is trimmed of spaces and tabs, and repeated fields join with ", " in order. Text inside
// values and the X-Transfer-Encoding name do not match Transfer-Encoding.
TEST(FindHeaderField, MatchesTheFieldNameNotTextElsewhere)
{
    const CStringA head = "HTTP/1.1 200 OK\r\n"
                          "Set-Cookie: mode=chunked; Path=/\r\n"
                          "ETag: \"chunked-1\"\r\n"
                          "X-Transfer-Encoding: chunked\r\n"
                          "content-length:  42 \r\n"
                          "Location:\t/next \r\n"
                          "Via: a\r\n"
                          "VIA: b\r\n";
    CStringA value;
    EXPECT_FALSE(FindHeaderField(head, "Transfer-Encoding", value));
    ASSERT_TRUE(FindHeaderField(head, "Content-Length", value));
    EXPECT_STREQ("42", value);
    ASSERT_TRUE(FindHeaderField(head, "location", value));
    EXPECT_STREQ("/next", value);
    ASSERT_TRUE(FindHeaderField(head, "Via", value));
    EXPECT_STREQ("a, b", value);
    EXPECT_FALSE(FindHeaderField("Location: /x\r\n", "Location", value))
        << "the first line is the status line";
}

// Only the last comma-separated coding decides, compared without case and as a whole word.
TEST(IsChunkedCoding, LooksAtTheLastCoding)
{
    EXPECT_TRUE(IsChunkedCoding("chunked"));
    EXPECT_TRUE(IsChunkedCoding("Chunked"));
    EXPECT_TRUE(IsChunkedCoding("gzip, chunked"));
    EXPECT_FALSE(IsChunkedCoding("chunked, gzip"));
    EXPECT_FALSE(IsChunkedCoding("xchunked"));
    EXPECT_FALSE(IsChunkedCoding(""));
}

// The value must be the full 64-bit signed range or less: 19 nines exceed 9223372036854775807 and
// are refused like signs, letters, empty text and lists.
TEST(ParseContentLength, AcceptsDecimalDigitsOnly)
{
    EXPECT_EQ(0, ParseContentLength("0"));
    EXPECT_EQ(1234567890123LL, ParseContentLength("1234567890123"));
    EXPECT_EQ(-1, ParseContentLength("-1"));
    EXPECT_EQ(-1, ParseContentLength("12a"));
    EXPECT_EQ(-1, ParseContentLength(""));
    EXPECT_EQ(-1, ParseContentLength("5, 5"));
    EXPECT_EQ(-1, ParseContentLength("9999999999999999999"));
}

namespace
{
struct DecodeResult
{
    CChunkedDecoder::Result result;
    std::string body;
};

// Feeds `stream` in pieces of `piece` bytes (0: whole) and stops at the first result other
// than NeedMore.
DecodeResult Decode(const std::string& stream, std::size_t piece, std::uint64_t limit = 1 << 20)
{
    CChunkedDecoder decoder(limit);
    DecodeResult out{CChunkedDecoder::Result::NeedMore, {}};
    const CChunkedDecoder::Sink sink = [&](const char* data, std::size_t length) {
        out.body.append(data, length);
        return true;
    };
    // A piece of 0 feeds the whole stream at once. The loop stops at the first result other than
    // NeedMore, so nothing after Done or Invalid is fed.
    const std::size_t step = piece == 0 ? stream.size() : piece;
    for (std::size_t at = 0; at < stream.size() && out.result == CChunkedDecoder::Result::NeedMore;
         at += step)
        out.result = decoder.Feed(stream.data() + at, std::min(step, stream.size() - at), sink);
    return out;
}
} // namespace

// The chunk sizes are hex and allow leading zeros, a trailing space and ";" extensions: 5, 0x1A =
// 26, 3 and 0xa = 10 give the 44 body bytes. Pieces of 1, 2, 3, 7 and 13 bytes cut size lines,
// CRLFs and data at different points, so the decoder's state must carry across Feed calls.
TEST(ChunkedDecoder, ReassemblesAnySplit)
{
    const std::string stream = "5\r\nhello\r\n"
                               "1A;name=\"v\"\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                               "0003 \r\n123\r\n"
                               "a ; ext\r\n0123456789\r\n"
                               "0\r\n\r\nignored trailing bytes";
    for (std::size_t piece : {0, 1, 2, 3, 7, 13})
    {
        const DecodeResult decoded = Decode(stream, piece);
        EXPECT_EQ(CChunkedDecoder::Result::Done, decoded.result) << "piece " << piece;
        EXPECT_EQ("helloabcdefghijklmnopqrstuvwxyz1230123456789", decoded.body) << "piece " << piece;
    }
}

TEST(ChunkedDecoder, RefusesMalformedOrOversizedChunks)
{
    using R = CChunkedDecoder::Result;
    const struct
    {
        const char* what;
        std::string stream;
        R result;
        const char* body;
    } cases[] = {
        {"eight digits", "00000005\r\nhello\r\n0\r\n\r\n", R::Done, "hello"},
        {"nine digits", "000000005\r\nhello\r\n0\r\n\r\n", R::Invalid, ""},
        {"all bits set (negative when read signed)", "FFFFFFFF\r\nxx", R::Invalid, ""},
        {"top bit set", "80000000\r\nxx", R::Invalid, ""},
        {"above the memory limit", "100001\r\nxx", R::Invalid, ""},
        {"at the memory limit", "100000\r\nxx", R::NeedMore, "xx"},
        {"no digits", "\r\nhello\r\n", R::Invalid, ""},
        {"minus sign", "-5\r\nhello\r\n", R::Invalid, ""},
        {"hex prefix", "0x5\r\nhello\r\n", R::Invalid, ""},
        {"junk after the digits", "5 x\r\nhello\r\n", R::Invalid, ""},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", R::Invalid, "hel"},
        {"bare line feeds", "5\nhello\n0\n\n", R::Done, "hello"},
        {"endless size line", std::string("5;") + std::string(5000, 'x'), R::Invalid, ""},
        {"cut in a size line", "5\r\nhello\r\n1", R::NeedMore, "hello"},
    };
    for (const auto& c : cases)
    {
        const DecodeResult decoded = Decode(c.stream, 0, 0x100000);
        EXPECT_EQ(c.result, decoded.result) << c.what;
        EXPECT_EQ(c.body, decoded.body) << c.what;
    }
}

// A sink that returns false stops decoding at once: the second chunk is never delivered, and the
// result is Refused.
TEST(ChunkedDecoder, StopsWhenTheSinkRefuses)
{
    CChunkedDecoder decoder(1 << 20);
    int calls = 0;
    const auto result =
        decoder.Feed("5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n", 27, [&](const char*, std::size_t) {
            ++calls;
            return false;
        });
    EXPECT_EQ(CChunkedDecoder::Result::Refused, result);
    EXPECT_EQ(1, calls);
}
