/*
 * Checks that a fatal message goes to standard error as "caption: text" or, once one is installed,
 * to a front end instead, and that fatalexit() ends the process by SIGABRT.
 */
#include "platform/fatalbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

std::string g_shown;

void frontend(const char* caption, const char* text) { g_shown = std::string(caption) + "|" + text; }

TEST(FatalBox, WritesToStandardErrorWithoutFrontEnd) {
  testing::internal::CaptureStderr();
  vqplat::fatalbox("VQ System", "it broke");
  // Null caption and text count as empty, which leaves only the separator.
  vqplat::fatalbox(nullptr, nullptr);
  EXPECT_EQ("VQ System: it broke\n: \n", testing::internal::GetCapturedStderr());
}

TEST(FatalBox, GoesThroughTheFrontEndWhenInstalled) {
  vqplat::setfatalbox(frontend);
  testing::internal::CaptureStderr();
  vqplat::fatalbox("VQ System", "shown");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("VQ System|shown", g_shown);
  vqplat::setfatalbox(nullptr);
}

TEST(FatalBox, ExitAbortsTheProcess) { EXPECT_EXIT(vqplat::fatalexit(), testing::KilledBySignal(SIGABRT), ""); }

}  // namespace
