// The filter removal effect without a window: its identity, ".filter" files
// byte by byte (read back by numpy), the reader's bounds, writes that fail
// and keep the old file, the default folder, and the two elements of the
// saved state with their conditions.
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/FilterRemovalFiles.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace velk;
using namespace velk::audio;
namespace ff = velk::audio::filterfiles;

namespace
{
// The mono formats and filter rates below share this value, so lengths can be worked out from it:
// 10 ms is 480 samples here.
constexpr double rate = 48000.0;

// The saved state as bytes, so that two states can be compared with ==. The check is an EXPECT
// because gtest's ASSERT macros return without a value and cannot stand in a function that returns
// one.
std::vector<uint8_t> stateOf(BaseAudioProcessor& p)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(p.saveState(stream));
    return stream->toVector();
}

// A file that cannot be opened gives an empty vector rather than an error, so callers compare
// sizes or contents.
std::vector<uint8_t> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read or replaced at once.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Seeded noise through a resonance, so that learning finds a filter.
Signal32 colouredNoise(int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.1f);
    Signal32 s(1, length);
    float y1 = 0.0f, y2 = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        // The recursion has poles of radius sqrt(0.8), about 0.89, so it stays stable and peaks
        // near 3.5 kHz at 48 kHz.
        const float y = n(rng) + 1.6f * y1 - 0.8f * y2;
        y2 = y1;
        y1 = y;
        // The scale is applied to the output only. Scaling y before it is stored in y1 would
        // change the resonance.
        s.getWritePointer(0)[i] = 0.2f * y;
    }
    return s;
}

// Feeds the input in whole blocks and drops a tail that does not fill one: 48000 samples give 46
// blocks of 1024, so 47104 are processed. Each block's channels are appended one after the other,
// so the result is one continuous signal only for mono.
std::vector<float> render(BaseAudioProcessor& p, const Signal32& input, int block = 1024)
{
    std::vector<float> out;
    for (int at = 0; at + block <= input.getNumOfSamples(); at += block)
    {
        Signal32 b(input.getNumOfChannels(), block);
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            std::copy_n(input.getReadPointer(c) + at, block, b.getWritePointer(c));
        const Signal32 y = p.process(b, false);
        for (int c = 0; c < y.getNumOfChannels(); ++c)
            out.insert(out.end(), y.getReadPointer(c), y.getReadPointer(c) + y.getNumOfSamples());
    }
    return out;
}

// A 10 ms filter learnt at 48 kHz, then held.
std::unique_ptr<LustrenProcessor> learnt()
{
    // The filter length is set before learning starts, and the mode goes to Hold only after the
    // noise has been processed. The rendered output is dropped, since only the filter left in the
    // processor matters.
    auto p = std::make_unique<LustrenProcessor>();
    EXPECT_TRUE(p->setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    p->setParameterValue(Deconvolution::FilterLengthIndex, 10.0f);
    p->setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Learn));
    render(*p, colouredNoise(48000 * 3, 4));
    p->setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
    return p;
}

// The folder is declared before the variable because the variable's value is taken from it.
// Members are destroyed in reverse order, so the guard on XDG_CONFIG_HOME ends while the folder
// object still exists.
class FilterRemovalEffect : public ::testing::Test
{
protected:
    testsupport::TemporaryFolder folder {"velk-filterremoval"};
    testsupport::ScopedEnvironmentVariable config {"XDG_CONFIG_HOME", folder.file("config")};
};

TEST_F(FilterRemovalEffect, Identity)
{
    // The registration comes before the factory is asked for the effect by its identifier.
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto created = factory.createProcessor(processor_ids::LustrenProcessor);
    ASSERT_NE(dynamic_cast<LustrenProcessor*>(created.get()), nullptr);
    EXPECT_EQ(created->getName(), "Lustren");
    EXPECT_EQ(created->getNumOfParameters(), 43);
    // The sixteen bytes are compared in the order getBytes() returns them, so a change of byte
    // order inside the identifier fails here too.
    const std::array<uint8_t, 16> bytes = {0x62, 0x77, 0x08, 0xb7, 0x27, 0xc2, 0xcd, 0x43,
                                           0xb6, 0x3f, 0x94, 0xae, 0xb8, 0x94, 0xa8, 0x5a};
    EXPECT_EQ(created->getUniqueIdentifier().getBytes(), bytes);
}

