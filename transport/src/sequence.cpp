// Sequences (merging, own-variable split, the trace) and the plain and
// verified memory accesses built on them.
#include "internal.h"
#include "remote.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace tovelink {

namespace {

// Consecutive transient SPI failures of whole sequences; every third one
// slows the clock.
std::atomic<int> gSequenceFailures{0};

bool isTransient(int code) { return code == SPIFNS_ERROR_TRANSIENT_A || code == SPIFNS_ERROR_TRANSIENT_B; }

// One item of the merged sequence: either a caller's item taken over, or a
// run of contiguous reads or writes with a buffer of its own.
struct MergedItem {
    TovelSequenceItem item;
    int first;  // index of the caller's first item
    int last;  // index of the caller's last item
    std::vector<unsigned short> buffer;
};

bool hasBuffer(const TovelSequenceItem& item) { return item.data || item.count == 0; }

bool continuesRun(const TovelSequenceItem& run, const TovelSequenceItem& next) {
    if (next.kind != run.kind || (run.kind != TOVEL_SEQ_READ && run.kind != TOVEL_SEQ_WRITE))
        return false;
    // An item without a buffer travels alone, so the plug-in refuses it
    // rather than tovelink copying from or into nothing.
    if (!hasBuffer(run) || !hasBuffer(next))
        return false;
    // The next item starts at the word after the run ends; a run never
    // grows past word 0xFFFF onto word 0.
    return static_cast<uint32_t>(run.address) + run.count == next.address &&
           static_cast<uint32_t>(run.count) + next.count <= 0xFFFF;
}

std::vector<MergedItem> merge(const TovelSequenceItem* items, int count) {
    std::vector<MergedItem> merged;
    merged.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (!merged.empty() && continuesRun(merged.back().item, items[i])) {
            merged.back().item.count = static_cast<uint16_t>(merged.back().item.count + items[i].count);
            merged.back().last = i;
            continue;
        }
        merged.push_back({items[i], i, i, {}});
    }
    for (auto& m : merged) {
        if (m.first == m.last)
            continue;
        m.buffer.resize(m.item.count);
        if (m.item.kind == TOVEL_SEQ_WRITE) {
            size_t at = 0;
            for (int i = m.first; i <= m.last; ++i) {
                if (items[i].count)
                    std::memcpy(&m.buffer[at], items[i].data, items[i].count * sizeof(unsigned short));
                at += items[i].count;
            }
        }
        m.item.data = m.buffer.data();
    }
    return merged;
}

int runPiece(std::vector<TovelSequenceItem>& pending) {
    if (pending.empty())
        return 0;
    const int result = runThroughClass(pending.data(), static_cast<int>(pending.size()));
    pending.clear();
    return result;
}

void traceItems(const TovelSequenceItem* items, int count, bool failed) {
    const uint32_t flags = settings().traceFlags;
    if (!(flags & kTraceOn))
        return;
    for (int i = 0; i < count; ++i) {
        const auto& item = items[i];
        const bool read = item.kind == TOVEL_SEQ_READ;
        if (!(read ? (flags & kTraceReads) : item.kind == TOVEL_SEQ_WRITE && (flags & kTraceWrites)))
            continue;
        char header[128];
        std::snprintf(header, sizeof header, read ? "[%010lu] read %04x -" : "[%010lu] write %04x -",
                      static_cast<unsigned long>(traceMilliseconds()), item.address);
        tracePrint(header);
        if (failed) {
            tracePrint(" Failed\n");
            continue;
        }
        const auto* words = static_cast<const unsigned short*>(item.data);
        for (int w = 0; words && w < item.count; ++w) {
            char word[8];
            std::snprintf(word, sizeof word, " %04x", words[w]);
            tracePrint(word);
        }
        tracePrint("\n");
    }
}

// Verify rounds count failures up to this many before the clock goes down.
constexpr int kVerifyFailureLimit = 7;
// A transport whose clock never reaches the slow range (one that ignores
// "SPISLOWER", or a clock that is no number) would otherwise retry a word
// that never verifies, or a transfer that always fails, for ever; after this
// many failed rounds (32 clock reductions' worth) the verified access fails
// as it would at a slow clock.
constexpr int kFailedRoundLimit = 32 * (kVerifyFailureLimit + 1);

}  // namespace

int runThroughClass(TovelSequenceItem* items, int count) {
    if (core_type* chip = selectedClass())
        return chip->sequence(items, count);
    return pluginSequence(items, count);
}

}  // namespace tovelink

