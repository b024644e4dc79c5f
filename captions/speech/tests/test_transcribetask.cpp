// The transcription task on a clip, with models made at test time: captions
// from the known answer at the clip's rate, the captions of the range
// shortened, moved and removed in one undo step, and a failed load, a
// cancel or nothing recognised leaving the clip as it was. And the default
// model file, which only an absolute XDG_DATA_HOME moves.

#include "captions/speech/TranscribeTask.h"
#include "captions/speech/tests/support/SpeechTestSupport.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/AudioClip.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace velk;
using editing::TranscribeOperation;
using editing::TranscribeTask;

// The environment belongs to the whole process, so each row sets or unsets the variable itself
// before asking for the path. The last row leaves it unset for whatever runs afterwards.
TEST(TranscribeTask, DefaultModelFollowsTheDataFolder)
{
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const struct
    {
        const char* value; // null: unset
        // A relative value and an empty one give the same folder as no value at all: .local/share
        // under the home directory.
        juce::String folder;
    } cases[] = {
        {"/tmp/data", "/tmp/data"},
        {"relative/data", home.getChildFile(".local/share").getFullPathName()},
        {"", home.getChildFile(".local/share").getFullPathName()},
        {nullptr, home.getChildFile(".local/share").getFullPathName()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr)
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", c.value, 1);
        EXPECT_EQ(TranscribeTask::getDefaultModelFilepath().getFullPathName(),
                  c.folder + "/Velk Digital/AIModels/ggml-tiny.en.bin");
    }
}

// (position, length, id, text) of every caption, in list order.
using CaptionRow = std::tuple<long long, long long, int, std::string>;
// Copies the values out of the anchors, so rows taken before a run stay as they were whatever
// happens to the clip later. A missing id reads as 0 and a missing text as empty.
std::vector<CaptionRow> captionRows(const audio::AudioClip& clip)
{
    std::vector<CaptionRow> rows;
    for (const auto& a : clip.getAnchorList({AnchorType::Caption}))
        rows.emplace_back(a->getPosition(), a->getLength(), a->getProperty<int>(Anchor::CaptionId, 0),
                          a->getProperty<std::string>(Anchor::Text, ""));
    return rows;
}

// Takes an end position, whereas Anchor::create takes a length: 5 s to 15 s at 48 kHz becomes
// position 240000, length 480000.
std::shared_ptr<Anchor> caption(long long from, long long to, int id, const std::string& text)
{
    auto a = Anchor::create(AnchorType::Caption, from, to - from);
    a->setFlag(true);
    a->setProperty(Anchor::CaptionId, id, false);
    a->setProperty(Anchor::Text, text, false);
    return a;
}

// Positions are samples at 48 kHz, so seconds times 48000 throughout. The three captions are
// placed to meet the 10-20 s selection of task() in different ways: one runs into it, one lies
// inside it and one runs out of it.
class TranscriptionTask : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;

    void SetUp() override
    {
        VELK_NEED_MODEL_GENERATOR();
        clip = cliptest::makeClip(cliptest::testSignal(2, int(30 * rate)), rate);
        // Captions at 5-15 s, 12-18 s and 18-25 s, ids 3, 1 and 2.
        clip->AnchorSupport::addAnchor(caption(5 * 48000, 15 * 48000, 3, "first"));
        clip->AnchorSupport::addAnchor(caption(12 * 48000, 18 * 48000, 1, "second"));
        clip->AnchorSupport::addAnchor(caption(18 * 48000, 25 * 48000, 2, "third"));
        // Taken once all three captions are in. The tests expect the undo list to be empty or to
        // hold just "Transcribe", so adding the captions here must not count as an undo step.
        before = captionRows(*clip);
    }

    // Key 17 carries the model path and key 18 the device id. The path is built whether or not the
    // file exists, which is how a missing model is tested.
    std::shared_ptr<PropertyContainer> settingsFor(const std::string& model, int device = 0)
    {
        auto settings = std::make_shared<PropertyContainer>();
        settings->setProperty(17, folder.file(model), false);
        settings->setProperty(18, device, false);
        settings->setProperty(19, false, false);
        return settings;
    }

    // Builds the task without running it; the tests call run() directly and check the outcome once
    // it returns. The task gets the address of the fixture's log, so resetting the log by
    // assignment keeps that pointer valid.
    std::shared_ptr<TranscribeTask> task(const std::string& model, TranscribeOperation operation, int device = 0)
    {
        auto t = std::make_shared<TranscribeTask>(clip, "en", Selection::fromTimeRange(10 * 48000, 20 * 48000),
                                                  operation, &log, settingsFor(model, device));
        return t;
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<audio::AudioClip> clip;
    std::vector<CaptionRow> before;
    cliptest::TaskLog log;
};

