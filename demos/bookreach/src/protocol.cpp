/*
 * Builds the AT command strings sent to the chip and interprets the replies that come back.
 * classifyResponse maps a reply's leading keyword to a Response kind. CResposeParse then walks the
 * comma-separated numbers after the reply's '='. successText, failureText and resultText turn a
 * kind and a result number into indented log lines through one table. listingLines turns a vCard
 * listing into display lines, DataLines joins data that arrives in pieces into whole lines, and
 * nextPortNumber steps a port number around 1..100. The only state is CResposeParse's read
 * position and DataLines' pending text.
 */
#include "bookreach/protocol.h"

namespace bookreach {

QString conCommand(const QString& nap, const QString& uap, const QString& lap) {
    // The multi-argument arg fills %1..%3 in one pass, so a '%' inside one field is not replaced
    // again. Every command ends in a carriage return and no newline.
    return QStringLiteral("AT+CON=%1,%2,%3\r").arg(nap, uap, lap);
}

QString discoCommand() { return QStringLiteral("AT+DISCO\r"); }

QString spbCommand(int repository, int phonebook) {
    return QStringLiteral("AT+SPB=%1,%2\r").arg(repository).arg(phonebook);
}

// start and maximum are concatenated rather than passed through arg, so they go out exactly as
// typed, even when empty. An attribute of -1 drops the search part and ignores value:
// ("0","65535",-1,…) gives "AT+GVCL=0,65535\r", while ("3","10",0,"Ali") gives
// "AT+GVCL=3,10,0,Ali\r".
QString gvclCommand(const QString& start, const QString& maximum, int attribute, const QString& value) {
    QString command = QStringLiteral("AT+GVCL=") + start + QLatin1Char(',') + maximum;
    if (attribute != -1)
        command += QStringLiteral(",%1,").arg(attribute) + value;
    return command + QLatin1Char('\r');
}

QString gvceCommand(const QString& entry, int format, uint32_t filter) {
    // The filter goes out as uppercase hex with no leading zeros, so 0x1FFFFFFF becomes
    // "1FFFFFFF".
    return QStringLiteral("AT+GVCE=%1,%2,%3\r").arg(entry).arg(format).arg(QString::number(filter, 16).toUpper());
}

QString dlpbCommand(int repository, int phonebook, int format, const QString& start, const QString& maximum,
                    uint32_t filter) {
    // The numbers go through arg, start and maximum are appended as typed, and the filter is hex:
    // (2,3,1,"0","65535",257) gives "AT+DLPB=2,3,1,0,65535,101\r" because 257 is 0x101.
    return QStringLiteral("AT+DLPB=%1,%2,%3,").arg(repository).arg(phonebook).arg(format) + start + QLatin1Char(',') +
           maximum + QLatin1Char(',') + QString::number(filter, 16).toUpper() + QLatin1Char('\r');
}

Response classifyResponse(const QString& text) {
    static const struct {
        const char* keyword;
        Response kind;
    } keywords[] = {
        {"CON", Response::Con},     {"DISCO", Response::Disco}, {"SPB", Response::Spb},
        {"GVCLD", Response::Gvcld}, {"GVCLC", Response::Gvclc}, {"GVCED", Response::Gvced},
        {"GVCEC", Response::Gvcec}, {"DLPBD", Response::Dlpbd}, {"DLPBC", Response::Dlpbc},
    };
    // Matching is by prefix in table order, and the first hit wins. "CONNECT" therefore counts as
    // Con, while "GVCL=1" matches nothing because GVCLD and GVCLC each need one more letter. Empty
    // text gives Unknown.
    for (const auto& k : keywords) {
        if (text.startsWith(QLatin1String(k.keyword)))
            return k.kind;
    }
    return Response::Unknown;
}

CResposeParse::CResposeParse(const QString& response) : text_(response) {
    // position_ is set only when there is an '=', and it points just past the first one, so
    // "CON=3" starts at index 4. Without an '=' it stays empty, and every later read returns 0 or
    // an empty string.
    const qsizetype equals = text_.indexOf(QLatin1Char('='));
    if (equals >= 0)
        position_ = equals + 1;
}

bool CResposeParse::hasNumber() const {
    // QChar::isDigit also accepts non-ASCII digits, so the 0x80 bound keeps this in step with
    // nextNumber, which reads only '0'..'9'. "CON=" fails here because the position equals the
    // length.
    return position_ && *position_ < text_.size() && text_[*position_].isDigit() && text_[*position_] < QChar(0x80);
}

// Reads decimal digits from the position and then moves just past a following comma. Any other
// stop clears the position, so later calls return 0. For "X=12,34,rest", the first call gives 12,
// the second gives 34 and leaves the position at 'r'. If no digit is there, the result is 0 and
// only a comma is skipped.
uint32_t CResposeParse::nextNumber() {
    if (!position_)
        return 0;
    uint32_t value = 0;
    qsizetype p = *position_;
    while (p < text_.size() && text_[p] >= QLatin1Char('0') && text_[p] <= QLatin1Char('9'))
        value = value * 10 + static_cast<uint32_t>(text_[p++].unicode() - '0');
    if (p < text_.size() && text_[p] == QLatin1Char(','))
        position_ = p + 1;
    else
        position_.reset();
    return value;
}

// Returns everything from the position to the end, including any further '=' or ',', and leaves
// the position unchanged.
QString CResposeParse::nextField() const { return position_ ? text_.mid(*position_) : QString(); }

namespace {

// Rows with fewer than four results leave the trailing slots zero-initialised, with result 0 and a
// null text. resultText skips those slots.
struct ResultRow {
    Response kind;
    const char* success;
    const char* failure;
    struct {
        uint32_t result;
        const char* text;
    } results[4];
};

// Only these four kinds have completion texts. Any other kind gets empty success and failure text,
// and any result for it reads as an unknown error.
const ResultRow kResultRows[] = {
    {Response::Spb,
     "    Set Phonebook Completed Successfully",
     "    Unable to Set Phonebook",
     {{16, "Result = Unauthorised"}, {17, "Result = No Repository"}, {18, "Result = Phonebook Not Found"}}},
    {Response::Gvclc,
     "    Get vCard List Completed Successfully",
     "    Unable to Get vCard List",
     {{32, "Result = No Parameter Resources"},
      {33, "Result = No Phonebook Folder"},
      {34, "Result = Invalid Phonebook"}}},
    {Response::Gvcec,
     "    Get vCard Entry Completed Successfully",
     "    Unable to Get vCard Entry",
     {{48, "Result = No Parameter Resources"}, {49, "Result = No Name Resources"}, {50, "Result = Invalid Entry"}}},
    {Response::Dlpbc,
     "    Pull Phonebook Completed Successfully",
     "    Unable to Pull Phonebook",
     {{64, "Result = No Parameter Resources"},
      {65, "Result = No Name Resources"},
      {66, "Result = No Required Name"},
      {67, "Result = No Repository"}}},
};

const ResultRow* rowOf(Response kind) {
    for (const ResultRow& row : kResultRows)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

}  // namespace

QString successText(Response kind) {
    const ResultRow* row = rowOf(kind);
    return row ? QString::fromLatin1(row->success) : QString();
}

QString failureText(Response kind) {
    const ResultRow* row = rowOf(kind);
    return row ? QString::fromLatin1(row->failure) : QString();
}

// The text check keeps result 0 from matching an unused zero slot. A number missing from the row
// gives the generic line, with decimal and uppercase hex: Spb with 19 gives "    Unknown Error -
// Result = 19 [0x13]".
QString resultText(Response kind, uint32_t result) {
    if (const ResultRow* row = rowOf(kind)) {
        for (const auto& r : row->results)
            if (r.text && r.result == result)
                return QStringLiteral("    ") + QString::fromLatin1(r.text);
    }
    return QStringLiteral("    Unknown Error - Result = %1 [0x%2]")
        .arg(result)
        .arg(QString::number(result, 16).toUpper());
}

// For each "handle", the hex text runs from the next quote to the next '.', and a name is looked
// for only between that '.' and the element's "/>". Example: handle="1A.vcf" name="Alice"/> gives
// "Entry 0x1A [26], Name : Alice". A handle that is not hex keeps its text but shows value 0. An
// element with no "/>" still yields a line, but no name is sought and the scan stops after it.
QStringList listingLines(const QString& xml) {
    QStringList lines;
    qsizetype from = 0;
    for (;;) {
        const qsizetype handle = xml.indexOf(QLatin1String("handle"), from);
        if (handle < 0)
            break;
        const qsizetype end = xml.indexOf(QLatin1String("/>"), handle);
        QString handleText;
        qsizetype afterHandle = handle;
        const qsizetype quote = xml.indexOf(QLatin1Char('"'), handle);
        if (quote >= 0) {
            const qsizetype dot = xml.indexOf(QLatin1Char('.'), quote + 1);
            // With no '.', a length of -1 makes mid take the rest of the text.
            handleText = xml.mid(quote + 1, dot < 0 ? -1 : dot - quote - 1);
            afterHandle = dot < 0 ? xml.size() : dot;
        }
        bool ok = false;
        uint64_t value = handleText.toULongLong(&ok, 16);
        if (!ok)
            value = 0;
        QString name = QStringLiteral("[No Name]");
        const qsizetype nameAt = xml.indexOf(QLatin1String("name"), afterHandle);
        // Limiting the name to before this element's "/>" stops an element without a name from
        // borrowing the next element's name.
        if (nameAt >= 0 && end >= 0 && nameAt < end) {
            const qsizetype open = xml.indexOf(QLatin1Char('"'), nameAt);
            const qsizetype close = open < 0 ? -1 : xml.indexOf(QLatin1Char('"'), open + 1);
            // Requires at least one character between the quotes, so name="" shows "[No Name]". A
            // missing quote makes close -1, which also fails the test.
            if (close > open + 1)
                name = xml.mid(open + 1, close - open - 1);
        }
        lines.append(QStringLiteral("Entry 0x%1 [%2], Name : %3").arg(handleText).arg(value).arg(name));
        if (end < 0)
            break;
        // The next search starts at this element's "/>", so each element is read once.
        from = end;
    }
    return lines;
}

// Appends the chunk and returns each complete line without its '\n', keeping the unfinished tail
// for the next call. "BEGIN:VCARD\nVERSION:2.1\nN:Al" returns two lines and keeps "N:Al", and then
// "ice\nEND:VCA" returns "N:Alice". A '\r' before the '\n' stays in the line.
QStringList DataLines::add(const QString& data) {
    pending_ += data;
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype end = pending_.indexOf(QLatin1Char('\n')); end >= 0;
         end = pending_.indexOf(QLatin1Char('\n'), start)) {
        lines.append(pending_.mid(start, end - start));
        start = end + 1;
    }
    // The consumed text is removed once, after the loop, so the indices used inside the loop stay
    // valid.
    pending_.remove(0, start);
    return lines;
}

// Flushes any unfinished tail as a last line and clears it, so a second call returns an empty
// list.
QStringList DataLines::finish() {
    QStringList lines;
    if (!pending_.isEmpty())
        lines.append(pending_);
    pending_.clear();
    return lines;
}

// Wraps inside 1..100: 100 up gives 1 and 1 down gives 100. Values out of range wrap too, so 150
// up gives 1 and 0 down gives 100.
int nextPortNumber(int current, bool up) {
    if (up)
        return current + 1 > 100 ? 1 : current + 1;
    return current - 1 < 1 ? 100 : current - 1;
}

}  // namespace bookreach
