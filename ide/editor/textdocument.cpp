/*
 * Reads text files into a QTextDocument and writes them back with the encoding and line ends they
 * had. It also supplies the templates that build documents, highlighters and views for each kind
 * of text file. On open, decodeTextFile picks UTF-8 or Latin-1 and the usual line end, and
 * markLineEnds tags each block whose end differs. On save, textWithLineEnds and encodeCharacters
 * rebuild the bytes, which replace the file through an atomic file.
 * TextDocumentTemplate::createDocument pairs each document with a highlighter, kept in
 * highlighters_ until the document is destroyed, and createView hands that highlighter to the
 * view.
 */
#include "morrow/editor/textdocument.h"

#include "morrow/editor/editorlayout.h"
#include "morrow/editor/indenter.h"
#include "morrow/editor/languagehighlighters.h"
#include "morrow/editor/syntaxhighlighter.h"
#include "morrow/editor/textformats.h"
#include "morrow/editor/textview.h"
#include "morrow/interfaces.h"
#include "morrow/shell/applicationhooks.h"
#include "platform/atomicfile.h"
#include "prompter/prompter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>
#include <QStyle>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Caption of every warning box this file shows.
const char* const kCaption = "Morrow";

QString nativePath(const QString& path) { return QDir::toNativeSeparators(path); }

// A document under a new name is saved into its folder: one whose folder is
// missing or read-only could never be saved, and would stay modified for good.
bool canBeCreated(const QString& path) {
    // For a bare name such as "a.txt", absolutePath resolves against the current directory, so
    // that directory is the one checked.
    const QFileInfo folder(QFileInfo(path).absolutePath());
    return folder.isDir() && folder.isWritable();
}

}  // namespace

// --- Bytes and text ------------------------------------------------------------------

QString decodeTextFile(const QByteArray& bytes, TextFileFormat& format) {
    // A byte-order mark stays in the text, so that it is written back.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    // One invalid UTF-8 sequence anywhere sends the whole file to Latin-1, which maps each byte to
    // one character and so cannot fail.
    if (utf8.hasError()) {
        format.encoding = TextFileFormat::Latin1;
        text = QString::fromLatin1(bytes);
    } else {
        format.encoding = TextFileFormat::Utf8;
    }
    // Only the first CR and the first LF decide. With "a\r\nb", cr=1 and lf=2, giving CRLF. With
    // "a\rb\n", cr=1 and lf=3, giving CR. With "a\nb\r", lf comes first, giving LF. A text with no
    // CR, empty text included, is LF.
    const qsizetype lf = text.indexOf(QLatin1Char('\n'));
    const qsizetype cr = text.indexOf(QLatin1Char('\r'));
    if (cr < 0)
        format.lineEnd = TextFileFormat::LF;
    else if (lf == cr + 1)
        format.lineEnd = TextFileFormat::CRLF;
    else if (lf < 0 || cr < lf)
        format.lineEnd = TextFileFormat::CR;
    else
        format.lineEnd = TextFileFormat::LF;
    return text;
}

namespace {

// LF and any value not listed fall through to "\n".
QString lineEndText(TextFileFormat::LineEnd lineEnd) {
    switch (lineEnd) {
    case TextFileFormat::CRLF: return QStringLiteral("\r\n");
    case TextFileFormat::CR: return QStringLiteral("\r");
    case TextFileFormat::LF: break;
    }
    return QStringLiteral("\n");
}

// The bytes of a text whose line ends are already in place.  Characters
// that Latin-1 cannot hold turn the format to UTF-8 rather than being lost.
QByteArray encodeCharacters(const QString& lines, TextFileFormat& format) {
    // Each UTF-16 unit is tested. One above 0xff means Latin-1 cannot represent the text.
    if (format.encoding == TextFileFormat::Latin1) {
        bool fits = true;
        for (const QChar c : std::as_const(lines)) {
            if (c.unicode() > 0xff) {
                fits = false;
                break;
            }
        }
        if (fits)
            return lines.toLatin1();
        // The switch is written back through format so the caller can record it. save copies it to
        // format_ only after the write succeeds.
        format.encoding = TextFileFormat::Utf8;
    }
    return lines.toUtf8();
}

// A block whose line end differs from the file's usual one carries its own
// in its block format; Enter copies the block format, so a line split from
// it ends the same way.
const int kLineEndProperty = QTextFormat::UserProperty + 0x2a0;

// Marks the blocks of a freshly read text whose line end (or whatever else
// split the text into blocks) is not the usual one.  `text` is what was
// given to the document; when the blocks do not line up with it, nothing is
// marked and every line takes the usual end.
void markLineEnds(QTextDocument* document, const QString& text, const QString& usual) {
    // Block numbers and their ends are gathered in a first pass and applied only if the whole walk
    // lines up.
    QList<QPair<int, QString>> marks;
    qsizetype at = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        // Each block's text must sit in text at the offset reached so far. Any mismatch abandons
        // marking for every block.
        if (QStringView(text).mid(at, line.size()) != line)
            return;
        at += line.size();
        // The last block has no line end after it.
        if (!block.next().isValid())
            break;
        // Blocks remain but the text ran out before a separator, so the two do not line up.
        if (at >= text.size())
            return;
        // A "\r\n" pair counts as one end of length 2. Any other single separator counts as length
        // 1. If the usual end is "\n" and a block is followed by "\r\n", that block gets "\r\n"
        // stored as its own end.
        const qsizetype length = text.at(at) == QLatin1Char('\r') && at + 1 < text.size() &&
                                         text.at(at + 1) == QLatin1Char('\n')
                                     ? 2
                                     : 1;
        const QString end = text.mid(at, length);
        if (end != usual)
            marks.append({block.blockNumber(), end});
        at += length;
    }
    if (marks.isEmpty())
        return;
    // Not an edit the user can undo: the stack starts empty after a read.
    document->setUndoRedoEnabled(false);
    // setBlockFormat acts on the block holding the cursor, so placing the cursor at the block's
    // start is enough.
    QTextCursor cursor(document);
    for (const auto& [number, end] : std::as_const(marks)) {
        const QTextBlock block = document->findBlockByNumber(number);
        cursor.setPosition(block.position());
        QTextBlockFormat format = block.blockFormat();
        format.setProperty(kLineEndProperty, end);
        cursor.setBlockFormat(format);
    }
    document->setUndoRedoEnabled(true);
}

