// The SSH server's host key: made once (Ed25519, mode 0600) and the same
// key read on every start after, its fingerprint as OpenSSH shows it; its
// default place; and each key file the server refuses, refused before it
// listens, with status 2 and a message.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/ssh/host_key.hpp"
#include "ssh_clients.hpp"
#include "support/command_output.hpp"

namespace {

using host::ssh::default_host_key_path;
using host::ssh::KeyPlaceEnvironment;
using host::ssh::load_host_key;
using ssh_test::TempFolder;

std::string run(const std::string& command) {
  return support::command_output(command + " 2>&1").out;
}

TEST(HostKey, MadeOnceWithOnlyItsOwnerToReadItThenReadAsItIs) {
  TempFolder folder;
  // Its folder too, when only that is missing.
  const std::string path = (folder.path / "state" / "ssh_host_ed25519_key").string();
  std::string error;
  auto made = load_host_key(path, error);
  ASSERT_TRUE(made) << error;
  EXPECT_TRUE(made->created);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder.path / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string print = host::ssh::fingerprint(made->key.get());
  auto again = load_host_key(path, error);
  ASSERT_TRUE(again) << error;
  EXPECT_FALSE(again->created);
  EXPECT_EQ(host::ssh::fingerprint(again->key.get()), print);
  // The same fingerprint as OpenSSH's own tools show for the file.
  const std::string shown = run("ssh-keygen -l -f " + path);
  EXPECT_NE(shown.find(print), std::string::npos) << shown << " against " << print;
  EXPECT_NE(shown.find("(ED25519)"), std::string::npos) << shown;
}

TEST(HostKey, ItsDefaultPlace) {
  struct Case {
    KeyPlaceEnvironment environment;
    std::string path;
  };
  const Case cases[] = {
      // The service's state directory first, root or not.
      {{"/var/lib/bbs", "/x", "/home/sysop", false}, "/var/lib/bbs/ssh_host_ed25519_key"},
      {{"/var/lib/bmdinfo", "", "/root", true}, "/var/lib/bmdinfo/ssh_host_ed25519_key"},
      // Root by hand: the package's place.
      {{"", "", "/root", true}, "/var/lib/bmdinfo/ssh_host_ed25519_key"},
      // A user by hand: their XDG state home.
      {{"", "/home/sysop/.state", "/home/sysop", false},
       "/home/sysop/.state/bmdinfo/ssh_host_ed25519_key"},
      {{"", "", "/home/sysop", false}, "/home/sysop/.local/state/bmdinfo/ssh_host_ed25519_key"},
      // Relative places are none.
      {{"state", "rel", "/home/sysop", false},
       "/home/sysop/.local/state/bmdinfo/ssh_host_ed25519_key"},
      {{"", "", "", false}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(default_host_key_path(c.environment), c.path) << c.path;
}

// A key file the server will not start with: its process ends with 2 and a
// message, before it listens.
TEST(HostKey, AKeyFileOthersCanReadOfAnotherTypeOrAFolderIsRefused) {
  TempFolder folder;
  const auto file = [&](const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = (folder.path / name).string();
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  };
  std::string error;
  const std::string readable = (folder.path / "readable").string();
  ASSERT_TRUE(load_host_key(readable, error)) << error;
  ::chmod(readable.c_str(), 0644);
  const std::string rsa = (folder.path / "rsa").string();
  run("ssh-keygen -q -t rsa -b 2048 -N '' -f " + rsa);
  std::filesystem::create_directory(folder.path / "folder");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {readable, "bmdinfo: the host key " + readable +
                     " is open to others (mode 0644); only its owner may read it: chmod 600 " +
                     readable},
      {rsa, "bmdinfo: the host key " + rsa +
                " is of type ssh-rsa; the server's key is Ed25519 (ssh-ed25519), made when no "
                "file is there"},
      {(folder.path / "folder").string(), "bmdinfo: the host key " +
                                              (folder.path / "folder").string() +
                                              " is a directory; give the key file itself"},
      {file("text", "not a key\n", 0600), "bmdinfo: the host key " +
                                              (folder.path / "text").string() +
                                              " is not a private key in OpenSSH's format"},
      {rsa + ".pub", "bmdinfo: the host key " + rsa +
                         ".pub is open to others (mode 0644); only "
                         "its owner may read it: chmod 600 " +
                         rsa + ".pub"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {BMDINFO_PATH, "--ssh", "127.0.0.1:0", "--host-key", c.path};
    if (::geteuid() == 0)
      command.insert(command.end(), {"--user", "nobody"});
    support::ServerProcess server(command);
    EXPECT_EQ(server.next_line(), c.message);
    EXPECT_EQ(server.end(), 2) << c.path;
  }
}

}  // namespace
