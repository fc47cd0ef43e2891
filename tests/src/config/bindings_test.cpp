// Key bindings: modifier names and flags, combination texts, key names on a layout, and
// how loading gives every binding its command and key code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/log.h"
#include "src/config/bindings.h"
#include "src/config/config.h"
#include "sys/sim/control.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace bindings_test {

using logging::Level;

// Each side has a bit of its own, and a name without a side stands for both bits, so "alt" is 0x1
// | 0x2 = 0x3. Names joined by a plus are combined with a bitwise or, which makes a repeated name
// harmless: "fn+lctrl+ralt" is 0x100 | 0x40 | 0x2 = 0x142.
TEST(Modifiers, Names) {
  struct Case {
    const char* text;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {"alt", 0x3},
      {"lalt", 0x1},
      {"ralt", 0x2},
      {"shift", 0xC},
      {"lshift", 0x4},
      {"rshift", 0x8},
      {"cmd", 0x30},
      {"lcmd", 0x10},
      {"rcmd", 0x20},
      {"ctrl", 0xC0},
      {"lctrl", 0x40},
      {"rctrl", 0x80},
      {"fn", 0x100},
      {"cmd+shift", 0x3C},
      {"lcmd+rcmd", 0x30},
      {"alt+alt", 0x3},
      {"fn+lctrl+ralt", 0x142},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_modifiers(c.text), Modifiers{c.bits}) << c.text;

  // The second text is the piece the error must name. Names are case sensitive, and a plus with
  // nothing beside it yields an empty piece, which is refused. "cmd shift" has no plus and is
  // therefore one unknown name.
  const std::pair<const char*, const char*> failures[] = {
      {"super", "super"}, {"", ""}, {"Alt", "Alt"}, {"cmd+", ""}, {"cmd++shift", ""}, {"cmd shift", "cmd shift"}};
  for (const auto& [text, piece] : failures) {
    EXPECT_EQ(parse_modifiers(text).error(),
              Error::invalid_config(std::string("lumvik::config::parse_modifiers: Invalid modifier: ") + piece))
        << text;
  }
}

// Wanting both bits of a pair means that either key will do. Wanting one bit means exactly that
// key, so the left key fails as soon as the right one is held too. A modifier that was not asked
// for must not be held. For example, 0x130 wants any cmd key and fn, and 0x120 is the right cmd
// key with fn, so it matches.
TEST(Modifiers, MatchingAKeyPress) {
  struct Case {
    std::uint16_t wanted, pressed;
    bool matches;
  };
  const Case cases[] = {
      {0x3, 0x1, true},      // alt: either alt key
      {0x3, 0x2, true},      //
      {0x3, 0x3, true},      //
      {0x1, 0x2, false},     // left alt only
      {0x1, 0x3, false},     //
      {0x0, 0x1, false},     // no alt asked, alt held
      {0x30, 0x10, true},    // cmd
      {0x30, 0x14, false},   // cmd, shift held too
      {0x100, 0x0, false},   // fn must agree
      {0x0, 0x100, false},   //
      {0x130, 0x120, true},  //
      {0x0, 0x0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifiers_match(Modifiers{c.wanted}, Modifiers{c.pressed}), c.matches) << c.wanted << " " << c.pressed;
  }
}

