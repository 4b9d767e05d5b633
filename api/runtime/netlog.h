// Log records of the server link: formatted, then written to the message log
// with the source "VQ-API".
#pragma once

#include <string>
#include <vector>

// printf-style; the record is cut to 1023 characters.
void netlog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Test seam: every record written afterwards is also appended to lines
// (nullptr stops it). Not exported.
void netlog_capturefortest(std::vector<std::string>* lines);
