// The editor program itself under a window manager, with a fresh home and a
// JACK server of its own: its first window, the View menu, quitting and the
// next start.

#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"
#include "Applications/Tessiva/tests/support/PluginFolders.h"
#include "workspace/UpdateNotifier.h"
#include "workspace/UpdateSignature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk
{
namespace
{
const juce::Colour contentColour(0xff454954);

const juce::Colour amber(0xffeeac18);

// A free loopback port for a server started next.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// Kept beside the program for a look.
void keepScreenshot(const juce::String& name, const juce::Image& image)
{
    editortest::keepScreenshot("editorwindow-" + name, image);
}

using editortest::editorPath;

juce::Point<int> windowPosition(const std::string& id)
{
    std::string text;
    uitest::run({"xwininfo", "-id", id}, &text);
    const auto info = juce::String(text);
    return {info.fromFirstOccurrenceOf("Absolute upper-left X:", false, false).getIntValue(),
            info.fromFirstOccurrenceOf("Absolute upper-left Y:", false, false).getIntValue()};
}

class EditorWindow : public editortest::EditorProgramTest
{
protected:
    // View > Analyzers > Show or Hide Time Display, as a user picks it.
    void toggleTimeDisplay(const std::string& id)
    {
        click(id, 113, 12);
        click(id, 140, 36, false);
        click(id, 360, 36, false);
        click(id, 412, 115);
        uitest::pump(500);
        // A busy machine closes the menus late: until then they cover the
        // toolbar strip.
        for (int i = 0; i < 50 && !uitest::near(uitest::screenshot(id).getPixelAt(200, 60), contentColour, 3); ++i)
            uitest::pump(100);
    }
};

TEST_F(EditorWindow, FirstStartShowsTheDefaultWindowAndTheNextStartTheLastOne)
{
    auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    auto first = uitest::screenshot(id);
    ASSERT_EQ(first.getWidth(), 1024);
    ASSERT_EQ(first.getHeight(), 600);

    // The menu bar, then the toolbar strip with New (and its drop-down part)
    // at 8, Open at 52 and Save at 84, 28 high from 8 below the strip's top.
    int menuBottom = 0;
    while (menuBottom < 100 && !uitest::near(first.getPixelAt(300, menuBottom), contentColour, 3))
        ++menuBottom;
    ASSERT_LT(menuBottom, 40) << "no toolbar strip below the menu bar";
    const int strip = menuBottom;
    for (int y : {strip + 2, strip + 40})
        EXPECT_TRUE(uitest::near(first.getPixelAt(300, y), contentColour, 3)) << y;
    for (int x : {10, 50, 54, 82, 86, 114})
        EXPECT_FALSE(uitest::near(first.getPixelAt(x, strip + 22), contentColour, 3)) << "button face at " << x;
    for (int x : {4, 120})
        EXPECT_TRUE(uitest::near(first.getPixelAt(x, strip + 22), contentColour, 3)) << "strip at " << x;
    EXPECT_TRUE(uitest::near(first.getPixelAt(30, strip + 5), contentColour, 3)) << "above the buttons";
    EXPECT_FALSE(uitest::near(first.getPixelAt(30, strip + 9), contentColour, 3)) << "top of the buttons";
    EXPECT_TRUE(uitest::near(first.getPixelAt(30, strip + 37), contentColour, 3)) << "below the buttons";

    // The meters on the right and at the bottom: their dark faces.
    const juce::Rectangle<int> levelMeter(900, 110, 110, 120), spectrum(760, 420, 220, 120);
    EXPECT_GT(uitest::countDifferent(first, levelMeter, contentColour, 10), levelMeter.getWidth() * 30);
    EXPECT_GT(uitest::countDifferent(first, spectrum, contentColour, 10), spectrum.getWidth() * 60);

    // The time display opens below the level meter from the View menu.
    const juce::Rectangle<int> belowMeter(892, 250, 130, 40);
    const auto before = uitest::countDifferent(first, belowMeter, juce::Colour(0xff16161c), 12);
    toggleTimeDisplay(id);
    auto shown = uitest::screenshot(id);
    EXPECT_NE(uitest::countDifferent(shown, belowMeter, juce::Colour(0xff16161c), 12), before)
        << "the time display did not appear";
    const auto place = windowPosition(id);

    ASSERT_TRUE(quitWithKeys(id)) << "Ctrl+Q did not end the editor";
    const auto text = settingsText();
    for (const char* key : {"DOCKING-STATE", "LEVELMETER", "SPECTRUM-ANALYZER", "LOUDNESSMETER", "mainWindowPosition"})
        EXPECT_TRUE(text.contains("name=\"" + juce::String(key) + "\"")) << key;
    EXPECT_TRUE(text.contains("NAME=\"Time Display\""));

    id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    // A window manager may frame the window late; the editor sets its place
    // again once framed, within a few seconds.
    for (int i = 0; i < 60 && windowPosition(id) != place; ++i)
        uitest::pump(100);
    const auto again = uitest::screenshot(id);
    EXPECT_EQ(windowPosition(id), place);
    // The same arrangement: the dock below the toolbar looks the same, apart
    // from a few pixels of focus marks.
    const juce::Rectangle<int> dockArea(0, strip + 44, 1024, 600 - strip - 44);
    int differing = 0;
    for (int y = dockArea.getY(); y < dockArea.getBottom(); ++y)
        for (int x = 0; x < dockArea.getRight(); ++x)
            if (!uitest::near(again.getPixelAt(x, y), shown.getPixelAt(x, y), 8))
                ++differing;
    EXPECT_LT(differing, dockArea.getWidth() * dockArea.getHeight() / 50);
    keepScreenshot("first", first);
    keepScreenshot("shown", shown);
    keepScreenshot("again", again);

    // A second time hides it again.
    toggleTimeDisplay(id);
    const auto hidden = uitest::screenshot(id);
    EXPECT_EQ(uitest::countDifferent(hidden, belowMeter, juce::Colour(0xff16161c), 12),
              uitest::countDifferent(first, belowMeter, juce::Colour(0xff16161c), 12));
    ASSERT_TRUE(quitWithKeys(id));
}

// The first panel of the stored arrangement, from the left or the top.
juce::String firstStoredPanel(const juce::String& settings)
{
    auto document = juce::parseXML(settings);
    if (document == nullptr)
        return {};
    for (auto* value : document->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "DOCKING-STATE")
            if (auto* main = value->getChildByName("MAIN"))
            {
                auto* node = main->getFirstChildElement();
                while (node != nullptr && node->getTagName() != "CONTENT")
                    node = node->getFirstChildElement();
                return node != nullptr ? node->getStringAttribute("NAME") : juce::String();
            }
    return {};
}

TEST_F(EditorWindow, APanelDraggedOntoTheLeftEdgeStaysThereAtTheNextStart)
{
    auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    const auto before = uitest::screenshot(id);
    // From the loudness meter's title strip to the dock's left button, in steps.
    uitest::xdotool({"mousemove", "--window", id, "520", "389"});
    uitest::pump(300);
    uitest::xdotool({"mousedown", "1"});
    for (int step = 1; step <= 20; ++step)
    {
        const int x = 520 + (24 - 520) * step / 20, y = 389 + (334 - 389) * step / 20;
        uitest::xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
        uitest::pump(60);
    }
    uitest::pump(400);
    uitest::xdotool({"mouseup", "1"});
    uitest::pump(800);
    const auto after = uitest::screenshot(id);
    // Moved by the window manager, as a user drags the title bar.
    uitest::xdotool({"windowmove", "--sync", id, "150", "120"});
    uitest::pump(500);
    const auto place = windowPosition(id);
    EXPECT_NE(place, juce::Point<int>());
    ASSERT_TRUE(quitWithKeys(id));
    EXPECT_EQ(firstStoredPanel(settingsText()), "Loudness Meter");

    id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    // A window manager may frame the window late; the editor sets its place
    // again once framed, within a few seconds.
    for (int i = 0; i < 60 && windowPosition(id) != place; ++i)
        uitest::pump(100);
    const auto again = uitest::screenshot(id);
    EXPECT_EQ(windowPosition(id), place);
    int differing = 0;
    for (int y = 70; y < 600; ++y)
        for (int x = 0; x < 1024; ++x)
            if (!uitest::near(again.getPixelAt(x, y), after.getPixelAt(x, y), 8))
                ++differing;
    EXPECT_LT(differing, 1024 * 530 / 50);
    EXPECT_FALSE(uitest::near(again.getPixelAt(60, 200), before.getPixelAt(60, 200), 8))
        << "the left edge looks as before the drag";
    keepScreenshot("dragged", again);
    ASSERT_TRUE(quitWithKeys(id));
}

std::string mapState(const std::string& id)
{
    std::string text;
    uitest::run({"xwininfo", "-id", id}, &text);
    return juce::String(text).fromFirstOccurrenceOf("Map State:", false, false).upToFirstOccurrenceOf("\n", false, false)
        .trim().toStdString();
}

TEST_F(EditorWindow, FloatingPanelsAreMinimisedAndRestoredWithTheWindow)
{
    const auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    // View > Show or Hide Caption Editor: never placed, so it floats.
    click(id, 113, 12);
    click(id, 140, 135);
    const auto floating = uitest::findWindow("Caption Editor", 5000);
    ASSERT_FALSE(floating.empty()) << "no floating caption editor";
    EXPECT_EQ(mapState(floating), "IsViewable");

    uitest::xdotool({"windowminimize", "--sync", id});
    for (int i = 0; i < 30 && mapState(floating) == "IsViewable"; ++i)
        uitest::pump(100);
    EXPECT_NE(mapState(floating), "IsViewable");
    uitest::xdotool({"windowactivate", "--sync", id});
    for (int i = 0; i < 30 && mapState(floating) != "IsViewable"; ++i)
        uitest::pump(100);
    EXPECT_EQ(mapState(floating), "IsViewable");

    // A second launch for the same user hands over to the running editor and
    // ends.
    EXPECT_EQ(uitest::run({editorPath()}, nullptr, 20000), 0);
    EXPECT_TRUE(editor->running());
    ASSERT_TRUE(quitWithKeys(id));
}

// python3's http.server on a free loopback port over a folder, its request
// log (stderr) kept with its output.
struct WebServer
{
    explicit WebServer(const std::filesystem::path& site)
        : port(freePort()),
          child({"/usr/bin/python3", "-u", "-c",
                 "import runpy, sys; sys.stderr = sys.stdout; runpy.run_module('http.server', run_name='__main__')",
                 "--bind", "127.0.0.1", "--directory", site.string(), std::to_string(port)})
    {
        for (int i = 0; i < 100 && !accepts(port); ++i)
            uitest::pump(100);
    }
    bool ok() { return port > 0 && accepts(port); }
    juce::String base() const { return "http://127.0.0.1:" + juce::String(port); }
    int port;
    uitest::Child child;
};

// Rows of the window holding the banner's amber text.
// Rows from top down with amber text in the left half, right of the
// document tab (the front tab is amber, and so is the line under the tabs,
// which fills most of a row). The toolbar above holds amber toggled buttons.
std::vector<int> amberRows(const juce::Image& image, int top)
{
    std::vector<int> rows;
    const int from = 150, to = image.getWidth() / 2;
    for (int y = std::max(0, top); y < image.getHeight(); ++y)
    {
        int count = 0;
        for (int x = from; x < to; ++x)
            count += uitest::near(image.getPixelAt(x, y), amber, 40) ? 1 : 0;
        if (count > 0 && count < (to - from) * 4 / 5)
            rows.push_back(y);
    }
    return rows;
}

TEST_F(EditorWindow, TheUpdateBannerOffersTheNewerVersionAndStartUpDeletesRecordedFiles)
{
    // The feed of the running major version on a loopback web server.
    const auto site = temp.path() / "site";
    std::filesystem::create_directories(site / "updates");
    WebServer webServer(site);
    ASSERT_TRUE(webServer.ok()) << "python3 -m http.server did not start: " << webServer.child.output();
    auto& web = webServer.child;
    const juce::String server = webServer.base();
    ASSERT_TRUE(juce::File((site / "updates/tessiva_7.xml").string())
                    .replaceWithText("<UPDATES><UPDATE version=\"7.7.0\" linux-installer=\"" + server
                                     + "/old.bin\"/><UPDATE version=\"7.8\" linux-installer=\"" + server
                                     + "/new.bin\"/></UPDATES>"));
    setSetting(juce::String(UpdateNotificationComponent::serverSetting), server);

    // Files an earlier run downloaded, and a folder among them.
    const auto updates = temp.path() / "cache/Velk Digital/updates";
    std::filesystem::create_directories(updates / "kept folder");
    ::chmod((temp.path() / "cache/Velk Digital").c_str(), 0700);
    ::chmod(updates.c_str(), 0700);
    const auto record = [&](std::initializer_list<std::filesystem::path> paths) {
        juce::XmlElement files("UPDATE-FILES");
        for (const auto& p : paths)
        {
            juce::File(p.string()).replaceWithText("old");
            files.createNewChildElement("FILE")->setAttribute("filepath", juce::String(p.string()));
        }
        files.createNewChildElement("FILE")->setAttribute("filepath", juce::String((updates / "kept folder").string()));
        setSetting("UPDATE-FILES", {}, &files);
    };
    record({updates / "Tessiva-7.7.zip", updates / "Tessiva-7.7.pkg"});

    auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    uitest::pump(1500);
    const auto offered = uitest::screenshot(id);
    EXPECT_FALSE(std::filesystem::exists(updates / "Tessiva-7.7.zip"));
    EXPECT_FALSE(std::filesystem::exists(updates / "Tessiva-7.7.pkg"));
    EXPECT_TRUE(std::filesystem::is_directory(updates / "kept folder"));
    EXPECT_NE(web.output().find("GET /updates/tessiva_7.xml"), std::string::npos) << web.output();

    // The strip: 28 high right below the 44 of the toolbar, its text amber.
    int menuBottom = 0;
    while (menuBottom < 100 && !uitest::near(offered.getPixelAt(300, menuBottom), contentColour, 3))
        ++menuBottom;
    const int bannerTop = menuBottom + 44;
    const auto rows = amberRows(offered, bannerTop);
    ASSERT_FALSE(rows.empty()) << "no amber banner text";
    EXPECT_GE(rows.front(), bannerTop + 4);
    EXPECT_LE(rows.back(), bannerTop + 24);
    // The dock starts 28 lower: the document tabs' dark face begins there.
    EXPECT_FALSE(uitest::near(offered.getPixelAt(300, bannerTop + 14), contentColour, 3));
    EXPECT_TRUE(uitest::near(offered.getPixelAt(700, bannerTop + 14), offered.getPixelAt(700, bannerTop + 20), 3));
    keepScreenshot("update", offered);
    // The dismiss button at the right end takes the banner away.
    click(id, offered.getWidth() - 14, bannerTop + 14);
    uitest::pump(500);
    EXPECT_TRUE(amberRows(uitest::screenshot(id), bannerTop).empty()) << "the banner stayed after its dismiss button";
    ASSERT_TRUE(quitWithKeys(id));

    // With the check off: no request, and the recorded files still go.
    auto settings = juce::parseXML(settingsText());
    ASSERT_NE(settings, nullptr);
    std::unique_ptr<juce::XmlElement> editing;
    for (auto* value : settings->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "EDITINGSETTINGS" && value->getFirstChildElement() != nullptr)
            editing = std::make_unique<juce::XmlElement>(*value->getFirstChildElement());
    ASSERT_NE(editing, nullptr) << settingsText();
    auto* check = editing->getChildByName("CHECKFORUPDATESONSTART");
    ASSERT_NE(check, nullptr);
    check->setAttribute("Value", "0");
    setSetting("EDITINGSETTINGS", {}, editing.get());
    record({updates / "Tessiva-7.8.zip"});
    const auto requests = web.output();

    id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    uitest::pump(2000);
    EXPECT_EQ(web.output(), requests) << "a request with the check off";
    EXPECT_FALSE(std::filesystem::exists(updates / "Tessiva-7.8.zip"));
    EXPECT_TRUE(std::filesystem::is_directory(updates / "kept folder"));
    EXPECT_TRUE(amberRows(uitest::screenshot(id), bannerTop).empty());
    ASSERT_TRUE(quitWithKeys(id));
}

// An X server of a given screen size with its own window manager, for the
// editor and the tools started while it stands.
class SizedDisplay
{
public:
    SizedDisplay(int width, int height)
    {
        for (int n = 100 + ::getpid() % 400; n < 1000 && number < 0; ++n)
            if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))
                && !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                number = n;
        const auto name = ":" + std::to_string(number);
        server = std::make_unique<uitest::Child>(std::vector<std::string>{
            "Xvfb", name, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
            "tcp", "-noreset"});
        for (int i = 0; i < 100 && !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++i)
            uitest::pump(100);
        display = std::make_unique<testsupport::ScopedEnvironmentVariable>("DISPLAY", name);
        windowManager = std::make_unique<uitest::Child>(std::vector<std::string>{"openbox"});
        uitest::pump(800);
    }
    ~SizedDisplay()
    {
        windowManager.reset();
        display.reset();
        server.reset();
    }
    bool ready() const { return number >= 0 && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)); }

