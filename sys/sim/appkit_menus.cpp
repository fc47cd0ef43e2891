// The simulated status bar, status items and menus.
#include <algorithm>
#include <atomic>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "appkit_views_sim.h"
#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "objc_objects.h"
#include "sys/appkit_menus.h"
#include "sys/sim/appkit_control.h"
#include "sys/test_reset.h"
#include "sys/threads.h"

namespace sys::sim {
namespace {

// Keeps an in-memory status bar whose items, buttons and menus are instance objects that carry
// their data in a framework state struct. The program's calls create and change those states, and
// many of them journal themselves first; the control functions read the states back as plain
// values, open a menu and pick from it. A pick goes from open_status_menu through
// pick_open_menu_item to click_menu_item, which sends the item's action to its target. The item
// list, the open item and the button switch share one mutex, while an atomic flag tells the
// display pass that something shown has changed.
id menu_id(const Object* object) { return reinterpret_cast<id>(const_cast<Object*>(object)); }

// The `has_target` inside `state` is not kept current here: the functions that copy the state out
// fill it in from `target`.
struct ItemFramework final : FrameworkState {
  MenuItemState state;
  // The target must outlive the item or be replaced through NSMenuItem_setTarget, because
  // click_menu_item sends a message to this raw pointer.
  const Object* target = nullptr;  // not retained
  SEL action = nullptr;
};

struct MenuFramework final : FrameworkState {
  ~MenuFramework() override {
    for (const Object* item : items) release(item);
  }
  std::vector<const Object*> items;  // retained
  bool autoenables = true;
};

struct ButtonFramework final : FrameworkState {
  ~ButtonFramework() override { release(image); }
  const Object* image = nullptr;  // retained
  bool has_image = false;
  long image_position = 0;
  std::string tooltip;
};

struct StatusItemFramework final : FrameworkState {
  ~StatusItemFramework() override {
    release(menu);
    release(button);
  }
  bool visible = true;
  double length = 0;
  const Object* menu = nullptr;    // retained
  const Object* button = nullptr;  // retained, or none
};

// The status bar's items, in the order they were made (retained).
struct StatusBar {
  // Guards `items`, `without_button` and `open`. It is not recursive, so a function that holds it
  // must not call one that locks it again, nor run an action, which may add or remove status
  // items.
  std::mutex mutex;
  std::vector<const Object*> items;
  bool without_button = false;
  // The item whose menu the user opened and has not closed yet (one of `items`).
  const Object* open = nullptr;
  // Something the menu bar shows of an item changed since the last display pass.
  std::atomic<bool> changed{true};
};
StatusBar& status_bar() {
  static StatusBar* bar = [] {
    auto* b = new StatusBar();  // lives as long as the process
    // This callback calls status_bar() itself, so it must not run before the static's initialiser
    // has returned.
    register_test_reset("status bar", [] {
      std::vector<const Object*> items;
      {
        std::lock_guard lock(status_bar().mutex);
        // The list is swapped out under the lock and released after it, so whatever the releases
        // free goes while the bar is already empty and unlocked.
        items.swap(status_bar().items);
        status_bar().without_button = false;
        status_bar().open = nullptr;
      }
      // Makes the next take_status_item_changes report the emptied bar instead of nothing.
      status_bar().changed = true;
      for (const Object* item : items) release(item);
    });
    return b;
  }();
  return *bar;
}
// The release store pairs with the exchange in take_status_item_changes: a pass that sees the flag
// also sees what was written before it was raised.
void item_changed() { status_bar().changed.store(true, std::memory_order_release); }

// The classes, registered once and found without the journal.
Class menu_class(const char* name) {
  static const std::map<std::string, Class, std::less<>> classes = [] {
    std::map<std::string, Class, std::less<>> made;
    for (const char* n : {"NSMenu", "NSMenuItem", "NSStatusItem", "NSStatusBar"}) {
      Class c = objc_allocateClassPair(root_class(), n, 0);
      objc_registerClassPair(c);
      made.emplace(n, c);
    }
    // The button class derives from NSView, which therefore has to exist before the pair is
    // allocated.
    ensure_appkit_classes();
    Class button = objc_allocateClassPair(view_class(), "NSStatusBarButton", 0);
    objc_registerClassPair(button);
    made.emplace("NSStatusBarButton", button);
    return made;
  }();
  // A name other than the five registered above throws std::out_of_range.
  return classes.at(name);
}

// Gives null both for something that is not an instance object and for an instance whose state is
// of another type. The setters below rely on this to ignore a wrong object instead of writing to
// it.
template <class T>
T* state_of(const void* ref) {
  auto* o = as<InstanceObject>(ref);
  return o == nullptr ? nullptr : dynamic_cast<T*>(o->framework.get());
}

// A new instance of `class_name` (+1) with its framework state.
template <class T>
std::pair<InstanceObject*, T*> make(const char* class_name) {
  auto* o = as<InstanceObject>(class_createInstance(menu_class(class_name), 0));
  auto state = std::make_unique<T>();
  T* raw = state.get();
  o->framework = std::move(state);
  return {o, raw};
}

// The item comes back at +1. The action is kept twice: as the selector that click_menu_item sends,
// and as a name in `state` for reports. A null action leaves that name unset, and such an item
// refuses clicks.
InstanceObject* make_item(CFStringRef title, SEL action, CFStringRef key) {
  auto [item, state] = make<ItemFramework>("NSMenuItem");
  state->state.title = string_or_empty(title);
  state->state.key_equivalent = string_or_empty(key);
  state->action = action;
  if (action != nullptr) state->state.action = sel_getName(action);
  return item;
}

// An index past the end appends: 9 in a menu of three items inserts at 3. The menu takes its own
// reference here, so a caller that made the item still has to release its own.
void insert_at(MenuFramework& menu, const Object* item, std::size_t index) {
  retain(item);
  menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(std::min(index, menu.items.size())), item);
}

// Reads the title at the time of the call, so it must run before anything that may free the item.
// Removing an item titled Open is recorded as "Open: ", and an object that is not a menu item
// shows as "?".
void item_record(std::string_view call, const void* item, std::string value) {
  const auto* s = state_of<ItemFramework>(item);
  journal_record(call, fmt::format("{}: {}", s == nullptr ? "?" : s->state.title, value), "");
}

}  // namespace

