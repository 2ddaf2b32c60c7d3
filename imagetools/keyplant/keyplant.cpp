/*
 * Plants signing keys into firmware and persistent-store files. Keyplant::run reads the switches
 * and may call insertLoaderKey and then insertDecryptionKey, stopping at the first failure.
 * insertLoaderKey reads a .vdv/.vpv pair, appends the stack key's loader words through
 * PlaceLoaderKey at slot-table entry 10, and writes the pair back. insertDecryptionKey writes the
 * application key as five consecutive PS keys, either into an existing PS file or into a newly
 * built one. KeyToLoaderWords and KeyToPsEntries lay out the same two 64-word runs of the key plus
 * its nPrime word.
 */
#include "keyplant.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "imagetools/consolemain.h"
#include "imagetools/psimage.h"
#include "imagetools/switches.h"

namespace imagetools {

namespace {

// The slot-table entry that points at the loader's key words; zero means no key yet.
constexpr Word kKeySlot = 10;
// The first of five consecutive PS keys that KeyToPsEntries fills.
constexpr Word kFirstPsKey = 0x015E;

std::string usage(const std::string& program) {
    return "usage: \n" + program +
           " [ -v ] [ -o OUTPUTBASENAME ] [ -l LOADERCONSTFILE [ -ks STACKKEYFILE ] ] | [ [ -ps STACKPSFILE ] -ka "
           "APPKEYFILE ] \n";
}

// The name with its second-to-last character replaced (x.vdv to x.vpv).
std::string withSecondToLast(std::string name, char c) {
    // Names shorter than two characters are returned unchanged; "x.vdv" with 'p' gives "x.vpv".
    if (name.size() >= 2)
        name[name.size() - 2] = c;
    return name;
}

// Words from..to of the key, downwards (most significant first).
std::vector<Word> wordsDown(const SigningKey& key, std::size_t from, std::size_t to) {
    std::vector<Word> words;
    // Both ends are inclusive: from = 3, to = 1 pushes words 3, 2, 1, and to = 0 stops without
    // wrapping.
    for (std::size_t k = from + 1; k-- > to;)
        words.push_back(key.words[k]);
    return words;
}

// verbosity_ is set in run before either insert is called; say and the description echoes print
// only when it is above 0.
class Keyplant {
public:
    explicit Keyplant(std::ostream& out) : out_(out) {}
    int run(const std::vector<std::string>& args);

private:
    void say(const std::string& text) {
        if (verbosity_ > 0)
            out_ << text << "\n";
    }
    bool readKey(const std::string& name, SigningKey& key, std::string& description) {
        if (!ReadKeyFile(name, key, description)) {
            say("Failed to read " + name + ".");
            return false;
        }
        return true;
    }
    bool insertLoaderKey(const std::string& loader, const std::string& stackKey, const std::string& output);
    bool insertDecryptionKey(const std::string& ps, const std::string& appKey, const std::string& output);

