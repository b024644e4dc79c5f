#pragma once

// A back-and-forward history of states, like a browser's: stepping back
// pushes the state being left onto the forward stack and the other way
// round. No capacity limit and no de-duplication; entries are kept by value.

#include <utility>
#include <vector>

namespace velk
{
template <typename T>
class StateHistory
{
public:
    // A new state: onto the back stack; the forward stack is cleared.
    void store(const T& state)
    {
        previous.push_back(state);
        next.clear();
    }
    // Pushes current onto the forward stack and takes the newest back entry.
    // The caller checks hasPrevious first.
    T getPreviousState(const T& current) { return step(previous, next, current); }
    // Pushes current onto the back stack and takes the newest forward entry.
    T getNextState(const T& current) { return step(next, previous, current); }

    bool hasPrevious() const noexcept { return !previous.empty(); }
    bool hasNext() const noexcept { return !next.empty(); }
    const std::vector<T>& getPrevious() const noexcept { return previous; }
    const std::vector<T>& getNext() const noexcept { return next; }

private:
    static T step(std::vector<T>& from, std::vector<T>& to, const T& current)
    {
        to.push_back(current);
        T state = std::move(from.back());
        from.pop_back();
        return state;
    }

    std::vector<T> previous;
    std::vector<T> next;
};
} // namespace velk
