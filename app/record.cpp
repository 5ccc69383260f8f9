// record.cpp - the state file's text, written and checked.
#include "record.h"

#include <cups/cups.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "pappl/loaded_jobs.h"

namespace fcapp::record {

namespace {

// Turns a State into the state file's text, and such text back into a LoadPlan. format writes
// directives, printer blocks and application lines, then an end line with the length and checksum
// of what precedes it. planLoad checks that end line first, then feeds the lines before it to a
// Loader, whose finish must follow the last one. The Loader collects a printer block until it
// ends, repairing its jobs on the way, and drops a block whose header is bad. Text that fails the
// check is still loaded, with a problem noted.
constexpr std::string_view kEndKey = "FCStateEnd ";

uint64_t checksum(std::string_view text)
{
    // format and planLoad both depend on this sum, so changing a constant makes state files
    // already saved fail the check. The product wraps modulo 2^64.
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// A value on one line: control characters (a newline would start a
// directive of its own) become spaces.
std::string oneLine(std::string_view value)
{
    std::string out(value);
    for (char &c : out)
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

// Cut to at most bytes, not inside a UTF-8 sequence.
void cutTo(std::string &s, size_t bytes)
{
    if (s.size() <= bytes)
        return;
    // s[n] is the first byte to go. While it is a continuation byte the cut moves back, so the
    // whole character goes: "a\xc3\xa9" cut to 2 bytes becomes "a".
    size_t n = bytes;
    while (n > 0 && ((unsigned char)s[n] & 0xc0) == 0x80)
        --n;
    s.resize(n);
}

// Backslashes and double quotes get a backslash in front, so a value cannot close its own quotes
// when cupsParseOptions reads the line back.
std::string quoted(const std::string &value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

std::string optionsText(const std::vector<std::pair<std::string, std::string>> &options)
{
    std::string out;
    for (const auto &[key, value] : options)
        out += " " + key + "=\"" + quoted(value) + "\"";
    return out;
}

std::string formatLine(const Directive &d)
{
    if (!d.hasOptions) {
        std::string value = oneLine(d.value);
        // The name and one space count towards the limit: a 10-byte name leaves 1989 bytes for the
        // value. The subtraction is unsigned, so a name must stay shorter than kMaxLineBytes.
        cutTo(value, kMaxLineBytes - d.name.size() - 1);
        return value.empty() ? d.name + "\n" : d.name + " " + value + "\n";
    }
    auto options = d.options;
    for (auto &[key, value] : options)
        value = oneLine(value);
    const char *close = d.name[0] == '<' ? ">" : "";
    // The longest value gives way until the line fits.
    for (;;) {
        // Measured on the quoted text, since escapes take room too. The 1 is for the closing '>';
        // the newline is not counted.
        const size_t size = d.name.size() + optionsText(options).size() + 1;
        if (size <= kMaxLineBytes || options.empty())
            break;
        auto longest = options.begin();
        for (auto it = options.begin(); it != options.end(); ++it)
            if (it->second.size() > longest->second.size())
                longest = it;
        // If even the longest value is empty, nothing is left to cut and the line goes out over
        // the limit.
        if (longest->second.empty())
            break;
        // Takes off the excess plus one byte: at size 2010 the value loses 11. A value shorter
        // than that is emptied, and the next round cuts the longest of the others.
        cutTo(longest->second,
              longest->second.size() - std::min(longest->second.size(), size - kMaxLineBytes + 1));
    }
    return d.name + optionsText(options) + close + "\n";
}

// The first four options are written even when empty, because Loader::job refuses a line without
// them. Zero numbers are left out, and numberOf reads a missing option as 0, so they come back the
// same.
std::vector<std::pair<std::string, std::string>> jobOptions(const Job &j)
{
    std::vector<std::pair<std::string, std::string>> o = {
        {"id", std::to_string(j.id)},
        {"name", j.name},
        {"username", j.username},
        {"format", j.format},
    };
    if (!j.filename.empty())
        o.emplace_back("filename", j.filename);
    if (j.state)
        o.emplace_back("state", std::to_string(j.state));
    if (j.reasons)
        o.emplace_back("state_reasons", std::to_string(j.reasons));
    if (j.created)
        o.emplace_back("created", std::to_string(j.created));
    if (j.processing)
        o.emplace_back("processing", std::to_string(j.processing));
    if (j.completed)
        o.emplace_back("completed", std::to_string(j.completed));
    if (j.impressions)
        o.emplace_back("impressions", std::to_string(j.impressions));
    if (j.impressionsCompleted)
        o.emplace_back("imcompleted", std::to_string(j.impressionsCompleted));
    return o;
}

// Options of a PAPPL option line, parsed by the same code PAPPL uses.
struct ParsedOptions {
    std::vector<std::pair<std::string, std::string>> list;

    explicit ParsedOptions(const std::string &text)
    {
        cups_option_t *options = nullptr;
        const int n = cupsParseOptions(text.c_str(), 0, &options);
        for (int i = 0; i < n; ++i)
            list.emplace_back(options[i].name, options[i].value);
        cupsFreeOptions(n, options);
    }
    // The pointer aims into list, and a set that appends may move the elements. Loader::job is
    // done with its name and filename pointers before its first set.
    const std::string *get(const char *key) const
    {
        for (const auto &[k, v] : list)
            if (k == key)
                return &v;
        return nullptr;
    }
    void set(const char *key, const std::string &value)
    {
        for (auto &[k, v] : list)
            if (k == key) {
                v = value;
                return;
            }
        list.emplace_back(key, value);
    }
};

// A missing or empty value is 0 and trailing characters give -1: "12" is 12, "12x" is -1. Ids are
// tested for being above 0, which rejects both cases.
long long numberOf(const std::string *value)
{
    if (!value || value->empty())
        return 0;
    char *end = nullptr;
    const long long n = strtoll(value->c_str(), &end, 10);
    return *end ? -1 : n;
}

// Bytes from 0x80 up pass, so UTF-8 names are accepted. A NUL or a carriage return makes the line
// fail.
bool isText(std::string_view line)
{
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    return true;
}

bool startsWith(std::string_view line, std::string_view key)
{
    return line.substr(0, key.size()) == key;
}

// The value of a directive line: what follows the first space.
std::string valueOf(std::string_view line)
{
    const size_t space = line.find(' ');
    return space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
}

// Reads the lines of a state file into a plan.
class Loader {
  public:
    // Keeps references to plan, spool and exists, so all three must outlive the Loader.
    Loader(LoadPlan &plan, const std::string &spool,
           const std::function<bool(const std::string &)> &exists, long long now)
        : plan_(plan), spool_(spool), exists_(exists), now_(now)
    {
    }

    void line(std::string_view text, int number)
    {
        number_ = number;
        if (text.size() > 2047 || !isText(text)) {
            problem(text.size() > 2047 ? "too long" : "not text", "ignored");
            return;
        }
        // Tested before the block state, so an application line is kept even from inside a printer
        // block, skipped or not.
        if (isAppLine(text)) {
            plan_.appLines.emplace_back(text);
            return;
        }
        if (startsWith(text, "<Printer ")) {
            if (inPrinter_) {
                problem("a printer block before the last one ended", "the last one ends here");
                endPrinter();
            }
            startPrinter(text);
            return;
        }
        if (!inPrinter_) {
            // The command line names the administrators, and no password
            // is kept.
            if (startsWith(text, "AdminGroup") || startsWith(text, "Password"))
                return;
            out(text);
            return;
        }
        if (text == "</Printer>") {
            endPrinter();
            return;
        }
        // Comes after the tests for a new block and for the block's end, as those must still be
        // seen while a bad block is being dropped.
        if (skipping_)
            return;
        if (startsWith(text, "Job ")) {
            job(text);
            return;
        }
        out(text);
    }

    // Without this call an unterminated last block would stay in block_ and never reach papplText.
    // A skipped block has been reported already, so it gets no second problem.
    void finish()
    {
        if (inPrinter_) {
            if (!skipping_)
                problem("the last printer block does not end", "it ends here");
            endPrinter();
        }
    }

  private:
    // A printer block is kept until it ends: its ImpressionsCompleted line
    // comes before the jobs that may add to it.
    void out(std::string_view text)
    {
        std::string &to = inPrinter_ ? block_ : plan_.papplText;
        to.append(text);
        to += '\n';
    }

    void problem(const std::string &what, const std::string &done)
    {
        plan_.problems.push_back("line " + std::to_string(number_) + ": " + what + "; " + done +
                                 ".");
    }

    void startPrinter(std::string_view text)
    {
        inPrinter_ = true;
        // Set until every check has passed, so each early return below leaves the rest of the
        // block to be dropped.
        skipping_ = true;
        std::string value = valueOf(text);
        // The closing '>' is not part of the options and has to go before they are parsed.
        if (!value.empty() && value.back() == '>')
            value.pop_back();
        const ParsedOptions o(value);
        const long long id = numberOf(o.get("id"));
        const std::string *name = o.get("name");
        // Five keys are required and the list must hold exactly five entries, so an extra option
        // also makes the header bad. The upper bound keeps the id within an int.
        if (o.list.size() != 5 || id <= 0 || id > 0x7fffffff || !name || name->empty() ||
            !o.get("did") || !o.get("uri") || !o.get("driver")) {
            problem("bad printer definition", "that printer is skipped");
            return;
        }
        if (!printerIds_.insert(int(id)).second || !printerNames_.insert(*name).second) {
            problem("printer " + *name + " is listed twice", "the second one is skipped");
            return;
        }
        skipping_ = false;
        printerId_ = int(id);
        printerName_ = *name;
        // Job ids need to be unique only within one printer, whereas printer ids and names are
        // remembered for the whole file.
        jobIds_.clear();
        ++plan_.printers;
        out(text);
    }

    void endPrinter()
    {
        // The order matters: out still writes to block_ because inPrinter_ is true, and the count
        // must be corrected before the block is copied to papplText.
        if (!skipping_) {
            out("</Printer>");
            addImpressions();
            plan_.papplText += block_;
        }
        block_.clear();
        printedBefore_ = 0;
        inPrinter_ = false;
        skipping_ = false;
    }

    // The pages printed by restarted jobs, to the printer's count.
    void addImpressions()
    {
        if (!printedBefore_)
            return;
        // The leading newline makes the key match only at the start of a line. The header is the
        // block's first line, so a setting has a newline before it.
        const std::string key = "\nImpressionsCompleted ";
        const size_t at = block_.find(key);
        if (at == std::string::npos)
            return;
        const size_t start = at + key.size(), end = block_.find('\n', start);
        const long long count = atoll(block_.substr(start, end - start).c_str());
        // With a count of 120 and 4 pages printed before, the line becomes "ImpressionsCompleted
        // 124".
        block_.replace(start, end - start, std::to_string(count + printedBefore_));
    }

    void job(std::string_view text)
    {
        ParsedOptions o(valueOf(text));
        const long long id = numberOf(o.get("id"));
        const std::string *name = o.get("name");
        if (id <= 0 || id > 0x7fffffff || !name || !o.get("username") || !o.get("format")) {
            problem("bad job definition on printer " + printerName_, "that job is skipped");
            return;
        }
        if (!jobIds_.insert(int(id)).second) {
            problem("job " + std::to_string(id) + " of printer " + printerName_ +
                        " is listed twice",
                    "the second one is skipped");
            return;
        }
        const std::string *filename = o.get("filename");
        LoadedJob j;
        j.state = int(numberOf(o.get("state")));
        j.reasons = unsigned(numberOf(o.get("state_reasons")));
        j.completed = numberOf(o.get("completed"));
        j.impressionsCompleted = int(numberOf(o.get("imcompleted")));
        // A copy from before the repair, used below to tell whether the job changed and by how
        // many impressions.
        const LoadedJob before = j;
        const std::string ipp = jobFileName(spool_, printerId_, int(id), *name, "ipp");
        const bool ended = j.state >= 6; // IPP_JSTATE_STOPPED and after
        // An ended job will not print again, so its files are not looked up.
        if (!ended) {
            j.hasDocument = filename && !filename->empty() && exists_(*filename);
            j.hasAttributes = exists_(ipp);
        }
        // May change the fields of j; the line is rewritten below only if it did.
        const LoadedJobFate fate = repairLoadedJob(j, now_);
        const std::string which = "Job " + std::to_string(id) + " of printer " + printerName_;
        switch (fate) {
        case LoadedJobFate::Ended:
            if (filename && !filename->empty())
                plan_.keptFiles.push_back(*filename);
            out(text);
            return;
        case LoadedJobFate::Aborted:
            plan_.lostJobs.push_back(
                which +
                (j.hasDocument ? " has lost its attributes file" : " has lost its document") +
                "; it is kept, aborted.");
            break;
        case LoadedJobFate::Restarted:
            plan_.notes.push_back(which +
                                  " was printing when the server stopped; it prints again.");
            [[fallthrough]];
        case LoadedJobFate::Waiting:
            // Reached by restarted and waiting jobs. The dereference needs a filename, so
            // repairLoadedJob must give these fates only to jobs with hasDocument set.
            plan_.keptFiles.push_back(*filename);
            plan_.keptFiles.push_back(ipp);
            // A waiting job in another state, such as held, keeps its files but is not listed to
            // be started.
            if (j.state == 3) // IPP_JSTATE_PENDING
                plan_.pendingJobs.emplace_back(printerId_, int(id));
            break;
        }
        // An unchanged job keeps its line exactly as read, without passing through formatLine and
        // its shorter limit.
        if (j.state == before.state && j.reasons == before.reasons &&
            j.completed == before.completed &&
            j.impressionsCompleted == before.impressionsCompleted) {
            out(text);
            return;
        }
        // Pages taken off the job's own count are saved for addImpressions: if 4 becomes 0, the
        // printer gains 4.
        if (before.impressionsCompleted > 0)
            printedBefore_ += before.impressionsCompleted - j.impressionsCompleted;
        o.set("state", std::to_string(j.state));
        o.set("state_reasons", std::to_string(j.reasons));
        o.set("completed", std::to_string(j.completed));
        o.set("imcompleted", std::to_string(j.impressionsCompleted));
        // formatLine ends the line itself, so it is appended directly; out would add a second
        // newline. Options this code does not use are in o.list and survive.
        block_ += formatLine(Directive::withOptions("Job", o.list));
    }

    LoadPlan &plan_;
    const std::string &spool_;
    const std::function<bool(const std::string &)> &exists_;
    const long long now_;
    int number_ = 0;
    bool inPrinter_ = false, skipping_ = false;
    int printerId_ = 0;
    std::string printerName_;
    // The accepted block so far, header included; empty while a block is skipped.
    std::string block_;
    long long printedBefore_ = 0;
    std::set<int> printerIds_, jobIds_;
    std::set<std::string> printerNames_;
};

} // namespace

Directive Directive::plain(std::string name, std::string value)
{
    Directive d;
    d.name = std::move(name);
    d.value = std::move(value);
    return d;
}

// hasOptions is set even for an empty list, so formatLine ignores value and, for a name starting
// with '<', still adds the '>'.
Directive Directive::withOptions(std::string name,
                                 std::vector<std::pair<std::string, std::string>> options)
{
    Directive d;
    d.name = std::move(name);
    d.options = std::move(options);
    d.hasOptions = true;
    return d;
}

// The third character must be a capital, so "FC1" is not such a line. The end line does pass this
// test, which is why format excludes it separately.
bool isAppLine(std::string_view line)
{
    return line.size() > 2 && line[0] == 'F' && line[1] == 'C' && isupper((unsigned char)line[2]);
}

std::string format(const State &state)
{
    std::string text;
    for (const Directive &d : state.system)
        text += formatLine(d);
    for (const Printer &p : state.printers) {
        text += formatLine(Directive::withOptions("<Printer", {{"id", std::to_string(p.id)},
                                                               {"name", p.name},
                                                               {"did", p.deviceId},
                                                               {"uri", p.deviceUri},
                                                               {"driver", p.driver}}));
        for (const Directive &d : p.settings)
            text += formatLine(d);
        for (const Job &j : p.jobs)
            text += formatLine(Directive::withOptions("Job", jobOptions(j)));
        text += "</Printer>\n";
    }
    for (const std::string &line : state.appLines) {
        std::string one = oneLine(line);
        cutTo(one, kMaxLineBytes);
        // Tested after cleaning and cutting, on what would really be written. A line starting with
        // the end key would be taken for the end line if the file were cut short after it.
        if (isAppLine(one) && !startsWith(one, kEndKey))
            text += one + "\n";
    }
    char end[64];
    // The size is also the offset at which the end line starts, and planLoad compares the two.
    snprintf(end, sizeof(end), "%zu %016llx\n", text.size(), (unsigned long long)checksum(text));
    return text + std::string(kEndKey) + end;
}

std::string jobFileName(const std::string &directory, int printerId, int jobId,
                        const std::string &jobName, const char *ext)
{
    // As papplJobOpenFile makes it: the last path part, letters, digits and
    // '-' lower-cased, each run of anything else one '_', 63 bytes at most.
    const char *name = jobName.empty() ? "untitled" : jobName.c_str();
    // A name ending in '/' has no last part and is used whole, so "a/" gives "a_".
    if (const char *slash = strrchr(name, '/'); slash && slash[1])
        name = slash + 1;
    std::string safe;
    for (; *name && safe.size() < 63; ++name) {
        if (isalnum(*name & 255) || *name == '-') {
            safe += char(tolower(*name & 255));
        } else {
            safe += '_';
            // Stops on the last character of the run, which the outer loop then steps over.
            // "/tmp/My File (2).pdf" becomes "my_file_2_pdf", and for job 12 of printer 1 the file
            // is "p00001j000000012-my_file_2_pdf.ipp".
            while (name[1] && !isalnum(name[1] & 255) && name[1] != '-')
                ++name;
        }
    }
    char head[32];
    snprintf(head, sizeof(head), "/p%05dj%09d-", printerId, jobId);
    return directory + head + safe + "." + ext;
}

// Expects 'p', five digits, 'j', nine digits and '-', which fill positions 0 to 16. What follows
// the '-' is not looked at.
bool isJobFileName(std::string_view name)
{
    if (name.size() < 17 || name[0] != 'p' || name[6] != 'j' || name[16] != '-')
        return false;
    for (size_t i = 1; i < 16; ++i)
        if (i != 6 && !isdigit((unsigned char)name[i]))
            return false;
    return true;
}

LoadPlan planLoad(std::string_view text, const std::string &spoolDirectory,
                  const std::function<bool(const std::string &)> &exists, long long now)
{
    LoadPlan plan;
    // The end line, and how much of the text it vouches for.
    size_t end = text.size();
    const size_t at = text.rfind(std::string("\n") + std::string(kEndKey));
    // The search needs a newline before the key, so a text that begins with the end line, as an
    // empty state does, is handled apart.
    const size_t endLine = startsWith(text, kEndKey)      ? 0
                           : at == std::string_view::npos ? at
                                                          : at + 1;
    if (endLine != std::string_view::npos) {
        unsigned long long bytes = 0, sum = 0;
        const std::string line(text.substr(endLine));
        char tail = 0;
        const int n = sscanf(line.c_str() + kEndKey.size(), "%llu %llx%c", &bytes, &sum, &tail);
        // The %c must read the newline right after the checksum, and that newline must be the
        // file's last byte. Text added after the end line therefore fails the check, as does a
        // changed length or sum.
        plan.whole = n == 3 && tail == '\n' && endLine + line.find('\n') + 1 == text.size() &&
                     bytes == endLine && sum == checksum(text.substr(0, endLine));
        end = endLine;
    }
    if (!plan.whole)
        plan.problems.push_back(endLine == std::string_view::npos
                                    ? "the file has no end line: it is cut short or was not "
                                      "written by this server."
                                    : "the file does not match its end line: it is damaged.");

    Loader loader(plan, spoolDirectory, exists, now);
    size_t start = 0;
    int number = 0;
    while (start < end) {
        const size_t nl = text.find('\n', start);
        ++number;
        // Text before an end line finishes with a newline, so this happens only when there is no
        // end line. The partial line is dropped because its value may be incomplete.
        if (nl == std::string_view::npos || nl >= end) {
            plan.problems.push_back("line " + std::to_string(number) + ": cut short; ignored.");
            break;
        }
        loader.line(text.substr(start, nl - start), number);
        start = nl + 1;
    }
    loader.finish();
    return plan;
}

} // namespace fcapp::record
