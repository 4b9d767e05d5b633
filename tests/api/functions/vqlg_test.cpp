#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "api/functions/vqlg.h"
#include "api/runtime/messagelog.h"
#include "platform/file.h"
#include "tests/support/vqtest.h"

namespace fs = std::filesystem;

namespace {

const std::string timeline = R"(\d\d-[A-Z][a-z][a-z]-\d\d \d\d:\d\d:\d\d\r\n)";

// Points TEMP at a directory of the test's root, where the writer's second
// candidate (TEMP\vqpc.log) then lies.
std::string usetemp(const std::string& dir = "temp") {
  std::string d = vqtest::rootpath(dir);
  vqtest::makedirs(d);
  setenv("TEMP", d.c_str(), 1);
  return d;
}

std::vector<std::string> records(const std::string& log) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find("\r\n\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(log.substr(pos));
      break;
    }
    out.push_back(log.substr(pos, end + 4 - pos));
    pos = end + 4;
  }
  return out;
}

void setmtime(const std::string& path, int secondsago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsago));
}

}  // namespace

TEST(MessageLog, RecordFormsFollowTheirWriter) {
  std::string log = usetemp() + "/vqpc.log";
  std::string prog = vqlog::programname();
  ASSERT_EQ(prog, "test_api_functions");
  struct Case {
    int (*write)();
    std::string body;  // the record after its time line
  } cases[] = {
      {[] { return vqlg_putlog("plain text"); }, "plain text\r\n\r\n"},
      {[] { return vqlg_putoutput(" \t\r\n leading cut", 7); }, "leading cut\r\n\r\n"},
      {[] { return vqlg_formputlog("Initial connection", "VQ-API"); }, prog + ">VQ-API> Initial connection\r\n\r\n"},
      {[] { return vqlg_formputlog(" no source", nullptr); }, prog + "> no source\r\n\r\n"},
      {[] { return vqlg_putlog(" \r\n\t "); }, "\r\n\r\n"},
      {[] { return vqlg_formputlog("\n", "CheckLog"); }, prog + ">CheckLog> \r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string before = vqtest::readfile(log);
    ASSERT_EQ(c.write(), 0);
    std::string added = vqtest::readfile(log).substr(before.size());
    EXPECT_TRUE(std::regex_match(
        added, std::regex(timeline + std::regex_replace(c.body, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"))))
        << added;
  }
}

TEST(MessageLog, EmptyOrNullTextWritesNothing) {
  std::string log = usetemp() + "/vqpc.log";
  EXPECT_EQ(vqlg_putlog(""), 0);
  EXPECT_EQ(vqlg_putlog(nullptr), 0);
  EXPECT_EQ(vqlg_formputlog("", "VQ-API"), 0);
  EXPECT_EQ(vqlg_formputlog(nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(log));
}

TEST(MessageLog, LongRecordIsCutButKeepsItsTerminators) {
  std::string log = usetemp() + "/vqpc.log";
  std::string text(3000, 'x');
  ASSERT_EQ(vqlg_formputlog(text.c_str(), "VQ-API"), 0);
  ASSERT_EQ(vqlg_putlog("next"), 0);
  std::vector<std::string> recs = records(vqtest::readfile(log));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].size(), size_t(vqlog::maxrecord));
  EXPECT_EQ(recs[0].substr(recs[0].size() - 5), "x\r\n\r\n");
  EXPECT_TRUE(std::regex_match(recs[1], std::regex(timeline + "next\r\n\r\n")));
}

// Records of processes appending at once follow each other whole, and none
// is lost.
TEST(MessageLog, ConcurrentProcessesLoseAndInterleaveNoRecord) {
  std::string log = usetemp() + "/vqpc.log";
  constexpr int procs = 8, each = 300;
  std::vector<pid_t> pids;
  for (int p = 0; p < procs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      for (int i = 0; i < each; ++i) {
        std::string text = "proc " + std::to_string(p) + " record " + std::to_string(i) + " " +
                           std::string(200 + (i * 37) % 600, char('a' + p));
        bad += vqlg_formputlog(text.c_str(), "VQ-API") != 0;
      }
      _exit(bad ? 1 : 0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::vector<std::string> recs = records(vqtest::readfile(log));
  ASSERT_EQ(recs.size(), size_t(procs * each));
  std::vector<int> next(procs, 0);
  std::regex form(timeline + "test_api_functions>VQ-API> proc (\\d) record (\\d+) ([a-h]+)\r\n\r\n");
  for (const std::string& r : recs) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r, m, form)) << r.substr(0, 120);
    int p = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(i, next[p]++);  // each process's records in its own order
    EXPECT_EQ(m[3].str(), std::string(200 + (i * 37) % 600, char('a' + p)));
  }
}

// TEMP that cannot take the file: the Windows directory is next; with none
// writable the record is lost (-1), and the next record chooses again. The
// process is told once, on standard error, that its log lines are lost.
TEST(MessageLog, UnwritableTempFallsBackToTheWindowsDirectory) {
  std::string temp = vqtest::rootpath("missing");
  setenv("TEMP", temp.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vqlg_putlog("lost"), -1);
  EXPECT_EQ(vqlg_putlog("lost again"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test_api_functions: cannot write the message log " + temp +
                "/vqpc.log (No such file or directory): its log lines are lost until it can\n");
  vqtest::makedirs(vqtest::rootpath("windows"));
  EXPECT_EQ(vqlg_putlog("kept"), 0);
  EXPECT_NE(vqtest::readfile(vqtest::rootpath("windows/vqpc.log")).find("kept"), std::string::npos);
  // The choice is kept for the process even when TEMP becomes writable.
  vqtest::makedirs(temp);
  EXPECT_EQ(vqlg_putlog("again"), 0);
  EXPECT_FALSE(fs::exists(temp + "/vqpc.log"));
  EXPECT_NE(vqtest::readfile(vqtest::rootpath("windows/vqpc.log")).find("again"), std::string::npos);
}

// Without TEMP the second candidate is \vqpc.log at the root of the current
// drive; the Windows directory comes after it.
TEST(MessageLog, WithoutTempTheDriveRootComesFirst) {
  unsetenv("TEMP");
  vqtest::makedirs(vqtest::rootpath("windows"));
  vqtest::makedirs(vqtest::rootpath("drive_c"));
  EXPECT_EQ(vqlg_putlog("kept"), 0);
  EXPECT_NE(vqtest::readfile(vqtest::rootpath("drive_c/vqpc.log")).find("kept"), std::string::npos);
  EXPECT_FALSE(fs::exists(vqtest::rootpath("windows/vqpc.log")));
}

// CheckLog with a file name: the log is renamed to base0000.log and the
// rotation record starts the new log. The name is taken when CheckLog
// initialises (mode -1); the load step has initialised it without one.
TEST(CheckLog, RotatesBySizeOrAlwaysInModeOne) {
  std::string dir = usetemp();
  std::string log = dir + "/vqpc.log";
  EXPECT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);  // no log yet
  ASSERT_TRUE(vqtest::writefile(log, std::string(262144, 'a')));
  EXPECT_EQ(vqlg_checklogfile(0, log.c_str()), 0);  // at most MAXLOGSIZE: kept
  EXPECT_FALSE(fs::exists(dir + "/vqpc0000.log"));
  ASSERT_TRUE(vqtest::writefile(log, std::string(262145, 'a')));
  EXPECT_EQ(vqlg_checklogfile(0, log.c_str()), 0);
  EXPECT_EQ(fs::file_size(dir + "/vqpc0000.log"), 262145u);
  std::regex shifted(timeline + "test_api_functions>CheckLog> Shifted " + log + " to " + dir + "/vqpc0000.log\r\n\r\n");
  EXPECT_TRUE(std::regex_match(vqtest::readfile(log), shifted)) << vqtest::readfile(log);
  EXPECT_EQ(vqlg_checklogfile(1, log.c_str()), 0);  // small, but mode 1
  EXPECT_TRUE(fs::exists(dir + "/vqpc0001.log"));
  EXPECT_NE(vqtest::readfile(log).find("to " + dir + "/vqpc0001.log"), std::string::npos);
}

TEST(CheckLog, RingContinuesAfterTheNewestGeneration) {
  std::string dir = usetemp();
  std::string log = dir + "/vqpc.log";
  // 0000 newer than 0001: the ring continues at 0001. Equal times are not
  // older, so 0002 and 0003 (same time) extend a run from 0002.
  struct Case {
    std::vector<int> ages;  // seconds ago per generation 0000, 0001 ...
    int next;
  } cases[] = {
      {{}, 0}, {{10}, 1}, {{30, 20, 10}, 3}, {{10, 30}, 1}, {{30, 20, 20, 40}, 3},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 6; ++i) fs::remove(dir + "/vqpc000" + std::to_string(i) + ".log");
    for (size_t i = 0; i < c.ages.size(); ++i) {
      std::string g = dir + "/vqpc000" + std::to_string(i) + ".log";
      ASSERT_TRUE(vqtest::writefile(g, "old"));
      setmtime(g, c.ages[i]);
    }
    ASSERT_TRUE(vqtest::writefile(log, "current"));
    ASSERT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);
    ASSERT_EQ(vqlg_checklogfile(1, log.c_str()), 0);
    EXPECT_EQ(vqtest::readfile(dir + "/vqpc000" + std::to_string(c.next) + ".log"), "current")
        << "ages " << c.ages.size();
  }
}

// The base of a named file is cut at a dot of its last component only.
TEST(CheckLog, DottedDirectoryKeepsItsName) {
  std::string dir = usetemp("my.logs");
  std::string log = dir + "/applog";
  ASSERT_TRUE(vqtest::writefile(log, "x"));
  ASSERT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);
  ASSERT_EQ(vqlg_checklogfile(1, log.c_str()), 0);
  EXPECT_TRUE(fs::exists(dir + "/applog0000.log"));
  std::string named = dir + "/app.txt";
  ASSERT_TRUE(vqtest::writefile(named, "y"));
  ASSERT_EQ(vqlg_checklogfile(-1, named.c_str()), 0);
  ASSERT_EQ(vqlg_checklogfile(1, named.c_str()), 0);
  EXPECT_EQ(vqtest::readfile(dir + "/app0000.log"), "y");
}

