// settable.cpp - Set-Printer-Attributes: each printer attribute checked,
// then all of them applied through PAPPL's public setters, or none.
#include "settable.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "driver.h"
#include "state.h"

namespace fcapp {

namespace {

// One row of a keyword table: the IPP keyword and the PAPPL or IPP constant it stands for. The
// same row type serves two kinds of value. The PAPPL constants are bits that can be tested against
// a mask, while orientation and quality are plain IPP enum numbers that must be compared for
// equality.
struct KeywordBit {
    const char *name;
    unsigned bit;
};

// Rows are looked up one by one, so their order has no effect on matching. It does decide the
// order in which the keywords appear in the messages sent to the client.
constexpr KeywordBit kColorModes[] = {
    {"auto", PAPPL_COLOR_MODE_AUTO},
    {"auto-monochrome", PAPPL_COLOR_MODE_AUTO_MONOCHROME},
    {"bi-level", PAPPL_COLOR_MODE_BI_LEVEL},
    {"color", PAPPL_COLOR_MODE_COLOR},
    {"monochrome", PAPPL_COLOR_MODE_MONOCHROME},
    {"process-monochrome", PAPPL_COLOR_MODE_PROCESS_MONOCHROME},
};
constexpr KeywordBit kContents[] = {
    {"auto", PAPPL_CONTENT_AUTO},
    {"graphic", PAPPL_CONTENT_GRAPHIC},
    {"photo", PAPPL_CONTENT_PHOTO},
    {"text", PAPPL_CONTENT_TEXT},
    {"text-and-graphic", PAPPL_CONTENT_TEXT_AND_GRAPHIC},
};
constexpr KeywordBit kScalings[] = {
    {"auto", PAPPL_SCALING_AUTO}, {"auto-fit", PAPPL_SCALING_AUTO_FIT},
    {"fill", PAPPL_SCALING_FILL}, {"fit", PAPPL_SCALING_FIT},
    {"none", PAPPL_SCALING_NONE},
};
constexpr KeywordBit kSides[] = {
    {"one-sided", PAPPL_SIDES_ONE_SIDED},
    {"two-sided-long-edge", PAPPL_SIDES_TWO_SIDED_LONG_EDGE},
    {"two-sided-short-edge", PAPPL_SIDES_TWO_SIDED_SHORT_EDGE},
};
constexpr KeywordBit kIdentifyActions[] = {
    {"display", PAPPL_IDENTIFY_ACTIONS_DISPLAY},
    {"flash", PAPPL_IDENTIFY_ACTIONS_FLASH},
    {"sound", PAPPL_IDENTIFY_ACTIONS_SOUND},
    {"speak", PAPPL_IDENTIFY_ACTIONS_SPEAK},
};
// These are enum numbers, not bits, so this table goes with isKnownValue and with namesIn under
// its default mask. Picking rows with a narrower mask would give meaningless results.
constexpr KeywordBit kOrientations[] = {
    {"portrait", IPP_ORIENT_PORTRAIT},
    {"landscape", IPP_ORIENT_LANDSCAPE},
    {"reverse-landscape", IPP_ORIENT_REVERSE_LANDSCAPE},
    {"reverse-portrait", IPP_ORIENT_REVERSE_PORTRAIT},
    {"none", IPP_ORIENT_NONE},
};
constexpr KeywordBit kQualities[] = {
    {"draft", IPP_QUALITY_DRAFT},
    {"normal", IPP_QUALITY_NORMAL},
    {"high", IPP_QUALITY_HIGH},
};

// Returns 0 for a null or unknown name. Callers rely on that: they test the result with & against
// the supported mask, so an unknown keyword fails the same test as a known but unsupported one.
unsigned bitNamed(std::span<const KeywordBit> table, const char *name)
{
    for (const KeywordBit &k : table)
        if (name && !strcmp(name, k.name))
            return k.bit;
    return 0;
}

// Compares whole values, not bits, so two flags or'ed together are not a known value even when
// each is in the table.
bool isKnownValue(std::span<const KeywordBit> table, unsigned value)
{
    for (const KeywordBit &k : table)
        if (k.bit == value)
            return true;
    return false;
}

// "a, b, c": the names in table whose bits are in mask.
std::string namesIn(std::span<const KeywordBit> table, unsigned mask = ~0u)
{
    std::string out;
    for (const KeywordBit &k : table)
        if (k.bit & mask)
            out += (out.empty() ? "" : ", ") + std::string(k.name);
    return out;
}

std::string namesIn(const char *const *names, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? ", " : "") + std::string(names[i]);
    return out;
}

// Tolerates a null name and null entries in the list, so callers can pass the result of
// ippGetString straight in; null simply counts as not found.
bool contains(const char *const *names, int count, const char *name)
{
    for (int i = 0; i < count; ++i)
        if (name && names[i] && !strcmp(names[i], name))
            return true;
    return false;
}

// Formats the attribute's values as text, for messages and also as the option value stored for
// vendor defaults. The buffer keeps at most 255 bytes, so a long list of supported values is cut
// short in a message.
std::string valueOf(ipp_attribute_t *attr)
{
    char buffer[256];
    ippAttributeString(attr, buffer, sizeof(buffer));
    return buffer;
}

bool isOneOf(ipp_attribute_t *attr, std::initializer_list<ipp_tag_t> tags)
{
    const ipp_tag_t tag = ippGetValueTag(attr);
    for (ipp_tag_t t : tags)
        if (tag == t)
            return true;
    return false;
}

// Text and names each come in a plain form and a form with a language tag, and a client may send
// either. The isText and isName helpers accept both, and ippGetString reads the string from both.
bool isText(ipp_attribute_t *attr)
{
    return isOneOf(attr, {IPP_TAG_TEXT, IPP_TAG_TEXTLANG});
}

bool isName(ipp_attribute_t *attr)
{
    return isOneOf(attr, {IPP_TAG_NAME, IPP_TAG_NAMELANG});
}

// What one request may change, gathered while its attributes are checked.
struct Changes {
    pappl_pr_driver_data_t data; // the proposed driver data
    // Set when some field of data, or a vendor option, has to go through
    // papplPrinterSetDriverDefaults. A check that writes a default into data must set this too, or
    // applyChanges will not pass the value on.
    bool defaults = false;
    bool mediaDefault = false; // the request names the default media
    // Set when media_ready in data was changed. It is kept apart from defaults because loaded
    // media go through a setter of their own, which must run first.
    bool ready = false;
    // Option name without the "-default" suffix, and its value as text. If a request repeats an
    // option, both pairs are kept here and cupsAddOption lets the later one replace the earlier.
    std::vector<std::pair<std::string, std::string>> vendor;
    // An empty optional means the request did not name the attribute, so it stays as it is. An
    // optional holding an empty string means the client wants it blank, which applyChanges turns
    // into a null pointer.
    std::optional<std::string> location, organization, orgUnit, dnssdName;
    std::optional<std::optional<std::string>> geo; // set, or cleared
    std::optional<pappl_contact_t> contact;
};

// What the checks compare against. The driver data here stays as it was when the request arrived,
// while the proposals pile up in Changes, so what counts as supported never depends on an earlier
// attribute of the same request.
struct Request {
    pappl_printer_t *printer;
    pappl_pr_driver_data_t current;
    ipp_t *driverAttrs; // the printer's capability attributes (a copy)
};

using Check = std::string (*)(ipp_attribute_t *, const Request &, Changes &);

// Builds the usual refusal text, for example "sides-default 'x': expected one of one-sided". The
// attribute must have a name; setPrinterAttributes skips those without one before any check runs.
std::string expected(ipp_attribute_t *attr, const std::string &what)
{
    return std::string(ippGetName(attr)) + " '" + valueOf(attr) + "': expected " + what;
}

// Returns an empty string when the name is supported and the reason for refusal otherwise. The
// other check functions follow the same convention, so an empty result must never be returned for
// a refused value.
std::string checkMediaName(const char *name, const Request &r)
{
    if (contains(r.current.media, r.current.num_media, name))
        return "";
    return std::string("media '") + (name ? name : "") +
           "' is not supported (supported: " + namesIn(r.current.media, r.current.num_media) + ")";
}

// Changes just the size fields of m; source, type and margins stay as they were. For
// "iso_a4_210x297mm" the width becomes 21000 and the length 29700, in hundredths of millimetres.
void setMediaSize(pappl_media_col_t &m, const char *name)
{
    snprintf(m.size_name, sizeof(m.size_name), "%s", name);
    if (const pwg_media_t *pwg = pwgMediaForPWG(name)) {
        m.size_width = pwg->width;
        m.size_length = pwg->length;
    }
}

// The supported media whose size is x by y hundredths of millimetres.
const char *mediaOfSize(const Request &r, int x, int y)
{
    // Both dimensions must match exactly and in this order, so 29700 by 21000 does not find A4
    // portrait. If two supported names have the same size, the first in the driver's list wins.
    // The pointer returned belongs to r.current, not to the PWG lookup, so it lives as long as the
    // request data.
    for (int i = 0; i < r.current.num_media; ++i) {
        const pwg_media_t *pwg = pwgMediaForPWG(r.current.media[i]);
        if (pwg && pwg->width == x && pwg->length == y)
            return r.current.media[i];
    }
    return nullptr;
}

// A margin is not freely adjustable: it must equal the printer's own margin, or be 0 on a
// borderless printer. With a printer margin of 423, the value 423 passes, 0 passes only with
// borderless, and 200 is refused. The out value is written only on success.
std::string checkMargin(ipp_attribute_t *member, int printerMargin, bool borderless, int &out)
{
    if (ippGetValueTag(member) != IPP_TAG_INTEGER || ippGetCount(member) != 1)
        return std::string(ippGetName(member)) + ": expected one integer";
    const int v = ippGetInteger(member, 0);
    if (v != printerMargin && !(borderless && v == 0))
        return std::string(ippGetName(member)) + " " + std::to_string(v) +
               ": the printer's margin is " + std::to_string(printerMargin);
    out = v;
    return "";
}

// Used for media-source and media-type, whose allowed names come from the driver's lists. The
// accepted keyword is copied into the fixed-size field of the media record, with outSize bounding
// the copy.
std::string checkKeywordMember(ipp_attribute_t *member, const char *const *names, int count,
                               char *out, size_t outSize)
{
    const char *value = ippGetString(member, 0, nullptr);
    if (ippGetCount(member) != 1 || !isOneOf(member, {IPP_TAG_KEYWORD, IPP_TAG_NAME}))
        return std::string(ippGetName(member)) + ": expected one keyword";
    if (!contains(names, count, value))
        return std::string(ippGetName(member)) + " '" + value +
               "' is not supported (supported: " + namesIn(names, count) + ")";
    snprintf(out, outSize, "%s", value);
    return "";
}

std::string checkMediaSize(ipp_attribute_t *member, const Request &r, pappl_media_col_t &m)
{
    // A member of the wrong type or count leaves size null. ippFindAttribute then finds nothing in
    // it, so all malformed forms end in the one error message below. Dimensions given as ranges
    // are refused too, because the lookup asks for integers.
    ipp_t *size = ippGetCount(member) == 1 && ippGetValueTag(member) == IPP_TAG_BEGIN_COLLECTION
                      ? ippGetCollection(member, 0)
                      : nullptr;
    ipp_attribute_t *x = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
    ipp_attribute_t *y = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
    if (!x || !y)
        return "media-size: expected a collection with x-dimension and y-dimension";
    const char *name = mediaOfSize(r, ippGetInteger(x, 0), ippGetInteger(y, 0));
    if (!name)
        return "media-size " + std::to_string(ippGetInteger(x, 0)) + "x" +
               std::to_string(ippGetInteger(y, 0)) + " is not a supported size (supported: " +
               namesIn(r.current.media, r.current.num_media) + ")";
    // The size is stored under the supported media's name, so a client that sends only dimensions
    // ends up with the same record as one that sends the name.
    setMediaSize(m, name);
    return "";
}

// One media-col value onto m (which starts as the value it replaces).
// Members the printer does not list in media-col-supported are refused.
std::string importMediaCol(ipp_t *col, const Request &r, pappl_media_col_t &m)
{
    ipp_attribute_t *supported =
        ippFindAttribute(r.driverAttrs, "media-col-supported", IPP_TAG_ZERO);
    // A collection may hold both media-size-name and media-size, in either order, and the name
    // wins. If the name comes first, this flag keeps the size from replacing it; if the size comes
    // first, the name simply overwrites it.
    bool haveName = false;
    for (ipp_attribute_t *member = ippFirstAttribute(col); member; member = ippNextAttribute(col)) {
        const char *name = ippGetName(member);
        if (!name)
            continue;
        // This test comes before the member is looked at, so a member the code below could handle
        // is still refused when the driver does not list it.
        if (!ippContainsString(supported, name))
            return std::string("media-col member ") + name + " is not supported";
        std::string why;
        if (!strcmp(name, "media-size-name")) {
            const char *size = ippGetString(member, 0, nullptr);
            if (ippGetCount(member) != 1 || !isOneOf(member, {IPP_TAG_KEYWORD, IPP_TAG_NAME}))
                why = "media-size-name: expected one keyword";
            else if ((why = checkMediaName(size, r)).empty()) {
                setMediaSize(m, size);
                haveName = true;
            }
        } else if (!strcmp(name, "media-size")) {
            // The size is tried on a copy so that it is validated even when a name has already
            // been taken. An unsupported media-size is therefore refused in any case, not silently
            // ignored.
            pappl_media_col_t sized = m;
            why = checkMediaSize(member, r, sized);
            if (why.empty() && !haveName)
                m = sized;
        } else if (!strcmp(name, "media-source")) {
            why = checkKeywordMember(member, r.current.source, r.current.num_source, m.source,
                                     sizeof(m.source));
        } else if (!strcmp(name, "media-type")) {
            why = checkKeywordMember(member, r.current.type, r.current.num_type, m.type,
                                     sizeof(m.type));
        } else if (!strcmp(name, "media-left-margin")) {
            // Left and right share the driver's left_right margin, top and bottom share
            // bottom_top. Each side is checked on its own, so a borderless printer accepts 0 on
            // one side and the normal margin on another.
            why = checkMargin(member, r.current.left_right, r.current.borderless, m.left_margin);
        } else if (!strcmp(name, "media-right-margin")) {
            why = checkMargin(member, r.current.left_right, r.current.borderless, m.right_margin);
        } else if (!strcmp(name, "media-top-margin")) {
            why = checkMargin(member, r.current.bottom_top, r.current.borderless, m.top_margin);
        } else if (!strcmp(name, "media-bottom-margin")) {
            why = checkMargin(member, r.current.bottom_top, r.current.borderless, m.bottom_margin);
        } else {
            // Reached by a member that media-col-supported lists but that has no field handled
            // above. Refusing it is better than reporting success for a setting that was dropped.
            why = std::string("media-col member ") + name + " cannot be set";
        }
        // Stops at the first bad member. By then m may hold some of the earlier members, which is
        // why the callers pass a scratch copy and keep it only on success.
        if (!why.empty())
            return why;
    }
    return "";
}

std::string checkMediaDefault(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    if (ippGetCount(attr) != 1 || !isOneOf(attr, {IPP_TAG_KEYWORD, IPP_TAG_NAME}))
        return expected(attr, "one keyword");
    const char *name = ippGetString(attr, 0, nullptr);
    if (std::string why = checkMediaName(name, r); !why.empty())
        return std::string(ippGetName(attr)) + ": " + why;
    setMediaSize(c.data.media_default, name);
    // Besides asking for the defaults to be written, this marks the default media as named by the
    // client, so applyChanges does not replace it with the one PAPPL derives from the loaded
    // media.
    c.defaults = c.mediaDefault = true;
    return "";
}

std::string checkMediaColDefault(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION)
        return expected(attr, "one collection");
    // Starts from the proposed default, not from the printer's current one. Members the collection
    // leaves out keep their values, including a size set by a media-default earlier in the same
    // request.
    pappl_media_col_t m = c.data.media_default;
    if (std::string why = importMediaCol(ippGetCollection(attr, 0), r, m); !why.empty())
        return std::string(ippGetName(attr)) + ": " + why;
    c.data.media_default = m;
    c.defaults = c.mediaDefault = true;
    return "";
}

