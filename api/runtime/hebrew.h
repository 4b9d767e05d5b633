// Visual reordering of Hebrew texts received from a server, applied when the
// process's language is Hebrew.
#pragma once

#include <cstddef>

// Reverses each Hebrew run of text in place and keeps digit sequences inside
// a run in reading order. A run starts at a byte 0xE0 to 0xFA and ends before
// an ASCII letter or a byte 0x21 to 0x2F. Returns the text's length.
int hebrewreorder(char* text);

// Reverses the run's bytes, then each digit sequence in it back again.
void reverseruns(char* run, int n);

// Reverses n bytes in place.
void reversebytes(char* text, int n);
