/*
 * Polls a condition, pausing 5 ms between tries, until it holds or time runs out.
 */
#include "support/polling.hpp"

#include <thread>

namespace quilmor::test {

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Tested before the clock, so even a zero timeout tries once.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quilmor::test
