/*
 * Keeps one running instance per key using an abstract Unix socket. acquire first tries to bind
 * and listen, which makes the caller primary. If the name is taken, it connects and sends the
 * working directory and the arguments, then waits for a one-byte reply and becomes secondary.
 * watch, called only on the primary, adds the listening socket to the main loop. Each connection
 * is read, answered and split back into the directory and the arguments.
 */
#include "single_instance.h"

#include <glib-unix.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvalen {

namespace {

sockaddr_un address_for(const std::string& key, socklen_t& length) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::string name = "com.corvalen.desktop.";
  char hex[3];
  // Only the first 16 bytes of the digest are used, as 32 hex digits, so every name is 21 + 32 =
  // 53 characters long.
  for (int i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    name += hex;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  address.sun_path[0] = '\0';  // abstract namespace
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // In the abstract namespace the length marks where the name ends, so it covers the leading NUL
  // and the name but no terminator.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a peer that already closed into an error return instead of SIGPIPE. The
    // loop continues after partial sends.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

SingleInstance SingleInstance::acquire(const std::string& key, const std::vector<std::string>& arguments,
                                       const std::string& working_directory) {
  SingleInstance instance;
  socklen_t length = 0;
  sockaddr_un address = address_for(key, length);
  // If a connect is refused, the holder is closing: the loop sleeps 50 ms and tries to bind again,
  // for at most 20 tries. After that it returns a primary that listens on nothing.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return instance;  // no guard possible: run alone
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
      instance.listen_fd_ = fd;
      return instance;
    }
    bool taken = errno == EADDRINUSE;
    ::close(fd);
    if (!taken) return instance;

    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return instance;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      // Each field ends with a NUL, for example "/home/u\0--open\0", so the reader can split on
      // NUL and the working directory is always the first field.
      std::string message = working_directory + '\0';
      for (const auto& argument : arguments) message += argument + '\0';
      send_all(fd, message);
      ::shutdown(fd, SHUT_WR);
      char ack;
      // Shutting down the write side lets the primary's recv see the end. Waiting here for its "k"
      // or its close keeps this launch alive until its message has been read.
      while (::recv(fd, &ack, 1, 0) < 0 && errno == EINTR) {
      }
      ::close(fd);
      instance.role_ = Role::Secondary;
      return instance;
    }
    ::close(fd);
    // The running instance is going away; try to take its place.
    g_usleep(50'000);
  }
  return instance;
}

void SingleInstance::watch(std::function<void(std::vector<std::string> arguments, std::string cwd)> callback) {
  if (listen_fd_ < 0) return;
  callback_ = std::move(callback);
  g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<SingleInstance*>(data);
        // The source stays installed whatever happens to one client, so a failed accept only skips
        // that connection.
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return G_SOURCE_CONTINUE;
        // A short read with a time limit: a launcher that stalls must not
        // freeze the windows.
        timeval limit{0, 200'000};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string message;
        char buffer[4096];
        for (;;) {
          ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
          if (n < 0 && errno == EINTR) continue;
          // Reading stops at the end of data, at an error, at the 200 ms timeout, or once more
          // than 65536 bytes are held. The size check comes before the append, so the message can
          // grow past the limit by up to one 4096-byte read.
          if (n <= 0 || message.size() > 65536) break;
          message.append(buffer, static_cast<std::size_t>(n));
        }
        ::send(client, "k", 1, MSG_NOSIGNAL);
        ::close(client);
        std::vector<std::string> parts;
        std::size_t start = 0;
        // Only fields closed by a NUL are kept, and any bytes after the last NUL are dropped.
        // "/home\0--x\0" gives ["/home", "--x"]: the callback receives cwd "/home" and arguments
        // ["--x"].
        for (std::size_t i = 0; i < message.size(); ++i) {
          if (message[i] == '\0') {
            parts.emplace_back(message, start, i - start);
            start = i + 1;
          }
        }
        std::string cwd = parts.empty() ? std::string() : parts.front();
        if (!parts.empty()) parts.erase(parts.begin());
        if (self->callback_) self->callback_(std::move(parts), std::move(cwd));
        return G_SOURCE_CONTINUE;
      },
      this);
}

}  // namespace corvalen
