// The "Images" page of an MP3's properties in a window on a private X
// server: its layout, adding a JPEG as the front cover and a PNG picked
// under the JPEG type, refusals, removal, the selected row's colour, and the
// saved file as id3v2 and ffmpeg read it.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "formats/tests/CodecTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/DarkTheme.h"
#include "waveeditor/MetaImageEditor.h"
#include "waveeditor/tests/support/ClipFilesHost.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using codectest::quoted;
using codectest::run;
namespace md = files::metadata;

// Records the property ids in the order the container reports them, so a test can compare both
// lists with the exact sequence that apply() should cause. Values are ignored; the tests read them
// back from the container.
class Listener : public PropertyContainer::Listener
{
public:
    void propertyChanged(int id, const Variant&) override { changed.push_back(id); }
    void propertyRemoved(int id) override { removed.push_back(id); }
    std::vector<int> changed, removed;
};

// Replaces the page's three ways of asking the user (warning box, type menu, open panel) with
// static hooks that record what was shown and answer from the fixture's fields. A test sets
// menuAnswer and chooserAnswer, usually through add(), and then reads warnings, offered,
// chooserTitle and chooserMode.
class ImagesPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here ends the set-up, and GoogleTest then leaves out the test body but
        // still runs TearDown, which copes with hooks that were not yet set.
        ASSERT_TRUE(displayError.empty()) << displayError;
        juce::LookAndFeel::setDefaultLookAndFeel(&theme);
        cover = writeImage("cover.jpg", juce::JPEGImageFormat(), juce::Colours::orange);
        png = writeImage("picture.png", juce::PNGImageFormat(), juce::Colours::teal);
        // Plain text under a .png name, so that a refusal of this file can only come from its
        // bytes and not from its extension.
        notImage = juce::File(folder.file("x.png"));
        ASSERT_TRUE(notImage.replaceWithText("this is text"));
        MetaImageEditor::warningHook = [this](const juce::String& title, const juce::String& text) {
            warnings.add(title + " / " + text);
        };
        MetaImageEditor::menuHook = [this](const juce::PopupMenu& menu, std::function<void(int)> answer) {
            // Cleared on each call so that offered holds the latest menu alone; the test relies on
            // this when it checks that a used type has gone.
            offered.clear();
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                offered.add(it.getItem().text);
            // The answer is given inside the hook, so the open panel's hook runs before the
            // click's handler is left. No real menu has to be opened or closed.
            answer(menuAnswer);
        };
        ui::NativeFileChooser::showHook = [this](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
            chooserTitle = chooser.title;
            chooserMode = mode;
            // An empty File plays the part of a cancelled panel: the hook reports false and adds
            // no result. A path is passed on even when the file does not exist, which the
            // missing-file case needs.
            if (chooserAnswer == juce::File())
                return false;
            chooser.results.push_back(chooserAnswer.getFullPathName().toStdString());
            return true;
        };
    }
    void TearDown() override
    {
        // The hooks are static and capture this, so they would outlive the fixture and call into a
        // destroyed object if they were left set.
        MetaImageEditor::warningHook = nullptr;
        MetaImageEditor::menuHook = nullptr;
        ui::NativeFileChooser::showHook = nullptr;
        // The default look and feel points at the theme member, which dies with the fixture, so
        // JUCE is put back on its own default first.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    // Writes a 64 x 48 picture of one colour and returns its file. The image shares its pixels
    // with the temporary Graphics, so the fill stays after that object is gone. The stream is
    // flushed and closed when the function is left, so the caller gets a complete file.
    juce::File writeImage(const char* name, juce::ImageFileFormat&& format, juce::Colour colour)
    {
        juce::Image image(juce::Image::RGB, 64, 48, true);
        juce::Graphics(image).fillAll(colour);
        const juce::File file(folder.file(name));
        juce::FileOutputStream out(file);
        EXPECT_TRUE(format.writeImageToStream(image, out));
        return file;
    }
    // The add button, the type chosen from its menu and the file given to
    // the open panel, as a user does it.
    void add(MetaImageEditor& page, int type, const juce::File& file)
    {
        // A negative type gives 0, which is what a JUCE menu reports when it is dismissed. Other
        // types are offset by firstPictureId, so that type 0 does not look like a dismissal: type
        // 3 answers firstPictureId + 3.
        menuAnswer = type < 0 ? 0 : MetaImageEditor::firstPictureId + type;
        chooserAnswer = file;
        // triggerClick() only posts a message, so the menu and chooser hooks run during the pump
        // below. Checks made before it would still see the old state.
        page.getAddButton().triggerClick();
        uitest::pump(50);
    }
    // A window holding the page at 600 x 400.
    std::unique_ptr<juce::DocumentWindow> show(MetaImageEditor* page)
    {
        auto window = std::make_unique<uitest::TestWindow>("Images page test");
        page->setSize(600, 400);
        // The window takes ownership of the page and, through the second argument, fits itself to
        // the size set above. The caller's page pointer is therefore valid only as long as the
        // returned window lives.
        window->setContentOwned(page, true);
        window->setVisible(true);
        uitest::pump(300);
        return window;
    }

    // Members are built in this order: the private display has to be up before JUCE is
    // initialised, and JUCE before the theme is made. Destruction runs the other way round, so the
    // theme goes while JUCE is still alive.
    std::string displayError = uitest::startPrivateDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    DarkTheme theme{localization::English};
    testsupport::TemporaryFolder folder{"imagespage"};
    juce::File cover, png, notImage;
    juce::StringArray warnings, offered;
    int menuAnswer = 0;
    juce::File chooserAnswer;
    std::string chooserTitle;
    // Starts as saveFile so that a later openFile proves that the hook ran and the page asked for
    // an open panel.
    ui::FileChooserMode chooserMode = ui::FileChooserMode::saveFile;
};

