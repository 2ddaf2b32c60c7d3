// Block processors: the CRC-32 vectors, checked against Python's zlib too,
// the rewound CRC, the XOR checksum and the Signable feeding.
#include <gtest/gtest.h>

#include <filesystem>

#include "imagetools/blockprocess.h"
#include "testsupport/process.h"
#include "testprint.h"

using namespace imagetools;

namespace {

std::uint32_t crcOfWords(const WordVector& words) {
    crcgen crc;
    crc.feed(words);
    WordVector out;
    EXPECT_TRUE(crc.finish(out));
    EXPECT_EQ(out.size(), 2u);
    return (std::uint32_t(out.word(1)) << 16) | out.word(0);
}

// zlib.crc32 of the words' bytes, low byte first, from Python; nullopt
// when no Python is at hand.
std::optional<std::uint32_t> pythonCrc(const WordVector& words) {
    const std::filesystem::path python = "/usr/bin/python3";
    if (!std::filesystem::exists(python))
        return std::nullopt;
    std::string list;
    for (Word w : words.data())
        list += std::to_string(w) + ",";
    const auto result = testsupport::runProcess(
        python, {"-c", "import sys,zlib;w=[" + list +
                           "];"
                           "print(zlib.crc32(bytes(b for x in w for b in (x & 255, x >> 8))))"});
    if (result.exitCode != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(result.out));
}

// Like pythonCrc for a byte string ending in an odd byte.
std::optional<std::uint32_t> pythonCrcBytes(const std::string& hex) {
    const auto result = testsupport::runProcess("/usr/bin/python3",
                                                {"-c", "import zlib;print(zlib.crc32(bytes.fromhex('" + hex + "')))"});
    if (result.exitCode != 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(result.out));
}

class Words : public Signable {
public:
    explicit Words(WordVector w) : words(std::move(w)) {}
    void process(BlockProcess& p) override { p.feed(words); }
    bool sign(BlockProcess& p) override { return p.finish(result); }
    WordVector words;
    WordVector result;
};

}  // namespace

TEST(Crcgen, Vectors) {
    struct Case {
        WordVector words;
        std::uint32_t reg;
    } cases[] = {
        {{0x3231}, 0xB0ACBB32u},  // "12", completed by finish
        {{0x3231, 0x3433, 0x3635, 0x3837}, 0x651F2550u},  // "12345678"
        {{}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crcOfWords(c.words), c.reg);
    }
    // The register is the complement of the usual CRC-32 of the same bytes:
    // Python's zlib.crc32(b"12") is 0x4F5344CD, zlib.crc32(b"12345678") 0x9AE0DAAF.
    EXPECT_EQ(~0x4F5344CDu, 0xB0ACBB32u);
    EXPECT_EQ(~0x9AE0DAAFu, 0x651F2550u);
    crcgen crc;
    crc.feed(0x3231);
    WordVector out;
    crc.finish(out);
    EXPECT_EQ(out, (WordVector{0xBB32, 0xB0AC}));
}

TEST(Crcgen, OddWordCountMatchesBytes) {
    const WordVector words{0x0102, 0x0304, 0xA0B0, 0xFFFF, 0x1234};
    const std::uint32_t reg = crcOfWords(words);
    crcgen bytewise;
    for (Word w : words.data()) {
        bytewise.step(static_cast<std::uint8_t>(w & 0xFF));
        bytewise.step(static_cast<std::uint8_t>(w >> 8));
    }
    EXPECT_EQ(reg, bytewise.crcRegister());
}

TEST(Crcgen, MatchesPythonZlib) {
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3 to compare with";
    WordVector pattern;
    pattern.appendTestPattern(301);
    const WordVector cases[] = {
        {0x3231},
        {0x3231, 0x3433, 0x3635, 0x3837},
        {0x0102, 0x0304, 0xA0B0, 0xFFFF, 0x1234},
        pattern,
    };
    for (const WordVector& words : cases) {
        const auto py = pythonCrc(words);
        if (!py) {
            ADD_FAILURE() << "python3 gave no CRC for " << words.size() << " words";
            continue;
        }
        EXPECT_EQ(~*py, crcOfWords(words)) << words.size() << " words";
    }
    // The byte step alone, over an odd number of bytes.
    crcgen odd;
    for (std::uint8_t b : {0x31, 0x32, 0x33})
        odd.step(b);
    const auto py = pythonCrcBytes("313233");
    ASSERT_TRUE(py.has_value());
    EXPECT_EQ(~*py, odd.crcRegister());
}

TEST(Crcgen, FinishRewound) {
    crcgen zero;
    zero.feed(WordVector{0x1111, 0x2222});
    WordVector out;
    zero.finishRewound(0, out);
    EXPECT_EQ(out, (WordVector{static_cast<Word>(zero.crcRegister()), static_cast<Word>(zero.crcRegister() >> 16)}));

    // Stepping the rewound value forward over the zero bytes, bit by bit,
    // gives the register back.
    auto forwardZeroBytes = [](std::uint32_t r, std::uint32_t count) {
        for (std::uint32_t k = 0; k < 8 * count; ++k)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        return r;
    };
    for (std::uint32_t count : {1u, 4u, 7u, 1000u}) {
        crcgen crc;
        crc.feed(WordVector{0xDEAD, 0xBEEF, 0x0102});
        WordVector finished;
        crc.finish(finished);
        WordVector rewound;
        crc.finishRewound(count, rewound);
        const std::uint32_t r = (std::uint32_t(rewound.word(1)) << 16) | rewound.word(0);
        EXPECT_EQ(forwardZeroBytes(r, count), crc.crcRegister()) << count;
    }

    // The property the file-system signer relies on: with the first four bytes
    // zero, storing the rewound register there makes the CRC over the same
    // bytes, from 0xFFFFFFFF, end at 0.
    WordVector data{0, 0, 0x4669, 0x6C65, 0x1234, 0xABCD, 0x0F0F};
    crcgen crc;
    crc.feed(data);
    WordVector tmp;
    crc.finish(tmp);
    WordVector rewound;
    crc.finishRewound(data.byteSize(), rewound);
    data.setWord(0, rewound.word(0));
    data.setWord(1, rewound.word(1));
    EXPECT_EQ(crcOfWords(data), 0u);
}

TEST(Xorgen, ChecksumAndNothingRewound) {
    xorgen x;
    x.feed(WordVector{0x1234, 0x00FF, 0x12CB});
    WordVector out;
    EXPECT_TRUE(x.finish(out));
    EXPECT_EQ(out, (WordVector{0x1234 ^ 0x00FF ^ 0x12CB}));
    xorgen zero;
    zero.feed(WordVector{0xAAAA, 0x5555, 0xFFFF});
    WordVector z;
    zero.finish(z);
    EXPECT_EQ(z, (WordVector{0}));
    zero.finishRewound(10, z);
    EXPECT_EQ(z.size(), 1u);
}

TEST(Signable, AppendCrcFeedsAndSigns) {
    Words image({0x3231, 0x3433, 0x3635, 0x3837});
    EXPECT_TRUE(image.appendCrc());
    EXPECT_EQ(image.result, (WordVector{0x2550, 0x651F}));
}
