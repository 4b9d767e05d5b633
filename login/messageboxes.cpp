/*
 * Turns ids or plain texts into strings and hands them to the dialog seam's message box, whose
 * answer is returned unchanged. The id and text forms follow the same path once logintext has
 * supplied the texts. The forms with an owner go through show, which settles the caption, while
 * the active-window forms call the seam directly.
 */
#include "login/messageboxes.h"

#include <string>

#include "login/dialogseam.h"
#include "login/logintext.h"

namespace vqlogin {

namespace {

// A null text shows as empty; a string-table id without a text does too.
std::string textof(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

int show(void* owner, const std::string& text, const std::string& caption, uint32_t style) {
  // The application's message box takes no caption of the caller's.
  return dialog::messagebox(owner, text, owner != nullptr ? caption : std::string(), style);
}

}  // namespace

int ShowMessageBox(void* owner, int textid, int captionid, uint32_t style) {
  return show(owner, textof(logintext(textid)), textof(logintext(captionid)), style);
}

int ShowMessageBox(void* owner, const char* text, const char* caption, uint32_t style) {
  return show(owner, textof(text), textof(caption), style);
}

int ShowActiveMessageBox(int textid, int captionid, uint32_t style) {
  // This bypasses show, so the caption is passed on whatever activewindow returns.
  return dialog::messagebox(dialog::activewindow(), textof(logintext(textid)), textof(logintext(captionid)), style);
}

int ShowActiveMessageBox(const char* text, const char* caption, uint32_t style) {
  return dialog::messagebox(dialog::activewindow(), textof(text), textof(caption), style);
}

int ShowOkMessageBox(void* owner, int textid, int captionid) { return ShowMessageBox(owner, textid, captionid, kMbOk); }

int ShowOkMessageBox(void* owner, const char* text, const char* caption) {
  return ShowMessageBox(owner, text, caption, kMbOk);
}

int ShowWarningText(int id) {
  return dialog::messagebox(dialog::activewindow(), textof(logintext(id)), std::string(), kMbOk | kMbIconWarning);
}

}  // namespace vqlogin
