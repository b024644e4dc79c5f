// The speech model a transcription uses, and Auto-Caption with a model made
// at test time: the recognised text fills the range's caption; a failed load
// or a rebinding changes no caption.

#include "ui/tests/support/GuiTestSupport.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "captions/CaptionFiles.h"
#include "captions/CaptionsEditor.h"
#include "captions/PanelSupport.h"
#include "captions/speech/tests/support/SpeechTestSupport.h"
#include "captions/speech/SpeechLanguages.h"
#include "core/tests/support/TemporaryFolder.h"
#include "captions/speech/TranscribeTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/ui/EditingSettings.h"
#include "formats/Metadata.h"
#include "waveeditor/ClipEditor.h"

#include <gtest/gtest.h>

namespace
{
using namespace velk;

// chooseModelFile() is given a configured path that mostly does not exist on disk. What decides is
// which sibling files lie in the same folder, so each case sets up that folder from nothing and
// checks only the name and the parent of the answer.
TEST(SpeechModels, LanguageSpecificThenBaseThenConfigured)
{
    testsupport::TemporaryFolder folder;
    const juce::File configured(folder.file("ggml-base.en.bin"));
    struct Case
    {
        std::vector<const char*> present;
        const char* language;
        bool automatic;
        const char* chosen;
    };
    // With the automatic choice on, "de" takes ggml-base.de.bin if present, else ggml-base.bin,
    // else the configured ggml-base.en.bin, even though no such file exists in the third case. The
    // fourth case has the same files as the first but the choice switched off, so the configured
    // file wins. A language that is no plain code, "../x", ends at the base model.
    const std::vector<Case> cases = {
        {{"ggml-base.de.bin", "ggml-base.bin"}, "de", true, "ggml-base.de.bin"},
        {{"ggml-base.bin"}, "de", true, "ggml-base.bin"},
        {{}, "de", true, "ggml-base.en.bin"},
        {{"ggml-base.de.bin", "ggml-base.bin"}, "de", false, "ggml-base.en.bin"},
        {{"ggml-base.en.bin"}, "en", true, "ggml-base.en.bin"},
        {{"ggml-base.bin"}, "../x", true, "ggml-base.bin"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.language) + (c.automatic ? " automatic" : " configured"));
        // Files of the case before must go first: a ggml-base.de.bin left from the first case
        // would be picked in the second, which expects ggml-base.bin.
        for (const auto& entry : juce::RangedDirectoryIterator(juce::File(folder.path().string()), false))
            entry.getFile().deleteFile();
        for (const char* name : c.present)
            ASSERT_TRUE(juce::File(folder.file(name)).replaceWithText("model"));
        const auto chosen = editing::TranscribeTask::chooseModelFile(configured, c.language, c.automatic);
        EXPECT_EQ(chosen.getFileName(), c.chosen);
        EXPECT_EQ(chosen.getParentDirectory(), configured.getParentDirectory());
    }
    // The last case leaves ggml-base.bin in the folder, yet a configured name without the ggml
    // pattern and language part is returned unchanged.
    EXPECT_EQ(editing::TranscribeTask::chooseModelFile(juce::File(folder.file("model")), "fr", true).getFileName(), "model");
}

// The table starts with English and is not in order of names. The metadata test below checks the
// sorted list that the dialog offers.
TEST(SpeechModels, LanguageTableAndDefaultModel)
{
    const auto& languages = editing::speechLanguages();
    ASSERT_EQ(languages.size(), 99u);
    EXPECT_EQ(languages.front(), (std::pair<std::string, std::string>{"en", "English"}));
    EXPECT_EQ(languages.back(), (std::pair<std::string, std::string>{"su", "Sundanese"}));
    EXPECT_EQ(editing::TranscribeTask::getDefaultModelFilepath().getFileName(), "ggml-tiny.en.bin");
}

// Counts the clip tasks' failures that a document view would show.
struct FailureCount : ClipEditor::Listener
{
    // Keeps the text of each failure in order of arrival, so a test can check both how many there
    // were and their wording.
    void taskFailed(ClipEditor*, const std::shared_ptr<BaseTask>&, const std::string& message) override
    {
        messages.push_back(message);
    }
    std::vector<std::string> messages;
};

// Runs the message loop until the clip has no task left and the posted
// steps have run.
void finishTasks(audio::AudioClip& clip)
{
    // The number of rounds is bounded so that a stuck task cannot hang the test. Running out of
    // rounds reports nothing here; the caller's own expectations then fail.
    for (int i = 0; i < 600 && !clip.getRunningTasks().empty(); ++i)
        uitest::pump(50);
    uitest::pump(200);
}

