// The state file's text: what is written reads back, values cannot break
// out of their line, damage is found, and jobs are made fit to restore.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <set>

#include "pappl/loaded_jobs.h"
#include "record.h"

using namespace fcapp;
using namespace fcapp::record;

namespace {

const std::string kSpool = "/spool";

// Both printers have jobs 1 and 3, so a job is known only by printer and job number together. Each
// has one finished job and one still waiting.
record::State sampleState()
{
    record::State s;
    s.system.push_back(Directive::plain("Location", "Room 1"));
    // Quotes and a backslash have to be escaped in an option value, which the round trip checks.
    s.system.push_back(Directive::withOptions("Contact", {{"name", "A \"B\" C\\D"}}));
    s.system.push_back(Directive::plain("NextPrinterID", "3"));
    for (int id : {1, 2}) {
        record::Printer p;
        p.id = id;
        p.name = "p" + std::to_string(id);
        p.deviceUri = "file:///out";
        p.driver = "fc_inkjet";
        p.settings.push_back(Directive::plain("NextJobId", "4"));
        p.settings.push_back(Directive::plain("fc-cartridges-default", "two-color"));
        record::Job done;
        done.id = 1;
        done.name = "done.pdf";
        done.username = "u";
        done.format = "application/pdf";
        done.state = 9;
        done.completed = 100;
        // Starts as a copy of the finished job, so the completion time must go back to 0. Only
        // this one names a document in the spool.
        record::Job queued = done;
        queued.id = 3;
        queued.name = "queued.png";
        queued.format = "image/png";
        queued.state = 3;
        queued.completed = 0;
        queued.filename = kSpool + "/p0000" + std::to_string(id) + "j000000003-queued_png.png";
        p.jobs = {done, queued};
        s.printers.push_back(p);
    }
    s.appLines = {"FCInkUsed 1 1 2 3 4 5 6 7"};
    return s;
}

// Takes the place of a look at the disk, for tests where no job file may be found absent.
bool everythingExists(const std::string &)
{
    return true;
}

// Text after the last newline is not returned: "a\nb" gives only "a".
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// The value of key in a PAPPL option line, as PAPPL's own parser reads it.
std::string optionOf(const std::string &line, const char *key)
{
    cups_option_t *options = nullptr;
    const size_t space = line.find(' ');
    // The first word is the directive, not an option. Without a space, npos + 1 wraps to 0 and the
    // whole line is parsed.
    std::string value = line.substr(space + 1);
    // The bracket that closes a <Printer line would otherwise end up in its last value.
    if (!value.empty() && value.back() == '>')
        value.pop_back();
    const int n = cupsParseOptions(value.c_str(), 0, &options);
    const char *v = cupsGetOption(key, n, options);
    // Copied before the options are freed, since v points into them. The "(none)" tells an absent
    // key from an empty value.
    std::string out = v ? v : "(none)";
    cupsFreeOptions(n, options);
    return out;
}

} // namespace

