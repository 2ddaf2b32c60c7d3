// The header of a VM application image (.app): a view over its words, index
// 0 being the word at address 0x8001.  Every accessor gives 0 when the image
// is not an application; words past the end read as 0.  The view keeps a
// reference: the image must outlive it.
#pragma once

#include <cstdint>

#include "imagetools/trapsets.h"
#include "imagetools/wordimagefile.h"

namespace imagetools {

// The address of an application's first word, which .app files start at.
inline constexpr std::int32_t kApplicationBase = 0x8001;

class ApplicationHeader {
public:
    static constexpr Word kMagic[4] = {0x4249, 0x4776, 0x6D41, 0x7070};  // "BIGvmApp"
    static constexpr Word kSecondAreaAddress = 0x7400;
    // Words 0 to 23: the header fields the accessors read.
    static constexpr std::uint32_t kHeaderWords = 24;

    explicit ApplicationHeader(const WordVector& words) : words_(words) {}
    explicit ApplicationHeader(const WordImageFile& image) : words_(image.words()) {}

    bool isApplication() const;
    // An application that holds its whole header and whose first `length`
    // words XOR to 0.  A file cut short inside its header would otherwise
    // read its missing length as 0 and pass the check.
    bool isValid() const;

    Word versionWord() const { return at(12); }
    Word trapWord(unsigned i) const { return i < 4 ? at(13 + i) : Word(0); }
    TrapSetMask trapSets() const;
    std::uint32_t length() const { return long32(17); }
    Word lengthLow() const { return at(18); }
    Word xorCheck() const;
    std::uint32_t firstAreaOffset() const { return at(4); }
    std::uint32_t codeOffset() const { return firstAreaOffset(); }
    std::uint32_t firstAreaLength() const { return long32(5); }
    std::uint32_t secondAreaOffset() const { return firstAreaOffset() + firstAreaLength(); }
    Word secondAreaAddress() const { return isApplication() ? kSecondAreaAddress : Word(0); }
    Word firstAreaWord(std::uint32_t a) const { return at(a + firstAreaOffset()); }
    Word secondAreaWord(std::uint32_t a) const { return at(a + secondAreaOffset() - kSecondAreaAddress); }
    Word word7() const { return at(7); }
    Word word8() const { return at(8); }
    Word word9() const { return at(9); }
    Word word19() const { return at(19); }
    // Word 23 shifted left by 16, OR word 10.
    std::uint32_t word10Value() const { return (std::uint32_t(at(23)) << 16) | at(10); }

private:
    Word at(std::uint32_t i) const { return isApplication() ? words_.word(i) : Word(0); }
    std::uint32_t long32(std::uint32_t i) const { return (std::uint32_t(at(i)) << 16) | at(i + 1); }

    const WordVector& words_;
};

inline TrapSetMask trapSets(const ApplicationHeader& header) { return header.trapSets(); }

}  // namespace imagetools