TEST_F(FilterRemovalEffect, ALearntFilterFileAsNumpyReadsIt)
{
    auto p = learnt();
    ASSERT_EQ(p->sourceFilter.getNumOfChannels(), 1);
    // 10 ms at 48 kHz are 480 samples, and the filter has one coefficient more.
    ASSERT_EQ(p->sourceFilter.getNumOfSamples(), 481);
    const std::string path = folder.file("room.filter");
    std::string message;
    ASSERT_TRUE(p->saveFilterFile(path, message)) << message;
    const auto bytes = bytesOf(path);
    // The header takes 28 bytes: identifier 8, version 4, rate 8, channels 4 and length 4. The
    // samples follow as floats: 28 + 4 * 481 = 1952.
    ASSERT_EQ(bytes.size(), 1952u);
    // The first eight bytes are the identifier with its lowest byte first, the number the script
    // below compares as 0x15B9FB841FBF4A31. The last four are version 1.
    const std::vector<uint8_t> head = {0x31, 0x4A, 0xBF, 0x1F, 0x84, 0xFB, 0xB9, 0x15, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), head);
    double storedRate = 0.0;
    int32_t channels = 0, length = 0;
    // The fields are copied out with memcpy because the file packs them without padding: the
    // double starts at offset 12, which is not a multiple of eight.
    std::memcpy(&storedRate, bytes.data() + 12, 8);
    std::memcpy(&channels, bytes.data() + 20, 4);
    std::memcpy(&length, bytes.data() + 24, 4);
    EXPECT_EQ(storedRate, 48000.0);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(length, 481);

    const std::string script = folder.file("read.py");
    // The script reads the same layout with explicit little-endian types, so it checks the format
    // independently of the C++ reader. It prints nine significant digits, enough for every finite
    // float to survive the trip through text unchanged.
    std::ofstream(script) << "import sys, numpy as np\n"
                             "b = open(sys.argv[1], 'rb').read()\n"
                             "ident, version = np.frombuffer(b[:8], '<u8')[0], np.frombuffer(b[8:12], '<u4')[0]\n"
                             "r = np.frombuffer(b[12:20], '<f8')[0]; c, l = np.frombuffer(b[20:28], '<i4')\n"
                             "a = np.frombuffer(b[28:], '<f4').reshape(c, l)\n"
                             "assert ident == 0x15B9FB841FBF4A31 and version == 1 and r == 48000.0\n"
                             "np.savetxt(sys.argv[2], a[0], fmt='%.9g')\n";
    // Python ends with a nonzero status when an assert in the script fails or numpy cannot be
    // imported, so both show up here.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + path + " " + folder.file("a.txt")).c_str()), 0);
    std::ifstream values(folder.file("a.txt"));
    std::vector<float> read;
    // The loop ends at the first value that cannot be parsed, so the count checked next also shows
    // that the whole text was readable.
    for (float v; values >> v;)
        read.push_back(v);
    ASSERT_EQ(read.size(), 481u);
    // Exact equality is right here, because neither the file nor the nine-digit text may lose a
    // bit of a coefficient.
    for (int i = 0; i < 481; ++i)
        ASSERT_EQ(read[size_t(i)], p->sourceFilter.getReadPointer(0)[i]) << i;
    EXPECT_FLOAT_EQ(read[0], 1.0f) << "a prediction-error filter";

    // Loaded as target: "TargetModel" becomes Custom with the same filter.
    LustrenProcessor target;
    ASSERT_TRUE(target.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    ASSERT_TRUE(target.loadFilterFile(path, true, message)) << message;
    EXPECT_EQ(target.getParameterValue(Deconvolution::TargetModelIndex), 5.0f);
    EXPECT_EQ(target.targetFilter.getNumOfSamples(), 481);
    // As source: held.
    LustrenProcessor source;
    ASSERT_TRUE(source.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    ASSERT_TRUE(source.loadFilterFile(path, false, message));
    EXPECT_EQ(source.getParameterValue(Deconvolution::EstimationModeIndex), 2.0f);

    // Without a filter the writer's file is a header that reads as empty.
    LustrenProcessor empty;
    // Saving with no filter succeeds and writes the 28 header bytes with no samples behind them.
    // The reader has to accept that file, so an empty filter is not an error.
    ASSERT_TRUE(empty.saveFilterFile(folder.file("empty.filter"), message));
    EXPECT_EQ(bytesOf(folder.file("empty.filter")).size(), 28u);
    EXPECT_TRUE(ff::readFileBytes(bytesOf(folder.file("empty.filter"))).has_value());
}

TEST_F(FilterRemovalEffect, TheReaderRefusesAnythingButAnExactFiniteFilter)
{
    Signal32 filter(2, 3, 0.5f);
    // Two channels of three samples give 28 + 4 * 6 = 52 bytes. The damaged files below are cut
    // from or patched into this one, except for the empty one, so it must be readable itself.
    const auto good = ff::fileBytes(filter, 44100.0);
    ASSERT_TRUE(ff::readFileBytes(good).has_value());
    // Returns a copy of the good file with n bytes replaced at an offset. The good bytes stay as
    // they are, so the cases do not add up, and offset plus n has to stay within the 52 bytes.
    auto with = [&](size_t at, const void* value, size_t n) {
        auto b = good;
        std::memcpy(b.data() + at, value, n);
        return b;
    };
    const uint32_t two = 2;
    const int32_t negative = -1, many = 33, huge = (1 << 20) + 1;
    const double zeroRate = 0.0, fastRate = 2e6, nanRate = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto shorter = good;
    shorter.pop_back();
    auto longer = good;
    longer.push_back(0);
    // The offsets are those of the header: 0 identifier, 8 version, 12 rate, 20 channels, 24
    // length; 28 + 4 is the second sample. The order matters, since bad[2], the file with version
    // 2, is picked by position further down. A new case therefore belongs at the end.
    const std::vector<std::vector<uint8_t>> bad = {
        {}, std::vector<uint8_t>(good.begin(), good.begin() + 27), with(8, &two, 4), with(0, &two, 4),
        with(20, &negative, 4), with(20, &many, 4), with(24, &huge, 4), with(24, &negative, 4),
        with(12, &zeroRate, 8), with(12, &fastRate, 8), with(12, &nanRate, 8), with(28 + 4, &inf, 4),
        shorter, longer};
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_FALSE(ff::readFileBytes(bad[i]).has_value()) << i;

    // Through the effect: the message names the file and nothing changes.
    LustrenProcessor p;
    ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    // The state is taken before the failing loads, so a load that changes a parameter or a saved
    // filter before it finds the error is noticed.
    const auto before = stateOf(p);
    const std::string path = folder.file("v2.filter");
    writeBytes(path, bad[2]);
    std::string message;
    EXPECT_FALSE(p.loadFilterFile(path, true, message));
    // The message holds the file name without its folder, and it differs from the one for a file
    // that cannot be opened.
    EXPECT_EQ(message, "The file v2.filter does not seem to be a valid filter file.");
    EXPECT_EQ(stateOf(p), before);
    EXPECT_FALSE(p.loadFilterFile(folder.file("absent.filter"), false, message));
    EXPECT_EQ(message, "Unable to open the file absent.filter.");
    // This device can be opened but never reaches an end, so a reader that reads until the end of
    // the file would not come back. It has to be refused by its kind.
    EXPECT_FALSE(p.loadFilterFile("/dev/zero", false, message)) << "only regular files";
    EXPECT_EQ(stateOf(p), before);

    // The elements follow the same rules with 16 + 4 C L bytes.
    const auto element = ff::elementBytes(filter, 44100.0);
    // Two channels of three samples: 16 + 24 = 40 bytes.
    EXPECT_EQ(element.size(), 16u + 4 * 6);
    ASSERT_TRUE(ff::readElementBytes(element).has_value());
    auto cut = element;
    cut.pop_back();
    EXPECT_FALSE(ff::readElementBytes(cut).has_value());
    // An empty signal gives an element that can be read back, just as the header-only file can.
    EXPECT_TRUE(ff::readElementBytes(ff::elementBytes(Signal32(), 48000.0)).has_value());
}

// A save into a read-only folder, or one that fails halfway, keeps the old file.
TEST_F(FilterRemovalEffect, FailedSavesKeepTheOldFile)
{
    auto p = learnt();
    const std::string locked = folder.file("locked");
    std::filesystem::create_directories(locked);
    const std::string path = locked + "/old.filter";
    // Three bytes are no valid filter and cannot be mistaken for a new save. They have to be
    // written before the folder is locked.
    writeBytes(path, {1, 2, 3});
    // Mode 0500 takes the write permission from the owner, so no file can be created, renamed or
    // removed in the folder.
    ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    std::string message;
    if (::access(locked.c_str(), W_OK) != 0) // root writes anywhere
    {
        EXPECT_FALSE(p->saveFilterFile(path, message));
        // rfind with position 0 matches only at the start, so this tests a prefix and leaves open
        // what follows it in the message.
        EXPECT_EQ(message.rfind("Unable to create the file old.filter.", 0), 0u) << message;
        EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{1, 2, 3}));
    }
    ::chmod(locked.c_str(), 0700);

    // A size limit stops the write after 1000 bytes.
    rlimit saved {};
    // The limit holds for the whole process, so the old value is kept and put back right after the
    // one save.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead, and that is the path under test.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is stored and checked later, so that no assertion writes its output while the
    // limit applies. The file needs 1952 bytes, so the write breaks off about halfway.
    const bool saved1952 = p->saveFilterFile(path, message);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved1952);
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{1, 2, 3}));
    // The folder may hold nothing but the old file, whatever name a partly written one was given.
    for (const auto& entry : std::filesystem::directory_iterator(locked))
        EXPECT_EQ(entry.path().filename(), "old.filter") << "no temporary file left";
    // With the limits gone the same call replaces the three old bytes, which shows that the
    // failures came from the conditions and not from the path or the filter.
    ASSERT_TRUE(p->saveFilterFile(path, message)) << message;
    EXPECT_EQ(bytesOf(path).size(), 1952u);
}

