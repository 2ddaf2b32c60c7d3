// matlace: the MATLAB gateway to tovelink, built as a MEX file (GNU
// Octave's extension interface stands in for MATLAB's).  Called with numbers
// it reads or writes chip words; called with a text first it runs a command
// (open, close, set variables, list devices, show state, version, help).
//
// Every text argument is read whole, whatever its length.  Errors are raised
// (mexErrMsgTxt) only once nothing of the call is left to clean up.
#include "mex.h"

#include "tovelink/opennotice.h"
#include "tovelink/tovelink.h"

#include "hostlink/text.h"
#include "hostlink/versioninfo.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Printed element by element by HELP through "%s", so each element carries its own line ends and
// any percent sign in it is printed as written.
const char* const kHelp[] = {
    " MATLACE exposes the SPI debug interface to Matlab.\n",
    "    RES = MATLACE( ADDR )      - reads addresses in array ADDR, storing the\n",
    "                                   results in RES.\n",
    "    RES = MATLACE( ADDR, VAL ) - writes the value in each element of VAL to\n",
    "                                   the corresponding address in ADDR. If an element\n",
    "                                   in VAL is NaN, a read is performed instead of a,\n",
    "                                   write, returning values read in RES.\n\n",
    "    Blocks of accesses can be completed, with combinations of reads & writes\n",
    "    by using the write method and supplying NaN as the value. This is\n",
    "    beneficial when using a block based transport such as USB.\n\n",
    "    MATLACE can be configured in two ways, either passing an empty second\n",
    "    argument and bit packed array as the first, or using the more traditional\n",
    "    Matlab list of strings approach.\n\n",
    "    The fields for the first approach are:\n",
    "                    Byte 3      Byte 2     Byte 1          Byte 0\n",
    // Scripts and users compare against this text as it always read, so it
    // stays, although the packed word is decoded with SPIMUL in byte 0.
    "        word 1:   [ SPIMUL | SPICMDBITS | SPIPORT  |   SPISHIFTPERIOD   ]\n\n",
    "    The second approach uses:\n",
    "        matlace('COMMAND','OPTION1','VALUE1','OPTION2','VALUE2')\n",
    "    or:\n",
    "        matlace('COMMAND','OPTION1=VALUE1','OPTION2=VALUE2')\n\n",
    "    Commads:\n",
    "        RESET, CLOSE       - reset/close the SPI connection.\n",
    "        LISTDEVICES        - list all attached devices.\n",
    "        STATE              - display the state of Tovelink.\n",
    "        TANGLETOPORT        - convert a supplied 16 bit tangle ID to port number.\n",
    "                             NOTE, this performs a sub string match, so enter the full\n",
    "                                   Tangle ID to guarantee a correct match.\n",
    "        VERSION            - display the version of this DLL.\n",
    "        OPEN               - closes the library if it is open, and re-opens it\n",
    "                             using any supplied options (see below).\n",
    "        SETVAR             - passes any arguments to the tovel library for\n",
    "                             processing, it does not process any arguments itself.\n",
    "        HELP               - display this message.\n\n",
    "    Options:\n",
    "        SPIMUL             - select the SPI multiplexer to use, for real\n",
    "                             chips use 0.\n",
    "        SPITRANS           - select the transport to use, from: LPT, USB,\n",
    "                             PCI, SDIO or REMOTE.\n",
    "        SPICMDBITS         - set the command bits.\n",
    "        SPIPORT            - select the parallel port or Tangle to use.\n",
    "        SPISHIFTPERIOD     - set the SPI delays.\n",
    "        SPIUSBDEV          - select the Tangle ID (in decimal) to use.\n",
    "        TANGLEMODE          - select the protocol the Tangle should use: SPI or\n",
    "                             JTAG.\n",
    "        SPISHIFTPERIODMODE - select the delay mode that should be used.\n",
    "        SPIREMOTEIP        - set the IP address of the host to connect to.\n\n",
    "    The commands LISTDEVICES, PTSTATE, STATE, TANGLETOPORT and VERSION will print\n",
    "    results to the screen if no output argument is requested. If an output is\n",
    "    required they will return a Matlab array of values.\n",
};

