#pragma once

// The update banner of the main window: checks the maker's feed in the
// background, offers a newer version in a one-line strip, downloads it into a
// private folder, checks its signature, and on the user's consent closes the
// editor through its quit path and opens the installer.

#include "core/AsyncNotifications.h"
#include "core/ThreadPool.h"
#include "ui/widgets/IconButton.h"
#include "workspace/UpdateFeed.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace velk
{
class UpdateNotificationComponent : public juce::Component,
                                    public juce::Button::Listener,
                                    public juce::URL::DownloadTaskListener,
                                    public AsyncNotifications,
                                    private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void updateAvailable(UpdateNotificationComponent* notifier) = 0;
        virtual void updateNotificationDismissed(UpdateNotificationComponent* notifier) = 0;
    };

    // The application's quit path, which the main window provides.
    class QuitHandler
    {
    public:
        virtual ~QuitHandler() = default;
        // Asks every open document whether it may close, as a quit request of
        // the system does; true when all agreed.
        virtual bool askDocumentsToClose() = 0;
        // Stops the message loop: the application ends through its shutdown.
        virtual void quitApplication() = 0;
    };

    // The settings value with the update server's scheme and host.
    static constexpr const char* serverSetting = "UPDATE-SERVER";
    static constexpr const char* defaultServer = "https://updates.velkdigital.com";
    // The feed address for the server named in the settings.
    static juce::URL feedAddressFromSettings(juce::PropertiesFile& settings, const juce::String& appName,
                                             const juce::String& version);

    // Deletes the files recorded under "UPDATE-FILES" by an earlier run (only
    // those in the private update folder).
    UpdateNotificationComponent(const juce::URL& feed, const juce::String& appName, const juce::String& version,
                                juce::PropertiesFile& settings);
    ~UpdateNotificationComponent() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void setQuitHandler(QuitHandler* handler) { quitHandler = handler; }

    // Queues one check of the feed on the component's worker and returns.
    void startUpdateCheck();
    // The check itself (worker thread).
    void loadUpdates(const juce::URL& feed);

    static bool isNewerVersion(const juce::String& a, const juce::String& b);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;
    void buttonClicked(juce::Button* button) override;

    void progress(juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;
    void finished(juce::URL::DownloadTask* task, bool success) override;

    // The banner's text during a download: a percentage, limited to 0 to
    // 100, for a known positive length, else the bytes received.
    static juce::String progressText(juce::int64 received, juce::int64 total);
    // What the banner shows now.
    juce::String getBannerText() const;
    const juce::String& getNewestVersion() const { return newestVersion; }
    const juce::URL& getInstallerAddress() const { return installerAddress; }
    bool isDownloading() const { return download != nullptr; }
    IconButton& getDismissButton() { return dismissButton; }

protected:
    // The "Update Ready" question; true for "Yes". A modal box by default.
    virtual bool askToInstall();
    // Tells the user why the update was not installed. A modal box by default.
    virtual void tellUser(const juce::String& message);

private:
    class Download;
    struct Unpacked
    {
        juce::File file;
        updates::FileIdentity identity;
    };

    void timerCallback() override;
    void notifyDismissed();
    void askAndInstall(const juce::File& file, bool verified, updates::FileIdentity identity);
    bool unpackFirstEntry(const juce::File& archive, Unpacked& result);
    void recordPending();
    bool startHandler(const juce::File& file);

    ThreadPool pool{1};
    IconButton dismissButton{"", ""};
    std::vector<Listener*> listeners;
    juce::URL installerAddress;
    juce::URL feedAddress;
    juce::String appName, appVersion, newestVersion;
    std::unique_ptr<Download> download;
    std::atomic<juce::int64> bytesReceived{0}, bytesTotal{-1};
    std::atomic<bool> downloadFinished{false};
    juce::File target;
    juce::File folder;
    juce::PropertiesFile& settings;
    std::mutex recordLock; // the pending files and the record
    juce::Array<juce::File> pending;
    std::unique_ptr<juce::XmlElement> record;
    QuitHandler* quitHandler = nullptr;
    juce::String shownText;
};
} // namespace velk
