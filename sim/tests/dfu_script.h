// The golden byte script of the firmware upgrade protocol on its host-link
// channel: each step is a request unit and the answer it gets.  The chip's
// upgrade side is run against it (its answers must be these bytes) and so is
// the engine's protocol client (its requests must be these bytes), so that
// a fault in either end's encoding cannot hide by being made twice.
//
// The script enters upgrade mode, downloads a 120-byte upgrade file (a
// type-1 header with the comment "golden firmware", its file CRC and a
// suffix with bcdDevice 0x1234), manifests it, resets the chip, enters
// upgrade mode again and uploads the file back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dfuscript {

// The upgrade file the script downloads and uploads.
inline constexpr const char* kFile =
    "5a594b2d646675310100680000006400676f6c64656e206669726d776172652020202020202020202020202020202020"
    "202020202020202020202020202020202020202020202020202020202020202000000000000000000000000000000000"
    "000000002c98355c34120100120a00015546441060cf9fa8";

// "reset" in place of a request: the chip is reset (the warm reset that
// ends manifestation); its answer is empty.  FILE stands for kFile.
struct Step {
    const char* request;
    const char* answer;
};

inline constexpr Step kEnterUpgradeMode[] = {
    {"a105000000000100", "050000"},  // get state: application idle
    {"2100e80300000000", "0000"},  // detach (1,000 ms)
    {"a105000000000100", "050002"},  // get state: upgrade idle
    {"a105000000000100", "050002"},  // get state, checked once more
};

inline constexpr Step kDownloadAndManifest[] = {
    {"2101000000007800FILE", "0100"},  // download block 0, 120 bytes
    {"a103000000000600", "0300000000000500"},  // get status: download idle
    {"2101000000000000", "0100"},  // download end
    {"a103000000000600", "0300000000000700"},  // get status: manifesting
    {"a103000000000600", "0300000000000800"},  // get status: waiting for the reset
    {"reset", ""},
    {"a105000000000100", "050000"},  // get state: application idle, new firmware
};

// Upload block 0 with wLength 4080: the whole file comes back in a short block.
inline constexpr Step kUploadAll[] = {
    {"a10200000000f00f", "0200FILE"},
};

inline std::vector<uint8_t> bytes(const std::string& hex) {
    std::string text = hex;
    for (size_t at; (at = text.find("FILE")) != std::string::npos;)
        text.replace(at, 4, kFile);
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::vector<Step> fullScript() {
    std::vector<Step> steps(std::begin(kEnterUpgradeMode), std::end(kEnterUpgradeMode));
    steps.insert(steps.end(), std::begin(kDownloadAndManifest), std::end(kDownloadAndManifest));
    steps.insert(steps.end(), std::begin(kEnterUpgradeMode), std::end(kEnterUpgradeMode));
    steps.insert(steps.end(), std::begin(kUploadAll), std::end(kUploadAll));
    return steps;
}

}  // namespace dfuscript
