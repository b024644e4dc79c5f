// The whisper.cpp engine with models made at test time: loading and refusing
// model files, the chunking of a run, the segment times and texts, and the
// same tokens as whisper-cli from the same tree on the same model and audio.

#include "captions/speech/TranscriptionEngine.h"
#include "captions/speech/tests/support/SpeechTestSupport.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstring>
#include <malloc.h>
#include <fstream>

namespace
{
using namespace velk;
using editing::TranscribedSegment;
using editing::WhisperCppEngine;

class SpeechEngine : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<testsupport::TemporaryFolder>("velk-speech");
        if (!testsupport::programPresent("/usr/bin/python3"))
            return;
        generated = speechtest::makeModel(folder->file("random.bin")) &&
                    speechtest::makeModel(folder->file("word.bin"), "word") &&
                    speechtest::makeModel(folder->file("music.bin"), "[Music]");
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override
    {
        VELK_NEED_MODEL_GENERATOR();
        ASSERT_TRUE(generated) << "make_test_model.py failed";
    }

    static juce::File model(const std::string& name) { return juce::File(folder->file(name)); }

    static std::list<TranscribedSegment> recognise(const std::string& name, double offset, int samples,
                                                   int device = 0)
    {
        WhisperCppEngine engine;
        EXPECT_TRUE(engine.loadModelFile(model(name), device));
        engine.setLanguage("en");
        engine.startTranscription(offset, samples / 16000.0);
        EXPECT_TRUE(engine.addAudio(speechtest::tone(samples)));
        EXPECT_TRUE(engine.endTranscription());
        return engine.getResults();
    }

    static inline std::unique_ptr<testsupport::TemporaryFolder> folder;
    static inline bool generated = false;
};

TEST_F(SpeechEngine, LoadsAGeneratedModelAndRefusesMissingAndDamagedFiles)
{
    WhisperCppEngine engine;
    EXPECT_TRUE(engine.loadModelFile(model("random.bin"), 0));
    EXPECT_TRUE(engine.hasModel());
    EXPECT_EQ(engine.getChunkLength(), 240000);

    const auto size = model("random.bin").getSize();
    // Cut inside the header, the filters, the vocabulary, right after the
    // vocabulary (which the library itself would take for an empty model),
    // inside a tensor header and inside the last tensor's data.
    const long vocabularyEnd = 4 + 11 * 4 + 8 + 80 * 201 * 4 + 4 + [] {
        long bytes = 0;
        for (int i = 0; i < 50256; ++i)
            bytes += 4 + (i == 220 ? 1 : i == 1000 ? 5 : long(std::to_string(i).size()) + 1);
        return bytes;
    }();
    for (const long cut : {20L, 2000L, 100000L, vocabularyEnd, vocabularyEnd + 6, long(size) - 3})
    {
        SCOPED_TRACE(cut);
        const auto path = folder->file("cut.bin");
        ASSERT_TRUE(speechtest::makeModel(path, {}, cut));
        WhisperCppEngine damaged;
        EXPECT_FALSE(damaged.loadModelFile(juce::File(path), 0));
        EXPECT_FALSE(damaged.hasModel());
        EXPECT_FALSE(damaged.addAudio(speechtest::tone(1000)));
        EXPECT_FALSE(damaged.endTranscription());
    }
    // Hyper-parameters the library would abort on or size its buffers by:
    // an unknown file type, a vocabulary that moves its special tokens, an
    // audio context of a billion frames, heads that do not divide the state.
    juce::MemoryBlock original;
    ASSERT_TRUE(model("random.bin").loadFileAsData(original));
    const struct
    {
        int field; // index among the eleven hyper-parameters
        int32_t value;
    } patches[] = {{10, 5}, {10, 1005}, {0, 60000}, {1, 1 << 30}, {3, 3}};
    for (const auto& p : patches)
    {
        SCOPED_TRACE(p.field);
        auto bytes = original;
        std::memcpy(static_cast<char*>(bytes.getData()) + 4 + 4 * p.field, &p.value, 4);
        const juce::File patched(folder->file("patched.bin"));
        ASSERT_TRUE(patched.replaceWithData(bytes.getData(), bytes.getSize()));
        WhisperCppEngine engine;
        EXPECT_FALSE(engine.loadModelFile(patched, 0));
    }

    WhisperCppEngine missing;
    EXPECT_FALSE(missing.loadModelFile(model("absent.bin"), 0));
    EXPECT_FALSE(missing.addAudio(speechtest::tone(16000)));
}

