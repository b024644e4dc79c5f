// The speech model a transcription would use, and what Auto-Caption says
// while the recogniser is not part of the build: a missing model is named
// once, and no caption changes.

#include "ui/tests/support/GuiTestSupport.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "captions/CaptionFiles.h"
#include "captions/CaptionsEditor.h"
#include "captions/PanelSupport.h"
#include "captions/SpeechLanguages.h"
#include "captions/SpeechModels.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/TranscribeTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/ui/EditingSettings.h"
#include "formats/Metadata.h"
#include "waveeditor/ClipEditor.h"

#include <gtest/gtest.h>

namespace
{
using namespace velk;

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
        for (const auto& entry : juce::RangedDirectoryIterator(juce::File(folder.path().string()), false))
            entry.getFile().deleteFile();
        for (const char* name : c.present)
            ASSERT_TRUE(juce::File(folder.file(name)).replaceWithText("model"));
        const auto chosen = captions::chooseModelFile(configured, c.language, c.automatic);
        EXPECT_EQ(chosen.getFileName(), c.chosen);
        EXPECT_EQ(chosen.getParentDirectory(), configured.getParentDirectory());
    }
    EXPECT_EQ(captions::chooseModelFile(juce::File(folder.file("model")), "fr", true).getFileName(), "model");
}

TEST(SpeechModels, LanguageTableAndDefaultModel)
{
    const auto& languages = captions::speechLanguages();
    ASSERT_EQ(languages.size(), 99u);
    EXPECT_EQ(languages.front(), (std::pair<std::string, std::string>{"en", "English"}));
    EXPECT_EQ(languages.back(), (std::pair<std::string, std::string>{"su", "Sundanese"}));
    EXPECT_EQ(editing::TranscribeTask::getDefaultModelFilepath().getFileName(), "ggml-tiny.en.bin");
}

TEST(SpeechModels, AutoCaptionNamesAMissingModelAndChangesNothing)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "");
    testsupport::TemporaryFolder folder;
    auto& settings = editing::properties::_gPropertiesContainer;
    const auto model = folder.file("ggml-tiny.en.bin");
    settings.setProperty(editing_settings::whisperModelFile, model, false);
    settings.setProperty(editing_settings::useGpuWhisper, true, false);

    ClipEditor editor(nullptr);
    editor.setSize(600, 200);
    auto clip = cliptest::makeClip(cliptest::testSignal(1, 48000 * 3), 48000.0);
    editor.setContent(clip);
    auto caption = captions::makeCaption(0, 48000, 1, "keep me", "Host", 0xFFFFFFFF);
    clip->AnchorSupport::addAnchor(caption);
    CaptionsEditor panel(nullptr);
    panel.attach(&editor);
    editor.setSelection(Selection::fromTimeRange(0, 48000));
    juce::StringArray shown;
    captions::warningHook = [&](const juce::String&, const juce::String& text) { shown.add(text); };

    panel.autoCaption();
    EXPECT_EQ(shown, juce::StringArray({"Unable to load model from the file ggml-tiny.en.bin."}));
    ASSERT_TRUE(juce::File(model).replaceWithText("not a real model"));
    panel.autoCaption();
    EXPECT_EQ(shown[1], "Speech recognition is not built yet.");
    EXPECT_EQ(captions::captionText(*caption), "keep me");
    EXPECT_TRUE(clip->getUndoNames().empty());
    captions::warningHook = nullptr;
    settings.removeProperty(editing_settings::whisperModelFile, false);
}
} // namespace

namespace
{
using namespace velk;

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
    EXPECT_EQ(clip.getProperty<std::string>(files::metadata::Client, "missing"), "");
    EXPECT_EQ(clip.getProperty<std::string>(files::metadata::CaptionsLanguage, ""), "en");
    const auto* language = dynamic_cast<const MultipleChoiceBase*>(rows.back().get());
    ASSERT_NE(language, nullptr);
    ASSERT_EQ(language->getChoices().size(), 99u);
    std::vector<std::string> names;
    for (const auto& choice : language->getChoices())
        names.push_back(std::get<1>(choice));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.front(), "Afrikaans");

    // What the dialog stores reaches the captions file.
    clip.setProperty(files::metadata::CaseNumber, std::string("42-A"), true);
    const auto text = captions::writeCaptionsXml(clip, {}, 48000.0, {0, 0});
    EXPECT_TRUE(text.contains("title=\"Kept\" case-number=\"42-A\" transcribed-by=\"\"")) << text;
}
} // namespace
