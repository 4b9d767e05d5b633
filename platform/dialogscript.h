// The headless front end: a script of actions in, a transcript of
// everything shown out.
//
// Script: one action per line; blank lines and lines starting with '#' are
// skipped. Actions go to the top dialog, in order, as its modal loop asks
// for input (a nested dialog takes the actions that follow its opening):
//   expect <dialog id>       the top dialog must be this one; otherwise the
//                            transcript says so and the input ends
//   text <id> <text>         an edit's text becomes the rest of the line
//                            (after one blank; may be empty)
//   select <id> [row ...]    a list's selection becomes exactly these rows
//   choose <id> <index>      a combo's current item
//   choosetext <id> <text>   the combo item of exactly this text
//   click <id>  |  dblclick <id>
//   key enter|esc|tab|backtab|f1|close
//   setting <section>        the setting-change message to every dialog
//   answer <n>               the answer of the next message box (without
//                            one, a box gets its default answer: OK)
//   pump <n> <action>        the action is given at the n-th pump of a
//                            handler after this line became current (to
//                            abort a search); a modal loop that reaches the
//                            line first drops it with a note
// When the script runs out, every dialog still open is cancelled.
//
// Transcript: "open", "state" (the controls with an id, written whenever
// they changed), "> action", "message", "help", "cursor" and "end" lines.
// A password edit shows one '*' per character, in states and actions alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace vqplat {

class scriptdriver : public frontend {
 public:
  explicit scriptdriver(const std::string& script);
  // Also writes the transcript to this file as it grows ("" for none, "-"
  // for standard error).
  void settranscriptfile(const std::string& path);
  const std::string& transcript() const { return transcript_; }
  // Actions not yet used.
  size_t remaining() const { return lines_.size() - pos_; }

  [[nodiscard]] bool open(dialog& d) override;
  [[nodiscard]] bool next(dialog& d, inputevent& ev, bool wait) override;
  void refresh(dialog& d) override;
  void closed(dialog& d, int result) override;
  int messagebox(dialog* owner, const std::string& text, const std::string& caption, unsigned style) override;
  void help(const std::string& file, unsigned command, uint32_t data) override;
  void waitcursor(int count) override;

  // The screen in pixels of this front end (a 1024 x 768 screen unless set).
  void setscreen(int w, int h) {
    screenw_ = w;
    screenh_ = h;
  }
  int screenwidth() const override { return screenw_; }
  int screenheight() const override { return screenh_; }

  // The state lines of a dialog as the transcript shows them.
  static std::string describe(const dialog& d, bool labels);

 private:
  bool parse(const std::string& line, dialog& d, inputevent& ev);
  void write(const std::string& line);

  std::vector<std::string> lines_;
  size_t pos_ = 0;
  int pumps_ = 0;  // pumps since the current line became current
  size_t pumpline_ = static_cast<size_t>(-1);
  bool failed_ = false;
  bool waiting_ = false;
  std::string transcript_;
  std::string file_;
  std::vector<std::pair<const dialog*, std::string>> shown_;
  int screenw_ = 1024;
  int screenh_ = 768;
};

// A script driver over a script file, writing its transcript to a file (""
// for standard error). Null when the script cannot be read (missing,
// unreadable, a directory): why then holds the system's text for it.
std::unique_ptr<frontend> scriptfromfile(const std::string& scriptpath, const std::string& transcriptpath,
                                         std::string& why);

}  // namespace vqplat