// A failed rename keeps the log and the generation index, records the
// failure in the log and returns the error number.
TEST(CheckLog, FailedRenameIsRecordedAndReturned) {
  std::string dir = usetemp();
  std::string log = dir + "/vqpc.log";
  ASSERT_TRUE(vqtest::writefile(dir + "/vqpc0000.log/blocker", "x"));  // a directory in the way
  ASSERT_TRUE(vqtest::writefile(log, "current"));
  ASSERT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);
  int err = vqlg_checklogfile(1, log.c_str());
  EXPECT_GT(err, 0);
  std::string text = vqtest::readfile(log);
  EXPECT_EQ(text.substr(0, 7), "current");
  std::regex failed(timeline + "test_api_functions>CheckLog> \\[" + std::to_string(err) + "\\] " + std::strerror(err) +
                    "\r\n   Shifting " + log + " to " + dir + "/vqpc0000.log\r\n\r\n");
  EXPECT_TRUE(std::regex_match(text.substr(7), failed)) << text;
  fs::remove_all(dir + "/vqpc0000.log");
  EXPECT_EQ(vqlg_checklogfile(1, log.c_str()), 0);  // same index tried again
  EXPECT_TRUE(fs::exists(dir + "/vqpc0000.log"));
}

TEST(CheckLog, WithoutANameExaminesTempDat) {
  std::string dir = usetemp();
  ASSERT_TRUE(vqtest::writefile(dir + "/dat/vqpc.log", "x"));
  ASSERT_EQ(vqlg_checklogfile(-1, nullptr), 0);
  ASSERT_EQ(vqlg_checklogfile(1, nullptr), 0);
  EXPECT_EQ(vqtest::readfile(dir + "/dat/vqpc0000.log"), "x");
  // The rotation record goes where the writer writes: TEMP\vqpc.log.
  EXPECT_NE(vqtest::readfile(dir + "/vqpc.log").find("Shifted"), std::string::npos);
}

