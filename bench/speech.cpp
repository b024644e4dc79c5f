// Recognising 60 s of speech with a model made at run time (random weights),
// beside whisper-cli from the same whisper.cpp tree with the same model,
// audio and threads. The engine recognises the audio in four 15 s chunks, so
// the peer gets the same four chunks as four input files of one run (one
// model load, as ours).

#include "InTurns.h"
#include "PeerReport.h"
#include "captions/speech/TranscriptionEngine.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace
{
using namespace velk;

const velk::bench::PeerReport peers({
    {"recognising 60 s vs whisper-cli", "BM_Recognise", "BM_WhisperCli",
     "whisper-cli -bs 1 -bo 5 -nfa -ng -t 4 -l en on the four 15 s chunks, random 16-wide model"},
});

struct Fixture
{
    juce::File folder = juce::File::createTempFile("velk-speech-bench");
    juce::File model;
    std::vector<juce::File> chunks;
    std::vector<float> samples;
    bool ok = false;

    Fixture()
    {
        folder.createDirectory();
        model = folder.getChildFile("random.bin");
        const auto generator = juce::String(VELK_SOURCE_DIR) + "/captions/speech/tests/support/make_test_model.py";
        const auto speech = folder.getChildFile("speech.wav").getFullPathName();
        const auto all = folder.getChildFile("all.wav").getFullPathName();
        ok = std::system(("/usr/bin/python3 '" + generator + "' '" + model.getFullPathName() + "'").toRawUTF8()) == 0 &&
             std::system(("espeak-ng -w '" + speech +
                          "' 'Speech for the benchmark of the recogniser, spoken by a synthetic voice, "
                          "one sentence after another, until a minute of audio is filled.'")
                             .toRawUTF8()) == 0 &&
             std::system(("sox '" + speech + "' '" + speech + "' '" + speech + "' '" + speech + "' '" + speech +
                          "' '" + speech + "' -r 16000 -c 1 -b 16 '" + all + "' pad 0 60 trim 0 60 2>/dev/null")
                             .toRawUTF8()) == 0;
        for (int i = 0; ok && i < 4; ++i)
        {
            const auto chunk = folder.getChildFile("chunk" + juce::String(i) + ".wav");
            ok = std::system(("sox '" + all + "' '" + chunk.getFullPathName() + "' trim " + juce::String(15 * i) +
                              " 15")
                                 .toRawUTF8()) == 0;
            chunks.push_back(chunk);
        }
        std::ifstream in(all.toStdString(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        const size_t count = 60 * 16000;
        if (ok && bytes.size() >= count * 2)
        {
            const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + bytes.size() - count * 2);
            for (size_t i = 0; i < count; ++i)
                samples.push_back(float(pcm[i]) / 32768.0f);
        }
        ok = ok && samples.size() == count;
    }
    ~Fixture() { folder.deleteRecursively(); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// One recognition of the minute, from the model load to the results:
// the number of segments, or -1 when the model did not load.
long recogniseOnce(const Fixture& f)
{
    editing::WhisperCppEngine engine;
    if (!engine.loadModelFile(f.model, 0))
        return -1;
    engine.setLanguage("en");
    engine.startTranscription(0.0, 60.0);
    for (size_t at = 0; at < f.samples.size(); at += 16000)
    {
        audio::Signal32 block(1, 16000);
        std::copy(f.samples.begin() + long(at), f.samples.begin() + long(at) + 16000, block.getWritePointer(0));
        engine.addAudio(block);
    }
    engine.endTranscription();
    return long(engine.getResults().size());
}

// whisper-cli on the four chunks in one run; false when it failed.
bool cliOnce(const Fixture& f)
{
    juce::String command = juce::String(VELK_WHISPER_CLI) + " -m '" + f.model.getFullPathName() +
                           "' -bs 1 -bo 5 -nfa -ng -t 4 -l en -np";
    for (const auto& chunk : f.chunks)
        command << " -f '" << chunk.getFullPathName() << "'";
    command << " >/dev/null 2>&1";
    return std::system(command.toRawUTF8()) == 0;
}

void BM_Recognise(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.ok)
    {
        state.SkipWithError("model, espeak-ng or sox failed");
        return;
    }
    long segments = 0;
    for (auto _ : state)
        if ((segments = recogniseOnce(f)) < 0)
        {
            state.SkipWithError("the model did not load");
            return;
        }
    state.counters["segments"] = double(segments);
}
BENCHMARK(BM_Recognise)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_WhisperCli(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.ok)
    {
        state.SkipWithError("model, espeak-ng or sox failed");
        return;
    }
    for (auto _ : state)
        if (!cliOnce(f))
            state.SkipWithError("whisper-cli failed");
}
BENCHMARK(BM_WhisperCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same two runs in turns, for a ratio that holds on a loaded machine.
void BM_RecogniseInTurnsWithWhisperCli(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.ok)
    {
        state.SkipWithError("model, espeak-ng or sox failed");
        return;
    }
    bool failed = false;
    bench::inTurns<std::milli>(
        state, "ours_ms", "whisper_cli_ms", [&] { failed = recogniseOnce(f) < 0 || failed; },
        [&] { failed = !cliOnce(f) || failed; });
    if (failed)
        state.SkipWithError("a run failed");
}
BENCHMARK(BM_RecogniseInTurnsWithWhisperCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
} // namespace
