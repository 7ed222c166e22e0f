#include "Sha2.h"

#include <bit>

namespace YCommon
{
namespace
{

using HashDetail::LoadBigEndian32;
using HashDetail::LoadBigEndian64;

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
        for (int t = 0; t < 64; t += 8)
        {
            if (t >= 16)
            {
                for (int i = t & 15; i < (t & 15) + 8; ++i)
                {
                    const uint32_t w2 = w[(i + 14) & 15], w15 = w[(i + 1) & 15];
                    w[i] += (std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10)) + w[(i + 9) & 15] +
                            (std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3));
                }
            }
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

constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

constexpr uint64_t INITIAL_512[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

constexpr uint64_t INITIAL_384[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};

// This loop bounds the speed of file verification. Each round is written so that the compiler
// keeps the state in registers and turns every rotate into one instruction: the Sigma sums are
// nested rotates (one temporary instead of three), Maj reuses the a ^ b of the round before as
// this round's b ^ c, and the message schedule is expanded word by word next to the round that
// consumes it so that both run side by side.
inline uint64_t Sigma0(uint64_t a)
{
    return std::rotr(std::rotr(std::rotr(a, 5) ^ a, 6) ^ a, 28); // rotr 28 ^ rotr 34 ^ rotr 39
}

inline uint64_t Sigma1(uint64_t e)
{
    return std::rotr(std::rotr(std::rotr(e, 23) ^ e, 4) ^ e, 14); // rotr 14 ^ rotr 18 ^ rotr 41
}

// bc holds b ^ c on entry and a ^ b (the next round's b ^ c) on return.
inline void Round512(uint64_t a, uint64_t b, uint64_t, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                     uint64_t& h, uint64_t kw, uint64_t& bc)
{
    h += kw + Sigma1(e) + (g ^ (e & (f ^ g)));
    d += h;
    const uint64_t ab = a ^ b;
    h += Sigma0(a) + (b ^ (ab & bc));
    bc = ab;
}

template <int J> inline uint64_t LoadWord(uint64_t (&w)[16], const uint8_t* block)
{
    return w[J] = LoadBigEndian64(block + 8 * J);
}

template <int J> inline uint64_t ExpandWord(uint64_t (&w)[16])
{
    const uint64_t w2 = w[(J + 14) & 15], w15 = w[(J + 1) & 15];
    return w[J] += (std::rotr(w2, 19) ^ std::rotr(w2, 61) ^ (w2 >> 6)) + w[(J + 9) & 15] +
                   (std::rotr(w15, 1) ^ std::rotr(w15, 8) ^ (w15 >> 7));
}

void CompressBlocks512(uint64_t state[8], const uint8_t* blocks, size_t count)
{
    for (; count != 0; --count, blocks += 128)
    {
        uint64_t w[16];
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint64_t bc = b ^ c;

        Round512(a, b, c, d, e, f, g, h, K512[0] + LoadWord<0>(w, blocks), bc);
        Round512(h, a, b, c, d, e, f, g, K512[1] + LoadWord<1>(w, blocks), bc);
        Round512(g, h, a, b, c, d, e, f, K512[2] + LoadWord<2>(w, blocks), bc);
        Round512(f, g, h, a, b, c, d, e, K512[3] + LoadWord<3>(w, blocks), bc);
        Round512(e, f, g, h, a, b, c, d, K512[4] + LoadWord<4>(w, blocks), bc);
        Round512(d, e, f, g, h, a, b, c, K512[5] + LoadWord<5>(w, blocks), bc);
        Round512(c, d, e, f, g, h, a, b, K512[6] + LoadWord<6>(w, blocks), bc);
        Round512(b, c, d, e, f, g, h, a, K512[7] + LoadWord<7>(w, blocks), bc);
        Round512(a, b, c, d, e, f, g, h, K512[8] + LoadWord<8>(w, blocks), bc);
        Round512(h, a, b, c, d, e, f, g, K512[9] + LoadWord<9>(w, blocks), bc);
        Round512(g, h, a, b, c, d, e, f, K512[10] + LoadWord<10>(w, blocks), bc);
        Round512(f, g, h, a, b, c, d, e, K512[11] + LoadWord<11>(w, blocks), bc);
        Round512(e, f, g, h, a, b, c, d, K512[12] + LoadWord<12>(w, blocks), bc);
        Round512(d, e, f, g, h, a, b, c, K512[13] + LoadWord<13>(w, blocks), bc);
        Round512(c, d, e, f, g, h, a, b, K512[14] + LoadWord<14>(w, blocks), bc);
        Round512(b, c, d, e, f, g, h, a, K512[15] + LoadWord<15>(w, blocks), bc);

        for (int t = 16; t < 80; t += 16)
        {
            const uint64_t* k = K512 + t;
            Round512(a, b, c, d, e, f, g, h, k[0] + ExpandWord<0>(w), bc);
            Round512(h, a, b, c, d, e, f, g, k[1] + ExpandWord<1>(w), bc);
            Round512(g, h, a, b, c, d, e, f, k[2] + ExpandWord<2>(w), bc);
            Round512(f, g, h, a, b, c, d, e, k[3] + ExpandWord<3>(w), bc);
            Round512(e, f, g, h, a, b, c, d, k[4] + ExpandWord<4>(w), bc);
            Round512(d, e, f, g, h, a, b, c, k[5] + ExpandWord<5>(w), bc);
            Round512(c, d, e, f, g, h, a, b, k[6] + ExpandWord<6>(w), bc);
            Round512(b, c, d, e, f, g, h, a, k[7] + ExpandWord<7>(w), bc);
            Round512(a, b, c, d, e, f, g, h, k[8] + ExpandWord<8>(w), bc);
            Round512(h, a, b, c, d, e, f, g, k[9] + ExpandWord<9>(w), bc);
            Round512(g, h, a, b, c, d, e, f, k[10] + ExpandWord<10>(w), bc);
            Round512(f, g, h, a, b, c, d, e, k[11] + ExpandWord<11>(w), bc);
            Round512(e, f, g, h, a, b, c, d, k[12] + ExpandWord<12>(w), bc);
            Round512(d, e, f, g, h, a, b, c, k[13] + ExpandWord<13>(w), bc);
            Round512(c, d, e, f, g, h, a, b, k[14] + ExpandWord<14>(w), bc);
            Round512(b, c, d, e, f, g, h, a, k[15] + ExpandWord<15>(w), bc);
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

CSha512::CSha512(int bits) : m_buffer{}, m_digestSize(bits == 384 ? 48 : 64)
{
    std::memcpy(m_state, bits == 384 ? INITIAL_384 : INITIAL_512, sizeof(m_state));
}

void CSha512::Update(const void* data, size_t length)
{
    m_totalBytes += length;
    HashDetail::FeedBlocks(
        m_buffer, m_buffered, static_cast<const uint8_t*>(data), length,
        [this](const uint8_t* blocks, size_t count) { CompressBlocks512(m_state, blocks, count); });
}

void CSha512::Final(uint8_t* out)
{
    HashDetail::PadToLengthField(m_buffer, m_buffered, 112, [this](const uint8_t* block, size_t count) {
        CompressBlocks512(m_state, block, count);
    });
    HashDetail::StoreBigEndian64(m_buffer + 112, m_totalBytes >> 61);
    HashDetail::StoreBigEndian64(m_buffer + 120, m_totalBytes << 3);
    CompressBlocks512(m_state, m_buffer, 1);
    for (size_t i = 0; i < m_digestSize / 8; ++i)
        HashDetail::StoreBigEndian64(out + 8 * i, m_state[i]);
}

} // namespace YCommon
