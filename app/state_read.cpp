// state_read.cpp - the record read from PAPPL, and the printer pins that
// keep a printer alive while it is read.
#include "state_read.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "ink.h"

// PAPPL's keyword names of its driver values, exported by libpappl.
extern "C" {
// Builds the record of a PAPPL system: its settings, its registered printers with their jobs and
// defaults, and the ink lines. A registry maps printer ids to pointers with a pin count, all under
// one mutex. readState takes a snapshot of the ids, and withPrinter pins each printer while
// readPrinter turns getter values into directives. unregisterPrinter hides a printer from new pins
// and then blocks until the running ones are gone, so it has to return before the printer is
// freed. The mutex is not held while PAPPL is being read.
const char *_papplColorModeString(pappl_color_mode_t value);
const char *_papplContentString(pappl_content_t value);
const char *_papplIdentifyActionsString(pappl_identify_actions_t value);
const char *_papplLabelModeString(pappl_label_mode_t value);
const char *_papplMediaTrackingString(pappl_media_tracking_t value);
const char *_papplScalingString(pappl_scaling_t value);
const char *_papplSidesString(pappl_sides_t value);
}

namespace fcapp {

namespace {

// One registry slot, guarded by registryMutex. A null printer means unregisterPrinter has begun
// and new pins are refused; pins counts the withPrinter calls still running on it.
struct Entry {
    pappl_printer_t *printer = nullptr;
    int pins = 0;
};

std::mutex registryMutex;
// Signalled by the last Unpin of an entry; unregisterPrinter waits on it together with
// registryMutex.
std::condition_variable unpinned;
std::map<int, Entry> registry; // by printer id

using record::Directive;
using Options = std::vector<std::pair<std::string, std::string>>;

// std::string must not be built from a null pointer, so a null from a getter becomes an empty
// string.
std::string orEmpty(const char *s)
{
    return s ? s : "";
}

// A string setting read into a buffer by a PAPPL getter, when it is set.
template <typename Object>
void addString(std::vector<Directive> &out, const char *name, Object *object,
               char *(*get)(Object *, char *, size_t))
{
    // A value that is unset or empty gives no directive at all, so its absence is how the record
    // says "not set".
    char buffer[1024];
    if (get(object, buffer, sizeof(buffer)) && buffer[0])
        out.push_back(Directive::plain(name, buffer));
}

// Takes just the fields that are filled in; a contact with none of them leaves no Contact line.
void addContact(std::vector<Directive> &out, const pappl_contact_t &c)
{
    Options o;
    if (c.name[0])
        o.emplace_back("name", c.name);
    if (c.email[0])
        o.emplace_back("email", c.email);
    if (c.telephone[0])
        o.emplace_back("telephone", c.telephone);
    if (!o.empty())
        out.push_back(Directive::withOptions("Contact", std::move(o)));
}

// What a printer and the system both say of themselves: DNS-SD name,
// location, organization and contact, as get reads them.
template <typename Object> struct IdentityGetters {
    // The printer and system getters differ in the type of their first argument alone, so a table
    // of function pointers lets addIdentity serve both.
    char *(*dnssdName)(Object *, char *, size_t);
    char *(*location)(Object *, char *, size_t);
    char *(*geoLocation)(Object *, char *, size_t);
    char *(*organization)(Object *, char *, size_t);
    char *(*organizationalUnit)(Object *, char *, size_t);
    pappl_contact_t *(*contact)(Object *, pappl_contact_t *);
};

template <typename Object>
void addIdentity(std::vector<Directive> &s, Object *object, const IdentityGetters<Object> &get)
{
    addString(s, "DNSSDName", object, get.dnssdName);
    addString(s, "Location", object, get.location);
    addString(s, "Geolocation", object, get.geoLocation);
    addString(s, "Organization", object, get.organization);
    addString(s, "OrganizationalUnit", object, get.organizationalUnit);
    pappl_contact_t contact;
    // Zeroed first, so that fields the getter leaves alone read as empty in addContact.
    memset(&contact, 0, sizeof(contact));
    get.contact(object, &contact);
    addContact(s, contact);
}

void addNumber(std::vector<Directive> &out, const char *name, long long value)
{
    out.push_back(Directive::plain(name, std::to_string(value)));
}

// Writes a media collection as options of one directive. Zero numbers and empty texts are left
// out, so a margin of 0 does not appear, and a reader has to take a missing key as zero.
Directive mediaCol(const char *name, const pappl_media_col_t &m)
{
    Options o;
    auto number = [&](const char *key, int value) {
        if (value)
            o.emplace_back(key, std::to_string(value));
    };
    auto text = [&](const char *key, const char *value) {
        // The length is capped at 64 bytes, so a text without a terminating null is cut there and
        // not read past.
        if (value[0])
            o.emplace_back(key, std::string(value, strnlen(value, 64)));
    };
    number("bottom", m.bottom_margin);
    number("left", m.left_margin);
    number("left-offset", m.left_offset);
    number("right", m.right_margin);
    text("name", m.size_name);
    number("width", m.size_width);
    number("length", m.size_length);
    text("source", m.source);
    number("top", m.top_margin);
    number("top-offset", m.top_offset);
    if (m.tracking)
        o.emplace_back("tracking", orEmpty(_papplMediaTrackingString(m.tracking)));
    text("type", m.type);
    return Directive::withOptions(name, std::move(o));
}

// PAPPL copies its driver data without a lock; two copies alike are taken
// as one that no change went through.
void readDriverData(pappl_printer_t *printer, pappl_pr_driver_data_t &data)
{
    // Kept on the heap, as the driver data is a large structure to have twice on a stack.
    auto other = std::make_unique<pappl_pr_driver_data_t>();
    papplPrinterGetDriverData(printer, &data);
    // Each further copy is compared with the one just before it, not with the first. If copies 1
    // and 2 differ but 2 and 3 agree, 3 is accepted. After three mismatches, four reads in all,
    // the newest copy is used as it is.
    for (int tries = 0; tries < 3; ++tries) {
        papplPrinterGetDriverData(printer, other.get());
        if (!memcmp(&data, other.get(), sizeof(data)))
            return;
        memcpy(&data, other.get(), sizeof(data));
    }
}

// The defaults PAPPL's own save writes, in its order, and the same names.
void addDefaults(std::vector<Directive> &out, pappl_printer_t *printer)
{
    auto data = std::make_unique<pappl_pr_driver_data_t>();
    readDriverData(printer, *data);
    const pappl_pr_driver_data_t &d = *data;
    // Here and below, a zero value means no default was set, and the line is left out.
    if (d.identify_default)
        out.push_back(Directive::plain("identify-actions-default",
                                       orEmpty(_papplIdentifyActionsString(d.identify_default))));
    if (d.mode_configured)
        out.push_back(Directive::plain("label-mode-configured",
                                       orEmpty(_papplLabelModeString(d.mode_configured))));
    if (d.tear_offset_configured)
        addNumber(out, "label-tear-offset-configured", d.tear_offset_configured);
    out.push_back(mediaCol("media-col-default", d.media_default));
    // The source index becomes part of the name: a size loaded in source 1 is written as
    // media-col-ready1. A source with no size name is skipped but keeps its number, so the others
    // do not shift.
    for (int i = 0; i < d.num_source && i < PAPPL_MAX_SOURCE; ++i)
        if (d.media_ready[i].size_name[0])
            out.push_back(
                mediaCol(("media-col-ready" + std::to_string(i)).c_str(), d.media_ready[i]));
    if (d.orient_default)
        out.push_back(Directive::plain(
            "orientation-requested-default",
            orEmpty(ippEnumString("orientation-requested", int(d.orient_default)))));
    // Bin 0 is not written, since 0 is also the value of a default nobody set. The upper bound and
    // the null check guard the lookup of the bin's name.
    if (d.bin_default > 0 && d.bin_default < d.num_bin && d.bin[d.bin_default])
        out.push_back(Directive::plain("output-bin-default", d.bin[d.bin_default]));
    if (d.color_default)
        out.push_back(Directive::plain("print-color-mode-default",
                                       orEmpty(_papplColorModeString(d.color_default))));
    if (d.content_default)
        out.push_back(Directive::plain("print-content-optimize-default",
                                       orEmpty(_papplContentString(d.content_default))));
    if (d.darkness_default)
        addNumber(out, "print-darkness-default", d.darkness_default);
    if (d.quality_default)
        out.push_back(Directive::plain("print-quality-default",
                                       orEmpty(ippEnumString("print-quality", d.quality_default))));
    if (d.scaling_default)
        out.push_back(Directive::plain("print-scaling-default",
                                       orEmpty(_papplScalingString(d.scaling_default))));
    if (d.speed_default)
        addNumber(out, "print-speed-default", d.speed_default);
    if (d.darkness_configured)
        addNumber(out, "printer-darkness-configured", d.darkness_configured);
    if (d.sides_default)
        out.push_back(
            Directive::plain("sides-default", orEmpty(_papplSidesString(d.sides_default))));
    // Both axes are always written, even when equal: 300 by 300 becomes "300x300dpi".
    if (d.x_default)
        out.push_back(Directive::plain("printer-resolution-default",
                                       std::to_string(d.x_default) + "x" +
                                           std::to_string(d.y_default) + "dpi"));
    // The vendor defaults, from the printer's driver attributes.
    ipp_t *attrs = papplPrinterGetDriverAttributes(printer);
    for (int i = 0; i < d.num_vendor && i < PAPPL_MAX_VENDOR; ++i) {
        if (!d.vendor[i])
            continue;
        const std::string name = std::string(d.vendor[i]) + "-default";
        // Starts out empty, so a default without an attribute in the driver's set is written with
        // an empty value.
        char value[1024] = "";
        ippAttributeString(ippFindAttribute(attrs, name.c_str(), IPP_TAG_ZERO), value,
                           sizeof(value));
        out.push_back(Directive::plain(name, value));
    }
    // The attributes were handed over by the getter, so they are released here, after the last
    // value has been copied out.
    ippDelete(attrs);
}

// Inside papplPrinterIterateAllJobs: the printer's lock keeps the job and
// its strings alive; these getters take no lock.
void addJob(pappl_job_t *job, void *data)
{
    record::Job j;
    j.id = papplJobGetID(job);
    j.name = orEmpty(papplJobGetName(job));
    j.username = orEmpty(papplJobGetUsername(job));
    const char *format = papplJobGetFormat(job);
    // A job without a format is recorded as plain bytes, so the field is never empty for lack of
    // one.
    j.format = format ? format : "application/octet-stream";
    j.filename = orEmpty(papplJobGetFilename(job));
    j.state = papplJobGetState(job);
    j.reasons = unsigned(papplJobGetReasons(job));
    j.created = papplJobGetTimeCreated(job);
    j.processing = papplJobGetTimeProcessed(job);
    j.completed = papplJobGetTimeCompleted(job);
    j.impressions = papplJobGetImpressions(job);
    j.impressionsCompleted = papplJobGetImpressionsCompleted(job);
    // A job being cancelled ends cancelled, as PAPPL's own save has it.
    if (papplJobIsCanceled(job) && j.state < IPP_JSTATE_CANCELED) {
        j.state = IPP_JSTATE_CANCELED;
        // An ended job needs an end time. One cancelled before it was processed, with created 100
        // and processing 0, gets completed 100; had processing been 130, it would get 130.
        if (!j.completed)
            j.completed = j.processing ? j.processing : j.created;
    }
    static_cast<std::vector<record::Job> *>(data)->push_back(std::move(j));
}

// Reads one printer into a record of its own. The caller has to keep the printer pinned
// throughout, as withPrinter does, because the getters here work on the live object. Strings are
// copied, so the record outlives the pin.
record::Printer readPrinter(pappl_printer_t *printer)
{
    record::Printer p;
    // Set when the printer is created and never changed.
    p.id = papplPrinterGetID(printer);
    p.name = orEmpty(papplPrinterGetName(printer));
    p.deviceId = orEmpty(papplPrinterGetDeviceID(printer));
    p.deviceUri = orEmpty(papplPrinterGetDeviceURI(printer));
    p.driver = orEmpty(papplPrinterGetDriverName(printer));