// Each case builds its own clip, editor and panel, so captions and undo steps of one case cannot
// reach the next. Only the settings and the model file are shared.
TEST(SpeechModels, AutoCaptionFillsTheRangesCaptionWithTheRecognisedText)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "");
    VELK_NEED_MODEL_GENERATOR();
    testsupport::TemporaryFolder folder;
    ASSERT_TRUE(speechtest::makeModel(folder.file("ggml-tiny.en.bin"), "word"));
    auto& settings = editing::properties::_gPropertiesContainer;
    settings.setProperty(editing_settings::whisperModelFile, folder.file("ggml-tiny.en.bin"), false);
    settings.setProperty(editing_settings::useGpuWhisper, true, false);

    // At 48000 Hz each range is one second. The first, 0 to 48000, is exactly the span of the
    // existing caption, so its text is replaced and the count stays 1. The second starts where
    // that caption ends, so "keep me" stays and a second caption is added.
    const struct
    {
        long long start, end;
        const char* kept;  // the existing caption's text afterwards
        size_t captions;   // captions in the clip afterwards
        const char* undo;
    } cases[] = {
        {0, 48000, "word ", 1, "Changed caption"},
        {48000, 96000, "keep me", 2, "Added caption"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.start);
        ClipEditor editor(nullptr);
        editor.setSize(600, 200);
        auto clip = cliptest::makeClip(cliptest::testSignal(1, 48000 * 3), 48000.0);
        editor.setContent(clip);
        auto caption = captions::makeCaption(0, 48000, 1, "keep me", "Host", 0xFFFFFFFF);
        // The qualified call puts the caption straight into the anchor list and leaves no undo
        // step. The check of the undo names below relies on this, as it expects the one step made
        // by autoCaption().
        clip->AnchorSupport::addAnchor(caption);
        CaptionsEditor panel(nullptr);
        panel.attach(&editor);
        editor.setSelection(Selection::fromTimeRange(c.start, c.end));
        panel.autoCaption();
        finishTasks(*clip);
        const auto all = clip->getAnchorList({AnchorType::Caption});
        EXPECT_EQ(all.size(), c.captions);
        // New anchors go to the end of the list, so the front is the caption made above and the
        // back is the added one.
        EXPECT_EQ(captions::captionText(*all.front()), c.kept);
        if (c.captions == 2)
            EXPECT_EQ(captions::captionText(*all.back()), "word ");
        EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{c.undo});
        if (c.captions == 2)
        {
            // For a look: the added caption in the panel's table.
            panel.setSize(930, 220);
            // The theme's selected-row colour, as the main window's theme sets it.
            panel.setColour(0x2001002, juce::Colour(0xff3060c0));
            uitest::pump(300);
            juce::Image image(juce::Image::ARGB, 930, 220, true);
            {
                juce::Graphics g(image);
                g.fillAll(juce::Colour(0xff2b2b2b));
                g.drawImageAt(panel.createComponentSnapshot(panel.getLocalBounds()), 0, 0);
            }
            const juce::File out("/tmp/velk-autocaption.png");
            // A juce::FileOutputStream on an existing file continues at its end, so an earlier
            // picture has to be removed first.
            out.deleteFile();
            juce::FileOutputStream stream(out);
            juce::PNGImageFormat png;
            EXPECT_TRUE(png.writeImageToStream(image, stream));
        }
    }
    // The settings container is global. A path left in it would point later tests at this test's
    // model.
    settings.removeProperty(editing_settings::whisperModelFile, false);
}

