#include "root.hpp"

int main() {
  run();
}
