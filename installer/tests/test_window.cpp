// The manager's real window on a private X server with a window manager,
// against the test service: its title, size and smallest size, its folders
// (also when started through the link), the hand-over of a second launch,
// a log-in typed as a user would, a link that leaves for the browser, and a
// log that holds neither the password nor a token, and downloads started,
// queued, paused, aborted, continued, cancelled and deleted from their rows. Screenshots of each step
// are kept in screenshots/ of the working folder.

#include "GuiTestSupport.h"
#include "installer/tests/support/Catalogue.h"
#include "installer/tests/support/ManagerWindow.h"
#include "installer/tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace velk::installer
{
namespace
{
namespace ut = uitest;
using namespace std::chrono_literals;

using testing::differingPixels;
using testing::shoot;
using testing::waitFor;
const std::string& title = testing::managerTitle;

// The window's size from xwininfo.
std::pair<int, int> sizeOf(const std::string& window)
{
    std::string text;
    ut::run({"xwininfo", "-id", window}, &text);
    auto number = [&text](const std::string& key) {
        const auto at = text.find(key);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
    };
    return {number("Width: "), number("Height: ")};
}

// The face of the page's main buttons ("Download", the advertising box's).
const juce::Colour buttonFace(242, 163, 58);

class ManagerWindow : public testing::ManagerWindowTest
{
protected:
    static void SetUpTestSuite() { startDesktop({"xdotool"}); }
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        useStandInDesktop(config.folder);
    }
    std::string configDir() const { return config.configHome() + "/velk-installationmanager"; }
    std::string logFile() const { return configDir() + "/log/velk-installation-manager.log"; }
    std::string log() const { return testing::readText(logFile()); }
    // Starts the program (through its link when asked) and waits for its window.
    std::string start(bool throughLink, const std::vector<std::string>& arguments = {})
    {
        std::string program = VELK_INSTALLER_PROGRAM;
        if (throughLink)
            program = std::filesystem::path(program).parent_path() / "velk-installation-manager";
        std::vector<std::string> command{program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto drawn = [this] {
            const auto text = log();
            size_t count = 0;
            for (auto at = text.find("JS drew "); at != std::string::npos; at = text.find("JS drew ", at + 1))
                ++count;
            return count;
        };
        const auto drawnBefore = drawn();
        manager = std::make_unique<ut::Child>(command);
        const auto window = ut::findWindow(title, 20000);
        EXPECT_NE(window, "") << manager->output();
        // The page has loaded once it has called the service and drawn its lists.
        EXPECT_TRUE(waitFor([&] { return !server.requestsTo("/graphql").empty() && drawn() > drawnBefore; }, 20s))
            << log();
        return window;
    }
    // Whether the window shows about that colour at the point.
    static bool shows(const std::string& window, int x, int y, juce::Colour colour)
    {
        return ut::near(ut::screenshot(window).getPixelAt(x, y), colour, 24);
    }
    // A click as a user makes it, the button held down a moment: a row drawn
    // anew meanwhile must not lose it.
    static void press(const std::string& window, int x, int y)
    {
        ut::xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "mousedown", "1", "sleep",
                     "0.2", "mouseup", "1"});
    }
    std::string partialOf(const std::string& os) const { return configDir() + "/downloads/0-0-" + os + "/X.pkg.zip.part"; }
    // A row's state as the queue has stored it, "none" when it is in no set.
    std::string stored(const std::string& os) const
    {
        const auto queue = parseBounded(testing::readText(configDir() + "/downloads.json"));
        if (!queue)
            return std::string();
        for (const char* set : {"active", "queued", "complete"})
            if (const auto& e = pathOf(*queue, {set, ("0-0-" + os).c_str()}); e.is_object())
                return textOf(e, "status");
        return std::string("none");
    }
    // Presses and waits for the queue to store the row's new state.
    bool pressUntil(const std::string& window, int x, int y, const std::string& os, const std::string& status) const
    {
        press(window, x, y);
        return waitFor([&] { return stored(os) == status; });
    }
    void stop()
    {
        if (manager)
            manager->stop();
        manager.reset();
    }
    void TearDown() override
    {
        stop();
        restoreDesktop();
    }

    testing::TestServer server;
    testing::ServedConfig config{server};
    std::unique_ptr<ut::Child> manager;
};