// The document's text with each line's own end.
QString textWithLineEnds(const QTextDocument* document, const QString& usual) {
    // No end is added after the last block, so a file ending in a line break reads back with an
    // empty last block and is written with that break again.
    QString text;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        text += block.text();
        if (!block.next().isValid())
            break;
        // A block with no own end takes the usual one.
        const QVariant own = block.blockFormat().property(kLineEndProperty);
        text += own.isValid() ? own.toString() : usual;
    }
    return text;
}

}  // namespace

// --- TextDocument ----------------------------------------------------------------------

TextDocument::TextDocument(DocumentTemplate* documentTemplate)
    : Document(documentTemplate), textDocument_(new QTextDocument) {
    // The layout is installed before any text is set.
    EditorDocumentLayout::install(textDocument_);
}

// The document owns both its highlighter and its QTextDocument.
TextDocument::~TextDocument() {
    delete highlighter_;
    delete textDocument_;
}

void TextDocument::setHighlighter(SyntaxHighlighter* highlighter) {
    // Passing the current highlighter again must not delete it. Otherwise the old one is deleted
    // and ownership of the new one is taken.
    if (highlighter == highlighter_)
        return;
    delete highlighter_;
    highlighter_ = highlighter;
}

bool TextDocument::open(const QString& path) {
    QFile file(path);
    // When the file cannot be opened, a missing file whose folder is writable is offered for
    // creation. A Yes goes to newDocument, which leaves the text empty and the document modified.
    // Every other failure warns and returns false.
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path) && canBeCreated(path)) {
            const QMessageBox::StandardButton answer = prompter::warning(
                nullptr, QLatin1String(kCaption),
                QObject::tr("The following file does not exist:\n%1\n\nDo you want to create it?")
                    .arg(nativePath(path)),
                QMessageBox::Yes | QMessageBox::No);
            return answer == QMessageBox::Yes && newDocument(path);
        }
        prompter::warning(nullptr, QLatin1String(kCaption),
                          QObject::tr("The following file could not be opened:\n%1").arg(nativePath(path)));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // readAll can fail after a successful open, so the error is checked separately.
    if (file.error() != QFileDevice::NoError) {
        prompter::warning(nullptr, QLatin1String(kCaption),
                          QObject::tr("The following file could not be opened:\n%1").arg(nativePath(path)));
        return false;
    }
    file.close();
    // path_ changes only after a successful read, so a failed open leaves the document's path as
    // it was.
    path_ = path;
    const QString text = decodeTextFile(bytes, format_);
    textDocument_->setPlainText(text);
    // The marks are computed from the same text given to setPlainText, so the block walk can line
    // up with it.
    markLineEnds(textDocument_, text, lineEndText(format_.lineEnd));
    // Both the QTextDocument's flag and the document's own flag start clear after a read.
    textDocument_->setModified(false);
    setModified(false);
    // The timestamp that isModifiedOutside compares against.
    lastModified_ = QFileInfo(path).lastModified();
    return true;
}

bool TextDocument::newDocument(const QString& path) {
    // The text is left as it is. Marking it modified means the file is only created by a later
    // save.
    if (!canBeCreated(path))
        return false;
    path_ = path;
    format_ = TextFileFormat();  // a new file follows the platform: UTF-8, LF
    setModified(true);
    return true;
}

