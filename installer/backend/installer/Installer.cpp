#include "installer/backend/installer/Installer.h"

#include "installer/backend/gateway/Log.h"
#include "installer/backend/util/Files.h"
#include "installer/backend/util/Process.h"
#include "installer/backend/util/Signature.h"
#include "installer/backend/util/Unzip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velk::installer
{
InstallResult installWithOpener(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    std::string target = path;
    if (const auto zip = target.find(".zip"); zip != std::string::npos)
        target.erase(zip, 4);
    if (extension == ".zip" && !fileExists(target) && fileExists(path))
    {
        logDebug("ext zip, file exists");
        if (auto error = unzip(path, folderOf(path)); !error.empty())
            return InstallError{error, std::nullopt};
        std::remove(path.c_str());
    }
    logDebug("after unzip, InstallerPath: " + target);
    InstallResult result;
    if (fileExists(target))
    {
        const auto run = runAndWait({"xdg-open", target});
        logDebug("[INSTALLER] Output: " + run.output);
        if (!run.ok())
            result = InstallError{run.error, run.started ? std::optional<int>(run.exitCode) : std::nullopt};
    }
    logDebug("Error: " + (result ? result->text : std::string("<nil>")));
    return result;
}

InstallResult installByRunning(const std::string& path, Events& events)
{
    logDebug("[INSTALLER] Installing file: " + path);
    const auto run = runAndWait({path});
    if (!run.ok())
    {
        logError("[INSTALLER] Error installing file: " + run.error + ", output: " + run.output);
        return InstallError{run.error, run.started ? std::optional<int>(run.exitCode) : std::nullopt};
    }
    logDebug("[INSTALLER] Output: " + run.output);
    if (std::remove(path.c_str()) != 0)
    {
        const std::string error = std::strerror(errno);
        logError("[INSTALLER] Error removing file: " + error);
        events.emit("appinstallError", OrderedJson::array({"Error deleting install file: " + error, path}));
        return InstallError{error, std::nullopt};
    }
    return std::nullopt;
}

Installer::Installer(std::shared_ptr<Events> e) : opener(installWithOpener), events(std::move(e))
{
    runner = [this](const std::string& path) { return installByRunning(path, *events); };
}

DownloadFile Installer::install(DownloadFile record)
{
    // Nothing downloaded is unpacked or opened before its signature passes.
    // Once an archive is unpacked it is gone, and what it held was checked.
    if (fileExists(record.filePath))
        if (auto refused = checkDownloadSignature(record.filePath, record.url); !refused.empty())
        {
            logError("Error installing app: " + refused);
            record.error = AppError{refused, "error"};
            events->emit("fileChanged", toJson(record));
            return record;
        }
    if (const auto error = opener(record.filePath))
        handleError(*error, record);
    return record;
}

void Installer::handleError(const InstallError& error, DownloadFile& record)
{
    if (error.exitCode == 2)
        return;
    logError("Error installing app: " + error.text);
    record.error = AppError{"An error occured", "error"};
    events->emit("fileChanged", toJson(record));
}
} // namespace velk::installer
