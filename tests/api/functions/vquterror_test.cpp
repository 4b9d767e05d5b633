// Error texts: the family, buffer and status tables, the repeated-call walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/functions/vqut.h"
#include "classes/vqstatus.h"
#include "classes/vqstring.h"

namespace {

// Checks the texts given for an error code, which come from the family, buffer and status tables.
// With a function name, the name picks the family and one call gives one answer. Without a name,
// repeated calls with the same code walk through its meanings until the result is 100. The
// position of that walk is kept between calls, so the order of calls inside a test is part of what
// it checks. Most tests go through ask(), while those that look at the raw buffer or the length
// call the library directly.
struct Answer {
  int32_t result;
  // Filled only for the results 0 and -411, so after a 100 it is empty.
  std::string text;
  // The length as the call left it: the size passed in if the call did not change it.
  uint32_t length;
};

Answer ask(int32_t code, const char* name, uint32_t size = 512) {
  // The '#' filler holds no terminator, so the buffer is no C string until the call has written
  // one. The call is told of one byte less than there is.
  std::vector<char> buf(size + 1, '#');
  uint32_t len = size;
  const int32_t r = vqut_strerror(code, buf.data(), &len, name);
  Answer a{r, "", len};
  // Reading stops at the terminator, which is there after a full text (0) or a cut one (-411).
  // After a 100 nothing was written, and this copy would run past the end of the filler.
  if (r == 0 || r == -411) a.text = buf.data();
  return a;
}

// The expected text comes from the status table itself and already starts with the code in
// brackets, so it must not go through withcode() as well.
std::string statusmessage(int32_t code) {
  VQstring m = VQstatus::message(code);
  return std::string(m.c_str(), m.length());
}

// The family and buffer texts are listed without their prefix: -4 and "Invalid length" become
// "[-4] Invalid length".
std::string withcode(int32_t code, const std::string& text) { return "[" + std::to_string(code) + "] " + text; }

// The same code can differ between families and also between functions of one family: -1 is "No
// more batches found" for vqba_search but "Alias or unit not found" for vqba_getunit.
TEST(VqutStrerror, NamedFamilyTexts) {
  struct Case {
    int32_t code;
    const char* name;
    const char* text;
  } cases[] = {
      {1, "vqba_getunit", "No records found"},
      {1, "vqlg_getnext", "Passed end of selection list"},
      {1, "vqtm_parsetime", "Success"},
      {2, "vqar_value", "Connection to server lost"},
      {2, "vqut_login", "Connection to server lost"},
      {22, "vqlg_registerapp", "DLL already loaded"},
      {23, "vqlg_registerapp", "Invalid VQ-API DLL registered"},
      {100, "vqsn_evmexceptions", "No more values"},
      {100, "vqar_nextvalue", "No more values"},
      {0, "vqlg_registerapp", "Not enough memory"},
      {-1, "vqar_value", "Point not found"},
      {-1, "vqsql_exec", "Point not found"},  // "vqsql_" is family 6 by its third character
      {-1, "vqba_search", "No more batches found"},
      {-1, "vqba_getunit", "Alias or unit not found"},
      {-1, "vqel_add", "Invalid time"},
      {-1, "vqtm_settime", "Invalid time"},
      {-1, "vqlg_getserver", "GETNEXT issued without a previous GETFIRST or after ERR_NO_MORE (1) returned"},
      {-1, "vqlg_login", "Error opening log file"},
      {-1, "vqut_getapiversion", "The buffer is not large enough"},
      {-1, "vqut_setpassword", "Not implemented (VQ 2.1.1 server)"},
      {-1, "vqut_connect", "Unable to connect to server"},
      {-2, "vqba_search", "Search flag is non-zero without an initial search with 0"},
      {-2, "vqel_add", "Invalid type"},
      {-2, "vqlg_login", "Already logged on"},
      {-2, "vqpt_findpoint", "Instrument tag not defined"},
      {-3, "vqba_search", "Search flag is non-zero without an initial search for this server"},
      {-3, "vqba_getunit", "Unit not found"},
      {-3, "vqel_add", "Invalid group"},
      {-3, "vqlg_login", "Unknown server"},
      {-4, "vqba_getalias", "Alias not found"},
      {-4, "vqel_add", "Invalid length"},
      {-4, "vqlg_login", "Allocation error"},
      {-5, "vqba_getunit", "Index out of range"},
      {-5, "vqel_add", "Invalid timeout"},
      {-5, "vqlg_login", "Server not connected"},
      {-6, "vqel_action", "Invalid action"},
      {-6, "vqlg_login", "Invalid server"},
      {-7, "vqlg_login", "Invalid node ID"},
      {-8, "vqlg_login", "String truncated"},
      {-9, "vqlg_login", "Bad status"},
      {-10, "vqel_action", "Input buffer error or unsupported action"},
      {-20, "vqel_get", "No event found"},
      {-77, "vqsn_evmexceptions", "Exception buffer overflowed"},
      {-80, "vqsn_evmexceptions", "Server changed before exception buffer emptied. Buffered data lost"},
      {-100, "vqel_add", "Add event timeout"},
      {-100, "vqlg_registerapp", "Invalid DLL"},
      {-101, "vqlg_login", "Invalid window handle"},
      {-102, "vqlg_login", "Login cancelled"},
      {-103, "vqlg_login", "vqlg_registerapp not called"},
      {-104, "vqlg_login", "Login unsuccessful"},
      {-105, "vqlg_login", "User not found"},
      {-106, "vqlg_login", "Login initialization data not found"},
      {-107, "vqlg_login", "Define connection dialog cancelled"},
      {-108, "vqlg_login", "Can't write the login initialization data"},
      {-109, "vqlg_login", "VQPC initialization data not found"},
      {-110, "vqlg_login", "Can't find Windows directory"},
      {-111, "vqlg_login", "Can't find VQHOME or VQPCSHARE definition"},
      {-112, "vqlg_login", "Server already exists"},
      {-113, "vqlg_login", "Illegal server type"},
      {-120, "vqar_summary", "Invalid summary code for this server"},
      {-121, "vqar_values", "Invalid count"},
      {-411, "vqpt_tagname", "Tagname is truncated"},
      {-411, "vqut_getprotocolvers", "Truncated value.  Buffer is too small"},
      {-1000, "vqut_getserverversion", "Not implemented (VQ 2.1.1)"},
      {-1001, "vqut_connect", "Default host not found"},
      {-1002, "vqba_getunit", "No batch subsystem present on server"},
      // Buffer texts stand behind every family.
      {-150, "vqsn_putsnapshot", "APIBUFFER:  Unable to create shared memory under NT"},
      {-156, "vqar_putvalue", "APIBUFFER:  String buffer to small to hold directory path"},
      {-160, "vqevent", "APIBUFFER:  Error transfering data from memory to file"},
      {-178, "vqut_x", "APIBUFFER:  VQPC.INI file was not found.  Windows NT"},
      {-182, "vqsn_putsnapshot", "APIBUFFER:  Buffer file would exceeded its specified limit"},
      {-185, "vqsn_putsnapshot", "APIBUFFER:  An event was processed whose function source is not recognized"},
  };
  // Named calls are not held to the once-only rule of the walk: the two rows for code 2 follow
  // each other and both expect "Connection to server lost".
  for (const Case& c : cases) {
    const Answer a = ask(c.code, c.name);
    EXPECT_EQ(a.result, 0) << c.code << " " << c.name;
    EXPECT_EQ(a.text, withcode(c.code, c.text)) << c.code << " " << c.name;
    EXPECT_EQ(a.length, a.text.size());
  }
}

TEST(VqutStrerror, NamedCodeWithoutFamilyTextFallsToTheStatusTable) {
  // Family 5 has no text for -1, nor has the buffer table.
  Answer a = ask(-1, "vqpt_findpoint");
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.text, statusmessage(-1));
  // The literal pins the wording, since the line above only compares the answer with the same
  // table.
  EXPECT_EQ(a.text, "[-1] Generic Error or VQ 2.x Point Out of Range or Not Defined");
  // -186 has no buffer text; a short name is no family.
  EXPECT_EQ(ask(-186, "vqsn_x").text, "[-186] Unknown Error");
  EXPECT_EQ(ask(1, "vq").text, statusmessage(1));
  EXPECT_EQ(ask(-10007, "vqtm_x").text, "[-10007] Bad or Null Pointer");
}

