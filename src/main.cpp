/*
 * Hands the arguments to the launcher and returns its exit status.
 */
#include "shell/launcher.hpp"

int main(int argc, char** argv) {
  return launcher::launch(argc, argv);
}
