// Reads one server address a line on standard input and prints, for each,
// one line: the origin that valid_server answers, or its message. Only the
// final "\n" of a line is removed; every other byte is part of the address.
#include <iostream>
#include <string>

#include "server_address.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto result = corvalen::valid_server(line);
    std::cout << (result ? *result : result.error()) << '\n';
  }
  return std::cout.good() ? 0 : 1;
}
