// Diagnostic text of the configuration types: the text a log line prints for a value,
// naming the record or variant and printing every field
// ("GeneralDimOptions { opacity: Some(0.5), opacity_night: None, color: None }").
#pragma once

#include <string>

#include "src/config/bindings.h"
#include "src/config/records.h"
#include "src/config/rules.h"

namespace lumvik::config {

// Declarations are enough here because the overloads below take both types by reference. Code that
// builds one of them or reads its members includes that type's own header.
struct InnerConfig;
class Config;

std::string debug_text(const InnerConfig& value);
// Prints the snapshot current at the call, so two calls on one handle can differ when a replace
// comes between them.
std::string debug_text(const Config& value);
std::string debug_text(const MainOptions& value);
std::string debug_text(const Keybinding& value);
// The text tells a single binding from a list, as Single or Multiple.
std::string debug_text(const OneOrMore& value);
std::string debug_text(const WindowParams& value);
// Either All or the number: a rule for desktop 2 gives Number(2).
std::string debug_text(const DesktopRule& value);
// Either Ratio or Mode, after the alternative the value holds.
std::string debug_text(const InitialWindowWidth& value);
std::string debug_text(const DecorationsOptions& value);
std::string debug_text(const GeneralDecorationsOptions& value);
std::string debug_text(const GeneralBorderOptions& value);
std::string debug_text(const GeneralDimOptions& value);
std::string debug_text(const TabIndicatorOptions& value);
std::string debug_text(const MenubarOptions& value);
std::string debug_text(const MenubarDescriptorOptions& value);
std::string debug_text(const MenubarIndicatorOptions& value);
std::string debug_text(const SwipeOptions& value);
std::string debug_text(const GestureOptions& value);
std::string debug_text(const ScrollOptions& value);
std::string debug_text(const PaddingOptions& value);
std::string debug_text(const RestoreOptions& value);
std::string debug_text(const OverviewOptions& value);
// Either Auto or Value with the radius in it.
std::string debug_text(const BorderRadiusValue& value);
// The flags and the enumerations from here on are taken by value.
std::string debug_text(Modifiers value);
std::string debug_text(SwipeDirection value);
std::string debug_text(MenubarOrientation value);
std::string debug_text(TabIndicatorPosition value);
std::string debug_text(IndicatorStyle value);
std::string debug_text(IndicatorFormat value);
std::string debug_text(DescriptorStyle value);
std::string debug_text(MissingWindowsPolicy value);

}  // namespace lumvik::config
