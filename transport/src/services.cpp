// Port enumeration, commands, device selection and VXCMD forwarding.
#include "internal.h"
#include "remote.h"

#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace tovelink {
namespace {

// The list under construction belongs to the listing thread.
struct Listing {
    TovelPortEntry* entries = nullptr;
    int count = 0;
};
// Each thread builds its own listing, because collectPort's only user pointer is already taken by
// the binding.
thread_local Listing tListing;
// The text that tovel_command returns lives here, so a returned pointer stays valid until the same
// thread calls tovel_command again.
thread_local std::string tCommandAnswer;

// These are tried in this order when tovel_enumerate gets no transport name.
const char* const kTableTransports[] = {"LPT", "USB", "PCI", "SDIO", "REMOTE", "SDIOCE", "DORSIM"};

char* copyText(const char* text) { return strdup(text ? text : ""); }

// Each reported port grows the array by one entry. When realloc fails, only this port is dropped
// and the entries gathered so far stay. The first snprintf only measures the options text:
// transport "USB" with port 3 gives "SPITRANS=USB SPIPORT=3", which is 22 characters and needs 23
// bytes.
extern "C" void collectPort(int port, const char* text, void* user) {
    const auto* binding = static_cast<const TovelPlugin*>(user);
    auto* grown = static_cast<TovelPortEntry*>(
        std::realloc(tListing.entries, sizeof(TovelPortEntry) * (tListing.count + 1)));
    if (!grown)
        return;  // the port is dropped
    tListing.entries = grown;
    TovelPortEntry& entry = grown[tListing.count++];
    const std::string& transport = binding->transportName;
    const int needed = std::snprintf(nullptr, 0, "SPITRANS=%s SPIPORT=%d", transport.c_str(), port);
    entry.options = static_cast<char*>(std::malloc(needed + 1));
    if (entry.options)
        std::snprintf(entry.options, needed + 1, "SPITRANS=%s SPIPORT=%d", transport.c_str(), port);
    entry.transport = copyText(transport.c_str());
    entry.port = port;
    entry.name = copyText(text);
}

// This gives 1 only when the transport cannot be bound or loaded. A plug-in without
// enumerate_ports lists nothing and still gives 0.
int listTransport(const char* transport) {
    auto binding = bindPlugin(transport);
    if (!binding || !binding->loaded)
        return 1;
    if (binding->enumerate_ports)
        binding->enumerate_ports(&collectPort, binding.get());
    return 0;  // the binding's destruction closes and unloads the library
}

}  // namespace
}  // namespace tovelink

using namespace tovelink;

extern "C" {

// With no transport named, every table transport is listed and their results are ignored, so the
// result is 0. The caller owns the returned array and frees it with tovel_enumerate_free; when
// entries is null, the array is freed here instead.
int tovel_enumerate(const char* transport, TovelPortEntry** entries, int* count) {
    tListing = Listing{};
    int result = 0;
    if (transport) {
        result = listTransport(transport);
    } else {
        for (const char* name : kTableTransports)
            listTransport(name);
    }
    // The listing is taken and then reset, so the thread-local state keeps no pointer into an
    // array the caller now owns.
    Listing done = tListing;
    tListing = Listing{};
    if (count)
        *count = done.count;
    if (entries)
        *entries = done.entries;
    else
        tovel_enumerate_free(done.entries, done.count);
    return result;
}

void tovel_enumerate_free(TovelPortEntry* entries, int count) {
    if (!entries)
        return;
    for (int i = 0; i < count; ++i) {
        std::free(entries[i].options);
        std::free(entries[i].transport);
        std::free(entries[i].name);
    }
    std::free(entries);
}

// Names and options are joined with commas and must both fit in one buffer size. That size is read
// as the capacity and, on failure, written back as the size needed. For example, names "a,bc"
// beside a 22-character options list need 23 bytes. On failure nothing is copied and count is left
// unchanged.
int tovel_enumerate_strings(unsigned short* size, char* names, char* options, unsigned short* count) {
    TovelPortEntry* entries = nullptr;
    int n = 0;
    tovel_enumerate(nullptr, &entries, &n);
    std::string nameList, optionList;
    for (int i = 0; i < n; ++i) {
        if (i) {
            nameList += ',';
            optionList += ',';
        }
        nameList += entries[i].name ? entries[i].name : "";
        optionList += entries[i].options ? entries[i].options : "";
    }
    tovel_enumerate_free(entries, n);
    // Both buffers share one size, so the longer list plus its terminator decides it.
    const size_t needed = std::max(nameList.size(), optionList.size()) + 1;
    const size_t available = size ? *size : 0;
    if (needed > available || needed > 0xFFFF) {
        if (size)
            *size = static_cast<unsigned short>(needed > 0xFFFF ? 0xFFFF : needed);
        return 1;
    }
    if (names)
        std::memcpy(names, nameList.c_str(), nameList.size() + 1);
    if (options)
        std::memcpy(options, optionList.c_str(), optionList.size() + 1);
    if (count)
        *count = static_cast<unsigned short>(n);
    return 0;
}

// Empty text comes back when there is no plug-in, no text, or no plug-in command function. A
// remote link forwards the text as a "cmnd" message before any local handling.
const char* tovel_command(const char* text) {
    tCommandAnswer.clear();
    TovelPlugin* p = plugin();
    if (!text || !p)
        return tCommandAnswer.c_str();
    SpiLockGuard lock;
    if (remote::active()) {
        tCommandAnswer = remote::text("cmnd", text);
        return tCommandAnswer.c_str();
    }
    if (strcasecmp(text, "SPISLOW") == 0) {
        tovel_setvar("SPICLOCK", "20");
        return tCommandAnswer.c_str();
    }
    // In shift-period mode 1 the verified accesses already treat the clock as slow, so this
    // request is dropped.
    if (strcasecmp(text, "SPISLOWER") == 0 && settings().shiftPeriodMode == 1)
        return tCommandAnswer.c_str();
    if (!p->command)
        return tCommandAnswer.c_str();
    // Copied at once: each thread keeps its own answer.
    std::lock_guard<std::mutex> guard(pluginTextMutex());
    if (const char* reply = p->command(text))
        tCommandAnswer = reply;
    return tCommandAnswer.c_str();
}

void tovel_chip_select(int device) {
    TovelPlugin* p = plugin();
    if (p && p->chip_select)
        p->chip_select(device);
}

int tovel_vxcmd_init(int first, int second) {
    TovelPlugin* p = plugin();
    if (!p) {
        setNoDevice();
        return 1;
    }
    if (!p->vxcmd_init) {
        setMissing(*p, "spifns_vxcmd_init");
        return 1;
    }
    const int result = p->vxcmd_init(first, second);
    // The plug-in's error is copied only on result 1; any other result is passed back unchanged.
    if (result == 1)
        takePluginError(*p);
    return result;
}

int tovel_vxcmd_cmd(unsigned short* words, int count, int check) {
    TovelPlugin* p = plugin();
    if (!p) {
        setNoDevice();
        return 1;
    }
    SpiLockGuard lock;
    if (!p->vxcmd_cmd) {
        setMissing(*p, "spifns_vxcmd_cmd");
        return 1;
    }
    const int result = p->vxcmd_cmd(words, count, check);
    if (result == 1)
        takePluginError(*p);
    return result;
}

}  // extern "C"
