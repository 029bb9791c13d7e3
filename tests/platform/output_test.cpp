// A run's outputs (trace, VCD, shots): a failure at the very end, the close
// after a good flush (a quota, a network file system), is a failed output.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/output.h"
#include "support/temp_dir.h"

namespace {

TEST(Outputs, ACloseThatFailsAfterAGoodFlushIsAFailedOutput) {
  const TempDir dir;
  const std::string path = dir.file("trace.txt");
  std::vector<std::FILE*> files;
  std::string error;
  ASSERT_TRUE(platform::create_outputs({path}, &files, &error)) << error;
  ASSERT_TRUE(platform::output_written(files[0], std::fputs("0 S d0+ P\n", files[0])));
  ASSERT_FALSE(platform::output_failed());
  platform::FileFaults f;
  f.close = EDQUOT;
  platform::inject_file_faults(f);
  testing::internal::CaptureStderr();
  platform::close_output(files[0]);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dmt31k: cannot write " + path + ": Disk quota exceeded\n");
  EXPECT_TRUE(platform::output_failed());
  EXPECT_EQ(platform::exit_status(0), 3);
  platform::inject_file_faults({});
}

}  // namespace
