#include "files/map_file.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "files/listing.h"
#include "globals/lifetime.h"
#include "globals/settings.h"
#include "platform/files/files.h"
#include "tuner/sp5055.h"
#include "tuner/sp5659.h"

namespace {

// A keyword line after its '#' is read into this many characters, the
// terminator included (so 63 characters, the line feed among them when it
// fits); the rest of a longer line is scanned as ordinary text.
constexpr int keyword_buffer = 64;
constexpr int name_chars = static_cast<int>(sizeof(ch_data_str{}.ch_name)) - 1;

constexpr int end_of_pass = 0xFF;  // a 0xFF byte ends a pass like the end of the file

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool ends_line(char c) { return c == '\n' || c == '\0'; }
bool spoils_row(char c) { return c == '#' || static_cast<unsigned char>(c) == end_of_pass; }

struct KeywordLine {
  std::string keyword;
  std::string value;  // after the blanks that follow the keyword, without the line feed
};

KeywordLine split_keyword_line(const char* line) {
  std::size_t k = 0;
  while (!ends_line(line[k]) && !is_blank(line[k])) ++k;
  std::size_t v = k;
  while (is_blank(line[v])) ++v;
  std::size_t end = v;
  while (!ends_line(line[end])) ++end;
  return {std::string(line, k), std::string(line + v, end - v)};
}

// One pass over the file: every keyword line goes to on_line until it
// returns false. 0, or 1 when the file cannot be opened.
template <typename F>
int scan(const char* file_name, F&& on_line) {
  FILE* fp = nullptr;
  if (open_rd_f(file_name, &fp)) return 1;
  auto get = [fp] { return platform::next_text_char(fp); };
  bool going = true;
  for (int c = get(); going && c != EOF && c != end_of_pass; c = get()) {
    if (c == '%') {
      while (c != EOF && c != end_of_pass && c != '\n') c = get();
      if (c != '\n') break;
    } else if (c == '#') {
      std::array<char, keyword_buffer> line{};
      int len = 0;
      while (len < keyword_buffer - 1) {
        const int ch = get();
        if (ch == EOF) break;
        line[len++] = static_cast<char>(ch);
        if (ch == '\n') break;
      }
      going = on_line(line.data());
    }
    // anything else, blanks and line feeds included, is passed over
  }
  close_rd_f(fp);
  return 0;
}

// The decimal number at the start of text: optional sign, digits, optional
// fraction. 0 when there is none.
double decimal_prefix(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  return std::strtod(std::string(text, p).c_str(), nullptr);
}

}  // namespace

int get_ch_data(const char* str, ch_data_str* ch_data) {
  std::array<std::string, 5> fields;
  const char* p = str;
  for (auto& field : fields) {
    while (is_blank(*p)) ++p;
    for (; !is_blank(*p); ++p) {
      if (ends_line(*p) || spoils_row(*p)) return -1;
      field += *p;
    }
  }
  while (is_blank(*p)) ++p;
  std::string port;
  for (; !ends_line(*p); ++p) {
    if (spoils_row(*p)) return -1;
    port += *p;
  }

  const double mhz = decimal_prefix(fields[1].c_str());
  const double rx_f = mhz * 1000000.0;
  if (mhz == 0.0 || !std::isfinite(rx_f)) return -1;

  ch_data_str row{};
  // Longer names are cut to what the row holds.
  std::strncpy(row.ch_name, fields[0].c_str(), name_chars);
  row.ch_name[name_chars] = '\0';
  row.rx_f = rx_f;
  row.charge_pump = files_detail::to_int(fields[2].c_str());
  row.psc_div = files_detail::to_int(fields[3].c_str());
  row.ref_div = files_detail::to_int(fields[4].c_str());
  row.port_bits = files_detail::to_int(port.c_str());
  *ch_data = row;
  return 0;
}

int find_pll_type(const char* file_name, int* ic_name) {
  int found = -1;
  const int r = scan(file_name, [&](const char* line) {
    const KeywordLine kl = split_keyword_line(line);
    if (kl.keyword != "PLL_IC") return true;
    if (kl.value == "SP5055") found = 0;
    else if (kl.value == "SP5659") found = 1;
    return false;  // only the first PLL_IC line counts
  });
  if (r != 0 || found < 0) return 1;
  *ic_name = found;
  return 0;
}

int find_max_ch(const char* file_name) {
  int max_ch = 0;
  scan(file_name, [&](const char* line) {
    const KeywordLine kl = split_keyword_line(line);
    if (kl.keyword == "MAX_CH") max_ch = files_detail::to_int(kl.value.c_str());
    return true;
  });
  return max_ch;
}

int get_ch_data(const char* file_name, ch_data_str* ch_str_arry, int max_ch) {
  int rows = 0;
  bool invalid = false;
  const int r = scan(file_name, [&](const char* line) {
    const KeywordLine kl = split_keyword_line(line);
    if (kl.keyword != "CH") return true;
    ch_data_str row{};
    if (get_ch_data(kl.value.c_str(), &row) != 0) {
      invalid = true;
      return false;
    }
    ++rows;
    if (rows <= max_ch) {
      ch_str_arry[rows] = row;
      if (rows == 1) ch_str_arry[0] = row;
    }
    return true;
  });
  if (r != 0) return 1;
  return invalid ? -1 : 0;
}

int rd_mapf(const char* file_name) {
  int type = 0;
  if (find_pll_type(file_name, &type) == 0) pll_type = type;

  const int n = find_max_ch(file_name);
  // A negative count means nothing; one beyond what a table can number is
  // refused before any storage is asked for.
  if (n <= 0 || n > channel::max_table_ch) return -1;

  std::unique_ptr<ch_data_str[]> rows(new (std::nothrow) ch_data_str[static_cast<std::size_t>(n) + 1]());
  if (!rows) return -1;
  if (const int r = get_ch_data(file_name, rows.get(), n); r != 0) return r;
  // Every channel must come from the file: a row the file does not give
  // would tune to nothing. A parsed row never has frequency 0.
  for (int row = 1; row <= n; ++row)
    if (rows[row].rx_f == 0.0) return -1;

  pll5055.chg_max_ch(n);
  pll5659.chg_max_ch(n);
  for (int row = 1; row <= n; ++row) {
    pll5055.set_ch_data(row, rows[row]);
    pll5659.set_ch_data(row, rows[row]);
  }
  return 0;
}

int get_map_list(char* f_name_arry) {
  return files_detail::list_base_names("*.map", f_name_arry, map_slot_size, map_list_max);
}

int is_map_exist(const char* file_name) { return files_detail::name_exists("*.map", file_name); }
