// AppKit's status bar, status items and menus. Main thread only.
//
// NSMenu, NSMenuItem, NSStatusItem and NSStatusBarButton are classes of the Objective-C
// runtime; a menu item's action is sent to its target through the runtime when the user
// picks the item (sim::click_menu_item).
#pragma once

#include "sys/appkit_views.h"

namespace sys {

using NSStatusBar = struct objc_object;
using NSStatusItem = struct objc_object;
using NSStatusBarButton = struct objc_object;
using NSMenu = struct objc_object;
using NSMenuItem = struct objc_object;
using NSImage = struct objc_object;

inline constexpr CGFloat NSVariableStatusItemLength = -1.0;
using NSCellImagePosition = NSUInteger;
inline constexpr NSCellImagePosition NSImageOnly = 1;
using NSControlStateValue = NSInteger;
inline constexpr NSControlStateValue NSControlStateValueOff = 0;
inline constexpr NSControlStateValue NSControlStateValueOn = 1;

// The system status bar (+0; lives as long as the process).
NSStatusBar* NSStatusBar_systemStatusBar();
// +0: the status bar holds the item until removeStatusItem:.
NSStatusItem* NSStatusBar_statusItemWithLength(NSStatusBar* bar, CGFloat length);
void NSStatusBar_removeStatusItem(NSStatusBar* bar, NSStatusItem* item);
CGFloat NSStatusBar_thickness(NSStatusBar* bar);

void NSStatusItem_setVisible(NSStatusItem* item, BOOL visible);
BOOL NSStatusItem_isVisible(NSStatusItem* item);
void NSStatusItem_setLength(NSStatusItem* item, CGFloat length);
void NSStatusItem_setMenu(NSStatusItem* item, NSMenu* menu);
// +0; nil when the item has no button.
NSStatusBarButton* NSStatusItem_button(NSStatusItem* item);

void NSButton_setImage(NSStatusBarButton* button, NSImage* image);
void NSButton_setImagePosition(NSStatusBarButton* button, NSCellImagePosition position);
void NSView_setToolTip(NSView* view, CFStringRef tooltip);

NSMenu* NSMenu_new();  // +1
void NSMenu_setAutoenablesItems(NSMenu* menu, BOOL flag);
// +0, owned by the menu. `action` null: an item without an action.
NSMenuItem* NSMenu_addItemWithTitle_action_keyEquivalent(NSMenu* menu, CFStringRef title, SEL action,
                                                         CFStringRef key_equivalent);
NSMenuItem* NSMenu_insertItemWithTitle_action_keyEquivalent_atIndex(NSMenu* menu, CFStringRef title, SEL action,
                                                                    CFStringRef key_equivalent, NSInteger index);
void NSMenu_addItem(NSMenu* menu, NSMenuItem* item);
void NSMenu_insertItem_atIndex(NSMenu* menu, NSMenuItem* item, NSInteger index);
void NSMenu_removeItem(NSMenu* menu, NSMenuItem* item);
void NSMenu_removeAllItems(NSMenu* menu);
// -1 when the item is not in the menu.
NSInteger NSMenu_indexOfItem(NSMenu* menu, NSMenuItem* item);
NSInteger NSMenu_numberOfItems(NSMenu* menu);

NSMenuItem* NSMenuItem_separatorItem();  // autoreleased
// The target is not retained.
void NSMenuItem_setTarget(NSMenuItem* item, id target);
void NSMenuItem_setEnabled(NSMenuItem* item, BOOL enabled);
void NSMenuItem_setState(NSMenuItem* item, NSControlStateValue state);
void NSMenuItem_setTag(NSMenuItem* item, NSInteger tag);
NSInteger NSMenuItem_tag(NSMenuItem* item);
void NSMenuItem_setToolTip(NSMenuItem* item, CFStringRef tooltip);

}  // namespace sys
