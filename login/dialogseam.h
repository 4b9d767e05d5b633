// The seam between vqlogin's core and its dialogs.
//
// The core asks a dialog through one function per dialog below; the dialog
// layer registers the functions that build and run its dialogs with
// registerdialogs(). Until a table is registered (and for every entry that a
// table leaves null), each dialog answers as a dialog the user cancelled:
// the modal result is kDialogCancel and nothing is copied back. No handle is
// a window then (iswindow answers 0), help requests are dropped, and a
// message box writes its text to standard error and answers its default
// button.
//
// Modal results are the dialog's button (kDialogOk, kDialogCancel), or
// kDialogNotBuilt when the dialog could not be built. Every function runs on
// the caller's thread and returns when the dialog has closed. `parent` is the
// owner window the client passed (null for none); it is one of the dialog
// layer's handles whenever it is not null, since the exported functions
// refuse any other handle with iswindow().
//
// Passwords pass through these arguments only; the dialog layer keeps them
// out of its transcripts and wipes its own copies when a dialog closes.
#pragma once

#include <cstdint>
#include <string>

#include "include/vqlogin.h"

namespace vqlogin {

class AppRegistration;

constexpr int kDialogOk = 1;
constexpr int kDialogCancel = 2;
constexpr int kDialogNotBuilt = -1;

// Message-box styles and answers (the Windows numbers).
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr int kIdOk = 1;

// WinHelp commands.
constexpr uint32_t kHelpContext = 0x1;
constexpr uint32_t kHelpContents = 0x3;

struct DialogTable {
  // The Login dialog in login mode, for the registration's login flow. It
  // shows server, user and password (empty) and, when the user presses OK,
  // logs in itself with reg.DoLogin(server, user, password, access); it
  // stays open while that fails. On OK the server, user and password typed
  // are copied back, `access` holds the login's access flags and `result`
  // the login's result (0).
  int (*login)(AppRegistration& reg, void* parent, std::string& server, std::string& user, std::string& password,
               int32_t& access, int32_t& result);

  // The Login dialog in ask-only mode (vqlg_logindialog): logs nobody in.
  // On OK the server, user and password typed are copied back.
  int (*askonly)(void* parent, std::string& server, std::string& user, std::string& password);

  // The Connections dialog of the registration (vqlg_connectdlg).
  int (*connections)(AppRegistration& reg, void* parent);

  // The Define Connection dialog: node, user and port text in (the port
  // proposed, "5450") and, on OK, out as typed. The Help button is shown
  // only when showhelp is true.
  int (*defineconnection)(void* parent, std::string& node, std::string& user, std::string& port, bool showhelp);

  // The Tag Search dialog of the registration (vqlg_tagsearchdlg); it
  // leaves its criteria, rows and selection in reg's Tag Search memory.
  int (*tagsearch)(AppRegistration& reg, void* parent);

  // The Point Attributes dialog of the registration for the points of a
  // TagRecord list (vqlg_pointattdlg); the list stays the caller's.
  int (*pointattributes)(AppRegistration& reg, void* parent, TagRecord* list);

  // 1 when the handle is one of the dialog layer's windows (a dialog, or
  // the layer's console owner), else 0.
  int (*iswindow)(void* handle);

  // The active window of the calling thread, or null.
  void* (*activewindow)();

  // A help request (WinHelp): the help file and a command (kHelpContext
  // with the context as data, kHelpContents).
  void (*winhelp)(void* window, const std::string& helpfile, uint32_t command, uint32_t data);

  // A message box on `owner` (null: the application's): the button pressed.
  int (*messagebox)(void* owner, const std::string& text, const std::string& caption, uint32_t style);
};

// Registers the dialog layer's table (kept by pointer: it must live as long
// as the process); null goes back to the cancelled answers. A unit of the
// dialog layer may call it from a static initializer: the seam's own state
// is constant-initialized.
void registerdialogs(const DialogTable* table);

// The calls of the core. Each forwards to the registered function, or
// answers as described at the top when there is none.
namespace dialog {
int login(AppRegistration& reg, void* parent, std::string& server, std::string& user, std::string& password,
          int32_t& access, int32_t& result);
int askonly(void* parent, std::string& server, std::string& user, std::string& password);
int connections(AppRegistration& reg, void* parent);
int defineconnection(void* parent, std::string& node, std::string& user, std::string& port, bool showhelp);
int tagsearch(AppRegistration& reg, void* parent);
int pointattributes(AppRegistration& reg, void* parent, TagRecord* list);
int iswindow(void* handle);
void* activewindow();
void winhelp(void* window, const std::string& helpfile, uint32_t command, uint32_t data);
int messagebox(void* owner, const std::string& text, const std::string& caption, uint32_t style);
}  // namespace dialog

}  // namespace vqlogin
