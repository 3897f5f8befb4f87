#include "page_message.h"

#include <cstddef>

namespace corvalen {
namespace {

// The envelope is level 1 and the arguments object level 2: their members'
// values get what is left of the parser's usual depth.
constexpr std::size_t kMemberDepth = json::ParseOptions{}.max_depth - 2;
constexpr std::string_view kBytesKey = "bytes";

// A cursor over the message text; every value is read from it exactly once.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool at_end() const { return at_ == text_.size(); }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    skip_space();
    if (!next_is(c)) return false;
    ++at_;
    skip_space();
    return true;
  }

  std::optional<json::Value> value(std::size_t depth) {
    std::size_t used = 0;
    auto parsed = json::parse_prefix(text_.substr(at_), used, json::ParseOptions{depth});
    if (!parsed) return std::nullopt;
    at_ += used;
    return std::move(*parsed);
  }

  std::optional<std::string> key() {
    if (!next_is('"')) return std::nullopt;
    auto parsed = value(1);
    if (!parsed) return std::nullopt;
    return std::move(parsed->as_string());
  }

  // "[" integers from 0 to 255 written without sign, fraction, exponent or
  // leading zero, separated by "," "]", with JSON white space anywhere. On
  // any other text the cursor does not move and the caller reads a JSON
  // value instead.
  std::optional<std::string> byte_array() {
    std::size_t i = at_;
    auto space = [&] {
      while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) ++i;
    };
    if (i >= text_.size() || text_[i] != '[') return std::nullopt;
    ++i;
    space();
    std::string out;
    if (i < text_.size() && text_[i] == ']') {
      at_ = i + 1;
      return out;
    }
    // Three characters a byte or so: a close first guess that spares most
    // of the regrowth of a large file.
    out.reserve((text_.size() - at_) / 3);
    for (;;) {
      const std::size_t start = i;
      unsigned number = 0;
      while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9' && i - start < 4)
        number = number * 10 + static_cast<unsigned>(text_[i++] - '0');
      const std::size_t digits = i - start;
      if (digits == 0 || digits > 3 || number > 255 || (digits > 1 && text_[start] == '0')) return std::nullopt;
      out.push_back(static_cast<char>(number));
      space();
      if (i >= text_.size()) return std::nullopt;
      if (text_[i] == ']') break;
      if (text_[i] != ',') return std::nullopt;
      ++i;
      space();
    }
    at_ = i + 1;
    return out;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// Reads the members of an object whose "{" is taken, up to its "}", calling
// `member(key)` with the cursor on each value; `member` reads the value.
template <typename ReadMember>
bool read_members(Reader& reader, ReadMember member) {
  if (reader.take('}')) return true;
  for (;;) {
    auto key = reader.key();
    if (!key || !reader.take(':') || !member(*key)) return false;
    if (reader.take('}')) return true;
    if (!reader.take(',')) return false;
  }
}

std::optional<CommandArgs> read_args(Reader& reader) {
  CommandArgs args;
  reader.skip_space();
  if (!reader.next_is('{')) {
    auto value = reader.value(kMemberDepth + 1);
    if (!value) return std::nullopt;
    args.object = std::move(*value);
    return args;
  }
  reader.take('{');
  std::vector<json::Member> members;
  const bool ok = read_members(reader, [&](std::string& key) {
    if (key == kBytesKey) {
      if (auto bytes = reader.byte_array()) {
        args.bytes = std::move(bytes);
        members.emplace_back(std::move(key), json::Value());
        return true;
      }
      args.bytes.reset();  // a later "bytes" that is not an array of bytes counts
    }
    auto value = reader.value(kMemberDepth);
    if (!value) return false;
    members.emplace_back(std::move(key), std::move(*value));
    return true;
  });
  if (!ok) return std::nullopt;
  args.object = json::Value::object(std::move(members));
  return args;
}

}  // namespace

Outcome<PageMessage> read_page_message(std::string_view text) {
  const Failure invalid{"Message invalide."};
  Reader reader(text);
  if (!reader.take('{')) return invalid;
  std::optional<json::Value> command;
  std::optional<CommandArgs> args;
  const bool ok = read_members(reader, [&](const std::string& key) {
    if (key == "args") {
      args = read_args(reader);
      return args.has_value();
    }
    auto value = reader.value(kMemberDepth + 1);
    if (!value) return false;
    if (key == "cmd") command = std::move(*value);
    return true;
  });
  reader.skip_space();
  if (!ok || !reader.at_end() || !command || !command->is_string() || !args) return invalid;
  return PageMessage{std::move(command->as_string()), std::move(*args)};
}

Outcome<CommandArgs> read_command_args(std::string_view text) {
  Reader reader(text);
  reader.skip_space();
  auto args = read_args(reader);
  reader.skip_space();
  if (!args || !reader.at_end()) return Failure{"Arguments invalides."};
  return std::move(*args);
}

}  // namespace corvalen
