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
    logDebug(std::string("Shutting down; the download queue") + notBuilt);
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
        addAiToQueue(downloadAiModel);
        return fail(std::string("The download queue") + notBuilt);
    }
    for (const char* download : {"StartDownload", "StopDownload", "RemoveFromQueue", "PauseDownload",
                                 "ResumeDownload", "DeleteFile", "Install"})
        if (m == download)
        {
            if (c.args.size() != 1 || !c.args[0].is_object())
                return fail(m + " takes one product record.");
            return fail(std::string("The download manager") + notBuilt);
        }
    if (m == "UpdateAvailable" || m == "UpdateApp" || m == "Restart")
        return fail(std::string("The self-update") + notBuilt);
    return fail("Unknown operation " + m + ".");
}
} // namespace velk::installer
