// The port thread against the chip end of a pty: blocks per burst, cut at
// 1024 bytes, commands written whole.
#include "bookreach/comthread.h"

#include "prompter/guitestenvironment.h"
#include "sim/servedpty.h"
#include "testsupport/wait.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {

using bookreach::CComThread;

class ComThreadTest : public ::testing::Test {
protected:
    // Each test gets its own application and a pty served as com5, and the thread is pointed at
    // port "5" to reach it.
    ComThreadTest() {
        app_ = prompter::makeTestApplication();
        std::string error;
        EXPECT_TRUE(chip_.open("com5", &error)) << error;
        thread_.setPort("5");
        // The queued connection appends blocks on the main thread only while events are processed,
        // which is why waitForBlocks waits with events running.
        QObject::connect(
            &thread_, &CComThread::received, &thread_, [this](const QByteArray& block) { blocks_.append(block); },
            Qt::QueuedConnection);
    }
    bool waitForBlocks(int count) {
        return prompter::waitWithEvents([&] { return blocks_.size() >= count; });
    }
    void chipSays(const std::string& bytes) {
        size_t done = 0;
        // writeSome may take only part of the buffer, so it loops until every byte has gone.
        while (done < bytes.size()) {
            const long n = chip_.stream().writeSome(bytes.data() + done, bytes.size() - done);
            ASSERT_GE(n, 0);
            done += static_cast<size_t>(n);
        }
    }

    std::unique_ptr<QApplication> app_;
    sim::ServedPty chip_;
    CComThread thread_;
    QList<QByteArray> blocks_;
};

TEST_F(ComThreadTest, ABurstOfMoreThan1024BytesArrivesAsTwoBlocks) {
    QString error;
    ASSERT_TRUE(thread_.start(&error)) << error.toStdString();
    // 1500 bytes in one burst arrive as 1024 bytes, the cap on one block, plus the remaining 476.
    chipSays(std::string(1500, 'x'));
    ASSERT_TRUE(waitForBlocks(2));
    EXPECT_EQ(blocks_[0].size(), 1024);
    EXPECT_EQ(blocks_[1].size(), 476);
}

TEST_F(ComThreadTest, QuietLineEndsABlockAndCommandsGoOutWhole) {
    QString error;
    ASSERT_TRUE(thread_.start(&error)) << error.toStdString();
    thread_.sendString("AT+CON=1,2,3\r");
    std::string got;
    // Reads until 13 bytes have come, the full length of "AT+CON=1,2,3\r", so the comparison sees
    // the whole command.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        char buffer[64];
        const long n = chip_.stream().readSome(buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got.size() >= 13;
    }));
    EXPECT_EQ(got, "AT+CON=1,2,3\r");
    // The length 7 is passed explicitly because a C string would stop at the zero byte after '='.
    chipSays(
        std::string("+CON=\0"
                    "0",
                    7));
    ASSERT_TRUE(waitForBlocks(1));
    EXPECT_EQ(blocks_[0], QByteArray("+CON=\0"
                                     "0",
                                     7));  // whole, zero byte and all
}

TEST(ComThreadStartTest, APortThatDoesNotOpenIsReported) {
    // No pty is served in this test, so opening COM77 fails: start returns false with the message,
    // and the port stays closed.
    CComThread thread;
    thread.setPort("77");
    QString error;
    EXPECT_FALSE(thread.start(&error));
    EXPECT_TRUE(error.startsWith("Could not open COM77")) << error.toStdString();
    EXPECT_FALSE(thread.isOpen());
}

}  // namespace