TEST_F(ManagerWindow, OneWindowOfItsSizeWithItsFoldersAndASecondLaunchHandsOver)
{
    for (const bool throughLink : {false, true})
    {
        SCOPED_TRACE(throughLink ? "through the link" : "directly");
        std::filesystem::remove_all(configDir());
        const auto window = start(throughLink, {"-adurl=" + server.url() + "/ads/complete.json"});
        ASSERT_NE(window, "");
        for (const char* sub : {"", "/downloads", "/downloads/models", "/log"})
            EXPECT_TRUE(std::filesystem::is_directory(configDir() + sub)) << sub;
        if (throughLink)
        {
            stop();
            continue;
        }
        EXPECT_EQ(sizeOf(window), (std::pair{1024, 768}));
        shoot(window, "start");

        // A resize below the smallest size is held at it.
        ut::xdotool({"windowsize", window, "500", "400"});
        std::this_thread::sleep_for(700ms);
        const auto [width, height] = sizeOf(window);
        EXPECT_GE(width, 900);
        EXPECT_GE(height, 768);
        ut::xdotool({"windowsize", window, "1024", "768"});

        // The second launch: status 0 within a second, no second window.
        const auto begun = std::chrono::steady_clock::now();
        // The editor's arguments: one model and an advertising address.
        server.control({{"clear", true}});
        EXPECT_EQ(ut::run({VELK_INSTALLER_PROGRAM, "-aimodel=ggml-tiny.bin", "-adurl=" + server.url() + "/ads/markup.json"},
                          nullptr, 5000),
                  0);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s);
        std::string windows;
        ut::run({"xdotool", "search", "--name", title}, &windows);
        EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;
        EXPECT_TRUE(waitFor([&] { return log().find("JS launchArgs") != std::string::npos; })) << log();
        EXPECT_EQ(server.requestsTo("/ads/markup.json").size(), 1u) << "the second launch's box is fetched";
        std::this_thread::sleep_for(500ms);
        shoot(window, "second-launch-ad");
        stop();
    }
}

