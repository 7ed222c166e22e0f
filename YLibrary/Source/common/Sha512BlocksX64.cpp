#include "Sha512BlocksX64.h"

#ifdef YCOMMON_SHA512_X64

#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
// MSVC compiles intrinsics of any instruction set without a per-function switch.
#define YCOMMON_TARGET_AVX2_BMI2
#define YCOMMON_TARGET_XSAVE
#else
#include <cpuid.h>
#define YCOMMON_TARGET_AVX2_BMI2 __attribute__((target("avx2,bmi2")))
#define YCOMMON_TARGET_XSAVE __attribute__((target("xsave")))
#endif

namespace YCommon
{
namespace
{

// Registers eax, ebx, ecx, edx of cpuid for a leaf and sub-leaf; zeros when the leaf is beyond
// what the processor reports.
struct CpuidResult
{
    unsigned registers[4] = {};
};

CpuidResult Cpuid(unsigned leaf, unsigned subleaf) noexcept
{
    CpuidResult result;
#if defined(_MSC_VER) && !defined(__clang__)
    int highest[4];
    __cpuid(highest, static_cast<int>(leaf & 0x80000000u));
    if (static_cast<unsigned>(highest[0]) < leaf)
        return result;
    int registers[4];
    __cpuidex(registers, static_cast<int>(leaf), static_cast<int>(subleaf));
    for (int i = 0; i < 4; ++i)
        result.registers[i] = static_cast<unsigned>(registers[i]);
#else
    unsigned* r = result.registers;
    if (!__get_cpuid_count(leaf, subleaf, &r[0], &r[1], &r[2], &r[3]))
        result = CpuidResult{};
#endif
    return result;
}

YCOMMON_TARGET_XSAVE unsigned long long ExtendedControlRegister0() noexcept
{
    return _xgetbv(0);
}

} // namespace

bool ProcessorRunsAvx2Bmi2() noexcept
{
    constexpr unsigned OSXSAVE = 1u << 27, AVX = 1u << 28; // leaf 1, ecx
    constexpr unsigned AVX2 = 1u << 5, BMI2 = 1u << 8;     // leaf 7, ebx
    constexpr unsigned long long XMM_AND_YMM_STATE = 6;    // XCR0 bits 1 and 2
    const CpuidResult features = Cpuid(1, 0);
    if ((features.registers[2] & (OSXSAVE | AVX)) != (OSXSAVE | AVX))
        return false;
    if ((ExtendedControlRegister0() & XMM_AND_YMM_STATE) != XMM_AND_YMM_STATE)
        return false;
    const CpuidResult extended = Cpuid(7, 0);
    return (extended.registers[1] & (AVX2 | BMI2)) == (AVX2 | BMI2);
}

namespace
{

template <int N> YCOMMON_TARGET_AVX2_BMI2 inline __m256i RotateRight(__m256i x)
{
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}

// sigma0 = rotr 1 ^ rotr 8 ^ shr 7, sigma1 = rotr 19 ^ rotr 61 ^ shr 6, on four words at once.
YCOMMON_TARGET_AVX2_BMI2 inline __m256i SmallSigma0(__m256i x)
{
    return _mm256_xor_si256(_mm256_xor_si256(RotateRight<1>(x), RotateRight<8>(x)), _mm256_srli_epi64(x, 7));
}

YCOMMON_TARGET_AVX2_BMI2 inline __m256i SmallSigma1(__m256i x)
{
    return _mm256_xor_si256(_mm256_xor_si256(RotateRight<19>(x), RotateRight<61>(x)),
                            _mm256_srli_epi64(x, 6));
}

// The message schedule of two blocks at once, laid out for the scalar rounds: wk[4 * i] and
// wk[4 * i + 1] hold W + K of rounds 2i and 2i + 1 of the first block, wk[4 * i + 2] and
// wk[4 * i + 3] those of the second. Each 128-bit half of a vector holds two consecutive words of
// one block, so that W[t] and W[t + 1] come out of one step: neither depends on the other.
// The sixteen most recent words of both blocks stay in eight named vectors w0..w7; a step
// replaces the oldest, and the steps name them in rotation, so that nothing moves in memory.
YCOMMON_TARGET_AVX2_BMI2 inline void StoreWithConstants(uint64_t* wk, int t, __m256i words)
{
    const __m256i k = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA512_ROUND_CONSTANTS + t)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 2 * t), _mm256_add_epi64(words, k));
}

// Words 2i and 2i + 1 of both blocks, as big-endian numbers, with W + K of those rounds stored.
YCOMMON_TARGET_AVX2_BMI2 inline __m256i LoadWords(uint64_t* wk, const uint8_t* first, const uint8_t* second,
                                                  int i)
{
    const __m256i bigEndian = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5,
                                               4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
    const __m256i words =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), bigEndian);
    StoreWithConstants(wk, 2 * i, words);
    return words;
}

// w0 holds W[t - 16] and W[t - 15] on entry and W[t] and W[t + 1] on return; w1, w4, w5 and w7
// are the vectors 2, 8, 10 and 14 words later.
YCOMMON_TARGET_AVX2_BMI2 inline void Expand(__m256i& w0, __m256i w1, __m256i w4, __m256i w5, __m256i w7,
                                            uint64_t* wk, int t)
{
    const __m256i w15 = _mm256_alignr_epi8(w1, w0, 8);
    const __m256i w6 = _mm256_alignr_epi8(w5, w4, 8);
    w0 = _mm256_add_epi64(_mm256_add_epi64(w0, SmallSigma0(w15)), _mm256_add_epi64(w6, SmallSigma1(w7)));
    StoreWithConstants(wk, t, w0);
}

