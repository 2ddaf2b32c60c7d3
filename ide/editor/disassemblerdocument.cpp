/*
 * Opens documents whose names start with "disassembler:", looks up a disassembly component through
 * the lookup function given at construction, and serves its content as numbered paragraphs of
 * lines. open must run before paragraph: it reads the id and project name from the name, releases
 * any component held before, and caches the size, paragraph size and paragraph count.
 * DisassemblerDocTemplate matches names by the same prefix, creates these documents and builds
 * their views with the template's icon and text formats.
 */
#include "morrow/editor/disassemblerdocument.h"

#include "morrow/component.h"
#include "morrow/editor/disassemblerview.h"
#include "morrow/editor/textformats.h"
#include "morrow/shell/applicationhooks.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

const QLatin1String kPrefix("disassembler:");

// Lines above a paragraph's text beyond which the middle is left out.
constexpr int kMostLinesShown = 10;
constexpr int kLinesKeptAtEachEnd = 5;

}  // namespace

// --- DisassemblerDocument -------------------------------------------------------------------

DisassemblerDocument::DisassemblerDocument(DocumentTemplate* documentTemplate,
                                           DisassemblyEnvironmentLookup findEnvironment)
    : Document(documentTemplate), findEnvironment_(std::move(findEnvironment)) {}

// Parses exactly the eight characters after "disassembler:0x" as hexadecimal, so
// "disassembler:0x0000002a:proj" gives 42. A shorter number followed by more text makes toUInt
// fail and gives 0, as does any name without that prefix.
unsigned disassemblyId(const QString& name) {
    if (!name.startsWith(QLatin1String("disassembler:0x")))
        return 0;
    bool ok = false;
    const unsigned id = name.mid(15, 8).toUInt(&ok, 16);
    return ok ? id : 0;
}

DisassemblerDocument::~DisassemblerDocument() {
    if (disassembly_)
        disassembly_->release();
}

bool DisassemblerDocument::open(const QString& name) {
    if (!name.startsWith(kPrefix))
        return false;
    name_ = name;
    // The third colon-separated field, e.g. "proj" in "disassembler:0x0000002a:proj"; it is empty
    // when the name has fewer fields.
    projectName_ = name.section(QLatin1Char(':'), 2, 2);
    const unsigned number = disassemblyId(name);
    if (disassembly_)
        disassembly_->release();
    // An id of 0 or a missing lookup function leaves the document without a disassembly; open
    // still returns true and the document has no paragraphs.
    disassembly_ = number && findEnvironment_ ? queryComponent<IDisassembly>(findEnvironment_(number), IID_IDisassembly)
                                              : nullptr;
    size_ = 0;
    paragraphSize_ = 0;
    paragraphCount_ = 0;
    if (disassembly_) {
        disassembly_->range(&size_, &paragraphSize_);
        // A zero paragraph size keeps the count at 0 instead of dividing by zero. Counts beyond
        // INT_MAX are capped so they fit the int indexes used by views.
        if (paragraphSize_ != 0)
            paragraphCount_ = static_cast<int>(std::min<unsigned>(size_ / paragraphSize_, INT_MAX));
    }
    return true;
}

QString DisassemblerDocument::title() const { return QStringLiteral("Disassembly: ") + projectName_; }

QStringList DisassemblerDocument::paragraph(int index) {
    if (!disassembly_ || index < 0 || index >= paragraphCount_)
        return {};
    // The index times the paragraph size gives the address, e.g. index 3 with paragraph size 4 is
    // address 12.
    const unsigned address = paragraphSize_ * static_cast<unsigned>(index);
    QStringList lines = disassembly_->paragraphLines(address);
    if (lines.size() > kMostLinesShown) {
        const qsizetype leftOut = lines.size() - kMostLinesShown;
        lines = lines.mid(0, kLinesKeptAtEachEnd) +
                QStringList{QStringLiteral("------%1 lines not displayed------").arg(leftOut)} +
                lines.mid(lines.size() - kLinesKeptAtEachEnd);
    }
    lines.append(disassembly_->paragraphText(address));
    return lines;
}

// --- DisassemblerDocTemplate ----------------------------------------------------------------

DisassemblerDocTemplate::DisassemblerDocTemplate(DisassemblyEnvironmentLookup findEnvironment)
    : DocumentTemplate(tr("Disassembler View"), tr("View disassembly"),
                       morrow::loadPixmap(QStringLiteral("textfile.png"))),
      findEnvironment_(std::move(findEnvironment)) {}

bool DisassemblerDocTemplate::canOpen(const QString& path) const { return path.startsWith(kPrefix); }

Document* DisassemblerDocTemplate::createDocument() { return new DisassemblerDocument(this, findEnvironment_); }

View* DisassemblerDocTemplate::createView(Document* document) {
    auto* view = new DisassemblerView(static_cast<DisassemblerDocument*>(document), nullptr, QString());
    const int small = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    view->setWindowIcon(icon().pixmap(small, small));
    view->setTextFormats(textFormats());
    return view;
}