std::string checkMediaReady(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    const int count = int(ippGetCount(attr));
    // The upper limit also protects the loop below, which uses i as an index into both media_ready
    // and the driver's source list.
    if (count < 1 || count > r.current.num_source ||
        !isOneOf(attr, {IPP_TAG_KEYWORD, IPP_TAG_NAME}))
        return expected(attr, "1 to " + std::to_string(r.current.num_source) +
                                  " keywords, one for each source");
    for (int i = 0; i < count; ++i) {
        const char *name = ippGetString(attr, int(i), nullptr);
        if (std::string why = checkMediaName(name, r); !why.empty())
            return std::string(ippGetName(attr)) + ": " + why;
        // Value i describes source i. With sources "main" and "manual" and one value, only the
        // entry for "main" changes and "manual" keeps its loaded media. Type and margins of the
        // changed entry are kept as well.
        setMediaSize(c.data.media_ready[i], name);
        snprintf(c.data.media_ready[i].source, sizeof(c.data.media_ready[i].source), "%s",
                 r.current.source[i]);
    }
    c.ready = true;
    return "";
}

std::string checkMediaColReady(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    const int count = int(ippGetCount(attr));
    if (count < 1 || count > r.current.num_source ||
        ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION)
        return expected(attr, "1 to " + std::to_string(r.current.num_source) + " collections");
    for (int i = 0; i < count; ++i) {
        // Value i is laid over what source i holds now, so a collection with just media-type
        // changes the type and keeps the size. As with the default, the entry is replaced only
        // when the whole collection passes.
        pappl_media_col_t m = c.data.media_ready[i];
        if (std::string why = importMediaCol(ippGetCollection(attr, int(i)), r, m); !why.empty())
            return std::string(ippGetName(attr)) + ": " + why;
        c.data.media_ready[i] = m;
    }
    c.ready = true;
    return "";
}