TEST_F(FilterRemovalEffect, TheDefaultFolderIsMadeOrTheHomeFolderServes)
{
    // The call itself creates the folder, because nothing in this test makes it before the check
    // that it is a directory.
    const auto made = ff::defaultFolder();
    EXPECT_EQ(made, std::filesystem::path(folder.file("config")) / "Velk Digital" / "Lustren" / "Filters");
    EXPECT_TRUE(std::filesystem::is_directory(made));
    // A regular file takes the place of the configuration folder, so no directory can be created
    // below it.
    writeBytes(folder.file("blocked"), {0});
    // This guard nests inside the one of the fixture and ends first, at the end of the test.
    testsupport::ScopedEnvironmentVariable blocked("XDG_CONFIG_HOME", folder.file("blocked"));
    testsupport::ScopedEnvironmentVariable home("HOME", folder.file("home"));
    // Only the returned path is compared. The test does not create this home folder and does not
    // ask that it exists.
    EXPECT_EQ(ff::defaultFolder(), std::filesystem::path(folder.file("home")));
}

// "SourceFilter" only in Hold, "TargetFilter" only in Custom; restoring
// either gives the same correction.
TEST_F(FilterRemovalEffect, ElementsFollowTheirConditionsAndRestoreTheCorrection)
{
    auto p = learnt();
    // Collects the names in the order the processor lists them, so the comparisons below check the
    // order as well as the selection.
    auto names = [](LustrenProcessor& q) {
        std::vector<ProcessorDataElement> elements;
        q.getCustomDataElements(elements);
        std::vector<std::string> list;
        for (const auto& e : elements)
            list.push_back(e.name);
        return list;
    };
    EXPECT_EQ(names(*p), (std::vector<std::string>{"SourceFilter"}));
    p->setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::EstimateOnce));
    EXPECT_TRUE(names(*p).empty());
    p->setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
    // Setting a target filter does not switch the target model, so the element stays out until the
    // model is Custom.
    p->setTargetFilter(p->sourceFilter, rate);
    EXPECT_EQ(names(*p), (std::vector<std::string>{"SourceFilter"})) << "the target is not custom";
    p->setParameterValue(Deconvolution::TargetModelIndex, float(Deconvolution::Custom));
    EXPECT_EQ(names(*p), (std::vector<std::string>{"SourceFilter", "TargetFilter"}));
    // Back to Speech before saving, so the state below carries the source filter but no target
    // filter.
    p->setParameterValue(Deconvolution::TargetModelIndex, float(Deconvolution::Speech));

    const auto state = stateOf(*p);
    LustrenProcessor restored;
    ASSERT_TRUE(restored.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    ASSERT_TRUE(restored.loadState(std::make_shared<files::MemoryStream>(state.data(), int(state.size()))));
    // Saving the restored processor again has to give the same bytes, which covers parameters and
    // filter together.
    EXPECT_EQ(stateOf(restored), state);
    // Another seed than the one used for learning, so the correction is compared on noise that the
    // filter was not learnt from.
    const auto input = colouredNoise(48000, 9);
    // The first processor has three seconds of noise behind it and the restored one has none. Both
    // are reset so that they start from the same point and the outputs can be compared exactly.
    p->reset();
    restored.reset();
    EXPECT_EQ(render(restored, input), render(*p, input));

    // Refused elements keep the filter.
    const Signal32 kept = restored.sourceFilter;
    auto bytes = ff::elementBytes(kept, rate);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(bytes.data() + 12, &nan, 4);
    // Two kinds of damage are sent under the right name: a complete element with four overwritten
    // bytes, and a single byte that is shorter than the 16 bytes before any samples.
    restored.setCustomDataElements({ProcessorDataElement("SourceFilter", bytes.data(), int32_t(bytes.size())),
                                    ProcessorDataElement("SourceFilter", "\x01", 1)});
    EXPECT_EQ(restored.sourceFilter.getData(), kept.getData());
}

