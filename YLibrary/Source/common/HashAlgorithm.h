#pragma once
// Common shape of the incremental digest algorithms: feed bytes in any pieces, then finish.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace YCommon
{

class CHashAlgorithm
{
public:
    virtual ~CHashAlgorithm() = default;
    // Hashes the next length bytes; any split of the input gives the same digest.
    virtual void Update(const void* data, size_t length) = 0;
    // Writes DigestSize() bytes to out. The object must not be fed again afterwards.
    virtual void Final(uint8_t* out) = 0;
    virtual size_t DigestSize() const = 0;
};

namespace HashDetail
{

// Buffers a byte stream into whole blocks for a compression function that takes
// (pointer to blocks, number of blocks); big inputs go to it straight from the caller's memory.
template <size_t BlockSize, class Compress>
void FeedBlocks(uint8_t (&buffer)[BlockSize], size_t& buffered, const uint8_t* data, size_t length,
                Compress&& compress)
{
    if (buffered != 0)
    {
        const size_t take = length < BlockSize - buffered ? length : BlockSize - buffered;
        std::memcpy(buffer + buffered, data, take);
        buffered += take;
        data += take;
        length -= take;
        if (buffered < BlockSize)
            return;
        compress(buffer, 1);
        buffered = 0;
    }
    const size_t whole = length / BlockSize;
    if (whole != 0)
    {
        compress(data, whole);
        data += whole * BlockSize;
        length -= whole * BlockSize;
    }
    if (length != 0)
    {
        std::memcpy(buffer, data, length);
        buffered = length;
    }
}

// Merkle-Damgard padding up to the length field: appends the 0x80 marker and zeros so that the
// buffered block is filled up to `lengthOffset`, compressing one extra block first when the marker
// leaves no room for the length. The caller then stores the message length and compresses.
template <size_t BlockSize, class Compress>
void PadToLengthField(uint8_t (&buffer)[BlockSize], size_t& buffered, size_t lengthOffset,
                      Compress&& compress)
{
    buffer[buffered++] = 0x80;
    if (buffered > lengthOffset)
    {
        std::memset(buffer + buffered, 0, BlockSize - buffered);
        compress(buffer, 1);
        buffered = 0;
    }
    std::memset(buffer + buffered, 0, lengthOffset - buffered);
    buffered = lengthOffset;
}

inline uint32_t LoadBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t LoadBigEndian64(const uint8_t* p)
{
    return (uint64_t(p[0]) << 56) | (uint64_t(p[1]) << 48) | (uint64_t(p[2]) << 40) | (uint64_t(p[3]) << 32) |
           (uint64_t(p[4]) << 24) | (uint64_t(p[5]) << 16) | (uint64_t(p[6]) << 8) | uint64_t(p[7]);
}

inline uint32_t LoadLittleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreBigEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void StoreBigEndian64(uint8_t* p, uint64_t v)
{
    StoreBigEndian32(p, uint32_t(v >> 32));
    StoreBigEndian32(p + 4, uint32_t(v));
}

inline void StoreLittleEndian32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace HashDetail
} // namespace YCommon
