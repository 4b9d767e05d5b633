/*
 * Plays a text script in place of a user at the dialogs and records what happens in a transcript.
 * The constructor reduces the script to its meaningful lines; next() walks them with pos_ and has
 * parse() turn a line into an input event, while messagebox() takes "answer" lines from the same
 * cursor. open(), refresh() and closed() maintain shown_, the last described state of each open
 * dialog, so that only changes are written. Once failed_ is set, next() delivers nothing more and
 * message boxes get their default answer.
 */
#include "platform/dialogscript.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file.h"

namespace {

// Escaping line breaks keeps a multi-line text on one transcript line.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

const char* kindname(vqplat::controlkind k) {
  switch (k) {
    case vqplat::ck_static: return "static";
    case vqplat::ck_edit: return "edit";
    case vqplat::ck_button: return "button";
    case vqplat::ck_group: return "group";
    case vqplat::ck_rect: return "rect";
    case vqplat::ck_icon: return "icon";
    case vqplat::ck_list: return "list";
    case vqplat::ck_combo: return "combo";
  }
  return "?";
}

// Accepts null, so next() can pass the result of find() unchecked.
bool ispassword(const vqplat::control* c) {
  return c != nullptr && c->spec.kind == vqplat::ck_edit && (c->spec.style & vqplat::cs_password) != 0;
}

// The number must reach the end of the string: "12" succeeds, while "12x" and "" return false and
// leave v untouched.
bool toint(const std::string& s, int& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long n = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0') return false;
  v = static_cast<int>(n);
  return true;
}

}  // namespace

vqplat::scriptdriver::scriptdriver(const std::string& script) {
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    // getline leaves the '\r' of a CRLF ending in place, where it would become part of the last
    // argument.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    // A '#' counts as a comment only at the start, so "text 5 #1" keeps its "#1". Trailing blanks
    // also stay, since they may belong to a text.
    if (b == std::string::npos || line[b] == '#') continue;
    lines_.push_back(line.substr(b));
  }
}

// Starts the file afresh with the transcript so far, so lines written before this call are kept;
// write() then appends. "-" selects stderr, and an empty path keeps the transcript in memory only.
void vqplat::scriptdriver::settranscriptfile(const std::string& path) {
  file_ = path;
  if (!file_.empty() && file_ != "-") {
    std::ofstream out(file_, std::ios::trunc);
    out << transcript_;
  }
}

