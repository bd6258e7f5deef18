#pragma once

#include <string>
#include <vector>

// Writes texts as a list literal: ["a", "b \"q\""], each text quoted with backslash escapes.
std::string list_literal(const std::vector<std::string>& items);
