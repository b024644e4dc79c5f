#pragma once

// The manager's window: a GTK window holding a WebKitGTK view that shows the
// laid-in page from the velk-im: scheme. The page's calls arrive as script
// messages and run on tasks of their own; answers and events go back on the
// GTK main thread.

#include "installer/backend/Backend.h"

#include <functional>
#include <memory>
#include <string>

namespace velk::installer
{
struct ShellOptions
{
    std::string title = "Velk Digital Installation Manager";
    int minWidth = 900;
    int minHeight = 768;
};

// The laid-in file for a page path ("/index.html"), with its MIME type;
// false when the page has no such file.
bool pageFile(const std::string& path, std::string_view& content, std::string& mimeType);

// The page's own address: only it may call the bridge.
constexpr const char* pageAddress = "velk-im://app/index.html";
bool isPageAddress(const std::string& address);

// Runs the window until it closes. `startup` runs on a task of its own while
// the page loads; calls from the page wait for it.
// Calls still running when the window closes keep the backend alive.
int runShell(std::shared_ptr<Backend> backend, Events& events, const ShellOptions& options,
             std::function<void()> startup);
} // namespace velk::installer
