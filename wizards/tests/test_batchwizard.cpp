// The batch processor's wizard in a real window, driven with xdotool: the
// source tree, a destination typed in, Process, and the run's log followed
// on the progress page; screenshots of each page.

#include "core/audio/ProcessorFactory.h"
#include "core/tests/support/ExternalTools.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/tests/CodecTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"
#include "wizards/BatchWizard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace velk;
using codectest::quoted;
namespace fs = std::filesystem;

namespace
{
class NoProcessors : public audio::ProcessorFactory
{
public:
    std::shared_ptr<audio::BaseAudioProcessor> createProcessor(const UUID&) override { return {}; }
};

juce::Component* findNamed(juce::Component& root, const juce::String& name)
{
    if (root.getName() == name)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findNamed(*child, name))
            return found;
    return nullptr;
}

void save(const juce::Image& shot, const std::string& name)
{
    const char* folder = std::getenv("VELK_SCREENSHOT_DIR");
    const juce::File dir(folder != nullptr && *folder != '\0' ? juce::String(folder) : juce::String("/tmp"));
    const auto file = dir.getChildFile(juce::String(name));
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(shot, out);
}
} // namespace

TEST(BatchWizardWindow, SourceDestinationAndARunDrivenByMouseAndKeys)
{
    VELK_NEED_TOOLS("sox", "flac", "xdotool", "/usr/bin/import");
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    uitest::TempFolder tmp;
    const fs::path in = tmp.path() / "in";
    fs::create_directories(in / "A");
    for (const char* f : {"A/x.wav", "y.wav"})
        ASSERT_EQ(codectest::run("sox -n -r 48000 -c 2 -b 16 " + quoted((in / f).string()) + " synth 1 sine 440").status,
                  0);
    const fs::path out = tmp.path() / "out folder";

    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    {
        wizards::BatchWizard wizard(formats, std::make_unique<NoProcessors>(), tmp.file("default destination"));
        EXPECT_FALSE(wizard.getNextButton().isEnabled()) << "Next waits for a file";
        auto& tree = wizard.getTree();
        auto* a = tree.createFolder(tree.getRoot());
        ASSERT_TRUE(tree.rename(*a, "A"));
        tree.addFile(*a, in / "A" / "x.wav");
        auto* b = tree.createFolder(tree.getRoot());
        ASSERT_TRUE(tree.rename(*b, "B"));
        tree.addFile(tree.getRoot(), in / "y.wav");
        wizard.treeChanged();
        EXPECT_TRUE(wizard.getNextButton().isEnabled());

        wizard.setSize(1000, 700);
        juce::DocumentWindow window("velk-batch-wizard", juce::Colours::black, 0);
        window.setUsingNativeTitleBar(false);
        window.setTitleBarHeight(0);
        window.setContentNonOwned(&wizard, true);
        window.setTopLeftPosition(0, 0);
        window.setVisible(true);
        window.toFront(true);
        uitest::pump(300);
        const auto id = uitest::findWindow("velk-batch-wizard");
        ASSERT_FALSE(id.empty());
        const auto centreOf = [&window](juce::Component& c) {
            return window.getLocalArea(&c, c.getLocalBounds()).getCentre();
        };
        auto* page = wizard.getCurrentPage();
        ASSERT_NE(page, nullptr);
        auto* treeView = findNamed(*page, "Tree");
        ASSERT_NE(treeView, nullptr);
        EXPECT_EQ(treeView->getBounds(), juce::Rectangle<int>(16, 48, page->getWidth() - 32, page->getHeight() - 64));
        for (const auto& [name, bounds] : {std::pair{"Import files", juce::Rectangle<int>(16, 8, 152, 28)},
                                           std::pair{"Import folder", juce::Rectangle<int>(168, 8, 152, 28)},
                                           std::pair{"Create folder", juce::Rectangle<int>(328, 8, 152, 28)},
                                           std::pair{"Delete", juce::Rectangle<int>(488, 8, 32, 28)}})
        {
            auto* c = findNamed(*page, name);
            ASSERT_NE(c, nullptr) << name;
            EXPECT_EQ(c->getBounds(), bounds) << name;
        }
        const auto treeCorner = window.getLocalArea(treeView, treeView->getLocalBounds()).getBottomRight() - juce::Point<int>(4, 4);
        const auto next = centreOf(wizard.getNextButton());

        juce::Image sourceShot, destinationShot, progressShot;
        std::atomic<bool> done{false};
        std::vector<int> pages;
        juce::Point<int> destinationField;
        std::thread user([&] {
            const auto click = [&](juce::Point<int> p) {
                uitest::xdotool({"mousemove", "--window", id, "--sync", std::to_string(p.x), std::to_string(p.y)});
                uitest::xdotool({"sleep", "0.1"});
                uitest::xdotool({"click", "1"});
                uitest::xdotool({"sleep", "0.3"});
            };
            const auto currentPage = [&] {
                const juce::MessageManagerLock lock;
                return wizard.getCurrentPage()->getPageId();
            };
            sourceShot = uitest::screenshot(id);
            click(next);
            pages.push_back(currentPage());
            {
                const juce::MessageManagerLock lock;
                if (auto* field = findNamed(*wizard.getCurrentPage(), "Destination folder"))
                    destinationField = window.getLocalArea(field, field->getLocalBounds()).getCentre();
                // The format by its list: FLAC.
                if (auto* box = dynamic_cast<juce::ComboBox*>(findNamed(*wizard.getCurrentPage(), "File format")))
                    for (int i = 0; i < box->getNumItems(); ++i)
                        if (box->getItemText(i).containsIgnoreCase("FLAC"))
                            box->setSelectedItemIndex(i, juce::sendNotificationSync);
            }
            // Real keys go to the focused window; typed again when the focus came late.
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                uitest::xdotool({"windowfocus", "--sync", id});
                click(destinationField);
                uitest::xdotool({"key", "ctrl+a"});
                uitest::xdotool({"type", "--delay", "10", out.string()});
                uitest::xdotool({"sleep", "0.3"});
                const juce::MessageManagerLock lock;
                auto* field = dynamic_cast<juce::TextEditor*>(findNamed(*wizard.getCurrentPage(), "Destination folder"));
                if (field != nullptr && field->getText() == juce::String(out.string()))
                    break;
            }
            destinationShot = uitest::screenshot(id);
            click(next); // Process
            pages.push_back(currentPage());
            for (int i = 0; i < 300; ++i)
            {
                {
                    const juce::MessageManagerLock lock;
                    if (!wizard.getProcessor().isRunning())
                        break;
                }
                uitest::xdotool({"sleep", "0.1"});
            }
            uitest::xdotool({"sleep", "0.5"});
            progressShot = uitest::screenshot(id);
            done = true;
        });
        while (!done)
            uitest::pump(10);
        user.join();

        EXPECT_EQ(pages, (std::vector<int>{wizards::BatchWizard::destinationPage, wizards::BatchWizard::progressPage}));
        ASSERT_TRUE(sourceShot.isValid() && destinationShot.isValid() && progressShot.isValid());
        save(sourceShot, "velk-batch-source.png");
        save(destinationShot, "velk-batch-destination.png");
        save(progressShot, "velk-batch-progress.png");
        EXPECT_TRUE(uitest::near(sourceShot.getPixelAt(treeCorner.x, treeCorner.y), juce::Colour(0xff16161c), 2))
            << uitest::describe(sourceShot.getPixelAt(treeCorner.x, treeCorner.y));

        EXPECT_FALSE(wizard.getProcessor().isRunning());
        EXPECT_TRUE(fs::exists(out / "A" / "x.flac"));
        EXPECT_TRUE(fs::exists(out / "y.flac"));
        EXPECT_TRUE(fs::is_directory(out / "B"));
        EXPECT_EQ(codectest::run("flac -s -t " + quoted((out / "y.flac").string())).status, 0);
        const auto& log = wizard.getProcessor().getLog();
        ASSERT_GE(log.size(), 1u);
        EXPECT_EQ(log.get(log.size() - 1)->message, "Completed (0 errors and 0 warnings).");
        window.clearContentComponent();
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
