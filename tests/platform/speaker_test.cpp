#include "platform/screen/speaker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runtime/clock.h"
#include "platform/files/trace.h"

namespace {

std::vector<std::string>& lines() {
  static std::vector<std::string> l;
  return l;
}

void record(uint64_t t_us, const std::string& text) { lines().push_back(std::to_string(t_us) + " " + text); }

class Speaker : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reset_clock(platform::ClockKind::Virtual);
    lines().clear();
    platform::set_trace_listener(record);
  }
  void TearDown() override { platform::set_trace_listener(nullptr); }
};

TEST_F(Speaker, EveryToneAndSilenceIsTracedWithItsTime) {
  platform::tone(880);
  platform::wait_ms(100);
  platform::silence();
  platform::tone(880);
  EXPECT_EQ(lines(), (std::vector<std::string>{"0 BEEP 880", "100000 BEEP 0", "100000 BEEP 880"}));
  EXPECT_EQ(platform::speaker_hz(), 880);
  platform::silence();
  EXPECT_EQ(platform::speaker_hz(), 0);
}

TEST_F(Speaker, WithAudioOnButNoDeviceItStaysSilentAndSaysSoOnce) {
  // The disk driver needs a file to write to; pointing it nowhere makes the
  // device fail to open, as on a server without sound.
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/audio.raw", 1);
  platform::enable_speaker_audio(true);
  testing::internal::CaptureStderr();
  platform::tone(880);
  platform::silence();
  platform::tone(880);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "dmt31k: no audio device; the beeper stays silent\n");
  EXPECT_EQ(lines().size(), 3u);
}

TEST_F(Speaker, WithoutASoundCardOnlyTheToolsOwnLineReachesStderr) {
  // The real sound library on a machine without a card prints a page of
  // complaints of its own when it is asked for a device.
  if (::access("/dev/snd", F_OK) == 0) GTEST_SKIP() << "this machine has a sound card";
  ::setenv("SDL_AUDIODRIVER", "alsa", 1);
  platform::enable_speaker_audio(true);
  testing::internal::CaptureStderr();
  platform::tone(880);
  platform::silence();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dmt31k: no audio device; the beeper stays silent\n");
}

TEST_F(Speaker, PlaysOnAnAudioDeviceWhenOneIsThere) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  platform::enable_speaker_audio(true);
  testing::internal::CaptureStderr();
  platform::tone(880);
  platform::silence();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lines(), (std::vector<std::string>{"0 BEEP 880", "0 BEEP 0"}));
}

}  // namespace
