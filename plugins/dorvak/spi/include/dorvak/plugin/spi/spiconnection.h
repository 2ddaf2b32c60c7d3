// Plain word and block access to the chip over SPI for the direct-SPI debug
// back ends and the execution environment's chip detection, with retries
// and a running measure of the link's quality.
//
// Unlike the rest of the plug-in, the connection loads tovelink by name at
// run time and looks its functions up one by one, so that a tovelink of
// another interface version is refused rather than called.  Every call into
// tovelink is made under one mutex shared by all connections of the process
// (the innermost lock of the plug-in: breakpoints, back end, connection).
#pragma once

#include <QObject>
#include <QString>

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
    bool isEnabled() const { return enabled_; }
    // Whether an access that failed every try stopped accesses (rather than
    // enable), and what tovelink said of it; until the next enable.
    bool isLost() const { return lost_; }
    QString lastFailure() const { return lastFailure_; }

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
    template <typename Call>
    bool attempt(Call call);
    void record(bool success);

    Functions* fns_;
    QString libraryName_;
    IExecutionEvents* events_ = nullptr;
    bool enabled_ = false;
    bool usable_ = false;
    bool lost_ = false;
    QString lastFailure_;
    bool quality_[5] = {};
    int next_ = 0;
    bool filled_ = false;
};
