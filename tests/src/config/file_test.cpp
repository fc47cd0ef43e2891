// Which file configures the daemon, creating the default file, and start-up loading.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/config/file.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace file_test {

namespace fs = std::filesystem;
using testing::EnvGuard;
using ::testing::HasSubstr;
using testing::TempDir;

// Builds small directory trees and hand-filled ConfigEnvironment values, then checks which path is
// chosen, what is written there and what a start-up load returns. find_configuration_file only
// looks, create_default_config only writes, and locate_configuration_file looks first and creates
// when nothing was found; reading the chosen path is a separate step with its own errors. Handing
// the environment over as a value lets most cases run without touching the process. The few that
// change the working directory, the umask or the environment variables put them back, because
// other tests share them.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // The unnamed stream closes at the end of the statement, so the text is written before the
  // caller looks at the path. Writing "" still creates the file, which is all the lookup cases
  // need.
  std::ofstream(path) << text;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An environment with every variable unset and no account home.
ConfigEnvironment bare(const TempDir& dir) {
  ConfigEnvironment env;
  // Points the system directory into the temporary tree, so a configuration installed on the
  // machine running the tests cannot win the lookup.
  env.default_system_dir = (dir / "etc-xdg").string();
  return env;
}

TEST(ConfigFile, LookupOrder) {
  TempDir dir;
  const fs::path home = dir / "home";
  // All eight candidates exist at once. The steps below remove a file or change a variable to drop
  // the current winner, so each result shows which candidate ranks next.
  write_file(home / ".lumvik", "");
  write_file(home / ".lumvik.toml", "");
  write_file(dir / "explicit.toml", "");
  write_file(dir / "etc-xdg/lumvik/lumvik.toml", "");
  write_file(home / ".config/lumvik/lumvik.toml", "");
  write_file(dir / "a/lumvik/lumvik.toml", "");
  write_file(dir / "b/lumvik/lumvik.toml", "");
  write_file(dir / "xdg-home/lumvik/lumvik.toml", "");

  ConfigEnvironment env = bare(dir);
  env.home = home.string();
  env.lumvik_config = (dir / "explicit.toml").string();
  EXPECT_EQ(find_configuration_file(env), dir / "explicit.toml");

  // A missing explicit path ends the lookup.
  env.lumvik_config = (dir / "missing.toml").string();
  EXPECT_EQ(find_configuration_file(env), std::nullopt);

  // Empty counts as unset; ".lumvik" before ".lumvik.toml".
  env.lumvik_config = "";
  EXPECT_EQ(find_configuration_file(env), home / ".lumvik");
  fs::remove(home / ".lumvik");
  EXPECT_EQ(find_configuration_file(env), home / ".lumvik.toml");
  fs::remove(home / ".lumvik.toml");

  // The default system directory before the user's.
  EXPECT_EQ(find_configuration_file(env), dir / "etc-xdg/lumvik/lumvik.toml");

  // The system directories from last to first, all before the user directory.
  env.xdg_config_dirs = (dir / "a").string() + "::relative:" + (dir / "b").string();
  // The value splits at the colons into a, an empty piece, "relative" and b. Only absolute pieces
  // count, which leaves a and b, and the last one wins.
  EXPECT_EQ(find_configuration_file(env), dir / "b/lumvik/lumvik.toml");
  fs::remove(dir / "b/lumvik/lumvik.toml");
  EXPECT_EQ(find_configuration_file(env), dir / "a/lumvik/lumvik.toml");
  fs::remove(dir / "a/lumvik/lumvik.toml");

  // No absolute piece: the default system directory again.
  env.xdg_config_dirs = "relative:";
  EXPECT_EQ(find_configuration_file(env), dir / "etc-xdg/lumvik/lumvik.toml");
  fs::remove(dir / "etc-xdg/lumvik/lumvik.toml");

  // The user directory: an absolute XDG_CONFIG_HOME, else ~/.config.
  env.xdg_config_home = (dir / "xdg-home").string();
  EXPECT_EQ(find_configuration_file(env), dir / "xdg-home/lumvik/lumvik.toml");
  // The lookup passes over a relative XDG_CONFIG_HOME, while creation accepts one; a later case
  // writes below it.
  env.xdg_config_home = "xdg-home";
  EXPECT_EQ(find_configuration_file(env), home / ".config/lumvik/lumvik.toml");
  env.home.reset();
  env.account_home = home.string();
  EXPECT_EQ(find_configuration_file(env), home / ".config/lumvik/lumvik.toml");
  env.account_home.reset();
  EXPECT_EQ(find_configuration_file(env), std::nullopt);
}

