// Every name of the library's code headers (api/base/apicodes.h,
// api/runtime/netresult.h, buffering/vqbufcodes.h, login/logincodes.h)
// stands for the code whose text, as vqut_strerror gives it for a function
// of the family that returns the code, says what the name says.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "api/base/apicodes.h"
#include "api/base/errortext.h"
#include "api/runtime/netresult.h"
#include "buffering/vqbufcodes.h"
#include "login/logincodes.h"

namespace {

// One row of the table below: a code constant together with the text that errortext must give for
// it. The macros fill the members by position, so the order here has to stay name, code, function,
// text. The two outer strings and function are all const char*, and swapping them would still
// compile and only show up as failing rows.
struct Named {
  // Used in the failure message alone, since the number by itself would not tell which constant a
  // row came from.
  const char* name;
  // The constant's value, taken from the header at compile time. The table never spells out a
  // number, so renumbering a constant makes its row look up the new number's text.
  int32_t code;
  // It matters because one code can have a different text per family: textcut is "Tagname is
  // truncated" for vqpt_tag, but "Truncated value.  Buffer is too small" for vqut_strerror.
  const char* function;  // a function of the family that returns the code
  // The bare wording, without the "[code] " head that errortext puts in front. The test builds
  // that head from code, so it must not be written here.
  const char* text;
};

// The constant is written once and used twice: #n turns it into text for the report, and
// vqapicode::n takes its value. VQ_API(nodata, "vqar_value", t) becomes { "vqapicode::nodata",
// vqapicode::nodata, "vqar_value", t }. A constant that is renamed or removed in the header
// therefore stops the build instead of leaving a stale row.
#define VQ_API(n, f, t) \
  { "vqapicode::" #n, vqapicode::n, f, t }
// A separate macro per namespace keeps equal names apart: badcount exists in both vqapicode and
// vqnet, and the qualified name in the report shows which one failed.
#define VQ_NET(n, f, t) \
  { "vqnet::" #n, vqnet::n, f, t }
// Takes no function, because the buffering codes are all looked up as results of vqsn_putsnapshot.
// A buffering code that needs another function's family cannot use this macro.
#define VQ_BUF(n, t) \
  { "vqbufcode::" #n, vqbufcode::n, "vqsn_putsnapshot", t }
// The namespace decides which macro a row uses, not the function's prefix: lognotwritten is looked
// up for vqlg_putlog, yet it belongs to vqapicode and so stands among the VQ_API rows.
#define VQ_LOGIN(n, f, t) \
  { "vqlogincode::" #n, vqlogincode::n, f, t }

// Rows are independent, so their order is free and a constant may appear twice, as invalidtime
// does for two functions. Different constants may also share a text, as blanklongtag and
// nosourcepoint do. Texts are compared character by character, so the two spaces after
// "APIBUFFER:" and the spelling must stay exactly as errortext gives them. A constant new to a
// header is checked only once it has a row here.
const Named kNamed[] = {
    VQ_API(blanklongtag, "vqpt_tag", "Generic Error or VQ 2.x Point Out of Range or Not Defined"),
    VQ_API(blankinsttag, "vqpt_instrumenttag", "Instrument tag not defined"),
    VQ_API(tagnotfound, "vqpt_findpoint", "Tag Not Found"),
    VQ_API(statustoowide, "vqsn_putsnapshot", "Illegal Status Value or Integer Value"),
    VQ_API(newserver, "vqpt_updates", "Digital Code is Out of Range"),
    VQ_API(statenotfound, "vqpt_digcode", "Digital State String Not Found"),
    VQ_API(nostatematches, "vqpt_digpointcode", "Digital State Code Out of Range For This Tag"),
    VQ_API(notdigital, "vqpt_digpointcode", "Illegal Point Type"),
    VQ_API(nonotices, "vqpt_updates", "No More Tags Created, Edited, or Deleted"),
    VQ_API(notsignedup, "vqpt_updates", "Not Signed Up For Point Updates"),
    VQ_API(countbelowone, "vqsn_establish", "Illegal Number of Points (<1)"),
    VQ_API(notalldropped, "vqsn_disestablish", "Some Points Not Disestablished"),
    VQ_API(nodata, "vqar_value", "No Data For This Point at This Time"),
    VQ_API(badtimes, "vqar_value", "End Time Not After Start Time, or Start Time <0"),
    VQ_API(badtablecode, "vqsn_getsnapshotsx", "Specified Table Code is Not Supported"),
    VQ_API(badmode, "vqar_getarcvaluesx", "Requested Transaction Mode is Not Supported"),
    VQ_API(badcount, "vqsn_getsnapshotsx", "Specified Count is Not Valid"),
    VQ_API(badfunction, "vqut_fastserverversion", "VQNET Function Code is Not Valid"),
    VQ_API(needlogin, "vqtm_servertime", "Request Not Permitted Without Login"),
    VQ_API(filecreate, "vqut_procsql", "Create New File Failed"),
    VQ_API(fileopen, "vqut_procsql", "Open Existing File Failed"),
    VQ_API(fileclose, "vqut_procsql", "Close File Failed"),
    VQ_API(fileread, "vqut_procsql", "Read From File Failed"),
    VQ_API(filewrite, "vqut_procsql", "Write To File Failed"),
    VQ_API(badpoint, "vqsn_sendexceptionsx", "ptid is Not a Valid Point"),
    VQ_API(sqlnomemory, "vqsql_new_stmt", "SQL: memory allocation error"),
    VQ_API(sqlbadhandle, "vqsql_exec", "SQL: invalid statement"),
    VQ_API(sqlbadconversion, "vqsql_getcol", "SQL: invalid data type"),
    VQ_API(sqlbadindex, "vqsql_getcol", "SQL: column count error"),
    VQ_API(sqlnotselect, "vqsql_describe", "SQL: statement is not a SELECT"),
    VQ_API(sqltruncated, "vqsql_getcol", "SQL: returned string truncated"),
    VQ_API(textcut, "vqpt_tag", "Tagname is truncated"),
    VQ_API(textcut, "vqut_strerror", "Truncated value.  Buffer is too small"),
    VQ_API(badtextlength, "vqel_addevent", "Invalid length"),
    VQ_API(overflowed, "vqsn_getexceptions", "Exception buffer overflowed"),
    VQ_API(serverchanged, "vqsn_getexceptions", "Server changed before exception buffer emptied. Buffered data lost"),
    VQ_API(badsummary, "vqar_summary", "Invalid summary code for this server"),
    VQ_API(badarccount, "vqar_compvalues", "Invalid count"),
    VQ_API(pointbelowone, "vqar_putvalue", "Point not found"),
    VQ_API(pointbelowone, "vqsn_getsnapshot", "Point not found"),
    VQ_API(notimplemented, "vqut_fastserverversion", "Not implemented (VQ 2.1.1)"),
    VQ_API(nodefaulthost, "vqut_connect", "Default host not found"),
    VQ_API(basearchfirst, "vqba_search", "Search flag is non-zero without an initial search with 0"),
    VQ_API(basearchserver, "vqba_search", "Search flag is non-zero without an initial search for this server"),
    VQ_API(baindex, "vqba_unitinfo", "Index out of range"),
    VQ_API(scaleorder, "VQDatAutoScl", "Blank Tag"),
    VQ_API(scaleintervals, "VQDatAutoScl", "Point Data Base Full"),
    VQ_API(scalemode, "VQDatAutoScl", "Generic Error or VQ 2.x Point Out of Range or Not Defined"),
    VQ_API(nosourcepoint, "vqpt_sourcept", "Generic Error or VQ 2.x Point Out of Range or Not Defined"),
    VQ_API(invalidtime, "vqtm_parsetime", "Invalid time"),
    VQ_API(invalidtime, "vqtm_getvqtime", "Invalid time"),
    VQ_API(banotfound, "vqba_getunit", "Alias or unit not found"),
    VQ_API(banotfound, "vqba_getunitswalias", "Alias or unit not found"),
    VQ_API(basearchend, "vqba_search", "No more batches found"),
    VQ_API(buffertoosmall, "vqut_getapiversion", "The buffer is not large enough"),
    VQ_API(lognotwritten, "vqlg_putlog", "Error opening log file"),
    VQ_API(homelognotsent, "vqlg_puthomelog", "Error opening log file"),

    VQ_NET(firstunsent, "vqsql_exec", "Point not found"),  // vqsql_ falls in the family of vqs...
    VQ_NET(badlength, "vqsn_getsnapshotx", "Specified Length is Not Consistent"),
    VQ_NET(badcount, "vqsn_putsnapshots", "Specified Count is Not Valid"),
    VQ_NET(badversion, "vqsql_exec", "Incompatible VQNET Version"),
    VQ_NET(badsequence, "vqsql_exec", "Bad VQNET Message Sequence"),
    VQ_NET(toobig, "vqsql_exec", "Message Too Big for VQNET"),
    VQ_NET(nomemory, "vqsql_exec", "Memory Allocation Error"),
    VQ_NET(gridunwritten, "vqsql_exec", "Unknown Error"),
    VQ_NET(unfitreply, "vqar_getarcvaluesx", "VQNET: Corrupted Message."),

    VQ_BUF(noshm, "APIBUFFER:  Unable to create shared memory under NT"),
    VQ_BUF(shmmissing,
           "APIBUFFER:  Failure to open shared memory that should already have been created by the server. It was "
           "not found."),
    VQ_BUF(shmexists, "APIBUFFER:  When creating shared memory, a shared memory object was found already created."),
    VQ_BUF(shmhandle, "APIBUFFER:  Error obtaining a memory handle for a shared memory region."),
    VQ_BUF(nomutex, "APIBUFFER:  Error opening or creating a mutex"),
    VQ_BUF(fileunopened, "APIBUFFER:  Error opening file"),
    VQ_BUF(pathtoosmall, "APIBUFFER:  String buffer to small to hold directory path"),
    VQ_BUF(dirtoolong, "APIBUFFER:  Directory name exceeds buffer length"),
    VQ_BUF(headerunwritten, "APIBUFFER:  Error writing to a file"),
    VQ_BUF(unreadable, "APIBUFFER:  Error activating an object"),
    VQ_BUF(unwritable, "APIBUFFER:  Error passivating an object"),
    VQ_BUF(notvq2, "APIBUFFER:  Unrecognized event type"),
    VQ_BUF(novalue, "APIBUFFER:  Unable to obtain a value from an event"),
    VQ_BUF(noconnection, "APIBUFFER:  Server was disconnected"),
    VQ_BUF(senderror, "APIBUFFER:  Snapshot returned a system error"),
    VQ_BUF(bufferempty, "APIBUFFER:  Buffer is empty"),
    VQ_BUF(bufferfull, "APIBUFFER:  Buffer is full"),
    VQ_BUF(modeunknown, "APIBUFFER:  An unrecognized buffer status was encountered"),
    VQ_BUF(noini, "APIBUFFER:  Problem reading vqclient.ini file"),
    VQ_BUF(cannotcreate, "APIBUFFER:  Error creating shared memory"),
    VQ_BUF(cannotopen, "APIBUFFER:  Error opening shared memory"),
    VQ_BUF(nospace, "APIBUFFER:  Insufficient space on disk to create a file of the maximum buffer size"),
    VQ_BUF(nofile, "APIBUFFER:  Error creating a file"),
    VQ_BUF(novqpcini, "APIBUFFER:  VQPC.INI file was not found.  Windows NT"),
    VQ_BUF(slottaken, "APIBUFFER:  Attempt to add an event to a full event block"),
    VQ_BUF(nomemory, "APIBUFFER:  Out of memory"),
    VQ_BUF(nohomedir, "APIBUFFER:  Error obtaining the VQHOME directory"),
    VQ_BUF(filelimit, "APIBUFFER:  Buffer file would exceeded its specified limit"),
    VQ_BUF(badvalue, "APIBUFFER:  Error setting a value in an object"),
    VQ_BUF(notrunning, "APIBUFFER:  The memory server is not running"),
    VQ_BUF(badfile, "Unknown Error"),
    VQ_BUF(nocurrent, "Unknown Error"),
    VQ_BUF(apinomemory, "Memory Allocation Error"),
    VQ_BUF(nowriteaccess, "No Write Access - Secure Object"),
    VQ_BUF(noaccess, "No Access - Secure Object"),

    VQ_LOGIN(nofirst, "vqlg_getavailableserver",
             "GETNEXT issued without a previous GETFIRST or after ERR_NO_MORE (1) returned"),
    VQ_LOGIN(loggedon, "vqlg_login", "Already logged on"),
    VQ_LOGIN(unknownserver, "vqlg_login", "Unknown server"),
    VQ_LOGIN(noalloc, "vqlg_login", "Allocation error"),
    VQ_LOGIN(notconnected, "vqlg_disconnectnode", "Server not connected"),
    VQ_LOGIN(invalidserver, "vqlg_disconnectnode", "Invalid server"),
    VQ_LOGIN(badnodeid, "vqlg_servername", "Invalid node ID"),
    VQ_LOGIN(truncated, "vqlg_getdefserverinfo", "String truncated"),
    VQ_LOGIN(badstatus, "vqlg_login", "Bad status"),
    VQ_LOGIN(invaliddll, "vqlg_registerapp", "Invalid DLL"),
    VQ_LOGIN(badwindow, "vqlg_connectdlg", "Invalid window handle"),
    VQ_LOGIN(cancelled, "vqlg_logindlg", "Login cancelled"),
    VQ_LOGIN(notregistered, "vqlg_login", "vqlg_registerapp not called"),
    VQ_LOGIN(unsuccessful, "vqlg_logindlg", "Login unsuccessful"),
    VQ_LOGIN(nouser, "vqlg_login", "User not found"),
    VQ_LOGIN(noini, "vqlg_login", "Login initialization data not found"),
    VQ_LOGIN(definecancelled, "vqlg_addnewserver", "Define connection dialog cancelled"),
    VQ_LOGIN(iniunwritable, "vqlg_addnewserver", "Can't write the login initialization data"),
    VQ_LOGIN(novqpcini, "vqlg_addnewserver", "VQPC initialization data not found"),
    VQ_LOGIN(nowindir, "vqlg_addnewserver", "Can't find Windows directory"),
    VQ_LOGIN(nohome, "vqlg_addnewserver", "Can't find VQHOME or VQPCSHARE definition"),
    VQ_LOGIN(serverexists, "vqlg_addnewserver", "Server already exists"),
    VQ_LOGIN(badservertype, "vqlg_addnewserver", "Illegal server type"),
};

// Goes through the table row by row, asks errortext for the message of the row's code and
// function, and compares it with a message put together here from the same code and the expected
// text.
TEST(ResultCodes, EachNameIsTheCodeOfItsTextInItsFamily) {
  for (const Named& n : kNamed) {
    // Roomy enough for the table: the longest text, that of shmmissing, has 112 characters, and
    // the head adds at most 14.
    char msg[256];
    // Passed by address, so the call is able to change it. Declaring it inside the loop gives each
    // row the full 256 again.
    uint32_t len = sizeof msg;
    // An ASSERT, because msg is not initialised and means nothing if the call failed. It ends the
    // whole test, so later rows then go unchecked.
    ASSERT_EQ(0, errortext(n.code, msg, &len, n.function)) << n.name;
    // The longest head is "[-2147483648] ", 14 characters and the closing zero, so 24 bytes cannot
    // be overrun or cut short.
    char head[24];
    // A code of -5 gives "[-5] ", with the space before the text included. The cast makes the
    // argument the int that %d requires, whatever type int32_t is.
    std::snprintf(head, sizeof head, "[%d] ", static_cast<int>(n.code));
    // The std::string on the left makes this a comparison of contents; two char pointers would be
    // compared by address. The head is part of it, so the printed number is checked along with the
    // words, and nothing may follow the text. As an EXPECT it lets the loop go on and report all
    // mismatched rows in one run. The function is named too, because a constant with two rows
    // would otherwise be ambiguous.
    EXPECT_EQ(std::string(head) + n.text, msg) << n.name << " from " << n.function;
  }
}

}  // namespace
