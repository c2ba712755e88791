/*
 * Checks MD5 and SHA-256 against known digests, then checks that neither the way a message is cut
 * into updates nor earlier use of the object changes the result. Most digests pass through one
 * template helper that runs init, update and digest in that order and turns the bytes into hex
 * with a converter of its own. The library's hex functions are tested separately at the end, so a
 * mistake in them cannot hide one in the hashes. Reading hex back is tested for what it stores
 * before it fails as well as for its verdict.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "digest/hex.h"
#include "digest/md5.h"
#include "digest/sha256.h"

namespace tamblor {
namespace {

// Expected digests below come from md5sum and sha256sum.

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Bytes (i * 37 + 11) mod 256: every value, the high ones included.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // As 37 is odd, the sequence 11, 48, 85 and so on repeats only after 256 bytes, so a message
    // of up to 200 bytes holds no value twice. A byte that is lost, doubled or swapped therefore
    // changes the message.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
}

template <std::size_t N>
std::string hexOf(const std::array<std::uint8_t, N>& digest) {
    std::string text;
    for (std::uint8_t b : digest) {
        // Two digits and the terminator; %02x keeps the leading zero, so 0x0b becomes "0b" and the
        // text is always 2 * N characters long.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Feeds `message` in the given pieces (the rest, if any, in one last piece).
template <class Hash, std::size_t N>
std::string digestInPieces(const std::vector<std::uint8_t>& message, const std::vector<std::size_t>& pieces) {
    // Hash can be any type with init, update and digest. N cannot be deduced from the arguments,
    // so callers name both.
    Hash hash;
    hash.init();
    std::size_t at = 0;
    // The pieces may add up to at most the message size; beyond that the pointer would leave the
    // buffer and the subtraction below would wrap round to a huge length.
    for (std::size_t piece : pieces) {
        hash.update(message.data() + at, piece);
        at += piece;
    }
    // Runs even when nothing is left, so each message also ends with an update that may be empty.
    // For an empty message the pointer itself may be null, with length 0.
    hash.update(message.data() + at, message.size() - at);
    std::array<std::uint8_t, N> digest;
    hash.digest(digest);
    return hexOf(digest);
}

std::string md5Of(const std::vector<std::uint8_t>& message, const std::vector<std::size_t>& pieces = {}) {
    return digestInPieces<Md5, kMd5Size>(message, pieces);
}

std::string sha256Of(const std::vector<std::uint8_t>& message, const std::vector<std::size_t>& pieces = {}) {
    return digestInPieces<Sha256, kSha256Size>(message, pieces);
}

// One message with the digest expected from each of the two algorithms, in lowercase hex as hexOf
// writes it.
struct Vector {
    const char* name;
    std::vector<std::uint8_t> message;
    const char* md5;
    const char* sha256;
};

TEST(Digest, KnownAnswers) {
    // Both algorithms pad with one marker byte and an 8-byte length to a multiple of 64. So 55 + 1
    // + 8 fills one block exactly, while 56 + 1 + 8 is 65 and spills into a second.
    const std::vector<Vector> vectors = {
        {"empty",
         {},
         "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"a", bytesOf("a"), "0cc175b9c0f1b6a831c399e269772661",
         "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
        {"abc", bytesOf("abc"), "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"message digest", bytesOf("message digest"), "f96b697d7cb7938d525a2f31aaf161d0",
         "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
        {"alphabet", bytesOf("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b",
         "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73"},
        {"alphanumeric", bytesOf("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
         "d174ab98d277d9f5a5611c2c9f419d9f", "db4bfcbd4da0cd85a60c3c37d3fbd8805c77f15fc6b1fdfe614ee0a7c8fdb4c0"},
        {"eight times 1234567890",
         bytesOf("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
         "57edf4a22be3c955ac49da2e2107b67a", "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
        {"sentence without full stop", bytesOf("The quick brown fox jumps over the lazy dog"),
         "9e107d9d372bb6826bd81d3542a419d6", "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        {"sentence", bytesOf("The quick brown fox jumps over the lazy dog."), "e4d909c290d0fb1ca068ffaddf22cbd0",
         "ef537f25c895bfa782526529a9b63d97aa631564d5d789c2b765448c8635fb6c"},
        {"56 bytes, FIPS", bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "8215ef0796a20bcaaae116d3876c664a", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Around the block edges: the length fits behind 55 bytes, 56 need a
        // padding-only block, 64 fill a block during update.
        {"55 bytes", pattern(55), "d872aa0473a24da995ce4ac518ade767",
         "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384"},
        {"56 bytes", pattern(56), "e23567645846677c205de80f9779081b",
         "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674"},
        {"63 bytes", pattern(63), "4775b66278a8fc132ff80923378216cd",
         "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1"},
        {"64 bytes", pattern(64), "71e123b70c7aa64826fcfe472694cd1c",
         "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e"},
        {"65 bytes", pattern(65), "5949948f26e35203661075214faa3966",
         "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954"},
        {"200 bytes", pattern(200), "f9914cd8b67085ceb02d1eba3ff2dc0c",
         "5e48d64839a8bff5e2471507af6a49f9990817df437857f4a2007df41266e1b5"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(md5Of(v.message), v.md5);
        EXPECT_EQ(sha256Of(v.message), v.sha256);
    }
}

TEST(Digest, MillionTimesA) {
    const std::vector<std::uint8_t> message(1000000, 'a');
    // 999 * 1001 is 999999, which leaves one byte for the last update. Each piece moves the
    // position within a block by 1001 mod 64 = 41, an odd step, so the pieces start at all 64
    // offsets in turn.
    const std::vector<std::size_t> pieces(999, 1001);  // pieces that never line up with the blocks
    EXPECT_EQ(md5Of(message, pieces), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(sha256Of(message, pieces), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Digest, PiecesOfAnySizeGiveTheSameDigest) {
    const std::vector<std::uint8_t> message = pattern(200);
    // Empty pieces stand first, in the middle and last; others stop just short of a block edge, on
    // it or just past it. The list from 3 to 37 adds up to 195, so the helper's closing update
    // supplies the remaining 5 bytes.
    const std::vector<std::vector<std::size_t>> splits = {
        {0, 0, 200, 0},
        {1, 63, 0, 64, 72},
        {63, 2, 63, 72},
        {64, 64, 64, 8},
        {65, 135},
        {55, 1, 144},
        {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37},
        std::vector<std::size_t>(200, 1),
    };
    // The reference is the message in one piece, whose digests the 200-byte entry of KnownAnswers
    // checks against outside values.
    const std::string md5 = md5Of(message);
    const std::string sha256 = sha256Of(message);
    for (std::size_t i = 0; i < splits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(md5Of(message, splits[i]), md5);
        EXPECT_EQ(sha256Of(message, splits[i]), sha256);
    }
}

TEST(Digest, InitStartsAnewAfterADigest) {
    Md5 md5;
    Sha256 sha;
    md5.init();
    sha.init();
    // Leaves a partly filled block and a length count behind. If init failed to clear either, or
    // the chaining state, the digests of "abc" below would come out wrong.
    md5.update("junk", 4);
    sha.update("junk", 4);
    std::array<std::uint8_t, kMd5Size> m;
    std::array<std::uint8_t, kSha256Size> s;
    md5.digest(m);
    sha.digest(s);
    md5.init();
    sha.init();
    md5.update("abc", 3);
    sha.update("abc", 3);
    md5.digest(m);
    sha.digest(s);
    EXPECT_EQ(hexOf(m), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hexOf(s), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, SelfTestsPassFreshAndFailOnAnotherMessage) {
    Md5 md5;
    md5.init();
    EXPECT_TRUE(md5.selfTest());
    // The self-test hashes on top of whatever state it finds and does not call init itself, which
    // is why the extra "x" below makes it fail. A caller has to init first, and again before
    // reusing the object.
    md5.init();
    md5.update("x", 1);
    EXPECT_FALSE(md5.selfTest());

    Sha256 sha;
    sha.init();
    EXPECT_TRUE(sha.selfTest());
    sha.init();
    sha.update("x", 1);
    EXPECT_FALSE(sha.selfTest());
}

TEST(DigestHex, LowercaseWithoutSeparators) {
    Md5 md5;
    md5.init();
    // Digest of a message with no update call at all; it must equal that of the empty message.
    std::array<std::uint8_t, kMd5Size> empty;
    md5.digest(empty);
    std::array<char, kMd5HexSize> text;
    EXPECT_STREQ(md5Hex(empty, text), "d41d8cd98f00b204e9800998ecf8427e");

    // Values below 0x10 need their leading zero, those from 0x80 up would show a sign extension,
    // and the zero bytes must not end the text early.
    const std::array<std::uint8_t, kMd5Size> edges = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xab, 0xcd, 0xef,
                                                      0x10, 0x09, 0xa0, 0xfe, 0x00, 0x00, 0x00, 0xff};
    EXPECT_STREQ(md5Hex(edges, text), "00017f80ffabcdef1009a0fe000000ff");

    Sha256 sha;
    sha.init();
    sha.update("abc", 3);
    std::array<std::uint8_t, kSha256Size> digest;
    sha.digest(digest);
    std::array<char, kSha256HexSize> long_text;
    EXPECT_STREQ(sha256Hex(digest, long_text), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestHex, Md5FromHex) {
    // Bytes of the MD5 that the accepted cases spell out. None of them is 0xaa, the filler used
    // below, so a stored byte can be told from an untouched one.
    const std::array<std::uint8_t, kMd5Size> sentence = {0xe4, 0xd9, 0x09, 0xc2, 0x90, 0xd0, 0xfb, 0x1c,
                                                         0xa0, 0x68, 0xff, 0xad, 0xdf, 0x22, 0xcb, 0xd0};
    struct Case {
        const char* name;
        std::string_view text;
        bool ok;
        std::size_t written;  // leading bytes stored before the verdict
    };
    using namespace std::string_view_literals;
    // Pairs count from 0: in "space in pair 5" the ten digits before the space give bytes 0 to 4,
    // so 5 are written. The sv suffix keeps the text behind the zero byte; a plain literal would
    // end there and test only a short input. With 31 characters, 15 pairs are complete and the
    // last lacks a digit.
    const Case cases[] = {
        {"lowercase", "e4d909c290d0fb1ca068ffaddf22cbd0", true, 16},
        {"uppercase", "E4D909C290D0FB1CA068FFADDF22CBD0", true, 16},
        {"mixed, text behind ignored", "e4D909c290D0fb1cA068FFaddf22CBd0 junk", true, 16},
        {"g first", "g4d909c290d0fb1ca068ffaddf22cbd0", false, 0},
        {"space in pair 5", "e4d909c290 0fb1ca068ffaddf22cbd0", false, 5},
        {"byte above 127 in the last pair", "e4d909c290d0fb1ca068ffaddf22cb\xc3\xa4", false, 15},
        {"zero byte in pair 10", "e4d909c290d0fb1ca068\0fnaddf22cbd0"sv, false, 10},
        {"too short", "e4d909c290d0fb1ca068ffaddf22cbd0"sv.substr(0, 31), false, 15},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, kMd5Size> out;
        out.fill(0xaa);
        EXPECT_EQ(md5FromHex(out, c.text), c.ok);
        for (std::size_t i = 0; i < kMd5Size; ++i) {
            // On failure the output keeps the pairs decoded so far and the rest stays as it was,
            // so callers must not use it without checking the result.
            EXPECT_EQ(out[i], i < c.written ? sentence[i] : 0xaa) << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace tamblor
