#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "buffering/vqfilebuf.h"
#include "platform/file.h"
#include "tests/buffering/bufevents.h"
#include "tests/buffering/bufsupport.h"

using buftest::emptyfileheader;
using buftest::fileheader;
using buftest::floatevent;
using buftest::recordbytes;
using buftest::sizedevent;

namespace {

const char* const seg = "VQAPIFILEBUF";
const char* const mtx = "VQAPINODEFILEMUTEX";

struct fixture {
  std::string home = buftest::makehome();
  std::string file = home + "/dat/APIBUF.DAT";
};

// The buffer server's file buffer over a fresh home.
void createserver(VQfilebuf& fb, VQstatus expect = 0) {
  fb.setname("APIBUF.DAT");
  ASSERT_EQ(fb.create(16, seg, mtx).code(), expect.code());
}

// Appends the events at the end of the file and keeps the header's count.
void append(VQfilebuf& fb, const std::vector<VQsrcptevent>& events) {
  VQfilestream s;
  ASSERT_EQ(s.open(fb.path(), vqplat::fileopen::update), 0);
  s.seekp(0, std::ios_base::end);
  for (const VQsrcptevent& e : events) {
    ASSERT_EQ(fb.putevent(s, e).code(), 0);
    fb.header()->count += 1;
  }
  ASSERT_EQ(s.close(), 0);
  ASSERT_EQ(fb.saveheader().code(), 0);
}

}  // namespace

TEST(VQfilebuf, MissingFileIsCreatedWithAFreshHeader) {
  fixture f;
  VQfilebuf fb;
  createserver(fb);
  EXPECT_EQ(vqtest::readfile(f.file), emptyfileheader());
  EXPECT_EQ(std::memcmp(fb.view(), emptyfileheader().data(), 16), 0);
  struct stat st;
  ASSERT_EQ(stat(f.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);

  // An application opens the segment and loads the file's header.
  append(fb, {floatevent(1, 1.0f)});
  VQfilebuf app;
  app.setname("APIBUF.DAT");
  ASSERT_EQ(app.open(16, seg, mtx).code(), 0);
  ASSERT_EQ(app.setfilename("APIBUF.DAT").code(), 0);
  EXPECT_EQ(app.header()->count, 1);
  EXPECT_STREQ(app.path(), (f.home + "\\DAT\\APIBUF.DAT").c_str());
}

TEST(VQfilebuf, WithoutANameNothingIsTouched) {
  fixture f;
  VQfilebuf fb;
  EXPECT_EQ(fb.create(16, seg, mtx).code(), -155);
  EXPECT_TRUE(fb.isopen());
  EXPECT_TRUE(vqplat::pathexists(f.home + "/dat"));
}

TEST(VQfilebuf, BadFilesAreMovedAsideAndAFreshOneStarted) {
  fixture f;
  struct Case {
    const char* name;
    std::string contents;
    const char* logged;
  } cases[] = {
      {"short", std::string("\1\0\0\0\5\0", 6), "APIBUFFER: Invalid APIBUF.DAT file"},
      {"version 2", fileheader(5, 40, 2), "APIBUFFER: File version is incorrect.  File is corrupt."},
      {"readpos inside the header", fileheader(1, 4), "APIBUFFER: Invalid APIBUF.DAT file"},
  };
  int n = 0;
  for (const Case& k : cases) {
    ++n;
    ASSERT_TRUE(vqtest::writefile(f.file, k.contents));
    {
      VQfilebuf fb;
      createserver(fb);
      // The fresh file has a fresh header, not the bad file's fields.
      EXPECT_EQ(vqtest::readfile(f.file), emptyfileheader()) << k.name;
      EXPECT_EQ(fb.header()->count, 0) << k.name;
    }
    char aside[32];
    std::snprintf(aside, sizeof aside, "/dat/APIBUF.%03d", n);
    EXPECT_EQ(vqtest::readfile(f.home + aside), k.contents) << k.name;
    std::string log = buftest::messagelog();
    EXPECT_NE(log.find(k.logged), std::string::npos) << k.name;
    EXPECT_NE(log.find("APIBUFFER: Renamed bad APIBUF.DAT file"), std::string::npos) << k.name;
  }
}

// A bad file that the platform will not move aside is left exactly as it
// is (never overwritten by a fresh one): -155 and the system's text. Once
// the rename works, the next attempt moves it aside and starts afresh.
TEST(VQfilebuf, BadFileThatCannotBeRenamedIsLeftAsItIs) {
  fixture f;
  const std::string bad = fileheader(5, 40, 2);
  ASSERT_TRUE(vqtest::writefile(f.file, bad));
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::rename, {0, true}, "APIBUF"));
  VQfilebuf fb;
  createserver(fb, -155);
  EXPECT_EQ(fb.setfilename("APIBUF.DAT").code(), -155);
  vqplat::clearfilefaults();
  EXPECT_EQ(vqtest::readfile(f.file), bad);
  EXPECT_FALSE(vqplat::pathexists(f.home + "/dat/APIBUF.001"));
  std::string log = buftest::messagelog();
  EXPECT_EQ(vqtest::occurrences(log, std::strerror(EIO)), 2u);
  EXPECT_EQ(log.find("APIBUFFER: Renamed bad APIBUF.DAT file"), std::string::npos);

  ASSERT_EQ(fb.setfilename("APIBUF.DAT").code(), 0);
  EXPECT_EQ(vqtest::readfile(f.home + "/dat/APIBUF.001"), bad);
  EXPECT_EQ(vqtest::readfile(f.file), emptyfileheader());
}