TEST_F(ManagerWindow, ALoginTypedIntoTheFormIsKeptAcrossARestart)
{
    auto window = start(false, {"-adurl=" + server.url() + "/ads/complete.json"});
    ASSERT_NE(window, "");
    // The web view hands keys and clicks to the page by separate queues, so
    // a click may overtake keys typed before it: each step waits for what
    // the user would see of the one before.
    auto click = [&window](int x, int y) {
        ut::xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    };
    auto type = [](const std::string& text) {
        ut::xdotool({"key", "ctrl+a", "BackSpace"});
        ut::xdotool({"type", "--delay", "15", text});
    };
    // The focus ring left of the form's field at that height; the form's
    // fields lie at 214 (email) and 311 (password).
    const juce::Colour ring(49, 116, 197), fieldFace(19, 28, 41);
    auto focused = [&](int y) { return shows(window, 324, y, ring); };
    // Whether a line of the form holds text: pixels off the form's face.
    auto written = [&window](juce::Rectangle<int> line) {
        const auto image = ut::screenshot(window);
        for (int y = line.getY(); y < line.getBottom(); ++y)
            for (int x = line.getX(); x < line.getRight(); ++x)
                if (!ut::near(image.getPixelAt(x, y), juce::Colour(34, 50, 74), 40))
                    return true;
        return false;
    };
    auto logins = [this] {
        std::vector<std::string> bodies;
        for (const auto& r : server.requestsTo("/graphql"))
            if (const auto body = r["body"].get<std::string>(); body.find("\"operationName\":\"Login\"") != std::string::npos)
                bodies.push_back(body);
        return bodies;
    };
    ut::xdotool({"windowactivate", "--sync", window});

    // The advertising box's button leaves for the browser; the page stays.
    ASSERT_TRUE(waitFor([&] { return shows(window, 906, 151, buttonFace); })) << "no advertising box";
    click(940, 150);
    EXPECT_TRUE(waitFor([&] { return testing::readText(opened) == "https://www.example.org/restore\n"; }))
        << testing::readText(opened);
    shoot(window, "after-ad-link");

    click(985, 28); // the header's "Login"
    ASSERT_TRUE(waitFor([&] { return shows(window, 512, 214, fieldFace) && shows(window, 512, 311, fieldFace); })) << "no form";
    shoot(window, "login-form");
    click(358, 407); // "Login" with both fields empty
    EXPECT_TRUE(waitFor([&] { return written({326, 334, 160, 16}); })) << "no \"Password is required\"";
    shoot(window, "login-empty");
    click(512, 214);
    ASSERT_TRUE(waitFor([&] { return focused(214); }));
    type("ab.c");
    // Keys are handled in order: once the focus has moved on, the text is in.
    ut::xdotool({"key", "Tab"});
    ASSERT_TRUE(waitFor([&] { return focused(311); }));
    click(358, 407);
    click(640, 448); // "Forgot Password?", handled after "Login"
    EXPECT_TRUE(waitFor([&] {
        return testing::readText(opened).find(server.url() + "/site/auth/forgotten-password\n") != std::string::npos;
    }));
    shoot(window, "login-invalid");
    EXPECT_EQ(logins().size(), 0u) << "nothing is sent while a field is wrong";

    click(512, 214);
    ASSERT_TRUE(waitFor([&] { return focused(214); }));
    type("mira@example.org");
    ut::xdotool({"key", "Tab"});
    ASSERT_TRUE(waitFor([&] { return focused(311); }));
    type("wrong");
    ut::xdotool({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return logins().size() == 1; }));
    EXPECT_NE(logins()[0].find("\"mira@example.org\""), std::string::npos) << logins()[0];
    // The refusal is shown, and the password keeps the focus.
    EXPECT_TRUE(waitFor([&] { return written({326, 366, 200, 16}); })) << "no refusal";
    EXPECT_TRUE(focused(311));
    shoot(window, "login-refused");

    type("s3cret<&>");
    ut::xdotool({"key", "Return"});
    const auto tokens = configDir() + "/token.json";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(tokens); }));
    struct stat info{};
    ASSERT_EQ(::stat(tokens.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(waitFor([&] { return !server.requestsTo("/api/user/purchased-products").empty(); }));
    std::this_thread::sleep_for(700ms);
    shoot(window, "logged-in");

    // After a restart the stored token logs the user in through Me.
    stop();
    server.control({{"clear", true}});
    window = start(false);
    ASSERT_NE(window, "");
    EXPECT_TRUE(waitFor([&] {
        for (const auto& r : server.requestsTo("/graphql"))
            if (r["body"].get<std::string>().find("\"operationName\":\"Me\"") != std::string::npos)
                return r["authorization"] == "Bearer access-1";
        return false;
    }));
    std::this_thread::sleep_for(700ms);
    shoot(window, "restarted");
    stop();

    // The log holds neither the password nor a token.
    const auto text = log();
    EXPECT_FALSE(text.empty());
    for (const char* secret : {"s3cret", "access-1", "refresh-1", "access-2"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}
TEST_F(ManagerWindow, DrawsAThreeHundredRowCatalogue)
{
    // 100 products of 10 versions with 3 installers each: the newest
    // version's installers make 300 rows.
    server.control({{"path", "/graphql"}, {"body", testing::syntheticCatalogue(100, 10).dump()}});
    const auto window = start(false);
    ASSERT_NE(window, "");
    const std::string mark = "JS drew 300 rows in ";
    ASSERT_TRUE(waitFor([&] { return log().find(mark) != std::string::npos; })) << log();
    const auto text = log();
    const auto at = text.find(mark) + mark.size();
    const auto end = text.find(" ms", at);
    ASSERT_NE(end, std::string::npos) << text.substr(at - mark.size(), 80);
    // The page's own marks, around building the rows and laying them out.
    const double took = std::strtod(text.substr(at, end - at).c_str(), nullptr);
    std::printf("WebKitGTK: 300 rows drawn in %.1f ms\n", took);
    EXPECT_GT(took, 0.0);
    EXPECT_LT(took, 200.0) << "the 300 rows took longer than 200 ms to draw";
    std::this_thread::sleep_for(1500ms);
    shoot(window, "three-hundred-rows");
}

TEST_F(ManagerWindow, DownloadsArePausedContinuedCancelledAndDeletedFromTheirRows)
{
    // One product whose three installers are served slowly by the service.
    auto catalogue = testing::syntheticCatalogue(1, 1);
    auto& installers = catalogue["data"]["products"]["data"][0]["attributes"]["versions"][0]["installer"];
    const auto content = std::string(200000, 'x');
    const auto source = config.folder.file("X.pkg.zip");
    std::ofstream(source, std::ios::binary) << content;
    for (auto& installer : installers)
    {
        const std::string path = "/files/" + installer["id"].get<std::string>() + "/X.pkg.zip";
        installer["downloadURL"] = server.url() + path;
        server.control({{"serve", {{"path", path}, {"source", source}, {"rate", 20000}}}});
    }
    server.control({{"path", "/graphql"}, {"body", catalogue.dump()}});
    const auto window = start(false);
    ASSERT_NE(window, "");
    ut::xdotool({"windowactivate", "--sync", window});
    shoot(window, "downloads-rows");
    const auto downloads = configDir() + "/downloads";
    const auto partial = [&](const char* os) {
        const auto path = partialOf(os);
        return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    };
    ASSERT_TRUE(waitFor([&] { return shows(window, 770, 208, buttonFace); })) << "no \"Download\"";
    ASSERT_TRUE(pressUntil(window, 810, 208, "Win64", "running")) << log(); // the first row's "Download"
    EXPECT_TRUE(waitFor([&] { return partial("Win64") > 20000; }));
    shoot(window, "download-running");
    // The rows are drawn anew as the download runs, while these are pressed.
    EXPECT_TRUE(pressUntil(window, 810, 319, "MacOS", "queued")); // the second row's "Download": it waits
    shoot(window, "download-queued");
    EXPECT_TRUE(pressUntil(window, 914, 212, "Win64", "paused")); // the first row's "Pause"
    const auto pausedAt = partial("Win64");
    std::this_thread::sleep_for(800ms);
    shoot(window, "download-paused");
    EXPECT_EQ(partial("MacOS"), 0u) << "no other download starts while one is paused";
    EXPECT_LT(partial("Win64"), pausedAt + 20000);

    EXPECT_TRUE(pressUntil(window, 824, 338, "MacOS", "none")); // the second row's "Abort"
    shoot(window, "download-aborted");
    const auto resumeAt = partial("Win64");
    server.control({{"clear", true}});
    EXPECT_TRUE(pressUntil(window, 813, 217, "Win64", "running") || stored("Win64") == "completed"); // "Continue"
    const auto done = downloads + "/0-0-Win64/X.pkg.zip";
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(done); }, 30s));
    std::this_thread::sleep_for(800ms);
    shoot(window, "download-completed");
    EXPECT_EQ(testing::readText(done), content);
    std::string ranges;
    for (const auto& r : server.requests())
        if (r["method"] == "GET" && r["range"] != "")
            ranges += r["range"].get<std::string>() + " ";
    // The first request after "Continue" starts at the partial file's size.
    EXPECT_EQ(ranges.substr(0, ranges.find(' ')), "bytes=" + std::to_string(resumeAt) + "-") << ranges << log();
    EXPECT_EQ(partial("MacOS"), 0u) << "the aborted download never started";

    // "Install" of a download the service has no signature for: nothing is
    // unpacked or opened, and the row says why.
    press(window, 820, 217);
    EXPECT_TRUE(waitFor([&] { return log().find("Error installing app: The installer could not be verified") != std::string::npos; }))
        << log();
    std::this_thread::sleep_for(600ms);
    shoot(window, "install-unverified");
    EXPECT_TRUE(std::filesystem::exists(done)) << "the archive is not unpacked";
    EXPECT_EQ(std::filesystem::exists(opened) ? testing::readText(opened).find("X.pkg") : std::string::npos,
              std::string::npos);

    const auto menuClosed = ut::screenshot(window);
    press(window, 972, 217); // the first row's menu
    ASSERT_TRUE(waitFor([&] { return differingPixels(menuClosed, ut::screenshot(window), {800, 224, 140, 40}) > 0; }))
        << "no menu";
    // Away from the button, so that its tooltip does not cover the menu.
    ut::xdotool({"mousemove", "--window", window, "500", "600"});
    std::this_thread::sleep_for(600ms);
    shoot(window, "download-menu");
    press(window, 853, 231); // its "Delete"
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(done); }));
    shoot(window, "download-deleted");
}

