#include "workspace/UpdateNotifier.h"

#include "ui/themes/BuiltInImages.h"
#include "workspace/UpdateSignature.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace velk
{
namespace
{
// JUCE's curl stream polls and moves its buffer once per read: reads of
// 128 KiB keep that cost small and the progress still fresh.
constexpr int bufferSize = 1 << 17;
constexpr juce::int64 maxUnpackedBytes = juce::int64(4) << 30;
constexpr int maxSignatureBytes = 4096;

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

bool isWebAddress(const juce::URL& url)
{
    const juce::String scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty();
}
} // namespace

// The download of the installer on a thread of its own into a file the
// component created exclusively. Only a 200 answer that delivers its whole
// announced length counts as success.
class UpdateNotificationComponent::Download : public juce::URL::DownloadTask, private juce::Thread
{
public:
    Download(const juce::URL& address, int fd, const juce::File& file, juce::URL::DownloadTaskListener* l)
        : juce::Thread("Update download"), url(address), out(fd), listener(l)
    {
        targetLocation = file;
        startThread();
    }

    ~Download() override
    {
        signalThreadShouldExit();
        {
            std::lock_guard<std::mutex> hold(streamLock);
            if (stream != nullptr)
                stream->cancel();
        }
        stopThread(-1);
        if (out >= 0)
            ::close(out);
    }

    bool connected() const { return wasConnected.load(); }

private:
    void run() override
    {
        auto web = std::make_unique<juce::WebInputStream>(url, false);
        web->withConnectionTimeout(15000).withNumRedirectsToFollow(5);
        {
            std::lock_guard<std::mutex> hold(streamLock);
            stream = web.get();
        }
        // Without curl's answer of a status, nothing was reached (curl may
        // report the connection as made before it is refused).
        const bool ok = !threadShouldExit() && web->connect(nullptr) && web->getStatusCode() > 0;
        wasConnected = ok;
        if (ok)
        {
            contentLength = web->getTotalLength();
            httpCode = web->getStatusCode();
            if (httpCode != 200)
                error = true;
            juce::HeapBlock<char> buffer(bufferSize);
            while (!error && !threadShouldExit() && !web->isExhausted() && !web->isError())
            {
                listener->progress(this, downloaded, contentLength);
                int wanted = bufferSize;
                if (contentLength >= 0)
                    wanted = int(std::min<juce::int64>(bufferSize, contentLength - downloaded));
                if (wanted <= 0)
                    break;
                const int got = web->read(buffer.get(), wanted);
                if (got < 0 || web->isError())
                    error = true;
                if (got <= 0)
                    break;
                if (!writeAll(out, buffer.get(), size_t(got)))
                    error = true;
                downloaded += got;
            }
            listener->progress(this, downloaded, contentLength);
            if (web->isError() || (contentLength >= 0 && downloaded != contentLength))
                error = true;
        }
        else
            error = true;
        if (::close(out) != 0)
            error = true;
        out = -1;
        {
            std::lock_guard<std::mutex> hold(streamLock);
            stream = nullptr;
        }
        if (threadShouldExit())
            return;
        finished = true;
        listener->finished(this, !error);
    }

    juce::URL url;
    int out;
    juce::URL::DownloadTaskListener* listener;
    std::mutex streamLock;
    juce::WebInputStream* stream = nullptr;
    std::atomic<bool> wasConnected{false};
};

juce::URL UpdateNotificationComponent::feedAddressFromSettings(juce::PropertiesFile& settings,
                                                               const juce::String& appName,
                                                               const juce::String& version)
{
    return updates::makeFeedAddress(settings.getValue(serverSetting, defaultServer), appName, version);
}

UpdateNotificationComponent::UpdateNotificationComponent(const juce::URL& feed, const juce::String& name,
                                                         const juce::String& version, juce::PropertiesFile& s)
    : feedAddress(feed), appName(name), appVersion(version), settings(s)
{
    dismissButton.setIcon(images::create("Delete"));
    dismissButton.setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
    dismissButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    dismissButton.addListener(this);
    addAndMakeVisible(dismissButton);

    folder = updates::getPrivateFolder();
    updates::deleteRecordedFiles(settings.getValue(updates::recordKey), folder);
    record = updates::makeRecord({});
}

UpdateNotificationComponent::~UpdateNotificationComponent()
{
    stopTimer();
    download.reset();
    pool.stop();
    dismissButton.removeListener(this);
}

void UpdateNotificationComponent::addListener(Listener* listener)
{
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void UpdateNotificationComponent::removeListener(Listener* listener)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void UpdateNotificationComponent::startUpdateCheck()
{
    const juce::URL feed = feedAddress;
    pool.add([this, feed] { loadUpdates(feed); });
}

void UpdateNotificationComponent::loadUpdates(const juce::URL& feed)
{
    juce::MemoryBlock data;
    if (!updates::readBounded(feed, updates::maxFeedBytes, data))
        return;
    const auto newest = updates::findNewestEntry(updates::textFromBytes(data.getData(), data.getSize()));
    if (!newest.found || !isNewerVersion(newest.version, appVersion))
        return;
    callAsync([this, newest] {
        installerAddress = juce::URL(newest.installer);
        newestVersion = newest.version;
        auto copy = listeners;
        for (auto* l : copy)
            l->updateAvailable(this);
    });
}

bool UpdateNotificationComponent::isNewerVersion(const juce::String& a, const juce::String& b)
{
    return updates::isNewerVersion(a, b);
}

juce::String UpdateNotificationComponent::getBannerText() const
{
    if (download == nullptr)
        return juce::translate("A new free update for #APPNAME# is available. Click here to download version #VERSION#.")
            .replace("#APPNAME#", appName)
            .replace("#VERSION#", newestVersion);
    if (downloadFinished)
        return juce::translate("Finished downloading.");
    return progressText(bytesReceived, bytesTotal);
}

juce::String UpdateNotificationComponent::progressText(juce::int64 received, juce::int64 total)
{
    if (total > 0)
    {
        const double percent = juce::jlimit(0.0, 100.0, double(received) * 100.0 / double(total));
        return juce::translate("Downloading #PERCENT#% done.").replace("#PERCENT#", juce::String(juce::roundToInt(percent)));
    }
    return juce::translate("Downloading, #BYTES# received.")
        .replace("#BYTES#", juce::File::descriptionOfSizeInBytes(std::max<juce::int64>(0, received)));
}

void UpdateNotificationComponent::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    g.setColour(juce::Colour(0xFFEEAC18));
    g.setFont(14.0f);
    g.drawText(getBannerText(), juce::Rectangle<int>(8, 0, getWidth() - 16, getHeight()),
               juce::Justification::centredLeft, true);
}

void UpdateNotificationComponent::resized()
{
    const int w = std::min(28, getWidth());
    dismissButton.setBounds(getWidth() - w, 4, w, std::max(0, getHeight() - 8));
}

juce::MouseCursor UpdateNotificationComponent::getMouseCursor()
{
    return download == nullptr ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
}

void UpdateNotificationComponent::mouseDown(const juce::MouseEvent&)
{
    if (download != nullptr || !isWebAddress(installerAddress))
        return;
    if (folder == juce::File())
        folder = updates::getPrivateFolder();
    if (folder == juce::File())
        return;
    juce::File file;
    const int fd = updates::createExclusiveFile(folder, updates::sanitisedFileName(installerAddress.toString(true)), file);
    if (fd < 0)
        return;
    target = file;
    bytesReceived = 0;
    bytesTotal = -1;
    downloadFinished = false;
    download = std::make_unique<Download>(installerAddress, fd, file, this);
    shownText = getBannerText();
    repaint();
    startTimerHz(60);
}

void UpdateNotificationComponent::timerCallback()
{
    // Repaints at most once a frame, and only when the text changes.
    const juce::String text = getBannerText();
    if (text != shownText)
    {
        shownText = text;
        repaint();
    }
}

void UpdateNotificationComponent::progress(juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    bytesTotal = totalLength;
    bytesReceived = bytesDownloaded;
}

void UpdateNotificationComponent::recordPending()
{
    std::lock_guard<std::mutex> hold(recordLock);
    for (const auto& f : pending)
        record->createNewChildElement("FILE")->setAttribute("filepath", f.getFullPathName());
    pending.clear();
    settings.setValue(updates::recordKey, record.get());
    settings.saveIfNeeded();
}

void UpdateNotificationComponent::finished(juce::URL::DownloadTask* task, bool success)
{
    auto* own = dynamic_cast<Download*>(task);
    if (own != nullptr && !own->connected())
    {
        // Nothing arrived: back to the offer, so the user can click again.
        ::unlink(target.getFullPathName().toRawUTF8());
        callAsync([this] {
            stopTimer();
            download.reset();
            repaint();
        });
        return;
    }

    {
        std::lock_guard<std::mutex> hold(recordLock);
        pending.addIfNotAlreadyThere(target);
    }
    downloadFinished = true;

    bool ask = false;
    juce::File toOpen = target;
    bool verified = false;
    updates::FileIdentity identity;
    if (success)
    {
        juce::MemoryBlock signature;
        const juce::URL signatureAddress(installerAddress.toString(true) + ".sig");
        if (!updates::readBounded(signatureAddress, maxSignatureBytes, signature))
            signature.reset();
        verified = updates::verifyFileSignature(target, signature,
                                                settings.getValue(updates::publicKeySetting, updates::builtInPublicKey()),
                                                identity);
        ask = true;
        if (target.hasFileExtension("zip") && verified)
        {
            // Only a checked archive is unpacked.
            Unpacked unpacked;
            ask = unpackFirstEntry(target, unpacked);
            toOpen = unpacked.file;
            identity = unpacked.identity;
        }
    }
    if (ask)
        callAsync([this, toOpen, verified, identity] { askAndInstall(toOpen, verified, identity); });
    recordPending();
    if (success && !ask)
        return; // the banner keeps "Finished downloading." until dismissed
    callAsync([this] {
        stopTimer();
        download.reset();
        notifyDismissed();
    });
}

bool UpdateNotificationComponent::unpackFirstEntry(const juce::File& archive, Unpacked& result)
{
    juce::ZipFile zip(archive);
    const auto* entry = zip.getEntry(0);
    if (entry == nullptr || entry->isSymbolicLink)
        return false;
    const juce::String path = entry->filename.replaceCharacter('\\', '/');
    if (path.isEmpty() || path.endsWithChar('/') || path.startsWithChar('/') || path.containsChar(':'))
        return false;
    juce::StringArray parts;
    parts.addTokens(path, "/", "");
    for (const auto& part : parts)
        if (part == ".." || part == ".")
            return false;

    std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(0));
    if (in == nullptr)
        return false;
    juce::File file;
    const int fd = updates::createExclusiveFile(archive.getParentDirectory(), updates::sanitisedFileName(path), file);
    if (fd < 0)
        return false;
    {
        std::lock_guard<std::mutex> hold(recordLock);
        pending.add(file);
    }
    bool ok = true;
    juce::int64 written = 0;
    juce::HeapBlock<char> buffer(bufferSize);
    for (;;)
    {
        const int got = in->read(buffer.get(), bufferSize);
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        written += got;
        if (written > maxUnpackedBytes || !writeAll(fd, buffer.get(), size_t(got)))
        {
            ok = false;
            break;
        }
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        return false;
    result.file = file;
    result.identity = updates::identityOf(file);
    return result.identity.valid() && result.identity.inode == std::uint64_t(info.st_ino);
}

void UpdateNotificationComponent::notifyDismissed()
{
    auto copy = listeners;
    for (auto* l : copy)
        l->updateNotificationDismissed(this);
}

void UpdateNotificationComponent::buttonClicked(juce::Button* button)
{
    if (button != &dismissButton)
        return;
    if (download != nullptr)
    {
        stopTimer();
        download.reset();
        {
            std::lock_guard<std::mutex> hold(recordLock);
            pending.addIfNotAlreadyThere(target);
            // A file written by finished() is in the record already.
            for (auto* child : record->getChildIterator())
                if (child->getStringAttribute("filepath") == target.getFullPathName())
                    pending.removeFirstMatchingValue(target);
        }
        recordPending();
    }
    notifyDismissed();
}

bool UpdateNotificationComponent::askToInstall()
{
    return juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::InfoIcon, juce::translate("Update Ready"),
        juce::translate("The update is ready for installation. Would you like to close #APPNAME# and install the update?")
            .replace("#APPNAME#", appName),
        juce::translate("Yes"), juce::translate("No"), nullptr, nullptr);
}

