/*
 * Computes SHA-1 over a stream. Update adds to the byte count and passes the bytes, m_buffer and
 * its fill count to HashDetail::FeedBlocks, with a callback that folds blocks into m_state. Final
 * pads the tail, writes the bit count, compresses the last block and stores the five state words
 * big-endian.
 */
#include "Sha1.h"

#include <bit>

namespace YCommon
{
namespace
{

void CompressBlocks(uint32_t state[5], const uint8_t* blocks, size_t count)
{
    // One pass per 64-byte block, so the state carries from block to block.
    for (; count != 0; --count, blocks += 64)
    {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = HashDetail::LoadBigEndian32(blocks + 4 * i);

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int t = 0; t < 80; ++t)
        {
            // From round 16, w is a ring of the last sixteen words: word t overwrites word t - 16
            // in its own slot, and the other indexes pick t - 3, t - 8 and t - 14. For example, t
            // = 20 writes slot 4 from slots 1, 12, 6 and 4.
            if (t >= 16)
                w[t & 15] = std::rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            uint32_t f, k;
            if (t < 20)
            {
                // This picks bits of c where b is 1 and bits of d where b is 0, with one fewer
                // operation than the two-term form.
                f = d ^ (b & (c ^ d));
                k = 0x5a827999;
            }
            else if (t < 40)
            {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            }
            else if (t < 60)
            {
                // The majority of b, c and d: a bit is set when at least two of them have it set.
                f = (b & c) | (d & (b | c));
                k = 0x8f1bbcdc;
            }
            else
            {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            const uint32_t temp = std::rotl(a, 5) + f + e + k + w[t & 15];
            e = d;
            d = c;
            c = std::rotl(b, 30);
            b = a;
            a = temp;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

} // namespace

CSha1::CSha1() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, m_buffer{} {}

void CSha1::Update(const void* data, size_t length)
{
    m_totalBytes += length;
    HashDetail::FeedBlocks(
        m_buffer, m_buffered, static_cast<const uint8_t*>(data), length,
        [this](const uint8_t* blocks, size_t count) { CompressBlocks(m_state, blocks, count); });
}

void CSha1::Final(uint8_t* out)
{
    // Leaves bytes 56 to 63 of the last block free for the length written next.
    HashDetail::PadToLengthField(m_buffer, m_buffered, 56, [this](const uint8_t* block, size_t count) {
        CompressBlocks(m_state, block, count);
    });
    // Bytes times eight gives the bit count, so 3 bytes of input give 24.
    HashDetail::StoreBigEndian64(m_buffer + 56, m_totalBytes << 3);
    CompressBlocks(m_state, m_buffer, 1);
    for (int i = 0; i < 5; ++i)
        HashDetail::StoreBigEndian32(out + 4 * i, m_state[i]);
}

} // namespace YCommon