// Every operation that opens the file reports -155 when the platform
// refuses the open, and the file keeps its bytes.
TEST(VQfilebuf, RefusedOpensAreMinus155AndTheFileIsUntouched) {
  fixture f;
  VQfilebuf fb;
  createserver(fb);
  append(fb, {floatevent(1, 1.0f)});
  const std::string contents = vqtest::readfile(f.file);
  VQsrcptevent e;
  int32_t offset = 0, number = 0;
  struct Case {
    const char* name;
    std::function<VQstatus()> call;
  } cases[] = {
      {"openfile", [&] { return fb.openfile(); }},
      {"loadheader", [&] { return fb.loadheader(); }},
      {"saveheader", [&] { return fb.saveheader(); }},
      {"resetfile", [&] { return fb.resetfile(); }},
      {"browse", [&] { return fb.browse(e, offset, number); }},
  };
  for (const Case& k : cases) {
    vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::open, {0, true, EACCES}, "APIBUF"));
    EXPECT_EQ(k.call().code(), -155) << k.name;
    vqplat::clearfilefaults();
    EXPECT_EQ(vqtest::readfile(f.file), contents) << k.name;
    EXPECT_EQ(fb.header()->count, 1) << k.name;
  }
  EXPECT_EQ(vqtest::occurrences(buftest::messagelog(), "APIBUFFER: Problem opening buffer file."), 1u);
}

// A header that cannot be read whole (a file cut inside it, or a version
// no file has) is never taken as read: the load fails.
TEST(VQfilebuf, AHeaderThatCannotBeReadFailsTheLoad) {
  fixture f;
  VQfilebuf fb;
  createserver(fb);
  append(fb, {floatevent(1, 1.0f)});
  const std::string whole = vqtest::readfile(f.file);
  for (const std::string& bad : {whole.substr(0, 0), whole.substr(0, 8), whole.substr(0, 15), fileheader(1, 16, 2)}) {
    ASSERT_TRUE(vqtest::writefile(f.file, bad));
    EXPECT_EQ(fb.loadheader().code(), -186) << bad.size();
  }
}

