#pragma once

// The records the page receives, under the keys it reads.

#include "installer/backend/util/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::installer
{
struct AppError
{
    std::string message;
    std::string severity;
};

// A download's state; empty until the queue takes the record.
struct DownloadFile
{
    std::string installerId;
    std::optional<AppError> error;
    std::string status;
    int progress = 0;
    std::string filePath;
    int64_t queuedAt = 0;
    bool isAiModel = false;
    std::string name;
    std::string url;
};

struct File
{
    std::string name;
    std::string productDescription;
    std::string productUrl;
    int64_t productId = 0;
    std::string manualUrl;
    std::string description;
    std::string version;
    std::string os;
    std::string category;
    std::string url;
    std::string icon;
    DownloadFile downloadFile;
    std::string id;
    bool isAiModel = false;
};

using FileList = std::optional<std::vector<File>>; // nothing: sent as null

struct UserFiles
{
    FileList purchased;
    FileList downloads;
    FileList aiModels;
};

struct AdBannerRecord
{
    std::string imageUrl;
    std::string textBlock;
    std::string buttonText;
    std::string buttonUrl;
};

struct AppData
{
    UserFiles files;
    std::string os;
    bool showOsFilter = false;
};

OrderedJson toJson(const DownloadFile& file);
OrderedJson toJson(const File& file);
OrderedJson toJson(const FileList& files);
OrderedJson toJson(const AppData& data);
OrderedJson toJson(const AdBannerRecord& banner);
} // namespace velk::installer
