// Stand-ins for the platform, so that the native core runs headless.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "native_state.h"
#include "page_message.h"
#include "platform.h"

namespace corvalen::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the trailing XXXXXX of the pattern in place, which is why it gets the
    // string's own writable buffer rather than a copy.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing when the directory is already
    // gone or cannot be removed.
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration; the whole file is read as raw bytes.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // trunc replaces any earlier content, so the file holds exactly these bytes afterwards.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
  // regular file with st_mode 0100600 gives 0600.
  return info.st_mode & 07777;
}

struct Event {
  std::string name;
  std::string payload;
  // Defaulted equality lets tests compare whole vectors of events with EXPECT_EQ.
  bool operator==(const Event&) const = default;
};

// Records every call the code under test makes so tests can inspect it; only emit, save_dialog,
// take_events and count lock the mutex, so the other members are read and written unguarded.
class FakeShell : public Shell {
 public:
  std::mutex mutex;
  std::vector<Event> events;
  std::optional<std::filesystem::path> dir;
  // The transparent std::less<> lets has_window look up a string_view label without building a
  // std::string.
  std::map<std::string, QuickWindowConfig, std::less<>> windows;  // label -> settings
  std::map<std::string, bool, std::less<>> visible;
  std::map<std::string, std::pair<double, double>, std::less<>> content_sizes;
  std::vector<std::string> window_calls;
  std::optional<TrayIconConfig> tray;
  bool tray_fails = false;
  bool menu_fails = false;
  std::vector<std::string> web_locales;  // every locale set, in order
  std::vector<std::string> shortcuts;
  bool shortcut_taken = false;
  // Each refuse flag makes the matching window call return false, but the call is still recorded
  // in window_calls first.
  bool refuse_show = false, refuse_destroy = false, refuse_create = false, refuse_resize = false;
  std::optional<int> exit_code;
  // Answers of the save dialog, in order; an empty optional cancels.
  std::vector<std::optional<std::filesystem::path>> dialog_answers;
  std::vector<std::string> dialog_names;

  FakeShell() {
    // Every fake shell starts with one visible window labelled main.
    windows["main"] = QuickWindowConfig{"main", "Corvalen", 1280, 860, true, true, false, false};
    visible["main"] = true;
  }

  std::vector<Event> take_events() {
    std::lock_guard guard(mutex);
    // Hands back the events so far and leaves the list empty, so the next call sees only later
    // emits.
    return std::exchange(events, {});
  }
  std::size_t count(const std::string& name) {
    std::lock_guard guard(mutex);
    std::size_t n = 0;
    for (const auto& event : events) n += event.name == name;
    return n;
  }

  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard guard(mutex);
    events.push_back({std::string(event), std::string(payload)});
  }
  std::optional<std::filesystem::path> config_dir() override { return dir; }
  bool has_window(std::string_view label) override { return windows.count(label) > 0; }
  bool show_window(std::string_view label) override {
    window_calls.push_back("show " + std::string(label));
    if (refuse_show || !has_window(label)) return false;
    visible[std::string(label)] = true;
    return true;
  }
  bool unminimize_window(std::string_view label) override {
    window_calls.push_back("unminimize " + std::string(label));
    return has_window(label);
  }
  bool focus_window(std::string_view label) override {
    window_calls.push_back("focus " + std::string(label));
    return has_window(label);
  }
  bool hide_window(std::string_view label) override {
    window_calls.push_back("hide " + std::string(label));
    // Marks the label hidden even when no such window exists, while the return value still reports
    // whether it exists.
    visible[std::string(label)] = false;
    return has_window(label);
  }
  bool destroy_window(std::string_view label) override {
    window_calls.push_back("destroy " + std::string(label));
    if (refuse_destroy) return false;
    // Only windows loses the entry; visible keeps its last value for the label.
    return windows.erase(std::string(label)) > 0;
  }
  bool create_window(const QuickWindowConfig& config) override {
    window_calls.push_back("create " + config.label);
    if (refuse_create) return false;
    windows[config.label] = config;
    visible[config.label] = true;
    return true;
  }
  bool set_content_size(std::string_view label, double width, double height) override {
    if (refuse_resize || !has_window(label)) return false;
    content_sizes[std::string(label)] = {width, height};
    return true;
  }
  Status create_tray(const TrayIconConfig& config) override {
    // With tray_fails set, nothing is stored, so has_tray stays false for any id.
    if (tray_fails) return fail("no tray");
    tray = config;
    return success();
  }
  bool has_tray(std::string_view id) override { return tray && tray->id == id; }
  Status set_tray_menu(std::string_view id, const TrayMenu& menu) override {
    // A menu can only be set on a tray created earlier with the same id.
    if (menu_fails || !has_tray(id)) return fail("no menu");
    tray->menu = menu;
    return success();
  }
  void set_web_locale(std::string_view tag) override { web_locales.emplace_back(tag); }
  bool register_shortcut(std::string_view accelerator) override {
    if (shortcut_taken) return false;
    shortcuts.emplace_back(accelerator);
    return true;
  }
  std::optional<std::filesystem::path> save_dialog(const std::string& suggested) override {
    std::lock_guard guard(mutex);
    dialog_names.push_back(suggested);
    // Answers are used first in, first out; once the queue is empty every further dialog behaves
    // like a cancel, and each suggested name is still recorded.
    if (dialog_answers.empty()) return std::nullopt;
    auto answer = dialog_answers.front();
    dialog_answers.erase(dialog_answers.begin());
    return answer;
  }
  // Only records the code; the test process keeps running.
  void exit(int code) override { exit_code = code; }
};

