#pragma once
// Where the timing of the GUI reads the time: the steady clock, or a test's own in its place.

#include <chrono>
#include <functional>

using TRelogio = std::function<std::chrono::steady_clock::time_point()>;