TEST(ConfigFile, DanglingLinkDoesNotCountButADirectoryDoes) {
  TempDir dir;
  ConfigEnvironment env = bare(dir);
  env.home = dir.path().string();
  fs::create_symlink(dir / "nowhere", dir / ".lumvik");
  EXPECT_EQ(find_configuration_file(env), std::nullopt);
  fs::remove(dir / ".lumvik");
  // The lookup asks only whether something exists, not what kind it is; the kind is judged when
  // the path is read.
  fs::create_directory(dir / ".lumvik");
  EXPECT_EQ(find_configuration_file(env), dir / ".lumvik");
  // Chosen, then the start-up read fails.
  EXPECT_EQ(read_configuration_text(dir / ".lumvik").error(), Error::io("Is a directory"));
}

TEST(ConfigFile, CreationPaths) {
  TempDir dir;
  struct Case {
    std::optional<std::string> lumvik_config, xdg_config_home, home;
    fs::path expected;
  };
  // The rows rank the sources: an explicit path beats XDG_CONFIG_HOME, which beats HOME. In the
  // last row the empty LUMVIK_CONFIG counts as unset, so the path comes from HOME as
  // h/.config/lumvik/lumvik.toml. None of the parent directories exist beforehand; creation has to
  // make them.
  const Case cases[] = {
      {(dir / "x/y/z.toml").string(), (dir / "xdg").string(), (dir / "h").string(), dir / "x/y/z.toml"},
      {std::nullopt, (dir / "xdg").string(), (dir / "h").string(), dir / "xdg/lumvik/lumvik.toml"},
      {"", std::nullopt, (dir / "h").string(), dir / "h/.config/lumvik/lumvik.toml"},
  };
  for (const auto& c : cases) {
    ConfigEnvironment env = bare(dir);
    env.lumvik_config = c.lumvik_config;
    env.xdg_config_home = c.xdg_config_home;
    env.home = c.home;
    logging::Capture capture;
    EXPECT_EQ(create_default_config(env), c.expected);
    EXPECT_EQ(contents(c.expected), kDefaultConfigText);
    EXPECT_TRUE(capture.contains(logging::Level::info, "lumvik::config",
                                 "Created default configuration at " + c.expected.string()));
  }
  // The checks above compare the file with the same constant, so they would pass for any text; the
  // fixed length notices an edit to it.
  EXPECT_EQ(kDefaultConfigText.size(), 46u);
}

TEST(ConfigFile, RelativeXdgConfigHomeCreatesBelowTheCurrentDirectory) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  ConfigEnvironment env = bare(dir);
  env.xdg_config_home = "rel";
  env.home = (dir / "h").string();
  // Only the call runs inside the temporary directory. The result is kept and checked after the
  // switch back, when the same file is reached through dir.
  const auto created = create_default_config(env);
  fs::current_path(previous);
  EXPECT_EQ(created, fs::path("rel/lumvik/lumvik.toml"));
  EXPECT_EQ(contents(dir / "rel/lumvik/lumvik.toml"), kDefaultConfigText);
  // A bare file name has no directory to create.
  fs::current_path(dir.path());
  env.lumvik_config = "bare.toml";
  const auto bare_name = create_default_config(env);
  fs::current_path(previous);
  EXPECT_EQ(bare_name, fs::path("bare.toml"));
  EXPECT_EQ(contents(dir / "bare.toml"), kDefaultConfigText);
}

TEST(ConfigFile, CreatedFileHasTheUsualModeAndNoLeftovers) {
  TempDir dir;
  ConfigEnvironment env = bare(dir);
  env.lumvik_config = (dir / "c/lumvik.toml").string();
  // The mode of a new file depends on the umask, so a known one is set: 0666 without the bits of
  // 022 gives the 0644 expected below. umask returns the earlier mask, which is restored after the
  // call.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(create_default_config(env));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "c/lumvik.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "c"), fs::directory_iterator()), 1);
}

