// An application image as imgsign signs it: its words as read, and after
// signing the same words followed by the 64 signature words.
#pragma once

#include <filesystem>

#include "imagetools/blockprocess.h"
#include "imagetools/wordimagefile.h"

namespace imagetools {

class SAppImage : public WordImageFile, public Signable {
public:
    // Reads the file as word-image text without bounds; the base address
    // read is not kept (a signed application is always written from 0x8001).
    explicit SAppImage(const std::filesystem::path& file) { read(file, kNoLowBound, kNoHighBound); }

    void process(BlockProcess& processor) override { processor.feed(words_); }
    bool sign(BlockProcess& processor) override { return appendResult(processor, words_); }
};

}  // namespace imagetools
