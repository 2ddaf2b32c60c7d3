// dorpac2: packs the Dorvak linker's output (.dlo) into a packed DSP image
// (.dap), one word-image file per flash segment, and with -legacy the hex
// listings (.pm, .dm1, .dm2) and symbol file (.dsm) of the DSP debugger; it
// appends the .dlo's signature to the .dlo as a "// SIGNATURE " line.
//
// Two .dap formats: the tagged format (DSP version 0 or 1; sections 0xFFF1 to
// 0xFFF5, end tag 0xFFF0) and the typed-record format (version 2 on; first
// word the version, then records of a type and a 24-bit length).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "imagetools/signature.h"

namespace imagetools {

int runDorpac2(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The .dlo's signature: the image digest with a single lane over the lines
// that are not "//" comments, each character a sign-extended word.
class LineDigest {
public:
    void addLine(const std::string& line);
    // A + B + C + D of the finished lane.
    std::uint32_t value();

private:
    LaneDigest<1> digest_;
};

// One memory of the program: address to value.
using MemoryMap = std::map<std::uint16_t, std::uint32_t>;

// Removes zero values from each run of the map: all at the start and end of
// a run, and every inside sequence of three or more.
void StripZeroWords(MemoryMap& map);

struct PackOptions {
    bool legacy = false;
    bool stripZeros = true;
    bool boot = false;
};

// The packer: reads the .dlo when constructed, then packs once.  Failures
// are thrown as PackError with the message to print.
struct PackError {
    std::string message;
};

class DorPac2 {
public:
    explicit DorPac2(const std::string& dloPath);
    virtual ~DorPac2() = default;
    // Writes every file; the result says whether a flash segment's values
    // had to be cut to fit (the run then fails, after its warning).
    virtual bool pack(const std::string& prefix, const std::string& base, const PackOptions& options,
                      std::ostream& err);

    std::uint32_t signature() const { return signature_; }
    const std::map<std::string, MemoryMap>& areas() const { return areas_; }
    const std::map<std::string, std::uint16_t>& symbols() const { return symbols_; }

protected:
    // Writes the flash segment files, adding each segment's address to the
    // index list; true when any value was truncated.
    bool writeFlashSegments(std::vector<std::uint16_t>& indices, const std::string& prefix, std::ostream& err);
    // Ends a run: unless values were truncated (the run fails), appends the
    // signature line to the input; whether the run succeeded.
    bool signInput(const std::string& base, bool truncated) const;
    void appendSignatureLine(const std::string& base) const;
    void writeLegacyFiles(const std::string& base, const MemoryMap& dm1, const MemoryMap& dm2) const;
    void writeDap(const WordVector& words, const std::string& name) const;
    MemoryMap area(const std::string& name) const;

    std::map<std::string, std::uint16_t> symbols_;
    std::vector<std::string> symbolLines_;
    std::map<std::string, MemoryMap> areas_;
    std::uint32_t signature_ = 0;
};

class PellamDorPac2 : public DorPac2 {
public:
    PellamDorPac2(const std::string& dloPath, std::uint16_t version) : DorPac2(dloPath), version_(version) {}
    bool pack(const std::string& prefix, const std::string& base, const PackOptions& options,
              std::ostream& err) override;

private:
    std::uint16_t version_;
};

}  // namespace imagetools