private:
    int number = -1;
    std::unique_ptr<uitest::Child> server;
    std::unique_ptr<testsupport::ScopedEnvironmentVariable> display;
    std::unique_ptr<uitest::Child> windowManager;
};

// The panels that share the loudness meter's dock node in the stored
// arrangement, and that node's tag.
std::pair<juce::String, juce::StringArray> loudnessNeighbours(const juce::String& settings)
{
    auto document = juce::parseXML(settings);
    if (document == nullptr)
        return {};
    std::function<const juce::XmlElement*(const juce::XmlElement&)> parentOfLoudness =
        [&](const juce::XmlElement& node) -> const juce::XmlElement* {
        for (auto* child : node.getChildIterator())
        {
            if (child->getStringAttribute("NAME") == "Loudness Meter")
                return &node;
            if (auto* found = parentOfLoudness(*child))
                return found;
        }
        return nullptr;
    };
    for (auto* value : document->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "DOCKING-STATE")
            if (auto* main = value->getChildByName("MAIN"))
                if (auto* parent = parentOfLoudness(*main))
                {
                    juce::StringArray names;
                    for (auto* child : parent->getChildIterator())
                        names.add(child->getStringAttribute("NAME"));
                    return {parent->getTagName(), names};
                }
    return {};
}

TEST_F(EditorWindow, TheDefaultLayoutIsWideOnAWideScreenAndNarrowOnAFourByThreeOne)
{
    ASSERT_NE(uitest::findProgram("Xvfb"), "") << "Xvfb is not installed";
    const struct
    {
        int width, height;
        const char* name;
    } screens[] = {{1440, 900, "wide"}, {1024, 768, "narrow"}};
    std::map<std::string, juce::Image> shots;
    for (const auto& screen : screens)
    {
        SCOPED_TRACE(screen.name);
        std::filesystem::remove_all(temp.path() / "config/Velk Digital/Tessiva7.xml");
        setSetting(juce::String(UpdateNotificationComponent::serverSetting), "http://127.0.0.1:9");
        SizedDisplay display(screen.width, screen.height);
        ASSERT_TRUE(display.ready()) << "Xvfb " << screen.width << "x" << screen.height;
        const auto id = start();
        ASSERT_FALSE(id.empty()) << editor->output();
        shots[screen.name] = uitest::screenshot(id);
        ASSERT_TRUE(shots[screen.name].isValid());
        keepScreenshot(juce::String("layout-") + screen.name, shots[screen.name]);
        ASSERT_TRUE(quitWithKeys(id));
    }
    // Read back from the last run and from a run of the wide screen again.
    const auto narrow = loudnessNeighbours(settingsText());
    EXPECT_EQ(narrow.first, "TABS");
    EXPECT_EQ(narrow.second, juce::StringArray({"Spectrum Analyzer", "Loudness Meter"}));

    std::filesystem::remove_all(temp.path() / "config/Velk Digital/Tessiva7.xml");
    setSetting(juce::String(UpdateNotificationComponent::serverSetting), "http://127.0.0.1:9");
    {
        SizedDisplay display(1440, 900);
        ASSERT_TRUE(display.ready());
        const auto id = start();
        ASSERT_FALSE(id.empty()) << editor->output();
        ASSERT_TRUE(quitWithKeys(id));
    }
    const auto wide = loudnessNeighbours(settingsText());
    // Side by side, the loudness meter first (left).
    EXPECT_EQ(wide.first, "VERTICAL-SPLIT");
    const auto loudness = wide.second.indexOf("Loudness Meter");
    ASSERT_GE(loudness, 0) << wide.second.joinIntoString(", ");
    EXPECT_EQ(wide.second.indexOf("Spectrum Analyzer"), loudness + 1) << wide.second.joinIntoString(", ");

    // On screen: the wide layout's loudness meter face left of the spectrum
    // analyzer; in the narrow one the loudness meter is the front tab of the
    // spectrum analyzer's dock, and the chain panel stands where it was.
    const auto& w = shots["wide"];
    const auto& n = shots["narrow"];
    ASSERT_EQ(w.getHeight(), n.getHeight());
    const juce::Rectangle<int> loudnessFace(470, 420, 80, 120);
    int differing = 0;
    for (int y = loudnessFace.getY(); y < loudnessFace.getBottom(); ++y)
        for (int x = loudnessFace.getX(); x < loudnessFace.getRight(); ++x)
            if (!uitest::near(w.getPixelAt(x, y), n.getPixelAt(x, y), 12))
                ++differing;
    EXPECT_GT(differing, loudnessFace.getWidth() * loudnessFace.getHeight() / 4);
}

