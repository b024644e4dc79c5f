// "Install" through the manager's real window on a private X server: a
// product's signed archive downloaded from the test service, unpacked beside
// itself and its content handed to a stand-in opener, the row staying
// "Complete" with "Install" on offer and no message; a second "Install"
// opens the package again. Screenshots go to VELK_SCREENSHOT_DIR when set,
// else to screenshots/ of the working folder.

#include "GuiTestSupport.h"
#include "installer/tests/support/Catalogue.h"
#include "installer/tests/support/ManagerWindow.h"
#include "installer/tests/support/Signing.h"
#include "installer/tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velk::installer
{
namespace
{
namespace ut = uitest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::differingPixels;
using testing::shoot;
using testing::waitFor;
const std::string& title = testing::managerTitle;

std::string textOr(const std::string& path, const std::string& absent = "")
{
    return fs::exists(path) ? testing::readText(path) : absent;
}

class InstallWindow : public testing::ManagerWindowTest
{
protected:
    static void SetUpTestSuite() { startDesktop({"xdotool", "openssl"}); }
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(key.ok) << "no Ed25519 key from openssl";
        useStandInDesktop(config.folder);
    }
    void TearDown() override
    {
        if (manager)
            manager->stop();
        manager.reset();
        restoreDesktop();
    }
    std::string configDir() const { return config.configHome() + "/velk-installationmanager"; }
    std::string log() const { return textOr(configDir() + "/log/velk-installation-manager.log"); }
    // The entry's status and error message as the queue has stored them.
    std::pair<std::string, std::string> stored(const std::string& id) const
    {
        const auto queue = parseBounded(textOr(configDir() + "/downloads.json"));
        if (!queue)
            return {};
        for (const char* set : {"active", "queued", "complete"})
            if (const auto& e = pathOf(*queue, {set, id.c_str()}); e.is_object())
                return {textOf(e, "status"), e["error"].is_object() ? textOf(e["error"], "message") : ""};
        return {"none", ""};
    }

    testing::TestServer server;
    testsupport::TemporaryFolder keys{"velk-install-window-keys"};
    const testing::SigningKey key{keys.path().string()};
    testing::ServedConfig config{server, false, Json{{"VDSigningPublicKey", key.publicPem}}};
    std::unique_ptr<ut::Child> manager;
};

TEST_F(InstallWindow, ASignedDownloadIsUnpackedAndItsPackageOpened)
{
    // One product; its first installer is a signed archive holding X.pkg.
    auto catalogue = testing::syntheticCatalogue(1, 1);
    auto& installer = catalogue["data"]["products"]["data"][0]["attributes"]["versions"][0]["installer"][0];
    const std::string id = installer["id"];
    const std::string path = "/files/" + id + "/X.pkg.zip";
    const auto archive = keys.file("X.pkg.zip");
    const std::string package = "a package of the maker's\n";
    ASSERT_TRUE(testing::writeZip(archive, {{"X.pkg", package}}));
    ASSERT_TRUE(key.sign(archive));
    installer["downloadURL"] = server.url() + path;
    server.control({{"serve", {{"path", path}, {"source", archive}}}});
    server.control({{"serve", {{"path", path + ".sig"}, {"source", archive + ".sig"}}}});
    server.control({{"path", "/graphql"}, {"body", catalogue.dump()}});

    manager = std::make_unique<ut::Child>(std::vector<std::string>{VELK_INSTALLER_PROGRAM});
    const auto window = ut::findWindow(title, 20000);
    ASSERT_NE(window, "") << manager->output();
    ASSERT_TRUE(waitFor([&] { return !server.requestsTo("/graphql").empty(); }));
    std::this_thread::sleep_for(700ms);
    ut::xdotool({"windowactivate", "--sync", window});
    auto click = [&window](int x, int y) {
        ut::xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
        std::this_thread::sleep_for(600ms);
    };
    // The pointer away from the rows, so that no hover or tooltip shows.
    auto rest = [&window] {
        ut::xdotool({"mousemove", "--window", window, "500", "700"});
        std::this_thread::sleep_for(600ms);
    };

    const auto folder = configDir() + "/downloads/" + id;
    const auto downloaded = folder + "/X.pkg.zip", unpacked = folder + "/X.pkg";
    for (int attempt = 0; attempt < 3 && stored(id).first != "completed"; ++attempt)
    {
        click(810, 208); // the first row's "Download"
        waitFor([&] { return stored(id).first == "completed"; }, 5s);
    }
    ASSERT_EQ(stored(id), (std::pair<std::string, std::string>{"completed", ""})) << log();
    ASSERT_EQ(textOr(downloaded), testing::readText(archive));
    rest();
    shoot(window, "install-ready");
    const auto before = ut::screenshot(window);
    // The rows left of their buttons, and a point of the "Install" button's
    // face beside its label.
    const juce::Rectangle<int> textColumn{0, 150, 740, 340};
    const juce::Point<int> installFill{790, 210};
    const auto buttonColour = juce::Colour(0xfff2a33a);

    click(820, 217); // the row's "Install"
    ASSERT_TRUE(waitFor([&] { return textOr(opened) == unpacked + "\n"; })) << textOr(opened) << log();
    EXPECT_EQ(textOr(unpacked), package);
    EXPECT_FALSE(fs::exists(downloaded)) << "the archive is removed once unpacked";
    EXPECT_NE(log().find("JS install: " + server.url() + path), std::string::npos) << log();
    // The signature was fetched from beside the download.
    EXPECT_EQ(server.requestsTo(path + ".sig").size(), 1u);
    rest();
    shoot(window, "install-opened");
    const auto after = ut::screenshot(window);
    EXPECT_EQ(log().find("Error installing app"), std::string::npos) << log();
    EXPECT_EQ(stored(id), (std::pair<std::string, std::string>{"completed", ""}));
    // The rows' texts as they were ("Complete" and no message under it), and
    // "Install" enabled again. Only the buttons' column is drawn anew, with
    // its letters' edges shaded a little differently.
    EXPECT_EQ(differingPixels(before, after, textColumn), 0);
    EXPECT_TRUE(ut::near(before.getPixelAt(installFill.x, installFill.y), buttonColour, 16))
        << ut::describe(before.getPixelAt(installFill.x, installFill.y));
    EXPECT_TRUE(ut::near(after.getPixelAt(installFill.x, installFill.y), buttonColour, 16))
        << ut::describe(after.getPixelAt(installFill.x, installFill.y));

    // Again: the package is there, nothing is unpacked, it opens again.
    click(820, 217);
    EXPECT_TRUE(waitFor([&] { return textOr(opened) == unpacked + "\n" + unpacked + "\n"; })) << textOr(opened);
    EXPECT_EQ(textOr(unpacked), package);
    rest();
    shoot(window, "install-opened-again");
    const auto again = ut::screenshot(window);
    EXPECT_EQ(differingPixels(before, again, textColumn), 0);
    EXPECT_TRUE(ut::near(again.getPixelAt(installFill.x, installFill.y), buttonColour, 16));
    EXPECT_EQ(log().find("Error installing app"), std::string::npos) << log();
}
} // namespace
} // namespace velk::installer
