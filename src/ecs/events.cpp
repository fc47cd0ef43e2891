#include "src/ecs/events.h"

#include "ecs/world.h"

namespace lumvik {

namespace {

constexpr std::size_t kFirstInput = event_index<Event::MouseDown>;
constexpr std::size_t kLastInput = event_index<Event::TouchpadUp>;
constexpr std::size_t kFirstOverview = event_index<Event::OverviewClick>;
constexpr std::size_t kLastOverview = event_index<Event::OverviewCaptureLanded>;
// SpaceChanged, the six display variants and the three Mission Control show variants.
constexpr std::size_t kFirstOpenOnly = event_index<Event::SpaceChanged>;
constexpr std::size_t kLastOpenOnly = event_index<Event::MissionControlShowDesktop>;

static_assert(std::variant_size_v<decltype(Event::value)> == 69);
static_assert(kFirstInput == 20 && kLastInput == 30);
static_assert(kFirstOverview == 31 && kLastOverview == 39);
static_assert(kFirstOpenOnly == 44 && kLastOpenOnly == 53);
static_assert(event_index<Event::ScriptState> == 68);

bool in_range(std::size_t index, std::size_t first, std::size_t last) { return index >= first && index <= last; }

template <class Variant>
bool is_command(const Event& event) {
  const auto* command = std::get_if<Event::Command>(&event.value);
  return command != nullptr && std::holds_alternative<Variant>(command->command.value);
}

// Forwarded to the overview only while it is open.
bool concerns_open_overview(const Event& event) {
  const std::size_t index = event.value.index();
  return index == event_index<Event::Exit> || index == event_index<Event::SpaceDestroyed> ||
         index == event_index<Event::SpaceCurrentChanged> || in_range(index, kFirstOpenOnly, kLastOpenOnly) ||
         is_command<Command::Desktop>(event);
}

}  // namespace

Event::Event(const Event& other) = default;
// Through the variant's move assignment, which places the alternative straight at its address:
// the variant's move constructor (like its copy constructor) builds it through a chain of
// nested union constructors as deep as its position, and instantiating that for both the copy
// and the move of this many alternatives was most of this file's compile time.
Event::Event(Event&& other) noexcept { value = std::move(other.value); }
Event& Event::operator=(const Event& other) = default;
Event& Event::operator=(Event&& other) noexcept = default;
Event::~Event() = default;

void route_events(ecs::MessageReader<Event> events, ecs::MessageWriter<InputEvent> input,
                  ecs::MessageWriter<OverviewEvent> overview, std::optional<ecs::Res<OverviewPhase>> phase) {
  bool open = phase && **phase != OverviewPhase::Closed;
  for (const Event& event : events.read()) {
    const std::size_t index = event.value.index();
    if (in_range(index, kFirstInput, kLastInput)) {
      input.write(InputEvent{event});
    } else if (in_range(index, kFirstOverview, kLastOverview) || is_command<Command::Overview>(event)) {
      overview.write(OverviewEvent{event});
      open = true;
    } else if (open && concerns_open_overview(event)) {
      overview.write(OverviewEvent{event});
    }
  }
}

void synthesized_event_trigger(ecs::Trigger<SynthesizedEvent> trigger, ecs::MessageWriter<Event> events) {
  events.write(trigger->event);
}

}  // namespace lumvik
