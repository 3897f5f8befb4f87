// The web client carried inside the program: each file of the web build,
// Brotli-compressed, under its path with a leading "/". Served from memory,
// decompressed on every request; nothing is read from disk or network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"

namespace corvalen {

struct AssetEntry {
  std::string_view key;
  const std::uint8_t* data;  // Brotli-compressed bytes
  std::size_t compressed_size;
  std::size_t size;  // the file's own size
};

struct AssetAnswer {
  int status = 404;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Outcome<std::string> decompress_asset(const AssetEntry& entry);

// Answers a request for `path` of the asset scheme from `table` by exact
// key, with the content security policy on every page.
AssetAnswer serve_asset(std::span<const AssetEntry> table, std::string_view path, const std::string& policy);

// The embedded web client (generated at build time).
std::span<const AssetEntry> web_assets();

}  // namespace corvalen
