// Waiting for something another thread or process does, without a fixed sleep.
#pragma once

#include <chrono>
#include <functional>

namespace quilmor::test {

// Polls pred every few milliseconds until it holds; false on timeout.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace quilmor::test
