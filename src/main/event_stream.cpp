#include "event_stream.h"

#include "utf8.h"

namespace corvalen {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The expected length of a sequence starting with `lead`, and the allowed
// range of its second byte; 0 when `lead` starts no character.
struct Lead {
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
};

Lead lead_of(unsigned char c) {
  Lead lead;
  if (c >= 0xC2 && c <= 0xDF) lead.length = 2;
  else if (c >= 0xE0 && c <= 0xEF) lead.length = 3;
  else if (c >= 0xF0 && c <= 0xF4) lead.length = 4;
  if (c == 0xE0) lead.low = 0xA0;
  if (c == 0xED) lead.high = 0x9F;
  if (c == 0xF0) lead.low = 0x90;
  if (c == 0xF4) lead.high = 0x8F;
  return lead;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::size_t utf8_cut_tail(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    unsigned char c = p[bytes.size() - back];
    if (c >= 0x80 && c <= 0xBF) continue;  // a continuation byte: look further back
    Lead lead = lead_of(c);
    if (lead.length <= back) return 0;  // ASCII, an invalid byte, or a complete character
    // Only a sequence that can still become valid is kept for the next piece;
    // anything else is already invalid and is replaced now.
    if (back >= 2) {
      unsigned char second = p[bytes.size() - back + 1];
      if (second < lead.low || second > lead.high) return 0;
    }
    return back;
  }
  return 0;
}

bool EventStreamReader::feed(std::string_view piece, const Handler& on_event) {
  if (overflowed_) return false;
  // The stream is decoded as one UTF-8 text: a character cut between two
  // pieces waits for its end instead of becoming two replacement characters.
  carry_.append(piece);
  std::size_t cut = utf8_cut_tail(carry_);
  std::string text = utf8_lossy(std::string_view(carry_).substr(0, carry_.size() - cut));
  carry_.erase(0, carry_.size() - cut);

  std::string_view rest(text);
  if (!started_ && !rest.empty()) {
    started_ = true;
    // One byte order mark at the very start of the stream is not text.
    if (rest.substr(0, kByteOrderMark.size()) == kByteOrderMark) rest.remove_prefix(kByteOrderMark.size());
  }
  while (!rest.empty()) {
    if (after_cr_) {
      after_cr_ = false;
      if (rest.front() == '\n') {
        rest.remove_prefix(1);
        continue;
      }
    }
    std::size_t end = rest.find_first_of("\r\n");
    std::string_view run = rest.substr(0, end);
    if (kept() + run.size() > kRelayBufferLimit) {
      overflowed_ = true;
      return false;
    }
    line_.append(run);
    if (end == std::string_view::npos) break;
    after_cr_ = rest[end] == '\r';
    rest.remove_prefix(end + 1);
    line(on_event);
    if (kept() > kRelayBufferLimit) {
      overflowed_ = true;
      return false;
    }
  }
  return true;
}

void EventStreamReader::line(const Handler& on_event) {
  std::string text;
  text.swap(line_);
  if (text.empty()) return dispatch(on_event);
  if (text.front() == ':') return;  // a comment (keep-alives are written so)
  std::string_view view(text);
  auto colon = view.find(':');
  if (colon == std::string_view::npos) return field(view, {});
  std::string_view value = view.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  field(view.substr(0, colon), value);
}

void EventStreamReader::field(std::string_view name, std::string_view value) {
  if (name == "event") {
    type_.assign(value);
  } else if (name == "data") {
    data_.append(value);
    data_.push_back('\n');
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) id_.assign(value);
  } else if (name == "retry") {
    if (all_digits(value) && value.size() <= 15) retry_ = std::stoll(std::string(value));
  }
  // Any other field is ignored.
}

void EventStreamReader::dispatch(const Handler& on_event) {
  // An event without data is not dispatched (nor is its type kept).
  if (data_.empty()) {
    type_.clear();
    return;
  }
  data_.pop_back();  // the line feed after the last data line
  StreamEvent event{type_.empty() ? std::string("message") : std::move(type_), std::move(data_), id_};
  type_.clear();
  data_.clear();
  on_event(event);
}

}  // namespace corvalen