// Runs three attempts on one clip: two that cannot load a model and one whose panel is moved to
// another clip. The captions and the undo lists are checked once at the end, which covers the
// three together.
TEST(SpeechModels, AutoCaptionChangesNothingAfterAFailedLoadOrARebinding)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "");
    VELK_NEED_MODEL_GENERATOR();
    testsupport::TemporaryFolder folder;
    auto& settings = editing::properties::_gPropertiesContainer;
    settings.setProperty(editing_settings::useGpuWhisper, true, false);

    ClipEditor editor(nullptr), other(nullptr);
    auto clip = cliptest::makeClip(cliptest::testSignal(1, 48000 * 3), 48000.0);
    auto otherClip = cliptest::makeClip(cliptest::testSignal(1, 48000 * 3), 48000.0);
    editor.setContent(clip);
    other.setContent(otherClip);
    for (auto& c : {clip, otherClip})
        c->AnchorSupport::addAnchor(captions::makeCaption(0, 48000, 1, "keep me", "Host", 0xFFFFFFFF));
    FailureCount failures;
    editor.addListener(&failures);
    CaptionsEditor panel(nullptr);
    panel.attach(&editor);
    editor.setSelection(Selection::fromTimeRange(0, 48000));
    // Both clips have the same caption and the same selection, so a result that landed in either
    // of them would change its text and be noticed.
    other.setSelection(Selection::fromTimeRange(0, 48000));

    // A missing model and a damaged one: one failure each, the text stays.
    settings.setProperty(editing_settings::whisperModelFile, folder.file("ggml-tiny.en.bin"), false);
    panel.autoCaption();
    finishTasks(*clip);
    ASSERT_TRUE(speechtest::makeModel(folder.file("ggml-tiny.en.bin"), "word", 500000));
    panel.autoCaption();
    finishTasks(*clip);
    // The message names the file without its folder, so the missing and the damaged model give the
    // same text twice.
    EXPECT_EQ(failures.messages, std::vector<std::string>(2, "Unable to load model from the file ggml-tiny.en.bin."));

    // Bound to another clip before the result arrives: neither changes.
    ASSERT_TRUE(speechtest::makeModel(folder.file("ggml-tiny.en.bin"), "word"));
    panel.autoCaption();
    // The panel is attached to the other editor before finishTasks() runs the message loop, so the
    // rebinding comes ahead of any step posted to that loop.
    panel.attach(&other);
    finishTasks(*clip);
    for (auto& c : {clip, otherClip})
    {
        EXPECT_EQ(captions::captionText(*c->getAnchorList({AnchorType::Caption}).front()), "keep me");
        EXPECT_TRUE(c->getUndoNames().empty());
    }
    // The listener is declared after the editor and so is destroyed before it; it has to be taken
    // off while both exist.
    editor.removeListener(&failures);
    settings.removeProperty(editing_settings::whisperModelFile, false);
}
} // namespace

namespace
{
using namespace velk;

// prepareMetadata() does two things: it stores defaults in the clip for absent fields, and it
// returns the rows for the dialog. The test checks both sides.
TEST(CaptionMetadata, ABareClipGetsEmptyFieldsEnglishAndLanguagesByName)
{
    audio::AudioClip clip;
    clip.setFormat(audio::AudioFormat(1, 48000.0));
    clip.setProperty(files::metadata::Title, std::string("Kept"), false);
    const auto rows = CaptionsEditor::prepareMetadata(clip);
    std::vector<std::string> labels;
    for (const auto& row : rows)
        labels.push_back(row->getLabel());
    EXPECT_EQ(labels, (std::vector<std::string>{"Title", "Case number", "Transcribed by", "Translator", "Description",
                                                "Client", "Language"}));
    EXPECT_EQ(clip.getProperty<std::string>(files::metadata::Title, ""), "Kept") << "present values stay";
    // The fallback "missing" tells a stored empty string from a property that is absent, which an
    // empty fallback could not.
    EXPECT_EQ(clip.getProperty<std::string>(files::metadata::Client, "missing"), "");
    EXPECT_EQ(clip.getProperty<std::string>(files::metadata::CaptionsLanguage, ""), "en");
    // The rows come back as a base type. Language is the last one and the only row cast here to
    // reach its choices.
    const auto* language = dynamic_cast<const MultipleChoiceBase*>(rows.back().get());
    ASSERT_NE(language, nullptr);
    ASSERT_EQ(language->getChoices().size(), 99u);
    std::vector<std::string> names;
    for (const auto& choice : language->getChoices())
        names.push_back(std::get<1>(choice));
    // The choices are sorted by the shown name, the second tuple element, so Afrikaans comes first
    // although the language table begins with English.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "Afrikaans");

    // What the dialog stores reaches the captions file.
    clip.setProperty(files::metadata::CaseNumber, std::string("42-A"), true);
    // The title was set before prepareMetadata() and the case number after it. The empty
    // transcribed-by shows that a field nobody filled in is still written.
    const auto text = captions::writeCaptionsXml(clip, {}, 48000.0, {0, 0});
    EXPECT_TRUE(text.contains("title=\"Kept\" case-number=\"42-A\" transcribed-by=\"\"")) << text;
}
} // namespace