TEST(ConfigFile, SomethingAtTheCreationPathIsKeptSilently) {
  TempDir dir;
  ConfigEnvironment env = bare(dir);
  env.lumvik_config = (dir / "lumvik.toml").string();
  fs::create_symlink(dir / "nowhere", dir / "lumvik.toml");
  logging::Capture capture;
  // The lookup ignores the dangling link; creation leaves it in place.
  EXPECT_EQ(locate_configuration_file(env), dir / "lumvik.toml");
  EXPECT_TRUE(fs::is_symlink(dir / "lumvik.toml"));
  // Writing through the link would have created its target.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_TRUE(capture.records().empty());
  // The missing target comes to light only here: choosing the path succeeds and the read fails.
  EXPECT_EQ(read_configuration_text(dir / "lumvik.toml").error(), Error::io("No such file or directory"));

  // A file that exists but cannot be decoded is reported, never replaced.
  write_file(dir / "broken.toml", "\xff\xfe");
  env.lumvik_config = (dir / "broken.toml").string();
  EXPECT_EQ(locate_configuration_file(env), dir / "broken.toml");
  EXPECT_EQ(read_configuration_text(dir / "broken.toml").error(), Error::io("stream did not contain valid UTF-8"));
  EXPECT_EQ(contents(dir / "broken.toml"), "\xff\xfe");
}

TEST(ConfigFile, CreationFailures) {
  TempDir dir;
  ConfigEnvironment env = bare(dir);
  // locate_configuration_file puts this prefix before the cause; create_default_config returns the
  // cause alone, as the check on "/" below shows.
  const std::string prefix =
      "lumvik::config::CONFIGURATION_FILE::{{closure}}::{{closure}}: "
      "Unable to create default configuration: ";
  EXPECT_EQ(locate_configuration_file(env).error(), prefix + "neither XDG_CONFIG_HOME nor HOME is set");
  env.lumvik_config = "/";
  // The lookup finds "/" itself; creation alone meets a path without a parent.
  EXPECT_EQ(locate_configuration_file(env), fs::path("/"));
  EXPECT_EQ(create_default_config(env).error(), "configuration path has no parent");
  write_file(dir / "file", "");
  env.lumvik_config = (dir / "file/sub/lumvik.toml").string();
  EXPECT_THAT(locate_configuration_file(env).error(), HasSubstr(prefix + "Not a directory"));
}

// A path that names no file is refused, and nothing is read without bound or waited for.
TEST(ConfigFile, PathsThatNameNoFileAreRefused) {
  TempDir dir;
  fs::create_directory(dir / "directory");
  // A blocking open of a FIFO without a writer would wait for ever, so the check on it below also
  // proves that the read does not hang.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  // sun_path has a fixed size. The strict comparison leaves room for the closing zero byte, which
  // the value-initialised address already holds.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const auto sized = [&](const char* name, std::uintmax_t size) {
    write_file(dir / name, "");
    fs::resize_file(dir / name, size);
    return dir / name;
  };
  // One byte above the limit is the smallest size refused. /dev/zero never ends, so only counting
  // while reading can stop there; a size asked for beforehand would not.
  const std::pair<fs::path, std::string> refused[] = {
      {dir / "directory", "Is a directory"},
      {dir / "fifo", "Is a FIFO, not a file"},
      {dir / "socket", "Is a socket, not a file"},
      {sized("large.toml", kMaxConfigurationBytes + 1), "File too large (more than 4 MiB)"},
      {"/dev/zero", "File too large (more than 4 MiB)"},
  };
  for (const auto& [path, text] : refused) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(read_configuration_text(path).error(), Error::io(text));
    EXPECT_EQ(load_configuration(path).error().to_string(), "IO error: " + text);
  }
  ::close(listener);

  // Being a device is no reason for refusal: /dev/null ends at once and gives an empty text.
  EXPECT_EQ(read_configuration_text("/dev/null"), "");
  EXPECT_EQ(read_configuration_text(sized("limit.toml", kMaxConfigurationBytes))->size(), kMaxConfigurationBytes);
}