TEST_F(ManagerWindow, ACancelledDownloadLeavesNoFileBehindAndFreesTheSlot)
{
    // One product whose first two installers are served slowly.
    auto catalogue = testing::syntheticCatalogue(1, 1);
    auto& installers = catalogue["data"]["products"]["data"][0]["attributes"]["versions"][0]["installer"];
    const auto source = config.folder.file("X.pkg.zip");
    std::ofstream(source, std::ios::binary) << std::string(200000, 'x');
    for (auto& installer : installers)
    {
        const std::string path = "/files/" + installer["id"].get<std::string>() + "/X.pkg.zip";
        installer["downloadURL"] = server.url() + path;
        server.control({{"serve", {{"path", path}, {"source", source}, {"rate", 20000}}}});
    }
    server.control({{"path", "/graphql"}, {"body", catalogue.dump()}});
    const auto window = start(false);
    ASSERT_NE(window, "");
    ut::xdotool({"windowactivate", "--sync", window});
    ASSERT_TRUE(waitFor([&] { return shows(window, 770, 208, buttonFace); })) << "no \"Download\"";
    // The pointer away from the rows, so that no hover or tooltip shows.
    auto rest = [&window] {
        ut::xdotool({"mousemove", "--window", window, "500", "700"});
        std::this_thread::sleep_for(600ms);
    };
    rest();
    shoot(window, "cancel-start");
    const auto untouched = ut::screenshot(window);
    const auto folder = [&](const char* os) { return configDir() + "/downloads/0-0-" + os; };
    const auto partial = [&](const char* os) {
        const auto path = folder(os) + "/X.pkg.zip.part";
        return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    };
    // Nothing of the download is left in its folder.
    const auto leftovers = [&](const char* os) {
        std::string names;
        for (const char* name : {"X.pkg.zip.part", "X.pkg.zip", "X.pkg"})
            if (std::filesystem::exists(folder(os) + "/" + name))
                names += std::string(name) + " ";
        return names;
    };

    // A paused download, cancelled from its row's menu.
    ASSERT_TRUE(pressUntil(window, 810, 208, "Win64", "running")) << log(); // the first row's "Download"
    ASSERT_TRUE(waitFor([&] { return partial("Win64") > 20000; }));
    EXPECT_TRUE(pressUntil(window, 810, 319, "MacOS", "queued")); // the second row's "Download"
    EXPECT_TRUE(pressUntil(window, 914, 212, "Win64", "paused")); // the first row's "Pause"
    // What an earlier "Install" would have unpacked beside the archive.
    std::ofstream(folder("Win64") + "/X.pkg") << "unpacked";
    const auto menuClosed = ut::screenshot(window);
    press(window, 972, 217); // the first row's menu
    ASSERT_TRUE(waitFor([&] { return differingPixels(menuClosed, ut::screenshot(window), {800, 224, 140, 40}) > 0; }))
        << "no menu";
    rest();
    shoot(window, "paused-menu");
    press(window, 853, 231); // its "Cancel"
    EXPECT_TRUE(waitFor([&] { return stored("Win64") == "none"; })) << log();
    EXPECT_TRUE(waitFor([&] { return leftovers("Win64").empty(); })) << leftovers("Win64");
    // The slot is free: the queued download starts.
    EXPECT_TRUE(waitFor([&] { return partial("MacOS") > 20000; }));
    EXPECT_EQ(stored("MacOS"), "running");
    rest();
    shoot(window, "paused-cancelled");

    // A running download, cancelled by its row's button.
    std::ofstream(folder("MacOS") + "/X.pkg") << "unpacked";
    EXPECT_TRUE(pressUntil(window, 840, 323, "MacOS", "none")); // the second row's "Cancel"
    EXPECT_TRUE(waitFor([&] { return leftovers("MacOS").empty(); })) << leftovers("MacOS");
    const auto size = partial("MacOS");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(partial("MacOS"), size) << "nothing more arrives";
    rest();
    shoot(window, "running-cancelled");
    // Both rows offer "Download" again, as before anything was clicked: the
    // texts as they were, and the buttons' faces and labels but for their
    // edges, which are shaded a little differently when drawn anew.
    const auto after = ut::screenshot(window);
    EXPECT_EQ(differingPixels(untouched, after, {0, 150, 740, 240}), 0);
    for (const int y : {198, 301})
        EXPECT_EQ(differingPixels(untouched, after, {768, y, 176, 20}, 40), 0) << y;
}

