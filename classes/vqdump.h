// The dump helpers every class of the library writes its debug dump with.
//
// A dump is an indented text: depth is an int owned by the caller, 0 at the
// outermost call. A class's dump calls vqdumpintro with its header, writes
// its fields on lines that begin with vqdumpindent at the new depth, includes
// the dumps of its parts at that depth, and ends with vqdumpend. When the
// outermost dump ends, "End of Dump" and a blank line follow.
//
// This unit depends on nothing else of the library, so that every class can
// use it; VQobject's dumpintro, dumpindent and dumpend are these functions.
#pragma once

#include <ostream>

// The indentation for depth, the header, ":" and a newline (flushed); then
// depth + 1.
void vqdumpintro(std::ostream& os, const char* header, int& depth);

// Two blanks per level of depth.
void vqdumpindent(std::ostream& os, int depth);

// Ends one level: at depth 0 a warning line that no dumpintro matches it;
// otherwise depth - 1, and when that reaches 0, "End of Dump" and two newlines.
void vqdumpend(std::ostream& os, int& depth);
