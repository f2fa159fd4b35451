/*
 * Looks up compiled-in assets by exact path, unpacks them, and picks a content type from the
 * path's ending. find() returns a pointer into the set's own array, and decompress_asset() expands
 * the Brotli data of such an entry.
 */
#include "base/embedded_assets.h"

#include <brotli/decode.h>

namespace quorvane_lib {

const EmbeddedAsset* EmbeddedAssetSet::find(std::string_view path) const {
  for (size_t i = 0; i < count; ++i)
    if (path == items[i].path) return &items[i];
  return nullptr;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  // Goes in as the room in `out` and comes back as the bytes written; a result shorter than
  // raw_size is refused, so no zero padding is returned.
  size_t len = out.size();
  if (BrotliDecoderDecompress(asset.size, asset.data, &len, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      len != asset.raw_size)
    return std::nullopt;
  return out;
}

const char* content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The match is case-sensitive: "/a.mjs" matches ".mjs" but not ".js", and "/A.PNG" gets the
  // generic type.
  for (const auto& e : kTypes)
    if (path.size() >= e.ext.size() && path.substr(path.size() - e.ext.size()) == e.ext) return e.type;
  return "application/octet-stream";
}

}  // namespace quorvane_lib