// LISTDEVICES asks tovelink about each of these transports in this order, and its struct result
// has one element per transport, including those that have no ports.
const char* const kTransports[] = {"LPT", "USB", "PCI", "SDIO", "REMOTE", "DORSIM"};
// These names serve both as the variables STATE reads from tovelink and as the field names of its
// struct result.
const char* const kStateVariables[] = {"SPITRANS",       "TANGLEMODE", "SPIUSBDEV", "SPIPORT",
                                       "SPISHIFTPERIOD", "SPICMDBITS", "SPIMUL",    "SPISHIFTPERIODMODE"};

// A failure of the call: its text is raised once the call's work is undone.
struct Failure {
    // mexFunction raises this text as it stands; a Failure whose text is empty ends the call
    // without raising anything.
    std::string text;
};

// The whole text of a character array; nothing for anything else.
std::optional<std::string> readText(const mxArray* array) {
    // Gives nothing for a null or non-character argument, so each caller can raise its own
    // message.
    if (!array || !mxIsChar(array))
        return std::nullopt;
    // One byte per element plus the terminator, so mxGetString has room for the whole text; it
    // returns nonzero when it cannot fill the buffer.
    std::vector<char> buffer(mxGetNumberOfElements(array) + 1, '\0');
    if (mxGetString(array, buffer.data(), buffer.size()) != 0)
        return std::nullopt;
    // Built from a C string, so the text stops at its first embedded NUL.
    return std::string(buffer.data());
}

// Takes a copy. Each char goes through unsigned char, so bytes above 127 never reach std::toupper
// as negative values.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A double cut towards zero into the low bits of an integer.
uint32_t cutTo32(double value) {
    // NaN and both infinities give 0.
    if (!std::isfinite(value))
        return 0;
    // fmod keeps the sign and the int64 cast wraps modulo 2^32: -1.7 truncates to -1 and gives
    // 0xFFFFFFFF, and 4294967297.5 leaves 1.5, which truncates to 1.
    const double cut = std::trunc(std::fmod(value, 4294967296.0));
    return static_cast<uint32_t>(static_cast<int64_t>(cut));
}
// Keeps the low 16 bits: 65537 gives 1, and -1 gives 0xFFFF.
uint16_t cutTo16(double value) { return static_cast<uint16_t>(cutTo32(value) & 0xFFFF); }

// Empty when tovelink gives back no text. Thrown empty, that text raises no error.
std::string lastErrorText() {
    const char* text = nullptr;
    tovel_get_last_error(nullptr, &text);
    return text ? text : "";
}

// Set only when mexAtExit reports success, so a registration that failed is tried again after the
// next successful open.
bool registeredClose = false;

// After an open, tovelink closes when the host unloads the gateway.
void closeAtUnload() {
    if (!registeredClose)
        registeredClose = mexAtExit(tovel_close) == 0;
}

// A library that is already open is left alone, so options from an earlier OPEN or packed open
// stay in force; otherwise it opens with no options.
void openForNumbers() {
    if (tovel_isopen())
        return;
    if (tovel_open(nullptr, -1, -1) != 1)
        throw Failure{lastErrorText()};
    closeAtUnload();
}

// The column starts zero-filled; the callers overwrite every row.
mxArray* column(size_t rows) { return mxCreateDoubleMatrix(rows, 1, mxREAL); }

// ---- numbers ---------------------------------------------------------------

// Runs the items; the n-by-1 result holds the buffer's words, or NaN
// everywhere when the sequence failed.
mxArray* runAndCollect(std::vector<TovelSequenceItem>& items, const std::vector<uint16_t>& words) {
    // An empty item list counts as success without calling tovel_sequence, which gives a 0-by-1
    // result.
    const bool ok = items.empty() || tovel_sequence(items.data(), static_cast<int>(items.size())) == 0;
    mxArray* result = column(words.size());
    double* out = mxGetPr(result);
    for (size_t i = 0; i < words.size(); ++i)
        out[i] = ok ? words[i] : mxGetNaN();
    return result;
}

// Whether element i continues the run that element `start` began: the next
// address, within one item.
bool continuesRun(const std::vector<uint16_t>& addresses, size_t start, size_t i) {
    // A run never wraps past 0xFFFF, and a run holds at most 0xFFFF elements, so its length fits
    // the unsigned short count. Addresses 10, 11, 12, 20 give runs 10..12 (count 3) and 20 (count
    // 1).
    return addresses[i - 1] != 0xFFFF && addresses[i] == addresses[i - 1] + 1 && i - start < 0xFFFF;
}

