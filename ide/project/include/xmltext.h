// The text of a project or workspace document: an indentation of 1, no XML
// declaration, attributes in name order so that the same model always gives
// the same bytes.
#pragma once

#include <QByteArray>

class QDomDocument;

QByteArray xmlDocumentText(const QDomDocument& document);
