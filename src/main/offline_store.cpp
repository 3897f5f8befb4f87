#include "offline_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "utf8.h"

namespace corvalen {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoToken = "Reconnectez-vous pour ouvrir cet espace d’équipe.";
constexpr std::string_view kNoMember = "Une première connexion en ligne est nécessaire.";
constexpr std::string_view kOtherMember = "Le compte actif a changé. Réessayez.";
constexpr std::string_view kUnreadable = "Cache local illisible.";
constexpr std::string_view kTooBig = "Le cache local est trop volumineux.";
constexpr std::string_view kDamaged = "Le cache local est endommagé. Conservez ses fichiers pour récupération.";
constexpr std::string_view kConflict = "LOCAL_CONFLICT";
constexpr std::string_view kInvalidData = "Données locales invalides.";
constexpr std::string_view kWriteTooBig = "Le stockage local dépasse 16 Mio. Exportez vos archives.";
constexpr std::string_view kCannotCreate = "Impossible de créer le journal local.";
constexpr std::string_view kCannotSave = "Impossible d’enregistrer le journal local.";
constexpr std::string_view kBackupBusy = "Sauvegarde locale occupée.";
constexpr std::string_view kCannotProtect = "Impossible de protéger la copie précédente.";
constexpr std::string_view kCannotReplace = "Impossible de remplacer le cache endommagé.";
constexpr std::string_view kCannotFinish = "Impossible de finaliser le journal local.";

constexpr std::string_view kEmptyEnvelope = R"({"revision":0,"data":null})";

Failure fail_with(std::string_view message) { return Failure{std::string(message)}; }

// ---------------------------------------------------------------------------
// Store keys and file names.

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("SHA-256 indisponible");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

fs::path store_file(const NativeState& state, std::string_view key) {
  return state.preferences_path.parent_path() / ("offline-" + sha256_hex(key) + ".json");
}

fs::path sibling(const fs::path& file, const char* extension) {
  fs::path path = file;
  path.replace_extension(extension);
  return path;
}

// The team store of the session; `credentials_lock` is held by the caller.
Outcome<fs::path> team_file(const NativeState& state, const Credentials& credentials) {
  if (!credentials.token) return fail_with(kNoToken);
  if (!credentials.member_id) return fail_with(kNoMember);
  return store_file(state, credentials.server_url + ":" + *credentials.member_id);
}

// A team document names its member in data.session.member.id; a document of
// one member must never land in another member's store.
bool document_fits_session(const json::Value& data, const Credentials& credentials) {
  const json::Value* id = nullptr;
  if (const json::Value* session = data.find("session")) {
    if (const json::Value* member = session->find("member")) id = member->find("id");
  }
  if (id != nullptr && id->is_string()) return credentials.member_id && *credentials.member_id == id->as_string();
  return !credentials.member_id;
}

// ---------------------------------------------------------------------------
// Canonical text of an envelope.
//
// A 16 MiB document is written on the main thread, so its text is made by a
// few threads at once: the envelope, `data` and the members or items of the
// containers right inside `data` are laid out here in canonical order, and
// the values below them ("pieces") are written whole by json::write_to, in
// contiguous runs, one run per task. The joined runs are exactly the text that
// json::write gives for the whole envelope.

// Whether `value` nests at most `levels` arrays and objects (a scalar: none).
// Recursion stops at the limit, whatever the value's real depth.
bool within_levels(const json::Value& value, std::size_t levels) {
  if (value.is_array()) {
    if (levels == 0) return false;
    for (const auto& item : value.items()) {
      if (!within_levels(item, levels - 1)) return false;
    }
    return true;
  }
  if (value.is_object()) {
    if (levels == 0) return false;
    for (const auto& member : value.members()) {
      if (!within_levels(member.second, levels - 1)) return false;
    }
    return true;
  }
  return true;
}

struct Piece {
  std::string text;                    // written first
  const json::Value* value = nullptr;  // then this value, whole
  std::size_t levels = 0;              // the nesting still allowed to `value`
};

class Layout {
 public:
  std::vector<Piece> pieces;

  void text(std::string_view s) { open_text().append(s); }

