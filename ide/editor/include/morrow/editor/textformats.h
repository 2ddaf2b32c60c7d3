// The named text formats of the IDE's text windows and the four editor
// settings.  The formats are arranged in groups with fixed roles by
// position: the first group is the source editor's (addressed by index), the
// second group's first format is the output windows' look; further groups
// are only carried and edited.  The formats come from the user's settings
// ("TextFormats") or else from textformats.xml; the editor settings always
// from "/Editor".
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

class QSettings;
class QTextCharFormat;

// One named format.
struct TextFormat {
    QString name;
    QString fontFamily;
    int fontSize = 0;
    bool bold = false;
    bool italic = false;
    bool hasBackground = false;  // the format states its own background
    QColor foreground;
    QColor background;  // white when the format states none
};

struct TextFormatGroup {
    QString name;
    QVector<TextFormat> formats;
};

class TextFormats {
public:
    TextFormats() = default;
    TextFormats(const TextFormats& other) = default;
    // Copies every member; the look-up caches start again.
    TextFormats& operator=(const TextFormats& other);
    virtual ~TextFormats() = default;

    virtual bool loadFromFile(const QString& path) = 0;
    virtual bool loadFromSettings() = 0;
    virtual bool saveToSettings() = 0;

    // Look-ups by name: a group that is not there answers for the first
    // group, a format that is not there for the group's first format.  With
    // no groups or no formats they answer empty values.
    QStringList groupNames() const;
    QStringList formatNames(const QString& group) const;
    QString fontFamily(const QString& group, const QString& format) const;
    int fontSize(const QString& group, const QString& format) const;
    bool bold(const QString& group, const QString& format) const;
    bool italic(const QString& group, const QString& format) const;
    bool hasBackground(const QString& group, const QString& format) const;
    QColor foreground(const QString& group, const QString& format) const;
    QColor background(const QString& group, const QString& format) const;

    void setFontFamily(const QString& group, const QString& format, const QString& family);
    void setFontSize(const QString& group, const QString& format, int size);
    void setForeground(const QString& group, const QString& format, const QColor& colour);
    void setBackground(const QString& group, const QString& format, const QColor& colour);

    int tabSize() const { return tabSize_; }
    bool keepTabs() const { return keepTabs_; }
    int indentMode() const { return indentMode_; }
    bool showLineNumbers() const { return showLineNumbers_; }
    // A tab size below 1 is refused (columns are divided by it); the
    // answer says whether the size was taken.
    bool setTabSize(int size);
    void setKeepTabs(bool keep) { keepTabs_ = keep; }
    void setIndentMode(int mode) { indentMode_ = mode; }
    void setShowLineNumbers(bool show) { showLineNumbers_ = show; }

    // Fills `out` from the format at `index` of the first group, with the
    // background of that group's "Normal text"; an index outside the group
    // leaves `out` as it was.
    void charFormat(QTextCharFormat& out, int index) const;

    // The positions behind every look-up by name.
    int groupIndex(const QString& group) const;
    int formatIndex(const QString& format) const;

    const QVector<TextFormatGroup>& groups() const { return groups_; }

    // The font families the editor offers: the machine's fixed-pitch ones
    // ("X" as wide as ".").
    static QStringList editorFontFamilies();

protected:
    // The format named, or null when there is none to answer.
    const TextFormat* find(const QString& group, const QString& format) const;
    TextFormat* findForChange(const QString& group, const QString& format);
    void replaceGroups(const QVector<TextFormatGroup>& groups);
    void appendGroup(const TextFormatGroup& group);
    void forgetLookups() const;

    QVector<TextFormatGroup> groups_;
    int tabSize_ = 4;
    bool keepTabs_ = false;
    int indentMode_ = 2;
    bool showLineNumbers_ = false;

private:
    // The last group and format looked up by name; the format belongs to
    // the cached group.
    mutable QString cachedGroupName_;
    mutable int cachedGroupIndex_ = -1;
    mutable QString cachedFormatName_;
    mutable int cachedFormatIndex_ = -1;
};

class MORROWTextFormats : public TextFormats {
public:
    // Reads the editor settings from "/Editor".  An object made this way
    // writes them back when it is destroyed.
    MORROWTextFormats();
    // The same, choosing whether the object writes the editor settings when
    // it is destroyed (false for working copies).
    explicit MORROWTextFormats(bool writesEditorSettings);
    // A copy carries the values only: it never writes the editor settings,
    // so a template's or a dialog's copy cannot overwrite what the user
    // chose through the main object.
    MORROWTextFormats(const MORROWTextFormats& other);
    MORROWTextFormats& operator=(const MORROWTextFormats& other);
    ~MORROWTextFormats() override;

    bool loadFromFile(const QString& path) override;
    bool loadFromSettings() override;
    bool saveToSettings() override;

    // Whether this object writes the editor settings when it is destroyed.
    bool writesEditorSettings() const { return writesEditorSettings_; }

private:
    bool writesEditorSettings_ = true;
};