// Issues one read item per run of consecutive addresses. Each item reads into words at its run's
// start, so the results line up with the input order; words is never resized once those pointers
// are taken.
mxArray* readAddresses(const mxArray* addr) {
    const size_t n = mxGetNumberOfElements(addr);
    const double* in = mxGetPr(addr);
    std::vector<uint16_t> addresses(n), words(n, 0);
    for (size_t i = 0; i < n; ++i)
        addresses[i] = cutTo16(in[i]);
    std::vector<TovelSequenceItem> items;
    for (size_t start = 0; start < n;) {
        size_t end = start + 1;
        while (end < n && continuesRun(addresses, start, end))
            ++end;
        items.emplace_back();
        tovel_makeread(&items.back(), addresses[start], static_cast<unsigned short>(end - start), &words[start]);
        start = end;
    }
    return runAndCollect(items, words);
}

mxArray* readAndWrite(const mxArray* addr, const mxArray* val) {
    // Only the shorter array's length is used: extra addresses or values are ignored, and the
    // result has that many rows.
    const size_t n = std::min(mxGetNumberOfElements(addr), mxGetNumberOfElements(val));
    const double* a = mxGetPr(addr);
    const double* v = mxGetPr(val);
    std::vector<uint16_t> addresses(n), words(n, 0);
    for (size_t i = 0; i < n; ++i) {
        addresses[i] = cutTo16(a[i]);
        // A NaN value marks a read and leaves its buffer word at 0 until the read fills it.
        if (!mxIsNaN(v[i]))
            words[i] = cutTo16(v[i]);
    }
    std::vector<TovelSequenceItem> items;
    for (size_t start = 0; start < n;) {
        const bool read = mxIsNaN(v[start]);
        size_t end = start + 1;
        // A run also ends wherever NaN-ness changes, so each item is all reads or all writes.
        // Addresses 5, 6, 7 with values 1, NaN, NaN give a write of 5 (count 1) and a read of 6..7
        // (count 2).
        while (end < n && continuesRun(addresses, start, end) && mxIsNaN(v[end]) == read)
            ++end;
        items.emplace_back();
        const auto count = static_cast<unsigned short>(end - start);
        if (read)
            tovel_makeread(&items.back(), addresses[start], count, &words[start]);
        else
            tovel_makewrite(&items.back(), addresses[start], count, &words[start]);
        start = end;
    }
    // Rows for writes come from the same buffer that held the values sent.
    return runAndCollect(items, words);
}

// The packed configuration word: bytes 0 to 3 are SPIMUL, SPICMDBITS,
// SPIPORT and SPISHIFTPERIOD; a byte of 0xFF leaves its variable out.
void openPacked(int nlhs, mxArray* plhs[], const mxArray* addr) {
    // An empty first argument gives word 0, so none of the bytes is 0xFF and all four variables
    // are set to 0.
    const uint32_t word = mxGetNumberOfElements(addr) > 0 ? cutTo32(mxGetPr(addr)[0]) : 0;
    // The library is closed first, so a failed open leaves it closed.
    tovel_close();
    std::string options = "SPITRANS=LPT ";
    const char* const names[] = {"SPIMUL", "SPICMDBITS", "SPIPORT", "SPISHIFTPERIOD"};
    for (int byte = 0; byte < 4; ++byte) {
        // Word 0x00FF0102 gives "SPITRANS=LPT SPIMUL=2 SPICMDBITS=1 SPISHIFTPERIOD=0 ": byte 0 is
        // 2, byte 1 is 1, byte 2 is 0xFF and is left out, and byte 3 is 0.
        const unsigned value = (word >> (8 * byte)) & 0xFF;
        if (value != 0xFF)
            options += hostlink::formatText("%s=%u ", names[byte], value);
    }
    const bool opened = tovel_open(options.c_str(), -1, -1) == 1;
    if (opened)
        closeAtUnload();
    // When an output is requested, a failed open is reported as 1 (0 on success) instead of being
    // raised.
    if (!opened && nlhs == 0)
        throw Failure{lastErrorText()};
    if (nlhs >= 1)
        plhs[0] = mxCreateDoubleScalar(opened ? 0 : 1);
}