std::vector<StatusItemState> status_items() {
  std::vector<const Object*> items;
  {
    // The lock covers copying the list of pointers; the states are read after it is let go.
    std::lock_guard lock(status_bar().mutex);
    items = status_bar().items;
  }
  std::vector<StatusItemState> out;
  for (const Object* o : items) {
    const auto* s = state_of<StatusItemFramework>(o);
    if (s == nullptr) continue;
    StatusItemState st;
    st.visible = s->visible;
    st.length = s->length;
    st.has_button = s->button != nullptr;
    // An item made without a button keeps the defaults of StatusItemState for the image and
    // tooltip fields.
    if (const auto* b = state_of<ButtonFramework>(s->button)) {
      st.has_image = b->has_image;
      st.image = image_state(b->image);
      st.image_position = b->image_position;
      st.tooltip = b->tooltip;
    }
    if (const auto* m = state_of<MenuFramework>(s->menu)) {
      st.autoenables = m->autoenables;
      for (const Object* item : m->items) {
        const auto* i = state_of<ItemFramework>(item);
        MenuItemState entry = i->state;
        entry.has_target = i->target != nullptr;
        st.menu.push_back(std::move(entry));
      }
    }
    out.push_back(std::move(st));
  }
  return out;
}

// Nothing is returned when the flag was down, which differs from an empty vector: that means the
// bar changed and now has no items. Menus are stripped from the result, so a change inside a menu
// does not need to raise the flag.
std::optional<std::vector<StatusItemState>> take_status_item_changes() {
  // The flag is lowered before the items are read, so a change that arrives during the read raises
  // it again and the following pass picks it up.
  if (!status_bar().changed.exchange(false, std::memory_order_acq_rel)) return std::nullopt;
  std::vector<StatusItemState> items = status_items();
  for (StatusItemState& item : items) item.menu.clear();
  return items;
}

