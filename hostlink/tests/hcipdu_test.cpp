/*
 * Checks PDU views over raw bytes: VM messages built from word lists, a VXCMD reset, HCI commands
 * and events, command-complete argument lists, and ACL and SCO headers. Multi-byte fields are read
 * low byte first, and the word and handle reads tried past the end give zero.
 */
#include "hostlink/hcipdu.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hostlink;

namespace {

// Copies a unit's bytes so whole contents can be compared with EXPECT_EQ.
std::vector<uint8_t> hciBytes(const PDU& unit) { return {unit.data(), unit.data() + unit.size()}; }

PDU unitOf(int32_t channel, std::vector<uint8_t> bytes) {
    return PDU(channel, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(VM_PDU, IsCopiedFromAWordListWhoseFirstWordIsItsLength) {
    // The first word, 3, counts the whole message including itself, so the trailing 0xFFFF is not
    // copied. Words are stored low byte first, and word(3), past the end, reads 0.
    const uint16_t words[] = {3, 0x0100, 7, 0xFFFF};
    VM_PDU message(words);
    EXPECT_EQ(message.channel(), kChannelVm);
    EXPECT_EQ(hciBytes(message), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x01, 0x07, 0x00}));
    EXPECT_EQ(message.lengthInWords(), 3);
    EXPECT_EQ(message.messageId(), 0x0100);
    EXPECT_EQ(message.word(2), 7);
    EXPECT_EQ(message.word(3), 0);
}

// A null list and a length of zero both give a one-word message holding 1.
TEST(VM_PDU, WithoutAListOrWithLengthZeroIsTheSingleWordOne) {
    const uint16_t zero[] = {0, 5};
    EXPECT_EQ(hciBytes(VM_PDU(nullptr)), (std::vector<uint8_t>{0x01, 0x00}));
    EXPECT_EQ(hciBytes(VM_PDU(zero)), (std::vector<uint8_t>{0x01, 0x00}));
}

TEST(VXCMD_COLD_RESET_PDU, IsASetRequestOfVariable4001) {
    VXCMD_COLD_RESET_PDU reset;
    // The 18 bytes are the 9 words that lengthInWords reports.
    EXPECT_EQ(reset.size(), 18u);
    EXPECT_EQ(reset.type(), VXCMD_PDU::kTypeSetRequest);
    EXPECT_EQ(reset.variableId(), 0x4001);
    EXPECT_EQ(reset.lengthInWords(), 9);
}

TEST(HCICommandPDU, OpcodeAndParameterLength) {
    HCI_RESET_T_PDU reset;
    EXPECT_EQ(reset.channel(), kChannelHci);
    // Opcode 0x0C03 is stored low byte first, followed by a parameter length of 0.
    EXPECT_EQ(hciBytes(reset), (std::vector<uint8_t>{0x03, 0x0C, 0x00}));
    EXPECT_TRUE(reset.sizeIsValid());

    // A 4-byte command has one parameter byte after its three-byte header. Resizing to 6 and
    // recounting gives 3.
    HCICommandPDU command(0x0C1A, 4);
    EXPECT_EQ(command.opcode(), 0x0C1A);
    EXPECT_EQ(command.parameterLength(), 1);
    command.resize(6);
    command.setParameterLengthFromSize();
    EXPECT_EQ(command.parameterLength(), 3);
}

TEST(HCIEventPDU, CompletedPacketsEntriesAreReadAsPairs) {
    // After event code 0x13, length 9 and count 2, the entries alternate handle and packet count:
    // handle 1 with 3 packets, then handle 2 with 1.
    HCI_EV_NUMBER_COMPLETED_PKTS_T_PDU event(
        unitOf(kChannelHci, {0x13, 0x09, 0x02, 0x01, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0x00}));
    EXPECT_EQ(event.eventCode(), 0x13);
    EXPECT_EQ(event.parameterLength(), 9);
    ASSERT_EQ(event.numberOfHandles(), 2);
    EXPECT_EQ(event.handle(0), 1);
    EXPECT_EQ(event.completedPackets(0), 3);
    EXPECT_EQ(event.handle(1), 2);
    EXPECT_EQ(event.completedPackets(1), 1);
    EXPECT_EQ(event.handle(2), 0);  // beyond the end
}

TEST(HCIEventPDU, FieldsAndSizeChecks) {
    // Status 0, one command packet, and opcode 0x0405 from the bytes 05 04.
    HCI_EV_COMMAND_STATUS_T_PDU status(unitOf(kChannelHci, {0x0F, 0x04, 0x00, 0x01, 0x05, 0x04}));
    EXPECT_TRUE(status.sizeIsValid());
    EXPECT_EQ(status.status(), 0);
    EXPECT_EQ(status.numberOfCommandPackets(), 1);
    EXPECT_EQ(status.commandOpcode(), 0x0405);

    // Zero-filled except for handle 0x002A in bytes 3-4 and the link type in byte 11.
    std::vector<uint8_t> conn(13, 0);
    conn[2] = 0x00;
    conn[3] = 0x2A;
    conn[4] = 0x00;
    conn[11] = HCI_EV_CONN_COMPLETE_T_PDU::kLinkAcl;
    HCI_EV_CONN_COMPLETE_T_PDU complete(unitOf(kChannelHci, conn));
    EXPECT_TRUE(complete.sizeIsValid());
    EXPECT_EQ(complete.connectionHandle(), 0x2A);
    EXPECT_EQ(complete.linkType(), 1);

    const struct {
        uint32_t size;
        bool disconnect, sync;
    } sizes[] = {{6, true, false}, {19, false, true}, {7, false, false}};
    for (const auto& s : sizes) {
        PDU unit(kChannelHci, s.size);
        EXPECT_EQ(HCI_EV_DISCONNECT_COMPLETE_T_PDU(unit).sizeIsValid(), s.disconnect) << s.size;
        EXPECT_EQ(HCI_EV_SYNC_CONN_COMPLETE_T_PDU(unit).sizeIsValid(), s.sync) << s.size;
    }
}

TEST(HCICommandCompletePDU, BaseArgumentListLeavesEntryZero) {
    // The base list writes from entry 1: event code 0x0E, one command packet, opcode 0x0C03 and
    // status 0, ending with count 5. Entry 0 and failed keep their values on success.
    HCICommandCompletePDU event(unitOf(kChannelHci, {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    EXPECT_TRUE(event.isComplete());
    uint32_t values[8] = {99, 0, 0, 0, 0, 0, 0, 0};
    uint32_t failed = 7, count = 0;
    EXPECT_TRUE(event.argumentList(values, &failed, &count));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(values[0], 99u);
    EXPECT_EQ(values[1], 0x0Eu);
    EXPECT_EQ(values[2], 1u);
    EXPECT_EQ(values[3], 0x0C03u);
    EXPECT_EQ(values[4], 0u);
    EXPECT_EQ(failed, 7u);
}

TEST(HCICommandCompletePDU, ReadBufferSizeAppendsItsParameters) {
    HCI_READ_BUFFER_SIZE_RET_T_PDU event(
        unitOf(kChannelHci, {0x0E, 0x0B, 0x01, 0x05, 0x10, 0x00, 0xFD, 0x03, 0x3C, 0x08, 0x00, 0x02, 0x00}));
    uint32_t values[9] = {};
    uint32_t failed = 1, count = 0;
    ASSERT_TRUE(event.argumentList(values, &failed, &count));
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(std::vector<uint32_t>(values + 1, values + 9),
              (std::vector<uint32_t>{0x0E, 1, 0x1005, 0, 0x03FD, 0x3C, 8, 2}));

    // Without values the count still advances over every parameter.
    count = 0;
    EXPECT_TRUE(event.argumentList(nullptr, nullptr, &count));
    EXPECT_EQ(count, 9u);
}

TEST(HCICommandCompletePDU, ReturnParameterViewsRefuseIncompleteOrMissizedUnits) {
    // Parameter length says 6, but only 6 bytes in all: incomplete.
    HCI_READ_VOICE_SETTING_RET_T_PDU shortUnit(unitOf(kChannelHci, {0x0E, 0x06, 0x01, 0x25, 0x0C, 0x00}));
    uint32_t failed = 1, count = 3;
    // For a short unit, argumentList returns false, sets failed to 0 and leaves count as it was.
    EXPECT_FALSE(shortUnit.argumentList(nullptr, &failed, &count));
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(count, 3u);

    HCI_READ_VOICE_SETTING_RET_T_PDU good(unitOf(kChannelHci, {0x0E, 0x06, 0x01, 0x25, 0x0C, 0x00, 0x60, 0x00}));
    uint32_t values[6] = {};
    EXPECT_TRUE(good.argumentList(values, &failed, &count));
    // Entry 5 holds the voice setting 0x0060, read from the last two bytes.
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(values[5], 0x60u);
}

TEST(HCIDataPDU, HandleIsTheLowTwelveBits) {
    // 0x202A masked to its low twelve bits gives handle 0x2A. The ACL length takes two bytes,
    // 0x0105.
    HCIACLPDU acl(unitOf(kChannelAcl, {0x2A, 0x20, 0x05, 0x01}));
    EXPECT_EQ(acl.connectionHandle(), 0x2A);
    EXPECT_EQ(acl.dataLength(), 0x0105);
    // 0xF301 masked gives 0x301. The SCO length is the single byte 0x30.
    HCISCOPDU sco(unitOf(kChannelSco, {0x01, 0xF3, 0x30}));
    EXPECT_EQ(sco.connectionHandle(), 0x301);
    EXPECT_EQ(sco.dataLength(), 0x30);
}

}  // namespace