TEST_F(EditorWindow, ACommandLineInAFolderAsksToOpenItsThreeFiles)
{
    const auto folder = temp.path() / "w";
    std::filesystem::create_directories(folder);
    const auto quoted = (folder / "a b.wav").string();
    editor = std::make_unique<uitest::Child>(
        std::vector<std::string>{"/usr/bin/env", "-C", folder.string(), editorPath(), "-x", quoted, "~/c.wav", "d.wav"});
    // Each missing file is reported on its own. (The title is searched as a
    // pattern.)
    const std::string alertTitle = "Sorry, an error occurred :(";
    int alerts = 0;
    for (int i = 0; i < 4; ++i)
    {
        const auto alert = uitest::findWindow(alertTitle, i < 3 ? 15000 : 2000);
        if (alert.empty())
            break;
        ++alerts;
        uitest::xdotool({"windowactivate", "--sync", alert});
        uitest::pump(200);
        uitest::xdotool({"key", "Return"});
        for (int j = 0; j < 30 && uitest::findWindow(alertTitle, 100) == alert; ++j)
            uitest::pump(100);
    }
    EXPECT_EQ(alerts, 3) << editor->output();
    const auto id = uitest::findWindow("Tessiva");
    ASSERT_FALSE(id.empty()) << editor->output();
    uitest::pump(1000);
    ASSERT_TRUE(quitWithKeys(id));
    // The three named files are the recent files (stored oldest first).
    const auto text = settingsText();
    const auto home = juce::File(temp.path().string());
    const auto recent = juce::parseXML(text);
    ASSERT_NE(recent, nullptr);
    juce::StringArray paths;
    for (auto* value : recent->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "RECENTFILES")
            if (auto* list = value->getFirstChildElement())
                for (auto* entry : list->getChildIterator())
                    paths.add(entry->getAllSubText().trim());
    juce::StringArray expected;
    expected.add(juce::String(quoted));
    expected.add(home.getChildFile("c.wav").getFullPathName());
    expected.add(juce::String((folder / "d.wav").string()));
    EXPECT_EQ(paths, expected);
}