void vqplat::scriptdriver::write(const std::string& line) {
  transcript_ += line;
  transcript_ += '\n';
  if (file_ == "-") {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else if (!file_.empty()) {
    std::ofstream out(file_, std::ios::app);
    out << line << '\n';
  }
}

// Controls with id -1 appear only when labels is true. open() lists them once, but the snapshots
// leave them out, so a change in such a control alone is not reported.
std::string vqplat::scriptdriver::describe(const vqplat::dialog& d, bool labels) {
  std::string out;
  for (const control& c : d.controls()) {
    if (c.spec.id == -1 && !labels) continue;
    std::string line = "  " + std::to_string(c.spec.id) + " " + kindname(c.spec.kind);
    if (c.spec.kind == ck_list || c.spec.kind == ck_combo) {
      if (c.spec.kind == ck_combo) {
        line += " current=" + std::to_string(c.current);
        if (c.current >= 0) line += " " + quoted(c.items[c.current]);
      } else {
        std::string sel;
        // Rows 0 and 2 selected give "sel=0,2"; no selection gives "sel=-".
        for (size_t i = 0; i < c.selected.size(); ++i)
          if (c.selected[i]) sel += (sel.empty() ? "" : ",") + std::to_string(i);
        line += " rows=" + std::to_string(c.items.size()) + " sel=" + (sel.empty() ? "-" : sel);
        if (!c.redraw) line += " noredraw";
      }
    } else {
      line += " " + quoted(ispassword(&c) ? std::string(c.text.size(), '*') : c.text);
    }
    if (!c.enabled) line += " disabled";
    if (!c.visible) line += " hidden";
    // Without the -1 test, a focus value of -1 would mark every control that has that id.
    if (c.spec.id != -1 && c.spec.id == d.focus()) line += " focus";
    if (c.spec.id != -1 && c.spec.id == d.defaultid() && c.spec.kind == ck_button) line += " default";
    out += line + "\n";
    if (c.spec.kind == ck_list || c.spec.kind == ck_combo) {
      // One nonzero value is enough to print the data of every row, zeros included.
      bool data = false;
      for (int32_t v : c.data) data = data || v != 0;
      for (size_t i = 0; i < c.items.size(); ++i) {
        std::string row =
            "    " + std::to_string(i) + (c.spec.kind == ck_list && c.selected[i] ? "* " : "  ") + quoted(c.items[i]);
        if (data) row += " data=" + std::to_string(c.data[i]);
        out += row + "\n";
      }
    }
  }
  return out;
}

bool vqplat::scriptdriver::open(vqplat::dialog& d) {
  dialog* p = fromhandle(d.parent());
  std::string parent = d.parent() == 0                 ? "none"
                       : p != nullptr                  ? std::to_string(p->templateid())
                       : d.parent() == consolewindow() ? "console"
                                                       : "other";
  write("open " + std::to_string(d.templateid()) + " " + quoted(d.caption()) + " parent=" + parent);
  std::string all = describe(d, true);
  // write() adds its own newline, so the last one is dropped.
  if (!all.empty()) all.pop_back();
  write(all);
  shown_.emplace_back(&d, describe(d, false));
  return true;
}

// Writes only when the description differs from the snapshot. The position is not part of it, so a
// move alone writes nothing, and neither does a dialog absent from shown_.
void vqplat::scriptdriver::refresh(vqplat::dialog& d) {
  std::string now = describe(d, false);
  for (auto& s : shown_) {
    if (s.first != &d) continue;
    if (s.second == now) return;
    // Stored before the final newline is cut; a trimmed copy would differ from every later
    // description.
    s.second = now;
    now.pop_back();
    write("state " + std::to_string(d.templateid()) + " at " + std::to_string(d.x()) + "," + std::to_string(d.y()));
    write(now);
    return;
  }
}

void vqplat::scriptdriver::closed(vqplat::dialog& d, int result) {
  write("end " + std::to_string(d.templateid()) + " " + std::to_string(result));
  // Going backwards, an erase shifts only entries already visited.
  for (size_t i = shown_.size(); i-- > 0;)
    if (shown_[i].first == &d) shown_.erase(shown_.begin() + static_cast<long>(i));
}

// Returns false for an unknown verb or a bad argument, possibly with ev partly filled. Rows are
// appended to whatever ev already holds.
bool vqplat::scriptdriver::parse(const std::string& line, vqplat::dialog& d, vqplat::inputevent& ev) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  int id = 0;
  std::string arg;
  if (verb == "key") {
    in >> arg;
    static const std::pair<const char*, inputevent::kind_t> keys[] = {
        {"enter", inputevent::enter},     {"esc", inputevent::escape}, {"tab", inputevent::tab},
        {"backtab", inputevent::backtab}, {"f1", inputevent::f1},      {"close", inputevent::close}};
    for (const auto& k : keys)
      if (arg == k.first) {
        ev.kind = k.second;
        return true;
      }
    return false;
  }
  if (verb == "setting") {
    ev.kind = inputevent::settingchange;
    std::getline(in >> std::ws, ev.text);
    return true;
  }
  in >> arg;
  if (!toint(arg, id)) return false;
  ev.id = id;
  if (verb == "click" || verb == "dblclick") {
    ev.kind = verb == "click" ? inputevent::click : inputevent::dblclick;
    return true;
  }
  if (verb == "text" || verb == "choosetext") {
    // The text is the rest of the line after the id and one blank.
    size_t at = line.find(arg, verb.size()) + arg.size();
    std::string rest = at < line.size() ? line.substr(at + 1) : std::string();
    if (verb == "text") {
      ev.kind = inputevent::settext;
      ev.text = rest;
      return true;
    }
    ev.kind = inputevent::choose;
    ev.index = d.cbfindexact(id, rest);
    return ev.index >= 0;
  }
  if (verb == "select") {
    ev.kind = inputevent::select;
    int r = 0;
    std::string tok;
    // No rows at all is valid and leaves ev.rows unextended; one bad token rejects the whole line.
    while (in >> tok) {
      if (!toint(tok, r)) return false;
      ev.rows.push_back(r);
    }
    return true;
  }
  if (verb == "choose") {
    ev.kind = inputevent::choose;
    in >> arg;
    return toint(arg, ev.index);
  }
  return false;
}