// Bytes the allocator has handed out, in small blocks and in mapped ones.
size_t allocatedBytes()
{
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(SpeechEngine, AnEngineDroppedWithoutEndingItsRunReleasesTheModel)
{
    // A cancelled run destroys its engine without endTranscription.
    const auto run = [] {
        WhisperCppEngine engine;
        ASSERT_TRUE(engine.loadModelFile(model("random.bin"), 0));
        engine.startTranscription(0.0, 1.0);
        engine.addAudio(speechtest::tone(16000));
    };
    run();
    const size_t before = allocatedBytes();
    for (int i = 0; i < 10; ++i)
        run();
    // One loaded model with its decoding state takes over 500 MB here.
    EXPECT_LT(allocatedBytes(), before + 4'000'000);
}

TEST_F(SpeechEngine, WithoutAModelListsLanguagesAndDevices)
{
    WhisperCppEngine engine;
    const auto languages = engine.getLanguages();
    ASSERT_EQ(languages.size(), 99u);
    EXPECT_EQ(languages.front(), (std::pair<std::string, std::string>{"en", "English"}));
    EXPECT_EQ(engine.getInferenceDevices(), (std::list<std::pair<int, std::string>>{{0, "CPU"}, {1, "GPU"}}));
    EXPECT_EQ(engine.getModelSampleRate(), 16000.0);
}

TEST_F(SpeechEngine, RecognisesWholeChunksWhileFedAndTheRestAtTheEnd)
{
    const struct
    {
        int seconds;
        std::vector<WhisperCppEngine::Run> runs; // offset, samples, audio context
    } cases[] = {
        {40, {{0.0, 240000, 0}, {15.0, 240000, 0}, {30.0, 160000, 1050}}},
        {15, {{0.0, 240000, 0}}},
        {4, {{0.0, 64000, 450}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        WhisperCppEngine engine;
        ASSERT_TRUE(engine.loadModelFile(model("word.bin"), 0));
        std::vector<WhisperCppEngine::Run> runs;
        std::vector<int> runsWhileFed;
        engine.onRun = [&](const WhisperCppEngine::Run& run) { runs.push_back(run); };
        engine.setLanguage("en");
        engine.startTranscription(0.0, c.seconds);
        for (int s = 0; s < c.seconds; ++s)
        {
            ASSERT_TRUE(engine.addAudio(speechtest::tone(16000)));
            if (s == 7)
            {
                // A stereo block is refused and leaves the queue as it was:
                // the first chunk still completes at 15 s.
                EXPECT_FALSE(engine.addAudio(audio::Signal32(2, 16000, 0.1f)));
            }
        }
        runsWhileFed.push_back(int(runs.size()));
        EXPECT_TRUE(engine.endTranscription());
        EXPECT_FALSE(engine.hasModel()) << "the model is released at the end";
        EXPECT_FALSE(engine.addAudio(speechtest::tone(16000)));
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i)
        {
            EXPECT_DOUBLE_EQ(runs[i].offset, c.runs[i].offset) << i;
            EXPECT_EQ(runs[i].samples, c.runs[i].samples) << i;
            EXPECT_EQ(runs[i].audioContext, c.runs[i].audioContext) << i;
        }
        EXPECT_EQ(runsWhileFed.front(), c.seconds / 15);
    }
}

TEST_F(SpeechEngine, TheKnownAnswerKeepsTheLibrarysTimesOnTheCallersTimeLine)
{
    for (const int device : {0, 1})
    {
        SCOPED_TRACE(device);
        WhisperCppEngine engine;
        ASSERT_TRUE(engine.loadModelFile(model("word.bin"), device));
        engine.setLanguage("en");
        engine.startTranscription(30.0, 2.0);
        ASSERT_TRUE(engine.addAudio(speechtest::tone(32000)));
        ASSERT_TRUE(engine.endTranscription());
        const auto first = engine.getResults();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first.front().text, "word") << "the leading blank is trimmed";
        EXPECT_NEAR(first.front().begin, 30.04, 1e-9);
        EXPECT_NEAR(first.front().end, 31.48, 1e-9);
        EXPECT_TRUE(engine.getResults().empty()) << "results are handed out once";
    }
    EXPECT_TRUE(recognise("music.bin", 0.0, 32000).empty()) << "bracketed annotations are no speech";
}

// whisper-cli's segments of a 16 kHz WAV file: (from ms, to ms, text).
std::vector<std::tuple<long, long, std::string>> cliSegments(const std::string& model, const std::string& wav,
                                                             const std::string& outBase)
{
    const std::string command = std::string(VELK_WHISPER_CLI) + " -m '" + model + "' -f '" + wav +
                                "' -bs 1 -bo 5 -nfa -ng -t 4 -l en -oj -of '" + outBase + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const auto json = juce::JSON::parse(juce::File(outBase + ".json"));
    std::vector<std::tuple<long, long, std::string>> out;
    if (const auto* list = json["transcription"].getArray())
        for (const auto& entry : *list)
            out.emplace_back(long(int(entry["offsets"]["from"])), long(int(entry["offsets"]["to"])),
                             entry["text"].toString().trimStart().toStdString());
    return out;
}

TEST_F(SpeechEngine, GivesTheSameSegmentsAsWhisperCliOnTheSameModelAndAudio)
{
    VELK_NEED_TOOLS("espeak-ng", "sox");
    // Exactly one chunk of speech: the engine recognises it with the full
    // audio context, as whisper-cli does with its defaults.
    const auto speech = folder->file("speech.wav");
    const auto wav = folder->file("speech16.wav");
    ASSERT_EQ(std::system(("espeak-ng -w '" + speech +
                           "' 'The quick brown fox jumps over the lazy dog while the band plays on the pier.'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("sox '" + speech + "' -r 16000 -c 1 -b 16 '" + wav + "' pad 0 15 trim 0 15 2>/dev/null").c_str()), 0);

    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 44u + 480000u);
    audio::Signal32 samples(1, 240000);
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + bytes.size() - 480000);
    for (int i = 0; i < 240000; ++i)
        samples.getWritePointer(0)[i] = float(pcm[i]) / 32768.0f;

    for (const char* name : {"random.bin", "word.bin"})
    {
        SCOPED_TRACE(name);
        WhisperCppEngine engine;
        ASSERT_TRUE(engine.loadModelFile(model(name), 0));
        engine.setLanguage("en");
        engine.startTranscription(0.0, 15.0);
        ASSERT_TRUE(engine.addAudio(samples));
        ASSERT_TRUE(engine.endTranscription());
        std::vector<std::tuple<long, long, std::string>> ours;
        for (const auto& s : engine.getResults())
            ours.emplace_back(std::lround(s.begin * 1000.0), std::lround(s.end * 1000.0), s.text);
        auto theirs = cliSegments(model(name).getFullPathName().toStdString(), wav, folder->file("cli"));
        std::erase_if(theirs, [](const auto& t) { return std::get<2>(t).empty() || std::get<2>(t)[0] == '['; });
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
    }
}
} // namespace
