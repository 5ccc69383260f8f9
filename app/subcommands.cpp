// subcommands.cpp - "modify", the options of "add" and "modify", and
// "shutdown", as clients of the running server.
#include "subcommands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// PAPPL's main-loop helpers: the connection to the local server (started
// when auto_start and not running) or to a printer URI, and the printer-uri
// of a printer name.
extern "C" {
// Carries out the client side of changing a printer and stopping the server, as IPP requests over
// a PAPPL connection. modifyPrinter first fetches the printer's attributes, then addPrinterOptions
// turns each -o option into an attribute, with addOne choosing the syntax by name and
// addBySupported by the fetched NAME-supported. Media details are gathered into one collection.
// shutdownServer sends its request and then polls with fresh connections until none is accepted or
// the time is up.
http_t *_papplMainloopConnect(const char *base_name, bool auto_start);
http_t *_papplMainloopConnectURI(const char *base_name, const char *printer_uri, char *resource,
                                 size_t rsize);
void _papplMainloopAddPrinterURI(ipp_t *request, const char *printer_name, char *resource,
                                 size_t rsize);
}

namespace fcapp {

namespace {

// Options of the sub-commands themselves (-d, -u, -v, -m, ...).
bool isSubcommandOption(const char *name)
{
    // Compared with the name exactly as given; these steer the command itself and are not sent as
    // printer attributes.
    static const char *const names[] = {
        "cancel-all",     "job-id",      "job-name",        "num-copies",
        "printer-name",   "printer-uri", "server-hostname", "smi55357-device-uri",
        "smi55357-driver"};
    for (const char *n : names)
        if (!strcmp(name, n))
            return true;
    return false;
}

// Expects a name already stripped by withoutDefault, so that "media-type" and "media-type-default"
// both match.
bool isMediaColMember(const std::string &name)
{
    return name == "media-source" || name == "media-type" || name == "media-left-offset" ||
           name == "media-top-offset" || name == "media-tracking";
}

// Printer attributes set under their own name, not as NAME-default.
bool isPrinterSetting(const std::string &name)
{
    static const char *const names[] = {
        "media-ready",           "printer-dns-sd-name",          "printer-geo-location",
        "printer-location",      "printer-organization",         "printer-organizational-unit",
        "label-mode-configured", "label-tear-offset-configured", "printer-darkness-configured"};
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

// Makes both spellings of an option equal: "print-quality-default" becomes "print-quality". A name
// that is nothing but the suffix is kept, so the result is never empty for a non-empty name.
std::string withoutDefault(const std::string &name)
{
    const std::string suffix = "-default";
    if (name.size() > suffix.size() && name.ends_with(suffix))
        return name.substr(0, name.size() - suffix.size());
    return name;
}

// True for lower-case letters, digits, "-", "_" and ".": "photo-glossy" passes, "Best Quality"
// does not. An empty value is no keyword.
bool looksLikeKeyword(const char *value)
{
    if (!*value)
        return false;
    for (const char *p = value; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || strchr("-_.", *p)))
            return false;
    return true;
}

// Accepts the whole text or nothing: "12" gives 12, while "", "12x" and numbers outside 32 bits
// give false and leave out as it was.
bool parseInteger(const char *value, int &out)
{
    char *end = nullptr;
    // strtol reports overflow through errno alone and never clears it, so an old error would
    // otherwise look like a failure here.
    errno = 0;
    const long v = strtol(value, &end, 10);
    if (errno || end == value || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int(v);
    return true;
}

// A length in hundredths of millimetres: "12.7mm", "0.5in", "1cm" or a
// plain number.
bool parseLength(const char *value, int &out)
{
    char *end = nullptr;
    const double n = strtod(value, &end);
    if (end == value)
        return false;
    const std::string units = end;
    const double scale = units == "in" ? 2540 : units == "mm" ? 100 : units == "cm" ? 1000 : 1;
    // A scale of 1 stands for both "no unit" and "unknown unit"; text left after the number tells
    // them apart, so "5pt" is refused and "5" is taken as 5 hundredths.
    if (!units.empty() && scale == 1)
        return false;
    // For example "0.5in" is 0.5 * 2540 = 1270, the same as "12.7mm". A fraction of a hundredth is
    // dropped, not rounded.
    out = int(n * scale);
    return true;
}

void addKeyword(ipp_t *request, const std::string &name, const char *value)
{
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name.c_str(), nullptr, value);
}

// base is the name whose enum words CUPS knows, and name the attribute to be written. For
// print-quality "high" becomes 5; text that is neither a known word nor a positive number goes out
// as a keyword.
void addEnum(ipp_t *request, const std::string &name, const std::string &base, const char *value)
{
    int v = ippEnumValue(base.c_str(), value);
    if (v <= 0 && !parseInteger(value, v))
        v = 0;
    if (v > 0)
        ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, name.c_str(), v);
    else
        addKeyword(request, name, value);
}

// "300dpi", "600x300dpi", "118dpcm".
void addResolution(ipp_t *request, const std::string &name, const char *value)
{
    int x = 0, y = 0;
    char units[8] = "";
    // The two-number form is tried first. "600x300dpi" fills all three fields; "300dpi" stops at
    // the missing "x", so the second pattern reads 300 and uses it for both axes.
    if (sscanf(value, "%dx%d%7s", &x, &y, units) != 3) {
        y = 0;
        if (sscanf(value, "%d%7s", &x, units) != 2)
            x = 0;
        y = x;
    }
    const std::string u = units;
    if (x > 0 && y > 0 && (u == "dpi" || u == "dpcm"))
        ippAddResolution(request, IPP_TAG_PRINTER, name.c_str(),
                         u == "dpi" ? IPP_RES_PER_INCH : IPP_RES_PER_CM, x, y);
    else
        addKeyword(request, name, value);
}

void addKeywordList(ipp_t *request, const std::string &name, const char *value)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = value;; ++p) {
        // The end of the text closes the last part just as a comma does. Empty parts are kept:
        // "a,,b" gives three values with an empty one in the middle, so positions in the list
        // hold.
        if (*p == ',' || !*p) {
            parts.push_back(part);
            part.clear();
            if (!*p)
                break;
        } else {
            part += *p;
        }
    }
    // Filled only once parts is complete, because a growing vector moves its strings and would
    // leave these pointers dangling.
    std::vector<const char *> values;
    for (const std::string &s : parts)
        values.push_back(s.c_str());
    ippAddStrings(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name.c_str(), int(values.size()),
                  nullptr, values.data());
}

