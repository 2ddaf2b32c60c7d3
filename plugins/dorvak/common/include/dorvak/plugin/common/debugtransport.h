// The project's debugging transport: the saved answers of the transport
// questions, "[" answers separated by "|" "]".
#pragma once

#include "morrow/interfaces.h"

#include <QString>
#include <QStringList>

// The transport text of an active transport provider among the workspace's
// other projects, else the project's property "debugtransport" in its
// current configuration.
QString debugTransportSetting(IQueryPluginInterface* query, IProject* project);

// The answers of a saved transport text (empty unless it starts with "[").
QStringList savedAnswers(const QString& text);
// The saved form of answers.
QString savedText(const QStringList& answers);

// tovelink's options for the answers of the SPI questions: "SPI", then the
// port's option text ("LPT1" and "USB2" keep their port:
// "SPITRANS=USB SPIPORT=2"); empty when the answers name no port.
QString spiTransportOptions(const QStringList& answers);
// What is wrong with options taken from a transport text, which comes from a
// project file: it may name only a transport of tovelink's own table
// (tovelink would load any file named) and may not send tovelink's trace to
// a file of the project's choosing (SPIDEBUG_FILE).  Empty when nothing is.
QString spiOptionsProblem(const QString& options);
// tovelink's options for the direct-SPI back ends from a transport text:
// the saved answers read as SPI ones ("SPI" put in front of any other first
// answer), or a text that is no saved form taken as options itself.  A
// problem of spiOptionsProblem goes to `problem`, and the options are empty.
QString directSpiOptions(const QString& transportText, QString* problem);
// What tovelink's error state says of the call that failed last, read
// through its tovel_get_last_error (linked, or looked up by name): the text
// alone, empty when it gave none.
QString tovelinkFailureText(int (*lastError)(unsigned short* address, const char** text));
// Why a debugging session over SPI lost its chip when tovelink failed a
// transfer, in the words tovelink gave: the same for both back ends.
QString spiConnectionFailure(const QString& tovelinkText);
