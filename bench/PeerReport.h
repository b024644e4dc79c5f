#pragma once

// The benchmarks' last line: after the run, each program prints one line with
// the ratio of our time to each peer's (below 1: ours is faster) and the
// peer's settings, from the results of the benchmarks it ran. A program
// declares its comparisons once, at namespace scope:
//
//   const velk::bench::PeerReport peers({
//       {"emphasis filter vs sox riaa", "BM_EmphasisBesideRiaaInTurns", "", "libsox riaa, 48 kHz stereo",
//        velk::bench::Measure::ratioCounter("ratio")},
//       {"wave reading vs libsndfile", "BM_ReadOurs", "BM_ReadSndfile", "sf_readf_float, 4096 frames"},
//   });
//
// The programs link support/PeerReport.cpp, whose main runs the benchmarks
// through the usual display and then prints the line (see runBenchmarks).

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace velk::bench
{
// How one comparison's figure is read from the runs.
struct Measure
{
    enum Kind
    {
        Time,        // per-iteration time of two runs: real time for runs timed so, else CPU time
        RealTime,    // per-iteration wall time of two runs
        Rate,        // a counter of two runs where more is faster (samples per second, say)
        RatioCounter, // one run's counter holding our time over the peer's
        TimeCounters, // one run's two counters: our time and the peer's
        OurSeconds    // our run's counter of seconds beside the peer's time per iteration
    };
    Kind kind = Time;
    std::string counter, peerCounter;
    // For RatioCounter: the counter holds the peer's time over ours.
    bool inverted = false;

    static Measure time() { return {}; }
    static Measure realTime() { return {RealTime, {}, {}, false}; }
    static Measure rate(std::string name) { return {Rate, std::move(name), {}, false}; }
    static Measure ratioCounter(std::string name, bool peerOverOurs = false)
    {
        return {RatioCounter, std::move(name), {}, peerOverOurs};
    }
    static Measure ourSeconds(std::string name) { return {OurSeconds, std::move(name), {}, false}; }
    static Measure timeCounters(std::string ours, std::string peer)
    {
        return {TimeCounters, std::move(ours), std::move(peer), false};
    }
};

struct Comparison
{
    Comparison(std::string what, std::string ours, std::string peer, std::string settings,
               Measure measure = Measure::time())
        : what(std::move(what)), ours(std::move(ours)), peer(std::move(peer)), settings(std::move(settings)),
          measure(std::move(measure))
    {
    }

    std::string what;
    // Benchmark names: a run matches by its full name or a part of it up to
    // a '/'; '*' stands for any characters but '/' ("BM_Eq/phase:*/panel:0").
    // Our runs are paired with the peer's runs of the same arguments when
    // any arguments agree, else each with the fastest of the peer's runs
    // (the one to beat). For a RatioCounter or TimeCounters, peer is empty.
    std::string ours, peer;
    // The peer's settings as the line shows them.
    std::string settings;
    Measure measure;
};

class PeerReport
{
public:
    explicit PeerReport(std::initializer_list<Comparison> comparisons);
};

// Runs the benchmarks the command line selects, then prints the peer line;
// main's exit status. The shared main calls it; a program that needs set-up
// around the run defines main itself and calls it there.
int runBenchmarks(int argc, char** argv);
} // namespace velk::bench