TEST(VQfilebuf, RenameKeepsToTheFileNamesOwnExtension) {
  std::string home = vqtest::rootpath("with.dot/home");
  vqtest::makedirs(home + "/dat");
  vqtest::writefile(vqtest::rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=" + home + "\r\n");
  ASSERT_TRUE(vqtest::writefile(home + "/dat/APIBUF", "bad"));
  VQfilebuf fb;
  fb.setname("APIBUF");
  ASSERT_EQ(fb.create(16, seg, mtx).code(), 0);
  EXPECT_EQ(vqtest::readfile(home + "/dat/APIBUF.001"), "bad");
  EXPECT_EQ(vqtest::readfile(home + "/dat/APIBUF"), emptyfileheader());
}

TEST(VQfilebuf, AppendAndReadBack) {
  fixture f;
  VQfilebuf fb;
  createserver(fb);
  std::vector<VQsrcptevent> evs = {floatevent(1, 1.5f, 0), sizedevent(2, 200, 1), floatevent(3, -2.0f, 5)};
  append(fb, evs);
  std::string records;
  for (const auto& e : evs) records += recordbytes(e);
  EXPECT_EQ(vqtest::readfile(f.file),
            fileheader(3, VQFILEBUFHEADER, 1, VQFILEBUFHEADER + static_cast<int32_t>(records.size())) + records);

  VQfilestream s;
  ASSERT_EQ(s.open(fb.path(), vqplat::fileopen::read), 0);
  std::vector<std::string> got;
  EXPECT_EQ(readfilerecords(s, fb.header()->readpos, 4,
                            [&](const VQsrcptevent& e, int64_t) {
                              got.push_back(recordbytes(e));
                              return true;
                            }),
            VQfiletail::ended);
  ASSERT_EQ(got.size(), evs.size());
  for (size_t i = 0; i < evs.size(); ++i) EXPECT_EQ(got[i], recordbytes(evs[i]));

  ASSERT_EQ(fb.resetfile().code(), 0);
  EXPECT_EQ(vqtest::readfile(f.file), emptyfileheader());
}

// The one reader of the format, and its rule for a damaged tail: the
// file's records are the whole ones before the first that cannot be read.
// A file that ends there (cut in a record, a count above what it holds, a
// read position past the end) has an ended tail; a record that cannot be
// read with bytes behind it, an unreadable one, and nothing behind it is
// given. A reader that stops early has read a whole tail, and every record
// comes with the offset past it.
struct Readcase {
  const char* what;
  std::string records;  // behind a 16-byte header
  int64_t from;
  int32_t count;
  int32_t stopafter;  // the reader stops after this many (0: never)
  size_t read;
  VQfiletail tail;
};

TEST(VQfilebuf, OneReaderGivesTheWholeRecordsBeforeADamagedTail) {
  const std::string one = recordbytes(sizedevent(1, 100)), two = recordbytes(sizedevent(2, 100));
  const std::string bad = buftest::badrecordbytes(floatevent(9, 1.0f));
  const Readcase cases[] = {
      {"AllCounted", one + two, 16, 2, 0, 2, VQfiletail::whole},
      {"CountAboveTheRecords", one + two, 16, 5, 0, 2, VQfiletail::ended},
      {"CutInARecord", one + two.substr(0, 60), 16, 2, 0, 1, VQfiletail::ended},
      {"ReadPositionPastTheEnd", one, 100000, 1, 0, 0, VQfiletail::ended},
      {"UnreadableRecordWithBytesBehind", one + bad + two, 16, 3, 0, 1, VQfiletail::unreadable},
      {"FromTheReadPosition", one + two, 116, 1, 0, 1, VQfiletail::whole},
      {"StoppedByTheReader", one + two, 16, 2, 1, 1, VQfiletail::whole},
  };
  for (const Readcase& c : cases) {
    SCOPED_TRACE(c.what);
    fixture f;
    ASSERT_TRUE(vqtest::writefile(f.file, fileheader(c.count) + c.records));
    VQfilestream s;
    ASSERT_EQ(s.open(f.file.c_str(), vqplat::fileopen::read), 0);
    std::vector<int32_t> points;
    std::vector<int64_t> ends;
    const VQfiletail tail = readfilerecords(s, c.from, c.count, [&](const VQsrcptevent& e, int64_t after) {
      points.push_back(e.point);
      ends.push_back(after);
      return c.stopafter == 0 || static_cast<int32_t>(points.size()) < c.stopafter;
    });
    EXPECT_EQ(tail, c.tail);
    ASSERT_EQ(points.size(), c.read);
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i], c.from == 116 ? 2 : static_cast<int32_t>(i) + 1);
      EXPECT_EQ(ends[i], c.from + 100 * static_cast<int64_t>(i + 1));
    }
    (void)s.close();
  }
}

