#pragma once
// The SHA-512 compression function over whole 128-byte blocks, in several implementations: the
// portable one, and ones for processors that have further instructions. CSha512 calls the one
// in force; tests put each of them in force in turn.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace YCommon
{

// Folds `count` blocks (128 bytes each, any alignment) into `state`.
using Sha512BlocksFunction = void (*)(uint64_t state[8], const uint8_t* blocks, size_t count);

struct Sha512Implementation
{
    const char* name;
    Sha512BlocksFunction compress;
};

// The 80 round constants and the compression written in plain C++, usable everywhere.
extern const uint64_t SHA512_ROUND_CONSTANTS[80];
void CompressSha512BlocksPortable(uint64_t state[8], const uint8_t* blocks, size_t count);

// Every implementation this build holds that this processor can run, the portable one first and
// the fastest last.
std::vector<Sha512Implementation> AvailableSha512Implementations();

// The implementation in force: the fastest this processor runs, unless a
// CSha512ImplementationOverride is alive.
Sha512BlocksFunction CurrentSha512Blocks() noexcept;

// Puts `compress` in force for its lifetime and restores the previous one afterwards. Meant for
// tests; overrides nest in stack order.
class CSha512ImplementationOverride
{
public:
    explicit CSha512ImplementationOverride(Sha512BlocksFunction compress) noexcept;
    ~CSha512ImplementationOverride();
    CSha512ImplementationOverride(const CSha512ImplementationOverride&) = delete;
    CSha512ImplementationOverride& operator=(const CSha512ImplementationOverride&) = delete;

private:
    Sha512BlocksFunction m_previous;
};

} // namespace YCommon
