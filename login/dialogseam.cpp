/*
 * Routes the core's dialog requests through one table of function pointers, so that the core runs
 * with or without a user interface. Each wrapper tests the table and its own entry at the moment
 * of the call, so a table may be partly filled or exchanged between calls. The table pointer is
 * the state that the wrappers share; it has no lock, so registration must not overlap with calls
 * from another thread. A message box without an entry is the one case that computes its answer,
 * from the style bits.
 */
#include "login/dialogseam.h"

#include <cstdio>

namespace vqlogin {

namespace {

// Constant-initialized, so that a dialog unit may register from its own
// static initializer whatever the order of initialisation.
const DialogTable* registered = nullptr;

// The answer of a message box nobody shows: its default button.
int defaultanswer(uint32_t style) {
  // Indexed by the button set in the low four style bits, with one array for each position of the
  // default button. A set with fewer buttons than the position repeats its last one, so OK/Cancel
  // answers 2 in both second and third.
  static const int first[] = {1, 1, 3, 6, 6, 4, 2};  // OK, OK, Abort, Yes, Yes, Retry, Cancel
  static const int second[] = {1, 2, 4, 7, 7, 2, 10};
  static const int third[] = {1, 2, 5, 2, 7, 2, 11};
  const uint32_t buttons = style & 0xF;
  // The arrays have seven elements; sets 7 to 15 would read past their end.
  if (buttons > 6) return 1;
  // Style 0x134 is button set 4 with icon bits 0x30 and the second button as default, so second[4]
  // answers 7, No. The icon bits lie outside both masks.
  switch (style & 0xF00) {
    case 0x100: return second[buttons];
    case 0x200: return third[buttons];
    default: return first[buttons];
  }
}

}  // namespace

void registerdialogs(const DialogTable* table) { registered = table; }

namespace dialog {

int login(AppRegistration& reg, void* parent, std::string& server, std::string& user, std::string& password,
          int32_t& access, int32_t& result) {
  // The table is tested before its entry because || stops at the first true test, which keeps a
  // null table from being read.
  if (registered == nullptr || registered->login == nullptr) return kDialogCancel;
  return registered->login(reg, parent, server, user, password, access, result);
}

int askonly(void* parent, std::string& server, std::string& user, std::string& password) {
  if (registered == nullptr || registered->askonly == nullptr) return kDialogCancel;
  return registered->askonly(parent, server, user, password);
}

int connections(AppRegistration& reg, void* parent) {
  if (registered == nullptr || registered->connections == nullptr) return kDialogCancel;
  return registered->connections(reg, parent);
}

int defineconnection(void* parent, std::string& node, std::string& user, std::string& port, bool showhelp) {
  if (registered == nullptr || registered->defineconnection == nullptr) return kDialogCancel;
  return registered->defineconnection(parent, node, user, port, showhelp);
}

int tagsearch(AppRegistration& reg, void* parent) {
  if (registered == nullptr || registered->tagsearch == nullptr) return kDialogCancel;
  return registered->tagsearch(reg, parent);
}

int pointattributes(AppRegistration& reg, void* parent, TagRecord* list) {
  if (registered == nullptr || registered->pointattributes == nullptr) return kDialogCancel;
  return registered->pointattributes(reg, parent, list);
}

int iswindow(void* handle) {
  if (registered == nullptr || registered->iswindow == nullptr) return 0;
  return registered->iswindow(handle);
}

void* activewindow() {
  if (registered == nullptr || registered->activewindow == nullptr) return nullptr;
  return registered->activewindow();
}

void winhelp(void* window, const std::string& helpfile, uint32_t command, uint32_t data) {
  if (registered == nullptr || registered->winhelp == nullptr) return;
  registered->winhelp(window, helpfile, command, data);
}

int messagebox(void* owner, const std::string& text, const std::string& caption, uint32_t style) {
  if (registered != nullptr && registered->messagebox != nullptr)
    return registered->messagebox(owner, text, caption, style);
  // No front end: the text goes to standard error.
  if (caption.empty())
    std::fprintf(stderr, "%s\n", text.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return defaultanswer(style);
}

}  // namespace dialog

}  // namespace vqlogin
