// The run of every benchmark program: the usual output, then the peer line
// of PeerReport.h as its last line.

#include "../PeerReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace velk::bench
{
namespace
{
std::vector<Comparison>& registry()
{
    static std::vector<Comparison> comparisons;
    return comparisons;
}

// Whole text against a pattern whose '*' stands for any characters but '/'.
bool globMatches(const char* text, const char* pattern)
{
    if (*pattern == '\0')
        return *text == '\0';
    if (*pattern == '*')
    {
        for (const char* t = text;; ++t)
        {
            if (globMatches(t, pattern + 1))
                return true;
            if (*t == '\0' || *t == '/')
                return false;
        }
    }
    return *text == *pattern && globMatches(text + 1, pattern + 1);
}

// The name, or its part up to one of its '/', matches the pattern.
bool matches(const std::string& name, const std::string& pattern)
{
    if (pattern.empty())
        return false;
    for (size_t end = 0; end != std::string::npos; end = name.find('/', end + 1))
        if (end > 0 && globMatches(name.substr(0, end).c_str(), pattern.c_str()))
            return true;
    return globMatches(name.c_str(), pattern.c_str());
}

using Run = benchmark::BenchmarkReporter::Run;

double secondsPerIteration(const Run& run, Measure::Kind kind)
{
    const bool real = kind == Measure::RealTime || run.run_name.time_type.find("real_time") != std::string::npos ||
                      run.run_name.time_type.find("manual_time") != std::string::npos;
    const double t = real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    return t / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

double counter(const Run& run, const std::string& name)
{
    const auto c = run.counters.find(name);
    return c == run.counters.end() ? 0.0 : double(c->second.value);
}

// Our time over the peer's; 0 when it cannot be told.
double ratioOf(const Comparison& c, const Run& ours, const Run* peer)
{
    switch (c.measure.kind)
    {
    case Measure::RatioCounter:
    {
        const double r = counter(ours, c.measure.counter);
        return r > 0.0 ? (c.measure.inverted ? 1.0 / r : r) : 0.0;
    }
    case Measure::TimeCounters:
    {
        const double a = counter(ours, c.measure.counter), b = counter(ours, c.measure.peerCounter);
        return a > 0.0 && b > 0.0 ? a / b : 0.0;
    }
    case Measure::OurSeconds:
    {
        const double a = counter(ours, c.measure.counter);
        const double b = peer ? secondsPerIteration(*peer, Measure::Time) : 0.0;
        return a > 0.0 && b > 0.0 ? a / b : 0.0;
    }
    case Measure::Rate:
    {
        const double a = counter(ours, c.measure.counter), b = peer ? counter(*peer, c.measure.counter) : 0.0;
        return a > 0.0 && b > 0.0 ? b / a : 0.0;
    }
    default:
    {
        const double a = secondsPerIteration(ours, c.measure.kind);
        const double b = peer ? secondsPerIteration(*peer, c.measure.kind) : 0.0;
        return a > 0.0 && b > 0.0 ? a / b : 0.0;
    }
    }
}

std::string number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, x >= 100.0 ? "%.0f" : x >= 10.0 ? "%.1f" : x >= 0.1 ? "%.2f" : "%.2g", x);
    return text;
}

std::string range(double low, double high)
{
    return number(low) == number(high) ? number(low) : number(low) + "-" + number(high);
}

// Passes everything to the display and keeps the runs.
class Collector : public benchmark::BenchmarkReporter
{
public:
    explicit Collector(benchmark::BenchmarkReporter* display) : display(display) {}

    bool ReportContext(const Context& context) override { return display->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& reports) override
    {
        display->ReportRuns(reports);
        for (const Run& r : reports)
            if (r.run_type == Run::RT_Iteration)
                runs.push_back(r);
    }
    void Finalize() override { display->Finalize(); }

    // Our time over the peer's for each of our runs the comparison pairs;
    // problem: the message of a run that failed.
    std::vector<double> ratiosOf(const Comparison& c, std::string& problem) const
    {
        std::vector<const Run*> ours, peers;
        for (const Run& r : runs)
            for (auto [list, pattern] : {std::pair{&ours, &c.ours}, std::pair{&peers, &c.peer}})
                if (matches(r.benchmark_name(), *pattern))
                {
                    if (r.error_occurred)
                        problem = r.error_message;
                    else
                        list->push_back(&r);
                }
        std::vector<double> ratios;
        const bool oneRun = c.measure.kind == Measure::RatioCounter || c.measure.kind == Measure::TimeCounters;
        // Pairs by arguments when any run of ours has the arguments of a
        // peer's run; else each of ours meets the fastest peer's run.
        bool byArguments = false;
        for (const Run* a : ours)
            for (const Run* b : peers)
                byArguments = byArguments || a->run_name.args == b->run_name.args;
        for (const Run* a : ours)
        {
            double ratio = oneRun ? ratioOf(c, *a, nullptr) : 0.0;
            for (const Run* b : oneRun ? std::vector<const Run*>() : peers)
                if (!byArguments || a->run_name.args == b->run_name.args)
                    ratio = std::max(ratio, ratioOf(c, *a, b));
            if (ratio > 0.0)
                ratios.push_back(ratio);
        }
        return ratios;
    }

    std::string peerLine() const
    {
        std::ostringstream line;
        int shown = 0;
        for (const Comparison& c : registry())
        {
            std::string problem;
            const std::vector<double> ratios = ratiosOf(c, problem);
            if (ratios.empty() && problem.empty())
                continue; // not among the benchmarks run
            line << (shown++ ? "; " : "") << c.what << ": ";
            if (ratios.empty())
            {
                // On the one line: the message's first line, shortened.
                problem = problem.substr(0, std::min(problem.find('\n'), size_t(160)));
                line << "not measured (" << problem << ")";
            }
            else
            {
                const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
                line << range(*low, *high);
                if (ratios.size() > 1)
                    line << " over " << ratios.size() << " runs";
                line << " = " << range(1.0 / *high, 1.0 / *low) << "x the peer's speed";
            }
            line << " [peer: " << c.settings << "]";
        }
        if (shown == 0)
            return registry().empty() ? std::string() : "peers: none of the comparisons ran";
        return "peers (our time / the peer's, below 1 ours is faster): " + line.str();
    }

private:
    benchmark::BenchmarkReporter* display;
    std::vector<Run> runs;
};
} // namespace

PeerReport::PeerReport(std::initializer_list<Comparison> comparisons)
{
    registry().insert(registry().end(), comparisons.begin(), comparisons.end());
}

int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::BenchmarkReporter* display = benchmark::CreateDefaultDisplayReporter();
    Collector collector(display);
    benchmark::RunSpecifiedBenchmarks(&collector);
    // On the console the line comes last; beside JSON or CSV it goes to the
    // error stream, which keeps the output readable by tools.
    if (const std::string line = collector.peerLine(); !line.empty())
    {
        std::ostream& out = dynamic_cast<benchmark::ConsoleReporter*>(display) ? std::cout : std::cerr;
        out << line << std::endl;
    }
    benchmark::Shutdown();
    return 0;
}
} // namespace velk::bench

// Weak, so that a program needing set-up around the run keeps its own main
// (which calls runBenchmarks).
__attribute__((weak)) int main(int argc, char** argv)
{
    return velk::bench::runBenchmarks(argc, argv);
}

