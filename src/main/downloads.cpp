#include "downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "api_request.h"
#include "http.h"
#include "json.h"
#include "session.h"

namespace corvalen {

namespace {

constexpr std::string_view kInvalidDownload = "Téléchargement invalide.";
constexpr std::string_view kSignInAgain = "Reconnectez-vous pour télécharger ce fichier.";
constexpr std::string_view kUnreachable = "Le serveur est injoignable.";
constexpr std::string_view kFailed = "Le téléchargement a échoué.";
constexpr std::string_view kBadClock = "Horloge invalide.";
constexpr std::string_view kCannotCreate = "Impossible de créer le fichier.";
constexpr std::string_view kTooLarge = "L’export dépasse 64 Mio. Réduisez la sélection.";
constexpr std::string_view kCannotWrite = "Impossible d’écrire le fichier.";
constexpr std::string_view kInterrupted = "Téléchargement interrompu.";
constexpr std::string_view kCannotFlush = "Impossible de finaliser le fichier.";
constexpr std::string_view kCannotRename = "Impossible de finaliser le téléchargement.";
constexpr std::string_view kInvalidLocalFile = "Fichier local invalide.";
constexpr std::string_view kCannotSaveLocal = "Impossible d’enregistrer le fichier local.";

// Received data is gathered up to this size before it goes to the file, so
// that a download costs few trips to the blocking pool.
constexpr std::size_t kWriteBuffer = 256 * 1024;
// An error answer is read whole only to find its message; one larger than
// this is no message.
constexpr std::size_t kErrorBodyLimit = 1024 * 1024;

Failure message(std::string_view text) { return fail(std::string(text)); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// The temporary file of one download. The file steps run one at a time on
// the blocking pool, while the task waits for each.
class TemporaryFile {
 public:
  explicit TemporaryFile(TaskRuntime& tasks) : tasks_(tasks) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Creates the file exclusively (0666 less the process's umask).
  bool create(std::filesystem::path path) {
    path_ = std::move(path);
    fd_ = tasks_.blocking([&] { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); })
              .value_or(-1);
    owned_ = fd_ >= 0;
    return owned_;
  }

  // Appends a chunk; false when a write failed.
  bool append(std::string_view chunk) {
    pending_.append(chunk);
    if (pending_.size() < kWriteBuffer) return true;
    return write_pending();
  }

  // Writes what is still buffered and closes the file.
  bool finish() {
    bool written = write_pending();
    int fd = std::exchange(fd_, -1);
    bool closed = tasks_.blocking([fd] { return ::close(fd) == 0; }).value_or(false);
    return written && closed;
  }

  // Moves the complete file onto `target`, replacing what was there in one step.
  bool move_to(const std::filesystem::path& target) {
    bool moved = tasks_.blocking([&] { return ::rename(path_.c_str(), target.c_str()) == 0; }).value_or(false);
    if (moved) owned_ = false;
    return moved;
  }

  // Closes and removes the file, when this download made it. A file that
  // happened to have the name already is never touched.
  void discard() {
    if (!owned_) return;
    int fd = std::exchange(fd_, -1);
    tasks_.blocking([&] {
      if (fd >= 0) ::close(fd);
      ::unlink(path_.c_str());
      return true;
    });
    owned_ = false;
  }

 private:
  bool write_pending() {
    if (pending_.empty()) return true;
    bool written = tasks_.blocking([&] { return write_all(fd_, pending_); }).value_or(false);
    pending_.clear();
    return written;
  }

  TaskRuntime& tasks_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool owned_ = false;  // created by this download and not yet moved into place
  std::string pending_;
};

}  // namespace

bool valid_file_name(std::string_view name) {
  return name.size() <= 120 && name.find_first_of("\n\r/\\") == std::string_view::npos;
}

std::optional<std::filesystem::path> temporary_path(const std::filesystem::path& chosen,
                                                    std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  unsigned __int128 count = static_cast<unsigned __int128>(seconds.count()) * 1'000'000'000u +
                            static_cast<unsigned __int128>(nanoseconds.count());
  std::string name = chosen.filename().string();
  std::size_t point = name.rfind('.');
  // A leading point starts a hidden name, not an extension.
  if (point != std::string::npos && point != 0) name.resize(point);
  return chosen.parent_path() / (name + ".corvalen-" + decimal(count) + ".part");
}

Status download_file(App& app, const std::string& path, const std::string& filename) {
  // Arguments, then the session: copied once, before the dialog.
  if (!valid_path(path) || !valid_file_name(filename)) return message(kInvalidDownload);
  auto copy = credentials(*app.state);
  if (!copy) return fail(copy.error());
  if (!copy->token) return message(kSignInAgain);

  // The place of the file; a cancel sends nothing.
  auto chosen = app.shell.save_dialog(filename);
  if (!chosen) return success();

  // The request, with the token as its only credential.
  HttpRequest request;
  request.method = "GET";
  request.url = request_url(copy->server_url, path);
  request.bearer = copy->token;
  request.timeout = app.timing.download_timeout;

  TemporaryFile file(app.tasks);
  bool head_seen = false;
  bool accepted = false;  // a 2xx answer: its body is the file
  std::string error_body;
  bool error_body_complete = true;
  std::optional<std::string_view> failure;
  std::uint64_t received = 0;

  HttpHandlers handlers;
  handlers.on_head = [&](int status) {
    head_seen = true;
    accepted = status >= 200 && status <= 299;
    if (!accepted) return true;  // read the error's message
    // The temporary file beside the chosen one.
    auto temporary = temporary_path(*chosen, std::chrono::system_clock::now());
    if (!temporary) {
      failure = kBadClock;
      return false;
    }
    if (!file.create(*temporary)) {
      failure = kCannotCreate;
      return false;
    }
    return true;
  };
  handlers.on_body = [&](std::string_view chunk) {
    if (!accepted) {
      if (chunk.size() > kErrorBodyLimit - error_body.size()) {
        error_body_complete = false;
        return false;
      }
      error_body.append(chunk);
      return true;
    }
    // Only bytes received count, whatever length the server announced.
    received += chunk.size();
    if (received > kDownloadLimit) {
      failure = kTooLarge;
      return false;
    }
    if (!file.append(chunk)) {
      failure = kCannotWrite;
      return false;
    }
    return true;
  };
  HttpResult result = app.state->api_client->perform(request, handlers);

  if (result.outcome == HttpOutcome::NoAnswer || !head_seen) return message(kUnreachable);

  // A refusal: its message when it has one. The session stays as it is.
  if (!accepted) {
    if (result.outcome == HttpOutcome::Complete && error_body_complete) {
      auto parsed = json::parse(error_body);
      if (parsed && parsed->is_object()) {
        const json::Value* text = parsed->find("message");
        if (text && text->is_string()) return fail(text->as_string());
      }
    }
    return message(kFailed);
  }

  // Every failure from here on leaves no temporary file behind (the
  // destructor of `file` removes it).
  if (failure) return message(*failure);
  if (result.outcome != HttpOutcome::Complete) return message(kInterrupted);
  if (!file.finish()) return message(kCannotFlush);
  // The chosen path holds its former content until this very step.
  if (!file.move_to(*chosen)) return message(kCannotRename);
  return success();
}

Status save_local_file(App& app, const std::string& filename, const std::string& bytes) {
  if (!valid_file_name(filename) || bytes.size() > kLocalFileLimit) return message(kInvalidLocalFile);
  auto chosen = app.shell.save_dialog(filename);
  if (!chosen) return success();
  bool saved = app.tasks.on_own_thread([&] {
    int fd = ::open(chosen->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::system_error(errno, std::generic_category());
    bool written = write_all(fd, bytes);
    bool closed = ::close(fd) == 0;
    if (!written || !closed) throw std::system_error(EIO, std::generic_category());
  });
  if (!saved) return message(kCannotSaveLocal);
  return success();
}

}  // namespace corvalen
