/*
 * Runs vqregistry against a registry store kept in files and compares result codes, in-memory
 * lists and the text really stored. Many tests let one object go out of scope and load another,
 * which shows that the state came from the store. Failures are provoked with overlong names,
 * damaged or incomplete keys, read-only stores and injected write faults. The last error text is
 * read through a free function that takes no object, so a check of it belongs right after the call
 * that set it.
 */
#include "include/vqreg.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/registry/vqregtest.h"

using namespace vqregtest;

namespace {

// Walks with the list's own cursor and leaves it at null, so a test that checks the cursor must
// not call this in between.
std::vector<std::string> names(vqregistry& reg) {
  std::vector<std::string> out;
  ServerHandles* list = reg.GetServerHandles();
  for (ServerHandle* h = list->Reset(); h != nullptr; h = list->Next()) out.emplace_back(h->name);
  return out;
}

// Follows the next links and so leaves the cursor alone. It joins all marked names, so two
// defaults at once would show as "A,B" and fail the comparison instead of hiding behind the first.
std::string defaultof(vqregistry& reg) {
  std::string out;
  for (ServerHandle* h = reg.GetServerHandles()->head; h != nullptr; h = h->next)
    if (h->defaultServer) out += std::string(out.empty() ? "" : ",") + h->name;
  return out;
}

// The name doubles as the path; the id is "0", and type and config string are left null.
int32_t add(vqregistry& reg, const char* name, int isDefault = 0, int32_t port = 5450) {
  return reg.AddServer(t(name), t(name), port, t("user"), isDefault, t("0"), nullptr, 0, nullptr);
}

}  // namespace

TEST(VqRegistry, FirstLoadCreatesTheTreeAndTheNextAddsTheStandardTypes) {
  EXPECT_EQ(VQRegGetLastErrorMessage(nullptr, nullptr), 108);
  {
    vqregistry reg;
    // The first Load returns 100 with an empty type list; it takes the second, which returns 0, to
    // put the two types into the list and the store.
    EXPECT_EQ(reg.Load(), 100);
    EXPECT_EQ(reg.GetServerTypes()->count, 0);
    EXPECT_EQ(storetext("ServerTypes", "VQ3", "clsid"), "<none>");
    EXPECT_EQ(reg.Load(), 0);
    ASSERT_EQ(reg.GetServerTypes()->count, 2);
    // New entries go to the front, so VQ2 at the head was the later of the two to be added.
    EXPECT_STREQ(reg.GetServerTypes()->head->key, "VQ2");
    EXPECT_EQ(reg.IsDefUsersWritable(), 1);
  }
  EXPECT_EQ(storetext("ServerTypes", "VQ3", "clsid"), "{5A3C8E12-4D71-4B09-9E26-7F4D1C2B8A61}");
  // Stored keys are found without regard to case.
  EXPECT_EQ(storetext("ServerTypes", "vq2", "clsid"), "{5A3C8E11-4D71-4B09-9E26-7F4D1C2B8A61}");
  char buf[8];
  // With no text to report, the call still writes to the caller: length 0 and an empty string, not
  // the old contents.
  int len = sizeof buf;
  EXPECT_EQ(VQRegGetLastErrorMessage(buf, &len), 108);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(buf, "");
}