// The text is split at its dash, with modifiers before it and the key after it. Without a dash the
// whole text is the key and no modifier is wanted. The key is taken as written, with its case and
// spaces, and is not checked here: an empty or unknown one only shows up when it is looked up on a
// layout.
TEST(Keybinding, CombinationTexts) {
  struct Case {
    const char* text;
    std::uint16_t modifiers;
    const char* key;
  };
  const Case cases[] = {
      {"alt-h", 0x3, "h"}, {"h", 0x0, "h"},      {"cmd+shift-return", 0x3C, "return"}, {"lcmd+rcmd-h", 0x30, "h"},
      {"cmd-", 0x30, ""},  {"cmd-H", 0x30, "H"}, {"cmd-minus", 0x30, "minus"},         {" x ", 0x0, " x "},
  };
  for (const auto& c : cases) {
    const auto binding = parse_keybinding(c.text);
    ASSERT_TRUE(binding) << c.text;
    EXPECT_EQ(binding->modifiers, Modifiers{c.modifiers}) << c.text;
    EXPECT_EQ(binding->key, c.key) << c.text;
  }
  // A second dash is refused wherever it stands, so the dash cannot be written as the key after a
  // modifier. The name "minus" serves for that.
  EXPECT_EQ(parse_keybinding("ctrl-alt-h").error(), Error::invalid_config("Too many dashes: \"ctrl-alt-h\""));
  EXPECT_EQ(parse_keybinding("cmd--").error(), Error::invalid_config("Too many dashes: \"cmd--\""));
  EXPECT_EQ(parse_keybinding("super-h").error(),
            Error::invalid_config("lumvik::config::parse_modifiers: Invalid modifier: super"));
  // A leading dash leaves an empty modifier text, which is an error, unlike a text with no dash at
  // all.
  EXPECT_EQ(parse_keybinding("-h").error(),
            Error::invalid_config("lumvik::config::parse_modifiers: Invalid modifier: "));
  // In the file each of these fails the whole read.
  for (const char* text : {"ctrl-alt-h", "super-h", "-h", "cmd--"}) {
    // The exact reason is lost on this path. When reading a binding fails, the reader only reports
    // that neither the single form nor the list form fitted.
    EXPECT_EQ(testing::read_failure(fmt::format("[bindings]\nquit = \"{}\"\n", text)),
              "data did not match any variant of untagged enum OneOrMore");
  }
}

// The sizes are pinned because other tests count on one map entry for each layout key. The last
// two codes are the ordinary "1" and return keys: the keypad has its own key for 1, code 83, and
// the two must not be confused.
TEST(KeyNames, FixedTables) {
  EXPECT_EQ(fixed_key_names().size(), 49u);
  EXPECT_EQ(layout_key_names().size(), 66u);
  EXPECT_TRUE(is_keypad_code(83));
  EXPECT_TRUE(is_keypad_code(65));
  EXPECT_FALSE(is_keypad_code(18));
  EXPECT_FALSE(is_keypad_code(36));
}

// The layout is searched before the fixed table, so "z" is 16 on the German layout and not its US
// code 6. With an empty map only the fixed table is left: it knows "a", "f1" and "uparrow" but not
// "*". "1" must give the main key 18 and not the keypad key that types the same character. An
// empty code means the name was not found.
TEST(KeyNames, LookupOnLayouts) {
  sys::sim::reset();
  const KeyMap us = testing::us_keymap()();
  const KeyMap de = testing::german_keymap()();
  const KeyMap none;
  struct Case {
    const KeyMap* keymap;
    const char* name;
    std::optional<KeyCode> code;
  };
  const Case cases[] = {
      {&us, "1", 18},      {&us, "keypad1", 83},    {&us, "*", 67}, {&us, "section", 10}, {&us, "return", 36},
      {&us, "/", 44},      {&us, ".", 47},          {&us, "h", 4},  {&us, "H", {}},       {&us, "", {}},
      {&us, "minus", 27},  {&us, "-", 27},          {&de, "z", 16}, {&de, "y", 6},        {&de, "equal", 24},
      {&de, "\u00df", 27}, {&de, "-", 44},          {&de, ",", 43}, {&none, "a", 0},      {&none, "*", {}},
      {&none, "f1", 122},  {&none, "uparrow", 126},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_key_name(c.name, *c.keymap), c.code) << c.name;
}

// A fresh simulated desktop with the US layout and no faults.
class SimulatedLayout : public ::testing::Test {
 protected:
  void SetUp() override { sys::sim::reset(); }
  // Injected faults belong to the simulator and not to a test, so they would outlast it. This also
  // runs when an assertion ends the test early.
  void TearDown() override { sys::sim::clear_faults(); }
};