// The repeated-call walk of -1: families in order (once-texts only once),
// then the status table, then 100, then the walk starts over without the
// once-texts that were used.
TEST(VqutStrerror, RepeatedCallsWalkEveryMeaningAndRestart) {
  // "Invalid time" stands here twice because two families, those of vqel_add and vqtm_settime,
  // each give it for -1.
  const std::vector<std::string> first = {
      "Point not found",
      "Alias or unit not found",
      "Invalid time",
      "GETNEXT issued without a previous GETFIRST or after ERR_NO_MORE (1) returned",
      "Error opening log file",
      "Invalid time",
      "Unable to connect to server",
  };
  // An ASSERT in here leaves only the lambda, so after a failure the next walk still runs, from
  // wherever this one stopped.
  auto walk = [](const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
      const Answer a = ask(-1, nullptr);
      ASSERT_EQ(a.result, 0) << t;
      EXPECT_EQ(a.text, withcode(-1, t));
    }
    const Answer s = ask(-1, nullptr);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.text, statusmessage(-1));
    // This call is needed for more than its result: after the 100, the next call begins a new
    // walk.
    EXPECT_EQ(ask(-1, nullptr).result, 100);
  };
  walk(first);
  // Only the first entry, "Point not found", is a once-text. It was used up by the first walk, so
  // the second starts at "Alias or unit not found".
  std::vector<std::string> again(first.begin() + 1, first.end());
  walk(again);
  // Asking for another code makes the once-texts available again.
  EXPECT_EQ(ask(5, nullptr).result, 0);
  walk(first);
}

