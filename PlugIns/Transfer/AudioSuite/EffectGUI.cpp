/*
 * Builds, shows and deletes a plug-in's content view on the JUCE message thread, whichever thread
 * the host calls from. CreateView, ShowView and DeleteView hand their work to onMessageThread,
 * which blocks until it has run, so the result is settled when they return. CreateView has to come
 * first: ShowView and GetViewSize return errorNullObject while there is no view.
 * ensureMessageThread supplies a dispatch loop on a thread of the module when the process has no
 * message manager.
 */
#include "PlugIns/Transfer/AudioSuite/EffectGUI.h"
#include "juce/PendingEventWake.h"

#include <mutex>
#include <thread>

namespace velk::audiosuite
{
Result EffectGUI::NotificationReceived(uint32_t, const void*, uint32_t)
{
    return success;
}

Result EffectGUI::ParameterUpdated(const char*)
{
    return success;
}

Result EffectGUI::GetCustomLabel(int32_t, std::string*) const
{
    return errorNullObject;
}

Result EffectGUI::SetControlHighlightInfo(const char*, bool, int32_t)
{
    return success;
}

Result EffectGUI::CreateView()
{
    onMessageThread([this] {
        // A repeated call keeps the view that is already there.
        if (contentView == nullptr)
            CreateViewContents();
    });
    // CreateViewContents returns nothing, so a stored view is the only sign that it worked.
    return contentView != nullptr ? success : errorNullObject;
}

Result EffectGUI::ShowView(const char* windowTitle)
{
    if (contentView == nullptr)
        return errorNullObject;
    const juce::String title = juce::String::fromUTF8(windowTitle != nullptr ? windowTitle : "");
    onMessageThread([this, title] {
        contentView->setName(title);
        contentView->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        contentView->setVisible(true);
        contentView->toFront(true);
    });
    return success;
}

Result EffectGUI::DeleteView()
{
    onMessageThread([this] { contentView.reset(); });
    return success;
}

EffectGUI::~EffectGUI()
{
    if (contentView != nullptr)
        DeleteView();
}

Result EffectGUI::GetViewSize(int* width, int* height) const
{
    if (contentView == nullptr || width == nullptr || height == nullptr)
        return errorNullObject;
    *width = contentView->getWidth();
    *height = contentView->getHeight();
    return success;
}
} // namespace velk::audiosuite

namespace velk::audiosuite
{
namespace
{
struct MessageThread
{
    ~MessageThread()
    {
        if (thread.joinable())
        {
            if (auto* manager = juce::MessageManager::getInstanceWithoutCreating())
                manager->stopDispatchLoop();
            // Destroying a std::thread that is still joinable would terminate the process.
            thread.join();
        }
    }
    std::thread thread;
};
MessageThread g_messageThread;
std::mutex g_messageThreadLock;
} // namespace

void onMessageThread(const std::function<void()>& call)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    // The message thread would wait forever for a call queued to itself, so there the call runs
    // directly.
    if (manager == nullptr || manager->isThisTheMessageThread())
    {
        call();
        return;
    }
    juce::WaitableEvent done;
    juce::MessageManager::callAsync([&] {
        call();
        done.signal();
    });
    done.wait();
}

void ensureMessageThread()
{
    std::lock_guard<std::mutex> lock(g_messageThreadLock);
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        return;
    juce::WaitableEvent ready;
    g_messageThread.thread = std::thread([&ready] {
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        startPendingEventWake();
        // Signalled after this thread has become the message thread, so callers can post once
        // ensureMessageThread returns.
        ready.signal();
        juce::MessageManager::getInstance()->runDispatchLoop();
    });
    ready.wait();
}
} // namespace velk::audiosuite