// A vendor option (or any other) in the syntax of its NAME-supported.
void addBySupported(ipp_t *request, const std::string &name, const std::string &base,
                    const char *value, ipp_t *supported)
{
    ipp_attribute_t *sup = ippFindAttribute(supported, (base + "-supported").c_str(), IPP_TAG_ZERO);
    int v = 0;
    // Without an answer from the printer, or without this attribute in it, the tag is ZERO and the
    // form of the value decides: text that cannot be a keyword is sent as text. A value that does
    // not fit its syntax, such as "abc" for an integer, leaves the switch and is sent as a
    // keyword.
    switch (sup ? ippGetValueTag(sup) : IPP_TAG_ZERO) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_RANGE:
        if (parseInteger(value, v)) {
            // A range is checked for being a number, not for its bounds; those are left to the
            // server.
            ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name.c_str(), v);
            return;
        }
        break;
    case IPP_TAG_BOOLEAN:
        if (!strcmp(value, "true") || !strcmp(value, "false")) {
            ippAddBoolean(request, IPP_TAG_PRINTER, name.c_str(), !strcmp(value, "true"));
            return;
        }
        break;
    case IPP_TAG_ZERO:
        if (!looksLikeKeyword(value)) {
            ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, name.c_str(), nullptr, value);
            return;
        }
        break;
    default: break;
    }
    addKeyword(request, name, value);
}

