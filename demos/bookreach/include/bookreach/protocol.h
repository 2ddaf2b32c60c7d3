// bookreach's text protocol with the chip's phone-book access client: the
// commands it composes, the responses it classifies and reads, the result
// texts it logs, and the lines it makes of listing and vCard data.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace bookreach {

// Commands, each ending in a carriage return.
QString conCommand(const QString& nap, const QString& uap, const QString& lap);
QString discoCommand();
QString spbCommand(int repository, int phonebook);
// attribute -1: no search.
QString gvclCommand(const QString& start, const QString& maximum, int attribute, const QString& value);
QString gvceCommand(const QString& entry, int format, uint32_t filter);
QString dlpbCommand(int repository, int phonebook, int format, const QString& start, const QString& maximum,
                    uint32_t filter);

enum class Response { Unknown, Con, Disco, Spb, Gvcld, Gvclc, Gvced, Gvcec, Dlpbd, Dlpbc };
// The kind of a response (its text after the first character).
Response classifyResponse(const QString& text);

// A reader over one response: from just after its first '='.
class CResposeParse {
public:
    explicit CResposeParse(const QString& response);
    // The decimal number at the position (0 without one); moves past a ','
    // that follows, else to none.
    uint32_t nextNumber();
    // Whether a number stands at the position.
    bool hasNumber() const;
    // The rest of the text; empty without a position.
    QString nextField() const;

private:
    QString text_;
    std::optional<qsizetype> position_;
};

// The second line logged for a refused result: the table's text, or
// "Unknown Error - Result = 19 [0x13]".
QString resultText(Response kind, uint32_t result);
QString successText(Response kind);
QString failureText(Response kind);

// The lines of a vCard listing: "Entry 0x1A [26], Name : Alice" per handle.
QStringList listingLines(const QString& xml);

// vCard and phone-book data split into lines; text after the last line
// end waits for the next part, or for the result that ends the data.
class DataLines {
public:
    QStringList add(const QString& data);
    // What waited, as a last line (none when nothing waited).
    QStringList finish();
    void clear() { pending_.clear(); }

private:
    QString pending_;
};

// The next port number of the up-down control: a step up adds 1 and wraps
// from above 100 to 1, a step down subtracts 1 and wraps below 1 to 100.
int nextPortNumber(int current, bool up);

}  // namespace bookreach