// With a 600 x 400 page the outer margins are 16: the image view ends at 256 + 328 = 584, and the
// buttons at 356 + 28 = 384. The description label and editor have their bounds even while they
// are hidden, so the layout does not depend on there being a picture.
TEST_F(ImagesPage, LayoutAndAnEmptyPage)
{
    PropertyContainer target;
    auto* page = new MetaImageEditor(target);
    auto window = show(page);
    EXPECT_EQ(page->getName(), "Images");
    EXPECT_EQ(page->getList().getBounds(), juce::Rectangle<int>(16, 16, 224, 340));
    EXPECT_EQ(page->getAddButton().getBounds(), juce::Rectangle<int>(16, 356, 28, 28));
    EXPECT_EQ(page->getRemoveButton().getBounds(), juce::Rectangle<int>(44, 356, 28, 28));
    EXPECT_EQ(page->getImageView().getBounds(), juce::Rectangle<int>(256, 16, 328, 320));
    EXPECT_EQ(page->getDescriptionLabel().getBounds(), juce::Rectangle<int>(252, 340, 332, 24));
    EXPECT_EQ(page->getDescriptionEditor().getBounds(), juce::Rectangle<int>(256, 360, 328, 24));
    EXPECT_EQ(page->getNumRows(), 0);
    EXPECT_FALSE(page->getDescriptionEditor().isVisible());
    EXPECT_FALSE(page->getDescriptionLabel().isVisible());
    EXPECT_FALSE(page->getImageView().getImage().isValid());
}