  // `levels`: the nesting allowed to `v`, itself included; `expand`: how
  // many levels of containers are laid out here rather than written whole.
  void value(const json::Value& v, std::size_t levels, int expand) {
    bool container = v.is_array() || v.is_object();
    if (!container || expand == 0 || levels == 0) {
      if (pieces.empty() || pieces.back().value != nullptr) pieces.emplace_back();
      pieces.back().value = &v;
      pieces.back().levels = levels;
      return;
    }
    if (v.is_array()) {
      text("[");
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) text(",");
        first = false;
        value(item, levels - 1, expand - 1);
      }
      text("]");
      return;
    }
    // Keys in ascending byte order; of a repeated key only the last member
    // counts (members sit in one vector: their addresses give their order).
    const auto& members = v.members();
    std::vector<const json::Member*> order;
    order.reserve(members.size());
    for (const auto& member : members) order.push_back(&member);
    std::sort(order.begin(), order.end(), [](const json::Member* a, const json::Member* b) {
      std::string_view ka = a->first, kb = b->first;
      return ka < kb || (ka == kb && a < b);
    });
    text("{");
    bool first = true;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
      if (!first) text(",");
      first = false;
      json::quote_to(open_text(), order[i]->first);
      text(":");
      value(order[i]->second, levels - 1, expand - 1);
    }
    text("}");
  }

 private:
  std::string& open_text() {
    if (pieces.empty() || pieces.back().value != nullptr) pieces.emplace_back();
    return pieces.back().text;
  }
};

// A text kept in the parts it was made in: large texts are written to the
// file part by part and remembered as they are, so that they are copied
// whole only once, for the answer.
struct Text {
  std::vector<std::string> parts;
  std::size_t size = 0;

  std::string joined() const {
    std::string out;
    out.reserve(size);
    for (const auto& part : parts) out += part;
    return out;
  }
  std::string take() {
    if (parts.size() == 1) return std::move(parts[0]);
    return joined();
  }
};

using Views = std::vector<std::string_view>;

Views views(const Text& text) { return Views(text.parts.begin(), text.parts.end()); }

// A position in a text given in parts.
class Cursor {
 public:
  Cursor(const Views& parts, std::size_t from) : parts_(parts) { advance(from); }

  // The rest of the current part (empty at the end).
  std::string_view here() const { return index_ < parts_.size() ? parts_[index_].substr(offset_) : std::string_view(); }

  void advance(std::size_t n) {
    offset_ += n;
    while (index_ < parts_.size() && offset_ >= parts_[index_].size()) {
      if (offset_ == parts_[index_].size() && index_ + 1 == parts_.size()) break;
      offset_ -= parts_[index_].size();
      ++index_;
    }
  }

  // Whether `bytes` come next; moves past them.
  bool match(std::string_view bytes) {
    while (!bytes.empty()) {
      std::string_view p = here();
      std::size_t n = std::min(p.size(), bytes.size());
      if (n == 0 || std::memcmp(p.data(), bytes.data(), n) != 0) return false;
      advance(n);
      bytes.remove_prefix(n);
    }
    return true;
  }

 private:
  const Views& parts_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};

std::size_t total_size(const Views& parts) {
  std::size_t n = 0;
  for (auto part : parts) n += part.size();
  return n;
}

// Whether two texts given in parts are equal from `a_from` and `b_from` on.
bool same_tails(const Views& a, std::size_t a_from, const Views& b, std::size_t b_from) {
  std::size_t a_size = total_size(a), b_size = total_size(b);
  if (a_from > a_size || b_from > b_size || a_size - a_from != b_size - b_from) return false;
  Cursor y(b, b_from);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::string_view part = a[i];
    if (a_from >= part.size()) {
      a_from -= part.size();
      continue;
    }
    if (!y.match(part.substr(a_from))) return false;
    a_from = 0;
  }
  return true;
}

struct Rendered {
  Text text;
  // Every string is valid UTF-8 and the nesting stays within what is read
  // back: the text reads back as this very envelope.
  bool valid = true;
};

// Below this many pieces one thread writes the whole text.
constexpr std::size_t kParallelPieces = 8192;
constexpr unsigned kMostWorkers = 6;
// From this many bytes the answer is joined on a thread of its own while the
// file is written.
constexpr std::size_t kParallelJoin = 1024 * 1024;

std::string envelope_prefix(std::uint64_t revision) {
  return "{\"revision\":" + std::to_string(revision) + ",\"data\":";
}

// The number of pieces that render() lays out for `data`.
std::size_t piece_count(const json::Value& data) {
  auto children = [](const json::Value& v) { return v.is_array() ? v.items().size() : v.members().size(); };
  std::size_t n = 1;
  if (data.is_array()) {
    for (const auto& item : data.items()) n += 1 + children(item);
  } else if (data.is_object()) {
    for (const auto& member : data.members()) n += 1 + children(member.second);
  }
  return n;
}

