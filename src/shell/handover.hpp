// What a start asks of the session bus before anything else is loaded: hand itself over to the
// running instance, or ask it for its health. A library of its own, loaded by the launcher, so the
// launcher maps GIO only locally: every library the browser engine brings in later searches the
// global scope first for each of its symbols, and the fewer libraries there, the faster it loads.
#pragma once

inline constexpr const char* HANDOVER_LIBRARY = "libvornhub-handover.so";
inline constexpr const char* HAND_OVER_ENTRY = "vornhub_hand_over";
inline constexpr const char* STATUS_ENTRY = "vornhub_print_status";

// What became of a start's request to the running instance.
enum VornhubHandover { VORNHUB_HANDOVER_TAKEN, VORNHUB_NO_INSTANCE, VORNHUB_HANDOVER_UNANSWERED };

extern "C" {
// Asks the running instance, if there is one, to take this start's arguments. Unanswered sets
// `problem` to why (kept for the rest of the process).
int vornhub_hand_over(int argc, char** argv, char** problem);
// Prints the running instance's health as JSON; the exit status of --status.
int vornhub_print_status();
}
