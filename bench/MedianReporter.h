#pragma once
// The console reporter of a benchmark that prints its own comparison after the usual
// table: it keeps one time per benchmark, the median when repetitions ran, else the
// run itself, in the benchmark's own unit.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_times[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && !m_times.count(name))
                m_times[name] = run.GetAdjustedRealTime();
        }
    }

protected:
    // By benchmark name.
    std::map<std::string, double> m_times;
};
