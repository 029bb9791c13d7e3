// The log's rows: full precision and empty cells through a write and a read,
// what the reader refuses, the once-a-second flush on the clock, and a write
// error that stops the log with one line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "measurement/log.h"
#include "platform/runtime/clock.h"
#include "support/file_size_limit.h"
#include "support/run_binary.h"

namespace {

using measurement::LogRow;
using measurement::Reading;

Reading odd_values() {
  Reading r;
  r.t_s = 12.3456789;  // written with 6 decimals
  r.rx_mhz = 1500.25;
  r.offset_mhz = 0.1 + 0.2;
  r.sr_msps = 21.096;
  r.cr = "3/4";
  r.snr_db = 9.004989733244443;
  r.ber = 2.513885498046875e-3;
  r.car = 1;
  r.prf = 0;
  r.fsync = 1;
  r.agc1 = -37;
  r.agc2 = 65535;
  r.ip0 = 0;
  r.margin_db = 9.004989733244443 - (5.5 + 10 * std::log10(2 * 0.75 * 188 / 204.0));
  return r;
}

TEST(LogRow, NumbersComeBackBitForBitAndEmptyCellsStayEmpty) {
  std::string text;
  measurement::format_row(odd_values(), "", text);
  EXPECT_EQ(text, "12.345679,,1500.25,0.30000000000000004,21.096,3/4,9.004989733244443,0.002513885498046875,,,1,0,1,"
                  "-37,65535,0,,2.0988003243098197\n");
  LogRow back;
  std::string why;
  ASSERT_TRUE(measurement::parse_row(std::string_view(text).substr(0, text.size() - 1), &back, &why)) << why;
  const Reading& r = back.reading;
  EXPECT_EQ(r.offset_mhz, 0.1 + 0.2);
  EXPECT_EQ(r.snr_db, 9.004989733244443);
  EXPECT_EQ(r.ber, 2.513885498046875e-3);
  EXPECT_TRUE(std::isnan(r.uncor) && std::isnan(r.efs));
  EXPECT_EQ(r.cr, "3/4");
  EXPECT_EQ(r.prf, 0);
  EXPECT_EQ(back.event, "");
  EXPECT_EQ(back.reading.margin_db, 9.004989733244443 - (5.5 + 10 * std::log10(2 * 0.75 * 188 / 204.0)));

  // A log from before the margin column reads as it did.
  const std::string old = text.substr(0, text.rfind(','));
  ASSERT_TRUE(measurement::parse_row(old, &back, &why)) << why;
  EXPECT_EQ(back.reading.snr_db, 9.004989733244443);
  EXPECT_TRUE(std::isnan(back.reading.margin_db));

  Reading blank;
  blank.t_s = 1;
  text.clear();
  measurement::format_row(blank, "2026-12-24T15:00:00.000Z", text);
  EXPECT_EQ(text, "1.000000,2026-12-24T15:00:00.000Z,,,,,,,,,,,,,,,,\n") << "no lock: no margin";
}

TEST(LogRow, EventRowsFillTimeAndEventOnlyAndQuoteWhatNeedsIt) {
  std::string text;
  measurement::format_event(2.5, "", "tune 1500.000", text);
  measurement::format_event(3, "", "load a,\"b\".cnf", text);
  EXPECT_EQ(text, "2.500000,,,,,,,,,,,,,,,,tune 1500.000,\n3.000000,,,,,,,,,,,,,,,,\"load a,\"\"b\"\".cnf\",\n");
  LogRow back;
  std::string why;
  const auto second = std::string_view(text).substr(text.find('\n') + 1);
  ASSERT_TRUE(measurement::parse_row(second.substr(0, second.size() - 1), &back, &why)) << why;
  EXPECT_EQ(back.event, "load a,\"b\".cnf");
  EXPECT_TRUE(std::isnan(back.reading.snr_db));
  // And as an older log wrote it, without the margin cell.
  ASSERT_TRUE(measurement::parse_row(second.substr(0, second.size() - 2), &back, &why)) << why;
  EXPECT_EQ(back.event, "load a,\"b\".cnf");
}

// The header is made from the reading table: the columns scripts and
// stored logs rely on, exactly.
TEST(LogRow, TheHeaderIsTheColumnsLogsHaveAlwaysHad) {
  EXPECT_EQ(measurement::kLogHeader,
            "t_s,utc,rx_mhz,offset_mhz,sr_msps,cr,snr_db,ber,uncor,efs,car,prf,fsync,agc1,agc2,ip0,event,margin_db");
}

TEST(LogRow, LinesThatAreNotRowsAreRefused) {
  const char* const bad[] = {
      "",
      "1.0,,1500",                                      // too few fields
      "1.0,,,,,,,,,,,,,,,,,,extra",                     // too many
      "1.0,,,,,,,,,,,,,,,,,x",                          // a margin that is no number
      "1.0,,,,,,,,,,,,,,,,\"quit\"x,",                   // text after a quoted event
      "1.0,,abc,,,,,,,,,,,,,,",                         // not a number
      "1.0,,nan,,,,,,,,,,,,,,",                         // numbers are finite
      "1.0,,inf,,,,,,,,,,,,,,",
      "1.0,,+5,,,,,,,,,,,,,,",
      "1.0,,,,,,,,,,2,,,,,,",                           // a flag is 0 or 1
      "1.0,,,,,,,,,,,,,,,1e300,",                       // so is the input port bit
      ",,,,,,,,,,,,,,,,quit",                           // every row has its time
      "1.0,,,,,12345,,,,,,,,,,,",                       // not a code rate
      "1.0,,,,,,,,,,,,,,,,\"never ends",
      "t_s,utc,rx_mhz,offset_mhz,sr_msps,cr,snr_db,ber,uncor,efs,car,prf,fsync,agc1,agc2,ip0,event",
  };
  for (const char* line : bad) {
    LogRow row;
    std::string why;
    EXPECT_FALSE(measurement::parse_row(line, &row, &why)) << line;
    EXPECT_FALSE(why.empty()) << line;
  }
}

struct Writer : ::testing::Test {
  // Must stay declared before path, whose initializer asks it for the file name.
  TempDir dir;
  std::string path = dir.file("log.csv");
  void SetUp() override { platform::reset_clock(platform::ClockKind::Virtual); }
  // Counts the newlines that have reached the file, the header's included. Rows still held in the
  // writer's buffer do not show, which is how the tests see a flush.
  long lines() const {
    const std::string s = slurp(path);
    return static_cast<long>(std::count(s.begin(), s.end(), '\n'));
  }
};

TEST_F(Writer, RowsReachTheFileWithinASecondOfClockTimeAndAllAtTheEnd) {
  measurement::LogWriter log;
  std::string error;
  ASSERT_TRUE(log.open(path, false, &error)) << error;
  EXPECT_EQ(slurp(path), std::string(measurement::kLogHeader) + "\n") << "the header at once";
  Reading r = odd_values();
  log.row(r, 1'000'000);  // the first flush is due one second after the open
  EXPECT_EQ(lines(), 2);
  log.row(r, 1'400'000);
  // One microsecond short of a second after the flush at 1'000'000, so this event and the row
  // before it stay buffered. The row at 2'000'000 then takes all three out: two lines become five.
  log.event(1.9, "hard-reset", 1'999'999);
  EXPECT_EQ(lines(), 2) << "held in the buffer";
  log.row(r, 2'000'000);
  EXPECT_EQ(lines(), 5) << "a second after the last flush";
  log.row(r, 2'100'000);
  // The last row came 0.1 s after a flush, so it is close that writes it.
  EXPECT_TRUE(log.close());
  EXPECT_EQ(lines(), 6);
}

TEST_F(Writer, AWriteErrorStopsTheLogWithOneLine) {
  const FileSizeLimit full(20000);
  measurement::LogWriter log;
  std::string error;
  ASSERT_TRUE(log.open(path, false, &error)) << error;
  ::testing::internal::CaptureStderr();
  uint64_t t = 0;
  // One of these rows takes 110 bytes, so the 20000-byte limit is reached after about 180 of them
  // and the bound of 1000 just keeps a writer that misses the error from looping forever. Steps of
  // half a second make a flush due at every second row.
  for (int i = 0; i < 1000 && !log.failed(); ++i) log.row(odd_values(), t += 500'000);
  for (int i = 0; i < 10; ++i) log.row(odd_values(), t += 500'000);  // after the failure: nothing, no second line
  // close reports the earlier failure too, so a caller that checks just its result still learns
  // that the log is incomplete.
  EXPECT_FALSE(log.close());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.failed());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("log.csv: write error"), std::string::npos) << err;
  EXPECT_LE(slurp(path).size(), 20000u);
}

TEST_F(Writer, TheRealClockFillsTheUtcColumn) {
  measurement::LogWriter log;
  std::string error;
  ASSERT_TRUE(log.open(path, true, &error)) << error;
  using std::chrono::milliseconds, std::chrono::system_clock;
  // Cut to whole milliseconds like the stamp. With finer bounds, a stamp from the same millisecond
  // as before could seem to precede it.
  auto now_ms = [] { return std::chrono::duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
  const long long before = now_ms();
  // The time argument is 0 and the fixture's clock is virtual, yet the stamp must show the
  // present: the UTC column does not come from either of them.
  log.row(odd_values(), 0);
  log.event(1, "quit", 0);
  const long long after = now_ms();
  ASSERT_TRUE(log.close());
  const std::string text = slurp(path);
  const std::regex utc("[0-9]{4}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z");
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  int rows = 0;
  while (std::getline(in, line)) {
    // The stamp lies between the first two commas in both kinds of row, as the free text of an
    // event stands in the last field.
    const auto a = line.find(','), b = line.find(',', a + 1);
    const std::string stamp = line.substr(a + 1, b - a - 1);
    EXPECT_TRUE(std::regex_match(stamp, utc)) << line;
    // The stamp is the wall clock's time of the row to the millisecond, read back as UTC.
    std::tm tm{};
    const char* rest = strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    ASSERT_NE(rest, nullptr) << stamp;
    // strptime stops at the decimal point, so rest + 1 is the first digit of the milliseconds and
    // atoi ends at the Z: .250Z adds 250. timegm reads the fields as UTC, where mktime would shift
    // them by the machine's time zone.
    const long long at = timegm(&tm) * 1000LL + std::atoi(rest + 1);
    EXPECT_GE(at, before) << stamp;
    EXPECT_LE(at, after) << stamp;
    ++rows;
  }
  // Without this count, a log holding nothing but its header would pass, since the loop would
  // check no stamp.
  EXPECT_EQ(rows, 2);
}

TEST_F(Writer, AFileThatCannotBeCreatedIsNamed) {
  measurement::LogWriter log;
  std::string error;
  EXPECT_FALSE(log.open(dir.file("no/such/folder.csv"), false, &error));
  EXPECT_NE(error.find("no/such/folder.csv: cannot write"), std::string::npos) << error;
  EXPECT_FALSE(log.is_open());
}

}  // namespace
