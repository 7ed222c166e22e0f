#include "Sha512BlocksX64.h"

#ifdef YCOMMON_SHA512_X64

#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
// MSVC compiles intrinsics of any instruction set without a per-function switch.
#define YCOMMON_TARGET_AVX2_BMI
#define YCOMMON_TARGET_XSAVE
#define YCOMMON_ALWAYS_INLINE __forceinline
#define YCOMMON_NOINLINE __declspec(noinline)
#else
#include <cpuid.h>
#define YCOMMON_TARGET_AVX2_BMI __attribute__((target("avx2,bmi,bmi2")))
#define YCOMMON_TARGET_XSAVE __attribute__((target("xsave")))
#define YCOMMON_ALWAYS_INLINE inline __attribute__((always_inline))
#define YCOMMON_NOINLINE __attribute__((noinline))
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

bool ProcessorRunsAvx2Bmi() noexcept
{
    constexpr unsigned OSXSAVE = 1u << 27, AVX = 1u << 28;             // leaf 1, ecx
    constexpr unsigned BMI1 = 1u << 3, AVX2 = 1u << 5, BMI2 = 1u << 8; // leaf 7, ebx
    constexpr unsigned long long XMM_AND_YMM_STATE = 6;                // XCR0 bits 1 and 2
    const CpuidResult features = Cpuid(1, 0);
    if ((features.registers[2] & (OSXSAVE | AVX)) != (OSXSAVE | AVX))
        return false;
    if ((ExtendedControlRegister0() & XMM_AND_YMM_STATE) != XMM_AND_YMM_STATE)
        return false;
    const CpuidResult extended = Cpuid(7, 0);
    return (extended.registers[1] & (BMI1 | AVX2 | BMI2)) == (BMI1 | AVX2 | BMI2);
}

namespace
{

template <int N> YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE __m256i RotateRight(__m256i x)
{
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}

YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE __m256i SmallSigma0(__m256i x)
{
    return _mm256_xor_si256(_mm256_xor_si256(RotateRight<1>(x), RotateRight<8>(x)), _mm256_srli_epi64(x, 7));
}

YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE __m256i SmallSigma1(__m256i x)
{
    return _mm256_xor_si256(_mm256_xor_si256(RotateRight<19>(x), RotateRight<61>(x)),
                            _mm256_srli_epi64(x, 6));
}

YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE uint64_t RotateRight(uint64_t x, int n)
{
    return (x >> n) | (x << (64 - n));
}

// The message schedule of two blocks at once, laid out for the scalar rounds: out[4 * i] and
// out[4 * i + 1] hold W + K of rounds 2i and 2i + 1 of the first block, out[4 * i + 2] and
// out[4 * i + 3] those of the second. Each 128-bit half of a vector holds two consecutive words of
// one block, so that W[t] and W[t + 1] come out of one step: neither depends on the other.
// A lone block is read twice, and the copy in the second half goes unused.
struct PairSource
{
    const uint8_t* first;
    const uint8_t* second;
    uint64_t* out;
};

YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE void StoreWithConstants(uint64_t* out, int t, __m256i words)
{
    const __m256i k = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA512_ROUND_CONSTANTS + t)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 2 * t), _mm256_add_epi64(words, k));
}

// Step S of the 40 that schedule a pair. The sixteen most recent words of both blocks stay in
// w[0..7]; a step replaces the oldest vector, so that the steps name them in rotation and nothing
// moves. Steps 0 to 7 load words 2S and 2S + 1, the later ones expand them from the sixteen before.
template <int S>
YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE void Step(__m256i (&w)[8], const PairSource& source)
{
    if constexpr (S < 8)
    {
        const __m256i bigEndian = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                                   5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source.first + 16 * S));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source.second + 16 * S));
        w[S] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), bigEndian);
        StoreWithConstants(source.out, 2 * S, w[S]);
    }
    else
    {
        constexpr int J = S & 7;
        __m256i& w0 = w[J];
        const __m256i w15 = _mm256_alignr_epi8(w[(J + 1) & 7], w0, 8);
        const __m256i w6 = _mm256_alignr_epi8(w[(J + 5) & 7], w[(J + 4) & 7], 8);
        w0 = _mm256_add_epi64(_mm256_add_epi64(w0, SmallSigma0(w15)),
                              _mm256_add_epi64(w6, SmallSigma1(w[(J + 7) & 7])));
        StoreWithConstants(source.out, 2 * S, w0);
    }
}

