/*
 * Holds editor text formats, which are named groups of named formats carrying font, size, bold,
 * italic and colours, along with tab, indent and line-number settings. They can be read from an
 * XML file or from the application settings and written back to the settings. Name lookups go
 * through groupIndex and then formatIndex, which cache the last names found. Every change to
 * groups_ must call forgetLookups, and a format lookup always refers to the group looked up last.
 * MORROWTextFormats reads the editor settings on construction and writes them back on destruction
 * only when writesEditorSettings_ is set; copies never write.
 */
#include "morrow/editor/textformats.h"

#include "morrow/shell/applicationhooks.h"
#include "morrow/shell/ccsettings.h"

#include <QBrush>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QSettings>
#include <QTextCharFormat>
#include <QtDebug>

#include <algorithm>
#include <memory>

namespace {

const char* const kEditorGroup = "/Editor";
const char* const kFormatsGroup = "TextFormats";

// The top byte is masked off, so "ff112233" gives 0x112233. Text that is not hex gives black.
QColor colourFromHex(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 16) & 0xffffff;
    return ok ? QColor::fromRgb(static_cast<QRgb>(value)) : QColor(Qt::black);
}

// No zero padding: 0x0000ff becomes "ff", which colourFromHex reads back as the same colour.
QString hexFromColour(const QColor& colour) { return QString::number(colour.rgb() & 0xffffff, 16); }

// The number before the first ":" of a stored key part; the list of parts
// sorted by it, so that 10 follows 9.
int keyPosition(const QString& part) { return part.section(QLatin1Char(':'), 0, 0).toInt(); }

// The sort is stable, so equal positions keep their order. A part whose text before ":" is not a
// number counts as position 0.
QStringList sortedByPosition(QStringList parts) {
    std::stable_sort(parts.begin(), parts.end(),
                     [](const QString& a, const QString& b) { return keyPosition(a) < keyPosition(b); });
    return parts;
}

// "2:Normal text" gives "Normal text". A part with no colon gives an empty name.
QString nameAfterColon(const QString& part) {
    const int colon = part.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : part.mid(colon + 1);
}

}  // namespace

// --- TextFormats ---------------------------------------------------------------

TextFormats& TextFormats::operator=(const TextFormats& other) {
    // Self-assignment is skipped. The caches are not copied; they are cleared, because indices
    // cached for the old groups may not fit the new ones.
    if (this == &other)
        return *this;
    groups_ = other.groups_;
    tabSize_ = other.tabSize_;
    keepTabs_ = other.keepTabs_;
    indentMode_ = other.indentMode_;
    showLineNumbers_ = other.showLineNumbers_;
    forgetLookups();
    return *this;
}

// Callable from const lookups, since the cache fields are changed there too.
void TextFormats::forgetLookups() const {
    cachedGroupName_.clear();
    cachedGroupIndex_ = -1;
    cachedFormatName_.clear();
    cachedFormatIndex_ = -1;
}

void TextFormats::replaceGroups(const QVector<TextFormatGroup>& groups) {
    groups_ = groups;
    forgetLookups();
}

void TextFormats::appendGroup(const TextFormatGroup& group) {
    groups_.append(group);
    forgetLookups();
}

// An unknown name falls back to index 0, and that fallback is cached under the name. For example,
// with groups {"C","Python"}, "Java" gives 0, the "C" group.
int TextFormats::groupIndex(const QString& group) const {
    if (cachedGroupIndex_ >= 0 && group == cachedGroupName_)
        return cachedGroupIndex_;
    cachedGroupName_ = group;
    cachedGroupIndex_ = 0;
    for (int i = 0; i < groups_.size(); ++i) {
        if (groups_[i].name == group) {
            cachedGroupIndex_ = i;
            break;
        }
    }
    // A new group: the cached format belonged to the old one.
    cachedFormatName_.clear();
    cachedFormatIndex_ = -1;
    return cachedGroupIndex_;
}

