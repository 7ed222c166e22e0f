#pragma once
// The Rijndael block cipher with 16-, 24- or 32-byte keys and blocks; 16-byte blocks are AES.
// One block at a time: modes of operation belong to the callers.

#include <windows.h>

class CRijndael
{
public:
    static constexpr int MAX_BLOCK_LENGTH = 32;

    CRijndael() = default;
    virtual ~CRijndael();

    CRijndael(const CRijndael&) = delete;
    CRijndael& operator=(const CRijndael&) = delete;

    // Derives the round keys. chain is one block of chaining bytes (kept, unused by the block
    // operations; null means zeros). Throws std::invalid_argument: "Empty key" for a null key,
    // "Incorrect key length" / "Incorrect block length" for a length other than 16, 24 or 32,
    // tested in that order; the object is then not set up.
    void SetupKey(const BYTE* key, const BYTE* chain, int keyLength, int blockLength);

    // One block of the set-up block length from in to out (they may be the same buffer).
    // Throw std::logic_error "Object not Initialized" before a successful SetupKey.
    void EncipherBlock(const BYTE* in, BYTE* out) const;
    void DecipherBlock(const BYTE* in, BYTE* out) const;

private:
    static constexpr int MAX_ROUNDS = 14;

    void RequireInitialized() const;

    bool m_initialized = false;
    int m_keyLength = 0;
    int m_blockLength = 0;
    int m_rounds = 0;
    BYTE m_initialChain[MAX_BLOCK_LENGTH] = {};
    BYTE m_chain[MAX_BLOCK_LENGTH] = {};
    BYTE m_encryptKeys[MAX_ROUNDS + 1][MAX_BLOCK_LENGTH] = {};
    BYTE m_decryptKeys[MAX_ROUNDS + 1][MAX_BLOCK_LENGTH] = {};
};
