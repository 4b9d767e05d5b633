// vqlogin's string table: the texts of the core, under their resource ids.
#pragma once

namespace vqlogin {

// The text of a string-table id, or "" for an id the table does not hold.
const char* logintext(int id);

// The ids the core uses.
enum logintextid {
  kTextIniTail = 6,         // "\..\DAT\VQLOGIN.INI"
  kTextNodeSection = 7,     // "VQNODEIDENTIFIERS"
  kTextDefaults = 8,        // "DEFAULTS"
  kTextType = 9,            // "VQ"
  kTextUserSuffix = 10,     // "USER"
  kTextDefaultServer = 11,  // "VQSERVER"
  kTextDisconnected = 13,   // "DISCONNECTED"
  kTextIniName = 16,        // "\VQLOGIN.INI"
  kTextRead = 22,           // "READ"
  kTextReadWrite = 23,      // "READ/WRITE"
  kTextMixed = 24,          // "MIXED"
  kTextHelpTail = 27,       // "\library\plotdesk.hlp"
  kTextHelpFile = 28,       // "HELPFILE"
  kTextNoHelp = 29,         // "Help not available for the current topic"
  kTextServices = 30,       // "Services"
  kTextDefaultPort = 34,    // "5450"
  kTextDatTail = 35,        // "\DAT"
};

}  // namespace vqlogin
