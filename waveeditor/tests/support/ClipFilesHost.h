/*
 * Lets ClipFiles run in a test without a view or dialogs. A test fills in the answers, the chosen
 * file and the settings beforehand, calls an operation, and reads what the host recorded. The clip
 * reports its tasks to the same host from its worker thread, so those lists are locked, while
 * finishTasks() brings the completion steps back to the calling thread. Document ties host, clip
 * and ClipFiles together and waits for tasks after each open or save.
 */
#pragma once

// A document view stand-in for ClipFiles: it records questions, errors and
// what it was told, answers questions from a list, and runs the clip's tasks
// to their end the way the view does (post-task functions of completed tasks
// on the calling thread, never those of failed ones).

#include "document/AudioClip.h"
#include "formats/MediaFileFormatManager.h"
#include "waveeditor/ClipFiles.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velk::clipfilestest
{
class TestHost : public ClipFiles::Host, public audio::AudioClip::Listener
{
public:
    struct Question
    {
        Icon icon;
        std::string title;
        std::string text;
    };

    TestHost() { formats.registerDefaultFileFormats(); }

    // ClipFiles::Host
    bool askYesNo(Icon icon, const std::string& title, const std::string& text) override
    {
        questions.push_back({ icon, title, text });
        // With no answers left, every question gets a yes: after answers = {false}, the first
        // question is refused and the second accepted.
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void reportError(const std::string& text) override { errors.push_back(text); }
    const files::MediaFileFormatManager& getFormatManager() const override { return formats; }
    bool chooseSaveFile(files::File& file, std::shared_ptr<files::BaseMediaFileFormat>& format,
                        const audio::AudioFormat&, PropertyContainer*) override
    {
        // Recorded before the choice, so the proposal is kept even when the dialog counts as
        // cancelled.
        proposedFiles.push_back(file);
        // An empty chosenFile plays the cancelled dialog and leaves the caller's file and format
        // untouched.
        if (chosenFile.isEmpty())
            return false;
        file = chosenFile;
        format = formats.getFileFormatFromFile(file);
        return true;
    }
    long long getCursorPosition() const override { return cursor; }
    void applySelection(const Selection& selection, bool spectrogram) override
    {
        // Both lists grow together, so entry i of one belongs to entry i of the other.
        appliedSelections.push_back(selection);
        spectrogramSwitches.push_back(spectrogram);
    }
    std::string getViewName() const override { return viewName; }
    void setViewName(const std::string& name) override { viewName = name; }
    void setSourceFile(const files::File& file) override { sourceFile = file; }
    void documentNameUpdated() override { ++nameUpdates; }
    void updateSettings() override { ++settingsUpdates; }
    bool hasCaptionsEditor() const override { return captionsEditor; }
    void loadCaptions(const files::File& file) override { loadedCaptions.push_back(file); }
    void saveCaptions(const files::File& file, const types::Range<long long>& range) override
    {
        savedCaptions.emplace_back(file, range);
        // Leaves a real file on disk for tests to find; the range is only recorded, not written.
        std::ofstream(file.getFullPath()) << "captions";
    }
    void addRecentFile(const files::File& file) override { recentFiles.push_back(file); }
    std::string getSetting(const std::string& key, const std::string& fallback) const override
    {
        // The fallback serves only keys that are absent; a key stored with an empty value returns
        // that empty value.
        const auto it = settings.find(key);
        return it == settings.end() ? fallback : it->second;
    }
    void setSetting(const std::string& key, const std::string& value) override { settings[key] = value; }
    std::string getApplicationVersion() const override { return "7.7.0"; }
    void createEditorFromClip(std::shared_ptr<audio::AudioClip> clip, const std::string& name) override
    {
        createdClips.emplace_back(std::move(clip), name);
    }
    bool showSaveRegionsDialog(PropertyContainer& choices) override
    {
        // Copied as they arrive, which shows the defaults offered to the user; the choices go back
        // unchanged whichever way the dialog ends.
        dialogChoices = choices;
        return regionsDialogOk;
    }
    void storeSaveRegionsChoices(const PropertyContainer& choices) override { storedChoices.push_back(choices); }
    files::File getMusicFolder() const override { return musicFolder; }
    files::File getWorkingDirectory() const override { return workingDirectory; }

    // AudioClip::Listener: tasks end on the clip's worker thread.
    void taskStarted(audio::AudioClip*, const std::shared_ptr<BaseTask>& task, const std::string&) override
    {
        const std::lock_guard<std::mutex> lock(mutex);
        started.push_back(task);
    }
    void taskCompleted(audio::AudioClip*, const std::shared_ptr<BaseTask>& task) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            completed.push_back(task);
        }
        ended.notify_all();
    }
    void taskFailed(audio::AudioClip*, const std::shared_ptr<BaseTask>& task, const std::string& message) override
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            failed.emplace_back(task, message);
        }
        ended.notify_all();
    }

    // Waits until every task the clip started so far has ended (false after
    // the time), then runs the post-task functions of the completed ones.
    bool finishTasks(audio::AudioClip& clip, int milliseconds = 60000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // Polls without holding the mutex, so the worker can still record how its tasks end.
        while (!clip.getRunningTasks().empty())
        {
            // On a timeout the completed list is left alone, so a later call can still run those
            // functions.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<std::shared_ptr<BaseTask>> done;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Emptying the list under the lock makes each function run once. The functions then
            // run unlocked, so one that starts a new task does not deadlock in taskStarted(). Such
            // a new task is not waited for here.
            done.swap(completed);
        }
        for (const auto& task : done)
            if (const auto function = task->getPostTaskFunction())
                function();
        // True means that the tasks ended, not that they succeeded; failures are found through
        // failureMessages().
        return true;
    }

    std::vector<std::string> failureMessages()
    {
        // Copies under the lock; the failed list is never cleared, so messages from earlier
        // operations are included.
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> messages;
        for (const auto& [task, message] : failed)
            messages.push_back(message);
        return messages;
    }

    files::MediaFileFormatManager formats;
    std::deque<bool> answers;
    std::vector<Question> questions;
    std::vector<std::string> errors;
    std::vector<files::File> proposedFiles;
    files::File chosenFile;
    long long cursor = 0;
    std::vector<Selection> appliedSelections;
    std::vector<bool> spectrogramSwitches;
    std::string viewName = "Untitled";
    files::File sourceFile;
    int nameUpdates = 0;
    int settingsUpdates = 0;
    bool captionsEditor = false;
    std::vector<files::File> loadedCaptions;
    std::vector<std::pair<files::File, types::Range<long long>>> savedCaptions;
    std::vector<files::File> recentFiles;
    std::map<std::string, std::string> settings;
    std::vector<std::pair<std::shared_ptr<audio::AudioClip>, std::string>> createdClips;
    bool regionsDialogOk = true;
    PropertyContainer dialogChoices;
    std::vector<PropertyContainer> storedChoices;
    files::File musicFolder;
    files::File workingDirectory;

    // Guards the three task lists below; the other fields are used without a lock.
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<BaseTask>> started;
    std::vector<std::shared_ptr<BaseTask>> completed;
    std::vector<std::pair<std::shared_ptr<BaseTask>, std::string>> failed;
};

