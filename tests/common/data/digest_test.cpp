// Digests against the published test vectors, across the padding boundaries, and of real files.
#include "Digest.h"
#include "Md5.h"
#include "Sha1.h"
#include "Sha2.h"
#include "Sha512Blocks.h"
#include "ScopedHandle.h"

#include "file_bytes.h"
#include "scratch_folder.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{

using test_support::ScratchFolder;

// Pairs an algorithm id with the width that SHA-2 needs to pick its variant. MD5 and SHA-1 pass 0.
struct Algorithm
{
    const char* name;
    int algorithm;
    int bits;
};

const Algorithm MD5{"MD5", YCommon::DIGEST_ALGORITHM_MD5, 0};
const Algorithm SHA1{"SHA-1", YCommon::DIGEST_ALGORITHM_SHA1, 0};
const Algorithm SHA256{"SHA-256", YCommon::DIGEST_ALGORITHM_SHA2, 256};
const Algorithm SHA384{"SHA-384", YCommon::DIGEST_ALGORITHM_SHA2, 384};
const Algorithm SHA512{"SHA-512", YCommon::DIGEST_ALGORITHM_SHA2, 512};
const Algorithm ALL_ALGORITHMS[] = {MD5, SHA1, SHA256, SHA384, SHA512};

// Hashes a buffer through the same request path that callers use. A refused request gives an empty
// string.
std::string DigestOf(const Algorithm& algorithm, const void* data, int length)
{
    YCommon::DigestRequest request;
    request.algorithm = algorithm.algorithm;
    request.bits = algorithm.bits;
    request.source = YCommon::DIGEST_SOURCE_BUFFER;
    request.data = static_cast<const BYTE*>(data);
    request.length = length;
    return YCommon::ComputeDigest(request).GetString();
}

std::string DigestOf(const Algorithm& algorithm, const std::string& text)
{
    return DigestOf(algorithm, text.data(), static_cast<int>(text.size()));
}

// The same request with the file source: the library opens and reads the path itself.
std::string DigestOfFile(const Algorithm& algorithm, const CString& path)
{
    YCommon::DigestRequest request;
    request.algorithm = algorithm.algorithm;
    request.bits = algorithm.bits;
    request.source = YCommon::DIGEST_SOURCE_FILE;
    request.path = path;
    return YCommon::ComputeDigest(request).GetString();
}

// Bytes that differ from position to position, so that a misplaced byte changes the digest.
std::vector<BYTE> Pattern(size_t length)
{
    std::vector<BYTE> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<BYTE>(i * 37 + 11);
    return bytes;
}

