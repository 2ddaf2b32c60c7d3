// The project's debugging transport: the saved answers of the transport
// questions, "[" answers separated by "|" "]".
#pragma once

#include "morrow/interfaces.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <vector>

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
// tovelink's options for a debugging session, from those of its transport
// text: on an adapter whose multiplexer position is the adapter's own state,
// which every program on it shares and the last selection sets (the Tangle
// USB adapter, transport "USB"), a session whose options and environment
// name no SPIMUL works at position 0, the adapter's default, given as it
// opens; the adapter's plug-in then puts the session's position back ahead
// of each of its transfers that another program's selection came between.
// Elsewhere the options stay as they are: a far host gives each program the
// position of its netlaced, the simulated chip's daemon each program its
// own, and the parallel port drives its select lines from each program's
// own state at every transfer.
QString sessionOptions(const QString& options);
// tovelink's options for the direct-SPI back ends from a transport text:
// the saved answers read as SPI ones ("SPI" put in front of any other first
// answer), or a text that is no saved form taken as options itself.  A
// problem of spiOptionsProblem goes to `problem`, and the options are empty.
// Made the session's (sessionOptions).
QString directSpiOptions(const QString& transportText, QString* problem);
// What tovelink's error state says of the call that failed last, read
// through its tovel_get_last_error (linked, or looked up by name): the text
// alone, empty when it gave none.
QString tovelinkFailureText(int (*lastError)(unsigned short* address, const char** text));
// Why a debugging session over SPI lost its chip when tovelink failed a
// transfer, in the words tovelink gave: the same for both back ends.
QString spiConnectionFailure(const QString& tovelinkText);

// The register every chip answers with its version, whatever a session did
// to it.
constexpr unsigned short kChipVersionRegister = 0xFF9A;
// How the words read from a chip look when no chip answers: every one the
// same, all ones where nothing drives the bus (no chip at the multiplexer
// position, a module without power, a wrong position) or all zeros where the
// bus is held low (a dead bus).  No word a session checks its chip by may
// read so.
enum class NoAnswer { None, AllOnes, AllZeros };
// Whether a word reads as every word does where no chip answers.
inline bool readsAsNoChip(unsigned word) { return (word & 0xFFFF) == 0xFFFF || (word & 0xFFFF) == 0; }
// The pattern every one of the words shares (None for no words).
NoAnswer wordsReadAlike(const std::vector<unsigned>& words);
inline NoAnswer wordsReadAlike(std::initializer_list<unsigned> words) {
    return wordsReadAlike(std::vector<unsigned>(words));
}
// Why a session's access is refused while its chip reads so ("The chip does
// not answer: every word reads all ones"): the same for both back ends.
QString chipDoesNotAnswer(NoAnswer pattern);