// Takes a single enum that equals one of the table's values, such as 4 for "normal" quality. A
// negative number becomes a large unsigned one in the comparison and matches no row. The caller's
// out is untouched on refusal.
std::string checkEnum(ipp_attribute_t *attr, std::span<const KeywordBit> table, int &out)
{
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_ENUM)
        return expected(attr, "one enum (" + namesIn(table) + ")");
    const int v = ippGetInteger(attr, 0);
    if (!isKnownValue(table, unsigned(v)))
        return expected(attr, "one of " + namesIn(table));
    out = v;
    return "";
}

std::string checkOrientation(ipp_attribute_t *attr, const Request &, Changes &c)
{
    int v = 0;
    std::string why = checkEnum(attr, kOrientations, v);
    if (why.empty()) {
        c.data.orient_default = ipp_orient_t(v);
        c.defaults = true;
    }
    return why;
}

std::string checkQuality(ipp_attribute_t *attr, const Request &, Changes &c)
{
    int v = 0;
    std::string why = checkEnum(attr, kQualities, v);
    if (why.empty()) {
        c.data.quality_default = ipp_quality_t(v);
        c.defaults = true;
    }
    return why;
}

// One keyword of table whose bit is in supported.
std::string checkKeyword(ipp_attribute_t *attr, std::span<const KeywordBit> table,
                         unsigned supported, unsigned &out)
{
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_KEYWORD)
        return expected(attr, "one keyword (" + namesIn(table, supported) + ")");
    const unsigned bit = bitNamed(table, ippGetString(attr, 0, nullptr));
    // One test covers two refusals: an unknown keyword gives bit 0, and a known keyword the
    // printer lacks gives a bit outside supported. The message lists just the keywords this
    // printer accepts.
    if (!(bit & supported))
        return expected(attr, "one of " + namesIn(table, supported));
    out = bit;
    return "";
}

