/*
 * Holds the portable SHA-512 compression and decides which compression is in force. Fastest probes
 * the processor, and Default caches its answer on first use. A live CSha512ImplementationOverride
 * puts its function into g_override, which CurrentSha512Blocks checks before falling back to
 * Default. AvailableSha512Implementations lists what this build and processor can run, so that
 * tests can put each one in force in turn.
 */
#include "Sha512Blocks.h"

#include "HashAlgorithm.h"
#include "Sha512BlocksX64.h"

#include <atomic>
#include <bit>

namespace YCommon
{

// Shared with the AVX2 compression, which adds these to schedule words two at a time.
alignas(64) const uint64_t SHA512_ROUND_CONSTANTS[80] = {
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

namespace
{

using HashDetail::LoadBigEndian64;

// This loop bounds the speed of file verification. Each round is written so that the compiler
// keeps the state in registers and turns every rotate into one instruction: the Sigma sums are
// nested rotates (one temporary instead of three), Maj reuses the a ^ b of the round before as
// this round's b ^ c, and the message schedule is expanded word by word next to the round that
// consumes it so that both run side by side.
inline uint64_t Sigma0(uint64_t a)
{
    // Three nested rotates add up their amounts. 5 + 6 + 28 gives 39, 6 + 28 gives 34, and 28
    // stays, so only one temporary is needed.
    return std::rotr(std::rotr(std::rotr(a, 5) ^ a, 6) ^ a, 28); // rotr 28 ^ rotr 34 ^ rotr 39
}

inline uint64_t Sigma1(uint64_t e)
{
    // The same nesting: 23 + 4 + 14 gives 41, 4 + 14 gives 18, and 14 stays.
    return std::rotr(std::rotr(std::rotr(e, 23) ^ e, 4) ^ e, 14); // rotr 14 ^ rotr 18 ^ rotr 41
}

// bc holds b ^ c on entry and a ^ b (the next round's b ^ c) on return.
inline void Round512(uint64_t a, uint64_t b, uint64_t, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                     uint64_t& h, uint64_t kw, uint64_t& bc)
{
    // h collects the first sum in place. Adding it to d produces the next e, and the second sum
    // then turns h into the next a.
    h += kw + Sigma1(e) + (g ^ (e & (f ^ g)));
    d += h;
    const uint64_t ab = a ^ b;
    // Majority as b ^ ((a ^ b) & (b ^ c)). Where a equals b this yields b; otherwise it yields c,
    // which then breaks the tie.
    h += Sigma0(a) + (b ^ (ab & bc));
    // The next round's b is this a and its c is this b, so a ^ b is exactly what that round needs.
    bc = ab;
}

template <int J> inline uint64_t LoadWord(uint64_t (&w)[16], const uint8_t* block)
{
    // Stores the word as well as returning it, so the first sixteen rounds fill the ring they
    // later expand.
    return w[J] = LoadBigEndian64(block + 8 * J);
}

template <int J> inline uint64_t ExpandWord(uint64_t (&w)[16])
{
    // Slot J holds W[t - 16] for the t being computed. (J + 14), (J + 9) and (J + 1) hold t - 2, t
    // - 7 and t - 15, because t is a multiple of 16 plus J.
    const uint64_t w2 = w[(J + 14) & 15], w15 = w[(J + 1) & 15];
    return w[J] += (std::rotr(w2, 19) ^ std::rotr(w2, 61) ^ (w2 >> 6)) + w[(J + 9) & 15] +
                   (std::rotr(w15, 1) ^ std::rotr(w15, 8) ^ (w15 >> 7));
}

} // namespace

void CompressSha512BlocksPortable(uint64_t state[8], const uint8_t* blocks, size_t count)
{
    for (; count != 0; --count, blocks += 128)
    {
        uint64_t w[16];
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Seeds the b ^ c that Round512 expects on entry.
        uint64_t bc = b ^ c;

        // Each call shifts the argument names by one place, so after eight calls a to h play their
        // first roles again. The first sixteen rounds load words instead of expanding them.
        Round512(a, b, c, d, e, f, g, h, SHA512_ROUND_CONSTANTS[0] + LoadWord<0>(w, blocks), bc);
        Round512(h, a, b, c, d, e, f, g, SHA512_ROUND_CONSTANTS[1] + LoadWord<1>(w, blocks), bc);
        Round512(g, h, a, b, c, d, e, f, SHA512_ROUND_CONSTANTS[2] + LoadWord<2>(w, blocks), bc);
        Round512(f, g, h, a, b, c, d, e, SHA512_ROUND_CONSTANTS[3] + LoadWord<3>(w, blocks), bc);
        Round512(e, f, g, h, a, b, c, d, SHA512_ROUND_CONSTANTS[4] + LoadWord<4>(w, blocks), bc);
        Round512(d, e, f, g, h, a, b, c, SHA512_ROUND_CONSTANTS[5] + LoadWord<5>(w, blocks), bc);
        Round512(c, d, e, f, g, h, a, b, SHA512_ROUND_CONSTANTS[6] + LoadWord<6>(w, blocks), bc);
        Round512(b, c, d, e, f, g, h, a, SHA512_ROUND_CONSTANTS[7] + LoadWord<7>(w, blocks), bc);
        Round512(a, b, c, d, e, f, g, h, SHA512_ROUND_CONSTANTS[8] + LoadWord<8>(w, blocks), bc);
        Round512(h, a, b, c, d, e, f, g, SHA512_ROUND_CONSTANTS[9] + LoadWord<9>(w, blocks), bc);
        Round512(g, h, a, b, c, d, e, f, SHA512_ROUND_CONSTANTS[10] + LoadWord<10>(w, blocks), bc);
        Round512(f, g, h, a, b, c, d, e, SHA512_ROUND_CONSTANTS[11] + LoadWord<11>(w, blocks), bc);
        Round512(e, f, g, h, a, b, c, d, SHA512_ROUND_CONSTANTS[12] + LoadWord<12>(w, blocks), bc);
        Round512(d, e, f, g, h, a, b, c, SHA512_ROUND_CONSTANTS[13] + LoadWord<13>(w, blocks), bc);
        Round512(c, d, e, f, g, h, a, b, SHA512_ROUND_CONSTANTS[14] + LoadWord<14>(w, blocks), bc);
        Round512(b, c, d, e, f, g, h, a, SHA512_ROUND_CONSTANTS[15] + LoadWord<15>(w, blocks), bc);

        // t is 16, 32, then 48 and 64: four passes of sixteen rounds, 80 in all. Because t is a
        // multiple of 16, each ExpandWord index stays fixed.
        for (int t = 16; t < 80; t += 16)
        {
            const uint64_t* k = SHA512_ROUND_CONSTANTS + t;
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

namespace
{

// The AVX2 form is chosen only when it is compiled in and ProcessorRunsAvx2Bmi finds AVX2, both
// BMI sets and operating-system support for the YMM state.
Sha512BlocksFunction Fastest() noexcept
{
#ifdef YCOMMON_SHA512_X64
    if (ProcessorRunsAvx2Bmi())
        return CompressSha512BlocksAvx2;
#endif
    return CompressSha512BlocksPortable;
}

// Asking the processor once is enough: what it runs does not change while we run.
Sha512BlocksFunction Default() noexcept
{
    // A function-local static is initialized once, even with several threads calling at the same
    // time.
    static const Sha512BlocksFunction chosen = Fastest();
    return chosen;
}

// Null while the default implementation is in force.
std::atomic<Sha512BlocksFunction> g_override{nullptr};

} // namespace

std::vector<Sha512Implementation> AvailableSha512Implementations()
{
    // The portable form comes first, and the AVX2 form is appended only when this processor runs
    // it, which gives the order the header promises.
    std::vector<Sha512Implementation> implementations{{"portable", CompressSha512BlocksPortable}};
#ifdef YCOMMON_SHA512_X64
    if (ProcessorRunsAvx2Bmi())
        implementations.push_back({"AVX2+BMI", CompressSha512BlocksAvx2});
#endif
    return implementations;
}

Sha512BlocksFunction CurrentSha512Blocks() noexcept
{
    // Acquire pairs with the release of the override's exchange and store, so a function put in
    // force on one thread is seen with its effects.
    const Sha512BlocksFunction overridden = g_override.load(std::memory_order_acquire);
    return overridden != nullptr ? overridden : Default();
}

// exchange returns the function in force before this one (null if none), which the destructor puts
// back.
CSha512ImplementationOverride::CSha512ImplementationOverride(Sha512BlocksFunction compress) noexcept
    : m_previous(g_override.exchange(compress, std::memory_order_acq_rel))
{
}

CSha512ImplementationOverride::~CSha512ImplementationOverride()
{
    // Putting back null returns to Default once the outermost override is gone.
    g_override.store(m_previous, std::memory_order_release);
}

} // namespace YCommon
