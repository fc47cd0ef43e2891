// Compile-time tests for the wrappers and containers that described types hold, shared by the
// diagnostic text and the MessagePack codec. Each is a bool constant of the unqualified type.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/types/box.h"

namespace lumvik::traits {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_box = false;
template <class T>
inline constexpr bool is_box<Box<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool is_shared_list = false;
template <class T>
inline constexpr bool is_shared_list<SharedList<T>> = true;

// A std::vector or a SharedList.
template <class T>
inline constexpr bool is_list = is_vector<T> || is_shared_list<T>;

template <class T>
inline constexpr bool is_map = false;
template <class K, class V, class C, class A>
inline constexpr bool is_map<std::map<K, V, C, A>> = true;

// A std::map keyed by std::string.
template <class T>
inline constexpr bool is_text_map = false;
template <class V, class C, class A>
inline constexpr bool is_text_map<std::map<std::string, V, C, A>> = true;

// For static_assert in the last branch of an `if constexpr` chain.
template <class T>
inline constexpr bool always_false = false;

}  // namespace lumvik::traits