// One long scenario in which each step builds on the list left by the one before: two pictures
// added, two files refused, one menu dismissed, then selection, editing, apply and removal.
// Inserting a step changes the counts and indices that later checks expect.
TEST_F(ImagesPage, AddedPicturesTakeTheirFormatFromTheBytes)
{
    PropertyContainer target;
    auto* page = new MetaImageEditor(target);
    auto window = show(page);

    add(*page, 3, cover);
    EXPECT_EQ(chooserTitle, "Load Image File");
    EXPECT_EQ(chooserMode, ui::FileChooserMode::openFile);
    EXPECT_FALSE(offered.contains("Unknown type"));
    EXPECT_TRUE(offered.contains("Cover (front)"));
    // With no picture on the page the menu shows all the types of offeredTypes(), which are 20 and
    // leave out 17, the one without a name.
    EXPECT_EQ(offered.size(), 20);
    ASSERT_EQ(page->getPictures().size(), 1u);
    EXPECT_EQ(page->getPictures()[0].imageFormat, files::MetaPicture::Jpeg);
    // The description starts as the file's name without its extension: cover.jpg gives "cover".
    EXPECT_EQ(page->getPictures()[0].description, "cover");
    EXPECT_TRUE(page->getDescriptionEditor().isVisible());
    EXPECT_EQ(page->getDescriptionEditor().getText(), "cover");
    EXPECT_TRUE(page->getImageView().getImage().isValid());
    // The page works on its own copy of the pictures, so the container has to stay untouched until
    // apply().
    EXPECT_FALSE(target.hasProperty(md::Pictures + 3)) << "nothing before apply";

    // A PNG chosen under any type is a PNG; the used type is not offered again.
    add(*page, 4, png);
    EXPECT_FALSE(offered.contains("Cover (front)"));
    ASSERT_EQ(page->getPictures().size(), 2u);
    EXPECT_EQ(page->getPictures()[1].imageFormat, files::MetaPicture::Png);

    // Refusals: a text file named .png, a missing file; a dismissed menu.
    add(*page, 5, notImage);
    add(*page, 5, juce::File(folder.file("missing.jpg")));
    EXPECT_EQ(warnings, juce::StringArray({"Sorry, an error occurred :( / Unable to open the image file",
                                           "Sorry, an error occurred :( / Unable to open the image file"}));
    // The title still holds the text of the last panel, so it must be emptied first; otherwise the
    // check below could not tell whether a new panel was opened.
    chooserTitle.clear();
    add(*page, -1, cover);
    EXPECT_TRUE(chooserTitle.empty()) << "a dismissed menu opens no panel";
    EXPECT_EQ(page->getPictures().size(), 2u);

    // The selected row is filled with the highlight colour, in black text.
    page->setCurrentImageIndex(0);
    uitest::pump(200);
    const juce::Image shot = window->createComponentSnapshot(window->getLocalBounds());
    juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile("imagespage.png"));
    // A JUCE file stream opens an existing file at its end, so a snapshot left by an earlier run
    // would stay in front of this one. Going back to 0 and truncating replaces it.
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(shot, out);
    // The point is 4 pixels down in the top row and 200 across in a list 224 wide. It is converted
    // to window coordinates because the snapshot covers the whole window, with its title bar and
    // borders, and not just the page.
    const auto rowOrigin = window->getLocalPoint(&page->getList(), juce::Point<int>(200, 4));
    EXPECT_TRUE(uitest::near(shot.getPixelAt(rowOrigin.x, rowOrigin.y),
                             page->findColour(BaseTheme::highlightColourId), 2))
        << uitest::describe(shot.getPixelAt(rowOrigin.x, rowOrigin.y));

    // Descriptions change only the page's copy; apply writes exactly the list.
    page->getDescriptionEditor().setText("front", true);
    uitest::pump(50);
    EXPECT_EQ(page->getPictures()[0].description, "front");
    // A picture that the target holds and the page's list does not. It is set before the listener
    // is added, so the listener does not record it as a change made by apply().
    target.setProperty(md::Pictures + 7, Variant(files::MetaPicture{}), false);
    Listener listener;
    target.addListener(&listener);
    page->apply();
    // The listener lives on the stack and the container is changed again by the second apply()
    // below, so it is unregistered as soon as its recording is complete.
    target.removeListener(&listener);
    // A picture's property id is md::Pictures plus its type: type 7 is missing from the page's
    // list and is removed, while types 3 and 4 are written in rising order. The exact lists also
    // rule out needless removals of slots that were empty.
    EXPECT_EQ(listener.removed, std::vector<int>{md::Pictures + 7});
    EXPECT_EQ(listener.changed, (std::vector<int>{md::Pictures + 3, md::Pictures + 4}));
    EXPECT_FALSE(target.hasProperty(md::Pictures + 7));
    EXPECT_EQ(target.getProperty<files::MetaPicture>(md::Pictures + 3).description, "front");

    // Removing shows the next picture; removing the last hides the editor.
    page->setCurrentImageIndex(0);
    page->getRemoveButton().triggerClick();
    uitest::pump(50);
    ASSERT_EQ(page->getPictures().size(), 1u);
    EXPECT_EQ(page->getPictures()[0].pictureType, 4);
    EXPECT_EQ(page->getList().getSelectedRow(0), 0);
    page->getRemoveButton().triggerClick();
    uitest::pump(50);
    EXPECT_TRUE(page->getPictures().empty());
    EXPECT_FALSE(page->getDescriptionEditor().isVisible());
    page->apply();
    // Both ends are included: applying an empty list has to clear the whole range of picture
    // slots, not just the ones used in this test.
    for (int id = md::Pictures; id <= md::PicturesLast; ++id)
        EXPECT_FALSE(target.hasProperty(id)) << id;
}