// The copy the apply window processes, made while learning, learns on from
// where the previewing instance is: the two render alike, while the saved
// state still leaves the unfinished filter out.
TEST_F(FilterRemovalEffect, ACopyMadeWhileLearningContinuesFromTheLearntFilter)
{
    // Declared first, so JUCE is shut down last, after the processors created below are gone.
    const juce::ScopedJuceInitialiser_GUI gui;
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto source = factory.createProcessor(LustrenProcessor::m_uuid);
    ASSERT_NE(source, nullptr);
    // A cast to a reference throws std::bad_cast when the type differs, so no null check is
    // needed.
    auto& lustren = dynamic_cast<LustrenProcessor&>(*source);
    ASSERT_TRUE(lustren.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    lustren.setParameterValue(Deconvolution::FilterLengthIndex, 10.0f);
    lustren.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Learn));
    render(lustren, colouredNoise(48000 * 2, 4));
    // The rest of the test has meaning only if something was learnt: two seconds give 93 whole
    // blocks of 1024 samples.
    ASSERT_GT(lustren.frameCount, 0);
    std::vector<ProcessorDataElement> saved;
    lustren.getCustomDataElements(saved);
    EXPECT_TRUE(saved.empty()) << "a filter still being learnt is not saved";

    auto copy = factory.duplicateProcessor(source);
    ASSERT_NE(copy, nullptr);
    auto& learning = dynamic_cast<LustrenProcessor&>(*copy);
    EXPECT_EQ(learning.frameCount, lustren.frameCount);
    // This has to be an ASSERT, since the comparison below reads both filters over the length of
    // the copy.
    ASSERT_EQ(learning.sourceFilter.getNumOfSamples(), lustren.sourceFilter.getNumOfSamples());
    EXPECT_TRUE(std::equal(learning.sourceFilter.getReadPointer(0),
                           learning.sourceFilter.getReadPointer(0) + learning.sourceFilter.getNumOfSamples(),
                           lustren.sourceFilter.getReadPointer(0)));

    // It renders as an instance that starts from the learnt filter and
    // count, not as one that learns from nothing.
    auto fresh = [&] {
        auto q = std::make_unique<LustrenProcessor>();
        EXPECT_TRUE(q->setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
        q->setParameterValue(Deconvolution::FilterLengthIndex, 10.0f);
        q->setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Learn));
        return q;
    };
    auto resumed = fresh();
    // The source is not rendered again after it was copied, so its filter and count are still
    // those the copy was made from.
    resumed->continueLearning(lustren.sourceFilter, lustren.sourceRate, lustren.frameCount);
    auto anew = fresh();
    // All three processors get this same noise, so differences in their output come only from
    // where their learning started.
    const auto more = colouredNoise(48000, 21);
    const auto actual = render(learning, more);
    const auto expected = render(*resumed, more);
    const auto unlearnt = render(*anew, more);
    ASSERT_EQ(actual.size(), expected.size());
    double worst = 0.0, apart = 0.0;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        worst = std::max(worst, double(std::fabs(actual[i] - expected[i])));
        apart = std::max(apart, double(std::fabs(actual[i] - unlearnt[i])));
    }
    // Two bounds work together. The copy may differ from the resumed instance by less than 1e-6
    // but must differ somewhere from the one that learnt nothing by more than 1e-3. Without the
    // second, the first would also hold if the learnt filter had no audible effect.
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(apart, 1e-3);
    EXPECT_EQ(learning.frameCount, resumed->frameCount);

    // A damaged element is ignored.
    const int64_t frames = learning.frameCount;
    // One byte is too short for a filter element as well as for a 64-bit count.
    learning.setCustomDataElements({ProcessorDataElement("LearntSourceFilter", "\x01", 1),
                                    ProcessorDataElement("LearntFrameCount", "\x01", 1)});
    EXPECT_EQ(learning.frameCount, frames) << "a damaged element changes nothing";
}
} // namespace