// LUMVIK_CONFIG ending in "/" names a directory: the exclusive creation of a file there fails
// with the system's text, and no directory is made in its place.
TEST(ConfigFile, AConfigurationPathEndingInASlashIsNoFile) {
  TempDir dir;
  ConfigEnvironment env = bare(dir);
  env.lumvik_config = (dir / "parent/lumvik").string() + "/";
  EXPECT_EQ(create_default_config(env).error(), "Is a directory");
  EXPECT_EQ(locate_configuration_file(env).error(),
            "lumvik::config::CONFIGURATION_FILE::{{closure}}::{{closure}}: "
            "Unable to create default configuration: Is a directory");
  // The parent directory is made before the file is attempted and stays after the failure.
  EXPECT_TRUE(fs::is_directory(dir / "parent"));
  EXPECT_FALSE(fs::exists(dir / "parent/lumvik"));
}

// A name as long as the file system allows still gets its default file.
TEST(ConfigFile, TheLongestFileNameIsCreated) {
  TempDir dir;
  ConfigEnvironment env = bare(dir);
  // NAME_MAX bounds a single path component. A temporary name formed by adding a suffix to this
  // one would be too long, so creation must not depend on that.
  const std::string name(NAME_MAX, 'n');
  env.lumvik_config = (dir / name).string();
  EXPECT_EQ(create_default_config(env), dir / name);
  EXPECT_EQ(contents(dir / name), kDefaultConfigText);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ConfigFile, EnvironmentOfTheProcess) {
  TempDir dir;
  write_file(dir / "home/.lumvik.toml", "");
  // The four variables are set or unset explicitly, or a value from the shell running the tests
  // could decide the result.
  EnvGuard guard{{"LUMVIK_CONFIG", std::nullopt},
                 {"HOME", (dir / "home").string()},
                 {"XDG_CONFIG_HOME", "relative"},
                 {"XDG_CONFIG_DIRS", (dir / "sys").string()}};
  const auto env = ConfigEnvironment::current();
  EXPECT_EQ(env.home, (dir / "home").string());
  EXPECT_EQ(env.xdg_config_home, "relative");
  EXPECT_EQ(find_configuration_file(env), dir / "home/.lumvik.toml");
  {
    EnvGuard inner{{"LUMVIK_CONFIG", (dir / "new/lumvik.toml").string()}};
    EXPECT_EQ(locate_configuration_file(ConfigEnvironment::current()), dir / "new/lumvik.toml");
    EXPECT_EQ(contents(dir / "new/lumvik.toml"), kDefaultConfigText);
  }
  EXPECT_EQ(ConfigEnvironment::current().lumvik_config, std::nullopt);
}

TEST(ConfigFile, StartupLoading) {
  TempDir dir;
  write_file(dir / "ok.toml", "[options]\nauto_center = true\n");
  auto config = load_configuration(dir / "ok.toml", testing::no_keymap());
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->auto_center());

  EXPECT_EQ(load_configuration(dir / "missing.toml").error().to_string(), "IO error: No such file or directory");

  write_file(dir / "bad.toml", "[padding]\ntop = -1\n");
  const auto failed = load_configuration(dir / "bad.toml");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Error::Kind::Generic);
  // The error carries the reader's whole report unchanged, so position and key path reach the
  // caller.
  EXPECT_EQ(failed.error().payload(), read_inner_config("[padding]\ntop = -1\n").error());
  EXPECT_THAT(failed.error().to_string(), HasSubstr("Generic error: TOML parse error at line 2, column 7"));
}

TEST(ConfigFile, DefaultTextLoadsWithoutTheLayout) {
  auto config = Config::default_config(testing::no_keymap());
  ASSERT_TRUE(config);
  const auto snapshot = config->load();
  EXPECT_TRUE(snapshot->bindings.empty());
  EXPECT_FALSE(snapshot->windows);
  // A file without an [options] table leaves this list empty, so the match shows that the default
  // text has one.
  EXPECT_EQ(snapshot->options.preset_column_widths, kDefaultPresetColumnWidths);
}

}  // namespace file_test
}  // namespace
}  // namespace lumvik::config
