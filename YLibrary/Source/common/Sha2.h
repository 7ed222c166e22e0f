#pragma once
// The SHA-2 family used here (FIPS 180-4): SHA-256, and SHA-512 with its truncated form SHA-384.

#include "HashAlgorithm.h"

namespace YCommon
{

class CSha256 : public CHashAlgorithm
{
public:
    static constexpr size_t DIGEST_SIZE = 32;

    CSha256();
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    size_t DigestSize() const override { return DIGEST_SIZE; }

private:
    uint32_t m_state[8];
    uint8_t m_buffer[64];
    size_t m_buffered = 0;
    uint64_t m_totalBytes = 0;
};

class CSha512 : public CHashAlgorithm
{
public:
    // bits is 512 (SHA-512) or 384 (SHA-384); anything else is taken as 512.
    explicit CSha512(int bits = 512);
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    size_t DigestSize() const override { return m_digestSize; }

private:
    uint64_t m_state[8];
    uint8_t m_buffer[128];
    size_t m_buffered = 0;
    size_t m_digestSize;
    // The length field is 128 bits wide; a 64-bit byte count covers any real input and its
    // top three bits become the upper half of the bit count.
    uint64_t m_totalBytes = 0;
};

} // namespace YCommon