#include "effects/restoration/FilterRemovalUI.h"
#include "workspace/NativeFileChooser.h"

namespace
{
// Adds a processor and its panel to the fixture above and keeps the temporary configuration
// folder, where the file dialog's start folder is made.
class FilterRemovalPanel : public FilterRemovalEffect
{
protected:
    // The processor comes first because the panel is given a plain pointer to it. Call this once
    // per test: a second call would replace the processor while the old panel still points to it.
    LustrenUI& open()
    {
        processor = std::make_unique<LustrenProcessor>();
        EXPECT_TRUE(processor->setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
        panel = std::make_unique<LustrenUI>(processor.get());
        return *panel;
    }
    // The panel goes before the processor it points to. The hook is static and may hold references
    // to locals of the test, so it must not reach the next one.
    void TearDown() override
    {
        panel = nullptr;
        ui::NativeFileChooser::showHook = nullptr;
    }
    // The points occupy consecutive parameters, so k counts from zero: active(0) belongs to what
    // the messages call point 1.
    float active(int k) const { return processor->getParameterValue(Deconvolution::PointActiveIndex + k); }
    float frequency(int k) const { return processor->getParameterValue(Deconvolution::PointFrequencyIndex + k); }
    std::unique_ptr<LustrenProcessor> processor;
    std::unique_ptr<LustrenUI> panel;
};

TEST_F(FilterRemovalPanel, LayoutRangesAndAxisLabels)
{
    auto& ui = open();
    EXPECT_EQ(ui.getWidth(), 760);
    EXPECT_EQ(ui.getHeight(), 480);
    // The editor spans x from 48 to 704 and y from 56 to 276. The gain button lies to its left at
    // 17, the analyzer button to its right at 710, both at y 263 near the bottom.
    EXPECT_EQ(ui.getEditor().getBounds(), juce::Rectangle<int>(48, 56, 656, 220));
    EXPECT_EQ(ui.getGainRangeButton().getButtonText(), "-24");
    EXPECT_EQ(ui.getAnalyzerRangeButton().getButtonText(), "-90");
    EXPECT_EQ(ui.getGainRangeButton().getBounds().getPosition(), juce::Point<int>(17, 263));
    EXPECT_EQ(ui.getAnalyzerRangeButton().getBounds().getPosition(), juce::Point<int>(710, 263));
    auto texts = [](const std::list<Axis::Marker>& markers) {
        juce::StringArray list;
        for (const auto& m : markers)
            list.add(m.text);
        return list.joinIntoString(" ");
    };
    // The step follows the range: 24 is marked every 4 and 6 every 1, each with 13 markers, while
    // the level axis uses 15 for 90 and 10 for 120.
    EXPECT_EQ(texts(LustrenUI::gainMarkers(24)), "-24 -20 -16 -12 -8 -4 0 4 8 12 16 20 24");
    EXPECT_EQ(texts(LustrenUI::gainMarkers(6)), "-6 -5 -4 -3 -2 -1 0 1 2 3 4 5 6");
    EXPECT_EQ(LustrenUI::gainMarkers(5).size(), 7u);
    EXPECT_EQ(texts(LustrenUI::levelMarkers(90)), "-90 -75 -60 -45 -30 -15 0");
    EXPECT_EQ(LustrenUI::levelMarkers(60).size(), 13u);
    EXPECT_EQ(texts(LustrenUI::levelMarkers(120)), "-120 -110 -100 -90 -80 -70 -60 -50 -40 -30 -20 -10 0");
    ui.setProperty(LustrenUI::GainRangeProperty, 6.0f, true);
    EXPECT_EQ(ui.getGainRangeButton().getButtonText(), "-6");
    ui.setProperty(LustrenUI::AnalyzerRangeProperty, 120.0f, true);
    EXPECT_EQ(ui.getAnalyzerRangeButton().getButtonText(), "-120");
    // Both ranges are stored under these numbers and names, so changing either one loses contact
    // with settings saved earlier.
    std::vector<std::pair<int, std::string>> keys;
    ui.getPersistentProperties(keys);
    EXPECT_NE(std::find(keys.begin(), keys.end(), std::pair<int, std::string>(0, "GainRange")), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), std::pair<int, std::string>(1, "AnalyzerRange")), keys.end());
    // The last vertical grid line at 48 kHz is 20 kHz.
    ASSERT_FALSE(ui.getEditor().xGrid.empty());
    // Positions are logarithmic. On an axis from 20 Hz to 24 kHz, half the rate, 20 kHz lies at
    // log(1000) / log(1200), about 0.974.
    EXPECT_NEAR(ui.getEditor().xGrid.back(), std::log10(1000.0) / std::log10(1200.0), 1e-6);
}

