// The text of a project or workspace document: an indentation of 1, no XML
// declaration, attributes in name order so that the same model always gives
// the same bytes.
#pragma once

#include <QByteArray>
#include <QString>

class QDomDocument;

QByteArray xmlDocumentText(const QDomDocument& document);

// Replaces the file with the text (in the locale's encoding) through a
// temporary file beside it.  False, with the file as it was, when there is
// no path, the file is read-only, or it cannot be written.
bool saveXmlText(const QString& path, const QString& text);