TEST_F(EditorWindow, YesToASignedUpdateOpensItAndEndsTheEditorThroughItsQuit)
{
    ASSERT_NE(uitest::findProgram("openssl"), "") << "openssl is not installed";
    const auto site = temp.path() / "site";
    std::filesystem::create_directories(site / "updates");
    WebServer web(site);
    ASSERT_TRUE(web.ok()) << web.child.output();
    // A signed installer, a key the editor trusts, and a fake opener that
    // records what it is asked to open.
    const auto key = temp.path() / "key.pem", publicKey = temp.path() / "public.pem";
    ASSERT_EQ(uitest::run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()}), 0);
    ASSERT_EQ(uitest::run({"openssl", "pkey", "-in", key.string(), "-pubout", "-out", publicKey.string()}), 0);
    const juce::File installer((site / "Tessiva-7.8.deb").string());
    ASSERT_TRUE(installer.replaceWithText(juce::String::repeatedString("i", 1 << 20)));
    ASSERT_EQ(uitest::run({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key.string(), "-in",
                           (site / "Tessiva-7.8.deb").string(), "-out", (site / "Tessiva-7.8.deb.sig").string()}),
              0);
    ASSERT_TRUE(juce::File((site / "updates/tessiva_7.xml").string())
                    .replaceWithText("<UPDATES><UPDATE version=\"7.8\" linux-installer=\"" + web.base()
                                     + "/Tessiva-7.8.deb\"/></UPDATES>"));
    setSetting(juce::String(UpdateNotificationComponent::serverSetting), web.base());
    setSetting(updates::publicKeySetting, juce::File(publicKey.string()).loadFileAsString());
    const auto bin = temp.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto opened = temp.path() / "opened.log";
    ASSERT_TRUE(juce::File((bin / "xdg-open").string())
                    .replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf 'open %s\\n' \"$a\" >> '"
                                     + juce::String(opened.string()) + "'; done\n",
                                     false, false, "\n"));
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    testsupport::ScopedEnvironmentVariable path("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));

    const auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    int menuBottom = 0;
    for (const auto shot = uitest::screenshot(id);
         menuBottom < 100 && !uitest::near(shot.getPixelAt(300, menuBottom), contentColour, 3);)
        ++menuBottom;
    ASSERT_FALSE(amberRows(uitest::screenshot(id), menuBottom + 44).empty()) << "no banner";
    click(id, 200, menuBottom + 44 + 14);
    const auto question = uitest::findWindow("Update Ready", 20000);
    ASSERT_FALSE(question.empty()) << "no question after the download";
    EXPECT_FALSE(std::filesystem::exists(opened)) << "opened before the answer";
    // "Yes" is the default button; the key is sent again should the window
    // manager not have given the question the focus yet.
    for (int attempt = 0; attempt < 5 && uitest::findWindow("Update Ready", 200) == question; ++attempt)
    {
        uitest::xdotool({"windowactivate", "--sync", question});
        uitest::xdotool({"windowfocus", "--sync", question});
        uitest::pump(300);
        uitest::xdotool({"key", "Return"});
        for (int i = 0; i < 20 && uitest::findWindow("Update Ready", 100) == question; ++i)
            uitest::pump(100);
    }
    // A busy machine may take a while over the shutdown.
    for (int i = 0; i < 300 && editor->running(); ++i)
        uitest::pump(100);
    EXPECT_FALSE(editor->running()) << "the editor kept running after Yes";
    const auto updates = temp.path() / "cache/Velk Digital/updates";
    EXPECT_EQ(juce::File(opened.string()).loadFileAsString(),
              "open " + juce::String((updates / "Tessiva-7.8.deb").string()) + "\n");
    // Ended through its shutdown: the settings were written back.
    EXPECT_TRUE(settingsText().contains("name=\"DOCKING-STATE\"")) << editor->output();
    EXPECT_TRUE(settingsText().contains("Tessiva-7.8.deb"));

    // The next start deletes the installer, not its folder.
    const auto next = start();
    ASSERT_FALSE(next.empty()) << editor->output();
    EXPECT_FALSE(std::filesystem::exists(updates / "Tessiva-7.8.deb"));
    EXPECT_TRUE(std::filesystem::is_directory(updates));
    ASSERT_TRUE(quitWithKeys(next));
}