// Keeps only the low byte of each character, which is exact for hexadecimal digits.
std::string Narrow(const CString& text)
{
    std::string narrow;
    for (int i = 0; i < text.GetLength(); ++i)
        narrow.push_back(static_cast<char>(text[i]));
    return narrow;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<BYTE>& bytes)
{
    // An ASSERT in a void helper ends only the helper, so the calling test goes on after a failed
    // write.
    ASSERT_TRUE(test_support::WriteFileBytes(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        << ::GetLastError();
}

// Every SHA-512 block implementation this processor runs, the portable one among them: each
// known answer below must hold for all of them.
const std::vector<YCommon::Sha512Implementation>& Sha512Implementations()
{
    // Built on first use and kept for the rest of the process, so every test loops over the same
    // list.
    static const std::vector<YCommon::Sha512Implementation> implementations =
        YCommon::AvailableSha512Implementations();
    return implementations;
}

// 56 bytes is where the 8-byte length field no longer fits in a 64-byte block. The 896-bit
// message, 112 bytes, is the same point for 128-byte blocks with a 16-byte length.
const char MESSAGE_448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char MESSAGE_896[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                           "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// The SHA-512 of empty input, also expected for the empty file below.
const char SHA512_OF_NOTHING[] = "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                                 "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";

struct KnownAnswer
{
    Algorithm algorithm;
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples: empty input, "abc", the 448- and 896-bit messages, one million "a".
TEST(ComputeDigest, PublishedVectors)
{
    const KnownAnswer cases[] = {
        {MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {MD5, MESSAGE_448, "8215ef0796a20bcaaae116d3876c664a"},
        {MD5, MESSAGE_896, "03dd8807a93175fb062dfb55dc7d359c"},
        {MD5, std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
        {SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {SHA1, MESSAGE_448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {SHA1, MESSAGE_896, "a49b2446a02c645bf419f995b67091253a04a259"},
        {SHA1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {SHA256, MESSAGE_448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {SHA256, MESSAGE_896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {SHA256, std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {SHA384, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {SHA384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {SHA384, MESSAGE_448,
         "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
        {SHA384, MESSAGE_896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {SHA384, std::string(1000000, 'a'),
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {SHA512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b"
         "931bd47417a81a538327af927da3e"},
        {SHA512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454"
         "d4423643ce80e2a9ac94fa54ca49f"},
        {SHA512, MESSAGE_448,
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031a"
         "d85c7a71dd70354ec631238ca3445"},
        {SHA512, MESSAGE_896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d"
         "329eeb6dd26545e96e55b874be909"},
        {SHA512, std::string(1000000, 'a'),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb0"
         "09c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const YCommon::Sha512Implementation& implementation : Sha512Implementations())
    {
        // The override puts the given block function in force while it lives, here for one pass.
        // The last test relies on its end lifting the choice again.
        const YCommon::CSha512ImplementationOverride chosen(implementation.compress);
        for (const KnownAnswer& c : cases)
        {
            EXPECT_EQ(DigestOf(c.algorithm, c.message), c.digest)
                << c.algorithm.name << " of " << c.message.size() << " bytes, " << implementation.name;
        }
    }
}

TEST(GetMD5OfBuffer, Rfc1321TestSuite)
{
    const struct
    {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
    {
        // GetMD5OfBuffer takes a byte count, so strlen leaves out the terminating zero.
        const CStringA digest = YCommon::GetMD5OfBuffer(c.message, static_cast<int>(strlen(c.message)));
        EXPECT_STREQ(digest, c.digest) << '"' << c.message << '"';
    }
}

// The message length lands just before, on and just after the point where the length field no
// longer fits in the last block (55/56 and 111/112 bytes), and around one and two whole blocks.
TEST(ComputeDigest, LengthsAroundThePaddingBoundaries)
{
    // Padding adds a 0x80 byte and the message length: 55 + 1 + 8 fills one 64-byte block exactly,
    // and 56 needs a second block. SHA-384 and SHA-512 use 128-byte blocks with a 16-byte length,
    // which moves the edge to 111/112.
    const struct
    {
        Algorithm algorithm;
        int length;
        const char* digest;
    } cases[] = {
        {MD5, 55, "d872aa0473a24da995ce4ac518ade767"},
        {MD5, 56, "e23567645846677c205de80f9779081b"},
        {MD5, 57, "1fe5e4a27e12484d7203d0b60c21c51f"},
        {MD5, 63, "4775b66278a8fc132ff80923378216cd"},
        {MD5, 64, "71e123b70c7aa64826fcfe472694cd1c"},
        {MD5, 65, "5949948f26e35203661075214faa3966"},
        {MD5, 119, "87f72c7241c5fe218bb4df8c0aba3232"},
        {MD5, 120, "bf240b8b7407fba3805adeec63a03b77"},
        {SHA1, 55, "c4622048cfef59b72875839ee7ae1cbcf55e7658"},
        {SHA1, 56, "ddc12942656468475970fa4fa49161f52ed138e4"},
        {SHA1, 57, "c3299df7d6a56509d38a55d09ccf403d4a56d044"},
        {SHA1, 63, "7f8c3fa49f1297bd8b9feb964b6b419987f9f0d1"},
        {SHA1, 64, "a334b47180c61fd522f99905ec02c36f9e848211"},
        {SHA1, 65, "dd27d9eb923d39687e10872c3e8133ba2f0a68a1"},
        {SHA1, 119, "bea949473b1ec34747ce121c3293624b5d9d8f84"},
        {SHA1, 120, "bf05266acd3ec21592b4d42aaea97fa6f3e51926"},
        {SHA256, 55, "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384"},
        {SHA256, 56, "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674"},
        {SHA256, 57, "bcc0a5d3791b985b7550e04ca660a6c63a589ba1edd2283c8e110e5b515df124"},
        {SHA256, 63, "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1"},
        {SHA256, 64, "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e"},
        {SHA256, 65, "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954"},
        {SHA256, 119, "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae"},
        {SHA256, 120, "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6"},
        {SHA384, 111,
         "d6517d210fc664af0e137a4ca19d7a299465109f40cc0fa9ac7f9d4ac9c77e6687f3cb060890ef7e96f9f5252dc528ab"},
        {SHA384, 112,
         "76078618f7c580d9ca1f9990c2adb38a899f7feda86153dda507b72f1bbafb046ab835aa8d325a89a67e3deb81ad1ad5"},
        {SHA384, 113,
         "887b0a7f829917975def0654b45bfe8644389c8e59033e246912a7e12d9de8fb245e28d87befa0a3b5f2d38eefc100c6"},
        {SHA384, 127,
         "17ed2932ea5246073ae8240a06ec458b15bfd72d792520d0c319b84f97532d408fb7d2c39cd3710165914994f44a70f8"},
        {SHA384, 128,
         "13274b7eaabb6a3203608240e792e825ddb816853a66fde047b368cc7638d61b9f215323c4160677301ae4d178cd8579"},
        {SHA384, 129,
         "f07f92376b47fb9d34ff613a44f18b04b55fb1c480b07de4e08a0e9bd484ffa765c21671c341c70b4024e6bdcda709e4"},
        {SHA384, 239,
         "deab1b6724fe65a6558d3a64056cb7f34259d0fc8eb2e1b6f9612415f675e4dae1812c69962089f93d98df892dae72c8"},
        {SHA384, 240,
         "262d8ea236f02fbcbf7d4cda72df794fa7f790d200f1b5bb24aabe2adc43ddd0c0fb6ca07d1f51a8979404b695fc1a90"},
        {SHA512, 111,
         "4d1db900250c96436052fbca79c13acbf378aad9c35b87d94c3803264df61fd22cbd327c8938d024db372abf4208934ee09"
         "367d571d6c670bf74ee07b83e7506"},
        {SHA512, 112,
         "dfb715ca3478a894302ace39c42d1d6646e1044f2247a6274d8b42d155d2fdbe7017195e85cfba96bedc51f84c44638978a"
         "540039ff09c64cef6c0c5ccc8f7b6"},
        {SHA512, 113,
         "604b00570a65f49111782330fd36bef680bcc58e13288cbec1b8554e81de17b05f53e1293d33673872d0d48a57aba35f539"
         "643a3b8210d2bef35531f2b441451"},
        {SHA512, 127,
         "f93a0e7465b294188e8aa2b1cc2e98bc8d5115d46f51c7a9ec599b9d9f96a80fef6a4f226b648c89bd9eac23b3d64264898"
         "b568d915c66666c44cd0319e2ef56"},
        {SHA512, 128,
         "0b4815d35f9d07b1a30de2790e1be2a720234295cd7b4d9e9af51719ff90019f1fe6d4e402a7dcc4177085023dc460ab743"
         "dad9b2c1dda42662bda5d3b2e155b"},
        {SHA512, 129,
         "1809db04d02717483e04bc4333a14308bd2d0213ba7bf2c63f11eb1b8a0af8252e67fd104fd466fb95f945539824d8e4183"
         "155fa5ced0bee3dad46d9384a0bd5"},
        {SHA512, 239,
         "e7d76d3071c75958d9ad998aaef85cc6aed7239af8624555fab079b97f83b71895080a8fc394fc4f084dcb3851351d9f68d"
         "b41dc899898fae64c55471adf13e3"},
        {SHA512, 240,
         "4093151dceded504178ee4106aa5e15c02989d297d0916f78a9e3bc43d1a4419f00b1e007b1c309f45331e427095f0c1253"
         "057e52bbd08dbda7fe4e8827f92f4"},
    };
    for (const YCommon::Sha512Implementation& implementation : Sha512Implementations())
    {
        const YCommon::CSha512ImplementationOverride chosen(implementation.compress);
        for (const auto& c : cases)
        {
            // The positional pattern makes a byte dropped or repeated at a block edge change the
            // digest.
            const std::vector<BYTE> input = Pattern(c.length);
            EXPECT_EQ(DigestOf(c.algorithm, input.data(), c.length), c.digest)
                << c.algorithm.name << ", " << c.length << " bytes, " << implementation.name;
        }
    }
}

// Every length from 0 to 300 bytes at once: the digest of the concatenated hexadecimal digests.
TEST(ComputeDigest, EveryLengthUpTo300Bytes)
{
    const struct
    {
        Algorithm algorithm;
        const char* digest;
    } cases[] = {
        {MD5, "3ec9002491042c048173128a4fb278f3"},
        {SHA1, "8090f023962da7f0783e89ca2dbbc7aaf1b58461"},
        {SHA256, "e10def0b24df85cb2f3c08d0550a4710125047ee9fc5e732378f7cdfcb9153d6"},
        {SHA384,
         "97c4c60bef9d540bdfd76ae518f57f172d18ffcf192da3da5fc880b380e4f96abe0e23ec4630e4b7fdfb7dc5e316006c"},
        {SHA512, "379430ac35a137d17c0c7d1acee5d74c248f053d6b3b380059432cc2c1672b5f79d52fbad39fe7b22467dbf07c8"
                 "010bef0e5d9c8376c920d9650dbb191d53ba9"},
    };
    // The prefixes of one 300-byte pattern, lengths 0 through 300, give 301 digests in all.
    const std::vector<BYTE> input = Pattern(300);
    for (const YCommon::Sha512Implementation& implementation : Sha512Implementations())
    {
        const YCommon::CSha512ImplementationOverride chosen(implementation.compress);
        for (const auto& c : cases)
        {
            // Appending each prefix's hex and hashing the whole with the same algorithm lets one
            // expected value cover every length. A single wrong prefix changes it.
            std::string all;
            for (int length = 0; length <= 300; ++length)
                all += DigestOf(c.algorithm, input.data(), length);
            EXPECT_EQ(DigestOf(c.algorithm, all), c.digest)
                << c.algorithm.name << ", " << implementation.name;
        }
    }
}

// Files arrive in pieces that split blocks anywhere; the digest must not depend on the split.
TEST(HashAlgorithm, AnySplitOfTheInputGivesTheSameDigest)
{
    const std::vector<BYTE> input = Pattern(3000);
    // Against 3000 bytes, these piece sizes put piece boundaries on, just before and just after
    // the 64- and 128-byte block edges.
    const size_t pieceSizes[] = {1, 3, 55, 63, 64, 65, 111, 127, 128, 129, 1000};
    // Unary plus turns each captureless lambda into a plain function pointer, so the braced list
    // has one element type to deduce.
    const auto makers = {
        +[]() -> std::unique_ptr<YCommon::CHashAlgorithm> { return std::make_unique<YCommon::CMd5>(); },
        +[]() -> std::unique_ptr<YCommon::CHashAlgorithm> { return std::make_unique<YCommon::CSha1>(); },
        +[]() -> std::unique_ptr<YCommon::CHashAlgorithm> { return std::make_unique<YCommon::CSha256>(); },
        +[]() -> std::unique_ptr<YCommon::CHashAlgorithm> { return std::make_unique<YCommon::CSha512>(384); },
        +[]() -> std::unique_ptr<YCommon::CHashAlgorithm> {
            return std::make_unique<YCommon::CSha512>(512);
        }};
    for (auto make : makers)
    {
        auto whole = make();
        whole->Update(input.data(), input.size());
        // 64 bytes holds the largest digest. Only DigestSize() bytes are compared.
        uint8_t expected[64];
        whole->Final(expected);
        for (size_t piece : pieceSizes)
        {
            auto split = make();
            for (size_t offset = 0; offset < input.size(); offset += piece)
                split->Update(input.data() + offset, std::min(piece, input.size() - offset));
            uint8_t actual[64];
            split->Final(actual);
            EXPECT_EQ(0, memcmp(expected, actual, whole->DigestSize()))
                << "digest size " << whole->DigestSize() << ", pieces of " << piece;
        }
    }
}

// The block functions take runs of blocks straight from the caller's memory: any count (the
// vector code pairs blocks, so odd counts leave one alone) at any alignment, and the state
// carried from one call to the next, must give what the portable code gives.
TEST(Sha512Implementations, AgreeOnRunsOfBlocksAtAnyAlignment)
{
    // Eleven blocks plus 8 spare bytes: an offset of 8 followed by 11 blocks, as in the {8, {10,
    // 1, 0}} case, ends exactly at the last byte.
    const std::vector<BYTE> input = Pattern(11 * 128 + 8);
    const struct
    {
        size_t offset;
        size_t counts[3];
    } cases[] = {
        {0, {1, 0, 0}}, {0, {2, 0, 0}}, {1, {3, 0, 0}},  {3, {4, 1, 0}},
        {5, {5, 2, 3}}, {7, {1, 1, 1}}, {8, {10, 1, 0}}, {0, {0, 7, 4}},
    };
    for (const YCommon::Sha512Implementation& implementation : Sha512Implementations())
    {
        for (const auto& c : cases)
        {
            // Both states start from the same arbitrary words rather than the SHA-512 initial
            // values, because the block functions only have to agree.
            uint64_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            uint64_t actual[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            const BYTE* blocks = input.data() + c.offset;
            // A count of 0 must leave the state alone and move nothing forward. Each later call
            // starts where the previous one stopped.
            for (size_t count : c.counts)
            {
                YCommon::CompressSha512BlocksPortable(expected, blocks, count);
                implementation.compress(actual, blocks, count);
                blocks += 128 * count;
            }
            EXPECT_EQ(0, memcmp(expected, actual, sizeof(expected)))
                << implementation.name << ", offset " << c.offset << ", blocks " << c.counts[0] << '+'
                << c.counts[1] << '+' << c.counts[2];
        }
    }
}

// Random runs of blocks from a fixed seed: the vector code schedules the next pair of blocks
// while it hashes the current one, so a wrong hand-over between pairs shows only in the state
// after several calls of different lengths.
TEST(Sha512Implementations, AgreeOnRandomInputs)
{
    // A fixed seed makes any failing run repeatable.
    std::mt19937_64 random(20261214);
    // 64 blocks plus 16 bytes leave room for a start up to 15 bytes off a block edge.
    std::vector<BYTE> input(64 * 128 + 16);
    for (BYTE& byte : input)
        byte = static_cast<BYTE>(random());
    for (const YCommon::Sha512Implementation& implementation : Sha512Implementations())
    {
        for (int run = 0; run < 200; ++run)
        {
            uint64_t expected[8], actual[8];
            for (uint64_t& word : expected)
                word = random();
            memcpy(actual, expected, sizeof(actual));
            for (int call = 0; call < 3; ++call)
            {
                // Offsets of 0 to 15 bytes, counts of 0 to 16 blocks.
                const size_t offset = random() % 16;
                const size_t count = random() % 17;
                // The starting block is drawn from 0 to 64 - count, so the run stays inside the 64
                // blocks. Count 16 picks among the first 49.
                const BYTE* blocks = input.data() + offset + 128 * (random() % (64 - count + 1));
                YCommon::CompressSha512BlocksPortable(expected, blocks, count);
                implementation.compress(actual, blocks, count);
            }
            // ASSERT ends the test at the first wrong run instead of reporting every run after it.
            ASSERT_EQ(0, memcmp(expected, actual, sizeof(expected)))
                << implementation.name << ", run " << run;
        }
    }
}

// Without an override the fastest implementation is in force: its digests of a large random
// message must be the portable code's.
TEST(Sha512Implementations, TheOneInForceByDefaultAgreesWithThePortableCode)
{
    std::mt19937_64 random(7);
    // 1 MiB of random bytes: the full length is a whole number of blocks, and both shorter lengths
    // end 127 bytes past a 128-byte block edge.
    std::vector<BYTE> input(1 << 20);
    for (BYTE& byte : input)
        byte = static_cast<BYTE>(random());
    for (const size_t length : {input.size(), input.size() - 129, size_t{255}})
    {
        // The digest under the default is taken before the override exists. The override ends with
        // each pass, so the next pass again starts from the default.
        const std::string inForce = DigestOf(SHA512, input.data(), static_cast<int>(length));
        const YCommon::CSha512ImplementationOverride portable(YCommon::CompressSha512BlocksPortable);
        EXPECT_EQ(DigestOf(SHA512, input.data(), static_cast<int>(length)), inForce) << length << " bytes";
    }
}

TEST(ComputeDigest, RefusesWhatItCannotHash)
{
    const BYTE bytes[4] = {1, 2, 3, 4};
    const struct
    {
        const char* what;
        int algorithm;
        int bits;
        int source;
        const BYTE* data;
        int length;
    } cases[] = {
        {"algorithm 0", 0, 0, YCommon::DIGEST_SOURCE_BUFFER, bytes, 4},
        {"algorithm 4", 4, 512, YCommon::DIGEST_SOURCE_BUFFER, bytes, 4},
        {"SHA-2 of 224 bits", YCommon::DIGEST_ALGORITHM_SHA2, 224, YCommon::DIGEST_SOURCE_BUFFER, bytes, 4},
        {"SHA-2 without bits", YCommon::DIGEST_ALGORITHM_SHA2, 0, YCommon::DIGEST_SOURCE_BUFFER, bytes, 4},
        {"source 0", YCommon::DIGEST_ALGORITHM_MD5, 0, 0, bytes, 4},
        {"source 3", YCommon::DIGEST_ALGORITHM_MD5, 0, 3, bytes, 4},
        {"negative length", YCommon::DIGEST_ALGORITHM_MD5, 0, YCommon::DIGEST_SOURCE_BUFFER, bytes, -1},
        {"null data with a length", YCommon::DIGEST_ALGORITHM_MD5, 0, YCommon::DIGEST_SOURCE_BUFFER, nullptr,
         4},
        {"file without a path", YCommon::DIGEST_ALGORITHM_MD5, 0, YCommon::DIGEST_SOURCE_FILE, nullptr, 0},
    };
    for (const auto& c : cases)
    {
        YCommon::DigestRequest request;
        request.algorithm = c.algorithm;
        request.bits = c.bits;
        request.source = c.source;
        request.data = c.data;
        request.length = c.length;
        // Each bad field on its own makes ComputeDigest return empty text instead of a digest.
        EXPECT_TRUE(YCommon::ComputeDigest(request).IsEmpty()) << c.what;
    }

    // Nothing to hash is still a digest: that of the empty input.
    EXPECT_STREQ(YCommon::GetMD5OfBuffer(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(BytesToHex, EightBytesInMemoryOrderUpperCase)
{
    const BYTE bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Eight bytes become two upper-case digits each, in the order they sit in memory.
    EXPECT_STREQ(YCommon::BytesToHex(bytes), "0123456789ABCDEF");

    // A 64-bit value in memory order: least significant byte first on this platform.
    const unsigned long long value = 0x01D9A5B3C4E5F607ULL;
    EXPECT_STREQ(YCommon::BytesToHex(reinterpret_cast<const BYTE*>(&value)), "07F6E5C4B3A5D901");
}

TEST(GetSHA512OfFile, EmptyFileMissingFileAndFolder)
{
    const ScratchFolder scratch;
    // An empty vector writes a zero-length file.
    WriteBytes(scratch / L"empty.bin", {});

    const CString digest = YCommon::GetSHA512OfFile((scratch / L"empty.bin").c_str());
    // 128 hexadecimal digits for the 64-byte SHA-512, in the same lower case as the constant.
    EXPECT_EQ(digest.GetLength(), 128);
    EXPECT_EQ(Narrow(digest), SHA512_OF_NOTHING);

    // A missing file, a folder and an empty path each give empty text.
    EXPECT_TRUE(YCommon::GetSHA512OfFile((scratch / L"missing.bin").c_str()).IsEmpty());
    EXPECT_TRUE(YCommon::GetSHA512OfFile(scratch.Path().c_str()).IsEmpty());
    EXPECT_TRUE(YCommon::GetSHA512OfFile(CString()).IsEmpty());
}

// Sizes around the size of one read, so that the last read is full, short by one, or empty.
TEST(GetSHA512OfFile, StreamsFilesOfAnySizeLikeTheBufferDigest)
{
    const ScratchFolder scratch;
    const std::vector<BYTE> bytes = Pattern(3 * 1024 * 1024 + 1);
    // These sit one below, on and one above 128 KiB, 256 KiB and 1 MiB, up to 3 MiB + 1.
    const size_t sizes[] = {
        1, 131071, 131072, 131073, 262143, 262144, 262145, 1048575, 1048576, 1048577, 3 * 1024 * 1024 + 1};
    for (size_t size : sizes)
    {
        const std::vector<BYTE> content(bytes.begin(), bytes.begin() + size);
        WriteBytes(scratch / L"data.bin", content);
        const std::string expected = DigestOf(SHA512, content.data(), static_cast<int>(size));
        EXPECT_EQ(Narrow(YCommon::GetSHA512OfFile((scratch / L"data.bin").c_str())), expected)
            << size << " bytes";
        for (const Algorithm& algorithm : ALL_ALGORITHMS)
        {
            // Every algorithm read from the file must equal its digest of the same bytes held in
            // memory.
            EXPECT_EQ(DigestOfFile(algorithm, (scratch / L"data.bin").c_str()),
                      DigestOf(algorithm, content.data(), static_cast<int>(size)))
                << algorithm.name << ", " << size << " bytes";
        }
    }
}

// A download that another process still holds open for writing is read all the same; a file
// that its owner locked against readers gives no digest.
TEST(GetSHA512OfFile, SharingWithOtherHandles)
{
    const ScratchFolder scratch;
    const CString path = (scratch / L"held.bin").c_str();
    WriteBytes(path.GetString(), Pattern(1000));
    const std::string expected = DigestOf(SHA512, Pattern(1000).data(), 1000);

    {
        // A handle with write access is already open, so the digest call can open the file only if
        // it allows write sharing.
        YCommon::CScopedFileHandle writer(::CreateFileW(path, GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(writer) << ::GetLastError();
        EXPECT_EQ(Narrow(YCommon::GetSHA512OfFile(path)), expected);
    }
    {
        // With a share mode of 0 no other open succeeds, so the call must give empty text rather
        // than a digest.
        YCommon::CScopedFileHandle exclusive(::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(exclusive) << ::GetLastError();
        EXPECT_TRUE(YCommon::GetSHA512OfFile(path).IsEmpty());
    }
}

// A read that fails after some bytes arrived must not yield the digest of those bytes. A named
// pipe whose server forcibly disconnects gives a real read failure part-way through the stream.
TEST(GetSHA512OfFile, AReadFailurePartWayGivesNoDigest)
{
    CString name;
    // The process id keeps the pipe name apart from other test processes running at the same time.
    name.Format(L"\\\\.\\pipe\\yau_digest_%lu", ::GetCurrentProcessId());
    // One instance, outbound from the server, with 4096-byte buffers: the client side can only
    // read.
    YCommon::CScopedFileHandle server(::CreateNamedPipeW(
        name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server) << ::GetLastError();

    std::atomic<bool> consumed{false};
    std::thread feeder([&server, &consumed] {
        // ERROR_PIPE_CONNECTED means the client opened the pipe before ConnectNamedPipe ran, which
        // still counts as connected.
        if (!::ConnectNamedPipe(server.Get(), nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        // More than the pipe's buffer: the write completes only once the reader has taken most of it.
        const std::vector<char> chunk(64 * 1024, 'x');
        DWORD written = 0;
        // True only when all 64 KiB were written, which needs a reader that took the data.
        consumed =
            ::WriteFile(server.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) &&
            written == chunk.size();
        ::Sleep(100); // let the reader take the rest and block in its next read
        ::DisconnectNamedPipe(server.Get());
    });

    // Opens the pipe by name as a file and reads until the forced disconnect makes a read fail.
    const CString digest = YCommon::GetSHA512OfFile(name);
    // Should the digest call not have connected at all, a client of our own releases the feeder.
    YCommon::CScopedFileHandle unblock(
        ::CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Joining before the checks keeps server alive while the feeder still uses it.
    feeder.join();
    EXPECT_TRUE(consumed) << "the digest call did not read from the pipe";
    // Passes only if the bytes read before the failure are thrown away rather than hashed.
    EXPECT_TRUE(digest.IsEmpty()) << Narrow(digest);
}

// Past 4 GiB a 32-bit size or counter wraps. A sparse file makes the size cheap to create;
// reading and hashing it still takes several seconds.
TEST(GetSHA512OfFile, FileLargerThanFourGiB)
{
    const ScratchFolder scratch;
    const CString path = (scratch / L"large.bin").c_str();
    {
        YCommon::CScopedFileHandle file(::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file) << ::GetLastError();
        DWORD returned = 0;
        // Without sparse support the whole size would be allocated on disk, so the test is skipped
        // instead.
        if (!::DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr))
            GTEST_SKIP() << "no sparse files here (error " << ::GetLastError()
                         << "); a 4 GiB file would be written out";
        LARGE_INTEGER size;
        // 2^32 + 3 bytes: a 32-bit size or count would wrap to 3.
        size.QuadPart = (1LL << 32) + 3;
        ASSERT_TRUE(::SetFilePointerEx(file.Get(), size, nullptr, FILE_BEGIN));
        // Extending the file leaves the new range unwritten; in a sparse file it reads back as
        // zeros without taking disk space.
        ASSERT_TRUE(::SetEndOfFile(file.Get())) << ::GetLastError();
    }
    // SHA-512 of 2^32 + 3 zero bytes.
    EXPECT_EQ(Narrow(YCommon::GetSHA512OfFile(path)),
              "c70898d877cc90bf09f45a1fef9ed3edffbbb7135e83fdd02f346730d09b940d"
              "7aa0c4f0cb89c8a72201aa97622a3cf975d67d6dbd4ba52e80a671fb18bf189d");
}

} // namespace

namespace
{

// One buffer for many files, as the update check uses it: each digest is that of its own file
// whatever the buffer held before (sizes fall and rise again around the size of one read).
TEST(GetSHA512OfFileThrough, ReusedBufferGivesEachFileItsOwnDigest)
{
    const ScratchFolder scratch;
    const std::vector<BYTE> bytes = Pattern(3 * 1024 * 1024 + 1);
    const size_t sizes[] = {3 * 1024 * 1024 + 1, 1048577, 1048576, 5, 0, 131073, 1048575, 1, 3 * 1024 * 1024};
    // Starts empty, and the same vector goes to every call, so each file sees whatever the
    // previous one left in it.
    std::vector<BYTE> buffer;
    for (size_t size : sizes)
    {
        // Content starts 7 bytes into the pattern and is clipped to what is left, so both 3 MiB
        // sizes hash 3 MiB - 6 bytes.
        const std::vector<BYTE> content(bytes.begin() + 7, bytes.begin() + 7 + std::min(size, bytes.size() - 7));
        WriteBytes(scratch / L"data.bin", content);
        EXPECT_EQ(Narrow(YCommon::GetSHA512OfFileThrough((scratch / L"data.bin").c_str(), buffer)),
                  DigestOf(SHA512, content.data(), static_cast<int>(content.size())))
            << content.size() << " bytes";
        // Checked after every file: even the 3 MiB files must not grow the buffer to the whole
        // file.
        EXPECT_LE(buffer.size(), 1024u * 1024u + 4096u) << "the buffer grows only to one read";
    }

    // Each failure gives empty text, though a buffer is passed all the same.
    EXPECT_TRUE(YCommon::GetSHA512OfFileThrough((scratch / L"missing.bin").c_str(), buffer).IsEmpty());
    EXPECT_TRUE(YCommon::GetSHA512OfFileThrough(scratch.Path().c_str(), buffer).IsEmpty());
    EXPECT_TRUE(YCommon::GetSHA512OfFileThrough(CString(), buffer).IsEmpty());
}

} // namespace
