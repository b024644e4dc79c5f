// The update banner in a test window on a private X server, against python's
// http.server on 127.0.0.1, clicked with real input and photographed.
#include "GuiTestSupport.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "workspace/UpdateFeed.h"
#include "workspace/UpdateSignature.h"
#include "workspace/tests/support/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace velk;
using velk::uitest::describe;
using velk::uitest::near;
using velk::uitest::xdotool;
using velk::updatetest::readText;
using velk::updatetest::writeText;

namespace
{
// Reference colours for the pixel checks: the amber is matched loosely (40), as text edges blend
// into the background, the toolbar tightly (2).
const juce::Colour amber(0xFFEEAC18);
const juce::Colour toolbarColour(0xff454954);

// Runs the gallery program as a child process with its own window title and follows it through the
// lines it prints. The constructor does not fail loudly: window stays empty if no ready window was
// found, so tests check ok() before anything else.
class Gallery
{
public:
    Gallery(const fs::path& settings, const std::string& server, std::vector<std::string> extra = {})
    {
        // The window is looked up by title, so each start in this process gets a new one:
        // velk-updates-1, then velk-updates-2.
        static int counter = 0;
        title = "velk-updates-" + std::to_string(++counter);
        std::vector<std::string> args{std::string(VELK_GALLERY_DIR) + "/velk-updategallery", "--title", title,
                                      "--settings", settings.string(), "--server", server};
        args.insert(args.end(), extra.begin(), extra.end());
        child = std::make_unique<velk::uitest::Child>(args);
        window = velk::uitest::waitForReadyWindow(*child, title);
    }
    bool ok() const { return !window.empty(); }
    std::string output() const { return child->output(); }
    // Rereads the whole output every 50 ms, so a line printed before the call counts too. The
    // match is on the full line: "documents agreed" does not satisfy "documents". Expecting false
    // costs the full timeout, which is why such calls pass a short one.
    bool says(const std::string& line, int timeoutMs = 10000) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 50)
        {
            std::stringstream in(output());
            for (std::string l; std::getline(in, l);)
                if (l == line)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Every banner text printed so far, in order and with repeats, without the 7 characters of
    // "banner ".
    std::vector<std::string> banners() const
    {
        std::vector<std::string> all;
        std::stringstream in(output());
        for (std::string l; std::getline(in, l);)
            if (l.rfind("banner ", 0) == 0)
                all.push_back(l.substr(7));
        return all;
    }
    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
};

// The coordinates are screen coordinates, since mousemove gets no window. The tests pass positions
// measured in the window's screenshot, so they count on the window sitting at the top left of the
// display. The pauses let the move arrive before the click and the click before the next step; the
// first failing step ends the chain.
bool clickAt(int x, int y)
{
    return xdotool({"mousemove", std::to_string(x), std::to_string(y)}) && xdotool({"sleep", "0.15"})
           && xdotool({"click", "1"}) && xdotool({"sleep", "0.3"});
}

// Focuses the window of that name and presses the key.
bool answer(const std::string& windowName, const std::string& key)
{
    const auto id = velk::uitest::findWindow(windowName, 15000);
    return !id.empty() && xdotool({"windowfocus", "--sync", id}) && xdotool({"sleep", "0.3"})
           && xdotool({"key", key}) && xdotool({"sleep", "0.3"});
}

// Gives each test its own folder for site, settings, cache and opener log. Two signing keys exist,
// but only the public half of key goes into the settings, so a file signed by other must be
// refused. The environment is changed here, before a test starts a Gallery, so that the child
// inherits it.
class UpdateWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import", "/usr/bin/python3", "openssl"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        ASSERT_TRUE(temp.valid());
        fs::create_directories(temp / "bin");
        updatetest::installFakeOpener(temp / "bin", temp / "opened.log");
        // Moves the download folder into the temporary folder; updatesFolder() relies on this.
        cache = std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_CACHE_HOME", temp.file("cache"));
        // The fake opener's folder goes first so that it is found before a real one. The old PATH
        // stays behind it for the other tools; a null getenv result must not reach std::string.
        path = std::make_unique<testsupport::ScopedEnvironmentVariable>(
            "PATH", temp.file("bin") + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
        key = std::make_unique<updatetest::SigningKey>(temp.path());
        other = std::make_unique<updatetest::SigningKey>(temp.path(), "other");
        ASSERT_TRUE(key->ok && other->ok);
        // The settings the editor would have: the key to trust.
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings(juce::File(temp.file("Tessiva7.xml")), o);
        settings.setValue(updates::publicKeySetting, key->publicPem);
        ASSERT_TRUE(settings.save());
    }