std::string checkColorMode(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    unsigned v = 0;
    std::string why = checkKeyword(attr, kColorModes, r.current.color_supported, v);
    if (why.empty()) {
        c.data.color_default = pappl_color_mode_t(v);
        c.defaults = true;
    }
    return why;
}

std::string checkContent(ipp_attribute_t *attr, const Request &, Changes &c)
{
    unsigned v = 0;
    // All bits are set in the mask, so every keyword in the table is accepted; content
    // optimization and scaling are not limited by a mask from the driver data, unlike colour mode
    // and sides.
    std::string why = checkKeyword(attr, kContents, ~0u, v);
    if (why.empty()) {
        c.data.content_default = pappl_content_t(v);
        c.defaults = true;
    }
    return why;
}

std::string checkScaling(ipp_attribute_t *attr, const Request &, Changes &c)
{
    unsigned v = 0;
    std::string why = checkKeyword(attr, kScalings, ~0u, v);
    if (why.empty()) {
        c.data.scaling_default = pappl_scaling_t(v);
        c.defaults = true;
    }
    return why;
}

std::string checkSides(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    unsigned v = 0;
    std::string why = checkKeyword(attr, kSides, r.current.sides_supported, v);
    if (why.empty()) {
        c.data.sides_default = pappl_sides_t(v);
        c.defaults = true;
    }
    return why;
}

std::string checkIdentifyActions(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    const unsigned supported = r.current.identify_supported;
    // Built before the first test because both refusals use it.
    const std::string what = "one or more of " + namesIn(kIdentifyActions, supported);
    if (ippGetCount(attr) < 1 || ippGetValueTag(attr) != IPP_TAG_KEYWORD)
        return expected(attr, what);
    unsigned actions = 0;
    for (int i = 0; i < ippGetCount(attr); ++i) {
        const unsigned bit = bitNamed(kIdentifyActions, ippGetString(attr, i, nullptr));
        // Each value must be supported by itself, so one bad action refuses the whole attribute.
        // If identify_supported is 0, every action fails here, even though the attribute is in the
        // table of settable ones.
        if (!(bit & supported))
            return expected(attr, what);
        // The actions are collected as a mask, so "flash" and "sound" together set both bits and a
        // repeated action changes nothing.
        actions |= bit;
    }
    c.data.identify_default = pappl_identify_actions_t(actions);
    c.defaults = true;
    return "";
}

