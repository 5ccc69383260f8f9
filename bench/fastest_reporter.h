// fastest_reporter.h - the console output as usual, and the seconds per page
// of every benchmark kept: the fastest repetition, the one least disturbed by
// the rest of the machine.
#ifndef FC_BENCH_FASTEST_REPORTER_H
#define FC_BENCH_FASTEST_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class FastestReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const double perPage = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto [it, added] = seconds.emplace(run.run_name.function_name, perPage);
            if (!added && perPage < it->second)
                it->second = perPage;
        }
    }
    std::map<std::string, double> seconds;
};

#endif
