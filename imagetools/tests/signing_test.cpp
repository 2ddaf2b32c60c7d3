// Image signatures, key files, keyforge and imgsign.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "imagetools/filesystem.h"
#include "imagetools/fwimage.h"
#include "imagetools/psimage.h"
#include "imagetools/signature.h"
#include "imagetools/signingkey.h"
#include "imagetools/slottable.h"
#include "keyforge.h"
#include "testsupport/fixture.h"
#include "testsupport/process.h"
#include "tooltest.h"

using imagetools::SigningKey;
using namespace tooltest;

namespace {

// Tests for the signing side of the image tools: the digest that signatures are made from, the key
// files that keyforge writes and ReadKeyFile reads, ApplySigningKey, and the imgsign and keyforge
// command lines on applications, file systems, stacks and PS files. The digest runs MD5 transforms
// over 32-word blocks handed to several lanes in turn, and leaves words 17 to 31 of each block
// out. The Signing fixture makes one key pair per suite in a static TempDir, created in
// SetUpTestSuite and deleted in TearDownTestSuite, so every TEST_F reads the same key files. Most
// signing checks raise a stored signature to the public exponent with opened and compare the
// result to digestOf, the digest of the words the image feeds. hexNumber prints numbers for an
// outside Python check.
std::string hexNumber(const Word* words, std::size_t count) {
    std::string text;
    char piece[8];
    // Runs k from count-1 down to 0 without unsigned wrap, so the most significant word (the last
    // one) comes first and a count of 0 gives an empty string; words {0x0001, 0x00ab} give
    // "00ab0001".
    for (std::size_t k = count; k-- > 0;) {
        // Each word prints as at least four zero-padded hex digits; piece has room for those and
        // the terminator.
        std::snprintf(piece, sizeof piece, "%04x", unsigned(words[k]));
        text += piece;
    }
    return text;
}

// Feeds like a signature but keeps the digest number instead of applying a key.
class DigestCapture : public imagetools::BlockProcess {
public:
    // The base gathers words in blocks of the size given here; process receives each full 64-word
    // block, and whatever is left stays pending until finish.
    DigestCapture() : BlockProcess(64) {}
    void process(const Word* block) override { digest.update(block, 64); }
    // Flushes the pending partial block and finalizes the digest. It returns false and leaves the
    // output vector alone: no key is applied and no signature is made.
    bool finish(imagetools::WordVector&) override {
        if (pending() > 0)
            digest.update(block().data(), pending());
        digest.finalize();
        return false;
    }
    // The rewound path has nothing to do, because only the digest is wanted.
    void finishRewound(std::uint32_t, imagetools::WordVector&) override {}
    // Public so that digestOf can turn it into a number after finish.
    imagetools::SignatureDigest digest;
};

// One key pair for the whole suite: generating it takes a moment.
class Signing : public ::testing::Test {
protected:
    // keyforge writes k.private.key and k.public.key into this directory, the files that
    // privateKey and publicKey name. The 28 characters checked are the length of the final success
    // line.
    static void SetUpTestSuite() {
        keys_ = new TempDir;
        const auto r = runTool("keyforge", {"-o", (*keys_ / "k").string(), "-i", "Test key"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        ASSERT_EQ(r.out.substr(r.out.size() - 28), "Key generated successfully.\n");
    }
    // Runs once after the suite's last test. keys_ is set back to null so that a later setup
    // starts from nothing.
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    static std::string privateKey() { return (*keys_ / "k.private.key").string(); }
    static std::string publicKey() { return (*keys_ / "k.public.key").string(); }
    // Uses EXPECT rather than ASSERT so that a failed read is logged with the file name, and the
    // key is returned as the read left it.
    static SigningKey readKey(const std::string& file) {
        SigningKey key;
        std::string description;
        EXPECT_TRUE(imagetools::ReadKeyFile(file, key, description)) << file;
        return key;
    }

    // The digest number of the words an image feeds to a signature.
    static std::array<Word, 64> digestOf(imagetools::Signable& image) {
        // process pushes the image's words through capture. finish must run before DigestNumber,
        // or a trailing partial block would be missing from the digest.
        DigestCapture capture;
        image.process(capture);
        imagetools::WordVector none;
        capture.finish(none);
        return imagetools::DigestNumber(capture.digest);
    }
    // A signature as an image holds it (most significant word first) raised
    // to the public exponent: the digest it was made from.
    static std::array<Word, 64> opened(const std::function<Word(std::size_t)>& signatureWord) {
        // signatureWord(k) gives the words in stored order, most significant first, and they are
        // reversed so that number[0] is the least significant word: k = 0 lands in number[63]. The
        // public key is read again on each call, and ModularExponent works in place.
        std::array<Word, 64> number{};
        for (std::size_t k = 0; k < 64; ++k)
            number[63 - k] = signatureWord(k);
        imagetools::ModularExponent(number, readKey(publicKey()));
        return number;
    }

    static TempDir* keys_;
};
// Out-of-class definition of the static member, null until the suite's setup.
TempDir* Signing::keys_ = nullptr;

TEST(SignatureDigest, TransformIsMd5WithOverlappingMessageWords) {
    // MD5 of the empty message is one transform of the block 0x80, 0, 0, ...
    imagetools::Md5Lane lane{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    // 32 words are one 512-bit block. The first word holds the padding marker and the rest are
    // zero, as the comment above says.
    Word block[32] = {0x0080};
    imagetools::Md5Transform(lane, block);
    EXPECT_EQ(lane, (imagetools::Md5Lane{0xd98c1dd4u, 0x04b2008fu, 0x980980e9u, 0x7e42f8ecu}));

    // An image of no words: lane 0 after the padding block, top bit cleared.
    imagetools::SignatureDigest empty;
    empty.finalize();
    // Differs from the plain transform above only in the top bit of lane 0's first word.
    EXPECT_EQ(empty.lanes()[0], (imagetools::Md5Lane{0x598c1dd4u, 0x04b2008fu, 0x980980e9u, 0x7e42f8ecu}));
    // Only one block was fed, so lane 1 keeps its starting value.
    EXPECT_EQ(empty.lanes()[1][0], 0x67452301u);
    // One block of 32 words at 16 bits each: 512 bits.
    EXPECT_EQ(empty.bitCount(), 512u);
}

TEST(SignatureDigest, LanesTakeBlocksInTurnAndWords17To31AreNotDigested) {
    auto digestOf = [](const std::vector<Word>& words) {
        imagetools::SignatureDigest d;
        d.update(words.data(), words.size());
        d.finalize();
        return imagetools::DigestNumber(d);
    };
    // 293 words: nine full 32-word blocks and five over, so the tail needs padding.
    std::vector<Word> words(32 * 9 + 5);
    // k * 7919 is cut down to a Word, which gives varied values.
    for (std::size_t k = 0; k < words.size(); ++k)
        words[k] = Word(k * 7919);
    const auto base = digestOf(words);
    // Words 17, 24 and 31 of block 0, and word 20 of block 8 (index 276), are not digested, so
    // changing them leaves the number the same.
    for (std::size_t at : {17u, 24u, 31u, 32u * 8 + 20}) {
        auto changed = words;
        changed[at] ^= 0x5555;
        EXPECT_EQ(digestOf(changed), base) << at;
    }
    // Word 0, word 16 (the last digested word of a block) and word 16 of block 8 (index 272) are
    // all digested.
    for (std::size_t at : {0u, 16u, 32u * 8 + 16}) {
        auto changed = words;
        changed[at] ^= 0x5555;
        EXPECT_NE(digestOf(changed), base) << at;
    }
    // Fed in pieces or at once, the digest is the same.
    imagetools::SignatureDigest pieces;
    // 293 words go in as 22 pieces of 13 and one of 7, which min picks. The pieces do not line up
    // with block edges, so the digest has to buffer across update calls.
    for (std::size_t k = 0; k < words.size(); k += 13)
        pieces.update(words.data() + k, std::min<std::size_t>(13, words.size() - k));
    pieces.finalize();
    EXPECT_EQ(imagetools::DigestNumber(pieces), base);
}

TEST(SignatureDigest, PaddingAndCountFollowTheWordsFed) {
    std::vector<Word> words(32 * 9);
    for (std::size_t k = 0; k < words.size(); ++k)
        words[k] = Word(k * 40503 + 17);
    const imagetools::Md5Lane initial{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

    // Nine blocks: the ninth goes back to lane 0, after the first.
    imagetools::SignatureDigest nine;
    nine.update(words.data(), words.size());
    // Block k goes to the lanes in turn: lane 0 takes blocks 0 and 8, lane 1 takes block 1. No
    // finalize is needed, because full blocks are transformed as update receives them.
    imagetools::Md5Lane lane0 = initial, lane1 = initial;
    imagetools::Md5Transform(lane0, words.data());
    imagetools::Md5Transform(lane0, words.data() + 32 * 8);
    imagetools::Md5Transform(lane1, words.data() + 32);
    EXPECT_EQ(nine.lanes()[0], lane0);
    EXPECT_EQ(nine.lanes()[1], lane1);

    // 28 words (28 mod 32): 32 padding words, one more transform in the next
    // lane; the count written is 16 x (28 + 32) = 960, 448 modulo 512.
    imagetools::SignatureDigest short_;
    short_.update(words.data(), 28);
    short_.finalize();
    EXPECT_EQ(short_.bitCount() - 64, 960u);
    EXPECT_NE(short_.lanes()[0], initial);
    EXPECT_NE(short_.lanes()[1], initial);
    // The padding made exactly two blocks, so the third lane is untouched.
    EXPECT_EQ(short_.lanes()[2], initial);
    // 27 words need only 1 padding word: a single transform.
    imagetools::SignatureDigest shorter;
    shorter.update(words.data(), 27);
    shorter.finalize();
    // 27 words padded to 28 leave room for the 4 count words in the same block: 16 x 28 = 448
    // bits, written once bitCount's 512 is reduced by 64.
    EXPECT_EQ(shorter.bitCount() - 64, 16u * 28);
    EXPECT_EQ(shorter.lanes()[1], initial);
}

// An application of 300 words from 0x8001.  The addresses after the first
// are decimal text read as hex: still strictly rising.
std::string testApplication() {
    // Every address after the first is a 5-digit decimal text read as hex, 32770 to 33068. Since
    // all the strings have the same length they rise as hex too, and all of them lie above 0x8001.
    // Each value is at most four digits.
    std::string app = "@8001 4249\n";
    for (unsigned k = 1; k < 300; ++k)
        app += "@" + std::to_string(0x8001 + k) + " " + std::to_string(k * 31 % 9973) + "\n";
    return app;
}

TEST_F(Signing, SignatureIsCheckedByPythonPow) {
    TempDir dir;
    writeFile(dir / "in.app", testApplication());
    WordImageFile unsigned_;
    // read returns the base address, or a negative value if it fails.
    ASSERT_GE(unsigned_.read(dir / "in.app", -1, WordImageFile::kNoHighBound), 0);

    const auto r = runTool("imgsign", {"-a", "in.app", "-ka", privateKey(), "-o", "out"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    WordImageFile signed_;
    // The signed file keeps the application's base address of 0x8001.
    ASSERT_EQ(signed_.read(dir / "out.app", -1, WordImageFile::kNoHighBound), 0x8001);
    // The signature is appended as 64 words after the unchanged application words.
    ASSERT_EQ(signed_.size(), unsigned_.size() + 64);
    for (std::uint32_t k = 0; k < unsigned_.size(); ++k)
        ASSERT_EQ(signed_.word(k), unsigned_.word(k)) << k;

    // The signature number, most significant word first in the image.
    std::vector<Word> signature(64);
    // Stored most significant first, so it is reversed into least-significant-first order as
    // opened does.
    for (std::size_t k = 0; k < 64; ++k)
        signature[63 - k] = signed_.word(unsigned_.size() + std::uint32_t(k));
    imagetools::SignatureDigest digest;
    // For an application the digest covers every word as read, and nothing is added before it.
    digest.update(unsigned_.words().data().data(), unsigned_.size());
    digest.finalize();
    const auto x = imagetools::DigestNumber(digest);

    const SigningKey key = readKey(privateKey());
    // The arguments arrive in the order s, x, n, d, r2, r, np as hex. The script checks that both
    // numbers are below n, the Montgomery constants for R = 2^1024 (64 16-bit words), n' x n = -1
    // modulo 2^16, s = x^d mod n, and that cubing s gives back x. A failed assert exits nonzero
    // with its message on stderr.
    const std::string script =
        "import sys\n"
        "s, x, n, d, r2, r, np = (int(a, 16) for a in sys.argv[1:])\n"
        "assert x < n and s < n\n"
        "assert r2 == pow(2, 2048, n) and r == 2**1024 - n, 'Montgomery constants'\n"
        "assert (np * n) % 65536 == 65535, 'n prime'\n"
        "assert pow(x, d, n) == s, 'not x^d'\n"
        "assert pow(s, 3, n) == x, 'does not verify with exponent 3'\n"
        "print('ok')\n";
    // hexNumber prints the most significant word first, the order Python's int(a, 16) expects. n'
    // is a single word.
    const auto py = runProcess(
        "/usr/bin/python3",
        {"-c", script, hexNumber(signature.data(), 64), hexNumber(x.data(), 64),
         hexNumber(key.words.data() + SigningKey::kModulus, 64),
         hexNumber(key.words.data() + SigningKey::kExponent, 64),
         hexNumber(key.words.data() + SigningKey::kRSquared, 64), hexNumber(key.words.data() + SigningKey::kR, 64),
         hexNumber(key.words.data() + SigningKey::kNPrime, 1)});
    EXPECT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(py.out, "ok\n");
}

// A disk that does not take the signed file (here a file-size limit, which
// fails the write as a full disk does) is named, with the system's reason.
TEST_F(Signing, AFileThatCannotBeWrittenIsNamedWithTheReason) {
    TempDir dir;
    writeFile(dir / "in.app", testApplication());
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    // With sh -c, the argument after the script becomes $0, so exec runs imgsign with the rest of
    // the arguments. Ignoring SIGXFSZ turns a write past the one-block ulimit into a failed write
    // with the system's "File too large" reason, instead of killing the process.
    const auto r = runProcess("/bin/sh",
                              {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", stagedProgram("imgsign").string(),
                               "-a", "in.app", "-ka", privateKey(), "-o", "out"},
                              options);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot write "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("out.app: File too large.\n"), std::string::npos) << r.out;
    // A failed write leaves no partial output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.app"));
}

TEST_F(Signing, KeyFilesRoundTripAndHoldConsistentConstants) {
    const SigningKey privateHalf = readKey(privateKey());
    const SigningKey publicHalf = readKey(publicKey());
    // Words 0 to 63 hold the exponent, the only part in which the halves differ; everything after
    // it is shared.
    EXPECT_TRUE(std::equal(privateHalf.words.begin() + 64, privateHalf.words.end(), publicHalf.words.begin() + 64));
    // The public exponent 3 is stored as a 64-word number, least significant word first, with the
    // other 63 words zero.
    EXPECT_EQ(publicHalf.words[0], 3);
    EXPECT_TRUE(
        std::all_of(publicHalf.words.begin() + 1, publicHalf.words.begin() + 64, [](Word w) { return w == 0; }));
    EXPECT_TRUE(publicHalf.isPublicOnly());
    EXPECT_FALSE(privateHalf.isPublicOnly());
    EXPECT_EQ(privateHalf.words[SigningKey::kOne], 1);
    // The top bit of the modulus's most significant word is set, so the modulus fills all 1024
    // bits. The Python check of 2^1024 - n as R mod n relies on this.
    EXPECT_NE(privateHalf.words[SigningKey::kModulus + 63] & 0x8000, 0);
    // n' x N = -1 modulo 2^16.
    EXPECT_EQ(Word(privateHalf.words[SigningKey::kNPrime] * privateHalf.words[SigningKey::kModulus]), 0xFFFF);

    // Written and read again the key is the same, and so is its text.
    const std::string text = readFile(privateKey());
    // rfind with position 0 succeeds only at the start, so this is a starts-with test.
    EXPECT_EQ(text.rfind("Test key\n@ ", 0), 0u);
    // Regenerating the text from the key read back gives the file byte for byte.
    EXPECT_EQ(imagetools::KeyFileText(privateHalf, "Test key"), text);
    const std::string publicText = readFile(publicKey());
    EXPECT_EQ(publicText.substr(0, 11), "Test key\n@ ");
    EXPECT_NE(publicText.find("@ 3 0 0"), std::string::npos);

    struct stat info {};
    ASSERT_EQ(::stat(privateKey().c_str(), &info), 0);
    // The private key file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Signing, ExponentsZeroAndOneAndNumbersOfAnotherLength) {
    TempDir dir;
    SigningKey key = readKey(privateKey());
    std::vector<Word> x(64);
    // x[63] stays 0, so x stays below the modulus, whose top bit is set.
    for (std::size_t k = 0; k < 63; ++k)
        x[k] = Word(k * 4099 + 1);
    const imagetools::WordVector number(x.data(), x.data() + x.size());

    // Clearing all 64 exponent words turns the key into x^0, which gives 1. Setting word 0 to 1
    // then gives x^1 = x.
    std::fill(key.words.begin(), key.words.begin() + 64, Word(0));
    writeFile(dir / "zero.key", imagetools::KeyFileText(key, ""));
    key.words[0] = 1;
    // The description holds a newline. It comes back from the file with a trailing newline added,
    // as checked below.
    writeFile(dir / "one.key", imagetools::KeyFileText(key, "first\nsecond"));

    imagetools::WordVector result = number;
    std::string name;
    ASSERT_TRUE(imagetools::ApplySigningKey(dir / "zero.key", result, name));
    std::vector<Word> one(64, 0);
    one[0] = 1;
    EXPECT_EQ(result.data(), one);
    EXPECT_EQ(name, "");

    result = number;
    ASSERT_TRUE(imagetools::ApplySigningKey(dir / "one.key", result, name));
    EXPECT_EQ(result.data(), x);
    EXPECT_EQ(name, "first\nsecond\n");

    // A zero number stays zero under the private exponent.
    const std::vector<Word> zeros(64, 0);
    imagetools::WordVector zero(zeros.data(), zeros.data() + zeros.size());
    name.clear();
    // Zero raised to any positive exponent stays zero.
    ASSERT_TRUE(imagetools::ApplySigningKey(privateKey(), zero, name));
    EXPECT_EQ(zero.data(), zeros);

    // Only a number of exactly 64 words is accepted.
    imagetools::WordVector shortNumber(x.data(), x.data() + 63);
    name.clear();
    EXPECT_FALSE(imagetools::ApplySigningKey(privateKey(), shortNumber, name));
    name.clear();
    // An empty file name is refused as well.
    EXPECT_FALSE(imagetools::ApplySigningKey("", result, name));
}

TEST_F(Signing, DamagedKeyFilesAreRefused) {
    TempDir dir;
    const std::string good = readFile(publicKey());
    // body starts at the first '@', leaving out the description line.
    const std::string body = good.substr(good.find('@'));
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    std::string wide = body;
    // Replaces the exponent's leading number "3" with 10000; the reader is expected to refuse this
    // case.
    wide.replace(wide.find("@ 3"), 3, "@ 10000");
    // Keeps only the first line of the blocks, which is too short to read.
    std::string shortBlock = body.substr(0, body.find('\n')) + "\n";
    std::string noBlocks = "just a comment\n";
    // Extra numbers at the end of a block, and anything after block 3's one
    // number, are skipped up to the next "@".
    std::string extra = body;
    // Inserts " 1 2 3" before each newline. at + 8 steps past the six inserted characters and the
    // newline they pushed along, so each newline gets one insertion.
    for (std::size_t at = extra.find('\n'); at != std::string::npos; at = extra.find('\n', at + 8))
        extra.insert(at, " 1 2 3");
    const std::size_t last = body.rfind('@');
    // Drops everything from the last '@', so the file is one block short.
    const std::string fourBlocks = body.substr(0, last);
    const std::vector<Case> cases = {
        {"plain", body, true},
        {"comment", "one\ntwo\n" + body, true},
        {"wide", wide, false},
        {"short", shortBlock, false},
        {"none", noBlocks, false},
        {"empty", "", false},
        {"extra", extra, true},
        {"four blocks", fourBlocks, false},
        {"crlf", "note\r\n" + body, true},
    };
    for (const Case& c : cases) {
        writeFile(dir / c.name, c.text);
        SigningKey key;
        std::string description;
        EXPECT_EQ(imagetools::ReadKeyFile(dir / c.name, key, description), c.readable) << c.name;
    }
    SigningKey key;
    std::string description;
    // The description collects every comment line before the first '@', each ending in a newline.
    ASSERT_TRUE(imagetools::ReadKeyFile(dir / "comment", key, description));
    EXPECT_EQ(description, "one\ntwo\n");
    SigningKey withExtra;
    description.clear();
    ASSERT_TRUE(imagetools::ReadKeyFile(dir / "extra", withExtra, description));
    // The skipped extra numbers leave the key words the same as the plain file's.
    EXPECT_EQ(withExtra.words, key.words);
    std::string notEmpty = "x";
    // The description must come in empty; with "x" already in it, the read fails even on a good
    // file.
    EXPECT_FALSE(imagetools::ReadKeyFile(dir / "plain", key, notEmpty));

    // imgsign refuses a damaged key and leaves the input as it was.
    writeFile(dir / "in.app", "@8001 4249\n@8002 0001\n");
    // -v makes imgsign print its messages. The damaged key fails the application step, and the
    // input is left as it was.
    const auto r = runTool("imgsign", {"-v", "-a", "in.app", "-ka", "wide"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Error signing application file."), std::string::npos) << r.out;
    EXPECT_EQ(readFile(dir / "in.app"), "@8001 4249\n@8002 0001\n");
}

TEST_F(Signing, FileSystemIsWrappedSignedAndReplacedInPlace) {
    TempDir dir;
    WordImageFile plain;
    ASSERT_GE(plain.read(kImages / "demo.fs", -1, WordImageFile::kNoHighBound), 0);
    ASSERT_TRUE(plain.writeFile(dir / "fs.fs", 0x1000, 6));

    // -h without -o signs the file system in place.
    const auto r = runTool("imgsign", {"-h", "fs.fs", "-ka", privateKey()}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Signing succeeded (" + privateKey() + ").\n");
    imagetools::SignedFileSystemImage signed_;
    // The wrapper puts 70 words in front of the old words: words 0 to 3, the signature in 4 to 67
    // and the CRC in 68 to 69, so the base moves down by 70.
    ASSERT_EQ(signed_.read(dir / "fs.fs", -1, WordImageFile::kNoHighBound), 0x1000 - 70);
    ASSERT_TRUE(signed_.hasId());
    ASSERT_EQ(signed_.size(), plain.size() + 70);
    for (std::uint32_t k = 0; k < plain.size(); ++k)
        ASSERT_EQ(signed_.word(70 + k), plain.word(k)) << k;
    // Words 4-67 hold the signature, 68-69 the CRC.
    EXPECT_FALSE(std::all_of(signed_.words().data().begin() + 4, signed_.words().data().begin() + 68,
                             [](Word w) { return w == 0; }));
    // They verify with the public key against the digest of the words fed.
    EXPECT_EQ(opened([&](std::size_t k) { return signed_.word(4 + std::uint32_t(k)); }), digestOf(signed_));

    // Signed again it is not wrapped twice and stays where it was.
    const auto again = runTool("imgsign", {"-h", "fs.fs", "-ka", privateKey()}, dir.path());
    ASSERT_EQ(again.exitCode, 0) << again.out;
    imagetools::SignedFileSystemImage twice;
    EXPECT_EQ(twice.read(dir / "fs.fs", -1, WordImageFile::kNoHighBound), 0x1000 - 70);
    EXPECT_EQ(twice.words(), signed_.words());

    // A two-word file is too short to be taken as a file system and is reported as corrupt.
    writeFile(dir / "bad.fs", "@0000 4669\n@0001 6C65\n");
    const auto bad = runTool("imgsign", {"-v", "-h", "bad.fs", "-ka", privateKey()}, dir.path());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find("bad.fs seems corrupt."), std::string::npos) << bad.out;
}

TEST_F(Signing, StackWithoutKeyGetsChecksumAndCrc) {
    TempDir dir;
    fs::copy_file(kImages / "stack.vpv", dir / "fw.vpv");
    fs::copy_file(kImages / "stack.vdv", dir / "fw.vdv");
    // With -s alone the data file name is derived from the .vpv name by changing its extension to
    // .vdv. Without a key the stack gets only its checksum and CRC.
    const auto r = runTool("imgsign", {"-v", "-s", "fw.vpv"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("dataname = fw.vdv\n"), std::string::npos);
    EXPECT_NE(r.out.find("Not signing file.\n"), std::string::npos);
    EXPECT_NE(r.out.find("Stack processed successfully.\n"), std::string::npos);

    const auto signedRun = runTool("imgsign", {"-s", "fw.vpv", "-ks", privateKey(), "-o", "out"}, dir.path());
    EXPECT_EQ(signedRun.exitCode, 0) << signedRun.out;
    EXPECT_TRUE(fs::exists(dir / "out.vpv"));
    EXPECT_TRUE(fs::exists(dir / "out.vdv"));
    // With a key the signature is written into the constant table, so out.vdv differs from its
    // input.
    EXPECT_NE(readFile(dir / "out.vdv"), readFile(dir / "fw.vdv"));
}

TEST_F(Signing, SignedStackDiffersFromTheUnsignedOneOnlyInSignatureAndCrc) {
    TempDir dir;
    fs::copy_file(kImages / "stack.vpv", dir / "fw.vpv");
    fs::copy_file(kImages / "stack.vdv", dir / "fw.vdv");
    // Both runs start from the same inputs, so any difference between them comes from the key.
    const auto plainRun = runTool("imgsign", {"-s", "fw.vpv", "-o", "plain"}, dir.path());
    ASSERT_EQ(plainRun.exitCode, 0) << plainRun.out;
    const auto signedRun = runTool("imgsign", {"-s", "fw.vpv", "-ks", privateKey(), "-o", "signed"}, dir.path());
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.out;

    auto differing = [](const WordImageFile& a, const WordImageFile& b) {
        std::vector<std::uint32_t> at;
        for (std::uint32_t k = 0; k < a.size(); ++k)
            if (a.word(k) != b.word(k))
                at.push_back(k);
        return at;
    };
    WordImageFile plainProg, signedProg;
    const std::int32_t progBase = plainProg.read(dir / "plain.vpv", -1, WordImageFile::kNoHighBound);
    ASSERT_EQ(signedProg.read(dir / "signed.vpv", -1, WordImageFile::kNoHighBound), progBase);
    ASSERT_EQ(signedProg.size(), plainProg.size());
    // The program words differ only in the CRC (words 4 and 5).
    for (std::uint32_t k : differing(plainProg, signedProg))
        EXPECT_TRUE(k == 4 || k == 5) << k;
    EXPECT_NE(std::make_pair(signedProg.word(4), signedProg.word(5)),
              std::make_pair(plainProg.word(4), plainProg.word(5)));

    imagetools::SlotTableImage plainConst, signedConst;
    const std::int32_t constBase = plainConst.read(dir / "plain.vdv", -1, WordImageFile::kNoHighBound);
    ASSERT_EQ(signedConst.read(dir / "signed.vdv", -1, WordImageFile::kNoHighBound), constBase);
    ASSERT_EQ(signedConst.size(), plainConst.size());
    // The signature space named by the length block (its third word) holds
    // 64 zero words unsigned and the signature signed; nothing else changes,
    // the checksum word included.
    ASSERT_TRUE(signedConst.findSlotTable(imagetools::SlotTableImage::kSearchAll));
    // Slot-table entry 27 is read as the address of the length block.
    const std::uint32_t lengthBlock = signedConst.entryValue(27);
    const std::uint32_t space = signedConst.word(lengthBlock + 2);
    // The signature space is the last 64 words of the constant table.
    ASSERT_EQ(space + 64, signedConst.size());
    const std::vector<std::uint32_t> changed = differing(plainConst, signedConst);
    EXPECT_FALSE(changed.empty());
    for (std::uint32_t k : changed)
        EXPECT_TRUE(k >= space && k < space + 64) << k;
    for (std::uint32_t k = space; k < space + 64; ++k)
        EXPECT_EQ(plainConst.word(k), 0) << k;

    // The signature, raised to the public exponent, gives back the digest of
    // the words the stack feeds to a signature.
    imagetools::MessageLog log;
    // FWImage reads both signed files and feeds the words a stack signature covers, which are
    // compared to the opened signature.
    imagetools::FWImage image(log, 0);
    ASSERT_TRUE(image.readFiles(dir / "signed.vpv", dir / "signed.vdv"));
    EXPECT_EQ(opened([&](std::size_t k) { return signedConst.word(space + std::uint32_t(k)); }), digestOf(image));
}

TEST_F(Signing, PersistentStoreFilesAreSignedWithTheKeyNamed) {
    TempDir dir;
    // The same PS text serves as both stack and application input, so both outputs can be checked
    // against one original.
    fs::copy_file(kImages / "keys.psr", dir / "stack.psr");
    fs::copy_file(kImages / "keys.psr", dir / "app.psr");
    const std::string original = readFile(dir / "stack.psr");
    const auto r = runTool(
        "imgsign", {"-v", "-ps", "stack.psr", "-ks", privateKey(), "-pa", "app.psr", "-ka", privateKey(), "-o", "out"},
        dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Version Harrowset-2.1.1-Release\n", 0), 0u) << r.out;
    for (const char* echo : {"Stack PS name = stack.psr\n", "Application PS name = app.psr\n", "outputbasename = out\n",
                             "Stack PS file signed successfully.\n", "Application PS file signed successfully.\n"})
        EXPECT_NE(r.out.find(echo), std::string::npos) << echo << r.out;
    EXPECT_NE(r.out.find("stack key = " + privateKey() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("app key = " + privateKey() + "\n"), std::string::npos) << r.out;
    // The inputs stay; the signed files carry the key's description and the
    // signature line of key 0xF001 with its 64 words.
    EXPECT_EQ(readFile(dir / "stack.psr"), original);
    EXPECT_EQ(readFile(dir / "app.psr"), original);
    for (const char* name : {"out.stack.psr", "out.app.psr"}) {
        const std::string text = readFile(dir / name);
        // The signed file begins with the whole original text, and the signature lines are added
        // after it.
        EXPECT_EQ(text.rfind(original, 0), 0u) << name;
        EXPECT_NE(text.find("; SIGNED BY: Test key\n"), std::string::npos) << text;
        const std::size_t at = text.find("&f001 =");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        // "&f001 =" is 7 characters, followed by 64 words written as a space and four hex digits:
        // 7 + 320 characters.
        ASSERT_EQ(line.size(), std::string("&f001 =").size() + 64 * 5) << line;

        // The signature, raised to the public exponent, is the digest of the
        // unsigned file's words, and reading the signed file feeds the same.
        const auto digest = opened(
            [&line](std::size_t k) { return Word(std::stoul(line.substr(8 + 5 * k, 4), nullptr, 16)); });
        // The unsigned input and the signed output give the same digest, so parsing leaves the
        // signature line out of the words it feeds.
        for (const fs::path& file : {dir / "stack.psr", dir / name}) {
            imagetools::PSImage ps;
            ASSERT_EQ(ps.parse(file), imagetools::PSImage::kRead) << file;
            EXPECT_EQ(digest, digestOf(ps)) << file;
        }
    }

    // A missing and an unreadable file fail their steps; the other still runs.
    writeFile(dir / "bad.psr", "this is no PS text\n");
    // The stack PS file is missing and the application PS file cannot be parsed. Each step reports
    // its own failure, and the run exits 1.
    const auto failed = runTool(
        "imgsign", {"-v", "-ps", "missing.psr", "-ks", privateKey(), "-pa", "bad.psr", "-ka", privateKey()},
        dir.path());
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.out.find("Couldn't open missing.psr\nError signing stack PS file.\n"), std::string::npos)
        << failed.out;
    EXPECT_NE(failed.out.find("Unreadable data in bad.psr\nError signing application PS file.\n"), std::string::npos)
        << failed.out;
    EXPECT_EQ(readFile(dir / "bad.psr"), "this is no PS text\n");
}

TEST_F(Signing, AFailedStackSignatureStopsTheLaterImages) {
    TempDir dir;
    fs::copy_file(kImages / "stack.vpv", dir / "fw.vpv");
    fs::copy_file(kImages / "stack.vdv", dir / "fw.vdv");
    writeFile(dir / "bad.key", "not a key\n");
    writeFile(dir / "in.app", "@0000 4249\n@0001 0001\n");
    // The stack key cannot be read, so the stack fails and the application step that follows
    // reports an error without signing. None of the three outputs is written.
    const auto r = runTool("imgsign",
                           {"-v", "-s", "fw.vpv", "-ks", "bad.key", "-a", "in.app", "-ka", privateKey(), "-o", "out"},
                           dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Attempting to sign file.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Zero length Signature.\nPossibly corrupt keyfile.  Aborting.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error processing stack.\nError signing application file.\n"), std::string::npos) << r.out;
    for (const char* name : {"out.vpv", "out.vdv", "out.app"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;

    // A stack whose constant table cannot be read is not written.
    const auto unread = runTool("imgsign", {"-v", "-s", "fw.vpv", "-d", "missing.vdv", "-o", "out"}, dir.path());
    EXPECT_EQ(unread.exitCode, 1);
    EXPECT_NE(unread.out.find("missing.vdv contains no useful data.\n"), std::string::npos) << unread.out;
    EXPECT_NE(unread.out.find("Error processing stack.\n"), std::string::npos) << unread.out;
    EXPECT_FALSE(fs::exists(dir / "out.vpv"));

    // On its own the application is signed, and written from 0x8001 whatever
    // address it was read from.
    const auto app = runTool("imgsign", {"-v", "-a", "in.app", "-ka", privateKey(), "-o", "out"}, dir.path());
    EXPECT_EQ(app.exitCode, 0) << app.out;
    EXPECT_NE(app.out.find("Application name = in.app\n"), std::string::npos) << app.out;
    EXPECT_NE(app.out.find("Application file signed successfully.\n"), std::string::npos) << app.out;
    WordImageFile out;
    EXPECT_EQ(out.read(dir / "out.app", -1, WordImageFile::kNoHighBound), 0x8001);
    // Two application words plus the 64-word signature, written from 0x8001 although the input
    // began at 0.
    EXPECT_EQ(out.size(), 2u + 64u);
    EXPECT_EQ(out.word(0), 0x4249);

    // A file system with a damaged key: the failure, and the input as it was.
    fs::copy_file(kImages / "demo.fs", dir / "fs.fs");
    // With a damaged key the in-place file system is left byte for byte as it was.
    const auto fsRun = runTool("imgsign", {"-v", "-h", "fs.fs", "-ka", "bad.key"}, dir.path());
    EXPECT_EQ(fsRun.exitCode, 1);
    EXPECT_NE(fsRun.out.find("File system filename = fs.fs\n"), std::string::npos) << fsRun.out;
    EXPECT_NE(fsRun.out.find("fs key = bad.key\n"), std::string::npos) << fsRun.out;
    EXPECT_NE(fsRun.out.find("Signing failed (bad.key).\nError signing file system.\n"), std::string::npos)
        << fsRun.out;
    EXPECT_EQ(readFile(dir / "fs.fs"), readFile(kImages / "demo.fs"));

    // Signed to a new base name the file system goes to B.fs.
    const auto fsOut = runTool("imgsign", {"-h", "fs.fs", "-ka", privateKey(), "-o", "out"}, dir.path());
    EXPECT_EQ(fsOut.exitCode, 0) << fsOut.out;
    imagetools::SignedFileSystemImage wrapped;
    EXPECT_EQ(wrapped.read(dir / "out.fs", -1, WordImageFile::kNoHighBound), 0);
    EXPECT_TRUE(wrapped.hasId());
}

TEST(Imgsign, CommandLineMessages) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"-v", "-s", "fw"}, "Cannot default data file name, unless programme file name ends in vpv.\n"},
        {{"-v", "-h", "x.fs"}, "Must supply file system encryption key filename with file system.\nusage: \n"},
        {{"-v", "-a", "x.app"},
         "Must supply application encryption key filename with application or application PS.\nusage: \n"},
        {{"-v", "-ps", "x.psr"}, "Must supply stack encryption key filename with stack or stack PS.\nusage: \n"},
        {{"-v"},
         "Must supply stack vpv filename or application filename or stack PS filename or application PS "
         "filename or file system filename.\nusage: \n"},
        {{"-zz"}, "Unrecognised Switches.\nusage: \n"},
    };
    for (const Case& c : cases) {
        const auto r = runTool("imgsign", c.args, dir.path());
        // Each bad command line exits with 1. The case is labeled by its last argument.
        EXPECT_EQ(r.exitCode, 1) << c.args.back();
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        const std::string closing = "Errors encountered.  Ending without attempting signing.\n";
        const bool verbose = c.args.front() == "-v";
        // The closing "Errors encountered" line ends the output exactly when -v is given first.
        EXPECT_EQ(r.out.size() >= closing.size() && r.out.substr(r.out.size() - closing.size()) == closing, verbose)
            << r.out;
    }
    // No command line that was refused created any file.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Command lines run on the fixtures, one .run case file each.
ZYK_FIXTURE_CASES(ImgsignCommandLine, std::filesystem::path(IMAGETOOLS_FIXTURES) / "imgsign");

TEST(Keyforge, RefusalsAndMessages) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // An absolute path, so the message quotes it as given.
    const std::string missing = (dir / "missing").string();
    const std::vector<Case> cases = {
        {{},
         "usage: \n" + stagedProgram("keyforge").string() +
             " [ -v ] -o OUTPUTBASENAME [ -r RANDOMFILE ] [ -i DESCRIPTION ] \nKey generation failed.\n"},
        {{"-x"},
         "Unrecognised Switches.\nusage: \n" + stagedProgram("keyforge").string() +
             " [ -v ] -o OUTPUTBASENAME [ -r RANDOMFILE ] [ -i DESCRIPTION ] \nKey generation failed.\n"},
        {{"-v", "-i", "about"},
         "Version Harrowset-2.1.1-Release\nusage: \n" + stagedProgram("keyforge").string() +
             " [ -v ] -o OUTPUTBASENAME [ -r RANDOMFILE ] [ -i DESCRIPTION ] \n"
             "Errors encountered.  Ending without attempting key generation.\nKey generation failed.\n"},
        {{"-v", "-o", "k", "-r", missing},
         "Couldn't open " + missing +
             ", or it contains no data.\n"
             "Errors encountered.  Ending without attempting key generation.\nKey generation failed.\n"},
        {{"-o", "k", "-i", "@oops"},
         "A description beginning with \"@\" would make the key files unreadable.\nKey generation failed.\n"},
        // An endless random file is read only up to the bound.
        {{"-o", "k", "-r", "/dev/zero"},
         "/dev/zero is larger than a random file can be (1048576 bytes).\nKey generation failed.\n"},
    };
    for (const Case& c : cases) {
        const auto r = runTool("keyforge", c.args, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
    // None of the refusals left a key file behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A public file that cannot be written takes the private one with it.
    fs::create_directories(dir / "blocked.public.key");
    // An empty random file fails before anything is written; its exit code is checked further
    // down.
    const auto blocked = runTool("keyforge", {"-o", "blocked", "-r", "/dev/null"}, dir.path());
    writeFile(dir / "seed", "some seed text");
    // This run gets as far as the public key, and then the private key it wrote is removed as
    // well.
    const auto blockedRun = runTool("keyforge", {"-o", "blocked", "-r", "seed"}, dir.path());
    EXPECT_EQ(blockedRun.exitCode, 1);
    EXPECT_NE(blockedRun.out.find("Key generation failed.\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "blocked.private.key"));
    EXPECT_EQ(blocked.exitCode, 1);  // an empty random file is no source

    // A random file seeds the generator, mixed with the system's source: two
    // runs on the same file give different keys.
    writeFile(dir / "random", "x");
    ASSERT_EQ(runTool("keyforge", {"-o", "a", "-r", "random"}, dir.path()).exitCode, 0);
    ASSERT_EQ(runTool("keyforge", {"-o", "b", "-r", "random"}, dir.path()).exitCode, 0);
    EXPECT_NE(readFile(dir / "a.public.key"), readFile(dir / "b.public.key"));
    // Without -i, the public file starts straight with the exponent block.
    EXPECT_EQ(readFile(dir / "a.public.key").rfind("@ 3 0", 0), 0u);

    // Without a random file the keystrokes are asked for; Enter alone will do.
    testsupport::ProcessOptions options;
    options.workingDirectory = dir.path();
    // 64 lines of Enter on standard input are enough for keyforge to stop asking.
    options.input = std::string(64, '\n');
    const auto typed = runProcess(stagedProgram("keyforge"), {"-o", "typed"}, options);
    EXPECT_EQ(typed.exitCode, 0);
    EXPECT_EQ(typed.out,
              "No random file supplied.\nSome random data may be gained from typing at the keyboard.\n"
              "Please press enter/return randomly and repeatedly.\nThat's enough, thank you very much.\n"
              "Key generated successfully.\n");
}

TEST(Keyforge, RandomFileGivesTwoBitsPerCharacterAndWrapsToItsStart) {
    TempDir dir;
    std::vector<unsigned char> seed;
    using imagetools::RandomFileRead;
    EXPECT_EQ(imagetools::ReadRandomFile((dir / "missing").string(), seed), RandomFileRead::CannotOpenOrEmpty);
    writeFile(dir / "empty", "");
    EXPECT_EQ(imagetools::ReadRandomFile((dir / "empty").string(), seed), RandomFileRead::CannotOpenOrEmpty);

    // One character: dropped, then read again and again from the start.
    writeFile(dir / "one", "A");  // 0x41: low bits 01
    ASSERT_EQ(imagetools::ReadRandomFile((dir / "one").string(), seed), RandomFileRead::Read);
    // 'A' gives 01 four times per byte, which is 0x55, for each of the 128 seed bytes.
    EXPECT_EQ(seed, std::vector<unsigned char>(128, 0x55));

    // Characters 0, 1, 2: the first is dropped, so the bits run 1, 2, 0, 1, 2, 0 ...
    writeFile(dir / "three", std::string("\x00\x01\x02", 3));
    ASSERT_EQ(imagetools::ReadRandomFile((dir / "three").string(), seed), RandomFileRead::Read);
    ASSERT_EQ(seed.size(), 128u);
    // The bytes are taken as 32-bit values, little-endian.
    auto limb = [&seed](std::size_t k) {
        return std::uint32_t(seed[4 * k]) | std::uint32_t(seed[4 * k + 1]) << 8 | std::uint32_t(seed[4 * k + 2]) << 16 |
               std::uint32_t(seed[4 * k + 3]) << 24;
    };
    // Each byte fills from its low bits up. 0x49 is 01 00 10 01, so read from the low pair it
    // gives 1, 2, 0, 1, the start of the sequence.
    EXPECT_EQ(limb(0), 0x49249249u);
    // Limb 1 starts 16 values in, and 16 mod 3 = 1, so the sequence resumes at 2: byte 0x92 gives
    // 2, 0, 1, 2.
    EXPECT_EQ(limb(1), 0x92492492u);
    EXPECT_EQ(limb(2), 0x24924924u);
    EXPECT_EQ(limb(31), limb(1));  // 16 x 31 = 496 characters on, 496 mod 3 = 1
}

TEST(Keyforge, VerboseRunEchoesItsSettings) {
    TempDir dir;
    writeFile(dir / "seed", "any text at all");
    // With -v the settings are echoed after the version line. The echo leaves out the random file.
    const auto r = runTool("keyforge", {"-v", "2", "-o", "k", "-r", "seed", "-i", "Lab key"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "Version Harrowset-2.1.1-Release\noutputbasename = k\ninfo = Lab key\nKey generated successfully.\n");
    EXPECT_EQ(readFile(dir / "k.public.key").rfind("Lab key\n@ 3 0 0", 0), 0u);
    SigningKey privateHalf, publicHalf;
    std::string one, two;
    ASSERT_TRUE(imagetools::ReadKeyFile(dir / "k.private.key", privateHalf, one));
    ASSERT_TRUE(imagetools::ReadKeyFile(dir / "k.public.key", publicHalf, two));
    EXPECT_EQ(one, "Lab key\n");
    EXPECT_EQ(two, "Lab key\n");
    // Both files are the same after block 1.
    const std::string privateText = readFile(dir / "k.private.key"), publicText = readFile(dir / "k.public.key");
    // Searching from character 10 skips the "\n@" that opens block 1 right after the description,
    // so both substrings start at block 2.
    EXPECT_EQ(privateText.substr(privateText.find("\n@", 10)), publicText.substr(publicText.find("\n@", 10)));
}

}  // namespace