TEST(VqutStrerror, NothingWrittenWithResult100) {
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  uint32_t len = sizeof buf;
  ASSERT_EQ(vqut_errormsg(-12345, buf, &len), 0);
  EXPECT_STREQ(buf, "[-12345] Unknown Error");
  std::memset(buf, '#', sizeof buf);
  // The first call lowered the length to that of its text, 22, so the full size must be set again.
  len = sizeof buf;
  EXPECT_EQ(vqut_errormsg(-12345, buf, &len), 100);
  EXPECT_EQ(buf[0], '#');
  // As the length is untouched too, the next call can use it without a reset.
  EXPECT_EQ(len, sizeof buf);
  // The call after the 100 starts over.
  EXPECT_EQ(vqut_errormsg(-12345, buf, &len), 0);
  EXPECT_STREQ(buf, "[-12345] Unknown Error");
}

TEST(VqutStrerror, ShortWalks) {
  struct Case {
    int32_t code;
    std::vector<std::string> texts;  // "" stands for the status-table message
  } cases[] = {
      {-186, {""}},
      {-31000, {""}},  // "Unknown Warning" once
      {0, {"Not enough memory", ""}},
      {2, {"Connection to server lost", ""}},  // once for all families; then the system text
      {-411, {"Truncated value.  Buffer is too small", "Tagname is truncated"}},
      {100, {"No more values", ""}},
      {-165, {"APIBUFFER:  Unable to obtain a value from an event"}},
      // No status-table text: the walk ends without "Unknown Error".
      {-1000, {"Not implemented (VQ 2.1.1)"}},
      {-100, {"Add event timeout", "Invalid DLL"}},
  };
  // Neighbouring rows have different codes, so each row starts a fresh walk and does not depend on
  // the row before it.
  for (const Case& c : cases) {
    for (const std::string& t : c.texts) {
      const Answer a = ask(c.code, nullptr);
      ASSERT_EQ(a.result, 0) << c.code;
      EXPECT_EQ(a.text, t.empty() ? statusmessage(c.code) : withcode(c.code, t)) << c.code;
    }
    // The 100 comes right after the last listed text: code 0 gives two texts and then 100 on the
    // third call.
    EXPECT_EQ(ask(c.code, nullptr).result, 100) << c.code;
  }
}

// The named call sets the position too: the unnamed calls go on after the family of vqtm_settime,
// with the last family text for -1, then the status table, then 100.
TEST(VqutStrerror, NamedCallLeavesTheWalkBehindItsFamily) {
  EXPECT_EQ(ask(-1, "vqtm_settime").text, withcode(-1, "Invalid time"));
  EXPECT_EQ(ask(-1, nullptr).text, withcode(-1, "Unable to connect to server"));
  EXPECT_EQ(ask(-1, nullptr).text, statusmessage(-1));
  EXPECT_EQ(ask(-1, nullptr).result, 100);
}

TEST(VqutStrerror, BufferSizes) {
  char buf[64];
  uint32_t len = 4;
  // A size of 4 is refused outright with -993, not answered with a cut text, and a missing length
  // gives the same result.
  EXPECT_EQ(vqut_strerror(0, buf, &len, nullptr), -993);
  EXPECT_EQ(vqut_strerror(0, buf, nullptr, nullptr), -993);
  len = 64;
  EXPECT_EQ(vqut_strerror(0, nullptr, &len, nullptr), -10007);

  // "[-4] Invalid length" is 19 characters: 20 bytes fit exactly.
  len = 20;
  EXPECT_EQ(vqut_strerror(-4, buf, &len, "vqel_add"), 0);
  EXPECT_STREQ(buf, "[-4] Invalid length");
  EXPECT_EQ(len, 19u);
  len = 19;
  EXPECT_EQ(vqut_strerror(-4, buf, &len, "vqel_add"), -411);
  EXPECT_STREQ(buf, "[-4] Invalid lengt");
  // After a cut the length is the buffer size, 19, and not the 18 characters that were kept. Only
  // after a 0 does it equal the length of the text.
  EXPECT_EQ(len, 19u);
}

TEST(VqutStrerror, CutForgetsTheCodeSoAWalkNeverEnds) {
  // With a buffer too small for every text, each call starts the walk over
  // (a caller looping until 100 must stop on -411 too).
  char buf[8];
  uint32_t len = sizeof buf;
  ASSERT_EQ(vqut_errormsg(-1, buf, &len), -411);
  // Eight bytes hold seven characters of "[-1] Point not found" and the terminator.
  EXPECT_STREQ(buf, "[-1] Po");
  // A whole walk of -1 takes nine calls: seven family texts, the status text and the 100. Thirty
  // rounds would therefore meet a 100 if cut calls moved the walk on.
  for (int i = 0; i < 30; ++i) {
    // The length is both input and output, so it is set before each call.
    len = sizeof buf;
    ASSERT_EQ(vqut_errormsg(-1, buf, &len), -411);
    EXPECT_EQ(std::strlen(buf), 7u);
  }
}

}  // namespace