// The map is built from the layout in force at each call, so the switch from German to US shows in
// the next map without any reset in between.
TEST_F(SimulatedLayout, KeyMapFollowsTheCurrentLayout) {
  sys::sim::set_keyboard_layout("german");
  const KeyMap german = generate_virtual_keymap();
  EXPECT_EQ(lookup_key_name("z", german), 16);
  // A dead key types its spacing character: dead keys are off while the map is built.
  EXPECT_EQ(lookup_key_name("\u00b4", german), 24);
  sys::sim::set_keyboard_layout("us");
  const KeyMap us = generate_virtual_keymap();
  EXPECT_EQ(lookup_key_name("z", us), 6);
  // Every layout key gave a text, so there is one entry for each, and the entries begin with key
  // code 0.
  EXPECT_EQ(us.size(), layout_key_names().size());
  EXPECT_EQ(us.front(), (std::pair<std::string, KeyCode>{"a", 0}));
}

// One key that cannot be translated must not spoil the map. The detail of each fault is the key
// code it applies to, so three single keys fail in three ways while the others translate as usual.
TEST_F(SimulatedLayout, KeyMapLeavesOutFailedTranslations) {
  sys::sim::inject(sys::sim::Fault::error("UCKeyTranslate", -50).for_detail("0"));
  sys::sim::inject(sys::sim::Fault::malformed("UCKeyTranslate", sys::sim::Value::string("unused")).for_detail("18"));
  sys::sim::inject(sys::sim::Fault::null("UCKeyTranslate").for_detail("1"));
  logging::Capture capture;
  const KeyMap keymap = generate_virtual_keymap();
  EXPECT_EQ(keymap.size(), layout_key_names().size() - 2);  // "a" errs, "1" is no text
  for (const auto& [text, code] : keymap) {
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 18);
  }
  // An empty text is kept ("s" typed nothing): then an empty key name resolves to it.
  EXPECT_EQ(lookup_key_name("", keymap), 1);
  // The US names still resolve through the fixed table.
  EXPECT_EQ(lookup_key_name("a", keymap), 0);
  // A key that fails by itself is skipped quietly. An error is logged only when the layout as a
  // whole cannot be read.
  EXPECT_TRUE(capture.messages(Level::error).empty());
}

// Four ways for the layout to be unreadable must end alike: no input source, no layout property, a
// property with no data in it, and a property of the wrong type. Faults are cleared between them
// so that each is tried alone.
TEST_F(SimulatedLayout, UnreadableLayoutLogsAndGivesAnEmptyMap) {
  const std::string message =
      "lumvik::config::generate_virtual_keymap: problem fetching current virtual keyboard layout.";
  // The capture is made anew on each call and before the map is built, so a message left by an
  // earlier call cannot make a later one pass.
  auto empty_with_error = [&] {
    logging::Capture capture;
    const bool empty = generate_virtual_keymap().empty();
    return empty && capture.contains(Level::error, "lumvik::config", message);
  };
  sys::sim::set_keyboard_layout("dvorak");  // no such layout: no input source
  EXPECT_TRUE(empty_with_error());
  sys::sim::set_keyboard_layout("us");
  sys::sim::inject(sys::sim::Fault::null("TISGetInputSourceProperty"));
  EXPECT_TRUE(empty_with_error());
  sys::sim::clear_faults();
  sys::sim::inject(sys::sim::Fault::malformed("TISGetInputSourceProperty", sys::sim::Value::data({})));
  EXPECT_TRUE(empty_with_error());
  sys::sim::clear_faults();
  sys::sim::inject(sys::sim::Fault::malformed("TISGetInputSourceProperty", sys::sim::Value::string("layout")));
  EXPECT_TRUE(empty_with_error());
  sys::sim::clear_faults();
  // The counterpart with a working layout shows that the helper can fail, and so that the checks
  // above mean something.
  EXPECT_FALSE(empty_with_error());
}

