// The program proper is a library beside the launcher; these are the names the launcher loads it
// and enters it by.
#pragma once

inline constexpr const char* CORE_LIBRARY = "libvornhub-core.so";
inline constexpr const char* RUN_ENTRY = "vornhub_run";
inline constexpr const char* UNANSWERED_ENTRY = "vornhub_end_unanswered_handover";

extern "C" {
// Starts the program; the process ends inside it.
[[noreturn]] void vornhub_run();
// The launcher found a running instance that did not take the hand-over: report it and end.
[[noreturn]] void vornhub_end_unanswered_handover(const char* problem);
}