void addOne(ipp_t *request, const char *option, const char *value, ipp_t *supported)
{
    const std::string base = withoutDefault(option);
    // Built from the stripped base, so "print-speed" and "print-speed-default" both give
    // "print-speed-default", while "printer-location" stays as it is.
    const std::string name = isPrinterSetting(base) ? base : base + "-default";
    if (base == "orientation-requested" || base == "print-quality")
        addEnum(request, name, base, value);
    else if (base == "printer-resolution")
        addResolution(request, name, value);
    else if (base == "media-ready")
        addKeywordList(request, name, value);
    else if (base == "printer-location" || base == "printer-organization" ||
             base == "printer-organizational-unit")
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, name.c_str(), nullptr, value);
    else if (base == "printer-dns-sd-name")
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, name.c_str(), nullptr, value);
    else if (base == "printer-geo-location" && !strcmp(value, "unknown"))
        ippAddOutOfBand(request, IPP_TAG_PRINTER, IPP_TAG_UNKNOWN, name.c_str());
    else if (base == "printer-geo-location")
        ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, name.c_str(), nullptr, value);
    else
        addBySupported(request, name, base, value, supported);
}

// media with media-source, media-type, ... as one media-col-default.
void addMediaCol(ipp_t *request, int numOptions, cups_option_t *options)
{
    ipp_t *col = ippNew();
    // Without a media option the collection goes out with no size name, just the members given.
    if (const char *media = cupsGetOption("media", numOptions, options))
        ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, media);
    for (int i = 0; i < numOptions; ++i) {
        const std::string name = withoutDefault(options[i].name);
        if (!isMediaColMember(name))
            continue;
        int length = 0;
        // Offsets are sent as integers: "1cm" becomes 1000. An offset that is not a length falls
        // to the keyword branch.
        if ((name == "media-left-offset" || name == "media-top-offset") &&
            parseLength(options[i].value, length))
            ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, name.c_str(), length);
        else
            ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, name.c_str(), nullptr,
                         options[i].value);
    }
    ippAddCollection(request, IPP_TAG_PRINTER, "media-col-default", col);
    // The request holds its own reference to the collection, so this drops only the one from
    // ippNew.
    ippDelete(col);
}

// Has to run before the request is sent: for a printer given by name, the path in resource comes
// from the helper called here, while for a URI the connect call has already been given the buffer.
void addPrinterURI(ipp_t *request, const char *uri, const char *name, char *resource, size_t size)
{
    if (uri)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    else
        _papplMainloopAddPrinterURI(request, name, resource, size);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
}

// Jobs not yet ended on every printer of the server.
int activeJobs(http_t *http)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "queued-job-count");
    ipp_t *response = cupsDoRequest(http, request, "/ipp/system");
    int count = 0;
    // Each printer in the response has its own count, and the search continues from the last
    // match: 2 and 3 queued jobs give 5. If the request failed, nothing is found and the result is
    // 0.
    for (ipp_attribute_t *attr = ippFindAttribute(response, "queued-job-count", IPP_TAG_INTEGER);
         attr; attr = ippFindNextAttribute(response, "queued-job-count", IPP_TAG_INTEGER))
        count += ippGetInteger(attr, 0);
    ippDelete(response);
    return count;
}

bool serverAnswers(const char *baseName)
{
    // Must not start a server, or waiting for one to stop would bring up another.
    http_t *http = _papplMainloopConnect(baseName, false);
    if (!http)
        return false;
    httpClose(http);
    return true;
}

} // namespace