// The search runs in the group cached by the last groupIndex call, or in group 0 if there is none,
// so groupIndex must come first. An unknown format name also falls back to 0.
int TextFormats::formatIndex(const QString& format) const {
    if (cachedFormatIndex_ >= 0 && format == cachedFormatName_)
        return cachedFormatIndex_;
    cachedFormatName_ = format;
    cachedFormatIndex_ = 0;
    const int group = cachedGroupIndex_ < 0 ? 0 : cachedGroupIndex_;
    if (group < groups_.size()) {
        const QVector<TextFormat>& formats = groups_[group].formats;
        for (int i = 0; i < formats.size(); ++i) {
            if (formats[i].name == format) {
                cachedFormatIndex_ = i;
                break;
            }
        }
    }
    return cachedFormatIndex_;
}

// Since unknown names fall back to index 0, this returns the first format of the first group
// rather than null. Null comes only when there are no groups, or the chosen group has no formats.
const TextFormat* TextFormats::find(const QString& group, const QString& format) const {
    const int g = groupIndex(group);
    const int f = formatIndex(format);
    if (g >= groups_.size() || f >= groups_[g].formats.size())
        return nullptr;
    return &groups_[g].formats[f];
}

TextFormat* TextFormats::findForChange(const QString& group, const QString& format) {
    const int g = groupIndex(group);
    const int f = formatIndex(format);
    if (g >= groups_.size() || f >= groups_[g].formats.size())
        return nullptr;
    return &groups_[g].formats[f];  // detaches from copies sharing the data
}

// A family counts as fixed-pitch when 'X' and '.' advance by the same width.
QStringList TextFormats::editorFontFamilies() {
    QStringList families;
    for (const QString& family : QFontDatabase::families()) {
        const QFontMetrics metrics{QFont(family)};
        if (metrics.horizontalAdvance(QLatin1Char('X')) == metrics.horizontalAdvance(QLatin1Char('.')))
            families << family;
    }
    return families;
}

QStringList TextFormats::groupNames() const {
    QStringList names;
    for (const TextFormatGroup& group : groups_)
        names.append(group.name);
    return names;
}

// An unknown group lists the formats of the first group.
QStringList TextFormats::formatNames(const QString& group) const {
    QStringList names;
    const int g = groupIndex(group);
    if (g < groups_.size()) {
        for (const TextFormat& format : groups_[g].formats)
            names.append(format.name);
    }
    return names;
}

QString TextFormats::fontFamily(const QString& group, const QString& format) const {
    // When find gives null, each getter returns an empty or zero value: an empty family, size 0,
    // false, or an invalid colour.
    const TextFormat* f = find(group, format);
    return f ? f->fontFamily : QString();
}

int TextFormats::fontSize(const QString& group, const QString& format) const {
    const TextFormat* f = find(group, format);
    return f ? f->fontSize : 0;
}

bool TextFormats::bold(const QString& group, const QString& format) const {
    const TextFormat* f = find(group, format);
    return f && f->bold;
}

bool TextFormats::italic(const QString& group, const QString& format) const {
    const TextFormat* f = find(group, format);
    return f && f->italic;
}

bool TextFormats::hasBackground(const QString& group, const QString& format) const {
    const TextFormat* f = find(group, format);
    return f && f->hasBackground;
}

QColor TextFormats::foreground(const QString& group, const QString& format) const {
    const TextFormat* f = find(group, format);
    return f ? f->foreground : QColor();
}

QColor TextFormats::background(const QString& group, const QString& format) const {
    const TextFormat* f = find(group, format);
    return f ? f->background : QColor();
}

void TextFormats::setFontFamily(const QString& group, const QString& format, const QString& family) {
    // Each setter does nothing when no format is found.
    if (TextFormat* f = findForChange(group, format))
        f->fontFamily = family;
}

void TextFormats::setFontSize(const QString& group, const QString& format, int size) {
    if (TextFormat* f = findForChange(group, format))
        f->fontSize = size;
}

void TextFormats::setForeground(const QString& group, const QString& format, const QColor& colour) {
    if (TextFormat* f = findForChange(group, format))
        f->foreground = colour;
}

void TextFormats::setBackground(const QString& group, const QString& format, const QColor& colour) {
    if (TextFormat* f = findForChange(group, format))
        f->background = colour;
}