// `stop`, when set, makes the threads give up early (the text is then of no
// use).
Rendered render(std::uint64_t revision, const json::Value& data, const std::atomic<bool>* stop = nullptr) {
  Layout layout;
  layout.text(envelope_prefix(revision));
  layout.value(data, kOfflineStoreLevels - 1, 2);
  layout.text("}");
  const std::vector<Piece>& pieces = layout.pieces;
  const std::size_t n = pieces.size();

  unsigned workers = 1;
  if (n >= kParallelPieces) workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMostWorkers);
  const std::size_t runs = workers == 1 ? 1 : static_cast<std::size_t>(workers) * 8;
  Rendered rendered;
  std::vector<std::string>& texts = rendered.text.parts;
  texts.resize(runs);
  std::vector<char> valid(runs, 1);

  auto write_run = [&](std::size_t run) {
    std::string& out = texts[run];
    std::string scratch;
    bool ok = true;
    for (std::size_t i = run * n / runs; i < (run + 1) * n / runs; ++i) {
      const Piece& piece = pieces[i];
      out += piece.text;
      if (piece.value == nullptr) continue;
      ok = ok && within_levels(*piece.value, piece.levels);
      // Each value goes through a small scratch text: json::write_to pads the
      // text it is given up to its capacity while it works, which must not
      // be the whole document for every piece.
      scratch.clear();
      json::write_to(scratch, *piece.value);
      out += scratch;
    }
    valid[run] = ok && valid_utf8(out);
    // The parts stay in memory after the write: no room for growth is kept.
    if (out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
  };

  if (workers == 1) {
    write_run(0);
  } else {
    std::atomic<std::size_t> next{0};
    std::exception_ptr error;
    std::mutex error_mutex;
    auto work = [&] {
      try {
        for (std::size_t run; (run = next.fetch_add(1)) < runs;) {
          if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
          write_run(run);
        }
      } catch (...) {
        std::lock_guard guard(error_mutex);
        if (!error) error = std::current_exception();
        next.store(runs);
      }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) helpers.emplace_back(work);
    work();
    for (auto& helper : helpers) helper.join();
    if (error) std::rethrow_exception(error);
  }
  for (std::size_t run = 0; run < runs; ++run) {
    rendered.text.size += texts[run].size();
    rendered.valid = rendered.valid && valid[run] != 0;
  }
  return rendered;
}

// ---------------------------------------------------------------------------
// The last canonical envelope text seen, with its revision.
//
// Comparing the file's bytes with this text tells, without parsing, that the
// file holds that very envelope; only equal bytes count, so a file changed
// behind the program's back (whatever its size, dates or inode) is read
// afresh. One text is kept: the store in use.

struct KnownText {
  Text text;  // a canonical envelope text that reads back as itself
  std::uint64_t revision = 0;
  std::size_t data_begin = 0;  // where the text of `data` starts
};

class KnownTexts {
 public:
  std::shared_ptr<const KnownText> get() {
    std::lock_guard guard(mutex_);
    return last_;
  }
  void put(std::shared_ptr<const KnownText> known) {
    std::lock_guard guard(mutex_);
    last_ = std::move(known);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const KnownText> last_;
};

KnownTexts& known_texts() {
  static KnownTexts texts;
  return texts;
}

void remember(Text text, std::uint64_t revision) {
  auto known = std::make_shared<KnownText>();
  known->data_begin = envelope_prefix(revision).size();
  known->text = std::move(text);
  known->revision = revision;
  known_texts().put(std::move(known));
}

// ---------------------------------------------------------------------------
// Reading the files.

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now; false when closing reports an error.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

enum class Found { Missing, Unreadable, Bytes, Known };

struct Candidate {
  Found found = Found::Missing;
  std::string bytes;
};

// One candidate file. When it holds exactly `expected`, it is found Known,
// and its bytes are kept only when `keep_bytes` asks for them. Fails only
// with the texts that end the whole read.
Outcome<Candidate> read_candidate(const fs::path& path, const KnownText* expected, bool keep_bytes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Candidate{};
  Candidate candidate{Found::Unreadable, {}};
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return candidate;
  // The size that counts is the one of the file actually opened.
  if (::fstat(fd.get(), &info) != 0) return fail_with(kUnreadable);
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kOfflineStoreLimit) return fail_with(kTooBig);
  const auto size = static_cast<std::size_t>(info.st_size);

