/*
 * SHA-1 as a CHashAlgorithm: five state words, a one-block buffer with its fill count, and the
 * running byte count that Final turns into the length field.
 */
#pragma once
// SHA-1 message digest (FIPS 180-4).

#include "HashAlgorithm.h"

namespace YCommon
{

class CSha1 : public CHashAlgorithm
{
public:
    static constexpr size_t DIGEST_SIZE = 20;

    CSha1();
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    size_t DigestSize() const override { return DIGEST_SIZE; }

private:
    uint32_t m_state[5];
    uint8_t m_buffer[64];
    size_t m_buffered = 0;
    uint64_t m_totalBytes = 0;
};

} // namespace YCommon