// Takes the first item with that title, so with duplicates a later one cannot be reached. The
// result is true once the message was sent; a missing, disabled, actionless or targetless item
// gives false.
bool click_menu_item(std::size_t index, std::string_view title) {
  const Object* chosen = nullptr;
  {
    std::lock_guard lock(status_bar().mutex);
    if (index >= status_bar().items.size()) return false;
    const auto* s = state_of<StatusItemFramework>(status_bar().items[index]);
    const auto* m = s == nullptr ? nullptr : state_of<MenuFramework>(s->menu);
    if (m == nullptr) return false;
    for (const Object* item : m->items) {
      if (state_of<ItemFramework>(item)->state.title == title) {
        chosen = item;
        break;
      }
    }
  }
  const auto* item = state_of<ItemFramework>(chosen);
  if (item == nullptr || !item->state.enabled || item->action == nullptr || item->target == nullptr) return false;
  // The action may remove the item from its menu, and this reference keeps the sender alive until
  // the message returns. The bar's lock is no longer held, so the action can call back into the
  // functions here.
  Ref keep = Ref::share(chosen);
  objc::msg_send<void>(menu_id(item->target), item->action, menu_id(chosen));
  return true;
}

namespace {
// The menu of a status item as it shows (status bar's lock held).
std::vector<MenuItemState> menu_items_of(const Object* status_item) {
  // Takes no lock of its own, because its callers already hold the non-recursive mutex. An item
  // without a menu gives an empty list, so open_status_menu tests for a missing menu separately.
  std::vector<MenuItemState> out;
  const auto* s = state_of<StatusItemFramework>(status_item);
  const auto* m = s == nullptr ? nullptr : state_of<MenuFramework>(s->menu);
  if (m == nullptr) return out;
  for (const Object* item : m->items) {
    const auto* i = state_of<ItemFramework>(item);
    MenuItemState entry = i->state;
    entry.has_target = i->target != nullptr;
    out.push_back(std::move(entry));
  }
  return out;
}
}  // namespace

// The index counts hidden items too, in the order of creation. A failure leaves `open` as it was,
// and a success replaces whichever item was open before.
std::expected<std::vector<MenuItemState>, std::string> open_status_menu(std::size_t index) {
  std::lock_guard lock(status_bar().mutex);
  auto& bar = status_bar();
  if (index >= bar.items.size()) return std::unexpected(fmt::format("there is no status item {}", index));
  const Object* item = bar.items[index];
  const auto* s = state_of<StatusItemFramework>(item);
  // A hidden or collapsed item is not in the menu bar to be clicked.
  if (s == nullptr || !s->visible || s->length == 0) {
    return std::unexpected(fmt::format("status item {} is not shown in the menu bar", index));
  }
  if (state_of<MenuFramework>(s->menu) == nullptr)
    return std::unexpected(fmt::format("status item {} has no menu", index));
  bar.open = item;
  return menu_items_of(item);
}

std::optional<std::size_t> open_status_menu_index() {
  std::lock_guard lock(status_bar().mutex);
  const auto& items = status_bar().items;
  const auto it = std::find(items.begin(), items.end(), status_bar().open);
  // The position is worked out anew on each call, so it follows the open item when one before it
  // is removed: item 2 becomes item 1.
  if (status_bar().open == nullptr || it == items.end()) return std::nullopt;
  return static_cast<std::size_t>(it - items.begin());
}

void close_status_menu() {
  std::lock_guard lock(status_bar().mutex);
  status_bar().open = nullptr;
}