// No keymap source is passed, so the load asks the simulated desktop, which has no layout to give.
// "q" and "f1" come from the fixed table. "*" is known only through a layout, so that binding is
// left out while the load itself succeeds.
TEST_F(SimulatedLayout, LoadWithoutALayoutStillResolvesFixedNames) {
  sys::sim::set_keyboard_layout("dvorak");
  logging::Capture capture;
  auto config = InnerConfig::parse_config_with_virtual_keys("[bindings]\nquit = [\"cmd-q\", \"cmd-*\", \"f1\"]\n");
  ASSERT_TRUE(config);
  const auto kept = config->bindings.at("quit").bindings();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].code, 12);
  EXPECT_EQ(kept[1].code, 122);
}

// A key name that cannot be resolved costs only its own binding: an error is logged and the load
// goes on. Of the six bindings written, three stay and three are reported.
TEST(BindingLoad, ResolvesKeysOnTheLayout) {
  logging::Capture capture;
  auto config = InnerConfig::parse_config_with_virtual_keys(
      "[bindings]\n"
      "window_focus_west = \"alt-h\"\n"
      "window_focus_east = [\"alt-l\", \"cmd-H\", \"ctrl-z\", \"cmd-\"]\n"
      "quit = \"cmd-nosuchkey\"\n",
      testing::german_keymap());
  ASSERT_TRUE(config) << config.error().to_string();
  const auto& west = config->bindings.at("window_focus_west");
  // This must hold before the next line, since std::get throws when the value holds a list.
  ASSERT_TRUE(west.is_single());
  const auto& binding = std::get<Keybinding>(west.value);
  EXPECT_EQ(binding.code, 4);
  EXPECT_EQ(binding.modifiers, Modifiers::ALT);
  EXPECT_EQ(binding.command, *parse_command("window_focus_west"));

  // A list keeps its good bindings in order; each carries its own copy of the command.
  const auto east = config->bindings.at("window_focus_east").bindings();
  // "cmd-H" fails because names are case sensitive and "cmd-" because its key is empty. What
  // remains closes up without gaps.
  ASSERT_EQ(east.size(), 2u);
  EXPECT_EQ(east[0].key, "l");
  EXPECT_EQ(east[1].key, "z");
  EXPECT_EQ(east[1].code, 16);
  EXPECT_EQ(east[1].command, *parse_command("window_focus_east"));

  // A single binding with an unknown key leaves an empty list behind.
  const auto& quit = config->bindings.at("quit");
  EXPECT_FALSE(quit.is_single());
  EXPECT_TRUE(quit.bindings().empty());

  const std::string path = "lumvik::config::InnerConfig::parse_config_with_virtual_keys";
  EXPECT_TRUE(capture.contains(Level::error, "lumvik::config", path + ": invalid key 'H'"));
  EXPECT_TRUE(capture.contains(Level::error, "lumvik::config", path + ": invalid key ''"));
  EXPECT_TRUE(capture.contains(Level::error, "lumvik::config", path + ": invalid key 'nosuchkey'"));
  EXPECT_EQ(capture.records(Level::info, "lumvik::config").size(), 3u);  // one "bind: {}" per kept binding
  for (const auto& record : capture.records(Level::info, "lumvik::config")) {
    EXPECT_TRUE(record.message.starts_with("bind: Keybinding { key: ")) << record.message;
  }
}

// An unknown command is treated more strictly than an unknown key: it fails the whole load, even
// though the binding before it is good. The error shows the name split at its underscores.
TEST(BindingLoad, UnknownCommandFailsTheLoad) {
  logging::Capture capture;
  auto config = InnerConfig::parse_config_with_virtual_keys(
      "[bindings]\nwindow_focus_west = \"alt-h\"\nnosuch_thing = \"alt-x\"\n"
      "[windows.w]\ntitle = \"x\"\nbindings_passthrough = [\"super-x\"]\n",
      testing::us_keymap());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().to_string(),
            "Invalid configuration: lumvik::config::parse_command::{{closure}}: unhandled command "
            "'[\"nosuch\", \"thing\"]'");
  // Pass-through texts of the same file are not looked at.
  EXPECT_TRUE(capture.messages(Level::error).empty());
}

