#pragma once

// Named events from the program to the page and to program-side listeners.

#include "installer/backend/util/Json.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velk::installer
{
class Events
{
public:
    using Handler = std::function<void(const OrderedJson& data)>;
    using PageSender = std::function<void(const std::string& name, const OrderedJson& data)>;

    // What carries events to the page (the window's bridge); none at first.
    void setPageSender(PageSender sender);
    // Sends to the page under the name, then to the listeners of the name.
    void emit(const std::string& name, const OrderedJson& data);
    void on(const std::string& name, Handler handler);

private:
    std::mutex mutex;
    PageSender page;
    std::map<std::string, std::vector<Handler>> listeners;
};
} // namespace velk::installer
