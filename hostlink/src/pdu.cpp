/*
 * Reference-counted byte units tagged with a channel. Copies share one heap buffer, whose count is
 * guarded by its own critical section; the last holder frees the bytes and then the lock. clone is
 * the way to get separate bytes. Reads and writes out of range yield 0 or are ignored, while
 * setWords grows the buffer. Also builds the fixed-form VXCMD and VM units.
 */
#include "hostlink/pdu.h"

#include "hostlink/criticalsection.h"

#include <algorithm>
#include <cstring>

namespace hostlink {

namespace {

PduBuffer* newBuffer(int32_t channel, uint32_t length) {
    auto* buffer = new PduBuffer;
    buffer->channel = channel;
    buffer->length = length;
    // At least one zeroed byte is allocated, so data is never null, even for an empty unit.
    buffer->data = new uint8_t[length == 0 ? 1 : length]();
    buffer->references = 1;
    buffer->lock = CriticalSection::create();
    return buffer;
}

void share(PduBuffer* buffer) {
    CriticalSectionLock guard(buffer->lock);
    ++buffer->references;
}

}  // namespace

PDU::PDU(int32_t channel, uint32_t length) : buffer_(newBuffer(channel, length)) {}

PDU::PDU(int32_t channel, const uint8_t* bytes, uint32_t length) : buffer_(newBuffer(channel, length)) {
    if (bytes && length)
        std::memcpy(buffer_->data, bytes, length);
}

PDU::PDU(const PDU& other) : buffer_(other.buffer_) { share(buffer_); }

// The new buffer is shared before the old one is released, and assigning the same buffer returns
// early. Either way, the count never drops to zero on a buffer still in use.
PDU& PDU::operator=(const PDU& other) {
    if (buffer_ == other.buffer_)
        return *this;
    share(other.buffer_);
    releaseBuffer();
    buffer_ = other.buffer_;
    return *this;
}

PDU::~PDU() { releaseBuffer(); }

void PDU::releaseBuffer() {
    bool last;
    {
        CriticalSectionLock guard(buffer_->lock);
        last = --buffer_->references == 0;
        if (last) {
            delete[] buffer_->data;
            buffer_->data = nullptr;
        }
    }
    // The lock is destroyed only after the guard has left scope, since it cannot be destroyed
    // while held.
    if (last) {
        CriticalSection::destroy(buffer_->lock);
        delete buffer_;
    }
    buffer_ = nullptr;
}

PDU PDU::clone() const { return PDU(channel(), data(), size()); }

// Works on the shared buffer without taking its lock, so every copy sees the new size. New bytes
// are zero, and a shrink cuts the tail.
void PDU::resize(uint32_t length) {
    if (length == buffer_->length)
        return;
    auto* bytes = new uint8_t[length == 0 ? 1 : length]();
    std::memcpy(bytes, buffer_->data, std::min(length, buffer_->length));
    delete[] buffer_->data;
    buffer_->data = bytes;
    buffer_->length = length;
}

uint8_t PDU::byteAt(uint32_t position) const { return position < buffer_->length ? buffer_->data[position] : 0; }

uint16_t PDU::wordAt(uint32_t position) const {
    // The position + 1 must not wrap to the start of the unit.
    const uint8_t high = position < UINT32_MAX ? byteAt(position + 1) : 0;
    // Little-endian: the bytes 0x34 and 0x12 read as 0x1234.
    return static_cast<uint16_t>(byteAt(position) | (high << 8));
}

void PDU::setByte(uint32_t position, uint8_t value) {
    if (position < buffer_->length)
        buffer_->data[position] = value;
}

void PDU::setWord(uint32_t position, uint16_t value) {
    setByte(position, static_cast<uint8_t>(value & 0xFF));
    if (position < UINT32_MAX)
        setByte(position + 1, static_cast<uint8_t>(value >> 8));
}

void PDU::setWords(uint32_t position, const uint16_t* words, uint32_t count) {
    // The end is reckoned in 64 bits so a huge count cannot wrap. Position 4 with 3 words gives an
    // end of 10, so a 6-byte unit grows to 10.
    const uint64_t end = static_cast<uint64_t>(position) + 2ull * count;
    if (end > UINT32_MAX || (count != 0 && !words))
        return;  // a unit cannot be that long
    if (buffer_->length < end)
        resize(static_cast<uint32_t>(end));
    for (uint32_t i = 0; i < count; ++i)
        setWord(position + 2 * i, words[i]);
}

// A length below kMinimumSize is raised to it before the header fields are written.
VXCMD_PDU::VXCMD_PDU(uint16_t variableId, uint32_t length) : PCPDU(kChannelVxcmd, std::max(length, kMinimumSize)) {
    setVariableId(variableId);
    setLengthFromSize();
}

VXCMD_WARM_RESET_PDU::VXCMD_WARM_RESET_PDU() : VXCMD_PDU(kVariableId, kMinimumSize) { setType(kTypeSetRequest); }

VXCMD_COLD_RESET_PDU::VXCMD_COLD_RESET_PDU() : VXCMD_PDU(kVariableId, kMinimumSize) { setType(kTypeSetRequest); }

namespace {

// The first word counts the words of the unit, itself included, so {3, a, b} makes a 6-byte unit.
uint32_t vmLength(const uint16_t* words) { return (words && words[0] != 0) ? 2u * words[0] : 2u; }

// A list whose first word claims more words than it holds is no message.
const uint16_t* checkedVmList(const uint16_t* words, size_t count) {
    return (words && count > 0 && words[0] <= count) ? words : nullptr;
}

}  // namespace

VM_PDU::VM_PDU(const uint16_t* words) : PCPDU(kChannelVm, vmLength(words)) {
    // A null or zero-led list becomes the one-word unit {1}.
    if (words && words[0] != 0)
        setWords(0, words, words[0]);
    else
        setWord(0, 1);
}

// A null, empty or short list is passed on as null, so it too yields the one-word unit.
VM_PDU::VM_PDU(const uint16_t* words, size_t count) : VM_PDU(checkedVmList(words, count)) {}

}  // namespace hostlink