// The APIC lines of the file as id3v2 lists them ("(description)[, type]:
// mime, size").
std::vector<std::string> apicLines(const std::string& file)
{
    const auto listing = run("id3v2 -l " + quoted(file), true);
    EXPECT_EQ(listing.status, 0) << listing.out;
    std::vector<std::string> lines;
    std::istringstream in(listing.out);
    // rfind with position 0 is a test for the prefix "APIC". The line is then cut at its last
    // comma, which drops the size: "...[, 3]: image/jpeg, 900 bytes" becomes "...[, 3]:
    // image/jpeg". The comma inside the brackets comes earlier and survives.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("APIC", 0) == 0)
            lines.push_back(line.substr(0, line.rfind(',')));
    return lines;
}

// The kinds of the file's streams as ffprobe reads them, one a line.
std::string streamKinds(const std::string& file)
{
    // With csv=p=0 ffprobe leaves out the section name, so a line is the bare kind. ffmpeg shows
    // an attached picture as a video stream, hence "audio\nvideo\n" for a file with a cover.
    const auto probe = run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quoted(file), true);
    EXPECT_EQ(probe.status, 0) << probe.out;
    return probe.out;
}

// The saved MP3 carries the picture as an APIC frame with the file's bytes,
// and a reopened file lists it again; removing it there and saving again
// leaves no APIC frame in the file.
TEST_F(ImagesPage, SavedMp3CarriesThePicture)
{
    VELK_NEED_TOOLS("/usr/bin/sox", "/usr/bin/id3v2", "/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const std::string source = folder.file("source.wav");
    ASSERT_EQ(run("sox -n -r 44100 -c 2 " + quoted(source) + " synth 1 sine 440 gain -6", true).status, 0);
    const std::string saved = folder.file("saved.mp3");
    {
        clipfilestest::Document doc;
        ASSERT_TRUE(doc.open(source));
        auto* page = new MetaImageEditor(*doc.clip);
        auto window = show(page);
        add(*page, 3, cover);
        page->apply();
        // The window, and the page with it, is destroyed before saving, so the file can get the
        // picture only from what apply() wrote into the clip.
        window.reset();
        ASSERT_TRUE(doc.save(saved, {0, doc.clip->getLength()}, ClipFiles::getDefaultAnchorKinds()));
    }
    EXPECT_EQ(apicLines(saved), std::vector<std::string>{"APIC (Attached picture): (cover)[, 3]: image/jpeg"});
    EXPECT_EQ(streamKinds(saved), "audio\nvideo\n");
    const std::string extracted = folder.file("extracted.jpg");
    // The audio is left out and the picture stream is copied without encoding it again, so the
    // extracted file can be compared with the original JPEG byte for byte.
    ASSERT_EQ(run("ffmpeg -v error -y -i " + quoted(saved) + " -an -c:v copy " + quoted(extracted), true).status, 0);
    EXPECT_EQ(run("cmp " + quoted(extracted) + " " + quoted(cover.getFullPathName().toStdString()), true).status, 0);

    clipfilestest::Document reopened;
    ASSERT_TRUE(reopened.open(saved));
    // This page is never shown; its constructor alone fills the picture list from the clip's
    // properties.
    MetaImageEditor page(*reopened.clip);
    ASSERT_EQ(page.getPictures().size(), 1u);
    EXPECT_EQ(page.getPictures()[0].pictureType, 3);
    EXPECT_EQ(page.getPictures()[0].imageFormat, files::MetaPicture::Jpeg);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(cover.loadFileAsData(bytes));
    EXPECT_EQ(page.getPictures()[0].data.size(), bytes.getSize());

    // The only picture removed on the reopened file's page, applied and saved.
    const std::string without = folder.file("without.mp3");
    {
        // A new page that reads the picture from the clip again. It is owned by its window, unlike
        // the one on the stack above, and must go before the save for the same reason as in the
        // first half.
        auto* again = new MetaImageEditor(*reopened.clip);
        auto window = show(again);
        ASSERT_EQ(again->getPictures().size(), 1u);
        again->setCurrentImageIndex(0);
        again->getRemoveButton().triggerClick();
        uitest::pump(50);
        ASSERT_TRUE(again->getPictures().empty());
        again->apply();
        window.reset();
        ASSERT_TRUE(reopened.save(without, {0, reopened.clip->getLength()}, ClipFiles::getDefaultAnchorKinds()));
    }
    EXPECT_TRUE(apicLines(without).empty());
    EXPECT_EQ(streamKinds(without), "audio\n") << "a picture stream is left";
}

// Needs neither a window nor the fixture, as the functions called on MetaImageEditor here are
// static.
TEST(MetaImageEditorTypes, NamesSniffingAndOfferedTypes)
{
    EXPECT_EQ(MetaImageEditor::typeName(3), "Cover (front)");
    EXPECT_EQ(MetaImageEditor::typeName(17), "Unknown type");
    // A number far beyond the known types gets the same fallback as the unnamed 17, so a type
    // number read from a file can be passed on unchecked.
    EXPECT_EQ(MetaImageEditor::typeName(200), "Unknown type");
    const auto offered = MetaImageEditor::offeredTypes();
    EXPECT_EQ(offered.size(), 20u);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), 17), 0);
    // The expected format is 0 for PNG, 1 for JPEG and -1 for neither. The two-byte case is the
    // start of the JPEG case above it, too short to decide; the last case has no bytes at all.
    const struct
    {
        std::vector<uint8_t> bytes;
        int format;
    } cases[] = {
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, 0},
        {{0xFF, 0xD8, 0xFF, 0xE0}, 1},
        {{0xFF, 0xD8}, -1},
        {{'G', 'I', 'F', '8', '9', 'a'}, -1},
        {{}, -1},
    };
    // For the empty case data() may be null, so the size has to be looked at before any byte is
    // read.
    for (const auto& c : cases)
        EXPECT_EQ(MetaImageEditor::sniffImageFormat(c.bytes.data(), c.bytes.size()), c.format);
    // Good files decode as JUCE decodes them; damaged ones give nothing (JUCE's
    // own loader crashes on this PNG with the system's libpng).
    juce::Image image(juce::Image::ARGB, 40, 30, true);
    juce::Graphics(image).setColour(juce::Colours::red.withAlpha(0.5f));
    juce::Graphics(image).fillRect(0, 0, 20, 30);
    for (juce::ImageFileFormat* format : {static_cast<juce::ImageFileFormat*>(new juce::PNGImageFormat()),
                                          static_cast<juce::ImageFileFormat*>(new juce::JPEGImageFormat())})
    {
        juce::MemoryOutputStream out;
        ASSERT_TRUE(format->writeImageToStream(image, out));
        const auto ours = MetaImageEditor::decodeImage(out.getData(), out.getDataSize());
        // JUCE's loader serves as the reference for intact data only; the damaged data below goes
        // to decodeImage() alone.
        const auto theirs = juce::ImageFileFormat::loadFrom(out.getData(), out.getDataSize());
        ASSERT_TRUE(ours.isValid());
        ASSERT_EQ(ours.getBounds(), theirs.getBounds());
        // Two of the points lie inside the 20 x 30 rectangle, (19, 29) being its last pixel, and
        // (30, 20) lies to its right.
        for (const auto& point : {juce::Point<int>(5, 5), juce::Point<int>(30, 20), juce::Point<int>(19, 29)})
            EXPECT_TRUE(uitest::near(ours.getPixelAt(point.x, point.y), theirs.getPixelAt(point.x, point.y), 2))
                << format->getFormatName() << " " << uitest::describe(ours.getPixelAt(point.x, point.y)) << " vs "
                << uitest::describe(theirs.getPixelAt(point.x, point.y));
        std::vector<uint8_t> damaged(static_cast<const uint8_t*>(out.getData()),
                                     static_cast<const uint8_t*>(out.getData()) + out.getDataSize());
        // The first 16 bytes stay as they are, so the signature is still recognised and the
        // decoder itself has to notice the damage. XOR with a value other than zero changes every
        // byte it touches: 16, 23, 30 and so on.
        for (size_t i = 16; i < damaged.size(); i += 7)
            damaged[i] ^= 0xA5;
        EXPECT_FALSE(MetaImageEditor::decodeImage(damaged.data(), damaged.size()).isValid()) << format->getFormatName();
        // The half that is left is both damaged and cut short, so the decoder also meets an early
        // end of its data.
        damaged.resize(damaged.size() / 2);
        EXPECT_FALSE(MetaImageEditor::decodeImage(damaged.data(), damaged.size()).isValid()) << format->getFormatName();
        delete format;
    }
    // The chunk length reads as 4294967295 in a buffer of 16 bytes. The decoder has to refuse it
    // without reading or allocating by that number.
    const uint8_t badLength[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 'I', 'H', 'D', 'R'};
    EXPECT_FALSE(MetaImageEditor::decodeImage(badLength, sizeof(badLength)).isValid());

    // A signature alone is no picture: it must decode too.
    const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
    EXPECT_FALSE(MetaImageEditor::makePicture(header, sizeof(header), 3, "x").has_value());
}
} // namespace