// The bindings are written so that neither the file order nor its reverse is alphabetical, which
// would expose a container that sorts them. The same holds for the failing load, where a sorted
// walk would meet "aa_bottom" first.
TEST(BindingLoad, GoesInTheOrderOfTheFile) {
  logging::Capture capture;
  auto config = InnerConfig::parse_config_with_virtual_keys(
      "[bindings]\nwindow_focus_west = \"alt-h\"\nquit = \"cmd-q\"\nwindow_focus_east = [\"alt-l\", "
      "\"alt-rightarrow\"]\n",
      testing::us_keymap());
  ASSERT_TRUE(config);
  std::vector<std::string> keys;
  for (const auto& record : capture.records(Level::info, "lumvik::config")) {
    // Keeps the part of the message up to the first comma, which ends with the key name. The rest
    // of the message is of no interest to the order.
    keys.push_back(record.message.substr(0, record.message.find(',')));
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"bind: Keybinding { key: \"h\"", "bind: Keybinding { key: \"q\"",
                                      "bind: Keybinding { key: \"l\"", "bind: Keybinding { key: \"rightarrow\""}));
  // Of two unknown commands, the one written first is named.
  auto failed = InnerConfig::parse_config_with_virtual_keys("[bindings]\nzz_top = \"a\"\naa_bottom = \"b\"\n",
                                                            testing::us_keymap());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "Invalid configuration: lumvik::config::parse_command::{{closure}}: unhandled command "
            "'[\"zz\", \"top\"]'");
}

// An empty bindings table or an empty pass-through list gives no reason to fetch the layout. A
// command with an empty list of keys does, though it has no key to look up, and the layout is then
// fetched once.
TEST(BindingLoad, LayoutIsAskedOnlyWhenNeeded) {
  EXPECT_TRUE(InnerConfig::parse_config_with_virtual_keys("[bindings]\n", testing::no_keymap()));
  EXPECT_TRUE(InnerConfig::parse_config_with_virtual_keys("[windows.a]\ntitle = \"x\"\nbindings_passthrough = []\n",
                                                          testing::no_keymap()));
  int asked = 0;
  KeymapSource counting = [&] {
    ++asked;
    return KeyMap{};
  };
  EXPECT_TRUE(InnerConfig::parse_config_with_virtual_keys("[bindings]\nquit = []\n", counting));
  EXPECT_EQ(asked, 1);
}

// Loading the same text again logs the binding again, so the log describes every load and not just
// the changes.
TEST(BindingLoad, EveryReloadLogsItsBindings) {
  logging::Capture capture;
  const char* text = "[bindings]\nquit = \"cmd-q\"\n";
  ASSERT_TRUE(InnerConfig::parse_config_with_virtual_keys(text, testing::us_keymap()));
  ASSERT_TRUE(InnerConfig::parse_config_with_virtual_keys(text, testing::us_keymap()));
  EXPECT_EQ(capture.records(Level::info, "lumvik::config").size(), 2u);
}

// The text fails while it is being read, before any layout is needed. The error is of the generic
// kind and carries the reader's message as its payload, while an unknown command gives a
// configuration error.
TEST(BindingLoad, ReadFailureIsAGenericError) {
  auto config = InnerConfig::parse_config_with_virtual_keys("[bindings]\nquit = 5\n", testing::no_keymap());
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().kind(), Error::Kind::Generic);
  EXPECT_EQ(testing::report_message(config.error().payload()),
            "data did not match any variant of untagged enum OneOrMore");
}

}  // namespace bindings_test
}  // namespace
}  // namespace lumvik::config