namespace {
// The index of the open menu's status item once the item of that title is picked, which
// closes the menu.
std::expected<std::size_t, std::string> take_open_menu_item(std::string_view title) {
  // The lock ends with this function, and the index is handed back, because click_menu_item locks
  // the same mutex again.
  std::lock_guard lock(status_bar().mutex);
  auto& bar = status_bar();
  const auto it = std::find(bar.items.begin(), bar.items.end(), bar.open);
  if (bar.open == nullptr || it == bar.items.end()) return std::unexpected(std::string("no status menu is open"));
  // The first non-separator item with the title decides: if it is disabled the pick fails, even
  // when an enabled item with the same title follows.
  for (const MenuItemState& item : menu_items_of(bar.open)) {
    if (item.title != title || item.separator) continue;
    // A disabled item takes no click and the menu stays open.
    if (!item.enabled) return std::unexpected(fmt::format("the menu item \"{}\" is disabled", title));
    bar.open = nullptr;
    return static_cast<std::size_t>(it - bar.items.begin());
  }
  return std::unexpected(fmt::format("the open menu has no item \"{}\"", title));
}
}  // namespace

// Success means that the pick was accepted and the menu closed, not that an action ran, since the
// result of click_menu_item is dropped. Off the main thread the click is queued as a delivery.
std::expected<void, std::string> pick_open_menu_item(std::string_view title) {
  const auto index = take_open_menu_item(title);
  if (!index) return std::unexpected(index.error());
  if (is_main_thread()) {
    click_menu_item(*index, title);
    return {};
  }
  with_model([&](Model& m) {
    // The title is copied into a string because the caller's view may be gone by the time the
    // delivery runs. The item is looked up again then, by index and title.
    m.deliveries.push_back(
        Delivery{Ref{}, [index = *index, title = std::string(title)] { click_menu_item(index, title); }});
    notify_work(m);
  });
  return {};
}

// Affects status items made afterwards; those that exist keep their button.
void set_status_items_without_button(bool without) {
  std::lock_guard lock(status_bar().mutex);
  status_bar().without_button = without;
}

}  // namespace sys::sim