// With wait false only "pump" lines can deliver an event; the other lines stay put until a call
// with wait true.
bool vqplat::scriptdriver::next(vqplat::dialog& d, vqplat::inputevent& ev, bool wait) {
  while (!failed_ && pos_ < lines_.size()) {
    const std::string& line = lines_[pos_];
    // The count belongs to one script line, so it restarts when the cursor has moved.
    if (pumpline_ != pos_) {
      pumpline_ = pos_;
      pumps_ = 0;
    }
    if (line.compare(0, 5, "pump ") == 0) {
      std::istringstream in(line.substr(5));
      int n = 0;
      in >> n;
      std::string rest;
      std::getline(in >> std::ws, rest);
      if (wait) {
        write("> " + line + " (no such pump: dropped)");
        ++pos_;
        continue;
      }
      // "pump 3 click 5" returns false on the first two polls and delivers the click on the third.
      if (++pumps_ < n) return false;
      ++pos_;
      if (!parse(rest, d, ev)) {
        write("script: cannot use " + quoted(line));
        failed_ = true;
        return false;
      }
      write("> " + line);
      return true;
    }
    if (!wait) return false;
    // messagebox() consumes answers itself, so one met here had no box to reply to.
    if (line.compare(0, 7, "answer ") == 0) {
      write("> " + line + " (no message box: dropped)");
      ++pos_;
      continue;
    }
    ++pos_;
    // A matching "expect" yields no event and the loop goes on; a mismatch ends the script.
    if (line.compare(0, 7, "expect ") == 0) {
      int want = 0;
      if (toint(line.substr(7), want) && want == d.templateid()) continue;
      write("script: expected dialog " + line.substr(7) + ", the top dialog is " + std::to_string(d.templateid()));
      failed_ = true;
      break;
    }
    if (!parse(line, d, ev)) {
      write("script: cannot use " + quoted(line));
      failed_ = true;
      break;
    }
    // Echoing the line would reveal the password, so only its length is shown.
    if (ev.kind == inputevent::settext && ispassword(d.find(ev.id)))
      write("> text " + std::to_string(ev.id) + " " + std::string(ev.text.size(), '*'));
    else
      write("> " + line);
    return true;
  }
  return false;
}

// The default is yes for a yes/no box and ok otherwise. An "answer" line at the cursor replaces
// it; one without a valid number is consumed but leaves the default.
int vqplat::scriptdriver::messagebox(vqplat::dialog* owner, const std::string& text, const std::string& caption,
                                     unsigned style) {
  int answer = (style & 0xF) == mb_yesno ? answer_yes : answer_ok;
  if (!failed_ && pos_ < lines_.size() && lines_[pos_].compare(0, 7, "answer ") == 0) {
    int n = 0;
    if (toint(lines_[pos_].substr(7), n)) answer = n;
    ++pos_;
  }
  std::string icon = (style & 0xF0) == mb_iconwarning ? " warning" : "";
  write("message " + quoted(caption) + " " + quoted(text) + icon + " owner=" +
        (owner != nullptr ? std::to_string(owner->templateid()) : "none") + " -> " + std::to_string(answer));
  return answer;
}

void vqplat::scriptdriver::help(const std::string& file, unsigned command, uint32_t data) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(data));
  if (command == help_context)
    write("help " + quoted(file) + " context " + hex);
  else if (command == help_contents)
    write("help " + quoted(file) + " contents");
  else
    write("help " + quoted(file) + " command " + std::to_string(command));
}

// Writes transitions only: from the normal state, counts 1, 2, 1, 0 give one "cursor wait" and one
// "cursor normal".
void vqplat::scriptdriver::waitcursor(int count) {
  bool now = count > 0;
  if (now != waiting_) write(now ? "cursor wait" : "cursor normal");
  waiting_ = now;
}

// Returns null with the reason in why if the script cannot be opened or read. An empty transcript
// path means stderr.
std::unique_ptr<vqplat::frontend> vqplat::scriptfromfile(const std::string& scriptpath,
                                                         const std::string& transcriptpath, std::string& why) {
  // A directory opens but fails its read: every failure comes with the
  // system's own reason.
  std::string text;
  vqplat::vqfile in;
  int err = in.open(scriptpath, vqplat::fileopen::read);
  char buf[4096];
  // A read of 0 ends the loop; a negative one sets err, which stops it before another read.
  for (int64_t n; err == 0 && (n = in.read(buf, sizeof buf)) != 0;) {
    if (n < 0)
      err = in.error();
    else
      text.append(buf, static_cast<size_t>(n));
  }
  (void)in.close();  // read only
  if (err != 0) {
    why = std::strerror(err);
    return nullptr;
  }
  auto driver = std::make_unique<scriptdriver>(text);
  driver->settranscriptfile(transcriptpath.empty() ? "-" : transcriptpath);
  return driver;
}
