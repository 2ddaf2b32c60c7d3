/*
 * Reads and writes the whole-file gzip streams that libraries are stored in. readGzipFile pulls a
 * file through zlib's gzip reader in 64 KiB chunks into one string, capped at kMaxUnpackedBytes,
 * and sorts the way reading ended into Read, Damaged or TooLarge. gzipCompress builds a stream by
 * hand from three parts. First a fixed header, then raw deflate data at level 2 made in one pass,
 * then a CRC-32 and length trailer. The header is therefore the fixed one rather than the one
 * zlib's own writer would choose.
 */
#include "gzipfile.h"

#include <zlib.h>

#include <stdexcept>

namespace vekstow {

ReadOutcome readGzipFile(const std::string& path, std::string& bytes, std::string* problem) {
    // Cleared first so the caller never sees bytes left over from an earlier use; on Damaged or
    // TooLarge it holds whatever was read before the stop.
    bytes.clear();
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return ReadOutcome::NotOpened;
    ReadOutcome outcome = ReadOutcome::Read;
    char buffer[65536];
    for (;;) {
        const int n = gzread(file, buffer, sizeof buffer);
        if (n > 0) {
            // The bound is checked before appending, so bytes never grows past kMaxUnpackedBytes;
            // with 100 bytes of room left, a full 65536-byte chunk ends reading with TooLarge and
            // that chunk is not kept.
            if (bytes.size() + static_cast<size_t>(n) > kMaxUnpackedBytes) {
                outcome = ReadOutcome::TooLarge;
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // A read error, and an end that comes before the stream's trailer,
        // both mean the stream is damaged; either way reading stops here.
        int code = Z_OK;
        const char* text = gzerror(file, &code);
        // gzread returns 0 both at a clean end and when the input stops early, so the zlib error
        // code is what tells the two apart; Z_STREAM_END or Z_OK means the stream finished
        // properly.
        if (n < 0 || (code != Z_OK && code != Z_STREAM_END)) {
            outcome = ReadOutcome::Damaged;
            if (problem)
                *problem = text ? text : "read error";
        }
        break;
    }
    gzclose(file);
    return outcome;
}

std::string gzipCompress(std::string_view content) {
    static const unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};
    z_stream stream{};
    // Negative window bits select raw deflate with no zlib or gzip wrapper, so the header and
    // trailer are added by this function; level 2 and memory level 8 match what zlib's "wb2"
    // writer uses.
    if (deflateInit2(&stream, 2, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    std::string out(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
    // deflateBound gives the worst-case compressed size, so one deflate call with Z_FINISH can
    // complete without growing the buffer.
    out.resize(sizeof kHeader + deflateBound(&stream, static_cast<uLong>(content.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + sizeof kHeader);
    stream.avail_out = static_cast<uInt>(out.size() - sizeof kHeader);
    const int result = deflate(&stream, Z_FINISH);
    const size_t written = sizeof kHeader + stream.total_out;
    deflateEnd(&stream);
    // The result is checked only after deflateEnd, so the stream's memory is freed on failure too.
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(written);

    // The CRC is taken over the uncompressed content, starting from crc32's initial value.
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()),
                            static_cast<uInt>(content.size()));
    const uint32_t length = static_cast<uint32_t>(content.size());
    // Both trailer values are written low byte first, the CRC and then the length; the length is
    // the content size cut to 32 bits.
    for (uint32_t value : {static_cast<uint32_t>(crc), length})
        for (int shift = 0; shift < 32; shift += 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

}  // namespace vekstow