TEST_F(ManagerWindow, ASingleInstanceThatCannotBeKeptEndsWithStatusZeroAndSaysWhy)
{
    // A file stands where the private folder of the hand-over belongs.
    std::ofstream(runtime + "/velk-digital") << "not a folder";
    std::string output;
    const std::string command = std::string(VELK_INSTALLER_PROGRAM) + " 2>&1";
    EXPECT_EQ(ut::run({"/bin/sh", "-c", command}, &output, 10000), 0) << output;
    EXPECT_NE(output.find("\nError: "), std::string::npos) << output;
    EXPECT_NE(output.find("is not a folder"), std::string::npos) << output;
    std::string windows;
    ut::run({"xdotool", "search", "--name", title}, &windows);
    EXPECT_EQ(windows, "") << "no window opens";
}

TEST_F(ManagerWindow, TheReleaseBuildWritesNoDebugLine)
{
    // The release program beside the test build's folder, on its laid-in
    // settings: the page loads and calls as always, and the log gets no
    // debug line (the test build writes several).
    const auto release = std::filesystem::path(VELK_INSTALLER_PROGRAM).parent_path().parent_path() /
                         "velk-installationmanager";
    ASSERT_TRUE(std::filesystem::exists(release)) << release;
    manager = std::make_unique<ut::Child>(std::vector<std::string>{release.string()});
    ASSERT_NE(ut::findWindow(title, 20000), "") << manager->output();
    std::this_thread::sleep_for(2000ms);
    stop();
    EXPECT_EQ(log().find("DEBUG | "), std::string::npos) << log();
}

} // namespace
} // namespace velk::installer