void UpdateNotificationComponent::tellUser(const juce::String& message)
{
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, juce::translate("Update Not Installed"),
                                      message);
}

void UpdateNotificationComponent::askAndInstall(const juce::File& file, bool verified, updates::FileIdentity identity)
{
    download.reset();
    juce::Component::SafePointer<UpdateNotificationComponent> self(this);
    const bool yes = askToInstall();
    if (self == nullptr || !yes)
        return;
    if (!verified)
    {
        tellUser(juce::translate("The update could not be verified: its signature is missing or wrong. "
                                 "It was not opened."));
        return;
    }
    if (quitHandler == nullptr)
    {
        tellUser(juce::translate("The update cannot be installed from here."));
        return;
    }
    QuitHandler* handler = quitHandler;
    if (!handler->askDocumentsToClose())
        return; // a document refused: keep running, installer unopened
    if (self == nullptr)
        return;
    if (updates::identityOf(file).valid() || file.exists())
    {
        if (updates::identityOf(file) != identity)
        {
            tellUser(juce::translate("The update could not be verified: the file changed after it was checked. "
                                     "It was not opened."));
            return;
        }
        if (!startHandler(file))
        {
            tellUser(juce::translate("The update could not be opened."));
            return;
        }
    }
    handler->quitApplication();
}

bool UpdateNotificationComponent::startHandler(const juce::File& file)
{
    // An argument list, no shell: the path reaches the handler unchanged.
    std::string program = "xdg-open";
    std::string path = file.getFullPathName().toStdString();
    char* argv[] = {program.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int status = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0;
}
} // namespace velk