// The header check of every reader: version 1, a count not negative, a
// read position past the header.
TEST(VQfilebuf, HeaderCheck) {
  EXPECT_EQ(headerfault({1, 0, 16, 16}), VQheaderfault::none);
  EXPECT_EQ(headerfault({2, 0, 16, 16}), VQheaderfault::version);
  EXPECT_EQ(headerfault({1, -1, 16, 16}), VQheaderfault::offsets);
  EXPECT_EQ(headerfault({1, 0, 15, 16}), VQheaderfault::offsets);
}

TEST(VQfilebuf, AppendBeyondMaxFileSizeIsRefusedAndReportedOnce) {
  fixture f;
  VQfilebuf fb;
  createserver(fb);
  int reported = 0;
  fb.setfullhandler([&] { ++reported; });
  fb.setmaxfilesize(16 + 2 * 100);
  VQfilestream s;
  ASSERT_EQ(s.open(fb.path(), vqplat::fileopen::update), 0);
  s.seekp(0, std::ios_base::end);
  ASSERT_EQ(fb.putevent(s, sizedevent(1, 100)).code(), 0);
  ASSERT_EQ(fb.putevent(s, sizedevent(2, 100)).code(), 0);  // ends exactly at the limit
  EXPECT_EQ(fb.putevent(s, sizedevent(3, 30)).code(), -182);
  EXPECT_EQ(fb.putevent(s, sizedevent(4, 30)).code(), -182);
  EXPECT_EQ(reported, 1);
  fb.setmaxfilesize(16 + 3 * 100);
  ASSERT_EQ(fb.putevent(s, sizedevent(5, 100)).code(), 0);
  EXPECT_EQ(fb.putevent(s, sizedevent(6, 30)).code(), -182);
  EXPECT_EQ(reported, 2);
  ASSERT_EQ(s.close(), 0);
  EXPECT_EQ(vqtest::readfile(f.file).size(), 16u + 300u);
}

// A write that fails or comes up short is reported, and the file is cut back
// so that no torn record is left for the reader.
TEST(VQfilebuf, FailedAppendLeavesNoTornRecord) {
  fixture f;
  VQfilebuf fb;
  createserver(fb);
  for (vqplat::filefaults faults : {vqtest::filefault(&vqplat::filefaults::write, {0}, "APIBUF"),
                                    vqtest::filefault(&vqplat::filefaults::shortwrite, {0, false, ENOSPC}, "APIBUF"),
                                    vqtest::diskfull(250, "APIBUF")}) {
    VQfilestream s;
    ASSERT_EQ(s.open(fb.path(), vqplat::fileopen::update), 0);
    s.seekp(0, std::ios_base::end);
    ASSERT_EQ(fb.putevent(s, sizedevent(1, 100)).code(), 0);
    s.flush();
    int64_t before = s.tellp();
    vqplat::setfilefaults(faults);
    EXPECT_EQ(fb.putevent(s, sizedevent(2, 300)).code(), -163);
    vqplat::clearfilefaults();
    EXPECT_EQ(s.tellp(), before);
    ASSERT_EQ(fb.putevent(s, sizedevent(3, 100)).code(), 0);
    ASSERT_EQ(s.close(), 0);
  }
  VQfilestream r;
  ASSERT_EQ(r.open(fb.path(), vqplat::fileopen::read), 0);
  std::vector<int32_t> points;
  EXPECT_EQ(readfilerecords(r, 16, INT32_MAX,
                            [&](const VQsrcptevent& e, int64_t) {
                              points.push_back(e.point);
                              return true;
                            }),
            VQfiletail::ended);
  EXPECT_EQ(points, (std::vector<int32_t>{1, 3, 1, 3, 1, 3}));

  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0, true}, "APIBUF"));
  EXPECT_EQ(fb.saveheader().code(), -158);
  EXPECT_EQ(fb.resetfile().code(), -158);
  vqplat::clearfilefaults();
}

