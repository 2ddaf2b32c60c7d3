// Plain word and block access to the chip over SPI for the direct-SPI debug
// back ends and the execution environment's chip detection, with retries
// and a running measure of the link's quality.
//
// Unlike the rest of the plug-in, the connection loads tovelink by name at
// run time and looks its functions up one by one, so that a tovelink of
// another interface version is refused rather than called.  Every call into
// tovelink is made under one mutex shared by all connections of the process
// (the innermost lock of the plug-in: breakpoints, back end, connection),
// and, before it, under tovelink's own lock, taken as the calling thread's
// access allows (chipwait.h): a lock that another program holds longer
// refuses the access without failing the link.  Each call is noted as a
// wait for the chip's answer, and an access that was given up makes none.
// What the connection's state says (enabled, the last failure) is read
// under a mutex of its own, which no wait holds.
//
// A back end may give the connection its session (setSession): the words
// that tell the session's chip from one started again, and its say over
// what an access does after an outage.  The first access of each of the
// back end's operations (beginOperation), and every access after a call
// that failed, a try after a failed one included, then first reads those
// words, so that nothing of the session reaches a chip that was started
// again meanwhile: one reset or powered on again, which fails nothing, or a
// simulator's daemon that a failed call started anew.  Nor does anything
// reach a position where no chip answers (every word reading all ones, as
// an adapter reads an absent or unpowered chip, or all zeros, as a dead bus
// reads): no mark agrees with a word that reads so, and such a chip is
// neither the session's nor one started again, but one that does not
// answer now.
#pragma once

#include "dorvak/plugin/backend/chipwait.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct IExecutionEvents;

class SpiConnection : public QObject {
    Q_OBJECT
public:
    // The interface version this connection speaks.
    static constexpr int kTovelinkVersion = 259;
    // How often one access is tried before the connection gives up.
    static constexpr int kTries = 4;

    // `library` is the name tovelink is loaded by; tests load stand-ins.
    explicit SpiConnection(const QString& library = QStringLiteral("tovelink"), QObject* parent = nullptr);
    // Releases the SPI ("RELEASESPI") and closes an open transport.
    ~SpiConnection() override;

    // Loads tovelink and opens the transport the options describe (or keeps
    // the one already open).  `events` (not owned, may be null) shows the
    // link quality as status text 2.
    bool open(IExecutionEvents* events, const QString& options);
    // Allows accesses again (when the last open succeeded) or stops them.
    bool enable(bool on);
    bool isEnabled() const;
    // Whether the last open succeeded.
    bool isUsable() const;
    // What tovelink said of the last access that failed.
    QString lastFailure() const;

    // A word of the session's chip: its bits `mask` at `address` read
    // `value` while the chip is the session's, and differently on a chip
    // started again.  A word that reads all ones or all zeros never agrees.
    struct Mark {
        unsigned address;
        unsigned mask;
        unsigned value;
    };
    // What the chip that answers is.  Refused: the access was refused
    // before it reached the chip (given up, or the adapter in use), and the
    // connection is as it was.  Silent: no chip answers (the marks and the
    // chip's version register read alike, all ones or all zeros); nothing
    // was sent, the connection is as it was, and the last failure says what
    // was read (chipDoesNotAnswer).
    enum class Reached { SessionsChip, StartedAgain, Unreachable, Refused, Silent };
    struct Session {
        QVector<Mark> marks;
        // Whether an access now may try again a link that an outage
        // stopped (false: it is refused).
        std::function<bool()> mayReconnect;
        // An access failed for want of the link (with what tovelink said),
        // found the chip started again, or found no chip that answers (with
        // what it read): called once the connection's lock is let go, on the
        // thread of the access.
        std::function<void(Reached reached, const QString& failure)> failed;
    };
    void setSession(Session session);
    // Allows accesses again after an outage or enable (false) and reads the
    // session's marks: accesses stay allowed only on the session's chip.
    Reached reconnect();
    // An operation of the back end begins: its first access goes once the
    // chip shows the session's marks.  Any thread may call it.
    void beginOperation();

    // tovelink's lock for the calling thread's access (chipwait.h), for
    // whoever takes a mutex that other accesses need: taken before it, the
    // accesses within take theirs at no cost, and no thread waits for the
    // lock while it holds that mutex.  Nothing is taken while the last open
    // did not succeed.
    chipwait::LockHold holdLock();

    bool readWord(unsigned address, unsigned* value, bool verify);
    bool writeWord(unsigned address, unsigned value, bool verify);
    // The words are zero-extended 16-bit ones; a write sends the low 16 bits
    // of each element.
    bool readBlock(unsigned address, int count, int* words, bool verify);
    bool writeBlock(unsigned address, int count, const int* words, bool verify);
    // The chip's Vek processor.
    bool go();
    bool stop();
    bool isStopped();
    // tovelink's SPISHIFTPERIODMODE, in decimal.
    void setShiftPeriodMode(int mode);

signals:
    void print(QString string);

private:
    struct Functions;
    // tovelink's lock for the calling thread's access (chipwait.h).
    chipwait::LockHold lockHold() const;
    template <typename Call>
    bool attempt(Call call);
    // One call into tovelink for the calling thread's access: false with
    // `refused` set when the access may make no more calls.
    template <typename Call>
    bool callTovelink(Call call, bool* refused);
    void record(bool success);
    // Under the calls' mutex: what tovelink said of the call that failed
    // becomes the last failure.
    void noteFailure();
    // Under the calls' mutex: reads the marks, each verified, and one that
    // reads otherwise a second time.
    Reached readMarks(const QVector<Mark>& marks);
    // Under the calls' mutex: one verified read of the reads above; false
    // with `failed` Refused, or Unreachable (its failure noted), when the
    // word did not come back.
    bool readWithCare(unsigned address, unsigned short* word, Reached* failed);
    // Under the calls' mutex: what a chip whose marks read otherwise is,
    // given the words read: one started again, unless its version register,
    // which every chip answers, reads as alike as they did.
    Reached notTheSessions(std::vector<unsigned> read);
    // Under the calls' mutex: the first mark read once, plainly, and all of
    // them with care (readMarks) when it reads otherwise.
    Reached confirmMarks(const QVector<Mark>& marks);
    Reached reconnectLocked();
    // Accesses stop: the link failed, or the chip is not the session's.
    void stopAccesses();

    Functions* fns_;
    QString libraryName_;
    IExecutionEvents* events_ = nullptr;
    // The link quality reaches the events object on the application's
    // thread, whatever thread made the access: through this object, which
    // lives there, to whatever the target says (null once the connection
    // went).
    QObject* relay_ = nullptr;
    std::shared_ptr<std::atomic<IExecutionEvents*>> statusTarget_;
    // What carries the calls, from the options of the last open.
    chipwait::Carrier carrier_ = chipwait::Carrier::Chip;
    // Under stateMutex_, as everything the accesses share; never held
    // across a call into tovelink.
    mutable QMutex stateMutex_;
    bool enabled_ = false;
    bool usable_ = false;
    bool lost_ = false;
    // Whether the next access confirms the chip first (beginOperation, a
    // call that failed).
    std::atomic<bool> unconfirmed_{false};
    QString lastFailure_;
    Session session_;
    bool quality_[5] = {};
    int next_ = 0;
    bool filled_ = false;
};
