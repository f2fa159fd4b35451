#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane_lib {

struct EmbeddedAsset {
  const char* path;           // absolute within the origin, e.g. "/index.html"
  const unsigned char* data;  // Brotli-compressed bytes
  size_t size;
  size_t raw_size;
};

struct EmbeddedAssetSet {
  const EmbeddedAsset* items = nullptr;
  size_t count = 0;

  const EmbeddedAsset* find(std::string_view path) const;
};

// The web UI compiled into the executable.
EmbeddedAssetSet embedded_asset_set();

// Decompressed bytes, or nullopt when the stored data is damaged.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// Content type for a path by its extension.
const char* content_type_for(std::string_view path);

}  // namespace quorvane_lib