TEST(CheckLog, NtInitialisationNeverRotates) {
  std::string dir = usetemp();
  std::string log = dir + "/vqpc.log";
  setenv("OS", "Windows_NT", 1);
  ASSERT_TRUE(vqtest::writefile(log, std::string(300000, 'a')));
  EXPECT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);
  EXPECT_FALSE(fs::exists(dir + "/vqpc0000.log"));
  EXPECT_EQ(vqlg_checklogfile(0, log.c_str()), 0);  // later checks do
  EXPECT_TRUE(fs::exists(dir + "/vqpc0000.log"));
}

// A write that fails loses the record (-1) but keeps the file chosen.
TEST(MessageLog, FailedWriteLosesOnlyThatRecord) {
  std::string log = usetemp() + "/vqpc.log";
  vqplat::filefaults faults;
  faults.match = "vqpc.log";
  faults.write = {0, true, ENOSPC};
  vqplat::setfilefaults(faults);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vqlg_putlog("lost"), -1);
  EXPECT_EQ(vqlg_putlog("lost again"), -1);
  vqplat::clearfilefaults();
  EXPECT_EQ(vqlg_putlog("kept"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test_api_functions: cannot write the message log " + log +
                " (No space left on device): its log lines are lost until it can\n");
  std::vector<std::string> recs = records(vqtest::readfile(log));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(std::regex_match(recs[0], std::regex(timeline + "kept\r\n\r\n")));
  EXPECT_FALSE(fs::exists(vqtest::rootpath("windows/vqpc.log")));
}

