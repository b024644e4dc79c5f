#pragma once

// The listener list of a message-thread object: each listener once, in the
// order added; a listener removed (or added) while the list is being told
// does not disturb the walk, and a removed one is not called afterwards.

#include <algorithm>
#include <vector>

namespace velk
{
template <typename Listener>
class ListenerVector
{
public:
    // Appends the listener unless it is already there.
    void add(Listener* listener)
    {
        if (listener != nullptr && !contains(listener))
            listeners.push_back(listener);
    }
    void remove(Listener* listener) { std::erase(listeners, listener); }
    bool contains(Listener* listener) const
    {
        return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
    }
    size_t size() const { return listeners.size(); }

    // Calls f(listener&) on every listener still registered when its turn
    // comes (those added meanwhile wait for the next walk).
    template <typename F>
    void call(F&& f)
    {
        const std::vector<Listener*> snapshot = listeners;
        for (Listener* l : snapshot)
            if (contains(l))
                f(*l);
    }

private:
    std::vector<Listener*> listeners;
};
} // namespace velk