bool TextFormats::setTabSize(int size) {
    // A tab size below 1 is refused, and the old size is kept.
    if (size < 1)
        return false;
    tabSize_ = size;
    return true;
}

void TextFormats::charFormat(QTextCharFormat& out, int index) const {
    // Only the first group is used, and index is a position in it, not a name.
    if (groups_.isEmpty())
        return;
    const TextFormatGroup& group = groups_.first();
    if (index < 0 || index >= group.formats.size())
        return;
    const TextFormat& format = group.formats[index];
    out.setFontFamilies(QStringList{format.fontFamily});
    out.setFontPointSize(format.fontSize);
    out.setFontFixedPitch(true);
    out.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
    out.setFontItalic(format.italic);
    out.setForeground(QBrush(format.foreground));
    // The background comes from the group's "Normal text" format. The lookup moves the name
    // caches, and a group without that format gives its first format's background.
    out.setBackground(QBrush(background(group.name, QStringLiteral("Normal text"))));
}

// --- MORROWTextFormats -----------------------------------------------------------

MORROWTextFormats::MORROWTextFormats() : MORROWTextFormats(true) {}

MORROWTextFormats::MORROWTextFormats(bool writesEditorSettings) : writesEditorSettings_(writesEditorSettings) {
    morrow::withSettings([this](QSettings& settings) {
        settings.beginGroup(QLatin1String(kEditorGroup));
        const int tabSize = settings.value(QStringLiteral("TabSize"), 4).toInt();
        // A stored tab size below 1 is replaced by 4. Only these settings are read here; the
        // groups stay empty until loaded.
        tabSize_ = tabSize >= 1 ? tabSize : 4;
        keepTabs_ = settings.value(QStringLiteral("KeepTabs"), false).toBool();
        indentMode_ = settings.value(QStringLiteral("IndentMode"), 2).toInt();
        showLineNumbers_ = settings.value(QStringLiteral("ShowLineNumbers"), false).toBool();
        settings.endGroup();
    });
}

// A copy never writes the settings back, so only the object built to do so saves them.
MORROWTextFormats::MORROWTextFormats(const MORROWTextFormats& other)
    : TextFormats(other), writesEditorSettings_(false) {}

MORROWTextFormats& MORROWTextFormats::operator=(const MORROWTextFormats& other) {
    // writesEditorSettings_ is not assigned, so each object keeps its role.
    TextFormats::operator=(other);  // the object keeps its own role
    return *this;
}

MORROWTextFormats::~MORROWTextFormats() {
    if (!writesEditorSettings_)
        return;
    morrow::withSettings([this](QSettings& settings) {
        // Writes the same four values the constructor reads, under the same group.
        settings.beginGroup(QLatin1String(kEditorGroup));
        settings.setValue(QStringLiteral("TabSize"), tabSize_);
        settings.setValue(QStringLiteral("KeepTabs"), keepTabs_);
        settings.setValue(QStringLiteral("ShowLineNumbers"), showLineNumbers_);
        settings.setValue(QStringLiteral("IndentMode"), indentMode_);
        settings.endGroup();
    });
}

