#include "installer/backend/Backend.h"

#include "installer/backend/advertising/AdBanner.h"
#include "installer/backend/config/Config.h"
#include "installer/backend/gateway/Log.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace velk::installer
{
namespace
{
const char* const notBuilt = " is not built yet.";

std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size())
    {
        const auto comma = list.find(',', start);
        const auto end = comma == std::string::npos ? list.size() : comma;
        if (end > start)
            names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The argument of that position when it is a text; nothing otherwise.
const Json* textArgument(const Json& args, size_t index)
{
    return args.is_array() && args.size() > index && args[index].is_string() ? &args[index] : nullptr;
}
} // namespace

void openWithDesktop(const std::string& address)
{
    std::string argument = address;
    char program[] = "xdg-open";
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
    {
        logError("Cannot start xdg-open for " + address);
        return;
    }
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

LaunchOptions parseLaunchOptions(const std::vector<std::string>& arguments)
{
    LaunchOptions options;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        std::string a = arguments[i];
        if (a.rfind("--", 0) == 0)
            a.erase(0, 1);
        if (a.empty() || a[0] != '-')
        {
            options.error = "unexpected argument " + a;
            continue;
        }
        const auto equals = a.find('=');
        const std::string name = a.substr(1, equals == std::string::npos ? std::string::npos : equals - 1);
        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = a.substr(equals + 1);
        if (name == "updateRunning")
            options.updateRunning = !value || *value == "true" || *value == "1";
        else if (name == "aimodel" || name == "adurl")
        {
            if (!value && i + 1 < arguments.size())
                value = arguments[++i];
            if (!value)
            {
                options.error = "the option -" + name + " needs a value";
                continue;
            }
            (name == "aimodel" ? options.aiModel : options.adUrl) = *value;
        }
        else
            options.error = "unknown option -" + name;
    }
    return options;
}

std::vector<File> requestedModels(const std::string& list)
{
    std::vector<File> models;
    const auto known = getAiModelFiles();
    for (const auto& name : splitList(list))
    {
        if (!getModelFile(name))
            continue; // not in the model list
        for (const auto& model : known)
            if (model.id == name)
                models.push_back(model);
    }
    return models;
}

Backend::Backend(bool running) : openAddress(openWithDesktop), updateRunning(running) {}

void Backend::createDirectories()
{
    const auto folder = getConfigDir();
    for (const auto& path : {folder, folder + "/downloads", folder + "/downloads/models", folder + "/log"})
        ::mkdir(path.c_str(), 0755);
}

void Backend::startup(std::shared_ptr<Events> e, std::string v, std::string aiModel, std::string address)
{
    events = std::move(e);
    version = std::move(v);
    const auto folder = getConfigDir();
    tokens = std::make_shared<TokenStore>(folder + "/token.json", [] { return getConfigText("VDBaseUrl"); });
    (void)tokens->load();
    logDebug("Setting up GraphQl api");
    client = std::make_shared<GraphQLClient>(getConfigText("VDBaseUrl") + getConfigText("VDGqlPath"));
    products = std::make_unique<ProductService>(tokens, client);
    createDirectories();
    queue = std::make_unique<DownloadQueue>(folder + "/downloads.json", folder + "/downloads", events);
    installer = std::make_unique<Installer>(events);
    updater = std::make_unique<Updater>(getConfigText("VDIMVersionUrl"), events);
    updater->executable = executable;
    Updater::cleanup(executable);
    if (!queueModels)
        queueModels = [this](const std::vector<File>& models, const std::string& base) { queue->addModels(models, base); };
    downloadAiModel = std::move(aiModel);
    adUrl = std::move(address);
    {
        std::lock_guard lock(startMutex);
        ready = true;
    }
    started.notify_all();
}

void Backend::waitForStartup()
{
    std::unique_lock lock(startMutex);
    started.wait(lock, [this] { return ready; });
}

AppData Backend::init()
{
    AppData data;
    data.files = products->fetchUserProducts();
    data.files.aiModels = getAiModelFiles();
    // Each row shows what the queue holds for it.
    const auto sets = queue->snapshot();
    for (auto* list : {&data.files.purchased, &data.files.downloads, &data.files.aiModels})
        if (*list)
            for (auto& file : **list)
                for (const auto* set : {&sets.active, &sets.complete, &sets.queued})
                    if (const auto it = set->find(file.id); it != set->end())
                        file.downloadFile = it->second;
    std::vector<File> all;
    for (const auto* list : {&data.files.purchased, &data.files.downloads, &data.files.aiModels})
        if (*list)
            all.insert(all.end(), (*list)->begin(), (*list)->end());
    {
        std::lock_guard lock(filesMutex);
        allFiles = std::move(all);
    }
    data.os = "linux";
    data.showOsFilter = getConfigBool("showOsFilter");
    return data;
}

AccountResult Backend::login(const std::string& identifier, const std::string& password)
{
    auto result = installer::login(*tokens, *client, identifier, password);
    products->clearCaches();
    return result;
}

std::string Backend::logout()
{
    products->clearCaches();
    if (auto error = tokens->remove(); !error.empty())
        return error;
    tokens->clear();
    return {};
}

AccountResult Backend::getUserdata()
{
    return installer::getUserdata(*tokens, client->getEndpoint());
}

void Backend::adBanner()
{
    fetchAdBanner(adUrl, *events);
}

void Backend::browserNavigateTo(const std::string& path)
{
    if (openAddress)
        openAddress(getConfigText("VDGuiBaseUrl") + path);
}

void Backend::addAiToQueue(const std::string& list)
{
    const auto models = requestedModels(list);
    if (models.empty())
        return;
    if (queueModels)
        queueModels(models, getConfigText("AiModelBaseUrl"));
    else
        logError(std::string("The download queue") + notBuilt + " Models asked for: " + list);
}

void Backend::onSecondInstanceLaunch(const std::vector<std::string>& arguments, const std::string& folder)
{
    waitForStartup();
    const auto options = parseLaunchOptions(arguments);
    logDebug("Second launch from " + folder);
    fetchAdBanner(options.adUrl, *events);
    std::thread([events = events] { events->emit("launchArgs", nullptr); }).detach();
    addAiToQueue(options.aiModel);
}

void Backend::shutDown()
{
    logDebug("Shutting down");
    if (queue)
        queue->shutDown();
}

std::optional<DownloadFile> Backend::downloadRecord(const Json& args, std::string& error)
{
    const Json& given = args[0];
    std::string id = textOf(given, "id");
    if (id.empty())
        id = textOf(given, "installerId");
    if (id.empty())
    {
        error = "The product record has no id.";
        return std::nullopt;
    }
    DownloadFile record;
    record.installerId = id;
    {
        std::lock_guard lock(filesMutex);
        for (const auto& file : allFiles)
            if (file.id == id)
            {
                record.url = file.isAiModel ? getConfigText("AiModelBaseUrl") + "/" + file.id : file.url;
                record.isAiModel = file.isAiModel;
                record.name = file.isAiModel ? file.name : std::string();
                return record;
            }
    }
    // Not in the catalogue (a model asked for by the editor, or a product
    // gone): the queue's own entry still serves every call but a start.
    return record;
}

BridgeReply Backend::downloadCall(const BridgeCall& c)
{
    BridgeReply reply;
    reply.id = c.id;
    if (c.args.size() != 1 || !c.args[0].is_object())
    {
        reply.error = c.method + " takes one product record.";
        return reply;
    }
    std::string error;
    auto record = downloadRecord(c.args, error);
    if (!record)
    {
        reply.error = error;
        return reply;
    }
    const auto& m = c.method;
    const auto& id = record->installerId;
    reply.ok = true;
    if (m == "StartDownload")
    {
        if (record->url.empty())
        {
            reply.ok = false;
            reply.error = "No download is known for " + id + ".";
            return reply;
        }
        auto [stored, added] = queue->startDownload(*record);
        if (!added)
            logError("Error starting download: " + std::string(added ? "true" : "false"));
        reply.result = toJson(stored);
    }
    else if (m == "PauseDownload")
    {
        logDebug("[BACKEND] Pause Download called!");
        reply.result = toJson(queue->pauseDownload(id));
    }
    else if (m == "ResumeDownload")
    {
        logDebug("[BACKEND] Resume Download called!");
        reply.result = toJson(queue->resumeDownload(*record));
    }
    else if (m == "StopDownload")
    {
        logDebug("[BACKEND] CancelDownload called!, filepath: " + textOf(objectOf(c.args[0], "downloadFile"), "filePath"));
        reply.result = toJson(queue->cancelDownload(id));
    }
    else if (m == "DeleteFile")
        reply.result = toJson(queue->deleteFile(id));
    else if (m == "RemoveFromQueue")
    {
        logDebug("[BACKEND] RemoveFromQueue called!");
        auto removed = queue->removeFromQueue(id);
        if (removed.installerId.empty())
        {
            // Not queued: the record itself, stopped all the same.
            removed = *record;
            removed.status = "stopped";
        }
        reply.result = toJson(removed);
    }
    else if (m == "Install")
    {
        // The queue's own record: the page names the download, not a path.
        const auto done = queue->completedDownload(id);
        if (!done)
        {
            reply.ok = false;
            reply.error = "No completed download of " + id + " to install.";
            return reply;
        }
        reply.result = toJson(installer->install(*done));
    }
    return reply;
}

BridgeReply Backend::call(const BridgeCall& c)
{
    waitForStartup();
    BridgeReply reply;
    reply.id = c.id;
    auto fail = [&reply](std::string error) {
        reply.ok = false;
        reply.error = std::move(error);
        return reply;
    };
    auto succeed = [&reply](OrderedJson result) {
        reply.ok = true;
        reply.result = std::move(result);
        return reply;
    };
    const auto& m = c.method;
    if (m == "Init")
        return succeed(toJson(init()));
    if (m == "GetUserdata" || m == "Login")
    {
        AccountResult result;
        if (m == "Login")
        {
            const auto* email = textArgument(c.args, 0);
            const auto* password = textArgument(c.args, 1);
            if (email == nullptr || password == nullptr)
                return fail("Login takes an e-mail address and a password, both texts.");
            result = login(email->get<std::string>(), password->get<std::string>());
        }
        else
            result = getUserdata();
        return result.error.empty() ? succeed(toJson(result.user)) : fail(result.error);
    }
    if (m == "Logout")
    {
        const auto error = logout();
        return error.empty() ? succeed(nullptr) : fail(error);
    }
    if (m == "AdBanner")
    {
        adBanner();
        return succeed(nullptr);
    }
    if (m == "BrowserNavigateTo")
    {
        const auto* path = textArgument(c.args, 0);
        if (path == nullptr)
            return fail("BrowserNavigateTo takes a path text.");
        browserNavigateTo(path->get<std::string>());
        return succeed(nullptr);
    }
    if (m == "UpdateRunning")
        return succeed(updateRunning);
    if (m == "StartQueue")
    {
        if (!queueStarted.exchange(true))
        {
            std::vector<File> files;
            {
                std::lock_guard lock(filesMutex);
                files = allFiles;
            }
            queue->startup(files);
            std::lock_guard lock(filesMutex);
            allFiles = files;
        }
        addAiToQueue(downloadAiModel);
        return succeed(nullptr);
    }
    for (const char* download : {"StartDownload", "StopDownload", "RemoveFromQueue", "PauseDownload",
                                 "ResumeDownload", "DeleteFile", "Install"})
        if (m == download)
            return downloadCall(c);
    if (m == "UpdateAvailable")
        return succeed(updater->updateAvailable(version));
    if (m == "UpdateApp")
    {
        const auto error = updater->update();
        if (error.empty())
            return succeed(nullptr);
        logError("Error updating app: " + error);
        return fail(error);
    }
    if (m == "Restart")
    {
        logDebug("[BACKEND] RestartApp called!");
        updater->restart();
    }
    return fail("Unknown operation " + m + ".");
}
} // namespace velk::installer
