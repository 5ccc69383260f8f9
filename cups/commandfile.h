/*
 * commandfile.h - reading a CUPS command file: "#CUPS-COMMAND" at the start
 * of the first line, then one command a line.  A command is the first word
 * of its line (leading blanks skipped); blank lines and lines starting with
 * '#' are skipped.
 */
#ifndef FC_COMMANDFILE_H
#define FC_COMMANDFILE_H

#include <cstdio>
#include <string>

namespace fccups {

/* Longest line kept; the rest of a longer line is read and ignored, so it
 * never turns into a line of its own.  A line's text also stops at a NUL
 * byte, as a C string does. */
constexpr size_t kMaxCommandLine = 1023;

/* Read one line of in without its line end; false at end of input. */
inline bool readCommandLine(FILE *in, std::string &text)
{
    text.clear();
    int c = std::fgetc(in);
    if (c == EOF)
        return false;
    bool ended = false;
    for (; c != EOF && c != '\n'; c = std::fgetc(in)) {
        ended = ended || c == 0 || text.size() == kMaxCommandLine;
        if (!ended)
            text.push_back(char(c));
    }
    while (!text.empty() && text.back() == '\r')
        text.pop_back();
    return true;
}

/* Whether a command read from a file names the command `name`: command
 * names are case-insensitive ("printselftestpage" is PrintSelfTestPage). */
inline bool isCommand(const std::string &command, const char *name)
{
    size_t i = 0;
    for (; i < command.size() && name[i]; ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(command[i]) != lower(name[i]))
            return false;
    }
    return i == command.size() && !name[i];
}

/* Calls run(command) for each command of in, in order, while it returns
 * true.  Returns false, having run nothing, when in is not a command file. */
template <typename Run> bool forEachCommand(FILE *in, Run run)
{
    std::string text;
    bool first = true;
    while (readCommandLine(in, text)) {
        if (first && text.rfind("#CUPS-COMMAND", 0) != 0)
            return false;
        first = false;
        const size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] == '#')
            continue;
        if (!run(text.substr(start, text.find_first_of(" \t", start) - start)))
            break;
    }
    return true;
}

} // namespace fccups

#endif /* FC_COMMANDFILE_H */
