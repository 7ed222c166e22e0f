#pragma once
// Decodes a chunked response body fed in pieces of any size, so that a size line or a chunk
// may straddle any number of receives.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace NetworkLibrary
{

class CChunkedDecoder
{
public:
    enum class Result
    {
        NeedMore, // every byte used; the body goes on
        Done,     // the last chunk's size line has been read (trailers are not read)
        Invalid,  // a malformed size line, a chunk above the limit, or no line end after a chunk
        Refused,  // the sink refused a piece
    };

    // Receives each piece of chunk data; returns false to stop the decoding.
    using Sink = std::function<bool(const char* data, std::size_t length)>;

    // Chunks larger than `maximumChunk` bytes are refused as invalid.
    explicit CChunkedDecoder(std::uint64_t maximumChunk) : m_maximumChunk(maximumChunk) {}

    // Decodes `length` bytes. Bytes after the end of the body are ignored.
    Result Feed(const char* data, std::size_t length, const Sink& sink);

private:
    enum class State
    {
        SizeLine,
        Data,
        DataEnd,
        Finished,
    };

    bool ReadSizeLine();

    std::uint64_t m_maximumChunk;
    State m_state = State::SizeLine;
    std::string m_line;
    std::uint64_t m_remaining = 0;
    bool m_sawCarriageReturn = false;
};

} // namespace NetworkLibrary
