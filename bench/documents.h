// Documents shaped like the local engine's, for the benchmarks: an object
// whose "entries" hold time entries of about fifteen fields each with
// "segments" [{startedAt, endedAt}], plus projects, the session and the other
// keys, the keys of its objects in the order the page builds them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace corvalen::bench {

// Every random choice comes from random_, and page_text puts it back as it found it, so one maker
// returns the same text for the same target each time. Two calls that differ only in variant
// therefore give texts that differ only in the inserted words.
class DocumentMaker {
 public:
  explicit DocumentMaker(std::uint64_t seed) : random_(seed) {}

  // The page's text of a document of at most `target` bytes; `variant`
  // changes the description of the last entry only.
  std::string page_text(std::size_t target, int variant) {
    std::mt19937_64 saved = random_;
    std::string member = uuid();
    std::string out = R"({"schema":1,"session":{"member":{"id":")" + member +
                      R"(","name":"Élodie Martin","email":"elodie@example.org","role":"admin","enabled":true,)"
                      R"("createdAt":"2024-01-02T09:00:00.000Z"},"workspace":{"id":")" +
                      uuid() +
                      R"(","name":"Atelier Corvalen","timezone":"Europe/Paris"},"csrf":"x","serverNow":1741939200},)";
    out += R"("projects":[)";
    for (int p = 0; p < 12; ++p) {
      if (p) out += ',';
      out += R"({"id":")" + uuid() + R"(","name":"Projet )" + std::to_string(p) +
             R"(","description":"Suivi du client","color":"#3366cc","archived":false,"version":4,"memberIds":[")" +
             member + R"("],"tasks":[{"id":")" + uuid() + R"(","projectId":"p","name":"Analyse","archived":false}]})";
    }
    out += R"(],"entries":[)";
    const std::string tail =
        R"(],"notes":[],"summaries":[],"pending":[],"offset":-3600,"lastOnline":"2025-03-14T08:15:00.000Z",)"
        R"("conflict":"","archives":[],"audit":[]})";
    std::string entry;
    std::size_t count = 0;
    for (;;) {
      entry.clear();
      append_entry(entry, member);
      // An entry is only added while it still fits with the tail and 64 bytes of slack. The first
      // entry is always added, so a target below the header's size still gets one entry and goes
      // over.
      if (out.size() + entry.size() + tail.size() + 64 > target && count > 0) break;
      if (count++ > 0) out += ',';
      out += entry;
    }
    if (variant != 0) {
      // rfind lands in the last entry, because entries come after the projects' descriptions. 15
      // is the length of "description":" so the words go at the start of the value: variant 3
      // gives "modifié 3 Réunion …".
      std::size_t at = out.rfind(R"("description":")");
      out.insert(at + 15, "modifié " + std::to_string(variant) + " ");
    }
    out += tail;
    // Restores the state saved at the start, which undoes every pick made in this call.
    random_ = saved;
    return out;
  }

 private:
  std::mt19937_64 random_;

  // n must be above zero. The modulo gives every value in [0, n).
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

  std::string uuid() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(36, '-');
    for (int i = 0; i < 36; ++i) {
      // Positions 8, 13, 18 and 23 keep the '-' from the constructor, which gives the 8-4-4-4-12
      // shape. No version digit is fixed.
      if (i != 8 && i != 13 && i != 18 && i != 23) s[i] = kHex[pick(16)];
    }
    return s;
  }

  std::string timestamp() {
    char buf[40];
    // Days stop at 28, so every month gives a real date. Each call is independent, so an endedAt
    // can come before its startedAt.
    std::snprintf(buf, sizeof buf, "2025-%02d-%02dT%02d:%02d:%02d.000Z", 1 + pick(12), 1 + pick(28), pick(24), pick(60),
                  pick(60));
    return buf;
  }

  std::string description() {
    // The quote escapes here, and the \n added below, are already JSON escapes in the output.
    // pick(20) relies on there being exactly twenty words.
    static const char* const words[] = {
        "Réunion", "client",         "préparation", "du",    "rapport", "mensuel", "révision",
        "code",    "\\\"urgent\\\"", "déploiement", "tests", "équipe",  "suivi",   "facturation",
        "appel",   "analyse",        "maquette",    "et",    "sur",     "le"};
    std::string s;
    for (int i = 0, n = 2 + pick(10); i < n; ++i) {
      if (i) s += ' ';
      s += words[pick(20)];
    }
    if (pick(10) == 0) s += "\\nSuite demain.";
    return s;
  }

  // A TimeEntry as the page builds it.
  void append_entry(std::string& out, const std::string& member) {
    std::string created = timestamp();
    // taskId is null for about one pick in three.
    out += R"({"id":")" + uuid() + R"(","memberId":")" + member + R"(","memberName":"Élodie Martin","projectId":")" +
           uuid() + R"(","projectName":"Projet )" + std::to_string(pick(12)) +
           R"(","projectColor":"#3366cc","taskId":)" + (pick(3) == 0 ? std::string("null") : "\"" + uuid() + "\"") +
           R"(,"taskName":"Analyse","kind":")" + (pick(2) ? "timer" : "interval") +
           R"(","state":"finished","description":")" + description() + R"(","workDate":null,"seconds":)" +
           std::to_string(pick(36000)) + R"(,"version":)" + std::to_string(1 + pick(20)) + R"(,"createdAt":")" +
           created + R"(","updatedAt":")" + timestamp() + R"(","segments":[)";
    // Each entry has one to three segments.
    for (int i = 0, n = 1 + pick(3); i < n; ++i) {
      if (i) out += ',';
      out += R"({"startedAt":")" + timestamp() + R"(","endedAt":")" + timestamp() + R"("})";
    }
    out += "]}";
  }
};

}  // namespace corvalen::bench
