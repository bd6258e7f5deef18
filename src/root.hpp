// The library root: start-up and the window helpers the shell's handlers share.
#pragma once

namespace shell {
class App;
}

// Assembles the program and runs its event loop; the process ends inside it.
[[noreturn]] void run();

// Un-minimises, shows and focuses the window labelled "main", looked up at call time.
void show_main_window(shell::App& app);
