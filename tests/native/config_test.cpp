/*
 * Tests three pieces: building the Content-Security-Policy text from script hashes, choosing a
 * Content-Type from a path's extension, and serving embedded compressed assets by exact path. The
 * policy test fixes the directive order and how each hash becomes a script source. A second test
 * compares a text file used by the browser tests with the hash-less policy, so the two cannot
 * drift apart.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "app_config.h"
#include "assets.h"
#include "fakes.h"

namespace corvalen {
namespace {

TEST(Policy, SixDirectivesInOrderWithTheInjectedHashes) {
  // Each hash is wrapped as 'sha256-<hash>' and appended to script-src in the order given; the
  // other directives do not change.
  EXPECT_EQ(content_security_policy({"AAA=", "BBB="}),
            "default-src 'self'; img-src 'self' asset: corvalen:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; "
            "connect-src 'self' ipc: corvalen:");
}

TEST(Policy, BrowserTestsServeTheSamePolicy) {
  // The browser tests serve the built page with the program's policy (the
  // page itself needs no hash: it has no inline script).
  std::ifstream in(std::string(CORVALEN_SOURCE_DIR) + "/web/tests/browser/desktop-csp.txt");
  std::string line;
  // Only the first line is compared; a missing file leaves line empty, and the test fails.
  std::getline(in, line);
  EXPECT_EQ(line, content_security_policy({}));
}

TEST(ContentTypes, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Extension matching ignores case (.CSS), only the last path component counts (/dir.js/file),
  // and a dot-file or a name without an extension falls back to application/octet-stream.
  for (auto c :
       {Case{"/index.html", "text/html; charset=utf-8"}, Case{"/assets/index-x.js", "text/javascript; charset=utf-8"},
        Case{"/assets/index-x.CSS", "text/css; charset=utf-8"}, Case{"/favicon.svg", "image/svg+xml"},
        Case{"/assets/M.ttf", "font/ttf"}, Case{"/licenses/OFL.txt", "text/plain; charset=utf-8"},
        Case{"/.gitkeep", "application/octet-stream"}, Case{"/noextension", "application/octet-stream"},
        Case{"/dir.js/file", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
  }
}

// "hello" compressed with Brotli (quality 11).
const std::array<std::uint8_t, 9> kHello = {0x0b, 0x02, 0x80, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x03};

TEST(Assets, ServedByExactKeyDecompressedWithPolicy) {
  // Each entry gives the path, the compressed data, its length and the decompressed size. The
  // second entry drops the last two compressed bytes, so decompressing it must fail.
  const AssetEntry table[] = {{"/index.html", kHello.data(), kHello.size(), 5},
                              {"/broken.js", kHello.data(), kHello.size() - 2, 5}};
  auto page = serve_asset(table, "/index.html", "POLICY");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "hello");
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  bool has_policy = false;
  for (const auto& [name, value] : page.headers) has_policy |= name == "Content-Security-Policy" && value == "POLICY";
  EXPECT_TRUE(has_policy);

  // Lookup is an exact byte match: no case folding, no slash normalization, no added leading slash
  // and no default document for "/".
  for (const char* missing : {"/", "/index.htm", "index.html", "/INDEX.HTML", "/index.html/", "//index.html"})
    EXPECT_EQ(serve_asset(table, missing, "POLICY").status, 404) << missing;
  // A decompression failure answers 500 rather than serving a truncated body.
  EXPECT_EQ(serve_asset(table, "/broken.js", "POLICY").status, 500);
}

}  // namespace
}  // namespace corvalen
