// A transaction layer for tests: every unit goes straight to the firmware of
// a simulated chip in this process, or to a script, and every request's
// bytes are kept.
#pragma once

#include "dorvak/plugin/vxcmd/vxcmdtrans.h"
#include "sim/chip.h"

#include <functional>
#include <string>
#include <vector>

class ChipTransport : public vxcmd_trans {
public:
    using Answerer = std::function<void(std::vector<uint16_t>& words)>;

    // `sent` keeps the words of each request in hex; it outlives the
    // transport, which the last DebugTransport deletes.
    ChipTransport(vxcmd_trans_error_handler* handler, Answerer answer, std::vector<std::string>& sent)
        : vxcmd_trans(handler), sent(sent), answer_(answer) {}

    // Answers through the chip's firmware.
    static Answerer firmware(sim::Chip& chip) {
        return [&chip](std::vector<uint16_t>& words) {
            sim::Failure failure;
            chip.vxcmdCommand(words.data(), words.size(), true, failure);
        };
    }

    bool reset(int) override { return true; }
    bool resetAndClose(int) override { return true; }
    int retryCount() override { return 6; }
    bool initialise(HqReceiver*) override { return open_ = true; }
    bool close() override {
        open_ = false;
        return true;
    }
    bool isOpen() override { return open_; }
    bool hqScrapingActive() override { return false; }
    void setHqPeriod(int) override {}
    int transactReply(hostlink::VXCMD_PDU& request, hostlink::VXCMD_PDU& answer) override {
        sent.push_back(hex(request));
        if (lost > 0) {
            --lost;
            return Failed;
        }
        std::vector<uint16_t> words(request.size() / 2);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = request.wordAt(static_cast<uint32_t>(2 * i));
        answer_(words);
        answer = hostlink::VXCMD_PDU(hostlink::PDU(hostlink::kChannelVxcmd, request.size()));
        answer.setWords(0, words.data(), static_cast<uint32_t>(words.size()));
        return Done;
    }
    int transactNoReply(hostlink::VXCMD_PDU& request) override {
        hostlink::VXCMD_PDU answer(request.variableId(), request.size());
        return transactReply(request, answer);
    }

    // The words of a unit in hex, "0000 0009 ...".
    static std::string hex(const hostlink::PDU& unit) {
        std::string text;
        for (uint32_t i = 0; i + 1 < unit.size(); i += 2) {
            char word[8];
            std::snprintf(word, sizeof word, "%s%04x", i ? " " : "", unit.wordAt(i));
            text += word;
        }
        return text;
    }

    std::vector<std::string>& sent;
    int lost = 0;  // the next units get no answer

private:
    Answerer answer_;
    bool open_ = false;
};
