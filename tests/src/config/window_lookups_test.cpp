// The rule lookups that start from a window, its application or a process, and the
// pass-through combinations of the focused window.
#include <gtest/gtest.h>

#include "src/config/config.h"
#include "src/config/passthrough.h"
#include "tests/src/config/helpers.h"
#include "tests/support/fake_platform.h"
#include "sys/test_reset.h"

namespace lumvik::config {
namespace {
namespace window_lookups_test {

using fakes::FakeApplication;
using fakes::FakeProcess;
using fakes::FakeWindow;
using testing::read_ok;

// Each rule has a title pattern of its own, which tells it apart in a result.
class WindowRulesFor : public ::testing::Test {
 protected:
  // The patterns ^, ^.*, the empty one and .? all match any title, so for those rules only bundle,
  // role and subrole decide. Their texts must stay different, because names tells rules apart by
  // pattern text. The pattern ^$ matches an empty title and nothing longer.
  Config config_{
      read_ok("[windows.no_bundle]\ntitle = \"^\"\n"
              "[windows.empty_bundle]\ntitle = \"^.*\"\nbundle_id = \"\"\n"
              "[windows.app]\ntitle = \"\"\nbundle_id = \"com.app\"\n"
              "[windows.dialog]\ntitle = \".?\"\nrole = \"AXWindow\"\nsubrole = \"AXDialog\"\n"
              "[windows.untitled]\ntitle = \"^$\"\n"
              "[windows.prefs]\ntitle = \"Preferences\"\n")};