namespace {

void writevqpcini(const std::string& body) {
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\n" + body));
}

}  // namespace

// With VQHOME the writer and CheckLog use the same VQHOME\dat\vqpc.log.
TEST(MessageLog, VqhomeDatHoldsTheLog) {
  writevqpcini("VQHOME=C:\\VQPC\r\n");
  std::string dat = vqtest::rootpath("drive_c/VQPC/dat");
  vqtest::makedirs(dat);
  usetemp();
  testing::internal::CaptureStderr();
  ASSERT_EQ(vqlg_putlog("first"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(vqtest::readfile(dat + "/vqpc.log").find("first"), std::string::npos);
  ASSERT_EQ(vqlg_checklogfile(-1, nullptr), 0);
  ASSERT_EQ(vqlg_checklogfile(1, nullptr), 0);
  EXPECT_NE(vqtest::readfile(dat + "/vqpc0000.log").find("first"), std::string::npos);
  std::string now = vqtest::readfile(dat + "/vqpc.log");
  EXPECT_NE(now.find("CheckLog> Shifted C:\\VQPC\\dat\\vqpc.log to C:\\VQPC\\dat\\vqpc0000.log"), std::string::npos)
      << now;
}

// A VQHOME whose dat directory cannot take the file: TEMP\vqpc.log is next,
// and the process is told once where its log lines go.
TEST(MessageLog, UnwritableVqhomeFallsBackToTemp) {
  writevqpcini("VQHOME=C:\\VQPC\r\n");
  ASSERT_TRUE(vqtest::writefile(vqtest::rootpath("drive_c/VQPC/dat"), "a file, not a directory"));
  std::string temp = usetemp();
  testing::internal::CaptureStderr();
  ASSERT_EQ(vqlg_formputlog("fell back", "VQ-API"), 0);
  ASSERT_EQ(vqlg_formputlog("and stays", "VQ-API"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "test_api_functions: cannot write the message log " + vqtest::rootpath("drive_c/VQPC/dat/vqpc.log") +
                " (Not a directory): its log lines go to " + temp + "/vqpc.log\n");
  EXPECT_NE(vqtest::readfile(temp + "/vqpc.log").find("fell back"), std::string::npos);
}

// MAXVQPCLOGS generations are kept, the oldest reused; MAXLOGSIZE is the
// size a log may reach before it is rotated.
TEST(CheckLog, KeepsTheGenerationsAndSizeThatVqpcIniSets) {
  writevqpcini("MAXVQPCLOGS=3\r\nMAXLOGSIZE=5000\r\n");
  std::string dir = usetemp();
  std::string log = dir + "/vqpc.log";
  ASSERT_TRUE(vqtest::writefile(log, std::string(5000, 'a')));
  ASSERT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);
  EXPECT_FALSE(fs::exists(dir + "/vqpc0000.log"));
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(vqtest::writefile(log, std::string(5001, char('0' + round))));
    ASSERT_EQ(vqlg_checklogfile(0, log.c_str()), 0);
  }
  // Rounds 0..4 went to 0000, 0001, 0002, 0000, 0001.
  EXPECT_EQ(vqtest::readfile(dir + "/vqpc0000.log"), std::string(5001, '3'));
  EXPECT_EQ(vqtest::readfile(dir + "/vqpc0001.log"), std::string(5001, '4'));
  EXPECT_EQ(vqtest::readfile(dir + "/vqpc0002.log"), std::string(5001, '2'));
  EXPECT_FALSE(fs::exists(dir + "/vqpc0003.log"));
}

// Generations 0000 to 0002 in ascending age (0000 the oldest) with
// MAXVQPCLOGS 3: the next rotation overwrites 0000.
TEST(CheckLog, FullRingReusesTheOldestGeneration) {
  writevqpcini("MAXVQPCLOGS=3\r\n");
  std::string dir = usetemp();
  for (int i = 0; i < 3; ++i) {
    std::string g = dir + "/vqpc000" + std::to_string(i) + ".log";
    ASSERT_TRUE(vqtest::writefile(g, "old"));
    setmtime(g, 30 - 10 * i);
  }
  std::string log = dir + "/vqpc.log";
  ASSERT_TRUE(vqtest::writefile(log, "current"));
  ASSERT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);
  ASSERT_EQ(vqlg_checklogfile(1, log.c_str()), 0);
  EXPECT_EQ(vqtest::readfile(dir + "/vqpc0000.log"), "current");
  EXPECT_FALSE(fs::exists(dir + "/vqpc0003.log"));
}

