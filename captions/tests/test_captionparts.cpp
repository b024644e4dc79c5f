// What the main window and the clip views get from the caption parts: the
// three panels by dock name, their binding, and captions files that a saved
// clip writes beside its audio and that opening the audio reads back.

#include "ui/tests/support/GuiTestSupport.h"

#include "captions/AnchorListEditor.h"
#include "captions/CaptionFiles.h"
#include "captions/CaptionParts.h"
#include "captions/CaptionsEditor.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "waveeditor/ClipEditor.h"
#include "waveeditor/tests/support/ClipFilesHost.h"

#include <gtest/gtest.h>

namespace
{
using namespace velk;

// A clip view stand-in that answers the caption hooks with the parts, as
// the wave editor's view does.
class PartsHost : public clipfilestest::TestHost
{
public:
    explicit PartsHost(ShellParts& p) : parts(p) {}
    bool hasCaptionsEditor() const override { return parts.loadCaptions.isFilled(); }
    void loadCaptions(const files::File& file) override
    {
        // The clip is dereferenced here, so the host needs its clip before a file is opened. The
        // path crosses from a std::string to a juce::File as UTF-8, which keeps non-ASCII names
        // whole.
        parts.loadCaptions(*clip, juce::File(juce::String::fromUTF8(file.getFullPath().c_str())));
    }
    void saveCaptions(const files::File& file, const types::Range<long long>& range) override
    {
        // The hook takes the range as separate start and end positions. Its result is kept so that
        // a test can tell a captions file that was written from a save that left the captions out.
        saved = parts.saveCaptions(*clip, juce::File(juce::String::fromUTF8(file.getFullPath().c_str())), range.start,
                                   range.end);
    }
    ShellParts& parts;
    std::shared_ptr<audio::AudioClip> clip;
    bool saved = false;
};

// One clip with its host and file handling, wired together for the length of a scope. A second
// View on the same parts starts with a new, empty clip.
struct View
{
    explicit View(ShellParts& parts) : host(parts)
    {
        // The host is constructed before the clip, so it gets its pointer here in the body. This
        // comes before ClipFiles is made, since the caption hooks dereference that pointer.
        host.clip = clip;
        clip->addListener(&host);
        files = std::make_unique<ClipFiles>(clip, host);
    }
    ~View()
    {
        // Teardown order matters: the file handling goes first, then the tasks still running on
        // the clip are finished, and the host stops listening last, while both it and the clip
        // still exist.
        files.reset();
        host.finishTasks(*clip);
        clip->removeListener(&host);
    }
    PartsHost host;
    std::shared_ptr<audio::AudioClip> clip = std::make_shared<audio::AudioClip>();
    std::unique_ptr<ClipFiles> files;
};

TEST(CaptionParts, PanelsByDockNameAndTheirBinding)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "");
    ShellParts parts;
    installCaptionParts(parts);
    auto labels = parts.editorPanel("Label List", nullptr);
    auto regions = parts.editorPanel("Region List", nullptr);
    auto captionPanel = parts.editorPanel("Caption Editor", nullptr);
    ASSERT_NE(dynamic_cast<AnchorListEditor*>(labels.get()), nullptr);
    ASSERT_NE(dynamic_cast<AnchorListEditor*>(regions.get()), nullptr);
    auto* captions = dynamic_cast<CaptionsEditor*>(captionPanel.get());
    ASSERT_NE(captions, nullptr);
    EXPECT_EQ(labels->dockName, "Label List");
    EXPECT_EQ(labels->getName(), "Label List");
    EXPECT_EQ(captionPanel->dockName, "Caption Editor");
    EXPECT_EQ(captionPanel->getName(), "Caption Editor");

    ClipEditor editor(nullptr);
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(audio::AudioFormat(1, 48000.0));
    // One caption and one marker in the same clip: the caption panel and the label list must then
    // show one row each, which proves that neither lists the other's anchor.
    clip->AnchorSupport::addAnchor(captions::makeCaption(0, 48000, 1, "hello", "Host", 0xFFFF0000));
    clip->AnchorSupport::addAnchor(Anchor::create(AnchorType::Marker, 10, 0));
    editor.setContent(clip);
    parts.bindEditorPanel(captionPanel.get(), &editor);
    parts.bindEditorPanel(labels.get(), &editor);
    EXPECT_EQ(captions->getNumRows(), 1);
    EXPECT_EQ(dynamic_cast<AnchorListEditor*>(labels.get())->getNumRows(), 1);
    // Binding to no editor is how a panel is released. It must empty the rows and forget the
    // editor, as the editor may go away before the panel does.
    parts.bindEditorPanel(captionPanel.get(), nullptr);
    parts.bindEditorPanel(labels.get(), nullptr);
    EXPECT_EQ(captions->getNumRows(), 0);
    EXPECT_EQ(captions->getAttachedEditor(), nullptr);
}

TEST(CaptionParts, ASavedClipWritesItsCaptionsBesideItAndOpeningReadsThem)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder("captions-beside");
    const std::string talk = folder.file("talk.wav");
    // Six seconds at 48000 Hz make 288000 frames, so both captions below fit: the first ends at
    // 48000 + 72000 = 120000, the second at 144000 + 48000 = 192000.
    ASSERT_EQ(std::system(("sox -n -r 48000 -b 16 -c 1 '" + talk + "' synth 6 sine 440").c_str()), 0);
    ShellParts parts;
    installCaptionParts(parts);

    std::vector<char> written;
    {
        // The inner scope destroys this view and its clip before the file is opened again, so the
        // captions found later can have come from the disk alone.
        View view(parts);
        view.host.viewName = "talk.wav";
        ASSERT_TRUE(view.files->loadFile(files::File(talk), false));
        ASSERT_TRUE(view.host.finishTasks(*view.clip));
        view.clip->AnchorSupport::addAnchor(captions::makeCaption(48000, 72000, 1, "first", "Host", 0xFF112233));
        view.clip->AnchorSupport::addAnchor(captions::makeCaption(144000, 48000, 2, "second", "Guest", 0xFF445566));
        ASSERT_TRUE(view.files->saveToDefault());
        ASSERT_TRUE(view.host.finishTasks(*view.clip));
        EXPECT_TRUE(view.host.saved);
    }
    const juce::File beside(folder.file("talk.captions"));
    ASSERT_TRUE(beside.existsAsFile());
    EXPECT_TRUE(beside.loadFileAsString().contains("text=\"first\""));

    View reopened(parts);
    reopened.host.viewName = "talk.wav";
    ASSERT_TRUE(reopened.files->loadFile(files::File(talk), false));
    ASSERT_TRUE(reopened.host.finishTasks(*reopened.clip));
    // Sorted by position, the front is the caption at 48000 and the back the one at 144000.
    // Checking different properties on the two covers position, length, text and colour.
    const auto back = captions::sortedCaptions(*reopened.clip);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.front()->getPosition(), 48000);
    EXPECT_EQ(back.front()->getLength(), 72000);
    EXPECT_EQ(captions::captionText(*back.back()), "second");
    EXPECT_EQ(captions::captionColour(*back.back(), 0), 0xFF445566u);
}
} // namespace