int addPrinterOptions(ipp_t *request, int numOptions, cups_option_t *options, ipp_t *supported)
{
    int added = 0;
    bool mediaCol = false;
    // A separate pass, because a media detail may come after other options and the collection has
    // to be known of before any is sent.
    for (int i = 0; i < numOptions; ++i)
        mediaCol = mediaCol || isMediaColMember(withoutDefault(options[i].name));
    if (mediaCol) {
        addMediaCol(request, numOptions, options);
        // The collection counts as one attribute however many options went into it: media,
        // media-type and print-quality give 2 in all.
        ++added;
    }
    for (int i = 0; i < numOptions; ++i) {
        const char *name = options[i].name;
        const std::string base = withoutDefault(name);
        if (isSubcommandOption(name) || isMediaColMember(base) || (mediaCol && base == "media"))
            continue;
        addOne(request, name, options[i].value, supported);
        ++added;
    }
    return added;
}

int modifyPrinter(const char *baseName, int numOptions, cups_option_t *options)
{
    const char *uri = cupsGetOption("printer-uri", numOptions, options);
    const char *name = cupsGetOption("printer-name", numOptions, options);
    char resource[1024] = "";
    if (!uri && !name) {
        fprintf(stderr, "%s: Missing '-d PRINTER'.\n", baseName);
        return 1;
    }
    // A printer given by name is on the local server, which is started if need be; a URI names its
    // own server.
    http_t *http = uri ? _papplMainloopConnectURI(baseName, uri, resource, sizeof(resource))
                       : _papplMainloopConnect(baseName, true);
    if (!http)
        return 1;

    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    addPrinterURI(request, uri, name, resource, sizeof(resource));
    ipp_t *supported = cupsDoRequest(http, request, resource);
    // Statuses up to this one are IPP's successful ones, so a reply with some attributes ignored
    // is still good enough to look up syntaxes in.
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        fprintf(stderr, "%s: Unable to get information for printer: %s\n", baseName,
                cupsLastErrorString());
        ippDelete(supported);
        httpClose(http);
        return 1;
    }
    // cupsDoRequest has freed the first request, so the second is built anew, with its own printer
    // and user attributes.
    request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    addPrinterURI(request, uri, name, resource, sizeof(resource));
    const int added = addPrinterOptions(request, numOptions, options, supported);
    ippDelete(supported);
    if (!added) {
        fprintf(stderr, "%s: Nothing to change: give the settings with -o NAME=VALUE.\n", baseName);
        // This request was never sent, so it has to be freed by hand.
        ippDelete(request);
        httpClose(http);
        return 1;
    }
    ippDelete(cupsDoRequest(http, request, resource));
    httpClose(http);
    // Stricter than the check after the first request: a reply that some settings were ignored or
    // substituted counts as a failure too.
    if (cupsLastError() != IPP_STATUS_OK) {
        fprintf(stderr, "%s: Unable to modify printer: %s\n", baseName, cupsLastErrorString());
        return 1;
    }
    return 0;
}

int shutdownServer(const char *baseName, std::chrono::seconds wait)
{
    http_t *http = _papplMainloopConnect(baseName, false);
    if (!http) {
        fprintf(stderr, "%s: Server is not running.\n", baseName);
        return 1;
    }
    ipp_t *request = ippNewRequest(IPP_OP_SHUTDOWN_ALL_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    if (cupsLastError() != IPP_STATUS_OK) {
        fprintf(stderr, "%s: Unable to shutdown server: %s\n", baseName, cupsLastErrorString());
        httpClose(http);
        return 1;
    }
    // Asked on the connection that is already open, after the shutdown was accepted, so the number
    // is of jobs the server still has to see through.
    const int jobs = activeJobs(http);
    httpClose(http);
    if (jobs > 0)
        printf("Stopping: waiting for %d job(s) to end (held and queued ones too); the server "
               "stops at the latest 60 seconds after the request.\n",
               jobs);
    // Output to a pipe or file is buffered, and the message would otherwise show up only after the
    // wait.
    fflush(stdout);
    // The steady clock is not moved by changes to the system time. With a wait of zero the loop is
    // never entered and the command reports that the server is still stopping.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!serverAnswers(baseName))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    fprintf(stderr, "%s: The server is still stopping after %lld seconds.\n", baseName,
            static_cast<long long>(wait.count()));
    return 1;
}

} // namespace fcapp
