#pragma once

#include <chrono>
#include <thread>

namespace stashel::testing {

// Waits until the condition holds, asking again every 50 ms; false at the
// deadline. For what a test can only ask about, such as a daemon's replies.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace stashel::testing