std::string checkResolution(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    std::string list;
    for (int i = 0; i < r.current.num_resolution; ++i)
        list += (i ? ", " : "") + std::to_string(r.current.x_resolution[i]) + "x" +
                std::to_string(r.current.y_resolution[i]) + "dpi";
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_RESOLUTION)
        return expected(attr, "one resolution (" + list + ")");
    int y = 0;
    ipp_res_t units;
    const int x = ippGetResolution(attr, 0, &y, &units);
    // The x and y values are compared as a pair. A driver offering 300x300 and 600x600 does not
    // thereby accept 300x600. A resolution in dots per centimetre is refused even if it would
    // convert to a supported one.
    for (int i = 0; i < r.current.num_resolution; ++i)
        if (units == IPP_RES_PER_INCH && x == r.current.x_resolution[i] &&
            y == r.current.y_resolution[i]) {
            c.data.x_default = x;
            c.data.y_default = y;
            c.defaults = true;
            return "";
        }
    return expected(attr, "one of " + list);
}

// The name flag picks which value types are accepted, and the limit counts bytes, not characters:
// an accented letter in UTF-8 takes two or more. An empty string passes here and is stored, so a
// caller that cannot accept one must check for it afterwards.
std::string checkString(ipp_attribute_t *attr, bool name, size_t maxBytes,
                        std::optional<std::string> &out)
{
    if (ippGetCount(attr) != 1 || !(name ? isName(attr) : isText(attr)))
        return expected(attr, std::string("one ") + (name ? "name" : "text") + " value");
    const char *value = ippGetString(attr, 0, nullptr);
    if (!value || strlen(value) > maxBytes)
        return std::string(ippGetName(attr)) + ": at most " + std::to_string(maxBytes) + " bytes";
    out = value;
    return "";
}

std::string checkLocation(ipp_attribute_t *attr, const Request &, Changes &c)
{
    return checkString(attr, false, 127, c.location);
}

std::string checkOrganization(ipp_attribute_t *attr, const Request &, Changes &c)
{
    return checkString(attr, false, 255, c.organization);
}

std::string checkOrgUnit(ipp_attribute_t *attr, const Request &, Changes &c)
{
    return checkString(attr, false, 255, c.orgUnit);
}

std::string checkDNSSDName(ipp_attribute_t *attr, const Request &, Changes &c)
{
    // A DNS-SD instance name is a single DNS label, hence the limit of 63 bytes. Unlike location
    // and organization it cannot be blanked, so an empty name is refused; applyChanges relies on
    // this and passes the string without a null fallback.
    std::string why = checkString(attr, true, 63, c.dnssdName);
    if (why.empty() && c.dnssdName->empty())
        why = expected(attr, "a name of 1 to 63 bytes");
    return why;
}

// "geo:LATITUDE,LONGITUDE[,ALTITUDE][;PARAMETERS]" within the globe.
bool isGeoURI(const char *uri)
{
    if (!uri || strncmp(uri, "geo:", 4))
        return false;
    char *end = nullptr;
    // strtod sets errno when a number is out of range but does not clear it on success, so it must
    // be zeroed before the two coordinates are read.
    errno = 0;
    const double lat = strtod(uri + 4, &end);
    // Each number must consume at least one character and stop at the right separator. In
    // "geo:48.85,2.35,35;u=10" the latitude stops at the first comma, the longitude at the second
    // and the altitude at the semicolon, so it is accepted. "geo:,2.35" fails here.
    if (end == uri + 4 || *end != ',')
        return false;
    const char *lonStart = end + 1;
    const double lon = strtod(lonStart, &end);
    // strtod also reads words such as "inf" and "nan", so finiteness is tested explicitly.
    if (end == lonStart || errno || !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    // The altitude must be a number but its value is not limited. What follows a semicolon is not
    // examined at all.
    if (*end == ',') {
        const char *altStart = end + 1;
        strtod(altStart, &end);
        if (end == altStart)
            return false;
    }
    return (*end == '\0' || *end == ';') && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

std::string checkGeoLocation(ipp_attribute_t *attr, const Request &, Changes &c)
{
    if (ippGetCount(attr) == 1 && ippGetValueTag(attr) == IPP_TAG_UNKNOWN) {
        // Sets the outer optional and leaves the inner one empty, which applyChanges takes as an
        // order to clear the location. Assigning std::nullopt instead would mean that the request
        // never mentioned it.
        c.geo = std::optional<std::string>();
        return "";
    }
    const char *value = ippGetString(attr, 0, nullptr);
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_URI || !isGeoURI(value))
        return expected(attr, "one 'geo:LATITUDE,LONGITUDE' URI or unknown");
    c.geo = std::optional<std::string>(value);
    return "";
}

void copyField(char *dest, size_t size, const std::string &value)
{
    snprintf(dest, size, "%s", value.c_str());
}

// FN, EMAIL and TEL lines of a vCard fill what contact-name and
// contact-uri left empty.
void importVCard(const char *vcard, pappl_contact_t &contact)
{
    std::string text = vcard ? vcard : "";
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines may end in CR, LF or both. With CR LF an empty line appears between the two
        // characters; it has no colon and is skipped.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The key ends at the first semicolon or colon, so parameters are dropped:
        // "TEL;TYPE=work:555" gives the key "TEL" and the value "555". Keys are compared without
        // regard to case.
        const std::string key = line.substr(0, line.find_first_of(";:"));
        const std::string value = line.substr(colon + 1);
        // A field that already has text is left alone, so the first of several FN, EMAIL or TEL
        // lines is the one that counts.
        if (!strcasecmp(key.c_str(), "FN") && !contact.name[0])
            copyField(contact.name, sizeof(contact.name), value);
        else if (!strcasecmp(key.c_str(), "EMAIL") && !contact.email[0])
            copyField(contact.email, sizeof(contact.email), value);
        else if (!strcasecmp(key.c_str(), "TEL") && !contact.telephone[0])
            copyField(contact.telephone, sizeof(contact.telephone), value);
    }
}

