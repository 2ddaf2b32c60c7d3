// The dorasm2 linker: reads object files and libraries, selects the library
// modules the program needs, places code and data in the memory groups,
// resolves symbols and constants, removes needless prefix words and writes
// the linker output, the optional map and the memory-usage table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dorasm/asm/frontend.h"
#include "dorasm/backend.h"

namespace dorasm::link {

struct LinkSettings {
    int dspVersion = 1;  // -k1 .. -k4
    bool debugInfo = true;  // -nd clears it
    bool showModules = false;  // -lp
    std::string mapFile;  // empty: no map
};

struct LinkState;

// Links the inputs into `outputFile`; true on success.  A failed link
// leaves neither the output nor the map behind.  With `keep` the link's
// state goes there instead of being released piece by piece.
bool LinkModules(const std::string& groupFile, const std::string& outputFile, const std::vector<LinkInput>& inputs,
                 const LinkSettings& settings, assembler::Diagnostics& diag,
                 std::unique_ptr<LinkState>* keep = nullptr);

// The driver's back end with the assembler and the linker.
class LinkingBackend : public AssemblerBackend {
public:
    LinkingBackend();
    ~LinkingBackend() override;
    bool linkModules(Context& context, const std::string& groupFile, const std::string& outputFile,
                     const std::string& mapFile, const std::vector<LinkInput>& inputs) override;

private:
    // The link's objects stay with the back end: the program ends without
    // freeing them one by one.
    std::unique_ptr<LinkState> linked_;
};

}  // namespace dorasm::link
