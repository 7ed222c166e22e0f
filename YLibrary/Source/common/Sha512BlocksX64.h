#pragma once
// The SHA-512 block implementations for 64-bit x86 processors. Present only in x64 builds.

#include "Sha512Blocks.h"

#if (defined(_M_X64) && !defined(_M_ARM64EC)) || defined(__x86_64__)
#define YCOMMON_SHA512_X64 1

namespace YCommon
{

// True when the processor and the system run AVX2, BMI1 and BMI2 (the system must save the ymm
// registers).
bool ProcessorRunsAvx2Bmi() noexcept;

// Scalar rounds with BMI rotates and and-not; the message schedule of the next two blocks computed
// in AVX2 vectors while the current ones run. Only where ProcessorRunsAvx2Bmi() holds.
void CompressSha512BlocksAvx2(uint64_t state[8], const uint8_t* blocks, size_t count);

} // namespace YCommon
#endif