using namespace tovelink;

extern "C" {

TovelSequenceItem* tovel_makeread(TovelSequenceItem* item, unsigned short addr, unsigned short count,
                                  unsigned short* buffer) {
    item->kind = TOVEL_SEQ_READ;
    item->address = addr;
    item->count = count;
    item->name = nullptr;
    item->data = buffer;
    return item;
}

TovelSequenceItem* tovel_makewrite(TovelSequenceItem* item, unsigned short addr, unsigned short count,
                                   const unsigned short* buffer) {
    item->kind = TOVEL_SEQ_WRITE;
    item->address = addr;
    item->count = count;
    item->name = nullptr;
    item->data = const_cast<unsigned short*>(buffer);
    return item;
}

TovelSequenceItem* tovel_makesetvar(TovelSequenceItem* item, const char* name, const char* value) {
    item->kind = TOVEL_SEQ_SETVAR;
    item->address = 0;
    item->count = 0;
    item->name = name;
    item->data = const_cast<char*>(value);
    return item;
}

int tovel_sequence(TovelSequenceItem* items, int count) {
    if (!plugin()) {
        setNoDevice();
        return 1;
    }
    if (!items || count < 0)
        count = 0;
    // The far side merges and splits for itself.
    if (remote::active())
        return remote::sequence(items, count);
    std::vector<MergedItem> merged = merge(items, count);

    int result = 0;
    {
        SpiLockGuard lock;
        std::vector<TovelSequenceItem> pending;
        pending.reserve(merged.size());
        for (auto& m : merged) {
            TovelSequenceItem item = m.item;
            if (item.kind == TOVEL_SEQ_SETVAR) {
                const char* value = static_cast<const char*>(item.data);
                if (value && item.name && strcasecmp(value, "ENV") == 0)
                    value = std::getenv(item.name);
                if (!value)
                    value = pluginDefault(item.name);
                item.data = const_cast<char*>(value);
                if (isOwnVariable(item.name)) {
                    if (runPiece(pending) != 0 || !applyOwnVariable(item.name, value)) {
                        result = 1;
                        break;
                    }
                    continue;
                }
            }
            pending.push_back(item);
        }
        if (result == 0)
            result = runPiece(pending);
    }

    if (result == 1 && isTransient(errorCode())) {
        // The third failure in a row slows the clock and starts the count again.
        int before = gSequenceFailures.load();
        while (!gSequenceFailures.compare_exchange_weak(before, before >= 2 ? 0 : before + 1)) {
        }
        if (before >= 2) {
            tovel_command("SPISLOWER");
        }
    }
    // Merged reads go back to the callers' buffers, whatever the result.
    for (auto& m : merged) {
        if (m.first == m.last || m.item.kind != TOVEL_SEQ_READ)
            continue;
        size_t at = 0;
        for (int i = m.first; i <= m.last; ++i) {
            if (items[i].count)
                std::memcpy(items[i].data, &m.buffer[at], items[i].count * sizeof(unsigned short));
            at += items[i].count;
        }
    }
    const auto& s = settings();
    if (s.testFlags & kTestFixValue) {
        const uint16_t fixAddress = s.fixAddress, fixData = s.fixData;
        for (int i = 0; i < count; ++i) {
            const auto& item = items[i];
            if (item.kind != TOVEL_SEQ_READ || !item.data)
                continue;
            const uint16_t offset = static_cast<uint16_t>(fixAddress - item.address);
            if (offset < item.count)
                static_cast<unsigned short*>(item.data)[offset] = fixData;
        }
    }
    traceItems(items, count, result == 1);
    return result;
}

int tovel_read(unsigned short addr, unsigned short* value) {
    unsigned short word = 0;
    TovelSequenceItem item;
    const int result = tovel_sequence(tovel_makeread(&item, addr, 1, &word), 1);
    if (value)
        *value = word;
    return result;
}

int tovel_write(unsigned short addr, unsigned short value) {
    TovelSequenceItem item;
    return tovel_sequence(tovel_makewrite(&item, addr, 1, &value), 1);
}

int tovel_read_block(unsigned short addr, unsigned short count, unsigned short* buffer) {
    TovelSequenceItem item;
    return tovel_sequence(tovel_makeread(&item, addr, count, buffer), 1);
}

int tovel_write_block(unsigned short addr, unsigned short count, const unsigned short* buffer) {
    TovelSequenceItem item;
    return tovel_sequence(tovel_makewrite(&item, addr, count, buffer), 1);
}

int tovel_read_verify(unsigned short addr, unsigned short* value) {
    unsigned short word = 0;
    const int result = tovel_read_block_verify(addr, 1, &word);
    if (value)
        *value = word;
    return result;
}

int tovel_write_verify(unsigned short addr, unsigned short value) { return tovel_write_block_verify(addr, 1, &value); }

}  // extern "C"