namespace sys {
using namespace sys::sim;

NSStatusBar* NSStatusBar_systemStatusBar() {
  static const Object* bar = [] {
    auto* o = as<InstanceObject>(class_createInstance(menu_class("NSStatusBar"), 0));
    make_immortal(o);
    return o;
  }();
  return menu_id(bar);
}

// The creation reference goes to the bar's list, so the caller gets a borrowed pointer and must
// retain it to keep the item beyond NSStatusBar_removeStatusItem.
NSStatusItem* NSStatusBar_statusItemWithLength(NSStatusBar*, CGFloat length) {
  journal_record("NSStatusBar_statusItemWithLength", fmt::format("{}", length), "");
  auto [item, state] = make<StatusItemFramework>("NSStatusItem");
  state->length = length;
  std::lock_guard lock(status_bar().mutex);
  // The button's creation reference becomes the one StatusItemFramework releases in its
  // destructor.
  if (!status_bar().without_button) state->button = make<ButtonFramework>("NSStatusBarButton").first;
  status_bar().items.push_back(item);  // the bar's reference
  item_changed();
  return menu_id(item);
}

void NSStatusBar_removeStatusItem(NSStatusBar*, NSStatusItem* item) {
  journal_record("NSStatusBar_removeStatusItem", "", "");
  const Object* o = object_of(item);
  {
    std::lock_guard lock(status_bar().mutex);
    auto& items = status_bar().items;
    auto it = std::find(items.begin(), items.end(), o);
    // An item that is not in the bar, such as one removed earlier, is journalled but not released,
    // so a second removal cannot drop a reference twice.
    if (it == items.end()) return;
    items.erase(it);
    if (status_bar().open == o) status_bar().open = nullptr;  // its menu goes with it
  }
  item_changed();
  // Drops the bar's reference after the lock is gone; if it was the last one, the item's menu and
  // button references go with it.
  release(o);
}

CGFloat NSStatusBar_thickness(NSStatusBar*) { return 24.0; }

void NSStatusItem_setVisible(NSStatusItem* item, BOOL visible) {
  journal_record("NSStatusItem_setVisible", fmt::format("{}", visible), "");
  if (auto* s = state_of<StatusItemFramework>(item)) s->visible = visible;
  item_changed();
}
BOOL NSStatusItem_isVisible(NSStatusItem* item) {
  const auto* s = state_of<StatusItemFramework>(item);
  return s != nullptr && s->visible;
}
void NSStatusItem_setLength(NSStatusItem* item, CGFloat length) {
  journal_record("NSStatusItem_setLength", fmt::format("{}", length), "");
  if (auto* s = state_of<StatusItemFramework>(item)) s->length = length;
  item_changed();
}
// Does not raise the changed flag, because take_status_item_changes leaves menus out of what it
// reports.
void NSStatusItem_setMenu(NSStatusItem* item, NSMenu* menu) {
  journal_record("NSStatusItem_setMenu", "", "");
  auto* s = state_of<StatusItemFramework>(item);
  if (s == nullptr) return;
  const Object* added = object_of(menu);
  // Retaining before releasing lets the menu that is already set be passed again without being
  // freed in between.
  retain(added);
  release(std::exchange(s->menu, added));
}
NSStatusBarButton* NSStatusItem_button(NSStatusItem* item) {
  const auto* s = state_of<StatusItemFramework>(item);
  return s == nullptr ? nil : menu_id(s->button);
}

void NSButton_setImage(NSStatusBarButton* button, NSImage* image) {
  journal_record("NSButton_setImage", image == nil ? "nil" : "image", "");
  if (auto* b = state_of<ButtonFramework>(button)) {
    const Object* added = object_of(image);
    retain(added);
    release(std::exchange(b->image, added));
    b->has_image = image != nil;
  }
  item_changed();
}
void NSButton_setImagePosition(NSStatusBarButton* button, NSCellImagePosition position) {
  journal_record("NSButton_setImagePosition", fmt::format("{}", position), "");
  if (auto* b = state_of<ButtonFramework>(button)) b->image_position = static_cast<long>(position);
  item_changed();
}
// The tooltip is stored for status bar buttons; for other views the call leaves just its journal
// entry.
void NSView_setToolTip(NSView* view, CFStringRef tooltip) {
  journal_record("NSView_setToolTip", string_or_empty(tooltip), "");
  if (auto* b = state_of<ButtonFramework>(view)) b->tooltip = string_or_empty(tooltip);
  item_changed();
}

// The caller owns the new menu at +1 and still has to release it after handing it to
// NSStatusItem_setMenu, which takes a reference of its own.
NSMenu* NSMenu_new() { return menu_id(make<MenuFramework>("NSMenu").first); }

void NSMenu_setAutoenablesItems(NSMenu* menu, BOOL flag) {
  journal_record("NSMenu_setAutoenablesItems", fmt::format("{}", flag), "");
  if (auto* m = state_of<MenuFramework>(menu)) m->autoenables = flag;
}

NSMenuItem* NSMenu_addItemWithTitle_action_keyEquivalent(NSMenu* menu, CFStringRef title, SEL action,
                                                         CFStringRef key_equivalent) {
  return NSMenu_insertItemWithTitle_action_keyEquivalent_atIndex(menu, title, action, key_equivalent,
                                                                 NSMenu_numberOfItems(menu));
}

// Returns a borrowed pointer that stays valid while the menu holds the item, or nil when `menu` is
// not a menu. A negative index inserts at the front.
NSMenuItem* NSMenu_insertItemWithTitle_action_keyEquivalent_atIndex(NSMenu* menu, CFStringRef title, SEL action,
                                                                    CFStringRef key_equivalent, NSInteger index) {
  journal_record("NSMenu_insertItem", fmt::format("{} at {}", string_or_empty(title), index), "");
  auto* m = state_of<MenuFramework>(menu);
  if (m == nullptr) return nil;
  InstanceObject* item = make_item(title, action, key_equivalent);
  insert_at(*m, item, static_cast<std::size_t>(std::max<NSInteger>(index, 0)));
  // Creation gave one reference and insert_at added another; dropping the first leaves the menu as
  // the holder.
  release(item);
  return menu_id(item);
}

void NSMenu_addItem(NSMenu* menu, NSMenuItem* item) { NSMenu_insertItem_atIndex(menu, item, NSMenu_numberOfItems(menu)); }

void NSMenu_insertItem_atIndex(NSMenu* menu, NSMenuItem* item, NSInteger index) {
  journal_record("NSMenu_insertItem", fmt::format("item at {}", index), "");
  auto* m = state_of<MenuFramework>(menu);
  if (m == nullptr || state_of<ItemFramework>(item) == nullptr) return;
  insert_at(*m, object_of(item), static_cast<std::size_t>(std::max<NSInteger>(index, 0)));
}

void NSMenu_removeItem(NSMenu* menu, NSMenuItem* item) {
  // Recorded before the removal, while the title can still be read: the release below may free the
  // item.
  item_record("NSMenu_removeItem", item, "");
  auto* m = state_of<MenuFramework>(menu);
  if (m == nullptr) return;
  auto it = std::find(m->items.begin(), m->items.end(), object_of(item));
  if (it == m->items.end()) return;
  const Object* gone = *it;
  m->items.erase(it);
  release(gone);
}

void NSMenu_removeAllItems(NSMenu* menu) {
  journal_record("NSMenu_removeAllItems", "", "");
  auto* m = state_of<MenuFramework>(menu);
  if (m == nullptr) return;
  // The vector is taken out first, so the menu is already empty while its items are being
  // released.
  auto items = std::move(m->items);
  m->items.clear();
  for (const Object* item : items) release(item);
}

// The answer -1 stands both for an item that is not in the menu and for an object that is not a
// menu.
NSInteger NSMenu_indexOfItem(NSMenu* menu, NSMenuItem* item) {
  const auto* m = state_of<MenuFramework>(menu);
  if (m == nullptr) return -1;
  auto it = std::find(m->items.begin(), m->items.end(), object_of(item));
  return it == m->items.end() ? -1 : static_cast<NSInteger>(it - m->items.begin());
}

NSInteger NSMenu_numberOfItems(NSMenu* menu) {
  const auto* m = state_of<MenuFramework>(menu);
  return m == nullptr ? 0 : static_cast<NSInteger>(m->items.size());
}

// Being disabled and without action or target, a separator is refused by click_menu_item. It is
// returned autoreleased, so it has to be retained or put in a menu before the pool drains.
NSMenuItem* NSMenuItem_separatorItem() {
  InstanceObject* item = make_item(nullptr, nullptr, nullptr);
  state_of<ItemFramework>(item)->state.separator = true;
  state_of<ItemFramework>(item)->state.enabled = false;
  return objc_autorelease(menu_id(item));
}

void NSMenuItem_setTarget(NSMenuItem* item, id target) {
  if (auto* i = state_of<ItemFramework>(item)) i->target = object_of(target);
}
void NSMenuItem_setEnabled(NSMenuItem* item, BOOL enabled) {
  item_record("NSMenuItem_setEnabled", item, fmt::format("{}", enabled));
  if (auto* i = state_of<ItemFramework>(item)) i->state.enabled = enabled;
}
void NSMenuItem_setState(NSMenuItem* item, NSControlStateValue state) {
  item_record("NSMenuItem_setState", item, fmt::format("{}", state));
  if (auto* i = state_of<ItemFramework>(item)) i->state.state = state;
}
void NSMenuItem_setTag(NSMenuItem* item, NSInteger tag) {
  if (auto* i = state_of<ItemFramework>(item)) i->state.tag = tag;
}
NSInteger NSMenuItem_tag(NSMenuItem* item) {
  const auto* i = state_of<ItemFramework>(item);
  return i == nullptr ? 0 : i->state.tag;
}
void NSMenuItem_setToolTip(NSMenuItem* item, CFStringRef tooltip) {
  if (auto* i = state_of<ItemFramework>(item)) i->state.tooltip = string_or_empty(tooltip);
}

}  // namespace sys