  // The file is read in steps, each compared with the known text while its
  // bytes are still in the processor's cache.
  constexpr std::size_t kStep = 256 * 1024;
  std::optional<Views> parts;
  std::optional<Cursor> cursor;
  if (expected != nullptr && size == expected->text.size) {
    parts.emplace(views(expected->text));
    cursor.emplace(*parts, 0);
  }
  bool same = cursor.has_value();

  if (same && !keep_bytes) {
    // Only the comparison is wanted: one small buffer will do.
    thread_local std::unique_ptr<char[]> buffer(new char[kStep]);
    off_t offset = 0;
    for (;;) {
      ssize_t n = ::pread(fd.get(), buffer.get(), kStep, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        same = same && n == 0 && static_cast<std::size_t>(offset) == size;
        break;
      }
      offset += n;
      if (static_cast<std::size_t>(offset) > size || !cursor->match({buffer.get(), static_cast<std::size_t>(n)})) {
        same = false;
        break;
      }
    }
    if (same) {
      candidate.found = Found::Known;
      return candidate;
    }
  }

  // One byte more than announced, so that the end is seen without growing.
  std::string& bytes = candidate.bytes;
  bytes.resize(size + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {  // the file grew while it was read
      if (bytes.size() > kOfflineStoreLimit) return fail_with(kTooBig);
      bytes.resize(std::min(bytes.size() * 2 + 4096, kOfflineStoreLimit + 1));
    }
    ssize_t n = ::pread(fd.get(), bytes.data() + done, std::min(kStep, bytes.size() - done), static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes.clear();
      return candidate;
    }
    if (n == 0) break;
    if (same)
      same = done + static_cast<std::size_t>(n) <= size &&
             cursor->match({bytes.data() + done, static_cast<std::size_t>(n)});
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  candidate.found = same && done == size ? Found::Known : Found::Bytes;
  return candidate;
}

enum class Source { Empty, File, Backup };

// What a store holds now.
struct Current {
  Source source = Source::Empty;
  bool file_present = false;  // the store's own file exists, sound or not
  std::uint64_t revision = 0;
  std::string bytes;                       // the bytes of the file that answered, when read
  std::shared_ptr<const KnownText> known;  // set when the file holds the known text
  json::Value data;                        // parsed when they are not
};

// The file, else its ".bak" copy; never deletes or repairs anything.
// `with_bytes`: keep the bytes read even when they are the known text.
Outcome<Current> load(const fs::path& file, bool with_bytes) {
  Current current;
  const auto known = known_texts().get();
  const fs::path candidates[2] = {file, sibling(file, ".bak")};
  bool present = false;
  for (int i = 0; i < 2; ++i) {
    auto candidate = read_candidate(candidates[i], known.get(), with_bytes);
    if (!candidate) return Failure{candidate.error()};
    if (candidate->found == Found::Missing) continue;
    present = true;
    if (i == 0) current.file_present = true;
    if (candidate->found == Found::Unreadable) continue;
    Source source = i == 0 ? Source::File : Source::Backup;
    if (candidate->found == Found::Known) {
      current.source = source;
      current.revision = known->revision;
      current.known = known;
      current.bytes = std::move(candidate->bytes);
      return current;
    }
    auto envelope = parse_envelope(candidate->bytes);
    if (!envelope) continue;
    current.source = source;
    current.revision = envelope->revision;
    current.data = std::move(envelope->data);
    current.bytes = std::move(candidate->bytes);
    return current;
  }
  if (present) return fail_with(kDamaged);
  return current;
}

// The canonical envelope text of what the store holds.
std::string current_text(Current& current) {
  if (current.source == Source::Empty) return std::string(kEmptyEnvelope);
  if (current.known) return current.bytes.empty() ? current.known->text.joined() : std::move(current.bytes);
  Rendered rendered = render(current.revision, current.data);
  // A file already in canonical form is remembered, to be recognised later.
  if (rendered.valid && same_tails(views(rendered.text), 0, Views{current.bytes}, 0)) {
    remember(std::move(rendered.text), current.revision);
    return std::move(current.bytes);
  }
  return rendered.text.take();
}

// ---------------------------------------------------------------------------
// Writing the files.

bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the renames inside `directory` durable.
bool sync_directory(const fs::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  bool synced = ::fsync(fd.get()) == 0;
  return fd.close() && synced;
}

// Puts `text` in place of the store's file, keeping the previous sound
// envelope as ".bak". Whatever happens, a read finds either the envelope
// that was current before the call or the new one:
// - the ".part" copy is fully written and flushed before any name changes, so
//   a name never points at a partly written envelope;
// - the renames run in the order ".bak" removed, file to ".bak", ".part" to
//   file; any subset of them that reaches the disk leaves the previous
//   envelope in the file or in ".bak", or the new one in the file (a rename
//   onto an existing name replaces it in one step). This holds without
//   flushing the directory between them, so it is flushed once, at the end;
// - that last flush makes the new names durable before success is answered:
//   without it, a power loss right after the answer could bring back the
//   previous envelope. Once the last rename is done, though, the new envelope
//   is what every reader finds: a failure of that flush cannot take it back,
//   and answering one would tell the engine that nothing was stored, so it
//   would apply the change again on top of itself (and a file system that
//   cannot flush a directory at all would refuse every write). It is asked
//   for, and its outcome left aside.
Status replace_file(const fs::path& file, const Current& current, const Text& text) {
  const fs::path part = sibling(file, ".part");
  const fs::path backup = sibling(file, ".bak");

  FileDescriptor fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail_with(kCannotCreate);
  // The mode asked of open() is narrowed by the umask; a leftover ".part"
  // keeps whatever mode it had. The store file takes this one.
  if (::fchmod(fd.get(), 0600) != 0) return fail_with(kCannotCreate);
  // fsync rather than fdatasync: for a new file fdatasync too must write the
  // size and the block map with the bytes, and both end with the same flush
  // of the drive's cache; fsync only adds the times, at no measurable cost.
  bool saved = true;
  off_t offset = 0;
  for (const auto& part : text.parts) {
    saved = saved && write_all(fd.get(), part);
#ifdef __linux__
    // Starts sending this part to the disk while the next ones are copied;
    // only a head start: the fsync below is what waits for all of them.
    if (saved) ::sync_file_range(fd.get(), offset, static_cast<off_t>(part.size()), SYNC_FILE_RANGE_WRITE);
#endif
    offset += static_cast<off_t>(part.size());
  }
  saved = saved && ::fsync(fd.get()) == 0;
  if (!fd.close() || !saved) return fail_with(kCannotSave);

  if (current.file_present) {
    if (current.source == Source::File) {
      if (::unlink(backup.c_str()) != 0 && errno != ENOENT) return fail_with(kBackupBusy);
      if (::rename(file.c_str(), backup.c_str()) != 0) return fail_with(kCannotProtect);
    } else {
      // The file is damaged and ".bak" answered: keep ".bak" as it is.
      if (::unlink(file.c_str()) != 0 && errno != ENOENT) return fail_with(kCannotReplace);
    }
  }
  if (::rename(part.c_str(), file.c_str()) != 0) return fail_with(kCannotFinish);
  (void)sync_directory(file.parent_path());
  return success();
}

}  // namespace