namespace {

// The second buffer of a verified access; false (error 2) when there is no
// memory for it.
bool makeCompareBuffer(std::vector<unsigned short>& compare, unsigned short count) {
    try {
        compare.resize(count);
    } catch (const std::bad_alloc&) {
        raiseError(OwnError::OutOfMemory, 0);
        return false;
    }
    return true;
}

// Whether two reads differ; each differing word's address becomes the error
// address, so the last one is reported.
bool markDifferences(unsigned short addr, unsigned short count, const unsigned short* expected,
                     const unsigned short* seen) {
    bool differs = false;
    for (unsigned i = 0; i < count; ++i) {
        if (expected[i] != seen[i]) {
            setErrorAddress(static_cast<unsigned short>(addr + i));
            differs = true;
        }
    }
    return differs;
}

}  // namespace

extern "C" {

int tovel_read_block_verify(unsigned short addr, unsigned short count, unsigned short* buffer) {
    if (!plugin()) {
        setNoDevice();
        return 1;
    }
    SpiLockGuard lock;
    std::vector<unsigned short> compare;
    if (!makeCompareBuffer(compare, count))
        return 1;
    int failures = 0, failedRounds = 0;
    for (bool first = true;; first = false) {
        TovelSequenceItem items[2];
        tovel_makeread(&items[0], addr, count, buffer);
        tovel_makeread(&items[1], addr, count, compare.data());
        if (tovel_sequence(items, first ? 2 : 1) != 0) {
            if (!isTransient(errorCode()))
                return 1;
            if (failures < kVerifyFailureLimit)
                ++failures;
        } else {
            if (!markDifferences(addr, count, buffer, compare.data()))
                return 0;
            // The next round compares a new read with this one.
            std::memcpy(compare.data(), buffer, count * sizeof(unsigned short));
            if (failures == kVerifyFailureLimit) {
                traceLine("[%010lu] clocking down due to read verify fail\n",
                          static_cast<unsigned long>(traceMilliseconds()));
                tovel_command("SPISLOWER");
                failures = 0;
            } else {
                ++failures;
            }
        }
        ++failedRounds;
        const long clock = variableNumber("SPICLOCK");
        if ((failures == kVerifyFailureLimit && ((clock >= 1 && clock <= 20) || settings().shiftPeriodMode == 1)) ||
            failedRounds >= kFailedRoundLimit) {
            raiseError(OwnError::VerifyRead, saveError().address);
            traceLine("[%010lu] exiting due to read verify fail\n", static_cast<unsigned long>(traceMilliseconds()));
            return 1;
        }
    }
}

int tovel_write_block_verify(unsigned short addr, unsigned short count, const unsigned short* buffer) {
    if (!plugin()) {
        setNoDevice();
        return 1;
    }
    SpiLockGuard lock;
    std::vector<unsigned short> compare;
    if (!makeCompareBuffer(compare, count))
        return 1;
    int failures = 0, failedRounds = 0;
    for (;;) {
        TovelSequenceItem items[2];
        tovel_makewrite(&items[0], addr, count, buffer);
        tovel_makeread(&items[1], addr, count, compare.data());
        if (tovel_sequence(items, 2) != 0) {
            if (!isTransient(errorCode()))
                return 1;
            if (failures < kVerifyFailureLimit)
                ++failures;
        } else {
            if (!markDifferences(addr, count, buffer, compare.data()))
                return 0;
            if (failures == kVerifyFailureLimit) {
                traceLine("[%010lu] write verify failed\n", static_cast<unsigned long>(traceMilliseconds()));
                tovel_command("SPISLOWER");
                failures = 0;
            } else {
                ++failures;
            }
        }
        ++failedRounds;
        const long clock = variableNumber("SPICLOCK");
        if ((clock >= 1 && clock <= 20) || settings().shiftPeriodMode == 1 || failedRounds >= kFailedRoundLimit) {
            raiseError(OwnError::VerifyWrite, saveError().address);
            return 1;
        }
    }
}

}  // extern "C"