YCOMMON_TARGET_AVX2_BMI2 inline uint64_t RotateRight(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// Three independent rotates: with rorx none of them needs a copy of its input first.
// bc holds b ^ c on entry and a ^ b (the next round's b ^ c) on return.
YCOMMON_TARGET_AVX2_BMI2 inline void Round(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f,
                                           uint64_t g, uint64_t& h, uint64_t wk, uint64_t& bc)
{
    h += wk + (g ^ (e & (f ^ g))) + (RotateRight(e, 14) ^ RotateRight(e, 18) ^ RotateRight(e, 41));
    d += h;
    const uint64_t ab = a ^ b;
    h += (RotateRight(a, 28) ^ RotateRight(a, 34) ^ RotateRight(a, 39)) + (b ^ (ab & bc));
    bc = ab;
}

} // namespace

// Blocks go by pairs: while the scalar rounds of a pair's first block run, the vector units
// expand the message schedule of the next pair into the other half of wk.
YCOMMON_TARGET_AVX2_BMI2 void CompressSha512BlocksAvx2(uint64_t state[8], const uint8_t* blocks, size_t count)
{
    if (count == 0)
        return;
    alignas(32) uint64_t wk[2][160];
    __m256i w0, w1, w2, w3, w4, w5, w6, w7;
    const auto start = [&](uint64_t* out, const uint8_t* first, size_t left) YCOMMON_TARGET_AVX2_BMI2 {
        // A lone block fills both halves of the vectors; the second copy is not used.
        const uint8_t* second = left >= 2 ? first + 128 : first;
        w0 = LoadWords(out, first, second, 0);
        w1 = LoadWords(out, first, second, 1);
        w2 = LoadWords(out, first, second, 2);
        w3 = LoadWords(out, first, second, 3);
        w4 = LoadWords(out, first, second, 4);
        w5 = LoadWords(out, first, second, 5);
        w6 = LoadWords(out, first, second, 6);
        w7 = LoadWords(out, first, second, 7);
    };
    // Sixteen more words of both blocks: rounds t to t + 15.
    const auto expand16 = [&](uint64_t* out, int t) YCOMMON_TARGET_AVX2_BMI2 {
        Expand(w0, w1, w4, w5, w7, out, t);
        Expand(w1, w2, w5, w6, w0, out, t + 2);
        Expand(w2, w3, w6, w7, w1, out, t + 4);
        Expand(w3, w4, w7, w0, w2, out, t + 6);
        Expand(w4, w5, w0, w1, w3, out, t + 8);
        Expand(w5, w6, w1, w2, w4, out, t + 10);
        Expand(w6, w7, w2, w3, w5, out, t + 12);
        Expand(w7, w0, w3, w4, w6, out, t + 14);
    };

    start(wk[0], blocks, count);
    for (int t = 16; t < 80; t += 16)
        expand16(wk[0], t);

    for (int current = 0;; current ^= 1)
    {
        const size_t inPair = count >= 2 ? 2 : 1;
        const uint8_t* next = blocks + 128 * inPair;
        const size_t remaining = count - inPair;
        uint64_t* nextWk = wk[current ^ 1];
        if (remaining != 0)
            start(nextWk, next, remaining);

        for (size_t block = 0; block < inPair; ++block)
        {
            const uint64_t* roundWk = wk[current] + 2 * block;
            uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
            uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
            uint64_t bc = b ^ c;
            // W + K of round r sits at roundWk[4 * (r / 2) + r % 2].
            for (int r = 0; r < 80; r += 16, roundWk += 32)
            {
                if (block == 0 && remaining != 0 && r < 64)
                    expand16(nextWk, r + 16);
                Round(a, b, d, e, f, g, h, roundWk[0], bc);
                Round(h, a, c, d, e, f, g, roundWk[1], bc);
                Round(g, h, b, c, d, e, f, roundWk[4], bc);
                Round(f, g, a, b, c, d, e, roundWk[5], bc);
                Round(e, f, h, a, b, c, d, roundWk[8], bc);
                Round(d, e, g, h, a, b, c, roundWk[9], bc);
                Round(c, d, f, g, h, a, b, roundWk[12], bc);
                Round(b, c, e, f, g, h, a, roundWk[13], bc);
                Round(a, b, d, e, f, g, h, roundWk[16], bc);
                Round(h, a, c, d, e, f, g, roundWk[17], bc);
                Round(g, h, b, c, d, e, f, roundWk[20], bc);
                Round(f, g, a, b, c, d, e, roundWk[21], bc);
                Round(e, f, h, a, b, c, d, roundWk[24], bc);
                Round(d, e, g, h, a, b, c, roundWk[25], bc);
                Round(c, d, f, g, h, a, b, roundWk[28], bc);
                Round(b, c, e, f, g, h, a, roundWk[29], bc);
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
        if (remaining == 0)
            return;
        blocks = next;
        count = remaining;
    }
}

} // namespace YCommon

#endif
