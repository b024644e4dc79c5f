#pragma once

// The editor in this process with its transfer pipe in a private folder of
// the test, and the host's side of the pipe played by a Python client
// (transfer_client.py beside this file).

#include "Applications/Tessiva/ShellParts.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "Applications/Tessiva/tests/support/TransferClient.h"
#include "core/tests/support/ExternalTools.h"
#include "document/AudioClip.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

namespace velk::shelltest
{
class TransferEditor : public shelltest::RunningEditor
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::havePythonModules("numpy")) << "/usr/bin/python3 with numpy";
        run = (temp.path() / "run").string();
        ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_RUNTIME_DIR", run));
        folder = run + "/velk-digital";
        pipe = folder + "/velk-digital-tessiva-transfer";
        AudioTransferService::pipeNameOverride = pipe;
        plant();
        RunningEditor::SetUp();
        installViews(getShellParts());
    }

    void TearDown() override
    {
        RunningEditor::TearDown();
        AudioTransferService::pipeNameOverride.clear();
    }

    // What stands in the folder before the editor starts.
    virtual void plant() {}
    // Stand-in views that only remember their clip.
    virtual void installViews(ShellParts& parts)
    {
        parts.clipViewFromClip.factory = [this](std::shared_ptr<audio::AudioClip> clip, const juce::String& name) {
            auto* view = new TestView(name);
            shown[view] = clip;
            return view;
        };
        parts.clipViewShows.factory = [this](BaseDocumentView* view, const audio::AudioClip* clip) {
            return shown.count(view) != 0 && shown[view].get() == clip;
        };
    }

    // Runs the client while the message loop turns; its standard output.
    std::string client(const std::string& arguments)
    {
        auto done = std::async(std::launch::async, [this, arguments] { return runTransferClient(pipe, arguments); });
        // Only the message thread may run the message loop: a test that
        // calls this from a thread of its own pumps the loop itself.
        const bool messageThread = juce::MessageManager::existsAndIsCurrentThread();
        while (done.wait_for(std::chrono::milliseconds(messageThread ? 0 : 50)) != std::future_status::ready)
            if (messageThread)
                uitest::pump(10);
        return done.get();
    }

    template <typename Condition>
    bool pumpUntil(Condition condition, int milliseconds = 20000)
    {
        for (int waited = 0; waited < milliseconds && !condition(); waited += 20)
            uitest::pump(20);
        return condition();
    }

    std::string run, folder, pipe;
    std::map<BaseDocumentView*, std::shared_ptr<audio::AudioClip>> shown;
};

} // namespace velk::shelltest
