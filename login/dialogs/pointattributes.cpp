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

void swapseparators(std::string& s) {
  for (char& c : s) {
    if (c == '.')
      c = ',';
    else if (c == ',')
      c = '.';
  }
}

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

void PointAttributesDialog::exchange(vqplat::dataexchange& dx) {
  const std::pair<int, std::string*> fields[] = {
      {439, &servernode},    {478, &longlabel},       {479, &longtag},     {440, &desc},        {441, &exdesc},
      {442, &ptype},         {443, &rescode},         {444, &psource},     {445, &zero},        {446, &span},
      {447, &typical},       {448, &snapshot},        {449, &timestamp},   {450, &engunits},    {451, &location[0]},
      {452, &location[1]},   {453, &location[2]},     {454, &location[3]}, {455, &location[4]}, {456, &compdev},
      {457, &compmin},       {458, &compmax},         {459, &excdev},      {460, &excmin},      {461, &excmax},
      {462, &archivingtext}, {463, &compressingtext}, {464, &scan},        {465, &filtertext},  {466, &squareroot},
      {467, &conversion},    {468, &creator},         {469, &created},     {470, &changer},     {471, &changed},
  };
  for (const auto& f : fields) dx.text(f.first, *f.second);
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
    std::vector<char> name = cstring(server);
    int32_t r = vqlg_setservernode(name.data());
    if (r == vqlogincode::notconnected) {
      int32_t access = 0;
      r = vqlg_login(reinterpret_cast<void*>(handle()), nullptr, name.data(), nullptr, &access);
    }
    if (r != 0) continue;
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

void PointAttributesDialog::EmptyValues() {
  std::string keep = servernode;
  std::string label = dialogtext(25);
  vqplat::dataexchange dx(*this, false);
  for (std::string* s :
       {&longtag,     &desc,        &exdesc,        &ptype,           &rescode,  &psource,     &zero,
        &span,        &typical,     &snapshot,      &timestamp,       &engunits, &location[0], &location[1],
        &location[2], &location[3], &location[4],   &compdev,         &compmin,  &compmax,     &excdev,
        &excmin,      &excmax,      &archivingtext, &compressingtext, &scan,     &filtertext,  &squareroot,
        &conversion,  &creator,     &created,       &changer,         &changed})
    s->clear();
  servernode = keep;
  longlabel = label;
  swapped = false;
}

void PointAttributesDialog::SwapSeparators() {
  // Zero and snapshot hold state texts on digital points: those stay.
  bool digital = ptype == "D";
  for (std::string* s : {&rescode, &span, &typical, &compdev, &compmin, &compmax, &excdev, &excmin, &excmax, &scan,
                         &filtertext, &squareroot, &conversion})
    swapseparators(*s);
  if (!digital) swapseparators(zero);
  if (snapshotisnumber_) swapseparators(snapshot);
  swapped = !swapped;
}

void PointAttributesDialog::ShowSelected() {
  int cur = cbcurrent(kCombo);
  std::string item;
  if (cur < 0 || !cbtext(kCombo, cur, item)) return;
  // "\\server\tag": the server runs to the next backslash, the tag is the
  // rest (a tag may hold a backslash).
  std::string rest = item.size() >= 2 ? item.substr(2) : std::string();
  size_t slash = rest.find('\\');
  std::string server = rest.substr(0, slash);
  tag = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  servernode = server;
  std::vector<char> name = cstring(server);
  int32_t r = vqlg_setservernode(name.data());
  if (r == vqlogincode::notconnected) {
    int32_t access = 0;
    if (vqlg_login(reinterpret_cast<void*>(handle()), nullptr, name.data(), nullptr, &access) != 0) {
      warn(withvalue(dialogtext(1), server));
      EmptyValues();
      updatedata(false);
      return;
    }
  } else if (r != 0) {
    warn(dialogtext(14));
    EmptyValues();
    updatedata(false);
    return;
  }
  AppRegistration* reg = registration();
  ServerRecord* rec = theApp().servers.Find(server);
  if (rec != nullptr && rec->protocolversion.empty() && reg != nullptr) {
    // Cleared first: a failed call leaves the text empty, to be asked again.
    char version[9] = {};
    reg->api.getprotocolvers(version, sizeof version);
    rec->protocolversion = bounded(version, sizeof version);
  }
  int shorttag = (rec == nullptr || (rec->protocolversion.size() >= 5 && rec->protocolversion[4] == '0')) ? 1 : 0;
  EmptyValues();
  pointnumber = cbdata(kCombo, cur);
  if (pointnumber == 0 || reg == nullptr || reg->api.IsLoaded() == 0) {
    updatedata(false);
    return;
  }
  const ApiFunctions& fn = reg->api.fn;
  const int32_t pt = pointnumber;
  char buf[256];

  std::memset(buf, 0, sizeof buf);
  if (fn.taglong(pt, buf, sizeof buf) == 0) {
    std::string longname = bounded(buf, sizeof buf);
    if (longname != tag) {
      longtag = longname;
    } else {
      longlabel = dialogtext(26);
      if (shorttag == 0) {
        longtag = "N/A";
      } else {
        std::memset(buf, 0, sizeof buf);
        longtag = fn.tag(pt, buf, sizeof buf) == 0 ? bounded(buf, sizeof buf) : std::string();
      }
    }
  }
  std::memset(buf, 0, sizeof buf);
  if (fn.descriptor(pt, buf, 80) == 0) desc = bounded(buf, 80);
  std::memset(buf, 0, sizeof buf);
  if (fn.exdesc(pt, buf, 80) == 0) exdesc = bounded(buf, 80);
  char type = 0;
  if (fn.pointtype(pt, &type) == 0) ptype = std::string(1, type);
  int32_t i1 = 0, i2 = 0, i3 = 0;
  float f1 = 0, f2 = 0;
  if (fn.rescode(pt, &i1) == 0) rescode = number(i1);
  if (type == 'D') {
    if (fn.digpointers(pt, &i1, &i2) == 0) {
      char state[14] = {};
      zero = fn.digstate(i1, state, sizeof state) == 0 ? bounded(state, sizeof state) : std::string();
      span = number(i2);
    }
  } else if (fn.scale(pt, &f1, &f2) == 0) {
    zero = FormatReal(f1, 11, 2);
    span = FormatReal(f2, 11, 2);
  }
  std::memset(buf, 0, sizeof buf);
  if (fn.engunitstring(pt, buf, 30) == 0) engunits = bounded(buf, 30);
  recordtype = fn.recordtype(pt, &i1) == 0 ? i1 : 0;
  if (fn.typicalvalue(pt, &f1) == 0) typical = FormatReal(f1, 11, 2);
  if (fn.compspecseng(pt, &f1, &i1, &i2) == 0) {
    compdev = FormatReal(f1, 11, 2);
    compmin = number(i1);
    compmax = number(i2);
  }
  if (fn.excspecseng(pt, &f1, &i1, &i2) == 0) {
    excdev = FormatReal(f1, 11, 2);
    excmin = number(i1);
    excmax = number(i2);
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
  float value = 0;
  int32_t status = 0, time = 0;
  snapshotisnumber_ = false;
  if (fn.getsnapshot(pt, &value, &status, &time) == 0) {
    char t[50] = {};
    if (fn.formtime(time, t, sizeof t) == 0) timestamp = bounded(t, sizeof t);
    char state[50] = {};
    if (type == 'I' && status == vqlogincode::negativeintstatus && value < 0) {
      snapshot = number(static_cast<int32_t>(std::trunc(value)));
      snapshotisnumber_ = true;
    } else if (status >= 0 && type == 'R') {
      snapshot = FormatReal(value, 11, 2);
      snapshotisnumber_ = true;
    } else if (status >= 0 && type == 'I') {
      snapshot = number(status);
      snapshotisnumber_ = true;
    } else {
      snapshot = fn.digstate(status, state, sizeof state) == 0 ? bounded(state, sizeof state) : std::string();
    }
  }
  char who[9] = {}, whom[9] = {};
  int32_t made = 0, edited = 0;
  if (fn.dates(pt, &made, who, sizeof who, &edited, whom, sizeof whom) == 0) {
    creator = bounded(who, sizeof who);
    changer = bounded(whom, sizeof whom);
    char t[50] = {};
    if (fn.formtime(made, t, sizeof t) == 0) created = bounded(t, sizeof t);
    std::memset(t, 0, sizeof t);
    if (fn.formtime(edited, t, sizeof t) == 0) changed = bounded(t, sizeof t);
  }
  if (theApp().decimalseparator == ",") SwapSeparators();
  updatedata(false);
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
