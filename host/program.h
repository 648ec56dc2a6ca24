#pragma once

#include <functional>

namespace tessaril {

class DesktopApp;

// The tessaril program, as its main() runs it: reads the command line, claims the single
// instance, builds the real platform and the window, starts the application and runs the event
// loop; returns the exit code. `ready`, when given, is called with the application once it is
// made, before the event loop first runs: how the benchmarks' build of the program (bench/)
// reaches what it measures. The program itself passes nothing.
int runProgram(int argc, char* argv[], const std::function<void(DesktopApp&)>& ready = {});

} // namespace tessaril