bool TextDocument::save() {
    // Shows the warning and returns false, so each failure path can be written as return fail().
    auto fail = [this] {
        prompter::warning(nullptr, QLatin1String(kCaption),
                          QObject::tr("The following file could not be written:\n%1\n\nPlease check that this "
                                      "file is not read-only and you have permission to write to it.")
                              .arg(nativePath(path_)));
        return false;
    };
    // info describes path_ itself, which may be a link.
    const QFileInfo info(path_);
    // A file the user made read-only is not replaced behind its back.
    if (info.exists() && !info.isWritable())
        return fail();
    // The blocks' own text keeps characters such as no-break spaces that the
    // plain text would change; each line gets back the end it had.
    TextFileFormat format = format_;
    // A copy of the format, so that a failed write leaves format_ unchanged even if
    // encodeCharacters switched it to UTF-8.
    const QByteArray bytes = encodeCharacters(textWithLineEnds(textDocument_, lineEndText(format.lineEnd)), format);
    // A link keeps being a link: its target is what gets replaced.
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path_;
    // The permissions are read from the target before it is replaced. A file that did not exist
    // gets empty permissions, and nothing is set afterwards.
    const QFileDevice::Permissions permissions = info.exists() ? QFileInfo(target).permissions()
                                                               : QFileDevice::Permissions();
    platform::AtomicFile file(QFile::encodeName(target).toStdString());
    if (!file.open() || !file.write(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))) ||
        !file.commit())
        return fail();  // the temporary file goes, the old file stays
    // The commit puts a new file in place, so the old permissions are applied to it again.
    if (permissions)
        QFile::setPermissions(target, permissions);
    format_ = format;
    setModified(false);
    // QFileInfo follows a link here, so the recorded time is the target's.
    lastModified_ = QFileInfo(path_).lastModified();
    return true;
}

bool TextDocument::saveAs(const QString& path) {
    // The path is changed before saving. If save fails, path_ stays the new one and the document
    // stays modified.
    path_ = path;
    setModified(true);
    return save();
}

// Only the last component of the path, without its folders.
QString TextDocument::title() const { return QFileInfo(path_).fileName(); }

bool TextDocument::isModifiedOutside() {
    // A deleted file does not count as modified outside. Otherwise the file's time is compared
    // with the one recorded at the last open or save.
    const QFileInfo info(path_);
    return info.exists() && info.lastModified() > lastModified_;
}

// Keeps the QTextDocument's flag in step with the document's own.
void TextDocument::modificationChanged(bool modified) { textDocument_->setModified(modified); }

// --- TextDocumentTemplate ----------------------------------------------------------------

TextDocumentTemplate::TextDocumentTemplate() { takeOwnFormats(); }

TextDocumentTemplate::TextDocumentTemplate(const QString& name, const QString& description, const QPixmap& icon,
                                           const QStringList& extensions)
    : DocumentTemplate(name, description, QIcon(icon)), extensions_(extensions) {
    takeOwnFormats();
}

TextDocumentTemplate::~TextDocumentTemplate() = default;

// The formats are built with false, so this template's copy never writes the editor settings back
// when it is destroyed. The size limit defaults to 1000000.
void TextDocumentTemplate::takeOwnFormats() {
    setTextFormats(MORROWTextFormats(false));
    morrow::withSettings([this](QSettings& settings) {
        maxFileSize_ = settings.value(QStringLiteral("Editor/MaxTextFileSize"), 1000000).toInt();
    });
}

bool TextDocumentTemplate::canOpen(const QString& path) const {
    const QFileInfo info(path);
    // A missing file counts as size 0, so it passes the size check.
    const qint64 size = info.exists() ? info.size() : 0;
    if (size > maxFileSize_)
        return false;
    // The suffix is lowercased before comparing. For example, "Main.PY" matches {"py"}, so stored
    // extensions must be lowercase. An empty list accepts any suffix.
    return extensions_.isEmpty() || extensions_.contains(info.suffix().toLower());
}

Document* TextDocumentTemplate::createDocument() {
    // The highlighter is remembered per document so that createView can give the view the same
    // one. The destroyed connection drops the entry, and the captured pointer serves only as a
    // key.
    auto* document = new TextDocument(this);
    SyntaxHighlighter* highlighter = createSyntaxHighlighter();
    document->setHighlighter(highlighter);
    highlighters_.insert(document, highlighter);
    connect(document, &QObject::destroyed, this, [this, document] { highlighters_.remove(document); });
    return document;
}

View* TextDocumentTemplate::createView(Document* document) {
    // The view gets the highlighter made for this document in createDocument.
    return dressView(new TextView(document, highlighterOf(document), showLineNumbers(), QFont(), nullptr, nullptr));
}