// Values outside their ranges give the defaults (20 generations, 262144
// bytes).
TEST(CheckLog, OutOfRangeSettingsUseTheDefaults) {
  struct Case {
    const char* ini;
    size_t keptsize;  // largest size that is not rotated
  } cases[] = {
      {"MAXVQPCLOGS=0\r\nMAXLOGSIZE=4095\r\n", 262144},
      {"MAXVQPCLOGS=10001\r\nMAXLOGSIZE=4096001\r\n", 262144},
      {"MAXLOGSIZE=4096\r\n", 4096},
  };
  for (const Case& c : cases) {
    writevqpcini(c.ini);
    std::string dir = usetemp("t" + std::to_string(&c - cases));
    std::string log = dir + "/vqpc.log";
    ASSERT_TRUE(vqtest::writefile(log, std::string(c.keptsize, 'a')));
    ASSERT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);
    EXPECT_FALSE(fs::exists(dir + "/vqpc0000.log")) << c.ini;
    ASSERT_TRUE(vqtest::writefile(log, std::string(c.keptsize + 1, 'a')));
    ASSERT_EQ(vqlg_checklogfile(0, log.c_str()), 0);
    EXPECT_TRUE(fs::exists(dir + "/vqpc0000.log")) << c.ini;
  }
  // 20 generations: 0000 to 0019 exist, so the ring starts again at 0000.
  writevqpcini("MAXVQPCLOGS=0\r\n");
  std::string dir = usetemp("ring");
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/vqpc%04d.log", i);
    ASSERT_TRUE(vqtest::writefile(dir + name, "old"));
    setmtime(dir + name, 100 - i);
  }
  std::string log = dir + "/vqpc.log";
  ASSERT_TRUE(vqtest::writefile(log, "current"));
  ASSERT_EQ(vqlg_checklogfile(-1, log.c_str()), 0);
  ASSERT_EQ(vqlg_checklogfile(1, log.c_str()), 0);
  EXPECT_EQ(vqtest::readfile(dir + "/vqpc0000.log"), "current");
  EXPECT_FALSE(fs::exists(dir + "/vqpc0020.log"));
}
