#include "platform/fatalbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

std::string g_shown;

void frontend(const char* caption, const char* text) { g_shown = std::string(caption) + "|" + text; }

TEST(FatalBox, WritesToStandardErrorWithoutFrontEnd) {
  testing::internal::CaptureStderr();
  vqplat_fatalbox("VQ System", "it broke");
  vqplat_fatalbox(nullptr, nullptr);
  EXPECT_EQ("VQ System: it broke\n: \n", testing::internal::GetCapturedStderr());
}

TEST(FatalBox, GoesThroughTheFrontEndWhenInstalled) {
  vqplat_setfatalbox(frontend);
  testing::internal::CaptureStderr();
  vqplat_fatalbox("VQ System", "shown");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("VQ System|shown", g_shown);
  vqplat_setfatalbox(nullptr);
}

TEST(FatalBox, ExitAbortsTheProcess) {
  EXPECT_EXIT(vqplat_fatalexit(), testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