// Pixels of the area that differ between two pictures.
int differingIn(const juce::Image& a, const juce::Image& b, const juce::Rectangle<int>& area, int tolerance = 8)
{
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (!uitest::near(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance))
                ++differing;
    return differing;
}

// The stored recent files, oldest first.
juce::StringArray storedRecentFiles(const juce::String& settings)
{
    juce::StringArray paths;
    if (auto document = juce::parseXML(settings))
        for (auto* value : document->getChildWithTagNameIterator("VALUE"))
            if (value->getStringAttribute("name") == "RECENTFILES")
                if (auto* list = value->getFirstChildElement())
                    for (auto* entry : list->getChildIterator())
                        paths.add(entry->getAllSubText().trim());
    return paths;
}

TEST_F(EditorWindow, APreviewFromTheBrowserMovesTheMetersAndADoubleClickOpensTheFile)
{
    ASSERT_NE(uitest::findProgram("sox"), "") << "sox is not installed";
    const auto media = temp.path() / "media";
    std::filesystem::create_directories(media);
    const auto tone = media / "Tone.wav";
    ASSERT_EQ(uitest::run({"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "20", "pinknoise", "vol",
                           "0.5"}),
              0);
    juce::XmlElement editing("EDITINGSETTINGS");
    editing.createNewChildElement("LASTMEDIAFOLDER")->setAttribute("Value", juce::String(media.string()));
    setSetting("EDITINGSETTINGS", {}, &editing);

    const auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    const auto before = uitest::screenshot(id);
    // The first row of the browser's list: its right end starts a preview.
    const int rowY = 453;
    click(id, 232, rowY);
    uitest::pump(1500);
    const auto playing = uitest::screenshot(id);
    keepScreenshot("preview", playing);
    const juce::Rectangle<int> levelMeter(930, 100, 70, 165), loudness(460, 410, 120, 150),
        spectrum(750, 410, 255, 150);
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> meters{
        {"level meter", levelMeter}, {"loudness meter", loudness}, {"spectrum analyzer", spectrum}};
    for (const auto& [name, area] : meters)
        EXPECT_GT(differingIn(before, playing, area), area.getWidth() * 2) << name << " did not show the preview";
    // Each meter moves again while the preview plays; a loaded machine may
    // skip a few of their frames, so later pictures are looked at for 3 s.
    std::vector<bool> moved(meters.size(), false);
    for (int shot = 0; shot < 10 && std::find(moved.begin(), moved.end(), false) != moved.end(); ++shot)
    {
        uitest::pump(300);
        const auto later = uitest::screenshot(id);
        for (size_t i = 0; i < meters.size(); ++i)
            moved[i] = moved[i] || differingIn(playing, later, meters[i].second) > 20;
    }
    for (size_t i = 0; i < meters.size(); ++i)
        EXPECT_TRUE(moved[i]) << meters[i].first << " stood still while the preview played";
    // Stopped again by the same strip.
    click(id, 232, rowY);

    // A double click opens the file in a tab of its own, without a word, and
    // it heads the recent files.
    uitest::xdotool({"mousemove", "--window", id, "60", std::to_string(rowY)});
    uitest::pump(300);
    uitest::xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(uitest::findWindow("Sorry, an error occurred :(", 3000).empty()) << "opening the file failed";
    ASSERT_TRUE(quitWithKeys(id));
    const auto recent = storedRecentFiles(settingsText());
    ASSERT_FALSE(recent.isEmpty());
    EXPECT_EQ(recent[recent.size() - 1], juce::String(tone.string()));
}