TEST(VQfilebuf, NewFileWhoseHeaderCannotBeWrittenIsNotLeftBehind) {
  fixture f;
  vqplat::setfilefaults(vqtest::filefault(&vqplat::filefaults::write, {0, true}, "APIBUF"));
  VQfilebuf fb;
  createserver(fb, -158);
  vqplat::clearfilefaults();
  EXPECT_FALSE(vqplat::pathexists(f.file));
}

TEST(VQfilebuf, Browse) {
  fixture f;
  VQfilebuf fb;
  createserver(fb);
  const int32_t l1 = 100, l2 = 60;
  append(fb, {sizedevent(1, l1), sizedevent(2, l2)});
  VQsrcptevent e;
  int32_t offset = 0, number = 0;
  // "Next" in a fresh process re-reads the record at 16, then shows the second.
  ASSERT_EQ(fb.browse(e, offset, number).code(), 0);
  EXPECT_EQ(e.point, 2);
  EXPECT_EQ(offset, 16 + l1);
  EXPECT_EQ(number, 2);
  offset = number = 0;
  EXPECT_EQ(fb.browse(e, offset, number).code(), -162);  // past the last record
  // By number.
  offset = 0;
  number = 1;
  ASSERT_EQ(fb.browse(e, offset, number).code(), 0);
  EXPECT_EQ(e.point, 1);
  EXPECT_EQ(offset, 16);
  offset = 0;
  number = 3;
  EXPECT_EQ(fb.browse(e, offset, number).code(), -162);
  EXPECT_EQ(e.point, 2);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(offset, 16 + l1);
  // By offset: the last record that starts at or before it.
  for (int32_t at : {16, 17, 16 + l1 - 1}) {
    offset = at;
    number = 0;
    ASSERT_EQ(fb.browse(e, offset, number).code(), 0) << at;
    EXPECT_EQ(e.point, 1) << at;
    EXPECT_EQ(offset, 16) << at;
  }
  offset = 16 + l1 + 5;
  ASSERT_EQ(fb.browse(e, offset, number).code(), 0);
  EXPECT_EQ(e.point, 2);
  EXPECT_EQ(number, 2);
  // Then "next" after a positioning shows the one after it.
  offset = 16;
  ASSERT_EQ(fb.browse(e, offset, number).code(), 0);
  offset = number = 0;
  ASSERT_EQ(fb.browse(e, offset, number).code(), 0);
  EXPECT_EQ(e.point, 2);
  // Positions that name nothing.
  offset = 0;
  number = -2;
  EXPECT_EQ(fb.browse(e, offset, number).code(), -199);
  EXPECT_NE(buftest::messagelog().find("Can not use negative values"), std::string::npos);
  offset = 8;
  EXPECT_EQ(fb.browse(e, offset, number).code(), -199);
  ASSERT_EQ(vqplat::removefile(f.file), 0);
  offset = number = 0;
  EXPECT_EQ(fb.browse(e, offset, number).code(), -155);
  EXPECT_NE(buftest::messagelog().find("APIBUFFER: Problem opening buffer file."), std::string::npos);
}

TEST(VQfilebuf, PathWithoutVqhomeAndTooLong) {
  // The temporary directory stands in for VQHOME; keep it inside the root.
  const std::string tmp = vqtest::rootpath("tmp/");
  vqtest::makedirs(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  VQfilebuf fb;
  fb.setname("APIBUF.DAT");
  ASSERT_EQ(fb.create(16, seg, mtx).code(), 0);
  EXPECT_EQ(std::string(fb.path()), tmp + "APIBUF.DAT");
  EXPECT_EQ(vqtest::readfile(tmp + "APIBUF.DAT"), emptyfileheader());
  buftest::makehome();
  EXPECT_EQ(fb.setfilename(std::string(250, 'n').c_str()).code(), -157);
}
