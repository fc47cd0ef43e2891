// The configuration handle: clones share one slot, snapshots are whole and outlive a
// replace, and concurrent loads and replaces never see a mix.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/config/config.h"
#include "src/config/passthrough.h"
#include "tests/src/config/helpers.h"

namespace lumvik::config {
namespace {
namespace config_handle_test {

InnerConfig with_speed(double speed) {
  InnerConfig inner;
  inner.options.animation_speed = speed;
  inner.options.window_resize_step = speed;  // kept equal: a reader checks it sees both from one snapshot
  return inner;
}

// Handles can be constant and still replace the configuration, because what changes is the slot
// they share. Each snapshot keeps its own values: the first still reads 1.0 after the slot has
// moved on to 2.0, and the second still reads 2.0 after 3.0.
TEST(ConfigHandle, ClonesShareTheSlotAndSnapshotsOutliveReplace) {
  const Config config(with_speed(1.0));
  const Config clone = config;
  Config::Snapshot before = config.load();
  clone.replace(with_speed(2.0));
  EXPECT_EQ(config.animation_speed(), 2.0);
  EXPECT_EQ(before->animation_speed(), 1.0);
  // A weak pointer watches the first snapshot without keeping it alive. It expires exactly when
  // the last owner lets go, which shows that neither the slot nor a handle holds on to what was
  // replaced.
  std::weak_ptr<const InnerConfig> old = before;
  const Config::Snapshot second = config.load();
  config.replace(with_speed(3.0));
  EXPECT_FALSE(old.expired());
  before.reset();
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(second->animation_speed(), 2.0);
  // A separate handle has its own slot.
  const Config other(with_speed(9.0));
  EXPECT_EQ(config.animation_speed(), 3.0);
  EXPECT_EQ(other.animation_speed(), 9.0);
}

// The single writer only ever raises the speed, so a reader that sees a lower value than before
// has been given an older snapshot. That counts as a failure just like two fields that disagree.
TEST(ConfigHandle, ConcurrentLoadAndReplace) {
  const Config config(with_speed(1.0));
  constexpr int kReplaces = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::atomic<long> loads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      double last = 0.0;
      // Relaxed order is enough for a flag that only ends the loop. The final counts are read
      // after the threads are joined, and joining makes their writes visible.
      while (!done.load(std::memory_order_relaxed)) {
        const auto snapshot = config.load();
        const double speed = *snapshot->options.animation_speed;
        if (speed != *snapshot->options.window_resize_step || speed < last) mixed.fetch_add(1);
        last = speed;
        loads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::thread writer([&] {
    for (int i = 2; i <= kReplaces; ++i) config.replace(with_speed(i));
  });
  // The writer is joined before the flag is set, so the readers are not told to stop until every
  // replace is done.
  writer.join();
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mixed.load(), 0);
  // Guards against an empty success: without a single load, there could be no mix to count.
  EXPECT_GT(loads.load(), 0);
  EXPECT_EQ(config.animation_speed(), kReplaces);
}

// Counts the values alive, so that a freed snapshot and a leaked one both show.
struct Counted {
  static inline std::atomic<int> alive{0};
  explicit Counted(int v) : value(v) { alive.fetch_add(1); }
  ~Counted() { alive.fetch_sub(1); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  int value;
};

TEST(AtomicSnapshotSlot, EveryRetiredValueIsFreedOnceItsLastReaderLetsGo) {
  {
    AtomicSnapshot<Counted> slot(std::make_shared<const Counted>(0));
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    // Each reader writes only its own element, and the vector is not resized while they run, so no
    // lock is needed.
    std::vector<std::shared_ptr<const Counted>> kept(3);
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&, r] {
        int last = 0;
        for (int i = 0; !done.load(std::memory_order_relaxed); ++i) {
          auto value = slot.load();
          if (value->value < last) backwards.fetch_add(1);
          last = value->value;
          // Every 64th value is kept until the next one takes its place, so old values outlive
          // many exchanges and may be released on a reader's thread. The local pointer is not used
          // after the move.
          if (i % 64 == 0) kept[static_cast<std::size_t>(r)] = std::move(value);  // hold some across replaces
        }
      });
    }
    for (int i = 1; i <= 3000; ++i) {
      // With one writer, the exchange must hand back exactly the value stored one round earlier. A
      // lost or doubled exchange would break this sequence.
      const auto previous = slot.exchange(std::make_shared<const Counted>(i));
      EXPECT_EQ(previous->value, i - 1);
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(slot.load()->value, 3000);
    kept.clear();
    // The readers have ended and the kept values are released, so only the value still in the slot
    // may be alive. It goes when the scope closes, which the last check confirms.
    EXPECT_EQ(Counted::alive.load(), 1);
  }
  EXPECT_EQ(Counted::alive.load(), 0);
}

TEST(PassthroughKeysList, SwapsWholeListsAndMatchesPresses) {
  PassthroughKeys keys;
  EXPECT_TRUE(keys.load()->empty());
  const auto rules = InnerConfig::parse_config_with_virtual_keys(
      "[windows.t]\ntitle = \"Term\"\nbindings_passthrough = [\"cmd-w\", \"cmd-w\", \"ctrl-c\"]\n",
      testing::us_keymap());
  ASSERT_TRUE(rules);
  // The rule title "Term" matches the window title "Terminal", so it does not have to cover the
  // whole title.
  const auto matching = rules->find_window_rules({"Terminal", "", std::nullopt, std::nullopt});
  update_passthrough_keys(matching, keys);
  const auto held = keys.load();
  EXPECT_EQ(held->size(), 3u);  // duplicates kept
  // On this layout "w" is code 13 and "c" is code 8. The modifiers follow the rules for bindings:
  // either cmd or ctrl key will do, but shift held as well makes the press a different one.
  EXPECT_TRUE(keys.passes(13, Modifiers::LCMD));
  EXPECT_FALSE(keys.passes(13, Modifiers::LCMD | Modifiers::LSHIFT));
  EXPECT_TRUE(keys.passes(8, Modifiers::RCTRL));
  // Focus moves to a window without rules.
  update_passthrough_keys(rules->find_window_rules({"Editor", "", std::nullopt, std::nullopt}), keys);
  EXPECT_TRUE(keys.load()->empty());
  EXPECT_EQ(held->size(), 3u);  // a reader keeps the list it loaded
  // The list is filled again first, so that the clearing has something to remove.
  update_passthrough_keys(matching, keys);
  clear_passthrough_keys(keys);
  EXPECT_FALSE(keys.passes(13, Modifiers::LCMD));
}

// The reader compares each key's code with the length of its list. A list seen half written, or a
// length from one list with keys from another, would make the two differ.
TEST(PassthroughKeysList, ConcurrentReadsOfTheTap) {
  PassthroughKeys keys;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread tap([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const auto list = keys.load();
      // Lists are written as n copies of code n.
      for (const auto& key : *list) {
        if (key.code != list->size()) torn.fetch_add(1);
      }
    }
  });
  for (int n = 1; n <= 1000; ++n) {
    // Length and code are both n % 50, so they run from 0 to 49 and grow and shrink again and
    // again. Every fiftieth list is empty and has no key to compare.
    keys.store(std::vector<PassthroughKey>(static_cast<std::size_t>(n % 50),
                                           PassthroughKey{static_cast<KeyCode>(n % 50), {}}));
  }
  done = true;
  tap.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace config_handle_test
}  // namespace
}  // namespace lumvik::config
