/*
 * Decodes a chunked HTTP body incrementally as a small state machine. Feed walks the bytes and
 * collects a size line in m_line until its '\n' arrives, then hands it to ReadSizeLine. It passes
 * chunk data straight to the sink, then expects the line end that closes each chunk. The state,
 * the partial line and the bytes left in the chunk persist between calls, so one decoder serves
 * one body from its first byte to the zero-size chunk.
 */
#include "ChunkedDecoder.h"

#include <algorithm>

namespace NetworkLibrary
{

namespace
{
// At most eight hexadecimal digits of size; extensions may follow, within this line length.
constexpr std::size_t kMaximumSizeDigits = 8;
constexpr std::size_t kMaximumLineLength = 4096;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool CChunkedDecoder::ReadSizeLine()
{
    // Works on a copy so a trailing '\r' can be dropped; for "1A;name=x\r" the digits give 1*16+10
    // = 26, and the ';' starts an extension that is skipped.
    std::string line = m_line;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();

    std::size_t i = 0;
    std::uint64_t size = 0;
    while (i < line.size() && HexValue(line[i]) >= 0)
    {
        // Reached on a ninth digit, so sizes stay within 32 bits and the sum cannot overflow.
        if (i == kMaximumSizeDigits)
            return false;
        size = size * 16 + static_cast<std::uint64_t>(HexValue(line[i]));
        ++i;
    }
    if (i == 0)
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && line[i] != ';')
        return false;
    if (size > m_maximumChunk)
        return false;

    m_remaining = size;
    // A zero size is the last chunk; anything after its line, trailers included, is left unread.
    m_state = size == 0 ? State::Finished : State::Data;
    return true;
}

CChunkedDecoder::Result CChunkedDecoder::Feed(const char* data, std::size_t length, const Sink& sink)
{
    std::size_t position = 0;
    while (m_state != State::Finished)
    {
        if (position == length)
            return Result::NeedMore;

        switch (m_state)
        {
        case State::SizeLine: {
            const char* end = std::find(data + position, data + length, '\n');
            m_line.append(data + position, end);
            // Checked before the '\n' is found, so an endless line fails as soon as it grows past
            // the limit.
            if (m_line.size() > kMaximumLineLength)
                return Result::Invalid;
            position = static_cast<std::size_t>(end - data);
            if (end == data + length)
                return Result::NeedMore;
            ++position; // the '\n'
            if (!ReadSizeLine())
                return Result::Invalid;
            m_line.clear();
            break;
        }
        case State::Data: {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, length - position));
            if (!sink(data + position, piece))
                return Result::Refused;
            position += piece;
            m_remaining -= piece;
            if (m_remaining == 0)
            {
                m_state = State::DataEnd;
                m_sawCarriageReturn = false;
            }
            break;
        }
        case State::DataEnd: {
            // The chunk's data ends with "\r\n" (a bare "\n" is accepted too).
            const char c = data[position++];
            if (c == '\r' && !m_sawCarriageReturn)
                m_sawCarriageReturn = true;
            else if (c == '\n')
                m_state = State::SizeLine;
            else
                return Result::Invalid;
            break;
        }
        case State::Finished:
            break;
        }
    }
    return Result::Done;
}

} // namespace NetworkLibrary