std::string checkContact(ipp_attribute_t *attr, const Request &, Changes &c)
{
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_BEGIN_COLLECTION)
        return expected(attr, "one collection");
    ipp_t *col = ippGetCollection(attr, 0);
    pappl_contact_t contact;
    // The contact starts empty instead of from the present one, so the collection replaces the
    // contact as a whole and fields it does not mention become blank.
    memset(&contact, 0, sizeof(contact));
    for (ipp_attribute_t *m = ippFirstAttribute(col); m; m = ippNextAttribute(col)) {
        const char *name = ippGetName(m);
        const char *value = ippGetString(m, 0, nullptr);
        if (!name)
            continue;
        if (!strcmp(name, "contact-name") && isName(m)) {
            // Written without looking at what is there, whereas importVCard fills empty fields
            // only. A non-empty contact-name therefore wins over the vCard's FN whichever of them
            // comes first; contact-uri does the same for its field.
            copyField(contact.name, sizeof(contact.name), value ? value : "");
        } else if (!strcmp(name, "contact-uri") && ippGetValueTag(m) == IPP_TAG_URI && value) {
            if (!strncmp(value, "mailto:", 7))
                copyField(contact.email, sizeof(contact.email), value + 7);
            else if (!strncmp(value, "tel:", 4))
                copyField(contact.telephone, sizeof(contact.telephone), value + 4);
            else
                return "printer-contact-col: contact-uri must be a mailto: or tel: URI";
        } else if (!strcmp(name, "contact-vcard") && isText(m)) {
            for (int i = 0; i < ippGetCount(m); ++i)
                importVCard(ippGetString(m, i, nullptr), contact);
        } else {
            // Also reached by a known member whose value has the wrong type, since the type is
            // part of each condition above.
            return std::string("printer-contact-col: member ") + name + " is not supported";
        }
    }
    c.contact = contact;
    return "";
}

// NAME-default of one of the driver's vendor options, checked against its
// NAME-supported.
std::string checkVendorValue(const char *option, ipp_attribute_t *supported, ipp_attribute_t *attr,
                             std::string &value)
{
    const std::string name = std::string(option) + "-default";
    if (ippGetCount(attr) != 1)
        return name + ": expected one value";
    // The driver's NAME-supported attribute decides what type the value must have. An integer
    // option may list single numbers or ranges, and ippContainsInteger handles both. If the driver
    // gave no such attribute, the tag is IPP_TAG_ZERO and the default case refuses the option.
    switch (ippGetValueTag(supported)) {
    case IPP_TAG_KEYWORD:
        if (ippGetValueTag(attr) != IPP_TAG_KEYWORD ||
            !ippContainsString(supported, ippGetString(attr, 0, nullptr)))
            return expected(attr, "one of " + valueOf(supported));
        break;
    case IPP_TAG_INTEGER:
    case IPP_TAG_RANGE:
        if (ippGetValueTag(attr) != IPP_TAG_INTEGER ||
            !ippContainsInteger(supported, ippGetInteger(attr, 0)))
            return expected(attr, "an integer in " + valueOf(supported));
        break;
    case IPP_TAG_BOOLEAN:
        if (ippGetValueTag(attr) != IPP_TAG_BOOLEAN)
            return expected(attr, "a boolean");
        break;
    default: return name + " cannot be set";
    }
    // Kept as text because applyChanges hands vendor defaults over as CUPS options, which are
    // strings.
    value = valueOf(attr);
    return "";
}

// One row for each standard attribute that can be set. A new one needs a row here and a check that
// records its result in Changes; if it is not part of the driver data, applyChanges must apply it
// as well.
struct Settable {
    const char *name;
    Check check;
    // Affects just what settablePrinterAttributes reports. An unlisted attribute is still looked
    // up and checked when a client sends it.
    bool listed = true; // in printer-settable-attributes-supported
};

constexpr Settable kSettable[] = {
    {"identify-actions-default", checkIdentifyActions, false}, // listed when supported
    {"media-col-default", checkMediaColDefault},
    {"media-col-ready", checkMediaColReady},
    {"media-default", checkMediaDefault},
    {"media-ready", checkMediaReady},
    {"orientation-requested-default", checkOrientation},
    {"print-color-mode-default", checkColorMode},
    {"print-content-optimize-default", checkContent},
    {"print-quality-default", checkQuality},
    {"print-scaling-default", checkScaling},
    {"printer-contact-col", checkContact},
    {"printer-dns-sd-name", checkDNSSDName},
    {"printer-geo-location", checkGeoLocation},
    {"printer-location", checkLocation},
    {"printer-organization", checkOrganization},
    {"printer-organizational-unit", checkOrgUnit},
    {"printer-resolution-default", checkResolution},
    {"sides-default", checkSides},
};

// Create-Printer's own attributes, which are not settings.
bool isCreateAttribute(const char *name)
{
    // These may accompany the settings in a Create-Printer request and are skipped there. In
    // Set-Printer-Attributes they are not skipped, so they fall through to "is not settable".
    static const char *const names[] = {"printer-device-id", "printer-name", "smi55357-device-uri",
                                        "smi55357-driver"};
    for (const char *n : names)
        if (!strcmp(name, n))
            return true;
    return false;
}

