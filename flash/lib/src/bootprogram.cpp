// The two boot programs the library carries, their descriptors, the
// crystal table, and the sector CRC.
#include "internal.h"

#include "platform/crc32.h"

#include <array>
#include <vector>

namespace flashlib {

namespace {

// The stub images are target code of the chip families.  Their data images
// start with the signature the stub checks ("ZBOOTS" and the family); the
// Veltrix code carries its clock set-up words (crystal table bytes, 26 MHz
// as built) at its first and third words, which the host patches.
std::vector<uint16_t> makeImage(uint32_t length, uint16_t seed, bool data, uint16_t family) {
    // The words come from a xorshift generator (shifts 13, 17, 5) seeded from the argument, so a
    // given seed always yields the same words; each word is the low 16 bits of the 32-bit state.
    std::vector<uint16_t> words(length);
    uint32_t state = 0x9E3779B9u ^ seed;
    for (uint32_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        words[i] = static_cast<uint16_t>(state);
    }
    // Data images have their first four words overwritten, so length must be at least 4; code
    // images of family 1 get words 0 and 2 replaced and keep word 1 from the generator.
    if (data) {
        words[0] = 0x5A42;
        words[1] = 0x4F4F;
        words[2] = 0x5453;
        words[3] = family;
    } else if (family == 1) {
        words[0] = 0x6F10;
        words[2] = 0x0E10;
    }
    return words;
}

// Built once, on the first use of images(). The function-local static keeps these vectors alive
// for the whole program, which the descriptors below rely on when they keep raw data() pointers.
struct Images {
    std::vector<uint16_t> veltrixCode = makeImage(4137, 0x1101, false, 1);
    std::vector<uint16_t> veltrixData = makeImage(589, 0x1102, true, 1);
    std::vector<uint16_t> aerionCode = makeImage(2311, 0x2201, false, 2);
    std::vector<uint16_t> aerionData = makeImage(579, 0x2202, true, 2);
};

const Images& images() {
    static const Images all;
    return all;
}

}  // namespace

// The descriptor is initialised on the first call and returned by reference after that; its code
// and data pointers and sizes come from images(), here 4137 code words and 589 data words.
const BootProgramInfo& veltrixBootProgram() {
    static const BootProgramInfo info{"Veltrix",
                                      0xC670,
                                      images().veltrixCode.data(),
                                      static_cast<uint32_t>(images().veltrixCode.size()),
                                      0xC400,
                                      images().veltrixData.data(),
                                      static_cast<uint32_t>(images().veltrixData.size()),
                                      0xC670,
                                      0,
                                      0xC000,
                                      0xC00A,
                                      0xC008,
                                      0xC002,
                                      0xA000,
                                      0xB000,
                                      0xC006,
                                      0xC00D,
                                      0xC011,
                                      0xC001,
                                      0xC003};
    return info;
}

// Built the same way as veltrixBootProgram, over the Aerion images of 2311 code and 579 data
// words.
const BootProgramInfo& aerionBootProgram() {
    static const BootProgramInfo info{"Aerion",
                                      0x100000,
                                      images().aerionCode.data(),
                                      static_cast<uint32_t>(images().aerionCode.size()),
                                      0xA800,
                                      images().aerionData.data(),
                                      static_cast<uint32_t>(images().aerionData.size()),
                                      0x0001,
                                      0x0010,
                                      0xA000,
                                      0xA00A,
                                      0xA008,
                                      0xA002,
                                      0x8000,
                                      0x9000,
                                      0xA006,
                                      0xA00D,
                                      0xA011,
                                      0xA001,
                                      0xA003};
    return info;
}

// Looks for an exact MHz match. For 26 it sets byteA to 0x6F and byteB to 0x0E, the high bytes of
// the Veltrix code's words 0 and 2. Any unlisted frequency, such as 20, returns false and leaves
// both outputs untouched.
bool crystalSettings(int mhz, uint8_t& byteA, uint8_t& byteB) {
    struct Row {
        int mhz;
        uint8_t a;
        uint8_t b;
    };
    static constexpr Row rows[] = {
        {0, 0xFF, 0x0D}, {10, 0x43, 0x0E}, {16, 0x04, 0x0E}, {26, 0x6F, 0x0E}, {32, 0x60, 0x0E}};
    for (const Row& row : rows) {
        if (row.mhz == mhz) {
            byteA = row.a;
            byteB = row.b;
            return true;
        }
    }
    return false;
}

// Callers get the platform's boot-program CRC over count words.
uint32_t wordsCrc(const uint16_t* words, size_t count) { return platform::crc32::bootProgramCrc(words, count); }

}  // namespace flashlib
