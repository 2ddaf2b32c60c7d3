/*
 * Turns a project's debugging-transport text into tovelink options and words SPI failures.
 * debugTransportSetting prefers an active provider's text over the project property, and
 * savedAnswers and savedText convert between the bracketed saved form and a list through
 * hostlink's reader and writer. directSpiOptions runs savedAnswers, spiTransportOptions,
 * spiOptionsProblem and sessionOptions in that order, so options are checked before a multiplexer
 * position is added. The rest recognise the identical all-ones or all-zeros words read when no
 * chip answers.
 */
#include "dorvak/plugin/common/debugtransport.h"

#include "dorvak/plugin/common/projecthelper.h"
#include "hostlink/questions.h"
#include "tovelink/options.h"

#include <QCoreApplication>

#include <list>
#include <sstream>
#include <string>

QString debugTransportSetting(IQueryPluginInterface* query, IProject* project) {
    if (query) {
        QUnknownInterface* out = nullptr;
        if (query->query(IID_IDebugTransportProvider, &out, 0) == QS_OK && out) {
            auto* provider = static_cast<IDebugTransportProvider*>(out);
            const bool active = provider->isActive();
            const QString text = active ? provider->transportText() : QString();
            // The provider is released before either return, whether it is active or not, once its
            // text has been copied out.
            provider->release();
            if (active)
                return text;
        }
    }
    // Reached for a null query, a failed or empty lookup, or an inactive provider.
    return ProjectHelper(project).property(QStringLiteral("debugtransport"));
}

QStringList savedAnswers(const QString& text) {
    std::istringstream stream(text.toStdString());
    std::list<std::string> answers;
    hostlink::readAnswers(stream, answers);
    QStringList list;
    for (const std::string& answer : answers)
        list << QString::fromStdString(answer);
    return list;
}

QString savedText(const QStringList& answers) {
    std::list<std::string> list;
    for (const QString& answer : answers)
        list.push_back(answer.toStdString());
    std::ostringstream stream;
    hostlink::writeAnswers(stream, list);
    return QString::fromStdString(stream.str());
}

// Example: {"SPI", "USB2"} gives "SPITRANS=USB SPIPORT=2" and {"SPI", "LPT"} gives "SPITRANS=LPT",
// while a second answer with another prefix, such as "SPITRANS=DORSIM", passes through unchanged.
QString spiTransportOptions(const QStringList& answers) {
    if (answers.size() < 2 || answers.first() != QLatin1String("SPI"))
        return QString();
    QString options = answers.at(1);
    const QString kind = options.left(3);
    if (kind == QLatin1String("LPT") || kind == QLatin1String("USB")) {
        // "USB2" keeps its port.
        const QString port = options.mid(3);
        options = QStringLiteral("SPITRANS=") + kind;
        if (!port.isEmpty())
            options += QStringLiteral(" SPIPORT=") + port;
    }
    return options;
}

namespace {

// The transports of tovelink's own table.
const char* const kTableTransports[] = {"LPT", "USB", "PCI", "SDIO", "REMOTE", "SDIOCE", "DORSIM"};

}  // namespace

QString spiOptionsProblem(const QString& options) {
    // Each word splits at its first "=". "SPITRANS=usb" passes because the match ignores case, but
    // "SPITRANS=foo" or a bare "SPITRANS" (empty value) returns a message. The first bad word
    // decides the result, and empty options give no problem.
    const QStringList words = options.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const QString name = word.section(QLatin1Char('='), 0, 0);
        const QString value = word.section(QLatin1Char('='), 1);
        if (name.compare(QLatin1String("SPIDEBUG_FILE"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("The debugging transport may not set SPIDEBUG_FILE.");
        if (name.compare(QLatin1String("SPITRANS"), Qt::CaseInsensitive) != 0)
            continue;
        bool known = false;
        for (const char* transport : kTableTransports)
            known = known || value.compare(QLatin1String(transport), Qt::CaseInsensitive) == 0;
        if (!known)
            return QStringLiteral("The debugging transport names \"%1\", which is not an SPI transport.").arg(value);
    }
    return QString();
}

QString sessionOptions(const QString& options) {
    // tovelink takes a setting from the options, else from its environment
    // variable; the transport is LPT where neither names one.
    const QByteArray text = options.toLatin1();
    std::string transport, position;
    if (!tovelink::findOptionOrEnvironment(text.constData(), "SPITRANS", transport))
        transport = "LPT";
    // Only a USB transport, matched without regard to case, with no SPIMUL in the options or the
    // environment gets a position. "SPIMUL=" with no value already counts as named.
    if (QString::fromStdString(transport).compare(QLatin1String("USB"), Qt::CaseInsensitive) != 0 ||
        tovelink::findOptionOrEnvironment(text.constData(), "SPIMUL", position))
        return options;
    // Empty options get no leading space: with SPITRANS=USB only in the environment, "" becomes
    // "SPIMUL=0".
    return options.isEmpty() ? QStringLiteral("SPIMUL=0") : options + QStringLiteral(" SPIMUL=0");
}

QString directSpiOptions(const QString& transportText, QString* problem) {
    QString options = transportText.trimmed();
    // In saved form, a first answer other than "SPI" gets "SPI" put in front, so "[USB2]" reads as
    // SPI then USB2. Any other text is taken as options as it stands.
    if (options.startsWith(QLatin1Char('['))) {
        QStringList answers = savedAnswers(options);
        if (answers.isEmpty() || answers.first() != QLatin1String("SPI"))
            answers.prepend(QStringLiteral("SPI"));
        options = spiTransportOptions(answers);
    }
    *problem = spiOptionsProblem(options);
    // problem is written on every call, so it must not be null. A problem empties the result, so
    // unchecked options never reach sessionOptions.
    return problem->isEmpty() ? sessionOptions(options) : QString();
}

QString tovelinkFailureText(int (*lastError)(unsigned short* address, const char** text)) {
    const char* text = nullptr;
    // Only the text is kept: the address argument is passed null and the return value is ignored.
    lastError(nullptr, &text);
    return QString::fromLatin1(text ? text : "");
}

QString spiConnectionFailure(const QString& tovelinkText) {
    // A far host's failure reaches tovelink's error state without words.
    if (tovelinkText.isEmpty())
        return QCoreApplication::translate("DebugTransport",
                                           "The SPI connection to the chip failed (tovelink gave no reason)");
    return QCoreApplication::translate("DebugTransport", "The SPI connection to the chip failed: %1").arg(tovelinkText);
}

NoAnswer wordsReadAlike(const std::vector<unsigned>& words) {
    if (words.empty())
        return NoAnswer::None;
    // Only the low 16 bits count: {0x1FFFF, 0xFFFF} gives AllOnes, while {0, 0, 5} and {0x1234}
    // give None.
    const unsigned first = words.front() & 0xFFFF;
    if (!readsAsNoChip(first))
        return NoAnswer::None;
    for (unsigned word : words)
        if ((word & 0xFFFF) != first)
            return NoAnswer::None;
    return first == 0 ? NoAnswer::AllZeros : NoAnswer::AllOnes;
}

QString chipDoesNotAnswer(NoAnswer pattern) {
    // Any pattern but AllZeros, None included, gets the all-ones wording.
    return pattern == NoAnswer::AllZeros
               ? QCoreApplication::translate("DebugTransport", "The chip does not answer: every word reads all zeros")
               : QCoreApplication::translate("DebugTransport", "The chip does not answer: every word reads all ones");
}
