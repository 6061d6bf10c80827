#pragma once
// Running work on several threads at once. (The Windows toolchain's C++ runtime has no
// std::thread, so the backends start threads themselves.)

#include <functional>
#include <span>

namespace plat {

// The processors this process may run on; at least 1.
unsigned ProcessorCount();

// Runs every job at once, the first on the calling thread and each other one on a thread of its
// own, and returns when all have returned. A job whose thread cannot be started runs on the
// calling thread once the first has returned. Jobs must not throw.
void RunConcurrently(std::span<const std::function<void()>> jobs);

}  // namespace plat