void numeric(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // The arguments are checked here, before any open is attempted.
    if (nrhs > 2)
        throw Failure{hostlink::formatText("\n%d right-hand-side argument(s) passed, (1 or 2 required).\n", nrhs)};
    for (int i = 0; i < nrhs; ++i)
        if (!mxIsDouble(prhs[i]) || mxIsComplex(prhs[i]))
            throw Failure{"Addresses and values must be real double arrays.\n"};
    // The check applies only with one output; with no output, a leading NaN goes on to the read
    // path.
    if (nrhs == 1 && nlhs == 1 && mxGetNumberOfElements(prhs[0]) > 0 && mxIsNaN(mxGetPr(prhs[0])[0]))
        throw Failure{"First and only input is NaN.\n"};
    // An empty second argument selects the packed configuration instead of an access.
    if (nrhs == 2 && mxGetNumberOfElements(prhs[1]) == 0) {
        openPacked(nlhs, plhs, prhs[0]);
        return;
    }
    openForNumbers();
    plhs[0] = nrhs == 1 ? readAddresses(prhs[0]) : readAndWrite(prhs[0], prhs[1]);
}

// ---- commands --------------------------------------------------------------

std::string argumentText(const mxArray* array, const char* failure) {
    // Throws the caller's message for an argument that is not text or cannot be read.
    auto text = readText(array);
    if (!text)
        throw Failure{failure};
    return *text;
}

// Gathers every transport's ports first, then either prints them or builds the struct.
void listDevices(int nlhs, mxArray* plhs[]) {
    struct Listed {
        const char* transport;
        std::vector<std::pair<int, std::string>> ports;
    };
    std::vector<Listed> all;
    for (const char* transport : kTransports) {
        // Each enumeration is freed with the same count it returned. The names are copied first so
        // they outlive the entries, and a null name becomes "".
        TovelPortEntry* entries = nullptr;
        int count = 0;
        tovel_enumerate(transport, &entries, &count);
        Listed listed{transport, {}};
        for (int i = 0; i < count; ++i)
            listed.ports.emplace_back(entries[i].port, entries[i].name ? entries[i].name : "");
        tovel_enumerate_free(entries, count);
        all.push_back(std::move(listed));
    }
    // Printing skips transports without ports, and says so when no transport has any.
    if (nlhs == 0) {
        bool any = false;
        for (const Listed& listed : all) {
            if (listed.ports.empty())
                continue;
            any = true;
            mexPrintf("Transport %s:\n", listed.transport);
            for (const auto& [port, name] : listed.ports)
                mexPrintf("  Port: %3d, %s\n", port, name.c_str());
        }
        if (!any)
            mexPrintf("No devices attached!\n");
        return;
    }
    const char* fields[] = {"trans", "numDevices", "devices"};
    const mwSize dims[] = {1, static_cast<mwSize>(all.size())};
    // The struct array is 1-by-number of transports; the devices field stays empty for a transport
    // with no ports.
    mxArray* result = mxCreateStructArray(2, dims, 3, fields);
    for (size_t t = 0; t < all.size(); ++t) {
        const auto index = static_cast<mwIndex>(t);
        mxSetField(result, index, "trans", mxCreateString(all[t].transport));
        mxSetField(result, index, "numDevices", mxCreateDoubleScalar(static_cast<double>(all[t].ports.size())));
        if (all[t].ports.empty())
            continue;
        const char* portFields[] = {"port", "name"};
        const mwSize portDims[] = {1, static_cast<mwSize>(all[t].ports.size())};
        mxArray* devices = mxCreateStructArray(2, portDims, 2, portFields);
        for (size_t p = 0; p < all[t].ports.size(); ++p) {
            mxSetField(devices, static_cast<mwIndex>(p), "port", mxCreateDoubleScalar(all[t].ports[p].first));
            mxSetField(devices, static_cast<mwIndex>(p), "name", mxCreateString(all[t].ports[p].second.c_str()));
        }
        mxSetField(result, index, "devices", devices);
    }
    plhs[0] = result;
}

// While the library is closed, printing reports "Not Connected" and the output is a 1-by-0 struct
// that still has every field.
void state(int nlhs, mxArray* plhs[]) {
    const bool open = tovel_isopen() != 0;
    if (nlhs == 0) {
        if (!open) {
            mexPrintf("\n   Not Connected\n\n");
            return;
        }
        mexPrintf("MATLACE state:\n");
        for (const char* name : kStateVariables)
            mexPrintf("  %-20s %20s\n", name, tovel_getvar(name));
        return;
    }
    const mwSize dims[] = {1, static_cast<mwSize>(open ? 1 : 0)};
    // The cast adds a const that mxCreateStructArray's parameter type needs; the names are only
    // read.
    mxArray* result = mxCreateStructArray(2, dims, static_cast<int>(std::size(kStateVariables)),
                                          const_cast<const char**>(kStateVariables));
    if (open)
        for (const char* name : kStateVariables)
            mxSetField(result, 0, name, mxCreateString(tovel_getvar(name)));
    plhs[0] = result;
}