// A clip (a new empty one unless given), its host and its file operations,
// torn down in a safe order.
struct Document
{
    // Declared first and so destroyed last, because the clip and ClipFiles are both given this
    // host.
    TestHost host;
    std::shared_ptr<audio::AudioClip> clip = std::make_shared<audio::AudioClip>();
    std::unique_ptr<ClipFiles> files;

    explicit Document(std::shared_ptr<audio::AudioClip> given = nullptr)
    {
        if (given != nullptr)
            clip = std::move(given);
        // Registered before ClipFiles exists, so that tasks started through it are recorded from
        // the first one.
        clip->addListener(&host);
        files = std::make_unique<ClipFiles>(clip, host);
    }
    ~Document()
    {
        // ClipFiles goes first so that it can start nothing more. The remaining tasks then get up
        // to 60 seconds to end, and the listener is removed last so that their endings still reach
        // the host.
        files.reset();
        host.finishTasks(*clip);
        clip->removeListener(&host);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Opens the file as a fresh view named after it would, and waits for the import.
    bool open(const std::string& path)
    {
        host.viewName = files::File(path).getFileName();
        const bool taken = files->loadFile(files::File(path), false);
        // finishTasks() stands on the left of && so that the wait happens even when loadFile()
        // returned false. An import that was taken but failed later still gives true.
        return host.finishTasks(*clip) && taken;
    }
    // Saves the range and waits for the task.
    bool save(const std::string& path, const types::Range<long long>& range, const std::set<AnchorType>& kinds)
    {
        std::shared_ptr<files::BaseMediaFileFormat> format;
        const bool started = files->saveFile(files::File(path), false, range, format, true, kinds);
        // As in open(), waits first and then reports whether the save was started; a failure
        // inside the task shows only in the host's failed list.
        return host.finishTasks(*clip) && started;
    }
};
} // namespace velk::clipfilestest
