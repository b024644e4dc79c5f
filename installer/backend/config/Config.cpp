#include "installer/backend/config/Config.h"

#include "installer/backend/gateway/Log.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace velk::installer
{
namespace laidin
{
extern const unsigned char configJson[];
extern const std::size_t configJson_size;
extern const unsigned char aiModelsJson[];
extern const std::size_t aiModelsJson_size;
extern const unsigned char projectJson[];
extern const std::size_t projectJson_size;
} // namespace laidin

namespace
{
std::string_view view(const unsigned char* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

Json readConfig(std::optional<std::string_view> text)
{
    if (!text)
        return nullptr;
    auto parsed = parseBounded(*text);
    return parsed && parsed->is_object() ? *parsed : Json();
}

template <typename T, typename Pick>
T lookUp(const std::string& key, Pick pick)
{
    T result{};
    const auto base = readConfig(laidInFile("config/config.json"));
    pick(base, key, result);
    const auto local = localConfigText();
    if (local)
    {
        const auto over = readConfig(std::string_view(*local));
        pick(over, key, result);
    }
    return result;
}
} // namespace

std::optional<std::string_view> laidInFile(std::string_view name)
{
    if (name == "config/config.json")
        return view(laidin::configJson, laidin::configJson_size);
    if (name == "config/aimodels.json")
        return view(laidin::aiModelsJson, laidin::aiModelsJson_size);
    if (name == "project.json")
        return view(laidin::projectJson, laidin::projectJson_size);
    return std::nullopt;
}

std::string getConfigText(const std::string& key)
{
    return lookUp<std::string>(key, [](const Json& config, const std::string& k, std::string& out) {
        if (config.is_object() && config.contains(k) && config[k].is_string())
            out = config[k].get<std::string>();
    });
}

bool getConfigBool(const std::string& key)
{
    return lookUp<bool>(key, [](const Json& config, const std::string& k, bool& out) {
        if (config.is_object() && config.contains(k) && config[k].is_boolean())
            out = config[k].get<bool>();
    });
}

std::optional<AiModel> getModelFile(const std::string& fileName)
{
    std::string error;
    const auto text = laidInFile("config/aimodels.json");
    const auto list = text ? parseBounded(*text, error) : std::nullopt;
    if (!list)
        logError("GetModelFile: " + (text ? error : std::string("config/aimodels.json is not laid in")));
    const Json content = list ? *list : Json();
    for (const auto& entry : arrayOf(content, "models"))
        if (entry.is_object() && entry.contains("name") && entry["name"].is_string() && entry.contains("fileName") &&
            entry["fileName"].is_string() && entry["fileName"].get<std::string>() == fileName)
            return AiModel{entry["name"].get<std::string>(), fileName};
    return std::nullopt;
}

std::vector<File> getAiModelFiles()
{
    const auto text = laidInFile("config/aimodels.json");
    const auto list = text ? parseBounded(*text) : std::nullopt;
    std::vector<File> files;
    const Json content = list ? *list : Json();
    for (const auto& entry : arrayOf(content, "models"))
    {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("fileName") || !entry["fileName"].is_string())
            continue;
        File f;
        f.name = entry["name"].get<std::string>();
        f.id = entry["fileName"].get<std::string>();
        f.isAiModel = true;
        files.push_back(std::move(f));
    }
    return files;
}

std::string userConfigFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return config;
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != 0)
        home = h;
    else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        home = entry->pw_dir;
    return home + "/.config";
}

std::string getConfigDir()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return userConfigFolder() + "/" + (error ? std::string("velk-installationmanager") : program.filename().string());
}
} // namespace velk::installer
