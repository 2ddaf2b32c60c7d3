/*
 * Recognises a word image as an application by four magic words at its start. It counts as valid
 * only with a full header, a length within the image and a zero XOR over that length; trap sets
 * come from four header words.
 */
#include "imagetools/application.h"

namespace imagetools {

bool ApplicationHeader::isApplication() const {
    if (words_.size() < 4)
        return false;
    for (std::uint32_t k = 0; k < 4; ++k)
        if (words_.word(k) != kMagic[k])
            return false;
    return true;
}

bool ApplicationHeader::isValid() const {
    return isApplication() && words_.size() >= kHeaderWords && length() <= words_.size() && xorCheck() == 0;
}

TrapSetMask ApplicationHeader::trapSets() const {
    return fromWords(trapWord(0), trapWord(1), trapWord(2), trapWord(3));
}

Word ApplicationHeader::xorCheck() const {
    if (!isApplication())
        return 0;
    return words_.xorChecksum(0, length());
}

}  // namespace imagetools
