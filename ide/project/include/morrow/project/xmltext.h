// The text of a project or workspace document: an indentation of 1, no XML
// declaration, attributes in name order so that the same model always gives
// the same bytes.
#pragma once

#include <QByteArray>
#include <QString>

class QDomDocument;

QByteArray xmlDocumentText(const QDomDocument& document);

// Elements nest at most this deep in a project or workspace document: far
// deeper than any real project's folders, and a bound on the XML reader,
// whose time grows with the square of the nesting.
inline constexpr int kMaxXmlNesting = 1000;

// Parses a project or workspace document.  False, with why in `error`
// ("line N: the parser's message", or the nesting), for a document that is
// not well-formed or nests deeper than kMaxXmlNesting.
bool readXmlDocument(const QByteArray& bytes, QDomDocument& document, QString* error = nullptr);
bool readXmlDocument(const QString& text, QDomDocument& document, QString* error = nullptr);

// Replaces the file with the text (in the locale's encoding) through a
// temporary file beside it.  False, with the file as it was, when there is
// no path, the file is read-only, or it cannot be written.
bool saveXmlText(const QString& path, const QString& text);
