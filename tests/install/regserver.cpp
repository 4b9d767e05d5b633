// A server added as an application adds one, and the servers of the
// registry store read back, for the accounts check; public headers only.
//   regserver add <name> <port>  registers with vqapi32 (so that a failure of
//                                the registry reaches vqpc.log), adds the
//                                server with vqlg_addnewserver and prints
//                                "added <name>: node <id>"
//   regserver list               prints "<name> <port>" for each server of
//                                the registry store
// Exit 0, or 1 with the reason on standard error.
#include <vqlogin.h>
#include <vqreg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int add(const char* name, const char* port) {
  const int32_t token = vqlg_registerapp(const_cast<char*>("vqapi32"));
  if (token == 0 || token == 23) {
    std::fprintf(stderr, "regserver: the API library cannot be registered (%d)\n", static_cast<int>(token));
    return 1;
  }
  std::string server = name, user = "operator";
  const int32_t node = vqlg_addnewserver(&server[0], 1000, &user[0], std::atoi(port));
  vqlg_unregisterapp();
  if (node <= 0) {
    std::fprintf(stderr, "regserver: vqlg_addnewserver gives %d\n", static_cast<int>(node));
    return 1;
  }
  std::printf("added %s: node %d\n", name, static_cast<int>(node));
  return 0;
}

int list() {
  vqregistry reg;
  int r = reg.Load();
  if (r == 100) r = reg.Load();
  if (r != 0) {
    char text[512];
    int length = sizeof text;
    if (VQRegGetLastErrorMessage(text, &length) != 0) text[0] = '\0';
    std::fprintf(stderr, "regserver: the registry store does not load (%d) %s\n", r, text);
    return 1;
  }
  for (ServerHandle* h = reg.GetServerHandles()->head; h != nullptr; h = h->next)
    std::printf("%s %d\n", h->name, static_cast<int>(h->port));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "add") == 0) return add(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return list();
  std::fprintf(stderr, "usage: regserver add <name> <port> | regserver list\n");
  return 1;
}
