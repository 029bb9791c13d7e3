// The summary: statistics over the passes that showed a value, lock losses,
// faults by device, and the JSON with null where nothing was measured.
#include <gtest/gtest.h>

#include "measurement/summary.h"
#include "merit/figures.h"

namespace {

using measurement::Reading;

// NAN stands for a cell that showed no number. Any non-zero fsync, the placeholder -1 included,
// gives the code rate 3/4; only 0 leaves it empty.
Reading pass(double snr, int fsync, double ber = NAN) {
  Reading r;
  r.snr_db = snr;
  r.ber = ber;
  r.car = 1;
  r.fsync = fsync;
  r.rx_mhz = 1500;
  r.sr_msps = 21.096;
  r.cr = fsync ? "3/4" : "";
  r.agc1 = -35;
  r.agc2 = 9000;
  // Has to come after snr_db, cr and fsync are set, since the margin is worked out from all three.
  r.margin_db = merit::link_margin_db(r.snr_db, r.cr, r.fsync);  // as the snapshot gives it
  return r;
}

// Hands readings to a summary as the run does: each pass with its frame-sync
// change by the run's rule.
struct Passes {
  measurement::Summary& summary;
  // Carries the sync state from one pass to the next, so a run needs a single Passes for all its
  // readings.
  reading::SyncRule rule;
  void pass(const Reading& r) { summary.pass(reading::Pass{r, rule.pass(r.fsync)}); }
};

TEST(Summary, JsonOfAShortRun) {
  measurement::Summary s;
  Passes in{s, {}};
  in.pass(pass(8.5, 1, 1e-3));
  in.pass(pass(9.5, 1, 3e-3));
  in.pass(pass(NAN, 0));  // lost: the SNR cell showed ----
  in.pass(pass(9.0, 1, 2e-3));
  s.event(1.0, "tuner-fail");
  s.event(1.5, "tuner-ok");
  s.event(2.0, "unlock");
  // The lost pass counts among the 4 passes but not in the SNR: (8.5 + 9.5 + 9) / 3 = 9. The
  // margin is the SNR less about 6.906 at rate 3/4, so 8.5 gives 1.594. The tuner stays listed as
  // a fault although tuner-ok followed. The whole string is compared, so key order and number
  // format count too.
  EXPECT_EQ(s.json(true, 62, 10.0),
            "{\"locked\": true, \"lock_ms\": 62, \"seconds\": 10, \"passes\": 4, \"rx_mhz\": 1500, "
            "\"offset_mhz\": null, \"sr_msps\": 21.096, \"cr\": \"3/4\", "
            "\"snr_db\": {\"min\": 8.5, \"mean\": 9, \"max\": 9.5}, \"ber\": {\"mean\": 0.002, \"max\": 0.003}, "
            "\"uncor\": null, \"efs\": null, \"agc1\": {\"min\": -35, \"mean\": -35, \"max\": -35}, "
            "\"agc2\": {\"min\": 9000, \"mean\": 9000, \"max\": 9000}, "
            "\"margin_db\": {\"min\": 1.5938105910653766, \"mean\": 2.0938105910653766, \"max\": 2.5938105910653766}, "
            "\"availability\": {\"locked_ratio\": 1, \"outages\": {\"count\": 1, \"total_s\": 0, \"longest_s\": 0}, "
            "\"errored_seconds\": 1, \"severely_errored_seconds\": 0}, \"lock_losses\": 1, "
            "\"faults\": [\"tuner\", \"unlock\"]}");
}

// Counts and the fault list stay 0 and [] rather than null.
TEST(Summary, NothingMeasuredIsNullAndNoLockIsFalse) {
  measurement::Summary s;
  EXPECT_EQ(s.json(false, std::nullopt, 0),
            "{\"locked\": false, \"lock_ms\": null, \"seconds\": 0, \"passes\": 0, \"rx_mhz\": null, "
            "\"offset_mhz\": null, \"sr_msps\": null, \"cr\": null, \"snr_db\": null, \"ber\": null, "
            "\"uncor\": null, \"efs\": null, \"agc1\": null, \"agc2\": null, \"margin_db\": null, \"availability\": null, \"lock_losses\": 0, \"faults\": []}");
}

TEST(Summary, LossesCountEachFallFromLockAndBlocksAreTotalled) {
  measurement::Summary s;
  Passes in{s, {}};
  // The falls are 1 to 0 and 1 to -1; the second 0 in a row adds none. Four passes have fsync 1,
  // each with 2 blocks, hence the total of 8.
  for (int fsync : {0, 1, 1, 0, 0, 1, -1, 1}) {
    Reading r = pass(9, fsync);
    r.uncor = fsync == 1 ? 2 : NAN;
    in.pass(r);
  }
  EXPECT_EQ(s.lock_losses(), 2) << "locking late is no loss; a placeholder after lock is";
  EXPECT_NE(s.json(true, 1, 1).find("\"uncor\": {\"total\": 8, \"max\": 2}"), std::string::npos);
}

TEST(Status, CautionLinesMakeAFailureUntilErased) {
  measurement::StatusTracker t;
  const Reading locked = pass(9, 1), carrier = pass(9, 0);
  Reading none = pass(NAN, 0);
  none.car = 0;
  EXPECT_EQ(t.state(locked), measurement::RxState::Locked);
  EXPECT_EQ(t.state(carrier), measurement::RxState::CarrierOnly);
  EXPECT_EQ(t.state(none), measurement::RxState::NoCarrier);
  t.event("bus-fail");
  t.event("demod-fail");
  // Clears the bus caution alone; demod is still open, so even a locked reading gives Failure.
  t.event("bus-ok");
  EXPECT_EQ(t.state(locked), measurement::RxState::Failure);
  t.event("demod-ok");
  EXPECT_EQ(t.state(locked), measurement::RxState::Locked);
  Reading placeholder = locked;
  // fsync is still 1 and no caution is open, so the carrier placeholder alone makes the Failure.
  placeholder.car = -1;
  EXPECT_EQ(t.state(placeholder), measurement::RxState::Failure) << "the board showed a placeholder";
}

}  // namespace
