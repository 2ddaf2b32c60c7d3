#include "morrow/project/xmltext.h"

#include "platform/files.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

QString escaped(const QString& text, bool attribute) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += attribute ? QStringLiteral("&quot;") : QStringLiteral("\""); break;
        // Line ends and tabs inside attribute values survive a read back
        // only as character references.
        case '\n': out += attribute ? QStringLiteral("&#xa;") : QStringLiteral("\n"); break;
        case '\r': out += QStringLiteral("&#xd;"); break;
        case '\t': out += attribute ? QStringLiteral("&#x9;") : QStringLiteral("\t"); break;
        default:
            // Other control characters, and the two non-characters, may not
            // stand in an XML document in any form: written as they are,
            // they would make the whole file unreadable.
            if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
                out += QChar(QChar::ReplacementCharacter);
            else
                out += c;
        }
    }
    return out;
}

// The content of a text node.  A reader drops a text node made of white
// space alone (character references included), so such a text goes out as a
// CDATA section, which the reader keeps; it cannot hold "]]>".
QString textContent(const QString& text) {
    if (!text.isEmpty() && text.trimmed().isEmpty())
        return QStringLiteral("<![CDATA[") + text + QStringLiteral("]]>");
    return escaped(text, false);
}

void writeElement(const QDomElement& element, int depth, QString& out) {
    const QString indent(depth, QLatin1Char(' '));
    out += indent + QLatin1Char('<') + element.tagName();
    const QDomNamedNodeMap attributes = element.attributes();
    QStringList names;
    for (int i = 0; i < attributes.count(); ++i)
        names << attributes.item(i).nodeName();
    std::sort(names.begin(), names.end());
    for (const QString& name : names)
        out += QLatin1Char(' ') + name + QStringLiteral("=\"") + escaped(element.attribute(name), true) +
               QLatin1Char('"');

    const QDomNodeList children = element.childNodes();
    if (children.isEmpty()) {
        out += QStringLiteral("/>\n");
        return;
    }
    bool onlyText = true;
    for (int i = 0; i < children.count(); ++i)
        if (!children.at(i).isText())
            onlyText = false;
    out += QLatin1Char('>');
    if (onlyText) {
        for (int i = 0; i < children.count(); ++i)
            out += textContent(children.at(i).nodeValue());
        out += QStringLiteral("</") + element.tagName() + QStringLiteral(">\n");
        return;
    }
    out += QLatin1Char('\n');
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode child = children.at(i);
        if (child.isElement())
            writeElement(child.toElement(), depth + 1, out);
        else if (child.isText())
            out += QString(depth + 1, QLatin1Char(' ')) + textContent(child.nodeValue()) + QLatin1Char('\n');
    }
    out += indent + QStringLiteral("</") + element.tagName() + QStringLiteral(">\n");
}

}  // namespace

QByteArray xmlDocumentText(const QDomDocument& document) {
    QString out;
    writeElement(document.documentElement(), 0, out);
    return out.toLocal8Bit();
}

bool saveXmlText(const QString& path, const QString& text) {
    // A read-only file stays as it is, even though its folder would let a
    // new file take its place.
    const QFileInfo target(path);
    if (path.isEmpty() || (target.exists() && !target.isWritable()))
        return false;
    // The new file takes the place of the file a symbolic link names, not of
    // the link, which would otherwise become a file of its own while the
    // file it named kept the old content.
    QString file = path;
    if (target.isSymLink())
        file = target.exists() ? target.canonicalFilePath() : target.symLinkTarget();
    // The new file keeps the old one's permissions, as a file written in
    // place would.
    const bool existed = QFileInfo::exists(file);
    const QFile::Permissions permissions = QFile::permissions(file);
    if (!platform::writeFileAtomically(QFile::encodeName(file).toStdString(), text.toLocal8Bit().toStdString()))
        return false;
    if (existed)
        QFile::setPermissions(file, permissions);
    return true;
}

namespace {

// Bytes (in the encoding their declaration names) or text.
template <typename Text>
bool readXml(const Text& text, QDomDocument& document, QString* error) {
    // A quick pass that only counts the nesting, before the document reader
    // (slow on deep nesting) sees the text.
    QXmlStreamReader scan(text);
    int depth = 0;
    while (!scan.atEnd()) {
        const QXmlStreamReader::TokenType token = scan.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxXmlNesting) {
            if (error)
                *error = QStringLiteral("line %1: elements nested deeper than %2 levels")
                             .arg(scan.lineNumber())
                             .arg(kMaxXmlNesting);
            return false;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    QString message;
    int line = 0;
    if (!document.setContent(text, &message, &line)) {
        if (error)
            *error = QStringLiteral("line %1: %2").arg(line).arg(message);
        return false;
    }
    return true;
}

}  // namespace

bool readXmlDocument(const QByteArray& bytes, QDomDocument& document, QString* error) {
    return readXml(bytes, document, error);
}

bool readXmlDocument(const QString& text, QDomDocument& document, QString* error) {
    return readXml(text, document, error);
}