TEST_F(FilterRemovalPanel, EmphasisPointsStayInFrequencyOrder)
{
    auto& ui = open();
    // Switches off all points first, so the result does not depend on which are active by default.
    for (int k = 0; k < Deconvolution::numPoints; ++k)
        processor->setParameterValue(Deconvolution::PointActiveIndex + k, 0.0f);
    ui.backGroundDoubleClick(&ui.getEditor(), {0.5f, 0.5f});
    EXPECT_EQ(active(0), 0.0f) << "the emphasis is off";
    processor->setParameterValue(Deconvolution::EnableEmphasisIndex, 1.0f);
    // The parameter was set on the processor directly, so the panel is told to take over the new
    // value before the clicks.
    ui.updateParameterControls();
    // The clicks come out of order on purpose of the check: 0.6, 0.2, 0.4 have to end up as points
    // 0, 1 and 2 at 0.2, 0.4 and 0.6.
    for (const float x : {0.6f, 0.2f, 0.4f})
        ui.backGroundDoubleClick(&ui.getEditor(), {x, 0.7f});
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(active(k), 1.0f) << k;
    EXPECT_EQ(active(3), 0.0f);
    EXPECT_LT(frequency(0), frequency(1));
    EXPECT_LT(frequency(1), frequency(2));
    EXPECT_EQ(ui.getEditor().handles[0].colour.getARGB(), 0xFF69A62Au);

    // A dragged group stops where one of its handles meets a neighbour.
    for (const int k : {0, 1})
    {
        // The handle is copied, marked as selected and put back with set(), since changing the
        // copy alone has no effect on the editor.
        auto h = ui.getEditor().handles[k];
        h.selected = true;
        ui.getEditor().handles.set(k, h);
    }
    // Read before the drag, because it is the limit that the group is measured against afterwards.
    const float neighbour = frequency(2);
    CurveEditor::Handle dragged = ui.getEditor().handles[0];
    // Handle 0 is moved from about 0.2 to 0.7. The selected handle 1 would go from 0.4 to 0.9, but
    // point 3 at 0.6 allows the group a shift of only about 0.2.
    dragged.x += 0.5f;
    ui.handlePositionChanged(&ui.getEditor(), 0, dragged);
    EXPECT_NEAR(frequency(1), neighbour, neighbour * 1e-4f) << "point 2 stops at point 3";
    EXPECT_LT(frequency(0), frequency(1));

    // Removing point 2 of 3 moves point 3 down.
    ui.handleDoubleClick(&ui.getEditor(), 1, dragged);
    EXPECT_EQ(active(0), 1.0f);
    EXPECT_EQ(active(1), 1.0f);
    EXPECT_EQ(active(2), 0.0f);
    // The second slot now holds the frequency of the former third point, so the active points stay
    // without a gap.
    EXPECT_NEAR(frequency(1), neighbour, neighbour * 1e-4f);
}