// The port of the Tangle adapter with an identity: the whole identity
// (written with or without its leading zeros) must match the one listed.
void tangleToPort(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // A numeric identity is written as decimal text through cutTo32; a text identity is taken as
    // given.
    std::string identity;
    if (nrhs >= 2 && mxIsDouble(prhs[1]) && mxGetNumberOfElements(prhs[1]) > 0)
        identity = hostlink::formatText("%d", static_cast<int>(cutTo32(mxGetPr(prhs[1])[0])));
    else if (nrhs >= 2)
        identity = argumentText(prhs[1], "Error parsing input string, have you supplied the TANGLE ID as a string?");
    else
        throw Failure{"Error parsing input string, have you supplied the TANGLE ID as a string?"};
    std::string listed = identity;
    // An all-digit identity of up to ten characters is rewritten with at least five digits, so
    // "42" and "00042" both look for "USB SPI (00042)"; any other text must match the listed name
    // exactly.
    if (!identity.empty() && identity.size() <= 10 && identity.find_first_not_of("0123456789") == std::string::npos)
        listed = hostlink::formatText("%05lu", std::stoul(identity));
    TovelPortEntry* entries = nullptr;
    int count = 0;
    tovel_enumerate("USB", &entries, &count);
    std::optional<int> port;
    // The first matching entry wins.
    for (int i = 0; i < count && !port; ++i)
        if (entries[i].name && std::string(entries[i].name) == "USB SPI (" + listed + ")")
            port = entries[i].port;
    tovel_enumerate_free(entries, count);
    // With no USB entries, the call raises an error only when printing; when an output is
    // requested it returns NaN.
    if (count == 0 && nlhs == 0)
        throw Failure{"There are no tangles attached.\n"};
    if (nlhs >= 1) {
        plhs[0] = mxCreateDoubleScalar(port ? *port : mxGetNaN());
        return;
    }
    if (port)
        mexPrintf("Tangle, ID: %s, is on port: %d\n", identity.c_str(), *port);
    else
        mexPrintf("Unable to find matching Tangle ID.\n");
}

void version(int nlhs, mxArray* plhs[]) {
    // Built from the address of mexFunction, a function inside this gateway's own module.
    const hostlink::VersionInfo<std::string> info(reinterpret_cast<const void*>(&mexFunction));
    const std::pair<const char*, std::string> values[] = {{"ProductName", info.productName()},
                                                          {"LegalCopyright", info.legalCopyright()},
                                                          {"ProductVersion", info.productVersion()},
                                                          {"SpecialBuild", info.specialBuild()}};
    if (nlhs == 0) {
        mexPrintf("Product Name: %s\n", values[0].second.c_str());
        mexPrintf("Legal Copyright: %s\n", values[1].second.c_str());
        mexPrintf("Product Version: %s\n", values[2].second.c_str());
        mexPrintf("Special Build: %s\n", values[3].second.c_str());
        return;
    }
    // The field names come from the same pairs as the values, so the printed form and the struct
    // stay in the same order.
    const char* fields[] = {values[0].first, values[1].first, values[2].first, values[3].first};
    mxArray* result = mxCreateStructMatrix(1, 1, 4, fields);
    for (const auto& [name, value] : values)
        mxSetField(result, 0, name, mxCreateString(value.c_str()));
    plhs[0] = result;
}

// NAME VALUE pairs from the arguments from `first` on: an argument holding
// "=" is a pair itself, any other takes the next argument as its value.
std::vector<std::pair<std::string, std::string>> pairs(int nrhs, const mxArray* prhs[], int first) {
    // Names and values are both upper-cased. ('OPEN','spiport','2','spimul=1') gives (SPIPORT,2)
    // and (SPIMUL,1); "A=B=C" splits at its first "=", and a last name with no argument after it
    // gets an empty value.
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = first; i < nrhs; ++i) {
        const std::string arg = upper(argumentText(prhs[i], "Error parsing input string"));
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            out.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
        } else {
            std::string value;
            if (i + 1 < nrhs)
                value = upper(argumentText(prhs[++i], "Error parsing input string"));
            out.emplace_back(arg, value);
        }
    }
    return out;
}

