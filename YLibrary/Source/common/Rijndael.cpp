/*
 * Rijndael over a byte state laid out column by column, with byte r of column c at r + 4c.
 * SetupKey checks the lengths, picks the round count and expands the key into an encryption
 * schedule and a reversed, inverse-mixed decryption schedule. The block operations only read these
 * schedules, so one set-up object serves both directions. The S-box tables are computed at compile
 * time from the same field helpers the mix steps use.
 */
#include "Rijndael.h"

#include <cstring>
#include <stdexcept>

namespace
{

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, the field the cipher is defined over.
constexpr BYTE XTime(BYTE x)
{
    // Multiplies by x: shift left and, when the top bit falls off, reduce by 0x1b; 0x57 gives
    // 0xae, and 0x80 gives 0x1b.
    return static_cast<BYTE>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// Shift-and-add: for each set bit of b, XOR in the current multiple of a, then double a. For 0x57
// times 0x13 it adds 0x57, 0xae and 0x07, giving 0xfe.
constexpr BYTE Multiply(BYTE a, BYTE b)
{
    BYTE product = 0;
    while (b != 0)
    {
        if (b & 1)
            product ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return product;
}

// Callers pass n from 1 to 4; the cast drops the bits shifted past bit 7, which re-enter from the
// right.
constexpr BYTE RotateLeft8(BYTE x, int n)
{
    return static_cast<BYTE>((x << n) | (x >> (8 - n)));
}

// The S-box is the multiplicative inverse followed by the affine map; built once at compile time
// from that definition rather than typed in.
struct SubstitutionTables
{
    BYTE forward[256];
    BYTE inverse[256];

    constexpr SubstitutionTables() : forward{}, inverse{}
    {
        // exp[i] is 3 to the power i and log is its inverse over the 255 nonzero elements; log[0]
        // is never used.
        BYTE exp[256] = {};
        BYTE log[256] = {};
        BYTE power = 1;
        for (int i = 0; i < 255; ++i)
        {
            exp[i] = power;
            log[power] = static_cast<BYTE>(i);
            power = Multiply(power, 3); // 3 generates the multiplicative group
        }
        for (int x = 0; x < 256; ++x)
        {
            // The inverse of x is 3 to the power (255 - log x); zero has none and maps to zero, so
            // forward[0] is 0x63. For x = 1, inv is 1 and the affine map gives 1^2^4^8^16^0x63 =
            // 0x7c.
            const BYTE inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
            const BYTE s = static_cast<BYTE>(inv ^ RotateLeft8(inv, 1) ^ RotateLeft8(inv, 2) ^
                                             RotateLeft8(inv, 3) ^ RotateLeft8(inv, 4) ^ 0x63);
            forward[x] = s;
            inverse[s] = static_cast<BYTE>(x);
        }
    }
};

constexpr SubstitutionTables SBOX;

bool IsSupportedLength(int length)
{
    return length == 16 || length == 24 || length == 32;
}

// Row shift offsets by the number of 4-byte columns in a block (4, 6 or 8).
void RowShifts(int columns, int (&shift)[4])
{
    // Row r moves left by shift[r] columns: 0, 1, 2, 3 for 4 or 6 columns, and 0, 1, 3, 4 for 8.
    shift[0] = 0;
    shift[1] = 1;
    shift[2] = columns == 8 ? 3 : 2;
    shift[3] = columns == 8 ? 4 : 3;
}

// Multiplies the column by the circulant matrix with first row 2 3 1 1; XTime(a) ^ a is 3a.
void MixColumn(BYTE* column)
{
    const BYTE a0 = column[0], a1 = column[1], a2 = column[2], a3 = column[3];
    column[0] = static_cast<BYTE>(XTime(a0) ^ XTime(a1) ^ a1 ^ a2 ^ a3);
    column[1] = static_cast<BYTE>(a0 ^ XTime(a1) ^ XTime(a2) ^ a2 ^ a3);
    column[2] = static_cast<BYTE>(a0 ^ a1 ^ XTime(a2) ^ XTime(a3) ^ a3);
    column[3] = static_cast<BYTE>(XTime(a0) ^ a0 ^ a1 ^ a2 ^ XTime(a3));
}

// Undoes MixColumn with the rows 14 11 13 9; also applied to the inner decryption keys.
void InverseMixColumn(BYTE* column)
{
    const BYTE a0 = column[0], a1 = column[1], a2 = column[2], a3 = column[3];
    column[0] = static_cast<BYTE>(Multiply(a0, 14) ^ Multiply(a1, 11) ^ Multiply(a2, 13) ^ Multiply(a3, 9));
    column[1] = static_cast<BYTE>(Multiply(a0, 9) ^ Multiply(a1, 14) ^ Multiply(a2, 11) ^ Multiply(a3, 13));
    column[2] = static_cast<BYTE>(Multiply(a0, 13) ^ Multiply(a1, 9) ^ Multiply(a2, 14) ^ Multiply(a3, 11));
    column[3] = static_cast<BYTE>(Multiply(a0, 11) ^ Multiply(a1, 13) ^ Multiply(a2, 9) ^ Multiply(a3, 14));
}

void AddRoundKey(BYTE* state, const BYTE* roundKey, int length)
{
    for (int i = 0; i < length; ++i)
        state[i] ^= roundKey[i];
}

} // namespace

// SecureZeroMemory is used because plain stores into a dying object may be dropped by the
// compiler; round key 0 begins with the key's own bytes.
CRijndael::~CRijndael()
{
    // Nothing keeps a key beyond the call that used it, not even a stack slot.
    ::SecureZeroMemory(m_encryptKeys, sizeof(m_encryptKeys));
    ::SecureZeroMemory(m_decryptKeys, sizeof(m_decryptKeys));
}

// Example: a 16-byte key and block give 4 key words, 4 block words, 10 rounds and 44 expanded
// words; 32-byte keys and blocks give 14 rounds and 120 words, the scratch array's full size.
void CRijndael::SetupKey(const BYTE* key, const BYTE* chain, int keyLength, int blockLength)
{
    // A failed call leaves no usable key behind, not even an earlier one.
    m_initialized = false;
    if (key == nullptr)
        throw std::invalid_argument("Empty key");
    if (!IsSupportedLength(keyLength))
        throw std::invalid_argument("Incorrect key length");
    if (!IsSupportedLength(blockLength))
        throw std::invalid_argument("Incorrect block length");

    m_keyLength = keyLength;
    m_blockLength = blockLength;
    if (chain != nullptr)
        std::memcpy(m_initialChain, chain, blockLength);
    else
        std::memset(m_initialChain, 0, sizeof(m_initialChain));
    std::memcpy(m_chain, m_initialChain, sizeof(m_chain));

    const int keyWords = keyLength / 4;
    const int blockWords = blockLength / 4;
    m_rounds = (keyWords > blockWords ? keyWords : blockWords) + 6;

    // Key expansion over 4-byte words; round r uses words r * blockWords onwards.
    const int totalWords = blockWords * (m_rounds + 1);
    BYTE words[(MAX_ROUNDS + 1) * MAX_BLOCK_LENGTH / 4][4];
    std::memcpy(words, key, keyLength);
    // The round constants run 1, 2, 4, ... 0x80, then 0x1b and 0x36 as XTime wraps.
    BYTE roundConstant = 1;
    for (int i = keyWords; i < totalWords; ++i)
    {
        BYTE temp[4];
        std::memcpy(temp, words[i - 1], 4);
        // Every keyWords-th word is rotated one byte left and substituted, and the round constant
        // is added to its first byte.
        if (i % keyWords == 0)
        {
            const BYTE first = temp[0];
            temp[0] = static_cast<BYTE>(SBOX.forward[temp[1]] ^ roundConstant);
            temp[1] = SBOX.forward[temp[2]];
            temp[2] = SBOX.forward[temp[3]];
            temp[3] = SBOX.forward[first];
            roundConstant = XTime(roundConstant);
        }
        else if (keyWords > 6 && i % keyWords == 4)
        {
            // Only 8-word keys substitute again halfway, at words 12, 20, 28 and so on.
            for (BYTE& b : temp)
                b = SBOX.forward[b];
        }
        for (int j = 0; j < 4; ++j)
            words[i][j] = static_cast<BYTE>(words[i - keyWords][j] ^ temp[j]);
    }
    for (int round = 0; round <= m_rounds; ++round)
        std::memcpy(m_encryptKeys[round], words[round * blockWords], blockLength);
    ::SecureZeroMemory(words, sizeof(words));

    // Keys for the equivalent inverse cipher: reversed order, inner ones through InvMixColumns.
    for (int round = 0; round <= m_rounds; ++round)
    {
        std::memcpy(m_decryptKeys[round], m_encryptKeys[m_rounds - round], blockLength);
        // Decryption key 0 is added before any mix and the last one after the final unmixed round,
        // so these two stay unmixed.
        if (round != 0 && round != m_rounds)
        {
            for (int c = 0; c < blockWords; ++c)
                InverseMixColumn(m_decryptKeys[round] + 4 * c);
        }
    }
    m_initialized = true;
}

void CRijndael::RequireInitialized() const
{
    if (!m_initialized)
        throw std::logic_error("Object not Initialized");
}

void CRijndael::EncipherBlock(const BYTE* in, BYTE* out) const
{
    RequireInitialized();
    const int columns = m_blockLength / 4;
    int shift[4];
    RowShifts(columns, shift);

    BYTE state[MAX_BLOCK_LENGTH];
    BYTE next[MAX_BLOCK_LENGTH];
    // The block is copied into state first, so in and out may be the same buffer.
    std::memcpy(state, in, m_blockLength);
    AddRoundKey(state, m_encryptKeys[0], m_blockLength);
    for (int round = 1; round <= m_rounds; ++round)
    {
        // SubBytes and ShiftRows in one pass.
        for (int c = 0; c < columns; ++c)
        {
            // Output column c, row r takes the substituted byte from column c + shift[r],
            // wrapping; with 4 columns, row 3 of column 0 comes from column 3.
            for (int r = 0; r < 4; ++r)
                next[r + 4 * c] = SBOX.forward[state[r + 4 * ((c + shift[r]) % columns)]];
        }
        if (round != m_rounds)
        {
            for (int c = 0; c < columns; ++c)
                MixColumn(next + 4 * c);
        }
        AddRoundKey(next, m_encryptKeys[round], m_blockLength);
        std::memcpy(state, next, m_blockLength);
    }
    std::memcpy(out, state, m_blockLength);
}

void CRijndael::DecipherBlock(const BYTE* in, BYTE* out) const
{
    RequireInitialized();
    const int columns = m_blockLength / 4;
    int shift[4];
    RowShifts(columns, shift);

    BYTE state[MAX_BLOCK_LENGTH];
    BYTE next[MAX_BLOCK_LENGTH];
    std::memcpy(state, in, m_blockLength);
    AddRoundKey(state, m_decryptKeys[0], m_blockLength);
    for (int round = 1; round <= m_rounds; ++round)
    {
        // InvSubBytes and InvShiftRows in one pass.
        for (int c = 0; c < columns; ++c)
        {
            // Mirrors encryption: the byte at column c goes back to column c + shift[r].
            for (int r = 0; r < 4; ++r)
                next[r + 4 * ((c + shift[r]) % columns)] = SBOX.inverse[state[r + 4 * c]];
        }
        // The inverse mix comes before the key is added, which is why the inner decryption keys
        // were themselves passed through it.
        if (round != m_rounds)
        {
            for (int c = 0; c < columns; ++c)
                InverseMixColumn(next + 4 * c);
        }
        AddRoundKey(next, m_decryptKeys[round], m_blockLength);
        std::memcpy(state, next, m_blockLength);
    }
    std::memcpy(out, state, m_blockLength);
}