View* TextDocumentTemplate::dressView(TextView* view) const {
    // The template icon is rendered at the style's small icon size.
    const int size = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    view->setWindowIcon(QIcon(icon().pixmap(size, size)));
    view->setTextFormats(textFormats());
    return view;
}

QString TextDocumentTemplate::defaultExtension() const {
    // The first listed extension, or empty for a template that accepts any suffix.
    return extensions_.isEmpty() ? QString() : extensions_.first();
}

// --- The concrete types ---------------------------------------------------------------------

CDocumentTemplate::CDocumentTemplate(const QString& name, const QString& description, const QPixmap& icon,
                                     const QStringList& extensions)
    : TextDocumentTemplate(name, description, icon, extensions) {}

SyntaxHighlighter* CDocumentTemplate::createSyntaxHighlighter() {
    // Each C document gets its own highlighter and indenter pair.
    auto* highlighter = new CSyntaxHighlighter(textFormats());
    highlighter->setIndenter(new CIndenter);
    return highlighter;
}

PythonDocumentTemplate::PythonDocumentTemplate()
    : TextDocumentTemplate(tr("Python File"), tr("Creates a Python source file"),
                           morrow::loadPixmap(QStringLiteral("pythonsourcefile.png")), QStringList{"py"}) {}

SyntaxHighlighter* PythonDocumentTemplate::createSyntaxHighlighter() {
    // Each Python document gets its own highlighter and indenter pair.
    auto* highlighter = new PySyntaxHighlighter(textFormats());
    highlighter->setIndenter(new PythonIndenter);
    return highlighter;
}

PlainTextDocumentTemplate::PlainTextDocumentTemplate()
    : TextDocumentTemplate(tr("Text File"), tr("Creates a text file"),
                           morrow::loadPixmap(QStringLiteral("textfile.png")), QStringList()) {}

View* PlainTextDocumentTemplate::createView(Document* document) {
    // The font comes from the format at position 1 of the first group. The view has no highlighter
    // and no line numbers.
    QTextCharFormat body;
    textFormats().charFormat(body, 1);
    return dressView(new TextView(document, nullptr, false, body.font(), nullptr, nullptr));
}

static ITextDocTemplate* textDocInterfaceOf(const QString& featureKey) {
    // A component that cannot be created gives null.
    IExtension* component = morrow::createComponent(featureKey);
    if (!component)
        return nullptr;
    QUnknownInterface* found = nullptr;
    component->queryInterface(IID_ITextDocTemplate, &found);
    // The component is released once queried. A found interface carries its own reference, which
    // the caller must release, as describe and createSyntaxHighlighter do.
    component->release();
    return static_cast<ITextDocTemplate*>(found);
}

PluginTextDocumentTemplate::Description PluginTextDocumentTemplate::describe(const QString& featureKey) {
    // available is set only when the interface is found. Otherwise the description keeps its
    // defaults and a warning is logged.
    Description description;
    if (ITextDocTemplate* type = textDocInterfaceOf(featureKey)) {
        description.name = type->name();
        description.description = type->description();
        description.extensions = type->extensions();
        description.icon = type->icon();
        description.available = true;
        type->release();
    } else {
        qWarning("PluginTextDocumentTemplate: Cannot create the text type (%s)", featureKey.toLatin1().constData());
    }
    return description;
}

// Delegating lets describe run once, with one result feeding both the base constructor and
// available_.
PluginTextDocumentTemplate::PluginTextDocumentTemplate(const QString& featureKey)
    : PluginTextDocumentTemplate(featureKey, describe(featureKey)) {}

PluginTextDocumentTemplate::PluginTextDocumentTemplate(const QString& featureKey, const Description& description)
    : TextDocumentTemplate(description.name, description.description, description.icon, description.extensions),
      featureKey_(featureKey),
      available_(description.available) {}

ITextDocTemplate* PluginTextDocumentTemplate::textDocInterface() const { return textDocInterfaceOf(featureKey_); }

SyntaxHighlighter* PluginTextDocumentTemplate::createSyntaxHighlighter() {
    // The interface is fetched afresh for each highlighter and released at the end. A missing
    // interface, or a null highlighter or indenter from it, falls back to the base
    // SyntaxHighlighter and Indenter.
    ITextDocTemplate* type = textDocInterface();
    SyntaxHighlighter* highlighter = type ? type->createSyntaxHighlighter() : nullptr;
    if (!highlighter)
        highlighter = new SyntaxHighlighter;
    highlighter->setTextFormats(textFormats());
    Indenter* indenter = type ? type->createIndenter() : nullptr;
    if (!indenter)
        indenter = new Indenter;
    highlighter->setIndenter(indenter);
    if (type)
        type->release();
    return highlighter;
}