void open(int nrhs, const mxArray* prhs[]) {
    std::string options;
    // With a struct, only element 0 is read: its empty fields are skipped, every other field must
    // be text, and field names are used as written, not upper-cased.
    if (nrhs >= 2 && mxIsStruct(prhs[1])) {
        const int fields = mxGetNumberOfFields(prhs[1]);
        for (int f = 0; f < fields; ++f) {
            const mxArray* value = mxGetFieldByNumber(prhs[1], 0, f);
            if (!value || mxGetNumberOfElements(value) == 0)
                continue;
            const std::string text = argumentText(value, "Unable to read input string h\n");
            options += hostlink::formatText("%s=", mxGetFieldNameByNumber(prhs[1], f)) + text + " ";
        }
    } else if (nrhs >= 2 && !mxIsChar(prhs[1])) {
        throw Failure{"Unrecognised input\n"};
    } else {
        for (const auto& [name, value] : pairs(nrhs, prhs, 1))
            options += name + "=" + value + " ";
    }
    // The library is closed and its last error cleared before opening, so a raised text belongs to
    // this open.
    tovel_close();
    tovel_clear_last_error();
    if (tovel_open(options.c_str(), -1, -1) != 1)
        throw Failure{lastErrorText()};
    closeAtUnload();
    // A remote transport works on the far host's own adapter: the settings
    // it did not carry there are told.
    if (const std::string notice = tovelink::openNotice(); !notice.empty())
        mexPrintf("%s\n", notice.c_str());
}

// Pairs are applied in order and the call stops at the first that fails; pairs already set stay
// set.
void setvar(int nrhs, const mxArray* prhs[]) {
    if (!tovel_isopen())
        throw Failure{"You need to open the library before setting variables.\n"};
    for (const auto& [name, value] : pairs(nrhs, prhs, 1))
        if (tovel_setvar(name.c_str(), value.c_str()) != 0)
            throw Failure{"Unable to set " + name + " to \"" + value + "\": " + lastErrorText() + "\n"};
}

void command(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // Commands match by prefix, so "LISTDEVICES", "listdevice" and "closeall" are each accepted;
    // arguments after the command are read only by TANGLETOPORT, OPEN and SETVAR.
    const std::string text = upper(argumentText(prhs[0], "Error parsing input string"));
    const auto is = [&](const char* name) { return text.rfind(name, 0) == 0; };
    // RESET and CLOSE both close the library.
    if (is("RESET") || is("CLOSE"))
        tovel_close();
    else if (is("LISTDEVICE"))
        listDevices(nlhs, plhs);
    else if (is("STATE"))
        state(nlhs, plhs);
    else if (is("HELP"))
        for (const char* line : kHelp)
            mexPrintf("%s", line);
    else if (is("TANGLETOPORT"))
        tangleToPort(nlhs, plhs, nrhs, prhs);
    else if (is("VERSION"))
        version(nlhs, plhs);
    else if (is("OPEN"))
        open(nrhs, prhs);
    else if (is("SETVAR"))
        setvar(nrhs, prhs);
    else
        throw Failure{"Unrecognised input\n"};
}

void dispatch(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // With no arguments, the call opens the library if needed, runs reset-and-stop, and returns
    // its result when an output is requested.
    if (nrhs == 0) {
        openForNumbers();
        const int result = tovel_vek_reset_and_stop();
        if (nlhs >= 1)
            plhs[0] = mxCreateDoubleScalar(result);
        return;
    }
    // A text first argument is a command; anything else takes the numeric path.
    if (mxIsChar(prhs[0]))
        command(nlhs, plhs, nrhs, prhs);
    else
        numeric(nlhs, plhs, nrhs, prhs);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                                   const mxArray* prhs[]) {
    // mexErrMsgTxt does not return here, so it runs after the try block has ended and every object
    // built under dispatch has been destroyed.
    std::string failure;
    try {
        dispatch(nlhs, plhs, nrhs, prhs);
    } catch (const Failure& f) {
        failure = f.text;
    } catch (const std::exception& e) {
        // Other standard exceptions are prefixed with the gateway's name.
        failure = std::string("matlace: ") + e.what() + "\n";
    }
    if (!failure.empty())
        mexErrMsgTxt(failure.c_str());
}