TEST_F(TranscriptionTask, MakesCaptionsAtTheClipsRateAndReplacesTheRangesCaptionsInOneUndoStep)
{
    ASSERT_TRUE(speechtest::makeModel(folder.file("word.bin"), "word"));
    for (const int device : {0, 1})
    {
        SCOPED_TRACE(device);
        // The framework has already called this once for the test. Calling it again per device
        // gives each pass a new clip with the three original captions and an empty undo list.
        SetUp();
        log = {};
        // What the message thread holds while the worker runs.
        const auto held = clip->getAnchorList({AnchorType::Caption});
        auto t = task("word.bin", TranscribeOperation::createCaptions, device);
        t->run();
        ASSERT_EQ(log.events.back(), "completed");
        std::vector<CaptionRow> heldRows;
        for (const auto& a : held)
            heldRows.emplace_back(a->getPosition(), a->getLength(), a->getProperty<int>(Anchor::CaptionId, 0),
                                  a->getProperty<std::string>(Anchor::Text, ""));
        EXPECT_EQ(heldRows, before) << "captions are changed as copies, never in place";
        ASSERT_FALSE(t->transcribedCaptions.empty());
        // The fixed answer repeats every 1.48 s of the 10 s: 10.04-11.48 s
        // first, each cut at the selection end.
        const auto& first = *t->transcribedCaptions.front();
        // 10.04 s x 48000 = 481920, and the length is (11.48 - 10.04) s x 48000 = 69120. The
        // engine's seconds already include the selection start.
        EXPECT_EQ(first.getPosition(), 481920);
        EXPECT_EQ(first.getLength(), 69120);
        EXPECT_EQ(first.getProperty<std::string>(Anchor::Text, ""), "word");
        EXPECT_EQ(first.getProperty<std::string>(Anchor::Actor, ""), "Unknown");
        EXPECT_EQ(first.getProperty<uint32_t>(Anchor::Color, 0), 0xFFFFFFFFu);
        EXPECT_TRUE(first.getFlag());
        // The clip's highest id is 3, so new captions count up from 4 in list order. Id 1, freed
        // by removing "second", is not used again.
        int id = 4;
        for (const auto& c : t->transcribedCaptions)
        {
            EXPECT_EQ(c->getProperty<int>(Anchor::CaptionId, 0), id++);
            EXPECT_GE(c->getPosition(), 10 * 48000);
            EXPECT_LE(c->getEnd(), 20 * 48000);
        }

        auto rows = captionRows(*clip);
        // Two of the three old captions survive, since "second" at 12-18 s lies wholly inside the
        // selection. They stay at the front of the list with the new ones behind them, so list
        // order is not time order.
        ASSERT_EQ(rows.size(), 2 + t->transcribedCaptions.size());
        // "first" ran from 5 to 15 s and now ends at the selection start, 10 s. "third" ran from
        // 18 to 25 s and now begins at the selection end, 20 s, keeping its own end.
        EXPECT_EQ(rows[0], (CaptionRow{5 * 48000, 5 * 48000, 3, "first"}));
        EXPECT_EQ(rows[1], (CaptionRow{20 * 48000, 5 * 48000, 2, "third"}));
        EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Transcribe"});
        // One step back has to restore the shortened, moved and removed captions and take out the
        // new ones together.
        ASSERT_TRUE(clip->undo(1));
        EXPECT_EQ(captionRows(*clip), before);
    }
}

TEST_F(TranscriptionTask, OnlyTranscribingOrRecognisingNothingLeavesTheClip)
{
    ASSERT_TRUE(speechtest::makeModel(folder.file("word.bin"), "word"));
    ASSERT_TRUE(speechtest::makeModel(folder.file("music.bin"), "[Music]"));
    const struct
    {
        const char* model;
        TranscribeOperation operation;
        bool recognised;
    } cases[] = {
        {"word.bin", TranscribeOperation::transcribeOnly, true},
        {"music.bin", TranscribeOperation::createCaptions, false},
    };
    // Both rows share one clip, which works because neither may change it. The engine drops the
    // bracketed "[Music]", so that run completes with no captions instead of failing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model);
        log = {};
        auto t = task(c.model, c.operation);
        t->run();
        EXPECT_EQ(log.events, (std::vector<std::string>{"started:Transcription", "completed"}));
        EXPECT_EQ(t->transcribedCaptions.empty(), !c.recognised);
        EXPECT_EQ(captionRows(*clip), before);
        EXPECT_TRUE(clip->getUndoNames().empty());
    }
}

TEST_F(TranscriptionTask, AFailedLoadOrACancelEndsTheRunWithoutChanges)
{
    // Missing, cut short inside the vocabulary, and cancelled during the
    // first chunk.
    ASSERT_TRUE(speechtest::makeModel(folder.file("word.bin"), "word"));
    // The header, filters and vocabulary count take 64380 bytes, so a cut at 320000 falls among
    // the vocabulary entries.
    ASSERT_TRUE(speechtest::makeModel(folder.file("cut.bin"), "word", 320000));
    const struct
    {
        const char* model;
        bool cancel;
        // The text expected after "failed:". A cancel ends in the same event with no message.
        std::string failure;
    } cases[] = {
        {"absent.bin", false, "Unable to load model from the file absent.bin."},
        {"cut.bin", false, "Unable to load model from the file cut.bin."},
        {"word.bin", true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model);
        log = {};
        // 25 s is 400000 samples at 16 kHz: one full chunk of 240000 and a rest of 160000, so two
        // recognition runs if nothing intervenes. The 10 s range of task() would give just one,
        // and a cancel could not be seen to prevent the second.
        auto t = std::make_shared<TranscribeTask>(clip, "en", Selection::fromTimeRange(0, 25 * 48000),
                                                  TranscribeOperation::createCaptions, &log, settingsFor(c.model));
        int runs = 0;
        // The hook fires inside run(), just before a chunk is recognised. It captures t by
        // reference; a copied pointer would be held by the task's own engine and keep the task
        // alive for ever.
        t->getEngine().onRun = [&](const editing::WhisperCppEngine::Run&) {
            ++runs;
            if (c.cancel)
                t->cancel();
        };
        t->run();
        EXPECT_EQ(log.events, (std::vector<std::string>{"started:Transcription", "failed:" + c.failure}));
        // A model that fails to load must end the task before any recognition; a cancel in the
        // first run must prevent the second.
        EXPECT_EQ(runs, c.cancel ? 1 : 0);
        EXPECT_TRUE(t->transcribedCaptions.empty());
        EXPECT_EQ(captionRows(*clip), before);
        EXPECT_TRUE(clip->getUndoNames().empty());
    }
}
} // namespace