// ---------------------------------------------------------------------------

std::string envelope_json(const LocalEnvelope& envelope) {
  return render(envelope.revision, envelope.data).text.take();
}

Outcome<LocalEnvelope> parse_envelope(std::string_view text) {
  auto parsed = json::parse(text, {.max_depth = kOfflineStoreLevels});
  if (!parsed) return Failure{parsed.error()};
  json::Value& root = parsed.value();
  json::Value* revision = nullptr;
  json::Value* data = nullptr;
  if (root.is_object()) {
    for (auto& member : root.members()) {
      if (member.first == "revision") {
        if (revision != nullptr) return fail("« revision » en double");
        revision = &member.second;
      } else if (member.first == "data") {
        if (data != nullptr) return fail("« data » en double");
        data = &member.second;
      }
    }
  } else if (root.is_array()) {
    auto& items = root.items();
    if (items.size() != 2) return fail("tableau de deux éléments attendu");
    revision = &items[0];
    data = &items[1];
  } else {
    return fail("objet ou tableau attendu");
  }
  if (revision == nullptr) return fail("« revision » manquant");
  if (data == nullptr) return fail("« data » manquant");

  LocalEnvelope envelope;
  if (revision->type() == json::Type::UInt) {
    envelope.revision = revision->as_uint();
  } else if (revision->type() == json::Type::Int && revision->as_int() >= 0) {
    envelope.revision = static_cast<std::uint64_t>(revision->as_int());
  } else {
    return fail("« revision » doit être un entier de 0 à 2^64-1");
  }
  envelope.data = std::move(*data);
  return envelope;
}