std::string checkAttribute(ipp_attribute_t *attr, const Request &r, Changes &c)
{
    const char *name = ippGetName(attr);
    if (ippGetGroupTag(attr) != IPP_TAG_PRINTER)
        return std::string(name) + " is not a printer attribute";
    // The fixed table is searched before the driver's vendor options, so a vendor option whose
    // "-default" name equals a row of the table is handled by that row's check.
    for (const Settable &s : kSettable)
        if (!strcmp(name, s.name))
            return s.check(attr, r, c);
    for (int i = 0; i < r.current.num_vendor; ++i) {
        const char *option = r.current.vendor[i];
        if (name != std::string(option) + "-default")
            continue;
        // Points into r.driverAttrs, which therefore has to stay alive until all attributes are
        // checked.
        ipp_attribute_t *supported = ippFindAttribute(
            r.driverAttrs, (std::string(option) + "-supported").c_str(), IPP_TAG_ZERO);
        std::string value;
        std::string why = checkVendorValue(option, supported, attr, value);
        if (why.empty()) {
            c.vendor.emplace_back(option, value);
            c.defaults = true;
        }
        return why;
    }
    return std::string(name) + " is not settable";
}

// The loaded media first: PAPPL makes what is loaded in the default's
// source the default media, and a default the request names wins over that.
bool applyChanges(pappl_printer_t *printer, const Request &r, Changes &c)
{
    // The full array is passed, one entry for each source. Entries the request did not touch still
    // hold the values copied from the printer at the start, so they are written back unchanged.
    if (c.ready && !papplPrinterSetReadyMedia(printer, r.current.num_source, c.data.media_ready))
        return false;
    if (c.defaults) {
        // c.data was copied before the loaded media changed, so its default media may be out of
        // date by now. Without reading it again, the call below would put the old default back
        // over the one PAPPL has just chosen.
        if (c.ready && !c.mediaDefault) {
            pappl_pr_driver_data_t now;
            papplPrinterGetDriverData(printer, &now);
            c.data.media_default = now.media_default;
        }
        cups_option_t *options = nullptr;
        int count = 0;
        for (const auto &[name, value] : c.vendor)
            count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
        const bool ok = papplPrinterSetDriverDefaults(printer, &c.data, count, options);
        cupsFreeOptions(count, options);
        if (!ok)
            return false;
    }
    if (c.contact)
        papplPrinterSetContact(printer, &*c.contact);
    // The outer optional says whether to act, the inner one whether there is a URI; a null pointer
    // removes the location.
    if (c.geo)
        papplPrinterSetGeoLocation(printer, *c.geo ? (*c.geo)->c_str() : nullptr);
    if (c.location)
        papplPrinterSetLocation(printer, c.location->empty() ? nullptr : c.location->c_str());
    if (c.organization)
        papplPrinterSetOrganization(printer,
                                    c.organization->empty() ? nullptr : c.organization->c_str());
    if (c.orgUnit)
        papplPrinterSetOrganizationalUnit(printer,
                                          c.orgUnit->empty() ? nullptr : c.orgUnit->c_str());
    if (c.dnssdName)
        papplPrinterSetDNSSDName(printer, c.dnssdName->c_str());
    return true;
}

void refuse(pappl_client_t *client, const std::vector<ipp_attribute_t *> &bad,
            const std::string &reasons)
{
    for (ipp_attribute_t *attr : bad)
        papplClientRespondIPPUnsupported(client, attr);
    // The reasons contain text sent by the client, so they go through "%s"; used as the format
    // string, a percent sign in them would be interpreted.
    papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s", reasons.c_str());
}

} // namespace

std::vector<std::string> settablePrinterAttributes(const pappl_pr_driver_data_t &data)
{
    std::vector<std::string> names;
    // identify-actions-default is recognised by its check function and reported only if the
    // printer supports at least one action. Reordering the table is therefore harmless, but giving
    // that row another check function would drop it from the list.
    for (const Settable &s : kSettable)
        if (s.listed || (s.check == checkIdentifyActions && data.identify_supported))
            names.emplace_back(s.name);
    for (int i = 0; i < data.num_vendor; ++i)
        names.push_back(std::string(data.vendor[i]) + "-default");
    return names;
}

// Checks every attribute first and calls applyChanges only if none was refused, so a bad value
// stops the request before any setter runs. Returns true when the changes were applied; no
// response is written in that case. On failure the response has already been given here.
bool setPrinterAttributes(pappl_client_t *client, pappl_printer_t *printer)
{
    ipp_t *request = papplClientGetRequest(client);
    const bool create = ippGetOperation(request) == IPP_OP_CREATE_PRINTER;
    Request r{printer, {}, papplPrinterGetDriverAttributes(printer)};
    papplPrinterGetDriverData(printer, &r.current);
    Changes c;
    c.data = r.current;

    std::vector<ipp_attribute_t *> bad;
    std::string reasons;
    for (ipp_attribute_t *attr = ippFirstAttribute(request); attr;
         attr = ippNextAttribute(request)) {
        const char *name = ippGetName(attr);
        // Attributes without a name, such as group separators, and the operation attributes are
        // not settings. Attributes in other groups go on to checkAttribute, which refuses those
        // outside the printer group.
        if (!name || ippGetGroupTag(attr) == IPP_TAG_OPERATION ||
            (create && isCreateAttribute(name)))
            continue;
        // The loop goes on after a refusal so that the client learns about all the bad attributes
        // in one reply.
        if (std::string why = checkAttribute(attr, r, c); !why.empty()) {
            bad.push_back(attr);
            reasons += (reasons.empty() ? "" : "; ") + why;
        }
    }
    bool ok = bad.empty();
    if (!ok)
        refuse(client, bad, "Not set: " + reasons + ".");
    else if (!(ok = applyChanges(printer, r, c)))
        papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                              "The printer refused the new defaults.");
    ippDelete(r.driverAttrs);
    // A new printer whose settings were refused is removed, so a failed Create-Printer leaves no
    // printer behind. The caller must not use the printer pointer after false is returned for that
    // operation.
    if (!ok && create)
        papplPrinterDelete(printer);
    else if (ok)
        papplSystemAddEvent(papplPrinterGetSystem(printer), printer, nullptr,
                            PAPPL_EVENT_PRINTER_CONFIG_CHANGED, nullptr);
    return ok;
}

