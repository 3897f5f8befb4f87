// One instance per configuration directory: the first launch listens on an
// abstract local socket named after it; a later launch hands itself to the
// running instance and ends. Nothing is written to disk, and the name goes
// away with the process that held it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvalen {

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Decides the role for `key` (the configuration directory). A secondary
  // launch has already told the running instance about itself.
  static SingleInstance acquire(const std::string& key, const std::vector<std::string>& arguments,
                                const std::string& working_directory);

  Role role() const { return role_; }

  // Primary only: calls `callback` on the main loop for every later launch.
  void watch(std::function<void(std::vector<std::string> arguments, std::string cwd)> callback);

 private:
  Role role_ = Role::Primary;
  int listen_fd_ = -1;
  std::function<void(std::vector<std::string>, std::string)> callback_;
};

}  // namespace corvalen