  // Runs the lookup from a window and its application and turns the resulting rules into table
  // names, keeping the order of the result.
  std::vector<std::string> names(const FakeWindow& window, const FakeApplication& application) const {
    std::vector<std::string> found;
    const auto snapshot = config_.load();
    for (const auto& rule : config_.window_rules_for(window, application)) {
      for (const auto& [name, candidate] : *snapshot->windows) {
        if (candidate.title_pattern() == rule.title_pattern()) found.push_back(name);
      }
    }
    return found;
  }
};

TEST_F(WindowRulesFor, GathersTheTextsOfTheWindowAndItsApplication) {
  using V = std::vector<std::string>;
  // One failed read is reused for title, role and subrole, to compare how each of them is treated.
  const Result<std::string> unreadable = std::unexpected(Error::macos("test", -25212));
  struct Case {
    const char* what;
    Result<std::string> title;
    std::optional<std::string> bundle_id;
    Result<std::string> role;
    Result<std::string> subrole;
    V rules;
  };
  // The three texts fail differently. An unreadable title becomes an empty one, so untitled
  // matches it. An unreadable role or subrole matches no rule that sets it, so dialog drops out. A
  // missing bundle identifier is looked up as an empty one and finds empty_bundle. In the first
  // case app leads although it is third in the file, because it names the application.
  const Case cases[] = {
      {"a titled window of an application",
       "Preferences",
       "com.app",
       "AXWindow",
       "AXStandardWindow",
       {"app", "no_bundle", "prefs"}},
      {"an application without a bundle identifier",
       "x",
       std::nullopt,
       "AXWindow",
       "AXStandardWindow",
       {"empty_bundle", "no_bundle"}},
      {"an unreadable title reads as empty",
       unreadable,
       "com.app",
       "AXWindow",
       "AXStandardWindow",
       {"app", "no_bundle", "untitled"}},
      {"a dialog", "Save", "com.other", "AXWindow", "AXDialog", {"no_bundle", "dialog"}},
      {"an unreadable role fails the rules that set one", "Save", "com.other", unreadable, "AXDialog", {"no_bundle"}},
      {"so does an unreadable subrole", "Save", "com.other", "AXWindow", unreadable, {"no_bundle"}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh window, so no text set for one case can leak into the next.
    auto window = FakeWindow::make(1);
    window->state().title = c.title;
    window->state().role = c.role;
    window->state().subrole = c.subrole;
    const auto application = FakeApplication::make(10, c.bundle_id);
    EXPECT_EQ(names(*window, *application), c.rules) << c.what;
  }
}

TEST_F(WindowRulesFor, NothingWithoutRules) {
  const auto window = FakeWindow::make(1);
  const auto application = FakeApplication::make(10, "com.app");
  // A default configuration has no rules to walk through; the lookup must return an empty list.
  EXPECT_TRUE(Config(InnerConfig{}).window_rules_for(*window, *application).empty());
}

TEST(FindWindowRuleByKey, ManagedByABundleRuleWithManage) {
  // Rule d would fit a process without an identifier if absence were treated as an empty text, as
  // window_rules_for does. This lookup must keep the two apart.
  const Config config(
      read_ok("[windows.a]\ntitle = \"never matches$^\"\nbundle_id = \"com.managed\"\nmanage = true\n"
              "[windows.b]\ntitle = \"\"\nbundle_id = \"com.unmanaged\"\nmanage = false\n"
              "[windows.c]\ntitle = \"\"\nmanage = true\n"
              "[windows.d]\ntitle = \"\"\nbundle_id = \"\"\nmanage = true\n"));
  struct Case {
    std::optional<std::string> bundle_id;
    bool managed;
  };
  const Case cases[] = {
      {"com.managed", true},     // whatever the rule's title
      {"com.unmanaged", false},  // manage false
      {"com.other", false},      // only a rule without bundle_id sets manage
      {std::nullopt, false},     // no bundle identifier: not even the rule naming ""
  };
  for (const auto& c : cases) {
    const auto process = FakeProcess::make(10);
    process->state().bundle_id = c.bundle_id;
    EXPECT_EQ(config.find_window_rule_by_key(*process), c.managed) << c.bundle_id.value_or("(none)");
  }
  const auto process = FakeProcess::make(10);
  process->state().bundle_id = "com.managed";
  // The process has the identifier that was managed above, so the answer depends on the rules and
  // not on the process.
  EXPECT_FALSE(Config(InnerConfig{}).find_window_rule_by_key(*process));
}

TEST(UpdatePassthroughKeys, FollowsTheFocusedWindow) {
  auto inner = InnerConfig::parse_config_with_virtual_keys(
      "[windows.term]\ntitle = \"\"\nbundle_id = \"com.term\"\nbindings_passthrough = [\"cmd-w\", \"ctrl-c\"]\n"
      "[windows.any]\ntitle = \"Shell\"\nbindings_passthrough = [\"cmd-w\"]\n",
      testing::us_keymap());
  ASSERT_TRUE(inner);
  const Config config(std::move(*inner));
  // The test passes a list of its own, so the process-wide one from passthrough_keys stays
  // untouched.
  PassthroughKeys keys;
  const auto terminal = FakeApplication::make(10, "com.term");
  const auto editor = FakeApplication::make(11, "com.editor");
  auto shell = FakeWindow::make(1);
  shell->state().title = "Shell";
  auto document = FakeWindow::make(2);
  document->state().title = "Document";

  // Two rules list the same combination: it is held twice.
  update_passthrough_keys(*shell, *terminal, config, keys);
  // The terminal's rule comes first with w (13) and c (8), then the title rule adds w again.
  EXPECT_EQ(*keys.load(),
            (std::vector<PassthroughKey>{{13, Modifiers::CMD}, {8, Modifiers::CTRL}, {13, Modifiers::CMD}}));
  // Focus moves to a window without combinations.
  update_passthrough_keys(*document, *editor, config, keys);
  // The document's title is not Shell and its application is not the terminal, so no rule matches.
  // The list is replaced on each update and not added to; otherwise the terminal's combinations
  // would still apply in the editor.
  EXPECT_TRUE(keys.load()->empty());
  // Back to the shell after a reload that dropped the application's rule.
  auto reloaded = InnerConfig::parse_config_with_virtual_keys(
      "[windows.any]\ntitle = \"Shell\"\nbindings_passthrough = [\"cmd-w\"]\n", testing::us_keymap());
  ASSERT_TRUE(reloaded);
  // The same Config object gets new contents, so the next update has to read the current rules and
  // not the ones it used before.
  config.replace(std::move(*reloaded));
  update_passthrough_keys(*shell, *terminal, config, keys);
  // Only the title rule is left, so the combination is now held once and ctrl-c is gone.
  EXPECT_EQ(*keys.load(), (std::vector<PassthroughKey>{{13, Modifiers::CMD}}));
}

TEST(PassthroughKeysOfTheProcess, AreClearedBetweenTests) {
  // Fills the list shared by the whole process, which outlives a single test.
  passthrough_keys().store({PassthroughKey{13, Modifiers::CMD}});
  // Without this reset, combinations stored by one test would still be there for the next test in
  // the same process.
  sys::run_test_resets();
  EXPECT_TRUE(passthrough_keys().load()->empty());
}

}  // namespace window_lookups_test
}  // namespace
}  // namespace lumvik::config