    // Writes the installer before signing it, as the signature covers the content, then a feed
    // naming two versions. No file is written for 7.2.1: the tests expect 7.3 to be offered. The
    // server must already run, because its base address goes into the feed.
    void publish(const std::string& name, const std::string& content, const updatetest::SigningKey& signer,
                 const std::string& base)
    {
        writeText(temp / "site" / name, content);
        ASSERT_TRUE(signer.sign(temp / "site" / name));
        writeText(temp / "site/updates/tessiva_7.xml",
                  updatetest::feed({{"7.2.1", base + "/Tessiva-7.2.1.deb"}, {"7.3", base + "/" + name}}));
    }

    fs::path settingsFile() const { return temp / "Tessiva7.xml"; }
    fs::path updatesFolder() const { return temp / "cache/Velk Digital/updates"; }
    std::string opened() const { return readText(temp / "opened.log"); }

    // Declared first, so destroyed last: the environment guards and keys that use its paths go
    // before it.
    testsupport::TemporaryFolder temp{"velk-updatewindow"};
    std::unique_ptr<testsupport::ScopedEnvironmentVariable> cache, path;
    std::unique_ptr<updatetest::SigningKey> key, other;
};
} // namespace

TEST_F(UpdateWindowTest, OfferDownloadAskTheDocumentsOpenAndCleanUpNextStart)
{
    fs::create_directories(temp / "site/updates");
    auto server = updatetest::Server::module(temp / "site");
    ASSERT_TRUE(server->ok()) << server->output();
    // 2 << 20 is 2,097,152 bytes of 'i'.
    publish("Tessiva-7.3.deb", std::string(2 << 20, 'i'), *key, server->base());

    {
        // The inner scope ends this gallery before the second start further down.
        Gallery g(settingsFile(), server->base(), {"--modified", "1"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(g.says("available 7.3")) << g.output();
        // Time for the banner to be painted after the line was printed.
        velk::uitest::pump(300);
        auto shot = velk::uitest::screenshot(g.window);
        ASSERT_TRUE(shot.isValid());
        juce::PNGImageFormat png;
        if (auto out = juce::File(temp.file("banner.png")).createOutputStream())
            png.writeImageToStream(shot, *out);
        // The temporary folder does not outlast the test, so the picture is copied out if the
        // variable names a folder.
        if (const char* keep = std::getenv("VELK_KEEP_SCREENSHOTS"))
            juce::File(temp.file("banner.png")).copyFileTo(juce::File(juce::String(keep)).getChildFile("update-banner.png"));

        // The toolbar strip, then 28 rows of banner with amber text, then the content.
        const juce::Colour bannerBackground = shot.getPixelAt(600, 58);
        // Row 43 is the toolbar's last, 44 to 71 are the 28 banner rows and 72 is the first row of
        // content.
        EXPECT_TRUE(near(shot.getPixelAt(600, 43), toolbarColour, 2)) << describe(shot.getPixelAt(600, 43));
        for (int y = 44; y < 72; ++y)
            EXPECT_TRUE(near(shot.getPixelAt(600, y), bannerBackground, 2)) << y;
        EXPECT_FALSE(near(shot.getPixelAt(600, 72), bannerBackground, 2)) << "the banner is taller than 28 rows";
        int amberRows = 0, amberAbove = 0, amberBelow = 0;
        for (int y = 30; y < 90; ++y)
        {
            // countDifferent gives the pixels unlike amber, so the width minus that is the number
            // of amber ones: 790 different in a row of 800 leaves 10.
            const int n = shot.getWidth() - velk::uitest::countDifferent(shot, {0, y, shot.getWidth(), 1}, amber, 40);
            if (y < 44)
                amberAbove += n;
            else if (y >= 72)
                amberBelow += n;
            else if (n > 0)
                ++amberRows;
        }
        EXPECT_GE(amberRows, 8) << "the offer text is amber";
        EXPECT_EQ(amberAbove + amberBelow, 0);
        EXPECT_TRUE(g.says("banner A new free update for Tessiva is available. Click here to download version 7.3."));

        // A click downloads; the signed installer asks, then the documents.
        ASSERT_TRUE(clickAt(200, 58));
        ASSERT_TRUE(answer("Update Ready", "Return")) << g.output();
        ASSERT_TRUE(g.says("documents")) << g.output();
        // Checked while the documents question is still unanswered, which proves the order.
        EXPECT_EQ(opened(), "") << "the installer opened before the documents agreed";
        ASSERT_TRUE(answer("Unsaved Changes", "Return")) << g.output();
        EXPECT_TRUE(g.says("documents agreed"));
        EXPECT_TRUE(g.says("quit")) << g.output();
        for (const auto& b : g.banners())
            EXPECT_EQ(b.find('-'), std::string::npos) << b;
        // The opener may write its log after "quit" is printed, so wait up to 50 times 50 ms, 2.5
        // seconds.
        for (int i = 0; i < 50 && opened().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(opened(), "open " + (updatesFolder() / "Tessiva-7.3.deb").string() + "\n");
    }
    // Without this, the deletion check after the next start could pass on a file that was never
    // there.
    ASSERT_TRUE(fs::exists(updatesFolder() / "Tessiva-7.3.deb"));

    // The next start, with the check off: no request, the download is deleted, the folder stays.
    const int feedRequests = server->requests("/updates/tessiva_7.xml");
    EXPECT_EQ(feedRequests, 1) << server->output();
    // The server is still running, so a stray feed request would raise the count compared below.
    Gallery next(settingsFile(), server->base(), {"--check", "0"});
    ASSERT_TRUE(next.ok());
    velk::uitest::pump(1000);
    EXPECT_FALSE(fs::exists(updatesFolder() / "Tessiva-7.3.deb"));
    EXPECT_TRUE(fs::is_directory(updatesFolder()));
    EXPECT_EQ(server->requests("/updates/tessiva_7.xml"), feedRequests);
    EXPECT_FALSE(next.says("available 7.3", 500));
}

TEST_F(UpdateWindowTest, WrongSignatureIsNotOpenedAndTheUserIsTold)
{
    fs::create_directories(temp / "site/updates");
    // This server sends no length, so the same run also covers a download of unknown size.
    updatetest::Server server(temp / "site", "nolength");
    ASSERT_TRUE(server.ok()) << server.output();
    // Signed with the key the settings do not hold; the signature is well formed but from the
    // wrong signer.
    publish("Tessiva-7.3.deb", std::string(1 << 20, 'w'), *other, server.base());

    Gallery g(settingsFile(), server.base());
    ASSERT_TRUE(g.ok()) << g.output();
    ASSERT_TRUE(g.says("available 7.3")) << g.output();
    velk::uitest::pump(300);
    ASSERT_TRUE(clickAt(200, 58));
    // "Update Ready" still appears for this file; the refusal comes only after the user accepts.
    ASSERT_TRUE(answer("Update Ready", "Return")) << g.output();
    const auto told = velk::uitest::findWindow("Update Not Installed", 10000);
    ASSERT_FALSE(told.empty()) << g.output();
    auto shot = velk::uitest::screenshot(told);
    if (const char* keep = std::getenv("VELK_KEEP_SCREENSHOTS"); keep != nullptr && shot.isValid())
        if (auto out = juce::File(juce::String(keep)).getChildFile("update-not-verified.png").createOutputStream())
            juce::PNGImageFormat().writeImageToStream(shot, *out);
    ASSERT_TRUE(answer("Update Not Installed", "Return"));
    // An installer opened late would have time to show up in the log before it is checked for
    // being empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(opened(), "");
    EXPECT_FALSE(g.says("documents", 100));
    EXPECT_FALSE(g.says("quit", 100));
    EXPECT_TRUE(g.child->running()) << "the editor keeps running";
    // Without a length the banner counted bytes, never a percentage.
    const auto banners = g.banners();
    bool counted = false;
    for (const auto& b : banners)
    {
        // Looks at all banners printed during the download, so a percentage shown only briefly
        // fails too.
        EXPECT_EQ(b.find('%'), std::string::npos) << b;
        counted = counted || b.find("received") != std::string::npos;
    }
    EXPECT_TRUE(counted) << g.output();
}