// A keychain in memory. `gate`, when set, holds every call until released,
// so tests can change the session while a keychain call is under way.
class FakeKeychain : public Keychain {
 public:
  std::mutex mutex;
  // Items are keyed by the pair (service, account).
  std::map<std::pair<std::string, std::string>, std::string> items;
  bool failing = false;
  bool throwing = false;
  std::vector<std::string> calls;
  std::function<void()> before_answer;

  ReadResult read(const std::string& service, const std::string& account) override {
    hook("read " + account);
    std::lock_guard guard(mutex);
    // failing is checked before the lookup, so a failing keychain reports Failed rather than
    // Missing even for stored items.
    if (failing) return {Lookup::Failed, {}};
    auto found = items.find({service, account});
    if (found == items.end()) return {Lookup::Missing, {}};
    return {Lookup::Found, found->second};
  }
  bool write(const std::string& service, const std::string& account, const std::string& secret) override {
    hook("write " + account);
    std::lock_guard guard(mutex);
    if (failing) return false;
    items[{service, account}] = secret;
    return true;
  }
  void remove(const std::string& service, const std::string& account) override {
    hook("delete " + account);
    std::lock_guard guard(mutex);
    // While failing, remove silently keeps the item.
    if (!failing) items.erase({service, account});
  }
  std::optional<std::string> secret(const std::string& account) {
    std::lock_guard guard(mutex);
    // Looks only under one fixed service string, so items written under any other service are not
    // seen here.
    auto found = items.find({"com.corvalen.desktop", account});
    if (found == items.end()) return std::nullopt;
    return found->second;
  }
  void store(const std::string& account, const std::string& secret) {
    std::lock_guard guard(mutex);
    items[{"com.corvalen.desktop", account}] = secret;
  }

 private:
  // Records the call under the lock but releases it before before_answer runs, so that callback
  // may call secret or store without deadlocking; throwing happens last, so the failed call still
  // appears in calls.
  void hook(std::string call) {
    {
      std::lock_guard guard(mutex);
      calls.push_back(std::move(call));
    }
    if (before_answer) before_answer();
    if (throwing) throw std::runtime_error("keychain task failed");
  }
};

// A reply that records its one answer.
class RecordingReply : public Reply {
 public:
  // Accepts any number of answers but keeps only the first, while still counting them all so tests
  // can check that exactly one was given.
  void resolve(std::string json) override { settle(true, std::move(json)); }
  void reject(std::string message) override { settle(false, std::move(message)); }

  // Waits for the answer: {true, json} or {false, message}.
  std::pair<bool, std::string> wait() {
    std::unique_lock guard(mutex_);
    // The predicate covers an answer that arrived before wait was called as well as spurious
    // wakeups.
    done_.wait(guard, [this] { return answers_ > 0; });
    return {ok_, text_};
  }
  int answers() {
    std::lock_guard guard(mutex_);
    return answers_;
  }

 private:
  void settle(bool ok, std::string text) {
    std::lock_guard guard(mutex_);
    // Only the first settle stores its result: resolve("{}") then reject("x") leaves answers_ at 2
    // and wait returning {true, "{}"}.
    if (answers_++ == 0) {
      ok_ = ok;
      text_ = std::move(text);
    }
    done_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable done_;
  int answers_ = 0;
  bool ok_ = false;
  std::string text_;
};

// A window for the shell's built-in operations: its state is set by the
// test, and the gestures are counted.
class FakePageWindow : public PageWindow {
 public:
  std::string title_text = "Corvalen";
  Size size{1280, 860};
  int scale = 1;
  std::map<Flag, bool> flags;
  bool button_pressed = false;
  int drags = 0;
  int maximize_toggles = 0;

  std::string title() override { return title_text; }
  Size inner_size() override { return size; }
  int scale_factor() override { return scale; }
  // operator[] reads a flag the test never set as false, adding it to the map.
  bool flag(Flag f) override { return flags[f]; }
  bool start_dragging() override {
    // A drag only starts, and is only counted, while the test has button_pressed set.
    if (!button_pressed) return false;
    ++drags;
    return true;
  }
  void toggle_maximize() override { ++maximize_toggles; }
  std::string engine_version() override { return "2.50.1"; }
};

// Bytes in base64 with padding, as a page's `toBase64()` writes them.
inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters per started group of three bytes: 4 bytes reserve (4+2)/3*4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    unsigned group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // count bytes yield count+1 six-bit characters and the rest are '=': 0x4D6100 splits into 19,
    // 22, 4, so "Ma" becomes "TWE=".
    for (std::size_t k = 0; k < 4; ++k) text += k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

// An invocation as the page sends it, its arguments given as JSON text.
inline Invocation invocation(std::string command, std::string_view args_json, std::string window,
                             std::shared_ptr<Reply> reply) {
  auto args = read_command_args(args_json);
  // A falsy parse result throws, so a test with malformed argument text fails loudly instead of
  // sending empty arguments.
  if (!args) throw std::invalid_argument("test arguments are not JSON: " + std::string(args_json));
  return Invocation{std::move(command), std::move(*args), std::move(window), std::move(reply)};
}

// An application with fakes and a started state, as after setup_app.
struct TestApp {
  TempDir dir;
  FakeShell shell;
  FakeKeychain keychain;
  TaskRuntime tasks;
  // Declared after the fakes and tasks it is given, so they are constructed before app and
  // destroyed after it.
  App app{shell, keychain, tasks};

  // Points the config directory at a subdirectory of the temp dir; that subdirectory is not
  // created here.
  TestApp() { shell.dir = dir.path() / "com.corvalen.desktop"; }
};

}  // namespace corvalen::testing
