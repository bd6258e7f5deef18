/*
 * Builds the greeting by appending; an empty name gives "Hello, !".
 */
#include "greet.hpp"

std::string greet(std::string_view name) {
  std::string text = "Hello, ";
  text += name;
  text += "!";
  return text;
}
