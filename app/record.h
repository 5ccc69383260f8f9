// record.h - what the server keeps across a restart, as plain data, and the
// state file made of it.
//
// The file is in the format papplSystemLoadState reads (a line per setting,
// a <Printer> block per printer with a Job line per job), followed by the
// application's own lines (they start with "FC" and are taken out before
// PAPPL reads the rest) and an end line holding the length and a checksum
// of everything before it, which tells a whole file from a truncated or
// damaged one.  Nothing here calls PAPPL.
#ifndef FCAPP_RECORD_H
#define FCAPP_RECORD_H

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fcapp::record {

// Longest line PAPPL's loader reads whole (its buffer is 2048 bytes); a
// longer one would be read as two, the second as a directive of its own.
constexpr size_t kMaxLineBytes = 2000;

// "Name value" or, with options, "Name key="value" ...".
struct Directive {
    std::string name;
    std::string value;
    std::vector<std::pair<std::string, std::string>> options;
    bool hasOptions = false;

    static Directive plain(std::string name, std::string value);
    static Directive withOptions(std::string name,
                                 std::vector<std::pair<std::string, std::string>> options);
};

struct Job {
    int id = 0;
    std::string name, username, format, filename;
    int state = 0;        // ipp_jstate_t
    unsigned reasons = 0; // pappl_jreason_t bits
    long long created = 0, processing = 0, completed = 0;
    int impressions = 0, impressionsCompleted = 0;
};

struct Printer {
    int id = 0;
    std::string name, deviceId, deviceUri, driver;
    std::vector<Directive> settings; // in PAPPL's order, before the jobs
    std::vector<Job> jobs;
};

struct State {
    std::vector<Directive> system;
    std::vector<Printer> printers;
    std::vector<std::string> appLines; // the application's own, each starting with "FC"
};

// The whole file, end line included.
std::string format(const State &state);

// A line of the application's own.
bool isAppLine(std::string_view line);

// The name PAPPL gives a job's files in the spool directory
// (papplJobOpenFile): DIR/pPRINTERjJOB-NAME.EXT, NAME made of the job
// name's last path part.
std::string jobFileName(const std::string &directory, int printerId, int jobId,
                        const std::string &jobName, const char *ext);
// Whether a file name in the spool directory is one of those.
bool isJobFileName(std::string_view name);

// What loading a state file takes: the text PAPPL reads, the application's
// lines, and what was wrong with it.
struct LoadPlan {
    std::string papplText;
    std::vector<std::string> appLines;
    bool whole = false;                           // end line present, length and checksum right
    std::vector<std::string> problems;            // each an error for the log
    std::vector<std::string> lostJobs;            // jobs that cannot print again, each an error
    std::vector<std::string> notes;               // each worth an information line
    int printers = 0;                             // printer blocks handed to PAPPL
    std::vector<std::pair<int, int>> pendingJobs; // (printer id, job id) to be started
    std::vector<std::string> keptFiles;           // spool files the restored jobs use
};

// exists(path) tells whether a job's document or attribute file is there.
LoadPlan planLoad(std::string_view text, const std::string &spoolDirectory,
                  const std::function<bool(const std::string &)> &exists, long long now);

} // namespace fcapp::record

#endif // FCAPP_RECORD_H
