// The debugger page's files, embedded into the tool at build time from
// tools/web/ (serve_embed.cmake writes their definition).
#ifndef JWTLENS_TOOLS_SERVE_WEB_H
#define JWTLENS_TOOLS_SERVE_WEB_H

#include <span>
#include <string_view>

struct ServeFile {
  std::string_view path;  // as requested, "/" for the page itself
  std::string_view type;  // Content-Type
  std::string_view body;
};

std::span<const ServeFile> serve_files();

#endif