bool MORROWTextFormats::loadFromFile(const QString& path) {
    QFile file(path);
    // A failed open or parse leaves the current groups untouched. Success replaces all of them.
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("MORROWTextFormats::loadFromFile: Cannot open config file (%s)", path.toLatin1().constData());
        return false;
    }
    QDomDocument document;
    if (!document.setContent(&file)) {
        qWarning("MORROWTextFormats::loadFromFile: Cannot parse config file (%s)", path.toLatin1().constData());
        return false;
    }
    file.close();

    QVector<TextFormatGroup> groups;
    // Each child of the root element is a group, and each child of a group is a format, taken in
    // document order.
    for (QDomElement g = document.documentElement().firstChildElement(); !g.isNull(); g = g.nextSiblingElement()) {
        TextFormatGroup group;
        group.name = g.attribute(QStringLiteral("name"));
        for (QDomElement f = g.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
            TextFormat format;
            format.name = f.attribute(QStringLiteral("name"));
            format.fontFamily = f.attribute(QStringLiteral("fontFamily"));
            // A missing or non-numeric size gives 0.
            format.fontSize = f.attribute(QStringLiteral("fontSize")).toInt();
            // Presence alone counts, whatever the value says.
            format.bold = f.hasAttribute(QStringLiteral("bold"));
            format.italic = f.hasAttribute(QStringLiteral("italic"));
            format.foreground = colourFromHex(f.attribute(QStringLiteral("fgColour")));
            // Without a bgColour attribute the format has no background, and its colour is set to
            // white.
            format.hasBackground = f.hasAttribute(QStringLiteral("bgColour"));
            format.background = format.hasBackground ? colourFromHex(f.attribute(QStringLiteral("bgColour")))
                                                     : QColor(Qt::white);
            group.formats.append(format);
        }
        groups.append(group);
    }
    replaceGroups(groups);
    return true;
}

bool MORROWTextFormats::loadFromSettings() {
    bool complete = true;
    // Groups are stored as "position:name" subgroups of TextFormats. Each format is a
    // "position:name" key holding at least five items: family, size, bold, italic and foreground,
    // with an optional background.
    morrow::withSettings([&](QSettings& settings) {
        settings.beginGroup(QLatin1String(kFormatsGroup));
        const QStringList groupKeys = sortedByPosition(settings.childGroups());
        // Nothing stored means the load is incomplete and nothing is added.
        if (groupKeys.isEmpty()) {
            complete = false;
            settings.endGroup();
            return;
        }
        // Groups are appended to those already held, not replaced. Loading stops at the first
        // group that is empty or has a short entry, and that group is not added, but groups before
        // it stay.
        for (const QString& groupKey : groupKeys) {
            settings.beginGroup(groupKey);
            const QStringList formatKeys = sortedByPosition(settings.childKeys());
            TextFormatGroup group;
            group.name = nameAfterColon(groupKey);
            if (formatKeys.isEmpty())
                complete = false;
            for (const QString& formatKey : formatKeys) {
                const QStringList items = settings.value(formatKey).toStringList();
                if (items.size() < 5) {
                    complete = false;
                    break;
                }
                TextFormat format;
                format.name = nameAfterColon(formatKey);
                format.fontFamily = items[0];
                format.fontSize = items[1].toInt();
                // Any non-zero number counts as true.
                format.bold = items[2].toInt() != 0;
                format.italic = items[3].toInt() != 0;
                format.foreground = colourFromHex(items[4]);
                format.hasBackground = items.size() > 5;
                format.background = format.hasBackground ? colourFromHex(items[5]) : QColor(Qt::white);
                group.formats.append(format);
            }
            settings.endGroup();
            if (!complete)
                break;
            appendGroup(group);
        }
        settings.endGroup();
    });
    return complete;
}

bool MORROWTextFormats::saveToSettings() {
    // Each format goes under a key such as "TextFormats/0:C/2:Comment", and the positions restore
    // the order on reload. The value lists the fields in the order loadFromSettings reads them.
    // The method always returns true.
    for (int g = 0; g < groups_.size(); ++g) {
        const TextFormatGroup& group = groups_[g];
        for (int f = 0; f < group.formats.size(); ++f) {
            const TextFormat& format = group.formats[f];
            QStringList fields{format.fontFamily, QString::number(format.fontSize),
                               QLatin1String(format.bold ? "1" : "0"), QLatin1String(format.italic ? "1" : "0"),
                               hexFromColour(format.foreground)};
            if (format.hasBackground)
                fields.append(hexFromColour(format.background));
            const QString key = QStringLiteral("%1/%2:%3/%4:%5")
                                    .arg(QLatin1String(kFormatsGroup), QString::number(g), group.name,
                                         QString::number(f), format.name);
            // A settings object for this one value, so it reaches the store at once.
            std::unique_ptr<CCSettings> settings(createSettings());
            settings->setValue(key, fields.join(QLatin1Char(',')).split(QLatin1Char(',')));
        }
    }
    return true;
}