// Round R of a block whose W + K values sit in the pair layout above. The working variables
// rotate through v by index rather than by copying: with every round written out, each index is
// a constant and v lives in registers. Ch is written as a sum of its two disjoint halves (and,
// andn), so that both add into h without a dependent xor. bc holds b ^ c on entry and a ^ b (the
// next round's b ^ c) on return.
template <int R>
YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE void Round(uint64_t (&v)[8], uint64_t& bc, const uint64_t* wk)
{
    const uint64_t a = v[(0 - R) & 7], b = v[(1 - R) & 7];
    uint64_t& d = v[(3 - R) & 7];
    const uint64_t e = v[(4 - R) & 7], f = v[(5 - R) & 7], g = v[(6 - R) & 7];
    uint64_t& h = v[(7 - R) & 7];
    h += wk[4 * (R / 2) + R % 2] + (e & f) + (~e & g);
    h += RotateRight(e, 14) ^ RotateRight(e, 18) ^ RotateRight(e, 41);
    d += h;
    const uint64_t ab = a ^ b;
    h += (RotateRight(a, 28) ^ RotateRight(a, 34) ^ RotateRight(a, 39)) + (b ^ (ab & bc));
    bc = ab;
}

// One schedule step for the next pair every four rounds: the vector units work on it while the
// integer units run the rounds.
template <int FirstStep, int R>
YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE void RoundAndStep(uint64_t (&v)[8], uint64_t& bc,
                                                                const uint64_t* wk, __m256i (&w)[8],
                                                                const PairSource& next)
{
    if constexpr (R % 4 == 0)
        Step<FirstStep + R / 4>(w, next);
    Round<R>(v, bc, wk);
}

// The 80 rounds of one block, with steps FirstStep to FirstStep + 19 of the next pair's schedule.
template <int FirstStep, size_t... R>
YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE void Block(uint64_t state[8], const uint64_t* wk,
                                                         __m256i (&w)[8], const PairSource& next,
                                                         std::index_sequence<R...>)
{
    uint64_t v[8] = {state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
    uint64_t bc = v[1] ^ v[2];
    (RoundAndStep<FirstStep, static_cast<int>(R)>(v, bc, wk, w, next), ...);
    for (int i = 0; i < 8; ++i)
        state[i] += v[i];
}

template <size_t... S>
YCOMMON_TARGET_AVX2_BMI YCOMMON_ALWAYS_INLINE void Steps(__m256i (&w)[8], const PairSource& source,
                                                         std::index_sequence<S...>)
{
    (Step<static_cast<int>(S)>(w, source), ...);
}

// The schedule of the first pair, which no earlier pair's rounds computed.
YCOMMON_TARGET_AVX2_BMI YCOMMON_NOINLINE void SchedulePair(const PairSource& source)
{
    __m256i w[8];
    Steps(w, source, std::make_index_sequence<40>());
}

// The rounds of a pair (or of a lone last block) and the whole schedule of the next pair. Kept out
// of line on purpose: inlined into the loop over pairs, the compiler hoists the round constants out
// of the loop and spills them, and 32-byte spills on a stack aligned to 16 (Windows) cost more than
// they save.
YCOMMON_TARGET_AVX2_BMI YCOMMON_NOINLINE void CompressPair(uint64_t state[8], const uint64_t* wk, bool two,
                                                           const PairSource& next)
{
    __m256i w[8];
    Block<0>(state, wk, w, next, std::make_index_sequence<80>());
    if (two)
        Block<20>(state, wk + 2, w, next, std::make_index_sequence<80>());
}

} // namespace

YCOMMON_TARGET_AVX2_BMI void CompressSha512BlocksAvx2(uint64_t state[8], const uint8_t* blocks, size_t count)
{
    if (count == 0)
        return;
    alignas(32) uint64_t wk[2][160];
    PairSource source{blocks, count >= 2 ? blocks + 128 : blocks, wk[0]};
    SchedulePair(source);
    for (int current = 0;; current ^= 1)
    {
        const bool two = count >= 2;
        const uint8_t* next = blocks + (two ? 256 : 128);
        count -= two ? 2 : 1;
        // After the last pair the steps still run (on the current blocks, into the unused half of wk)
        // so that the rounds need no second form without them.
        source.first = count != 0 ? next : blocks;
        source.second = count >= 2 ? next + 128 : source.first;
        source.out = wk[current ^ 1];
        CompressPair(state, wk[current], two, source);
        if (count == 0)
            return;
        blocks = next;
    }
}

} // namespace YCommon

#endif
