// The executable's whole job: hand a second start over to the running instance, or load the
// program and enter it when this process is the first.
#pragma once

namespace launcher {

// Returns only when the program could not be loaded; the exit status to end with.
int launch(int argc, char** argv);

}  // namespace launcher
