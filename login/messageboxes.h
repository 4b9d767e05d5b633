// Message boxes of the login library for its client programs' own use: a
// text and caption given as string-table ids or as texts, shown on an owner
// window or on the active window. Each returns the button pressed (the
// Windows answer numbers). No operation of the library itself calls them
// except ShowWarningText, which the help request uses.
#pragma once

#include <cstdint>

namespace vqlogin {

// On `owner`; a null owner gives the application's message box, which
// shows the application's own caption in place of the one given.
int ShowMessageBox(void* owner, int textid, int captionid, uint32_t style);
int ShowMessageBox(void* owner, const char* text, const char* caption, uint32_t style);

// On the active window of the calling thread.
int ShowActiveMessageBox(int textid, int captionid, uint32_t style);
int ShowActiveMessageBox(const char* text, const char* caption, uint32_t style);

// On `owner` (null as above) with the OK button alone.
int ShowOkMessageBox(void* owner, int textid, int captionid);
int ShowOkMessageBox(void* owner, const char* text, const char* caption);

// The string-table text `id`, no caption, the warning icon, on the active
// window.
int ShowWarningText(int id);

}  // namespace vqlogin
