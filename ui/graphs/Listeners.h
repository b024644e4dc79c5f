#pragma once

#include <algorithm>
#include <vector>

namespace velk::graphs
{
// Calls fn for each listener in order of addition; one removed during the
// round is skipped.
template <typename Listener, typename Fn>
void callEach(const std::vector<Listener*>& listeners, Fn&& fn)
{
    const auto round = listeners;
    for (auto* l : round)
        if (std::find(listeners.begin(), listeners.end(), l) != listeners.end())
            fn(*l);
}
} // namespace velk::graphs
