// The page's files (web/page/), built into the binary by web/embed.cmake.
#pragma once
#include <string_view>

namespace web {

std::string_view asset_index_html();
std::string_view asset_panel_js();
std::string_view asset_panel_css();

}  // namespace web
