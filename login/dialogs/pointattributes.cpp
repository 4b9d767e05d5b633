#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "include/vqlogin.h"
#include "login/dialogs/dialogs.h"
#include "login/dialogs/templates.h"
#include "login/loginapp.h"
#include "login/logincodes.h"
#include "login/registration.h"
#include "login/serverlist.h"
#include "platform/charset.h"

namespace vqlogin {

namespace {

constexpr int kCombo = 438;

std::string number(int32_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
  return buf;
}

std::string onoff(int32_t flag) { return dialogtext(flag != 0 ? 59143 : 59144); }

std::string bounded(const char* buf, size_t size) { return std::string(buf, strnlen(buf, size)); }

// The sizes the point's texts are read with.
constexpr int kNameSize = 256, kDescriptorSize = 80, kUnitsSize = 30, kZeroStateSize = 14, kSnapshotStateSize = 50;
constexpr int kTimeSize = 50;
const char* const kNoLongTag = "N/A";

std::string real(float v) { return FormatReal(v, 11, 2); }

// A text of the point into a field, which a failed read leaves as it is:
// whether the read succeeded.
bool readtext(decltype(ApiFunctions::descriptor) read, int32_t pt, int size, std::string& field) {
  char buf[kNameSize] = {};
  if (read(pt, buf, size) != 0) return false;
  field = bounded(buf, size);
  return true;
}

// A time as the server formats it, into a field that a failure leaves.
void readtime(const ApiFunctions& fn, int32_t time, std::string& field) {
  char t[kTimeSize] = {};
  if (fn.formtime(time, t, sizeof t) == 0) field = bounded(t, sizeof t);
}

// A digital state's text ("" when it cannot be read).
std::string statetext(const ApiFunctions& fn, int32_t code, int size) {
  char state[kSnapshotStateSize] = {};
  return fn.digstate(code, state, size) == 0 ? bounded(state, size) : std::string();
}

// "\\server\tag": the server runs to the next backslash, the tag is the
// rest (a tag may hold a backslash). The server is returned.
std::string splititem(const std::string& item, std::string& tag) {
  std::string rest = item.size() >= 2 ? item.substr(2) : std::string();
  size_t slash = rest.find('\\');
  tag = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  return rest.substr(0, slash);
}

// The compression and the exception settings of a point: the reader and
// the fields of the deviation, the minimum and the maximum time.
struct devspec {
  decltype(ApiFunctions::compspecseng) ApiFunctions::*read;
  std::string PointAttributesDialog::*deviation;
  std::string PointAttributesDialog::*mintime;
  std::string PointAttributesDialog::*maxtime;
};
const devspec devspecs[] = {
    {&ApiFunctions::compspecseng, &PointAttributesDialog::compdev, &PointAttributesDialog::compmin,
     &PointAttributesDialog::compmax},
    {&ApiFunctions::excspecseng, &PointAttributesDialog::excdev, &PointAttributesDialog::excmin,
     &PointAttributesDialog::excmax},
};

}  // namespace

std::string FormatReal(double value, int width, int decimals) {
  double a = std::fabs(value);
  double upper = std::pow(10.0, std::max(width - decimals - 2, 0)) - 1;
  double lower = std::pow(10.0, -std::min(decimals, width - 3));
  char buf[64];
  if (a == 0 || (lower <= a && a < upper))
    std::snprintf(buf, sizeof buf, "%1.*f", decimals, value);
  else
    std::snprintf(buf, sizeof buf, "%1.*e", std::max(width - 8, 0), value);
  buf[16] = '\0';
  return buf;
}

PointAttributesDialog::PointAttributesDialog(vqplat::hwnd parent, AppRegistration* reg, TagRecord* l)
    : VqDialog(pointattributestemplate, parent, reg, 6), list(l) {
  on(kCombo, vqplat::nf_selchange, [this] { ShowSelected(); });
  longlabel = dialogtext(25);
}

std::array<std::pair<int, std::string*>, PointAttributesDialog::kFieldCount> PointAttributesDialog::Fields() {
  return {{
      {439, &servernode},    {478, &longlabel},       {479, &longtag},     {440, &desc},        {441, &exdesc},
      {442, &ptype},         {443, &rescode},         {444, &psource},     {445, &zero},        {446, &span},
      {447, &typical},       {448, &snapshot},        {449, &timestamp},   {450, &engunits},    {451, &location[0]},
      {452, &location[1]},   {453, &location[2]},     {454, &location[3]}, {455, &location[4]}, {456, &compdev},
      {457, &compmin},       {458, &compmax},         {459, &excdev},      {460, &excmin},      {461, &excmax},
      {462, &archivingtext}, {463, &compressingtext}, {464, &scan},        {465, &filtertext},  {466, &squareroot},
      {467, &conversion},    {468, &creator},         {469, &created},     {470, &changer},     {471, &changed},
  }};
}

void PointAttributesDialog::exchange(vqplat::dataexchange& dx) {
  for (const auto& f : Fields()) dx.text(f.first, *f.second);
}

bool PointAttributesDialog::oninitdialog() {
  bool r = VqDialog::oninitdialog();
  FillTagCombo();
  ShowSelected();
  return r;
}

void PointAttributesDialog::FillTagCombo() {
  AppRegistration* reg = registration();
  for (TagRecord* rec = list; rec != nullptr; rec = rec->next) {
    // The record is the client's: read within its fields, never written.
    std::string server = bounded(rec->server, sizeof rec->server);
    int32_t set = 0;
    if (SetServer(server, set) != 0) continue;
    std::string tg = bounded(rec->tag, sizeof rec->tag);
    if (tg.empty()) {
      char buf[256] = {};
      if (reg == nullptr || reg->api.tagpreferred(rec->pointNumber, buf, sizeof buf) != 0) continue;
      tg = bounded(buf, sizeof buf);
    }
    int at = cbadd(kCombo, "\\\\" + server + "\\" + tg);
    if (at >= 0) cbsetdata(kCombo, at, rec->pointNumber);
  }
  cbsetcurrent(kCombo, cbcount(kCombo) > 0 ? 0 : -1);
}

// Every field emptied but the server's, which stays as chosen; the long
// tag's label back to its own.
void PointAttributesDialog::EmptyValues() {
  for (const auto& f : Fields()) {
    if (f.second != &servernode) f.second->clear();
  }
  longlabel = dialogtext(25);
  swapped = false;
}

void PointAttributesDialog::SwapSeparators() {
  const auto swap = [](std::string& s) {
    for (char& c : s) {
      if (c == '.')
        c = ',';
      else if (c == ',')
        c = '.';
    }
  };
  // Zero and snapshot hold state texts on digital points: those stay.
  bool digital = ptype == "D";
  for (std::string* s : {&rescode, &span, &typical, &compdev, &compmin, &compmax, &excdev, &excmin, &excmax, &scan,
                         &filtertext, &squareroot, &conversion})
    swap(*s);
  if (!digital) swap(zero);
  if (snapshotisnumber_) swap(snapshot);
  swapped = !swapped;
}

// The chosen point's server made current (said when it cannot be), then the
// point read into the fields step by step and shown.
void PointAttributesDialog::ShowSelected() {
  int cur = cbcurrent(kCombo);
  std::string item;
  if (cur < 0 || !cbtext(kCombo, cur, item)) return;
  std::string server = splititem(item, tag);
  servernode = server;
  int32_t set = 0;
  if (SetServer(server, set) != 0) {
    warn(set == vqlogincode::notconnected ? withvalue(dialogtext(1), server) : std::string(dialogtext(14)));
    EmptyValues();
    updatedata(false);
    return;
  }
  bool shortonly = ShortTagsOnly(server);
  EmptyValues();
  pointnumber = cbdata(kCombo, cur);
  AppRegistration* reg = registration();
  if (pointnumber != 0 && reg != nullptr && reg->api.IsLoaded() != 0) {
    const ApiFunctions& fn = reg->api.fn;
    ShowNames(fn, shortonly);
    char type = ShowTypeAndScale(fn);
    ShowSpecs(fn);
    ShowSnapshot(fn, type);
    ShowDates(fn);
    if (theApp().decimalseparator == ",") SwapSeparators();
  }
  updatedata(false);
}

// Makes the server current, logging in to it when it is not connected.
int32_t PointAttributesDialog::SetServer(const std::string& server, int32_t& set) {
  std::vector<char> name = cstring(server);
  set = vqlg_setservernode(name.data());
  if (set != vqlogincode::notconnected) return set;
  int32_t access = 0;
  return vqlg_login(reinterpret_cast<void*>(handle()), nullptr, name.data(), nullptr, &access);
}

// Whether the server names its points by short tags alone (a protocol
// version whose fifth digit is 0, or a server not listed). The version is
// asked once and kept in the server's record.
bool PointAttributesDialog::ShortTagsOnly(const std::string& server) {
  AppRegistration* reg = registration();
  ServerRecord* rec = theApp().servers.Find(server);
  if (rec != nullptr && rec->protocolversion.empty() && reg != nullptr) {
    // Cleared first: a failed call leaves the text empty, to be asked again.
    char version[9] = {};
    reg->api.getprotocolvers(version, sizeof version);
    rec->protocolversion = bounded(version, sizeof version);
  }
  return rec == nullptr || (rec->protocolversion.size() >= 5 && rec->protocolversion[4] == '0');
}

// The long tag (or, when it is the tag itself, the short tag under its own
// label: "N/A" on a server of long tags), the descriptor and the extended
// descriptor.
void PointAttributesDialog::ShowNames(const ApiFunctions& fn, bool shortonly) {
  const int32_t pt = pointnumber;
  std::string longname;
  if (readtext(fn.taglong, pt, kNameSize, longname)) {
    if (longname != tag) {
      longtag = longname;
    } else {
      longlabel = dialogtext(26);
      if (shortonly) {
        readtext(fn.tag, pt, kNameSize, longtag);
      } else {
        longtag = kNoLongTag;
      }
    }
  }
  readtext(fn.descriptor, pt, kDescriptorSize, desc);
  readtext(fn.exdesc, pt, kDescriptorSize, exdesc);
}

// The point type, the resolution code and the scale: on a digital point
// the first state's text as Zero and the number of states as Span. The
// type is returned (0 when unread).
char PointAttributesDialog::ShowTypeAndScale(const ApiFunctions& fn) {
  const int32_t pt = pointnumber;
  char type = 0;
  if (fn.pointtype(pt, &type) == 0) ptype = std::string(1, type);
  int32_t code = 0, count = 0;
  if (fn.rescode(pt, &code) == 0) rescode = number(code);
  float low = 0, high = 0;
  if (type == 'D') {
    if (fn.digpointers(pt, &code, &count) == 0) {
      zero = statetext(fn, code, kZeroStateSize);
      span = number(count);
    }
  } else if (fn.scale(pt, &low, &high) == 0) {
    zero = real(low);
    span = real(high);
  }
  return type;
}

// The engineering units, record type, typical value, the compression and
// exception settings, the processing bits, location codes, scan,
// square root, conversion and point source.
void PointAttributesDialog::ShowSpecs(const ApiFunctions& fn) {
  const int32_t pt = pointnumber;
  readtext(fn.engunitstring, pt, kUnitsSize, engunits);
  int32_t i1 = 0, i2 = 0, i3 = 0;
  float f1 = 0;
  recordtype = fn.recordtype(pt, &i1) == 0 ? i1 : 0;
  if (fn.typicalvalue(pt, &f1) == 0) typical = real(f1);
  for (const devspec& d : devspecs) {
    if ((fn.*d.read)(pt, &f1, &i1, &i2) != 0) continue;
    this->*d.deviation = real(f1);
    this->*d.mintime = number(i1);
    this->*d.maxtime = number(i2);
  }
  if (fn.inprocbits(pt, &i1, &i2, &i3) == 0) {
    archiving = i1;
    compressing = i2;
    filtercode = i3;
    archivingtext = onoff(i1);
    compressingtext = onoff(i2);
    filtertext = number(i3);
  }
  int32_t codes[5] = {};
  if (fn.location(pt, codes) == 0)
    for (int k = 0; k < 5; ++k) location[k] = number(codes[k]);
  if (fn.scan(pt, &i1) == 0) scan = onoff(i1);
  if (fn.squareroot(pt, &i1) == 0) squareroot = number(i1);
  if (fn.totalspecs(pt, &i1, &f1) == 0) {
    char c[48];
    std::snprintf(c, sizeof c, "%1.2f", static_cast<double>(f1));
    conversion = c;
  }
  char source = 0;
  if (fn.pointsource(pt, &source) == 0) psource = std::string(1, source);
}

// The snapshot and its time. A number where it is one (a negative integer
// kept in the value, a real, an integer's status) and then swapped with
// the decimal separator; else the status's state text.
void PointAttributesDialog::ShowSnapshot(const ApiFunctions& fn, char type) {
  const int32_t pt = pointnumber;
  float value = 0;
  int32_t status = 0, time = 0;
  snapshotisnumber_ = false;
  if (fn.getsnapshot(pt, &value, &status, &time) != 0) return;
  readtime(fn, time, timestamp);
  if (type == 'I' && status == vqlogincode::negativeintstatus && value < 0) {
    snapshot = number(static_cast<int32_t>(std::trunc(value)));
  } else if (status >= 0 && type == 'R') {
    snapshot = real(value);
  } else if (status >= 0 && type == 'I') {
    snapshot = number(status);
  } else {
    snapshot = statetext(fn, status, kSnapshotStateSize);
    return;
  }
  snapshotisnumber_ = true;
}

// Who created the point and when, who changed it last and when.
void PointAttributesDialog::ShowDates(const ApiFunctions& fn) {
  char who[9] = {}, whom[9] = {};
  int32_t made = 0, edited = 0;
  if (fn.dates(pointnumber, &made, who, sizeof who, &edited, whom, sizeof whom) != 0) return;
  creator = bounded(who, sizeof who);
  changer = bounded(whom, sizeof whom);
  readtime(fn, made, created);
  readtime(fn, edited, changed);
}

void PointAttributesDialog::onsettingchange(const std::string& section) {
  std::string s = section;
  for (char& c : s) c = vqplat::ansiupper(c);
  if (s != "INTL") return;
  theApp().RefreshSeparators();
  // The fields are swapped exactly while the decimal separator is ','.
  if ((theApp().decimalseparator == ",") != swapped) {
    SwapSeparators();
    updatedata(false);
  }
}

}  // namespace vqlogin