// Checks a complete set of proposed defaults against the current ones, outside the handling of an
// IPP request. Returns an empty string if they are acceptable, otherwise all the reasons joined
// with "; ".
std::string checkDriverDefaults(pappl_printer_t *printer, const pappl_pr_driver_data_t &current,
                                const pappl_pr_driver_data_t &proposed, int numVendor,
                                const cups_option_t *vendor)
{
    // Only what changes is checked: a bad value an older state file left
    // does not block every other change.
    std::string why;
    auto note = [&why](const std::string &reason) { why += (why.empty() ? "" : "; ") + reason; };
    auto check = [&note](std::span<const KeywordBit> table, unsigned was, unsigned value,
                         const char *name, unsigned supported = ~0u) {
        // A changed value must be in the table and, where a mask is given, supported by the
        // printer. If quality goes from 4 to 9 it is noted, while a 9 that was already there and
        // stays is let through.
        if (value != was && !(isKnownValue(table, value) && (value & supported)))
            note(std::string(name) + " " + std::to_string(int(value)) + " is not one of " +
                 namesIn(table, supported));
    };
    check(kOrientations, current.orient_default, proposed.orient_default,
          "orientation-requested-default");
    check(kQualities, current.quality_default, proposed.quality_default, "print-quality-default");
    check(kContents, current.content_default, proposed.content_default,
          "print-content-optimize-default");
    check(kScalings, current.scaling_default, proposed.scaling_default, "print-scaling-default");
    check(kColorModes, current.color_default, proposed.color_default, "print-color-mode-default",
          current.color_supported);
    ipp_t *attrs = papplPrinterGetDriverAttributes(printer);
    for (int i = 0; i < current.num_vendor; ++i) {
        const std::string option = current.vendor[i];
        const char *value =
            cupsGetOption(option.c_str(), numVendor, const_cast<cups_option_t *>(vendor));
        ipp_attribute_t *supported =
            ippFindAttribute(attrs, (option + "-supported").c_str(), IPP_TAG_ZERO);
        ipp_attribute_t *present =
            ippFindAttribute(attrs, (option + "-default").c_str(), IPP_TAG_ZERO);
        // Nothing is checked if the option was not passed in, if the driver states no supported
        // values for it, or if its text equals the present default.
        if (!value || !supported || (present && valueOf(present) == value))
            continue;
        bool valid = true;
        switch (ippGetValueTag(supported)) {
        case IPP_TAG_KEYWORD: valid = ippContainsString(supported, value); break;
        case IPP_TAG_INTEGER:
        case IPP_TAG_RANGE: {
            char *end = nullptr;
            errno = 0;
            const long v = strtol(value, &end, 10);
            // The whole text must be a number: "12x" stops at the x and "" consumes nothing, so
            // both are invalid. errno is cleared above because strtol sets it only on overflow.
            valid = !errno && end != value && !*end && ippContainsInteger(supported, int(v));
            break;
        }
        case IPP_TAG_BOOLEAN: valid = !strcmp(value, "true") || !strcmp(value, "false"); break;
        default: break;
        }
        if (!valid)
            note(option + "-default '" + value + "' is not one of " + valueOf(supported));
    }
    // The attributes are a copy owned by this function, and the messages above read from it, so it
    // is released only after the loop.
    ippDelete(attrs);
    return why;
}

// Changes one default by writing the full driver data back with papplPrinterSetDriverData. That
// call also takes the driver's attributes, so they are rebuilt first, keeping the vendor defaults
// the printer has now.
bool setOrientationDefault(pappl_printer_t *printer, ipp_orient_t orient)
{
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    data.orient_default = orient;
    // The driver's own attributes, with the printer's present vendor
    // defaults in place of the driver's.
    pappl_pr_driver_data_t scratch;
    // The callback fills in driver data as well as attributes. Only the attributes are wanted
    // here; the data goes into scratch and is dropped, because data already holds the printer's
    // live settings.
    memset(&scratch, 0, sizeof(scratch));
    ipp_t *extra = nullptr;
    if (!driverCallback(papplPrinterGetSystem(printer), papplPrinterGetDriverName(printer),
                        papplPrinterGetDeviceURI(printer), papplPrinterGetDeviceID(printer),
                        &scratch, &extra, nullptr))
        return false;
    ipp_t *present = papplPrinterGetDriverAttributes(printer);
    for (int i = 0; i < data.num_vendor; ++i) {
        const std::string name = std::string(data.vendor[i]) + "-default";
        if (ipp_attribute_t *value = ippFindAttribute(present, name.c_str(), IPP_TAG_ZERO)) {
            // The driver's own default is removed before the present one is added, otherwise the
            // set would contain two attributes of the same name.
            ippDeleteAttribute(extra, ippFindAttribute(extra, name.c_str(), IPP_TAG_ZERO));
            // The 0 asks for a full copy instead of one that shares its values, so extra stays
            // valid after present is deleted.
            ippCopyAttribute(extra, value, 0);
        }
    }
    ippDelete(present);
    const bool ok = papplPrinterSetDriverData(printer, &data, extra);
    ippDelete(extra);
    // A save is requested only once PAPPL has accepted the data, so a refused change does not
    // trigger one.
    if (ok)
        requestSave(printer);
    return ok;
}

} // namespace fcapp
