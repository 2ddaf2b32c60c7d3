// The registry values of a driver, kept in an INI file: the service's
// parameters in the group [Parameters], each device's hardware key in a group
// named after its instance ("[USB\VID_5A4B&PID_0001\SIM0]").  Texts are
// kept as they are; 32-bit numbers as dword:XXXXXXXX.  A write goes to a
// temporary file renamed over the old one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace kernel {

class Registry {
public:
    using Value = std::variant<std::string, uint32_t>;
    static constexpr const char* kParameters = "Parameters";

    explicit Registry(std::filesystem::path file);

    std::optional<Value> get(const std::string& group, const std::string& name);
    // False when the file cannot be written (the value is kept in memory).
    bool set(const std::string& group, const std::string& name, const Value& value);
    const std::filesystem::path& file() const { return file_; }

    // The default file of a service: <config>/Zykron Devices/<service>.ini,
    // <config> being $XDG_CONFIG_HOME or ~/.config.
    static std::filesystem::path defaultFile(const std::string& service);

private:
    void load();
    bool save();

    std::mutex lock_;
    std::filesystem::path file_;
    bool loaded_ = false;
    // By names in lower case; the names as first seen, for writing.
    std::map<std::string, std::map<std::string, Value>> groups_;
    std::map<std::string, std::string> groupNames_;
    std::map<std::string, std::string> valueNames_;
};

}  // namespace kernel
