#include "installer/backend/rt/Events.h"

namespace velk::installer
{
void Events::setPageSender(PageSender sender)
{
    std::lock_guard lock(mutex);
    page = std::move(sender);
}

void Events::emit(const std::string& name, const OrderedJson& data)
{
    PageSender sender;
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex);
        sender = page;
        if (const auto it = listeners.find(name); it != listeners.end())
            handlers = it->second;
    }
    if (sender)
        sender(name, data);
    for (const auto& handler : handlers)
        handler(data);
}

void Events::on(const std::string& name, Handler handler)
{
    std::lock_guard lock(mutex);
    listeners[name].push_back(std::move(handler));
}
} // namespace velk::installer
