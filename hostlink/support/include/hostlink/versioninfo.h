// The version strings of a program or library.
//
// Every staged program and shared library carries a compiled-in table with
// the keys of a version resource (see platform/version.h).  VersionInfo
// copies that table; an object without a table is not valid and answers
// every key with an empty text.
#pragma once

#include "platform/version.h"
#include "hostlink/text.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace hostlink {

// The standard keys, in the order of their accessors.
inline constexpr const char* kVersionKeys[12] = {
    "CompanyName", "FileDescription", "FileVersion", "InternalName",    "LegalCopyright", "OriginalFilename",
    "ProductName", "ProductVersion",  "Comments",    "LegalTrademarks", "PrivateBuild",   "SpecialBuild",
};

template <typename String = std::wstring>
class VersionInfo {
public:
    // The running program's table.
    VersionInfo() : VersionInfo(platform::programVersionTable()) {}
    // The table of the module (program or shared library) holding an address.
    explicit VersionInfo(const void* addressInModule) : VersionInfo(platform::moduleVersionTable(addressInModule)) {}
    // A given table (null: not valid).
    explicit VersionInfo(const zyk_version_entry* table) {
        if (!table)
            return;
        for (; table->key; ++table)
            entries_.emplace_back(table->key, table->value ? table->value : "");
        valid_ = true;
    }
    virtual ~VersionInfo() = default;

    bool isValid() const { return valid_; }

    // The value of a key; empty when not valid or when the key is missing
    // or empty.
    String query(const std::string& key) const {
        if (!valid_)
            return String();
        for (const auto& [name, value] : entries_) {
            if (name == key)
                return convert(value);
        }
        return String();
    }

    String companyName() const { return query(kVersionKeys[0]); }
    String fileDescription() const { return query(kVersionKeys[1]); }
    String fileVersion() const { return query(kVersionKeys[2]); }
    String internalName() const { return query(kVersionKeys[3]); }
    String legalCopyright() const { return query(kVersionKeys[4]); }
    String originalFilename() const { return query(kVersionKeys[5]); }
    String productName() const { return query(kVersionKeys[6]); }
    String productVersion() const { return query(kVersionKeys[7]); }
    String comments() const { return query(kVersionKeys[8]); }
    String legalTrademarks() const { return query(kVersionKeys[9]); }
    String privateBuild() const { return query(kVersionKeys[10]); }
    String specialBuild() const { return query(kVersionKeys[11]); }

private:
    static String convert(const std::string& value) {
        if constexpr (std::is_same_v<String, std::wstring>)
            return toWide(value);
        else
            return String(value);
    }

    bool valid_ = false;
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace hostlink
