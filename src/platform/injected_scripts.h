// The scripts that the shell injects into every page (generated at build
// time from src/platform/inject), with the hashes the page's policy lists.
#pragma once

#include <string>
#include <vector>

namespace corvalen {

struct InjectedScript {
  std::string name;
  std::string text;
  std::string sha256_base64;
};

const std::vector<InjectedScript>& injected_scripts();

}  // namespace corvalen