// Whether the window's process has loaded Mesa's GL driver.
bool usesGlDriver(const std::string& windowId)
{
    std::string pid;
    if (uitest::run({"xdotool", "getwindowpid", windowId}, &pid) != 0)
        return false;
    const auto maps = juce::File("/proc/" + juce::String(pid).trim() + "/maps").loadFileAsString();
    return maps.contains("_dri.so") || maps.contains("libGLX_mesa");
}

TEST_F(EditorWindow, WithOpenGLTheWindowShowsTheSamePicture)
{
    // Both pictures of a restored arrangement (the tab bars show their
    // selected tabs first then).
    auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    ASSERT_TRUE(quitWithKeys(id));
    id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    const auto software = uitest::screenshot(id);
    EXPECT_FALSE(usesGlDriver(id)) << "a GL driver without USEOPENGL";
    ASSERT_TRUE(quitWithKeys(id));

    juce::XmlElement editing("EDITINGSETTINGS");
    editing.createNewChildElement("USEOPENGL")->setAttribute("Value", "1");
    setSetting("EDITINGSETTINGS", {}, &editing);
    id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    // A GL context's first frames may come late on a loaded machine.
    const auto bound = software.getWidth() * software.getHeight() / 100;
    auto gl = uitest::screenshot(id);
    for (int i = 0; i < 40 && (gl.getBounds() != software.getBounds() ||
                               differingIn(software, gl, gl.getBounds().withTrimmedTop(30)) >= bound);
         ++i)
    {
        uitest::pump(500);
        gl = uitest::screenshot(id);
    }
    keepScreenshot("opengl", gl);
    EXPECT_TRUE(usesGlDriver(id)) << "no GL driver in the editor";
    ASSERT_EQ(gl.getBounds(), software.getBounds());
    EXPECT_LT(differingIn(software, gl, gl.getBounds().withTrimmedTop(30)), bound);
    ASSERT_TRUE(quitWithKeys(id));
}

