/*
 * Spawns xdg-open on the target and returns without waiting for it to finish.
 */
#include "ui/widgets/WidgetSupport.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace velk::widgets
{
void openWithDesktop(const juce::String& target)
{
    // A writable copy, since the argument array takes char* and not const char*.
    std::string argument = target.toStdString();
    char program[] = "xdg-open";
    char* argv[] = { program, argument.data(), nullptr };
    pid_t pid = -1;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}
} // namespace velk::widgets
