/*
 * Checks and edits upgrade files through the image library, and writes them so that a half-written
 * or invalid file never takes the place of the original. checkUpgradeFile is the test used by the
 * other two functions and by the engine: a file must parse as a DFU file and be exactly as long as
 * its header says. A comment edit rewrites the bytes in memory, recomputes both CRCs and passes
 * the result to replaceWithUpgradeFile, which checks a temporary file before renaming it over the
 * target.
 */
#include "dfufile.h"

#include "imagetools/blockprocess.h"
#include "imagetools/dfuimage.h"
#include "imagetools/messagelog.h"
#include "imagetools/numbertext.h"

#include "platform/files.h"

#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace florskmot {

namespace {

constexpr size_t kCommentOffset = 16;
constexpr size_t kCommentLength = 64;
constexpr size_t kSuffixBytes = 16;

// The CRC of the first `count` bytes only.
uint32_t crcOver(const std::string& bytes, size_t count) {
    imagetools::crcgen crc;
    for (size_t i = 0; i < count; ++i)
        crc.step(static_cast<uint8_t>(bytes[i]));
    return crc.crcRegister();
}

void putDword(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

std::filesystem::path pathFromWide(const std::wstring& text) {
    std::string utf8;
    for (wchar_t c : text)
        utf8 += imagetools::encodeCharacter(static_cast<char32_t>(c));
    return std::filesystem::path(utf8);
}

std::wstring wideFromUtf8(const std::string& text) {
    std::wstring wide;
    for (char32_t c : imagetools::decodeText(text))
        wide += static_cast<wchar_t>(c);
    return wide;
}

bool checkUpgradeFile(const std::filesystem::path& file, std::wstring* comment) {
    imagetools::MessageLog log;
    imagetools::DFUImage image(log);
    std::error_code error;
    const auto bytes = std::filesystem::file_size(file, error);
    // A file that cannot be sized, or yields fewer words than a suffix holds, is rejected before
    // parsing.
    if (error || image.readFile(file) < imagetools::kDfuSuffixWords)
        return false;
    std::string report;
    if (!image.read(report) || image.kind() != imagetools::DFUImage::Kind::DfuFile)
        return false;
    // A file whose length differs from its header's is not what was built.
    if (uint64_t(image.header().imageLength) + kSuffixBytes != bytes)
        return false;
    if (comment) {
        std::string text = image.header().comment;
        // find_last_not_of gives npos for an all-blank comment, and npos + 1 wraps to 0, so the
        // comment becomes empty.
        text.erase(text.find_last_not_of(' ') + 1);
        comment->clear();
        for (char c : text)
            *comment += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return true;
}

bool setUpgradeFileComment(const std::filesystem::path& file, const std::wstring& comment) {
    if (comment.size() > kCommentLength || !checkUpgradeFile(file))
        return false;
    std::string bytes;
    if (!platform::readWholeFile(file, bytes))
        return false;
    for (size_t i = 0; i < kCommentLength; ++i) {
        // Only the low 8 bits count, and anything outside 32–126 becomes a blank, e.g. 'é' (233);
        // shorter comments are padded with blanks to 64.
        const unsigned c = i < comment.size() ? static_cast<unsigned>(comment[i]) & 0xFF : ' ';
        bytes[kCommentOffset + i] = static_cast<char>(c < 32 || c > 126 ? ' ' : c);
    }
    const size_t imageLength = static_cast<uint8_t>(bytes[10]) | (static_cast<uint8_t>(bytes[11]) << 8) |
                               (static_cast<size_t>(static_cast<uint8_t>(bytes[12])) << 16) |
                               (static_cast<size_t>(static_cast<uint8_t>(bytes[13])) << 24);
    // The image CRC, in the last 4 bytes of the image, is written first because the file CRC in
    // the last 4 bytes of the file covers it.
    putDword(bytes, imageLength - 4, crcOver(bytes, imageLength - 4));
    putDword(bytes, bytes.size() - 4, crcOver(bytes, bytes.size() - 4));
    std::wstring problem;
    return replaceWithUpgradeFile(file, bytes, problem);
}

bool replaceWithUpgradeFile(const std::filesystem::path& file, const std::string& bytes, std::wstring& problem) {
    std::filesystem::path temporary = file;
    // E.g. fw.dfu becomes fw.dfu.part-4321; the process id keeps two processes from sharing a
    // temporary file.
    temporary += ".part-" + std::to_string(::getpid());
    std::string error;
    if (!platform::writeFileAtomically(temporary, bytes, &error)) {
        problem = L"The file " + wideFromUtf8(file.string()) + L" could not be written (" + wideFromUtf8(error) + L").";
        return false;
    }
    std::error_code ec;
    // Checked only after writing, so invalid bytes never replace the existing file; the temporary
    // file is removed on each failure.
    if (!checkUpgradeFile(temporary)) {
        std::filesystem::remove(temporary, ec);
        problem = L"The firmware read from the module is not a valid upgrade file.";
        return false;
    }
    std::filesystem::rename(temporary, file, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        problem = L"The file " + wideFromUtf8(file.string()) + L" could not be replaced.";
        return false;
    }
    return true;
}

}  // namespace florskmot