// The first add on a fresh machine is not lost to the Load that only
// created the keys; the first server is the default even unasked.
TEST(VqRegistry, FirstAddOnAFreshMachineIsKeptAndBecomesTheDefault) {
  {
    vqregistry reg;
    // No Load comes first, so AddServer has to bring the object into a usable state itself. The
    // null arguments are allowed, and the stored values below show what they become: an empty user
    // and config string, id 0 and type VQ2.
    ASSERT_EQ(reg.AddServer(t("Alpha"), t("alpha.host"), 545, nullptr, 0, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(defaultof(reg), "Alpha");
  }
  EXPECT_EQ(storetext("ServerHandles", "alpha", "path"), "alpha.host");
  EXPECT_EQ(storetext("ServerHandles", "Alpha", "port"), "545");
  EXPECT_EQ(storetext("ServerHandles", "Alpha", "serverID"), "0");
  EXPECT_EQ(storetext("ServerHandles", "Alpha", "defaultServer"), "1");
  EXPECT_EQ(storetext("ServerHandles", "Alpha", "defaultUser"), "");
  EXPECT_EQ(storetext("ServerHandles", "Alpha", "serverType"), "VQ2");
  EXPECT_EQ(storetext("ServerHandles", "Alpha", "confirmed"), "0");
  EXPECT_EQ(storetext("ServerHandles", "Alpha", "configString"), "");
  vqregistry again;
  ASSERT_EQ(again.Load(), 0);
  ASSERT_EQ(names(again), std::vector<std::string>{"Alpha"});
  ServerHandle* h = again.GetServerHandles()->head;
  EXPECT_STREQ(h->serverType, "VQ2");
  EXPECT_STREQ(h->configString, "");
}

TEST(VqRegistry, DefaultSelectionOnAddSetAndRemove) {
  {
    vqregistry reg;
    loaded(reg);
    ASSERT_EQ(add(reg, "A"), 0);
    ASSERT_EQ(add(reg, "B"), 0);
    // A became the default by being first, and adding B without the flag does not move it. C asks
    // for the mark and takes it.
    EXPECT_EQ(defaultof(reg), "A");
    ASSERT_EQ(add(reg, "C", 1), 0);
    EXPECT_EQ(defaultof(reg), "C");
    // The duplicate check ignores case, while the message repeats the caller's spelling.
    EXPECT_EQ(add(reg, "c"), 103);
    EXPECT_EQ(lasterror(), "Attempt to add duplicate server handle c");
    EXPECT_EQ(reg.SetDefaultServer(t("nothere")), 116);
    EXPECT_EQ(reg.SetDefaultServer(t("b")), 0);
    EXPECT_EQ(defaultof(reg), "B");
  }
  // Read after the object is gone: moving the default has to clear the old mark in the store as
  // well as set the new one.
  EXPECT_EQ(storetext("ServerHandles", "A", "defaultServer"), "0");
  EXPECT_EQ(storetext("ServerHandles", "B", "defaultServer"), "1");
  EXPECT_EQ(storetext("ServerHandles", "C", "defaultServer"), "0");
  {
    // A fresh object walks the store backwards: C, B, A. Removing the
    // default makes the head (the alphabetically last) the default.
    vqregistry reg;
    ASSERT_EQ(reg.Load(), 0);
    EXPECT_EQ(names(reg), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(reg.RemoveServer(t("nothere")), 117);
    EXPECT_EQ(reg.RemoveServer(t("B")), 0);
    EXPECT_EQ(defaultof(reg), "C");
    EXPECT_EQ(storetext("ServerHandles", "C", "defaultServer"), "1");
    EXPECT_EQ(storetext("ServerHandles", "B", "path"), "<none>");
    EXPECT_EQ(reg.RemoveServer(t("A")), 0);
    // C is the default and the last server left, so there is no successor to mark; the removal
    // must still succeed.
    EXPECT_EQ(reg.RemoveServer(t("C")), 0);
    EXPECT_EQ(reg.GetServerHandles()->count, 0);
  }
  // A new object sees an empty list, so the removals reached the store and not just memory.
  vqregistry reg;
  ASSERT_EQ(reg.Load(), 0);
  EXPECT_EQ(reg.GetServerHandles()->count, 0);
  // On an unloaded object the handle operations find nothing.
  vqregistry unloaded;
  EXPECT_EQ(unloaded.RemoveServer(t("A")), 117);
  EXPECT_EQ(unloaded.EditServer(t("A"), t("p"), 1, nullptr), 116);
  EXPECT_EQ(unloaded.ConfirmServer(t("A"), t("1")), 116);
}

TEST(VqRegistry, EditAndConfirmWriteTheHandle) {
  vqregistry reg;
  loaded(reg);
  ASSERT_EQ(reg.AddServer(t("S"), t("s.host"), 5450, t("u"), 0, t("12"), t("VQ3"), 0, t("cfg")), 0);
  ServerHandle* h = reg.GetServerHandles()->Find(t("S"));
  // The argument is the very string the edit replaces, so it must not be released before it has
  // been used. The null config string means keep: "cfg" survives here, whereas the empty string
  // below replaces it.
  EXPECT_EQ(reg.EditServer(t("S"), h->path, 5451, nullptr), 0);  // its own path
  EXPECT_EQ(storetext("ServerHandles", "S", "path"), "s.host");
  EXPECT_EQ(storetext("ServerHandles", "S", "port"), "5451");
  EXPECT_EQ(storetext("ServerHandles", "S", "configString"), "cfg");
  EXPECT_EQ(reg.EditServer(t("S"), t("t.host"), 5452, t("")), 0);
  EXPECT_EQ(storetext("ServerHandles", "S", "configString"), "");
  EXPECT_EQ(reg.EditServer(t("S"), nullptr, 1, nullptr), 104);
  // A changed id keeps the old one as an alias.
  EXPECT_EQ(reg.ConfirmServer(t("S"), t("13")), 0);
  EXPECT_EQ(storetext("ServerHandles", "S", "serverID"), "13");
  EXPECT_EQ(storetext("ServerHandles", "S", "confirmed"), "1");
  // The old id 12 now leads to the handle name, so lookups by that id can still reach the server
  // after the change to 13.
  EXPECT_STREQ(reg.ResolveAlias(t("12")), "S");
  EXPECT_EQ(storetext("ServerAliases", "12", "handle"), "S");
}

TEST(VqRegistry, HandlesThatCannotBeReadAreSkippedWithTheirText) {
  // The six values a handle needs in order to load. The skipped handles each lack one, spoil one
  // or have too long a name. The server type and config string are not among the six: a missing
  // type is derived, and a missing config string only leaves a message.
  const std::pair<const char*, std::string> full[] = {{"path", "p"},          {"port", "545"},      {"serverID", "3"},
                                                      {"defaultServer", "0"}, {"defaultUser", "u"}, {"confirmed", "1"}};
  writehandle("NoType", {full[0], full[1], full[2], full[3], full[4], full[5]});
  writehandle("OtherPort", {full[0], {"port", "7000"}, full[2], full[3], full[4], full[5]});
  writehandle("NoPort", {full[0], full[2], full[3], full[4], full[5]});
  // A port of 0 is treated like a missing one, and the handle is skipped.
  writehandle("PortZero", {full[0], {"port", "0"}, full[2], full[3], full[4], full[5]});
  writehandle("LongPath", {{"path", std::string(261, 'p')}, full[1], full[2], full[3], full[4], full[5]});
  writehandle("NoConfirmed", {full[0], full[1], full[2], full[3], full[4]});
  // One character more than the 259 that the add calls accept for alias names further down.
  writehandle(std::string(260, 'L'), {full[0], full[1], full[2], full[3], full[4], full[5]});
  vqregistry reg;
  loaded(reg);
  // The store is read in name order and each handle goes to the front, so the list comes out
  // reversed: OtherPort before NoType.
  EXPECT_EQ(names(reg), (std::vector<std::string>{"OtherPort", "NoType"}));
  EXPECT_STREQ(reg.GetServerHandles()->Find(t("NoType"))->serverType, "VQ2");
  // Without a stored type the port decides: 545 gave VQ2 above, 7000 gives VQ3.
  EXPECT_STREQ(reg.GetServerHandles()->Find(t("OtherPort"))->serverType, "VQ3");
  EXPECT_EQ(reg.GetServerHandles()->Find(t("NoType"))->confirmed, 1);
  // The last text is that of the last value missing in enumeration order.
  EXPECT_EQ(lasterror(), "Unable to find ServerHandles subkey configString for server handle PortZero");
  EXPECT_EQ(storetext("ServerHandles", "LongPath", "port"), "545");  // skipped, not deleted
}

TEST(VqRegistry, CorruptHandleIsSkippedNotACrash) {
  writehandle("Bad", {{"path", "p"}});
  writehandle("Good", {{"path", "p"},
                       {"port", "1"},
                       {"serverID", "1"},
                       {"defaultServer", "1"},
                       {"defaultUser", ""},
                       {"confirmed", "0"}});
  // A key is a directory whose name is "k" and the upper-cased key name, with its values in a file
  // called "v". Searching for that pair avoids spelling out the whole path.
  for (auto& e : std::filesystem::recursive_directory_iterator(vqtest::rootpath("registry/HKLM")))
    if (e.path().filename() == "v" && e.path().parent_path().filename() == "kBAD") {
      // The first line is kept, so the damage lies in what follows it and not in a missing or
      // empty file.
      ASSERT_TRUE(vqtest::writefile(e.path().string(), "VQREGV1\n\xFF\xFF"));
    }
  vqregistry reg;
  loaded(reg);
  EXPECT_EQ(names(reg), std::vector<std::string>{"Good"});
}

TEST(VqRegistry, AddFamilyResultsAndTexts) {
  vqregistry reg;
  loaded(reg);
  // Member pointers let one sequence of steps run against three add and remove pairs. failcode is
  // the result when the store refuses the name, removecode the one when there is nothing to
  // remove.
  struct Case {
    int32_t (vqregistry::*add)(char*, char*);
    int32_t (vqregistry::*remove)(char*);
    const char* collection;
    const char* value;
    int32_t failcode, removecode;
    const char* duplicate;
    const char* failure;
    // The longest name accepted; one character more gives error 161.
    size_t maxname;
  };
  const Case cases[] = {
      {&vqregistry::AddAlias, &vqregistry::RemoveAlias, "ServerAliases", "handle", 105, 119,
       "Attempt to add duplicate server alias x", "Error 161 adding server alias ", 259},
      {&vqregistry::AddPathAlias, &vqregistry::RemovePathAlias, "PathAliases", "handle", 113, 118,
       "Attempt to add duplicate path alias x ", "Error 161 adding path alias ", 259},
      {&vqregistry::AddDefaultUser, &vqregistry::RemoveDefaultUser, "", "defaultUser", 114, 120,
       "Attempt to add duplicate default user for handle x ", "Error 161 adding default user for handle ", 259},
  };
  for (const Case& c : cases) {
    // An empty collection name marks the default users. They sit directly under the current user's
    // root, while the aliases have subkeys in the machine store.
    const bool hkcu = c.collection[0] == '\0';
    const auto root = hkcu ? vqplat::regroots::currentuser : vqplat::regroots::localmachine;
    EXPECT_EQ((reg.*c.add)(t("X"), t("val")), 0) << c.collection;
    EXPECT_EQ(storetext(c.collection, "x", c.value, root), "val");
    EXPECT_EQ((reg.*c.add)(t("x"), t("other")), 103);
    EXPECT_EQ(lasterror(), c.duplicate);
    const std::string longname(c.maxname + 1, 'n');
    EXPECT_EQ((reg.*c.add)(t(longname.c_str()), t("v")), c.failcode);
    // Only the start is compared: with a name of 260 characters the message exceeds the 259 kept,
    // so its end is cut off.
    EXPECT_EQ(lasterror().substr(0, std::strlen(c.failure)), c.failure);
    // The temporary string lives only until the end of this statement, so nothing may keep the
    // pointer after the call.
    EXPECT_EQ((reg.*c.add)(t(std::string(c.maxname, 'n').c_str()), t("v")), 0);
    EXPECT_EQ((reg.*c.remove)(t("X")), 0);
    EXPECT_EQ(storetext(c.collection, "X", c.value, root), "<none>");
    EXPECT_EQ((reg.*c.remove)(t("X")), c.removecode);
  }
  // The standard types were put in by loading, so VQ3 is taken in whatever case it is written.
  EXPECT_EQ(reg.AddServerType(t("vq3"), t("{x}"), 0), 103);
  EXPECT_EQ(lasterror(), "Attempt to add duplicate server type vq3 ");
  // Type names have a lower limit of their own: 40 characters are refused, though aliases may have
  // 259. The message is short enough to be compared whole.
  EXPECT_EQ(reg.AddServerType(t(std::string(40, 'T').c_str()), t("{x}"), 0), 126);
  EXPECT_EQ(lasterror(), "Error 161 adding server type " + std::string(40, 'T') + " to registry ");
  EXPECT_EQ(reg.AddServerType(t("VQ4"), t("{4}"), 0), 0);
  EXPECT_EQ(reg.RemoveServerType(t("vq4")), 0);
  EXPECT_EQ(reg.RemoveServerType(t("vq4")), 127);
  EXPECT_EQ(reg.AddServer(t(std::string(260, 's').c_str()), t("p"), 1, nullptr, 0, nullptr, nullptr, 0, nullptr), 104);
  EXPECT_EQ(lasterror().substr(0, 24), "Error 161 adding server ");
  // A missing name gives the same 104 as one that is too long, and neither leaves a list entry
  // behind.
  EXPECT_EQ(reg.AddServer(nullptr, t("p"), 1, nullptr, 0, nullptr, nullptr, 0, nullptr), 104);
  EXPECT_EQ(reg.GetServerHandles()->count, 0);
  // Removals on an unloaded object fail.
  vqregistry unloaded;
  EXPECT_EQ(unloaded.RemoveAlias(t("n")), 119);
  EXPECT_EQ(unloaded.RemovePathAlias(t("n")), 118);
  EXPECT_EQ(unloaded.RemoveServerType(t("VQ3")), 127);
  EXPECT_EQ(unloaded.RemoveDefaultUser(t("n")), 120);
}

TEST(VqRegistry, LookupsAreExactAndMoveTheCursor) {
  vqregistry reg;
  loaded(reg);
  // The null id is stored as "0", which is what ResolveID finds further down.
  ASSERT_EQ(reg.AddServer(t("Srv"), t("h"), 1, t("own"), 0, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_EQ(reg.AddServer(t("Two"), t("h2"), 1, t("two"), 0, t("22"), nullptr, 0, nullptr), 0);
  ASSERT_EQ(reg.AddAlias(t("Nick"), t("Srv")), 0);
  ASSERT_EQ(reg.AddPathAlias(t("10.0.0.1"), t("Two")), 0);
  ASSERT_EQ(reg.AddDefaultUser(t("Two"), t("special")), 0);
  EXPECT_STREQ(reg.ResolveID(t("22"), 0), "Two");
  EXPECT_STREQ(reg.ResolveID(t("0"), 0), "Srv");  // the first unconfirmed
  // With 0 as the second argument aliases are not consulted. The search runs off the end of the
  // handle list, which is why the cursor is null afterwards; with 1 the same text resolves through
  // the alias.
  EXPECT_EQ(reg.ResolveID(t("Nick"), 0), nullptr);
  EXPECT_EQ(reg.GetServerHandles()->cursor, nullptr);
  EXPECT_STREQ(reg.ResolveID(t("Nick"), 1), "Srv");
  // Lookups compare exactly, while the duplicate check folds case, so "nick" can be neither found
  // nor added.
  EXPECT_EQ(reg.ResolveAlias(t("nick")), nullptr);
  EXPECT_EQ(reg.AddAlias(t("nick"), t("Two")), 103);  // yet refused as a duplicate
  EXPECT_STREQ(reg.ResolvePathAlias(t("10.0.0.1")), "Two");
  // The default user list comes before the user kept in the handle: Two has "two" of its own, but
  // "special" wins. Srv has no list entry and falls back to "own". The cursor stops on the match
  // in whichever list supplied the answer.
  EXPECT_STREQ(reg.FindDefaultUser(t("Two")), "special");
  EXPECT_STREQ(reg.GetDefaultUsers()->cursor->value, "special");
  EXPECT_STREQ(reg.FindDefaultUser(t("Srv")), "own");
  EXPECT_STREQ(reg.GetServerHandles()->cursor->name, "Srv");
  EXPECT_EQ(reg.FindDefaultUser(t("srv")), nullptr);
  // Srv has no entry yet, so this call creates one, and from then on it hides the handle's own
  // user.
  ASSERT_EQ(reg.SetDefaultUser(t("Srv"), t("changed")), 0);
  EXPECT_STREQ(reg.FindDefaultUser(t("Srv")), "changed");
  EXPECT_EQ(storetext("", "Srv", "defaultUser", vqplat::regroots::currentuser), "changed");
}

TEST(VqRegistry, DefaultTimeout) {
  vqregistry reg;
  uint32_t value = 77;
  // Nothing is stored yet, and the caller's variable must stay as it was. No Load is needed for
  // the timeout calls.
  EXPECT_EQ(reg.GetDefaultTimeout(&value), 121);
  EXPECT_EQ(value, 77u);
  ASSERT_EQ(reg.SetDefaultTimeout(30), 0);
  ASSERT_EQ(reg.GetDefaultTimeout(&value), 0);
  EXPECT_EQ(value, 30u);
  vqplat::regkey* key = nullptr;
  // The key is opened directly in order to store sizes that SetDefaultTimeout is not used for
  // here.
  ASSERT_EQ(vqplat::regopenkey(vqplat::regroot(vqplat::regroots::localmachine), kHKLM10, true, &key), 0);
  // Two bytes are fewer than the four read, so the rest of the result has to be zero for it to
  // equal 5.
  const uint16_t shortvalue = 5;
  ASSERT_EQ(vqplat::regsetvalue(key, "TimeOut", vqplat::regbinary, &shortvalue, 2), 0);
  ASSERT_EQ(reg.GetDefaultTimeout(&value), 0);
  EXPECT_EQ(value, 5u);  // no stale byte
  const uint64_t longvalue = 9;
  // Eight bytes do not fit a uint32_t. The call fails with 121 and does not hand back a truncated
  // 9, so the 5 read before remains.
  ASSERT_EQ(vqplat::regsetvalue(key, "TimeOut", vqplat::regbinary, &longvalue, 8), 0);
  EXPECT_EQ(reg.GetDefaultTimeout(&value), 121);
  EXPECT_EQ(value, 5u);
  vqplat::regclosekey(key);
}

TEST(VqRegistry, ReadOnlyMachineStoreLoadsAndRefusesWrites) {
  {
    vqregistry reg;
    loaded(reg);
    add(reg, "A", 1);
    add(reg, "B");
    // With VQ2 missing, the next Load will try to add it again; on the read-only store that
    // attempt fails and leaves the message checked below.
    ASSERT_EQ(reg.RemoveServerType(t("VQ2")), 0);
  }
  makereadonly("HKLM");
  vqregistry reg;
  // Failing to add the types does not fail the Load, since the servers can still be read.
  ASSERT_EQ(reg.Load(), 0);
  EXPECT_EQ(lasterror(), std::string("Unable to add the standard server types to the registry.  This may be due to "
                                     "permission problems.  Try again logged in as a user with write permission to "
                                     "HKEY_LOCAL_MACHINE.")
                             .substr(0, 259));
  EXPECT_EQ(names(reg), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(add(reg, "C"), 104);
  // 5 is the system's access denied code, passed on inside the text.
  EXPECT_EQ(lasterror(), "Error 5 adding server C to registry");
  EXPECT_EQ(reg.GetServerHandles()->count, 2);
  // The code is the same as for an unknown server, so it cannot tell refusal from absence; the
  // unchanged count shows that the record was kept in memory as well.
  EXPECT_EQ(reg.RemoveServer(t("B")), 117);
  EXPECT_EQ(reg.GetServerHandles()->count, 2);
  // A default that cannot be stored is reported, and the old one stays.
  EXPECT_EQ(reg.SetDefaultServer(t("B")), 115);
  EXPECT_EQ(defaultof(reg), "A");
  EXPECT_EQ(storetext("ServerHandles", "A", "defaultServer"), "1");
  EXPECT_EQ(reg.EditServer(t("A"), t("x"), 1, nullptr), 115);
  EXPECT_EQ(reg.AddAlias(t("n"), t("A")), 105);
  EXPECT_EQ(lasterror(), "Error 5 adding server alias n to registry");
  EXPECT_EQ(reg.SetDefaultTimeout(3), 101);
}

TEST(VqRegistry, UnwritableUserStoreMakesDefaultUsersReadOnly) {
  {
    vqregistry reg;
    loaded(reg);
    // The handle's own user is what FindDefaultUser can still return once the user store is out of
    // reach.
    ASSERT_EQ(reg.AddServer(t("A"), t("a"), 1, t("fallback"), 0, nullptr, nullptr, 0, nullptr), 0);
  }
  // Emptying the user store matters: had the default users key been left in place, it could still
  // be opened for reading. Now it can be neither opened nor created.
  std::filesystem::remove_all(vqtest::rootpath("registry/HKCU"));
  ASSERT_TRUE(vqtest::makedirs(vqtest::rootpath("registry/HKCU")));
  makereadonly("HKCU");
  vqregistry reg;
  // The machine part loads as usual, so Load returns 0, and the loss shows only in the writable
  // flag and the message.
  ASSERT_EQ(reg.Load(), 0);
  EXPECT_EQ(reg.IsDefUsersWritable(), 0);
  EXPECT_EQ(lasterror(), "Unable to open or create VE-VEV DefaultUsers key");
  EXPECT_STREQ(reg.FindDefaultUser(t("A")), "fallback");
  EXPECT_EQ(reg.AddDefaultUser(t("A"), t("u")), 114);
  EXPECT_EQ(reg.SetDefaultUser(t("A"), t("u")), 114);
  EXPECT_EQ(reg.RemoveDefaultUser(t("A")), 120);
  // Reload has to cope with the same store and rebuild the server list without the user part.
  EXPECT_EQ(reg.Reload(), 0);
  EXPECT_EQ(names(reg), std::vector<std::string>{"A"});
}

// A default user whose replacement cannot be written keeps the user stored
// before (only a subkey made by the failed call goes again).
TEST(VqRegistry, FailedDefaultUserWriteKeepsTheOldUser) {
  vqregistry reg;
  loaded(reg);
  ASSERT_EQ(reg.SetDefaultUser(t("A"), t("first")), 0);
  vqplat::filefaults f;
  // Only paths that contain the user store's directory are affected.
  f.match = "/registry/HKCU/";
  f.write = {0, true};
  vqplat::setfilefaults(f);
  EXPECT_EQ(reg.SetDefaultUser(t("A"), t("second")), 114);
  // A has a key already and must keep its contents, while B's key is new and has to disappear
  // again. The count of 1 after the reload at the end proves both.
  EXPECT_EQ(reg.SetDefaultUser(t("B"), t("new")), 114);
  // The faults are lifted before the results are read, so the checks see what the failed calls
  // left behind.
  vqplat::clearfilefaults();
  EXPECT_EQ(storetext("", "A", "defaultUser", vqplat::regroots::currentuser), "first");
  EXPECT_STREQ(reg.FindDefaultUser(t("A")), "first");
  vqregistry again;
  ASSERT_EQ(again.Load(), 0);
  EXPECT_EQ(again.GetDefaultUsers()->count, 1);
}

// A handle whose write fails on a new key leaves neither a key nor a list
// entry, and the old default keeps its mark.
TEST(VqRegistry, FailedAddLeavesNothingAndKeepsTheDefault) {
  vqregistry reg;
  loaded(reg);
  ASSERT_EQ(add(reg, "A"), 0);
  vqplat::filefaults f;
  f.match = "/registry/HKLM/";
  f.write = {2};  // the new subkey is made, a later value write fails
  vqplat::setfilefaults(f);
  // B also asks to be the default, so A's mark must not be lost when the write of B fails halfway.
  EXPECT_EQ(add(reg, "B", 1), 104);
  vqplat::clearfilefaults();
  EXPECT_EQ(names(reg), std::vector<std::string>{"A"});
  EXPECT_EQ(defaultof(reg), "A");
  EXPECT_EQ(storetext("ServerHandles", "A", "defaultServer"), "1");
  EXPECT_EQ(storetext("ServerHandles", "B", "path"), "<none>");
}

TEST(VqRegistry, LastErrorTextIsCutToTheCallersBufferAndKept) {
  char buf[300];
  int len = sizeof buf;
  EXPECT_EQ(VQRegGetLastErrorMessage(buf, &len), 108);
  vqregistry reg;
  loaded(reg);
  add(reg, "ABCDEFGHIJ");
  EXPECT_EQ(add(reg, "ABCDEFGHIJ"), 103);
  // The length goes in as the buffer size and comes out as the text length: 10 bytes hold 9
  // characters and the terminator.
  len = 10;
  ASSERT_EQ(VQRegGetLastErrorMessage(buf, &len), 0);
  EXPECT_EQ(len, 9);
  EXPECT_STREQ(buf, "Attempt t");
  // Reading does not use up the text, so a caller may come back with a larger buffer.
  len = 10;
  ASSERT_EQ(VQRegGetLastErrorMessage(buf, &len), 0);
  EXPECT_STREQ(buf, "Attempt t");
  // There is no room even for a terminator, so this counts as no text; the full read that follows
  // shows that the message was kept.
  len = 0;
  EXPECT_EQ(VQRegGetLastErrorMessage(buf, &len), 108);
  EXPECT_EQ(len, 0);
  len = sizeof buf;
  ASSERT_EQ(VQRegGetLastErrorMessage(buf, &len), 0);
  EXPECT_STREQ(buf, "Attempt to add duplicate server handle ABCDEFGHIJ");
  // Two names of up to 259 characters: the text is cut to 259.
  writehandle(std::string(259, 'h'), {{"path", "p"}});
  vqregistry other;
  ASSERT_EQ(other.Load(), 0);
  len = sizeof buf;
  ASSERT_EQ(VQRegGetLastErrorMessage(buf, &len), 0);
  // The opening words take 36 characters and the handle name 259, so the whole cannot fit. Cutting
  // happens where the text is kept, as this buffer has room for 300 bytes.
  EXPECT_EQ(len, 259);
  EXPECT_EQ(std::string(buf).substr(0, 36), "Unable to find ServerHandles subkey ");
}

// Two processes add servers to one store at once: every server of both is
// there afterwards, and the store reads whole.
TEST(VqRegistry, TwoProcessesAddingServersLoseNone) {
  {
    // The tree and the types must exist before the fork. Otherwise a child's first Load would
    // return 100, which the loop below treats as failure.
    vqregistry reg;
    loaded(reg);
  }
  constexpr int kEach = 25;
  pid_t pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      for (int i = 0; i < kEach; ++i) {
        // A new object in each round reads what the other process has written so far, so the two
        // work on overlapping lists.
        vqregistry reg;
        if (reg.Load() != 0) _exit(1);
        // Names run from p0 to p24 in one process and from q0 to q24 in the other, so a duplicate
        // result would be a real error.
        const std::string name = std::string(1, static_cast<char>('p' + w)) + std::to_string(i);
        // Every fifth server claims the default, which makes the processes compete over marks on
        // each other's handles and not just add separate keys.
        if (add(reg, name.c_str(), i % 5 == 0) != 0) _exit(2);
        if (reg.SetDefaultUser(const_cast<char*>(name.c_str()), const_cast<char*>("u")) != 0) _exit(3);
      }
      // _exit ends the child without running the test program's exit handlers or the remaining
      // tests. The nonzero codes above tell the parent which step failed.
      _exit(0);
    }
  }
  for (pid_t p : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(p, &status, 0), p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  vqregistry reg;
  ASSERT_EQ(reg.Load(), 0);
  // 25 servers from each of the two processes make 50; a smaller count would mean that one
  // overwrote or dropped the other's entries.
  EXPECT_EQ(reg.GetServerHandles()->count, 2 * kEach);
  EXPECT_EQ(reg.GetDefaultUsers()->count, 2 * kEach);
}
