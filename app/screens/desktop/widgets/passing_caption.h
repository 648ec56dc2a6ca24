#pragma once

#include <chrono>
#include <functional>

class QObject;

namespace tessaril {

// How long a button's passing caption, such as "Copied" or "Saved", stays before its own caption
// returns.
inline constexpr int passingCaptionMs = 2000;

// Runs `restore` once a passing caption's time (`after`) is up. Each call has its own delay and
// none is cancelled, so after quick presses the caption returns two seconds after the first.
// `context` (the screen) ends the delay with it: one that ends after the screen is gone does
// nothing.
void whenCaptionPasses(QObject* context, std::function<void()> restore,
                       std::chrono::milliseconds after
                       = std::chrono::milliseconds(passingCaptionMs));

} // namespace tessaril