TEST_F(FilterRemovalPanel, FileButtonsAndTheCustomTarget)
{
    // This processor only supplies the file. The one behind the panel is made by open() and starts
    // without a target filter.
    auto p = learnt();
    const std::string path = folder.file("room.filter");
    std::string message;
    ASSERT_TRUE(p->saveFilterFile(path, message));
    auto& ui = open();
    juce::PopupMenu::dismissAllActiveMenus();
    // JUCE item ids start at 1, so id 6 is the entry with index 5, the Custom model.
    EXPECT_FALSE(ui.getTargetBox().isItemEnabled(6)) << "no target filter yet";
    // The hook captures this by reference, so the same hook cancels the first dialog and accepts
    // the second.
    bool answer = false;
    // Stands in for the native dialog: true means that a file was chosen and put into results,
    // false that the user cancelled.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        EXPECT_EQ(chooser.initialDirectory, ff::defaultFolder().string());
        if (answer)
            chooser.results.push_back(path);
        return answer;
    };
    // Cancelling the source load still holds the filter.
    ui.getSourceLoadButton().triggerClick();
    // triggerClick() only posts the click, so the message loop has to run for a moment before its
    // effect can be checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(processor->getParameterValue(Deconvolution::EstimationModeIndex), 2.0f);
    EXPECT_FALSE(ui.getLearnButton().getToggleState());
    answer = true;
    ui.getTargetLoadButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(processor->getParameterValue(Deconvolution::TargetModelIndex), 5.0f);
    EXPECT_TRUE(ui.getTargetBox().isItemEnabled(6));
    EXPECT_EQ(ui.getTargetBox().getSelectedItemIndex(), 5);
    // Loading a target from the panel leaves a step that can be undone.
    EXPECT_GT(processor->getNumUndoStates(), 0u);
}
} // namespace
