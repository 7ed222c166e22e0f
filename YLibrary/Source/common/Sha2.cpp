/*
 * SHA-256 with its own compression, and SHA-512 and SHA-384 through whichever compression
 * CurrentSha512Blocks has in force. All three hand data and padding to the HashDetail helpers with
 * a callback that folds blocks into m_state. SHA-384 differs from SHA-512 only in its initial
 * state and in writing six state words instead of eight.
 */
#include "Sha2.h"

#include "Sha512Blocks.h"

#include <bit>

namespace YCommon
{
namespace
{

using HashDetail::LoadBigEndian32;

// ---- SHA-256 -------------------------------------------------------------------------------

constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// One round that moves no variables: it writes only d, which becomes the next e, and h, which
// becomes the next a. The caller shifts the argument order by one place per call instead.
inline void Round256(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                     uint32_t& h, uint32_t kw)
{
    const uint32_t t1 =
        h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + (g ^ (e & (f ^ g))) + kw;
    const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

void CompressBlocks256(uint32_t state[8], const uint8_t* blocks, size_t count)
{
    for (; count != 0; --count, blocks += 64)
    {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBigEndian32(blocks + 4 * i);

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Eight rounds per pass, because after eight shifted calls every name is back in its own
        // role. So t runs 0, 8, ..., 56.
        for (int t = 0; t < 64; t += 8)
        {
            // From t = 16, the eight words for this pass are expanded in place. Slot i holds W[t -
            // 16] and becomes W[t]. (i + 14), (i + 9) and (i + 1) hold t - 2, t - 7 and t - 15, so
            // for t = 16 and i = 0 the code reads slots 14, 9 and 1.
            if (t >= 16)
            {
                // t & 15 is 0 or 8, so each pass rewrites one half of the ring.
                for (int i = t & 15; i < (t & 15) + 8; ++i)
                {
                    const uint32_t w2 = w[(i + 14) & 15], w15 = w[(i + 1) & 15];
                    w[i] += (std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10)) + w[(i + 9) & 15] +
                            (std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3));
                }
            }
            // The words and constants of this pass's eight rounds, with the half of the ring just
            // expanded.
            const uint32_t* wk = w + (t & 15);
            const uint32_t* k = K256 + t;
            Round256(a, b, c, d, e, f, g, h, k[0] + wk[0]);
            Round256(h, a, b, c, d, e, f, g, k[1] + wk[1]);
            Round256(g, h, a, b, c, d, e, f, k[2] + wk[2]);
            Round256(f, g, h, a, b, c, d, e, k[3] + wk[3]);
            Round256(e, f, g, h, a, b, c, d, k[4] + wk[4]);
            Round256(d, e, f, g, h, a, b, c, k[5] + wk[5]);
            Round256(c, d, e, f, g, h, a, b, k[6] + wk[6]);
            Round256(b, c, d, e, f, g, h, a, k[7] + wk[7]);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

// ---- SHA-512 / SHA-384 ---------------------------------------------------------------------

constexpr uint64_t INITIAL_512[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

constexpr uint64_t INITIAL_384[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};

} // namespace

CSha256::CSha256() : m_state{
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
}, m_buffer{}
{
}

void CSha256::Update(const void* data, size_t length)
{
    m_totalBytes += length;
    HashDetail::FeedBlocks(
        m_buffer, m_buffered, static_cast<const uint8_t*>(data), length,
        [this](const uint8_t* blocks, size_t count) { CompressBlocks256(m_state, blocks, count); });
}

void CSha256::Final(uint8_t* out)
{
    HashDetail::PadToLengthField(m_buffer, m_buffered, 56, [this](const uint8_t* block, size_t count) {
        CompressBlocks256(m_state, block, count);
    });
    HashDetail::StoreBigEndian64(m_buffer + 56, m_totalBytes << 3);
    CompressBlocks256(m_state, m_buffer, 1);
    for (int i = 0; i < 8; ++i)
        HashDetail::StoreBigEndian32(out + 4 * i, m_state[i]);
}

// Any bits value other than 384 gives a 64-byte digest and the SHA-512 initial state.
CSha512::CSha512(int bits) : m_buffer{}, m_digestSize(bits == 384 ? 48 : 64)
{
    std::memcpy(m_state, bits == 384 ? INITIAL_384 : INITIAL_512, sizeof(m_state));
}

void CSha512::Update(const void* data, size_t length)
{
    m_totalBytes += length;
    HashDetail::FeedBlocks(
        m_buffer, m_buffered, static_cast<const uint8_t*>(data), length,
        [this](const uint8_t* blocks, size_t count) { CurrentSha512Blocks()(m_state, blocks, count); });
}

void CSha512::Final(uint8_t* out)
{
    // 112 leaves the last 16 bytes of the block for the 128-bit length.
    HashDetail::PadToLengthField(m_buffer, m_buffered, 112, [this](const uint8_t* block, size_t count) {
        CurrentSha512Blocks()(m_state, block, count);
    });
    // The upper half of the bit count is the top three bits of the byte count, and the lower half
    // is the byte count shifted left by 3. A count of 2^61 bytes gives 1 and 0.
    HashDetail::StoreBigEndian64(m_buffer + 112, m_totalBytes >> 61);
    HashDetail::StoreBigEndian64(m_buffer + 120, m_totalBytes << 3);
    CurrentSha512Blocks()(m_state, m_buffer, 1);
    // 48 / 8 = 6 words for SHA-384 and 64 / 8 = 8 for SHA-512.
    for (size_t i = 0; i < m_digestSize / 8; ++i)
        HashDetail::StoreBigEndian64(out + 8 * i, m_state[i]);
}

} // namespace YCommon