TEST_F(EditorWindow, ThePlugInManagerScansWithTheValidatorBesideTheEditorAndTheListIsKept)
{
    // Debian's LV2 amplifier alone in the LV2 search path; no VST3 files.
    const auto folders = shelltest::amplifierFolders(temp.path());
    ASSERT_TRUE(folders.problem.isEmpty()) << folders.problem;
    setSetting("lastPluginScanPath64_LV2", folders.lv2.getFullPathName());
    setSetting("lastPluginScanPath64_VST3", folders.none.getFullPathName());

    const auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    // Plug-Ins > Plug-in Manager... of the recording's menus.
    click(id, 527, 12);
    click(id, 560, 36);
    const auto manager = uitest::findWindow("Plug-in Manager", 15000);
    ASSERT_FALSE(manager.empty()) << "no plug-in manager window";
    const auto empty = uitest::screenshot(manager);
    // "Scan for changes"; the first row of the table fills when it ends.
    click(manager, 403, 580);
    const juce::Rectangle<int> firstRow(20, 48, 300, 16);
    auto shot = empty;
    for (int i = 0; i < 60 && uitest::countDifferent(shot, firstRow, empty.getPixelAt(100, 200), 12) < 20; ++i)
    {
        uitest::pump(500);
        shot = uitest::screenshot(manager);
    }
    keepScreenshot("pluginmanager", shot);
    EXPECT_GE(uitest::countDifferent(shot, firstRow, empty.getPixelAt(100, 200), 12), 20) << "no plug-in listed";
    EXPECT_TRUE(uitest::findWindow("Sorry, an error occurred :(", 500).empty()) << "the scan could not start";

    // Quitting with the manager open writes the list that was found.
    ASSERT_TRUE(quitWithKeys(id)) << "the editor did not end with its plug-in manager open";
    const auto text = settingsText();
    EXPECT_TRUE(text.contains("name=\"PLUGINLIST64\"")) << text;
    EXPECT_TRUE(text.contains("plugin.org.uk/swh-plugins/amp")) << "the amplifier is not in the stored list";
}

TEST_F(EditorWindow, ClosingTheWindowQuitsLikeTheQuitCommand)
{
    const auto id = start();
    ASSERT_FALSE(id.empty()) << editor->output();
    // The window manager's close: Alt+F4 in openbox.
    uitest::xdotool({"windowactivate", "--sync", id});
    uitest::pump(200);
    uitest::xdotool({"key", "alt+F4"});
    for (int i = 0; i < 100 && editor->running(); ++i)
        uitest::pump(100);
    ASSERT_FALSE(editor->running()) << "Alt+F4 did not end the editor";
    // Ended by its quit, with status 0: no crash on the way.
    expectCleanEnd();
    EXPECT_TRUE(settingsText().contains("name=\"DOCKING-STATE\"")) << editor->output();
}
} // namespace
} // namespace velk
