/*
 * Turns a text id into a string literal through a single switch, so the result lives as long as
 * the program and must not be freed.
 */
#include "login/logintext.h"

namespace vqlogin {

const char* logintext(int id) {
  switch (id) {
    case kTextIniTail: return "\\..\\DAT\\VQLOGIN.INI";
    case kTextNodeSection: return "VQNODEIDENTIFIERS";
    case kTextDefaults: return "DEFAULTS";
    case kTextType: return "VQ";
    case kTextUserSuffix: return "USER";
    case kTextDefaultServer: return "VQSERVER";
    case kTextDisconnected: return "DISCONNECTED";
    case kTextIniName: return "\\VQLOGIN.INI";
    case kTextRead: return "READ";
    case kTextReadWrite: return "READ/WRITE";
    case kTextMixed: return "MIXED";
    case kTextHelpTail: return "\\library\\plotdesk.hlp";
    case kTextHelpFile: return "HELPFILE";
    case kTextNoHelp: return "Help not available for the current topic";
    case kTextServices: return "Services";
    case kTextDefaultPort: return "5450";
    case kTextDatTail: return "\\DAT";
    // An id without a case, such as 12, gives an empty text and not null, so the result can be
    // read without a test.
    default: return "";
  }
}

}  // namespace vqlogin
