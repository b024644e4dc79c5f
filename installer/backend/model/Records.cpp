#include "installer/backend/model/Records.h"

namespace velk::installer
{
OrderedJson toJson(const DownloadFile& d)
{
    OrderedJson error = nullptr;
    if (d.error)
        error = OrderedJson{{"message", d.error->message}, {"severity", d.error->severity}};
    return OrderedJson{{"installerId", d.installerId}, {"error", error},         {"status", d.status},
                       {"progress", d.progress},       {"filePath", d.filePath}, {"queuedAt", d.queuedAt},
                       {"isAiModel", d.isAiModel},     {"name", d.name},         {"Url", d.url}};
}

OrderedJson toJson(const File& f)
{
    return OrderedJson{{"name", f.name},
                       {"productDescription", f.productDescription},
                       {"productUrl", f.productUrl},
                       {"productId", f.productId},
                       {"manualUrl", f.manualUrl},
                       {"description", f.description},
                       {"version", f.version},
                       {"os", f.os},
                       {"category", f.category},
                       {"url", f.url},
                       {"icon", f.icon},
                       {"downloadFile", toJson(f.downloadFile)},
                       {"id", f.id},
                       {"isAiModel", f.isAiModel}};
}

OrderedJson toJson(const FileList& files)
{
    if (!files)
        return nullptr;
    OrderedJson list = OrderedJson::array();
    for (const auto& f : *files)
        list.push_back(toJson(f));
    return list;
}

OrderedJson toJson(const AppData& data)
{
    return OrderedJson{{"files",
                        {{"purchased", toJson(data.files.purchased)},
                         {"downloads", toJson(data.files.downloads)},
                         {"aiModels", toJson(data.files.aiModels)}}},
                       {"os", data.os},
                       {"showOsFilter", data.showOsFilter},
                       {"adData", nullptr}};
}

OrderedJson toJson(const AdBannerRecord& b)
{
    return OrderedJson{
        {"imageUrl", b.imageUrl}, {"textBlock", b.textBlock}, {"buttonText", b.buttonText}, {"buttonUrl", b.buttonUrl}};
}
} // namespace velk::installer
