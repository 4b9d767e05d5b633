// The fatal-error message box and the end of the process after it.
//
// On Windows a fatal error shows a system-modal message box (as a service
// notification, so that it reaches the interactive desktop from a service)
// and then raises the array-bounds-exceeded exception. Here the box goes to
// the process's front end when one has been installed, and to standard error
// when there is none; the exception becomes std::abort().
#pragma once

namespace vqplat {

// A front end's way of showing a fatal message box: it must show caption and
// text and return once the user has acknowledged it.
typedef void (*fatalboxfn)(const char* caption, const char* text);

// Installs (or, with null, removes) the front end's box. With none installed
// the box writes "<caption>: <text>" and a newline to standard error.
void setfatalbox(fatalboxfn fn);

// Shows the fatal message box; returns when it has been acknowledged.
// Null caption or text count as empty.
void fatalbox(const char* caption, const char* text);

// Ends the process as the array-bounds-exceeded exception would: std::abort()
// (SIGABRT, exit status 134 in a shell); should control ever come back, the
// process exits with code 1.
[[noreturn]] void fatalexit();

}  // namespace vqplat