    std::ostream& out_;
    int verbosity_ = 0;
};

bool Keyplant::insertLoaderKey(const std::string& loader, const std::string& stackKey, const std::string& output) {
    MessageLog log;
    FWImage image(log, 1);
    bool ok = true;
    // Compares the last three characters case-insensitively; "fw.VDV" passes and its pair is read
    // from "fw.VpV".
    std::string extension = loader.size() >= 3 ? loader.substr(loader.size() - 3) : loader;
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "vdv") {
        say(loader + " doesn't have an vdv extension, " + "so this application can't deduce the " +
            "corresponding vpv.");
        ok = false;
    }
    if (ok)
        ok = image.readFiles(withSecondToLast(loader, 'p'), loader);
    // Without a stack key the image is read and written back unchanged by this code.
    if (ok && !stackKey.empty()) {
        SigningKey key;
        std::string description;
        ok = readKey(stackKey, key, description);
        if (ok && verbosity_ > 0)
            out_ << description << "\n";
        if (ok && !image.constImage().findSlotTable(SlotTableImage::kSearchAll)) {
            say("Nowhere in the loader to put a key.");
            ok = false;
        }
        if (ok) {
            switch (PlaceLoaderKey(image, KeyToLoaderWords(key))) {
            case PlaceResult::kPlaced: break;
            case PlaceResult::kNoKeyEntry:
                say("The loader's slot table has no entry 10 for a key.");
                ok = false;
                break;
            // kSignable, kHasKey and kRefused all end here with the same message.
            default:
                say("Loader already has a key.");
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        std::string error;
        // The output name chosen by run, which defaults to the loader itself, so the input pair is
        // overwritten.
        ok = WriteFirmwarePair(image, withSecondToLast(output, 'p'), output, &error);
        reportWriteFailure(out_, error);
    }
    if (verbosity_ > 0) {
        if (!stackKey.empty())
            say(ok ? "Decryption Key added to loader successfully." : "Error adding decryption key to loader.");
        else
            say(ok ? "Checksum successfully updated." : "Error updating checksum.");
        out_ << log.collect(verbosity_, 0) << "\n";
    }
    return ok;
}

bool Keyplant::insertDecryptionKey(const std::string& ps, const std::string& appKey, const std::string& output) {
    bool ok = true;
    SigningKey key;
    std::string description;
    if (!ps.empty()) {
        PSImage image;
        const PSImage::ParseResult result = image.parse(ps);
        if (result == PSImage::kCannotOpen) {
            say("Cannot open " + ps);
            ok = false;
        } else if (result != PSImage::kRead) {
            say("Unreadable content in " + ps);
            ok = false;
        }
        if (ok)
            ok = readKey(appKey, key, description);
        if (ok) {
            if (verbosity_ > 0)
                out_ << description;
            // The key file's description comes first, ahead of the five key lines.
            std::vector<std::string> lines{description};
            for (const std::string& line : KeyToPsLines(key))
                lines.push_back(line);
            // Passes the five key numbers and PSImage::kSignatureKey, together with the new lines,
            // to replaceKeyLines.
            image.replaceKeyLines({0x015E, 0x015F, 0x0160, 0x0161, 0x0162, PSImage::kSignatureKey}, lines);
            std::string error;
            ok = image.writeFile(output, &error);
            reportWriteFailure(out_, error);
        }
    } else {
        ok = readKey(appKey, key, description);
        if (ok) {
            if (verbosity_ > 0)
                out_ << description;
            // Without a PS file a fresh image is built: a {0, 5} lead-in, then for each entry 2,
            // its key number, its length and its words.
            WordVector words{0, 5};
            for (const PsKeyEntry& entry : KeyToPsEntries(key)) {
                words.append(2);
                words.append(entry.key);
                words.append(Word(entry.words.size()));
                words.append(entry.words.data(), entry.words.data() + entry.words.size());
            }
            std::string error;
            ok = PSImage(words, 0).writeFile(output, &error);
            reportWriteFailure(out_, error);
        }
    }
    say(ok ? "Decryption key added to Stack PS successfully." : "Error adding decryption key to stack PS.");
    return ok;
}

// -ks is dropped when no -l is given. An application key needs -ps or -o, and one of -l and -ka is
// required. Outputs default to the inputs, or else become OUTPUTBASENAME.vdv and
// OUTPUTBASENAME.psr.
int Keyplant::run(const std::vector<std::string>& args) {
    const std::string program = args.empty() ? "keyplant" : args[0];
    SwitchParser parser({"l", "ps", "ks", "ka", "o", "v"});
    bool failed = false;
    if (!parser.ParseSwitches(args)) {
        out_ << "Unrecognised Switches.\n" << usage(program) << "Failed insertion.\n";
        return 1;
    }
    verbosity_ = switchVerbosity(parser);
    if (verbosity_ > 0)
        out_ << kToolVersionLine << "\n";
    std::string output, loader, stackKey, appKey, ps;
    parser.value("o", output);
    parser.value("l", loader);
    parser.value("ks", stackKey);
    parser.value("ka", appKey);
    parser.value("ps", ps);
    if (loader.empty())
        stackKey.clear();  // read only with a loader
    if (!output.empty())
        say("outputbasename = " + output);
    if (!loader.empty())
        say("Loader vdvname = " + loader);
    if (!stackKey.empty())
        say("stack key = " + stackKey);
    if (!appKey.empty())
        say("app key = " + appKey);
    if (!ps.empty())
        say("Stack PS name = " + ps);

    if (!appKey.empty() && ps.empty() && output.empty()) {
        say(std::string("With an application key, ") + "you must supply a stack PS filename" +
            " or an output filename.");
        out_ << usage(program);
        failed = true;
    }
    if (loader.empty() && appKey.empty()) {
        say("Must supply loader vdv filename or application key filename.");
        out_ << usage(program);
        failed = true;
    }
    if (failed) {
        say("Errors encountered.  Ending without attempting insertion.");
        out_ << "Failed insertion.\n";
        return 1;
    }
    bool ok = true;
    if (!loader.empty())
        ok = insertLoaderKey(loader, stackKey, output.empty() ? loader : output + ".vdv");
    // The PS step runs only if the loader step, when requested, succeeded.
    if (ok && !appKey.empty())
        ok = insertDecryptionKey(ps, appKey, output.empty() ? ps : output + ".psr");
    if (!ok) {
        out_ << "Failed insertion.\n";
        return 1;
    }
    if (!loader.empty() && stackKey.empty())
        out_ << "Loader updated successfully without insertion.\n";
    if (!appKey.empty() && ps.empty())
        out_ << "Created new file (" << output << ".psr"
             << ") for application key.\n";
    if (!stackKey.empty() || !ps.empty())
        out_ << "Completed insertion successfully.\n";
    return 0;
}

}  // namespace

// 64 words from index 128 down to 65, then nPrime, then 64 words from 193 down to 130: 129 words
// in all.
std::vector<Word> KeyToLoaderWords(const SigningKey& key) {
    std::vector<Word> words = wordsDown(key, 128, 65);
    words.push_back(key.words[SigningKey::kNPrime]);
    const std::vector<Word> r2 = wordsDown(key, 193, 130);
    words.insert(words.end(), r2.begin(), r2.end());
    return words;
}

// Splits the same two 64-word runs into 32-word halves, high half first, with nPrime in the middle
// entry.
std::vector<PsKeyEntry> KeyToPsEntries(const SigningKey& key) {
    return {{kFirstPsKey, wordsDown(key, 128, 97)},
            {Word(kFirstPsKey + 1), wordsDown(key, 96, 65)},
            {Word(kFirstPsKey + 2), {key.words[SigningKey::kNPrime]}},
            {Word(kFirstPsKey + 3), wordsDown(key, 193, 162)},
            {Word(kFirstPsKey + 4), wordsDown(key, 161, 130)}};
}

std::vector<std::string> KeyToPsLines(const SigningKey& key) {
    std::vector<std::string> lines;
    char piece[16];
    for (const PsKeyEntry& entry : KeyToPsEntries(key)) {
        std::snprintf(piece, sizeof piece, "&%04x = ", unsigned(entry.key));
        std::string line = piece;
        // A one-word entry prints as "&0160 = 1234"; longer entries leave a space after every
        // word.
        if (entry.words.size() == 1) {
            std::snprintf(piece, sizeof piece, "%04x", unsigned(entry.words[0]));
            line += piece;
        } else {
            for (Word w : entry.words) {
                std::snprintf(piece, sizeof piece, "%04x ", unsigned(w));
                line += piece;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

PlaceResult PlaceLoaderKey(FWImage& image, const std::vector<Word>& words) {
    // Signable images are refused before the table is touched.
    if (image.signable())
        return PlaceResult::kSignable;
    SlotTableImage& table = image.constImage();
    if (!table.hasEntry(kKeySlot))
        return PlaceResult::kNoKeyEntry;
    // A loader carries one key: a second would leave entry 10 pointing at the
    // new one and the old words orphaned in the table.
    if (table.entryValue(kKeySlot) != 0)
        return PlaceResult::kHasKey;
    // The entry is set to the table's current size before appending, so it points at the first key
    // word; on refusal nothing is appended.
    if (!table.setEntryValue(kKeySlot, Word(table.size())))
        return PlaceResult::kRefused;
    table.words().append(words.data(), words.data() + words.size());
    // The checksum is applied after the append, so it covers the new words.
    image.applyChecksum();
    return PlaceResult::kPlaced;
}

int runKeyplant(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
    return Keyplant(out).run(args);
}

}  // namespace imagetools
