#pragma once
// MD5 message digest (RFC 1321).

#include "HashAlgorithm.h"

namespace YCommon
{

class CMd5 : public CHashAlgorithm
{
public:
    static constexpr size_t DIGEST_SIZE = 16;

    CMd5();
    void Update(const void* data, size_t length) override;
    void Final(uint8_t* out) override;
    size_t DigestSize() const override { return DIGEST_SIZE; }

private:
    uint32_t m_state[4];
    uint8_t m_buffer[64];
    size_t m_buffered = 0;
    uint64_t m_totalBytes = 0; // 64 bits: inputs over 4 GiB must still pad with their true length
};

} // namespace YCommon
