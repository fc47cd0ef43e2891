// The runtime's types by name only, for headers that declare components and the systems and
// observers that use them: such a header includes "ecs/entity.h", "ecs/storage.h" when it needs
// change ticks, and this; the file that defines the systems includes "ecs/world.h". Parsing the
// whole runtime for every file that only names its types costs the build more than it gives.
#pragma once

namespace ecs {

class World;
class Commands;
class EntityCommands;

template <class T>
struct Add;
template <class T>
struct Insert;
template <class T>
struct Remove;
template <class E>
class Trigger;

template <class... D>
class Query;
template <class... D>
class Single;
template <class... T>
struct With;
template <class... T>
struct Without;
template <class T>
struct Added;
template <class T>
struct Changed;
template <class... F>
struct Or;
template <class T>
struct Has;
template <class T>
struct Opt;
template <class T>
class Ref;
template <class T>
class Mut;

template <class T>
class Res;
template <class T>
class ResMut;
template <class T>
class MainRes;
template <class T>
class MainResMut;
template <class T>
class Local;
template <class T>
class RemovedComponents;
template <class T>
class MessageReader;
template <class T>
class MessageWriter;

}  // namespace ecs
