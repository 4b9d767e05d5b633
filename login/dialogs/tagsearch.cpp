/*
 * Finds points on connected servers by tag mask, descriptor, point source and value, and lists
 * them for selection. Search totals the mask's matches on the chosen servers, then SearchServer
 * walks them and AddIfMatching applies the other filters. A match goes both into the
 * registration's tagsearch rows and into the list box, whose positions later serve as indexes into
 * those rows. That state outlives the dialog: SetRegistration loads the filters before it opens,
 * and SaveState writes them back.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>

#include "api/base/apicodes.h"
#include "include/vqlogin.h"
#include "login/dialogs/dialogs.h"
#include "login/dialogs/templates.h"
#include "login/loginapp.h"
#include "login/logincodes.h"
#include "login/logincache.h"
#include "login/registration.h"
#include "login/serverlist.h"
#include "platform/charset.h"

namespace vqlogin {

namespace {

constexpr int kTagMask = 102;
constexpr int kCombo = 115;
constexpr int kList = 158;
constexpr int kSearch = 116;
constexpr int kAbort = 154;
constexpr int kReset = 153;
constexpr int kSelectAll = 156;
constexpr int kPtAttr = 157;
constexpr int kTagLen = 256;

int32_t setservernode(const std::string& server) {
  std::vector<char> name = cstring(server);
  return vqlg_setservernode(name.data());
}

std::string stripblanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

// Returns 1 on success, or 0 with value untouched when the text is empty or malformed. With ',' as
// decimal and '.' as thousands, "1.234,5" becomes "1234.5". count holds the digits since the last
// separator.
int NormalizeNumber(const std::string& text, double& value, const std::string& decimal, const std::string& thousands) {
  std::string t = stripblanks(text);
  if (t.empty()) return 0;
  std::string out;
  int count = 0;
  bool sawdecimal = false, sawthousands = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      ++count;
      out += c;
    } else if (c == '-') {
      if (count != 0) return 0;
      out += c;
    } else if (!decimal.empty() && c == decimal[0]) {
      // Once a thousands separator has been seen, the group that ends here must have exactly three
      // digits, so "1.23,5" is refused under those separators.
      if (sawdecimal || (sawthousands && count != 3)) return 0;
      out += '.';
      count = 0;
      sawdecimal = true;
    } else if (!thousands.empty() && c == thousands[0]) {
      if (sawdecimal || count == 0 || (sawthousands && count != 3)) return 0;
      count = 0;
      sawthousands = true;
    } else {
      return 0;
    }
  }
  // Without a decimal separator nothing has checked the last group yet: "1,23" with ',' as
  // thousands ends with count 2 and fails.
  if (sawthousands && !sawdecimal && count != 3) return 0;
  // The C locale's conversion, whatever the process's locale; a text with
  // no number in it ("-", "--5") converts to 0.
  std::istringstream in(out);
  in.imbue(std::locale::classic());
  double v = 0;
  if (!(in >> v)) v = 0;
  value = v;
  return 1;
}

TagSearchDialog::TagSearchDialog(vqplat::hwnd parent, AppRegistration* reg)
    : VqDialog(tagsearchtemplate, parent, reg, 5) {
  setpumpabort(kAbort);
  on(kSearch, vqplat::nf_clicked, [this] { Search(); });
  // Only raises the flag; SearchServer sees it after its next pump() and leaves the loop, so the
  // search ends in the normal way.
  on(kAbort, vqplat::nf_clicked, [this] { abortflag = 1; });
  on(kReset, vqplat::nf_clicked, [this] { Reset(); });
  on(kSelectAll, vqplat::nf_clicked, [this] {
    lbselect(kList, -1, true);
    enable(kPtAttr, lbselcount(kList) > 0);
  });
  on(kPtAttr, vqplat::nf_clicked, [this] { PointAttributes(); });
  on(1010, vqplat::nf_clicked, [this] {
    vqlg_connectdlg(reinterpret_cast<void*>(handle()));
    FillServerCombo();
  });
  auto ok = [this] {
    SaveState();
    enddialog(vqplat::idok);
  };
  on(vqplat::idok, vqplat::nf_clicked, ok);
  on(kList, vqplat::nf_dblclk, ok);
  on(vqplat::idcancel, vqplat::nf_clicked, [this] {
    lbselect(kList, -1, false);
    SaveState();
    enddialog(vqplat::idcancel);
  });
  on(kList, vqplat::nf_selchange, [this] { enable(kPtAttr, lbselcount(kList) > 0); });
  on(kCombo, vqplat::nf_selchange, [] {});
}

// Takes over the filters saved last; the rows are not copied here but read from the registration
// in oninitdialog.
void TagSearchDialog::SetRegistration(AppRegistration* reg) {
  if (reg == nullptr) return;
  const TagSearchState& s = reg->tagsearch;
  server = s.lastserver;
  tagmask = s.tagmask;
  descriptor = s.descriptor;
  pointsource = s.pointsource;
  value = s.value;
}

void TagSearchDialog::exchange(vqplat::dataexchange& dx) {
  dx.text(102, tagmask);
  dx.text(103, descriptor);
  dx.text(1003, pointsource);
  dx.text(1004, value);
}

bool TagSearchDialog::oninitdialog() {
  bool r = VqDialog::oninitdialog();
  FillServerCombo();
  lbsettabstops(kList, {32});
  lbsetextent(kList, 312 * widthofw(kList));
  if (registration() != nullptr)
    for (const std::string& row : registration()->tagsearch.rows) lbadd(kList, row);
  enable(kSelectAll, lbcount(kList) > 0);
  settext(113, "");
  settext(114, "");
  enable(kAbort, false);
  return r;
}

void TagSearchDialog::onsettingchange(const std::string& section) {
  if (upper(section) == "INTL") theApp().RefreshSeparators();
}

// With no combo entry chosen, the earlier server name is kept. The cursor is reset because the
// selection it belongs to has been replaced.
void TagSearchDialog::SaveState() {
  updatedata(true);
  int cur = cbcurrent(kCombo);
  std::string text;
  if (cur >= 0 && cbtext(kCombo, cur, text)) server = text;
  if (registration() == nullptr) return;
  TagSearchState& s = registration()->tagsearch;
  s.lastserver = server;
  s.tagmask = tagmask;
  s.descriptor = descriptor;
  s.pointsource = pointsource;
  s.value = value;
  s.selected.clear();
  for (int pos : lbselected(kList)) s.selected.push_back(static_cast<int16_t>(pos));
  s.selectioncursor = kCursorNotStarted;
}

// Lists servers that are logged in and not marked disconnected, plus one entry for all of them.
// The former choice is found again by its text, else the first row is taken.
void TagSearchDialog::FillServerCombo() {
  cbreset(kCombo);
  ServerList& list = theApp().servers;
  int added = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const ServerRecord* r = list.at(i);
    if (r->logincount > 0 && r->disconnected == 0 && cbadd(kCombo, r->name) >= 0) ++added;
  }
  if (added > 0) cbadd(kCombo, dialogtext(59142));
  enable(kSearch, added > 0);
  int at = cbfindexact(kCombo, server);
  cbsetcurrent(kCombo, at >= 0 ? at : (cbcount(kCombo) > 0 ? 0 : -1));
  enable(kSelectAll, registration() != nullptr && !registration()->tagsearch.rows.empty());
  enable(kPtAttr, lbselcount(kList) > 0);
}

// Starts a search only for its found count and drops the point returned. The mask alone is
// counted, so the total means points to examine, not points that will be listed. Failure counts as
// 0.
int32_t TagSearchDialog::CountMatches(const std::string& s) {
  if (setservernode(s) != 0) return 0;
  int32_t more = 0, point = 0, found = 0;
  char tag[kTagLen] = {};
  if (registration()->api.wildcardsearch(tagmask.c_str(), 0, &more, tag, kTagLen, &point, &found) != 0) return 0;
  return found;
}

void TagSearchDialog::ShowProgress(int32_t found, int32_t processed, int32_t total) {
  settext(113, std::to_string(found));
  // The product is formed in double, so large counts cannot overflow int32_t; 1 of 3 gives 33, and
  // a total of 0 counts as done.
  int32_t pct = total == 0 ? 100 : static_cast<int32_t>(static_cast<double>(processed) * 100.0 / total);
  settext(114, std::to_string(pct));
}

void TagSearchDialog::Search() {
  if (registration() == nullptr) return;
  TagSearchState& s = registration()->tagsearch;
  lbreset(kList);
  s.rows.clear();
  s.selected.clear();
  updatedata(true);
  pointsource = upper(pointsource);
  int cur = cbcurrent(kCombo);
  std::string chosen;
  if (cur < 0 || !cbtext(kCombo, cur, chosen)) return;
  std::vector<std::string> servers;
  if (chosen == dialogtext(59142)) {
    for (int i = 0; i < cbcount(kCombo); ++i) {
      std::string t;
      if (cbtext(kCombo, i, t) && t != dialogtext(59142)) servers.push_back(t);
    }
  } else {
    servers.push_back(chosen);
  }
  int32_t total = 0;
  for (const std::string& sv : servers) total += CountMatches(sv);
  if (total == 0) {
    settext(113, "0");
    settext(114, "100");
    return;
  }
  bool full = false;
  // Where the focus goes back to when the search ends.
  const int before = focus();
  {
    abortflag = 0;
    vqplat::waitcursor wait;
    // pump() handles input while the loop runs, so everything but Abort is disabled; otherwise
    // Reset or a second Search could clear the rows midway.
    for (vqplat::control& c : controls()) c.enabled = false;
    enable(kAbort, true);
    setfocus(kAbort);
    lbsetredraw(kList, false);
    int32_t processed = 0, found = 0;
    for (const std::string& sv : servers) {
      if (abortflag != 0) break;
      if (SearchServer(sv, total, processed, found) != 0) {
        full = true;
        break;
      }
    }
    if (abortflag == 0 && !full) {
      settext(113, std::to_string(found));
      settext(114, "100");
    }
    lbsetredraw(kList, true);
    for (vqplat::control& c : controls()) c.enabled = true;
    enable(kAbort, false);
    enable(kSelectAll, !s.rows.empty());
    lbselect(kList, 0, true);
    enable(kPtAttr, lbselcount(kList) > 0);
  }
  RestoreFocus(before);
}

// The focus goes back to the control that had it before the search when
// that still takes it, else to the tag mask field; never to a button the
// search's end disabled, nor to one that Enter would turn into a loss of
// the results (Reset, Cancel) or that only the search needs (Abort).
// Enter then runs the default button, Search.
void TagSearchDialog::RestoreFocus(int before) {
  const bool keeps =
      before != kAbort && before != kReset && before != vqplat::idcancel && enabled(before) && visible(before);
  setfocus(keeps ? before : kTagMask);
}

// Returns 1 only when the list is full, which ends the whole search; a server that cannot be made
// current, or an abort, returns 0. processed and found run on across servers.
int TagSearchDialog::SearchServer(const std::string& sv, int32_t total, int32_t& processed, int32_t& found) {
  if (setservernode(sv) != 0) return 0;
  ApiLibrary& api = registration()->api;
  int32_t more = 0, point = 0, numfound = 0;
  char tag[kTagLen] = {};
  // The loop runs while a reply carries a match. The server's flag says
  // whether further matches follow, so it would leave the last match of
  // every search untested: a reply carries a match when it names a point.
  int32_t r = api.wildcardsearch(tagmask.c_str(), 0, &more, tag, kTagLen, &point, &numfound);
  more = point != 0 ? 1 : 0;
  // Point-source mode only for a source of exactly one character: a longer
  // filter never matches.
  pointsourcemode = (pointsource != "*" && pointsource.size() == 1 && tagmask == "*") ? 1 : 0;
  // The first wildcard reply is discarded here and the walk restarts from point 0 through
  // nextsourcetag, whose more flag is used as it comes. Later calls pass in the previous point.
  if (pointsourcemode != 0) {
    point = 0;
    ShowProgress(found, processed, total);
    std::memset(tag, 0, sizeof tag);
    r = api.nextsourcetag(pointsource[0], &more, tag, kTagLen, &point);
  }
  // A cut text does not end the walk: textcut is handled like success, with the part of the tag
  // that fitted.
  while (more != 0 && (r == 0 || r == vqapicode::textcut)) {
    pump();
    // Handlers run by pump() may have made another server current, so this one is set again before
    // the point is looked up.
    if (abortflag != 0 || setservernode(sv) != 0) break;
    ++processed;
    tag[kTagLen - 1] = '\0';
    bool listfull = false;
    if (AddIfMatching(sv, tag, point, listfull)) ++found;
    if (listfull) {
      warn(dialogtext(17));
      return 1;
    }
    ShowProgress(found, processed, total);
    std::memset(tag, 0, sizeof tag);
    if (pointsourcemode != 0) {
      r = api.nextsourcetag(pointsource[0], &more, tag, kTagLen, &point);
    } else {
      r = api.wildcardsearch(tagmask.c_str(), 1, &more, tag, kTagLen, &point, &numfound);
      more = point != 0 ? 1 : 0;
    }
  }
  return 0;
}

bool TagSearchDialog::AddIfMatching(const std::string& sv, const std::string& tag, int32_t point, bool& full) {
  ApiLibrary& api = registration()->api;
  char desc[kTagLen] = {};
  if (api.descriptor(point, desc, kTagLen) != 0) return false;
  desc[kTagLen - 1] = '\0';
  if (!descriptor.empty() && upper(desc).find(upper(descriptor)) == std::string::npos) return false;
  // In point-source mode nextsourcetag has already chosen by source. Here "*" accepts every
  // source, and an empty field rejects them all because the text compared is one character long.
  if (pointsourcemode == 0 && pointsource != "*") {
    char source = 0;
    if (api.pointsource(point, &source) != 0 || std::string(1, source) != pointsource) return false;
  }
  if (!ValueMatches(point)) return false;
  // PointAttributes takes this row apart again, so both must agree on the layout: server and tag
  // first, point number last.
  std::string row = "\\\\" + sv + "\\" + tag + "\t" + desc + "\t" + std::to_string(point);
  TagSearchState& s = registration()->tagsearch;
  try {
    s.rows.push_back(row);
  } catch (const std::bad_alloc&) {
    full = true;
    return false;
  }
  if (lbadd(kList, row) < 0) {
    full = true;
    return false;
  }
  return true;
}

// The filter is compared with the place that holds the value: the status for integers and digital
// states, the snapshot for reals and negative integers. Failed reads and unparsable numbers do not
// match.
bool TagSearchDialog::ValueMatches(int32_t point) {
  if (value == "*") return true;
  ApiLibrary& api = registration()->api;
  char type = 0;
  float snap = 0;
  int32_t status = 0, time = 0;
  if (api.pointtype(point, &type) != 0 || api.getsnapshot(point, &snap, &status, &time) != 0) return false;
  const LoginApp& app = theApp();
  double filter = 0;
  // An integer point keeps a negative integer value in its snapshot with
  // status -251; any other negative status is a digital state.
  if (status < 0 && type == 'I' && status == vqlogincode::negativeintstatus && snap < 0)
    return NormalizeNumber(value, filter, app.decimalseparator, app.thousandsseparator) != 0 &&
           static_cast<int64_t>(std::trunc(filter)) == static_cast<int64_t>(std::trunc(snap));
  // Any other negative status is a state code whatever the point type, so the filter is compared
  // with the state's text, ignoring case.
  if (status < 0 || type == 'D') {
    char text[kTagLen] = {};
    if (api.digstate(status, text, kTagLen) != 0) return false;
    text[kTagLen - 1] = '\0';
    return upper(text) == upper(value);
  }
  if (type == 'I')
    return NormalizeNumber(value, filter, app.decimalseparator, app.thousandsseparator) != 0 &&
           static_cast<int64_t>(std::trunc(filter)) == status;
  if (type == 'R') {
    if (NormalizeNumber(value, filter, app.decimalseparator, app.thousandsseparator) == 0) return false;
    float f = static_cast<float>(filter);
    // Reals match within one percent of the snapshot: for 200, a filter of 199 passes and 203 does
    // not. A snapshot of 0 matches only 0.
    return std::fabs(snap - f) <= std::fabs(snap) * 0.01f;
  }
  return false;
}

// Clears the stored rows along with the list, so the two stay in step. The saved filters change
// only at the next SaveState.
void TagSearchDialog::Reset() {
  if (registration() != nullptr) {
    TagSearchState& s = registration()->tagsearch;
    s.rows.clear();
    s.selected.clear();
    s.selectioncursor = kCursorNotStarted;
  }
  lbreset(kList);
  tagmask = "*";
  descriptor.clear();
  pointsource = "*";
  value = "*";
  updatedata(false);
  settext(113, "");
  settext(114, "");
  enable(kSelectAll, false);
  enable(kPtAttr, false);
}

// Builds a linked list of records from the selected rows and hands it to the point dialog.
// SaveState comes first because the selection is read from the saved state.
void TagSearchDialog::PointAttributes() {
  SaveState();
  if (registration() == nullptr) return;
  const TagSearchState& s = registration()->tagsearch;
  std::vector<TagRecord> records;
  for (int16_t index : s.selected) {
    if (index < 0 || static_cast<size_t>(index) >= s.rows.size()) continue;
    const std::string& row = s.rows[static_cast<size_t>(index)];
    // "\\server\tag<TAB>descriptor<TAB>point", split as vqlg_getselectedtag does.
    std::vector<std::string> f = splittabs(row);
    // "\\srv\AREA\T1" gives server "srv" and tag "AREA\T1", since only the first backslash after
    // the prefix splits.
    std::string item = f[0].size() >= 2 ? f[0].substr(2) : std::string();
    size_t slash = item.find('\\');
    std::string sv = item.substr(0, slash);
    std::string tg = slash == std::string::npos ? std::string() : item.substr(slash + 1);
    TagRecord rec;
    std::memset(&rec, 0, sizeof rec);
    std::strncpy(rec.server, sv.c_str(), sizeof rec.server - 1);
    rec.nodeId = -1;
    std::strncpy(rec.tag, tg.c_str(), sizeof rec.tag - 1);
    // The number is taken from the last field, so a tab inside the descriptor does not shift it.
    rec.pointNumber = static_cast<int32_t>(std::strtol(f.back().c_str(), nullptr, 10));
    try {
      records.push_back(rec);
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  if (records.empty()) return;
  // Linked only once the vector is complete, because growing it could move the records and leave
  // earlier pointers dangling.
  for (size_t i = 0; i + 1 < records.size(); ++i) records[i].next = &records[i + 1];
  records.back().next = nullptr;
  vqlg_pointattdlg(reinterpret_cast<void*>(handle()), records.data());
  FillServerCombo();
}

}  // namespace vqlogin
