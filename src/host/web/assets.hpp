#pragma once
// The browser page's files, compiled into the program at build time from
// src/host/web/page, the program's own tables and its icon (tools/web_assets).

#include <array>
#include <string_view>

namespace host::web {

struct Asset {
  std::string_view path;  // as requested: "/", "/page.js", ...
  std::string_view content_type;
  std::string_view body;
};

extern const std::array<Asset, 5> assets;

// The file served at `path`, or null.
inline const Asset* find_asset(std::string_view path) {
  for (const Asset& a : assets) {
    if (a.path == path)
      return &a;
  }
  return nullptr;
}

}  // namespace host::web