    auto &s = p.settings;
    addIdentity(s, printer,
                IdentityGetters<pappl_printer_t>{
                    papplPrinterGetDNSSDName, papplPrinterGetLocation, papplPrinterGetGeoLocation,
                    papplPrinterGetOrganization, papplPrinterGetOrganizationalUnit,
                    papplPrinterGetContact});
    if (papplPrinterIsHoldingNewJobs(printer))
        s.push_back(Directive::plain("HoldNewJobs", ""));
    addString(s, "PrintGroup", printer, papplPrinterGetPrintGroup);
    addNumber(s, "MaxActiveJobs", papplPrinterGetMaxActiveJobs(printer));
    addNumber(s, "MaxCompletedJobs", papplPrinterGetMaxCompletedJobs(printer));

    // Starts at the first job with no limit on their number. The callback appends to p.jobs while
    // PAPPL holds the printer's lock, so addJob must not call anything that takes that lock.
    papplPrinterIterateAllJobs(printer, addJob, &p.jobs, 1, 0);
    std::sort(p.jobs.begin(), p.jobs.end(),
              [](const record::Job &a, const record::Job &b) { return a.id < b.id; });
    // The next id is read after the jobs, so it is past every one of them.
    int next = papplPrinterGetNextJobID(printer);
    // The jobs are sorted by id, so the last has the highest. With last job 41 and a counter read
    // as 41, the record gets 42, and no recorded job's id can be given out again.
    if (!p.jobs.empty())
        next = std::max(next, p.jobs.back().id + 1);
    addNumber(s, "NextJobId", next);
    addNumber(s, "ImpressionsCompleted", papplPrinterGetImpressionsCompleted(printer));
    addDefaults(s, printer);
    return p;
}

void readSystem(pappl_system_t *system, std::vector<Directive> &s)
{
    addIdentity(
        s, system,
        IdentityGetters<pappl_system_t>{papplSystemGetDNSSDName, papplSystemGetLocation,
                                        papplSystemGetGeoLocation, papplSystemGetOrganization,
                                        papplSystemGetOrganizationalUnit, papplSystemGetContact});
    addString(s, "DefaultPrintGroup", system, papplSystemGetDefaultPrintGroup);
    addNumber(s, "DefaultPrinterID", papplSystemGetDefaultPrinterID(system));
    int width = 0, height = 0;
    // One call fills all three limits; the directive holds them as bytes, width and height,
    // separated by spaces.
    const size_t size = papplSystemGetMaxImageSize(system, &width, &height);
    s.push_back(Directive::plain("MaxImageSize", std::to_string(size) + " " +
                                                     std::to_string(width) + " " +
                                                     std::to_string(height)));
    addNumber(s, "NextPrinterID", papplSystemGetNextPrinterID(system));
    // Fixed before the system runs.
    if (const char *uuid = papplSystemGetUUID(system))
        s.push_back(Directive::plain("UUID", uuid));
}

} // namespace

// Adds the printer under its id, or replaces the pointer already there; the pin count of an
// existing entry is kept.
void registerPrinter(pappl_printer_t *printer)
{
    const int id = papplPrinterGetID(printer);
    std::lock_guard lock(registryMutex);
    registry[id].printer = printer;
}

void unregisterPrinter(pappl_printer_t *printer)
{
    const int id = papplPrinterGetID(printer);
    std::unique_lock lock(registryMutex);
    auto it = registry.find(id);
    // An unknown id, or an id that now belongs to another printer object, is left untouched, so a
    // late or repeated call does no harm.
    if (it == registry.end() || it->second.printer != printer)
        return;
    // No new pin once it is being deleted: the entry's printer is cleared.
    it->second.printer = nullptr;
    // The wait releases the mutex, which lets Unpin count down. The entry is looked up again each
    // time, since forgetPrinters may clear the map meanwhile and make the iterator invalid.
    // Calling this from inside withPrinter's fn for the same printer would never return, because
    // that pin stays until fn ends.
    unpinned.wait(lock, [&] {
        auto e = registry.find(id);
        return e == registry.end() || e->second.pins == 0;
    });
    registry.erase(id);
}

// A copy of the ids, lowest first as the map orders them. A printer may go once the mutex is
// released, so callers go on through withPrinter, which checks again. Entries being unregistered
// are left out.
std::vector<int> registeredPrinters()
{
    std::lock_guard lock(registryMutex);
    std::vector<int> ids;
    for (const auto &[id, e] : registry)
        if (e.printer)
            ids.push_back(id);
    return ids;
}

bool withPrinter(int id, const std::function<void(pappl_printer_t *)> &fn)
{
    pappl_printer_t *printer = nullptr;
    {
        std::lock_guard lock(registryMutex);
        auto it = registry.find(id);
        if (it == registry.end() || !it->second.printer)
            return false;
        printer = it->second.printer;
        // Counted under the same lock that found the pointer; with a gap between the two,
        // unregisterPrinter could see no pins and let the printer go.
        ++it->second.pins;
    }
    // Unpins in its destructor, so the pin is also dropped when fn throws. The entry may have been
    // cleared by then, hence the second lookup.
    struct Unpin {
        int id;
        ~Unpin()
        {
            std::lock_guard lock(registryMutex);
            auto it = registry.find(id);
            if (it != registry.end() && --it->second.pins == 0)
                unpinned.notify_all();
        }
    } unpin{id};
    // Runs with the pin but without registryMutex, so fn may take PAPPL's locks, and other threads
    // can register or pin meanwhile.
    fn(printer);
    return true;
}

void forgetPrinters()
{
    std::lock_guard lock(registryMutex);
    registry.clear();
}

record::State readState(pappl_system_t *system)
{
    record::State state;
    readSystem(system, state.system);
    // A printer unregistered since the list was made gives false from withPrinter and is simply
    // missing from the record.
    for (int id : registeredPrinters())
        withPrinter(id, [&](pappl_printer_t *printer) {
            // A printer waiting for its last job before it goes is no
            // longer saved, as PAPPL has it.
            if (!papplPrinterIsDeleted(printer))
                state.printers.push_back(readPrinter(printer));
        });
    state.appLines = inkBook().stateLines();
    return state;
}

} // namespace fcapp