Outcome<std::filesystem::path> offline_path(NativeState& state, bool personal) {
  // The personal store needs nothing of the session.
  if (personal) return store_file(state, "personal");
  auto credentials = state.credentials_lock.lock();
  if (!credentials) return fail_with(kSessionUnavailable);
  return team_file(state, **credentials);
}

Outcome<LocalEnvelope> read_local_file(const std::filesystem::path& path) {
  auto current = load(path, true);
  if (!current) return Failure{current.error()};
  if (current->source == Source::Empty) return LocalEnvelope{};
  if (current->known) return parse_envelope(current->bytes);
  return LocalEnvelope{current->revision, std::move(current->data)};
}

Outcome<std::string> offline_read(App& app, bool personal) {
  NativeState& state = *app.state;
  auto cache = state.cache_lock.lock();
  if (!cache) return fail_with(kCacheBusy);
  auto file = offline_path(state, personal);
  if (!file) return Failure{file.error()};
  auto current = load(*file, true);
  if (!current) return Failure{current.error()};
  return current_text(*current);
}

Outcome<std::string> offline_write(App& app, bool personal, std::uint64_t revision, const json::Value& data,
                                   bool notify) {
  NativeState& state = *app.state;
  auto cache = state.cache_lock.lock();
  if (!cache) return fail_with(kCacheBusy);

  // The member check and the choice of the file under one hold of the
  // session, so that a sign-in landing between them cannot send this
  // member's document into the next member's store.
  fs::path file;
  if (personal) {
    file = store_file(state, "personal");
  } else {
    auto credentials = state.credentials_lock.lock();
    if (!credentials) return fail_with(kSessionUnavailable);
    if (!document_fits_session(data, **credentials)) return fail_with(kOtherMember);
    auto team = team_file(state, **credentials);
    if (!team) return Failure{team.error()};
    file = std::move(*team);
  }

  // A large new text is made by other threads while this one reads and
  // compares the stored file; it is thrown away when the write stops there.
  const std::size_t next_data_begin = envelope_prefix(revision + 1).size();
  Rendered next;
  std::atomic<bool> stop{false};
  std::exception_ptr render_error;
  std::thread maker;
  struct Finish {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Finish() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } finish{stop, maker};
  auto wait_for_text = [&] {
    if (maker.joinable()) {
      maker.join();
      if (render_error) std::rethrow_exception(render_error);
    } else {
      next = render(revision + 1, data);
    }
  };
  if (piece_count(data) >= kParallelPieces) {
    maker = std::thread([&] {
      try {
        next = render(revision + 1, data, &stop);
      } catch (...) {
        render_error = std::current_exception();
      }
    });
  }

  auto current = load(file, false);
  if (!current) return Failure{current.error()};
  if (revision != current->revision) return fail_with(kConflict);

  if (current->known) {
    // The stored text is canonical: equal data give equal texts.
    wait_for_text();
    if (same_tails(views(next.text), next_data_begin, views(current->known->text), current->known->data_begin)) {
      return current_text(*current);
    }
  } else {
    if (json::equal(data, current->data)) {
      stop = true;
      if (maker.joinable()) maker.join();
      return current_text(*current);
    }
    wait_for_text();
  }
  // The revision after 2^64-1 has no form in the file.
  if (!next.valid || revision == std::numeric_limits<std::uint64_t>::max()) return fail_with(kInvalidData);
  if (next.text.size > kOfflineStoreLimit) return fail_with(kWriteTooBig);

  // A large answer is joined by another thread while this one waits for the
  // disk; the parts themselves are then remembered as they are.
  std::string answer;
  Status replaced = success();
  if (next.text.size >= kParallelJoin) {
    std::exception_ptr error;
    std::thread joiner([&] {
      try {
        answer = next.text.joined();
      } catch (...) {
        error = std::current_exception();
      }
    });
    struct Join {
      std::thread& thread;
      ~Join() {
        if (thread.joinable()) thread.join();
      }
    } join{joiner};
    replaced = replace_file(file, *current, next.text);
    joiner.join();
    if (error) std::rethrow_exception(error);
  } else {
    answer = next.text.joined();
    replaced = replace_file(file, *current, next.text);
  }
  if (!replaced) return Failure{replaced.error()};
  remember(std::move(next.text), revision + 1);

  if (notify) app.shell.emit("local-change", "null");
  return answer;
}

}  // namespace corvalen