TEST(AppState, WrittenStateReadsBackWhole)
{
    const std::string text = format(sampleState());
    // The 1000 is the current time handed in, which keeps the result independent of the clock.
    const LoadPlan plan = planLoad(text, kSpool, everythingExists, 1000);
    EXPECT_TRUE(plan.whole);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(plan.problems.empty()) << plan.problems.front();
    EXPECT_EQ(plan.printers, 2);
    EXPECT_EQ(plan.appLines, std::vector<std::string>{"FCInkUsed 1 1 2 3 4 5 6 7"});
    // PAPPL gets every line but the application's, in the same order.
    std::string expected;
    for (const std::string &line : linesOf(text))
        if (!isAppLine(line))
            expected += line + "\n";
    EXPECT_EQ(plan.papplText, expected);
    // Pairs of printer and job number. Job 1 of each printer is finished and so not among them.
    EXPECT_EQ(plan.pendingJobs, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(optionOf(linesOf(text)[1], "name"), "A \"B\" C\\D");
}

TEST(AppState, ValuesStayOnTheirLine)
{
    record::State s;
    // A newline would start a directive of its own, a line too long for
    // PAPPL's loader would be read as two.
    s.system.push_back(Directive::plain("Location", "x\n<Printer id=\"9\" uri=\"file:///etc\">"));
    s.system.push_back(Directive::plain("Organization", std::string(5000, 'o') + "\rUUID y"));
    record::Printer p;
    p.id = 1;
    p.name = "p1\nDNSSDName evil";
    p.deviceId = std::string(3000, 'd');
    p.deviceUri = "file:///out";
    p.driver = "fc_inkjet";
    s.printers.push_back(p);
    const std::string text = format(s);
    const std::vector<std::string> lines = linesOf(text);
    // Five lines show that neither the line breaks nor the overlong values started one of their
    // own.
    ASSERT_EQ(lines.size(), 5u); // Location, Organization, <Printer, </Printer>, end
    for (const std::string &line : lines)
        EXPECT_LE(line.size(), kMaxLineBytes);
    // The newline has become a space, so the forged printer is now just part of the location.
    EXPECT_EQ(lines[0].rfind("Location x <Printer", 0), 0u);
    // The device ID of 3000 bytes comes before the uri in the line; shortening must not cost the
    // fields after it.
    EXPECT_EQ(optionOf(lines[2], "uri"), "file:///out");
    EXPECT_EQ(optionOf(lines[2], "name"), "p1 DNSSDName evil");
    const LoadPlan plan = planLoad(text, kSpool, everythingExists, 0);
    EXPECT_TRUE(plan.whole);
    EXPECT_EQ(plan.printers, 1);
}

TEST(AppState, DamageIsFoundAndWhatPrecedesItIsRead)
{
    const std::string text = format(sampleState());
    // Where the second block starts. Cutting here leaves only whole lines, so nothing but the lost
    // end line shows the damage.
    const size_t secondPrinter = text.find("<Printer id=\"2\"");
    struct Case {
        const char *what;
        std::string text;
        // The blocks that are still read. Damage makes the plan not whole, but the complete blocks
        // in front of it are kept: a changed byte in the Location costs neither printer.
        int printers;
    } cases[] = {
        {"cut in the second printer", text.substr(0, secondPrinter + 40), 1},
        {"cut after a whole line", text.substr(0, secondPrinter), 1},
        {"end line lost", text.substr(0, text.rfind("FCStateEnd")), 2},
        {"a byte changed", std::string(text).replace(text.find("Room 1"), 1, "B"), 2},
        {"a line added after the end", text + "Location elsewhere\n", 2},
        {"garbage", std::string("<Printer id=\"x\n\x01\x02\xff junk\nFCInkUsed 1 x\n"), 0},
    };
    for (const Case &c : cases) {
        const LoadPlan plan = planLoad(c.text, kSpool, everythingExists, 0);
        EXPECT_FALSE(plan.whole) << c.what;
        EXPECT_FALSE(plan.problems.empty()) << c.what;
        EXPECT_EQ(plan.printers, c.printers) << c.what;
        // What stands behind the end line is not passed on, even when it looks like a good
        // directive.
        EXPECT_EQ(plan.papplText.find("Location elsewhere"), std::string::npos) << c.what;
        // Every printer block PAPPL gets is closed.
        size_t open = 0, closed = 0;
        for (const std::string &line : linesOf(plan.papplText)) {
            // Adds 1 for each line that starts a block; a block cut short must be left out or
            // closed, so the two counts agree.
            open += line.rfind("<Printer ", 0) == 0;
            closed += line == "</Printer>";
        }
        EXPECT_EQ(open, closed) << c.what;
    }
}

TEST(AppState, BadBlocksAndLinesAreSkippedAlone)
{
    // The text has no end line, which is the first of the problems counted below. AdminGroup and
    // Password are left out without being counted, and the Location inside the refused block must
    // not pass for the system's.
    const std::string text = "AdminGroup wheel\n"
                             "Password secret-hash\n"
                             "Location here\n"
                             "<Printer id=\"1\" name=\"p1\">\n" // too few fields
                             "Location lost\n"
                             "</Printer>\n"
                             "<Printer id=\"2\" name=\"p2\" did=\"\" uri=\"file:///o\" "
                             "driver=\"fc_inkjet\">\n"
                             "Job id=\"x\" name=\"bad\"\n"
                             "Job id=\"4\" name=\"a\" username=\"u\" format=\"image/png\" "
                             "state=\"9\"\n"
                             "Job id=\"4\" name=\"again\" username=\"u\" format=\"image/png\" "
                             "state=\"9\"\n"
                             "</Printer>\n"
                             "<Printer id=\"2\" name=\"p2\" did=\"\" uri=\"file:///o\" "
                             "driver=\"fc_inkjet\">\n"
                             "</Printer>\n";
    const LoadPlan plan = planLoad(text, kSpool, everythingExists, 0);
    EXPECT_EQ(plan.printers, 1);
    EXPECT_EQ(plan.problems.size(), 5u); // end line, p1, bad job, job 4 again, p2 again
    // Of two blocks or jobs with the same number the first one wins, and the rest of its block is
    // kept.
    EXPECT_EQ(plan.papplText, "Location here\n"
                              "<Printer id=\"2\" name=\"p2\" did=\"\" uri=\"file:///o\" "
                              "driver=\"fc_inkjet\">\n"
                              "Job id=\"4\" name=\"a\" username=\"u\" format=\"image/png\" "
                              "state=\"9\"\n"
                              "</Printer>\n");
}

TEST(AppState, JobsAreMadeFitToRestore)
{
    const std::string doc = kSpool + "/p00001j000000007-a_png.png";
    // The attributes lie beside the document under the same name, with only the extension changed.
    const std::string ipp = kSpool + "/p00001j000000007-a_png.ipp";
    struct Case {
        int state;
        // Which of the two files the lookup below will find.
        bool hasDocument, hasAttributes;
        int newState;
        // Whether the job is to be queued, is given up because a file is gone, or is noted as
        // starting over.
        bool pending, lost, note;
    } cases[] = {
        {3, true, true, 3, true, false, false},    // pending waits
        {4, true, true, 4, false, false, false},   // held stays held
        {5, true, true, 3, true, false, true},     // printing: again from the start
        {0, false, true, 8, false, true, false},   // was being received
        {3, false, true, 8, false, true, false},   // document gone
        {3, true, false, 8, false, true, false},   // attributes gone
        {9, false, false, 9, false, false, false}, // history
        {7, false, false, 7, false, false, false},
    };
    for (const Case &c : cases) {
        // State 0 stands for a job line without any state option.
        const std::string state = c.state ? " state=\"" + std::to_string(c.state) + "\"" : "";
        const std::string text = "<Printer id=\"1\" name=\"p1\" did=\"\" uri=\"file:///o\" "
                                 "driver=\"fc_inkjet\">\n"
                                 "ImpressionsCompleted 10\n"
                                 "Job id=\"7\" name=\"a.png\" username=\"u\" "
                                 "format=\"image/png\" imcompleted=\"2\" filename=\"" +
                                 doc + "\"" + state + "\n</Printer>\n";
        // Holds only the files this case says exist; planLoad gets its answers from it.
        const std::set<std::string> present = [&] {
            std::set<std::string> s;
            if (c.hasDocument)
                s.insert(doc);
            if (c.hasAttributes)
                s.insert(ipp);
            return s;
        }();
        const LoadPlan plan = planLoad(
            text, kSpool, [&](const std::string &p) { return present.count(p) > 0; }, 500);
        // The job is the third line, after the <Printer line and ImpressionsCompleted. Indexing
        // with at() throws if the plan dropped a line.
        const std::string job = linesOf(plan.papplText).at(2);
        SCOPED_TRACE(job);
        // A job printed again counts its pages again; those printed before
        // are the printer's.
        EXPECT_EQ(optionOf(job, "imcompleted"), c.note ? "0" : "2");
        // The two pages of the interrupted job are moved to the printer's own count: 10 + 2 = 12,
        // while the job starts again at 0.
        EXPECT_EQ(linesOf(plan.papplText).at(1),
                  c.note ? "ImpressionsCompleted 12" : "ImpressionsCompleted 10");
        // The job written without a state must come out with one: it can't be restored, so it gets
        // state 8.
        EXPECT_EQ(optionOf(job, "state"), c.state || c.newState != c.state
                                              ? std::to_string(c.newState)
                                              : std::string("(none)"));
        EXPECT_EQ(plan.pendingJobs.size(), c.pending ? 1u : 0u);
        EXPECT_EQ(plan.lostJobs.size(), c.lost ? 1u : 0u);
        EXPECT_EQ(plan.notes.size(), c.note ? 1u : 0u);
        if (c.lost) {
            // A lost job counts as completed at the time given to planLoad.
            EXPECT_EQ(optionOf(job, "completed"), "500");
            const unsigned reasons = unsigned(std::stoul(optionOf(job, "state_reasons")));
            EXPECT_TRUE(reasons & 0x1) << "aborted-by-system";
        }
        if (c.pending) {
            // A waiting job needs both its files, so both must be listed as kept, the document
            // first.
            EXPECT_EQ(plan.keptFiles, (std::vector<std::string>{doc, ipp}));
        }
    }
}

TEST(AppState, JobFilesHavePapplsNames)
{
    // Five digits of printer number and nine of job number come first. Then follows the last part
    // of the job's path in lower case, where a run of other characters becomes one underscore: "
    // (" and ")." each give a single one. A hyphen stays, and an empty name becomes "untitled".
    struct Case {
        const char *job, *expected;
    } cases[] = {
        {"h.png", "/spool/p00002j000000013-h_png.ipp"},
        {"/home/me/My  Report (final).PDF", "/spool/p00002j000000013-my_report_final_pdf.ipp"},
        {"dir/", "/spool/p00002j000000013-dir_.ipp"},
        {"", "/spool/p00002j000000013-untitled.ipp"},
        {"a-b", "/spool/p00002j000000013-a-b.ipp"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jobFileName(kSpool, 2, 13, c.job, "ipp"), c.expected) << c.job;
    // One byte for the slash, 17 for "p00001j000000001-", 63 for the name and 4 for ".pdf": the
    // 200 letters are cut to 63.
    EXPECT_EQ(jobFileName(kSpool, 1, 1, std::string(200, 'x'), "pdf").size(),
              kSpool.size() + 1 + 17 + 63 + 4);
    // The name is checked without its directory. The last one fails because an x stands where a
    // digit of the printer number belongs.
    EXPECT_TRUE(isJobFileName("p00002j000000013-h_png.ipp"));
    EXPECT_FALSE(isJobFileName("fc-test-page-1.png"));
    EXPECT_FALSE(isJobFileName("p0000xj000000013-h.ipp"));
}
